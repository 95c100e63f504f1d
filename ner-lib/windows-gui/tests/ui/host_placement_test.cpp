// Where a host window goes and how large it gets for its content, on monitor fixtures: anchored
// drop-downs and balloons, the size limits at another DPI, centring on an owner, and the scale
// of the tree when the window moves to a monitor of another DPI.
#include <gtest/gtest.h>

#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER::gui::test {
namespace {

// The device name follows from the primary flag alone, so a list can hold one primary and one
// other monitor; a third would share the name DISPLAY2. The rectangles are screen coordinates, and
// a second monitor in these tests starts at x = 1280, where the first ends.
NerMonitorDesc Monitor(RECT rect, RECT work, UINT dpi, bool primary) {
    NerMonitorDesc d;
    d.rect = rect;
    d.work = work;
    d.dpi = dpi;
    d.primary = primary;
    d.device = primary ? u"\\\\.\\DISPLAY1" : u"\\\\.\\DISPLAY2";
    return d;
}

// Gives the tests a known monitor layout and popups to place on it. A test that needs another DPI
// or a second monitor replaces the list with its own SetMonitors call before it makes its windows.
class HostPlacement : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The trace is shared between tests and compared whole, so lines left from an earlier test
        // would break the comparison.
        HostTrace().clear();
        // One monitor of 1280 x 1024 whose work area ends at 1000 (a panel below).
        m_backend.SetMonitors({Monitor({0, 0, 1280, 1024}, {0, 0, 1280, 1000}, 96, true)});
    }
    void TearDown() override {
        HostTrace().clear();
        GuiTest::TearDown();
    }
    // A frameless popup whose content is cx x cy, made at r.
    CTestWindow* MakePopup(int cx, int cy, RECT r = {0, 0, 10, 10}, HWND owner = nullptr,
                           bool wraps = false) {
        auto* w = new CTestWindow;
        // This reference is the test's own. Done gives it back, so a popup made here has to end in
        // Done.
        w->AddRef();
        w->m_bTraceLayout = false;
        auto* e = new CTestElement("content", cx, cy);
        e->m_bTracePlace = false;
        e->m_bWraps = wraps;
        w->GetRootPane()->AddPage(e);
        w->SetResizable(false);
        // WS_POPUP has no caption or border, so the window rectangle equals the content's and the
        // tests can compare it with plain content sizes. The check is an EXPECT because gtest's
        // ASSERT macros cannot be used in a function that returns a value.
        EXPECT_NE(nullptr, w->Create(owner, &r, u"popup", WS_POPUP | WS_VISIBLE));
        return w;
    }
    static RECT WindowRect(CTestWindow* w) {
        RECT r;
        GetWindowRect(w->m_hWnd, &r);
        return r;
    }
    void Done(CTestWindow* w) {
        // The window goes first: the reference still held keeps the object alive while
        // DestroyWindow sends it its last messages.
        DestroyWindow(w->m_hWnd);
        w->Release();
    }
};

// RECT has no comparison operator, so rectangles are compared as text, which also makes a failure
// show all four edges.
std::string Text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

TEST_F(HostPlacement, AnchoredPlacementTable) {
    // cx and cy are the size the content wants, anchor is in screen coordinates, and expected is
    // the whole window rectangle after the layout.
    struct Case {
        const char* name;
        int cx, cy;
        RECT anchor;
        int flags;
        RECT expected;
    };
    // The work area is 1280 x 1000. For a drop-down of 300 under a control at 900 to 920, 80
    // pixels are left below, so it ends at 900 and starts at 600; one of 950 gets just the 900
    // above. A width of 200 at the right edge starts at 1280 - 200 = 1080. A balloon is centred on
    // the anchor's height: the middle of 500 to 520 is 510, so 50 pixels run from 485 to 535. The
    // unanchored case is centred: (1280 - 200) / 2 = 540 and (1000 - 100) / 2 = 450.
    const Case cases[] = {
        {"a drop-down below its control", 200, 300, {100, 100, 300, 120}, 0x95, {100, 120, 300, 420}},
        {"near the bottom it flips above its control",
         200,
         300,
         {100, 900, 300, 920},
         0x95,
         {100, 600, 300, 900}},
        {"higher than the room above it fills up to the control",
         200,
         950,
         {100, 900, 300, 920},
         0x95,
         {100, 0, 300, 900}},
        {"at the right edge it slides left", 200, 100, {1200, 100, 1260, 120}, 0x95, {1080, 120, 1280, 220}},
        {"wider than the work area it fills it",
         1400,
         100,
         {1200, 100, 1260, 120},
         0x95,
         {0, 120, 1280, 220}},
        {"a balloon right of its anchor", 200, 50, {500, 500, 600, 520}, 0x1 | 0x20, {600, 485, 800, 535}},
        {"with more room left it goes left of the anchor",
         200,
         50,
         {1100, 500, 1200, 520},
         0x1 | 0x20,
         {900, 485, 1100, 535}},
        {"with too little room left it fills up to the anchor",
         200,
         50,
         {150, 500, 1200, 520},
         0x1 | 0x20,
         {0, 485, 150, 535}},
        {"with less room left it is cut at the right edge",
         200,
         50,
         {50, 500, 1150, 520},
         0x1 | 0x20,
         {1150, 485, 1280, 535}},
        {"contradicting flags place it unanchored",
         200,
         100,
         {100, 100, 300, 120},
         0x1 | 0x2 | 0x80,
         {540, 450, 740, 550}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new popup for each case, starting at 10 x 10 in the corner, so that neither the size
        // nor the anchor of the case before can carry over.
        CTestWindow* w = MakePopup(c.cx, c.cy);
        // The anchor is stored first and takes effect in the layout call that follows.
        w->SetAnchor(c.anchor, c.flags);
        w->UpdateLayoutDefault();
        EXPECT_EQ(Text(c.expected), Text(WindowRect(w)));
        Done(w);
    }
}

TEST_F(HostPlacement, UpdateLayoutZeroMovesAndSizesNothing) {
    RECT made{1200, 950, 1500, 1150}; // partly off the work area, and larger than its content
    CTestWindow* w = MakePopup(80, 30, made);
    w->UpdateLayout(0);
    EXPECT_EQ(Text(made), Text(WindowRect(w)));
    // With an anchor set there is a place to move to, and flags of 0 must still leave the window
    // where it is.
    w->SetAnchor(RECT{0, 0, 10, 10}, 0x95);
    w->UpdateLayout(0);
    EXPECT_EQ(Text(made), Text(WindowRect(w)));
    Done(w);
}

// The limit is given for 96 DPI and scaled: 500 * 144 / 96 = 750. The test element's 1000 is in
// device pixels and is not scaled. The limit stops a window from growing past 750, but one that is
// already wider is not cut down to it: from 1100 it shrinks to the 1000 its content wants.
TEST_F(HostPlacement, AMaximumWidthOf500Gives750At144Dpi) {
    m_backend.SetMonitors({Monitor({0, 0, 2560, 1600}, {0, 0, 2560, 1600}, 144, true)});
    struct Case {
        const char* name;
        int madeWidth;
        int expectedWidth;
    };
    const Case cases[] = {
        {"wanting 1000 from 400 gets 750", 400, 750},
        {"wanting 1000 while 1100 wide keeps 1000", 1100, 1000},
    };
    for (const Case& c : cases) {
        // madeWidth is the width before the layout, and the two cases differ in nothing else.
        SCOPED_TRACE(c.name);
        // Text that wraps: it can be given any width.
        CTestWindow* w = MakePopup(1000, 100, RECT{100, 100, 100 + c.madeWidth, 200}, nullptr, true);
        w->SetMaxSize(500, -1);
        w->UpdateLayoutDefault();
        RECT r = WindowRect(w);
        EXPECT_EQ(c.expectedWidth, r.right - r.left);
        Done(w);
    }
}

TEST_F(HostPlacement, ALowerBoundScalesWithTheDpi) {
    m_backend.SetMonitors({Monitor({0, 0, 2560, 1600}, {0, 0, 2560, 1600}, 144, true)});
    CTestWindow* w = MakePopup(50, 20, RECT{100, 100, 110, 110});
    // Given for 96 DPI, like the maximum: at 144 the bounds are 200 * 1.5 = 300 and 100 * 1.5 =
    // 150. Both are above the content's 50 x 20, so the bounds decide the size.
    w->SetMinSize(200, 100);
    w->UpdateLayoutDefault();
    RECT r = WindowRect(w);
    EXPECT_EQ(300, r.right - r.left);
    EXPECT_EQ(150, r.bottom - r.top);
    Done(w);
}

// The popup is made on the first monitor, so a result on the second can come only from the owner.
// The second work area ends at 984, which puts its centre at 1920, 492 and a 200 x 100 window at
// 1820, 442. The owner's own centre is 1600, 250, giving 1500, 200.
TEST_F(HostPlacement, CentringOnAnOwnerOnTheSecondMonitor) {
    m_backend.SetMonitors({Monitor({0, 0, 1280, 1024}, {0, 0, 1280, 1000}, 96, true),
                           Monitor({1280, 0, 2560, 1024}, {1280, 0, 2560, 984}, 96, false)});
    HWND owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{1400, 100, 1800, 400});
    struct Case {
        const char* name;
        int flags;
        RECT expected;
    };
    // The cases differ in 0x80, which brings in the owner, and 0x100, which takes the owner's
    // rectangle in place of its monitor's work area. Without both, the owner set below has no
    // effect.
    const Case cases[] = {
        {"the owner's monitor's work area", 0x40 | 0x80 | 0x3F, {1820, 442, 2020, 542}},
        {"the owner's window rectangle", 0x100 | 0x40 | 0x80 | 0x3F, {1500, 200, 1700, 300}},
        {"without the owner flag the window's own monitor", 0x40 | 0x3F, {540, 450, 740, 550}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestWindow* w = MakePopup(200, 100, RECT{0, 0, 10, 10});
        // Set after the window is made, because MakePopup was given no owner.
        w->SetOwnerWindow(owner);
        w->UpdateLayout(c.flags);
        EXPECT_EQ(Text(c.expected), Text(WindowRect(w)));
        Done(w);
    }
}

// A resizable top-level window over one element of cx x cy, and its frame's size.
CTestWindow* MakeSizable(int cx, int cy, bool wraps, SIZE& frame) {
    auto* w = new CTestWindow;
    w->AddRef();
    w->m_bTraceLayout = false;
    auto* e = new CTestElement("content", cx, cy);
    e->m_bTracePlace = false;
    e->m_bWraps = wraps;
    w->GetRootPane()->AddPage(e);
    RECT r{100, 100, 700, 400};
    EXPECT_NE(nullptr, w->Create(nullptr, &r, u"sizable", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    // An empty client rectangle grown by the frame gives the frame's own width and height. The
    // styles are read back from the window, so the result fits the styles it really has. Tests add
    // this size to a client size to get the window size to ask for.
    RECT f{0, 0, 0, 0};
    AdjustWindowRectEx(&f, static_cast<DWORD>(GetWindowLongW(w->m_hWnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(w->m_hWnd, GWL_EXSTYLE)));
    frame = SIZE{f.right - f.left, f.bottom - f.top};
    return w;
}

TEST_F(HostPlacement, AWindowItsContentMakesHigherStaysInsideTheWorkArea) {
    SIZE frame{};
    // 400 pixels of text on one line of 20: narrowed to 100 near the work area's foot, it takes
    // four lines and moves up rather than reach below the panel.
    CTestWindow* w = MakeSizable(400, 20, true, frame);
    SetWindowPos(w->m_hWnd, nullptr, 300, 960, 400 + frame.cx, 20 + frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    // This call asks for a size alone, with SWP_NOMOVE. At 100 wide the text needs 400 / 100 = 4
    // lines, 80 pixels, which from a top of 960 would end below 1000, so the window has to correct
    // its own position.
    SetWindowPos(w->m_hWnd, nullptr, 0, 0, 100 + frame.cx, 20 + frame.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT r = WindowRect(w);
    EXPECT_EQ(80 + frame.cy, r.bottom - r.top) << "the content's height for the width";
    EXPECT_EQ(1000, r.bottom) << "the work area's foot";
    // The correction is vertical; the left edge stays as asked.
    EXPECT_EQ(300, r.left);
    Done(w);
}

// Minimised, the content's minimum still raises its size, but the window stays at the place for
// minimised windows instead of being moved back onto the screen.
TEST_F(HostPlacement, AMinimisedWindowStaysOffTheScreen) {
    SIZE frame{};
    CTestWindow* w = MakeSizable(400, 20, true, frame);
    SetWindowPos(w->m_hWnd, nullptr, 300, 400, 400 + frame.cx, 20 + frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(w->m_hWnd, SW_MINIMIZE);
    RECT r = WindowRect(w);
    EXPECT_TRUE(IsIconic(w->m_hWnd));
    // Windows parks minimised windows at -32000, -32000. A correction into the work area that
    // ignored the minimised state would change these values.
    EXPECT_EQ(-32000, r.left);
    EXPECT_EQ(-32000, r.top);
    ShowWindow(w->m_hWnd, SW_RESTORE);
    r = WindowRect(w);
    // The restored place shows that the position from before minimising was kept too.
    EXPECT_EQ(300, r.left);
    EXPECT_EQ(400, r.top);
    Done(w);
}

TEST_F(HostPlacement, SizingAWrappedTextNarrowerMakesItsWindowHigher) {
    SIZE frame{};
    // 400 pixels of text on one line of 20: at 200 it takes two lines, at 100 four.
    CTestWindow* w = MakeSizable(400, 20, true, frame);
    struct Case {
        int width, height; // the client size asked
        int gotHeight;     // the client height given
    };
    // The cases run in order on one window, each starting from the size the one before left. The
    // content's height is a lower bound: at 100 wide a height of 30 becomes 4 * 20 = 80, while at
    // 400 wide a height of 60 exceeds the one line of 20 and is kept.
    const Case cases[] = {{400, 20, 20}, {200, 20, 40}, {100, 30, 80}, {400, 60, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        SetWindowPos(w->m_hWnd, nullptr, 0, 0, c.width + frame.cx, c.height + frame.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client;
        GetClientRect(w->m_hWnd, &client);
        EXPECT_EQ(c.width, client.right);
        EXPECT_EQ(c.gotHeight, client.bottom);
    }
    Done(w);
}

TEST_F(HostPlacement, ALimitByThePreferredSizeHoldsTheWindowAtItsContentsSize) {
    SIZE frame{};
    // Text that could wrap down to one pixel's width but prefers its one line of 400.
    CTestWindow* w = MakeSizable(400, 20, true, frame);
    MINMAXINFO before{};
    // The message is sent by hand, so the test fills in the maximum itself. Finding 5000 again
    // afterwards shows that the window left it alone.
    before.ptMaxTrackSize = POINT{5000, 5000};
    SendMessageW(w->m_hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&before));
    EXPECT_EQ(1 + frame.cx, before.ptMinTrackSize.x) << "the content's minimum";
    EXPECT_EQ(20 + frame.cy, before.ptMinTrackSize.y);
    EXPECT_EQ(5000, before.ptMaxTrackSize.x) << "no upper limit of its own";
    w->SetLimitByPreferred(true);
    // A fresh structure, so that no value from the first query can be mistaken for an answer to
    // the second.
    MINMAXINFO mmi{};
    mmi.ptMaxTrackSize = POINT{5000, 5000};
    SendMessageW(w->m_hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    EXPECT_EQ(400 + frame.cx, mmi.ptMaxTrackSize.x) << "no larger than the content wants";
    EXPECT_EQ(20 + frame.cy, mmi.ptMaxTrackSize.y);
    // At 200 wide the text would take two lines, exactly the 40 pixels asked, so its wrapped
    // minimum would allow this size. The limit by the preferred size is what holds the width at
    // 400.
    SetWindowPos(w->m_hWnd, nullptr, 0, 0, 200 + frame.cx, 40 + frame.cy, SWP_NOMOVE | SWP_NOZORDER);
    RECT client;
    GetClientRect(w->m_hWnd, &client);
    EXPECT_EQ(400, client.right) << "no narrower either, where the wrapped text would fit";
    Done(w);
}

// Writes each DPI change it is told of to the host trace as one line with the old and the new DPI.
// The handler keeps a plain pointer to this object, so it has to outlive the window it listens to.
class CDpiTrace {
public:
    bool OnDpi(const CNerUIDpiChange& c) {
        Trace("list 14 " + std::to_string(c.nOld) + " -> " + std::to_string(c.nNew));
        return false;
    }
};

// A window (not made yet) of one element, 100 x 50, whose DPI changes the trace lists; the
// element in pContent.
CTestWindow* MakeDpiTracedWindow(CDpiTrace& trace, CTestElement** pContent = nullptr) {
    auto* w = new CTestWindow;
    w->AddRef();
    // The DPI tests compare the whole trace, so layout and placement lines are switched off here
    // and on the element.
    w->m_bTraceLayout = false;
    auto* e = new CTestElement("content", 100, 50);
    e->m_bTracePlace = false;
    w->GetRootPane()->AddPage(e);
    // Added before the window is made, so the handler also hears changes during creation; the
    // tests clear the trace after Create to leave those out.
    w->DpiEvents().Add(CNerRefPtr<INerUIDpiHandler>(
        new CNer1ArgEventHandlerT<CDpiTrace, const CNerUIDpiChange&>(&trace, &CDpiTrace::OnDpi)));
    if (pContent != nullptr)
        *pContent = e;
    return w;
}

// The scale counts 256 as 100 %, so 144 DPI is 256 * 144 / 96 = 384. Moving there and back checks
// both directions, one trace line for each move.
TEST_F(HostPlacement, AMoveToA144DpiMonitorScalesTheRootAndFiresList14) {
    m_backend.SetMonitors({Monitor({0, 0, 1280, 1024}, {0, 0, 1280, 1000}, 96, true),
                           Monitor({1280, 0, 2560, 1024}, {1280, 0, 2560, 1000}, 144, false)});
    CDpiTrace trace;
    CTestElement* e = nullptr;
    CTestWindow* w = MakeDpiTracedWindow(trace, &e);
    RECT r{100, 100, 400, 300};
    HWND h = w->Create(nullptr, &r, u"moved", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HostTrace().clear();
    INerUIElement* root = w->GetRootElement();
    // A window made at 96 DPI may have no scale set or an explicit 256, and both mean 100 %. After
    // the move back the value must be there and be 256.
    CNerUIVariant before = root->GetProperty(NerUIProp::Scale);
    EXPECT_TRUE(before.IsUndefined() || before.GetInt() == 256) << "96 DPI: the scale of 100 %";
    SetWindowPos(h, nullptr, 1500, 100, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
    EXPECT_EQ(384, root->GetProperty(NerUIProp::Scale).GetInt());
    EXPECT_EQ(384, e->GetProperty(NerUIProp::Scale).GetInt()) << "the tree takes it inherited";
    EXPECT_EQ(std::vector<std::string>{"list 14 96 -> 144"}, HostTrace());
    SetWindowPos(h, nullptr, 100, 100, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
    EXPECT_EQ(256, root->GetProperty(NerUIProp::Scale).GetInt());
    EXPECT_EQ((std::vector<std::string>{"list 14 96 -> 144", "list 14 144 -> 96"}), HostTrace());
    DestroyWindow(h);
    w->Release();
}

// The change list 14 tells names the DPI the window had as the old one, however the window came
// to it: made on a monitor at another DPI than 96, its tree's scale came from the host's style
// rule alone, and the first move named 96 as the old DPI, a move from 192 to 96 a change from 96
// to 96.
TEST_F(HostPlacement, ListFourteenNamesTheDpiTheWindowHadAsTheOld) {
    struct Case {
        const char* name;
        UINT primaryDpi, secondDpi;
        bool madeOnSecond;
        // Both moves are compared as one list, so a missing, doubled or swapped notification fails
        // the case.
        std::vector<std::string> trace; // moved to the other monitor, then back
    };
    // The third case tells the window's DPI from the system's: the primary is at 192, but the
    // window was made at 96, so its first move must name 96 as the old DPI.
    const Case cases[] = {
        {"made at 192 on the second monitor", 96, 192, true, {"list 14 192 -> 96", "list 14 96 -> 192"}},
        {"made at 144 on the primary", 144, 96, false, {"list 14 144 -> 96", "list 14 96 -> 144"}},
        {"made at 96 beside a primary at 192", 192, 96, true, {"list 14 96 -> 192", "list 14 192 -> 96"}},
        {"made at 96 on the primary", 96, 144, false, {"list 14 96 -> 144", "list 14 144 -> 96"}},
    };
    const RECT onPrimary{100, 100, 400, 300}, onSecond{1500, 100, 1800, 300};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_backend.SetMonitors({Monitor({0, 0, 1280, 1024}, {0, 0, 1280, 1000}, c.primaryDpi, true),
                               Monitor({1280, 0, 2560, 1024}, {1280, 0, 2560, 1000}, c.secondDpi, false)});
        Pump();
        CDpiTrace trace;
        CTestWindow* w = MakeDpiTracedWindow(trace);
        RECT made = c.madeOnSecond ? onSecond : onPrimary;
        const RECT other = c.madeOnSecond ? onPrimary : onSecond;
        HWND h = w->Create(nullptr, &made, u"moved", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        ASSERT_NE(nullptr, h);
        Pump();
        // Drops whatever creation traced, so that the list holds the two moves alone.
        HostTrace().clear();
        SetWindowPos(h, nullptr, other.left, other.top, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
        Pump();
        SetWindowPos(h, nullptr, made.left, made.top, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
        Pump();
        EXPECT_EQ(c.trace, HostTrace());
        DestroyWindow(h);
        w->Release();
    }
}

// A window's texts: one at the normal size and one in points, and what they come out at.
struct CTextSizes {
    // The font values are lfHeight as GDI reports it, which can be negative; the heights are those
    // of the laid-out elements in pixels.
    int normalFont, normalHeight, pointsFont, pointsHeight;
    bool operator==(const CTextSizes&) const = default;
};

// gtest finds this operator through the type's namespace and prints the four numbers on a failed
// comparison; without it the message would show raw bytes.
std::ostream& operator<<(std::ostream& os, const CTextSizes& s) {
    return os << "normal " << s.normalFont << " / " << s.normalHeight << ", 9 points " << s.pointsFont
              << " / " << s.pointsHeight;
}

// Owns one window for the length of a scope: the constructor makes it and the destructor destroys
// it. Sizes asks the live elements at each call, so after a move it reports what the new DPI gave.
class CTextWindow {
public:
    explicit CTextWindow(RECT at) {
        m_window = new CTestWindow;
        m_window->AddRef();
        m_window->m_bTraceLayout = false;
        auto* page = new CNerUITablePane;
        m_normal = new CNerUIText(CStringW(u"Sync these folders now"));
        m_points = new CNerUIText(CStringW(u"Last run yesterday"));
        // A size in points has its own way to pixels: 9 points are 9 * 96 / 72 = 12 pixels at 96
        // DPI and 24 at 192. The other text keeps the default size, so both ways are tested.
        m_points->SetProperty(NerUIProp::FontSize, 9);
        page->GetTableBuilder().AddRow(m_normal).FillWidth().Done();
        page->GetTableBuilder().AddRow(m_points).FillWidth().Done();
        m_window->GetRootPane()->AddPage(page);
        m_hWnd = m_window->Create(nullptr, &at, u"texts", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    }
    ~CTextWindow() {
        DestroyWindow(m_hWnd);
        m_window->Release();
    }
    void MoveTo(int x, int y) {
        // 400 x 300 is also the size the test makes its windows at, so heights before and after a
        // move are measured in windows of equal size.
        SetWindowPos(m_hWnd, nullptr, x, y, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    CTextSizes Sizes() {
        return CTextSizes{FontHeight(m_normal->GetFont()), m_normal->GetRect().Height(),
                          FontHeight(m_points->GetFont()), m_points->GetRect().Height()};
    }

    HWND m_hWnd = nullptr;

private:
    static int FontHeight(HFONT h) {
        LOGFONTW lf{};
        GetObjectW(reinterpret_cast<HGDIOBJ>(h), sizeof lf, &lf);
        return lf.lfHeight;
    }
    CTestWindow* m_window = nullptr;
    // Plain pointers into the element tree of m_window, which are not released here.
    CNerUIText* m_normal = nullptr;
    CNerUIText* m_points = nullptr;
};

// The texts of a window follow the DPI of the window's monitor, whatever the system's (the
// primary monitor's). A window on a 96 DPI monitor had no scale at all, so its fonts took the
// system's DPI: with the primary at 192 its text came out twice the size of its 96 DPI layout.
TEST_F(HostPlacement, AWindowsTextsTakeItsMonitorsDpiWhateverTheSystemsIs) {
    const RECT left{100, 100, 500, 400}, right{1500, 100, 1900, 400};
    // With a single monitor the system's DPI and the window's are the same, so these sizes are a
    // reference that does not depend on which of the two the text follows.
    auto sizesAlone = [&](UINT dpi) {
        m_backend.SetMonitors({Monitor({0, 0, 2560, 1024}, {0, 0, 2560, 1000}, dpi, true)});
        Pump();
        CTextWindow w(left);
        Pump();
        return w.Sizes();
    };
    const CTextSizes at96 = sizesAlone(96), at192 = sizesAlone(192);
    // The references must differ clearly, or the cases below would pass whichever DPI was used.
    // Font heights double exactly; the element heights need only exceed one and a half times,
    // since a line's height need not double to the pixel.
    ASSERT_EQ(2 * at96.normalFont, at192.normalFont) << at96 << "; " << at192;
    ASSERT_EQ(2 * at96.pointsFont, at192.pointsFont) << at96 << "; " << at192;
    ASSERT_GT(at192.normalHeight, at96.normalHeight + at96.normalHeight / 2) << at96 << "; " << at192;
    ASSERT_GT(at192.pointsHeight, at96.pointsHeight + at96.pointsHeight / 2) << at96 << "; " << at192;

    struct Case {
        const char* name;
        UINT primaryDpi, secondDpi;
    };
    const Case cases[] = {
        {"the system at 192, the second monitor at 96", 192, 96},
        {"the system at 96, the second monitor at 192", 96, 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_backend.SetMonitors({Monitor({0, 0, 1280, 1024}, {0, 0, 1280, 1000}, c.primaryDpi, true),
                               Monitor({1280, 0, 2560, 1024}, {1280, 0, 2560, 1000}, c.secondDpi, false)});
        Pump();
        // Picks the reference by DPI. Anything other than 96 is taken as 192, so a case with a
        // third DPI would need its own reference.
        const CTextSizes onPrimary = c.primaryDpi == 96 ? at96 : at192;
        const CTextSizes onSecond = c.secondDpi == 96 ? at96 : at192;
        {
            // Made on the second monitor, the window goes through no move before the first check,
            // so its initial scale must already be that monitor's. The moves then test the path
            // through a DPI change. The block ends this window's life before the next one is made.
            CTextWindow w(right);
            Pump();
            EXPECT_EQ(onSecond, w.Sizes()) << "made on the second monitor";
            w.MoveTo(left.left, left.top);
            Pump();
            EXPECT_EQ(onPrimary, w.Sizes()) << "moved to the primary";
            w.MoveTo(right.left, right.top);
            Pump();
            EXPECT_EQ(onSecond, w.Sizes()) << "moved back to the second";
        }
        {
            // The same round trip from the primary, where the DPI at creation equals the system's
            // and the move away is what parts them.
            CTextWindow w(left);
            Pump();
            EXPECT_EQ(onPrimary, w.Sizes()) << "made on the primary";
            w.MoveTo(right.left, right.top);
            Pump();
            EXPECT_EQ(onSecond, w.Sizes()) << "moved to the second monitor";
            w.MoveTo(left.left, left.top);
            Pump();
            EXPECT_EQ(onPrimary, w.Sizes()) << "moved back to the primary";
        }
    }
}

TEST_F(HostPlacement, TheWorkAreaOfAWindowAndWithoutOne) {
    m_backend.SetMonitors({Monitor({0, 0, 1280, 1024}, {0, 0, 1280, 1000}, 96, true),
                           Monitor({1280, 0, 2560, 1024}, {1280, 30, 2560, 1024}, 96, false)});
    // The window is not shown: a hidden window still lies on a monitor. That monitor's work area
    // starts at 30, so a result with the full monitor rectangle would fail.
    HWND onSecond = MakeTop("second", WS_OVERLAPPEDWINDOW, RECT{1500, 100, 1700, 300});
    RECT rc;
    GetWindowWorkArea(onSecond, rc);
    EXPECT_EQ(Text(RECT{1280, 30, 2560, 1024}), Text(rc));
    // With no window to go by, the primary monitor's work area is the answer, ending at 1000 and
    // not at the monitor's 1024.
    GetWindowWorkArea(nullptr, rc);
    EXPECT_EQ(Text(RECT{0, 0, 1280, 1000}), Text(rc)) << "the primary monitor's";
}

} // namespace
} // namespace NER::gui::test
