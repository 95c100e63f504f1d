// Attaching a tree to its host window, the routing of commands through the tree, the
// non-client hit test by the elements' tags, and the idle watch.
#include <gtest/gtest.h>

#include "windows-gui/tests/ui/host_test_support.h"

namespace NER::gui::test {
namespace {

// Puts a tree of traced test elements into a real host window, drives it with messages, clicks and
// a stepped clock, and compares the trace, the window's survival and its result code. Make adds
// the elements as pages before it creates the window, so their attaching runs inside Make and
// anything that influences it must be set on the elements earlier. Done ends what Make began and
// also copes with a window the test has already closed. The trace is one list shared by the
// process, so the fixture empties it around each test, and a test empties it again before the step
// it measures.
class HostAttach : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        HostTrace().clear();
    }
    void TearDown() override {
        HostTrace().clear();
        GuiTest::TearDown();
    }
    CTestWindow* Make(const std::vector<CTestElement*>& pages, DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                      int direction = 0) {
        auto* w = new CTestWindow;
        // The test's own reference keeps the object alive after its window is destroyed, so
        // GetResultCode can still be read then. Done gives it back.
        w->AddRef();
        // Layout lines, and the placement lines of the elements below, stay out of the trace,
        // because the tests compare it whole.
        w->m_bTraceLayout = false;
        w->SetLayoutDirection(direction);
        for (CTestElement* e : pages) {
            e->m_bTracePlace = false;
            w->GetRootPane()->AddPage(e, CStringW(e->m_name.c_str()));
        }
        w->GetRootPane()->SelectIndex(0);
        RECT r{100, 100, 400, 300};
        // An EXPECT, because the fatal ASSERT macros need a function that returns void. The window
        // must be made even when an element fails to attach.
        EXPECT_NE(nullptr, w->Create(nullptr, &r, u"host", style));
        return w;
    }
    void Done(CTestWindow* w) {
        // Several tests close the window themselves, so it is destroyed here just when it still
        // exists. The release comes last because the handle is read from the object.
        if (IsWindow(w->m_hWnd))
            DestroyWindow(w->m_hWnd);
        w->Release();
    }
};

TEST_F(HostAttach, AttachingAnAttachedElementAnswersTrueAndDoesNothing) {
    auto* a = new CTestElement("a", 10, 10);
    CTestWindow* w = Make({a});
    // Drops the attach line that Make left, so that an empty trace afterwards speaks for the
    // second Attach alone.
    HostTrace().clear();
    EXPECT_TRUE(a->Attach(w->m_hWnd, nullptr, nullptr, 0));
    EXPECT_TRUE(HostTrace().empty());
    EXPECT_TRUE(a->IsInitialized());
    Done(w);
}

TEST_F(HostAttach, AButtonThatClosesTheWindow) {
    struct Case {
        const char* name;
        int value;
        int id;
        int result;
    };
    const Case cases[] = {
        {"the value 0 closes with the element's id", 0, 44, 44},
        {"the value 2 closes with 2", 2, 44, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* a = new CTestElement("a", 10, 10);
        a->SetID(c.id);
        a->SetProperty(NerUIProp::ClosesWindow, c.value);
        CTestWindow* w = Make({a});
        // Kept in a local so that IsWindow asks about this very window after the click, whatever
        // the object's member holds by then.
        HWND h = w->m_hWnd;
        a->RaiseEvent(NerUIEvent::Click, false);
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(c.result, w->GetResultCode());
        Done(w);
    }
}

TEST_F(HostAttach, APaneWhoseThirdChildFailsLeavesTheFourthDetached) {
    auto *a = new CTestElement("a", 1, 1), *b = new CTestElement("b", 1, 1), *c = new CTestElement("c", 1, 1),
         *d = new CTestElement("d", 1, 1);
    // Must be set before Make, since the elements are attached while Make creates the window.
    c->m_bFailAttach = true;
    CTestWindow* w = Make({a, b, c, d});
    // The failing element is in the trace because its attach was tried; the walk stops there, so
    // "attach d" never appears. Nothing is rolled back: a stays initialised.
    EXPECT_EQ((std::vector<std::string>{"attach a", "attach b", "attach c"}), HostTrace());
    EXPECT_FALSE(w->IsElementInitialized()) << "the host's initialisation failed";
    EXPECT_TRUE(a->IsNativelyInitialized());
    EXPECT_FALSE(c->IsNativelyInitialized());
    EXPECT_FALSE(d->IsNativelyInitialized());
    EXPECT_TRUE(IsWindow(w->m_hWnd)) << "the window stays";
    Done(w);
}

TEST_F(HostAttach, TheReadingDirectionOfARightToLeftHost) {
    auto* inherits = new CTestElement("inherits", 1, 1);
    auto* own = new CTestElement("own", 1, 1);
    // The element's own order wins over the direction 2 the host is given below; the other element
    // has none and takes the host's.
    own->SetReadingOrder(1);
    CTestWindow* w = Make({inherits, own}, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 2);
    EXPECT_TRUE(inherits->IsEffectiveRightToLeft());
    EXPECT_FALSE(own->IsEffectiveRightToLeft());
    EXPECT_NE(0, GetWindowLongW(w->m_hWnd, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_LAYOUTRTL));
    Done(w);
}

TEST_F(HostAttach, OkFromAMenuGoesToTheRootAsACommandWithoutADefaultButton) {
    auto* a = new CTestElement("a", 10, 10);
    CTestWindow* w = Make({a});
    HWND h = w->m_hWnd;
    // The second argument is the handler's answer: true takes the command, false lets it go on.
    // The trace line is the name and the command id, so IDOK gives "root command 1".
    CTraceHandler keep("root command", true);
    NerUIElementBaseOf(w->GetRootElement())->AddEventHandler(NerUIEvent::Command, OnCmd(&keep));
    HostTrace().clear();
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    EXPECT_EQ(std::vector<std::string>{"root command 1"}, HostTrace());
    EXPECT_TRUE(IsWindow(h)) << "the root took it";
    // The same handler now declines, so the second OK passes the root and reaches the host's own
    // closing.
    keep.m_answer = false;
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    EXPECT_FALSE(IsWindow(h)) << "nobody took it: OK closes the window";
    EXPECT_EQ(IDOK, w->GetResultCode());
    Done(w);
}

// The closing commands nobody takes end a popup, but not a main window, which ends by its close
// request alone.
TEST_F(HostAttach, AMainWindowOutlivesTheClosingCommandsAndEndsOnItsCloseRequest) {
    const struct {
        const char* name;
        bool mainWindow;
        WORD id;
        bool stays;
    } cases[] = {
        {"OK ends a popup", false, IDOK, false},
        {"Cancel ends a popup", false, IDCANCEL, false},
        {"OK leaves a main window open", true, IDOK, true},
        {"Cancel leaves a main window open", true, IDCANCEL, true},
        {"No leaves a main window open", true, IDNO, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestWindow* w = Make({new CTestElement("a", 10, 10)});
        w->SetMainWindow(c.mainWindow);
        HWND h = w->m_hWnd;
        // No command id in the table is -1, so finding it again afterwards shows that the command
        // left no result behind.
        w->SetResultCode(-1);
        SendMessageW(h, WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED), 0);
        EXPECT_EQ(c.stays, IsWindow(h) != FALSE);
        EXPECT_EQ(c.stays ? -1 : c.id, w->GetResultCode());
        // Shows that the main window was merely deaf to the command and can still be closed.
        if (c.stays) {
            SendMessageW(h, WM_CLOSE, 0, 0);
            EXPECT_FALSE(IsWindow(h)) << "the close request still ends it";
        }
        Done(w);
    }
}

TEST_F(HostAttach, NonClientHitTestByTheElementsTags) {
    struct Case {
        const char* name;
        int32_t tag;
        bool onFrame;
        LRESULT expected;
    };
    const Case cases[] = {
        {"caption and client bits make a caption", 1 | 2, false, HTCAPTION},
        {"the close bit alone makes a close box", 4, false, HTCLOSE},
        {"the grow bit makes a size grip", 8, false, HTGROWBOX},
        {"an untagged tree stays client", 0, false, HTCLIENT},
        {"the frame keeps the default answer", 4, true, HTCAPTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* a = new CTestElement("a", 10, 10);
        // For the tag 3 (1 | 2) the expected answer is the caption, so the client bit does not
        // hide the caption bit.
        a->SetTag(c.tag);
        CTestWindow* w = Make({a});
        HWND h = w->m_hWnd;
        POINT pt{20, 20};
        if (c.onFrame) {
            RECT wr;
            GetWindowRect(h, &wr);
            // Half way along the window and 4 pixels below the top frame, which lies in the
            // caption and is already in screen coordinates. The tag 4 would give HTCLOSE if it
            // counted here; HTCAPTION shows that it does not.
            pt = POINT{(wr.left + wr.right) / 2, wr.top + GetSystemMetrics(SM_CYFRAME) + 4};
        } else {
            // WM_NCHITTEST carries screen coordinates, so the client point has to be converted
            // first.
            ClientToScreen(h, &pt);
        }
        EXPECT_EQ(c.expected, SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y)));
        Done(w);
    }
}

TEST_F(HostAttach, TheIdleWatchReportsIdleOnceAndTheReturnOfInputOnce) {
    auto* a = new CTestElement("a", 10, 10);
    CTestWindow* w = Make({a});
    // The simulated key press further down goes to the window with the focus.
    SetFocus(w->m_hWnd);
    Pump();
    CTraceHandler idle("idle", false), back("back", false);
    w->StartIdleWatch(Simple(&idle));
    w->Events(11).Add(CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>(Simple(&back)));
    HostTrace().clear();
    // Five steps make 1000 ms of the test clock, with the queue emptied after each so that due
    // timers are delivered. One "idle" line after all of them shows that a lasting idle is not
    // reported again.
    for (int i = 0; i < 5; ++i) {
        m_backend.AdvanceClock(200);
        Pump();
    }
    EXPECT_EQ(std::vector<std::string>{"idle"}, HostTrace());
    m_backend.KeyPress('A');
    Pump();
    // The return of input is looked for after the clock has moved on and the queue has run once
    // more, not right at the key press.
    m_backend.AdvanceClock(200);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"idle", "back"}), HostTrace());
    // The second "idle" comes without another StartIdleWatch: the watch arms itself again once
    // input has returned.
    for (int i = 0; i < 3; ++i) {
        m_backend.AdvanceClock(200);
        Pump();
    }
    EXPECT_EQ((std::vector<std::string>{"idle", "back", "idle"}), HostTrace());
    Done(w);
}

} // namespace
} // namespace NER::gui::test
