// The Drive v2 fake (tools/test-peers/gdrive2fake.py) for the tests of the gdrive2:// backend:
// the API and Docs ports over TLS with a certificate of the test CA, the service settings pointed
// at them, a signed-in connection record of an account key of this environment's own (the
// object-ID caches of the process outlive a fake, so every environment is a new account to
// them), and a backend with a fake retry clock.
//
//   g2test::Env env;
//   ASSERT_TRUE(env.Start());
//   g2test::Backend b;
//   ASSERT_TRUE(b.Connect(env.Record("/dir"))) << fstest::U8(b.sErr);
//
// Threads: one test thread drives a fake and its backends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/gdrive2/GoogleFileSysNerSock.h"
#include "krfilesys/tests/support/cloud_test_util.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "portable/net/ner-ssl.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace g2test {

using fstest::U8;
using namespace NER;

// The ID and secret go both to the fake's command line and to the service settings in Start, so
// the two sides agree.
constexpr const char* kClientId = "kr-drive2-client.apps.example";
constexpr const char* kClientSecret = "kr-drive2-secret_0123456789";
// Start registers this token with the fake and Record puts the same one in the connection, so both
// must use this constant.
constexpr const char* kRefresh = "1//rt-v2-test";

// Two lowercase digits a byte, high half first: "Hi" becomes "4869". The loop variable is unsigned
// so that bytes from 0x80 up cannot give a negative index.
inline std::string Hex(const std::string& data) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : data) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// Repeatable test data. The step of 7 shares no factor with 26, so 26 bytes in a row hold each
// letter once: seed 0 starts "ahovc", seed 1 starts "bipwd". Seeds 26 apart give the same data.
inline std::string Bytes(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return s;
}

// Goes through c_str(), so the text ends at the first NUL byte.
inline CStringW W(const std::string& s) {
    return NerUtf8ToWide(CStringA(s.c_str()));
}

// Construct it first, then call Start, and only then use Url, Record or DocsHost, as the ports are
// known only after the fake is up.
class Env {
public:
    Env() : m_folder("kr-gdrive2") {
        static std::atomic<int> next{0};
        // The process ID separates test processes and the counter separates environments within
        // one: process 4321 gets "acct4321x1", then "acct4321x2".
        m_account = "acct" + std::to_string(::getpid()) + "x" + std::to_string(++next);
        m_savedProfile = g_sKrFileSysProfileFolder;
        g_sKrFileSysProfileFolder = m_folder.W();
        // Done at both ends of the environment's life, so that access tokens do not carry over
        // from one fake to the next.
        GoogleDrive2ForgetAccessTokens();
    }
    ~Env() {
        // This runs before the members are destroyed, so the global stops naming the temporary
        // folder before that folder object goes.
        g_sKrFileSysProfileFolder = m_savedProfile;
        GoogleDrive2ForgetAccessTokens();
    }

    // Entries of more follow the standard arguments on the fake's command line. False means that
    // the fake did not start or that the running test already has a failure.
    bool Start(std::vector<std::string> more = {}) {
        cloudtest::TrustTestCa(m_tls);
        const testca::Issued leaf = m_tls.Issue("gdrive2-fake", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
        const std::string portFile = m_folder.Path("docs.port");
        std::vector<std::string> args = {"--key",       kClientId,   "--secret", kClientSecret,      "--cert",
                                         leaf.chain,    "--tls-key", leaf.key,   "--docs-port-file", portFile,
                                         "--page-size", "3"};
        args.insert(args.end(), more.begin(), more.end());
        if (!fake.StartWith(args, "gdrive2fake.py"))
            return false;
        // Read only after StartWith has succeeded, since the fake is told to put its second port
        // in this file. std::stoi throws if the text does not begin with a number.
        m_docsPort = std::stoi(testutil::ReadAll(portFile));
        const std::string api = "127.0.0.1:" + std::to_string(fake.Port());
        // The API host is set without a port, and Url carries the port instead. The OAuth host
        // takes the API port, and the Docs host has its own.
        s3test::LoopbackDefaults::Set(kKrGDriveApiHost, u"127.0.0.1");
        s3test::LoopbackDefaults::Set(kKrGDriveOAuthHost, W(api).GetString());
        s3test::LoopbackDefaults::Set(kKrGDriveDocsHost, W(DocsHost()).GetString());
        s3test::LoopbackDefaults::Set(kKrGDriveClientId, W(kClientId).GetString());
        s3test::LoopbackDefaults::Set(kKrGDriveClientSecret, W(kClientSecret).GetString());
        fake.Command(std::string("ISSUE ") + kRefresh);
        // HasFailure covers the whole test so far, so failures recorded by the helpers above,
        // which return nothing here, also make Start fail.
        return !::testing::Test::HasFailure();
    }

    std::string DocsHost() const { return "127.0.0.1:" + std::to_string(m_docsPort); }
    std::string Url(const std::string& path = "") const {
        return "gdrive2://127.0.0.1:" + std::to_string(fake.Port()) + path;
    }
    KrConnectInfo Record(const std::string& path = "", bool showNative = false) const {
        KrConnectInfo conn;
        conn.m_sUrl = W(Url(path));
        conn.m_sUserID = W("Test_User-" + m_account);
        // The key is this environment's own account, which keeps the process-wide object-ID caches
        // from answering with another fake's IDs.
        conn.m_sUserIdKeyA = m_account.c_str();
        conn.m_sRefreshTokenA = kRefresh;
        conn.m_bUseProxy = false;
        conn.m_bImportExportNativeFiles = showNative;
        return conn;
    }
    void File(const std::string& folder, const std::string& title, const std::string& data,
              long modified = 0) {
        // Fields are parted by spaces and only the data is encoded, so folder and title should
        // hold no spaces. File("root", "a.txt", "Hi") sends "DFILE root a.txt 4869"; a modified
        // time of 0 leaves out the last field.
        fake.Command("DFILE " + folder + " " + title + " " + Hex(data) +
                     (modified != 0 ? " " + std::to_string(modified) : std::string()));
    }
    void Native(const std::string& folder, const std::string& title, const std::string& mime) {
        fake.Command("DNATIVE " + folder + " " + title + " " + mime);
    }
    // "path size md5 mime" of every item of the fake.
    std::vector<std::string> Items() { return fake.Objects(); }
    const testutil::TempFolder& Folder() const { return m_folder; }

    // Members are destroyed from the bottom up, so the fake goes before the settings that point at
    // it and the TLS environment that issued its certificate.
    tlstest::TlsEnvironment m_tls;
    s3test::LoopbackDefaults m_defaults;
    s3test::Fake fake;

private:
    testutil::TempFolder m_folder;
    CStringW m_savedProfile;
    std::string m_account;
    int m_docsPort = 0;
};

// The last call's error stays in eErr and sErr for the test to print.
struct Backend {
    GoogleFileSysNerSock fs;
    fstest::RecordingSink sink;
    fstest::FakeClock clock;
    DWORD eErr = 0;
    CStringW sErr;
    Backend() {
        fs.m_retry.m_pClock = &clock;
        // Keeps the delete wait to a millisecond.
        fs.m_nDeleteWaitMs = 1;
    }
    bool Connect(const KrConnectInfo& conn) {
        const bool ok = fs.Connect(conn, &sink, eErr, sErr);
        // Set again so that calls after Connect use the fake clock, whatever Connect did to
        // m_retry.
        fs.m_retry.m_pClock = &clock;
        return ok;
    }
    bool Upload(const std::string& path, const std::string& data) {
        if (!fs.OpenUpload(W(path), data.size(), eErr, sErr))
            return false;
        // The piece size is asked of the backend after the open, rather than fixed here.
        const size_t piece = static_cast<size_t>(fs.GetFSpropInt(106));
        return cloudtest::SendPieces(fs, data, piece, eErr, sErr);
    }
    bool Download(const std::string& path, std::string& out, size_t bufSize = 5242880) {
        // Cleared first, so a refused open leaves no data from an earlier download. The open is
        // given 0 as the expected length.
        out.clear();
        if (!fs.OpenDownload(W(path), 0, eErr, sErr))
            return false;
        return cloudtest::DrainDownload(fs, bufSize, cloudtest::ReadUntil::Empty, 0, out, eErr, sErr);
    }
    // "D name" and "F name size", sorted; "failed <kind>: <text>" when the listing fails.
    std::vector<std::string> List(const std::string& path) {
        CNerList<NerFileInfo> items;
        std::vector<std::string> out;
        if (!fs.ListDir(W(path), items, eErr, sErr)) {
            // A failure becomes an entry of the result, so a test comparing lists shows the reason
            // in its mismatch.
            out.push_back("failed " + std::to_string(eErr) + ": " + U8(sErr));
            return out;
        }
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& fi = items.GetNext(pos);
            out.push_back(std::string(fi.m_bFolder ? "D " : "F ") + U8(fi.m_sName) +
                          (fi.m_bFolder ? "" : " " + std::to_string(fi.m_nSize)));
        }
        // Makes the result independent of the server's order. Folders come before files because
        // "D" sorts before "F".
        std::sort(out.begin(), out.end());
        return out;
    }
};

// "METHOD path" of each request (the query left out), OAuth requests included.
inline std::vector<std::string> Targets(const std::vector<s3test::Request>& rs) {
    std::vector<std::string> out;
    // Without a query, find gives npos and substr keeps the whole target; "/a?x=1" is cut to "/a".
    for (const auto& r : rs)
        out.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
    return out;
}

} // namespace g2test
