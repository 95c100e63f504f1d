// The main window's job views over a job list of 10,000 jobs, each step as a ratio to loading the
// same job list file into the settings (the load the program does at its start), in one run: the
// all-jobs list made over the jobs (filled and sorted by name), then sorted by each of its eight
// columns through a click's header notification, and the job tree built over the jobs in 40 user
// groups (each job a member of one or two) with its first sort. All on the headless backend, in
// this process. KR_BENCH_JOBS changes the number of jobs, KR_BENCH_ROUNDS the rounds (5); each
// figure is the median of the rounds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/job_profile.h"
#include "korvelan/main-window/job-list-view.h"
#include "korvelan/main-window/job-tree-view.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "synclib/jobs/job-group.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/startup/language.h"
#include "windows-gui/ui/NerUIHost.h"
#include "windows-gui/ui/NerUIWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kGroups = 40;

double Ms(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

void Pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

class CBenchHost : public NER::CNerUIWindowT<CBenchHost> {};

// The jobs made as krcli makes them, over two folders each, every job in the user group of its
// number modulo 40 and every third one in a second group too; the job list saved to its file.
bool MakeProfile(const std::string& root, size_t jobs) {
    if (!KrBenchOpenProfile(root))
        return false;
    CKorvelanSettings& settings = KrSettings();
    g_bSaveTic = false;
    std::vector<CJobGroup*> groups;
    for (size_t g = 0; g < kGroups; ++g) {
        CJobGroup* pGroup = settings.InsertGroup(KrBenchWide("Group " + std::to_string(g)));
        if (pGroup == nullptr)
            return false;
        groups.push_back(pGroup);
    }
    for (size_t i = 0; i < jobs; ++i) {
        CSyncJobFromList* pJob = KrBenchNewJob(settings, root, i);
        if (pJob == nullptr || !settings.AddJobToGroup(groups[i % kGroups], pJob) ||
            (i % 3 == 0 && !settings.AddJobToGroup(groups[(i + 7) % kGroups], pJob)))
            return false;
    }
    g_bSaveTic = true;
    DWORD eErr = 0;
    CStringW sErr;
    return SaveJobsGroupsOptionsAccounts(settings, CStringW(), CStringW(u"bench"), false, false, eErr, sErr);
}

struct Step {
    const char* m_szName;
    std::vector<double> m_ms;
};

} // namespace

int main() {
    const size_t jobs = KrBenchEnvSize("KR_BENCH_JOBS", 10000);
    const size_t rounds = std::max<size_t>(1, KrBenchEnvSize("KR_BENCH_ROUNDS", 5));
    std::string tmpl = (std::filesystem::temp_directory_path() / "kr-joblist-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return 1;
    const std::string root = tmpl;
    ::setenv("KR_PLATFORM_ROOT", (root + "/platform").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    std::filesystem::create_directories(root + "/platform");
    std::filesystem::create_directories(root + "/config");
    NER::gui::CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend))
        return 1;
    KrRegisterBuiltInStrings();
    g_bMainWindowProgram = true;
    const auto made = Clock::now();
    if (!MakeProfile(root, jobs)) {
        std::printf("cannot make the profile in %s\n", root.c_str());
        return 1;
    }
    std::printf("profile of %zu jobs in %zu groups made in %.0f ms\n", jobs, kGroups, Ms(made));
    CKorvelanSettings& settings = KrSettings();
    settings.m_ProgOptions.m_bSortJobNamesByAlpha = false;

    std::vector<Step> steps;
    steps.push_back({"load the job list file", {}});
    steps.push_back({"list made (filled, sorted)", {}});
    static const char* const kColumnNames[NER::KR_JLC_COUNT] = {
        "list sorted by state icon", "list sorted by name",    "list sorted by status",
        "list sorted by auto",       "list sorted by left",    "list sorted by direction",
        "list sorted by right",      "list sorted by last run"};
    for (const char* szName : kColumnNames)
        steps.push_back({szName, {}});
    steps.push_back({"tree built (40 groups, sorted)", {}});
    int bad = 0;
    for (size_t r = 0; r < rounds; ++r) {
        DWORD eErr = 0;
        CStringW sErr;
        auto t = Clock::now();
        if (!LoadJobsGroupsOptions(settings, false, true, eErr, sErr) ||
            static_cast<size_t>(settings.GetJobCount()) != jobs) {
            std::printf("the load failed: %s\n", CStringA(sErr).GetString());
            return 1;
        }
        steps[0].m_ms.push_back(Ms(t));
        // Not timed: what the settings keep of the load is the same whatever the views do.
        settings.m_ProgOptions.m_bSortJobNamesByAlpha = false;

        auto* host = new CBenchHost();
        host->AddRef();
        RECT rc{0, 0, 800, 600};
        if (host->Create(nullptr, &rc, u"bench", WS_POPUP) == nullptr)
            return 1;
        ::ShowWindow(host->m_hWnd, SW_SHOWNA);
        Pump();
        {
            KrJobListViewCommon view(nullptr, settings);
            view.LoadLayout();
            t = Clock::now();
            if (view.Create(host->m_hWnd) == nullptr)
                return 1;
            steps[1].m_ms.push_back(Ms(t));
            if (static_cast<size_t>(view.GetItemCount()) != jobs) {
                std::printf("the list holds %d rows\n", view.GetItemCount());
                ++bad;
            }
            HWND header = view.GetHeader().m_hWnd;
            for (int c = 0; c < NER::KR_JLC_COUNT; ++c) {
                NMHEADERW nm{};
                nm.hdr.hwndFrom = header;
                nm.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(header));
                nm.hdr.code = HDN_ITEMCLICKW;
                nm.iItem = c;
                t = Clock::now();
                ::SendMessageW(view.m_hWnd, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
                steps[2 + c].m_ms.push_back(Ms(t));
                HDITEMW item{};
                item.mask = HDI_FORMAT;
                view.GetHeader().GetItem(c, &item);
                if ((item.fmt & (HDF_SORTUP | HDF_SORTDOWN)) == 0) {
                    std::printf("column %d shows no sort after its click\n", c);
                    ++bad;
                }
            }
            view.DestroyWindow();
        }
        {
            auto* tree = new CJobTreeView(settings, nullptr);
            tree->AddRef();
            t = Clock::now();
            host->GetRootPane()->AddPage(tree);
            // The build posts its sort: the tree is built when the queue is empty.
            Pump();
            steps.back().m_ms.push_back(Ms(t));
            const size_t nodes =
                static_cast<size_t>(::SendMessageW(tree->GetTree().m_ctrlTree.m_hWnd, TVM_GETCOUNT, 0, 0));
            // All Jobs and the user groups, each with its members: every job twice or thrice.
            const size_t expected = 1 + kGroups + jobs + jobs + (jobs + 2) / 3;
            if (nodes != expected || tree->IsResortPending()) {
                std::printf("the tree holds %zu nodes, not %zu\n", nodes, expected);
                ++bad;
            }
            host->DestroyWindow();
            Pump();
            tree->Release();
        }
        host->Release();
    }
    const double base = KrBenchMedian(steps[0].m_ms);
    std::printf("%zu jobs, median of %zu rounds\n", jobs, rounds);
    for (const Step& step : steps) {
        const double ms = KrBenchMedian(step.m_ms);
        std::printf("  %-34s %9.1f ms  %6.2fx\n", step.m_szName, ms, base > 0 ? ms / base : 0.0);
    }
    settings.DeleteAllJobs();
    KrFileSysTerm();
    NER::gui::NerGuiShutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return bad == 0 ? 0 : 1;
}
