// The standard accessible objects: what a control answers to WM_GETOBJECT, the name, role,
// state and value read from the window as it is now, and a password edit that gives no value.
#include <gtest/gtest.h>

#include "platform-gui/tests/controls/edit_fixture.h"

namespace NER::gui::test {
namespace {

// Holds one reference to an accessible object and gives it back at the end of the scope, also when
// an ASSERT leaves the test early. Fill it once and pass it by reference, so that the reference it
// holds is released exactly once.
struct Acc {
    IAccessible* p = nullptr;
    ~Acc() {
        if (p != nullptr)
            p->Release();
    }
};

// The child argument that the accessible methods expect, naming the object itself and not one of
// its children.
VARIANT Self() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = CHILDID_SELF;
    return v;
}

// S_OK and the text, or the failure's number.
std::string Str(HRESULT hr, BSTR b) {
    // A successful call with a null string reads as "(null)", which keeps "no name" apart from an
    // empty name. The length comes from the string's prefix, so text after an embedded null would
    // be kept.
    std::string s = SUCCEEDED(hr) ? (b != nullptr ? Narrow(std::u16string(b, SysStringLen(b))) : "(null)")
                                  : "error " + std::to_string(static_cast<uint32_t>(hr));
    // The string belongs to the caller of the accessible method, so it is freed here once copied.
    // A null one, as after a failure, is allowed.
    SysFreeString(b);
    return s;
}
std::string Name(IAccessible* a) {
    // Starts as null, so a call that fails without setting it leaves Str() nothing to free.
    BSTR b = nullptr;
    HRESULT hr = a->get_accName(Self(), &b);
    return Str(hr, b);
}
std::string Value(IAccessible* a) {
    BSTR b = nullptr;
    HRESULT hr = a->get_accValue(Self(), &b);
    return Str(hr, b);
}
// The role comes back as a number inside a VARIANT; a failed call is recorded without ending the
// test.
LONG Role(IAccessible* a) {
    VARIANT v;
    EXPECT_EQ(S_OK, a->get_accRole(Self(), &v));
    return v.lVal;
}
// The state is a set of bits, which is why some tests compare the whole value and others mask out
// one bit.
LONG State(IAccessible* a) {
    VARIANT v;
    EXPECT_EQ(S_OK, a->get_accState(Self(), &v));
    return v.lVal;
}

class AccessibleTest : public EditTest {
public:
    // Makes a label in the top window. Create it before the control it describes, since the edit
    // takes its name from the label that precedes it.
    HWND Label(const char16_t* text, int y) {
        RegisterClass(u"Static");
        return CreateWindowExW(0, u"Static", text, WS_CHILD | WS_VISIBLE, 10, y, 100, 20, m_top, nullptr,
                               nullptr, nullptr);
    }
    // Asks for the client object by window handle and hands the reference to out, which releases
    // it.
    void FromWindow(HWND h, Acc& out) {
        ASSERT_EQ(S_OK, AccessibleObjectFromWindow(h, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                                   reinterpret_cast<void**>(&out.p)));
    }
};

// Follows one object through the life of its edit: it is fetched once, and then text, focus,
// read-only and enabled state are changed on the window and read back through the same pointer.
TEST_F(AccessibleTest, AnEditAnswersWmGetObjectWithItsObject) {
    // The ampersand marks the access key: it is missing from the name and turns up as the shortcut
    // "Alt+U".
    Label(u"&User name:", 10);
    MakeEdit(ES_AUTOHSCROLL, u"alice", RECT{120, 10, 300, 30});
    // The answer is not a pointer but a positive token, which ObjectFromLresult below turns into
    // the interface.
    LRESULT token = SendMessageW(m_edit, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT));
    ASSERT_GT(token, 0);
    Acc a;
    ASSERT_EQ(S_OK, ObjectFromLresult(token, IID_IAccessible, 0, reinterpret_cast<void**>(&a.p)));
    EXPECT_EQ(0, SendMessageW(m_edit, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_WINDOW)))
        << "only the client object is the control's";
    EXPECT_EQ("User name:", Name(a.p)) << "named by the label before it";
    EXPECT_EQ(ROLE_SYSTEM_TEXT, Role(a.p));
    EXPECT_EQ("alice", Value(a.p));
    BSTR key = nullptr;
    HRESULT hr = a.p->get_accKeyboardShortcut(Self(), &key);
    EXPECT_EQ("Alt+U", Str(hr, key));
    // The object reads the control as it is now.
    SetWindowTextW(m_edit, u"bob");
    EXPECT_EQ("bob", Value(a.p));
    EXPECT_EQ(STATE_SYSTEM_FOCUSABLE, State(a.p));
    SetFocus(m_edit);
    EXPECT_EQ(STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED, State(a.p));
    BSTR carol = SysAllocString(u"carol");
    // The other direction: a value set through the object ends up as the window's text. The string
    // passed in stays the caller's and is freed next.
    EXPECT_EQ(S_OK, a.p->put_accValue(Self(), carol));
    SysFreeString(carol);
    EXPECT_EQ("carol", Narrow(Text()));
    SendMessageW(m_edit, EM_SETREADONLY, TRUE, 0);
    // Becoming read-only adds a bit and leaves the two focus bits in place.
    EXPECT_EQ(STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED | STATE_SYSTEM_READONLY, State(a.p));
    EnableWindow(m_edit, FALSE);
    // Looks at the one bit, since disabling may alter the focus bits as well.
    EXPECT_NE(0, State(a.p) & STATE_SYSTEM_UNAVAILABLE);
    DestroyWindow(m_edit);
    // The object outlives its window because the test still holds a reference. Asking it for a
    // value then gives a plain error, not old text.
    EXPECT_EQ("error " + std::to_string(static_cast<uint32_t>(RPC_E_DISCONNECTED)), Value(a.p));
}

// The fault: the accessible object of a password edit handed its text to whoever asked.
TEST_F(AccessibleTest, APasswordEditGivesNoValue) {
    MakeEdit(ES_AUTOHSCROLL | ES_PASSWORD, u"hunter2");
    Acc a;
    FromWindow(m_edit, a);
    // The out parameter goes in holding a string, so the check for null proves that the call
    // cleared it and did not merely leave it alone. The second variable keeps the address, which
    // is needed to free the string afterwards.
    BSTR value = SysAllocString(u"untouched");
    BSTR given = value;
    EXPECT_EQ(E_ACCESSDENIED, a.p->get_accValue(Self(), &given));
    EXPECT_EQ(nullptr, given);
    SysFreeString(value);
    // The refusal comes with a state bit that tells the caller why there is no value.
    EXPECT_NE(0, State(a.p) & STATE_SYSTEM_PROTECTED);
    // The password style means nothing to a multi-line edit, which shows its text.
    DestroyWindow(m_edit);
    MakeEdit(ES_MULTILINE | ES_PASSWORD, u"shown", RECT{10, 10, 200, 100});
    // A second holder, because the first still owns the object of the edit just destroyed.
    Acc m;
    FromWindow(m_edit, m);
    EXPECT_EQ("shown", Value(m.p));
    EXPECT_EQ(0, State(m.p) & STATE_SYSTEM_PROTECTED);
}

// One ordinary window poses as many classes: the class name given to the proxy decides the role,
// while style, text and check state are read from the window.
TEST_F(AccessibleTest, ProxiesAnswerAsTheClassTheyName) {
    HWND w = MakeChild(m_top, "w", 3, RECT{10, 50, 100, 80});
    // A single ampersand is dropped and a double one becomes a literal one, giving "Save & close".
    SetWindowTextW(w, u"&Save && close");
    LRESULT check = 0;
    // The window's answer to the check query. It reads the local by reference, so setting check in
    // the loop changes what the next proxy sees.
    Handlers()[0x00F0] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        r = check;
        return true;
    };
    struct Case {
        const char16_t* cls;
        DWORD style;
        LRESULT check;
        LONG role;
        LONG state;
        const char* name;
    };
    const LONG f = STATE_SYSTEM_FOCUSABLE;
    // The style picks the kind of button: 0x3 with an answer of 1 is a checked check box, 0x6 with
    // 2 a mixed one, and 0x7 a group box that cannot take the focus. The combo box, progress bar
    // and up-down control give no name although the window has text. An unknown class falls back
    // to the general client role.
    const std::vector<Case> cases{
        {u"Button", 0x0, 0, ROLE_SYSTEM_PUSHBUTTON, f, "Save & close"},
        {u"Button", 0x1, 0, ROLE_SYSTEM_PUSHBUTTON, f | STATE_SYSTEM_DEFAULT, "Save & close"},
        {u"Button", 0x3, 1, ROLE_SYSTEM_CHECKBUTTON, f | STATE_SYSTEM_CHECKED, "Save & close"},
        {u"Button", 0x6, 2, ROLE_SYSTEM_CHECKBUTTON, f | STATE_SYSTEM_MIXED, "Save & close"},
        {u"Button", 0x9, 0, ROLE_SYSTEM_RADIOBUTTON, f, "Save & close"},
        {u"Button", 0x7, 0, ROLE_SYSTEM_GROUPING, 0, "Save & close"},
        {u"Static", 0x0, 0, ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_READONLY, "Save & close"},
        // A window that answers no CB_GETDROPPEDSTATE reads as a closed combo box.
        {u"ComboBox", 0x0, 0, ROLE_SYSTEM_COMBOBOX, f | 0x400 /* collapsed */, "(null)"},
        {u"msctls_progress32", 0x0, 0, ROLE_SYSTEM_PROGRESSBAR, STATE_SYSTEM_READONLY, "(null)"},
        {u"msctls_updown32", 0x0, 0, ROLE_SYSTEM_SPINBUTTON, 0, "(null)"},
        {u"tooltips_class32", 0x0, 0, ROLE_SYSTEM_TOOLTIP, 0, "Save & close"},
        {u"#32770", 0x0, 0, ROLE_SYSTEM_DIALOG, f, "Save & close"},
        {u"SomethingElse", 0x0, 0, ROLE_SYSTEM_CLIENT, f, "Save & close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.cls) + " " + std::to_string(c.style));
        // Replaces the whole style, so the child and visible bits have to be given again along
        // with the case's own.
        SetWindowLongW(w, GWL_STYLE, static_cast<LONG>(WS_CHILD | WS_VISIBLE | c.style));
        check = c.check;
        Acc a;
        ASSERT_EQ(S_OK, CreateStdAccessibleProxyW(w, c.cls, OBJID_CLIENT, IID_IAccessible,
                                                  reinterpret_cast<void**>(&a.p)));
        EXPECT_EQ(c.role, Role(a.p));
        EXPECT_EQ(c.state, State(a.p));
        EXPECT_EQ(c.name, Name(a.p));
    }
    Acc none;
    EXPECT_EQ(E_INVALIDARG, CreateStdAccessibleProxyW(w, u"Button", OBJID_WINDOW, IID_IAccessible,
                                                      reinterpret_cast<void**>(&none.p)));
    // A refused request leaves the pointer null, so the holder has nothing to release.
    EXPECT_EQ(nullptr, none.p);
}

// Checks the geometry in screen coordinates, a point inside and one outside, a child id that does
// not exist, and the way up to the parent.
TEST_F(AccessibleTest, LocationHitTestAndChildren) {
    MakeEdit(ES_AUTOHSCROLL, u"x", RECT{20, 30, 120, 50});
    Acc a;
    FromWindow(m_edit, a);
    RECT r{};
    GetWindowRect(m_edit, &r);
    LONG x = 0, y = 0, cx = 0, cy = 0;
    EXPECT_EQ(S_OK, a.p->accLocation(&x, &y, &cx, &cy, Self()));
    EXPECT_EQ(r.left, x);
    EXPECT_EQ(r.top, y);
    // The last two values are a width and a height, not a corner: 120 - 20 is 100 and 50 - 30 is
    // 20.
    EXPECT_EQ(100, cx);
    EXPECT_EQ(20, cy);
    VARIANT hit;
    EXPECT_EQ(S_OK, a.p->accHitTest(r.left + 5, r.top + 5, &hit));
    EXPECT_EQ(VT_I4, hit.vt);
    // Five pixels left of the edge is a miss, reported as S_FALSE with an empty result and not as
    // an error.
    EXPECT_EQ(S_FALSE, a.p->accHitTest(r.left - 5, r.top, &hit));
    EXPECT_EQ(VT_EMPTY, hit.vt);
    VARIANT other = Self();
    other.lVal = 3;
    BSTR b = nullptr;
    EXPECT_EQ(E_INVALIDARG, a.p->get_accName(other, &b)) << "no children";
    IDispatch* parent = nullptr;
    ASSERT_EQ(S_OK, a.p->get_accParent(&parent));
    IAccessible* pa = nullptr;
    // The parent comes as IDispatch and has to be asked for the accessible interface. That makes
    // two references, both released below.
    ASSERT_EQ(S_OK, parent->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&pa)));
    EXPECT_EQ("top", Name(pa)) << "the parent window's object";
    pa->Release();
    parent->Release();
}

TEST(GuiBstr, LengthPrefixedTexts) {
    BSTR b = SysAllocStringLen(u"a\0b", 3);
    // The length is taken from the prefix, so the null in the middle does not end the string. The
    // terminator at index 3 is not counted.
    EXPECT_EQ(3u, SysStringLen(b));
    EXPECT_EQ(u'b', b[2]);
    EXPECT_EQ(0, b[3]);
    SysFreeString(b);
    EXPECT_EQ(0u, SysStringLen(nullptr));
    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The variant now owns the string. VariantClear frees it and resets the type, so a separate
    // SysFreeString would free it twice.
    v.bstrVal = SysAllocString(u"freed by the clear");
    EXPECT_EQ(S_OK, VariantClear(&v));
    EXPECT_EQ(VT_EMPTY, v.vt);
}

} // namespace
} // namespace NER::gui::test
