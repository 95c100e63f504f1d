// Elements of the mouse suites: a plain element and a windowless pane of the window layer that
// trace their mouse events into a shared list and count their clicks, and a layout that puts
// each child of a pane at a rectangle of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "portable/ui/ner-ui-container.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/ui/NerUIClick.h"
#include "windows-gui/ui/NerUINative.h"

namespace NER::gui::test {

inline std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}

inline std::string KindName(const CNerUIEvent& ev) {
    switch (ev.m_nMouseKind) {
    case NerUIEvent::MouseEnter:
        return "enter";
    case NerUIEvent::MouseMove:
        return "move";
    case NerUIEvent::MouseLeave:
        return "leave";
    case 5:
        return "drag";
    case NerUIEvent::MouseButton: {
        std::string s = ev.m_nButton == 1 ? "left" : ev.m_nButton == 2 ? "middle" : "right";
        if (ev.m_bDoubleClick)
            return s + " double";
        return s + (ev.m_bDown ? " down" : " up");
    }
    default:
        return "kind " + std::to_string(ev.m_nMouseKind);
    }
}

// Places each child at its own rectangle, given relative to the pane's top left.
class CFixedLayout : public INerUILayout {
public:
    CNerUISize CalcMinSize(INerUIContainer*) override { return CNerUISize(); }
    bool CalcPreferredSize(INerUIContainer*, CNerUISize& size) override {
        size = CNerUISize(200, 100);
        return true;
    }
    CNerUISize CalcSizeFor(INerUIContainer*, const CNerUISize& available) override { return available; }
    void Arrange(INerUIContainer* pContainer, const CNerUIRect& rect, bool bApply, bool) override {
        for (int i = 0; i < pContainer->GetCount() && i < static_cast<int>(m_rects.size()); ++i) {
            const CNerUIRect& r = m_rects[i];
            pContainer->GetItem(i)->SetRect(
                CNerUIRect(rect.left + r.left, rect.top + r.top, rect.left + r.right, rect.top + r.bottom),
                bApply);
        }
    }
    void Invalidate() override {}
    CStringW DumpHtml(INerUIContainer*) override { return CStringW(); }
    std::vector<CNerUIRect> m_rects;
};

// What an element of the mouse suites does with its events: traces them (moves only when
// asked), answers button events as told, and asks for the capture on a press when told.
struct CMouseBehaviour {
    std::string m_name;
    bool m_bTraceMoves = false;
    bool m_bHandleButtons = false;
    bool m_bCaptureOnPress = false;
    bool m_bSwallowPreDispatch = false;
    int m_nClicks = 0;
    // The modifiers of the last button event.
    uint32_t m_nModifiers = 0;
    // Run by a click (a handler that opens a dialog runs a message loop there).
    std::function<void()> m_onClick;

    void Before(const CNerUIEvent& ev) {
        if (ev.m_nType == NerUIEvent::MousePreDispatch)
            Events().push_back(m_name + " pre " + KindName(ev));
        else if (ev.m_nType == NerUIEvent::Mouse &&
                 (ev.m_nMouseKind != NerUIEvent::MouseMove || m_bTraceMoves))
            Events().push_back(m_name + " " + KindName(ev) + (ev.m_bFromDescendant ? " (from below)" : "") +
                               (ev.m_bCapture ? " (capture)" : ""));
        else if (ev.m_nType == NerUIEvent::ContextMenu)
            Events().push_back(m_name + " context menu");
    }
    bool Answer(CNerUIEvent& ev, bool bModel) {
        if (ev.m_nType == NerUIEvent::MousePreDispatch)
            return m_bSwallowPreDispatch;
        if (ev.m_nType == NerUIEvent::Mouse && ev.m_nMouseKind == NerUIEvent::MouseButton) {
            m_nModifiers = ev.m_nModifiers;
            if (m_bCaptureOnPress)
                ev.m_bCapture = ev.m_bDown;
            return m_bHandleButtons || bModel;
        }
        return bModel;
    }
    bool OnClick() {
        ++m_nClicks;
        Events().push_back(m_name + " click");
        if (m_onClick)
            m_onClick();
        return true;
    }
};

// A plain element of the window layer.
class CMouseElement : public CNerUIElementBase, public CNerUIElementNativeBase, public CMouseBehaviour {
public:
    explicit CMouseElement(const char* name) : CNerUIElementNativeBase(this, nullptr) {
        m_name = name;
        SetNativeInterface(this);
        AddEventHandler(NerUIEvent::Click,
                        new CNerSimpleEventHandlerT<CMouseBehaviour>(this, &CMouseBehaviour::OnClick));
    }
    ~CMouseElement() override { SetNativeInterface(nullptr); }
    bool OnEvent(CNerUIEvent& ev) override {
        Before(ev);
        return Answer(ev, NerUIElementOnEvent(this, this, ev));
    }
};

// An application pane with its own window side and fixed places for its children; it keeps the
// element model's event handling, so its clicks come from the host's delivery.
class CMousePane : public CNerUIPane, public CNerUIElementNativeBase, public CMouseBehaviour {
public:
    explicit CMousePane(const char* name)
        : CNerUIPane(new CFixedLayout), CNerUIElementNativeBase(this, nullptr) {
        m_name = name;
        SetNativeInterface(this);
        AddEventHandler(NerUIEvent::Click,
                        new CNerSimpleEventHandlerT<CMouseBehaviour>(this, &CMouseBehaviour::OnClick));
    }
    ~CMousePane() override { SetNativeInterface(nullptr); }
    bool OnEvent(CNerUIEvent& ev) override {
        Before(ev);
        return Answer(ev, CNerUIPane::OnEvent(ev));
    }
    void Put(INerUIElement* e, CNerUIRect r) {
        Add(e);
        static_cast<CFixedLayout*>(GetLayout())->m_rects.push_back(r);
    }
};

// The window of the mouse suites at (100, 100) to (400, 300): a pane with a and b side by side
// as the root pane's page, and whatever more the caller put into the pane.
struct CMouseHost {
    CMouseHost()
        : m_pPane(new CMousePane("pane")), m_pA(new CMouseElement("a")), m_pB(new CMouseElement("b")) {
        m_pPane->Put(m_pA, CNerUIRect(10, 10, 60, 40));
        m_pPane->Put(m_pB, CNerUIRect(100, 10, 150, 40));
    }
    HWND Create() {
        m_pWindow = new CTestWindow;
        m_pWindow->AddRef();
        m_pWindow->m_bTraceLayout = false;
        m_pWindow->GetRootPane()->AddPage(m_pPane);
        // The core's elements get their window side from the host, as the root's children do.
        m_pPane->SetNativeSource(m_pWindow);
        RECT r{100, 100, 400, 300};
        m_hWnd = m_pWindow->Create(nullptr, &r, u"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        return m_hWnd;
    }
    void Destroy() {
        if (m_hWnd != nullptr && IsWindow(m_hWnd))
            DestroyWindow(m_hWnd);
    }
    void Release() {
        if (m_pWindow != nullptr)
            m_pWindow->Release();
        m_pWindow = nullptr;
        m_hold = nullptr;
        Events().clear();
        HostTrace().clear();
    }

    CMousePane* m_pPane;
    CMouseElement* m_pA;
    CMouseElement* m_pB;
    // The tree until the window's end lets it go (a test that stops before the window exists).
    CNerRefPtr<INerUIElement> m_hold{m_pPane};
    CTestWindow* m_pWindow = nullptr;
    HWND m_hWnd = nullptr;
};

} // namespace NER::gui::test
