// What the window layer asks of a display: surfaces for its top-level windows, popups,
// tooltips and tray icons, and the events of those surfaces back. Child windows and window
// frames are the layer's own, drawn into their top-level's surface, so every backend shows
// the same pixels; a backend only makes, titles, shows, moves, shapes and presents surfaces
// and gives them cursors.
//
// The headless backend (headless/) keeps surfaces in memory with a virtual clock; the X11
// backend maps them onto X windows.
//
// Threads: only the UI thread (the one that called NerGuiInitialize) calls a backend; the
// layer marshals the requests of other threads to it. A backend reports its events to the
// layer's sink on the UI thread, from PumpEvents or from the calls a test makes to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform-gui/api/win-base.h"

namespace NER::gui {

// Chosen by the layer, never reused within a run: 1, 2, 3...
using NerSurfaceId = uint32_t;

enum class NerSurfaceKind { TopLevel, Popup, Tooltip, TrayIcon };

struct NerSurfaceDesc {
    NerSurfaceKind kind = NerSurfaceKind::TopLevel;
    RECT rect{}; // screen coordinates of the whole window
    std::u16string title;
    std::u16string className; // the window's class, by which desktops group a program's windows
    bool topmost = false;
    NerSurfaceId owner = 0; // the owner's surface, 0 for none
};

struct NerMonitorDesc {
    RECT rect{};
    RECT work{};
    UINT dpi = 96;
    bool primary = false;
    std::u16string device; // "\\.\DISPLAY1" and so on
};

// Cursor shapes the layer's cursors name.
enum class NerCursorShape {
    Arrow,
    IBeam,
    Wait,
    Cross,
    SizeNWSE,
    SizeNESW,
    SizeWE,
    SizeNS,
    SizeAll,
    No,
    Hand,
    AppStarting,
    Help
};

// One image of a window's icon: straight (not premultiplied) 0xAARRGGBB pixels, rows top-down.
struct NerIconImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};

// A cursor of the program's or the layer's own drawing: premultiplied 0xAARRGGBB pixels, rows
// top-down, its hot spot, and a key that is the same exactly for the same picture (the backends
// keep what they made of it by the key). An animated cursor lists its steps, each a picture
// shown for its delay, in turn and round again; the picture itself is then the first step's,
// for a display that shows only one.
struct NerCursorImage {
    int width = 0;
    int height = 0;
    POINT hotspot{0, 0};
    std::vector<uint32_t> argb;
    uint64_t key = 0;
    uint32_t delayMs = 0; // a step's time
    std::vector<NerCursorImage> steps;
};

// Mouse buttons of the backend events.
enum class NerMouseButton { None, Left, Right, Middle, X1, X2 };

// The layer's side: what a backend reports. Coordinates are screen coordinates; a surface of 0
// leaves it to the layer to find the window under the point.
class INerGuiBackendSink {
public:
    virtual ~INerGuiBackendSink() = default;
    virtual void OnMouseMove(NerSurfaceId surface, POINT screen) = 0;
    virtual void OnMouseButton(NerSurfaceId surface, POINT screen, NerMouseButton button, bool down) = 0;
    virtual void OnMouseWheel(NerSurfaceId surface, POINT screen, int delta, bool horizontal) = 0;
    // A key: its virtual-key code and scan code, the text it types (empty for none).
    virtual void OnKey(UINT vk, UINT scan, bool extended, bool down, const std::u16string& text) = 0;
    virtual void OnMouseLeftSurfaces() = 0;
    virtual void OnFocus(NerSurfaceId surface, bool gained) = 0;
    virtual void OnClose(NerSurfaceId surface) = 0;
    virtual void OnConfigure(NerSurfaceId surface, RECT rect) = 0;
    virtual void OnExpose(NerSurfaceId surface, RECT rect) = 0;
    virtual void OnMonitorsChanged() = 0;
    // The display restored a minimised surface itself (a window manager's task list did).
    virtual void OnRestored(NerSurfaceId surface) {}
    // The display minimised a shown surface itself (a window manager's own button or key, a
    // task list, another program's request).
    virtual void OnMinimized(NerSurfaceId surface) {}
    // A tray manager took the system tray (present) or left it.
    virtual void OnSystemTrayChanged(bool present) {}
};

class INerGuiBackend {
public:
    virtual ~INerGuiBackend() = default;
    virtual const char* GetName() const = 0;
    // The layer's clock in milliseconds; timers, message times and double clicks use it. This
    // and IsClockVirtual may be called from any thread.
    virtual uint64_t NowMs() = 0;
    // True when the clock moves only when somebody moves it (the backend wakes the layer's
    // waiting threads itself then); false for the wall clock.
    virtual bool IsClockVirtual() const = 0;
    // A descriptor the UI thread polls beside its queue's (-1 for none), and the call that
    // reads what arrived on it and reports it to the sink.
    virtual int GetWaitFd() = 0;
    virtual void PumpEvents() = 0;
    virtual void SetSink(INerGuiBackendSink* sink) = 0;

    virtual bool CreateSurface(NerSurfaceId id, const NerSurfaceDesc& desc) = 0;
    virtual void DestroySurface(NerSurfaceId id) = 0;
    virtual void SetSurfaceTitle(NerSurfaceId id, const std::u16string& title) = 0;
    virtual void ShowSurface(NerSurfaceId id, bool show, bool activate) = 0;
    // The window is minimised, or restored from it. The layer keeps a minimised window shown at
    // its place off the screen; the display shows it as it shows its own minimised windows (a
    // window manager's icon, or nothing), and the surface keeps its last place for its restore,
    // which the layer moves it to before. A surface shown while minimised comes up so.
    virtual void MinimizeSurface(NerSurfaceId id, bool minimized) = 0;
    virtual void MoveSurface(NerSurfaceId id, RECT rect) = 0;
    // Stacks the surface above another (0: on top of all).
    virtual void RaiseSurface(NerSurfaceId id, NerSurfaceId above) = 0;
    // The visible part of the surface in its own coordinates; empty: all of it.
    virtual void SetSurfaceShape(NerSurfaceId id, const std::vector<RECT>& rects) = 0;
    // The rectangles (surface coordinates) that changed since the last present.
    virtual void PresentSurface(NerSurfaceId id, const std::vector<RECT>& damaged) = 0;
    virtual void SetSurfaceCursor(NerSurfaceId id, NerCursorShape shape) = 0;
    virtual void SetSurfaceCursorImage(NerSurfaceId id, const NerCursorImage& image) = 0;
    virtual void GetMonitors(std::vector<NerMonitorDesc>& monitors) = 0;

    // Gives an active window's surface the keyboard, as the display does it (through the window
    // manager when one runs).
    virtual void ActivateSurface(NerSurfaceId id) {}
    // The images of the window's icon, of every size it has (none: no icon), for the display to
    // show the window by.
    virtual void SetSurfaceIcon(NerSurfaceId id, const std::vector<NerIconImage>& images) {}
    // The surface's owner changed after it was made (0: none now), as the desc's owner says.
    virtual void SetSurfaceOwner(NerSurfaceId id, NerSurfaceId owner) {}

    // Hands a move (edge 0) or a size by an edge (WMSZ_LEFT ... WMSZ_BOTTOMRIGHT) that the left
    // button began at screen to a window manager, so the window moves as the desktop's others
    // do; a size keeps within the window's tracking limits. False when none runs that can take
    // it or the button is up again: the layer runs the loop itself then, as it does without a
    // window manager.
    virtual bool BeginSurfaceMoveResize(NerSurfaceId id, POINT screen, int edge, SIZE minTrack,
                                        SIZE maxTrack) {
        return false;
    }
    // True while the window manager's move or size begun above goes on.
    virtual bool IsSurfaceMoveResizeActive(NerSurfaceId id) { return false; }
    // The least and greatest size of a top-level's surface, the window's tracking sizes, for a
    // window manager that sizes windows itself (by its own border drag, at another program's
    // request). The layer asks the window for them and tells them before the surface shows and
    // after each change of a shown window's place, only to a backend that takes them; a backend
    // passes on a change only. TakesSurfaceSizeLimits may be called from any thread.
    virtual bool TakesSurfaceSizeLimits() const { return false; }
    virtual void SetSurfaceSizeLimits(NerSurfaceId id, SIZE minTrack, SIZE maxTrack) {}

    // Takes all pointer events for the program while a menu's popup shows (the surface is the
    // popup's): presses outside the program's surfaces then reach the menu, which closes. The
    // layer gives the grab back whenever the popup closes; false when the display refused it.
    virtual bool GrabPointer(NerSurfaceId id) { return false; }
    virtual void UngrabPointer(NerSurfaceId id) {}

    // The system tray: whether a tray manager runs, and docking a tray-icon surface in it (false
    // when none takes it). placed: where the tray put it in screen coordinates, when already
    // known; later moves come as OnConfigure.
    virtual bool HasSystemTray() { return false; }
    virtual bool DockTrayIcon(NerSurfaceId id, RECT& placed) { return false; }

    // The bell MessageBeep rings, with its message-box type (MB_ICONERROR and the others).
    virtual void Bell(UINT type) {}
};

} // namespace NER::gui
