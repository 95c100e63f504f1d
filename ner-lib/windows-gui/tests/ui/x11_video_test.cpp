// The animated image element on an X server (tools/with-xvfb starts one for the suite): a frame
// with an alpha ramp, blended over its pane's colour, shows on the screen exactly as the
// headless backend renders the same window.
#include <gtest/gtest.h>

// The element and the file helpers come before the X headers, whose macros (None) would break
// the file layer's names.
#include "portable/tests/support/png_test_util.h"
#include "portable/tests/support/test_util.h"
#include "windows-gui/ui/NerUIVideo.h"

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

class X11Video : public X11AsHeadlessTest {
protected:
    testutil::TempFolder m_tmp{"kr-x11-video"};
};

TEST_F(X11Video, ABlendedFrameOnTheScreenEqualsItsHeadlessRendering) {
    testutil::WriteAll(m_tmp.Path("ramp.png"), Ramp(100, 50));
    const CStringW path = m_tmp.W("ramp.png");
    ExpectWindowAsHeadless([&] { return new CVideoWindow(path); }, RECT{100, 100, 240, 170}, u"video",
                           "video-ramp.png");
}

} // namespace
} // namespace NER::gui::test
