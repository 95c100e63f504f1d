// The system library's message box over the layer's dialog manager, headless: the button sets
// and defaults, the layout in dialog units, the controls and their order, the check box read
// back, Escape, and the countdown on the virtual clock ending with the default button.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/NerMsgBox.h"

namespace NER::gui::test {
namespace {

// Each UTF-16 unit is cut to one char, so this is right for ASCII only. The texts compared here
// are ASCII; an accented letter would come out as a wrong byte.
std::string Utf8(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// The buffer starts as zeros and GetWindowTextW ends what it writes, so a window without text
// gives an empty string. A text of more than 1023 units would be cut.
std::u16string TextOf(HWND h) {
    char16_t buf[1024] = {};
    GetWindowTextW(h, buf, 1024);
    return buf;
}

using Step = std::function<void(HWND box)>;

// Runs a real modal box from a script. DoModal blocks the test, so the steps run from inside the
// box's own loop: the owner gets WM_ENTERIDLE whenever the loop has nothing to do, and the handler
// set in SetUp takes one step from the list each time.
class GuiMsgBox : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Each idle of the box's modal loop runs the next step, then asks for another idle; a
        // script that leaves the box open ends it after a while.
        Handlers()[WM_ENTERIDLE] = [this](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            // WM_ENTERIDLE carries the handle of the idle dialog in lParam; the window that
            // receives the message is the owner.
            auto box = reinterpret_cast<HWND>(lp);
            if (!m_steps.empty()) {
                // The step is copied and taken off the list before it runs. A step that makes the
                // box go idle again while it is still running then meets the next step, not
                // itself.
                Step s = m_steps.front();
                m_steps.erase(m_steps.begin());
                s(box);
            } else if (++m_idles > 200) {
                // Only idles with no step left are counted, so a long script is not cut short. The
                // 201st such idle posts the command, which keeps a box that nothing closes from
                // hanging the test run.
                PostMessageW(box, WM_COMMAND, IDHELP_END, 0);
            }
            // Without a new message the loop would wait after this idle and the next step would
            // never run. WM_NULL does nothing itself, but handling it brings the loop back to
            // idle.
            PostMessageW(box, WM_NULL, 0, 0);
            r = 0;
            return true;
        };
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
    }

    // Returns what DoModal returned, the id that ended the box. Steps may capture the test's
    // locals by reference, because they run before this returns. A box that closes too early
    // leaves steps in the list, and the check after DoModal reports how many.
    INT_PTR Run(CNerMsgBox& box, std::vector<Step> steps) {
        m_steps = std::move(steps);
        m_idles = 0;
        INT_PTR r = box.DoModal(m_owner);
        EXPECT_TRUE(m_steps.empty()) << m_steps.size() << " steps were not run";
        return r;
    }

    static constexpr WPARAM IDHELP_END = 9;
    HWND m_owner = nullptr;
    std::vector<Step> m_steps;
    int m_idles = 0;
};

TEST_F(GuiMsgBox, ButtonSetsAndTheirDefaults) {
    struct Row {
        UINT type;
        // Index 0 is the rightmost button, and GetDefaultIndex counts in this order too: for
        // MB_YESNOCANCEL the default IDYES is index 2. In the rows below MB_DEFBUTTON2 changes the
        // default only for the set of three; with one or two buttons it stays IDOK.
        std::vector<int> stored; // right to left
        int defaultId;
    } rows[] = {
        {MB_OK, {IDOK}, IDOK},
        {MB_OKCANCEL, {IDCANCEL, IDOK}, IDOK},
        {MB_ABORTRETRYIGNORE, {IDIGNORE, IDRETRY, IDABORT}, IDRETRY},
        {MB_YESNOCANCEL, {IDCANCEL, IDNO, IDYES}, IDYES},
        {MB_YESNO, {IDNO, IDYES}, IDYES},
        {MB_RETRYCANCEL, {IDCANCEL, IDRETRY}, IDRETRY},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, {IDCANCEL, IDNO, IDYES}, IDNO},
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDCANCEL, IDOK}, IDOK},
        {MB_OK | MB_DEFBUTTON2, {IDOK}, IDOK},
    };
    for (const auto& row : rows) {
        CNerMsgBox box(row.type);
        EXPECT_EQ(row.stored, box.GetButtons()) << std::hex << row.type;
        // Guards the subscript on the next line. An ASSERT leaves the test at once, where an
        // EXPECT would go on and read past the end of the vector.
        ASSERT_LT(box.GetDefaultIndex(), static_cast<int>(box.GetButtons().size()));
        EXPECT_EQ(row.defaultId, box.GetButtons()[box.GetDefaultIndex()]) << std::hex << row.type;
    }
    EXPECT_EQ("&Try Again", Utf8(std::u16string(CNerMsgBox::GetButtonText(IDTRYAGAIN).GetString())));
    EXPECT_EQ("&Yes", Utf8(std::u16string(CNerMsgBox::GetButtonText(IDYES).GetString())));
}

TEST_F(GuiMsgBox, TheLayoutInDialogUnits) {
    CNerMsgBox three(MB_YESNOCANCEL);
    three.SetTexts(CStringW(u"Korvelan"), CStringW(u"Go?"));
    EXPECT_EQ(144, three.GetDialogRect().right) << "just wide enough for three buttons";
    // The box is 24 units higher than its text when there is neither a countdown nor a check box,
    // whatever height the font gives the text.
    EXPECT_EQ(three.GetTextRect().bottom - three.GetTextRect().top + 24, three.GetDialogRect().bottom);

    CNerMsgBox icon(MB_OK | MB_ICONQUESTION);
    icon.SetTexts(CStringW(u"Korvelan"), CStringW(u"Go?"));
    EXPECT_GT(icon.GetTextRect().left, 4) << "the text moves right of the icon";
    CNerMsgBox plain(MB_OK);
    plain.SetTexts(CStringW(u"Korvelan"), CStringW(u"Go?"));
    EXPECT_EQ(4, plain.GetTextRect().left) << "no icon, no indent";

    // Sixty times five characters make 300, far more than one line of 400 units holds, so this
    // text has to wrap.
    std::u16string longText;
    for (int i = 0; i < 60; ++i)
        longText += u"word ";
    CNerMsgBox wide(MB_OK);
    wide.SetTexts(CStringW(u"Korvelan"), CStringW(longText.c_str()));
    // Wrapped at 400: the measured width, 12 more, and the margins of 16 make the box.
    EXPECT_LE(wide.GetDialogRect().right, 400 + 12 + 16) << "wrapped at 400";
    EXPECT_GT(wide.GetDialogRect().right, 300);
    // The content ends 4 units before the box's right edge, the same margin as the 4 on the left
    // of a text without an icon.
    EXPECT_EQ(wide.GetDialogRect().right - 4, wide.GetTextRect().right)
        << "the text reaches the content's edge";
    EXPECT_GT(wide.GetTextRect().bottom - wide.GetTextRect().top,
              plain.GetTextRect().bottom - plain.GetTextRect().top);

    CNerMsgBox timed(MB_OK);
    timed.SetTimeout(30);
    timed.SetTexts(CStringW(u"Korvelan"), CStringW(u"Go?"));
    // Both boxes have the same type and texts, so the 12 units of difference come from the
    // time-out alone.
    EXPECT_EQ(plain.GetDialogRect().bottom + 12, timed.GetDialogRect().bottom) << "the countdown's band";
    CNerMsgBox checked(MB_OK);
    checked.SetCheckBox(false);
    // The text mixes both line ends on purpose: the lone \n becomes \r\n, while the \r\n that is
    // there already must not turn into \r\r\n.
    checked.SetTexts(CStringW(u"Korvelan"), CStringW(u"one\ntwo\r\nthree"));
    EXPECT_EQ("one\r\ntwo\r\nthree", Utf8(std::u16string(checked.GetText().GetString())));
}

TEST_F(GuiMsgBox, AQuestionWithTheCheckBoxAndTheMarker) {
    CNerMsgBox box(MB_YESNO | MB_ICONQUESTION);
    box.m_marker = u"_Korvelan_Dialog_220373_";
    box.SetCheckBox(false);
    box.SetTexts(CStringW(u"Korvelan"), CStringW(u"Delete the job?\nIt cannot be undone."));
    // Filled while the box is open and compared after it has ended, since the controls exist only
    // as long as the box does.
    std::vector<std::string> children;
    INT_PTR r = Run(box, {
                             [&](HWND d) {
                                 EXPECT_EQ(u"Korvelan", TextOf(d));
                                 EXPECT_FALSE(IsWindowEnabled(m_owner)) << "modal over its owner";
                                 // GW_CHILD gives the first child in the z-order and GW_HWNDNEXT
                                 // the one after it, so the list also fixes the order of the
                                 // controls. An entry is the id, "hidden" if so, and the text, as
                                 // in "6 &Yes".
                                 for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                                     children.push_back(std::to_string(GetDlgCtrlID(c)) +
                                                        (IsWindowVisible(c) ? "" : " hidden") + " " +
                                                        Utf8(TextOf(c)));
                                 }
                                 EXPECT_EQ(IDYES, GetDlgCtrlID(GetFocus())) << "Yes is the default";
                                 EXPECT_NE(nullptr, reinterpret_cast<HICON>(SendDlgItemMessageW(
                                                        d, CNerMsgBox::kIconId, STM_GETICON, 0, 0)));
                                 // The box starts unchecked, so one click checks it. The next step
                                 // ends the box with No, and GetCheckBox must still report the
                                 // check afterwards.
                                 SendDlgItemMessageW(d, CNerMsgBox::kCheckBoxId, BM_CLICK, 0, 0);
                             },
                             [](HWND d) { PostMessageW(d, WM_COMMAND, IDNO, 0); },
                         });
    EXPECT_EQ(IDNO, r);
    EXPECT_TRUE(box.GetCheckBox()) << "read back when a button ends the box";
    // The window order is the reverse of the stored one: Yes comes before No here, while
    // GetButtons lists IDNO first. The icon control, 101, has no text, which leaves the blank
    // after its number.
    EXPECT_EQ((std::vector<std::string>{"101 ", "102 Delete the job?\r\nIt cannot be undone.",
                                        "13749 hidden _Korvelan_Dialog_220373_", "104 Do not ask me again",
                                        "6 &Yes", "7 &No"}),
              children);
}

TEST_F(GuiMsgBox, EscapeEndsAnyBoxWithCancel) {
    CNerMsgBox box(MB_OK | MB_SYSTEMMODAL);
    box.SetTexts(CStringW(u"Korvelan"), CStringW(u"Done."));
    LONG exStyle = 0;
    INT_PTR r = Run(box, {[this, &exStyle](HWND d) {
                        // The style has to be read while the window exists; the key pressed next
                        // ends the box.
                        exStyle = GetWindowLongW(d, GWL_EXSTYLE);
                        m_backend.KeyPress(VK_ESCAPE);
                    }});
    EXPECT_EQ(IDCANCEL, r) << "also a box without a Cancel button";
    EXPECT_NE(0, exStyle & WS_EX_TOPMOST) << "system-modal makes it topmost";
    EXPECT_FALSE(box.GetCheckBox());
}

TEST_F(GuiMsgBox, TheCountdownClosesWithTheDefaultButton) {
    CNerMsgBox box(MB_YESNOCANCEL | MB_DEFBUTTON2);
    box.SetTimeout(3);
    box.SetTexts(CStringW(u"Korvelan"), CStringW(u"Stop the run?"));
    std::vector<std::string> lines;
    auto look = [&lines](HWND d) { lines.push_back(Utf8(TextOf(GetDlgItem(d, CNerMsgBox::kCountdownId)))); };
    // Looks first and moves the clock afterwards, so the four lines are read at 0, 1, 2 and 3
    // seconds. At 1 second 2 are left, plus one gives 3 again; at 3 seconds 0 are left and the
    // line says 1. The box is thus still open at its time-out of 3 seconds, and goes after the
    // fourth advance.
    auto second = [this, look](HWND d) {
        look(d);
        m_backend.AdvanceClock(1000);
    };
    INT_PTR r = Run(box, {second, second, second, second});
    EXPECT_EQ(IDNO, r) << "the default button's id";
    EXPECT_EQ((std::vector<std::string>{"Closing in 3 seconds", "Closing in 3 seconds",
                                        "Closing in 2 seconds", "Closing in 1 seconds"}),
              lines)
        << "the time-out at the start, then the whole seconds left plus one";
}

} // namespace
} // namespace NER::gui::test
