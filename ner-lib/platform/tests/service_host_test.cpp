// The host side: status datagrams on the notify socket, SIGTERM as the stop request handed to
// the control handler on the dispatcher's thread, and the choice of service by KR_SERVICE_NAME.
// Everything that installs handlers or runs the dispatcher does so in a child process.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/service.h"
#include "platform/tests/fake_logind.h"
#include "platform/tests/service_test_util.h"

namespace {

pid_t Tid() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool Contains(const std::vector<std::string>& seen, const std::string& text) {
    for (const std::string& m : seen)
        if (m.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(ServiceNotify, SendsOneDatagramToAnAbstractOrAPathSocket) {
    svctest::NotifyListener abstract;
    NerScError err;
    ASSERT_TRUE(NerScNotify(abstract.Address(), "READY=1\nSTATUS=x", err)) << err.detail;
    std::string message;
    ASSERT_TRUE(abstract.Next(message));
    EXPECT_EQ("READY=1\nSTATUS=x", message);

    svctest::PlatformRoot root;
    std::string path = root.Path("notify");
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof sa.sun_path);
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
    ASSERT_TRUE(NerScNotify(path, "STOPPING=1", err)) << err.detail;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    EXPECT_EQ("STOPPING=1", std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
}

TEST(ServiceNotify, RefusesAddressesItCannotReach) {
    struct Case {
        std::string address;
        DWORD code;
    };
    const Case cases[] = {
        {"vsock:2:1234", ERROR_NOT_SUPPORTED},
        {"", ERROR_NOT_SUPPORTED},
        {"@", ERROR_NOT_SUPPORTED},
        {"/" + std::string(200, 'x'), ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        NerScError err;
        EXPECT_FALSE(NerScNotify(c.address, "READY=1", err)) << c.address;
        EXPECT_EQ(c.code, err.code) << c.address;
    }
    // Nobody listens on this name: the failure is the kernel's.
    NerScError err;
    EXPECT_FALSE(NerScNotify("@kr-svc-nobody-" + std::to_string(::getpid()), "READY=1", err));
    EXPECT_NE(0u, err.code);
}

TEST(ServiceHost, OutsideADispatcherThereIsNoServiceToReportFor) {
    EXPECT_EQ(nullptr, NerScRegisterCtrlHandler("Kr", [](DWORD) {}));
    EXPECT_EQ(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, NerGetLastError());
    NerScStatus status;
    EXPECT_FALSE(NerScSetStatus(nullptr, status));
    EXPECT_EQ(ERROR_INVALID_HANDLE, NerGetLastError());
    NerScTableEntry empty[] = {{nullptr, nullptr}};
    EXPECT_FALSE(NerScStartDispatcher(empty));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, NerGetLastError());
}

namespace hostchild {

NerScStatusHandle g_handle = nullptr;
int g_stopPipe[2];
std::atomic<pid_t> g_mainTid{0};
std::atomic<pid_t> g_handlerTid{0};
std::atomic<DWORD> g_control{0};

void Handler(DWORD control) {
    g_control = control;
    g_handlerTid = Tid();
    char c = 's';
    ssize_t ignored = ::write(g_stopPipe[1], &c, 1);
    (void)ignored;
}

void Main(DWORD argc, char** argv) {
    g_mainTid = Tid();
    if (argc != 1)
        return;
    g_handle = NerScRegisterCtrlHandler(argv[0], Handler);
    NerScStatus s;
    s.controlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    s.currentState = SERVICE_START_PENDING;
    NerScSetStatus(g_handle, s);
    s.currentState = SERVICE_RUNNING;
    NerScSetStatus(g_handle, s);
    char c;
    while (::read(g_stopPipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    s.currentState = SERVICE_STOP_PENDING;
    NerScSetStatus(g_handle, s);
    s.currentState = SERVICE_STOPPED;
    s.controlsAccepted = 0;
    NerScSetStatus(g_handle, s);
}

} // namespace hostchild

TEST(ServiceHost, SigtermReachesTheHandlerOnTheDispatchersThreadAndStatesReachTheManager) {
    svctest::NotifyListener listener;
    pid_t child = svctest::StartChild([&] {
        using namespace hostchild;
        if (::pipe(g_stopPipe) != 0)
            return 10;
        ::setenv("NOTIFY_SOCKET", listener.Address().c_str(), 1);
        ::unsetenv("KR_SERVICE_NAME");
        NerScTableEntry table[] = {{"KrHost", Main}, {nullptr, nullptr}};
        pid_t dispatcherTid = Tid();
        if (!NerScStartDispatcher(table))
            return 11;
        if (g_control != SERVICE_CONTROL_STOP)
            return 12;
        if (g_handlerTid != dispatcherTid || g_mainTid == dispatcherTid)
            return 13;
        return 0;
    });
    ASSERT_GT(child, 0);
    std::vector<std::string> seen;
    bool ready = listener.WaitFor("READY=1", seen);
    ::kill(child, SIGTERM);
    bool stopped = ready && listener.WaitFor("STATUS=Stopped KrHost", seen);
    if (!stopped)
        ::kill(child, SIGKILL); // a host that missed the stop would never end
    EXPECT_EQ(0, svctest::WaitChild(child));
    EXPECT_TRUE(ready);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(Contains(seen, "STATUS=Starting KrHost"));
    EXPECT_TRUE(Contains(seen, "READY=1\nSTATUS=Running KrHost"));
    EXPECT_TRUE(Contains(seen, "STOPPING=1\nSTATUS=Stopping KrHost"));
}

namespace pickchild {

std::atomic<int> g_ran{0};

void Report(const char* name, int bit, NerScStatus s) {
    NerScStatusHandle h = NerScRegisterCtrlHandler(name, [](DWORD) {});
    g_ran |= bit;
    s.currentState = SERVICE_STOPPED;
    if (!NerScSetStatus(h, s))
        g_ran |= 64;
}

void MainA(DWORD, char** argv) {
    Report(argv[0], 1, NerScStatus{});
}
void MainB(DWORD, char** argv) {
    NerScStatus s;
    s.win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    s.serviceSpecificExitCode = 12;
    Report(argv[0], 2, s);
}

} // namespace pickchild

TEST(ServiceHost, TheUnitsServiceNameSelectsTheSlotAndAStopWithAnErrorCarriesIt) {
    svctest::NotifyListener listener;
    struct Case {
        const char* wanted;
        bool ok;
        int ran;
    };
    const Case cases[] = {{"KrB", true, 2}, {"", true, 3}, {"KrC", false, 0}};
    for (const Case& c : cases) {
        int code = svctest::RunInChild([&] {
            using namespace pickchild;
            ::setenv("NOTIFY_SOCKET", listener.Address().c_str(), 1);
            ::setenv("KR_SERVICE_NAME", c.wanted, 1);
            NerScTableEntry table[] = {{"KrA", MainA}, {"KrB", MainB}, {nullptr, nullptr}};
            bool ok = NerScStartDispatcher(table);
            if (!ok && NerGetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
                return 100;
            return (ok ? 8 : 0) | g_ran.load();
        });
        EXPECT_EQ((c.ok ? 8 : 0) | c.ran, code) << c.wanted;
    }
    // The service-specific stop of KrB went out as the unit's error number, in both runs of it.
    std::vector<std::string> seen;
    std::string m;
    while (listener.Next(m, 0))
        seen.push_back(m);
    EXPECT_TRUE(Contains(seen, "STATUS=KrB stopped with error code 12\nERRNO=12"));
    EXPECT_TRUE(Contains(seen, "STATUS=Stopped KrA"));
}

TEST(ServiceHost, WithoutANotifySocketReportsGoNowhereAndSucceed) {
    int code = svctest::RunInChild([] {
        using namespace pickchild;
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("KR_SERVICE_NAME");
        NerScTableEntry table[] = {{"KrA", MainA}, {nullptr, nullptr}};
        return NerScStartDispatcher(table) ? g_ran.load() : 100;
    });
    EXPECT_EQ(1, code);
}

namespace powerchild {

// Each handler call as "<service>:<control>:<event type>", one write to the test's pipe.
int g_recordFd = -1;
int g_gateFd = -1;
int g_stopPipes[3][2];
NerScStatusHandle g_handles[3] = {nullptr, nullptr, nullptr};
const char* const kNames[3] = {"KrPower", "KrNoPower", "KrPlain"};

void Record(int slot, DWORD control, DWORD eventType) {
    std::string line =
        std::string(kNames[slot]) + ":" + std::to_string(control) + ":" + std::to_string(eventType);
    line.resize(24, ' ');
    ssize_t ignored = ::write(g_recordFd, line.data(), line.size());
    (void)ignored;
}

void Control(int slot, DWORD control, DWORD eventType) {
    Record(slot, control, eventType);
    if (control == SERVICE_CONTROL_POWEREVENT && eventType == PBT_APMSUSPEND) {
        // The going-to-sleep handler holds the computer awake until the test lets it return.
        char c;
        while (::read(g_gateFd, &c, 1) < 0 && errno == EINTR) {
        }
    }
    if (control == SERVICE_CONTROL_STOP) {
        char c = 's';
        ssize_t ignored = ::write(g_stopPipes[slot][1], &c, 1);
        (void)ignored;
    }
}

DWORD HandlerEx0(DWORD control, DWORD eventType, void*, void* context) {
    Control(*static_cast<int*>(context), control, eventType);
    return 0;
}
void Plain2(DWORD control) {
    Control(2, control, 0);
}

int g_slotNumbers[3] = {0, 1, 2};
const DWORD kAccepted[3] = {SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT,
                            SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN,
                            SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT};

void Main(int slot, const char* name) {
    g_handles[slot] = slot == 2 ? NerScRegisterCtrlHandler(name, Plain2)
                                : NerScRegisterCtrlHandlerEx(name, HandlerEx0, &g_slotNumbers[slot]);
    NerScStatus s;
    s.currentState = SERVICE_START_PENDING;
    NerScSetStatus(g_handles[slot], s);
    s.currentState = SERVICE_RUNNING;
    s.controlsAccepted = kAccepted[slot];
    NerScSetStatus(g_handles[slot], s);
    char c;
    while (::read(g_stopPipes[slot][0], &c, 1) < 0 && errno == EINTR) {
    }
    s.currentState = SERVICE_STOPPED;
    s.controlsAccepted = 0;
    NerScSetStatus(g_handles[slot], s);
}
void Main0(DWORD, char** argv) {
    Main(0, argv[0]);
}
void Main1(DWORD, char** argv) {
    Main(1, argv[0]);
}
void Main2(DWORD, char** argv) {
    Main(2, argv[0]);
}

} // namespace powerchild

// The next record of the child's handlers, or empty when none came before the guard ran out.
std::string NextRecord(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1)
        return {};
    char buf[24];
    size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n <= 0)
            return {};
        got += static_cast<size_t>(n);
    }
    std::string line(buf, sizeof buf);
    return line.substr(0, line.find(' '));
}

TEST(ServiceHost, PowerEventsReachOnlyTheServicesWhoseStatusAcceptsThemAndSleepWaitsForTheHandler) {
    if (NER::NerSdBus() == nullptr)
        GTEST_SKIP() << "libsystemd.so.0 is not installed: logind's events cannot be faked";
    platformtest::TempFolder folder("kr-svc-power");
    fakelogind::PrivateBus bus;
    std::string err;
    ASSERT_TRUE(bus.Start(folder.Path(), err)) << err;
    fakelogind::SystemBusAddress address(bus.Address());

    // The child is forked before the fake's thread runs (a fork beside a running thread may
    // copy a lock that thread held) and starts its dispatcher once the fake owns its name.
    int records[2], gate[2], go[2];
    ASSERT_EQ(0, ::pipe(records));
    ASSERT_EQ(0, ::pipe(gate));
    ASSERT_EQ(0, ::pipe(go));
    pid_t child = svctest::StartChild([&] {
        using namespace powerchild;
        ::close(records[0]);
        ::close(gate[1]);
        ::close(go[1]);
        g_recordFd = records[1];
        g_gateFd = gate[0];
        char c;
        if (::read(go[0], &c, 1) != 1)
            return 12;
        for (auto& p : g_stopPipes)
            if (::pipe(p) != 0)
                return 10;
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("KR_SERVICE_NAME");
        NerScTableEntry table[] = {
            {kNames[0], Main0}, {kNames[1], Main1}, {kNames[2], Main2}, {nullptr, nullptr}};
        return NerScStartDispatcher(table) ? 0 : 11;
    });
    ASSERT_GT(child, 0);
    ::close(records[1]);
    ::close(gate[0]);
    ::close(go[0]);
    fakelogind::FakeLogind logind;
    const bool started = logind.Start(bus.Address(), err);
    EXPECT_TRUE(started) << err;
    // Without the fake the child is told nothing and ends at once.
    if (started) {
        char c = 'g';
        EXPECT_EQ(1, ::write(go[1], &c, 1));
    }
    ::close(go[1]);
    std::vector<std::string> seen;
    auto next = [&] {
        seen.push_back(NextRecord(records[0]));
        return seen.back();
    };
    // The host's watcher holds its delay lock once the services accept power events.
    bool ok = started && fakelogind::FakeLogind::WaitFor([&] { return logind.Held() == 1; });
    EXPECT_TRUE(ok) << "the host took no sleep delay lock";
    if (ok) {
        logind.EmitSleep(true);
        EXPECT_EQ("KrPower:13:4", next());
        // The going-to-sleep handler has not returned: the computer may not sleep yet.
        EXPECT_EQ(0, logind.Count("RELEASED "));
        char c = 'g';
        EXPECT_EQ(1, ::write(gate[1], &c, 1));
        EXPECT_TRUE(fakelogind::FakeLogind::WaitFor([&] { return logind.Count("RELEASED 1") == 1; }));
        logind.EmitSleep(false);
        EXPECT_EQ("KrPower:13:18", next());
        EXPECT_TRUE(fakelogind::FakeLogind::WaitFor([&] { return logind.Held() == 1; }));
        logind.EmitShutdown(true);
        for (int i = 0; i < 3; ++i)
            next();
    }
    // A going-to-sleep handed to a service that should not have had it would still hold its
    // handler at the gate: let every such handler go, so a failure cannot hang the test.
    char spare[2] = {'g', 'g'};
    EXPECT_EQ(2, ::write(gate[1], spare, 2));
    ::kill(child, SIGTERM);
    bool stopped = true;
    for (int i = 0; i < 3; ++i)
        stopped = !next().empty() && stopped;
    if (!stopped)
        ::kill(child, SIGKILL); // a host that missed the stop would never end
    const int code = svctest::WaitChild(child);
    ::close(records[0]);
    ::close(gate[1]);
    EXPECT_EQ(0, code);
    // Only KrPower accepts power events through a handler that takes their type; all three
    // accept the shutdown and the stop, which reach them in the order of the table.
    const std::vector<std::string> expected = {"KrPower:13:4",  "KrPower:13:18", "KrPower:5:0",
                                               "KrNoPower:5:0", "KrPlain:5:0",   "KrPower:1:0",
                                               "KrNoPower:1:0", "KrPlain:1:0"};
    EXPECT_EQ(expected, seen);
}
