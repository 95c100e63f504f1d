// Visual styles: the layer has none. IsAppThemed is false and SetWindowTheme is accepted and
// changes nothing, so every caller draws the classic look.
#pragma once

#include "platform-gui/api/win-base.h"

BOOL IsAppThemed();
BOOL IsThemeActive();
HRESULT SetWindowTheme(HWND hwnd, LPCWSTR subApp, LPCWSTR subIdList);
