// The part of the drawing interface that the window manager needs: regions, and the clip and
// origin that a device context keeps. Drawing into a device context comes with the drawing
// layer; here a DC is where a window's painting would go and what it may touch.
// Threads: a region or a DC is used by one thread at a time.
#pragma once

#include "platform-gui/api/win-base.h"

constexpr int ERROR_REGION = 0; // also the failure answer of the region calls
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;

HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom);
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
int OffsetRgn(HRGN rgn, int dx, int dy);
int GetRgnBox(HRGN rgn, RECT* rect);
BOOL PtInRegion(HRGN rgn, int x, int y);
BOOL RectInRegion(HRGN rgn, const RECT* rect);
BOOL EqualRgn(HRGN a, HRGN b);
// Shaped regions, sampled at pixel centres like the rectangle's [left, right) x [top, bottom):
// a rectangle with its corners rounded by an ellipse of ellipseWidth x ellipseHeight, and a
// polygon filled by the rule (ALTERNATE 1 or WINDING 2 of the drawing interface).
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode);
// The rectangles of a region, top to bottom and left to right within a band; count 0 when
// empty. Returns how many there are; at most max are copied.
int NerGetRegionRects(HRGN rgn, RECT* rects, int max);
BOOL DeleteObject(HGDIOBJ obj);
inline BOOL DeleteObject(HRGN rgn) {
    return DeleteObject(reinterpret_cast<HGDIOBJ>(rgn));
}

// Clip and origin of a device context. Coordinates given to a DC are logical: the window's
// client (or window) origin plus the viewport origin moves them onto its surface.
int GetClipBox(HDC hdc, RECT* rect);
int GetClipRgn(HDC hdc, HRGN rgn);
int SelectClipRgn(HDC hdc, HRGN rgn);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetViewportOrgEx(HDC hdc, POINT* pt);
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* old);
BOOL GetDCOrgEx(HDC hdc, POINT* pt);
BOOL PtVisible(HDC hdc, int x, int y);
BOOL RectVisible(HDC hdc, const RECT* rect);
int SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int saved);

// Rectangle helpers.
BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(RECT* rect);
BOOL CopyRect(RECT* dst, const RECT* src);
BOOL IsRectEmpty(const RECT* rect);
BOOL EqualRect(const RECT* a, const RECT* b);
BOOL PtInRect(const RECT* rect, POINT pt);
BOOL OffsetRect(RECT* rect, int dx, int dy);
BOOL InflateRect(RECT* rect, int dx, int dy);
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b);
BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b);
BOOL SubtractRect(RECT* dst, const RECT* a, const RECT* b);
