// The painting of the plain element family and windowless panes, the colour request of child
// controls, and the move invalidation of placement.
#include <map>
#include <memory>
#include <mutex>

#include "portable/base/ner-base.h"
#include "portable/ui/ner-ui-container.h"
#include "portable/ui/ner-ui-style-sheet.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows-gui/ui/NerUIResourceCache.h"

namespace NER {

namespace {

NerUIBackgroundImageResolver g_pfnImageResolver = nullptr;

// A cached background image as painting sees it.
class CImagePaint : public INerUIPaintImage {
public:
    explicit CImagePaint(CNerUIImage* pImage) : m_pImage(pImage) {}
    bool HasTransparency() override {
        // m_nKind is read straight from the image, so Load has to run first. An image of another
        // kind than enNerUIImageImage answers false whatever its pixels hold.
        m_pImage->Load();
        return m_pImage->m_nKind == enNerUIImageImage &&
               (m_pImage->HasAlpha() || m_pImage->GetIcon() != nullptr);
    }
    bool TestDark(bool& bDark) override { return m_pImage->IsDark(bDark); }
    bool Draw(HDC hdc, const RECT& rcLayout, const RECT& rcArea, bool bStretch, bool bEnabled) override {
        return m_pImage->Draw(hdc, nullptr, nullptr, rcLayout, rcArea, bStretch, bEnabled);
    }
    CNerUIImage* m_pImage;
};

// The cache keeps its images to the end, so their painting sides may live as long.
INerUIPaintImage* CachedBackground(CNerUIElementBase* e) {
    CNerUIImage* image = GetBackgroundImage(e, &CNerUIResourceCache::Instance());
    if (image == nullptr)
        return nullptr;
    static std::mutex s_lock;
    // The map is created with new and no path here deletes it, so the returned pointers stay valid
    // even while static objects are being destroyed. The lock covers the lookup and the insertion
    // only, not the later use of the returned object.
    static auto* s_sides = new std::map<CNerUIImage*, std::unique_ptr<CImagePaint>>();
    std::lock_guard<std::mutex> guard(s_lock);
    auto& side = (*s_sides)[image];
    if (!side)
        side = std::make_unique<CImagePaint>(image);
    return side.get();
}

// An undefined property becomes kNerUIColorNone, so callers have a single value to test for "not
// set".
COLORREF ColorProperty(CNerUIElementBase* e, int id) {
    CNerUIVariant v = e->GetProperty(id);
    return v.IsUndefined() ? kNerUIColorNone : static_cast<COLORREF>(v.GetInt());
}

bool HasColourSet(CNerUIElementBase* e) {
    return ColorProperty(e, NerUIProp::BackgroundColor) != kNerUIColorNone ||
           ColorProperty(e, NerUIProp::BackgroundSysColor) != kNerUIColorNone;
}

// A rectangle turned inside out counts as empty too, so callers may pass computed strips without
// testing them first.
bool IsEmptyRect(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

} // namespace

void NerUISetBackgroundImageResolver(NerUIBackgroundImageResolver pfn) {
    // Null puts the image cache back in charge, since GetBackgroundPaintImage tests this pointer
    // on every call. The pointer is a plain global without a lock.
    g_pfnImageResolver = pfn;
}

CNerUIElementNativeBase* NerUINativeBaseOf(INerUIElement* pElement) {
    // The cast gives null both for an element without a native side and for one whose native side
    // is of another family, so callers must test the result.
    return dynamic_cast<CNerUIElementNativeBase*>(NerUINativeOf(pElement));
}

INerUIPaintImage* CNerUIElementNativeBase::GetBackgroundPaintImage() {
    return g_pfnImageResolver != nullptr ? g_pfnImageResolver(m_pNativeElement)
                                         : CachedBackground(m_pNativeElement);
}

RECT CNerUIElementNativeBase::GetPaintRect() const {
    // The rectangle is used as host window coordinates throughout: it goes unchanged to the
    // painting calls and to InvalidateRect on the host.
    CNerUIRect r = m_pNativeElement->GetRect();
    return RECT{r.left, r.top, r.right, r.bottom};
}

bool CNerUIElementNativeBase::NeedsPaint(const CNerUIPaintContext& ctx) const {
    RECT rc = GetPaintRect();
    // RectVisible tests against the clip region of the DC, so an element whose whole area was
    // already taken out by ExcludeSelf is skipped as well.
    return m_pNativeElement->IsShown() && ::RectVisible(ctx.dc, &rc);
}

void CNerUIElementNativeBase::ExcludeSelf(HDC hdc) const {
    // Whatever is painted on this DC afterwards leaves the rectangle alone. That is how the opaque
    // pass can paint children before the background behind them.
    RECT rc = GetPaintRect();
    ::ExcludeClipRect(hdc, rc.left, rc.top, rc.right, rc.bottom);
}

CNerUIElementNativeBase* CNerUIElementNativeBase::GetParentNative() const {
    return NerUINativeBaseOf(m_pNativeElement->GetParentElement());
}

HFONT CNerUIElementNativeBase::GetFont() {
    // The stored font counts only while the element still reports its font as resolved. Otherwise
    // it is resolved again for this call without being stored; Place is what refreshes m_hFont.
    if (m_hFont != nullptr && m_pNativeElement->IsFontResolved())
        return m_hFont;
    return NerUIResolveElementFont(m_pNativeElement);
}

void CNerUIElementNativeBase::SetPaneFrame(std::unique_ptr<CNerUIPaneFrame> pFrame) {
    // The element owns the frame from here on. While it is set, PreparePaint reports a background
    // even when there is neither colour nor image.
    m_pFrame = std::move(pFrame);
    if (m_pFrame)
        m_pFrame->ApplyMargins(this);
}

// ---- background tests ----

bool CNerUIElementNativeBase::RepaintsOnResize() {
    // An image that is not repeated is stretched over the rectangle (see imageStretch in
    // PreparePaint), so any change of size changes all of its pixels and the old ones cannot be
    // kept.
    return GetBackgroundPaintImage() != nullptr &&
           !m_pNativeElement->GetBoolProperty(NerUIProp::BackgroundRepeat);
}

bool CNerUIElementNativeBase::BackgroundStaysOnResize() {
    return HasColourSet(m_pNativeElement) || GetBackgroundPaintImage() == nullptr ||
           m_pNativeElement->GetBoolProperty(NerUIProp::BackgroundRepeat);
}

bool CNerUIElementNativeBase::IsBackgroundOpaque() {
    if (HasColourSet(m_pNativeElement))
        return true;
    // Without a colour the image decides alone, and no image at all answers false. RefreshRepaint
    // and InvalidateMove rely on that answer to decide whether a repaint may be skipped.
    INerUIPaintImage* image = GetBackgroundPaintImage();
    return image != nullptr && !image->HasTransparency();
}

bool CNerUIElementNativeBase::HasOwnBackground() {
    return HasColourSet(m_pNativeElement) || GetBackgroundPaintImage() != nullptr;
}

// ---- preparing ----

bool CNerUIElementNativeBase::PreparePaint(CNerUIPaintContext& ctx, bool bForceTransparent, const RECT& rc,
                                           HWND hWnd) {
    // ctx is changed in place, and a value this element does not define is mostly left as it was.
    // ResolveColors and PaintBackgroundChain build on this: they let the ancestors fill ctx and
    // then call this again, so that the element's own values lie on top of the inherited ones.
    CNerUIElementBase* e = m_pNativeElement;
    // High contrast overrides every colour and image of the element, and the background always
    // counts as opaque, so no ancestor is needed.
    if (ctx.highContrast) {
        ctx.hasBackground = 1;
        ctx.transparent = 0;
        ctx.needsParent = 0;
        ctx.image = nullptr;
        ctx.backColor = ::GetSysColor(COLOR_WINDOW);
        ctx.textColor = ::GetSysColor(COLOR_WINDOWTEXT);
        ctx.backBrush = NerUIFontCache().GetSolidBrush(ctx.backColor);
        return true;
    }
    const COLORREF fore = ColorProperty(e, NerUIProp::ForegroundColor);
    if (fore != kNerUIColorNone) {
        ctx.textColor = fore;
    } else {
        // The system colour is read only when no direct colour is set. If neither is there, the
        // text colour already in ctx stays, which may be an ancestor's.
        COLORREF sys = ColorProperty(e, NerUIProp::ForegroundSysColor);
        if (sys != kNerUIColorNone)
            ctx.textColor = ::GetSysColor(static_cast<int>(sys));
    }
    bool ok = true;
    // An image wins over a background colour: in this branch the colour properties are not read,
    // and backColor and backBrush keep their inherited values.
    if (INerUIPaintImage* image = GetBackgroundPaintImage()) {
        ctx.hasBackground = 1;
        ctx.transparent = (bForceTransparent || image->HasTransparency()) ? 1 : 0;
        // This is set for every image, opaque or not. AnswerControlColor takes it as the sign that
        // a control cannot be filled with a plain brush.
        ctx.needsParent = 1;
        ctx.image = image;
        ctx.imageRect = rc;
        ctx.imageWindow = hWnd;
        ctx.imageStretch = e->GetBoolProperty(NerUIProp::BackgroundRepeat) ? 0 : 1;
        // Darkness matters only while no usable text colour is known: none was set or inherited,
        // or the element's own is kNerUIColorTransparent. A failed test is the one case that makes
        // this method return false, and imageIsDark then keeps its earlier value.
        if (ctx.textColor == kNerUIColorNone || fore == kNerUIColorTransparent) {
            bool dark = false;
            if (!image->TestDark(dark))
                ok = false;
            else
                ctx.imageIsDark = dark ? 1 : 0;
        }
    } else {
        COLORREF colour = kNerUIColorNone;
        // When transparency is forced the colour stays at kNerUIColorNone and the element ends up
        // in the branch without a background.
        if (!bForceTransparent) {
            colour = ColorProperty(e, NerUIProp::BackgroundColor);
            if (colour == kNerUIColorNone) {
                COLORREF sys = ColorProperty(e, NerUIProp::BackgroundSysColor);
                if (sys != kNerUIColorNone)
                    colour = ::GetSysColor(static_cast<int>(sys));
            }
        }
        if (colour != kNerUIColorNone && colour != kNerUIColorTransparent) {
            ctx.hasBackground = 1;
            ctx.transparent = 0;
            ctx.needsParent = 0;
            ctx.backColor = colour;
            ctx.backBrush = NerUIFontCache().GetSolidBrush(colour);
            // An ancestor's call may have left its image in ctx; a solid colour of the element's
            // own replaces it.
            ctx.image = nullptr;
            ctx.imageStretch = 0;
        } else {
            // backColor, backBrush, image and needsParent are left untouched here, so ctx still
            // describes what lies behind the element. This is why ResolveColors and
            // PaintBackgroundChain clear needsParent themselves before they call.
            ctx.hasBackground = 0;
            ctx.transparent = 1;
        }
    }
    // A framed pane paints its frame with its background.
    if (m_pFrame)
        ctx.hasBackground = 1;
    return ok;
}

bool CNerUIElementNativeBase::ResolveColors(CNerUIPaintContext& ctx, bool bForceTransparent) {
    RECT rc = GetPaintRect();
    // Resolving goes up the tree until an element has both an opaque background and a text colour,
    // then lays the values of each element over those of its parent on the way back. This
    // implementation returns true on every path, so with it the sheet and the defaults below are
    // reached only by an element without a native parent.
    ctx.needsParent = 0;
    PreparePaint(ctx, bForceTransparent, rc, m_hWndHost);
    if (ctx.hasBackground && !ctx.transparent && (ctx.textColor != kNerUIColorNone || bForceTransparent))
        return true;
    if (CNerUIElementNativeBase* parent = GetParentNative()) {
        if (parent->ResolveColors(ctx, false)) {
            // The parent may have overwritten what the first call set. Take a label with red text
            // and no background on a blue pane with black text: the first call stores red, the
            // pane stores blue and black, and this call puts red back while blue stays.
            PreparePaint(ctx, bForceTransparent, rc, m_hWndHost);
            return true;
        }
    }
    // The host's sheet names the colours its top takes (the dialog face of a host window).
    if (CNerUIStyleSheet* sheet = m_pNativeElement->GetStyleSheet()) {
        CNerUIVariant v;
        if (ctx.backColor == kNerUIColorNone) {
            // A sheet value of -1 counts as no entry, so the lookup goes on to the system colour.
            if (sheet->LookupTop(NerUIProp::BackgroundColor, v) && v.GetInt() != -1)
                ctx.backColor = static_cast<COLORREF>(v.GetInt());
            else if (sheet->LookupTop(NerUIProp::BackgroundSysColor, v) && v.GetInt() != -1)
                ctx.backColor = ::GetSysColor(v.GetInt());
            // Only a real colour gets a brush. For the transparent value the brush is filled in
            // from the defaults below if it is still null.
            if (ctx.backColor != kNerUIColorNone && ctx.backColor != kNerUIColorTransparent)
                ctx.backBrush = NerUIFontCache().GetSolidBrush(ctx.backColor);
        }
        if (ctx.textColor == kNerUIColorNone) {
            if (sheet->LookupTop(NerUIProp::ForegroundColor, v) && v.GetInt() != -1)
                ctx.textColor = static_cast<COLORREF>(v.GetInt());
            else if (sheet->LookupTop(NerUIProp::ForegroundSysColor, v) && v.GetInt() != -1)
                ctx.textColor = ::GetSysColor(v.GetInt());
        }
    }
    // Background colour, text colour and brush are filled in separately, so after this point the
    // caller finds no unset colour and does not have to handle one.
    CNerUIColors& def = NerUIDefaultColors();
    if (ctx.backColor == kNerUIColorNone)
        ctx.backColor = def.m_backColor;
    if (ctx.textColor == kNerUIColorNone)
        ctx.textColor = def.m_textColor;
    if (ctx.backBrush == nullptr)
        ctx.backBrush = def.GetBrush();
    return true;
}

void CNerUIElementNativeBase::ResolveTransparency(CNerUIPaintContext&) {
    // Kind 0 means undecided. Once mode 1 or mode 0 has given kind 1 or 2, the decision is kept;
    // another mode leaves it at 0, and the next call looks again.
    if (m_nTransparencyKind != 0)
        return;
    if (m_nTransparencyMode == 1)
        m_nTransparencyKind = 1;
    else if (m_nTransparencyMode == 0)
        m_nTransparencyKind = 2;
}

// ---- drawing ----

bool CNerUIElementNativeBase::DrawBackground(CNerUIPaintContext& ctx) {
    RECT rc = GetPaintRect();
    bool painted = ctx.FillBackground(m_hWndHost, rc);
    // The frame is drawn after the fill so that it lies on top, and only if the fill reported that
    // it painted. The result is that of the fill.
    if (painted && m_pFrame)
        m_pFrame->Draw(this, ctx);
    return painted;
}

bool CNerUIElementNativeBase::PaintChildren(CNerUIPaintContext& ctx) {
    bool all = true;
    CNerUIElementBase* e = m_pNativeElement;
    auto paintOne = [&](INerUIElement* child) {
        // Paint stands before "&& all" on purpose: the other way round, the first child to answer
        // false would keep all later children from being painted. Children without a native side
        // of this family do not affect the result, and an element without children answers true.
        if (CNerUIElementNativeBase* n = NerUINativeBaseOf(child))
            all = n->Paint(ctx) && all;
    };
    if (INerUIContainer* c = e->GetContainer()) {
        for (int i = 0; i < c->GetCount(); ++i)
            paintOne(c->GetItem(i));
    }
    if (INerUIElement* content = e->GetContentElement())
        paintOne(content);
    return all;
}

bool CNerUIElementNativeBase::DrawContent(CNerUIPaintContext& ctx) {
    CNerUIElementBase* e = m_pNativeElement;
    // With children the result tells whether all of them are finished in this pass. A leaf draws
    // nothing here and only answers by pass: done in the opaque pass if its background is opaque,
    // done in the overlay pass if it is not.
    if (e->GetContainer() != nullptr || e->GetContentElement() != nullptr)
        return PaintChildren(ctx);
    switch (ctx.pass) {
    case CNerUIPaintContext::PassOpaque:
        return ctx.hasBackground && !ctx.transparent;
    case CNerUIPaintContext::PassOverlay:
        return !(ctx.hasBackground && !ctx.transparent);
    default:
        return false;
    }
}

void CNerUIElementNativeBase::DrawFocus(CNerUIPaintContext& ctx) {
    if (!m_pNativeElement->HasFocus() || !m_bFocusCues)
        return;
    RECT rc = GetPaintRect();
    // The mark is inset by one pixel on each side: a width of 2 shrinks to 0, and anything smaller
    // would turn inside out. DrawFocusRect works by XOR, so a second call on the same pixels would
    // erase the mark; each finished path of PaintPlain calls this method once.
    if (rc.right - rc.left < 2 || rc.bottom - rc.top < 2)
        return;
    ::InflateRect(&rc, -1, -1);
    ::DrawFocusRect(ctx.dc, &rc);
}

bool CNerUIElementNativeBase::Paint(CNerUIPaintContext& ctx) {
    // The background pass runs from an element up to its ancestors, the other two run from a
    // parent down to its children.
    if (ctx.pass == CNerUIPaintContext::PassBackground)
        return PaintBackgroundChain(ctx);
    return PaintPlain(ctx);
}

bool CNerUIElementNativeBase::PaintPlain(CNerUIPaintContext& ctx) {
    // The return value means "nothing left to do for this element". False from the opaque pass
    // makes the parent call again with the overlay pass, so an element that is hidden or fully
    // clipped answers true.
    if (!NeedsPaint(ctx))
        return true;
    // The children get this copy and so inherit the colours prepared here, while the caller's ctx
    // stays unchanged for the siblings.
    CNerUIPaintContext copy = ctx;
    RECT rc = GetPaintRect();
    PreparePaint(copy, false, rc, m_hWndHost);
    if (ctx.pass == CNerUIPaintContext::PassOpaque) {
        CNerUIMemoryDC buffer;
        if (m_bDoubleBuffer) {
            HDC mem = buffer.Begin(copy.dc, nullptr);
            // If no buffer could be made, copy.dc stays the caller's DC and the element is drawn
            // directly.
            if (mem != nullptr)
                copy.dc = mem;
        }
        // Opaque painting runs front to back. Each child that finishes excludes its rectangle from
        // this DC, so the background filled afterwards does not cover it.
        const bool content = DrawContent(copy);
        // Without an opaque background this element has to wait for the overlay pass, when the
        // background behind it is there. Its opaque children have already been drawn by the call
        // above.
        if (!copy.hasBackground || copy.transparent)
            return false;
        // The own background is left out only if the content is complete and declares that it
        // covers the background itself.
        if (!(content && ContentPaintsBackground()))
            DrawBackground(copy);
        // Children that could not finish get a second turn, now on top of the filled background.
        // The opaque ones among them answer at once in that pass and are not drawn twice.
        if (!content) {
            copy.pass = CNerUIPaintContext::PassOverlay;
            DrawContent(copy);
        }
        DrawFocus(copy);
        // The buffer has to be finished before the rectangle is excluded, because the exclusion on
        // ctx.dc would clip out whatever is still to be copied there.
        buffer.End();
        ExcludeSelf(ctx.dc);
        return true;
    }
    // In the overlay pass an opaque element has nothing to do, as it belongs to the opaque pass. A
    // transparent image is drawn here, under the content; an element without a background draws
    // only its content and focus.
    if (copy.hasBackground) {
        if (!copy.transparent)
            return false;
        DrawBackground(copy);
    }
    DrawContent(copy);
    DrawFocus(copy);
    return true;
}

bool CNerUIElementNativeBase::PaintBackgroundChain(CNerUIPaintContext& ctx) {
    RECT rc = GetPaintRect();
    // The chain is painted back to front: it climbs to the nearest opaque ancestor, and each
    // element then draws its background over that of its parent. ctx is shared and changed along
    // the way, so callers who still need theirs pass a copy.
    ctx.needsParent = 0;
    PreparePaint(ctx, false, rc, m_hWndHost);
    const bool opaque = ctx.hasBackground && !ctx.transparent;
    if (!opaque) {
        if (CNerUIElementNativeBase* parent = GetParentNative()) {
            // ctx still carries the background pass, so the parent takes the same path and climbs
            // further if it has to. Afterwards ctx holds the parent's values, and the element must
            // prepare its own again before it draws.
            parent->Paint(ctx);
            ctx.needsParent = 0;
            PreparePaint(ctx, false, rc, m_hWndHost);
        }
    }
    // Visibility is tested only for the element's own drawing; being hidden or clipped does not
    // keep it from asking its ancestors to paint.
    if (NeedsPaint(ctx) && ctx.hasBackground)
        DrawBackground(ctx);
    return true;
}

// ---- colour requests ----

bool CNerUIElementNativeBase::AnswerControlColor(const CNerUIPaintContext& ctx, HWND hWndControl,
                                                 HBRUSH& hBrush) {
    // False means that the control is neither this element's window nor inside it. True means the
    // request was answered, possibly with hBrush null.
    HWND own = GetOwnWindow();
    if (own == nullptr || hWndControl == nullptr)
        return false;
    const bool isOwn = hWndControl == own;
    if (!isOwn && !::IsChild(own, hWndControl))
        return false;
    hBrush = nullptr;
    if (KeepsWindowsColours())
        return true;
    // The element's own colours over those its ancestors gave: a label without a colour of
    // its own shows the pane it sits on.
    CNerUIPaintContext copy = ctx;
    HDC hdc = copy.dc;
    RECT rc = GetPaintRect();
    PreparePaint(copy, false, rc, m_hWndHost);
    if (!isOwn) {
        if (copy.highContrast)
            return true;
        // A child control of the own window takes colours only; the image is not offered to it.
        copy.image = nullptr;
    } else {
        // With kind 2 a transparent back colour is treated as not set, so unless an image is
        // involved the control ends up with a solid brush instead of NULL_BRUSH.
        ResolveTransparency(copy);
        if (copy.highContrast && !m_pNativeElement->HasFocus())
            return true;
        if (m_nTransparencyKind == 2 && copy.backColor == kNerUIColorTransparent)
            copy.backColor = kNerUIColorNone;
    }
    const COLORREF text = NerUIFixTextColor(copy, false);
    ::SetTextColor(hdc, text);
    if (copy.needsParent || copy.backColor == kNerUIColorTransparent) {
        ::SetBkMode(hdc, TRANSPARENT);
        hBrush = reinterpret_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
        // The control has nothing to fill with: the backgrounds it sits on (an image, a
        // gradient band) are painted under it now, into its own DC, so its text never lands on
        // pixels nobody painted (a black bar) or on its own old text.
        if (isOwn && copy.needsParent && hdc != nullptr && m_hWndHost != nullptr) {
            // The chain paints in host coordinates, but the DC is that of the control. For a
            // control at (40, 25) in the host, the origin is shifted by (-40, -25), so that host
            // point (40, 25) lands on the control's pixel (0, 0). The old origin is restored
            // afterwards, because the control goes on drawing with this DC.
            POINT origin{0, 0};
            ::MapWindowPoints(own, m_hWndHost, &origin, 1);
            POINT old{0, 0};
            ::OffsetViewportOrgEx(hdc, -origin.x, -origin.y, &old);
            // This starts from the caller's ctx, not from copy, whose colours were already changed
            // for the control itself.
            CNerUIPaintContext under = ctx;
            under.dc = hdc;
            under.pass = CNerUIPaintContext::PassBackground;
            PaintBackgroundChain(under);
            ::SetViewportOrgEx(hdc, old.x, old.y, nullptr);
        }
        return true;
    }
    if (copy.backColor != kNerUIColorNone)
        ::SetBkColor(hdc, copy.backColor);
    hBrush = copy.backBrush;
    // Only a text colour was known: the control still needs a brush to paint with, so it
    // gets the default pair's (and the pair's background colour behind its text).
    if (hBrush == nullptr) {
        CNerUIColors& def = NerUIDefaultColors();
        if (copy.backColor == kNerUIColorNone)
            ::SetBkColor(hdc, def.m_backColor);
        hBrush = def.GetBrush();
    }
    return true;
}

// ---- invalidation ----

void NerUIInvalidateElementRect(CNerUIElementNativeBase* pElement, const RECT& rc) {
    HWND host = pElement != nullptr ? pElement->GetHostWindow() : nullptr;
    // The test for a null host is essential: InvalidateRect with a null window would invalidate
    // every window on the screen.
    if (host == nullptr || IsEmptyRect(rc))
        return;
    // The tree paints while erasing, so every invalidation asks for it.
    ::InvalidateRect(host, &rc, TRUE);
}

void CNerUIElementNativeBase::InvalidateRectInHost(const RECT& rc) {
    if (m_bAttached)
        NerUIInvalidateElementRect(this, rc);
}

void CNerUIElementNativeBase::InvalidateOwnArea() {
    if (!m_bAttached || m_pNativeElement == nullptr || !m_pNativeElement->IsShown())
        return;
    InvalidateRectInHost(GetPaintRect());
}

void CNerUIElementNativeBase::RefreshRepaint(uint32_t flags) {
    const bool inside = (flags & NerUIRefresh::Children) != 0;
    // A content change (0x140) repaints whole; a background-only repaint skips an element
    // that covers its own background unless forced.
    if (!inside && !(flags & NerUIRefresh::Force) && IsBackgroundOpaque())
        return;
    InvalidateOwnArea();
    // The flag tells the next InvalidateMove that a repaint was asked for at the old place. It is
    // set even if the element is hidden and nothing was invalidated.
    if (m_bAttached)
        m_bRepaintPending = true;
}

void CNerUIElementNativeBase::PositionWindow(const CNerUIRect& rect) {
    HWND own = GetOwnWindow();
    if (own == nullptr)
        return;
    const CNerUIRect old = m_pNativeElement->GetRect();
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING | SWP_DEFERERASE;
    // GetRect still returns the old rectangle here. Without SWP_NOCOPYBITS Windows carries the old
    // pixels over to the new place, which is right only if the position stays and nothing depends
    // on the changed size. A window growing from 100 to 120 wide at the same corner keeps its
    // pixels if its content ignores the width.
    const bool moved = old.left != rect.left || old.top != rect.top;
    if (RepaintsOnResize() || moved || (old.Width() != rect.Width() && ContentDependsOnWidth()) ||
        (old.Height() != rect.Height() && ContentDependsOnHeight()))
        flags |= SWP_NOCOPYBITS;
    ::SetWindowPos(own, nullptr, rect.left, rect.top, rect.Width(), rect.Height(), flags);
}

int CNerUIElementNativeBase::NotImplementedWin() {
    NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
    return 0;
}

// An element with a window of its own moves, shows and hides the window; what the tree draws
// around it is invalidated as for any element.
void CNerUIElementNativeBase::PlaceWindow(const CNerUIRect& rect, bool bApply) {
    CNerUIElementBase* e = m_pNativeElement;
    HWND own = GetOwnWindow();
    // The font is sent once, before the window is first placed or shown. Place has stored m_hFont
    // just before calling this.
    if (!m_bFontSent) {
        ::SendMessageW(own, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), 0);
        m_bFontSent = true;
    }
    const bool shown = e->IsShown();
    const UINT showFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS |
                           SWP_NOSENDCHANGING | SWP_DEFERERASE;
    if (bApply && e->IsVisible()) {
        if (shown)
            InvalidateMove(rect, bApply);
        // The window is positioned while still hidden and shown only after that, so it does not
        // appear at its old place first.
        PositionWindow(rect);
        if (!shown)
            ::SetWindowPos(own, nullptr, 0, 0, 0, 0, showFlags | SWP_SHOWWINDOW);
    } else if (shown) {
        ::SetWindowPos(own, nullptr, 0, 0, 0, 0, showFlags | SWP_HIDEWINDOW);
    }
}

void CNerUIElementNativeBase::Place(const CNerUIRect& rect, bool bApply) {
    CNerUIElementBase* e = m_pNativeElement;
    if (e == nullptr)
        return;
    // The font is resolved before the branch because PlaceWindow sends m_hFont to the window. The
    // new rectangle is not stored here, so everything called from here can still compare it with
    // the old one.
    m_hFont = NerUIResolveElementFont(e);
    if (GetOwnWindow() != nullptr) {
        PlaceWindow(rect, bApply);
        return;
    }
    InvalidateMove(rect, bApply);
}

void CNerUIElementNativeBase::InvalidateMove(const CNerUIRect& rect, bool bApply) {
    CNerUIElementBase* e = m_pNativeElement;
    const bool wasShown = e->IsShown();
    const bool willShow = bApply && e->IsVisible();
    const CNerUIRect old = e->GetRect();
    // The flag is taken and cleared before any return, so it counts for one placement only, even
    // on a detached element.
    const bool pending = m_bRepaintPending;
    m_bRepaintPending = false;
    if (!m_bAttached)
        return;
    RECT ro{old.left, old.top, old.right, old.bottom};
    RECT rn{rect.left, rect.top, rect.right, rect.bottom};
    if (willShow && wasShown) {
        if (pending && !IsBackgroundOpaque()) {
            e->Refresh(NerUIRefresh::Repaint | NerUIRefresh::Children);
            // Refresh can come back through RefreshRepaint and set the flag again, so it is
            // cleared once more.
            m_bRepaintPending = false;
            InvalidateRectInHost(ro);
            if (!(old == rect))
                InvalidateRectInHost(rn);
            return;
        }
        if (old.left == rect.left && old.top == rect.top && !(old == rect)) {
            const bool wChanged = old.Width() != rect.Width();
            const bool hChanged = old.Height() != rect.Height();
            if (RepaintsOnResize() || (ContentDependsOnWidth() && wChanged) ||
                (ContentDependsOnHeight() && hChanged)) {
                // The new rectangle is stored after this step: repaint what either covers.
                InvalidateRectInHost(ro);
                InvalidateRectInHost(rn);
                e->Refresh(NerUIRefresh::Repaint | NerUIRefresh::Children);
                m_bRepaintPending = false;
                return;
            }
            // The corner stays and nothing depends on the size, so only the area covered by one of
            // the two rectangles is repainted. From (0,0,100,50) to (0,0,120,40), the right strip
            // is (100,0,120,50) and the bottom strip (0,40,100,50). If only one dimension changes,
            // the other strip is empty and gets dropped in NerUIInvalidateElementRect.
            const LONG minRight = ro.right < rn.right ? ro.right : rn.right;
            const LONG maxRight = ro.right > rn.right ? ro.right : rn.right;
            const LONG minBottom = ro.bottom < rn.bottom ? ro.bottom : rn.bottom;
            const LONG maxBottom = ro.bottom > rn.bottom ? ro.bottom : rn.bottom;
            InvalidateRectInHost(RECT{minRight, ro.top, maxRight, maxBottom});
            InvalidateRectInHost(RECT{ro.left, minBottom, minRight, maxBottom});
            return;
        }
    }
    // What remains is a move, a show or a hide. Showing or hiding in place leaves the rectangles
    // equal, so both conditions are needed before nothing is done.
    if (old == rect && wasShown == willShow)
        return;
    if (wasShown)
        InvalidateRectInHost(ro);
    if (willShow)
        InvalidateRectInHost(rn);
}

// ---- accessibility events and dialogs ----

void NerUINotifyAccessibleEvent(CNerUIElementNativeBase* pElement, DWORD event) {
    if (pElement == nullptr || !pElement->GetNativeElement()->IsInitialized() ||
        !::IsWinEventHookInstalled(event))
        return;
    // A hook asks for the object the event names at once: it exists before the event.
    pElement->GetAccessibleProvider(true);
    HWND window = pElement->GetOwnWindow();
    // Child 0 names the window itself, which fits an element with its own window. A windowless
    // element is reported on the host window with a number counted from 1, so index 2 becomes
    // child 3.
    LONG child = 0;
    if (window == nullptr) {
        window = pElement->GetHostWindow();
        CNerUIElementBase* e = pElement->GetNativeElement();
        INerUIElement* parent = e->GetParentElement();
        // A client counts the element among the children of its accessible parent; an element
        // that is no child of it is named by its place in its container.
        if (const int index = NerUIAccessibleIndexInParent(e); parent != nullptr && index >= 0) {
            child = index + 1;
        } else if (parent != nullptr) {
            if (INerUIContainer* c = parent->GetContainer()) {
                int index = c->IndexOf(e);
                if (index >= 0)
                    child = index + 1;
            } else {
                // A parent without a container holds the element as its single content, so it is
                // child 1.
                child = 1;
            }
        }
    }
    if (window == nullptr)
        return;
    ::NotifyWinEvent(event, window, OBJID_CLIENT, child);
}

bool NerUIIsDialogWindow(HWND hWnd) {
    // This is the class name Windows gives its dialog boxes.
    return hWnd != nullptr && NerIsWindowClass(hWnd, u"#32770");
}

} // namespace NER
