// The window manager's state and the helpers its parts share. Internal to platform-gui.
//
// One lock (UserLock) guards every table and queue. It is never held while a window
// procedure, a hook, an observer or the backend runs: the code takes what it needs under the
// lock, lets go, calls out, and takes it again. The records of a thread's windows are only
// ever made and freed by that thread, so the owner thread finds its own windows without the
// lock (HandleTable::GetOwned) and reads their procedure, flags and object slots.
//
// A thread posting to itself and retrieving what it posted takes no lock either: its queue's
// ring of posted messages is its own, and the lock is needed only while something from another
// thread waits (Queue::pending).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform-gui/api/win-user.h"
#include "platform-gui/backend/backend.h"
#include "platform-gui/shell/peer-internal.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/gdi/dc-attrs.h"
#include "platform-gui/user/handle-table.h"
#include "platform-gui/user/posted-ring.h"
#include "platform-gui/user/region-impl.h"

namespace NER::gui {

struct Queue;

struct WndClass {
    ATOM atom = 0;
    std::u16string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::u16string menuName;
    std::vector<uint8_t> extra;
    int windows = 0;
    bool system = false;
};

struct WindowObjectSlot {
    const void* key;
    void* object;
};

// Window flags beyond the styles.
constexpr uint32_t kWinDestroying = 0x1;  // DestroyWindow has begun
constexpr uint32_t kWinNcDestroyed = 0x2; // WM_NCDESTROY has been sent
constexpr uint32_t kWinMessageOnly = 0x4; // a child of HWND_MESSAGE
constexpr uint32_t kWinDesktop = 0x8;
constexpr uint32_t kWinCreated = 0x10; // WM_CREATE has answered
constexpr uint32_t kWinDialog = 0x20;  // made by the dialog core
constexpr uint32_t kWinDialogEnded = 0x40;
constexpr uint32_t kWinNcActive = 0x80; // the frame shows the window active (WM_NCACTIVATE)

// A scroll bar's values: the frame's SB_HORZ and SB_VERT bars and a "ScrollBar" control's own
// (SB_CTL), kept under the lock so any thread may read them (controls/scrollbar.h).
struct ScrollBarState {
    int min = 0;
    int max = 100;
    UINT page = 0;
    int pos = 0;
    int trackPos = 0;
    bool tracking = false;       // the user drags the thumb
    bool set = false;            // SetScrollInfo has been called for the bar
    UINT arrowsOff = 0;          // ESB_DISABLE_LTUP, ESB_DISABLE_RTDN
    bool offForNoScroll = false; // arrowsOff came from SIF_DISABLENOSCROLL
    int pressed = 0;             // the part the mouse holds down (NerScrollPart), for painting
};

struct Window {
    HWND handle = nullptr;
    DWORD threadId = 0;
    std::shared_ptr<Queue> queue;
    WndClass* cls = nullptr;
    std::atomic<WNDPROC> proc{nullptr};
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr; // null for a top-level (the desktop is implied)
    HWND owner = nullptr;
    std::vector<HWND> children; // z-order, the top first
    RECT window{};              // the parent's client coordinates (screen for top-levels)
    RECT client{};              // same coordinates as window
    std::u16string text;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    HINSTANCE instance = nullptr;
    HMENU menu = nullptr;
    std::vector<uint8_t> extra;
    std::vector<std::pair<std::u16string, HANDLE>> props;
    Region update; // client coordinates
    bool erase = false;
    bool ncPaint = false;
    bool internalPaint = false;
    std::atomic<uint32_t> flags{0}; // other threads mark a child of theirs message-only
    NerSurfaceId surface = 0;
    bool surfaceMinimized = false; // what the surface was last told
    UINT dpi = 96;
    RECT normal{}; // the restored rectangle of a minimised or maximised window
    POINT minPos{-1, -1};
    POINT maxPos{-1, -1};
    std::vector<WindowObjectSlot> slots;
    RECT damage{}; // what painting changed, surface coordinates (top-levels only)
    Region shape;  // SetWindowRgn, window coordinates
    bool hasShape = false;
    INT_PTR dialogResult = 0;
    LRESULT framePressed = 0; // the caption button held down (HTCLOSE...), 0 for none
    HICON iconBig = nullptr;  // WM_SETICON's
    HICON iconSmall = nullptr;
    WORD uiState = 0;             // UISF_HIDEFOCUS, UISF_HIDEACCEL (WM_UPDATEUISTATE)
    ScrollBarState scrollBars[3]; // SB_HORZ, SB_VERT, SB_CTL
};

struct SentRecord {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;      // replied (or given up by the receiver)
    bool abandoned = false; // the sender stopped waiting
    bool notify = false;    // SendNotifyMessageW: nobody waits
    bool replied = false;   // ReplyMessage answered early
    std::shared_ptr<Queue> sender;
    std::function<LRESULT()> call; // a call run on the window's thread in place of a message
};

// Input waiting in a queue, before it becomes a message at retrieval.
struct InputEvent {
    UINT msg = 0; // WM_MOUSEMOVE, WM_LBUTTONDOWN..., WM_MOUSEWHEEL, WM_KEYDOWN, WM_KEYUP
    HWND target = nullptr;
    POINT screen{};
    bool captured = false;
    int wheel = 0;
    UINT vk = 0;
    UINT scan = 0;
    bool extended = false;
    char16_t ch = 0;
    DWORD time = 0;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    uint64_t due = 0;
    TIMERPROC proc = nullptr;
};

struct Hook {
    HHOOK handle = nullptr;
    int kind = 0;
    HOOKPROC proc = nullptr;
    DWORD threadId = 0;
    bool dead = false;
};

struct Caret {
    HWND hwnd = nullptr;
    int width = 0;
    int height = 0;
    POINT pos{};
    int hideCount = 1;
};

struct Queue {
    DWORD threadId = 0;
    int eventFd = -1;
    bool waiting = false;
    bool signalled = false;
    bool dead = false;
    // Posted messages: the ring is the queue's own thread's; posts from other threads wait in
    // the inbox (under the lock) until that thread moves them to the ring, before its next post
    // or retrieval, so posts that follow one another keep their order. postedCount counts both
    // and quotaHeld, and never passes the quota.
    CPostedRing posted;
    std::vector<MSG> inbox;
    std::atomic<uint32_t> postedCount{0};
    // Not 0 while inbox posts, sends or calls wait, or once the queue is dead (kept under the
    // lock by PushSentLocked, PushCallLocked, PostToQueueLocked, UpdatePendingLocked): the
    // queue's thread then posts and retrieves through the lock.
    std::atomic<uint32_t> pending{0};
    std::deque<std::shared_ptr<SentRecord>> incoming;
    std::deque<InputEvent> input;
    std::deque<std::function<void()>> calls;
    std::vector<Timer> timers;
    std::vector<std::shared_ptr<SentRecord>> serving; // sends being handled, innermost last
    bool quit = false;
    int quitCode = 0;
    // Retrievals, counted by the queue's thread; the clock is read for lastRead only on the
    // locked path (timedReads: the count then). A hang check keeps its own record of when it
    // first saw the count (probeReads, probeAt) for the reads in between.
    std::atomic<uint64_t> reads{0};
    uint64_t lastRead = 0;
    uint64_t timedReads = 0;
    uint64_t probeReads = 0;
    uint64_t probeAt = 0;
    int inWait = 0;
    // Places in the quota that the queue's thread has taken ahead for its own posts, or kept
    // from messages it took out (postedCount includes them).
    uint32_t quotaHeld = 0;
    // The clock reading the thread's posts to itself share, how many more of them may share it
    // (0 once it is stale), and how many of those may take the quick path: never more than the
    // quota places held or the room in the ring.
    DWORD postClock = 0;
    uint32_t postClockEpoch = 0;
    uint32_t postClockUses = 0;
    uint32_t quickPosts = 0;
    // The backend, on the UI thread's queue only (set and cleared by that thread).
    INerGuiBackend* uiBackend = nullptr;
    HWND active = nullptr;
    HWND focus = nullptr;
    HWND capture = nullptr;
    BYTE keys[256]{};
    std::vector<std::shared_ptr<Hook>> hooks[3]; // WH_MSGFILTER, WH_GETMESSAGE, WH_CALLWNDPROC
    std::atomic<int> hookCount[3]{};             // read without the lock on the hot paths
    Caret caret;
    UINT caretBlink = 530;
    // TrackMouseEvent.
    HWND trackWindow = nullptr;
    DWORD trackFlags = 0;
    DWORD hoverTime = 400;
    uint64_t hoverDue = 0;
    POINT hoverPoint{};
    HWND hoverWindow = nullptr;
    // The last button press, for double clicks.
    UINT lastClickMsg = 0;
    HWND lastClickWindow = nullptr;
    DWORD lastClickTime = 0;
    POINT lastClickPoint{};
    // The character of the last key press taken from the queue, for TranslateMessage.
    UINT lastKeyVk = 0;
    LPARAM lastKeyLParam = 0;
    char16_t lastKeyChar = 0;
    DWORD msgTime = 0;
    POINT msgPos{};
    int modalDepth = 0;
    // The menu loop running on the thread (menus/): its owner and GUI_* flags.
    HWND menuOwner = nullptr;
    DWORD menuFlags = 0;
};

struct AtomEntry {
    std::u16string name;
    int refs = 0;
};

struct WinEventHookRec {
    HWINEVENTHOOK handle = nullptr;
    DWORD eventMin = 0;
    DWORD eventMax = 0;
    WINEVENTPROC proc = nullptr;
    DWORD threadId = 0; // the hooking thread
    DWORD onlyThread = 0;
    DWORD flags = 0;
};

struct MonitorRec {
    NerMonitorDesc desc;
};

// What SaveDC keeps.
struct DcSaved {
    POINT viewport{};
    Region clip;
    bool hasClip = false;
    DcAttrs attrs;
};

struct DcRec {
    HWND hwnd = nullptr; // null for a memory DC
    bool windowDc = false;
    bool paint = false;
    bool memory = false;
    POINT origin{};   // the window (or client) origin in surface coordinates
    POINT viewport{}; // logical origin offset
    SIZE extent{};    // the width and height the DC covers, for mirroring
    Region clip;      // surface coordinates
    Region visible;   // surface coordinates, what the window may touch
    bool hasClip = false;
    DcAttrs attrs;
    std::vector<DcSaved> saved;
};

struct UserState {
    std::mutex lock;
    INerGuiBackend* backend = nullptr;
    DWORD uiThread = 0;
    HandleTable<Window> windows{HandleKind::Window};
    HandleTable<Region> regions{HandleKind::Region};
    HandleTable<DcRec> dcs{HandleKind::Dc};
    HandleTable<Hook> hooks{HandleKind::Hook};
    HandleTable<MonitorRec> monitors{HandleKind::Monitor};
    HandleTable<WinEventHookRec> winEventHooks{HandleKind::WinEventHook};
    std::map<DWORD, std::shared_ptr<Queue>> queues;
    std::vector<std::unique_ptr<WndClass>> classes;
    std::map<ATOM, AtomEntry> atoms;
    ATOM nextAtom = 0xC000;
    std::vector<HWND> topLevels; // z-order of the top-levels, the top first
    HWND desktop = nullptr;
    DWORD foregroundThread = 0;
    HWND mouseCapture = nullptr;
    // The queue the last mouse input went to.
    std::weak_ptr<Queue> mouseQueue;
    POINT cursor{}; // g_cursorWord too (SetCursorPointLocked)
    HWND underCursor = nullptr;
    BYTE asyncKeys[256]{};
    // The top-level window each held key's press went to: its repeats go there alone.
    HWND keyPressTop[256]{};
    DWORD lastInput = 0;
    bool lastInputWasKey = false; // whether a new top-level window starts with its cues shown
    NerSurfaceId nextSurface = 1;
    UINT_PTR nextThreadTimer = 0x7FF0;
    HCURSOR currentCursor = nullptr;
    NerSurfaceId cursorSurface = 0; // where the backend last showed a cursor, and which
    NerCursorShape cursorShape = NerCursorShape::Arrow;
    uint64_t cursorImage = 0; // the key of the drawn cursor shown there, 0: the shape
    std::vector<NerQueueGoneListener> queueGone;
    std::vector<NerWindowGoneListener> windowGone;
    bool monitorsLoaded = false;
};

// Read without the lock by the posts a thread makes to itself: the cursor (a POINT's bytes),
// and a count that moves with the virtual clock, which makes clock readings stale.
inline std::atomic<uint64_t> g_cursorWord{0};
inline std::atomic<uint32_t> g_clockEpoch{0};
// The message observer, looked at before every window procedure runs.
inline std::atomic<NerMessageObserver> g_observer{nullptr};
inline std::atomic<void*> g_observerContext{nullptr};

inline UserState& State() {
    // Never destroyed: windows of threads that end after main returns still find it.
    static UserState* state = new UserState;
    return *state;
}

// The calling thread's queue while it has one (queue.cpp keeps it).
inline thread_local Queue* t_ownQueue = nullptr;

// The layer's lock for one scope; may be dropped and taken again inside.
class UserLock {
public:
    UserLock() : m_lock(State().lock) {}
    void Unlock() { m_lock.unlock(); }
    void Relock() { m_lock.lock(); }
    bool Owns() const { return m_lock.owns_lock(); }

private:
    std::unique_lock<std::mutex> m_lock;
};

// Lets the lock go for a call out and takes it again.
class Unlocked {
public:
    explicit Unlocked(UserLock& lock) : m_lock(lock) { m_lock.Unlock(); }
    ~Unlocked() { m_lock.Relock(); }

private:
    UserLock& m_lock;
};

inline uintptr_t HandleValue(const void* h) {
    return reinterpret_cast<uintptr_t>(h);
}
inline Window* WindowOf(HWND h) {
    return State().windows.Get(HandleValue(h));
}
// The caller's own window, without the lock; null for another thread's, a stale handle or one
// past WM_NCDESTROY.
// self is the caller's thread id. The thread's last answer is kept while its window stamp
// (t_nerWindowStamp, moved by FreeWindowLocked on the owner thread, the only one that frees
// a window) stays.
struct OwnWindowCache {
    HWND hwnd = nullptr;
    Window* window = nullptr;
    uint64_t stamp = 0;
};
inline thread_local OwnWindowCache t_ownWindowCache;
Window* OwnWindowLookup(HWND h, DWORD self);
inline Window* OwnWindow(HWND h, DWORD self, uint32_t refuse = kWinNcDestroyed) {
    const OwnWindowCache& c = t_ownWindowCache;
    Window* w = c.hwnd == h && c.stamp == t_nerWindowStamp ? c.window : OwnWindowLookup(h, self);
    return w == nullptr || (w->flags.load(std::memory_order_relaxed) & refuse) ? nullptr : w;
}
// The remembered answer only (null when it is for another handle or stale): for the quick
// paths, which call nothing and leave the rest to the full ones.
inline Window* OwnWindowRemembered(HWND h, uint32_t refuse = kWinNcDestroyed) {
    const OwnWindowCache& c = t_ownWindowCache;
    Window* w = c.hwnd == h && c.stamp == t_nerWindowStamp ? c.window : nullptr;
    return w == nullptr || (w->flags.load(std::memory_order_relaxed) & refuse) ? nullptr : w;
}
void SetCursorPointLocked(POINT p);
inline POINT CursorPoint() {
    static_assert(sizeof(POINT) == sizeof(uint64_t));
    uint64_t word = g_cursorWord.load(std::memory_order_relaxed);
    POINT p;
    std::memcpy(&p, &word, sizeof p);
    return p;
}
// A window that exists and has not been through WM_NCDESTROY; sets ERROR_INVALID_WINDOW_HANDLE.
Window* ValidWindow(HWND h);

// --- queues (queue.cpp) ---
std::shared_ptr<Queue> CurrentQueueLocked();
std::shared_ptr<Queue> CurrentQueue();
// The calling thread's queue when it has one, without the lock.
inline Queue* CurrentQueueIfAny() {
    return t_ownQueue;
}
std::shared_ptr<Queue> QueueOfThreadLocked(DWORD tid);
void WakeLocked(Queue& q);
uint64_t NowMs();
DWORD Now32();
// Hands the sends waiting for this thread to their windows. True when any ran.
bool ServeIncomingSends(Queue& q);
bool RunQueuedCalls(Queue& q);
void PostInputLocked(Queue& q, const InputEvent& e);
bool PostToQueueLocked(Queue& q, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// The queue's own thread only (window destruction).
void PurgeWindowMessagesLocked(Queue& q, HWND hwnd);
// A send or a call for the queue's thread, which is woken for it.
void PushSentLocked(Queue& q, std::shared_ptr<SentRecord> rec);
void PushCallLocked(Queue& q, std::function<void()> fn);
// Recomputes Queue::pending after a drain.
void UpdatePendingLocked(Queue& q);
// Marks the thread's cached clock reading stale (a dispatch began, the thread waited).
inline void ExpirePostClock(Queue& q) {
    q.postClockUses = 0;
    q.quickPosts = 0;
}
// Gives back the places in the quota the queue's thread holds for its next posts (before it
// waits, when it is not going to post for a while).
void ReturnPostQuota(Queue& q);

// --- delivery (send.cpp) ---
LRESULT Deliver(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, int kind);
// Deliver for the caller's own window w (OwnWindow) of hwnd.
LRESULT DeliverOwn(Window* w, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, int kind);
// A send the layer makes itself: direct on the window's thread, a real send otherwise.
LRESULT SendInternal(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Runs fn on hwnd's thread and waits for it, serving this thread's sends meanwhile (at once
// when the caller is that thread). 0 when the window is gone.
LRESULT CallOnWindowThread(HWND hwnd, std::function<LRESULT()> fn);

// --- classes (classes.cpp) ---
std::u16string NameOrAtom(LPCWSTR name);
WndClass* FindClassLocked(LPCWSTR name);
ATOM RegisterClassLocked(const WNDCLASSEXW& wc, bool system);

// --- hooks (hooks.cpp) ---
// kinds index Queue::hooks: 0 WH_MSGFILTER, 1 WH_GETMESSAGE, 2 WH_CALLWNDPROC.
LRESULT CallHookChain(Queue& q, int kind, int code, WPARAM wp, LPARAM lp);
inline bool HasHooks(Queue& q, int kind) {
    return q.hookCount[kind].load(std::memory_order_acquire) > 0;
}
void RemoveThreadHooksLocked(Queue& q);

// --- windows (window-create.cpp, window-data.cpp) ---
HWND TopLevelOfLocked(HWND h);
bool IsVisibleLocked(Window* w);
bool IsEnabledLocked(Window* w);
bool IsDescendantLocked(HWND ancestor, HWND h);
std::vector<HWND>& SiblingsLocked(Window* w);
// The window's rectangle in screen coordinates, and its client origin.
RECT ScreenWindowRectLocked(Window* w);
RECT ScreenClientRectLocked(Window* w);
POINT ClientOriginScreenLocked(Window* w);
// The origin of the window's top-level surface in screen coordinates.
POINT SurfaceOriginLocked(Window* w);
// Frees a surface's pixel buffer (surface-pixels.cpp).
void DropSurfacePixels(NerSurfaceId id);
// The buffer of a surface at the given size (made or resized); the caller holds the pixel lock.
bool SurfacePixelsOfSize(NerSurfaceId id, int width, int height, NerSurfacePixels& out);
void DestroyThreadWindows(Queue& q);

// --- position (winpos.cpp) ---
bool SetWindowPosInternal(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
int MulDivDpi(int v, UINT num, UINT den);
void FillMinMaxInfoLocked(Window* w, MINMAXINFO& mmi);
// The deepest visible window under a screen point; the windows in passed (which answered
// HTTRANSPARENT), and with them their children, are looked through to what lies beneath.
HWND WindowFromPointLocked(POINT screen, bool skipDisabled, const std::vector<HWND>* passed = nullptr);

// --- the classic frame (frame.cpp; its geometry in frame.h) ---
RECT NonClientMargins(DWORD style, DWORD exStyle, bool menu, UINT dpi);
LRESULT DefaultHitTest(HWND hwnd, POINT screen);
// The left button on the frame, and the move and size loops (movesize.cpp).
LRESULT FrameLeftButtonDown(HWND hwnd, LRESULT hit, POINT screen);
LRESULT FrameLeftButtonDoubleClick(HWND hwnd, LRESULT hit);
void RunMoveSizeLoop(HWND hwnd, WPARAM command, POINT screen);

// --- icons (window-icon.cpp) ---
void ShowClassIcons(HWND hwnd);
LRESULT SetWindowIcon(HWND hwnd, WPARAM which, HICON icon);
LRESULT GetWindowIcon(HWND hwnd, WPARAM which);

// --- focus (focus.cpp) ---
bool ActivateWindow(HWND hwnd, WORD how);
void FixFocusAndActivationOnHide(HWND hwnd, bool destroying);
void ReleaseCaptureOf(HWND hwnd);

// --- input (input.cpp) ---
// Turns the input at the head of the queue into a message; false when it was eaten.
bool ConvertInput(Queue& q, InputEvent& e, MSG& out, bool remove);
// Mouse input whose window is chosen when it is taken off the queue (moves and buttons; the
// wheel goes to the focus as it comes).
bool IsRoutedMouseInput(UINT msg);
bool HasMouseInputLocked(const Queue& q);
enum class QueuedMouseRoute { Here, Elsewhere, Nowhere };
// Sets the event's window; Elsewhere: it is another thread's, whose queue is put in other.
QueuedMouseRoute RouteQueuedMouseLocked(Queue& q, InputEvent& e, std::shared_ptr<Queue>& other);
char16_t CharForKey(UINT vk, const BYTE* keys);
void RouteMouse(UINT msg, POINT screen, int wheel);
void RouteKey(UINT vk, UINT scan, bool extended, bool down, char16_t ch);
void RouteMouseLeft();
// A window hides its focus and access-key cues until the keyboard is used: Tab or an arrow
// shows the focus, Alt or F10 the access keys, whichever window takes the key.
void ShowCuesForKey(const MSG& msg);
UINT ScanForVk(UINT vk);
void CheckMouseTrackingLocked(Queue& q, std::vector<std::pair<HWND, UINT>>& posts);

// --- paint (paint.cpp) ---
void InvalidateLocked(Window* w, const Region* rgn, UINT flags);
HWND FindPaintWindowLocked(Queue& q, HWND filter);
void AddDamageLocked(Window* w, const RECT& clientRect);
void FlushDamage(Queue& q);
Region VisibleRegionLocked(Window* w, bool client, bool clipChildren);
HDC MakeDcLocked(Window* w, bool windowDc, bool paint, const Region* clip);
void FreeDcLocked(HDC hdc);
// Unions a rectangle of surface coordinates into the top-level's damage (gdi drawing).
void AddSurfaceDamageLocked(HWND hwnd, const RECT& surfaceRect);

// --- timers (timers.cpp) ---
bool NextTimerLocked(Queue& q, HWND filter, UINT min, UINT max, bool remove, MSG& out);
uint64_t NextTimerDueLocked(Queue& q);
void KillWindowTimersLocked(Queue& q, HWND hwnd);

// --- system facts (system-facts.cpp, monitors.cpp) ---
int MetricForDpi(int index, UINT dpi);
void LoadMonitorsLocked();
// The system's DPI: the primary monitor's, which the system metrics, the system fonts and the
// stock fonts are sized for.
UINT SystemDpiLocked();
HMONITOR MonitorForRectLocked(const RECT& r, DWORD flags);
UINT DpiOfRectLocked(const RECT& r);
RECT PrimaryWorkLocked();
// A top-level window's rectangle kept inside the work area of the monitor nearest it: no
// larger than that area, and moved into it (bottom, right, top, left in this order).
RECT FitIntoWorkAreaLocked(const RECT& r);
RECT VirtualScreenLocked();
bool MonitorInfoLocked(HMONITOR monitor, MONITORINFO& info);
void MonitorsChanged();

// --- backend calls (layer.cpp) ---
// The shape a backend shows for a cursor handle (LoadCursorW's system cursors; others the arrow).
NerCursorShape NerGuiCursorShape(HCURSOR cursor);
// The picture of a cursor that is no stock shape (the layer's drag cursors, the program's own),
// false for the stock ones and for handles of no cursor.
bool NerGuiCursorImage(HCURSOR cursor, NerCursorImage& image);
// Runs a backend call on the UI thread: at once when the caller is it (without the lock),
// else queued for it.
void BackendCall(std::function<void(INerGuiBackend&)> fn);

// --- win events (com/) ---
void RemoveThreadWinEventHooksLocked(DWORD tid);
void ReleaseThreadComTokens(DWORD tid);

} // namespace NER::gui
