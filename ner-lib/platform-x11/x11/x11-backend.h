// The X11 backend: the window layer's surfaces as X windows on one display. Top-levels are
// windows without decorations (the layer draws its own frame) that window managers may manage;
// popups and tooltips are override-redirect. Presents copy the damaged rectangles of the
// layer's pixel buffers to the windows (MIT-SHM when the server offers it, XPutImage
// otherwise); keys go through xkbcommon with the server's keymap; the monitors are XRandR's (the
// screen as one monitor without XRandR 1.5), each with the DPI Xft.dpi gives (96 without it)
// unless the options name one for it.
//
// Threads: the thread that opens the backend is the only one that uses the X connection; it
// must be the one that then initialises the layer (the UI thread). Every backend call made on
// another thread is refused with a line on stderr (GetMonitors, NowMs and IsClockVirtual answer
// any thread from what the backend holds).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform-gui/backend/backend.h"

namespace NER::gui {

class CNerX11Backend : public INerGuiBackend {
public:
    struct Options {
        // Presents through MIT-SHM when the server offers it (off: XPutImage always).
        bool sharedMemory = true;
        // The DPI of a monitor by its XRandR name ("DP-1") or its device ("DISPLAY2"), in
        // place of Xft.dpi: for a desktop that sets one DPI for monitors of different pixels.
        std::map<std::string, UINT> monitorDpi;
    };

    // Reads monitor DPIs from "NAME=DPI" entries separated by "," (KR_GUI_MONITOR_DPI); DPIs
    // outside 24 to 1000 and entries without a name are refused with the reason in error.
    static bool ParseMonitorDpi(const std::string& text, std::map<std::string, UINT>& out,
                                std::string& error);

    // Opens the display (DISPLAY when name is empty) on the calling thread. Null with the reason
    // in error when the display cannot be opened or lacks what the backend needs.
    static std::unique_ptr<CNerX11Backend> Open(const std::string& name, const Options& options,
                                                std::string& error);
    ~CNerX11Backend() override;
    CNerX11Backend(const CNerX11Backend&) = delete;
    CNerX11Backend& operator=(const CNerX11Backend&) = delete;

    const char* GetName() const override { return "x11"; }
    uint64_t NowMs() override;
    bool IsClockVirtual() const override { return false; }
    int GetWaitFd() override;
    void PumpEvents() override;
    void SetSink(INerGuiBackendSink* sink) override;

    bool CreateSurface(NerSurfaceId id, const NerSurfaceDesc& desc) override;
    void DestroySurface(NerSurfaceId id) override;
    void SetSurfaceTitle(NerSurfaceId id, const std::u16string& title) override;
    void ShowSurface(NerSurfaceId id, bool show, bool activate) override;
    // Iconified through the window manager (WM_CHANGE_STATE), unmapped where none runs.
    void MinimizeSurface(NerSurfaceId id, bool minimized) override;
    void MoveSurface(NerSurfaceId id, RECT rect) override;
    void RaiseSurface(NerSurfaceId id, NerSurfaceId above) override;
    void SetSurfaceShape(NerSurfaceId id, const std::vector<RECT>& rects) override;
    void PresentSurface(NerSurfaceId id, const std::vector<RECT>& damaged) override;
    void SetSurfaceCursor(NerSurfaceId id, NerCursorShape shape) override;
    void SetSurfaceCursorImage(NerSurfaceId id, const NerCursorImage& image) override;
    void GetMonitors(std::vector<NerMonitorDesc>& monitors) override;
    void ActivateSurface(NerSurfaceId id) override;
    void SetSurfaceIcon(NerSurfaceId id, const std::vector<NerIconImage>& images) override;
    void SetSurfaceOwner(NerSurfaceId id, NerSurfaceId owner) override;
    bool BeginSurfaceMoveResize(NerSurfaceId id, POINT screen, int edge, SIZE minTrack,
                                SIZE maxTrack) override;
    bool IsSurfaceMoveResizeActive(NerSurfaceId id) override;
    bool TakesSurfaceSizeLimits() const override { return true; }
    void SetSurfaceSizeLimits(NerSurfaceId id, SIZE minTrack, SIZE maxTrack) override;
    bool GrabPointer(NerSurfaceId id) override;
    void UngrabPointer(NerSurfaceId id) override;
    // Tray icons dock in the tray manager that owns _NET_SYSTEM_TRAY_S<screen> (XEmbed).
    bool HasSystemTray() override;
    bool DockTrayIcon(NerSurfaceId id, RECT& placed) override;
    // The server's bell at its base volume.
    void Bell(UINT type) override;

    // For the tests and the benchmark, on the UI thread:
    // the surfaces, and the X window of one (0 for none);
    std::vector<NerSurfaceId> GetSurfaceIds();
    unsigned long GetSurfaceWindow(NerSurfaceId id);
    // waits until the server has carried out every request so far;
    void Sync();
    // whether presents go through shared memory, and how many presents and keymap loads there were;
    bool UsesSharedMemory();
    uint64_t GetPresentCount();
    uint64_t GetKeymapLoads();
    // the shape the backend last gave a surface's cursor.
    NerCursorShape GetSurfaceCursor(NerSurfaceId id);
    // the key of the drawn cursor the backend last gave a surface, 0 when a shape shows.
    uint64_t GetSurfaceCursorImage(NerSurfaceId id);
    // Any thread: the backend calls refused because they came from another thread.
    int GetRefusedCalls() const;

    struct Impl;

private:
    explicit CNerX11Backend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
};

} // namespace NER::gui
