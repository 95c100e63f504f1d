// korvelan's window size kept between starts on an X server (tools/with-xvfb starts one for the
// suite) under openbox: the window sized by the user, minimised by the window manager, which
// tells the place of its icon meanwhile, and closed from the window manager's menu comes back at
// the size it had.
#include <gtest/gtest.h>

#include <string>

#include "korvelan/tests/main-program/x11_korvelan_program.h"

namespace NER {
namespace {

using korvelan_x11::KorvelanOnX;
using NER::gui::test::RunCommand;

class X11KorvelanPlacement : public korvelan_x11::X11KorvelanFixture {
protected:
    X11KorvelanPlacement() : X11KorvelanFixture("x11-korvelan-placement") {}

    // The top window's size on the screen, its frame's left out.
    std::string Size(const std::string& window) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(m_peer, std::stoul(window), &a))
            return "gone";
        return std::to_string(a.width) + "x" + std::to_string(a.height);
    }
    long WmState(const std::string& window) {
        Atom wmState = XInternAtom(m_peer, "WM_STATE", False), actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long state = 0;
        if (XGetWindowProperty(m_peer, std::stoul(window), wmState, 0, 2, False, wmState, &actual, &format,
                               &count, &after, &data) == Success &&
            data != nullptr && format == 32 && count > 0)
            state = reinterpret_cast<long*>(data)[0];
        if (data != nullptr)
            XFree(data);
        return state;
    }
    // A window manager's word of a change it made, here the place of the window's icon.
    void SendIconPlace(const std::string& window) {
        XEvent e{};
        e.xconfigure.type = ConfigureNotify;
        e.xconfigure.send_event = True;
        e.xconfigure.event = e.xconfigure.window = std::stoul(window);
        e.xconfigure.x = 0;
        e.xconfigure.y = 990;
        e.xconfigure.width = 48;
        e.xconfigure.height = 24;
        XSendEvent(m_peer, e.xconfigure.window, False, StructureNotifyMask, &e);
        XSync(m_peer, False);
    }
    // The window manager's close, as its task list's menu sends it to a minimised window.
    void SendClose(const std::string& window) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = std::stoul(window);
        e.xclient.message_type = XInternAtom(m_peer, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_peer, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_peer, e.xclient.window, False, NoEventMask, &e);
        XSync(m_peer, False);
    }
};

TEST_F(X11KorvelanPlacement, AWindowMinimisedByTheWindowManagerComesBackAtItsSize) {
    NER::gui::test::Openbox openbox;
    ASSERT_TRUE(openbox.Start(m_peer, NER::gui::test::TestDeadline())) << "openbox did not take the screen";
    const std::string profile = MakeDemoJob("placement", {{0, "a.txt", "a\n", 1700000000}});
    {
        KorvelanOnX program(profile);
        ASSERT_FALSE(program.Window().empty());
        RunCommand("xdotool windowsize --sync " + program.Window() + " 900 600");
        ASSERT_TRUE(NER::gui::test::WaitUntil([&] { return Size(program.Window()) == "900x600"; },
                                              NER::gui::test::TestDeadline()))
            << Size(program.Window());
        ASSERT_TRUE(korvelan_x11::WaitSettled(program.Window()));
        RunCommand("xdotool windowminimize --sync " + program.Window());
        ASSERT_TRUE(NER::gui::test::WaitUntil([&] { return WmState(program.Window()) == IconicState; },
                                              NER::gui::test::TestDeadline()));
        SendIconPlace(program.Window());
        SendClose(program.Window());
        // Ended, not yet reaped: the program's own Close then finds it ended.
        const std::string stat = "/proc/" + std::to_string(program.Pid()) + "/stat";
        ASSERT_TRUE(NER::gui::test::WaitUntil(
            [&] {
                const std::string line = korvelan_x11::ReadAll(stat);
                const size_t at = line.rfind(')');
                return at != std::string::npos && line.compare(at, 3, ") Z") == 0;
            },
            NER::gui::test::TestDeadline()))
            << korvelan_x11::NotEndedReport(program.Pid(), program.Log());
        EXPECT_EQ(KorvelanOnX::kEndedBeforeClose, program.Close());
    }
    KorvelanOnX program(profile);
    ASSERT_FALSE(program.Window().empty());
    EXPECT_EQ("900x600", Size(program.Window()));
    EXPECT_EQ(0, program.Close("alt+x"));
}

} // namespace
} // namespace NER
