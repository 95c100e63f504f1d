// 10 MiB of text from one of our processes to another through the CLIPBOARD selection (run
// under tools/with-xvfb), against its peer in the same run: xclip reading the same selection
// from the same owner. The owner is this program started with --own (it puts the text on the
// clipboard and serves it); each round times a whole reader process as a user runs it: this
// program with --read (the layer opened over X11, GetClipboardData of CF_UNICODETEXT, the text
// checked; CF_TEXT too, the same UTF-8 without the wide form made of it) and "xclip -o" of
// UTF8_STRING into /dev/null, taken in turns; the medians of seven rounds. Goal: within 1.2x.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-x11/x11/x11-backend.h"

#include <X11/Xlib.h>

extern char** environ;

namespace {

using NER::gui::CNerX11Backend;
using Clock = std::chrono::steady_clock;

constexpr size_t kBytes = size_t{10} << 20;
constexpr int kRounds = 7;

std::u16string Text() {
    std::u16string t;
    t.reserve(kBytes);
    for (size_t i = 0; t.size() < kBytes; ++i) {
        std::string line = "line " + std::to_string(i) + " of the text on the clipboard\n";
        t.append(line.begin(), line.end());
    }
    t.resize(kBytes);
    return t;
}

bool OpenLayer(std::unique_ptr<CNerX11Backend>& backend) {
    std::string error;
    backend = CNerX11Backend::Open("", CNerX11Backend::Options{}, error);
    if (!backend || !NER::gui::NerGuiInitialize(backend.get())) {
        std::fprintf(stderr, "gui_x11_clipboard_bench: %s\n", error.c_str());
        return false;
    }
    return true;
}

int Own() {
    std::unique_ptr<CNerX11Backend> backend;
    if (!OpenLayer(backend))
        return 1;
    std::u16string text = Text();
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
    std::memcpy(GlobalLock(g), text.c_str(), (text.size() + 1) * 2);
    GlobalUnlock(g);
    if (!OpenClipboard(nullptr) || !EmptyClipboard() || SetClipboardData(CF_UNICODETEXT, g) == nullptr ||
        !CloseClipboard())
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    // Served until the bench ends this process.
    for (;;) {
        MsgWaitForMultipleObjectsEx(0, nullptr, 1000, QS_ALLINPUT, 0);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
}

int Read(UINT format) {
    std::unique_ptr<CNerX11Backend> backend;
    if (!OpenLayer(backend))
        return 1;
    if (!OpenClipboard(nullptr))
        return 1;
    HANDLE h = GetClipboardData(format);
    bool ok = format == CF_UNICODETEXT ? h != nullptr && GlobalSize(h) == (kBytes + 1) * 2 &&
                                             std::memcmp(GlobalLock(h), u"line 0 of", 18) == 0
                                       : h != nullptr && GlobalSize(h) == kBytes + 1 &&
                                             std::memcmp(GlobalLock(h), "line 0 of", 9) == 0;
    if (h != nullptr)
        GlobalUnlock(h);
    CloseClipboard();
    NER::gui::NerGuiShutdown();
    return ok ? 0 : 2;
}

double Run(const std::vector<std::string>& argv, int& status) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        status = -1;
        return 0;
    }
    int st = 0;
    waitpid(pid, &st, 0);
    auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--own") == 0)
        return Own();
    if (argc > 1 && std::strcmp(argv[1], "--read") == 0)
        return Read(CF_UNICODETEXT);
    if (argc > 1 && std::strcmp(argv[1], "--read-narrow") == 0)
        return Read(CF_TEXT);
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "gui_x11_clipboard_bench: no X display (run it under tools/with-xvfb)\n");
        return 1;
    }
    std::string self = "/proc/self/exe";
    char path[4096];
    ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
    if (n <= 0)
        return 1;
    path[n] = 0;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 1;
    pid_t owner = fork();
    if (owner < 0)
        return 1;
    if (owner == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        execl(path, path, "--own", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    char ready[8] = {};
    if (read(pipeFds[0], ready, 6) != 6 || std::strncmp(ready, "ready", 5) != 0) {
        std::fprintf(stderr, "gui_x11_clipboard_bench: the owner did not start\n");
        kill(owner, SIGTERM);
        return 1;
    }
    std::vector<double> ours, narrow, xclip;
    int bad = 0;
    // The owner makes the UTF-8 form at the first request and keeps it: that first one is not
    // timed, so every round reads the same prepared data.
    int warm = 0;
    Run({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, warm);
    for (int i = 0; i < kRounds; ++i) {
        int st = 0;
        ours.push_back(Run({path, "--read"}, st));
        bad += st != 0;
        narrow.push_back(Run({path, "--read-narrow"}, st));
        bad += st != 0;
        xclip.push_back(Run({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, st));
        bad += st != 0;
    }
    kill(owner, SIGTERM);
    waitpid(owner, nullptr, 0);
    if (bad != 0) {
        std::fprintf(stderr, "gui_x11_clipboard_bench: %d reads failed\n", bad);
        return 1;
    }
    double a = Median(ours), c = Median(narrow), b = Median(xclip);
    std::printf("gui_x11_clipboard_bench: 10 MiB of text from our owner process through CLIPBOARD\n");
    std::printf("  our reader process, CF_UNICODETEXT   %8.1f ms\n", a);
    std::printf("  our reader process, CF_TEXT (UTF-8)  %8.1f ms\n", c);
    std::printf("  peer: xclip -o (UTF8_STRING)         %8.1f ms\n", b);
    std::printf("  ratio %.2fx, CF_TEXT %.2fx (goal <= 1.2x): %s, %s\n", a / b, c / b,
                a / b <= 1.2 ? "met" : "missed", c / b <= 1.2 ? "met" : "missed");
    return 0;
}
