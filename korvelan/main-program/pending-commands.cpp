// The handlers the main window's message map routes to whose work later parts of the program
// write. Each logs once that it is not in this build; the window messages stay unhandled so
// that the window's default processing still answers them.
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-not-built.h"

namespace NER {

LRESULT KrMainFrmCommon::OnSupportTicket(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnSupportTicket");
    return 0;
}

LRESULT KrMainFrmCommon::OnDeviceChange(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnDeviceChange");
    bHandled = FALSE;
    return 0;
}

LRESULT KrMainFrmCommon::OnNetworkMediaEvent(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnNetworkMediaEvent");
    bHandled = FALSE;
    return 0;
}

LRESULT KrMainFrmCommon::OnPortableDeviceEvent(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnPortableDeviceEvent");
    bHandled = FALSE;
    return 0;
}

} // namespace NER
