// The schedule dialog, headless: the field texts read into lists (white space, empty pieces,
// bad pieces), the editor built from a schedule, OK and Test with their normalising, messages
// and run tables, the entry point's modal run (OK commits, Cancel leaves the record), and the
// element dump against a tree built here from the dialog's description.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "korvelan/options/schedule-dlg.h"
#include "korvelan/tests/support/dialog_test_util.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "portable/ui/ner-ui-text-id.h"
#include "synclib/startup/language.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/ui/NerUIText.h"

namespace {

using korvelantest::S;
using korvelantest::Translate;

using NER::gui::test::RunModalSteps;

// Empty lists keep their place between the bars: "0||||" is Minute 0 with the other four empty.
// Day of Week stands before Day of Month here, which is not the order in which the dialog parses
// them.
std::string Lists(const KrTimeSchedule& s) {
    return S(s.Minute.ToString()) + "|" + S(s.Hour.ToString()) + "|" + S(s.DayOfWeek.ToString()) + "|" +
           S(s.DayOfMonth.ToString()) + "|" + S(s.Month.ToString());
}

// Every box shown is answered with OK; its text and icon are kept.
struct CBox {
    std::string text;
    bool error;
};
std::vector<CBox> g_boxes;
// A WH_MSGFILTER hook sees the messages of modal loops. The schedule dialog's own modal run comes
// with MSGF_DIALOGBOX too, so KrGetShownMsgBox decides whether a message box is up; without one
// the message just passes.
LRESULT AnswerBoxes(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_DIALOGBOX) {
        if (NER::CNerMsgBoxDlg* box = NER::KrGetShownMsgBox()) {
            const std::string text = korvelantest::MsgBoxText(box);
            // LoadIconW gives the same shared handle for a system icon each time, so equal handles
            // mean that the box shows the error icon.
            const bool error = box->GetIconImage() != nullptr &&
                               box->GetIconImage()->GetIcon() == ::LoadIconW(nullptr, IDI_ERROR);
            g_boxes.push_back({text, error});
            ::EndDialog(box->m_hWnd, IDOK);
            // Only then: a message posted at every filter call would keep a modal loop from
            // ever going idle.
            ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
        }
    }
    // The next hook's answer is handed back, so this hook holds no message back from its window.
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// The runs are listed from the present time on, so two calls for the same schedule can differ once
// the minute has turned.
std::string Table(const KrTimeSchedule& s) {
    CStringW table;
    s.ListNextRuns(10, table);
    return S(table);
}

// A run's row ends with a newline, so on a table from Table this is the number of runs.
int LineCount(const std::string& s) {
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

// An empty piece ends the reading without an error: "1,,2" gives 1, and ",5" gives nothing. A lone
// blank is not empty and fails. A bad piece keeps what came before it: "5, x,7" leaves 5, reports
// the piece together with its blank, and does not get to 7. The limits of the calendar are not
// checked at this stage, so 25 passes for any field.
TEST(ScheduleField, TextsReadIntoLists) {
    struct Case {
        const char16_t* text;
        bool ok;
        const char* list;  // the list's text afterwards
        const char* error; // when not ok
    } cases[] = {
        {u"", true, "", nullptr},
        {u"15", true, "15", nullptr},
        {u"03", true, "3", nullptr},
        {u"1-5,7,10-20/5", true, "1-5,7,10-20/5", nullptr},
        {u"1,,2", true, "1", nullptr},
        {u",5", true, "", nullptr},
        {u" 7", true, "7", nullptr},
        {u"1, 3,\t5", true, "1,3,5", nullptr},
        {u"1- 5/ 2", true, "1-5/2", nullptr},
        {u"1-5/x", true, "1-5", nullptr},
        {u"1-5/0", true, "invalid CIntRange", nullptr},
        {u"25", true, "25", nullptr},
        {u"x", false, "", "Bad int range: x"},
        {u"5, x,7", false, "5", "Bad int range:  x"},
        {u"-5", false, "", "Bad int range: -5"},
        {u"1 -5", true, "1", nullptr},
        {u" ", false, "", "Bad int range:  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(S(c.text));
        CIntRangeList list;
        // The list starts out with a 9, which no case expects, so a parse that did not clear it
        // first would show.
        list.AddTail(CIntRange(9, 9, 1));
        CStringW error;
        EXPECT_EQ(c.ok, KrParseScheduleField(c.text, list, error));
        EXPECT_EQ(c.list, S(list.ToString()));
        // The passing cases have a null error text, so it may be compared only after a failure.
        if (!c.ok)
            EXPECT_EQ(c.error, S(error));
    }
}

class ScheduleDialog : public korvelantest::ShownDialogTest<CJobScheduleDlg> {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        NER::KrRegisterBuiltInStrings();
        // The former translator is kept for TearDown to put back; the texts that the tests expect
        // come through Translate.
        m_previousTranslator = GetTextIDTranslator();
        SetTextIDTranslator(&Translate);
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 900, 700});
        g_boxes.clear();
        // Bound to this thread alone. Without the hook a box shown by Test or OK would wait for an
        // answer, and the test with it.
        m_hook = SetWindowsHookExW(WH_MSGFILTER, &AnswerBoxes, nullptr, ::NerPlatformThreadId());
        Pump();
    }
    void TearDown() override {
        // The dialog closes while the hook and the translator are still set, and before the owner
        // window under it is destroyed.
        Close();
        if (m_hook != nullptr)
            UnhookWindowsHookEx(m_hook);
        if (m_owner != nullptr)
            DestroyWindow(m_owner);
        GuiTest::TearDown();
        SetTextIDTranslator(m_previousTranslator);
    }

    CJobScheduleDlg* Open(const KrTimeSchedule& schedule) {
        Close();
        m_pShown = new CJobScheduleDlg();
        m_pShown->AddRef();
        // The schedule has to be set before BuildEditor, which fills the edits from it; the window
        // is created last, from the finished editor.
        m_pShown->m_schedule = schedule;
        m_pShown->BuildEditor();
        m_hShown = m_pShown->CreateModeless(m_owner);
        EXPECT_NE(nullptr, m_hShown);
        Pump();
        return m_pShown;
    }
    // The user's typing into the five fields: Minute, Hour, Day of Week, Day of Month, Month.
    void Type(std::initializer_list<const char16_t*> texts) {
        // Counts along EField, so the texts must come in the order of that enum and be no more
        // than its five fields.
        int field = 0;
        for (const char16_t* text : texts)
            m_pShown->GetEdit(static_cast<CJobScheduleDlg::EField>(field++))->SetEditText(text);
        Pump();
    }
    std::string Field(CJobScheduleDlg::EField field) { return S(m_pShown->GetEdit(field)->GetEditText()); }
    void Press(CNerUIButton* pButton) {
        // The click is handed straight to the button, without mouse, focus or window message;
        // PressingTestShowsOneBox covers the way of real input.
        CNerUIEvent click(NerUIEvent::Click, true);
        pButton->OnEvent(click);
        Pump();
    }

    HWND m_owner = nullptr;
    HHOOK m_hook = nullptr;
    NerUITextIDTranslator m_previousTranslator = nullptr;
};

// Uses the lists' own FromString and not KrParseScheduleField, so the starting schedules do not
// rest on the parser under test. A text that does not parse fails the test, but a schedule still
// comes back.
KrTimeSchedule ScheduleOf(const char16_t* minute, const char16_t* hour, const char16_t* dow,
                          const char16_t* dom, const char16_t* month) {
    KrTimeSchedule s;
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(s.Minute.FromString(minute, e, t));
    EXPECT_TRUE(s.Hour.FromString(hour, e, t));
    EXPECT_TRUE(s.DayOfWeek.FromString(dow, e, t));
    EXPECT_TRUE(s.DayOfMonth.FromString(dom, e, t));
    EXPECT_TRUE(s.Month.FromString(month, e, t));
    return s;
}

// The schedule whose lists' texts are joined by "|" in the order Minute, Hour, Day of Week, Day
// of Month, Month.
KrTimeSchedule FromLists(const char* lists) {
    std::vector<CStringW> texts;
    std::string rest = lists;
    // Splits at each bar and takes the rest as the last piece: "0|0||1|3" gives 0, 0, an empty
    // text, 1 and 3. When no bar is left, substr(0, npos) is the whole rest, and it is pushed
    // before the loop ends.
    for (size_t at = rest.find('|');; at = rest.find('|')) {
        texts.push_back(NER::NerUtf8ToWide(rest.substr(0, at).c_str()));
        if (at == std::string::npos)
            break;
        rest = rest.substr(at + 1);
    }
    EXPECT_EQ(5u, texts.size());
    // Keeps the loop below within five texts even when the check above has failed.
    texts.resize(5);
    KrTimeSchedule s;
    CStringW error;
    CIntRangeList* lists5[] = {&s.Minute, &s.Hour, &s.DayOfWeek, &s.DayOfMonth, &s.Month};
    // The parse result is not looked at. "invalid CIntRange", which is what a list with a step of
    // 0 prints, cannot be read back; the case that has it expects "(Never)" and does not compare
    // the table made from this schedule.
    for (size_t i = 0; i < 5; ++i)
        KrParseScheduleField(texts[i], *lists5[i], error);
    return s;
}

// A list is shown in its own notation: 1-31/10 stays a range with a step and is not spelled out as
// 1,11,21,31.
TEST_F(ScheduleDialog, TheFieldsShowTheSchedulesLists) {
    Open(ScheduleOf(u"0,30", u"8-17", u"1-5", u"1-31/10", u"12"));
    EXPECT_EQ("0,30", Field(CJobScheduleDlg::enMinute));
    EXPECT_EQ("8-17", Field(CJobScheduleDlg::enHour));
    EXPECT_EQ("1-5", Field(CJobScheduleDlg::enDayOfWeek));
    EXPECT_EQ("1-31/10", Field(CJobScheduleDlg::enDayOfMonth));
    EXPECT_EQ("12", Field(CJobScheduleDlg::enMonth));
}

// Test: what the fields show afterwards, the dialog's schedule, and the table shown. The table
// is the one of the minute the button was pressed in (the test takes it before and after).
TEST_F(ScheduleDialog, TestNormalisesRewritesAndListsTheRuns) {
    // The 10 in this text goes with the 10 runs that Table asks for.
    const std::string header = "Job will run at (1 year time table, first 10 runs):\n";
    struct Case {
        const char* what;
        std::vector<const char16_t*> typed; // Minute, Hour, Day of Week, Day of Month, Month
        const char* fields;                 // the five fields afterwards
        const char* lists;                  // the dialog's schedule afterwards
        bool never;
        int runs; // the rows of the table when the year is known to hold that many; else -1
    };
    // With all fields empty Minute becomes 0, which is one run an hour. With only a month, Minute
    // 0, Hour 0 and Day of Month 1 give midnight of its first day, so the year holds one run. Hour
    // 25 is accepted but matches no hour, hence "(Never)". In the last case the lists hold 1 and
    // 5, while the fields for Day of Week and Month keep their typed blanks. A count of -1 leaves
    // the rows uncounted.
    const Case cases[] = {
        {"the manual's example", {u"15", u"03", u"1,3,5", u"", u"3-10/3"}, "15|3|1,3,5||3-10/3",
         "15|3|1,3,5||3-10/3", false, -1},
        {"all empty runs every hour on the hour", {u"", u"", u"", u"", u""}, "0||||", "0||||", false, 10},
        {"a minute alone keeps every text", {u"5", u"", u"", u"", u""}, "5||||", "5||||", false, 10},
        {"the 31st of February", {u"", u"", u"", u"31", u"2"}, "|0||31|2", "|0||31|2", true, 0},
        {"a month alone runs on its first day at midnight", {u"", u"", u"", u"", u"3"}, "0|0||1|3", "0|0||1|3",
         false, 1},
        {"an hour past the day", {u"", u"25", u"", u"", u""}, "0|25|||", "0|25|||", true, 0},
        {"a step of 0 never matches", {u"1-5/0", u"", u"", u"", u""}, "invalid CIntRange||||",
         "invalid CIntRange||||", true, 0},
        {"a blank before the number", {u" 7", u"", u"", u"", u""}, "7||||", "7||||", false, 10},
        {"two commas end the list", {u"1,,2", u"", u"", u"", u""}, "1||||", "1||||", false, 10},
        {"only Minute, Hour and Day of Month are rewritten", {u"", u"", u" 1", u"", u" 5"}, "0|0| 1|| 5",
         "0|0|1||5", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_boxes.clear();
        CJobScheduleDlg* d = Open(KrTimeSchedule());
        std::vector<const char16_t*> typed = c.typed;
        for (int f = 0; f < CJobScheduleDlg::enFieldCount; ++f)
            d->GetEdit(static_cast<CJobScheduleDlg::EField>(f))->SetEditText(typed[static_cast<size_t>(f)]);
        // Built from the expected lists and not from the dialog, so the table to compare with does
        // not depend on the dialog's own normalising.
        const KrTimeSchedule normalised = FromLists(c.lists);
        const std::string before = Table(normalised);
        Press(d->GetTestButton());
        const std::string after = Table(normalised);
        const std::string fields = Field(CJobScheduleDlg::enMinute) + "|" + Field(CJobScheduleDlg::enHour) +
                                   "|" + Field(CJobScheduleDlg::enDayOfWeek) + "|" +
                                   Field(CJobScheduleDlg::enDayOfMonth) + "|" + Field(CJobScheduleDlg::enMonth);
        EXPECT_EQ(c.fields, fields);
        EXPECT_EQ(c.lists, Lists(d->m_schedule));
        // Fatal, because the lines below read g_boxes[0].
        ASSERT_EQ(1u, g_boxes.size());
        EXPECT_FALSE(g_boxes[0].error);
        EXPECT_EQ(-1, d->GetResultCode()) << "Test leaves the dialog open";
        const std::string shown = g_boxes[0].text;
        if (c.never) {
            EXPECT_EQ(header + "(Never)", shown);
        } else {
            // The table of the minute before the press or after it, should the minute have turned.
            EXPECT_TRUE(shown == header + before || shown == header + after) << shown;
            // A counted case has the same number of rows before and after the press, so counting
            // one of the two tables is enough.
            if (c.runs >= 0)
                EXPECT_EQ(c.runs, LineCount(after));
        }
        Close();
    }
}

TEST_F(ScheduleDialog, AGroupsScheduleSpeaksOfTheGroup) {
    CJobScheduleDlg* d = Open(KrTimeSchedule());
    // Set when the dialog is already built, so the word must be chosen at the press of Test. Hour
    // 25 matches nothing, which keeps the expected text free of the clock.
    d->m_bGroup = true;
    Type({u"0", u"25", u"", u"", u""});
    Press(d->GetTestButton());
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_EQ("Group will run at (1 year time table, first 10 runs):\n(Never)", g_boxes[0].text);
}

// A field that does not parse: its message as an error, the dialog stays open; the lists parsed
// before it (Minute, Hour, Day of Month, Month, Day of Week, in this order) keep their new
// values, the failing list what was read of it, the later lists their old ones.
TEST_F(ScheduleDialog, ABadFieldKeepsTheDialogOpen) {
    struct Case {
        const char* what;
        bool ok; // OK, else Test
        std::vector<const char16_t*> typed;
        const char* message;
        const char* lists;
    };
    // The lists start as 1|2|3|4|5. A bad minute empties Minute and ends the parsing: |2|3|4|5.
    // With "1,y" as the month, Minute 10, Hour 11 and Day of Month 12 are in, Month holds the 1
    // read before y, and Day of Week, parsed last, still has its 3: 10|11|3|12|1. A bad Day of
    // Week comes after the other four, so those are all new: 10|11||12|1.
    const Case cases[] = {
        {"OK with a bad minute", true, {u"x", u"4", u"5", u"6", u"7"}, "Bad int range: x", "|2|3|4|5"},
        {"Test with a bad minute", false, {u"x", u"4", u"5", u"6", u"7"}, "Bad int range: x", "|2|3|4|5"},
        {"OK with a bad month", true, {u"10", u"11", u"5", u"12", u"1,y"}, "Bad int range: y", "10|11|3|12|1"},
        {"Test with a bad day of the week", false, {u"10", u"11", u"z", u"12", u"1"}, "Bad int range: z",
         "10|11||12|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_boxes.clear();
        // The five old values differ from one another and from the values typed in their places,
        // so a list left alone can be told from a replaced one.
        CJobScheduleDlg* d = Open(ScheduleOf(u"1", u"2", u"3", u"4", u"5"));
        std::vector<const char16_t*> typed = c.typed;
        for (int f = 0; f < CJobScheduleDlg::enFieldCount; ++f)
            d->GetEdit(static_cast<CJobScheduleDlg::EField>(f))->SetEditText(typed[static_cast<size_t>(f)]);
        Press(c.ok ? d->GetOkButton() : d->GetTestButton());
        ASSERT_EQ(1u, g_boxes.size()) << "no table follows the message";
        EXPECT_EQ(c.message, g_boxes[0].text);
        EXPECT_TRUE(g_boxes[0].error);
        EXPECT_EQ(-1, d->GetResultCode());
        EXPECT_TRUE(IsWindow(m_hShown));
        EXPECT_EQ(c.lists, Lists(d->m_schedule));
        Close();
    }
}

// The edit windows of the dialog in their order, and its buttons by their texts.
void Collect(HWND parent, std::vector<HWND>& edits, std::vector<std::pair<std::u16string, HWND>>& buttons) {
    // Walks depth first and appends, so the vectors have to come in empty. The edits keep the
    // order of the windows, and the tests rely on index 0 to 4 being Minute to Month.
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char16_t cls[32] = {}, caption[64] = {};
        GetClassNameW(c, cls, 32);
        GetWindowTextW(c, caption, 64);
        if (std::u16string(cls) == u"Edit")
            edits.push_back(c);
        else if (std::u16string(cls) == u"Button")
            buttons.emplace_back(caption, c);
        Collect(c, edits, buttons);
    }
}

// Test pressed as users press it, with the mouse or the space bar: its handler leaves the click
// untaken (the dialog stays open), and the panes around the button must not hand the click to
// it again, each showing another box.
TEST_F(ScheduleDialog, PressingTestShowsOneBox) {
    CJobScheduleDlg* d = Open(KrTimeSchedule());
    d->GetEdit(CJobScheduleDlg::enMinute)->SetEditText(u"30");
    RECT r{};
    ::GetWindowRect(d->GetTestButton()->GetOwnWindow(), &r);
    // The middle of the button in screen coordinates, which is what GetWindowRect gives.
    m_backend.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    // A click handed on again could arrive with a later message, so the queue gets twenty rounds
    // before the boxes are counted.
    for (int i = 0; i < 20; ++i)
        Pump();
    EXPECT_EQ(1u, g_boxes.size()) << "by the mouse";
    g_boxes.clear();
    // The space bar goes to the window with the focus; with the focus elsewhere the second half
    // would press some other control.
    ASSERT_EQ(d->GetTestButton()->GetOwnWindow(), ::GetFocus()) << "the click took the focus to Test";
    m_backend.KeyPress(VK_SPACE, u" ");
    for (int i = 0; i < 20; ++i)
        Pump();
    EXPECT_EQ(1u, g_boxes.size()) << "by the space bar";
    EXPECT_EQ(-1, d->GetResultCode()) << "Test leaves the dialog open";
}

TEST_F(ScheduleDialog, TheEntryPointCommitsOnlyOnOk) {
    struct Case {
        const char* what;
        std::vector<const char16_t*> typed;
        std::vector<const char16_t*> pressed;
        bool result;
        const char* lists;
        size_t boxes;
    };
    // The record starts as 30|6|||, so an untouched one is easy to tell. After Test and Cancel it
    // still reads so, although Test has normalised the dialog's own schedule. The last number
    // counts boxes: one for the table of Test, one for the message about q, and none for an OK
    // that succeeds.
    const Case cases[] = {
        {"OK commits the normalised schedule", {u"", u"", u"", u"", u"3"}, {u"OK"}, true, "0|0||1|3", 0},
        {"Cancel after Test leaves the record", {u"", u"", u"", u"", u"3"}, {u"Test", u"Cancel"}, false,
         "30|6|||", 1},
        {"a bad field, then Cancel", {u"q", u"", u"", u"", u""}, {u"OK", u"Cancel"}, false, "30|6|||", 1},
        {"a bad field mended, then OK", {u"q", u"", u"", u"", u""}, {u"OK", u"fix", u"OK"}, true, "45||||", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_boxes.clear();
        KrTimeSchedule schedule = ScheduleOf(u"30", u"6", u"", u"", u"");
        std::string title;
        std::vector<std::function<void(HWND)>> steps;
        // The first step reads the title and types the fields; each later one does a single press.
        // The steps run inside RunModalSteps, within this round of the loop, so what they capture
        // by reference is still there.
        steps.push_back([&](HWND h) {
            char16_t text[128] = {};
            GetWindowTextW(h, text, 128);
            title = S(text);
            std::vector<HWND> edits;
            std::vector<std::pair<std::u16string, HWND>> buttons;
            Collect(h, edits, buttons);
            // Guards the indexes into the edits and into the five typed texts below.
            ASSERT_EQ(5u, edits.size());
            EXPECT_EQ(3u, buttons.size());
            for (size_t i = 0; i < edits.size(); ++i)
                SetWindowTextW(edits[i], c.typed[i]);
        });
        // The text is captured by value, since the loop variable is gone by the time the step
        // runs.
        for (const char16_t* press : c.pressed)
            steps.push_back([press](HWND h) {
                std::vector<HWND> edits;
                std::vector<std::pair<std::u16string, HWND>> buttons;
                Collect(h, edits, buttons);
                // "fix" names no button: this step mends the Minute field, so that the OK after it
                // succeeds and the record becomes 45||||.
                if (std::u16string(press) == u"fix") {
                    SetWindowTextW(edits[0], u"45");
                    return;
                }
                for (const auto& [text, button] : buttons)
                    if (text == press)
                        SendMessageW(button, BM_CLICK, 0, 0);
            });
        bool result = false;
        // Whether the schedule was committed leaves the call through the captured bool; the 0 only
        // shows that the modal run came back.
        const INT_PTR ran = RunModalSteps(
            [&] {
                result = KrEditSchedule(m_owner, schedule, u"Photos");
                return INT_PTR{0};
            },
            steps);
        EXPECT_EQ(0, ran);
        EXPECT_EQ("Schedule for Photos", title);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.lists, Lists(schedule));
        EXPECT_EQ(c.boxes, g_boxes.size());
    }
}

// Window handles and font handles differ between two trees; everything else must not.
std::string DumpOf(INerUIElement* e) {
    // A match is replaced whole, name and value together, so hFont=1A2B in one dump and hFont=3C4D
    // in the other both become "handle" and compare equal.
    static const std::regex handle("HWND='[^']*'|hIcon=[0-9A-Fa-f]+|hFont=[0-9A-Fa-f]+");
    return std::regex_replace(S(e->DumpHtml()), handle, "handle");
}

// The dialog as its description gives it, for a schedule of 15 past 3 on weekdays.
class CDescribedScheduleDlg : public CNerUIDialog {
public:
    // Builds the tree by hand and takes nothing from CJobScheduleDlg, so a changed text, property
    // or order in the real dialog shows up as a difference. A change that is wanted there has to
    // be made here as well.
    CDescribedScheduleDlg() : CNerUIDialog(u"", 0x82CC0080, 0) {
        SetInitialSize(200, 50);
        m_font.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);
        m_font.ApplyTo(GetRootPane());
        auto* content = new CNerUITablePane();
        NerUISetPadding4(content, 20);
        content->SetProperty(NerUIProp::RowGap, 10);
        CNerUITableBuilder& rows = content->GetTableBuilder();
        rows.AddRow(new CNerUIText(u"It will run whenever time units match these values:"));
        // The values are the texts of the lists and not the ones handed in: the test opens the
        // dialog with hour 03, and the field shows 3.
        const struct {
            const char16_t* label;
            const char16_t* value;
            const char16_t* hint;
        } fields[] = {{u"Minute", u"15", u"(0 to 59)"},
                      {u"Hour", u"3", u"(0 to 23)"},
                      {u"Day of Week", u"1-5", u"(0=Sun to 6=Sat)"},
                      {u"Day of Month", u"", u"(1 to 31)"},
                      {u"Month", u"", u"(1 to 12)"}};
        // Each field's row is a table of its own, so it is the common minimum width of 100 that
        // lines up the labels, edits and hints from row to row.
        for (const auto& f : fields) {
            auto* row = new CNerUITablePane();
            row->SetProperty(NerUIProp::ColumnGap, 10);
            auto* label = new CNerUIText(f.label);
            label->SetProperty(NerUIProp::MinWidth, 100);
            auto* edit = new CNerUIEdit(f.value);
            edit->SetProperty(NerUIProp::MinWidth, 100);
            auto* hint = new CNerUIText(f.hint);
            hint->SetProperty(NerUIProp::MinWidth, 100);
            row->GetTableBuilder().AddFiller().Add(label).Add(edit).AddFiller().Add(hint).EndRow().Done();
            rows.AddRow(row).FillWidth();
        }
        auto* explain = new CNerUIText(
            u"(Empty String) matches any value\nVal1, Val2, ..., ValN matches list of values\nn1-n2 matches "
            u"range of values from n1 to n2\nn1-n2/n3 matches range n1 to n2 with step n3\nExample: "
            u"Minute=15 Hour=03 Month=3-10/3 DayOfWeek=1,3,5\nwill run job at 03:15 AM every Mon, Wed, Fri "
            u"in Mar, June, Sept");
        explain->SetProperty(NerUIProp::Multiline, true);
        // With wrapping off, the lines break only at the \n in the text, however narrow the pane
        // is.
        explain->SetProperty(NerUIProp::WordWrap, false);
        rows.AddRow(explain);
        auto* ok = new CNerUIButton(CStringW(u"OK"));
        // 1 is the value of IDOK; the other two buttons keep the ID they are constructed with.
        ok->SetID(1);
        ok->SetProperty(NerUIProp::Default, true);
        ok->OnClick(this, &CDescribedScheduleDlg::Clicked);
        auto* cancel = new CNerUIButton(CStringW(u"Cancel"));
        cancel->OnClick(this, &CDescribedScheduleDlg::Clicked);
        auto* test = new CNerUIButton(CStringW(u"Test"));
        test->OnClick(this, &CDescribedScheduleDlg::Clicked);
        // The three buttons share a minimum width, but only OK and Cancel are enlarged by 4; Test
        // gets 1, which is why it stays out of the second loop.
        for (CNerUIButton* b : {ok, cancel, test})
            b->SetProperty(NerUIProp::MinWidth, 75);
        for (CNerUIButton* b : {ok, cancel}) {
            b->SetProperty(NerUIProp::EnlargeWidthBy, 4);
            b->SetProperty(NerUIProp::EnlargeHeightBy, 4);
        }
        test->SetProperty(NerUIProp::EnlargeWidthBy, 1);
        test->SetProperty(NerUIProp::EnlargeHeightBy, 1);
        auto* buttons = new CNerUITablePane();
        buttons->GetTableBuilder()
            .AddFiller()
            .Add(ok)
            .Add(cancel)
            .AddFiller()
            .Add(test)
            .AddFiller()
            .EndRow()
            .Done();
        rows.AddRow(buttons).FillWidth().Done();
        GetRootPane()->AddPage(content);
    }
    // False leaves the click untaken. This dialog is only shown and dumped, so one handler serves
    // the three buttons.
    bool Clicked() { return false; }
    CNerUIFontDesc m_font;
};

TEST_F(ScheduleDialog, ItsElementDumpEqualsTheDescribedTree) {
    CJobScheduleDlg* d = Open(ScheduleOf(u"15", u"03", u"1-5", u"", u""));
    // The dump is taken as a string while the dialog is still open, and at the same stage as the
    // second one: shown and pumped.
    const std::string got = DumpOf(d->GetRootPane());
    Close();
    // The reference keeps the object alive beyond DestroyWindow and the last Pump.
    CNerRefPtr<CDescribedScheduleDlg> described(new CDescribedScheduleDlg());
    HWND h = described->CreateModeless(m_owner);
    ASSERT_NE(nullptr, h);
    Pump();
    const std::string want = DumpOf(described->GetRootPane());
    DestroyWindow(h);
    Pump();
    EXPECT_EQ(want, got);
    // Two empty dumps would be equal as well, so the comparison alone would not prove that there
    // was a tree.
    EXPECT_FALSE(got.empty());
}

} // namespace
