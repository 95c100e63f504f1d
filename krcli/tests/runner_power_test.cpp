// The runner service's control handler over sequences of controls: which power events put the
// runner to sleep, which wake it and store the wake-up time, which are ignored, and the answer
// to a control it does not take. The job list is empty here; tests/runner_test.sh drives a
// running job through a sleep against a fake logind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krcli/runner.h"
#include "platform/service.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/program-state.h"

namespace {

int64_t g_now = 1'700'000'000;
int64_t Clock() {
    return g_now;
}

struct Step {
    DWORD control;
    DWORD eventType;
    DWORD result;
    bool sleepingAfter;
    // The wake-up time after the step: 0 none, else the clock's value at that step.
    int64_t wakeAfter;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
};

TEST(RunnerPowerEvents, SleepAndWakeFlagsAndTheWakeUpTimeFollowTheEventTypes) {
    const int64_t t = 1'700'000'000;
    const Case cases[] = {
        {"each going-to-sleep type sleeps, each resume type wakes with the time",
         {{SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, 0, true, 0},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, 0, false, t + 1},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMQUERYSUSPEND, 0, true, t + 1},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND, 0, false, t + 3},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMBATTERYLOW, 0, true, t + 3},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMECRITICAL, 0, false, t + 5}}},
        {"a resume without a sleep before it keeps the wake-up time unset",
         {{SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, 0, false, 0}}},
        {"a second sleep is ignored, and the one resume after it wakes",
         {{SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, 0, true, 0},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, 0, true, 0},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, 0, false, t + 2},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, 0, false, t + 2}}},
        {"other event types change nothing, asleep or awake",
         {{SERVICE_CONTROL_POWEREVENT, 10, 0, false, 0},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, 0, true, 0},
          {SERVICE_CONTROL_POWEREVENT, 32787, 0, true, 0}}},
        {"interrogate is taken, an unknown control is not",
         {{SERVICE_CONTROL_INTERROGATE, 0, 0, false, 0}, {200, 0, ERROR_CALL_NOT_IMPLEMENTED, false, 0}}},
    };
    NER::KrSetJobsClockForTesting(&Clock);
    for (const Case& c : cases) {
        NER::g_bSleeping = false;
        NER::g_tLastWakeUp = 0;
        g_now = t;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(s.result, KrRunnerServiceControl(s.control, s.eventType)) << c.what << ", step " << i;
            EXPECT_EQ(s.sleepingAfter, NER::g_bSleeping.load()) << c.what << ", step " << i;
            EXPECT_EQ(s.wakeAfter, NER::g_tLastWakeUp.load()) << c.what << ", step " << i;
            ++g_now;
        }
        // Sleeping is not shutting down: the runner loop goes on.
        EXPECT_FALSE(NER::g_bShuttingDown.load()) << c.what;
    }
    NER::KrSetJobsClockForTesting(nullptr);
    NER::g_bSleeping = false;
    NER::g_tLastWakeUp = 0;
}

} // namespace
