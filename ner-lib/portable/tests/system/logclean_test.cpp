/*
 * Builds real folder trees with backdated modification times, runs the log and temporary file
 * cleaners over them, and compares the reported paths and what is left on disk with what should
 * go. The fixture points the process-wide main log at a folder of its own, so a test can also read
 * the messages a run wrote; the log is closed before its file is read. Ages count back from the
 * current time, and a folder's age has to be set after its contents are created. The last tests
 * cover moving the log to another folder and severe messages that end up in the log when no box is
 * shown.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "portable/tests/support/fileops_test_util.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-logclean.h"
#include "portable/system/ner-temp.h"
#include "platform/tests/platform_test_util.h"
#include "portable/tests/support/test_util.h"
#include "platform/osfacts.h"

namespace fs = std::filesystem;
using testutil::A;

namespace {

constexpr int64_t kDay = 86400;

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// Sets an item's own modification time (a link's own, not its target's).
void SetAge(const std::string& path, int64_t secondsAgo) {
    struct timespec times[2];
    times[0].tv_sec = Now() - secondsAgo;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // In a helper, a failed ASSERT only leaves the helper: the test is marked as failed but its
    // next lines still run.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Creating an entry renews the modification time of the folder that holds it, so a folder that
// must look old needs its own SetAge after the last MakeFile inside it.
void MakeFile(const std::string& path, int64_t secondsAgo) {
    fs::create_directories(fs::path(path).parent_path());
    testutil::WriteAll(path, "x");
    SetAge(path, secondsAgo);
}

// The set drops order and repeats, so tests do not depend on the order of the walk. A path
// reported twice shows only in the list's own count.
std::set<std::string> Names(const CNerList<CStringW>& list) {
    std::set<std::string> out;
    for (POSITION pos = list.GetHeadPosition(); pos;)
        out.insert(A(NerPathToNative(list.GetNext(pos))));
    return out;
}

// Sends the main log to a file of the test's own, and back to nowhere afterwards.
class LogCleanUp : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_logs.Path("log"));
        NerMainLog().SetFolder(m_logs.W("log"));
        NerMainLog().SetFileName(u"main.log");
    }
    // Runs before m_logs is destroyed, so the log lets go of its file first. The log object
    // outlives the test, and without the reset a later test would inherit this folder and name.
    void TearDown() override {
        NerMainLog().CloseFile(true);
        NerMainLog().SetFileName(CStringW());
        NerMainLog().SetFolder(CStringW());
    }
    // Closes the log so that all its text is in the file before it is read. Logging can go on
    // afterwards: DepthLimit reads, runs again and reads once more, and then finds the messages of
    // both runs.
    std::string MainLog() {
        NerMainLog().CloseFile(true);
        return testutil::ReadAll(m_logs.Path("log/main.log"));
    }
    // depth is the level the walk starts at, not the number of levels allowed: 0 leaves the full
    // range, and kNerCleanUpMaxDepth leaves nothing to visit.
    void Run(const std::string& path, int days, int hours, int depth, CNerList<CStringW>& deleted) {
        NerFileInfo info;
        KrCleanUpLogs(NerPathFromNative(path.c_str()), days, hours, depth, info, deleted);
    }

    // The trees to clean and the log are kept in separate folders, so a run never meets the log
    // file it is writing.
    testutil::TempFolder m_tmp{"kr-clean"};
    testutil::TempFolder m_logs{"kr-clean-log"};
};

// A positive day count wins and the hours are ignored: 3 days and 24 hours give 1000000 - 259200 =
// 740800. With zero or negative days the hours count: -1 and 5 give 1000000 - 18000 = 982000. Zero
// for both puts the cut-off at the present moment.
TEST(LogCleanUpCutOff, DaysElseHours) {
    struct Case {
        int days, hours;
        int64_t cutOff;
    };
    const Case cases[] = {
        {3, 24, 1000000 - 3 * kDay}, {0, 24, 1000000 - kDay}, {-1, 5, 1000000 - 5 * 3600}, {0, 0, 1000000}};
    for (const Case& c : cases)
        EXPECT_EQ(KrCleanUpCutOff(1000000, c.days, c.hours), c.cutOff) << c.days << " " << c.hours;
}

TEST_F(LogCleanUp, OldLogsAndEmptyFoldersGoOthersStay) {
    const std::string root = m_tmp.Path("profile");
    MakeFile(root + "/old.log", 10 * kDay);
    // The extension matches in either case.
    MakeFile(root + "/OLD2.LOG", 10 * kDay);
    MakeFile(root + "/new.log", kDay);
    MakeFile(root + "/old.txt", 10 * kDay);
    // Old as well, but .log must be the end of the name.
    MakeFile(root + "/old.log.bak", 10 * kDay);
    MakeFile(root + "/logs/a/deep.log", 10 * kDay);
    fs::create_directories(root + "/empty-old");
    SetAge(root + "/empty-old", 10 * kDay);
    fs::create_directories(root + "/empty-new");
    // Set only now, because creating deep.log renewed these times. Both folders are old when the
    // run starts, so what keeps them is that they are not empty.
    SetAge(root + "/logs/a", 10 * kDay);
    SetAge(root + "/logs", 10 * kDay);

    CNerList<CStringW> deleted;
    Run(root, 5, 24, 0, deleted);
    EXPECT_EQ(Names(deleted), (std::set<std::string>{root + "/old.log", root + "/OLD2.LOG",
                                                     root + "/logs/a/deep.log", root + "/empty-old"}));
    EXPECT_TRUE(fs::exists(root + "/new.log"));
    EXPECT_TRUE(fs::exists(root + "/old.txt"));
    EXPECT_TRUE(fs::exists(root + "/old.log.bak"));
    EXPECT_TRUE(fs::exists(root + "/empty-new"));
    // The folder that held only old logs became empty during this run: the next run takes it,
    // once its own time (changed by the deletion) is old again.
    ASSERT_TRUE(fs::exists(root + "/logs/a"));
    SetAge(root + "/logs/a", 10 * kDay);
    CNerList<CStringW> second;
    Run(root, 5, 24, 0, second);
    // The parent "logs" is not in the list although it is now empty: it still held "a" when the
    // run began, and removing "a" renewed its time. Nested folders therefore go one level per run.
    EXPECT_EQ(Names(second), (std::set<std::string>{root + "/logs/a"}));
}

TEST_F(LogCleanUp, HoursDecideWhenDaysAreZero) {
    const std::string root = m_tmp.Path("p");
    // The limit is 24 hours, or 86400 seconds: this file is 90000 seconds old and goes, the next
    // is 82800 and stays. The hour on either side keeps a slow test run from changing the result.
    MakeFile(root + "/a.log", 25 * 3600);
    MakeFile(root + "/b.log", 23 * 3600);
    CNerList<CStringW> deleted;
    Run(root, 0, 24, 0, deleted);
    EXPECT_EQ(Names(deleted), (std::set<std::string>{root + "/a.log"}));
}

TEST_F(LogCleanUp, LinksAreNeverFollowed) {
    // Old logs outside the tree, reached only through links inside it.
    const std::string outside = m_tmp.Path("outside");
    MakeFile(outside + "/keep.log", 10 * kDay);
    fs::create_directories(outside + "/empty");
    SetAge(outside + "/empty", 10 * kDay);
    MakeFile(outside + "/target.log", 10 * kDay);
    MakeFile(outside + "/other.txt", 10 * kDay);

    const std::string root = m_tmp.Path("tree");
    fs::create_directories(root);
    // A link is judged as an item in its own right. This one goes because it is old, whatever its
    // name, and the folder behind it must keep its contents.
    fs::create_directory_symlink(outside, root + "/old-folder-link");
    SetAge(root + "/old-folder-link", 10 * kDay);
    // Gets no SetAge, so its own time is new and it stays, even though it points to the same
    // folder as the old link.
    fs::create_directory_symlink(outside, root + "/new-folder-link");
    fs::create_symlink(outside + "/target.log", root + "/link.log");
    SetAge(root + "/link.log", 10 * kDay);
    // Old, but neither a .log name nor a link to a folder, so it stays.
    fs::create_symlink(outside + "/other.txt", root + "/link.txt");
    SetAge(root + "/link.txt", 10 * kDay);
    // The target does not exist, so the age and name can come only from the link itself.
    fs::create_symlink(outside + "/missing", root + "/dangling.log");
    SetAge(root + "/dangling.log", 10 * kDay);

    CNerList<CStringW> deleted;
    Run(root, 5, 24, 0, deleted);
    EXPECT_EQ(Names(deleted),
              (std::set<std::string>{root + "/old-folder-link", root + "/link.log", root + "/dangling.log"}));
    EXPECT_TRUE(fs::exists(outside + "/keep.log"));
    EXPECT_TRUE(fs::exists(outside + "/empty"));
    EXPECT_TRUE(fs::exists(outside + "/target.log"));
    EXPECT_TRUE(fs::exists(outside + "/other.txt"));
    // fs::exists would follow the link and answer for the target; is_symlink shows that the link
    // itself is still there.
    EXPECT_TRUE(fs::is_symlink(root + "/new-folder-link"));
    EXPECT_TRUE(fs::is_symlink(root + "/link.txt"));
}

// A folder swapped for a link after its parent was listed is not entered either.
TEST_F(LogCleanUp, AFolderSwappedForALinkDuringTheWalkIsNotEntered) {
    const std::string outside = m_tmp.Path("outside");
    // Old enough to be deleted, as is the empty folder below, so entering the link would show up
    // as a loss here.
    MakeFile(outside + "/keep.log", 10 * kDay);
    fs::create_directories(outside + "/empty");
    SetAge(outside + "/empty", 10 * kDay);
    const std::string root = m_tmp.Path("tree");
    MakeFile(root + "/old.log", 10 * kDay);
    MakeFile(root + "/sub/new.txt", 0);

    // Files go before folders, so the delete of old.log comes between the listing of the tree
    // and the opening of sub.
    bool swapped = false;
    fileopstest::ScopedFileOpHook hook([&](NerFileOpCall call, const std::string& path) {
        if (call == NerFileOpCall::Unlink && path == root + "/old.log" && !swapped) {
            // The real folder has to be moved away first, since symlink fails on a name that is
            // taken. The flag makes the swap happen once.
            swapped = ::rename((root + "/sub").c_str(), m_tmp.Path("moved-away").c_str()) == 0 &&
                      ::symlink(outside.c_str(), (root + "/sub").c_str()) == 0;
        }
        return 0;
    });
    CNerList<CStringW> deleted;
    Run(root, 5, 24, 0, deleted);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(Names(deleted), (std::set<std::string>{root + "/old.log"}));
    EXPECT_TRUE(fs::exists(outside + "/keep.log"));
    EXPECT_TRUE(fs::exists(outside + "/empty"));
    EXPECT_TRUE(fs::is_symlink(root + "/sub"));
}

TEST_F(LogCleanUp, TheCallersFolderMayBeALink) {
    const std::string real = m_tmp.Path("real");
    MakeFile(real + "/old.log", 10 * kDay);
    const std::string link = m_tmp.Path("logs-link");
    fs::create_directory_symlink(real, link);
    // Ages the link itself, so the second run cannot be keeping it merely for being new.
    SetAge(link, 10 * kDay);
    CNerList<CStringW> deleted;
    Run(link, 5, 24, 0, deleted);
    // The starting path is followed even though it is a link, unlike links found inside a tree,
    // and the deleted file is reported under the link's name.
    EXPECT_EQ(Names(deleted), (std::set<std::string>{link + "/old.log"}));
    // Now empty and old, the named folder still stays: it is the caller's, not a leftover.
    CNerList<CStringW> again;
    Run(link, 5, 24, 0, again);
    EXPECT_TRUE(again.IsEmpty());
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(LogCleanUp, DepthLimit) {
    const std::string root = m_tmp.Path("d");
    MakeFile(root + "/top.log", 10 * kDay);
    MakeFile(root + "/sub/below.log", 10 * kDay);

    CNerList<CStringW> deleted;
    Run(root, 5, 24, kNerCleanUpMaxDepth, deleted);
    EXPECT_TRUE(deleted.IsEmpty());
    EXPECT_NE(MainLog().find("KrCleanUpLogs: skip level that is too deep: " + root + "\r\n"),
              std::string::npos);

    // Starting two levels above the limit: the items of the path are visited, those one level
    // further down are not.
    Run(root, 5, 24, kNerCleanUpMaxDepth - 2, deleted);
    // With a limit of L the walk starts at L - 2: top.log is at L - 1 and goes, while
    // sub/below.log would be at L and is skipped with a message.
    EXPECT_EQ(Names(deleted), (std::set<std::string>{root + "/top.log"}));
    EXPECT_TRUE(fs::exists(root + "/sub/below.log"));
    EXPECT_NE(MainLog().find("too deep: " + root + "/sub/below.log"), std::string::npos);
}

TEST_F(LogCleanUp, AFailedDeleteIsLoggedAndTheWalkGoesOn) {
    // The walk runs in a child as an ordinary user (root would delete anything), over a tree
    // whose "locked" folder that user cannot change.
    constexpr uid_t kNobody = 65534;
    // Deleting a file needs write permission on its folder, not on the file, so mode 0555 on
    // "locked" protects a.log from an ordinary user but not from root.
    const bool root = ::geteuid() == 0;
    const std::string tree = m_tmp.Path("ro");
    MakeFile(tree + "/locked/a.log", 10 * kDay);
    MakeFile(tree + "/free.log", 10 * kDay);
    ::chmod((tree + "/locked").c_str(), 0555);
    if (root) {
        ::chmod(m_tmp.Path().c_str(), 0711);
        // Only the tree folder and free.log change owner, so the child can delete free.log but has
        // no write access to "locked", which stays root's.
        ASSERT_EQ(::chown(tree.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown((tree + "/free.log").c_str(), kNobody, kNobody), 0);
        ::chmod(m_logs.Path().c_str(), 0711);
        ::chmod(m_logs.Path("log").c_str(), 0777);
    }
    // The list lives in the child's memory, so it is compared there and only a code comes back: 0
    // for the expected list, 1 for another, 3 if the user could not be changed.
    const int code = platformtest::RunInChild([&] {
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            return 3;
        CNerList<CStringW> deleted;
        Run(tree, 5, 24, 0, deleted);
        // Gets the child's messages into the file before it ends, since the parent looks for them
        // there.
        NerMainLog().CloseFile(true);
        return Names(deleted) == std::set<std::string>{tree + "/free.log"} ? 0 : 1;
    });
    ::chmod((tree + "/locked").c_str(), 0755);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::exists(tree + "/locked/a.log"));
    EXPECT_FALSE(fs::exists(tree + "/free.log"));
    EXPECT_NE(MainLog().find("KrCleanUpLogs: cannot delete file " + tree + "/locked/a.log: "),
              std::string::npos);
}

TEST_F(LogCleanUp, TempFilesByPatternAndAge) {
    const std::string sysTemp = m_tmp.Path("systemp");
    fs::create_directories(sysTemp);
    fileopstest::ScopedEnv env("TMPDIR", sysTemp);
    // Root's temporary folder is under its runtime folder, which the platform root moves.
    fileopstest::ScopedEnv root("KR_PLATFORM_ROOT", m_tmp.Path("platform"));
    fileopstest::ScopedEnv unit("RUNTIME_DIRECTORY", nullptr);
    CStringW tempW;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerGetTempFolder(tempW, eErr, sErr));
    const std::string temp = A(NerPathToNative(tempW));
    // Stops the test unless the temporary folder lies inside the test's own tree; otherwise the
    // cleaner would run on the machine's real one.
    ASSERT_EQ(temp.rfind(::geteuid() == 0 ? m_tmp.Path("platform") : sysTemp, 0), 0u);
    const std::string profile = m_tmp.Path("profile");

    const int64_t old = 3 * kDay;
    // 172200 seconds, ten minutes short of two days, against 259200 for the old files; the age
    // limit lies between them.
    const int64_t young = 2 * kDay - 600;
    MakeFile(temp + "/krtm_1", old);
    MakeFile(temp + "/krt_12_3.tmp", old);
    MakeFile(temp + "/Korvelan-diag.zip", old);
    MakeFile(temp + "/kr_crash_1.zip", old);
    MakeFile(profile + "/job._krtmp", old);
    MakeFile(temp + "/krtm_young", young);
    MakeFile(temp + "/kr_young.tmp", young);
    MakeFile(temp + "/other.tmp", old);
    // Case counts for these names, unlike the .log extension: this file and korvelan-lower.zip are
    // old but stay.
    MakeFile(temp + "/KRT_upper.tmp", old);
    MakeFile(temp + "/korvelan-lower.zip", old);
    // Each pattern belongs to one folder: ._krtmp counts in the profile but not here, and krtm_
    // counts here but not in the profile.
    MakeFile(temp + "/job._krtmp", old);
    MakeFile(profile + "/krtm_in_profile", old);
    // Old, empty and with a matching name, yet it stays because it is a folder.
    fs::create_directories(temp + "/krtm_folder");
    SetAge(temp + "/krtm_folder", old);

    CNerList<CStringW> deleted;
    KrCleanUpTempFiles(NerPathFromNative(profile.c_str()), deleted);
    EXPECT_EQ(Names(deleted),
              (std::set<std::string>{temp + "/krtm_1", temp + "/krt_12_3.tmp", temp + "/Korvelan-diag.zip",
                                     temp + "/kr_crash_1.zip", profile + "/job._krtmp"}));
    // Catches a path reported twice, which the set above would hide.
    EXPECT_EQ(deleted.GetCount(), 5u);
    for (const char* stays : {"/krtm_young", "/kr_young.tmp", "/other.tmp", "/KRT_upper.tmp",
                              "/korvelan-lower.zip", "/job._krtmp", "/krtm_folder"})
        EXPECT_TRUE(fs::exists(temp + stays)) << stays;
    EXPECT_TRUE(fs::exists(profile + "/krtm_in_profile"));
}

TEST_F(LogCleanUp, SwitchingTheLogFolder) {
    NerMainLog().Printf(u"before\n");
    // Neither level exists yet; the switch has to create both.
    const std::string next = m_logs.Path("new/deeper");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerSwitchLogFolder(NerPathFromNative(next.c_str()), eErr, sErr));
    NerMainLog().Printf(u"after\n");
    NerMainLog().CloseFile(true);
    const std::string oldLog = testutil::ReadAll(m_logs.Path("log/main.log"));
    const std::string newLog = testutil::ReadAll(next + "/main.log");
    EXPECT_NE(oldLog.find("*** Switching to new global log folder " + next + "\r\n"), std::string::npos);
    EXPECT_EQ(oldLog.find("after"), std::string::npos);
    EXPECT_NE(newLog.find("*** Switched to new global log folder " + next + "\r\n"), std::string::npos);
    EXPECT_LT(newLog.find("Switched"), newLog.find("after"));
    EXPECT_TRUE(fs::is_directory(next));

    // A folder whose place is taken by a file: nothing moves.
    testutil::WriteAll(m_logs.Path("file"), "x");
    EXPECT_FALSE(NerSwitchLogFolder(m_logs.W("file"), eErr, sErr));
    EXPECT_FALSE(sErr.IsEmpty());
    NerMainLog().Printf(u"still here\n");
    NerMainLog().CloseFile(true);
    EXPECT_NE(testutil::ReadAll(next + "/main.log").find("still here"), std::string::npos);
}

// The handler is a plain function and cannot carry state, so the count is global and the test
// resets it before use.
int g_shown = 0;
int CountingBox(HWND, const char16_t*, const char16_t*, UINT) {
    return ++g_shown;
}

TEST_F(LogCleanUp, SevereMessageGoesToTheLogWhenNobodySeesIt) {
    const bool saved = g_bInteractiveStation;
    g_shown = 0;
    NerSetMessageBoxHandler(CountingBox);
    g_bInteractiveStation = false;
    NerSevereMessageBox(nullptr, u"disk gone", u"Korvelan", 0x10);
    g_bInteractiveStation = true;
    NerSevereMessageBox(nullptr, u"shown", u"Korvelan", 0x10);
    NerSetMessageBoxHandler(nullptr);
    // The station still counts as interactive here, so it is the missing handler alone that sends
    // this message to the log.
    NerSevereMessageBox(nullptr, u"no window layer", u"Korvelan", 0x10);
    g_bInteractiveStation = saved;

    EXPECT_EQ(g_shown, 1);
    const std::string log = MainLog();
    EXPECT_NE(log.find("!!! SEVERE MESSAGE BOX: title: Korvelan message: disk gone\r\n"), std::string::npos);
    // A message that reached the handler is not logged as well.
    EXPECT_EQ(log.find("shown"), std::string::npos);
    EXPECT_NE(log.find("message: no window layer"), std::string::npos);
}

} // namespace
