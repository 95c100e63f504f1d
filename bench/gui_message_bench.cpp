// 1,000,000 messages posted to a window and dispatched to a CWindowImpl message map, against
// its peer in the same run: a loop that pushes the same records into a std::deque and calls a
// function pointer with the same arguments. Both go in batches of 10,000 (the layer's limit of
// waiting messages per queue). The goal: within 3x of the peer. Best of five runs each.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>

#include "platform-gui/api/win32.h"
#include "windows-gui/atl/atl-windowimpl.h"

namespace {

constexpr int kMessages = 1000000;
constexpr int kBatch = 10000;
constexpr UINT kMsg = WM_USER + 1;

volatile int64_t g_sum = 0;

class CTarget : public CWindowImpl<CTarget, CWindow, CFrameWinTraits> {
public:
    BEGIN_MSG_MAP(CTarget)
    MESSAGE_HANDLER(kMsg, OnMessage)
    END_MSG_MAP()
    LRESULT OnMessage(UINT, WPARAM wp, LPARAM lp, BOOL&) {
        g_sum = g_sum + static_cast<int64_t>(wp) + lp;
        return 0;
    }
};

LRESULT PeerHandler(HWND, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kMsg)
        g_sum = g_sum + static_cast<int64_t>(wp) + lp;
    return 0;
}

using Clock = std::chrono::steady_clock;

double RunLayer(HWND h) {
    auto start = Clock::now();
    MSG msg;
    for (int done = 0; done < kMessages; done += kBatch) {
        for (int i = 0; i < kBatch; ++i)
            PostMessageW(h, kMsg, static_cast<WPARAM>(i), 1);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double RunPeer(HWND h) {
    // Through a pointer the compiler cannot see through, as a dispatch through a table would be.
    LRESULT (*volatile fn)(HWND, UINT, WPARAM, LPARAM) = &PeerHandler;
    std::deque<MSG> queue;
    auto start = Clock::now();
    for (int done = 0; done < kMessages; done += kBatch) {
        for (int i = 0; i < kBatch; ++i)
            queue.push_back(MSG{h, kMsg, static_cast<WPARAM>(i), 1, 0, {0, 0}});
        while (!queue.empty()) {
            MSG m = queue.front();
            queue.pop_front();
            fn(m.hwnd, m.message, m.wParam, m.lParam);
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main() {
    CTarget target;
    RECT r{0, 0, 100, 100};
    HWND h = target.Create(nullptr, &r, u"bench");
    if (h == nullptr) {
        std::fprintf(stderr, "gui_message_bench: no window\n");
        return 1;
    }
    double layer = 1e300, peer = 1e300;
    for (int i = 0; i < 5; ++i) {
        double a = RunLayer(h), b = RunPeer(h);
        layer = a < layer ? a : layer;
        peer = b < peer ? b : peer;
    }
    double ratio = layer / peer;
    std::printf("gui_message_bench: 1,000,000 messages posted and dispatched\n");
    std::printf("  CWindowImpl message map   %9.1f ms\n", layer);
    std::printf("  peer: std::deque + fn ptr %9.1f ms\n", peer);
    std::printf("  ratio %.2fx (goal <= 3x): %s\n", ratio, ratio <= 3.0 ? "met" : "missed");
    target.DestroyWindow();
    return 0;
}
