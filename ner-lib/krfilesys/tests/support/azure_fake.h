// The Azure side of the cloud harness for the tests of the Azure blob backend: the harness's
// Azure fake started with its own account, the service suffix pointed at the loopback names,
// connection records, and a backend with a fake retry clock and helpers for whole transfers.
//
// Threads: one test thread drives a fake and a backend.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/azure/AzureFileSys.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/tests/support/cloud_test_util.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "portable/formats/ner-crypt.h"

namespace aztest {

using fstest::FakeClock;
using fstest::RecordingSink;
using fstest::U8;
using namespace NER;

constexpr const char* kAccount = "acct";
constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// The storage emulator's published account and key.
constexpr const char* kEmulatorAccount = "devstoreaccount1";
constexpr const char* kEmulatorKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

inline bool StartAzure(s3test::Fake& fake, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--service", "azure",         "--key",          kAccount,   "--secret",
                                     kKey,        "--host-suffix", "blob.localhost", "--bucket", "photos"};
    args.insert(args.end(), more.begin(), more.end());
    return fake.StartWith(args);
}

struct AzureDefaults : s3test::LoopbackDefaults {
    AzureDefaults() { Set(kKrAzureBlobSuffix, u"blob.localhost"); }
};

inline std::string UrlAt(int port, const std::string& path, const std::string& account = kAccount) {
    return "azure://" + account + ".blob.localhost:" + std::to_string(port) + path;
}
inline std::string Url(const s3test::Fake& fake, const std::string& path = "/photos/dir",
                       const std::string& account = kAccount) {
    return UrlAt(fake.Port(), path, account);
}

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

inline std::string Md5(const std::string& s) {
    return NerMd5Hex(s.data(), static_cast<int>(s.size())).GetString();
}

// A backend of type Fs with a fake retry clock and helpers for whole transfers in buffers of
// the backend's transfer size.
template <class Fs>
struct BackendOf {
    Fs fs;
    RecordingSink sink;
    FakeClock clock;
    DWORD eErr = 0;
    CStringW sErr;
    BackendOf() { fs.m_retry.m_pClock = &clock; }
    bool Connect(const KrConnectInfo& conn) { return fs.Connect(conn, &sink, eErr, sErr); }
    // With abortAfter >= 0 the upload is given up after that many buffers.
    bool Upload(const std::string& path, const std::string& data, int abortAfter = -1) {
        if (!fs.OpenUpload(NerUtf8ToWide(CStringA(path.c_str())), data.size(), eErr, sErr))
            return false;
        const size_t piece = static_cast<size_t>(fs.GetFSpropInt(106));
        int sent = 0;
        for (size_t at = 0; at < data.size(); at += piece, ++sent) {
            if (sent == abortAfter)
                break;
            const size_t n = std::min<size_t>(piece, data.size() - at);
            if (!fs.UploadBuf(data.data() + at, static_cast<DWORD>(n), eErr, sErr)) {
                DWORD e2 = 0;
                CStringW s2;
                fs.CloseUpload(false, e2, s2);
                return false;
            }
        }
        if (abortAfter >= 0) {
            fs.CloseUpload(false, eErr, sErr);
            return false;
        }
        return fs.CloseUpload(true, eErr, sErr);
    }
    bool Download(const std::string& path, size_t size, std::string& out) {
        out.clear();
        if (!fs.OpenDownload(NerUtf8ToWide(CStringA(path.c_str())), size, eErr, sErr))
            return false;
        return cloudtest::DrainDownload(fs, static_cast<size_t>(fs.GetFSpropInt(106)),
                                        cloudtest::ReadUntil::EmptyOrSize, size, out, eErr, sErr);
    }
    // "D name" or "F name size" for each item, or "failed <kind>: <text>".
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
using Backend = BackendOf<AzureFileSysNerSock>;

} // namespace aztest
