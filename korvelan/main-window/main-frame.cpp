// The main frame's life: construction, the window's creation and the host's creation event,
// the start job, the placement and the pane sizes, the message loop's hooks, the timer, saving
// the state and the teardown.
#include "korvelan/main-window/main-frame.h"

#include <algorithm>

#include "korvelan/main-program/logoff.h"
#include "korvelan/main-program/update-check.h"
#include "korvelan/main-program/single-instance.h"
#include "korvelan/main-window/direction-dropdown.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/startup/language.h"
#include "synclib/startup/policies.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "windows-gui/gui/NerResourceModule.h"
#include "windows-gui/gui/NerWindowPlacement.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

// The portable edition's flag of the system information (whose header cannot stand beside the
// window layer's).
extern bool g_bPortableApp;

namespace {

// The menu bar child window: visible child, clipped, a flat list toolbar without divider,
// resizing or parent alignment.
constexpr DWORD kMenuBarStyle = 0x5600194C;

// Icons of the window (program and portable edition) and of the common part's array.
constexpr int kIconProgram = 307;
constexpr int kIconPortable = 308;
constexpr int kIconFirstState = 135;

// OnLogoutAction of a job that is analysed and synchronised at log-off.
constexpr int32_t kLogoutAnalyzeAndSync = 2;
// The Job menu's New, which start-up runs on an empty job list.
constexpr WORD kKrCmdJobNew = 32514;

HICON LoadFrameIcon(int nId, int nSize) {
    return static_cast<HICON>(
        ::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(nId), IMAGE_ICON, nSize, nSize, 0));
}

} // namespace

CMainFrameV10::CMainFrameV10(CKorvelanSettings& settings) : m_settings(settings) {
    // Start-up owns the frame as a plain object and deletes it once the window has gone: this
    // reference stands for that owner, so the window's last internal release never deletes it.
    AddRef();
    SetStyle(kKrMainFrameStyle);
    // The frame's end ends the thread's message loop.
    SetQuitOnDestroy(true);
    // The frame is no dialog: a Return or an Escape no pane wants must not end the program.
    SetMainWindow(true);

    m_clrLightLine.m_nBack = static_cast<int32_t>(RGB(220, 220, 220));
    m_clrWindow.m_nBack = COLOR_WINDOW;
    m_clrWindow.m_bBackSys = true;
    m_clrMenu.m_nBack = COLOR_MENU;
    m_clrMenu.m_bBackSys = true;
    m_clrInfo.m_nBack = COLOR_INFOBK;
    m_clrInfo.m_bBackSys = true;
    m_clrLink.m_nText = COLOR_HOTLIGHT;
    m_clrLink.m_bTextSys = true;
    m_clrLink.m_nBack = COLOR_INFOBK;
    m_clrLink.m_bBackSys = true;

    const UINT codePage = static_cast<UINT>(CLocalizedString::GetCodePage());
    m_fontMain.InitDerived(codePage, 2, false);
    m_fontUpdate.InitDerived(codePage, 2, false);
    m_fontLink.InitDerived(codePage, 2, false);
    m_fontLink.SetUnderline(true);
    m_fontToggle.InitDerived(codePage, 3, false);

    CreateMainLayout();

    Events(NerUIHostEvent::BeforeAttach)
        .Add(CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>(
            new CNerSimpleEventHandlerT<CMainFrameV10>(this, &CMainFrameV10::OnBeforeAttach)));
    WindowEvents().Add(CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, int>>(
        new CNer1ArgEventHandlerT<CMainFrameV10, int>(this, &CMainFrameV10::OnWindowEvent)));
}

CMainFrameV10::~CMainFrameV10() {
    ReleaseResources();
    if (m_UpdateThread.GetHandle() != nullptr)
        NerAssertReport(__FILE__, __LINE__, 0, u"m_UpdateThread.GetHandle() == NULL", 0);
}

HWND CMainFrameV10::CreateMainWindow() {
    // The class is named by the instance GUID's text: a second start of the program finds the
    // running one's window by that name alone, to hand its command line over. Registered anew
    // for each window, so that the name stands for this class whatever was registered under it
    // since the last one.
    ATL::CWndClassInfo& wc = GetWndClassInfo();
    wc.m_name = KrMainWindowClassName(g_bPortableApp).GetString();
    wc.m_wc.lpszClassName = wc.m_name.c_str();
    wc.m_atom = 0;
    return Create(nullptr, nullptr, KrGetProductName().GetString(), kKrMainFrameStyle, 0);
}

bool CMainFrameV10::OnBeforeAttach() {
    HWND hWnd = GetHostWindowHandle();
    if (hWnd != nullptr && m_commandBar.m_hWnd == nullptr) {
        RECT rc{0, 0, 0, 0};
        if (m_commandBar.Create(hWnd, rc, nullptr, kMenuBarStyle, 0, kKrMenuBarControlId) == nullptr)
            NerMainLog().Printf(u"Cannot create the menu bar\n");
    }
    return false;
}

bool CMainFrameV10::OnWindowEvent(int nCode) {
    if (nCode == NerUIEvent::Created)
        OnCreate();
    return false;
}

void CMainFrameV10::OnCreate() {
    SetTitle(KrGetProductName().GetString());

    if (WTL::CMessageLoop* pLoop = KrGuiAppModule().GetMessageLoop()) {
        pLoop->AddMessageFilter(this);
        pLoop->AddIdleHandler(this);
    } else {
        NerAssertReport(__FILE__, __LINE__, 0, u"pLoop != NULL", 0);
    }

    const int bigIcon = g_bPortableApp ? kIconPortable : kIconProgram;
    if (HICON hBig = LoadFrameIcon(bigIcon, ::GetSystemMetrics(SM_CXICON)))
        SetIcon(hBig);
    m_aIcons[0] = LoadFrameIcon(bigIcon, 16);
    for (int i = 1; i < kIconCount; ++i)
        m_aIcons[i] = LoadFrameIcon(kIconFirstState + i - 1, 16);

    for (CJobSideToolbarButton& side : m_sides)
        side.SetMainFrame(this, m_hWnd);

    KrMainFrmCommon::CreateMenuBar(m_hMenuBar);
    if (m_commandBar.m_hWnd != nullptr)
        m_commandBar.AttachMenu(m_hMenuBar);

    if (FAILED(::SetWindowTheme(m_hWnd, u"explorer", nullptr)))
        NerAssertReport(__FILE__, __LINE__, 0, u"bRes", 0);
    m_bShowMiniWindow = false;
    InitJumpList();

    // How the program starts: the command line's window mode under the policies.
    m_bTrayVisible = m_settings.m_ProgOptions.m_bShowSystemTrayIcon;
    m_bFullWindow = true;
    const int32_t mode = g_nStartWindowMode.load();
    if (mode == KR_START_TRAY_FORCED || KrPolicyOn(u"ForceTray")) {
        m_bTrayVisible = true;
        m_bFullWindow = false;
    } else if (mode == KR_START_MINI_WINDOW_FORCED || KrPolicyOn(u"ForceMiniMode")) {
        m_bShowMiniWindow = true;
        m_bFullWindow = false;
    } else if (mode == KR_START_MINI_WINDOW) {
        m_bShowMiniWindow = true;
    } else if (mode == KR_START_TRAY) {
        m_bTrayVisible = true;
    } else {
        m_bShowAtStart = true;
    }

    CreateTrayIcon(m_bTrayVisible);
    if (m_bShowMiniWindow)
        ShowMiniWindow();
    if (m_bShowAtStart)
        ::SetForegroundWindow(m_hWnd);
    StartDeviceWatch();

    CStringW sLogoffJobs;
    for (int32_t i = 0; i < m_settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = m_settings.GetJobAt(i);
        if (pJob != nullptr && pJob->m_options.OnLogoutAction == kLogoutAnalyzeAndSync)
            sLogoffJobs += pJob->m_options.Name + u"\n";
    }
    if (!sLogoffJobs.IsEmpty())
        KrCheckAutoEndTasks(
            CLocalizedString::LookupByName(u"Str_SyncOnLogoffJobs", u"Sync on Logoff is set for jobs:") +
            u"\n" + sLogoffJobs);

    // The update checks and the daily log clean-up, until the frame closes.
    g_bKrMainFrameClosing.store(false);
    CStringW sThreadErr;
    if (!m_UpdateThread.Start(&KrUpdateCheckThreadProc, m_hWnd, THREAD_PRIORITY_BELOW_NORMAL, sThreadErr))
        NerMainLog().Printf(u"Cannot start the update check: %s\n", sThreadErr);

    if (::SetTimer(m_hWnd, GetTimerId(), static_cast<UINT>(FramePeriodMs()), nullptr) != 0)
        m_bTimerRunning = true;
}

int CMainFrameV10::FramePeriodMs() const {
    return std::max(1, m_settings.m_ProgOptions.m_nAutoJobQuantSec) * 1000;
}

// ---- start-up ----

void CMainFrameV10::SelectStartJob() {
    if (m_settings.GetJobCount() == 0) {
        BOOL bHandled = TRUE;
        OnJobNew(0, kKrCmdJobNew, nullptr, bHandled);
        return;
    }
    CStringW sJob = m_settings.GetStoredCurrentJobName();
    CStringW sGroup = m_settings.GetStoredCurrentGroupName();
    if ((sGroup.IsEmpty() && sJob.IsEmpty()) ||
        (sGroup.IsEmpty() && m_settings.FindJobByName(sJob) == nullptr))
        sJob = m_settings.GetJobAt(0)->m_options.Name;
    const CJobGroup* pGroup = m_settings.FindGroup(sGroup);
    if (pGroup == nullptr || (!m_settings.m_ProgOptions.m_bShowSystemGroups &&
                              (pGroup->Type == KR_GROUP_SYNC_JOBS || pGroup->Type == KR_GROUP_BACKUP_JOBS)))
        sGroup.Empty();
    m_settings.SetCurrentJobAndGroup(sJob, sGroup);
}

void CMainFrameV10::RestoreWindowPlacement() {
    CNerWindowPlacement wp;
    static_cast<WINDOWPLACEMENT&>(wp) = m_wpSaved;
    const bool bRead = wp.Load(kKrMainFrameKey, kKrWinPosPrefix, HKEY_CURRENT_USER);
    if (bRead && !::IsRectEmpty(&wp.rcNormalPosition) && wp.IsOnScreen()) {
        if ((m_nCmdShow == SW_SHOWNORMAL || m_nCmdShow == SW_SHOWDEFAULT) && wp.showCmd != 0 &&
            wp.showCmd != SW_SHOWNORMAL)
            m_nCmdShow = static_cast<int>(wp.showCmd);
        wp.showCmd = SW_HIDE;
        wp.length = CNerWindowPlacement::kRecordSize;
        ::SetWindowPlacement(m_hWnd, &wp);
        m_wpSaved = wp;
    } else {
        const RECT place = NerFirstWindowRect(640, 480, 66);
        ::SetWindowPos(m_hWnd, nullptr, place.left, place.top, place.right - place.left,
                       place.bottom - place.top, SWP_NOZORDER | SWP_SHOWWINDOW);
    }

    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const int clientWidth = client.right - client.left;
    const int clientHeight = client.bottom - client.top;
    DWORD value = 0;
    m_nJobListWidth =
        ReadDword(u"JobListWidth", value) && value != 0 ? static_cast<int>(value) : clientWidth / 3;
    value = 0;
    m_nJobTreeWidth =
        ReadDword(u"JobTreeWidth", value) && value != 0 ? static_cast<int>(value) : clientWidth / 4;
    value = 0;
    const int logHeight = ReadDword(u"LogsWidth", value) && value != 0 ? static_cast<int>(value)
                                                                       : std::max(clientHeight / 3, 200);
    SetPaneSize(KR_PANE_LOG_AREA, logHeight);
    value = 0;
    m_nFiltersWidth =
        ReadDword(u"FiltersWidth", value) && value >= 40 ? static_cast<int>(value) : clientWidth / 5;

    m_pSyncTreeSelector->SetProperty(NerUIProp::MinHeight, 350);
    m_pJobViewSelector->SetProperty(NerUIProp::MinWidth, 150);
}

void CMainFrameV10::ShowAtStart() {
    RestoreWindowPlacement();
    DWORD dwTree = 1;
    ReadDword(u"TreeViewSelected", dwTree);
    ShowJobView(dwTree != 0 ? KR_JOBVIEW_TREE : KR_JOBVIEW_LIST);
    if (!m_bShowAtStart && !m_bShowMiniWindow)
        HideToTray(u"Start in the tray");
    else
        ::ShowWindow(m_hWnd, m_bShowAtStart ? m_nCmdShow : SW_HIDE);
}

void CMainFrameV10::WaitForUpdateThread() {
    if (m_UpdateThread.HasValidHandle())
        KrWakeUpdateCheck();
    m_UpdateThread.WaitPumpingMessages();
    m_UpdateThread.CloseThreadHandle();
}

// ---- the message loop's hooks ----

BOOL CMainFrameV10::OnIdle() {
    // The all-jobs list shows the current job once it has painted: its row exists by then even
    // when the list was made after the job became current.
    if (m_pAllJobsPane != nullptr) {
        KrJobListViewCommon& list = m_pAllJobsPane->GetView();
        if (list.IsPainted() && !list.m_bInitialCurrentApplied) {
            list.JobSetCurrentWithGroup(nullptr, m_settings.GetCurrentJob());
            list.m_bInitialCurrentApplied = true;
        }
    }
    if (!m_bFirstIdleDone) {
        m_bFirstIdleDone = true;
        if (m_settings.GetJobCount() == 1 && g_nStartWindowMode.load() == KR_START_NORMAL &&
            m_settings.GetCurrentJob() != nullptr)
            ShowFirstJobHint(0);
    }
    return FALSE;
}

BOOL CMainFrameV10::PreTranslateMessage(MSG* pMsg) {
    return TranslateKey(pMsg) ? TRUE : FALSE;
}

// ---- teardown ----

void CMainFrameV10::OnDestroy() {
    if (WTL::CMessageLoop* pLoop = KrGuiAppModule().GetMessageLoop()) {
        pLoop->RemoveIdleHandler(this);
        pLoop->RemoveMessageFilter(this);
    } else {
        NerAssertReport(__FILE__, __LINE__, 0, u"pLoop != NULL", 0);
    }
    ReleaseResources();
    HideBalloon();
}

void CMainFrameV10::ReleaseResources() {
    if (m_bShutdownDone)
        return;
    m_bShutdownDone = true;
    m_settings.RemoveListener(this);
    if (m_pDirectionDropdown != nullptr) {
        if (::IsWindow(m_pDirectionDropdown->m_hWnd))
            m_pDirectionDropdown->DestroyWindow();
        m_pDirectionDropdown->Release();
        m_pDirectionDropdown = nullptr;
    }
    if (m_bTimerRunning) {
        if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
            ::KillTimer(m_hWnd, GetTimerId());
        m_bTimerRunning = false;
    }
    KrMainFrmCommon::ReleaseResources();
}

void CMainFrameV10::SaveState() {
    if (m_settings.GetJobCount() == 0)
        return;
    WriteString(u"CurrentJobName", m_settings.GetCurrentJobName());
    if (const CJobGroup* pGroup = m_settings.GetCurrentGroup())
        WriteString(u"CurrentGroupName", pGroup->Name);
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
        CNerWindowPlacement wp;
        wp.GetFrom(m_hWnd);
        // A hidden or minimised window comes back in its normal place.
        if (!::IsWindowVisible(m_hWnd) || ::IsIconic(m_hWnd))
            wp.showCmd = SW_SHOWNORMAL;
        wp.Save(kKrMainFrameKey, kKrWinPosPrefix, HKEY_CURRENT_USER);
        int logHeight = 0;
        if (m_settings.m_ViewSwitches.ShowLog && GetPaneSize(KR_PANE_LOG_AREA, logHeight))
            WriteDword(u"LogsWidth", static_cast<DWORD>(logHeight));
    }
    WriteDword(u"FiltersWidth", static_cast<DWORD>(m_nFiltersWidth));
}

// ---- the common part's operations ----

void CMainFrameV10::StoreHintAnchors() {
    // The places of the state just set, not of the layout before it: the deferred relayout may
    // or may not have run by now, and the balloon would stand apart by what it moves.
    RelayoutNow();
    INerUIElement* anchors[kKrTipAnchorCount] = {m_sides[0].m_pPane, m_sides[1].m_pPane,
                                                 m_buttons[KR_BTN_ANALYZE].m_pPane,
                                                 m_buttons[KR_BTN_SYNC].m_pPane};
    for (int i = 0; i < kKrTipAnchorCount; ++i) {
        const CNerUIRect r = anchors[i]->GetRect();
        POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
        if (m_hWnd != nullptr)
            ::MapWindowPoints(m_hWnd, nullptr, corners, 2);
        g_aTipAnchors[i].m_rcScreen = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    }
}

// ---- registry ----

bool CMainFrameV10::ReadDword(const char16_t* pszName, DWORD& dwValue) {
    CStringW sErr;
    return NerRegReadDwordEx(dwValue, HKEY_CURRENT_USER, kKrMainFrameKey, pszName, 0, sErr);
}

void CMainFrameV10::WriteDword(const char16_t* pszName, DWORD dwValue) {
    CStringW sErr;
    if (!NerRegWriteDwordEx(dwValue, HKEY_CURRENT_USER, kKrMainFrameKey, pszName, 0, sErr))
        NerMainLog().Printf(u"Cannot save %s: %s\n", pszName, sErr);
}

void CMainFrameV10::WriteString(const char16_t* pszName, const CStringW& sValue) {
    CStringW sErr;
    if (!NerRegWriteStringEx(sValue, HKEY_CURRENT_USER, kKrMainFrameKey, pszName, 0, sErr))
        NerMainLog().Printf(u"Cannot save %s: %s\n", pszName, sErr);
}

} // namespace NER
