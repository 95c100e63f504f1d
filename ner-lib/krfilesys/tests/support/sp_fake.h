// The SharePoint side of the cloud harness for the tests of the sharepoint:// backend: the fake
// (tools/test-peers/spfake.py) over TLS with a certificate of the test CA, the sign-in settings
// pointed at it, a profile folder of the test's own for the token cache, and a backend with a
// fake retry clock and helpers for whole transfers and listings.
//
// Threads: one test thread drives a fake and its backends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/sharepoint/SharePointFileSys.h"
#include "krfilesys/tests/support/cloud_test_util.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "portable/net/ner-ssl.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace sptest {

using fstest::FakeClock;
using fstest::RecordingSink;
using fstest::U8;
using namespace NER;

// Start hands this id and secret to the fake as its client and also stores them in the sign-in
// defaults, so both sides agree without a second copy.
constexpr const char* kClientId = "00000000-0000-0000-0000-0000000000aa";
constexpr const char* kClientSecret = "c2McguG6DMYaF6NakH9iVTPiPXDqb6KfiwS2KDEeZz=";

inline CStringW W(const std::string& s) {
    return NerUtf8ToWide(CStringA(s.c_str()));
}

// The harness changes process-wide state: the service defaults, the profile folder and the token
// cache. Members are destroyed in reverse order, so the peer goes before the profile folder, the
// defaults and the TLS environment it was started with.
class Harness {
public:
    Harness() : m_profile("kr-sp-profile") {
        if (!m_tls.Ready()) {
            ADD_FAILURE() << m_tls.Error();
            return;
        }
        m_defaults = std::make_unique<s3test::LoopbackDefaults>();
        cloudtest::TrustTestCa(m_tls);
        m_savedProfile = g_sKrFileSysProfileFolder;
        g_sKrFileSysProfileFolder = m_profile.W();
        // Emptied after the switch of folder, and in the destructor before the switch back, so
        // both resets run while the test's own profile folder is set.
        ResetTokenCache();
    }
    ~Harness() {
        ResetTokenCache();
        g_sKrFileSysProfileFolder = m_savedProfile;
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    static void ResetTokenCache() { cloudtest::EmptyTokenCache(SharePointTokenCache()); }

    // The fake's certificate is one of the test CA for 127.0.0.1, unless cert says otherwise.
    bool Start(std::vector<std::string> extra = {}, const testca::CertOptions* cert = nullptr) {
        const testca::CertOptions usual = {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .commonName = ""};
        const testca::Issued leaf = m_tls.Issue("spfake", cert != nullptr ? *cert : usual);
        std::vector<std::string> args = {"--cert", leaf.chain, "--tls-key", leaf.key,
                                         "--client", std::string(kClientId) + ":" + kClientSecret};
        // The caller's arguments come last, after the certificate and client that the fake is
        // always given.
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        if (!m_peer.Start("spfake.py", args, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        // The port is known only once the peer has started, so the sign-in addresses can't be set
        // earlier.
        const std::string base = "https://127.0.0.1:" + std::to_string(Port());
        s3test::LoopbackDefaults::Set(kKrSharePointAuthUrl, W(base + "/common/oauth2/authorize"));
        s3test::LoopbackDefaults::Set(kKrSharePointTokenUrl, W(base + "/common/oauth2/token"));
        s3test::LoopbackDefaults::Set(kKrMsAadV1ClientId, W(kClientId));
        s3test::LoopbackDefaults::Set(kKrMsAadV1ClientSecret, W(kClientSecret));
        s3test::LoopbackDefaults::Set(kKrMsRedirectPage, W(base + "/oauth2_redir"));
        return true;
    }
    int Port() const { return m_peer.Port(); }
    std::string CaFile() { return m_tls.Ca().TrustFile(); }
    testca::TestCa& Ca() { return m_tls.Ca(); }

    // The lines of the command's answer up to the one that begins with endPrefix.
    std::vector<std::string> Command(const std::string& line, const std::string& endPrefix = "OK") {
        // The line with endPrefix is part of the result, which is why callers read their answer
        // from got.back(). If ReadLine gives up first, the lines read so far come back, possibly
        // none.
        std::vector<std::string> got;
        EXPECT_TRUE(m_peer.Write(line + "\n"));
        std::string l;
        while (m_peer.ReadLine(l, 10000)) {
            // The fake's log lines arrive on the same stream as its answers. Note takes them out
            // here, so they neither end the loop nor reach the caller.
            if (Note(l))
                continue;
            got.push_back(l);
            if (l.rfind(endPrefix, 0) == 0)
                break;
        }
        return got;
    }
    void Fault(const std::string& json) { Command("FAULT " + json); }
    // Splits the answer at its first two blanks: "TOKEN acc ref" gives a = 5 and b = 9, thus
    // {"acc", "ref"}. Record uses the second as the refresh token. With no answer both strings are
    // empty.
    std::pair<std::string, std::string> Grant() {
        const std::vector<std::string> got = Command("GRANT", "TOKEN ");
        if (got.empty())
            return {};
        const std::string& t = got.back();
        const size_t a = t.find(' '), b = t.find(' ', a + 1);
        return {t.substr(a + 1, b - a - 1), t.substr(b + 1)};
    }
    // The data travels as two hex digits per byte, so line breaks and NULs can't break the
    // one-line command: "A\n" is sent as 410a.
    void Put(const std::string& path, const std::string& data) {
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : data) {
            hex.push_back(digits[c >> 4]);
            hex.push_back(digits[c & 15]);
        }
        Command("PUTFILE " + Quote(path) + " " + hex);
    }
    void Mkdir(const std::string& path) { Command("MKDIR " + Quote(path)); }
    // "path kind" of every item whose path begins with the prefix.
    std::vector<std::string> Items(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : Command("LIST", "END")) {
            std::istringstream in(l);
            std::string word, path, kind;
            if (!(in >> word >> path >> kind) || word != "ITEM")
                continue;
            // Unquoted only after the split at blanks, so a path with an escaped blank stays one
            // word. The prefix is compared as plain text: "/a" also matches "/ab".
            path = Unquote(path);
            if (path.rfind(prefix, 0) == 0)
                out.push_back(path + " " + kind);
        }
        return out;
    }
    // The count follows the ten characters of "REFRESHES "; -1 means that no answer came.
    int Refreshes() {
        const std::vector<std::string> got = Command("STATS", "REFRESHES ");
        return got.empty() ? -1 : std::stoi(got.back().substr(10));
    }
    // "METHOD target" of the requests since the last call.
    std::vector<std::string> Requests() {
        // Sent for its side effect: reading up to the answer makes Note store the request lines
        // that come before it. The count itself is dropped.
        Command("STATS", "REFRESHES ");
        // m_requests only grows, so m_taken stays a valid start: with 5 stored and 3 taken, the
        // last two are returned.
        std::vector<std::string> out(m_requests.begin() + static_cast<long>(m_taken), m_requests.end());
        m_taken = m_requests.size();
        return out;
    }
    // Holds the heads since the start, not just those since the last Requests call. It grows only
    // while a command is being read, so run one before looking.
    const std::vector<std::string>& Heads() const { return m_heads; }

    std::string Url(const std::string& path = "") const {
        return "sharepoint://127.0.0.1:" + std::to_string(Port()) + path;
    }
    // Needs a started fake, since the URL takes its port and each record asks it for a new grant.
    KrConnectInfo Record(const std::string& path = "") {
        KrConnectInfo conn;
        conn.m_sUrl = W(Url(path));
        static std::atomic<int> next{0};
        // The process id keeps parallel test processes apart, the counter the records within one,
        // so no two records share a user id.
        conn.m_sUserID = W("Ann Example (ann-" + std::to_string(::getpid()) + "-" + std::to_string(++next) + ")");
        conn.m_sRefreshTokenA = Grant().second.c_str();
        conn.m_bUseProxy = false;
        return conn;
    }
    const testutil::TempFolder& Profile() const { return m_profile; }

    // Keeps a path one word of a command: "a b%" becomes "a%20b%25". The loop variable is unsigned
    // so that a UTF-8 byte such as 0xC3 prints as two digits, which with the percent sign and the
    // NUL just fill buf.
    static std::string Quote(const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            if (c == ' ' || c == '%' || c < 0x21 || c > 0x7e) {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        return out;
    }
    static std::string Unquote(const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            // Decodes only where two characters follow, so a trailing "%4" is copied as it stands.
            // They must be hex digits, or std::stoi throws.
            if (s[i] == '%' && i + 2 < s.size()) {
                out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(s[i]);
            }
        }
        return out;
    }

private:
    // True means that the line was log output and is used up; AUTHORIZE lines are dropped without
    // a record.
    bool Note(const std::string& line) {
        if (line.rfind("AUTHORIZE ", 0) == 0)
            return true;
        if (line.rfind("REQUEST ", 0) != 0)
            return false;
        // For "REQUEST GET /x 4142" b is 11, c is 14 and d is npos, so the hex runs to the end of
        // the line and the head becomes "AB".
        const size_t a = 8, b = line.find(' ', a), c = line.find(' ', b + 1), d = line.find(' ', c + 1);
        m_requests.push_back(line.substr(a, b - a) + " " + line.substr(b + 1, c - b - 1));
        std::string head;
        const std::string hex = line.substr(c + 1, d - c - 1);
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            head.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        // Pushed together with the entry in m_requests, so the same index in both lists means the
        // same request.
        m_heads.push_back(head);
        return true;
    }

    tlstest::TlsEnvironment m_tls;
    std::unique_ptr<s3test::LoopbackDefaults> m_defaults;
    testutil::TempFolder m_profile;
    CStringW m_savedProfile;
    testpeer::TestPeer m_peer;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_heads;
    size_t m_taken = 0;
};

struct Backend {
    SharePointFileSys fs;
    RecordingSink sink;
    FakeClock clock;
    DWORD eErr = 0;
    CStringW sErr;
    // Set here so that waits during Connect already use the fake clock, and again after it so that
    // later ones do even if Connect replaced m_retry.
    Backend() { fs.m_retry.m_pClock = &clock; }
    bool Connect(const KrConnectInfo& conn) {
        const bool ok = fs.Connect(conn, &sink, eErr, sErr);
        fs.m_retry.m_pClock = &clock;
        return ok;
    }
    std::string Error() const { return std::to_string(eErr) + ": " + U8(sErr); }
    bool Upload(const std::string& path, const std::string& data, size_t piece = 65536) {
        if (!fs.OpenUpload(W(path), data.size(), eErr, sErr))
            return false;
        return cloudtest::SendPieces(fs, data, piece, eErr, sErr);
    }
    bool Download(const std::string& path, std::string& out) {
        // Cleared first, so a failed open doesn't leave the bytes of an earlier download behind.
        out.clear();
        if (!fs.OpenDownload(W(path), static_cast<ULONGLONG>(-1), eErr, sErr))
            return false;
        return cloudtest::DrainDownload(fs, 1 << 20, cloudtest::ReadUntil::Empty, 0, out, eErr, sErr);
    }
    // "D name" and "F name size" in listing order, or "failed <kind>: <text>".
    std::vector<std::string> List(const std::string& path) {
        // A failure becomes a line of the result, so a test can compare one vector for both
        // outcomes; an empty folder gives an empty vector.
        CNerList<NerFileInfo> items;
        std::vector<std::string> out;
        if (!fs.ListDir(W(path), items, eErr, sErr)) {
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

// The same size and seed always give the same text: seed 0 starts "ahovc", seed 1 "bipwd". It
// repeats every 26 bytes, so a shift by a multiple of 26 doesn't show.
inline std::string Bytes(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return s;
}

} // namespace sptest
