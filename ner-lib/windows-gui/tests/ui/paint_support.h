// Small element trees for the painting, invalidation and text suites: a pane that places its
// children at fixed rectangles, a host window made around a tree, a canvas to paint it into,
// and a background image that says whether it has transparency.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/golden.h"
#include "portable/ui/ner-ui-container.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER::gui::test {

// A pane of the application with its own window side: children go where the test says.
class CFixedPane : public CNerUIPane, public CNerUIElementNativeBase {
public:
    CFixedPane() : CNerUIElementNativeBase(this, nullptr) { SetNativeInterface(this); }
    ~CFixedPane() override { SetNativeInterface(nullptr); }

    void Put(INerUIElement* child, CNerUIRect r) {
        Add(child);
        m_rects.push_back(r);
    }
    void Move(int index, CNerUIRect r) { m_rects[index] = r; }
    void Place(const CNerUIRect& r, bool bApply) override { CNerUIElementNativeBase::Place(r, bApply); }

protected:
    void LayoutChildren() override {
        for (int i = 0; i < GetCount() && i < static_cast<int>(m_rects.size()); ++i)
            GetItem(i)->SetRect(m_rects[i], IsShown());
    }
    CNerUISize CalcContentMinSize() override { return CNerUISize(); }

    std::vector<CNerUIRect> m_rects;
};

// A background image of one colour; with transparency it only covers its left half.
class CTestImage : public INerUIPaintImage {
public:
    CTestImage(COLORREF c, bool transparency) : m_colour(c), m_transparency(transparency) {}
    bool HasTransparency() override { return m_transparency; }
    bool TestDark(bool& dark) override {
        dark = (m_colour & 0x808080) == 0;
        return true;
    }
    bool Draw(HDC hdc, const RECT& layout, const RECT& area, bool, bool) override {
        RECT r = layout;
        if (m_transparency)
            r.right = (r.left + r.right) / 2;
        RECT cut;
        if (IntersectRect(&cut, &r, &area)) {
            HBRUSH b = CreateSolidBrush(m_colour);
            FillRect(hdc, &cut, b);
            DeleteObject(reinterpret_cast<HGDIOBJ>(b));
        }
        return true;
    }
    COLORREF m_colour;
    bool m_transparency;
};

inline std::map<CNerUIElementBase*, INerUIPaintImage*>& TestImages() {
    static std::map<CNerUIElementBase*, INerUIPaintImage*> images;
    return images;
}

inline INerUIPaintImage* TestImageOf(CNerUIElementBase* e) {
    auto it = TestImages().find(e);
    return it == TestImages().end() ? nullptr : it->second;
}

// The trees paint in the Western code page's face, whatever ran before.
inline UINT WesternCodePage() {
    return 1252;
}

class PaintTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        SetCodePageProvider(&WesternCodePage);
        TestImages().clear();
        NerUISetBackgroundImageResolver(&TestImageOf);
    }
    void TearDown() override {
        if (m_window != nullptr) {
            if (IsWindow(m_window->m_hWnd))
                DestroyWindow(m_window->m_hWnd);
            m_window->Release();
            m_window = nullptr;
        }
        NerUISetBackgroundImageResolver(nullptr);
        SetCodePageProvider(nullptr);
        TestImages().clear();
        GuiTest::TearDown();
    }

    // A popup host of the size around the tree (the root pane takes the whole client area).
    CTestWindow* Host(INerUIElement* tree, int cx, int cy) {
        m_window = new CTestWindow;
        m_window->AddRef();
        m_window->m_bTraceLayout = false;
        m_window->GetRootPane()->AddPage(tree);
        RECT r{0, 0, cx, cy};
        EXPECT_NE(nullptr, m_window->Create(nullptr, &r, u"paint", WS_POPUP | WS_VISIBLE));
        Pump();
        return m_window;
    }

    // Paints the host's tree into a canvas and keeps the paint list.
    std::string PaintInto(CanvasDc& canvas) {
        CNerPaintRecorder rec;
        rec.Name(canvas.Dc(), "canvas");
        rec.Start();
        m_window->PaintTree(canvas.Dc());
        rec.Stop();
        // Memory DCs take whatever slot is free: one name for them all.
        return std::regex_replace(rec.Text(), std::regex("\\bdc[0-9]+\\b"), "memory");
    }

    CTestWindow* m_window = nullptr;
};

inline size_t Find(const std::string& text, const std::string& what, size_t from = 0) {
    return text.find(what, from);
}

} // namespace NER::gui::test
