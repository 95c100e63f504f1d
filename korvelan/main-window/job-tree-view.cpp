// The job tree view: its nodes, its build, its listener reactions and its registry values.
// The user's actions on it (clicks, keys, the selection, the menus, the drag) are in
// job-tree-input.cpp.
#include "korvelan/main-window/job-tree-view.h"
#include "korvelan/main-program/job-list-editing.h"
#include "korvelan/main-window/main-frame.h"

#include <algorithm>

#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/base/ner-localize.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/settings-forms.h"
#include "windows-gui/gui/NerDpi.h"
#include "windows-gui/gui/NerResourceModule.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr REGSAM kKeyRead = 0x20019;
constexpr REGSAM kKeyWrite = 0x2001F;
constexpr UINT kJobTreeCtlId = 0x4A54;

void Report(int nLine) {
    NerAssertReport("JobTreeView-v10", nLine, 0, u"FALSE", 0);
}

// The user-group icons in the order of their keys 0 to 14, then the system groups' and the job
// states' icons under their own ids.
constexpr UINT kUserGroupIcons[kKrUserGroupIconCount] = {144, 146, 147, 148, 149, 150, 151, 152,
                                                         153, 145, 317, 318, 319, 320, 321};
// Each id here is also its own key in the image list. The constructor loads only these and the
// user-group icons, so an id that KrGetJobStateIconId can return has to be in this table for
// SetJobNodeLook to find it.
constexpr UINT kFixedIcons[] = {kKrIconAllJobs,
                                kKrIconSyncJobs,
                                kKrIconBackupJobs,
                                163,
                                168,
                                165,
                                157,
                                277,
                                229,
                                215,
                                158,
                                159,
                                223,
                                126,
                                130,
                                129,
                                169,
                                185,
                                189};

// Each group has its own registry key below the common one, named after the group. That is why
// OnGroupRenamed has to move the values.
CStringW GroupKey(const CStringW& sGroup) {
    return CStringW(kKrGroupInfoKey) + u"\\" + sGroup;
}

// The first two arguments are the items' lParams, which InsertNode sets to the node handles; the
// third is the view that OnResort puts into the sort request.
int CompareByView(LPARAM a, LPARAM b, LPARAM view) {
    return reinterpret_cast<CJobTreeView*>(view)->CompareNodes(reinterpret_cast<HTREEITEM>(a),
                                                               reinterpret_cast<HTREEITEM>(b));
}

} // namespace

CJobTreeView::CJobTreeView(CKorvelanSettings& settings, CMainFrameV10* pFrame)
    : m_settings(settings), m_pFrame(pFrame), m_clrText(GetSysColor(COLOR_WINDOWTEXT)),
      m_clrBack(GetSysColor(COLOR_WINDOW)) {
    NerDpiInfo dpi;
    const int side = NerDpiScale(dpi, 16);
    m_icons.m_hImageList = ImageList_Create(side, side, ILC_COLOR32 | ILC_MASK, 1, 1);
    // The user-group icons are loaded first and in key order, because SetGroupNodeLook uses such a
    // key directly as an image index.
    for (int key = 0; key < kKrUserGroupIconCount; ++key)
        m_icons.AddResourceIcon(kUserGroupIcons[key], key);
    for (UINT id : kFixedIcons)
        m_icons.AddResourceIcon(id, static_cast<int>(id));
    // The tree control needs the view's window as its parent, and that does not exist yet.
    // OnViewEvent creates the tree when the Created event comes.
    OnEvent(new CNer1ArgEventHandlerT<CJobTreeView, CNerUIEvent&>(this, &CJobTreeView::OnViewEvent));
}

CJobTreeView::~CJobTreeView() {
    // Still set only if WM_DESTROY has not already taken the view off the listener list.
    if (m_bListening)
        m_settings.RemoveListener(this);
    m_bListening = false;
    if (m_tree.m_hWnd != nullptr && ::IsWindow(m_tree.m_hWnd))
        m_tree.DestroyWindow();
    m_nodesByName.clear();
    m_groupIcon.clear();
    // A tree control does not free the image list it was given, so the view does, after the window
    // that draws from it is gone.
    if (m_icons.m_hImageList != nullptr)
        ImageList_Destroy(m_icons.m_hImageList);
    m_icons.m_hImageList = nullptr;
}

bool CJobTreeView::OnViewEvent(CNerUIEvent& event) {
    if (event.m_nType != NerUIEvent::Created)
        return false;
    OnNativeCreated();
    return true;
}

// The order matters: the tree is created, placed, filled, and only then does the view start to
// listen, so the reactions find the nodes they look up. A repeated call stops at the existing
// tree, which prevents a second build and a second registration. If the control cannot be created,
// the view stays empty and does not listen.
bool CJobTreeView::OnNativeCreated() {
    if (m_tree.m_hWnd != nullptr)
        return true;
    if (!CreateTreeControl())
        return true;
    GetTableBuilder().AddRow(new CNerUINativeHost(m_tree.m_hWnd)).FillBoth().Done();
    BuildTree();
    m_settings.AddListener(this);
    m_bListening = true;
    return true;
}

bool CJobTreeView::CreateTreeControl() {
    RECT r{0, 0, 0, 0};
    if (m_tree.Create(m_hWnd, &r, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0,
                      kJobTreeCtlId) == nullptr) {
        Report(__LINE__);
        return false;
    }
    // The layer has no visual styles: the tree-list draws its classic look whatever is asked.
    m_tree.SetExtendedStyle(TLVS_EX_KEEPCOLORS);
    m_tree.GetTreeCtrl().SetImageList(m_icons.m_hImageList, TVSIL_NORMAL);
    // OnNotify passes the selection notice on to OnSelectionChanged, which keeps the list of
    // selected jobs in step with the marks.
    m_tree.m_bNotifySelChange = true;
    m_tree.m_bKeepMarksOnArrows = true;
    m_tree.m_hDragStartItem = nullptr;
    const CStringW sTitle = CLocalizedString::LookupPlain(KrFrameTextId(u"Str_JobTreeColName"));
    HDITEMW item{};
    item.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT;
    // Only a starting width; LayoutClient fits the single column to the pane.
    item.cxy = 150;
    item.pszText = const_cast<LPWSTR>(sTitle.GetString());
    item.fmt = HDF_LEFT;
    ::SendMessageW(m_tree.m_ctrlHeader.m_hWnd, HDM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // Measured for the view's own window, unlike the icon size, which the constructor had to
    // choose before there was one.
    NerDpiInfo dpi(m_hWnd);
    m_tree.GetTreeCtrl().SetItemHeight(static_cast<SHORT>(NerDpiScale(dpi, 22)));
    return true;
}

void CJobTreeView::LayoutClient(const RECT& rc) {
    // A layout can come before the tree exists, or after its creation failed.
    if (m_tree.m_hWnd != nullptr && m_tree.m_ctrlHeader.m_hWnd != nullptr) {
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        // The column stays two pixels narrower than the pane and does not go below zero: a width
        // of 300 gives 298, a width of 1 gives 0.
        item.cxy = std::max(0, static_cast<int>(rc.right - rc.left) - 2);
        ::SendMessageW(m_tree.m_ctrlHeader.m_hWnd, HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    CNerUITablePaneWnd::LayoutClient(rc);
}

// ---- nodes ----------------------------------------------------------------------------------

HTREEITEM CJobTreeView::InsertNode(HTREEITEM hParent, const CStringW& sName, HTREEITEM hAfter) {
    // A null parent puts the node at the top level, where the groups are. On failure null is
    // returned and nothing has been recorded.
    TVINSERTSTRUCTW tvis{};
    tvis.hParent = hParent != nullptr ? hParent : TVI_ROOT;
    tvis.hInsertAfter = hAfter;
    tvis.item.mask = TVIF_TEXT;
    tvis.item.pszText = const_cast<LPWSTR>(sName.GetString());
    auto hNode = reinterpret_cast<HTREEITEM>(
        ::SendMessageW(m_tree.m_ctrlTree.m_hWnd, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tvis)));
    if (hNode == nullptr)
        return nullptr;
    // The handle is known only after the insertion, so it is stored as the node's data in a second
    // step, once for the tree-list and once for the tree control inside it.
    TLVITEM data{};
    data.mask = TLVIF_PARAM;
    data.lParam = reinterpret_cast<LPARAM>(hNode);
    m_tree.SetItem(hNode, &data);
    // The sort hands the tree's own item data to the comparison.
    TVITEMW tvi{};
    tvi.mask = TVIF_PARAM;
    tvi.hItem = hNode;
    tvi.lParam = reinterpret_cast<LPARAM>(hNode);
    ::SendMessageW(m_tree.m_ctrlTree.m_hWnd, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tvi));
    // One name can lead to several nodes, since a job is inserted once under each group that holds
    // it. Groups are entered in the same map.
    m_nodesByName[sName].push_back(hNode);
    return hNode;
}

void CJobTreeView::RemoveNode(const CStringW& sName, HTREEITEM hNode) {
    auto it = m_nodesByName.find(sName);
    if (it == m_nodesByName.end()) {
        Report(__LINE__);
        return;
    }
    std::vector<HTREEITEM>& nodes = it->second;
    // Only the handle goes; the name may stay in the map with an empty list. GetFirstNode and
    // GetNodesOfName therefore treat an empty list like a missing name.
    nodes.erase(std::remove(nodes.begin(), nodes.end(), hNode), nodes.end());
    // Forgotten whichever node is removed, so that JobSetCurrentWithGroup does not reach for a
    // deleted one, be it this node or one of its children.
    m_hCurrentNode = nullptr;
    // A group's children go with it: their entries go from the map too.
    for (HTREEITEM hChild = m_tree.GetTreeCtrl().GetChildItem(hNode); hChild != nullptr;
         hChild = m_tree.GetTreeCtrl().GetNextSiblingItem(hChild)) {
        auto child = m_nodesByName.find(GetNodeText(hChild));
        if (child != m_nodesByName.end())
            child->second.erase(std::remove(child->second.begin(), child->second.end(), hChild),
                                child->second.end());
    }
    // OnResort walks this map to find the groups, so a handle left here would be sorted after its
    // node is gone. The icon's use count is not touched; OnGroupRemoved lowers it before it calls
    // this method.
    m_groupIcon.erase(hNode);
    m_tree.GetTreeCtrl().DeleteItem(hNode);
}

// The node inserted first under the name, or null when there is none.
HTREEITEM CJobTreeView::GetFirstNode(const CStringW& sName) const {
    auto it = m_nodesByName.find(sName);
    return it == m_nodesByName.end() || it->second.empty() ? nullptr : it->second.front();
}

// Gives the caller a copy, which lets OnJobRemoved go through it while RemoveNode shrinks the list
// in the map. When the result is true, the copy has at least one node.
bool CJobTreeView::GetNodesOfName(const CStringW& sName, std::vector<HTREEITEM>& nodes) const {
    nodes.clear();
    auto it = m_nodesByName.find(sName);
    if (it == m_nodesByName.end() || it->second.empty())
        return false;
    nodes = it->second;
    return true;
}

// The text is more than a label: it is the name under which the settings and the node map are
// searched.
CStringW CJobTreeView::GetNodeText(HTREEITEM hNode) {
    return CStringW(m_tree.GetItemText(hNode, 0).c_str());
}

bool CJobTreeView::IsNodeExpanded(HTREEITEM hNode) {
    return (m_tree.GetTreeCtrl().GetItemState(hNode, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}

// For a user group this is a key from 0 to 14, for a system group its fixed icon id, and -1 when
// the node has no entry.
int CJobTreeView::GetGroupIcon(HTREEITEM hNode) const {
    auto it = m_groupIcon.find(hNode);
    return it == m_groupIcon.end() ? -1 : it->second;
}

// The text is kept twice: the tree-list's copy is the one GetNodeText reads back, the tree
// control's copy serves its own measuring.
void CJobTreeView::SetNodeText(HTREEITEM hNode, const CStringW& sText) {
    TLVITEM item{};
    item.mask = TLVIF_TEXT | TLVIF_COLORS;
    item.pszText = const_cast<LPWSTR>(sText.GetString());
    item.clrText = m_clrText;
    item.clrBk = m_clrBack;
    m_tree.SetItem(hNode, &item);
    // The tree's own label follows, so that its hit tests and rectangles measure the name.
    TVITEMW tvi{};
    tvi.mask = TVIF_TEXT | TVIF_STATE;
    tvi.hItem = hNode;
    tvi.pszText = const_cast<LPWSTR>(sText.GetString());
    // The state itself stays 0, so bold, cut and the drop highlight are switched off. Bits outside
    // the mask, such as the expanded one, keep their value.
    tvi.stateMask = TVIS_BOLD | TVIS_CUT | TVIS_DROPHILITED;
    ::SendMessageW(m_tree.m_ctrlTree.m_hWnd, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tvi));
}

void CJobTreeView::SetNodeImage(HTREEITEM hNode, int nImage) {
    TVITEMW tvi{};
    tvi.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tvi.hItem = hNode;
    tvi.iImage = nImage;
    // The same image for both states, so that the icon does not change when the row is selected.
    tvi.iSelectedImage = nImage;
    ::SendMessageW(m_tree.m_ctrlTree.m_hWnd, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tvi));
    // The tree-list paints the rows itself: a changed icon shows only once its row is painted again.
    m_tree.RedrawItem(hNode);
}

// On a tie the lowest key wins, as only a strictly smaller count replaces the best one. With
// counts 1, 0, 0 and the rest 0, key 1 is taken and its count becomes 1; the next call gives key
// 2. The use is counted at once, so the caller must record the key for its node.
int CJobTreeView::TakeLeastUsedIcon() {
    int best = 0;
    for (int i = 1; i < kKrUserGroupIconCount; ++i)
        if (m_iconUse[i] < m_iconUse[best])
            best = i;
    ++m_iconUse[best];
    return best;
}

void CJobTreeView::SetGroupNodeLook(HTREEITEM hNode, const CJobGroup* pGroup) {
    if (pGroup == nullptr) {
        Report(__LINE__);
        return;
    }
    SetNodeText(hNode, pGroup->Name);
    // System groups always show their fixed icon, even if BuildTree has just recorded a stored one
    // for the node.
    int fixed = -1;
    switch (pGroup->Type) {
    case KR_GROUP_SYNC_JOBS:
        fixed = kKrIconSyncJobs;
        break;
    case KR_GROUP_BACKUP_JOBS:
        fixed = kKrIconBackupJobs;
        break;
    case KR_GROUP_ALL_JOBS:
        fixed = kKrIconAllJobs;
        break;
    default:
        break;
    }
    if (fixed >= 0) {
        // Recorded although the icon is fixed, because OnResort sorts the children of just those
        // nodes that have an entry here.
        m_groupIcon[hNode] = fixed;
        SetNodeImage(hNode, m_icons.GetIndexForKey(fixed));
        return;
    }
    // An icon is drawn only for a node that has none yet. A renamed group therefore keeps its
    // icon, and the use count does not rise with each refresh.
    auto it = m_groupIcon.find(hNode);
    if (it == m_groupIcon.end())
        it = m_groupIcon.emplace(hNode, TakeLeastUsedIcon()).first;
    SetNodeImage(hNode, it->second);
}

void CJobTreeView::SetJobNodeLook(HTREEITEM hNode, CSyncJobFromList* pJob) {
    if (pJob == nullptr) {
        Report(__LINE__);
        return;
    }
    SetNodeText(hNode, pJob->m_options.Name);
    // The icon follows the job's present state, so calling this again is all that is needed after
    // a state change.
    SetNodeImage(hNode, m_icons.GetIndexForKey(KrGetJobStateIconId(pJob)));
}

// ---- the build ------------------------------------------------------------------------------

void CJobTreeView::BuildTree() {
    // The anchors of the system groups: the first All Jobs and the first Backup Jobs group of the
    // list's order, whose nodes may not be made yet when the walk meets a group placed after them.
    CStringW sAllJobs, sBackupJobs;
    bool bHasAll = false, bHasBackup = false;
    KrSettingsAccess::ForEachGroup(m_settings, [&](CJobGroup& group) {
        if (group.Type == KR_GROUP_ALL_JOBS && !bHasAll) {
            sAllJobs = group.Name;
            bHasAll = true;
        } else if (group.Type == KR_GROUP_BACKUP_JOBS && !bHasBackup) {
            sBackupJobs = group.Name;
            bHasBackup = true;
        }
    });
    const bool bShowSystem = m_settings.m_ProgOptions.m_bShowSystemGroups;
    std::vector<CJobGroup*> groups;
    KrSettingsAccess::ForEachGroup(m_settings, [&](CJobGroup& group) { groups.push_back(&group); });
    for (CJobGroup* pGroup : groups) {
        int nIcon = -1;
        // All Jobs starts open and the other groups closed, unless the registry holds a value for
        // the group.
        bool bExpanded = pGroup->Type == KR_GROUP_ALL_JOBS;
        ReadGroupInfo(pGroup->Name, nIcon, bExpanded);
        HTREEITEM hAfter = TVI_LAST;
        bool bSystem = false;
        if (pGroup->Type == KR_GROUP_ALL_JOBS) {
            hAfter = TVI_FIRST;
        } else if (pGroup->Type == KR_GROUP_BACKUP_JOBS || pGroup->Type == KR_GROUP_SYNC_JOBS) {
            bSystem = true;
            // Backup Jobs follows All Jobs, Sync Jobs follows Backup Jobs.
            const bool bBackup = pGroup->Type == KR_GROUP_BACKUP_JOBS;
            // A Backup Jobs group needs an All Jobs group in the list, and a Sync Jobs group needs
            // a Backup Jobs group. Without its anchor it is reported and gets no node, but the
            // build goes on with the next group.
            if (bBackup ? !bHasAll : !bHasBackup) {
                Report(__LINE__);
                continue;
            }
            // If the anchor's node has not been made yet, the group goes to the top for now.
            HTREEITEM hAnchor = GetFirstNode(bBackup ? sAllJobs : sBackupJobs);
            hAfter = hAnchor != nullptr ? hAnchor : TVI_FIRST;
        }
        // A hidden system group gets no node at all. Later changes to its jobs are filtered out by
        // IsHiddenSystemGroup, so they are not reported as errors.
        if (bSystem && !bShowSystem)
            continue;
        HTREEITEM hNode = InsertNode(nullptr, pGroup->Name, hAfter);
        if (hNode == nullptr) {
            Report(__LINE__);
            continue;
        }
        // Accepts 0 to 14. The entry has to be made before SetGroupNodeLook, which would otherwise
        // draw a least-used icon; with -1 or the limited value 15 it does exactly that.
        if (nIcon >= 0 && nIcon < kKrUserGroupIconCount) {
            ++m_iconUse[nIcon];
            m_groupIcon[hNode] = nIcon;
        }
        SetGroupNodeLook(hNode, pGroup);
        // GetNext moves the position on, so the early continue below does not repeat a job.
        for (POSITION pos = pGroup->JobsInGroup.GetStartPosition(); pos != nullptr;) {
            const CStringW& sJob = pGroup->JobsInGroup.GetNext(pos);
            CSyncJobFromList* pJob = m_settings.GetJobAt(m_settings.FindIndexByName(sJob));
            HTREEITEM hChild = InsertNode(hNode, sJob, TVI_LAST);
            if (hChild == nullptr) {
                Report(__LINE__);
                continue;
            }
            SetJobNodeLook(hChild, pJob);
        }
        // Expanded only now, since a tree control cannot expand a node that has no children yet.
        if (bExpanded)
            m_tree.GetTreeCtrl().Expand(hNode, TVE_EXPAND);
    }
    PostResort();
    // From here on, expansions are the user's and OnItemExpanded stores them.
    m_bBuilding = false;
}

// ---- sorting --------------------------------------------------------------------------------

void CJobTreeView::PostResort() {
    // Several changes in a row share one sort: after ten added jobs one message is waiting, and
    // OnResort puts everything in order when the queue reaches it.
    if (m_bResortPending)
        return;
    if (m_hWnd != nullptr)
        ::PostMessageW(m_hWnd, kKrJobTreeResortMsg, 0, 0);
    m_bResortPending = true;
}

LRESULT CJobTreeView::OnResort() {
    // The keys of m_groupIcon serve as the list of group nodes. The jobs of each group are sorted
    // first, then the top level with the same comparison.
    TVSORTCB sort{};
    sort.lpfnCompare = &CompareByView;
    sort.lParam = reinterpret_cast<LPARAM>(this);
    for (const auto& entry : m_groupIcon) {
        sort.hParent = entry.first;
        ::SendMessageW(m_tree.m_ctrlTree.m_hWnd, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort));
    }
    sort.hParent = TVI_ROOT;
    ::SendMessageW(m_tree.m_ctrlTree.m_hWnd, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort));
    // Cleared after the last sort, so that the next change can post a new request.
    m_bResortPending = false;
    return 0;
}

// By name, without regard to case, or by place in the settings' job list. In the second case the
// difference gives the order: places 2 and 5 give -3, so the first node goes before the second.
int CJobTreeView::CompareNodes(HTREEITEM a, HTREEITEM b) {
    const CStringW sA = GetNodeText(a), sB = GetNodeText(b);
    if (m_settings.m_ProgOptions.m_bSortJobNamesByAlpha)
        return ChTraitsSingle<char16_t>::StringCompareIgnore(sA.GetString(), sB.GetString());
    return m_settings.FindIndexByName(sA) - m_settings.FindIndexByName(sB);
}

// ---- group information ----------------------------------------------------------------------

void CJobTreeView::ReadGroupInfo(const CStringW& sGroup, int& nIcon, bool& bExpanded) {
    // A value that cannot be read leaves its argument untouched, so the caller's defaults stand.
    // The two values are independent of each other.
    const CStringW sKey = GroupKey(sGroup);
    CStringW sErr;
    DWORD value = 0;
    if (NerRegReadDwordEx(value, HKEY_CURRENT_USER, sKey.GetString(), u"IconIndex", kKeyRead, sErr)) {
        // Read as signed: a negative number is as unusable as one past the fifteen icons, and
        // both leave the group to the least-used icon.
        const int32_t stored = static_cast<int32_t>(value);
        // A stored 40 becomes 15 and 0xFFFFFFFF becomes -1; BuildTree rejects both.
        nIcon = stored >= kKrUserGroupIconCount ? kKrUserGroupIconCount : stored;
    }
    if (NerRegReadDwordEx(value, HKEY_CURRENT_USER, sKey.GetString(), u"IsExpanded", kKeyRead, sErr))
        bExpanded = value != 0;
}

void CJobTreeView::WriteGroupInfo(const CStringW& sGroup, int nIcon, bool bExpanded) {
    const CStringW sKey = GroupKey(sGroup);
    // A missing icon, -1, is written as 0xFFFFFFFF, and ReadGroupInfo turns it back into -1.
    NerRegWriteDword(static_cast<DWORD>(nIcon), HKEY_CURRENT_USER, sKey.GetString(), u"IconIndex", kKeyWrite);
    NerRegWriteDword(bExpanded ? 1 : 0, HKEY_CURRENT_USER, sKey.GetString(), u"IsExpanded", kKeyWrite);
}

void CJobTreeView::DeleteGroupInfo(const CStringW& sGroup) {
    // The name selects the one group key to delete, so an empty one is refused before the registry
    // is touched.
    if (sGroup.IsEmpty()) {
        Report(__LINE__);
        return;
    }
    NerRegDeleteKeyTree(HKEY_CURRENT_USER, kKrGroupInfoKey, sGroup.GetString(), kKeyWrite);
}

// ---- listener reactions ---------------------------------------------------------------------

void CJobTreeView::OnJobCreated(CSyncJobFromList* pJob) {
    // No node is made here: a job appears in the tree when a group takes it, through
    // OnJobAddedToGroup.
    if (pJob == nullptr)
        Report(__LINE__);
}

void CJobTreeView::OnJobStateChanged(CSyncJobFromList* pJob) {
    std::vector<HTREEITEM> nodes;
    if (pJob == nullptr || !GetNodesOfName(pJob->m_options.Name, nodes)) {
        Report(__LINE__);
        return;
    }
    // The job is refreshed under each group that shows it, not only under the current one.
    for (HTREEITEM hNode : nodes)
        SetJobNodeLook(hNode, pJob);
}

// The tree shows a job's name and state icon only, so progress needs no reaction.
void CJobTreeView::OnJobProgressChanged(CSyncJobFromList*, int32_t, const CStringW&) {}

void CJobTreeView::OnJobChanged(CSyncJobFromList* pJob, const CSyncJob&) {
    OnJobStateChanged(pJob);
}

void CJobTreeView::OnJobRemoved(CSyncJobFromList* pJob) {
    std::vector<HTREEITEM> nodes;
    if (pJob == nullptr || !GetNodesOfName(pJob->m_options.Name, nodes)) {
        Report(__LINE__);
        return;
    }
    // The job must stay valid throughout this call, since its name is read again for each node and
    // once more below.
    for (HTREEITEM hNode : nodes)
        RemoveNode(pJob->m_options.Name, hNode);
    // RemoveNode leaves the name behind with an empty list; this takes the entry itself away.
    m_nodesByName.erase(pJob->m_options.Name);
}

void CJobTreeView::OnJobRenamed(const CStringW& sNewName, const CStringW& sOldName) {
    // The settings must already know the job by its new name, while the node map still has it
    // under the old one.
    CSyncJobFromList* pJob = m_settings.FindJobByName(sNewName);
    if (pJob == nullptr) {
        Report(__LINE__);
        return;
    }
    std::vector<HTREEITEM> nodes;
    if (!GetNodesOfName(sOldName, nodes)) {
        Report(__LINE__);
        return;
    }
    // Erased before the new entry is filled. If the two names count as the same key, the opposite
    // order would lose the nodes.
    m_nodesByName.erase(sOldName);
    std::vector<HTREEITEM>& renamed = m_nodesByName[sNewName];
    for (HTREEITEM hNode : nodes) {
        SetJobNodeLook(hNode, pJob);
        renamed.push_back(hNode);
    }
    PostResort();
}

// The nodes stay where they belong; only the order within the groups can change, and CompareNodes
// takes it from the settings.
void CJobTreeView::OnJobMoved(int32_t, int32_t) {
    PostResort();
}

void CJobTreeView::JobSetCurrentWithGroup(CJobGroup* pGroup, CSyncJobFromList* pJob) {
    WTL::CTreeViewCtrl tree = m_tree.GetTreeCtrl();
    // A job is shown under the given group if it has a node there. Without a node for the group,
    // All Jobs takes its place, and if the job is not there either, its last inserted node is
    // used. With no job the group itself becomes current; with neither, nothing changes.
    HTREEITEM hGroup = pGroup != nullptr ? GetFirstNode(pGroup->Name) : nullptr;
    HTREEITEM hTarget = nullptr;
    if (pJob != nullptr) {
        std::vector<HTREEITEM> nodes;
        if (!GetNodesOfName(pJob->m_options.Name, nodes)) {
            Report(__LINE__);
            return;
        }
        if (hGroup == nullptr) {
            CJobGroup* pAll = m_settings.FindGroupByType(KR_GROUP_ALL_JOBS);
            hGroup = pAll != nullptr ? GetFirstNode(pAll->Name) : nullptr;
            if (hGroup == nullptr) {
                Report(__LINE__);
                return;
            }
        }
        for (HTREEITEM hNode : nodes) {
            if (tree.GetParentItem(hNode) == hGroup) {
                hTarget = hNode;
                break;
            }
        }
        if (hTarget == nullptr)
            hTarget = nodes.back();
    } else {
        hTarget = hGroup;
    }
    if (hTarget == nullptr)
        return;
    if (!m_bKeepSelection)
        m_tree.ClearMarks();
    // The request to keep the marks holds for one change only.
    m_bKeepSelection = false;
    tree.SelectItem(hTarget);
    m_tree.m_hClickedItem = hTarget;
    // State 1 stands for the current node, and the earlier one is set back to 0 below. Both rows
    // are redrawn, as each looks different afterwards.
    m_tree.SetItemCustomState(hTarget, 1);
    m_tree.RedrawItem(hTarget);
    if (m_tree.m_hDragStartItem == nullptr)
        m_tree.m_hDragStartItem = hTarget;
    // When the same node becomes current again, it must not lose the state it was just given.
    if (m_hCurrentNode != nullptr && m_hCurrentNode != hTarget) {
        m_tree.SetItemCustomState(m_hCurrentNode, 0);
        m_tree.RedrawItem(m_hCurrentNode);
    }
    m_hCurrentNode = hTarget;
    // The tree now says which job of the group is current; a selection left in that group's
    // list would offer the commands on jobs the user no longer looks at.
    if (pGroup != nullptr && m_pFrame != nullptr) {
        if (CJobListPane* pPane = m_pFrame->GetGroupListPane(pGroup))
            KrJobListClearSelection(pPane->GetView().m_hWnd);
    }
}

void CJobTreeView::OnGroupAdded(const CStringW& sGroup) {
    CJobGroup* pGroup = m_settings.FindGroup(sGroup);
    if (pGroup == nullptr) {
        Report(__LINE__);
        return;
    }
    HTREEITEM hNode = InsertNode(nullptr, sGroup, TVI_LAST);
    if (hNode == nullptr) {
        Report(__LINE__);
        return;
    }
    // Has to run before WriteGroupInfo: it chooses the icon that GetGroupIcon then reads, and in
    // the other order -1 would be stored.
    SetGroupNodeLook(hNode, pGroup);
    PostResort();
    WriteGroupInfo(sGroup, GetGroupIcon(hNode), IsNodeExpanded(hNode));
}

// Tells a group left out on purpose from one that is really missing, so that callers stop quietly
// in the first case; the second is reported here. While system groups are shown, it answers
// without looking the group up.
bool CJobTreeView::IsHiddenSystemGroup(const CStringW& sGroup, bool& bMissing) {
    bMissing = false;
    if (m_settings.m_ProgOptions.m_bShowSystemGroups)
        return false;
    CJobGroup* pGroup = m_settings.FindGroup(sGroup);
    if (pGroup == nullptr) {
        Report(__LINE__);
        bMissing = true;
        return false;
    }
    return pGroup->Type == KR_GROUP_SYNC_JOBS || pGroup->Type == KR_GROUP_BACKUP_JOBS;
}

void CJobTreeView::OnJobAddedToGroup(const CStringW& sJob, const CStringW& sGroup) {
    bool bMissing = false;
    if (IsHiddenSystemGroup(sGroup, bMissing) || bMissing)
        return;
    CSyncJobFromList* pJob = m_settings.FindJobByName(sJob);
    HTREEITEM hGroup = GetFirstNode(sGroup);
    if (pJob == nullptr || hGroup == nullptr) {
        Report(__LINE__);
        return;
    }
    // The place at the end is provisional; the sort requested below puts the job where it belongs.
    HTREEITEM hNode = InsertNode(hGroup, sJob, TVI_LAST);
    if (hNode == nullptr) {
        Report(__LINE__);
        return;
    }
    SetJobNodeLook(hNode, pJob);
    m_tree.RedrawItem(hGroup);
    PostResort();
}

void CJobTreeView::OnJobRemovedFromGroup(const CStringW& sJob, const CStringW& sGroup) {
    bool bMissing = false;
    if (IsHiddenSystemGroup(sGroup, bMissing) || bMissing)
        return;
    HTREEITEM hGroup = GetFirstNode(sGroup);
    std::vector<HTREEITEM> nodes;
    if (hGroup == nullptr || !GetNodesOfName(sJob, nodes)) {
        Report(__LINE__);
        return;
    }
    // Only the node under this group goes; the job's nodes in other groups stay. The loop ends
    // with the first match.
    for (HTREEITEM hNode : nodes) {
        if (m_tree.GetTreeCtrl().GetParentItem(hNode) == hGroup) {
            RemoveNode(sJob, hNode);
            return;
        }
    }
}

void CJobTreeView::OnGroupRenamed(const CStringW& sNewName, const CStringW& sOldName) {
    HTREEITEM hNode = GetFirstNode(sOldName);
    CJobGroup* pGroup = m_settings.FindGroup(sNewName);
    if (hNode == nullptr || pGroup == nullptr) {
        Report(__LINE__);
        return;
    }
    m_nodesByName.erase(sOldName);
    m_nodesByName[sNewName].push_back(hNode);
    // The icon is recorded by node handle and not by name, so it survives the rename.
    SetGroupNodeLook(hNode, pGroup);
    PostResort();
    // The old key is deleted before the new one is written. Registry key names ignore case, so for
    // a rename from "Home" to "home" the opposite order would delete the values just saved.
    DeleteGroupInfo(sOldName);
    WriteGroupInfo(sNewName, GetGroupIcon(hNode), IsNodeExpanded(hNode));
}

void CJobTreeView::OnGroupRemoved(const CStringW& sGroup) {
    HTREEITEM hNode = GetFirstNode(sGroup);
    if (hNode == nullptr) {
        Report(__LINE__);
        return;
    }
    // The icon is read and its use given back while the node still has its entry. Only the keys 0
    // to 14 are counted, so a fixed system icon changes no count.
    const int nIcon = GetGroupIcon(hNode);
    if (nIcon >= 0 && nIcon < kKrUserGroupIconCount)
        --m_iconUse[nIcon];
    m_groupIcon.erase(hNode);
    // Takes the group's job nodes out of the map as well; the jobs' nodes under other groups are
    // untouched.
    RemoveNode(sGroup, hNode);
    DeleteGroupInfo(sGroup);
}

} // namespace NER
