// The element host window's life, closing, relayout, timers and keys, headless on the virtual
// clock: what each host does in which order, as tables of traced lines.
#include <gtest/gtest.h>

#include "windows-gui/gui/NerMessageFilter.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIVersion.h"
#include "windows/system/NerTimer.h"

namespace NER::gui::test {
namespace {

// Wraps the raw pointer a caller has just made with new in a ref pointer and gives it to the list,
// so the callers keep no handler pointer and delete nothing. The object a handler is bound to
// stays the caller's and has to be alive whenever the list fires.
void AddTo(CNerHandlerList& list, INerDelegate_Ret0T<INerReference, bool>* handler) {
    list.Add(CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>(handler));
}

template <class A>
void AddTo(CNer1ArgHandlerList<A>& list, INerDelegate_Ret1T<INerReference, bool, A>* handler) {
    // A is deduced from the handler, so this one overload serves both the int handler of the
    // window events and the CNerUIEvent& handlers that OnCmd makes for the command lists.
    list.Add(CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, A>>(handler));
}

// Handlers that write the host's facts at the moment its list fires.
template <class Host>
class CLifeTracer {
public:
    // Binds the handlers to this tracer's own address, so the tracer must stay where it is and
    // outlive the host's last list. It also has to be made before the host window is created, or
    // the lines of list 3, list 4 and window event 10 are missed.
    explicit CLifeTracer(Host* host) : m_host(host) {
        // The numbers are not the firing order: on closing, list 7 fires before 5 and 6, and 8
        // comes last, as kClosed shows.
        for (int list : {3, 4, 5, 6, 7, 8})
            AddTo(host->Events(list), new CNerSimpleEventHandlerT<CLifeTracer>(this, Method(list)));
        AddTo(host->WindowEvents(),
              new CNer1ArgEventHandlerT<CLifeTracer, int>(this, &CLifeTracer::OnWindowEvent));
    }
    using M = bool (CLifeTracer::*)();
    // Turns a list number into the member that traces it. The default stands for list 8, so a
    // number added to the constructor's loop without a case here would be traced as the final
    // message.
    static M Method(int list) {
        switch (list) {
        case 3:
            return &CLifeTracer::L3;
        case 4:
            return &CLifeTracer::L4;
        case 5:
            return &CLifeTracer::L5;
        case 6:
            return &CLifeTracer::L6;
        case 7:
            return &CLifeTracer::L7;
        default:
            return &CLifeTracer::L8;
        }
    }
    bool L3() {
        Trace("list 3 before attach");
        return false;
    }
    // Packs what must already hold once the tree is attached into one line: the root uses the
    // host's own style sheet (compared by address), this thread has its message filters of both
    // kinds, and the tooltip window exists. With one filter of each kind the middle part reads
    // "1+1", which kAttached expects.
    bool L4() {
        CNerUIElementBase* root = NerUIElementBaseOf(m_host->GetRootElement());
        Trace(std::string("list 4 after attach: sheet ") +
              (root->GetStyleSheet() == &m_host->GetHostStyleSheet() ? "applied" : "missing") + ", filters " +
              std::to_string(NerGetThreadMessageFilterCount(NerPlatformThreadId(), 0)) + "+" +
              std::to_string(NerGetThreadMessageFilterCount(NerPlatformThreadId(), 1)) + ", tooltip " +
              (IsWindow(m_host->GetTooltipWindow()) ? "made" : "missing"));
        return false;
    }
    bool L5() {
        Trace("list 5 before detach");
        return false;
    }
    // Asks the root itself, which is still reachable here: after the detach it must no longer
    // count as initialized, so the expected word is "released".
    bool L6() {
        Trace(std::string("list 6 after detach, root ") +
              (m_host->GetRootElement()->IsInitialized() ? "created" : "released"));
        return false;
    }
    bool L7() {
        Trace("list 7 destroying");
        return false;
    }
    // Counts the filters of kind 0 once more. List 4 saw one and here it must be 0, so a host that
    // left its filter on the thread shows up as a changed line.
    bool L8() {
        Trace("list 8 final message, filters " +
              std::to_string(NerGetThreadMessageFilterCount(NerPlatformThreadId(), 0)));
        return false;
    }
    bool OnWindowEvent(int code) {
        Trace("window event " + std::to_string(code));
        return false;
    }
    // Not counted: the tracer adds no reference, so the test's own reference must keep the host
    // alive while the lists fire.
    Host* m_host;
};

// The trace is one static vector shared by the whole process, so it is emptied before and after a
// test; otherwise lines of one test would appear in the comparison of the next.
class HostWindow : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        HostTrace().clear();
    }
    void TearDown() override {
        HostTrace().clear();
        GuiTest::TearDown();
    }
    // A window with one test element as the root pane's page.
    CTestWindow* MakeWindow(DWORD style, HWND owner = nullptr, int cx = 200, int cy = 100) {
        // The reference taken here belongs to the caller, who ends with w->Release(). It keeps the
        // object readable after its window is destroyed, which the tests rely on when they ask for
        // the result code of a closed window.
        auto* w = new CTestWindow;
        w->AddRef();
        // Points to the element of the latest window only: the next call overwrites it, and the
        // table tests therefore finish with one window before they make another.
        m_element = new CTestElement("a", 80, 30);
        w->GetRootPane()->AddPage(m_element);
        // Must come before Create, since the attach lines are traced during that call. The
        // assignment also destroys the tracer of an earlier window, so that window must be gone by
        // then.
        m_tracer = std::make_unique<CLifeTracer<CTestWindow>>(w);
        // The rectangle is that of the whole window. A bare popup gets a 200x100 client area from
        // it, but a window with a frame gets less, so tests of framed windows read the client size
        // back instead of assuming it.
        RECT r{100, 100, 100 + cx, 100 + cy};
        EXPECT_NE(nullptr, w->Create(owner, &r, u"host", style));
        return w;
    }
    CTestElement* m_element = nullptr;
    std::unique_ptr<CLifeTracer<CTestWindow>> m_tracer;
};

// What creating a window leaves in the trace, up to the first layout. The element is attached
// between lists 3 and 4, so a handler of list 3 sees a tree without a window and one of list 4 a
// finished one.
const std::vector<std::string> kAttached = {
    "list 3 before attach",
    "attach a",
    "list 4 after attach: sheet applied, filters 1+1, tooltip made",
    "window event 10",
};

// The closing order shared by the window, the popup and the dialog. List 7 still finds the tree
// attached, the element is detached between lists 5 and 6, and OnFinalMessage writes the last line
// after list 8.
const std::vector<std::string> kClosed = {
    "window event 11",
    "list 7 destroying",
    "list 5 before detach",
    "detach a",
    "list 6 after detach, root released",
    "list 8 final message, filters 0",
    "final message",
};

// Takes the first list by value and appends to that copy, so the shared expectations kAttached and
// kClosed stay unchanged.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(HostWindow, AWindowsLifeInOrder) {
    CTestWindow* w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND h = w->m_hWnd;
    RECT client;
    GetClientRect(h, &client);
    std::string size = std::to_string(client.right) + "x" + std::to_string(client.bottom);
    // CTestWindow traces before it calls the base layout, which is why "layout" comes ahead of the
    // "place" line it causes. Both carry the same size because the only page fills the client
    // area.
    EXPECT_EQ(Concat(kAttached, {"layout " + size, "place a " + size}), HostTrace());
    EXPECT_TRUE(w->HasLaidOut());
    HostTrace().clear();
    // Sent, not posted: the window is closed by the time the call returns, so the checks below
    // need no pump.
    SendMessageW(h, NerUIHostMsg::CloseWithResult, 5, 0);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(5, w->GetResultCode());
    EXPECT_EQ(kClosed, HostTrace());
    w->Release();
}

TEST_F(HostWindow, APopupsLifeInOrder) {
    HWND owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    CTestWindow* w = MakeWindow(WS_POPUP, owner);
    HWND h = w->m_hWnd;
    RECT anchor{300, 300, 400, 320};
    // The expected place is the anchor's lower left corner: left 300 and bottom 320 become the
    // popup's left and top. The anchor's width of 100 plays no part in the size, which comes out
    // as the element's 80x30.
    w->SetAnchor(anchor, 0x95);
    // The popup takes its content's size under the anchor.
    w->UpdateLayoutDefault();
    RECT wr;
    GetWindowRect(h, &wr);
    EXPECT_EQ(300, wr.left);
    EXPECT_EQ(320, wr.top);
    RECT client;
    GetClientRect(h, &client);
    EXPECT_EQ(80, client.right);
    EXPECT_EQ(30, client.bottom);
    // Laid out at the size it was made with, then at its content's.
    EXPECT_EQ(Concat(kAttached, {"layout 200x100", "place a 200x100", "layout 80x30", "place a 80x30"}),
              HostTrace());
    HostTrace().clear();
    SendMessageW(h, NerUIHostMsg::CloseWithResult, 1, 0);
    EXPECT_EQ(kClosed, HostTrace());
    EXPECT_EQ(1, w->GetResultCode());
    w->Release();
}

TEST_F(HostWindow, AModalDialogsLifeInOrder) {
    HWND owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Pump();
    auto* pDlg = new CTestDialog(u"Options");
    CTestDialog& dlg = *pDlg;
    dlg.AddRef();
    auto* e = new CTestElement("a", 120, 40);
    dlg.GetRootPane()->AddPage(e);
    // Registered ahead of the handler that ends the dialog, and kept on the stack: DoModal returns
    // only after the closing lists have fired, so the tracer outlives them.
    CLifeTracer<CTestDialog> tracer(&dlg);
    // Ended from inside its run, as a button with a result would.
    class CEnder {
    public:
        explicit CEnder(CTestDialog* d) : m_d(d) {}
        bool OnAttached() {
            // Posted because list 4 fires while the dialog is still being set up. The message
            // waits for the modal loop, so window event 10 and the first layout are traced before
            // the closing lines; a sent message would ask for the close in the middle of the
            // attach.
            PostMessageW(m_d->GetHostWindowHandle(), NerUIHostMsg::CloseWithResult, 7, 0);
            return false;
        }
        CTestDialog* m_d;
    } ender(&dlg);
    AddTo(dlg.Events(4), new CNerSimpleEventHandlerT<CEnder>(&ender, &CEnder::OnAttached));
    INT_PTR r = dlg.DoModal(owner);
    EXPECT_EQ(7, r);
    std::vector<std::string> expected = Concat(kAttached, {"layout 120x40", "place a 120x40"});
    expected = Concat(expected, kClosed);
    EXPECT_EQ(expected, HostTrace());
    // The run disables its owner, so the owner has to be enabled again once DoModal is back.
    EXPECT_TRUE(IsWindowEnabled(owner));
    dlg.Release();
}

// ---- closing ----

TEST_F(HostWindow, ClosingTable) {
    struct Case {
        const char* name;
        int list;   // -1: no handler; 0 or 1: a handler of that list keeps the window
        int code;   // wParam of 4025
        bool open;  // the window is still there afterwards
        int result; // the result code
    };
    // The code is stored even when a handler keeps the window: with 6 and a keeping handler the
    // window stays open, yet GetResultCode answers 6. A negative code is replaced: -3 goes through
    // the unsigned WPARAM, is still read as negative and ends up as 2, the value of IDCANCEL.
    const Case cases[] = {
        {"no handler closes", -1, 6, false, 6},
        {"list 0 keeps it open", 0, 6, true, 6},
        {"list 1 keeps it open", 1, 6, true, 6},
        {"a negative code is 2", -1, -3, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostTrace().clear();
        CTestWindow* w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        // Lives inside the loop body, so it outlasts the window of its own case, which is closed
        // or destroyed before the body ends.
        CTraceHandler keep("kept", true);
        if (c.list >= 0)
            AddTo(w->CommandEvents(c.list), OnCmd(&keep));
        HWND h = w->m_hWnd;
        SendMessageW(h, NerUIHostMsg::CloseWithResult, static_cast<WPARAM>(c.code), 0);
        EXPECT_EQ(c.open, IsWindow(h) != FALSE);
        EXPECT_EQ(c.result, w->GetResultCode());
        if (IsWindow(h))
            DestroyWindow(h);
        w->Release();
    }
}

TEST_F(HostWindow, WmCloseIsIgnoredBeforeTheRootIsCreated) {
    auto* w = new CTestWindow;
    w->AddRef();
    auto* e = new CTestElement("a", 10, 10);
    e->m_bFailAttach = true; // the tree never gets created on the window
    w->GetRootPane()->AddPage(e);
    RECT r{0, 0, 100, 100};
    HWND h = w->Create(nullptr, &r, u"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ASSERT_NE(nullptr, h);
    EXPECT_FALSE(w->IsElementInitialized());
    // Create still returned a window although the attach failed, so only the uninitialized root
    // makes the host ignore this message. The window has to be ended with DestroyWindow below.
    SendMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(h));
    DestroyWindow(h);
    w->Release();
}

TEST_F(HostWindow, WmCloseAsksTheRootAndTheListsThenCloses) {
    CTestWindow* w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND h = w->m_hWnd;
    CTraceHandler keep("close request", true);
    AddTo(w->CommandEvents(1), OnCmd(&keep));
    HostTrace().clear();
    SendMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(h));
    // WM_CLOSE reaches the command list as a command with value 2 (IDCANCEL), and the same 2 is
    // the result code once nothing keeps the window.
    EXPECT_EQ(std::vector<std::string>{"close request 2"}, HostTrace());
    // The list holds a handler bound to this object, so changing the answer here changes what the
    // next message meets without registering anything again.
    keep.m_answer = false;
    SendMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(2, w->GetResultCode());
    w->Release();
}

TEST_F(HostWindow, MinimiseSwallowedByAHandlerOfList0) {
    CTestWindow* w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND h = w->m_hWnd;
    CTraceHandler keep("sys command", true);
    AddTo(w->CommandEvents(0), OnCmd(&keep));
    HostTrace().clear();
    SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_FALSE(IsIconic(h));
    // The system command itself is the event's value. A true answer from the handler stops the
    // default handling, so the window is not minimised; with false the same message goes through.
    EXPECT_EQ(std::vector<std::string>{"sys command " + std::to_string(SC_MINIMIZE)}, HostTrace());
    keep.m_answer = false;
    SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(h));
    DestroyWindow(h);
    w->Release();
}

TEST_F(HostWindow, AutoCloseTable) {
    struct Case {
        const char* name;
        bool focusInside;
        bool evenWhenFocused;
        bool closed;
    };
    const Case cases[] = {
        {"focus inside keeps it", true, false, false},
        {"focus outside closes it", false, false, true},
        {"even when focused closes it", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND other = MakeTop("other", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        auto* w = new CTestWindow;
        w->AddRef();
        // Set before Create: 500 ms until the close, 9 as the result code, and whether to close
        // even with the focus inside.
        w->SetAutoClose(500, 9, c.evenWhenFocused);
        RECT r{0, 0, 100, 100};
        HWND h = w->Create(nullptr, &r, u"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        // Set explicitly once both windows exist, so the case does not depend on which of them got
        // the focus when it was shown.
        SetFocus(c.focusInside ? h : other);
        Pump();
        // Checks the limit from both sides: at 499 ms the window must still be there, and the one
        // further millisecond reaches 500, where the focus decides.
        m_backend.AdvanceClock(499);
        Pump();
        EXPECT_TRUE(IsWindow(h)) << "not before its time";
        m_backend.AdvanceClock(1);
        Pump();
        EXPECT_EQ(c.closed, IsWindow(h) == FALSE);
        if (c.closed)
            EXPECT_EQ(9, w->GetResultCode());
        if (IsWindow(h))
            DestroyWindow(h);
        DestroyWindow(other);
        w->Release();
    }
}

// ---- relayout, status item, undo keys ----

TEST_F(HostWindow, TenRelayoutRequestsWithinTenMillisecondsGiveOneLayout) {
    CTestWindow* w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    w->m_bTraceLayout = false;
    int before = w->m_layouts;
    // Ten requests one millisecond apart take as long as the 10 ms wait that follows. A host that
    // did not restart its delay on a new request could lay out inside the loop, and one that
    // queued the requests would lay out more than once afterwards.
    for (int i = 0; i < 10; ++i) {
        w->GetRootElement()->RequestRelayout();
        m_backend.AdvanceClock(1);
        Pump();
    }
    EXPECT_EQ(before, w->m_layouts) << "each request puts the layout off again";
    m_backend.AdvanceClock(10);
    Pump();
    EXPECT_EQ(before + 1, w->m_layouts);
    m_backend.AdvanceClock(100);
    Pump();
    EXPECT_EQ(before + 1, w->m_layouts) << "the deferred layout runs once";
    DestroyWindow(w->m_hWnd);
    w->Release();
}

TEST_F(HostWindow, TheStatusItemTakesItsHeightOffTheRootAndGivesItBackWhenHidden) {
    CTestWindow* w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 300, 200);
    HWND h = w->m_hWnd;
    RECT client;
    GetClientRect(h, &client);
    // The child's id, 77, goes in through the menu parameter, and SetStatusItem names the same id
    // to find it. Its height of 20 is what the root must lose while it is shown and regain when it
    // is hidden.
    HWND status =
        CreateWindowExW(0, u"Static", u"ready", WS_CHILD | WS_VISIBLE, 0, client.bottom - 20, client.right,
                        20, h, reinterpret_cast<HMENU>(static_cast<intptr_t>(77)), nullptr, nullptr);
    ASSERT_NE(nullptr, status);
    w->SetStatusItem(77, true);
    // Lays out at once, unlike RequestRelayout, so the element's recorded rectangle can be checked
    // without moving the clock.
    w->RelayoutClient();
    EXPECT_EQ(client.bottom - 20, m_element->m_placed.Height());
    w->ShowStatusItem(false);
    w->RelayoutClient();
    EXPECT_FALSE(IsWindowVisible(status));
    EXPECT_EQ(client.bottom, m_element->m_placed.Height());
    DestroyWindow(h);
    w->Release();
}

TEST_F(HostWindow, CtrlZPostsOneUndoRequestAndCtrlAltZNone) {
    CTestWindow* w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND h = w->m_hWnd;
    w->SetUndoKeys(true);
    SetFocus(h);
    Pump();
    // Started only after the pump, so messages from creating and focusing the window are not in
    // the log.
    m_log.Start();
    m_log.Name(h, "host");
    m_backend.Key(VK_CONTROL, true);
    m_backend.KeyPress('Z');
    m_backend.Key(VK_CONTROL, false);
    Pump();
    EXPECT_EQ(1u, m_log.Count(h, NerUIHostMsg::Undo));
    // Ctrl and Alt together are what AltGr produces on many keyboard layouts, where it types
    // characters, so this must not count as undo. The log keeps running, so the count has to stay
    // at 1.
    m_backend.Key(VK_CONTROL, true);
    m_backend.Key(VK_MENU, true);
    m_backend.KeyPress('Z');
    m_backend.Key(VK_MENU, false);
    m_backend.Key(VK_CONTROL, false);
    Pump();
    EXPECT_EQ(1u, m_log.Count(h, NerUIHostMsg::Undo));
    m_log.Stop();
    DestroyWindow(h);
    w->Release();
}

// Each private message of the host, sent to an attached, idle window with the parameters its
// senders give it: the answer, and what it did.
// A plain report list (not owner-drawn) asks its parent about custom drawing while it paints;
// the host answers nothing, and that must not repaint the tree, which repaints the list again.
TEST_F(HostWindow, APlainListInTheWindowPaintsAndGoesIdle) {
    auto* w = new CTestWindow;
    w->AddRef();
    w->m_bTraceLayout = false;
    RECT r{100, 100, 400, 300};
    ASSERT_NE(nullptr, w->Create(nullptr, &r, u"host", WS_POPUP));
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 10, 10,
                                w->m_hWnd, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, list);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 120;
    col.pszText = const_cast<LPWSTR>(u"Name");
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    for (int i = 0; i < 3; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(u"row");
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    w->GetRootPane()->AddPage(new CNerUINativeHost(list));
    ShowWindow(w->m_hWnd, SW_SHOWNA);
    // The deferred layout gives the list its cell.
    m_backend.AdvanceClock(20);
    Pump(200);
    RECT placed{};
    GetClientRect(list, &placed);
    // The list was created 10 wide, so a width above 100 shows that the layout really reached it.
    // Without this the paint counts below could pass on a list too small to draw its rows.
    ASSERT_GT(placed.right, 100);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "laid out" : "invalidated");
        InvalidateRect(list, nullptr, TRUE);
        int paints = 0, messages = 0;
        MSG msg;
        // The queue keeps producing WM_PAINT while a window has an invalid area, so two windows
        // invalidating each other would never let it run empty. The limit of 2000 turns such a
        // loop into a failed check instead of a hanging test.
        while (messages < 2000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_PAINT && msg.hwnd == list)
                ++paints;
            DispatchMessageW(&msg);
            ++messages;
        }
        EXPECT_GE(paints, 1);
        EXPECT_LE(paints, 3) << "the list keeps painting";
        EXPECT_LT(messages, 2000) << "the queue never empties";
        EXPECT_FALSE(GetUpdateRect(list, nullptr, FALSE));
    }
    w->DestroyWindow();
    w->Release();
}

TEST_F(HostWindow, PrivateMessageTable) {
    // Counts its runs and gives a chosen answer, so a case can check both that the host ran the
    // call once and that the message returned what the call returned.
    struct CCall : INerWindowCall {
        int32_t answer = 1;
        int runs = 0;
        int32_t Invoke() override {
            ++runs;
            return answer;
        }
    };
    struct Case {
        UINT msg;
        const char* what;
        LRESULT answer;
        // The parameters (the window, its element), and the check of the effect afterwards.
        std::function<std::pair<WPARAM, LPARAM>(CTestWindow*, CTestElement*)> params;
        std::function<void(CTestWindow*, CTestElement*, HWND)> effect;
    };
    auto none = [](CTestWindow*, CTestElement*) { return std::pair<WPARAM, LPARAM>(0, 0); };
    // These are declared outside the table because its lambdas capture them by reference and run
    // only in the loop at the end. The notify header also has to stay valid while the message that
    // carries its address is handled.
    NMHDR nm{};
    CCall call, failing;
    failing.answer = 0;
    int before = 0;
    std::vector<Case> cases = {
        {NerUIHostMsg::CloseTooltip, "close the tooltip", 0, none, nullptr},
        {NerUIHostMsg::CloseWithResult, "close with IDOK", 1,
         [](CTestWindow*, CTestElement*) { return std::pair<WPARAM, LPARAM>(IDOK, 0); },
         [](CTestWindow* w, CTestElement*, HWND h) {
             EXPECT_FALSE(IsWindow(h)) << "nothing kept the command: the window closed";
             EXPECT_EQ(IDOK, w->Result());
         }},
        {NerUIHostMsg::CloseWithResult, "close with a negative result", 1,
         [](CTestWindow*, CTestElement*) { return std::pair<WPARAM, LPARAM>(static_cast<WPARAM>(-5), 0); },
         [](CTestWindow* w, CTestElement*, HWND h) {
             EXPECT_FALSE(IsWindow(h));
             EXPECT_EQ(IDCANCEL, w->Result()) << "a negative result closes as cancelled";
         }},
        {NerUIHostMsg::Relayout, "deferred relayout", 0,
         [&](CTestWindow* w, CTestElement*) {
             before = w->m_layouts;
             return std::pair<WPARAM, LPARAM>(0, 0);
         },
         [&](CTestWindow* w, CTestElement*, HWND) {
             EXPECT_EQ(before, w->m_layouts) << "not at once";
             m_backend.AdvanceClock(10);
             Pump();
             EXPECT_EQ(before + 1, w->m_layouts) << "once the layout timer ran";
         }},
        {NerUIHostMsg::FocusElement, "focus element", 0,
         [](CTestWindow*, CTestElement* e) {
             return std::pair<WPARAM, LPARAM>(0, reinterpret_cast<LPARAM>(e));
         },
         [](CTestWindow* w, CTestElement* e, HWND) {
             EXPECT_EQ(static_cast<INerUIElement*>(e), w->Focused());
         }},
        {NerUIHostMsg::ChildrenChanged, "children changed", 0, none, nullptr},
        {NerUIHostMsg::ForwardCommand, "forwarded command", 0,
         [](CTestWindow*, CTestElement*) { return std::pair<WPARAM, LPARAM>(MAKEWPARAM(1234, 0), 0); },
         [&](CTestWindow*, CTestElement*, HWND h) {
             EXPECT_EQ(1u, m_log.Count(h, WM_COMMAND)) << "handed to the host's own window";
         }},
        {NerUIHostMsg::ForwardNotify, "forwarded notify", 0,
         [&](CTestWindow*, CTestElement*) {
             nm = NMHDR{nullptr, 1234, static_cast<UINT>(NM_CLICK)};
             return std::pair<WPARAM, LPARAM>(1234, reinterpret_cast<LPARAM>(&nm));
         },
         [&](CTestWindow*, CTestElement*, HWND h) { EXPECT_EQ(1u, m_log.Count(h, WM_NOTIFY)); }},
    };
    // The mouse and focus input, nothing, undo and redo, and the gap: the routing's default.
    for (UINT m = NerUIHostMsg::MouseFirst; m <= NerUIHostMsg::MouseMove; ++m)
        cases.push_back({m, "mouse or focus input", 0,
                         [](CTestWindow*, CTestElement*) {
                             return std::pair<WPARAM, LPARAM>(MK_LBUTTON, MAKELPARAM(10, 10));
                         },
                         nullptr});
    cases.push_back({NerUIHostMsg::Nothing, "nothing", 0, none, nullptr});
    // The parameter tells the two apart: lParam 1 asks for undo, 0 for redo.
    cases.push_back({NerUIHostMsg::Undo, "undo", 0,
                     [](CTestWindow*, CTestElement*) { return std::pair<WPARAM, LPARAM>(0, 1); }, nullptr});
    cases.push_back({NerUIHostMsg::Undo, "redo", 0, none, nullptr});
    cases.push_back({4043, "no message of the host", 0, none, nullptr});
    cases.push_back({NerUIHostMsg::Call, "a call that succeeds", 1,
                     [&](CTestWindow*, CTestElement*) {
                         // Cast to the interface first, because the pointer travels as a bare
                         // number and is read back without knowing the concrete type; the number
                         // must be the address of the interface.
                         return std::pair<WPARAM, LPARAM>(
                             0, reinterpret_cast<LPARAM>(static_cast<INerWindowCall*>(&call)));
                     },
                     [&](CTestWindow*, CTestElement*, HWND) { EXPECT_EQ(1, call.runs); }});
    cases.push_back({NerUIHostMsg::Call, "a call that fails", 0,
                     [&](CTestWindow*, CTestElement*) {
                         return std::pair<WPARAM, LPARAM>(
                             0, reinterpret_cast<LPARAM>(static_cast<INerWindowCall*>(&failing)));
                     },
                     [&](CTestWindow*, CTestElement*, HWND) { EXPECT_EQ(1, failing.runs); }});
    cases.push_back({NerUIHostMsg::Call, "no call", 0, none, nullptr});
    cases.push_back({NerUIHostMsg::Accessible, "accessibility action", 0, none, nullptr});

    // A new window for each case, since some of the messages close it. A case without an effect
    // check must leave its window open.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.msg) + " " + c.what);
        CTestWindow* w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        HWND h = w->m_hWnd;
        // Empties the queue of what creation left behind, so that the log counts only what the
        // message under test causes.
        Pump();
        auto [wp, lp] = c.params(w, m_element);
        m_log.Start();
        LRESULT r = SendMessageW(h, c.msg, wp, lp);
        // Lets posted follow-up messages arrive before the log stops. The effects read the log
        // after that, so it is cleared only once they have run.
        Pump();
        m_log.Stop();
        EXPECT_EQ(c.answer, r);
        if (c.effect)
            c.effect(w, m_element, h);
        else
            EXPECT_TRUE(IsWindow(h)) << "the window stays";
        m_log.Clear();
        if (IsWindow(h))
            DestroyWindow(h);
        w->Release();
        HostTrace().clear();
    }
}

// ---- map timers on the virtual clock ----

int64_t g_clockSecond = 0;
// A plain function over a global, as it is installed by address. It gives seconds for the timers'
// rate cap and is separate from the backend's millisecond clock, so a test can move one and leave
// the other standing.
int64_t TestClock() {
    return g_clockSecond;
}

class HostTimers : public HostWindow {
protected:
    void SetUp() override {
        HostWindow::SetUp();
        g_clockSecond = 0;
        NerSetTimerClock(&TestClock);
    }
    void TearDown() override {
        // Removes the test clock before the base tears down, so it does not stay installed for
        // later tests.
        NerSetTimerClock(nullptr);
        HostWindow::TearDown();
    }
    int Count(const std::string& line) {
        int n = 0;
        for (auto& l : HostTrace())
            n += l == line ? 1 : 0;
        return n;
    }
};

TEST_F(HostTimers, RepeatingAndOneShotRecords) {
    CTestWindow* w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    CTraceHandler rep("repeat", true), once("once", true);
    // Arguments: repeating or not, the id, the period in milliseconds, whether it fires while the
    // window is disabled, and the handler.
    EXPECT_EQ(1, w->SetHostTimer(true, 42, 100, false, Simple(&rep)));
    EXPECT_EQ(1, w->SetHostTimer(false, 43, 150, false, Simple(&once)));
    HostTrace().clear();
    // Six steps of 100 ms make 600 ms: the repeating record fires in each of them, and the 150 ms
    // one fires once, in the step that reaches 200.
    for (int i = 0; i < 6; ++i) {
        g_clockSecond = i; // a second per step: the rate cap stays out of the way
        m_backend.AdvanceClock(100);
        Pump();
    }
    EXPECT_EQ(6, Count("repeat"));
    EXPECT_EQ(1, Count("once"));
    EXPECT_TRUE(w->HasHostTimer(43)) << "a one-shot record stays, stopped, until the host detaches";
    EXPECT_EQ(1, w->KillPeriodicHostTimer(42));
    EXPECT_EQ(0, w->KillPeriodicHostTimer(42));
    DestroyWindow(w->m_hWnd);
    w->Release();
}

TEST_F(HostTimers, AOneShotRecordNeedsAnAttachedHost) {
    auto* w = new CTestWindow;
    w->AddRef();
    CTraceHandler once("once", true);
    // The window was never created. A one-shot record is refused with 0 in that state, while a
    // repeating one is accepted.
    EXPECT_EQ(0, w->SetHostTimer(false, 43, 150, false, Simple(&once)));
    EXPECT_EQ(1, w->SetHostTimer(true, 44, 150, false, Simple(&once)));
    w->Release();
}

TEST_F(HostTimers, ARecordDoesNotFireWhileAModalDialogDisablesItsWindowAndFiresAfter) {
    CTestWindow* w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND h = w->m_hWnd;
    CTraceHandler rep("tick", true), always("always", true);
    w->SetHostTimer(true, 42, 100, false, Simple(&rep));
    w->SetHostTimer(true, 45, 100, true, Simple(&always));
    HostTrace().clear();
    auto* pDlg = new CTestDialog;
    CTestDialog& dlg = *pDlg;
    dlg.AddRef();
    // The dialog's own timer drives the clock while it runs, then ends it.
    class CDriver {
    public:
        CDriver(CTestDialog* d, CNerHeadlessBackend* b) : m_d(d), m_b(b) {}
        bool Step() {
            // Equal to 5 only once, so the dialog is asked to end a single time even if another
            // tick arrives before the loop stops.
            if (++m_steps == 5)
                CNerUINative::EndModalWithResult(m_d, 1);
            return true;
        }
        CTestDialog* m_d;
        CNerHeadlessBackend* m_b;
        int m_steps = 0;
    } driver(&dlg, &m_backend);
    class CAttach {
    public:
        CAttach(CTestDialog* d, CDriver* dr) : m_d(d), m_dr(dr) {}
        bool Go() {
            // Done from list 4, when the dialog is attached. This timer belongs to the dialog,
            // which stays enabled, so it can fire while the owner's ordinary record waits.
            m_d->SetHostTimer(true, 50, 100, false,
                              new CNerSimpleEventHandlerT<CDriver>(m_dr, &CDriver::Step));
            return false;
        }
        CTestDialog* m_d;
        CDriver* m_dr;
    } attach(&dlg, &driver);
    AddTo(dlg.Events(4), new CNerSimpleEventHandlerT<CAttach>(&attach, &CAttach::Go));
    // Nothing else moves the virtual clock during DoModal. When the loop goes idle the owner steps
    // it by 100 ms, which makes the dialog's timer due, and its fifth tick ends the run. The
    // second moves along to keep the rate cap out of it.
    w->m_onIdle = [this]() {
        g_clockSecond++;
        m_backend.AdvanceClock(100);
    };
    EXPECT_EQ(1, dlg.DoModal(h));
    w->m_onIdle = nullptr;
    EXPECT_EQ(0, Count("tick")) << "the disabled window's timer waited";
    EXPECT_GE(Count("always"), 4) << "the record that fires while disabled did";
    // Ten seconds on, so the rate cap cannot be what decides. One period then gives exactly one
    // tick: those missed while the window was disabled are not made up.
    g_clockSecond += 10;
    m_backend.AdvanceClock(100);
    Pump();
    EXPECT_EQ(1, Count("tick")) << "and fires once its window is enabled again";
    DestroyWindow(h);
    dlg.Release();
    w->Release();
}

TEST_F(HostTimers, ATickRefusedByTheRateCapIsFollowedByTheRestart) {
    CTestWindow* w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    CTraceHandler rep("tick", true);
    w->SetHostTimer(true, 42, 500, false, Simple(&rep));
    HostTrace().clear();
    // The clock stands still (a long handler, a clock step): at 500 ms the cap is 4 ticks a
    // second, the fifth is refused.
    for (int i = 0; i < 5; ++i) {
        m_backend.AdvanceClock(500);
        Pump();
    }
    EXPECT_EQ(4, Count("tick"));
    // A new second opens the cap again: four ticks in second 0 and one in second 1 give 5. Had the
    // refused tick ended the timer, the count would stay at 4.
    g_clockSecond = 1;
    m_backend.AdvanceClock(500);
    Pump();
    EXPECT_EQ(5, Count("tick")) << "the cap dropped a tick, not the timer";
    DestroyWindow(w->m_hWnd);
    w->Release();
}

TEST_F(HostTimers, KillingAOneShotRecordIsReported) {
    CTestWindow* w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // Static because the hook is a lambda without captures, and set to 0 separately because a
    // static keeps its value if the test runs again in the same process.
    static int reports;
    reports = 0;
    NerSetAssertHook([](const char*, int, int, const char16_t* expr, int) {
        // Compares the text of the failed expression, so other assertions are not counted.
        // Renaming anything in that expression in the host requires the same change here.
        if (std::u16string(expr) == u"pair->m_value.m_bPeriodic")
            ++reports;
        return 1;
    });
    CTraceHandler once("once", true);
    w->SetHostTimer(false, 43, 150, false, Simple(&once));
    w->KillPeriodicHostTimer(43);
    NerSetAssertHook(nullptr);
    EXPECT_EQ(1, reports);
    DestroyWindow(w->m_hWnd);
    w->Release();
}

// ---- version facts ----

TEST(HostVersion, TheLayersFactsAndTheExtendedStyleFilter) {
    struct Case {
        DWORD major, minor;
        bool win7, win8;
        DWORD filtered;
    };
    // The filter drops 0x2000000 at 6.0 and keeps it from 6.1 on, so the input 0x2010000 comes
    // back as 0x10000 in the first row and unchanged in the others. The 10.0 row has a smaller
    // minor number than 6.1 and catches a comparison that looks at the minor number alone.
    const Case cases[] = {
        {6, 0, false, false, 0x10000},
        {6, 1, true, false, 0x2010000},
        {6, 2, true, true, 0x2010000},
        {10, 0, true, true, 0x2010000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        NerUISetVersionForTest(c.major, c.minor);
        EXPECT_EQ(c.win7, IsWin7OrLater());
        EXPECT_EQ(c.win8, IsWin8OrLater());
        EXPECT_TRUE(IsCommonControls6());
        EXPECT_EQ(c.filtered, FilterExStyleForOS(0x2000000 | 0x10000));
    }
    // Ends the override, so tests that run later do not see the last version of the table.
    NerUISetVersionForTest(0, 0);
    EXPECT_TRUE(IsWin8OrLater()) << "the layer answers Windows 10.0";
}

} // namespace
} // namespace NER::gui::test
