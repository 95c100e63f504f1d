// The common frame part in the desktop shell: the tray icon with its busy animation and its tip
// of running and just finished jobs, the taskbar button's progress, the jump list's tasks, and
// the program's own balloon that leads the user through a first job.
#include <map>

#include "krfilesys-gui/main-program/kr-balloon-tip.h"
#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/language.h"
#include "windows-gui/gui/KrTrayTip.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

constexpr const char* kSource = "MainFrm-common";
constexpr int kBusyAssertLine = 491;
constexpr char16_t kAppUserModelId[] = u"Nerin.Korvelan";

// The all-job tasks of the jump list after its separator.
struct AllJobsTask {
    int m_nTitleId;
    const char16_t* m_szArguments;
    int m_nIcon;
};
constexpr AllJobsTask kAllJobsTasks[] = {
    {54, u"analyze /all", -157},
    {55, u"sync /all", -170},
    {57, u"stop /all", -115},
};

// The hints' text ids by step come from the anchors; all share this title.
constexpr int kHintTitleId = kKrTipTitleTextId;

// The frames whose tray animation runs, by their thread timer's id (UI thread only).
std::map<UINT_PTR, KrMainFrmCommon*>& AnimatingFrames() {
    static std::map<UINT_PTR, KrMainFrmCommon*> frames;
    return frames;
}

bool AnyJobBusy(CKorvelanSettings& settings) {
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        const CSyncJobFromList* pJob = settings.GetJobAtNoRefresh(i);
        if (pJob != nullptr && pJob->IsBusy())
            return true;
    }
    return false;
}

// Busy jobs and jobs waiting to run.
int CountActiveJobs(CKorvelanSettings& settings) {
    int n = 0;
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        const CSyncJobFromList* pJob = settings.GetJobAtNoRefresh(i);
        if (pJob != nullptr && (pJob->IsBusy() || pJob->GetRunState() == RUN_state_requested))
            ++n;
    }
    return n;
}

CStringW AnalyzeArguments(const CStringW& sName) {
    return u"analyze \"" + sName + u"\"";
}

} // namespace

// ---- the tray icon ----

bool KrMainFrmCommon::HasTrayHost() {
    return NER::gui::NerGuiHasSystemTray();
}

bool KrMainFrmCommon::HideToTray(const char16_t* szWhat) {
    HWND hWnd = GetWindowHandle();
    if (hWnd == nullptr)
        return false;
    // The icon is the only way back to a hidden window: it must be in a running tray.
    bool bIcon = HasTrayHost() && (m_trayIcon.Exists() || CreateTrayIcon(true));
    if (bIcon)
        m_trayIcon.Show();
    if (bIcon && m_trayIcon.Exists()) {
        ::ShowWindow(hWnd, SW_HIDE);
        return true;
    }
    NerMainLog().Printf(
        u"%s: no tray host runs, so the main window is minimized instead of hidden into the tray\n",
        CStringW(szWhat));
    ::ShowWindow(hWnd, SW_MINIMIZE);
    return false;
}

bool KrMainFrmCommon::CreateTrayIcon(bool bVisible) {
    HMENU hMenu = m_trayIcon.GetMenu();
    if (hMenu == nullptr) {
        // The tray menu's one popup, which the frame fills each time it opens.
        hMenu = ::CreatePopupMenu();
        HMENU hPopup = ::CreatePopupMenu();
        if (hMenu != nullptr && hPopup != nullptr)
            ::AppendMenuW(hMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(hPopup),
                          KrGetProductName().GetString());
        else if (hPopup != nullptr)
            ::DestroyMenu(hPopup);
    }
    m_hTrayMenu = hMenu;
    const CStringW sTip = KrGetProductName();
    if (!m_trayIcon.Create(GetWindowHandle(), kTrayIconId, m_aIcons[0], sTip.GetString(), hMenu,
                           KrRegMsgs().m_uTray)) {
        NerMainLog().Printf(u"Tray icon: not created, no tray host runs (error %d)\n",
                            static_cast<int>(NerGetLastError()));
        return false;
    }
    if (!bVisible)
        m_trayIcon.Hide();
    RebuildTrayTip();
    return true;
}

LRESULT KrMainFrmCommon::OnTrayMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    m_trayIcon.OnCallback(wParam, lParam);
    return 0;
}

LRESULT KrMainFrmCommon::OnTaskbarCreated(UINT, WPARAM, LPARAM, BOOL&) {
    // A program started before the desktop's panel had no host for its icon: the first one gets it.
    if (!m_trayIcon.Exists()) {
        if (CreateTrayIcon(m_bTrayVisible))
            NerMainLog().Printf(u"Tray icon: made for the new tray host\n");
        return 0;
    }
    if (m_trayIcon.OnTaskbarCreated())
        NerMainLog().Printf(u"Tray icon: added again to the new tray host\n");
    else
        NerMainLog().Printf(u"Tray icon: the new tray host did not take it (error %d)\n",
                            static_cast<int>(NerGetLastError()));
    return 0;
}

void KrMainFrmCommon::SetBusy(bool bBusy) {
    if (bBusy) {
        if (++m_nBusy == 1 && m_uTrayTimer == 0) {
            m_nTrayFrame = 0;
            m_uTrayTimer = ::SetTimer(nullptr, 0, kTrayAnimationMs, &KrMainFrmCommon::OnTrayAnimationTimer);
            if (m_uTrayTimer != 0)
                AnimatingFrames()[m_uTrayTimer] = this;
        }
        return;
    }
    if (m_nBusy <= 0)
        NerAssertReport(kSource, kBusyAssertLine, 0, u"m_nBusy > 0", 0);
    if (--m_nBusy == 0) {
        StopTrayAnimation();
        m_trayIcon.SetIcon(m_aIcons[0]);
    }
}

void KrMainFrmCommon::OnTrayAnimationTimer(HWND, UINT, UINT_PTR idEvent, DWORD) {
    auto it = AnimatingFrames().find(idEvent);
    if (it == AnimatingFrames().end())
        return;
    KrMainFrmCommon* self = it->second;
    self->m_nTrayFrame = (self->m_nTrayFrame + 1) % kIconCount;
    self->m_trayIcon.SetIcon(self->m_aIcons[self->m_nTrayFrame]);
}

void KrMainFrmCommon::StopTrayAnimation() {
    if (m_uTrayTimer != 0) {
        ::KillTimer(nullptr, m_uTrayTimer);
        AnimatingFrames().erase(m_uTrayTimer);
        m_uTrayTimer = 0;
    }
    m_nTrayFrame = 0;
}

void KrMainFrmCommon::ReleaseShellPresence(bool bBalloon) {
    StopTrayAnimation();
    m_trayIcon.Remove();
    m_taskbar.ReleaseAll();
    if (bBalloon && m_pBalloon != nullptr) {
        if (m_pBalloon->m_hWnd != nullptr && ::IsWindow(m_pBalloon->m_hWnd))
            m_pBalloon->DestroyWindow();
        m_pBalloon->Release();
        m_pBalloon = nullptr;
    }
}

// ---- the tip and the taskbar ----

void KrMainFrmCommon::SetTipLine(CSyncJobFromList* pJob) {
    const CStringW sName = pJob->m_options.Name;
    m_trayTipLines.SetAt(sName, sName + u" " + pJob->GetRunStateText(pJob->GetRunState()));
}

CStringW KrMainFrmCommon::RebuildTrayTip() {
    const bool bPortable = NerIsPortableProfile();
    KrUpdateTrayTip(m_trayTipLines, bPortable);
    return KrBuildTrayTip(m_trayTipLines, bPortable);
}

void KrMainFrmCommon::ShowJobStateInShell(CSyncJobFromList* pJob) {
    if (pJob == nullptr)
        return;
    const int32_t nState = pJob->GetRunState();
    const CStringW sName = pJob->m_options.Name;
    const bool bHasLine = m_trayTipLines.Lookup(sName) != nullptr;
    if (bHasLine || pJob->IsBusy()) {
        m_trayTipExpiry.RemoveKey(sName);
        SetTipLine(pJob);
        RebuildTrayTip();
    }
    if (nState == RUN_state_analyze_done || nState == RUN_state_sync_done) {
        m_trayTipExpiry.SetAt(sName, static_cast<uint64_t>(::GetTickCount64()) + kTrayTipKeepMs);
        RebuildTrayTip();
    }
    const bool bBusy = AnyJobBusy(KrSettings());
    if (bBusy != m_bAnyJobBusy) {
        m_bAnyJobBusy = bBusy;
        SetBusy(bBusy);
    }
    if (!KrIsPausedState(nState))
        m_taskbar.SetProgressState(GetWindowHandle(), TBPF_NOPROGRESS);
}

void KrMainFrmCommon::ShowJobProgressInShell(CSyncJobFromList* pJob, int nPercent) {
    if (pJob != nullptr && pJob->IsBusy() && m_trayTipLines.Lookup(pJob->m_options.Name) != nullptr) {
        SetTipLine(pJob);
        RebuildTrayTip();
    }
    HWND hWnd = GetWindowHandle();
    if (nPercent < 0) {
        m_taskbar.SetProgressState(hWnd, TBPF_NOPROGRESS);
        return;
    }
    const int nActive = CountActiveJobs(KrSettings());
    if (nActive == 1) {
        m_taskbar.SetProgressState(hWnd, TBPF_NORMAL);
        m_taskbar.SetProgressValue(hWnd, static_cast<ULONGLONG>(nPercent), 100);
    } else if (nActive == 0) {
        m_taskbar.SetProgressState(hWnd, TBPF_NOPROGRESS);
    } else {
        m_taskbar.SetProgressState(hWnd, TBPF_INDETERMINATE);
    }
}

void KrMainFrmCommon::ExpireTrayTipLines() {
    const uint64_t now = static_cast<uint64_t>(::GetTickCount64());
    for (POSITION pos = m_trayTipExpiry.GetStartPosition(); pos != nullptr;) {
        CStringW sName;
        uint64_t until = 0;
        m_trayTipExpiry.GetNextAssoc(pos, sName, until);
        // The expiry entry stays: a job that runs again loses it when its state changes.
        if (until < now && m_trayTipLines.RemoveKey(sName))
            RebuildTrayTip();
    }
}

// ---- the jump list ----

bool KrMainFrmCommon::InitJumpList() {
    NerSetAppUserModelID(CStringW(kAppUserModelId));
    m_taskbar.SetAppID(CStringW(kAppUserModelId));
    if (!m_taskbar.CreateDestinationList())
        return false;
    m_taskbar.AddTask(CStringW(), CStringW(), 0, CStringW(), false);
    for (const AllJobsTask& t : kAllJobsTasks)
        m_taskbar.AddTask(CLocalizedString::LookupPlain(t.m_nTitleId), CStringW(), t.m_nIcon,
                          CStringW(t.m_szArguments), false);
    return RebuildJumpList();
}

bool KrMainFrmCommon::RebuildJumpList() {
    // The job entries are the ones before the first separator.
    const int nFirstSeparator = m_taskbar.FindSeparator(0);
    for (int i = 0; i < nFirstSeparator; ++i)
        m_taskbar.RemoveTask(0, false);
    CKorvelanSettings& settings = KrSettings();
    for (int32_t i = 0; i < settings.GetJobCount() && m_taskbar.GetTaskCount() < CNerTaskbar::kMaxTasks;
         ++i) {
        const CSyncJobFromList* pJob = settings.GetJobAtNoRefresh(i);
        if (pJob == nullptr)
            continue;
        const CStringW sName = pJob->m_options.Name;
        m_taskbar.InsertTask(i, sName, CStringW(), -KrGetJobDirectionIconId(pJob), AnalyzeArguments(sName),
                             false);
    }
    return m_taskbar.CommitJumpList();
}

void KrMainFrmCommon::UpdateJumpListIcon(CSyncJobFromList* pJob) {
    if (pJob == nullptr)
        return;
    m_taskbar.SetTaskIcon(pJob->m_options.Name, -KrGetJobDirectionIconId(pJob), false);
}

bool KrMainFrmCommon::RenameJumpListTask(const CStringW& sOld, const CStringW& sNew) {
    return m_taskbar.UpdateTask(sOld, sNew, AnalyzeArguments(sNew), true);
}

// ---- the balloon and the first-job hints ----

void KrMainFrmCommon::ShowBalloon(const RECT& rcAnchor, const CStringW& sText, const CStringW& sTitle) {
    NerMainLog().Printf(u"ShowBalloon: text=%s title=%s\n", sText, sTitle);
    if (m_pBalloon == nullptr) {
        m_pBalloon = new CKrBalloonTip();
        m_pBalloon->AddRef();
    }
    m_pBalloon->SetContent(sTitle, sText);
    if (m_pBalloon->m_hWnd == nullptr) {
        m_pBalloon->SetOwnerWindow(GetWindowHandle());
        if (m_pBalloon->Create(GetWindowHandle(), nullptr, u"", WS_POPUP, 0) == nullptr) {
            NerMainLog().Printf(u"ShowBalloon: cannot create the balloon window\n");
            return;
        }
    }
    m_pBalloon->ShowAt(rcAnchor);
}

void KrMainFrmCommon::HideBalloon() {
    if (m_pBalloon != nullptr)
        m_pBalloon->Hide();
}

void KrMainFrmCommon::ShowFirstJobHint(int nStep) {
    CKorvelanSettings& settings = KrSettings();
    if (settings.GetJobCount() != 1)
        return;
    StoreHintAnchors();
    CSyncJobFromList* pJob = settings.GetJobAt(0);
    if (pJob == nullptr)
        return;
    int nAnchor = -1;
    switch (nStep) {
    case 0:
        if (pJob->GetSideUrl(0).IsEmpty())
            nAnchor = 0;
        break;
    case 1:
        if (pJob->GetSideUrl(1).IsEmpty())
            nAnchor = 1;
        break;
    case 2:
        if (m_nBalloonCounter == 0 || m_nBalloonCounter == 1)
            nAnchor = 2;
        break;
    case 3:
        if (m_nBalloonCounter == 2 && pJob->m_bHasChanges.load())
            nAnchor = 3;
        break;
    default:
        break;
    }
    if (nAnchor < 0)
        return;
    const KrTipAnchor& anchor = g_aTipAnchors[nAnchor];
    ShowBalloon(anchor.m_rcScreen, CLocalizedString::LookupPlain(anchor.m_nTextId),
                CLocalizedString::LookupPlain(kHintTitleId));
    m_nBalloonCounter = nAnchor;
}

} // namespace NER
