// The old scheduler entries: the user's crontab lines and the systemd user timers, over the
// recording back end; the system back end over fake programs that record their arguments.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kr-runner/runner/scheduler-ops.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

using jobstest::W;
using synctest::Utf8;

// Ours: two lines (one of krcli with a quoted program); foreign: a backup tool, a program
// whose folder only has our name in its middle, one whose name merely starts with it; and
// comments, a variable setting, a blank line, a last line without its end of line.
const std::string kCrontab = "# m h dom mon dow command\n"
                             "MAILTO=\"\"\n"
                             "*/5 * * * * /usr/bin/korvelan /from-task=timer\n"
                             "\n"
                             "0 3 * * 1  /usr/local/bin/backup --all   \n"
                             "@reboot \"/opt/kr/bin/KRCLI\" /runner /profile=\"/home/u/p q\"\n"
                             "#30 2 * * * /usr/bin/korvelan\n"
                             "15 1 * * * /opt/korvelan/bin/reporter --daily\n"
                             "1 1 1 1 * /usr/bin/korvelan.bak\n"
                             "\t7 7 * * * /usr/bin/korvelan-helper x\r\n"
                             "@daily krcli sync J1";

// Each test drives the free scheduler functions in NER against one recording back end, which keeps
// the crontab text and the timer set in memory and logs each program call in m_calls. Tests
// therefore check both the resulting state and the commands that led to it. The back end is
// installed through a global pointer, so these tests can't share a process with another user of
// that pointer at the same moment.
class SchedulerOps : public ::testing::Test {
protected:
    void SetUp() override {
        m_backend.m_crontab = kCrontab;
        NER::KrSetSchedulerBackend(&m_backend);
    }
    // The back end is a member of the fixture and dies with it, so the global pointer has to be
    // cleared here or it would dangle into the next test.
    void TearDown() override { NER::KrSetSchedulerBackend(nullptr); }

    // Returns a copy of the list, so a caller may delete tasks while walking it. EXPECT is used
    // because gtest's ASSERT macros can't return from a function with a result; a failed
    // enumeration is recorded and the walk goes on with whatever was filled in.
    std::vector<std::string> Names() {
        CNerArray<CStringW> names;
        EXPECT_TRUE(NER::KrEnumTaskNames(names));
        std::vector<std::string> out;
        for (size_t i = 0; i < names.GetCount(); ++i)
            out.push_back(Utf8(names[i]));
        return out;
    }

    CKrRecordingSchedulerBackend m_backend;
};

TEST_F(SchedulerOps, ListsTheCommandLinesAndReadsTheirPrograms) {
    struct Case {
        std::string line;
        std::string program;
        std::string parameters;
        bool ours;
    };
    // The rows stand in crontab order. Of the eleven lines seven are tasks: the two comments, the
    // variable setting and the blank line don't appear. A task's name is its whole line, down to
    // trailing spaces and the "\r", while the parameters come out trimmed. Five time words precede
    // the program, or one word when the line starts with "@". The program loses its quotes, but
    // quotes within the parameters stay.
    const std::vector<Case> cases = {
        {"*/5 * * * * /usr/bin/korvelan /from-task=timer", "/usr/bin/korvelan", "/from-task=timer", true},
        {"0 3 * * 1  /usr/local/bin/backup --all   ", "/usr/local/bin/backup", "--all", false},
        {"@reboot \"/opt/kr/bin/KRCLI\" /runner /profile=\"/home/u/p q\"", "/opt/kr/bin/KRCLI",
         "/runner /profile=\"/home/u/p q\"", true},
        {"15 1 * * * /opt/korvelan/bin/reporter --daily", "/opt/korvelan/bin/reporter", "--daily", false},
        {"1 1 1 1 * /usr/bin/korvelan.bak", "/usr/bin/korvelan.bak", "", false},
        {"\t7 7 * * * /usr/bin/korvelan-helper x\r", "/usr/bin/korvelan-helper", "x", false},
        {"@daily krcli sync J1", "krcli", "sync J1", true},
    };
    const std::vector<std::string> names = Names();
    // Must be an ASSERT, because the loop indexes names by the position in cases.
    ASSERT_EQ(names.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.line);
        EXPECT_EQ(names[i], c.line);
        NER::KrSchedulerTask task;
        CStringW sErr, program, parameters;
        ASSERT_TRUE(NER::KrActivateTask(W(names[i]), task, sErr)) << Utf8(sErr);
        ASSERT_TRUE(NER::KrGetTaskCommand(&task, program, parameters, sErr)) << Utf8(sErr);
        EXPECT_EQ(Utf8(program), c.program);
        EXPECT_EQ(Utf8(parameters), c.parameters);
        // The match goes by the program's file name, ignoring case: KRCLI in /opt/kr/bin is ours,
        // while reporter below /opt/korvelan and korvelan.bak are not.
        EXPECT_EQ(NER::KrIsKorvelanTaskProgram(program), c.ours);
    }
}

TEST_F(SchedulerOps, DeletingOurLinesKeepsEveryOtherByte) {
    // The post-install's walk: every line whose program is ours goes.
    for (const std::string& name : Names()) {
        // A name alone doesn't give the command: the task is looked up first, and the program is
        // then read from the filled-in task.
        NER::KrSchedulerTask task;
        CStringW sErr, program, parameters;
        ASSERT_TRUE(NER::KrActivateTask(W(name), task, sErr));
        ASSERT_TRUE(NER::KrGetTaskCommand(&task, program, parameters, sErr));
        if (NER::KrIsKorvelanTaskProgram(program))
            EXPECT_TRUE(NER::KrDeleteTask(W(name), sErr)) << Utf8(sErr);
    }
    // The "\r\n", the double blanks and the trailing spaces must come back unchanged. The last
    // line of ours had no line end, so the text now stops after the line end of the one before it.
    EXPECT_EQ(m_backend.m_crontab, "# m h dom mon dow command\n"
                                   "MAILTO=\"\"\n"
                                   "\n"
                                   "0 3 * * 1  /usr/local/bin/backup --all   \n"
                                   "#30 2 * * * /usr/bin/korvelan\n"
                                   "15 1 * * * /opt/korvelan/bin/reporter --daily\n"
                                   "1 1 1 1 * /usr/bin/korvelan.bak\n"
                                   "\t7 7 * * * /usr/bin/korvelan-helper x\r\n");
    // Read with "crontab -l", written whole with "crontab -", once per deleted line.
    size_t writes = 0;
    for (const auto& call : m_backend.m_calls) {
        EXPECT_EQ(call[0], "crontab");
        // The comparison adds 1 for each write. Three lines are ours (the timer line, KRCLI and
        // krcli sync), hence the 3 below.
        writes += call == std::vector<std::string>{"crontab", "-"};
    }
    EXPECT_EQ(writes, 3u);
}

// The installer's walk asks once, naming the first of our lines; Yes takes every one of ours,
// and No (or a crontab without ours) keeps every line.
TEST_F(SchedulerOps, TheInstallersWalkAsksOnceAndDeletesOnlyOurLinesAfterYes) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        // Each round starts from the full text, so the result of one answer can't leak into the
        // other.
        m_backend.m_crontab = kCrontab;
        std::vector<std::string> asked;
        NER::KrDeleteOldKorvelanTasks([&](const CStringW& sFirst) {
            asked.push_back(Utf8(sFirst));
            return yes;
        });
        ASSERT_EQ(asked, std::vector<std::string>{"*/5 * * * * /usr/bin/korvelan /from-task=timer"});
        if (!yes) {
            EXPECT_EQ(m_backend.m_crontab, kCrontab);
            continue;
        }
        // The searches use words unique to our lines. Looking for "/usr/bin/korvelan" would still
        // find the commented-out line and korvelan.bak, which are kept.
        EXPECT_EQ(m_backend.m_crontab.find("/from-task=timer"), std::string::npos);
        EXPECT_EQ(m_backend.m_crontab.find("KRCLI"), std::string::npos);
        EXPECT_EQ(m_backend.m_crontab.find("krcli sync J1"), std::string::npos);
        EXPECT_NE(m_backend.m_crontab.find("/usr/local/bin/backup --all"), std::string::npos);
        EXPECT_NE(m_backend.m_crontab.find("/usr/bin/korvelan.bak"), std::string::npos);
    }
    m_backend.m_crontab = "0 3 * * 1 /usr/local/bin/backup\n";
    bool bAsked = false;
    // The assignment also yields true, so a wrongly asked question would be answered Yes and would
    // show up in the flag.
    NER::KrDeleteOldKorvelanTasks([&](const CStringW&) { return bAsked = true; });
    EXPECT_FALSE(bAsked) << "no line of ours, no question";
    EXPECT_EQ(m_backend.m_crontab, "0 3 * * 1 /usr/local/bin/backup\n");
}

TEST_F(SchedulerOps, RefusalsAndFailuresSayWhy) {
    CStringW sErr;
    // No name: refused before any program runs.
    EXPECT_FALSE(NER::KrDeleteTask(u"", sErr));
    EXPECT_EQ(Utf8(sErr), "Empty Job name");
    NER::KrSchedulerTask task;
    EXPECT_FALSE(NER::KrActivateTask(u"", task, sErr));
    EXPECT_EQ(Utf8(sErr), "Job name empty");
    EXPECT_TRUE(m_backend.m_calls.empty());
    CStringW program, parameters;
    EXPECT_FALSE(NER::KrGetTaskCommand(nullptr, program, parameters, sErr));
    EXPECT_EQ(Utf8(sErr), "no task to get-cmd");
    // The activation above failed, so this task was never filled in; it gets the same refusal as a
    // null pointer.
    EXPECT_FALSE(NER::KrGetTaskCommand(&task, program, parameters, sErr));
    EXPECT_EQ(Utf8(sErr), "no task to get-cmd");

    // A comment or a line no longer there is no task; the crontab is not written.
    for (const char16_t* name : {u"#30 2 * * * /usr/bin/korvelan", u"* * * * * /usr/bin/korvelan /gone"}) {
        // The first name matches an existing line byte for byte and is still refused, since a
        // comment is no task. The second is well formed but absent.
        EXPECT_FALSE(NER::KrActivateTask(name, task, sErr));
        EXPECT_TRUE(Utf8(sErr).starts_with("Cannot activate task: ")) << Utf8(sErr);
        EXPECT_FALSE(NER::KrDeleteTask(name, sErr));
        EXPECT_TRUE(Utf8(sErr).starts_with("Cannot delete task: ")) << Utf8(sErr);
    }
    EXPECT_EQ(m_backend.m_crontab, kCrontab);

    // No crontab at all: an empty list.
    m_backend.m_bHasCrontab = false;
    // Names() itself expects the enumeration to succeed, so a user without a crontab counts as
    // success with nothing listed, not as an error.
    EXPECT_TRUE(Names().empty());

    // No crontab program.
    m_backend.m_sUnstartable = "crontab";
    CNerArray<CStringW> names;
    // Called directly, because Names() would report the expected failure as a test failure.
    EXPECT_FALSE(NER::KrEnumTaskNames(names));
    EXPECT_FALSE(NER::KrDeleteTask(u"@daily krcli sync J1", sErr));
    EXPECT_TRUE(Utf8(sErr).starts_with("Cannot create Task Scheduler instance: crontab -l: ")) << Utf8(sErr);
    EXPECT_FALSE(NER::KrActivateTask(u"@daily krcli sync J1", task, sErr));
    EXPECT_TRUE(Utf8(sErr).starts_with("Cannot create task instance: crontab -l: ")) << Utf8(sErr);
}

TEST_F(SchedulerOps, TheThreeTimersAreDisabledStoppedAndTheirFilesRemoved) {
    m_backend.m_timers = {"korvelan-starter-delayed.timer", "korvelan-starter-elevated.timer",
                          "krrunner-starter-delayed.timer", "other.timer"};
    // These are display names; the unit name is the lower-case form with hyphens for spaces plus
    // ".timer", so "Korvelan Starter Delayed" becomes korvelan-starter-delayed.timer.
    for (const char16_t* name : NER::kKrOldTimerTasks) {
        CStringW sErr;
        EXPECT_TRUE(NER::KrDeleteSchedulerTask(name, sErr)) << Utf8(sErr);
    }
    EXPECT_EQ(m_backend.m_timers, std::set<std::string>{"other.timer"});
    EXPECT_EQ(m_backend.m_removedUnitFiles,
              (std::vector<std::string>{"korvelan-starter-delayed.timer", "korvelan-starter-elevated.timer",
                                        "krrunner-starter-delayed.timer"}));
    // Guards the two index accesses that follow. They check the first timer's pair of calls: the
    // disabling comes before the reload.
    ASSERT_GE(m_backend.m_calls.size(), 2u);
    EXPECT_EQ(m_backend.m_calls[0], (std::vector<std::string>{"systemctl", "--user", "disable", "--now",
                                                               "korvelan-starter-delayed.timer"}));
    EXPECT_EQ(m_backend.m_calls[1], (std::vector<std::string>{"systemctl", "--user", "daemon-reload"}));

    struct Case {
        const char* what;
        std::string unstartable;
        bool noManager;
        std::string error;
    };
    // The loop above has already removed this timer, so the first row fails without any further
    // set-up. The line end in the last message is part of the expected text.
    const Case cases[] = {
        {"a timer that is not there", "", false, "Cannot delete task: 1"},
        {"no user manager", "", true, "ITaskService::Connect failed: 1"},
        {"no systemctl", "systemctl", false, "Failed to create an instance of ITaskService: 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_backend.m_sUnstartable = c.unstartable;
        m_backend.m_bNoUserManager = c.noManager;
        // Drops the three removals recorded earlier, so the check at the end proves that a failed
        // deletion removed no unit file.
        m_backend.m_removedUnitFiles.clear();
        CStringW sErr;
        EXPECT_FALSE(NER::KrDeleteSchedulerTask(u"Korvelan Starter Delayed", sErr));
        EXPECT_EQ(Utf8(sErr), c.error);
        EXPECT_TRUE(m_backend.m_removedUnitFiles.empty());
    }
}

// Reads byte for byte. A file that can't be opened gives an empty string, which then fails the
// comparison with the expected text.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The system back end hands the words to the program one by one, with no shell between: a
// name with spaces, quotes and ";" reaches the program as one argument.
TEST(SchedulerSystemBackend, RunsTheProgramsFromAnArgumentVector) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/kr-sched-ops.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string d = tmpl;
    const std::string fake = d + "/fake";
    {
        // The inner block closes the stream before the script is run: the text must be flushed,
        // and Linux refuses to execute a file that is still open for writing.
        std::ofstream f(fake);
        // The script appends each argument on its own line and ends each call with "--". For "-l"
        // it prints a crontab of two lines, and for "-" it saves its standard input as the written
        // crontab.
        f << "#!/bin/sh\n"
             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >>\"" << d << "/args\"\n"
             "echo -- >>\"" << d << "/args\"\n"
             "if [ \"$1\" = -l ]; then printf '1 1 * * * /usr/bin/krcli x\\n2 2 * * * /bin/true\\n'; fi\n"
             "if [ \"$1\" = - ]; then cat >\"" << d << "/written\"; fi\n"
             "exit 0\n";
    }
    ::chmod(fake.c_str(), 0755);
    const std::string units = d + "/units";
    std::filesystem::create_directory(units);
    std::ofstream(units + "/a;b-'c-d'.timer") << "[Timer]\n";
    std::ofstream(units + "/other.timer") << "[Timer]\n";

    // One script plays both crontab and systemctl, so a single args file holds the calls of both
    // in order.
    CKrSystemSchedulerBackend backend(fake, fake, units);
    NER::KrSetSchedulerBackend(&backend);
    CStringW sErr;
    EXPECT_TRUE(NER::KrDeleteTask(u"1 1 * * * /usr/bin/krcli x", sErr)) << Utf8(sErr);
    EXPECT_EQ(Slurp(d + "/written"), "2 2 * * * /bin/true\n");
    EXPECT_TRUE(NER::KrDeleteSchedulerTask(u"A;B 'c d'", sErr)) << Utf8(sErr);
    // The back end is a local object, so it is unhooked before it goes out of scope.
    NER::KrSetSchedulerBackend(nullptr);

    // Four calls: list, write, disable, reload. The unit name fills exactly one line, which shows
    // that its quotes and ";" arrived within one argument; had the name kept a space and been
    // split, it would fill several.
    EXPECT_EQ(Slurp(d + "/args"), "-l\n--\n-\n--\n--user\ndisable\n--now\na;b-'c-d'.timer\n--\n--user\ndaemon-reload\n--\n");
    EXPECT_FALSE(std::filesystem::exists(units + "/a;b-'c-d'.timer"));
    EXPECT_TRUE(std::filesystem::exists(units + "/other.timer"));
    std::filesystem::remove_all(d);
}

} // namespace
