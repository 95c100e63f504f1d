// The runner's timer step as kr-runner /lo-runner runs it, with a frame without windows: the step
// over 1,000 unchanged jobs against the step over 10 (goal: at most 2x, and below 1 ms), and the
// step that reloads the job list after one of its 1,000 jobs was changed against
// LoadJobsGroupsOptions of the same file (goal: at most 1.5x). Every job runs unattended on a
// daily timer that is not yet due, over two folders of its own, so a step decides every job and
// starts none. Each size runs in a child process of its own (the settings are the process's);
// the two take turns, batch by batch, so that a shared machine's load moves both alike, and the
// median of the per-round ratios judges. KR_BENCH_ROUNDS (40) rounds of KR_BENCH_BATCH (50)
// steps, KR_BENCH_RELOADS (30) reloads, KR_BENCH_JOBS (1000) jobs.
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
bool Measure(const std::string& root, size_t jobs, CKorvelanSettings& maker, Figures& f) {
    ::setenv("KR_PLATFORM_ROOT", (root + "/platform").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    std::filesystem::create_directories(root + "/platform");
    std::filesystem::create_directories(root + "/config");
    if (!KrBenchOpenProfile(root))
        return false;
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
    return true;
}

// What a child answers for one request: the median step of a batch, or one reload and the load
// of the same file.
struct Answer {
    double a = 0;
    double b = 0;
    bool ok = false;
};

Answer StepBatch(size_t steps) {
    static BenchFrame frame;
    std::vector<double> times;
    for (size_t r = 0; r < steps; ++r) {
        const auto t = Clock::now();
        GuiControlCenterRunnerStep(frame);
        times.push_back(Us(t));
    }
    return {KrBenchMedian(times), 0, true};
}

// Another program's save of one changed job, then the step that reloads it, then the load of
// the same file into fresh settings.
Answer Reload(CKorvelanSettings& maker, size_t changed) {
    static BenchFrame frame;
    CSyncJobFromList* pChanged = maker.GetJobAt(static_cast<int32_t>(changed));
    pChanged->m_options.TimerIntervalMinutes = pChanged->m_options.TimerIntervalMinutes == 0 ? 30 : 0;
    // The stamp must differ: wait out the file times' resolution.
    ::usleep(20000);
    if (!Save(maker))
        return {};
    Answer answer;
    auto t = Clock::now();
    GuiControlCenterRunnerStep(frame);
    answer.a = Us(t);
    CKorvelanSettings fresh;
    DWORD eErr = 0;
    CStringW sErr;
    t = Clock::now();
    if (!LoadJobsGroupsOptions(fresh, false, false, eErr, sErr) || fresh.GetJobCount() != maker.GetJobCount()) {
        std::printf("the load failed: %s\n", CStringA(sErr).GetString());
        return {};
    }
    answer.b = Us(t);
    const CSyncJobFromList* pLive = KrSettings().FindJobByName(pChanged->m_options.Name);
    if (pLive == nullptr || pLive->m_options.TimerIntervalMinutes != pChanged->m_options.TimerIntervalMinutes) {
        std::printf("the step did not take over the changed job\n");
        return {};
    }
    answer.ok = true;
    return answer;
}

// A child of one size: made ready, then answering the parent's requests ('s' a batch of steps,
// 'r' a reload, 'q' the end) until the end.
struct Child {
    pid_t pid = -1;
    int to = -1;
    int from = -1;
    int32_t jobs = 0;

    bool Start(const std::string& root, size_t jobs_, size_t batch) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            CKorvelanSettings maker;
            Figures f;
            const bool ready = Measure(root, jobs_, maker, f);
            std::fflush(stdout);
            const int32_t made = ready ? f.jobs : -1;
            if (::write(up[1], &made, sizeof made) != static_cast<ssize_t>(sizeof made) || !ready)
                ::_exit(1);
            char request = 0;
            while (::read(down[0], &request, 1) == 1 && request != 'q') {
                const Answer answer = request == 's' ? StepBatch(batch) : Reload(maker, jobs_ / 2);
                std::fflush(stdout);
                if (::write(up[1], &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        to = down[1];
        from = up[0];
        return ::read(from, &jobs, sizeof jobs) == static_cast<ssize_t>(sizeof jobs) && jobs > 0;
    }
    bool Ask(char request, Answer& answer) const {
        return ::write(to, &request, 1) == 1 &&
               ::read(from, &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer) && answer.ok;
    }
    bool Stop() {
        const char q = 'q';
        (void)::write(to, &q, 1);
        ::close(to);
        ::close(from);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

} // namespace

int main() {
    const size_t rounds = std::max<size_t>(3, KrBenchEnvSize("KR_BENCH_ROUNDS", 40));
    const size_t batch = std::max<size_t>(1, KrBenchEnvSize("KR_BENCH_BATCH", 50));
    const size_t reloads = std::max<size_t>(1, KrBenchEnvSize("KR_BENCH_RELOADS", 30));
    const size_t many = KrBenchEnvSize("KR_BENCH_JOBS", 1000);
    std::string tmpl = (std::filesystem::temp_directory_path() / "kr-runner-step-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return 1;
    const std::string root = tmpl;
    Child few, lots;
    bool ok = few.Start(root + "/few", 10, batch) && lots.Start(root + "/many", many, batch);
    // The two sizes take turns, so the load of a shared machine moves both alike; a ratio is
    // taken round by round and the median judges.
    std::vector<double> fewSteps, lotsSteps, stepRatios, reloadSteps, loadTimes, reloadRatios;
    for (size_t r = 0; ok && r < rounds; ++r) {
        Answer a, b;
        ok = few.Ask('s', a) && lots.Ask('s', b);
        fewSteps.push_back(a.a);
        lotsSteps.push_back(b.a);
        stepRatios.push_back(b.a / a.a);
    }
    for (size_t r = 0; ok && r < reloads; ++r) {
        Answer a;
        ok = lots.Ask('r', a);
        reloadSteps.push_back(a.a);
        loadTimes.push_back(a.b);
        reloadRatios.push_back(a.a / a.b);
    }
    ok = few.Stop() && ok;
    ok = lots.Stop() && ok;
    std::filesystem::remove_all(root);
    if (!ok) {
        std::printf("runner_step_bench: a measurement failed\n");
        return 1;
    }
    auto range = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::make_pair(v.front(), v.back());
    };
    const double stepRatio = KrBenchMedian(stepRatios);
    const double lotsStep = KrBenchMedian(lotsSteps);
    const double reloadRatio = KrBenchMedian(reloadRatios);
    std::printf("runner step (median of %zu rounds of %zu steps, the sizes in turns):\n", rounds, batch);
    std::printf("  %4d unchanged jobs: %8.1f us\n", few.jobs, KrBenchMedian(fewSteps));
    std::printf("  %4d unchanged jobs: %8.1f us\n", lots.jobs, lotsStep);
    std::printf("  %d against %d jobs: %.2fx (rounds %.2f-%.2f); goal 2x and below 1000 us: %s\n", lots.jobs,
                few.jobs, stepRatio, range(stepRatios).first, range(stepRatios).second,
                stepRatio <= 2.0 && lotsStep < 1000 ? "met" : "MISSED");
    std::printf("reload after one changed job of %d (median of %zu):\n", lots.jobs, reloads);
    std::printf("  the runner's step:            %9.1f us\n", KrBenchMedian(reloadSteps));
    std::printf("  LoadJobsGroupsOptions alone:  %9.1f us\n", KrBenchMedian(loadTimes));
    std::printf("  step against load: %.2fx (rounds %.2f-%.2f); goal 1.5x: %s\n", reloadRatio,
                range(reloadRatios).first, range(reloadRatios).second, reloadRatio <= 1.5 ? "met" : "MISSED");
    return 0;
}
