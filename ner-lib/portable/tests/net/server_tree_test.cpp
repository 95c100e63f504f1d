// The socket server tree on loopback ports, driven by real clients: curl, wget, openssl s_client
// and a python3 script of hostile requests. A fixed, a loopback-only and a dynamic port; plain
// and TLS on one port; the connection limit; the end of every thread and descriptor on stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-socket-server.h"
#include "portable/net/ner-socket.h"
#include "portable/net/ner-ssl.h"
#include "portable/system/ner-thread.h"
#include "platform/sleepinhibit.h"
#include "portable/tests/support/loopback_port.h"
#include "portable/tests/support/server_test_util.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using sockettest::S;

testca::CertOptions TreeCertificate() {
    testca::CertOptions options;
    options.dns = {"localhost"};
    options.ips = {"127.0.0.1"};
    options.rsa = true;
    return options;
}

// A test adds its servers, sets their ports and switches on the returned pointers, then calls
// StartTree; TearDown stops whatever still runs. Settings have to be in place before StartTree,
// since binding and the server threads read them. A test that starts the root by itself must also
// set m_started, or neither StopTree nor TearDown will stop the tree.
class ServerTree : public testing::Test {
protected:
    void SetUp() override {
        // The tests read the requests' dumps to see what each connection carried.
        m_root.m_nLogLevel = NER::kNerServerDumpLevel;
        // Attached before any server is added, so that the lines logged while binding are caught
        // as well.
        m_log.Attach(m_root);
    }
    // Does nothing when the test has already stopped the tree itself, because StopTree clears
    // m_started.
    void TearDown() override { StopTree(); }

    // The options a test hands its servers: held by the fixture, since the servers' connection
    // threads read them until TearDown stops the tree, after the test's own frame has gone.
    servertest::Options& Keep() { return m_options.emplace_back(); }

    // The server is handed to the root and is not deleted here: it leaves the tree when it has
    // ended or is dropped. The returned pointer is therefore for use before the stop. A server
    // added without a port number or m_bDynamicPort has nothing to bind. The options go in as the
    // user context and must outlive the server's threads.
    servertest::AcceptServer* Add(const char* name, servertest::Options* options) {
        auto* server = new servertest::AcceptServer(name);
        server->m_pUserContext = options;
        server->m_sBindAddress = "127.0.0.1";
        m_root.AddServer(server);
        return server;
    }
    // The asserts leave only this helper, not the test that called it, so a failed start shows as
    // a failure while the test goes on. m_started stays false then, and TearDown does not wait for
    // a tree that did not start.
    void StartTree() {
        DWORD eErr = 0;
        CStringW sErr;
        // With false the first server that cannot be bound makes the whole call fail; with true
        // the failure is logged and the other servers go on, as the bind failure test shows.
        ASSERT_TRUE(m_root.BindAll(false, eErr, sErr)) << S(sErr);
        ASSERT_TRUE(m_root.StartAll(eErr, sErr)) << S(sErr);
        m_started = true;
    }
    // Can be called twice: a test that checks the state after the stop calls it, and TearDown
    // calls it again. Without the check of m_started, WaitAll could wait for servers that no
    // thread will remove.
    void StopTree() {
        if (!m_started)
            return;
        m_root.StopAll(u"the test");
        // StopAll only asks the servers to end; WaitAll returns once the tree is empty. What the
        // servers' threads use may go away only after this line.
        m_root.WaitAll();
        m_started = false;
    }
    // Issues a leaf certificate from the test's own CA and loads it with its key into m_params,
    // then notes the CA's file for the clients. It has to run before a test copies m_params or
    // builds a command with m_trust, which is empty until then.
    void LoadTls() {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        const testca::Issued leaf = m_tls.Issue("tree-server", TreeCertificate());
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerSslLoadCertificateFile(NerPathFromNative(leaf.cert.c_str()), kNerSslFileTypePem,
                                              m_params.m_pCert, eErr, sErr))
            << S(sErr);
        ASSERT_TRUE(NerSslLoadRsaKeyFile(NerPathFromNative(leaf.key.c_str()), kNerSslFileTypePem,
                                         m_params.m_pKey, eErr, sErr))
            << S(sErr);
        m_trust = m_tls.Ca().TrustFile();
    }
    // Fills the file with one repeated letter, so that a test can work out the checksum of an
    // upload without reading the file back.
    std::string File(const std::string& name, size_t size) {
        const std::string path = m_folder.Path(name);
        testutil::WriteAll(path, std::string(size, 'q'));
        return path;
    }

    tlstest::TlsEnvironment m_tls;
    testutil::TempFolder m_folder{"kr-tree"};
    NerSslServerParams m_params;
    std::string m_trust;
    // A deque, because Keep hands out references and the servers hold pointers to the elements:
    // emplace_back on a deque leaves the existing elements where they are, whereas a vector could
    // move them when it grows.
    std::deque<servertest::Options> m_options;
    // Declared after the options, the parameters and the folder, so it is destroyed before them.
    NerServerTreeRoot m_root;
    servertest::LogSink m_log;
    bool m_started = false;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Four servers in one tree, each differing in one respect: a port chosen beforehand, the loopback
// switch, TLS beside plain HTTP, and a held-back 100 Continue. Every row runs a real client
// against one of them; the log is then read for what the clients cannot show, such as how many
// connections they used.
TEST_F(ServerTree, CurlAndWgetOnFixedLoopbackOnlyAndDynamicPorts) {
    LoadTls();
    servertest::Options& fixedOptions = Keep();
    servertest::Options& localOptions = Keep();
    servertest::Options& mixedOptions = Keep();
    servertest::Options& deferOptions = Keep();
    fixedOptions.serverId = "srv-fixed";
    // Only this server holds the 100 back, so the refused upload can be answered with 403 and no
    // interim response, while the same kind of upload to the fixed server gets its 100 first.
    deferOptions.deferContinue = true;
    auto* fixed = Add("fixed", &fixedOptions);
    fixed->m_nPort = static_cast<uint32_t>(testutil::FreeLoopbackPort());
    auto* local = Add("local", &localOptions);
    local->m_bLoopbackOnly = true;
    local->m_sBindAddress = "192.0.2.1"; // the loopback switch wins
    local->m_bDynamicPort = true;
    auto* mixed = Add("mixed", &mixedOptions);
    mixed->m_bDynamicPort = true;
    mixed->m_pSslParams = &m_params;
    auto* defer = Add("defer", &deferOptions);
    defer->m_bDynamicPort = true;
    StartTree();
    // Read after StartTree, because the dynamic ports get their numbers from the bind; before it
    // there would be no port to put into the commands.
    const std::string F = std::to_string(fixed->m_nPort), L = std::to_string(local->m_nPort),
                      M = std::to_string(mixed->m_nPort), D = std::to_string(defer->m_nPort);
    EXPECT_EQ(m_log.Count("local service listening to port " + L + " on IP addr LOCAL", 0), 1u)
        << m_log.All();
    EXPECT_EQ(m_log.Count("fixed service listening to port " + F + " on IP addr 127.0.0.1", 0), 1u);
    ASSERT_NE(L, "0");
    ASSERT_NE(M, "0");

    const std::string small = File("small", 100000), big = File("big", 1000000);
    // Worked out from the same 100000 letters that File wrote, so a match with the server's answer
    // shows that the whole body arrived unchanged.
    const std::string smallMd5 = NerMd5Hex(CStringA(std::string(100000, 'q').c_str())).GetString();
    const std::string curl = "curl -sS --max-time 30 ";
    struct Case {
        // The constructor lets a row leave out the last list when no text has to be absent.
        Case(std::string n, std::string c, std::vector<std::string> p, std::vector<std::string> a = {})
            : name(std::move(n)), command(std::move(c)), present(std::move(p)), absent(std::move(a)) {}
        std::string name;
        std::string command;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } const cases[] = {
        {"plain GET on the fixed port",
         curl + "-i http://127.0.0.1:" + F + "/hello",
         {"HTTP/1.1 200 OK", "x-test: 1", "server-id: srv-fixed", "\r\n\r\nhello"}},
        {"HEAD",
         curl + "-I http://127.0.0.1:" + L + "/hello",
         {"HTTP/1.1 200 OK", "Content-Length: 5"},
         {"hello"}},
        {"keep-alive",
         curl + "http://127.0.0.1:" + L + "/hello http://127.0.0.1:" + L + "/hello",
         {"hellohello"}},
        {"HTTPS on the mixed port",
         curl + "--cacert " + m_trust + " https://localhost:" + M + "/hello",
         {"hello"}},
        {"plain on the mixed port", curl + "http://127.0.0.1:" + M + "/hello", {"hello"}},
        {"own headers echoed",
         curl + "-i -H 'x-ner-session: S9' -H 'x-ner-seqno: 3' http://127.0.0.1:" + F + "/hello",
         {"x-ner-session: S9", "x-ner-seqno: 3"}},
        {"expect with a 100",
         curl + "-i -H 'Expect: 100-continue' --data-binary @" + small + " http://127.0.0.1:" + F + "/echo",
         {"HTTP/1.1 100 Continue", "len=100000 md5=" + smallMd5}},
        {"expect without a 100",
         curl + "-i -H 'Expect: 100-continue' --data-binary @" + small + " http://127.0.0.1:" + D + "/refuse",
         {"HTTP/1.1 403 Forbidden", "reason: No access", "x-ner-err: 2", "connection: close"},
         {"100 Continue"}},
        {"a drained body, then a second request",
         curl + "-i --data-binary @" + big + " http://127.0.0.1:" + F + "/hello http://127.0.0.1:" + F +
             "/peer",
         {"\r\n\r\nhello", "\r\n\r\n127.0.0.1 127.0.0.1"}},
        {"checksum mismatch",
         curl +
             "-i -H 'x-ner-content-md5: 00000000000000000000000000000000' --data-binary abc "
             "http://127.0.0.1:" +
             F + "/echo",
         {"HTTP/1.1 400 Bad Request", "x-ner-err: 4", "Checksum of body does not match"}},
        {"chunked streaming",
         curl + "-i http://127.0.0.1:" + F + "/stream",
         {"Transfer-Encoding: chunked", "one two three"}},
        {"wget GET", "wget -q -O - http://127.0.0.1:" + L + "/hello", {"hello"}},
        {"wget HTTPS",
         "wget -q -O - --ca-certificate=" + m_trust + " https://localhost:" + M + "/hello",
         {"hello"}},
        {"wget own headers",
         "wget -S -O /dev/null --header='x-ner-seqno: 5' --header='x-ner-session: W' http://127.0.0.1:" + F +
             "/hello",
         {"x-ner-seqno: 5", "x-ner-session: W", "server-id: srv-fixed"}},
        {"wget drained upload",
         "wget -q -O - --post-file=" + big + " http://127.0.0.1:" + F + "/hello",
         {"hello"}},
    };
    // The commands run one after another, which keeps the log in the order of the rows and makes
    // the counts below exact.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = servertest::Run(c.command);
        for (const std::string& part : c.present)
            EXPECT_TRUE(Has(out, part)) << part << " not in:\n" << out;
        for (const std::string& part : c.absent)
            EXPECT_FALSE(Has(out, part)) << part << " in:\n" << out;
    }
    // The drained body left the connection in step: the second request came on the same one.
    const std::string all = m_log.All();
    // The user agent tells curl's upload to /hello from the one wget makes to the same path. The
    // search for the second request starts at the first one's place; if the first is missing, it
    // finds nothing either and the asserts below stop the test.
    const size_t drained = all.find("POST /hello h=[user-agent=curl");
    const size_t second = all.find("POST /peer", drained);
    ASSERT_NE(drained, std::string::npos) << all;
    ASSERT_NE(second, std::string::npos) << all;
    // A new connection would log the start of its thread-C between the two requests. If the server
    // had left part of the 1000000 bytes unread, they would have been taken for the start of the
    // next request.
    EXPECT_EQ(all.substr(drained, second - drained).find("thread-C"), std::string::npos) << all;
    // Two requests of one curl run went over one connection each time.
    EXPECT_EQ(localOptions.requests.load(), 4);
    // The local server saw one HEAD, two GETs from the keep-alive row and one GET from wget: four
    // requests, but three connections, since curl sent its two over one.
    EXPECT_EQ(m_log.Count("local-conn thread-C started"), 3u) << m_log.All();
    // One TLS connection from curl and one from wget. The plain request on the same port adds
    // none.
    EXPECT_GE(m_log.Count("Accepting SSL/TLS peeked", 3), 2u);
    EXPECT_EQ(
        m_log.Count(
            "<-SRsp 127.0.0.1 403 'Forbidden' u= h=[reason: no access|x-ner-err: 2|connection: close|] b=2",
            NER::kNerServerDumpLevel),
        1u)
        << m_log.All();
}

// A plain client sends half a request and stays silent, a TLS client is then served in full on the
// same port, and only after that does the plain one finish. This shows that the kind is decided
// for each connection and that one waiting for its head does not hold up another.
TEST_F(ServerTree, OpenSslCompletesTlsOnTheMixedPortWhileAPlainConnectionWaits) {
    LoadTls();
    servertest::Options& options = Keep();
    auto* mixed = Add("mixed", &options);
    mixed->m_bDynamicPort = true;
    mixed->m_pSslParams = &m_params;
    StartTree();
    const int port = static_cast<int>(mixed->m_nPort);
    NerSocket plain;
    ASSERT_TRUE(sockettest::ConnectPlain(plain, port, 20));
    DWORD eErr = 0;
    CStringW sErr;
    // The request line without the empty line that ends a head: the server has seen that this
    // connection is plain but cannot answer yet.
    ASSERT_TRUE(plain.SendString("GET /hello HTTP/1.1\r\n", eErr, sErr) && plain.Flush(eErr, sErr))
        << S(sErr);

    testpeer::TestProgram client;
    // The option -verify_return_error makes openssl give up when the certificate does not verify,
    // so an answer also proves the chain and the loaded key. With -quiet it prints no session
    // details and takes no command letters from its input.
    ASSERT_TRUE(
        client.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
                      m_trust, "-verify_return_error", "-servername", "localhost", "-quiet"}));
    ASSERT_TRUE(client.Write("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_TRUE(client.WaitForLine("HTTP/1.1 200 OK", nullptr, 20000)) << client.Output();
    client.Stop();

    // Completes the head begun before the TLS exchange. An answer now means that the server kept
    // the first part all the while.
    ASSERT_TRUE(plain.SendString("Host: a\r\n\r\n", eErr, sErr) && plain.Flush(eErr, sErr)) << S(sErr);
    CStringA line;
    bool closed = false;
    ASSERT_TRUE(plain.RecvLine(line, closed, eErr, sErr)) << S(sErr);
    EXPECT_EQ(std::string(line), "HTTP/1.1 200 OK");
    EXPECT_FALSE(plain.IsTls());
}

TEST_F(ServerTree, StopAllEndsEveryThreadWithIdleKeepAliveConnectionsOpen) {
    // A sanitizer's runtime starts a thread of its own at the process's first thread: one
    // thread made and joined first, so that the count before holds it too.
    std::thread([] {}).join();
    // Both counts are taken before any server exists and compared after the stop, so a thread or a
    // descriptor left behind by the tree shows as a difference.
    const int threadsBefore = servertest::ThreadCount();
    const int descriptorsBefore = servertest::DescriptorCount();
    servertest::Options& options = Keep();
    auto* server = Add("idle", &options);
    server->m_bDynamicPort = true;
    auto* second = Add("idle2", &options);
    second->m_bLoopbackOnly = true;
    second->m_bDynamicPort = true;
    StartTree();
    std::vector<std::unique_ptr<NerSocket>> clients;
    // Even numbers go to the first server and odd ones to the second, ten connections each.
    for (int i = 0; i < 20; ++i) {
        auto client = std::make_unique<NerSocket>();
        ASSERT_TRUE(sockettest::ConnectPlain(
            *client, static_cast<int>(i % 2 ? second->m_nPort : server->m_nPort), 20));
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(client->SendString("GET /hello HTTP/1.1\r\n\r\n", eErr, sErr) &&
                    client->Flush(eErr, sErr));
        CStringA line;
        bool closed = false;
        // Reading the status line makes sure that the connection's thread is already serving,
        // without which the count of 20 below could come too early. The rest of the response stays
        // unread in the client.
        ASSERT_TRUE(client->RecvLine(line, closed, eErr, sErr)) << S(sErr);
        clients.push_back(std::move(client));
    }
    EXPECT_EQ(NerConnThreadCount.load(), 20);
    StopTree();
    // Checked without any waiting: when WaitAll returns, the connection threads must be off the
    // count too, not just the servers out of the tree.
    EXPECT_EQ(NerConnThreadCount.load(), 0);
    {
        // The table belongs to all connection threads and is read under its lock; the braces let
        // the lock go before the clients are read.
        CNerLockGuard guard(&NerConnStateLock());
        EXPECT_TRUE(NerConnStateTable().empty());
    }
    // Each served connection was ended by the server: the client reads its end.
    for (auto& client : clients) {
        uint8_t byte = 0;
        bool closed = false;
        DWORD eErr = 0;
        CStringW sErr;
        // First takes the headers and the body left over from the one answer, then meets the end.
        // The loop leaves either with closed set or with a failed read, as after a reset.
        while (client->RecvByte(byte, closed, eErr, sErr) && !closed) {
        }
        // Either ending will do. What fails is a read that gave up while the socket still counts
        // as connected and no end was seen.
        EXPECT_FALSE(client->IsConnected() && !closed);
    }
    // Each client holds a descriptor in this same process, so they must go before the descriptors
    // are compared.
    clients.clear();
    // The threads have returned; the kernel lets them go a moment later.
    for (int i = 0; i < 500 && servertest::ThreadCount() > threadsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(servertest::ThreadCount(), threadsBefore);
    EXPECT_EQ(servertest::DescriptorCount(), descriptorsBefore);
    EXPECT_EQ(m_root.GetServerCount(), 0u);
    EXPECT_EQ(m_log.Count(" thread-A stopped OK", 3), 2u) << m_log.All();
}

// Two connections are served and kept open to fill the limit, a third is turned away, and after
// one of the two ends a newcomer must get in. The second connection is used again at the end to
// show that the refusals did not disturb it.
TEST_F(ServerTree, PastTheConnectionLimitTheNextConnectionIsRefusedAndTheServerStaysUp) {
    servertest::Options& options = Keep();
    auto* server = Add("limited", &options);
    server->m_bDynamicPort = true;
    server->m_nMaxConnections = 2;
    StartTree();
    const int port = static_cast<int>(server->m_nPort);
    // One whole exchange, so that the next one on the connection starts at its own response.
    auto request = [&](NerSocket& client, DWORD& eErr, CStringW& sErr) {
        // Reads the status line, then header lines up to the empty one, then exactly the five
        // bytes of "hello". Anything left unread would be taken for the status line of the next
        // exchange.
        CStringA status, line, body;
        bool closed = false;
        if (!client.SendString("GET /hello HTTP/1.1\r\n\r\n", eErr, sErr) || !client.Flush(eErr, sErr) ||
            !client.RecvLine(status, closed, eErr, sErr) || closed)
            return false;
        do {
            if (!client.RecvLine(line, closed, eErr, sErr) || closed)
                return false;
        } while (!line.IsEmpty());
        return client.RecvBody(5, body, eErr, sErr) && status == "HTTP/1.1 200 OK" && body == "hello";
    };
    DWORD eErr = 0;
    CStringW sErr;
    auto first = std::make_unique<NerSocket>();
    NerSocket second, third;
    ASSERT_TRUE(sockettest::ConnectPlain(*first, port, 20));
    ASSERT_TRUE(request(*first, eErr, sErr)) << S(sErr);
    ASSERT_TRUE(sockettest::ConnectPlain(second, port, 20));
    ASSERT_TRUE(request(second, eErr, sErr)) << S(sErr);
    // The kernel completes the connection; the server then resets it unserved (the reset may
    // already meet the client's connect).
    EXPECT_FALSE(sockettest::ConnectPlain(third, port, 20) && request(third, eErr, sErr));
    EXPECT_GE(m_log.Count("TOO MANY CONNECTIONS (max allowed 2), WAIT", 0), 1u);
    EXPECT_GE(m_log.Count("limited refused a connection", 1), 1u) << m_log.All();
    // One connection ends: the next one is served, once the server has seen the end (bounded: a
    // slow runtime may take a while to notice it).
    first.reset();
    // Each round tries a new connection, which closes at the end of its round. With 100 rounds and
    // 50 ms between them, the pauses add up to at most five seconds.
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        NerSocket next;
        served = sockettest::ConnectPlain(next, port, 20) && request(next, eErr, sErr);
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
    // A full exchange on the connection that stayed open throughout.
    EXPECT_TRUE(request(second, eErr, sErr)) << S(sErr) << m_log.All();
}

// The script sends its requests to a plain server and to a TLS-only one and prints a line for each
// row with what it got. The rows are collected into a map and compared in one go with the expected
// ones; the last of them, still-up, asks for an ordinary 200.
TEST_F(ServerTree, HostileRequestsGetTheirAnswerOrAClosedConnectionWhileOthersAreServed) {
    LoadTls();
    servertest::Options& plainOptions = Keep();
    servertest::Options& tlsOptions = Keep();
    auto* plain = Add("plain", &plainOptions);
    plain->m_bDynamicPort = true;
    plain->m_nRecvTimeout = 3;
    NerSslServerParams tlsOnly = m_params;
    tlsOnly.m_bPlainAllow = false;
    auto* tls = Add("tls", &tlsOptions);
    tls->m_bDynamicPort = true;
    tls->m_pSslParams = &tlsOnly;
    StartTree();
    testpeer::TestProgram script;
    ASSERT_TRUE(script.Start({"python3", testpeer::PeersFolder() + "/http-hostile.py",
                              std::to_string(plain->m_nPort), std::to_string(tls->m_nPort)}));
    const std::map<std::string, std::string> expected = {
        {"long-head", "431 closed"}, {"big-body-refused", "403 closed"},
        {"many-lines", "closed"},    {"reason-crlf", "404 safe"},
        {"bare-lf", "200"},          {"slow-client", "served-meanwhile closed"},
        {"tls-on-plain", "closed"},  {"plain-on-tls", "closed"},
        {"still-up", "200"},
    };
    std::map<std::string, std::string> got;
    std::string line;
    // Ends when every expected name has come or when no further line arrives. A name reported
    // twice overwrites its entry and does not count twice.
    while (got.size() < expected.size() && script.ReadLine(line, 60000)) {
        if (line.rfind("ROW ", 0) != 0)
            continue;
        // For "ROW long-head 431 closed" the search from position 4 finds the space at 13, giving
        // the name "long-head" and the outcome "431 closed". Only the first space after the name
        // splits, so an outcome may hold several words.
        const size_t space = line.find(' ', 4);
        got[line.substr(4, space - 4)] = line.substr(space + 1);
    }
    script.Stop();
    // Comparing whole maps makes a missing row, an unexpected one and a different outcome all
    // fail, and prints both sides.
    EXPECT_EQ(got, expected) << script.Output();
    EXPECT_GE(m_log.Count("SwitchingToSSL-2: ", 1), 1u) << m_log.All();
}

// One tree goes through three binds: a strict one that fails on the taken port, a lenient one that
// logs the failure and sets that server's port to 0, and a strict one that succeeds because a
// server with port 0 has nothing to bind.
TEST_F(ServerTree, BindFailuresStopOrAreLoggedAndWorkersStartWithoutAPort) {
    // Keeps listening for the whole test, so that its port cannot be bound by the server.
    sockettest::Listener holder;
    servertest::Options& options = Keep();
    auto* taken = Add("taken", &options);
    taken->m_nPort = static_cast<uint32_t>(holder.Port());
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(m_root.BindAll(false, eErr, sErr));
    EXPECT_EQ(S(sErr).rfind("Cannot bind socket to port: [binding socket", 0), 0u) << S(sErr);
    EXPECT_TRUE(Has(S(sErr), "; 2nd try: "));
    ASSERT_TRUE(m_root.BindAll(true, eErr, sErr));
    EXPECT_EQ(taken->m_nPort, 0u);
    EXPECT_EQ(
        m_log.Count("Binding on port " + std::to_string(holder.Port()) + ": Cannot bind socket to port: ", 0),
        1u)
        << m_log.All();
    // One such line for each of the two binds that tried the taken port.
    EXPECT_EQ(m_log.Count("Port is used, turn on SO_REUSEADDR", 2), 2u);

    // A server without a port is a worker: nothing to bind, its loop ends with the stop.
    struct Worker : NerAcceptServer {
        using NerAcceptServer::NerAcceptServer;
        bool ThreadFunc(DWORD& eErr, CStringW& sErr) override {
            // Asks the root and not a flag of its own, so StopAll reaches it through the root's
            // stop.
            while (!GetServerTreeRoot()->CheckStop(eErr, sErr))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return true;
        }
    };
    m_root.AddServer(new Worker("worker"));
    ASSERT_TRUE(m_root.BindAll(false, eErr, sErr)) << S(sErr);
    ASSERT_TRUE(m_root.StartAll(eErr, sErr)) << S(sErr);
    // Set by hand because the test starts the root without StartTree; otherwise StopTree would
    // return at once and nothing would be stopped.
    m_started = true;
    StopTree();
    EXPECT_EQ(m_log.Count("=== worker thread-A stopped OK", 3), 1u) << m_log.All();
    // The server whose bind failed has no socket to accept on: its thread ended too, by the
    // stop or by the failed accept, whichever came first.
    EXPECT_EQ(m_log.Count("taken thread-A quit: ", 1) + m_log.Count("=== taken thread-A stopped OK", 3), 1u)
        << m_log.All();
}

// A start that fails half-way leaves servers no thread will ever remove: they are dropped, so
// the stop that follows ends instead of waiting for them for ever (WaitAll returns once the
// tree is empty). A server that runs is left to its stop.
TEST_F(ServerTree, AStartThatFailedLeavesNothingForTheStopToWaitFor) {
    sockettest::Listener holder;
    servertest::Options& options = Keep();
    Add("free", &options)->m_bDynamicPort = true;
    Add("taken", &options)->m_nPort = static_cast<uint32_t>(holder.Port());
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_FALSE(m_root.BindAll(false, eErr, sErr));
    // The failed bind removes nothing: the server with the dynamic port is still in the tree as
    // well as the one whose port was taken.
    EXPECT_EQ(m_root.GetServerCount(), 2u);
    m_root.DropUnstarted();
    EXPECT_EQ(m_root.GetServerCount(), 0u);

    Add("running", &options)->m_bDynamicPort = true;
    StartTree();
    // The same call on a running tree must leave it alone, hence the count of 1 on the next line.
    m_root.DropUnstarted();
    EXPECT_EQ(m_root.GetServerCount(), 1u);
    StopTree();
    EXPECT_EQ(m_root.GetServerCount(), 0u);
}

// With both kinds switched off in the parameters, a client can still connect, but it gets no
// answer, no request reaches the handler, and the log names the reason.
TEST_F(ServerTree, ConnectionSettingsThatAllowNeitherKindRefuseAndLog) {
    LoadTls();
    NerSslServerParams neither = m_params;
    neither.m_bSslAllow = false;
    neither.m_bPlainAllow = false;
    servertest::Options& options = Keep();
    auto* server = Add("neither", &options);
    server->m_bDynamicPort = true;
    server->m_pSslParams = &neither;
    StartTree();
    NerSocket client;
    ASSERT_TRUE(sockettest::ConnectPlain(client, static_cast<int>(server->m_nPort), 20));
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(client.SendString("GET /hello HTTP/1.1\r\n\r\n", eErr, sErr) && client.Flush(eErr, sErr));
    CStringA line;
    bool closed = false;
    const bool read = client.RecvLine(line, closed, eErr, sErr);
    // The client may see a failed read or an orderly end, depending on how the close reaches it;
    // both mean that it got no answer.
    EXPECT_TRUE(!read || closed) << std::string(line);
    EXPECT_EQ(options.requests.load(), 0);
    // The client can see the end before the server's thread has written its line, so the log is
    // polled for up to about five seconds.
    for (int i = 0; i < 500 && m_log.Count("allows neither TLS nor plain connections", 1) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_log.Count("neither-conn: 127.0.0.1: connection refused", 1), 1u) << m_log.All();
}

} // namespace

namespace {

// What a connection thread sees of itself while it serves.
struct Seen {
    // Set last by the connection's thread and read first by the test. The other fields are plain,
    // so they may be read only after done has been seen as true; this order is what makes their
    // values visible to the test's thread.
    std::atomic<bool> done{false};
    bool guarded = false;
    size_t stack = 0;
    std::string state;
    std::string peer;
    int holders = 0;
};

// Serves no request: it notes the properties of its own thread in the Seen passed as user context
// and returns, which ends the connection.
class InspectingConnection : public NerConnectServer {
public:
    using NerConnectServer::NerConnectServer;
    bool ThreadFunc(DWORD&, CStringW&) override {
        auto* seen = static_cast<Seen*>(m_pUserContext);
        seen->guarded = NerIsThreadCrashGuarded();
        pthread_attr_t attr;
        // If the attributes cannot be read, the stack size stays 0 and the test's check of the
        // minimum fails.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &seen->stack);
            pthread_attr_destroy(&attr);
        }
        {
            // The entry is found by the thread's own id and copied under the table's lock. Without
            // an entry both texts stay empty, which the test reports as a wrong state.
            CNerLockGuard guard(&NerConnStateLock());
            const auto it = NerConnStateTable().find(NerGetCurrentThreadId());
            if (it != NerConnStateTable().end()) {
                seen->state = it->second.m_sState.GetString();
                seen->peer = it->second.m_sPeer.GetString();
            }
        }
        seen->holders = NerSleepInhibitHolders();
        seen->done = true;
        return true;
    }
};

class InspectingServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    // Hands the server's user context on to the connection, so both point to the same Seen. The
    // connection is deleted here only when its Start fails; after a successful Start it is not
    // touched again, since its own thread is running by then.
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override {
        auto* connection = new InspectingConnection("inspect-conn", this);
        connection->m_pUserContext = m_pUserContext;
        if (connection->Start(pSocket, eErr, sErr))
            return true;
        delete connection;
        return false;
    }
};

TEST_F(ServerTree, ServerThreadsRunGuardedOnALargeStackKeepAwakeAndRecordTheirState) {
    // Compared as a difference, so that holders from elsewhere in the process do not matter.
    const int holdersBefore = NerSleepInhibitHolders();
    Seen seen;
    auto* server = new InspectingServer("inspect");
    server->m_bDynamicPort = true;
    server->m_bLoopbackOnly = true;
    server->m_bKeepAwake = true;
    server->m_pUserContext = &seen;
    m_root.AddServer(server);
    StartTree();
    NerSocket client;
    ASSERT_TRUE(sockettest::ConnectPlain(client, static_cast<int>(server->m_nPort), 20));
    // Waits at most about ten seconds, 2000 times 5 ms. The client sends nothing: connecting is
    // enough to start the thread that fills in seen.
    for (int i = 0; i < 2000 && !seen.done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(seen.done);
    EXPECT_TRUE(seen.guarded);
    EXPECT_GE(seen.stack, NER::kNerThreadMinStackBytes);
    // The server was given no TLS parameters, so the state recorded before the connection's own
    // code runs is the plain one.
    EXPECT_EQ(seen.state, "InitPlain");
    EXPECT_EQ(seen.peer, "127.0.0.1");
    // Exactly one more than before, while both the server's and the connection's thread run: the
    // server with m_bKeepAwake counts as one holder and the connection adds none.
    EXPECT_EQ(seen.holders, holdersBefore + 1);
    StopTree();
    EXPECT_EQ(NerSleepInhibitHolders(), holdersBefore);
    CNerLockGuard guard(&NerConnStateLock());
    EXPECT_TRUE(NerConnStateTable().empty());
}

} // namespace

namespace {

// Two clients that fail before any request: one closes without sending a byte, the other speaks
// plain text to a port that takes only TLS. The log must name the step each failed at, and the
// request counter must stay at 0.
TEST_F(ServerTree, ConnectionSetUpFailuresAreLoggedWithTheirStep) {
    LoadTls();
    NerSslServerParams tlsOnly = m_params;
    tlsOnly.m_bPlainAllow = false;
    servertest::Options& options = Keep();
    auto* mixed = Add("mixed", &options);
    mixed->m_bDynamicPort = true;
    mixed->m_pSslParams = &m_params;
    auto* secure = Add("secure", &options);
    secure->m_bDynamicPort = true;
    secure->m_pSslParams = &tlsOnly;
    StartTree();
    // Built after StartTree, since the rows copy the port numbers that the bind filled in.
    struct Case {
        const char* name;
        uint32_t port;
        const char* send;
        std::string logged;
    } const cases[] = {
        {"closed before the first byte", mixed->m_nPort, "",
         "mixed-conn: 127.0.0.1: SwitchingToSSL-1: PeekBuf: Connection closed"},
        {"plain text on a TLS-only port", secure->m_nPort, "GET /hello HTTP/1.1\r\n\r\n",
         "secure-conn: 127.0.0.1: SwitchingToSSL-2: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            NerSocket client;
            ASSERT_TRUE(sockettest::ConnectPlain(client, static_cast<int>(c.port), 20));
            DWORD eErr = 0;
            CStringW sErr;
            // An empty text marks the row that sends nothing; there the close further down is
            // itself the event under test, and no answer is waited for.
            if (*c.send != '\0') {
                ASSERT_TRUE(client.SendString(c.send, eErr, sErr) && client.Flush(eErr, sErr));
                CStringA line;
                bool closed = false;
                const bool read = client.RecvLine(line, closed, eErr, sErr);
                EXPECT_TRUE(!read || closed) << std::string(line);
            }
            client.Close(false);
        }
        // Up to about ten seconds for the line, which the server writes in its own time. The count
        // after the loop then asks for exactly one.
        for (int i = 0; i < 1000 && m_log.Count(c.logged, 1) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(m_log.Count(c.logged, 1), 1u) << m_log.All();
    }
    EXPECT_EQ(options.requests.load(), 0);
}

// A worker that waits for nothing but its own flag, which only its Stop sets: like the receiver
// of relayed sessions, it ends only when it is told to stop.
class FlagWorker : public NerAcceptServer {
public:
    explicit FlagWorker(const CStringA& name) : NerAcceptServer(name) {}
    bool ThreadFunc(DWORD&, CStringW&) override {
        // The flag is set once and never cleared, so a Stop that comes before this thread has
        // begun still ends the loop at its first check.
        while (!m_bStop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    // Called from the stopping thread while ThreadFunc reads the flag in its own, hence the
    // atomic.
    void Stop() override { m_bStop = true; }

private:
    std::atomic<bool> m_bStop{false};
};

// A worker that, some moments after it began, adds a server of its own to the tree and starts
// it, as a registration starts a receiver; it ends at the root's stop.
class StartingWorker : public NerAcceptServer {
public:
    StartingWorker(const CStringA& name, int delayMs) : NerAcceptServer(name), m_nDelayMs(delayMs) {}
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override {
        // The delay does not look at the stop. A stop that falls into it is therefore followed by
        // a new server being added, which is the case the test is after.
        std::this_thread::sleep_for(std::chrono::milliseconds(m_nDelayMs));
        auto* late = new FlagWorker("late");
        GetServerTreeRoot()->AddServer(late);
        if (!late->Start(eErr, sErr)) {
            // Taken out of the tree before it is deleted, so the root is not left with a pointer
            // to a deleted server and does not wait for one that has no thread.
            GetServerTreeRoot()->RemoveServer(late);
            delete late;
        }
        for (;;) {
            if (GetServerTreeRoot()->CheckStop(eErr, sErr))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    int m_nDelayMs;
};

// Polls the tree until it is empty, at most the given seconds; false when servers are left.
bool EmptiesWithin(NerServerTreeRoot& root, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polls instead of calling WaitAll, which would not return if a server stayed behind; here the
    // caller gets false and can report it.
    while (root.GetServerCount() != 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A stop sent at a random moment of the start, of a tree whose worker starts a server of its
// own a random moment after it began: whether the stop comes before, during or after the start,
// before or after the late server, every server ends. A tree that does not empty is stopped
// again so that the test itself ends.
TEST_F(ServerTree, AStopAtAnyMomentOfTheStartEndsEveryServerAlsoThoseStartedAfterIt) {
    servertest::Options& options = Keep();
    // A fixed seed gives the same sequence of delays in every run, though the threads' actual
    // timing still varies.
    std::mt19937 random(20240611);
    int late = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Add("listener", &options)->m_bDynamicPort = true;
        // The worker waits 0 to 19 ms and the stop 0 to 29 ms, so the stop falls on either side of
        // the late server's start over the rounds.
        const int workerDelay = static_cast<int>(random() % 20);
        const int stopDelay = static_cast<int>(random() % 30);
        m_root.AddServer(new StartingWorker("worker", workerDelay));
        m_root.AddServer(new FlagWorker("flag"));
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(m_root.BindAll(false, eErr, sErr)) << S(sErr);
        // Started before StartAll, so that a short delay can put the stop before or into the
        // middle of the start.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(stopDelay));
            m_root.StopAll(u"a signal");
        });
        // The start has to report success even when the stop overtakes it.
        ASSERT_TRUE(m_root.StartAll(eErr, sErr)) << S(sErr);
        stopper.join();
        // Counts by the drawn delays and not by what was observed: with a stop after 4 ms and a
        // worker delay of 15 ms, the round counts as one where the server was started after the
        // stop.
        late += stopDelay < workerDelay ? 1 : 0;
        const bool ended = EmptiesWithin(m_root, 60);
        EXPECT_TRUE(ended) << m_root.GetServerCount() << " servers left after the stop";
        if (!ended)
            m_root.StopAll(u"the test, again");
        m_root.WaitAll();
        // WaitAll has ended the stop, so the next round can add servers to the same root and start
        // it again.
        EXPECT_FALSE(m_root.IsStopping());
    }
    EXPECT_GT(late, 0) << "some rounds stopped the tree before its worker started another server";
    // The stop ended with the wait: the tree starts again, and runs until it is stopped.
    Add("again", &options)->m_bDynamicPort = true;
    StartTree();
    DWORD eStop = 0;
    CStringW sStop;
    // Nobody has called ResetStop since the last round's stop, so a clear flag here means that
    // starting the tree again did away with it.
    EXPECT_FALSE(m_root.CheckStop(eStop, sStop)) << S(sStop);
    EXPECT_EQ(m_root.GetServerCount(), 1u);
}

// Code that serves a request may clear the stop of the sink it was handed, which can be the
// root: while the tree stops, that clears nothing. Once the stop has ended with the wait, a
// clear does what it says.
TEST_F(ServerTree, AResetOfTheRootWhileTheTreeStopsKeepsTheStop) {
    m_root.AddServer(new FlagWorker("flag"));
    StartTree();
    m_root.StopAll(u"the test");
    // Called between StopAll and WaitAll, while the tree counts as stopping; the two checks that
    // follow show that both the stop and its text survived.
    m_root.ResetStop();
    DWORD eStop = 0;
    CStringW sStop;
    EXPECT_TRUE(m_root.CheckStop(eStop, sStop));
    EXPECT_EQ(S(sStop), "stopped by the test");
    m_root.WaitAll();
    // The tree was waited for directly and not through StopTree, so the flag is cleared here to
    // keep TearDown from stopping it a second time.
    m_started = false;
    EXPECT_TRUE(m_root.CheckStop(eStop, sStop)) << "the stop stands until someone clears it";
    m_root.ResetStop();
    EXPECT_FALSE(m_root.CheckStop(eStop, sStop));
}

} // namespace
