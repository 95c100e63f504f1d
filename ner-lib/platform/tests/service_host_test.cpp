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
