// Mouse input of a host and the clicks of its elements, driven through the headless backend:
// the input is injected in screen coordinates and taken out of the queue by the host's filter
// as a display's would, and time moves only through the backend's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/tests/ui/mouse_support.h"
#include "windows-gui/ui/NerUIClick.h"
#include "windows-gui/ui/NerUIContentWrapper.h"
#include "windows-gui/ui/NerUIMouse.h"

namespace NER::gui::test {
namespace {

// A themed element showing a push-button part.
class CThemedElement : public CNerUIContentWrapperBase, public CMouseBehaviour {
public:
    // OnEvent is not overridden here, so of this element's events only the click reaches the
    // shared list. The tests read its mouse state from the element itself.
    explicit CThemedElement(const char* name) {
        m_name = name;
        SetPartKind(NerUIPartKind::PushButton);
        AddEventHandler(NerUIEvent::Click,
                        new CNerSimpleEventHandlerT<CMouseBehaviour>(this, &CMouseBehaviour::OnClick));
    }
    // Opens the wrapper's current part state to the tests, which compare it with the
    // NerUIPartState values.
    int State() { return PartStateIndex(); }
};

// For leave events found by the poll, where a test checks which elements were left and not in
// which order.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Drops each line that contains the text anywhere, so "pane" also removes "pane left up (from
// below)". Tests use it to look at one element's events without those of its parent.
std::vector<std::string> Without(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.find(part) == std::string::npos)
            out.push_back(l);
    return out;
}

// Base of the mouse suites. The tree is filled before the window is created, the cursor is parked
// outside, and each helper injects input and pumps it through before returning, so a test can
// check the result on the next line. Events gather in one static list that Take empties.
class Mouse : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        Events().clear();
        // A space element has no tracing of its own, so its clicks are counted in m_space, a
        // member of the fixture.
        m_pSpace = new CNerUISpace();
        m_space.m_name = "space";
        // The handler keeps a pointer to m_space. Members are destroyed in reverse order, m_space
        // before m_host, so TearDown has to release the host's tree while m_space still exists.
        m_pSpace->AddEventHandler(NerUIEvent::Click, new CNerSimpleEventHandlerT<CMouseBehaviour>(
                                                         &m_space, &CMouseBehaviour::OnClick));
        m_pPane->Put(m_pSpace, CNerUIRect(10, 50, 60, 80));
        // Two themed elements: one that tracks hot and pressed, one that tracks nothing.
        m_pTracking = new CThemedElement("tracking");
        // Both flags are needed for the full set of looks: hot while the cursor is over it and
        // pressed while the button is down.
        m_pTracking->SetHotTracking(true);
        m_pTracking->SetPressTracking(true);
        m_pPlain = new CThemedElement("plain");
        m_pPane->Put(m_pTracking, CNerUIRect(100, 50, 150, 80));
        m_pPane->Put(m_pPlain, CNerUIRect(200, 50, 250, 80));
        // Comes after the last Put, so the host meets the complete tree when the pane is attached.
        m_hWnd = m_host.Create();
        m_pWindow = m_host.m_pWindow;
        // A failure ends SetUp here. TearDown still runs, and the host's Destroy accepts a null
        // window.
        ASSERT_NE(nullptr, m_hWnd);
        Pump();
        POINT origin{0, 0};
        // The window sits at (100,100), but its frame and caption push the client area further in,
        // so the origin is asked for and not assumed.
        ClientToScreen(m_hWnd, &origin);
        m_origin = origin;
        // The cursor starts outside the window.
        m_backend.MouseMove(5, 5);
        Pump();
        // Forgets what the creation and the first cursor position left in the list, so a test
        // starts with no events.
        Events().clear();
    }
    // The window goes first and its last messages are pumped while the tree is still held. Only
    // then are the references dropped. A test may already have destroyed the window, which Destroy
    // checks for.
    void TearDown() override {
        m_host.Destroy();
        Pump();
        m_host.Release();
        GuiTest::TearDown();
    }

public:
    // The helpers are public because the lambdas in the case tables reach them through a plain
    // Mouse pointer, which C++ does not allow for protected members, even from a derived test
    // class.
    CNerUIHostMouse& HostMouse() { return m_pWindow->Mouse(); }
    // Moves to a point of the client area (the child rectangles are in client coordinates).
    void MoveTo(int x, int y) {
        // Input is injected in screen coordinates. With a client origin of (108,130), for
        // instance, MoveTo(20,20) injects (128,150).
        m_backend.MouseMove(m_origin.x + x, m_origin.y + y);
        Pump();
    }
    // A press comes after the double-click time, so each one starts a gesture of its own.
    void Left(bool down) {
        if (down)
            m_backend.AdvanceClock(600);
        // The 300 ms hover poll can fall due within the 600 ms just passed. Pumping here lets it
        // run before the press and not mixed in with it.
        Pump();
        LeftNow(down);
    }
    // Leaves the clock alone, so two presses in a row fall within the double-click time.
    void LeftNow(bool down) {
        m_backend.MouseButton(NerMouseButton::Left, down);
        Pump();
    }
    // (5,5) lies outside the window, and a full poll interval then passes, so on return the host
    // has noticed that the cursor is gone.
    void LeaveHostAndPoll() {
        m_backend.MouseMove(5, 5);
        Pump();
        m_backend.AdvanceClock(300);
        Pump();
    }
    // Returns the events since the last call and empties the list, so each check sees only its own
    // step.
    std::vector<std::string> Take() {
        auto e = Events();
        Events().clear();
        return e;
    }

protected:
    // Must stay above the three pointers below, whose initializers read from it: members are
    // initialized in the order of declaration.
    CMouseHost m_host;
    CMousePane* m_pPane = m_host.m_pPane;
    CMouseElement* m_pA = m_host.m_pA;
    CMouseElement* m_pB = m_host.m_pB;
    CTestWindow* m_pWindow = nullptr;
    CNerUISpace* m_pSpace = nullptr;
    CThemedElement* m_pTracking = nullptr;
    CThemedElement* m_pPlain = nullptr;
    CMouseBehaviour m_space;
    HWND m_hWnd = nullptr;
    POINT m_origin{};
};

TEST_F(Mouse, EnterMoveAndLeaveWithThePoll) {
    m_pA->m_bTraceMoves = true;
    m_pB->m_bTraceMoves = true;
    m_pPane->m_bTraceMoves = true;
    // A move is tracked twice: on WM_SETCURSOR and on the filter's message 4040.
    MoveTo(20, 20);
    // The enter events come with the first of the two trackings only. The second finds both
    // elements hovered and brings just the moves.
    EXPECT_EQ(
        (std::vector<std::string>{"a enter", "a move", "pane enter", "pane move", "a move", "pane move"}),
        Take())
        << "the deepest element first, then its ancestors";
    MoveTo(21, 22);
    EXPECT_EQ((std::vector<std::string>{"a move", "pane move", "a move", "pane move"}), Take());
    // From a to b the pane stays hovered, so it gets moves but no second enter. The leave of a
    // comes after the new elements have been served.
    MoveTo(110, 20);
    EXPECT_EQ((std::vector<std::string>{"b enter", "b move", "pane move", "a leave", "b move", "pane move"}),
              Take());
    EXPECT_TRUE(HostMouse().IsHovered(m_pB));
    EXPECT_FALSE(HostMouse().IsHovered(m_pA));

    // The cursor leaves without the window hearing of it: the poll finds it out.
    m_backend.MouseMove(5, 5);
    Pump();
    EXPECT_EQ(std::vector<std::string>{}, Take()) << "no move reached the host";
    // No earlier step of this test moved the clock, so the poll armed by the moves is still 300 ms
    // away: 299 leave it waiting and 1 more fires it.
    m_backend.AdvanceClock(299);
    Pump();
    EXPECT_EQ(std::vector<std::string>{}, Take()) << "the poll runs every 300 ms";
    m_backend.AdvanceClock(1);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"b leave", "pane leave"}), Sorted(Take()));
    EXPECT_EQ(0u, HostMouse().GetHoveredCount());
    // Ten poll intervals, enough for a timer that was still armed to show itself.
    m_backend.AdvanceClock(3000);
    Pump();
    EXPECT_EQ(std::vector<std::string>{}, Take()) << "nothing hovered: the poll is not armed again";
}

TEST_F(Mouse, ThePollStaysArmedWhileTheCursorIsInside) {
    MoveTo(20, 20);
    Take();
    // Five intervals, 1500 ms in all. Each poll finds the cursor inside and has to arm the next,
    // or the leave below would go unnoticed.
    for (int i = 0; i < 5; ++i) {
        m_backend.AdvanceClock(300);
        Pump();
    }
    EXPECT_EQ(std::vector<std::string>{}, Take()) << "a cursor inside keeps everything hovered";
    EXPECT_TRUE(HostMouse().IsHovered(m_pA));
    LeaveHostAndPoll();
    EXPECT_EQ((std::vector<std::string>{"a leave", "pane leave"}), Sorted(Take()));
}

TEST_F(Mouse, APressAndAReleaseOnTheElementClickIt) {
    MoveTo(20, 20);
    Take();
    // The expected order shows how a click arises: it is raised while a handles its own release,
    // before the walk goes on to the pane, which is why "a click" stands ahead of the pane's
    // release.
    Left(true);
    Left(false);
    EXPECT_EQ(
        (std::vector<std::string>{"a pre left down", "a left down", "pane left down (from below)",
                                  "a pre left up", "a left up", "a click", "pane left up (from below)"}),
        Take());
    EXPECT_EQ(1, m_pA->m_nClicks);
    EXPECT_EQ(0, m_pPane->m_nClicks) << "the pane only saw the gesture from below";
    EXPECT_EQ(nullptr, HostMouse().GetPressedElement());
}

TEST_F(Mouse, ALeftPressGivesTheElementTheFocus) {
    m_pA->SetProperty(NerUIProp::Focusable, true);
    MoveTo(20, 20);
    Left(true);
    EXPECT_TRUE(m_pA->HasFocus());
    // The host remembers the pressed element until the release, or until a drag begins.
    EXPECT_EQ(static_cast<INerUIElement*>(m_pA), HostMouse().GetPressedElement());
    Left(false);
}

// The gestures that end away from the element: none of them clicks it, neither at once nor
// on the next gesture whose release reaches it.
TEST_F(Mouse, AReleaseAfterDraggingOffRaisesNoClickAlsoOnTheNextGesture) {
    struct Case {
        const char* what;
        // Ends the gesture somewhere else than on a, which was pressed just before.
        std::function<void(Mouse*)> away;
    };
    const std::vector<Case> cases = {
        {"released over another element",
         [](Mouse* t) {
             t->MoveTo(110, 20);
             t->Left(false);
         }},
        {"released over the pane's own area",
         [](Mouse* t) {
             // (80,60) lies between the children, whose columns end at 60 and begin at 100, so the
             // pane itself is hit.
             t->MoveTo(80, 60);
             t->Left(false);
         }},
        {"released outside the host after the mouse left it",
         [](Mouse* t) {
             // At (5,5) the release is outside the host, so it is the leave found by the poll that
             // has to end the gesture.
             t->LeaveHostAndPoll();
             t->Left(false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same elements serve all three cases, so the counts start again for each.
        m_pA->m_nClicks = 0;
        m_pB->m_nClicks = 0;
        m_pPane->m_nClicks = 0;
        MoveTo(20, 20);
        Left(true);
        c.away(this);
        EXPECT_EQ(0, m_pA->m_nClicks) << "the release was not on the element";
        EXPECT_FALSE(NerUIHasPendingPress(m_pA)) << "the gesture ended with the release or the leave";
        EXPECT_FALSE(NerUIHasPendingPress(m_pPane));
        m_pPane->m_nClicks = 0; // the pane's own area was released on, which clicks it
        // The next gesture starts on b and ends on a: the release reaches a first, yet nobody
        // pressed a in this gesture.
        MoveTo(110, 20);
        Left(true);
        MoveTo(20, 20);
        Left(false);
        EXPECT_EQ(0, m_pA->m_nClicks) << "a press of an earlier gesture raised a click";
        EXPECT_EQ(0, m_pB->m_nClicks);
        // The release on a reaches the pane from below, and that is no click for the pane even
        // though the press on b had passed through it.
        EXPECT_EQ(0, m_pPane->m_nClicks);
        // The element still clicks on a gesture of its own.
        Left(true);
        Left(false);
        EXPECT_EQ(1, m_pA->m_nClicks);
        // Clears the hover state, so that the next case begins with the cursor outside again.
        LeaveHostAndPoll();
    }
}

// Leaving the element does not end its press, while leaving the host does. The clock stands still
// during the two moves, so no poll comes in between.
TEST_F(Mouse, DraggingOffAndBackWithinTheHostStillClicks) {
    MoveTo(20, 20);
    Left(true);
    MoveTo(110, 20);
    MoveTo(20, 20);
    Left(false);
    EXPECT_EQ(1, m_pA->m_nClicks) << "one gesture, pressed and released on the element";
}

TEST_F(Mouse, APaneClicksOnlyWhenTheReleaseReachesItFirst) {
    // A press on a child that leaves it alone counts for the pane too: released on the
    // pane's own area, the pane clicks.
    MoveTo(20, 20);
    // The press on a is not handled there and walks up, so both a and the pane have a press
    // pending when the cursor moves away.
    Left(true);
    MoveTo(80, 60);
    Left(false);
    EXPECT_EQ(0, m_pA->m_nClicks);
    EXPECT_EQ(1, m_pPane->m_nClicks);
    // Pressed and released on the child: the pane sees the release from below, no pane click.
    MoveTo(20, 20);
    Left(true);
    Left(false);
    EXPECT_EQ(1, m_pA->m_nClicks);
    EXPECT_EQ(1, m_pPane->m_nClicks);
    // Pressed on the pane's area, released on a child: the release reaches the pane from
    // below, which cancels its press.
    MoveTo(80, 60);
    Left(true);
    MoveTo(20, 20);
    Left(false);
    EXPECT_EQ(1, m_pPane->m_nClicks);
    EXPECT_EQ(1, m_pA->m_nClicks);
}

TEST_F(Mouse, ADoubleClickRaisesOneClick) {
    MoveTo(20, 20);
    Take();
    // LeftNow and not Left: the 600 ms that Left waits before a press would turn this into two
    // single clicks.
    LeftNow(true);
    LeftNow(false);
    LeftNow(true); // within the double-click time and distance: Windows reports a double click
    LeftNow(false);
    auto events = Take();
    EXPECT_EQ(1, m_pA->m_nClicks);
    // The second press arrives as "a left double" without a pre-dispatch line, and the release
    // after it raises no click, so the count stays at one.
    EXPECT_EQ((std::vector<std::string>{"a pre left down", "a left down", "a pre left up", "a left up",
                                        "a click", "a left double", "a pre left up", "a left up"}),
              Without(events, "pane"));
}

TEST_F(Mouse, TheDragBeginComesOnceAtTheSystemDragDistance) {
    // The pixel steps below depend on this value: from x 20 a move to 23 covers 3 pixels and one
    // to 24 covers 4, where the drag begins.
    ASSERT_EQ(4, GetSystemMetrics(SM_CXDRAG));
    MoveTo(20, 20);
    Left(true);
    Take();
    MoveTo(23, 20);
    EXPECT_EQ(std::vector<std::string>{}, Take()) << "3 pixels are not a drag";
    MoveTo(24, 20);
    EXPECT_EQ((std::vector<std::string>{"a drag", "pane drag (from below)"}), Take());
    // The drag begin forgets the pressed element, which keeps a second one from being raised. The
    // pending press behind the click is kept apart from it and survives.
    EXPECT_EQ(nullptr, HostMouse().GetPressedElement());
    MoveTo(40, 30);
    EXPECT_EQ(std::vector<std::string>{}, Take()) << "one drag begin a press";
    Left(false);
    EXPECT_EQ(1, m_pA->m_nClicks) << "the drag begin changes nothing of the click";
}

TEST_F(Mouse, ACapturingElementGetsMovesAndTheReleaseOutsideAndClicksOnIt) {
    // The element then sets the event's capture flag to the button state: on with the press, off
    // with the release.
    m_pA->m_bCaptureOnPress = true;
    m_pA->m_bTraceMoves = true;
    MoveTo(20, 20);
    Left(true);
    EXPECT_TRUE(HostMouse().IsCapturing(m_pA));
    EXPECT_EQ(m_hWnd, GetCapture()) << "the host holds the window capture for it";
    Take();
    // Far outside the host: only the capture brings the moves.
    m_backend.MouseMove(m_origin.x + 500, m_origin.y + 400);
    Pump();
    auto moves = Take();
    // Looks for one captured move and not for an exact list, since the number of trackings is not
    // the point here.
    EXPECT_NE(moves.end(), std::find(moves.begin(), moves.end(), "a move (capture)")) << Join(moves);
    EXPECT_TRUE(NerUIHasPendingPress(m_pA)) << "leaving the host keeps a capturing element's press";
    // A poll interval passes with the cursor outside. For an element without the capture this
    // would drop the press and lose the click.
    m_backend.AdvanceClock(300);
    Pump();
    Left(false);
    auto events = Take();
    EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "a left up (capture)")) << Join(events);
    EXPECT_EQ(1, m_pA->m_nClicks) << "the capturing element is clicked by the release outside it";
    EXPECT_FALSE(HostMouse().IsCapturing(m_pA)) << "it cleared the flag on the release";
    EXPECT_EQ(nullptr, GetCapture());
}

TEST_F(Mouse, DestroyingTheHostWhileAnElementCapturesReleasesTheCaptureSilently) {
    m_pA->m_bCaptureOnPress = true;
    MoveTo(20, 20);
    Left(true);
    ASSERT_EQ(m_hWnd, GetCapture());
    Take();
    // DestroyWindow returns after the window has handled its destruction, so the checks below need
    // no pumping.
    DestroyWindow(m_hWnd);
    EXPECT_EQ(nullptr, GetCapture());
    EXPECT_EQ(std::vector<std::string>{}, Take()) << "no event on the way out";
    // Still valid after the window is gone, because the fixture's host holds a reference to the
    // window object until TearDown.
    EXPECT_EQ(0u, HostMouse().GetCapturingCount());
}

TEST_F(Mouse, RightAndMiddleButtonsReachTheElementButNeverClick) {
    MoveTo(20, 20);
    Take();
    // All four inputs are queued before the pump, and the expected list shows that they are
    // handled in that order.
    m_backend.MouseButton(NerMouseButton::Right, true);
    m_backend.MouseButton(NerMouseButton::Right, false);
    m_backend.MouseButton(NerMouseButton::Middle, true);
    m_backend.MouseButton(NerMouseButton::Middle, false);
    Pump();
    EXPECT_EQ(
        (std::vector<std::string>{"a pre right down", "a right down", "a pre right up", "a right up",
                                  "a pre middle down", "a middle down", "a pre middle up", "a middle up"}),
        Without(Take(), "pane"));
    EXPECT_EQ(0, m_pA->m_nClicks);
}

TEST_F(Mouse, AHandledPressStopsTheWalkUp) {
    m_pA->m_bHandleButtons = true;
    MoveTo(20, 20);
    Take();
    Left(true);
    // With a answering that it handled the press, no line of the pane follows. The pre-dispatch
    // answer is a separate one and was not given.
    EXPECT_EQ((std::vector<std::string>{"a pre left down", "a left down"}), Take());
    Left(false);
}

TEST_F(Mouse, APreDispatchAnswerSwallowsTheButtonMessageButNotTheDispatch) {
    struct Case {
        bool swallow;
        size_t windowSees;
    };
    // Both cases use the same element, so the flag and the click count are set anew in each round.
    for (const Case& c : {Case{false, 1u}, Case{true, 0u}}) {
        SCOPED_TRACE(c.swallow ? "swallowed" : "passed on");
        m_pA->m_bSwallowPreDispatch = c.swallow;
        m_pA->m_nClicks = 0;
        MoveTo(20, 20);
        m_log.Start();
        // The wait inside Left matters for the second round: a press within the double-click time
        // would come as a double-click message, and the count of WM_LBUTTONDOWN would be 0
        // whatever the element answered.
        Left(true);
        Left(false);
        EXPECT_EQ(c.windowSees, m_log.Count(m_hWnd, WM_LBUTTONDOWN)) << "the window's own button message";
        m_log.Stop();
        m_log.Clear();
        EXPECT_EQ(1, m_pA->m_nClicks) << "the posted dispatch runs either way";
    }
}

TEST_F(Mouse, TakingTheCaptureAwayEmptiesTheCaptureSetSilently) {
    m_pA->m_bCaptureOnPress = true;
    MoveTo(20, 20);
    Left(true);
    ASSERT_TRUE(HostMouse().IsCapturing(m_pA));
    Take();
    HWND other = MakeTop("other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{600, 600, 700, 700});
    // Windows tells the host's window that it lost the capture, and the host answers by emptying
    // its set of capturing elements.
    SetCapture(other);
    Pump();
    EXPECT_EQ(0u, HostMouse().GetCapturingCount());
    EXPECT_EQ(std::vector<std::string>{}, Take()) << "the element is not told";
    // Gives the capture back before its window is destroyed, so the teardown starts with none
    // held.
    ReleaseCapture();
    DestroyWindow(other);
}

TEST_F(Mouse, NoMouseInputReachesTheTreeWhileAClickHandlerRunsAMessageLoop) {
    // The handler of a's click serves a press and a release on b, as a dialog's loop would.
    m_pA->m_onClick = [this] {
        // The click is raised from within the host's dispatch, and this state is what keeps the
        // nested input away from the tree.
        EXPECT_TRUE(HostMouse().IsDispatching());
        MoveTo(110, 20);
        // The press and release are pumped inside the handler, while the outer release of a is
        // still being delivered.
        LeftNow(true);
        LeftNow(false);
    };
    MoveTo(20, 20);
    Left(true);
    Left(false);
    // Gives input that might have been put off during the handler a chance to arrive, so the zero
    // count for b means dropped and not merely late.
    Pump();
    EXPECT_EQ(1, m_pA->m_nClicks);
    EXPECT_EQ(0, m_pB->m_nClicks);
    const auto events = Take();
    EXPECT_EQ(events.end(), std::find(events.begin(), events.end(), "b left down")) << Join(events);
}

TEST_F(Mouse, ButtonEventsCarryTheModifiersHeldAtTheTime) {
    MoveTo(20, 20);
    m_backend.Key(VK_SHIFT, true);
    m_backend.Key(VK_CONTROL, true);
    Pump();
    Left(true);
    // The element stores the modifiers of its latest button event, so this reads the press, and
    // the check after the release reads 0 because both keys went up in between.
    EXPECT_EQ(NerUIEvent::ModShift | NerUIEvent::ModCtrl, m_pA->m_nModifiers);
    m_backend.Key(VK_SHIFT, false);
    m_backend.Key(VK_CONTROL, false);
    Pump();
    Left(false);
    EXPECT_EQ(0u, m_pA->m_nModifiers);
}

TEST_F(Mouse, TheRightButtonAsksForTheContextMenu) {
    MoveTo(20, 20);
    Take();
    // WM_CONTEXTMENU carries a screen position, so the client point (20,20) is shifted by the
    // client origin.
    POINT pt{m_origin.x + 20, m_origin.y + 20};
    SendMessageW(m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hWnd), MAKELPARAM(pt.x, pt.y));
    EXPECT_EQ((std::vector<std::string>{"a context menu", "pane context menu"}), Take())
        << "unhandled, it bubbles to the parents";
}

// An element of the core alone, whose window side the host made, clicks as well.
TEST_F(Mouse, AnElementOfTheCoreAloneClicks) {
    // The space element brings no window side of its own. Being initialized shows that the host
    // gave it one, without which the clicks below would have nothing to rest on.
    ASSERT_TRUE(m_pSpace->IsInitialized());
    // (20,60) lies in the space's rectangle from (10,50) to (60,80).
    MoveTo(20, 60);
    Left(true);
    Left(false);
    EXPECT_EQ(1, m_space.m_nClicks);
    Left(true);
    MoveTo(110, 20);
    Left(false);
    // The count stays at the 1 of the first gesture, as the second was released over b.
    EXPECT_EQ(1, m_space.m_nClicks) << "released elsewhere";
}

// ---- themed elements ----

class MouseThemed : public Mouse {
protected:
    // Logging starts once the window stands and its first messages are through, so creation is not
    // counted.
    void SetUp() override {
        Mouse::SetUp();
        m_log.Start();
    }
    // The paints of the host since the last call.
    size_t Paints() {
        // A paint is delivered only when the queue is pumped, so this has to come before the
        // count. Several invalidations before one pump share a single WM_PAINT, so the number
        // counts paints and not changed elements.
        Pump();
        size_t n = m_log.Count(m_hWnd, WM_PAINT);
        m_log.Clear();
        return n;
    }
};

TEST_F(MouseThemed, HotAndPressedStatesFollowTheMouse) {
    ASSERT_TRUE(m_pTracking->IsInitialized());
    struct Step {
        const char* what;
        std::function<void(Mouse*)> act;
        int state;
        bool pointerOver;
        bool mouseDown;
    };
    // The steps form one sequence: each starts from the cursor and button state that the one
    // before it left, so they cannot be reordered or run alone.
    const std::vector<Step> steps = {
        {"the cursor comes onto it", [](Mouse* t) { t->MoveTo(120, 60); }, NerUIPartState::Hot, true, false},
        {"a left press", [](Mouse* t) { t->Left(true); }, NerUIPartState::Pressed, true, true},
        {"dragged off with the button down", [](Mouse* t) { t->MoveTo(80, 60); }, NerUIPartState::Normal,
         false, false},
        {"back with the button down: no pressed look until the next press",
         [](Mouse* t) { t->MoveTo(120, 60); }, NerUIPartState::Hot, true, false},
        {"released over it", [](Mouse* t) { t->Left(false); }, NerUIPartState::Hot, true, false},
        {"pressed again", [](Mouse* t) { t->Left(true); }, NerUIPartState::Pressed, true, true},
        {"released", [](Mouse* t) { t->Left(false); }, NerUIPartState::Hot, true, false},
        {"the cursor leaves the host", [](Mouse* t) { t->LeaveHostAndPoll(); }, NerUIPartState::Normal, false,
         false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act(this);
        // The look and the two flags are checked together, because coming back with the button
        // held gives Hot with the pointer over it but no mouse down.
        EXPECT_EQ(s.state, m_pTracking->State());
        EXPECT_EQ(s.pointerOver, m_pTracking->IsPointerOver());
        EXPECT_EQ(s.mouseDown, m_pTracking->IsMouseDown());
    }
    // The first click comes from the press that was dragged off, brought back and released, the
    // second from the plain press and release after it.
    EXPECT_EQ(2, m_pTracking->m_nClicks) << "dragging off and back within the host is still one gesture";
}

TEST_F(MouseThemed, OnlyAChangedPartRepaints) {
    // Uses up paints still due from the setup, so that the next count starts at zero.
    Paints();
    // (220,60) is on the plain element, which has neither tracking flag. Its pointer state
    // changes, but its look does not.
    MoveTo(220, 60);
    EXPECT_EQ(0u, Paints()) << "hovering an element without hot tracking or a forced look";
    EXPECT_TRUE(m_pPlain->IsPointerOver());
    MoveTo(80, 60);
    EXPECT_EQ(0u, Paints());
    MoveTo(120, 60);
    EXPECT_EQ(1u, Paints()) << "the hot look of a hot-tracking element";
    MoveTo(121, 61);
    EXPECT_EQ(0u, Paints()) << "a move inside changes nothing";
}

TEST_F(MouseThemed, ADisabledElementShowsDisabledAndDoesNotClick) {
    m_pTracking->SetEnabled(false);
    MoveTo(120, 60);
    Left(true);
    // Disabled wins over hot and pressed, although the cursor is over the element and the button
    // is down.
    EXPECT_EQ(NerUIPartState::Disabled, m_pTracking->State());
    EXPECT_TRUE(m_pTracking->IsMouseDown()) << "it still receives the events";
    Left(false);
    EXPECT_EQ(0, m_pTracking->m_nClicks) << "its click handlers do not run";
}

// ---- the wheel ----

class MouseWheel : public Mouse {
protected:
    void SetUp() override {
        Mouse::SetUp();
        // Only the list has a scroll bar. The inner child lies on top of it, so a search from the
        // cursor has to climb from inner to its parent.
        m_hList = MakeChild(m_hWnd, "list", 10, RECT{10, 50, 110, 150}, WS_CHILD | WS_VISIBLE | WS_VSCROLL);
        m_hInner = MakeChild(m_hList, "inner", 11, RECT{5, 5, 50, 50});
        m_hPlain = MakeChild(m_hWnd, "plain", 12, RECT{150, 50, 250, 150});
        m_hFocus = MakeChild(m_hWnd, "focus", 13, RECT{260, 50, 280, 70});
        // The focus sits on a window away from the tested points, so a wheel that simply followed
        // the focus would be told apart from one sent to the window under the cursor.
        SetFocus(m_hFocus);
        m_log.Start();
    }
    HWND m_hList = nullptr;
    HWND m_hInner = nullptr;
    HWND m_hPlain = nullptr;
    HWND m_hFocus = nullptr;
};

TEST_F(MouseWheel, GoesToTheScrollableWindowUnderTheCursor) {
    struct Case {
        const char* what;
        POINT at;
        // Null means that the message should stay with the window it was queued for, which the
        // loop finds out by peeking.
        HWND* expected;
    };
    const std::vector<Case> cases = {
        {"over a child of a list: the list, which scrolls", {20, 60}, &m_hList},
        {"over the list itself", {100, 140}, &m_hList},
        {"over a window without scroll bars: the message keeps its window", {200, 100}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HWND original = nullptr;
        MoveTo(c.at.x, c.at.y);
        // Removes the messages of the move, so that the counts below belong to this wheel turn.
        m_log.Clear();
        m_backend.Wheel(120);
        // The message's own window, before the host's filter looks at it.
        MSG peek;
        // PM_NOREMOVE leaves the wheel message in the queue, so the Pump that follows still sends
        // it through the host's filter.
        if (PeekMessageW(&peek, nullptr, WM_MOUSEWHEEL, WM_MOUSEWHEEL, PM_NOREMOVE))
            original = peek.hwnd;
        Pump();
        HWND got = nullptr;
        // The default procedure hands an unused wheel to the parent: the innermost receiver.
        for (HWND h : {m_hInner, m_hList, m_hPlain, m_hFocus, m_hWnd})
            if (m_log.Count(h, WM_MOUSEWHEEL) != 0 && got == nullptr)
                got = h;
        // Had the wheel gone to inner, the loop would have found it first, so getting the list
        // here proves that the message was sent straight to it.
        EXPECT_EQ(c.expected != nullptr ? *c.expected : original, got);
        EXPECT_NE(nullptr, got);
    }
}

TEST_F(MouseWheel, TheSearchStopsAtTheHostsClientArea) {
    // 50 pixels left of the client area, at a height within it.
    POINT outside{m_origin.x - 50, m_origin.y + 20};
    EXPECT_EQ(nullptr, NerUIFindWheelTarget(m_hWnd, outside));
    POINT overInner{m_origin.x + 20, m_origin.y + 60};
    EXPECT_EQ(m_hList, NerUIFindWheelTarget(m_hWnd, overInner));
    // Hiding the list hides its child inner as well, so no window of the host's children is left
    // at this point.
    ShowWindow(m_hList, SW_HIDE);
    EXPECT_EQ(nullptr, NerUIFindWheelTarget(m_hWnd, overInner)) << "hidden windows are not under the cursor";
}

// ---- hit testing through a window-backed pane ----

TEST(MouseHitTest, AWindowBackedPaneAsksItsContentRelativeToTheContent) {
    // Runs without a window or the fixture. The two elements are not put into one another: the hit
    // test gets both and works out the offset from the pane's properties.
    CNerRefPtr<CNerUIElementBase> pane(new CNerUIElementBase());
    CNerRefPtr<CNerUIElementBase> content(new CNerUIElementBase());
    pane->SetRect(CNerUIRect(100, 50, 300, 250), true);
    // This scale doubles the padding and the enlargement, while the insets of 3 and 4 enter the
    // offset unscaled.
    pane->SetProperty(NerUIProp::Scale, 512); // 192 DPI
    pane->SetProperty(NerUIProp::InsetLeft, 3);
    pane->SetProperty(NerUIProp::InsetTop, 4);
    pane->SetProperty(NerUIProp::PaddingLeft, 5);
    pane->SetProperty(NerUIProp::PaddingTop, 6);
    pane->SetProperty(NerUIProp::EnlargeWidthBy, 1);
    pane->SetProperty(NerUIProp::EnlargeHeightBy, 2);
    // x offset 100 + 3 + 2 * (5 + 1) = 115, y offset 50 + 4 + 2 * (6 + 2) = 70.
    content->SetRect(CNerUIRect(0, 0, 20, 20), true);
    struct Case {
        int x, y;
        INerUIElement* expected;
    };
    // The content is 20 by 20, so it covers x 115 to 134 and y 70 to 89. One pixel to either side,
    // 114 or 135, belongs to the pane. 99 is left of the pane, and 300 is its right edge, which no
    // longer counts as inside.
    const std::vector<Case> cases = {
        {115, 70, content.p}, {134, 89, content.p}, {135, 70, pane.p},
        {114, 70, pane.p},    {99, 70, nullptr},    {300, 100, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(c.expected, NerUIHitTestWindowBacked(pane.p, content.p, c.x, c.y));
    }
}

} // namespace
} // namespace NER::gui::test
