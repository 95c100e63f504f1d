// The Amazon Cloud Drive fake (tools/test-peers/acd_fake.py) over TLS with a certificate of the
// test CA, and a request client pointed at it.
//
// Threads: one test thread drives a fake.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/amazoncd/AcdRequest.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/tls_test_util.h"

namespace acdtest {

// Setup gives both constants to the client, and ExpectNoSecrets in the request tests searches the
// client's messages for the secret's exact text.
constexpr const char* kClientId = "amzn1.application-oa2-client.0123456789abcdef0123456789abcdef";
constexpr const char* kClientSecret = "abababababababababababababababababababababababababababababababab";

// One request as the fake recorded it.
struct Seen {
    // The listener is the lower-case name of the port that took the request, such as content or
    // download, and auth tells whether the request carried a token.
    std::string listener, method, target;
    bool auth = false;
};

// Owns the peer process and its one line stream, on which command answers and the fake's own
// REQUEST and TOKEN lines arrive mixed. Command reads that stream and Note sorts it, so requests
// and tokens become visible only through a command.
class Fake {
public:
    bool Start(tlstest::TlsEnvironment& tls, std::vector<std::string> extra = {}) {
        testca::CertOptions options;
        options.dns = {"localhost"};
        options.ips = {"127.0.0.1"};
        const testca::Issued cert = tls.Issue("acd", options);
        std::vector<std::string> args = {"--cert", cert.chain, "--key", cert.key};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        if (!m_peer.Start("acd_fake.py", args, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        std::string line;
        // The fake first prints three lines of a name and a port: "CONTENT 4711" is split at the
        // space and stored as m_ports["CONTENT"] = 4711. They must be read here, or the first
        // Command would take them for its answer.
        for (int i = 0; i < 3; ++i) {
            if (!m_peer.ReadLine(line))
                return false;
            const size_t sp = line.find(' ');
            m_ports[line.substr(0, sp)] = std::stoi(line.substr(sp + 1));
        }
        return true;
    }
    int Port() const { return m_peer.Port(); }
    int PortOf(const std::string& name) { return m_ports[name]; }
    std::string Api() const { return "https://127.0.0.1:" + std::to_string(m_peer.Port()); }

    // The command's reply lines up to OK or END (requests seen meanwhile are kept).
    std::vector<std::string> Command(const std::string& line) {
        std::vector<std::string> out;
        EXPECT_TRUE(m_peer.Write(line + "\n"));
        std::string got;
        while (m_peer.ReadLine(got)) {
            // Sorted out before the end test, so a request logged in the middle of an answer never
            // ends up in the reply.
            if (Note(got))
                continue;
            if (got == "OK" || got == "END")
                return out;
            out.push_back(got);
        }
        ADD_FAILURE() << "no answer to " << line;
        return out;
    }
    void Fault(const std::string& json) { Command("FAULT " + json); }
    // Takes a new refresh token out of the answer: "GRANT abc" gives "abc".
    std::string Grant() {
        for (const std::string& l : Command("GRANT"))
            if (l.rfind("GRANT ", 0) == 0)
                return l.substr(6);
        return "";
    }
    // The requests since the last call.
    std::vector<Seen> Take() {
        // The answer itself is not used. The round trip makes Command read the lines waiting
        // before it, which fills m_seen before the swap empties it.
        Command("CLEAR_NOTHING");
        std::vector<Seen> out;
        out.swap(m_seen);
        return out;
    }
    std::vector<std::string> Tokens() {
        Command("CLEAR_NOTHING");
        std::vector<std::string> out;
        out.swap(m_tokens);
        return out;
    }
    std::string Output() const { return m_peer.Output(); }

    // A client of the fake's account with a fresh refresh token.
    void Setup(NER::AcdClient& c, const char* root = "acd-test-root") {
        c.m_settings.m_sApiUrl = Api().c_str();
        c.m_settings.m_sTokenUrl = (Api() + "/auth/o2/token").c_str();
        c.m_settings.m_sAuthPage = Api().c_str();
        c.m_settings.m_sClientId = kClientId;
        c.m_settings.m_sClientSecret = kClientSecret;
        c.m_settings.m_sRedirectUri = (Api() + "/oauth2_redir").c_str();
        c.m_sRootId = root;
        c.m_sUserId = u"ACD-test";
        c.m_sRefreshToken = Grant().c_str();
        c.m_bUseProxy = false;
        // Access tokens are kept by root id outside the client, so one left by an earlier client
        // of the same root is replaced here.
        NER::AcdSetAccessTokenForTesting(c.m_sRootId, "");
    }

private:
    bool Note(const std::string& l) {
        if (l.rfind("REQUEST ", 0) == 0) {
            Seen s;
            // For "REQUEST content GET /x 1" the positions are a=8, b=15, d=19 and e=22, which
            // gives content, GET, /x and true. The last space is searched from the end, so a
            // target with spaces in it stays whole.
            size_t a = 8, b = l.find(' ', a), d = l.find(' ', b + 1), e = l.rfind(' ');
            s.listener = l.substr(a, b - a);
            s.method = l.substr(b + 1, d - b - 1);
            s.target = l.substr(d + 1, e - d - 1);
            s.auth = l.substr(e + 1) == "1";
            m_seen.push_back(s);
            return true;
        }
        if (l.rfind("TOKEN ", 0) == 0) {
            m_tokens.push_back(l.substr(6));
            return true;
        }
        return false;
    }

    testpeer::TestPeer m_peer;
    std::map<std::string, int> m_ports;
    std::vector<Seen> m_seen;
    std::vector<std::string> m_tokens;
};

} // namespace acdtest
