// The analysis of an unchanged job against the system's own listing: both sides of a job of
// KR_BENCH_FILES files (100,000 by default, in folders of 100) are locked, their saved state
// read and their trees scanned into the sync tree, as every analysis does; the same trees are
// listed with `find -printf` (name, size, time, mode of every item). The run ends with the
// ratio of the two and the memory the sync tree takes per item.
//
// The trees are made once in a temporary folder and removed at the end; the first analysis
// and the save of both state files happen before the measured runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "krfilesys/local/WinFileSys.h"
#include "platform/spawn.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/scan.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/engine/sync-job.h"

namespace {

// Builds two equal trees once, keeps the engine's job and run context over them, and times a scan
// and a plain listing of the same files. The constructor analyses the trees, marks what it found
// as the last sync's result and writes that as state, so that the measured analyses find both
// sides unchanged. ok turns true only after the last of these steps, and both benchmarks skip when
// it is false. Each benchmark leaves its mean in a global, from which main makes the closing line.
struct Setup {
    std::string root;
    int files = 100000;
    CSyncJob job;
    // Attach is given the address of job, so ctx stands after it: members are destroyed in reverse
    // order, and ctx goes while job still exists.
    CSyncMainWorker ctx;
    bool ok = false;

    Setup() {
        // atoi gives 0 for text that is not a number, so such a value ends as 100, like any other
        // below it.
        if (const char* n = std::getenv("KR_BENCH_FILES"))
            files = std::max(100, std::atoi(n));
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        // On failure root stays empty, which tells the destructor that there is nothing to remove.
        char tmpl[] = "/tmp/kr-scan-bench-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            return;
        root = tmpl;
        for (const char* side : {"left", "right"}) {
            for (int f = 0; f < files; ++f) {
                const std::string folder = root + "/" + side + "/d" + std::to_string(f / 100);
                // The division picks the folder and the remainder makes it once: file 200 creates
                // d2, and files 201 to 299 go into it.
                if (f % 100 == 0)
                    std::filesystem::create_directories(folder);
                std::ofstream(folder + "/file-" + std::to_string(f) + ".dat") << f;
            }
            std::filesystem::create_directories(root + "/" + side + "/_krdata_");
        }
        std::filesystem::create_directories(root + "/profile");
        g_SyncLibOptions.m_sProfileFolder = NerUtf8ToWide((root + "/profile").c_str());
        job.m_options.Name = u"Bench";
        job.m_options.Side1.m_Eff_Conn.m_sUrl = NerUtf8ToWide(("file://" + root + "/left").c_str());
        job.m_options.Side2.m_Eff_Conn.m_sUrl = NerUtf8ToWide(("file://" + root + "/right").c_str());
        ctx.Attach(&job);
        job.m_pRunContext = &ctx;
        ctx.m_fs.SetCount(2);
        for (int side = 0; side < 2; ++side) {
            auto* fs = new NER::WinFileSys();
            ctx.m_fs.GetAt(side) = fs;
            KrConnectInfo conn;
            conn.m_sUrl =
                side == 0 ? job.m_options.Side1.m_Eff_Conn.m_sUrl : job.m_options.Side2.m_Eff_Conn.m_sUrl;
            DWORD e = 0;
            CStringW t;
            if (!fs->Connect(conn, &ctx.m_progress, e, t))
                return;
        }
        // The last sync's state: what this first analysis finds, saved on both sides.
        if (!Analyze())
            return;
        // Must come before the write: KrWriteStateFile is handed this tree, whose saved fields are
        // filled here.
        Commit(job.GetTree());
        for (int side = 0; side < 2; ++side) {
            DWORD e = 0;
            CStringW t;
            if (!NER::KrWriteStateFile(job, side, ctx.GetFS(side), job.GetTree(), CStringW(), e, t))
                return;
        }
        ok = true;
    }
    // The context is reset before the folders it was connected to disappear. The error_code form
    // of remove_all keeps a failed removal from throwing out of a destructor.
    ~Setup() {
        ctx.Reset();
        job.m_pRunContext = nullptr;
        std::error_code ec;
        if (!root.empty())
            std::filesystem::remove_all(root, ec);
    }

    // Copies what was found on each side to the saved fields, parents before children. The root's
    // saved fields are left as they are; an item missing on one side is saved as missing there and
    // adds nothing to m_gens.
    static void Commit(KrSyncTreeNode* node) {
        for (int side = 0; side < 2; ++side) {
            if (node->m_pParent != nullptr)
                node->m_data.m_saved[side] = node->m_data.m_cur[side];
            if (node->m_data.m_cur[side].IsPresentItem())
                node->m_data.m_gens[side].Add(1000000);
        }
        for (KrSyncTreeNode* c = node->m_pFirstChild; c != nullptr; c = c->m_pNext)
            Commit(c);
    }
    // Drops the tree and both sides' state files first, so a repeat call has to read and scan
    // again. Both sides then go into the same tree, and the first failure ends the run with its
    // text on stderr.
    bool Analyze() {
        job.ResetSyncTree();
        for (auto& side : job.m_sides)
            side.m_stateFiles.RemoveAll();
        for (int side = 0; side < 2; ++side) {
            DWORD e = 0;
            CStringW t;
            if (!NER::KrAnalyzeSide(job, ctx, side, CJobFilters(), true, true, 1700000000, e, t)) {
                std::fprintf(stderr, "analysis failed: %s\n", NER::NerWideToUtf8(t).GetString());
                return false;
            }
        }
        return true;
    }
    // Counts the node itself too, so a root with one folder of 100 files gives 102. A node carries
    // both sides, so a file present left and right counts once.
    static uint64_t Count(const KrSyncTreeNode* node) {
        uint64_t n = 1;
        for (const KrSyncTreeNode* c = node->m_pFirstChild; c != nullptr; c = c->m_pNext)
            n += Count(c);
        return n;
    }
};

Setup& TheSetup() {
    static Setup s;
    return s;
}

// Zero means that the benchmark did not get to its end.
double g_engineSeconds = 0;
double g_findSeconds = 0;
double g_bytesPerItem = 0;

void BM_AnalyzeUnchangedJob(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    uint64_t items = 0;
    double seconds = 0;
    for (auto _ : state) {
        s.job.ResetSyncTree(); // the old tree goes before the measurement of the new one
        // uordblks is the number of bytes malloc has handed out and not got back, so the
        // difference across Analyze is what stays allocated after it.
        const size_t before = mallinfo2().uordblks;
        const auto start = std::chrono::steady_clock::now();
        if (!s.Analyze()) {
            state.SkipWithError("analysis failed");
            return;
        }
        // The clock is read before Count, so the walk over the tree is not in the time.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        items = Setup::Count(s.job.GetTree());
        g_bytesPerItem = static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(items);
    }
    g_engineSeconds = seconds / static_cast<double>(state.iterations());
    state.counters["items"] = static_cast<double>(items);
    state.counters["bytes_per_item"] = g_bytesPerItem;
}
BENCHMARK(BM_AnalyzeUnchangedJob)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FindPrintfBothTrees(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    std::string find;
    if (!NerFindProgram("find", find)) {
        state.SkipWithError("find is not installed");
        return;
    }
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        NerChildStdio stdio;
        stdio.nullStdin = true;
        stdio.stdoutFd = devNull;
        pid_t pid = -1;
        if (NerSpawnProgram({find, s.root + "/left", s.root + "/right", "-printf", "%p %s %T@ %m\n"}, stdio,
                            false, pid) != 0) {
            state.SkipWithError("cannot start find");
            return;
        }
        int status = 0;
        // The time has to include this wait, since the spawn only starts find. The wait also
        // collects the child, so none is left as a zombie.
        NerWaitForChild(pid, status);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ::close(devNull);
    g_findSeconds = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindPrintfBothTrees)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// With a filter that leaves out one benchmark, its mean stays 0 and the closing line is not
// printed. Otherwise 600 ms against 400 ms prints as 1.50 times.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_findSeconds > 0 && g_engineSeconds > 0)
        std::printf("scan_bench: %d files a side: the analysis takes %.2f times as long as find -printf "
                    "(%.0f ms against %.0f ms); the sync tree takes %.0f bytes per item\n",
                    TheSetup().files, g_engineSeconds / g_findSeconds, g_engineSeconds * 1000,
                    g_findSeconds * 1000, g_bytesPerItem);
    benchmark::Shutdown();
    return 0;
}
