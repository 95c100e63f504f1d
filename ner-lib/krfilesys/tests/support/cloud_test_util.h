// What the cloud backends' test harnesses share: the installation's trust of the test CA,
// emptied token caches, and whole transfers through a backend's buffer and close calls.
//
// Threads: one test thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrTokenCache.h"
#include "portable/net/ner-ssl.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace cloudtest {

// The service rows live under an installation root of their own: the CA's roots go into its
// extra root set, and the TLS layer forgets what it loaded before.
inline void TrustTestCa(tlstest::TlsEnvironment& tls) {
    const std::string sets = NER::NerSslExtraRootSetFolder();
    std::filesystem::create_directories(sets);
    testutil::WriteAll(sets + "/TEST.pem", testutil::ReadAll(tls.Ca().TrustFile()));
    CStringW cleanupErr;
    NER::NerSslCleanup(cleanupErr);
}

// The process's tokens forgotten; the next load reads the profile's file again.
inline void EmptyTokenCache(NER::KrTokenCache& cache) {
    NER::CNerLockGuard guard(&cache.m_cs);
    cache.m_map.RemoveAll();
    cache.m_changed.RemoveAll();
    cache.m_sPath.Empty();
}

// Sends an opened upload in pieces of the given size and closes it; a failed piece closes it
// as abandoned.
template <class Fs>
bool SendPieces(Fs& fs, const std::string& data, size_t piece, DWORD& eErr, CStringW& sErr) {
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min<size_t>(piece, data.size() - at);
        if (!fs.UploadBuf(data.data() + at, static_cast<DWORD>(n), eErr, sErr)) {
            DWORD e2 = 0;
            CStringW s2;
            fs.CloseUpload(false, e2, s2);
            return false;
        }
    }
    return fs.CloseUpload(true, eErr, sErr);
}

// When reading an opened download stops: at an empty read, at an empty read or once the
// expected size is in, or at the first read shorter than the buffer.
enum class ReadUntil { Empty, EmptyOrSize, Short };

// Reads an opened download into out with buffers of bufSize and closes it; a failed read
// closes it as abandoned.
template <class Fs>
bool DrainDownload(Fs& fs, size_t bufSize, ReadUntil until, size_t size, std::string& out, DWORD& eErr,
                   CStringW& sErr) {
    std::vector<char> buf(bufSize);
    for (;;) {
        DWORD got = 0;
        if (!fs.DownloadBuf(buf.data(), static_cast<DWORD>(buf.size()), got, eErr, sErr)) {
            DWORD e2 = 0;
            CStringW s2;
            fs.CloseDownload(false, e2, s2);
            return false;
        }
        if (until != ReadUntil::Short && got == 0)
            break;
        out.append(buf.data(), got);
        if (until == ReadUntil::Short && got < buf.size())
            break;
        if (until == ReadUntil::EmptyOrSize && out.size() >= size)
            break;
    }
    return fs.CloseDownload(true, eErr, sErr);
}

} // namespace cloudtest
