// CPaneContainer: the close button's click as the container's command to its parent, the
// client laid out under the caption, the title's limit and the vertical and button-less forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-panecontainer.h"

namespace NER::gui::test {
namespace {

std::string Rect(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

std::string ChildRect(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(GetParent(child), &a);
    ScreenToClient(GetParent(child), &b);
    return Rect(RECT{a.x, a.y, b.x, b.y});
}

class AtlPaneContainer : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        Handlers()[WM_COMMAND] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            m_commands.push_back({LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp)});
            r = 0;
            return true;
        };
        Handlers()[WM_NOTIFY] = [this](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            m_notified.push_back(reinterpret_cast<NMHDR*>(lp)->code);
            r = 0;
            return true;
        };
        m_top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 700, 500});
        Pump();
    }
    struct Command {
        int id, code;
        HWND from;
    };
    HWND m_top = nullptr;
    std::vector<Command> m_commands;
    std::vector<UINT> m_notified;
};

TEST_F(AtlPaneContainer, CloseButtonClickSendsItsCommandToTheParent) {
    WTL::CPaneContainer pane;
    ASSERT_NE(nullptr, pane.Create(m_top, u"Bookmark List"));
    pane.SetWindowPos(nullptr, 10, 10, 200, 300, SWP_NOZORDER);
    HWND client = MakeChild(pane, "client", 5, RECT{0, 0, 10, 10});
    EXPECT_EQ(nullptr, pane.SetClient(client));
    Pump();
    // The stock system font's 13 pixels and 10.
    EXPECT_EQ(23, pane.m_cxyHeader);
    EXPECT_EQ("0,23,200,300", ChildRect(client));
    ASSERT_NE(nullptr, pane.m_tb.m_hWnd);
    EXPECT_EQ("177,3,197,21", ChildRect(pane.m_tb));

    RECT button{};
    ASSERT_TRUE(pane.m_tb.GetItemRect(0, &button));
    POINT p{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
    ClientToScreen(pane.m_tb, &p);
    m_backend.Click(p.x, p.y);
    Pump();
    ASSERT_EQ(1u, m_commands.size());
    EXPECT_EQ(static_cast<int>(WTL::ID_PANE_CLOSE), m_commands[0].id);
    EXPECT_EQ(0, m_commands[0].code);
    EXPECT_EQ(static_cast<HWND>(pane), m_commands[0].from);
    EXPECT_TRUE(m_notified.empty()) << "the toolbar's own notifications stay in the container";

    // Greyed, the button gives nothing.
    EXPECT_TRUE(pane.EnableCloseButton(FALSE));
    m_backend.Click(p.x, p.y);
    Pump();
    EXPECT_EQ(1u, m_commands.size());

    // Resizing keeps the client under the caption and the button at the right.
    pane.SetWindowPos(nullptr, 0, 0, 300, 100, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ("0,23,300,100", ChildRect(client));
    EXPECT_EQ("277,3,297,21", ChildRect(pane.m_tb));
    // The focus and a click on the caption go to the client.
    SetFocus(pane);
    EXPECT_EQ(client, GetFocus());
    SetFocus(m_top);
    POINT caption{20, 10};
    ClientToScreen(pane, &caption);
    m_backend.Click(caption.x, caption.y);
    Pump();
    EXPECT_EQ(client, GetFocus());
    // The client's notifications and commands go on to the parent.
    NMHDR hdr{client, 5, 4321};
    SendMessageW(pane, WM_NOTIFY, 5, reinterpret_cast<LPARAM>(&hdr));
    EXPECT_EQ(std::vector<UINT>{4321}, m_notified);
    SendMessageW(pane, WM_COMMAND, MAKEWPARAM(5, 9), reinterpret_cast<LPARAM>(client));
    ASSERT_EQ(2u, m_commands.size());
    EXPECT_EQ(5, m_commands[1].id);
    EXPECT_EQ(9, m_commands[1].code);
    EXPECT_EQ(client, m_commands[1].from);
    pane.DestroyWindow();
}

TEST_F(AtlPaneContainer, TitleIsKeptToItsLimit) {
    WTL::CPaneContainer pane;
    ASSERT_NE(nullptr, pane.Create(m_top, u"First"));
    char16_t buf[100]{};
    EXPECT_TRUE(pane.GetTitle(buf, 100));
    EXPECT_EQ(std::u16string(u"First"), buf);
    std::u16string longTitle(120, u'x');
    EXPECT_TRUE(pane.SetTitle(longTitle.c_str()));
    EXPECT_EQ(79, pane.GetTitleLength());
    EXPECT_FALSE(pane.GetTitle(buf, 10)) << "cut to the buffer";
    EXPECT_EQ(std::u16string(9, u'x'), buf);
    pane.DestroyWindow();
}

TEST_F(AtlPaneContainer, VerticalAndWithoutCloseButton) {
    WTL::CPaneContainer vertical;
    vertical.SetPaneContainerExtendedStyle(WTL::PANECNT_VERTICAL);
    ASSERT_NE(nullptr, vertical.Create(m_top, u"Side"));
    vertical.SetWindowPos(nullptr, 0, 0, 200, 300, SWP_NOZORDER);
    HWND client = MakeChild(vertical, "client", 5, RECT{0, 0, 10, 10});
    vertical.SetClient(client);
    EXPECT_EQ("22,0,200,300", ChildRect(client));
    EXPECT_EQ("3,3,23,21", ChildRect(vertical.m_tb));
    vertical.DestroyWindow();

    WTL::CPaneContainer bare;
    bare.SetPaneContainerExtendedStyle(WTL::PANECNT_NOCLOSEBUTTON);
    ASSERT_NE(nullptr, bare.Create(m_top, u"Bare"));
    EXPECT_EQ(nullptr, bare.m_tb.m_hWnd);
    EXPECT_FALSE(bare.EnableCloseButton(TRUE));
    // Turning the style off later makes the button.
    bare.SetPaneContainerExtendedStyle(0);
    EXPECT_NE(nullptr, bare.m_tb.m_hWnd);
    bare.DestroyWindow();
}

// The container's WM_PRINTCLIENT picture on white, and a reader of its pixels.
class Picture {
public:
    Picture(HWND hwnd, int cx, int cy) {
        HDC screen = GetDC(nullptr);
        m_dc = CreateCompatibleDC(screen);
        m_bmp = CreateCompatibleBitmap(screen, cx, cy);
        ReleaseDC(nullptr, screen);
        m_old = SelectObject(m_dc, reinterpret_cast<HGDIOBJ>(m_bmp));
        RECT all{0, 0, cx, cy};
        FillRect(m_dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(m_dc), PRF_CLIENT);
    }
    ~Picture() {
        SelectObject(m_dc, m_old);
        DeleteObject(reinterpret_cast<HGDIOBJ>(m_bmp));
        DeleteDC(m_dc);
    }
    COLORREF At(int x, int y) const { return GetPixel(m_dc, x, y); }
    // How many pixels of the rectangle differ from the colour.
    int Differing(RECT r, COLORREF c) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += At(x, y) != c ? 1 : 0;
        return n;
    }

private:
    HDC m_dc = nullptr;
    HBITMAP m_bmp = nullptr;
    HGDIOBJ m_old = nullptr;
};

TEST_F(AtlPaneContainer, CaptionTitleAndEmptyClientArePainted) {
    WTL::CPaneContainer pane;
    ASSERT_NE(nullptr, pane.Create(m_top, u"Bookmark List"));
    pane.SetWindowPos(nullptr, 0, 0, 200, 100, SWP_NOZORDER);
    COLORREF face = GetSysColor(COLOR_3DFACE);
    RECT title{4, 4, 150, 19};
    {
        Picture p(pane, 200, 100);
        EXPECT_EQ(face, p.At(160, 12)) << "the caption's ground";
        EXPECT_GT(p.Differing(title, face), 20) << "the title's letters";
        EXPECT_EQ(GetSysColor(COLOR_APPWORKSPACE), p.At(100, 60)) << "no client yet";
    }
    // A long title stops short of the close button.
    pane.SetTitle(u"A title far longer than the caption can hold, cut with an ellipsis");
    {
        Picture p(pane, 200, 100);
        EXPECT_GT(p.Differing(title, face), 20);
        EXPECT_EQ(0, p.Differing(RECT{174, 4, 198, 19}, face));
    }
    pane.SetTitle(u"");
    {
        Picture p(pane, 200, 100);
        EXPECT_EQ(0, p.Differing(title, face));
    }
    // With a client the container leaves its part to it.
    HWND client = MakeChild(pane, "client", 5, RECT{0, 0, 10, 10});
    pane.SetClient(client);
    {
        Picture p(pane, 200, 100);
        EXPECT_EQ(RGB(255, 255, 255), p.At(100, 60));
    }
    pane.DestroyWindow();
}

// The caption's edge is drawn at the right (for the vertical form, the bottom) end: a size
// change repaints the whole caption, not only the strip it gained, or the old edge would stay
// in the middle of the title (as a splitter dragging the pane wider showed).
TEST_F(AtlPaneContainer, ASizeChangeRepaintsTheWholeCaption) {
    struct Case {
        const char* form;
        DWORD style;
        POINT oldEdge; // a pixel of the edge at the first size, off the close button
    };
    const Case cases[] = {
        {"horizontal", 0, {198, 1}},
        {"vertical", WTL::PANECNT_VERTICAL, {1, 98}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        WTL::CPaneContainer pane;
        ASSERT_NE(nullptr, pane.Create(m_top, u"Folders"));
        pane.SetPaneContainerExtendedStyle(c.style);
        pane.SetClient(MakeChild(pane, "client", 5, RECT{0, 0, 10, 10}));
        pane.SetWindowPos(nullptr, 0, 0, 200, 100, SWP_NOZORDER);
        Pump();
        HRGN update = CreateRectRgn(0, 0, 0, 0);
        ASSERT_EQ(NULLREGION, GetUpdateRgn(pane, update, FALSE)) << "painted";
        pane.SetWindowPos(nullptr, 0, 0, 260, 140, SWP_NOZORDER);
        GetUpdateRgn(pane, update, FALSE);
        EXPECT_TRUE(PtInRegion(update, c.oldEdge.x, c.oldEdge.y));
        DeleteObject(reinterpret_cast<HGDIOBJ>(update));
        pane.DestroyWindow();
    }
}

TEST_F(AtlPaneContainer, CloseButtonShowsItsCross) {
    WTL::CPaneContainer pane;
    ASSERT_NE(nullptr, pane.Create(m_top, u"Pane"));
    pane.SetWindowPos(nullptr, 0, 0, 200, 100, SWP_NOZORDER);
    RECT button{};
    ASSERT_TRUE(pane.m_tb.GetItemRect(0, &button));
    COLORREF ink = GetSysColor(COLOR_BTNTEXT);
    {
        Picture p(pane.m_tb, 20, 18);
        // Both diagonals of the 7x7 image 6 pixels in and 5 down.
        EXPECT_EQ(ink, p.At(button.left + 9, button.top + 8));
        EXPECT_EQ(ink, p.At(button.left + 7, button.top + 10));
        EXPECT_NE(ink, p.At(button.left + 2, button.top + 2));
    }
    // Greyed, the cross is drawn in the shadow colour over its highlight.
    pane.EnableCloseButton(FALSE);
    {
        Picture p(pane.m_tb, 20, 18);
        EXPECT_EQ(GetSysColor(COLOR_3DSHADOW), p.At(button.left + 9, button.top + 8));
    }
    pane.DestroyWindow();
}

} // namespace
} // namespace NER::gui::test
