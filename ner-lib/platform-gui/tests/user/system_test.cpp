// System facts: the fixed tables, the parameters, the version, monitors and DPI.
#include <gtest/gtest.h>

#include <cmath>

#include "platform-gui/dialogs/dialog-template.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Checks the system-wide facts the GUI layer reports: metrics, colours, parameters, versions,
// monitors and DPI. The first tests read the defaults that hold before any monitor is set. The
// later ones replace the monitors through the fixture's m_backend, then create or move windows and
// read back their DPI, their sizes and the logged messages. The monitors are shared state, so they
// must be set before the windows that depend on them are made or measured.
class GuiSystem : public GuiTest {};

TEST_F(GuiSystem, MetricsAndColoursAreTheDefaultsAt96Dpi) {
    struct Row {
        int index;
        int value;
    } rows[] = {{SM_CXSCREEN, 1280}, {SM_CYSCREEN, 1024},    {SM_CXVSCROLL, 17}, {SM_CYCAPTION, 23},
                {SM_CXSIZEFRAME, 4}, {SM_CXPADDEDBORDER, 4}, {SM_CXEDGE, 2},     {SM_CXDOUBLECLK, 4},
                {SM_CXSMICON, 16},   {SM_CXICON, 32},        {SM_CMONITORS, 1},  {SM_CYMENU, 20}};
    for (const Row& r : rows)
        EXPECT_EQ(r.value, GetSystemMetrics(r.index)) << r.index;
    // The exact value is a half, so this also pins the rounding: cutting off the fraction would
    // give 34.
    EXPECT_EQ(35, GetSystemMetricsForDpi(SM_CYCAPTION, 144)) << "23 at 96 DPI, 34.5 at 144";
    EXPECT_EQ(0xFFFFFFu, GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(0u, GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(0xF0F0F0u, GetSysColor(COLOR_BTNFACE));
    // A COLORREF holds blue, green, red from the high byte down, so this is red 0, green 0x78,
    // blue 0xD7. The white, black and grey above read the same either way and could not show
    // swapped channels.
    EXPECT_EQ(0xD77800u, GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_NE(nullptr, GetSysColorBrush(COLOR_WINDOW));
    EXPECT_EQ(500u, GetDoubleClickTime());
}

TEST_F(GuiSystem, ParametersGiveTheMessageFontWorkAreaAndNoHighContrast) {
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0));
    // A negative lfHeight is the height of the characters without the internal leading: 9 points
    // at 96 DPI are 9 * 96 / 72 = 12 pixels.
    EXPECT_EQ(-12, ncm.lfMessageFont.lfHeight);
    EXPECT_EQ(std::u16string(u"Segoe UI"), std::u16string(ncm.lfMessageFont.lfFaceName));
    EXPECT_EQ(4, ncm.iPaddedBorderWidth);
    // The same structure is filled again, its cbSize still valid; 192 DPI doubles the 12 pixels to
    // 24.
    ASSERT_TRUE(SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, 192));
    EXPECT_EQ(-24, ncm.lfMessageFont.lfHeight);
    // A size that does not fit the structure must be refused. This spoils ncm for further calls,
    // so it comes after the last good one.
    ncm.cbSize = 100;
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 100, &ncm, 0));
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    // The default work area leaves 40 of the 1024 pixel rows free at the bottom.
    EXPECT_EQ(984, work.bottom);
    // The flags start with all low bits set, HCF_HIGHCONTRASTON among them, so the check below
    // passes only if the call really wrote the field.
    HIGHCONTRASTW hc{sizeof hc, 0xFF, nullptr};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0));
    EXPECT_EQ(0u, hc.dwFlags & HCF_HIGHCONTRASTON);
    EXPECT_FALSE(SystemParametersInfoW(0x7777, 0, &work, 0));
}

TEST_F(GuiSystem, VersionIsTenAndCommonControlsSix) {
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExW(&v));
    EXPECT_EQ(10u, v.dwMajorVersion);
    EXPECT_EQ(0u, v.dwMinorVersion);
    DLLVERSIONINFO d{sizeof d, 0, 0, 0, 0};
    ASSERT_EQ(S_OK, NerGetCommonControlsVersion(&d));
    EXPECT_EQ(6u, d.dwMajorVersion);
}

TEST_F(GuiSystem, MonitorsHaveTheirOwnDpiAndMovingOntoAnotherSendsDpiChanged) {
    NerMonitorDesc left;
    left.rect = RECT{0, 0, 1280, 1024};
    left.work = RECT{0, 0, 1280, 984};
    // No dpi is given for this monitor; the 96 expected for the window below is the descriptor's
    // default.
    left.primary = true;
    NerMonitorDesc right;
    // 1920 pixels wide and starting where the left one ends, so the virtual screen is 1280 + 1920
    // = 3200 wide.
    right.rect = RECT{1280, 0, 3200, 1080};
    right.work = right.rect;
    right.dpi = 144;
    m_backend.SetMonitors({left, right});
    EXPECT_EQ(2, GetSystemMetrics(SM_CMONITORS));
    EXPECT_EQ(3200, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    EXPECT_EQ(96u, GetDpiForWindow(a));
    // With MONITOR_DEFAULTTONULL a point outside the monitors gives null, so a handle here proves
    // that the point was found on the right one, not merely near it.
    HMONITOR m = MonitorFromPoint(POINT{2000, 10}, MONITOR_DEFAULTTONULL);
    ASSERT_NE(nullptr, m);
    MONITORINFOEXW mi{};
    mi.cbSize = sizeof mi;
    ASSERT_TRUE(GetMonitorInfoW(m, &mi));
    EXPECT_EQ(0u, mi.dwFlags & MONITORINFOF_PRIMARY);
    UINT dx = 0, dy = 0;
    EXPECT_EQ(S_OK, GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dx, &dy));
    EXPECT_EQ(144u, dx);
    // The point lies left of both monitors: the same miss gives null or the nearest monitor, by
    // the flag alone.
    EXPECT_EQ(nullptr, MonitorFromPoint(POINT{-5000, 10}, MONITOR_DEFAULTTONULL));
    EXPECT_NE(nullptr, MonitorFromPoint(POINT{-5000, 10}, MONITOR_DEFAULTTONEAREST));
    m_log.Start();
    SetWindowPos(a, nullptr, 1400, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(144u, GetDpiForWindow(a));
    auto lines = m_log.LinesOf(a);
    // The window was 400 by 300; the suggested rectangle keeps the new corner and scales the size
    // by 144 / 96, giving 600 by 450. It must be the last message that the move causes.
    EXPECT_EQ("a WM_DPICHANGED 144 {1400,100,2000,550}", lines.back());
    // The fixture's DPI changes under the window.
    m_log.Clear();
    // The index follows the order given to SetMonitors, so 1 is the right monitor, where the
    // window now is.
    m_backend.SetMonitorDpi(1, 192);
    Pump();
    EXPECT_EQ(192u, GetDpiForWindow(a));
    EXPECT_EQ(1u, m_log.Count(a, WM_DPICHANGED));
    EXPECT_EQ(1u, m_log.Count(a, WM_DISPLAYCHANGE));
}

// A program's window as the system sizes it on a primary monitor of the DPI: its frame, a
// status bar, a text in the default GUI font and the message font, and a dialog from a template.
struct DpiSizes {
    // All in pixels; frame is the whole height outside the client area, text the line height and
    // message the character height of their fonts.
    int caption, frame, status, text, message, dialogWidth, buttonWidth, buttonHeight;
};

// Replaces the monitors with a single one of this DPI and leaves it so on return. The class
// TestWindow must be registered beforehand.
DpiSizes MeasureAtDpi(CNerHeadlessBackend& backend, UINT dpi) {
    NerMonitorDesc m;
    m.rect = RECT{0, 0, 2560, 1600};
    m.work = RECT{0, 0, 2560, 1560};
    m.primary = true;
    m.dpi = dpi;
    backend.SetMonitors({m});
    DpiSizes s{};
    s.caption = GetSystemMetrics(SM_CYCAPTION);
    HWND top = CreateWindowExW(0, u"TestWindow", u"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 800, 600,
                               nullptr, nullptr, nullptr, nullptr);
    RECT wr, cr;
    GetWindowRect(top, &wr);
    GetClientRect(top, &cr);
    // A client rectangle starts at 0, so its bottom is the client height; what remains is the
    // caption and the upper and lower borders.
    s.frame = (wr.bottom - wr.top) - cr.bottom;
    // Created with no size: a status bar works out its own height, which is what is measured.
    HWND status = CreateWindowExW(0, STATUSCLASSNAMEW, u"Ready", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, top,
                                  nullptr, nullptr, nullptr);
    RECT sr;
    GetWindowRect(status, &sr);
    s.status = sr.bottom - sr.top;
    HDC dc = GetDC(top);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE ext{};
    GetTextExtentPoint32W(dc, u"Korvelan Explorer", 17, &ext);
    s.text = ext.cy;
    // The stock font must be out of the DC again before the DC is released.
    SelectObject(dc, old);
    ReleaseDC(top, dc);
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    s.message = -ncm.lfMessageFont.lfHeight;
    NerDialogTemplateInfo info;
    // DS_SETFONT makes the point size and face count. The template's sizes are in dialog units,
    // which scale with that font, so the pixel sizes below depend on the font's metrics at this
    // DPI.
    info.style = WS_POPUP | WS_CAPTION | DS_SETFONT | DS_MODALFRAME;
    info.cx = 200;
    info.cy = 100;
    info.pointSize = 8;
    info.face = u"MS Shell Dlg";
    CNerDialogTemplate t(info);
    t.Add(WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 50, 14, IDOK, u"Button", u"OK");
    HWND dialog = CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, nullptr, 0);
    RECT dr, br;
    GetWindowRect(dialog, &dr);
    GetWindowRect(GetDlgItem(dialog, IDOK), &br);
    s.dialogWidth = dr.right - dr.left;
    s.buttonWidth = br.right - br.left;
    s.buttonHeight = br.bottom - br.top;
    // Both windows go before the next measurement swaps the monitor, so none lives through a DPI
    // change; the status bar goes with its parent.
    DestroyWindow(dialog);
    DestroyWindow(top);
    return s;
}

TEST_F(GuiSystem, TheSameWindowAt96144And192DpiHasItsSizesInProportion) {
    RegisterClass(u"TestWindow");
    const DpiSizes base = MeasureAtDpi(m_backend, 96);
    for (UINT dpi : {144u, 192u}) {
        SCOPED_TRACE(dpi);
        const DpiSizes s = MeasureAtDpi(m_backend, dpi);
        // Within a tenth, and the pixel or two that rounding and hinting give.
        auto inProportion = [dpi](int at96, int now) {
            // A caption of 23 at 96 DPI should be 34.5 at 144, and the tolerance is 3.45 + 2 =
            // 5.45, so 35 passes while an unscaled 23 fails.
            double want = at96 * dpi / 96.0;
            return std::abs(now - want) <= 0.1 * want + 2;
        };
        const std::pair<const char*, std::pair<int, int>> sizes[] = {
            {"caption", {base.caption, s.caption}},
            {"frame", {base.frame, s.frame}},
            {"status bar", {base.status, s.status}},
            {"default GUI font", {base.text, s.text}},
            {"message font", {base.message, s.message}},
            {"dialog", {base.dialogWidth, s.dialogWidth}},
            {"button width", {base.buttonWidth, s.buttonWidth}},
            {"button height", {base.buttonHeight, s.buttonHeight}},
        };
        for (const auto& [name, v] : sizes)
            EXPECT_TRUE(inProportion(v.first, v.second)) << name << ": " << v.first << " at 96, " << v.second;
    }
}

TEST_F(GuiSystem, TheDpiIsTheOneOfTheMonitorUnderTheWindowsCentre) {
    NerMonitorDesc left;
    left.rect = RECT{0, 0, 1280, 1024};
    left.work = left.rect;
    left.primary = true;
    NerMonitorDesc strip; // short, so that a window over both covers more of the left one
    strip.rect = RECT{1280, 0, 2560, 300};
    strip.work = strip.rect;
    strip.dpi = 144;
    m_backend.SetMonitors({left, strip});
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 0, 500, 400});
    m_log.Start();
    // 72000 pixels on the left monitor, 66000 on the strip, the centre (1300, 200) on the strip.
    SetWindowPos(a, nullptr, 1100, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(144u, GetDpiForWindow(a));
    EXPECT_EQ(1u, m_log.Count(a, WM_DPICHANGED));
    // The centre (1279, 200) back on the left, most of the window still there too.
    SetWindowPos(a, nullptr, 1079, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // This also shows that the window kept its width of 400 after the first change: at 600 its
    // centre would be at x 1379, still on the strip.
    EXPECT_EQ(96u, GetDpiForWindow(a));
    // The log was not cleared in between, so this is one message for each crossing.
    EXPECT_EQ(2u, m_log.Count(a, WM_DPICHANGED));
}

} // namespace
} // namespace NER::gui::test
