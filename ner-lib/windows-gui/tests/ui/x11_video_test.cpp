// The animated image element on an X server (tools/with-xvfb starts one for the suite): a frame
// with an alpha ramp, blended over its pane's colour, shows on the screen exactly as the
// headless backend renders the same window.
#include <gtest/gtest.h>

#include <cstdlib>

// The element and the file helpers come before the X headers, whose macros (None) would break
// the file layer's names.
#include "portable/tests/support/png_test_util.h"
#include "portable/tests/support/test_util.h"
#include "windows-gui/ui/NerUIVideo.h"

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

using namespace kr_png_test;

// Colour down the rows, alpha across the columns: clear at the left, opaque at the right.
Bytes Ramp(int w, int h) {
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y) {
        Bytes row;
        for (int x = 0; x < w; ++x)
            row += Rgba(255 - 4 * y, 40 + 2 * x, 4 * y, x * 255 / (w - 1));
        rows.push_back(row);
    }
    return kSig + Ihdr(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 8, 6) +
           Chunk("IDAT", Zlib(Unfiltered(rows))) + kIend;
}

class CVideoWindow : public CNerUIWindowT<CVideoWindow> {
public:
    explicit CVideoWindow(const CStringW& path) {
        auto* root = new CFixedPane;
        root->SetProperty(NerUIProp::BackgroundColor, 0xE09030);
        auto* video = new CNerUIVideo;
        EXPECT_NE(nullptr, video->SetFile(path));
        root->Put(video, CNerUIRect(20, 10, 120, 60));
        GetRootPane()->AddPage(root);
    }
};

class X11Video : public X11Test {
protected:
    testutil::TempFolder m_tmp{"kr-x11-video"};
};

TEST_F(X11Video, ABlendedFrameOnTheScreenEqualsItsHeadlessRendering) {
    testutil::WriteAll(m_tmp.Path("ramp.png"), Ramp(100, 50));
    const CStringW path = m_tmp.W("ramp.png");
    CloseLayer();
    std::string headless;
    int width = 0;
    {
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        auto* w = new CVideoWindow(path);
        w->AddRef();
        auto before = backend.GetSurfaceIds();
        RECT r{100, 100, 240, 170};
        HWND h = w->Create(nullptr, &r, u"video", WS_POPUP | WS_VISIBLE);
        ASSERT_NE(nullptr, h);
        Pump();
        headless = RgbOf(NewSurface(before, backend.GetSurfaceIds()), width);
        DestroyWindow(h);
        Pump();
        w->Release();
        NerGuiShutdown();
    }
    ASSERT_FALSE(headless.empty()) << "the headless window showed";

    OpenLayer(true);
    auto* w = new CVideoWindow(path);
    w->AddRef();
    auto before = m_backend->GetSurfaceIds();
    RECT r{100, 100, 240, 170};
    HWND h = w->Create(nullptr, &r, u"video", WS_POPUP | WS_VISIBLE);
    ASSERT_NE(nullptr, h);
    NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
    ::Window window = m_backend->GetSurfaceWindow(surface);
    uint64_t presents = ~uint64_t{0};
    int quiet = 0;
    ASSERT_TRUE(WaitFor([&] {
        m_backend->Sync();
        uint64_t now = m_backend->GetPresentCount();
        quiet = now == presents ? quiet + 1 : 0;
        presents = now;
        return Viewable(window) && quiet >= 5;
    }));
    if (const char* shots = std::getenv("KR_TEST_SHOTS"))
        RunCommand("import -window " + Hex(window) + " " + std::string(shots) + "/video-ramp.png");
    ExpectShowsAsHeadless(surface, window, headless, width);
    DestroyWindow(h);
    Pump();
    w->Release();
}

} // namespace
} // namespace NER::gui::test
