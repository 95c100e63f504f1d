// A selector of two pages on an X server (tools/with-xvfb starts one for the suite): each page
// holds a coloured area and a push button of its own; the page shown at creation and the page
// selected while the window is on the screen show exactly as the headless backend renders them,
// the other page's area and button nowhere; the shown page removed leaves the empty window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/ui/NerUIPanes.h"

namespace NER::gui::test {
namespace {

// A leaf with a push button made when it attaches.
class CButtonLeaf : public CNerUIElementBase, public CNerUIElementNativeBase {
public:
    explicit CButtonLeaf(const char16_t* text) : CNerUIElementNativeBase(this, nullptr), m_text(text) {
        SetNativeInterface(this);
    }
    ~CButtonLeaf() override { SetNativeInterface(nullptr); }
    bool CreateNativeWindow(HWND hWndHost) override {
        m_hWnd = ::CreateWindowExW(0, u"BUTTON", m_text.GetString(), WS_CHILD | BS_PUSHBUTTON, 0, 0, 0, 0,
                                   hWndHost, nullptr, nullptr, nullptr);
        return m_hWnd != nullptr;
    }
    void Detach() override {
        if (m_hWnd != nullptr)
            ::DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
        CNerUIElementNativeBase::Detach();
    }
    HWND GetOwnWindow() override { return m_hWnd; }

    CStringW m_text;
    HWND m_hWnd = nullptr;
};

class CSelectorDemo : public CNerUIWindowT<CSelectorDemo> {
public:
    explicit CSelectorDemo(const char16_t* shown) {
        AddDemoPage(u"blue", 0xC06020, u"Blue page");
        AddDemoPage(u"green", 0x40A040, u"Green page");
        GetRootPane()->SelectKey(CStringW(shown));
    }

private:
    void AddDemoPage(const char16_t* key, COLORREF colour, const char16_t* button) {
        auto* page = new CFixedPane;
        page->SetProperty(NerUIProp::BackgroundColor, 0xF8F8F8);
        auto* area = new CNerUIText(CStringW(key));
        area->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(colour));
        area->SetProperty(NerUIProp::ForegroundColor, 0xFFFFFF);
        page->Put(area, CNerUIRect(10, 10, 190, 60));
        page->Put(new CButtonLeaf(button), CNerUIRect(10, 70, 110, 95));
        GetRootPane()->AddPage(page, CStringW(key));
    }
};

class X11Panes : public X11AsHeadlessWesternTest {
protected:
    // The headless pixels of the demo created with that page shown (and then removed).
    std::string Headless(const char16_t* shown, int& width, bool bRemoveShown = false) {
        CNerHeadlessBackend backend;
        EXPECT_TRUE(NerGuiInitialize(&backend));
        auto* w = new CSelectorDemo(shown);
        w->AddRef();
        auto before = backend.GetSurfaceIds();
        RECT r{100, 100, 300, 205};
        HWND h = w->Create(nullptr, &r, u"selector demo", WS_POPUP | WS_VISIBLE);
        EXPECT_NE(nullptr, h);
        Pump();
        if (bRemoveShown)
            EXPECT_TRUE(w->GetRootPane()->RemoveKey(CStringW(shown)));
        Pump();
        std::string rgb = RgbOf(NewSurface(before, backend.GetSurfaceIds()), width);
        DestroyWindow(h);
        Pump();
        w->Release();
        NerGuiShutdown();
        return rgb;
    }
};

TEST_F(X11Panes, TheShownSelectedAndRemovedPagesOnTheScreenEqualTheirHeadlessRenderings) {
    CloseLayer();
    int width = 0;
    int greenWidth = 0;
    const std::string blue = Headless(u"blue", width);
    const std::string green = Headless(u"green", greenWidth);
    const std::string empty = Headless(u"blue", greenWidth, true);
    ASSERT_FALSE(blue.empty());
    ASSERT_EQ(width, greenWidth);
    ASSERT_NE(blue, green) << "the two pages look different";
    ASSERT_NE(green, empty) << "no page shown differs from a page";

    OpenLayer(true);
    auto* w = new CSelectorDemo(u"blue");
    w->AddRef();
    auto before = m_backend->GetSurfaceIds();
    RECT r{100, 100, 300, 205};
    HWND h = w->Create(nullptr, &r, u"selector demo", WS_POPUP | WS_VISIBLE);
    ASSERT_NE(nullptr, h);
    NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
    ::Window window = m_backend->GetSurfaceWindow(surface);
    WaitQuiet(window);
    Shoot(window, "panes-selector-blue.png");
    ExpectShowsAsHeadless(surface, window, blue, width);

    // Selected while on the screen: the deferred relayout hides the blue page and its button.
    ASSERT_TRUE(w->GetRootPane()->SelectKey(CStringW(u"green")));
    WaitQuiet(window);
    Shoot(window, "panes-selector-green.png");
    ExpectShowsAsHeadless(surface, window, green, width);

    // The shown page removed while on the screen: the blue page stays hidden, nothing is shown
    // until the owner selects a page.
    ASSERT_TRUE(w->GetRootPane()->RemoveKey(CStringW(u"green")));
    WaitQuiet(window);
    Shoot(window, "panes-selector-removed.png");
    ExpectShowsAsHeadless(surface, window, empty, width);
    DestroyWindow(h);
    Pump();
    w->Release();
}

} // namespace
} // namespace NER::gui::test
