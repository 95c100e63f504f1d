// The handlers the main window's message map routes to whose work later parts of the program
// write. Each logs once that it is not in this build; the window messages stay unhandled so
// that the window's default processing still answers them (a close still closes, a system
// command still moves or minimises the window).
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-not-built.h"

namespace NER {

LRESULT KrMainFrmCommon::OnAppExit(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnAppExit");
    return 0;
}

LRESULT KrMainFrmCommon::OnMiniMode(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnMiniMode");
    return 0;
}

LRESULT KrMainFrmCommon::OnHelpFaq(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnHelpFaq");
    return 0;
}

LRESULT KrMainFrmCommon::OnHelpManual(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnHelpManual");
    return 0;
}

LRESULT KrMainFrmCommon::OnSupportTicket(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnSupportTicket");
    return 0;
}

LRESULT KrMainFrmCommon::OnCrashSim(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnCrashSim");
    return 0;
}

LRESULT KrMainFrmCommon::OnShutdownSim(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnShutdownSim");
    return 0;
}

LRESULT KrMainFrmCommon::OnSleepSim(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnSleepSim");
    return 0;
}

LRESULT KrMainFrmCommon::OnResumeSim(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnResumeSim");
    return 0;
}

LRESULT KrMainFrmCommon::OnCloseApp(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnCloseApp");
    bHandled = FALSE;
    return 0;
}

LRESULT KrMainFrmCommon::OnPowerSleep(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnPowerSleep");
    bHandled = FALSE;
    return 0;
}

LRESULT KrMainFrmCommon::OnTrayClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnTrayClose");
    bHandled = FALSE;
    return 0;
}

LRESULT KrMainFrmCommon::OnCopyData(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnCopyData");
    bHandled = FALSE;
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
