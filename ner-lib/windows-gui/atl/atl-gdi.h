// The geometry and drawing wrappers of the WTL shape: CPoint, CSize and CRect over the layer's
// POINT, SIZE and RECT; the pen, brush, font, bitmap and region objects, each in an owning form
// (deletes its object) and a Handle form (does not); the DC wrappers (CDC and CDCHandle,
// CPaintDC, CClientDC, CWindowDC) and CMemoryDC, which draws into a compatible bitmap and copies
// the painted rectangle to the real DC when it goes; CImageList over the ImageList_ calls.
//
// Threads: as the GDI objects they wrap.
#pragma once

#include <utility>

#include "platform-gui/api/win32.h"

namespace WTL {

// Adds no field and no virtual method to SIZE, so a CSize can be passed wherever a SIZE is
// expected. A plain SIZE or POINT converts to it implicitly, the point's x becoming cx and its y
// becoming cy.
class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(int x, int y) : SIZE{x, y} {}
    CSize(SIZE s) : SIZE(s) {}
    CSize(POINT p) : SIZE{p.x, p.y} {}

    bool operator==(SIZE s) const { return cx == s.cx && cy == s.cy; }
    bool operator!=(SIZE s) const { return !(*this == s); }
    // Changes the size in place and returns nothing, so these compound forms cannot be chained or
    // used inside a larger expression; operator+ and operator- give a new value instead.
    void operator+=(SIZE s) {
        cx += s.cx;
        cy += s.cy;
    }
    void operator-=(SIZE s) {
        cx -= s.cx;
        cy -= s.cy;
    }
    void SetSize(int x, int y) {
        cx = x;
        cy = y;
    }
    CSize operator+(SIZE s) const { return CSize(cx + s.cx, cy + s.cy); }
    CSize operator-(SIZE s) const { return CSize(cx - s.cx, cy - s.cy); }
    CSize operator-() const { return CSize(-cx, -cy); }
};

// The operators keep positions and distances apart by type: a point plus or minus a size is again
// a point, while a point minus a point gives a CSize. For example (30, 40) minus (10, 15) is the
// size 20 by 25.
class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x0, int y0) : POINT{x0, y0} {}
    CPoint(POINT p) : POINT(p) {}
    CPoint(SIZE s) : POINT{s.cx, s.cy} {}
    // The point packed in a message's lParam (signed words).
    explicit CPoint(LPARAM lParam)
        : POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))} {}

    void Offset(int dx, int dy) {
        x += dx;
        y += dy;
    }
    void Offset(POINT p) { Offset(p.x, p.y); }
    void Offset(SIZE s) { Offset(s.cx, s.cy); }
    void SetPoint(int x0, int y0) {
        x = x0;
        y = y0;
    }
    bool operator==(POINT p) const { return x == p.x && y == p.y; }
    bool operator!=(POINT p) const { return !(*this == p); }
    void operator+=(SIZE s) { Offset(s); }
    void operator-=(SIZE s) { Offset(-s.cx, -s.cy); }
    void operator+=(POINT p) { Offset(p); }
    void operator-=(POINT p) { Offset(-p.x, -p.y); }
    CPoint operator+(SIZE s) const { return CPoint(x + s.cx, y + s.cy); }
    CPoint operator-(SIZE s) const { return CPoint(x - s.cx, y - s.cy); }
    CPoint operator+(POINT p) const { return CPoint(x + p.x, y + p.y); }
    // The distance between two points is a size.
    CSize operator-(POINT p) const { return CSize(x - p.x, y - p.y); }
    CPoint operator-() const { return CPoint(-x, -y); }
};

// Stores edges, not a width and height, so moving a side changes the size unless the opposite side
// moves too. Nothing here forces left <= right or top <= bottom; call NormalizeRect when the
// corners may come in either order.
class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    // Reads through the pointer at once, so it must not be null; the values are copied and the
    // source need not outlive the new rectangle.
    CRect(const RECT* r) : RECT(*r) {}
    // The far corner is the near one plus the size: the point (10, 20) with the size 30 by 40
    // gives the edges 10, 20, 40, 60.
    CRect(POINT p, SIZE s) : RECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
    CRect(POINT topLeft, POINT bottomRight) : RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y} {}

    // Negative when the sides are the wrong way round; CMemoryDC hands these values straight to
    // the bitmap and blit calls.
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    // Integer division drops the fraction towards zero, so the edges 0, 0, 5, 5 give (2, 2). The
    // two edges are added before halving, so their sum must fit in the coordinate type.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }

    // Lets a CRect be passed directly to calls that take a RECT pointer. The pointer refers to
    // this object, so a callee that writes through it changes the rectangle.
    operator RECT*() { return this; }
    operator const RECT*() const { return this; }

    // Empty means no area: a width or height that is zero or negative. That is wider than
    // IsRectNull, which asks for four zero edges; 5, 5, 5, 5 is empty but not null.
    BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
    BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // The left and top edges belong to the rectangle and the right and bottom ones do not: with
    // the edges 0, 0, 10, 10 the point (0, 0) is inside and (10, 10) is outside.
    BOOL PtInRect(POINT p) const { return ::PtInRect(this, p); }

    void SetRect(int l, int t, int r, int b) { ::SetRect(this, l, t, r, b); }
    void SetRect(POINT topLeft, POINT bottomRight) {
        SetRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    }
    void SetRectEmpty() { ::SetRectEmpty(this); }
    void CopyRect(const RECT* r) { ::CopyRect(this, r); }
    BOOL EqualRect(const RECT* r) const { return ::EqualRect(this, r); }

    void InflateRect(int x, int y) { ::InflateRect(this, x, y); }
    void InflateRect(SIZE s) { InflateRect(s.cx, s.cy); }
    // The RECT here is a set of four margins, not an area. The margins 1, 2, 3, 4 turn the edges
    // 10, 10, 20, 20 into 9, 8, 23, 24.
    void InflateRect(const RECT* r) { InflateRect(r->left, r->top, r->right, r->bottom); }
    void InflateRect(int l, int t, int r, int b) {
        left -= l;
        top -= t;
        right += r;
        bottom += b;
    }
    // Both sides move by the given amount, so the width shrinks by twice x. There is no lower
    // limit: deflating a width of 10 by 6 leaves a width of -2, which IsRectEmpty reports as
    // empty.
    void DeflateRect(int x, int y) { ::InflateRect(this, -x, -y); }
    void DeflateRect(SIZE s) { DeflateRect(s.cx, s.cy); }
    void DeflateRect(const RECT* r) { DeflateRect(r->left, r->top, r->right, r->bottom); }
    void DeflateRect(int l, int t, int r, int b) {
        left += l;
        top += t;
        right -= r;
        bottom -= b;
    }
    void OffsetRect(int x, int y) { ::OffsetRect(this, x, y); }
    void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
    void OffsetRect(SIZE s) { OffsetRect(s.cx, s.cy); }
    void MoveToX(int x) {
        // The right edge has to be set first, because Width still needs the old left. With left 10
        // and right 30, moving to 100 gives right 120 and then left 100; in the other order the
        // width would be lost.
        right = x + Width();
        left = x;
    }
    void MoveToY(int y) {
        // Same order as in MoveToX: Height reads the old top, so top may be overwritten only
        // afterwards.
        bottom = y + Height();
        top = y;
    }
    void MoveToXY(int x, int y) {
        MoveToX(x);
        MoveToY(y);
    }
    void MoveToXY(POINT p) { MoveToXY(p.x, p.y); }

    // Swaps the sides that are the wrong way round, so that Width and Height are not negative.
    void NormalizeRect() {
        // A rectangle dragged from (30, 20) back to (10, 5) arrives as 30, 20, 10, 5 and leaves as
        // 10, 5, 30, 20. Until then PtInRect finds no point in it and IsRectEmpty calls it empty.
        if (left > right)
            std::swap(left, right);
        if (top > bottom)
            std::swap(top, bottom);
    }

    // When the two do not overlap, the result is set to all zeros and the return value is FALSE,
    // so this object's earlier edges are gone in either case.
    BOOL IntersectRect(const RECT* a, const RECT* b) { return ::IntersectRect(this, a, b); }
    // The smallest rectangle that holds both, including any gap between them. An empty source is
    // ignored, so a bounding box can be gathered by starting from an empty rectangle.
    BOOL UnionRect(const RECT* a, const RECT* b) { return ::UnionRect(this, a, b); }
    // The result must itself be a rectangle, so b is cut off only where it spans a completely in
    // one direction. From 0, 0, 100, 100, removing 50, 0, 150, 100 leaves 0, 0, 50, 100, but
    // removing 50, 50, 150, 150 leaves a as it was.
    BOOL SubtractRect(const RECT* a, const RECT* b) { return ::SubtractRect(this, a, b); }

    CRect& operator=(const RECT& r) {
        ::CopyRect(this, &r);
        return *this;
    }
    bool operator==(const RECT& r) const { return ::EqualRect(this, &r) != FALSE; }
    bool operator!=(const RECT& r) const { return !(*this == r); }
    void operator+=(POINT p) { OffsetRect(p); }
    void operator+=(SIZE s) { OffsetRect(s); }
    // A RECT given by pointer means margins to grow by, whereas the & and | operators take a RECT
    // by reference and treat it as an area. Mixing up the two forms changes the meaning, not just
    // the syntax.
    void operator+=(const RECT* r) { InflateRect(r); }
    void operator-=(POINT p) { OffsetRect(-p.x, -p.y); }
    void operator-=(SIZE s) { OffsetRect(-s.cx, -s.cy); }
    void operator-=(const RECT* r) { DeflateRect(r); }
    // Source and destination are the same object, so the old edges are replaced by the overlap, or
    // by zeros when there is none.
    void operator&=(const RECT& r) { ::IntersectRect(this, this, &r); }
    void operator|=(const RECT& r) { ::UnionRect(this, this, &r); }
    CRect operator+(POINT p) const {
        CRect c(*this);
        c.OffsetRect(p);
        return c;
    }
    CRect operator+(SIZE s) const {
        CRect c(*this);
        c.OffsetRect(s);
        return c;
    }
    CRect operator+(const RECT* r) const {
        CRect c(*this);
        c.InflateRect(r);
        return c;
    }
    CRect operator-(POINT p) const {
        CRect c(*this);
        c.OffsetRect(-p.x, -p.y);
        return c;
    }
    CRect operator-(SIZE s) const {
        CRect c(*this);
        c.OffsetRect(-s.cx, -s.cy);
        return c;
    }
    CRect operator-(const RECT* r) const {
        CRect c(*this);
        c.DeflateRect(r);
        return c;
    }
    // The same for a pointer that is not const, which would otherwise read as pointer arithmetic.
    CRect operator+(RECT* r) const { return *this + static_cast<const RECT*>(r); }
    CRect operator-(RECT* r) const { return *this - static_cast<const RECT*>(r); }
    void operator+=(RECT* r) { InflateRect(r); }
    void operator-=(RECT* r) { DeflateRect(r); }
    CRect operator&(const RECT& r) const {
        CRect c;
        ::IntersectRect(&c, this, &r);
        return c;
    }
    CRect operator|(const RECT& r) const {
        CRect c;
        ::UnionRect(&c, this, &r);
        return c;
    }
};

// --- GDI objects ---------------------------------------------------------------------------
// The common part: the handle, its hand-over and, in the owning form, its deletion.
template <class H, bool t_bManaged>
class CGdiObjectT {
public:
    // The single copy of the handle. The derived classes expose it again under their own names by
    // reference, and writing to it directly bypasses the deletion that Attach does.
    H m_hObject = nullptr;

    CGdiObjectT(H h = nullptr) : m_hObject(h) {}
    // The flag is part of the type, so ownership is fixed at compile time. An owned object must be
    // selected out of every DC before this runs, because GDI does not delete a pen, brush, font or
    // bitmap properly while a DC still uses it.
    ~CGdiObjectT() {
        if (t_bManaged && m_hObject != nullptr)
            ::DeleteObject(m_hObject);
    }
    // Copying is ruled out because two owning objects with one handle would both delete it. To
    // pass a handle on, Detach it from one object and Attach it to the other.
    CGdiObjectT(const CGdiObjectT&) = delete;
    CGdiObjectT& operator=(const CGdiObjectT&) = delete;

    operator H() const { return m_hObject; }
    bool IsNull() const { return m_hObject == nullptr; }
    // The owning form deletes the object it held before taking the new one. Attaching the handle
    // already held is a no-op; without that comparison the object would be deleted and its dead
    // handle kept.
    void Attach(H h) {
        if (t_bManaged && m_hObject != nullptr && m_hObject != h)
            ::DeleteObject(m_hObject);
        m_hObject = h;
    }
    // Gives up the handle without deleting it. In the owning form the caller is now responsible
    // for the object, and the destructor finds null and does nothing.
    H Detach() {
        H h = m_hObject;
        m_hObject = nullptr;
        return h;
    }
    // Deletes in the Handle form too, since it is an explicit request. The handle is cleared only
    // on success, so after a failure the object can still be selected out of its DC and the
    // deletion tried again.
    BOOL DeleteObject() {
        if (m_hObject == nullptr)
            return FALSE;
        BOOL ok = ::DeleteObject(m_hObject);
        if (ok)
            m_hObject = nullptr;
        return ok;
    }

protected:
    // Shared ending of the Create methods. The new object is made before the call, so the old one
    // still exists during creation; if creation fails, h is null, the owning form still drops the
    // old object, and the caller gets null.
    H Take(H h) {
        Attach(h);
        return m_hObject;
    }
};

// In the Handle form a pen made by CreatePen is not deleted on destruction; DeleteObject must be
// called or the handle passed to an owner. The same holds for the brush, font, bitmap and region
// templates below.
template <bool t_bManaged>
class CPenT : public CGdiObjectT<HPEN, t_bManaged> {
public:
    CPenT(HPEN h = nullptr) : CGdiObjectT<HPEN, t_bManaged>(h) {}
    CPenT& operator=(HPEN h) {
        this->Attach(h);
        return *this;
    }
    // A second name for the base's handle, not a second handle: changes by Attach, Detach or
    // DeleteObject show through it at once.
    HPEN& m_hPen = this->m_hObject;

    HPEN CreatePen(int style, int width, COLORREF color) {
        return this->Take(::CreatePen(style, width, color));
    }
    HPEN CreatePenIndirect(const LOGPEN* lp) { return this->Take(::CreatePenIndirect(lp)); }
    // Succeeds only when exactly one whole LOGPEN was written, so a null handle or another kind of
    // description counts as failure.
    BOOL GetLogPen(LOGPEN* lp) const {
        return ::GetObjectW(reinterpret_cast<HGDIOBJ>(this->m_hObject), sizeof(LOGPEN), lp) == sizeof(LOGPEN);
    }
};

template <bool t_bManaged>
class CBrushT : public CGdiObjectT<HBRUSH, t_bManaged> {
public:
    CBrushT(HBRUSH h = nullptr) : CGdiObjectT<HBRUSH, t_bManaged>(h) {}
    CBrushT& operator=(HBRUSH h) {
        this->Attach(h);
        return *this;
    }
    HBRUSH& m_hBrush = this->m_hObject;

    HBRUSH CreateSolidBrush(COLORREF color) { return this->Take(::CreateSolidBrush(color)); }
    HBRUSH CreateHatchBrush(int index, COLORREF color) {
        return this->Take(::CreateHatchBrush(index, color));
    }
    HBRUSH CreatePatternBrush(HBITMAP bitmap) { return this->Take(::CreatePatternBrush(bitmap)); }
    HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) { return this->Take(::CreateBrushIndirect(lb)); }
    BOOL GetLogBrush(LOGBRUSH* lb) const {
        return ::GetObjectW(reinterpret_cast<HGDIOBJ>(this->m_hObject), sizeof(LOGBRUSH), lb) ==
               sizeof(LOGBRUSH);
    }
};

template <bool t_bManaged>
class CFontT : public CGdiObjectT<HFONT, t_bManaged> {
public:
    CFontT(HFONT h = nullptr) : CGdiObjectT<HFONT, t_bManaged>(h) {}
    CFontT& operator=(HFONT h) {
        this->Attach(h);
        return *this;
    }
    HFONT& m_hFont = this->m_hObject;

    // The LOGFONTW is only read to make the font; editing it later has no effect on the font. To
    // vary an existing font, fetch its description with GetLogFont, change it and create again.
    HFONT CreateFontIndirect(const LOGFONTW* lf) { return this->Take(::CreateFontIndirectW(lf)); }
    BOOL GetLogFont(LOGFONTW* lf) const {
        return ::GetObjectW(reinterpret_cast<HGDIOBJ>(this->m_hObject), sizeof(LOGFONTW), lf) ==
               sizeof(LOGFONTW);
    }
};

template <bool t_bManaged>
class CBitmapT : public CGdiObjectT<HBITMAP, t_bManaged> {
public:
    CBitmapT(HBITMAP h = nullptr) : CGdiObjectT<HBITMAP, t_bManaged>(h) {}
    CBitmapT& operator=(HBITMAP h) {
        this->Attach(h);
        return *this;
    }
    HBITMAP& m_hBitmap = this->m_hObject;

    HBITMAP CreateBitmap(int cx, int cy, UINT planes, UINT bitsPerPixel, const void* bits) {
        return this->Take(::CreateBitmap(cx, cy, planes, bitsPerPixel, bits));
    }
    // The bitmap takes its colour format from the DC. A fresh memory DC holds a monochrome bitmap,
    // so passing one gives a monochrome result; pass the DC that will finally be drawn to.
    HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
        return this->Take(::CreateCompatibleBitmap(hdc, cx, cy));
    }
    // On success *bits points at the pixels, whose memory goes with the bitmap unless a section
    // was supplied. The pointer must therefore not be used after this object deletes or replaces
    // its handle.
    HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                             DWORD offset) {
        return this->Take(::CreateDIBSection(hdc, info, usage, bits, section, offset));
    }
    HBITMAP LoadBitmap(LPCWSTR name) { return this->Take(::LoadBitmapW(nullptr, name)); }
    BOOL GetBitmap(BITMAP* bm) const {
        return ::GetObjectW(reinterpret_cast<HGDIOBJ>(this->m_hObject), sizeof(BITMAP), bm) == sizeof(BITMAP);
    }
    // Writes size only on success, so the caller's value survives a null or unsuitable handle.
    bool GetSize(SIZE& size) const {
        BITMAP bm{};
        if (!GetBitmap(&bm))
            return false;
        size = SIZE{bm.bmWidth, bm.bmHeight};
        return true;
    }
};

template <bool t_bManaged>
class CRgnT : public CGdiObjectT<HRGN, t_bManaged> {
public:
    CRgnT(HRGN h = nullptr) : CGdiObjectT<HRGN, t_bManaged>(h) {}
    CRgnT& operator=(HRGN h) {
        this->Attach(h);
        return *this;
    }
    HRGN& m_hRgn = this->m_hObject;

    HRGN CreateRectRgn(int l, int t, int r, int b) { return this->Take(::CreateRectRgn(l, t, r, b)); }
    HRGN CreateRectRgnIndirect(const RECT* r) { return this->Take(::CreateRectRgnIndirect(r)); }
    // Reshapes the region already held and creates none, so a Create call or Attach must come
    // first. CombineRgn has the same need, as its destination must be an existing region.
    BOOL SetRectRgn(int l, int t, int r, int b) { return ::SetRectRgn(this->m_hObject, l, t, r, b); }
    int CombineRgn(HRGN a, HRGN b, int mode) { return ::CombineRgn(this->m_hObject, a, b, mode); }
    // Uses this region both as first source and as destination, which GDI allows. With RGN_OR it
    // can gather several regions one after another into this one.
    int CombineRgn(HRGN other, int mode) {
        return ::CombineRgn(this->m_hObject, this->m_hObject, other, mode);
    }
    int OffsetRgn(int dx, int dy) { return ::OffsetRgn(this->m_hObject, dx, dy); }
    int GetRgnBox(RECT* r) const { return ::GetRgnBox(this->m_hObject, r); }
    BOOL PtInRegion(int x, int y) const { return ::PtInRegion(this->m_hObject, x, y); }
    BOOL RectInRegion(const RECT* r) const { return ::RectInRegion(this->m_hObject, r); }
    BOOL EqualRgn(HRGN other) const { return ::EqualRgn(this->m_hObject, other); }
};

using CPen = CPenT<true>;
using CPenHandle = CPenT<false>;
using CBrush = CBrushT<true>;
using CBrushHandle = CBrushT<false>;
using CFont = CFontT<true>;
using CFontHandle = CFontT<false>;
using CBitmap = CBitmapT<true>;
using CBitmapHandle = CBitmapT<false>;
using CRgn = CRgnT<true>;
using CRgnHandle = CRgnT<false>;

// --- DCs -----------------------------------------------------------------------------------
// The owning form deletes a DC it made (CreateCompatibleDC); the DCs of a window are given back
// by CPaintDC, CClientDC and CWindowDC themselves.
template <bool t_bManaged>
class CDCT {
public:
    HDC m_hDC = nullptr;

    CDCT(HDC h = nullptr) : m_hDC(h) {}
    // Detach clears the member before the DC is deleted. Objects selected into the DC are not
    // deleted with it, so their owners must still release them.
    ~CDCT() {
        if (t_bManaged && m_hDC != nullptr)
            ::DeleteDC(Detach());
    }
    CDCT(const CDCT&) = delete;
    CDCT& operator=(const CDCT&) = delete;
    CDCT& operator=(HDC h) {
        Attach(h);
        return *this;
    }

    operator HDC() const { return m_hDC; }
    bool IsNull() const { return m_hDC == nullptr; }
    // Follows the same ownership rule as CGdiObjectT::Attach, but with DeleteDC. That call suits
    // only created DCs, which is why the window DC classes derive from the non-owning form.
    void Attach(HDC h) {
        if (t_bManaged && m_hDC != nullptr && m_hDC != h)
            ::DeleteDC(m_hDC);
        m_hDC = h;
    }
    HDC Detach() {
        HDC h = m_hDC;
        m_hDC = nullptr;
        return h;
    }

    // With a null argument the new DC matches the screen. It starts with a one by one monochrome
    // bitmap, so a real bitmap has to be selected before drawing shows anything useful.
    HDC CreateCompatibleDC(HDC hdc = nullptr) {
        Attach(::CreateCompatibleDC(hdc));
        return m_hDC;
    }
    BOOL DeleteDC() {
        if (m_hDC == nullptr)
            return FALSE;
        BOOL ok = ::DeleteDC(m_hDC);
        if (ok)
            m_hDC = nullptr;
        return ok;
    }

    // The returned number identifies the saved state for RestoreDC. A negative number counts back
    // from the latest save, so -1 restores the most recent one.
    int SaveDC() { return ::SaveDC(m_hDC); }
    BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }
    int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }

    // Returns the pen that was selected before. Keep it and select it back before the new pen is
    // deleted; the brush, font and bitmap forms work the same way.
    HPEN SelectPen(HPEN h) { return ::SelectObject(m_hDC, h); }
    HBRUSH SelectBrush(HBRUSH h) { return ::SelectObject(m_hDC, h); }
    HFONT SelectFont(HFONT h) { return ::SelectObject(m_hDC, h); }
    // A bitmap can be selected only into a memory DC, and into one DC at a time; otherwise the
    // call returns null and the selection stays as it was.
    HBITMAP SelectBitmap(HBITMAP h) { return ::SelectObject(m_hDC, h); }
    // Unlike the other Select methods it returns the kind of the resulting region, not the
    // previous handle. The DC works with a copy, so the caller still owns h, and a null h removes
    // the clipping.
    int SelectRgn(HRGN h) { return ::SelectClipRgn(m_hDC, h); }
    HGDIOBJ SelectStockObject(int index) { return ::SelectObject(m_hDC, ::GetStockObject(index)); }
    HPEN SelectStockPen(int index) { return SelectPen(reinterpret_cast<HPEN>(::GetStockObject(index))); }
    HBRUSH SelectStockBrush(int index) {
        return SelectBrush(reinterpret_cast<HBRUSH>(::GetStockObject(index)));
    }
    HFONT SelectStockFont(int index) { return SelectFont(reinterpret_cast<HFONT>(::GetStockObject(index))); }
    HPEN GetCurrentPen() const { return reinterpret_cast<HPEN>(::GetCurrentObject(m_hDC, OBJ_PEN)); }
    HBRUSH GetCurrentBrush() const { return reinterpret_cast<HBRUSH>(::GetCurrentObject(m_hDC, OBJ_BRUSH)); }
    HFONT GetCurrentFont() const { return reinterpret_cast<HFONT>(::GetCurrentObject(m_hDC, OBJ_FONT)); }
    HBITMAP GetCurrentBitmap() const {
        return reinterpret_cast<HBITMAP>(::GetCurrentObject(m_hDC, OBJ_BITMAP));
    }

    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }

    BOOL SetViewportOrg(int x, int y, POINT* old = nullptr) { return ::SetViewportOrgEx(m_hDC, x, y, old); }
    BOOL SetViewportOrg(POINT p, POINT* old = nullptr) { return SetViewportOrg(p.x, p.y, old); }
    BOOL GetViewportOrg(POINT* p) const { return ::GetViewportOrgEx(m_hDC, p); }
    BOOL OffsetViewportOrg(int dx, int dy, POINT* old = nullptr) {
        return ::OffsetViewportOrgEx(m_hDC, dx, dy, old);
    }
    BOOL SetWindowOrg(int x, int y, POINT* old = nullptr) { return ::SetWindowOrgEx(m_hDC, x, y, old); }
    BOOL GetWindowOrg(POINT* p) const { return ::GetWindowOrgEx(m_hDC, p); }
    BOOL LPtoDP(POINT* pts, int count = 1) const { return ::LPtoDP(m_hDC, pts, count); }
    BOOL DPtoLP(POINT* pts, int count = 1) const { return ::DPtoLP(m_hDC, pts, count); }

    // The box is in logical coordinates, so it follows the viewport and window origins.
    int GetClipBox(RECT* r) const { return ::GetClipBox(m_hDC, r); }
    int SelectClipRgn(HRGN h) { return ::SelectClipRgn(m_hDC, h); }
    int IntersectClipRect(int l, int t, int r, int b) { return ::IntersectClipRect(m_hDC, l, t, r, b); }
    int IntersectClipRect(const RECT* r) { return IntersectClipRect(r->left, r->top, r->right, r->bottom); }
    int ExcludeClipRect(int l, int t, int r, int b) { return ::ExcludeClipRect(m_hDC, l, t, r, b); }
    int ExcludeClipRect(const RECT* r) { return ExcludeClipRect(r->left, r->top, r->right, r->bottom); }
    BOOL PtVisible(int x, int y) const { return ::PtVisible(m_hDC, x, y); }
    BOOL RectVisible(const RECT* r) const { return ::RectVisible(m_hDC, r); }

    BOOL MoveTo(int x, int y, POINT* old = nullptr) { return ::MoveToEx(m_hDC, x, y, old); }
    BOOL MoveTo(POINT p, POINT* old = nullptr) { return MoveTo(p.x, p.y, old); }
    // Draws from the current position up to, but not including, the given point, which then
    // becomes the current position. Joined calls therefore do not paint a shared corner twice.
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    BOOL LineTo(POINT p) { return LineTo(p.x, p.y); }
    BOOL Polyline(const POINT* pts, int count) { return ::Polyline(m_hDC, pts, count); }
    BOOL Polygon(const POINT* pts, int count) { return ::Polygon(m_hDC, pts, count); }
    BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
    BOOL Rectangle(const RECT* r) { return Rectangle(r->left, r->top, r->right, r->bottom); }
    BOOL Ellipse(int l, int t, int r, int b) { return ::Ellipse(m_hDC, l, t, r, b); }
    BOOL Ellipse(const RECT* r) { return Ellipse(r->left, r->top, r->right, r->bottom); }
    BOOL RoundRect(int l, int t, int r, int b, int w, int h) { return ::RoundRect(m_hDC, l, t, r, b, w, h); }

    int FillRect(const RECT* r, HBRUSH brush) { return ::FillRect(m_hDC, r, brush); }
    // A system colour index stands for its brush, as in a window class's background.
    int FillRect(const RECT* r, int colorIndex) {
        // The index is passed unchanged, without the added one that a window class background
        // needs: COLOR_WINDOW is given here as itself. The brush belongs to the system and must
        // not be deleted.
        return ::FillRect(m_hDC, r, ::GetSysColorBrush(colorIndex));
    }
    int FrameRect(const RECT* r, HBRUSH brush) { return ::FrameRect(m_hDC, r, brush); }
    // Inverting the same rectangle a second time brings the first picture back. DrawFocusRect
    // below has the same property, so a repeated call removes the focus frame.
    BOOL InvertRect(const RECT* r) { return ::InvertRect(m_hDC, r); }
    // One colour over a rectangle without a brush (the background colour is given back).
    void FillSolidRect(const RECT* r, COLORREF color) {
        // ETO_OPAQUE fills the rectangle with the background colour, and with no characters
        // nothing else is drawn. The old colour is put back because later opaque text on this DC
        // would otherwise use the fill colour.
        COLORREF old = ::SetBkColor(m_hDC, color);
        ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, r, nullptr, 0, nullptr);
        ::SetBkColor(m_hDC, old);
    }
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
        RECT r{x, y, x + cx, y + cy};
        FillSolidRect(&r, color);
    }
    BOOL FillRgn(HRGN rgn, HBRUSH brush) { return ::FillRgn(m_hDC, rgn, brush); }
    BOOL FrameRgn(HRGN rgn, HBRUSH brush, int w, int h) { return ::FrameRgn(m_hDC, rgn, brush, w, h); }
    BOOL PaintRgn(HRGN rgn) { return ::PaintRgn(m_hDC, rgn); }
    // The rectangle is not const because the BF_ADJUST flag makes the call shrink it to the area
    // inside the edge.
    BOOL DrawEdge(RECT* r, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, r, edge, flags); }
    BOOL DrawFocusRect(const RECT* r) { return ::DrawFocusRect(m_hDC, r); }
    BOOL DrawFrameControl(RECT* r, UINT type, UINT state) {
        return ::DrawFrameControl(m_hDC, r, type, state);
    }
    BOOL DrawIconEx(int x, int y, HICON icon, int cx, int cy, UINT step = 0, HBRUSH flicker = nullptr,
                    UINT flags = DI_NORMAL) {
        return ::DrawIconEx(m_hDC, x, y, icon, cx, cy, step, flicker, flags);
    }
    COLORREF SetPixel(int x, int y, COLORREF c) { return ::SetPixel(m_hDC, x, y, c); }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }

    // A negative count means that the text ends in a null character and is measured here; the text
    // must not be null then. The count is in UTF-16 units, so a character outside the basic plane
    // counts as two.
    BOOL TextOut(int x, int y, LPCWSTR text, int count = -1) {
        if (count < 0)
            count = static_cast<int>(std::char_traits<char16_t>::length(text));
        return ::TextOutW(m_hDC, x, y, text, count);
    }
    BOOL ExtTextOut(int x, int y, UINT options, const RECT* r, LPCWSTR text, UINT count = UINT(-1),
                    const INT* dx = nullptr) {
        // The count is unsigned, so the default -1 arrives as the largest UINT and is compared in
        // that form. Null text becomes a count of 0, which allows a call that only fills or clips
        // the rectangle.
        if (count == UINT(-1))
            count = text == nullptr ? 0 : static_cast<UINT>(std::char_traits<char16_t>::length(text));
        return ::ExtTextOutW(m_hDC, x, y, options, r, text, count, dx);
    }
    // No measuring here, as DrawTextW itself accepts -1 for null-terminated text. With DT_CALCRECT
    // it draws nothing and writes the needed size into r.
    int DrawText(LPCWSTR text, int count, RECT* r, UINT format) {
        return ::DrawTextW(m_hDC, text, count, r, format);
    }
    BOOL GetTextExtent(LPCWSTR text, int count, SIZE* size) const {
        if (count < 0)
            count = static_cast<int>(std::char_traits<char16_t>::length(text));
        return ::GetTextExtentPoint32W(m_hDC, text, count, size);
    }
    BOOL GetTextMetrics(TEXTMETRICW* tm) const { return ::GetTextMetricsW(m_hDC, tm); }

    BOOL BitBlt(int x, int y, int cx, int cy, HDC src, int xSrc, int ySrc, DWORD rop) {
        return ::BitBlt(m_hDC, x, y, cx, cy, src, xSrc, ySrc, rop);
    }
    BOOL StretchBlt(int x, int y, int cx, int cy, HDC src, int xSrc, int ySrc, int cxSrc, int cySrc,
                    DWORD rop) {
        return ::StretchBlt(m_hDC, x, y, cx, cy, src, xSrc, ySrc, cxSrc, cySrc, rop);
    }
    BOOL PatBlt(int x, int y, int cx, int cy, DWORD rop) { return ::PatBlt(m_hDC, x, y, cx, cy, rop); }
};

using CDC = CDCT<true>;
using CDCHandle = CDCT<false>;

// The DC of WM_PAINT: BeginPaint on construction, EndPaint when it goes.
class CPaintDC : public CDCHandle {
public:
    HWND m_hWnd;
    PAINTSTRUCT m_ps{};

    // The base starts with a null handle and gets the DC here. m_ps is filled by the same call, so
    // its rcPaint can be read as soon as the object exists; create it only while handling
    // WM_PAINT, since BeginPaint also validates the update region.
    explicit CPaintDC(HWND hWnd) : m_hWnd(hWnd) { m_hDC = ::BeginPaint(hWnd, &m_ps); }
    ~CPaintDC() {
        ::EndPaint(m_hWnd, &m_ps);
        // EndPaint has already given the DC back, so the handle is cleared; the non-owning base
        // would not delete it in any case.
        Detach();
    }
};

class CClientDC : public CDCHandle {
public:
    HWND m_hWnd;

    explicit CClientDC(HWND hWnd) : m_hWnd(hWnd) { m_hDC = ::GetDC(hWnd); }
    // Needs the window as well as the DC, which is why m_hWnd is kept. Release must happen on the
    // thread that got the DC, so the object should stay local to one function.
    ~CClientDC() { ::ReleaseDC(m_hWnd, Detach()); }
};

class CWindowDC : public CDCHandle {
public:
    HWND m_hWnd;

    // Covers the whole window including frame and caption, with the origin at the window's top
    // left corner rather than that of the client area.
    explicit CWindowDC(HWND hWnd) : m_hWnd(hWnd) { m_hDC = ::GetWindowDC(hWnd); }
    ~CWindowDC() { ::ReleaseDC(m_hWnd, Detach()); }
};

// Double buffering: drawing in logical coordinates of the target DC lands in a bitmap the size
// of the painted rectangle (the viewport origin moves the rectangle's corner to the bitmap's
// corner); the destructor copies the bitmap to the rectangle of the target DC.
class CMemoryDC : public CDC {
public:
    // Borrowed, not owned: the target DC must stay valid until this object is destroyed, because
    // the copy happens in the destructor. Declare it after the CPaintDC it draws for, so that it
    // goes first.
    HDC m_hDCOriginal;
    CRect m_rcPaint;
    CBitmap m_bmp;
    HBITMAP m_hBmpOld = nullptr;

    CMemoryDC(HDC hDC, const RECT& rcPaint) : m_hDCOriginal(hDC), m_rcPaint(rcPaint) {
        CreateCompatibleDC(hDC);
        // Made from the target DC and not from this one, whose initial bitmap is monochrome. The
        // new bitmap's contents are undefined, so the drawing code must cover the whole rectangle,
        // background included.
        m_bmp.CreateCompatibleBitmap(hDC, m_rcPaint.Width(), m_rcPaint.Height());
        m_hBmpOld = SelectBitmap(m_bmp);
        // For the painted rectangle 100, 50, 300, 150 the bitmap is 200 by 100 and the origin
        // becomes (-100, -50), so the logical point (100, 50) lands on the bitmap's pixel (0, 0).
        // Drawing code that moves the origin must restore it, as the final copy relies on it.
        SetViewportOrg(-m_rcPaint.left, -m_rcPaint.top);
    }
    ~CMemoryDC() {
        ::BitBlt(m_hDCOriginal, m_rcPaint.left, m_rcPaint.top, m_rcPaint.Width(), m_rcPaint.Height(), m_hDC,
                 m_rcPaint.left, m_rcPaint.top, SRCCOPY);
        // Takes the bitmap out of the DC before it is deleted. After this body m_bmp is destroyed
        // first and the base deletes the DC last, so without this line the bitmap would still be
        // selected when its deletion is tried.
        SelectBitmap(m_hBmpOld);
    }
};

// --- image lists ---------------------------------------------------------------------------
// The plain form leaves the list alive (a control may own it); CImageListManaged destroys it.
template <bool t_bManaged>
class CImageListT {
public:
    HIMAGELIST m_hImageList = nullptr;

    CImageListT(HIMAGELIST h = nullptr) : m_hImageList(h) {}
    ~CImageListT() {
        if (t_bManaged && m_hImageList != nullptr)
            Destroy();
    }
    CImageListT& operator=(HIMAGELIST h) {
        Attach(h);
        return *this;
    }

    operator HIMAGELIST() const { return m_hImageList; }
    bool IsNull() const { return m_hImageList == nullptr; }
    // Same rule as for the GDI objects, with ImageList_Destroy. In the plain form the earlier
    // handle is simply forgotten, so something else must still hold it or destroy it.
    void Attach(HIMAGELIST h) {
        if (t_bManaged && m_hImageList != nullptr && m_hImageList != h)
            ::ImageList_Destroy(m_hImageList);
        m_hImageList = h;
    }
    HIMAGELIST Detach() {
        HIMAGELIST h = m_hImageList;
        m_hImageList = nullptr;
        return h;
    }

    // Sizes are for one image; initial is the room made at the start and grow the step by which
    // the list is enlarged. In the plain form the new list lives on until Destroy is called or
    // another owner takes it.
    HIMAGELIST Create(int cx, int cy, UINT flags, int initial, int grow) {
        Attach(::ImageList_Create(cx, cy, flags, initial, grow));
        return m_hImageList;
    }
    // Works in both forms, so on a plain wrapper it also destroys a list that a control is using.
    // The handle is cleared only on success.
    BOOL Destroy() {
        if (m_hImageList == nullptr)
            return FALSE;
        BOOL ok = ::ImageList_Destroy(m_hImageList);
        if (ok)
            m_hImageList = nullptr;
        return ok;
    }
    // Returns a raw handle to a separate list that the caller must destroy, for instance by
    // attaching it to a CImageListManaged.
    HIMAGELIST Duplicate() const { return ::ImageList_Duplicate(m_hImageList); }

    int GetImageCount() const { return ::ImageList_GetImageCount(m_hImageList); }
    BOOL SetImageCount(UINT count) { return ::ImageList_SetImageCount(m_hImageList, count); }
    BOOL GetIconSize(int& cx, int& cy) const { return ::ImageList_GetIconSize(m_hImageList, &cx, &cy); }
    BOOL GetIconSize(SIZE& size) const { return ::ImageList_GetIconSize(m_hImageList, &size.cx, &size.cy); }
    // Changing the size removes the images already in the list, so they have to be added again
    // afterwards.
    BOOL SetIconSize(int cx, int cy) { return ::ImageList_SetIconSize(m_hImageList, cx, cy); }
    COLORREF SetBkColor(COLORREF c) { return ::ImageList_SetBkColor(m_hImageList, c); }
    COLORREF GetBkColor() const { return ::ImageList_GetBkColor(m_hImageList); }
    BOOL GetImageInfo(int index, IMAGEINFO* info) const {
        return ::ImageList_GetImageInfo(m_hImageList, index, info);
    }

    // The images are copied into the list, so the caller keeps the bitmaps and must still delete
    // them. The result is the index of the first new image or -1; a bitmap several images wide
    // adds them all.
    int Add(HBITMAP bitmap, HBITMAP mask = nullptr) { return ::ImageList_Add(m_hImageList, bitmap, mask); }
    int Add(HBITMAP bitmap, COLORREF maskColor) {
        return ::ImageList_AddMasked(m_hImageList, bitmap, maskColor);
    }
    int AddMasked(HBITMAP bitmap, COLORREF maskColor) {
        return ::ImageList_AddMasked(m_hImageList, bitmap, maskColor);
    }
    int AddIcon(HICON icon) { return ::ImageList_AddIcon(m_hImageList, icon); }
    // An index of -1 appends instead of replacing, which is what AddIcon does. The list copies the
    // icon, so the caller still owns it.
    int ReplaceIcon(int index, HICON icon) { return ::ImageList_ReplaceIcon(m_hImageList, index, icon); }
    BOOL Replace(int index, HBITMAP bitmap, HBITMAP mask) {
        return ::ImageList_Replace(m_hImageList, index, bitmap, mask);
    }
    // The images after the removed one move down by one, so stored indexes above it must be
    // adjusted. Remove from the highest index down when taking out several.
    BOOL Remove(int index) { return ::ImageList_Remove(m_hImageList, index); }
    BOOL RemoveAll() { return ::ImageList_RemoveAll(m_hImageList); }
    // Creates a new icon on each call, which the caller must release with DestroyIcon.
    HICON GetIcon(int index, UINT flags = ILD_NORMAL) const {
        return ::ImageList_GetIcon(m_hImageList, index, flags);
    }

    // Takes the DC before the index, while ImageList_Draw and DrawEx take the index first.
    BOOL Draw(HDC hdc, int index, int x, int y, UINT style) const {
        return ::ImageList_Draw(m_hImageList, index, hdc, x, y, style);
    }
    BOOL Draw(HDC hdc, int index, POINT p, UINT style) const { return Draw(hdc, index, p.x, p.y, style); }
    // Zero for both dx and dy draws the whole image. CLR_NONE as bk leaves the background
    // transparent, and fg matters only with a blending style.
    BOOL DrawEx(int index, HDC hdc, int x, int y, int dx, int dy, COLORREF bk, COLORREF fg,
                UINT style) const {
        return ::ImageList_DrawEx(m_hImageList, index, hdc, x, y, dx, dy, bk, fg, style);
    }
};

using CImageList = CImageListT<false>;
using CImageListManaged = CImageListT<true>;

} // namespace WTL

using WTL::CBitmap;
using WTL::CBitmapHandle;
using WTL::CBrush;
using WTL::CBrushHandle;
using WTL::CClientDC;
using WTL::CDC;
using WTL::CDCHandle;
using WTL::CFont;
using WTL::CFontHandle;
using WTL::CImageList;
using WTL::CImageListManaged;
using WTL::CMemoryDC;
using WTL::CPaintDC;
using WTL::CPen;
using WTL::CPenHandle;
using WTL::CPoint;
using WTL::CRect;
using WTL::CRgn;
using WTL::CRgnHandle;
using WTL::CSize;
using WTL::CWindowDC;
