// Focus and keyboard navigation of hosts over real controls: Tab and the arrows through a
// dialog of BUTTON and EDIT windows, radio groups, hidden and disabled panes, the default
// button's look following the focus, the keyboard click of clickable elements, DM_GETDEFID, and
// the Windows focus kept in step with the element focus.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "portable/ui/ner-ui-flow-layout.h"
#include "windows-gui/tests/ui/focus_test_support.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIFocus.h"

namespace NER::gui::test {
namespace {

// Writes every key event that reaches it (the pane the others bubble to).
class CKeyRecorder {
public:
    // The text built here is the format that HasKeyDownEvent() rebuilds for its comparison, so
    // change both together. Tab going down is recorded as "key 9 down".
    bool OnKey(CNerUIEvent& ev) {
        Seen().push_back("key " + std::to_string(ev.m_nVirtualKey) + (ev.m_bDown ? " down" : " up"));
        return false;
    }
};

// A test builds its tree with MakeDialogPane() and the Add helpers, then calls Open() to create
// the windows. A test that needs no dialog leaves m_dialog null, and TearDown() then skips the
// dialog part.
class Focus : public GuiTest {
protected:
    // The owner window has to exist before Open(), which passes it to CreateModeless(). Seen() is
    // shared between tests, so it is emptied here as well as at the end.
    void SetUp() override {
        GuiTest::SetUp();
        Seen().clear();
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
    }
    // The order matters: the window is destroyed first, the messages this leaves behind are pumped
    // while the dialog object is still referenced, and only then is the reference taken in
    // MakeDialogPane() given back.
    void TearDown() override {
        if (m_dialog != nullptr) {
            // Open() may have failed or never run, and a window may already be gone, so both the
            // null handle and the dead handle are ruled out before destroying.
            if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
                ::DestroyWindow(m_hWnd);
            Pump();
            m_dialog->Release();
        }
        // The queue's key state outlives the test: leave no key down.
        for (UINT vk : {VK_SPACE, VK_RETURN, VK_SHIFT, VK_CONTROL})
            if (::GetKeyState(static_cast<int>(vk)) < 0)
                m_backend.Key(vk, false);
        Pump();
        Seen().clear();
        GuiTest::TearDown();
    }

    // Registers the element under its name as well as adding it to the pane. FocusName() finds
    // names by element pointer, so an element added to a pane directly would be reported as
    // "other".
    CTestControl* Add(CNerUIPane* pane, const char* name, const char16_t* cls, DWORD style, int id) {
        auto* c = new CTestControl(name, cls, style, id);
        pane->Add(c);
        m_names[c] = name;
        return c;
    }
    CTestControl* AddButton(CNerUIPane* pane, const char* name, int id, bool bDefault = false) {
        CTestControl* b = Add(pane, name, u"Button", BS_PUSHBUTTON, id);
        b->m_bPush = true;
        if (bDefault)
            b->SetProperty(NerUIProp::Default, true);
        return b;
    }
    // With m_bWantArrows set, the arrow keys stay with the edit: in the navigation table Down on
    // edit2 leaves the focus there and arrives in the tree as a key event.
    CTestControl* AddEdit(CNerUIPane* pane, const char* name, int id) {
        CTestControl* e = Add(pane, name, u"Edit", ES_AUTOHSCROLL, id);
        e->m_bWantArrows = true;
        return e;
    }
    // A radio button goes into two structures: the pane, which gives it its place among the other
    // elements, and the group, which knows the checked one. The order of calls gives the order in
    // both.
    CTestRadio* AddRadio(CNerUIPane* pane, const char* name, int id, CNerUIRadioGroup& group) {
        auto* r = new CTestRadio(name, u"Button", BS_RADIOBUTTON, id);
        pane->Add(r);
        group.Add(r);
        m_names[r] = name;
        return r;
    }
    CTestCustomButton* AddCustom(CNerUIPane* pane, const char* name) {
        auto* c = new CTestCustomButton(name);
        pane->Add(c);
        m_names[c] = name;
        return c;
    }
    // A pane of its own for the root: the dialog's root pane shows one page.
    CNerUIFlowPane* MakeDialogPane() {
        m_dialog = new CTestDialog(u"Focus");
        // This reference belongs to the fixture. TearDown() releases it, or a test that opens
        // several dialogs does so itself and sets m_dialog back to null.
        m_dialog->AddRef();
        auto* pane = new CNerUIFlowPane();
        m_dialog->GetRootPane()->AddPage(pane);
        // The handler keeps a pointer to m_keys, a fixture member, so the recorder is still there
        // when TearDown() takes the dialog apart. It sits on the page pane because key events of
        // the elements inside bubble up to it.
        pane->AddEventHandler(NerUIEvent::Key, new CNer1ArgEventHandlerT<CKeyRecorder, CNerUIEvent&>(
                                                   &m_keys, &CKeyRecorder::OnKey));
        return pane;
    }
    // Call it once the tree is complete. The ASSERT leaves only this helper when creation fails;
    // the calling test or SetUp() carries on with a null m_hWnd.
    void Open() {
        m_hWnd = m_dialog->CreateModeless(m_owner);
        ASSERT_NE(nullptr, m_hWnd);
        Pump();
    }
    // Asks for the element focus, which is separate from the Windows focus; tests compare the
    // latter through ::GetFocus(). "none" means no element has the focus, "other" an element that
    // was never registered in m_names.
    std::string FocusName() {
        INerUIElement* f = m_dialog->GetFocusElement();
        if (f == nullptr)
            return "none";
        auto it = m_names.find(f);
        return it != m_names.end() ? it->second : "other";
    }
    // The modifier encloses the key press: down before it, up after it, so Shift+Tab comes out as
    // Shift down, Tab, Shift up. A modifier of 0 means none. One Pump() at the end handles the
    // whole sequence.
    void Press(UINT vk, UINT modifier = 0) {
        if (modifier != 0)
            m_backend.Key(modifier, true);
        m_backend.KeyPress(vk);
        if (modifier != 0)
            m_backend.Key(modifier, false);
        Pump();
    }
    // A key-down of the key reached the tree as a key event (it was not consumed before).
    static bool HasKeyDownEvent(UINT vk) {
        for (auto& s : Seen())
            if (s == "key " + std::to_string(vk) + " down")
                return true;
        return false;
    }
    // The button type is a number in the low bits of the style, not a set of flags, so it is
    // masked out and compared as a whole. Testing the bit alone would fail: BS_DEFPUSHBUTTON is 1
    // and BS_AUTOCHECKBOX is 3, which contains that bit.
    static bool DefStyle(HWND h) {
        return (static_cast<DWORD>(::GetWindowLongW(h, GWL_STYLE)) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    }

    HWND m_owner = nullptr;
    // Non-null means the fixture holds a reference that TearDown() must release. Whoever releases
    // it earlier has to null it, or it would be released twice.
    CTestDialog* m_dialog = nullptr;
    HWND m_hWnd = nullptr;
    CKeyRecorder m_keys;
    // The pointers serve as keys only and are never followed through this map. Entries of a dialog
    // already released may therefore stay; a new element at the same address overwrites the old
    // name.
    std::map<INerUIElement*, std::string> m_names;
};

// The dialog of the navigation tables: an edit, the default button, a check box, a radio group
// of three with the second checked, a hidden pane and a disabled pane holding buttons, a second
// edit and a custom button last.
class FocusNavigation : public Focus {
protected:
    // The order of the Add calls is the Tab order that the step tables rely on, so inserting an
    // element here changes the expected focus in several tests. The buttons in the hidden and the
    // disabled pane have names too, so a focus that wrongly lands there shows up by name in the
    // failure.
    void SetUp() override {
        Focus::SetUp();
        CNerUIFlowPane* pane = MakeDialogPane();
        m_edit1 = AddEdit(pane, "edit1", 1001);
        m_ok = AddButton(pane, "ok", 1002, true);
        AddButton(pane, "apply", 1003);
        Add(pane, "check", u"Button", BS_AUTOCHECKBOX, 1004);
        AddRadio(pane, "r1", 1005, m_group);
        m_r2 = AddRadio(pane, "r2", 1006, m_group);
        m_r3 = AddRadio(pane, "r3", 1007, m_group);
        // The second button is checked, not the first, so that entering the group at its checked
        // button can be told apart from entering it at its first one.
        m_group.SetCurrent(m_r2);
        auto* hidden = new CNerUIFlowPane();
        pane->Add(hidden);
        AddButton(hidden, "in hidden", 1008);
        // The pane is hidden, not the button in it, so skipping the button requires looking at its
        // parents. The disabled pane below tests the same for the enabled state.
        hidden->SetVisible(false);
        auto* disabled = new CNerUIFlowPane();
        pane->Add(disabled);
        AddButton(disabled, "in disabled", 1009);
        disabled->SetEnabled(false);
        m_edit2 = AddEdit(pane, "edit2", 1010);
        m_custom = AddCustom(pane, "custom");
        Open();
    }
    CTestControl* m_edit1 = nullptr;
    CTestControl* m_ok = nullptr;
    CTestRadio* m_r2 = nullptr;
    CTestRadio* m_r3 = nullptr;
    CTestControl* m_edit2 = nullptr;
    CTestCustomButton* m_custom = nullptr;
    CNerUIRadioGroup m_group;
};

// No key is pressed before these checks: opening the dialog alone has to place both the element
// focus and the Windows focus.
TEST_F(FocusNavigation, TheFirstElementHasTheFocusAndItsControlTheWindowsFocus) {
    EXPECT_EQ("edit1", FocusName());
    EXPECT_EQ(m_edit1->m_hWnd, ::GetFocus());
    EXPECT_TRUE(m_edit1->HasFocus());
}

TEST_F(FocusNavigation, KeysMoveTheFocusAsTheTableSays) {
    struct Step {
        UINT vk;
        UINT modifier;
        const char* focus;
        bool keyEventSeen; // the key reached the tree as a key event (not consumed before)
    };
    // Each row starts from the focus the row before it left, so the rows can't be reordered or
    // removed singly. The checked radio button carries over as well: Down moves it from r2 to r3,
    // which is why Shift+Tab later comes back to r3.
    const Step steps[] = {
        {VK_TAB, 0, "ok", false},
        {VK_TAB, 0, "apply", false},
        {VK_TAB, 0, "check", false},
        {VK_TAB, 0, "r2", false},    // a group is entered at its checked button
        {VK_DOWN, 0, "r3", false},   // an arrow moves check and focus
        {VK_DOWN, 0, "r3", false},   // and stops at the group's end, consumed
        {VK_TAB, 0, "edit2", false}, // the hidden and the disabled pane are skipped
        {VK_DOWN, 0, "edit2", true}, // an edit keeps the arrows
        {VK_TAB, 0, "custom", false},
        {VK_RIGHT, 0, "custom", false},        // the last element: nothing moves, the key is consumed
        {VK_TAB, VK_CONTROL, "custom", false}, // Ctrl+Tab moves nothing and is consumed
        {VK_TAB, 0, "edit1", false},           // Tab wraps to the first element
        {VK_TAB, VK_SHIFT, "custom", false},   // Shift+Tab wraps to the last
        {VK_TAB, VK_SHIFT, "edit2", false},
        {VK_TAB, VK_SHIFT, "r3", false}, // back into the group at the checked button
        {VK_UP, 0, "r2", false},
        {VK_TAB, VK_SHIFT, "check", false}, // and out before its first
        {VK_LEFT, 0, "apply", false},       // a button lets the arrows move the focus
        {VK_UP, 0, "ok", false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string("key ") + std::to_string(s.vk) + " mod " + std::to_string(s.modifier) +
                     " to " + s.focus);
        // Emptied per row so that keyEventSeen speaks of this row's key. Events of the modifier
        // may be recorded too, but HasKeyDownEvent() looks for s.vk alone.
        Seen().clear();
        Press(s.vk, s.modifier);
        EXPECT_EQ(s.focus, FocusName());
        auto* native = NerUINativeOf(m_dialog->GetFocusElement());
        ASSERT_NE(nullptr, native);
        // The custom button has no window of its own, so while it has the element focus the
        // Windows focus is expected on the dialog window itself.
        HWND want = native->GetOwnWindow() != nullptr ? native->GetOwnWindow() : m_hWnd;
        EXPECT_EQ(want, ::GetFocus()) << "the Windows focus follows the element";
        EXPECT_EQ(s.keyEventSeen, HasKeyDownEvent(s.vk));
    }
    // Down had moved the check to r3 and the later Up moved it back, so the group ends where it
    // began.
    EXPECT_EQ(m_r2, m_group.GetCurrent());
}

TEST_F(FocusNavigation, TheDefaultFrameMovesToAFocusedPushButtonAndBack) {
    HWND ok = m_ok->m_hWnd;
    // The fixture keeps no pointer to the apply button, so its window is found by the control id
    // given in SetUp().
    HWND apply = ::GetDlgItem(m_hWnd, 1003);
    struct Step {
        UINT vk;
        UINT modifier;
        const char* focus;
        bool okDefault;
        bool applyDefault;
        bool customLook;
    };
    // At most one button has the default look in each row. A focused push button takes it from ok;
    // on an edit or the check box it returns to ok. The windowless custom button has no button
    // style to read, so its look is read from m_bLook.
    const Step steps[] = {
        {0, 0, "edit1", true, false, false},
        {VK_TAB, 0, "ok", true, false, false},
        {VK_TAB, 0, "apply", false, true, false},
        {VK_TAB, 0, "check", true, false, false},
        {VK_TAB, VK_SHIFT, "apply", false, true, false},
        {VK_TAB, VK_SHIFT, "ok", true, false, false},
        {VK_TAB, VK_SHIFT, "edit1", true, false, false},
        {VK_TAB, VK_SHIFT, "custom", false, false, true},
        {VK_TAB, 0, "edit1", true, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.focus);
        // The first row has key 0 and checks the state right after opening, before any key.
        if (s.vk != 0)
            Press(s.vk, s.modifier);
        EXPECT_EQ(s.focus, FocusName());
        EXPECT_EQ(s.okDefault, DefStyle(ok));
        EXPECT_EQ(s.applyDefault, DefStyle(apply));
        EXPECT_EQ(s.customLook, m_custom->m_bLook);
    }
}

// One press is followed by three releases: A going down, A going up and Space going up. Each gives
// the same pair, "custom mouse 4" and "custom mouse 3", but only the first has "custom click"
// between them. Seen() is emptied before every step, so each expected list is the complete output
// of that one step.
TEST_F(FocusNavigation, SpaceHeldWhileAnotherKeyIsPressedClicksAtOnceAndOnlyOnce) {
    m_custom->SetFocusEx(true, false, false);
    Pump();
    ASSERT_EQ("custom", FocusName());
    Seen().clear();
    // Key() with true sends only the key-down. Space stays held through the steps with A until its
    // own key-up is sent further down.
    m_backend.Key(VK_SPACE, true);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"custom mouse 1", "custom mouse 4 down"}), Seen());
    Seen().clear();
    m_backend.Key('A', true, u"a");
    Pump();
    EXPECT_EQ((std::vector<std::string>{"custom mouse 4", "custom click", "custom mouse 3"}), Seen())
        << "the other key releases the press before it acts";
    EXPECT_FALSE(HasKeyDownEvent('A')) << "and the key that released it is spent";
    Seen().clear();
    m_backend.Key('A', false);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"custom mouse 4", "custom mouse 3"}), Seen())
        << "each further key while Space is held releases again, without a click";
    Seen().clear();
    m_backend.Key(VK_SPACE, false);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"custom mouse 4", "custom mouse 3"}), Seen())
        << "the later release of Space clicks nothing more";
    Seen().clear();
    // A complete press after the interrupted one shows that no state is left over: the click comes
    // again, once, with the release.
    m_backend.KeyPress(VK_SPACE);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"custom mouse 1", "custom mouse 4 down", "custom mouse 4",
                                        "custom click", "custom mouse 3"}),
              Seen())
        << "Space alone clicks on its release";
    Seen().clear();
    m_backend.Key(VK_RETURN, true);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"custom click"}), Seen()) << "Return clicks on its key-down";
    Seen().clear();
    m_backend.Key(VK_RETURN, false);
    Pump();
    EXPECT_TRUE(Seen().empty()) << "and its key-up does nothing";
}

TEST_F(FocusNavigation, ANativePushButtonKeepsSpaceForItsControl) {
    CTraceHandler command("command", true);
    m_dialog->GetRootPane()->AddEventHandler(NerUIEvent::Command, OnCmd(&command));
    // Emptied after the handler is in place and before any key, so that what opening the dialog
    // may have traced doesn't count.
    HostTrace().clear();
    Press(VK_TAB);
    ASSERT_EQ("ok", FocusName());
    // Drops what the Tab produced, so the search for "mouse" covers the Space press alone.
    Seen().clear();
    Press(VK_SPACE);
    for (auto& s : Seen())
        EXPECT_EQ(std::string::npos, s.find("mouse")) << "no keyboard click from the toolkit: " << s;
    EXPECT_EQ((std::vector<std::string>{"command 1002"}), HostTrace()) << "the button's own click";
}

TEST_F(FocusNavigation, MovingTheFocusIntoAControlShowsTheFocusCuesThatWereHidden) {
    HWND ok = m_ok->m_hWnd;
    ::SendMessageW(m_hWnd, WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    // WM_QUERYUISTATE returns the bit while the cues are hidden. Without this check the test could
    // pass because the state never reached the button, rather than because Tab cleared it.
    ASSERT_TRUE(::SendMessageW(ok, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
    Press(VK_TAB);
    ASSERT_EQ("ok", FocusName());
    EXPECT_FALSE(::SendMessageW(ok, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
}

// The click is stood in for by its effect: the Windows focus is put on the control directly, with
// no mouse message, and the element focus has to follow from that alone.
TEST_F(FocusNavigation, AClickIntoAControlMovesTheElementFocusToItsElement) {
    ::SetFocus(m_edit2->m_hWnd);
    Pump();
    EXPECT_EQ("edit2", FocusName());
    EXPECT_TRUE(m_edit2->HasFocus());
    EXPECT_FALSE(m_edit1->HasFocus());
    EXPECT_EQ(m_edit2->m_hWnd, ::GetFocus());
}

TEST_F(FocusNavigation, AnotherWindowTakesTheFocusAndActivationGivesItBack) {
    Press(VK_TAB);
    Press(VK_TAB);
    ASSERT_EQ("apply", FocusName());
    // Fetched while apply has the focus and kept, because the later checks compare the cues of
    // this same element across deactivation and activation.
    auto* apply = NerUINativeBaseOf(m_dialog->GetFocusElement());
    ASSERT_NE(nullptr, apply);
    EXPECT_TRUE(apply->HasFocusCues());
    ::SetActiveWindow(m_owner);
    ::SetFocus(m_owner);
    Pump();
    EXPECT_EQ(m_owner, ::GetFocus());
    EXPECT_EQ("apply", FocusName()) << "the element keeps the focus while the window is inactive";
    EXPECT_TRUE(m_dialog->GetFocusElement()->HasFocus());
    EXPECT_FALSE(apply->HasFocusCues()) << "and shows no focus rectangle";
    ::SetActiveWindow(m_hWnd);
    Pump();
    EXPECT_EQ(::GetDlgItem(m_hWnd, 1003), ::GetFocus()) << "activation restores the same control";
    EXPECT_TRUE(apply->HasFocusCues());
}

TEST_F(FocusNavigation, AFocusThatCameBackBeforeTheNoticeOfItsLeavingWasReadStaysShown) {
    m_edit2->SetFocus();
    Pump();
    auto* edit = NerUINativeBaseOf(m_edit2);
    ::SetActiveWindow(m_owner);
    ::SetFocus(m_owner);
    ::SetActiveWindow(m_hWnd); // before the posted notice of the leaving is read
    // This is the first Pump() since the focus left, so the notice is read when the edit already
    // has the focus again. Acting on it without looking at the current focus would clear the cues.
    Pump();
    EXPECT_EQ(m_edit2->m_hWnd, ::GetFocus());
    EXPECT_TRUE(edit->HasFocusCues());
}

TEST_F(FocusNavigation, AFocusedElementWithTheWindowsFocusElsewhereTakesItBack) {
    m_edit2->SetFocus();
    Pump();
    ASSERT_EQ(m_edit2->m_hWnd, ::GetFocus());
    // A child window that belongs to no element takes the Windows focus.
    HWND stray = MakeChild(m_hWnd, "stray", 2000, RECT{0, 0, 10, 10});
    ::SetFocus(stray);
    Pump();
    ASSERT_NE(m_edit2->m_hWnd, ::GetFocus());
    // The element still counts as focused although its control has lost the Windows focus. The
    // SetFocus() that follows therefore changes nothing in the tree, and must not return early for
    // that reason.
    ASSERT_TRUE(m_edit2->HasFocus());
    m_edit2->SetFocus();
    Pump();
    EXPECT_EQ(m_edit2->m_hWnd, ::GetFocus());
}

TEST_F(FocusNavigation, HidingTheFocusedElementMovesTheFocusOnAtTheNextLayout) {
    struct Case {
        INerUIElement* hidden;
        const char* focus;
    };
    // The cases build on each other: r2 stays hidden in the second one. After edit2 the next
    // focusable element is the custom button, a push button, so the default button ok gets the
    // focus instead.
    const Case cases[] = {
        {m_r2, "edit2"}, // the next focusable element after it
        {m_edit2, "ok"}, // the next is a push button: the default button takes it instead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(m_names[c.hidden]);
        c.hidden->SetFocus();
        Pump();
        ASSERT_EQ(m_names[c.hidden], FocusName());
        c.hidden->SetVisible(false);
        RECT rc;
        ::GetClientRect(m_hWnd, &rc);
        // Hiding alone is not what the test relies on to move the focus; the layout pass run here
        // is. It uses the unchanged client area, since only the visibility differs.
        m_dialog->LayoutClient(rc);
        Pump();
        EXPECT_EQ(c.focus, FocusName());
        EXPECT_EQ(NerUINativeOf(m_dialog->GetFocusElement())->GetOwnWindow(), ::GetFocus());
    }
}

TEST_F(FocusNavigation, AnInactiveHostTakesTheWindowsFocusOnlyForTheUsersFocusChange) {
    ::SetActiveWindow(m_owner);
    ::SetFocus(m_owner);
    Pump();
    ASSERT_EQ(m_owner, ::GetFocus());
    // The first argument says whether the user caused the change. With false only the element
    // focus moves while another window is active; with true, as for ok below, the Windows focus
    // comes along.
    m_edit2->SetFocusEx(false, false, false);
    Pump();
    EXPECT_EQ("edit2", FocusName()) << "the element focus moves";
    EXPECT_EQ(m_owner, ::GetFocus()) << "the Windows focus stays with the active window";
    m_ok->SetFocusEx(true, false, false);
    Pump();
    EXPECT_EQ("ok", FocusName());
    EXPECT_EQ(m_ok->m_hWnd, ::GetFocus()) << "the user's change takes it";
}

// Runs on a bare element tree without any window. The look before the change is passed in as an
// argument, so the result depends on the tree's focus, the button's properties and its parent, the
// changed property and that value.
TEST(FocusDefaultLook, AChangeOfDefaultOrEnabledRecomputesTheLook) {
    struct Case {
        const char* name;
        bool focusOnButton; // the tree's focus ends on another push button
        bool isDefault;
        bool enabled;
        bool parentEnabled;
        int changed;
        bool before;
        bool after;
    };
    const Case cases[] = {
        {"a push button focused: Enabled clears", true, true, true, true, NerUIProp::Enabled, true, false},
        {"a push button focused: Default keeps", true, true, true, true, NerUIProp::Default, false, false},
        {"a push button focused: Default keeps the look", true, false, true, true, NerUIProp::Default, true,
         true},
        {"otherwise Default gives its value", false, true, true, true, NerUIProp::Default, false, true},
        {"otherwise Default false drops it", false, false, true, true, NerUIProp::Default, true, false},
        {"enabling a default button shows it", false, true, true, true, NerUIProp::Enabled, false, true},
        {"not under a disabled parent", false, true, true, false, NerUIProp::Enabled, false, false},
        {"enabling a button that is not default changes nothing", false, false, true, true,
         NerUIProp::Enabled, false, false},
        {"disabling leaves the look", false, true, false, true, NerUIProp::Enabled, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNerRefPtr<CNerUIFlowPane> root(new CNerUIFlowPane());
        auto* pane = new CNerUIFlowPane();
        // The tested button gets a pane of its own, so that disabling its parent leaves the two
        // elements that can hold the focus untouched.
        root->Add(pane);
        auto* button = new CTestCustomButton("button");
        pane->Add(button);
        auto* other = new CTestCustomButton("other");
        auto* text = new CTestElement("text", 20, 20);
        root->Add(other);
        root->Add(text);
        // A plain test element is made focusable here so that the focus can rest on something that
        // is not a push button.
        text->SetProperty(NerUIProp::Focusable, true);
        if (c.focusOnButton)
            other->SetFocus();
        else
            text->SetFocus();
        // Confirms the starting condition of the case before the look is computed. The cast gives
        // both branches of the conditional a common pointer type.
        ASSERT_EQ(c.focusOnButton ? static_cast<INerUIElement*>(other) : text, NerUIFocusChainEnd(root.p));
        button->SetProperty(NerUIProp::Default, c.isDefault);
        button->SetEnabled(c.enabled);
        pane->SetEnabled(c.parentEnabled);
        EXPECT_EQ(c.after, NerUIDefaultLookAfterChange(button, c.changed, c.before));
    }
}

TEST_F(Focus, AButtonReleaseOnTheFrameAroundAChildHostTakesTheFocusOutOfIt) {
    struct Case {
        UINT message;
        bool onTop;
        bool focusLeaves;
    };
    // Only a button release on the surrounding frame takes the focus away; a button-down there, or
    // a release on the host, leaves it in the edit. The posted point (5, 5) lies outside the host
    // when it goes to the owner, as the host starts at (10, 10), and inside it when it goes to the
    // host.
    const Case cases[] = {
        {WM_LBUTTONUP, true, true},    {WM_RBUTTONUP, true, true},   {WM_MBUTTONUP, true, true},
        {WM_LBUTTONDOWN, true, false}, {WM_LBUTTONUP, false, false}, // a release on the host itself is the
                                                                     // mouse's business
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.message) + (c.onTop ? " on the frame" : " on the host"));
        auto* w = new CTestWindow;
        // Each case makes its own host, holds a reference while the window exists, and releases it
        // only after the destruction has been pumped.
        w->AddRef();
        w->m_bTraceLayout = false;
        auto* edit = new CTestControl("edit", u"Edit", ES_AUTOHSCROLL, 1001);
        w->GetRootPane()->AddPage(edit);
        RECT r{10, 10, 210, 110};
        HWND h = w->Create(m_owner, &r, u"child host", WS_CHILD | WS_VISIBLE);
        ASSERT_NE(nullptr, h);
        Pump();
        edit->SetFocusEx(true, false, false);
        Pump();
        // The focus must be inside the child host first, otherwise the cases where it leaves would
        // prove nothing.
        ASSERT_EQ(edit->m_hWnd, ::GetFocus());
        ::PostMessageW(c.onTop ? m_owner : h, c.message, 0, MAKELPARAM(5, 5));
        // The message was posted, not sent, so it takes effect only when this Pump() takes it off
        // the queue.
        Pump();
        EXPECT_EQ(c.focusLeaves ? m_owner : edit->m_hWnd, ::GetFocus());
        ::DestroyWindow(h);
        Pump();
        w->Release();
    }
}

// The same rules over the toolkit's own control elements: an edit, the default push button, a
// check box, a group of three radio buttons with the second checked, a second edit and a second
// push button.
class FocusControls : public Focus {
protected:
    // Sets the id before the windows are created in Open(), since tests find the default button by
    // it through DM_GETDEFID. It returns the element's own type, so a member can be assigned
    // without a cast.
    template <class T>
    T* Put(CNerUIPane* pane, T* e, const char* name, int id) {
        e->SetID(id);
        pane->Add(e);
        m_names[e] = name;
        return e;
    }
    void SetUp() override {
        Focus::SetUp();
        CNerUIFlowPane* pane = MakeDialogPane();
        Put(pane, new CNerUIEdit(u"first"), "edit1", 1001);
        m_ok = Put(pane, new CNerUIButton(CNerUITextID(u"OK")), "ok", 1002);
        m_ok->SetProperty(NerUIProp::Default, true);
        m_check = Put(pane, new CNerUICheckBox(u"Check"), "check", 1003);
        auto* r1 = Put(pane, new CNerUIRadioButton(u"One"), "r1", 1004);
        m_r2 = Put(pane, new CNerUIRadioButton(u"Two"), "r2", 1005);
        m_r3 = Put(pane, new CNerUIRadioButton(u"Three"), "r3", 1006);
        m_group.Add(r1);
        m_group.Add(m_r2);
        m_group.Add(m_r3);
        // Set once all three buttons have joined the group and before Open(), so the dialog comes
        // up with the second one checked.
        m_group.SetCurrent(m_r2);
        Put(pane, new CNerUIEdit(u"second"), "edit2", 1007);
        m_apply = Put(pane, new CNerUIButton(CNerUITextID(u"Apply")), "apply", 1008);
        Open();
    }
    CNerUIButton* m_ok = nullptr;
    CNerUICheckBox* m_check = nullptr;
    CNerUIRadioButton* m_r2 = nullptr;
    CNerUIRadioButton* m_r3 = nullptr;
    CNerUIButton* m_apply = nullptr;
    CNerUIRadioGroup m_group;
};

TEST_F(FocusControls, TabArrowsAndTheDefaultFrameOverTheToolkitsControls) {
    struct Step {
        UINT vk;
        UINT modifier;
        const char* focus;
        bool okDefault;
        bool applyDefault;
    };
    // As in the other tables, each row continues from the one before. Apply is the last element,
    // so Tab from it wraps to edit1 and Shift+Tab from edit1 wraps back to it.
    const Step steps[] = {
        {0, 0, "edit1", true, false},
        {VK_RIGHT, 0, "edit1", true, false}, // the edit keeps the arrows
        {VK_TAB, 0, "ok", true, false},
        {VK_TAB, 0, "check", true, false},
        {VK_TAB, 0, "r2", true, false},    // the group is entered at its checked button
        {VK_DOWN, 0, "r3", true, false},   // the arrow moves check and focus
        {VK_DOWN, 0, "r3", true, false},   // and stops at the group's end
        {VK_TAB, 0, "edit2", true, false}, // Tab leaves the group after it
        {VK_TAB, 0, "apply", false, true}, // the focused push button shows the frame
        {VK_TAB, VK_CONTROL, "apply", false, true},
        {VK_TAB, 0, "edit1", true, false}, // wrapped; the default button has the frame back
        {VK_TAB, VK_SHIFT, "apply", false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.focus);
        if (s.vk != 0)
            Press(s.vk, s.modifier);
        EXPECT_EQ(s.focus, FocusName());
        // Every element focused in this table has a window of its own, so no fallback to the
        // dialog window is needed here.
        HWND own = NerUINativeOf(m_dialog->GetFocusElement())->GetOwnWindow();
        EXPECT_EQ(own, ::GetFocus());
        EXPECT_EQ(s.okDefault, DefStyle(m_ok->GetOwnWindow()));
        EXPECT_EQ(s.applyDefault, DefStyle(m_apply->GetOwnWindow()));
    }
    // The group and the native controls each keep a check state; these three lines make sure the
    // arrow key changed both, and that the old button was unchecked.
    EXPECT_EQ(m_r3, m_group.GetCurrent());
    EXPECT_EQ(BST_CHECKED, ::SendMessageW(m_r3->GetOwnWindow(), BM_GETCHECK, 0, 0));
    EXPECT_EQ(BST_UNCHECKED, ::SendMessageW(m_r2->GetOwnWindow(), BM_GETCHECK, 0, 0));
}

// If the control and the element both toggled on the same key, the box would end unchecked again
// or the click would be traced twice. The checks on the control's state, the element's value and
// the trace rule out both.
TEST_F(FocusControls, SpaceOnACheckBoxReachesItsControlWhichTogglesTheElementOnce) {
    CTraceHandler clicks("check click", true);
    m_check->AddEventHandler(NerUIEvent::Click, Simple(&clicks));
    HostTrace().clear();
    Press(VK_TAB);
    Press(VK_TAB);
    ASSERT_EQ("check", FocusName());
    Press(VK_SPACE);
    EXPECT_EQ(BST_CHECKED, ::SendMessageW(m_check->GetOwnWindow(), BM_GETCHECK, 0, 0));
    EXPECT_TRUE(m_check->GetValue().GetBool());
    EXPECT_EQ((std::vector<std::string>{"check click"}), HostTrace());
}

TEST_F(FocusControls, DefaultAndEnabledChangesMoveTheFrameAndTheButtonKeepsNotifying) {
    // A button without BS_NOTIFY doesn't send its focus notifications. The bit lies in the same
    // low word of the style as the button type, so a look change that wrote the type alone would
    // clear it.
    auto notifies = [](HWND h) { return (static_cast<DWORD>(::GetWindowLongW(h, GWL_STYLE)) & BS_NOTIFY) != 0; };
    ASSERT_EQ("edit1", FocusName());
    // Default moved from OK to Apply while an edit has the focus: the frame follows it.
    m_ok->SetProperty(NerUIProp::Default, false);
    // Between these two calls the dialog has no default button. The frame is checked only after
    // both.
    m_apply->SetProperty(NerUIProp::Default, true);
    EXPECT_FALSE(DefStyle(m_ok->GetOwnWindow()));
    EXPECT_TRUE(DefStyle(m_apply->GetOwnWindow()));
    // Enabled of a default button leaves its frame while no push button has the focus; enabled
    // again, a button that had lost the frame gets it back.
    m_apply->SetProperty(NerUIProp::Enabled, false);
    EXPECT_TRUE(DefStyle(m_apply->GetOwnWindow()));
    // Takes the frame away by hand while the button is disabled but still the default, so that the
    // next check shows enabling it puts the frame back.
    m_apply->SetDefaultLook(false);
    m_apply->SetProperty(NerUIProp::Enabled, true);
    EXPECT_TRUE(DefStyle(m_apply->GetOwnWindow()));
    // With OK focused, Default on Apply leaves the frame on the focused button.
    Press(VK_TAB);
    ASSERT_EQ("ok", FocusName());
    // Apply is already the default at this point, so it is switched off first to make the
    // following line a real change.
    m_apply->SetProperty(NerUIProp::Default, false);
    m_apply->SetProperty(NerUIProp::Default, true);
    EXPECT_TRUE(DefStyle(m_ok->GetOwnWindow()));
    EXPECT_FALSE(DefStyle(m_apply->GetOwnWindow()));
    // Every look change kept the controls' notifications on.
    EXPECT_TRUE(notifies(m_ok->GetOwnWindow()));
    EXPECT_TRUE(notifies(m_apply->GetOwnWindow()));
}

TEST_F(FocusControls, DmGetDefIdNamesTheDefaultButtonsControl) {
    // The answer packs two values: the control id 1002 in the low word and DC_HASDEFID in the high
    // word.
    EXPECT_EQ(MAKELRESULT(1002, DC_HASDEFID), ::SendMessageW(m_hWnd, DM_GETDEFID, 0, 0));
}

// Adds nothing to Focus, whose SetUp() opens no dialog; each case of the test can so build its
// own.
class FocusDefaultId : public Focus {};

TEST_F(FocusDefaultId, DmGetDefIdAnswersForTheDefaultButtonsWindow) {
    struct Case {
        const char* name;
        bool nativeDefault;
        bool customDefault;
        bool disableNative;
        LRESULT result;
    };
    // A result of 0 lacks DC_HASDEFID, which means no default id is reported. The custom button
    // has no control window and so no id to name. The ok button exists in every case, so its mere
    // presence must not be enough.
    const Case cases[] = {
        {"a native default button", true, false, false, MAKELRESULT(1002, DC_HASDEFID)},
        {"a disabled native default button still names the id", true, false, true,
         MAKELRESULT(1002, DC_HASDEFID)},
        {"a windowless default button leaves it to the dialog manager", false, true, false, 0},
        {"no default button", false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNerUIFlowPane* pane = MakeDialogPane();
        AddEdit(pane, "edit", 1001);
        CTestControl* ok = AddButton(pane, "ok", 1002, c.nativeDefault);
        if (c.disableNative)
            ok->SetEnabled(false);
        CTestCustomButton* custom = AddCustom(pane, "custom");
        if (c.customDefault)
            custom->SetProperty(NerUIProp::Default, true);
        Open();
        EXPECT_EQ(c.result, ::SendMessageW(m_hWnd, DM_GETDEFID, 0, 0));
        ::DestroyWindow(m_hWnd);
        Pump();
        m_dialog->Release();
        // The next case builds a new dialog in this member, and after the last case TearDown()
        // must find null, or it would release the dialog a second time.
        m_dialog = nullptr;
        m_hWnd = nullptr;
    }
}

} // namespace
} // namespace NER::gui::test
