// The accessibility of a dialog as a client in the process reads it: the IAccessible tree got
// through WM_GETOBJECT and ObjectFromLresult (children, names, roles, states, focus), the
// default action of a windowless button carried out on the host's thread, the window events an
// in-process hook sees, a password edit that never gives its text, providers that outlive
// their window, and a window-backed pane whose window answers with its element's object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/tests/ui/accessible_support.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUICustomButton.h"
#include "windows-gui/ui/NerUIPaneWindow.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUITablePaneBase.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER::gui::test {
namespace {

// Copies one UTF-16 unit into one char, so the result is faithful for ASCII text only, which is
// all these tests compare. SysStringLen gives 0 for a null BSTR, so a null turns into an empty
// string. The caller still owns and frees the BSTR.
std::string Narrow(BSTR b) {
    std::string s;
    for (UINT i = 0; i < SysStringLen(b); ++i)
        s += static_cast<char>(b[i]);
    return s;
}

std::string NameOf(IAccessible* acc) {
    BSTR b = nullptr;
    if (acc->get_accName(Child(CHILDID_SELF), &b) != S_OK)
        return "<none>";
    std::string s = Narrow(b);
    SysFreeString(b);
    return s;
}

// The check is an EXPECT because gtest's ASSERT macros work only in functions that return void. A
// role that is not an integer comes back as -1, which matches no role the tests expect.
LONG RoleOf(IAccessible* acc) {
    VARIANT v;
    EXPECT_EQ(S_OK, acc->get_accRole(Child(CHILDID_SELF), &v));
    return v.vt == VT_I4 ? v.lVal : -1;
}

// The value is a mask of STATE_SYSTEM bits, so callers test single bits. The fallback -1 has every
// bit set: it passes a test for bits that must be on, but fails one for bits that must be off.
LONG StateOf(IAccessible* acc) {
    VARIANT v;
    EXPECT_EQ(S_OK, acc->get_accState(Child(CHILDID_SELF), &v));
    return v.vt == VT_I4 ? v.lVal : -1;
}

// The object a window gives a client for OBJID_CLIENT, asked as a client asks.
IAccessible* ObjectOf(HWND h) {
    // OBJID_CLIENT is the negative number -4, so the cast has to keep its sign on the way to
    // LPARAM. The answer is a token for one ObjectFromLresult call, which is why each call of this
    // function sends the message anew.
    LRESULT token = SendMessageW(h, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT));
    // Zero means the window has no object to give, and a negative value is a failure code. Only a
    // positive token may go on to ObjectFromLresult.
    if (token <= 0)
        return nullptr;
    IAccessible* acc = nullptr;
    if (ObjectFromLresult(token, IID_IAccessible, 0, reinterpret_cast<void**>(&acc)) != S_OK)
        return nullptr;
    return acc;
}

// Child ids start at 1 in the order of the tree. The result carries a reference that the caller
// releases. Null covers a failed call as well as a child that has no object of its own.
IAccessible* ChildOf(IAccessible* parent, LONG id) {
    IDispatch* d = nullptr;
    if (parent->get_accChild(Child(id), &d) != S_OK || d == nullptr)
        return nullptr;
    IAccessible* acc = nullptr;
    d->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&acc));
    // QueryInterface has taken its own reference by now, so the one from get_accChild is dropped
    // here.
    d->Release();
    return acc;
}

// The accessible object a variant carries, with a reference; null for a child id.
IAccessible* ObjectIn(VARIANT& v) {
    IAccessible* acc = nullptr;
    if (v.vt == VT_DISPATCH && v.pdispVal != nullptr)
        v.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&acc));
    // Clearing releases the variant's own reference, after QueryInterface has taken one for the
    // caller. It also leaves the variant empty, so the tests can pass the same one to the next
    // call.
    VariantClear(&v);
    return acc;
}

// An event hook's callback gets no pointer to its test, so the events go to one list for the whole
// process. The fixtures that use it empty it in both SetUp and TearDown, which keeps one test's
// events out of the next.
std::vector<std::string>& WinEvents() {
    static std::vector<std::string> events;
    return events;
}

// The windows the callback can tell apart. The fixtures set them once the dialog is open and null
// them in TearDown. The pane's handle stays null in the tests of a dialog without a window-backed
// pane.
HWND g_hEventWindow = nullptr;
HWND g_hEventPane = nullptr;

// Writes an event as "event window object child". A focus event (0x8005, or 32773) for the second
// child of the dialog's client object (-4) becomes "32773 dialog -4 2". The tests compare whole
// strings, so a change of this format has to be made in their expected texts too.
void CALLBACK_OnAccEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG idObject, LONG idChild, DWORD, DWORD) {
    const char* where = hwnd == g_hEventWindow ? " dialog " : hwnd == g_hEventPane ? " pane " : " other ";
    WinEvents().push_back(std::to_string(event) + where + std::to_string(idObject) + " " +
                          std::to_string(idChild));
}

// A modeless dialog of one page over a window of its owner, and the object a client in the
// process gets for it.
class AccessibleDialog : public GuiTest {
protected:
    // The last step of a suite's set-up: a failed assertion here ends the set-up, and the test
    // does not run.
    void Open(const char16_t* title, CNerUITablePane* page) {
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        m_dialog = new CTestDialog(title);
        // This reference keeps the dialog object alive after its window is destroyed. TearDown
        // gives it back.
        m_dialog->AddRef();
        // The page is added and selected before the window is created, so the tree is complete
        // when the first client asks for it.
        m_dialog->GetRootPane()->AddPage(page, CStringW(u"page"));
        m_dialog->GetRootPane()->SelectIndex(0);
        m_hWnd = m_dialog->CreateModeless(m_owner);
        ASSERT_NE(nullptr, m_hWnd);
        // Messages posted during creation are handled before the tree is read, since the tests
        // count on the layout and the first focus being in place.
        Pump();
        m_root = ObjectOf(m_hWnd);
        ASSERT_NE(nullptr, m_root);
    }
    // Each step checks its member, because Open may have stopped halfway and a test may have
    // closed the window itself. The dialog's reference goes last, after its window. Seen is one
    // list for the process, so it is emptied for the next test.
    void TearDown() override {
        if (m_root != nullptr)
            m_root->Release();
        if (m_hWnd != nullptr && IsWindow(m_hWnd))
            DestroyWindow(m_hWnd);
        if (m_dialog != nullptr)
            m_dialog->Release();
        Seen().clear();
        GuiTest::TearDown();
    }

    CTestDialog* m_dialog = nullptr;
    HWND m_owner = nullptr;
    HWND m_hWnd = nullptr;
    IAccessible* m_root = nullptr;
};

// A dialog of labelled edits, a windowless button inside a pane that is no stop of its own, a
// native button, a focusable pane with a button inside, and a password edit.
class Accessible : public AccessibleDialog {
protected:
    // The order of the rows fixes the child ids the tests use: 1 the edit, 2 "ok", 3 "Cancel", 4
    // the group, 5 the password edit. Labels take no id, but each gives its text as the name of
    // the edit below it. A new stop among the rows shifts the ids after it.
    void SetUp() override {
        GuiTest::SetUp();
        Seen().clear();
        WinEvents().clear();
        auto* page = new CNerUITablePane;
        m_edit = new CNerUIEdit(u"Ann");
        m_ok = new CAccButton("ok");
        // The button is given no AccName, so its accessible name comes from this tooltip. The
        // doubled mark stands for one ampersand, and the name reads "Send & close".
        m_ok->SetTooltip(CNerUITextID(u"Send && close"));
        // This pane is not focusable, so it is left out of the tree and its button counts as a
        // child of the dialog itself.
        auto* plain = new CNerUITablePane;
        plain->GetTableBuilder().AddRow(m_ok);
        plain->GetTableBuilder().Done();
        m_cancel = new CNerUIButton(CNerUITextID(u"&Cancel"));
        m_group = new CNerUITablePane;
        // Being focusable makes the pane a child in its own right, and the button inside it then
        // no longer appears among the dialog's children.
        m_group->SetProperty(NerUIProp::Focusable, true);
        m_group->SetProperty(NerUIProp::AccName, CStringW(u"Options"));
        m_inner = new CAccButton("inner");
        m_group->GetTableBuilder().AddRow(m_inner);
        m_group->GetTableBuilder().Done();
        m_password = new CNerUIEdit(u"hunter2");
        m_password->SetProtected();
        CNerUITableBuilder& b = page->GetTableBuilder();
        b.AddRow(Label(u"&Name:"));
        b.AddRow(m_edit);
        b.AddRow(plain);
        b.AddRow(m_cancel);
        b.AddRow(m_group);
        b.AddRow(Label(u"Password"));
        b.AddRow(m_password);
        b.AddFiller();
        b.Done();
        Open(u"Sign in", page);
        g_hEventWindow = m_hWnd;
    }
    // The handle is forgotten before the base class destroys the window, so no later event is
    // matched against a window that is gone.
    void TearDown() override {
        WinEvents().clear();
        g_hEventWindow = nullptr;
        AccessibleDialog::TearDown();
    }

    CNerUIEdit* m_edit = nullptr;
    CAccButton* m_ok = nullptr;
    CNerUIButton* m_cancel = nullptr;
    CNerUITablePane* m_group = nullptr;
    CAccButton* m_inner = nullptr;
    CNerUIEdit* m_password = nullptr;
};

TEST_F(Accessible, TheDialogsTreeHasTheStopsOfTheUserWithTheirNamesRolesAndStates) {
    EXPECT_EQ("Sign in", NameOf(m_root)) << "the dialog's title names it";
    EXPECT_EQ(ROLE_SYSTEM_DIALOG, RoleOf(m_root));
    LONG count = 0;
    ASSERT_EQ(S_OK, m_root->get_accChildCount(&count));
    // The labels and the plain pane are not stops; the focusable pane is one, without its button.
    ASSERT_EQ(5, count);
    // All bits of stateSet must be on and all bits of stateClear off. Bits in neither mask are not
    // checked, so a row states only what matters for its control.
    struct Row {
        const char* name;
        LONG role;
        LONG stateSet;
        LONG stateClear;
    };
    // Row i describes child i + 1, and the count asserted above keeps the loop inside the array.
    // "Options" expects role 0 because the fixture gives that pane no role.
    const Row rows[] = {
        {"Name:", ROLE_SYSTEM_TEXT, STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED, STATE_SYSTEM_PROTECTED},
        {"Send & close", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_FOCUSED},
        {"Cancel", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_FOCUSED},
        {"Options", 0, STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_INVISIBLE},
        {"Password", ROLE_SYSTEM_TEXT, STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_PROTECTED, STATE_SYSTEM_FOCUSED},
    };
    for (LONG i = 0; i < count; ++i) {
        SCOPED_TRACE("child " + std::to_string(i + 1));
        IAccessible* c = ChildOf(m_root, i + 1);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(rows[i].name, NameOf(c));
        EXPECT_EQ(rows[i].role, RoleOf(c));
        const LONG state = StateOf(c);
        // For the first edit the mask is 0x100000 (focusable) with 0x4 (focused), or 0x100004.
        // Masking the state with it must give the same value back, so one missing bit is enough to
        // fail.
        EXPECT_EQ(rows[i].stateSet, state & rows[i].stateSet);
        EXPECT_EQ(0, state & rows[i].stateClear);
        IDispatch* parent = nullptr;
        ASSERT_EQ(S_OK, c->get_accParent(&parent));
        IAccessible* p = nullptr;
        parent->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&p));
        // Both sides are IAccessible pointers in one process, so comparing them tells whether the
        // parent is the very object the window handed out.
        EXPECT_EQ(m_root, p) << "one provider an element";
        p->Release();
        parent->Release();
        c->Release();
    }
    IDispatch* none = nullptr;
    // Ids run from 1 to 5 here. 0 is the object itself and 6 is one past the end; both are refused
    // and leave the out pointer null.
    EXPECT_EQ(E_INVALIDARG, m_root->get_accChild(Child(0), &none));
    EXPECT_EQ(E_INVALIDARG, m_root->get_accChild(Child(6), &none));
    EXPECT_EQ(nullptr, none);
}

// The three children are held to the end of the test, so an equal pointer can't come from a new
// object placed at a freed address.
TEST_F(Accessible, FocusLocationHitTestAndNavigationFollowTheTree) {
    IAccessible* edit = ChildOf(m_root, 1);
    IAccessible* ok = ChildOf(m_root, 2);
    IAccessible* cancel = ChildOf(m_root, 3);
    ASSERT_TRUE(edit != nullptr && ok != nullptr && cancel != nullptr);
    VARIANT v;
    ASSERT_EQ(S_OK, m_root->get_accFocus(&v));
    IAccessible* focused = ObjectIn(v);
    EXPECT_EQ(edit, focused) << "the first stop has the focus";
    if (focused != nullptr)
        focused->Release();

    LONG x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(S_OK, ok->accLocation(&x, &y, &w, &h, Child(CHILDID_SELF)));
    const RECT r = NerUIElementScreenRect(m_ok);
    // accLocation gives a width and a height where RECT gives edges, so the edges are subtracted
    // first: a left of 100 and a right of 160 compare as the width 60.
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right - r.left, r.bottom - r.top}),
              (std::vector<LONG>{x, y, w, h}));
    // Without this check two empty rectangles would count as a match, and the hit test below would
    // have no real centre to aim at.
    EXPECT_GT(w, 0);
    // The centre of the button, in screen coordinates, is asked of the root, which has to find its
    // way down to the child.
    ASSERT_EQ(S_OK, m_root->accHitTest(x + w / 2, y + h / 2, &v));
    IAccessible* hit = ObjectIn(v);
    EXPECT_EQ(ok, hit);
    if (hit != nullptr)
        hit->Release();

    ASSERT_EQ(S_OK, ok->accNavigate(NAVDIR_NEXT, Child(CHILDID_SELF), &v));
    IAccessible* next = ObjectIn(v);
    EXPECT_EQ(cancel, next);
    if (next != nullptr)
        next->Release();
    ASSERT_EQ(S_OK, m_root->accNavigate(NAVDIR_FIRSTCHILD, Child(CHILDID_SELF), &v));
    IAccessible* first = ObjectIn(v);
    EXPECT_EQ(edit, first);
    if (first != nullptr)
        first->Release();
    EXPECT_EQ(E_INVALIDARG, m_root->accNavigate(NAVDIR_NEXT, Child(CHILDID_SELF), &v))
        << "the root has no siblings";
    edit->Release();
    ok->Release();
    cancel->Release();
}

// The action is only queued by the client's call and is carried out when the host pumps its
// messages. The test therefore looks at the clicks and the focus twice, before and after Pump.
TEST_F(Accessible, TheDefaultActionOfAWindowlessButtonRunsOnTheHostsThreadAndRaisesTheFocusEvent) {
    IAccessible* ok = ChildOf(m_root, 2);
    ASSERT_NE(nullptr, ok);
    BSTR action = nullptr;
    ASSERT_EQ(S_OK, ok->get_accDefaultAction(Child(CHILDID_SELF), &action));
    EXPECT_EQ("Press", Narrow(action)) << "as a system push button says it";
    SysFreeString(action);

    // The range holds one event, so nothing else enters the list. The hook is set after the dialog
    // has opened, which keeps the first focus of the edit out of it.
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr,
                                         &CALLBACK_OnAccEvent, 0, 0, WINEVENT_INCONTEXT);
    ASSERT_NE(nullptr, hook);
    ASSERT_EQ(S_OK, ok->accDoDefaultAction(Child(CHILDID_SELF)));
    EXPECT_TRUE(Seen().empty()) << "nothing happens inside the client's call";
    EXPECT_FALSE(m_ok->HasFocus());
    Pump();
    // The hook is removed before the list is read, so the focus changes further down add nothing
    // to it.
    UnhookWinEvent(hook);
    EXPECT_EQ(std::vector<std::string>{"ok click"}, Seen());
    EXPECT_TRUE(m_ok->HasFocus());
    // The host window takes the system focus first (the window's own event, child 0); then the
    // button, the second child of the dialog's object, gets its event.
    ASSERT_FALSE(WinEvents().empty());
    // Only the last event is compared, since the window's own focus event may come before it. The
    // closing 2 is the same id that ChildOf takes for this button.
    EXPECT_EQ(std::to_string(EVENT_OBJECT_FOCUS) + " dialog " + std::to_string(OBJID_CLIENT) + " 2",
              WinEvents().back());
    VARIANT v;
    ASSERT_EQ(S_OK, m_root->get_accFocus(&v));
    IAccessible* focused = ObjectIn(v);
    EXPECT_EQ(ok, focused);
    if (focused != nullptr)
        focused->Release();

    // Taking the focus alone clicks nothing.
    Seen().clear();
    IAccessible* group = ChildOf(m_root, 4);
    ASSERT_NE(nullptr, group);
    // S_FALSE is a success code, so a test with SUCCEEDED would not tell it from an action that
    // was accepted.
    EXPECT_EQ(S_FALSE, group->accDoDefaultAction(Child(CHILDID_SELF))) << "a pane has no default action";
    ASSERT_EQ(S_OK, ok->accSelect(SELFLAG_TAKEFOCUS, Child(CHILDID_SELF)));
    Pump();
    EXPECT_TRUE(Seen().empty());
    group->Release();
    ok->Release();
}

// This button has a window of its own, which is neither of the two the callback knows. Its event
// is therefore written as "other", with child 0 for the window's object itself: "32780 other -4
// 0".
TEST_F(Accessible, ANameChangeOfAControlReachesAnInProcessHook) {
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                                         &CALLBACK_OnAccEvent, 0, 0, WINEVENT_INCONTEXT);
    ASSERT_NE(nullptr, hook);
    m_cancel->SetText(CStringW(u"Close"));
    Pump();
    UnhookWinEvent(hook);
    // An ASSERT, because the next check reads the first entry. The exact count also fails if one
    // change of text raises the event twice.
    ASSERT_EQ(1u, WinEvents().size());
    EXPECT_EQ(std::to_string(EVENT_OBJECT_NAMECHANGE) + " other " + std::to_string(OBJID_CLIENT) + " 0",
              WinEvents()[0])
        << "the control's own window";
    IAccessible* cancel = ChildOf(m_root, 3);
    ASSERT_NE(nullptr, cancel);
    // The dialog's tree gives the new text as well, so a client that follows the event does not
    // read the old name.
    EXPECT_EQ("Close", NameOf(cancel));
    cancel->Release();
}

TEST_F(Accessible, APasswordEditNeverGivesItsText) {
    IAccessible* plain = ChildOf(m_root, 1);
    IAccessible* secret = ChildOf(m_root, 5);
    ASSERT_TRUE(plain != nullptr && secret != nullptr);
    BSTR value = nullptr;
    ASSERT_EQ(S_OK, plain->get_accValue(Child(CHILDID_SELF), &value));
    EXPECT_EQ("Ann", Narrow(value)) << "an ordinary edit gives its text";
    SysFreeString(value);

    // Asked through the provider of the dialog's tree and through the edit's own window.
    IAccessible* own = ObjectOf(m_password->GetOwnWindow());
    ASSERT_NE(nullptr, own);
    // Both ways lead to one object. The loop still asks each pointer, so the text stays covered on
    // both paths if this check ever fails.
    EXPECT_EQ(secret, own);
    for (IAccessible* acc : {secret, own}) {
        value = nullptr;
        // Any failure code will do; what counts is that the call fails and hands out no string.
        // The pointer is set to null in each round so that nothing left from an earlier call is
        // judged.
        EXPECT_TRUE(FAILED(acc->get_accValue(Child(CHILDID_SELF), &value)));
        EXPECT_EQ(nullptr, value);
        using Getter = HRESULT (IAccessible::*)(VARIANT, BSTR*);
        // The results of these getters are ignored, because a property may rightly be missing. The
        // text is then null, Narrow makes it empty, and the search finds nothing.
        for (Getter g :
             {&IAccessible::get_accName, &IAccessible::get_accDescription, &IAccessible::get_accHelp,
              &IAccessible::get_accKeyboardShortcut, &IAccessible::get_accDefaultAction}) {
            BSTR text = nullptr;
            (acc->*g)(Child(CHILDID_SELF), &text);
            // Only the first part of the password is searched for, so a text that gives away a
            // piece of it fails too.
            EXPECT_EQ(std::string::npos, Narrow(text).find("hunter")) << Narrow(text);
            SysFreeString(text);
        }
    }
    // The name comes from the label in the row above, so the control can still be told apart while
    // its text is withheld.
    EXPECT_EQ("Password", NameOf(secret));
    own->Release();
    plain->Release();
    secret->Release();
}

TEST_F(Accessible, NamesLoseTheirMnemonicMarks) {
    struct Case {
        const char16_t* name;
        const char* read;
    };
    // A doubled mark gives one ampersand and a single one is dropped. In "a&&&b" the first two
    // give "&" and the third is the mnemonic of b, which leaves "a&b". A lone mark at the end has
    // no letter to mark and is dropped as well.
    const Case cases[] = {{u"&Open", "Open"},
                          {u"Salt && pepper", "Salt & pepper"},
                          {u"a&&&b", "a&b"},
                          {u"end&", "end"},
                          {u"plain", "plain"}};
    IAccessible* ok = ChildOf(m_root, 2);
    ASSERT_NE(nullptr, ok);
    for (const Case& c : cases) {
        // The name set here takes the place of the tooltip from SetUp. The same provider is asked
        // each time, so it has to read the property anew and not keep the first name.
        m_ok->SetProperty(NerUIProp::AccName, CStringW(c.name));
        EXPECT_EQ(c.read, NameOf(ok)) << c.read;
    }
    ok->Release();
}

TEST_F(Accessible, TheAutomationRootGetsNoProviderWithoutItsLibrary) {
    EXPECT_FALSE(NerUILoadUiAutomation());
    EXPECT_FALSE(UiaClientsAreListening());
    // Zero and a negative failure code both mean that no provider was given, so either passes.
    EXPECT_LE(SendMessageW(m_hWnd, WM_GETOBJECT, 0, static_cast<LPARAM>(kNerUiaRootObjectId)), 0);
    // Other objects of the dialog are not the tree's.
    EXPECT_EQ(0, SendMessageW(m_hWnd, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_WINDOW)));
}

using AccessibleMainWindow = GuiTest;

// Uses a plain window in place of a dialog: its title still names the root, but the role is that
// of a client area. The fixture is the bare GuiTest, so the test makes and releases everything
// itself.
TEST_F(AccessibleMainWindow, AWindowThatIsNoDialogAnswersOnlyItsClientObject) {
    auto* w = new CTestWindow;
    w->AddRef();
    w->GetRootPane()->AddPage(new CAccButton("only"), CStringW(u"page"));
    w->GetRootPane()->SelectIndex(0);
    RECT r{100, 100, 300, 200};
    HWND h = w->Create(nullptr, &r, u"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ASSERT_NE(nullptr, h);
    Pump();
    EXPECT_EQ(0, SendMessageW(h, WM_GETOBJECT, 0, static_cast<LPARAM>(kNerUiaRootObjectId)));
    IAccessible* root = ObjectOf(h);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ("main", NameOf(root));
    EXPECT_EQ(ROLE_SYSTEM_CLIENT, RoleOf(root));
    LONG count = 0;
    EXPECT_EQ(S_OK, root->get_accChildCount(&count));
    EXPECT_EQ(1, count);
    root->Release();
    // The window is destroyed and its remaining messages are handled while the test still holds
    // its reference; only then is that reference given back.
    DestroyWindow(h);
    Pump();
    w->Release();
}

TEST_F(Accessible, ProvidersOfAClosedDialogAnswerDisconnected) {
    IAccessible* ok = ChildOf(m_root, 2);
    IAccessible* cancel = ChildOf(m_root, 3);
    ASSERT_TRUE(ok != nullptr && cancel != nullptr);
    // There is no Pump between this call and DestroyWindow, so the action is still waiting when
    // the tree goes away.
    ASSERT_EQ(S_OK, ok->accDoDefaultAction(Child(CHILDID_SELF)));
    DestroyWindow(m_hWnd);
    // Tells TearDown that the window is already gone. The root provider is still held and is
    // released there.
    m_hWnd = nullptr;
    Pump();
    EXPECT_TRUE(Seen().empty()) << "the waiting action went with the tree";
    // Covers the root, a windowless button and a button with its own window. A client may keep any
    // of them after the window closes, and each call has to fail with RPC_E_DISCONNECTED without
    // touching an element.
    for (IAccessible* acc : {m_root, ok, cancel}) {
        LONG count = 0;
        EXPECT_EQ(RPC_E_DISCONNECTED, acc->get_accChildCount(&count));
        BSTR name = nullptr;
        EXPECT_EQ(RPC_E_DISCONNECTED, acc->get_accName(Child(CHILDID_SELF), &name));
        EXPECT_EQ(nullptr, name);
        EXPECT_EQ(RPC_E_DISCONNECTED, acc->accDoDefaultAction(Child(CHILDID_SELF)));
        VARIANT v;
        EXPECT_EQ(RPC_E_DISCONNECTED, acc->get_accFocus(&v));
    }
    ok->Release();
    cancel->Release();
}

// A dialog whose page holds a window-backed pane with a custom button and a windowless button,
// and a custom button of its own.
class AccessiblePane : public GuiTest {
protected:
    // Gives a tree of two levels. The dialog's children are 1 the pane and 2 "Stay"; the pane's
    // are 1 "Go" and 2 "More". The event texts expected below use these ids.
    void SetUp() override {
        GuiTest::SetUp();
        WinEvents().clear();
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        m_dialog = new CTestDialog(u"Panes");
        m_dialog->AddRef();
        m_pane = new CNerUITablePaneWnd;
        m_go = new CNerUICustomButton(CNerUITextID(u"Go"));
        m_pane->GetTableBuilder().AddRow(m_go).EndRow();
        m_more = new CAccButton("more");
        m_more->SetProperty(NerUIProp::AccName, CStringW(u"More"));
        m_pane->GetTableBuilder().AddRow(m_more).EndRow();
        m_pane->GetTableBuilder().Done();
        auto* page = new CNerUITablePane;
        page->GetTableBuilder().AddRow(Label(u"Before"));
        page->GetTableBuilder().AddRow(m_pane.p);
        m_stay = new CNerUICustomButton(CNerUITextID(u"Stay"));
        page->GetTableBuilder().AddRow(m_stay);
        page->GetTableBuilder().AddFiller();
        page->GetTableBuilder().Done();
        m_dialog->GetRootPane()->AddPage(page, CStringW(u"page"));
        m_dialog->GetRootPane()->SelectIndex(0);
        m_hWnd = m_dialog->CreateModeless(m_owner);
        ASSERT_NE(nullptr, m_hWnd);
        Pump();
        // The pane's handle is read after the dialog has been created and pumped, because the pane
        // gets its window as part of the dialog's.
        m_hPane = m_pane->GetOwnWindow();
        ASSERT_NE(nullptr, m_hPane);
        g_hEventWindow = m_hWnd;
        g_hEventPane = m_hPane;
    }
    void TearDown() override {
        if (m_hWnd != nullptr && IsWindow(m_hWnd))
            DestroyWindow(m_hWnd);
        m_dialog->Release();
        WinEvents().clear();
        g_hEventWindow = nullptr;
        g_hEventPane = nullptr;
        GuiTest::TearDown();
    }

    CTestDialog* m_dialog = nullptr;
    HWND m_owner = nullptr;
    HWND m_hWnd = nullptr;
    HWND m_hPane = nullptr;
    // A counted reference, so the pane object stays valid for the fixture even after TearDown has
    // destroyed the dialog.
    CNerRefPtr<CNerUITablePaneWnd> m_pane;
    CNerUICustomButton* m_go = nullptr;
    CAccButton* m_more = nullptr;
    CNerUICustomButton* m_stay = nullptr;
};

// The pane can be reached by its own window and by the dialog's tree. Both have to give one
// object, or a client would see the same pane twice with different identities.
TEST_F(AccessiblePane, ThePanesWindowAnswersWithTheObjectTheDialogsTreeReachesItsButtonsThrough) {
    IAccessible* root = ObjectOf(m_hWnd);
    ASSERT_NE(nullptr, root);
    IAccessible* own = ObjectOf(m_hPane);
    ASSERT_NE(nullptr, own) << "the pane's window gives its element's object";
    LONG count = 0;
    ASSERT_EQ(S_OK, root->get_accChildCount(&count));
    ASSERT_EQ(2, count) << "the label is no stop; the pane is one child, the button beside it another";
    IAccessible* pane = ChildOf(root, 1);
    EXPECT_EQ(own, pane) << "one provider an element, asked through either window";
    ASSERT_NE(nullptr, pane);
    ASSERT_EQ(S_OK, pane->get_accChildCount(&count));
    ASSERT_EQ(2, count);
    const char* names[] = {"Go", "More"};
    for (LONG i = 0; i < count; ++i) {
        SCOPED_TRACE(names[i]);
        IAccessible* c = ChildOf(pane, i + 1);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(names[i], NameOf(c));
        EXPECT_EQ(ROLE_SYSTEM_PUSHBUTTON, RoleOf(c));
        IDispatch* parent = nullptr;
        ASSERT_EQ(S_OK, c->get_accParent(&parent));
        IAccessible* p = nullptr;
        parent->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&p));
        // The parent is the pane and not the dialog, so walking up takes the same steps as walking
        // down.
        EXPECT_EQ(pane, p);
        p->Release();
        parent->Release();
        c->Release();
    }
    // Other objects of the pane's window are the default window procedure's.
    EXPECT_EQ(0, SendMessageW(m_hPane, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_WINDOW)));
    pane->Release();
    own->Release();
    root->Release();
}

TEST_F(AccessiblePane, AChangedChildListOfThePaneIsReadAgainByItsClient) {
    IAccessible* pane = ObjectOf(m_hPane);
    ASSERT_NE(nullptr, pane);
    LONG count = 0;
    ASSERT_EQ(S_OK, pane->get_accChildCount(&count));
    ASSERT_EQ(2, count);
    // The second button stops being a stop of the user: it leaves the pane's children once the
    // pane's window hears that they changed.
    m_more->SetProperty(NerUIProp::Focusable, false);
    // SendMessage returns after the window has handled the message, so the count can be read on
    // the next line without a Pump. The client keeps the pointer it already has.
    SendMessageW(m_hPane, kNerUIMsgChildrenChanged, 0, 0);
    ASSERT_EQ(S_OK, pane->get_accChildCount(&count));
    EXPECT_EQ(1, count);
    IAccessible* first = ChildOf(pane, 1);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("Go", NameOf(first));
    first->Release();
    pane->Release();
}

TEST_F(AccessiblePane, APressOnACustomButtonRaisesAStateChangeForItsPlaceAmongTheDialogsChildren) {
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_STATECHANGE, EVENT_OBJECT_STATECHANGE, nullptr,
                                         &CALLBACK_OnAccEvent, 0, 0, WINEVENT_INCONTEXT);
    ASSERT_NE(nullptr, hook);
    const RECT r = NerUIElementScreenRect(m_stay);
    // The pointer is moved over the button first and the press follows, with a Pump after each
    // step so that the window handles them one by one.
    m_backend.MouseMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Pump();
    m_backend.MouseButton(NerMouseButton::Left, true);
    Pump();
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    UnhookWinEvent(hook);
    // The button follows the pane among the dialog's children and is named in the dialog's
    // window; the press and the release each change the state.
    const std::string change =
        std::to_string(EVENT_OBJECT_STATECHANGE) + " dialog " + std::to_string(OBJID_CLIENT) + " 2";
    // The whole list is compared, so an extra event, say from the pointer merely moving onto the
    // button, fails the test. Each entry reads "32778 dialog -4 2".
    EXPECT_EQ((std::vector<std::string>{change, change}), WinEvents());
}

// The provider has to be made by the event itself. The test shows this by looking for it before
// the press, when there is none, and after it, when there is one.
TEST_F(AccessiblePane, AnEventBeforeAnyClientAskedNamesAnObjectThatAlreadyExists) {
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_STATECHANGE, EVENT_OBJECT_STATECHANGE, nullptr,
                                         &CALLBACK_OnAccEvent, 0, 0, WINEVENT_INCONTEXT);
    ASSERT_NE(nullptr, hook);
    // The test relies on this call, given false, not making a provider; otherwise the check would
    // itself create the object whose absence it proves.
    ASSERT_EQ(nullptr, NerUINativeBaseOf(m_go)->GetAccessibleProvider(false)) << "no client asked yet";
    // A press on the button inside the pane's window.
    const RECT r = NerUIElementScreenRect(m_go);
    m_backend.MouseMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Pump();
    m_backend.MouseButton(NerMouseButton::Left, true);
    Pump();
    // Removed while the button is still down, so the release is not recorded and a single event is
    // expected. The child id is 1, counted within the pane's window and not the dialog's.
    UnhookWinEvent(hook);
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    const std::string change =
        std::to_string(EVENT_OBJECT_STATECHANGE) + " pane " + std::to_string(OBJID_CLIENT) + " 1";
    EXPECT_EQ(std::vector<std::string>{change}, WinEvents());
    CNerUIAccessibleBase* provider = NerUINativeBaseOf(m_go)->GetAccessibleProvider(false);
    ASSERT_NE(nullptr, provider);
    // The object the event names is the button's own.
    IAccessible* pane = ObjectOf(m_hPane);
    ASSERT_NE(nullptr, pane);
    IAccessible* named = ChildOf(pane, 1);
    // The cast brings the provider to the interface type that ChildOf returns, so that the two
    // pointers can be compared.
    EXPECT_EQ(static_cast<IAccessible*>(provider), named);
    if (named != nullptr)
        named->Release();
    pane->Release();
}

// A bar of buttons drawn as toolbars draw theirs: a picture and a text in a table, wrapped in a
// pane that takes no focus, with a click handler; beside them a pane of the same make without a
// role, which is only a layout.
class AccessibleDrawnButtons : public AccessibleDialog {
protected:
    // The handlers write to the same list as CAccButton, so one check serves all three buttons of
    // the bar.
    struct CClicks {
        bool OnErrors() {
            Seen().push_back("errors click");
            return true;
        }
        bool OnFilters() {
            Seen().push_back("filters click");
            return true;
        }
    };

    // Both kinds are built alike and neither takes the focus. The role is the only difference, so
    // it alone decides whether the pane becomes a child in the tree or is passed over as layout.
    static CNerUITablePaneBase* Drawn(const char16_t* text, bool bButton) {
        auto* inner = new CNerUITablePane;
        inner->GetTableBuilder().Add(new CNerUIPicture).Add(new CNerUIText(CStringW(text))).Done();
        auto* wrap = new CNerUITablePaneBase(inner);
        wrap->SetProperty(NerUIProp::Focusable, false);
        if (bButton)
            wrap->SetProperty(NerUIProp::AccRole, static_cast<int32_t>(ROLE_SYSTEM_PUSHBUTTON));
        return wrap;
    }

    // The children are 1 "Errors (3)", 2 "&Filters" and 3 "ok". The pane between the first two has
    // no role and takes no id.
    void SetUp() override {
        GuiTest::SetUp();
        Seen().clear();
        auto* page = new CNerUITablePane;
        m_errors = Drawn(u"Errors (3)", true);
        m_errors->OnClick(&m_clicks, &CClicks::OnErrors);
        auto* filters = Drawn(u"&Filters", true);
        filters->OnClick(&m_clicks, &CClicks::OnFilters);
        page->GetTableBuilder()
            .Add(m_errors)
            .Add(Drawn(u"only laid out", false))
            .Add(filters)
            .Add(new CAccButton("ok"))
            .Done();
        Open(u"Bar", page);
    }

    // The panes keep a pointer to this object for their clicks. As a member of the fixture it is
    // still there when TearDown destroys the dialog.
    CClicks m_clicks;
    CNerUITablePaneBase* m_errors = nullptr;
};

TEST_F(AccessibleDrawnButtons, ADrawnButtonOutOfTheFocusOrderIsOneChildNamedByItsTextAndPressedByItsAction) {
    LONG count = 0;
    ASSERT_EQ(S_OK, m_root->get_accChildCount(&count));
    ASSERT_EQ(3, count)
        << "the two drawn buttons and the focusable one; the plain pane and its text are no child";
    struct Row {
        const char* name;
        const char* click;
    };
    // An empty name means that the name is not checked: "ok" is given neither a label, a tooltip
    // nor an AccName here.
    const Row rows[] = {{"Errors (3)", "errors click"}, {"Filters", "filters click"}, {"", "ok click"}};
    for (LONG i = 0; i < count; ++i) {
        SCOPED_TRACE("child " + std::to_string(i + 1));
        IAccessible* c = ChildOf(m_root, i + 1);
        ASSERT_NE(nullptr, c);
        if (*rows[i].name != 0)
            EXPECT_EQ(rows[i].name, NameOf(c));
        EXPECT_EQ(ROLE_SYSTEM_PUSHBUTTON, RoleOf(c));
        EXPECT_EQ(0, StateOf(c) & STATE_SYSTEM_INVISIBLE);
        // Starts at -1 so that a getter which succeeds without writing a count can't pass for zero
        // children.
        LONG inside = -1;
        EXPECT_EQ(S_OK, c->get_accChildCount(&inside));
        EXPECT_EQ(0, inside) << "the picture and the text are the button's, not objects of their own";
        BSTR action = nullptr;
        ASSERT_EQ(S_OK, c->get_accDefaultAction(Child(CHILDID_SELF), &action));
        EXPECT_EQ("Press", Narrow(action));
        SysFreeString(action);
        // Emptied in each round, so the comparison below shows that this child's action clicked
        // its own button and no other.
        Seen().clear();
        ASSERT_EQ(S_OK, c->accDoDefaultAction(Child(CHILDID_SELF)));
        Pump();
        EXPECT_EQ(std::vector<std::string>{rows[i].click}, Seen());
        c->Release();
    }
    // A client finds the button where it is drawn.
    LONG x = 0, y = 0, w = 0, h = 0;
    IAccessible* errors = ChildOf(m_root, 1);
    ASSERT_NE(nullptr, errors);
    ASSERT_EQ(S_OK, errors->accLocation(&x, &y, &w, &h, Child(CHILDID_SELF)));
    const RECT r = NerUIElementScreenRect(m_errors);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right - r.left, r.bottom - r.top}),
              (std::vector<LONG>{x, y, w, h}));
    EXPECT_GT(w, 0);
    VARIANT v;
    // The picture and the text lie inside the button, and the hit test still has to answer with
    // the button, since they are no objects of their own.
    ASSERT_EQ(S_OK, m_root->accHitTest(x + w / 2, y + h / 2, &v));
    IAccessible* hit = ObjectIn(v);
    EXPECT_EQ(errors, hit);
    if (hit != nullptr)
        hit->Release();
    errors->Release();
}

} // namespace
} // namespace NER::gui::test
