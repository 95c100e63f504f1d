// The job's speed limit, as a user meets it: a whole two-way sync of two local folders through
// the engine (state, scan, decision, execution) with SpeedLimit set, timed from the start of the
// run to its end. The limit holds from the first byte, so a transfer of B bytes at L KB/s takes
// B / (L * 1024) seconds: 64 MiB at 4,096 KB/s and 1 MiB at 64 KB/s take 16 s each, and so do
// 64 MiB spread over four workers, which share one limit. Each run reports the time it should
// take (target_s), its own time as a share of it (vs_target) and whether that share lies within
// 10 % of 1 (within_10pct, 1 or 0).
//
//   build/release/bench/speed_limit_bench        (TMPDIR=... to move the folders)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/decision-steps.h"
#include "synclib/engine/exec-hooks.h"
#include "synclib/engine/scan-hooks.h"
#include "synclib/engine/sync-job.h"

namespace {

class QuietSink : public CbJobProgress {
public:
    void OnLogLine(int, const CStringW&, int) override {}
    void OnJobProgress(int, const CStringW&) override {}
    void OnJobThreadFinished() override {}
    bool cbSyncAfterAnalyze(bool, DWORD&, CStringW&) override { return true; }
    bool AskListener(DWORD&, CStringW&) override { return true; }
    void WaitJobThread() override {}
};

CStringW LocalUrl(const std::string& path) {
    return CStringW(u"file://") + NER::NerPathFromNative(path.c_str());
}

// One sync of `files` files of `fileMiB` MiB each from a new left folder to an empty right one,
// with the given limit and workers (0: the job's thread alone); the seconds it took, or -1.
double TimedSync(const std::string& root, int files, int fileMiB, int limitKBs, int workers,
                 std::string& error) {
    std::filesystem::remove_all(root);
    for (const char* sub : {"/left", "/right", "/profile"})
        std::filesystem::create_directories(root + sub);
    for (int i = 0; i < files; ++i)
        std::ofstream(root + "/left/f" + std::to_string(i) + ".bin", std::ios::binary)
            << std::string(static_cast<size_t>(fileMiB) << 20, static_cast<char>('a' + i));
    g_SyncLibOptions.m_sProfileFolder = NER::NerPathFromNative((root + "/profile").c_str());

    NER::KrSyncPassHooks hooks = NER::g_KrSyncPassHooks;
    NER::KrInstallStateScanHooks(hooks);
    NER::KrInstallDecisionSteps(hooks);
    NER::KrInstallExecutionHooks(hooks);
    QuietSink sink;
    CSyncJob job;
    job.SetProgress(&sink);
    job.m_options.Name = u"Speed limit";
    job.m_options.Side1.m_Eff_Conn.m_sUrl = LocalUrl(root + "/left");
    job.m_options.Side2.m_Eff_Conn.m_sUrl = LocalUrl(root + "/right");
    job.m_options.LimitChanges = false;
    job.m_options.SpeedLimit = limitKBs;
    job.m_options.SyncParallelThreads = workers > 0;
    job.m_options.WorkerThreads = workers;
    job.m_pHooks = &hooks;
    job.m_bAnalyze = true;
    job.m_bSync = true;
    job.m_sStartedBy = u"speed_limit_bench";
    DWORD eErr = 0;
    CStringW sErr;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = KrRunWorker_Regular(&job, CJobFilters(), eErr, sErr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    job.SetProgress(nullptr);
    if (!ok || job.m_nErrors.load() != 0) {
        error = "the sync failed: " + std::string(NER::NerWideToUtf8(sErr).GetString());
        return -1;
    }
    for (int i = 0; i < files; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".bin";
        if (std::filesystem::file_size(root + "/right" + name) != static_cast<uintmax_t>(fileMiB) << 20) {
            error = "the copy of " + name + " is incomplete";
            return -1;
        }
    }
    return seconds;
}

// args: files, MiB per file, limit in KB/s, workers.
void BM_SpeedLimitedSync(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const int fileMiB = static_cast<int>(state.range(1));
    const int limit = static_cast<int>(state.range(2));
    const int workers = static_cast<int>(state.range(3));
    const char* tmp = std::getenv("TMPDIR");
    const std::string root = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kr-speed-bench-" +
                             std::to_string(::getpid());
    NER::KrFsPrototypeMakers makers;
    NER::KrAddLocalFileSysMaker(makers);
    DWORD eErr = 0;
    CStringW sErr;
    if (!NER::KrFillFileSysList(makers, nullptr, eErr, sErr)) {
        state.SkipWithError("no file systems");
        return;
    }
    const double target = static_cast<double>(files) * (static_cast<double>(fileMiB) * 1024.0) / limit;
    double seconds = 0;
    for (auto _ : state) {
        std::string error;
        seconds = TimedSync(root, files, fileMiB, limit, workers, error);
        if (seconds < 0) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(seconds);
    }
    std::filesystem::remove_all(root);
    NER::KrFileSysDone();
    state.counters["target_s"] = target;
    state.counters["vs_target"] = seconds / target;
    state.counters["within_10pct"] = seconds >= target * 0.9 && seconds <= target * 1.1 ? 1 : 0;
    state.SetBytesProcessed(static_cast<int64_t>(files) * (static_cast<int64_t>(fileMiB) << 20));
}

} // namespace

BENCHMARK(BM_SpeedLimitedSync)
    ->ArgNames({"files", "MiB", "KBps", "workers"})
    ->Args({1, 64, 4096, 0})
    ->Args({1, 1, 64, 0})
    ->Args({4, 16, 4096, 4})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
