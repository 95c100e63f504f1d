// What a window shows after a change against what it shows once painted afresh in the same
// state: a label placed at another width leaves none of its old text behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform-gui/backend/surface-pixels.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIControls.h"

namespace NER::gui::test {
namespace {

// The pixels of the host's surface, as they are now.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;

    NerImage Image() const {
        NerImage img;
        img.width = width;
        img.height = height;
        img.argb = argb;
        return img;
    }
};

class UIRedraw : public PaintTest {
protected:
    Picture Shot() {
        Picture p;
        NerSurfacePixels px;
        const std::vector<NerSurfaceId> ids = m_backend.GetSurfaceIds();
        EXPECT_FALSE(ids.empty());
        if (ids.empty() || !NerGuiGetSurfacePixels(ids.front(), px))
            return p;
        NerSurfacePixelsLock hold;
        p.width = px.width;
        p.height = px.height;
        for (int y = 0; y < px.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(y) * px.stride);
            p.argb.insert(p.argb.end(), row, row + px.width);
        }
        return p;
    }

    // A control's rectangle in the host's client area.
    RECT PlaceOf(HWND control) {
        RECT r{};
        GetWindowRect(control, &r);
        MapWindowPoints(nullptr, m_window->m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    // The same state painted whole, the children and their backgrounds included.
    Picture FreshShot() {
        RedrawWindow(m_window->m_hWnd, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME | RDW_UPDATENOW);
        Pump();
        return Shot();
    }

    // The pixels where the two pictures differ; both are kept as PNGs under the name when any do.
    int Differing(const Picture& shown, const Picture& fresh, const std::string& name) {
        EXPECT_EQ(shown.width, fresh.width);
        EXPECT_EQ(shown.height, fresh.height);
        if (shown.argb.size() != fresh.argb.size())
            return -1;
        int n = 0;
        for (size_t i = 0; i < shown.argb.size(); ++i)
            n += shown.argb[i] != fresh.argb[i];
        if (n != 0) {
            const std::string base = ::testing::TempDir() + "redraw-" + name;
            WritePngFile(shown.Image(), base + "-shown.png");
            WritePngFile(fresh.Image(), base + "-fresh.png");
        }
        return n;
    }
};

// A one-line label, as the main window's side panes have them, placed again at another width
// with its left edge where it was (its column grew or shrank beside the toolbar's buttons) while
// its text stays: what shows is what a fresh paint shows, without the text's old pixels
// beside or under the new ones.
TEST_F(UIRedraw, ALabelPlacedAtAnotherWidthShowsItsTextOnceWhereItNowFalls) {
    struct Case {
        const char* name;
        bool alignRight;
        bool centre;
        bool ellipsis;
        bool windowless; // drawn by the host itself, not a control of its own
        const char16_t* text;
        int widthBefore;
        int widthAfter;
    };
    const char16_t* longText = u"Required: 1,024 bytes, 12 files, 3 folders";
    const Case cases[] = {
        {"right-grows-by-a-word", true, false, true, false, u"My Computer", 120, 150},
        {"right-grows-by-a-pixel", true, false, true, false, u"My Computer", 120, 121},
        {"right-shrinks", true, false, true, false, u"My Computer", 150, 110},
        {"right-without-ellipsis", true, false, false, false, u"My Computer", 120, 150},
        {"centred-grows", false, true, false, false, u"My Computer", 120, 150},
        {"cut-grows", false, false, true, false, longText, 100, 160},
        {"cut-shrinks", false, false, true, false, longText, 160, 100},
        {"cut-right-grows", true, false, true, false, longText, 100, 160},
        {"drawn-cut-grows", false, false, true, true, longText, 100, 160},
        {"drawn-cut-shrinks", false, false, true, true, longText, 160, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNerUIElementBase* label = nullptr;
        HWND own = nullptr;
        if (c.windowless) {
            auto* text = new CNerUIText(CStringW(c.text));
            text->SetProperty(NerUIProp::EndEllipsis, c.ellipsis);
            label = text;
        } else {
            auto* control = new CNerUIStatic(CNerUITextID(CStringW(c.text)));
            control->SetProperty(NerUIProp::Multiline, false);
            control->SetProperty(NerUIProp::WordWrap, false);
            control->SetProperty(NerUIProp::EndEllipsis, c.ellipsis);
            control->SetProperty(NerUIProp::AlignRight, c.alignRight);
            control->SetCenterHorizontally(c.centre);
            label = control;
        }
        auto* pane = new CFixedPane;
        pane->Put(label, CNerUIRect(10, 10, 10 + c.widthBefore, 30));
        // The pane's colour, as the toolbar's area has its own.
        pane->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(RGB(250, 240, 200)));
        Host(pane, 200, 40);
        // A main window leaves its controls out of what it paints.
        SetWindowLongW(m_window->m_hWnd, GWL_STYLE,
                       GetWindowLongW(m_window->m_hWnd, GWL_STYLE) | WS_CLIPCHILDREN);
        InvalidateRect(m_window->m_hWnd, nullptr, TRUE);
        Pump();
        if (!c.windowless)
            own = static_cast<CNerUIStatic*>(label)->GetOwnWindow();
        pane->Move(0, CNerUIRect(10, 10, 10 + c.widthAfter, 30));
        pane->Refresh(NerUIRefresh::Layout);
        m_backend.AdvanceClock(100);
        Pump();
        ASSERT_EQ(c.widthAfter, label->GetRect().Width());
        if (own != nullptr) {
            RECT at{};
            GetWindowRect(own, &at);
            ASSERT_EQ(c.widthAfter, at.right - at.left);
        }
        const Picture shown = Shot();
        const Picture fresh = FreshShot();
        EXPECT_EQ(0, Differing(shown, fresh, c.name));
        DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
        Pump();
    }
}

} // namespace
} // namespace NER::gui::test
