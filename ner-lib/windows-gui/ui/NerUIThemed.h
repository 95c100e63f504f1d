// The themed element family: drawn elements that can show a standard part (a push button, a
// toolbar button, a split button, a drop-down button, a close button, an explorer-bar button or
// a tree-view glyph) behind their content.
//
// An element of the family keeps a part kind (0 for none) and the state its part is drawn in:
// whether the pointer is over it and the left button down on it (kept from mouse events), and
// the looks its builder forces or allows (a variant look, a forced hot or pressed look, hot and
// press tracking). From these and the element's enabled and focus state GetThemePart picks the
// part to draw; Paint draws it behind the content, with the visual styles when the host has them
// and with the classic frame controls, edges and glyphs otherwise (NerUIThemeParts.h).
//
// A state change repaints the element only when the part it picks changes, so hovering an
// element whose part has no hot look costs nothing.
//
// Threads: the UI thread of the host window.
#pragma once

#include <cstdint>

#include "platform-gui/api/win32.h"
#include "portable/ui/ner-ui-element.h"
#include "portable/ui/ner-ui-style-rule.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows-gui/ui/NerUIThemeParts.h"

namespace NER {

class CNerUIElementNativeThemedBase : public CNerUIElementNativeBase {
public:
    CNerUIElementNativeThemedBase(CNerUIElementBase* pElement, INerUINativeSource* pSource)
        : CNerUIElementNativeBase(pElement, pSource) {}

    // ---- what the builder sets ----
    void SetPartKind(int32_t nKind) { m_nPartKind = nKind; }
    int32_t GetPartKind() const { return m_nPartKind; }
    // The second look of the part (checked, expanded, pinned or pressed); a change repaints.
    void SetToggle(bool b);
    bool IsToggled() const { return m_bVariant != 0; }
    void SetHotLook(bool b);
    void SetPressedLook(bool b);
    void SetHotTracking(bool b) { m_bHotTracking = b ? 1 : 0; }
    void SetPressTracking(bool b) { m_bPressTracking = b ? 1 : 0; }
    bool GetHotTracking() const { return m_bHotTracking != 0; }
    bool GetPressTracking() const { return m_bPressTracking != 0; }
    // The element's insets are its own: the part metrics leave them alone.
    void SetOwnInsets(bool b) { m_bOwnInsets = b ? 1 : 0; }

    // ---- hooks of the mouse and focus logic ----
    // The pointer entered (true) or left (false) the element; leaving also lifts the button.
    // True when the part changed and the element was repainted.
    bool SetPointerOver(bool bOver);
    // The left button went down (true) or up (false) on the element. True when repainted.
    bool SetMouseDown(bool bDown);
    bool IsPointerOver() const { return m_bPointerOver != 0; }
    bool IsMouseDown() const { return m_bMouseDown != 0; }
    // The element gained or lost the focus: a focusable element repaints, since the focused
    // look does not show in the part of every kind but in the focus rectangle of all.
    void OnThemedFocusChanged();
    // Repaints the element when the part it picks now differs from before. True when repainted.
    bool RepaintIfPartChanged(const CNerUIThemePart& before);

    // ---- the part ----
    // The state index: disabled, pressed, hot, focused, else normal (NerUIPartState).
    int PartStateIndex();
    // Fills the part for the element's kind and state; false when it has no part kind.
    virtual bool GetThemePart(CNerUIThemePart& part);
    // Draws the part into the element rectangle: with the theme data when there is some, else
    // the classic way. True.
    virtual bool DrawThemePart(CNerUIPaintContext& ctx, HTHEME hTheme, const CNerUIThemePart& part);
    // Sets the default sizes and insets the part kind gives the element (run when it is made
    // on its host). True.
    virtual bool ApplyPartMetrics(HWND hWndHost);
    // A default the part metrics gave the element; element classes answer it as their default
    // of the property, so a style that drops the element's own value falls back to it.
    bool LookupMetricDefault(int id, CNerUIVariant& value) const;

    // ---- painting ----
    bool Paint(CNerUIPaintContext& ctx) override;
    bool CreateNativeWindow(HWND hWndHost) override;
    // ---- the dump (windows-gui/ui-dump/NerUINativeDump.cpp) ----
    // The family's level: the part kind's name and the transparent flag, around the plain
    // family's level.
    CStringW DumpHtmlThemed(const CStringW& sBaseLevel) const;
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override { return DumpHtmlThemed(sBaseLevel); }

protected:
    int32_t m_nPartKind = NerUIPartKind::NoPart;
    BYTE m_bVariant = 0;
    BYTE m_bPressedLook = 0;
    BYTE m_bHotLook = 0;
    BYTE m_bMouseDown = 0;
    BYTE m_bPointerOver = 0;
    BYTE m_bHotTracking = 0;
    BYTE m_bPressTracking = 0;
    BYTE m_bOwnInsets = 0;
    CNerUIStyleRule m_metricDefaults;

private:
    // Sets a look flag and repaints when the part changed.
    bool ChangeFlag(BYTE& flag, bool b);
};

// The themed side of an element when it is one of this family, else null.
CNerUIElementNativeThemedBase* NerUIThemedOf(INerUIElement* pElement);

} // namespace NER

using NER::CNerUIElementNativeThemedBase;
using NER::NerUIThemedOf;
