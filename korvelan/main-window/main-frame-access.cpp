// The two window accessors the main frame gives its common part: every part that needs an owner
// window or the frame as a window object asks through them.
#include "korvelan/main-window/main-frame.h"

namespace NER {

HWND CMainFrameV10::GetWindowHandle() {
    return m_hWnd;
}

ATL::CWindow* CMainFrameV10::GetWindow() {
    return static_cast<ATL::CWindow*>(this);
}

} // namespace NER
