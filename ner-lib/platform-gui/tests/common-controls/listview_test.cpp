// The report list view: selection by mouse and keys with its notifications, hit tests, label
// editing, custom and owner draw on paint lists, sorting, finding, the insert mark, scrolling.
#include <algorithm>

#include "platform-gui/tests/common-controls/common_controls_test_util.h"

namespace NER::gui::test {
namespace {

// Drives a report list view with simulated mouse, keys and clock as well as direct messages, and
// checks what comes out of it. MakeList creates the control, and ClickAt and the backend feed it
// input. TakeNotes returns the notifications logged since the last call, while Selection writes
// the item states as a short string. Entries in Answers set the parent's reply to a notification,
// and Handlers takes over whole messages; both must be in place before the action they affect.
// Paint tests record one forced repaint and compare its lines.
class ListViewTest : public CommonControlTest {};

// The click tests keep these notifications from the log and leave out the others, such as those
// for custom draw or keys.
const std::vector<std::string> kChanges = {"LVN_ITEMCHANGING", "LVN_ITEMCHANGED", "NM_CLICK"};

// A state note reads as item, old state, then new state, with S for selected, F for focused and -
// for neither. The Ctrl+click on item 3 also sets the mark that Shift ranges start from.
// Shift+click on 5 therefore selects 3 to 5 and drops item 1, while Ctrl+Shift+click selects the
// same range and keeps item 1.
TEST_F(ListViewTest, ClicksWithCtrlAndShiftSendTheStateChangesOfEachItem) {
    struct Case {
        const char* name;
        std::vector<UINT> keys;
        int item;
        // The order matters: the old items lose their state before the new one gains it, each
        // LVN_ITEMCHANGING comes right before its LVN_ITEMCHANGED, and NM_CLICK comes last.
        std::vector<std::string> notes;
        std::string selection;
    };
    // Before each case: item 1 selected and focused by a click, item 3 added with Ctrl+click.
    const Case cases[] = {
        {"plain click",
         {},
         4,
         {"LVN_ITEMCHANGING 1 S>-", "LVN_ITEMCHANGED 1 S>-", "LVN_ITEMCHANGING 3 SF>-",
          "LVN_ITEMCHANGED 3 SF>-", "LVN_ITEMCHANGING 4 ->SF", "LVN_ITEMCHANGED 4 ->SF", "NM_CLICK 4 0"},
         "4SF "},
        {"ctrl click toggles on",
         {VK_CONTROL},
         4,
         {"LVN_ITEMCHANGING 3 SF>S", "LVN_ITEMCHANGED 3 SF>S", "LVN_ITEMCHANGING 4 ->SF",
          "LVN_ITEMCHANGED 4 ->SF", "NM_CLICK 4 0"},
         "1S 3S 4SF "},
        {"ctrl click toggles off",
         {VK_CONTROL},
         1,
         {"LVN_ITEMCHANGING 3 SF>S", "LVN_ITEMCHANGED 3 SF>S", "LVN_ITEMCHANGING 1 S>F",
          "LVN_ITEMCHANGED 1 S>F", "NM_CLICK 1 0"},
         "1F 3S "},
        {"shift click from the mark",
         {VK_SHIFT},
         5,
         {"LVN_ITEMCHANGING 1 S>-", "LVN_ITEMCHANGED 1 S>-", "LVN_ITEMCHANGING 3 SF>S",
          "LVN_ITEMCHANGED 3 SF>S", "LVN_ITEMCHANGING 5 ->F", "LVN_ITEMCHANGED 5 ->F",
          "LVN_ITEMCHANGING 4 ->S", "LVN_ITEMCHANGED 4 ->S", "LVN_ITEMCHANGING 5 F>SF",
          "LVN_ITEMCHANGED 5 F>SF", "NM_CLICK 5 0"},
         "3S 4S 5SF "},
        {"ctrl shift click adds the range",
         {VK_CONTROL, VK_SHIFT},
         5,
         {"LVN_ITEMCHANGING 3 SF>S", "LVN_ITEMCHANGED 3 SF>S", "LVN_ITEMCHANGING 5 ->F",
          "LVN_ITEMCHANGED 5 ->F", "LVN_ITEMCHANGING 4 ->S", "LVN_ITEMCHANGED 4 ->S",
          "LVN_ITEMCHANGING 5 F>SF", "LVN_ITEMCHANGED 5 F>SF", "NM_CLICK 5 0"},
         "1S 3S 4S 5SF "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND list = MakeList(8);
        ClickAt(list, RowPoint(list, 1));
        ClickAt(list, RowPoint(list, 3), {VK_CONTROL});
        // Item 1 has lost the focus to item 3 but is still selected. The expected notes hold for
        // this start alone, so the case stops if it is not reached.
        ASSERT_EQ(Selection(list), "1S 3SF ");
        // The notes of the two preparing clicks are thrown away.
        TakeNotes();
        ClickAt(list, RowPoint(list, c.item), c.keys);
        EXPECT_EQ(Join(TakeNotes(kChanges)), Join(c.notes));
        EXPECT_EQ(Selection(list), c.selection);
        DestroyWindow(list);
        Pump();
    }
}

TEST_F(ListViewTest, TheFirstClickSelectsAndFocusesAndARefusedChangeKeepsTheState) {
    HWND list = MakeList(4);
    ClickAt(list, RowPoint(list, 2));
    EXPECT_EQ(Join(TakeNotes(kChanges)),
              Join({"LVN_ITEMCHANGING 2 ->SF", "LVN_ITEMCHANGED 2 ->SF", "NM_CLICK 2 0"}));
    // A nonzero answer to LVN_ITEMCHANGING refuses the change, so no LVN_ITEMCHANGED follows. The
    // click itself is still reported.
    Answers()[LVN_ITEMCHANGING] = [](NMHDR*) -> LRESULT { return TRUE; };
    ClickAt(list, RowPoint(list, 0));
    // The old item keeps its selection and then its focus, so the new one gets neither.
    EXPECT_EQ(Join(TakeNotes(kChanges)),
              Join({"LVN_ITEMCHANGING 2 SF>-", "LVN_ITEMCHANGING 2 SF>S", "NM_CLICK 0 0"}));
    EXPECT_EQ(Selection(list), "2SF ");
}

TEST_F(ListViewTest, SingleSelectionTakesCtrlClickAsAPlainClickAndEmptySpaceClearsTheSelection) {
    HWND list = MakeList(4, 3, LVS_SINGLESEL);
    ClickAt(list, RowPoint(list, 0));
    ClickAt(list, RowPoint(list, 2), {VK_CONTROL});
    // Without LVS_SINGLESEL the Ctrl+click would have left item 0 selected as well.
    EXPECT_EQ(Selection(list), "2SF ");
    TakeNotes();
    ClickAt(list, POINT{50, 180}); // below the last row
    EXPECT_EQ(Join(TakeNotes(kChanges)),
              Join({"LVN_ITEMCHANGING 2 SF>F", "LVN_ITEMCHANGED 2 SF>F", "NM_CLICK -1 0"}));
}

TEST_F(ListViewTest, HitTestsGiveEveryResultAndTheSubItem) {
    HWND list = MakeList(3);
    // The two 16-pixel image lists push the label to the right: the state icon is hit at x 8, the
    // small icon at x 24 and the text at x 60.
    HIMAGELIST small = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
    HIMAGELIST state = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(small));
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_STATE, reinterpret_cast<LPARAM>(state));
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    // The row is measured after the image lists are set, since they can change the row height.
    SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
    RECT client;
    GetClientRect(list, &client);
    int y = (row.top + row.bottom) / 2;
    struct Case {
        POINT pt;
        // Turns on LVS_EX_FULLROWSELECT, which makes the other columns count as part of the item
        // for LVM_HITTEST.
        bool fullRow;
        // Sends LVM_SUBITEMHITTEST instead of LVM_HITTEST, so that the column is reported too. The
        // columns are 100 pixels wide, so x 150 is sub-item 1 and x 250 is sub-item 2.
        bool sub;
        UINT flags;
        int item;
        int subItem;
    };
    const Case cases[] = {
        {{8, y}, false, false, LVHT_ONITEMSTATEICON, 1, 0},
        {{24, y}, false, false, LVHT_ONITEMICON, 1, 0},
        {{60, y}, false, false, LVHT_ONITEMLABEL, 1, 0},
        {{150, y}, false, false, LVHT_NOWHERE, -1, 0},
        {{150, y}, true, false, LVHT_ONITEMLABEL, 1, 0},
        {{150, y}, false, true, LVHT_ONITEMLABEL, 1, 1},
        {{250, y}, false, true, LVHT_ONITEMLABEL, 1, 2},
        {{350, y}, true, true, LVHT_NOWHERE, -1, 0},                  // right of the last column
        {{60, client.bottom - 2}, false, false, LVHT_NOWHERE, -1, 0}, // below the last row
        {{60, 2}, false, false, LVHT_NOWHERE, -1, 0},                 // on the header
        {{60, -5}, false, false, LVHT_ABOVE, -1, 0},
        {{60, client.bottom + 5}, false, false, LVHT_BELOW, -1, 0},
        {{-5, y}, false, false, LVHT_TOLEFT, -1, 0},
        {{client.right + 5, y}, false, false, LVHT_TORIGHT, -1, 0},
        {{-5, -5}, false, false, LVHT_TOLEFT | LVHT_ABOVE, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pt.x) + "," + std::to_string(c.pt.y) + (c.fullRow ? " full" : "") +
                     (c.sub ? " sub" : ""));
        // The mask names just this one style, so a case without fullRow clears what an earlier
        // case set and leaves other styles alone.
        SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT,
                     c.fullRow ? LVS_EX_FULLROWSELECT : 0);
        LVHITTESTINFO info{};
        info.pt = c.pt;
        LRESULT r =
            SendMessageW(list, c.sub ? LVM_SUBITEMHITTEST : LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.iItem, c.item);
        // The message returns the same item index that it writes to iItem, -1 for a miss included.
        EXPECT_EQ(r, c.item);
        EXPECT_EQ(info.iSubItem, c.subItem);
    }
    ImageList_Destroy(small);
    ImageList_Destroy(state);
}

TEST_F(ListViewTest, KeysMoveTheFocusAndTheSelection) {
    struct Case {
        const char* name;
        std::vector<UINT> keys; // pressed one after the other, VK_SHIFT and VK_CONTROL held through the next
        std::string selection;
        // The index of the first visible row afterwards. With 9 rows a page the last possible top
        // of 30 rows is 21, as in the cases with End. A second page down moves from row 8 to row
        // 16, which becomes the bottom row, so the top is 8.
        int top;
    };
    // 30 rows, 9 whole rows a page (rows of 17 pixels under a 21-pixel header in 180 pixels).
    const Case cases[] = {
        {"down twice", {VK_DOWN, VK_DOWN}, "2SF ", 0},
        {"end then up", {VK_END, VK_UP}, "28SF ", 21},
        {"home", {VK_END, VK_HOME}, "0SF ", 0},
        {"shift down twice", {VK_SHIFT, VK_DOWN, VK_SHIFT, VK_DOWN}, "0S 1S 2SF ", 0},
        {"ctrl down moves the focus only", {VK_CONTROL, VK_DOWN, VK_CONTROL, VK_DOWN}, "0S 2F ", 0},
        {"ctrl space toggles", {VK_CONTROL, VK_DOWN, VK_CONTROL, VK_SPACE}, "0S 1SF ", 0},
        {"page down to the page's end", {VK_NEXT}, "8SF ", 0},
        {"page down twice goes a page on", {VK_NEXT, VK_NEXT}, "16SF ", 8},
        {"page up from the end", {VK_END, VK_PRIOR}, "21SF ", 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND list = MakeList(30, 3, 0, RECT{10, 10, 410, 190});
        // The top indexes and the page steps in the cases are worked out for 9 rows, so another
        // font or row height has to stop the test here.
        ASSERT_EQ(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0), 9);
        ClickAt(list, RowPoint(list, 0));
        for (size_t i = 0; i < c.keys.size(); ++i) {
            UINT k = c.keys[i];
            // A modifier takes the key after it along, and the index moves past both. As the last
            // entry it would be pressed by itself like any other key.
            if ((k == VK_SHIFT || k == VK_CONTROL) && i + 1 < c.keys.size()) {
                m_backend.Key(k, true);
                m_backend.KeyPress(c.keys[++i]);
                // The modifier is let go after one key, so the cases name it again before each key
                // it should affect. The Shift range still grows from row 0 over two such presses.
                m_backend.Key(k, false);
            } else {
                m_backend.KeyPress(k);
            }
            Pump();
        }
        EXPECT_EQ(Selection(list), c.selection);
        EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), c.top);
        DestroyWindow(list);
        Pump();
    }
}

TEST_F(ListViewTest, EveryKeyIsToldFirstAndEnterActivates) {
    HWND list = MakeList(3);
    ClickAt(list, RowPoint(list, 1));
    TakeNotes();
    // The key code in the expected note is 13, which is VK_RETURN. The key is reported before the
    // list acts on it, then the focused item 1 is activated, and NM_RETURN comes last.
    m_backend.KeyPress(VK_RETURN);
    EXPECT_EQ(Join(TakeNotes({"LVN_KEYDOWN", "LVN_ITEMACTIVATE", "NM_RETURN"})),
              Join({"LVN_KEYDOWN 13", "LVN_ITEMACTIVATE 1 0", "NM_RETURN"}));
}

// Typed letters collect into a search text until a pause ends it. When no item starts with the
// whole text and it is one letter repeated, as in "aa", the search steps to the next item with
// that letter. From avocado at 5 it wraps round to apple at 0.
TEST_F(ListViewTest, TypeAheadFindsByPrefixGrowsAndStepsThroughARepeatedLetter) {
    HWND list = MakeList(0);
    const char16_t* names[] = {u"apple", u"Banana", u"blueberry", u"cherry", u"bLue moon", u"avocado"};
    for (int i = 0; i < 6; ++i)
        AddRow(list, i, 1, names[i]);
    // Key presses go to the window with the focus, and no click has given it to the list here.
    SetFocus(list);
    Pump();
    struct Step {
        char16_t c;
        // Time that passes before the letter is typed: 100 ms continues the search text, 2000 ms
        // starts a new one.
        uint64_t waitMs;
        int focus;
    };
    const Step steps[] = {
        {u'b', 0, 1},                    // first b
        {u'l', 100, 2},                  // "bl": blueberry
        {u'u', 100, 2},                  // "blu" stays
        {u'e', 100, 2},  {u' ', 100, 4}, // "blue ": bLue moon
        {u'a', 2000, 5},                 // a new text after a second: the next a after the focus
        {u'a', 100, 0},                  // "aa": the next item with a, wrapping
        {u'z', 2000, 0},                 // nothing starts with z: the focus stays
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(1, static_cast<char>(s.c)));
        // The clock is simulated, so the pause costs no real time.
        m_backend.AdvanceClock(s.waitMs);
        // The virtual key is 0 and the letter is passed as text, so it arrives as a typed
        // character.
        m_backend.KeyPress(0, std::u16string(1, s.c));
        Pump();
        // A search from -1 starts before the first item, so it finds the focused item wherever it
        // is.
        EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), s.focus);
    }
}

TEST_F(ListViewTest, LabelEditingEndsWithEnterKeepingAndEscapeDropping) {
    struct Case {
        const char* name;
        UINT key;
        // The parent's answer to LVN_ENDLABELEDITW. TRUE keeps the new text, but after Escape the
        // note carries no text, so the label stays as it was even with TRUE.
        LRESULT accept;
        std::string endNote;
        std::u16string label;
    };
    const Case cases[] = {
        {"enter accepted", VK_RETURN, TRUE, "LVN_ENDLABELEDITW 1 'Renamed'", u"Renamed"},
        {"enter refused", VK_RETURN, FALSE, "LVN_ENDLABELEDITW 1 'Renamed'", u"Item 1"},
        {"escape", VK_ESCAPE, TRUE, "LVN_ENDLABELEDITW 1 (null)", u"Item 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND list = MakeList(3, 2, LVS_EDITLABELS);
        LRESULT accept = c.accept;
        // The value is captured by copy, so the stored answer does not depend on the loop's
        // variables.
        Answers()[LVN_ENDLABELEDITW] = [accept](NMHDR*) { return accept; };
        ClickAt(list, RowPoint(list, 1));
        TakeNotes();
        m_backend.KeyPress(0x71); // F2
        Pump();
        HWND edit = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETEDITCONTROL, 0, 0));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(GetFocus(), edit);
        EXPECT_EQ(Join(TakeNotes({"LVN_BEGINLABELEDITW"})), Join({"LVN_BEGINLABELEDITW 1 'Item 1'"}));
        // The text is set directly, in place of typing it into the editor.
        SetWindowTextW(edit, u"Renamed");
        m_backend.KeyPress(c.key);
        Pump();
        EXPECT_EQ(Join(TakeNotes({"LVN_ENDLABELEDITW"})), Join({c.endNote}));
        // Ending the edit in any of the three ways destroys the editor and gives the focus back to
        // the list.
        EXPECT_FALSE(IsWindow(edit));
        EXPECT_EQ(SendMessageW(list, LVM_GETEDITCONTROL, 0, 0), 0);
        EXPECT_EQ(GetFocus(), list);
        EXPECT_EQ(ItemText(list, 1), c.label);
        DestroyWindow(list);
        Pump();
    }
}

TEST_F(ListViewTest, ARefusedBeginMakesNoEditorAndAClickOnTheFocusedLabelEditsAfterTheDoubleClickTime) {
    HWND list = MakeList(3, 2, LVS_EDITLABELS);
    // A nonzero answer to LVN_BEGINLABELEDITW refuses the edit, so LVM_EDITLABELW returns no
    // editor.
    Answers()[LVN_BEGINLABELEDITW] = [](NMHDR*) -> LRESULT { return TRUE; };
    EXPECT_EQ(SendMessageW(list, LVM_EDITLABELW, 0, 0), 0);
    // The refusal has to go before the clicks below, or they could not open an editor either.
    Answers().erase(LVN_BEGINLABELEDITW);
    ClickAt(list, RowPoint(list, 2));
    // Past the double-click time the next click is a second single click on the focused label and
    // not a double-click.
    m_backend.AdvanceClock(GetDoubleClickTime() + 10);
    ClickAt(list, RowPoint(list, 2));
    // No editor yet: the list first waits to see whether a double-click follows.
    EXPECT_EQ(SendMessageW(list, LVM_GETEDITCONTROL, 0, 0), 0);
    // The waiting time runs out here, and pumping the messages lets the list open the editor.
    m_backend.AdvanceClock(GetDoubleClickTime() + 10);
    Pump();
    HWND edit = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(edit, nullptr);
    SetFocus(m_parent); // losing the focus keeps the text
    Pump();
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_EQ(Join(TakeNotes({"LVN_ENDLABELEDITW"})), Join({"LVN_ENDLABELEDITW 2 'Item 2'"}));
}

// The lines of a paint list that matter here: the notifications and the texts drawn.
std::vector<std::string> StagesAndTexts(const CNerPaintRecorder& rec) {
    std::vector<std::string> out;
    for (const std::string& line : rec.Lines()) {
        if (line.rfind("notify ", 0) == 0) {
            // 7 is the length of "notify " with its space.
            out.push_back(line.substr(7));
            continue;
        }
        auto at = line.find("DrawTextW(");
        if (at != std::string::npos && line.find_first_not_of(' ') == at) {
            auto q = line.find('"', at);
            auto e = line.find('"', q + 1);
            // Both quotes must be there before the text between them is cut out.
            if (q != std::string::npos && e != std::string::npos)
                out.push_back("text " + line.substr(q + 1, e - q - 1));
        }
    }
    return out;
}

// Each answer decides which later stages the list sends. The pre-paint answer opens the item
// stages, the item answer opens the sub-item stages, and a skip leaves out the drawing of that
// part. The expected lines mix stages and texts, so they also check that a cell's text comes
// between its pre-paint and post-paint stages.
TEST_F(ListViewTest, CustomDrawStagesFollowEachAnswerOnThePaintList) {
    struct Case {
        const char* name;
        // The answer to the first stage, CDDS_PREPAINT, which holds for the whole paint.
        LRESULT pre;
        // Called for each row at CDDS_ITEMPREPAINT, which is reached only if pre asked for item
        // stages.
        std::function<LRESULT(const NMLVCUSTOMDRAW*)> item;
        // Called for each cell, if the row's answer asked for sub-item stages.
        std::function<LRESULT(const NMLVCUSTOMDRAW*)> sub;
        std::vector<std::string> lines;
    };
    auto none = [](const NMLVCUSTOMDRAW*) -> LRESULT { return CDRF_DODEFAULT; };
    const Case cases[] = {
        {"default: the pre-paint stage alone",
         CDRF_DODEFAULT,
         none,
         none,
         {"NM_CUSTOMDRAW PREPAINT", "text Item 0", "text 0.1", "text Item 1", "text 1.1"}},
        {"skip default at the start draws nothing", CDRF_SKIPDEFAULT, none, none, {"NM_CUSTOMDRAW PREPAINT"}},
        {"post paint",
         CDRF_NOTIFYPOSTPAINT,
         none,
         none,
         {"NM_CUSTOMDRAW PREPAINT", "text Item 0", "text 0.1", "text Item 1", "text 1.1",
          "NM_CUSTOMDRAW POSTPAINT"}},
        {"item stages, row 1 skipped",
         CDRF_NOTIFYITEMDRAW,
         [](const NMLVCUSTOMDRAW* cd) -> LRESULT {
             // Row 1 is skipped, so neither its texts nor a post-paint stage appear. Row 0 is
             // drawn and asks for its post-paint stage.
             return cd->nmcd.dwItemSpec == 1 ? CDRF_SKIPDEFAULT : CDRF_NOTIFYPOSTPAINT;
         },
         none,
         {"NM_CUSTOMDRAW PREPAINT", "NM_CUSTOMDRAW ITEMPREPAINT 0", "text Item 0", "text 0.1",
          "NM_CUSTOMDRAW ITEMPOSTPAINT 0", "NM_CUSTOMDRAW ITEMPREPAINT 1"}},
        {"sub-item stages, cell 0.1 skipped, post stage for column 0",
         CDRF_NOTIFYITEMDRAW,
         [](const NMLVCUSTOMDRAW*) -> LRESULT { return CDRF_NOTIFYSUBITEMDRAW; },
         [](const NMLVCUSTOMDRAW* cd) -> LRESULT {
             // Skipping cell 0.1 leaves out that text alone: its pre-paint stage is still
             // reported, and cell 1.1 is drawn.
             if (cd->iSubItem == 1 && cd->nmcd.dwItemSpec == 0)
                 return CDRF_SKIPDEFAULT;
             return cd->iSubItem == 0 ? CDRF_NOTIFYPOSTPAINT : CDRF_DODEFAULT;
         },
         {"NM_CUSTOMDRAW PREPAINT", "NM_CUSTOMDRAW ITEMPREPAINT 0", "NM_CUSTOMDRAW SUBITEMPREPAINT 0.0",
          "text Item 0", "NM_CUSTOMDRAW SUBITEMPOSTPAINT 0.0", "NM_CUSTOMDRAW SUBITEMPREPAINT 0.1",
          "NM_CUSTOMDRAW ITEMPREPAINT 1", "NM_CUSTOMDRAW SUBITEMPREPAINT 1.0", "text Item 1",
          "NM_CUSTOMDRAW SUBITEMPOSTPAINT 1.0", "NM_CUSTOMDRAW SUBITEMPREPAINT 1.1", "text 1.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND list = MakeList(2, 2, LVS_NOCOLUMNHEADER); // the header's own stages stay out of the list
        LRESULT pre = c.pre;
        auto item = c.item;
        auto sub = c.sub;
        Answers()[NM_CUSTOMDRAW] = [=](NMHDR* hdr) -> LRESULT {
            auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(hdr);
            // Custom draw notes from other windows get the default answer, so the case affects
            // this list alone.
            if (hdr->hwndFrom != list)
                return CDRF_DODEFAULT;
            if (cd->nmcd.dwDrawStage == CDDS_PREPAINT)
                return pre;
            // The stages are compared as whole values. The sub-item stage also contains the
            // CDDS_ITEMPREPAINT bits, so a bit test here would catch it too early.
            if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT)
                return item(cd);
            if (cd->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM))
                return sub(cd);
            return CDRF_DODEFAULT;
        };
        CNerPaintRecorder rec;
        // With the recorder set, notifications are written into the same list as the drawing
        // calls, which gives one common order.
        Recorder() = &rec;
        rec.Start();
        InvalidateRect(list, nullptr, TRUE);
        UpdateWindow(list);
        rec.Stop();
        // The recorder is a local of this pass, so the shared pointer is cleared before it goes
        // out of scope.
        Recorder() = nullptr;
        EXPECT_EQ(Join(StagesAndTexts(rec)), Join(c.lines));
        // The answer holds this pass's window handle, so it is removed before the window is
        // destroyed.
        Answers().erase(NM_CUSTOMDRAW);
        DestroyWindow(list);
        Pump();
    }
}

TEST_F(ListViewTest, NewFontDrawsTheRowWithTheFontAndColourTheParentSet) {
    HWND list = MakeList(2, 1, LVS_NOCOLUMNHEADER);
    // A negative height asks for the height of the characters, here 20 pixels. The face name is
    // what the recorded lines are searched for below.
    HFONT bold =
        CreateFontW(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Liberation Serif");
    Answers()[NM_CUSTOMDRAW] = [=](NMHDR* hdr) -> LRESULT {
        auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(hdr);
        if (hdr->hwndFrom != list)
            return CDRF_DODEFAULT;
        // Without this answer the item stages that set the font would not be sent.
        if (cd->nmcd.dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.dwItemSpec == 1) {
            SelectObject(cd->nmcd.hdc, reinterpret_cast<HGDIOBJ>(bold));
            cd->clrText = RGB(200, 0, 0);
            // CDRF_NEWFONT makes the list draw the row with the font now selected in the DC and
            // with the changed clrText.
            return CDRF_NEWFONT;
        }
        if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.dwItemSpec == 0)
            SelectObject(cd->nmcd.hdc, reinterpret_cast<HGDIOBJ>(bold)); // without NEWFONT: not used
        return CDRF_DODEFAULT;
    };
    // Each text's own line and the font and colour lines the recorder gives for it.
    CNerPaintRecorder rec;
    rec.Start();
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    rec.Stop();
    std::string item0, item1;
    for (const std::string& line : rec.Lines()) {
        if (line.find("DrawTextW(") == std::string::npos)
            continue;
        // The quotes are part of the search, so the whole text has to match.
        if (line.find("\"Item 0\"") != std::string::npos)
            item0 = line;
        if (line.find("\"Item 1\"") != std::string::npos)
            item1 = line;
    }
    // An empty line would pass the check that the font name is absent, so both lines must have
    // been found first.
    ASSERT_FALSE(item0.empty());
    ASSERT_FALSE(item1.empty());
    EXPECT_EQ(item0.find("Liberation Serif"), std::string::npos) << item0;
    EXPECT_NE(item1.find("Liberation Serif"), std::string::npos) << item1;
    // RGB(200, 0, 0) is recorded in hexadecimal, and 200 is C8.
    EXPECT_NE(item1.find("#C80000"), std::string::npos) << item1;
    DeleteObject(reinterpret_cast<HGDIOBJ>(bold));
}

TEST_F(ListViewTest, OwnerDrawnRowsAreMeasuredOnceAndDrawnWithTheirItemStateAndBounds) {
    std::vector<DRAWITEMSTRUCT> drawn;
    int measured = 0;
    // The handler must be set before MakeList, because the list asks for the row height while it
    // is being created.
    Handlers()[WM_MEASUREITEM] = [&](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
        auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        EXPECT_EQ(mis->CtlType, ODT_LISTVIEW);
        EXPECT_EQ(mis->CtlID, 7u);
        // This height sets the row spacing that the rectangles below are checked against.
        mis->itemHeight = 30;
        ++measured;
        r = TRUE;
        return true;
    };
    Handlers()[WM_DRAWITEM] = [&](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
        EXPECT_EQ(wp, 7u);
        // The structure belongs to the message, so a copy is kept for the checks after the paint.
        drawn.push_back(*reinterpret_cast<DRAWITEMSTRUCT*>(lp));
        r = TRUE;
        return true;
    };
    HWND list = MakeList(3, 2, LVS_OWNERDRAWFIXED);
    EXPECT_EQ(measured, 1);
    ClickAt(list, RowPoint(list, 1));
    // Drops the draws from the creation and the click, which leaves those of the one repaint
    // below.
    drawn.clear();
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    // The loop indexes drawn directly, so the count must be right before it runs.
    ASSERT_EQ(drawn.size(), 3u);
    RECT header;
    GetWindowRect(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), &header);
    int top = header.bottom - header.top;
    for (UINT i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const DRAWITEMSTRUCT& d = drawn[i];
        EXPECT_EQ(d.CtlType, ODT_LISTVIEW);
        EXPECT_EQ(d.CtlID, 7u);
        EXPECT_EQ(d.itemID, i);
        EXPECT_EQ(d.itemAction, ODA_DRAWENTIRE);
        EXPECT_EQ(d.itemState, i == 1 ? (ODS_SELECTED | ODS_FOCUS) : 0u);
        EXPECT_EQ(d.hwndItem, list);
        EXPECT_NE(d.hDC, nullptr);
        EXPECT_EQ(d.rcItem.left, 0);
        // The row rectangle spans both columns of 100 pixels.
        EXPECT_EQ(d.rcItem.right, 200);
        // With 30-pixel rows, row 2 runs from 60 to 90 pixels below the header.
        EXPECT_EQ(d.rcItem.top, top + 30 * static_cast<int>(i));
        EXPECT_EQ(d.rcItem.bottom, top + 30 * static_cast<int>(i) + 30);
        // MakeList gives each item its index plus 1000 as its data.
        EXPECT_EQ(d.itemData, 1000u + i);
    }
    // Without the focus the selected row is still selected, no longer focused.
    SetFocus(m_parent);
    Pump();
    drawn.clear();
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[1].itemState, static_cast<UINT>(ODS_SELECTED));
}

// The items hold no texts of their own, so each text needed for drawing is asked from the parent.
// Counting the requests shows how many rows a paint really touches.
TEST_F(ListViewTest, PaintingDrawsOnlyTheVisibleRowsOfAMillion) {
    HWND list = MakeList(0, 2);
    // Static, so the handler can use it without capturing anything.
    static int asked = 0;
    // A parent that answers the texts and nothing else.
    Handlers()[WM_NOTIFY] = [](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
        auto* di = reinterpret_cast<NMLVDISPINFOW*>(lp);
        r = 0;
        if (di->hdr.code != LVN_GETDISPINFOW)
            return true;
        ++asked;
        std::u16string t = u"R" + Num(di->item.iItem);
        // std::copy writes no terminator, so the next line adds it. The longest text, R999999,
        // takes 8 characters with it.
        std::copy(t.begin(), t.end(), di->item.pszText);
        di->item.pszText[t.size()] = 0;
        return true;
    };
    // For a list that stores its items this only reserves room; the rows still have to be inserted
    // one by one.
    SendMessageW(list, LVM_SETITEMCOUNT, 1000000, 0);
    for (int i = 0; i < 1000000; ++i) {
        LVITEMW it{};
        it.mask = LVIF_TEXT;
        it.iItem = i;
        // Marks the text as supplied on request, which makes the list send LVN_GETDISPINFOW when
        // it needs it.
        it.pszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    }
    Pump();
    int per = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    // Requests made while the rows were being inserted do not count; the next paint starts from 0.
    asked = 0;
    // One page down from row 0 makes the row after the first page the top one, so the top index
    // equals the page size.
    SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(list);
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), per);
    // The page's rows and the one partly shown, for the label column only (column 1 has no text).
    EXPECT_GE(asked, per);
    EXPECT_LE(asked, per + 1);
    EXPECT_EQ(ItemText(list, 999999), u"R999999");
    SendMessageW(list, WM_VSCROLL, SB_BOTTOM, 0);
    // At the bottom the last page is full, so its first row is the total less one page.
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 1000000 - per);
}

// LVM_SORTITEMSEX passes item indexes, not item data, so the texts have to be fetched from the
// list, whose handle comes in as the third argument. The result is 1 when a's text is the smaller
// one, which puts a after b and gives descending order.
int CALLBACK_ByTextDescending(LPARAM a, LPARAM b, LPARAM list) {
    char16_t x[64] = {}, y[64] = {};
    LVITEMW it{};
    it.pszText = x;
    // The size counts the terminator, so up to 63 characters fit.
    it.cchTextMax = 64;
    SendMessageW(reinterpret_cast<HWND>(list), LVM_GETITEMTEXTW, static_cast<WPARAM>(a),
                 reinterpret_cast<LPARAM>(&it));
    it.pszText = y;
    SendMessageW(reinterpret_cast<HWND>(list), LVM_GETITEMTEXTW, static_cast<WPARAM>(b),
                 reinterpret_cast<LPARAM>(&it));
    std::u16string sa = x, sb = y;
    return sa < sb ? 1 : sa > sb ? -1 : 0;
}

TEST_F(ListViewTest, SortItemsExComparesByIndexAndKeepsStatesWithTheirItems) {
    HWND list = MakeList(0, 2);
    const char16_t* names[] = {u"b", u"d", u"a", u"c"};
    for (int i = 0; i < 4; ++i)
        AddRow(list, i, 2, names[i]);
    ClickAt(list, RowPoint(list, 0)); // "b" selected and focused
    // The wParam is handed on to the comparison unchanged and is how it learns which list to read.
    SendMessageW(list, LVM_SORTITEMSEX, reinterpret_cast<WPARAM>(list),
                 reinterpret_cast<LPARAM>(&CALLBACK_ByTextDescending));
    std::u16string order;
    for (int i = 0; i < 4; ++i)
        order += ItemText(list, i);
    EXPECT_EQ(order, u"dcba");
    // The order b, d, a, c becomes d, c, b, a. Item "b" goes from index 0 to 2 and takes its
    // selection and focus with it.
    EXPECT_EQ(Selection(list), "2SF ");
    EXPECT_EQ(ItemText(list, 2, 1), u"0.1"); // the sub-items went along
}

// LVFI_STRING wants the whole text and LVFI_PARTIAL a prefix, both without regard to case, so
// "ALPHA" finds alpha while "alph" as a whole text finds nothing.
TEST_F(ListViewTest, FindItemByTextPrefixParamAndWrap) {
    HWND list = MakeList(0, 1);
    const char16_t* names[] = {u"alpha", u"beta", u"Alphabet", u"gamma"};
    for (int i = 0; i < 4; ++i)
        AddRow(list, i, 1, names[i]);
    struct Case {
        UINT flags;
        const char16_t* text;
        LPARAM param;
        // The search begins after this index, and -1 begins with the first item. From 0 the prefix
        // "alph" therefore finds Alphabet at 2, and from 2 it finds nothing unless LVFI_WRAP leads
        // back to 0.
        int start;
        int found;
    };
    const Case cases[] = {
        {LVFI_STRING, u"ALPHA", 0, -1, 0},
        {LVFI_STRING, u"alph", 0, -1, -1},
        {LVFI_PARTIAL, u"alph", 0, 0, 2},
        {LVFI_PARTIAL, u"alph", 0, 2, -1},
        {LVFI_PARTIAL | LVFI_WRAP, u"alph", 0, 2, 0},
        {LVFI_PARAM, nullptr, 1003, -1, 3},
        {LVFI_PARAM, nullptr, 999, -1, -1},
    };
    for (const Case& c : cases) {
        LVFINDINFOW f{};
        f.flags = c.flags;
        // The text is null in the LVFI_PARAM cases, which compare the item data instead; row 3
        // carries 1003.
        f.psz = c.text;
        f.lParam = c.param;
        EXPECT_EQ(
            SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(c.start), reinterpret_cast<LPARAM>(&f)),
            c.found)
            << c.flags << " from " << c.start;
    }
}

TEST_F(ListViewTest, TheInsertMarkIsFoundSetAndPainted) {
    HWND list = MakeList(4, 1);
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row));
    LVINSERTMARK m{sizeof m, 0, 0, 0};
    // A point in the lower half of a row means that the mark goes after that item.
    POINT lower{20, row.bottom - 2};
    SendMessageW(list, LVM_INSERTMARKHITTEST, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&m));
    EXPECT_EQ(m.iItem, 2);
    EXPECT_EQ(m.dwFlags, LVIM_AFTER);
    // The upper half means before the item, which is shown by flags of 0. This second result stays
    // in m and is the mark set below.
    POINT upper{20, row.top + 2};
    SendMessageW(list, LVM_INSERTMARKHITTEST, reinterpret_cast<WPARAM>(&upper), reinterpret_cast<LPARAM>(&m));
    EXPECT_EQ(m.iItem, 2);
    EXPECT_EQ(m.dwFlags, 0u);
    SendMessageW(list, LVM_SETINSERTMARKCOLOR, 0, RGB(0, 0, 255));
    ASSERT_TRUE(SendMessageW(list, LVM_SETINSERTMARK, 0, reinterpret_cast<LPARAM>(&m)));
    RECT mark{};
    ASSERT_TRUE(SendMessageW(list, LVM_GETINSERTMARKRECT, 0, reinterpret_cast<LPARAM>(&mark)));
    // The mark is 2 pixels high and lies across the upper edge of the row. For a row that starts
    // at 55 it runs from 54 to 56.
    EXPECT_EQ(mark.top, row.top - 1);
    EXPECT_EQ(mark.bottom, row.top + 1);
    CNerPaintRecorder rec;
    rec.Start();
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    rec.Stop();
    // The rectangle is written the way the recorder prints it, so it can be searched for as text.
    std::string want = "{" + std::to_string(mark.left) + "," + std::to_string(mark.top) + "," +
                       std::to_string(mark.right) + "," + std::to_string(mark.bottom) + "}";
    std::string text = rec.Text();
    bool found = false;
    // One FillRect line must have both the rectangle and the blue set above. Either one alone
    // could come from other drawing.
    for (const std::string& line : rec.Lines())
        if (line.find("FillRect(") != std::string::npos && line.find(want) != std::string::npos &&
            line.find("#0000FF") != std::string::npos)
            found = true;
    EXPECT_TRUE(found) << text;
}

TEST_F(ListViewTest, NextItemEnsureVisibleAndScrollByPixels) {
    HWND list = MakeList(40, 2, 0, RECT{10, 10, 410, 190});
    LVITEMW sel{};
    // The mask names the bits to change, so the focus bit is left as it is.
    sel.stateMask = LVIS_SELECTED;
    sel.state = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, 5, reinterpret_cast<LPARAM>(&sel));
    SendMessageW(list, LVM_SETITEMSTATE, 9, reinterpret_cast<LPARAM>(&sel));
    // The start index itself is not searched: -1 gives 5, 5 gives 9, and after 9 nothing is left.
    // LVNI_ABOVE searches towards the first item.
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 5);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, 5, LVNI_SELECTED), 9);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, 9, LVNI_SELECTED), -1);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, 9, LVNI_SELECTED | LVNI_ABOVE), 5);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 2);
    SendMessageW(list, LVM_ENSUREVISIBLE, 20, FALSE);
    // The list scrolls just far enough to make row 20 the last whole row of a page of 9, so the
    // top is 20 - 9 + 1 = 12.
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 12);
    SendMessageW(list, LVM_ENSUREVISIBLE, 3, FALSE);
    // Row 3 lies above the page, so it becomes the top row.
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 3);
    SendMessageW(list, LVM_SCROLL, 0, 20); // 20 pixels: two rows of 17, rounded up
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 5);
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, 5, reinterpret_cast<LPARAM>(&r));
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    RECT hr;
    GetClientRect(header, &hr);
    // Scrolling goes by whole rows, so the top row starts exactly where the header ends.
    EXPECT_EQ(r.top, hr.bottom);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
    // The scroll bar counts rows, not pixels: 40 rows give a range of 0 to 39, and the position is
    // the top index.
    EXPECT_EQ(si.nMax, 39);
    EXPECT_EQ(si.nPos, 5);
}

TEST_F(ListViewTest, AHeaderClickIsAColumnClickAndADividerDoubleClickSizesTheColumnToItsTexts) {
    HWND list = MakeList(3, 3);
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    // The columns are 100 pixels wide, so x 150 in the header is column 1. The list passes the
    // click on as LVN_COLUMNCLICK with item -1 and the column as sub-item.
    ClickAt(header, POINT{150, 5});
    EXPECT_EQ(Join(TakeNotes({"HDN_ITEMCLICKW", "LVN_COLUMNCLICK"})),
              Join({"HDN_ITEMCLICKW 1 w=100", "LVN_COLUMNCLICK -1 1"}));
    // x 199 is the last pixel of column 1, on the divider that sizes it.
    POINT p = ToScreen(header, POINT{199, 5});
    // The clock does not move between the two clicks, so they make a double-click.
    m_backend.Click(p.x, p.y);
    m_backend.Click(p.x, p.y);
    Pump();
    int width = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0));
    int text = static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(u"0.1")));
    // The fitted width is that of the cell text plus a margin of 12 pixels.
    EXPECT_EQ(width, text + 12);
    auto notes = TakeNotes({"HDN_DIVIDERDBLCLICKW", "HDN_ITEMCHANGEDW"});
    // front and back need at least one note.
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(), "HDN_DIVIDERDBLCLICKW 1 w=100");
    EXPECT_EQ(notes.back(), "HDN_ITEMCHANGEDW 1 w=" + std::to_string(width));
}

TEST_F(ListViewTest, ADragPastTheDragDistanceBeginsADragAndNoClick) {
    HWND list = MakeList(3);
    POINT at = ToScreen(list, RowPoint(list, 1));
    m_backend.MouseMove(at.x, at.y);
    // Button and movement are sent one by one, because ClickAt would give a finished click with no
    // movement while the button is down.
    m_backend.MouseButton(NerMouseButton::Left, true);
    Pump();
    m_backend.MouseMove(at.x + 20, at.y + 10);
    Pump();
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    // The drag is reported for item 1, where the button went down, and letting go afterwards gives
    // no NM_CLICK.
    EXPECT_EQ(Join(TakeNotes({"LVN_BEGINDRAG", "NM_CLICK"})), Join({"LVN_BEGINDRAG 1 0"}));
}

TEST_F(ListViewTest, TheStandardObjectGivesTheItemsAsChildren) {
    HWND list = MakeList(3);
    ClickAt(list, RowPoint(list, 1));
    IAccessible* acc = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(list, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&acc)),
              S_OK);
    LONG count = 0;
    EXPECT_EQ(acc->get_accChildCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    VARIANT self{};
    // Children are named by number, and CHILDID_SELF is the list itself. The items count from 1,
    // so child 2 is the item with index 1.
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role{};
    acc->get_accRole(self, &role);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_LIST);
    VARIANT child{};
    child.vt = VT_I4;
    child.lVal = 2; // the second item
    BSTR name = nullptr;
    ASSERT_EQ(acc->get_accName(child, &name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Item 1");
    // The caller owns the returned string and has to free it.
    SysFreeString(name);
    acc->get_accRole(child, &role);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_LISTITEM);
    VARIANT state{};
    acc->get_accState(child, &state);
    // The click at the start selected and focused this item.
    EXPECT_TRUE(state.lVal & STATE_SYSTEM_SELECTED);
    EXPECT_TRUE(state.lVal & STATE_SYSTEM_FOCUSED);
    VARIANT focus{};
    EXPECT_EQ(acc->get_accFocus(&focus), S_OK);
    EXPECT_EQ(focus.lVal, 2);
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
    // accHitTest takes screen coordinates, while the item rectangle is in the list's client
    // coordinates. The item with index 2 comes back as child 3.
    POINT inside = ToScreen(list, POINT{r.left + 10, r.top + 3});
    VARIANT hit{};
    EXPECT_EQ(acc->accHitTest(inside.x, inside.y, &hit), S_OK);
    EXPECT_EQ(hit.lVal, 3);
    // The list has 3 children, so number 9 names none of them and is refused.
    child.lVal = 9;
    EXPECT_EQ(acc->get_accName(child, &name), E_INVALIDARG);
    // Gives back the reference that AccessibleObjectFromWindow handed out.
    acc->Release();
}

} // namespace
} // namespace NER::gui::test
