// The notification area against the headless backend's fake tray host: docking, the tip's
// bound, the callback's mouse messages in both versions, balloons, a new tray manager and no
// tray at all.
#include <string>
#include <vector>

#include "platform-gui/api/win-tray.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Drives Shell_NotifyIconW and SHAppBarMessage against a backend whose tray, pointer and clock the
// tests control, then reads back surfaces, windows and callback messages. The fixture gives a test
// one owner window and one icon identity: Data fills the record, Add docks the icon and m_calls
// gathers what the callback hears. The tray is absent at first, so a test turns it on with
// SetSystemTray(true) before it expects Add to succeed. Input and clock steps reach the windows
// through messages, so a Pump has to come between such a step and the check of its effect.
constexpr UINT kCallback = WM_APP + 7;
// Has to fit in 16 bits, because version 4 of the callback carries the id in the high word of
// lParam.
constexpr UINT kIconId = 310;

class TrayTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_calls.clear();
        // Both parameters are kept raw, since their layout depends on the icon's version; each
        // test unpacks them itself.
        Handlers()[kCallback] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT&) {
            m_calls.push_back({wp, lp});
            return true;
        };
        m_owner = MakeTop("owner");
    }
    // The result of the delete is ignored: a test may have removed the icon already or never added
    // one. It comes before the base teardown, while the fixture's owner window is still there to
    // name the icon.
    void TearDown() override {
        NOTIFYICONDATAW d = Data();
        Shell_NotifyIconW(NIM_DELETE, &d);
        GuiTest::TearDown();
    }

    // The owner window and the id together name the icon, so the default of no flags is enough for
    // NIM_DELETE and NIM_SETVERSION. The callback message is filled in each time but counts only
    // when NIF_MESSAGE is among the flags.
    NOTIFYICONDATAW Data(UINT flags = 0) {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof d;
        d.hWnd = m_owner;
        d.uID = kIconId;
        d.uFlags = flags;
        d.uCallbackMessage = kCallback;
        return d;
    }

    bool Add(const std::u16string& tip = u"Korvelan ") {
        NOTIFYICONDATAW d = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
        d.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        // copy writes no terminator. Stopping at 127 of the 128 units leaves the last zero of the
        // cleared record to end the tip.
        tip.copy(d.szTip, 127);
        return Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
    }

    // Gives an empty rectangle unless exactly one icon is docked and its surface can be read, so
    // right > left tells a caller that the icon was found.
    RECT DockedRect() {
        std::vector<NerSurfaceId> docked = m_backend.GetDockedTrayIcons();
        CNerHeadlessBackend::Surface s;
        if (docked.size() != 1 || !m_backend.GetSurface(docked[0], s))
            return RECT{};
        return s.rect;
    }

    // Before NIM_SETVERSION, wp is the icon's id and lp the whole message. In version 4, wp packs
    // x and y, while lp holds the event in its low word and the id in its high word.
    struct Call {
        WPARAM wp;
        LPARAM lp;
    };
    std::vector<Call> m_calls;
    HWND m_owner = nullptr;
};

TEST_F(TrayTest, WithoutATrayManagerAddingFailsClearly) {
    EXPECT_FALSE(NerGuiHasSystemTray());
    // Cleared first, so that the error read below can only come from this Add.
    NerSetLastError(0);
    EXPECT_FALSE(Add());
    EXPECT_EQ(NerGetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    // A refused add must not leave its icon window behind.
    EXPECT_EQ(FindWindowW(u"NerTrayIconWindow", nullptr), nullptr);
    // The same call succeeds once a tray exists, so the earlier failure is not remembered.
    m_backend.SetSystemTray(true);
    EXPECT_TRUE(NerGuiHasSystemTray());
    EXPECT_TRUE(Add());
}

TEST_F(TrayTest, TheIconDocksWithItsTipCutAt127) {
    m_backend.SetSystemTray(true);
    ASSERT_TRUE(Add());
    std::vector<NerSurfaceId> docked = m_backend.GetDockedTrayIcons();
    ASSERT_EQ(docked.size(), 1u);
    CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(m_backend.GetSurface(docked[0], s));
    EXPECT_EQ(s.desc.kind, NerSurfaceKind::TrayIcon);
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.title, u"Korvelan ");

    // A record whose tip fills all 128 units without a terminator.
    NOTIFYICONDATAW d = Data(NIF_TIP);
    std::fill(std::begin(d.szTip), std::end(d.szTip), u'x');
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &d));
    ASSERT_TRUE(m_backend.GetSurface(docked[0], s));
    // The last unit gives way to the terminator: 128 units go in and 127 come out, with no reading
    // on into the field that follows.
    EXPECT_EQ(s.title, std::u16string(127, u'x'));

    // The same window and id are already registered, so a second add is refused instead of docking
    // another icon.
    NOTIFYICONDATAW twice = Data(NIF_MESSAGE);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &twice));
    NOTIFYICONDATAW gone = Data();
    // Id 311 was never added, and a modify must not create it.
    gone.uID = kIconId + 1;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &gone));
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
    EXPECT_TRUE(m_backend.GetDockedTrayIcons().empty());
}

TEST_F(TrayTest, ClicksOnTheDockedIconReachTheCallbackInEachVersion) {
    m_backend.SetSystemTray(true);
    ASSERT_TRUE(Add());
    RECT r = DockedRect();
    ASSERT_GT(r.right, r.left);
    int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    m_backend.Click(x, y, NerMouseButton::Right);
    Pump();
    std::vector<std::pair<WPARAM, LPARAM>> got;
    // Pointer moves are left out, so the result does not depend on how many of them accompany a
    // click.
    for (const Call& c : m_calls)
        if (c.lp != WM_MOUSEMOVE)
            got.push_back({c.wp, c.lp});
    std::vector<std::pair<WPARAM, LPARAM>> want = {{kIconId, WM_RBUTTONDOWN}, {kIconId, WM_RBUTTONUP}};
    EXPECT_EQ(got, want);

    NOTIFYICONDATAW d = Data();
    d.uVersion = NOTIFYICON_VERSION_4;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &d));
    m_calls.clear();
    // Keeps the two clicks apart in time. Within the double-click time the second press could
    // arrive as WM_RBUTTONDBLCLK, which the expected list does not hold.
    m_backend.AdvanceClock(1000);
    m_backend.Click(x, y, NerMouseButton::Right);
    Pump();
    std::vector<UINT> events;
    for (const Call& c : m_calls) {
        EXPECT_EQ(HIWORD(c.lp), kIconId);
        // The coordinates are signed 16-bit values: 0xFFFE means -2, as can occur on a monitor
        // left of or above the primary one.
        EXPECT_EQ(static_cast<short>(LOWORD(c.wp)), x);
        EXPECT_EQ(static_cast<short>(HIWORD(c.wp)), y);
        if (LOWORD(c.lp) != WM_MOUSEMOVE)
            events.push_back(LOWORD(c.lp));
    }
    // Version 4 adds WM_CONTEXTMENU after the release; the first click, made before the version
    // was set, got the two button messages alone.
    EXPECT_EQ(events, (std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}));
}

TEST_F(TrayTest, TheBalloonShowsBesideTheIconAndReportsClickAndTimeout) {
    m_backend.SetSystemTray(true);
    ASSERT_TRUE(Add());
    RECT icon = DockedRect();
    struct Case {
        bool click;
        UINT end;
    };
    // Both endings run on the same docked icon, so the second pass also shows that a balloon can
    // follow one that was clicked away.
    for (Case c : {Case{true, NIN_BALLOONUSERCLICK}, Case{false, NIN_BALLOONTIMEOUT}}) {
        SCOPED_TRACE(c.end);
        m_calls.clear();
        NOTIFYICONDATAW d = Data(NIF_INFO);
        // Text and title are filled to the last unit without a terminator. The 64-unit title must
        // therefore come back as 63 characters.
        std::fill(std::begin(d.szInfo), std::end(d.szInfo), u'i');
        std::fill(std::begin(d.szInfoTitle), std::end(d.szInfoTitle), u't');
        d.uTimeout = 15000;
        d.dwInfoFlags = NIIF_INFO;
        ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &d));
        Pump();
        HWND balloon = FindWindowW(u"NerTrayBalloonWindow", nullptr);
        ASSERT_NE(balloon, nullptr);
        ASSERT_TRUE(IsWindowVisible(balloon));
        char16_t title[80];
        // The buffer of 80 is larger than the title field, so a cut to 63 is the tray code's and
        // not GetWindowTextW's.
        EXPECT_EQ(std::u16string(title, GetWindowTextW(balloon, title, 80)), std::u16string(63, u't'));
        RECT b;
        GetWindowRect(balloon, &b);
        // Above the icon at the screen's foot, its right edge at the icon's.
        EXPECT_LE(b.bottom, icon.top);
        EXPECT_EQ(b.right, icon.right);
        if (c.click) {
            m_backend.Click((b.left + b.right) / 2, (b.top + b.bottom) / 2);
        } else {
            // The timeout is 15000 ms: at 14000 the balloon must still stand, and the further 1500
            // make 15500, past its end.
            m_backend.AdvanceClock(14000);
            Pump();
            EXPECT_TRUE(IsWindow(balloon));
            m_backend.AdvanceClock(1500);
        }
        Pump();
        EXPECT_FALSE(IsWindow(balloon));
        std::vector<LPARAM> events;
        // Moves and left button messages are dropped so that the list holds the balloon's own
        // notices: one show, then one end. The icon is not in version 4 here, so lp can be
        // compared whole.
        for (const Call& k : m_calls)
            if (k.lp != WM_MOUSEMOVE && k.lp != WM_LBUTTONDOWN && k.lp != WM_LBUTTONUP)
                events.push_back(k.lp);
        EXPECT_EQ(events, (std::vector<LPARAM>{NIN_BALLOONSHOW, static_cast<LPARAM>(c.end)}));
    }
}

// The balloon's client area, inside its border, holds the text as it wraps there below the
// title line (drawn for a title or for the kind's icon alone), so its last line is not cut.
TEST_F(TrayTest, TheBalloonsClientAreaHoldsItsWholeText) {
    m_backend.SetSystemTray(true);
    ASSERT_TRUE(Add());
    struct Case {
        const char16_t* title;
        DWORD kind;
        const char16_t* text;
        // Whether a title line is expected. The warning without a title still has one for its
        // icon; only the last case, with neither, has none.
        bool header;
    };
    const char16_t* longText = u"The backup of the photos folder has finished; 1234 files were copied to the "
                               u"server and 17 were left as they were, for they had not changed.";
    for (Case c : {Case{u"Korvelan", NIIF_INFO, u"3 files copied to the backup", true},
                   Case{u"", NIIF_WARNING, u"The server did not answer", true},
                   Case{u"Korvelan", NIIF_NONE, longText, true}, Case{u"", NIIF_NONE, longText, false}}) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.header);
        NOTIFYICONDATAW d = Data(NIF_INFO);
        std::u16string(c.title).copy(d.szInfoTitle, 63);
        std::u16string(c.text).copy(d.szInfo, 255);
        d.dwInfoFlags = c.kind;
        ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &d));
        Pump();
        HWND balloon = FindWindowW(u"NerTrayBalloonWindow", nullptr);
        ASSERT_NE(balloon, nullptr);
        RECT client;
        GetClientRect(balloon, &client);
        HDC dc = GetDC(balloon);
        // The wrapped height depends on the font, so the measuring is done in DEFAULT_GUI_FONT.
        // The old font goes back before the DC is released.
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        // The text has 8 pixels of margin on each side. DT_CALCRECT grows the height to fit the
        // wrapped lines, and widens the rectangle if a single word is too long, which the last
        // check of the loop catches.
        RECT text{8, 0, client.right - 8, 0};
        DrawTextW(dc, c.text, -1, &text, DT_WORDBREAK | DT_CALCRECT);
        SelectObject(dc, old);
        ReleaseDC(balloon, dc);
        // The text starts 6 pixels down, or 24 with a title line, and 6 stay free below. A text 40
        // high thus needs a client height of 70 with the line and 52 without.
        int top = 6 + (c.header ? 18 : 0);
        EXPECT_LE(top + (text.bottom - text.top) + 6, client.bottom - client.top);
        EXPECT_LE(text.right, client.right - 8);
    }
}

// The tip as the desktop's shell shows it: after the pointer rested on the icon for the hover
// time, above the icon at the screen's foot and inside the work area, a line for each line of
// the tip, following a new tip while it shows; a press takes it away until the pointer has
// left, and the leave takes it away.
TEST_F(TrayTest, TheTipShowsAboveTheIconOnceThePointerRestsAndGoesWhenItLeaves) {
    m_backend.SetSystemTray(true);
    ASSERT_TRUE(Add(u"(Korvelan Runner)\nPhotos Analyzing 40%"));
    const RECT icon = DockedRect();
    ASSERT_GT(icon.right, icon.left);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    HWND iconWindow = FindWindowW(u"NerTrayIconWindow", nullptr);
    ASSERT_NE(iconWindow, nullptr);
    // Looked up afresh on each use, so no handle is held across a tip window being destroyed and
    // made again.
    auto tipWindow = [] { return FindWindowW(u"tooltips_class32", nullptr); };
    // FindWindowW finds hidden windows too, so existence alone does not mean that the tip shows.
    auto shown = [&] { return tipWindow() != nullptr && IsWindowVisible(tipWindow()); };
    auto text = [&] {
        char16_t buf[200] = {};
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.hwnd = iconWindow;
        // The tooltip control finds a tool by its window and id together, so both must match those
        // the icon registered. The buffer of 200 holds the longest tip of 127.
        ti.uId = 1;
        ti.lpszText = buf;
        SendMessageW(tipWindow(), TTM_GETTEXTW, 200, reinterpret_cast<LPARAM>(&ti));
        return std::u16string(buf);
    };
    // Takes the double-click time as the hover time and checks both sides of it: with 500 ms, the
    // tip is still hidden at 400 and may show at 600. The move is pumped first, so that the wait
    // counts from it.
    auto rest = [&](int x, int y) {
        m_backend.MouseMove(x, y);
        Pump();
        m_backend.AdvanceClock(GetDoubleClickTime() - 100);
        Pump();
        EXPECT_FALSE(shown()) << "before the hover time";
        m_backend.AdvanceClock(200);
        Pump();
    };
    const int x = (icon.left + icon.right) / 2, y = (icon.top + icon.bottom) / 2;
    rest(x, y);
    ASSERT_TRUE(shown());
    EXPECT_EQ(text(), u"(Korvelan Runner)\nPhotos Analyzing 40%");
    RECT two{};
    GetWindowRect(tipWindow(), &two);
    EXPECT_LE(two.bottom, icon.top);
    EXPECT_GE(two.left, work.left);
    EXPECT_LE(two.right, work.right);
    EXPECT_GE(two.top, work.top);

    NOTIFYICONDATAW d = Data(NIF_TIP);
    std::u16string(u"(Korvelan Runner)\nPhotos Analyzing 40%\nMusic In Sync").copy(d.szTip, 127);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &d));
    Pump();
    ASSERT_TRUE(shown());
    EXPECT_EQ(text(), u"(Korvelan Runner)\nPhotos Analyzing 40%\nMusic In Sync");
    RECT three{};
    GetWindowRect(tipWindow(), &three);
    // Half of a two-line tip is one line plus half the padding, hence the 2 pixels of slack. With
    // 16-pixel lines and 4 of padding, 36 grows to 52, which is just 36 + 18 - 2.
    const int line = (two.bottom - two.top) / 2;
    EXPECT_GE(three.bottom - three.top, two.bottom - two.top + line - 2) << "a line more";
    EXPECT_LE(three.bottom, icon.top);
    EXPECT_GE(three.top, work.top);

    m_backend.MouseButton(NerMouseButton::Left, true);
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    EXPECT_FALSE(shown()) << "a press takes the tip away";
    // A move within the icon followed by twice the hover time: without a leave in between, this
    // must not count as a new rest.
    m_backend.MouseMove(x + 1, y);
    m_backend.AdvanceClock(2 * GetDoubleClickTime());
    Pump();
    EXPECT_FALSE(shown()) << "it stays away while the pointer stays";

    // The work area's top left corner lies away from the icon at the foot, so this move causes the
    // leave that lets the tip return.
    m_backend.MouseMove(work.left + 5, work.top + 5);
    Pump();
    rest(x, y);
    EXPECT_TRUE(shown()) << "back after the pointer left and rested again";
    m_backend.MouseMove(work.left + 5, work.top + 5);
    Pump();
    EXPECT_FALSE(shown()) << "the leave takes it away";
}

// Whatever came before, a rest on the icon shows its tip and a leave takes it away: a leave that
// never reached the icon (another loop took it from the queue) after the tip showed or after a
// press took the tip away, and a rest that came while the icon had no tip yet.
TEST_F(TrayTest, TheTipShowsOnEachRestWhenALeaveNeverCameOrTheFirstRestFoundNoTip) {
    enum class Before { LeaveLostWhileShown, LeaveLostAfterAPress, RestWithoutATip };
    const struct {
        Before before;
        const char* name;
    } cases[] = {
        {Before::LeaveLostWhileShown, "a leave lost while the tip showed"},
        {Before::LeaveLostAfterAPress, "a leave lost after a press took the tip away"},
        {Before::RestWithoutATip, "a rest before the icon had a tip"},
    };
    m_backend.SetSystemTray(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Add(c.before == Before::RestWithoutATip ? u"" : u"(Korvelan Runner)\nDemo In Sync"));
        const RECT icon = DockedRect();
        ASSERT_GT(icon.right, icon.left);
        HWND iconWindow = FindWindowW(u"NerTrayIconWindow", nullptr);
        ASSERT_NE(iconWindow, nullptr);
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        auto shown = [] {
            HWND tip = FindWindowW(u"tooltips_class32", nullptr);
            return tip != nullptr && IsWindowVisible(tip);
        };
        const int x = (icon.left + icon.right) / 2, y = (icon.top + icon.bottom) / 2;
        // The offset makes the second rest a real move even where the pointer never left the icon:
        // first x, then x + 1.
        auto rest = [&](int dx) {
            m_backend.MouseMove(x + dx, y);
            Pump();
            m_backend.AdvanceClock(2 * GetDoubleClickTime());
            Pump();
        };
        // Takes WM_MOUSELEAVE out of the queue before any Pump can dispatch it, so the icon's
        // window never hears that the pointer went. The tip's state afterwards is not checked;
        // what counts is that the next rest works.
        auto leaveLost = [&] {
            m_backend.MouseMove(work.left + 5, work.top + 5);
            MSG msg;
            EXPECT_TRUE(PeekMessageW(&msg, iconWindow, WM_MOUSELEAVE, WM_MOUSELEAVE, PM_REMOVE))
                << "the script takes the leave away";
            Pump();
        };

        rest(0);
        switch (c.before) {
        case Before::LeaveLostWhileShown:
            ASSERT_TRUE(shown());
            leaveLost();
            break;
        case Before::LeaveLostAfterAPress:
            ASSERT_TRUE(shown());
            m_backend.MouseButton(NerMouseButton::Left, true);
            m_backend.MouseButton(NerMouseButton::Left, false);
            Pump();
            ASSERT_FALSE(shown());
            leaveLost();
            break;
        case Before::RestWithoutATip: {
            // An empty tip shows nothing, however long the pointer rests. The text then arrives
            // with the pointer still on the icon, and the tip is required only after the next move
            // and rest.
            EXPECT_FALSE(shown());
            NOTIFYICONDATAW d = Data(NIF_TIP);
            std::u16string(u"(Korvelan Runner)\nDemo In Sync").copy(d.szTip, 127);
            ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &d));
            Pump();
            break;
        }
        }
        rest(1);
        EXPECT_TRUE(shown()) << "the rest shows the tip";
        m_backend.MouseMove(work.left + 5, work.top + 5);
        Pump();
        EXPECT_FALSE(shown()) << "the leave takes it away";
        rest(0);
        EXPECT_TRUE(shown()) << "and the next rest shows it again";
        // The pointer leaves before the icon is deleted, so the next case begins with a fresh
        // entry. The delete itself keeps the next Add from being refused as a duplicate.
        m_backend.MouseMove(work.left + 5, work.top + 5);
        Pump();

        NOTIFYICONDATAW d = Data();
        ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
        Pump();
    }
}

// The taskbar is the band along the monitor's edge where the process's icon docked, reaching
// over the icon; it follows the icon when the tray host moves it to another edge, and there is
// none before an icon is docked.
TEST_F(TrayTest, TheTaskbarIsTheBandAlongTheEdgeWhereTheIconDocked) {
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &bar), 0u) << "no tray";
    m_backend.SetSystemTray(true);
    ASSERT_TRUE(Add());
    const RECT icon = DockedRect();
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromRect(&icon, MONITOR_DEFAULTTONEAREST), &mi);
    const RECT m = mi.rcMonitor;
    ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &bar));
    EXPECT_EQ(bar.uEdge, ABE_BOTTOM);
    // The band starts at the icon's top or the work area's foot, whichever is higher. On a monitor
    // 1080 high with the icon at 1050, a work area ending at 1040 gives 1040 to 1080, and one
    // ending at 1080 gives 1050 to 1080.
    const RECT bottom{m.left, std::min(icon.top, mi.rcWork.bottom), m.right, m.bottom};
    EXPECT_TRUE(EqualRect(&bar.rc, &bottom));

    // Where another tray host would have put it: the icon's window moves there.
    HWND window = FindWindowW(u"NerTrayIconWindow", nullptr);
    ASSERT_NE(window, nullptr);
    // Each band runs from the monitor's edge to the icon's far side: an icon from 3 to 27 at the
    // left gives a band 27 wide. The top right icon is 2 pixels from the top and 6 from the right,
    // and the top is the edge expected.
    const struct {
        const char* where;
        RECT at;
        UINT edge;
        RECT band;
    } cases[] = {
        {"top right", {m.right - 30, 2, m.right - 6, 26}, ABE_TOP, {m.left, m.top, m.right, 26}},
        {"left", {3, 300, 27, 324}, ABE_LEFT, {m.left, m.top, 27, m.bottom}},
        {"right", {m.right - 26, 300, m.right - 2, 324}, ABE_RIGHT, {m.right - 26, m.top, m.right, m.bottom}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // The size of 24 by 24 matches the rectangles in the table; only their left and top are
        // passed on.
        SetWindowPos(window, nullptr, c.at.left, c.at.top, 24, 24, SWP_NOZORDER | SWP_NOACTIVATE);
        APPBARDATA now{};
        now.cbSize = sizeof now;
        ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &now));
        EXPECT_EQ(now.uEdge, c.edge);
        EXPECT_TRUE(EqualRect(&now.rc, &c.band))
            << now.rc.left << "," << now.rc.top << "," << now.rc.right << "," << now.rc.bottom;
    }
}

TEST_F(TrayTest, ANewTrayManagerAsksTheProgramsToAddTheirIconsAgain) {
    const UINT created = RegisterWindowMessageW(u"TaskbarCreated");
    int seen = 0;
    Handlers()[created] = [&](HWND h, UINT, WPARAM, LPARAM, LRESULT&) {
        ++seen;
        NOTIFYICONDATAW d = Data();
        // An icon added under the earlier tray may still be registered, and then Add would be
        // refused as a duplicate. On the first call there is nothing to delete, and the failure is
        // ignored.
        Shell_NotifyIconW(NIM_DELETE, &d);
        EXPECT_TRUE(Add());
        return true;
    };
    // No icon has been added yet, so the message must come from the tray's arrival alone.
    m_backend.SetSystemTray(true);
    Pump();
    EXPECT_EQ(seen, 1);
    ASSERT_EQ(m_backend.GetDockedTrayIcons().size(), 1u);
    m_backend.SetSystemTray(false);
    Pump();
    // Losing the tray undocks the icon but sends no TaskbarCreated, so the count stays at 1 until
    // a tray comes back.
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(m_backend.GetDockedTrayIcons().empty());
    m_backend.SetSystemTray(true);
    Pump();
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(m_backend.GetDockedTrayIcons().size(), 1u);
}

} // namespace
} // namespace NER::gui::test
