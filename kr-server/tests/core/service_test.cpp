// kr-server as a service: the control handler over sequences of controls, then the program run
// with "/service" against a notify socket of the test's own, as systemd runs the unit: ready,
// stopped by SIGTERM, a profile that cannot be loaded ending with status 12, a Manage restart
// that takes new settings, and the computer's sleep and resume from a fake logind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kr-server/core/context.h"
#include "kr-server/core/service.h"
#include "krfilesys/tests/support/server_process.h"
#include "platform/service.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

using krservertest::ServerProcess;

// The handler keeps its asleep flag between calls, so the steps of a case build on each other and
// their order is part of the test.
TEST(ServerServiceControl, PowerEventsMoveTheRunStateAndTheAsleepFlag) {
    // One control sent to the handler, then what it must return and the flag and run state it must
    // leave behind.
    struct Step {
        DWORD control;
        DWORD eventType;
        DWORD result;
        bool asleepAfter;
        uint32_t runStateAfter;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Sleep types set the flag and kKrRunSleeping, and a low battery counts as one of them. A
    // resume clears the flag and asks for kKrRunRestart, but only after a sleep: while awake the
    // state stays kKrRunRunning. Event type 2 changes nothing, so after a query-suspend the state
    // remains kKrRunSleeping until a real resume. A stop changes the run state but leaves the flag
    // set.
    const Case cases[] = {
        {"each going-to-sleep type stops, each resume type restarts",
         {{SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, 0, true, kKrRunSleeping},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, 0, false, kKrRunRestart},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMQUERYSUSPEND, 0, true, kKrRunSleeping},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND, 0, false, kKrRunRestart},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMBATTERYLOW, 0, true, kKrRunSleeping},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMECRITICAL, 0, false, kKrRunRestart}}},
        {"a second sleep and a resume while awake are ignored",
         {{SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, 0, false, kKrRunRunning},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, 0, true, kKrRunSleeping},
          {SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, 0, true, kKrRunSleeping}}},
        {"a refused query-suspend (type 2) leaves the servers stopped",
         {{SERVICE_CONTROL_POWEREVENT, PBT_APMQUERYSUSPEND, 0, true, kKrRunSleeping},
          {SERVICE_CONTROL_POWEREVENT, 2, 0, true, kKrRunSleeping}}},
        {"a stop while asleep ends the service",
         {{SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, 0, true, kKrRunSleeping},
          {SERVICE_CONTROL_STOP, 0, 0, true, kKrRunStopped}}},
        {"interrogate is taken, pause and an unknown control are not",
         {{SERVICE_CONTROL_INTERROGATE, 0, 0, false, kKrRunRunning},
          {2, 0, ERROR_CALL_NOT_IMPLEMENTED, false, kKrRunRunning},
          {200, 0, ERROR_CALL_NOT_IMPLEMENTED, false, kKrRunRunning}}},
    };
    for (const Case& c : cases) {
        // Awake and running before each case.
        if (KrServerServiceAsleep())
            KrServerServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC);
        // Comes after the resume above, which itself sets the state to kKrRunRestart; in the other
        // order the case would begin with that state.
        KrServer().SetRunState(kKrRunRunning);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(KrServerServiceControl(s.control, s.eventType), s.result) << c.what << ", step " << i;
            EXPECT_EQ(KrServerServiceAsleep(), s.asleepAfter) << c.what << ", step " << i;
            EXPECT_EQ(KrServer().GetRunState(), s.runStateAfter) << c.what << ", step " << i;
        }
    }
    // The flag and the run state belong to the whole process, so they are put back for the tests
    // that run after this one.
    if (KrServerServiceAsleep())
        KrServerServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC);
    KrServer().SetRunState(kKrRunStopped);
}

// A notify socket: the datagrams the service sends, each with its lines joined by "|".
class NotifyListener {
public:
    // The socket has to be bound before the server starts, since a notification sent to a path
    // without a socket is lost.
    explicit NotifyListener(const std::string& path) : m_path(path) {
        // A datagram socket keeps each notification as one message. SOCK_CLOEXEC keeps the
        // descriptor out of the programs the test starts.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy writes no terminating zero; the zeroed structure supplies it, and one byte is left
        // free for that.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing a bound Unix socket leaves its file in the folder, so the name is removed
    // separately.
    ~NotifyListener() {
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool Ok() const { return m_ok; }
    // Reads until a message holds the part; false after the time.
    bool WaitFor(const std::string& part, int seconds = 60) {
        // Messages read during an earlier wait are searched first. They are gone from the socket,
        // so waiting for them again would only run into the time limit.
        if (All().find(part) != std::string::npos)
            return true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            // Each receive gives up after one second, so the loop gets back to its deadline even
            // when nothing arrives.
            timeval tv{1, 0};
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // A timeout or an empty datagram is not the end; the loop condition decides whether
            // there is time for another try.
            if (n <= 0)
                continue;
            std::string message(buffer, static_cast<size_t>(n));
            for (char& ch : message)
                if (ch == '\n')
                    ch = '|';
            m_messages.push_back(message);
            if (message.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    // The newline after each message keeps a searched part from matching across the border of two
    // messages.
    std::string All() const {
        std::string all;
        for (const std::string& m : m_messages)
            all += m + "\n";
        return all;
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_ok = false;
    std::vector<std::string> m_messages;
};

// Only connects and sends nothing: true means that some socket is listening on the loopback port,
// whatever protocol it speaks.
bool PortAnswers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Polls every 200 ms, so the default 60 seconds allow at most 300 calls. The condition must be
// cheap to repeat, and false means that it never held when it was looked at.
bool Eventually(const std::function<bool()>& condition, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Each test has its own server process and folder, and with them its own notify socket path.
class ServerService : public testing::Test {
protected:
    std::string NotifyPath() const { return m_server.Folder() + "/notify.sock"; }
    // The administrator for the Manage request, which curl signs in as. The file holds a clear
    // password, so its mode is cut down to its owner.
    void WriteAdmin() {
        testutil::WriteAll(m_server.Profile() + "/users.tix",
                           "<AccountList>\nnAccounts = 1\n<Account> UserID = \"boss\" PasswordClear = \"Boss-Pass-77\" "
                           "IsAdmin = Yes </Account>\n</AccountList>\n");
        ::chmod((m_server.Profile() + "/users.tix").c_str(), 0600);
    }
    ServerProcess m_server;
};

TEST_F(ServerService, ReportsReadyServesAndStopsOnSigterm) {
    NotifyListener notify(NotifyPath());
    ASSERT_TRUE(notify.Ok());
    ASSERT_TRUE(m_server.Start({"/service"}, {"NOTIFY_SOCKET=" + NotifyPath()}));
    ASSERT_TRUE(notify.WaitFor("READY=1")) << notify.All();
    EXPECT_NE(notify.All().find("STATUS=Running korvelan-server"), std::string::npos) << notify.All();
    // Asked once and without polling: the file port must already be listening when READY=1 goes
    // out.
    EXPECT_TRUE(PortAnswers(m_server.FilePort()));
    EXPECT_EQ(m_server.Stop(SIGTERM), 0) << m_server.Output();
    // The process has ended by now, but its last datagrams still wait in the socket. This call
    // reads them up to the "Stopped" status, and the next check finds STOPPING=1 among those
    // collected on the way.
    EXPECT_TRUE(notify.WaitFor("STATUS=Stopped korvelan-server", 5)) << notify.All();
    EXPECT_NE(notify.All().find("STOPPING=1"), std::string::npos) << notify.All();
    const std::string output = m_server.Output();
    EXPECT_NE(output.find("=== Service Stopped OK ==="), std::string::npos) << output;
    EXPECT_NE(output.find("=== Connection threads left: 0, servers left: 0 ==="), std::string::npos) << output;
}

TEST_F(ServerService, AProfileThatCannotBeLoadedEndsWithStatus12) {
    NotifyListener notify(NotifyPath());
    ASSERT_TRUE(notify.Ok());
    m_server.WriteSettings();
    // Neither plain nor TLS connections: no server can start from this profile.
    m_server.m_extraSettings = {"Plain-Allow = No", "SSL-Allow = No"};
    // Written again because the two lines were added to m_extraSettings only after the first
    // write.
    m_server.WriteSettings();
    m_server.m_bKeepSettings = true;
    ASSERT_TRUE(m_server.Launch({"/service"}, {"NOTIFY_SOCKET=" + NotifyPath()}));
    std::string line;
    // Reads on until no further line comes; the lines themselves are checked later through
    // Output(). No signal is sent, because the program has to end by itself.
    while (m_server.Program().ReadLine(line, 60000)) {
    }
    // The same 12 must show in three places: the exit status, ERRNO in the notification and nRet
    // in the log line.
    EXPECT_EQ(m_server.Program().Wait(30000), 12) << m_server.Output();
    EXPECT_TRUE(notify.WaitFor("ERRNO=12", 5)) << notify.All();
    EXPECT_EQ(notify.All().find("READY=1"), std::string::npos) << notify.All();
    EXPECT_NE(m_server.Output().find("=== KrServerServiceMain: nRet=12 ERR=Cannot KrLoadAndStartServer: "),
              std::string::npos)
        << m_server.Output();
}

TEST_F(ServerService, AManageRestartTakesTheNewSettingsAndKeepsTheServiceUp) {
    NotifyListener notify(NotifyPath());
    ASSERT_TRUE(notify.Ok());
    WriteAdmin();
    ASSERT_TRUE(m_server.Start({"/service"}, {"NOTIFY_SOCKET=" + NotifyPath()}));
    ASSERT_TRUE(notify.WaitFor("READY=1")) << notify.All();
    // Both ports are saved before WriteSettings, after which ManagePort() and FilePort() give the
    // new ones. The running server still listens on the old ports, and the request has to go
    // there.
    const int oldManage = m_server.ManagePort();
    const int oldFile = m_server.FilePort();
    m_server.WriteSettings(); // new ports
    testpeer::TestProgram curl;
    // With digest sign-in curl first gets a refusal carrying the challenge and then repeats the
    // request; %{http_code} prints the status of the last answer only, so 200 means the signed
    // request was accepted. The body goes to /dev/null, which leaves the code alone on the output.
    ASSERT_TRUE(curl.Start({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60", "-X", "Manage",
                            "-H", "manage-method: Restart", "--digest", "-u", "boss:Boss-Pass-77",
                            "http://127.0.0.1:" + std::to_string(oldManage) + "/"}));
    std::string code;
    curl.ReadLine(code, 60000);
    curl.Wait(60000);
    EXPECT_EQ(code, "200");
    ASSERT_TRUE(m_server.WaitFor("=== Restarting with New Settings ===", 60000)) << m_server.Output();
    // The port number in the text tells this start from the first one, whose line named the old
    // manage port.
    ASSERT_TRUE(m_server.WaitFor("=== Server Has Started === manage=" + std::to_string(m_server.ManagePort()), 60000))
        << m_server.Output();
    EXPECT_TRUE(PortAnswers(m_server.FilePort()));
    EXPECT_FALSE(PortAnswers(oldFile));
    // Signal 0 delivers nothing and only asks whether the process exists: the restart happened
    // inside the same process.
    EXPECT_EQ(::kill(m_server.Pid(), 0), 0);
    EXPECT_EQ(m_server.Stop(SIGTERM), 0) << m_server.Output();
}

TEST_F(ServerService, SleepStopsTheServersAndTheResumeStartsThemAgain) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "no dbus-daemon for the fake logind's bus";
    testpeer::TestProgram logind;
    const std::string bus = m_server.Folder() + "/bus";
    std::filesystem::create_directories(bus);
    ASSERT_TRUE(logind.Start({KR_FAKE_LOGIND_PROGRAM, bus}));
    std::string line, address;
    // Lines before the address are skipped. "ADDRESS=" has 8 characters, so substr(8) is the bare
    // bus address; the loop also ends when no more lines come, and the assertion below then fails.
    while (address.empty() && logind.ReadLine(line, 30000))
        if (line.rfind("ADDRESS=", 0) == 0)
            address = line.substr(8);
    ASSERT_FALSE(address.empty());
    NotifyListener notify(NotifyPath());
    ASSERT_TRUE(notify.Ok());
    // DBUS_SYSTEM_BUS_ADDRESS points the service at the fake logind's bus in place of the
    // machine's system bus.
    ASSERT_TRUE(m_server.Start({"/service"}, {"NOTIFY_SOCKET=" + NotifyPath(), "DBUS_SYSTEM_BUS_ADDRESS=" + address}));
    ASSERT_TRUE(notify.WaitFor("READY=1")) << notify.All();
    bool inhibited = false;
    // The sleep may only be announced once the delay lock is held; without the lock there would be
    // no release to wait for later.
    while (!inhibited && logind.ReadLine(line, 30000))
        inhibited = line.find("INHIBIT sleep delay") != std::string::npos;
    ASSERT_TRUE(inhibited) << "the service took no sleep delay lock";

    ASSERT_TRUE(logind.Write("sleep\n"));
    ASSERT_TRUE(m_server.WaitFor("=== Server Service Got Sleep signal ===", 60000)) << m_server.Output();
    // Polled, because the log line tells of the signal and the ports may close a little later.
    EXPECT_TRUE(Eventually([&] { return !PortAnswers(m_server.FilePort()); })) << "the file port still answers";
    bool released = false;
    // logind puts off the sleep while a delay lock is held, so a service that kept its lock would
    // hold the computer up until logind's limit ran out.
    while (!released && logind.ReadLine(line, 30000))
        released = line.find("RELEASED") != std::string::npos;
    EXPECT_TRUE(released) << "the delay lock was not let go after the servers stopped";

    ASSERT_TRUE(logind.Write("wake\n"));
    ASSERT_TRUE(m_server.WaitFor("=== Restarting on Wakeup ===", 60000)) << m_server.Output();
    EXPECT_TRUE(Eventually([&] { return PortAnswers(m_server.FilePort()); })) << "the file port did not come back";
    EXPECT_EQ(m_server.Stop(SIGTERM), 0) << m_server.Output();
    // The fake logind goes last, so the service still has its bus while it shuts down.
    logind.Stop(1000);
}

} // namespace
