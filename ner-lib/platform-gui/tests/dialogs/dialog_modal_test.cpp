// The modal run: the owner disabled during it and enabled after, WM_ENTERIDLE, the message
// filter hooks inside the loop, a dialog ended from a timer, nesting, WM_QUIT, and EndDialog
// on a modeless dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/dialogs/dialog_test_util.h"
#include "platform/thread.h"

namespace NER::gui::test {
namespace {

// Gathers what the dialog procedures see during a run, since the modal call returns a single
// number. The procedures are plain functions and get at it through g_facts.
struct RunFacts {
    HWND owner = nullptr;
    HWND dialog = nullptr;
    HWND inner = nullptr;
    std::vector<std::string> events;
    CNerHeadlessBackend* backend = nullptr;
};
RunFacts* g_facts = nullptr;

std::string Enabled(HWND h) {
    return IsWindowEnabled(h) ? "enabled" : "disabled";
}

// A modal call blocks the test until the dialog ends, so nothing outside the loop could advance
// the virtual clock. The owner's WM_ENTERIDLE handler does it instead, which lets the dialogs'
// timers end their own runs.
class DialogModal : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        m_facts.backend = &m_backend;
        g_facts = &m_facts;
        // The owner moves the virtual clock whenever the modal loop runs dry.
        Handlers()[WM_ENTERIDLE] = [](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            // A row of idle notices is logged once, until some other event comes between, so the
            // log does not depend on how often the loop ran dry.
            if (g_facts->events.empty() || g_facts->events.back().rfind("idle", 0) != 0)
                g_facts->events.push_back(std::string("idle ") +
                                          (wp == MSGF_DIALOGBOX ? "MSGF_DIALOGBOX" : "?") +
                                          (reinterpret_cast<HWND>(lp) == g_facts->dialog  ? " dialog"
                                           : reinterpret_cast<HWND>(lp) == g_facts->inner ? " inner"
                                                                                          : " ?"));
            // Without this step no timer would come due and the modal loop would not end.
            g_facts->backend->AdvanceClock(100);
            r = 0;
            return true;
        };
        m_facts.owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
    }
    void TearDown() override {
        // Cleared while m_facts still exists, so the pointer does not outlive the test it belongs
        // to.
        g_facts = nullptr;
        DialogTest::TearDown();
    }
    RunFacts m_facts;
};

// Ends itself with 42 at its timer 7, after noting how its owner stands.
INT_PTR TimerEndedProc(HWND h, UINT m, WPARAM wp, LPARAM) {
    switch (m) {
    case WM_INITDIALOG:
        g_facts->dialog = h;
        // With the clock moving by 100, timer 8 is due at the first step and timer 7 at the
        // second, so the filter has something to take away before the dialog ends.
        SetTimer(h, 7, 200, nullptr);
        SetTimer(h, 8, 60, nullptr);
        return TRUE;
    case WM_TIMER:
        g_facts->events.push_back("timer " + std::to_string(wp) + ", owner " + Enabled(g_facts->owner));
        if (wp == 7)
            EndDialog(h, 42);
        return TRUE;
    default:
        return FALSE;
    }
}

TEST_F(DialogModal, TheOwnerIsDisabledUntilATimerEndsTheDialog) {
    CNerDialogTemplate t(DialogHead());
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 80, 50, 14, IDOK, u"Button", u"OK");
    // The filter hook sees the loop's messages and takes timer 8's away from the dialog.
    static std::vector<std::string> filtered;
    filtered.clear();
    HHOOK hook = SetWindowsHookExW(
        WH_MSGFILTER,
        [](int code, WPARAM, LPARAM lp) -> LRESULT {
            auto* msg = reinterpret_cast<MSG*>(lp);
            if (code == MSGF_DIALOGBOX && msg->message == WM_TIMER && msg->wParam == 8) {
                filtered.push_back("timer 8");
                // A nonzero answer tells the loop that the message is dealt with, so it is not
                // dispatched to the dialog.
                return TRUE;
            }
            return CallNextHookEx(nullptr, code, 0, lp);
        },
        nullptr, NerPlatformThreadId());
    ASSERT_NE(nullptr, hook);
    // Returns after EndDialog, so the checks below look at the state after the run; what held
    // during it comes from the log.
    INT_PTR result = DialogBoxIndirectParamW(nullptr, t.Get(), m_facts.owner, &TimerEndedProc, 0);
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(42, result);
    EXPECT_FALSE(IsWindow(m_facts.dialog));
    EXPECT_TRUE(IsWindowEnabled(m_facts.owner));
    // The owner has to be enabled before the dialog goes, or the activation would pass to some
    // other window.
    EXPECT_EQ(m_facts.owner, GetActiveWindow());
    ASSERT_FALSE(filtered.empty());
    // The dialog saw only its own timer 7; the owner was idle-notified before.
    ASSERT_FALSE(m_facts.events.empty());
    EXPECT_EQ("idle MSGF_DIALOGBOX dialog", m_facts.events.front());
    EXPECT_EQ("timer 7, owner disabled", m_facts.events.back());
    for (const std::string& e : m_facts.events)
        EXPECT_EQ(std::string::npos, e.find("timer 8")) << e;
}

// The inner dialog: notes at its first timer how both windows above it stand, then ends with 5.
INT_PTR InnerProc(HWND h, UINT m, WPARAM, LPARAM) {
    if (m == WM_INITDIALOG) {
        g_facts->inner = h;
        SetTimer(h, 2, 100, nullptr);
        return TRUE;
    }
    if (m == WM_TIMER) {
        g_facts->events.push_back("inner timer, outer " + Enabled(g_facts->dialog) + ", owner " +
                                  Enabled(g_facts->owner));
        EndDialog(h, 5);
        return TRUE;
    }
    return FALSE;
}

// Runs a second modal dialog from within its own timer message and passes on the result plus one,
// so the test can tell from the final number that both results came through.
INT_PTR OuterProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_ENTERIDLE) {
        // The owner of the inner run is this dialog: it moves the clock then.
        g_facts->events.push_back(reinterpret_cast<HWND>(lp) == g_facts->inner ? "idle inner" : "idle ?");
        g_facts->backend->AdvanceClock(100);
        return TRUE;
    }
    if (m == WM_INITDIALOG) {
        g_facts->dialog = h;
        SetTimer(h, 1, 100, nullptr);
        return TRUE;
    }
    if (m == WM_TIMER && wp == 1) {
        // Stopped before the inner run, whose loop also delivers this window's timers; a second
        // tick would start another inner dialog.
        KillTimer(h, 1);
        auto* t = reinterpret_cast<CNerDialogTemplate*>(lp == 0 ? GetWindowLongPtrW(h, DWLP_USER) : lp);
        INT_PTR inner = DialogBoxIndirectParamW(nullptr, t->Get(), h, &InnerProc, 0);
        // The inner run gives back its own owner, this dialog, and must leave the outer one
        // disabled, since the outer run is still going on.
        g_facts->events.push_back("inner gave " + std::to_string(inner) + ", outer " + Enabled(h) +
                                  ", owner " + Enabled(g_facts->owner));
        EndDialog(h, inner + 1);
        return TRUE;
    }
    return FALSE;
}

TEST_F(DialogModal, AModalRunInsideAnotherDisablesAndRestoresItsOwnOwner) {
    static CNerDialogTemplate inner(DialogHead());
    CNerDialogTemplate outer(DialogHead());
    DialogHandlers().clear();
    // The outer procedure finds the inner template in its user slot.
    INT_PTR result = DialogBoxIndirectParamW(
        nullptr, outer.Get(), m_facts.owner,
        [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> INT_PTR {
            if (m == WM_INITDIALOG)
                SetWindowLongPtrW(h, DWLP_USER, lp);
            // Passes 0 for lp, so the timer branch takes the template from the user slot, filled
            // at WM_INITDIALOG.
            return OuterProc(h, m, wp, 0);
        },
        reinterpret_cast<LPARAM>(&inner));
    // The inner 5 plus one.
    EXPECT_EQ(6, result);
    std::vector<std::string> wanted = {"inner timer, outer disabled, owner disabled",
                                       "inner gave 5, outer enabled, owner disabled"};
    std::vector<std::string> got;
    for (const std::string& e : m_facts.events)
        if (e.rfind("idle", 0) != 0)
            got.push_back(e);
    EXPECT_EQ(wanted, got);
    EXPECT_TRUE(IsWindowEnabled(m_facts.owner));
    EXPECT_FALSE(IsWindow(m_facts.inner));
    EXPECT_FALSE(IsWindow(m_facts.dialog));
}

// WM_QUIT is meant for the outermost loop. A modal loop that takes it has to stop and post it
// again with the same exit code, or the program around it would not end.
TEST_F(DialogModal, AQuitEndsTheRunAndIsPostedAgain) {
    CNerDialogTemplate t(DialogHead());
    INT_PTR result = DialogBoxIndirectParamW(
        nullptr, t.Get(), m_facts.owner,
        [](HWND h, UINT m, WPARAM, LPARAM) -> INT_PTR {
            if (m == WM_INITDIALOG) {
                g_facts->dialog = h;
                PostQuitMessage(3);
            }
            return m == WM_INITDIALOG;
        },
        0);
    // No EndDialog took place, so the call gives 0 and still has to enable the owner and destroy
    // the dialog.
    EXPECT_EQ(0, result);
    EXPECT_TRUE(IsWindowEnabled(m_facts.owner));
    EXPECT_FALSE(IsWindow(m_facts.dialog));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_QUIT, msg.message);
    EXPECT_EQ(3u, msg.wParam);
}

TEST_F(DialogModal, EndedInInitDialogItNeverShowsAndTheOwnerStaysUsable) {
    CNerDialogTemplate t(DialogHead());
    // The template must not ask to be visible, so that a showing could come only from the modal
    // run, which has to see that the dialog has already ended.
    t.Info().style &= ~WS_VISIBLE;
    // Static, as the procedure is a lambda without captures; set again on each run of the test.
    static bool shown;
    shown = false;
    INT_PTR result = DialogBoxIndirectParamW(
        nullptr, t.Get(), m_facts.owner,
        [](HWND h, UINT m, WPARAM wp, LPARAM) -> INT_PTR {
            if (m == WM_INITDIALOG)
                EndDialog(h, 9);
            if (m == WM_SHOWWINDOW && wp)
                shown = true;
            return FALSE;
        },
        0);
    EXPECT_EQ(9, result);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(IsWindowEnabled(m_facts.owner));
}

// A modeless dialog has no loop to end, so EndDialog just hides it, and its owner was not disabled
// in the first place.
TEST_F(DialogModal, EndDialogHidesAModelessDialogAndLeavesItsOwnerAlone) {
    CNerDialogTemplate t(DialogHead());
    HWND d = MakeDialog(t, m_facts.owner);
    ASSERT_NE(nullptr, d);
    PumpDialog();
    EXPECT_TRUE(IsWindowVisible(d));
    EXPECT_EQ(m_facts.owner, GetWindow(d, GW_OWNER));
    EXPECT_TRUE(IsWindowEnabled(m_facts.owner));
    EXPECT_TRUE(EndDialog(d, 1));
    // Hidden but still a window: destroying it remains the program's part.
    EXPECT_TRUE(IsWindow(d));
    EXPECT_FALSE(IsWindowVisible(d));
    // The owner is a plain window and not a dialog, so the call fails.
    EXPECT_FALSE(EndDialog(m_facts.owner, 1));
}

} // namespace
} // namespace NER::gui::test
