// The theme helper without a theme library: loading finds none, so every member fails softly.
#include "windows-gui/gui/NerThemeHelper.h"

namespace NER {

CXThemeHelper::CXThemeHelper() = default;

// No member here loads a module, so there is nothing to free and the handle is only cleared.
CXThemeHelper::~CXThemeHelper() {
    m_hModule = nullptr;
}

// A null handle is also how the real function reports that no theme data matches.
HTHEME CXThemeHelper::OpenThemeData(HWND, LPCWSTR) {
    return nullptr;
}

bool CXThemeHelper::CloseThemeData(HTHEME) {
    return false;
}

bool CXThemeHelper::DrawThemeBackground(HTHEME, HDC, int, int, const RECT*, const RECT*) {
    return false;
}

bool CXThemeHelper::DrawThemeParentBackground(HWND, HDC, const RECT*) {
    return false;
}

// The content rectangle is not written, so a caller must not read it after false.
bool CXThemeHelper::GetThemeBackgroundContentRect(HTHEME, HDC, int, int, const RECT*, RECT*) {
    return false;
}

// The size is likewise left as the caller had it.
bool CXThemeHelper::GetThemePartSize(HTHEME, HDC, int, int, const RECT*, int, SIZE*) {
    return false;
}

bool CXThemeHelper::IsAppThemed() {
    return false;
}

bool CXThemeHelper::IsThemeBackgroundPartiallyTransparent(HTHEME, int, int) {
    return false;
}

bool CXThemeHelper::SetWindowTheme(HWND, LPCWSTR, LPCWSTR) {
    return false;
}

} // namespace NER
