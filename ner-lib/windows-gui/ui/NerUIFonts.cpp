// The process-wide font cache, the font descriptions of elements and CNerUIFontDesc.
#include "windows-gui/ui/NerUIFonts.h"

#include <atomic>
#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/ui/ner-ui-element.h"
#include "windows-gui/gui/NerDpi.h"
#include "windows-gui/gui/NerFontChoice.h"
#include "windows-gui/ui/NerUIResourceCache.h"

namespace NER {

// These three texts are markers compared with FontName, not faces GDI knows: ResolveLocked
// replaces the two width names by the face of the code page, while the system default name stays
// in the resolved spec and leads GetFont to the stock font.
const char16_t kNerUIFontSystemDefault[] = u"__nerui_font_system-default__";
const char16_t kNerUIFontVariableWidth[] = u"__nerui_font_variable-width__";
const char16_t kNerUIFontFixedWidth[] = u"__nerui_font_fixed-width__";

namespace {

// Atomic because the setter and getter take no lock. A new source takes effect at the next font
// request, when CheckCodePageAndDpi calls it.
std::atomic<CNerUICodePageSource> g_pfnCodePage{nullptr};

HFONT StockGuiFont() {
    for (int id : {DEFAULT_GUI_FONT, ANSI_VAR_FONT, SYSTEM_FONT}) {
        if (HGDIOBJ h = ::GetStockObject(id))
            return reinterpret_cast<HFONT>(h);
    }
    return nullptr;
}

// Rounds halves away from zero, as the product is widened to 64 bits before the division: -10 *
// 120 / 96 is -12.5 and gives -13. A zero denominator gives -1. The rounding term expects a
// positive denominator.
int MulDivInt(int n, int num, int den) {
    if (den == 0)
        return -1;
    long long v = static_cast<long long>(n) * num;
    long long h = den / 2;
    return static_cast<int>(v >= 0 ? (v + h) / den : (v - h) / den);
}

// The height the stock GUI font takes at a scale, or 0 where the stock font itself fits: it is
// made at the system's DPI, and a window on a monitor at another DPI wants it at its own.
int StockHeightForScale(int scale) {
    if (scale == 0)
        return 0;
    LOGFONTW stock{};
    HFONT s = StockGuiFont();
    if (s == nullptr || ::GetObjectW(reinterpret_cast<HGDIOBJ>(s), sizeof(LOGFONTW), &stock) !=
                            static_cast<int>(sizeof(LOGFONTW)))
        return 0;
    // A scale of 256 stands for 96 DPI, so scale * 96 / 256 is the DPI wanted. With a stock height
    // of -11, a scale of 512 and a system DPI of 96, the result is -22; at a scale of 256 it is
    // -11 again, which the next line reports as 0.
    const int height = MulDivInt(stock.lfHeight, scale * 96, NerUIFontDpiY() * 256);
    return height == stock.lfHeight ? 0 : height;
}

// The relative size of a kind (0 smallest to 4 largest) of a base size.
int RelativeSize(int base, bool largeStep, int kind) {
    return NerGetFontSizeVariant(base, largeStep, kind);
}

// Copies at most 31 units and zeroes the rest, so the name is terminated and nothing of a longer
// earlier name stays behind. A null face gives an empty name.
void CopyFace(LOGFONTW& lf, const char16_t* face) {
    size_t i = 0;
    if (face != nullptr) {
        for (; i < 31 && face[i] != 0; ++i)
            lf.lfFaceName[i] = face[i];
    }
    for (; i < 32; ++i)
        lf.lfFaceName[i] = 0;
}

} // namespace

void SetCodePageProvider(CNerUICodePageSource pfn) {
    g_pfnCodePage.store(pfn);
}

CNerUICodePageSource GetCodePageProvider() {
    return g_pfnCodePage.load();
}

// Covers the same six fields as operator==. Since the numbers are joined by exclusive or, specs
// that differ only by swapped values collide (style 2 with code page 0, and the reverse); equality
// then tells them apart.
size_t CNerUIFontSpecHash::operator()(const CNerUIFontSpec& s) const {
    size_t h = 5381;
    for (int i = 0; i < s.face.GetLength(); ++i)
        h = h * 33 + static_cast<size_t>(s.face[i]);
    return h ^ static_cast<size_t>(s.height) ^ static_cast<size_t>(s.weight) ^ static_cast<size_t>(s.style) ^
           static_cast<size_t>(s.codePage) ^ static_cast<size_t>(s.scale);
}

CNerUIFontCache::~CNerUIFontCache() {
    for (auto& kv : m_handles) {
        if (kv.second != nullptr)
            ::DeleteObject(reinterpret_cast<HGDIOBJ>(kv.second));
    }
}

void CNerUIFontCache::CheckCodePageAndDpi() {
    // Handles stay: the same resolution coming back finds its font again.
    if (CNerUICodePageSource pfn = g_pfnCodePage.load()) {
        // The source runs under m_lock, which is not recursive, so it must not call back into this
        // cache.
        UINT cp = pfn();
        if (cp != m_codePage) {
            m_codePage = cp;
            m_specs.clear();
        }
    }
    // The base size follows the system's DPI, which the desktop may change while the program
    // runs: a description without a scale resolved at the old DPI kept its old pixels. The
    // layer's answer, not a screen DC's: this runs at every font asked for.
    const UINT dpi = ::GetDpiForSystem();
    // m_nDpi starts at 0, so the first request records the DPI and clears a map that is still
    // empty.
    if (dpi != m_nDpi) {
        m_nDpi = dpi;
        m_specs.clear();
    }
}

UINT CNerUIFontCache::GetCurrentCodePage() {
    std::lock_guard<std::mutex> guard(m_lock);
    CheckCodePageAndDpi();
    return m_codePage;
}

// The caller holds m_lock and has just run CheckCodePageAndDpi. The result is stored under the
// unresolved description, while GetFont keys its handles by the result, so descriptions that
// resolve alike share one font.
CNerUIFontSpec CNerUIFontCache::ResolveLocked(const CNerUIFontSpec& spec) {
    auto it = m_specs.find(spec);
    if (it != m_specs.end())
        return it->second;
    CNerUIFontSpec r;
    // 0 asks for the current user-interface code page, -1 for code page 0 itself; other values are
    // taken as given.
    r.codePage =
        spec.codePage != 0 ? (spec.codePage == -1 ? 0 : spec.codePage) : static_cast<int>(m_codePage);
    r.scale = spec.scale;
    const bool fixed = spec.face == kNerUIFontFixedWidth;
    CStringW face;
    int base = 12;
    bool bold = true, italic = true, largeStep = true;
    NerGetFontForCodePage(static_cast<UINT>(r.codePage), face, &base, &bold, &italic, &largeStep, fixed);
    // Brings the base size back to 96 DPI, then applies the scale in 256ths: a base of 12 at 96
    // DPI with a scale of 384 becomes 18. Without a scale the base stays as the code page gave it.
    if (spec.scale != 0)
        base = (MulDivInt(base, 96, NerUIFontDpiY()) * spec.scale) >> 8;
    if (spec.face.IsEmpty() || fixed || spec.face == kNerUIFontVariableWidth)
        r.face = face;
    else
        r.face = spec.face;
    int height = spec.height;
    // Negative heights and 1 to 5000 pass through unchanged. 0 and 5003 mean the normal size, and
    // a value above 5005 is reported and treated as normal.
    if (height == 0 || height > 5000) {
        int kind = 2;
        switch (height) {
        case 0:
        case 5003:
            kind = 2;
            break;
        case 5001:
            kind = 0;
            break;
        case 5002:
            kind = 1;
            break;
        case 5004:
            kind = 3;
            break;
        case 5005:
            kind = 4;
            break;
        default:
            NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
            break;
        }
        // A negative lfHeight asks GDI for a character height; a positive one would be a cell
        // height.
        height = -RelativeSize(base, largeStep, kind);
    }
    // The system default font ignores the height asked for: it is either the stock font itself (0)
    // or that font at the height for the scale.
    if (r.face == kNerUIFontSystemDefault)
        height = StockHeightForScale(spec.scale);
    r.height = height;
    // Where the script has no bold, 700 becomes 600, and a weight of 0 stays 0 until GetFont makes
    // it 400. The next line clears only the italic bit, leaving underline and strikeout.
    r.weight = (!bold && spec.weight > 600) ? 600 : spec.weight;
    r.style = italic ? spec.style : (spec.style & ~2);
    m_specs.emplace(spec, r);
    return r;
}

CNerUIFontSpec CNerUIFontCache::Resolve(const CNerUIFontSpec& spec) {
    std::lock_guard<std::mutex> guard(m_lock);
    CheckCodePageAndDpi();
    return ResolveLocked(spec);
}

// The cache owns the handle returned: callers share it and must not delete it.
HFONT CNerUIFontCache::GetFont(const CNerUIFontSpec& spec) {
    std::lock_guard<std::mutex> guard(m_lock);
    CheckCodePageAndDpi();
    const CNerUIFontSpec r = ResolveLocked(spec);
    auto it = m_handles.find(r);
    if (it != m_handles.end())
        return it->second;
    HFONT h = nullptr;
    if (r.face == kNerUIFontSystemDefault && r.height == 0) {
        h = StockGuiFont();
        // Stock objects are never deleted: keep them out of the handles freed at exit.
        m_handles.emplace(r, h);
        return h;
    }
    LOGFONTW lf{};
    // At another scale the stock font's record is copied and only its height replaced, so the
    // weight and style of the spec do not apply here.
    if (r.face == kNerUIFontSystemDefault) {
        HFONT s = StockGuiFont();
        if (s == nullptr || ::GetObjectW(reinterpret_cast<HGDIOBJ>(s), sizeof(LOGFONTW), &lf) !=
                                static_cast<int>(sizeof(LOGFONTW)))
            CopyFace(lf, u"Arial");
        lf.lfHeight = r.height;
        h = ::CreateFontIndirectW(&lf);
        m_handles.emplace(r, h);
        return h;
    }
    // Reached when the code page supplied no real face name: the stock font's face stands in, or
    // Arial if that cannot be read.
    if (r.face.IsEmpty() || r.face == kNerUIFontVariableWidth || r.face == kNerUIFontFixedWidth) {
        LOGFONTW stock{};
        HFONT s = StockGuiFont();
        if (s != nullptr && ::GetObjectW(reinterpret_cast<HGDIOBJ>(s), sizeof(LOGFONTW), &stock) ==
                                static_cast<int>(sizeof(LOGFONTW)))
            CopyFace(lf, stock.lfFaceName);
        else
            CopyFace(lf, u"Arial");
    } else {
        CopyFace(lf, r.face.GetString());
    }
    lf.lfHeight = r.height;
    lf.lfWeight = r.weight != 0 ? r.weight : 400;
    lf.lfItalic = (r.style & 2) ? 1 : 0;
    lf.lfUnderline = (r.style & 4) ? 1 : 0;
    lf.lfStrikeOut = (r.style & 8) ? 1 : 0;
    // A null from a failed creation is stored too, so the same resolved spec gets null again
    // without another attempt.
    h = ::CreateFontIndirectW(&lf);
    m_handles.emplace(r, h);
    return h;
}

HBRUSH CNerUIFontCache::GetSolidBrush(COLORREF colour) {
    if (colour == static_cast<COLORREF>(-1) || colour == 0xff000000)
        return nullptr;
    return CNerUIResourceCache::Instance().GetSolidBrush(colour);
}

size_t CNerUIFontCache::FontCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handles.size();
}

CNerUIFontCache& NerUIFontCache() {
    // Kept until exit: elements and controls borrow its handles to the very end.
    static CNerUIFontCache* s_cache = new CNerUIFontCache();
    return *s_cache;
}

int NerUIFontDpiY() {
    if (!NerIsProcessDpiAware())
        return 96;
    NerDpiInfo dpi;
    return dpi.GetDpiY();
}

// A null element, or a property left undefined, leaves the zeros of the spec, which the cache
// resolves to its defaults. The scale is read before the size because the size is multiplied by
// it.
CNerUIFontSpec NerUIFontSpecOf(CNerUIElementBase* e) {
    CNerUIFontSpec s;
    if (e == nullptr)
        return s;
    CNerUIVariant v = e->GetProperty(NerUIProp::FontName);
    if (v.GetType() == CNerUIVariant::enString)
        s.face = v.m_sValue;
    v = e->GetProperty(NerUIProp::Scale);
    if (!v.IsUndefined())
        s.scale = v.GetInt();
    v = e->GetProperty(NerUIProp::FontSize);
    if (!v.IsUndefined()) {
        int size = v.GetInt();
        // 1 to 4999 are points. They are rounded to whole screen pixels first, then taken back to
        // 96 DPI: 10 points at 120 DPI are 17 pixels, which give -14, where a direct conversion
        // would give -13.
        if (size >= 1 && size <= 4999) {
            const int dpi = NerUIFontDpiY();
            size = -MulDivInt(MulDivInt(size, dpi, 72), 96, dpi);
        }
        // Works on the positive size, since shifting a negative number would round the other way:
        // -15 at a scale of 384 gives -22. Relative sizes are positive and skip this;
        // ResolveLocked scales their base instead.
        if (s.scale != 0 && s.scale != 256 && size < 0)
            size = -((-size * s.scale) >> 8);
        s.height = size;
    }
    v = e->GetProperty(NerUIProp::FontWeight);
    if (!v.IsUndefined())
        s.weight = v.GetInt();
    v = e->GetProperty(NerUIProp::FontStyle);
    if (!v.IsUndefined())
        s.style = v.GetInt();
    v = e->GetProperty(NerUIProp::FontCodepage);
    if (!v.IsUndefined())
        s.codePage = v.GetInt();
    return s;
}

HFONT NerUIResolveElementFont(CNerUIElementBase* e) {
    return NerUIFontCache().GetFont(NerUIFontSpecOf(e));
}

// ---- CNerUIFontDesc ----

CNerUIFontDesc::CNerUIFontDesc() = default;

CNerUIFontDesc::CNerUIFontDesc(const char16_t* pszFace, int nHeight) {
    m_bBorrowed = false;
    SetFace(pszFace);
    SetHeight(nHeight);
    SetWeight(400);
}

// Starts the record afresh, so an earlier weight or underline is lost. Release comes last, which
// makes the next GetHandle create a font from the new record.
void CNerUIFontDesc::InitDerived(UINT codePage, int nSizeKind, bool bFixed) {
    m_lf = LOGFONTW{};
    m_bBorrowed = false;
    CStringW face;
    int base = 12;
    NerGetFontForCodePage(codePage, face, &base, &m_bBoldAllowed, &m_bItalicAllowed, &m_bLargeStep, bFixed);
    CopyFace(m_lf, face.GetString());
    m_lf.lfHeight = -RelativeSize(base, m_bLargeStep, nSizeKind);
    m_lf.lfFaceName[31] = 0;
    Release();
}

void CNerUIFontDesc::SetFace(const char16_t* pszFace) {
    CopyFace(m_lf, pszFace);
    m_bBorrowed = false;
}

void CNerUIFontDesc::SetHeight(int nHeight) {
    // -12 at 144 DPI is stored as -18, and GetHeight96 turns it back into -12. Zero and positive
    // heights are stored unscaled.
    m_lf.lfHeight = nHeight < 0 ? MulDivInt(nHeight, NerUIFontDpiY(), 96) : nHeight;
    m_bBorrowed = false;
}

void CNerUIFontDesc::SetWeight(int nWeight) {
    m_lf.lfWeight = nWeight;
    m_bBorrowed = false;
}

void CNerUIFontDesc::SetUnderline(bool b) {
    m_lf.lfUnderline = b ? 1 : 0;
    m_bBorrowed = false;
}

void CNerUIFontDesc::Release() {
    if (m_hFont != nullptr && !m_bBorrowed)
        ::DeleteObject(reinterpret_cast<HGDIOBJ>(m_hFont));
    m_hFont = nullptr;
}

// The handle is made once and then kept, so changes to the record reach it only after a Release.
HFONT CNerUIFontDesc::GetHandle() {
    if (m_hFont == nullptr)
        m_hFont = ::CreateFontIndirectW(&m_lf);
    return m_hFont;
}

int CNerUIFontDesc::GetHeight96() const {
    return m_lf.lfHeight < 0 ? MulDivInt(m_lf.lfHeight, 96, NerUIFontDpiY()) : m_lf.lfHeight;
}

void CNerUIFontDesc::ApplyTo(CNerUIElementBase* e) const {
    if (e == nullptr)
        return;
    e->SetProperty(NerUIProp::FontName, m_bBorrowed ? CStringW(kNerUIFontSystemDefault) : GetFace());
    e->SetProperty(NerUIProp::FontSize, GetHeight96());
    // The normal weight is written as 0, which GetFont turns back into 400. The height above is
    // negative for a scaled font, so NerUIFontSpecOf does not mistake it for points.
    e->SetProperty(NerUIProp::FontWeight, m_lf.lfWeight == 400 ? 0 : static_cast<int>(m_lf.lfWeight));
    // An italic, underlined record gives 1 + 2 + 4 = 7; GetFont reads only the bits 2, 4 and 8.
    e->SetProperty(NerUIProp::FontStyle,
                   1 | (IsItalic() ? 2 : 0) | (IsUnderline() ? 4 : 0) | (IsStrikeOut() ? 8 : 0));
}

} // namespace NER
