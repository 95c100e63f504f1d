// Requests per second through the server's Digest login against the same handler without one,
// at 1 and 64 keep-alive connections in the same run: each connection takes one challenge, then
// answers every request with the next nonce count (the goal: at least 0.8x the requests per
// second without the login). The clients send requests built before the timing starts, the
// answers computed beforehand too, so that what the login costs the client does not count as
// the server's. And the nonce table after 100,000 unauthenticated requests, each
// of which makes a nonce: it stays at its cap.
//
// Everything on 127.0.0.1: the server tree and its clients live in this program.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/user-check.h"
#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-textconv.h"

namespace {

class BenchWorker : public NerConnectServer {
public:
    using NerConnectServer::NerConnectServer;
    bool m_bLogin = true;

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override {
        NerServerAuth auth;
        auth.m_pRoot = GetServerTreeRoot();
        for (;;) {
            NerServerTxn txn;
            bool end = false;
            if (!txn.RecvRequest(*m_pSocket, end, eErr, sErr) || end)
                return end;
            bool answered = false;
            if (m_bLogin && !NerServerAuthenticate(auth, txn, kKrServerRealm, KrCheckHtpassUser, nullptr,
                                                   answered, *m_pSocket, eErr, sErr))
                return false;
            if (!answered &&
                !NerServerSendResponseWithBody(txn, 200, "OK", CStringA(), "ok", *m_pSocket, eErr, sErr))
                return false;
        }
    }
};

class BenchServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;
    bool m_bLogin = true;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override {
        auto* pWorker = new BenchWorker("Bench", this);
        pWorker->m_bLogin = m_bLogin;
        if (pWorker->Start(pSocket, eErr, sErr))
            return true;
        delete pWorker;
        return false;
    }
};

struct Tree {
    KrServerTreeRoot root;
    int loginPort = 0;
    int plainPort = 0;

    Tree() {
        {
            NerFileServer& model = KrServer().m_model;
            CNerLockGuard guard(&model.GetLock());
            NerFileServerAccount account;
            account.m_sUserID = u"bench";
            account.m_sPassword = u"bench-password";
            model.m_Accounts.SetAt(account.m_sUserID, account);
        }
        auto* pLogin = new BenchServer("Login");
        auto* pPlain = new BenchServer("Plain");
        pPlain->m_bLogin = false;
        for (BenchServer* p : {pLogin, pPlain}) {
            p->m_bDynamicPort = true;
            p->m_bLoopbackOnly = true;
            root.AddServer(p);
        }
        DWORD eErr = 0;
        CStringW sErr;
        if (!root.BindAll(false, eErr, sErr) || !root.StartAll(eErr, sErr))
            std::fprintf(stderr, "cannot start the tree: %s\n", NerWideToUtf8(sErr).GetString());
        loginPort = static_cast<int>(pLogin->m_nPort);
        plainPort = static_cast<int>(pPlain->m_nPort);
    }
    ~Tree() {
        root.StopAll(u"the benchmark");
        root.WaitAll();
    }
};

Tree& TheTree() {
    static Tree tree;
    return tree;
}

// One keep-alive client connection with a blocking socket.
class Client {
public:
    explicit Client(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Client() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }

    // The status, and the response's head in head.
    int Get(const std::string& path, const std::string& authorization, std::string& head) {
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!authorization.empty())
            request += "Authorization: " + authorization + "\r\n";
        request += "\r\n";
        return Send(request, &head);
    }

    // Sends a request built beforehand and reads its response; the head goes to pHead when
    // given. The status.
    int Send(const std::string& request, std::string* pHead) {
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            return -1;
        size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
            if (!Fill())
                return -1;
        size_t length = 0;
        const size_t at = m_buffer.find("Content-Length: ");
        if (at != std::string::npos && at < end)
            length = std::strtoul(m_buffer.c_str() + at + 16, nullptr, 10);
        while (m_buffer.size() < end + 4 + length)
            if (!Fill())
                return -1;
        const int status = std::atoi(m_buffer.c_str() + 9);
        if (pHead != nullptr)
            pHead->assign(m_buffer, 0, end);
        m_buffer.erase(0, end + 4 + length);
        return status;
    }

private:
    bool Fill() {
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
    int m_fd = -1;
    std::string m_buffer;
};

std::string Quoted(const std::string& head, const std::string& name) {
    const size_t at = head.find(name + "=\"");
    if (at == std::string::npos)
        return std::string();
    const size_t begin = at + name.size() + 2;
    return head.substr(begin, head.find('"', begin) - begin);
}

std::string Md5(const std::string& text) {
    return std::string(NerAuthMd5Hex(CStringA(text.c_str())).GetString());
}

// The nonce count and response fields of one Digest request, written into a request built
// beforehand, so that the client's work per request is the same with and without the login and
// the ratio measures the server.
struct DigestAnswer {
    char nc[8];
    char response[32];
};

void Requests(benchmark::State& state, bool login) {
    Tree& tree = TheTree();
    Client client(login ? tree.loginPort : tree.plainPort);
    if (!client.Ok()) {
        state.SkipWithError("cannot connect");
        return;
    }
    const std::string path = "/bench";
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<DigestAnswer> answers;
    size_t ncAt = 0, responseAt = 0;
    if (login) {
        std::string head;
        if (client.Get(path, std::string(), head) != 401) {
            state.SkipWithError("no challenge");
            return;
        }
        const std::string nonce = Quoted(head, "nonce");
        const std::string ha1 = Md5("bench:Korvelan Server:bench-password");
        const std::string ha2 = Md5("GET:" + path);
        answers.resize(static_cast<size_t>(state.max_iterations));
        for (size_t i = 0; i < answers.size(); ++i) {
            char nc[16];
            std::snprintf(nc, sizeof nc, "%08llx", static_cast<unsigned long long>(i + 1));
            const std::string response = Md5(ha1 + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2);
            std::memcpy(answers[i].nc, nc, 8);
            std::memcpy(answers[i].response, response.data(), 32);
        }
        request =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Digest username=\"bench\", " +
            "realm=\"Korvelan Server\", nonce=\"" + nonce + "\", uri=\"" + path +
            "\", qop=auth, nc=00000000, cnonce=\"c0ffee\", response=\"" + std::string(32, '0') + "\"\r\n\r\n";
        ncAt = request.find("nc=") + 3;
        responseAt = request.find("response=\"") + 10;
    }
    size_t next = 0;
    for (auto _ : state) {
        if (login) {
            std::memcpy(&request[ncAt], answers[next].nc, 8);
            std::memcpy(&request[responseAt], answers[next].response, 32);
            ++next;
        }
        if (client.Send(request, nullptr) != 200) {
            state.SkipWithError("a request was refused");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Unauthenticated(benchmark::State& state) {
    Requests(state, false);
}
void BM_DigestAuthenticated(benchmark::State& state) {
    Requests(state, true);
}
BENCHMARK(BM_Unauthenticated)->Threads(1)->Threads(64)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_DigestAuthenticated)->Threads(1)->Threads(64)->UseRealTime()->MinTime(3.0);

// The check of one Digest answer alone, without the network: what the login adds per request.
void BM_DigestCheckOnly(benchmark::State& state) {
    TheTree();
    NerServerAuth auth;
    NerServerTxn txn;
    txn.m_sMethod = "GET";
    txn.m_sUri = "/bench";
    txn.m_sPeerAddress = "127.0.0.1";
    // A nonce of the table's, as a challenge would have made it.
    Client client(TheTree().loginPort);
    std::string head;
    client.Get("/bench", std::string(), head);
    const std::string nonce = Quoted(head, "nonce");
    const std::string ha1 = Md5("bench:Korvelan Server:bench-password");
    const std::string ha2 = Md5("GET:/bench");
    uint64_t count = 0;
    for (auto _ : state) {
        char nc[16];
        std::snprintf(nc, sizeof nc, "%08llx", static_cast<unsigned long long>(++count));
        const std::string response = Md5(ha1 + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2);
        const std::string header = "Digest username=\"bench\", realm=\"Korvelan Server\", nonce=\"" + nonce +
                                   "\", uri=\"/bench\", qop=auth, nc=" + nc +
                                   ", cnonce=\"c0ffee\", response=\"" + response + "\"";
        DWORD eErr = 0;
        CStringW sErr;
        if (!NerCheckAuthorizationHeader(auth, txn, CStringA(header.c_str()), kKrServerRealm,
                                         KrCheckHtpassUser, nullptr, eErr, sErr)) {
            state.SkipWithError("refused");
            return;
        }
    }
}
BENCHMARK(BM_DigestCheckOnly);

// 100,000 requests without credentials, each answered with a challenge and a new nonce, over
// 64 connections; the table holds no more than its cap afterwards.
void BM_NonceTableAfterUnauthenticatedRequests(benchmark::State& state) {
    Tree& tree = TheTree();
    for (auto _ : state) {
        NerDigestNonceTableClear();
        constexpr int kRequests = 100000;
        // One connection answers three requests before its count holds it back; a fresh one
        // then takes over.
        int done = 0;
        while (done < kRequests) {
            Client client(tree.loginPort);
            std::string head;
            for (int i = 0; i < 3 && done < kRequests; ++i, ++done)
                if (client.Get("/n", std::string(), head) != 401) {
                    state.SkipWithError("no challenge");
                    return;
                }
        }
        state.counters["nonces"] = static_cast<double>(NerDigestNonceCount());
        state.counters["cap"] = static_cast<double>(kNerDigestNonceCap);
        if (NerDigestNonceCount() > kNerDigestNonceCap)
            state.SkipWithError("the nonce table grew past its cap");
    }
}
BENCHMARK(BM_NonceTableAfterUnauthenticatedRequests)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
