// Test elements and host windows of the host window suites: elements with a size of their own
// that write what happens to them into a shared trace, a window and a dialog that trace their
// layouts and final message.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/ui/NerUIDialog.h"
#include "windows-gui/ui/NerUIWindow.h"

namespace NER::gui::test {

// The surface that appeared between two listings of the backend's surfaces (0 when none).
inline NerSurfaceId NewSurface(const std::vector<NerSurfaceId>& before,
                               const std::vector<NerSurfaceId>& now) {
    for (NerSurfaceId id : now)
        if (std::find(before.begin(), before.end(), id) == before.end())
            return id;
    return 0;
}

inline std::vector<std::string>& HostTrace() {
    static std::vector<std::string> trace;
    return trace;
}

inline void Trace(const std::string& line) {
    HostTrace().push_back(line);
}

// A leaf of a fixed size, with its own window side.
class CTestElement : public CNerUIElementBase, public CNerUIElementNativeBase {
public:
    CTestElement(const char* name, int cx, int cy)
        : CNerUIElementNativeBase(this, nullptr), m_name(name), m_cx(cx), m_cy(cy) {
        SetNativeInterface(this);
    }
    ~CTestElement() override { SetNativeInterface(nullptr); }

    void Place(const CNerUIRect& r, bool) override {
        if (m_bTracePlace)
            Trace("place " + m_name + " " + std::to_string(r.Width()) + "x" + std::to_string(r.Height()));
        m_placed = r;
    }
    bool CompleteAttach(HWND h) override {
        Trace("attach " + m_name);
        if (m_bFailAttach)
            return false;
        return CNerUIElementNativeBase::CompleteAttach(h);
    }
    void Detach() override {
        Trace("detach " + m_name);
        CNerUIElementNativeBase::Detach();
    }
    // A wrapping element (text that word-wraps) takes any width and grows higher as it gets
    // narrower; the others keep their size.
    bool GetCachedSize(CNerUISize& size) override {
        if (!m_bWraps)
            return CNerUIElementBase::GetCachedSize(size);
        int w = size.cx < 1 ? 1 : (size.cx < m_cx ? size.cx : m_cx);
        size = CNerUISize(w, m_cy * ((m_cx + w - 1) / w));
        return true;
    }
    bool OnEvent(CNerUIEvent& ev) override {
        if (ev.m_nType == NerUIEvent::Command && m_keepCommand == static_cast<int>(ev.m_nValue))
            return true;
        return CNerUIElementBase::OnEvent(ev);
    }

    std::string m_name;
    int m_cx;
    int m_cy;
    bool m_bTracePlace = true;
    bool m_bFailAttach = false;
    bool m_bWraps = false;
    int m_keepCommand = -1;
    CNerUIRect m_placed;

protected:
    CNerUISize CalcContentMinSize() override { return CNerUISize(m_bWraps ? 1 : m_cx, m_cy); }
    bool CalcContentPreferredSize(CNerUISize& size) override {
        size = CNerUISize(m_cx, m_cy);
        return true;
    }
};

// A window of the toolkit that traces its layouts and final message.
class CTestWindow : public CNerUIWindowT<CTestWindow> {
public:
    void LayoutClient(const RECT& rc) override {
        ++m_layouts;
        if (m_bTraceLayout)
            Trace("layout " + std::to_string(rc.right - rc.left) + "x" + std::to_string(rc.bottom - rc.top));
        CNerUIWindowT<CTestWindow>::LayoutClient(rc);
    }
    void OnFinalMessage(HWND) override { Trace("final message"); }
    // The owner of a modal run hears its loop go idle: tests move the clock there.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (uMsg == WM_ENTERIDLE && m_onIdle) {
            m_onIdle();
            lResult = 0;
            return TRUE;
        }
        return CNerUIWindowT<CTestWindow>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult,
                                                                dwMsgMapID);
    }
    INerUIElement* Focused() const { return m_pFocused.p; }
    int Result() const { return m_nResult; }
    int m_layouts = 0;
    bool m_bTraceLayout = true;
    std::function<void()> m_onIdle;
};

class CTestDialog : public CNerUIDialogT<CTestDialog> {
public:
    explicit CTestDialog(const char16_t* title = u"Test")
        : CNerUIDialogT<CTestDialog>(title, 0x82CC0080, 0) {}
    static HINSTANCE GetResourceInstance() { return ::GetModuleHandleW(nullptr); }
    void LayoutClient(const RECT& rc) override {
        ++m_layouts;
        Trace("layout " + std::to_string(rc.right - rc.left) + "x" + std::to_string(rc.bottom - rc.top));
        CNerUIDialogT<CTestDialog>::LayoutClient(rc);
    }
    void OnFinalMessage(HWND) override { Trace("final message"); }
    int m_layouts = 0;
};

// A member without argument bound as a handler: writes a line and answers as told.
class CTraceHandler {
public:
    CTraceHandler(std::string line, bool answer) : m_line(std::move(line)), m_answer(answer) {}
    bool Fire() {
        Trace(m_line);
        return m_answer;
    }
    bool OnCommand(CNerUIEvent& ev) {
        Trace(m_line + " " + std::to_string(ev.m_nValue));
        return m_answer;
    }
    std::string m_line;
    bool m_answer;
};

inline INerDelegate_Ret0T<INerReference, bool>* Simple(CTraceHandler* h) {
    return new CNerSimpleEventHandlerT<CTraceHandler>(h, &CTraceHandler::Fire);
}

inline INerUIEventHandler* OnCmd(CTraceHandler* h) {
    return new CNer1ArgEventHandlerT<CTraceHandler, CNerUIEvent&>(h, &CTraceHandler::OnCommand);
}

} // namespace NER::gui::test
