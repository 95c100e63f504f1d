// The Drive side of the cloud harness for the tests of the gdrive:// backend: the harness's Drive
// fake over TLS with a certificate of the test CA, the service settings pointed at it, a profile
// folder of the test's own, a signed-in connection record and a backend with a fake retry clock.
//
//   gdtest::Env env;                       // TLS, settings, profile; before anything else
//   ASSERT_TRUE(env.Start());
//   gdtest::Backend b;
//   ASSERT_TRUE(b.Connect(env.Record("/dir"))) << fstest::U8(b.sErr);
//
// Threads: one test thread drives a fake and its backends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/gdrive/GoogleDriveFileSys.h"
#include "krfilesys/tests/support/cloud_test_util.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "portable/net/ner-ssl.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace gdtest {

using fstest::U8;
using namespace NER;

// Start hands the ID and secret to the fake and to the service settings alike; the two must match
// for sign-in.
constexpr const char* kClientId = "kr-drive-client.apps.example";
constexpr const char* kClientSecret = "kr-drive-secret_0123456789";
constexpr const char* kRefresh = "1//rt-test";
// The account key in Record. The user ID there and the file name in CachePath spell out the same
// value, so change all three together.
constexpr const char* kRootId = "root0";

// Lets File send any bytes, spaces and line ends included, within a one-line command.
inline std::string Hex(const std::string& data) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : data) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// Letters that repeat every 26 bytes, shifted by seed: the first byte is 'a' for seed 0 and 'd'
// for seed 3. A size of 0 gives an empty string.
inline std::string Bytes(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return s;
}

// Every environment here signs in as the same account, so isolation rests on the temporary profile
// folder and on dropping the process's tokens and stores at both ends.
class Env {
public:
    Env() : m_profile("kr-gdrive-profile") {
        m_savedProfile = g_sKrFileSysProfileFolder;
        // The folder is switched before the stores are dropped, so stores opened from here on
        // belong to this test's profile.
        g_sKrFileSysProfileFolder = m_profile.W();
        GoogleDriveForgetAccessTokens();
        GoogleDriveDropCacheStores();
    }
    ~Env() {
        // The stores of the process outlive the fake: a later test starts its own account.
        g_sKrFileSysProfileFolder = m_savedProfile;
        GoogleDriveForgetAccessTokens();
        // Runs while m_profile is still alive, as members are destroyed after this body.
        GoogleDriveDropCacheStores();
    }

    bool Start(std::vector<std::string> more = {}) {
        // The installation of the service rows has a machine root of its own: the CA's roots go
        // there too.
        cloudtest::TrustTestCa(m_tls);
        // Url names the fake by address, so the certificate needs the IP entry besides localhost.
        const testca::Issued leaf = m_tls.Issue("gdrive-fake", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
        std::vector<std::string> args = {"--service", "gdrive", "--key", kClientId, "--secret", kClientSecret,
                                         "--cert", leaf.chain, "--tls-key", leaf.key};
        // Added at the end, so a test can extend the fake's standard arguments.
        args.insert(args.end(), more.begin(), more.end());
        if (!fake.StartWith(args))
            return false;
        // The port is known only once the fake runs, so the settings that need it are made after
        // StartWith.
        const std::string hostPort = "127.0.0.1:" + std::to_string(fake.Port());
        // Set without a port, which reaches the backend through the record's URL; the OAuth host
        // includes it.
        s3test::LoopbackDefaults::Set(kKrGDriveApiHost, u"127.0.0.1");
        s3test::LoopbackDefaults::Set(kKrGDriveOAuthHost, NerUtf8ToWide(CStringA(hostPort.c_str())).GetString());
        s3test::LoopbackDefaults::Set(kKrGDriveClientId, NerUtf8ToWide(CStringA(kClientId)).GetString());
        s3test::LoopbackDefaults::Set(kKrGDriveClientSecret, NerUtf8ToWide(CStringA(kClientSecret)).GetString());
        // The fake is told of the token before a test can connect with the one in Record.
        fake.Command(std::string("ISSUE ") + kRefresh);
        // Also false when the test had failed before Start was called.
        return !::testing::Test::HasFailure();
    }

    // Give path its leading slash, because nothing is put between it and the port.
    std::string Url(const std::string& path = "") const {
        return "gdrive://127.0.0.1:" + std::to_string(fake.Port()) + path;
    }
    KrConnectInfo Record(const std::string& path = "") const {
        KrConnectInfo conn;
        conn.m_sUrl = NerUtf8ToWide(CStringA(Url(path).c_str()));
        conn.m_sUserID = u"Test_User-root0";
        conn.m_sUserIdKeyA = kRootId;
        conn.m_sRefreshTokenA = kRefresh;
        conn.m_bUseProxy = false;
        return conn;
    }
    void File(const std::string& folder, const std::string& name, const std::string& data) {
        // Folder and name are sent unencoded between spaces, so they should contain none. The data
        // "ab" travels as "6162".
        fake.Command("DFILE " + folder + " " + name + " " + Hex(data));
    }
    // Only builds the path; the file need not exist yet.
    std::string CachePath() const { return m_profile.Path("GoogleDriveCache/root0.gdcache"); }
    const testutil::TempFolder& Profile() const { return m_profile; }

    tlstest::TlsEnvironment m_tls;
    s3test::LoopbackDefaults m_defaults;
    s3test::Fake fake;

private:
    testutil::TempFolder m_profile;
    CStringW m_savedProfile;
};

// Fs can be the real backend or a class derived from it, as long as it can be made without
// arguments and exposes m_retry and m_nStartOverMs.
template <typename Fs>
struct BackendOf {
    Fs fs;
    fstest::RecordingSink sink;
    fstest::FakeClock clock;
    DWORD eErr = 0;
    CStringW sErr;
    BackendOf() {
        fs.m_retry.m_pClock = &clock;
        // Cuts the start-over delay to a millisecond so tests do not sit through it.
        fs.m_nStartOverMs = 1;
    }
    bool Connect(const KrConnectInfo& conn) {
        const bool ok = fs.Connect(conn, &sink, eErr, sErr);
        // Repeated after Connect, on failure too, so later retries sleep on the fake clock.
        fs.m_retry.m_pClock = &clock;
        return ok;
    }
    bool Upload(const std::string& path, const std::string& data) {
        if (!fs.OpenUpload(NerUtf8ToWide(CStringA(path.c_str())), data.size(), eErr, sErr))
            return false;
        // Taken from the open backend, so the pieces follow its own setting.
        const size_t piece = static_cast<size_t>(fs.GetFSpropInt(106));
        return cloudtest::SendPieces(fs, data, piece, eErr, sErr);
    }
    // The caller's size is announced to the open as the expected length. out is emptied before
    // that, so it holds nothing stale if the open fails.
    bool Download(const std::string& path, size_t size, std::string& out) {
        out.clear();
        if (!fs.OpenDownload(NerUtf8ToWide(CStringA(path.c_str())), size, eErr, sErr))
            return false;
        return cloudtest::DrainDownload(fs, 5242880, cloudtest::ReadUntil::Empty, 0, out, eErr, sErr);
    }
    std::vector<std::string> List(const char16_t* path) {
        CNerList<NerFileInfo> items;
        std::vector<std::string> out;
        if (!fs.ListDir(path, items, eErr, sErr)) {
            // Reported as the only entry, which keeps a failed listing distinct from an empty
            // folder's empty result.
            out.push_back("failed " + std::to_string(eErr) + ": " + U8(sErr));
            return out;
        }
        // GetNext returns the item and moves pos on; an empty list starts at null and skips the
        // loop.
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& fi = items.GetNext(pos);
            out.push_back(std::string(fi.m_bFolder ? "D " : "F ") + U8(fi.m_sName) +
                          (fi.m_bFolder ? "" : " " + std::to_string(fi.m_nSize)));
        }
        // Sorted as plain text, so a folder "b" and a 3-byte file "a" give "D b", "F a 3" in
        // whatever order they were listed.
        std::sort(out.begin(), out.end());
        return out;
    }
};
using Backend = BackendOf<GoogleDriveFileSys>;

} // namespace gdtest
