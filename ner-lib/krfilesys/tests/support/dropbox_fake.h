// The Dropbox fake (tools/test-peers/dropbox-fake.py) for the tests of the Dropbox backend: its
// API, content and authorisation hosts over TLS with a certificate of the test's CA, the service
// settings pointed at them, its faults and store driven through its input, and the requests it
// got read back; and a backend connected to it with the fake's token.
//
//   dbxtest::Environment env;          // the CA, its trust, the settings, a profile folder
//   ASSERT_TRUE(env.Start()) << env.Error();
//   NER::DropboxFileSys fs;
//   ASSERT_TRUE(env.Connect(fs, "/side", eErr, sErr));
//   env.Fake().Fault(R"({"kind": "status", "status": 429, "retry_after": 0})");
//   env.Fake().Take()                  // the requests since the last call
//
// Threads: one test thread drives an environment.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/dropbox/DropboxFileSys.h"
#include "portable/formats/ner-secrets.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "windows/system/SafeRegKey.h"

namespace dbxtest {

constexpr const char* kAppKey = "kr0app0key0test";
constexpr const char* kAppSecret = "kr0app0secret00";
constexpr const char* kToken = "sl.fixed-test-token-AAAA";

struct Request {
    std::string host; // "api", "content" or "auth"
    std::string path;
    std::string args; // the Dropbox-API-Arg or the JSON body
    // Only the reported length; the head below comes in a separate line and stays empty until that
    // line is read.
    size_t bodyLength = 0;
    std::string head;
};

inline std::string FromHex(const std::string& hex) {
    std::string out;
    // Takes whole pairs: "4142" gives "AB", and an odd last digit is dropped. A pair that doesn't
    // start with a hex digit makes std::stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string Hex(const std::string& data) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // Unsigned, as a negative char would index before the digits: byte 0xE9 gives 14 and 9, thus
    // "e9".
    for (unsigned char c : data) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

class Fake {
public:
    bool Start(const testca::Issued& leaf, const std::vector<std::string>& extra, std::string* error) {
        std::vector<std::string> args = {"--cert",      leaf.chain, "--tls-key",    leaf.key, "--app-key",
                                         kAppKey,       "--app-secret", kAppSecret, "--token", kToken};
        // Extra arguments go after the fixed ones.
        args.insert(args.end(), extra.begin(), extra.end());
        if (!m_peer.Start("dropbox-fake.py", args, error))
            return false;
        std::string line;
        // The ports are awaited in this order, content before authorisation; the API port comes
        // from the peer object itself.
        if (!m_peer.WaitForLine("CONTENT ", &line))
            return false;
        m_content = testpeer::PortAtEnd(line);
        if (!m_peer.WaitForLine("AUTH ", &line))
            return false;
        m_auth = testpeer::PortAtEnd(line);
        return m_content > 0 && m_auth > 0;
    }
    int ApiPort() const { return m_peer.Port(); }
    int ContentPort() const { return m_content; }
    int AuthPort() const { return m_auth; }

    // The assertions leave only this function: a failed command marks the test as failed, but its
    // caller runs on.
    void Command(const std::string& line) {
        ASSERT_TRUE(m_peer.Write(line + "\n"));
        ASSERT_TRUE(Pump([](const std::string& l) { return l == "OK"; })) << line;
    }
    void Fault(const std::string& json) { Command("FAULT " + json); }
    // The data goes as hex because a command is a single line, and raw content could hold a
    // newline.
    void Put(const std::string& path, const std::string& data) { Command("PUT " + path + " " + Hex(data)); }
    // path -> "size sha256" (folders "-1 -").
    std::map<std::string, std::string> Items() {
        EXPECT_TRUE(m_peer.Write("LIST\n"));
        std::map<std::string, std::string> out;
        Pump([&](const std::string& l) {
            if (l.rfind("ITEM ", 0) == 0) {
                // The search starts behind "ITEM ", so "ITEM /a 3 ff" gives the key "/a" and the
                // value "3 ff".
                const size_t sp = l.find(' ', 5);
                out[l.substr(5, sp - 5)] = l.substr(sp + 1);
            }
            return l == "END";
        });
        return out;
    }
    std::vector<Request> Take() {
        // The condition is never met, so this reads until no line comes for 200 ms; requests still
        // on their way get that long to arrive.
        Pump([](const std::string&) { return false; }, 200);
        // Requests are never removed, only counted as taken: with five stored and three taken,
        // this returns the last two and the next call starts behind them.
        std::vector<Request> got(m_requests.begin() + static_cast<long>(m_taken), m_requests.end());
        m_taken = m_requests.size();
        return got;
    }
    static std::string Story(const std::vector<Request>& rs) {
        std::string s;
        for (const Request& r : rs)
            s += r.host + " " + r.path + " " + r.args + "; ";
        return s;
    }

private:
    // Reads lines until done accepts one; false when a read fails or times out. The timeout holds
    // for each line, not for the whole wait, and done sees request and header lines too.
    template <typename Done>
    bool Pump(Done done, int timeoutMs = 10000) {
        std::string line;
        for (;;) {
            if (!m_peer.ReadLine(line, timeoutMs))
                return false;
            if (line.rfind("REQUEST ", 0) == 0) {
                Request r;
                // For "REQUEST api /x 7b7d 2" the marks are a=8, b=11, c=14 and d=19, which gives
                // host "api", path "/x", args "{}" and length 2. An empty args field, two spaces
                // in a row, works as well.
                size_t a = 8, b = line.find(' ', a), c = line.find(' ', b + 1), d = line.find(' ', c + 1);
                r.host = line.substr(a, b - a);
                r.path = line.substr(b + 1, c - b - 1);
                r.args = FromHex(line.substr(c + 1, d - c - 1));
                r.bodyLength = std::stoul(line.substr(d + 1));
                m_requests.push_back(r);
            } else if (line.rfind("HEADER ", 0) == 0 && !m_requests.empty()) {
                // A header line belongs to the request read last; one that comes before any
                // request is ignored.
                m_requests.back().head = FromHex(line.substr(7));
            }
            if (done(line))
                return true;
        }
    }

    testpeer::TestPeer m_peer;
    int m_content = 0;
    int m_auth = 0;
    std::vector<Request> m_requests;
    // Index of the first request not yet handed out.
    size_t m_taken = 0;
};

// The test's own installation: the CA and its trust, a profile folder for the secrets, and the
// Dropbox settings pointed at the fake's three hosts.
class Environment {
public:
    // The old folder is read in the initialiser list, before the body replaces it.
    Environment() : m_profile("kr-dbx-profile"), m_oldSecrets(NER::NerGetSecretsFolder()) {
        NER::NerSetSecretsFolder(m_profile.W());
    }
    // Runs before the members are destroyed, so the setting no longer names the temporary folder
    // when that goes.
    ~Environment() { NER::NerSetSecretsFolder(m_oldSecrets); }
    // A copy would put the old secrets folder back a second time, perhaps while the other object
    // still needs its own.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    bool Start(const std::vector<std::string>& extra = {}) {
        if (!m_tls.Ready()) {
            m_error = m_tls.Error();
            return false;
        }
        std::string error;
        testca::Issued leaf;
        if (!m_tls.Ca().Issue("dropbox", {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .commonName = ""}, leaf, &error) ||
            !m_fake.Start(leaf, extra, &error)) {
            m_error = "the Dropbox fake did not start: " + error;
            return false;
        }
        const std::string api = "127.0.0.1:" + std::to_string(m_fake.ApiPort());
        // The settings can be written only now, since the ports are known once the fake runs.
        Set(NER::kKrDropboxApiHost, api);
        // The same port as the API host but another name, so the two settings stay distinct.
        Set(NER::kKrDropboxLegacyApiHost, "localhost:" + std::to_string(m_fake.ApiPort()));
        Set(NER::kKrDropboxContentHost, "127.0.0.1:" + std::to_string(m_fake.ContentPort()));
        // This and the token setting are full URLs with a scheme, while the host settings hold
        // only name and port.
        Set(NER::kKrDropboxAuthorizeUrl, "https://127.0.0.1:" + std::to_string(m_fake.AuthPort()));
        Set(NER::kKrDropboxTokenUrl, "https://" + api);
        Set(NER::kKrDropboxAppKey, kAppKey);
        Set(NER::kKrDropboxAppSecret, kAppSecret);
        return true;
    }
    static void Set(const char16_t* name, const std::string& value) {
        NER::NerRegWriteString(NER::NerUtf8ToWide(CStringA(value.c_str())), HKEY_LOCAL_MACHINE,
                               u"Software\\Nerin Systems\\Korvelan", name);
    }
    const std::string& Error() const { return m_error; }
    Fake& Peer() { return m_fake; }
    tlstest::TlsEnvironment& Tls() { return m_tls; }
    const testutil::TempFolder& Profile() const { return m_profile; }

    std::string Url(const std::string& path) const {
        return "dropbox://127.0.0.1:" + std::to_string(m_fake.ApiPort()) + path;
    }
    // The token travels in the refresh token field. A test may pass one other than the fake was
    // started with to see it turned down.
    NER::KrConnectInfo Record(const std::string& path, const std::string& token = kToken) const {
        NER::KrConnectInfo conn;
        conn.m_sUrl = NER::NerUtf8ToWide(CStringA(Url(path).c_str()));
        conn.m_sRefreshTokenA = token.c_str();
        // The fake listens on the loopback address, which a proxy would not reach.
        conn.m_bUseProxy = false;
        return conn;
    }
    bool Connect(NER::DropboxFileSys& fs, const std::string& path, DWORD& eErr, CStringW& sErr,
                 const std::string& token = kToken) {
        return fs.Connect(Record(path, token), nullptr, eErr, sErr);
    }

private:
    // Declared before the fake and so destroyed after it: the certificate's owner outlives the
    // peer that uses it.
    tlstest::TlsEnvironment m_tls;
    testutil::TempFolder m_profile;
    CStringW m_oldSecrets;
    Fake m_fake;
    std::string m_error;
};

} // namespace dbxtest
