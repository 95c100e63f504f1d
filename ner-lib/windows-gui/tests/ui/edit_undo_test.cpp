// The window's undo queue over its edits, check boxes and combo boxes, stepped by the undo
// keys; the password edit that records nothing; the edit styles and dialog codes.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "portable/ui/ner-ui-undo.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/tests/ui/controls_test_support.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIRichEdit.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER::gui::test {
namespace {

class EditUndo : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        // Set after the base SetUp() and before a test calls Make(). A test that wants no queue
        // turns it off again ahead of its own Make().
        m_bUndoKeys = true;
    }
    // Sends each character with a key code: b becomes the code of the B key, while a digit already
    // equals its own. Keep the text to letters and digits, because other characters' values can
    // coincide with the codes of unrelated keys.
    void Type(const std::u16string& text) {
        for (char16_t c : text)
            m_backend.KeyPress(static_cast<UINT>(c >= u'a' && c <= u'z' ? c - u'a' + 'A' : c),
                               std::u16string(1, c));
        Pump();
    }
    void Ctrl(UINT vk) {
        m_backend.Key(VK_CONTROL, true);
        m_backend.KeyPress(vk);
        m_backend.Key(VK_CONTROL, false);
        Pump();
    }
    // A window without a queue counts as an empty one, so this may be asked with undo turned off.
    int QueueLength() {
        const CNerUIUndoQueue::CQueue* q = m_window->GetUndo().GetQueue();
        return q == nullptr ? 0 : q->GetLength();
    }
    // The number of records now in effect: after five changes and one undo it is 4, while the
    // length stays 5.
    int QueuePosition() {
        const CNerUIUndoQueue::CQueue* q = m_window->GetUndo().GetQueue();
        return q == nullptr ? 0 : q->m_nPosition;
    }
    // Goes through the mouse, so the change takes the path of a user's choice. The item must be
    // visible without scrolling.
    void PickComboItem(CNerUIComboBox* combo, int index) {
        HWND own = combo->GetOwnWindow();
        ClickAt(CenterOf(own));
        COMBOBOXINFO info{};
        // Windows requires the size to be filled in before the call.
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetComboBoxInfo(own, &info));
        RECT list;
        // The open list is a window of its own, so its rectangle comes from the combo box
        // information and is in screen coordinates.
        GetWindowRect(info.hwndList, &list);
        const int itemHeight = static_cast<int>(SendMessageW(own, CB_GETITEMHEIGHT, 0, 0));
        // Aims at the middle of the row: with a height of 20, index 1 is clicked 20 + 10 + 1 = 31
        // pixels below the list's top.
        ClickAt(POINT{list.left + 10, list.top + itemHeight * index + itemHeight / 2 + 1});
    }
};

struct State {
    const char16_t* text;
    bool checked;
    int index;
};

TEST_F(EditUndo, UndoAndRedoRestoreEachStateOfAnEditACheckBoxAndAComboBoxInOrder) {
    auto* edit = new CNerUIEdit;
    edit->SetSize(200, 24);
    auto* box = new CNerUICheckBox(u"box");
    auto* combo = new CNerUIComboBox;
    combo->AddItem(u"one");
    combo->AddItem(u"two");
    // Chosen before Make() as the starting point; it must not count as a change, or the five steps
    // below would be six.
    combo->SetCurSel(0);
    Make({edit, box, combo});
    // Compares each value in the element and in its control, since an undo has to restore both.
    auto expect = [&](const State& s) {
        EXPECT_EQ(CStringW(s.text), NerGetWindowText(edit->GetOwnWindow()));
        EXPECT_EQ(CStringW(s.text), edit->GetEditText());
        EXPECT_EQ(s.checked, box->IsChecked());
        EXPECT_EQ(s.checked ? BST_CHECKED : BST_UNCHECKED,
                  SendMessageW(box->GetOwnWindow(), BM_GETCHECK, 0, 0));
        EXPECT_EQ(s.index, combo->GetCurSel());
        EXPECT_EQ(s.index, SendMessageW(combo->GetOwnWindow(), CB_GETCURSEL, 0, 0));
    };
    // Entry i is the state after i records, so the loops below use i both as the expected state
    // and as the queue position.
    const State states[] = {
        {u"", false, 0},  {u"ab", false, 0}, {u"ab", true, 0},
        {u"ab", true, 1}, {u"a", true, 1},   {u"", true, 1},
    };
    expect(states[0]);
    edit->SetFocus();
    Pump();
    Type(u"ab");
    expect(states[1]);
    // The click also takes the focus from the edit, and the next change there must be a step of
    // its own.
    ClickAt(CenterOf(box->GetOwnWindow()));
    expect(states[2]);
    PickComboItem(combo, 1);
    expect(states[3]);
    edit->SetFocus();
    Pump();
    edit->SetSel(2, 2, true);
    m_backend.KeyPress(VK_BACK);
    Pump();
    expect(states[4]);
    // Deletes the remaining word "a". It is recorded apart from the Backspace before it, giving
    // the fifth step.
    Ctrl(VK_BACK);
    expect(states[5]);
    // The two typed characters are one step.
    EXPECT_EQ(5, QueueLength());
    // The list telling of a selection that did not change records nothing.
    HWND list = combo->GetOwnWindow();
    // Sends the parent the notification that a combo box gives on a choice, although the index is
    // still 1.
    SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
    Pump();
    EXPECT_EQ(5, QueueLength());

    // Each Ctrl+Z restores the control its record belongs to, wherever the focus is.
    for (int i = 4; i >= 0; --i) {
        SCOPED_TRACE("undo to " + std::to_string(i));
        Ctrl('Z');
        expect(states[i]);
        EXPECT_EQ(i, QueuePosition());
    }
    // Nothing more to undo: nothing changes.
    Ctrl('Z');
    expect(states[0]);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE("redo to " + std::to_string(i));
        Ctrl('Y');
        expect(states[i]);
        EXPECT_EQ(i, QueuePosition());
    }
    // Stepping added no record.
    EXPECT_EQ(5, QueueLength());
    // A new change after an undo drops what could have been redone.
    Ctrl('Z');
    // Two undos go from position 5 to 3, where the text is "ab". Typing z at 1 discards the two
    // undone records and adds one, so length and position are both 4.
    Ctrl('Z');
    edit->SetFocus();
    Pump();
    edit->SetSel(1, 1, true);
    Type(u"z");
    EXPECT_EQ(CStringW(u"azb"), edit->GetEditText());
    EXPECT_EQ(4, QueueLength());
    EXPECT_EQ(4, QueuePosition());
}

// Here the code changes the combo box itself and then records the change, passing the value from
// before it. Only an old value that differs from the current one makes a record.
TEST_F(EditUndo, ComboBoxChangesTheApplicationRecordsAreSteppedByTheUndoKeys) {
    auto* edit = new CNerUIEdit;
    edit->SetSize(200, 24);
    // The field has a text of its own to edit, the list just a choice among items.
    auto* field = new CNerUIComboBox(true);
    auto* list = new CNerUIComboBox;
    for (const char16_t* item : {u"one", u"two", u"three"})
        list->AddItem(item);
    list->SetCurSel(0);
    Make({edit, field, list});
    // Text, index and length are totals after the step, so an unchanged control repeats its
    // earlier value.
    struct Step {
        const char* what;
        // The change, then its record with the value before it.
        void (*change)(CNerUIComboBox* field, CNerUIComboBox* list);
        const char16_t* text;
        int index;
        int length;
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer. The
    // repeated steps pass the current value as the old one, and the length has to stay put.
    const Step steps[] = {
        {"before", nullptr, u"", 0, 0},
        {"a new text",
         [](CNerUIComboBox* f, CNerUIComboBox*) {
             const CStringW old = f->GetValue().ToString();
             f->SetEditFieldText(u"north");
             f->RecordComboTextUndo(old);
         },
         u"north", 0, 1},
        {"the same text again", [](CNerUIComboBox* f, CNerUIComboBox*) { f->RecordComboTextUndo(u"north"); },
         u"north", 0, 1},
        {"another item",
         [](CNerUIComboBox*, CNerUIComboBox* l) {
             const int old = l->GetCurSel();
             l->SetCurSel(2);
             l->RecordComboSelectionUndo(old);
         },
         u"north", 2, 2},
        {"the same item again", [](CNerUIComboBox*, CNerUIComboBox* l) { l->RecordComboSelectionUndo(2); },
         u"north", 2, 2},
    };
    auto expect = [&](const Step& s) {
        EXPECT_EQ(CStringW(s.text), field->GetValue().ToString());
        EXPECT_EQ(s.index, list->GetCurSel());
        EXPECT_EQ(s.index, SendMessageW(list->GetOwnWindow(), CB_GETCURSEL, 0, 0));
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.change != nullptr)
            s.change(field, list);
        expect(s);
        EXPECT_EQ(s.length, QueueLength());
    }
    // The undo keys are pressed in a third control, so the steps must find their combo boxes
    // through the queue and not through the focus.
    edit->SetFocus();
    Pump();
    // Each record steps back to the state before it and forward again.
    const Step* distinct[] = {&steps[0], &steps[1], &steps[3]};
    // The distinct array leaves out the two steps that recorded nothing, so its index matches the
    // queue position: 0 before, 1 after the text, 2 after the item.
    for (int i = 1; i >= 0; --i) {
        SCOPED_TRACE(std::string("undo to ") + distinct[i]->what);
        Ctrl('Z');
        expect(*distinct[i]);
        EXPECT_EQ(i, QueuePosition());
    }
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(std::string("redo to ") + distinct[i]->what);
        Ctrl('Y');
        expect(*distinct[i]);
        EXPECT_EQ(i, QueuePosition());
    }
    EXPECT_EQ(2, QueueLength());
}

TEST_F(EditUndo, ComboBoxRecordsWithoutAnUndoQueueAreReportedAndKeepNothing) {
    // Overrides the fixture's setting before Make(), so that the combo boxes get no queue.
    m_bUndoKeys = false;
    auto* field = new CNerUIComboBox(true);
    auto* list = new CNerUIComboBox;
    list->AddItem(u"one");
    list->AddItem(u"two");
    Make({field, list});
    ASSERT_EQ(nullptr, field->GetUndoQueue());
    // Static, because the hook is a lambda without captures and could not reach a local. It is
    // reset separately, since the value would survive a repeated run in the same process.
    static int reports;
    reports = 0;
    NerSetAssertHook([](const char*, int, int, const char16_t* expr, int) {
        // Counts this one condition, so an unrelated assertion does not change the result.
        if (std::u16string(expr) == u"m_pUndoQueue")
            ++reports;
        return 1;
    });
    // Both changes differ from the old value passed with them, so a missing record is due to the
    // missing queue and not to an unchanged value.
    field->SetEditFieldText(u"south");
    field->RecordComboTextUndo(u"");
    list->SetCurSel(1);
    list->RecordComboSelectionUndo(0);
    // Removed before the checks, so that later tests do not run into this hook.
    NerSetAssertHook(nullptr);
    EXPECT_EQ(2, reports);
    EXPECT_EQ(0, QueueLength());
}

// The program's language and the two texts it gives its ids in each.
int g_nLanguage = 0;

// Ids 1 and 2 pick a column and g_nLanguage, 0 or 1, the row: id 1 in language 1 is "Ihr Name".
// For another id it returns false and leaves the text alone.
bool TranslateForTest(int id, CStringW& text) {
    static const char16_t* const texts[2][2] = {{u"Your name", u"Type a name"},
                                                {u"Ihr Name", u"Einen Namen eingeben"}};
    if (id < 1 || id > 2)
        return false;
    text = texts[g_nLanguage][id - 1];
    return true;
}

TEST_F(EditUndo, TextsGivenByIdsFollowALanguageChangeAtLayoutUnlessTheUserChangedThem) {
    // The translator is shared beyond this test, so the previous one is kept and put back at the
    // end. The checks in between are EXPECTs, so a failed one does not skip that.
    const NerUITextIDTranslator before = GetTextIDTranslator();
    SetTextIDTranslator(&TranslateForTest);
    g_nLanguage = 0;
    // An id of 0 stands for none, and a null text for an empty edit.
    auto make = [](const char16_t* text, int textId, int cueId) {
        auto* e = new CNerUIEdit(text != nullptr ? CStringW(text) : CStringW());
        e->SetSize(200, 24);
        if (textId != 0)
            e->SetEditTextById(CNerUITextID(textId));
        if (cueId != 0)
            e->SetCueTextById(CNerUITextID(cueId));
        return e;
    };
    struct Case {
        const char* what;
        CNerUIEdit* edit;
        const char16_t* text;
        const char16_t* cue;
    };
    // Kept by name as well as in the table, because the test types into this one.
    CNerUIEdit* typed = make(nullptr, 1, 0);
    const Case cases[] = {
        {"both by ids", make(nullptr, 1, 2), u"Ihr Name", u"Einen Namen eingeben"},
        {"typed into after its id gave the text", typed, u"Your namex", u""},
        {"a cue by its id", make(nullptr, 0, 2), u"", u"Einen Namen eingeben"},
        {"a literal text", make(u"Your name", 0, 0), u"Your name", u""},
    };
    std::vector<INerUIElement*> all;
    for (const Case& c : cases)
        all.push_back(c.edit);
    Make(all);
    auto cueOf = [](CNerUIEdit* e) {
        // The buffer starts out zeroed, so an edit without a cue reads as an empty string.
        char16_t buffer[64] = {};
        SendMessageW(e->GetOwnWindow(), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(buffer), 64);
        return CStringW(buffer);
    };
    EXPECT_EQ(CStringW(u"Your name"), NerGetWindowText(cases[0].edit->GetOwnWindow()));
    EXPECT_EQ(CStringW(u"Type a name"), cueOf(cases[0].edit));
    typed->SetFocus();
    Pump();
    // "Your name" has nine characters, so the x goes at the end and the text no longer equals the
    // one its id gave.
    typed->SetSel(9, 9, true);
    Type(u"x");
    // The language changes: the window lays its tree out again.
    auto relayout = [&] {
        for (const Case& c : cases)
            c.edit->Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
        // Moves the clock on and pumps, so that a layout put off by a timer is done before the
        // checks.
        m_backend.AdvanceClock(100);
        Pump();
    };
    g_nLanguage = 1;
    relayout();
    // The literal case reads exactly like id 1 in the first language but was given no id, so it
    // must stay. The edit follows its id, not a text that happens to match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CStringW(c.text), NerGetWindowText(c.edit->GetOwnWindow()));
        EXPECT_EQ(CStringW(c.text), c.edit->GetEditText());
        EXPECT_EQ(CStringW(c.cue), cueOf(c.edit));
        EXPECT_EQ(CStringW(c.cue), c.edit->GetCueText());
    }
    // Back to the first language: the typed text still stays.
    g_nLanguage = 0;
    relayout();
    EXPECT_EQ(CStringW(u"Your name"), cases[0].edit->GetEditText());
    EXPECT_EQ(CStringW(u"Your namex"), typed->GetEditText());
    SetTextIDTranslator(before);
}

// Plain typing joins "ab" into one step, but here each character also replaces one. The first undo
// gives b back, "xbc", and the second gives a back, "abc".
TEST_F(EditUndo, OverwriteTypingIsOneStepPerCharacter) {
    auto* edit = new CNerUIEdit(u"abc");
    edit->SetSize(200, 24);
    edit->SetProperty(NerUIProp::Overwrite, true);
    Make({edit});
    edit->SetFocus();
    Pump();
    edit->SetSel(0, 0, true);
    Type(u"xy");
    EXPECT_EQ(CStringW(u"xyc"), edit->GetEditText());
    EXPECT_EQ(2, QueueLength());
    Ctrl('Z');
    EXPECT_EQ(CStringW(u"xbc"), edit->GetEditText());
    Ctrl('Z');
    EXPECT_EQ(CStringW(u"abc"), edit->GetEditText());
}

TEST_F(EditUndo, APasswordEditLeavesNoRecordAndItsUndoKeysDoNothing) {
    auto* plain = new CNerUIEdit;
    plain->SetSize(200, 24);
    auto* secret = new CNerUIEdit;
    secret->SetSize(200, 24);
    secret->SetProtected();
    Make({plain, secret});
    // Confirms that the control really is a password control before its silence in the queue is
    // tested.
    EXPECT_NE(0u, static_cast<DWORD>(GetWindowLongW(secret->GetOwnWindow(), GWL_STYLE)) & ES_PASSWORD);
    plain->SetFocus();
    Pump();
    Type(u"ab");
    // The plain edit's single record is the baseline; whatever happens in the password edit must
    // leave the count at 1.
    ASSERT_EQ(1, QueueLength());

    secret->SetFocus();
    Pump();
    Type(u"pw");
    Ctrl(VK_BACK);
    Type(u"pq1");
    // Ctrl+Backspace removed "pw" completely, otherwise the text would be "pwpq1". So the password
    // edit did change, and the missing record is no accident.
    EXPECT_EQ(CStringW(u"pq1"), secret->GetEditText());
    EXPECT_EQ(1, QueueLength());
    // Walks the records as well as counting them, since the count alone would not show whose they
    // are. The cast gives the base type that the record stores.
    for (const CNerUIUndoRecord& r : m_window->GetUndo().GetQueue()->m_records)
        EXPECT_NE(static_cast<INerUIElement*>(secret), r.m_pElement.p);
    // Undo and redo in the password edit change neither it nor the other edit.
    Ctrl('Z');
    Ctrl('Y');
    Ctrl('Z');
    EXPECT_EQ(CStringW(u"pq1"), NerGetWindowText(secret->GetOwnWindow()));
    EXPECT_EQ(CStringW(u"ab"), plain->GetEditText());
    // Had the keys reached the window's queue, undo, redo and undo would have ended at position 0
    // with the plain edit empty.
    EXPECT_EQ(1, QueuePosition());

    plain->SetFocus();
    Pump();
    // The same key works once the plain edit has the focus, so its record was neither used nor
    // lost.
    Ctrl('Z');
    EXPECT_EQ(CStringW(u""), plain->GetEditText());
}

// All bits of set must be present and all bits of clear absent; a clear of 0 checks nothing.
// Property 0 leaves the edit at its defaults.
TEST_F(EditUndo, EditStylesFollowTheProperties) {
    struct Case {
        const char* name;
        int prop;
        DWORD set;
        DWORD clear;
    } cases[] = {
        {"plain", 0, ES_AUTOHSCROLL, ES_MULTILINE | ES_PASSWORD | ES_READONLY | ES_NUMBER},
        {"read-only", NerUIProp::ReadOnly, ES_READONLY | ES_AUTOHSCROLL, 0},
        {"password", NerUIProp::Protected, ES_PASSWORD, 0},
        {"keeps the selection shown", NerUIProp::NoHideSel, ES_NOHIDESEL, 0},
        {"number", NerUIProp::Number, ES_NUMBER | ES_RIGHT, 0},
        {"multi-line", NerUIProp::Multiline, ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, 0},
        {"vertical bar", NerUIProp::VScroll, WS_VSCROLL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNerRefPtr<CNerUIEdit> edit(new CNerUIEdit);
        if (c.prop != 0)
            edit->SetProperty(c.prop, true);
        // Works on an edit without a window, so the style is read from the element and not from a
        // control.
        edit->ApplyControlStyle();
        EXPECT_EQ(c.set, edit->GetWindowStyle() & c.set);
        EXPECT_EQ(0u, edit->GetWindowStyle() & c.clear);
    }
    CNerRefPtr<CNerUIEdit> wrapped(new CNerUIEdit);
    wrapped->SetMultiline();
    wrapped->SetProperty(NerUIProp::WordWrap, true);
    wrapped->ApplyControlStyle();
    // A multi-line edit that scrolls sideways by itself does not wrap its lines, so word wrap has
    // to take this style away.
    EXPECT_EQ(0u, wrapped->GetWindowStyle() & ES_AUTOHSCROLL);
}

// A dialog asks these codes to learn which keys the control wants. Wanting all keys would take
// Tab, Return and Escape from the dialog, and the set-selection code has the dialog select the
// whole text when Tab arrives.
TEST_F(EditUndo, AMultilineEditNeverAsksForAllKeysAndASingleLineOneKeepsTheControlsAnswer) {
    auto* single = new CNerUIEdit(u"a");
    single->SetSize(200, 24);
    auto* multi = new CNerUIEdit(u"a");
    multi->SetSize(200, 60);
    multi->SetMultiline();
    auto* selecting = new CNerUIEdit(u"a");
    selecting->SetSize(200, 60);
    selecting->SetMultiline();
    selecting->SetProperty(NerUIProp::SelectAllOnFocus, true);
    auto* readOnly = new CNerUIEdit(u"a");
    readOnly->SetSize(200, 60);
    readOnly->SetMultiline();
    readOnly->SetProperty(NerUIProp::ReadOnly, true);
    Make({single, multi, selecting, readOnly});
    auto code = [](CNerUIEdit* e) { return SendMessageW(e->GetOwnWindow(), WM_GETDLGCODE, 0, 0); };
    const LRESULT own = code(single);
    EXPECT_NE(0, own & DLGC_HASSETSEL);
    EXPECT_EQ(0, code(multi) & DLGC_WANTALLKEYS);
    EXPECT_EQ(0, code(multi) & DLGC_HASSETSEL);
    EXPECT_NE(0, code(multi) & DLGC_WANTCHARS);
    // Selecting on focus is what brings the code back that the ordinary multi-line edit lacks.
    EXPECT_NE(0, code(selecting) & DLGC_HASSETSEL);
    // Nothing can be typed into it, so Tab and the other keys are left to the dialog.
    EXPECT_EQ(0, code(readOnly) & (DLGC_WANTCHARS | DLGC_WANTTAB | DLGC_WANTALLKEYS));
}

TEST_F(EditUndo, ARichEditKeepsOneBreakForEachLineEndAndUndoesLikeAnEdit) {
    auto* rich = new CNerUIRichEdit;
    rich->SetSize(200, 60);
    rich->SetMultiline();
    Make({rich});
    HWND own = rich->GetOwnWindow();
    ASSERT_NE(nullptr, own);
    char16_t cls[32]{};
    GetClassNameW(own, cls, 32);
    EXPECT_EQ(CStringW(u"RichEdit20W"), CStringW(cls));
    EXPECT_NE(0u, static_cast<DWORD>(GetWindowLongW(own, GWL_STYLE)) & 0x8000u);
    // The mask must be exactly this one notification, not merely contain it.
    EXPECT_EQ(static_cast<LRESULT>(ENM_CHANGE), SendMessageW(own, EM_GETEVENTMASK, 0, 0));

    rich->SetValue(CNerUIVariant(CStringW(u"one\r\ntwo")));
    EXPECT_EQ(2, SendMessageW(own, EM_GETLINECOUNT, 0, 0));
    // The control holds a line end as a single \r, while GetValue() gives \r\n back. Compare the
    // two texts only after allowing for that.
    EXPECT_EQ(CStringW(u"one\rtwo"), rich->GetControlText());
    EXPECT_EQ(CStringW(u"one\r\ntwo"), rich->GetValue().ToString());

    rich->SetFocus();
    Pump();
    // Index 3 is the end of "one", just before the break, so the s must lengthen the first line
    // and leave the break whole.
    rich->SetSel(3, 3, true);
    Type(u"s");
    EXPECT_EQ(CStringW(u"ones\r\ntwo"), rich->GetValue().ToString());
    EXPECT_EQ(1, QueueLength());
    Ctrl('Z');
    EXPECT_EQ(CStringW(u"one\r\ntwo"), rich->GetValue().ToString());
    Ctrl('Y');
    EXPECT_EQ(CStringW(u"ones\r\ntwo"), rich->GetValue().ToString());
}

TEST_F(EditUndo, AutomaticBarsAppearWhenTheLinesNoLongerFitAndTheHorizontalFollowsTheNarrowerArea) {
    auto* edit = new CNerUIEdit;
    edit->SetSize(200, 100);
    edit->SetMultiline();
    edit->SetProperty(NerUIProp::AutoVScrollBar, true);
    edit->SetProperty(NerUIProp::AutoHScrollBar, true);
    Make({edit});
    HWND own = edit->GetOwnWindow();
    ASSERT_NE(nullptr, own);
    RECT area{};
    // Read while no bar is shown, so this is the whole text area.
    SendMessageW(own, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    const int lineHeight = CalcTextExtent(edit->GetFont(), CStringW(u" "), false).cy;
    ASSERT_GT(lineHeight, 0);
    // Whole lines only: an area of 94 with lines of 16 fits 5, and a sixth must bring the bar.
    const int fit = (area.bottom - area.top) / lineHeight;
    ASSERT_GE(fit, 2);
    // A line wider than the area beside a vertical bar, but not wider than the whole area.
    const int width = area.right - area.left;
    CStringW wide;
    // Stops at the last width that still fits beside a bar, and the i added after the loop goes
    // just past it. With an area of 190, a bar of 17 and an i of 3, that is 57 letters for 171,
    // then 58 for 174.
    while (CalcTextExtent(edit->GetFont(), wide + u"i", false).cx <= width - GetSystemMetrics(SM_CXVSCROLL))
        wide += u"i";
    wide += u"i";
    // If one i were wider than the bar, the line could overflow the full area and the first check
    // below would fail for the wrong reason.
    ASSERT_LE(CalcTextExtent(edit->GetFont(), wide, false).cx, width);
    // The wide line and n - 1 short ones, n lines in all.
    auto lines = [&](int n) {
        CStringW text = wide;
        for (int i = 1; i < n; ++i)
            text += u"\r\nx";
        return text;
    };
    auto bars = [&] {
        return static_cast<DWORD>(GetWindowLongW(own, GWL_STYLE)) & (WS_VSCROLL | WS_HSCROLL);
    };
    edit->SetEditText(lines(fit));
    EXPECT_EQ(0u, bars());
    // One line too many brings the vertical bar. It narrows the area, the wide line no longer
    // fits, and the horizontal bar follows from that alone.
    edit->SetEditText(lines(fit + 1));
    EXPECT_EQ(static_cast<DWORD>(WS_VSCROLL | WS_HSCROLL), bars());
    edit->SetEditText(u"x");
    // Both bars have to go again once the text fits.
    EXPECT_EQ(0u, bars());
}

// A text given before the box has its place (a read-only info box) gets its bar when the box
// is placed, not only after an edit; a text that fits gets none.
TEST_F(EditUndo, AnAutomaticBarFollowsATextGivenBeforeTheBoxWasPlaced) {
    CStringW many;
    for (int i = 0; i < 30; ++i)
        many += u"a line of the text\r\n";
    // The text goes in through the constructor, before there is a window or a size, so nothing can
    // be measured at that time.
    auto box = [](const CStringW& text) {
        auto* edit = new CNerUIEdit(text);
        edit->SetMultiline();
        edit->SetProperty(NerUIProp::ReadOnly, true);
        edit->SetProperty(NerUIProp::AutoVScrollBar, true);
        return edit;
    };
    CNerUIEdit* overflowing = box(many);
    CNerUIEdit* fitting = box(u"one line");
    // Cells of a fixed height, as a dialog gives an info box.
    auto* cells = new CNerUITablePane;
    cells->GetTableBuilder()
        .AddRow(overflowing)
        .SetCellSize(200, 80)
        .AddRow(fitting)
        .SetCellSize(200, 80)
        .Done();
    // The test sets no text and sends no key after this, so a bar seen below comes from the
    // placing.
    Make({cells});
    auto bar = [](CNerUIEdit* edit) {
        return (static_cast<DWORD>(GetWindowLongW(edit->GetOwnWindow(), GWL_STYLE)) & WS_VSCROLL) != 0;
    };
    ASSERT_NE(nullptr, overflowing->GetOwnWindow());
    RECT placed{};
    GetWindowRect(overflowing->GetOwnWindow(), &placed);
    // Had the box grown to the height of its text, no bar would be due and the next check would
    // mean nothing.
    ASSERT_EQ(80, placed.bottom - placed.top) << "the cell's height, not the text's";
    EXPECT_TRUE(bar(overflowing)) << "thirty lines in 80 pixels";
    // The same kind of box in an equal cell, so the bar depends on the text and is not simply
    // always on.
    EXPECT_FALSE(bar(fitting));
}

} // namespace
} // namespace NER::gui::test
