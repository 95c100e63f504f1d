// A job's Analyze and Sync of 10,000 files run as a person runs them in the main window, on the
// headless backend: the Analyze and Synchronize commands of the main window's common frame part,
// each handed to the job's view (its window, its change tree filled after the analysis, its
// progress messages), the time taken until the view shows the run's end; against `krcli` running
// the same two-way sync of a copy of the folders as a process of its own, in the same run.
// The folders: 100 folders of 100 files, half of the files only on the left, half only on the
// right, so that the sync copies 5,000 files each way. KR_BENCH_FILES changes the number of files
// (a multiple of 100), KR_BENCH_ROUNDS the rounds (3); the median of the rounds is shown.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/run_program.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/tests/support/frame_stand_in.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "portable/system/ner-path.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/engine-steps.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "windows-gui/ui/NerUIWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

size_t EnvSize(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::strtoul(v, nullptr, 10) : fallback;
}

// The two sides of one copy: every file of a folder exists on one side only, by turns.
void MakeSides(const std::string& left, const std::string& right, size_t files) {
    for (size_t f = 0; f < files / 100; ++f) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "/d%03zu", f);
        std::filesystem::create_directories(left + dir);
        std::filesystem::create_directories(right + dir);
        for (int i = 0; i < 100; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s/f%04d.dat", dir, i);
            FILE* fp = std::fopen(((i % 2 == 0 ? left : right) + name).c_str(), "w");
            if (fp == nullptr)
                continue;
            if (i % 7 == 0)
                std::fputs(name, fp);
            std::fclose(fp);
        }
    }
}

size_t CountFiles(const std::string& folder) {
    size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == "_krdata_") {
            it.disable_recursion_pending();
            continue;
        }
        n += it->is_regular_file() ? 1 : 0;
    }
    return n;
}

// The window the view lives in, its element the root pane's page, as the main window shows it.
class CHostWindow : public NER::CNerUIWindowT<CHostWindow> {};

// The main window's side of the frame part: the job's one view.
class CBenchFrame : public NER::gui::test::FrameStandIn {
public:
    INerUIElement* GetJobViewWindow(int, CSyncJobFromList*, bool) override { return m_pView; }
    INerUIElement* m_pView = nullptr;
};

// Dispatches the view's messages until the job's run reached the state and its worker ended.
bool RunUntil(CSyncJobFromList& job, int32_t state) {
    const auto start = Clock::now();
    MSG msg;
    while (Ms(start) < 600000) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (job.GetRunState() == state && !job.IsWorkerRunning())
            return true;
        ::usleep(200);
    }
    return false;
}

struct CViewTimes {
    double analyze = 0;
    double sync = 0;
    bool ok = false;
};

// The copy's job run through its view by the two commands.
CViewTimes RunThroughView(const std::string& left, const std::string& right, size_t files) {
    CViewTimes out;
    CKorvelanSettings& settings = KrSettings();
    settings.DeleteAllJobs();
    CStringW sErr;
    if (!settings.CreateJob(u"Bench", 0, u"", CStringW(u"file://") + NerPathFromNative(left.c_str()),
                            CStringW(u"file://") + NerPathFromNative(right.c_str()), sErr))
        return out;
    CSyncJobFromList* pJob = settings.GetCurrentJob();
    CNerRefPtr<CSyncTreeDlgV10> view = new CSyncTreeDlgV10(pJob);
    auto* host = new CHostWindow;
    host->AddRef();
    host->GetRootPane()->AddPage(view->GetViewElement());
    RECT r{0, 0, 1200, 800};
    host->Create(nullptr, &r, u"bench", WS_POPUP | WS_VISIBLE);
    CBenchFrame frame;
    frame.m_pView = view->GetViewElement();
    BOOL handled = TRUE;
    auto start = Clock::now();
    frame.OnAnalyze(0, NER::kCmdAnalyze, nullptr, handled);
    const bool analysed = RunUntil(*pJob, RUN_state_analyze_done);
    out.analyze = Ms(start);
    start = Clock::now();
    frame.OnSyncOnly(0, NER::kCmdSync, nullptr, handled);
    const bool synced = RunUntil(*pJob, RUN_state_sync_done);
    out.sync = Ms(start);
    out.ok = analysed && synced && pJob->GetRunResult() == RUN_result_ok && CountFiles(left) == files &&
             CountFiles(right) == files;
    ::DestroyWindow(host->m_hWnd);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    host->Release();
    view = nullptr;
    settings.DeleteAllJobs();
    return out;
}

double TimeKrcli(const std::string& root, const std::string& left, const std::string& right, int& code) {
    return KrBenchRunProgram({KR_KRCLI_PROGRAM, "/profile=" + root + "/krcli-profile", "/no-log-stamp",
                              "job-tmp", "Twin", "/f1=" + left, "/f2=" + right, "/sync"},
                             code);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main() {
    const size_t files = std::max<size_t>(100, EnvSize("KR_BENCH_FILES", 10000) / 100 * 100);
    const size_t rounds = std::max<size_t>(1, EnvSize("KR_BENCH_ROUNDS", 3));
    std::string tmpl = (std::filesystem::temp_directory_path() / "kr-korvelan-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return 1;
    const std::string root = tmpl;
    for (const char* d : {"platform", "config", "profile", "krcli-profile"})
        std::filesystem::create_directories(root + "/" + d);
    ::setenv("KR_PLATFORM_ROOT", (root + "/platform").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    NER::gui::CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend)) {
        std::fprintf(stderr, "gui_korvelan_bench: no layer\n");
        return 1;
    }
    CMessageLoop loop;
    KrGuiAppModule().AddMessageLoop(&loop);
    NER::KrFsPrototypeMakers makers;
    NER::KrAddLocalFileSysMaker(makers);
    DWORD eErr = 0;
    CStringW sErr;
    NER::KrFillFileSysList(
        makers, [](const CStringW&) { return false; }, eErr, sErr);
    NER::KrInstallEngineSteps();
    NER::g_sProfileFolder = NerPathFromNative((root + "/profile").c_str());
    NER::g_SyncLibOptions.m_sProfileFolder = NER::g_sProfileFolder;

    std::vector<double> analyze, sync, view, krcli;
    int bad = 0;
    for (size_t round = 0; round < rounds; ++round) {
        const std::string base = root + "/round" + std::to_string(round);
        MakeSides(base + "/view-l", base + "/view-r", files);
        MakeSides(base + "/cli-l", base + "/cli-r", files);
        // Which one runs first changes each round, so that neither always meets a warm cache.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                const CViewTimes t = RunThroughView(base + "/view-l", base + "/view-r", files);
                if (!t.ok) {
                    std::printf("the view's run failed in round %zu\n", round);
                    ++bad;
                }
                analyze.push_back(t.analyze);
                sync.push_back(t.sync);
                view.push_back(t.analyze + t.sync);
            } else {
                int code = 0;
                krcli.push_back(TimeKrcli(root, base + "/cli-l", base + "/cli-r", code));
                if (code != 0 || CountFiles(base + "/cli-l") != files ||
                    CountFiles(base + "/cli-r") != files) {
                    std::printf("krcli sync ended with %d in round %zu\n", code, round);
                    ++bad;
                }
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    const double v = Median(view), k = Median(krcli);
    std::printf("gui_korvelan_bench: two-way sync of %zu files (median of %zu)\n", files, rounds);
    std::printf("  view: Analyze %9.1f ms  Sync %9.1f ms  together %9.1f ms\n", Median(analyze), Median(sync),
                v);
    std::printf("  krcli sync of a copy            %9.1f ms\n", k);
    std::printf("  ratio view / krcli              %9.2fx\n", k > 0 ? v / k : 0.0);
    KrSettings().DeleteAllJobs();
    NER::KrFileSysDone();
    KrGuiAppModule().RemoveMessageLoop();
    NER::gui::NerGuiShutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return bad == 0 ? 0 : 1;
}
