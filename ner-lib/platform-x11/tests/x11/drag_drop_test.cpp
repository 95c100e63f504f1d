// XDND between two of our processes on a real X server, driven by xdotool: the source's drag
// reaches the other process's drop target, which reads the text and the file list through
// XdndSelection; the source hears the effect. Another client's drag messages sent while no
// pointer button is down over the window drop nothing.
#include <gtest/gtest.h>

#include "platform-gui/api/win-dragdrop.h"
#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

class X11DragDrop : public X11Test {};

TEST_F(X11DragDrop, ADragBetweenTwoOfOurProcessesDeliversTextAndFiles) {
    const std::string peer = KR_X11_DRAG_PEER;
    auto target = RunBeside(peer + " target 600 100");
    auto source = RunBeside(peer + " source 100 100");
    ::Window from = 0, into = 0;
    ASSERT_TRUE(WaitFor([&] {
        from = TopLevelNamed(m_peer, "kr-drag-source");
        into = TopLevelNamed(m_peer, "kr-drag-target");
        return from != 0 && into != 0 && Viewable(from) && Viewable(into);
    })) << "both programs show their windows";
    // The press starts the source's drag loop, whose first feedback renames its window.
    ASSERT_EQ(0, RunServing("xdotool mousemove 200 200 mousedown 1").status);
    ASSERT_TRUE(WaitFor([&] { return NameOf(m_peer, from).find("feedback") != std::string::npos; }))
        << "the source's drag began";
    ASSERT_EQ(0, RunServing("xdotool mousemove 300 200 mousemove 650 150").status);
    // The source waits only briefly for the target's answer to each position: a late answer
    // shows at the next motion, so the pointer is nudged until the source shows the copy.
    int nudges = 0;
    ASSERT_TRUE(WaitFor([&] {
        if (NameOf(m_peer, from) == "kr-drag-source feedback 1")
            return true;
        RunCommand("xdotool mousemove " + std::to_string(660 + nudges++ % 2) + " 160");
        return false;
    })) << "the target took the copy: " << NameOf(m_peer, from);
    ASSERT_EQ(0, RunServing("xdotool mouseup 1").status);
    ASSERT_TRUE(WaitFor(
        [&]() { return target.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 40000));
    ASSERT_TRUE(WaitFor(
        [&]() { return source.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 40000));
    CommandResult t = target.get(), s = source.get();
    EXPECT_EQ(0, t.status) << t.out;
    EXPECT_NE(std::string::npos, t.out.find("text: dragged t\xC3\xA9xt\n")) << t.out;
    EXPECT_NE(std::string::npos, t.out.find("files: /tmp/dragged one|/tmp/t\xC3\xA9o\n")) << t.out;
    EXPECT_EQ(0, s.status) << s.out;
    EXPECT_NE(std::string::npos, s.out.find("result drop effect 1")) << s.out;
}

// The calls a drop target heard.
struct CountingTarget final : IDropTarget {
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        ++enters;
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override {
        ++overs;
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragLeave() override { return S_OK; }
    HRESULT Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        ++drops;
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    int enters = 0, overs = 0, drops = 0;
};

// Another client sends the whole of a drag, enter, position over the window's middle (where the
// pointer rests, no button down) and drop, with no user dragging anything: the window answers
// that it takes nothing, and its target never hears a drop.
TEST_F(X11DragDrop, MessagesOfADragNobodyMakesDropNothing) {
    ASSERT_EQ(0, RunCommand("xdotool mousemove 200 200").status);
    HWND h = Make(WS_POPUP | WS_VISIBLE, RECT{100, 100, 300, 300}, u"drop here");
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(h)); }));
    CountingTarget target;
    ASSERT_EQ(S_OK, RegisterDragDrop(h, &target));
    const ::Window to = XOf(h);
    const ::Window from = XCreateSimpleWindow(m_peer, DefaultRootWindow(m_peer), 0, 0, 1, 1, 0, 0, 0);
    auto atom = [&](const char* name) { return XInternAtom(m_peer, name, False); };
    auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = to;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(from);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(m_peer, to, False, NoEventMask, &e);
        XFlush(m_peer);
    };
    send("XdndEnter", 5L << 24, static_cast<long>(atom("text/uri-list")), 0, 0);
    send("XdndPosition", 0, (200L << 16) | 200L, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
    send("XdndDrop", 0, CurrentTime, 0, 0);
    XEvent answer{};
    bool finished = false;
    long statusAccepted = -1;
    EXPECT_TRUE(WaitFor([&] {
        while (XCheckTypedWindowEvent(m_peer, from, ClientMessage, &answer)) {
            if (answer.xclient.message_type == atom("XdndStatus"))
                statusAccepted = answer.xclient.data.l[1] & 1;
            if (answer.xclient.message_type == atom("XdndFinished"))
                finished = true;
        }
        return finished;
    })) << "the drop is answered";
    EXPECT_EQ(statusAccepted, 0) << "the position is not accepted";
    EXPECT_EQ(answer.xclient.data.l[1] & 1, 0) << "the drop is refused";
    EXPECT_EQ(target.overs, 0);
    EXPECT_EQ(target.drops, 0) << "nothing was dropped";
    RevokeDragDrop(h);
    XDestroyWindow(m_peer, from);
    DestroyWindow(h);
}

} // namespace
} // namespace NER::gui::test
