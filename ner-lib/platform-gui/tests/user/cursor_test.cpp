// The cursor the backend shows: the class cursor over the client area, the frame's sizing
// cursors over its borders, the arrow over the caption, and what a window sets itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform-gui/user/user-state.h"

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/tests/support/image_files.h"

namespace NER::gui::test {
namespace {

// Checks which cursor a surface of the headless backend reports once the pointer has moved. Each
// test shows a window, pumps, takes the front surface id, then repeats MouseMove, Pump and
// GetSurface, because the cursor is settled while the messages are served. What a window sets
// itself comes from a WM_SETCURSOR entry in the shared Handlers() map. Stock cursors are compared
// by shape, and drawn ones by the key of their image.
class GuiCursor : public GuiTest {
protected:
    // The window sets the cursor that shown holds (as it is when asked) over its client area.
    void SetsOverClient(HWND a, const HCURSOR& shown) {
        // shown is held by reference, so a test changes the cursor by assigning its variable and
        // moving the mouse; that variable must outlive the window.
        Handlers()[WM_SETCURSOR] = [a, &shown](HWND h, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            // False hands the message to DefWindowProcW, which leaves the borders and caption to
            // the default handling.
            if (h != a || LOWORD(lp) != HTCLIENT || shown == nullptr)
                return false;
            SetCursor(shown);
            r = TRUE;
            return true;
        };
    }
};

TEST_F(GuiCursor, TheSurfaceShowsTheCursorOfWhatThePointerIsOver) {
    // Registered by hand because RegisterClass of the fixture leaves the class cursor null, and
    // the class cursor is what the client area has to show here.
    WNDCLASSEXW wc{sizeof wc,
                   0,
                   &CALLBACK_TestProc,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   LoadCursorW(nullptr, MAKEINTRESOURCEW(32513)),
                   nullptr,
                   nullptr,
                   u"TextLike",
                   nullptr};
    ASSERT_NE(0, RegisterClassExW(&wc));
    // Listed so that TearDown unregisters this class too.
    m_classes.push_back(u"TextLike");
    HWND a = CreateWindowExW(0, u"TextLike", u"a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300,
                             nullptr, nullptr, nullptr, nullptr);
    // A child that sets its own cursor: the hand, or the hourglass while busy.
    bool busy = false;
    // The rectangle is relative to the client area of a, whereas the points below are screen
    // positions.
    HWND c = MakeChild(a, "c", 1, RECT{200, 150, 300, 250});
    Handlers()[WM_SETCURSOR] = [&](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
        // For the top window the default handling goes on, which gives the class cursor and the
        // frame's cursors.
        if (h != c)
            return false;
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(busy ? 32514 : 32649)));
        r = TRUE;
        return true;
    };
    Pump();
    NerSurfaceId id = m_backend.GetSurfaceIds().front();
    // The window covers x 100 to 499 and y 100 to 399, so x 499 is its last column and (101, 101)
    // lies in the top left corner. The first point comes again at the end to show that the class
    // cursor returns after the child's hand.
    struct Row {
        POINT pt;
        NerCursorShape shape;
    } rows[] = {
        {{150, 200}, NerCursorShape::IBeam},    {{499, 250}, NerCursorShape::SizeWE},
        {{300, 101}, NerCursorShape::SizeNS},   {{101, 101}, NerCursorShape::SizeNWSE},
        {{101, 398}, NerCursorShape::SizeNESW}, {{300, 115}, NerCursorShape::Arrow},
        {{330, 300}, NerCursorShape::Hand},     {{150, 200}, NerCursorShape::IBeam},
    };
    for (const Row& r : rows) {
        m_backend.MouseMove(r.pt.x, r.pt.y);
        Pump();
        CNerHeadlessBackend::Surface s;
        ASSERT_TRUE(m_backend.GetSurface(id, s));
        EXPECT_EQ(static_cast<int>(r.shape), static_cast<int>(s.cursor)) << r.pt.x << "," << r.pt.y;
    }
    busy = true;
    // One pixel further on, still over the child, so that it is asked again and now sees busy set.
    m_backend.MouseMove(331, 301);
    Pump();
    CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(m_backend.GetSurface(id, s));
    EXPECT_EQ(static_cast<int>(NerCursorShape::Wait), static_cast<int>(s.cursor));
    // TearDown pumps before it clears the handlers, so the window goes while the locals its
    // handler refers to still exist.
    DestroyWindow(a);
}

TEST_F(GuiCursor, TheLayersDragCursorsShowAsTheirOwnPictures) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // While this is null the handler declines, so the first Pump runs with the default cursor
    // handling.
    HCURSOR shown = nullptr;
    SetsOverClient(a, shown);
    Pump();
    NerSurfaceId id = m_backend.GetSurfaceIds().front();
    std::vector<uint64_t> keys;
    int x = 200;
    for (DWORD effect : {DROPEFFECT_NONE, DROPEFFECT_MOVE, DROPEFFECT_COPY, DROPEFFECT_LINK}) {
        shown = NerGetDragCursor(effect);
        ASSERT_NE(nullptr, shown);
        NerCursorImage image;
        ASSERT_TRUE(NerGuiCursorImage(shown, image)) << effect;
        EXPECT_EQ(32, image.width);
        // Each effect gets a new position, so every round is a real move that asks for the cursor
        // again.
        m_backend.MouseMove(x++, 200);
        Pump();
        CNerHeadlessBackend::Surface s;
        ASSERT_TRUE(m_backend.GetSurface(id, s));
        EXPECT_EQ(image.key, s.cursorImage) << effect;
        keys.push_back(s.cursorImage);
        // Shared: whoever destroys one leaves it for the others.
        EXPECT_TRUE(DestroyCursor(shown));
        ICONINFO info{};
        // Success here shows that the handle still works after DestroyCursor. The two bitmaps are
        // copies that the caller has to delete.
        ASSERT_TRUE(GetIconInfo(shown, &info)) << effect;
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
    // std::unique only finds neighbouring duplicates, hence the sort; it returns the end when all
    // keys differ.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys.end(), std::unique(keys.begin(), keys.end())) << "each effect has a picture of its own";
    // With several effects allowed, move wins over copy, and copy over link.
    EXPECT_EQ(NerGetDragCursor(DROPEFFECT_MOVE), NerGetDragCursor(DROPEFFECT_MOVE | DROPEFFECT_COPY));
    EXPECT_EQ(NerGetDragCursor(DROPEFFECT_COPY), NerGetDragCursor(DROPEFFECT_COPY | DROPEFFECT_LINK));

    // A stock cursor goes back to the backend's shape.
    NerCursorImage none;
    EXPECT_FALSE(NerGuiCursorImage(LoadCursorW(nullptr, IDC_ARROW), none));
    shown = LoadCursorW(nullptr, IDC_HAND);
    m_backend.MouseMove(x, 200);
    Pump();
    CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(m_backend.GetSurface(id, s));
    // Key 0 stands for no picture, so the shape alone decides what is shown.
    EXPECT_EQ(0u, s.cursorImage);
    EXPECT_EQ(static_cast<int>(NerCursorShape::Hand), static_cast<int>(s.cursor));
    DestroyWindow(a);
}

TEST_F(GuiCursor, AnAnimatedCursorReachesTheBackendWithEveryStepAndItsTime) {
    // Two frames, red and blue, are played in three steps as 0, 1, 0, so the step count differs
    // from the frame count.
    const std::string path =
        WriteTemp("busy.ani", AniFile({{IconFile({{32, 32, 0xFF0000}}, 2), IconFile({{32, 32, 0x0000FF}}, 2)},
                                       {0, 1, 0},
                                       {6, 12, 3}}));
    HCURSOR busy = LoadCursorFromFileW(Wide(path).c_str());
    // The file goes before the cursor is first shown, so everything after this works from what the
    // load has read.
    std::remove(path.c_str());
    ASSERT_NE(nullptr, busy);
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HCURSOR shown = busy;
    SetsOverClient(a, shown);
    Pump();
    NerSurfaceId id = m_backend.GetSurfaceIds().front();
    m_backend.MouseMove(200, 200);
    Pump();
    CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(m_backend.GetSurface(id, s));
    NerCursorImage image;
    ASSERT_TRUE(NerGuiCursorImage(busy, image));
    EXPECT_EQ(image.key, s.cursorImage);
    // Rates are in jiffies of 1/60 second: 6, 12 and 3 become 100, 200 and 50 ms.
    EXPECT_EQ((std::vector<uint32_t>{100, 200, 50}), s.cursorStepMs);
    // A still cursor after it has no steps.
    shown = LoadCursorW(nullptr, IDC_HAND);
    m_backend.MouseMove(201, 200);
    Pump();
    ASSERT_TRUE(m_backend.GetSurface(id, s));
    EXPECT_TRUE(s.cursorStepMs.empty());
    DestroyWindow(a);
    // Unlike the shared drag cursors, this one belongs to the test, which destroys it after the
    // window that showed it.
    EXPECT_TRUE(DestroyCursor(busy));
}

} // namespace
} // namespace NER::gui::test
