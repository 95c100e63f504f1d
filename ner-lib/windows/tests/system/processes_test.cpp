/*
 * Checks the text that lists loaded modules and running processes. FakeProcTree builds a small
 * /proc look-alike, and its root goes to PlGetProcessAndModuleListIn, so names, flags and missing
 * files can be chosen exactly. The last test runs PlGetProcessAndModuleList on the real system,
 * where it can check just the layout and the presence of the test program itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "windows/system/ProcessesInfo.h"
#include "windows/tests/support/shell_test_util.h"

using testutil::U;

namespace {

// A folder laid out like /proc with a few processes and a maps file for "self".
class FakeProcTree {
public:
    FakeProcTree() : m_tmp("kr-plist") {}
    void Process(int pid, const std::string& comm, unsigned long flags, const std::string& exe) {
        const std::string dir = m_tmp.Path(std::to_string(pid));
        std::filesystem::create_directories(dir);
        // The flags are written as the ninth field, counted from the pid. The name stands in
        // parentheses because it may hold spaces, as in "10 (My Tool) S 0 0 0 0 -1 0 0 0".
        testutil::WriteAll(dir + "/stat", std::to_string(pid) + " (" + comm + ") S 0 0 0 0 -1 " +
                                              std::to_string(flags) + " 0 0\n");
        if (!exe.empty())
            std::filesystem::create_symlink(exe, dir + "/exe");
    }
    // Empty maps text creates the self folder without a maps file. That is a different failure
    // from having no self folder at all, and the tests expect a different text for it.
    void Self(const std::string& maps) {
        std::filesystem::create_directories(m_tmp.Path("self"));
        if (!maps.empty())
            testutil::WriteAll(m_tmp.Path("self/maps"), maps);
    }
    CStringW Root() const { return m_tmp.W(); }

private:
    testutil::TempFolder m_tmp;
};

TEST(ProcessList, LayoutSeparatorsAndNames) {
    FakeProcTree tree;
    tree.Process(1, "systemd", 0, "/usr/lib/systemd/systemd");
    // This entry and the next have the bit 0x00200000 set in their flags, and neither appears in
    // the expected lists. Process 11 lacks the bit and has no name or exe link, so it is listed as
    // -unknown-.
    tree.Process(2, "kthreadd", 0x00200000, "");
    tree.Process(3, "rcu_gp", 0x00200040, "");
    tree.Process(10, "My Tool", 0, "/opt/My Tool/My Tool");
    tree.Process(11, "", 0, "");
    tree.Self("1-2 r--p 0 08:01 7 /usr/lib/libA.so\n3-4 r--p 0 08:01 8 /opt/Big Lib/LibB.SO\n");

    struct Case {
        bool replaceSpaces;
        const char16_t* separator;
        const char16_t* expected;
    };
    // A null separator means a plain line feed. The separator follows each entry, the last one
    // included, and a space becomes ^ just when replaceSpaces is set: "My Tool" gives my^tool or
    // my tool.
    const Case cases[] = {
        {true, u"\r\n",
         u"*Modules*:\r\nliba.so\r\nlibb.so\r\n*Processes*:\r\nsystemd\r\nmy^tool\r\n-unknown-\r\n"},
        {false, nullptr, u"*Modules*:\nliba.so\nlibb.so\n*Processes*:\nsystemd\nmy tool\n-unknown-\n"},
        {false, u", ", u"*Modules*:, liba.so, libb.so, *Processes*:, systemd, my tool, -unknown-, "},
    };
    for (const Case& c : cases) {
        // The old content must vanish, which shows that the list replaces the string instead of
        // being appended.
        CStringW out(u"old");
        PlGetProcessAndModuleListIn(tree.Root(), out, true, c.replaceSpaces, c.separator);
        EXPECT_EQ(U(out), c.expected);
    }
}

TEST(ProcessList, FailuresStillGiveAText) {
    FakeProcTree noSelf;
    noSelf.Process(5, "x", 0, "/bin/x");
    CStringW out;
    PlGetProcessAndModuleListIn(noSelf.Root(), out, false, false);
    EXPECT_EQ(U(out), u"PlGetProcessAndModuleList: cannot init process info!!!\r\n");

    PlGetProcessAndModuleListIn(u"/nonexistent-kr-proc", out, false, false);
    EXPECT_EQ(U(out), u"PlGetProcessAndModuleList: cannot init process info!!!\r\n");

    FakeProcTree noMaps;
    noMaps.Process(5, "x", 0, "/bin/x");
    noMaps.Self("");
    PlGetProcessAndModuleListIn(noMaps.Root(), out, false, false);
    EXPECT_EQ(U(out), u"*Modules*:\n(no modules snapshot)\n*Processes*:\nx\n");
}

TEST(ProcessList, TheRunningSystemListsThisProgram) {
    CStringW out;
    PlGetProcessAndModuleList(out, true, true, u"\r\n");
    EXPECT_TRUE(out.StartsWith(u"*Modules*:\r\n"));
    EXPECT_TRUE(out.EndsWith(u"\r\n"));
    const int processes = out.Find(u"\r\n*Processes*:\r\n");
    ASSERT_GT(processes, 0);
    // This program appears among the processes and, as its own first mapping, among the modules.
    EXPECT_NE(out.Find(u"\r\nner_windows_tests\r\n", processes), -1);
    const int module = out.Find(u"\r\nner_windows_tests\r\n");
    EXPECT_GE(module, 0);
    EXPECT_LT(module, processes);
    // Both lists are in lower case; the headings keep theirs.
    CStringW lists = out;
    // The headings contain capitals, so they are taken out before the rest is compared with its
    // lower-case copy.
    lists.Replace(u"*Modules*:", u"");
    lists.Replace(u"*Processes*:", u"");
    CStringW lower = lists;
    lower.MakeLower();
    EXPECT_EQ(U(lists), U(lower));
}

} // namespace
