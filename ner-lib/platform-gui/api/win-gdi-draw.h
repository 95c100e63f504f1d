// The drawing half of the layer's GDI: objects (pens, brushes, bitmaps, stock objects), device
// contexts with their attributes and memory DCs, coordinates, shapes, bitmaps and DIB sections,
// blits with raster operations, alpha blending and gradients. Records as the public interface
// reference lays them out for a 64-bit program.
//
// Pixels are 32-bit premultiplied ARGB (Cairo's layout) on every surface the layer draws into.
// Unlike Windows, GDI drawing leaves the pixels it paints opaque (alpha 255) instead of
// clearing their alpha byte; copies (SRCCOPY, AlphaBlend) carry alpha as given.
//
// Threads: an object or a DC is used by one thread at a time; the calls may run on any thread.
#pragma once

#include "platform-gui/api/win-base.h"
#include "platform-gui/api/win-gdi.h"

// Gives Win32-style drawing code its handles, records, constants and calls; the bodies here are
// only handle casts, one raster-code packer and three colour extractors. Drawing runs through a
// device context: the caller makes or gets a DC, selects a pen, brush or bitmap into it, sets
// colours and modes, then calls shapes or blits that read that state. SelectObject hands back the
// object it replaces, and GDI callers select that one again before they delete their own. Record
// layouts are checked at compile time, because callers exchange them as raw bytes.
NER_DECLARE_GUI_HANDLE(HPEN);
NER_DECLARE_GUI_HANDLE(HPALETTE);

// --- objects ---------------------------------------------------------------------------------
constexpr int OBJ_PEN = 1;
constexpr int OBJ_BRUSH = 2;
constexpr int OBJ_DC = 3;
constexpr int OBJ_FONT = 6;
constexpr int OBJ_BITMAP = 7;
constexpr int OBJ_REGION = 8;
constexpr int OBJ_MEMDC = 10;

constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int OEM_FIXED_FONT = 10;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEVICE_DEFAULT_FONT = 14;
constexpr int DEFAULT_PALETTE = 15;
constexpr int SYSTEM_FIXED_FONT = 16;
constexpr int DEFAULT_GUI_FONT = 17;
// DC_BRUSH and DC_PEN are stock objects whose colour belongs to the DC: SetDCBrushColor and
// SetDCPenColor change it, so a caller can switch colours without creating and deleting objects.
constexpr int DC_BRUSH = 18;
constexpr int DC_PEN = 19;

constexpr UINT PS_SOLID = 0;
constexpr UINT PS_DASH = 1;
constexpr UINT PS_DOT = 2;
constexpr UINT PS_DASHDOT = 3;
constexpr UINT PS_DASHDOTDOT = 4;
constexpr UINT PS_NULL = 5;
constexpr UINT PS_INSIDEFRAME = 6;
constexpr UINT PS_ALTERNATE = 8;
// A pen style packs the line pattern in its low four bits and the pen type above them:
// PS_GEOMETRIC with PS_DASH is 0x00010001, and this mask gives back 1, PS_DASH. Compare patterns
// only after masking.
constexpr UINT PS_STYLE_MASK = 0x0000000F;
constexpr UINT PS_COSMETIC = 0x00000000;
constexpr UINT PS_GEOMETRIC = 0x00010000;

// These brush styles share the BS_ prefix with the button styles of win-dialogs.h, which includes
// this header. Both sets live in the global namespace, so a name added to one must not exist in
// the other.
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
constexpr UINT BS_HOLLOW = BS_NULL;
constexpr UINT BS_HATCHED = 2;
constexpr UINT BS_PATTERN = 3;
constexpr UINT BS_DIBPATTERN = 5;

constexpr int HS_HORIZONTAL = 0;
constexpr int HS_VERTICAL = 1;
constexpr int HS_FDIAGONAL = 2;
constexpr int HS_BDIAGONAL = 3;
constexpr int HS_CROSS = 4;
constexpr int HS_DIAGCROSS = 5;

// The width is a POINT, but GDI uses only its x. The y still counts in the layout: 4 + 8 + 4 gives
// the asserted 16 bytes.
struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
};
// The style decides how lbHatch is read: an HS_ value for BS_HATCHED, a bitmap handle for
// BS_PATTERN, nothing for BS_SOLID or BS_NULL. That is why the field is as wide as a pointer.
struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};
// Blue comes first in memory, while a COLORREF keeps red in its lowest byte. Copying one into the
// other unconverted swaps red and blue.
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
// In the DIB format a positive biHeight means the bottom row is stored first, a negative one the
// top row. Rows are padded to 4 bytes: 5 pixels at 24 bits need 15 bytes and take 16.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
// The one-element array marks the start of a colour table of variable length, so sizeof is too
// small for most palettes. A DIB with 256 colours needs 40 + 256 * 4 = 1064 bytes.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
#pragma pack(push, 2)
// Two-byte packing keeps bfSize at offset 2, as in a .bmp file. With natural alignment it would
// move to offset 4 and the record would grow from 14 to 16 bytes.
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)
// The members up to dsBitfields take 32 + 40 + 12 = 84 bytes; 4 bytes of padding align the handle
// at 88, and the tail is padded from 100 to 104.
struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};
// These checks stop the build when a base type has the wrong width, for example a LONG of 8 bytes
// on a 64-bit system whose long is that wide.
static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(BITMAPFILEHEADER) == 14 && sizeof(BITMAP) == 32);
static_assert(sizeof(LOGPEN) == 16 && sizeof(LOGBRUSH) == 16 && sizeof(DIBSECTION) == 104);

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
// With BI_BITFIELDS the header is followed by three DWORD masks for red, green and blue, the same
// three that DIBSECTION keeps in dsBitfields.
constexpr DWORD BI_BITFIELDS = 3;
constexpr DWORD BI_PNG = 5;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;
constexpr DWORD CBM_INIT = 4;

HGDIOBJ GetStockObject(int index);
HPEN CreatePen(int style, int width, COLORREF color);
HPEN CreatePenIndirect(const LOGPEN* pen);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateHatchBrush(int hatch, COLORREF color);
HBRUSH CreatePatternBrush(HBITMAP bitmap);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
int GetObjectW(HGDIOBJ obj, int size, LPVOID out);
DWORD GetObjectType(HGDIOBJ obj);
BOOL UnrealizeObject(HGDIOBJ obj);

// The typed forms of SelectObject and DeleteObject.
template <class H>
inline H SelectObject(HDC hdc, H obj) {
    // The cast argument matches the plain HGDIOBJ function exactly, and overload resolution
    // prefers a non-template there, so this does not call itself. The result takes the new
    // object's type because a selection replaces an object of the same kind.
    return reinterpret_cast<H>(SelectObject(hdc, reinterpret_cast<HGDIOBJ>(obj)));
}
// Each overload casts to HGDIOBJ and so reaches the general DeleteObject instead of recursing. The
// handle types must stay distinct, or the overloads would become redefinitions of one function.
inline BOOL DeleteObject(HPEN obj) {
    return DeleteObject(reinterpret_cast<HGDIOBJ>(obj));
}
inline BOOL DeleteObject(HBRUSH obj) {
    return DeleteObject(reinterpret_cast<HGDIOBJ>(obj));
}
inline BOOL DeleteObject(HBITMAP obj) {
    return DeleteObject(reinterpret_cast<HGDIOBJ>(obj));
}
inline BOOL DeleteObject(HFONT obj) {
    return DeleteObject(reinterpret_cast<HGDIOBJ>(obj));
}

// --- device contexts --------------------------------------------------------------------------
constexpr int OPAQUE = 2;
constexpr int TRANSPARENT = 1;
// An R2 code less one is a truth table with the result for pen bit P and destination bit D at bit
// 2P + D. R2_COPYPEN is 13: 12 is binary 1100, set exactly where P is 1. R2_XORPEN is 7: 6 is
// binary 0110, set where P and D differ.
constexpr int R2_BLACK = 1;
constexpr int R2_NOTMERGEPEN = 2;
constexpr int R2_MASKNOTPEN = 3;
constexpr int R2_NOTCOPYPEN = 4;
constexpr int R2_MASKPENNOT = 5;
constexpr int R2_NOT = 6;
constexpr int R2_XORPEN = 7;
constexpr int R2_NOTMASKPEN = 8;
constexpr int R2_MASKPEN = 9;
constexpr int R2_NOTXORPEN = 10;
constexpr int R2_NOP = 11;
constexpr int R2_MERGENOTPEN = 12;
constexpr int R2_COPYPEN = 13;
constexpr int R2_MERGEPENNOT = 14;
constexpr int R2_MERGEPEN = 15;
constexpr int R2_WHITE = 16;
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr int STRETCH_DELETESCANS = COLORONCOLOR;
constexpr int MM_TEXT = 1;
constexpr int MM_HIMETRIC = 3;
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;
constexpr DWORD LAYOUT_RTL = 0x00000001;
constexpr DWORD LAYOUT_BITMAPORIENTATIONPRESERVED = 0x00000008;
constexpr DWORD GDI_ERROR = 0xFFFFFFFF;
// A real COLORREF has a zero top byte, so this value cannot be mistaken for white, 0x00FFFFFF.
// Compare the whole value before splitting it, since the channel functions drop that byte.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// GetDeviceCaps.
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int TECHNOLOGY = 2;
constexpr int RASTERCAPS = 38;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int SHADEBLENDCAPS = 120;
constexpr int DT_RASDISPLAY = 1;
constexpr int RC_BITBLT = 1;
constexpr int RC_STRETCHBLT = 0x0800;
constexpr int RC_DI_BITMAP = 0x0080;
constexpr int SB_CONST_ALPHA = 0x00000001;
constexpr int SB_PIXEL_ALPHA = 0x00000002;

HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
int SetROP2(HDC hdc, int rop2);
int GetROP2(HDC hdc);
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);
int SetPolyFillMode(HDC hdc, int mode);
int GetPolyFillMode(HDC hdc);
COLORREF SetDCBrushColor(HDC hdc, COLORREF color);
COLORREF GetDCBrushColor(HDC hdc);
COLORREF SetDCPenColor(HDC hdc, COLORREF color);
COLORREF GetDCPenColor(HDC hdc);
// Only MM_TEXT draws; MM_HIMETRIC and the others are refused (0) so that a caller that needs
// them finds out at once. HIMETRIC sizes are converted by the picture code itself.
int SetMapMode(HDC hdc, int mode);
int GetMapMode(HDC hdc);
// Sets the logical point that falls on the device origin, so it is subtracted from coordinates.
// With origin (10, 20), no viewport offset and no mirroring, logical (15, 25) lands on device (5,
// 5).
BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetWindowOrgEx(HDC hdc, POINT* pt);
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, POINT* old);
BOOL LPtoDP(HDC hdc, POINT* points, int count);
BOOL DPtoLP(HDC hdc, POINT* points, int count);
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetBrushOrgEx(HDC hdc, POINT* pt);
// LAYOUT_RTL mirrors the DC's x axis: coordinates, not glyphs, as on Windows.
DWORD SetLayout(HDC hdc, DWORD layout);
DWORD GetLayout(HDC hdc);
// GDI may batch drawing, so call this before reading or writing a DIB section's pixels directly.
BOOL GdiFlush();

// --- shapes ------------------------------------------------------------------------------------
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
BOOL InvertRect(HDC hdc, const RECT* rect);
BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush);
BOOL FrameRgn(HDC hdc, HRGN rgn, HBRUSH brush, int width, int height);
BOOL PaintRgn(HDC hdc, HRGN rgn);
BOOL InvertRgn(HDC hdc, HRGN rgn);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height);
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
BOOL Polygon(HDC hdc, const POINT* points, int count);
BOOL Polyline(HDC hdc, const POINT* points, int count);
// The polygons lie one after another in points, and counts holds the size of each. Counts of {4,
// 3} use points 0 to 3, then 4 to 6, so the array must hold at least the sum.
BOOL PolyPolygon(HDC hdc, const POINT* points, const INT* counts, int polygons);
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old);
BOOL LineTo(HDC hdc, int x, int y);
BOOL GetCurrentPositionEx(HDC hdc, POINT* pt);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
BOOL SetPixelV(HDC hdc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC hdc, int x, int y);

// --- bitmaps -----------------------------------------------------------------------------------
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// The pixel pointer stored through bits belongs to the bitmap: the caller does not free it, and it
// ends with the bitmap's deletion.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage);
int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage);
int StretchDIBits(HDC hdc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD width, DWORD height, int srcX, int srcY, UINT start,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
LONG GetBitmapBits(HBITMAP bitmap, LONG size, void* bits);
BOOL GetBitmapDimensionEx(HBITMAP bitmap, SIZE* size);

// --- blits ---------------------------------------------------------------------------------------
constexpr DWORD SRCCOPY = 0x00CC0020;
// Bits 16 to 23 of a raster code are a truth table, in which the pattern is 0xF0, the source 0xCC
// and the destination 0xAA. SRCPAINT is 0xCC | 0xAA = 0xEE, SRCAND 0xCC & 0xAA = 0x88, SRCINVERT
// 0xCC ^ 0xAA = 0x66.
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD SRCERASE = 0x00440328;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD NOTSRCERASE = 0x001100A6;
constexpr DWORD MERGECOPY = 0x00C000CA;
constexpr DWORD MERGEPAINT = 0x00BB0226;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATPAINT = 0x00FB0A09;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
constexpr DWORD NOMIRRORBITMAP = 0x80000000;
// The ternary raster operation of MaskBlt: fore where the mask is 1, back where it is 0.
constexpr DWORD MAKEROP4(DWORD fore, DWORD back) {
    // Moves the table byte of back into the top byte and drops its rest, while fore stays whole.
    // MAKEROP4(SRCCOPY, PATCOPY) gives 0xF0000000 | 0x00CC0020 = 0xF0CC0020. A flag in fore's top
    // byte, such as NOMIRRORBITMAP, would mix into back's table.
    return ((back << 8) & 0xFF000000u) | fore;
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop);
BOOL MaskBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, HBITMAP mask,
             int maskX, int maskY, DWORD rop4);
BOOL TransparentBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT transparent);

constexpr BYTE AC_SRC_OVER = 0x00;
constexpr BYTE AC_SRC_ALPHA = 0x01;
// SourceConstantAlpha scales the whole source, with 255 leaving it unchanged. AC_SRC_ALPHA in
// AlphaFormat adds per-pixel alpha and expects premultiplied colour: full red at alpha 128 is
// stored as red 128, not 255.
struct BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
};
BOOL AlphaBlend(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, BLENDFUNCTION blend);
BOOL GdiAlphaBlend(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                   int srcHeight, BLENDFUNCTION blend);

using COLOR16 = USHORT;
// Channels are 16 bits wide, so an 8-bit value goes into the high byte: 0x80 becomes 0x8000.
// Storing it unshifted gives nearly black.
struct TRIVERTEX {
    LONG x;
    LONG y;
    COLOR16 Red;
    COLOR16 Green;
    COLOR16 Blue;
    COLOR16 Alpha;
};
// The members are indexes into the vertex array given to GradientFill, not coordinates, so each
// must be below its vertex count.
struct GRADIENT_RECT {
    ULONG UpperLeft;
    ULONG LowerRight;
};
struct GRADIENT_TRIANGLE {
    ULONG Vertex1;
    ULONG Vertex2;
    ULONG Vertex3;
};
constexpr ULONG GRADIENT_FILL_RECT_H = 0x00000000;
constexpr ULONG GRADIENT_FILL_RECT_V = 0x00000001;
constexpr ULONG GRADIENT_FILL_TRIANGLE = 0x00000002;
// The mode decides whether mesh is read as GRADIENT_RECT or GRADIENT_TRIANGLE records, and
// meshCount counts records, not bytes. As mesh is a void pointer, the compiler cannot catch a
// mismatch.
BOOL GradientFill(HDC hdc, TRIVERTEX* vertices, ULONG count, void* mesh, ULONG meshCount, ULONG mode);

// --- window regions -------------------------------------------------------------------------
// The window takes the region (window coordinates) and the backend shapes its surface by it;
// the caller no longer owns the region after a successful call.
int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw);
int GetWindowRgn(HWND hwnd, HRGN rgn);

// A COLORREF is laid out as 0x00BBGGRR: 0x00332211 gives red 0x11 here, then green 0x22 and blue
// 0x33 from the two functions below.
constexpr BYTE GetRValue(COLORREF c) {
    return static_cast<BYTE>(c & 0xFF);
}
constexpr BYTE GetGValue(COLORREF c) {
    return static_cast<BYTE>((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c) {
    return static_cast<BYTE>((c >> 16) & 0xFF);
}
