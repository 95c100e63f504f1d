#include "windows-gui/gui/NerWindowPlacement.h"

#include <cstring>

#include "portable/base/ner-base.h"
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

} // namespace NER
