// The GDI objects: pens, brushes, fonts and bitmaps in their tables, the stock objects and the
// system colour brushes, selection into DCs, deletion and the object queries.
#include <algorithm>
#include <cstring>

#include "platform-gui/gdi/gdi-internal.h"
#include "platform-gui/gdi/recorder.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

HGDIOBJ AsObj(uintptr_t v) {
    return reinterpret_cast<HGDIOBJ>(v);
}

} // namespace

// Stock fonts keep their height for the default screen DPI and are scaled on each read, so the
// record itself never changes. A stock height of -13 comes back as -26 at 192 DPI, twice
// USER_DEFAULT_SCREEN_DPI. Other fonts are returned exactly as stored.
LOGFONTW FontLogLocked(const FontRec& f) {
    LOGFONTW lf = f.lf;
    if (f.stock)
        lf.lfHeight = MulDivDpi(lf.lfHeight, SystemDpiLocked(), USER_DEFAULT_SCREEN_DPI);
    return lf;
}

namespace {

// The height is given at the default screen DPI, since the stock flag makes FontLogLocked scale it
// later. The table takes the record, and the handle it returns is what the callers put into the
// stock slots.
HFONT MakeStockFont(GdiTables& t, const char16_t* face, LONG height, LONG weight) {
    auto* f = new FontRec;
    f->stock = true;
    f->lf.lfHeight = height;
    f->lf.lfWeight = weight;
    f->lf.lfCharSet = DEFAULT_CHARSET;
    // Copying stops at LF_FACESIZE - 1 characters, which leaves the last element of lfFaceName for
    // the terminator.
    for (int i = 0; face[i] != 0 && i < LF_FACESIZE - 1; ++i)
        f->lf.lfFaceName[i] = face[i];
    return reinterpret_cast<HFONT>(t.fonts.Add(f));
}

// Run once, from GdiLocked, on tables that are still empty. Each record carries the stock flag,
// which makes DeleteObject report success without freeing it.
void MakeStockObjects(GdiTables& t) {
    // Made in one fixed order, so the stock handles read the same in every run.
    const COLORREF brushes[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    // The loop index is also the stock index, so the colours must stay in the order WHITE_BRUSH to
    // BLACK_BRUSH, 0 to 4.
    for (int i = 0; i < 5; ++i) {
        auto* b = new BrushRec;
        b->color = brushes[i];
        b->stock = true;
        t.stock[i] = AsObj(t.brushes.Add(b));
    }
    auto* nb = new BrushRec;
    nb->style = BS_NULL;
    nb->stock = true;
    t.stock[NULL_BRUSH] = AsObj(t.brushes.Add(nb));
    const COLORREF pens[] = {0xFFFFFF, 0x000000};
    // WHITE_PEN and BLACK_PEN are consecutive, so WHITE_PEN + 1 puts the second colour into the
    // BLACK_PEN slot.
    for (int i = 0; i < 2; ++i) {
        auto* p = new PenRec;
        p->color = pens[i];
        p->stock = true;
        t.stock[WHITE_PEN + i] = AsObj(t.pens.Add(p));
    }
    auto* np = new PenRec;
    np->style = PS_NULL;
    np->stock = true;
    t.stock[NULL_PEN] = AsObj(t.pens.Add(np));
    // One font record serves all three fixed-pitch indexes, so GetStockObject returns the same
    // handle for each of them.
    HFONT fixed = MakeStockFont(t, u"Courier New", -13, FW_NORMAL);
    t.stock[OEM_FIXED_FONT] = reinterpret_cast<HGDIOBJ>(fixed);
    t.stock[ANSI_FIXED_FONT] = reinterpret_cast<HGDIOBJ>(fixed);
    t.stock[SYSTEM_FIXED_FONT] = reinterpret_cast<HGDIOBJ>(fixed);
    t.stock[ANSI_VAR_FONT] =
        reinterpret_cast<HGDIOBJ>(MakeStockFont(t, u"Microsoft Sans Serif", -11, FW_NORMAL));
    HFONT system = MakeStockFont(t, u"Microsoft Sans Serif", -13, FW_BOLD);
    t.stock[SYSTEM_FONT] = reinterpret_cast<HGDIOBJ>(system);
    t.stock[DEVICE_DEFAULT_FONT] = reinterpret_cast<HGDIOBJ>(system);
    t.stock[DEFAULT_GUI_FONT] = reinterpret_cast<HGDIOBJ>(MakeStockFont(t, u"MS Shell Dlg", -11, FW_NORMAL));
    // This brush and the pen after it get a flag instead of a colour, because DC_BRUSH and DC_PEN
    // stand for colours held by the DC.
    auto* dcb = new BrushRec;
    dcb->stock = true;
    dcb->dcBrush = true;
    t.stock[DC_BRUSH] = AsObj(t.brushes.Add(dcb));
    auto* dcp = new PenRec;
    dcp->stock = true;
    dcp->dcPen = true;
    t.stock[DC_PEN] = AsObj(t.pens.Add(dcp));
    // The count must agree with the range check in SysColorBrushLocked. Each brush keeps its index
    // in sysColor next to the colour read here.
    for (int i = 0; i < 31; ++i) {
        auto* b = new BrushRec;
        b->color = GetSysColor(i);
        b->sysColor = i;
        b->stock = true;
        t.sysBrushes[i] = reinterpret_cast<HBRUSH>(t.brushes.Add(b));
    }
    auto* bm = new BitmapRec;
    bm->data = MakeBitmapData(1, 1, 1, false);
    bm->stock = true;
    t.stockBitmap = reinterpret_cast<HBITMAP>(t.bitmaps.Add(bm));
}

// Compares the handle with the pen, brush and font of each DC in the table. Bitmaps are not looked
// at, because their records note the owning DC in selectedIn.
bool IsSelectedAnywhereLocked(HGDIOBJ obj) {
    bool found = false;
    State().dcs.ForEach([&](uintptr_t, DcRec* dc) {
        const DcAttrs& a = dc->attrs;
        if (reinterpret_cast<HGDIOBJ>(a.pen) == obj || reinterpret_cast<HGDIOBJ>(a.brush) == obj ||
            reinterpret_cast<HGDIOBJ>(a.font) == obj)
            found = true;
    });
    return found;
}

// Gives GetObjectW its size rules. A null buffer returns the full size needed, and a short buffer
// gets the leading bytes only: with size 4, a 16-byte LOGPEN yields just its style and the result
// 4. A zero or negative size copies nothing and returns 0.
template <class T>
int CopyOut(const T& value, int size, LPVOID out) {
    if (out == nullptr)
        return static_cast<int>(sizeof(T));
    int n = std::min(size, static_cast<int>(sizeof(T)));
    if (n <= 0)
        return 0;
    std::memcpy(out, &value, static_cast<size_t>(n));
    return n;
}

} // namespace

// The tables are built on first use. The ready flag is a plain bool, so callers must hold the user
// lock, or two threads could both fill the tables.
GdiTables& GdiLocked() {
    static GdiTables tables;
    static bool ready = false;
    if (!ready) {
        // Set before the build, so a nested call made while the stock objects are being created
        // gets the tables as they stand instead of starting a second build.
        ready = true;
        MakeStockObjects(tables);
    }
    return tables;
}

// Overwrites every attribute with its default and then selects the black pen, white brush and
// system font. The bitmap is left at the DcAttrs default, so a caller that needs one sets it
// afterwards.
void InitDcAttrsLocked(DcAttrs& attrs) {
    GdiTables& t = GdiLocked();
    attrs = DcAttrs{};
    attrs.pen = reinterpret_cast<HPEN>(t.stock[BLACK_PEN]);
    attrs.brush = reinterpret_cast<HBRUSH>(t.stock[WHITE_BRUSH]);
    attrs.font = reinterpret_cast<HFONT>(t.stock[SYSTEM_FONT]);
}

HBRUSH SysColorBrushLocked(int index) {
    if (index < 0 || index >= 31)
        return nullptr;
    return GdiLocked().sysBrushes[index];
}

// Rows are rounded up to whole 32-bit units. A 10 pixel row at 1 bit per pixel gives (10 + 31) /
// 32 = 1 unit, so 4 bytes.
int StrideFor(int width, int bpp) {
    return ((width * bpp + 31) / 32) * 4;
}

// Returns zero-filled pixels, or null when a side, the depth or the total size is out of range, so
// callers passing outside values must check the result. The sides are checked first because
// StrideFor multiplies in int without a check of its own.
std::shared_ptr<BitmapData> MakeBitmapData(int width, int height, int bpp, bool topDown) {
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return nullptr;
    auto b = std::make_shared<BitmapData>();
    b->width = width;
    b->height = height;
    b->bpp = bpp;
    b->topDown = topDown;
    b->stride = StrideFor(width, bpp);
    // Widened before multiplying, so the size is compared with the limit in size_t and before any
    // pixels are allocated.
    size_t bytes = static_cast<size_t>(b->stride) * static_cast<size_t>(height);
    if (bytes > kMaxBitmapBytes)
        return nullptr;
    b->bits.assign(bytes, 0);
    // Indexed depths start with an even grey ramp from black to white. At 4 bits there are 16
    // entries in steps of 255 / 15 = 17, so entry 1 is 17 and entry 15 is 255; at 1 bit the two
    // entries are 0 and 255.
    if (bpp <= 8) {
        int n = 1 << bpp;
        b->palette.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            BYTE v = static_cast<BYTE>(n == 1 ? 0 : i * 255 / (n - 1));
            b->palette[static_cast<size_t>(i)] = RGBQUAD{v, v, v, 0};
        }
    }
    return b;
}

} // namespace NER::gui

using namespace NER::gui;

// DC_PEN, 19, is the highest index accepted. A bad index gives null and leaves the last error
// alone.
HGDIOBJ GetStockObject(int index) {
    UserLock lock;
    if (index < 0 || index >= 20)
        return nullptr;
    return GdiLocked().stock[index];
}

HBRUSH GetSysColorBrush(int index) {
    UserLock lock;
    return SysColorBrushLocked(index);
}

// Only the style bits of the argument are kept, so other flags are dropped without an error.
// Styles above PS_ALTERNATE, and 7, fail with ERROR_INVALID_PARAMETER.
HPEN CreatePen(int style, int width, COLORREF color) {
    UINT s = static_cast<UINT>(style) & PS_STYLE_MASK;
    if (s > PS_ALTERNATE || s == 7) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    UserLock lock;
    auto* p = new PenRec;
    p->style = s;
    // A width of 0 or less is stored as 1, and GetObjectW then reports 1 as well.
    p->width = std::max(width, 1);
    p->color = color & 0xFFFFFF;
    return reinterpret_cast<HPEN>(GdiLocked().pens.Add(p));
}

// Only the x part of lopnWidth is used. A null pointer returns null without setting the last
// error, while a bad style sets it through CreatePen.
HPEN CreatePenIndirect(const LOGPEN* pen) {
    if (pen == nullptr)
        return nullptr;
    return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    UserLock lock;
    auto* b = new BrushRec;
    // The top byte of the COLORREF is cleared, so 0x02123456 is stored as 0x00123456.
    b->color = color & 0xFFFFFF;
    return reinterpret_cast<HBRUSH>(GdiLocked().brushes.Add(b));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    UserLock lock;
    auto* b = new BrushRec;
    b->style = BS_HATCHED;
    b->hatch = hatch;
    b->color = color & 0xFFFFFF;
    return reinterpret_cast<HBRUSH>(GdiLocked().brushes.Add(b));
}

// The lock is held from the lookup until the pixels are copied, so the bitmap can't be deleted in
// between.
HBRUSH CreatePatternBrush(HBITMAP bitmap) {
    UserLock lock;
    BitmapRec* bm = BitmapOf(bitmap);
    if (bm == nullptr || bm->data == nullptr) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* b = new BrushRec;
    b->style = BS_PATTERN;
    // The brush keeps a copy: the bitmap may be deleted or drawn on afterwards.
    b->pattern = std::make_shared<BitmapData>(*bm->data);
    return reinterpret_cast<HBRUSH>(GdiLocked().brushes.Add(b));
}

// Only the null brush is built here; the other styles go to their own creation functions, which
// take the lock and set the last error themselves.
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
    if (brush == nullptr)
        return nullptr;
    switch (brush->lbStyle) {
    case BS_SOLID:
        return CreateSolidBrush(brush->lbColor);
    case BS_NULL: {
        UserLock lock;
        auto* b = new BrushRec;
        b->style = BS_NULL;
        return reinterpret_cast<HBRUSH>(GdiLocked().brushes.Add(b));
    }
    case BS_HATCHED:
        return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
    // For a pattern brush the lbHatch field carries the bitmap handle instead of a hatch style.
    case BS_PATTERN:
        return CreatePatternBrush(reinterpret_cast<HBITMAP>(brush->lbHatch));
    default:
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

// The handle's kind decides which DC attribute is replaced, and the previous handle is returned so
// the caller can select it back. A stale handle, or a bitmap that may not go into this DC, leaves
// the DC unchanged and ends in ERROR_INVALID_HANDLE.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    GdiRecordCall rec("SelectObject", hdc, [&](CNerGdiArgs& a) { a.Object(obj); });
    uintptr_t h = HandleValue(obj);
    // Regions take a separate path before the lock and the DC lookup. The value returned is the
    // integer result of SelectClipRgn cast to a handle, not a previous object, so it must not be
    // selected back.
    if (HandleKindOf(h) == HandleKind::Region)
        return reinterpret_cast<HGDIOBJ>(
            static_cast<intptr_t>(SelectClipRgn(hdc, reinterpret_cast<HRGN>(obj))));
    UserLock lock;
    DcRec* dc = DcOfLocked(hdc);
    if (dc == nullptr) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    GdiTables& t = GdiLocked();
    HGDIOBJ old = nullptr;
    switch (HandleKindOf(h)) {
    case HandleKind::Pen:
        if (t.pens.Get(h) == nullptr)
            break;
        old = reinterpret_cast<HGDIOBJ>(dc->attrs.pen);
        dc->attrs.pen = reinterpret_cast<HPEN>(obj);
        return old;
    case HandleKind::Brush:
        if (t.brushes.Get(h) == nullptr)
            break;
        old = reinterpret_cast<HGDIOBJ>(dc->attrs.brush);
        dc->attrs.brush = reinterpret_cast<HBRUSH>(obj);
        return old;
    case HandleKind::Font:
        if (t.fonts.Get(h) == nullptr)
            break;
        old = reinterpret_cast<HGDIOBJ>(dc->attrs.font);
        dc->attrs.font = reinterpret_cast<HFONT>(obj);
        return old;
    case HandleKind::Bitmap: {
        BitmapRec* b = t.bitmaps.Get(h);
        // A bitmap goes into one memory DC at a time (the stock bitmap into any number).
        if (b == nullptr || !dc->memory || (b->selectedIn != nullptr && b->selectedIn != hdc && !b->stock))
            break;
        old = reinterpret_cast<HGDIOBJ>(dc->attrs.bitmap);
        // The old bitmap is released before the new one is marked. If the same bitmap is selected
        // again, both are one record, and the reverse order would leave it unmarked while still in
        // the DC, so DeleteObject would free it.
        if (BitmapRec* prev = t.bitmaps.Get(HandleValue(old)); prev != nullptr && prev->selectedIn == hdc)
            prev->selectedIn = nullptr;
        // The stock bitmap is never marked, which is what lets several memory DCs hold it at once.
        if (!b->stock)
            b->selectedIn = hdc;
        dc->attrs.bitmap = reinterpret_cast<HBITMAP>(obj);
        SetMemoryDcBitmapLocked(*dc, dc->attrs.bitmap);
        return old;
    }
    default:
        break;
    }
    NerSetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

// Reads the DC without changing it. A bitmap is reported for memory DCs only; other DCs, unknown
// types and bad DC handles give null, with no last error set here.
HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    UserLock lock;
    DcRec* dc = DcOfLocked(hdc);
    if (dc == nullptr)
        return nullptr;
    switch (type) {
    case OBJ_PEN:
        return reinterpret_cast<HGDIOBJ>(dc->attrs.pen);
    case OBJ_BRUSH:
        return reinterpret_cast<HGDIOBJ>(dc->attrs.brush);
    case OBJ_FONT:
        return reinterpret_cast<HGDIOBJ>(dc->attrs.font);
    case OBJ_BITMAP:
        return reinterpret_cast<HGDIOBJ>(dc->memory ? dc->attrs.bitmap : nullptr);
    default:
        return nullptr;
    }
}

// Removes the record from its table and frees it. Stock objects return TRUE but stay, so code that
// deletes whatever it was handed does no harm to them. A handle of a known kind that is no longer
// in its table returns FALSE without setting the last error.
BOOL DeleteObject(HGDIOBJ obj) {
    UserLock lock;
    uintptr_t h = HandleValue(obj);
    GdiTables& t = GdiLocked();
    switch (HandleKindOf(h)) {
    case HandleKind::Region:
        if (State().regions.Get(h) == nullptr)
            return FALSE;
        delete State().regions.Remove(h);
        return TRUE;
    case HandleKind::Pen: {
        PenRec* p = t.pens.Get(h);
        if (p == nullptr)
            return FALSE;
        // A pen still selected in some DC is kept, so that DC's handle stays valid, yet the call
        // returns TRUE. Brushes and fonts follow the same rule; a selected bitmap returns FALSE
        // instead.
        if (!p->stock && !IsSelectedAnywhereLocked(obj))
            delete t.pens.Remove(h);
        return TRUE;
    }
    case HandleKind::Brush: {
        BrushRec* b = t.brushes.Get(h);
        if (b == nullptr)
            return FALSE;
        if (!b->stock && !IsSelectedAnywhereLocked(obj))
            delete t.brushes.Remove(h);
        return TRUE;
    }
    case HandleKind::Font: {
        FontRec* f = t.fonts.Get(h);
        if (f == nullptr)
            return FALSE;
        if (!f->stock && !IsSelectedAnywhereLocked(obj))
            delete t.fonts.Remove(h);
        return TRUE;
    }
    case HandleKind::Bitmap: {
        BitmapRec* b = t.bitmaps.Get(h);
        // A bitmap selected into a DC stays, as on Windows.
        if (b == nullptr || b->selectedIn != nullptr)
            return FALSE;
        if (!b->stock)
            delete t.bitmaps.Remove(h);
        return TRUE;
    }
    case HandleKind::Cursor:
        // The layer's system cursors and icons are never freed.
        return TRUE;
    default:
        NerSetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
}

// Builds the public structure from the record and lets CopyOut apply the size rules. Stale
// handles, regions and other kinds leave the switch and return 0 with ERROR_INVALID_HANDLE.
int GetObjectW(HGDIOBJ obj, int size, LPVOID out) {
    UserLock lock;
    uintptr_t h = HandleValue(obj);
    GdiTables& t = GdiLocked();
    switch (HandleKindOf(h)) {
    case HandleKind::Pen:
        if (PenRec* p = t.pens.Get(h)) {
            LOGPEN lp{p->style, POINT{p->width, 0}, p->color};
            return CopyOut(lp, size, out);
        }
        break;
    case HandleKind::Brush:
        if (BrushRec* b = t.brushes.Get(h)) {
            LOGBRUSH lb{b->style, b->color, static_cast<ULONG_PTR>(b->hatch)};
            return CopyOut(lb, size, out);
        }
        break;
    case HandleKind::Font:
        // Goes through FontLogLocked, so a stock font reports its height for the current system
        // DPI.
        if (FontRec* f = t.fonts.Get(h))
            return CopyOut(FontLogLocked(*f), size, out);
        break;
    case HandleKind::Bitmap:
        if (BitmapRec* b = t.bitmaps.Get(h)) {
            const BitmapData& d = *b->data;
            DIBSECTION ds{};
            ds.dsBm.bmWidth = d.width;
            ds.dsBm.bmHeight = d.height;
            // DIB rows are reported with their stored 32-bit alignment, other bitmaps with 16-bit
            // alignment. For 10 pixels at 1 bit per pixel that is 4 bytes for a DIB and (10 + 15)
            // / 16 * 2 = 2 otherwise.
            ds.dsBm.bmWidthBytes = d.dib ? d.stride : ((d.width * d.bpp + 15) / 16) * 2;
            ds.dsBm.bmPlanes = 1;
            ds.dsBm.bmBitsPixel = static_cast<WORD>(d.bpp);
            // For a DIB this points at the bitmap's own pixels, not a copy, so writes through it
            // change the bitmap and it must not outlive them.
            ds.dsBm.bmBits = d.dib ? const_cast<uint8_t*>(d.bits.data()) : nullptr;
            // The full DIBSECTION is given only for a DIB with a buffer large enough for it. A
            // null buffer therefore returns the size of BITMAP, even for a DIB.
            if (!d.dib || size < static_cast<int>(sizeof(DIBSECTION)) || out == nullptr)
                return CopyOut(ds.dsBm, size, out);
            ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
            ds.dsBmih.biWidth = d.width;
            // A negative height marks top-down rows: a top-down DIB of 20 rows reports -20.
            ds.dsBmih.biHeight = d.topDown ? -d.height : d.height;
            ds.dsBmih.biPlanes = 1;
            ds.dsBmih.biBitCount = static_cast<WORD>(d.bpp);
            ds.dsBmih.biCompression = BI_RGB;
            ds.dsBmih.biSizeImage = static_cast<DWORD>(d.bits.size());
            ds.dsBmih.biClrUsed = static_cast<DWORD>(d.palette.size());
            return CopyOut(ds, size, out);
        }
        break;
    case HandleKind::Region:
        break;
    default:
        break;
    }
    NerSetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

// The kind in the handle is not enough: the table must still hold the object, so a deleted handle
// gives 0. The last error is not touched.
DWORD GetObjectType(HGDIOBJ obj) {
    UserLock lock;
    uintptr_t h = HandleValue(obj);
    GdiTables& t = GdiLocked();
    switch (HandleKindOf(h)) {
    case HandleKind::Pen:
        return t.pens.Get(h) ? OBJ_PEN : 0;
    case HandleKind::Brush:
        return t.brushes.Get(h) ? OBJ_BRUSH : 0;
    case HandleKind::Font:
        return t.fonts.Get(h) ? OBJ_FONT : 0;
    case HandleKind::Bitmap:
        return t.bitmaps.Get(h) ? OBJ_BITMAP : 0;
    case HandleKind::Region:
        return State().regions.Get(h) ? OBJ_REGION : 0;
    case HandleKind::Dc: {
        DcRec* dc = State().dcs.Get(h);
        return dc == nullptr ? 0 : (dc->memory ? OBJ_MEMDC : OBJ_DC);
    }
    default:
        return 0;
    }
}

// Nothing is reset here; the result only says whether the handle names an existing object.
BOOL UnrealizeObject(HGDIOBJ obj) {
    return GetObjectType(obj) != 0 ? TRUE : FALSE;
}
