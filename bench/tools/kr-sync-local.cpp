// Runs one whole two-way sync of two local folders through the engine (its state and scan
// steps, its decision and its execution), as a job of the program does: for the sync benchmark
// (bench/sync_bench.sh), which times it against cp, rsync and unison. The job keeps its
// state, databases and replaced files in each side's `_krdata_`; the profile folder (the mirror
// folders) is the third argument.
//
//   kr-sync-local /left /right /profile [workers]     (workers 0: the sequential walk)
//   KR_SCAN_READ_AHEAD=0 in the environment scans without reading the second side's listings
//   ahead, for the benchmark's before-and-after rows; KR_SCAN_AHEAD_ENTRIES=n bounds what each
//   read-ahead keeps.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/decision-steps.h"
#include "synclib/engine/exec-hooks.h"
#include "synclib/engine/progress.h"
#include "synclib/engine/scan-hooks.h"
#include "synclib/engine/scan-read-ahead.h"
#include "synclib/engine/sync-job.h"

namespace {

// Errors and warnings of the run go to stderr; the run goes on without asking anyone.
class QuietSink : public CbJobProgress {
public:
    void OnLogLine(int level, const CStringW& sText, int kind) override {
        if (level <= 1)
            std::fprintf(stderr, "%s", NER::NerWideToUtf8(sText).GetString());
    }
    void OnJobProgress(int, const CStringW&) override {}
    void OnJobThreadFinished() override {}
    bool cbSyncAfterAnalyze(bool, DWORD&, CStringW&) override { return true; }
    bool AskListener(DWORD&, CStringW&) override { return true; }
    void WaitJobThread() override {}
};

CStringW LocalUrl(const char* path) {
    return CStringW(u"file://") + NER::NerPathFromNative(path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || argv[1][0] != '/' || argv[2][0] != '/' || argv[3][0] != '/') {
        std::fprintf(stderr, "usage: kr-sync-local /left /right /profile [workers]\n");
        return 2;
    }
    const int workers = argc == 5 ? std::atoi(argv[4]) : 0;
    NER::KrFsPrototypeMakers makers;
    NER::KrAddLocalFileSysMaker(makers);
    DWORD eErr = 0;
    CStringW sErr;
    if (!NER::KrFillFileSysList(makers, nullptr, eErr, sErr)) {
        std::fprintf(stderr, "no file systems: %s\n", NER::NerWideToUtf8(sErr).GetString());
        return 1;
    }
    g_SyncLibOptions.m_sProfileFolder = NER::NerPathFromNative(argv[3]);
    if (const char* ahead = std::getenv("KR_SCAN_READ_AHEAD"); ahead != nullptr && std::string(ahead) == "0")
        NER::g_bKrScanReadAhead = false;
    if (const char* entries = std::getenv("KR_SCAN_AHEAD_ENTRIES");
        entries != nullptr && std::atoi(entries) > 0)
        NER::g_nKrScanAheadEntries = static_cast<size_t>(std::atoi(entries));

    NER::KrSyncPassHooks hooks = NER::g_KrSyncPassHooks;
    NER::KrInstallStateScanHooks(hooks);
    NER::KrInstallDecisionSteps(hooks);
    NER::KrInstallExecutionHooks(hooks);

    QuietSink sink;
    CSyncJob job;
    job.SetProgress(&sink);
    job.m_options.Name = u"Benchmark job";
    job.m_options.Side1.m_Eff_Conn.m_sUrl = LocalUrl(argv[1]);
    job.m_options.Side2.m_Eff_Conn.m_sUrl = LocalUrl(argv[2]);
    job.m_options.LimitChanges = false;
    job.m_options.SyncParallelThreads = workers > 0;
    job.m_options.WorkerThreads = workers;
    job.m_pHooks = &hooks;
    job.m_bAnalyze = true;
    job.m_bSync = true;
    job.m_sStartedBy = u"kr-sync-local";
    const bool ok = KrRunWorker_Regular(&job, CJobFilters(), eErr, sErr);
    const unsigned errors = job.m_nErrors.load();
    if (!ok || errors != 0)
        std::fprintf(stderr, "sync %s (%u errors): %s\n", ok ? "ended" : "failed", errors,
                     NER::NerWideToUtf8(sErr).GetString());
    NER::KrFileSysDone();
    return ok && errors == 0 ? 0 : 1;
}
