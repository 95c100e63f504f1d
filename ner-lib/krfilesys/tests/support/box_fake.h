// The Box fake (tools/test-peers/boxfake.py) for the tests of the Box backend: started with its
// three loopback hosts, the service settings pointed at them in a private installation, an
// account of its own per fake (the token and item caches are the process's), told its faults
// and read back.
//
// Threads: one test thread drives a fake.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "krfilesys/box/BoxFileSys.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_ca.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "windows/system/SafeRegKey.h"

namespace boxtest {

constexpr const char* kClientId = "boxclientid0000000000000000000001";
constexpr const char* kClientSecret = "boxsecret00000000000000000000001";

class Fake {
public:
    // A fresh account: its user id is new in this process. With a leaf certificate its three
    // hosts speak TLS, and the settings name them with https.
    bool Start(std::vector<std::string> args = {}, const testca::Issued* leaf = nullptr) {
        static std::atomic<int> next{0};
        m_userId = std::to_string(::getpid()) + "0" + std::to_string(++next);
        std::vector<std::string> all = {"--client", std::string(kClientId) + ":" + kClientSecret, "--user-id",
                                        m_userId};
        if (leaf != nullptr)
            all.insert(all.end(), {"--cert", leaf->chain, "--tls-key", leaf->key});
        all.insert(all.end(), args.begin(), args.end());
        std::string error;
        if (!m_peer.Start("boxfake.py", all, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        std::string line;
        if (!m_peer.ReadLine(line) || line.rfind("UPLOAD ", 0) != 0)
            return false;
        m_upload = std::stoi(line.substr(7));
        if (!m_peer.ReadLine(line) || line.rfind("DOWNLOAD ", 0) != 0)
            return false;
        m_download = std::stoi(line.substr(9));
        const std::string scheme = leaf != nullptr ? "https://" : "http://";
        Set(NER::kKrBoxApiUrl, scheme + "127.0.0.1:" + std::to_string(Port()));
        Set(NER::kKrBoxUploadUrl, scheme + "127.0.0.1:" + std::to_string(m_upload));
        Set(NER::kKrBoxClientId, kClientId);
        Set(NER::kKrBoxClientSecret, kClientSecret);
        return true;
    }
    int Port() const { return m_peer.Port(); }
    const std::string& UserId() const { return m_userId; }

    // Lines up to the one that ends the command's answer; every other line is kept.
    std::vector<std::string> Command(const std::string& line, const std::string& endPrefix = "OK") {
        std::vector<std::string> got;
        EXPECT_TRUE(m_peer.Write(line + "\n"));
        std::string l;
        while (m_peer.ReadLine(l)) {
            if (l.rfind("REQUEST ", 0) == 0) {
                m_requests.push_back(l);
                continue;
            }
            if (l == "DOWNLOAD-AUTH-REFUSED" || l.rfind("AUTHORIZE ", 0) == 0) {
                m_events.push_back(l);
                continue;
            }
            got.push_back(l);
            if (l.rfind(endPrefix, 0) == 0)
                break;
        }
        return got;
    }
    void Fault(const std::string& json) { Command("FAULT " + json); }
    // A fresh token pair as a consent gives: "access refresh".
    std::pair<std::string, std::string> Grant() {
        const std::vector<std::string> got = Command("GRANT", "TOKEN ");
        EXPECT_FALSE(got.empty());
        const std::string& t = got.back();
        const size_t a = t.find(' '), b = t.find(' ', a + 1);
        return {t.substr(a + 1, b - a - 1), t.substr(b + 1)};
    }
    void PutFile(const std::string& path, const std::string& data) {
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : data) {
            hex.push_back(digits[c >> 4]);
            hex.push_back(digits[c & 15]);
        }
        Command("PUTFILE " + path + " " + hex);
    }
    // "path type size sha1" of every item.
    std::vector<std::string> Items() {
        std::vector<std::string> out;
        for (const std::string& l : Command("LIST", "END"))
            if (l.rfind("ITEM ", 0) == 0)
                out.push_back(l.substr(5));
        return out;
    }
    int Refreshes() {
        const std::vector<std::string> got = Command("STATS", "REFRESHES ");
        return got.empty() ? -1 : std::stoi(got.back().substr(10));
    }
    // The requests since the last call, as "<method> <target>".
    std::vector<std::string> TakeRequests() {
        Command("STATS", "REFRESHES ");
        std::vector<std::string> out;
        for (const std::string& l : m_requests) {
            std::istringstream words(l.substr(8));
            std::string method, target;
            words >> method >> target;
            out.push_back(method + " " + target);
        }
        m_requests.clear();
        return out;
    }
    // The connections the API, upload and download hosts accepted so far.
    std::vector<int> Connections() {
        const std::vector<std::string> got = Command("CONNS", "CONNS ");
        std::vector<int> n;
        if (!got.empty()) {
            std::istringstream words(got.back().substr(6));
            for (int v = 0; words >> v;)
                n.push_back(v);
        }
        return n;
    }
    const std::vector<std::string>& Events() {
        Command("STATS", "REFRESHES ");
        return m_events;
    }

    // The connection record of the account, its refresh token from a fresh grant.
    KrConnectInfo Record(const std::string& path = "/") {
        KrConnectInfo conn;
        conn.m_sUrl = NER::NerUtf8ToWide(CStringA(("box://127.0.0.1:" + std::to_string(Port()) + path).c_str()));
        conn.m_sUserID = NER::NerUtf8ToWide(CStringA(("Test User-" + m_userId).c_str()));
        conn.m_sRefreshTokenA = Grant().second.c_str();
        conn.m_bUseProxy = false;
        return conn;
    }

    static void Set(const char16_t* name, const std::string& value) {
        NER::NerRegWriteString(NER::NerUtf8ToWide(CStringA(value.c_str())), HKEY_LOCAL_MACHINE,
                               u"Software\\Nerin Systems\\Korvelan", name);
    }

private:
    testpeer::TestPeer m_peer;
    std::string m_userId;
    int m_upload = 0;
    int m_download = 0;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_events;
};

// A private installation and profile folder for the token cache file.
class Installation {
public:
    Installation() : m_profile("kr-box-profile") {
        m_saved = NER::g_sKrFileSysProfileFolder;
        NER::g_sKrFileSysProfileFolder = m_profile.W();
    }
    ~Installation() { NER::g_sKrFileSysProfileFolder = m_saved; }
    const testutil::TempFolder& Profile() const { return m_profile; }

private:
    secretstest::TestInstallation m_install;
    testutil::TempFolder m_profile;
    CStringW m_saved;
};

} // namespace boxtest
