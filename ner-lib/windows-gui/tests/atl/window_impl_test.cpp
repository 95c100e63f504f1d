// The ATL-like window core: the object found through its window slot, message maps with
// chaining, alternate maps and reflection, contained windows, superclasses and the end of a
// window object.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-windowimpl.h"

namespace NER::gui::test {
namespace {

// Handlers append to this as they run, so its order is the order of dispatch. SetUp empties it,
// since it outlives each test.
std::vector<std::string> g_trace;

// A message map without a window of its own. It is reached only by chaining: the default part
// answers WM_USER + 2, the alternate part 1 answers WM_USER + 3.
class CBaseMap {
public:
    BEGIN_MSG_MAP(CBaseMap)
    MESSAGE_HANDLER(WM_USER + 2, OnBase)
    ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_USER + 3, OnAlt)
    END_MSG_MAP()

    LRESULT OnBase(UINT, WPARAM, LPARAM, BOOL&) {
        g_trace.push_back("base");
        return 2;
    }
    LRESULT OnAlt(UINT, WPARAM, LPARAM, BOOL&) {
        g_trace.push_back("alt");
        return 3;
    }
};

class CFrame : public CWindowImpl<CFrame, CWindow, CFrameWinTraits>, public CBaseMap {
public:
    DECLARE_WND_CLASS(u"NerTestFrame")

    CContainedWindow m_edit{u"TestWindow", this, 1};
    int m_finals = 0;
    // Kept from the argument of OnFinalMessage, because m_hWnd is null once the window is gone.
    HWND m_finalHandle = nullptr;

    BEGIN_MSG_MAP(CFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_USER + 1, OnOne)
    MESSAGE_HANDLER(WM_USER + 5, OnDeclines)
    COMMAND_ID_HANDLER(77, OnCommand)
    NOTIFY_CODE_HANDLER(12, OnNotify)
    CHAIN_MSG_MAP(CBaseMap)
    ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_USER + 4, OnContained)
    CHAIN_MSG_MAP_ALT(CBaseMap, 1)
    END_MSG_MAP()

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        g_trace.push_back("create");
        // Only notes the message and leaves it unhandled, so the default procedure still gets
        // WM_CREATE.
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnOne(UINT, WPARAM wp, LPARAM, BOOL&) {
        g_trace.push_back("one");
        // Built from the parameter so that one call checks both ways: 5 goes in and 6 comes back.
        return static_cast<LRESULT>(wp) + 1;
    }
    LRESULT OnDeclines(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        // Once the message is declined the 99 is dropped and the caller gets the default
        // procedure's answer, 0.
        bHandled = FALSE;
        return 99;
    }
    LRESULT OnCommand(WORD code, WORD id, HWND, BOOL&) {
        g_trace.push_back("command " + std::to_string(id) + " " + std::to_string(code));
        return 0;
    }
    LRESULT OnNotify(int id, NMHDR* hdr, BOOL&) {
        g_trace.push_back("notify " + std::to_string(id) + " " + std::to_string(hdr->code));
        return 5;
    }
    LRESULT OnContained(UINT, WPARAM, LPARAM, BOOL&) {
        g_trace.push_back("contained");
        return 4;
    }
    void OnFinalMessage(HWND h) override {
        ++m_finals;
        m_finalHandle = h;
    }
};

// A child that answers reflected commands.
class CReflector : public CWindowImpl<CReflector> {
public:
    // A reflected command arrives as OCM_COMMAND and not WM_COMMAND, so a child can tell its own
    // notification sent back from a command sent by a child of its own. Other reflected messages
    // fall to the default handler below.
    BEGIN_MSG_MAP(CReflector)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflected)
    DEFAULT_REFLECTION_HANDLER()
    END_MSG_MAP()

    LRESULT OnReflected(UINT, WPARAM wp, LPARAM, BOOL&) {
        g_trace.push_back("reflected " + std::to_string(LOWORD(wp)));
        return 8;
    }
};

class CReflectingParent : public CWindowImpl<CReflectingParent, CWindow, CFrameWinTraits> {
public:
    BEGIN_MSG_MAP(CReflectingParent)
    REFLECT_NOTIFICATIONS()
    END_MSG_MAP()
};

class CSuper : public CWindowImpl<CSuper> {
public:
    // Registers a new class built on TestWindow and keeps that class's procedure as the default
    // for messages the map does not answer.
    DECLARE_WND_SUPERCLASS(u"NerTestSuper", u"TestWindow")
    BEGIN_MSG_MAP(CSuper)
    MESSAGE_HANDLER(WM_USER + 9, OnNine)
    END_MSG_MAP()
    LRESULT OnNine(UINT, WPARAM, LPARAM, BOOL&) { return 9; }
};

class AtlWindow : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_trace.clear();
        // Needed before the tests run: the contained window and the superclass are both built on
        // this class.
        RegisterClass(u"TestWindow", CS_DBLCLKS);
    }
};

TEST_F(AtlWindow, TheObjectIsFoundThroughItsWindowSlotAndMapsChain) {
    CFrame frame;
    RECT r{10, 10, 410, 310};
    HWND h = frame.Create(nullptr, &r, u"frame");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(h, frame.m_hWnd);
    // After creation the window's slot holds the procedure that leads to this object and no longer
    // the one the class was registered with.
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(frame.GetWindowProc()), GetWindowLongPtrW(h, GWLP_WNDPROC));
    EXPECT_EQ(6, SendMessageW(h, WM_USER + 1, 5, 0));
    EXPECT_EQ(2, SendMessageW(h, WM_USER + 2, 0, 0)) << "chained to the base map";
    EXPECT_EQ(0, SendMessageW(h, WM_USER + 3, 0, 0)) << "the alternate map is not the default one";
    EXPECT_EQ(0, SendMessageW(h, WM_USER + 5, 0, 0)) << "a declined message goes to the default procedure";
    // The low word is the ID and the high word the code, so this is traced as "command 77 3".
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(77, 3), 0);
    NMHDR hdr{h, 4, 12};
    EXPECT_EQ(5, SendMessageW(h, WM_NOTIFY, 4, reinterpret_cast<LPARAM>(&hdr)));
    // The whole list is compared. The declined message and the one found only in the alternate map
    // must leave no entry.
    std::vector<std::string> expected{"create", "one", "base", "command 77 3", "notify 4 12"};
    EXPECT_EQ(expected, g_trace);
    frame.DestroyWindow();
    EXPECT_EQ(1, frame.m_finals);
    EXPECT_EQ(h, frame.m_finalHandle);
    EXPECT_EQ(nullptr, frame.m_hWnd);
}

TEST_F(AtlWindow, AContainedWindowGoesToItsContainersAlternateMap) {
    CFrame frame;
    RECT r{10, 10, 410, 310};
    frame.Create(nullptr, &r);
    RECT er{0, 0, 100, 20};
    HWND edit = frame.m_edit.Create(frame.m_hWnd, er, nullptr, WS_CHILD | WS_VISIBLE, 0, 3);
    ASSERT_NE(nullptr, edit);
    // m_edit was constructed with the frame and map number 1, so its messages go to the frame's
    // ALT_MSG_MAP(1) part. What is not found there goes on to part 1 of the base map, which
    // answers 3 in the next line.
    EXPECT_EQ(4, SendMessageW(edit, WM_USER + 4, 0, 0));
    EXPECT_EQ(3, SendMessageW(edit, WM_USER + 3, 0, 0)) << "chained alternate map";
    EXPECT_EQ(0, SendMessageW(edit, WM_USER + 1, 0, 0)) << "the default map is not asked";
    // Unsubclassing gives the handle back and leaves the window alive with its earlier procedure,
    // so the frame's map no longer sees its messages.
    EXPECT_EQ(edit, frame.m_edit.UnsubclassWindow());
    EXPECT_EQ(0, SendMessageW(edit, WM_USER + 4, 0, 0));
    frame.DestroyWindow();
}

TEST_F(AtlWindow, ParentsReflectNotificationsToTheirChildren) {
    CReflectingParent parent;
    RECT r{0, 0, 300, 300};
    parent.Create(nullptr, &r);
    CReflector child;
    RECT cr{0, 0, 50, 50};
    HWND c = child.Create(parent.m_hWnd, &cr, nullptr, 0, 0, 21);
    ASSERT_NE(nullptr, c);
    // The control's handle in the last parameter tells the parent where to send the command back
    // to. The child's 8 then returns through the parent to the sender.
    EXPECT_EQ(8, SendMessageW(parent.m_hWnd, WM_COMMAND, MAKEWPARAM(21, 0), reinterpret_cast<LPARAM>(c)));
    std::vector<std::string> expected{"reflected 21"};
    EXPECT_EQ(expected, g_trace);
    // The child window goes with its parent, so both objects are without a window when they go out
    // of scope.
    parent.DestroyWindow();
}

TEST_F(AtlWindow, ASuperclassKeepsTheBaseProcedureAsItsDefault) {
    CSuper s;
    RECT r{0, 0, 50, 50};
    HWND h = s.Create(nullptr, &r, u"super", WS_POPUP);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(9, SendMessageW(h, WM_USER + 9, 0, 0));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    ASSERT_TRUE(GetClassInfoExW(nullptr, u"NerTestSuper", &wc));
    // The class is registered with the start procedure, which ties the object to its window at the
    // first message. The procedure of TestWindow is kept in the object, as the next check shows.
    EXPECT_EQ((&ATL::CWindowImplBaseT<CWindow, CControlWinTraits>::StartWindowProc), wc.lpfnWndProc);
    EXPECT_EQ(&CALLBACK_TestProc, s.m_pfnSuperWindowProc);
    s.DestroyWindow();
    // A class can be unregistered only when no window of it is left, so this comes after
    // DestroyWindow.
    UnregisterClassW(u"NerTestSuper", nullptr);
}

TEST_F(AtlWindow, SubclassingAnExistingWindowAndBack) {
    HWND w = MakeTop("w", WS_POPUP);
    CSuper s;
    // The window was made without the object. Only this window's procedure is replaced, its class
    // stays as it was, and UnsubclassWindow puts the old procedure back.
    ASSERT_TRUE(s.SubclassWindow(w));
    EXPECT_EQ(9, SendMessageW(w, WM_USER + 9, 0, 0));
    EXPECT_EQ(&CALLBACK_TestProc, s.m_pfnSuperWindowProc);
    EXPECT_EQ(w, s.UnsubclassWindow());
    EXPECT_EQ(0, SendMessageW(w, WM_USER + 9, 0, 0));
    DestroyWindow(w);
}

TEST_F(AtlWindow, AWindowOfAnotherThreadIsNotSubclassed) {
    HWND w = MakeTop("w", WS_POPUP);
    // Starts as true so that the false checked below must have come from the call.
    bool subclassed = true;
    std::thread([&]() {
        CSuper s;
        subclassed = s.SubclassWindow(w);
        // A refused object holds no handle, so it ends with the thread without touching the
        // window.
        EXPECT_EQ(nullptr, s.m_hWnd);
    }).join();
    // Read after the join, so the thread has finished with the variables it captured by reference.
    EXPECT_FALSE(subclassed);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&CALLBACK_TestProc), GetWindowLongPtrW(w, GWLP_WNDPROC));
    EXPECT_EQ(0, SendMessageW(w, WM_USER + 9, 0, 0));
    DestroyWindow(w);
}

} // namespace
} // namespace NER::gui::test
