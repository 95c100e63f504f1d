// kr-server's service against the fake service back end (stop, create or update, start when
// stopped, each failure reported), its unit and a runner's as the systemd back end writes them
// (checked by systemd-analyze), and the firewall table written with nft inside a network
// namespace of the test's own, never the host's.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/krtp/NerFileServer.h"
#include "platform/errors.h"
#include "platform/service.h"
#include "platform/spawn.h"
#include "platform/users.h"
#include "portable/system/ner-service.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/tests/support/test_util.h"
#include "synclib/setup/runner-services.h"
#include "synclib/setup/server-service.h"

namespace {

using testutil::A;

// Checks the server's service, the unit files and the firewall at three depths: against a fake
// back end, through the systemd back end writing below a temporary root, and with the real nft in
// a separate network namespace. The step test walks a table in which each row gets a fresh back
// end. The unit test lets systemd-analyze judge the files, and the firewall tests save settings
// first and then look at the table that results. Tests skip where a needed tool or a namespace
// cannot be had. Overrides of the back end, program folder and nft program outlive a test unless
// it puts them back.
std::string W8(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

const std::string kName = "korvelan-server";

class ServerService : public ::testing::Test {
protected:
    void SetUp() override {
        m_fake = std::make_shared<CNerFakeServiceBackend>();
        NerSetServiceBackend(m_fake);
        KrSetSetupProgramFolderForTesting(u"/opt/korvelan/bin");
    }
    void TearDown() override {
        NerSetServiceBackend(nullptr);
        KrSetSetupProgramFolderForTesting(CStringW());
    }
    // Works on the fake directly and sets the state without a start request, so the Start calls
    // counted later come from the code under test alone.
    void Install(DWORD state, const std::string& commandLine = "\"/old/kr-server\" /service") {
        NerScServiceConfig config;
        config.name = kName;
        config.displayName = "old";
        config.commandLine = commandLine;
        NerScError err;
        ASSERT_TRUE(m_fake->Create(config, err));
        m_fake->SetState(kName, state);
    }
    // 0: not installed.
    DWORD State() {
        NerScStatus status;
        NerScError err;
        // Zero is free to mean "not installed" because the Windows service states begin at 1
        // (SERVICE_STOPPED). A query that fails for another reason reads as 0 too.
        return m_fake->QueryStatus(kName, status, err) ? status.currentState : 0;
    }
    size_t CountCalls(const std::string& operation) {
        size_t n = 0;
        for (const std::string& call : m_fake->Calls())
            n += call == operation + " " + kName ? 1 : 0;
        return n;
    }

    std::shared_ptr<CNerFakeServiceBackend> m_fake;
};

// One row of the table: the state before, the step to take, a failure to inject, and the result,
// state and number of start requests expected after it.
struct StepCase {
    const char* name;
    enum { Stop, StopDelete, Create, Start } step;
    DWORD state;          // 0: not installed; SERVICE_START_PENDING: already starting
    // The loop tests the first character, so this must be an empty string and never null when no
    // failure is wanted.
    const char* failNext; // a back end operation that fails once ("" none)
    bool ok;
    DWORD stateAfter; // 0: not installed
    size_t starts;    // start requests made
};

// clang-format off
const StepCase kSteps[] = {
    {"StopNotInstalledIsNothingToStop", StepCase::Stop, 0, "", true, 0, 0},
    {"StopRunning", StepCase::Stop, SERVICE_RUNNING, "", true, SERVICE_STOPPED, 0},
    {"StopStopped", StepCase::Stop, SERVICE_STOPPED, "", true, SERVICE_STOPPED, 0},
    {"StopAndDelete", StepCase::StopDelete, SERVICE_RUNNING, "", true, 0, 0},
    {"StopFailsWithItsError", StepCase::Stop, SERVICE_RUNNING, "Stop", false, SERVICE_RUNNING, 0},
    {"DeleteFailsWithItsError", StepCase::StopDelete, SERVICE_STOPPED, "Delete", false, SERVICE_STOPPED, 0},
    {"CreateNew", StepCase::Create, 0, "", true, SERVICE_STOPPED, 0},
    {"UpdateExisting", StepCase::Create, SERVICE_STOPPED, "", true, SERVICE_STOPPED, 0},
    {"CreateFailsWithItsError", StepCase::Create, 0, "Create", false, 0, 0},
    {"UpdateFailsWithItsError", StepCase::Create, SERVICE_STOPPED, "WriteConfig", false, SERVICE_STOPPED, 0},
    {"StartNotInstalledDoesNothingAndSucceeds", StepCase::Start, 0, "", true, 0, 0},
    {"StartStopped", StepCase::Start, SERVICE_STOPPED, "", true, SERVICE_RUNNING, 1},
    {"AlreadyRunningIsNotStartedAgain", StepCase::Start, SERVICE_RUNNING, "", true, SERVICE_RUNNING, 0},
    {"AlreadyStartingIsNotStartedAgain", StepCase::Start, SERVICE_START_PENDING, "", true, SERVICE_RUNNING, 0},
    {"StartFailsWithItsError", StepCase::Start, SERVICE_STOPPED, "Start", false, SERVICE_STOPPED, 1},
};
// clang-format on

TEST_F(ServerService, StepsOverEachStateAndTheirFailures) {
    for (const StepCase& c : kSteps) {
        // Replaces the back end from SetUp for each row, so neither a unit nor an unused failure
        // reaches the next one.
        m_fake = std::make_shared<CNerFakeServiceBackend>();
        NerSetServiceBackend(m_fake);
        // The unit is installed before the failure is armed; the other way round, a failing Create
        // could be spent on the Create inside Install.
        if (c.state != 0)
            Install(c.state);
        if (*c.failNext)
            m_fake->FailNext(c.failNext, ERROR_ACCESS_DENIED);
        DWORD eErr = 0;
        CStringW sErr;
        bool ok = false;
        switch (c.step) {
        case StepCase::Stop:
            ok = KrStopServerService(false, eErr, sErr);
            break;
        case StepCase::StopDelete:
            // The same routine as plain Stop, with the flag that also deletes the unit; a stopped
            // unit whose deletion fails must stay installed and stopped.
            ok = KrStopServerService(true, eErr, sErr);
            break;
        case StepCase::Create:
            ok = KrCreateOrUpdateServerService(eErr, sErr);
            break;
        case StepCase::Start:
            ok = KrStartServerServiceIfStopped(eErr, sErr);
            break;
        }
        EXPECT_EQ(ok, c.ok) << c.name << ": " << W8(sErr);
        if (!c.ok) {
            // A failure has to fill both outputs, the code and a text; "denied" comes from the
            // injected ERROR_ACCESS_DENIED, so the back end's reason must reach the caller.
            EXPECT_NE(eErr, 0u) << c.name;
            EXPECT_NE(W8(sErr).find("denied"), std::string::npos) << c.name << ": " << W8(sErr);
        }
        // For example, AlreadyStartingIsNotStartedAgain goes in as start pending and must come out
        // running with no start request, while StartStopped reaches the same state with one.
        EXPECT_EQ(State(), c.stateAfter) << c.name;
        EXPECT_EQ(CountCalls("Start"), c.starts) << c.name;
        if (c.step == StepCase::Create && c.ok) {
            NerScServiceConfig config;
            NerScError err;
            ASSERT_TRUE(m_fake->ReadConfig(kName, config, err));
            EXPECT_EQ(config.displayName, "Korvelan Server") << c.name;
            EXPECT_EQ(config.commandLine, "\"/opt/korvelan/bin/kr-server\" /service") << c.name;
            // An empty account means that the service runs as root.
            EXPECT_EQ(config.account, "") << c.name;
            // The description is compared only for a newly made unit; Install sets none, and the
            // rows that update an existing unit leave it unchecked.
            if (c.state == 0)
                EXPECT_EQ(
                    config.description,
                    "Korvelan Server is used for local elevations and as a server for Korvelan Connect");
        }
    }
}

// --- the units as systemd reads them ---------------------------------------------------------

const char kSystemctlStandIn[] = "#!/bin/sh\nexit 0\n";

TEST(ServerServiceUnits, TheServerAndARunnerUnitPassSystemdAnalyze) {
    std::string analyze;
    // The skip comes before any global is changed, since this test has no fixture to put things
    // back.
    if (!NerFindProgram("systemd-analyze", analyze))
        GTEST_SKIP() << "systemd-analyze is not installed";
    // Declared before the environment override so that it outlives it: locals go in reverse order,
    // and the variable is reset before its folder is removed.
    testutil::TempFolder root;
    envtest::ScopedEnv platformRoot("KR_PLATFORM_ROOT", root.Path());
    ASSERT_EQ(0, ::mkdir(root.Path("bin").c_str(), 0755));
    testutil::WriteAll(root.Path("bin/systemctl"), kSystemctlStandIn);
    ASSERT_EQ(0, ::chmod(root.Path("bin/systemctl").c_str(), 0755));
    // The programs the units start must be there: systemd-analyze checks that they can run.
    ASSERT_EQ(0, ::mkdir(root.Path("prog").c_str(), 0755));
    for (const char* program : {"kr-server", "krcli"}) {
        testutil::WriteAll(root.Path(std::string("prog/") + program), "#!/bin/sh\n");
        ASSERT_EQ(0, ::chmod(root.Path(std::string("prog/") + program).c_str(), 0755));
    }
    KrSetSetupProgramFolderForTesting(root.W("prog"));
    // The unit's account must be one of the system's: the back end asks the system's database.
    const char* account = ::getpwnam("daemon") != nullptr ? "daemon" : "root";
    NerSetServiceBackend(
        std::make_shared<CNerSystemdServiceBackend>(NerSystemdScope::System, root.Path("bin/systemctl")));

    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(KrCreateOrUpdateServerService(eErr, sErr)) << W8(sErr);
    const CStringW user = NerUtf8ToWide(account);
    // The unit is made with the general service call, but its name and command line come from the
    // runner helpers, so the quoting they produce is what systemd-analyze gets to see.
    EXPECT_TRUE(NerServiceCreateOrUpdate(KrRunnerServiceName(user), u"Korvelan Runner " + user,
                                         u"Korvelan Runner runs Korvelan jobs in Unattended Auto mode",
                                         KrRunnerServiceCommandLine(root.W("home/.config/korvelan")), user,
                                         CStringW(), eErr, sErr))
        << W8(sErr);
    // Both overrides are undone here, before the ASSERTs below can leave the test early; the unit
    // files are already on disk and need neither.
    NerSetServiceBackend(nullptr);
    KrSetSetupProgramFolderForTesting(CStringW());

    // The unit files by the names the back end gives the services.
    std::string runnerUnit;
    NerScError err;
    // The file name is asked of the back end, because the service name holds an @ and the account,
    // and the test should not assume how these are written in a file name.
    ASSERT_TRUE(NerSystemdUnitName("korvelan-runner@" + std::string(account), runnerUnit, err));
    for (const std::string& unit : {std::string("korvelan-server.service"), runnerUnit}) {
        const std::string path = root.Path("etc/systemd/system/" + unit);
        const std::string text = testutil::ReadAll(path);
        ASSERT_FALSE(text.empty()) << path;
        int pipeFds[2];
        ASSERT_EQ(0, ::pipe(pipeFds));
        NerChildStdio stdio;
        stdio.nullStdin = true;
        // Both outputs share one pipe, so messages and errors are caught together in the order
        // they were written.
        stdio.stdoutFd = pipeFds[1];
        stdio.stderrFd = pipeFds[1];
        pid_t pid = -1;
        ASSERT_EQ(0, NerSpawnProgram({analyze, "verify", path}, stdio, false, pid));
        ::close(pipeFds[1]);
        std::string said;
        char buf[4096];
        // Reading goes on until end of file, which comes only because the parent has closed its
        // own writing end. It also has to come before the wait, or a child that filled the pipe
        // would block and never exit.
        for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
            said.append(buf, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(0, NerWaitForChild(pid, status));
        EXPECT_EQ(NerChildExitCode(status), 0) << unit << "\n" << said << "\n" << text;
        // The tool can print a warning and still exit with 0, so any message that opens with the
        // unit's name fails the test too. Complaints about other units of the host do not.
        EXPECT_EQ(said.find(unit + ":"), std::string::npos) << said;
    }
    // The line break is part of the search, so an account name that merely begins the same way
    // would not pass.
    EXPECT_NE(testutil::ReadAll(root.Path("etc/systemd/system/" + runnerUnit))
                  .find("User=" + std::string(account) + "\n"),
              std::string::npos);
}

// --- the firewall --------------------------------------------------------------------------------

// Runs the body on a thread of its own whose network namespace is a new one (a namespace is a
// thread's, and the programs it starts inherit it), so nothing reaches the host's firewall.
// "skip" when no namespace can be made here.
template <typename Body>
std::string InOwnNetworkNamespace(Body body) {
    std::string out;
    // Only the worker thread changes its namespace; the calling thread stays in the host's. The
    // result is written through a reference and read after join, so the two threads never touch it
    // at once.
    std::thread worker([&] { out = ::unshare(CLONE_NEWNET) != 0 ? std::string("skip") : body(); });
    worker.join();
    return out;
}

// nft's listing of a table, or "missing".
std::string ListTable(const std::string& nft, const std::string& table) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    NerChildStdio stdio;
    stdio.nullStdin = true;
    stdio.stdoutFd = pipeFds[1];
    pid_t pid = -1;
    // Without a child nobody else closes the pipe, so both ends are closed on this path.
    if (NerSpawnProgram({nft, "list", "table", "inet", table}, stdio, false, pid) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return "cannot run nft";
    }
    ::close(pipeFds[1]);
    std::string out;
    char buf[4096];
    // The output is drained before the wait, so a long listing cannot block nft on a full pipe.
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    NerWaitForChild(pid, status);
    // Any non-zero exit reads as "missing", which is what nft gives for a table that does not
    // exist.
    return NerChildExitCode(status) == 0 ? out : "missing";
}

// Gives nft's exit code, or -1 when it could not be started. The words go straight into the
// argument list without a shell, so braces and semicolons in a rule need no quoting.
int RunNft(const std::string& nft, const std::vector<std::string>& words) {
    std::vector<std::string> argv{nft};
    argv.insert(argv.end(), words.begin(), words.end());
    pid_t pid = -1;
    NerChildStdio stdio;
    stdio.nullStdin = true;
    if (NerSpawnProgram(argv, stdio, false, pid) != 0)
        return -1;
    int status = 0;
    NerWaitForChild(pid, status);
    return NerChildExitCode(status);
}

class Firewall : public ::testing::Test {
protected:
    void SetUp() override {
        // The second lookup helps where sbin is not on the search path; the test is skipped only
        // when both fail.
        if (!NerFindProgram("nft", m_nft) && !NerFindProgram("/usr/sbin/nft", m_nft))
            GTEST_SKIP() << "nft is not installed (tools/install-deps installs nftables)";
        // The settings the table is made from: ports of their own, the Manage port among them.
        NerFileServer& server = KrFileServer();
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(server.ComputeServerFolders(m_profile.W(), eErr, sErr)) << W8(sErr);
        ASSERT_TRUE(server.LoadSettingsAndUsers(CStringW(), eErr, sErr)) << W8(sErr);
        // All five ports differ, so each can be recognised in the listing. The Manage port, 43334,
        // lies between the two file ports, so a rule that opened a range from 43333 to 43335 would
        // be noticed.
        server.m_Settings.m_nKrtpFilePort = 43333;
        server.m_Settings.m_nKrtpFilePort2 = 43335;
        server.m_Settings.m_nWebUiPort = 41000;
        server.m_Settings.m_nDavPort = 42222;
        server.m_Settings.m_nKrtpManagePort = 43334;
        // The file gets 41000 as the Web UI port, and the rule expected later names 41000; a table
        // made from the model's changed value would not match.
        ASSERT_TRUE(server.SaveSettings(eErr, sErr)) << W8(sErr);
        // What the routine reads is the file: the model is put back to other values first.
        server.m_Settings.m_nWebUiPort = 1;
    }
    // An empty string takes back the override of the nft program, which only one of the tests
    // sets.
    void TearDown() override { KrSetNftProgramForTesting(std::string()); }

    testutil::TempFolder m_profile;
    // Has to be declared before the environment member that takes its path.
    testutil::TempFolder m_root;
    envtest::ScopedEnv m_serverProfile{"KR_SERVER_PROFILE", nullptr};
    envtest::ScopedEnv m_platformRoot{"KR_PLATFORM_ROOT", m_root.Path()};
    std::string m_nft;
};

TEST_F(Firewall, AddOpensTheConfiguredPortsAndRemoveLeavesOtherTables) {
    const std::string nft = m_nft;
    // ASSERT cannot be used in a body that returns a value, so each step adds a labelled line to
    // one text, which is checked on the main thread afterwards. A step that fails leaves its error
    // text there, and the later steps still run.
    const std::string out = InOwnNetworkNamespace([&nft] {
        std::string o;
        // Another program's table, opening 33333 with a rule named as another product might.
        if (RunNft(nft,
                   {"add table inet other ; add chain inet other input { type filter hook input priority 0 ; "
                    "} ; add rule inet other input tcp dport 33333 accept comment \"G\""}) != 0)
            return std::string("foreign table not made");
        DWORD eErr = 0;
        CStringW sErr;
        o += std::string("add=") + (KrAddFirewallRules(eErr, sErr) ? "ok" : W8(sErr)) + "\n";
        // Adding again gives the same single table and rule.
        o += std::string("again=") + (KrAddFirewallRules(eErr, sErr) ? "ok" : W8(sErr)) + "\n";
        // The << and >> marks fence off a listing of several lines, so it can be cut out or
        // compared without the lines around it.
        o += "table<<" + ListTable(nft, "korvelan") + ">>\n";
        o += std::string("remove=") + (KrRemoveFirewallRules(eErr, sErr) ? "ok" : W8(sErr)) + "\n";
        o += "gone<<" + ListTable(nft, "korvelan") + ">>\n";
        o += "other<<" + ListTable(nft, "other") + ">>\n";
        // Removing is expected to succeed also when the table is already gone.
        o += std::string("removeAgain=") + (KrRemoveFirewallRules(eErr, sErr) ? "ok" : W8(sErr)) + "\n";
        return o;
    });
    if (out == "skip")
        GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_NE(out.find("add=ok\n"), std::string::npos) << out;
    EXPECT_NE(out.find("again=ok\n"), std::string::npos) << out;
    // When "table<<" is absent, from is npos and the second search finds nothing either, so the
    // one ASSERT on the end covers both marks.
    const size_t from = out.find("table<<"), to = out.find(">>", from);
    ASSERT_NE(to, std::string::npos) << out;
    const std::string table = out.substr(from, to - from);
    EXPECT_NE(table.find("hook input"), std::string::npos) << table;
    // The ports stand in ascending order as a single set in one rule: Web UI, WebDAV and the two
    // file ports.
    EXPECT_NE(table.find("tcp dport { 41000, 42222, 43333, 43335 } accept comment \"Korvelan Server\""),
              std::string::npos)
        << table;
    EXPECT_EQ(table.find("43334"), std::string::npos) << "never the Manage port\n" << table;
    // Add has run twice by now; a second run that appended instead of replacing would give two.
    EXPECT_EQ(testutil::CountOf(table, "accept comment"), 1u) << table;
    EXPECT_NE(out.find("remove=ok\n"), std::string::npos) << out;
    EXPECT_NE(out.find("gone<<missing>>"), std::string::npos) << out;
    EXPECT_NE(out.find("tcp dport 33333 accept comment \"G\""), std::string::npos) << out;
    EXPECT_NE(out.find("removeAgain=ok\n"), std::string::npos) << out;
    // The host's firewall never saw either table.
    EXPECT_EQ(ListTable(m_nft, "other"), "missing");
}

TEST_F(Firewall, WithoutNftBothFailSayingSo) {
    // The "-" stands for a machine without nft. Both calls must then fail with a text of their own
    // in front of the shared reason.
    KrSetNftProgramForTesting("-");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(KrAddFirewallRules(eErr, sErr));
    EXPECT_EQ(W8(sErr), "Cannot Add firewall rule: nft is not installed: the firewall cannot be changed");
    EXPECT_FALSE(KrRemoveFirewallRules(eErr, sErr));
    EXPECT_EQ(W8(sErr), "Cannot Remove firewall rules: nft is not installed: the firewall cannot be changed");
}

// Works on a settings object alone, with no file, back end or nft, so the choice of ports is
// tested even where the other firewall tests are skipped.
TEST(FirewallPorts, FilePortsWebUiAndWebDavButNeverTheManagePort) {
    NerFileServerSettings st;
    st.m_nKrtpFilePort = 33333;
    st.m_nKrtpFilePort2 = 0;
    st.m_nWebUiPort = 11000;
    st.m_nDavPort = 22222;
    st.m_nKrtpManagePort = 33334;
    // The second file port is 0 and drops out, the Manage port 33334 is left out, and the rest
    // comes back sorted and not in the order of the fields.
    EXPECT_EQ(KrFirewallPorts(st), (std::vector<int32_t>{11000, 22222, 33333}));
    // A listener moved onto the Manage port does not open it; nor do ports out of range, twice.
    st.m_nWebUiPort = 33334;
    st.m_nDavPort = 70000;
    st.m_nKrtpFilePort2 = 33333;
    // Of the candidates 33333, 33333, 33334 and 70000, the repeated one is kept once, 33334 goes
    // because it equals the Manage port, and 70000 because it is above 65535.
    EXPECT_EQ(KrFirewallPorts(st), (std::vector<int32_t>{33333}));
}

} // namespace
