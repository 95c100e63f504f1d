// The S3 fake of the cloud harness (tools/test-peers/cloudfake.py) for the tests of the S3
// backend: started on a free port of 127.0.0.1 with its own key pair and buckets, told its
// faults through its input, read back request by request; and a backend connected to it with
// the service defaults pointed at the loopback host.
//
// Threads: one test thread drives a fake.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/s3/S3FileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "windows/system/SafeRegKey.h"

namespace s3test {

constexpr const char* kKeyId = "AKIDTEST";
constexpr const char* kSecret = "secret/key+test";

struct Request {
    std::string method;
    std::string target;
    std::string head;
    size_t bodyLength = 0;
    std::string Header(const std::string& name) const {
        size_t at = head.find("\r\n");
        while (at != std::string::npos && at + 2 < head.size()) {
            const size_t end = head.find("\r\n", at + 2);
            const std::string line = head.substr(at + 2, end - at - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos && Lower(line.substr(0, colon)) == Lower(name)) {
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ')
                    ++v;
                return line.substr(v);
            }
            at = end;
        }
        return "<none>";
    }
    static std::string Lower(std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
};

// An installation of the test's own for as long as the object lives: its own machine registry
// (a private KR_PLATFORM_ROOT) with the service rows pointed at the loopback host, and its own
// key that seals the sides' secrets. Construct it before anything that reads either.
class LoopbackDefaults {
public:
    explicit LoopbackDefaults(const char16_t* suffix = u".localhost") {
        Set(NER::kKrS3Host, u"s3.localhost");
        Set(NER::kKrS3GovHost, u"gov.s3.localhost");
        Set(NER::kKrS3GovDisplayHost, u"gov.s3.localhost");
        Set(NER::kKrS3DomainSuffix, suffix);
        Set(NER::kKrS3NoMultipartDomain, u"");
    }
    static void Set(const char16_t* name, const char16_t* value) {
        NER::NerRegWriteString(CStringW(value), HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems\\Korvelan",
                               name);
    }

private:
    secretstest::TestInstallation m_install;
};

class Fake {
public:
    bool Start(std::vector<std::string> args = {}) {
        std::vector<std::string> all = {"--key", kKeyId, "--secret", kSecret, "--bucket", "b"};
        all.insert(all.end(), args.begin(), args.end());
        return StartWith(all);
    }
    // Only the arguments given (another service, its own credentials), to the harness's fake
    // or to another service of the harness.
    bool StartWith(const std::vector<std::string>& all, const char* script = "cloudfake.py") {
        std::string error;
        if (!m_peer.Start(script, all, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        return true;
    }
    int Port() const { return m_peer.Port(); }
    void Command(const std::string& line) {
        ASSERT_TRUE(m_peer.Write(line + "\n"));
        ASSERT_TRUE(Pump([](const std::string& l) { return l == "OK"; })) << line;
    }
    void Fault(const std::string& json) { Command("FAULT " + json); }
    void Put(const std::string& bucket, const std::string& key, const std::string& data) {
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : data) {
            hex.push_back(digits[c >> 4]);
            hex.push_back(digits[c & 15]);
        }
        Command("PUT " + bucket + " " + key + " " + hex);
    }
    // "bucket key size md5" of every object.
    std::vector<std::string> Objects() {
        EXPECT_TRUE(m_peer.Write("LIST\n"));
        std::vector<std::string> out;
        Pump([&](const std::string& l) {
            if (l.rfind("OBJECT ", 0) == 0)
                out.push_back(l.substr(7));
            return l == "END";
        });
        return out;
    }
    // Sends a command; the rest of the first answer line that begins with the prefix.
    std::string Ask(const std::string& line, const std::string& prefix) {
        EXPECT_TRUE(m_peer.Write(line + "\n"));
        std::string got;
        Pump([&](const std::string& l) {
            if (got.empty() && l.rfind(prefix, 0) == 0)
                got = l.substr(prefix.size());
            return l == "OK";
        });
        return got;
    }
    // The requests since the last call (all that arrived so far).
    std::vector<Request> Take() {
        Pump([](const std::string&) { return false; }, 200);
        std::vector<Request> got(m_requests.begin() + static_cast<long>(m_taken), m_requests.end());
        m_taken = m_requests.size();
        return got;
    }
    std::string Story(const std::vector<Request>& rs) const {
        std::string s;
        for (const Request& r : rs)
            s += r.method + " " + r.target + "; ";
        return s + m_other;
    }

private:
    template <typename Done>
    bool Pump(Done done, int timeoutMs = 10000) {
        std::string line;
        for (;;) {
            if (!m_peer.ReadLine(line, timeoutMs))
                return false;
            if (line.rfind("REQUEST ", 0) == 0) {
                Request r;
                const size_t a = 8, b = line.find(' ', a), c = line.find(' ', b + 1),
                             d = line.find(' ', c + 1);
                r.method = line.substr(a, b - a);
                r.target = line.substr(b + 1, c - b - 1);
                const std::string hex = line.substr(c + 1, d - c - 1);
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    r.head.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
                r.bodyLength = std::stoul(line.substr(d + 1));
                m_requests.push_back(r);
            } else if (line != "OK" && line != "END" && line.rfind("OBJECT ", 0) != 0) {
                m_other += line + "\n";
            }
            if (done(line))
                return true;
        }
    }

    testpeer::TestPeer m_peer;
    std::vector<Request> m_requests;
    size_t m_taken = 0;
    std::string m_other;
};

// s3rver, the pinned npm emulator of tools/test-peers, on a free port of 127.0.0.1 with a
// data folder of the caller's and the bucket "b"; its key pair is "S3RVER"/"S3RVER". Its
// signature check is on. It computes Version 2 signatures only, and two of its canonical forms
// differ from the published scheme: it signs an empty Date line unless the request carries
// x-amz-date, and drops the "/" after a bucket ("/b/?location" is signed as "/b?location"). So
// it refuses every Version 2 signature of a request with a Date header, and takes a Version 4
// one after checking only its key id and form; the harness's fake checks both schemes.
class S3rver : public testpeer::PortProgram {
public:
    bool Start(const std::string& dataDir, std::string* error) {
        const std::vector<std::string> argv = {"node",
                                               testpeer::PeersFolder() + "/node_modules/s3rver/bin/s3rver.js",
                                               "-d",
                                               dataDir,
                                               "-a",
                                               "127.0.0.1",
                                               "-p",
                                               "0",
                                               "--service-endpoint",
                                               "localhost",
                                               "--configure-bucket",
                                               "b"};
        return StartForPort(argv, "S3rver listening on ", error);
    }
};

inline NER::KrConnectInfo Record(const std::string& url, bool hostBased = false,
                                 const char* secret = kSecret) {
    NER::KrConnectInfo conn;
    conn.m_sUrl = CStringW(NER::NerUtf8ToWide(CStringA(url.c_str())));
    conn.m_sUserID = NER::NerUtf8ToWide(CStringA(kKeyId));
    EXPECT_TRUE(conn.SetPasswordPlain(NER::NerUtf8ToWide(CStringA(secret))) || *secret == 0);
    EXPECT_EQ(NER::NerWideToUtf8(conn.GetPasswordPlain()), CStringA(secret));
    conn.m_bHostBasedAddr = hostBased;
    conn.m_bUseProxy = false;
    return conn;
}

} // namespace s3test
