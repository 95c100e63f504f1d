// Server TLS sessions on accepted sockets: openssl s_client completes a handshake with RSA and EC
// keys; missing parameters, a client that never speaks and one that leaves mid-handshake fail
// with their texts; a large body is read many records at a time, and what the session read
// ahead still counts as input waiting.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <fstream>
#include <string>
#include <thread>

#include "portable/net/ner-socket.h"
#include "portable/net/ner-ssl.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using sockettest::S;
using testutil::A;

// The read system calls the calling thread has made so far.
long ReadCalls() {
    std::ifstream io("/proc/thread-self/io");
    std::string name;
    long value = -1;
    while (io >> name >> value)
        if (name == "syscr:")
            return value;
    return -1;
}

class TlsServer : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_tls.Ready()) << m_tls.Error(); }

    // The server's certificate and key from the files of a leaf.
    void LoadParams(const testca::Issued& leaf, NerSslServerParams& params) {
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerSslLoadCertificateFile(NerPathFromNative(leaf.cert.c_str()), kNerSslFileTypePem,
                                              params.m_pCert, eErr, sErr))
            << S(sErr);
        ASSERT_TRUE(NerSslLoadRsaKeyFile(NerPathFromNative(leaf.key.c_str()), kNerSslFileTypePem,
                                         params.m_pKey, eErr, sErr))
            << S(sErr);
    }

    tlstest::TlsEnvironment m_tls;
    sockettest::Listener m_listener;
};

TEST_F(TlsServer, OpenSslClientCompletesAHandshakeWithRsaAndEcKeys) {
    for (bool rsa : {true, false}) {
        SCOPED_TRACE(rsa ? "RSA" : "EC");
        const testca::Issued leaf = m_tls.Issue(rsa ? "rsa-server" : "ec-server",
                                                {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .rsa = rsa});
        NerSslServerParams params;
        LoadParams(leaf, params);
        // A copy holds references of its own; the original may go first.
        NerSslServerParams copy = params;
        params.FreeCertAndKey();

        std::string served, error;
        std::thread server([&] {
            NerSocket socket;
            DWORD eErr = 0;
            CStringW sErr;
            if (!m_listener.AcceptInto(socket, 20000)) {
                error = "no connection";
                return;
            }
            CStringA line;
            bool closed = false;
            if (!socket.StartServerTls(&copy, eErr, sErr) || !socket.RecvLine(line, closed, eErr, sErr) ||
                !socket.SendLine(line + " back", eErr, sErr)) {
                error = S(sErr);
                return;
            }
            served = A(socket.GetTlsDescription());
            // The client's end closes the connection.
            socket.RecvLine(line, closed, eErr, sErr);
        });
        testpeer::TestProgram client;
        ASSERT_TRUE(client.Start(
            {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(m_listener.Port()), "-CAfile",
             m_tls.Ca().TrustFile(), "-verify_return_error", "-servername", "localhost"}));
        ASSERT_TRUE(client.WaitForLine("Verify return code: 0 (ok)", nullptr, 20000)) << client.Output();
        ASSERT_TRUE(client.Write("hello\n"));
        EXPECT_TRUE(client.WaitForLine("hello back", nullptr, 20000)) << client.Output();
        client.Stop();
        server.join();
        EXPECT_EQ(error, "");
        EXPECT_EQ(served.rfind("TLS1.3 ", 0), 0u) << served;
    }
}

TEST_F(TlsServer, MissingParametersLeaveNoSession) {
    const testca::Issued leaf = m_tls.Issue("half", {.dns = {"localhost"}});
    NerSocket client;
    ASSERT_TRUE(sockettest::ConnectPlain(client, m_listener.Port()));
    NerSocket socket;
    ASSERT_TRUE(m_listener.AcceptInto(socket));
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(socket.StartServerTls(nullptr, eErr, sErr));
    EXPECT_EQ(S(sErr), "NULL SSL Server params");
    EXPECT_EQ(eErr, 6u);
    NerSslServerParams params;
    LoadParams(leaf, params);
    EVP_PKEY_free(params.m_pKey);
    params.m_pKey = nullptr;
    EXPECT_FALSE(socket.StartServerTls(&params, eErr, sErr));
    EXPECT_EQ(S(sErr), "NULL server private key");
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(A(socket.GetTlsDescription()), "plaintext") << "no session object is left on the socket";
    X509_free(params.m_pCert);
    params.m_pCert = nullptr;
    EXPECT_FALSE(socket.StartServerTls(&params, eErr, sErr));
    EXPECT_EQ(S(sErr), "NULL server certificate");
}

TEST_F(TlsServer, AClientThatNeverSpeaksIsDroppedAfterTheReceiveTimeout) {
    NerSslServerParams params;
    LoadParams(m_tls.Issue("quiet", {.dns = {"localhost"}}), params);
    NerSocket client;
    ASSERT_TRUE(sockettest::ConnectPlain(client, m_listener.Port()));
    NerSocket socket;
    ASSERT_TRUE(m_listener.AcceptInto(socket, 10000, 1));
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(socket.StartServerTls(&params, eErr, sErr));
    EXPECT_EQ(S(sErr), "Timeout when accepting");
    EXPECT_EQ(eErr, 4u);
    EXPECT_FALSE(socket.IsConnected());
}

TEST_F(TlsServer, AClientThatLeavesDuringTheHandshake) {
    NerSslServerParams params;
    LoadParams(m_tls.Issue("left", {.dns = {"localhost"}}), params);
    // A client that connects and closes at once, as a port scanner does.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(m_listener.Port()));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    ::close(client);
    NerSocket socket;
    ASSERT_TRUE(m_listener.AcceptInto(socket));
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(socket.StartServerTls(&params, eErr, sErr));
    EXPECT_EQ(S(sErr), "SSL negotiation failed, socket closed");
    EXPECT_EQ(eErr, 9u);
}

// An upload's body of 2 MiB comes in records of 16 KiB: the session takes them a buffer at a time
// from the socket, not in a read for each record's head and another for its body. The line sent
// behind the body is input waiting once the body is read, wherever its bytes are held.
TEST_F(TlsServer, ALargeBodyIsReadManyRecordsAtATime) {
    NerSslServerParams params;
    LoadParams(m_tls.Issue("bulk", {.ips = {"127.0.0.1"}}), params);
    constexpr int kBody = 2 * 1024 * 1024;
    constexpr long kRecords = kBody / 16384;
    std::string body(kBody, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 251 >> 5);
    long reads = -1;
    bool sameBody = false, inputWaiting = false;
    std::string line, error;
    std::thread server([&] {
        NerSocket socket;
        DWORD eErr = 0;
        CStringW sErr;
        if (!m_listener.AcceptInto(socket, 20000) || !socket.StartServerTls(&params, eErr, sErr)) {
            error = "no session: " + S(sErr);
            return;
        }
        CStringA got;
        const long before = ReadCalls();
        if (!socket.RecvBody(kBody, got, eErr, sErr)) {
            error = "body: " + S(sErr);
            return;
        }
        reads = ReadCalls() - before;
        sameBody = std::string(got.GetString(), static_cast<size_t>(got.GetLength())) == body;
        inputWaiting = socket.HasInputWaiting();
        CStringA text;
        bool closed = false;
        if (!socket.RecvLine(text, closed, eErr, sErr) || !socket.SendLine(text + " back", eErr, sErr))
            error = "line: " + S(sErr);
        line = A(text);
        socket.RecvLine(text, closed, eErr, sErr); // until the client's end closes
    });
    NerSocket client;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_listener.Port(), true, false, kNerTlsPadding, 10, 10, 10,
                               nullptr, eErr, sErr))
        << S(sErr);
    const std::string sent = body + "after the body\n";
    ASSERT_TRUE(client.SendData(sent.data(), static_cast<uint32_t>(sent.size()), eErr, sErr)) << S(sErr);
    CStringA answer;
    bool closed = false;
    ASSERT_TRUE(client.RecvLine(answer, closed, eErr, sErr)) << S(sErr);
    EXPECT_EQ(A(answer), "after the body back");
    client.Close(true);
    server.join();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(sameBody);
    EXPECT_TRUE(inputWaiting) << "the line behind the body was not seen";
    EXPECT_EQ(line, "after the body");
    EXPECT_GE(reads, 1);
    EXPECT_LT(reads, kRecords) << "fewer reads than records";
}

} // namespace
