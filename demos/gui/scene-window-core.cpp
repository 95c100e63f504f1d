// The window core's scene: a frame with two children on the UI thread, a worker thread with a
// window of its own that sends to the frame and posts a call to it, a timer on the virtual
// clock, a click, Shift+A and the end of the frame, all in the order the log shows.
#include <iostream>
#include <string>
#include <thread>

#include "demos/gui/scenes.h"
#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/headless/message-log.h"
#include "platform/thread.h"
#include "windows-gui/atl/atl-windowimpl.h"
#include "windows-gui/gui/NerWindowCallQueue.h"

namespace KrGuiDemo {

namespace {

using NER::gui::CNerHeadlessBackend;
using NER::gui::CNerMessageLog;

// Runs a fixed series of window events on two threads and prints the messages logged during each
// stage. The UI thread owns the frame, its two children and the virtual clock; the worker owns one
// window and reaches the frame by a send and a posted call. After most stages Pump serves the
// queue, and Flush then prints and empties the log, so a message served late would appear under
// the wrong heading. Two private messages carry the worker's question and its signal that it is
// done.
constexpr UINT kHello = WM_APP + 1;
constexpr UINT kWorkerDone = WM_APP + 2;

// A remark for the next Flush, which prints it after the messages and clears it. It is written on
// the UI thread as long as the posted call runs there.
std::string g_note;

class CFrame : public CWindowImpl<CFrame, CWindow, CFrameWinTraits> {
public:
    DECLARE_WND_CLASS(u"KrDemoFrame")
    CNerWindowCallQueue m_calls{nullptr, 4044, 5007};

    BEGIN_MSG_MAP(CFrame)
    CHAIN_MSG_MAP_MEMBER(m_calls)
    MESSAGE_HANDLER(kHello, OnHello)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    END_MSG_MAP()

    LRESULT OnHello(UINT, WPARAM wp, LPARAM, BOOL&) { return static_cast<LRESULT>(wp) * 2; }
    // Killing the timer in its own handler makes it fire once.
    LRESULT OnTimer(UINT, WPARAM wp, LPARAM, BOOL&) {
        KillTimer(wp);
        return 0;
    }
};

class CChild : public CWindowImpl<CChild> {
public:
    DECLARE_WND_CLASS(u"KrDemoChild")
    BEGIN_MSG_MAP(CChild)
    END_MSG_MAP()
};

// The call the worker posts: it notes which thread ran it, to show that the queue carried it over
// to the UI thread.
class CNote : public INerWindowCall {
public:
    int32_t Invoke() override {
        g_note = std::string("the worker's call ran on the ") +
                 (NER::gui::NerGuiIsUiThread() ? "UI thread" : "wrong thread");
        return 1;
    }
};

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void Flush(CNerMessageLog& log, std::ostream& out, const char* step) {
    out << "# " << step << "\n";
    for (const std::string& line : log.Lines())
        out << line << "\n";
    log.Clear();
    if (!g_note.empty())
        out << "# " << g_note << "\n";
    g_note.clear();
}

} // namespace

int RunWindowCore(std::ostream& out) {
    CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend)) {
        std::cerr << "kr-gui-demo: the window layer did not start\n";
        return 1;
    }
    out << "# backend: " << backend.GetName() << "\n";
    CNerMessageLog log;
    log.NameThread(NerPlatformThreadId(), "ui");
    log.Ignore(WM_GETMINMAXINFO);
    log.Start();

    CFrame frame;
    RECT fr{100, 100, 600, 400};
    frame.Create(nullptr, &fr, u"Korvelan demo", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // The queue needs the frame's handle, so it is attached after Create and before the worker
    // starts to post.
    frame.m_calls.Attach(frame.m_hWnd);
    log.Name(frame.m_hWnd, "frame");
    CChild list, edit;
    RECT lr{10, 10, 210, 210}, er{220, 10, 470, 40};
    list.Create(frame.m_hWnd, &lr, nullptr, WS_CHILD | WS_VISIBLE, 0, 1);
    edit.Create(frame.m_hWnd, &er, nullptr, WS_CHILD | WS_VISIBLE, 0, 2);
    log.Name(list.m_hWnd, "list");
    log.Name(edit.m_hWnd, "edit");
    Pump();
    Flush(log, out, "a frame with two children, shown and painted");

    // The worker: a window of its own, a send to the frame, a call posted to it.
    DWORD ui = NerPlatformThreadId();
    HWND frameHandle = frame.m_hWnd;
    CNerWindowCallQueue* calls = &frame.m_calls;
    HWND workerWindow = nullptr;
    LRESULT answer = 0;
    // The lambda holds the locals by reference, so they must outlive the thread; the join below
    // sees to that.
    std::thread worker([&]() {
        log.NameThread(NerPlatformThreadId(), "worker");
        // The class name is registered when the first CChild is created, so the list must exist
        // before the worker uses it.
        workerWindow = CreateWindowExW(0, u"KrDemoChild", u"worker", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                       nullptr, nullptr);
        log.Name(workerWindow, "worker-window");
        // The send blocks until the UI thread serves it in the loop below, and OnHello returns 21
        // * 2 = 42.
        answer = SendMessageW(frameHandle, kHello, 21, 0);
        calls->PostCall(new CNote);
        PostThreadMessageW(ui, kWorkerDone, 0, 0);
        MSG msg;
        // The worker keeps serving its own window until WM_QUIT arrives, then destroys it itself,
        // as a window can be destroyed only by the thread that made it.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        DestroyWindow(workerWindow);
    });
    MSG msg;
    // Serves the worker's send and stops at kWorkerDone. That message is posted after answer is
    // written, so answer can be read below.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != kWorkerDone)
        DispatchMessageW(&msg);
    g_note = "the frame answered the worker's send with " + std::to_string(answer);
    Flush(log, out, "the worker made its window and sent to the frame");
    backend.AdvanceClock(10);
    Pump();
    Flush(log, out, "ten milliseconds later the queued call ran");

    frame.SetTimer(1, 100);
    // The clock passes 100 and 200 in one go, yet timer messages do not pile up, so a single
    // WM_TIMER is served.
    backend.AdvanceClock(250);
    Pump();
    Flush(log, out, "a 100 ms timer, 250 ms late: one WM_TIMER, killed in its handler");

    POINT p{20, 20};
    // The click wants screen coordinates, while 20,20 is inside the list's client area.
    ClientToScreen(list.m_hWnd, &p);
    backend.Click(p.x, p.y);
    Pump();
    Flush(log, out, "a click on the list");

    ::SetFocus(edit.m_hWnd);
    backend.Key(VK_SHIFT, true);
    backend.KeyPress('A');
    backend.Key(VK_SHIFT, false);
    Pump();
    Flush(log, out, "Shift+A typed into the edit");

    // DestroyWindow sends its messages directly, so the log is printed without a Pump.
    frame.DestroyWindow();
    Flush(log, out, "the frame destroyed: parent first, then the children; children first at the end");

    // The worker's thread is found through its window, which is still alive here. The quit ends
    // its loop, and the join must come before the log stops and the layer shuts down.
    PostThreadMessageW(GetWindowThreadProcessId(workerWindow, nullptr), WM_QUIT, 0, 0);
    worker.join();
    Flush(log, out, "the worker ended and took its window with it");
    log.Stop();
    NER::gui::NerGuiShutdown();
    return 0;
}

} // namespace KrGuiDemo
