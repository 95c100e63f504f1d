// Setting the window layer up and down, and the hooks its tests and its later parts use.
//
// The thread that calls NerGuiInitialize becomes the layer's UI thread: the only one that
// talks to the backend. Windows may be made on any thread; each has its own message queue.
// NerGuiShutdown destroys what is left and must run on the UI thread after the other threads
// that made windows have ended.
#pragma once

#include <cstdint>
#include <functional>

#include "platform-gui/api/win-base.h"
#include "platform-gui/backend/backend.h"

namespace NER::gui {

bool NerGuiInitialize(INerGuiBackend* backend);
void NerGuiShutdown();
INerGuiBackend* NerGuiGetBackend();
DWORD NerGuiGetUiThreadId();
bool NerGuiIsUiThread();

// Called for every message the layer hands to a window procedure, before the procedure runs
// (pointer parameters are still valid then). kind: 0 sent, 1 dispatched from the queue. depth:
// how many window procedures of this thread are already running.
struct NerMessageEvent {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    int kind;
    int depth;
    DWORD threadId;
    uint64_t time;
};
using NerMessageObserver = void (*)(void* context, const NerMessageEvent& event);
void NerGuiSetMessageObserver(NerMessageObserver observer, void* context);

// Runs when a thread's message queue goes (the thread ended or the layer shut down), on that
// thread, after its windows, hooks and timers are gone: the place for per-thread registries
// to forget the thread. Listeners are kept for the process's life.
using NerQueueGoneListener = void (*)(DWORD threadId);
void NerGuiAddQueueGoneListener(NerQueueGoneListener listener);

// Runs when a window's record is freed, whether after WM_NCDESTROY or with its thread's queue or
// the layer's shutdown (no messages then), on the freeing thread, outside the layer's lock, once
// the handle no longer names a window: the place for per-window registries to forget it before
// the handle value can come back. Listeners are kept for the process's life.
using NerWindowGoneListener = void (*)(HWND hwnd);
void NerGuiAddWindowGoneListener(NerWindowGoneListener listener);

// Wakes every thread that waits for its queue (the headless clock moved).
void NerGuiWakeAllQueues();

// Runs fn on the thread that owns hwnd, from its message retrieval (at once when the caller
// is that thread). False when the window is gone.
bool NerGuiRunOnWindowThread(HWND hwnd, std::function<void()> fn);

// Handle values: the kind tag of a handle, for dumps ("window", "dc"...), and its slot.
const char* NerGuiHandleKind(const void* handle);
uint32_t NerGuiHandleSlot(const void* handle);

// A per-window slot for the object of a window class written over the layer (the ATL-like
// window core keeps its window object here instead of a thunk). key tells the objects of one
// window apart (each subclassing level has its own); set and read on the window's own thread
// (a set from another thread is refused). Every message a window object gets starts with the
// read, so a thread keeps its last answer while its window stamp stays: the stamp moves
// whenever the thread sets an object or frees one of its windows.
bool NerGuiSetWindowObject(HWND hwnd, const void* key, void* object);
void* NerGuiFindWindowObject(HWND hwnd, const void* key);

struct NerWindowObjectMemo {
    HWND hwnd;
    const void* key;
    void* object;
    uint64_t stamp;
};
inline thread_local NerWindowObjectMemo t_nerWindowObjectMemo{nullptr, nullptr, nullptr, 0};
inline thread_local uint64_t t_nerWindowStamp = 1;

inline void* NerGuiGetWindowObject(HWND hwnd, const void* key) {
    const NerWindowObjectMemo& m = t_nerWindowObjectMemo;
    if (m.hwnd == hwnd && m.key == key && m.stamp == t_nerWindowStamp)
        return m.object;
    return NerGuiFindWindowObject(hwnd, key);
}

} // namespace NER::gui
