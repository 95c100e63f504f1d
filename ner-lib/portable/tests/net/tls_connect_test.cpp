// Client TLS sessions against openssl s_server with certificates of the test CA: the chain and
// name checks, the server name, resumption, client certificates, the protocol floor, the cipher
// lists, the administrator's subject template and the hand-over of a TLS connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "portable/net/ner-socket.h"
#include "portable/net/ner-ssl.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using sockettest::S;
using testutil::A;

// Every name of these tests is 127.0.0.1: "localhost" and the names under ".test".
int TestNames(const char* host, const char* port, int, std::vector<NerResolvedAddress>& out, int&) {
    const std::string name = host;
    if (name != "localhost" && (name.size() < 5 || name.compare(name.size() - 5, 5, ".test") != 0))
        return EAI_NONAME;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    NerResolvedAddress one;
    one.m_address.Set(reinterpret_cast<const sockaddr*>(&in), sizeof in);
    out.push_back(one);
    return 0;
}

constexpr int kFlags = kNerTlsServerName | kNerTlsPadding; // no list of our own, no cache

// A refusal of the leaf: its reason, then the leaf's fingerprint and the switches that pin it.
std::string Refusal(const std::string& reason, const testca::Issued& leaf) {
    FILE* f = std::fopen(leaf.cert.c_str(), "r");
    X509* cert = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr)
        std::fclose(f);
    const std::string print = cert != nullptr ? A(NerSslCertFingerprint(cert)) : "(no certificate)";
    X509_free(cert);
    return reason + "; the server's certificate has the SHA-256 fingerprint " + print +
           ": if it is the one its server shows, trust it alone by pinning that fingerprint with the side "
           "switch "
           "/certpin1= or /certpin2= (krcli job-update <job> /certpin2=<fingerprint>) or with krfstool "
           "/certpin=<fingerprint> <url>";
}

class TlsConnect : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        NerSetResolverForTests(&TestNames);
    }
    void TearDown() override { NerSetResolverForTests(nullptr); }

    // s_server with the leaf (and the intermediate behind it) and the extra arguments.
    void Serve(const testca::Issued& leaf, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-cert",  leaf.cert,     "-key",
                                         leaf.key, "-cert_chain", m_tls.Ca().IntermediateCert()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(m_server.Start(args, &error)) << error;
    }

    bool Connect(NerSocket& socket, const char* host, int flags = kFlags) {
        m_eErr = 0;
        m_sErr.Empty();
        return socket.Connect(host, m_server.Port(), true, false, flags, 10, 10, 10, nullptr, m_eErr, m_sErr);
    }

    // Waits for the n-th handshake the server finished and reported.
    void WaitForHandshakes(int n) {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(m_server.WaitForLine("Secure Renegotiation")) << m_server.Output();
    }

    int Count(const std::string& what) const {
        const std::string& out = m_server.Output();
        int n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
            ++n;
        return n;
    }

    testca::Issued Localhost() {
        return m_tls.Issue("localhost", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
    }

    tlstest::TlsEnvironment m_tls;
    testpeer::OpenSslServer m_server;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(TlsConnect, AGoodChainConnectsAndCarriesData) {
    Serve(Localhost());
    NerSocket socket;
    ASSERT_TRUE(Connect(socket, "localhost")) << S(m_sErr);
    EXPECT_TRUE(socket.IsTls());
    EXPECT_EQ(A(socket.GetTlsDescription()), "TLS1.3 TLS_AES_256_GCM_SHA384");
    ASSERT_TRUE(socket.SendLine("ping from the client", m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_TRUE(m_server.WaitForLine("ping from the client")) << m_server.Output();
    ASSERT_TRUE(m_server.Write("pong from the server\n"));
    CStringA line;
    bool closed = false;
    ASSERT_TRUE(socket.RecvLine(line, closed, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(line), "pong from the server");
}

TEST_F(TlsConnect, CertificatesThatMustNotPass) {
    struct Case {
        const char* name;
        testca::CertOptions options;
        const char* text;
    } const cases[] = {
        {"expired",
         {.dns = {"localhost"}, .notBeforeDays = -10, .notAfterDays = -1},
         "No Certificate or it does not verify (error 10): certificate has expired"},
        {"early",
         {.dns = {"localhost"}, .notBeforeDays = 1, .notAfterDays = 10},
         "No Certificate or it does not verify (error 9): certificate is not yet valid"},
        {"self",
         {.dns = {"localhost"}, .issuer = "self"},
         "No Certificate or it does not verify (error 18): self-signed certificate"},
        {"stranger",
         {.dns = {"localhost"}, .issuer = "untrusted"},
         "No Certificate or it does not verify (error 20): unable to get local issuer certificate"},
        {"wrongname",
         {.dns = {"other1.test", "other2.test"}, .commonName = "main.test"},
         "Name(s) in certificate 'main.test,other1.test,other2.test' didn't match server name 'localhost'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testpeer::OpenSslServer server;
        const testca::Issued leaf = m_tls.Issue(c.name, c.options);
        std::string error;
        ASSERT_TRUE(server.Start(
            {"-cert", leaf.cert, "-key", leaf.key, "-cert_chain", m_tls.Ca().IntermediateCert()}, &error))
            << error;
        NerSocket socket;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(
            socket.Connect("localhost", server.Port(), true, false, kFlags, 10, 10, 10, nullptr, eErr, sErr));
        EXPECT_EQ(S(sErr), Refusal(c.text, leaf));
        EXPECT_EQ(eErr, 5u);
        EXPECT_FALSE(socket.IsConnected()) << "a failed TLS start leaves the socket reset";
    }
}

TEST_F(TlsConnect, AWildcardStandsForOneLeftLabel) {
    const testca::Issued wild = m_tls.Issue("wild", {.dns = {"*.wild.test"}});
    Serve(wild, {"-naccept", "3"});
    NerSocket socket;
    EXPECT_TRUE(Connect(socket, "a.wild.test")) << S(m_sErr);
    EXPECT_FALSE(Connect(socket, "a.b.wild.test"));
    EXPECT_EQ(
        S(m_sErr),
        Refusal("Name(s) in certificate '*.wild.test,*.wild.test' didn't match server name 'a.b.wild.test'",
                wild));
    EXPECT_EQ(m_eErr, 5u);
    EXPECT_FALSE(Connect(socket, "wild.test"));
    EXPECT_EQ(m_eErr, 5u);
}

TEST_F(TlsConnect, AnAddressMatchesOnlyTheCertificatesAddresses) {
    {
        Serve(Localhost());
        NerSocket socket;
        EXPECT_TRUE(Connect(socket, "127.0.0.1")) << S(m_sErr);
    }
    testpeer::OpenSslServer byName;
    const testca::Issued leaf = m_tls.Issue("named-ip", {.dns = {"127.0.0.1"}});
    ASSERT_TRUE(
        byName.Start({"-cert", leaf.cert, "-key", leaf.key, "-cert_chain", m_tls.Ca().IntermediateCert()}));
    NerSocket socket;
    EXPECT_FALSE(
        socket.Connect("127.0.0.1", byName.Port(), true, false, kFlags, 10, 10, 10, nullptr, m_eErr, m_sErr));
    EXPECT_EQ(
        S(m_sErr),
        Refusal("Name(s) in certificate '127.0.0.1,127.0.0.1' didn't match server name '127.0.0.1'", leaf));
    EXPECT_EQ(m_eErr, 5u);
}

TEST_F(TlsConnect, TheServerSeesTheServerNameButNeverAnAddress) {
    const testca::Issued leaf = Localhost();
    Serve(leaf, {"-servername", "sni.test", "-cert2", leaf.cert, "-key2", leaf.key});
    {
        NerSocket socket;
        ASSERT_TRUE(Connect(socket, "127.0.0.1")) << S(m_sErr);
        WaitForHandshakes(1);
    }
    EXPECT_EQ(Count("Hostname in TLS extension"), 0) << m_server.Output();
    // The certificate names localhost; what counts here is the name the server sees.
    NerSocket socket;
    m_eErr = 0;
    socket.Connect("sni.test", m_server.Port(), true, true, kFlags, 10, 10, 10, nullptr, m_eErr, m_sErr);
    EXPECT_TRUE(m_server.WaitForLine("Hostname in TLS extension: \"sni.test\"")) << m_server.Output();
}

TEST_F(TlsConnect, ASecondConnectionResumesTheFirstsSession) {
    for (const char* protocol : {"-tls1_3", "-tls1_2"}) {
        SCOPED_TRACE(protocol);
        testpeer::OpenSslServer server;
        const testca::Issued leaf = Localhost();
        ASSERT_TRUE(server.Start(
            {"-cert", leaf.cert, "-key", leaf.key, "-cert_chain", m_tls.Ca().IntermediateCert(), protocol}));
        for (int flags : {kNerTlsDefaultFlags & ~kNerTlsNoSessionCache, kNerTlsDefaultFlags}) {
            for (int i = 0; i < 2; ++i) {
                NerSocket socket;
                DWORD eErr = 0;
                CStringW sErr;
                ASSERT_TRUE(socket.Connect("localhost", server.Port(), true, false, flags, 10, 10, 10,
                                           nullptr, eErr, sErr))
                    << S(sErr);
                ASSERT_TRUE(server.WaitForLine("Secure Renegotiation")) << server.Output();
            }
        }
        const std::string& out = server.Output();
        int reused = 0;
        for (size_t at = out.find("Reused session-id"); at != std::string::npos;
             at = out.find("Reused session-id", at + 1))
            ++reused;
        EXPECT_EQ(reused, 1) << "only the second connection with the cache resumes: " << out;
        const size_t second = out.find("Secure Renegotiation", out.find("Secure Renegotiation") + 1);
        EXPECT_LT(out.find("Reused session-id"), second) << "it is the second connection that resumed";
    }
}

TEST_F(TlsConnect, AClientCertificateReachesAServerThatAsksForIt) {
    const testca::Issued client = m_tls.Issue("client", {.commonName = "client.of.the.test"});
    Serve(Localhost(), {"-Verify", "1", "-CAfile", m_tls.Ca().TrustFile()});
    {
        NerSocket socket;
        socket.SetClientCertificateFile(NerPathFromNative(client.bundle.c_str()));
        ASSERT_TRUE(Connect(socket, "localhost")) << S(m_sErr);
        ASSERT_TRUE(socket.SendLine("with a certificate", m_eErr, m_sErr));
        ASSERT_TRUE(m_server.WaitForLine("with a certificate")) << m_server.Output();
        EXPECT_NE(m_server.Output().find("client.of.the.test"), std::string::npos) << m_server.Output();
        // The server serves one connection at a time: this one ends here.
    }

    // Without one the server ends the connection; in TLS 1.3 its refusal arrives after the
    // handshake, at the first read. The session of the connection with the certificate is not
    // resumed by one without: it would carry the other's authentication.
    NerSocket bare;
    bool ok = Connect(bare, "localhost");
    if (ok) {
        CStringA line;
        bool closed = false;
        ok = bare.RecvLine(line, closed, m_eErr, m_sErr) && !closed;
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(S(m_sErr).find("certificate required"), std::string::npos)
        << "the server's refusal: " << S(m_sErr);
}

TEST_F(TlsConnect, AServerOfTls11IsRefusedUntilTheFloorIsLowered) {
    const testca::Issued leaf = m_tls.Issue("old", {.dns = {"localhost"}, .rsa = true});
    Serve(leaf, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
    NerSocket socket;
    EXPECT_FALSE(Connect(socket, "localhost"));
    EXPECT_EQ(S(m_sErr).rfind("Cannot switch to SSL mode: rc=", 0), 0u) << S(m_sErr);
    // Refused for its protocol (the client offers nothing older than TLS 1.2), not for what its
    // protocol then signs with.
    EXPECT_NE(S(m_sErr).find("protocol version"), std::string::npos) << S(m_sErr);
    EXPECT_EQ(m_eErr, 4u);
    NerSslSetMinimumProtocol(TLS1_VERSION);
    ASSERT_TRUE(Connect(socket, "localhost")) << S(m_sErr);
    EXPECT_EQ(A(socket.GetTlsDescription()).rfind("TLS1.1 ", 0), 0u) << A(socket.GetTlsDescription());
}

TEST_F(TlsConnect, TheLastCipherListNamedIsTheOneInForce) {
    // List C has no ECDHE suite of 256-bit AES; an EC certificate allows only ECDSA suites.
    Serve(Localhost(), {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"});
    NerSocket socket;
    ASSERT_TRUE(Connect(socket, "localhost", kFlags | kNerTlsCipherListA)) << S(m_sErr);
    EXPECT_EQ(A(socket.GetTlsDescription()), "TLS1.2 ECDHE-ECDSA-AES256-GCM-SHA384");
    EXPECT_FALSE(Connect(socket, "localhost", kFlags | kNerTlsCipherListA | kNerTlsCipherListC));
    EXPECT_EQ(m_eErr, 4u);
    ASSERT_TRUE(Connect(socket, "localhost", kFlags | kNerTlsCipherListB)) << S(m_sErr);
    EXPECT_FALSE(Connect(socket, "localhost", kFlags | kNerTlsCipherListB | kNerTlsCipherListC))
        << "C comes after B, whatever the order of the bits";
}

TEST_F(TlsConnect, TheAdministratorsSubjectTemplate) {
    struct Case {
        const char16_t* pattern;
        const char* text; // null: accepted
    } const cases[] = {
        {u"*", nullptr},
        {u"OTH*whatever", nullptr},
        {u"main.test", nullptr},
        {u"nomatch", "Name(s) in certificate 'main.test,other.test' didn't match custom pattern 'nomatch'"},
    };
    const testca::Issued other = m_tls.Issue("other", {.dns = {"other.test"}, .commonName = "main.test"});
    Serve(other);
    for (const Case& c : cases) {
        NerSslSetCertSubjectTemplate(c.pattern);
        NerSocket socket;
        const bool ok = Connect(socket, "localhost");
        EXPECT_EQ(ok, c.text == nullptr) << S(c.pattern) << ": " << S(m_sErr);
        if (c.text != nullptr) {
            EXPECT_EQ(S(m_sErr), Refusal(c.text, other));
            EXPECT_EQ(m_eErr, 5u);
        }
    }
    // Even the widest template does not accept a chain that does not verify.
    testpeer::OpenSslServer selfSigned;
    const testca::Issued self = m_tls.Issue("self", {.dns = {"localhost"}, .issuer = "self"});
    ASSERT_TRUE(selfSigned.Start({"-cert", self.cert, "-key", self.key}));
    NerSslSetCertSubjectTemplate(u"*");
    NerSocket socket;
    EXPECT_FALSE(socket.Connect("localhost", selfSigned.Port(), true, false, kFlags, 10, 10, 10, nullptr,
                                m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 5u);
}

TEST_F(TlsConnect, AnExplicitSessionIsResumedOrTheStartFails) {
    // The server serves one connection at a time: each session is taken before its connection
    // ends, and the next connection starts after that.
    Serve(Localhost());
    NerSocket data;
    CStringW sErr;
    {
        NerSocket control;
        // No data: the tickets the TLS 1.3 server sent after the handshake are still unread.
        ASSERT_TRUE(Connect(control, "localhost", kFlags | kNerTlsNoSessionCache)) << S(m_sErr);
        ASSERT_TRUE(data.ReuseTlsSessionFrom(control, sErr)) << S(sErr);
    }
    ASSERT_TRUE(Connect(data, "localhost")) << S(m_sErr);
    WaitForHandshakes(2);
    EXPECT_EQ(Count("Reused session-id"), 1) << m_server.Output();

    // A server that resumes nothing: with the cache key in use the start fails, without it the
    // connection goes on unresumed.
    testpeer::OpenSslServer fresh;
    const testca::Issued leaf = Localhost();
    ASSERT_TRUE(fresh.Start({"-cert", leaf.cert, "-key", leaf.key, "-cert_chain",
                             m_tls.Ca().IntermediateCert(), "-no_cache", "-no_ticket", "-tls1_2"}));
    NerSocket refused, unresumed;
    {
        NerSocket first;
        ASSERT_TRUE(first.Connect("localhost", fresh.Port(), true, false, kFlags, 10, 10, 10, nullptr, m_eErr,
                                  m_sErr));
        ASSERT_TRUE(refused.ReuseTlsSessionFrom(first, sErr)) << S(sErr);
        ASSERT_TRUE(unresumed.ReuseTlsSessionFrom(first, sErr));
    }
    EXPECT_FALSE(
        refused.Connect("localhost", fresh.Port(), true, false, kFlags, 10, 10, 10, nullptr, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "explicit session reuse failed");
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_TRUE(unresumed.Connect("localhost", fresh.Port(), true, false, kFlags | kNerTlsNoSessionCache, 10,
                                  10, 10, nullptr, m_eErr, m_sErr))
        << S(m_sErr);

    NerSocket plain, none;
    EXPECT_FALSE(plain.ReuseTlsSessionFrom(none, sErr));
    EXPECT_EQ(S(sErr), "session reuse: null SSL instance in other socket");
}

TEST_F(TlsConnect, TheHandOverKeepsTheSession) {
    Serve(Localhost());
    NerSocket source, target;
    ASSERT_TRUE(Connect(source, "localhost")) << S(m_sErr);
    const CStringA description = source.GetTlsDescription();
    source.MoveTo(target);
    EXPECT_EQ(A(source.GetTlsDescription()), "plaintext");
    EXPECT_EQ(A(target.GetTlsDescription()), A(description));
    ASSERT_TRUE(target.SendLine("after the move", m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_TRUE(m_server.WaitForLine("after the move")) << m_server.Output();
}

TEST_F(TlsConnect, APlainPeerFailsTheStartAndLeavesTheSocketReset) {
    testpeer::TestPeer peer;
    ASSERT_TRUE(peer.Start("tcp-script.py", {R"([["send","this is no TLS\r\n"],["close"]])"}));
    NerSocket socket;
    EXPECT_FALSE(
        socket.Connect("127.0.0.1", peer.Port(), true, false, kFlags, 10, 10, 10, nullptr, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr).rfind("Cannot switch to SSL mode: rc=", 0), 0u) << S(m_sErr);
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(A(socket.GetTlsDescription()), "plaintext");
}

} // namespace
