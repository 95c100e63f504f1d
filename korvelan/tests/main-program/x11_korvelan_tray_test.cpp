// korvelan started into the tray on an X server (tools/with-xvfb starts one for the suite): with
// trayer as the tray host its icon docks, titled with the tip, and the main window stays hidden;
// with no tray host the icon is not made and the main window is minimised instead, so that it
// can still be brought back, and the log says why.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "korvelan/tests/main-program/x11_korvelan_program.h"

namespace NER {
namespace {

using korvelan_x11::Quote;
using NER::gui::test::RunCommand;

class X11KorvelanTray : public korvelan_x11::X11KorvelanFixture {
protected:
    X11KorvelanTray() : X11KorvelanFixture("x11-korvelan-tray") {}
    void TearDown() override {
        StopProgram();
        korvelan_x11::X11KorvelanFixture::TearDown();
    }

    void MakeProfile() {
        m_profile = m_root + "/profile";
        std::filesystem::create_directories(m_profile);
        for (const char* d : {"a", "b"})
            std::filesystem::create_directories(m_sides + "/" + d);
        const NER::gui::test::CommandResult made =
            Krcli(m_profile,
                  "job-new Docs " + Quote("/f1=" + m_sides + "/a") + " " + Quote("/f2=" + m_sides + "/b"));
        ASSERT_NE(made.out.find("Docs"), std::string::npos) << made.out;
    }
    void StartProgram() {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::unsetenv("KR_GUI_BACKEND");
            const std::string profileArg = "/profile=" + m_profile;
            ::execl(KR_KORVELAN_PROGRAM, "korvelan", profileArg.c_str(), "/tray",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    void StopProgram() { korvelan_x11::KillProgram(m_pid); }
    std::string Log() const { return korvelan_x11::ProgramLog(m_profile); }
    // Waits (under the test's deadline) for the command to print something.
    std::string WaitOutput(const std::string& command) {
        std::string first;
        NER::gui::test::WaitUntil(
            [&] {
                const NER::gui::test::CommandResult r = RunCommand(command);
                if (r.status == 0 && !r.out.empty())
                    first = r.out.substr(0, r.out.find('\n'));
                return !first.empty();
            },
            NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
        return first;
    }

    std::string m_profile;
    pid_t m_pid = -1;
};

TEST_F(X11KorvelanTray, TheIconDocksInTrayerAndTheWindowStaysHidden) {
    const auto deadline = NER::gui::test::TestDeadline();
    MakeProfile();
    NER::gui::test::Trayer trayer;
    trayer.Start();
    // trayer holds the tray before the program looks for one.
    ASSERT_TRUE(NER::gui::test::WaitUntil([this] { return NER::gui::test::TrayHostRuns(m_peer); }, deadline))
        << "trayer took the tray";
    StartProgram();
    // The icon's window carries the tip as its name and is mapped inside trayer.
    const std::string icon = WaitOutput("xdotool search --onlyvisible --name '^Korvelan $'");
    ASSERT_FALSE(icon.empty()) << Log();
    // The main window exists and ends unmapped: the start may show it at its default place for a
    // moment before the tray takes it.
    const std::string frame = WaitOutput("xdotool search --name '^Korvelan - '");
    ASSERT_FALSE(frame.empty()) << Log();
    EXPECT_TRUE(NER::gui::test::WaitUntil(
        [] { return RunCommand("xdotool search --onlyvisible --name '^Korvelan - '").out.empty(); },
        deadline))
        << "the main window stays hidden";
    EXPECT_EQ(std::string::npos, Log().find("no tray host runs")) << Log();
}

TEST_F(X11KorvelanTray, WithoutATrayHostTheWindowIsMinimisedAndTheLogSaysWhy) {
    MakeProfile();
    ASSERT_FALSE(NER::gui::test::TrayHostRuns(m_peer));
    StartProgram();
    const std::string frame = WaitOutput("xdotool search --name '^Korvelan - '");
    ASSERT_FALSE(frame.empty()) << Log();
    // Without a window manager a minimised window shows nowhere on the screen; the log is what
    // tells the minimised window from a hidden one.
    NER::gui::test::WaitUntil([&] { return Log().find("Start in the tray:") != std::string::npos; },
                              NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
    EXPECT_NE(std::string::npos, Log().find("Tray icon: not created, no tray host runs")) << Log();
    EXPECT_NE(
        std::string::npos,
        Log().find("Start in the tray: no tray host runs, so the main window is minimized instead of hidden"))
        << Log();
}

} // namespace
} // namespace NER
