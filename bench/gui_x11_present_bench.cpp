// A full-window repaint presented on the X server (run under tools/with-xvfb), against its peer
// in the same run: XPutImage of the same buffer to a plain window of the same size on a
// connection of its own. The layer's repaint is the whole way a program takes: InvalidateRect,
// WM_PAINT with BeginPaint and EndPaint, the damage flushed when the queue is empty, the present
// (shared memory when the server offers it; the XPutImage fallback timed too). Each frame ends
// when the server has drawn it (XSync), so both sides count the server's work. A 1024 x 768
// window, 200 frames a run; the medians of seven runs taken in turns. Wall-clock time: the
// server's copy is most of the work, and it is no CPU time of this process. Goal: within 1.2x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-x11/x11/x11-backend.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using NER::gui::CNerX11Backend;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kFrames = 200;
constexpr int kRuns = 7;

void Fill(uint8_t* data, int stride) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint32_t v = 0xFF000000u | (static_cast<uint32_t>(x & 0xFF) << 16) |
                         (static_cast<uint32_t>(y & 0xFF) << 8) | static_cast<uint32_t>((x ^ y) & 0xFF);
            std::memcpy(data + static_cast<size_t>(y) * stride + x * 4, &v, 4);
        }
}

LRESULT PaintProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

struct Layer {
    std::unique_ptr<CNerX11Backend> backend;
    HWND window = nullptr;
    bool Open(bool shm, std::string& error) {
        CNerX11Backend::Options o;
        o.sharedMemory = shm;
        backend = CNerX11Backend::Open("", o, error);
        if (!backend || !NER::gui::NerGuiInitialize(backend.get()))
            return false;
        WNDCLASSEXW wc{sizeof wc, 0,       &PaintProc, 0,       0,          nullptr,
                       nullptr,   nullptr, nullptr,    nullptr, u"KrBench", nullptr};
        RegisterClassExW(&wc);
        window = CreateWindowExW(0, u"KrBench", u"bench", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight,
                                 nullptr, nullptr, nullptr, nullptr);
        Pump();
        NER::gui::NerSurfacePixels px;
        auto ids = backend->GetSurfaceIds();
        if (window == nullptr || ids.empty() || !NER::gui::NerGuiGetSurfacePixels(ids.back(), px)) {
            error = "no window";
            return false;
        }
        Fill(px.data, px.stride);
        backend->Sync();
        Pump();
        return true;
    }
    double Run() {
        auto start = Clock::now();
        for (int i = 0; i < kFrames; ++i) {
            InvalidateRect(window, nullptr, FALSE);
            Pump(); // the paint, then the damage flushed to the backend when nothing else waits
            backend->Sync();
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    void Close() {
        if (window != nullptr)
            DestroyWindow(window);
        NER::gui::NerGuiShutdown();
        UnregisterClassW(u"KrBench", nullptr);
        backend.reset();
    }
};

struct Peer {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    std::vector<uint8_t> pixels;
    bool Open() {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return false;
        int screen = DefaultScreen(display);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        window = XCreateWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0,
                               DefaultDepth(display, screen), InputOutput, DefaultVisual(display, screen),
                               CWOverrideRedirect, &a);
        XMapWindow(display, window);
        gc = XCreateGC(display, window, 0, nullptr);
        pixels.resize(static_cast<size_t>(kWidth) * kHeight * 4);
        Fill(pixels.data(), kWidth * 4);
        image = XCreateImage(display, DefaultVisual(display, screen),
                             static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                             reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, kWidth * 4);
        image->byte_order = LSBFirst;
        XSync(display, False);
        return true;
    }
    double Run() {
        auto start = Clock::now();
        for (int i = 0; i < kFrames; ++i) {
            XPutImage(display, window, gc, image, 0, 0, 0, 0, kWidth, kHeight);
            XSync(display, False);
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    void Close() {
        if (image != nullptr) {
            image->data = nullptr;
            XDestroyImage(image);
        }
        if (gc != nullptr)
            XFreeGC(display, gc);
        if (display != nullptr)
            XCloseDisplay(display);
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    Peer peer;
    if (!peer.Open()) {
        std::fprintf(stderr, "gui_x11_present_bench: no X display (run it under tools/with-xvfb)\n");
        return 1;
    }
    std::vector<double> shmTimes, putTimes, peerTimes;
    bool shmUsed = false;
    for (int run = 0; run < kRuns; ++run) {
        for (bool shm : {true, false}) {
            Layer layer;
            std::string error;
            if (!layer.Open(shm, error)) {
                std::fprintf(stderr, "gui_x11_present_bench: %s\n", error.c_str());
                return 1;
            }
            if (shm)
                shmUsed = layer.backend->UsesSharedMemory();
            (shm ? shmTimes : putTimes).push_back(layer.Run());
            layer.Close();
        }
        peerTimes.push_back(peer.Run());
    }
    peer.Close();
    double shm = Median(shmTimes), put = Median(putTimes), p = Median(peerTimes);
    std::printf("gui_x11_present_bench: %d full repaints of a %dx%d window, each drawn by the server\n",
                kFrames, kWidth, kHeight);
    std::printf("  layer, %-22s %9.1f ms (%.2f ms a frame)\n",
                shmUsed ? "shared memory" : "(no shared memory)", shm, shm / kFrames);
    std::printf("  layer, XPutImage           %9.1f ms (%.2f ms a frame)\n", put, put / kFrames);
    std::printf("  peer: XPutImage + XSync    %9.1f ms (%.2f ms a frame)\n", p, p / kFrames);
    double ratio = shm / p;
    std::printf("  ratio %.2fx, the fallback %.2fx (goal <= 1.2x): %s\n", ratio, put / p,
                ratio <= 1.2 ? "met" : "missed");
    return 0;
}
