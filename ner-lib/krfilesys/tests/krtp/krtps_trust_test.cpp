// How a krtps connection trusts its server: the connection record's pinned certificate
// fingerprint in both stored forms (records without it unchanged byte for byte), its way from
// the record through the connect preamble to the TLS check, and the check itself against
// openssl s_server: a verified chain passes, a wrong name and a self-signed certificate are
// refused unless pinned, and a pin refuses every other certificate with both fingerprints in
// the text.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cctype>
#include <string>
#include <vector>

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrInetFileSys.h"
#include "krfilesys/tests/support/records_test_util.h"
#include "portable/http/ner-http-connection.h"
#include "portable/net/ner-ssl.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

using namespace recordstest;
using testutil::A;

namespace {

// Turns the library's wide text into a UTF-8 std::string, so that expectations compare and print
// it as plain bytes.
std::string S(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

// The written forms are returned as whole strings because the tests compare them byte for byte: a
// changed key order, default or separator shows up as well as a wrong value.
std::string TicOf(const KrConnectInfo& c) {
    return Written([&](CNerStream& s, DWORD& e, CStringW& t) { return c.PutTic(s, e, t); });
}
// bAll picks between the short form, which for a record with just a URL and a user writes those
// two lines, and the full one.
std::string TixOf(const KrConnectInfo& c, bool bAll) {
    return Written([&](CNerStream& s, DWORD& e, CStringW& t) { return c.PutTix(s, bAll, 1, e, t); });
}

// 32 bytes as upper-case hex pairs with colons, 95 characters. It serves the record and preamble
// tests only and is never held against a real certificate.
const char kPin[] =
    "3F:1A:00:9B:7C:DE:21:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:"
    "BB:CC";

class KrtpsRecord : public ::testing::Test {
protected:
    secretstest::TestInstallation m_install;
};

// A record written before the key existed, in both forms exactly as they were stored.
TEST_F(KrtpsRecord, RecordsWithoutThePinStayByteForByte) {
    const std::string tic =
        "[r:23:krtps://server.lan/data|R:23:krtps://server.lan/data|u:3:bob|j:0:|J:0:|k:0:|"
        "a=0|m=0|M=1|c=1|3:0:|b=0|t=0|w=1|z=1|l=0|n=0|N=0|o=0|q=0|L=0|8=0|9=0|H:0:|K:0:|E:0:|"
        "W:0:|X=1|]";
    KrConnectInfo fromTic;
    ASSERT_TRUE(
        ReadFrom(tic, [&](CNerStream& s, DWORD& e, CStringW& t) { return fromTic.GetTic(s, e, t); }).ok);
    EXPECT_TRUE(fromTic.m_sCertPinA.IsEmpty());
    // Reading and writing again must give the same bytes, so a record without a pin gets no empty
    // "f" entry. Writing one would change each stored record that never used the feature.
    EXPECT_EQ(TicOf(fromTic), tic);
    EXPECT_EQ(TicOf(fromTic).find("f:"), std::string::npos);

    const std::string tix =
        "<Connect>\n  Url = \"krtps://server.lan/data\"\n  UserID = \"bob\"\n</Connect>\n";
    KrConnectInfo fromTix;
    ASSERT_TRUE(
        ReadFrom(tix, [&](CNerStream& s, DWORD& e, CStringW& t) { return fromTix.GetTix(s, e, t); }).ok);
    EXPECT_EQ(TixOf(fromTix, false), tix);
    // Even the full form leaves an empty pin out.
    EXPECT_EQ(TixOf(fromTix, true).find("CertFingerprint"), std::string::npos);
}

TEST_F(KrtpsRecord, ThePinTravelsInBothForms) {
    KrConnectInfo plain;
    plain.m_sUrl = u"krtps://server.lan/data";
    plain.m_sUserID = u"bob";
    KrConnectInfo pinned = plain;
    pinned.m_sCertPinA = kPin;
    const std::string ticBefore = TicOf(plain);
    const std::string tic = TicOf(pinned);
    // The pin is the last entry: the plain record loses its closing bracket, then come the key
    // "f", the text and the bracket again. Everything before it stays as it was, so a new key put
    // elsewhere in the record must not move these bytes.
    EXPECT_EQ(tic, ticBefore.substr(0, ticBefore.size() - 1) + "f" + TicString(kPin) + "]");
    KrConnectInfo back;
    ASSERT_TRUE(ReadFrom(tic, [&](CNerStream& s, DWORD& e, CStringW& t) { return back.GetTic(s, e, t); }).ok);
    EXPECT_EQ(A(back.m_sCertPinA), kPin);
    EXPECT_EQ(TicOf(back), tic);
    for (bool all : {false, true}) {
        const std::string tix = TixOf(pinned, all);
        // Here too the pin comes last, right before the closing tag, in the short form as in the
        // full one.
        EXPECT_NE(tix.find(std::string("  CertFingerprint = \"") + kPin + "\"\n</Connect>"),
                  std::string::npos)
            << tix;
        KrConnectInfo again;
        ASSERT_TRUE(
            ReadFrom(tix, [&](CNerStream& s, DWORD& e, CStringW& t) { return again.GetTix(s, e, t); }).ok);
        EXPECT_TRUE(again.IsSameAs(pinned));
    }
    // The two records differ in the pin alone, so this fails if the comparison ever leaves the pin
    // out.
    EXPECT_FALSE(pinned.IsSameAs(plain));
    // The old value is empty, which is why two spaces stand before the arrow.
    EXPECT_EQ(A(KrConnectInfoDiff(plain, pinned)), std::string("CertFingerprint  -> ") + kPin + "; ");
}

// A file system of the network that does nothing but its connect preamble.
class PreambleOnly : public KrInetFileSys {
public:
    KrFileSys* NewInstance() override { return new PreambleOnly(); }
    bool GetFSpropBool(int id) override { return id == 114; }
    // Ids 1 and 2 give the plain and the TLS scheme, the same two names the test passes to
    // InitFromConnectInfo.
    CStringW GetFsString(int id) override {
        return id == 1 ? CStringW(u"krtp") : id == 2 ? CStringW(u"krtps") : CStringW(u"Test");
    }
    uint16_t GetDefaultPort() override { return 33333; }
    // From here on the operations just fail and leave their output parameters untouched, so no
    // error code or text can be expected from them.
    bool Connect(const KrConnectInfo&, ICopyProgress*, DWORD&, CStringW&) override { return false; }
    bool ListDir(const CStringW&, CNerList<NerFileInfo>&, DWORD&, CStringW&) override { return false; }
    bool GetInfo(const CStringW&, NerFileInfo&, DWORD&, CStringW&) override { return false; }
    bool DeleteFile(const CStringW&, DWORD&, CStringW&) override { return false; }
    bool OpenUpload(const CStringW&, ULONGLONG, DWORD&, CStringW&) override { return false; }
    bool UploadBuf(const void*, DWORD, DWORD&, CStringW&) override { return false; }
    bool CloseUpload(bool, DWORD&, CStringW&) override { return false; }
    bool OpenDownload(const CStringW&, ULONGLONG, DWORD&, CStringW&) override { return false; }
    bool DownloadBuf(void*, DWORD, DWORD&, DWORD&, CStringW&) override { return false; }
    bool CloseDownload(bool, DWORD&, CStringW&) override { return false; }
};

TEST_F(KrtpsRecord, ThePreambleHandsThePinToTheConnection) {
    // The pin has to arrive with either setting, because it is still checked when certificate
    // errors are ignored; the "bad certificates allowed, another pin" case below relies on that.
    for (bool badCerts : {false, true}) {
        PreambleOnly fs;
        fs.m_Conn.m_sUrl = u"krtps://server.lan/data";
        fs.m_Conn.m_sCertPinA = kPin;
        fs.m_Conn.m_bBadCerts = badCerts;
        CStringW root, sErr;
        ASSERT_TRUE(fs.InitFromConnectInfo(fs.m_Conn, "krtp", 33333, "krtps", 33333, true, root, sErr))
            << S(sErr);
        EXPECT_EQ(A(fs.m_connParams.m_sCertPinA), kPin);
        // Both schemes are given the same default port, so it is the krtps in the URL that turns
        // TLS on.
        EXPECT_TRUE(fs.m_connParams.m_bHttps);
    }
}

// The SHA-256 fingerprint as openssl itself prints it.
std::string OpensslFingerprint(const std::string& certFile) {
    testpeer::TestProgram program;
    // EXPECT and not ASSERT, since gtest's ASSERT macros can only be used in functions that return
    // void.
    EXPECT_TRUE(program.Start({"openssl", "x509", "-in", certFile, "-noout", "-fingerprint", "-sha256"}));
    std::string line;
    EXPECT_TRUE(program.WaitForLine("", &line, 30000));
    program.Wait(30000);
    // The tool prints a label, "=", then the colon-separated hex. Without a "=" the result is
    // empty, which the length check in ChainNamePinAndFingerprint catches for the self-signed
    // certificate.
    const size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Takes a fingerprint from 95 characters to its 64 bare hex digits.
std::string WithoutColons(std::string text) {
    std::string out;
    for (char c : text)
        if (c != ':')
            out += c;
    return out;
}

class KrtpsTrust : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
    // certificates.
    void SetUp() override { ASSERT_TRUE(m_tls.Ready()) << m_tls.Error(); }

    tlstest::TlsEnvironment m_tls;
};

// Each case starts its own server with one of three certificates and makes one connect. Refusals
// are compared as whole texts, so rewording a message in the TLS code means changing it here too.
TEST_F(KrtpsTrust, ChainNamePinAndFingerprint) {
    const testca::Issued good = m_tls.Issue("good", {.ips = {"127.0.0.1"}});
    const testca::Issued named = m_tls.Issue("named", {.dns = {"other.test"}});
    const testca::Issued self = m_tls.Issue("self", {.ips = {"127.0.0.1"}, .issuer = "self"});
    const std::string selfPrint = OpensslFingerprint(self.cert);
    const std::string goodPrint = OpensslFingerprint(good.cert);
    const std::string namedPrint = OpensslFingerprint(named.cert);
    // A refused certificate is told by its fingerprint, with the switches that pin it.
    auto hint = [](const std::string& print) {
        return "; the server's certificate has the SHA-256 fingerprint " + print +
               ": if it is the one its server shows, trust it alone by pinning that fingerprint with the "
               "side "
               "switch /certpin1= or /certpin2= (krcli job-update <job> /certpin2=<fingerprint>) or with "
               "krfstool /certpin=<fingerprint> <url>";
    };
    // 32 bytes give 64 hex digits and 31 colons, 95 characters. Stopping here keeps an empty or
    // cut fingerprint from turning the pinned cases into unpinned ones.
    ASSERT_EQ(selfPrint.size(), 95u) << selfPrint;
    ASSERT_NE(selfPrint, goodPrint);

    struct Case {
        const char* what;
        // Points at one of the three certificates above; the loop compares this address to tell
        // the self-signed one.
        const testca::Issued* leaf;
        std::string pin;
        bool badCerts;
        bool ok;
        std::string text; // the whole error text, or "" when it passes
    } const cases[] = {
        {"verified chain", &good, "", false, true, ""},
        {"wrong name", &named, "", false, false,
         "Name(s) in certificate 'other.test,other.test' didn't match server name '127.0.0.1'" +
             hint(namedPrint)},
        {"self-signed, not pinned", &self, "", false, false,
         "No Certificate or it does not verify (error 18): self-signed certificate" + hint(selfPrint)},
        {"self-signed, pinned", &self, selfPrint, false, true, ""},
        {"self-signed, pinned in another notation", &self, "SHA256:" + Lower(WithoutColons(selfPrint)), false,
         true, ""},
        {"self-signed, another pin", &self, goodPrint, false, false,
         "Server certificate SHA-256 " + selfPrint + " does not match the pinned " + goodPrint},
        {"verified chain, another pin", &good, selfPrint, false, false,
         "Server certificate SHA-256 " + goodPrint + " does not match the pinned " + selfPrint},
        {"bad certificates allowed, another pin", &self, goodPrint, true, false,
         "Server certificate SHA-256 " + selfPrint + " does not match the pinned " + goodPrint},
        {"not a fingerprint", &self, "ab:cd", false, false,
         "The pinned certificate fingerprint 'ab:cd' is no SHA-256 fingerprint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testpeer::OpenSslServer server;
        std::string error;
        std::vector<std::string> args = {"-cert", c.leaf->cert, "-key", c.leaf->key};
        // A certificate issued through the intermediate is sent together with it, as a client
        // needs it to build the chain. The self-signed one has nothing above it to send.
        if (c.leaf != &self)
            args.insert(args.end(), {"-cert_chain", m_tls.Ca().IntermediateCert()});
        ASSERT_TRUE(server.Start(args, &error)) << error;
        NerHttpConnParams params;
        params.m_sHostA = "127.0.0.1";
        params.m_nPort = server.Port();
        params.m_bHttps = true;
        params.m_bUseProxy = false;
        params.m_bIgnoreCertErrors = c.badCerts;
        // An empty string means no pin, which leaves the decision to the usual chain and name
        // checks.
        params.m_sCertPinA = c.pin.c_str();
        NerHttpConnection conn;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = conn.Connect(params, nullptr, eErr, sErr);
        EXPECT_EQ(ok, c.ok) << S(sErr);
        if (!c.ok) {
            EXPECT_EQ(S(sErr), c.text);
            // Every refusal in the table has this one code, an unreadable pin included, so callers
            // can tell them apart only by the text.
            EXPECT_EQ(eErr, 5u);
            // What a window offers to pin is read back from the refusal: the refused
            // certificate's own fingerprint, only where the refusal offers one.
            const bool offers =
                c.text.find("the server's certificate has the SHA-256 fingerprint") != std::string::npos;
            // Only the wrong-name and the unpinned self-signed case offer a pin. A mismatch text
            // also contains two fingerprints, but neither may be picked up: offering one there
            // would invite the user to replace the pin that has just refused the server.
            EXPECT_EQ(A(NerSslOfferedPinOf(sErr)), offers ? OpensslFingerprint(c.leaf->cert) : std::string());
        }
        conn.Close(true);
    }
}

// The fingerprint the program computes is the one openssl prints.
TEST_F(KrtpsTrust, FingerprintForm) {
    const testca::Issued leaf = m_tls.Issue("print", {.dns = {"localhost"}});
    X509* pCert = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerSslLoadCertificateFile(NerUtf8ToWide(CStringA(leaf.cert.c_str())), kNerSslFileTypePem,
                                          pCert, eErr, sErr))
        << S(sErr);
    // Checked against the openssl tool and not a stored value, as the certificate is issued during
    // the test.
    EXPECT_EQ(A(NerSslCertFingerprint(pCert)), OpensslFingerprint(leaf.cert));
    // The loaded certificate belongs to the caller, who frees it.
    X509_free(pCert);
    CStringA normal;
    EXPECT_FALSE(NerSslNormalizePin("zz", normal));
    // 62 hex digits are 31 bytes, one short of a SHA-256 value; a partial fingerprint is refused
    // and not matched as a prefix.
    EXPECT_FALSE(NerSslNormalizePin(CStringA(std::string(62, 'a').c_str()), normal));
    // Surrounding blanks, a lower-case prefix, lower-case digits and missing colons are all
    // accepted, and the result is in the upper-case colon form that NerSslCertFingerprint gives.
    ASSERT_TRUE(NerSslNormalizePin(CStringA((" sha256:" + std::string(64, 'b') + " ").c_str()), normal));
    EXPECT_EQ(A(normal).substr(0, 8), "BB:BB:BB");
}

} // namespace
