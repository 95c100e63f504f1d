// Pieces of the wrapping file systems' tests: the list of prototypes with the local file
// system, a memory store ("mem://") and the wrappers in it, whole-file transfers written and read
// in pieces of any size through a file system's streaming operations, and short conversions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "krfilesys/wrap/WrapFileSysMakers.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace wraptest {

inline std::string S(const CStringW& s) {
    return testutil::A(NER::NerWideToUtf8(s));
}
inline CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(CStringA(s.c_str(), static_cast<int>(s.size())));
}

struct Err {
    DWORD code = 0;
    CStringW text;
    std::string Text() const { return S(text); }
};

inline ::testing::AssertionResult Ok(bool ok, const Err& e) {
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed with " << e.code << ": " << e.Text();
}

// The list of prototypes for one test: file://, mem:// and the wrappers; memory stores start empty.
class WrapRegistry {
public:
    explicit WrapRegistry(const std::function<void(NER::KrFsPrototypeMakers&)>& more = {}) {
        fstest::MemFileSys::ResetStores();
        NER::KrFsPrototypeMakers makers;
        NER::KrAddLocalFileSysMaker(makers);
        makers.make[static_cast<int>(NER::KrFsKind::Krtp)] = [] { return new fstest::MemFileSys(); };
        NER::KrAddWrapFileSysMakers(makers);
        if (more)
            more(makers);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(NER::KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr))
            << S(sErr);
    }
    ~WrapRegistry() {
        NER::KrFileSysDone();
        fstest::MemFileSys::ResetStores();
    }
    WrapRegistry(const WrapRegistry&) = delete;
    WrapRegistry& operator=(const WrapRegistry&) = delete;
};

// Uploads the bytes with UploadBuf pieces of the given sizes, the last size repeated until all
// is written; the close commits. False with the failing step's error.
inline bool PutFile(NER::KrFileSys* fs, const CStringW& path, const std::string& data,
                    const std::vector<size_t>& pieces, Err& e, unsigned long long announced = ~0ull) {
    const unsigned long long length = announced == ~0ull ? data.size() : announced;
    if (!fs->OpenUpload(path, length, e.code, e.text))
        return false;
    size_t done = 0;
    size_t i = 0;
    while (done < data.size()) {
        const size_t piece = std::min(pieces.empty() ? data.size() : pieces[std::min(i, pieces.size() - 1)],
                                      data.size() - done);
        ++i;
        if (!fs->UploadBuf(data.data() + done, static_cast<DWORD>(piece), e.code, e.text)) {
            Err ignored;
            fs->CloseUpload(false, ignored.code, ignored.text);
            return false;
        }
        done += piece;
    }
    return fs->CloseUpload(true, e.code, e.text);
}

inline bool PutFile(NER::KrFileSys* fs, const CStringW& path, const std::string& data, Err& e) {
    return PutFile(fs, path, data, {}, e);
}

// Downloads the whole file with DownloadBuf calls of the given size. Each call gets a buffer of
// exactly that size followed by guard bytes, which must stay untouched.
inline bool GetFile(NER::KrFileSys* fs, const CStringW& path, std::string& data, size_t piece, Err& e,
                    unsigned long long expected = 0) {
    data.clear();
    if (!fs->OpenDownload(path, expected, e.code, e.text))
        return false;
    std::vector<char> buffer(piece + 64, '\x5A');
    for (;;) {
        DWORD got = 0;
        if (!fs->DownloadBuf(buffer.data(), static_cast<DWORD>(piece), got, e.code, e.text)) {
            Err ignored;
            fs->CloseDownload(false, ignored.code, ignored.text);
            return false;
        }
        for (size_t g = piece; g < buffer.size(); ++g)
            if (buffer[g] != '\x5A') {
                ADD_FAILURE() << "DownloadBuf wrote past the caller's buffer of " << piece << " bytes";
                break;
            }
        EXPECT_LE(got, piece);
        if (got == 0)
            break;
        data.append(buffer.data(), got);
    }
    return fs->CloseDownload(true, e.code, e.text);
}

inline bool GetFile(NER::KrFileSys* fs, const CStringW& path, std::string& data, Err& e) {
    return GetFile(fs, path, data, 32768, e);
}

// The names of a listing in its order.
inline std::vector<std::string> Names(const CNerList<NerFileInfo>& items) {
    std::vector<std::string> names;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
        names.push_back(S(items.GetNext(pos).m_sName));
    return names;
}

// Bytes that are not the same in any two places of a run, so that a block copied to the wrong
// place shows.
inline std::string Pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

} // namespace wraptest
