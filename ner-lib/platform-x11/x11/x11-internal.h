// The X11 backend's state and the helpers its parts share (display, surfaces, present, events,
// keys, cursors). Internal to platform-x11. Everything here runs on the backend's thread except
// what the monitor lock guards.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform-gui/backend/backend.h"
#include "platform-x11/x11/x11-backend.h"
#include "platform-x11/x11/x11-keys.h"

// The X headers come last: their macros (None, Bool, Status...) must not meet the layer's names.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace NER::gui {

struct X11Atoms {
    Atom wmProtocols, wmDeleteWindow, wmState, wmChangeState, wmClientMachine, wmTransientFor;
    Atom netWmPing, netWmName, netWmIconName, netWmIcon, netWmPid, netWmWindowType, netWmWindowTypeNormal,
        netWmWindowTypeDialog, netWmWindowTypePopupMenu, netWmWindowTypeTooltip, netWmState, netWmStateAbove,
        netWmUserTime, netActiveWindow, netWmMoveResize, netSupported, netSupportingWmCheck, netWorkarea;
    Atom motifWmHints, utf8String, resourceManager;
};

class CNerX11Selection;

// A request the server answers with a ConfigureNotify that carries the window's place: a move,
// or a restack (answered with the place the window has then). serial: the request's own, which
// the server's answer carries when it answers at once; a window manager that takes the request
// answers later, at a greater serial.
struct X11PlaceRequest {
    unsigned long serial = 0;
    RECT rect{};
    bool move = false;
};

struct X11Surface {
    NerSurfaceId id = 0;
    ::Window window = 0;
    NerSurfaceKind kind = NerSurfaceKind::TopLevel;
    RECT rect{};         // screen coordinates, as the layer last set or the server last told
    ::Window parent = 0; // the root, or a window manager's frame
    bool mapped = false;
    bool shown = false;     // as the layer asked
    bool minimized = false; // as the layer asked
    long wmState = 0;       // as the window manager's WM_STATE said when last read, 0: none
    // The state the layer last asked the window manager for (normal, iconic, or withdrawn by a
    // hide) and that request's serial; awaiting while its answer has not come. The window
    // manager carries out the layer's requests in their order, after the server has, and WM_STATE
    // is read when its news is handled, so a serial after the request does not tell that the
    // window manager has taken it: what WM_STATE says meanwhile is the state before, no minimise
    // or restore of the window manager's own.
    long asked = 0;
    unsigned long askedSerial = 0;
    bool awaiting = false;
    // The icon was asked by a map (a window shown minimised): a window manager that maps the
    // window instead has answered with its normal state.
    bool askedByMap = false;
    bool wantFocus = false;                // activate once mapped
    std::deque<X11PlaceRequest> requested; // whose answer may still come, the oldest first
    // Its activation on its map given up for a window the layer activated after (a popup shown
    // with its owner): the focus a window manager gives it once it takes that map answers the
    // map, not the user, and comes later than the layer's ask through the window manager. A
    // window manager that does not focus what it maps sends no such focus, so the mark lasts
    // only until the window manager has answered the fence asked with it (yieldFence): it took
    // the map before that, and a focus it gives later is news.
    bool focusYielded = false;
    unsigned long yieldFence = 0;
    // The sizes the window keeps within, for a window manager (WM_NORMAL_HINTS); none yet when
    // sizeLimits is false.
    bool sizeLimits = false;
    SIZE minTrack{}, maxTrack{};
    NerCursorShape cursor = NerCursorShape::Arrow;
    uint64_t cursorImage = 0; // the key of the drawn cursor shown, 0: the shape is
    bool cursorSet = false;
    // The shared-memory image presents go through, the window's size.
    XShmSegmentInfo shm{};
    XImage* shmImage = nullptr;
    bool shmBusy = false; // the server may still read it
};

struct CNerX11Backend::Impl {
    Display* display = nullptr;
    int screen = 0;
    ::Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    X11Atoms atoms{};
    DWORD thread = 0;
    std::atomic<int> refused{0};
    INerGuiBackendSink* sink = nullptr;
    int epollFd = -1; // the X connection and the wake below, for the layer's wait
    int wakeFd = -1;  // signalled when Xlib holds events already read from the connection
    Options options;
    // Pixels go straight to the server when its format is the layer's (32-bit, 8 bits a channel).
    bool directFormat = false;
    bool shmAvailable = false;
    int shmCompletion = -1;
    bool shapeAvailable = false;
    int xkbEventBase = -1;
    std::map<NerSurfaceId, X11Surface> surfaces;
    std::map<::Window, NerSurfaceId> byWindow;
    NerSurfaceId focus = 0; // the surface the server gives the keyboard
    // The surface the layer last activated and the serial of its request for the keyboard (0
    // while it waits for its map): news of another window's focus that the server or a window
    // manager gave before that request was taken is the answer to an older one.
    NerSurfaceId focusAsked = 0;
    unsigned long focusAskedSerial = 0;
    NerSurfaceId grab = 0;  // the popup holding the pointer grab (x11-surfaces), 0 for none
    Time userTime = 0;      // the time of the last input, for activation requests
    // A window of the backend's own, never mapped, that no window manager manages: its resize
    // goes to a running window manager as a request of a client, which it passes on to the
    // server in its turn (a client sizes its windows before it maps them), so the server's
    // news of the new size tells that the window manager has taken every request the layer made
    // before it. Each fence asks another width; 0 until the first one.
    ::Window fenceWindow = 0;
    unsigned long fencesAsked = 0;
    unsigned long fencesAnswered = 0;
    std::map<int, Cursor> cursors;
    std::map<uint64_t, Cursor> drawnCursors; // by the picture's key
    CNerX11Keyboard keyboard;
    // The keys whose press was handed on and whose release was not yet.
    std::bitset<256> keysDown;
    uint64_t presents = 0;
    std::string programName;

    // The system tray (x11-tray.cpp): its selection and protocol atoms, the manager's window
    // (0 for none) and, for any thread, whether one runs.
    Atom traySelection = 0, trayOpcode = 0, trayManager = 0, xembedInfo = 0;
    ::Window trayOwner = 0;
    std::atomic<bool> trayPresent{false};

    CNerX11Selection* selection = nullptr; // the CLIPBOARD selection (x11-selection)

    std::mutex monitorLock; // the monitors, read by any thread
    std::vector<NerMonitorDesc> monitors;
    int randrEventBase = -1; // -1: no XRandR 1.5 monitors, the screen is the one monitor

    // Refuses (with a line on stderr) a call made on another thread than the backend's.
    bool OnThread(const char* call);
    X11Surface* Find(NerSurfaceId id);
    X11Surface* FindWindow(::Window w);

    // monitors (x11-monitors.cpp)
    void OpenMonitors();
    void LoadMonitors();
    // True for an event that tells of changed monitors (the configuration is updated then).
    bool TakeMonitorEvent(XEvent& e);

    // display (x11-display.cpp)
    // The window manager that runs, when it offers a feature (an atom of _NET_SUPPORTED).
    bool ManagerSupports(Atom feature);
    // Whether a window manager runs at all (it redirects the root's mapping of windows).
    bool ManagerRuns();
    // The ICCCM state a window manager gave the surface (WM_STATE), 0 for none.
    long WindowState(const X11Surface& s);
    void SignalWakeIfQueued();

    // surfaces (x11-surfaces.cpp)
    void Focus(X11Surface& s);
    // The keyboard for the surface, now (when it is mapped and not about to be mapped again) or
    // once it is mapped; the layer's last ask wins, so a window shown and activated while its
    // owner's map is on its way keeps it.
    void AskFocus(X11Surface& s, bool mapping);
    // Whether the news of the surface's focus answers a request older than the layer's last ask
    // (a window manager's focus of a window on the map whose activation it gave up included,
    // once).
    bool FocusSuperseded(X11Surface& s, unsigned long serial);
    // Asks a fence through the window manager after the requests made so far; its number.
    unsigned long AskFence();
    // The server's news of the fence window's size: the fences up to the one of that width are
    // answered, and the marks of maps that gave up their activation before them end.
    void FenceAnswered(int width);
    // Notes that the request about to be made asks the window manager for the state (NormalState,
    // IconicState or WithdrawnState), to be awaited unless the window manager gave that state by
    // itself since the layer's last request was answered (the layer following it then).
    void AskState(X11Surface& s, long state, bool byMap = false);
    void FreeShm(X11Surface& s);

    // present (x11-present.cpp)
    void Present(X11Surface& s, const std::vector<RECT>& damaged);

    // events (x11-events.cpp)
    void Handle(XEvent& e);

    // tray (x11-tray.cpp): the atoms and the manager at start; an event of the tray's (its
    // coming or going), true when taken; a docked icon's place asked of the server, told to the
    // layer when it moved with its tray.
    void TrayInit();
    bool TrayHandle(XEvent& e);
    void TrayRefreshPlace(X11Surface& s);
    bool TrayCreate(X11Surface& s, const NerSurfaceDesc& desc);
    void TrayShow(X11Surface& s, bool show);

    // cursors (x11-cursors.cpp)
    Cursor CursorFor(NerCursorShape shape);
    Cursor CursorFor(const NerCursorImage& image);
    void FreeCursors();
};

// A property of 32-bit items (as longs, Xlib's form of them); false when it is not there.
// The atoms of these names in one round trip to the server, not one each.
void X11InternAtoms(Display* d, std::initializer_list<std::pair<const char*, Atom*>> atoms);
bool X11ReadLongs(Display* d, ::Window w, Atom property, Atom type, std::vector<long>& out);
// Xft.dpi of the resource database on the root window; 0 without a usable one.
UINT X11XftDpi(Display* d, ::Window root, Atom resourceManager);

// Runs with X errors held back: true when none of the requests made in fn failed.
bool X11Trap(Display* display, const std::function<void()>& fn);

std::string X11Utf8(const std::u16string& text);

} // namespace NER::gui
