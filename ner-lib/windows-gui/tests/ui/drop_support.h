// Elements and hosts of the drop suites: an element that takes dropped text with the effects
// it is given and drags its own text out, tracing its drag events into the mouse suites' list,
// and a host window with a pane of such elements at fixed places.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "windows-gui/gui/NerDragText.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/tests/ui/mouse_support.h"
#include "windows-gui/ui/NerUIDrop.h"

namespace NER::gui::test {

inline std::string DragKindName(uint32_t kind) {
    switch (kind) {
    case 5:
        return "drag begin";
    case 6:
        return "drag enter";
    case 7:
        return "drag leave";
    case 8:
        return "drag over";
    case 9:
        return "drop";
    default:
        return "";
    }
}

// The toolkit's drop source with a script: each time the loop asks whether to go on, one step
// of the test's input, after the source's own answer.
class CScriptedSource : public CNerDropSource {
public:
    HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override {
        HRESULT hr = CNerDropSource::QueryContinueDrag(escape, keys);
        if (hr != S_OK)
            return hr;
        if (m_next >= m_steps.size())
            return DRAGDROP_S_CANCEL;
        m_steps[m_next++]();
        return S_OK;
    }
    std::vector<std::function<void()>> m_steps;
    size_t m_next = 0;
};

// An element that takes dropped text with the effects it is given, refuses its own window's
// drags when told, and drags its own text out when it has one.
class CDropElement : public CNerUIElementBase, public CNerUIElementNativeBase {
public:
    explicit CDropElement(const char* name) : CNerUIElementNativeBase(this, nullptr), m_name(name) {
        SetNativeInterface(this);
    }
    ~CDropElement() override { SetNativeInterface(nullptr); }

    bool OnEvent(CNerUIEvent& ev) override {
        if (ev.m_nType != NerUIEvent::Mouse || DragKindName(ev.m_nMouseKind).empty())
            return NerUIElementOnEvent(this, this, ev);
        auto* data = static_cast<CNerUIDragData*>(ev.m_pData);
        if (ev.m_nMouseKind == 5) {
            test::Events().push_back(m_name + " drag begin");
            if (m_sDragText.IsEmpty())
                return false;
            m_hrDrag = NerUIDragTextFrom(GetHostWindow(), m_pSource, m_sDragText);
            return true;
        }
        std::string line = m_name + " " + DragKindName(ev.m_nMouseKind);
        if (data != nullptr && data->m_pDataObject == nullptr)
            line += " (empty)";
        test::Events().push_back(line);
        if (data == nullptr || ev.m_nMouseKind == 7)
            return true;
        const bool own = NerUIGetDragSourceWindow() == GetHostWindow();
        const bool takes = data->HasDraggedText() && !(own && m_bRefuseOwn) &&
                           (ev.m_nMouseKind != 8 || !m_bAcceptOnEnterOnly);
        if (takes)
            data->Accept(m_dwAccepts);
        if (ev.m_nMouseKind == 9 && takes) {
            data->GetDraggedText(m_sDropped);
            m_hWndSourceAtDrop = NerUIGetDragSourceWindow();
        }
        return true;
    }

    std::string m_name;
    DWORD m_dwAccepts = DROPEFFECT_COPY;
    bool m_bAcceptOnEnterOnly = false;
    bool m_bRefuseOwn = false;
    CStringW m_sDragText;
    CNerDropSource* m_pSource = nullptr;
    HRESULT m_hrDrag = E_FAIL;
    CStringW m_sDropped;
    HWND m_hWndSourceAtDrop = nullptr;
};

// A host window with a pane of drop elements at fixed places: the elements are added between
// Begin and Create, so they attach with the window.
struct CDropHost {
    CTestWindow* m_pWindow = nullptr;
    CMousePane* m_pPane = nullptr;
    HWND m_hWnd = nullptr;
    POINT m_origin{};

    void Begin(const char* paneName) {
        m_pWindow = new CTestWindow;
        m_pWindow->AddRef();
        m_pWindow->m_bTraceLayout = false;
        m_pPane = new CMousePane(paneName);
        m_pWindow->GetRootPane()->AddPage(m_pPane);
        m_pPane->SetNativeSource(m_pWindow);
    }
    CDropElement* Add(const char* name, CNerUIRect r) {
        auto* e = new CDropElement(name);
        m_pPane->Put(e, r);
        return e;
    }
    void Create(RECT r, const char16_t* title) {
        m_hWnd = m_pWindow->Create(nullptr, &r, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        POINT origin{0, 0};
        ClientToScreen(m_hWnd, &origin);
        m_origin = origin;
    }
    void Destroy() {
        if (m_hWnd != nullptr && IsWindow(m_hWnd))
            DestroyWindow(m_hWnd);
        if (m_pWindow != nullptr)
            m_pWindow->Release();
        m_pWindow = nullptr;
    }
    POINTL At(int x, int y) const { return POINTL{m_origin.x + x, m_origin.y + y}; }
    IDropTarget* Target() { return &m_pWindow->GetDropTarget(); }
};

} // namespace NER::gui::test
