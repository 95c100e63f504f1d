// The dump levels of elements with a window of their own and of panes: the window level (the
// handle and the two identifiers), the generic window level (styles, class and text), the text
// level (the cue banner), the window-backed pane with its content's whole dump, and the
// windowless pane with its layout's grid.
//
// A Protected element's text is its password: the dump shows "(protected)" in its place.
#include <cstdint>

#include "portable/base/ner-chartraits.h"
#include "portable/ui-dump/ner-ui-dump.h"
#include "portable/ui/ner-ui-container.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIPaneWindow.h"
#include "windows-gui/ui/NerUIPanes.h"

namespace NER {

namespace {

// The value as a signed 32-bit number in lower-case hexadecimal, "-" and the magnitude when
// negative.
CStringW HexText(int32_t value) {
    char16_t buf[34];
    return CStringW(NerIntToStrW(value, buf, 34, 16));
}

CStringW HexText(HWND hWnd) {
    return HexText(static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hWnd))));
}

// The window level around the plain family's level: the window to attach when one was given,
// else the element's window; then the dialog item and the control identifiers when positive.
CStringW WindowLevel(const CStringW& sNativeLevel, HWND hWndToAttach, HWND hElementWindow, int nDlgItemID,
                     int nControlID) {
    CStringW s = NerUIHtmlLevelStart(u"LightCyan", u"CNerUIWindowElementBase", sNativeLevel);
    s += NerUIHtmlRow(u"HWND", HexText(hWndToAttach != nullptr ? hWndToAttach : hElementWindow));
    if (nDlgItemID > 0)
        s += NerUIHtmlRow(u"DlgItemID", HexText(nDlgItemID));
    if (nControlID > 0)
        s += NerUIHtmlRow(u"ControlID", HexText(nControlID));
    return s + u"</table>";
}

} // namespace

CStringW CNerUIWindowElementBase::DumpHtmlLevels(const CStringW& sBaseLevel) {
    return WindowLevel(DumpHtmlNative(sBaseLevel), m_hWndToAttach, m_hElementWindow, m_nDlgItemID,
                       m_nControlID);
}

CStringW CNerUIControlNative::DumpHtmlGeneric(const CStringW& sBaseLevel) const {
    CStringW s = NerUIHtmlLevelStart(
        u"DarkCyan", u"CNerUIGenericWindowElementBase",
        WindowLevel(DumpHtmlNative(sBaseLevel), m_hAdoptWindow, m_hElementWindow, m_nAdoptId, m_nControlId));
    s += NerUIHtmlRow(u"Style", HexText(static_cast<int32_t>(m_dwStyle)));
    s += NerUIHtmlRow(u"ExStyle", HexText(static_cast<int32_t>(m_dwExStyle)));
    if (!m_sClass.IsEmpty())
        s += NerUIHtmlRow(u"WindowClass", m_sClass);
    if (!m_sText.IsEmpty()) {
        const bool bProtected = GetNativeElement()->GetBoolProperty(NerUIProp::Protected);
        s += NerUIHtmlRow(u"Text", bProtected ? CStringW(u"(protected)") : m_sText);
    }
    return s + u"</table>";
}

CStringW CNerUIControlNative::DumpHtmlGenericText(const CStringW& sBaseLevel,
                                                  const CStringW& sCueBanner) const {
    CStringW s =
        NerUIHtmlLevelStart(u"DarkCyan", u"CNerUIGenericTextWindowElementBase", DumpHtmlGeneric(sBaseLevel));
    if (!sCueBanner.IsEmpty())
        s += NerUIHtmlRow(u"CurBanner", sCueBanner);
    return s + u"</table>";
}

CStringW CNerUIPaneWindow::DumpHtmlLevels(const CStringW& sBaseLevel) {
    CStringW s = NerUIHtmlTableStart(u"PaleTurquoise", 0, CStringW());
    s += NerUIHtmlNestedRow(CNerUIWindowElementBase::DumpHtmlLevels(sBaseLevel));
    INerUIElement* pContent = GetContent();
    if (pContent == nullptr) {
        // A pane without content still describes itself; the hole is reported.
        NerAssertReport("ner-base", 1250, 0, u"p!=NULL", 0);
        s += NerUIHtmlNestedRow(CStringW());
    } else {
        s += NerUIHtmlNestedRow(pContent->DumpHtml());
    }
    return s + u"</table>";
}

CStringW CNerUIPaneWindowlessBase::DumpHtmlLevels(const CStringW& sBaseLevel) {
    CStringW s =
        NerUIHtmlLevelStart(u"PaleTurquoise", u"CNerUIPaneWindowlessBase", DumpHtmlNative(sBaseLevel));
    INerUILayout* pLayout = m_pPane != nullptr ? m_pPane->GetLayout() : nullptr;
    s += NerUIHtmlNestedRow(pLayout != nullptr ? pLayout->DumpHtml(m_pPane) : CStringW());
    return s + u"</table>";
}

} // namespace NER
