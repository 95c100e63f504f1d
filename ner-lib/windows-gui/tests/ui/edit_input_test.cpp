// The edit's own gestures: word moves and deletion, select-all, overwrite typing, the double
// click on a word and the press inside a selection, each checked by the text and selection that
// the element and its control hold afterwards.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/tests/ui/controls_test_support.h"
#include "windows-gui/ui/NerUIControls.h"

namespace NER::gui::test {
namespace {

class EditInput : public ControlsTest {
protected:
    // Multi-line is set before Make(), because Windows fixes that style when the control is
    // created. The focus comes after it, since it needs the control's window.
    CNerUIEdit* MakeEdit(const char16_t* text, bool bMultiline = false) {
        auto* edit = new CNerUIEdit(text);
        edit->SetSize(200, bMultiline ? 80 : 24);
        if (bMultiline)
            edit->SetMultiline();
        Make({edit});
        edit->SetFocus();
        Pump();
        return edit;
    }
    // The modifiers are held while the key is pressed and let go.
    void Chord(std::initializer_list<UINT> mods, UINT vk, const std::u16string& text = {}) {
        for (UINT m : mods)
            m_backend.Key(m, true);
        m_backend.KeyPress(vk, text);
        // Released in reverse order, so Ctrl, Shift goes up as Shift, Ctrl. No modifier stays down
        // for the next key or case.
        for (auto it = std::rbegin(mods); it != std::rend(mods); ++it)
            m_backend.Key(*it, false);
        Pump();
    }
    // The control reports an ordered range, so a reversed selection looks like a forward one.
    // Tests that care about the active end also check GetCaretPosition().
    static std::pair<int, int> ControlSel(CNerUIEdit* edit) {
        DWORD s = 0;
        DWORD e = 0;
        SendMessageW(edit->GetOwnWindow(), EM_GETSEL, reinterpret_cast<WPARAM>(&s),
                     reinterpret_cast<LPARAM>(&e));
        return {static_cast<int>(s), static_cast<int>(e)};
    }
    // A point just inside the character at the index (nearer its left edge than its right), in
    // the control's client coordinates.
    static POINT PointAt(CNerUIEdit* edit, int index) {
        const LRESULT r = SendMessageW(edit->GetOwnWindow(), EM_POSFROMCHAR, static_cast<WPARAM>(index), 0);
        // The words are read as signed, so a character scrolled out to the left keeps its negative
        // position.
        return POINT{static_cast<int16_t>(LOWORD(r)) + 1, static_cast<int16_t>(HIWORD(r)) + 2};
    }
    // Builds an event for a direct OnEvent() call. The control never sees it, so the result shows
    // what the element does by itself. The point is in client coordinates, as PointAt() returns
    // it.
    static CNerUIEvent Button(POINT pt, uint32_t type, bool down, bool dbl) {
        CNerUIEvent ev(static_cast<int32_t>(type), false);
        ev.m_nMouseKind = NerUIEvent::MouseButton;
        ev.m_nButton = 1;
        ev.m_bDown = down ? 1 : 0;
        ev.m_bDoubleClick = dbl ? 1 : 0;
        ev.m_ptX = pt.x;
        ev.m_ptY = pt.y;
        return ev;
    }
};

// Before the key, anchor may be greater than caret for a reversed selection. Afterwards start and
// end are ordered, and caretAfter tells which of them is the active end.
struct KeyCase {
    const char* name;
    const char16_t* text;
    int anchor;
    int caret;
    bool shift;
    UINT vk;
    const char16_t* after;
    int start;
    int end;
    int caretAfter;
};

// In "foo bar", Ctrl+Backspace at 4 removes 0 to 4 and leaves "bar", while Ctrl+Delete at 3
// removes 3 to 7 and leaves "foo". With a selection, both remove just that: 1 to 5 leaves "far".
// Ctrl+Right stops at a word's end when it starts in the word, 0 to 3, but from the selection 0 to
// 2 it goes on to 4.
TEST_F(EditInput, CtrlKeysMoveAndDeleteByWords) {
    const std::vector<KeyCase> cases = {
        {"backspace after a word", u"foo bar", 7, 7, false, VK_BACK, u"foo ", 4, 4, 4},
        {"backspace after a space takes the word before", u"foo bar", 4, 4, false, VK_BACK, u"bar", 0, 0, 0},
        {"backspace at the start", u"foo bar", 0, 0, false, VK_BACK, u"foo bar", 0, 0, 0},
        {"backspace over a selection", u"foo bar", 1, 5, false, VK_BACK, u"far", 1, 1, 1},
        {"delete before a space takes the word after", u"foo bar", 3, 3, false, VK_DELETE, u"foo", 3, 3, 3},
        {"delete at the end", u"foo bar", 7, 7, false, VK_DELETE, u"foo bar", 7, 7, 7},
        {"delete inside a word", u"foo bar", 1, 1, false, VK_DELETE, u"f bar", 1, 1, 1},
        {"right from the start", u"foo bar", 0, 0, false, VK_RIGHT, u"foo bar", 3, 3, 3},
        {"right from a word end", u"foo bar", 3, 3, false, VK_RIGHT, u"foo bar", 7, 7, 7},
        {"right over punctuation and spaces", u"foo, bar", 3, 3, false, VK_RIGHT, u"foo, bar", 5, 5, 5},
        {"right over a run of spaces", u"foo   bar", 3, 3, false, VK_RIGHT, u"foo   bar", 6, 6, 6},
        {"right at the end", u"foo bar", 7, 7, false, VK_RIGHT, u"foo bar", 7, 7, 7},
        {"left from a word start", u"foo bar", 4, 4, false, VK_LEFT, u"foo bar", 0, 0, 0},
        {"left from the end", u"foo bar", 7, 7, false, VK_LEFT, u"foo bar", 4, 4, 4},
        {"left at the start", u"foo bar", 0, 0, false, VK_LEFT, u"foo bar", 0, 0, 0},
        {"shift right selects the word", u"foo bar", 0, 0, true, VK_RIGHT, u"foo bar", 0, 3, 3},
        {"shift left moves the caret end back", u"foo bar", 0, 7, true, VK_LEFT, u"foo bar", 0, 4, 4},
        {"shift left from a reversed selection moves its start", u"foo bar", 5, 4, true, VK_LEFT, u"foo bar",
         0, 5, 0},
        {"right collapses a selection past the caret's space", u"foo bar", 0, 2, false, VK_RIGHT, u"foo bar",
         4, 4, 4},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNerUIEdit* edit = MakeEdit(c.text);
        // The order of the arguments matters: 5, 4 puts the caret at the lower end, so Shift+Left
        // moves that end to 0 and the anchor stays at 5.
        edit->SetSel(c.anchor, c.caret, true);
        if (c.shift)
            Chord({VK_CONTROL, VK_SHIFT}, c.vk);
        else
            Chord({VK_CONTROL}, c.vk);
        // Text and selection are each read from the control and from the element, so a change that
        // reaches just one of them fails.
        EXPECT_EQ(CStringW(c.after), NerGetWindowText(edit->GetOwnWindow()));
        EXPECT_EQ(CStringW(c.after), edit->GetText());
        EXPECT_EQ(c.start, edit->GetSelStart());
        EXPECT_EQ(c.end, edit->GetSelEnd());
        EXPECT_EQ((std::pair<int, int>(c.start, c.end)), ControlSel(edit));
        EXPECT_EQ(c.caretAfter, edit->GetCaretPosition());
        // The next case starts with a new window and a new edit, so no text or selection carries
        // over.
        TearDown();
        SetUp();
    }
}

TEST_F(EditInput, CtrlAWordKeysOfMultilineAndPasswordEditsAreTheControls) {
    CNerUIEdit* edit = MakeEdit(u"foo bar");
    edit->SetSel(2, 2, true);
    Chord({VK_CONTROL}, 'A');
    // The control does the selecting here; the element must pick up the new range from it.
    EXPECT_EQ(0, edit->GetSelStart());
    EXPECT_EQ(7, edit->GetSelEnd());
    EXPECT_EQ((std::pair<int, int>(0, 7)), ControlSel(edit));
    // The select-all key is not taken from the control.
    CNerUIEvent ctrlA(NerUIEvent::Key, true);
    ctrlA.m_nVirtualKey = 'A';
    ctrlA.m_bDown = 1;
    ctrlA.m_nModifiers = NerUIEvent::ModCtrl;
    // False means that the element leaves the key to the control.
    EXPECT_FALSE(edit->OnEvent(ctrlA));

    // The element leaves Ctrl+Left to a multi-line or password control: the event is not taken.
    for (int prop : {static_cast<int>(NerUIProp::Multiline), static_cast<int>(NerUIProp::Protected)}) {
        SCOPED_TRACE(prop);
        // No window takes this edit, so the reference pointer owns it.
        CNerRefPtr<CNerUIEdit> other(new CNerUIEdit(u"foo bar"));
        other->SetProperty(prop, true);
        CNerUIEvent key(NerUIEvent::Key, true);
        key.m_nVirtualKey = VK_LEFT;
        key.m_bDown = 1;
        key.m_nModifiers = NerUIEvent::ModCtrl;
        // The edit has no control window either, yet the answer is false. The bare edit below does
        // take its word key, so it is the property that decides here.
        EXPECT_FALSE(other->OnEvent(key));
    }
    // Without a control window the word keys are taken and do nothing.
    CNerRefPtr<CNerUIEdit> bare(new CNerUIEdit(u"foo bar"));
    CNerUIEvent key(NerUIEvent::Key, true);
    key.m_nVirtualKey = VK_BACK;
    key.m_bDown = 1;
    key.m_nModifiers = NerUIEvent::ModCtrl;
    // Taken although there is no control to act on, and the text must come through unchanged.
    EXPECT_TRUE(bare->OnEvent(key));
    EXPECT_EQ(CStringW(u"foo bar"), bare->GetText());
}

// From "abc" with the caret at 1, X replaces b and Y replaces c. Z and W then find nothing under
// the caret and are appended, which ends in "aXYZW" with the caret at 5.
TEST_F(EditInput, OverwriteReplacesInTheMiddleAndAppendsAtTheEnd) {
    CNerUIEdit* edit = MakeEdit(u"abc");
    edit->SetProperty(NerUIProp::Overwrite, true);
    edit->SetSel(1, 1, true);
    m_backend.KeyPress('X', u"X");
    Pump();
    EXPECT_EQ(CStringW(u"aXc"), NerGetWindowText(edit->GetOwnWindow()));
    EXPECT_EQ(CStringW(u"aXc"), edit->GetEditText());
    EXPECT_EQ((std::pair<int, int>(2, 2)), ControlSel(edit));
    m_backend.KeyPress('Y', u"Y");
    m_backend.KeyPress('Z', u"Z");
    m_backend.KeyPress('W', u"W");
    Pump();
    EXPECT_EQ(CStringW(u"aXYZW"), edit->GetEditText());
    EXPECT_EQ((std::pair<int, int>(5, 5)), ControlSel(edit));
}

TEST_F(EditInput, OverwriteCaretIsThreePixelsAtTheEndOrOverASelectionAndTheCharactersWidthElsewhere) {
    CNerUIEdit* edit = MakeEdit(u"aWi");
    edit->SetProperty(NerUIProp::Overwrite, true);
    HWND own = edit->GetOwnWindow();
    // A Windows caret belongs to the window with the focus, so the sizes below mean nothing
    // without it.
    ASSERT_EQ(own, GetFocus());
    HDC dc = GetDC(own);
    // A fresh device context has the system font selected. The edit's own font must be in it for
    // the measured widths to match the caret's, and the old one goes back before the release.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(edit->GetFont()));
    SIZE w{};
    SIZE i{};
    GetTextExtentPoint32W(dc, u"W", 1, &w);
    GetTextExtentPoint32W(dc, u"i", 1, &i);
    SelectObject(dc, old);
    ReleaseDC(own, dc);
    // With a font of equal widths the first two cases could not show which character was measured.
    ASSERT_NE(w.cx, i.cx);
    // In "aWi" the caret at 1 stands before W and at 2 before i. At 3 there is no character left,
    // and 0 to 2 is a selection, so both give 3 pixels.
    struct Case {
        int anchor, caret, width;
    } cases[] = {{1, 1, w.cx}, {2, 2, i.cx}, {3, 3, 3}, {0, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor * 10 + c.caret);
        edit->SetSel(c.anchor, c.caret, true);
        edit->UpdateOverwriteCaret(false);
        EXPECT_EQ(c.width, edit->GetCaretSize().cx);
    }
}

// The runs of "foo_bar, baz" are 0 to 7, the comma at 7, the space at 8 and 9 to 12. The
// underscore counts as part of the word, while comma and space are runs of their own.
TEST_F(EditInput, ADoubleClickSelectsTheRunOfTheCharacterUnderIt) {
    struct Case {
        const char* name;
        int index;
        int start;
        int end;
    } cases[] = {
        {"a word with an underscore", 5, 0, 7},
        {"the comma", 7, 7, 8},
        {"the space after it", 8, 8, 9},
        {"the last word", 10, 9, 12},
    };
    CNerUIEdit* edit = MakeEdit(u"foo_bar, baz");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's selection, so that it cannot pass for this one's.
        edit->SetSel(0, 0, true);
        CNerUIEvent dbl = Button(PointAt(edit, c.index), NerUIEvent::Mouse, false, true);
        EXPECT_TRUE(edit->OnEvent(dbl));
        EXPECT_EQ(c.start, edit->GetSelStart());
        EXPECT_EQ(c.end, edit->GetSelEnd());
        EXPECT_EQ((std::pair<int, int>(c.start, c.end)), ControlSel(edit));
    }
    // Select-all on a double click, and always for a password.
    edit->SetEditOptions(CNerUIEdit::DoubleClickSelectsAll);
    // The click is on index 1, which would select 0 to 7 by runs; with the option the whole 0 to
    // 12 is selected.
    CNerUIEvent dbl = Button(PointAt(edit, 1), NerUIEvent::Mouse, false, true);
    EXPECT_TRUE(edit->OnEvent(dbl));
    EXPECT_EQ((std::pair<int, int>(0, 12)), ControlSel(edit));
}

TEST_F(EditInput, APressInsideTheSelectionKeepsItUntilTheReleasePlacesTheCaret) {
    CNerUIEdit* edit = MakeEdit(u"foo bar baz");
    edit->SetSel(4, 7, true);
    CNerUIEvent press = Button(PointAt(edit, 5), NerUIEvent::MousePreDispatch, true, false);
    // Taking the event before dispatch keeps the press from the control, which would collapse the
    // selection at once and leave nothing to drag.
    EXPECT_TRUE(edit->OnEvent(press));
    EXPECT_EQ((std::pair<int, int>(4, 7)), ControlSel(edit));
    EXPECT_EQ(4, edit->GetSelStart());
    EXPECT_EQ(7, edit->GetSelEnd());
    CNerUIEvent release = Button(PointAt(edit, 5), NerUIEvent::Mouse, false, false);
    edit->OnEvent(release);
    // No drag followed, so the release does what the press put off and sets the caret at 5.
    EXPECT_EQ((std::pair<int, int>(5, 5)), ControlSel(edit));
    EXPECT_EQ(5, edit->GetSelStart());

    // Without a selection the press is the control's.
    CNerUIEvent again = Button(PointAt(edit, 2), NerUIEvent::MousePreDispatch, true, false);
    // The release above left the empty range 5 to 5, so there is nothing to keep.
    EXPECT_FALSE(edit->OnEvent(again));
    // A focus change ends the kept press: the release then leaves the selection alone.
    edit->SetSel(0, 3, true);
    CNerUIEvent kept = Button(PointAt(edit, 1), NerUIEvent::MousePreDispatch, true, false);
    EXPECT_TRUE(edit->OnEvent(kept));
    CNerUIEvent blur(NerUIEvent::Blur, false);
    edit->OnEvent(blur);
    CNerUIEvent late = Button(PointAt(edit, 1), NerUIEvent::Mouse, false, false);
    edit->OnEvent(late);
    // Without the blur this release would collapse the selection to 1, as the first release did to
    // 5.
    EXPECT_EQ((std::pair<int, int>(0, 3)), ControlSel(edit));
}

TEST_F(EditInput, TabAndReturnInAMultilineEdit) {
    CNerUIEdit* edit = MakeEdit(u"ab", true);
    edit->SetSel(2, 2, true);
    // One line: Tab is the dialog's; Return breaks the line.
    m_backend.KeyPress(VK_TAB);
    Pump();
    EXPECT_EQ(CStringW(u"ab"), NerGetWindowText(edit->GetOwnWindow()));
    // The dialog's handling of Tab may move the focus or the selection, so both are set again
    // before Return.
    edit->SetFocus();
    Pump();
    edit->SetSel(2, 2, true);
    m_backend.KeyPress(VK_RETURN);
    Pump();
    // Return adds the pair \r\n, which makes the second line that the next Tab depends on.
    EXPECT_EQ(CStringW(u"ab\r\n"), edit->GetEditText());
    // Two lines: Tab goes into the text.
    m_backend.KeyPress(VK_TAB);
    Pump();
    EXPECT_EQ(CStringW(u"ab\r\n\t"), edit->GetEditText());
    // All of the text selected: Tab is the dialog's again.
    edit->SetSel(0, -1, true);
    // The end -1 selects to the end of the text. A Tab that went into the edit now would replace
    // everything with a single tab character, so the unchanged text shows that it did not.
    m_backend.KeyPress(VK_TAB);
    Pump();
    EXPECT_EQ(CStringW(u"ab\r\n\t"), edit->GetEditText());
}

} // namespace
} // namespace NER::gui::test
