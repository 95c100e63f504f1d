// korvelan's start over a job list of 1,000 jobs, from the program's start to the main window's
// first idle (the frame built, the jobs loaded, the window placed and shown), against
// `krcli job-list` over the same profile, in one run. Both are whole processes: this program
// started again as the window program on the headless backend, ending at its first idle and
// going through the whole teardown, and krcli printing the list into /dev/null.
// KR_BENCH_JOBS changes the number of jobs, KR_BENCH_ROUNDS the rounds (5).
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

#include "bench/job_profile.h"
#include "bench/run_program.h"
#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/main-frame.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform/pathcodec.h"
#include "synclib/jobs/cmdline-control.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/startup/filesys-init.h"
#include "synclib/startup/profile-options.h"
#include "windows-gui/gui/KrListViewEdit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ends the loop at its first idle, after the frame's own idle handler.
class CQuitAtFirstIdle : public CIdleHandler {
public:
    BOOL OnIdle() override {
        if (!m_done) {
            m_done = true;
            ::PostQuitMessage(0);
        }
        return FALSE;
    }
    bool m_done = false;
};

// The window program: the whole start-up, the frame's first idle, the whole teardown.
int RunKorvelan(int argc, char** argv) {
    NER::gui::CNerHeadlessBackend backend;
    std::unique_ptr<CMainFrameV10> frame;
    CMessageLoop loop;
    CQuitAtFirstIdle quit;
    KrStartupHooks hooks;
    hooks.initModule = [&] { return NER::gui::NerGuiInitialize(&backend); };
    hooks.termModule = [] { NER::gui::NerGuiShutdown(); };
    hooks.showBox = [](const CStringW&, UINT, UINT) { return IDOK; };
    hooks.runMainWindow = [&](const KrMainWindowStart& start) {
        KrGuiAppModule().AddMessageLoop(&loop);
        frame = std::make_unique<CMainFrameV10>(KrSettings());
        frame->m_cmdLine = start.args;
        frame->m_nCmdShow = start.showCmd;
        if (frame->CreateMainWindow() == nullptr)
            return false;
        KrSettings().AddListener(frame.get());
        frame->SelectStartJob();
        frame->ShowAtStart();
        loop.AddIdleHandler(&quit);
        loop.Run();
        return true;
    };
    hooks.closeMainWindow = [&] {
        if (frame) {
            KrSettings().RemoveListener(frame.get());
            if (::IsWindow(frame->m_hWnd))
                frame->DestroyWindow();
            frame->WaitForUpdateThread();
            frame.reset();
        }
        KrGuiAppModule().RemoveMessageLoop();
    };
    NerCmdLineArgs args;
    for (int i = 0; i < argc; ++i)
        args.m_args.Add(KrBenchWide(argv[i]));
    const int code = KrRunMainProgram(args, SW_SHOWNORMAL, hooks);
    return quit.m_done ? code : 3;
}

// A profile whose job list holds the jobs, each over two folders of its own.
bool MakeProfile(const std::string& root, size_t jobs) {
    if (!KrBenchOpenProfile(root))
        return false;
    CKorvelanSettings& settings = KrSettings();
    g_bSaveTic = false;
    for (size_t i = 0; i < jobs; ++i)
        if (KrBenchNewJob(settings, root, i) == nullptr)
            return false;
    g_bSaveTic = true;
    DWORD eErr = 0;
    CStringW sErr;
    return SaveJobsGroupsOptionsAccounts(settings, CStringW(), CStringW(u"bench"), false, false, eErr, sErr);
}

double TimeProgram(std::vector<std::string> words, int& code) {
    return KrBenchRunProgram(std::move(words), code);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--korvelan")
        return RunKorvelan(argc - 2, argv + 2);
    const size_t jobs = KrBenchEnvSize("KR_BENCH_JOBS", 1000);
    const size_t rounds = std::max<size_t>(1, KrBenchEnvSize("KR_BENCH_ROUNDS", 5));
    std::string tmpl = (std::filesystem::temp_directory_path() / "kr-korvelan-start-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return 1;
    const std::string root = tmpl;
    ::setenv("KR_PLATFORM_ROOT", (root + "/platform").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("KR_GUI_BACKEND", "headless", 1);
    std::filesystem::create_directories(root + "/platform");
    std::filesystem::create_directories(root + "/config");
    const auto made = Clock::now();
    if (!MakeProfile(root, jobs)) {
        std::printf("cannot make the profile in %s\n", root.c_str());
        return 1;
    }
    std::printf("profile of %zu jobs made in %.0f ms\n", jobs,
                std::chrono::duration<double, std::milli>(Clock::now() - made).count());
    const std::string profileArg = "/profile=" + root + "/profile";
    std::vector<double> window, list;
    int bad = 0;
    for (size_t r = 0; r < rounds; ++r) {
        int code = 0;
        window.push_back(TimeProgram({"/proc/self/exe", "--korvelan", profileArg}, code));
        if (code != 0) {
            std::printf("korvelan ended with %d\n", code);
            ++bad;
        }
        list.push_back(TimeProgram({KR_KRCLI_PROGRAM, profileArg, "job-list"}, code));
    }
    const double w = KrBenchMedian(window), l = KrBenchMedian(list);
    std::printf("korvelan start to first idle over %zu jobs: %.0f ms; krcli job-list: %.0f ms; %.2fx (median "
                "of %zu)\n",
                jobs, w, l, l > 0 ? w / l : 0.0, rounds);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return bad == 0 ? 0 : 1;
}
