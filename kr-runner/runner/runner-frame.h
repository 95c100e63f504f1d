// What the runners' timer step asks of the runner's main frame, and a frame without any window
// that runs the step on its timer and closes as the window frame does (the program's frame is
// the window one with its tray icon, kr-runner/runner/main-frame.h; tests drive this one).
//
// The step (GuiControlCenterRunnerStep) kills the frame's timer, works and starts the timer
// again; a close request (WM_CLOSE with the reason kKrCloseByShutdownSignal, or the user's)
// ends the frame's loop after the close sequence waited for the jobs (KrWaitJobs).
//
// CKrRunnerPlainFrame keeps its timer as a due time on the job list's clock (KrJobsNow) and
// sleeps through the hook it is given, so tests drive it tick by tick on a virtual clock.
//
// Threads: the runner's UI thread only; PostClose may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/types.h"
#include "portable/base/ner-string.h"

namespace NER {

// The reason of a close that the shutdown signal asks for: the frame closes even when the user
// may not close the runner.
constexpr UINT_PTR kKrCloseByShutdownSignal = 16;

// The icons of the runner's message boxes.
enum KrRunnerBoxIcon : int { KR_RUNNER_BOX_ERROR = 1, KR_RUNNER_BOX_WARNING = 2, KR_RUNNER_BOX_INFO = 3 };

class IKrRunnerFrame {
public:
    virtual ~IKrRunnerFrame() = default;
    // The busy state shown (the tray icon's animation).
    virtual void SetBusy(bool bBusy) = 0;
    // Tooltip lines of jobs whose removal time has passed go (now: seconds of KrJobsNow).
    virtual void ExpireTooltipJobs(int64_t now) = 0;
    // The step's timer: started with its period, killed while the step runs.
    virtual void StartStepTimer(uint32_t milliseconds) = 0;
    virtual void KillStepTimer() = 0;
    // Asks the frame to close; the reason kKrCloseByShutdownSignal overrides the user's right.
    virtual void PostClose(UINT_PTR reason) = 0;
    // The runner's message box that closes itself after 30 seconds, owned by the frame.
    virtual void ShowTimedBox(const CStringW& sText, KrRunnerBoxIcon icon) = 0;
    // Runs until the frame closed; the loop's own result.
    virtual int RunMessageLoop() = 0;
};

class CKrRunnerPlainFrame final : public IKrRunnerFrame {
public:
    using SleepFn = std::function<void(int64_t seconds)>;
    using BoxFn = std::function<void(const CStringW& sText, KrRunnerBoxIcon icon)>;

    // The first step comes 3 seconds after the frame was made.
    CKrRunnerPlainFrame(SleepFn sleep, BoxFn box);

    void SetBusy(bool bBusy) override { m_bBusy = bBusy; }
    void ExpireTooltipJobs(int64_t) override {}
    void StartStepTimer(uint32_t milliseconds) override;
    void KillStepTimer() override { m_bTimerOn = false; }
    void PostClose(UINT_PTR reason) override;
    void ShowTimedBox(const CStringW& sText, KrRunnerBoxIcon icon) override;
    int RunMessageLoop() override;

    // One turn of the loop: sleeps until the timer is due, runs the step, and closes when a
    // close was asked for. False once the frame is closed.
    bool RunOnce();
    bool IsBusy() const { return m_bBusy; }
    bool IsClosed() const { return m_bClosed; }
    bool IsTimerOn() const { return m_bTimerOn; }
    int64_t DueTime() const { return m_tDue; }
    UINT_PTR CloseReason() const { return m_closeReason.load(); }

private:
    void CloseSequence();

    SleepFn m_sleep;
    BoxFn m_box;
    bool m_bBusy = false;
    bool m_bTimerOn = false;
    bool m_bClosed = false;
    int64_t m_tDue = 0;
    std::atomic<bool> m_bCloseAsked{false};
    std::atomic<UINT_PTR> m_closeReason{0};
};

} // namespace NER

using NER::CKrRunnerPlainFrame;
using NER::IKrRunnerFrame;
using NER::kKrCloseByShutdownSignal;
using enum NER::KrRunnerBoxIcon;
