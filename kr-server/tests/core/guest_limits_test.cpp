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

// The flood: a thousand connections from 127.0.0.2, a byte every four seconds; its last report.
class SlowClients {
public:
    bool Start(int port) {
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
                              std::to_string(port), "1000", "127.0.0.2", "4"}))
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

TEST(GuestLimits, ASlowFloodFromOneAddressHoldsLittleAndALoginElsewhereSyncs) {
    krservertest::ServerProcess server;
    const std::string t = server.Folder();
    const std::string home = t + "/homes/alice", left = t + "/left", profile = t + "/krcli";
    for (const std::string& dir : {home, left, profile})
        std::filesystem::create_directories(dir);
    testutil::WriteAll(server.Profile() + "/users.tix",
                       "<AccountList>\nnAccounts = 1\n<Account> UserID = \"alice\" PasswordClear = \"" +
                           std::string(kPassword) + "\" HomeFolder = \"" + home +
                           "\" </Account>\n</AccountList>\n");
    ::chmod((server.Profile() + "/users.tix").c_str(), 0600);
    server.m_extraSettings = {"MaxConnections = 48", "MaxConnectionsPerAddress = 4",
                              "ConnectionsKeptForSessions = 16", "RequestHeadSeconds = 3",
                              "ConsoleLevel = 0"};
    ASSERT_TRUE(server.Start()) << server.Output();
    // The server's lines are read all along, so that its console never blocks it.
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::string line;
        while (!stop.load())
            server.Program().ReadLine(line, 200);
    });

    SlowClients flood;
    ASSERT_TRUE(flood.Start(server.FilePort()));
    // However many it tries, the address holds at most its four connections that have not
    // logged in.
    EXPECT_LE(flood.WaitHeldAtMost(4, 2000, 120), 4) << "connections of one address held";
    // And each ends once its head's time has passed, though it sends a byte now and then: after
    // twenty seconds of the flood, no connection of it has been held that long.
    flood.WaitHeldAtMost(1000, 20000, 120);
    EXPECT_LT(flood.OldestOver(5, 120), 15) << "a trickling head is cut off";

    testutil::WriteAll(left + "/a.txt", "during the flood");
    testutil::WriteAll(home + "/r.txt", "from the server");
    const std::vector<std::string> krcli = {"env",
                                            "KR_PLATFORM_ROOT=" + t + "/client-root",
                                            "HOME=" + t,
                                            "XDG_CONFIG_HOME=" + t + "/config",
                                            KR_KRCLI_PROGRAM,
                                            "/profile=" + profile};
    auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = krcli;
        argv.insert(argv.end(), args.begin(), args.end());
        return krservertest::RunProgram(argv);
    };
    const std::string url = "krtp://127.0.0.1:" + std::to_string(server.FilePort()) + "/qhome://S0/alice";
    std::string out = run({"job-new", "F", "/f1=" + left, "/f2=" + url, "/userid2=alice",
                           std::string("/password2=") + kPassword});
    ASSERT_NE(out.find("Job 'F': "), std::string::npos) << out;
    out = run({"sync", "F"});
    EXPECT_NE(out.find("Errors: 0"), std::string::npos) << out;
    EXPECT_EQ(krservertest::ReadFile(home + "/a.txt"), "during the flood") << out;
    EXPECT_EQ(krservertest::ReadFile(left + "/r.txt"), "from the server") << out;
    stop = true;
    drain.join();
}

} // namespace
