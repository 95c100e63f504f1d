// The TLS layer without a peer: the name rule, the cipher lists, the trusted roots and their
// sets, the shared context, the error texts, certificate and key files, the protocol names.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "portable/net/ner-ssl.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using sockettest::S;
using testutil::A;

// A certificate whose only extension names these DNS names (any bytes, zeros included).
X509* CertificateNaming(const std::vector<std::string>& dnsNames) {
    // No key, no subject and no signature: enough for reading names, not for verifying. The caller
    // frees the certificate.
    X509* cert = X509_new();
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    for (const std::string& dns : dnsNames) {
        GENERAL_NAME* name = GENERAL_NAME_new();
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        // The explicit length keeps zeros inside a name and allows an empty one.
        ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size()));
        // Ownership moves step by step: the text to the name, the name to the list. Freeing the
        // list later frees them all.
        GENERAL_NAME_set0_value(name, GEN_DNS, text);
        sk_GENERAL_NAME_push(names, name);
    }
    // The extension is stored in encoded form, so the list still belongs to this function and is
    // freed next.
    X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, 0);
    GENERAL_NAMES_free(names);
    return cert;
}

// One row for both matching tests. The server name is taken literally and only the certificate's
// name can act as a pattern, so swapping the two can change the result.
struct NameCase {
    const char* server;
    const char* cert;
    bool match;
};

// The rule of RFC 6125: the same labels, a "*" standing for one whole left-most label of a name
// of three labels or more. A certificate naming a domain no longer matches the names under it.
const NameCase kNameCases[] = {
    {"a.b.c", "a.b.c", true},    {"a.b.c", "*.b.c", true},
    {"A.B.C", "a.b.c", true},    {"a.b.c", "A.B.C", true},
    {"a.b.c", "b.c", false},     {"w.a.b.c", "b.c", false},
    {"x.a.b.c", "*.b.c", false}, {"b.c", "*.b.c", false},
    {"a.b", "*.b", false},       {"a.b.c", "a.*.c", false},
    {"a.b.c", "a.b.*", false},   {"w1.b.c", "w*.b.c", false},
    {"w*.b.c", "w*.b.c", true},  {"a.b.c", "a..c", false},
    {"a..c", "a..c", false},     {"a.b.c", ".b.c", false},
    {"a.b.c", "a.b.c.d", false}, {"c", "c", true},
    {"c", "d", false},           {"*.b.c", "*.b.c", true},
    {"a.b.c", "*", false},       {"xn--bcher-kva.example.com", "*.example.com", true},
};

TEST(TlsNameRule, TheLabelsOfRfc6125) {
    // "x.a.b.c" fails against "*.b.c" because four labels face three and the star stands for one.
    // "a.b" fails against "*.b" because the pattern has two labels. "w*.b.c" matches only the
    // identical text, since a star inside a label is an ordinary character.
    for (const NameCase& c : kNameCases)
        EXPECT_EQ(NerSslHostMatchesName(c.server, c.cert), c.match) << c.server << " against " << c.cert;
}

TEST(TlsNameRule, AgreesWithOpenSslsMatcher) {
    for (const NameCase& c : kNameCases) {
        // OpenSSL's matcher takes "*.b.c" as a pattern on the server side too, and compares names
        // with empty labels literally, where no such name ever matches here; those aside, both
        // must agree.
        const std::string serverName = c.server, certName = c.cert;
        // Joining the names with a dot lets one search find an empty label inside either name, a
        // trailing dot of the server name and a leading dot of the certificate name. front() and
        // back() need at least one character, so no row may hold an empty name.
        if (serverName.find('*') != std::string::npos ||
            (serverName + "." + certName).find("..") != std::string::npos || serverName.front() == '.' ||
            certName.front() == '.' || certName.back() == '.')
            continue;
        X509* cert = CertificateNaming({c.cert});
        const bool openssl =
            X509_check_host(cert, c.server, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
        X509_free(cert);
        EXPECT_EQ(NerSslHostMatchesName(c.server, c.cert), openssl) << c.server << " against " << c.cert;
    }
}

TEST(TlsNameRule, TrailingDotsAndUnicode) {
    // OpenSSL forgives a server name's trailing dot; a name with an empty label matches nothing.
    EXPECT_FALSE(NerSslHostMatchesName("a.b.c.", "a.b.c"));
    // A capital and a small a with umlaut in UTF-8: case is ignored beyond ASCII too.
    EXPECT_TRUE(NerSslHostMatchesName("\xc3\x84rger.example.com", "\xc3\xa4rger.example.com"));
    EXPECT_FALSE(NerSslHostMatchesName("a.b.c", "\xff.b.c")) << "a certificate name that is no UTF-8";
}

TEST(TlsNameRule, AlternativeNamesInOrderWithoutEmptyOrCutOnes) {
    // The length 20 is 9 for "evil.test", 1 for the zero and 10 for ".good.test"; without it the
    // string would end at the zero. Read as a C string the name would pass for "evil.test", so it
    // must be dropped whole instead of cut.
    X509* cert = CertificateNaming({std::string("one.test"), std::string(),
                                    std::string("evil.test\0.good.test", 20), std::string("two.test")});
    CNerList<CStringA> got;
    // The function must empty the list first, or this entry would show up in the result.
    got.AddTail("stale");
    NerSslGetAltDnsNames(cert, got);
    X509_free(cert);
    std::string joined;
    for (POSITION pos = got.GetHeadPosition(); pos != nullptr;)
        joined += A(got.GetNext(pos)) + ";";
    EXPECT_EQ(joined, "one.test;two.test;");
}

TEST(TlsCipherLists, StrongSuitesOnlyInTheirOrder) {
    const std::string a = NerSslCipherList('A'), b = NerSslCipherList('B'), c = NerSslCipherList('C');
    for (const std::string* list : {&a, &b, &c})
        for (const char* weak : {"EXP", "RC4", "DES", "IDEA", "SEED", "NULL", "MD5"})
            EXPECT_EQ(list->find(weak), std::string::npos) << weak << " in " << *list;
    // rfind with position 0 looks only at the beginning, so this tests a prefix.
    EXPECT_EQ(a.rfind("ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:", 0), 0u);
    const std::string last = ":CAMELLIA128-SHA:PSK-AES128-CBC-SHA";
    EXPECT_EQ(a.substr(a.size() - last.size()), last);
    // Builds the expected list from A by leaving out suites and keeping the order of the rest. The
    // added colon ends the last suite like the others. Whole names are compared: "AES256-SHA" does
    // not take "ECDHE-RSA-AES256-SHA" with it, so that one is listed separately.
    auto without = [&](std::vector<std::string> gone) {
        std::string out, rest = a + ":";
        for (size_t at; (at = rest.find(':')) != std::string::npos; rest.erase(0, at + 1)) {
            const std::string suite = rest.substr(0, at);
            if (std::find(gone.begin(), gone.end(), suite) == gone.end())
                out += (out.empty() ? "" : ":") + suite;
        }
        return out;
    };
    EXPECT_EQ(b, without({"ECDHE-RSA-AES256-SHA", "AES256-SHA", "ECDHE-RSA-AES128-SHA", "AES128-SHA"}));
    EXPECT_EQ(
        c, without({"ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-SHA384",
                    "ECDHE-ECDSA-AES256-SHA384", "ECDHE-RSA-AES256-SHA", "ECDHE-ECDSA-AES256-SHA"}));
    // An unknown letter gives null, which must not be used to build a std::string as above.
    EXPECT_EQ(NerSslCipherList('D'), nullptr);
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    for (const std::string* list : {&a, &b, &c})
        EXPECT_EQ(SSL_CTX_set_cipher_list(ctx, list->c_str()), 1) << "OpenSSL knows suites of " << *list;
    SSL_CTX_free(ctx);
}

TEST(TlsCipherLists, ContextListReadAndRestricted) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    CStringA list;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerSslGetCipherList(ctx, list, eErr, sErr));
    EXPECT_EQ(A(list).rfind("TLS_", 0), 0u) << "TLS 1.3 suites come first: " << A(list);
    // OpenSSL keeps the TLS 1.3 suites in a list of their own that SSL_CTX_set_cipher_list does
    // not touch. Naming one TLS 1.2 suite must therefore also remove those and cap the protocol
    // version, as the next checks expect.
    ASSERT_TRUE(NerSslSetCipherList(ctx, "ECDHE-ECDSA-AES128-GCM-SHA256", eErr, sErr)) << S(sErr);
    ASSERT_TRUE(NerSslGetCipherList(ctx, list, eErr, sErr));
    EXPECT_EQ(A(list), "ECDHE-ECDSA-AES128-GCM-SHA256");
    EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), TLS1_2_VERSION) << "no TLS 1.3 suite left";
    // The opposite case: with no suite left for older versions, the minimum has to rise to TLS
    // 1.3.
    ASSERT_TRUE(NerSslSetCipherList(ctx, "TLS_AES_128_GCM_SHA256", eErr, sErr)) << S(sErr);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_3_VERSION) << "only a TLS 1.3 suite";
    EXPECT_FALSE(NerSslSetCipherList(ctx, "NO-SUCH-CIPHER", eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_FALSE(sErr.IsEmpty());
    SSL_CTX_free(ctx);
}

TEST(TlsErrorTexts, OneEntryAndTheWholeQueue) {
    // The error queue belongs to the thread, so entries left by an earlier test would be read here
    // first.
    ERR_clear_error();
    EXPECT_TRUE(NerSslErrorLineText(false).IsEmpty());
    ERR_raise_data(ERR_LIB_SSL, SSL_R_BAD_SSL_FILETYPE, "the %s", "detail");
    // Peeking leaves the entry in the queue for the function under test. Its line is OpenSSL's own
    // text, then the code in hexadecimal and the attached data, with nothing between the text and
    // the bracket.
    const unsigned long code = ERR_peek_error();
    char expected[1024];
    ERR_error_string_n(code, expected, sizeof expected);
    char hex[32];
    std::snprintf(hex, sizeof hex, "[%lx] (the detail)", code);
    EXPECT_EQ(S(NerSslErrorLineText(false)), std::string(expected) + hex);
    ERR_raise(ERR_LIB_X509, ERR_R_PEM_LIB);
    ERR_raise(ERR_LIB_SSL, ERR_R_BUF_LIB);
    // With true the text also names the place that raised the error; ERR_raise records this very
    // file.
    const std::string queue = S(NerSslErrorQueueText(true));
    EXPECT_EQ(ERR_peek_error(), 0u) << "the queue is drained";
    ASSERT_EQ(std::count(queue.begin(), queue.end(), '\n'), 2) << queue;
    EXPECT_NE(queue.find("ssl_test.cpp("), std::string::npos) << "with the location: " << queue;
}

TEST(TlsProtocolNames, Versions) {
    int version = 0;
    ASSERT_TRUE(NerSslParseProtocolName(u"TLS1.0", version));
    EXPECT_EQ(version, TLS1_VERSION);
    // Spaces around the name and its case do not matter.
    ASSERT_TRUE(NerSslParseProtocolName(u" tls1.1 ", version));
    EXPECT_EQ(version, TLS1_1_VERSION);
    ASSERT_TRUE(NerSslParseProtocolName(u"TLS1.3", version));
    EXPECT_EQ(version, TLS1_3_VERSION);
    // 7 is no version; it must still be there after both failures.
    version = 7;
    EXPECT_FALSE(NerSslParseProtocolName(u"SSL3", version));
    EXPECT_FALSE(NerSslParseProtocolName(u"", version));
    EXPECT_EQ(version, 7);
}

// --- the shared context and its roots ----------------------------------------------------------------

class TlsLayer : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
    // complete environment.
    void SetUp() override { ASSERT_TRUE(m_tls.Ready()) << m_tls.Error(); }

    // The certificates a fresh store takes from a source with these extra set names.
    int CertificatesLoaded(const char16_t* names, const char16_t* source = kNerSslEmbeddedRoots) {
        // The names are a setting outside any store and outlast this call, so each load sets its
        // own.
        NerSslSetExtraRootSetNames(names);
        // A new store for every load, or the counts would add up.
        X509_STORE* store = X509_STORE_new();
        // A failed load can leave errors in the thread's queue; clearing on both sides keeps them
        // out of this load and the next.
        ERR_clear_error();
        const int ok = NerSslLoadTrustedRoots(store, source, nullptr);
        ERR_clear_error();
        // -1 means that the load failed, which keeps it apart from a count. The list is borrowed
        // from the store, so it is counted before the store is freed.
        const int count = ok == 1 ? sk_X509_OBJECT_num(X509_STORE_get0_objects(store)) : -1;
        X509_STORE_free(store);
        return count;
    }

    tlstest::TlsEnvironment m_tls;
};

TEST_F(TlsLayer, ExtraRootSetsByNameInAnyCase) {
    // The test's root holds no system store: only the sets are trusted.
    EXPECT_EQ(CertificatesLoaded(u""), -1);
    EXPECT_EQ(CertificatesLoaded(u"TEST"), 2);
    EXPECT_EQ(CertificatesLoaded(u"  tEsT  "), 2);
    // Unknown and empty names are passed over as long as another set loads; with "other" alone
    // nothing is left and the load fails.
    EXPECT_EQ(CertificatesLoaded(u"other,,TEST"), 2);
    EXPECT_EQ(CertificatesLoaded(u"other"), -1);
    // A second set, in the order of the names.
    const std::string zulvo = NerSslExtraRootSetFolder() + "/ZULVO.pem";
    testutil::WriteAll(zulvo, testutil::ReadAll(m_tls.Ca().UntrustedRootCert()));
    ::chmod(zulvo.c_str(), 0644);
    // Two certificates from TEST and one from the new set.
    EXPECT_EQ(CertificatesLoaded(u"ZULVO,TEST"), 3);
    // The file is called ZULVO.pem, so the lower-case name still finds it.
    EXPECT_EQ(CertificatesLoaded(u"zulvo"), 1);
    // The system's store comes first, the sets after it.
    const std::string store = NerSslSystemTrustStore();
    // The environment has no system store so far, so its folder has to be made first.
    std::filesystem::create_directories(std::filesystem::path(store).parent_path());
    testutil::WriteAll(store, testutil::ReadAll(m_tls.Ca().UntrustedRootCert()) +
                                  testutil::ReadAll(m_tls.Ca().IntermediateCert()));
    // The same empty list of names failed at the start of this test; now the system's two
    // certificates suffice.
    EXPECT_EQ(CertificatesLoaded(u""), 2);
    // Two from the system and two from TEST, of which one is the same: a store keeps a certificate
    // once, so 2 + 2 - 1 = 3.
    EXPECT_EQ(CertificatesLoaded(u"TEST"), 3) << "the intermediate is in both";
}

TEST_F(TlsLayer, ASetOthersCanWriteIsNotTrusted) {
    const std::string test = NerSslExtraRootSetFolder() + "/TEST.pem";
    ::chmod(test.c_str(), 0664);
    // Write permission for the group is already enough to refuse the file.
    EXPECT_EQ(CertificatesLoaded(u"TEST"), -1);
    ::chmod(test.c_str(), 0644);
    ::chmod(NerSslExtraRootSetFolder().c_str(), 0777);
    // The file has its proper mode again, so the folder's mode alone causes this failure.
    EXPECT_EQ(CertificatesLoaded(u"TEST"), -1) << "nor one in a folder others can write";
    ::chmod(NerSslExtraRootSetFolder().c_str(), 0755);
    // With both modes restored the set loads again; the refusals are not remembered.
    EXPECT_EQ(CertificatesLoaded(u"TEST"), 2);
}

TEST_F(TlsLayer, TheRootsNameInAnotherCaseIsAPath) {
    // The name of the built-in source is compared exactly. In this spelling it is a path to a file
    // that does not exist, and the valid set TEST does not save the load.
    EXPECT_EQ(CertificatesLoaded(u"TEST", u"Embedded_Cacert"), -1);
    // A path, also one of other characters than ASCII, is read as the file it names.
    const std::string path = m_tls.Folder().Path("r\xc3\xa4ume.pem");
    testutil::WriteAll(path, testutil::ReadAll(m_tls.Ca().TrustFile()));
    const CStringW wide = NerPathFromNative(path.c_str());
    // No extra sets are named, so both certificates come from the file.
    EXPECT_EQ(CertificatesLoaded(u"", wide.GetString()), 2);
}

TEST_F(TlsLayer, OneContextForEveryone) {
    SSL_CTX* first = nullptr;
    SSL_CTX* second = nullptr;
    // Two threads ask at about the same time, and both must end up with one context whichever
    // comes first. The thread has its own error variables, so the two calls share nothing here but
    // the library's state.
    std::thread other([&] {
        DWORD eErr = 0;
        CStringW sErr;
        NerSslClientContextCreate(second, nullptr, eErr, sErr);
    });
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerSslClientContextCreate(first, nullptr, eErr, sErr));
    // The join comes before second is read; until then the other thread may still write it.
    other.join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    SSL_CTX* again = nullptr;
    ASSERT_TRUE(NerSslClientContextCreate(again, nullptr, eErr, sErr));
    EXPECT_EQ(again, first);
    // The text is a remark here, not a failure: the call returned true with the existing context.
    EXPECT_EQ(S(sErr), "SSL Library already initialized");
    // One clean-up undoes all three creations, so calls are not counted and the next clean-up
    // fails.
    EXPECT_TRUE(NerSslCleanup(sErr));
    // Emptied so that the text checked below can come only from the second clean-up.
    sErr.Empty();
    EXPECT_FALSE(NerSslCleanup(sErr));
    EXPECT_EQ(S(sErr), "SSL Library not initialized");
    EXPECT_TRUE(NerSslInit(sErr));
    EXPECT_TRUE(NerSslCleanup(sErr)) << "initialised again after the clean-up";
}

TEST_F(TlsLayer, RootsThatCannotBeLoadedAreReportedAndTheContextMadeAnyway) {
    // No system store in the test's root and no set: nothing to trust.
    NerSslSetExtraRootSetNames(u"");
    sockettest::RecordingSink sink;
    SSL_CTX* ctx = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerSslClientContextCreate(ctx, &sink, eErr, sErr));
    EXPECT_NE(ctx, nullptr);
    const std::string said = "SSL: no trusted root certificates: the system's store (" +
                             NerSslSystemTrustStore() + " and " + NerSslSystemTrustFolder() +
                             ") holds none and no root set was read: ";
    // The call succeeds and still fills the text, so a text alone is no sign of failure. Only the
    // beginning is compared, because a detail follows the last colon.
    EXPECT_EQ(S(sErr).rfind(said, 0), 0u) << S(sErr);
    // The sink gets the same text as the error string, recorded behind "2:".
    EXPECT_EQ(sink.m_messages.rfind("2:" + said, 0), 0u) << sink.m_messages;
}

// The system's store is its bundle file and its folder of roots under their hashed names, which
// SSL_CERT_FILE and SSL_CERT_DIR name as for every program that uses OpenSSL (the environment
// of these tests names a store in their own root): a server whose root is only in that folder
// verifies, and a store that loads says nothing.
TEST_F(TlsLayer, TheSystemsFolderOfRootsIsTrustedAndSaysNothing) {
    // Without extra sets, any trust found below must come from the system's folder.
    NerSslSetExtraRootSetNames(u"");
    const std::string folder = NerSslSystemTrustFolder();
    std::filesystem::create_directories(folder);
    X509* root = nullptr;
    {
        BIO* bio = BIO_new_file(m_tls.Ca().RootCert().c_str(), "r");
        ASSERT_NE(bio, nullptr);
        root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    ASSERT_NE(root, nullptr);
    char hashed[32];
    // OpenSSL finds a certificate in such a folder by its file name: the hash of the subject in
    // eight hexadecimal digits, then a dot and a number that tells equal hashes apart. Under
    // another name the root would not be found.
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(root));
    X509_free(root);
    testutil::WriteAll(folder + "/" + hashed, testutil::ReadAll(m_tls.Ca().RootCert()));
    sockettest::RecordingSink sink;
    SSL_CTX* ctx = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerSslClientContextCreate(ctx, &sink, eErr, sErr));
    EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages;
    // A chain of the CA's intermediate and a leaf verifies against the folder's root alone.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    const testca::Issued leaf = m_tls.Issue("leaf", testca::CertOptions());
    // Returns null when the file cannot be opened or read; BIO_free accepts null.
    auto read = [](const std::string& path) {
        BIO* bio = BIO_new_file(path.c_str(), "r");
        X509* cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        return cert;
    };
    X509* cert = read(leaf.cert);
    X509* intermediate = read(m_tls.Ca().IntermediateCert());
    ASSERT_TRUE(cert != nullptr && intermediate != nullptr);
    // The intermediate goes in as an untrusted helper for building the chain. The root is left out
    // on purpose, so that verification has to take it from the store.
    STACK_OF(X509)* chain = sk_X509_new_null();
    sk_X509_push(chain, intermediate);
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    ASSERT_EQ(X509_STORE_CTX_init(check, store, cert, chain), 1);
    EXPECT_EQ(X509_verify_cert(check), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(check));
    // The check only borrows the leaf and the chain, so it is freed before them.
    X509_STORE_CTX_free(check);
    // Frees the intermediate along with the stack, which leaves the leaf to be freed on its own.
    // The store belongs to the context and is not freed here.
    sk_X509_pop_free(chain, X509_free);
    X509_free(cert);
}

// --- certificate and key files ---------------------------------------------------------------------

TEST_F(TlsLayer, CertificateAndKeyFiles) {
    const testca::Issued ec = m_tls.Issue("ec.test", {.dns = {"ec.test"}});
    const testca::Issued rsa = m_tls.Issue("rsa.test", {.dns = {"rsa.test"}, .rsa = true});
    DWORD eErr = 0;
    CStringW sErr;
    X509* cert = nullptr;
    ASSERT_TRUE(
        NerSslLoadCertificateFile(NerPathFromNative(ec.cert.c_str()), kNerSslFileTypePem, cert, eErr, sErr));
    // The same certificate in DER form.
    const std::string der = m_tls.Folder().Path("ec.der");
    FILE* f = std::fopen(der.c_str(), "wb");
    i2d_X509_fp(f, cert);
    std::fclose(f);
    // The loader writes a new pointer into cert, so the old certificate has to be freed before
    // each further load.
    X509_free(cert);
    ASSERT_TRUE(
        NerSslLoadCertificateFile(NerPathFromNative(der.c_str()), kNerSslFileTypeAsn1, cert, eErr, sErr));
    X509_free(cert);
    // Despite its name the loader also takes the elliptic-curve key.
    for (const std::string* key : {&ec.key, &rsa.key}) {
        EVP_PKEY* pkey = nullptr;
        ASSERT_TRUE(
            NerSslLoadRsaKeyFile(NerPathFromNative(key->c_str()), kNerSslFileTypePem, pkey, eErr, sErr))
            << S(sErr);
        EVP_PKEY_free(pkey);
    }

    // The flag key selects the loader. The rows give a loader the other kind of file, or a type
    // that is neither PEM nor ASN1.
    struct Failure {
        std::string path;
        int type;
        bool key;
        const char* text;
    } const failures[] = {
        {ec.key, kNerSslFileTypePem, false, "Failed to parse PEM certificate"},
        {ec.key, kNerSslFileTypeAsn1, false, "Failed to parse ASN1 certificate"},
        {ec.cert, 3, false, "Bad certificate file type"},
        {ec.cert, kNerSslFileTypePem, true, "Failed to parse RSA PEM key"},
        {ec.cert, kNerSslFileTypeAsn1, true, "Failed to parse RSA ASN1 key"},
        {ec.key, 0, true, "Bad private key file type"},
    };
    for (const Failure& failure : failures) {
        const CStringW path = NerPathFromNative(failure.path.c_str());
        // Reset so that the 6 below must come from this call.
        eErr = 0;
        bool ok;
        if (failure.key) {
            EVP_PKEY* pkey = nullptr;
            ok = NerSslLoadRsaKeyFile(path, failure.type, pkey, eErr, sErr);
            EXPECT_EQ(pkey, nullptr);
        } else {
            ok = NerSslLoadCertificateFile(path, failure.type, cert, eErr, sErr);
            // cert still holds the address freed before the loop, so null here shows that a failed
            // load clears the pointer.
            EXPECT_EQ(cert, nullptr);
        }
        EXPECT_FALSE(ok) << failure.text;
        EXPECT_EQ(S(sErr), failure.text);
        EXPECT_EQ(eErr, 6u) << failure.text;
    }
    // Empties the queue of what the failed rows left, so that the next text belongs to the missing
    // file.
    ERR_clear_error();
    EXPECT_FALSE(
        NerSslLoadCertificateFile(m_tls.Folder().W("none.pem"), kNerSslFileTypePem, cert, eErr, sErr));
    // A file that cannot be opened gives the reason with its name, not one of the fixed parse
    // texts.
    EXPECT_NE(S(sErr).find("none.pem"), std::string::npos) << "the file's own error: " << S(sErr);
    ERR_clear_error();
}

TEST_F(TlsLayer, AnEncryptedKeyFailsWithoutAskingForItsPassPhrase) {
    const testca::Issued ec = m_tls.Issue("locked.test", {.dns = {"locked.test"}});
    testpeer::TestProgram openssl;
    const std::string locked = m_tls.Folder().Path("locked.key");
    // The key is encrypted by the openssl program, so the loader meets an ordinary locked PEM
    // file.
    ASSERT_TRUE(openssl.Start(
        {"openssl", "pkey", "-in", ec.key, "-aes128", "-passout", "pass:secret", "-out", locked}));
    ASSERT_EQ(openssl.Wait(20000), 0) << openssl.Output();
    EVP_PKEY* pkey = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    // OpenSSL's default is to ask for the pass phrase on the terminal, which would hang an
    // unattended run. The loader has to fail at once instead, with the same text as for any key it
    // cannot parse.
    EXPECT_FALSE(
        NerSslLoadRsaKeyFile(NerPathFromNative(locked.c_str()), kNerSslFileTypePem, pkey, eErr, sErr));
    EXPECT_EQ(S(sErr), "Failed to parse RSA PEM key");
    ERR_clear_error();
}

} // namespace
