// The runner's message boxes, headless, answered at each idle of their modal loop on the virtual
// clock: the timed box closes itself with its default button 30 seconds after it opened and not
// before, the other waits however long for the user; both carry the caption "Korvelan Runner"
// and the hidden marker control the stop sequence looks for, are owned by the main frame's
// window when given no owner, and log the text before and the answer after. The program's
// default box hook shows the timed box with the icon it was asked for.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kr-runner/runner/runner-boxes.h"
#include "kr-runner/runner/runner-hooks.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/thread.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/main_log_file.h"
#include "windows-gui/gui/NerMsgBox.h"
#include "windows-gui/gui/NerShellUtil.h"

namespace {

using NER::gui::test::RunModalSteps;

std::string U8(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

std::string TextOf(HWND h) {
    char16_t buf[512] = {};
    GetWindowTextW(h, buf, 512);
    return U8(CStringW(buf));
}

class RunnerBoxes : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_frame = MakeTop("frame", WS_OVERLAPPEDWINDOW, RECT{0, 0, 800, 600});
        Pump();
    }
    void TearDown() override {
        NER::KrSetMsgBoxMainWindow(nullptr);
        GuiTest::TearDown();
    }

    // What a box showed when it opened.
    struct Seen {
        std::string caption, marker, text;
        bool markerHidden = false;
        bool found = false; // the stop sequence's search finds it
        HWND owner = nullptr;
        bool icon = false;
    };
    void Look(HWND d, Seen& seen) {
        seen.caption = TextOf(d);
        HWND m = GetDlgItem(d, CNerMsgBox::kMarkerId);
        seen.marker = TextOf(m);
        seen.markerHidden = m != nullptr && !IsWindowVisible(m);
        seen.text = TextOf(GetDlgItem(d, CNerMsgBox::kTextId));
        seen.found = NerFindDialogByMarker(u"_Korvelan_Dialog_220373_") == d;
        seen.owner = GetWindow(d, GW_OWNER);
        seen.icon = GetDlgItem(d, CNerMsgBox::kIconId) != nullptr;
    }

    testutil::MainLogFile m_log;
    HWND m_frame = nullptr;
};

TEST_F(RunnerBoxes, TheTimedBoxClosesItselfAfterThirtySecondsTheOtherWaits) {
    const struct Case {
        const char* what;
        bool timed;
        UINT type;
        int result;          // with nobody pressing a button
        const char* who;     // the log's lead
    } cases[] = {
        {"the timed box, an error", true, MB_OK | MB_ICONERROR, IDOK, "KrRunner MsgBoxTimeout"},
        {"the timed box, Yes and No", true, MB_YESNO | MB_ICONWARNING, IDYES, "KrRunner MsgBoxTimeout"},
        {"the box that waits", false, MB_OK | MB_ICONWARNING, 999, "KrRunner MsgBox"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        uint64_t start = 0, open = 0;
        int idles = 0;
        // Each idle moves the clock half a second on; 70 idles are 35 seconds.
        auto step = [&](HWND d) {
            if (idles++ == 0) {
                start = m_backend.NowMs();
                Look(d, seen);
            }
            open = m_backend.NowMs() - start;
            m_backend.AdvanceClock(500);
        };
        std::vector<std::function<void(HWND)>> steps(70, step);
        const CStringW text = u"Cannot Start GUI: no display";
        const INT_PTR r = RunModalSteps(
            [&] {
                return c.timed ? NER::KrRunnerMessageBoxTimeout(m_frame, text, c.type)
                               : NER::KrRunnerMessageBox(m_frame, text, c.type);
            },
            steps);
        Pump();
        EXPECT_EQ(c.result, r);
        if (c.timed) {
            EXPECT_GE(open, 30000u) << "open until its time";
            EXPECT_LE(open, 31000u) << "and closed then";
        } else {
            EXPECT_GE(open, 34000u) << "still open when the steps ran out";
        }
        EXPECT_EQ("Korvelan Runner", seen.caption);
        EXPECT_EQ("_Korvelan_Dialog_220373_", seen.marker);
        EXPECT_TRUE(seen.markerHidden);
        EXPECT_TRUE(seen.found);
        EXPECT_EQ("Cannot Start GUI: no display", seen.text);
        EXPECT_EQ(m_frame, seen.owner);
        EXPECT_TRUE(seen.icon);
        const std::string log = m_log.NewText();
        const std::string opened = std::string(c.who) + ": Cannot Start GUI: no display\n";
        const std::string closed = std::string(c.who) + ": return " + std::to_string(c.result) + "\n";
        ASSERT_NE(std::string::npos, log.find(opened)) << log;
        EXPECT_NE(std::string::npos, log.find(closed, log.find(opened))) << log;
    }
}

// The box's modal loop turns through the thread's message filter whether it has an owner or
// not: the test's steps run there, on the box found by its marker.
std::function<void(HWND)> g_filterStep;
LRESULT FilterStep(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_DIALOGBOX && g_filterStep) {
        if (HWND d = NerFindDialogByMarker(u"_Korvelan_Dialog_220373_"))
            g_filterStep(d);
        PostThreadMessageW(NerPlatformThreadId(), WM_NULL, 0, 0);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A box given no owner is owned by the main frame's window once it is registered, and by
// nothing before; a button pressed is the answer.
TEST_F(RunnerBoxes, ABoxWithoutOwnerIsTheFramesOnceItIsRegistered) {
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &FilterStep, nullptr, NerPlatformThreadId());
    ASSERT_NE(nullptr, hook);
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "frame registered" : "no frame yet");
        NER::KrSetMsgBoxMainWindow(registered ? m_frame : nullptr);
        Seen seen;
        int turns = 0;
        g_filterStep = [&](HWND d) {
            if (turns++ == 0)
                Look(d, seen);
            else if (turns == 3)
                SendMessageW(GetDlgItem(d, IDNO), BM_CLICK, 0, 0);
            else if (turns > 400)
                EndDialog(d, 998);
        };
        PostThreadMessageW(NerPlatformThreadId(), WM_NULL, 0, 0);
        const int r = NER::KrRunnerMessageBox(nullptr, u"Stop the runner?", MB_YESNO);
        g_filterStep = nullptr;
        Pump();
        EXPECT_EQ(IDNO, r);
        EXPECT_EQ(registered ? m_frame : nullptr, seen.owner);
        EXPECT_FALSE(seen.icon) << "no icon asked for";
    }
    UnhookWindowsHookEx(hook);
}

// The program's box hook is the timed box, with the icon of the kind of message; before the
// window layer is up it writes the log line alone.
TEST_F(RunnerBoxes, TheProgramsBoxHookShowsTheTimedBox) {
    NER::KrSetMsgBoxMainWindow(m_frame);
    const NER::KrRunnerHooks hooks = NER::KrDefaultRunnerHooks();
    Seen seen;
    uint64_t start = 0, open = 0;
    int idles = 0;
    std::vector<std::function<void(HWND)>> steps(70, [&](HWND d) {
        if (idles++ == 0) {
            start = m_backend.NowMs();
            Look(d, seen);
        }
        open = m_backend.NowMs() - start;
        m_backend.AdvanceClock(500);
    });
    RunModalSteps(
        [&] {
            hooks.showBox(u"Kr-Runner is already running", NER::KR_RUNNER_BOX_ERROR);
            return INT_PTR{0};
        },
        steps);
    Pump();
    EXPECT_EQ("Korvelan Runner", seen.caption);
    EXPECT_EQ("Kr-Runner is already running", seen.text);
    EXPECT_TRUE(seen.icon);
    EXPECT_GE(open, 30000u);
    EXPECT_LE(open, 31000u);
    EXPECT_NE(std::string::npos, m_log.NewText().find("KrRunner MsgBoxTimeout: return 1\n"));
}

} // namespace
