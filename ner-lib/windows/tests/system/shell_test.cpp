/*
 * Runs the program and document launcher against real child processes and checks what they
 * received. Small recorder programs, written into a temporary folder, stand in for the opener, for
 * pkexec and for ordinary programs, and leave their arguments in a record that the test reads
 * back. The fixture points KR_SHELL_OPENER at its own recorder before a test body starts, so
 * nothing reaches the desktop's real opener. Waiting launches may read the record at once, while
 * detached ones need a fifo, whose blocking read takes the place of the wait. The quoting rules of
 * the argument splitter are checked first, without any process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "windows/system/NerFile.h"
#include "platform/cmdline.h"
#include "platform/errors.h"
#include "windows/tests/support/shell_test_util.h"

using shelltest::N;
using shelltest::ReadRecord;
using shelltest::ScopedEnv;
using shelltest::W;
using shelltest::WriteRecorder;
using testutil::TempFolder;

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
    const char16_t* line;
    Args expected;
};

class CommandLineSplit : public ::testing::TestWithParam<SplitCase> {};

// Each word is converted to a narrow string by pointer and length, so a failure prints readable
// text and an empty word still counts as an element.
TEST_P(CommandLineSplit, FollowsTheWindowsQuotingRules) {
    Args got;
    for (const std::u16string& word : NerSplitProgramArguments<char16_t>(GetParam().line, false))
        got.push_back(N(CStringW(word.data(), static_cast<int>(word.size()))));
    EXPECT_EQ(got, GetParam().expected);
}

// Backslashes count only in front of a quote: 2n of them give n and the quote keeps its meaning,
// 2n+1 give n and a literal quote. So three before the quote in the seventh case leave one
// backslash and a quote inside the word, while the two in the eighth leave one backslash and close
// the quoted part. The last case shows that quotes alone do not end a word: the three pieces join
// into one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineSplit,
    ::testing::Values(SplitCase{u"", {}}, SplitCase{u"  \t ", {}}, SplitCase{u"a b\tc", {"a", "b", "c"}},
                      SplitCase{u"\"two words\" x", {"two words", "x"}},
                      SplitCase{u"semi;colon \"a;b c\"", {"semi;colon", "a;b c"}},
                      SplitCase{u"\"\" end", {"", "end"}},                       // an empty argument
                      SplitCase{u"a\\\\\\\"b", {"a\\\"b"}},                      // 3 backslashes, quote
                      SplitCase{u"\"c:\\dir\\\\\" next", {"c:\\dir\\", "next"}}, // 2n before a quote
                      SplitCase{u"c:\\a\\b", {"c:\\a\\b"}},                      // not before a quote
                      SplitCase{u"\"say \"\"hi\"\"\"", {"say \"hi\""}},          // "" inside quotes
                      SplitCase{u"pre\"mid dle\"post", {"premid dlepost"}}));

// Each test names its own opener and programs inside its own folder.
class ShellTest : public ::testing::Test {
protected:
    // The record path must be set before the recorder is written, because the recorder is built
    // around it, and the opener must exist before the variable names it.
    void SetUp() override {
        m_record = m_dir.Path("record");
        m_opener = m_dir.Path("opener");
        WriteRecorder(m_opener, m_record);
        m_env.emplace("KR_SHELL_OPENER", m_opener.c_str());
    }

    // Fills in what most tests leave out, with no stop flag among it. On failure exitCode carries
    // the error number rather than a program's exit code, so callers check the return value first.
    bool Shell(const CStringW& path, const char16_t* verb, const char16_t* params, bool wait, DWORD& exitCode,
               CStringW& err) {
        return NerShellEx(path, verb, params, wait, false, nullptr, nullptr, exitCode, err);
    }

    // Declared first and so destroyed last: the environment override below ends while the folder
    // it points into still exists.
    TempFolder m_dir{"kr-shell"};
    std::string m_record;
    std::string m_opener;
    // Optional because the opener's path is known only once SetUp has run.
    std::optional<ScopedEnv> m_env;
};

// The parameter text is full of shell syntax, yet it must be cut up by the quoting rules alone and
// handed over as eight plain arguments. The space in the program's own path checks that the path
// is not split either.
TEST_F(ShellTest, ProgramGetsEachParameterAsOneArgumentWithoutAShell) {
    std::string program = m_dir.Path("prog with space");
    // The exit code 7 cannot be mistaken for the 0 that exitCode starts with, so seeing it proves
    // that the call waited and passed the program's code on.
    WriteRecorder(program, m_record, 7);
    const std::string witness = m_dir.Path("pwned");
    CStringW params =
        W("plain \"two words\" \"semi;colon\" ;touch \"$(touch " + witness + ")\" \"q\\\"x\" `id` |");
    DWORD exitCode = 0;
    CStringW err;
    ASSERT_TRUE(Shell(W(program), nullptr, params, true, exitCode, err)) << N(err);
    EXPECT_EQ(exitCode, 7u);
    EXPECT_EQ(ReadRecord(m_record), (Args{"plain", "two words", "semi;colon", ";touch",
                                          "$(touch " + witness + ")", "q\"x", "`id`", "|"}));
    // This file could only appear if something had run the $(touch ...) text as a command.
    EXPECT_FALSE(std::filesystem::exists(witness));
}

// Joins the opener set-up of ShellTest with a URL parameter, so each URL runs as a test with a
// fresh folder and record.
class ShellUrlTest : public ShellTest, public ::testing::WithParamInterface<const char*> {};

// Every "scheme://" text and a mail address goes to the opener unchanged, as its one argument.
TEST_P(ShellUrlTest, UrlReachesTheOpenerUnchanged) {
    DWORD exitCode = 0;
    CStringW err;
    // Parameters are passed on purpose: for a URL they must be dropped, and the record below may
    // hold the URL alone.
    ASSERT_TRUE(Shell(W(GetParam()), u"open", u"ignored params", true, exitCode, err)) << N(err);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(ReadRecord(m_record), Args{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Urls, ShellUrlTest,
                         ::testing::Values("https://example.com/a/b?x=1;y=$(id)&z", "http://host/p/q",
                                           "HTTPS://HOST/UPPER", "ftp://h/x/y",
                                           "krtps://server:4433/share/dir", "mailto:someone@example.com"));

// The space and the semicolon in the name check that the path stays one argument. The second round
// expects the folder alone, so nothing of the first may remain in the record.
TEST_F(ShellTest, DocumentsAndFoldersGoToTheOpener) {
    std::string doc = m_dir.Path("a doc;1.txt");
    testutil::WriteAll(doc, "text");
    for (const std::string& path : {doc, m_dir.Path()}) {
        DWORD exitCode = 0;
        CStringW err;
        ASSERT_TRUE(Shell(W(path), nullptr, nullptr, true, exitCode, err)) << N(err);
        EXPECT_EQ(ReadRecord(m_record), Args{path});
    }
}

TEST_F(ShellTest, BareProgramNameIsFoundInPath) {
    std::string bin = m_dir.Path("bin");
    std::filesystem::create_directory(bin);
    WriteRecorder(bin + "/kr-fake-tool", m_record, 3);
    // PATH is replaced, not extended, so the recorder in bin is the only tool a bare name can
    // find. The override lasts to the end of the test and covers the failing lookup too.
    ScopedEnv path("PATH", bin.c_str());
    DWORD exitCode = 0;
    CStringW err;
    ASSERT_TRUE(Shell(u"kr-fake-tool", nullptr, u"/S", true, exitCode, err)) << N(err);
    EXPECT_EQ(exitCode, 3u);
    EXPECT_EQ(ReadRecord(m_record), Args{"/S"});

    EXPECT_FALSE(Shell(u"kr-no-such-tool", nullptr, nullptr, true, exitCode, err));
    EXPECT_EQ(exitCode, ERROR_FILE_NOT_FOUND);
    EXPECT_NE(N(err).find("kr-no-such-tool"), std::string::npos);
}

// The elevation helper must get the program's full path as its first argument and the split
// parameters after it.
TEST_F(ShellTest, RunasGoesThroughPkexec) {
    std::string bin = m_dir.Path("bin");
    std::filesystem::create_directory(bin);
    WriteRecorder(bin + "/pkexec", m_record);
    std::string program = m_dir.Path("setup");
    shelltest::WriteExecutable(program, "#!/bin/sh\nexit 0\n");
    {
        ScopedEnv path("PATH", bin.c_str());
        DWORD exitCode = 0;
        CStringW err;
        ASSERT_TRUE(Shell(W(program), u"runas", u"/server-refresh \"a b\"", true, exitCode, err)) << N(err);
        EXPECT_EQ(ReadRecord(m_record), (Args{program, "/server-refresh", "a b"}));
    }
    // The folder was never created, so pkexec cannot be found. The launch has to fail and must not
    // fall back to running the program without elevation.
    ScopedEnv path("PATH", m_dir.Path("empty").c_str());
    DWORD exitCode = 0;
    CStringW err;
    EXPECT_FALSE(Shell(W(program), u"runas", nullptr, true, exitCode, err));
    EXPECT_EQ(exitCode, ERROR_NOT_SUPPORTED);
    EXPECT_NE(N(err).find("pkexec"), std::string::npos);
}

// One table covers failures found before a launch and one found by the launch itself; the number
// comes back in exitCode and the reason in the text.
TEST_F(ShellTest, FailuresGiveTheErrorNumberAndText) {
    std::string doc = m_dir.Path("doc.txt");
    testutil::WriteAll(doc, "x");
    std::string badInterpreter = m_dir.Path("bad");
    // The file exists and is executable, so a check of the path passes; only the exec finds that
    // its interpreter is missing, which the system reports as a missing file.
    shelltest::WriteExecutable(badInterpreter, "#!/kr/no/such/interpreter\n");
    const struct {
        std::string path;
        const char16_t* verb;
        DWORD code;
        const char* textPart;
    } cases[] = {
        {m_dir.Path("missing"), nullptr, ERROR_FILE_NOT_FOUND, "(error 2)"},
        {badInterpreter, nullptr, ERROR_FILE_NOT_FOUND, "(error 2)"}, // the exec itself fails
        {doc, u"properties", ERROR_NOT_SUPPORTED, "properties sheet"},
        {doc, u"print", ERROR_NOT_SUPPORTED, "'print'"},
        {"https://example.com/", u"runas", ERROR_NOT_SUPPORTED, "not a program"},
    };
    for (const auto& c : cases) {
        // A start without waiting must report the same failure, so even then the caller has to
        // learn whether the exec worked.
        for (bool wait : {true, false}) {
            DWORD exitCode = 0;
            CStringW err;
            EXPECT_FALSE(Shell(W(c.path), c.verb, nullptr, wait, exitCode, err)) << c.path;
            EXPECT_EQ(exitCode, c.code) << c.path;
            EXPECT_NE(N(err).find(c.textPart), std::string::npos) << c.path << ": " << N(err);
        }
    }
    // The opener is a recorder too, so a missing record shows that no failing case was quietly
    // handed to it.
    EXPECT_FALSE(std::filesystem::exists(m_record));
}

// Without the wait flag the call returns once the program runs, and leaves no child behind
// that nobody collects.
TEST_F(ShellTest, DetachedStartLeavesNoZombie) {
    std::string fifo = m_dir.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo for reading and writing does not block on Linux, whereas a read-only open
    // would wait here for a writer that has not been started yet.
    int fd = ::open(fifo.c_str(), O_RDWR); // the program's write never waits for a reader
    ASSERT_GE(fd, 0);
    std::string program = m_dir.Path("prog");
    WriteRecorder(program, fifo);
    DWORD exitCode = 0;
    CStringW err;
    ASSERT_TRUE(Shell(W(program), nullptr, u"\"detached arg\"", false, exitCode, err)) << N(err);
    int status = 0;
    errno = 0;
    // A result of 0 would mean a child still running and a positive one a child just collected; -1
    // with ECHILD means this process has no children at all.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1); // neither running nor ended children
    EXPECT_EQ(errno, ECHILD);
    // The length is given because the terminating zero is part of the record: 12 characters and
    // the zero make 13.
    const std::string expected("detached arg\0", 13);
    std::string got;
    char buffer[64];
    // One read may return only part of the record, so the pieces are collected until all 13 bytes
    // are there.
    while (got.size() < expected.size()) { // blocks until the program writes
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(got, expected);
}

TEST_F(ShellTest, StopFlagEndsTheWaitWhileTheProgramRuns) {
    std::string gate = m_dir.Path("gate");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    std::string program = m_dir.Path("blocked");
    // Opening a fifo for reading blocks until somebody opens it for writing, so cat keeps the
    // program running for as long as the test needs.
    shelltest::WriteExecutable(program, "#!/bin/sh\nexec cat '" + gate + "' > /dev/null\n");
    // Set before the call, so the wait ends without a second thread to raise the flag. The call
    // still succeeds and gives the still-active code in place of an exit code.
    volatile LONG stop = 1;
    DWORD exitCode = 0;
    CStringW err;
    ASSERT_TRUE(NerShellEx(W(program), nullptr, nullptr, true, true, &stop, nullptr, exitCode, err))
        << N(err);
    EXPECT_EQ(exitCode, NER::kNerStillActive);
    // This open waits until cat has the other end; the close then gives cat its end of file.
    int fd = ::open(gate.c_str(), O_WRONLY); // lets the program end
    ASSERT_GE(fd, 0);
    ::close(fd);
}

TEST_F(ShellTest, MissingOpenerMeansNoAssociationAndThereIsNoOpenWithDialog) {
    std::string doc = m_dir.Path("doc.txt");
    testutil::WriteAll(doc, "x");
    // Overrides the fixture's variable with a path where no file exists, so the document is there
    // but nothing can open it.
    ScopedEnv opener("KR_SHELL_OPENER", m_dir.Path("no-opener").c_str());
    DWORD exitCode = 0;
    CStringW err;
    EXPECT_FALSE(Shell(W(doc), nullptr, nullptr, false, exitCode, err));
    EXPECT_EQ(exitCode, ERROR_NO_ASSOCIATION);
    EXPECT_FALSE(NerShellOpenWithDialog(W(doc), u"open", err));
    EXPECT_NE(N(err).find("Open With"), std::string::npos) << N(err);
    EXPECT_NE(N(err).find("(error 50)"), std::string::npos) << N(err);
}

// The dialog call stands in for a plain open where an opener exists; a missing file must come back
// as error 2, not as the text about the dialog.
TEST_F(ShellTest, OpenWithDialogOpensWhatHasAnOpenerAndPassesOtherErrorsOn) {
    std::string fifo = m_dir.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The call offers no wait, so the opener is rewritten to record into a fifo and the read below
    // blocks until it has written.
    WriteRecorder(m_opener, fifo);
    CStringW err;
    ASSERT_TRUE(NerShellOpenWithDialog(u"https://example.com/x", u"open", err)) << N(err);
    EXPECT_EQ(ReadRecord(fifo), Args{"https://example.com/x"});
    EXPECT_FALSE(NerShellOpenWithDialog(W(m_dir.Path("missing")), u"open", err));
    EXPECT_NE(N(err).find("(error 2)"), std::string::npos) << N(err);
}

} // namespace
