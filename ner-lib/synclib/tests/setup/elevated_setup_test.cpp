// The elevated set-ups: the portable profile refuses them, root runs the registered wizard in
// this process, any other user starts the installed program through the launcher with the
// set-up's switches, and the refresh as root stops, rewrites and starts kr-server's service
// against the fake service back end, failing when the service cannot be made.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/service.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-user.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/tests/support/test_util.h"
#include "synclib/jobs/program-state.h"
#include "synclib/setup/elevated-setup.h"
#include "synclib/setup/runner-services.h"
#include "synclib/setup/server-service.h"
#include "windows/system/NerSysInfo.h"

namespace {

using testutil::A;

std::string W8(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

// What the stand-ins saw, one line a call.
std::vector<std::string> g_seen;
bool g_launchFails = false;

// Stands in for the window program's wizard. The parent is noted just as present or absent, which
// is enough to show that the caller's window was handed on.
void ConnectWizard(const CStringW& sUser, const CStringW& sProfile, HWND hParent) {
    g_seen.push_back("connect wizard " + W8(sUser) + " " + W8(sProfile) +
                     (hParent ? " parent" : " no parent"));
}

void RunnerWizard(const CStringW& sUser, const CStringW& sProfile, HWND hParent) {
    g_seen.push_back("runner wizard " + W8(sUser) + " " + W8(sProfile) +
                     (hParent ? " parent" : " no parent"));
}

// Stands in for the real elevation, so no test asks for a password. Each argument gets its own
// brackets: "[/elevated] [/profile=x]" shows two arguments, where one joined string would show a
// single pair.
bool Launcher(const CStringW& program, const std::vector<CStringW>& args, bool bWait, DWORD& eErr,
              CStringW& sErr) {
    std::string line = "launch " + W8(program);
    for (const CStringW& a : args)
        line += " [" + W8(a) + "]";
    g_seen.push_back(line + (bWait ? " wait" : " no wait"));
    // The error outputs are written on failure alone. The text set below must reach the caller
    // unchanged, which the ElevationDeclined case checks.
    if (!g_launchFails)
        return true;
    eErr = 1223;
    sErr = u"The user declined the administrator's password";
    return false;
}

enum class Entry { Server, Runner, Refresh };

// One row of the table: the conditions in which an entry point is called, then the result, the
// error and the recorded calls expected from it. The marks in braces stand for values known only
// at run time and are filled in by Fill.
struct ElevateCase {
    const char* name;
    Entry entry;
    bool portable;
    bool root;
    bool wizards;     // the window program registered its wizards
    bool program;     // the installed program file is there
    bool launchFails; // pkexec refused
    bool wait;
    bool ok;
    const char* error;             // the start of the error text ("" none); {F}: the program folder
    std::vector<std::string> seen; // {F}: the program folder, {U}: the current DOMAIN\user, {P}: profile
};

// These strings must stay above kCases, which keeps pointers from their c_str(). Objects of one
// source file are initialized in the order of their definition, so moving them below would have
// the table read strings not yet built.
const std::string kProfile = "/home/bob/.config/korvelan";
const std::string kConnectPortable =
    "Korvelan Connect cannot be setup from KorvelanZov, it can be done only from installed Korvelan";
const std::string kRunnerPortable =
    "Korvelan Connect/Runner cannot be setup from KorvelanZov, it can be done only from installed Korvelan";

// clang-format off
const ElevateCase kCases[] = {
    {"ServerPortable", Entry::Server, true, true, true, true, false, true, false, kConnectPortable.c_str(), {}},
    {"RunnerPortable", Entry::Runner, true, false, true, true, false, true, false, kRunnerPortable.c_str(), {}},
    {"RefreshPortable", Entry::Refresh, true, false, true, true, false, true, false, kConnectPortable.c_str(), {}},
    {"ServerAsRootRunsTheWizardHere", Entry::Server, false, true, true, false, false, true, true, "",
     {"connect wizard HOST\\bob {P} parent"}},
    {"RunnerAsRootRunsTheWizardHere", Entry::Runner, false, true, true, false, false, false, true, "",
     {"runner wizard HOST\\bob {P} parent"}},
    {"RootWithoutAWizard", Entry::Server, false, true, false, true, false, true, false,
     "This program cannot show the set-up", {}},
    {"ServerStartsTheElevatedCopy", Entry::Server, false, false, true, true, false, true, true, "",
     {"launch {F}/korvelan [/server-config={U}] [/elevated] [/profile={P}] wait"}},
    {"RunnerStartsTheElevatedCopyWithoutWaiting", Entry::Runner, false, false, true, true, false, false, true, "",
     {"launch {F}/korvelan [/runner-config={U}] [/elevated] [/profile={P}] no wait"}},
    {"RefreshStartsTheElevatedCopy", Entry::Refresh, false, false, true, true, false, true, true, "",
     {"launch {F}/korvelan [/server-refresh] [/profile={P}] [/elevated] wait"}},
    {"ProgramMissing", Entry::Server, false, false, true, false, false, true, false,
     "Korvelan is not found: {F}/korvelan", {}},
    {"RefreshProgramMissing", Entry::Refresh, false, false, true, false, false, true, false,
     "Korvelan is not found: {F}/korvelan", {}},
    {"ElevationDeclined", Entry::Runner, false, false, true, true, true, true, false,
     "The user declined the administrator's password",
     {"launch {F}/korvelan [/runner-config={U}] [/elevated] [/profile={P}] wait"}},
};
// clang-format on

class ElevatedSetup : public ::testing::TestWithParam<ElevateCase> {
protected:
    // The code under test reads process-wide state, so the old values are saved before anything is
    // replaced. The program folder is an empty temporary one: the program counts as missing until
    // a test writes it there.
    void SetUp() override {
        m_wasElevated = g_bElevated;
        m_wasPortable = g_bPortableApp;
        m_oldProfile = g_sProfileFolder;
        g_sProfileFolder = NerUtf8ToWide(kProfile.c_str());
        KrSetSetupProgramFolderForTesting(m_folder.W());
        KrSetElevatedLauncherForTesting(&Launcher);
        m_fake = std::make_shared<CNerFakeServiceBackend>();
        NerSetServiceBackend(m_fake);
        g_seen.clear();
        g_launchFails = false;
    }
    void TearDown() override {
        g_bElevated = m_wasElevated;
        g_bPortableApp = m_wasPortable;
        g_sProfileFolder = m_oldProfile;
        KrSetSetupProgramFolderForTesting(CStringW());
        KrSetElevatedLauncherForTesting(nullptr);
        KrSetConnectSetupWizard(nullptr);
        KrSetRunnerSetupWizard(nullptr);
        NerSetServiceBackend(nullptr);
    }
    std::string Fill(std::string text) const {
        const std::pair<const char*, std::string> marks[] = {
            {"{F}", m_folder.Path()}, {"{U}", W8(NerGetDomainUserName())}, {"{P}", kProfile}};
        // Each mark is three characters long, hence the 3, and is replaced wherever it occurs:
        // with the folder /tmp/x, "{F}/korvelan" becomes "/tmp/x/korvelan". A value must not
        // contain its own mark, or the inner loop would not end.
        for (const auto& [mark, value] : marks)
            for (size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, 3, value);
        return text;
    }

    testutil::TempFolder m_folder;
    std::shared_ptr<CNerFakeServiceBackend> m_fake;
    bool m_wasElevated = false;
    bool m_wasPortable = false;
    CStringW m_oldProfile;
};

// The expected order of decisions can be read from the table: portable is refused even for root,
// root needs a wizard but no program file, and any other user needs the program file even though
// the wizards are registered.
TEST_P(ElevatedSetup, RefusesRunsHereOrStartsTheElevatedCopy) {
    const ElevateCase& c = GetParam();
    g_bPortableApp = c.portable;
    g_bElevated = c.root;
    g_launchFails = c.launchFails;
    if (c.wizards) {
        KrSetConnectSetupWizard(&ConnectWizard);
        KrSetRunnerSetupWizard(&RunnerWizard);
    }
    if (c.program)
        testutil::WriteAll(m_folder.Path("korvelan"), "#!/bin/sh\n");
    // Created before the call, so that the routine's log line is there to be read afterwards.
    testutil::MainLogFile log;
    const HWND parent = reinterpret_cast<HWND>(0x1234);
    CStringW sErr;
    bool ok = false;
    const char* routine = "";
    switch (c.entry) {
    case Entry::Server:
        routine = "KrElevateServerSetup";
        ok = KrElevateServerSetup(c.wait, u"HOST\\bob", g_sProfileFolder, parent, sErr);
        break;
    case Entry::Runner:
        routine = "KrElevateRunnerSetup";
        ok = KrElevateRunnerSetup(c.wait, u"HOST\\bob", g_sProfileFolder, parent, sErr);
        break;
    case Entry::Refresh:
        routine = "KrElevateRefreshStartKrServer";
        // The refresh takes no user, profile or window. The /profile switch expected in its launch
        // line therefore has to come from g_sProfileFolder, set in SetUp.
        ok = KrElevateRefreshStartKrServer(c.wait, sErr);
        break;
    }
    EXPECT_EQ(ok, c.ok) << W8(sErr);
    EXPECT_EQ(W8(sErr), Fill(c.error));
    std::vector<std::string> seen;
    for (const std::string& line : c.seen)
        seen.push_back(Fill(line));
    // Comparing the whole lists checks the number and order of calls too. For a refused case the
    // expected list is empty, so neither a wizard nor the launcher may have been reached.
    EXPECT_EQ(g_seen, seen);
    // Every failure is logged by its routine; nothing of the service was touched on the way.
    if (!c.ok)
        EXPECT_NE(log.Text().find(std::string(routine) + ": err=" + Fill(c.error) + "\n"), std::string::npos)
            << log.Text();
    // This holds for every row because the table has no refresh as root. That one does change the
    // service and has its own test below.
    EXPECT_TRUE(m_fake->Calls().empty());
}

// The name of each row becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Entries, ElevatedSetup, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The refresh as root, over a service in each state and with a failing step.
struct RefreshCase {
    // One row of the refresh table: the service as found, the step that goes wrong, and what the
    // caller and the service manager must show afterwards.
    const char* name;
    DWORD state;            // 0: not installed
    const char* failNext;   // an operation of the back end that fails once ("" none)
    DWORD startFailureCode; // the service ends at once with this code instead of running
    bool ok;
    const char* error;
    DWORD stateAfter; // 0: still not installed
};

const RefreshCase kRefreshCases[] = {
    {"NotInstalledIsCreatedAndStarted", 0, "", 0, true, "", SERVICE_RUNNING},
    {"StoppedIsUpdatedAndStarted", SERVICE_STOPPED, "", 0, true, "", SERVICE_RUNNING},
    {"RunningIsStoppedUpdatedAndStartedAgain", SERVICE_RUNNING, "", 0, true, "", SERVICE_RUNNING},
    // The service could not be made: the refresh says so instead of succeeding.
    {"CreateFails", 0, "Create", 0, false, "Creating Server Service: ", 0},
    {"UpdateFails", SERVICE_STOPPED, "WriteConfig", 0, false, "Creating Server Service: ", SERVICE_STOPPED},
    {"StartFails", SERVICE_STOPPED, "", 7, false, "Cannot Start KrServer Service: ", SERVICE_STOPPED},
    // A stop that fails is no reason to leave the service unrewritten.
    {"StopFailsAndTheRefreshGoesOn", SERVICE_RUNNING, "Stop", 0, true, "", SERVICE_RUNNING},
};

// A suite of its own that reuses the fixture's set-up and clean-up. The base class takes
// parameters, but a TEST_F has none, so GetParam() must not be called here.
class RefreshAsRoot : public ElevatedSetup {};

TEST_F(RefreshAsRoot, StepsAgainstTheServiceManager) {
    const std::string name = W8(kKrServerServiceName);
    for (const RefreshCase& c : kRefreshCases) {
        // All rows run inside one test, and SetUp runs once for it. Each row therefore needs a new
        // back end, or the service and the planned failures of the row before would still be
        // there.
        m_fake = std::make_shared<CNerFakeServiceBackend>();
        NerSetServiceBackend(m_fake);
        g_bElevated = true;
        g_bPortableApp = false;
        NerScError err;
        if (c.state != 0) {
            // The name is the real one, but the display name and command line differ from those
            // checked below, so a refresh that merely restarted the service would not pass.
            NerScServiceConfig old;
            old.name = name;
            old.displayName = "old";
            old.commandLine = "\"/old/kr-server\" /service";
            ASSERT_TRUE(m_fake->Create(old, err));
            m_fake->SetState(name, c.state);
        }
        if (c.startFailureCode != 0) {
            CNerFakeServiceBackend::Behaviour b;
            b.startFailureCode = c.startFailureCode;
            m_fake->SetBehaviour(name, b);
        }
        // Planned after the old service is in place. Set earlier, the single failure could be used
        // up by the test's own Create instead of by the refresh.
        if (*c.failNext)
            m_fake->FailNext(c.failNext, ERROR_ACCESS_DENIED);
        CStringW sErr;
        EXPECT_EQ(KrElevateRefreshStartKrServer(true, sErr), c.ok) << c.name << ": " << W8(sErr);
        // rfind with position 0 can match at the start alone, so this tests for a prefix. An empty
        // c.error matches any text, which means that the rows expected to succeed do not check
        // sErr.
        EXPECT_EQ(W8(sErr).rfind(c.error, 0), 0u) << c.name << ": " << W8(sErr);
        // The text must go on after the prefix: "Creating Server Service: " has 25 characters, so
        // a message of exactly that length, with no reason behind it, fails.
        if (!c.ok)
            EXPECT_GT(sErr.GetLength(), CStringW(NerUtf8ToWide(c.error)).GetLength())
                << c.name << ": the reason";
        NerScStatus status;
        // The result of the query doubles as the test for existence: after CreateFails there must
        // be no service at all, not a stopped one.
        const bool exists = m_fake->QueryStatus(name, status, err);
        EXPECT_EQ(exists, c.stateAfter != 0) << c.name;
        if (exists)
            EXPECT_EQ(status.currentState, c.stateAfter) << c.name;
        // Checked for created and updated services alike, so both ways must end in the same
        // configuration. The quotes in the command line keep a program path with spaces in one
        // piece.
        if (c.ok) {
            NerScServiceConfig config;
            ASSERT_TRUE(m_fake->ReadConfig(name, config, err)) << c.name;
            EXPECT_EQ(config.displayName, "Korvelan Server") << c.name;
            EXPECT_EQ(config.commandLine, "\"" + m_folder.Path() + "/kr-server\" /service") << c.name;
            EXPECT_EQ(config.account, "") << c.name << ": runs as root";
        }
        // Root does the work in this process, so the launcher must stay unused. The list is not
        // cleared between rows: a launch in one row also fails the rows after it, and the first
        // failure names the cause.
        EXPECT_TRUE(g_seen.empty()) << c.name << ": no second process";
    }
}

} // namespace
