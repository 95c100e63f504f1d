// The layer's set-up: the state, the UI thread and its backend, the backend's events, the
// marshalling of backend calls to the UI thread, and the small hooks the layer offers.
#include <algorithm>
#include <cstring>

#include "platform-gui/api/win-taskbar.h"
#include "platform-gui/atspi/atspi-bridge.h"
#include "platform-gui/backend/icon-pixels.h"
#include "platform-gui/shell/peer-windows.h"
#include "platform-gui/shell/tray-internal.h"
#include "platform-gui/common-controls/tree-view.h"
#include "platform-gui/common-controls/bars-common.h"
#include "platform-gui/common-controls/header.h"
#include "platform-gui/common-controls/listview.h"
#include "platform-gui/controls/button.h"
#include "platform-gui/controls/combobox.h"
#include "platform-gui/controls/edit-control.h"
#include "platform-gui/controls/progress.h"
#include "platform-gui/controls/scrollbar.h"
#include "platform-gui/controls/static.h"
#include "platform-gui/controls/tooltip.h"
#include "platform-gui/controls/updown.h"
#include "platform-gui/dialogs/dialog-internal.h"
#include "platform-gui/images/icon-data.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

// The sink the backend reports to; every event is turned into queue input or a call on the
// thread of the window it concerns.
class LayerSink : public INerGuiBackendSink {
public:
    void OnMouseMove(NerSurfaceId, POINT screen) override { RouteMouse(WM_MOUSEMOVE, screen, 0); }
    void OnMouseButton(NerSurfaceId, POINT screen, NerMouseButton button, bool down) override {
        UINT msg = 0;
        switch (button) {
        case NerMouseButton::Left:
            msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            break;
        case NerMouseButton::Right:
            msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            break;
        case NerMouseButton::Middle:
            msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            break;
        default:
            return;
        }
        RouteMouse(msg, screen, 0);
    }
    void OnMouseWheel(NerSurfaceId, POINT screen, int delta, bool horizontal) override {
        RouteMouse(horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL, screen, delta);
    }
    void OnKey(UINT vk, UINT scan, bool extended, bool down, const std::u16string& text) override {
        RouteKey(vk, scan, extended, down, text.size() == 1 ? text[0] : 0);
    }
    void OnMouseLeftSurfaces() override { RouteMouseLeft(); }
    void OnFocus(NerSurfaceId surface, bool gained) override {
        HWND h = WindowOfSurface(surface);
        if (h != nullptr && gained)
            SetForegroundWindow(h);
    }
    void OnClose(NerSurfaceId surface) override {
        if (HWND h = WindowOfSurface(surface))
            PostMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    void OnConfigure(NerSurfaceId surface, RECT rect) override {
        HWND h = WindowOfSurface(surface);
        if (h == nullptr)
            return;
        NerGuiRunOnWindowThread(h, [h, rect]() {
            // A minimised window stays at its place off the screen; its surface's place is the
            // one it is restored to, which is the layer's to give.
            if (IsIconic(h))
                return;
            SetWindowPosInternal(h, nullptr, rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
        });
    }
    void OnExpose(NerSurfaceId surface, RECT rect) override {
        UserLock lock;
        HWND h = WindowOfSurfaceLocked(surface);
        Window* w = WindowOf(h);
        if (w == nullptr)
            return;
        // The rectangle is in surface coordinates; the update region in client ones.
        POINT o = ClientOriginScreenLocked(w);
        Region r(RectOffset(rect, w->window.left - o.x, w->window.top - o.y));
        InvalidateLocked(w, &r, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        w->ncPaint = true;
    }
    void OnMonitorsChanged() override { MonitorsChanged(); }
    // As a click on its task bar button: the window restores itself through its own command.
    void OnRestored(NerSurfaceId surface) override {
        if (HWND h = WindowOfSurface(surface); h != nullptr && IsIconic(h))
            PostMessageW(h, WM_SYSCOMMAND, SC_RESTORE, 0);
    }
    // As a click on its task bar button too: the window minimises itself through its own
    // command, after which its place is the one it is restored to, not what the display tells
    // of its icon meanwhile.
    void OnMinimized(NerSurfaceId surface) override {
        if (HWND h = WindowOfSurface(surface); h != nullptr && !IsIconic(h) && IsWindowVisible(h))
            PostMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    }
    void OnSystemTrayChanged(bool present) override { NerTraySystemTrayChanged(present); }

private:
    static HWND WindowOfSurfaceLocked(NerSurfaceId id) {
        for (HWND t : State().topLevels)
            if (Window* w = WindowOf(t); w != nullptr && w->surface == id)
                return t;
        return nullptr;
    }
    static HWND WindowOfSurface(NerSurfaceId id) {
        UserLock lock;
        return WindowOfSurfaceLocked(id);
    }
};

LayerSink g_sink;

void MakeDesktopLocked() {
    UserState& st = State();
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,       0,         nullptr,
                   nullptr,   nullptr, nullptr,        nullptr, u"#32769", nullptr};
    RegisterClassLocked(wc, true);
    auto* w = new Window;
    w->cls = FindClassLocked(u"#32769");
    w->proc.store(DefWindowProcW);
    w->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    w->flags = kWinDesktop;
    w->queue = CurrentQueueLocked();
    w->threadId = w->queue->threadId;
    RECT virt{0, 0, 0, 0};
    st.monitors.ForEach([&](uintptr_t, MonitorRec* m) { virt = RectUnion(virt, m->desc.rect); });
    w->window = w->client = virt;
    w->handle = reinterpret_cast<HWND>(st.windows.Add(w, w->threadId));
    ++w->cls->windows;
    st.desktop = w->handle;
}

} // namespace

void SetCursorPointLocked(POINT p) {
    State().cursor = p;
    uint64_t word;
    std::memcpy(&word, &p, sizeof word);
    g_cursorWord.store(word, std::memory_order_relaxed);
}

void BackendCall(std::function<void(INerGuiBackend&)> fn) {
    UserState& st = State();
    INerGuiBackend* backend;
    std::shared_ptr<Queue> ui;
    {
        UserLock lock;
        backend = st.backend;
        if (backend == nullptr)
            return;
        if (st.uiThread != NerPlatformThreadId()) {
            ui = QueueOfThreadLocked(st.uiThread);
            if (!ui)
                return;
            PushCallLocked(*ui, [fn = std::move(fn)]() {
                INerGuiBackend* b = State().backend;
                if (b != nullptr)
                    fn(*b);
            });
            return;
        }
    }
    fn(*backend);
}

bool NerGuiInitialize(INerGuiBackend* backend) {
    UserState& st = State();
    {
        UserLock lock;
        if (st.backend != nullptr || backend == nullptr) {
            NerSetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        st.backend = backend;
        st.uiThread = NerPlatformThreadId();
        st.monitorsLoaded = false;
        CurrentQueueLocked()->uiBackend = backend;
        LoadMonitorsLocked();
        // The desktop goes with the windows of the thread that shut the layer down last time.
        if (st.desktop == nullptr || WindowOf(st.desktop) == nullptr)
            MakeDesktopLocked();
        // The system classes stay registered from one set-up to the next.
        RegisterDialogClassesLocked();
        RegisterButtonClassLocked();
        RegisterStaticClassLocked();
        RegisterEditClassesLocked();
        RegisterScrollBarClassLocked();
        RegisterComboBoxClassesLocked();
        RegisterProgressClassLocked();
        RegisterUpDownClassLocked();
        RegisterTreeViewClassLocked();
        RegisterBarClassesLocked();
        RegisterHeaderClassLocked();
        RegisterListViewClassLocked();
    }
    // Windows show their icons on the desktop through the layer's own image code.
    NerGuiSetDefaultIconPixelSource(&NerIconPixelsOf);
    backend->SetSink(&g_sink);
    NerRegisterTooltipClass();
    // A program that publishes its windows to the accessibility bus does so from its start; no
    // bus to publish to is no failure of the layer (the bridge's state says why).
    if (NerGuiIsAccessibilityPublished()) {
        std::string why;
        NerGuiStartAccessibility(std::string(), why);
    }
    return true;
}

void NerGuiShutdown() {
    UserState& st = State();
    INerGuiBackend* backend;
    {
        UserLock lock;
        backend = st.backend;
    }
    if (backend == nullptr)
        return;
    NerGuiStopAccessibility();
    NerGuiSetLauncherEntry(nullptr);
    NerGuiStopPeers();
    // What this thread still has goes without messages, as at the end of a thread.
    DestroyThreadWindows(*CurrentQueue());
    RunQueuedCalls(*CurrentQueue());
    backend->SetSink(nullptr);
    UserLock lock;
    CurrentQueueLocked()->uiBackend = nullptr;
    st.backend = nullptr;
    st.uiThread = 0;
    st.monitorsLoaded = false;
    st.foregroundThread = 0;
    st.cursorSurface = 0;
    st.mouseCapture = nullptr;
    st.underCursor = nullptr;
    std::fill(std::begin(st.asyncKeys), std::end(st.asyncKeys), 0);
    st.lastInputWasKey = false;
    std::fill(std::begin(st.keyPressTop), std::end(st.keyPressTop), nullptr);
}

INerGuiBackend* NerGuiGetBackend() {
    UserLock lock;
    return State().backend;
}

DWORD NerGuiGetUiThreadId() {
    UserLock lock;
    return State().uiThread;
}

bool NerGuiIsUiThread() {
    return NerGuiGetUiThreadId() == NerPlatformThreadId();
}

void NerGuiSetMessageObserver(NerMessageObserver observer, void* context) {
    g_observerContext.store(context, std::memory_order_release);
    g_observer.store(observer, std::memory_order_release);
}

void NerGuiAddQueueGoneListener(NerQueueGoneListener listener) {
    UserLock lock;
    auto& list = State().queueGone;
    if (std::find(list.begin(), list.end(), listener) == list.end())
        list.push_back(listener);
}

void NerGuiAddWindowGoneListener(NerWindowGoneListener listener) {
    UserLock lock;
    auto& list = State().windowGone;
    if (std::find(list.begin(), list.end(), listener) == list.end())
        list.push_back(listener);
}

bool NerGuiRunOnWindowThread(HWND hwnd, std::function<void()> fn) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return false;
    if (w->threadId == NerPlatformThreadId()) {
        lock.Unlock();
        fn();
        return true;
    }
    PushCallLocked(*w->queue, std::move(fn));
    return true;
}

const char* NerGuiHandleKind(const void* handle) {
    switch (HandleKindOf(HandleValue(handle))) {
    case HandleKind::Window:
        return "window";
    case HandleKind::Dc:
        return "dc";
    case HandleKind::Region:
        return "region";
    case HandleKind::Hook:
        return "hook";
    case HandleKind::Monitor:
        return "monitor";
    case HandleKind::WinEventHook:
        return "winevent";
    case HandleKind::ComToken:
        return "object";
    case HandleKind::Cursor:
        return "cursor";
    case HandleKind::Brush:
        return "brush";
    case HandleKind::Pen:
        return "pen";
    case HandleKind::Font:
        return "font";
    case HandleKind::Bitmap:
        return "bitmap";
    case HandleKind::Icon:
        return "icon";
    case HandleKind::ImageList:
        return "imagelist";
    case HandleKind::Global:
        return "global";
    case HandleKind::Resource:
        return "resource";
    case HandleKind::Module:
        return "module";
    case HandleKind::Menu:
        return "menu";
    case HandleKind::Accel:
        return "accel";
    case HandleKind::PeerWindow:
        return "peer window";
    default:
        return "none";
    }
}

uint32_t NerGuiHandleSlot(const void* handle) {
    return static_cast<uint32_t>(HandleValue(handle) & 0xFFFF);
}

bool NerGuiSetWindowObject(HWND hwnd, const void* key, void* object) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return false;
    if (w->threadId != NerPlatformThreadId()) {
        // The owner reads the slots without the lock and keeps its last answer.
        NerSetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    ++t_nerWindowStamp;
    for (auto it = w->slots.begin(); it != w->slots.end(); ++it) {
        if (it->key == key) {
            if (object == nullptr)
                w->slots.erase(it);
            else
                it->object = object;
            return true;
        }
    }
    if (object != nullptr)
        w->slots.push_back(WindowObjectSlot{key, object});
    return true;
}

void* NerGuiFindWindowObject(HWND hwnd, const void* key) {
    // The owner thread reads its own window's slots without the lock: only it changes them.
    // A thread that owns windows has a queue.
    Queue* q = CurrentQueueIfAny();
    Window* w = q == nullptr ? nullptr : OwnWindow(hwnd, q->threadId);
    if (w == nullptr)
        return nullptr;
    void* object = nullptr;
    for (const WindowObjectSlot& s : w->slots) {
        if (s.key == key) {
            object = s.object;
            break;
        }
    }
    t_nerWindowObjectMemo = NerWindowObjectMemo{hwnd, key, object, t_nerWindowStamp};
    return object;
}

NerCursorShape NerGuiCursorShape(HCURSOR cursor) {
    // The system cursors by their numbers; a cursor of the program's own shows as the arrow.
    static const struct {
        uint32_t id;
        NerCursorShape shape;
    } kShapes[] = {
        {32512, NerCursorShape::Arrow},    {32513, NerCursorShape::IBeam},
        {32514, NerCursorShape::Wait},     {32515, NerCursorShape::Cross},
        {32642, NerCursorShape::SizeNWSE}, {32643, NerCursorShape::SizeNESW},
        {32644, NerCursorShape::SizeWE},   {32645, NerCursorShape::SizeNS},
        {32646, NerCursorShape::SizeAll},  {32648, NerCursorShape::No},
        {32649, NerCursorShape::Hand},     {32650, NerCursorShape::AppStarting},
        {32651, NerCursorShape::Help},
    };
    uintptr_t v = HandleValue(cursor);
    if (HandleKindOf(v) != HandleKind::Cursor || ((v >> 16) & 0xFF) != 1)
        return NerCursorShape::Arrow;
    uint32_t id = static_cast<uint32_t>(v & 0xFFFF) + 32511;
    for (const auto& e : kShapes)
        if (e.id == id)
            return e.shape;
    return NerCursorShape::Arrow;
}

namespace {

// One picture of a cursor as the backends take it.
void CursorPicture(const IconData& d, NerCursorImage& image) {
    image.width = d.width;
    image.height = d.height;
    image.hotspot = d.hotspot;
    image.argb.resize(d.color.size());
    // A mask-only cursor's inverting pixels cannot be had from a picture: they show black.
    for (size_t i = 0; i < d.color.size(); ++i) {
        if (d.hasAlpha)
            image.argb[i] = d.color[i];
        else if (!d.mask[i])
            image.argb[i] = d.color[i] | 0xFF000000u;
        else
            image.argb[i] = d.xorc[i] != 0 ? 0xFF000000u : 0;
    }
}

} // namespace

bool NerGuiCursorImage(HCURSOR cursor, NerCursorImage& image) {
    uintptr_t v = HandleValue(cursor);
    if (HandleKindOf(v) == HandleKind::Cursor && ((v >> 16) & 0xFF) == 1 && (v & 0xFFFF) + 32511 <= 32651)
        return false;
    std::shared_ptr<const IconData> d = IconDataOf(static_cast<HICON>(cursor));
    if (d == nullptr || d->width <= 0 || d->height <= 0)
        return false;
    CursorPicture(*d, image);
    for (size_t i = 0; i < d->steps.size() && i < d->stepMs.size(); ++i) {
        NerCursorImage step;
        CursorPicture(*d->steps[i], step);
        step.delayMs = d->stepMs[i];
        image.steps.push_back(std::move(step));
    }
    // FNV-1a over the size, the hot spot and the pixels, of every step in turn.
    uint64_t key = 1469598103934665603ull;
    auto mix = [&key](uint32_t word) {
        for (int b = 0; b < 4; ++b) {
            key ^= (word >> (8 * b)) & 0xFF;
            key *= 1099511628211ull;
        }
    };
    auto mixPicture = [&mix](const NerCursorImage& p) {
        mix(static_cast<uint32_t>(p.width));
        mix(static_cast<uint32_t>(p.height));
        mix(static_cast<uint32_t>(p.hotspot.x));
        mix(static_cast<uint32_t>(p.hotspot.y));
        mix(p.delayMs);
        for (uint32_t px : p.argb)
            mix(px);
    };
    mixPicture(image);
    for (const NerCursorImage& step : image.steps)
        mixPicture(step);
    image.key = key == 0 ? 1 : key;
    return true;
}

} // namespace NER::gui

using namespace NER::gui;

HCURSOR SetCursor(HCURSOR cursor) {
    UserState& st = State();
    HCURSOR old;
    NerSurfaceId surface = 0;
    NerCursorShape shape = NerCursorShape::Arrow;
    // The picture is made outside the lock: the icon table has its own.
    NerCursorImage image;
    bool drawn = cursor != nullptr && NerGuiCursorImage(cursor, image);
    {
        UserLock lock;
        old = st.currentCursor;
        st.currentCursor = cursor;
        // The cursor shows on the surface under the pointer (or the capture's).
        HWND over = st.mouseCapture != nullptr ? st.mouseCapture : st.underCursor;
        Window* top = WindowOf(TopLevelOfLocked(over));
        if (cursor != nullptr && top != nullptr && top->surface != 0) {
            shape = NerGuiCursorShape(cursor);
            uint64_t key = drawn ? image.key : 0;
            if (top->surface != st.cursorSurface || shape != st.cursorShape || key != st.cursorImage) {
                st.cursorSurface = surface = top->surface;
                st.cursorShape = shape;
                st.cursorImage = key;
            }
        }
    }
    if (surface != 0 && drawn)
        BackendCall([surface, image = std::move(image)](INerGuiBackend& b) {
            b.SetSurfaceCursorImage(surface, image);
        });
    else if (surface != 0)
        BackendCall([surface, shape](INerGuiBackend& b) { b.SetSurfaceCursor(surface, shape); });
    return old;
}

HCURSOR GetCursor() {
    UserLock lock;
    return State().currentCursor;
}
