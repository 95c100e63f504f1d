// CFrameWindowImpl: the bars along the edges and the client between them for each frame size,
// a plain toolbar in place of a rebar, hidden bars, and the rebar's height change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-frame.h"
#include "windows-gui/atl/atl-panecontainer.h"
#include "windows-gui/atl/atl-splitter.h"

namespace NER::gui::test {
namespace {

std::string Rect(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// A child's rectangle in its parent's client coordinates.
std::string ChildRect(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(GetParent(child), &a);
    ScreenToClient(GetParent(child), &b);
    return Rect(RECT{a.x, a.y, b.x, b.y});
}

HWND MakeToolbar(HWND parent, DWORD style) {
    HWND tb = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, style, 0, 0, 100, 30, parent, nullptr, nullptr,
                              nullptr);
    SendMessageW(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    TBBUTTON buttons[3]{};
    for (int i = 0; i < 3; ++i) {
        buttons[i].iBitmap = i;
        buttons[i].idCommand = 100 + i;
        buttons[i].fsState = TBSTATE_ENABLED;
        buttons[i].iString = -1;
    }
    SendMessageW(tb, TB_ADDBUTTONSW, 3, reinterpret_cast<LPARAM>(buttons));
    return tb;
}

// A frame that records its commands.
class CCommandFrame : public WTL::CFrameWindowImpl<CCommandFrame> {
public:
    DECLARE_FRAME_WND_CLASS(u"NerTestCommandFrame", 0)
    std::vector<int> m_commands;

    BEGIN_MSG_MAP(CCommandFrame)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(WTL::CFrameWindowImpl<CCommandFrame>)
    END_MSG_MAP()

    LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
        m_commands.push_back(LOWORD(wParam));
        return 0;
    }
};

class CTestFrame : public WTL::CFrameWindowImpl<CTestFrame> {
public:
    DECLARE_FRAME_WND_CLASS(u"NerTestMainFrame", 0)

    bool m_useRebar = true;
    int m_layouts = 0;

    BEGIN_MSG_MAP(CTestFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    CHAIN_MSG_MAP(WTL::CFrameWindowImpl<CTestFrame>)
    END_MSG_MAP()

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        if (m_useRebar) {
            HWND tb = MakeToolbar(m_hWnd, WTL::ATL_SIMPLE_TOOLBAR_PANE_STYLE);
            CreateSimpleReBar(WTL::ATL_SIMPLE_REBAR_NOBORDER_STYLE);
            AddSimpleReBarBand(tb);
        } else {
            m_hWndToolBar = MakeToolbar(m_hWnd, WTL::ATL_SIMPLE_TOOLBAR_STYLE);
        }
        CreateSimpleStatusBar(u"Ready");
        m_hWndClient = CreateWindowExW(0, u"Static", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_hWnd,
                                       nullptr, nullptr, nullptr);
        return 0;
    }

    void UpdateLayout(BOOL bResizeBars = TRUE) {
        ++m_layouts;
        WTL::CFrameWindowImpl<CTestFrame>::UpdateLayout(bResizeBars);
    }
};

using AtlFrame = GuiTest;

struct FrameCase {
    int width, height;  // the frame's client size
    const char* bar;    // rebar (or toolbar) rectangle
    const char* status; // status bar rectangle
    const char* client; // client window rectangle
};

void SizeClient(HWND frame, int cx, int cy) {
    RECT w{}, c{};
    GetWindowRect(frame, &w);
    GetClientRect(frame, &c);
    SetWindowPos(frame, nullptr, 0, 0, (w.right - w.left) - c.right + cx, (w.bottom - w.top) - c.bottom + cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TEST_F(AtlFrame, RebarAtTheTopStatusBarAtTheBottomClientBetween) {
    CTestFrame frame;
    RECT r{50, 50, 650, 450};
    ASSERT_NE(nullptr, frame.Create(nullptr, &r, u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    Pump();
    // The band: the toolbar's 21-pixel buttons and the child edge's 4; no divider.
    ASSERT_EQ(25u, SendMessageW(frame.m_hWndToolBar, RB_GETBARHEIGHT, 0, 0));
    const FrameCase cases[] = {
        {600, 400, "0,0,600,25", "0,378,600,400", "0,25,600,378"},
        {300, 200, "0,0,300,25", "0,178,300,200", "0,25,300,178"},
        {800, 90, "0,0,800,25", "0,68,800,90", "0,25,800,68"},
        // Too low for both bars: the client is left empty, never turned over.
        {400, 40, "0,0,400,25", "0,18,400,40", "0,25,400,25"},
    };
    for (const auto& c : cases) {
        SizeClient(frame, c.width, c.height);
        Pump();
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        RECT client{};
        GetClientRect(frame, &client);
        ASSERT_EQ(c.width, client.right);
        ASSERT_EQ(c.height, client.bottom);
        EXPECT_EQ(c.bar, ChildRect(frame.m_hWndToolBar));
        EXPECT_EQ(c.status, ChildRect(frame.m_hWndStatusBar));
        EXPECT_EQ(c.client, ChildRect(frame.m_hWndClient));
    }
    // The toolbar sits in its band.
    HWND tb = GetWindow(frame.m_hWndToolBar, GW_CHILD);
    ASSERT_NE(nullptr, tb);
    EXPECT_EQ(frame.m_hWndToolBar, GetParent(tb));
    frame.DestroyWindow();
}

TEST_F(AtlFrame, PlainToolbarAndHiddenBars) {
    CTestFrame frame;
    frame.m_useRebar = false;
    RECT r{50, 50, 650, 450};
    ASSERT_NE(nullptr, frame.Create(nullptr, &r, u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    SizeClient(frame, 500, 300);
    Pump();
    // A toolbar with a divider: 2 pixels above its 21-pixel row.
    EXPECT_EQ("0,0,500,23", ChildRect(frame.m_hWndToolBar));
    EXPECT_EQ("0,278,500,300", ChildRect(frame.m_hWndStatusBar));
    EXPECT_EQ("0,23,500,278", ChildRect(frame.m_hWndClient));

    // Hidden bars leave their room to the client at the next layout.
    ShowWindow(frame.m_hWndStatusBar, SW_HIDE);
    frame.UpdateLayout();
    EXPECT_EQ("0,23,500,300", ChildRect(frame.m_hWndClient));
    ShowWindow(frame.m_hWndToolBar, SW_HIDE);
    frame.UpdateLayout();
    EXPECT_EQ("0,0,500,300", ChildRect(frame.m_hWndClient));

    // A minimising WM_SIZE lays nothing out.
    int before = frame.m_layouts;
    SendMessageW(frame, WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_EQ(before, frame.m_layouts);
    SendMessageW(frame, WM_SIZE, SIZE_RESTORED, MAKELPARAM(500, 300));
    EXPECT_EQ(before + 1, frame.m_layouts);
    frame.DestroyWindow();
}

TEST_F(AtlFrame, RebarGrowingMovesTheClientDown) {
    CTestFrame frame;
    RECT r{50, 50, 650, 450};
    ASSERT_NE(nullptr, frame.Create(nullptr, &r, u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    SizeClient(frame, 600, 400);
    Pump();
    // A second band on a row of its own: the rebar grows and tells the frame, which lays the
    // client out again without being resized.
    HWND second = MakeToolbar(frame, WTL::ATL_SIMPLE_TOOLBAR_PANE_STYLE);
    ASSERT_TRUE(frame.AddSimpleReBarBand(second, nullptr, TRUE));
    Pump();
    RECT bar{};
    GetWindowRect(frame.m_hWndToolBar, &bar);
    int height = bar.bottom - bar.top;
    EXPECT_EQ(static_cast<LRESULT>(height), SendMessageW(frame.m_hWndToolBar, RB_GETBARHEIGHT, 0, 0));
    EXPECT_GT(height, 25);
    EXPECT_EQ("0," + std::to_string(height) + ",600,378", ChildRect(frame.m_hWndClient));
    // The bands count their ids up from the first band id.
    EXPECT_EQ(1, SendMessageW(frame.m_hWndToolBar, RB_IDTOINDEX, WTL::ATL_IDW_BAND_FIRST + 1, 0));
    frame.DestroyWindow();
}

TEST_F(AtlFrame, FocusGoesToTheClientAndATopLevelFrameEndsTheLoop) {
    CTestFrame frame;
    RECT r{50, 50, 650, 450};
    ASSERT_NE(nullptr, frame.Create(nullptr, &r, u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    Pump();
    SetFocus(frame);
    EXPECT_EQ(frame.m_hWndClient, GetFocus());
    frame.DestroyWindow();
    MSG msg{};
    bool quit = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == WM_QUIT) {
            quit = true;
            break;
        }
    ASSERT_TRUE(quit);
    EXPECT_EQ(1u, msg.wParam);
}

TEST_F(AtlFrame, AcceleratorsTranslateBeforeTheLoopDispatches) {
    CCommandFrame frame;
    RECT r{50, 50, 650, 450};
    ASSERT_NE(nullptr, frame.Create(nullptr, &r, u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    MSG f4{frame, WM_KEYDOWN, VK_F4, 0, 0, {0, 0}};
    EXPECT_FALSE(frame.PreTranslateMessage(&f4)) << "no table yet";
    ACCEL accel{FVIRTKEY, VK_F4, 321};
    frame.m_hAccel = CreateAcceleratorTableW(&accel, 1);
    EXPECT_TRUE(frame.PreTranslateMessage(&f4));
    MSG esc{frame, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
    EXPECT_FALSE(frame.PreTranslateMessage(&esc));
    EXPECT_EQ(std::vector<int>{321}, frame.m_commands);
    DestroyAcceleratorTable(frame.m_hAccel);
    frame.DestroyWindow();
}

// A main window in the explorer's shape: rebar and status bar, a splitter as the client with
// a pane container on the left and a view on the right.
class CShapedFrame : public WTL::CFrameWindowImpl<CShapedFrame> {
public:
    DECLARE_FRAME_WND_CLASS(u"NerTestShapedFrame", 0)

    WTL::CSplitterWindow m_splitter;
    WTL::CPaneContainer m_pane;
    HWND m_view = nullptr;
    std::vector<int> m_commands;

    BEGIN_MSG_MAP(CShapedFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    COMMAND_ID_HANDLER(WTL::ID_PANE_CLOSE, OnPaneClose)
    CHAIN_MSG_MAP(WTL::CFrameWindowImpl<CShapedFrame>)
    END_MSG_MAP()

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        CreateSimpleReBar(WTL::ATL_SIMPLE_REBAR_NOBORDER_STYLE);
        AddSimpleReBarBand(MakeToolbar(m_hWnd, WTL::ATL_SIMPLE_TOOLBAR_PANE_STYLE));
        CreateSimpleStatusBar(u"Ready");
        RECT r{};
        GetClientRect(&r);
        m_hWndClient = m_splitter.Create(m_hWnd, &r);
        m_view = CreateWindowExW(0, u"Static", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_splitter,
                                 nullptr, nullptr, nullptr);
        m_pane.Create(m_splitter, u"Bookmark List");
        m_pane.SetClient(CreateWindowExW(0, u"Static", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_pane,
                                         nullptr, nullptr, nullptr));
        m_splitter.SetSplitterPanes(m_pane, m_view);
        m_splitter.m_cxySplitBar = 6;
        m_splitter.SetSplitterPos(300);
        return 0;
    }
    LRESULT OnPaneClose(WORD, WORD id, HWND from, BOOL&) {
        m_commands.push_back(id);
        m_splitter.SetSinglePaneMode(from == m_pane.m_hWnd ? WTL::SPLIT_PANE_RIGHT : WTL::SPLIT_PANE_NONE);
        return 0;
    }
};

TEST_F(AtlFrame, SplitterClientFollowsTheFrameAndThePaneClosesThroughIt) {
    CShapedFrame frame;
    RECT r{0, 0, 700, 500};
    ASSERT_NE(nullptr, frame.Create(nullptr, &r, u"Explorer", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    // Set at the creation size, the bar keeps its share when the frame is sized.
    RECT created{};
    frame.m_splitter.GetClientRect(&created);
    SizeClient(frame, 606, 400);
    Pump();
    EXPECT_EQ("0,25,606,378", ChildRect(frame.m_splitter));
    EXPECT_EQ(300 * 600 / (created.right - 6), frame.m_splitter.GetSplitterPos());
    frame.m_splitter.SetSplitterPos(300);
    EXPECT_EQ("0,0,300,353", ChildRect(frame.m_pane));
    EXPECT_EQ("306,0,606,353", ChildRect(frame.m_view));
    // Twice as wide: the bar keeps its share.
    SizeClient(frame, 1206, 400);
    Pump();
    EXPECT_EQ(600, frame.m_splitter.GetSplitterPos());
    EXPECT_EQ("606,0,1206,353", ChildRect(frame.m_view));
    // The pane's close button: its command travels up through the splitter to the frame.
    RECT button{};
    ASSERT_TRUE(frame.m_pane.m_tb.GetItemRect(0, &button));
    POINT p{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
    ClientToScreen(frame.m_pane.m_tb, &p);
    m_backend.Click(p.x, p.y);
    Pump();
    EXPECT_EQ(std::vector<int>{static_cast<int>(WTL::ID_PANE_CLOSE)}, frame.m_commands);
    EXPECT_FALSE(IsWindowVisible(frame.m_pane));
    EXPECT_EQ("0,0,1206,353", ChildRect(frame.m_view));
    frame.DestroyWindow();
}

// Strings of the tests' own module: id 1009 "Open the file\nOpen", id 1010 without a tip.
HINSTANCE StringModule() {
    static std::vector<uint8_t> block = [] {
        std::vector<uint8_t> b;
        auto put = [&b](const std::u16string& s) {
            b.push_back(static_cast<uint8_t>(s.size()));
            b.push_back(static_cast<uint8_t>(s.size() >> 8));
            for (char16_t c : s) {
                b.push_back(static_cast<uint8_t>(c));
                b.push_back(static_cast<uint8_t>(c >> 8));
            }
        };
        // Block 64 holds ids 1008 to 1023.
        put(u"");
        put(u"Open the file\nOpen");
        put(u"Close everything");
        for (int i = 3; i < 16; ++i)
            put(u"");
        return b;
    }();
    static const NerResourceEntry entries[] = {{nullptr, 6, nullptr, 64, block.data(), block.size()}};
    static bool registered = NerRegisterResources(u"atl-frame-tests", entries, 1);
    EXPECT_TRUE(registered);
    return GetModuleHandleW(u"atl-frame-tests");
}

class CStringFrame : public WTL::CFrameWindowImpl<CStringFrame> {
public:
    DECLARE_FRAME_WND_CLASS(u"NerTestStringFrame", 0)
    HINSTANCE GetResourceInstance() const override { return StringModule(); }
};

TEST_F(AtlFrame, TooltipsAndMenuHelpComeFromTheCommandStrings) {
    CStringFrame frame;
    RECT r{50, 50, 650, 450};
    ASSERT_NE(nullptr, frame.Create(nullptr, &r, u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    ASSERT_TRUE(frame.CreateSimpleStatusBar(u"Ready"));
    Pump();

    struct Tip {
        UINT id;
        UINT flags;
        const char16_t* text;
    };
    const Tip tips[] = {
        {1009, 0, u"Open"},            // the part after the line break
        {1010, 0, u""},                // no line break: no tip
        {1200, 0, u""},                // no string
        {1009, TTF_IDISHWND, u"keep"}, // a window's tool: left alone
    };
    for (const auto& t : tips) {
        SCOPED_TRACE(t.id);
        NMTTDISPINFOW info{};
        info.hdr = NMHDR{nullptr, t.id, TTN_GETDISPINFOW};
        info.uFlags = t.flags;
        std::copy_n(u"keep", 5, info.szText);
        SendMessageW(frame, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(std::u16string(t.text), info.szText);
    }

    // A menu item's help shows in the simple mode while the menu is open.
    WTL::CStatusBarCtrl sb(frame.m_hWndStatusBar);
    HMENU menu = CreatePopupMenu();
    SendMessageW(frame, WM_MENUSELECT, MAKEWPARAM(1009, MF_STRING), reinterpret_cast<LPARAM>(menu));
    EXPECT_TRUE(sb.IsSimple());
    char16_t text[64]{};
    SendMessageW(sb, SB_GETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::u16string(u"Open the file"), text);
    SendMessageW(frame, WM_MENUSELECT, MAKEWPARAM(1010, MF_STRING), reinterpret_cast<LPARAM>(menu));
    SendMessageW(sb, SB_GETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::u16string(u"Close everything"), text);
    // Closed: the parts again, with their text.
    SendMessageW(frame, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    EXPECT_FALSE(sb.IsSimple());
    EXPECT_EQ(u"Ready", sb.GetText(0));
    DestroyMenu(menu);
    frame.DestroyWindow();
}

} // namespace
} // namespace NER::gui::test
