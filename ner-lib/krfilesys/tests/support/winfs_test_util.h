// Pieces of the local file-system tests: a WinFileSys connected to a tree of the test's own,
// the error pair of the last call, and the test's way into the object's private state.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/local_test_util.h"

namespace NER {

// Reaches what a test must arrange and no caller may: the retry wait's clock and the volume
// kind of a test volume.
class WinFileSysTestAccess {
public:
    static void SetFat(WinFileSys& fs, bool fat) { fs.m_bFatVolume = fat; }
    static void SetNetwork(WinFileSys& fs, bool network) { fs.m_bNetworkVolume = network; }
    static void SetWebDav(WinFileSys& fs, bool webdav) { fs.m_bWebDavVolume = webdav; }
    static size_t OpenFileCount(WinFileSys& fs) { return static_cast<size_t>(fs.m_openFiles.GetCount()); }
    static bool WaitAfterNetworkFailure(WinFileSys& fs, DWORD& eErr, CStringW& sErr) {
        return fs.WaitAfterNetworkFailure("Test", eErr, sErr);
    }
    // The retry loop the path operations share (its body in WinFileSysInternal.h, which a test
    // that calls this includes), without the repeat on the local server.
    using Try = WinFileSys::KrTry;
    template <class Attempt>
    static bool Retrying(WinFileSys& fs, DWORD& eErr, CStringW& sErr, Attempt attempt) {
        return fs.Retrying("Test", eErr, sErr, attempt);
    }
};

} // namespace NER

namespace winfstest {

using localtest::S;
using localtest::W;

// One call's error pair, printable.
struct Err {
    DWORD code = 0;
    CStringW text;
    std::string Text() const { return S(text); }
    void Clear() {
        code = 0;
        text.Empty();
    }
};

inline ::testing::AssertionResult Ok(bool ok, const Err& e) {
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed with " << e.code << ": " << e.Text();
}

// A local file system connected to the tree's folder.
class Connected {
public:
    explicit Connected(const localtest::Tree& tree, const std::string& sub = "") : m_tree(tree) {
        KrConnectInfo conn;
        conn.m_sUrl = CStringW(u"file://") + W(sub.empty() ? tree.Path() : tree.Path(sub));
        Err e;
        EXPECT_TRUE(Ok(fs.Connect(conn, &sink, e.code, e.text), e));
    }
    // The relative path of a name below the tree's folder.
    static CStringW Rel(const std::string& rel) { return W("/" + rel); }

    WinFileSys fs;
    fstest::RecordingSink sink;
    Err e;

private:
    const localtest::Tree& m_tree;
};

} // namespace winfstest
