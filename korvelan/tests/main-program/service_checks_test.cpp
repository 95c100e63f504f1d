// The start-up's server and runner checks over the fake service manager: which unit each asks
// about, and which set-up a missing or stopped service leads to: as root the wizard or the
// refresh here, else the elevated copy through the launcher (both stand-ins record).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "korvelan/main-program/service-checks.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include "platform/errors.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "platform/service.h"
#include "platform/users.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-user.h"
#include "portable/tests/support/test_util.h"
#include "synclib/jobs/program-state.h"
#include "synclib/setup/elevated-setup.h"
#include "synclib/setup/runner-services.h"
#include "windows/system/NerSysInfo.h"
#include "windows/system/SafeRegKey.h"

namespace NER::test {
namespace {

std::string W8(const CStringW& text) {
    return testutil::A(NerWideToUtf8(text));
}

std::vector<std::string> g_calls;

void Wizard(const CStringW& user, const CStringW& profile, HWND) {
    g_calls.push_back("wizard " + W8(user) + " " + W8(profile));
}

bool Launch(const CStringW& program, const std::vector<CStringW>& args, bool wait, DWORD&, CStringW&) {
    std::string line = "launch " + W8(program);
    for (const CStringW& a : args)
        line += " [" + W8(a) + "]";
    g_calls.push_back(line + (wait ? " wait" : " no wait"));
    return true;
}

struct CheckCase {
    const char* name;
    bool server; // the server check, else the runner's
    DWORD state; // 0: no such service
    bool root;
    bool startFails;
    std::vector<std::string> calls; // {B} the program folder, {U} the current user, {P} the profile
    DWORD stateAfter;
    const char* error; // the server check's failure ("" none)
};

// clang-format off
const CheckCase kCases[] = {
    {"ServerMissing", true, 0, false, false,
     {"launch {B}/korvelan [/server-config={U}] [/elevated] [/profile={P}] wait"}, 0, ""},
    {"ServerMissingAsRoot", true, 0, true, false, {"wizard {U} {P}"}, 0, ""},
    {"ServerStopped", true, SERVICE_STOPPED, false, false,
     {"launch {B}/korvelan [/server-refresh] [/profile={P}] [/elevated] wait"}, SERVICE_STOPPED, ""},
    {"ServerStoppedAsRootIsRefreshedHere", true, SERVICE_STOPPED, true, false, {}, SERVICE_RUNNING, ""},
    {"ServerThatWillNotStart", true, SERVICE_STOPPED, true, true, {}, SERVICE_STOPPED,
     "ReStarting KrServer: Cannot Start KrServer Service: "},
    {"ServerRunning", true, SERVICE_RUNNING, false, false, {}, SERVICE_RUNNING, ""},
    {"RunnerMissing", false, 0, false, false,
     {"launch {B}/korvelan [/runner-config={U}] [/elevated] [/profile={P}] no wait"}, 0, ""},
    {"RunnerMissingAsRoot", false, 0, true, false, {"wizard {U} {P}"}, 0, ""},
    {"RunnerStopped", false, SERVICE_STOPPED, false, false, {}, SERVICE_STOPPED, ""},
    {"RunnerRunning", false, SERVICE_RUNNING, false, false, {}, SERVICE_RUNNING, ""},
};
// clang-format on

class ServiceChecks : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override {
        // The user's registry, which remembers the set-up offered, is the test's own.
        ::setenv("KR_PLATFORM_ROOT", m_folder.Path("platform").c_str(), 1);
        m_fake = std::make_shared<CNerFakeServiceBackend>();
        NerSetServiceBackend(m_fake);
        m_wasElevated = g_bElevated;
        m_wasProfile = g_sProfileFolder;
        g_sProfileFolder = m_folder.W("profile");
        std::ofstream(m_folder.Path("korvelan")) << "#!/bin/sh\n";
        KrSetSetupProgramFolderForTesting(m_folder.W());
        KrSetElevatedLauncherForTesting(&Launch);
        KrSetConnectSetupWizard(&Wizard);
        KrSetRunnerSetupWizard(&Wizard);
        g_calls.clear();
        // A server set up before: the Connect choice made, an account in its root-only list.
        NerFileServer& server = KrFileServer();
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(server.ComputeServerFolders(m_folder.W("server"), eErr, sErr)) << W8(sErr);
        testutil::WriteAll(m_folder.Path("server/users.tix"), "<AccountList>\n</AccountList>\n");
        ASSERT_EQ(0, ::chmod(m_folder.Path("server/users.tix").c_str(), 0600));
        server.DeleteAllUsers();
        NerFileServerAccount local;
        local.m_sUserID = u"mjyv_yanjq_oh_gj";
        ASSERT_TRUE(server.AddUser(local, sErr)) << W8(sErr);
        server.m_Settings.m_bKrConnectDecided = true;
    }
    void TearDown() override {
        ::unsetenv("KR_PLATFORM_ROOT");
        NerSetServiceBackend(nullptr);
        g_bElevated = m_wasElevated;
        g_sProfileFolder = m_wasProfile;
        KrSetSetupProgramFolderForTesting(CStringW());
        KrSetElevatedLauncherForTesting(nullptr);
        KrSetConnectSetupWizard(nullptr);
        KrSetRunnerSetupWizard(nullptr);
        KrFileServer().DeleteAllUsers();
        KrFileServer().m_Settings = NerFileServerSettings();
    }
    // The server check's hand-overs, run here.
    static std::vector<std::string> CheckHere() {
        g_calls.clear();
        CStringW sErr;
        EXPECT_TRUE(KrServerCheck(sErr)) << W8(sErr);
        return g_calls;
    }
    // The same in a child process that acts as a user for file access, as a user's program
    // does: the process's logs there are the child's to lose.
    static std::vector<std::string> CheckAsAUser() {
        int fds[2];
        if (::pipe(fds) != 0) {
            ADD_FAILURE() << "pipe";
            return {};
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            CNerTokenHolder token(NerTokenOfIds(12345, 12345, {12345}));
            CNerImpersonationScope user(token.Get());
            if (!user.IsActive())
                ::_exit(2);
            g_calls.clear();
            CStringW sErr;
            if (!KrServerCheck(sErr))
                ::_exit(3);
            std::string out;
            for (const std::string& call : g_calls)
                out += call + "\n";
            const bool written = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
            ::_exit(written ? 0 : 4);
        }
        ::close(fds[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::vector<std::string> calls;
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            calls.push_back(text.substr(at, end - at));
        return calls;
    }

    std::shared_ptr<CNerFakeServiceBackend> m_fake;
    testutil::TempFolder m_folder;
    bool m_wasElevated = false;
    CStringW m_wasProfile;
};

TEST_P(ServiceChecks, AskTheUnitAndHandOverWhatIsDue) {
    const CheckCase& c = GetParam();
    g_bElevated = c.root;
    CStringW unit =
        c.server ? CStringW(kKrServerService) : CStringW(kKrRunnerServicePrefix) + NerGetUserName();
    const std::string name = W8(unit);
    NerScError err;
    if (c.state != 0) {
        NerScServiceConfig config;
        config.name = name;
        config.commandLine = "/usr/bin/true";
        ASSERT_TRUE(m_fake->Create(config, err));
        m_fake->SetState(name, c.state);
    }
    if (c.startFails) {
        CNerFakeServiceBackend::Behaviour b;
        b.startFailureCode = 3;
        m_fake->SetBehaviour(name, b);
    }
    CStringW sErr;
    if (c.server)
        EXPECT_EQ(KrServerCheck(sErr), *c.error == 0) << W8(sErr);
    else
        KrRunnerCheck();
    EXPECT_EQ(W8(sErr).rfind(c.error, 0), 0u) << W8(sErr);
    bool asked = false;
    for (const std::string& call : m_fake->Calls())
        asked = asked || call.find(name) != std::string::npos;
    EXPECT_TRUE(asked) << "the check asked about " << name;
    std::vector<std::string> calls;
    for (std::string line : c.calls) {
        const std::pair<const char*, std::string> marks[] = {
            {"{B}", m_folder.Path()}, {"{U}", W8(NerGetDomainUserName())}, {"{P}", m_folder.Path("profile")}};
        for (const auto& [mark, value] : marks)
            for (size_t at; (at = line.find(mark)) != std::string::npos;)
                line.replace(at, 3, value);
        calls.push_back(line);
    }
    EXPECT_EQ(g_calls, calls);
    NerScStatus status;
    const bool exists = m_fake->QueryStatus(name, status, err);
    EXPECT_EQ(exists ? status.currentState : 0u, c.stateAfter);
}

// Without a service manager to ask (no systemd) neither check starts a set-up whose service
// could not be made.
TEST_F(ServiceChecks, AServiceManagerThatCannotBeAskedStartsNoSetUp) {
    for (bool root : {false, true}) {
        g_bElevated = root;
        g_calls.clear();
        m_fake->FailNext("Exists", ERROR_ACCESS_DENIED);
        CStringW sErr;
        EXPECT_TRUE(KrServerCheck(sErr)) << W8(sErr);
        m_fake->FailNext("Exists", ERROR_ACCESS_DENIED);
        KrRunnerCheck();
        EXPECT_TRUE(g_calls.empty()) << (root ? "root: " : "user: ") << g_calls.size();
    }
}

// A running server whose settings say its set-up never ended (the Connect choice not made, or
// no account, also none because the account list's file is not there) gets the set-up all the
// same; an account list the process cannot read (a user's process, the list being root's) tells
// nothing and starts none.
TEST_F(ServiceChecks, ARunningServerWithoutItsSetUpGetsIt) {
    struct Case {
        const char* what;
        bool decided;
        bool account;
        bool asAUser; // the check runs with a user's file rights
        bool setUp;
        bool noList = false; // the account list's file is not there at all
    };
    const Case cases[] = {
        {"set up", true, true, false, false},
        {"the choice not made", false, true, false, true},
        {"the choice not made, as a user", false, true, true, true},
        {"no account", true, false, false, true},
        {"no account that a user could see", true, false, true, false},
        {"no account list at all", true, false, false, true, true},
    };
    if (::geteuid() != 0)
        GTEST_SKIP() << "a user's file rights are taken as root";
    const std::string name = W8(CStringW(kKrServerService));
    NerScServiceConfig config;
    config.name = name;
    config.commandLine = "/usr/bin/true";
    NerScError err;
    ASSERT_TRUE(m_fake->Create(config, err));
    m_fake->SetState(name, SERVICE_RUNNING);
    ASSERT_EQ(0, ::chmod(m_folder.Path().c_str(), 0755));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NerFileServer& server = KrFileServer();
        server.m_Settings.m_bKrConnectDecided = c.decided;
        server.DeleteAllUsers();
        CStringW sErr;
        if (c.account) {
            NerFileServerAccount local;
            local.m_sUserID = u"mjyv_yanjq_oh_gj";
            ASSERT_TRUE(server.AddUser(local, sErr)) << W8(sErr);
        }
        if (c.noList)
            ASSERT_EQ(0, ::unlink(W8(server.GetUsersPath()).c_str())) << W8(server.GetUsersPath());
        // Each case is a user's first start.
        NerRegDeleteValue(HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Korvelan", u"ConnectSetupOffered");
        const std::vector<std::string> calls = c.asAUser ? CheckAsAUser() : CheckHere();
        ASSERT_EQ(calls.size(), c.setUp ? 1u : 0u) << testing::PrintToString(calls);
        if (c.setUp) {
            EXPECT_EQ(calls[0].rfind("launch " + m_folder.Path("korvelan") + " [/server-config=", 0), 0u)
                << calls[0];
            const std::string end = "] [/elevated] [/profile=" + m_folder.Path("profile") + "] wait";
            EXPECT_EQ(calls[0].substr(calls[0].size() - std::min(calls[0].size(), end.size())), end);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceChecks, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace NER::test
