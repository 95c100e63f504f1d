// What a client that has not logged in can make a running kr-server hold: one loopback address
// keeps a thousand connections trying, each sending a byte of its head every few seconds. The
// server holds no more of them than the settings allow, ends each within its head's time, and a
// krcli job that logs in meanwhile from another address syncs as if nobody were there. The limits
// are the settings' (scaled down); the flood comes from 127.0.0.2, the job from 127.0.0.1, both to
// the server on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/tests/support/server_process.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

#ifndef KR_KRCLI_PROGRAM
#error "the test program is built with KR_KRCLI_PROGRAM (the krcli executable)"
#endif

namespace {

constexpr const char* kPassword = "Guest-Limit-Pass-5";

// The flood: connections from the source addresses (joined by ","), a byte every few seconds;
// its last report.
class SlowClients {
public:
    bool Start(int port, int count = 1000, const std::string& sources = "127.0.0.2",
               const std::string& seconds = "4") {
        // Each connection is a descriptor of the script's.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t wanted = limit.rlim_max < 4096 ? limit.rlim_max : 4096;
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = wanted;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (!m_program.Start({"python3",
                              std::string(KR_SOURCE_ROOT) + "/kr-server/tests/support/slow_clients.py",
                              std::to_string(port), std::to_string(count), sources, seconds}))
            return false;
        m_reader = std::thread([this] {
            std::string line;
            while (!m_bStop.load())
                if (m_program.ReadLine(line, 500) && line.rfind("HELD ", 0) == 0) {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_nHeld = std::atoi(line.c_str() + 5);
                    m_nOldest = std::atoi(line.c_str() + line.find("OLDEST ") + 7);
                    m_nTried = std::atoi(line.c_str() + line.find("TRIED ") + 6);
                    ++m_nReports;
                }
        });
        return true;
    }
    ~SlowClients() {
        m_bStop = true;
        if (m_reader.joinable())
            m_reader.join();
        m_program.Stop(3000);
    }
    // Waits, at most the seconds, for a report that the server holds at most `most` of the
    // connections after it tried at least `tried`; the last count seen.
    int WaitHeldAtMost(int most, int tried, int seconds) {
        int held = -1;
        for (int i = 0; i < seconds * 4; ++i) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                held = m_nReports > 0 ? m_nHeld : -1;
                if (m_nReports > 0 && m_nHeld <= most && m_nTried >= tried)
                    return held;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return held;
    }

    // Waits, at most the seconds, for a report that the server holds at least `least`; the last
    // count seen.
    int WaitHeldAtLeast(int least, int seconds) {
        int held = -1;
        for (int i = 0; i < seconds * 4; ++i) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                held = m_nReports > 0 ? m_nHeld : -1;
                if (held >= least)
                    return held;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return held;
    }

    // The longest any connection was held over the next reports (at most the seconds).
    int OldestOver(int reports, int seconds) {
        int start = 0, oldest = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            start = m_nReports;
        }
        for (int i = 0; i < seconds * 4; ++i) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                oldest = m_nOldest > oldest ? m_nOldest : oldest;
                if (m_nReports >= start + reports)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return oldest;
    }

private:
    testpeer::TestProgram m_program;
    std::thread m_reader;
    std::atomic<bool> m_bStop{false};
    std::mutex m_lock;
    int m_nHeld = 0, m_nOldest = 0, m_nTried = 0, m_nReports = 0;
};

// A server with one home user, alice, and krcli with its own profile; the server's lines are
// read all along, so that its console never blocks it.
class GuestLimits : public testing::Test {
protected:
    void TearDown() override {
        m_bStop = true;
        if (m_drain.joinable())
            m_drain.join();
    }
    testing::AssertionResult StartServer(const std::vector<std::string>& settings) {
        const std::string t = m_server.Folder();
        for (const std::string& dir : {Home(), Left(), t + "/krcli"})
            std::filesystem::create_directories(dir);
        testutil::WriteAll(m_server.Profile() + "/users.tix",
                           "<AccountList>\nnAccounts = 1\n<Account> UserID = \"alice\" PasswordClear = \"" +
                               std::string(kPassword) + "\" HomeFolder = \"" + Home() +
                               "\" </Account>\n</AccountList>\n");
        ::chmod((m_server.Profile() + "/users.tix").c_str(), 0600);
        m_server.m_extraSettings = settings;
        m_server.m_extraSettings.push_back("ConsoleLevel = 0");
        testing::AssertionResult started = m_server.Start();
        if (!started)
            return started << m_server.Output();
        m_drain = std::thread([this] {
            std::string line;
            while (!m_bStop.load())
                m_server.Program().ReadLine(line, 200);
        });
        return started;
    }
    std::string Home() const { return m_server.Folder() + "/homes/alice"; }
    std::string Left() const { return m_server.Folder() + "/left"; }
    std::string Krcli(const std::vector<std::string>& args) {
        const std::string t = m_server.Folder();
        std::vector<std::string> argv = {"env",
                                         "KR_PLATFORM_ROOT=" + t + "/client-root",
                                         "HOME=" + t,
                                         "XDG_CONFIG_HOME=" + t + "/config",
                                         KR_KRCLI_PROGRAM,
                                         "/profile=" + t + "/krcli"};
        argv.insert(argv.end(), args.begin(), args.end());
        return krservertest::RunProgram(argv);
    }
    // A two-way job between the left folder and alice's home, run once: both files cross.
    void SyncsDuringTheFlood() {
        testutil::WriteAll(Left() + "/a.txt", "during the flood");
        testutil::WriteAll(Home() + "/r.txt", "from the server");
        const std::string url =
            "krtp://127.0.0.1:" + std::to_string(m_server.FilePort()) + "/qhome://S0/alice";
        std::string out = Krcli({"job-new", "F", "/f1=" + Left(), "/f2=" + url, "/userid2=alice",
                                 std::string("/password2=") + kPassword});
        ASSERT_NE(out.find("Job 'F': "), std::string::npos) << out;
        out = Krcli({"sync", "F"});
        EXPECT_NE(out.find("Errors: 0"), std::string::npos) << out;
        EXPECT_EQ(krservertest::ReadFile(Home() + "/a.txt"), "during the flood") << out;
        EXPECT_EQ(krservertest::ReadFile(Left() + "/r.txt"), "from the server") << out;
    }

    krservertest::ServerProcess m_server;
    std::atomic<bool> m_bStop{false};
    std::thread m_drain;
};

// The loopback addresses 127.0.0.2 to 127.0.0.<1 + count>, joined by ",".
std::string Sources(int count) {
    std::string sources;
    for (int i = 2; i < 2 + count; ++i)
        sources += (sources.empty() ? "" : ",") + std::string("127.0.0.") + std::to_string(i);
    return sources;
}

TEST_F(GuestLimits, ASlowFloodFromOneAddressHoldsLittleAndALoginElsewhereSyncs) {
    ASSERT_TRUE(StartServer({"MaxConnections = 48", "MaxConnectionsPerAddress = 4",
                             "ConnectionsKeptForSessions = 16", "RequestHeadSeconds = 3"}));
    SlowClients flood;
    ASSERT_TRUE(flood.Start(m_server.FilePort()));
    // However many it tries, the address holds at most its four connections that have not
    // logged in.
    EXPECT_LE(flood.WaitHeldAtMost(4, 2000, 120), 4) << "connections of one address held";
    // And each ends once its head's time has passed, though it sends a byte now and then: after
    // twenty seconds of the flood, no connection of it has been held that long.
    flood.WaitHeldAtMost(1000, 20000, 120);
    EXPECT_LT(flood.OldestOver(5, 120), 15) << "a trickling head is cut off";
    SyncsDuringTheFlood();
}

// Eight addresses take every slot for connections that have not logged in, each with its four,
// trickling their heads a byte a second, faster than the head's time: each connection still
// ends once that time has passed since its accept, and a login from a ninth address gets in
// (taking one of theirs while they hold every slot) and syncs.
TEST_F(GuestLimits, AFloodThatFillsEverySlotFromManyAddressesLetsALoginFromAnotherIn) {
    ASSERT_TRUE(StartServer({"MaxConnections = 48", "MaxConnectionsPerAddress = 4",
                             "ConnectionsKeptForSessions = 16", "RequestHeadSeconds = 4"}));
    SlowClients flood;
    ASSERT_TRUE(flood.Start(m_server.FilePort(), 64, Sources(8), "1"));
    EXPECT_GE(flood.WaitHeldAtLeast(32, 120), 32) << "the flood holds every slot";
    flood.WaitHeldAtMost(1000, 200, 120);
    EXPECT_LT(flood.OldestOver(5, 120), 10) << "a head trickled faster than its time is cut off";
    SyncsDuringTheFlood();
}

// The web UI serves a thread per connection: however many addresses a flood comes from, it
// holds no more than the total less the slots kept for sessions.
TEST_F(GuestLimits, TheWebUiHoldsNoMoreConnectionsThanItsTotal) {
    ASSERT_TRUE(StartServer({"MaxConnections = 48", "MaxConnectionsPerAddress = 4",
                             "ConnectionsKeptForSessions = 16", "RequestHeadSeconds = 600"}));
    SlowClients flood;
    ASSERT_TRUE(flood.Start(m_server.WebUiPort(), 80, Sources(20), "5"));
    flood.WaitHeldAtMost(1000, 300, 120);
    EXPECT_LE(flood.WaitHeldAtMost(32, 300, 60), 32) << "connections the web UI holds";
}

} // namespace
