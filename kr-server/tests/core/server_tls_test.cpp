// The server's TLS set-up with certificates the test CA makes with openssl: RSA and EC pairs
// load; a key of another certificate, missing files, a DER certificate and damaged chain files
// give their texts; the chain file's certificates reach a client, which verifies the server
// against the root alone; an empty cipher list keeps the defaults.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <thread>

#include "kr-server/core/server-tls.h"
#include "portable/net/ner-socket.h"
#include "portable/net/ner-ssl.h"
#include "portable/system/ner-path.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using sockettest::S;
using testutil::A;

// The test helpers keep paths as std::string, while the functions under test take CStringW; every
// path goes through this one conversion on its way in.
CStringW P(const std::string& path) {
    return NerPathFromNative(path.c_str());
}

// Each test gets its own certificate folder, context and error pair, so files may carry the same
// names in different tests.
class ServerTls : public testing::Test {
protected:
    // The second argument false asks for a context without trusted roots;
    // EveryContextIsNewAndRootsComeOnlyWhenAsked checks that its store is then empty.
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        ASSERT_TRUE(NerSslServerContextCreate(m_pContext, false, nullptr, m_eErr, m_sErr)) << S(m_sErr);
    }
    // googletest runs this even when an assertion stopped SetUp before the context was made;
    // SSL_CTX_free accepts the null that m_pContext then still holds.
    void TearDown() override { SSL_CTX_free(m_pContext); }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = m_tls.Folder().Path(name);
        testutil::WriteAll(path, bytes);
        return path;
    }
    // The stack belongs to the context and must not be freed here. When no extra certificates are
    // set, OpenSSL gives the chain of the current certificate instead, so a chain stored either
    // way is counted. A null stack counts as 0.
    int ExtraChainCount() {
        STACK_OF(X509)* pChain = nullptr;
        SSL_CTX_get_extra_chain_certs(m_pContext, &pChain);
        return pChain == nullptr ? 0 : sk_X509_num(pChain);
    }

    tlstest::TlsEnvironment m_tls;
    SSL_CTX* m_pContext = nullptr;
    // Keeps the code of the last failing call. Tests set it to 0 before a call that must fail,
    // because a code left by an earlier call would otherwise satisfy the check.
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(ServerTls, RsaAndEcPairsLoadAndKeepTheirPaths) {
    for (bool rsa : {true, false}) {
        SCOPED_TRACE(rsa ? "RSA" : "EC");
        // The two passes issue under different names, so the EC files do not overwrite the RSA
        // ones.
        const testca::Issued leaf = m_tls.Issue(rsa ? "rsa" : "ec", {.dns = {"localhost"}, .rsa = rsa});
        NerSslServerParams params;
        ASSERT_TRUE(NerSslLoadServerCertAndKey(params, P(leaf.cert), P(leaf.key), m_eErr, m_sErr))
            << S(m_sErr);
        EXPECT_EQ(S(params.m_sCertPath), leaf.cert);
        EXPECT_EQ(S(params.m_sKeyPath), leaf.key);
        ASSERT_NE(params.m_pCert, nullptr);
        ASSERT_NE(params.m_pKey, nullptr);
        EXPECT_EQ(EVP_PKEY_base_id(params.m_pKey), rsa ? EVP_PKEY_RSA : EVP_PKEY_EC);
        // X509_check_private_key gives 1 only when the certificate's public key belongs to the
        // private key, so the two objects are shown to be a pair and not merely both present.
        EXPECT_EQ(X509_check_private_key(params.m_pCert, params.m_pKey), 1);
    }
}

TEST_F(ServerTls, BadPairsAndFilesGiveTheirTextsAndLeaveNoPaths) {
    // Two certificates of each key type allow a mismatch inside one type as well as one across
    // types: an EC certificate with another EC key, and an EC certificate with an RSA key.
    const testca::Issued ec = m_tls.Issue("ec-a", {.dns = {"localhost"}});
    const testca::Issued ecOther = m_tls.Issue("ec-b", {.dns = {"localhost"}});
    const testca::Issued rsa = m_tls.Issue("rsa-a", {.dns = {"localhost"}, .rsa = true});
    const testca::Issued rsaOther = m_tls.Issue("rsa-b", {.dns = {"localhost"}, .rsa = true});
    // The certificate in DER form.
    std::string der;
    {
        const std::string pem = testutil::ReadAll(ec.cert);
        BIO* pIn = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        X509* pCert = PEM_read_bio_X509(pIn, nullptr, nullptr, nullptr);
        ASSERT_NE(pCert, nullptr);
        unsigned char* pDer = nullptr;
        // With a null output pointer i2d_X509 allocates the buffer itself and returns its length.
        // The bytes are copied into der before OPENSSL_free gives that buffer back.
        const int n = i2d_X509(pCert, &pDer);
        der.assign(reinterpret_cast<char*>(pDer), static_cast<size_t>(n));
        OPENSSL_free(pDer);
        X509_free(pCert);
        BIO_free(pIn);
    }
    const std::string derPath = Write("cert.der", der);
    const std::string missing = m_tls.Folder().Path("none.pem");
    struct Case {
        const char* what;
        std::string cert, key;
        std::string text; // the whole text, or with a trailing "*" its beginning
    };
    // A file that cannot be read gives its path and a reason that the rows leave open with "*"; a
    // file that can be read but not parsed gives its path and a fixed text. The key's text says
    // RSA even when the file offered belongs to an EC certificate.
    const Case cases[] = {
        {"EC key of another certificate", ec.cert, ecOther.key, "Bad server certificate/private key pair"},
        {"RSA key of another certificate", rsa.cert, rsaOther.key, "Bad server certificate/private key pair"},
        {"RSA key for an EC certificate", ec.cert, rsa.key, "Bad server certificate/private key pair"},
        {"missing certificate", missing, ec.key, missing + ": *"},
        {"missing key", ec.cert, missing, missing + ": *"},
        {"DER certificate", derPath, ec.key, derPath + ": Failed to parse PEM certificate"},
        {"certificate as key", ec.cert, ec.cert, ec.cert + ": Failed to parse RSA PEM key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NerSslServerParams params;
        // What an earlier load left is dropped first.
        ASSERT_TRUE(NerSslLoadServerCertAndKey(params, P(rsa.cert), P(rsa.key), m_eErr, m_sErr)) << S(m_sErr);
        m_eErr = 0;
        EXPECT_FALSE(NerSslLoadServerCertAndKey(params, P(c.cert), P(c.key), m_eErr, m_sErr));
        EXPECT_NE(m_eErr, 0u);
        const std::string text = S(m_sErr);
        // rfind with position 0 tests only the start of the string. For a missing file the "*" is
        // cut off and the text has to begin with the path followed by ": "; whatever the system
        // adds after that is not compared.
        if (c.text.back() == '*')
            EXPECT_EQ(text.rfind(c.text.substr(0, c.text.size() - 1), 0), 0u) << text;
        else
            EXPECT_EQ(text, c.text);
        // Only the mismatched pairs have a fixed code; for the other rows any code but 0 will do.
        if (c.text.rfind("Bad", 0) == 0)
            EXPECT_EQ(m_eErr, 6u);
        // The load before this one had stored the rsa-a paths. Both must be empty now, or a caller
        // could take the old paths for those of the pair just refused.
        EXPECT_TRUE(params.m_sCertPath.IsEmpty());
        EXPECT_TRUE(params.m_sKeyPath.IsEmpty());
    }
}

TEST_F(ServerTls, AChainFileSetsTheFirstCertificateAndTheRestAsChain) {
    const testca::Issued leaf = m_tls.Issue("leaf", {.dns = {"localhost"}});
    // One certificate: no extra chain, and an earlier chain is dropped.
    ASSERT_TRUE(NerSslUseCertificateChainFile(m_pContext, P(leaf.chain), m_eErr, m_sErr)) << S(m_sErr);
    // The chain file holds the leaf and the intermediate. The first becomes the context's
    // certificate, which leaves 1 for the chain.
    EXPECT_EQ(ExtraChainCount(), 1);
    ASSERT_TRUE(NerSslUseCertificateChainFile(m_pContext, P(leaf.cert), m_eErr, m_sErr)) << S(m_sErr);
    // Same context, second load: a count still at 1 would mean that the intermediate of the
    // earlier file was kept and would be sent with the new certificate.
    EXPECT_EQ(ExtraChainCount(), 0);
    ASSERT_NE(SSL_CTX_get0_certificate(m_pContext), nullptr);

    // A chain of three: the leaf, the intermediate and the root.
    const std::string three =
        Write("three.pem", testutil::ReadAll(leaf.chain) + testutil::ReadAll(m_tls.Ca().RootCert()));
    ASSERT_TRUE(NerSslUseCertificateChainFile(m_pContext, P(three), m_eErr, m_sErr)) << S(m_sErr);
    // Three certificates less the leaf leave 2; the self-signed root is kept in the chain like any
    // other certificate.
    EXPECT_EQ(ExtraChainCount(), 2);
}

TEST_F(ServerTls, DamagedOrMissingChainFilesFailAndKeepTheFirstCertificate) {
    const testca::Issued leaf = m_tls.Issue("leaf", {.dns = {"localhost"}});
    const std::string chain = testutil::ReadAll(leaf.chain);
    // Searching from offset 10 passes over a marker at the very start of the file, so the match is
    // the second block's.
    const size_t second = chain.find("-----BEGIN CERTIFICATE-----", 10);
    ASSERT_NE(second, std::string::npos);
    std::string damaged = chain;
    // A line of the second block that is no base64.
    const size_t line = damaged.find('\n', second + 40) + 1;
    // The marker has 27 characters, so offset 40 lies in the first base64 line and the next
    // newline ends that line. The 8 characters replaced thus open the second base64 line. The
    // length stays the same and the first block is untouched, so the failure comes only after the
    // leaf has been read.
    damaged.replace(line, 8, "!!!!!!!!");
    const std::string damagedPath = Write("damaged.pem", damaged);
    m_eErr = 0;
    EXPECT_FALSE(NerSslUseCertificateChainFile(m_pContext, P(damagedPath), m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_FALSE(m_sErr.IsEmpty());
    // The first certificate stays on the context.
    X509* pSet = SSL_CTX_get0_certificate(m_pContext);
    // A failed call is not rolled back: the leaf was set before the second block was reached.
    // SSL_CTX_get0_certificate only lends its pointer, which is why pLeaf is freed below and pSet
    // is not.
    ASSERT_NE(pSet, nullptr);
    BIO* pIn = BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size()));
    // One read takes only the first block of the two, which is the leaf.
    X509* pLeaf = PEM_read_bio_X509(pIn, nullptr, nullptr, nullptr);
    EXPECT_EQ(X509_cmp(pSet, pLeaf), 0);
    X509_free(pLeaf);
    BIO_free(pIn);

    const std::string garbage = Write("garbage.pem", "no certificate here\n");
    m_eErr = 0;
    EXPECT_FALSE(NerSslUseCertificateChainFile(m_pContext, P(garbage), m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 6u);
    // This is OpenSSL's reason for finding no PEM marker. It also turns up at the normal end of a
    // chain file, once the last certificate has been read; here it comes before the first one and
    // has to count as an error.
    EXPECT_NE(S(m_sErr).find("no start line"), std::string::npos) << S(m_sErr);

    m_eErr = 0;
    EXPECT_FALSE(
        NerSslUseCertificateChainFile(m_pContext, P(m_tls.Folder().Path("none.pem")), m_eErr, m_sErr));
    EXPECT_NE(m_eErr, 0u);
    EXPECT_FALSE(m_sErr.IsEmpty());
}

TEST_F(ServerTls, EveryContextIsNewAndRootsComeOnlyWhenAsked) {
    SSL_CTX* pOther = nullptr;
    ASSERT_TRUE(NerSslServerContextCreate(pOther, false, nullptr, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_NE(pOther, m_pContext);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(pOther))), 0);
    // Freed before the variable is used for the second context, since the next call stores a new
    // pointer in it.
    SSL_CTX_free(pOther);
    // The test's trusted set ("TEST") is what the roots are here.
    ASSERT_TRUE(NerSslServerContextCreate(pOther, true, nullptr, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(pOther))), 0);
    SSL_CTX_free(pOther);
}

TEST_F(ServerTls, AnEmptyCipherListKeepsTheDefaultsAndABadOneFails) {
    CStringA before, after;
    ASSERT_TRUE(NerSslGetCipherList(m_pContext, before, m_eErr, m_sErr)) << S(m_sErr);
    ASSERT_TRUE(NerSslSetServerCipherList(m_pContext, CStringA(), m_eErr, m_sErr)) << S(m_sErr);
    ASSERT_TRUE(NerSslGetCipherList(m_pContext, after, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(after), A(before));

    ASSERT_TRUE(NerSslSetServerCipherList(m_pContext, "ECDHE-ECDSA-AES128-GCM-SHA256", m_eErr, m_sErr))
        << S(m_sErr);
    ASSERT_TRUE(NerSslGetCipherList(m_pContext, after, m_eErr, m_sErr)) << S(m_sErr);
    // The list read back is exactly the one name that was set; TLS 1.3 suites, which OpenSSL
    // configures separately, do not appear in it.
    EXPECT_EQ(A(after), "ECDHE-ECDSA-AES128-GCM-SHA256");

    m_eErr = 0;
    EXPECT_FALSE(NerSslSetServerCipherList(m_pContext, "NO-SUCH-CIPHER", m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 6u);
}

TEST_F(ServerTls, AClientVerifiesTheServerThroughTheChainAgainstTheRootAlone) {
    const testca::Issued leaf = m_tls.Issue("served", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
    NerSslServerParams params;
    ASSERT_TRUE(NerSslLoadServerCertAndKey(params, P(leaf.cert), P(leaf.key), m_eErr, m_sErr)) << S(m_sErr);
    ASSERT_TRUE(NerSslUseCertificateChainFile(m_pContext, P(leaf.chain), m_eErr, m_sErr)) << S(m_sErr);
    // The pair was loaded into the params and the chain into the context; StartServerTls gets only
    // the params, so the two are joined here.
    params.m_pContext = m_pContext;

    sockettest::Listener listener;
    // Written by the server thread and read only after join, so it needs no lock.
    std::string error;
    std::thread server([&] {
        NerSocket socket;
        DWORD eErr = 0;
        CStringW sErr;
        CStringA line;
        bool closed = false;
        if (!listener.AcceptInto(socket, 20000)) {
            error = "no connection";
            return;
        }
        if (!socket.StartServerTls(&params, eErr, sErr) || !socket.RecvLine(line, closed, eErr, sErr) ||
            !socket.SendLine(line + " back", eErr, sErr)) {
            error = S(sErr);
            return;
        }
        // Keeps the connection open while the client reads the answer. The wait ends when the
        // client goes away, and its result does not matter.
        socket.RecvLine(line, closed, eErr, sErr);
    });
    // Only the root is trusted: the intermediate must come from the server.
    testpeer::TestProgram client;
    // With -verify_return_error the client breaks off the handshake when verification fails, so a
    // missing intermediate cannot go unnoticed.
    ASSERT_TRUE(
        client.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listener.Port()),
                      "-CAfile", m_tls.Ca().RootCert(), "-verify_return_error", "-servername", "localhost"}));
    ASSERT_TRUE(client.WaitForLine("Verify return code: 0 (ok)", nullptr, 20000)) << client.Output();
    ASSERT_TRUE(client.Write("hello\n"));
    EXPECT_TRUE(client.WaitForLine("hello back", nullptr, 20000)) << client.Output();
    // The client has to stop before the join: the server thread is still waiting in its second
    // RecvLine.
    client.Stop();
    server.join();
    EXPECT_EQ(error, "");
    // s_client numbers the certificates it received from 0, so an entry 1 shows that the server
    // sent the intermediate along with its own.
    EXPECT_NE(client.Output().find(" 1 s:"), std::string::npos) << client.Output();
}

} // namespace
