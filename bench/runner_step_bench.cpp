// The runner's timer step as kr-runner /lo-runner runs it, in this process with a frame without
// windows: the step over 1,000 unchanged jobs against the step over 10 (goal: at most 2x, and
// below 1 ms), and the step that reloads the job list after one of its 1,000 jobs was changed
// against LoadJobsGroupsOptions of the same file (goal: at most 1.5x). Every job runs unattended
// on a daily timer that is not yet due, over two folders of its own, so a step decides every job
// and starts none. Each size runs in a child process of its own (the settings are the
// process's). KR_BENCH_ROUNDS sets the steps (200), KR_BENCH_RELOADS the reloads (30); figures
// are medians.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/job_profile.h"
#include "kr-runner/runner/job-runners.h"
#include "kr-runner/runner/runner-frame.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/jobs/shared-run-state.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::time_point from) {
    return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
}

// The step's frame: what the step asks of it is ignored.
class BenchFrame : public NER::IKrRunnerFrame {
public:
    void SetBusy(bool) override {}
    void ExpireTooltipJobs(int64_t) override {}
    void StartStepTimer(uint32_t) override {}
    void KillStepTimer() override {}
    void PostClose(UINT_PTR) override {}
    void ShowTimedBox(const CStringW& sText, NER::KrRunnerBoxIcon) override {
        std::printf("box: %s\n", CStringA(sText).GetString());
    }
    int RunMessageLoop() override { return 0; }
};

struct Figures {
    double stepUs = 0;
    double reloadStepUs = 0;
    double loadUs = 0;
    int32_t jobs = 0;
};

bool Save(CKorvelanSettings& maker) {
    DWORD eErr = 0;
    CStringW sErr;
    if (SaveJobsGroupsOptionsAccounts(maker, CStringW(), CStringW(u"bench"), false, false, eErr, sErr))
        return true;
    std::printf("cannot save the job list: %s\n", CStringA(sErr).GetString());
    return false;
}

// One size, in the child: the profile made, the runner's first steps taken (they read the list),
// then the timed steps.
bool Measure(const std::string& root, size_t jobs, size_t rounds, bool bReloads, Figures& f) {
    ::setenv("KR_PLATFORM_ROOT", (root + "/platform").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    std::filesystem::create_directories(root + "/platform");
    std::filesystem::create_directories(root + "/config");
    if (!KrBenchOpenProfile(root))
        return false;
    CKorvelanSettings maker;
    g_bSaveTic = false;
    for (size_t i = 0; i < jobs; ++i) {
        CSyncJobFromList* pJob =
            KrBenchNewJob(maker, root, i, {"/auto-unattended", "/on-timer=sync", "/timer-period=1440"});
        if (pJob == nullptr)
            return false;
        // Ran a moment ago: the timer is not due for a day.
        pJob->SaveLastRunTime();
    }
    g_bSaveTic = true;
    if (!Save(maker))
        return false;

    g_bUnattendedRunner = true;
    g_bRunnerCentralServerMode = false;
    g_tProgramStart = KrJobsNow();
    DWORD eErr = 0;
    CStringW sErr;
    if (!KrCreateSharedRunState(false, eErr, sErr)) {
        std::printf("no shared run state: %s\n", CStringA(sErr).GetString());
        return false;
    }
    KrResetRunnerSteps();
    BenchFrame frame;
    for (int i = 0; i < 3; ++i)
        GuiControlCenterRunnerStep(frame);
    CKorvelanSettings& settings = KrSettings();
    f.jobs = settings.GetJobCount();
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        if (settings.GetJobAt(i)->IsBusy() || settings.GetJobAt(i)->m_nCurRunKind.load() != KR_REQUEST_NONE) {
            std::printf("job %d was started: its timer was due\n", i);
            return false;
        }
    }
    std::vector<double> steps;
    for (size_t r = 0; r < rounds; ++r) {
        const auto t = Clock::now();
        GuiControlCenterRunnerStep(frame);
        steps.push_back(Us(t));
    }
    f.stepUs = KrBenchMedian(steps);
    if (!bReloads)
        return true;

    std::vector<double> reloads, loads;
    const size_t changed = jobs / 2;
    CSyncJobFromList* pChanged = maker.GetJobAt(static_cast<int32_t>(changed));
    for (size_t r = 0; r < std::max<size_t>(1, KrBenchEnvSize("KR_BENCH_RELOADS", 30)); ++r) {
        // Another program's save of one changed job; the stamp must differ, so wait out the
        // file times' resolution.
        pChanged->m_options.TimerIntervalMinutes = pChanged->m_options.TimerIntervalMinutes == 0 ? 30 : 0;
        ::usleep(20000);
        if (!Save(maker))
            return false;
        auto t = Clock::now();
        GuiControlCenterRunnerStep(frame);
        reloads.push_back(Us(t));
        CKorvelanSettings fresh;
        t = Clock::now();
        if (!LoadJobsGroupsOptions(fresh, false, false, eErr, sErr) || fresh.GetJobCount() != f.jobs) {
            std::printf("the load failed: %s\n", CStringA(sErr).GetString());
            return false;
        }
        loads.push_back(Us(t));
        const CSyncJobFromList* pLive = settings.FindJobByName(pChanged->m_options.Name);
        if (pLive == nullptr || pLive->m_options.TimerIntervalMinutes != pChanged->m_options.TimerIntervalMinutes) {
            std::printf("the step did not take over the changed job\n");
            return false;
        }
    }
    f.reloadStepUs = KrBenchMedian(reloads);
    f.loadUs = KrBenchMedian(loads);
    return true;
}

bool RunChild(const std::string& root, size_t jobs, size_t rounds, bool bReloads, Figures& f) {
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Figures mine;
        const bool ok = Measure(root, jobs, rounds, bReloads, mine);
        std::fflush(stdout);
        if (ok && ::write(fds[1], &mine, sizeof mine) != static_cast<ssize_t>(sizeof mine))
            ::_exit(2);
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    const bool bRead = ::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return bRead && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main() {
    const size_t rounds = std::max<size_t>(7, KrBenchEnvSize("KR_BENCH_ROUNDS", 200));
    const size_t many = KrBenchEnvSize("KR_BENCH_JOBS", 1000);
    std::string tmpl = (std::filesystem::temp_directory_path() / "kr-runner-step-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return 1;
    const std::string root = tmpl;
    Figures few, lots;
    const bool ok = RunChild(root + "/few", 10, rounds, false, few) && RunChild(root + "/many", many, rounds, true, lots);
    std::filesystem::remove_all(root);
    if (!ok) {
        std::printf("runner_step_bench: a measurement failed\n");
        return 1;
    }
    std::printf("runner step, %d unchanged jobs:       %9.1f us\n", few.jobs, few.stepUs);
    std::printf("runner step, %d unchanged jobs:     %9.1f us  (%.2fx of %d jobs; goal 2x and below 1000 us)\n",
                lots.jobs, lots.stepUs, lots.stepUs / few.stepUs, few.jobs);
    std::printf("runner step reloading 1 changed job of %d: %9.1f us\n", lots.jobs, lots.reloadStepUs);
    std::printf("LoadJobsGroupsOptions of that file:    %9.1f us  (step %.2fx of the load; goal 1.5x)\n",
                lots.loadUs, lots.reloadStepUs / lots.loadUs);
    return 0;
}
