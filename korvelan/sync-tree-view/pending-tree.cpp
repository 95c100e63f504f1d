// Placeholders of the change tree and its cells until their own files come: the tree stays
// empty, so the view builds and its window can be tested.
#include "korvelan/sync-tree-view/sync-tree-view.h"

namespace NER {

// Gives the change tree and its cells fixed answers: no items are inserted, item and node lookups
// return null, and texts come back empty. Callers therefore take their paths for an empty tree.
// The selector's SetViewMode still calls FillTree and then ReselectStoredPath in that order.
void CSyncTreeDlgCommon::FillTree() {}
void CSyncTreeDlgCommon::ClearTree() {}
HTREEITEM CSyncTreeDlgCommon::InsertNodeItem(HTREEITEM, KrSyncTreeNode*, bool) {
    return nullptr;
}
HTREEITEM CSyncTreeDlgCommon::InsertMoreItem(HTREEITEM) {
    return nullptr;
}
// Null means that no node belongs to the item. ResolveAllConflicts in the selector relies on this:
// it restores the cursor and returns before it resolves anything.
KrSyncTreeNode* CSyncTreeDlgCommon::NodeFromItem(HTREEITEM) const {
    return nullptr;
}
KrSyncTreeNode* CSyncTreeDlgCommon::GetCaretNode() const {
    return nullptr;
}
bool CSyncTreeDlgCommon::SelectPath(const CStringW&) {
    return true;
}
// The answer -1 means no icon, the same value KrSyncTreeShellIconIndex returns when the shell
// gives none.
int CSyncTreeDlgCommon::GetNodeIconIndex(const KrSyncTreeNode*) {
    return -1;
}
void CSyncTreeDlgCommon::RestoreColumnWidths() {}
void CSyncTreeDlgCommon::SaveColumnWidths() {}
HTREEITEM CSyncTreeDlgCommon::FindShownAncestorItem(const KrSyncTreeNode*) const {
    return nullptr;
}
HTREEITEM CSyncTreeDlgCommon::ItemOfNode(const KrSyncTreeNode*) {
    return nullptr;
}
void CSyncTreeDlgCommon::UpdateItemAndChildren(HTREEITEM, KrSyncTreeNode*) {}
bool CSyncTreeDlgCommon::HasResults() const {
    return false;
}
LRESULT CSyncTreeDlgCommon::OnTreeItemExpanding(NMTREEVIEWW*) {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnTreeDblClick(NMHDR*) {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnTreeSelChanged(NMTREEVIEWW*) {
    return 0;
}
void CSyncTreeDlgCommon::UpdateItemCells(HTREEITEM, KrSyncTreeNode*) {}
CStringW CSyncTreeDlgCommon::FormatRootStatus() const {
    return CStringW();
}
void CSyncTreeDlgCommon::UpdateRootStatus() {}
LRESULT CSyncTreeDlgCommon::OnGetColumnTip(NMHDR*) {
    return 0;
}
CStringW FormatTimeOrAbsent(int64_t) {
    return CStringW();
}
void ScrollItemIntoView(CTreeListViewCtrl&, HTREEITEM) {}
// The int reference is left untouched, so the caller's number is the same after the call.
void ExpandAllLimited(CTreeListViewCtrl&, HTREEITEM, int&) {}
void RedecideAndRefresh(KrSyncTreeNode*, CSyncJobFromList&, const CJobFilters&, CSyncTreeDlgCommon&) {}
void RefreshAncestorItems(KrSyncTreeNode*, CSyncTreeDlgCommon&) {}
KrSyncTreeNode* LowestCommonAncestor(KrSyncTreeNode*, KrSyncTreeNode*) {
    return nullptr;
}

} // namespace NER
