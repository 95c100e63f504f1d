// Theme parts and their classic replacements.
//
// A part kind (1 to 14) names a standard Windows part; for each kind a table holds the theme
// class, the part and the theme states of the normal and the variant look, and the classic glyph
// a kind without a frame control draws. With visual styles the part is drawn with the theme API;
// without them with DrawFrameControl, DrawEdge and six small 4-bit glyph bitmaps that the
// toolkit registers as resources of its own module ("NerUIToolkit") on first use.
//
// Threads: the UI thread; the kind table and the glyph resources are built once for the process.
#pragma once

#include <cstdint>

#include "platform-gui/api/win32.h"
#include "windows-gui/gui/NerThemeHelper.h"

namespace NER {

struct CNerUIPaintContext;

// GetThemePartSize's kind for the part's natural size.
constexpr int kNerUIThemeSizeTrue = 1;

namespace NerUIPartKind {
enum : int32_t {
    NoPart = 0,
    PushButton = 1,
    ToolbarButton = 2,
    ToolbarDropDownButton = 3,
    SplitButton = 4,
    SplitButtonDropDown = 5,
    ComboDropDown = 6,
    CloseButton = 7,
    SmallCloseButton = 8,
    GroupExpand = 9,
    SpecialGroupExpand = 10,
    MenuButton = 11,
    HeaderClose = 12,
    HeaderPin = 13,
    TreeGlyph = 14,
};
} // namespace NerUIPartKind

namespace NerUIPartState {
enum : int { Normal = 0, Hot = 1, Pressed = 2, Disabled = 3, Focused = 4, Count = 5 };
} // namespace NerUIPartState

// What a themed element shows: the theme class (null for none), part (-1 not set), theme state
// (0 not set), classic DFCS_* flags and classic glyph key.
struct CNerUIThemePart {
    const char16_t* pszClass = nullptr;
    int32_t nPart = -1;
    int32_t nState = 0;
    uint32_t nClassicFlags = 0;
    int32_t nGlyph = 0;

    bool operator==(const CNerUIThemePart& o) const;
    bool operator!=(const CNerUIThemePart& o) const { return !(*this == o); }
};

// The part of a kind in a state index and look; false for a kind the table does not know.
bool NerUILookUpThemePart(int32_t nKind, int nStateIndex, bool bVariant, CNerUIThemePart& part);

// The classic drawing of a kind into rc: frame controls, edges or the glyph. False when the
// kind draws nothing classic or its glyph is missing.
struct CNerUIClassicInsets {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
bool NerUIDrawClassicPart(HDC hdc, const RECT& rc, int32_t nKind, const CNerUIThemePart& part,
                          const CNerUIClassicInsets& insets);

// The classic flat button of toolbar and split-button kinds: an optional drop-down arrow strip
// right of the inner rectangle, and raised (sunken when pressed) outer edges on the chosen sides.
struct CNerUIClassicButton {
    UINT flags = 0;
    bool bEdges = false;
    bool bInsets = false;
    bool bLeftEdge = false;
    bool bRightEdge = false;
    bool bArrow = false;
};
void NerUIDrawClassicButton(HDC hdc, const RECT& rc, const CNerUIClassicButton& button,
                            const CNerUIClassicInsets& insets);

// Draws glyph nKey centred in rc (clipped to it) on the button face; false for a missing key.
bool NerUIDrawClassicGlyph(HDC hdc, const RECT& rc, int32_t nKey);
// The glyph bitmap file of a key from the toolkit's resources (null for a missing key).
const BYTE* NerUIGlyphBitmapFile(int32_t nKey, DWORD* pcbSize);
// The toolkit's resource module, registered on first use.
HMODULE NerUIToolkitModule();

// The default sizes and insets a part kind gives an element, unscaled device pixels.
struct CNerUIPartMetrics {
    bool bHasSize = false;
    SIZE size{};
    bool bHasInsets = false;
    CNerUIClassicInsets insets;
};
// pTheme: the visual styles (null for the classic path); bOwnInsets: the element keeps its own
// insets.
CNerUIPartMetrics NerUICalcPartMetrics(int32_t nKind, const CNerUIThemePart& part, CXThemeHelper* pTheme,
                                       HWND hWndHost, bool bOwnInsets);

} // namespace NER

using NER::CNerUIClassicButton;
using NER::CNerUIClassicInsets;
using NER::CNerUIPartMetrics;
using NER::CNerUIThemePart;
using NER::kNerUIThemeSizeTrue;
using NER::NerUICalcPartMetrics;
using NER::NerUIDrawClassicButton;
using NER::NerUIDrawClassicGlyph;
using NER::NerUIDrawClassicPart;
using NER::NerUIGlyphBitmapFile;
using NER::NerUILookUpThemePart;
using NER::NerUIToolkitModule;
namespace NerUIPartKind = NER::NerUIPartKind;
namespace NerUIPartState = NER::NerUIPartState;
