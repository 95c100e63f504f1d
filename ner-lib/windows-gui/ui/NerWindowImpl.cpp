// The window subclass record's message map.
#include "windows-gui/ui/NerWindowImpl.h"

namespace NER {

namespace {

// Lowers the nesting count when the control's procedure leaves, also by an exception.
struct NestingScope {
    explicit NestingScope(std::atomic<int32_t>& n) : m_n(n) { ++m_n; }
    ~NestingScope() { --m_n; }
    std::atomic<int32_t>& m_n;
};

} // namespace

LRESULT CNerWindowSubclass::RunControlNested(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (m_element == nullptr)
        return DefWindowProc(uMsg, wParam, lParam);
    NestingScope scope(m_element->GetPaintNesting());
    return DefWindowProc(uMsg, wParam, lParam);
}

BOOL CNerWindowSubclass::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                              LRESULT& lResult, DWORD dwMsgMapID) {
    if (dwMsgMapID != 0 || m_element == nullptr)
        return FALSE;
    BOOL saved = m_bHandled;
    BOOL handled = FALSE;
    switch (uMsg) {
    case WM_ERASEBKGND: {
        m_bHandled = TRUE;
        HDC hdc = reinterpret_cast<HDC>(wParam);
        bool skip =
            hdc == nullptr || (m_element->UsesParentBackground() && m_element->GetPaintNesting().load() >= 1);
        if (skip || !m_element->EraseBackground(hdc))
            m_bHandled = FALSE;
        lResult = 1;
        handled = m_bHandled;
        break;
    }
    case WM_PAINT:
    case WM_PRINTCLIENT:
    case WM_ENABLE:
        m_bHandled = TRUE;
        lResult = RunControlNested(uMsg, wParam, lParam);
        handled = m_bHandled;
        break;
    case WM_GETOBJECT:
        m_bHandled = TRUE;
        lResult = m_element->GetAccessibleObject(hWnd, wParam, lParam);
        handled = m_bHandled;
        break;
    case WM_GETDLGCODE: {
        m_bHandled = TRUE;
        LRESULT code = 0;
        if (!m_element->GetDialogCode(wParam, lParam, code))
            m_bHandled = FALSE;
        lResult = code;
        handled = m_bHandled;
        break;
    }
    default:
        break;
    }
    m_bHandled = saved;
    return handled;
}

} // namespace NER
