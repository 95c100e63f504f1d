// The fixture of the control element suites: a host window whose one page lays the given
// elements out one a row, and clicks far enough apart not to be a double click.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/tests/ui/host_test_support.h"

namespace NER::gui::test {

inline int CountTrace(const std::string& line) {
    return static_cast<int>(std::count(HostTrace().begin(), HostTrace().end(), line));
}

inline POINT CenterOf(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class ControlsTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        HostTrace().clear();
    }
    void TearDown() override {
        if (m_window != nullptr) {
            if (IsWindow(m_window->m_hWnd))
                DestroyWindow(m_window->m_hWnd);
            m_window->Release();
            m_window = nullptr;
        }
        HostTrace().clear();
        GuiTest::TearDown();
    }
    // A window whose one page lays the elements out one a row.
    CTestWindow* Make(const std::vector<INerUIElement*>& elements,
                      DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE) {
        m_window = new CTestWindow;
        m_window->AddRef();
        m_window->m_bTraceLayout = false;
        m_window->SetUndoKeys(m_bUndoKeys);
        auto* pane = new CNerUITablePane;
        for (INerUIElement* e : elements)
            pane->GetTableBuilder().AddRow(e);
        pane->GetTableBuilder().AddFiller();
        pane->GetTableBuilder().Done();
        m_window->GetRootPane()->AddPage(pane, CStringW(u"page"));
        m_window->GetRootPane()->SelectIndex(0);
        RECT r{100, 100, 500, 500};
        EXPECT_NE(nullptr, m_window->Create(nullptr, &r, u"controls", style));
        Pump();
        return m_window;
    }
    void ClickAt(POINT pt) {
        // Apart enough that two clicks at one place are not a double click.
        m_backend.AdvanceClock(1000);
        m_backend.Click(pt.x, pt.y);
        Pump();
    }

    CTestWindow* m_window = nullptr;
    // The window gets its undo queue and keys.
    bool m_bUndoKeys = false;
};

} // namespace NER::gui::test
