// Text dragged out of an edit and dropped into another, through the drag loop itself on the
// headless backend: a press inside the selection and a move past the drag distance start the
// drag, and the drop puts the text in at the point under the cursor, in one window and between
// two; a read-only edit and an edit's own drag are refused.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "windows-gui/gui/NerDragText.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/tests/ui/controls_test_support.h"
#include "windows-gui/tests/ui/drop_support.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDrop.h"

namespace NER::gui::test {
namespace {

// An edit whose drags run the test's script; the script notes the drag-source window.
class CScriptedEdit : public CNerUIEdit {
public:
    // Both options are on, so one class serves as source and as target. A later SetEditOptions()
    // replaces the whole set, so a test that changes it names again what it wants kept.
    explicit CScriptedEdit(const char16_t* text) : CNerUIEdit(text) {
        SetEditOptions(TextDragOut | TextDropIn);
        SetSize(200, 24);
    }
    // Points at a member, so the edit must outlive the drag.
    CNerDropSource* GetTextDragSource() override { return &m_source; }
    CScriptedSource m_source;
    // Written by the script's first step while the drag runs, and still null if no drag started.
    HWND m_hWndSourceDuring = nullptr;
};

// Asks the control itself, so a test can tell it apart from what the element remembers. The pair
// runs from lower to higher index and does not say at which end the caret is.
std::pair<int, int> ControlSel(CNerUIEdit* edit) {
    DWORD s = 0;
    DWORD e = 0;
    SendMessageW(edit->GetOwnWindow(), EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    return {static_cast<int>(s), static_cast<int>(e)};
}

// The screen point just inside the character at the index.
POINT ScreenAt(CNerUIEdit* edit, int index) {
    HWND h = edit->GetOwnWindow();
    const LRESULT r = SendMessageW(h, EM_POSFROMCHAR, static_cast<WPARAM>(index), 0);
    // The packed coordinates are signed 16-bit values. One pixel right of the left edge keeps the
    // hit on this index rather than the next. The index must name an existing character, since
    // past the last one Windows returns -1.
    POINT pt{static_cast<int16_t>(LOWORD(r)) + 1, static_cast<int16_t>(HIWORD(r)) + 2};
    ClientToScreen(h, &pt);
    return pt;
}

class EditDrag : public ControlsTest {
protected:
    void TearDown() override {
        // The script releases the button only when the drag loop ran. After a drag that never
        // started, the button pressed by DragInto() is still down.
        m_backend.MouseButton(NerMouseButton::Left, false);
        if (m_other != nullptr) {
            if (IsWindow(m_other->m_hWnd))
                DestroyWindow(m_other->m_hWnd);
            // Drops the reference taken in MakeOther(), whether or not the window still existed.
            // The null lets TearDown() run again.
            m_other->Release();
            m_other = nullptr;
        }
        ControlsTest::TearDown();
    }
    // A second of our windows with the one edit.
    void MakeOther(CNerUIEdit* edit) {
        m_other = new CTestWindow;
        // The fixture's own reference keeps the object usable until TearDown(), even if its window
        // goes first.
        m_other->AddRef();
        m_other->m_bTraceLayout = false;
        auto* pane = new CNerUITablePane;
        pane->GetTableBuilder().AddRow(edit);
        pane->GetTableBuilder().AddFiller();
        pane->GetTableBuilder().Done();
        m_other->GetRootPane()->AddPage(pane, CStringW(u"page"));
        m_other->GetRootPane()->SelectIndex(0);
        RECT r{600, 100, 1000, 500};
        // A failed ASSERT here returns from this helper only; the calling test goes on.
        ASSERT_NE(nullptr, m_other->Create(nullptr, &r, u"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
        Pump();
    }
    // Selects the range of the source, presses inside it and moves past the drag distance; the
    // drag loop then runs the script that drops at the index of the target.
    void DragInto(CScriptedEdit* source, int start, int end, CNerUIEdit* target, int index) {
        // With two windows the one made last may be in front, so the source's window is brought
        // forward before its edit is given the focus.
        SetForegroundWindow(GetAncestor(source->GetOwnWindow(), GA_ROOT));
        source->SetFocus();
        Pump();
        source->SetSel(start, end, true);
        // Taken in screen coordinates before the press, because the script needs the point ready
        // when the drag starts.
        const POINT to = ScreenAt(target, index);
        // The steps are set before the press, since the loop runs while this method pumps
        // messages. They enter the target, move one pixel away and back, then release the button.
        // The point is captured by value, as the steps stay in the source after this method
        // returns.
        source->m_source.m_steps = {
            [this, source, to] {
                source->m_hWndSourceDuring = NerUIGetDragSourceWindow();
                m_backend.MouseMove(to.x, to.y);
            },
            [this, to] { m_backend.MouseMove(to.x + 1, to.y); },
            [this, to] { m_backend.MouseMove(to.x, to.y); },
            [this] { m_backend.MouseButton(NerMouseButton::Left, false); },
        };
        // One past the start lies inside the selection: for 4 to 7 the press hits index 5. The
        // range needs at least two characters.
        const POINT from = ScreenAt(source, start + 1);
        m_backend.MouseMove(from.x, from.y);
        Pump();
        // A second passes on the backend's clock, so that the press is not paired with an earlier
        // click as a double click.
        m_backend.AdvanceClock(1000);
        m_backend.MouseButton(NerMouseButton::Left, true);
        Pump();
        m_backend.MouseMove(from.x + 12, from.y + 1);
        Pump();
        m_backend.MouseMove(from.x + 14, from.y + 1);
        Pump();
    }

    // Null unless MakeOther() ran; holds one reference.
    CTestWindow* m_other = nullptr;
};

// Characters 4 to 7 are "bar". Dropped at 3 they give "abc" + "bar" + "def", with the selection
// from 3 to 3 + 3 = 6 and the caret at its end.
TEST_F(EditDrag, TextDraggedToAnotherEditOfTheWindowGoesInAtTheDropPoint) {
    auto* source = new CScriptedEdit(u"foo bar baz");
    auto* target = new CScriptedEdit(u"abcdef");
    Make({source, target});
    DragInto(source, 4, 7, target, 3);
    EXPECT_EQ(source->GetOwnWindow(), source->m_hWndSourceDuring) << "the edit's window is the drag source";
    EXPECT_EQ(nullptr, NerUIGetDragSourceWindow()) << "and none once the drag returned";
    EXPECT_EQ(CStringW(u"abcbardef"), NerGetWindowText(target->GetOwnWindow()));
    EXPECT_EQ(CStringW(u"abcbardef"), target->GetText());
    EXPECT_EQ(3, target->GetSelStart());
    EXPECT_EQ(6, target->GetSelEnd());
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // template arguments.
    EXPECT_EQ((std::pair<int, int>(3, 6)), ControlSel(target)) << "the dropped text is selected";
    EXPECT_EQ(6, target->GetCaretPosition());
    EXPECT_EQ(target->GetOwnWindow(), GetFocus()) << "the target takes the focus";
    EXPECT_EQ(CStringW(u"foo bar baz"), NerGetWindowText(source->GetOwnWindow())) << "a copy only";
    // A capture left behind would keep drawing later mouse input to the old window.
    EXPECT_EQ(nullptr, GetCapture());
}

// The three accented characters at 5 to 8 land between the brackets, selecting 1 to 4. They also
// show that text outside ASCII survives the transfer.
TEST_F(EditDrag, TextDraggedIntoAnEditOfAnotherOfOurWindows) {
    auto* source = new CScriptedEdit(u"copy \u00E9t\u00E9 here");
    Make({source});
    auto* target = new CScriptedEdit(u"[]");
    MakeOther(target);
    DragInto(source, 5, 8, target, 1);
    EXPECT_EQ(CStringW(u"[\u00E9t\u00E9]"), NerGetWindowText(target->GetOwnWindow()));
    EXPECT_EQ((std::pair<int, int>(1, 4)), ControlSel(target));
    EXPECT_EQ(CStringW(u"copy \u00E9t\u00E9 here"), NerGetWindowText(source->GetOwnWindow()));
}

// The last case copies "bar" to index 1 of its own text: "f" + "bar" + "oo bar baz". In the
// refused cases the text must stay as it was.
TEST_F(EditDrag, ReadOnlyAndOwnDragsAreRefusedUnlessTheEditTakesItsOwn) {
    const struct {
        const char* what;
        bool readOnly;
        bool ownDrop;
        bool intoItself;
        const char16_t* after;
    } cases[] = {
        {"a read-only edit", true, false, false, u"abcdef"},
        {"the edit's own drag", false, false, true, u"foo bar baz"},
        {"its own drag when it takes them", false, true, true, u"fbaroo bar baz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* source = new CScriptedEdit(u"foo bar baz");
        auto* target = new CScriptedEdit(u"abcdef");
        if (c.ownDrop)
            source->SetEditOptions(CNerUIEdit::TextDragOut | CNerUIEdit::TextDropIn |
                                   CNerUIEdit::DropFromSameEdit);
        if (c.readOnly)
            target->SetProperty(NerUIProp::ReadOnly, true);
        Make({source, target});
        CNerUIEdit* into = c.intoItself ? static_cast<CNerUIEdit*>(source) : target;
        // Index 1 lies outside the dragged range 4 to 7, so an own drop is judged by the option
        // and not by landing on the selection.
        DragInto(source, 4, 7, into, c.intoItself ? 1 : 3);
        EXPECT_EQ(CStringW(c.after), NerGetWindowText(into->GetOwnWindow()));
        EXPECT_EQ(CStringW(c.after), into->GetText());
        // Each case gets a fresh window. The closing SetUp() leaves a fixture for the framework's
        // own TearDown() to take down.
        TearDown();
        SetUp();
    }
}

TEST_F(EditDrag, AnEditWithoutTextDragsOutStartsNone) {
    auto* source = new CScriptedEdit(u"foo bar baz");
    auto* target = new CScriptedEdit(u"abcdef");
    source->SetEditOptions(CNerUIEdit::TextDropIn);
    Make({source, target});
    DragInto(source, 4, 7, target, 3);
    // The script's position is still 0, so no step ran; an unchanged target alone could also mean
    // a refused drop.
    EXPECT_EQ(0u, source->m_source.m_next) << "no drag ran";
    EXPECT_EQ(CStringW(u"abcdef"), NerGetWindowText(target->GetOwnWindow()));
}

// At the point, the drop selects 3 to 6. When it replaces everything, the point no longer matters
// and "bar" is selected from 0 to 3.
TEST_F(EditDrag, ADropIsOneUndoStepAndMayReplaceTheWholeText) {
    const struct {
        const char* what;
        bool replaces;
        const char16_t* after;
        int start, end;
    } cases[] = {
        {"inserted at the point", false, u"abcbardef", 3, 6},
        {"replacing the whole text", true, u"bar", 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_bUndoKeys = true;
        auto* source = new CScriptedEdit(u"foo bar baz");
        auto* target = new CScriptedEdit(u"abcdef");
        if (c.replaces)
            target->SetEditOptions(CNerUIEdit::TextDropIn | CNerUIEdit::DropReplacesText);
        Make({source, target});
        DragInto(source, 4, 7, target, 3);
        EXPECT_EQ(CStringW(c.after), NerGetWindowText(target->GetOwnWindow()));
        EXPECT_EQ(CStringW(c.after), target->GetText());
        EXPECT_EQ(c.start, target->GetSelStart());
        EXPECT_EQ(c.end, target->GetSelEnd());
        EXPECT_EQ((std::pair<int, int>(c.start, c.end)), ControlSel(target));
        const CNerUIUndoQueue::CQueue* q = m_window->GetUndo().GetQueue();
        ASSERT_NE(nullptr, q);
        // Were a replacement recorded as a deletion and an insertion, the length would be 2 and a
        // single Ctrl+Z would not bring "abcdef" back.
        EXPECT_EQ(1, q->GetLength()) << "the drop is one step";
        // The drop left the focus in the target, so the keys need no click first.
        m_backend.Key(VK_CONTROL, true);
        m_backend.KeyPress('Z');
        m_backend.Key(VK_CONTROL, false);
        Pump();
        EXPECT_EQ(CStringW(u"abcdef"), NerGetWindowText(target->GetOwnWindow())) << "undone";
        EXPECT_EQ(CStringW(u"abcdef"), target->GetText());
        TearDown();
        SetUp();
    }
}

TEST_F(EditDrag, APasswordEditDragsNothingOut) {
    auto* source = new CScriptedEdit(u"secret words");
    source->SetProtected();
    auto* target = new CScriptedEdit(u"abcdef");
    Make({source, target});
    // A range is selected and pressed as in the other tests, so the missing drag comes from the
    // protection and not from a missing selection.
    DragInto(source, 0, 6, target, 3);
    EXPECT_EQ(0u, source->m_source.m_next) << "no drag ran";
    EXPECT_EQ(CStringW(u"abcdef"), NerGetWindowText(target->GetOwnWindow()));
}

} // namespace
} // namespace NER::gui::test
