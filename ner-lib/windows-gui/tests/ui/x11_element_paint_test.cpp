// A demo window of toolkit elements on an X server (tools/with-xvfb starts one for the suite):
// texts, a gradient background and a captioned pane, painted by the toolkit's passes, show on
// the screen exactly as the headless backend renders the same window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIFonts.h"

namespace NER::gui::test {
namespace {

UINT DemoCodePage() {
    return 1252;
}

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

class X11ElementPaint : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        SetCodePageProvider(&DemoCodePage);
    }
    void TearDown() override {
        SetCodePageProvider(nullptr);
        X11Test::TearDown();
    }
};

TEST_F(X11ElementPaint, TheDemoWindowOnTheScreenEqualsItsHeadlessRendering) {
    CloseLayer();
    std::string headless;
    int width = 0;
    {
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        auto* w = new CDemoWindow;
        w->AddRef();
        auto before = backend.GetSurfaceIds();
        RECT r{100, 100, 400, 300};
        HWND h = w->Create(nullptr, &r, u"paint demo", WS_POPUP | WS_VISIBLE);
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
    auto* w = new CDemoWindow;
    w->AddRef();
    auto before = m_backend->GetSurfaceIds();
    RECT r{100, 100, 400, 300};
    HWND h = w->Create(nullptr, &r, u"paint demo", WS_POPUP | WS_VISIBLE);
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
        RunCommand("import -window " + Hex(window) + " " + std::string(shots) + "/element-paint-demo.png");
    ExpectShowsAsHeadless(surface, window, headless, width);
    DestroyWindow(h);
    Pump();
    w->Release();
}

} // namespace
} // namespace NER::gui::test
