// The frame's own handlers of the message map: groups, the AutoRun switch, jobs by number, the
// view commands given to the current view, the log and filters toggles, the relays of changed
// system settings and the rebuilding of each popup just before it opens.
#include "korvelan/main-program/app-info.h"
#include "korvelan/main-program/command-policies.h"
#include "korvelan/main-program/version-check.h"
#include "korvelan/main-window/main-frame.h"
#include "krfilesys-gui/browser/fs-rename-dlg.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/job-names.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/policies.h"

namespace NER {

namespace {

constexpr WORD kCmdFirstJobByNumber = 1011;
constexpr WORD kCmdBrowseLeft = 1057;
constexpr WORD kCmdBrowseRight = 1059;
constexpr int kIconAutoRunSuspended = 285;
constexpr int kIconAutoRunOn = 286;
// The item of a menu-closed notice.
constexpr WORD kMenuClosed = 0xFFFF;

CStringW Text(const char16_t* szKey) {
    return CLocalizedString::LookupString(KrFrameTextId(szKey));
}

// Sends the message to every window under the parent, children before their own children.
void RelayToDescendants(HWND hParent, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    for (HWND hChild = ::GetWindow(hParent, GW_CHILD); hChild != nullptr;
         hChild = ::GetWindow(hChild, GW_HWNDNEXT)) {
        ::SendMessageW(hChild, uMsg, wParam, lParam);
        RelayToDescendants(hChild, uMsg, wParam, lParam);
    }
}

void ClearMenu(HMENU hMenu) {
    for (int n = ::GetMenuItemCount(hMenu); n > 0; --n)
        ::DeleteMenu(hMenu, 0, MF_BYPOSITION);
}

// Greys every entry, in the popups too, whose command a policy forbids, whatever its builder
// decided.
void GreyUnavailable(HMENU hMenu) {
    const int nCount = ::GetMenuItemCount(hMenu);
    for (int i = 0; i < nCount; ++i) {
        if (HMENU hSub = ::GetSubMenu(hMenu, i)) {
            GreyUnavailable(hSub);
            continue;
        }
        const UINT nId = ::GetMenuItemID(hMenu, i);
        if (nId != 0 && nId != static_cast<UINT>(-1) &&
            KrPolicyForbiddingCommand(nId) != nullptr)
            ::EnableMenuItem(hMenu, static_cast<UINT>(i), MF_BYPOSITION | MF_GRAYED);
    }
}

} // namespace

LRESULT CMainFrameV10::OnTaskbarButtonCreated(UINT, WPARAM, LPARAM, BOOL&) {
    m_taskbar.CreateTaskbarList();
    return 0;
}

LRESULT CMainFrameV10::OnRemoveFromGroup(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Job -> Exclude\n");
    if (KrPolicyOn(u"NoJobListEdit")) {
        NerMainLog().Printf(u"Job Remove From Group prohibited by NoJobListEdit policy\n");
        return 0;
    }
    CSyncJobFromList* pJob = m_settings.GetCurrentJob();
    if (pJob == nullptr)
        return 0;
    CJobGroup* pGroup = m_settings.GetCurrentGroup();
    if (pGroup == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
        return 0;
    }
    m_settings.RemoveJobFromGroup(pGroup, pJob);
    KrSaveJobListOrShowError(m_settings, u"Jobs Removed from Group");
    return 0;
}

LRESULT CMainFrameV10::OnNewGroup(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: New Group\n");
    if (KrPolicyOn(u"NoJobListEdit")) {
        NerMainLog().Printf(u"New Group prohibited by NoJobListEdit policy\n");
        return 0;
    }
    ShowJobView(KR_JOBVIEW_TREE);

    CNerRefPtr<CItemRenameDlg> pDlg = new CItemRenameDlg(u"New Group");
    pDlg->m_sTitle = Text(u"Btn_CreateNewGroup");
    pDlg->m_sPrompt = Text(u"Str_GroupName");
    pDlg->BuildLayout();
    if (pDlg->DoModal(m_hWnd) != CItemRenameDlg::kIdOk)
        return 0;
    const CStringW sName = pDlg->m_sText;

    // An existing name is the creation's own refusal below, with its own text.
    CStringW sErr;
    if (!KrCheckGroupName(m_settings, false, sName, sErr)) {
        KrMsgBox(m_hWnd, sErr, MB_ICONERROR);
        return 0;
    }
    CJobGroup* pGroup = m_settings.InsertGroup(sName);
    if (pGroup == nullptr) {
        KrMsgBox(m_hWnd, u"Group Already Exists", MB_ICONERROR);
        return 0;
    }
    CreateGroupListPane(pGroup);
    m_settings.SetCurrentJobAndGroup(CStringW(), sName);
    KrSaveJobListOrShowError(m_settings, u"Created Job Group " + sName);
    return 0;
}

LRESULT CMainFrameV10::OnToggleAutoRun(WORD, WORD, HWND, BOOL&) {
    const bool bSuspended = !g_bAutoSuspended.load();
    g_bAutoSuspended = bSuspended;
    KrBigButton& autoRun = m_buttons[KR_BTN_AUTORUN];
    SetElementCaptionById(KrUIElementRef{autoRun.m_pPane, nullptr, autoRun.m_pText},
                          KrFrameTextId(bSuspended ? u"Cmd_SuspendAuto" : u"Cmd_EnableAuto"));
    autoRun.m_pIcon->SetIconId(bSuspended ? kIconAutoRunSuspended : kIconAutoRunOn);
    KeepLeftColumnFitting();
    return 0;
}

LRESULT CMainFrameV10::OnChangeFolder(WORD, WORD wID, HWND, BOOL&) {
    if (wID == kCmdBrowseLeft)
        BrowseSide(0);
    else if (wID == kCmdBrowseRight)
        BrowseSide(1);
    else
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
    return 0;
}

LRESULT CMainFrameV10::OnSelectJobByNumber(WORD, WORD wID, HWND, BOOL&) {
    const int32_t n = static_cast<int32_t>(wID) - kCmdFirstJobByNumber;
    // The main job list is the all-jobs group's pane, which lists the jobs in the job list's
    // order.
    if (n < 0 || n >= m_settings.GetJobCount() ||
        GetGroupListPane(m_settings.FindGroupByType(KR_GROUP_ALL_JOBS)) == nullptr)
        return 0;
    if (CSyncJobFromList* pJob = m_settings.GetJobAt(n))
        m_settings.SetCurrentJobByName(pJob->m_options.Name);
    return 0;
}

LRESULT CMainFrameV10::OnViewLog(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: View -> Log\n");
    ToggleLog();
    return 0;
}

LRESULT CMainFrameV10::OnViewFilters(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: View -> Filters\n");
    m_pSyncTreeSelector->ToggleFilters();
    return 0;
}

LRESULT CMainFrameV10::OnViewCommand(WORD, WORD wID, HWND, BOOL&) {
    CSyncTreeDlgV10* pView = m_pSyncTreeSelector->GetCurrentView();
    if (pView == nullptr || pView->m_hWnd == nullptr)
        return 0;
    return ::SendMessageW(pView->m_hWnd, WM_COMMAND, MAKEWPARAM(wID, 0), 0);
}

LRESULT CMainFrameV10::OnProgramOptions(WORD, WORD, HWND, BOOL&) {
    KrMainFrmCommon::OnProgramOptions();
    return 0;
}

LRESULT CMainFrameV10::OnCheckForUpdates(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Help -> Check for Updates\n");
    return KrCheckNewVersionNow(m_hWnd);
}

LRESULT CMainFrameV10::OnWinIniChange(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
    RelayToDescendants(m_hWnd, uMsg, wParam, lParam);
    return 0;
}

LRESULT CMainFrameV10::OnSysColorChange(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    RelayToDescendants(m_hWnd, uMsg, wParam, lParam);
    bHandled = FALSE;
    return 0;
}

LRESULT CMainFrameV10::OnMenuSelect(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (uMsg == WM_INITMENUPOPUP) {
        // The command bar tracks each popup on its own, so the popup's position is found by its
        // handle in the menus that own it.
        HMENU hSub = reinterpret_cast<HMENU>(wParam);
        for (HMENU hMenu : {m_hMenuBar, m_hTrayMenu}) {
            const int nCount = hMenu != nullptr ? ::GetMenuItemCount(hMenu) : 0;
            for (int i = 0; i < nCount; ++i) {
                if (::GetSubMenu(hMenu, i) == hSub && RebuildPopup(hMenu, i, hSub))
                    return 0;
            }
        }
        bHandled = FALSE;
        return 0;
    }
    const WORD wItem = LOWORD(wParam);
    const WORD wFlags = HIWORD(wParam);
    HMENU hMenu = reinterpret_cast<HMENU>(lParam);
    if (wFlags == kMenuClosed && hMenu == nullptr)
        return 0;
    if ((wFlags & MF_POPUP) == 0 || hMenu == nullptr) {
        bHandled = FALSE;
        return 0;
    }
    HMENU hSub = ::GetSubMenu(hMenu, wItem);
    if (hSub == nullptr || !RebuildPopup(hMenu, wItem, hSub))
        bHandled = FALSE;
    return 0;
}

bool CMainFrameV10::RebuildPopup(HMENU hMenu, int nPosition, HMENU hSub) {
    if (hMenu == m_hTrayMenu && hMenu != nullptr) {
        if (nPosition != 0)
            return false;
        ClearMenu(hSub);
        BuildTrayMenu(hSub);
        GreyUnavailable(hSub);
        return true;
    }
    if (hMenu != m_hMenuBar || hMenu == nullptr)
        return false;
    ClearMenu(hSub);
    switch (nPosition) {
    case KR_MENU_JOB:
        BuildJobMenu(hSub, true, nullptr);
        break;
    case KR_MENU_ALL:
        BuildAllJobsMenu(hSub);
        break;
    case KR_MENU_VIEW:
        BuildViewMenu(hSub);
        break;
    case KR_MENU_ACTIONS: {
        CSyncTreeDlgV10* pView = m_pSyncTreeSelector->GetCurrentView();
        if (pView != nullptr && pView->GetCaretNode() != nullptr)
            pView->BuildItemMenu(hSub);
        else
            ::AppendMenuW(hSub, MF_STRING, 0, Text(u"Str_NeedSyncNode").GetString());
        break;
    }
    case KR_MENU_TOOLS:
        BuildToolsMenu(hSub);
        break;
    case KR_MENU_HELP:
        BuildHelpMenu(hSub);
        break;
    default:
        break;
    }
    GreyUnavailable(hSub);
    return true;
}

} // namespace NER
