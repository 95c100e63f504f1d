// krexplorer on an X server (tools/with-xvfb starts one for the suite) walked as a person uses it
// on a computer shared with another user: a double click on a local file whose execute bits are
// set (a script named like a photo, as a FAT stick shows every file) hands it to the desktop's
// opener and never runs it; then, while another uid (65534) holds an flock on every file under
// the named objects' folders, the profile and the test's folders that it can open, Save Bookmark
// (Ctrl+S, a name, Enter) stores the bookmark and the window goes on answering.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "krexplorer/tests/support/x11_explorer_program.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "platform-x11/tests/support/x11_test_util.h"

namespace {

using NER::gui::test::RunCommand;

constexpr uid_t kOther = 65534;

class X11ExplorerWalk : public NER::explorer_x11::X11ExplorerFixture {
protected:
    X11ExplorerWalk() : X11ExplorerFixture("x11-explorer-walk", {"stick"}) {}

    void TearDown() override {
        if (m_holder > 0) {
            ::kill(m_holder, SIGKILL);
            int st = 0;
            ::waitpid(m_holder, &st, 0);
        }
        X11ExplorerFixture::TearDown();
    }

    // Waits (under the test's deadline) until the test holds.
    static bool WaitUntil(const std::function<bool()>& done) {
        return NER::gui::test::WaitUntil(done, NER::gui::test::TestDeadline(),
                                         std::chrono::milliseconds(100));
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void Shot(const std::string& name) {
        if (const char* shots = std::getenv("KR_X11_EXPLORER_WALK_SHOT"))
            RunCommand("import -window root -crop 1000x800+0+0 " + std::string(shots) + "-" + name + ".png");
    }

    // Another user, uid 65534, locks every file it can open under the folders and keeps the
    // locks; it writes how many it holds into the count file once it has tried them all.
    void HoldEveryLock(const std::vector<std::string>& folders, const std::string& count) {
        m_holder = ::fork();
        if (m_holder != 0)
            return;
        if (::setgid(kOther) != 0 || ::setuid(kOther) != 0)
            ::_exit(2);
        int held = 0;
        for (const std::string& folder : folders) {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(
                     folder, std::filesystem::directory_options::skip_permission_denied, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (!it->is_regular_file(ec))
                    continue;
                int fd = ::open(it->path().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0)
                    fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                    ++held; // the descriptor stays open: the lock stays
            }
        }
        std::ofstream(count) << held << "\n";
        for (;;)
            ::pause();
    }

    pid_t m_holder = -1;
};

TEST_F(X11ExplorerWalk, AnExecutableDocumentIsOpenedNotRunAndABookmarkIsSavedWhileAnotherUserHoldsTheLocks) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another uid is taken as root";
    const std::string stick = m_root + "/stick";
    const std::string ran = m_root + "/the-script-ran";
    const std::string opened = m_root + "/opened.log";
    const std::string doc = stick + "/holiday photo.jpg";
    std::ofstream(doc) << "#!/bin/sh\ntouch '" << ran << "'\n";
    ASSERT_EQ(::chmod(doc.c_str(), 0755), 0);
    // The desktop's opener, recording what it was handed.
    const std::string opener = m_root + "/opener";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    ASSERT_EQ(::setenv("KR_SHELL_OPENER", opener.c_str(), 1), 0);

    const pid_t pid = Start({"/conn=" + stick}, "");
    const std::string w = Window("^Korvelan Explorer");
    ASSERT_FALSE(w.empty()) << StateOf(pid);
    ASSERT_TRUE(WaitUntilStill(w)) << "the window shows its listing";
    ASSERT_TRUE(Focus(w));
    Shot("stick");
    // The folder is the first row, the document the row under it. On a loaded machine the two
    // clicks can reach the server further apart than the double-click time and pair into
    // nothing, so the double click is given again until the opener has the document; each try
    // waits far longer than that time, so a try cannot pair with the last one's clicks.
    bool handed = false;
    for (int attempt = 0; attempt < 5 && !handed; ++attempt) {
        RunCommand("xdotool mousemove --window " + w + " 450 159 click --repeat 2 --delay 80 1");
        handed = NER::gui::test::WaitUntil([&] { return std::filesystem::exists(opened); },
                                           NER::gui::test::TestDeadlineOr(std::chrono::seconds(20)),
                                           std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(handed)
        << "the opener was handed the document\n"
        << StateOf(pid);
    EXPECT_NE(ReadFile(opened).find("holiday photo.jpg"), std::string::npos) << ReadFile(opened);
    // The opener ran; had the script run, its mark would stand by now.
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the document was run as a program";
    WaitUntilStill(w);
    Shot("opened");

    // The first bookmark makes the store and the objects its save takes.
    const auto saveBookmark = [&](const std::string& name) {
        ASSERT_TRUE(Focus(w));
        RunCommand("xdotool key ctrl+s");
        const std::string dlg = Window("^Enter Bookmark Name$");
        ASSERT_FALSE(dlg.empty()) << "Ctrl+S asks for the name\n" << StateOf(pid);
        ASSERT_TRUE(Focus(dlg));
        RunCommand("xdotool type --delay 30 '" + name + "'");
        RunCommand("xdotool key Return");
        ASSERT_TRUE(WaitUntil([&] {
            return ReadFile(m_root + "/profile/accounts-bookmarks.tic").find(name) != std::string::npos;
        })) << "the bookmark "
            << name << " is stored\n"
            << StateOf(pid);
    };
    saveBookmark("first-walk");

    // The other user may walk into the test's folders (and the folders above them, up to /tmp)
    // as into any folder open to all.
    for (std::filesystem::path p = m_root; p != "/tmp" && p.has_parent_path() && p != p.parent_path();
         p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0)
            ::chmod(p.c_str(), (st.st_mode & 07777) | 0005);
    }
    for (const char* d : {"platform", "profile"})
        ::chmod((m_root + "/" + d).c_str(), 0755);
    const std::string count = "/tmp/kr-walk-held-" + std::to_string(::getpid());
    std::filesystem::remove(count);
    HoldEveryLock({m_root, "/run/korvelan", "/dev/shm"}, count);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(count) && !ReadFile(count).empty(); }))
        << "the other user tried every file";
    std::printf("the other user holds %s", ReadFile(count).c_str());
    std::filesystem::remove(count);
    saveBookmark("walk-under-locks");
    WaitUntilStill(w);
    Shot("saved");
    ASSERT_EQ(::kill(pid, 0), 0) << "the explorer runs on";
}

} // namespace
