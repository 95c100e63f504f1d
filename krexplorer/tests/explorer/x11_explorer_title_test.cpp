// krexplorer's title on an X server (tools/with-xvfb starts one for the suite): the name a window
// manager reads follows the view as the user goes elsewhere, and a password typed into the
// address never shows in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include <unistd.h>

#include "krexplorer/tests/support/x11_explorer_program.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "platform-x11/tests/support/x11_test_util.h"

namespace {

using NER::gui::test::CommandResult;
using NER::gui::test::RunCommand;

class X11ExplorerTitle : public NER::explorer_x11::X11ExplorerFixture {
protected:
    X11ExplorerTitle() : X11ExplorerFixture("x11-explorer-title", {"start"}) {}

    void Start(const std::string& folder) { X11ExplorerFixture::Start({"/conn=" + folder}, ""); }

    // WM_NAME of the window once it holds the text (the last one read when it never does).
    static std::string NameHolding(const std::string& window, const std::string& text) {
        std::string name;
        NER::gui::test::WaitUntil(
            [&] {
                return (name = RunCommand("xprop -id " + window + " WM_NAME").out).find(text) !=
                       std::string::npos;
            },
            NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
        return name;
    }
};

TEST_F(X11ExplorerTitle, TitleFollowsATypedAddressAndShowsNoPasswordOfIt) {
    Start(m_root + "/start");
    const std::string w = Window("^Korvelan Explorer");
    ASSERT_FALSE(w.empty());
    std::string name = NameHolding(w, "file://" + m_root + "/start");
    EXPECT_NE(name.find("\"Korvelan Explorer - file://" + m_root + "/start\""), std::string::npos) << name;

    // Port 1 of the loopback refuses at once: nothing leaves the machine.
    // The address field lies right of the file system's button, at the top of the file view.
    // The keys go once the field has taken the click: its caret shows, and blinks.
    ASSERT_TRUE(WaitUntilStill(w)) << "the window shows its listing";
    ASSERT_TRUE(Focus(w));
    const std::string shown = Picture(w);
    ASSERT_EQ(RunCommand("xdotool mousemove --window " + w + " 600 101 click 1").status, 0);
    ASSERT_TRUE(WaitUntilChanged(w, shown)) << "the address field took the click";
    ASSERT_EQ(RunCommand("xdotool key ctrl+a; xdotool type --delay 20 "
                         "'sftp://bob:Secret-77@127.0.0.1:1/home'; xdotool key Return")
                  .status,
              0);
    name = NameHolding(w, "127.0.0.1:1/home");
    EXPECT_NE(name.find("\"Korvelan Explorer - sftp://"), std::string::npos) << name;
    EXPECT_NE(name.find("127.0.0.1:1/home"), std::string::npos) << name;
    EXPECT_EQ(name.find("Secret-77"), std::string::npos) << name;
    EXPECT_EQ(name.find(m_root + "/start"), std::string::npos) << "the title left the start folder: " << name;
    if (const char* shot = std::getenv("KR_X11_EXPLORER_TITLE_SHOT"))
        RunCommand("import -window root -crop 1000x800+0+0 " + std::string(shot));
}

} // namespace
