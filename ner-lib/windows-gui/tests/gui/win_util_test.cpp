// Window and control helpers: edit classes and their selections, right-to-left layout down the
// tree, keys, rectangles, regions and posting into a full queue.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/NerWinUtil.h"

namespace NER::gui::test {
namespace {

class GuiWinUtil : public GuiTest {
protected:
    // A window of the class whose procedure answers the edit messages like a rich edit with the
    // whole text selected (cpMax one past the end), and counts what it is sent.
    HWND MakeEdit(const std::u16string& cls, const std::u16string& text) {
        HWND h = MakeTop("edit", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, cls);
        SetWindowTextW(h, text.c_str());
        return h;
    }
};

std::vector<UINT> g_sent;

TEST_F(GuiWinUtil, EditClassesAreKnownWithoutRegardToCase) {
    struct Case {
        const char16_t* cls;
        bool edit;
        bool rich;
    };
    // One registration per name whatever its case, so each row has a name of its own. The layer
    // registers "Edit", "RICHEDIT" and "RichEdit20W" itself, under those names.
    const Case cases[] = {{u"Edit", true, false},
                          {u"RICHEDIT", true, true},
                          {u"RichEdit20W", true, true},
                          {u"RichEdit50W", false, false},
                          {u"Static", false, false}};
    for (const Case& k : cases) {
        HWND h = MakeEdit(k.cls, u"x");
        bool rich = !k.rich;
        EXPECT_EQ(k.edit, NerIsEditControl(h, &rich)) << std::string(k.cls, k.cls + 4);
        if (k.edit) {
            EXPECT_EQ(k.rich, rich);
        }
        EXPECT_EQ(CStringW(k.cls), NerGetWindowClassName(h));
        EXPECT_TRUE(NerIsWindowClass(h, k.cls));
        DestroyWindow(h);
    }
    HWND h = MakeEdit(u"Edit", u"text");
    EXPECT_FALSE(NerIsWindowClass(h, u"edit")) << "the exact test is case-sensitive";
    EXPECT_EQ(CStringW(u"text"), NerGetWindowText(h));
}

// The edit classes are the layer's own controls: a subclass records what they are sent and
// answers EM_EXGETSEL as a rich edit with the whole text selected (cpMax one past the end).
std::map<HWND, WNDPROC> g_original;

LRESULT RecordingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == 0x0434) {
        auto* cr = reinterpret_cast<LONG*>(lp);
        cr[0] = 0;
        cr[1] = GetWindowTextLengthW(h) + 1;
        return 0;
    }
    if (msg == 0x00B1 || msg == 0x00B7 || msg == 0x0437)
        g_sent.push_back(msg);
    return CallWindowProcW(g_original[h], h, msg, wp, lp);
}

HWND Recorded(HWND h) {
    g_original[h] = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc)));
    return h;
}

TEST_F(GuiWinUtil, RichEditSelectionsEndAtTheTextAndNeverScroll) {
    g_sent.clear();
    HWND rich = Recorded(MakeEdit(u"RICHEDIT", u"Hello"));
    int s = -1, e = -1;
    NerGetEditSel(rich, &s, &e);
    EXPECT_EQ(0, s);
    EXPECT_EQ(5, e) << "not one more than the text";
    NerSetEditSel(rich, 1, 3, false);
    EXPECT_EQ(std::vector<UINT>{0x0437}, g_sent);
    g_sent.clear();
    HWND plain = Recorded(MakeEdit(u"Edit", u"Hello"));
    NerSetEditSel(plain, 1, 3, false);
    EXPECT_EQ((std::vector<UINT>{0x00B1, 0x00B7}), g_sent);
    g_sent.clear();
    NerSetEditSel(plain, 1, 3, true);
    EXPECT_EQ(std::vector<UINT>{0x00B1}, g_sent);
    HWND other = MakeEdit(u"Static", u"x");
    s = e = 42;
    NerGetEditSel(other, &s, &e);
    EXPECT_EQ(42, s) << "other classes are left alone";
}

TEST_F(GuiWinUtil, RtlLayoutGoesDownTheTreeOnlyWhenSomethingChanges) {
    HWND top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND child = MakeChild(top, "child", 1, RECT{0, 0, 50, 50});
    HWND grand = MakeChild(child, "grand", 2, RECT{0, 0, 10, 10});
    Pump();
    EXPECT_TRUE(NerApplyRtlLayout(top, true, true, true, false));
    EXPECT_TRUE(GetWindowLongW(grand, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    // Already right to left: nothing happens, the children are not even looked at.
    SetWindowLongW(child, GWL_EXSTYLE, 0);
    EXPECT_FALSE(NerApplyRtlLayout(top, true, true, true, false));
    EXPECT_FALSE(GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    // Even if unchanged: the child changes, and so the top is invalidated.
    ValidateRect(top, nullptr);
    EXPECT_TRUE(NerApplyRtlLayout(top, true, true, true, true));
    EXPECT_TRUE(GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    EXPECT_TRUE(GetUpdateRect(top, nullptr, FALSE));
    // Nothing changes anywhere: no invalidation.
    Pump();
    EXPECT_FALSE(NerApplyRtlLayout(top, true, true, true, true));
    EXPECT_FALSE(GetUpdateRect(top, nullptr, FALSE));
    EXPECT_TRUE(NerSetWindowRtl(top, false));
    EXPECT_FALSE(NerSetWindowRtl(top, false));
    EXPECT_EQ(top, NerGetTopLevelWindow(grand));
    EXPECT_TRUE(NerIsSameOrChildWindow(top, grand));
    EXPECT_FALSE(NerIsSameOrChildWindow(grand, top));
}

TEST_F(GuiWinUtil, KeysRectanglesAndRegions) {
    INPUT in{};
    NerMakeKeyInput(in, VK_DELETE, false);
    EXPECT_EQ(KEYEVENTF_EXTENDEDKEY, in.ki.dwFlags);
    EXPECT_EQ(0, in.ki.wScan);
    NerMakeKeyInput(in, 'A', true);
    EXPECT_EQ(KEYEVENTF_KEYUP, in.ki.dwFlags);
    EXPECT_NE(0, in.ki.wScan);
    struct Case {
        RECT r, bounds, expected;
    };
    const Case cases[] = {
        {RECT{-20, 0, 80, 10}, RECT{0, 0, 50, 50}, RECT{0, 0, 100, 10}},
        {RECT{40, 45, 60, 55}, RECT{0, 0, 50, 50}, RECT{30, 40, 50, 50}},
        {RECT{10, 10, 20, 20}, RECT{0, 0, 50, 50}, RECT{10, 10, 20, 20}},
        {RECT{0, 0, 80, 80}, RECT{10, 10, 50, 50}, RECT{10, 10, 90, 90}},
    };
    for (const Case& k : cases) {
        RECT r = k.r;
        NerMoveRectInside(r, k.bounds);
        EXPECT_TRUE(EqualRect(&r, &k.expected))
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    HRGN rgn = nullptr;
    ASSERT_TRUE(NerMakeRectDiffRegion(RECT{0, 0, 10, 10}, RECT{0, 0, 5, 10}, &rgn));
    RECT box{};
    GetRgnBox(rgn, &box);
    EXPECT_EQ(5, box.left);
    DeleteObject(rgn);
    RECT work{};
    ASSERT_TRUE(NerGetWorkAreaForRect(RECT{5000, 5000, 5100, 5100}, &work));
    EXPECT_EQ(984, work.bottom) << "the nearest monitor's work area";
}

TEST_F(GuiWinUtil, PostingRetriesWhileTheQueueIsFullAndFailsAtOnceOtherwise) {
    HWND w = MakeTop("w", WS_OVERLAPPEDWINDOW);
    DWORD code = 0;
    CStringW text;
    HWND gone = MakeTop("gone", WS_OVERLAPPEDWINDOW);
    DestroyWindow(gone);
    EXPECT_FALSE(NerPostMessageRetry(gone, WM_USER, 0, 0, &code, &text));
    EXPECT_FALSE(text.IsEmpty());
    // Fill the queue, then let a worker post: it waits until this thread drains.
    NerSetPostRetryDelayForTest(5);
    while (PostMessageW(w, WM_USER, 0, 0)) {
    }
    std::atomic<bool> posted{false};
    std::thread worker([&] { posted = NerPostMessageRetry(w, WM_USER + 1, 7, 0, nullptr, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(posted.load());
    bool seen = false;
    Handlers()[WM_USER + 1] = [&](HWND, UINT, WPARAM wp, LPARAM, LRESULT&) {
        seen = wp == 7;
        return true;
    };
    MSG msg;
    while (!posted.load()) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    worker.join();
    Pump();
    EXPECT_TRUE(seen);
    NerSetPostRetryDelayForTest(1000);
}

} // namespace
} // namespace NER::gui::test
