// The session's end signals as a window message (session-signals.h).
#include "platform-gui/shell/session-signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform-gui/api/win32.h"

namespace NER::gui {

namespace {

// A signal's index here is also its index in g_previous, and the loops in start and stop that pair
// the two run to a fixed 2, so another signal needs the array and both loops enlarged.
constexpr int kSignals[] = {SIGTERM, SIGHUP};

std::mutex g_lock;
// The pipe is made once and kept for the process's life: a handler that runs while the
// handlers are being put back must never write into a descriptor closed (or reused) meanwhile.
std::atomic<int> g_writeFd{-1};
int g_readFd = -1;
int g_stopFd = -1;
std::thread g_thread;
struct sigaction g_previous[2];
// Holds the number of the first signal since the last start. Stop leaves it alone, so it can still
// be read after the teardown.
std::atomic<int> g_seen{0};

// May interrupt any thread at any point, so it keeps to an atomic load and write(), and puts errno
// back for the code it interrupted. The pipe does not block: when it is full the byte is dropped,
// which costs nothing as only the first signal counts.
void OnSignal(int sig) {
    const int saved = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const unsigned char b = static_cast<unsigned char>(sig);
        ssize_t ignored = ::write(fd, &b, 1);
        (void)ignored;
    }
    errno = saved;
}

BOOL CollectTop(HWND h, LPARAM lp) {
    reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
    return TRUE;
}

// Must not take g_lock: stop holds it while joining this thread, and the two would wait for each
// other. The descriptors therefore come in as arguments.
void Run(int readFd, int stopFd) {
    for (;;) {
        pollfd fds[2] = {{readFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents & POLLIN)
            return;
        unsigned char b = 0;
        if (::read(readFd, &b, 1) != 1)
            continue;
        int expected = 0;
        // Only the change from 0 succeeds. After SIGTERM (15) a following SIGHUP (1) finds 15,
        // leaves it there and posts nothing.
        if (!g_seen.compare_exchange_strong(expected, b))
            continue;
        std::vector<HWND> tops;
        EnumWindows(&CollectTop, reinterpret_cast<LPARAM>(&tops));
        for (HWND h : tops)
            PostMessageW(h, WM_ENDSESSION, TRUE, ENDSESSION_CRITICAL);
    }
}

void CloseStop() {
    if (g_stopFd >= 0)
        ::close(g_stopFd);
    g_stopFd = -1;
}

} // namespace

bool NerGuiStartSessionSignals(std::string& detail) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_thread.joinable())
        return true;
    if (g_readFd < 0) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
            detail = std::string("cannot make the signal pipe: ") + std::strerror(errno);
            return false;
        }
        g_readFd = p[0];
        g_writeFd = p[1];
    }
    // What came while no thread ran is not this start's.
    unsigned char drain[16];
    // The read end does not block, so the loop ends with a failing read once the pipe is empty.
    while (::read(g_readFd, drain, sizeof drain) > 0) {
    }
    g_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_stopFd < 0) {
        detail = std::string("cannot make the signal thread's eventfd: ") + std::strerror(errno);
        return false;
    }
    g_seen = 0;
    try {
        // The thread starts before the handlers are installed, so a failure up to here leaves the
        // process's signal handling as it was.
        g_thread = std::thread(Run, g_readFd, g_stopFd);
    } catch (const std::system_error& e) {
        detail = std::string("cannot start the signal thread: ") + e.what();
        CloseStop();
        return false;
    }
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    return true;
}

void NerGuiStopSessionSignals() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_thread.joinable())
        return;
    // The handlers go back first, then the thread is woken and joined, and only then is the
    // eventfd closed, since Run polls it until it returns.
    for (size_t i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    uint64_t one = 1;
    ssize_t ignored = ::write(g_stopFd, &one, sizeof one);
    (void)ignored;
    g_thread.join();
    CloseStop();
}

int NerGuiSessionSignalSeen() {
    return g_seen.load();
}

} // namespace NER::gui
