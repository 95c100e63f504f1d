// Cross-thread SendMessageW round trips between two threads, against its peer in the same run:
// the same two threads handing a request over and the answer back through a mutex and a
// condition variable. The goal: within 2x of the peer. Best of five runs each.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform-gui/api/win32.h"
#include "platform/thread.h"

namespace {

constexpr int kRoundTrips = 20000;
constexpr UINT kMsg = WM_USER + 1;
using Clock = std::chrono::steady_clock;

// The answer is the request plus one, so each reply depends on its own wParam. It runs on the
// thread that created the window, not on the sender's.
LRESULT ServerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kMsg)
        return static_cast<LRESULT>(wp) + 1;
    return DefWindowProcW(h, m, wp, lp);
}

double RunLayer() {
    WNDCLASSEXW wc{sizeof wc, 0,       &ServerProc,     0,      0, nullptr, nullptr, nullptr,
                   nullptr,   nullptr, u"GuiSendBench", nullptr};
    RegisterClassExW(&wc);
    HWND server = nullptr;
    std::mutex m;
    std::condition_variable cv;
    std::thread t([&]() {
        // Created inside the thread because a window belongs to its creating thread; made by the
        // caller, the sends would be plain calls on one thread.
        HWND h = CreateWindowExW(0, u"GuiSendBench", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                 nullptr);
        {
            std::lock_guard<std::mutex> g(m);
            server = h;
        }
        cv.notify_all();
        MSG msg;
        // Sent messages are handled inside GetMessageW and do not reach DispatchMessageW. WM_QUIT
        // gives 0 and an error gives -1, and both end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        DestroyWindow(h);
    });
    {
        std::unique_lock<std::mutex> g(m);
        // The predicate also covers a notify that came before this wait began.
        cv.wait(g, [&] { return server != nullptr; });
    }
    // The window exists by now, so thread start and window creation stay out of the time.
    auto start = Clock::now();
    LRESULT sum = 0;
    for (int i = 0; i < kRoundTrips; ++i)
        sum += SendMessageW(server, kMsg, static_cast<WPARAM>(i), 0);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The quit goes to the owning thread, since only that thread may destroy the window.
    PostThreadMessageW(GetWindowThreadProcessId(server, nullptr), WM_QUIT, 0, 0);
    t.join();
    // The replies add up to 1 + 2 + ... + 20000 = 200,010,000; testing the sum keeps it in use.
    if (sum == 0)
        std::printf("?");
    return ms;
}

double RunPeer() {
    std::mutex m;
    std::condition_variable cv;
    bool request = false, answer = false, stop = false;
    WPARAM in = 0;
    LRESULT out = 0;
    std::thread t([&]() {
        std::unique_lock<std::mutex> g(m);
        for (;;) {
            cv.wait(g, [&] { return request || stop; });
            if (stop)
                return;
            // Cleared before the next wait, or the same request would be answered again.
            request = false;
            out = static_cast<LRESULT>(in) + 1;
            answer = true;
            // The lock is still held here; the requester goes on once the wait above releases it.
            cv.notify_all();
        }
    });
    auto start = Clock::now();
    LRESULT sum = 0;
    for (int i = 0; i < kRoundTrips; ++i) {
        std::unique_lock<std::mutex> g(m);
        in = static_cast<WPARAM>(i);
        request = true;
        cv.notify_all();
        cv.wait(g, [&] { return answer; });
        // Reset under the lock so the next round cannot take this round's result as its own.
        answer = false;
        sum += out;
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    {
        std::lock_guard<std::mutex> g(m);
        // Set under the mutex so the change cannot fall between the worker's check of the
        // predicate and its sleep, which would leave join waiting forever.
        stop = true;
    }
    cv.notify_all();
    t.join();
    if (sum == 0)
        std::printf("?");
    return ms;
}

} // namespace

int main() {
    double layer = 1e300, peer = 1e300;
    for (int i = 0; i < 5; ++i) {
        double a = RunLayer(), b = RunPeer();
        // The lowest time is kept; the huge starting value makes the first run replace it.
        layer = a < layer ? a : layer;
        peer = b < peer ? b : peer;
    }
    double ratio = layer / peer;
    std::printf("gui_send_bench: 20,000 cross-thread round trips\n");
    std::printf("  SendMessageW                  %8.1f ms (%.1f us each)\n", layer,
                layer * 1000 / kRoundTrips);
    std::printf("  peer: mutex + condition var   %8.1f ms (%.1f us each)\n", peer, peer * 1000 / kRoundTrips);
    std::printf("  ratio %.2fx (goal <= 2x): %s\n", ratio, ratio <= 2.0 ? "met" : "missed");
    return 0;
}
