// runpad showing 100 MB of a command's output (cat of a generated text file of base64-like lines)
// against cat of the same file into /dev/null, in one run, on the headless backend. Throughout
// runpad's run a second thread posts a probe to a window of the window thread every 50 ms and
// the latency of each answer is kept: the goal is every probe answered within 100 ms, so that
// typing and clicking stay answered however fast a command writes.
// KR_BENCH_MB changes the size (in millions of bytes), KR_BENCH_ROUNDS the rounds (3).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "runpad/main-frame.h"

using namespace NER::gui;

// POSIX leaves it to the program to declare this; CatToNull hands it to posix_spawn so that cat
// gets the same environment as the bench.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr UINT kProbe = WM_APP + 50;

// A set variable without leading digits gives 0, not the fallback, because strtoul reports no
// number that way; main therefore raises the rounds to at least 1.
size_t EnvSize(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::strtoul(v, nullptr, 10) : fallback;
}

// One entry in milliseconds per answered probe. RunRunpad empties the list before its prober
// starts, so the figures belong to one round.
std::mutex g_latencyLock;
std::vector<double> g_latencies;

LRESULT ProbeProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kProbe) {
        // lp carries the sender's steady_clock tick count, so the difference is the time the probe
        // waited in the queue: a window thread busy for 130 ms after the post gives about 130.
        auto sent = Clock::time_point(Clock::duration(static_cast<Clock::rep>(lp)));
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        std::lock_guard<std::mutex> lock(g_latencyLock);
        g_latencies.push_back(ms);
        return 0;
    }
    return DefWindowProcW(h, m, wp, lp);
}

// Lines of 76 characters and an LF, as base64 writes them, up to bytes in all.
bool WriteText(const std::string& path, size_t bytes) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string block;
    uint32_t x = 12345;
    for (int line = 0; line < 1024; ++line) {
        for (int i = 0; i < 76; ++i) {
            // The fixed seed and the wrapping 32-bit arithmetic give the same text on every run.
            // The index comes from bits 16 to 21, since the low bits of such a generator repeat
            // after a short period.
            x = x * 1103515245u + 12345u;
            block.push_back(kAlphabet[(x >> 16) & 63]);
        }
        block.push_back('\n');
    }
    for (size_t done = 0; done < bytes;) {
        // The block is 1024 * 77 = 78,848 bytes, and the last write is cut to what remains. For
        // 100,000,000 bytes that is 1268 whole blocks and then 20,736 bytes, so the file ends
        // inside a line, without an LF.
        size_t n = std::min(block.size(), bytes - done);
        if (std::fwrite(block.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
        done += n;
    }
    // The close counts as part of the writing, because stdio may flush its last buffer only here
    // and a full disk may show up only then.
    return std::fclose(f) == 0;
}

double CatToNull(const std::string& path) {
    auto start = Clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string cat = "/bin/cat";
    char* argv[] = {cat.data(), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    int status = 0;
    if (::posix_spawn(&pid, cat.c_str(), &actions, nullptr, argv, environ) == 0)
        ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// When ended is false the time limit ran out, and ms is the time until giving up rather than the
// length of the run.
struct RunpadRound {
    double ms = 0;
    double worstProbe = 0;
    size_t probes = 0;
    size_t late = 0;
    bool ended = false;
    size_t shown = 0;
};

// Must run on the thread that created probeWindow, because the message loop in here is what
// dispatches the probes.
RunpadRound RunRunpad(const std::string& path, HWND probeWindow) {
    RunpadRound round;
    KrRunpad::CMainFrame frame;
    RECT r{0, 0, 800, 600};
    frame.Create(nullptr, &r, u"runpad", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // Answers any box the view raises through this hook with OK at once, so the run does not stop
    // to wait for a click.
    frame.m_view.m_messageBox = [](HWND, const char16_t*, const char16_t*, UINT) { return IDOK; };
    {
        std::lock_guard<std::mutex> lock(g_latencyLock);
        g_latencies.clear();
    }
    std::u16string command = u"cat ";
    // Widens the path byte by byte, which holds only for ASCII; the path also has no spaces, so
    // the command needs no quotes.
    command.append(path.begin(), path.end());
    SetWindowTextW(frame.m_view.CommandEdit(), command.c_str());

    std::atomic<bool> done{false};
    // The thread only posts and never waits for an answer, so a slow window thread does not thin
    // out the probes.
    std::thread prober([&] {
        while (!done.load()) {
            PostMessageW(probeWindow, kProbe, 0,
                         static_cast<LPARAM>(Clock::now().time_since_epoch().count()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    auto start = Clock::now();
    SendMessageW(frame.m_view.m_hWnd, WM_COMMAND, KrRunpad::IDC_RUN, 0);
    auto limit = start + std::chrono::minutes(10);
    while (frame.m_view.RunningPipe() != nullptr && Clock::now() < limit) {
        MSG msg;
        bool any = false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            any = true;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // With the queue empty the thread sleeps until a message comes, but for 5 ms at most, so
        // that the pipe and the time limit are looked at again even if none does.
        if (!any)
            MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
    }
    round.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    round.ended = frame.m_view.RunningPipe() == nullptr;
    // The probes still on their way are answered before the figures are taken.
    done = true;
    // Joined before the queue is drained: afterwards nobody can post another probe, so none is
    // left over for the next round's figures.
    prober.join();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    round.shown = static_cast<size_t>(SendMessageW(frame.m_view.OutputEdit(), WM_GETTEXTLENGTH, 0, 0));
    {
        std::lock_guard<std::mutex> lock(g_latencyLock);
        round.probes = g_latencies.size();
        for (double l : g_latencies) {
            round.worstProbe = std::max(round.worstProbe, l);
            // A probe answered in exactly 100 ms is still on time.
            if (l > 100)
                ++round.late;
        }
    }
    frame.DestroyWindow();
    return round;
}

// Needs at least one value. With an even count it takes the upper of the two middle ones: 10, 20,
// 30, 40 gives 30.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    const size_t bytes = EnvSize("KR_BENCH_MB", 100) * 1000 * 1000;
    const size_t rounds = std::max<size_t>(1, EnvSize("KR_BENCH_ROUNDS", 3));
    char root[] = "/tmp/kr-runpad-bench-XXXXXX";
    if (::mkdtemp(root) == nullptr)
        return 1;
    ::setenv("KR_PLATFORM_ROOT", root, 1);
    std::string path = std::string(root) + "/output.txt";
    if (!WriteText(path, bytes)) {
        std::printf("cannot write %s\n", path.c_str());
        return 1;
    }

    CNerHeadlessBackend backend;
    NerGuiInitialize(&backend);
    WNDCLASSEXW wc{sizeof wc, 0,       &ProbeProc,       0,      0, nullptr, nullptr, nullptr,
                   nullptr,   nullptr, u"KrRunpadProbe", nullptr};
    RegisterClassExW(&wc);
    HWND probe = CreateWindowExW(0, u"KrRunpadProbe", u"probe", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);

    std::vector<double> runpads, cats;
    double worst = 0;
    size_t probes = 0, late = 0;
    bool allEnded = true;
    size_t shown = 0;
    for (size_t i = 0; i < rounds; ++i) {
        RunpadRound round = RunRunpad(path, probe);
        runpads.push_back(round.ms);
        worst = std::max(worst, round.worstProbe);
        probes += round.probes;
        late += round.late;
        allEnded = allEnded && round.ended;
        // Unlike the probe figures, which gather over all rounds, this keeps the last round's
        // value.
        shown = round.shown;
        cats.push_back(CatToNull(path));
    }
    DestroyWindow(probe);
    NerGuiShutdown();
    std::string cmd = std::string("rm -rf ") + root;
    (void)!std::system(cmd.c_str());

    double runpad = Median(runpads), cat = Median(cats);
    // Bytes / 1000 / ms equals millions of bytes per second: 100,000,000 bytes in 2,000 ms print
    // as 50.0 MB/s.
    std::printf("runpad showing %zu MB of output: %.0f ms (%.1f MB/s); cat into /dev/null: %.0f ms; %.1fx\n",
                bytes / 1000000, runpad, static_cast<double>(bytes) / 1000.0 / runpad, cat, runpad / cat);
    std::printf("input probes every 50 ms: %zu answered, worst %.1f ms, %zu above 100 ms (goal none: %s)%s\n",
                probes, worst, late, late == 0 && allEnded ? "met" : "missed",
                allEnded ? "" : "; a run did not end within 10 minutes");
    std::printf("characters the output kept at the end: %zu\n", shown);
    // A missed goal shows only in the printed text, not in the exit code.
    return 0;
}
