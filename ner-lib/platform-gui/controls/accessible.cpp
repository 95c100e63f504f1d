// The standard accessible objects of the layer's windows, BSTR and VARIANT. An object reads its
// window each time it is asked, as the kind of control its class name says.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform-gui/api/win32.h"
#include "platform-gui/common-controls/tree-view-internal.h"
#include "platform-gui/common-controls/bars-common.h"
#include "platform-gui/common-controls/header.h"
#include "platform-gui/common-controls/list-accessible.h"
#include "platform-gui/controls/accessible-base.h"

namespace {

using NER::gui::NerGiveAccessibleText;

// The button styles and messages the objects read, kept here so that the objects need no
// control's header.
constexpr DWORD kButtonTypeMask = 0x000F;
constexpr DWORD kDefPushButton = 0x0001;
constexpr DWORD kCheckBox = 0x0002;
constexpr DWORD kAutoCheckBox = 0x0003;
constexpr DWORD kRadioButton = 0x0004;
constexpr DWORD kThreeState = 0x0005;
constexpr DWORD kAutoThreeState = 0x0006;
constexpr DWORD kGroupBox = 0x0007;
constexpr DWORD kAutoRadioButton = 0x0009;
constexpr UINT kGetCheck = 0x00F0;
constexpr UINT kClick = 0x00F5;
// The combo box, progress bar and up-down messages the objects read.
constexpr UINT kComboDroppedState = 0x0157;
constexpr UINT kProgressGetRange = 0x0407;
constexpr UINT kProgressGetPos = 0x0408;
constexpr UINT kUpDownGetPos32 = 0x0472;
constexpr LONG kStateExpanded = 0x00000200;
constexpr LONG kStateCollapsed = 0x00000400;

enum class Kind { Client, Edit, Button, Static, ComboBox, Progress, UpDown, Tooltip, Dialog };

bool SameClass(const std::u16string& a, const char16_t* b) {
    auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return i == a.size() && b[i] == 0;
}

Kind KindOfClass(const std::u16string& cls) {
    static const struct {
        const char16_t* name;
        Kind kind;
    } kKinds[] = {
        {u"Edit", Kind::Edit},
        {u"RichEdit20W", Kind::Edit},
        {u"RICHEDIT", Kind::Edit},
        {u"Button", Kind::Button},
        {u"Static", Kind::Static},
        {u"ComboBox", Kind::ComboBox},
        {u"msctls_progress32", Kind::Progress},
        {u"msctls_updown32", Kind::UpDown},
        {u"tooltips_class32", Kind::Tooltip},
        {u"#32770", Kind::Dialog},
    };
    for (const auto& k : kKinds)
        if (SameClass(cls, k.name))
            return k.kind;
    return Kind::Client;
}

std::u16string WindowText(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::u16string s(static_cast<size_t>(n) + 1, u'\0');
    n = GetWindowTextW(hwnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(std::max(0, n)));
    return s;
}

std::u16string ClassName(HWND hwnd) {
    char16_t buf[256]{};
    int n = GetClassNameW(hwnd, buf, 256);
    return std::u16string(buf, static_cast<size_t>(std::max(0, n)));
}

// A label's text as read: "&&" is one '&', a lone '&' marks the mnemonic and goes.
std::u16string WithoutMnemonic(const std::u16string& s, char16_t* mnemonic = nullptr) {
    std::u16string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'&' && i + 1 < s.size()) {
            ++i;
            if (s[i] != u'&' && mnemonic != nullptr && *mnemonic == 0)
                *mnemonic = s[i];
        }
        out += s[i];
    }
    return out;
}

class CStdAccessible final : public NER::gui::CNerAccessibleBase {
public:
    CStdAccessible(HWND hwnd, Kind kind) : m_hwnd(hwnd), m_kind(kind) {}

    HRESULT get_accParent(IDispatch** parent) override {
        if (parent == nullptr)
            return E_POINTER;
        *parent = nullptr;
        if (!IsWindow(m_hwnd))
            return RPC_E_DISCONNECTED;
        HWND p = GetAncestor(m_hwnd, GA_PARENT);
        if (p == nullptr || p == GetDesktopWindow())
            return S_FALSE;
        return CreateStdAccessibleObject(p, OBJID_CLIENT, IID_IDispatch, reinterpret_cast<void**>(parent));
    }
    HRESULT get_accChildCount(LONG* count) override {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        return IsWindow(m_hwnd) ? S_OK : RPC_E_DISCONNECTED;
    }
    HRESULT get_accChild(VARIANT, IDispatch** out) override {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        return E_INVALIDARG;
    }
    HRESULT get_accName(VARIANT child, BSTR* name) override {
        if (HRESULT hr = Check(child, name); hr != S_OK)
            return hr;
        switch (m_kind) {
        case Kind::Edit:
        case Kind::ComboBox:
        case Kind::Progress:
        case Kind::UpDown: {
            // A control without a text of its own is named by the label made just before it.
            HWND label = GetWindow(m_hwnd, GW_HWNDPREV);
            if (label == nullptr || KindOfClass(ClassName(label)) != Kind::Static)
                return S_FALSE;
            return NerGiveAccessibleText(WithoutMnemonic(WindowText(label)), name);
        }
        default:
            return NerGiveAccessibleText(WithoutMnemonic(WindowText(m_hwnd)), name);
        }
    }
    HRESULT get_accValue(VARIANT child, BSTR* value) override {
        if (HRESULT hr = Check(child, value); hr != S_OK)
            return hr;
        if (m_kind == Kind::Progress)
            return NerGiveAccessibleText(ProgressValue(), value);
        if (m_kind == Kind::UpDown) {
            BOOL failed = FALSE;
            auto pos =
                static_cast<int>(SendMessageW(m_hwnd, kUpDownGetPos32, 0, reinterpret_cast<LPARAM>(&failed)));
            std::string digits = std::to_string(pos);
            return NerGiveAccessibleText(std::u16string(digits.begin(), digits.end()), value);
        }
        if (m_kind != Kind::Edit && m_kind != Kind::ComboBox)
            return DISP_E_MEMBERNOTFOUND;
        // What a password edit hides on screen it hides here too: a screen reader, or anything
        // else that asks, gets no value.
        if (State() & STATE_SYSTEM_PROTECTED)
            return E_ACCESSDENIED;
        return NerGiveAccessibleText(WindowText(m_hwnd), value);
    }
    HRESULT get_accDescription(VARIANT child, BSTR* out) override {
        HRESULT hr = Check(child, out);
        return hr == S_OK ? S_FALSE : hr;
    }
    HRESULT get_accRole(VARIANT child, VARIANT* role) override {
        if (HRESULT hr = CheckVariant(child, role); hr != S_OK)
            return hr;
        role->vt = VT_I4;
        role->lVal = Role();
        return S_OK;
    }
    HRESULT get_accState(VARIANT child, VARIANT* state) override {
        if (HRESULT hr = CheckVariant(child, state); hr != S_OK)
            return hr;
        state->vt = VT_I4;
        state->lVal = State();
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
        if (HRESULT hr = Check(child, shortcut); hr != S_OK)
            return hr;
        char16_t key = 0;
        HWND source = m_hwnd;
        if (m_kind == Kind::Edit || m_kind == Kind::ComboBox)
            source = GetWindow(m_hwnd, GW_HWNDPREV);
        if (source == nullptr)
            return S_FALSE;
        WithoutMnemonic(WindowText(source), &key);
        if (key == 0)
            return S_FALSE;
        if (key >= u'a' && key <= u'z')
            key = static_cast<char16_t>(key - 32);
        return NerGiveAccessibleText(std::u16string(u"Alt+") + key, shortcut);
    }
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
    HRESULT get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (HRESULT hr = Check(child, action); hr != S_OK)
            return hr;
        if (m_kind != Kind::Button)
            return S_FALSE;
        LONG role = Role();
        if (role == ROLE_SYSTEM_CHECKBUTTON)
            return NerGiveAccessibleText((State() & STATE_SYSTEM_CHECKED) ? u"Uncheck" : u"Check", action);
        if (role == ROLE_SYSTEM_GROUPING)
            return S_FALSE;
        return NerGiveAccessibleText(role == ROLE_SYSTEM_RADIOBUTTON ? u"Check" : u"Press", action);
    }
    HRESULT accSelect(LONG, VARIANT child) override {
        if (!IsSelf(child))
            return E_INVALIDARG;
        return SetFocus(m_hwnd) != nullptr || GetFocus() == m_hwnd ? S_OK : S_FALSE;
    }
    HRESULT accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
            return E_POINTER;
        if (!IsSelf(child))
            return E_INVALIDARG;
        RECT r{};
        if (!GetWindowRect(m_hwnd, &r))
            return RPC_E_DISCONNECTED;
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
        RECT r{};
        if (!GetWindowRect(m_hwnd, &r))
            return RPC_E_DISCONNECTED;
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom)
            return S_FALSE;
        child->vt = VT_I4;
        child->lVal = CHILDID_SELF;
        return S_OK;
    }
    HRESULT accDoDefaultAction(VARIANT child) override {
        if (!IsSelf(child))
            return E_INVALIDARG;
        if (m_kind != Kind::Button || Role() == ROLE_SYSTEM_GROUPING)
            return DISP_E_MEMBERNOTFOUND;
        SendMessageW(m_hwnd, kClick, 0, 0);
        return S_OK;
    }
    HRESULT put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT put_accValue(VARIANT child, BSTR value) override {
        if (!IsSelf(child))
            return E_INVALIDARG;
        if (m_kind != Kind::Edit || (GetWindowLongW(m_hwnd, GWL_STYLE) & ES_READONLY))
            return DISP_E_MEMBERNOTFOUND;
        return SetWindowTextW(m_hwnd, value != nullptr ? value : u"") ? S_OK : E_FAIL;
    }

private:
    ~CStdAccessible() = default;

    static bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }
    HRESULT Check(const VARIANT& child, BSTR* out) const {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (!IsSelf(child))
            return E_INVALIDARG;
        return IsWindow(m_hwnd) ? S_OK : RPC_E_DISCONNECTED;
    }
    HRESULT CheckVariant(const VARIANT& child, VARIANT* out) const {
        if (out == nullptr)
            return E_POINTER;
        VariantInit(out);
        if (!IsSelf(child))
            return E_INVALIDARG;
        return IsWindow(m_hwnd) ? S_OK : RPC_E_DISCONNECTED;
    }

    LONG Role() const {
        switch (m_kind) {
        case Kind::Edit:
            return ROLE_SYSTEM_TEXT;
        case Kind::Static:
            return ROLE_SYSTEM_STATICTEXT;
        case Kind::ComboBox:
            return ROLE_SYSTEM_COMBOBOX;
        case Kind::Progress:
            return ROLE_SYSTEM_PROGRESSBAR;
        case Kind::UpDown:
            return ROLE_SYSTEM_SPINBUTTON;
        case Kind::Tooltip:
            return ROLE_SYSTEM_TOOLTIP;
        case Kind::Dialog:
            return ROLE_SYSTEM_DIALOG;
        case Kind::Button:
            switch (static_cast<DWORD>(GetWindowLongW(m_hwnd, GWL_STYLE)) & kButtonTypeMask) {
            case kCheckBox:
            case kAutoCheckBox:
            case kThreeState:
            case kAutoThreeState:
                return ROLE_SYSTEM_CHECKBUTTON;
            case kRadioButton:
            case kAutoRadioButton:
                return ROLE_SYSTEM_RADIOBUTTON;
            case kGroupBox:
                return ROLE_SYSTEM_GROUPING;
            default:
                return ROLE_SYSTEM_PUSHBUTTON;
            }
        default:
            return ROLE_SYSTEM_CLIENT;
        }
    }

    LONG State() const {
        DWORD style = static_cast<DWORD>(GetWindowLongW(m_hwnd, GWL_STYLE));
        LONG s = STATE_SYSTEM_NORMAL;
        if (!IsWindowEnabled(m_hwnd))
            s |= STATE_SYSTEM_UNAVAILABLE;
        if (!IsWindowVisible(m_hwnd))
            s |= STATE_SYSTEM_INVISIBLE;
        bool focusable = m_kind == Kind::Edit || m_kind == Kind::Button || m_kind == Kind::ComboBox ||
                         m_kind == Kind::Client || m_kind == Kind::Dialog;
        if (focusable && Role() != ROLE_SYSTEM_GROUPING)
            s |= STATE_SYSTEM_FOCUSABLE;
        if (GetFocus() == m_hwnd)
            s |= STATE_SYSTEM_FOCUSED;
        if (m_kind == Kind::ComboBox)
            s |= SendMessageW(m_hwnd, kComboDroppedState, 0, 0) ? kStateExpanded : kStateCollapsed;
        if (m_kind == Kind::Static || m_kind == Kind::Progress ||
            (m_kind == Kind::Edit && (style & ES_READONLY)))
            s |= STATE_SYSTEM_READONLY;
        if (m_kind == Kind::Edit && (style & ES_PASSWORD) && !(style & ES_MULTILINE))
            s |= STATE_SYSTEM_PROTECTED;
        if (m_kind == Kind::Button) {
            LONG role = Role();
            if (role == ROLE_SYSTEM_CHECKBUTTON || role == ROLE_SYSTEM_RADIOBUTTON) {
                LRESULT check = SendMessageW(m_hwnd, kGetCheck, 0, 0);
                if (check == 1)
                    s |= STATE_SYSTEM_CHECKED;
                else if (check == 2)
                    s |= STATE_SYSTEM_MIXED;
            } else if ((style & kButtonTypeMask) == kDefPushButton) {
                s |= STATE_SYSTEM_DEFAULT;
            }
        }
        return s;
    }

    // A progress bar's value is how far it has come, as a whole percentage of its range.
    std::u16string ProgressValue() const {
        struct {
            int low;
            int high;
        } range{0, 0};
        SendMessageW(m_hwnd, kProgressGetRange, TRUE, reinterpret_cast<LPARAM>(&range));
        long long pos = static_cast<int>(SendMessageW(m_hwnd, kProgressGetPos, 0, 0));
        long long span = static_cast<long long>(range.high) - range.low;
        long long percent = span > 0 ? (pos - range.low) * 100 / span : 0;
        std::string digits = std::to_string(percent) + "%";
        return std::u16string(digits.begin(), digits.end());
    }

    HWND m_hwnd;
    Kind m_kind;
};

} // namespace

BSTR SysAllocStringLen(const char16_t* text, UINT length) {
    if (length > 0x3FFFFFFF)
        return nullptr;
    // The length in bytes before the characters, as the reference lays a BSTR out.
    auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + (length + 1u) * sizeof(char16_t)));
    if (block == nullptr)
        return nullptr;
    uint32_t bytes = length * static_cast<uint32_t>(sizeof(char16_t));
    std::memcpy(block, &bytes, sizeof bytes);
    auto* chars = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
    if (text != nullptr)
        std::memcpy(chars, text, length * sizeof(char16_t));
    else
        std::memset(chars, 0, length * sizeof(char16_t));
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const char16_t* text) {
    if (text == nullptr)
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR text) {
    if (text != nullptr)
        std::free(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text) {
    if (text == nullptr)
        return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof bytes);
    return bytes / sizeof(char16_t);
}

void VariantInit(VARIANT* v) {
    if (v == nullptr)
        return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr)
        return E_POINTER;
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    else if (v->vt == VT_DISPATCH && v->pdispVal != nullptr)
        v->pdispVal->Release();
    VariantInit(v);
    return S_OK;
}

HRESULT CreateStdAccessibleProxyW(HWND hwnd, LPCWSTR className, LONG idObject, REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!IsWindow(hwnd) || className == nullptr || idObject != OBJID_CLIENT)
        return E_INVALIDARG;
    // The common controls have objects of their own, with their items as children.
    if (SameClass(className, WC_TREEVIEWW))
        return NER::gui::NerCreateTreeViewAccessible(hwnd, iid, object);
    // The bars have objects of their own with their buttons and parts as children.
    if (HRESULT hr = NER::gui::NerCreateBarAccessible(hwnd, className, iid, object); hr != S_FALSE)
        return hr;
    // Controls with items give them as children through their own objects.
    if (SameClass(className, WC_LISTVIEWW))
        return NER::gui::NerCreateListAccessible(hwnd, iid, object);
    if (SameClass(className, WC_HEADERW))
        return NER::gui::NerCreateHeaderAccessible(hwnd, iid, object);
    auto* acc = new CStdAccessible(hwnd, KindOfClass(className));
    HRESULT hr = acc->QueryInterface(iid, object);
    acc->Release();
    return hr;
}

HRESULT CreateStdAccessibleObject(HWND hwnd, LONG idObject, REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!IsWindow(hwnd))
        return E_INVALIDARG;
    std::u16string cls = ClassName(hwnd);
    return CreateStdAccessibleProxyW(hwnd, cls.c_str(), idObject, iid, object);
}

LRESULT NerAnswerStdAccessible(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    if (static_cast<LONG>(lParam) != OBJID_CLIENT)
        return 0;
    IAccessible* acc = nullptr;
    if (FAILED(
            CreateStdAccessibleObject(hwnd, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&acc))))
        return 0;
    LRESULT token = LresultFromObject(IID_IAccessible, wParam, acc);
    acc->Release();
    return token;
}

HRESULT AccessibleObjectFromWindow(HWND hwnd, DWORD idObject, REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!IsWindow(hwnd))
        return E_INVALIDARG;
    LRESULT token = SendMessageW(hwnd, WM_GETOBJECT, 0, static_cast<LPARAM>(static_cast<LONG>(idObject)));
    if (token > 0)
        return ObjectFromLresult(token, iid, 0, object);
    return CreateStdAccessibleObject(hwnd, static_cast<LONG>(idObject), iid, object);
}
