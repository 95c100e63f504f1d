// The sync tree view's window.
#include "korvelan/sync-tree-view/sync-tree-view.h"

namespace NER {

CSyncTreeDlgCommon::CSyncTreeDlgCommon(CSyncJobFromList* pJob)
    : m_pJob(pJob), m_clrWindow(GetSysColor(COLOR_WINDOW)), m_clrWindowText(GetSysColor(COLOR_WINDOWTEXT)),
      m_clrLeftTint(m_clrWindow - 0x001212), m_clrRightTint(m_clrWindow - 0x120012) {}

CSyncTreeDlgCommon::~CSyncTreeDlgCommon() = default;

CSyncTreeDlgV10::CSyncTreeDlgV10(CSyncJobFromList* pJob) : CSyncTreeDlgCommon(pJob) {}
CSyncTreeDlgV10::~CSyncTreeDlgV10() = default;

HWND CSyncTreeDlgV10::GetViewWindow() {
    return m_hWnd;
}
INerUIElement* CSyncTreeDlgV10::GetViewElement() {
    return static_cast<CNerUIElementBase*>(this);
}
void CSyncTreeDlgV10::SetProgressPercent(int nPercent) {
    m_nPercent = nPercent;
}
void CSyncTreeDlgV10::SetProgressText1(const CStringW& sText) {
    m_sProgress1 = sText;
}
void CSyncTreeDlgV10::SetProgressText2(const CStringW& sText) {
    m_sProgress2 = sText;
}
bool CSyncTreeDlgV10::OverrideLocksCheck(bool) {
    return false;
}
bool CSyncTreeDlgV10::DeleteBadStateCheck(bool) {
    return false;
}
void CSyncTreeDlgV10::AppendLogText(const CStringW&) {}
bool CSyncTreeDlgV10::LoadLogFile(const CStringW&, DWORD&, CStringW&) {
    return false;
}
void CSyncTreeDlgV10::AppendLogLine(bool, const CStringW&) {}
void CSyncTreeDlgV10::ShowTip(const CStringW&, bool, bool, COLORREF) {}
void CSyncTreeDlgV10::ReloadFiltersPane() {}
LRESULT CSyncTreeDlgV10::OnPauseCommand() {
    return CSyncTreeDlgCommon::OnPauseCommand();
}
void CSyncTreeDlgV10::ClearSideInfo() {}
void CSyncTreeDlgV10::RefreshControls() {}
void CSyncTreeDlgV10::CountProcessedItem(KrSyncTreeNode*) {}
void CSyncTreeDlgV10::RefreshToolbarCounts(bool) {}
void CSyncTreeDlgV10::OnTreeSelection(NMTREEVIEWW*) {}
void CSyncTreeDlgV10::OnTreeSelectionCleared() {}
BOOL CSyncTreeDlgV10::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                           LRESULT& lResult, DWORD dwMsgMapID) {
    return CNerUITablePaneWnd::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}
bool CSyncTreeDlgV10::OnCreate() {
    return true;
}
void CSyncTreeDlgV10::OnDestroy() {}
LRESULT CSyncTreeDlgV10::OnSideInfoMsg(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}
const KrSideInfo& CSyncTreeDlgV10::GetSideInfo(int nSide) const {
    return m_side[nSide == 1 ? 1 : 0];
}
void CSyncTreeDlgV10::FindInTree(const CStringW&, bool, bool) {}
bool CSyncTreeDlgV10::OnTreeKey(CNerUIEvent&) {
    return false;
}
void CSyncTreeDlgV10::ReselectStoredPath() {}
void CSyncTreeDlgV10::SetSelector(ISyncTreeSelector* pSelector) {
    m_pSelector = pSelector;
}
bool CSyncTreeDlgV10::OnViewEvent(CNerUIEvent&) {
    return false;
}
bool CSyncTreeDlgV10::OnCommand(int, LRESULT&) {
    return false;
}
bool CSyncTreeDlgV10::OnNotify(NMHDR*, LRESULT&) {
    return false;
}
void CSyncTreeDlgV10::OnMouseWheel(WPARAM, LPARAM) {}

} // namespace NER
