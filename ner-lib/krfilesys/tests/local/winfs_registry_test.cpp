#include <gtest/gtest.h>

#include <string>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/tests/support/winfs_test_util.h"

using namespace NER;
using localtest::S;
using localtest::Tree;
using localtest::W;
using winfstest::Err;
using winfstest::Ok;

namespace {

// The list with the local file system in it for the test's life.
class LocalInList {
public:
    // Only the local maker is added, hence count 1 and index 0 below. EXPECT is used because a
    // constructor cannot hold a fatal ASSERT.
    LocalInList() {
        KrFsPrototypeMakers makers;
        KrAddLocalFileSysMaker(makers);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr))
            << S(sErr);
    }
    ~LocalInList() { KrFileSysDone(); }
};

} // namespace

TEST(WinFileSysRegistry, FileUrlsConnectTheLocalFileSystem) {
    LocalInList list;
    ASSERT_EQ(KrGetFileSysCount(), 1);
    EXPECT_EQ(KrFindFileSysIndexByUrl(u"file:///home"), 0);
    EXPECT_EQ(KrFindFileSysIndexByUrl(u"FILE:///home"), -1) << "the prefix is matched with its case";
    CStringW server, path, sErr;
    ASSERT_TRUE(KrBreakUrl(u"file:///home/x", server, path, sErr));
    EXPECT_EQ(S(server), "file://");
    EXPECT_EQ(S(path), "/home/x");
    EXPECT_TRUE(KrUrlListsServers(u"file://"));

    Tree t;
    t.File("f", "x");
    KrConnectInfo conn;
    conn.m_sUrl = W("file://" + t.Path());
    KrFileSys* raw = nullptr;
    Err e;
    const bool ok = KrConnectAnyFS(conn, nullptr, raw, e.code, e.text);
    // The pointer gets its owner before the assertion, which leaves the test on failure.
    KrFileSysPtr fs(raw);
    ASSERT_TRUE(Ok(ok, e));
    ASSERT_NE(dynamic_cast<WinFileSys*>(fs.Get()), nullptr);
    NerFileInfo info;
    ASSERT_TRUE(Ok(fs->GetInfo(u"/f", info, e.code, e.text), e));
    EXPECT_EQ(info.m_nSize, 1);

    KrFileSys* rawLocal = nullptr;
    CStringW name;
    // Takes a file's full path and splits it: the connection covers the folder, and name receives
    // "/f".
    const bool okLocal = KrConnectLocalFS(W(t.Path("f")), rawLocal, name, nullptr, e.code, e.text);
    KrFileSysPtr local(rawLocal);
    ASSERT_TRUE(Ok(okLocal, e));
    EXPECT_EQ(S(name), "/f");
    EXPECT_EQ(S(local->MakeFullUrl(name)), "file://" + t.Path("f"));
}

TEST(WinFileSysRegistry, TheSystemFolderGuardSeesLocalPaths) {
    LocalInList list;
    KrFileSys* raw = nullptr;
    KrConnectInfo conn;
    conn.m_sUrl = u"file://";
    Err e;
    const bool ok = KrConnectAnyFS(conn, nullptr, raw, e.code, e.text);
    KrFileSysPtr fs(raw);
    ASSERT_TRUE(Ok(ok, e));
    // The result reads opposite to the name: false means refused, with code and text filled in,
    // and true means the operation may go on.
    EXPECT_FALSE(KrIsSystemDamagingPath(u"/etc/passwd", true, fs.Get(), e.code, e.text));
    EXPECT_EQ(e.code, 7u);
    EXPECT_EQ(e.Text(), "Skip operation that would damage system: file:///etc/passwd");
    Tree t;
    EXPECT_TRUE(KrIsSystemDamagingPath(W(t.Path("x")), true, fs.Get(), e.code, e.text)) << e.Text();
}
