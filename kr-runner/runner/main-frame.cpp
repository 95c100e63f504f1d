// The runner's hidden main frame with its tray icon (main-frame.h).
#include "kr-runner/runner/main-frame.h"

#include <map>

#include "kr-runner/runner/job-runners.h"
#include "kr-runner/runner/micro-progress.h"
#include "krfilesys-gui/main-program/kr-about-dlg.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "krfilesys-gui/main-program/kr-sleep-watch.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/collections/ner-ref.h"
#include "portable/system/ner-error.h"
#include "platform-gui/shell/session-events.h"
#include "platform-gui/shell/session-signals.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/on-file-change.h"
#include "synclib/jobs/program-state.h"
#include "windows-gui/gui/NerGui.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "windows-gui/gui/NerResourceModule.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char16_t* kDebugMenuKey = u"Software\\Nerin Systems\\Korvelan";
constexpr const char16_t* kDebugMenuValue = u"EnableDebugMenu";
constexpr int kAboutImage = 220;
constexpr DWORD kFrameStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
constexpr DWORD kFrameExStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;

bool DebugMenuEnabled() {
    DWORD dw = 0;
    CStringW sErr;
    // An unreadable value counts as absent.
    return NerRegReadDwordEx(dw, HKEY_CURRENT_USER, kDebugMenuKey, kDebugMenuValue, KEY_READ, sErr) &&
           dw != 0;
}

HICON LoadTrayIcon(int nId) {
    return static_cast<HICON>(
        ::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(nId), IMAGE_ICON, 16, 16, 0));
}

UINT BoxFlags(KrRunnerBoxIcon icon) {
    switch (icon) {
    case KR_RUNNER_BOX_ERROR:
        return MB_ICONERROR;
    case KR_RUNNER_BOX_WARNING:
        return MB_ICONWARNING;
    case KR_RUNNER_BOX_INFO:
        return MB_ICONINFORMATION;
    }
    return 0;
}

} // namespace

KrRunnerFrameBoxes KrRunnerDefaultFrameBoxes() {
    KrRunnerFrameBoxes boxes;
    boxes.plain = [](HWND h, const CStringW& s, UINT t) { return KrRunnerMessageBox(h, s, t); };
    boxes.timed = [](HWND h, const CStringW& s, UINT t) { return KrRunnerMessageBoxTimeout(h, s, t); };
    return boxes;
}

CStringW KrRunnerTrayTipTitle() {
    return g_bRunnerCentralServerMode ? CStringW(u"(Korvelan CC Runner)") : CStringW(u"(Korvelan Runner)");
}

CKrRunnerMainFrame::CKrRunnerMainFrame(KrRunnerFrameBoxes boxes)
    : m_boxes(std::move(boxes)), m_makePopup([](HWND hFrame) { return KrCreateRunnerPopup(hFrame); }) {
    KrRegMsgs();
}

CKrRunnerMainFrame::~CKrRunnerMainFrame() {
    if (m_bSessionWatch) {
        gui::NerGuiStopSessionSignals();
        gui::NerGuiStopSessionEvents();
    }
    if (m_bListening)
        KrSettings().RemoveListener(this);
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        DestroyWindow();
    ReleasePopup();
    if (m_bLoopAdded)
        KrGuiAppModule().RemoveMessageLoop();
}

bool CKrRunnerMainFrame::CreateFrame(CStringW& sErr) {
    // The frame joins the loop when its window is created: the loop must exist by then.
    m_bLoopAdded = KrGuiAppModule().AddMessageLoop(&m_loop) != FALSE;
    if (Create(nullptr, nullptr, nullptr, kFrameStyle, kFrameExStyle) == nullptr) {
        sErr = u"Cannot Create MainFrame: " + NerGetLastErrorText();
        return false;
    }
    KrSettings().AddListener(this);
    m_bListening = true;
    return true;
}

BOOL CKrRunnerMainFrame::PreTranslateMessage(MSG* pMsg) {
    return WTL::CFrameWindowImpl<CKrRunnerMainFrame>::PreTranslateMessage(pMsg);
}

LRESULT CKrRunnerMainFrame::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (WTL::CMessageLoop* pLoop = KrGuiAppModule().GetMessageLoop())
        pLoop->AddMessageFilter(this);
    else
        NerAssertReport(__FILE__, __LINE__, 0, u"pLoop != NULL", 0);
    m_nBusy = 0;
    if (FAILED(::SetWindowTheme(m_hWnd, u"explorer", nullptr)))
        NerAssertReport(__FILE__, __LINE__, 0, u"bRes", 0);
    m_aIcons[0] = LoadTrayIcon(kKrRunnerIdleIcon);
    for (int i = 1; i < kIconCount; ++i)
        m_aIcons[i] = LoadTrayIcon(kKrRunnerBusyIcons[i - 1]);
    CreateRunnerTrayIcon();
    // Boxes without an owner are the frame's, and a job row of the popup opens the tray menu.
    KrSetMsgBoxMainWindow(m_hWnd);
    KrSetRunnerTrayMenuBuilder(&CKrRunnerMainFrame::BuildTrayMenu);
    if (g_bShowProgressMiniWindow) {
        m_pPopup = m_makePopup ? m_makePopup(m_hWnd) : nullptr;
        KrSetRunnerPopup(m_pPopup);
    }
    ::SetTimer(m_hWnd, reinterpret_cast<UINT_PTR>(this), kFirstStepMs, nullptr);
    bHandled = FALSE;
    return 0;
}

bool CKrRunnerMainFrame::CreateRunnerTrayIcon() {
    HMENU hMenu = m_trayIcon.GetMenu();
    if (hMenu == nullptr) {
        // One popup, "_POPUP_", whose entries are made each time it opens.
        hMenu = ::CreatePopupMenu();
        HMENU hPopup = ::CreatePopupMenu();
        if (hMenu != nullptr && hPopup != nullptr) {
            ::AppendMenuW(hPopup, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(hMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(hPopup), u"_POPUP_");
        } else if (hPopup != nullptr) {
            ::DestroyMenu(hPopup);
        }
    }
    m_hTrayMenu = hMenu;
    if (!m_trayIcon.Create(m_hWnd, kKrRunnerTrayIconId, m_aIcons[0], kKrRunnerTrayIconTip, hMenu,
                           KrRegMsgs().m_uTray)) {
        if (!m_bNoTrayLogged)
            NerMainLog().Printf(
                u"=== Kr-Runner: no tray host runs, so the runner has no tray icon and runs on "
                u"hidden (error %d) ===\n",
                static_cast<int>(NerGetLastError()));
        m_bNoTrayLogged = true;
        return false;
    }
    RebuildTrayTip();
    return true;
}

LRESULT CKrRunnerMainFrame::OnTrayHostCame(UINT, WPARAM, LPARAM, BOOL&) {
    if (m_bQuitting)
        return 0;
    if (!m_trayIcon.Exists()) {
        if (CreateRunnerTrayIcon())
            NerMainLog().Printf(u"Tray icon: made for the new tray host\n");
    } else if (m_trayIcon.OnTaskbarCreated()) {
        NerMainLog().Printf(u"Tray icon: added again to the new tray host\n");
    }
    return 0;
}

LRESULT CKrRunnerMainFrame::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (WTL::CMessageLoop* pLoop = KrGuiAppModule().GetMessageLoop())
        pLoop->RemoveMessageFilter(this);
    bHandled = FALSE;
    return 0;
}

LRESULT CKrRunnerMainFrame::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (wParam != reinterpret_cast<UINT_PTR>(this)) {
        bHandled = FALSE;
        return 0;
    }
    if (!m_bQuitting)
        GuiControlCenterRunnerStep(*this);
    return 0;
}

LRESULT CKrRunnerMainFrame::OnMenuSelect(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    const WORD wItem = LOWORD(wParam);
    const WORD wFlags = HIWORD(wParam);
    HMENU hMenu = reinterpret_cast<HMENU>(lParam);
    if (wFlags == 0xFFFF && hMenu == nullptr)
        return 0;
    if ((wFlags & MF_POPUP) == 0) {
        bHandled = FALSE;
        return 0;
    }
    if (hMenu == m_trayIcon.GetMenu() && hMenu != nullptr && wItem == 0) {
        if (HMENU hSub = ::GetSubMenu(hMenu, 0)) {
            for (int n = ::GetMenuItemCount(hSub); n > 0; --n)
                ::DeleteMenu(hSub, 0, MF_BYPOSITION);
            BuildTrayMenu(hSub);
        }
    }
    return 0;
}

void CKrRunnerMainFrame::BuildTrayMenu(HMENU hMenu) {
    const CStringW sAbout = CLocalizedString::LookupByName(u"Cmd_AppAbout", u"About...");
    NerAppendMenuItem(hMenu, KR_RUNNER_CMD_ABOUT, sAbout.GetString(), nullptr, kAboutImage, true, false);
    if (DebugMenuEnabled()) {
        // The developers' own entries: fixed English texts.
        ::AppendMenuW(hMenu, MF_SEPARATOR, 0, nullptr);
        NerAppendMenuItem(hMenu, KR_RUNNER_CMD_CRASH_SIM, u"Crash Sim", nullptr, 0, true, false);
        NerAppendMenuItem(hMenu, KR_RUNNER_CMD_SHUTDOWN_SIM, u"Shuwdown Sim", nullptr, 0, true, false);
        NerAppendMenuItem(hMenu, KR_RUNNER_CMD_SLEEP_SIM, u"Sleep Sim", nullptr, 0, true, false);
        NerAppendMenuItem(hMenu, KR_RUNNER_CMD_RESUME_SIM, u"Resume Sim", nullptr, 0, true, false);
    }
    ::AppendMenuW(hMenu, MF_SEPARATOR, 0, nullptr);
    const CStringW sExit = CLocalizedString::LookupByName(u"Cmd_AppExit", u"Exit");
    NerAppendMenuItem(hMenu, KR_RUNNER_CMD_EXIT, sExit.GetString(), u"Alt+X", 0, true, false);
}

CStringW CKrRunnerMainFrame::RebuildTrayTip() {
    // The lines in the order of the jobs' names, whatever order the map keeps them in.
    std::map<CStringW, CStringW> lines;
    for (POSITION pos = m_trayTipLines.GetStartPosition(); pos != nullptr;) {
        CStringW sName, sLine;
        m_trayTipLines.GetNextAssoc(pos, sName, sLine);
        lines[sName] = sLine;
    }
    CStringW sTip = KrRunnerTrayTipTitle();
    for (const auto& [sName, sLine] : lines)
        sTip += u"\n" + sLine;
    m_trayIcon.SetTip(sTip.GetString());
    return sTip;
}

// ---- the job list's notices ----

void CKrRunnerMainFrame::OnJobStateChanged(CSyncJobFromList* pJob) {
    QueueJobNotice(pJob, false);
}

void CKrRunnerMainFrame::OnJobProgressChanged(CSyncJobFromList* pJob, int32_t, const CStringW&) {
    QueueJobNotice(pJob, true);
}

void CKrRunnerMainFrame::QueueJobNotice(CSyncJobFromList* pJob, bool bProgressOnly) {
    if (pJob == nullptr)
        return;
    bool bPost = false;
    {
        std::lock_guard<std::mutex> hold(m_noticeLock);
        m_notices.push_back({pJob->m_options.Name, bProgressOnly});
        bPost = !m_bNoticePosted;
        m_bNoticePosted = true;
    }
    // One message stands for every notice queued before it is handled.
    if (bPost && m_hWnd != nullptr)
        ::PostMessageW(m_hWnd, kJobNoticeMessage, 0, 0);
}

LRESULT CKrRunnerMainFrame::OnJobNotices(UINT, WPARAM, LPARAM, BOOL&) {
    std::vector<JobNotice> notices;
    {
        std::lock_guard<std::mutex> hold(m_noticeLock);
        notices.swap(m_notices);
        m_bNoticePosted = false;
    }
    for (const JobNotice& n : notices)
        ShowJobState(n.name, n.bProgressOnly);
    return 0;
}

void CKrRunnerMainFrame::ShowJobState(const CStringW& sJobName, bool bProgressOnly) {
    if (m_bQuitting)
        return;
    CSyncJobFromList* pJob = KrSettings().FindJobByName(sJobName);
    if (pJob == nullptr)
        return;
    if (bProgressOnly)
        ShowJobProgressInShell(pJob, -1);
    else
        ShowJobStateInShell(pJob);
}

// ---- what the step asks ----

void CKrRunnerMainFrame::SetBusy(bool bBusy) {
    // The step and the job notices share the busy state shown, so the count stays 0 or 1.
    if (bBusy == m_bAnyJobBusy)
        return;
    m_bAnyJobBusy = bBusy;
    KrMainFrmCommon::SetBusy(bBusy);
}

void CKrRunnerMainFrame::ExpireTooltipJobs(int64_t) {
    // The lines' removal times are on the window layer's clock, as the timer's.
    ExpireTrayTipLines();
}

void CKrRunnerMainFrame::StartStepTimer(uint32_t milliseconds) {
    if (m_hWnd != nullptr && !m_bQuitting)
        ::SetTimer(m_hWnd, reinterpret_cast<UINT_PTR>(this), milliseconds, nullptr);
}

void CKrRunnerMainFrame::KillStepTimer() {
    if (m_hWnd != nullptr)
        ::KillTimer(m_hWnd, reinterpret_cast<UINT_PTR>(this));
}

void CKrRunnerMainFrame::PostClose(UINT_PTR reason) {
    if (m_hWnd != nullptr)
        ::PostMessageW(m_hWnd, WM_CLOSE, reason, 0);
}

void CKrRunnerMainFrame::ShowTimedBox(const CStringW& sText, KrRunnerBoxIcon icon) {
    if (m_boxes.timed)
        m_boxes.timed(m_hWnd, sText, BoxFlags(icon));
}

int CKrRunnerMainFrame::RunMessageLoop() {
    return m_loop.Run();
}

// ---- commands ----

LRESULT CKrRunnerMainFrame::OnAbout(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Help -> About\n");
    const CStringW sTitle = g_bRunnerCentralServerMode ? CStringW(u"Korvelan Control Center Runner")
                                                       : CStringW(u"Korvelan Local Runner");
    CNerRefPtr<CKrAboutDlg> dlg(new CKrAboutDlg(sTitle, u"Korvelan.ico", CStringW(), CStringW()));
    dlg->DoModal(m_hWnd);
    return 0;
}

LRESULT CKrRunnerMainFrame::OnSimCrash(WORD, WORD, HWND, BOOL&) {
    KrSimulateCrash();
}

LRESULT CKrRunnerMainFrame::OnSimShutdown(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Help -> Shuwdown Sim\n");
    BOOL bHandled = TRUE;
    OnQueryEndSession(WM_QUERYENDSESSION, 0, 0, bHandled);
    OnEndSession(WM_ENDSESSION, TRUE, 0, bHandled);
    return 0;
}

LRESULT CKrRunnerMainFrame::OnSimSleep(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Help -> Sleep Sim\n");
    BOOL bHandled = TRUE;
    OnPowerSleep(WM_POWERBROADCAST, PBT_APMSUSPEND, 0, bHandled);
    return 0;
}

LRESULT CKrRunnerMainFrame::OnSimResume(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Help -> Resume Sim\n");
    BOOL bHandled = TRUE;
    OnPowerSleep(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0, bHandled);
    return 0;
}

LRESULT CKrRunnerMainFrame::OnExit(WORD, WORD, HWND, BOOL&) {
    ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    return 0;
}

LRESULT CKrRunnerMainFrame::OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    // The default processing of SC_CLOSE would send a second WM_CLOSE of its own: a refused
    // close would show its box twice.
    if ((wParam & 0xFFF0) == SC_CLOSE)
        ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    else
        bHandled = FALSE;
    return 0;
}

void CKrRunnerMainFrame::OnLogoffHook() {
    NerMainLog().Printf(u"=== Kr-Runner: the session ends: stopping the jobs ===\n");
    g_bShuttingDown = true;
    CKorvelanSettings& settings = KrSettings();
    const CStringW sReason(u"Windows Logoff");
    KrStopAllMonitoring(settings, sReason, false);
    KrStopAllJobs(settings, sReason);
    WaitJobs();
    PostClose(kKrCloseByShutdownSignal);
}

// ---- the close ----

LRESULT CKrRunnerMainFrame::OnClose(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    NerMainLog().Printf(u"=== Close App received ===\n");
    if (wParam != kKrCloseByShutdownSignal && !g_bAllowUserToExit) {
        if (m_boxes.plain)
            m_boxes.plain(m_hWnd, kKrRunnerCloseRefused, MB_ICONWARNING);
        return 0;
    }
    if (m_bQuitting)
        return 0;
    // A user's close stops the running jobs: only after a yes.
    if (wParam != kKrCloseByShutdownSignal) {
        int running = 0;
        CKorvelanSettings& jobs = KrSettings();
        for (int i = 0; i < jobs.GetJobCount(); ++i)
            if (CSyncJobFromList* pJob = jobs.GetJobAt(i); pJob != nullptr && pJob->IsBusy())
                ++running;
        if (running > 0) {
            CStringW question;
            question.Format(kKrRunnerQuitQuestion, running);
            if (!m_boxes.plain ||
                m_boxes.plain(m_hWnd, question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
                NerMainLog().Printf(u"=== Close App: the user kept %d running jobs ===\n", running);
                return 0;
            }
        }
    }
    m_bQuitting = true;
    g_bShuttingDown = true;
    KillStepTimer();
    CKorvelanSettings& settings = KrSettings();
    KrStopAllJobs(settings, CStringW(u"Forced Stop"));
    KrStopAllMonitoring(settings, CStringW(u"Quitting Korvelan"), false);
    KrWaitJobs();
    // The notices of the jobs' last states are of no use any more.
    KrSettings().RemoveListener(this);
    m_bListening = false;
    {
        std::lock_guard<std::mutex> hold(m_noticeLock);
        m_notices.clear();
    }
    // Each job cleaned up and removed, so its sink goes with it; one still busy after the wait
    // is dropped with the rest.
    while (settings.GetJobCount() > 0) {
        CSyncJobFromList* pJob = settings.GetJobAt(0);
        if (pJob == nullptr)
            break;
        pJob->Cleanup();
        if (!settings.RemoveJob(pJob))
            break;
    }
    settings.DeleteAllJobs();
    // The icons, the animation and the tray icon; then the popup.
    ReleaseResources();
    ReleasePopup();
    bHandled = FALSE;
    return 0;
}

void CKrRunnerMainFrame::ReleasePopup() {
    KrSetRunnerTrayMenuBuilder(nullptr);
    if (KrGetMsgBoxMainWindow() == m_hWnd)
        KrSetMsgBoxMainWindow(nullptr);
    if (m_pPopup == nullptr)
        return;
    KrSetRunnerPopup(nullptr);
    delete m_pPopup;
    m_pPopup = nullptr;
}

std::unique_ptr<IKrRunnerFrame> KrRunnerCreateMainFrame(CStringW& sErr) {
    auto frame = std::make_unique<CKrRunnerMainFrame>(KrRunnerDefaultFrameBoxes());
    if (!frame->CreateFrame(sErr))
        return nullptr;
    frame->StartSessionWatch();
    return frame;
}

void CKrRunnerMainFrame::StartSessionWatch() {
    // The computer's sleep and shutdown reach the frame as the power and session messages;
    // SIGTERM and SIGHUP from the session end it as a log-off does.
    std::string detail;
    if (!gui::NerGuiStartSessionEvents(NerPowerEventOptions{}, detail) || !detail.empty())
        NerMainLog().Printf(u"Power and session events: %s\n", NerUtf8ToWide(detail.c_str()));
    detail.clear();
    if (!gui::NerGuiStartSessionSignals(detail))
        NerMainLog().Printf(u"End of session signals: %s\n", NerUtf8ToWide(detail.c_str()));
    m_bSessionWatch = true;
}

} // namespace NER
