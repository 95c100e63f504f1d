// The change tree: rows made from the sync tree's nodes for the current view mode. Folders fill
// on their first expansion and at most a page of rows at a time, so a tree of a million items
// costs only the rows the user opened; each row keeps its node as item data and each node its
// row in its view slot, so refreshing a changed node touches only its own row.
#include <algorithm>
#include <atomic>
#include <thread>

#include "korvelan/sync-tree-view/sync-tree-rows.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "platform-gui/api/win-shell-files.h"
#include "platform/registry.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-precompose.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/decision-steps.h"
#include "synclib/engine/moves.h"
#include "synclib/engine/safety-rules.h"
#include "synclib/engine/views.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

namespace {

constexpr const char* kSource = "korvelan/sync-tree-view";

// Execution continues after a report, so each caller decides for itself whether to return or carry
// on.
void Report(int line, const char16_t* szWhat) {
    NerAssertReport(kSource, line, 0, szWhat, 1);
}

// The wait cursor for the scope of a long step.
class CWaitCursorScope {
public:
    // Each scope restores the cursor it found, so scopes may nest, as when FillTree expands rows
    // and OnTreeItemExpanding opens its own.
    CWaitCursorScope() : m_hOld(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
    ~CWaitCursorScope() { SetCursor(m_hOld); }
    CWaitCursorScope(const CWaitCursorScope&) = delete;
    CWaitCursorScope& operator=(const CWaitCursorScope&) = delete;

private:
    HCURSOR m_hOld;
};

// A side stores a name of its own when it has one; otherwise the node's common name stands for it.
// InsertNodeItem compares both results to decide whether to show two names.
CStringW SideName(const KrSyncTreeNode* pNode, int nSide) {
    const KrCompactTextW& own = pNode->m_data.m_cur[nSide].Texts().m_fsName;
    return own.IsEmpty() ? pNode->GetName() : CStringW(own.Get());
}

// "A&B" becomes "A&&B", which text drawing with mnemonic prefixes shows as a single ampersand
// again.
CStringW DoubledAmpersands(const CStringW& s) {
    CStringW out;
    for (int i = 0; i < s.GetLength(); ++i) {
        out += s[i];
        if (s[i] == u'&')
            out += u'&';
    }
    return out;
}

// The node's path below the root, without the leading "/", a folder's ending in "/".
CStringW RowPath(const KrSyncTreeNode* pNode) {
    CStringW sPath = KrSyncNodePath(pNode);
    if (sPath.StartsWith(u"/"))
        sPath = sPath.Mid(1);
    // The closing slash marks where a folder's name ends: in SelectPath the row "doc/" matches
    // "doc/a.txt" but not "docs/a.txt".
    if (pNode->IsFolderOnEitherSide())
        sPath += u"/";
    return sPath;
}

bool IsShown(const KrSyncTreeNode* pNode, int nView) {
    return IsItemShownInView(pNode, nView);
}

// Returns null on failure; the caller owns the key and must close it.
HKEY OpenViewKey(bool bCreate) {
    HKEY hKey = nullptr;
    LSTATUS st = bCreate ? RegCreateKeyExW(HKEY_CURRENT_USER, kSyncTreeRegKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &hKey, nullptr)
                         : RegOpenKeyExW(HKEY_CURRENT_USER, kSyncTreeRegKey, 0, KEY_READ, &hKey);
    return st == ERROR_SUCCESS ? hKey : nullptr;
}

// The value is queried twice, first for type and size, then for the data. sOut is left as it was
// unless both queries succeed and the type is REG_SZ.
bool ReadStringValue(HKEY hRoot, const CStringW& sSubKey, const char16_t* szValue, CStringW& sOut) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, sSubKey.GetString(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return false;
    DWORD dwType = 0, cb = 0;
    bool bOk =
        RegQueryValueExW(hKey, szValue, nullptr, &dwType, nullptr, &cb) == ERROR_SUCCESS && dwType == REG_SZ;
    if (bOk) {
        // The extra element keeps the text terminated even if the value was stored without its
        // zero: 10 bytes give 5 characters and a buffer of 6.
        std::vector<char16_t> buf(cb / sizeof(char16_t) + 1, 0);
        bOk = RegQueryValueExW(hKey, szValue, nullptr, &dwType, reinterpret_cast<BYTE*>(buf.data()), &cb) ==
              ERROR_SUCCESS;
        if (bOk)
            sOut = CStringW(buf.data());
    }
    RegCloseKey(hKey);
    return bOk;
}

} // namespace

// ---- shared row helpers ---------------------------------------------------------------------------

CStringW KrSyncTreeText(const char16_t* szKey, const char16_t* szEnglish) {
    return CLocalizedString::LookupByName(CStringW(u"IDS_") + szKey, szEnglish);
}

CStringW KrSyncTreeParenText(const char16_t* szKey, const char16_t* szEnglish) {
    return u"(" + KrSyncTreeText(szKey, szEnglish) + u")";
}

// The user's choice overrides the computed action; USESYSTEM stands for no choice made.
BYTE KrRowAction(const KrSyncTreeNode* pNode) {
    const KrSyncNodeData& d = pNode->m_data;
    return d.m_userAction != USESYSTEM ? d.m_userAction : d.m_action;
}

// The root passes by its missing parent, whatever its two sides report.
bool KrRowIsFolderLike(const KrSyncTreeNode* pNode) {
    return pNode->m_pParent == nullptr || pNode->IsFolderOnEitherSide();
}

// The count comes from the view statistics, so it is meaningful for the current view after
// KrUpdateViewStatistics has run, as FillTree arranges. A node without statistics counts as having
// nothing to show.
bool KrRowHasShownItems(const KrSyncTreeNode* pNode) {
    return pNode->m_data.m_fstat != nullptr && pNode->m_data.m_fstat->m_nCount > 0;
}

// A missing job or a mode outside 0 to kKrViewModes - 1 falls back to view 0, so callers can use
// the result without a range check.
int KrRowViewMode(const CSyncJobFromList* pJob) {
    const int n = pJob != nullptr ? pJob->nViewMode.load() : 0;
    return n >= 0 && n < kKrViewModes ? n : 0;
}

CStringW KrSyncTreeMoreText() {
    CStringW s;
    s.Format(u"Double-click to see next %d items", kSyncTreePageRows);
    return s;
}

COLORREF KrAlternateRowColour() {
    // Halfway between the button face and white: a light stripe that keeps text readable.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // The sum is computed as int, so it cannot overflow a byte: 240 gives (240 + 255) / 2 = 247.
    auto mix = [](BYTE c) { return static_cast<BYTE>((c + 255) / 2); };
    return RGB(mix(GetRValue(face)), mix(GetGValue(face)), mix(GetBValue(face)));
}

// ---- rows ---------------------------------------------------------------------------------------------

HTREEITEM CSyncTreeDlgCommon::ItemOfNode(const KrSyncTreeNode* pNode) {
    return pNode != nullptr ? static_cast<HTREEITEM>(pNode->m_data.m_pViewRow) : nullptr;
}

// Besides the plain null cases, a placeholder row also gives null, since it carries no item data.
// Without a current tree the item data is not read at all, because it could name nodes that are
// gone.
KrSyncTreeNode* CSyncTreeDlgCommon::NodeFromItem(HTREEITEM hItem) const {
    if (m_pJob == nullptr || m_pJob->GetTree() == nullptr || hItem == nullptr || m_hWndTreeList == nullptr)
        return nullptr;
    return reinterpret_cast<KrSyncTreeNode*>(m_treeList.GetTreeCtrl().GetItemData(hItem));
}

KrSyncTreeNode* CSyncTreeDlgCommon::GetCaretNode() const {
    if (m_hWndTreeList == nullptr)
        return nullptr;
    return NodeFromItem(m_treeList.GetTreeCtrl().GetSelectedItem());
}

// A finished run is not enough: the root must have at least one child.
bool CSyncTreeDlgCommon::HasResults() const {
    if (m_pJob == nullptr)
        return false;
    const int32_t st = m_pJob->GetRunState();
    const KrSyncTreeNode* root = m_pJob->GetTree();
    return (st == RUN_state_analyze_done || st == RUN_state_sync_done || st == RUN_state_spop_done) &&
           root != nullptr && root->m_pFirstChild != nullptr;
}

void CSyncTreeDlgCommon::ClearTree() {
    KrSyncTreeNode* root = m_pJob != nullptr ? m_pJob->GetTree() : nullptr;
    if (m_hWndTreeList == nullptr) {
        // Without a control there are no rows to lead to the nodes, so here the tree itself has to
        // be walked.
        if (root != nullptr)
            KrClearViewRows(root);
        return;
    }
    // Only nodes with a row hold one, so the rows name every node to forget: a tree of a million
    // items with a thousand rows costs a thousand steps, not a walk of the tree. Rows of an earlier
    // tree name freed nodes and are only deleted; the new tree's nodes never had a row.
    WTL::CTreeViewCtrl tree = m_treeList.GetTreeCtrl();
    if (root != nullptr && m_nRowsTreeSerial == m_pJob->m_nTreeSerial.load()) {
        std::vector<HTREEITEM> stack;
        for (HTREEITEM h = tree.GetRootItem(); h != nullptr; h = tree.GetNextSiblingItem(h))
            stack.push_back(h);
        // The item data is read from the rows, so this loop must finish before DeleteAllItems.
        // Placeholder rows carry null and are passed over.
        while (!stack.empty()) {
            HTREEITEM h = stack.back();
            stack.pop_back();
            if (auto* pNode = reinterpret_cast<KrSyncTreeNode*>(tree.GetItemData(h)); pNode != nullptr)
                pNode->m_data.m_pViewRow = nullptr;
            for (HTREEITEM c = tree.GetChildItem(h); c != nullptr; c = tree.GetNextSiblingItem(c))
                stack.push_back(c);
        }
    }
    tree.DeleteAllItems();
}

// Icons are cached by extension, with one shared key for folders: "report.final.txt" is looked up
// under ".txt", and a later file of that extension reuses the index without asking the shell
// again.
int CSyncTreeDlgCommon::GetNodeIconIndex(const KrSyncTreeNode* pNode) {
    if (pNode == nullptr)
        return -1;
    const bool bFolder = pNode->IsFolderOnEitherSide();
    const CStringW sName = pNode->GetName();
    CStringW sKey = kSyncTreeFolderIconKey;
    if (!bFolder) {
        const int dot = sName.ReverseFind(u'.');
        sKey = dot >= 0 ? sName.Mid(dot) : CStringW();
    }
    int nIndex = -1;
    if (m_mapIcons.Lookup(sKey, nIndex))
        return nIndex;
    // The path is made up from the name, so the item's real location plays no part in the icon.
    nIndex = KrSyncTreeShellIconIndex(u"c:/" + sName, bFolder);
    // A failed lookup is not stored, so the next row with this key tries again.
    if (nIndex >= 0)
        m_mapIcons.SetAt(sKey, nIndex);
    return nIndex;
}

HTREEITEM CSyncTreeDlgCommon::InsertNodeItem(HTREEITEM hParent, KrSyncTreeNode* pNode, bool bStriped) {
    if (pNode == nullptr || hParent == nullptr) {
        Report(__LINE__, u"pNode && hParent");
        return nullptr;
    }
    // A node that already has a row is reported but still inserted; its slot then names the new
    // row.
    if (ItemOfNode(pNode) != nullptr)
        Report(__LINE__, u"!pNode->m_lpData");
    CStringW sText = NerPrecomposeText(SideName(pNode, 0));
    const CStringW sRight = NerPrecomposeText(SideName(pNode, 1));
    // The names are compared after precomposition, so two Unicode forms of one name do not count
    // as different. A real difference gives a text such as "Readme.txt (R: README.txt)".
    if (sRight != sText)
        sText += u" (R: " + sRight + u")";
    const int nIcon = GetNodeIconIndex(pNode);
    WTL::CTreeViewCtrl tree = m_treeList.GetTreeCtrl();
    TVINSERTSTRUCTW tvis{};
    tvis.hParent = hParent;
    tvis.hInsertAfter = TVI_LAST;
    tvis.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_PARAM;
    tvis.item.pszText = const_cast<LPWSTR>(sText.GetString());
    tvis.item.iImage = nIcon;
    tvis.item.iSelectedImage = nIcon;
    // The expand button comes from the statistics, since no child rows exist yet;
    // OnTreeItemExpanding inserts them when the button is first used.
    tvis.item.cChildren = KrRowHasShownItems(pNode) ? 1 : 0;
    tvis.item.lParam = reinterpret_cast<LPARAM>(pNode);
    HTREEITEM hItem = tree.InsertItem(&tvis);
    if (hItem == nullptr) {
        Report(__LINE__, u"hItem");
        return nullptr;
    }
    // This completes the link in both directions: the row's lParam names the node, and the slot
    // names the row. Later refreshes find the row through this slot.
    pNode->m_data.m_pViewRow = hItem;
    TLVITEM cell{};
    cell.mask = TLVIF_COLORS | TLVIF_FONT;
    cell.iSubItem = KR_STC_ITEM;
    const BYTE status = pNode->m_data.m_status;
    cell.clrText =
        (status == KR_STATUS_ANALYSIS_ERROR || status == KR_STATUS_FAILED) ? kKrRowDarkRed : m_clrWindowText;
    const BYTE action = KrRowAction(pNode);
    // This test comes after the status colour, so bright red wins when a failed item is also a
    // conflict or an error.
    if (action == CONFLICT || action == ERROR)
        cell.clrText = RGB(255, 0, 0);
    cell.clrBk = bStriped ? KrAlternateRowColour() : m_clrWindow;
    // Bold follows the children in the tree, not those in the view, so a folder whose children are
    // all hidden is bold yet has no expand button.
    cell.format = pNode->m_pFirstChild != nullptr ? (TLVFS_BOLD << 24) : 0;
    m_treeList.SetItem(hItem, &cell);
    UpdateItemCells(hItem, pNode);
    return hItem;
}

// The item data is passed as 0. NodeFromItem therefore returns null for this row, and that is how
// a double click tells it from a node's row.
HTREEITEM CSyncTreeDlgCommon::InsertMoreItem(HTREEITEM hParent) {
    if (m_hWndTreeList == nullptr)
        return nullptr;
    const CStringW sText = KrSyncTreeMoreText();
    HTREEITEM hItem = m_treeList.GetTreeCtrl().InsertItem(TVIF_TEXT | TVIF_PARAM, sText.GetString(), 0, 0, 0,
                                                          0, 0, hParent, TVI_LAST);
    if (hItem == nullptr) {
        Report(__LINE__, u"hMore");
        return nullptr;
    }
    m_treeList.SetItemColors(hItem, KR_STC_ITEM, GetSysColor(COLOR_CAPTIONTEXT),
                             GetSysColor(COLOR_ACTIVECAPTION));
    return hItem;
}

// Rebuilds the rows from nothing. The old rows go first, while the remembered serial still
// describes them; then the statistics are counted for the current view, the root row is inserted,
// and the first levels are opened up to a limit.
void CSyncTreeDlgCommon::FillTree() {
    if (m_hWndTreeList == nullptr)
        return;
    CWaitCursorScope wait;
    ClearTree();
    KrSyncTreeNode* root = m_pJob != nullptr ? m_pJob->GetTree() : nullptr;
    if (root == nullptr)
        return;
    RestoreColumnWidths();
    // Looked up once, on the first fill, and shared by later fills.
    static const int s_nProgramIcon = KrSyncTreeShellIconIndex(u"c:/Korvelan.exe", false);
    KrUpdateViewStatistics(*m_pJob, KrRowViewMode(m_pJob));
    // Records which tree the new rows belong to; ClearTree compares it before writing through
    // their item data, since rows of an older tree name freed nodes.
    m_nRowsTreeSerial = m_pJob->m_nTreeSerial.load();
    // Must follow the statistics update above, because the answer is read from its counts.
    const bool bShown = KrRowHasShownItems(root);
    const CStringW sName = DoubledAmpersands(m_pJob->m_options.Name);
    WTL::CTreeViewCtrl tree = m_treeList.GetTreeCtrl();
    TVINSERTSTRUCTW tvis{};
    tvis.hParent = TVI_ROOT;
    tvis.hInsertAfter = TVI_FIRST;
    tvis.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_PARAM;
    tvis.item.pszText = const_cast<LPWSTR>(sName.GetString());
    tvis.item.iImage = s_nProgramIcon;
    tvis.item.iSelectedImage = s_nProgramIcon;
    tvis.item.cChildren = bShown ? 1 : 0;
    tvis.item.lParam = reinterpret_cast<LPARAM>(root);
    HTREEITEM hRoot = tree.InsertItem(&tvis);
    if (hRoot == nullptr) {
        Report(__LINE__, u"hRoot");
        return;
    }
    root->m_data.m_pViewRow = hRoot;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const CStringW sStatus = FormatRootStatus();
    char16_t empty[] = u"";
    TLVITEM cells[6] = {};
    cells[0] = {TLVIF_FONT | TLVIF_COLORS,
                KR_STC_ITEM,
                (TLVFS_BOLD | TLVFS_ITALIC) << 24,
                0,
                nullptr,
                0,
                0,
                m_clrWindowText,
                face,
                0};
    const UINT dirMask = TLVIF_IMAGE | TLVIF_OWNIMAGELIST | TLVIF_FORMAT | TLVIF_COLORS | TLVIF_TEXT;
    cells[1] = {dirMask, KR_STC_LDIR,     DT_RIGHT, 0, empty, kSyncTreeRootImageLeft,
                0,       m_clrWindowText, face,     0};
    cells[2] = {dirMask, KR_STC_CENTER,   DT_CENTER, 0, empty, kSyncTreeRootImageCenter,
                0,       m_clrWindowText, face,      0};
    cells[3] = {dirMask, KR_STC_RDIR,     DT_LEFT, 0, empty, kSyncTreeRootImageRight,
                0,       m_clrWindowText, face,    0};
    cells[4] = {TLVIF_TEXT | TLVIF_FONT | TLVIF_COLORS,
                KR_STC_STATUS,
                TLVFS_BOLD << 24,
                0,
                const_cast<LPWSTR>(sStatus.GetString()),
                0,
                0,
                m_clrWindowText,
                face,
                0};
    m_treeList.SetItems(hRoot, cells, 5);
    m_treeList.SetItemFormat(hRoot, KR_STC_LSIZE, TLVFS_BOLD << 24, 0xFF000000u);
    m_treeList.SetItemFormat(hRoot, KR_STC_RSIZE, TLVFS_BOLD << 24, 0xFF000000u);
    if (bShown) {
        int nCounter = 0;
        // Each expansion here reaches OnTreeItemExpanding, which inserts the child rows, so the
        // root's node link has to be in place already.
        ExpandAllLimited(m_treeList, hRoot, nCounter);
        // Opening many rows can scroll the control, so the root is brought back into sight.
        tree.EnsureVisible(hRoot);
    }
    if (root->m_pFirstChild != nullptr)
        UpdateItemCells(hRoot, root);
    RefreshToolbarCounts(false);
}

// ---- lazy filling -----------------------------------------------------------------------------------------

LRESULT CSyncTreeDlgCommon::OnTreeItemExpanding(NMTREEVIEWW* pNm) {
    if (pNm == nullptr || m_hWndTreeList == nullptr)
        return 0;
    HTREEITEM hItem = pNm->itemNew.hItem;
    if (!(pNm->action & TVE_EXPAND)) {
        ::RedrawWindow(m_hWndTreeList, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        return 0;
    }
    // The control sets this state after a first expansion that yielded rows; without the test,
    // opening the folder again would insert its children twice.
    if (pNm->itemNew.state & TVIS_EXPANDEDONCE)
        return 0;
    KrSyncTreeNode* pNode = NodeFromItem(hItem);
    if (pNode == nullptr)
        return TRUE;
    CWaitCursorScope wait;
    const int nView = KrRowViewMode(m_pJob);
    bool bStriped = false;
    int nInserted = 0;
    for (KrSyncTreeNode* child = pNode->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        if (!IsShown(child, nView))
            continue;
        if (nInserted == kSyncTreePageRows) {
            InsertMoreItem(hItem);
            break;
        }
        InsertNodeItem(hItem, child, bStriped);
        ++nInserted;
        // A folder resets the stripe and files alternate. Three files after a folder come out
        // plain, striped, plain.
        bStriped = child->IsFolderOnEitherSide() ? false : !bStriped;
        if (nInserted == kSyncTreePageRows) {
            // The placeholder follows a full page even when nothing more is shown: its double
            // click then only removes it.
            InsertMoreItem(hItem);
            break;
        }
    }
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnTreeDblClick(NMHDR* pNm) {
    if (m_hWndTreeList == nullptr || pNm == nullptr)
        return 0;
    // The tree-list's double click names the row under the pointer.
    HTREEITEM hItem = pNm->hwndFrom == m_hWndTreeList
                          ? reinterpret_cast<HTREEITEM>(reinterpret_cast<NMITEMACTIVATE*>(pNm)->lParam)
                          : m_treeList.GetTreeCtrl().GetSelectedItem();
    // A row without a node is taken for the placeholder, the one kind of row that is handled here.
    if (hItem == nullptr || NodeFromItem(hItem) != nullptr)
        return 0; // a node's details belong to the item commands
    return OnMoreItemActivated(hItem);
}

// Replaces the placeholder with the next page. No position is stored anywhere: the row just above
// names the last node shown, and its parent and next sibling tell where to continue.
LRESULT CSyncTreeDlgCommon::OnMoreItemActivated(HTREEITEM hMore) {
    WTL::CTreeViewCtrl tree = m_treeList.GetTreeCtrl();
    HTREEITEM hPrev = tree.GetPrevSiblingItem(hMore);
    KrSyncTreeNode* pPrev = NodeFromItem(hPrev);
    if (hPrev == nullptr || pPrev == nullptr) {
        Report(__LINE__, u"pPrevNode");
        return 0;
    }
    KrSyncTreeNode* pFolder = pPrev->m_pParent;
    HTREEITEM hParent = tree.GetParentItem(hMore);
    // A parent row that does not match is reported and the work goes on; a missing folder ends it.
    if (pFolder == nullptr || ItemOfNode(pFolder) != hParent)
        Report(__LINE__, u"pFolder->m_lpData == hParent");
    if (pFolder == nullptr)
        return 0;
    // The selection moves off the placeholder before the row is deleted, so the control does not
    // choose a new one by itself. The flag keeps OnTreeSelChanged from taking the move for a
    // user's choice, and clearing it afterwards covers the case that no notification came.
    m_bSuppressSelChange = true;
    tree.SelectItem(hPrev);
    m_bSuppressSelChange = false;
    tree.DeleteItem(hMore);
    const int nView = KrRowViewMode(m_pJob);
    int nPosition = 0;
    KrSyncTreeNode* child = pFolder->m_pFirstChild;
    // Counts the shown siblings before pPrev to keep the stripes in step. If pPrev is the third
    // shown child, the loop gives 2, the step below makes it 3, and the first new row, being odd,
    // is striped.
    for (; child != nullptr && child != pPrev; child = child->m_pNext)
        if (IsShown(child, nView))
            ++nPosition;
    if (child == nullptr)
        return 0;
    ++nPosition; // pPrev itself
    int nInserted = 0;
    for (child = pPrev->m_pNext; child != nullptr; child = child->m_pNext) {
        if (!IsShown(child, nView))
            continue;
        // The test runs when a further shown item has been found, so a remainder of exactly one
        // page gets no new placeholder.
        if (nInserted == kSyncTreePageRows) {
            InsertMoreItem(hParent);
            break;
        }
        InsertNodeItem(hParent, child, (nPosition & 1) != 0);
        ++nPosition;
        ++nInserted;
    }
    return 0;
}

// The counter is passed by reference through the recursion, so the limit holds for the whole call
// and not for each folder. It bounds how many folders are opened, not the rows: one expansion may
// insert a full page and so pass the limit.
void ExpandAllLimited(CTreeListViewCtrl& ctrl, HTREEITEM hItem, int& nCounter) {
    WTL::CTreeViewCtrl tree = ctrl.GetTreeCtrl();
    // The row handed in is expanded before the limit is tested, so the first call opens its row
    // whatever the counter says.
    tree.Expand(hItem, TVE_EXPAND);
    if (nCounter >= kSyncTreeFirstFillRows)
        return;
    for (HTREEITEM child = tree.GetChildItem(hItem); child != nullptr;
         child = tree.GetNextSiblingItem(child)) {
        ++nCounter;
        if (nCounter < kSyncTreeFirstFillRows && tree.ItemHasChildren(child))
            ExpandAllLimited(ctrl, child, nCounter);
    }
}

// When the item lies in a collapsed folder, the climb goes up to a row whose parent is expanded,
// and that row is scrolled to instead. No folder is opened.
void ScrollItemIntoView(CTreeListViewCtrl& ctrl, HTREEITEM hItem) {
    WTL::CTreeViewCtrl tree = ctrl.GetTreeCtrl();
    HTREEITEM hShown = hItem;
    while (hShown != nullptr) {
        HTREEITEM hParent = tree.GetParentItem(hShown);
        if (hParent == nullptr || (tree.GetItemState(hParent, TVIS_EXPANDED) & TVIS_EXPANDED))
            break;
        hShown = hParent;
    }
    if (hShown == nullptr)
        return;
    RECT rc{}, client{};
    tree.GetItemRect(hShown, &rc, FALSE);
    tree.GetClientRect(&client);
    // A row that is wholly visible is left where it is. The last condition rejects the empty
    // rectangle that remains when GetItemRect has nothing to report.
    if (rc.top >= client.top && rc.bottom <= client.bottom && rc.bottom > rc.top)
        return;
    tree.SelectSetFirstVisible(hShown);
}

// The search starts at the parent, not at the node itself, and passes over the root, so null means
// that no folder below the root has a row yet.
HTREEITEM CSyncTreeDlgCommon::FindShownAncestorItem(const KrSyncTreeNode* pNode) const {
    if (pNode == nullptr || m_pJob == nullptr)
        return nullptr;
    const KrSyncTreeNode* root = m_pJob->GetTree();
    for (const KrSyncTreeNode* up = pNode->m_pParent; up != nullptr; up = up->m_pParent)
        if (ItemOfNode(up) != nullptr && up != root)
            return ItemOfNode(up);
    return nullptr;
}

// Refreshes the cells and also the expand button, because a change may give a folder its first
// shown item or take away its last.
void CSyncTreeDlgCommon::UpdateChangedItem(HTREEITEM hItem, KrSyncTreeNode* pNode) {
    if (hItem == nullptr || pNode == nullptr || m_hWndTreeList == nullptr)
        return;
    UpdateItemCells(hItem, pNode);
    WTL::CTreeViewCtrl tree = m_treeList.GetTreeCtrl();
    TVITEMW item{};
    item.mask = TVIF_CHILDREN;
    item.hItem = hItem;
    {
        // The running job recounts the folders' statistics under its lock.
        CNerCriticalSection* pLock = m_pJob != nullptr ? &m_pJob->GetJobLock() : nullptr;
        if (pLock != nullptr)
            pLock->Lock();
        item.cChildren = KrRowHasShownItems(pNode) ? 1 : 0;
        if (pLock != nullptr)
            pLock->Unlock();
    }
    // The control is called after the lock is released, so the messages this sends are not handled
    // while the job's lock is held.
    tree.SetItem(&item);
}

void CSyncTreeDlgCommon::UpdateItemAndChildren(HTREEITEM hItem, KrSyncTreeNode* pNode) {
    if (hItem == nullptr || pNode == nullptr || m_hWndTreeList == nullptr)
        return;
    UpdateChangedItem(hItem, pNode);
    // A child without a row ends its branch: rows are inserted below their parent's row, so
    // nothing deeper can have one either.
    for (const KrSyncTreeNode* child = pNode->m_pFirstChild; child != nullptr; child = child->m_pNext)
        if (HTREEITEM h = ItemOfNode(child); h != nullptr)
            UpdateItemAndChildren(h, const_cast<KrSyncTreeNode*>(child));
}

// ---- selection
// ----------------------------------------------------------------------------------------------

LRESULT CSyncTreeDlgCommon::OnTreeSelChanged(NMTREEVIEWW* pNm) {
    if (pNm == nullptr || (m_pJob != nullptr && m_pJob->IsBusy()))
        return 0;
    // The flag covers one notification and is cleared here, so the next change counts as the
    // user's again.
    if (m_bSuppressSelChange) {
        m_bSuppressSelChange = false;
        return 0;
    }
    OnTreeSelection(pNm);
    // The selection is remembered as a path and not as a handle or node, since both of those can
    // vanish when the rows or the tree are rebuilt.
    if (KrSyncTreeNode* pNode = NodeFromItem(pNm->itemNew.hItem); pNode != nullptr)
        m_sSelectedPath = RowPath(pNode);
    return 0;
}

// Goes down one level at a time. For "docs/a/b.txt" the rows "docs/", "docs/a/" and "docs/a/b.txt"
// are matched in turn, without regard to case. When a level has no match the walk ends, and the
// deepest match stays selected.
bool CSyncTreeDlgCommon::SelectPath(const CStringW& sPath) {
    if (m_hWndTreeList == nullptr)
        return true;
    WTL::CTreeViewCtrl tree = m_treeList.GetTreeCtrl();
    HTREEITEM hRoot = tree.GetRootItem();
    if (hRoot == nullptr) {
        Report(__LINE__, u"hRoot");
        return true;
    }
    HTREEITEM hItem = tree.GetChildItem(hRoot);
    while (hItem != nullptr) {
        KrSyncTreeNode* pNode = NodeFromItem(hItem);
        // The placeholder has no node and therefore no path to compare, so it is stepped over.
        if (pNode == nullptr) {
            hItem = tree.GetNextSiblingItem(hItem);
            continue;
        }
        const CStringW sRow = RowPath(pNode);
        if (sPath.GetLength() >= sRow.GetLength() && sPath.Left(sRow.GetLength()).CompareNoCase(sRow) == 0) {
            // Expanding first makes OnTreeItemExpanding insert the children, which the next round
            // of the loop then searches.
            tree.Expand(hItem, TVE_EXPAND);
            m_bSuppressSelChange = true;
            tree.SelectItem(hItem);
            hItem = tree.GetChildItem(hItem);
        } else {
            hItem = tree.GetNextSiblingItem(hItem);
        }
    }
    return true;
}

// ---- column widths
// ------------------------------------------------------------------------------------------

void KrApplyColumnWidths(CTreeListViewCtrl& ctrl, const CStringW& sWidths) {
    WTL::CHeaderCtrl header = ctrl.GetHeaderCtrl();
    const int nColumns = header.GetItemCount();
    int nColumn = 0, nStart = 0;
    while (nColumn < nColumns && nStart <= sWidths.GetLength()) {
        int nEnd = sWidths.FindChar(u',', nStart);
        if (nEnd < 0)
            nEnd = sWidths.GetLength();
        const CStringW sField = sWidths.Mid(nStart, nEnd - nStart);
        bool bDigits = !sField.IsEmpty();
        for (int i = 0; i < sField.GetLength(); ++i)
            bDigits = bDigits && sField[i] >= u'0' && sField[i] <= u'9';
        // At most five digits are converted, so the number fits a long; everything else becomes 0,
        // which the range test below rejects.
        const long nWidth =
            bDigits && sField.GetLength() <= 5 ? NerWcsToLong(sField.GetString(), nullptr, 10) : 0;
        if (nWidth >= 8 && nWidth <= 2048) {
            HDITEMW hdi{};
            hdi.mask = HDI_WIDTH;
            hdi.cxy = static_cast<int>(nWidth);
            header.SetItem(nColumn, &hdi);
        }
        ++nColumn;
        if (nEnd >= sWidths.GetLength())
            break;
        nStart = nEnd + 1;
    }
}

// Each width is brought into the range that KrApplyColumnWidths accepts, so no saved field is
// refused later: a column of width 0 is written as 8, one of 3000 as 100.
CStringW KrColumnWidthsText(CTreeListViewCtrl& ctrl) {
    WTL::CHeaderCtrl header = ctrl.GetHeaderCtrl();
    CStringW sOut;
    for (int i = 0; i < header.GetItemCount(); ++i) {
        RECT rc{};
        header.GetItemRect(i, &rc);
        int nWidth = std::max(8, static_cast<int>(rc.right - rc.left));
        if (nWidth > 2048)
            nWidth = 100;
        CStringW s;
        s.Format(i == 0 ? u"%d" : u",%d", nWidth);
        sOut += s;
    }
    return sOut;
}

// The common value is tried first. If it cannot be read, the widths kept under the list's current
// job are taken and then saved as the common value, so the next call finds them there.
void CSyncTreeDlgCommon::RestoreColumnWidths() {
    if (m_hWndTreeList == nullptr)
        return;
    CStringW sWidths;
    bool bSave = false;
    if (!ReadStringValue(HKEY_CURRENT_USER, kSyncTreeRegKey, kSyncTreeColumnWidthsValue, sWidths)) {
        CSyncJobFromList* pCurrent =
            m_pJob != nullptr && m_pJob->m_pOwner != nullptr ? m_pJob->m_pOwner->GetCurrentJob() : nullptr;
        if (pCurrent == nullptr) {
            Report(__LINE__, u"pJob");
            return;
        }
        // The result may be ignored, because a failed read leaves sWidths empty and the next test
        // handles that.
        ReadStringValue(HKEY_CURRENT_USER, CStringW(kSyncTreeRegKey) + u"\\Jobs\\" + pCurrent->m_options.Name,
                        u"columns", sWidths);
        bSave = true;
    }
    if (sWidths.IsEmpty())
        bSave = true;
    else
        KrApplyColumnWidths(m_treeList, sWidths);
    if (bSave)
        SaveColumnWidths();
}

void CSyncTreeDlgCommon::SaveColumnWidths() {
    if (m_hWndTreeList == nullptr)
        return;
    const CStringW sWidths = KrColumnWidthsText(m_treeList);
    HKEY hKey = OpenViewKey(true);
    if (hKey == nullptr)
        return;
    // The size is in bytes and includes the terminating zero: "100,80" has 6 characters and is
    // written as 14 bytes.
    RegSetValueExW(hKey, kSyncTreeColumnWidthsValue, 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(sWidths.GetString()),
                   static_cast<DWORD>((sWidths.GetLength() + 1) * sizeof(char16_t)));
    RegCloseKey(hKey);
}

// ---- re-decision
// ------------------------------------------------------------------------------------------------

void RefreshAncestorItems(KrSyncTreeNode* pNode, CSyncTreeDlgCommon& view) {
    if (pNode == nullptr)
        return;
    for (KrSyncTreeNode* up = pNode->m_pParent; up != nullptr; up = up->m_pParent)
        if (HTREEITEM h = CSyncTreeDlgCommon::ItemOfNode(up); h != nullptr)
            view.UpdateItemCells(h, up);
}

namespace {

// Visits every node of the subtree, with or without a row, so the cost grows with the nodes and
// not with the rows.
void RefreshSubtreeRows(KrSyncTreeNode* pNode, CSyncTreeDlgCommon& view) {
    if (HTREEITEM h = CSyncTreeDlgCommon::ItemOfNode(pNode); h != nullptr)
        view.UpdateItemCells(h, pNode);
    for (KrSyncTreeNode* child = pNode->m_pFirstChild; child != nullptr; child = child->m_pNext)
        RefreshSubtreeRows(child, view);
}

} // namespace

namespace {

constexpr int kLogRedecideSides = 1178;

// Connects the job's two sides into the context as a run does, then decides the subtree again,
// both on a thread of their own: reading bodies and checksums, or a slow server, must not hold
// the window thread. Meanwhile the window thread shows the connection's progress (the view is
// the job's sink) and paints, and handles nothing else, so that no click, key or close acts on
// the tree while its decisions change. A side that cannot be connected is reported and the
// subtree is decided without the sides, as the engine does then (no body or checksum compared).
void RedecideWithSides(KrSyncTreeNode* pNode, CSyncJobFromList& job, CSyncMainWorker& ctx,
                       const CJobFilters& filters, CSyncTreeDlgCommon& view) {
    std::atomic<bool> bDone{false};
    // These plain variables are written by the worker and read here after join, so they need no
    // atomics; bDone is the one value both threads use at once.
    bool bConnected = false;
    DWORD eErr = 0;
    CStringW sErr;
    std::thread worker([&] {
        bConnected = job.ReconnectSides(ctx.m_fs, false, eErr, sErr);
        if (!bConnected)
            ctx.CloseSides();
        KrRedecideSubtree(pNode, job, ctx, filters);
        bDone = true;
    });
    while (!bDone.load()) {
        MSG msg;
        // Messages from 0xC000 up are those registered by name with the system. Mouse, keyboard
        // and close messages lie below this range and wait in the queue until the loop has ended.
        while (PeekMessageW(&msg, nullptr, 0xC000, 0xFFFF, PM_REMOVE))
            DispatchMessageW(&msg);
        while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
            DispatchMessageW(&msg);
        // The short sleep keeps the loop from taking a whole processor while the worker is busy.
        NerSleepMs(10);
    }
    // The worker holds references to this function's locals, so it must have ended before the
    // function returns.
    worker.join();
    if (bConnected)
        return;
    CStringW sText = u"Cannot connect the folders to decide again, so file bodies and checksums were not "
                     u"compared: " +
                     sErr;
    job.AddLogLine(1, kLogRedecideSides, sText + u"\n");
    view.ShowInfo(3, sText, false);
}

} // namespace

// The steps depend on their order: the subtree is decided, the result is carried through the
// affected folders, then counts and space are worked out from it, and the rows are redrawn last.
// The sides stay connected until the space estimate has used them.
void RedecideAndRefresh(KrSyncTreeNode* pNode, CSyncJobFromList& job, const CJobFilters& filters,
                        CSyncTreeDlgCommon& view) {
    if (pNode == nullptr || job.GetTree() == nullptr) {
        Report(__LINE__, u"pNode");
        return;
    }
    CSyncMainWorker ctx;
    ctx.Attach(&job);
    if (KrRedecisionNeedsSides(job))
        RedecideWithSides(pNode, job, ctx, filters, view);
    else
        KrRedecideSubtree(pNode, job, ctx, filters);
    KrSyncTreeNode* pTop = KrFindTopAffectedNode(pNode);
    // If no top node is found, the whole tree is propagated and redrawn.
    if (pTop == nullptr)
        pTop = job.GetTree();
    // Propagation starts from a folder, so a file at the top is replaced by its parent.
    if (!KrRowIsFolderLike(pTop) && pTop->m_pParent != nullptr)
        pTop = pTop->m_pParent;
    KrPropagateDecisions(pTop, job, KrRowViewMode(&job));
    view.RefreshToolbarCounts(true);
    view.DropConflictTipIfResolved();
    // StartSync and OnSyncCommand turn the job away while this is false.
    job.m_bHasChanges = true;
    if (job.m_options.EstimateRequiredSpace) {
        // The totals start again from zero, so an earlier estimate is not counted in.
        for (auto& side : job.m_sides) {
            side.m_nSpaceNeeded = 0;
            side.m_nSpaceSecond = 0;
        }
        KrFileSys* fs[2] = {ctx.GetFS(0), ctx.GetFS(1)};
        AddRequiredSpace(job.GetTree(), job, fs);
        job.m_bSpaceEstimated = true;
        for (int s = 0; s < 2; ++s) {
            const CSyncJobSide& side = job.m_sides[s];
            // A side whose size or free space stands at INT64_MAX takes no part in the comparison.
            if (side.m_nDiskSize == INT64_MAX || side.m_nDiskFree == INT64_MAX)
                continue;
            // An exact fit already counts as too little: needing 500 with 500 free is logged. A
            // side that needs nothing is passed over even with a full disk.
            if (side.m_nSpaceNeeded > 0 && side.m_nSpaceNeeded >= side.m_nDiskFree) {
                const CStringW sLine = CLocalizedString::LookupByName(
                    u"IDS_Str_Msg_NotEnoughDiskSpace", u"Not enough free space on disk %1 need %2, have %3");
                CStringW sText = sLine;
                sText.Replace(u"%1", job.GetSideUrl(s));
                sText.Replace(u"%2", NerFormatByteSize(static_cast<uint64_t>(side.m_nSpaceNeeded)));
                sText.Replace(u"%3", NerFormatByteSize(static_cast<uint64_t>(side.m_nDiskFree)));
                job.AddLogLine(1, 1177, sText + u"\n");
                // One line is enough; the second side is not examined once the first has fallen
                // short.
                break;
            }
        }
    }
    // The subtree and its ancestors together cover every row whose node may have changed, pTop
    // being drawn with the subtree.
    RefreshSubtreeRows(pTop, view);
    RefreshAncestorItems(pTop, view);
    ctx.CloseSides();
    if (ISyncTreeFrame* pFrame = view.GetFrame(); pFrame != nullptr)
        pFrame->UpdateCommandStates();
}

// Both chains run from the node up to its root, so they are compared from their far ends. For
// root/x/p and root/x/q/r the root and x agree, p and q differ, and x is returned. If one node
// lies above the other, the upper one is the answer. Null comes back for a null argument, for
// nodes of different trees, or for a chain that is too long.
KrSyncTreeNode* LowestCommonAncestor(KrSyncTreeNode* a, KrSyncTreeNode* b) {
    constexpr int kMax = 100;
    KrSyncTreeNode* chainA[kMax];
    KrSyncTreeNode* chainB[kMax];
    auto collect = [](KrSyncTreeNode* n, KrSyncTreeNode** chain) {
        int len = 0;
        for (; n != nullptr; n = n->m_pParent) {
            // A chain of 100 nodes, the root included, still fits; the 101st makes the result -1
            // instead of writing past the array.
            if (len == kMax)
                return -1;
            chain[len++] = n;
        }
        return len;
    };
    const int na = collect(a, chainA), nb = collect(b, chainB);
    if (na < 0 || nb < 0)
        return nullptr;
    KrSyncTreeNode* shared = nullptr;
    for (int i = na - 1, j = nb - 1; i >= 0 && j >= 0 && chainA[i] == chainB[j]; --i, --j)
        shared = chainA[i];
    return shared;
}

} // namespace NER
