// The X11 suites' comparison of a window on the screen with its headless rendering: the layer's
// buffer of the surface and what import reads off the screen both equal the headless pixels.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <functional>
#include <cstdlib>
#include <string>

#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/images/image-codecs.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/ui/NerUIFonts.h"

namespace NER::gui::test {

// A screenshot of the window into the folder $KR_TEST_SHOTS names, when it is set.
inline void Shoot(unsigned long window, const std::string& name) {
    if (const char* shots = std::getenv("KR_TEST_SHOTS"))
        RunCommand("import -window " + Hex(window) + " " + std::string(shots) + "/" + name);
}

// RGB bytes of a picture width pixels wide as a PNG file.
inline bool WriteRgbPng(const std::string& rgb, int width, const std::string& path) {
    NerImage image;
    image.width = width;
    image.height = width > 0 ? static_cast<int>(rgb.size() / 3 / static_cast<size_t>(width)) : 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        image.argb.push_back(0xFF000000u | static_cast<uint32_t>(static_cast<uint8_t>(rgb[i])) << 16 |
                             static_cast<uint32_t>(static_cast<uint8_t>(rgb[i + 1])) << 8 |
                             static_cast<uint8_t>(rgb[i + 2]));
    return image.height > 0 && WritePngFile(image, path);
}

// The picture with the rectangles painted black: parts a comparison leaves out.
inline std::string Blanked(std::string rgb, int width, const std::vector<RECT>& blank) {
    if (width <= 0)
        return rgb;
    const int height = static_cast<int>(rgb.size() / 3 / static_cast<size_t>(width));
    for (const RECT& r : blank)
        for (int y = std::max<int>(0, r.top); y < std::min<int>(height, r.bottom); ++y)
            for (int x = std::max<int>(0, r.left); x < std::min<int>(width, r.right); ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = 0;
    return rgb;
}

// blank: client rectangles both pictures leave out (a scroll bar whose thumb follows rows that
// lie far off the view).
inline void ExpectShowsAsHeadless(NerSurfaceId surface, unsigned long window, const std::string& headless0,
                                  int width, const std::vector<RECT>& blank = {}) {
    int bufferWidth = 0;
    const std::string headless = Blanked(headless0, width, blank);
    std::string buffer = Blanked(RgbOf(surface, bufferWidth), width, blank);
    std::string screen = Blanked(ScreenRgbOf(window), width, blank);
    ASSERT_FALSE(screen.empty()) << "the window was read off the screen";
    EXPECT_EQ(width, bufferWidth);
    const std::string onBuffer = Difference(headless, buffer, width);
    const std::string onScreen = Difference(headless, screen, width);
    EXPECT_EQ("", onBuffer) << "the X11 window's buffer";
    EXPECT_EQ("", onScreen) << "the X11 window on the screen";
    // Both pictures of a mismatch, for the one who reads the failure.
    static int mismatches = 0;
    const char* shots = std::getenv("KR_TEST_SHOTS");
    if (shots != nullptr && (!onBuffer.empty() || !onScreen.empty())) {
        const std::string stem = std::string(shots) + "/mismatch-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(++mismatches);
        WriteRgbPng(headless, width, stem + "-headless.png");
        WriteRgbPng(screen, width, stem + "-screen.png");
    }
}

// The suites of toolkit dialogs on the X server, which compare the screen with the headless
// rendering of the same dialog.
class X11DialogTest : public X11Test {
protected:
    // The pixels of a modeless dialog of the class as the headless backend renders it over an
    // owner at (150, 120), after the steps (empty when the layer gave no window). The X11 layer
    // is closed for it; open it again after.
    template <class TDialog>
    std::string HeadlessRendering(int& width,
                                  const std::function<void(CNerHeadlessBackend&, TDialog*)>& steps = {}) {
        return HeadlessRendering<TDialog>(
            width, std::function<void(CNerHeadlessBackend&, TDialog*, NerSurfaceId)>(
                       [&steps](CNerHeadlessBackend& backend, TDialog* dlg, NerSurfaceId) {
                           if (steps)
                               steps(backend, dlg);
                       }));
    }
    // The same with the dialog's surface given to the steps, which may read renderings of their
    // own on the way.
    template <class TDialog>
    std::string
    HeadlessRendering(int& width,
                      const std::function<void(CNerHeadlessBackend&, TDialog*, NerSurfaceId)>& steps) {
        CloseLayer();
        std::string pixels;
        CNerHeadlessBackend backend;
        if (!NerGuiInitialize(&backend))
            return pixels;
        RegisterClass(u"KrX11Test", CS_DBLCLKS);
        HWND owner = CreateWindowExW(0, u"KrX11Test", u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 150, 120,
                                     700, 500, nullptr, nullptr, nullptr, nullptr);
        auto* dlg = new TDialog;
        dlg->AddRef();
        auto before = backend.GetSurfaceIds();
        HWND h = dlg->CreateModeless(owner);
        if (h != nullptr) {
            const NerSurfaceId surface = NewSurface(before, backend.GetSurfaceIds());
            Pump();
            if (steps)
                steps(backend, dlg, surface);
            pixels = RgbOf(surface, width);
            DestroyWindow(h);
        }
        DestroyWindow(owner);
        Pump();
        dlg->Release();
        NerGuiShutdown();
        UnregisterClassW(u"KrX11Test", nullptr);
        m_classes.clear();
        return pixels;
    }

    // A dialog of the class opened modeless on the X server over an owner window (the mouse
    // moved out of the way first), referenced; null when it did not open. CloseOnScreen ends
    // both windows and the reference.
    template <class TDialog>
    TDialog* OpenOnScreen(HWND& owner, HWND& hWnd, NerSurfaceId& surface, ::Window& window) {
        hWnd = nullptr;
        if (RunCommand("xdotool mousemove 1200 1000").status != 0)
            return nullptr;
        owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{150, 120, 850, 620}, u"owner");
        if (!WaitFor([&] { return Viewable(XOf(owner)); }))
            return nullptr;
        auto* dlg = new TDialog;
        dlg->AddRef();
        auto before = m_backend->GetSurfaceIds();
        hWnd = dlg->CreateModeless(owner);
        if (hWnd == nullptr) {
            dlg->Release();
            return nullptr;
        }
        surface = NewSurface(before, m_backend->GetSurfaceIds());
        window = m_backend->GetSurfaceWindow(surface);
        return dlg;
    }
    template <class TDialog>
    void CloseOnScreen(TDialog* dlg, HWND hWnd, HWND owner) {
        DestroyWindow(hWnd);
        DestroyWindow(owner);
        Pump();
        dlg->Release();
    }

    // A dialog of the class rendered headless, then opened on the X server: the screen shows what
    // the headless backend rendered. A shot name takes a screenshot of it first (Shoot).
    template <class TDialog>
    void ExpectDialogAsHeadless(const std::string& shot = {}) {
        int width = 0;
        std::string headless = HeadlessRendering<TDialog>(width);
        ASSERT_FALSE(headless.empty()) << "the headless dialog showed";
        OpenLayer(true);
        HWND owner = nullptr, h = nullptr;
        NerSurfaceId surface = 0;
        ::Window window = 0;
        TDialog* dlg = OpenOnScreen<TDialog>(owner, h, surface, window);
        ASSERT_NE(nullptr, dlg);
        ASSERT_TRUE(WaitSettled(window, {}));
        if (!shot.empty())
            Shoot(window, shot);
        ExpectShowsAsHeadless(surface, window, headless, width);
        CloseOnScreen(dlg, h, owner);
    }

    // Serves the layer until the window's buffer and the screen both show the headless picture,
    // at most the limit (on a loaded machine a repaint may still be on its way, and a caret
    // blinks), then compares them for the report, which names the area that differs.
    void ExpectSettlesAsHeadless(NerSurfaceId surface, ::Window window, const std::string& headless,
                                 int width, int limitMs = 30000, const std::vector<RECT>& blank = {}) {
        const std::string wanted = Blanked(headless, width, blank);
        WaitFor(
            [&] {
                int w = 0;
                return Difference(wanted, Blanked(RgbOf(surface, w), width, blank), width).empty() &&
                       Difference(wanted, Blanked(ScreenRgbOf(window), width, blank), width).empty();
            },
            limitMs);
        ExpectShowsAsHeadless(surface, window, headless, width, blank);
    }

    // Serves the layer until the window is viewable with the X input focus, the state holds and
    // the layer has presented nothing new for the given number of rounds.
    bool WaitSettled(::Window window, const std::function<bool()>& state, int quietRounds = 5) {
        SettleWatch watch;
        return WaitFor([&] { return SettledRound(window, watch, quietRounds) && (!state || state()); });
    }
};

// A suite that shows one toolkit window first on a headless backend, then on the X server, and
// expects the screen to show what the headless backend rendered.
class X11AsHeadlessTest : public X11Test {
protected:
    // make() gives a new window each time it is called; shot names the screenshot taken into
    // the folder $KR_TEST_SHOTS names, when it is set; settle lets the headless window's
    // deferred layouts run before its picture is taken.
    template <class Make>
    void ExpectWindowAsHeadless(Make make, RECT r, const char16_t* title, const std::string& shot,
                                bool settle = false) {
        CloseLayer();
        std::string headless;
        int width = 0;
        {
            CNerHeadlessBackend backend;
            ASSERT_TRUE(NerGuiInitialize(&backend));
            auto* w = make();
            w->AddRef();
            auto before = backend.GetSurfaceIds();
            HWND h = w->Create(nullptr, &r, title, WS_POPUP | WS_VISIBLE);
            ASSERT_NE(nullptr, h);
            Pump();
            // With settle, the layouts a first layout defers (a pane that learns its height from
            // its width) run first: they wait on the backend's clock, which only the test moves,
            // and the rendering is taken once the picture stands still, as the X server's is.
            const NerSurfaceId surface = NewSurface(before, backend.GetSurfaceIds());
            headless = RgbOf(surface, width);
            for (int round = 0, still = 0; settle && round < 50 && still < 3; ++round) {
                backend.AdvanceClock(100);
                Pump();
                const std::string now = RgbOf(surface, width);
                still = now == headless ? still + 1 : 0;
                headless = now;
            }
            DestroyWindow(h);
            Pump();
            w->Release();
            NerGuiShutdown();
        }
        ASSERT_FALSE(headless.empty()) << "the headless window showed";

        OpenLayer(true);
        auto* w = make();
        w->AddRef();
        auto before = m_backend->GetSurfaceIds();
        HWND h = w->Create(nullptr, &r, title, WS_POPUP | WS_VISIBLE);
        ASSERT_NE(nullptr, h);
        NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
        ::Window window = m_backend->GetSurfaceWindow(surface);
        WaitQuiet(window);
        Shoot(window, shot);
        ExpectShowsAsHeadless(surface, window, headless, width);
        DestroyWindow(h);
        Pump();
        w->Release();
    }

    // Serves the layer until the window is viewable and five rounds presented nothing new.
    void WaitQuiet(::Window window) {
        uint64_t presents = ~uint64_t{0};
        int quiet = 0;
        ASSERT_TRUE(WaitFor([&] {
            m_backend->Sync();
            uint64_t now = m_backend->GetPresentCount();
            quiet = now == presents ? quiet + 1 : 0;
            presents = now;
            return Viewable(window) && quiet >= 5;
        }));
    }
};

// The same with the toolkit's texts in the Western code page, as the demo windows take them.
class X11AsHeadlessWesternTest : public X11AsHeadlessTest {
protected:
    static UINT WesternCodePage() { return 1252; }
    void SetUp() override {
        X11AsHeadlessTest::SetUp();
        SetCodePageProvider(&WesternCodePage);
    }
    void TearDown() override {
        SetCodePageProvider(nullptr);
        X11AsHeadlessTest::TearDown();
    }
};

} // namespace NER::gui::test
