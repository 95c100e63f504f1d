// The crash handling end to end: the crash test program (tests/programs/kr-crash-test.cpp) faults
// on a guarded thread, writes its crash text and starts itself as the reporter, which builds the
// zip and either keeps it (no terminal: nothing is sent, the path is logged) or, asked on a
// terminal (tmux) and answered yes, uploads it to upload-stub.py. Faults on an unguarded thread
// or in foreign code are left alone. Beside them, the pieces of the reporter as tables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "portable/system/ner-crash.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "windows/tests/support/crash_test_util.h"
#include "windows/tests/support/shell_test_util.h"
#include "windows/system/NerCrashReporter.h"
#include "windows/system/NerCrashUpload.h"
#include "windows/system/NerDiagZip.h"

#ifndef KR_CRASH_TEST_PROGRAM
#error "the test program is built with KR_CRASH_TEST_PROGRAM (the crash test program)"
#endif

using httptest::S;

namespace {

namespace fs = std::filesystem;

using crashtest::Lines;
using crashtest::RunCommand;
using crashtest::UploadStub;

// The files are joined in directory order, which is unspecified, so a search in the result may
// rely on text within one file but not on the order of two files. With the error_code overload a
// folder that can't be opened gives an end iterator and the result is an empty string, not an
// exception.
std::string ReadAllFiles(const std::string& folder) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        all += testutil::ReadAll(e.path().string());
    return all;
}

// Each test gets its own folder tree below the TLS environment's folder: "tmp" takes the crash
// texts and zips, "logs" the program's log, "data" the decoy secrets and "saved" the uploads. A
// test runs the program with RunDetached() or in tmux, takes the crash text path from the output,
// and compares what Zips() and the logs hold afterwards.
class Crash : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        m_cert = m_tls.Issue("upload", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
        for (const char* sub : {"tmp", "logs", "data", "saved"})
            fs::create_directories(m_tls.Folder().Path(sub));
        // The data folder a program registers holds its account list, settings, token cache
        // and keys beside its logs.
        for (const char* name : {"users.tix", "settings.tix", "tokens.cache", "server.key", "kr_server.log"})
            testutil::WriteAll(m_tls.Folder().Path(std::string("data/") + name),
                               std::string("secret of ") + name);
        m_program = KR_CRASH_TEST_PROGRAM;
        // TMPDIR is set in the test process as well, because PrivateTemp() resolves the folder
        // here while the child gets the same value from Environment(). If the two differed, Zips()
        // would search a folder the program never wrote to.
        m_tmpdir = std::make_unique<envtest::ScopedEnv>("TMPDIR", Folder("tmp"));
    }

    std::string Folder(const std::string& sub) const { return m_tls.Folder().Path(sub); }
    // The private temporary folder the programs use, found as they find it (TMPDIR, or root's
    // runtime folder under the platform root).
    std::string PrivateTemp() const {
        // The test asks the same library function as the programs instead of composing the path
        // itself, so a change of the folder's naming rule needs no change here. A failure is
        // recorded but doesn't stop the test.
        CStringW folder;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(NerGetTempFolder(folder, eErr, sErr)) << S(sErr);
        return testutil::A(NER::NerPathToNative(folder));
    }

    // This is the complete environment of the child, not an addition to the test's own:
    // RunDetached() hands it to execve and the tmux test to "env -i". A variable the program needs
    // must therefore be listed here. KR_PLATFORM_ROOT has to be set in the test process, while
    // PATH has a fallback. The tmux test puts each entry in single quotes, so no value may contain
    // one.
    std::vector<std::string> Environment(const std::string& host) const {
        std::vector<std::string> env = {
            "TMPDIR=" + Folder("tmp"),
            "KR_CRASH_TEST_LOGS=" + Folder("logs"),
            "KR_CRASH_TEST_DATA=" + Folder("data"),
            "KR_CRASH_TEST_HOST=" + host,
            "KR_CRASH_TEST_TRUST=1",
            "KR_PLATFORM_ROOT=" + std::string(std::getenv("KR_PLATFORM_ROOT")),
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
            "KR_LOOPBACK_ONLY=1",
            // The sanitizer's own handlers would take the faults first.
            "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
            "detect_leaks=0",
            "UBSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0",
        };
        return env;
    }

    // Runs the program in a session of its own, without a terminal; its wait status and output.
    int RunDetached(const std::string& program, const std::string& mode, const std::string& host,
                    std::string& output) {
        const std::string outFile = Folder("run-output.txt");
        // The pointers in envp point into the strings of env, so env must stay alive and unchanged
        // until execve. Both are built before the fork, which leaves the child nothing to
        // allocate: it makes plain system calls until execve, and a lock held by another thread at
        // the fork can't block it.
        const std::vector<std::string> env = Environment(host);
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        // execve takes no count; the null pointer ends the array.
        envp.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            // Output goes to a file, not to a pipe, so the child can't block on a full pipe while
            // the parent sits in waitpid. O_TRUNC drops the output of an earlier run in the same
            // test. Standard error goes to the same file, which puts diagnostics into the failure
            // messages.
            const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode.c_str()), nullptr};
            ::execve(program.c_str(), argv, envp.data());
            // Reached only when execve fails. _exit leaves without running the exit handlers or
            // flushing the stdio buffers copied from the test process. The parent then sees a
            // normal exit with 127, which fails the checks for a signal as well as the one for
            // exit status 2.
            _exit(127);
        }
        int status = 0;
        // The tests look for zips and log lines as soon as this returns, without polling. They
        // thus also hold the program to a rule: it may not end before its report is finished.
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        output = testutil::ReadAll(outFile);
        return status;
    }

    // The program announces its crash text file on a line of its own, and the first such line
    // counts. "CRASHTEXT " has 10 characters, so "CRASHTEXT /a/b.txt" gives "/a/b.txt". An empty
    // result means that no line was found; a caller that needs a real path has to test for it.
    std::string CrashTextPath(const std::string& output) const {
        for (const std::string& line : Lines(output))
            if (line.rfind("CRASHTEXT ", 0) == 0)
                return line.substr(10);
        return "";
    }

    // rfind with position 0 can match only at the start, so it serves as a prefix test, here and
    // in the checks below. A folder that can't be read gives an empty list, the same as a folder
    // without zips.
    std::vector<std::string> Zips() const {
        std::vector<std::string> zips;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(PrivateTemp(), ec))
            if (e.path().filename().string().rfind("kr_crash_", 0) == 0)
                zips.push_back(e.path().string());
        return zips;
    }

    // Declared first and so destroyed last: m_tmpdir, whose value is a path below this
    // environment's folder, ends before it.
    tlstest::TlsEnvironment m_tls;
    testca::Issued m_cert;
    std::string m_program;
    std::unique_ptr<envtest::ScopedEnv> m_tmpdir;
};

TEST_F(Crash, AGuardedFaultLeavesItsTextAndZipAndSendsNothingWithoutATerminal) {
    // The stub listens although no upload is expected. The count of 0 at the end then says that no
    // request was made, not that one failed to connect.
    UploadStub stub;
    std::string error;
    ASSERT_TRUE(stub.Start(m_cert, {}, &error)) << error;
    std::string output;
    const int status = RunDetached(m_program, "guarded", stub.Host(), output);
    // The program must still die of its own SIGSEGV after the report, so whoever started it sees
    // the true cause. A handler that exited instead would give WIFEXITED here.
    ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << output;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV) << output;

    const std::string textPath = CrashTextPath(output);
    ASSERT_FALSE(textPath.empty()) << output;
    const std::string text = testutil::ReadAll(textPath);
    // On Linux code=1 with SIGSEGV is SEGV_MAPERR, an address without a mapping, which fits the
    // null address. The comparison with 0u also fails on npos, so it covers both a missing text
    // and one in the wrong place.
    EXPECT_EQ(text.rfind("Signal: 11 (SIGSEGV) code=1 address=0x0000000000000000\nProcess: ", 0), 0u) << text;
    EXPECT_NE(text.find("\n--- Backtrace ---\n"), std::string::npos) << text;
    // The position serves as the start of the next search: the program's name has to occur after
    // the heading of the memory map, and a hit in the backtrace above it doesn't count.
    const size_t map = text.find("\n--- Memory map ---\n");
    ASSERT_NE(map, std::string::npos) << text;
    EXPECT_NE(text.find("kr_crash_test", map), std::string::npos) << "the map names the program";

    const std::vector<std::string> zips = Zips();
    // One crash gives exactly one zip. The size is asserted, not merely expected, because zips[0]
    // is used from here on.
    ASSERT_EQ(zips.size(), 1u) << output;
    std::string out;
    // "unzip -t" reads every entry and compares its checksum, so a truncated or damaged archive
    // fails here and not just in the list of names.
    EXPECT_EQ(RunCommand("unzip -t '" + zips[0] + "'", out), 0) << out;
    const std::set<std::string> entries = crashtest::ZipEntries(zips[0]);
    EXPECT_TRUE(entries.count("_sysinfo.txt"));
    EXPECT_TRUE(entries.count("minidump.txt"));
    bool programLog = false, serverLog = false;
    // Entry names carry the folder a file came from, as in "-data-kr_server.log". The data folder
    // holds secrets beside that log, so the test asks for two things at once: the log must be in
    // the zip and none of the four decoy names may occur in any entry.
    for (const std::string& e : entries) {
        programLog |=
            e.find("-logs-kr") != std::string::npos && e.size() > 4 && e.substr(e.size() - 4) == ".log";
        serverLog |= e.find("-data-kr_server.log") != std::string::npos;
        for (const char* secret : {"users.tix", "settings.tix", "tokens.cache", "server.key"})
            EXPECT_EQ(e.find(secret), std::string::npos) << e;
    }
    EXPECT_TRUE(programLog);
    EXPECT_TRUE(serverLog);
    ASSERT_EQ(RunCommand("unzip -p '" + zips[0] + "' minidump.txt", out), 0);
    // The entry has to equal the whole crash text file, so a text that was cut off or still being
    // written when the zip was made would show up.
    EXPECT_EQ(out, text);

    const std::string log = ReadAllFiles(Folder("logs"));
    EXPECT_NE(log.find("===CRASH=== msg=Korvelan Crash Test has crashed just now"), std::string::npos) << log;
    EXPECT_NE(log.find("===CRASH=== zip_name=" + zips[0]), std::string::npos) << log;
    EXPECT_NE(
        log.find("Crash report not sent: no one could be asked; the diagnostic file stays at " + zips[0]),
        std::string::npos)
        << log;
    EXPECT_EQ(stub.Count("REQUEST "), 0) << stub.Output();
}

// Both modes share one fixture and its folders. That works without cleaning up between them
// because each must leave no zip and no crash line.
TEST_F(Crash, FaultsOutsideTheGuardOrInForeignCodeAreLeftAlone) {
    for (const char* mode : {"unguarded", "foreign"}) {
        std::string output;
        const int status = RunDetached(m_program, mode, "localhost:1", output);
        ASSERT_TRUE(WIFSIGNALED(status)) << mode << " " << status << " " << output;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV) << mode;
        const std::string textPath = CrashTextPath(output);
        ASSERT_FALSE(textPath.empty()) << mode << " " << output;
        const std::string text = testutil::ReadAll(textPath);
        // The path was announced, yet the text has no content: the handler passed the fault on
        // without writing. The SIGSEGV checked above shows that the signal still took its normal
        // effect.
        EXPECT_EQ(text.size(), 0u) << mode << ": " << text.substr(0, 400);
        EXPECT_TRUE(Zips().empty()) << mode;
        EXPECT_EQ(ReadAllFiles(Folder("logs")).find("===CRASH==="), std::string::npos) << mode;
    }
}

// The fault is in libforeign_crash.so, as the text shows, and in the "foreign" mode above such a
// fault is left alone. An overflow is the exception and gets both text and zip. The host is empty,
// so there is nowhere to upload to.
TEST_F(Crash, AStackOverflowIsProcessedWithoutTheStackTest) {
    std::string output;
    const int status = RunDetached(m_program, "foreign-overflow", "", output);
    ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << output;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string text = testutil::ReadAll(CrashTextPath(output));
    // The signal code is left open here, unlike in the guarded test, where code=1 is part of the
    // expected text.
    EXPECT_EQ(text.rfind("Signal: 11 (SIGSEGV) code=", 0), 0u) << text.substr(0, 400);
    EXPECT_NE(text.find("libforeign_crash.so"), std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(Zips().size(), 1u);
}

// Linux has no source of invalid-parameter reports; called all the same, the handler reports
// with its text and returns.
TEST_F(Crash, TheInvalidParameterHandlerReportsAndReturns) {
    std::string output;
    const int status = RunDetached(m_program, "invalid-parameter", "", output);
    // A normal exit shows that no signal ended the program. Status 2 must come from the program
    // itself, since a failed execve would have given 127.
    ASSERT_TRUE(WIFEXITED(status)) << status << " " << output;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string text = testutil::ReadAll(CrashTextPath(output));
    EXPECT_EQ(text.rfind("Crash: Bad Parameter, please report to support: arg=count > 0 func=CopyItems "
                         "src=copy.cpp line=17\nProcess: ",
                         0),
              0u)
        << text.substr(0, 400);
    EXPECT_EQ(Zips().size(), 1u);
}

// The crash text and the report are separate steps. The fault leaves its "Signal:" text here as in
// the guarded mode, but no zip and no ===CRASH=== line may follow.
TEST_F(Crash, AProgramThatIsNoReporterOnlyGetsItsCrashText) {
    std::string output;
    const int status = RunDetached(m_program, "no-reporter", "localhost:1", output);
    ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << output;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string text = testutil::ReadAll(CrashTextPath(output));
    EXPECT_EQ(text.rfind("Signal: 11 (SIGSEGV) ", 0), 0u) << text.substr(0, 400);
    EXPECT_TRUE(Zips().empty());
    EXPECT_EQ(ReadAllFiles(Folder("logs")).find("===CRASH==="), std::string::npos);
}

TEST_F(Crash, AnUncaughtExceptionIsReportedWithItsText) {
    std::string output;
    const int status = RunDetached(m_program, "terminate", "", output);
    ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << output;
    // An uncaught exception ends in std::terminate and abort, so the signal is SIGABRT and not
    // SIGSEGV. The text nevertheless begins with "Crash:" and the message, not with "Signal: 6".
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const std::string text = testutil::ReadAll(CrashTextPath(output));
    EXPECT_EQ(text.rfind("Crash: Unhandled C++ exception, please report to product support\nProcess: ", 0),
              0u)
        << text;
    ASSERT_EQ(Zips().size(), 1u);
    const std::string log = ReadAllFiles(Folder("logs"));
    EXPECT_NE(log.find("===CRASH=== msg=Unhandled C++ exception, please report to product support"),
              std::string::npos)
        << log;
    // The abort that follows the report is not a second crash.
    EXPECT_EQ(log.find("===CRASH=== msg=", log.find("===CRASH=== msg=") + 1), std::string::npos) << log;
    // There is no terminal here either, but the reason logged is the empty host and not, as in the
    // guarded test with a stub, that no one could be asked. A missing host thus takes precedence
    // over the missing terminal.
    EXPECT_NE(
        log.find("Crash report not sent: no upload host is set; the diagnostic file stays at " + Zips()[0]),
        std::string::npos)
        << log;
}

// The program in a tmux session of its own: the reporter asks on the session's terminal and the
// test answers.
class TmuxSession {
public:
    // The socket path identifies a tmux server. A separate path for each session keeps it apart
    // from the user's own server and from the other rounds.
    explicit TmuxSession(std::string socket) : m_socket(std::move(socket)) {}
    // Ending the server also ends whatever still runs in the pane, such as the trailing sleep. As
    // a destructor it does so too when a failed ASSERT leaves the test early.
    ~TmuxSession() {
        std::string out;
        RunCommand(Tmux() + " kill-server", out);
    }
    // "-f /dev/null" keeps the user's tmux configuration out, which could change key handling or
    // the screen. The result is the start of a shell command line, so the socket path may not
    // contain a single quote.
    std::string Tmux() const { return "tmux -S '" + m_socket + "' -f /dev/null"; }
    // The command is placed in double quotes for the shell, so it may use single quotes inside but
    // no double quotes, dollar signs or backquotes. "-d" starts the session without attaching to
    // it, and because no client then supplies a size, one is given.
    bool Start(const std::string& command) {
        std::string out;
        return RunCommand(Tmux() + " new-session -d -x 200 -y 60 \"" + command + "\"", out) == 0;
    }
    // "-J" joins lines that were wrapped at the pane's width; without it a long zip path could be
    // split and a search for it would fail. "-S -200" starts 200 lines up in the history, so text
    // that has scrolled off is still found.
    std::string Screen() {
        std::string out;
        RunCommand(Tmux() + " capture-pane -p -J -S -200", out);
        return out;
    }
    // Looks ten times a second, so 60 seconds are 600 tries; the time of each capture comes on
    // top. The whole captured history is searched, so text from an earlier step also counts as a
    // hit.
    bool WaitFor(const std::string& text, int seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (Screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Empty keys send just Enter, which is how the test gives the empty answer. tmux translates an
    // argument that is the name of a key, so an answer may not be such a name.
    void Type(const std::string& keys) {
        std::string out;
        RunCommand(Tmux() + " send-keys '" + keys + "' Enter", out);
    }

private:
    std::string m_socket;
};

// Each row is a full run: the program crashes in a pane, the reporter asks, the test types the
// answer, and then the stub's record, the log, the screen and the opener's record are compared
// with the row. In the "--full" row uploads is 1 although the report counts as not sent: the stub
// gets the complete body and then answers 507.
TEST_F(Crash, OnATerminalOnlyAYesUploads) {
    const std::string page = "https://127.0.0.1/support";
    const struct {
        const char* answer;
        std::vector<std::string> stubArgs;
        int uploads;            // bodies the stub received
        const char* logged;     // followed by "; the diagnostic file stays at " and the zip unless sent
        const char* pageAnswer; // to the support page question; null: none is asked
        std::string openedPage; // what the opener was given; empty: not started
    } cases[] = {
        {"y", {}, 1, "Crash report sent: ", "y", page + "?describe_coredump"},
        {"yes", {}, 1, "Crash report sent: ", "n", ""},
        // A failed upload names the support address and opens the page without asking.
        {"y",
         {"--full"},
         1,
         "Crash report not sent: Server says: Insufficient Storage (status code 507)",
         nullptr,
         page},
        {"n", {}, 0, "Crash report not sent: declined", nullptr, ""},
        {"", {}, 0, "Crash report not sent: declined", nullptr, ""},
    };
    int round = 0;
    for (const auto& c : cases) {
        ++round;
        const std::string what = std::string("answer '") + c.answer + "' round " + std::to_string(round);
        // Zips and logs of the round before have to go: the test expects exactly one zip, and it
        // searches all the logs as one text, where an old line would satisfy the check.
        fs::remove_all(PrivateTemp());
        for (const auto& e : fs::directory_iterator(Folder("logs")))
            fs::remove(e.path());
        UploadStub stub;
        std::string error;
        std::vector<std::string> args = c.stubArgs;
        // Added to the arguments of the row, so that the stub keeps each zip it receives and the
        // test can check the stored file itself.
        args.insert(args.end(), {"--save", Folder("saved")});
        ASSERT_TRUE(stub.Start(m_cert, args, &error)) << error;
        const std::string opened = Folder("opened-" + std::to_string(round));
        const std::string opener = Folder("opener-" + std::to_string(round));
        shelltest::WriteRecorder(opener, opened);
        // "env -i" clears the environment that tmux and its shell would pass on, so the program
        // gets the same variables as under RunDetached(), plus the page and the opener.
        std::string command = "env -i";
        for (const std::string& e : Environment(stub.Host()))
            command += " '" + e + "'";
        command += " 'KR_CRASH_TEST_PAGE=" + page + "' 'KR_SHELL_OPENER=" + opener + "'";
        const std::string done = Folder("done-" + std::to_string(round));
        // The semicolons matter: the program dies of a signal, and "&&" would then skip the touch.
        // The "done" file tells the test that the program has ended. The sleep keeps the pane open
        // afterwards, because tmux closes the session when its command ends and the screen could
        // no longer be read.
        command += " '" + m_program + "' guarded; touch '" + done + "'; sleep 30";
        TmuxSession tmux(Folder("tmux-" + std::to_string(round)));
        ASSERT_TRUE(tmux.Start(command)) << command;
        ASSERT_TRUE(tmux.WaitFor("? [y/N]", 60)) << tmux.Screen();
        const std::string screen = tmux.Screen();
        // The zip must exist while the question is still open, since the user is shown its path
        // and can look into it before agreeing.
        ASSERT_EQ(Zips().size(), 1u) << screen;
        const std::string zip = Zips()[0];
        EXPECT_NE(screen.find(zip), std::string::npos) << screen;
        for (const std::string& holds :
             std::vector<std::string>{"recent log files", "running processes", "crash text", stub.Host()})
            EXPECT_NE(screen.find(holds), std::string::npos) << holds << "\n" << screen;
        EXPECT_EQ(stub.Count("REQUEST "), 0) << "nothing before the answer";
        tmux.Type(c.answer);
        // A null pageAnswer means that no second question may be waited for: after a failed upload
        // the page opens unasked, and after a refusal none opens.
        if (c.pageAnswer != nullptr) {
            ASSERT_TRUE(tmux.WaitFor("in the browser to create a ticket? [y/N]", 60))
                << what << tmux.Screen();
            EXPECT_NE(tmux.Screen().find("Open the support page " + page + "?describe_coredump"),
                      std::string::npos);
            tmux.Type(c.pageAnswer);
        }
        // Waits up to 600 times 100 ms, which is 60 seconds, for the program's end. The log and
        // the stub's counts are final only after that.
        for (int i = 0; i < 600 && !fs::exists(done); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(fs::exists(done)) << what << tmux.Screen();
        const std::string zipName = fs::path(zip).filename().string();
        // The blank after the name ends the match there, so a longer file name doesn't count. In
        // the rows that decline, the expected count is 0.
        EXPECT_EQ(stub.Count("UPLOAD ok name=9-1.2.3.4 filename=" + zipName + " "), c.uploads)
            << what << "\n"
            << stub.Output() << tmux.Screen();
        EXPECT_EQ(stub.Count("UPLOAD bad"), 0) << stub.Output();
        if (c.uploads == 1) {
            std::string out;
            EXPECT_EQ(RunCommand("unzip -t '" + Folder("saved") + "/" + zipName + "'", out), 0) << out;
        }
        const std::string log = ReadAllFiles(Folder("logs"));
        // The success line ends with the zip's path directly, while a failure line gives a reason
        // first and names the path after it. The latter is therefore checked in two parts.
        const bool sent = std::string(c.logged).rfind("Crash report sent", 0) == 0;
        const std::string line = sent ? std::string(c.logged) + zip : std::string(c.logged);
        EXPECT_NE(log.find(line), std::string::npos) << what << "\n" << log;
        if (!sent)
            EXPECT_NE(log.find("; the diagnostic file stays at " + zip), std::string::npos) << what << "\n"
                                                                                            << log;
        // Of the rows, only the one with the full server has stub arguments, so this picks out the
        // failed upload.
        if (!c.stubArgs.empty())
            EXPECT_NE(
                tmux.Screen().find("Failed to send the crash report. Please send us report by e-mail to "
                                   "help@localhost"),
                std::string::npos)
                << tmux.Screen();
        // The opener runs detached: its record may come a moment after the program ended.
        for (int i = 0; i < 50 && !c.openedPage.empty() && !fs::exists(opened); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (c.openedPage.empty()) {
            EXPECT_FALSE(fs::exists(opened)) << what;
        } else {
            // Comparing with a list of one element also checks that the opener got the address as
            // its single argument, with nothing added or split off.
            const std::vector<std::string> record = shelltest::SplitRecord(testutil::ReadAll(opened));
            EXPECT_EQ(record, std::vector<std::string>{c.openedPage}) << what;
        }
    }
}

// Without a crash text the zip carries "minidump.err" with the reason.
TEST(CrashReporter, AMissingCrashTextGivesTheErrorEntry) {
    testutil::TempFolder folder("kr-crasherr");
    // The handler runs inside the test process here, so the platform root and TMPDIR are
    // redirected for it into this test's folder.
    envtest::ScopedEnv root("KR_PLATFORM_ROOT", folder.Path("root"));
    envtest::ScopedEnv tmp("TMPDIR", folder.Path());
    // The main log is shared by the whole process. It is pointed at this test's folder and reset
    // at the end, so that later tests don't write into a folder that is gone.
    NerMainLog().SetFolder(folder.W());
    NerMainLog().SetFileName(u"reporter.log");
    testutil::WriteAll(folder.Path("empty.txt"), "");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {"", "no crash text file could be opened when the program started"},
        {folder.Path("empty.txt"), "the crash text is empty"},
    };
    CStringW tempW;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerGetTempFolder(tempW, eErr, sErr)) << S(sErr);
    const std::string temp = testutil::A(NER::NerPathToNative(tempW));
    for (const auto& c : cases) {
        // The folder is emptied before each case, so the one zip found below belongs to this case.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(temp, ec))
            fs::remove(e.path());
        // Called directly, without a fault or a second process, with the path of the crash text.
        // An empty path means that no text file exists.
        KrExceptionHandler(NER::NerPathFromNative(c.path.c_str()));
        std::vector<std::string> zips;
        for (const auto& e : fs::directory_iterator(temp, ec))
            if (e.path().filename().string().rfind("kr_crash_", 0) == 0)
                zips.push_back(e.path().string());
        ASSERT_EQ(zips.size(), 1u) << c.reason;
        const std::set<std::string> entries = crashtest::ZipEntries(zips[0]);
        // The two entries exclude each other: with no usable text there is "minidump.err" and no
        // "minidump.txt", so an empty dump can't pass for a real one.
        EXPECT_TRUE(entries.count("minidump.err")) << c.reason;
        EXPECT_FALSE(entries.count("minidump.txt")) << c.reason;
        std::string out;
        ASSERT_EQ(RunCommand("unzip -p '" + zips[0] + "' minidump.err", out), 0);
        EXPECT_EQ(out, c.reason);
        EXPECT_NE(testutil::ReadAll(folder.Path("reporter.log"))
                      .find("!!! KrExceptionHandler: cannot dump: " + c.reason),
                  std::string::npos);
    }
    NerMainLog().CloseFile(true);
    NerMainLog().SetFolder(CStringW());
}

TEST(CrashReporter, MessagesNamesAndAnswers) {
    // The settings are global to the process, so they are saved here and put back once the
    // messages have been checked.
    NerCrashReportSettings saved = NerGetCrashReportSettings();
    NerCrashReportSettings settings;
    settings.sProductName = u"Korvelan";
    NerSetCrashReportSettings(settings);
    // The first line of the crash text chooses the message. A "Signal:" line gives the general
    // sentence with the product's name, and a "Crash:" line gives its own text up to the end of
    // the line, without the "Process: 1" that follows.
    EXPECT_EQ(S(NerCrashMessage("Signal: 11 (SIGSEGV) code=1 address=0x0\n"))
                  .rfind("Korvelan has crashed just now and we are sorry for that.\n", 0),
              0u);
    EXPECT_EQ(
        S(NerCrashMessage("Crash: Unhandled C++ exception, please report to product support\nProcess: 1\n")),
        "Unhandled C++ exception, please report to product support");
    NerSetCrashReportSettings(saved);

    // 2026-12-28 00:30:05 UTC: the name carries the UTC date whatever the local zone.
    EXPECT_EQ(S(NerCrashZipPath(u"/tmp/k", 1798417805)), "/tmp/k/kr_crash_2026.12.28_00.30.05.zip");

    // Blanks around the answer and its case don't matter, but the rest must be exactly "y" or
    // "yes". A beginning such as "ye" or a longer "yes please" counts as no, as does the empty
    // answer.
    const struct {
        const char* answer;
        bool yes;
    } answers[] = {{"y", true},  {"Y", true},   {" yes ", true}, {"YES", true},         {"", false},
                   {"n", false}, {"no", false}, {"ye", false},   {"yes please", false}, {"o", false}};
    for (const auto& a : answers)
        EXPECT_EQ(NerIsConsentYes(a.answer), a.yes) << a.answer;
}

TEST(CrashReporter, TheOwnModuleRule) {
    // The start of the file name decides, in either case of letters. A folder named "kr" doesn't
    // make "other" an own module, and "libkr.so" fails because the name begins with "lib". A path
    // ending in a slash has an empty name and is foreign, as are the empty and the null path.
    const struct {
        const char* path;
        bool own;
    } cases[] = {
        {"/usr/bin/krcli", true},
        {"/opt/Korvelan/korvelan-server", true},
        {"/opt/x/TRELMO.so", true},
        {"/opt/x/libkr.so", false},
        {"/usr/lib/libc.so.6", false},
        {"/home/kr/bin/other", false},
        {"kr", true},
        {"/usr/bin/", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NerIsOwnModuleFile(c.path), c.own) << (c.path ? c.path : "(null)");
    // The bound applies to the file name without its folder: "kr" and 258 letters make 260
    // characters and are refused, while 257 letters make 259 and still pass.
    EXPECT_FALSE(NerIsOwnModuleFile(("/x/kr" + std::string(258, 'a')).c_str())) << "a name of 260 characters";
    EXPECT_TRUE(NerIsOwnModuleFile(("/x/kr" + std::string(257, 'a')).c_str())) << "a name of 259 characters";

    // A stack of the C library's code alone is foreign; this test program's name is not one of
    // the system's.
    void* frames[] = {reinterpret_cast<void*>(&std::strlen), reinterpret_cast<void*>(&::getpid)};
    EXPECT_FALSE(NerStackHasOwnModule(frames, 2));
    EXPECT_FALSE(NerCrashHandlersInstalled()) << "a program not named as the system's installs nothing";
}

} // namespace
