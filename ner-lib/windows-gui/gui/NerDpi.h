// DPI of the system, of a point and of a window, scaling of lengths designed for 96 DPI, the
// process's DPI awareness, and DPI-aware forms of the non-client metrics and high contrast.
//
// The platform functions this uses come through a table (NerDpiPlatform) that starts with the
// window layer's own; a missing entry (null) takes the defined fallback, as a Windows without
// that function would. Tests swap the table to reach each fallback.
//
// Threads: NerDpiInfo is a value on the caller's stack. The process-wide answers (awareness,
// functions known to be missing) are computed on first use and kept in atomics, so threads
// asking at once see one answer and never race on the cache.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER {

struct NerDpiInfo {
    bool known = false;
    int dpiX = 96;
    int dpiY = 96;

    NerDpiInfo();                   // the system DPI
    explicit NerDpiInfo(POINT pt);  // the DPI at a screen point
    explicit NerDpiInfo(HWND hwnd); // the DPI of a window's monitor

    void Resolve();
    int GetDpiX() {
        Resolve();
        return dpiX;
    }
    int GetDpiY() {
        Resolve();
        return dpiY;
    }
};

int NerDpiScaleX(NerDpiInfo& dpi, int n);
int NerDpiScale(NerDpiInfo& dpi, int n);
int NerDpiUnscaleX(NerDpiInfo& dpi, int n);
int NerDpiUnscaleY(NerDpiInfo& dpi, int n);
void NerDpiUnscaleRect(NerDpiInfo& dpi, RECT& r);
int NerDpiPointsToPixels(NerDpiInfo& dpi, int n);

bool NerIsProcessDpiAware();
// Per-monitor awareness of the calling thread's context as first seen; version2 tells v2.
bool NerIsPerMonitorDpiAware(bool* version2);
bool NerGetMonitorDpi(HMONITOR monitor, int& dpiX, int& dpiY);
bool NerGetDpiAtPoint(POINT pt, int& dpiX, int& dpiY);
bool NerEnableNonClientDpiScaling(HWND hwnd);
bool NerSystemParametersInfoForDpi(UINT action, UINT uiParam, void* pvParam, UINT winIni, UINT dpi);
bool NerIsHighContrast();

// The platform functions the DPI code calls; null entries count as missing.
struct NerDpiPlatform {
    BOOL (*isProcessDpiAware)() = nullptr;
    DPI_AWARENESS_CONTEXT (*getThreadDpiAwarenessContext)() = nullptr;
    HRESULT (*getDpiForMonitor)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*) = nullptr;
    BOOL (*systemParametersInfoForDpi)(UINT, UINT, void*, UINT, UINT) = nullptr;
    // Monitor DPI goes through Shcore, which the programs use only when something loaded it.
    bool shcoreLoaded = true;
};
// The window layer's functions.
NerDpiPlatform NerDpiDefaultPlatform();
// Swaps the table and forgets the cached answers; for tests.
void NerDpiSetPlatformForTest(const NerDpiPlatform& platform);

} // namespace NER

using NER::NerDpiInfo;
using NER::NerDpiPointsToPixels;
using NER::NerDpiScale;
using NER::NerDpiScaleX;
using NER::NerDpiUnscaleRect;
using NER::NerDpiUnscaleX;
using NER::NerDpiUnscaleY;
using NER::NerEnableNonClientDpiScaling;
using NER::NerGetDpiAtPoint;
using NER::NerGetMonitorDpi;
using NER::NerIsHighContrast;
using NER::NerIsPerMonitorDpiAware;
using NER::NerIsProcessDpiAware;
using NER::NerSystemParametersInfoForDpi;
