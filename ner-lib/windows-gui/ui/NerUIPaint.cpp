// The paint records: context fill, memory DC, colour pairs, theme cache, clip saving, the text
// colour rule and the captioned pane frame.
#include "windows-gui/ui/NerUIPaint.h"

#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerDpi.h"
#include "windows-gui/ui/NerUINative.h"

namespace NER {

// Fills backgrounds, buffers drawing off screen, and manages the brushes, theme handles and clip
// regions that element painting uses. A paint context carries the DC, colours, image and theme
// helper; FillBackground and the pane frame's Draw work from it, and NerUIFixTextColor picks a
// text colour that shows on its background. The GDI helpers work in pairs, Begin with End and a
// saved clip with Restore. A pane frame needs ApplyMargins before Draw, because the caption size
// measured there places the text and the gap in the frame line.
CNerUIPaintContext::CNerUIPaintContext() : highContrast(NerIsHighContrast() ? 1 : 0) {}

// Tries the image, then the colour, then the brush. False means that none of them filled the
// rectangle and a background is still needed; an image that fails to draw falls through to the
// colour.
bool CNerUIPaintContext::FillBackground(HWND window, const RECT& rect) {
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return true;
    if (image != nullptr) {
        // A copy is mapped, so the context's own rectangle stays in the coordinates of imageWindow
        // for the next window painted with it.
        RECT layout = imageRect;
        if (imageWindow != nullptr && window != nullptr && imageWindow != window)
            ::MapWindowPoints(imageWindow, window, reinterpret_cast<POINT*>(&layout), 2);
        if (image->Draw(dc, layout, rect, imageStretch != 0, true))
            return true;
    }
    if (backColor != kNerUIColorNone && backColor != kNerUIColorTransparent) {
        COLORREF old = ::SetBkColor(dc, backColor);
        ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
        ::SetBkColor(dc, old);
        return true;
    }
    if (backBrush != nullptr) {
        ::FillRect(dc, &rect, backBrush);
        return true;
    }
    return false;
}

// ---- memory DC ----

HDC CNerUIMemoryDC::Begin(HDC hTarget, const RECT* pRect) {
    if (hTarget == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"hDC!=NULL", 1);
        return nullptr;
    }
    if (pRect != nullptr)
        m_rect = *pRect;
    else
        ::GetClipBox(hTarget, &m_rect);
    // Handles of an earlier Begin are overwritten, not freed, so End must run between two Begins.
    m_hTarget = hTarget;
    m_hMemDC = ::CreateCompatibleDC(hTarget);
    // m_rect is in logical units while a bitmap is sized in pixels, so the size comes from a
    // converted copy.
    RECT device = m_rect;
    ::LPtoDP(hTarget, reinterpret_cast<POINT*>(&device), 2);
    // A mirrored DC maps left to the right of right.
    if (device.right < device.left)
        std::swap(device.left, device.right);
    // Made from the target, because a new memory DC holds a monochrome bitmap and would yield
    // another monochrome one.
    m_hBitmap = ::CreateCompatibleBitmap(hTarget, device.right - device.left, device.bottom - device.top);
    if (m_hMemDC != nullptr && m_hBitmap != nullptr)
        m_hOldBitmap = ::SelectObject(m_hMemDC, reinterpret_cast<HGDIOBJ>(m_hBitmap));
    // Lets callers draw with the target's coordinates: for a rectangle starting at 100, 50, that
    // point lands on pixel 0, 0 of the bitmap.
    if (m_hMemDC != nullptr)
        ::SetWindowOrgEx(m_hMemDC, m_rect.left, m_rect.top, nullptr);
    return m_hMemDC;
}

void CNerUIMemoryDC::End() {
    if (m_hTarget != nullptr && m_hMemDC != nullptr) {
        ::BitBlt(m_hTarget, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top,
                 m_hMemDC, m_rect.left, m_rect.top, SRCCOPY);
        // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
        if (m_hOldBitmap != nullptr)
            ::SelectObject(m_hMemDC, m_hOldBitmap);
    }
    if (m_hBitmap != nullptr)
        ::DeleteObject(reinterpret_cast<HGDIOBJ>(m_hBitmap));
    if (m_hMemDC != nullptr)
        ::DeleteDC(m_hMemDC);
    m_hTarget = nullptr;
    m_hMemDC = nullptr;
    m_hBitmap = nullptr;
    m_hOldBitmap = nullptr;
}

// ---- colours ----

CNerUIColors::~CNerUIColors() {
    if (m_hBrush != nullptr)
        ::DeleteObject(reinterpret_cast<HGDIOBJ>(m_hBrush));
}

// The brush is made on the first call and stays owned by the pair, so callers must not delete it.
// Without a usable colour the result is null, and that answer is kept as well.
HBRUSH CNerUIColors::GetBrush() {
    if (!m_bRealised) {
        m_bRealised = 1;
        COLORREF c = m_brushColor != kNerUIColorNone ? m_brushColor : m_backColor;
        if (c != kNerUIColorNone && c != kNerUIColorTransparent)
            m_hBrush = ::CreateSolidBrush(c);
    }
    return m_hBrush;
}

namespace {
// Made by the toolkit itself when the program starts, so no main program has to; kept to
// the very end, since windows may still paint with its brush while the process exits.
CNerUIColors& DefaultPair() {
    // A static local, so a call from another static initialiser gets a finished pair whatever
    // order the initialisers run in.
    static CNerUIColors* s_pair =
        new CNerUIColors(::GetSysColor(COLOR_WINDOWTEXT), ::GetSysColor(COLOR_WINDOW));
    return *s_pair;
}
const bool g_bDefaultPairMade = (DefaultPair(), true);
} // namespace

CNerUIColors& NerUIDefaultColors() {
    (void)g_bDefaultPairMade;
    return DefaultPair();
}

COLORREF NerUIFixTextColor(const CNerUIPaintContext& ctx, bool bGrey) {
    COLORREF c = ctx.textColor;
    // In this branch bGrey has no effect. Without needsParent, a back colour of 0x7f7f7f has no
    // high bit set and gives white text, while 0x800000 has one and gives black.
    if (c == kNerUIColorTransparent || c == kNerUIColorNone || ctx.highContrast) {
        if (ctx.needsParent)
            return ctx.imageIsDark ? 0xffffff : 0;
        // A background with any high bit in a channel counts as light.
        return (ctx.backColor & 0x808080) != 0 ? 0 : 0xffffff;
    }
    if (bGrey)
        return ::GetSysColor(COLOR_GRAYTEXT);
    return c;
}

// ---- theme helper ----

HTHEME CNerUIThemeHelper::OpenThemeDataCached(HWND hwnd, const char16_t* pszClass) {
    auto key = std::make_pair(hwnd, CStringW(pszClass));
    auto it = m_handles.find(key);
    if (it != m_handles.end()) {
        if (it->second == nullptr)
            NerAssertReport(__FILE__, __LINE__, 0, u"pStringTheme->m_value!=NULL", 1);
        return it->second;
    }
    HTHEME h = OpenThemeData(hwnd, pszClass);
    // A failed open is not stored, so the next call for the same window and class tries again.
    if (h != nullptr) {
        m_handles[key] = h;
        m_reverse[h] = key;
    }
    return h;
}

// Handles given out by OpenThemeDataCached must not be used after this; they have to be fetched
// again.
void CNerUIThemeHelper::CloseAllThemeData() {
    for (auto& kv : m_handles)
        CloseThemeData(kv.second);
    m_handles.clear();
    m_reverse.clear();
}

bool NerUIThemesUsable(CNerUIThemeHelper* pHelper) {
    return pHelper != nullptr && pHelper->IsAppThemed();
}

// ---- clip ----

CNerUISavedClip::CNerUISavedClip(HDC hdc) : m_hdc(hdc) {
    m_hRgn = ::CreateRectRgn(0, 0, 0, 0);
    // Only 1 means that a region was copied. Otherwise m_hRgn becomes null, and selecting null
    // later removes the clip, which matches a DC that had none.
    if (::GetClipRgn(hdc, m_hRgn) != 1) {
        ::DeleteObject(reinterpret_cast<HGDIOBJ>(m_hRgn));
        m_hRgn = nullptr;
    }
}

void CNerUISavedClip::Reapply() {
    // After Restore m_hRgn is null, and selecting it would drop the clip instead of reapplying it.
    if (!m_bDone)
        ::SelectClipRgn(m_hdc, m_hRgn);
}

void CNerUISavedClip::Restore() {
    if (m_bDone)
        return;
    m_bDone = true;
    ::SelectClipRgn(m_hdc, m_hRgn);
    // SelectClipRgn works with a copy of the region, so this one can be selected repeatedly by
    // Reapply and still has to be deleted here.
    if (m_hRgn != nullptr)
        ::DeleteObject(reinterpret_cast<HGDIOBJ>(m_hRgn));
    m_hRgn = nullptr;
}

// ---- pane frame ----

void CNerUIPaneFrame::ApplyMargins(CNerUIElementNativeBase* pOwner) {
    CNerUIElementBase* e = pOwner->GetNativeElement();
    m_nCaptionWidth = m_nCaptionHeight = 0;
    if (!m_sCaption.IsEmpty()) {
        // No paint DC is handed in, so the caption is measured on the screen's DC with the frame's
        // font.
        HDC screen = ::GetDC(nullptr);
        HGDIOBJ old = ::SelectObject(screen, reinterpret_cast<HGDIOBJ>(m_hFont));
        RECT rc{0, 0, 0, 0};
        ::DrawTextW(screen, m_sCaption.GetString(), m_sCaption.GetLength(), &rc,
                    DT_CALCRECT | DT_SINGLELINE | DT_EDITCONTROL);
        ::SelectObject(screen, old);
        ::ReleaseDC(nullptr, screen);
        m_nCaptionWidth = rc.right - rc.left;
        m_nCaptionHeight = rc.bottom - rc.top;
    }
    // Classic frame: 4 on each side, the top below a caption (8 for one that measures nothing,
    // so the frame line keeps clear of the children).
    m_rcMargins = RECT{4, 4, 4, 4};
    // A caption 16 high gives a top margin of 20; without a caption it stays 4.
    if (!m_sCaption.IsEmpty())
        m_rcMargins.top = m_nCaptionHeight > 0 ? m_nCaptionHeight + 4 : 8;
    e->SetRawProperty(NerUIProp::InsetLeft, m_rcMargins.left);
    e->SetRawProperty(NerUIProp::InsetTop, m_rcMargins.top);
    e->SetRawProperty(NerUIProp::InsetRight, m_rcMargins.right);
    e->SetRawProperty(NerUIProp::InsetBottom, m_rcMargins.bottom);
    e->Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
}

bool CNerUIPaneFrame::Draw(CNerUIElementNativeBase* pOwner, CNerUIPaintContext& ctx) {
    CNerUIElementBase* e = pOwner->GetNativeElement();
    HTHEME theme =
        ctx.theme != nullptr ? ctx.theme->OpenThemeDataCached(pOwner->GetHostWindow(), u"BUTTON") : nullptr;
    RECT rc = pOwner->GetPaintRect();
    RECT caption{rc.left + 9, rc.top, rc.left + 9 + m_nCaptionWidth, rc.top + m_nCaptionHeight};
    if (caption.right > rc.right)
        caption.right = rc.right;
    const bool enabled = e->IsEnabled();
    const bool hasCaption = !m_sCaption.IsEmpty();
    // The caption is drawn before the exclusion below, which would otherwise clip it away.
    if (hasCaption) {
        HGDIOBJ oldFont = ::SelectObject(ctx.dc, reinterpret_cast<HGDIOBJ>(m_hFont));
        int oldMode = ::SetBkMode(ctx.dc, TRANSPARENT);
        COLORREF oldColor = ::SetTextColor(ctx.dc, NerUIFixTextColor(ctx, !enabled));
        ::DrawTextW(ctx.dc, m_sCaption.GetString(), m_sCaption.GetLength(), &caption,
                    DT_EDITCONTROL | DT_SINGLELINE);
        ::SetTextColor(ctx.dc, oldColor);
        ::SetBkMode(ctx.dc, oldMode);
        ::SelectObject(ctx.dc, oldFont);
    }
    // Taken before the exclusion, so that it holds the clip without the gap. With rc.left 10 and a
    // caption 50 wide, the text spans 19 to 69 and the gap 17 to 71.
    CNerUISavedClip clip(ctx.dc);
    RECT frame = rc;
    if (hasCaption) {
        ::ExcludeClipRect(ctx.dc, caption.left - 2, caption.top - 2, caption.right + 2, caption.bottom + 2);
        // Puts the top line level with the middle of the text: a caption 16 high lowers it by 8.
        frame.top += m_nCaptionHeight / 2;
    }
    if (theme != nullptr)
        ctx.theme->DrawThemeBackground(theme, ctx.dc, 4, enabled ? 1 : 2, &frame, nullptr);
    else
        ::DrawEdge(ctx.dc, &frame, EDGE_ETCHED, BF_RECT);
    return true;
}

} // namespace NER
