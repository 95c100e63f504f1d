// The job tree view's message map and the user's actions: clicks, Enter and Space, the selection
// rule, the Group and Job menus and their commands, and a job dragged onto a user group.
#include <algorithm>
#include <vector>

#include "korvelan/main-program/app-info.h"
#include "korvelan/main-window/job-tree-view.h"
#include "korvelan/main-window/main-frame.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/policies.h"

namespace NER {

namespace {

// The ANSI form of the expanded notice. OnNotify takes it together with the wide form, because
// OnItemExpanded reads only the item handle and the state, which lie at the same place in both.
constexpr UINT kTvnItemExpandedA = TVN_FIRST - 6;
// Both ends belong to the range: 32560 and 32599 go to OnAddJobToGroupCommand, while 32559 and
// 32600 are forwarded to the frame as they are.
constexpr WORD kFirstGroupCommand = 32560;
constexpr WORD kLastGroupCommand = 32599;

void Report(int nLine) {
    NerAssertReport("JobTreeView-v10", nLine, 0, u"FALSE", 0);
}

// A job has one node under each group that lists it, so a multi-selection can hold the same name
// twice. The list keeps one entry, in the order first met.
void AddNameOnce(CNerList<CStringW>& names, const CStringW& sName) {
    if (names.Find(sName) == nullptr)
        names.AddTail(sName);
}

} // namespace

// A case that returns TRUE has set lResult and ends the message here; a case that breaks lets the
// base class handle it as well. Messages for another window or another map go straight to the
// base.
BOOL CJobTreeView::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                        DWORD dwMsgMapID) {
    if (dwMsgMapID == 0 && hWnd == m_hWnd) {
        switch (uMsg) {
        case kKrJobTreeResortMsg:
            lResult = OnResort();
            return TRUE;
        case WM_CONTEXTMENU:
            // An open popup menu runs its own message loop, so a second request can arrive while
            // OnContextMenu is still on the stack. It is then left to the base class.
            if (m_nMenuBusy.load() != 0)
                break;
            lResult = OnContextMenu(lParam);
            return TRUE;
        case WM_MOUSEMOVE:
            if (!m_bDragging)
                break;
            lResult = OnMouseMove(lParam);
            return TRUE;
        case WM_LBUTTONUP:
            lResult = OnLButtonUp(lParam);
            return TRUE;
        case WM_CAPTURECHANGED:
            // Another window took the mouse (a menu, a box, the window manager): no release will
            // reach the view, so the drag ends here, without a drop.
            if (m_bDragging && reinterpret_cast<HWND>(lParam) != m_hWnd)
                EndDrag();
            break;
        case WM_NOTIFY: {
            // Handled is assumed: a handler clears the flag only when the base class should see
            // the notice too.
            BOOL bHandled = TRUE;
            const LRESULT r = OnNotify(reinterpret_cast<NMHDR*>(lParam), bHandled);
            if (bHandled) {
                lResult = r;
                return TRUE;
            }
            break;
        }
        case WM_COMMAND:
            // Only menu and key commands: a child control's notices carry its window.
            if (lParam != 0)
                break;
            if (LOWORD(wParam) >= kFirstGroupCommand && LOWORD(wParam) <= kLastGroupCommand)
                OnAddJobToGroupCommand(LOWORD(wParam));
            else
                ForwardCommand(LOWORD(wParam));
            lResult = 0;
            return TRUE;
        case WM_DESTROY:
            // The tree control goes with the window: the job list must not reach it afterwards.
            if (m_bListening)
                m_settings.RemoveListener(this);
            // Cleared so that the destructor, which tests the same flag, does not remove the
            // listener a second time.
            m_bListening = false;
            if (m_bDragging)
                EndDrag();
            break;
        default:
            break;
        }
    }
    return CNerUITablePaneWnd::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

// Takes notices from the inner tree control and from the tree-list window around it; those of
// other senders are passed on untouched.
LRESULT CJobTreeView::OnNotify(NMHDR* pHdr, BOOL& bHandled) {
    if (pHdr == nullptr || (pHdr->hwndFrom != m_tree.m_ctrlTree.m_hWnd && pHdr->hwndFrom != m_tree.m_hWnd)) {
        bHandled = FALSE;
        return 0;
    }
    switch (pHdr->code) {
    case TVN_KEYDOWN:
        return OnTreeKeyDown(reinterpret_cast<NMTVKEYDOWN*>(pHdr));
    case TLVN_ITEMCLICK:
        return OnItemClick(reinterpret_cast<NMITEMACTIVATE*>(pHdr), bHandled);
    case TVN_SELCHANGEDW:
        return OnSelectionChanged();
    case TVN_BEGINDRAGW:
        return OnBeginDrag(reinterpret_cast<NMTREEVIEWW*>(pHdr));
    case NM_RETURN:
        return OnReturn();
    case kTvnItemExpandedA:
    case TVN_ITEMEXPANDEDW:
        return OnItemExpanded(reinterpret_cast<NMTREEVIEWW*>(pHdr));
    default:
        bHandled = FALSE;
        return 0;
    }
}

// ---- making a node current ------------------------------------------------------------------

bool CJobTreeView::MakeNodeCurrent(HTREEITEM hNode) {
    // A group is made current with an empty job name. A job needs its group as well, since the
    // same job can stand under several groups and only the parent node tells which one is meant.
    if (IsGroupNode(hNode)) {
        m_settings.SetCurrentJobAndGroup(CStringW(), GetNodeText(hNode));
        return true;
    }
    HTREEITEM hParent = m_tree.GetTreeCtrl().GetParentItem(hNode);
    if (hParent == nullptr) {
        Report(__LINE__);
        return false;
    }
    m_settings.SetCurrentJobAndGroup(GetNodeText(hNode), GetNodeText(hParent));
    return true;
}

LRESULT CJobTreeView::OnItemClick(NMITEMACTIVATE*, BOOL& bHandled) {
    // A Ctrl or Shift click changes the multi-selection only.
    if (m_tree.m_bCtrlDown || m_tree.m_bShiftDown) {
        bHandled = FALSE;
        return 0;
    }
    HTREEITEM hNode = m_tree.m_hClickedItem;
    if (hNode == nullptr) {
        Report(__LINE__);
        return 0;
    }
    // The result is not needed here, as nothing follows; OnContextMenu does use it, to give up its
    // menu.
    MakeNodeCurrent(hNode);
    return 0;
}

LRESULT CJobTreeView::OnReturn() {
    HTREEITEM hCaret = m_tree.GetTreeCtrl().GetSelectedItem();
    if (hCaret == nullptr) {
        Report(__LINE__);
        return 0;
    }
    MakeNodeCurrent(hCaret);
    return 0;
}

// A tree control takes a nonzero answer to this notice as an order to leave the key out of its
// incremental search. Space therefore answers 1, even without a caret, and other keys answer 0.
LRESULT CJobTreeView::OnTreeKeyDown(NMTVKEYDOWN* pKey) {
    if (pKey->wVKey != VK_SPACE)
        return 0;
    HTREEITEM hCaret = m_tree.GetTreeCtrl().GetSelectedItem();
    if (hCaret == nullptr) {
        Report(__LINE__);
        return 1;
    }
    m_tree.MarkItem(hCaret, true, true);
    // Called directly so that the selected jobs and the group rule are up to date as soon as the
    // mark is set.
    OnSelectionChanged();
    return 1;
}

// ---- the selection rule ---------------------------------------------------------------------

LRESULT CJobTreeView::OnSelectionChanged() {
    // The list is rebuilt from the marks instead of being adjusted. With groups A and B and job J
    // marked, both groups are unmarked and J is listed; with only A and B marked, A stays, B is
    // unmarked and the list ends empty. The test for an empty selection matters, because 0 groups
    // equal 0 nodes and there would be no first element to erase.
    m_settings.m_lstSelectedJobs.RemoveAll();
    std::vector<HTREEITEM> selected;
    m_tree.GetSelectedItems(selected);
    std::vector<HTREEITEM> groups;
    for (HTREEITEM hNode : selected) {
        if (IsGroupNode(hNode))
            groups.push_back(hNode);
        else
            AddNameOnce(m_settings.m_lstSelectedJobs, GetNodeText(hNode));
    }
    // Groups never mix with jobs; of groups alone the first stays.
    if (!selected.empty() && groups.size() == selected.size())
        groups.erase(groups.begin());
    for (HTREEITEM hGroup : groups)
        m_tree.UnmarkItem(hGroup);
    return 0;
}

// ---- menus and commands ---------------------------------------------------------------------

LRESULT CJobTreeView::OnContextMenu(LPARAM lParam) {
    // The count is lowered by the guard's destructor, so the early returns below also make the
    // next menu possible again.
    ++m_nMenuBusy;
    struct Leave {
        std::atomic<int>& busy;
        ~Leave() { --busy; }
    } leave{m_nMenuBusy};

    HTREEITEM hNode = nullptr;
    // The keyboard's menu comes with both coordinates -1, however the position was widened.
    POINT pt{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
    // A keyboard request has no point to test, so the caret node is used. The signed 16-bit casts
    // above also keep real positions right on a monitor left of or above the primary one, where
    // coordinates are negative.
    if (pt.x == -1 && pt.y == -1) {
        hNode = m_tree.GetTreeCtrl().GetSelectedItem();
    } else {
        ::ScreenToClient(m_tree.m_ctrlTree.m_hWnd, &pt);
        hNode = m_tree.HitTest(pt);
    }
    if (hNode != nullptr) {
        // JobSetCurrentWithGroup reads this flag and then leaves the marks alone, so a right click
        // inside a multi-selection does not collapse it. It is dropped again here because that
        // reaction can return early without resetting it.
        m_bKeepSelection = true;
        const bool bMade = MakeNodeCurrent(hNode);
        m_bKeepSelection = false;
        if (!bMade)
            return 0;
    }

    m_settings.m_lstSelectedJobs.RemoveAll();
    std::vector<HTREEITEM> selected;
    m_tree.GetSelectedItems(selected);
    // The selection rule keeps groups and jobs apart, so the first marked node decides for the
    // whole selection. With nothing marked the job menu is built.
    const bool bGroupMenu = !selected.empty() && IsGroupNode(selected.front());
    if (!bGroupMenu)
        for (HTREEITEM hSel : selected)
            AddNameOnce(m_settings.m_lstSelectedJobs, GetNodeText(hSel));
    if (m_pFrame == nullptr)
        return 0;
    HMENU hMenu = ::CreatePopupMenu();
    if (hMenu == nullptr)
        return 0;
    if (bGroupMenu)
        m_pFrame->BuildGroupMenu(hMenu);
    else
        m_pFrame->BuildJobMenu(hMenu, false, m_settings.GetCurrentGroup());
    // The chosen command comes back to this window as WM_COMMAND with lParam 0, which is the form
    // ProcessWindowMessage accepts. The menu belongs to no window, so it has to be destroyed by
    // hand.
    POINT at{};
    ::GetCursorPos(&at);
    ::TrackPopupMenu(hMenu, TPM_HORPOSANIMATION, at.x, at.y, 0, m_hWnd, nullptr);
    ::DestroyMenu(hMenu);
    return 0;
}

// Sent, not posted: the frame has finished the command when this returns. The zero lParam keeps it
// recognisable as a menu command.
void CJobTreeView::ForwardCommand(WORD wId) {
    if (m_pFrame == nullptr || m_pFrame->GetWindowHandle() == nullptr)
        return;
    ::SendMessageW(m_pFrame->GetWindowHandle(), WM_COMMAND, MAKEWPARAM(wId, 0), 0);
}

void CJobTreeView::OnAddJobToGroupCommand(WORD wId) {
    NerMainLog().Printf(u"Command: Add Job to Group\n");
    if (m_pFrame != nullptr)
        m_pFrame->OnAddJobToGroup(wId);
}

LRESULT CJobTreeView::OnItemExpanded(NMTREEVIEWW* pTree) {
    // An expansion reported while BuildTree is still at work comes from the stored state and not
    // from the user, so it is not written back.
    if (m_bBuilding)
        return 0;
    HTREEITEM hNode = pTree->itemNew.hItem;
    if (hNode == nullptr || !IsGroupNode(hNode)) {
        Report(__LINE__);
        return 0;
    }
    // The notice arrives after the change, so the state bit already tells how the group now
    // stands.
    WriteGroupInfo(GetNodeText(hNode), GetGroupIcon(hNode), (pTree->itemNew.state & TVIS_EXPANDED) != 0);
    return 0;
}

// ---- dragging a job onto a group ------------------------------------------------------------

LRESULT CJobTreeView::OnBeginDrag(NMTREEVIEWW* pTree) {
    if (KrPolicyOn(u"NoJobListEdit")) {
        NerMainLog().Printf(u"Begin Job Drag prohibited by NoJobListEdit policy\n");
        return 0;
    }
    HTREEITEM hNode = pTree->itemNew.hItem;
    if (hNode == nullptr) {
        Report(__LINE__);
        return 0;
    }
    if (IsGroupNode(hNode))
        return 0;
    CSyncJobFromList* pJob = m_settings.FindJobByName(GetNodeText(hNode));
    if (pJob == nullptr) {
        Report(__LINE__);
        return 0;
    }
    if (pJob->IsBusy())
        return 0;
    // The name is kept, not the pointer: the job may be removed from the list while the mouse is
    // down. OnLButtonUp looks it up again.
    m_sDraggedJob = pJob->m_options.Name;
    m_tree.ClearMarks();
    // The tree hands over ownership of this image list, and EndDrag destroys it. Without a picture
    // the drag still works, only unseen.
    m_hDragImage = reinterpret_cast<HIMAGELIST>(
        ::SendMessageW(m_tree.m_ctrlTree.m_hWnd, TVM_CREATEDRAGIMAGE, 0, reinterpret_cast<LPARAM>(hNode)));
    if (m_hDragImage != nullptr)
        ImageList_BeginDrag(m_hDragImage, 0, 0, 0);
    ::SetCapture(m_hWnd);
    // From here on mouse moves reach OnMouseMove, and a lost capture ends the drag.
    m_bDragging = true;
    if (m_hDragImage != nullptr)
        ImageList_DragEnter(m_tree.m_ctrlTree.m_hWnd, pTree->ptDrag.x, pTree->ptDrag.y);
    return 1;
}

// With the capture taken, mouse positions are relative to the view and may lie outside it, hence
// the signed macros. Hit tests and the drag picture need the inner tree control's coordinates.
POINT CJobTreeView::TreePointOf(LPARAM lParam) const {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ::MapWindowPoints(m_hWnd, m_tree.m_ctrlTree.m_hWnd, &pt, 1);
    return pt;
}

LRESULT CJobTreeView::OnMouseMove(LPARAM lParam) {
    const POINT pt = TreePointOf(lParam);
    HTREEITEM hNode = m_tree.HitTest(pt);
    // The picture is hidden while the tree scrolls and highlights, otherwise the repainting would
    // leave traces of it. Over no node, the last highlight stays.
    ImageList_DragShowNolock(FALSE);
    WTL::CTreeViewCtrl tree = m_tree.GetTreeCtrl();
    if (hNode != nullptr) {
        tree.EnsureVisible(hNode);
        tree.SelectDropTarget(hNode);
    }
    ImageList_DragShowNolock(TRUE);
    // The picture hangs one row below the mouse, leaving the target row readable: at y 100 with
    // rows of 22 it is placed at 122.
    ImageList_DragMove(pt.x, pt.y + tree.GetItemHeight());
    return 0;
}

void CJobTreeView::EndDrag() {
    // Must come first: ReleaseCapture below sends WM_CAPTURECHANGED to this window before it
    // returns, and with the flag still set that message would call EndDrag again.
    m_bDragging = false;
    m_sDraggedJob.Empty();
    m_tree.GetTreeCtrl().SelectDropTarget(nullptr);
    if (m_hDragImage != nullptr) {
        ImageList_DragLeave(m_tree.m_ctrlTree.m_hWnd);
        ImageList_EndDrag();
        ImageList_Destroy(m_hDragImage);
        m_hDragImage = nullptr;
    }
    // When the drag ends because another window took the mouse, the capture is no longer the
    // view's to release.
    if (::GetCapture() == m_hWnd)
        ::ReleaseCapture();
}

LRESULT CJobTreeView::OnLButtonUp(LPARAM lParam) {
    m_tree.GetTreeCtrl().SelectDropTarget(nullptr);
    if (!m_bDragging)
        return 0;
    // Copied before EndDrag, which empties the member.
    const CStringW sJob = m_sDraggedJob;
    EndDrag();
    if (sJob.IsEmpty()) {
        Report(__LINE__);
        return 0;
    }
    // A drop on a job, or beside the nodes, ends the drag without a change and without a report.
    HTREEITEM hNode = m_tree.HitTest(TreePointOf(lParam));
    if (hNode == nullptr || !IsGroupNode(hNode))
        return 0;
    CJobGroup* pGroup = m_settings.FindGroup(GetNodeText(hNode));
    if (pGroup == nullptr) {
        Report(__LINE__);
        return 0;
    }
    // Only user groups take dropped jobs; a drop on a system group is ignored quietly.
    if (pGroup->Type != KR_GROUP_USER)
        return 0;
    CSyncJobFromList* pJob = m_settings.FindJobByName(sJob);
    if (pJob == nullptr) {
        Report(__LINE__);
        return 0;
    }
    // The list is changed in memory first and then saved, with a reason such as "Added job Photos
    // to group Home".
    m_settings.AddJobToGroup(pGroup, pJob);
    CStringW sReason;
    sReason.Format(u"Added job %s to group %s", sJob.GetString(), pGroup->Name.GetString());
    KrSaveJobListOrShowError(m_settings, sReason);
    return 0;
}

} // namespace NER
