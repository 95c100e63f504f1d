// The tooltip control: tracking tools shown, moved and hidden as tooltip surfaces, text from
// the tool, a callback and updates, the width limit, activation and the delays; tools shown by
// the mouse messages their window relays.
#include <gtest/gtest.h>

#include <functional>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Holds one visible top-level window and the tooltip control it owns. A test describes a tool with
// Info, hands it over with Send, and reads the outcome through Surface from the headless backend,
// so it checks what would stand on the screen and not just what the control answers. The tools
// belong to m_top, which is therefore also the window their notifications go to.
class GuiTooltip : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        // Created with no size, since the control takes its size from the text it shows.
        // TTS_NOPREFIX keeps an ampersand in a text as a plain character.
        m_tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX, 0, 0, 0, 0,
                                m_top, nullptr, nullptr, nullptr);
        // A fatal failure here keeps the test body from running with a null control.
        ASSERT_NE(nullptr, m_tip);
        m_log.Name(m_tip, "tip");
        Pump();
    }
    void TearDown() override {
        // The tip goes before the base comes down, the reverse of the order in SetUp.
        DestroyWindow(m_tip);
        GuiTest::TearDown();
    }
    // A tool is known by its window and id, so a second structure with the same id and other flags
    // or text addresses the tool already added; the text updates below rely on that. The rectangle
    // stays empty, and tests that relay mouse messages fill it in. The text pointer is only
    // borrowed: its buffer has to outlive the message that uses it.
    TOOLINFOW Info(UINT_PTR id, UINT flags = TTF_TRACK | TTF_ABSOLUTE, LPWSTR text = nullptr) {
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.uFlags = flags;
        ti.hwnd = m_top;
        ti.uId = id;
        ti.lpszText = text;
        return ti;
    }
    // For messages that read the structure, which is passed by address and so may be a local of
    // the caller. TTM_GETTEXTW, which writes through lpszText, is sent directly by the tests.
    LRESULT Send(UINT msg, WPARAM wp, const TOOLINFOW& ti) {
        return SendMessageW(m_tip, msg, wp, reinterpret_cast<LPARAM>(&ti));
    }
    // The tip's surface: its kind, whether it shows, where.
    bool Surface(CNerHeadlessBackend::Surface& out) {
        // Takes the first surface of the tooltip kind. False means that there is none, which is
        // different from one that exists and is hidden; out is the lookup buffer for the other
        // surfaces too, so the result has to be checked before out is read.
        for (NerSurfaceId id : m_backend.GetSurfaceIds())
            if (m_backend.GetSurface(id, out) && out.desc.kind == NerSurfaceKind::Tooltip)
                return true;
        return false;
    }
    HWND m_top = nullptr;
    HWND m_tip = nullptr;
};

TEST_F(GuiTooltip, ATrackingToolShowsMovesAndHidesAsATooltipSurface) {
    // lpszText is not const, hence the cast. The literal behind it may only be read, so a
    // structure like this must not be used to fetch a text.
    TOOLINFOW ti = Info(1, TTF_TRACK | TTF_ABSOLUTE, const_cast<char16_t*>(u"Hello there"));
    ASSERT_TRUE(Send(TTM_ADDTOOLW, 0, ti));
    EXPECT_FALSE(Send(TTM_ADDTOOLW, 0, ti)) << "one tool per window and id";
    EXPECT_EQ(1, SendMessageW(m_tip, TTM_GETTOOLCOUNT, 0, 0));
    CNerHeadlessBackend::Surface s;
    // The surface exists before anything is shown; showing and hiding change its visible flag,
    // which is why later checks assert that it is found and then look at the flag.
    ASSERT_TRUE(Surface(s));
    EXPECT_FALSE(s.visible);

    // The point is given before the activation, so the tip comes up at 300, 200 at once.
    SendMessageW(m_tip, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 200));
    Send(TTM_TRACKACTIVATE, TRUE, ti);
    Pump();
    ASSERT_TRUE(Surface(s));
    EXPECT_TRUE(s.visible);
    EXPECT_FALSE(s.activated) << "a tip takes no activation";
    EXPECT_EQ(300, s.rect.left);
    EXPECT_EQ(200, s.rect.top);
    EXPECT_GT(s.rect.right - s.rect.left, 40) << "wide enough for its text";
    EXPECT_NE(m_tip, GetActiveWindow());

    // Neither a new activation nor a pump follows: a position sent to a showing tip has to move it
    // within the message itself.
    SendMessageW(m_tip, TTM_TRACKPOSITION, 0, MAKELPARAM(310, 220));
    ASSERT_TRUE(Surface(s));
    EXPECT_EQ(310, s.rect.left);
    EXPECT_EQ(220, s.rect.top);

    // Off the monitor's right edge: kept on it unless TTF_ABSOLUTE asks for the point.
    TOOLINFOW near = Info(2, TTF_TRACK, const_cast<char16_t*>(u"Near the edge"));
    Send(TTM_ADDTOOLW, 0, near);
    // From 1275 there are 5 pixels left before 1280, fewer than the text needs. The tip has to
    // shift left until its right edge is exactly 1280, where the first tool with TTF_ABSOLUTE
    // would stay at the given point.
    SendMessageW(m_tip, TTM_TRACKPOSITION, 0, MAKELPARAM(1275, 500));
    // Tool 1 is still being tracked here. The control has one surface, so tool 2 takes it over,
    // and the deactivation below has to leave it hidden and not give it back to tool 1.
    Send(TTM_TRACKACTIVATE, TRUE, near);
    ASSERT_TRUE(Surface(s));
    EXPECT_EQ(1280, s.rect.right);
    Send(TTM_TRACKACTIVATE, FALSE, near);
    ASSERT_TRUE(Surface(s));
    EXPECT_FALSE(s.visible);

    // An inactive control shows nothing until it is active again.
    SendMessageW(m_tip, TTM_ACTIVATE, FALSE, 0);
    Send(TTM_TRACKACTIVATE, TRUE, ti);
    ASSERT_TRUE(Surface(s));
    EXPECT_FALSE(s.visible);
    SendMessageW(m_tip, TTM_ACTIVATE, TRUE, 0);
    // The request made while the control was inactive is repeated after reactivation; the test
    // does not rely on TTM_ACTIVATE alone to bring the tip back.
    Send(TTM_TRACKACTIVATE, TRUE, ti);
    ASSERT_TRUE(Surface(s));
    EXPECT_TRUE(s.visible);
    SendMessageW(m_tip, TTM_ACTIVATE, FALSE, 0);
    ASSERT_TRUE(Surface(s));
    EXPECT_FALSE(s.visible) << "deactivating hides";
}

// Tells apart when the text is fetched from when it is merely reused, by counting the requests
// that reach the tool's window, and follows the width of the tip through three texts: short, long,
// and a middle one set directly.
TEST_F(GuiTooltip, CallbackTextIsAskedEachTimeAndUpdatesResizeTheTip) {
    std::vector<std::string> asked;
    std::u16string answer = u"Short";
    Handlers()[WM_NOTIFY] = [&](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
        auto* h = reinterpret_cast<NMHDR*>(lp);
        // Showing and hiding send notifications of their own to the same handler, so the code is
        // checked before lp is taken for the larger structure.
        if (h->code == TTN_GETDISPINFOW) {
            auto* di = reinterpret_cast<NMTTDISPINFOW*>(lp);
            // Notes the id in the header, the id in wParam and whether the sender is the tip: a
            // proper request from tool 7 reads "7 7 tip".
            asked.push_back(std::to_string(h->idFrom) + " " + std::to_string(wp) +
                            (h->hwndFrom == m_tip ? " tip" : ""));
            // szText holds 80 characters with its terminator, and the copy does not check the
            // length. The longest answer here has 32, so 33 places are used; a longer one has to
            // stay below 80.
            std::copy(answer.begin(), answer.end(), di->szText);
            di->szText[answer.size()] = 0;
        }
        r = 0;
        return true;
    };
    TOOLINFOW ti = Info(7, TTF_TRACK | TTF_ABSOLUTE, LPSTR_TEXTCALLBACKW);
    Send(TTM_ADDTOOLW, 0, ti);
    SendMessageW(m_tip, TTM_TRACKPOSITION, 0, MAKELPARAM(100, 100));
    Send(TTM_TRACKACTIVATE, TRUE, ti);
    CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(Surface(s));
    int shortWidth = s.rect.right - s.rect.left;
    EXPECT_EQ(Join({"7 7 tip"}), Join(asked));
    char16_t buf[80];
    TOOLINFOW get = Info(7);
    get.lpszText = buf;
    // Fetching the text must give the last answer without a new request: the count of two further
    // down leaves no room for one made here.
    SendMessageW(m_tip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&get));
    EXPECT_EQ(u"Short", std::u16string(buf));

    // Shown again: asked again, and the longer answer widens the tip.
    answer = u"A much longer answer than before";
    // Taken down first, so that the next activation is a new showing and not a repeat on a tip
    // that is already up.
    Send(TTM_TRACKACTIVATE, FALSE, ti);
    Send(TTM_TRACKACTIVATE, TRUE, ti);
    // One request for each of the two showings, none for hiding or for TTM_GETTEXTW.
    EXPECT_EQ(2u, asked.size());
    ASSERT_TRUE(Surface(s));
    int longWidth = s.rect.right - s.rect.left;
    EXPECT_GT(longWidth, shortWidth);

    // A text of its own in place of the callback, while showing: the tip takes its size now.
    TOOLINFOW upd = Info(7, 0, const_cast<char16_t*>(u"Mid"));
    // No activation follows, so the narrower width has to come from the update itself.
    Send(TTM_UPDATETIPTEXTW, 0, upd);
    ASSERT_TRUE(Surface(s));
    EXPECT_LT(s.rect.right - s.rect.left, longWidth);
    EXPECT_EQ(2u, asked.size()) << "no callback any more";
}

// A tool without a text shows no tip, however it is asked to: an empty box stood at the pointer
// over the programs' menus and dialogs, the tip of a tool whose callback answered nothing.
TEST_F(GuiTooltip, AToolWithAnEmptyTextShowsNoTip) {
    // Starts empty, so the callback answers with a terminator alone until the last part of the
    // test.
    std::u16string answer;
    Handlers()[WM_NOTIFY] = [&](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
        auto* h = reinterpret_cast<NMHDR*>(lp);
        if (h->code == TTN_GETDISPINFOW) {
            auto* di = reinterpret_cast<NMTTDISPINFOW*>(lp);
            std::copy(answer.begin(), answer.end(), di->szText);
            di->szText[answer.size()] = 0;
        }
        r = 0;
        return true;
    };
    // One way of asking for the tip; each is run on the same tool and has to end with nothing on
    // the screen.
    struct Case {
        const char* name;
        std::function<void(TOOLINFOW&)> ask;
    };
    // The rows run in order and leave their state behind: the second replaces the callback by a
    // text of the tool's own, and the third has to put the callback back before it can use it.
    const Case cases[] = {
        {"shown by tracking", [this](TOOLINFOW& ti) { Send(TTM_TRACKACTIVATE, TRUE, ti); }},
        {"updated while shown", [this](TOOLINFOW& ti) {
             Send(TTM_TRACKACTIVATE, FALSE, ti);
             // The tool gets a real text and is activated with it first, so the empty text arrives
             // at a tip that is up and has to take it down.
             TOOLINFOW full = Info(ti.uId, 0, const_cast<char16_t*>(u"A text"));
             Send(TTM_UPDATETIPTEXTW, 0, full);
             Send(TTM_TRACKACTIVATE, TRUE, ti);
             TOOLINFOW empty = Info(ti.uId, 0, const_cast<char16_t*>(u""));
             Send(TTM_UPDATETIPTEXTW, 0, empty);
         }},
        {"updated by TTM_UPDATE", [this](TOOLINFOW& ti) {
             Send(TTM_TRACKACTIVATE, FALSE, ti);
             TOOLINFOW callback = Info(ti.uId, 0, LPSTR_TEXTCALLBACKW);
             Send(TTM_UPDATETIPTEXTW, 0, callback);
             Send(TTM_TRACKACTIVATE, TRUE, ti);
             // The callback has already answered nothing at the activation; TTM_UPDATE must not
             // bring up an empty box either.
             SendMessageW(m_tip, TTM_UPDATE, 0, 0);
         }},
    };
    TOOLINFOW ti = Info(5, TTF_TRACK | TTF_ABSOLUTE, LPSTR_TEXTCALLBACKW);
    ASSERT_TRUE(Send(TTM_ADDTOOLW, 0, ti));
    SendMessageW(m_tip, TTM_TRACKPOSITION, 0, MAKELPARAM(200, 150));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer.clear();
        c.ask(ti);
        Pump();
        CNerHeadlessBackend::Surface s;
        ASSERT_TRUE(Surface(s));
        EXPECT_FALSE(s.visible);
        // The window's own state has to agree with the surface, or a program asking the control
        // would hear of a tip that nobody sees.
        EXPECT_FALSE(IsWindowVisible(m_tip));
    }
    // A text again shows the tip.
    answer = u"Back";
    // The tool is still activated from the last row, so it is switched off and on again to make
    // the control ask for the new answer.
    Send(TTM_TRACKACTIVATE, FALSE, ti);
    Send(TTM_TRACKACTIVATE, TRUE, ti);
    CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(Surface(s));
    EXPECT_TRUE(s.visible);
}

// The tip is shown without a limit first, to have a one-line height to compare with, and then
// limited while it is up.
TEST_F(GuiTooltip, AWidthLimitBreaksTheTextIntoLines) {
    TOOLINFOW ti = Info(1, TTF_TRACK | TTF_ABSOLUTE,
                        const_cast<char16_t*>(u"one two three four five six seven eight nine ten\r\neleven"));
    Send(TTM_ADDTOOLW, 0, ti);
    SendMessageW(m_tip, TTM_TRACKPOSITION, 0, MAKELPARAM(50, 50));
    Send(TTM_TRACKACTIVATE, TRUE, ti);
    CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(Surface(s));
    RECT oneLine = s.rect;
    // The answer is the previous limit, and -1 says that there was none.
    EXPECT_EQ(-1, SendMessageW(m_tip, TTM_SETMAXTIPWIDTH, 0, 120));
    EXPECT_EQ(120, SendMessageW(m_tip, TTM_GETMAXTIPWIDTH, 0, 0));
    // Read straight after the limit is set, so the showing tip has to lay itself out again within
    // that message.
    ASSERT_TRUE(Surface(s));
    EXPECT_LE(s.rect.right - s.rect.left, 120);
    // The bound scales with the measured line, so it does not depend on the font: were one line's
    // tip 20 high, the broken text would need at least 3 * 20 - 8 = 52.
    EXPECT_GE(s.rect.bottom - s.rect.top, 3 * (oneLine.bottom - oneLine.top) - 8) << "several lines";
}

// Checks the delays in three states: derived from the double-click time, set by hand, and derived
// from an initial delay that was set.
TEST_F(GuiTooltip, DelaysFollowTheDoubleClickTimeUntilSet) {
    // Asked from the system and not written down, so the expected values follow whatever it is:
    // 500 would give 500, 5000 and 100.
    UINT dbl = GetDoubleClickTime();
    struct Row {
        WPARAM which;
        LRESULT value;
    } defaults[] = {
        {TTDT_INITIAL, static_cast<LRESULT>(dbl)},
        {TTDT_AUTOPOP, static_cast<LRESULT>(dbl * 10)},
        {TTDT_RESHOW, static_cast<LRESULT>(dbl / 5)},
    };
    for (const Row& r : defaults)
        EXPECT_EQ(r.value, SendMessageW(m_tip, TTM_GETDELAYTIME, r.which, 0)) << r.which;
    // The auto-pop is set before the initial delay, so the check below also shows that a value set
    // by hand survives a later change of the initial one. The time travels in a signed 16-bit
    // word, and 30000 still fits.
    SendMessageW(m_tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(30000, 0));
    SendMessageW(m_tip, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(200, 0));
    EXPECT_EQ(30000, SendMessageW(m_tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0));
    EXPECT_EQ(200, SendMessageW(m_tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
    EXPECT_EQ(40, SendMessageW(m_tip, TTM_GETDELAYTIME, TTDT_RESHOW, 0)) << "a fifth of the initial";
    SendMessageW(m_tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(0xFFFF, 0)); // -1: the default again
    // The default is derived from the initial delay now in force, 200 * 10 = 2000, and no longer
    // from the double-click time.
    EXPECT_EQ(2000, SendMessageW(m_tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0));
}

// Records every notification the window gets, so the final comparison also fails on an extra or
// repeated one.
TEST_F(GuiTooltip, NotificationsAndPaintingOfAShownTip) {
    std::vector<std::string> codes;
    Handlers()[WM_NOTIFY] = [&](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
        auto* h = reinterpret_cast<NMHDR*>(lp);
        // A code that is neither is kept as "other" and not dropped, so it spoils the expected
        // list.
        codes.push_back(h->code == TTN_SHOW ? "show" : h->code == TTN_POP ? "pop" : "other");
        r = 0;
        return true;
    };
    TOOLINFOW ti = Info(3, TTF_TRACK | TTF_ABSOLUTE, const_cast<char16_t*>(u"Tip"));
    Send(TTM_ADDTOOLW, 0, ti);
    // Activated before it is positioned, unlike elsewhere; the move that follows must not count as
    // a second showing, as the log allows one "show".
    Send(TTM_TRACKACTIVATE, TRUE, ti);
    SendMessageW(m_tip, TTM_TRACKPOSITION, 0, MAKELPARAM(400, 400));
    Pump();
    // The info colour inside the frame line.
    HDC dc = GetDC(m_tip);
    // The frame is one pixel wide: 0, 0 lies on it and 1, 1 already inside. The pump above let the
    // tip paint first.
    EXPECT_EQ(GetSysColor(COLOR_INFOBK), GetPixel(dc, 1, 1));
    EXPECT_EQ(GetSysColor(COLOR_WINDOWFRAME), GetPixel(dc, 0, 0));
    ReleaseDC(m_tip, dc);
    SendMessageW(m_tip, TTM_POP, 0, 0);
    // The tip is already down, so deleting its tool must not add a second "pop".
    Send(TTM_DELTOOLW, 0, ti);
    EXPECT_EQ(0, SendMessageW(m_tip, TTM_GETTOOLCOUNT, 0, 0));
    EXPECT_EQ(Join({"show", "pop"}), Join(codes));
}

// Plays one long mouse story on the virtual clock. The pointer is moved in the backend and the
// matching message is relayed by hand, then time passes and the surface is compared with the row.
TEST_F(GuiTooltip, RelayedMovesShowAToolAfterTheDelayUntilItPopsOrThePointerLeaves) {
    // No TTF_TRACK, so the tool is found by its rectangle, in the client coordinates of its
    // window. The gap from x 110 to 120 keeps the two tools apart.
    TOOLINFOW box = Info(1, 0, const_cast<char16_t*>(u"Box one"));
    box.rect = RECT{10, 10, 110, 60};
    TOOLINFOW blank = Info(2, 0, const_cast<char16_t*>(u""));
    blank.rect = RECT{120, 10, 220, 60};
    ASSERT_TRUE(Send(TTM_ADDTOOLW, 0, box));
    ASSERT_TRUE(Send(TTM_ADDTOOLW, 0, blank));
    // The delays are read from the control, so the waits below meet its timers to the millisecond
    // whatever the defaults are.
    const UINT delay = static_cast<UINT>(SendMessageW(m_tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
    const UINT autopop = static_cast<UINT>(SendMessageW(m_tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0));
    const UINT kAway = WM_APP; // the pointer moved out of the window, nothing relayed
    // Each row starts from the state the one before left, so rows cannot be moved or taken out on
    // their own.
    struct Step {
        const char* name;
        UINT message; // relayed, 0 for none; TTM_POP sent to the tip
        POINT at;     // in the window's client area
        UINT wait;
        const char* shown; // null: hidden
    };
    // The first two rows add up to exactly one delay: with 500 the tip is still hidden after 499
    // and up after 1 more. Had the second move started the delay again, that last millisecond
    // would not be enough.
    const Step steps[] = {
        {"a move onto a tool starts the delay", WM_MOUSEMOVE, {20, 20}, delay - 1, nullptr},
        {"a move inside keeps it running", WM_MOUSEMOVE, {25, 22}, 1, "Box one"},
        {"the auto-pop takes it down", 0, {}, autopop, nullptr},
        {"and it stays down while the pointer stays", WM_MOUSEMOVE, {30, 22}, delay, nullptr},
        {"a tool with no text shows nothing", WM_MOUSEMOVE, {150, 20}, delay, nullptr},
        {"coming back shows it after the delay", WM_MOUSEMOVE, {20, 20}, delay, "Box one"},
        {"a click takes it down", WM_LBUTTONDOWN, {20, 20}, 0, nullptr},
        {"and keeps it down there", WM_MOUSEMOVE, {22, 20}, delay, nullptr},
        {"TTM_POP starts afresh", TTM_POP, {}, 0, nullptr},
        {"so the next move shows it again", WM_MOUSEMOVE, {24, 20}, delay, "Box one"},
        {"leaving every tool hides it", WM_MOUSEMOVE, {300, 300}, delay, nullptr},
        {"back on the tool", WM_MOUSEMOVE, {20, 20}, delay, "Box one"},
        // The pointer goes to another window, which relays nothing.
        {"gone elsewhere, the tip follows soon", kAway, {}, 100, nullptr},
        {"a move onto the tool", WM_MOUSEMOVE, {20, 20}, 0, nullptr},
        {"with the pointer gone before the delay ends, nothing shows", kAway, {}, delay, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        POINT screen = s.at;
        ClientToScreen(m_top, &screen);
        if (s.message == TTM_POP) {
            SendMessageW(m_tip, TTM_POP, 0, 0);
        } else if (s.message == kAway) {
            // Just past the bottom right corner of the window, with no message relayed: the tip
            // has to find out by itself that the pointer has gone.
            RECT top{};
            GetWindowRect(m_top, &top);
            m_backend.MouseMove(top.right + 20, top.bottom + 20);
            Pump();
        } else if (s.message != 0) {
            // The real pointer goes first, because the place of the tip is compared with
            // GetCursorPos below; a relayed message alone would leave the pointer where it was.
            m_backend.MouseMove(screen.x, screen.y);
            Pump();
            // The two positions differ in kind: lParam is in client coordinates, like the tool's
            // rectangle, and the point at the end is on the screen.
            MSG m{m_top, s.message, 0, MAKELPARAM(s.at.x, s.at.y), GetMessageTime(), screen};
            SendMessageW(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
        }
        // Advancing the clock makes timers due, and the pump then delivers them; a wait of 0
        // checks the effect of the message alone.
        m_backend.AdvanceClock(s.wait);
        Pump();
        CNerHeadlessBackend::Surface surface;
        ASSERT_TRUE(Surface(surface));
        EXPECT_EQ(s.shown != nullptr, surface.visible);
        if (s.shown == nullptr || !surface.visible)
            continue;
        char16_t text[64] = {};
        TOOLINFOW ti = Info(1, 0, text);
        SendMessageW(m_tip, TTM_GETTEXTW, 64, reinterpret_cast<LPARAM>(&ti));
        EXPECT_EQ(std::u16string(u"Box one"), std::u16string(text));
        POINT cursor{};
        GetCursorPos(&cursor);
        EXPECT_EQ(cursor.x, surface.rect.left);
        EXPECT_GT(surface.rect.top, cursor.y) << "below the pointer";
    }
}

// Shows the tip, changes the surroundings in one way, and expects it gone without another message
// to the control. Every change is tried on a tracked and on a relayed tip, ten runs in all.
TEST_F(GuiTooltip, ATipGoesWhenItsToolIsDisabledDeactivatedOrCovered) {
    TOOLINFOW track = Info(1, TTF_TRACK | TTF_ABSOLUTE, const_cast<char16_t*>(u"Tracked"));
    TOOLINFOW box = Info(2, 0, const_cast<char16_t*>(u"Relayed"));
    box.rect = RECT{10, 10, 110, 60};
    ASSERT_TRUE(Send(TTM_ADDTOOLW, 0, track));
    ASSERT_TRUE(Send(TTM_ADDTOOLW, 0, box));
    const UINT delay = static_cast<UINT>(SendMessageW(m_tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
    RegisterClass(u"TipCover");
    // Shared by the changes that create a window and by the clean-up, which destroys whatever is
    // left in it.
    HWND other = nullptr;
    // A window of the program's over a screen rectangle, shown without taking the activation.
    auto cover = [&](RECT r) {
        other = CreateWindowExW(0, u"TipCover", u"cover", WS_POPUP, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, m_top, nullptr, nullptr, nullptr);
        ShowWindow(other, SW_SHOWNA);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool stays;
    };
    // The first row is the control run: it shows that the pumps and the 100 ms alone do not hide
    // the tip, so in the other rows the change is the cause.
    const Case cases[] = {
        {"nothing changes: it stays", [] {}, true},
        {"a modal dialog disables its window", [&] { EnableWindow(m_top, FALSE); }, false},
        {"another window takes the activation",
         [&] {
             other = CreateWindowExW(0, u"TipCover", u"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 800, 500,
                                     200, 150, nullptr, nullptr, nullptr, nullptr);
             SetForegroundWindow(other);
         },
         false},
        {"a window comes over the tool under the pointer",
         [&] {
             POINT p{};
             GetCursorPos(&p);
             cover(RECT{p.x - 5, p.y - 5, p.x + 5, p.y + 5});
         },
         false},
        {"a window comes over the tip",
         [&] {
             RECT t{};
             GetWindowRect(m_tip, &t);
             // Starts two pixels below the tip's top, so covering it in part is enough. A relayed
             // tip hangs below the pointer, so this window misses the pointer and the case stays
             // apart from the one before.
             cover(RECT{t.left - 5, t.top + 2, t.right + 5, t.bottom + 5});
         },
         false},
    };
    for (bool tracking : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tracking ? "tracking: " : "relayed: ") + c.what);
            POINT at{20, 20};
            POINT screen = at;
            ClientToScreen(m_top, &screen);
            m_backend.MouseMove(screen.x, screen.y);
            Pump();
            if (tracking) {
                SendMessageW(m_tip, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 300));
                Send(TTM_TRACKACTIVATE, TRUE, track);
            } else {
                MSG m{m_top, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y), GetMessageTime(), screen};
                SendMessageW(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
                m_backend.AdvanceClock(delay);
            }
            Pump();
            CNerHeadlessBackend::Surface surface;
            ASSERT_TRUE(Surface(surface));
            // Without this a tip that never came up would pass the rows that expect it hidden.
            ASSERT_TRUE(surface.visible) << "shown first";
            c.change();
            Pump();
            // Allows for a control that notices the change by a timer and not by a message.
            m_backend.AdvanceClock(100);
            Pump();
            ASSERT_TRUE(Surface(surface));
            EXPECT_EQ(c.stays, surface.visible);
            // Put back, and the tip down for the next case.
            if (other != nullptr)
                DestroyWindow(other);
            // Cleared so that a following row which creates no window does not destroy an old
            // handle.
            other = nullptr;
            // Enabled before it is brought to the front, since a disabled window is not to be
            // activated.
            EnableWindow(m_top, TRUE);
            SetForegroundWindow(m_top);
            if (tracking)
                Send(TTM_TRACKACTIVATE, FALSE, track);
            // Needed in the relayed runs above all: the pop starts the tool afresh, so the next
            // move onto the same spot shows it again.
            SendMessageW(m_tip, TTM_POP, 0, 0);
            Pump();
        }
    }
    // Nor does a disabled window's tool get a tip.
    EnableWindow(m_top, FALSE);
    SendMessageW(m_tip, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 300));
    // Here the window is disabled before the request, so the tip must not come up at all, where
    // the loop checked that it goes away.
    Send(TTM_TRACKACTIVATE, TRUE, track);
    Pump();
    CNerHeadlessBackend::Surface surface;
    ASSERT_TRUE(Surface(surface));
    EXPECT_FALSE(surface.visible);
    EnableWindow(m_top, TRUE);
}

} // namespace
} // namespace NER::gui::test
