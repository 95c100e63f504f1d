// Text dragged by the pointer on an X server (tools/with-xvfb starts one for the suite): xdotool
// presses on an element of one of our windows, drags to an element of another and releases
// there; the text arrives through the layer's drag loop and the second host's drop target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/tests/ui/drop_support.h"
#include "windows-gui/ui/NerUIControls.h"

namespace NER::gui::test {
namespace {

class X11Drop : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        Events().clear();
        ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    }
    void TearDown() override {
        m_b.Destroy();
        m_a.Destroy();
        Pump();
        Events().clear();
        HostTrace().clear();
        X11Test::TearDown();
    }
    // Creates the host's window and waits until the server shows it.
    void Show(CDropHost& host, RECT r, const char16_t* title) {
        auto before = m_backend->GetSurfaceIds();
        host.Create(r, title);
        ASSERT_NE(nullptr, host.m_hWnd);
        NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
        ASSERT_NE(0u, surface);
        ::Window window = m_backend->GetSurfaceWindow(surface);
        ASSERT_TRUE(WaitFor([&] { return Viewable(window); }));
    }
    std::string At(const CDropHost& host, int x, int y) {
        return std::to_string(host.m_origin.x + x) + " " + std::to_string(host.m_origin.y + y);
    }

    CDropHost m_a, m_b;
};

TEST_F(X11Drop, TextDraggedFromOneWindowIntoAnother) {
    m_a.Begin("pane a");
    CDropElement* src = m_a.Add("src", CNerUIRect(10, 10, 110, 40));
    src->m_sDragText = u"dragged t\u00E9xt";
    Show(m_a, RECT{100, 100, 400, 300}, u"drag source");
    m_b.Begin("pane b");
    CDropElement* dst = m_b.Add("dst", CNerUIRect(10, 10, 110, 40));
    dst->m_bRefuseOwn = true;
    Show(m_b, RECT{600, 100, 900, 300}, u"drop target");

    CommandResult drag =
        RunServing("xdotool mousemove " + At(m_a, 20, 20) + " sleep 0.3 mousedown 1 sleep 0.3 " +
                   "mousemove " + At(m_a, 40, 30) + " sleep 0.3 mousemove " + At(m_b, 20, 20) +
                   " sleep 0.3 mousemove " + At(m_b, 30, 25) + " sleep 0.5 mouseup 1");
    ASSERT_EQ(0, drag.status) << drag.out;
    ASSERT_TRUE(WaitFor([&] { return !dst->m_sDropped.IsEmpty(); })) << Join(Events());
    EXPECT_EQ(CStringW(u"dragged t\u00E9xt"), dst->m_sDropped);
    EXPECT_EQ(m_a.m_hWnd, dst->m_hWndSourceAtDrop) << "the drag of the other window's element";
    ASSERT_TRUE(WaitFor([&] { return src->m_hrDrag != E_FAIL; }));
    EXPECT_EQ(DRAGDROP_S_DROP, src->m_hrDrag);
    EXPECT_EQ(nullptr, NerUIGetDragSourceWindow());
}

// The screen point of the character at the index of an edit.
std::string CharAt(CNerUIEdit* edit, int index) {
    HWND h = edit->GetOwnWindow();
    const LRESULT r = SendMessageW(h, EM_POSFROMCHAR, static_cast<WPARAM>(index), 0);
    POINT pt{static_cast<int16_t>(LOWORD(r)) + 2, static_cast<int16_t>(HIWORD(r)) + 4};
    ClientToScreen(h, &pt);
    return std::to_string(pt.x) + " " + std::to_string(pt.y);
}

TEST_F(X11Drop, TextDraggedFromAnEditIntoAnEditOfAnotherWindow) {
    m_a.Begin("pane a");
    auto* from = new CNerUIEdit(u"foo bar baz");
    from->SetEditOptions(CNerUIEdit::TextDragOut | CNerUIEdit::TextDropIn);
    m_a.m_pPane->Put(from, CNerUIRect(10, 10, 210, 34));
    Show(m_a, RECT{100, 100, 400, 300}, u"edit source");
    m_b.Begin("pane b");
    auto* into = new CNerUIEdit(u"abcdef");
    into->SetEditOptions(CNerUIEdit::TextDragOut | CNerUIEdit::TextDropIn);
    m_b.m_pPane->Put(into, CNerUIRect(10, 10, 210, 34));
    Show(m_b, RECT{600, 100, 900, 300}, u"edit target");

    // A click gives the source edit the focus; the selection to drag is then set.
    ASSERT_EQ(0, RunServing("xdotool mousemove " + CharAt(from, 1) + " click 1").status);
    ASSERT_TRUE(WaitFor([&] { return ::GetFocus() == from->GetOwnWindow(); }));
    from->SetSel(4, 7, true);
    const std::string press = CharAt(from, 5);
    const std::string drop = CharAt(into, 3);
    CommandResult drag =
        RunServing("xdotool sleep 0.6 mousemove " + press + " sleep 0.3 mousedown 1 sleep 0.3 " +
                   "mousemove_relative 20 2 sleep 0.3 mousemove " + drop +
                   " sleep 0.3 mousemove_relative 1 0 sleep 0.3 mousemove " + drop + " sleep 0.5 mouseup 1");
    ASSERT_EQ(0, drag.status) << drag.out;
    ASSERT_TRUE(WaitFor([&] { return NerGetWindowText(into->GetOwnWindow()) == CStringW(u"abcbardef"); }));
    EXPECT_EQ(3, into->GetSelStart());
    EXPECT_EQ(6, into->GetSelEnd());
    EXPECT_EQ(CStringW(u"foo bar baz"), NerGetWindowText(from->GetOwnWindow())) << "a copy only";
    EXPECT_EQ(nullptr, NerUIGetDragSourceWindow());
    Pump();
    if (const char* shots = std::getenv("KR_TEST_SHOTS"))
        RunCommand("import -window root " + std::string(shots) + "/edit-drag.png");
}

} // namespace
} // namespace NER::gui::test
