// The file-system views' message boxes, headless, answered at each idle of their modal loop:
// the count-down on the virtual clock that ends with the default button's id at the first tick
// past the time, a box without count-down that waits however long, the check box shown only
// when asked for and read back as 0 or 1, the caption, the marker and the two log lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-msg-box.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/tests/support/fileops_test_util.h"
#include "windows-gui/gui/NerMsgBox.h"

namespace {

using browsertest::S;
using NER::gui::test::RunModalSteps;

std::string TextOf(HWND h) {
    char16_t buf[512] = {};
    GetWindowTextW(h, buf, 512);
    return S(CStringW(buf));
}

class FsMsgBox : public NER::gui::test::GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
        Pump();
    }

protected:
    HWND m_owner = nullptr;
};

TEST_F(FsMsgBox, TheCountDownEndsWithTheDefaultButtonAtTheFirstTickPastTheTime) {
    struct Case {
        const char* name;
        UINT type;
        int seconds;
        int result;
        // The count-down line at the start, then after each half second.
        std::vector<std::string> lines;
    };
    auto closing = [](std::vector<int> counts) {
        std::vector<std::string> out;
        for (int n : counts)
            out.push_back("Closing in " + std::to_string(n) + " seconds");
        return out;
    };
    // The line changes only at the once-a-second ticks: whole seconds left, plus one.
    const Case cases[] = {
        {"five seconds, Yes the default", MB_YESNO | MB_ICONQUESTION, 5, IDYES,
         closing({5, 5, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1})},
        {"two seconds, the second button the default", MB_YESNOCANCEL | MB_DEFBUTTON2, 2, IDNO,
         closing({2, 2, 2, 2, 1, 1})},
        {"one second, a box of one button", MB_OK, 1, IDOK, closing({1, 1, 1, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        int halves = 0;
        bool markerHidden = false;
        std::string caption, marker;
        auto look = [&](HWND d) {
            if (halves == 0) {
                caption = TextOf(d);
                HWND m = GetDlgItem(d, CNerMsgBox::kMarkerId);
                marker = TextOf(m);
                markerHidden = m != nullptr && !IsWindowVisible(m);
            }
            lines.push_back(TextOf(GetDlgItem(d, CNerMsgBox::kCountdownId)));
            m_backend.AdvanceClock(500);
            ++halves;
        };
        std::vector<std::function<void(HWND)>> steps(40, look);
        const INT_PTR r = RunModalSteps(
            [&] { return KrFsMsgBoxTimeout(m_owner, u"Stop the copy?", c.type, c.seconds); }, steps);
        EXPECT_EQ(r, c.result) << "the default button's id";
        EXPECT_EQ(lines, c.lines);
        // The tick at (seconds + 1) * 1000 ms is the first one past the limit.
        EXPECT_EQ(halves, 2 * (c.seconds + 1)) << "ended at that tick, not before, not after";
        EXPECT_EQ(caption, "Korvelan");
        EXPECT_EQ(marker, "_Korvelan_Dialog_220373_");
        EXPECT_TRUE(markerHidden);
        Pump();
    }
}

TEST_F(FsMsgBox, WithoutSecondsTheBoxWaitsForTheUser) {
    int waited = 0;
    bool countdown = true, check = true;
    auto wait = [&](HWND d) {
        countdown = countdown && GetDlgItem(d, CNerMsgBox::kCountdownId) != nullptr;
        check = check && GetDlgItem(d, CNerMsgBox::kCheckBoxId) != nullptr;
        m_backend.AdvanceClock(60 * 1000);
        ++waited;
    };
    std::vector<std::function<void(HWND)>> steps(10, wait);
    steps.push_back([](HWND d) { SendMessageW(GetDlgItem(d, IDCANCEL), BM_CLICK, 0, 0); });
    const INT_PTR r =
        RunModalSteps([&] { return KrFsMsgBoxTimeout(m_owner, u"Retry?", MB_RETRYCANCEL, 0); }, steps);
    EXPECT_EQ(r, IDCANCEL) << "the button pressed after ten minutes";
    EXPECT_EQ(waited, 10);
    EXPECT_FALSE(countdown) << "no count-down line";
    EXPECT_FALSE(check) << "a timed box never has the check box";
}

TEST_F(FsMsgBox, TheCheckBoxIsShownOnlyWhenAskedForAndReadBack) {
    struct Case {
        const char* name;
        bool given;
        int before;
        bool click; // the user clicks the check box once
        WPARAM press;
        bool shown, tickedAtStart;
        int result, after;
    };
    const Case cases[] = {
        {"no check", false, 0, false, IDYES, false, false, IDYES, 0},
        {"1: ticked, left so", true, 1, false, IDNO, true, true, IDNO, 1},
        {"7 counts as ticked, then cleared", true, 7, true, IDYES, true, true, IDYES, 0},
        {"0: clear, then ticked", true, 0, true, IDNO, true, false, IDNO, 1},
        {"0: clear, left so", true, 0, false, IDYES, true, false, IDYES, 0},
        {"ticked, then Escape", true, 0, true, 0, true, false, IDCANCEL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int check = c.before;
        bool shown = false, ticked = false;
        std::string label;
        const INT_PTR r = RunModalSteps(
            [&] {
                return KrFsMsgBox(m_owner, u"Replace the file?", MB_YESNO | MB_ICONQUESTION,
                                  c.given ? &check : nullptr);
            },
            {[&](HWND d) {
                 HWND box = GetDlgItem(d, CNerMsgBox::kCheckBoxId);
                 shown = box != nullptr && IsWindowVisible(box);
                 label = box != nullptr ? TextOf(box) : "";
                 ticked = box != nullptr && IsDlgButtonChecked(d, CNerMsgBox::kCheckBoxId) == BST_CHECKED;
                 if (c.click)
                     SendMessageW(box, BM_CLICK, 0, 0);
             },
             [&](HWND d) {
                 if (c.press == 0)
                     m_backend.KeyPress(VK_ESCAPE);
                 else
                     PostMessageW(d, WM_COMMAND, c.press, 0);
             }});
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(ticked, c.tickedAtStart);
        if (c.shown)
            EXPECT_EQ(label, "Do not ask me again");
        EXPECT_EQ(check, c.given ? c.after : c.before) << "untouched when not given";
        Pump();
    }
}

TEST_F(FsMsgBox, TheTextAndTheAnswerGoToTheLog) {
    fileopstest::MainLogCatcher log;
    int check = 0;
    RunModalSteps([&] { return KrFsMsgBox(m_owner, u"Delete \"a.txt\"?", MB_YESNO, &check); },
                  {[](HWND d) { PostMessageW(d, WM_COMMAND, IDNO, 0); }});
    RunModalSteps([&] { return KrFsMsgBoxTimeout(m_owner, u"Copy done.", MB_OK, 30); },
                  {[](HWND d) { PostMessageW(d, WM_COMMAND, IDOK, 0); }});
    RunModalSteps(
        [&] { return KrFsMsgBox(m_owner, u"Connect to sftp://bob:Pw-s3cret-Zq@host/x?", MB_YESNO); },
        {[](HWND d) { PostMessageW(d, WM_COMMAND, IDYES, 0); }});
    // An owner that is no window: the box cannot be made, and that is logged as well.
    const int bad = KrFsMsgBox(reinterpret_cast<HWND>(static_cast<intptr_t>(0x7ffe1234)), u"Nobody", MB_OK);
    const std::string text = log.Text();
    std::vector<std::string> found;
    for (const std::string& line :
         {std::string("KrFsMsgBox: Delete \"a.txt\"?"), std::string("KrFsMsgBox: return 7"),
          std::string("KrFsMsgBoxTimeout: Copy done."), std::string("KrFsMsgBoxTimeout: return 1"),
          std::string("KrFsMsgBox: Connect to sftp://bob:***@host/x?"), std::string("KrFsMsgBox: return 6"),
          std::string("KrFsMsgBox: Nobody"), "KrFsMsgBox: return " + std::to_string(bad)}) {
        const size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line << " in\n" << text;
        found.push_back(at == std::string::npos ? "" : line);
    }
    EXPECT_LE(bad, 0) << "the failure value";
    // In the order written.
    size_t last = 0;
    for (const std::string& line : found) {
        const size_t at = text.find(line, last);
        EXPECT_NE(at, std::string::npos) << line;
        last = at == std::string::npos ? last : at + 1;
    }
}

} // namespace
