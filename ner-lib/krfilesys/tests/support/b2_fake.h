// The B2 side of the cloud harness for the tests of the B2 backend: the harness's B2 fake
// (tools/test-peers/b2fake.py) over TLS with a certificate of the tests' CA for
// "*.b2.localhost", the service rows pointed at it, the process's B2 token cache emptied and
// given a profile folder of the test's own, and a backend with a fake retry clock and helpers
// for whole transfers.
//
// Threads: one test thread drives a fake and a backend.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "krfilesys/b2/BackblazeFileSys.h"
#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/core/KrTokenCache.h"
#include "krfilesys/tests/support/cloud_test_util.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "portable/net/ner-ssl.h"
#include "portable/tests/support/tls_test_util.h"

namespace b2test {

using fstest::FakeClock;
using fstest::RecordingSink;
using fstest::U8;
using namespace NER;

constexpr const char* kAccount = "acct0001";
constexpr const char* kKey = "K001-app-key-of-the-test";

// Fresh for each test: the CA, the installation with its service rows, the fake, an empty token
// cache whose file goes to the test's own profile folder.
class Harness {
public:
    Harness() : m_profile("kr-b2-profile") {
        if (!m_tls.Ready()) {
            ADD_FAILURE() << m_tls.Error();
            return;
        }
        m_leaf = m_tls.Issue("b2", {.dns = {"*.b2.localhost", "b2.localhost"}});
        m_defaults = std::make_unique<s3test::LoopbackDefaults>();
        // The installation has a machine root of its own: the CA's roots go there too.
        cloudtest::TrustTestCa(m_tls);
        s3test::LoopbackDefaults::Set(kKrB2HostSuffix, u"b2.localhost");
        s3test::LoopbackDefaults::Set(kKrB2ApiHost, u"api.b2.localhost");
        s3test::LoopbackDefaults::Set(kKrB2WebSite, u"www.b2.localhost");
        m_savedProfile = g_sKrFileSysProfileFolder;
        g_sKrFileSysProfileFolder = NerUtf8ToWide(CStringA(m_profile.Path().c_str()));
        EmptyTokenCache();
    }
    ~Harness() {
        EmptyTokenCache();
        g_sKrFileSysProfileFolder = m_savedProfile;
    }

    bool Start(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--account", kAccount,  "--key",    kKey,          "--cert",
                                         m_leaf.chain, "--tls-key", m_leaf.key, "--bucket", "photos1"};
        args.insert(args.end(), more.begin(), more.end());
        if (!fake.StartWith(args, "b2fake.py"))
            return false;
        const std::string auth = "api.b2.localhost:" + std::to_string(fake.Port());
        s3test::LoopbackDefaults::Set(kKrB2AuthHost, NerUtf8ToWide(CStringA(auth.c_str())));
        return true;
    }

    std::string Url(const std::string& path = "/photos1/dir") const {
        return "backblaze://api.b2.localhost:" + std::to_string(fake.Port()) + path;
    }

    // The process's tokens forgotten; the next load reads the profile's file again.
    static void EmptyTokenCache() { cloudtest::EmptyTokenCache(B2TokenCache()); }
    static CStringA CachedToken() {
        KrTokenCache& cache = B2TokenCache();
        CNerLockGuard guard(&cache.m_cs);
        KrAccessRefreshToken entry;
        cache.m_map.Lookup(CStringA(kAccount), entry);
        return entry.m_sAccessToken;
    }
    std::string CacheFile() const { return m_profile.Path() + "/b2-fs-cache.tic"; }

    // How many requests since the last Take() had this in their target.
    static int Count(const std::vector<s3test::Request>& rs, const std::string& part) {
        return static_cast<int>(std::count_if(rs.begin(), rs.end(), [&](const s3test::Request& r) {
            return r.target.find(part) != std::string::npos;
        }));
    }

    s3test::Fake fake;

private:
    tlstest::TlsEnvironment m_tls;
    testca::Issued m_leaf;
    std::unique_ptr<s3test::LoopbackDefaults> m_defaults;
    testutil::TempFolder m_profile;
    CStringW m_savedProfile;
};

inline KrConnectInfo Record(const std::string& url, const char* user = kAccount, const char* key = kKey) {
    KrConnectInfo conn;
    conn.m_sUrl = NerUtf8ToWide(CStringA(url.c_str()));
    conn.m_sUserID = NerUtf8ToWide(CStringA(user));
    EXPECT_TRUE(conn.SetPasswordPlain(NerUtf8ToWide(CStringA(key))) || *key == 0);
    conn.m_bUseProxy = false;
    return conn;
}

inline std::string Bytes(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return s;
}

struct Backend {
    BackblazeFileSys fs;
    RecordingSink sink;
    FakeClock clock;
    DWORD eErr = 0;
    CStringW sErr;
    Backend() { fs.m_retry.m_pClock = &clock; }
    bool Connect(const KrConnectInfo& conn) { return fs.Connect(conn, &sink, eErr, sErr); }
    // The content in pieces of the given size (0: the backend's buffer size).
    bool Upload(const std::string& path, const std::string& data, size_t piece = 0) {
        if (!fs.OpenUpload(NerUtf8ToWide(CStringA(path.c_str())), data.size(), eErr, sErr))
            return false;
        if (piece == 0)
            piece = static_cast<size_t>(fs.GetFSpropInt(106));
        return cloudtest::SendPieces(fs, data, piece, eErr, sErr);
    }
    bool Download(const std::string& path, size_t size, std::string& out) {
        out.clear();
        if (!fs.OpenDownload(NerUtf8ToWide(CStringA(path.c_str())), size, eErr, sErr))
            return false;
        return cloudtest::DrainDownload(fs, 1 << 20, cloudtest::ReadUntil::Short, 0, out, eErr, sErr);
    }
    std::vector<std::string> List(const char16_t* path) {
        CNerList<NerFileInfo> items;
        std::vector<std::string> out;
        if (!fs.ListDir(path, items, eErr, sErr)) {
            out.push_back("failed " + std::to_string(eErr) + ": " + U8(sErr));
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

} // namespace b2test
