// The themed element family: part state, part painting and part metrics.
#include "windows-gui/ui/NerUIThemed.h"

#include "windows-gui/ui/NerUIPaint.h"

namespace NER {

// The cast gives null for a native side of another family, so one null test covers every element
// that is not themed.
CNerUIElementNativeThemedBase* NerUIThemedOf(INerUIElement* pElement) {
    return dynamic_cast<CNerUIElementNativeThemedBase*>(NerUINativeOf(pElement));
}

// ---- state ----

bool CNerUIElementNativeThemedBase::RepaintIfPartChanged(const CNerUIThemePart& before) {
    // GetThemePart reads the current flags, so before has to be taken ahead of the change and this
    // call made after it. An element without a part kind ends here with false and is not
    // repainted.
    CNerUIThemePart after;
    if (!GetThemePart(after) || after == before)
        return false;
    InvalidateOwnArea();
    return true;
}

bool CNerUIElementNativeThemedBase::ChangeFlag(BYTE& flag, bool b) {
    CNerUIThemePart before;
    // The result is not tested: without a part kind the second lookup in RepaintIfPartChanged
    // fails as well, and nothing is compared.
    GetThemePart(before);
    flag = b ? 1 : 0;
    return RepaintIfPartChanged(before);
}

// Unlike the hot and pressed setters, this compares the flag and not the part, so a real change
// repaints even where the kind has one look for both values.
void CNerUIElementNativeThemedBase::SetToggle(bool b) {
    const BYTE v = b ? 1 : 0;
    if (m_bVariant == v)
        return;
    m_bVariant = v;
    InvalidateOwnArea();
}

void CNerUIElementNativeThemedBase::SetHotLook(bool b) {
    ChangeFlag(m_bHotLook, b);
}

void CNerUIElementNativeThemedBase::SetPressedLook(bool b) {
    ChangeFlag(m_bPressedLook, b);
}

// Both flags change between the two lookups, so leaving with the button down causes one repaint at
// most. Clearing m_bMouseDown means that a pointer coming back does not find the element still
// pressed.
bool CNerUIElementNativeThemedBase::SetPointerOver(bool bOver) {
    CNerUIThemePart before;
    GetThemePart(before);
    m_bPointerOver = bOver ? 1 : 0;
    if (!bOver)
        m_bMouseDown = 0;
    return RepaintIfPartChanged(before);
}

bool CNerUIElementNativeThemedBase::SetMouseDown(bool bDown) {
    return ChangeFlag(m_bMouseDown, bDown);
}

void CNerUIElementNativeThemedBase::OnThemedFocusChanged() {
    if (GetNativeElement()->GetBoolProperty(NerUIProp::Focusable))
        InvalidateOwnArea();
}

// The order of the tests is the priority. A disabled element with a forced pressed look gives
// Disabled, and a pressed one under the pointer gives Pressed even with hot tracking on. With the
// button down but the pointer gone, press tracking no longer counts and the later tests decide.
int CNerUIElementNativeThemedBase::PartStateIndex() {
    CNerUIElementBase* e = GetNativeElement();
    if (!e->GetBoolProperty(NerUIProp::Enabled))
        return NerUIPartState::Disabled;
    if (m_bPressedLook || (m_bPressTracking && m_bMouseDown && m_bPointerOver))
        return NerUIPartState::Pressed;
    if (m_bHotLook || (m_bHotTracking && m_bPointerOver))
        return NerUIPartState::Hot;
    // Focus shows in the part only while focus cues are on; without them a focused element falls
    // through to Normal.
    if (e->HasFocus() && m_bFocusCues)
        return NerUIPartState::Focused;
    return NerUIPartState::Normal;
}

bool CNerUIElementNativeThemedBase::GetThemePart(CNerUIThemePart& part) {
    if (m_nPartKind == NerUIPartKind::NoPart)
        return false;
    return NerUILookUpThemePart(m_nPartKind, PartStateIndex(), m_bVariant != 0, part);
}

// ---- drawing ----

bool CNerUIElementNativeThemedBase::DrawThemePart(CNerUIPaintContext& ctx, HTHEME hTheme,
                                                  const CNerUIThemePart& part) {
    const RECT rcElement = GetPaintRect();
    CNerUIElementBase* e = GetNativeElement();
    if (hTheme != nullptr && ctx.theme != nullptr) {
        RECT rc = rcElement;
        const int scale = e->GetProperty(NerUIProp::Scale).GetInt();
        // A scale of 256 means unscaled, and 0 or less counts as not set. At another scale the
        // tree glyph keeps the theme's own size and is centred instead of stretched: a 9 pixel
        // glyph in a 20 pixel wide element starts (20 - 9) / 2 = 5 pixels from the left.
        if (m_nPartKind == NerUIPartKind::TreeGlyph && scale > 0 && scale != 256) {
            SIZE natural{};
            if (ctx.theme->GetThemePartSize(hTheme, ctx.dc, part.nPart, part.nState, nullptr,
                                            kNerUIThemeSizeTrue, &natural)) {
                rc.left = rcElement.left + (rcElement.right - rcElement.left - natural.cx) / 2;
                rc.top = rcElement.top + (rcElement.bottom - rcElement.top - natural.cy) / 2;
                rc.right = rc.left + natural.cx;
                rc.bottom = rc.top + natural.cy;
            }
        }
        ctx.theme->DrawThemeBackground(hTheme, ctx.dc, part.nPart, part.nState, &rc, nullptr);
        if (m_nPartKind == NerUIPartKind::ToolbarDropDownButton) {
            // The drop-down strip is a second part of the same theme class, drawn over the right
            // inset in the button's own state. The clip is 2 pixels smaller on each side, so the
            // strip's outer edge is not drawn over the button already there.
            RECT strip = rcElement;
            strip.left = strip.right - e->GetProperty(NerUIProp::InsetRight).GetInt();
            RECT clip = strip;
            ::InflateRect(&clip, -2, -2);
            ctx.theme->DrawThemeBackground(hTheme, ctx.dc, 4, part.nState, &strip, &clip);
        }
        return true;
    }
    // The classic drawing gets the insets the element has now, which may differ from the defaults
    // ApplyPartMetrics gave it.
    CNerUIClassicInsets insets;
    insets.left = e->GetProperty(NerUIProp::InsetLeft).GetInt();
    insets.top = e->GetProperty(NerUIProp::InsetTop).GetInt();
    insets.right = e->GetProperty(NerUIProp::InsetRight).GetInt();
    insets.bottom = e->GetProperty(NerUIProp::InsetBottom).GetInt();
    NerUIDrawClassicPart(ctx.dc, rcElement, m_nPartKind, part, insets);
    return true;
}

namespace {

// The flat toolbar looks whose theme background shows the parent without a border band.
bool IsFlatToolbarCase(const CNerUIThemePart& part) {
    // Wrapping both names in CStringW compares their text; the bare pointers would compare
    // addresses.
    if (part.pszClass == nullptr || CStringW(part.pszClass) != CStringW(u"TOOLBAR"))
        return false;
    return (part.nPart == 1 && (part.nState == 1 || part.nState == 4)) ||
           (part.nPart == 3 && part.nState == 1);
}

} // namespace

// Handles three cases. The background pass draws what lies under the content, asking the parent
// first if needed. The opaque pass finishes elements with a solid background and returns false for
// the others. The overlay pass draws those others and returns false for what the opaque pass has
// already done.
bool CNerUIElementNativeThemedBase::Paint(CNerUIPaintContext& ctx) {
    // The background pass skips this test, because a child also calls it on its parent to get the
    // ground beneath itself.
    if (ctx.pass != CNerUIPaintContext::PassBackground && !NeedsPaint(ctx))
        return true;
    CNerUIThemePart part;
    if (!GetThemePart(part))
        return CNerUIElementNativeBase::Paint(ctx);
    HTHEME hTheme = nullptr;
    if (ctx.theme != nullptr && part.pszClass != nullptr)
        hTheme = ctx.theme->OpenThemeDataCached(GetHostWindow(), part.pszClass);
    const RECT rc = GetPaintRect();
    HWND hWndHost = GetHostWindow();

    if (ctx.pass == CNerUIPaintContext::PassBackground) {
        // The context is shared with the parent call below, so needsParent is cleared before
        // PreparePaint and both are repeated after the parent has painted. Otherwise the parent's
        // values would be used for this element.
        ctx.needsParent = 0;
        PreparePaint(ctx, false, rc, hWndHost);
        const bool opaque = ctx.hasBackground && !ctx.transparent;
        CNerUIElementNativeBase* parent = GetParentNative();
        if (!opaque && parent != nullptr) {
            RECT content = rc;
            // True when the part lets the parent show through and its content rectangle is smaller
            // than the element. The parent then paints just the border band and this element just
            // the content. EqualRect rules out a part without a border, which takes the plain path
            // below.
            const bool banded =
                hTheme != nullptr &&
                ctx.theme->IsThemeBackgroundPartiallyTransparent(hTheme, part.nPart, part.nState) &&
                ctx.theme->GetThemeBackgroundContentRect(hTheme, ctx.dc, part.nPart, part.nState, &rc,
                                                         &content) &&
                !::EqualRect(&content, &rc) && !IsFlatToolbarCase(part);
            if (banded) {
                {
                    // The inner scope must end before the content is drawn: this clip leaves out
                    // the content rectangle and the next one keeps nothing else, so both together
                    // would leave no pixel to paint.
                    CNerUISavedClip clip(ctx.dc);
                    ::ExcludeClipRect(ctx.dc, content.left, content.top, content.right, content.bottom);
                    parent->Paint(ctx);
                    ctx.needsParent = 0;
                    PreparePaint(ctx, false, rc, hWndHost);
                }
                if (NeedsPaint(ctx)) {
                    CNerUISavedClip clip(ctx.dc);
                    ::IntersectClipRect(ctx.dc, content.left, content.top, content.right, content.bottom);
                    if (ctx.hasBackground)
                        DrawBackground(ctx);
                    DrawThemePart(ctx, hTheme, part);
                }
                return true;
            }
            parent->Paint(ctx);
            ctx.needsParent = 0;
            PreparePaint(ctx, false, rc, hWndHost);
        }
        if (ctx.hasBackground)
            DrawBackground(ctx);
        DrawThemePart(ctx, hTheme, part);
        return true;
    }

    // The work is done on a copy, so the colours PreparePaint fills in, needsParent and the pass
    // set further down do not reach the caller's context.
    CNerUIPaintContext copy = ctx;
    PreparePaint(copy, false, rc, hWndHost);
    // Without a theme, toolbar and split buttons ask for the parent's ground just as a partly
    // transparent theme part does.
    const bool flatClassic = hTheme == nullptr && (m_nPartKind == NerUIPartKind::ToolbarButton ||
                                                   m_nPartKind == NerUIPartKind::SplitButton);
    if (flatClassic || (hTheme != nullptr &&
                        ctx.theme->IsThemeBackgroundPartiallyTransparent(hTheme, part.nPart, part.nState)))
        copy.needsParent = 1;

    if (ctx.pass == CNerUIPaintContext::PassOverlay) {
        if (copy.hasBackground) {
            if (!copy.transparent)
                return false;
            DrawBackground(copy);
        }
        DrawThemePart(copy, hTheme, part);
        DrawContent(copy);
        DrawFocus(copy);
        return true;
    }
    // Content is offered the opaque pass first and says whether it drew. The background and the
    // part come after it, so content that draws here has to guard its own pixels, as the video
    // element does with ExcludeSelf.
    const bool content = DrawContent(copy);
    if (!copy.hasBackground || copy.transparent)
        return false;
    if (!(content && ContentPaintsBackground()))
        DrawBackground(copy);
    DrawThemePart(copy, hTheme, part);
    // Content that declined the opaque pass gets a second call as overlay, now that the background
    // and the part lie beneath it.
    if (!content) {
        copy.pass = CNerUIPaintContext::PassOverlay;
        DrawContent(copy);
    }
    DrawFocus(copy);
    // Takes the finished element out of the clip, so later painting on this DC does not cover it.
    ExcludeSelf(ctx.dc);
    return true;
}

// ---- metrics ----

bool CNerUIElementNativeThemedBase::CreateNativeWindow(HWND hWndHost) {
    if (m_nPartKind != NerUIPartKind::NoPart)
        ApplyPartMetrics(hWndHost);
    return true;
}

bool CNerUIElementNativeThemedBase::ApplyPartMetrics(HWND hWndHost) {
    CNerUIElementBase* e = GetNativeElement();
    CNerUIThemePart part;
    if (!GetThemePart(part))
        return true;
    CNerUIThemeHelper* pTheme = nullptr;
    // Declared outside the if because pTheme may point to it until the metrics are calculated. A
    // null pTheme stands for a host without usable themes.
    CNerUIThemeHelper helper;
    if (NerUIThemesUsable(&helper))
        pTheme = &helper;
    const CNerUIPartMetrics metrics =
        NerUICalcPartMetrics(m_nPartKind, part, pTheme, hWndHost, m_bOwnInsets != 0);
    int scale = e->GetProperty(NerUIProp::Scale).GetInt();
    if (scale <= 0)
        scale = 256;
    // The metrics are in pixels and the properties in unscaled units: 30 pixels at scale 384 are
    // stored as 30 * 256 / 384 = 20. The product is taken in 64 bits so it cannot overflow, and
    // the division drops the fraction.
    auto unscaled = [scale](int v) { return static_cast<int>(static_cast<int64_t>(v) * 256 / scale); };
    // Each value goes to two places: the element's property, and m_metricDefaults, from which
    // LookupMetricDefault answers once the property is dropped.
    auto put = [&](int id, int v) {
        const CNerUIVariant value(unscaled(v));
        m_metricDefaults.Set(id, value);
        e->SetProperty(id, value);
    };
    if (metrics.bHasSize) {
        put(NerUIProp::MinWidth, metrics.size.cx);
        put(NerUIProp::PreferredWidth, metrics.size.cx);
        put(NerUIProp::MinHeight, metrics.size.cy);
        put(NerUIProp::PreferredHeight, metrics.size.cy);
    }
    if (metrics.bHasInsets) {
        put(NerUIProp::InsetLeft, metrics.insets.left);
        put(NerUIProp::InsetTop, metrics.insets.top);
        put(NerUIProp::InsetRight, metrics.insets.right);
        put(NerUIProp::InsetBottom, metrics.insets.bottom);
    }
    return true;
}

// False for a property the metrics gave no value, which leaves the caller to its own default.
bool CNerUIElementNativeThemedBase::LookupMetricDefault(int id, CNerUIVariant& value) const {
    return m_metricDefaults.Lookup(id, value);
}

} // namespace NER
