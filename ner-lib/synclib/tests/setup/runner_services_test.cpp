// The runner services of the local accounts against the fake service back end: which accounts
// count, what a rewrite gives a unit and what it keeps, which units are started, stopped and
// removed, and the refresh after changed server settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"
#include "platform/errors.h"
#include "platform/service.h"
#include "platform/users.h"
#include "synclib/setup/runner-services.h"

namespace {

using testutil::A;

// Runs the runner-service calls against a fake service back end that records what is asked of it.
// SetUp redirects account lookups to a passwd and a group file of the fixture, sets the program
// folder, and lets Prepare install one unit for each account plus one without an account. The
// tests then judge a call both by the configuration and state left in the back end and by the
// recorded calls. Back end, account files and program folder are set through free functions and
// outlive the fixture, so TearDown has to undo all three.
std::string W8(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

class RunnerServices : public ::testing::Test {
protected:
    void SetUp() override {
        // No folder is made for carl although the passwd text names one, which is how carl comes
        // to have no home. The daemon account does get a folder, so a missing home cannot be the
        // reason it is left out.
        for (const char* home : {"alice", "bert", "daemon"})
            std::filesystem::create_directories(m_folder.Path(home));
        const std::string passwd = m_folder.Path("passwd"), group = m_folder.Path("group");
        testutil::WriteAll(passwd, "alice:x:1001:1001::" + Home("alice") + ":/bin/sh\n" +
                                       "bert:x:1002:1002::" + Home("bert") + ":/bin/sh\n" +
                                       "carl:x:1003:1003::" + Home("carl") + ":/bin/sh\n" +
                                       "daemon:x:999:999::" + Home("daemon") + ":/bin/sh\n");
        testutil::WriteAll(group, "alice:x:1001:\nbert:x:1002:\ncarl:x:1003:\ndaemon:x:999:\n");
        NerSetAccountFilesForTesting(passwd.c_str(), group.c_str());
        KrSetSetupProgramFolderForTesting(u"/opt/korvelan/bin");
        Prepare();
    }
    // Puts a new back end in place of the old one, so units, states, injected failures and
    // recorded calls all start afresh. SetUp calls it once, and tests that loop over cases call it
    // again for each case.
    void Prepare() {
        m_fake = std::make_shared<CNerFakeServiceBackend>();
        // alice's runner is stopped, bert's runs; carl has no home, daemon is a system account.
        for (const char* account : {"alice", "bert", "carl", "daemon"})
            AddUnit(std::string("korvelan-runner@") + account, account);
        // This unit has neither an @ part nor an account; the removal test expects it to go
        // whatever the flag says.
        AddUnit("korvelan-runner", "");
        m_fake->SetState("korvelan-runner@bert", SERVICE_RUNNING);
        NerSetServiceBackend(m_fake);
    }
    void TearDown() override {
        NerSetServiceBackend(nullptr);
        NerSetAccountFilesForTesting(nullptr, nullptr);
        KrSetSetupProgramFolderForTesting(CStringW());
    }

    std::string Home(const char* account) const { return m_folder.Path(account); }

    // The display name and command line differ from what the setup code writes, so a unit that
    // still shows /usr/old was not rewritten. A failing ASSERT leaves only this helper, and the
    // caller goes on.
    void AddUnit(const std::string& name, const std::string& account) {
        NerScServiceConfig config;
        config.name = name;
        config.displayName = "old " + name;
        config.commandLine = "\"/usr/old/krcli\" /runner-service=\"/old\"";
        config.account = account;
        NerScError err;
        ASSERT_TRUE(m_fake->Create(config, err)) << name;
    }

    // A failed read is recorded as a test failure and yields a default configuration, so the
    // comparisons after it still run.
    NerScServiceConfig Config(const std::string& name) const {
        NerScServiceConfig config;
        NerScError err;
        EXPECT_TRUE(m_fake->ReadConfig(name, config, err)) << name;
        return config;
    }

    DWORD State(const std::string& name) const {
        NerScStatus status;
        NerScError err;
        EXPECT_TRUE(m_fake->QueryStatus(name, status, err)) << name;
        return status.currentState;
    }

    // The calls of one operation, each with its service's name.
    std::vector<std::string> Calls(const char* operation) const {
        std::vector<std::string> out;
        // The space ends the operation's name, so a longer name that starts the same way does not
        // match: "Start korvelan-runner@alice" gives "korvelan-runner@alice". The Create calls
        // made by Prepare are in the record too.
        const std::string prefix = std::string(operation) + " ";
        for (const std::string& call : m_fake->Calls())
            if (call.rfind(prefix, 0) == 0)
                out.push_back(call.substr(prefix.size()));
        return out;
    }

    // The expected text is spelled out here instead of being taken from the code under test, so a
    // change of program, switch or folder shows up as a difference.
    std::string RunnerCommandLine(const char* account) const {
        return "\"/opt/korvelan/bin/krcli\" /runner-service=\"" + Home(account) + "/.config/korvelan\"";
    }

    testutil::TempFolder m_folder{"kr-runners"};
    std::shared_ptr<CNerFakeServiceBackend> m_fake;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(RunnerServices, LocalAccountsArePeopleWithAHome) {
    std::vector<NerAccount> accounts;
    ASSERT_TRUE(KrListLocalAccounts(accounts));
    std::vector<std::string> names;
    for (const NerAccount& a : accounts)
        names.push_back(a.name);
    // The vectors are compared whole, so the order counts as well. Carl drops out for want of a
    // home folder, and daemon, with uid 999, as a system account.
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "bert"}));
    EXPECT_EQ(W8(KrRunnerServiceName(u"alice")), "korvelan-runner@alice");
}

// The update after a new version: the stopped unit gets the new program and keeps running as
// its account (an empty account would be root); the running one is not touched at all.
TEST_F(RunnerServices, UpdateRewritesStoppedUnitsAsTheirAccountAndLeavesRunningOnes) {
    EXPECT_TRUE(KrUpdateAllKrServices(m_eErr, m_sErr));
    const NerScServiceConfig alice = Config("korvelan-runner@alice");
    EXPECT_EQ(alice.commandLine, RunnerCommandLine("alice"));
    EXPECT_EQ(alice.account, "alice") << "the jobs of alice would run as root";
    EXPECT_EQ(alice.displayName, "Korvelan Runner alice");
    EXPECT_EQ(alice.description, "Korvelan Runner runs Korvelan jobs in Unattended Auto mode");

    EXPECT_EQ(Config("korvelan-runner@bert").commandLine, "\"/usr/old/krcli\" /runner-service=\"/old\"");
    // The exact list also shows that the units of carl and daemon and the one without an account
    // were not written, although they are stopped like alice's.
    EXPECT_EQ(Calls("WriteConfig"), (std::vector<std::string>{"korvelan-runner@alice"}));
    EXPECT_TRUE(Calls("Start").empty());
    EXPECT_TRUE(Calls("Stop").empty());
    EXPECT_EQ(State("korvelan-runner@alice"), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(RunnerServices, StartStartsTheStoppedRunnersOfLocalAccounts) {
    EXPECT_TRUE(KrStartRunnerServices(m_eErr, m_sErr));
    // Bert's runner is already running and gets no second request; those of carl and daemon are
    // stopped, but their accounts are not in the list of local accounts.
    EXPECT_EQ(Calls("Start"), (std::vector<std::string>{"korvelan-runner@alice"}));
    EXPECT_EQ(State("korvelan-runner@alice"), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(State("korvelan-runner@daemon"), static_cast<DWORD>(SERVICE_STOPPED));
}

// Stopping stops every per-account runner, of any account; the old single runner goes either way.
TEST_F(RunnerServices, StopStopsEveryRunnerAndRemovesTheOldOneAlways) {
    struct Case {
        bool remove;
        bool runnersRemain;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        // The first round stops the runners and removes the old unit, so the second needs the full
        // set again to show what the flag does.
        Prepare();
        EXPECT_TRUE(KrStopRemoveRunnerServices(c.remove, m_eErr, m_sErr)) << W8(m_sErr);
        NerScError err;
        for (const char* account : {"alice", "bert", "carl", "daemon"}) {
            const std::string name = std::string("korvelan-runner@") + account;
            EXPECT_EQ(m_fake->Exists(name, err), c.runnersRemain) << name << " remove=" << c.remove;
            if (c.runnersRemain) {
                EXPECT_EQ(State(name), static_cast<DWORD>(SERVICE_STOPPED)) << name;
            }
        }
        EXPECT_FALSE(m_fake->Exists("korvelan-runner", err)) << "remove=" << c.remove;
    }
}

// After changed server settings each runner is stopped, rewritten as its account and started;
// a named user limits it to that one.
TEST_F(RunnerServices, RefreshRestartsRunnersAsTheirAccounts) {
    EXPECT_TRUE(KrRefreshRunnerServices(u"bert", m_eErr, m_sErr)) << W8(m_sErr);
    // Naming bert keeps the call away from alice, whose account would count as well.
    EXPECT_EQ(Calls("WriteConfig"), (std::vector<std::string>{"korvelan-runner@bert"}));
    const NerScServiceConfig bert = Config("korvelan-runner@bert");
    EXPECT_EQ(bert.commandLine, RunnerCommandLine("bert"));
    EXPECT_EQ(bert.account, "bert");
    EXPECT_EQ(State("korvelan-runner@bert"), static_cast<DWORD>(SERVICE_RUNNING));
    // One copy of the record serves both searches, so comparing the iterators compares the order
    // of the calls. Stop has to come first, since the new configuration is to be used by the next
    // start.
    const std::vector<std::string> calls = m_fake->Calls();
    const auto stop = std::find(calls.begin(), calls.end(), "Stop korvelan-runner@bert");
    const auto start = std::find(calls.begin(), calls.end(), "Start korvelan-runner@bert");
    ASSERT_NE(stop, calls.end());
    EXPECT_LT(stop, start);

    // An empty user means all local accounts. Alice's runner was stopped before this call and is
    // running after it, so a refresh also starts runners that were not up, while daemon's unit
    // keeps its old command line.
    EXPECT_TRUE(KrRefreshRunnerServices(u"", m_eErr, m_sErr)) << W8(m_sErr);
    EXPECT_EQ(Config("korvelan-runner@alice").account, "alice");
    EXPECT_EQ(State("korvelan-runner@alice"), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(Config("korvelan-runner@daemon").commandLine, "\"/usr/old/krcli\" /runner-service=\"/old\"");

    // The failure is used up by the next WriteConfig, which is the one for alice; the message must
    // then open with the text that says what could not be done.
    m_fake->FailNext("WriteConfig", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(KrRefreshRunnerServices(u"alice", m_eErr, m_sErr));
    EXPECT_EQ(W8(m_sErr).rfind("Cannot Update KrRunner service: ", 0), 0u) << W8(m_sErr);
}

// A runner made for an account runs as that account over the folder given; an old unit of the
// name is replaced when asked, else updated in place; a failure names the service.
TEST_F(RunnerServices, CreateMakesTheAccountsRunnerOrUpdatesTheOneThere) {
    const std::string folder = Home("alice") + "/.config/korvelan";
    struct Case {
        const char* what;
        bool stopDeleteFirst;
        const char* failing; // the back end's operation that fails, or null
        bool ok;
        // Operation names in order, without the service and without the calls that only read.
        std::vector<std::string> calls;
    };
    // In the refused case the list ends at Create, so nothing may be written after that failure.
    const Case cases[] = {
        {"updated in place", false, nullptr, true, {"WriteConfig", "WriteConfig"}},
        {"stopped, deleted and made anew",
         true,
         nullptr,
         true,
         {"Stop", "Delete", "Create", "WriteConfig", "WriteConfig"}},
        {"the back end refuses", true, "Create", false, {"Stop", "Delete", "Create"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        // The unit is running in every case, so the in-place update is shown to leave it
        // unstopped, while the replacing one has to stop it before deleting it.
        m_fake->SetState("korvelan-runner@alice", SERVICE_RUNNING);
        if (c.failing != nullptr)
            m_fake->FailNext(c.failing, ERROR_ACCESS_DENIED);
        // Prepare has already recorded five Create calls of its own; counting from here keeps them
        // out of the comparison.
        const size_t before = m_fake->Calls().size();
        // The error text is a member of the fixture and would otherwise carry over from the case
        // before.
        m_sErr.Empty();
        EXPECT_EQ(KrCreateRunnerService(u"korvelan-runner@alice", NerUtf8ToWide(folder.c_str()), u"alice",
                                        u"pw-alice", c.stopDeleteFirst, m_eErr, m_sErr),
                  c.ok);
        std::vector<std::string> calls;
        const std::vector<std::string> all = m_fake->Calls();
        for (size_t i = before; i < all.size(); ++i) {
            const std::string& call = all[i];
            // Keeps the text before the first space: "Create korvelan-runner@alice" becomes
            // "Create".
            const std::string op = call.substr(0, call.find(' '));
            // Lookups are left out so that the test fixes the changes made, not how often the code
            // looks.
            if (op != "Exists" && op != "ReadConfig" && op != "QueryStatus")
                calls.push_back(op);
        }
        EXPECT_EQ(calls, c.calls);
        if (!c.ok) {
            EXPECT_EQ(W8(m_sErr),
                      "Creating Runner Service korvelan-runner@alice: injected failure of Create: "
                      "Permission denied (error 5)");
            // The old unit was deleted before Create failed, so there is no configuration left to
            // read for this case.
            continue;
        }
        const NerScServiceConfig alice = Config("korvelan-runner@alice");
        EXPECT_EQ(alice.displayName, "Korvelan Runner alice");
        EXPECT_EQ(alice.commandLine, "\"/opt/korvelan/bin/krcli\" /runner-service=\"" + folder + "\"");
        // A unit made anew carries the account in its ".\" form, while after an update in place it
        // reads as AddUnit set it.
        EXPECT_EQ(alice.account, c.stopDeleteFirst ? ".\\alice" : "alice");
        if (c.stopDeleteFirst) {
            EXPECT_EQ(alice.description, "Korvelan Runner runs Korvelan jobs in Unattended Auto mode");
            EXPECT_EQ(alice.startType, static_cast<DWORD>(SERVICE_AUTO_START));
        }
    }
}

} // namespace
