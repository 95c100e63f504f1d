// Placeholders of the run control and the end-of-run handlers until their own files come: each
// refuses or does nothing, so the view builds and its window can be tested.
#include "korvelan/sync-tree-view/sync-tree-view.h"

namespace NER {

// Answers the run commands and the end-of-run messages with fixed results, so none of them starts,
// stops or reports a run. Command and message handlers return 0, while StartAnalyze, StartSync and
// StartWorker return false and leave their reference arguments as the caller set them.
// IsJobThreadRunning is the exception: it reads the state of m_pJob.
LRESULT CSyncTreeDlgCommon::OnAnalyzeCommand(int) {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnAnalyzeAndSyncCommand() {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnSyncCommand() {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnStopCommand() {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnPauseCommand() {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnStartAutoAnalyze() {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnStartAutoSync() {
    return 0;
}
bool CSyncTreeDlgCommon::StartAnalyze() {
    return false;
}
bool CSyncTreeDlgCommon::StartSync(DWORD&, CStringW&) {
    return false;
}
void CSyncTreeDlgCommon::DropAnalyzedState(const CStringW&, bool) {}
void CSyncTreeDlgCommon::ShowInfo(int, const CStringW&, bool) {}
int CSyncTreeDlgCommon::ShowMessage(int, bool, const CStringW&) {
    return 0;
}
bool CSyncTreeDlgCommon::IsJobThreadRunning() const {
    // A view without a job counts as not running. The null test has to come first, because the
    // right side reads through m_pJob; the answer then depends on the thread handle alone, not on
    // the job's run state.
    return m_pJob != nullptr && m_pJob->m_workerThread.HasValidHandle();
}
CStringW CSyncTreeDlgCommon::StartedByDescription() const {
    return CStringW();
}
bool CSyncTreeDlgCommon::StartWorker(CStringW&) {
    return false;
}
COLORREF KrShowInfoColour(int) {
    return GetSysColor(COLOR_BTNFACE);
}
int KrSyncTreeWorkerPriority(int32_t, bool) {
    return THREAD_PRIORITY_NORMAL;
}

LRESULT CSyncTreeDlgCommon::OnAnalyzeDone(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnSyncDone(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}
LRESULT CSyncTreeDlgCommon::OnSpecialOpDone(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}
void CSyncTreeDlgCommon::ShowRunSummary(uint32_t, uint32_t, uint32_t) {}
void CSyncTreeDlgCommon::RunEndOfRunStep() {}
void CSyncTreeDlgCommon::ShowTrayBalloon(const CStringW&, DWORD) {}

} // namespace NER
