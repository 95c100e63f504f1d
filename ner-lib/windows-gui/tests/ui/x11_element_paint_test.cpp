// A demo window of toolkit elements on an X server (tools/with-xvfb starts one for the suite):
// texts, a gradient background and a captioned pane, painted by the toolkit's passes, show on
// the screen exactly as the headless backend renders the same window; so does a JPEG picture
// as an element's background.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/image_files.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIFonts.h"

namespace NER::gui::test {
namespace {

class CDemoWindow : public CNerUIWindowT<CDemoWindow> {
public:
    CDemoWindow() {
        auto* root = new CFixedPane;
        root->SetProperty(NerUIProp::BackgroundColor, 0xF8F8F8);
        auto* title = new CNerUIText(CStringW(u"Element painting"));
        title->SetProperty(NerUIProp::FontSize, 5005);
        root->Put(title, CNerUIRect(10, 6, 290, 40));
        auto* band = new CNerUIText(CStringW(u"on a gradient"));
        band->SetProperty(NerUIProp::BackgroundGradient_Start, 0xA06020);
        band->SetProperty(NerUIProp::BackgroundGradient_End, 0xF0D0B0);
        band->SetProperty(NerUIProp::ForegroundColor, 0xFFFFFF);
        root->Put(band, CNerUIRect(10, 44, 290, 70));
        auto* frame = new CFixedPane;
        CNerUIFontSpec spec;
        frame->SetPaneFrame(
            std::make_unique<CNerUIPaneFrame>(CStringW(u"Options"), NerUIFontCache().GetFont(spec)));
        auto* wrapped = new CNerUIText(CStringW(u"A text that wraps at any character inside the frame"));
        wrapped->SetProperty(NerUIProp::CharWrap, true);
        frame->Put(wrapped, CNerUIRect(16, 100, 280, 150));
        auto* coloured = new CNerUIText(CStringW(u"opaque"));
        coloured->SetProperty(NerUIProp::BackgroundColor, 0x80FFFF);
        frame->Put(coloured, CNerUIRect(16, 154, 120, 174));
        root->Put(frame, CNerUIRect(10, 80, 290, 190));
        GetRootPane()->AddPage(root);
    }
};

// A JPEG of four colour bands with a grey ramp below them, stretched over a text's background.
class CJpegWindow : public CNerUIWindowT<CJpegWindow> {
public:
    explicit CJpegWindow(const std::string& path) {
        auto* root = new CFixedPane;
        root->SetProperty(NerUIProp::BackgroundColor, 0xF8F8F8);
        auto* picture = new CNerUIText(CStringW(u"JPEG"));
        picture->SetProperty(NerUIProp::BackgroundImageFile, CStringW(Wide(path).c_str()));
        picture->SetProperty(NerUIProp::ForegroundColor, 0xFFFFFF);
        root->Put(picture, CNerUIRect(10, 10, 250, 130));
        GetRootPane()->AddPage(root);
    }
};

class X11ElementPaint : public X11AsHeadlessWesternTest {};

TEST_F(X11ElementPaint, TheDemoWindowOnTheScreenEqualsItsHeadlessRendering) {
    ExpectWindowAsHeadless([] { return new CDemoWindow; }, RECT{100, 100, 400, 300}, u"paint demo",
                           "element-paint-demo.png");
}

TEST_F(X11ElementPaint, AJpegBackgroundOnTheScreenEqualsItsHeadlessRendering) {
    const std::string path =
        WriteTemp("bands.jpg", JpegFile(64, 32, [](int x, int y) {
                      static const uint32_t bands[] = {0xC03020, 0x30A040, 0x2050C0, 0xE0C020};
                      return y < 16 ? bands[x / 16] : 0x010101u * static_cast<uint32_t>(x * 4);
                  }));
    ExpectWindowAsHeadless([&] { return new CJpegWindow(path); }, RECT{100, 100, 360, 240}, u"jpeg demo",
                           "element-paint-jpeg.png");
    std::remove(path.c_str());
}

} // namespace
} // namespace NER::gui::test
