// A job whose right side is on a kr-server of its own: the small copies to it go out several at
// a time and take their names with their source's time and attributes; the records the renames
// answer with are the state's read-back, so the next run has nothing to do; the uploads go on
// while the renames wait for their answers; a server restarted in the middle of the run is
// waited for and logged in again, and one that stays away ends the run after the job's
// reconnect time with a text that says so.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "synclib/tests/support/exec_test_util.h"
#include "synclib/tests/support/krtp_side_util.h"

namespace {

using exectest::Utf8;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Between the client and the server on 127.0.0.1: passes the client's bytes on at once and
// holds the server's answers until the client has sent nothing for a while, as a server does that
// answers once no more of the client's requests are there, only slower. Each release is a turn
// of the two ends; a turn keeps the verbs the client sent since the one before, a request that
// carries a file's times as "<verb>+times". It can take the server's offer of times with the
// close out of its answers: the client then meets what an older server says.
class TurnRelay {
public:
    ~TurnRelay() {
        m_bStop = true;
        if (m_listen >= 0)
            ::shutdown(m_listen, SHUT_RDWR);
        if (m_acceptor.joinable())
            m_acceptor.join();
        for (std::thread& pump : m_pumps)
            pump.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    // The port it listens on; 0 when it could not listen.
    int Start(int serverPort, std::chrono::milliseconds quiet, bool bHideCloseTimes = false) {
        m_serverPort = serverPort;
        m_quiet = quiet;
        m_bHideCloseTimes = bHideCloseTimes;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        socklen_t len = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 8) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &len) != 0)
            return 0;
        m_acceptor = std::thread([this] {
            for (;;) {
                const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0 || m_bStop) {
                    if (client >= 0)
                        ::close(client);
                    return;
                }
                m_pumps.emplace_back([this, client] { Pump(client); });
            }
        });
        return ntohs(address.sin_port);
    }
    std::vector<std::vector<std::string>> Turns() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_turns;
    }

private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        return address;
    }
    void Pump(int client) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(m_serverPort);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            return;
        }
        std::string held, seen;
        std::vector<std::string> verbs;
        auto last = std::chrono::steady_clock::now();
        char buf[65536];
        while (!m_bStop) {
            int wait = 100;
            if (!held.empty()) {
                const auto left = m_quiet - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - last);
                wait = static_cast<int>(std::max<long long>(0, left.count()));
            }
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, wait) < 0)
                break;
            if (fds[0].revents != 0) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0 || !SendAll(server, buf, static_cast<size_t>(n)))
                    break;
                last = std::chrono::steady_clock::now();
                // The verbs of the request heads, a head cut between two reads included.
                seen.append(buf, static_cast<size_t>(n));
                size_t at = 0, done = 0;
                while ((at = seen.find("POST /", at)) != std::string::npos) {
                    const size_t end = seen.find(' ', at + 6);
                    const size_t headEnd = seen.find("\r\n\r\n", at);
                    if (end == std::string::npos || headEnd == std::string::npos)
                        break;
                    const bool times = seen.substr(at, headEnd - at).find("\r\nmod-time: ") != std::string::npos;
                    verbs.push_back(seen.substr(at + 6, end - at - 6) + (times ? "+times" : ""));
                    at = done = headEnd;
                }
                // What is kept: a head begun, else the last bytes, where one may begin.
                seen.erase(0, at != std::string::npos ? at : std::max(done, seen.size() - std::min<size_t>(seen.size(), 5)));
            }
            if (fds[1].revents != 0) {
                const ssize_t n = ::read(server, buf, sizeof buf);
                if (n <= 0)
                    break;
                held.append(buf, static_cast<size_t>(n));
            }
            if (!held.empty() && std::chrono::steady_clock::now() - last >= m_quiet) {
                if (m_bHideCloseTimes)
                    for (size_t at; (at = held.find("g-close-times: 1\r\n")) != std::string::npos;)
                        held.erase(at, 18);
                if (!SendAll(client, held.data(), held.size()))
                    break;
                held.clear();
                std::lock_guard<std::mutex> hold(m_mutex);
                m_turns.push_back(verbs);
                verbs.clear();
            }
        }
        if (!held.empty())
            SendAll(client, held.data(), held.size());
        ::close(client);
        ::close(server);
    }
    static bool SendAll(int fd, const char* p, size_t n) {
        while (n > 0) {
            const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            p += sent;
            n -= static_cast<size_t>(sent);
        }
        return true;
    }

    int m_serverPort = 0;
    std::chrono::milliseconds m_quiet{0};
    bool m_bHideCloseTimes = false;
    int m_listen = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_pumps;
    std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_turns;
};

// The engine's own steps, each going on after the server of the run has gone: the server goes at
// a step of the run the test names, not at a moment a thread's timing picks.
krtpside::Server* g_pServerToStop = nullptr;
NER::KrSyncPassHooks g_engineSteps;

bool AnalyzeAfterTheServerWent(NER::CSyncJob& job, NER::CSyncMainWorker& ctx, int side,
                               const CJobFilters& filters, bool bScan1, bool bScan2, uint32_t tScanStart,
                               DWORD& eErr, CStringW& sErr) {
    if (side == 1)
        g_pServerToStop->Stop();
    return g_engineSteps.AnalyzeSide(job, ctx, side, filters, bScan1, bScan2, tScanStart, eErr, sErr);
}
bool LockAfterTheServerWent(NER::CSyncJob& job, NER::CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr) {
    g_pServerToStop->Stop();
    return g_engineSteps.LockStateRoots(job, ctx, eErr, sErr);
}
bool CopyAfterTheServerWent(NER::CSyncJob& job, NER::CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr) {
    g_pServerToStop->Stop();
    return g_engineSteps.RunSyncActions(job, ctx, eErr, sErr);
}

// A left side that opens the sources of the run's first copies and holds the open of the next
// one until the test lets it go (at most a minute): that copy and the ones after it meet the
// server as the test left it meanwhile. The state folder's files are never held.
std::atomic<int> g_nSourcesBeforeHold{0};
std::atomic<int> g_nSourcesOpened{0};
std::atomic<bool> g_bSourceHeld{false};
std::atomic<bool> g_bSourcesFree{false};

class HeldSourcesFs : public NER::WinFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new HeldSourcesFs(); }
    bool OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) override {
        Hold(sPath);
        return WinFileSys::OpenFile(h, sPath, openMode, eErr, sErr);
    }
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override {
        Hold(sPath);
        return WinFileSys::OpenDownload(sPath, nLength, eErr, sErr);
    }

private:
    static void Hold(const CStringW& sPath) {
        if (Utf8(sPath).find("_krdata_") != std::string::npos || ++g_nSourcesOpened <= g_nSourcesBeforeHold)
            return;
        g_bSourceHeld = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!g_bSourcesFree && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

class KrtpSide : public exectest::LocalJob {
protected:
    void SetUp() override {
        LocalJob::SetUp();
        std::string error;
        ASSERT_TRUE(krtpside::RegisterFileSystems(error)) << error;
        ASSERT_TRUE(m_server.Start());
        UseEngineDecision();
        m_job.m_options.LimitChanges = false;
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = m_server.Url(Side(1));
    }
    // Files on the left, each with its own time and mode.
    void MakeFiles(int n) {
        for (int i = 0; i < n; ++i) {
            const std::string name = Name(i);
            Write(0, name,
                  "file " + std::to_string(i) + std::string(static_cast<size_t>(100 + i % 5000), 'x'),
                  1600000000 + i * 7);
            ::chmod(Path(0, name).c_str(), i % 3 == 0 ? 0600 : 0644);
        }
    }
    static std::string Name(int i) {
        return "/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".dat";
    }
    // The left side opens `opened` sources for copies and holds the next open until
    // g_bSourcesFree (g_bSourceHeld tells that it holds one): the copies go at once (a speed
    // limit would not slow them, its waits pass on the test sink's clock) and many go out before
    // the first has landed, so a thread that acts on the server while the run copies could
    // otherwise find the run ended, however soon it came.
    void HoldSourcesAfter(int opened) {
        g_nSourcesBeforeHold = opened;
        g_nSourcesOpened = 0;
        g_bSourceHeld = false;
        g_bSourcesFree = false;
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        makers.make[static_cast<int>(NER::KrFsKind::Local)] = []() -> NER::KrFileSys* { return new HeldSourcesFs(); };
        NER::KrAddKrtpFileSysMaker(makers);
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
    }

    krtpside::Server m_server;
};

// Every copy lands with its bytes, its source's time and mode, and the state the run saves says
// so: the second run finds nothing to do. The same with the pool of workers.
TEST_F(KrtpSide, SmallCopiesArriveWhole_WithTimeAndMode_AndTheNextRunHasNothingToDo) {
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "workers" : "one thread");
        m_job.m_options.SyncParallelThreads = parallel;
        m_job.m_options.WorkerThreads = parallel ? 4 : 0;
        const int n = 150;
        std::filesystem::remove_all(Side(0));
        std::filesystem::remove_all(Side(1));
        std::filesystem::create_directories(Side(0));
        std::filesystem::create_directories(Side(1));
        MakeFiles(n);
        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA << m_sink.LogText();
        EXPECT_EQ(Listing(1), Listing(0));
        for (int i = 0; i < n; ++i) {
            const std::string name = Name(i);
            EXPECT_EQ(MTime(Path(1, name)), MTime(Path(0, name))) << name;
            EXPECT_EQ(ModeOf(Path(1, name)), ModeOf(Path(0, name))) << name;
        }
        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_TRUE(m_sink.Logged("Changes: 0, Conflicts: 0")) << m_sink.LogText();
    }
}

// The small copies of one folder keep the server busy while their renames wait for answers: the
// thread never waits for a rename's answer while it has nothing but renames out, which had the
// server, answering once no more requests came, idle while the thread finished copies and read the
// next ones (a turn of the two ends for a single rename in each window of copies).
TEST_F(KrtpSide, CopiesGoOnUploadingWhileTheirRenamesWaitForAnswers) {
    TurnRelay relay;
    const int port = relay.Start(m_server.FilePort(), std::chrono::milliseconds(150));
    ASSERT_NE(port, 0);
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = NER::NerUtf8ToWide(
        ("krtp://" + std::string(krtpside::kUser) + ":" + krtpside::kPassword + "@127.0.0.1:" +
         std::to_string(port) + "/file://" + Side(1))
            .c_str());
    // One folder: a folder's end finishes every copy under way, as the run's end does.
    const int n = 300;
    for (int i = 0; i < n; ++i)
        Write(0, "/d/f" + std::to_string(i) + ".dat", "file " + std::to_string(i), 1600000000 + i);
    ASSERT_TRUE(RunSync()) << m_runTextA << m_sink.LogText();
    EXPECT_EQ(Listing(1), Listing(0));
    const std::vector<std::vector<std::string>> turns = relay.Turns();
    // The copies' uploads give their files the source's times with their close; the job's own
    // files go without.
    auto count = [](const std::vector<std::string>& verbs, const char* verb) {
        return std::count(verbs.begin(), verbs.end(), std::string(verb));
    };
    size_t lastUpload = 0;
    long uploads = 0;
    for (size_t t = 0; t < turns.size(); ++t) {
        uploads += count(turns[t], "CloseFile+times");
        if (count(turns[t], "CloseFile+times") > 0)
            lastUpload = t;
    }
    ASSERT_EQ(uploads, n) << "every copy through the relay";
    // The relay takes a pause of the client for a wait, so a loaded machine that holds the client
    // back for the relay's quiet time makes one such turn by chance; the conveyor's fault made one
    // in every window of copies.
    std::string waits;
    int nWaits = 0;
    for (size_t t = 0; t < lastUpload; ++t)
        if (count(turns[t], "MoveFileEx") > 0 && count(turns[t], "OpenFileEx") < 2) {
            ++nWaits;
            waits += " " + std::to_string(t) + ":" + std::to_string(count(turns[t], "MoveFileEx")) + "/" +
                     std::to_string(count(turns[t], "OpenFileEx"));
        }
    EXPECT_LE(nWaits, 1) << "turns the thread waited for with renames out and not two uploads (turn: "
                            "renames/uploads):"
                         << waits << ", of " << turns.size() << " turns";
}

// A copy's upload is four requests where the server takes the file's times with its close
// (open, write, close with the times, rename), and five where it does not say so, as an older
// server does not, or where the client sends them by handle, as an older client does (the times
// before the close). Either way every copy lands with its source's time.
TEST_F(KrtpSide, ACopysTimesGoWithItsCloseWhereTheServerTakesThem) {
    struct Case {
        const char* name;
        bool hideOffer;     // the relay takes the server's offer out of its answers
        bool clientOffers;  // the client sends the times with the close where offered
        bool withClose;     // the copies' times go with the close
    } cases[] = {
        {"both ends take it", false, true, true},
        {"a server that does not offer it", true, true, false},
        {"a client that sends them by handle", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NER::KrspFileSys::SetTimesWithCloseForTesting(c.clientOffers);
        TurnRelay relay;
        const int port = relay.Start(m_server.FilePort(), std::chrono::milliseconds(0), c.hideOffer);
        ASSERT_NE(port, 0);
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = NER::NerUtf8ToWide(
            ("krtp://" + std::string(krtpside::kUser) + ":" + krtpside::kPassword + "@127.0.0.1:" +
             std::to_string(port) + "/file://" + Side(1))
                .c_str());
        std::filesystem::remove_all(Side(0));
        std::filesystem::remove_all(Side(1));
        std::filesystem::create_directories(Side(0));
        std::filesystem::create_directories(Side(1));
        const int n = 40;
        MakeFiles(n);
        const bool ok = RunSync();
        NER::KrspFileSys::SetTimesWithCloseForTesting(true);
        ASSERT_TRUE(ok) << m_runTextA << m_sink.LogText();
        EXPECT_EQ(Listing(1), Listing(0));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(MTime(Path(1, Name(i))), MTime(Path(0, Name(i)))) << Name(i);
        std::map<std::string, long> verbs;
        for (const std::vector<std::string>& turn : relay.Turns())
            for (const std::string& verb : turn)
                ++verbs[verb];
        EXPECT_EQ(verbs["CloseFile+times"], c.withClose ? n : 0);
        EXPECT_EQ(verbs["SetFileModTimeByHandle+times"], c.withClose ? 0 : n);
        EXPECT_EQ(verbs["MoveFileEx"], n);
    }
}

// The server is stopped while the run copies and started again once the run waits for it: the
// run logs in again and ends with both sides equal.
TEST_F(KrtpSide, ASyncOutlivesARestartOfTheServer) {
    const int n = 100;
    MakeFiles(n);
    ASSERT_NO_FATAL_FAILURE(HoldSourcesAfter(10));
    std::atomic<bool> runEnded{false}, held{false}, sawWait{false}, restarted{false};
    std::thread restarter([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        auto waitFor = [&](const std::function<bool()>& done) {
            while (!done() && !runEnded && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return done();
        };
        // Once the first copies are under way; the next one waits until the server is gone.
        held = waitFor([] { return g_bSourceHeld.load(); });
        m_server.Stop();
        g_bSourcesFree = true;
        // Back once the run has met it gone and waits to try again.
        sawWait = waitFor([&] { return m_sink.Logged(" sec on verb "); });
        restarted = static_cast<bool>(m_server.Restart());
    });
    const bool ok = RunSync();
    runEnded = true;
    restarter.join();
    ASSERT_TRUE(restarted) << m_server.Output();
    EXPECT_TRUE(held) << "the run copied no more than its first files";
    EXPECT_TRUE(sawWait) << "the run did not wait for the server: " << m_runTextA << m_sink.LogText();
    ASSERT_TRUE(ok) << m_runTextA << m_sink.LogText();
    EXPECT_EQ(Listing(1), Listing(0));
    EXPECT_TRUE(m_sink.Logged("was restarted")) << m_sink.LogText();
    EXPECT_FALSE(m_sink.Logged("ERROR")) << m_sink.LogText();
}

// A server that does not come back: the run ends once the job's reconnect time has passed, and
// its end says how long it waited and that the connection was lost.
TEST_F(KrtpSide, AServerThatStaysAwayEndsTheRunAfterTheReconnectTime) {
    m_job.m_options.ReconnectSeconds = 3;
    MakeFiles(300);
    // The left side's sources are read only once the stopper has done its work, however long its
    // thread waits for the processor, or the run may end before the server goes.
    ASSERT_NO_FATAL_FAILURE(HoldSourcesAfter(10));
    std::thread stopper([&] {
        for (int i = 0; i < 600 && !g_bSourceHeld; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_server.Stop();
        g_bSourcesFree = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunSync();
    stopper.join();
    const auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(ok);
    EXPECT_NE(m_runTextA.find("no reply after "), std::string::npos) << m_runTextA;
    EXPECT_NE(m_runTextA.find("seconds of attempts (the time limit is "), std::string::npos) << m_runTextA;
    EXPECT_NE(m_runTextA.find("the connection to "), std::string::npos) << m_runTextA;
    // The side's URL in the text keeps its password to itself.
    EXPECT_EQ(m_runTextA.find(krtpside::kPassword), std::string::npos) << m_runTextA;
    EXPECT_FALSE(m_sink.Logged("Synchronization completed")) << m_sink.LogText();
    // Bounded by the time-out and its last wait, not by the number of files left.
    EXPECT_LT(waited, 120) << m_runTextA;
}

// Wherever the run meets the server gone (its connect, its side's listing, the locks of the sync, the copies),
// its end names the side whose connection was lost, with its password masked, and how long it was
// waited for: the same words at every step, never the side's URL with its password.
TEST_F(KrtpSide, AServerGoneAtAnyStepEndsTheRunSayingItsConnectionWasLost) {
    m_job.m_options.ReconnectSeconds = 3;
    MakeFiles(20);
    const NER::KrSyncPassHooks engine = m_hooks;
    g_engineSteps = engine;
    g_pServerToStop = &m_server;
    struct Step {
        const char* name;
        const char* pass;
        void (*set)(NER::KrSyncPassHooks&);
    };
    const Step steps[] = {
        {"the run's connect", "Analysis stopped", [](NER::KrSyncPassHooks&) { g_pServerToStop->Stop(); }},
        {"the server's side listed", "Analysis stopped",
         [](NER::KrSyncPassHooks& h) { h.AnalyzeSide = AnalyzeAfterTheServerWent; }},
        {"the sync's locks taken", "Synchronization stopped",
         [](NER::KrSyncPassHooks& h) { h.LockStateRoots = LockAfterTheServerWent; }},
        {"the copies", "Synchronization stopped",
         [](NER::KrSyncPassHooks& h) { h.RunSyncActions = CopyAfterTheServerWent; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(m_server.Restart()) << m_server.Output();
        m_hooks = engine;
        step.set(m_hooks);
        m_sink.ClearRecords();
        EXPECT_FALSE(RunSync()) << m_sink.LogText();
        const std::string side = "the connection to krtp://" + std::string(krtpside::kUser) + ":***@127.0.0.1:" +
                                 std::to_string(m_server.FilePort()) + "/file://" + Side(1) + " was lost: ";
        EXPECT_EQ(m_runTextA.rfind(std::string(step.pass) + ", " + side, 0), 0u) << m_runTextA;
        EXPECT_NE(m_runTextA.find("no reply after "), std::string::npos) << m_runTextA;
        EXPECT_NE(m_runTextA.find("seconds of attempts (the time limit is 3 seconds)"), std::string::npos)
            << m_runTextA;
        EXPECT_EQ(m_runTextA.find(krtpside::kPassword), std::string::npos) << m_runTextA;
        EXPECT_FALSE(m_sink.Logged(krtpside::kPassword)) << m_sink.LogText();
    }
    m_hooks = engine;
    g_pServerToStop = nullptr;
}

// The job's speed limit holds the copies to and from the server as it holds local ones: 400 KB at
// 100 KB/s take four seconds of the sink's clock, which only the limit's waits move, whether they
// go as many small files or as one file of blocks, up or down; without the limit nothing waits.
TEST_F(KrtpSide, TheSpeedLimitHoldsCopiesToAndFromTheServer) {
    struct Case {
        const char* name;
        int from;       // the side the files are written on
        int files;      // 400 KB in this many files
        int limitKBps;  // 0: none
    } cases[] = {
        {"small uploads", 0, 40, 100},
        {"an upload of blocks", 0, 1, 100},
        {"small downloads", 1, 40, 100},
        {"a download of blocks", 1, 1, 100},
        {"small uploads without a limit", 0, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int side : {0, 1}) {
            std::filesystem::remove_all(Side(side));
            std::filesystem::create_directories(Side(side));
        }
        const size_t size = 400 * 1024 / static_cast<size_t>(c.files);
        for (int i = 0; i < c.files; ++i)
            Write(c.from, "/d/f" + std::to_string(i) + ".dat", std::string(size, static_cast<char>('a' + i % 26)),
                  1600000000 + i);
        m_job.m_options.SpeedLimit = c.limitKBps;
        m_sink.ClearRecords();
        m_sink.m_sleeps.clear();
        // Each run a minute after the one before, as runs of a job come.
        m_sink.m_nowSeconds += 60;
        ASSERT_TRUE(RunSync()) << m_runTextA << m_sink.LogText();
        EXPECT_EQ(Listing(1), Listing(0));
        uint64_t slept = 0;
        for (DWORD ms : m_sink.m_sleeps)
            slept += ms;
        if (c.limitKBps != 0) {
            EXPECT_GE(slept, 3800u) << "the limit let the copies through";
            EXPECT_LE(slept, 4400u);
        } else {
            EXPECT_EQ(slept, 0u);
        }
    }
    m_job.m_options.SpeedLimit = 0;
}

} // namespace
