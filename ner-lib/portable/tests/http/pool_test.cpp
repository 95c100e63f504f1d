// The connection pool: its bookkeeping, reuse of one connection per key across many requests to
// nginx-light, and a server that speaks plain text and TLS on one port, where a plain pooled
// connection must never carry an HTTPS request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "portable/http/ner-http-pool.h"
#include "portable/net/ner-address.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using httptest::Body;
using httptest::S;
using testutil::A;

// The local port identifies a connection from this side: while a socket stays open its port does
// not change, so equal numbers on successive requests mean the same socket carried them. A failed
// lookup gives -1, which no real port can equal.
int LocalPort(NerSocket& sock) {
    NerSocketAddress address;
    DWORD eErr = 0;
    CStringW sErr;
    if (!sock.GetLocalAddress(address, eErr, sErr))
        return -1;
    return address.GetPort();
}

// User and password are the same for each target, so two targets differ only in the host, port and
// scheme passed in.
NerHttpConnParams Target(const char* host, int port, bool https) {
    NerHttpConnParams params;
    params.m_sHostA = host;
    params.m_nPort = port;
    params.m_bHttps = https;
    params.m_sUserId = u"joe";
    params.m_sPasswd = u"secret password";
    return params;
}

TEST(HttpPool, KeysTellEveryWayOfReachingAServer) {
    const NerHttpConnParams base = Target("h", 80, false);
    const std::string key = A(NerHttpConnPool::MakeKey(base));
    // The password has to influence the key, as the loop below demands, yet must not be readable
    // in it.
    EXPECT_EQ(key.find("secret"), std::string::npos) << key;
    // rfind with position 0 is a prefix test: host h, port 80 and user joe open the key in that
    // order as "h:80:joe:".
    EXPECT_EQ(key.rfind("h:80:joe:", 0), 0u) << key;
    // Each copy departs from the base in a single field, so a key that leaves that field out fails
    // for that copy alone.
    NerHttpConnParams https = base, ignore = base, user = base, password = base, port = base;
    https.m_bHttps = true;
    ignore.m_bIgnoreCertErrors = true;
    user.m_sUserId = u"ann";
    password.m_sPasswd = u"other";
    port.m_nPort = 81;
    for (const NerHttpConnParams* other : {&https, &ignore, &user, &password, &port})
        EXPECT_NE(A(NerHttpConnPool::MakeKey(*other)), key);
    // Parameters built separately but with equal values must give an equal key, otherwise an idle
    // connection could not be found again.
    EXPECT_EQ(A(NerHttpConnPool::MakeKey(Target("h", 80, false))), key);
}

TEST(HttpPool, HoldsTenAndNeverAClosedOne) {
    NerHttpConnPool pool;
    // A connection given back while not connected is destroyed.
    NerHttpConnection* closed = new NerHttpConnection();
    // Release takes the pointer by reference and sets it to null whether it keeps or destroys the
    // connection, so the caller has nothing left to delete.
    pool.Release(Target("h", 1, false), closed);
    EXPECT_EQ(closed, nullptr);
    EXPECT_EQ(pool.GetPooledCount(), 0);

    for (int i = 0; i < 11; ++i) {
        NerHttpConnection* conn = new NerHttpConnection();
        conn->m_bConnected = true; // no socket: a close is harmless
        // Connections 0 to 9 go under port 1 and the last, i = 10, under port 2. The second key
        // holds nothing yet and is still turned away, so the limit of ten counts the whole pool
        // and not each key.
        pool.Release(Target("h", i < 10 ? 1 : 2, false), conn);
        EXPECT_EQ(conn, nullptr);
    }
    EXPECT_EQ(pool.GetPooledCount(), 10) << "the eleventh was destroyed";
    NerHttpConnection* taken = nullptr;
    EXPECT_FALSE(pool.Take(Target("h", 2, false), taken));
    // Host and port match the ten idle connections here; the scheme alone makes the request miss.
    EXPECT_FALSE(pool.Take(Target("h", 1, true), taken)) << "not for an HTTPS request";
    ASSERT_TRUE(pool.Take(Target("h", 1, false), taken));
    EXPECT_EQ(pool.GetPooledCount(), 9);
    // Take hands ownership to the caller and lowers the count from 10 to 9, so the test must
    // delete what it took.
    delete taken;
    pool.CloseAll();
    EXPECT_EQ(pool.GetPooledCount(), 0);
    EXPECT_FALSE(pool.Take(Target("h", 1, false), taken)) << "an idle connection outlived CloseAll";
}

class HttpPoolPeers : public testing::Test {
protected:
    // One request through the pool; the connection is given back after it.
    bool Get(NerHttpConnPool& pool, const std::string& url, std::string* body, int* localPort, bool* reused,
             bool* tls = nullptr) {
        NerHttpConnParams params;
        params.m_sUrl = CStringW(url.c_str());
        params.m_nSendTimeout = params.m_nRecvTimeout = 10;
        params.m_bUseProxy = false;
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        // Starts as null and is filled by the connect call with either an idle or a new
        // connection. Both failure paths delete it instead of releasing it, so a connection whose
        // exchange failed does not return to the pool.
        NerHttpConnection* conn = nullptr;
        if (!NerHttpConnectPooled(params, conn, pool, *reused, txn, nullptr, m_eErr, m_sErr)) {
            delete conn;
            return false;
        }
        CNerInternetHandle hRequest;
        if (!conn->SendRecv(hRequest, txn, m_eErr, m_sErr)) {
            delete conn;
            return false;
        }
        *body = A(txn.m_sRespBodyA);
        *localPort = LocalPort(conn->m_sock);
        // The port and the TLS state must be read before Release, which nulls conn and may destroy
        // the object.
        if (tls != nullptr)
            *tls = conn->m_sock.IsTls();
        // The same params object that made the connection names it on its return, so the next
        // request for the same URL can find it.
        pool.Release(params, conn);
        return true;
    }

    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(HttpPoolPeers, OneConnectionPerKeyCarriesAHundredRequests) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    // The certificate names localhost, which is why the HTTPS URL below uses that name while the
    // plain one uses 127.0.0.1.
    const testca::Issued leaf = tls.Issue("pool", {.dns = {"localhost"}});
    testutil::TempFolder plainFolder{"kr-pool"}, tlsFolder{"kr-pool-tls"};
    for (testutil::TempFolder* folder : {&plainFolder, &tlsFolder}) {
        std::filesystem::create_directories(folder->Path("root"));
        testutil::WriteAll(folder->Path("root/small.txt"), Body(500));
    }
    httptest::Nginx plain, secure;
    std::string error;
    ASSERT_TRUE(plain.Start(plainFolder.Path(), plainFolder.Path("root"), {}, {}, &error)) << error;
    ASSERT_TRUE(secure.Start(tlsFolder.Path(), tlsFolder.Path("root"), leaf.chain, leaf.key, &error))
        << error;

    NerHttpConnPool pool;
    const std::string urls[] = {"http://127.0.0.1:" + std::to_string(plain.Port()) + "/small.txt",
                                "https://localhost:" + std::to_string(secure.Port()) + "/small.txt"};
    int ports[2] = {-1, -1};
    for (int i = 0; i < 100; ++i) {
        // The two servers take turns, so each connection lies idle in the pool while the other one
        // works, and a mix-up between keys would show.
        for (int k = 0; k < 2; ++k) {
            std::string body;
            int port = 0;
            bool reused = false;
            ASSERT_TRUE(Get(pool, urls[k], &body, &port, &reused))
                << i << " " << urls[k] << ": " << S(m_sErr);
            EXPECT_EQ(body, Body(500));
            // Only round 0 may open connections: 200 requests in all, of which 2 connect and 198
            // reuse.
            EXPECT_EQ(reused, i > 0) << i << " " << urls[k];
            if (i == 0)
                ports[k] = port;
            // Checks the reused flag independently: a silent reconnect that still reported reuse
            // would show up as a new local port.
            EXPECT_EQ(port, ports[k])
                << "request " << i << " to " << urls[k] << " came on another connection";
        }
    }
    EXPECT_NE(ports[0], ports[1]);
    // One idle connection for each key; a larger count would mean that a request left an extra one
    // behind.
    EXPECT_EQ(pool.GetPooledCount(), 2);
}

TEST_F(HttpPoolPeers, APlainConnectionNeverCarriesAnHttpsRequest) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued leaf = tls.Issue("both", {.dns = {"localhost"}});
    // One port for plain text and TLS, told apart by the first byte, as kr-server does.
    httptest::HttpStub stub;
    std::string error;
    ASSERT_TRUE(stub.Start({"--cert", leaf.chain, "--key", leaf.key, "--detect-tls"}, &error)) << error;
    // Both URLs share this host, port and path, so nothing but the scheme can keep their
    // connections apart.
    const std::string where = "localhost:" + std::to_string(stub.Port()) + "/bytes?n=10";

    NerHttpConnPool pool;
    std::string body;
    int plainPort = 0, tlsPort = 0;
    // isTls starts as true so that the first check below passes only if Get really wrote false to
    // it.
    bool reused = false, isTls = true;
    ASSERT_TRUE(Get(pool, "http://" + where, &body, &plainPort, &reused, &isTls)) << S(m_sErr);
    EXPECT_FALSE(isTls);
    ASSERT_TRUE(Get(pool, "https://" + where, &body, &tlsPort, &reused, &isTls)) << S(m_sErr);
    EXPECT_FALSE(reused) << "the plain connection was handed to the HTTPS request";
    EXPECT_TRUE(isTls);
    EXPECT_NE(plainPort, tlsPort);
    EXPECT_EQ(body, Body(10));
    // One accepted connection for each scheme. A third would mean that an attempt had failed and
    // been repeated on a fresh connection.
    EXPECT_EQ(stub.Count("ACCEPTED"), 2);
    EXPECT_EQ(pool.GetPooledCount(), 2);
}

} // namespace
