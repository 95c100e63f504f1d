// DPI records and awareness: each fallback of a missing platform function, the system and
// per-monitor cases, scaling arithmetic, the non-client metrics for another DPI, and the
// process-wide cache filled by many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/NerDpi.h"

namespace NER::gui::test {
namespace {

// The platform table and the cached answers belong to the process, not to a fixture, so the
// default table is put back before each test and again after it. Without the second reset, a later
// test in the same process would run with function pointers this one swapped in.
class GuiDpi : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        NerDpiSetPlatformForTest(NerDpiDefaultPlatform());
    }
    void TearDown() override {
        NerDpiSetPlatformForTest(NerDpiDefaultPlatform());
        GuiTest::TearDown();
    }
    // One monitor at 120 DPI: the screen DC and the window's monitor say so.
    void Monitor120() {
        m_backend.SetMonitorDpi(0, 120);
        Pump();
    }
};

// These three functions stand in for entries of the platform table. The table holds plain function
// pointers, so they take no state and always give the same answer.
BOOL NotAware() {
    return FALSE;
}
DPI_AWARENESS_CONTEXT SystemAware() {
    return DPI_AWARENESS_CONTEXT_SYSTEM_AWARE;
}
DPI_AWARENESS_CONTEXT PerMonitorV1() {
    return DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE;
}

TEST_F(GuiDpi, AProcessThatIsNotDpiAwareGets96Everywhere) {
    Monitor120();
    NerDpiPlatform p = NerDpiDefaultPlatform();
    // p is a local copy of the default table. Changing an entry does nothing until
    // NerDpiSetPlatformForTest installs the copy, so the two steps keep this order.
    p.isProcessDpiAware = &NotAware;
    NerDpiSetPlatformForTest(p);
    HWND w = MakeTop("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // The three constructors take no argument, a point and a window. In an unaware process each is
    // settled at once, although the monitor says 120. A scale that used the monitor would turn 37
    // into 46 (46.25 rounded), not leave it at 37.
    for (NerDpiInfo info : {NerDpiInfo(), NerDpiInfo(POINT{10, 10}), NerDpiInfo(w)}) {
        EXPECT_TRUE(info.known);
        EXPECT_EQ(96, info.GetDpiX());
        EXPECT_EQ(37, NerDpiScale(info, 37));
        EXPECT_EQ(37, NerDpiUnscaleY(info, 37));
    }
}

TEST_F(GuiDpi, WithoutIsProcessDpiAwareTheProcessCountsAsAwareAndReadsTheScreen) {
    Monitor120();
    NerDpiPlatform p = NerDpiDefaultPlatform();
    // A null entry plays the part of a system without this function.
    p.isProcessDpiAware = nullptr;
    NerDpiSetPlatformForTest(p);
    EXPECT_TRUE(NerIsProcessDpiAware());
    // The order of the checks matters: GetDpiY itself reads the screen and sets known, so known
    // has to be looked at before the first getter call.
    NerDpiInfo sys;
    EXPECT_FALSE(sys.known) << "read on first use";
    EXPECT_EQ(120, sys.GetDpiY());
    EXPECT_TRUE(sys.known);
}

TEST_F(GuiDpi, SystemAwareWindowsTakeTheScreenNotTheirMonitor) {
    // The monitors differ in DPI so that the number tells where it came from: 96 is the primary,
    // 144 the second. The window made below spans x 1400 to 1800, wholly inside the second
    // monitor's 1280 to 2560.
    m_backend.SetMonitors(
        {NerMonitorDesc{RECT{0, 0, 1280, 1024}, RECT{0, 0, 1280, 984}, 96, true, u"\\\\.\\DISPLAY1"},
         NerMonitorDesc{RECT{1280, 0, 2560, 1024}, RECT{1280, 0, 2560, 1024}, 144, false,
                        u"\\\\.\\DISPLAY2"}});
    Pump();
    HWND w = MakeTop("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{1400, 100, 1800, 400});
    NerDpiInfo perMonitor(w);
    EXPECT_TRUE(perMonitor.known);
    EXPECT_EQ(144, perMonitor.GetDpiX()) << "the layer's threads are per-monitor aware (v2)";
    bool v2 = false;
    EXPECT_TRUE(NerIsPerMonitorDpiAware(&v2));
    EXPECT_TRUE(v2);
    NerDpiPlatform p = NerDpiDefaultPlatform();
    p.getThreadDpiAwarenessContext = &SystemAware;
    NerDpiSetPlatformForTest(p);
    NerDpiInfo system(w);
    EXPECT_FALSE(system.known);
    EXPECT_EQ(96, system.GetDpiX()) << "the primary screen's";
    p.getThreadDpiAwarenessContext = &PerMonitorV1;
    NerDpiSetPlatformForTest(p);
    // v2 is still true from the earlier call, so the false expected next must have been written by
    // this one.
    EXPECT_TRUE(NerIsPerMonitorDpiAware(&v2));
    EXPECT_FALSE(v2);
    // Per-monitor, but the monitor DPI is not to be had: the screen DPI once more.
    p.shcoreLoaded = false;
    // p still carries the per-monitor v1 context, so the window constructor takes the per-monitor
    // way and only the monitor query fails. The record is then left unknown, and the getter reads
    // the screen's 96.
    NerDpiSetPlatformForTest(p);
    int x = 0, y = 0;
    EXPECT_FALSE(NerGetMonitorDpi(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), x, y));
    NerDpiInfo fallback(w);
    EXPECT_FALSE(fallback.known);
    EXPECT_EQ(96, fallback.GetDpiX());
    EXPECT_TRUE(NerGetDpiAtPoint(POINT{1500, 10}, x, y) == false);
}

TEST_F(GuiDpi, ScalingIsMulDivRoundedToTheNearest) {
    NerDpiInfo d;
    // With known set by hand the getters keep the 120 given here and do not read the screen.
    d.known = true;
    d.dpiX = d.dpiY = 120;
    // At 120 DPI the factor is 120/96: 16 * 120 / 96 = 20, and back 20 * 96 / 120 = 16. A negative
    // value rounds away from zero like its positive twin, so -18.75 gives -19.
    EXPECT_EQ(20, NerDpiScale(d, 16));
    EXPECT_EQ(16, NerDpiUnscaleY(d, 20));
    EXPECT_EQ(19, NerDpiScaleX(d, 15)) << "18.75 rounds up";
    EXPECT_EQ(-19, NerDpiScaleX(d, -15));
    // Points are 72 to the inch, so 9 * 120 / 72 = 15 pixels.
    EXPECT_EQ(15, NerDpiPointsToPixels(d, 9));
    RECT r{20, 40, 120, 80};
    // The rectangle is changed in place, each edge by 96/120: 20 becomes 16 and 120 becomes 96, so
    // the width goes from 100 to 80.
    NerDpiUnscaleRect(d, r);
    EXPECT_EQ(16, r.left);
    EXPECT_EQ(96, r.right);
    EXPECT_EQ(32, r.top);
    EXPECT_EQ(64, r.bottom);
}

TEST_F(GuiDpi, NonClientMetricsForAnotherDpi) {
    NONCLIENTMETRICSW at96{}, at144{};
    // The structure states its own size, which must be filled in before the call.
    at96.cbSize = at144.cbSize = sizeof(NONCLIENTMETRICSW);
    ASSERT_TRUE(NerSystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof at96, &at96, 0, 96));
    ASSERT_TRUE(NerSystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof at144, &at144, 0, 144));
    // For example 15 gives (45 + 1) / 2 = 23 for 22.5, and 18 gives 55 / 2 = 27. This holds for
    // values from zero up only, which is why the font height below has its own formula: -12 must
    // give -18, and this one would give -17.
    auto x15 = [](int v) { return (v * 3 + 1) / 2; }; // times 1.5, halves rounded up
    EXPECT_EQ(x15(at96.iCaptionHeight), at144.iCaptionHeight);
    EXPECT_EQ(x15(at96.iScrollWidth), at144.iScrollWidth);
    EXPECT_EQ(x15(at96.iMenuHeight), at144.iMenuHeight);
    EXPECT_EQ(x15(at96.iBorderWidth), at144.iBorderWidth);
    EXPECT_EQ(at96.lfMessageFont.lfHeight * 3 / 2, at144.lfMessageFont.lfHeight) << "negative heights scale";
    EXPECT_EQ(at96.iPaddedBorderWidth, at144.iPaddedBorderWidth) << "left alone";
    EXPECT_FALSE(NerIsHighContrast());
    EXPECT_FALSE(NerEnableNonClientDpiScaling(nullptr));
}

TEST_F(GuiDpi, NonClientScalingSucceedsForAWindowOnly) {
    HWND w = MakeTop("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    EXPECT_TRUE(NerEnableNonClientDpiScaling(w)) << "the layer scales the frame itself";
    // The handle keeps its value after the window is destroyed, so the second call must fail by
    // finding that no window stands behind it.
    DestroyWindow(w);
    EXPECT_FALSE(NerEnableNonClientDpiScaling(w)) << "a window that is gone";
}

TEST_F(GuiDpi, ManyThreadsFillingTheCacheAtOnceAgree) {
    // Every round starts from an empty cache; the threads race to fill it.
    for (int round = 0; round < 20; ++round) {
        // The table is swapped only while no worker runs: the previous round has joined all of its
        // threads.
        NerDpiSetPlatformForTest(NerDpiDefaultPlatform());
        std::atomic<int> go{0}, aware{0}, perMonitor{0}, v2s{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                // The threads spin here until all eight exist. Otherwise the first could fill the
                // cache before the last was started, and there would be no race.
                while (go.load() == 0) {
                }
                bool v2 = false;
                // Each true adds one, so a total of 8 means that every thread got the same answer,
                // whether it filled the cache or found it filled.
                aware += NerIsProcessDpiAware();
                perMonitor += NerIsPerMonitorDpiAware(&v2);
                v2s += v2;
            });
        go = 1;
        // The threads use the counters and go by reference, so they must end before the totals are
        // read and before these locals go out of scope.
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(8, aware.load());
        EXPECT_EQ(8, perMonitor.load());
        EXPECT_EQ(8, v2s.load());
    }
}

} // namespace
} // namespace NER::gui::test
