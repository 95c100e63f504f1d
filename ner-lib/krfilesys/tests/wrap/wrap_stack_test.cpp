// The wrappers over each other and over the local file system, run through one round of the
// operations a sync makes (folders, uploads and downloads of odd sizes, listings, information,
// times, moves, copies, checksums, deletions), then read back by a fresh connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/tests/support/local_test_util.h"
#include "krfilesys/tests/support/wrap_test_util.h"
#include "krfilesys/wrap/HomeFileSys.h"
#include "portable/formats/ner-crypt.h"

using namespace NER;
using wraptest::Err;
using wraptest::GetFile;
using wraptest::Names;
using wraptest::Ok;
using wraptest::Pattern;
using wraptest::PutFile;
using wraptest::S;

namespace {

KrFileSysPtr ConnectUrl(const CStringW& url, bool encrypted, Err& e) {
    KrFileSysPtr fs(KrCreateFileSysForUrl(encrypted ? CStringW(u"encr://") : url));
    EXPECT_TRUE(fs);
    if (encrypted) {
        fs->SetOptionBool(kKrOptEncryptFiles, true);
        fs->SetOptionBool(kKrOptEncryptPaths, true);
        fs->SetOptionStringA(kKrOptEncryptPassword, "stack password");
    }
    KrConnectInfo conn;
    conn.m_sUrl = url;
    EXPECT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e)) << S(url);
    return fs;
}

// One round of a sync's operations; the tree it leaves is /Docs/kept (40000 bytes, time
// 1600000000) and /Docs/copy.
void Round(KrFileSys* fs) {
    Err e;
    const std::string body = Pattern(40000, 5);
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/Docs", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/Docs/Sub", e.code, e.text), e));
    ASSERT_TRUE(Ok(PutFile(fs, u"/Docs/Sub/f.bin", body, {7, 16, 1000, 32768}, e), e));
    ASSERT_TRUE(Ok(PutFile(fs, u"/Docs/empty", "", e), e));
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(Ok(fs->ListDir(u"/Docs", items, e.code, e.text), e));
    std::vector<std::string> names = Names(items);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Sub", "empty"}));
    NerFileInfo info;
    ASSERT_TRUE(Ok(fs->GetInfo(u"/Docs/Sub/f.bin", info, e.code, e.text), e));
    EXPECT_EQ(info.m_nSize, 40000);
    EXPECT_TRUE(info.m_bFile);
    std::string back;
    ASSERT_TRUE(Ok(GetFile(fs, u"/Docs/Sub/f.bin", back, 333, e), e));
    EXPECT_TRUE(back == body);
    ASSERT_TRUE(Ok(fs->SetFileModTime(u"/Docs/Sub/f.bin", 1600000000, 0, e.code, e.text), e));
    DWORD mod = 0, cre = 0;
    ASSERT_TRUE(Ok(fs->GetFileModTime(u"/Docs/Sub/f.bin", mod, cre, e.code, e.text), e));
    EXPECT_EQ(mod, 1600000000u);
    ASSERT_TRUE(Ok(fs->MoveFile(u"/Docs/Sub/f.bin", u"/Docs/kept", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->CopyFileFs(u"/Docs/kept", u"/Docs/copy", e.code, e.text), e));
    CStringA sum;
    ULONGLONG length = 40000;
    ASSERT_TRUE(Ok(fs->GetFileCheckSum(u"/Docs/copy", 0, sum, length, e.code, e.text), e));
    NerMd5Digest digest;
    CStringW why;
    ASSERT_TRUE(NerMd5(body.data(), static_cast<int>(body.size()), digest, why));
    EXPECT_EQ(testutil::A(sum), testutil::A(KrDigestText(digest.bytes)));
    ASSERT_TRUE(Ok(fs->DeleteFile(u"/Docs/empty", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->DeleteFolder(u"/Docs/Sub", e.code, e.text), e));
    e = Err();
    EXPECT_FALSE(fs->GetInfo(u"/Docs/Sub", info, e.code, e.text));
    EXPECT_EQ(e.code, 17u) << e.Text();
}

void ReadBack(KrFileSys* fs) {
    Err e;
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(Ok(fs->ListDir(u"/Docs", items, e.code, e.text), e));
    std::vector<std::string> names = Names(items);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"copy", "kept"}));
    std::string back;
    ASSERT_TRUE(Ok(GetFile(fs, u"/Docs/kept", back, e), e));
    EXPECT_TRUE(back == Pattern(40000, 5));
    DWORD mod = 0, cre = 0;
    ASSERT_TRUE(Ok(fs->GetFileModTime(u"/Docs/kept", mod, cre, e.code, e.text), e));
    EXPECT_EQ(mod, 1600000000u);
}

CStringW Named(const std::string& path) {
    std::string named = path;
    for (char& c : named)
        c = c == '/' ? '|' : c;
    return localtest::W("onefile://" + named);
}

} // namespace

TEST(WrapStack, EncryptedOverLocal) {
    wraptest::WrapRegistry list;
    localtest::Tree tree("kr-stack-local");
    Err e;
    const CStringW url = localtest::W("file://" + tree.Path());
    {
        KrFileSysPtr fs = ConnectUrl(url, true, e);
        Round(fs.Get());
    }
    KrFileSysPtr again = ConnectUrl(url, true, e);
    ReadBack(again.Get());
    EXPECT_FALSE(tree.Exists("Docs")) << "names are stored encrypted";
}

TEST(WrapStack, OneFileAndEncryptedOverOneFile) {
    wraptest::WrapRegistry list;
    localtest::Tree tree("kr-stack-onefile");
    Err e;
    for (bool encrypted : {false, true}) {
        const CStringW url = Named(tree.Path(encrypted ? "encrypted.one" : "plain.one"));
        {
            KrFileSysPtr fs = ConnectUrl(url, encrypted, e);
            Round(fs.Get());
        } // the container is saved as the connection goes
        EXPECT_TRUE(tree.Exists(encrypted ? "encrypted.one" : "plain.one"));
        KrFileSysPtr again = ConnectUrl(url, encrypted, e);
        ReadBack(again.Get());
    }
    EXPECT_EQ(localtest::ToolOut({"zcat", tree.Path("encrypted.one")}).find("Docs"), std::string::npos);
    EXPECT_NE(localtest::ToolOut({"zcat", tree.Path("plain.one")}).find("n:4:Docs|"), std::string::npos);
}

TEST(WrapStack, HomesAndEncryptedOverAHome) {
    wraptest::WrapRegistry list;
    localtest::Tree tree("kr-stack-home");
    tree.Folder("alice");
    tree.Folder("bob");
    KrHomeEntry alice;
    alice.m_sName = u"alice";
    alice.m_sTargetUrl = localtest::W("file://" + tree.Path("alice"));
    KrHomeEntry bob = alice;
    bob.m_sName = u"bob";
    bob.m_sTargetUrl = localtest::W("file://" + tree.Path("bob"));
    for (const char16_t* prefix : {u"home://", u"qhome://"})
        static_cast<HomeFileSys*>(KrFindFileSysByUrl(prefix))->SetHomes({alice, bob});
    Err e;
    {
        KrFileSysPtr fs = ConnectUrl(u"home://S0/alice", false, e);
        Round(fs.Get());
        ReadBack(fs.Get());
    }
    EXPECT_EQ(tree.Read("alice/Docs/kept"), Pattern(40000, 5));
    {
        KrFileSysPtr fs = ConnectUrl(u"qhome://S0/bob", false, e);
        Round(fs.Get());
    }
    {
        KrFileSysPtr fs = ConnectUrl(u"home://S0/bob", true, e);
        Round(fs.Get());
    }
    KrFileSysPtr again = ConnectUrl(u"home://S0/bob", true, e);
    ReadBack(again.Get());
}
