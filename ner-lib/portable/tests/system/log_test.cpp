#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#pragma GCC diagnostic push
// The library's regex engine trips a false uninitialised-use warning at -O1 with sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-thread.h"
#include "portable/system/ner-time.h"
#include "platform/clock.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/users_test_util.h"

using namespace NER;

namespace {

using testutil::ReadAll;

class TempFolder : public testutil::TempFolder {
public:
    TempFolder() : testutil::TempFolder("kr-log") {}
};

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string Hex(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

std::string Utf8(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

// The time stamp and thread id in front of every stamped line.
const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [0-9a-f]+ )";

// Restores the program-wide level whatever the test does.
class LevelGuard {
public:
    LevelGuard() : m_level(g_nLogLevel.load()) {}
    ~LevelGuard() { g_nLogLevel.store(m_level); }

private:
    int32_t m_level;
};

TEST(Log, LineFormAndLineEnds) {
    TempFolder tmp;
    CNerLog log;
    log.SetFolder(tmp.W());
    log.SetFileName(u"t.log");
    struct Case {
        const char16_t* text;
        std::string written;
    };
    // A bare LF becomes CR LF, an existing CR LF stays one, a text without a line end at its end
    // gets one: the next line's stamp never runs into it.
    const Case cases[] = {
        {u"one\ntwo", "one\r\ntwo\r\n"},
        {u"ends\r\n", "ends\r\n"},
        {u"no break", "no break\r\n"},
        {u"Use No Proxy", "Use No Proxy\r\n"},
        {u"\u00e9\n", "\xC3\xA9\r\n"},
        // Whoever writes a URL, its password never reaches the file.
        {u"Cannot connect ftp://bob:hunter2@h/x\n", "Cannot connect ftp://bob:***@h/x\r\n"},
        // A file name that is not UTF-8: its bytes as \xNN, never U+FFFD.
        {u"bad\xdcff\xdcfe.txt\n", "bad\\xFF\\xFE.txt\r\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        log.Printf(u"%s", c.text);
        expected += kStamp + std::regex_replace(c.written, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
    }
    const std::string content = ReadAll(tmp.Path("t.log"));
    EXPECT_TRUE(std::regex_match(content, std::regex(expected))) << content;
    const std::string tid = " " + Hex(NerGetCurrentThreadId()) + " one";
    EXPECT_NE(content.find(tid), std::string::npos)
        << "the thread id is this thread's, without leading zeros";
}

TEST(Log, FormatsArgumentsAndWritesUnstampedText) {
    TempFolder tmp;
    CNerLog log;
    log.SetFolder(tmp.W());
    log.SetFileName(u"f.log");
    log.Printf(u"Log level is set to %d. %s\n", 3, CStringW(u"ok"));
    log.Write(CStringW(u"raw\n"), false);
    // A job log's line is stamped by its writer and written unstamped: it is ended all the same.
    log.Write(CStringW(u"raw, unended"), false);
    log.WriteUtf8(CStringA("utf8\n"));
    EXPECT_TRUE(std::regex_match(
        ReadAll(tmp.Path("f.log")),
        std::regex(kStamp + "Log level is set to 3\\. ok\r\nraw\r\nraw, unended\r\n" + kStamp + "utf8\r\n")));
}

TEST(Log, LevelNineWritesNothing) {
    LevelGuard level;
    TempFolder tmp;
    CNerLog mainLike, jobLog;
    mainLike.SetFolder(tmp.W());
    mainLike.SetFileName(u"main.log");
    jobLog.SetFolder(tmp.W());
    jobLog.SetPrefix(u"Korvelan", true, false);
    g_nLogLevel.store(kNerLogLevelOff);
    mainLike.Printf(u"hidden %d\n", 1);
    jobLog.Printf(u"hidden\n");
    mainLike.WriteUtf8(CStringA("hidden\n"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path())) << "no file is created";
    // Any other level is only a threshold for callers: the log writes every line.
    g_nLogLevel.store(0);
    mainLike.Printf(u"shown\n");
    EXPECT_NE(ReadAll(tmp.Path("main.log")).find("shown\r\n"), std::string::npos);
}

TEST(Log, WithoutFolderOrNameNothingIsWrittenAndTheLogStaysEnabled) {
    TempFolder tmp;
    CNerLog log;
    log.Printf(u"before any setting\n");
    log.SetFileName(u"late.log");
    log.Printf(u"no folder yet\n");
    CStringW path;
    log.GetFilePath(path);
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_TRUE(log.GetFolder().IsEmpty());
    log.SetFolder(tmp.W());
    EXPECT_EQ(Utf8(log.GetFolder()), tmp.Path());
    log.Printf(u"now\n");
    log.GetFilePath(path);
    EXPECT_EQ(Utf8(path), tmp.Path("late.log"));
    const std::string content = ReadAll(tmp.Path("late.log"));
    EXPECT_TRUE(std::regex_match(content, std::regex(kStamp + "now\r\n"))) << content;
}

TEST(Log, FailedOpenSilencesUntilEnabledAgain) {
    TempFolder tmp;
    CNerLog log;
    log.SetFolder(tmp.W("missing"));
    log.SetFileName(u"x.log");
    log.Printf(u"lost\n");
    ::mkdir(tmp.Path("missing").c_str(), 0755);
    log.Printf(u"also lost: the log is disabled\n");
    EXPECT_FALSE(Exists(tmp.Path("missing/x.log")));
    log.CloseFile(true);
    log.Printf(u"kept\n");
    EXPECT_TRUE(std::regex_match(ReadAll(tmp.Path("missing/x.log")), std::regex(kStamp + "kept\r\n")));

    // A good folder enables a silenced log as well.
    CNerLog other;
    other.SetFolder(tmp.W("nowhere"));
    other.SetFileName(u"y.log");
    other.Printf(u"lost\n");
    other.SetFolder(tmp.W());
    other.Printf(u"found\n");
    EXPECT_TRUE(std::regex_match(ReadAll(tmp.Path("y.log")), std::regex(kStamp + "found\r\n")));
}

TEST(Log, CloseFileKeepsTheNameOrSilences) {
    TempFolder tmp;
    CNerLog log;
    log.SetFolder(tmp.W());
    log.SetFileName(u"c.log");
    log.Printf(u"1\n");
    log.CloseFile(true);
    log.Printf(u"2\n");
    log.CloseFile(false);
    log.Printf(u"3\n");
    EXPECT_TRUE(
        std::regex_match(ReadAll(tmp.Path("c.log")), std::regex(kStamp + "1\r\n" + kStamp + "2\r\n")));
    // A new file name enables the log again.
    log.SetFileName(u"d.log");
    log.Printf(u"4\n");
    EXPECT_TRUE(std::regex_match(ReadAll(tmp.Path("d.log")), std::regex(kStamp + "4\r\n")));
}

// The file names a dated log may pick around now (the minute may turn during the test).
std::vector<std::string> DatedNames(const std::string& prefix, bool timeInName, bool pidInName, int64_t from,
                                    int64_t to) {
    std::vector<std::string> names;
    for (int64_t t = from; t <= to; ++t) {
        struct tm tm;
        if (!NerTimeToTm(t, &tm))
            continue;
        char buf[128];
        if (timeInName)
            std::snprintf(buf, sizeof buf, "%s-%02d%02d%02d-%02d%02d", prefix.c_str(), tm.tm_year - 100,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
        else
            std::snprintf(buf, sizeof buf, "%s-%02d%02d%02d", prefix.c_str(), tm.tm_year - 100, tm.tm_mon + 1,
                          tm.tm_mday);
        std::string name = buf;
        if (pidInName)
            name += "-" + std::to_string(NerGetCurrentProcessId());
        name += ".log";
        if (names.empty() || names.back() != name)
            names.push_back(name);
    }
    return names;
}

TEST(Log, DatedFileNames) {
    struct Case {
        bool time, pid;
    };
    const Case cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        TempFolder tmp;
        CNerLog log;
        log.SetFolder(tmp.W());
        const int64_t from = NerPlatformNow();
        log.SetPrefix(u"RunnerLocal", c.time, c.pid);
        log.Printf(u"dated\n");
        const int64_t to = NerPlatformNow();
        CStringW path;
        log.GetFilePath(path);
        const std::vector<std::string> names = DatedNames("RunnerLocal", c.time, c.pid, from, to);
        bool matched = false;
        for (const std::string& name : names)
            matched = matched || Utf8(path) == tmp.Path(name);
        EXPECT_TRUE(matched) << Utf8(path) << " time " << c.time << " pid " << c.pid;
        EXPECT_NE(ReadAll(Utf8(path)).find("dated\r\n"), std::string::npos);
    }
}

TEST(Log, SetFolderMovesTheNextLine) {
    TempFolder one, two;
    CNerLog log;
    log.SetFolder(one.W());
    log.SetPrefix(u"Job", false, false);
    log.Printf(u"first\n");
    log.SetFolder(two.W());
    log.Printf(u"second\n");
    CStringW path;
    log.GetFilePath(path);
    const std::string name = std::filesystem::path(Utf8(path)).filename().string();
    EXPECT_EQ(Utf8(path), two.Path(name));
    EXPECT_TRUE(std::regex_match(ReadAll(one.Path(name)), std::regex(kStamp + "first\r\n")));
    EXPECT_TRUE(std::regex_match(ReadAll(two.Path(name)), std::regex(kStamp + "second\r\n")));
}

TEST(Log, EmptyFolderOrPrefixIsReported) {
    std::vector<colltest::Report> reports;
    {
        colltest::ReportCatcher catcher;
        CNerLog log;
        log.SetFolder(CStringW());
        log.SetPrefix(CStringW(), false, false);
        reports = catcher.All();
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].file, "ner-log");
    EXPECT_EQ(reports[0].line, 133);
    EXPECT_EQ(reports[0].expr, u"!sFolder.IsEmpty()");
    EXPECT_EQ(reports[1].line, 151);
    EXPECT_EQ(reports[1].expr, u"!sPrefix.IsEmpty()");
}

TEST(Log, FailedWriteClosesAndTheNextLineReopens) {
    TempFolder tmp;
    CNerLog log;
    log.SetFolder(tmp.W());
    log.SetFileName(u"w.log");
    log.Printf(u"one\n");
    const auto size = std::filesystem::file_size(tmp.Path("w.log"));
    {
        struct rlimit old;
        ::getrlimit(RLIMIT_FSIZE, &old);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = old;
        r.rlim_cur = size;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &r), 0);
        log.Printf(u"refused\n");
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    log.Printf(u"three\n");
    EXPECT_TRUE(
        std::regex_match(ReadAll(tmp.Path("w.log")), std::regex(kStamp + "one\r\n" + kStamp + "three\r\n")));
}

TEST(Log, LinesOfManyThreadsStayWhole) {
    TempFolder tmp;
    CNerLog log;
    log.SetFolder(tmp.W());
    log.SetFileName(u"threads.log");
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.Printf(u"thread %d line %d of a text long enough to cross a write\n", t, i);
        });
    for (auto& th : threads)
        th.join();
    std::istringstream in(ReadAll(tmp.Path("threads.log")));
    std::string line;
    std::map<std::string, int> perThreadId;
    std::map<int, int> perThread;
    const std::regex form(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ([0-9a-f]+) thread (\d) line \d+ of a text long enough to cross a write\r)");
    int lines = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        ++perThreadId[m[1]];
        ++perThread[std::stoi(m[2])];
        ++lines;
    }
    EXPECT_EQ(lines, kThreads * kLines);
    EXPECT_EQ(perThreadId.size(), static_cast<size_t>(kThreads)) << "each thread writes its own id";
    for (const auto& [thread, count] : perThread)
        EXPECT_EQ(count, kLines) << thread;
}

TEST(Log, MainLogIsOneObject) {
    EXPECT_EQ(&NerMainLog(), &NerMainLog());
    TempFolder tmp;
    NerMainLog().SetFolder(tmp.W());
    NerMainLog().SetFileName(u"main.log");
    NerMainLog().Printf(u"main %s\n", u"line");
    EXPECT_TRUE(std::regex_match(ReadAll(tmp.Path("main.log")), std::regex(kStamp + "main line\r\n")));
    NerMainLog().SetFileName(CStringW());
}

// The injected clock of the date tests; the log reads it through a plain function pointer.
std::atomic<int64_t> g_fakeNow{0};
int64_t FakeNow() {
    return g_fakeNow.load();
}

class ClockGuard {
public:
    ClockGuard() { NerSetLogClock(FakeNow); }
    ~ClockGuard() { NerSetLogClock(nullptr); }
};

int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    int64_t t = 0;
    NerMakeTime(t, false, year, month, day, hour, minute, second, -1);
    return t;
}

TEST(Log, TheFirstLineOfANewLocalDateStartsANewFile) {
    ClockGuard clock;
    TempFolder tmp;
    CNerLog log;
    log.SetFolder(tmp.W());
    log.SetPrefix(u"RunnerLocal", true, true);
    const std::string pid = std::to_string(NerGetCurrentProcessId());

    g_fakeNow = LocalTime(2016, 3, 14, 23, 58, 53);
    log.Printf(u"late\n");
    // A later minute of the same date keeps the file whose name carries its first minute.
    g_fakeNow = LocalTime(2016, 3, 14, 23, 59, 59);
    log.Printf(u"later\n");
    g_fakeNow = LocalTime(2016, 3, 15, 0, 0, 7);
    log.Printf(u"after midnight\n");

    const std::string tid = Hex(NerGetCurrentThreadId());
    EXPECT_EQ(ReadAll(tmp.Path("RunnerLocal-160314-2358-" + pid + ".log")),
              "2016-03-14 23:58:53 " + tid + " late\r\n2016-03-14 23:59:59 " + tid + " later\r\n");
    EXPECT_EQ(ReadAll(tmp.Path("RunnerLocal-160315-0000-" + pid + ".log")),
              "2016-03-15 00:00:07 " + tid + " after midnight\r\n");
    CStringW path;
    log.GetFilePath(path);
    EXPECT_EQ(Utf8(path), tmp.Path("RunnerLocal-160315-0000-" + pid + ".log"));

    // Without the time the date alone names the file, and the new date still begins a new one.
    CNerLog plain;
    plain.SetFolder(tmp.W());
    plain.SetPrefix(u"Plain", false, false);
    g_fakeNow = LocalTime(2019, 12, 31, 23, 59, 59);
    plain.Printf(u"a\n");
    g_fakeNow = LocalTime(2020, 1, 1, 0, 0, 0);
    plain.Printf(u"b\n");
    EXPECT_NE(ReadAll(tmp.Path("Plain-191231.log")).find(" a\r\n"), std::string::npos);
    EXPECT_NE(ReadAll(tmp.Path("Plain-200101.log")).find(" b\r\n"), std::string::npos);
}

TEST(Log, SetPrefixOnTheSameDateBeginsAFileWithTheNewTime) {
    ClockGuard clock;
    TempFolder tmp;
    CNerLog log;
    log.SetFolder(tmp.W());
    log.SetPrefix(u"Job", true, false);
    g_fakeNow = LocalTime(2021, 6, 1, 9, 26, 0);
    log.Printf(u"one\n");
    g_fakeNow = LocalTime(2021, 6, 1, 10, 5, 0);
    log.SetFolder(tmp.W());
    log.Printf(u"two\n");
    EXPECT_NE(ReadAll(tmp.Path("Job-210601-0926.log")).find(" one\r\n"), std::string::npos);
    EXPECT_NE(ReadAll(tmp.Path("Job-210601-1005.log")).find(" two\r\n"), std::string::npos);
}

// Lines of one second share its stamp; a new prefix within that second still names a new file,
// and the next second gets its own stamp.
TEST(Log, LinesOfOneSecondAndANewPrefixWithinIt) {
    ClockGuard clock;
    TempFolder tmp;
    CNerLog log;
    log.SetFolder(tmp.W());
    log.SetPrefix(u"First", false, false);
    g_fakeNow = LocalTime(2022, 2, 28, 23, 59, 59);
    log.Printf(u"a\n");
    log.Printf(u"b\n");
    log.SetPrefix(u"Second", false, false);
    log.Printf(u"c\n");
    g_fakeNow = LocalTime(2022, 3, 1, 0, 0, 0);
    log.Printf(u"d\n");
    const std::string tid = Hex(NerGetCurrentThreadId());
    EXPECT_EQ(ReadAll(tmp.Path("First-220228.log")),
              "2022-02-28 23:59:59 " + tid + " a\r\n2022-02-28 23:59:59 " + tid + " b\r\n");
    EXPECT_EQ(ReadAll(tmp.Path("Second-220228.log")), "2022-02-28 23:59:59 " + tid + " c\r\n");
    EXPECT_EQ(ReadAll(tmp.Path("Second-220301.log")), "2022-03-01 00:00:00 " + tid + " d\r\n");
}

// Puts the main log and the option flags back whatever a test did to them.
class MainLogGuard {
public:
    MainLogGuard() {
        g_bLogLevelGiven = false;
        g_bLogFolderGiven = false;
    }
    ~MainLogGuard() {
        g_bLogLevelGiven = false;
        g_bLogFolderGiven = false;
        NerMainLog().SetFileName(CStringW());
    }

private:
    LevelGuard m_level;
};

mode_t ModeOf(const std::string& path, gid_t* gid = nullptr) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    if (gid)
        *gid = st.st_gid;
    return st.st_mode & 07777;
}

// A log holds what the program did, with names and paths others need not see: a new file is its
// owner's alone, and a link or a FIFO planted at its name is never written through.
TEST(Log, ANewFileIsItsOwnersAloneAndNothingPlantedIsWrittenThrough) {
    TempFolder tmp;
    CNerLog log;
    log.SetFolder(tmp.W());
    log.SetFileName(u"own.log");
    log.Printf(u"first\n");
    EXPECT_EQ(ModeOf(tmp.Path("own.log")), 0600u);

    testutil::WriteAll(tmp.Path("target"), "untouched");
    ASSERT_EQ(::symlink(tmp.Path("target").c_str(), tmp.Path("link.log").c_str()), 0);
    ASSERT_EQ(::mkfifo(tmp.Path("fifo.log").c_str(), 0600), 0);
    for (const char16_t* name : {u"link.log", u"fifo.log"}) {
        CNerLog planted;
        planted.SetFolder(tmp.W());
        planted.SetFileName(name);
        planted.Printf(u"never written\n"); // a FIFO without a reader must not block this
    }
    EXPECT_EQ(ReadAll(tmp.Path("target")), "untouched");
    // An existing log is appended to as it is.
    ASSERT_EQ(::chmod(tmp.Path("own.log").c_str(), 0640), 0);
    CNerLog again;
    again.SetFolder(tmp.W());
    again.SetFileName(u"own.log");
    again.Printf(u"second\n");
    EXPECT_TRUE(std::regex_match(ReadAll(tmp.Path("own.log")),
                                 std::regex(kStamp + "first\r\n" + kStamp + "second\r\n")));
    EXPECT_EQ(ModeOf(tmp.Path("own.log")), 0640u);
}

// A log root writes is the machine's: the service's group may read it, nobody else.
TEST(Log, TheMachinesLogsAreReadableByTheServiceGroupOnly) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a log of the machine is one that root writes";
    TempFolder tmp;
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0777), 0);
    usertest::Folder accounts;
    {
        usertest::AccountFiles files(accounts, "", "korvelan:x:4321:\n");
        CNerLog log;
        log.SetFolder(tmp.W());
        log.SetFileName(u"machine.log");
        log.Printf(u"line\n");
        gid_t gid = 0;
        EXPECT_EQ(ModeOf(tmp.Path("machine.log"), &gid), 0640u);
        EXPECT_EQ(gid, 4321u);
    }
    {
        usertest::AccountFiles files(accounts, "", "staff:x:3001:\n");
        CNerLog log;
        log.SetFolder(tmp.W());
        log.SetFileName(u"no-group.log");
        log.Printf(u"line\n");
        EXPECT_EQ(ModeOf(tmp.Path("no-group.log")), 0600u);
    }
    // Another user's log is that user's alone.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(20);
        CNerLog log;
        log.SetFolder(tmp.W());
        log.SetFileName(u"user.log");
        log.Printf(u"line\n");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ModeOf(tmp.Path("user.log")), 0600u);
}

// A run makes several logs of root's, each given to the service's group, and a group the system
// lacks is looked for in every module of its database: the group is looked up once a minute,
// not once a log. A group file changed behind the program's back shows it: the second log still
// goes to the group the first one found; new account files are a new look-up.
TEST(Log, TheServiceGroupIsLookedUpOnceForTheLogsOfAMinute) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a log of the machine is one that root writes";
    TempFolder tmp;
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0777), 0);
    usertest::Folder accounts;
    const auto logGroup = [&](const std::string& name) {
        CNerLog log;
        log.SetFolder(tmp.W());
        log.SetFileName(NerUtf8ToWide(name.c_str()));
        log.Printf(u"line\n");
        gid_t gid = 0;
        EXPECT_EQ(ModeOf(tmp.Path(name), &gid), 0640u) << name;
        return gid;
    };
    {
        usertest::AccountFiles files(accounts, "", "korvelan:x:4321:\n");
        EXPECT_EQ(logGroup("first.log"), 4321u);
        usertest::WriteFile(accounts.Path("group"), "korvelan:x:4322:\n");
        EXPECT_EQ(logGroup("second.log"), 4321u);
    }
    usertest::AccountFiles files(accounts, "", "korvelan:x:4323:\n");
    EXPECT_EQ(logGroup("third.log"), 4323u);
}

TEST(Log, PasswordLikeSwitchesAreMaskedInCommandLines) {
    struct Case {
        const char16_t* line;
        const char16_t* logged;
    } cases[] = {
        {u"/password=hunter2 job1", u"/password=... job1"},
        {u"/PassWord=hunter2", u"/PassWord=..."},
        {u"\"/sys-passwd=my secret\" /x", u"\"/sys-passwd=...\" /x"},
        {u"/cc-acct-pwd:abc /cc-copin=1234", u"/cc-acct-pwd:... /cc-copin=..."},
        {u"--password hunter2 --verbose", u"--password ... --verbose"},
        {u"-smtp-passwd \"two words\" next", u"-smtp-passwd \"...\" next"},
        {u"/api-token=abc /client-secret=def", u"/api-token=... /client-secret=..."},
        {u"/encrypt-password /job=x", u"/encrypt-password /job=x"},
        {u"/password=", u"/password=..."},
        {u"/server-config=a b \"c d\"", u"/server-config=a b \"c d\""},
        {u"/opt/kr/kr-server -service", u"/opt/kr/kr-server -service"},
        {u"password=plain", u"password=plain"}, // no switch, nothing to tell it from a value
        {u"/f1=sftp://bob:hunter2@h/x /dir=rtol", u"/f1=sftp://bob:***@h/x /dir=rtol"},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(NerMaskSecretsForLog(c.line)), Utf8(c.logged)) << Utf8(c.line);
}

TEST(LogOptions, LevelTexts) {
    struct Case {
        const char16_t* text;
        bool ok;
        int32_t level; // the level afterwards, starting from 2
        bool given;
        const char* error;
    };
    const Case cases[] = {
        {u"3", true, 3, true, ""},
        {u"0", true, 0, true, ""},
        {u"9", true, 9, true, ""},
        {u"4", false, 2, false, "Log level '4' is out of range."},
        {u"7", false, 2, false, "Log level '7' is out of range."},
        {u"12", true, 2, false, ""},
        {u"x", true, 2, false, ""},
        {u"", true, 2, false, ""},
    };
    TempFolder def;
    for (const Case& c : cases) {
        MainLogGuard guard;
        g_nLogLevel = 2;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(NerApplyLogOptions(c.text, CStringW(), def.W(), eErr, sErr), c.ok) << Utf8(c.text);
        EXPECT_EQ(g_nLogLevel.load(), c.level) << Utf8(c.text);
        EXPECT_EQ(g_bLogLevelGiven, c.given) << Utf8(c.text);
        EXPECT_EQ(Utf8(sErr), c.error);
        if (!c.ok) {
            EXPECT_EQ(eErr, kNerErrKindGeneral);
        }
    }
}

TEST(LogOptions, TheGivenLevelIsLoggedToTheMainLog) {
    MainLogGuard guard;
    TempFolder tmp;
    NerMainLog().SetFolder(tmp.W());
    NerMainLog().SetFileName(u"main.log");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerApplyLogOptions(u"3", CStringW(), tmp.W(), eErr, sErr));
    EXPECT_TRUE(
        std::regex_match(ReadAll(tmp.Path("main.log")), std::regex(kStamp + "Log level is set to 3\\.\r\n")));
}

TEST(LogOptions, FolderTexts) {
    MainLogGuard guard;
    TempFolder tmp, def;
    testutil::WriteAll(tmp.Path("file"), "x");
    DWORD eErr = 0;
    CStringW sErr;
    const std::string missing = tmp.Path("missing");
    EXPECT_FALSE(NerApplyLogOptions(CStringW(), tmp.W("missing"), def.W(), eErr, sErr));
    EXPECT_EQ(Utf8(sErr), "The specified log path does not exist: " + missing + "\n");
    EXPECT_FALSE(NerApplyLogOptions(CStringW(), tmp.W("file"), def.W(), eErr, sErr));
    EXPECT_EQ(Utf8(sErr), "The specified log path is not a folder: " + tmp.Path("file") + "\n");
    EXPECT_FALSE(g_bLogFolderGiven);

    // Without a folder option the default folder takes the log.
    NerMainLog().SetFileName(u"m.log");
    ASSERT_TRUE(NerApplyLogOptions(CStringW(), CStringW(), def.W(), eErr, sErr));
    CStringW path;
    NerMainLog().GetFilePath(path);
    EXPECT_EQ(Utf8(path), def.Path("m.log"));

    // Quotes, a backslash end and blanks are cleaned off the option; a link to a folder counts.
    ASSERT_EQ(::symlink(tmp.Path().c_str(), def.Path("link").c_str()), 0);
    CStringW quoted = CStringW(u" \"") + def.W("link") + u"\\\" ";
    ASSERT_TRUE(NerApplyLogOptions(CStringW(), quoted, def.W(), eErr, sErr)) << Utf8(sErr);
    EXPECT_TRUE(g_bLogFolderGiven);
    NerMainLog().GetFilePath(path);
    EXPECT_EQ(Utf8(path), def.Path("link/m.log"));
    // Once given, the folder stays when a later call names none.
    ASSERT_TRUE(NerApplyLogOptions(CStringW(), CStringW(), tmp.W(), eErr, sErr));
    NerMainLog().GetFilePath(path);
    EXPECT_EQ(Utf8(path), def.Path("link/m.log"));
}

} // namespace

namespace {

// How many descriptors of this process are open on the file.
int OpenDescriptorsOn(const std::string& path) {
    int n = 0;
    std::error_code ec;
    const auto target = std::filesystem::canonical(path, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == target && !linkError)
            ++n;
    }
    return n;
}

} // namespace

// A log that goes closes its file first; one whose file is closed already closes nothing.
TEST(Log, DestroyingALogClosesItsOpenFile) {
    testutil::TempFolder tmp;
    {
        CNerLog log;
        log.SetFolder(tmp.W());
        log.SetFileName(u"job.log");
        log.Printf(u"a line\n");
        EXPECT_EQ(OpenDescriptorsOn(tmp.Path("job.log")), 1);
    }
    EXPECT_EQ(OpenDescriptorsOn(tmp.Path("job.log")), 0);
    {
        CNerLog log;
        log.SetFolder(tmp.W());
        log.SetFileName(u"job.log");
        log.Printf(u"another\n");
        log.CloseFile(true);
        EXPECT_EQ(OpenDescriptorsOn(tmp.Path("job.log")), 0);
    }
    EXPECT_NE(ReadAll(tmp.Path("job.log")).find("another"), std::string::npos);
}

namespace {

std::string ReadIfThere(const std::string& path) {
    return Exists(path) ? ReadAll(path) : std::string();
}

// A held log writes nothing until it is flushed or released; then every gathered line, in order
// and in the form an unheld log gives it.
TEST(LogHeld, LinesWaitForTheFlushAndKeepTheirForm) {
    ClockGuard clock;
    g_fakeNow = LocalTime(2022, 5, 4, 10, 0, 0);
    TempFolder tmp;
    CNerLog held, plain;
    for (CNerLog* log : {&held, &plain})
        log->SetFolder(tmp.W());
    held.SetFileName(u"held.log");
    plain.SetFileName(u"plain.log");
    held.Hold();
    for (CNerLog* log : {&held, &plain}) {
        log->Printf(u"one ftp://bob:hunter2@h/x\n");
        log->Write(CStringW(u"raw\n"), false);
        log->WritePrepared(NerPrepareLogText(CStringW(u"prepared\n")), true);
        log->WriteLine(CStringA("utf8\n"), false);
    }
    EXPECT_EQ(ReadIfThere(tmp.Path("held.log")), "");
    held.Flush();
    const std::string tid = Hex(NerGetCurrentThreadId());
    const std::string expected = "2022-05-04 10:00:00 " + tid +
                                 " one ftp://bob:***@h/x\r\nraw\r\n2022-05-04 10:00:00 " + tid +
                                 " prepared\r\nutf8\r\n";
    EXPECT_EQ(ReadAll(tmp.Path("plain.log")), expected);
    EXPECT_EQ(ReadAll(tmp.Path("held.log")), expected);
    held.Printf(u"two\n");
    EXPECT_EQ(ReadAll(tmp.Path("held.log")), expected);
    held.Release();
    EXPECT_EQ(ReadAll(tmp.Path("held.log")), expected + "2022-05-04 10:00:00 " + tid + " two\r\n");
    // Released, the log writes each line at once again.
    held.Printf(u"three\n");
    EXPECT_NE(ReadAll(tmp.Path("held.log")).find(" three\r\n"), std::string::npos);
}

// Holds nest: only the last release writes.
TEST(LogHeld, HoldsNest) {
    TempFolder tmp;
    CNerLog log;
    log.SetFolder(tmp.W());
    log.SetFileName(u"n.log");
    log.Hold();
    log.Hold();
    log.Printf(u"a\n");
    log.Release();
    EXPECT_EQ(ReadIfThere(tmp.Path("n.log")), "");
    log.Release();
    EXPECT_NE(ReadAll(tmp.Path("n.log")).find(" a\r\n"), std::string::npos);
    // A release without a hold changes nothing.
    log.Release();
    log.Printf(u"b\n");
    EXPECT_NE(ReadAll(tmp.Path("n.log")).find(" b\r\n"), std::string::npos);
}

// Gathered lines are written once they fill the bound or once the first of them is old enough
// (seen when a later line comes).
TEST(LogHeld, TheBoundsWriteTheGatheredLines) {
    ClockGuard clock;
    TempFolder tmp;
    {
        g_fakeNow = LocalTime(2022, 5, 4, 10, 0, 0);
        CNerLog log;
        log.SetFolder(tmp.W());
        log.SetFileName(u"age.log");
        log.Hold();
        log.Printf(u"first\n");
        g_fakeNow += kNerLogHeldSeconds - 1;
        log.Printf(u"second\n");
        EXPECT_EQ(ReadIfThere(tmp.Path("age.log")), "");
        g_fakeNow += 1;
        log.Printf(u"third\n");
        const std::string content = ReadAll(tmp.Path("age.log"));
        EXPECT_NE(content.find(" first\r\n"), std::string::npos);
        EXPECT_NE(content.find(" third\r\n"), std::string::npos);
        log.Printf(u"fourth\n");
        EXPECT_EQ(ReadAll(tmp.Path("age.log")).find("fourth"), std::string::npos) << "a new gathering began";
        log.Release();
    }
    {
        CNerLog log;
        log.SetFolder(tmp.W());
        log.SetFileName(u"size.log");
        log.Hold();
        const CStringW line(std::u16string(99, u'x').c_str());
        size_t written = 0;
        while (ReadIfThere(tmp.Path("size.log")).empty() && written < 2 * kNerLogHeldBytes) {
            log.Write(line + u"\n", false);
            written += 101;
        }
        EXPECT_GE(written, static_cast<size_t>(kNerLogHeldBytes));
        EXPECT_LT(written, static_cast<size_t>(kNerLogHeldBytes) + 101);
        EXPECT_EQ(ReadAll(tmp.Path("size.log")).size(), written) << "whole lines only";
        log.Release();
    }
}

// What was gathered goes to the file it was written for, before anything changes the file or
// someone looks at it.
TEST(LogHeld, GatheredLinesReachTheirFileBeforeItChanges) {
    ClockGuard clock;
    struct Case {
        const char* what;
        std::function<void(CNerLog&, const TempFolder&)> act;
    };
    const Case cases[] = {
        {"a new date",
         [](CNerLog& log, const TempFolder&) {
             g_fakeNow = LocalTime(2022, 5, 5, 0, 0, 1);
             log.Printf(u"next day\n");
         }},
        {"a new folder", [](CNerLog& log, const TempFolder& tmp) { log.SetFolder(tmp.W("other")); }},
        {"a new name", [](CNerLog& log, const TempFolder&) { log.SetFileName(u"other.log"); }},
        {"a new prefix", [](CNerLog& log, const TempFolder&) { log.SetPrefix(u"Other", false, false); }},
        {"closing", [](CNerLog& log, const TempFolder&) { log.CloseFile(true); }},
        {"closing for good", [](CNerLog& log, const TempFolder&) { log.CloseFile(false); }},
        {"asking for the path",
         [](CNerLog& log, const TempFolder&) {
             CStringW path;
             log.GetFilePath(path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_fakeNow = LocalTime(2022, 5, 4, 23, 59, 59);
        TempFolder tmp;
        ASSERT_EQ(::mkdir(tmp.Path("other").c_str(), 0700), 0);
        {
            CNerLog log;
            log.SetFolder(tmp.W());
            log.SetPrefix(u"Job", false, false);
            log.Hold();
            log.Printf(u"held line\n");
            EXPECT_EQ(ReadIfThere(tmp.Path("Job-220504.log")), "");
            c.act(log, tmp);
            EXPECT_NE(ReadIfThere(tmp.Path("Job-220504.log")).find(" held line\r\n"), std::string::npos);
            log.Release();
        }
        EXPECT_EQ(ReadIfThere(tmp.Path("Job-220505.log")).find("held line"), std::string::npos);
        EXPECT_EQ(ReadIfThere(tmp.Path("other/Job-220504.log")), "");
    }
    // A log that goes writes what it gathered.
    TempFolder tmp;
    {
        CNerLog log;
        log.SetFolder(tmp.W());
        log.SetFileName(u"gone.log");
        log.Hold();
        log.Printf(u"last words\n");
    }
    EXPECT_NE(ReadAll(tmp.Path("gone.log")).find(" last words\r\n"), std::string::npos);
}

// A process killed while it holds its log keeps every line up to the last flush and loses only
// those gathered since.
TEST(LogHeld, AKillKeepsTheFlushedLines) {
    TempFolder tmp;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CNerLog log;
        log.SetFolder(tmp.W());
        log.SetFileName(u"k.log");
        log.Hold();
        log.Printf(u"kept 1\n");
        log.Printf(u"kept 2\n");
        log.Flush();
        log.Printf(u"lost\n");
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::string content = ReadAll(tmp.Path("k.log"));
    EXPECT_NE(content.find(" kept 1\r\n"), std::string::npos);
    EXPECT_NE(content.find(" kept 2\r\n"), std::string::npos);
    EXPECT_EQ(content.find("lost"), std::string::npos);
}

// Lines of many threads into a held log stay whole and all arrive.
TEST(LogHeld, LinesOfManyThreadsStayWhole) {
    TempFolder tmp;
    CNerLog log;
    log.SetFolder(tmp.W());
    log.SetFileName(u"t.log");
    log.Hold();
    constexpr int kThreads = 4, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.Printf(u"thread %d line %d of a fairly long text\n", t, i);
        });
    for (std::thread& th : threads)
        th.join();
    log.Release();
    std::istringstream in(ReadAll(tmp.Path("t.log")));
    std::string line;
    int n = 0;
    const std::regex form(kStamp + R"(thread \d line \d+ of a fairly long text\r)");
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        ++n;
    }
    EXPECT_EQ(n, kThreads * kLines);
}

} // namespace
