// The service client over the fake back end: its virtual clock shows every wait, and its call
// record shows what was changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "portable/system/ner-log.h"
#include "portable/system/ner-service.h"
#include "platform/errors.h"
#include "platform/service.h"
#include "portable/tests/support/test_util.h"

namespace {

std::string Narrow(const CStringW& s) {
    return testutil::A(NER::NerWideToUtf8(s));
}

class ServiceClient : public ::testing::Test {
protected:
    void SetUp() override {
        m_fake = std::make_shared<CNerFakeServiceBackend>();
        NerSetServiceBackend(m_fake);
        NerMainLog().SetFolder(m_tmp.W());
        NerMainLog().SetFileName(u"svc.log");
    }
    void TearDown() override {
        NerSetServiceBackend(nullptr);
        NerMainLog().CloseFile(true);
        NerMainLog().SetFolder(u"");
    }
    std::string Log() { return testutil::ReadAll(m_tmp.Path("svc.log")); }
    bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
    NerScServiceConfig Config(const char* name) {
        NerScServiceConfig config;
        NerScError err;
        EXPECT_TRUE(m_fake->ReadConfig(name, config, err)) << name;
        return config;
    }
    bool Create(const char16_t* name) {
        DWORD eErr = 0;
        CStringW sErr;
        return NerServiceCreate(name, u"Display", u"Description", u"/opt/kr/kr-server -service", u"", u"",
                                eErr, sErr);
    }
    int Calls(const std::string& operation) {
        auto calls = m_fake->Calls();
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.rfind(operation + " ", 0) == 0;
        }));
    }

    testutil::TempFolder m_tmp{"kr-svc"};
    std::shared_ptr<CNerFakeServiceBackend> m_fake;
};

} // namespace

TEST_F(ServiceClient, AServiceIsCreatedStartedQueriedStoppedAndRemoved) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerServiceCreate(u"KrServer", u"Korvelan Server", u"Syncs files",
                                 u"/opt/kr/kr-server -service", u"", u"", eErr, sErr))
        << Narrow(sErr);
    NerScServiceConfig config = Config("KrServer");
    EXPECT_EQ("Korvelan Server", config.displayName);
    EXPECT_EQ("Syncs files", config.description);
    EXPECT_EQ(SERVICE_AUTO_START, config.startType);
    EXPECT_EQ(SERVICE_WIN32_OWN_PROCESS, config.serviceType);
    EXPECT_TRUE(config.delayedAutoStart);
    EXPECT_TRUE(Logged("Created Service name=KrServer exe=/opt/kr/kr-server -service\r\n"));

    bool exists = false, running = true;
    ASSERT_TRUE(NerServiceQueryState(u"KrServer", exists, running, sErr));
    EXPECT_TRUE(exists);
    EXPECT_FALSE(running);

    ASSERT_TRUE(NerServiceStartAndWait(u"KrServer", 30000, eErr, sErr)) << Narrow(sErr);
    EXPECT_TRUE(Logged("Started Service KrServer\r\n"));
    ASSERT_TRUE(NerServiceQueryState(u"KrServer", exists, running, sErr));
    EXPECT_TRUE(running);

    ASSERT_TRUE(NerServiceStopAndWait(u"KrServer", 30000, false, eErr, sErr)) << Narrow(sErr);
    EXPECT_TRUE(Logged("Service Stopped: KrServer\r\n"));
    ASSERT_TRUE(NerServiceQueryState(u"KrServer", exists, running, sErr));
    EXPECT_TRUE(exists);
    EXPECT_FALSE(running);

    ASSERT_TRUE(NerServiceStopAndWait(u"KrServer", 30000, true, eErr, sErr)) << Narrow(sErr);
    EXPECT_TRUE(Logged("NerServiceStopAndWait: Not Running: service=KrServer\r\n"));
    EXPECT_TRUE(Logged("Service Deleted: KrServer\r\n"));
    ASSERT_TRUE(NerServiceQueryState(u"KrServer", exists, running, sErr));
    EXPECT_FALSE(exists);
    EXPECT_TRUE(m_fake->Sleeps().empty());
}

TEST_F(ServiceClient, AnAccountWithoutADomainIsOneOfThisComputer) {
    struct Case {
        const char16_t* account;
        const char* passed;
    };
    const Case cases[] = {{u"user1", ".\\user1"}, {u"CORP\\user1", "CORP\\user1"}, {u"", ""}};
    int n = 0;
    for (const Case& c : cases) {
        CStringW name;
        name.Format(u"Kr%d", n++);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerServiceCreate(name, u"D", u"", u"/opt/kr/x", c.account, u"secret", eErr, sErr));
        EXPECT_EQ(c.passed, Config(Narrow(name).c_str()).account);
    }
}

// A runner service's command line can carry its account's password: the log never shows it.
TEST_F(ServiceClient, PasswordsInTheCommandLineAreMaskedInTheLog) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerServiceCreateOrUpdate(u"KrRunner", u"D", u"", u"/opt/kr/kr-runner /sys-passwd=hunter2 /x",
                                         u"", u"", eErr, sErr));
    ASSERT_TRUE(NerServiceCreateOrUpdate(
        u"KrRunner", u"D", u"", u"/opt/kr/kr-runner \"/cc-acct-pwd=s3 cr3t\"", u"", u"", eErr, sErr));
    EXPECT_TRUE(Logged("Created Service name=KrRunner exe=/opt/kr/kr-runner /sys-passwd=... /x\r\n"))
        << Log();
    EXPECT_TRUE(Logged("Updated Service name=KrRunner exe=/opt/kr/kr-runner \"/cc-acct-pwd=...\"\r\n"))
        << Log();
    EXPECT_EQ(Log().find("hunter2"), std::string::npos);
    EXPECT_EQ(Log().find("cr3t"), std::string::npos);
    // The service itself gets its command line as it was given.
    EXPECT_EQ("/opt/kr/kr-runner \"/cc-acct-pwd=s3 cr3t\"", Config("KrRunner").commandLine);
}

TEST_F(ServiceClient, CreateOrUpdateCreatesChangesOnlyARealDifferenceAndTurnsOnTheDelayedStart) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerServiceCreateOrUpdate(u"Kr", u"Display", u"Desc", u"/opt/kr/kr-server -service", u"", u"",
                                         eErr, sErr));
    EXPECT_TRUE(Logged("Created Service name=Kr exe=/opt/kr/kr-server -service"));
    int writes = Calls("WriteConfig");

    // Only the case differs: nothing is written, nothing logged.
    ASSERT_TRUE(NerServiceCreateOrUpdate(u"Kr", u"Other", u"Other", u"/OPT/kr/KR-server -SERVICE", u"", u"",
                                         eErr, sErr));
    EXPECT_EQ(writes, Calls("WriteConfig"));
    EXPECT_FALSE(Logged("Updated Service"));

    ASSERT_TRUE(NerServiceCreateOrUpdate(u"Kr", u"New display", u"New desc", u"/opt/kr2/kr-server -service",
                                         u"", u"", eErr, sErr));
    EXPECT_TRUE(Logged("Updated Service name=Kr exe=/opt/kr2/kr-server -service\r\n"));
    NerScServiceConfig config = Config("Kr");
    EXPECT_EQ("/opt/kr2/kr-server -service", config.commandLine);
    EXPECT_EQ("New display", config.displayName);
    EXPECT_EQ("Desc", config.description);

    // A service made without the delayed start gets it, its path unchanged.
    NerScServiceConfig plain;
    plain.name = "KrPlain";
    plain.commandLine = "/opt/kr/x";
    NerScError err;
    ASSERT_TRUE(m_fake->Create(plain, err));
    ASSERT_TRUE(NerServiceCreateOrUpdate(u"KrPlain", u"", u"", u"/opt/kr/x", u"", u"", eErr, sErr));
    EXPECT_TRUE(Config("KrPlain").delayedAutoStart);
    EXPECT_FALSE(Logged("Updated Service name=KrPlain"));
}

// A service set up again for another account, with the same command line, runs as that account
// afterwards; the account it has already, in either local form, or none asked for, writes nothing.
TEST_F(ServiceClient, CreateOrUpdateGivesAnExistingServiceTheAccountAskedFor) {
    struct Case {
        const char16_t* account;
        const char* after;
        bool written;
    };
    const Case cases[] = {
        {u"alice", ".\\alice", false},
        {u".\\alice", ".\\alice", false},
        {u"", ".\\alice", false},
        {u"bob", "bob", true},
        {u"Alice", "Alice", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(CStringW(c.account)));
        DWORD eErr = 0;
        CStringW sErr;
        NerScError gone;
        m_fake->Delete("KrRunner alice", gone); // the case before's
        ASSERT_TRUE(NerServiceCreate(u"KrRunner alice", u"Korvelan Runner alice", u"", u"/opt/kr/krcli /x",
                                     u"alice", u"", eErr, sErr));
        const int writes = Calls("WriteConfig");
        ASSERT_TRUE(NerServiceCreateOrUpdate(u"KrRunner alice", u"Korvelan Runner", u"", u"/opt/kr/krcli /x",
                                             c.account, u"", eErr, sErr))
            << Narrow(sErr);
        const NerScServiceConfig config = Config("KrRunner alice");
        EXPECT_EQ(c.after, config.account);
        EXPECT_EQ("/opt/kr/krcli /x", config.commandLine);
        EXPECT_EQ(c.written, Calls("WriteConfig") > writes);
        EXPECT_EQ(c.written ? "Korvelan Runner" : "Korvelan Runner alice", config.displayName);
    }
}

TEST_F(ServiceClient, StartingARunningServiceSucceedsAtTheFirstQueryWithoutSleeping) {
    ASSERT_TRUE(Create(u"Kr"));
    m_fake->SetState("Kr", SERVICE_RUNNING);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NerServiceStartAndWait(u"Kr", 30000, eErr, sErr));
    EXPECT_TRUE(m_fake->Sleeps().empty());
    EXPECT_EQ(1, Calls("QueryStatus"));
}

TEST_F(ServiceClient, AStartPollsOnceASecondWhileItIsPending) {
    CNerFakeServiceBackend::Behaviour slow;
    slow.startPendingQueries = 2;
    m_fake->SetBehaviour("Kr", slow);
    ASSERT_TRUE(Create(u"Kr"));
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NerServiceStartAndWait(u"Kr", 30000, eErr, sErr));
    EXPECT_EQ((std::vector<DWORD>{1000, 1000}), m_fake->Sleeps());
}

TEST_F(ServiceClient, AServiceSpecificFailureEndsTheWaitAtOnce) {
    CNerFakeServiceBackend::Behaviour failing;
    failing.startFailureCode = 12;
    m_fake->SetBehaviour("Kr", failing);
    ASSERT_TRUE(Create(u"Kr"));
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerServiceStartAndWait(u"Kr", 30000, eErr, sErr));
    EXPECT_EQ(u"Service cannot start with code 12", testutil::U(sErr));
    EXPECT_EQ(6u, eErr);
    EXPECT_TRUE(m_fake->Sleeps().empty());
    EXPECT_TRUE(
        Logged("NerServiceStartAndWait service=Kr: waiting err=Service cannot start with code 12\r\n"));
}

TEST_F(ServiceClient, ThePollIntervalIsATenthOfHintOrTimeOutAndAtLeastASecond) {
    struct Case {
        DWORD hint;
        DWORD timeout;
        DWORD interval;
    };
    const Case cases[] = {{0, 30000, 3000},     {0, 5000, 1000},      {3000, 30000, 1000},
                          {20000, 30000, 2000}, {40000, 30000, 3000}, {0, 10001, 1000}};
    CNerFakeServiceBackend::Behaviour stuck;
    stuck.startPendingQueries = 1000000;
    m_fake->SetBehaviour("Kr", stuck);
    ASSERT_TRUE(Create(u"Kr"));
    NerScError err;
    ASSERT_TRUE(m_fake->Start("Kr", err));
    SC_HANDLE manager = NerScOpenManager(SC_MANAGER_CONNECT);
    SC_HANDLE service = NerScOpenService(manager, "Kr", SERVICE_QUERY_STATUS);
    ASSERT_NE(nullptr, service);
    size_t before = 0;
    for (const Case& c : cases) {
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(NerServiceWaitForState(service, SERVICE_RUNNING, SERVICE_START_PENDING, c.hint,
                                            c.timeout, eErr, sErr));
        EXPECT_EQ(u"Timeout waiting for service state change", testutil::U(sErr));
        EXPECT_EQ(6u, eErr);
        std::vector<DWORD> sleeps = m_fake->Sleeps();
        std::vector<DWORD> mine(sleeps.begin() + static_cast<long>(before), sleeps.end());
        before = sleeps.size();
        // It goes on while no more than the time-out has passed.
        EXPECT_EQ(std::vector<DWORD>(c.timeout / c.interval + 1, c.interval), mine)
            << c.hint << " " << c.timeout;
    }
    NerCloseServiceHandle(service);
    NerCloseServiceHandle(manager);
    EXPECT_EQ(nullptr, service);
}

TEST_F(ServiceClient, AStopThatEndsWithAnErrorCodeOfItsOwnStillStopsAndRemoves) {
    CNerFakeServiceBackend::Behaviour b;
    b.stopExitCode = 3;
    b.stopPendingQueries = 1;
    b.stopWaitHint = 20000;
    m_fake->SetBehaviour("Kr", b);
    ASSERT_TRUE(Create(u"Kr"));
    m_fake->SetState("Kr", SERVICE_RUNNING);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NerServiceStopAndWait(u"Kr", 30000, true, eErr, sErr)) << Narrow(sErr);
    EXPECT_TRUE(Logged("Service Stopped: Kr\r\n"));
    EXPECT_TRUE(Logged("Service Deleted: Kr\r\n"));
    // The stop's own wait hint set the pace.
    EXPECT_EQ((std::vector<DWORD>{2000}), m_fake->Sleeps());
}

TEST_F(ServiceClient, AServiceThatIsAlreadyStoppingIsWaitedFor) {
    ASSERT_TRUE(Create(u"Kr"));
    m_fake->SetState("Kr", SERVICE_STOP_PENDING);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NerServiceStopAndWait(u"Kr", 30000, false, eErr, sErr)) << Narrow(sErr);
    EXPECT_TRUE(Logged("Service Stopped: Kr\r\n"));
    EXPECT_FALSE(Logged("Not Running"));
}

TEST_F(ServiceClient, StopAllByPrefixGoesOnPastAFailureAndMatchesWithCase) {
    for (const char16_t* name : {u"KrA", u"KrB", u"krC", u"Other"})
        ASSERT_TRUE(Create(name));
    m_fake->SetState("KrA", SERVICE_RUNNING);
    m_fake->SetState("KrB", SERVICE_RUNNING);
    m_fake->FailNext("Stop", ERROR_ACCESS_DENIED);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NerServiceStopAllByPrefix(u"Kr", true, eErr, sErr));
    EXPECT_TRUE(Logged("Cannot Stop (Remove=1) Service KrA: "));
    EXPECT_TRUE(Logged("(error 5)\r\n"));
    EXPECT_TRUE(Logged("Stopped (Remove=1) Service KrB\r\n"));
    bool exists = false, running = false;
    for (const char16_t* name : {u"KrA", u"krC", u"Other"}) {
        ASSERT_TRUE(NerServiceQueryState(name, exists, running, sErr));
        EXPECT_TRUE(exists);
    }
    ASSERT_TRUE(NerServiceQueryState(u"KrB", exists, running, sErr));
    EXPECT_FALSE(exists);
}

TEST_F(ServiceClient, FailuresGiveTheirKindTextAndLogLine) {
    DWORD eErr = 0;
    CStringW sErr;
    m_fake->FailNext("Create", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(NerServiceCreate(u"Kr", u"D", u"", u"/opt/kr/x", u"", u"", eErr, sErr));
    EXPECT_EQ(7u, eErr);
    EXPECT_NE(std::string::npos, Narrow(sErr).find("(error 5)"));
    EXPECT_TRUE(Logged("Cannot Create Service name=Kr exe=/opt/kr/x err="));

    // The description fails: the call fails, the service stays created.
    m_fake->FailNext("WriteConfig", ERROR_DISK_FULL);
    EXPECT_FALSE(NerServiceCreate(u"Kr", u"D", u"", u"/opt/kr/x", u"", u"", eErr, sErr));
    EXPECT_EQ(10u, eErr);
    EXPECT_TRUE(Logged("NerServiceCreate service=Kr ChangeServiceConfig2 err="));
    bool exists = false, running = false;
    ASSERT_TRUE(NerServiceQueryState(u"Kr", exists, running, sErr));
    EXPECT_TRUE(exists);

    // A failing open that is not "does not exist" sets no kind.
    eErr = 99;
    m_fake->FailNext("Exists", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(NerServiceCreateOrUpdate(u"Kr", u"D", u"", u"/opt/kr/y", u"", u"", eErr, sErr));
    EXPECT_EQ(99u, eErr);
    EXPECT_TRUE(Logged("NerServiceCreateOrUpdate: service=Kr OpenService err="));

    EXPECT_FALSE(NerServiceStartAndWait(u"Missing", 30000, eErr, sErr));
    EXPECT_EQ(6u, eErr);
    EXPECT_NE(std::string::npos, Narrow(sErr).find("(error 1060)"));
    EXPECT_TRUE(Logged("NerServiceStartAndWait service=Missing: opening err=The service is not installed."));

    EXPECT_FALSE(NerServiceStopAndWait(u"Missing", 30000, true, eErr, sErr));
    EXPECT_TRUE(Logged("NerServiceStopAndWait: service=Missing open err="));
}

TEST_F(ServiceClient, PlainStartAndStopOnlyAsk) {
    ASSERT_TRUE(Create(u"Kr"));
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NerServiceStart(u"Kr", eErr, sErr));
    EXPECT_FALSE(NerServiceStart(u"Kr", eErr, sErr));
    EXPECT_NE(std::string::npos, Narrow(sErr).find("(error 1056)"));
    m_fake->SetState("Kr", SERVICE_RUNNING);
    EXPECT_TRUE(NerServiceStop(u"Kr", eErr, sErr));
    EXPECT_EQ(0, Calls("QueryStatus"));
    EXPECT_TRUE(m_fake->Sleeps().empty());
    m_fake->SetState("Kr", SERVICE_STOPPED);
    EXPECT_FALSE(NerServiceStop(u"Kr", eErr, sErr));
    EXPECT_EQ(u"The service is not running. (error 1062)", testutil::U(sErr));
}

TEST_F(ServiceClient, AHandleAllowsOnlyWhatItWasOpenedFor) {
    ASSERT_TRUE(Create(u"Kr"));
    CNerServiceHandle manager(NerScOpenManager(GENERIC_READ));
    CNerServiceHandle service(NerScOpenService(manager, "Kr", SERVICE_QUERY_STATUS));
    ASSERT_FALSE(service.IsEmpty());
    EXPECT_FALSE(NerScStartService(service));
    EXPECT_EQ(ERROR_ACCESS_DENIED, NerGetLastError());
    EXPECT_FALSE(NerScDeleteService(service));
    EXPECT_EQ(nullptr, NerScCreateService(manager, NerScServiceConfig{}, "", SERVICE_ALL_ACCESS));
    EXPECT_EQ(ERROR_ACCESS_DENIED, NerGetLastError());
}
