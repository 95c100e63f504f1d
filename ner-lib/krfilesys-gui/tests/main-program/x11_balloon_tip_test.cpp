// The program's balloon on an X server (tools/with-xvfb starts one for the suite) whose Xft.dpi
// is 192, then 96: the layer is opened anew at each, as a program starts on such a display, and
// the balloon the screen shows is as tall as its title and wrapped text, its padding and its tail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-balloon-tip.h"
#include "platform-gui/images/image-codecs.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "portable/system/ner-textconv.h"
#include "synclib/startup/language.h"
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

const char* const kTitle = "New Job";
const char* const kText =
    "Click Browse button to set the first (left) folder to synchronize or type folder path";

// What the screen showed of the balloon at one DPI.
struct Seen {
    int width = 0;
    int height = 0;
    int firstInk = -1; // the first and last rows with a pixel of text in the body
    int lastInk = -1;
    int lines = 0; // runs of rows with text, parted by rows without
};

class X11BalloonTip : public X11Test {
protected:
    // The layer is opened at each DPI by the test.
    void SetUp() override {
        m_peer = SharedPeer();
        KrRegisterBuiltInStrings();
    }
    void TearDown() override {
        CloseLayer();
        if (m_peer != nullptr) {
            XDeleteProperty(m_peer, DefaultRootWindow(m_peer), XInternAtom(m_peer, "RESOURCE_MANAGER", False));
            XSync(m_peer, False);
        }
    }
    void OpenAt(int dpi) {
        CloseLayer();
        const std::string res = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
        XChangeProperty(m_peer, DefaultRootWindow(m_peer), XInternAtom(m_peer, "RESOURCE_MANAGER", False),
                        XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(res.data()),
                        static_cast<int>(res.size()));
        XSync(m_peer, False);
        OpenLayer(true);
    }

    // Shown as the main frame shows it, with the tail on top under the anchor, and read off the
    // screen once it stands still.
    Seen ShowAndRead(int dpi) {
        Seen seen;
        HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{50, 50, 850, 650}, u"owner");
        EXPECT_TRUE(WaitFor([&] { return Viewable(XOf(owner)); }));
        auto* balloon = new CKrBalloonTip();
        balloon->AddRef();
        balloon->SetContent(CStringW(NerUtf8ToWide(kTitle)), CStringW(NerUtf8ToWide(kText)));
        const auto before = m_backend->GetSurfaceIds();
        EXPECT_NE(nullptr, balloon->Create(owner, nullptr, u"", WS_POPUP, 0));
        balloon->ShowAt(RECT{200, 200, 216, 216});
        const NerSurfaceId surface = FirstNewSurface(before, m_backend->GetSurfaceIds());
        const ::Window window = m_backend->GetSurfaceWindow(surface);
        EXPECT_TRUE(WaitFor([&] { return Viewable(window); }));
        EXPECT_TRUE(StandsStill([&] { return RectText(Geometry(window)); }));
        RECT wr{};
        GetWindowRect(balloon->m_hWnd, &wr);
        const int w = wr.right - wr.left, h = wr.bottom - wr.top;
        EXPECT_EQ(RectText(wr), RectText(Geometry(window))) << "the X window is where the layer put it";
        const std::string rgb = ScreenRgbOf(window);
        EXPECT_EQ(static_cast<size_t>(w) * h * 3, rgb.size()) << "the balloon read off the screen";
        if (static_cast<size_t>(w) * h * 3 == rgb.size() && w > 0) {
            seen.width = w;
            seen.height = h;
            if (const char* shots = std::getenv("KR_TEST_SHOTS"))
                WriteRgbPng(rgb, w, std::string(shots) + "/balloon-x11-" + std::to_string(dpi) + ".png");
            // The text's pixels: neither the tips' background nor the border, well inside the
            // outline (the screen shows what lies beneath outside it).
            HRGN rgn = CreateRectRgn(0, 0, 0, 0);
            EXPECT_NE(ERROR_REGION, GetWindowRgn(balloon->m_hWnd, rgn));
            auto inside = [&](int x, int y) {
                for (const POINT d : {POINT{0, 0}, POINT{-3, -3}, POINT{3, -3}, POINT{-3, 3}, POINT{3, 3}})
                    if (!PtInRegion(rgn, x + d.x, y + d.y))
                        return false;
                return true;
            };
            const uint32_t light = 0xFFFFE1, border = 0x787878;
            bool inkBefore = false;
            for (int y = 0; y < h; ++y) {
                bool ink = false;
                for (int x = 0; x < w && !ink; ++x) {
                    const size_t i = (static_cast<size_t>(y) * w + x) * 3;
                    const uint32_t p = static_cast<uint32_t>(static_cast<uint8_t>(rgb[i])) << 16 |
                                       static_cast<uint32_t>(static_cast<uint8_t>(rgb[i + 1])) << 8 |
                                       static_cast<uint8_t>(rgb[i + 2]);
                    ink = p != light && p != border && inside(x, y);
                }
                if (ink) {
                    if (seen.firstInk < 0)
                        seen.firstInk = y;
                    seen.lastInk = y;
                    if (!inkBefore)
                        ++seen.lines;
                }
                inkBefore = ink;
            }
            DeleteObject(rgn);
        }
        balloon->DestroyWindow();
        balloon->Release();
        DestroyWindow(owner);
        Pump();
        return seen;
    }
};

// At 192 DPI the balloon stood three times as tall as its three lines of text: the text was
// measured for its height before it was in the window, with the font of the display's DPI, and
// that height was taken for a length at 96 DPI and scaled by the window once more.
TEST_F(X11BalloonTip, ItsHeightIsThatOfItsTitleAndTextAtEachDpi) {
    Seen at[2];
    const int dpis[2] = {192, 96};
    for (int i = 0; i < 2; ++i) {
        const int dpi = dpis[i];
        SCOPED_TRACE(dpi);
        OpenAt(dpi);
        ASSERT_EQ(static_cast<UINT>(dpi), GetDpiForSystem()) << "the layer read Xft.dpi";
        at[i] = ShowAndRead(dpi);
        const Seen& s = at[i];
        ASSERT_GT(s.height, 0);
        const int padding = 10 * dpi / 96, tail = 20 * dpi / 96, line = 16 * dpi / 96;
        // The title and the text wrapped at the balloon's width: lines the text can fill.
        EXPECT_GE(s.lines, 3) << "the title and the text's lines";
        EXPECT_LE(s.lines, 5);
        EXPECT_LE(s.firstInk, tail + padding + line) << "the title at the top of the body";
        // Below the last line of text only the padding and what is left of the line.
        EXPECT_LE(s.height - 1 - s.lastInk, padding + line)
            << "the balloon is " << s.height << " pixels high, its text ends at " << s.lastInk;
        EXPECT_GE(s.height - 1 - s.lastInk, padding / 2) << "no line of the text cut off";
        CloseLayer();
    }
    // The two as the same balloon, in proportion.
    EXPECT_EQ(at[1].lines, at[0].lines);
    EXPECT_NEAR(2 * at[1].width, at[0].width, 4);
    EXPECT_NEAR(2 * at[1].height, at[0].height, 8);
}

} // namespace
} // namespace NER::gui::test
