#include "windows-gui/gui/NerWindowPlacement.h"

#include <algorithm>
#include <cstring>

#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerDpi.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

void CNerWindowPlacement::Init() {
    length = kRecordSize;
    flags = 0;
    showCmd = SW_SHOWNORMAL;
    ptMinPosition = POINT{0, 0};
    ptMaxPosition = POINT{0, 0};
    RECT work{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        work = RECT{};
    InflateRect(&work, -100, -100);
    rcNormalPosition = work;
}

void CNerWindowPlacement::GetFrom(HWND window) {
    if (!IsWindow(window))
        NerAssertReport(__FILE__, __LINE__, 0, u"wnd.IsWindow()", 0);
    length = kRecordSize;
    GetWindowPlacement(window, this);
}

void CNerWindowPlacement::ApplyTo(HWND window, int showCommand) {
    if (!IsWindow(window))
        NerAssertReport(__FILE__, __LINE__, 0, u"wnd.IsWindow()", 0);
    length = kRecordSize;
    if (!SetWindowPlacement(window, this))
        NerAssertReport(__FILE__, __LINE__, 0, u"ret", 0);
    if (showCommand != SW_SHOWNORMAL)
        ShowWindow(window, showCommand);
    else if (showCmd == SW_MINIMIZE || showCmd == SW_SHOWMINIMIZED)
        ShowWindow(window, SW_SHOWNORMAL);
}

bool CNerWindowPlacement::IsOnScreen() const {
    if (IsRectEmpty(&rcNormalPosition))
        return false;
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const RECT screen{left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                      top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    RECT common{};
    return IntersectRect(&common, &rcNormalPosition, &screen) && !IsRectEmpty(&common);
}

bool CNerWindowPlacement::Load(const CStringW& keyPath, const CStringW& namePrefix, HKEY rootKey) {
    CSafeRegKey key;
    CStringW err;
    if (!key.Open(rootKey, keyPath.GetString(), err, KEY_READ))
        return false;
    // One byte more than the record, so a longer value is told apart from an exact one.
    unsigned char buffer[kRecordSize + 1] = {};
    DWORD type = 0;
    DWORD size = sizeof buffer;
    const CStringW name = ValueName(namePrefix);
    if (RegQueryValueExW(key.GetHandle(), name.GetString(), nullptr, &type, buffer, &size) != ERROR_SUCCESS)
        return false;
    UINT storedLength = 0;
    std::memcpy(&storedLength, buffer, sizeof storedLength);
    if (type != REG_BINARY || size != kRecordSize || storedLength != kRecordSize)
        return false;
    std::memcpy(static_cast<WINDOWPLACEMENT*>(this), buffer, kRecordSize);
    return true;
}

bool CNerWindowPlacement::Save(const CStringW& keyPath, const CStringW& namePrefix, HKEY rootKey) const {
    CSafeRegKey key;
    CStringW err;
    if (!key.Create(rootKey, keyPath.GetString(), err, KEY_READ | KEY_WRITE))
        return false;
    WINDOWPLACEMENT record = *this;
    record.length = kRecordSize;
    const CStringW name = ValueName(namePrefix);
    return RegSetValueExW(key.GetHandle(), name.GetString(), 0, REG_BINARY,
                          reinterpret_cast<const BYTE*>(&record), kRecordSize) == ERROR_SUCCESS;
}

RECT NerFirstWindowRect(int designWidth, int designHeight, int workPercent) {
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    RECT work{};
    if (monitor != nullptr && GetMonitorInfoW(monitor, &mi))
        work = mi.rcWork;
    else if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        work = RECT{0, 0, designWidth, designHeight};
    int dpiX = 96, dpiY = 96;
    if (monitor == nullptr || !NerGetMonitorDpi(monitor, dpiX, dpiY)) {
        NerDpiInfo system;
        dpiX = system.GetDpiX();
        dpiY = system.GetDpiY();
    }
    const int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
    const int width = std::min(workWidth, std::max(designWidth * dpiX / 96, workWidth * workPercent / 100));
    const int height =
        std::min(workHeight, std::max(designHeight * dpiY / 96, workHeight * workPercent / 100));
    const int left = work.left + (workWidth - width) / 2, top = work.top + (workHeight - height) / 2;
    return RECT{left, top, left + width, top + height};
}

} // namespace NER
