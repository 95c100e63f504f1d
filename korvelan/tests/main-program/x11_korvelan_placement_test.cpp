// korvelan's window size kept between starts on an X server (tools/with-xvfb starts one for the
// suite): under openbox the window sized by the user, minimised by the window manager, which
// tells the place of its icon meanwhile, and closed from the window manager's menu comes back at
// the size it had; so does the window sized, hidden into the tray (trayer the tray host) by its
// close button and ended from the tray icon's menu, with a window manager and without.
#include <gtest/gtest.h>

#include <string>

#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "synclib/tests/support/jobs_test_util.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "korvelan/tests/main-program/x11_korvelan_program.h"
#include "korvelan/tests/main-program/x11_korvelan_tray_icon.h"

namespace NER {
namespace {

using korvelan_x11::KorvelanOnX;
using korvelan_x11::Quote;
using NER::gui::test::RunCommand;

constexpr int kExit = 57665;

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
    // The window sized to 900 x 600 by xdotool, as a user's drag would, and settled there.
    testing::AssertionResult SizedTo900x600(const std::string& window) {
        RunCommand("xdotool windowsize --sync " + window + " 900 600");
        if (!NER::gui::test::WaitUntil([&] { return Size(window) == "900x600"; },
                                       NER::gui::test::TestDeadline()))
            return testing::AssertionFailure() << "the size stayed " << Size(window);
        if (!korvelan_x11::WaitSettled(window))
            return testing::AssertionFailure() << "the window did not settle at 900x600";
        return testing::AssertionSuccess();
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
    // The program ended by itself (not yet reaped: its own Close then finds it ended).
    ::testing::AssertionResult WaitEnded(KorvelanOnX& program) {
        const std::string stat = "/proc/" + std::to_string(program.Pid()) + "/stat";
        if (!NER::gui::test::WaitUntil(
                [&] {
                    const std::string line = korvelan_x11::ReadAll(stat);
                    const size_t at = line.rfind(')');
                    return at != std::string::npos && line.compare(at, 3, ") Z") == 0;
                },
                NER::gui::test::TestDeadline()))
            return ::testing::AssertionFailure()
                   << korvelan_x11::NotEndedReport(program.Pid(), program.Log());
        if (program.Close() != KorvelanOnX::kEndedBeforeClose)
            return ::testing::AssertionFailure() << "the program was still there to be closed";
        return ::testing::AssertionSuccess();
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
        ASSERT_TRUE(SizedTo900x600(program.Window()));
        RunCommand("xdotool windowminimize --sync " + program.Window());
        ASSERT_TRUE(NER::gui::test::WaitUntil([&] { return WmState(program.Window()) == IconicState; },
                                              NER::gui::test::TestDeadline()));
        SendIconPlace(program.Window());
        SendClose(program.Window());
        // Ended, not yet reaped: the program's own Close then finds it ended.
        ASSERT_TRUE(WaitEnded(program));
    }
    KorvelanOnX program(profile);
    ASSERT_FALSE(program.Window().empty());
    EXPECT_EQ("900x600", Size(program.Window()));
    EXPECT_EQ(0, program.Close("alt+x"));
}

// The close button with "Hide to System Tray" on sends the window into the tray (minimised,
// then hidden), and Exit from the tray icon's menu ends the program with the window hidden
// there: the place saved is the window's normal one, shown normally at the next start.
TEST_F(X11KorvelanPlacement, AWindowHiddenInTheTrayAndEndedFromItsMenuComesBackAtItsSizeShown) {
    // A profile of each case's own, so that no case starts from the place another saved.
    const auto makeProfile = [&](const std::string& name) {
        const std::string profile = m_root + "/" + name + "-profile";
        const std::string left = m_sides + "/" + name + "/left", right = m_sides + "/" + name + "/right";
        std::filesystem::create_directories(profile);
        korvelantest::MakeTwinItems(left, right, {{0, "a.txt", "a\n", 1700000000}});
        const NER::gui::test::CommandResult made = Krcli(
            profile, "/tray-on-close=yes job-new Demo " + Quote("/f1=" + left) + " " + Quote("/f2=" + right));
        EXPECT_NE(made.out.find("Demo"), std::string::npos) << made.out;
        return profile;
    };
    // Where Exit lies in the tray menu, from the same start headless.
    korvelan_x11::PopupShot menu;
    RunHeadless(makeProfile("headless"), [&](CMainFrameV10& frame, NER::gui::CNerHeadlessBackend& backend,
                                             const std::vector<NER::gui::NerSurfaceId>&, const Serve& serve) {
        serve(500, nullptr);
        backend.SetSystemTray(true);
        EXPECT_TRUE(frame.CreateTrayIcon(true));
        serve(300, nullptr);
        menu = korvelan_x11::HeadlessTrayMenu(frame, backend, serve, kExit);
    });
    ASSERT_EQ(menu.items.count(kExit), 1u) << "Exit is in the tray menu";

    for (const bool bWindowManager : {false, true}) {
        SCOPED_TRACE(bWindowManager ? "under openbox" : "without a window manager");
        const std::string profile = makeProfile(bWindowManager ? "openbox" : "bare");
        NER::gui::test::Openbox openbox;
        if (bWindowManager)
            ASSERT_TRUE(openbox.Start(m_peer, NER::gui::test::TestDeadline()))
                << "openbox did not take the screen";
        NER::gui::test::Trayer trayer;
        trayer.Start();
        ASSERT_TRUE(NER::gui::test::WaitUntil([this] { return NER::gui::test::TrayHostRuns(m_peer); },
                                              NER::gui::test::TestDeadline()))
            << "trayer took the tray";
        {
            KorvelanOnX program(profile, "^Korvelan - ");
            ASSERT_FALSE(program.Window().empty());
            ASSERT_TRUE(SizedTo900x600(program.Window()));
            const ::Window frame = std::stoul(program.Window());
            RunCommand("xdotool windowactivate --sync " + program.Window() +
                       " 2>/dev/null; xdotool key alt+F4");
            ASSERT_TRUE(program.WaitLog("Command: Mini Mode 32810")) << program.Log();
            ASSERT_TRUE(NER::gui::test::WaitUntil(
                [&] { return !korvelan_x11::WindowViewable(m_peer, frame); }, NER::gui::test::TestDeadline()))
                << "the window went into the tray";
            const ::Window icon = korvelan_x11::WaitDockedTrayIcon(m_peer);
            ASSERT_NE(icon, 0u) << program.Log();
            const ::Window popup = korvelan_x11::OpenTrayMenu(m_peer, icon);
            ASSERT_NE(popup, 0u) << "the tray menu opened";
            ASSERT_TRUE(korvelan_x11::ChooseMenuItem(m_peer, popup, menu.items.at(kExit)));
            ASSERT_TRUE(WaitEnded(program));
        }
        KorvelanOnX program(profile, "^Korvelan - ");
        ASSERT_FALSE(program.Window().empty()) << "the window came back shown";
        EXPECT_EQ("900x600", Size(program.Window()));
        EXPECT_TRUE(korvelan_x11::WindowViewable(m_peer, std::stoul(program.Window())));
        if (bWindowManager)
            EXPECT_EQ(NormalState, WmState(program.Window()));
        EXPECT_EQ(0, program.Close("alt+x"));
    }
}

} // namespace
} // namespace NER
