// The start-up's ties to the world outside the process, as the program runs: the message boxes,
// the text viewer, the opener, the start as the desktop's user and the main frame's life.
#include <unistd.h>

#include <memory>

#include "korvelan/main-program/app-info.h"
#include "korvelan/main-program/logoff.h"
#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/options/runner-setup.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys-gui/setup/connect-setup.h"
#include "portable/system/ner-temp.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/setup/elevated-setup.h"
#include "windows/system/NerDesktopStart.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

// The frame and its loop from their creation to the teardown.
struct CMainWindowLife {
    CMessageLoop m_loop;
    bool m_loopAdded = false;
    std::unique_ptr<CMainFrameV10> m_frame;
    bool m_listening = false;
};

std::unique_ptr<CMainWindowLife>& Life() {
    static std::unique_ptr<CMainWindowLife> life;
    return life;
}

void CloseMainWindow() {
    std::unique_ptr<CMainWindowLife>& life = Life();
    if (!life)
        return;
    if (life->m_frame) {
        KrStopSessionWatch();
        if (life->m_listening)
            KrSettings().RemoveListener(life->m_frame.get());
        if (::IsWindow(life->m_frame->m_hWnd))
            life->m_frame->DestroyWindow();
        life->m_frame->WaitForUpdateThread();
        life->m_frame.reset();
    }
    if (life->m_loopAdded)
        KrGuiAppModule().RemoveMessageLoop();
    life.reset();
}

bool RunMainWindow(const KrMainWindowStart& start) {
    std::unique_ptr<CMainWindowLife>& life = Life();
    life = std::make_unique<CMainWindowLife>();
    life->m_loopAdded = KrGuiAppModule().AddMessageLoop(&life->m_loop) != FALSE;
    life->m_frame = std::make_unique<CMainFrameV10>(KrSettings());
    CMainFrameV10& frame = *life->m_frame;
    frame.m_cmdLine = start.args;
    frame.m_nCmdShow = start.showCmd;
    if (frame.CreateMainWindow() == nullptr)
        return false;
    KrSettings().AddListener(&frame);
    life->m_listening = true;
    KrStartSessionWatch();
    frame.SelectStartJob();
    frame.ShowAtStart();
    // The toolkit's host ends the loop when the frame's window is destroyed; the exit code
    // does not depend on what the loop returns.
    (void)life->m_loop.Run();
    return true;
}

} // namespace

KrStartupHooks KrDefaultStartupHooks() {
    // The elevated set-ups ("/server-config=", "/runner-config=") show this program's wizards.
    KrSetConnectSetupWizard(KrShowConnectSetupWizard);
    KrSetRunnerSetupWizard(KrShowRunnerSetupWizard);
    KrStartupHooks hooks;
    hooks.showBox = [](const CStringW& text, UINT type, UINT seconds) {
        return static_cast<int>(KrMsgBoxTimeout(nullptr, text, type, seconds));
    };
    hooks.showText = [](const CStringA& text, CStringW& sErr) {
        DWORD eErr = 0;
        return NerShowTextInNotepad(nullptr, text, eErr, sErr);
    };
    hooks.openUrl = [](const CStringW& url, CStringW& sErr) {
        DWORD code = 0;
        return NerShellEx(url, u"open", nullptr, false, false, nullptr, nullptr, code, sErr);
    };
    hooks.startAsDesktopUser = [](const CStringW& program, const CStringW& cmdLine, CStringW& sErr) {
        DWORD eErr = 0;
        return NerCreateProcessWithExplorerIntegrityLevel(program, cmdLine, eErr, sErr);
    };
    hooks.waitOneSecond = [] { ::sleep(1); };
    hooks.runMainWindow = RunMainWindow;
    hooks.closeMainWindow = CloseMainWindow;
    hooks.mainWindowExitCode = [] {
        const std::unique_ptr<CMainWindowLife>& life = Life();
        return life && life->m_frame ? life->m_frame->m_nExitCode : kKrExitOk;
    };
    return hooks;
}

} // namespace NER
