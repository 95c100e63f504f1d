// Test elements of the focus suites over real controls: a control element whose child window
// of a system class (BUTTON, EDIT) is made under the host on attach, a radio button of the
// core's radio groups over a BUTTON, and a windowless button the toolkit clicks on Space and
// Return. They write what they see into a shared list.
#pragma once

#include <string>
#include <vector>

#include "portable/ui/ner-ui-groups.h"
#include "windows-gui/tests/ui/host_test_support.h"

namespace NER::gui::test {

// What the test elements saw, one line each.
inline std::vector<std::string>& Seen() {
    static std::vector<std::string> seen;
    return seen;
}

// The control side every test control shares: a child window of a system class made on attach
// under the host, placed with the element, its WM_SETFOCUS taking the element focus.
template <class TBase>
class CTestControlT : public TBase, public CNerUIElementNativeBase {
public:
    CTestControlT(const char* name, const char16_t* cls, DWORD style, int id, int cx = 80, int cy = 24,
                  const char16_t* text = u"x")
        : CNerUIElementNativeBase(this, nullptr), m_name(name), m_cls(cls), m_text(text), m_style(style),
          m_cx(cx), m_cy(cy) {
        this->SetNativeInterface(this);
        this->SetID(id);
    }
    ~CTestControlT() override {
        if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
            ::DestroyWindow(m_hWnd);
        this->SetNativeInterface(nullptr);
    }

    bool CreateNativeWindow(HWND hWndHost) override {
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | m_style;
        if (m_bPush && this->GetProperty(NerUIProp::Default).GetBool())
            style = (style & ~BS_TYPEMASK) | BS_DEFPUSHBUTTON;
        m_hWnd = ::CreateWindowExW(0, m_cls, m_text, style, 0, 0, m_cx, m_cy, hWndHost,
                                   reinterpret_cast<HMENU>(static_cast<intptr_t>(this->GetID())), nullptr,
                                   nullptr);
        return m_hWnd != nullptr;
    }
    void Detach() override {
        if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
            ::DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
        CNerUIElementNativeBase::Detach();
    }
    HWND GetOwnWindow() override { return m_hWnd; }
    void Place(const CNerUIRect& r, bool) override {
        if (m_hWnd != nullptr)
            ::MoveWindow(m_hWnd, r.left, r.top, r.Width(), r.Height(), TRUE);
    }
    bool IsPushButton() override { return m_bPush; }
    INerUIElement* NavigateFocus(int nKind) override {
        return m_bPush ? this->NavigateFocusAsPushButton(nKind) : TBase::NavigateFocus(nKind);
    }
    CNerUIVariant GetDefaultProperty(int id) override {
        if (id == NerUIProp::Focusable)
            return CNerUIVariant(true);
        if (id == NerUIProp::WantArrows && m_bWantArrows)
            return CNerUIVariant(true);
        return TBase::GetDefaultProperty(id);
    }
    void SetDefaultLook(bool bOn) override {
        if (m_bPush && m_hWnd != nullptr)
            ::SendMessageW(m_hWnd, BM_SETSTYLE, (bOn ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | 0x4000, TRUE);
    }
    bool ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid, LRESULT& lResult) override {
        if (msg.message != WM_SETFOCUS || msg.hwnd != m_hWnd)
            return false;
        bClaimed = true;
        bResultValid = false;
        lResult = 0;
        this->SetFocusEx(true, false, false);
        return true;
    }
    bool OnEvent(CNerUIEvent& ev) override {
        if (ev.m_nType == NerUIEvent::Mouse)
            Seen().push_back(m_name + " mouse " + std::to_string(ev.m_nMouseKind));
        return TBase::OnEvent(ev);
    }

    std::string m_name;
    const char16_t* m_cls;
    const char16_t* m_text;
    DWORD m_style;
    int m_cx;
    int m_cy;
    bool m_bPush = false;
    bool m_bWantArrows = false;
    HWND m_hWnd = nullptr;

protected:
    CNerUISize CalcContentMinSize() override { return CNerUISize(m_cx, m_cy); }
};

using CTestControl = CTestControlT<CNerUIElementBase>;
using CTestRadio = CTestControlT<CNerUIRadioButtonBase>;

// A windowless button the toolkit clicks on Space and Return: a press and a release on it make
// its click, and its default look is a flag.
class CTestCustomButton : public CNerUIElementBase, public CNerUIElementNativeBase {
public:
    explicit CTestCustomButton(const char* name) : CNerUIElementNativeBase(this, nullptr), m_name(name) {
        SetNativeInterface(this);
    }
    ~CTestCustomButton() override { SetNativeInterface(nullptr); }
    bool IsPushButton() override { return true; }
    INerUIElement* NavigateFocus(int nKind) override { return NavigateFocusAsPushButton(nKind); }
    CNerUIVariant GetDefaultProperty(int id) override {
        if (id == NerUIProp::Focusable || id == NerUIProp::ClickOnSpaceAndReturn)
            return CNerUIVariant(true);
        return CNerUIElementBase::GetDefaultProperty(id);
    }
    void SetDefaultLook(bool bOn) override { m_bLook = bOn; }
    bool OnEvent(CNerUIEvent& ev) override {
        if (ev.m_nType == NerUIEvent::Mouse) {
            Seen().push_back(m_name + " mouse " + std::to_string(ev.m_nMouseKind) +
                             (ev.m_bDown ? " down" : ""));
            if (ev.m_nMouseKind == NerUIEvent::MouseButton && ev.m_nButton == 1) {
                if (ev.m_bDown) {
                    m_bMousePressed = true;
                } else if (m_bMousePressed) {
                    m_bMousePressed = false;
                    RaiseEvent(NerUIEvent::Click, true);
                }
            }
            return true;
        }
        if (ev.m_nType == NerUIEvent::Click)
            Seen().push_back(m_name + " click");
        return CNerUIElementBase::OnEvent(ev);
    }
    std::string m_name;
    bool m_bLook = false;
    bool m_bMousePressed = false;

protected:
    CNerUISize CalcContentMinSize() override { return CNerUISize(60, 24); }
};

} // namespace NER::gui::test
