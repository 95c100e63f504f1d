// A server tree with one loopback accept server whose connections answer every request with an
// empty 200 response through NerServerTxn: the trivial handler bench/server_bench.sh loads with
// wrk beside nginx-light. Prints "PORT <n>" once it listens, runs until its standard input ends,
// then stops the tree and prints "STOPPED" once every thread has ended.
#include <unistd.h>

#include <cstdio>

#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket-server.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-textconv.h"

namespace {

class EmptyConnection : public NerConnectServer {
public:
    using NerConnectServer::NerConnectServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override {
        NerServerTxn txn;
        for (;;) {
            txn.Reset();
            txn.m_pProgress = GetServerTreeRoot();
            bool end = false;
            if (!txn.RecvRequest(*m_pSocket, end, eErr, sErr))
                return false;
            if (end)
                return true;
            txn.m_nStatus = 200;
            if (!txn.SendResponse(*m_pSocket, eErr, sErr))
                return false;
            if (txn.m_bCloseRequested)
                return true;
        }
    }
};

class EmptyServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override {
        auto* connection = new EmptyConnection("bench-conn", this);
        if (connection->Start(pSocket, eErr, sErr))
            return true;
        delete connection;
        return false;
    }
};

} // namespace

int main() {
    NerServerTreeRoot root;
    auto* server = new EmptyServer("bench");
    server->m_bLoopbackOnly = true;
    server->m_bDynamicPort = true;
    // wrk keeps its connections busy; an idle one is held as long as a keep-alive client may.
    server->m_nRecvTimeout = 600;
    root.AddServer(server);
    DWORD eErr = 0;
    CStringW sErr;
    if (!root.BindAll(false, eErr, sErr) || !root.StartAll(eErr, sErr)) {
        std::fprintf(stderr, "kr-http-server: %s\n", NerWideToUtf8(sErr).GetString());
        return 1;
    }
    std::printf("PORT %u\n", server->m_nPort);
    std::fflush(stdout);
    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    root.StopAll(u"end of input");
    root.WaitAll();
    std::printf("STOPPED\n");
    return 0;
}
