// No visual styles: the classic look throughout.
#include "platform-gui/api/win-uxtheme.h"
#include "platform-gui/api/win-user.h"

BOOL IsAppThemed() {
    return FALSE;
}

BOOL IsThemeActive() {
    return FALSE;
}

HRESULT SetWindowTheme(HWND hwnd, LPCWSTR, LPCWSTR) {
    return IsWindow(hwnd) ? S_OK : E_INVALIDARG;
}
