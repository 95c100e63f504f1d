// Element fonts. Elements do not own fonts: an element describes the font it wants through its
// inherited font properties (name, size, weight, style, code page and the scale), and one
// process-wide cache turns the description into a GDI font, so every element and control that
// asks for the same description shares one handle. The cache resolves a description against
// the user-interface code page (the face chosen for its script, relative sizes 5001 to 5005
// from the script's base size, no bold or italic where the script has none) and keeps its
// fonts until the process ends; solid brushes come from the resource cache.
//
// CNerUIFontDesc is the small font record application code keeps for fonts of its own.
//
// Threads: the cache is shared by all threads under one lock, held for a whole resolution
// (provider call and GDI calls included).
#pragma once

#include <mutex>
#include <unordered_map>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"

namespace NER {

class CNerUIElementBase;

// The named fonts of FontName.
extern const char16_t kNerUIFontSystemDefault[]; // "__nerui_font_system-default__"
extern const char16_t kNerUIFontVariableWidth[]; // "__nerui_font_variable-width__"
extern const char16_t kNerUIFontFixedWidth[];    // "__nerui_font_fixed-width__"

// The user-interface code page source: set once by the program (the loaded language's code
// page); without one the cache keeps code page 0.
using CNerUICodePageSource = UINT (*)();
void SetCodePageProvider(CNerUICodePageSource pfn);
CNerUICodePageSource GetCodePageProvider();

struct CNerUIFontSpec {
    CStringW face;
    int height = 0; // negative: pixels at 96 DPI; 5001 to 5005: relative size; 0: normal
    int weight = 0;
    int style = 0; // 2 italic, 4 underline, 8 strikeout
    int codePage = 0;
    int scale = 0;

    bool operator==(const CNerUIFontSpec& o) const {
        return height == o.height && weight == o.weight && style == o.style && codePage == o.codePage &&
               scale == o.scale && face == o.face;
    }
};

struct CNerUIFontSpecHash {
    size_t operator()(const CNerUIFontSpec& s) const;
};

class CNerUIFontCache {
public:
    CNerUIFontCache() = default;
    ~CNerUIFontCache();
    CNerUIFontCache(const CNerUIFontCache&) = delete;
    CNerUIFontCache& operator=(const CNerUIFontCache&) = delete;

    HFONT GetFont(const CNerUIFontSpec& spec);
    // The resolution alone (what GetFont creates the font from).
    CNerUIFontSpec Resolve(const CNerUIFontSpec& spec);
    // The resource cache's solid brush of the colour; none for -1 and transparent.
    HBRUSH GetSolidBrush(COLORREF colour);
    UINT GetCurrentCodePage();
    // Fonts made so far (tests see what is shared).
    size_t FontCount();

private:
    // Under the lock: forgets the resolutions once the code page or the DPI changed.
    void CheckCodePageAndDpi();
    CNerUIFontSpec ResolveLocked(const CNerUIFontSpec& spec);

    std::mutex m_lock;
    UINT m_codePage = 0;
    UINT m_nDpi = 0; // the system DPI the resolutions were made at
    std::unordered_map<CNerUIFontSpec, CNerUIFontSpec, CNerUIFontSpecHash> m_specs;
    std::unordered_map<CNerUIFontSpec, HFONT, CNerUIFontSpecHash> m_handles;
};

// The process's cache.
CNerUIFontCache& NerUIFontCache();

// The screen DPI fonts are measured for: LOGPIXELSY when the process is DPI aware, else 96.
int NerUIFontDpiY();
// The font description an element's effective font properties make.
CNerUIFontSpec NerUIFontSpecOf(CNerUIElementBase* pElement);
HFONT NerUIResolveElementFont(CNerUIElementBase* pElement);

class CNerUIFontDesc {
public:
    CNerUIFontDesc();
    CNerUIFontDesc(const char16_t* pszFace, int nHeight);
    ~CNerUIFontDesc() { Release(); }
    CNerUIFontDesc(const CNerUIFontDesc&) = delete;
    CNerUIFontDesc& operator=(const CNerUIFontDesc&) = delete;

    // The default font of a code page at a size level: 0 smallest, 1 smaller, 2 normal,
    // 3 larger, 4 largest.
    void InitDerived(UINT codePage, int nSizeKind, bool bFixed);
    void SetFace(const char16_t* pszFace);
    // A negative height is in 96-DPI pixels and scaled to the screen.
    void SetHeight(int nHeight);
    void SetWeight(int nWeight);
    void SetUnderline(bool b);
    void Release();
    // Makes the handle from the record when there is none.
    HFONT GetHandle();

    // The values the element model's font setter reads back: the height in 96-DPI pixels.
    bool IsBorrowed() const { return m_bBorrowed; }
    CStringW GetFace() const { return CStringW(m_lf.lfFaceName); }
    int GetHeight96() const;
    int GetWeight() const { return m_lf.lfWeight; }
    bool IsItalic() const { return m_lf.lfItalic != 0; }
    bool IsUnderline() const { return m_lf.lfUnderline != 0; }
    bool IsStrikeOut() const { return m_lf.lfStrikeOut != 0; }
    // Writes the record's font properties on an element.
    void ApplyTo(CNerUIElementBase* pElement) const;

    LOGFONTW m_lf{};
    HFONT m_hFont = nullptr;
    bool m_bBorrowed = true;
    bool m_bBoldAllowed = true;
    bool m_bItalicAllowed = true;
    bool m_bLargeStep = true;
};

} // namespace NER

using NER::CNerUICodePageSource;
using NER::CNerUIFontCache;
using NER::CNerUIFontDesc;
using NER::CNerUIFontSpec;
using NER::GetCodePageProvider;
using NER::NerUIFontCache;
using NER::NerUIFontDpiY;
using NER::NerUIFontSpecOf;
using NER::NerUIResolveElementFont;
using NER::SetCodePageProvider;
