// Placeholders of the progress callbacks until their own file comes: the view takes the reports
// and answers every question with "go on", so the view builds and its window can be tested.
#include "korvelan/sync-tree-view/sync-tree-view.h"

namespace NER {

void CSyncTreeDlgCommon::OnLogLine(int, const CStringW&, int) {}
void CSyncTreeDlgCommon::OnJobProgress(int, const CStringW&) {}
void CSyncTreeDlgCommon::OnJobThreadFinished() {}
bool CSyncTreeDlgCommon::CheckStopEx(int nMayPause, DWORD& eErr, CStringW& sErr) {
    return CbJobProgress::CheckStopEx(nMayPause, eErr, sErr);
}
void CSyncTreeDlgCommon::AnnounceStateChange(int32_t, int32_t) {}
bool CSyncTreeDlgCommon::cbSyncAfterAnalyze(bool, DWORD&, CStringW&) {
    return true;
}
bool CSyncTreeDlgCommon::AskListener(DWORD&, CStringW&) {
    return true;
}
bool CSyncTreeDlgCommon::OnAnalyzeAfterSync(DWORD&, CStringW&) {
    return true;
}
void CSyncTreeDlgCommon::WaitJobThread() {}
void CSyncTreeDlgCommon::OnSideInfo(int, const CStringW&) {}
void CSyncTreeDlgCommon::OnItemChanged(KrSyncTreeNode*, bool) {}
void CSyncTreeDlgCommon::OnJobEvent(int, int) {}
void CSyncTreeDlgCommon::OnJobCreated(CSyncJobFromList*) {}
void CSyncTreeDlgCommon::OnJobStateChanged(CSyncJobFromList*) {}
void CSyncTreeDlgCommon::OnJobProgressChanged(CSyncJobFromList*, int32_t, const CStringW&) {}
void CSyncTreeDlgCommon::OnJobChanged(CSyncJobFromList*, const CSyncJob&) {}
void CSyncTreeDlgCommon::OnJobRemoved(CSyncJobFromList*) {}
void CSyncTreeDlgCommon::OnJobRenamed(const CStringW&, const CStringW&) {}
void CSyncTreeDlgCommon::OnJobMoved(int32_t, int32_t) {}
LRESULT CSyncTreeDlgCommon::OnProgressMsg(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnLogWindowMsg(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnStateChangeMsg(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnPausedMsg(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnSyncAfterAnalyzeMsg(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnAnalyzeAfterSyncMsg(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnItemChangedMsg(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}
bool CSyncTreeDlgCommon::PostToView(UINT, WPARAM, LPARAM, CStringW&) {
    return false;
}
bool CSyncTreeDlgCommon::WaitForReply(DWORD&, CStringW&) {
    return true;
}
void CSyncTreeDlgCommon::QueueLogText(bool, const CStringW&) {}
void CSyncTreeDlgCommon::ShowRunnerLog() {}
void CSyncTreeDlgCommon::SetPauseWaitLimitForTesting(int) {}
int CSyncTreeDlgCommon::GetPauseWaitLimit() {
    return 1200;
}

} // namespace NER
