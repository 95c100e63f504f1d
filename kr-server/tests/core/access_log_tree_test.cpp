// The access-log hook on a running server tree: a request curl sends leaves one line, with the
// connection's name first; once the hook is gone a request leaves none and is served all the
// same; the tree stops with its connections.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "kr-server/core/server-pieces.h"
#include "kr-server/core/server-response.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

using sockettest::S;
using testutil::A;

// Answers every request with a "Server says" page and leaves an access-log line for it.
class PageWorker : public NerConnectServer {
public:
    using NerConnectServer::NerConnectServer;

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override {
        for (;;) {
            NerServerTxn txn;
            bool end = false;
            if (!txn.RecvRequest(*m_pSocket, end, eErr, sErr))
                return false;
            if (end)
                return true;
            // The line before the answer, so that the client's end finds it written.
            NerConnectServerAccessLog(*this, "anonymous", txn.m_sPeerAddress, txn.m_sSession, txn.m_sUri,
                                      "404");
            if (!NerSendServerSaysPage(txn, 404, u"Not found", *m_pSocket, eErr, sErr))
                return false;
            if (txn.m_bCloseRequested)
                return true;
        }
    }
};

class PageServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override {
        auto* pWorker = new PageWorker(m_sName + "-c", this);
        pWorker->m_pSslParams = m_pSslParams;
        if (pWorker->Start(pSocket, eErr, sErr))
            return true;
        delete pWorker;
        return false;
    }
};

std::string Curl(int port, const std::string& path) {
    testpeer::TestProgram curl;
    if (!curl.Start(
            {"curl", "-s", "-S", "--max-time", "20", "http://127.0.0.1:" + std::to_string(port) + path}))
        return "cannot start curl";
    std::string line, out;
    while (curl.ReadLine(line, 20000))
        out += line + "\n";
    curl.Wait(20000);
    return out;
}

// A page server on a dynamic loopback port of the root, bound and started; its port, or 0.
int StartPageServer(KrServerTreeRoot& root) {
    auto* pServer = new PageServer("FileServer");
    pServer->m_bDynamicPort = true;
    pServer->m_bLoopbackOnly = true;
    root.AddServer(pServer);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(root.BindAll(false, eErr, sErr)) << S(sErr);
    EXPECT_TRUE(root.StartAll(eErr, sErr)) << S(sErr);
    return static_cast<int>(pServer->m_nPort);
}

TEST(AccessLogOnATree, EveryServedRequestLeavesOneLineWhileAHookIsInstalled) {
    KrServerTreeRoot root;
    std::mutex lock;
    std::vector<std::string> lines;
    // The hook is installed before the servers start, as the program's start does.
    root.m_accessLogHook = [&](const CStringA& server, const CStringA& user, const CStringA& client,
                               const CStringA& session, const CStringA& uri, const CStringA& outcome) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(A(server) + " u=" + A(user) + " i=" + A(client) + " s=" + A(session) + " " + A(uri) +
                        " " + A(outcome));
    };
    int port = StartPageServer(root);
    ASSERT_NE(port, 0);
    EXPECT_EQ(Curl(port, "/first?a=1"), "<html><h2>Server says: Not found</h2></html>\n");
    root.StopAll(u"the test");
    root.WaitAll();
    EXPECT_EQ(lines, (std::vector<std::string>{"FileServer-c u=anonymous i=127.0.0.1 s= /first?a=1 404"}));

    // Started again without a hook: the request is served and leaves nothing.
    root.m_accessLogHook = nullptr;
    port = StartPageServer(root);
    ASSERT_NE(port, 0);
    EXPECT_EQ(Curl(port, "/second"), "<html><h2>Server says: Not found</h2></html>\n");
    root.StopAll(u"the test");
    root.WaitAll();
    EXPECT_EQ(root.GetServerCount(), 0u);
    EXPECT_EQ(lines.size(), 1u);
}

} // namespace
