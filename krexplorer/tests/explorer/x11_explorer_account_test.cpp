// krexplorer started twice on an X server (tools/with-xvfb starts one for the suite) against the
// built kr-server on 127.0.0.1, with one profile: the first start is given the server's user and
// password, as korvelan hands a side over; the second only the address, and lists the server's
// folder without asking for a login, with the password the first start kept sealed in the
// profile's account store.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "krfilesys/core/KrFolderCoords.h"
#include "krexplorer/tests/support/krtp_side.h"
#include "krexplorer/tests/support/x11_explorer_program.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "platform-x11/tests/support/x11_test_util.h"

namespace {

using NER::gui::test::RunCommand;

constexpr const char* kUser = "browser-admin";       // the side's administrator
constexpr const char* kPassword = "Browser-Krtp-88"; // and that administrator's password

class X11ExplorerAccount : public explorertest::KrtpSideTest<NER::explorer_x11::X11ExplorerFixture> {
protected:
    X11ExplorerAccount() : KrtpSideTest("x11-explorer-account", {}) {}

    void SetUp() override {
        KrtpSideTest::SetUp();
        if (!Ready())
            return;
        std::string why;
        ASSERT_TRUE(m_side->Arrange({{"/on-the-server.txt", browsertest::TreeItem::File, "s"}}, why)) << why;
    }

    // The connection a program hands the explorer in KR_CONN: the server's folder, with the
    // user and password in its URL when given.
    std::string Conn(bool bLogin) const {
        NER::KrConnOptsList record;
        CStringW url = m_side->Location().m_Eff_Conn.m_sUrl;
        if (bLogin)
            url.Insert(static_cast<int>(std::string("krtp://").size()),
                       localtest::W(std::string(kUser) + ":" + kPassword + "@"));
        record.m_Conn.m_sUrl = url;
        return std::string(NER::KrConnOptsListToText(record).GetString());
    }
    std::string Logs() const { return RunCommand("cat '" + m_root + "'/profile/*.log 2>/dev/null").out; }
    // Waits (under the test's deadline, a loaded machine's connect is slow) until the logs hold
    // the text.
    bool WaitForLog(const std::string& text) const {
        return NER::gui::test::WaitUntil([&] { return Logs().find(text) != std::string::npos; },
                                         NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
    }
    // The names of the program's visible windows, one a line.
    static std::string VisibleWindows(pid_t pid) {
        return RunCommand("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                          " 2>/dev/null | while read w; do xdotool getwindowname $w; done")
            .out;
    }
    void Shot(const std::string& name) {
        if (const char* shots = std::getenv("KR_X11_EXPLORER_ACCOUNT_SHOT"))
            RunCommand("import -window root -crop 1000x800+0+0 " + std::string(shots) + "-" + name + ".png");
    }
    // Ends the started program as a user does, by its window's close (Alt+F4 without a window
    // manager reaches the focused frame), and waits for its end.
    void Close(pid_t pid, const std::string& w) {
        ASSERT_TRUE(Focus(w));
        RunCommand("xdotool key alt+F4");
        int status = 0;
        pid_t got = 0;
        NER::gui::test::WaitUntil([&] { return (got = ::waitpid(pid, &status, WNOHANG)) != 0; },
                                  NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
        ASSERT_EQ(got, pid) << StateOf(pid);
        m_started.erase(std::remove(m_started.begin(), m_started.end(), pid), m_started.end());
    }
};

TEST_F(X11ExplorerAccount, SecondStartLogsInWithThePasswordTheFirstKept) {
    // The listing of the server's folder, which only a login reaches.
    const std::string listed = "CListDirTask: ret OK";

    const pid_t first = Start({}, Conn(true));
    const std::string w1 = Window("^Korvelan Explorer");
    ASSERT_FALSE(w1.empty()) << StateOf(first);
    ASSERT_TRUE(WaitForLog(listed)) << StateOf(first);
    ASSERT_TRUE(WaitUntilStill(w1));
    Shot("first");
    Close(first, w1);
    const std::string store = RunCommand("cat '" + m_root + "'/profile/accounts-bookmarks.tic").out;
    ASSERT_NE(store.find(kUser), std::string::npos) << "the first start kept the account";
    EXPECT_EQ(store.find(kPassword), std::string::npos) << "the password is kept sealed, never in the clear";
    RunCommand("rm -f '" + m_root + "'/profile/*.log");

    const pid_t second = Start({}, Conn(false));
    const std::string w2 = Window("^Korvelan Explorer");
    ASSERT_FALSE(w2.empty()) << StateOf(second);
    ASSERT_TRUE(WaitForLog(listed)) << "the second start listed the server's folder\n" << StateOf(second);
    ASSERT_TRUE(WaitUntilStill(w2));
    Shot("second");
    EXPECT_NE(Logs().find("logging in with the account"), std::string::npos) << Logs();
    // The frame is the only window: nothing asked for a login.
    const std::string windows = VisibleWindows(second);
    std::istringstream lines(windows);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("Korvelan Explorer", 0), 0u) << "a window besides the frame: " << windows;
    Close(second, w2);
}

} // namespace
