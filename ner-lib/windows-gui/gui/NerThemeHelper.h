// The visual-styles functions loaded at run time. This system draws the classic look and has no
// theme library, so a helper stays empty: every member answers false or null without calling
// anything, and callers take their classic path.
//
// Threads: an instance is used by the thread of the window it serves.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER {

using HTHEME = struct HTHEME__*;

class CXThemeHelper {
public:
    CXThemeHelper();
    virtual ~CXThemeHelper();
    CXThemeHelper(const CXThemeHelper&) = delete;
    CXThemeHelper& operator=(const CXThemeHelper&) = delete;

    HTHEME OpenThemeData(HWND hwnd, LPCWSTR classList);
    bool CloseThemeData(HTHEME theme);
    bool DrawThemeBackground(HTHEME theme, HDC hdc, int part, int state, const RECT* rect, const RECT* clip);
    bool DrawThemeParentBackground(HWND hwnd, HDC hdc, const RECT* rect);
    bool GetThemeBackgroundContentRect(HTHEME theme, HDC hdc, int part, int state, const RECT* bounds,
                                       RECT* content);
    bool GetThemePartSize(HTHEME theme, HDC hdc, int part, int state, const RECT* rect, int sizeKind,
                          SIZE* size);
    bool IsAppThemed();
    bool IsThemeBackgroundPartiallyTransparent(HTHEME theme, int part, int state);
    bool SetWindowTheme(HWND hwnd, LPCWSTR subApp, LPCWSTR subIdList);

    // The twelve entry points, in the library's order; null when missing (always, here).
    void* m_pfnCloseThemeData = nullptr;
    void* m_pfnDrawThemeBackground = nullptr;
    void* m_pfnDrawThemeText = nullptr;
    void* m_pfnGetThemeBackgroundContentRect = nullptr;
    void* m_pfnIsAppThemed = nullptr;
    void* m_pfnIsThemeActive = nullptr;
    void* m_pfnOpenThemeData = nullptr;
    void* m_pfnIsThemeBackgroundPartiallyTransparent = nullptr;
    void* m_pfnDrawThemeParentBackground = nullptr;
    void* m_pfnSetWindowTheme = nullptr;
    void* m_pfnEnableThemeDialogTexture = nullptr;
    void* m_pfnGetThemePartSize = nullptr;
    HMODULE m_hModule = nullptr;
};

} // namespace NER

using NER::CXThemeHelper;
using NER::HTHEME;
