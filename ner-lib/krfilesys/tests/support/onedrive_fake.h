// The Microsoft drive side of the cloud harness for the tests of the msdrive:// backend: the
// harness's fake (tools/test-peers/msgraphfake.py) over TLS with a certificate of the test CA,
// the service settings pointed at it, a profile folder of the test's own for the token cache, and
// a backend with a fake retry clock and helpers for whole transfers.
//
// Threads: one test thread drives a fake and its backends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/onedrive/OneDriveV2FileSys.h"
#include "krfilesys/tests/support/cloud_test_util.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "portable/net/ner-ssl.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace odtest {

using fstest::FakeClock;
using fstest::RecordingSink;
using fstest::U8;
using namespace NER;

// The fake is started with this id and secret as its --client pair, and Start writes the same two
// values into the service rows, so both sides agree. A test that changes one side alone changes
// what the backend presents.
constexpr const char* kClientId = "00000000-test-client-0000-000000000000";
constexpr const char* kClientSecret = "test-client-secret-value";
// Start announces this token to the fake and Record puts it into each connection, so the two uses
// have to stay equal.
constexpr const char* kRefresh = "ref-initial";
constexpr const char* kUser = "ann@example.test";

// Everything a backend test needs around the fake; construct it first.
class Harness {
public:
    Harness() : m_profile("kr-od-profile") {
        if (!m_tls.Ready()) {
            ADD_FAILURE() << m_tls.Error();
            return;
        }
        // The service rows live under an installation root of their own: the CA's roots go there.
        m_defaults = std::make_unique<s3test::LoopbackDefaults>();
        cloudtest::TrustTestCa(m_tls);
        // The profile folder is a global, so the previous value is kept for the destructor. The
        // cache is emptied after the switch so that no token from an earlier test is carried into
        // this one.
        m_savedProfile = g_sKrFileSysProfileFolder;
        g_sKrFileSysProfileFolder = m_profile.W();
        ResetTokenCache();
    }
    // The body runs before the members are destroyed, so the global stops naming the temporary
    // folder while m_profile still exists.
    ~Harness() {
        ResetTokenCache();
        g_sKrFileSysProfileFolder = m_savedProfile;
    }
    // The destructor writes a global back, so a copy would restore it a second time, possibly
    // under a harness still in use.
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    static void ResetTokenCache() { cloudtest::EmptyTokenCache(OneDriveTokenCache()); }

    // The fake, and the settings pointed at it.
    bool Start(std::vector<std::string> extra = {}) {
        const testca::Issued leaf = m_tls.Issue("msgraph", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
        std::vector<std::string> args = {"--cert", leaf.chain, "--key",
                                         leaf.key, "--client", std::string(kClientId) + ":" + kClientSecret};
        // Extra arguments follow the fixed ones, so a test adds to the command line without
        // replacing the certificate or the client pair.
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        if (!m_peer.Start("msgraphfake.py", args, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        std::string line;
        if (!m_peer.WaitForLine("DLPORT ", &line)) {
            ADD_FAILURE() << "no download port: " << m_peer.Output();
            return false;
        }
        m_dlPort = testpeer::PortAtEnd(line);
        const CStringW host = NerUtf8ToWide(CStringA(("127.0.0.1:" + std::to_string(Port())).c_str()));
        // The host includes the port, which is known only once the peer runs, so the rows are set
        // after m_peer.Start.
        for (const char16_t* row : {kKrMsIdentityHost, kKrMsAccountHost, kKrMsAadV1Host, kKrMsGraphHost})
            s3test::LoopbackDefaults::Set(row, host);
        // The personal API host is another name for the same fake: the Azure AD set signs in.
        s3test::LoopbackDefaults::Set(kKrOneDrivePersonalHost, u"personal.invalid");
        // The three client rows get one id, so whichever of them the backend reads, it matches the
        // fake's single client.
        for (const char16_t* row : {kKrMsIdentityClientId, kKrMsAccountClientId, kKrMsAadV1ClientId})
            s3test::LoopbackDefaults::Set(row, CStringW(NerUtf8ToWide(CStringA(kClientId))));
        for (const char16_t* row :
             {kKrMsIdentityClientSecret, kKrMsAccountClientSecret, kKrMsAadV1ClientSecret})
            s3test::LoopbackDefaults::Set(row, CStringW(NerUtf8ToWide(CStringA(kClientSecret))));
        s3test::LoopbackDefaults::Set(kKrMsRedirectPage, u"https://" + host + u"/oauth2_redir");
        Command(std::string("TOKEN unused-access ") + kRefresh);
        return true;
    }
    int Port() const { return m_peer.Port(); }
    int DlPort() const { return m_dlPort; }

    // Sends one line and reads until the answer "OK". Lines arriving before it go to Note, so
    // requests logged meanwhile still show up in Requests. The ASSERT macros need a void function,
    // so a failure is recorded in the test and not returned to the caller.
    void Command(const std::string& line) {
        ASSERT_TRUE(m_peer.Write(line + "\n"));
        std::string got;
        for (;;) {
            ASSERT_TRUE(m_peer.ReadLine(got, 10000)) << line;
            if (got == "OK")
                break;
            Note(got);
        }
    }
    void Fault(const std::string& json) { Command("FAULT " + json); }
    // Content travels as hex, so line breaks and zero bytes fit in a one-line command; drive and
    // path are sent as they are. The byte 0xE9 becomes "e9", and the unsigned char keeps the shift
    // from giving a negative index.
    void Put(const std::string& drive, const std::string& path, const std::string& data) {
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : data) {
            hex.push_back(digits[c >> 4]);
            hex.push_back(digits[c & 15]);
        }
        Command("PUT " + drive + " " + path + " " + hex);
    }
    // "ITEM <drive> <path> <size> <sha1>" and "DIR <drive> <path>" lines.
    std::vector<std::string> Items() {
        // EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_TRUE(m_peer.Write("LIST\n"));
        std::vector<std::string> out;
        std::string got;
        while (m_peer.ReadLine(got, 10000) && got != "END") {
            if (got.rfind("ITEM ", 0) == 0 || got.rfind("DIR ", 0) == 0)
                out.push_back(got);
            else
                Note(got);
        }
        return out;
    }
    // "METHOD target" of every request since the last call.
    std::vector<std::string> Requests() {
        std::string got;
        while (m_peer.ReadLine(got, 200))
            Note(got);
        // Only entries past m_taken are returned: with 5 noted and 3 already taken, the last 2
        // come back and m_taken becomes 5.
        std::vector<std::string> out(m_requests.begin() + static_cast<long>(m_taken), m_requests.end());
        m_taken = m_requests.size();
        return out;
    }
    // The heads of those requests as sent.
    const std::vector<std::string>& Heads() const { return m_heads; }

    std::string Url(const std::string& api, const std::string& path = "") const {
        return "msdrive://127.0.0.1:" + std::to_string(Port()) + api + path;
    }
    KrConnectInfo Record(const std::string& url) const {
        KrConnectInfo conn;
        conn.m_sUrl = NerUtf8ToWide(CStringA(url.c_str()));
        conn.m_sUserID = NerUtf8ToWide(CStringA(kUser));
        conn.m_sRefreshTokenA = kRefresh;
        conn.m_bUseProxy = false;
        return conn;
    }
    const testutil::TempFolder& Profile() const { return m_profile; }
    std::string TrustFile() { return m_tls.Ca().TrustFile(); }

private:
    // Splits "REQUEST method target hexhead ..." at its spaces and ignores other lines. For
    // "REQUEST GET /x 4142 0" the spaces are at 11, 14 and 19, giving "GET /x" and the head "AB".
    void Note(const std::string& line) {
        if (line.rfind("REQUEST ", 0) != 0)
            return;
        const size_t a = 8, b = line.find(' ', a), c = line.find(' ', b + 1), d = line.find(' ', c + 1);
        m_requests.push_back(line.substr(a, b - a) + " " + line.substr(b + 1, c - b - 1));
        std::string head;
        const std::string hex = line.substr(c + 1, d - c - 1);
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            head.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        m_heads.push_back(head);
    }

    // Members are destroyed in reverse order, so m_peer goes before m_tls, which issued the
    // certificate it was started with.
    tlstest::TlsEnvironment m_tls;
    std::unique_ptr<s3test::LoopbackDefaults> m_defaults;
    testutil::TempFolder m_profile;
    CStringW m_savedProfile;
    testpeer::TestPeer m_peer;
    int m_dlPort = 0;
    std::vector<std::string> m_requests;
    // Grows in step with m_requests and is not trimmed by Requests, so entry i is the head of
    // request i since the start.
    std::vector<std::string> m_heads;
    size_t m_taken = 0;
};

// The helpers share eErr and sErr, so Error describes the latest call and is meaningful only right
// after one that failed.
struct Backend {
    OneDriveV2FileSys fs;
    RecordingSink sink;
    FakeClock clock;
    DWORD eErr = 0;
    CStringW sErr;
    // The file system keeps a pointer to this object's own clock, so a Backend has to stay where
    // it was constructed.
    Backend() { fs.m_retry.m_pClock = &clock; }
    bool Connect(const KrConnectInfo& conn) { return fs.Connect(conn, &sink, eErr, sErr); }
    std::string Error() const { return std::to_string(eErr) + ": " + U8(sErr); }
    bool Upload(const std::string& path, const std::string& data, size_t piece) {
        if (!fs.OpenUpload(NerUtf8ToWide(CStringA(path.c_str())), data.size(), eErr, sErr))
            return false;
        return cloudtest::SendPieces(fs, data, piece, eErr, sErr);
    }
    bool Download(const std::string& path, std::string& out) {
        // Cleared first, so a failed open does not leave the bytes of an earlier download.
        out.clear();
        if (!fs.OpenDownload(NerUtf8ToWide(CStringA(path.c_str())), static_cast<ULONGLONG>(-1), eErr, sErr))
            return false;
        return cloudtest::DrainDownload(fs, 1000000, cloudtest::ReadUntil::Empty, 0, out, eErr, sErr);
    }
    // Gives lines such as "D docs" and "F a.txt 12". A failure becomes the single entry "failed
    // code: text", so comparing with the expected list shows the error.
    std::vector<std::string> List(const std::string& path) {
        CNerList<NerFileInfo> items;
        std::vector<std::string> out;
        if (!fs.ListDir(NerUtf8ToWide(CStringA(path.c_str())), items, eErr, sErr)) {
            out.push_back("failed " + Error());
            return out;
        }
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& fi = items.GetNext(pos);
            out.push_back(std::string(fi.m_bFolder ? "D " : "F ") + U8(fi.m_sName) +
                          (fi.m_bFolder ? "" : " " + std::to_string(fi.m_nSize)));
        }
        return out;
    }
};

// Repeatable text: 7 and 26 share no factor, so all 26 letters appear before the pattern repeats.
// Seed 0 starts "ahovc" and seed 1 starts "bipwd"; seeds 26 apart give the same text.
inline std::string Bytes(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return s;
}

} // namespace odtest
