// The runner's frame without windows: its timer on the job list's clock and its close.
#include "kr-runner/runner/runner-frame.h"

#include "kr-runner/runner/job-runners.h"
#include "portable/system/ner-log.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/program-state.h"

namespace NER {

CKrRunnerPlainFrame::CKrRunnerPlainFrame(SleepFn sleep, BoxFn box) : m_sleep(std::move(sleep)), m_box(std::move(box)) {
    StartStepTimer(3000);
}

void CKrRunnerPlainFrame::StartStepTimer(uint32_t milliseconds) {
    m_bTimerOn = true;
    // Whole seconds, rounded up: 3000 gives 3, 1500 gives 2, and 0 is due at once.
    m_tDue = KrJobsNow() + static_cast<int64_t>((milliseconds + 999) / 1000);
}

void CKrRunnerPlainFrame::PostClose(UINT_PTR reason) {
    // The reason is stored before the flag, so the UI thread that sees the flag finds a reason
    // already set.
    m_closeReason = reason;
    m_bCloseAsked = true;
}

void CKrRunnerPlainFrame::ShowTimedBox(const CStringW& sText, KrRunnerBoxIcon icon) {
    if (m_box)
        m_box(sText, icon);
}

void CKrRunnerPlainFrame::CloseSequence() {
    NerMainLog().Printf(u"=== Kr-Runner MainFrame closes: reason=%d\n", static_cast<int32_t>(m_closeReason.load()));
    g_bShuttingDown = true;
    KillStepTimer();
    KrWaitJobs();
    // Set only after KrWaitJobs returned, so RunMessageLoop cannot end while that wait is still
    // going on.
    m_bClosed = true;
}

bool CKrRunnerPlainFrame::RunOnce() {
    if (m_bClosed)
        return false;
    if (!m_bCloseAsked.load() && m_bTimerOn) {
        const int64_t wait = m_tDue - KrJobsNow();
        if (wait > 0 && m_sleep)
            m_sleep(wait);
        // The clock is read again because a sleep may end early; the step then waits for another
        // turn.
        if (KrJobsNow() >= m_tDue)
            GuiControlCenterRunnerStep(*this);
    }
    // Catches, in the same turn, a close posted during the sleep or by the step itself.
    if (m_bCloseAsked.load())
        CloseSequence();
    return !m_bClosed;
}

int CKrRunnerPlainFrame::RunMessageLoop() {
    while (RunOnce()) {
    }
    return 0;
}

} // namespace NER
