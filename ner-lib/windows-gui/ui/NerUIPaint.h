// The records the toolkit paints with: the paint context carried down an element tree, the
// memory DC of a double-buffered element, the colour pair of an element with the process-wide
// default pair, the theme helper of a host, and the captioned frame of a pane.
//
// Painting runs front to back while the host erases: in the opaque pass every element that
// covers its rectangle paints itself and excludes its rectangle from the DC's clip region, so a
// parent's fill cannot overdraw it; the host fills what is left, and the overlay pass paints the
// transparent elements on that fill. The background pass paints, for a transparent element, the
// backgrounds of its ancestors up to the first opaque one.
//
// Colours are COLORREF values: -1 (kNerUIColorNone) is not set, 0xff000000
// (kNerUIColorTransparent) is transparent as a background and automatic as a text colour.
//
// Threads: the UI thread of the host window; the default pair is made once for the process.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "windows-gui/gui/NerThemeHelper.h"

namespace NER {

constexpr COLORREF kNerUIColorNone = static_cast<COLORREF>(-1);
constexpr COLORREF kNerUIColorTransparent = 0xff000000;

class CNerUIThemeHelper;
// A background image as painting sees it; the image classes implement it.
class INerUIPaintImage {
public:
    virtual bool HasTransparency() = 0;
    // The brightness test: false when it cannot tell.
    virtual bool TestDark(bool& bDark) = 0;
    // Draws the image laid out in rcLayout into rcArea (stretched or tiled).
    virtual bool Draw(HDC hdc, const RECT& rcLayout, const RECT& rcArea, bool bStretch, bool bEnabled) = 0;

protected:
    ~INerUIPaintImage() = default;
};

struct CNerUIPaintContext {
    enum : int { PassOpaque = 0, PassOverlay = 1, PassBackground = 2 };

    CNerUIPaintContext();

    HDC dc = nullptr;
    CNerUIThemeHelper* theme = nullptr;
    BYTE highContrast = 0;
    int32_t pass = PassOpaque;
    BYTE hasBackground = 0;
    BYTE transparent = 0;
    COLORREF textColor = kNerUIColorNone;
    COLORREF backColor = kNerUIColorNone;
    HBRUSH backBrush = nullptr;
    INerUIPaintImage* image = nullptr;
    BYTE imageIsDark = 0;
    BYTE imageStretch = 0;
    RECT imageRect{};
    HWND imageWindow = nullptr;
    BYTE needsParent = 0;

    // Paints the background the context describes into rect (in window's coordinates); an
    // empty rectangle counts as done; false when the context has nothing to paint.
    bool FillBackground(HWND window, const RECT& rect);
};

class CNerUIMemoryDC {
public:
    CNerUIMemoryDC() = default;
    ~CNerUIMemoryDC() { End(); }
    CNerUIMemoryDC(const CNerUIMemoryDC&) = delete;
    CNerUIMemoryDC& operator=(const CNerUIMemoryDC&) = delete;

    // A buffer over rect (or the target's clip box) addressed in the target's logical
    // coordinates; the DC to paint into.
    HDC Begin(HDC hTarget, const RECT* pRect);
    // Copies the buffer to the target and frees it (nothing when not begun).
    void End();
    HDC GetDC() const { return m_hMemDC; }

private:
    HDC m_hMemDC = nullptr;
    HDC m_hTarget = nullptr;
    HBITMAP m_hBitmap = nullptr;
    HGDIOBJ m_hOldBitmap = nullptr;
    RECT m_rect{};
};

// An element's colour pair. The brush is made on first use from the brush colour, else from
// the background colour unless it is transparent, and is kept for the record's life.
class CNerUIColors {
public:
    CNerUIColors(COLORREF text, COLORREF back) : m_textColor(text), m_backColor(back) {}
    ~CNerUIColors();
    CNerUIColors(const CNerUIColors&) = delete;
    CNerUIColors& operator=(const CNerUIColors&) = delete;

    HBRUSH GetBrush();
    COLORREF m_textColor;
    COLORREF m_backColor;
    COLORREF m_brushColor = kNerUIColorNone;
    HBRUSH m_hBrush = nullptr;
    INerUIPaintImage* m_pImage = nullptr;
    BYTE m_bRealised = 0;
};

// The toolkit's default pair: window text on the window colour, made at start-up.
CNerUIColors& NerUIDefaultColors();

// The host's visual-styles helper with its cache of open theme handles per (window, class).
// Without a theme library every open fails, so painting takes the classic path.
class CNerUIThemeHelper : public CXThemeHelper {
public:
    CNerUIThemeHelper() = default;
    ~CNerUIThemeHelper() override { CloseAllThemeData(); }

    HTHEME OpenThemeDataCached(HWND hwnd, const char16_t* pszClass);
    void CloseAllThemeData();
    size_t CachedCount() const { return m_handles.size(); }

private:
    std::map<std::pair<HWND, CStringW>, HTHEME> m_handles;
    std::map<HTHEME, std::pair<HWND, CStringW>> m_reverse;
};

// Themes take part only with common controls 6 and a themed application: never here.
bool NerUIThemesUsable(CNerUIThemeHelper* pHelper);

// The clip region of a DC kept across a nested paint.
class CNerUISavedClip {
public:
    explicit CNerUISavedClip(HDC hdc);
    ~CNerUISavedClip() { Restore(); }
    CNerUISavedClip(const CNerUISavedClip&) = delete;
    CNerUISavedClip& operator=(const CNerUISavedClip&) = delete;
    // Puts the saved clip back into the DC and keeps it for another restore.
    void Reapply();
    // Puts it back and frees it; later calls do nothing.
    void Restore();

private:
    HDC m_hdc;
    HRGN m_hRgn = nullptr;
    bool m_bDone = false;
};

// The text colour an element draws with: automatic and unset colours follow the background's
// brightness (or the image's), high contrast too; grey asks for the disabled text colour.
COLORREF NerUIFixTextColor(const CNerUIPaintContext& ctx, bool bGrey);

// The captioned group frame of a pane.
class CNerUIElementNativeBase;
class CNerUIPaneFrame {
public:
    CNerUIPaneFrame(const CStringW& sCaption, HFONT hFont) : m_sCaption(sCaption), m_hFont(hFont) {}

    // Measures the caption in the frame's font and writes the frame margins as the owner's
    // insets (so its children stay inside the frame).
    void ApplyMargins(CNerUIElementNativeBase* pOwner);
    bool Draw(CNerUIElementNativeBase* pOwner, CNerUIPaintContext& ctx);
    // The frame's margins on each side, as last applied.
    const RECT& GetMargins() const { return m_rcMargins; }

    CStringW m_sCaption;
    HFONT m_hFont;
    int m_nCaptionWidth = 0;
    int m_nCaptionHeight = 0;
    RECT m_rcMargins{4, 4, 4, 4};
};

} // namespace NER

using NER::CNerUIColors;
using NER::CNerUIMemoryDC;
using NER::CNerUIPaintContext;
using NER::CNerUIPaneFrame;
using NER::CNerUISavedClip;
using NER::CNerUIThemeHelper;
using NER::INerUIPaintImage;
using NER::kNerUIColorNone;
using NER::kNerUIColorTransparent;
using NER::NerUIDefaultColors;
using NER::NerUIFixTextColor;
using NER::NerUIThemesUsable;
