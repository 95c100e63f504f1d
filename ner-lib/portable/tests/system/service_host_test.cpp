// The two-slot service host. Its table lives for the process and nothing empties it, so every
// test runs the host in a child process; the child's log and exit code and the datagrams on a
// notify socket that the test listens on tell what happened.
#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-service.h"
#include "platform/tests/service_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

// Records its calls; Run returns once Stop or Shutdown has been called.
class RecordingService : public INerService {
public:
    explicit RecordingService(bool initOk = true) : m_initOk(initOk) {}

    bool Init(int argc, const CStringA* argv, DWORD& eErr, CStringW& sErr) override {
        Add("Init");
        m_args.clear();
        for (int i = 0; i < argc; ++i)
            m_args.push_back(testutil::A(argv[i]));
        if (!m_initOk) {
            eErr = 6;
            sErr = u"no settings file";
        }
        return m_initOk;
    }
    void Run() override {
        Add("Run");
        m_runThread = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [&] { return m_stopped; });
    }
    void Stop() override {
        Add("Stop");
        m_stopThread = std::this_thread::get_id();
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
        m_wake.notify_all();
    }
    void Shutdown() override {
        Add("Shutdown");
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
        m_wake.notify_all();
    }
    void Cleanup() override { Add("Cleanup"); }
    void Exit() override { Add("Exit"); }

    std::string Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    std::vector<std::string> m_args;
    std::thread::id m_runThread;
    std::thread::id m_stopThread;

private:
    void Add(const char* call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls += m_calls.empty() ? call : std::string(" ") + call;
    }
    bool m_initOk;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopped = false;
    std::string m_calls;
};

void LogTo(const testutil::TempFolder& tmp) {
    NerMainLog().SetFolder(tmp.W());
    NerMainLog().SetFileName(u"host.log");
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(ServiceHostPortable, TwoServicesRunUntilSigtermStopsEachThroughItsOwnHandler) {
    testutil::TempFolder tmp("kr-svc-host");
    svctest::NotifyListener listener;
    pid_t child = svctest::StartChild([&] {
        LogTo(tmp);
        ::setenv("NOTIFY_SOCKET", listener.Address().c_str(), 1);
        ::unsetenv("KR_SERVICE_NAME");
        RecordingService a, b;
        NerServiceRegister(u"KrServer", &a);
        NerServiceRegister(u"KrRunner", &b);
        DWORD eErr = 0;
        CStringW sErr;
        if (!NerServiceRunDispatcher(eErr, sErr))
            return 10;
        // The stop may come as soon as the service reports running, before Run is entered.
        for (RecordingService* r : {&a, &b}) {
            std::string calls = r->Calls();
            if (calls != "Init Run Stop Cleanup Exit" && calls != "Init Stop Run Cleanup Exit")
                return 11;
        }
        if (a.m_args != std::vector<std::string>{"KrServer"} ||
            b.m_args != std::vector<std::string>{"KrRunner"})
            return 12;
        // Stop comes from the dispatcher's thread while Run runs on the service's own.
        if (a.m_stopThread != std::this_thread::get_id() || a.m_runThread == a.m_stopThread)
            return 13;
        return 0;
    });
    ASSERT_GT(child, 0);
    std::vector<std::string> seen;
    bool ready = listener.WaitFor("READY=1", seen);
    ::kill(child, SIGTERM);
    auto seenBoth = [&] {
        bool server = false, runner = false;
        for (const std::string& s : seen) {
            server = server || Has(s, "STATUS=Stopped KrServer");
            runner = runner || Has(s, "STATUS=Stopped KrRunner");
        }
        return server && runner;
    };
    std::string next;
    while (ready && !seenBoth() && listener.Next(next))
        seen.push_back(next);
    bool stopped = ready && seenBoth();
    if (!stopped)
        ::kill(child, SIGKILL); // a host that missed the stop would never end
    EXPECT_TRUE(stopped);
    EXPECT_EQ(0, svctest::WaitChild(child));
    EXPECT_TRUE(ready);
    std::string log = testutil::ReadAll(tmp.Path("host.log"));
    for (const char* name : {"KrServer", "KrRunner"}) {
        std::string n = name;
        EXPECT_TRUE(Has(log, "=== ENTER ServiceMain - " + n + " ===\r\n")) << n;
        EXPECT_TRUE(Has(log, "Arg0: " + n + "\r\n")) << n;
        EXPECT_TRUE(Has(log, "=== Service Running - " + n + " ===\r\n")) << n;
        EXPECT_TRUE(Has(log, "=== ServiceControl - " + n + ": SERVICE_CONTROL_STOP ===\r\n")) << n;
        EXPECT_TRUE(Has(log, "=== Service Stopping - " + n + " ===\r\n")) << n;
        EXPECT_TRUE(Has(log, "=== Service Stopped - " + n + " ===\r\n")) << n;
        EXPECT_TRUE(Has(log, "=== EXIT ServiceMain - " + n + " ===\r\n")) << n;
    }
    std::string m;
    while (listener.Next(m, 0))
        seen.push_back(m);
    int readies = 0;
    for (const std::string& s : seen)
        readies += Has(s, "READY=1") ? 1 : 0;
    EXPECT_EQ(1, readies) << "the unit is ready once, when both services run";
}

TEST(ServiceHostPortable, AFailedInitStopsWithCode12AndStillCallsExit) {
    testutil::TempFolder tmp("kr-svc-host");
    svctest::NotifyListener listener;
    int code = svctest::RunInChild([&] {
        LogTo(tmp);
        ::setenv("NOTIFY_SOCKET", listener.Address().c_str(), 1);
        ::unsetenv("KR_SERVICE_NAME");
        RecordingService bad(false);
        DWORD eErr = 0;
        CStringW sErr;
        if (!NerServiceRegisterAndRun(u"KrBad", &bad, eErr, sErr))
            return 10;
        return bad.Calls() == "Init Exit" ? 0 : 11;
    });
    EXPECT_EQ(0, code);
    std::string log = testutil::ReadAll(tmp.Path("host.log"));
    EXPECT_TRUE(Has(log, "=== ServiceMain - KrBad: nRet=12: no settings file\r\n")) << log;
    EXPECT_FALSE(Has(log, "Service Running"));
    std::vector<std::string> seen;
    EXPECT_TRUE(listener.WaitFor("ERRNO=12", seen));
}

TEST(ServiceHostPortable, AThirdRegistrationIsReportedAndNotStored) {
    int code = svctest::RunInChild([] {
        colltest::ReportCatcher reports;
        RecordingService a, b, c;
        NerServiceRegister(u"A", &a);
        NerServiceRegister(u"B", &b);
        if (reports.Count() != 0)
            return 10;
        NerServiceRegister(u"C", &c);
        if (reports.Count() != 1 || NerServiceRegisteredCount() != 2)
            return 11;
        const auto& r = reports.All()[0];
        if (r.file != "ner-service" || r.line != 822 || r.expr != u"g_services_count < MAX_SERVICES")
            return 12;
        return 0;
    });
    EXPECT_EQ(0, code);
}

TEST(ServiceHostPortable, OtherControlCodesAreLoggedAndShutdownReachesTheObject) {
    testutil::TempFolder tmp("kr-svc-host");
    int code = svctest::RunInChild([&] {
        LogTo(tmp);
        RecordingService s;
        NerServiceRegister(u"KrCtl", &s);
        NER::ServiceControl(0, 200);
        NER::ServiceControl(0, SERVICE_CONTROL_INTERROGATE);
        if (!s.Calls().empty())
            return 10;
        NER::ServiceControl(0, SERVICE_CONTROL_SHUTDOWN);
        return s.Calls() == "Shutdown" ? 0 : 11;
    });
    EXPECT_EQ(0, code);
    std::string log = testutil::ReadAll(tmp.Path("host.log"));
    EXPECT_TRUE(Has(log, "=== ServiceControl - KrCtl: code 200 ===\r\n")) << log;
    EXPECT_TRUE(Has(log, "=== ServiceControl - KrCtl: SERVICE_CONTROL_SHUTDOWN ===\r\n")) << log;
    // Interrogation says nothing: three controls, two lines.
    size_t lines = 0;
    for (size_t p = log.find("ServiceControl"); p != std::string::npos; p = log.find("ServiceControl", p + 1))
        ++lines;
    EXPECT_EQ(2u, lines);
}

TEST(ServiceHostPortable, ADispatcherWithoutServicesFailsWithItsText) {
    int code = svctest::RunInChild([] {
        DWORD eErr = 0;
        CStringW sErr;
        if (NerServiceRunDispatcher(eErr, sErr))
            return 10;
        return sErr.StartsWith(u"StartServiceCtrlDispatcher error: ") ? 0 : 11;
    });
    EXPECT_EQ(0, code);
}
