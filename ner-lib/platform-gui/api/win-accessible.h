// Accessibility objects in the process: the IAccessible interface, the VARIANT and BSTR it
// speaks in, and the standard objects that every control of the layer gives for
// WM_GETOBJECT (OBJID_CLIENT). A standard object reads its window when asked (name, role,
// state, value), so it stays true as the control changes; once the window is gone it answers
// RPC_E_DISCONNECTED.
//
// Threads: a standard object is used on its window's thread.
#pragma once

#include "platform-gui/api/win-base.h"
#include "platform-gui/api/win-com.h"

using BSTR = char16_t*;
using VARTYPE = unsigned short;
using DISPID = LONG;

// A length-prefixed text: SysStringLen characters, terminated, freed by SysFreeString.
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;

struct IDispatch;
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        BSTR bstrVal;
        IDispatch* pdispVal;
        LONGLONG llVal;
    };
    void* pRecInfo; // the reference's second pointer of the record form, unused here
};
static_assert(sizeof(VARIANT) == 24);
void VariantInit(VARIANT* v);
// Frees a BSTR or releases an interface the variant holds; leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);

constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);

inline constexpr IID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IAccessible = {
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// No type information and no late binding: the IDispatch members answer E_NOTIMPL.
struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, void** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPWSTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, void* params, VARIANT* result,
                           void* exception, UINT* argError) = 0;
};

struct IAccessible : IDispatch {
    virtual HRESULT get_accParent(IDispatch** parent) = 0;
    virtual HRESULT get_accChildCount(LONG* count) = 0;
    virtual HRESULT get_accChild(VARIANT child, IDispatch** out) = 0;
    virtual HRESULT get_accName(VARIANT child, BSTR* name) = 0;
    virtual HRESULT get_accValue(VARIANT child, BSTR* value) = 0;
    virtual HRESULT get_accDescription(VARIANT child, BSTR* description) = 0;
    virtual HRESULT get_accRole(VARIANT child, VARIANT* role) = 0;
    virtual HRESULT get_accState(VARIANT child, VARIANT* state) = 0;
    virtual HRESULT get_accHelp(VARIANT child, BSTR* help) = 0;
    virtual HRESULT get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) = 0;
    virtual HRESULT get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) = 0;
    virtual HRESULT get_accFocus(VARIANT* child) = 0;
    virtual HRESULT get_accSelection(VARIANT* children) = 0;
    virtual HRESULT get_accDefaultAction(VARIANT child, BSTR* action) = 0;
    virtual HRESULT accSelect(LONG flags, VARIANT child) = 0;
    virtual HRESULT accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) = 0;
    virtual HRESULT accNavigate(LONG direction, VARIANT start, VARIANT* end) = 0;
    virtual HRESULT accHitTest(LONG left, LONG top, VARIANT* child) = 0;
    virtual HRESULT accDoDefaultAction(VARIANT child) = 0;
    virtual HRESULT put_accName(VARIANT child, BSTR name) = 0;
    virtual HRESULT put_accValue(VARIANT child, BSTR value) = 0;
};

// Roles.
constexpr LONG ROLE_SYSTEM_WINDOW = 0x09;
constexpr LONG ROLE_SYSTEM_CLIENT = 0x0A;
constexpr LONG ROLE_SYSTEM_DIALOG = 0x12;
constexpr LONG ROLE_SYSTEM_STATICTEXT = 0x29;
constexpr LONG ROLE_SYSTEM_TEXT = 0x2A;
constexpr LONG ROLE_SYSTEM_PUSHBUTTON = 0x2B;
constexpr LONG ROLE_SYSTEM_CHECKBUTTON = 0x2C;
constexpr LONG ROLE_SYSTEM_RADIOBUTTON = 0x2D;
constexpr LONG ROLE_SYSTEM_COMBOBOX = 0x2E;
constexpr LONG ROLE_SYSTEM_PROGRESSBAR = 0x30;
constexpr LONG ROLE_SYSTEM_GROUPING = 0x14;
constexpr LONG ROLE_SYSTEM_SPINBUTTON = 0x34;
constexpr LONG ROLE_SYSTEM_TOOLTIP = 0x0D;
constexpr LONG ROLE_SYSTEM_LIST = 0x21;
constexpr LONG ROLE_SYSTEM_LISTITEM = 0x22;
constexpr LONG ROLE_SYSTEM_COLUMNHEADER = 0x19;
constexpr LONG ROLE_SYSTEM_SCROLLBAR = 0x03;
// States.
constexpr LONG STATE_SYSTEM_NORMAL = 0x00000000;
constexpr LONG STATE_SYSTEM_UNAVAILABLE = 0x00000001;
constexpr LONG STATE_SYSTEM_SELECTED = 0x00000002;
constexpr LONG STATE_SYSTEM_FOCUSED = 0x00000004;
constexpr LONG STATE_SYSTEM_PRESSED = 0x00000008;
constexpr LONG STATE_SYSTEM_CHECKED = 0x00000010;
constexpr LONG STATE_SYSTEM_MIXED = 0x00000020;
constexpr LONG STATE_SYSTEM_READONLY = 0x00000040;
constexpr LONG STATE_SYSTEM_DEFAULT = 0x00000100;
constexpr LONG STATE_SYSTEM_INVISIBLE = 0x00008000;
constexpr LONG STATE_SYSTEM_OFFSCREEN = 0x00010000;
constexpr LONG STATE_SYSTEM_FOCUSABLE = 0x00100000;
constexpr LONG STATE_SYSTEM_SELECTABLE = 0x00200000;
constexpr LONG STATE_SYSTEM_MULTISELECTABLE = 0x01000000;
// accSelect's flags and accNavigate's directions.
constexpr LONG SELFLAG_TAKEFOCUS = 0x1;
constexpr LONG SELFLAG_TAKESELECTION = 0x2;
constexpr LONG SELFLAG_ADDSELECTION = 0x8;
constexpr LONG SELFLAG_REMOVESELECTION = 0x10;
constexpr LONG NAVDIR_UP = 1;
constexpr LONG NAVDIR_DOWN = 2;
constexpr LONG NAVDIR_LEFT = 3;
constexpr LONG NAVDIR_RIGHT = 4;
constexpr LONG NAVDIR_NEXT = 5;
constexpr LONG NAVDIR_PREVIOUS = 6;
constexpr LONG NAVDIR_FIRSTCHILD = 7;
constexpr LONG NAVDIR_LASTCHILD = 8;
constexpr LONG STATE_SYSTEM_PROTECTED = 0x20000000;

// The standard object of a window, behaving as the class it names: the window's own class for
// CreateStdAccessibleObject, the one given for CreateStdAccessibleProxyW (a window of a class
// written over a system one answers as that one). Only OBJID_CLIENT is served; other objects
// give E_INVALIDARG.
HRESULT CreateStdAccessibleObject(HWND hwnd, LONG idObject, REFIID iid, void** object);
HRESULT CreateStdAccessibleProxyW(HWND hwnd, LPCWSTR className, LONG idObject, REFIID iid, void** object);
// The client side: asks the window (WM_GETOBJECT) and takes the standard object when the
// window gives none.
HRESULT AccessibleObjectFromWindow(HWND hwnd, DWORD idObject, REFIID iid, void** object);
// A control's answer to WM_GETOBJECT: its standard object for OBJID_CLIENT, 0 (the default's
// answer) for other objects.
LRESULT NerAnswerStdAccessible(HWND hwnd, WPARAM wParam, LPARAM lParam);
