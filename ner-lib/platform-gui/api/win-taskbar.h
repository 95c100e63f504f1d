// The taskbar button's progress and the jump list, over what a Linux desktop has for them: the
// launcher entry of the program (its desktop file) shows a progress, sent as the
// com.canonical.Unity.LauncherEntry Update signal on the session bus, and lists the program's
// tasks as the launcher's desktop actions. A program names its launcher with
// NerGuiSetLauncherEntry; from then on NerGuiHasTaskbarButtons answers true, the classes below
// are registered (before, and after the name is taken back, CoCreateInstance gives
// REGDB_E_CLASSNOTREG), and every unowned top-level window gets "TaskbarButtonCreated" once
// when it shows. Callers take the support flag from NerGuiHasTaskbarButtons, never from the
// reported version. The desktop's own taskbar and app ids are not there: an app id is taken and
// has no effect.
#pragma once

#include "platform-gui/api/win-com.h"

enum TBPFLAG : DWORD {
    TBPF_NOPROGRESS = 0x0,
    TBPF_INDETERMINATE = 0x1,
    TBPF_NORMAL = 0x2,
    TBPF_ERROR = 0x4,
    TBPF_PAUSED = 0x8
};

inline constexpr CLSID CLSID_TaskbarList = {
    0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
inline constexpr IID IID_ITaskbarList3 = {
    0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};
inline constexpr CLSID CLSID_DestinationList = {
    0x77f10cf0, 0x3db5, 0x4966, {0xb5, 0x20, 0xb7, 0xc5, 0x4f, 0xd3, 0x5e, 0xd6}};
inline constexpr IID IID_ICustomDestinationList = {
    0x6332debf, 0x87b5, 0x4670, {0x90, 0xc0, 0x5e, 0x57, 0xb4, 0x08, 0xa4, 0x9e}};

// The members the programs call; a taskbar that offers the interface answers the rest.
struct ITaskbarList3 : IUnknown {
    virtual HRESULT HrInit() = 0;
    virtual HRESULT SetProgressValue(HWND hwnd, ULONGLONG completed, ULONGLONG total) = 0;
    virtual HRESULT SetProgressState(HWND hwnd, TBPFLAG flags) = 0;
};

struct ICustomDestinationList : IUnknown {
    virtual HRESULT SetAppID(LPCWSTR appId) = 0;
    virtual HRESULT CommitList() = 0;
};

// True when a launcher entry is named: the progress and the tasks have somewhere to go.
BOOL NerGuiHasTaskbarButtons();
// Names the launcher entry by its desktop file's name ("Korvelan.desktop", no folder); null or
// empty takes the name back. On the UI thread. FALSE (ERROR_INVALID_PARAMETER) for a name
// that is no desktop file's.
BOOL NerGuiSetLauncherEntry(LPCWSTR desktopId);
// The launcher entry's name into the buffer (terminated); its length, 0 for none. A null
// buffer asks for the length.
int NerGuiGetLauncherEntry(LPWSTR buffer, int size);
// The process's application id for the taskbar: S_FALSE, there is none to give it to.
HRESULT SetCurrentProcessExplicitAppUserModelID(LPCWSTR appId);
