// The OAuth2 provider stand-in of the tests (tools/test-peers/oauth2-provider.py): its token
// endpoint over HTTPS with a certificate of the test CA, its consent page over plain HTTP, and
// the lines in which it tells what it got.
//
//   oauth2test::Provider provider(m_tls);
//   ASSERT_TRUE(provider.Start({"--code", "seed"})) << provider.Error();
//   NerHttpConnParams params = provider.TokenParams("/token");
//   ... KrOAuth2RequestToken(params, ...) ...
//   provider.Lines("TOKEN ")   // the JSON of each token request, in order
//
// Threads: one object per test, on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/http/ner-http-params.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/tls_test_util.h"

namespace oauth2test {

constexpr const char* kClientId = "kr-client";
constexpr const char* kClientSecret = "kr-secret";

class Provider {
public:
    explicit Provider(tlstest::TlsEnvironment& tls) : m_tls(tls) {}

    bool Start(const std::vector<std::string>& extra = {}) {
        const testca::Issued leaf =
            m_tls.Issue("oauth2-provider", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
        std::vector<std::string> args = {"--cert", leaf.chain, "--key",
                                         leaf.key, "--client", std::string(kClientId) + ":" + kClientSecret};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!m_peer.Start("oauth2-provider.py", args, &m_error))
            return false;
        std::string line;
        if (!m_peer.WaitForLine("CONSENT ", &line) || (m_consentPort = testpeer::PortAtEnd(line)) <= 0) {
            m_error = "no consent port: " + m_peer.Output();
            return false;
        }
        return true;
    }
    const std::string& Error() const { return m_error; }
    int TokenPort() const { return m_peer.Port(); }
    int ConsentPort() const { return m_consentPort; }

    // The token endpoint of that path, trusted through the test CA alone.
    NER::NerHttpConnParams TokenParams(const std::string& path) const {
        NER::NerHttpConnParams params;
        params.m_sUrl =
            NER::NerUtf8ToWide(CStringA(("https://127.0.0.1:" + std::to_string(TokenPort()) + path).c_str()));
        params.m_sTrustFile = NER::NerUtf8ToWide(CStringA(m_tls.Ca().TrustFile().c_str()));
        params.m_bUseProxy = false;
        return params;
    }

    // The rest of every line that began with the word, in order (what came so far, after a
    // short wait for lines still on their way).
    std::vector<std::string> Lines(const std::string& word) {
        std::string line;
        while (m_peer.ReadLine(line, 300)) {
        }
        std::vector<std::string> out;
        const std::string& text = m_peer.Output();
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            if (text.compare(at, word.size(), word) == 0)
                out.push_back(text.substr(at + word.size(), end - at - word.size()));
            at = end + 1;
        }
        return out;
    }
    std::string Output() {
        Lines("");
        return m_peer.Output();
    }

private:
    tlstest::TlsEnvironment& m_tls;
    testpeer::TestPeer m_peer;
    std::string m_error;
    int m_consentPort = 0;
};

// The JSON text of a string value as the provider writes it (json.dumps): quotes and
// backslashes escaped, everything else as it is for the ASCII texts of these tests.
inline std::string JsonString(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// "name": "value" as the provider's sorted JSON holds a member.
inline std::string Member(const std::string& name, const std::string& value) {
    return JsonString(name) + ": " + JsonString(value);
}

} // namespace oauth2test
