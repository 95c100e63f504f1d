// Scroll bars: SCROLLINFO round trips with their clamping, the geometry of a bar's parts, the
// client area with and without bars, the hit test, the SB_ requests the mouse gives on each
// part of a frame's bar and of the "ScrollBar" control (repeats, drags, disabled arrows), the
// bars hidden or greyed when the range stops scrolling, and the look against golden files.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/controls/scrollbar.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/golden.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/user/frame.h"
#include "platform/thread.h"

namespace NER::gui::test {
namespace {

// The table is indexed by the code itself, so the order of the names must follow the SB_ values 0
// to 8. The left and right requests share their values with up and down, which is why a horizontal
// bar's lines read SB_LINEUP and SB_PAGEDOWN as well.
const char* CodeName(WORD code) {
    static const char* kNames[] = {"SB_LINEUP",     "SB_LINEDOWN", "SB_PAGEUP", "SB_PAGEDOWN", "SB_THUMBPOSITION",
                                   "SB_THUMBTRACK", "SB_TOP",      "SB_BOTTOM", "SB_ENDSCROLL"};
    return code < 9 ? kNames[code] : "?";
}

std::vector<std::string>& Requests() {
    // One list for the whole program, as it is filled from message handlers. RecordRequests
    // empties it, and a test that compares several steps clears it between them.
    static std::vector<std::string> lines;
    return lines;
}

// Records WM_HSCROLL and WM_VSCROLL as "V SB_PAGEDOWN" (the position with the thumb codes, and
// "from control" when lParam names one).
void RecordRequests() {
    Requests().clear();
    for (UINT m : {WM_HSCROLL, WM_VSCROLL}) {
        Handlers()[m] = [](HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) {
            std::string line = std::string(msg == WM_VSCROLL ? "V " : "H ") + CodeName(LOWORD(wp));
            // The high word is a position only with these two codes, so it is left out of the
            // other lines.
            if (LOWORD(wp) == SB_THUMBTRACK || LOWORD(wp) == SB_THUMBPOSITION)
                line += " " + std::to_string(HIWORD(wp));
            // A control names itself in lParam, while a bar in a window's frame sends 0.
            if (lp != 0)
                line += " from control";
            Requests().push_back(line);
            r = 0;
            return true;
        };
    }
}

std::string Str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Fills in the size, which the scroll calls need to accept the structure. For reading, only the
// mask matters and the numbers are overwritten.
SCROLLINFO Info(UINT mask, int min, int max, UINT page, int pos) {
    return SCROLLINFO{sizeof(SCROLLINFO), mask, min, max, page, pos, 0};
}

// The fixture has three ways to use the mouse. Drag queues everything and then runs the loop, Hold
// keeps the button down over a number of repeat timers, and DragStepwise feeds one move at a time.
// The last two act from inside the bar's own loop through a message hook.
class ScrollBarTest : public GuiTest {
protected:
    static constexpr DWORD kBoth = WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL;

    void SetUp() override {
        GuiTest::SetUp();
        // The hook procedures are static and have no fixture to work with, so they reach the
        // backend through this pointer. It is set again for each test because each has its own
        // backend.
        s_backend = &m_backend;
    }

    // A 400 x 300 window at 100,100 with both bars over 0..100, a page of 10, at 50.
    HWND MakeScrolled(DWORD style = kBoth) {
        HWND h = MakeTop("w", style, RECT{100, 100, 500, 400});
        SCROLLINFO si = Info(SIF_ALL, 0, 100, 10, 50);
        SetScrollInfo(h, SB_VERT, &si, TRUE);
        SetScrollInfo(h, SB_HORZ, &si, TRUE);
        Pump();
        return h;
    }

    // A bar's parts in screen coordinates.
    NerScrollGeometry Geometry(HWND h, int bar) {
        // Works out where the parts should be from the window's present style, size and scroll
        // values, so call it again after changing one of them. The layout is relative to the
        // window and is moved to the screen by the window's corner. Disabled arrows are not copied
        // into the state, so the parts come out as on an enabled bar.
        RECT wr{};
        GetWindowRect(h, &wr);
        DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
        NerFrameLayout l = NerFrameLayoutFor(style, 0, false, 96, wr.right - wr.left, wr.bottom - wr.top);
        RECT r = RectOffset(bar == SB_VERT ? l.vscroll : l.hscroll, wr.left, wr.top);
        SCROLLINFO si = Info(SIF_ALL, 0, 0, 0, 0);
        GetScrollInfo(h, bar, &si);
        ScrollBarState s;
        s.min = si.nMin;
        s.max = si.nMax;
        s.page = si.nPage;
        s.pos = si.nPos;
        return NerScrollGeometryOf(r, bar == SB_VERT, s, 96);
    }

    static POINT Middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

    // Presses at one point, moves through the others and lets go at the last.
    void Drag(std::initializer_list<POINT> points) {
        m_backend.AdvanceClock(1000); // no double click with the press before
        auto it = points.begin();
        m_backend.MouseMove(it->x, it->y);
        m_backend.MouseButton(NerMouseButton::Left, true);
        for (++it; it != points.end(); ++it)
            m_backend.MouseMove(it->x, it->y);
        // The release has to be queued before Pump: the press starts a loop in the bar that ends
        // with the button, and nothing else would let go. Moves that wait together may merge, so
        // only the press and the last place can be relied on.
        m_backend.MouseButton(NerMouseButton::Left, false);
        Pump();
    }

    // Holds the button down at a point while a helper thread moves the clock; the loop's
    // message filter lets go after the given number of repeat timers.
    void Hold(POINT at, int timers) {
        // Both counters are reset before the hook is set, since Filter reads them as soon as the
        // loop runs.
        s_timers = 0;
        s_releaseAfter = timers;
        // WH_MSGFILTER shows the messages taken by the bar's own loop, which the test could not
        // otherwise see while Pump is busy. The hook is for this thread alone and is removed at
        // the end, so later tests are not affected.
        HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &Filter, nullptr, NerPlatformThreadId());
        ASSERT_NE(nullptr, hook);
        m_backend.AdvanceClock(1000);
        m_backend.MouseMove(at.x, at.y);
        m_backend.MouseButton(NerMouseButton::Left, true);
        std::atomic<bool> done{false};
        // Pump does not come back until the button is up, and the repeat timers need the clock to
        // move meanwhile. A second thread therefore advances it by 10 ms about every millisecond.
        // How fast that runs does not matter, because the release is counted in timers and not in
        // time.
        std::thread clock([&] {
            while (!done.load()) {
                m_backend.AdvanceClock(10);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        Pump();
        // The thread must be stopped and joined before Hold returns, as it uses the local flag and
        // the backend.
        done = true;
        clock.join();
        UnhookWindowsHookEx(hook);
    }

    static LRESULT Filter(int code, WPARAM wp, LPARAM lp) {
        auto* msg = reinterpret_cast<MSG*>(lp);
        // The comparison is for equality, so the release is given once, at the wanted timer. The
        // filter sees the message before it is handled, and that last timer still gives its
        // request.
        if (code == MSGF_SCROLLBAR && msg->message == WM_TIMER && ++s_timers == s_releaseAfter)
            s_backend->MouseButton(NerMouseButton::Left, false);
        return CallNextHookEx(nullptr, code, wp, lp);
    }

    // Presses at the first point and moves through the others one at a time, each move given
    // once the bar's loop has taken the one before (moves waiting together would merge), then
    // lets go.
    void DragStepwise(std::vector<POINT> points) {
        // The first point is for the press and is taken out here, so the list has to hold at least
        // one.
        s_steps = std::vector<POINT>(points.begin() + 1, points.end());
        HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &StepFilter, nullptr, NerPlatformThreadId());
        ASSERT_NE(nullptr, hook);
        m_backend.AdvanceClock(1000);
        m_backend.MouseMove(points[0].x, points[0].y);
        m_backend.MouseButton(NerMouseButton::Left, true);
        // Queues the first move before the loop starts. From then on StepFilter asks for the next
        // one each time a move is taken, and once the list is empty NextStep gives the release
        // that ends the loop.
        NextStep();
        Pump();
        UnhookWindowsHookEx(hook);
    }

    static void NextStep() {
        if (s_steps.empty()) {
            s_backend->MouseButton(NerMouseButton::Left, false);
            return;
        }
        // Copied out before the erase, which would invalidate a reference to the first element.
        POINT p = s_steps.front();
        s_steps.erase(s_steps.begin());
        s_backend->MouseMove(p.x, p.y);
    }

    static LRESULT StepFilter(int code, WPARAM wp, LPARAM lp) {
        auto* msg = reinterpret_cast<MSG*>(lp);
        // Both kinds of move count, because the pointer may be reported over the client area or
        // over the frame during a drag.
        if (code == MSGF_SCROLLBAR && (msg->message == WM_MOUSEMOVE || msg->message == WM_NCMOUSEMOVE))
            NextStep();
        return CallNextHookEx(nullptr, code, wp, lp);
    }

    static inline std::vector<POINT> s_steps;

    static inline CNerHeadlessBackend* s_backend = nullptr;
    static inline int s_timers = 0;
    static inline int s_releaseAfter = 0;
};

TEST_F(ScrollBarTest, ScrollInfoRoundTripsClampThePositionAndThePage) {
    HWND h = MakeTop("w", WS_OVERLAPPEDWINDOW | WS_VSCROLL);
    // The rows run on one bar, so those with a partial mask build on the values before them. The
    // last position is max - page + 1: for 0..100 with a page of 10 it is 91, and for -50..50 with
    // 20 it is 31. A page of 20 over 0..9 is first cut to the ten positions there are, which
    // leaves 0 as the only place. At the end, raising the page to 150 over 0..200 pulls 101 back
    // to 51.
    struct Row {
        SCROLLINFO set;
        int min, max;
        UINT page;
        int pos;
    } rows[] = {
        {Info(SIF_ALL, 0, 100, 10, 95), 0, 100, 10, 91}, // the last position is max - page + 1
        {Info(SIF_ALL, 0, 100, 1, 100), 0, 100, 1, 100},
        {Info(SIF_ALL, 0, 100, 0, 150), 0, 100, 0, 100}, // no page: up to max
        {Info(SIF_ALL, 0, 100, 10, -5), 0, 100, 10, 0},
        {Info(SIF_ALL, -50, 50, 20, 40), -50, 50, 20, 31},
        {Info(SIF_ALL, 0, 9, 20, 5), 0, 9, 10, 0},    // the page no more than the range
        {Info(SIF_ALL, 10, 5, 0, 7), 10, 10, 0, 10}, // max below min becomes min
        {Info(SIF_POS, 0, 0, 0, 30), 10, 10, 0, 10}, // the position alone keeps the rest
        {Info(SIF_RANGE, 0, 200, 0, 0), 0, 200, 0, 10},
        {Info(SIF_PAGE | SIF_POS, 0, 0, 100, 150), 0, 200, 100, 101},
        {Info(SIF_PAGE, 0, 0, 150, 0), 0, 200, 150, 51}, // a bigger page pulls the position back
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.set.fMask) + " " + std::to_string(r.set.nMin) + ".." +
                     std::to_string(r.set.nMax) + " page " + std::to_string(r.set.nPage) + " pos " +
                     std::to_string(r.set.nPos));
        // The answer is the position after clamping, not the one asked for, and the three ways to
        // read it back have to agree with it.
        EXPECT_EQ(r.pos, SetScrollInfo(h, SB_VERT, &r.set, TRUE));
        // Filled with values no row expects, so a member left unwritten is noticed.
        SCROLLINFO got = Info(SIF_ALL, -1, -1, 999, -1);
        ASSERT_TRUE(GetScrollInfo(h, SB_VERT, &got));
        EXPECT_EQ(r.min, got.nMin);
        EXPECT_EQ(r.max, got.nMax);
        EXPECT_EQ(r.page, got.nPage);
        EXPECT_EQ(r.pos, got.nPos);
        EXPECT_EQ(r.pos, got.nTrackPos) << "outside a drag the track position is the position";
        EXPECT_EQ(r.pos, GetScrollPos(h, SB_VERT));
    }
}

TEST_F(ScrollBarTest, TheOlderCallsAndTheirAnswers) {
    HWND h = MakeTop("w", WS_OVERLAPPEDWINDOW | WS_VSCROLL);
    int lo = -1, hi = -1;
    ASSERT_TRUE(GetScrollRange(h, SB_VERT, &lo, &hi));
    EXPECT_EQ(0, lo) << "a window's bars start at 0..100";
    EXPECT_EQ(100, hi);
    EXPECT_EQ(0, SetScrollPos(h, SB_VERT, 40, TRUE)) << "the previous position";
    // The answer is again the old position, 40, while 500 is clamped to 100. Without a page the
    // position may go up to the maximum itself.
    EXPECT_EQ(40, SetScrollPos(h, SB_VERT, 500, TRUE));
    EXPECT_EQ(100, GetScrollPos(h, SB_VERT));
    EXPECT_TRUE(SetScrollRange(h, SB_VERT, 0, 60, TRUE));
    EXPECT_EQ(60, GetScrollPos(h, SB_VERT)) << "the position follows a smaller range";

    // A bar the window never had answers nothing.
    SCROLLINFO si = Info(SIF_ALL, 0, 0, 0, 0);
    // Cleared so that the error below is known to come from the failed call.
    NerSetLastError(0);
    EXPECT_FALSE(GetScrollInfo(h, SB_HORZ, &si));
    EXPECT_EQ(ERROR_NO_SCROLLBARS, NerGetLastError());
    si.fMask = 0;
    EXPECT_FALSE(GetScrollInfo(h, SB_VERT, &si)) << "nothing asked";
    EXPECT_FALSE(GetScrollInfo(h, 7, &si));
    EXPECT_FALSE(GetScrollInfo(reinterpret_cast<HWND>(static_cast<intptr_t>(0x7777)), SB_VERT, &si));
    // The span from the lowest to the highest bound is 4294967294, more than a signed 32-bit
    // number can hold, so the range is refused with its own error.
    EXPECT_FALSE(SetScrollRange(h, SB_VERT, -0x7FFFFFFF, 0x7FFFFFFF, TRUE));
    EXPECT_EQ(ERROR_INVALID_SCROLLBAR_RANGE, NerGetLastError());
}

TEST_F(ScrollBarTest, AnotherThreadSetsAndReadsAWindowsBar) {
    HWND h = MakeScrolled();
    int seen = -1;
    std::thread other([&] {
        // Only the position is in the mask, so the range and page set by MakeScrolled stay. 70 is
        // below the last position, 91, and is kept as it is.
        SCROLLINFO si = Info(SIF_POS, 0, 0, 0, 70);
        SetScrollInfo(h, SB_VERT, &si, TRUE);
        seen = GetScrollPos(h, SB_VERT);
    });
    // After the join the value written to seen may be read here without further locking.
    other.join();
    EXPECT_EQ(70, seen);
    EXPECT_EQ(70, GetScrollPos(h, SB_VERT));
    // The bar is drawn again by the window's own thread, with its frame.
    m_log.Start();
    // The setting thread only marks the frame. The painting has to appear while the window's own
    // thread runs its messages, so the log covers just this Pump.
    Pump();
    m_log.Stop();
    bool framePainted = false;
    for (const std::string& l : m_log.LinesOf(h))
        framePainted |= l.find("WM_NCPAINT") != std::string::npos;
    EXPECT_TRUE(framePainted);
}

TEST_F(ScrollBarTest, TheGeometryOfABarsParts) {
    // A bar of 200 with two arrows of 17 leaves a track of 166. A page of 10 out of 101 gives a
    // thumb of 166 * 10 / 101 = 16, so 150 pixels are left for 91 steps. Position 50 puts it 50 *
    // 150 / 91 = 82 pixels in, from 99 to 115. A bar of 40 leaves a track of 6, less than the
    // smallest thumb of 8, and shows none; one of 30 splits its length into two arrows of 15.
    struct Row {
        const char* what;
        RECT bar;
        bool vertical;
        int min, max;
        UINT page;
        int pos;
        UINT off;
        int arrow;
        const char* thumb; // "" for none
    } rows[] = {
        {"page 10 of 101 at 50", {0, 0, 17, 200}, true, 0, 100, 10, 50, 0, 17, "0,99,17,115"},
        {"at the top", {0, 0, 17, 200}, true, 0, 100, 10, 0, 0, 17, "0,17,17,33"},
        {"at the end", {0, 0, 17, 200}, true, 0, 100, 10, 91, 0, 17, "0,167,17,183"},
        {"no page: the arrow's length", {0, 0, 17, 200}, true, 0, 100, 0, 100, 0, 17, "0,166,17,183"},
        {"a small page: at least 8", {0, 0, 17, 200}, true, 0, 999, 1, 0, 0, 17, "0,17,17,25"},
        {"horizontal", {10, 5, 210, 22}, false, 0, 100, 10, 50, 0, 17, "109,5,125,22"},
        {"nothing to scroll", {0, 0, 17, 200}, true, 0, 9, 10, 0, 0, 17, ""},
        {"disabled", {0, 0, 17, 200}, true, 0, 100, 10, 50, ESB_DISABLE_BOTH, 17, ""},
        {"too short for the thumb", {0, 0, 17, 40}, true, 0, 100, 10, 50, 0, 17, ""},
        {"shorter than two arrows", {0, 0, 17, 30}, true, 0, 100, 10, 50, 0, 15, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ScrollBarState s;
        s.min = r.min;
        s.max = r.max;
        s.page = r.page;
        s.pos = r.pos;
        s.arrowsOff = r.off;
        NerScrollGeometry g = NerScrollGeometryOf(r.bar, r.vertical, s, 96);
        EXPECT_EQ(r.arrow, g.arrowLength);
        // The table writes a missing thumb as "", so each empty rectangle counts as the same
        // answer, whatever its coordinates.
        EXPECT_EQ(std::string(r.thumb), RectIsEmpty(g.thumb) ? std::string() : Str(g.thumb));
    }
    // The part under a point, and the position a thumb place stands for.
    ScrollBarState s;
    s.page = 10;
    s.pos = 50;
    NerScrollGeometry g = NerScrollGeometryOf(RECT{0, 0, 17, 200}, true, s, 96);
    // The parts meet without gaps and each starts on its first pixel: 98 is still track, 99 is
    // thumb, 115 is track again and 183 is the second arrow. x = 17 is already outside, since the
    // right edge is exclusive.
    EXPECT_EQ(kScrollArrowBefore, NerScrollPartAt(g, POINT{8, 5}));
    EXPECT_EQ(kScrollPageBefore, NerScrollPartAt(g, POINT{8, 98}));
    EXPECT_EQ(kScrollThumb, NerScrollPartAt(g, POINT{8, 99}));
    EXPECT_EQ(kScrollPageAfter, NerScrollPartAt(g, POINT{8, 115}));
    EXPECT_EQ(kScrollArrowAfter, NerScrollPartAt(g, POINT{8, 183}));
    EXPECT_EQ(kScrollNone, NerScrollPartAt(g, POINT{17, 100}));
    // Places off either end are clamped, to 0 and to 91. The thumb's own place has to give back
    // its own position: 82 pixels in is 82 * 91 / 150 = 49.7, so the result must be rounded and
    // not cut to 49.
    EXPECT_EQ(0, NerScrollPosForThumb(g, s, -20));
    EXPECT_EQ(50, NerScrollPosForThumb(g, s, g.thumbStart - g.arrowLength)) << "where it is";
    EXPECT_EQ(91, NerScrollPosForThumb(g, s, 1000));
}

TEST_F(ScrollBarTest, TheClientAreaShrinksByTheBars) {
    struct Row {
        DWORD bars;
        int width, height;
    } rows[] = {
        {0, 384, 261},
        {WS_VSCROLL, 384 - 17, 261},
        {WS_HSCROLL, 384, 261 - 17},
        {WS_VSCROLL | WS_HSCROLL, 384 - 17, 261 - 17},
    };
    // The table below takes off 17 for each bar, so the system's sizes are checked first. If they
    // differ, the test stops here and not at a puzzling client size.
    ASSERT_EQ(17, GetSystemMetrics(SM_CXVSCROLL));
    ASSERT_EQ(17, GetSystemMetrics(SM_CYHSCROLL));
    for (const Row& r : rows) {
        HWND h = MakeTop("w", WS_OVERLAPPEDWINDOW | r.bars);
        RECT c{};
        GetClientRect(h, &c);
        EXPECT_EQ(r.width, c.right) << r.bars;
        EXPECT_EQ(r.height, c.bottom) << r.bars;
        DestroyWindow(h);
    }
    // ShowScrollBar adds and takes away the bars, the client area following.
    HWND h = MakeTop("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    RECT c{};
    EXPECT_TRUE(ShowScrollBar(h, SB_BOTH, TRUE));
    GetClientRect(h, &c);
    // Both bars take their share, 384 - 17 = 367 and 261 - 17 = 244. Hiding the vertical one gives
    // back the width alone, and the style bits follow the calls.
    EXPECT_EQ("0,0,367,244", Str(c));
    EXPECT_TRUE(ShowScrollBar(h, SB_VERT, FALSE));
    GetClientRect(h, &c);
    EXPECT_EQ("0,0,384,244", Str(c));
    EXPECT_EQ(WS_HSCROLL, static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)) & (WS_HSCROLL | WS_VSCROLL));
}

TEST_F(ScrollBarTest, AWindowsBarIsHiddenOrGreyedWhenItsRangeStopsScrolling) {
    HWND h = MakeScrolled();
    // Reads the style anew at each call, because SetScrollInfo itself switches the bar's bit.
    auto style = [&] { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); };
    // The range 0..9 has ten positions and the page shows all ten, so there is nothing to scroll.
    // Without SIF_DISABLENOSCROLL this hides the bar, and the client area grows back to 384.
    SCROLLINFO fits = Info(SIF_RANGE | SIF_PAGE, 0, 9, 10, 0);
    SetScrollInfo(h, SB_VERT, &fits, TRUE);
    EXPECT_EQ(0u, style() & WS_VSCROLL) << "hidden";
    RECT c{};
    GetClientRect(h, &c);
    EXPECT_EQ(384, c.right);
    SCROLLINFO more = Info(SIF_RANGE | SIF_PAGE, 0, 100, 10, 0);
    SetScrollInfo(h, SB_VERT, &more, TRUE);
    EXPECT_NE(0u, style() & WS_VSCROLL) << "shown again";

    // The same values with this flag keep the bar in place but grey it and take its thumb away.
    fits.fMask |= SIF_DISABLENOSCROLL;
    SetScrollInfo(h, SB_VERT, &fits, TRUE);
    EXPECT_NE(0u, style() & WS_VSCROLL) << "kept, greyed";
    SCROLLBARINFO sbi{};
    sbi.cbSize = sizeof sbi;
    ASSERT_TRUE(GetScrollBarInfo(h, OBJID_VSCROLL, &sbi));
    // Entry 0 describes the bar as a whole and the later ones its parts, indexed by the same
    // numbers as the parts of the geometry.
    EXPECT_NE(0u, sbi.rgstate[0] & STATE_SYSTEM_UNAVAILABLE);
    EXPECT_NE(0u, sbi.rgstate[kScrollThumb] & STATE_SYSTEM_INVISIBLE);
    SetScrollInfo(h, SB_VERT, &more, TRUE);
    ASSERT_TRUE(GetScrollBarInfo(h, OBJID_VSCROLL, &sbi));
    EXPECT_EQ(0u, sbi.rgstate[0]) << "enabled again once it scrolls";
    EXPECT_EQ(0u, sbi.rgstate[kScrollThumb]);
}

TEST_F(ScrollBarTest, GetScrollBarInfoGivesTheBarsPlaceAndParts) {
    HWND h = MakeScrolled();
    NerScrollGeometry g = Geometry(h, SB_VERT);
    SCROLLBARINFO sbi{};
    sbi.cbSize = sizeof sbi;
    ASSERT_TRUE(GetScrollBarInfo(h, OBJID_VSCROLL, &sbi));
    EXPECT_EQ(Str(g.bar), Str(sbi.rcScrollBar));
    // The window ends at 500,400 with a border of 8, so the bar ends at 492 and starts 17 before
    // it. It stops at 375, where the horizontal bar begins; that one in turn ends at 475, and the
    // 17 by 17 square left over is the corner box.
    EXPECT_EQ("475,131,492,375", Str(sbi.rcScrollBar)) << "beside the client area, above the corner box";
    EXPECT_EQ(17, sbi.dxyLineButton);
    // The thumb's ends are given from the bar's own start and not in screen coordinates, hence the
    // subtraction.
    EXPECT_EQ(g.thumb.top - g.bar.top, sbi.xyThumbTop);
    EXPECT_EQ(g.thumb.bottom - g.bar.top, sbi.xyThumbBottom);
    ASSERT_TRUE(GetScrollBarInfo(h, OBJID_HSCROLL, &sbi));
    EXPECT_EQ("108,375,475,392", Str(sbi.rcScrollBar));
    sbi.cbSize = 3;
    EXPECT_FALSE(GetScrollBarInfo(h, OBJID_VSCROLL, &sbi));
    sbi.cbSize = sizeof sbi;
    // A bar that was hidden is still known to the window, so the call succeeds and reports it as
    // invisible instead of failing.
    ShowScrollBar(h, SB_HORZ, FALSE);
    ASSERT_TRUE(GetScrollBarInfo(h, OBJID_HSCROLL, &sbi));
    EXPECT_NE(0u, sbi.rgstate[0] & STATE_SYSTEM_INVISIBLE);
}

TEST_F(ScrollBarTest, TheHitTestNamesTheBars) {
    HWND h = MakeScrolled();
    NerScrollGeometry v = Geometry(h, SB_VERT), hz = Geometry(h, SB_HORZ);
    // WM_NCHITTEST takes screen coordinates, which is what Geometry gives.
    auto hit = [&](POINT p) { return SendMessageW(h, WM_NCHITTEST, 0, MAKEPOINTLPARAM(p.x, p.y)); };
    EXPECT_EQ(HTVSCROLL, hit(Middle(v.arrowBefore)));
    EXPECT_EQ(HTVSCROLL, hit(Middle(v.thumb)));
    EXPECT_EQ(HTHSCROLL, hit(Middle(hz.track)));
    EXPECT_EQ(HTCLIENT, hit(POINT{v.bar.left - 1, Middle(v.bar).y}));
}

TEST_F(ScrollBarTest, EachPartOfAFramesBarGivesItsRequests) {
    HWND h = MakeScrolled();
    RecordRequests();
    NerScrollGeometry v = Geometry(h, SB_VERT), hz = Geometry(h, SB_HORZ);
    // The points on the track lie 3 pixels to either side of the thumb, close enough to show where
    // the thumb ends. A press on the thumb without moving it gives its position, 50, but no
    // SB_THUMBTRACK. The corner box belongs to neither bar and gives nothing.
    struct Row {
        const char* what;
        POINT at;
        std::vector<std::string> requests;
    } rows[] = {
        {"up arrow", Middle(v.arrowBefore), {"V SB_LINEUP", "V SB_ENDSCROLL"}},
        {"track above the thumb", POINT{Middle(v.bar).x, v.thumb.top - 3}, {"V SB_PAGEUP", "V SB_ENDSCROLL"}},
        {"thumb, not moved", Middle(v.thumb), {"V SB_THUMBPOSITION 50", "V SB_ENDSCROLL"}},
        {"track below the thumb", POINT{Middle(v.bar).x, v.thumb.bottom + 3}, {"V SB_PAGEDOWN", "V SB_ENDSCROLL"}},
        {"down arrow", Middle(v.arrowAfter), {"V SB_LINEDOWN", "V SB_ENDSCROLL"}},
        {"left arrow", Middle(hz.arrowBefore), {"H SB_LINEUP", "H SB_ENDSCROLL"}},
        {"track left of the thumb", POINT{hz.thumb.left - 3, Middle(hz.bar).y}, {"H SB_PAGEUP", "H SB_ENDSCROLL"}},
        {"track right of the thumb", POINT{hz.thumb.right + 3, Middle(hz.bar).y},
         {"H SB_PAGEDOWN", "H SB_ENDSCROLL"}},
        {"right arrow", Middle(hz.arrowAfter), {"H SB_LINEDOWN", "H SB_ENDSCROLL"}},
        {"the corner box", POINT{v.bar.left + 3, hz.bar.top + 3}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Requests().clear();
        // The same point twice makes a plain click: press, a move that goes nowhere, and release.
        Drag({r.at, r.at});
        EXPECT_EQ(Join(r.requests), Join(Requests()));
        EXPECT_EQ(nullptr, GetCapture()) << "the capture ends with the press";
    }
}

TEST_F(ScrollBarTest, DraggingTheThumbTracksAndEndsAtItsLastPlace) {
    HWND h = MakeScrolled();
    RecordRequests();
    std::vector<std::string> seen;
    // Takes the place of the vertical handler from RecordRequests in order to look at the bar
    // during each request. It does not set the position, so nPos stays at 50 while nTrackPos
    // follows the mouse, and the thumb springs back to its old place at the end.
    Handlers()[WM_VSCROLL] = [&](HWND hw, UINT, WPARAM wp, LPARAM, LRESULT& r) {
        SCROLLINFO si = Info(SIF_ALL, 0, 0, 0, 0);
        GetScrollInfo(hw, SB_VERT, &si);
        SCROLLBARINFO sbi{};
        sbi.cbSize = sizeof sbi;
        GetScrollBarInfo(hw, OBJID_VSCROLL, &sbi);
        std::string thumb = " thumb at " + std::to_string(sbi.xyThumbTop) +
                            ((sbi.rgstate[kScrollThumb] & STATE_SYSTEM_PRESSED) ? " pressed" : "");
        seen.push_back(std::string(CodeName(LOWORD(wp))) + " " + std::to_string(HIWORD(wp)) + " track " +
                       std::to_string(si.nTrackPos) + " pos " + std::to_string(si.nPos) + thumb);
        r = 0;
        return true;
    };
    NerScrollGeometry v = Geometry(h, SB_VERT);
    POINT grab = Middle(v.thumb);
    // Track 210 long, thumb 20: 190 pixels for the 91 positions.
    ASSERT_EQ(210, v.track.bottom - v.track.top);
    ASSERT_EQ(20, v.thumbLength);
    // The thumb starts 50 * 190 / 91 = 104 pixels into the track. 30 pixels further is 134, and
    // 134 * 91 / 190 gives 64. The next move goes only across and keeps the position, so it gives
    // no request. These steps must come one at a time, as merged moves would lose the stop at 64.
    DragStepwise({grab, POINT{grab.x, grab.y + 30}, POINT{grab.x + 4, grab.y + 30}, POINT{grab.x, grab.y - 200}});
    // The thumb shows where it is dragged (the arrow and 64 * 190 / 91 pixels), held down.
    std::vector<std::string> expected{
        "SB_THUMBTRACK 64 track 64 pos 50 thumb at 150 pressed", // 30 pixels on; across gives nothing
        "SB_THUMBTRACK 0 track 0 pos 50 thumb at 17 pressed",    // above the bar, on the caption: the top
        "SB_THUMBPOSITION 0 track 0 pos 50 thumb at 17 pressed",
        "SB_ENDSCROLL 0 track 50 pos 50 thumb at 121", // back at the position the application kept
    };
    EXPECT_EQ(Join(expected), Join(seen));
}

TEST_F(ScrollBarTest, HoldingAnArrowRepeatsTheRequestByTheTimer) {
    HWND h = MakeScrolled();
    RecordRequests();
    NerScrollGeometry v = Geometry(h, SB_VERT);
    // The press gives the first request and each of the three timers another, which makes four
    // before the end of scrolling.
    Hold(Middle(v.arrowAfter), 3);
    std::vector<std::string> expected{"V SB_LINEDOWN", "V SB_LINEDOWN", "V SB_LINEDOWN", "V SB_LINEDOWN",
                                      "V SB_ENDSCROLL"};
    EXPECT_EQ(Join(expected), Join(Requests()));
    EXPECT_EQ(nullptr, GetCapture());
}

TEST_F(ScrollBarTest, APageRepeatStopsOnceTheThumbReachesThePointer) {
    HWND h = MakeScrolled();
    RecordRequests();
    // Kept by value, because the entry in the table is replaced next and the new handler still
    // calls the old one to log the request.
    auto record = Handlers()[WM_VSCROLL];
    // The application moves by a page for each request.
    Handlers()[WM_VSCROLL] = [record](HWND hw, UINT m, WPARAM wp, LPARAM lp, LRESULT& r) {
        if (LOWORD(wp) == SB_PAGEDOWN)
            SetScrollPos(hw, SB_VERT, GetScrollPos(hw, SB_VERT) + 10, TRUE);
        return record(hw, m, wp, lp, r);
    };
    NerScrollGeometry v = Geometry(h, SB_VERT);
    // The pointer is 143 pixels into the bar, just past the thumb's end at 141. One page moves the
    // position to 60 and the thumb to 142..162, which is now under the pointer. The timers go on,
    // but give no more pages, so there is one request and not four.
    Hold(POINT{Middle(v.bar).x, v.thumb.bottom + 2}, 3);
    EXPECT_EQ(Join({"V SB_PAGEDOWN", "V SB_ENDSCROLL"}), Join(Requests()));
    EXPECT_EQ(60, GetScrollPos(h, SB_VERT));
}

TEST_F(ScrollBarTest, DisabledArrowsSendNothing) {
    HWND h = MakeScrolled();
    RecordRequests();
    EXPECT_TRUE(EnableScrollBar(h, SB_VERT, ESB_DISABLE_UP));
    EXPECT_FALSE(EnableScrollBar(h, SB_VERT, ESB_DISABLE_UP)) << "no change";
    NerScrollGeometry v = Geometry(h, SB_VERT);
    // Not even an SB_ENDSCROLL may come from a disabled arrow, since no scrolling began. The arrow
    // at the other end is not affected.
    Drag({Middle(v.arrowBefore), Middle(v.arrowBefore)});
    EXPECT_EQ("", Join(Requests()));
    Drag({Middle(v.arrowAfter), Middle(v.arrowAfter)});
    EXPECT_EQ(Join({"V SB_LINEDOWN", "V SB_ENDSCROLL"}), Join(Requests()));
    SCROLLBARINFO sbi{};
    sbi.cbSize = sizeof sbi;
    GetScrollBarInfo(h, OBJID_VSCROLL, &sbi);
    EXPECT_EQ(static_cast<DWORD>(STATE_SYSTEM_UNAVAILABLE), sbi.rgstate[kScrollArrowBefore]);
    EXPECT_EQ(0u, sbi.rgstate[kScrollArrowAfter]);

    Requests().clear();
    EXPECT_TRUE(EnableScrollBar(h, SB_BOTH, ESB_DISABLE_BOTH));
    // The geometry from before still fits, as disabling changes neither the window's size nor the
    // arrows' places.
    Drag({Middle(v.arrowAfter), Middle(v.arrowAfter)});
    Drag({Middle(v.track), Middle(v.track)});
    EXPECT_EQ("", Join(Requests())) << "a disabled bar is dead";
}

TEST_F(ScrollBarTest, TheControlSendsToItsParentAndKeepsItsOwnValues) {
    HWND top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND bar = CreateWindowExW(0, u"ScrollBar", nullptr, WS_CHILD | WS_VISIBLE | SBS_HORZ, 10, 10, 200, 17, top,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(5)), nullptr, nullptr);
    ASSERT_NE(nullptr, bar);
    int lo = -1, hi = -1;
    // SB_CTL means that the handle is the control itself. The parent asked with the same constant
    // fails below, because it is not a scroll bar.
    ASSERT_TRUE(GetScrollRange(bar, SB_CTL, &lo, &hi));
    EXPECT_EQ(0, lo) << "a control starts with an empty range";
    EXPECT_EQ(0, hi);
    SCROLLINFO si = Info(SIF_ALL, 0, 100, 10, 95);
    // The control clamps as a window's bar does: 100 - 10 + 1 = 91. The messages and the functions
    // work on the same values, so each can read what the other set.
    EXPECT_EQ(91, SetScrollInfo(bar, SB_CTL, &si, TRUE));
    EXPECT_EQ(91, SendMessageW(bar, SBM_GETPOS, 0, 0));
    EXPECT_EQ(91, SendMessageW(bar, SBM_SETPOS, 20, TRUE)) << "the previous position";
    EXPECT_EQ(20, GetScrollPos(bar, SB_CTL));
    EXPECT_FALSE(GetScrollInfo(top, SB_CTL, &si)) << "SB_CTL is for the control only";
    Pump();

    // Begins after the values are set and the messages pumped, so the list holds only what the
    // mouse and the keys give.
    RecordRequests();
    RECT wr{};
    GetWindowRect(bar, &wr);
    Drag({POINT{wr.right - 5, wr.top + 8}, POINT{wr.right - 5, wr.top + 8}});
    Drag({POINT{wr.left + 5, wr.top + 8}, POINT{wr.left + 5, wr.top + 8}});
    // Sent straight to the control, so it does not need the focus. The key going down gives the
    // request and the key coming up the end of scrolling; Home is not released here, so its SB_TOP
    // stands alone.
    SendMessageW(bar, WM_KEYDOWN, VK_NEXT, 0);
    SendMessageW(bar, WM_KEYUP, VK_NEXT, 0);
    SendMessageW(bar, WM_KEYDOWN, VK_HOME, 0);
    std::vector<std::string> expected{
        "H SB_LINEDOWN from control", "H SB_ENDSCROLL from control", "H SB_LINEUP from control",
        "H SB_ENDSCROLL from control", "H SB_PAGEDOWN from control", "H SB_ENDSCROLL from control",
        "H SB_TOP from control",
    };
    EXPECT_EQ(Join(expected), Join(Requests()));

    // Its arrows go off through the control's message.
    EXPECT_TRUE(EnableScrollBar(bar, SB_CTL, ESB_DISABLE_RTDN));
    Requests().clear();
    Drag({POINT{wr.right - 5, wr.top + 8}, POINT{wr.right - 5, wr.top + 8}});
    EXPECT_EQ("", Join(Requests()));
    SCROLLBARINFO sbi{};
    sbi.cbSize = sizeof sbi;
    // For a control the bar is its client area, hence OBJID_CLIENT, and its rectangle is the whole
    // window.
    ASSERT_TRUE(GetScrollBarInfo(bar, OBJID_CLIENT, &sbi));
    EXPECT_EQ(Str(wr), Str(sbi.rcScrollBar));
    EXPECT_EQ(static_cast<DWORD>(STATE_SYSTEM_UNAVAILABLE), sbi.rgstate[kScrollArrowAfter]);
}

// A child that reaches under its parent's scroll bar shows only inside the parent's client area:
// the bar is drawn whole over it, as the rest of the frame is. The parent is itself a child (a
// scrolling pane in a dialog), whose frame is drawn with the top window's.
TEST_F(ScrollBarTest, AChildReachingUnderTheBarLeavesItDrawnWhole) {
    // The check is a comparison of two pixels in the middle of the bar: one on the row where the
    // child reaches under it, one 20 pixels below the child. If the child were painted over the
    // bar, the two would differ.
    HWND top = MakeTop("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, RECT{0, 0, 260, 240});
    HWND pane = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPCHILDREN, 10, 10,
                                200, 180, top, nullptr, nullptr, nullptr);
    ASSERT_NE(pane, nullptr);
    RECT client{};
    GetClientRect(pane, &client);
    // From the pane's left edge to past its right one, over the middle of the track, before the
    // bar shows (as a pane's content is laid out before it learns that it needs the bar).
    HWND child = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 70, client.right + 30, 30, pane,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    // Position 0 keeps the thumb at the top of the track, well above the child, which begins at
    // 70. Otherwise the thumb could cover one of the rows and not the other.
    SCROLLINFO si = Info(SIF_ALL, 0, 100, 10, 0);
    SetScrollInfo(pane, SB_VERT, &si, TRUE);
    Pump();
    // Paints the frames, backgrounds and children of the whole tree at once, so the picture does
    // not depend on the order of earlier partial paintings.
    RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    SCROLLBARINFO sbi{};
    sbi.cbSize = sizeof sbi;
    ASSERT_TRUE(GetScrollBarInfo(pane, OBJID_VSCROLL, &sbi));
    RECT wr{};
    GetWindowRect(top, &wr);
    RECT cr{};
    GetWindowRect(child, &cr);
    // The surface starts at the top window's corner, so the screen coordinates are made relative
    // to it.
    const int x = (sbi.rcScrollBar.left + sbi.rcScrollBar.right) / 2 - wr.left;
    const int under = (cr.top + cr.bottom) / 2 - wr.top;
    const int below = cr.bottom + 20 - wr.top;
    ASSERT_LT(below, sbi.rcScrollBar.bottom - sbi.dxyLineButton - wr.top) << "both rows lie on the track";
    auto ids = m_backend.GetSurfaceIds();
    ASSERT_FALSE(ids.empty());
    // Taken before the pixels are asked for and held to the end of the test, as the data is read
    // in place and not copied.
    NerSurfacePixelsLock lock;
    NerSurfacePixels px;
    ASSERT_TRUE(NerGuiGetSurfacePixels(ids.back(), px));
    const auto* p = reinterpret_cast<const uint32_t*>(px.data);
    // Rows follow each other without padding, so a pixel is at y * width + x. The top byte is set
    // in both values, so only the colours are compared.
    auto at = [&](int px_x, int px_y) { return p[static_cast<size_t>(px_y) * px.width + px_x] | 0xFF000000u; };
    EXPECT_EQ(at(x, below), at(x, under)) << "the track under the child's row is drawn as the track below it";
}

// The look: a window with both bars, one arrow off, and a control beside a vertical one held on
// its thumb, as a PNG; the control's paint list as text.
TEST_F(ScrollBarTest, BarsDrawAsTheirGoldenFiles) {
    HWND h = MakeTop("w", kBoth, RECT{0, 0, 220, 160});
    SCROLLINFO si = Info(SIF_ALL, 0, 100, 25, 30);
    SetScrollInfo(h, SB_VERT, &si, TRUE);
    // No page here, so the horizontal thumb has the arrow's length. With EnableScrollBar below,
    // this bar shows one grey arrow beside a live one.
    si = Info(SIF_ALL, 0, 10, 0, 0);
    SetScrollInfo(h, SB_HORZ, &si, TRUE);
    EnableScrollBar(h, SB_HORZ, ESB_DISABLE_LEFT);
    HWND bar = CreateWindowExW(0, u"ScrollBar", nullptr, WS_CHILD | WS_VISIBLE | SBS_VERT, 10, 10, 17, 80, h,
                               nullptr, nullptr, nullptr);
    // The last position for 0..20 with a page of 5 is 20 - 5 + 1 = 16, so the control is drawn
    // with its thumb at the very end.
    si = Info(SIF_ALL, 0, 20, 5, 16);
    SetScrollInfo(bar, SB_CTL, &si, TRUE);
    Pump();
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    auto ids = m_backend.GetSurfaceIds();
    ASSERT_FALSE(ids.empty());
    NerImage img;
    {
        // The lock lasts for this block only. The pixels are copied into img, so the comparison
        // with the file runs without holding it.
        NerSurfacePixelsLock lock;
        NerSurfacePixels px;
        ASSERT_TRUE(NerGuiGetSurfacePixels(ids.back(), px));
        img.width = px.width;
        img.height = px.height;
        const auto* p = reinterpret_cast<const uint32_t*>(px.data);
        img.argb.assign(p, p + static_cast<size_t>(px.width) * px.height);
        // Makes each pixel opaque, so the file is compared by colour and not by what painting left
        // in the alpha byte.
        for (uint32_t& a : img.argb)
            a |= 0xFF000000u;
    }
    ExpectGoldenPng("ner-lib/platform-gui/tests/controls/data", "scrollbars.png", img);

    // The same 17 by 80 as the control, so its whole client area fits.
    CanvasDc canvas(17, 80);
    CNerPaintRecorder rec;
    rec.Name(canvas.Dc(), "dc");
    rec.Start();
    // The message is sent and not posted, so all drawing is done when it returns and the recorder
    // holds exactly one painting of the control.
    SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT);
    rec.Stop();
    ExpectGoldenText("ner-lib/platform-gui/tests/controls/data", "scrollbar-control.txt", rec.Text());
}

} // namespace
} // namespace NER::gui::test
