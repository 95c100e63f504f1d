// runpad on an X server (tools/with-xvfb starts one for the suite): "echo hi" typed with xdotool
// and Enter run the command as they do headless, and the window then shows on the screen what
// the headless rendering of the same keys shows, pixel for pixel; so does a window started on a
// command that lists files of Japanese names (the headless suite checks that rendering's glyphs
// and layout).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/images/image-codecs.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "platform/pathcodec.h"
#include "portable/tests/support/test_util.h"
#include "runpad/main-frame.h"
#include "runpad/tests/support.h"

// Xlib's event name stands in the way of the headless backend's key call.
#undef KeyPress

namespace KrRunpad {
namespace {

using NER::gui::NerSurfaceId;

// The whole expected content of the output edit. The tests compare it for equality, so it serves
// both as the sign that the run has ended and as the check that the command ran just once.
const std::u16string kLog = u"--- echo hi ---\r\nhi\r\n--- End of Log ---\r\n\r\n";

// The frame's surface: a new one of the frame's size.
NerSurfaceId FrameSurface(const std::vector<NerSurfaceId>& before, const std::vector<NerSurfaceId>& now,
                          const std::function<RECT(NerSurfaceId)>& rectOf, HWND frame) {
    // Surfaces listed in before are skipped, so the caller must take that list before it starts
    // the frame. The result is 0 when nothing fits, and both tests assert against that.
    RECT want{};
    GetWindowRect(frame, &want);
    for (NerSurfaceId id : now) {
        if (std::find(before.begin(), before.end(), id) != before.end())
            continue;
        RECT r = rectOf(id);
        // Only the size counts, not the position: a frame at (100,50)-(500,350) matches a new 400
        // by 300 surface wherever it lies. If several fit, the first in the order of now wins.
        if (r.right - r.left == want.right - want.left && r.bottom - r.top == want.bottom - want.top)
            return id;
    }
    return 0;
}

class X11Runpad : public NER::gui::test::X11Test {};

// The headless run comes first and is torn down completely before the X layer opens, because each
// half initializes the GUI layer with its own backend.
TEST_F(X11Runpad, ATypedEchoHiRunsAndTheScreenShowsTheHeadlessRendering) {
    CloseLayer();
    // Declared outside the block because the frame and backend that produce the pixels are gone by
    // the time the screen is compared.
    std::string headless;
    int width = 0;
    {
        NER::gui::CNerHeadlessBackend backend;
        ASSERT_TRUE(NER::gui::NerGuiInitialize(&backend));
        auto before = backend.GetSurfaceIds();
        CMainFrame frame;
        ASSERT_TRUE(RunpadStart(frame, u"", SW_SHOW));
        NerSurfaceId surface = FrameSurface(
            before, backend.GetSurfaceIds(),
            [&](NerSurfaceId id) {
                NER::gui::CNerHeadlessBackend::Surface s;
                backend.GetSurface(id, s);
                return s.rect;
            },
            frame.m_hWnd);
        ASSERT_NE(0u, surface);
        // The focus change is pumped through before the first key, so the keys find the focus
        // already in place.
        backend.Focus(surface);
        Pump();
        // A letter's virtual key code is its uppercase ASCII value while the text keeps the case:
        // 'e' goes out as key 0x45 with the text "e".
        for (char c : std::string("echo hi"))
            backend.KeyPress(c == ' ' ? VK_SPACE : static_cast<UINT>(std::toupper(c)), std::u16string(1, c));
        backend.KeyPress(VK_RETURN, u"\r");
        ASSERT_TRUE(test::PumpUntil([&] { return test::Text(frame.m_view.OutputEdit()) == kLog; },
                                    [&](MSG* m) { return frame.PreTranslateMessage(m) != FALSE; }));
        Pump();
        headless = NER::gui::test::RgbOf(surface, width);
        // The frame goes, and its last messages are pumped, while the backend is still
        // initialized.
        frame.DestroyWindow();
        Pump();
        NER::gui::NerGuiShutdown();
    }
    ASSERT_FALSE(headless.empty());

    OpenLayer(true);
    // The headless run gets no mouse input, so the pointer is put in a fixed place before the
    // window opens; hovering over a control could change its look.
    ASSERT_EQ(0, NER::gui::test::RunCommand("xdotool mousemove 1200 1000").status);
    auto before = m_backend->GetSurfaceIds();
    CMainFrame frame;
    ASSERT_TRUE(RunpadStart(frame, u"", SW_SHOW));
    NerSurfaceId surface = FrameSurface(
        before, m_backend->GetSurfaceIds(),
        [&](NerSurfaceId id) { return Geometry(m_backend->GetSurfaceWindow(id)); }, frame.m_hWnd);
    ASSERT_NE(0u, surface);
    ::Window window = m_backend->GetSurfaceWindow(surface);
    // xdotool types into whichever window has the focus, so the frame must have settled before
    // typing starts.
    ASSERT_TRUE(Settled(window));
    // The typing runs beside this thread, which has to keep pumping messages for the keys to be
    // handled. Return is sent only if the text was typed without error.
    auto typing = RunBeside("xdotool type --delay 40 'echo hi' && xdotool key Return");
    ASSERT_TRUE(test::PumpUntil(
        [&] {
            // A wait of zero seconds only polls, so the pump is never held up. Requiring the
            // future to be ready also means the get() below returns at once.
            return typing.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                   test::Text(frame.m_view.OutputEdit()) == kLog;
        },
        [&](MSG* m) { return frame.PreTranslateMessage(m) != FALSE; }))
        << test::Narrow(test::Text(frame.m_view.OutputEdit())) << "|"
        << test::Narrow(test::Text(frame.m_view.CommandEdit()));
    EXPECT_EQ(0, typing.get().status);
    EXPECT_EQ(u"echo hi", test::Text(frame.m_view.CommandEdit()));
    // The log can be complete before its last painting has reached the screen, hence a second wait
    // before the pixels are read.
    ASSERT_TRUE(Settled(window));
    std::string screen = NER::gui::test::ScreenRgbOf(window);
    ASSERT_FALSE(screen.empty()) << "the window was read off the screen";
    // Optional picture for looking at a failure by eye; the command's result is ignored, so it
    // cannot fail the test.
    if (const char* keep = getenv("KR_X11_RUNPAD_SHOT"))
        NER::gui::test::RunCommand("import -window " + NER::gui::test::Hex(window) + " " + keep);
    EXPECT_EQ("", NER::gui::test::Difference(headless, screen, width)) << "on the screen";
    frame.DestroyWindow();
    Pump();
}

TEST_F(X11Runpad, JapaneseNamesShowOnTheScreenAsTheHeadlessRenderingDrawsThem) {
    testutil::TempFolder root("kr-runpad-x11-names");
    const std::string folder = root.Path() + "/\u66f8\u985e";
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    for (const char* name : {"\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt",
                             "\u5199\u771f\u30d5\u30a9\u30eb\u30c0\u306e\u4e00\u89a7.csv"})
        std::ofstream(std::filesystem::u8path(folder + "/" + name)) << "x";
    // Both runs use this one command and folder. The log's first line repeats the command, so a
    // different temporary path would change the text and the pixels.
    const std::u16string command = NerPathFromBytes("ls -1 " + folder);
    // Waits for the closing line alone, since the listing includes a temporary path. No message
    // filter is passed because this test types nothing.
    const auto ended = [](CMainFrame& frame) {
        return test::PumpUntil([&] {
            return test::Text(frame.m_view.OutputEdit()).find(u"--- End of Log ---") != std::u16string::npos;
        });
    };

    CloseLayer();
    std::string headless;
    std::u16string headlessText;
    int width = 0;
    {
        NER::gui::CNerHeadlessBackend backend;
        ASSERT_TRUE(NER::gui::NerGuiInitialize(&backend));
        auto before = backend.GetSurfaceIds();
        CMainFrame frame;
        ASSERT_TRUE(RunpadStart(frame, command, SW_SHOW));
        NerSurfaceId surface = FrameSurface(
            before, backend.GetSurfaceIds(),
            [&](NerSurfaceId id) {
                NER::gui::CNerHeadlessBackend::Surface s;
                backend.GetSurface(id, s);
                return s.rect;
            },
            frame.m_hWnd);
        ASSERT_NE(0u, surface);
        ASSERT_TRUE(ended(frame));
        Pump();
        // Kept so that a different listing shows up as a text mismatch, apart from a difference in
        // drawing.
        headlessText = test::Text(frame.m_view.OutputEdit());
        headless = NER::gui::test::RgbOf(surface, width);
        frame.DestroyWindow();
        Pump();
        NER::gui::NerGuiShutdown();
    }
    ASSERT_FALSE(headless.empty());

    OpenLayer(true);
    ASSERT_EQ(0, NER::gui::test::RunCommand("xdotool mousemove 1200 1000").status);
    auto before = m_backend->GetSurfaceIds();
    CMainFrame frame;
    ASSERT_TRUE(RunpadStart(frame, command, SW_SHOW));
    NerSurfaceId surface = FrameSurface(
        before, m_backend->GetSurfaceIds(),
        [&](NerSurfaceId id) { return Geometry(m_backend->GetSurfaceWindow(id)); }, frame.m_hWnd);
    ASSERT_NE(0u, surface);
    ::Window window = m_backend->GetSurfaceWindow(surface);
    // The output must be complete before the window is waited on, or a half-filled log could count
    // as settled.
    ASSERT_TRUE(ended(frame));
    EXPECT_EQ(test::Text(frame.m_view.OutputEdit()), headlessText);
    ASSERT_TRUE(Settled(window));
    std::string screen = NER::gui::test::ScreenRgbOf(window);
    ASSERT_FALSE(screen.empty()) << "the window was read off the screen";
    if (const char* keep = getenv("KR_X11_RUNPAD_NAMES_SHOT"))
        NER::gui::test::RunCommand("import -window " + NER::gui::test::Hex(window) + " " + keep);
    EXPECT_EQ("", NER::gui::test::Difference(headless, screen, width)) << "on the screen";
    frame.DestroyWindow();
    Pump();
}

} // namespace
} // namespace KrRunpad
