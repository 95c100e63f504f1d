// The start-at-log-on entries of other users, over fixture homes: the entry of one account is
// pointed at the running program and stays its account's; links planted at the entry or above
// it are not followed, and an account without an entry gets none.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"
#include "platform/users.h"
#include "synclib/setup/run-keys.h"
#include "windows/system/NerFile.h"

namespace {

using testutil::A;

constexpr const char* kOldEntry =
    "[Desktop Entry]\nType=Application\nName=Korvelan\nExec=\"/old place/korvelan\" /min\nX-Keep=yes\n";

std::string W8(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

class RunKeys : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "giving a file to another account needs root";
        // alice: a plain entry; bert: the entry is a link to a file of root; carl: .config is a
        // link to a folder of root; dora: no entry at all.
        WriteEntry("alice/.config/autostart/korvelan.desktop");
        std::filesystem::create_directories(m_folder.Path("bert/.config/autostart"));
        WriteEntry("outside/target.desktop");
        std::filesystem::create_symlink(m_folder.Path("outside/target.desktop"),
                                        m_folder.Path("bert/.config/autostart/korvelan.desktop"));
        std::filesystem::create_directories(m_folder.Path("carl"));
        WriteEntry("rootcfg/autostart/korvelan.desktop");
        std::filesystem::create_directory_symlink(m_folder.Path("rootcfg"), m_folder.Path("carl/.config"));
        std::filesystem::create_directories(m_folder.Path("dora/.config/autostart"));
        for (const char* home : {"alice", "bert", "carl", "dora"})
            Own(home, 1101);
        ASSERT_EQ(::chmod(m_folder.Path("alice/.config/autostart/korvelan.desktop").c_str(), 0640), 0);
        const std::string passwd = m_folder.Path("passwd"), group = m_folder.Path("group");
        testutil::WriteAll(passwd, "alice:x:1101:1201::" + m_folder.Path("alice") + ":/bin/sh\n" +
                                       "bert:x:1102:1202::" + m_folder.Path("bert") + ":/bin/sh\n" +
                                       "carl:x:1103:1203::" + m_folder.Path("carl") + ":/bin/sh\n" +
                                       "dora:x:1104:1204::" + m_folder.Path("dora") + ":/bin/sh\n");
        testutil::WriteAll(group, "alice:x:1201:\nbert:x:1202:\ncarl:x:1203:\ndora:x:1204:\n");
        NerSetAccountFilesForTesting(passwd.c_str(), group.c_str());
    }
    void TearDown() override { NerSetAccountFilesForTesting(nullptr, nullptr); }

    void WriteEntry(const std::string& relative) {
        std::filesystem::create_directories(std::filesystem::path(m_folder.Path(relative)).parent_path());
        testutil::WriteAll(m_folder.Path(relative), kOldEntry);
    }

    // The home and what is below it (not through links) given to a uid, as a user's files are.
    void Own(const char* home, uid_t uid) {
        const std::string root = m_folder.Path(home);
        ASSERT_EQ(::lchown(root.c_str(), uid, uid + 100), 0);
        for (auto it = std::filesystem::recursive_directory_iterator(root);
             it != std::filesystem::recursive_directory_iterator(); ++it)
            ASSERT_EQ(::lchown(it->path().c_str(), uid, uid + 100), 0) << it->path();
    }

    testutil::TempFolder m_folder{"kr-runkeys"};
};

TEST_F(RunKeys, EntriesPointAtTheRunningProgramAndNoLinkIsFollowed) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerUpdateRunKeyForAll(eErr, sErr)) << W8(sErr);
    CStringW program, why;
    ASSERT_TRUE(NerGetProgramPath(program, why));

    const std::string alice = m_folder.Path("alice/.config/autostart/korvelan.desktop");
    const std::string text = testutil::ReadAll(alice);
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=Korvelan\nExec=" +
                        W8(NerDesktopEntryValue(NerDesktopExecArg(program))) + " /min\nX-Keep=yes\n");
    struct stat st {};
    ASSERT_EQ(::lstat(alice.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1101u) << "the entry must stay alice's";
    EXPECT_EQ(st.st_gid, 1201u);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    EXPECT_EQ(testutil::ReadAll(m_folder.Path("outside/target.desktop")), kOldEntry);
    EXPECT_TRUE(std::filesystem::is_symlink(m_folder.Path("bert/.config/autostart/korvelan.desktop")));
    EXPECT_EQ(testutil::ReadAll(m_folder.Path("rootcfg/autostart/korvelan.desktop")), kOldEntry);
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path("dora/.config/autostart/korvelan.desktop")));
    // No temporary file is left behind in any folder.
    for (const char* folder : {"alice/.config/autostart", "bert/.config/autostart", "rootcfg/autostart",
                               "dora/.config/autostart"}) {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path(folder))) {
            (void)entry;
            ++count;
        }
        EXPECT_EQ(count, std::string(folder).rfind("dora", 0) == 0 ? 0 : 1) << folder;
    }
}

TEST_F(RunKeys, AnEntryWithoutACommandIsLeftAlone) {
    const std::string alice = m_folder.Path("alice/.config/autostart/korvelan.desktop");
    const std::string text = "[Desktop Entry]\nType=Application\nName=Korvelan\nExec=\n[Other]\nExec=x\n";
    testutil::WriteAll(alice, text);
    CStringW sErr;
    EXPECT_FALSE(NerUpdateRunKeyOfAccount(m_folder.Path("alice"), 1101, 1201, u"/opt/kr/korvelan", sErr));
    EXPECT_EQ(testutil::ReadAll(alice), text);
}

} // namespace
