// The client of a mediated URL through a real forwarder (kr-server with ForwarderServer on, its
// tickets checked by the mediator stand-in), never told where the target listens: in fetch mode
// a session worker of this process picks the requests up and runs them on a folder; in pipe
// mode the receiver's end of the pipe is joined to this process's file port, which serves the
// session as a direct one. Either way the client's operations land in the folder.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kr-server/core/context.h"
#include "kr-server/core/file-router.h"
#include "kr-server/core/server-pieces.h"
#include "kr-server/core/servers.h"
#include "kr-server/core/session-fs.h"
#include "kr-server/relay/receiver.h"
#include "kr-server/tests/support/file_systems.h"
#include "kr-server/tests/support/relay_peer.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using relaytest::Conn;
using relaytest::Reply;

std::string S(const CStringW& text) {
    return std::string(NER::NerWideToUtf8(text).GetString());
}

std::string Hash(const std::string& user, const std::string& password) {
    return std::string(NerMd5Hex(CStringA((user + ":Pelgrove Lanterns:" + password).c_str())).GetString());
}

class Quiet : public ICopyProgress {
public:
    bool OnProgress(LONGLONG, int, DWORD&, CStringW&) override { return true; }
    void Message(int, const CStringW&) override {}
};

// The sessions the forwarder holds for alice's computer, asked for as her receiver would.
std::vector<NER::KrSessionDescriptor> Pickup(int port, const std::string& computer) {
    Conn c(port);
    const Reply r =
        c.Post("PickupSessions", {{"ticket", "T-recv"}, {"user", "alice"}, {"computer", computer}});
    if (r.status != 200) {
        ADD_FAILURE() << r.head;
        return {};
    }
    const std::string lines = r.head.substr(r.head.find("\r\n") + 2);
    return NER::KrParsePickedSessions(CStringA(lines.c_str()), "127.0.0.1", port);
}

// The first sessions the forwarder lists, waited for until the stop.
std::vector<NER::KrSessionDescriptor> FirstSessions(int port, const std::string& computer,
                                                    const std::atomic<bool>& stop) {
    std::vector<NER::KrSessionDescriptor> sessions;
    while (!stop && sessions.empty()) {
        sessions = Pickup(port, computer);
        if (sessions.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return sessions;
}

// The mediator's confirmation as the worker asks for it: alice's ticket T-1 only.
NER::KrDelegatedCheck AlicesTicket(std::atomic<int>* pCount) {
    return [pCount](const CStringA& frUser, const CStringA& ticket, CStringA&, DWORD& eErr, CStringW& sErr) {
        if (pCount != nullptr)
            ++*pCount;
        if (frUser == "alice" && ticket == "T-1")
            return true;
        eErr = 9;
        sErr = u"server: Ticket not valid for this user";
        return false;
    };
}

// Bytes both ways between two sockets until either side ends; the other then gets the end.
void Pump(int a, int b, const std::atomic<bool>& stop) {
    char chunk[65536];
    while (!stop) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(p, 2, 200) < 0)
            return;
        for (int k = 0; k < 2; ++k) {
            if ((p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const int from = k == 0 ? a : b, to = k == 0 ? b : a;
            const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            for (ssize_t at = 0; at < n;) {
                const ssize_t w = ::send(to, chunk + at, static_cast<size_t>(n - at), MSG_NOSIGNAL);
                if (w <= 0)
                    return;
                at += w;
            }
        }
    }
}

// The receiver's end of a session's pipe, joined to the file port until either side ends.
// False when the forwarder did not hand the pipe over.
bool ServePipe(int port, const NER::KrSessionDescriptor& d, const std::string& computer, int filePort,
               const std::atomic<bool>& stop, const std::function<void()>& started) {
    Conn pipeEnd(port);
    const std::string head =
        "POST /PipeServerStart HTTP/1.1\r\nHost: 127.0.0.1\r\nticket: " +
        std::string(d.m_sTicket.GetString()) + "\r\nuser: alice\r\ncomputer: " + computer +
        "\r\nx-ner-session: " + d.m_sSession.GetString() + "\r\nx-ner-seqno: 1\r\nContent-Length: 0\r\n\r\n";
    pipeEnd.SendRaw(head);
    // The answer byte by byte, so that nothing of the client's first request is taken.
    std::string answer;
    char c = 0;
    while (answer.find("\r\n\r\n") == std::string::npos && ::recv(pipeEnd.Fd(), &c, 1, 0) == 1)
        answer += c;
    const size_t length = answer.find("Content-Length: ");
    size_t rest = length == std::string::npos ? 0 : std::stoul(answer.substr(length + 16));
    while (rest > 0 && ::recv(pipeEnd.Fd(), &c, 1, 0) == 1)
        --rest;
    if (answer.find(" 200 ") == std::string::npos)
        return false;
    started();
    Conn server(filePort);
    Pump(pipeEnd.Fd(), server.Fd(), stop);
    return true;
}

#ifndef KR_KRCLI_PROGRAM
#error "the test program is built with KR_KRCLI_PROGRAM (the krcli executable)"
#endif

// Ends a thread that uses a test body's locals before they go, however the body ends.
struct Joiner {
    Joiner(std::atomic<bool>& stop, std::thread& thread, std::function<void()> wake)
        : m_stop(stop), m_thread(thread), m_wake(std::move(wake)) {}
    ~Joiner() {
        m_stop = true;
        m_wake();
        if (m_thread.joinable())
            m_thread.join();
    }
    std::atomic<bool>& m_stop;
    std::thread& m_thread;
    std::function<void()> m_wake;
};

class MediatedClient : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(krservertest::InstallSessionFileSystems(eErr, sErr)) << S(sErr);
        std::filesystem::create_directories(m_tmp.Path("data/docs"));
        testutil::WriteAll(m_tmp.Path("data/docs/a.txt"), "alpha through the relay");
        m_alice.m_sUserID = u"alice";
        m_alice.m_sPassword = u"Alice-Pw-7";
        m_alice.m_bIsAdmin = true;

        // The forwarder asks the mediator of the test's installation about tickets.
        m_forwarder.m_extraSettings = {"ForwarderServer = Yes", "WebUiServer = No"};
        const char* root = std::getenv("KR_PLATFORM_ROOT");
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(m_forwarder.Start({}, {std::string("KR_PLATFORM_ROOT=") + root})) << m_forwarder.Output();
    }
    void TearDown() override {
        m_stop = true;
        if (m_receiver.joinable())
            m_receiver.join();
        if (m_fileRoot) {
            m_fileRoot->StopAll(u"the test");
            m_fileRoot->WaitAll();
            NerFileServer& model = NER::KrServer().m_model;
            CNerLockGuard guard(&model.GetLock());
            model.m_Accounts.RemoveAll();
        }
        KrFileSysDone();
    }
    // This process's file port with alice's account, the far end of the pipes; its port.
    int StartFilePort() {
        {
            NerFileServer& model = NER::KrServer().m_model;
            CNerLockGuard guard(&model.GetLock());
            model.m_Accounts.RemoveAll();
            model.m_Settings = NerFileServerSettings();
            model.m_Accounts.SetAt(m_alice.m_sUserID, m_alice);
        }
        m_fileRoot = std::make_unique<KrServerTreeRoot>();
        auto* pServer = new KrMainAcceptServer("FileServer");
        pServer->m_pServer = &NER::KrServer();
        pServer->m_bDynamicPort = true;
        pServer->m_bLoopbackOnly = true;
        m_fileRoot->AddServer(pServer);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(m_fileRoot->BindAll(false, eErr, sErr)) << S(sErr);
        EXPECT_TRUE(m_fileRoot->StartAll(eErr, sErr)) << S(sErr);
        return static_cast<int>(pServer->m_nPort);
    }
    void StartMediator(bool pipe) {
        const std::string record = R"({"n": ")" + m_computer +
                                   R"(", "t": "T-1", "e": "127.0.0.1", "i": "127.0.0.1", "D": "fwd",
            "d": "fw1", "f": "127.0.0.1", "F": )" +
                                   std::to_string(m_forwarder.FilePort()) + R"(, "x": 0, "j": false, "m": )" +
                                   (pipe ? "true" : "false") + "}";
        ASSERT_TRUE(m_mediator.Start(R"({"accounts": {"alice": {"hash": ")" + Hash("alice", "Alice-Pw-7") +
                                     R"("}}, "tickets": {"alice": ["T-1", "T-recv"]},
            "arrange": {"alice.)" + m_computer +
                                     R"(": [{"client-ip": "127.0.0.1", "record": )" + record + "}]}}"))
            << m_mediator.Error();
    }
    bool Connect(NER::KrspFileSys& fs) {
        NER::KrConnectInfo conn;
        conn.m_sUrl = NER::NerUtf8ToWide(
            CStringA(("krtp://" + m_computer + ".alice.korvelan/file://" + m_tmp.Path("data")).c_str()));
        conn.m_sUserID = u"alice";
        EXPECT_TRUE(conn.SetPasswordPlain(u"Alice-Pw-7"));
        return fs.Connect(conn, &m_quiet, m_e, m_t);
    }
    // What the client does through the relay, checked in the folder.
    void Exercise(NER::KrspFileSys& fs) {
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(fs.ListDir(u"/docs", items, m_e, m_t)) << S(m_t);
        ASSERT_EQ(items.GetCount(), 1);
        EXPECT_EQ(S(items.GetHead().m_sName), "a.txt");
        ASSERT_TRUE(fs.OpenDownload(u"/docs/a.txt", 0, m_e, m_t)) << S(m_t);
        char buffer[64] = {};
        DWORD got = 0;
        ASSERT_TRUE(fs.DownloadBuf(buffer, sizeof buffer, got, m_e, m_t)) << S(m_t);
        EXPECT_EQ(std::string(buffer, got), "alpha through the relay");
        ASSERT_TRUE(fs.CloseDownload(true, m_e, m_t)) << S(m_t);
        ASSERT_TRUE(fs.MakeFolder(u"/made", m_e, m_t)) << S(m_t);
        ASSERT_TRUE(fs.MoveFile(u"/docs/a.txt", u"/made/b.txt", m_e, m_t)) << S(m_t);
        EXPECT_TRUE(std::filesystem::exists(m_tmp.Path("data/made/b.txt")));
        EXPECT_FALSE(std::filesystem::exists(m_tmp.Path("data/docs/a.txt")));
    }

    tlstest::TlsEnvironment m_tls;
    secretstest::TestInstallation m_install;
    mediatortest::MediatorPeer m_mediator{m_tls};
    krservertest::ServerProcess m_forwarder;
    testutil::TempFolder m_tmp{"kr-mediated"};
    NerFileServerAccount m_alice;
    std::string m_computer = "pc1";
    Quiet m_quiet;
    NER::ICopyProgress m_root;
    std::unique_ptr<KrServerTreeRoot> m_fileRoot;
    std::atomic<bool> m_stop{false};
    std::thread m_receiver;
    DWORD m_e = 0;
    CStringW m_t;
};

} // namespace

// Fetch mode: the worker takes each request from the forwarder once the mediator's ticket is
// confirmed for the client, and runs it in alice's account.
TEST_F(MediatedClient, FetchModeRunsTheClientsOperationsInTheFolder) {
    StartMediator(false);
    NER::KrSessionFsState state;
    std::atomic<int> checks{0};
    std::unique_ptr<NER::KrReceiverWorkerServer> worker;
    std::atomic<bool> workerDone{false};
    const int port = m_forwarder.FilePort();
    // The receiver thread uses what this body holds: it ends before they go.
    std::mutex workerLock;
    Joiner joiner(m_stop, m_receiver, [&] {
        std::lock_guard<std::mutex> guard(workerLock);
        if (worker)
            worker->Stop();
    });
    m_receiver = std::thread([&] {
        const std::vector<NER::KrSessionDescriptor> sessions = FirstSessions(port, m_computer, m_stop);
        if (sessions.empty())
            return;
        std::unique_lock<std::mutex> guard(workerLock);
        worker = std::make_unique<NER::KrReceiverWorkerServer>(
            sessions[0], CStringA(m_computer.c_str()), CStringW(), &m_root, AlicesTicket(&checks),
            NER::KrAccountVerbRunner(m_alice, state, NER::KrServer(), &m_root));
        DWORD e = 0;
        CStringW t;
        NER::KrReceiverWorkerServer* running = worker.get();
        guard.unlock();
        running->Run(m_stop, e, t);
        workerDone = true;
    });
    NER::KrspFileSys fs;
    ASSERT_TRUE(Connect(fs)) << m_e << " " << S(m_t) << m_forwarder.Output();
    bool direct = true, pipe = true;
    fs.GetConnectionFlags(direct, pipe);
    EXPECT_FALSE(direct);
    EXPECT_FALSE(pipe);
    Exercise(fs);
    fs.Disconnect();
    for (int i = 0; i < 100 && !workerDone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(workerDone);
    EXPECT_EQ(checks.load(), 1);
}

// Pipe mode: after the pipe start the forwarder hands the connection through; the session is
// then a direct one of the file port at the pipe's far end, Digest login included.
TEST_F(MediatedClient, PipeModeCarriesTheSessionToTheFilePort) {
    // The file port serves only sessions that name its own computer.
    m_computer = NER::KrServerComputerId().GetString();
    StartMediator(true);
    const int filePort = StartFilePort();
    const int port = m_forwarder.FilePort();
    std::atomic<bool> piped{false};
    Joiner joiner(m_stop, m_receiver, [] {});
    m_receiver = std::thread([&] {
        const std::vector<NER::KrSessionDescriptor> sessions = FirstSessions(port, m_computer, m_stop);
        if (sessions.empty())
            return;
        if (ServePipe(port, sessions[0], m_computer, filePort, m_stop, [&] { piped = true; }))
            return;
    });
    NER::KrspFileSys fs;
    ASSERT_TRUE(Connect(fs)) << m_e << " " << S(m_t) << m_forwarder.Output();
    EXPECT_TRUE(piped);
    bool direct = true, pipe = false;
    fs.GetConnectionFlags(direct, pipe);
    EXPECT_FALSE(direct);
    EXPECT_TRUE(pipe);
    Exercise(fs);
    fs.Disconnect();
}

// A krcli job whose right side is a mediated URL syncs through the forwarder, fetched by
// session workers or through its pipes (one a session: the job's connections each get their
// own), with the outcome of a direct job: files both ways, then nothing left to do, then changes
// of both sides.
class MediatedKrcli : public MediatedClient, public testing::WithParamInterface<bool> {};

TEST_P(MediatedKrcli, AJobSyncsThroughTheForwarder) {
    const bool pipeMode = GetParam();
    m_computer = NER::KrServerComputerId().GetString();
    StartMediator(pipeMode);
    const int filePort = pipeMode ? StartFilePort() : 0;
    const int port = m_forwarder.FilePort();
    std::atomic<int> sessions{0};
    std::mutex lock;
    std::vector<std::unique_ptr<NER::KrSessionFsState>> states;
    std::vector<std::unique_ptr<NER::KrReceiverWorkerServer>> workers;
    Joiner joiner(m_stop, m_receiver, [&] {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& w : workers)
            w->Stop();
    });
    const NER::KrDelegatedCheck check = AlicesTicket(nullptr);
    m_receiver = std::thread([&] {
        std::set<std::string> served;
        std::vector<std::thread> each;
        while (!m_stop) {
            for (const NER::KrSessionDescriptor& d : Pickup(port, m_computer)) {
                if (!served.insert(d.m_sSession.GetString()).second)
                    continue;
                ++sessions;
                if (pipeMode) {
                    each.emplace_back([&, d] { ServePipe(port, d, m_computer, filePort, m_stop, [] {}); });
                    continue;
                }
                NER::KrReceiverWorkerServer* worker = nullptr;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    states.push_back(std::make_unique<NER::KrSessionFsState>());
                    workers.push_back(std::make_unique<NER::KrReceiverWorkerServer>(
                        d, CStringA(m_computer.c_str()), CStringW(), &m_root, check,
                        NER::KrAccountVerbRunner(m_alice, *states.back(), NER::KrServer(), &m_root)));
                    worker = workers.back().get();
                }
                each.emplace_back([&, worker] {
                    DWORD e = 0;
                    CStringW t;
                    worker->Run(m_stop, e, t);
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (std::thread& t : each)
            t.join();
    });

    // The forwarder's console lines are taken as they come: a full pipe would stop the server
    // in the middle of a trace line.
    std::atomic<bool> drained{false};
    std::thread drain([&] {
        std::string line;
        while (!drained)
            m_forwarder.Program().ReadLine(line, 200);
    });
    Joiner drainJoiner(drained, drain, [] {});

    const std::string t = m_tmp.Path(), left = t + "/left", right = m_tmp.Path("data");
    std::filesystem::create_directories(left + "/sub");
    std::filesystem::create_directories(t + "/krcli");
    testutil::WriteAll(left + "/a.txt", "hello left");
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919u) >> 3);
    testutil::WriteAll(left + "/sub/b.bin", big);
    // krcli shares the test's installation: the mediator's settings and the key its password is
    // sealed with.
    const std::vector<std::string> env = {"env",
                                          std::string("KR_PLATFORM_ROOT=") + std::getenv("KR_PLATFORM_ROOT"),
                                          "HOME=" + t,
                                          "XDG_CONFIG_HOME=" + t + "/config",
                                          KR_KRCLI_PROGRAM,
                                          "/profile=" + t + "/krcli"};
    const auto krcli = [&env](const std::vector<std::string>& args) {
        std::vector<std::string> argv = env;
        argv.insert(argv.end(), args.begin(), args.end());
        return krservertest::RunProgram(argv);
    };
    const std::string url = "krtp://" + m_computer + ".alice.korvelan/file://" + right;
    std::string out =
        krcli({"job-new", "M", "/f1=" + left, "/f2=" + url, "/userid2=alice", "/password2=Alice-Pw-7"});
    ASSERT_NE(out.find("Job 'M': "), std::string::npos) << out;
    out = krcli({"sync", "M"});
    ASSERT_NE(out.find("Errors: 0"), std::string::npos) << out;
    EXPECT_EQ(krservertest::ReadFile(right + "/a.txt"), "hello left") << out;
    EXPECT_EQ(krservertest::ReadFile(right + "/sub/b.bin"), big);
    EXPECT_EQ(krservertest::ReadFile(left + "/docs/a.txt"), "alpha through the relay");
    out = krcli({"sync", "M"});
    EXPECT_NE(out.find("Changes: 0, Conflicts: 0"), std::string::npos)
        << "a second run has nothing to do: " << out;
    testutil::WriteAll(left + "/a.txt", "changed on the left");
    testutil::WriteAll(right + "/n.txt", "new on the far side");
    out = krcli({"sync", "M"});
    EXPECT_NE(out.find("Errors: 0"), std::string::npos) << out;
    EXPECT_EQ(krservertest::ReadFile(right + "/a.txt"), "changed on the left") << out;
    EXPECT_EQ(krservertest::ReadFile(left + "/n.txt"), "new on the far side") << out;
    EXPECT_GE(sessions.load(), 3);
}

INSTANTIATE_TEST_SUITE_P(FetchAndPipe, MediatedKrcli, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Pipe" : "Fetch";
                         });
