// The bars' standard accessible objects: a toolbar's buttons and a status bar's parts as
// children with their names, roles, states and places, the hit test, and a button's default
// action clicking it.
#include <gtest/gtest.h>

#include <string>

#include "platform-gui/tests/common-controls/bars_test_util.h"

namespace NER::gui::test {
namespace {

// Makes a bar, fills it by messages and reads it back through the IAccessible that
// AccessibleObjectFromWindow gives for its client area. Children are numbered from 1 in the order
// of the buttons or parts, and CHILDID_SELF is the bar. What a default action did is read from the
// notes that the parent window keeps of the bar's notifications. The fixture owns the objects and
// releases them before the base fixture is taken down.
constexpr LONG kRoleSeparator = 0x15;
constexpr LONG kRoleToolbar = 0x16;
constexpr LONG kRoleStatusBar = 0x17;
constexpr LONG kRoleButtonDropDown = 0x38;
constexpr LONG kRolePane = 0x10;
constexpr LONG kStateHasPopup = 0x40000000;

class BarsAccessible : public BarsTest {
protected:
    // The fixture keeps the reference, so callers must not release the result. It can be null
    // after a failure, because a function that returns a value can use EXPECT but not ASSERT; the
    // toolbar and status bar tests assert on it themselves.
    IAccessible* Object(HWND h) {
        IAccessible* acc = nullptr;
        EXPECT_EQ(S_OK, AccessibleObjectFromWindow(h, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                                   reinterpret_cast<void**>(&acc)));
        m_objects.push_back(acc);
        return acc;
    }
    void TearDown() override {
        for (IAccessible* a : m_objects)
            if (a != nullptr)
                a->Release();
        BarsTest::TearDown();
    }
    // The name, or "hr " and the result code when there is none: S_FALSE reads as "hr 1". Each
    // UTF-16 unit is cut to a char, so this suits ASCII names.
    static std::string Name(IAccessible* a, LONG child) {
        BSTR b = nullptr;
        HRESULT hr = a->get_accName(Child(child), &b);
        std::string s = hr == S_OK ? std::string(b, b + SysStringLen(b)) : "hr " + std::to_string(hr);
        SysFreeString(b);
        return s;
    }
    static LONG Role(IAccessible* a, LONG child) {
        VARIANT v;
        EXPECT_EQ(S_OK, a->get_accRole(Child(child), &v));
        return v.lVal;
    }
    static LONG State(IAccessible* a, LONG child) {
        VARIANT v;
        EXPECT_EQ(S_OK, a->get_accState(Child(child), &v));
        return v.lVal;
    }
    std::vector<IAccessible*> m_objects;
};

TEST_F(BarsAccessible, ToolbarButtonsAreItsChildren) {
    HWND tb = MakeBar(TOOLBARCLASSNAMEW, TBSTYLE_FLAT | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN, 50,
                      nullptr, RECT{10, 10, 310, 40});
    SendMessageW(tb, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(Images()));
    SendMessageW(tb, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS | TBSTYLE_EX_DRAWDDARROWS);
    // Button index i becomes child i + 1, and the separator takes a number too. "Stop" has no
    // TBSTATE_ENABLED and is therefore the disabled one.
    TBBUTTON b[] = {Btn(0, 101, BTNS_BUTTON, TBSTATE_ENABLED, u"&Open"),
                    Btn(1, 102, BTNS_CHECK, TBSTATE_ENABLED | TBSTATE_CHECKED, u"Keep"), Btn(0, 0, BTNS_SEP),
                    Btn(2, 103, BTNS_DROPDOWN, TBSTATE_ENABLED, u"Sync"),
                    Btn(3, 104, BTNS_BUTTON, 0, u"Stop")};
    SendMessageW(tb, TB_ADDBUTTONSW, 5, reinterpret_cast<LPARAM>(b));
    IAccessible* acc = Object(tb);
    ASSERT_NE(nullptr, acc);
    LONG count = 0;
    EXPECT_EQ(S_OK, acc->get_accChildCount(&count));
    EXPECT_EQ(5, count);
    EXPECT_EQ(kRoleToolbar, Role(acc, CHILDID_SELF));
    struct Row {
        LONG child;
        std::string name;
        LONG role;
        LONG state;
        std::string action;
    };
    // The action follows the state: the check button is down, so its action is "Uncheck". The
    // separator answers S_FALSE for both name and action.
    const Row rows[] = {
        {1, "Open", ROLE_SYSTEM_PUSHBUTTON, 0, "Press"},
        {2, "Keep", ROLE_SYSTEM_CHECKBUTTON, STATE_SYSTEM_CHECKED, "Uncheck"},
        {3, "hr 1", kRoleSeparator, 0, "hr 1"},
        {4, "Sync", kRoleButtonDropDown, kStateHasPopup, "Open"},
        {5, "Stop", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_UNAVAILABLE, "Press"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.child);
        EXPECT_EQ(row.name, Name(acc, row.child));
        EXPECT_EQ(row.role, Role(acc, row.child));
        EXPECT_EQ(row.state, State(acc, row.child));
        BSTR action = nullptr;
        HRESULT hr = acc->get_accDefaultAction(Child(row.child), &action);
        EXPECT_EQ(row.action, hr == S_OK ? std::string(action, action + SysStringLen(action))
                                         : "hr " + std::to_string(hr));
        SysFreeString(action);
        // Each child is where its button is, on the screen.
        RECT r{};
        // The message takes an index from 0 and answers in client coordinates, so child 4 asks for
        // button 3 and the corner is then moved to the screen.
        SendMessageW(tb, TB_GETITEMRECT, static_cast<WPARAM>(row.child - 1), reinterpret_cast<LPARAM>(&r));
        POINT at = Screen(tb, POINT{r.left, r.top});
        LONG x = 0, y = 0, w = 0, h = 0;
        EXPECT_EQ(S_OK, acc->accLocation(&x, &y, &w, &h, Child(row.child)));
        EXPECT_EQ(at.x, x);
        EXPECT_EQ(at.y, y);
        EXPECT_EQ(r.right - r.left, w);
        VARIANT hit;
        // One pixel inside the top left corner, the hit test must lead back to the same child.
        EXPECT_EQ(S_OK, acc->accHitTest(x + 1, y + 1, &hit));
        EXPECT_EQ(row.child, hit.lVal);
    }
    BSTR none = nullptr;
    // One past the five buttons: an unknown child is an error, unlike the separator's S_FALSE.
    EXPECT_EQ(E_INVALIDARG, acc->get_accName(Child(6), &none));

    // The default action clicks the button; on a disabled one it does nothing.
    TakeNotes();
    EXPECT_EQ(S_OK, acc->accDoDefaultAction(Child(2)));
    // The notes carry the command, 102, and not the child number, and the click comes before the
    // command.
    EXPECT_EQ((std::vector<std::string>{"NM_CLICK 102", "WM_COMMAND 102"}), TakeNotes());
    EXPECT_EQ(0, State(acc, 2)) << "unchecked by it";
    EXPECT_EQ(S_OK, acc->accDoDefaultAction(Child(5)));
    EXPECT_EQ(std::vector<std::string>{}, TakeNotes());
    EXPECT_EQ(S_OK, acc->accDoDefaultAction(Child(4)));
    // A drop-down button sends its one notification and no WM_COMMAND. The button's rectangle
    // follows in the note, so just the beginning is compared.
    ASSERT_EQ(1u, Parent().notes.size());
    EXPECT_EQ(0u, Parent().notes[0].find("TBN_DROPDOWN 103")) << Parent().notes[0];
    // The state follows the toolbar.
    SendMessageW(tb, TB_ENABLEBUTTON, 104, TRUE);
    EXPECT_EQ(0, State(acc, 5));
}

TEST_F(BarsAccessible, StatusBarPartsAreItsChildren) {
    HWND sb = MakeBar(STATUSCLASSNAMEW, 0);
    // Right edges of the parts, with -1 for the end of the bar: 0 to 100, 100 to 200, and the
    // rest.
    int rights[] = {100, 200, -1};
    SendMessageW(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(rights));
    SendMessageW(sb, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(u"Ready"));
    SendMessageW(sb, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(u"\t12 files"));
    IAccessible* acc = Object(sb);
    ASSERT_NE(nullptr, acc);
    EXPECT_EQ(kRoleStatusBar, Role(acc, CHILDID_SELF));
    LONG count = 0;
    acc->get_accChildCount(&count);
    EXPECT_EQ(3, count);
    EXPECT_EQ("Ready", Name(acc, 1));
    EXPECT_EQ(" 12 files", Name(acc, 2)) << "a tab reads as a space";
    EXPECT_EQ("hr 1", Name(acc, 3)) << "no text, no name";
    EXPECT_EQ(ROLE_SYSTEM_STATICTEXT, Role(acc, 2));
    EXPECT_EQ(STATE_SYSTEM_READONLY, State(acc, 2));
    // 150 lies between the edges 100 and 200, hence child 2.
    POINT p = Screen(sb, POINT{150, 10});
    VARIANT hit;
    EXPECT_EQ(S_OK, acc->accHitTest(p.x, p.y, &hit));
    EXPECT_EQ(2, hit.lVal);
    SendMessageW(sb, SB_SIMPLE, TRUE, 0);
    acc->get_accChildCount(&count);
    EXPECT_EQ(1, count) << "the simple mode's one part";
    // SB_SIMPLEID addresses the simple mode's own text, so child 1 now reads this and no longer
    // "Ready".
    SendMessageW(sb, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(u"Opens a job"));
    EXPECT_EQ("Opens a job", Name(acc, 1));

    HWND rb = MakeBar(REBARCLASSNAMEW, 0, 60);
    EXPECT_EQ(kRolePane, Role(Object(rb), CHILDID_SELF));
}

} // namespace
} // namespace NER::gui::test
