#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "portable/tests/support/fileops_test_util.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"

using namespace fileopstest;
using testutil::ReadAll;
using testutil::TempFolder;
using testutil::WriteAll;

namespace {

// Where one test's temporary folder lives: $TMPDIR and KR_PLATFORM_ROOT point into the test's
// own folder, and no unit runtime folder is given. A user's private folder is below $TMPDIR;
// root's is in its runtime folder, here the platform root's run/korvelan-root.
class TempEnv {
public:
    explicit TempEnv(const TempFolder& tmp, const std::string& sysTemp = std::string())
        : m_sysTemp(sysTemp.empty() ? tmp.Path() : sysTemp), m_tmpdir("TMPDIR", m_sysTemp),
          m_root("KR_PLATFORM_ROOT", tmp.Path("platform")), m_unit("RUNTIME_DIRECTORY", nullptr) {
        while (!m_sysTemp.empty() && m_sysTemp.back() == '/')
            m_sysTemp.pop_back();
        m_private = ::geteuid() == 0 ? tmp.Path("platform/run/korvelan-root/tmp")
                                     : m_sysTemp + "/korvelan-" + std::to_string(::geteuid());
    }
    const std::string& Private() const { return m_private; }
    // The folder the private one is made in, made here when the test plants something there.
    std::string MakeParent() const {
        const std::string parent = m_private.substr(0, m_private.rfind('/'));
        std::filesystem::create_directories(parent);
        if (::geteuid() == 0)
            ::chmod(parent.c_str(), 0700);
        return parent;
    }

private:
    std::string m_sysTemp;
    ScopedEnv m_tmpdir, m_root, m_unit;
    std::string m_private;
};

// The counter of a temporary name "<prefix>_<pid>_<counter>.tmp".
long CounterOf(const std::string& path) {
    const size_t dot = path.rfind(".tmp");
    const size_t us = path.rfind('_', dot);
    return std::stol(path.substr(us + 1, dot - us - 1));
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

} // namespace

TEST(TempFiles, PrivateFolderIsMadeWhenMissingAndAgainAfterARemoval) {
    TempFolder tmp;
    TempEnv env(tmp, tmp.Path("not/yet/there") + "/");
    CStringW folder, sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(NerGetTempFolder(folder, eErr, sErr)) << Err(sErr);
    const std::string expected = env.Private();
    EXPECT_EQ(Err(folder), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    EXPECT_EQ(ModeOf(expected), 0700u);
    // Removed by a cleaner while the process runs: the next call makes it again.
    ASSERT_EQ(::rmdir(expected.c_str()), 0);
    ASSERT_TRUE(NerGetTempFolder(folder, eErr, sErr)) << Err(sErr);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
}

// A folder of the private name that others could enter, or that leads elsewhere, is never used.
TEST(TempFiles, RefusesAFolderThatIsNotPrivate) {
    const struct {
        const char* name;
        const char* kind; // "mode", "link", "file", "owner"
        mode_t mode;      // of the folder planted for "mode"
        const char* why;
    } cases[] = {
        {"open to others", "mode", 0755, "is open to other users"},
        {"open to its group", "mode", 0750, "is open to other users"},
        {"writable by its group", "mode", 0770, "is open to other users"},
        {"a link", "link", 0, "is a link or a file"},
        {"a file", "file", 0, "is a link or a file"},
        {"someone else's", "owner", 0, "belongs to another user"},
    };
    for (const auto& c : cases) {
        if (std::string(c.kind) == "owner" && ::geteuid() != 0)
            continue; // only root can give a folder to another user
        TempFolder tmp;
        TempEnv env(tmp);
        env.MakeParent();
        const std::string priv = env.Private();
        const std::string kind = c.kind;
        ASSERT_EQ(::mkdir(tmp.Path("elsewhere").c_str(), 0700), 0);
        if (kind == "mode") {
            ASSERT_EQ(::mkdir(priv.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(priv.c_str(), c.mode), 0);
        } else if (kind == "link") {
            ASSERT_EQ(::symlink(tmp.Path("elsewhere").c_str(), priv.c_str()), 0);
        } else if (kind == "file") {
            WriteAll(priv, "x");
        } else {
            ASSERT_EQ(::mkdir(priv.c_str(), 0700), 0);
            ASSERT_EQ(::chown(priv.c_str(), 12345, 12345), 0);
        }
        CStringW folder, path, sErr;
        DWORD eErr = 0;
        EXPECT_FALSE(NerGetTempFolder(folder, eErr, sErr)) << c.name;
        EXPECT_TRUE(folder.IsEmpty()) << c.name;
        EXPECT_EQ(eErr, 7u) << c.name;
        EXPECT_EQ(Err(sErr), "cannot create temp folder: " + priv + " " + c.why +
                                 (kind == "mode" ? " (its mode is not 0700)"
                                                 : (kind == "owner" ? "" : ", not a private folder")))
            << c.name;
        EXPECT_FALSE(NerCreateTempFile(u"x", path, eErr, sErr)) << c.name;
        EXPECT_EQ(CountEntries(tmp.Path("elsewhere")), 0) << c.name;
    }
}

// Any user may make "korvelan-0" in /tmp before a service starts; root's folder is elsewhere,
// under /run, and a unit's own runtime folder is taken when systemd gives one.
TEST(TempFiles, RootsFolderIsUnderRunAndNotTheOneAUserMadeFirst) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "root's temporary folder is root's alone; the test needs root";
    TempFolder tmp;
    const std::string sysTemp = tmp.Path("systmp");
    ASSERT_EQ(::mkdir(sysTemp.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sysTemp.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
    const std::string squat = sysTemp + "/korvelan-0";
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(::mkdir(squat.c_str(), 0700) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user could not make the folder";

    TempEnv env(tmp, sysTemp);
    CStringW folder, path, sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(NerGetTempFolder(folder, eErr, sErr)) << Err(sErr);
    EXPECT_EQ(Err(folder), tmp.Path("platform/run/korvelan-root/tmp"));
    struct stat st {};
    ASSERT_EQ(::lstat(Err(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(tmp.Path("platform/run/korvelan-root").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_TRUE(NerCreateTempFile(u"krt", path, eErr, sErr)) << Err(sErr);
    EXPECT_EQ(Err(path).rfind(Err(folder) + "/", 0), 0u);
    EXPECT_EQ(CountEntries(squat), 0);

    const std::string unit = tmp.Path("unit");
    ASSERT_EQ(::mkdir(unit.c_str(), 0755), 0);
    ScopedEnv given("RUNTIME_DIRECTORY", unit);
    ASSERT_TRUE(NerGetTempFolder(folder, eErr, sErr)) << Err(sErr);
    EXPECT_EQ(Err(folder), unit + "/tmp");
    EXPECT_EQ(ModeOf(unit + "/tmp"), 0700u);
}

TEST(TempFiles, NamesCountPerFunction) {
    TempFolder tmp;
    TempEnv env(tmp);
    CStringW first, second, made1, made2, sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(NerGetTempFileName(u"job", first, eErr, sErr)) << Err(sErr);
    NerMakeTempFileName(u"/some/folder", u"_kr_test", made1);
    ASSERT_TRUE(NerGetTempFileName(u"job", second, eErr, sErr)) << Err(sErr);
    NerMakeTempFileName(u"/some/folder", nullptr, made2);
    const std::string pid = std::to_string(::getpid());
    const std::string folder = env.Private() + "/";
    EXPECT_EQ(Err(first), folder + "job_" + pid + "_" + std::to_string(CounterOf(Err(first))) + ".tmp");
    EXPECT_EQ(CounterOf(Err(second)), CounterOf(Err(first)) + 1);
    EXPECT_EQ(Err(made1),
              "/some/folder/_kr_test_" + pid + "_" + std::to_string(CounterOf(Err(made1))) + ".tmp");
    EXPECT_EQ(NameOf(Err(made2)), "krt_" + pid + "_" + std::to_string(CounterOf(Err(made1)) + 1) + ".tmp");
    EXPECT_FALSE(Exists(Err(first))); // a name only
    CStringW none;
    ASSERT_TRUE(NerGetTempFileName(nullptr, none, eErr, sErr));
    EXPECT_EQ(NameOf(Err(none)).rfind("krt_", 0), 0u);
}

// A name that is taken (here by a planted link) is passed over; the link's target stays untouched.
TEST(TempFiles, CreateTempFileIsExclusive) {
    TempFolder tmp;
    TempEnv env(tmp);
    WriteAll(tmp.Path("victim"), "keep");
    CStringW probe, created, sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(NerGetTempFileName(u"p", probe, eErr, sErr)) << Err(sErr);
    const std::string planted = env.Private() + "/p_" + std::to_string(::getpid()) + "_" +
                                std::to_string(CounterOf(Err(probe)) + 1) + ".tmp";
    ASSERT_EQ(::symlink(tmp.Path("victim").c_str(), planted.c_str()), 0);
    ASSERT_TRUE(NerCreateTempFile(u"p", created, eErr, sErr)) << Err(sErr);
    EXPECT_EQ(CounterOf(Err(created)), CounterOf(Err(probe)) + 2);
    EXPECT_EQ(ModeOf(Err(created)), 0600u);
    EXPECT_EQ(ReadAll(tmp.Path("victim")), "keep");
}

TEST(TempFiles, OldTraceLogsGoAfterADay) {
    TempFolder tmp;
    TempEnv env(tmp);
    CStringW folder, sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(NerGetTempFolder(folder, eErr, sErr)) << Err(sErr);
    const time_t now = 1700000000;
    const struct {
        long age;
        bool kept;
    } cases[] = {{86399, true}, {86400, true}, {86401, false}, {0, true}};
    for (const auto& c : cases) {
        const std::string file = Err(folder) + "/kr_trace.log";
        WriteAll(file, "log");
        SetModTime(file, now - c.age);
        CStringW path;
        NerDeleteOldTempFileAt(u"kr_trace.log", false, now, path);
        EXPECT_EQ(Err(path), file);
        EXPECT_EQ(Exists(file), c.kept) << c.age;
    }
    // A missing file is no failure; a refused folder deletes nothing and names no file.
    CStringW path;
    NerDeleteOldTempFileAt(u"never.log", false, now, path);
    ASSERT_EQ(::chmod(Err(folder).c_str(), 0755), 0);
    const std::string file = Err(folder) + "/kr_trace.log";
    WriteAll(file, "log");
    SetModTime(file, now - 100000);
    NerDeleteOldTempFileAt(u"kr_trace.log", false, now, path);
    EXPECT_TRUE(Exists(file));
    EXPECT_FALSE(Contains(Err(path), "kr_trace.log"));
}

namespace {

std::string g_shownFile;
bool g_starterOk = true;

bool FakeStarter(HWND, const CStringW& file, CStringW& sErr) {
    g_shownFile = Err(file);
    if (!g_starterOk)
        sErr = u"no viewer";
    return g_starterOk;
}

} // namespace

TEST(TempFiles, TextForNotepadHasCrLfLineEnds) {
    TempFolder tmp;
    TempEnv env(tmp);
    NerSetNotepadStarterForTests(&FakeStarter);
    DWORD eErr = 0;
    CStringW sErr;
    g_starterOk = true;
    ASSERT_TRUE(NerShowTextInNotepad(nullptr, CStringA("one\ntwo\r\nthree\n\nend"), eErr, sErr)) << Err(sErr);
    EXPECT_EQ(ReadAll(g_shownFile), "one\r\ntwo\r\nthree\r\n\r\nend");
    EXPECT_EQ(NameOf(g_shownFile).rfind("krt_", 0), 0u);
    EXPECT_EQ(ModeOf(g_shownFile), 0600u);
    g_starterOk = false;
    EXPECT_FALSE(NerShowTextInNotepad(nullptr, CStringA("x"), eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(Err(sErr), "Cannot open text file: no viewer");
    NerSetNotepadStarterForTests(nullptr);
}

TEST(TempFiles, ConsolePrintfCutsLongTexts) {
    testing::internal::CaptureStdout();
    NerConsolePrintf(u"%s has %d jobs\n", CStringW(u"caf\u00e9"), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "caf\xc3\xa9 has 3 jobs\n");
    const CStringW longText(u'z', 70000);
    testing::internal::CaptureStdout();
    NerConsolePrintf(u"%s", longText);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(65536, 'z'));
    // A URL's password is never printed.
    testing::internal::CaptureStdout();
    NerConsolePrintf(u"Connecting to '%s'\n", CStringW(u"ftp://bob:hunter2@host/x"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Connecting to 'ftp://bob:***@host/x'\n");
}
