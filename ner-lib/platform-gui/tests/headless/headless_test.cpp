// The headless backend as the layer drives it: surfaces for top-levels and popups only, titles,
// showing, moving, stacking, presents, and the window manager's requests back.
#include <gtest/gtest.h>

#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Drives real windows through the layer and checks what the headless backend recorded, then sends
// requests the other way, from backend to window. Both directions share m_backend: window calls
// show up in its surface snapshots, while Configure, Expose, Close and Focus act on a window
// through its surface id. Posted work needs a Pump before its effects are checked, and a snapshot
// is a copy that must be fetched again after each change.
class GuiHeadless : public GuiTest {
protected:
    CNerHeadlessBackend::Surface Only() {
        auto ids = m_backend.GetSurfaceIds();
        EXPECT_EQ(1u, ids.size());
        CNerHeadlessBackend::Surface s;
        if (!ids.empty())
            m_backend.GetSurface(ids[0], s);
        return s;
    }
};

TEST_F(GuiHeadless, OnlyTopLevelsAndPopupsAreSurfaces) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW, RECT{10, 20, 310, 220});
    MakeChild(a, "c", 1, RECT{0, 0, 10, 10});
    // The child already exists here, so a count of one shows that it got no surface of its own.
    auto s = Only();
    EXPECT_EQ(NerSurfaceKind::TopLevel, s.desc.kind);
    EXPECT_EQ(u"top", s.title);
    EXPECT_FALSE(s.visible);
    ShowWindow(a, SW_SHOW);
    SetWindowTextW(a, u"renamed");
    MoveWindow(a, 30, 40, 200, 100, TRUE);
    Pump();
    s = Only();
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.activated);
    EXPECT_EQ(u"renamed", s.title);
    EXPECT_EQ(30, s.rect.left);
    // MoveWindow takes a width and height, the surface holds edges: top 40 plus height 100 gives
    // 140.
    EXPECT_EQ(140, s.rect.bottom);
    EXPECT_GE(s.presents, 1);
    HWND p = CreateWindowExW(WS_EX_TOPMOST, u"TestWindow", u"pop", WS_POPUP, 0, 0, 50, 50, a, nullptr,
                             nullptr, nullptr);
    // The ids come in creation order, so the popup is ids[1] and its owner ids[0].
    auto ids = m_backend.GetSurfaceIds();
    ASSERT_EQ(2u, ids.size());
    CNerHeadlessBackend::Surface ps;
    m_backend.GetSurface(ids[1], ps);
    EXPECT_EQ(NerSurfaceKind::Popup, ps.desc.kind);
    EXPECT_EQ(ids[0], ps.desc.owner);
    DestroyWindow(p);
    EXPECT_EQ(1u, m_backend.GetSurfaceIds().size());
}

TEST_F(GuiHeadless, ASurfacesPixelsFollowItsWindowsSizeAndGoWithIt) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW, RECT{10, 20, 310, 220});
    NerSurfaceId id = m_backend.GetSurfaceIds()[0];
    NerSurfacePixels px;
    ASSERT_TRUE(NerGuiGetSurfacePixels(id, px));
    EXPECT_EQ(300, px.width);
    EXPECT_EQ(200, px.height);
    // Four bytes a pixel without padding: 300 * 4.
    EXPECT_EQ(1200, px.stride);
    px.data[0] = 0x7F;
    NerSurfacePixels again;
    ASSERT_TRUE(NerGuiGetSurfacePixels(id, again));
    EXPECT_EQ(0x7F, again.data[0]) << "the same size keeps the pixels";
    MoveWindow(a, 0, 0, 220, 160, TRUE);
    ASSERT_TRUE(NerGuiGetSurfacePixels(id, px));
    EXPECT_EQ(220, px.width);
    EXPECT_EQ(160, px.height);
    // The stride changes with the width, so rows have to be moved one by one; byte 0 is the
    // top-left pixel's in both sizes.
    EXPECT_EQ(0x7F, px.data[0]) << "a resize keeps the pixels both sizes share";
    DestroyWindow(a);
    Pump();
    EXPECT_FALSE(NerGuiGetSurfacePixels(id, px));
    // A failed lookup also clears the pointer that px still held from the earlier call.
    EXPECT_EQ(nullptr, px.data);
}

TEST_F(GuiHeadless, TheWindowManagersRequestsReachTheWindow) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{10, 20, 310, 220});
    Pump();
    NerSurfaceId id = m_backend.GetSurfaceIds()[0];
    // Logging starts after the first Pump, so the paint from showing the window is not counted
    // below.
    m_log.Start();
    m_backend.Configure(id, RECT{50, 60, 450, 360});
    RECT r;
    // Read without a Pump: Configure has to move the window before it returns.
    GetWindowRect(a, &r);
    EXPECT_EQ(50, r.left);
    EXPECT_EQ(360, r.bottom);
    m_backend.Expose(id, RECT{0, 0, 50, 50});
    Pump();
    EXPECT_EQ(1u, m_log.Count(a, WM_PAINT));
    m_backend.Close(id);
    Pump();
    EXPECT_EQ(1u, m_log.Count(a, WM_CLOSE));
    EXPECT_FALSE(IsWindow(a)) << "the default closes by destroying";
}

TEST_F(GuiHeadless, FocusFromTheDisplayActivatesAndStackingFollows) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{10, 20, 310, 220});
    HWND b = MakeTop("b", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{400, 20, 700, 220});
    Pump();
    EXPECT_EQ(b, GetForegroundWindow());
    // The window made last is in the foreground at first, so focusing the older one, ids[0],
    // forces a real change of both activation and stacking.
    auto ids = m_backend.GetSurfaceIds();
    m_backend.Focus(ids[0]);
    Pump();
    EXPECT_EQ(a, GetForegroundWindow());
    EXPECT_EQ(ids[0], m_backend.GetStacking().front());
}

} // namespace
} // namespace NER::gui::test
