#include "korvelan/main-program/command-handoff.h"

#include "korvelan/main-program/single-instance.h"
#include "korvelan/main-program/special-runs.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "platform-gui/api/win-tray.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/cmdline-control.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/on-file-change.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/startup/language.h"
#include "synclib/startup/profile-options.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

// A second start from another profile works on another job list: nothing of it is carried out.
constexpr const char16_t* kOtherInstanceText = u"Command from another Korvelan Instance ignored.";
constexpr uint32_t kOtherInstanceSeconds = 30;

// The window of the job's view, made when the job has none; null when none can be had.
HWND JobViewWindow(KrMainFrmCommon& frame, int32_t nIndex, CSyncJobFromList* pJob) {
    INerUIElement* pView = frame.GetJobViewWindow(nIndex, pJob, true);
    INerUINativeInterface* pNative = pView != nullptr ? NerUINativeOf(pView) : nullptr;
    return pNative != nullptr ? pNative->GetOwnWindow() : nullptr;
}

// "stop" and the names after it: each job that runs is asked to stop; other names are skipped.
void StopJobsByName(KrMainFrmCommon& frame, const NerCmdLineArgs& args) {
    CKorvelanSettings& settings = KrSettings();
    for (uint32_t i = 1; i < args.m_args.GetCount(); ++i) {
        const int32_t index = settings.FindIndexByName(args.m_args[i]);
        CSyncJobFromList* pJob = index >= 0 ? settings.GetJobAt(index) : nullptr;
        if (pJob == nullptr || !KrIsRunOrPauseState(pJob->GetRunState()))
            continue;
        if (JobViewWindow(frame, index, pJob) == nullptr) {
            NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
            continue;
        }
        pJob->RequestStop(u"stop from command line");
    }
}

// The block's fault for the log; null for a block that was read.
const char16_t* RefusalOf(KrHandOffParse parse) {
    switch (parse) {
    case KrHandOffParse::TooShort:
        return u"OnCopyData: Not enough data\n";
    case KrHandOffParse::WrongGuid:
        return u"OnCopyData: Incorrect GUID\n";
    case KrHandOffParse::OddLength:
        return u"OnCopyData: Odd data length %u, ignored\n";
    case KrHandOffParse::Unterminated:
        return u"OnCopyData: No end of text within %u bytes, ignored\n";
    case KrHandOffParse::Ok:
        break;
    }
    return nullptr;
}

} // namespace

LRESULT KrMainFrmCommon::OnCopyData(UINT, WPARAM, LPARAM lParam, BOOL&) {
    const auto* pData = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    CStringW sLine;
    CStringW sProfile;
    bool bHasProfile = false;
    const KrHandOffParse parse =
        pData == nullptr ? KrHandOffParse::TooShort
                         : KrParseHandOffBlock(pData->lpData, pData->cbData, sLine, sProfile, bHasProfile);
    if (const char16_t* szRefusal = RefusalOf(parse)) {
        NerMainLog().Printf(szRefusal, pData != nullptr ? pData->cbData : 0u);
        return 0;
    }

    // Split once: the words carried out are the words logged, each secret masked as start-up
    // masks its own command line.
    sLine.Trim();
    NerCmdLineArgs args;
    NerSplitCommandLine(args, sLine.GetString());
    args.m_nCurrent = 0;
    CStringW sShown = KrCmdLineForLog(args);
    sShown.TrimRight();
    NerMainLog().Printf(u"===== Command Line Received: '%s'\n", sShown);

    if (bHasProfile) {
        NerMainLog().Printf(u"===== Profile Path Received: '%s'\n", sProfile);
        // Folder names keep their case: only the very same folder is this program's profile.
        if (sProfile != g_sProfileFolder) {
            KrMsgBoxTimeout(GetWindowHandle(), CStringW(kOtherInstanceText), MB_ICONERROR,
                            kOtherInstanceSeconds);
            return 0;
        }
    }
    // The second start's words begin with its own profile options, which its start-up read
    // and whose profile came beside the words: the command is what follows them.
    size_t nProfileWords = 0;
    while (nProfileWords < args.m_args.GetCount() && KrIsProfileOption(args.m_args[nProfileWords]))
        ++nProfileWords;
    if (nProfileWords > 0)
        args.m_args.RemoveAt(0, nProfileWords);
    if (args.m_args.GetCount() == 0)
        return 0;

    const CStringW& sFirst = args.m_args[0];
    if (sFirst == u"/miniwin") {
        const int32_t mode = g_nStartWindowMode.load();
        if (mode == KR_START_MINI_WINDOW || mode == KR_START_TRAY)
            m_bShowMiniWindow = true;
    } else if (sFirst == u"/min" || sFirst == u"/tray") {
        // The sender's start-up decides whether this window is woken.
    } else if (sFirst == u"stop") {
        if (args.m_args.GetCount() > 1 && args.m_args[1] == u"/all")
            KrStopAllJobs(KrSettings(), u"stop /all");
        else
            StopJobsByName(*this, args);
    } else {
        bool bTmpJob = false;
        CStringW sCommand, sJobName, sErr;
        if (!KrProcessCommandLine(KrSettings(), args, bTmpJob, sCommand, sJobName, sErr)) {
            NerMainLog().Printf(u"===OnCopyData command line error: %s\n", sErr);
            return 0;
        }
        if (!KrWithdrawUnattendedRuns(sErr))
            NerMainLog().Printf(u"===OnCopyData command line error: %s\n", sErr);
    }

    if (m_bShowMiniWindow && !MiniWindowExists())
        ShowMiniWindow();
    return 0;
}

LRESULT KrMainFrmCommon::OnMiniMode(WORD, WORD wID, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Mini Mode %d\n", static_cast<int>(wID));
    const HWND hMain = GetWindowHandle();
    switch (wID) {
    case kKrCmdFullMode:
        if (!m_bFullWindow)
            return 0;
        CloseMiniWindow();
        ::ShowWindow(hMain, SW_SHOW);
        if ((::GetWindowLongW(hMain, GWL_STYLE) & WS_MINIMIZE) != 0)
            ::ShowWindow(hMain, SW_RESTORE);
        g_nStartWindowMode = KR_START_NORMAL;
        return 0;
    case kKrCmdMiniMode:
        if (!m_bFullWindow)
            return 0;
        // The main window goes only when the mini window takes its place: a hidden main window
        // without one would leave nothing to bring it back.
        if (!MiniWindowExists() && !ShowMiniWindow()) {
            NerMainLog().Printf(u"Mini Mode: no mini window can be shown, the main window stays\n");
            return 0;
        }
        ::ShowWindow(hMain, SW_HIDE);
        g_nStartWindowMode = KR_START_MINI_WINDOW;
        return 0;
    case kKrCmdTrayMode:
        // Minimised first, as the window goes to the tray; hidden only where an icon can bring
        // it back.
        ::ShowWindow(hMain, SW_MINIMIZE);
        HideToTray(u"Tray Icon");
        CloseMiniWindow();
        if (!m_bTrayVisible) {
            ShowTrayIcon();
            return 0;
        }
        g_nStartWindowMode = KR_START_TRAY;
        return 0;
    default:
        return 0;
    }
}

LRESULT KrMainFrmCommon::OnHelpManual(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Help -> Manual\n");
    OpenWebPage(KrGetLocalizedWebPage(u"manual.html"));
    return 0;
}

LRESULT KrMainFrmCommon::OnHelpFaq(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Help -> FAQ\n");
    OpenWebPage(KrGetLocalizedWebPage(u"faq.html"));
    return 0;
}

void KrMainFrmCommon::OpenWebPage(const CStringW& sAddress) {
    CStringW sErr;
    if (KrProgramStarter().Open(sAddress, u"open", sErr))
        return;
    // The main window has no parent, so the box falls back to the main window.
    KrMsgBox(::GetParent(GetWindowHandle()), u"Cannot show web page: " + sErr, MB_ICONERROR);
}

} // namespace NER
