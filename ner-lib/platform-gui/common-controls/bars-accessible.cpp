// The standard accessible objects of the toolbar, the rebar and the status bar. A toolbar's
// buttons and a status bar's parts are its children 1 to n (simple elements, no object of
// their own), read from the control each time they are asked about.
#include <string>

#include "platform-gui/api/win32.h"
#include "platform-gui/common-controls/bars-common.h"
#include "platform-gui/common-controls/toolbar.h"
#include "platform-gui/controls/accessible-base.h"

namespace NER::gui {

namespace {

// Role and state values in the numbering of the ROLE_SYSTEM_ and STATE_SYSTEM_ constants, with
// which Role and State mix them.
constexpr LONG kRolePane = 0x10;
constexpr LONG kRoleSeparator = 0x15;
constexpr LONG kRoleToolbar = 0x16;
constexpr LONG kRoleStatusBar = 0x17;
constexpr LONG kRoleButtonDropDown = 0x38;
constexpr LONG kStateHotTracked = 0x00000080;
constexpr LONG kStateHasPopup = 0x40000000;

// Fixed when the object is made; it decides which messages count, name and place the children.
enum class Bar { Toolbar, Rebar, Status };

// Compares without regard to case for a to z only; other letters must match exactly. Both texts
// must end together, so a name that is merely the start of the other does not match.
bool SameName(const std::u16string& a, const char16_t* b) {
    auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return i == a.size() && b[i] == 0;
}

// Keeps only the window handle, so it can outlive the window; methods that need the window then
// answer RPC_E_DISCONNECTED or find no such child. Child ids start at 1 and the controls' indexes
// at 0, hence the lVal - 1 throughout.
class CBarAccessible final : public CNerAccessibleBase {
public:
    CBarAccessible(HWND hwnd, Bar bar) : m_hwnd(hwnd), m_bar(bar) {}

    HRESULT get_accParent(IDispatch** parent) override {
        if (parent == nullptr)
            return E_POINTER;
        *parent = nullptr;
        if (!IsWindow(m_hwnd))
            return RPC_E_DISCONNECTED;
        // GA_PARENT gives the desktop for a top-level window; such a bar has no accessible parent
        // to offer.
        HWND p = GetAncestor(m_hwnd, GA_PARENT);
        if (p == nullptr || p == GetDesktopWindow())
            return S_FALSE;
        return CreateStdAccessibleObject(p, OBJID_CLIENT, IID_IDispatch, reinterpret_cast<void**>(parent));
    }
    HRESULT get_accChildCount(LONG* count) override {
        if (count == nullptr)
            return E_POINTER;
        *count = IsWindow(m_hwnd) ? Count() : 0;
        return IsWindow(m_hwnd) ? S_OK : RPC_E_DISCONNECTED;
    }
    HRESULT get_accChild(VARIANT child, IDispatch** out) override {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        // The children are simple elements: the caller asks this object about them.
        return Valid(child) && child.lVal != CHILDID_SELF ? S_FALSE : E_INVALIDARG;
    }
    HRESULT get_accName(VARIANT child, BSTR* name) override {
        // Check clears the output before anything else can fail, so a caller that frees the string
        // after an error frees null.
        if (HRESULT hr = Check(child, name); hr != S_OK)
            return hr;
        std::u16string text;
        if (child.lVal == CHILDID_SELF) {
            int n = GetWindowTextLengthW(m_hwnd);
            // Room for the terminator that GetWindowTextW writes. The second resize cuts the text
            // to what was really copied, since the window's text may have changed between the two
            // calls.
            text.resize(static_cast<size_t>(n) + 1);
            n = GetWindowTextW(m_hwnd, text.data(), n + 1);
            text.resize(static_cast<size_t>(std::max(n, 0)));
            if (m_bar == Bar::Status)
                return S_FALSE; // its first part's text is its first child's name
        } else if (m_bar == Bar::Toolbar) {
            // A separator is a child with an id like any button, but has no name.
            if (IsSeparator(child.lVal - 1))
                return S_FALSE;
            text = NerToolbarButtonName(m_hwnd, child.lVal - 1);
        } else if (m_bar == Bar::Status) {
            char16_t buf[1024]{};
            // In simple mode the one child is the simple text.
            WPARAM part =
                SendMessageW(m_hwnd, SB_ISSIMPLE, 0, 0) ? SB_SIMPLEID : static_cast<WPARAM>(child.lVal - 1);
            LRESULT r = SendMessageW(m_hwnd, SB_GETTEXTLENGTHW, part, 0);
            // The low word is the length and the high word the drawing type. SB_GETTEXTW is not
            // told the buffer's size, so the length is checked first: 1023 characters and the
            // terminator just fit. What an owner-drawn part holds is not text.
            if (LOWORD(r) < 1024 && !(HIWORD(r) & SBT_OWNERDRAW)) {
                SendMessageW(m_hwnd, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(buf));
                text = buf;
            }
            // Tabs in a part's text set its alignment and are not meant to be read, so they become
            // spaces.
            for (char16_t& c : text)
                if (c == u'\t')
                    c = u' ';
        }
        // A label's & marks its mnemonic; the name reads without it.
        std::u16string out;
        for (size_t i = 0; i < text.size(); ++i) {
            // Skips the & and takes the next character as it is: "&Open" gives "Open", "A && B"
            // gives "A & B", and an & at the very end stays.
            if (text[i] == u'&' && i + 1 < text.size())
                ++i;
            out += text[i];
        }
        if (out.empty())
            return S_FALSE;
        return NerGiveAccessibleText(out, name);
    }
    // A valid child has no value, which is an error code here, while a missing description, help
    // text or shortcut is S_FALSE.
    HRESULT get_accValue(VARIANT child, BSTR* value) override {
        HRESULT hr = Check(child, value);
        return hr == S_OK ? DISP_E_MEMBERNOTFOUND : hr;
    }
    HRESULT get_accDescription(VARIANT child, BSTR* out) override {
        HRESULT hr = Check(child, out);
        return hr == S_OK ? S_FALSE : hr;
    }
    HRESULT get_accRole(VARIANT child, VARIANT* role) override {
        if (HRESULT hr = CheckVariant(child, role); hr != S_OK)
            return hr;
        role->vt = VT_I4;
        role->lVal = Role(child.lVal);
        return S_OK;
    }
    HRESULT get_accState(VARIANT child, VARIANT* state) override {
        if (HRESULT hr = CheckVariant(child, state); hr != S_OK)
            return hr;
        state->vt = VT_I4;
        state->lVal = State(child.lVal);
        return S_OK;
    }
    HRESULT get_accHelp(VARIANT child, BSTR* help) override {
        HRESULT hr = Check(child, help);
        return hr == S_OK ? S_FALSE : hr;
    }
    HRESULT get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
        if (file != nullptr)
            *file = nullptr;
        if (topic != nullptr)
            *topic = 0;
        return S_FALSE;
    }
    HRESULT get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        HRESULT hr = Check(child, shortcut);
        return hr == S_OK ? S_FALSE : hr;
    }
    // The bar as a whole has the focus or nothing does; a focused button is not told apart.
    // GetFocus sees the calling thread's focus.
    HRESULT get_accFocus(VARIANT* child) override {
        if (child == nullptr)
            return E_POINTER;
        VariantInit(child);
        if (!IsWindow(m_hwnd))
            return RPC_E_DISCONNECTED;
        if (GetFocus() != m_hwnd)
            return S_FALSE;
        child->vt = VT_I4;
        child->lVal = CHILDID_SELF;
        return S_OK;
    }
    HRESULT get_accSelection(VARIANT* children) override {
        if (children != nullptr)
            VariantInit(children);
        return S_FALSE;
    }
    // Names what accDoDefaultAction would do, and has an answer for toolbar buttons alone. A check
    // button's word depends on its present state: "Uncheck" when checked, "Check" when not.
    HRESULT get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (HRESULT hr = Check(child, action); hr != S_OK)
            return hr;
        if (m_bar != Bar::Toolbar || child.lVal == CHILDID_SELF || IsSeparator(child.lVal - 1))
            return S_FALSE;
        LONG role = Role(child.lVal);
        if (role == ROLE_SYSTEM_CHECKBUTTON)
            return NerGiveAccessibleText((State(child.lVal) & STATE_SYSTEM_CHECKED) ? u"Uncheck" : u"Check",
                                         action);
        return NerGiveAccessibleText(role == kRoleButtonDropDown ? u"Open" : u"Press", action);
    }
    HRESULT accSelect(LONG, VARIANT child) override { return Valid(child) ? S_FALSE : E_INVALIDARG; }
    // Answers in screen coordinates, as a corner and a size. The bar's own rectangle comes from
    // the system in that form; a child's comes from the control in client coordinates.
    HRESULT accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
            return E_POINTER;
        if (!Valid(child))
            return E_INVALIDARG;
        RECT r{};
        if (child.lVal == CHILDID_SELF) {
            if (!GetWindowRect(m_hwnd, &r))
                return RPC_E_DISCONNECTED;
        } else {
            if (!ChildRect(child.lVal - 1, &r))
                return S_FALSE;
            // Converts the rectangle as two points, top left and bottom right, from the bar's
            // client area to the screen.
            MapWindowPoints(m_hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
        }
        *left = r.left;
        *top = r.top;
        *width = r.right - r.left;
        *height = r.bottom - r.top;
        return S_OK;
    }
    HRESULT accNavigate(LONG, VARIANT, VARIANT* end) override {
        if (end != nullptr)
            VariantInit(end);
        return S_FALSE;
    }
    HRESULT accHitTest(LONG x, LONG y, VARIANT* child) override {
        if (child == nullptr)
            return E_POINTER;
        VariantInit(child);
        RECT w{};
        if (!GetWindowRect(m_hwnd, &w))
            return RPC_E_DISCONNECTED;
        // The right and bottom edges lie outside: for a bar from 100 to 300, x = 299 hits and x =
        // 300 does not.
        if (x < w.left || x >= w.right || y < w.top || y >= w.bottom)
            return S_FALSE;
        POINT pt{x, y};
        ScreenToClient(m_hwnd, &pt);
        child->vt = VT_I4;
        // The bar itself is the answer when the point is inside it but on no child, such as the
        // empty space after the last button.
        child->lVal = CHILDID_SELF;
        for (LONG i = 0; i < Count(); ++i) {
            RECT r{};
            if (ChildRect(i, &r) && PtInRect(&r, pt)) {
                child->lVal = i + 1;
                break;
            }
        }
        return S_OK;
    }
    HRESULT accDoDefaultAction(VARIANT child) override {
        if (!Valid(child))
            return E_INVALIDARG;
        if (m_bar != Bar::Toolbar || child.lVal == CHILDID_SELF || IsSeparator(child.lVal - 1))
            return DISP_E_MEMBERNOTFOUND;
        // A disabled button is not pressed, yet the call still reports S_OK.
        if (!(State(child.lVal) & STATE_SYSTEM_UNAVAILABLE))
            NerToolbarPressButton(m_hwnd, child.lVal - 1);
        return S_OK;
    }
    HRESULT put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    ~CBarAccessible() = default;

    // Asked of the control each time, so the ids follow buttons or parts being added and removed.
    // A rebar reports no children, which leaves CHILDID_SELF as its one valid id.
    LONG Count() const {
        switch (m_bar) {
        case Bar::Toolbar:
            return static_cast<LONG>(SendMessageW(m_hwnd, TB_BUTTONCOUNT, 0, 0));
        case Bar::Status:
            return SendMessageW(m_hwnd, SB_ISSIMPLE, 0, 0)
                       ? 1
                       : static_cast<LONG>(SendMessageW(m_hwnd, SB_GETPARTS, 0, 0));
        default:
            return 0;
        }
    }
    // CHILDID_SELF is 0, so a toolbar with 3 buttons accepts 0 to 3 and refuses 4. Ids in any
    // other variant type are refused.
    bool Valid(const VARIANT& child) const {
        return child.vt == VT_I4 && child.lVal >= 0 && child.lVal <= Count();
    }
    // The order matters: the output is cleared before the first failure after the null test, and
    // the window is tested before the id, because a dead window counts no children and would make
    // every id but 0 look invalid.
    HRESULT Check(const VARIANT& child, BSTR* out) const {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (!IsWindow(m_hwnd))
            return RPC_E_DISCONNECTED;
        return Valid(child) ? S_OK : E_INVALIDARG;
    }
    // The same steps as Check for answers given in a VARIANT. VariantInit leaves it VT_EMPTY, so
    // the caller must still set the type on success.
    HRESULT CheckVariant(const VARIANT& child, VARIANT* out) const {
        if (out == nullptr)
            return E_POINTER;
        VariantInit(out);
        if (!IsWindow(m_hwnd))
            return RPC_E_DISCONNECTED;
        return Valid(child) ? S_OK : E_INVALIDARG;
    }
    bool Button(LONG index, TBBUTTON* tb) const {
        return SendMessageW(m_hwnd, TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(tb)) !=
               0;
    }
    bool IsSeparator(LONG index) const {
        TBBUTTON tb{};
        return Button(index, &tb) && (tb.fsStyle & BTNS_SEP);
    }
    // In the bar's client coordinates. False when the control gives no rectangle for that child,
    // or for a rebar.
    bool ChildRect(LONG index, RECT* r) const {
        if (m_bar == Bar::Toolbar)
            return SendMessageW(m_hwnd, TB_GETITEMRECT, static_cast<WPARAM>(index),
                                reinterpret_cast<LPARAM>(r)) != 0;
        if (m_bar == Bar::Status)
            return SendMessageW(m_hwnd, SB_GETRECT, static_cast<WPARAM>(index),
                                reinterpret_cast<LPARAM>(r)) != 0;
        return false;
    }
    LONG Role(LONG child) const {
        if (child == CHILDID_SELF)
            return m_bar == Bar::Toolbar ? kRoleToolbar : m_bar == Bar::Status ? kRoleStatusBar : kRolePane;
        if (m_bar == Bar::Status)
            return ROLE_SYSTEM_STATICTEXT;
        // Zeroed first, so if the control does not fill it the styles are empty and the child
        // counts as a push button.
        TBBUTTON tb{};
        Button(child - 1, &tb);
        // The order decides for buttons with several styles: one with both BTNS_DROPDOWN and
        // BTNS_CHECK is a drop-down button, so its default action reads "Open" and not "Check".
        if (tb.fsStyle & BTNS_SEP)
            return kRoleSeparator;
        if (tb.fsStyle & (BTNS_DROPDOWN | BTNS_WHOLEDROPDOWN))
            return kRoleButtonDropDown;
        if (tb.fsStyle & BTNS_CHECK)
            return ROLE_SYSTEM_CHECKBUTTON;
        return ROLE_SYSTEM_PUSHBUTTON;
    }
    LONG State(LONG child) const {
        LONG s = STATE_SYSTEM_NORMAL;
        // Applies to the children as well: nothing in a hidden bar is visible.
        if (!IsWindowVisible(m_hwnd))
            s |= STATE_SYSTEM_INVISIBLE;
        if (child == CHILDID_SELF) {
            if (!IsWindowEnabled(m_hwnd))
                s |= STATE_SYSTEM_UNAVAILABLE;
            return s;
        }
        if (m_bar != Bar::Toolbar)
            return s | STATE_SYSTEM_READONLY;
        TBBUTTON tb{};
        Button(child - 1, &tb);
        // A button can be used only when both it and the whole bar are enabled; a disabled bar
        // makes all its buttons unavailable.
        if (!(tb.fsState & TBSTATE_ENABLED) || !IsWindowEnabled(m_hwnd))
            s |= STATE_SYSTEM_UNAVAILABLE;
        if (tb.fsState & TBSTATE_CHECKED)
            s |= STATE_SYSTEM_CHECKED;
        if (tb.fsState & TBSTATE_PRESSED)
            s |= STATE_SYSTEM_PRESSED;
        if (tb.fsState & TBSTATE_HIDDEN)
            s |= STATE_SYSTEM_INVISIBLE;
        if (tb.fsStyle & (BTNS_DROPDOWN | BTNS_WHOLEDROPDOWN))
            s |= kStateHasPopup;
        // The hot item is an index from 0, or -1 for none; child - 1 is at least 0 here, so none
        // never matches.
        if (SendMessageW(m_hwnd, TB_GETHOTITEM, 0, 0) == child - 1)
            s |= kStateHotTracked;
        return s;
    }

    HWND m_hwnd;
    Bar m_bar;
};

} // namespace

// Picks the kind of bar by window class name. S_FALSE for another class leaves object untouched,
// so the caller can tell that this is no bar.
HRESULT NerCreateBarAccessible(HWND hwnd, const char16_t* className, REFIID iid, void** object) {
    Bar bar;
    std::u16string cls = className;
    if (SameName(cls, TOOLBARCLASSNAMEW))
        bar = Bar::Toolbar;
    else if (SameName(cls, REBARCLASSNAMEW))
        bar = Bar::Rebar;
    else if (SameName(cls, STATUSCLASSNAMEW))
        bar = Bar::Status;
    else
        return S_FALSE;
    auto* acc = new CBarAccessible(hwnd, bar);
    HRESULT hr = acc->QueryInterface(iid, object);
    // Gives up the maker's reference. After a successful query the caller's reference keeps the
    // object alive; after a failed one this destroys it.
    acc->Release();
    return hr;
}

} // namespace NER::gui
