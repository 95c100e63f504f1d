// The main window's placement in the registry: what Load takes and refuses, what counts as on
// screen over the layer's monitors, and how a saved record comes back onto a window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/tests/registry_test_util.h"
#include "windows-gui/gui/NerWindowPlacement.h"

namespace NER::gui::test {
namespace {

constexpr const char16_t* kKey = u"Software\\Nerin Systems\\Korvelan";
const CStringW kKeyPath(kKey);
const CStringW kPrefix(u"KR_WINPOS");

std::vector<unsigned char> Bytes(const WINDOWPLACEMENT& wp) {
    std::vector<unsigned char> b(sizeof wp);
    std::memcpy(b.data(), &wp, sizeof wp);
    return b;
}

void SetRaw(DWORD type, const std::vector<unsigned char>& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"KR_WINPOSWindowPlacement", 0, type, data.data(),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

std::vector<unsigned char> GetRaw(DWORD& type) {
    HKEY key = nullptr;
    std::vector<unsigned char> data(256);
    DWORD size = static_cast<DWORD>(data.size());
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, u"KR_WINPOSWindowPlacement", nullptr, &type, data.data(), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    data.resize(size);
    return data;
}

CNerWindowPlacement Sample() {
    CNerWindowPlacement wp;
    wp.flags = WPF_RESTORETOMAXIMIZED;
    wp.showCmd = SW_SHOWMAXIMIZED;
    wp.ptMinPosition = POINT{-1, -2};
    wp.ptMaxPosition = POINT{3, 4};
    wp.rcNormalPosition = RECT{120, 80, 900, 700};
    return wp;
}

class GuiWindowPlacement : public GuiTest {
protected:
    regtest::RegistryRoot m_root;
};

TEST_F(GuiWindowPlacement, InitTakesTheWorkAreaLessAHundredPixels) {
    CNerWindowPlacement wp;
    EXPECT_EQ(44u, wp.length);
    EXPECT_EQ(static_cast<UINT>(SW_SHOWNORMAL), wp.showCmd);
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.left + 100, wp.rcNormalPosition.left);
    EXPECT_EQ(work.top + 100, wp.rcNormalPosition.top);
    EXPECT_EQ(work.right - 100, wp.rcNormalPosition.right);
    EXPECT_EQ(work.bottom - 100, wp.rcNormalPosition.bottom);
}

TEST_F(GuiWindowPlacement, SaveThenLoadGivesTheSameFortyFourBytes) {
    const CNerWindowPlacement saved = Sample();
    ASSERT_TRUE(saved.Save(kKeyPath, kPrefix, HKEY_CURRENT_USER));
    DWORD type = 0;
    EXPECT_EQ(Bytes(saved), GetRaw(type));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    CNerWindowPlacement loaded;
    ASSERT_TRUE(loaded.Load(kKeyPath, kPrefix, HKEY_CURRENT_USER));
    EXPECT_EQ(Bytes(saved), Bytes(loaded));
    CNerWindowPlacement other;
    EXPECT_FALSE(other.Load(kKeyPath, CStringW(u"OTHER"), HKEY_CURRENT_USER))
        << "another prefix, another value";
    EXPECT_FALSE(other.Load(CStringW(u"Software\\Nobody"), kPrefix, HKEY_CURRENT_USER)) << "no key";
}

TEST_F(GuiWindowPlacement, ADamagedOrForeignValueIsRefusedAndChangesNothing) {
    const std::vector<unsigned char> good = Bytes(Sample());
    std::vector<unsigned char> wrongLength = good;
    wrongLength[0] = 40;
    std::vector<unsigned char> longer = good;
    longer.push_back(0);
    struct Row {
        const char* what;
        DWORD type;
        std::vector<unsigned char> data;
    } rows[] = {
        {"short", REG_BINARY, std::vector<unsigned char>(good.begin(), good.begin() + 20)},
        {"one byte short", REG_BINARY, std::vector<unsigned char>(good.begin(), good.end() - 1)},
        {"long", REG_BINARY, longer},
        {"far too long", REG_BINARY, std::vector<unsigned char>(200, 1)},
        {"not binary", REG_SZ, good},
        {"a number", REG_DWORD, std::vector<unsigned char>(good.begin(), good.begin() + 4)},
        {"a length field other than 44", REG_BINARY, wrongLength},
        {"empty", REG_BINARY, {}},
    };
    for (const auto& row : rows) {
        SetRaw(row.type, row.data);
        CNerWindowPlacement wp;
        const std::vector<unsigned char> before = Bytes(wp);
        EXPECT_FALSE(wp.Load(kKeyPath, kPrefix, HKEY_CURRENT_USER)) << row.what;
        EXPECT_EQ(before, Bytes(wp)) << row.what << ": the record is untouched";
    }
    SetRaw(REG_BINARY, good);
    CNerWindowPlacement wp;
    EXPECT_TRUE(wp.Load(kKeyPath, kPrefix, HKEY_CURRENT_USER)) << "and a sound value again is taken";
}

TEST_F(GuiWindowPlacement, OnScreenOverTheVirtualScreenOfTheLayersMonitors) {
    // Two monitors side by side, the second one above the first's top: the virtual screen is
    // their bounding box, holes included.
    m_backend.SetMonitors(
        {NerMonitorDesc{RECT{0, 0, 1280, 1024}, RECT{0, 0, 1280, 984}, 96, true, u"\\\\.\\DISPLAY1"},
         NerMonitorDesc{RECT{1280, -200, 2560, 824}, RECT{1280, -200, 2560, 824}, 96, false,
                        u"\\\\.\\DISPLAY2"}});
    Pump();
    struct Row {
        const char* what;
        RECT r;
        bool onScreen;
    } rows[] = {
        {"on the first monitor", {100, 100, 600, 500}, true},
        {"on the second monitor", {1500, -150, 2000, 300}, true},
        {"across both", {1000, 100, 1600, 500}, true},
        {"one pixel inside the left edge", {-500, 10, 1, 300}, true},
        {"touching the left edge from outside", {-500, 10, 0, 300}, false},
        {"beyond the right edge", {2560, 100, 3000, 500}, false},
        {"above the second monitor's top", {1500, -600, 2000, -200}, false},
        {"below everything", {100, 1024, 600, 1400}, false},
        {"a monitor no longer attached", {-1920, 0, -100, 1080}, false},
        {"empty", {300, 300, 300, 600}, false},
        {"inverted", {600, 500, 100, 100}, false},
        {"zero", {0, 0, 0, 0}, false},
    };
    for (const auto& row : rows) {
        CNerWindowPlacement wp;
        wp.rcNormalPosition = row.r;
        EXPECT_EQ(row.onScreen, wp.IsOnScreen()) << row.what;
    }
    m_backend.SetMonitors(
        {NerMonitorDesc{RECT{0, 0, 1280, 1024}, RECT{0, 0, 1280, 984}, 96, true, u"\\\\.\\DISPLAY1"}});
    Pump();
    CNerWindowPlacement wp;
    wp.rcNormalPosition = RECT{1500, -150, 2000, 300};
    EXPECT_FALSE(wp.IsOnScreen()) << "the second monitor is gone";
}

TEST_F(GuiWindowPlacement, AFirstPlaceScalesTheDesignSizeWithTheDpiInsideTheWorkArea) {
    struct Row {
        const char* what;
        RECT screen, work;
        UINT dpi;
        int percent;
        RECT want;
    } rows[] = {
        {"a large screen at 96 DPI: the design size",
         {0, 0, 3840, 2160},
         {0, 0, 3840, 2120},
         96,
         0,
         {1600, 820, 2240, 1300}},
        {"at 144 DPI: half as large again",
         {0, 0, 3840, 2160},
         {0, 0, 3840, 2120},
         144,
         0,
         {1440, 700, 2400, 1420}},
        {"at 192 DPI: twice as large",
         {0, 0, 3840, 2160},
         {0, 0, 3840, 2120},
         192,
         0,
         {1280, 580, 2560, 1540}},
        {"a share of the work area larger than the design size",
         {0, 0, 3840, 2160},
         {0, 0, 3840, 2120},
         96,
         50,
         {960, 530, 2880, 1590}},
        {"a small screen at 192 DPI: the work area, not past it",
         {0, 0, 1280, 800},
         {0, 30, 1280, 800},
         192,
         0,
         {0, 30, 1280, 800}},
        {"a work area that starts past a panel on the left",
         {0, 0, 1280, 800},
         {64, 0, 1280, 800},
         96,
         0,
         {352, 160, 992, 640}},
    };
    for (const auto& row : rows) {
        m_backend.SetMonitors({NerMonitorDesc{row.screen, row.work, row.dpi, true, u"\\\\.\\DISPLAY1"}});
        Pump();
        const RECT r = NerFirstWindowRect(640, 480, row.percent);
        EXPECT_EQ(r.left, row.want.left) << row.what;
        EXPECT_EQ(r.top, row.want.top) << row.what;
        EXPECT_EQ(r.right, row.want.right) << row.what;
        EXPECT_EQ(r.bottom, row.want.bottom) << row.what;
    }
    m_backend.SetMonitors(
        {NerMonitorDesc{RECT{0, 0, 1280, 1024}, RECT{0, 0, 1280, 984}, 96, true, u"\\\\.\\DISPLAY1"}});
    Pump();
}

TEST_F(GuiWindowPlacement, ApplyToRestoresARecordSavedMinimised) {
    HWND h = MakeTop("main", WS_OVERLAPPEDWINDOW, RECT{10, 10, 300, 200});
    CNerWindowPlacement wp;
    wp.showCmd = SW_SHOWMINIMIZED;
    wp.rcNormalPosition = RECT{200, 150, 800, 600};
    ASSERT_TRUE(wp.Save(kKeyPath, kPrefix, HKEY_CURRENT_USER));
    CNerWindowPlacement loaded;
    ASSERT_TRUE(loaded.Load(kKeyPath, kPrefix, HKEY_CURRENT_USER));
    ASSERT_TRUE(loaded.IsOnScreen());
    loaded.ApplyTo(h, SW_SHOWNORMAL);
    Pump();
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_FALSE(IsIconic(h)) << "a window saved minimised comes back restored";
    CNerWindowPlacement now;
    now.GetFrom(h);
    EXPECT_EQ(static_cast<UINT>(SW_SHOWNORMAL), now.showCmd);
    EXPECT_EQ(200, now.rcNormalPosition.left);
    EXPECT_EQ(150, now.rcNormalPosition.top);
    EXPECT_EQ(800, now.rcNormalPosition.right);
    EXPECT_EQ(600, now.rcNormalPosition.bottom);
}

TEST_F(GuiWindowPlacement, ApplyToWithAnotherCommandShowsThatCommand) {
    HWND h = MakeTop("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{10, 10, 300, 200});
    CNerWindowPlacement wp;
    wp.showCmd = SW_SHOWMINIMIZED;
    wp.rcNormalPosition = RECT{200, 150, 800, 600};
    wp.ApplyTo(h, SW_HIDE);
    Pump();
    EXPECT_FALSE(IsWindowVisible(h)) << "the main program's SW_HIDE is obeyed";
    wp.showCmd = SW_SHOWNORMAL;
    wp.ApplyTo(h, SW_SHOWMAXIMIZED);
    Pump();
    EXPECT_TRUE(IsZoomed(h));
}

} // namespace
} // namespace NER::gui::test
