// The classic frame's caption: the button the left button holds down drawn pushed, WM_SETICON's
// icon in the caption, and the windows' icons handed to the backend through the layer's own
// icon pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/user/frame.h"

namespace NER::gui::test {
namespace {

// Checks caption drawing by what reaches the headless backend. IconPixels finds a window's surface
// by its title and copies the pixels at the layout's icon place, so two windows can be compared
// without a stored picture. The held-button test instead records the calls made during WM_NCPAINT
// and reads the button's state out of their text. The last test reads the icon images kept with
// the surface.
class GdiCaption : public GuiTest {
protected:
    // The pixels of the caption icon's place on the window's surface, the window active (the
    // caption's ground is the active colour).
    std::vector<uint32_t> IconPixels(HWND h) {
        SetActiveWindow(h);
        Pump();
        RECT wr;
        GetWindowRect(h, &wr);
        // The layout is relative to the window's top left, so its rectangles index the surface's
        // pixels directly.
        NerFrameLayout l = NerFrameLayoutFor(static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)), 0, false, 96,
                                             wr.right - wr.left, wr.bottom - wr.top);
        std::vector<uint32_t> out;
        for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
            CNerHeadlessBackend::Surface s;
            char16_t title[64] = {};
            GetWindowTextW(h, title, 64);
            // The title is the key here, so each window compared needs its own; when no surface
            // matches, the result stays empty.
            if (!m_backend.GetSurface(id, s) || s.title != title)
                continue;
            NerSurfacePixels px;
            if (!NerGuiGetSurfacePixels(id, px))
                break;
            NerSurfacePixelsLock hold;
            const auto* p = reinterpret_cast<const uint32_t*>(px.data);
            for (int y = l.icon.top; y < l.icon.bottom; ++y)
                for (int x = l.icon.left; x < l.icon.right; ++x)
                    out.push_back(p[y * px.width + x]);
        }
        return out;
    }
    HWND Titled(const char16_t* title, const std::u16string& cls = u"TestWindow") {
        HWND h = MakeTop("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 400, 300}, cls);
        SetWindowTextW(h, title);
        Pump();
        return h;
    }
};

TEST_F(GdiCaption, TheHeldButtonIsDrawnPushed) {
    HWND w = MakeTop("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    Pump();
    NerFrameLayout l = NerFrameLayoutFor(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, false, 96, 400, 300);
    char closeRect[48];
    std::snprintf(closeRect, sizeof closeRect, "{%d,%d,%d,%d}, 1, ", l.close.left, l.close.top, l.close.right,
                  l.close.bottom);
    // The handler captures nothing, so what it shares with the test is static, and is set afresh
    // because statics outlive one run of the test.
    static std::vector<std::string> states;
    static std::string rect;
    states.clear();
    rect = closeRect;
    Handlers()[WM_NCPAINT] = [](HWND h, UINT m, WPARAM wp, LPARAM lp, LRESULT& r) {
        CNerPaintRecorder rec;
        rec.Start();
        r = DefWindowProcW(h, m, wp, lp);
        rec.Stop();
        std::string text = rec.Text();
        size_t at = text.find(rect);
        // Cuts out the argument between the rectangle's text and the closing parenthesis: "1,
        // 0x200)" gives "0x200". A paint that does not draw the close button adds nothing.
        if (at != std::string::npos)
            states.push_back(text.substr(at + rect.size(), text.find(')', at) - at - rect.size()));
        return true;
    };
    // Pressed on the close button, moved off it and let go: pushed, then up again.
    m_backend.AdvanceClock(1000);
    // The window stands at (100,100), so the layout's place plus 100 is the screen place, and 5
    // more lands inside the button.
    m_backend.MouseMove(100 + l.close.left + 5, 100 + l.close.top + 5);
    m_backend.MouseButton(NerMouseButton::Left, true);
    m_backend.MouseMove(300, 300);
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    // Letting go away from the button must not close the window.
    EXPECT_TRUE(IsWindow(w));
    EXPECT_EQ((std::vector<std::string>{"0x200", "0x0"}), states);
}

TEST_F(GdiCaption, WmSetIconShowsInTheCaptionBeforeTheClassIcon) {
    HICON question = LoadIconW(nullptr, IDI_QUESTION);
    WNDCLASSEXW wc{sizeof wc, 0,       &CALLBACK_TestProc, 0, 0, nullptr, question, nullptr, nullptr, nullptr,
                   u"Asks",   question};
    ASSERT_NE(0, RegisterClassExW(&wc));
    m_classes.push_back(u"Asks");
    HWND byClass = Titled(u"by class", u"Asks");
    HWND plain = Titled(u"plain");
    HWND bySetIcon = Titled(u"by WM_SETICON");
    std::vector<uint32_t> before = IconPixels(bySetIcon);
    // The result is the icon set before, and there was none.
    EXPECT_EQ(0, SendMessageW(bySetIcon, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(question)));
    Pump();
    std::vector<uint32_t> after = IconPixels(bySetIcon);
    // Guards the comparisons below: two empty vectors would count as equal pixels.
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(IconPixels(plain), before);
    EXPECT_NE(before, after);
    EXPECT_EQ(IconPixels(byClass), after);
    // A window's own icon wins over its class's.
    HICON warning = LoadIconW(nullptr, IDI_EXCLAMATION);
    // Only the big icon is set, yet it must replace the class's small one in the caption.
    SendMessageW(byClass, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(warning));
    Pump();
    EXPECT_NE(IconPixels(byClass), after);
}

TEST_F(GdiCaption, TheBackendGetsTheIconsImagesFromTheLayer) {
    HWND w = Titled(u"icons");
    SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(LoadIconW(nullptr, IDI_ASTERISK)));
    Pump();
    bool found = false;
    for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
        CNerHeadlessBackend::Surface s;
        if (!m_backend.GetSurface(id, s) || s.title != u"icons")
            continue;
        found = true;
        std::vector<int> sides;
        for (const NerIconImage& i : s.icon) {
            sides.push_back(i.width);
            EXPECT_EQ(static_cast<size_t>(i.width) * i.height, i.argb.size());
        }
        // One icon set as ICON_BIG reaches the backend in both sizes, the small one first.
        EXPECT_EQ((std::vector<int>{16, 32}), sides);
        // Straight alpha: the corner is see-through, the middle opaque.
        ASSERT_EQ(2u, s.icon.size());
        EXPECT_EQ(0u, s.icon[1].argb[0] >> 24);
        // Row 16, column 16 of the 32 pixel image; the top byte is alpha.
        EXPECT_EQ(0xFFu, s.icon[1].argb[16 * 32 + 16] >> 24);
    }
    // Without this the test would pass if the loop met no surface titled "icons".
    EXPECT_TRUE(found);
}

} // namespace
} // namespace NER::gui::test
