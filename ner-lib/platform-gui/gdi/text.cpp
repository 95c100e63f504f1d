// Font objects, text metrics and extents, and text out through Pango.
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "platform-gui/fonts/font-face.h"
#include "platform-gui/gdi/raster.h"
#include "platform-gui/gdi/recorder.h"
#include "platform-gui/gdi/text-draw.h"
#include "platform/errors.h"

namespace NER::gui {

// Works in two locked phases with the slow part between them: the font's description is copied out
// under the lock, the face is resolved with the lock released, and the result is stored under a
// second lock. Returns null for a bad DC only when the first lookup fails; a DC that vanishes
// later still gets its face.
std::shared_ptr<const FontFace> FaceOfDc(HDC hdc) {
    LOGFONTW lf{};
    UINT dpi = 0;
    {
        UserLock lock;
        DcRec* dc = DcOfLocked(hdc);
        if (dc == nullptr)
            return nullptr;
        // A DC whose font handle no longer resolves is treated as if the system stock font were
        // selected.
        FontRec* f = FontOf(dc->attrs.font);
        if (f == nullptr)
            f = FontOf(reinterpret_cast<HFONT>(GdiLocked().stock[SYSTEM_FONT]));
        // Stock fonts are cached per system DPI, the others under 0. A stock face cached at 96 is
        // therefore resolved afresh once the system DPI reads 120, while a created font keeps its
        // face.
        dpi = f->stock ? SystemDpiLocked() : 0;
        if (f->face != nullptr && f->faceDpi == dpi)
            return f->face;
        lf = FontLogLocked(*f);
    }
    std::shared_ptr<const FontFace> face = FaceFor(lf);
    UserLock lock;
    // Neither the DC nor the font record may be carried over from the first lock, as either could
    // have been deleted meanwhile, so both are looked up again.
    if (DcRec* dc = DcOfLocked(hdc))
        if (FontRec* f = FontOf(dc->attrs.font); f != nullptr && (f->face == nullptr || f->faceDpi != dpi)) {
            f->face = face;
            f->faceDpi = dpi;
        }
    return face;
}

// The extra is added after every character, the last included: 3 characters measuring 20 with an
// extra of 2 give 26.
int TextWidth(const FontFace& face, const char16_t* text, int count, int charExtra) {
    return MeasureText(face, text, count) + charExtra * count;
}

void ShowTextLine(DrawScope& s, TextLine& line, int x, int top, const RECT* clip, bool opaqueBox) {
    int width = line.Width();
    RECT box = s.RectToTarget(RECT{x, top, x + width, top + line.Height()});
    if (opaqueBox && s.Attrs().bkMode == OPAQUE) {
        // The background keeps to the exact cell, without the margin that glyphs get below, so it
        // does not paint over neighbouring text.
        RECT fill = clip != nullptr ? RectIntersect(box, *clip) : box;
        BrushRec bk;
        bk.color = s.Attrs().bkColor;
        FillWithBrush(s, fill, BrushPaint(s, bk), 0xF0);
    }
    // Glyphs reach a little beyond their box.
    RECT reach{box.left - kRenderMargin, box.top - kRenderMargin, box.right + kRenderMargin,
               box.bottom + kRenderMargin};
    // The margin widens the drawing area but never past the caller's clip. An empty result ends
    // the call after the background was filled.
    RECT limit = clip != nullptr ? RectIntersect(reach, *clip) : reach;
    if (RectIsEmpty(limit))
        return;
    cairo_t* cr = s.BeginCairo(&limit);
    if (cr == nullptr)
        return;
    uint32_t c = ArgbForTarget(s.Attrs().textColor, s);
    // Cairo wants each channel from 0 to 1, and the shifts take red from bits 16 to 23: 0xFF8000
    // becomes 1.0, about 0.502 and 0.
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
    line.Show(cr, box.left, box.top);
    s.EndCairo();
    s.Touch(limit);
}

void DrawTextRun(DrawScope& s, const FontFace& face, const char16_t* text, int count, int x, int top,
                 int underline, bool rtl, const RECT* clip, bool opaqueBox) {
    TextLine line(face, text, count, rtl, underline);
    ShowTextLine(s, line, x, top, clip, opaqueBox);
}

} // namespace NER::gui

using namespace NER::gui;

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (font == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    UserLock lock;
    auto* f = new FontRec;
    f->lf = *font;
    // The caller's name may fill the whole array, so the last slot is forced to zero; GetTextFaceW
    // and other readers can then rely on an end.
    f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return reinterpret_cast<HFONT>(GdiLocked().fonts.Add(f));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic != 0);
    lf.lfUnderline = static_cast<BYTE>(underline != 0);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut != 0);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    // Copies at most LF_FACESIZE - 1 characters into the zeroed structure, so the name stays
    // terminated; a null face leaves it empty.
    for (int i = 0; face != nullptr && face[i] != 0 && i < LF_FACESIZE - 1; ++i)
        lf.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* metrics) {
    if (metrics == nullptr)
        return FALSE;
    std::shared_ptr<const FontFace> face = FaceOfDc(hdc);
    if (face == nullptr)
        return FALSE;
    *metrics = face->tm;
    return TRUE;
}

int GetTextFaceW(HDC hdc, int count, LPWSTR face) {
    UserLock lock;
    DcRec* dc = DcOfLocked(hdc);
    if (dc == nullptr)
        return 0;
    FontRec* f = FontOf(dc->attrs.font);
    if (f == nullptr)
        return 0;
    int n = 0;
    while (n < LF_FACESIZE && f->lf.lfFaceName[n] != 0)
        ++n;
    // Without a buffer the answer is the size needed, terminator included; with one it is the
    // characters copied, terminator excluded. For "Arial" that is 6 and 5, and a count of 4 yields
    // "Ari" and 3.
    if (face == nullptr)
        return n + 1;
    if (count <= 0)
        return 0;
    int copy = std::min(n, count - 1);
    std::copy_n(f->lf.lfFaceName, copy, face);
    face[copy] = 0;
    return copy;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size) {
    if (size == nullptr || count < 0 || (text == nullptr && count > 0))
        return FALSE;
    std::shared_ptr<const FontFace> face = FaceOfDc(hdc);
    if (face == nullptr)
        return FALSE;
    int extra = GetTextCharacterExtra(hdc);
    // 0x80000000 is what GetTextCharacterExtra returns on failure; used as a real extra it would
    // wreck the width.
    size->cx = TextWidth(*face, text, count, extra == static_cast<int>(0x80000000u) ? 0 : extra);
    size->cy = face->tm.tmHeight;
    return TRUE;
}

BOOL GetTextExtentExPointW(HDC hdc, LPCWSTR text, int count, int maxExtent, INT* fit, INT* dx, SIZE* size) {
    if (count < 0 || (text == nullptr && count > 0))
        return FALSE;
    std::shared_ptr<const FontFace> face = FaceOfDc(hdc);
    if (face == nullptr)
        return FALSE;
    std::vector<int> after;
    MeasureExtents(*face, text, count, after);
    int extra = std::max(0, GetTextCharacterExtra(hdc));
    // The extents are running totals, so the extra grows with the position: 5, 10, 15 with an
    // extra of 1 become 6, 12, 18. A maxExtent of 12 then fits 2 characters.
    for (int i = 0; i < count; ++i)
        after[static_cast<size_t>(i)] += extra * (i + 1);
    int n = 0;
    while (n < count && after[static_cast<size_t>(n)] <= maxExtent)
        ++n;
    if (fit != nullptr)
        *fit = n;
    // With fit given, dx receives only the entries that fit and the rest stay untouched; without
    // it the caller's array must hold count entries.
    if (dx != nullptr)
        for (int i = 0; i < (fit != nullptr ? n : count); ++i)
            dx[i] = after[static_cast<size_t>(i)];
    if (size != nullptr) {
        // The size covers the whole text, not just the part that fits.
        size->cx = count > 0 ? after[static_cast<size_t>(count) - 1] : 0;
        size->cy = face->tm.tmHeight;
    }
    return TRUE;
}

BOOL GetCharWidth32W(HDC hdc, UINT first, UINT last, INT* widths) {
    // Keeping last within 0xFFFF makes the cast to char16_t lossless and stops the loop counter
    // from wrapping.
    if (widths == nullptr || last < first || last - first > 0xFFFF || last > 0xFFFF)
        return FALSE;
    std::shared_ptr<const FontFace> face = FaceOfDc(hdc);
    if (face == nullptr)
        return FALSE;
    for (UINT c = first; c <= last; ++c) {
        char16_t ch = static_cast<char16_t>(c);
        // Half of a surrogate pair is no character by itself, so it gets width 0 without being
        // measured.
        widths[c - first] = (c >= 0xD800 && c < 0xE000) ? 0 : MeasureText(*face, &ch, 1);
    }
    return TRUE;
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const INT* dx) {
    GdiRecordCall rec("ExtTextOutW", hdc, [&](CNerGdiArgs& a) {
        a.Int(x).Int(y).Hex(options).Rect(rect).Text(text, static_cast<int>(count));
        if (dx != nullptr)
            a.Word("dx");
        a.UsesFont().UsesText();
    });
    if (text == nullptr && count > 0)
        return FALSE;
    if (count > 0x100000)
        return FALSE;
    std::shared_ptr<const FontFace> face = FaceOfDc(hdc);
    if (face == nullptr)
        return FALSE;
    UINT align = GetTextAlign(hdc);
    int extra = std::max(0, GetTextCharacterExtra(hdc));
    // With TA_UPDATECP the x and y arguments are ignored and the DC's current position is the
    // reference point.
    if (align & TA_UPDATECP) {
        POINT cp{};
        GetCurrentPositionEx(hdc, &cp);
        x = cp.x;
        y = cp.y;
    }
    int n = static_cast<int>(count);
    int width = 0;
    if (dx != nullptr)
        for (int i = 0; i < n; ++i)
            width += dx[i];
    else
        width = TextWidth(*face, text, n, extra);
    int left = x;
    // TA_CENTER contains the TA_RIGHT bit, so the full mask must be compared first or centred text
    // would be taken for right-aligned. TA_BASELINE and TA_BOTTOM overlap in the same way below.
    if ((align & TA_CENTER) == TA_CENTER)
        left = x - width / 2;
    else if (align & TA_RIGHT)
        left = x - width;
    int top = y;
    if ((align & TA_BASELINE) == TA_BASELINE)
        top = y - face->tm.tmAscent;
    else if (align & TA_BOTTOM)
        top = y - face->tm.tmHeight;
    // Done before the drawing scope opens, so the position advances even when nothing can be
    // drawn. Right-aligned text of width 30 at x 100 moves it to 70, left-aligned to 130.
    if (align & TA_UPDATECP) {
        int nx = (align & TA_RIGHT) && (align & TA_CENTER) != TA_CENTER ? x - width : x + width;
        MoveToEx(hdc, nx, y, nullptr);
    }
    DrawScope s(hdc);
    if (!s.Valid())
        return FALSE;
    // A valid DC that cannot be drawn to right now counts as success.
    if (!s.Ok())
        return TRUE;
    RECT clipT{};
    const RECT* clip = nullptr;
    if (rect != nullptr) {
        clipT = s.RectToTarget(*rect);
        if (options & ETO_OPAQUE) {
            BrushRec bk;
            bk.color = s.Attrs().bkColor;
            FillWithBrush(s, clipT, BrushPaint(s, bk), 0xF0);
        }
        if (options & ETO_CLIPPED)
            clip = &clipT;
    }
    bool rtl = (options & ETO_RTLREADING) != 0 || (align & TA_RTLREADING) != 0;
    // Only without given advances or extra spacing can the run be laid out as one line, which
    // keeps shaping across characters.
    if (dx == nullptr && extra == 0) {
        DrawTextRun(s, *face, text, n, left, top, -1, rtl, clip, !(options & ETO_OPAQUE));
        return TRUE;
    }
    // Given advances: each character at its own place.
    int at = left;
    for (int i = 0; i < n; ++i) {
        // A surrogate pair is drawn as one unit, yet both of its dx entries advance the position,
        // in keeping with the width summed above.
        int len = (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < n) ? 2 : 1;
        DrawTextRun(s, *face, text + i, len, at, top, -1, rtl, clip, !(options & ETO_OPAQUE));
        for (int k = 0; k < len; ++k)
            at += dx != nullptr ? dx[i + k] : MeasureText(*face, text + i, len) / len + extra;
        i += len - 1;
    }
    return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
    // Checked before the cast, which would turn -1 into 4294967295.
    if (count < 0)
        return FALSE;
    return ExtTextOutW(hdc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}
