// The toolkit's safe window procedure, the owner reference of its window base and the window
// subclass record of control elements.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/ui/NerWindowImpl.h"

namespace NER::gui::test {
namespace {

// An owner that counts, and answers for a subclassed control.
class FakeOwner : public INerWindowSubclassOwner {
public:
    // The counting methods free nothing, because the owner is a member of the fixture and the
    // tests read its count after the last release.
    LONG AddRef() override { return ++refs; }
    LONG Release() override { return --refs; }
    bool EraseBackground(HDC) override {
        ++erases;
        return eraseAnswer;
    }
    // The code is written even when the answer is false, so a caller that looked at the code
    // instead of the return value would be caught: the control's 4 is expected then, not 0x81.
    bool GetDialogCode(WPARAM, LPARAM, LRESULT& code) override {
        code = 0x81;
        return answersDialogCode;
    }
    LRESULT GetAccessibleObject(HWND, WPARAM, LPARAM) override { return 77; }
    bool UsesParentBackground() const override { return parentBackground; }
    std::atomic<int32_t>& GetPaintNesting() override { return nesting; }

    LONG refs = 0;
    int erases = 0;
    bool eraseAnswer = true;
    bool answersDialogCode = false;
    bool parentBackground = false;
    std::atomic<int32_t> nesting{0};
};

// A window whose handlers record what the toolkit did around them. The tests create it on the
// stack, send it private messages and compare the counters afterwards.
class CTestWindow : public CNerWindowImpl<CTestWindow> {
public:
    BEGIN_MSG_MAP(CTestWindow)
    MESSAGE_HANDLER(WM_USER + 1, OnNested)
    MESSAGE_HANDLER(WM_USER + 2, OnPlain)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_USER + 3, OnOwnerCount)
    END_MSG_MAP()

    LONG AddRef() { return ++m_refs; }
    // Dropping to zero deletes nothing, so the counters can still be read once the window and its
    // references are gone.
    LONG Release() { return --m_refs; }

    // Runs the end of the window inside another message. The inner WM_NCDESTROY returns while this
    // handler is still on the stack, and the state at that moment is stored for the test to
    // compare with the state after the outer message.
    LRESULT OnNested(UINT, WPARAM, LPARAM, BOOL&) {
        // The handle is copied first because m_hWnd is expected to be null after the inner
        // message, and one more message must still be sent to the window.
        HWND h = m_hWnd;
        ::SendMessageW(h, WM_NCDESTROY, 0, 0);
        m_handleAfterNcDestroy = m_hWnd;
        m_finalsInside = m_finals;
        // OnPlain would return 5 and raise m_plain, so an answer of 0 with m_plain at 0 shows that
        // the message did not reach the map.
        m_answerWithoutHandle = ::SendMessageW(h, WM_USER + 2, 0, 0);
        return 1;
    }
    LRESULT OnPlain(UINT, WPARAM, LPARAM, BOOL&) {
        ++m_plain;
        return 5;
    }
    // Clearing bHandled lets the message go on to further processing after it was counted.
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        ++m_destroys;
        bHandled = FALSE;
        return 0;
    }
    // Reads the owner's count from inside a message, where a temporary reference shows up. The
    // cast requires that m_owner is a FakeOwner, which the tests here assign.
    LRESULT OnOwnerCount(UINT, WPARAM, LPARAM, BOOL&) {
        return m_owner != nullptr ? static_cast<FakeOwner*>(m_owner)->refs : -1;
    }
    void OnFinalMessage(HWND) override { ++m_finals; }
    void ClearOwnerBit() { m_dwState &= ~kNerWinStateOwnerRef; }
    DWORD State() const { return m_dwState; }

    LONG m_refs = 0;
    int m_finals = 0;
    // The start value of -1 differs from the expected 0, so a handler that did not run cannot pass
    // for a final step that had not happened yet.
    int m_finalsInside = -1;
    int m_plain = 0;
    int m_destroys = 0;
    // Starts as a non-null value for the same reason: the null the test expects must have been
    // stored by OnNested.
    HWND m_handleAfterNcDestroy = reinterpret_cast<HWND>(1);
    LRESULT m_answerWithoutHandle = -1;
};

int g_controlErases = 0;
int g_controlDlgCodes = 0;

class SafeWindow : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        RegisterClass(u"TestWindow");
        // The counters are globals and outlive the fixture, so each test starts them again at
        // zero.
        g_controlErases = 0;
        g_controlDlgCodes = 0;
        // This handler and the next give the control's own answers. Their counters tell whether a
        // message got past the subclass record.
        Handlers()[WM_ERASEBKGND] = [](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
            ++g_controlErases;
            r = 1;
            return true;
        };
        Handlers()[WM_GETDLGCODE] = [](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
            ++g_controlDlgCodes;
            r = 4;
            return true;
        };
    }
    FakeOwner m_owner;
};

TEST_F(SafeWindow, NcDestroyInsideAnotherMessageClearsTheHandleAtOnceButEndsLater) {
    CTestWindow w;
    w.m_owner = &m_owner;
    RECT r{0, 0, 50, 50};
    HWND h = w.Create(MakeTop("top"), &r);
    ASSERT_NE(nullptr, h);
    // Taken between messages, so it holds the lifetime reference without the extra one that exists
    // while a message runs.
    LONG before = m_owner.refs;
    EXPECT_EQ(1, SendMessageW(h, WM_USER + 1, 0, 0));
    EXPECT_EQ(nullptr, w.m_handleAfterNcDestroy);
    EXPECT_EQ(0, w.m_finalsInside) << "the final step waits for the outermost message";
    EXPECT_EQ(0, w.m_answerWithoutHandle) << "a message for an object without a handle is dropped";
    EXPECT_EQ(0, w.m_plain);
    EXPECT_EQ(1, w.m_finals);
    EXPECT_EQ(before - 1, m_owner.refs) << "the lifetime reference went with the final step";
    EXPECT_EQ(0u, w.State());
    // The test only sent WM_NCDESTROY, so the real window still exists and has to be destroyed
    // here.
    DestroyWindow(h);
}

TEST_F(SafeWindow, WithoutTheOwnerBitTheFinalStepOnlyClearsTheBits) {
    CTestWindow w;
    w.m_owner = &m_owner;
    RECT r{0, 0, 50, 50};
    HWND h = w.Create(MakeTop("top"), &r);
    // With the bit gone before destruction, the final step must neither call OnFinalMessage nor
    // release the owner: the count stays at its earlier value.
    w.ClearOwnerBit();
    LONG before = m_owner.refs;
    DestroyWindow(h);
    EXPECT_EQ(0, w.m_finals);
    EXPECT_EQ(before, m_owner.refs);
    EXPECT_EQ(0u, w.State());
    EXPECT_EQ(nullptr, w.m_hWnd);
}

TEST_F(SafeWindow, ASecondDestroyIsSwallowedAndTheOwnerLivesThroughTheOutermostMessage) {
    CTestWindow w;
    w.m_owner = &m_owner;
    RECT r{0, 0, 50, 50};
    // A floating object keeps the probe as its first reference; the owner gets one.
    HWND h = w.Create(MakeTop("top"), &r);
    EXPECT_EQ(1, w.m_refs);
    EXPECT_FALSE(w.m_bFloating);
    EXPECT_EQ(1, m_owner.refs);
    EXPECT_EQ(2, SendMessageW(h, WM_USER + 3, 0, 0)) << "one more while the message runs";
    // WM_DESTROY arrives three times, twice sent and once from DestroyWindow, yet the handler
    // counts 1.
    SendMessageW(h, WM_DESTROY, 0, 0);
    SendMessageW(h, WM_DESTROY, 0, 0);
    EXPECT_EQ(1, w.m_destroys);
    DestroyWindow(h);
    EXPECT_EQ(1, w.m_destroys);
    EXPECT_EQ(0, m_owner.refs);
    // An object already held adds only the owner's reference.
    CTestWindow held;
    held.m_owner = &m_owner;
    held.AddRef();
    // The two AddRef calls bring the count to 2 and creation leaves it at 2, whereas the fresh
    // object above went from 0 to 1.
    held.m_bFloating = true;
    held.AddRef();
    HWND h2 = held.Create(MakeTop("top2"), &r);
    EXPECT_EQ(2, held.m_refs);
    EXPECT_EQ(1, m_owner.refs);
    DestroyWindow(h2);
}

TEST_F(SafeWindow, TheSubclassRecordAsksItsOwnerAndLeavesTheRestToTheControl) {
    HWND top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND control = MakeChild(top, "control", 1, RECT{0, 0, 40, 40});
    Pump();
    CNerWindowSubclass rec(&m_owner);
    ASSERT_TRUE(rec.SubclassWindow(control));
    // Showing and pumping the windows may already have erased them through the same handler.
    g_controlErases = 0;
    HDC dc = GetDC(control);
    // Both the owner and the control answer 1 here, so the result alone does not tell them apart;
    // the two counters do.
    EXPECT_EQ(1, SendMessageW(control, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0));
    EXPECT_EQ(1, m_owner.erases);
    EXPECT_EQ(0, g_controlErases);
    SendMessageW(control, WM_ERASEBKGND, 0, 0);
    EXPECT_EQ(1, m_owner.erases) << "without a DC the control erases";
    EXPECT_EQ(1, g_controlErases);
    // The owner is still asked and counts to 2 before it declines. The later check for 2 therefore
    // means that painting added no further question.
    m_owner.eraseAnswer = false;
    SendMessageW(control, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    EXPECT_EQ(2, g_controlErases) << "an element that did not paint leaves it to the control";
    // While the control paints itself with the parent's background, the element is not asked.
    m_owner.eraseAnswer = true;
    m_owner.parentBackground = true;
    // The erase request is sent from within WM_PAINT, as a control does when it paints its own
    // background. The handler keeps a copy of the DC, which is therefore released after the last
    // paint.
    Handlers()[WM_PAINT] = [dc](HWND h, UINT, WPARAM, LPARAM, LRESULT&) {
        SendMessageW(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        return true;
    };
    SendMessageW(control, WM_PAINT, 0, 0);
    EXPECT_EQ(2, m_owner.erases);
    EXPECT_EQ(3, g_controlErases);
    // The nesting count must be balanced again after the paint, or later erase requests would look
    // as if they came from inside one.
    EXPECT_EQ(0, m_owner.nesting.load());
    EXPECT_EQ(4, SendMessageW(control, WM_GETDLGCODE, 0, 0))
        << "an element without a code leaves it to the control";
    m_owner.answersDialogCode = true;
    EXPECT_EQ(0x81, SendMessageW(control, WM_GETDLGCODE, 0, 0));
    EXPECT_EQ(77, SendMessageW(control, WM_GETOBJECT, 0, OBJID_CLIENT));
    ReleaseDC(control, dc);
    EXPECT_EQ(control, rec.Unsubclass());
    EXPECT_EQ(0, m_owner.refs);
    DestroyWindow(top);
}

LRESULT LaterSubclasser(HWND h, UINT m, WPARAM wp, LPARAM lp);
WNDPROC g_recordEntry = nullptr;
LONG_PTR g_procDuringNcDestroy = 0;

// Forwards first and reads the window procedure afterwards, so at WM_NCDESTROY it sees what the
// record left in place.
LRESULT LaterSubclasser(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    LRESULT r = CallWindowProcW(g_recordEntry, h, m, wp, lp);
    if (m == WM_NCDESTROY)
        g_procDuringNcDestroy = GetWindowLongPtrW(h, GWLP_WNDPROC);
    return r;
}

TEST_F(SafeWindow, AProcedureInstalledLaterStaysAtNcDestroyButUnsubclassingRestoresAllTheSame) {
    HWND top = MakeTop("top");
    HWND control = MakeChild(top, "control", 1, RECT{0, 0, 40, 40});
    CNerWindowSubclass rec(&m_owner);
    ASSERT_TRUE(rec.SubclassWindow(control));
    // SetWindowLongPtrW returns the procedure it replaces, here the record's entry, which
    // LaterSubclasser needs to pass messages on.
    g_recordEntry = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LaterSubclasser)));
    EXPECT_EQ(control, rec.Unsubclass());
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&CALLBACK_TestProc), GetWindowLongPtrW(control, GWLP_WNDPROC));
    // The first Unsubclass also removed LaterSubclasser, so both layers are installed again for
    // the destruction case.
    ASSERT_TRUE(rec.SubclassWindow(control));
    g_recordEntry = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LaterSubclasser)));
    DestroyWindow(control);
    // At WM_NCDESTROY the record must leave a procedure that is not its own, unlike the explicit
    // Unsubclass above, which put the first one back over it.
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&LaterSubclasser), g_procDuringNcDestroy);
    EXPECT_EQ(0, m_owner.refs);
    DestroyWindow(top);
}

} // namespace
} // namespace NER::gui::test
