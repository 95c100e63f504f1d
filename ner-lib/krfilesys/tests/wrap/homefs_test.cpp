// The home-folder file system: the mapping of paths onto homes with its refusals, the top's
// listings, read-only homes, moves between homes, one target at a time, server mode with its
// offered URLs, and homes on real local folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/tests/support/local_test_util.h"
#include "krfilesys/tests/support/wrap_test_util.h"
#include "krfilesys/wrap/HomeFileSys.h"

using namespace NER;
using fstest::MemFileSys;
using wraptest::Err;
using wraptest::GetFile;
using wraptest::Names;
using wraptest::Ok;
using wraptest::PutFile;
using wraptest::S;
using wraptest::W;

namespace {

KrHomeEntry Home(const char16_t* name, const char16_t* url, bool readOnly = false,
                 const char16_t* label = u"") {
    KrHomeEntry e;
    e.m_sName = name;
    e.m_sTargetUrl = url;
    e.m_bReadOnly = readOnly;
    e.m_sLabel = label;
    return e;
}

class HomeFs : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = MemFileSys::Store(u"s");
        for (const char16_t* folder : {u"/al", u"/alice", u"/alice/docs", u"/bob", u"/alx"})
            s->PutFolder(folder);
        s->PutFile(u"/bob/readme", "bob's");
        s->PutFile(u"/alx/secret", "not in any home");
    }
    // A connected home file system over the standard table.
    KrFileSysPtr Connected(const char16_t* url = u"home://S0") {
        KrFileSysPtr fs(KrCreateFileSysForUrl(u"home://"));
        auto* home = static_cast<HomeFileSys*>(fs.Get());
        home->SetHomes({Home(u"al", u"mem://s/al", false, u"Al's"), Home(u"alice", u"mem://s/alice/"),
                        Home(u"bob", u"mem://s/bob", true, u"Bob (read only)")});
        KrConnectInfo conn;
        conn.m_sUrl = url;
        Err e;
        EXPECT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e));
        return fs;
    }
    static HomeFileSys* H(const KrFileSysPtr& fs) { return static_cast<HomeFileSys*>(fs.Get()); }
    static MemFileSys* Target(const KrFileSysPtr& fs) {
        return dynamic_cast<MemFileSys*>(fs->GetTargetFileSys());
    }

    wraptest::WrapRegistry m_list;
};

} // namespace

TEST_F(HomeFs, IdentityAndConnectRefusals) {
    KrFileSysPtr fs(KrCreateFileSysForUrl(u"home://"));
    ASSERT_TRUE(fs);
    EXPECT_EQ(S(fs->GetFsString(kKrPropDisplayName)), "Home Folders");
    for (int id : {100, 102, 104})
        EXPECT_TRUE(fs->GetFSpropBool(id)) << id;
    EXPECT_FALSE(fs->GetFSpropBool(kKrPropLocalVolume));
    EXPECT_EQ(fs->GetFSpropInt(kKrPropTransferSize), 32768);
    EXPECT_EQ(fs->GetFSpropInt(kKrPropMaxParallel), 20);
    EXPECT_EQ(fs->GetFSpropInt(kKrPropChecksumKind), 0);
    fs->SetOptionInt(kKrOptHomeInt, 3);
    EXPECT_EQ(H(fs)->Homes().size(), 3u);
    fs->SetOptionInt(kKrOptHomeInt, 0x10002);
    EXPECT_EQ(H(fs)->Homes().size(), 2u) << "an unsigned 16-bit count";

    struct Case {
        const char16_t* url;
        const char16_t* user;
        const char16_t* password;
        const char* text;
    };
    for (const Case& c :
         {Case{u"home://S0/alice", u"u", nullptr, "Home File System does not accept credentials"},
          Case{u"home://S0/alice", nullptr, u"pw", "Home File System does not accept credentials"},
          Case{u"qhome://S0/alice", nullptr, nullptr, "Home File System: Bad URL prefix: qhome://S0/alice"},
          Case{u"", nullptr, nullptr, "HomeFS: Cannot parse URL "}}) {
        KrConnectInfo conn;
        conn.m_sUrl = c.url;
        if (c.user)
            conn.m_sUserID = c.user;
        if (c.password)
            conn.m_sPasswordEncryptedA = "stored";
        Err e;
        EXPECT_FALSE(fs->Connect(conn, nullptr, e.code, e.text)) << c.text;
        EXPECT_EQ(e.code, 6u) << c.text;
        EXPECT_EQ(e.Text(), c.text);
    }
    CNerList<KrConnectInfo> servers;
    Err e;
    ASSERT_TRUE(Ok(fs->ListServers(KrConnectInfo(), servers, nullptr, e.code, e.text), e));
    ASSERT_EQ(servers.GetCount(), 1u);
    EXPECT_EQ(S(servers.GetHead().m_sUrl), "home://S0");
    EXPECT_EQ(S(servers.GetHead().m_sDisplayName), "Home Server");
}

// Every path of the file system against the table: the home it selects and the path on that
// home's target, or the refusal.
TEST_F(HomeFs, MappingTable) {
    KrFileSysPtr fs = Connected();
    struct Case {
        std::u16string path;
        const char* home; // the chosen home, or the expected failure's text
        const char* mapped;
        DWORD code;
    };
    const std::u16string nul(1, u'\0');
    const std::vector<Case> cases = {
        {u"", "", "", 0},
        {u"/alice", "alice", "", 0},
        {u"/alice/x", "alice", "/x", 0},
        {u"/Alice/x/y", "alice", "/x/y", 0},
        {u"/al/x", "al", "/x", 0},
        {u"/ALICE", "alice", "", 0},
        {u"/alx",
         "HomeFileSys: bad Incoming URL: home://S0/alx: name a folder of a home, home://S0/<home>/<folder>, "
         "the "
         "homes being al, alice, bob",
         nullptr, 6},
        {u"/nobody/x",
         "HomeFileSys: bad Incoming URL: home://S0/nobody/x: name a folder of a home, "
         "home://S0/<home>/<folder>, "
         "the homes being al, alice, bob",
         nullptr, 6},
        {u"/alice/../bob/readme", "HomeFileSys: the path leaves the home: home://S0/alice/../bob/readme",
         nullptr, 7},
        {u"/alice/..", "HomeFileSys: the path leaves the home: home://S0/alice/..", nullptr, 7},
        {u"/alice/./x", "HomeFileSys: the path leaves the home: home://S0/alice/./x", nullptr, 7},
        {u"/al/..x/../../alx", "HomeFileSys: the path leaves the home: home://S0/al/..x/../../alx", nullptr,
         7},
        {u"/alice/a\\..\\b", "HomeFileSys: the path leaves the home: home://S0/alice/a\\..\\b", nullptr, 7},
        {u"/alice/a" + nul + u"/b", nullptr, nullptr, 7},
    };
    for (const Case& c : cases) {
        CStringW mapped;
        Err e;
        const bool ok = H(fs)->GetTargetPath(testutil::W(c.path), false, mapped, e.code, e.text);
        const std::string shown = S(testutil::W(c.path));
        if (c.code == 0) {
            ASSERT_TRUE(Ok(ok, e)) << shown;
            EXPECT_EQ(S(H(fs)->CurrentEntry().m_sName), c.home) << shown;
            EXPECT_EQ(S(mapped), c.mapped) << shown;
        } else {
            EXPECT_FALSE(ok) << shown;
            EXPECT_EQ(e.code, c.code) << shown;
            if (c.home) {
                EXPECT_EQ(e.Text(), c.home);
            }
        }
    }
    // A root deeper in a home: the mapped URL must lie below the target's root on a component
    // boundary, so a path without its leading "/" cannot reach a sibling folder.
    KrFileSysPtr deep = Connected(u"home://S0/alice/docs/");
    EXPECT_EQ(S(deep->GetRootDir()), "/alice/docs");
    CStringW mapped;
    Err e;
    ASSERT_TRUE(Ok(H(deep)->GetTargetPath(u"/f", false, mapped, e.code, e.text), e));
    EXPECT_EQ(S(mapped), "/f");
    EXPECT_FALSE(H(deep)->GetTargetPath(u"x", false, mapped, e.code, e.text));
    EXPECT_EQ(e.Text(), "Bad Home Server Root FS URL: mem://s/alice/docsx");
}

TEST_F(HomeFs, TheTopIsTheTable) {
    KrFileSysPtr fs = Connected();
    Err e;
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(Ok(fs->ListDir(u"", items, e.code, e.text), e));
    EXPECT_EQ(Names(items), (std::vector<std::string>{"al", "alice", "bob"}));
    std::vector<DWORD> kinds;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        EXPECT_TRUE(item.IsFolderNotLink());
        kinds.push_back(item.m_nVolFlags);
    }
    EXPECT_EQ(kinds, (std::vector<DWORD>{4, 4, 0x804}));
    EXPECT_EQ(S(items.GetTail().m_sDisplay), "Bob (read only)");
    EXPECT_EQ(fs->GetTargetFileSys(), fs.Get()) << "the top touches no target";

    CNerList<NerFileInfoEx> ex;
    ASSERT_TRUE(Ok(fs->ListDirEx(u"", 0, 0, CNerList<CStringW>(), ex, e.code, e.text), e));
    std::vector<std::string> names;
    for (POSITION pos = ex.GetHeadPosition(); pos != nullptr;)
        names.push_back(S(ex.GetNext(pos).m_sName));
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "al", "alice", "bob"}));

    NerFileInfo info;
    ASSERT_TRUE(Ok(fs->GetInfo(u"", info, e.code, e.text), e));
    EXPECT_TRUE(info.IsFolderNotLink());
    EXPECT_EQ(info.m_nVolFlags, 3u);

    // An empty table: nothing at the top, nothing below it.
    KrFileSysPtr empty(KrCreateFileSysForUrl(u"home://"));
    KrConnectInfo conn;
    conn.m_sUrl = u"home://S0";
    ASSERT_TRUE(Ok(empty->Connect(conn, nullptr, e.code, e.text), e));
    items.RemoveAll();
    ASSERT_TRUE(Ok(empty->ListDir(u"", items, e.code, e.text), e));
    EXPECT_TRUE(items.IsEmpty());
    EXPECT_FALSE(empty->ListDir(u"/any", items, e.code, e.text));
    EXPECT_EQ(e.Text(), "HomeFileSys: bad Incoming URL: home://S0/any: this account has no home");
}

// One target at a time: operations in one home reuse it, a path in another home replaces it.
TEST_F(HomeFs, OneTargetAtATime) {
    KrFileSysPtr fs = Connected();
    Err e;
    NerFileInfo info;
    ASSERT_TRUE(Ok(fs->GetInfo(u"/alice/docs", info, e.code, e.text), e));
    KrFileSys* first = fs->GetTargetFileSys();
    ASSERT_TRUE(Ok(fs->GetInfo(u"/ALICE", info, e.code, e.text), e));
    EXPECT_EQ(fs->GetTargetFileSys(), first) << "no reconnect inside one home";
    const int live = MemFileSys::LiveCount();
    ASSERT_TRUE(Ok(fs->GetInfo(u"/bob/readme", info, e.code, e.text), e));
    EXPECT_EQ(info.m_nSize, 5);
    EXPECT_EQ(MemFileSys::LiveCount(), live) << "the old target went, the new one came";
    EXPECT_EQ(S(H(fs)->CurrentEntry().m_sName), "bob");
    EXPECT_EQ(S(fs->MakeTargetPath(u"/bob/readme")), "mem://s/bob/readme");
    EXPECT_EQ(S(fs->MakeTargetPath(u"")), "--target file system not connected, report to support--");
    EXPECT_EQ(
        S(fs->MakeTargetPath(u"/zed")).rfind("--Cannot get target path: HomeFileSys: bad Incoming URL: ", 0),
        0u);

    // A home whose folder is missing fails to connect, and is tried again by its next mapping.
    H(fs)->Homes().push_back(Home(u"late", u"mem://s/late"));
    e = Err();
    EXPECT_FALSE(fs->GetInfo(u"/late", info, e.code, e.text));
    EXPECT_EQ(e.code, 17u);
    EXPECT_EQ(e.Text(), "HomeFileSys::GetTargetPath: Cannot Connect Local FS: root folder not found: /late");
    MemFileSys::Store(u"s")->PutFolder(u"/late");
    EXPECT_TRUE(Ok(fs->GetInfo(u"/late", info, e.code, e.text), e));
}

// A read-only home refuses every write with code 7 before its target sees the call; reads work.
TEST_F(HomeFs, ReadOnlyHomes) {
    KrFileSysPtr fs = Connected();
    Err e;
    NerFileInfo info;
    ASSERT_TRUE(Ok(fs->GetInfo(u"/bob/readme", info, e.code, e.text), e));
    MemFileSys* target = Target(fs);
    ASSERT_NE(target, nullptr);
    CStringW text;
    KrExtAttrMap attrs;
    using Op = std::function<bool()>;
    const std::vector<std::pair<const char*, Op>> writes = {
        {"MoveFile", [&] { return fs->MoveFile(u"/bob/readme", u"/bob/x", e.code, e.text); }},
        {"MoveFolder", [&] { return fs->MoveFolder(u"/bob/d", u"/bob/x", e.code, e.text); }},
        {"CopyFileFs", [&] { return fs->CopyFileFs(u"/bob/readme", u"/bob/x", e.code, e.text); }},
        {"DeleteFile", [&] { return fs->DeleteFile(u"/bob/readme", e.code, e.text); }},
        {"MakeFolder", [&] { return fs->MakeFolder(u"/bob/new", e.code, e.text); }},
        {"DeleteFolder", [&] { return fs->DeleteFolder(u"/bob/d", e.code, e.text); }},
        {"CreateLink", [&] { return fs->CreateLink(u"/bob/l", u"/x", e.code, e.text); }},
        {"DeleteLink", [&] { return fs->DeleteLink(u"/bob/l", e.code, e.text); }},
        {"SetFileLengthByName",
         [&] { return fs->SetFileLengthByName(u"/bob/readme", 0, 0, e.code, e.text); }},
        {"SetAttributes", [&] { return fs->SetAttributes(u"/bob/readme", 1, e.code, e.text); }},
        {"SetFileModTime", [&] { return fs->SetFileModTime(u"/bob/readme", 1, 1, e.code, e.text); }},
        {"SetFolderModTime", [&] { return fs->SetFolderModTime(u"/bob", 1, 1, e.code, e.text); }},
        {"SetFileOwner", [&] { return fs->SetFileOwner(u"/bob/readme", u"root", e.code, e.text); }},
        {"SetFileACL", [&] { return fs->SetFileACL(u"/bob/readme", u"", e.code, e.text); }},
        {"SetExtendedAttrs", [&] { return fs->SetExtendedAttrs(u"/bob/readme", attrs, e.code, e.text); }},
        {"PostCopyFileOperations",
         [&] { return fs->PostCopyFileOperations(u"/bob/readme", text, e.code, e.text); }},
        {"PostCopyFolderOperations",
         [&] { return fs->PostCopyFolderOperations(u"/bob", text, e.code, e.text); }},
        {"OpenUpload", [&] { return fs->OpenUpload(u"/bob/readme", 1, e.code, e.text); }},
        {"MoveFileFromLocal", [&] { return fs->MoveFileFromLocal(u"/tmp/none", u"/bob/x", e.code, e.text); }},
        {"OpenFile write",
         [&] { return fs->OpenFile(1, u"/bob/readme", 1 | kKrOpenExisting, e.code, e.text); }},
        {"OpenFile read-write",
         [&] { return fs->OpenFile(1, u"/bob/readme", 2 | kKrOpenExisting, e.code, e.text); }},
        {"OpenFile access 3",
         [&] { return fs->OpenFile(1, u"/bob/readme", 3 | kKrOpenExisting, e.code, e.text); }},
        {"OpenFile create new", [&] { return fs->OpenFile(1, u"/bob/n", kKrOpenCreateNew, e.code, e.text); }},
        {"OpenFile open always", [&] { return fs->OpenFile(1, u"/bob/n", kKrOpenAlways, e.code, e.text); }},
        {"OpenFile truncate",
         [&] { return fs->OpenFile(1, u"/bob/readme", kKrOpenTruncateExisting, e.code, e.text); }},
        {"OpenFile create always",
         [&] { return fs->OpenFile(1, u"/bob/n", kKrOpenCreateAlways, e.code, e.text); }},
    };
    for (const auto& [name, op] : writes) {
        e = Err();
        EXPECT_FALSE(op()) << name;
        EXPECT_EQ(e.code, 7u) << name;
        EXPECT_EQ(e.Text(), "Read-only mode: write operations are not allowed") << name;
    }
    for (const char* call : {"MoveFile", "CopyFileFs", "DeleteFile", "MakeFolder", "OpenUpload", "OpenFile",
                             "SetFileModTime", "CreateLink"})
        EXPECT_EQ(target->Calls(call), 0) << call << " reached the target";
    EXPECT_TRUE(MemFileSys::Store(u"s")->Exists(u"/bob/readme"));

    // Reads of the same home work; writes through a handle opened for reading are refused.
    std::string body;
    ASSERT_TRUE(Ok(GetFile(fs.Get(), u"/bob/readme", body, e), e));
    EXPECT_EQ(body, "bob's");
    ASSERT_TRUE(Ok(fs->OpenFile(2, u"/bob/readme", kKrOpenRead | kKrOpenExisting, e.code, e.text), e));
    const std::vector<std::pair<const char*, Op>> handleWrites = {
        {"WriteBuf", [&] { return fs->WriteBuf(2, "x", 1, e.code, e.text); }},
        {"SetFileLength", [&] { return fs->SetFileLength(2, 0, e.code, e.text); }},
        {"SetFileModTimeByHandle", [&] { return fs->SetFileModTimeByHandle(2, 1, 1, e.code, e.text); }},
        {"UploadBuf", [&] { return fs->UploadBuf("x", 1, e.code, e.text); }},
    };
    for (const auto& [name, op] : handleWrites) {
        e = Err();
        EXPECT_FALSE(op()) << name;
        EXPECT_EQ(e.code, 7u) << name;
    }
    EXPECT_EQ(target->Calls("WriteBuf"), 0);
    EXPECT_EQ(target->Calls("SetFileLength"), 0);
    ASSERT_TRUE(Ok(fs->CloseFile(2, e.code, e.text), e));
}

// The top has no target: changes through it fail with the table's texts and leave the home's
// folder untouched, whatever target is still there.
TEST_F(HomeFs, NothingIsDoneThroughTheTop) {
    KrFileSysPtr fs = Connected();
    Err e;
    NerFileInfo info;
    ASSERT_TRUE(Ok(fs->GetInfo(u"/alice/docs", info, e.code, e.text), e));
    struct Case {
        std::function<bool()> op;
        const char* text;
    };
    LONGLONG a = 0, b = 0, c = 0;
    for (const Case& k : {Case{[&] { return fs->DeleteFolder(u"", e.code, e.text); },
                               "DeleteFolder: Home FS is not connected"},
                          Case{[&] { return fs->SetAttributes(u"", 0, e.code, e.text); },
                               "SetAttributes: Home FS is not connected"},
                          Case{[&] { return fs->GetFreeDiskSpace(u"", a, b, c, e.code, e.text); },
                               "top of Home FS does not have GetFreeDiskSpace"},
                          Case{[&] { return fs->OpenDownload(u"", 0, e.code, e.text); },
                               "OpenDownload: disconnected Home FS"}}) {
        e = Err();
        EXPECT_FALSE(k.op()) << k.text;
        EXPECT_EQ(e.code, 6u) << k.text;
        EXPECT_EQ(e.Text(), k.text);
    }
    EXPECT_TRUE(MemFileSys::Store(u"s")->Exists(u"/alice/docs"));
    EXPECT_EQ(Target(fs)->Calls("DeleteFolder"), 0);
}

// A move or copy stays in one home; between two it is refused before either target acts.
TEST_F(HomeFs, MovesAndCopiesBetweenHomesAreRefused) {
    KrFileSysPtr fs = Connected();
    Err e;
    ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/alice/f", "alice's file", e), e));
    ASSERT_TRUE(Ok(fs->CopyFileFs(u"/alice/f", u"/alice/docs/g", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->MoveFile(u"/alice/docs/g", u"/ALICE/h", e.code, e.text), e));
    EXPECT_EQ(MemFileSys::Store(u"s")->nodes[u"/alice/h"].data, "alice's file");
    for (bool copy : {false, true}) {
        e = Err();
        EXPECT_FALSE(copy ? fs->CopyFileFs(u"/alice/f", u"/al/f", e.code, e.text)
                          : fs->MoveFile(u"/alice/f", u"/al/f", e.code, e.text));
        EXPECT_EQ(e.code, 7u);
        EXPECT_EQ(e.Text(), "HomeFileSys: cannot move or copy between two homes: /alice/f and /al/f");
    }
    EXPECT_FALSE(fs->MoveFolder(u"/alice/docs", u"/al/docs", e.code, e.text));
    EXPECT_EQ(e.code, 7u);
    EXPECT_TRUE(MemFileSys::Store(u"s")->Exists(u"/alice/f"));
    EXPECT_FALSE(MemFileSys::Store(u"s")->Exists(u"/al/f"));
    EXPECT_TRUE(MemFileSys::Store(u"s")->Exists(u"/alice/docs"));
}

// Homes on local folders: files land in the home's folder, and nothing escapes it.
TEST_F(HomeFs, LocalHomes) {
    localtest::Tree homes("kr-homes");
    homes.Folder("alice");
    homes.Folder("bob");
    homes.File("bob/private", "bob only");
    KrFileSysPtr fs(KrCreateFileSysForUrl(u"home://"));
    H(fs)->SetHomes({Home(u"alice", localtest::W("file://" + homes.Path("alice")).GetString())});
    KrConnectInfo conn;
    conn.m_sUrl = u"home://S0/alice";
    Err e;
    ASSERT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/sub", e.code, e.text), e));
    ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/sub/f.txt", "in the home", e), e));
    EXPECT_EQ(homes.Read("alice/sub/f.txt"), "in the home");
    for (const char16_t* path : {u"/../bob/private", u"/sub/../../bob/private", u"/..\\bob\\private"}) {
        std::string body;
        e = Err();
        EXPECT_FALSE(GetFile(fs.Get(), path, body, e)) << S(path);
        EXPECT_EQ(e.code, 7u) << S(path);
        e = Err();
        EXPECT_FALSE(PutFile(fs.Get(), path, "overwritten", e)) << S(path);
        EXPECT_EQ(e.code, 7u);
    }
    EXPECT_EQ(homes.Read("bob/private"), "bob only");
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(Ok(fs->ListDir(u"", items, e.code, e.text), e));
    EXPECT_EQ(Names(items), std::vector<std::string>{"sub"});
}

// A text for the account names a home's folder as the account sees it ("/alice/out"), never by
// the server's path or URL of it; a name that only begins like the folder is another one.
TEST_F(HomeFs, TextsNameTheHomesAsTheAccountSeesThem) {
    KrFileSysPtr fs(KrCreateFileSysForUrl(u"home://"));
    H(fs)->SetHomes({Home(u"alice", u"file:///srv/homes/alice"), Home(u"docs", u"/srv/shared/docs/"),
                     Home(u"mem", u"mem://s/al")});
    const struct {
        const char16_t* text;
        const char16_t* shown;
    } cases[] = {
        {u"/srv/homes/alice/out: No such file or directory", u"/alice/out: No such file or directory"},
        {u"cannot open '/srv/homes/alice'", u"cannot open '/alice'"},
        {u"dirlink:/srv/homes/alice/sub", u"dirlink:/alice/sub"},
        {u"file:///srv/homes/alice/a.txt", u"/alice/a.txt"},
        {u"/srv/shared/docs/x and /srv/homes/alice/y", u"/docs/x and /alice/y"},
        {u"/srv/homes/alicex/out", u"/srv/homes/alicex/out"},
        {u"/srv/homes/al", u"/srv/homes/al"},
        {u"mem://s/al/f", u"mem://s/al/f"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(H(fs)->InHomeTerms(c.text)), S(c.shown)) << S(c.text);
}

// A link in a home whose target names the home by the server's path is listed and read as the
// account's path of it.
TEST_F(HomeFs, LinkTargetsAreShownInTheAccountsTerms) {
    localtest::Tree homes("kr-homes-links");
    homes.Folder("alice");
    homes.Folder("alice/sub");
    homes.Link("alice/abs", homes.Path("alice/sub"));
    homes.Link("alice/rel", "sub");
    KrFileSysPtr fs(KrCreateFileSysForUrl(u"home://"));
    H(fs)->SetHomes({Home(u"alice", localtest::W("file://" + homes.Path("alice")).GetString())});
    KrConnectInfo conn;
    conn.m_sUrl = u"home://S0/alice";
    Err e;
    ASSERT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e));
    CStringW target;
    bool drill = false;
    ASSERT_TRUE(Ok(fs->GetLinkInfo(u"/abs", target, drill, e.code, e.text), e));
    EXPECT_EQ(S(target), "dirlink:/alice/sub");
    ASSERT_TRUE(Ok(fs->GetLinkInfo(u"/rel", target, drill, e.code, e.text), e));
    EXPECT_EQ(S(target), "dirlink:sub");
    CNerList<NerFileInfoEx> items;
    ASSERT_TRUE(
        Ok(fs->ListDirEx(u"", 0x08 /* link targets */, 0, CNerList<CStringW>(), items, e.code, e.text), e));
    std::vector<std::string> links;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfoEx& item = items.GetNext(pos);
        if (!item.m_sLinkTarget.IsEmpty())
            links.push_back(S(item.m_sName) + " -> " + S(item.m_sLinkTarget));
    }
    std::sort(links.begin(), links.end());
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].rfind("abs -> ", 0), 0u);
    EXPECT_EQ(links[0].find(homes.Path()), std::string::npos) << links[0];
    EXPECT_NE(links[0].find("/alice/sub"), std::string::npos) << links[0];
    EXPECT_EQ(links[1], "rel -> dirlink:sub");
}

// What a client does to make its missing folder in a home: it tries the folder as its root,
// goes back to the top and asks there for the home, then makes the folder. Back at the top the
// home's target keeps no root of the try: the home itself is found and the folder made, on a
// local home as on any other.
TEST_F(HomeFs, BackAtTheTopAHomeIsReachedFromItsOwnRootAgain) {
    localtest::Tree homes("kr-homes-top");
    homes.Folder("alice");
    struct Case {
        const char* what;
        std::vector<KrHomeEntry> table;
    };
    const std::vector<Case> cases = {
        {"local", {Home(u"alice", localtest::W("file://" + homes.Path("alice")).GetString())}},
        {"memory", {Home(u"alice", u"mem://s/alice")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KrFileSysPtr fs(KrCreateFileSysForUrl(u"home://"));
        H(fs)->SetHomes(c.table);
        KrConnectInfo conn;
        conn.m_sUrl = u"home://S0";
        Err e;
        ASSERT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e));
        NerFileInfo info;
        ASSERT_TRUE(Ok(fs->SetRootDir(u"/alice/backup", e.code, e.text), e));
        EXPECT_FALSE(fs->GetInfo(u"", info, e.code, e.text));
        ASSERT_TRUE(Ok(fs->SetRootDir(u"", e.code, e.text), e));
        e = Err();
        ASSERT_TRUE(Ok(fs->GetInfo(u"/alice", info, e.code, e.text), e));
        EXPECT_TRUE(info.m_bFolder);
        ASSERT_TRUE(Ok(fs->MakeFolder(u"/alice/backup", e.code, e.text), e));
        ASSERT_TRUE(Ok(fs->SetRootDir(u"/alice/backup", e.code, e.text), e));
        ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/f.txt", "backed up", e), e));
    }
    EXPECT_EQ(homes.Read("alice/backup/f.txt"), "backed up");
}

// A home's user plants links in his own home that lead into another home (a read-only one, or
// one he may not even read) or out of the homes: a link named in the URL's folder part gives no
// root outside his home, and nothing of the other homes is read, written or deleted.
TEST_F(HomeFs, ALinkInAHomeLeadsNowhere) {
    LOCALTEST_REQUIRE_ROOT("the home's user is a child that drops to nobody");
    localtest::Tree homes("kr-homes");
    homes.Folder("alice");
    ASSERT_EQ(::chown(homes.Path("alice").c_str(), localtest::kNobody, localtest::kNogroup), 0);
    homes.Folder("bob", 0700);
    homes.File("bob/private", "bob only");
    homes.Folder("carol");
    homes.File("carol/shared", "carol's");
    const int planted = localtest::AsNobody([&] {
        if (::symlink(homes.Path("bob").c_str(), homes.Path("alice/tobob").c_str()) != 0 ||
            ::symlink("../carol", homes.Path("alice/tocarol").c_str()) != 0 ||
            ::mkdir(homes.Path("alice/real").c_str(), 0755) != 0 ||
            ::symlink("../../bob", homes.Path("alice/real/deep").c_str()) != 0)
            return 1;
        return 0;
    });
    ASSERT_EQ(planted, 0);
    auto home = [&](const std::string& name) { return localtest::W("file://" + homes.Path(name)); };
    for (const char16_t* url : {u"home://S0/alice/tobob", u"home://S0/alice/tocarol",
                                u"home://S0/alice/real/deep", u"home://S0/carol"}) {
        SCOPED_TRACE(S(url));
        KrFileSysPtr fs(KrCreateFileSysForUrl(u"home://"));
        H(fs)->SetHomes(
            {Home(u"alice", home("alice").GetString()), Home(u"carol", home("carol").GetString(), true)});
        KrConnectInfo conn;
        conn.m_sUrl = url;
        Err e;
        const bool connected = fs->Connect(conn, nullptr, e.code, e.text);
        if (CStringW(url) == u"home://S0/carol") {
            // Carol's own home is read-only, and stays so.
            ASSERT_TRUE(Ok(connected, e));
            e = Err();
            EXPECT_FALSE(PutFile(fs.Get(), u"/planted", "x", e));
            EXPECT_EQ(e.code, 7u);
            continue;
        }
        if (connected) {
            CNerList<NerFileInfo> items;
            e = Err();
            EXPECT_FALSE(fs->ListDir(u"", items, e.code, e.text))
                << "listed " << Names(items).size() << " items";
            std::string body;
            e = Err();
            EXPECT_FALSE(GetFile(fs.Get(), u"/private", body, e)) << body;
            e = Err();
            EXPECT_FALSE(PutFile(fs.Get(), u"/planted", "written through the link", e));
            e = Err();
            EXPECT_FALSE(fs->MakeFolder(u"/made", e.code, e.text));
            e = Err();
            EXPECT_FALSE(fs->DeleteFile(u"/private", e.code, e.text));
            e = Err();
            EXPECT_FALSE(fs->DeleteFile(u"/shared", e.code, e.text));
        } else {
            EXPECT_NE(e.Text().find("link"), std::string::npos) << e.Text();
        }
    }
    // A root that is not there at connect is never looked up through its path: planted later as
    // a link, it is not followed either.
    {
        KrFileSysPtr fs(KrCreateFileSysForUrl(u"home://"));
        H(fs)->SetHomes({Home(u"alice", home("alice").GetString())});
        KrConnectInfo conn;
        conn.m_sUrl = u"home://S0/alice/later";
        Err e;
        ASSERT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e));
        ASSERT_EQ(localtest::AsNobody([&] {
                      return ::symlink(homes.Path("bob").c_str(), homes.Path("alice/later").c_str()) == 0 ? 0
                                                                                                          : 1;
                  }),
                  0);
        CNerList<NerFileInfo> items;
        EXPECT_FALSE(fs->ListDir(u"", items, e.code, e.text));
        std::string body;
        EXPECT_FALSE(GetFile(fs.Get(), u"/private", body, e)) << body;
        EXPECT_FALSE(fs->MakeFolder(u"", e.code, e.text));
        EXPECT_FALSE(PutFile(fs.Get(), u"/planted", "x", e));
    }
    EXPECT_EQ(homes.Read("bob/private"), "bob only");
    EXPECT_EQ(localtest::CountEntries(homes.Path("bob")), 1);
    EXPECT_EQ(homes.Read("carol/shared"), "carol's");
    EXPECT_EQ(localtest::CountEntries(homes.Path("carol")), 1);
}

namespace {

// A file system that lists servers, for server mode's listing of a bare scheme.
class ServerListing : public MemFileSys {
public:
    using MemFileSys::MemFileSys;
    KrFileSys* NewInstance() override { return new ServerListing(Config()); }
    bool ListServers(const KrConnectInfo&, CNerList<KrConnectInfo>& servers, ICopyProgress*, DWORD&,
                     CStringW&) override {
        servers.RemoveAll();
        for (const char16_t* host : {u"one", u"two"}) {
            KrConnectInfo server;
            server.m_sUrl = CStringW(u"srv://") + host + u"/share";
            server.m_sDisplayName = CStringW(u"Server ") + host;
            server.m_sComment = u"nearby";
            servers.AddTail(server);
        }
        return true;
    }
};

} // namespace

TEST(HomeFsServerMode, OfferedUrlsOnly) {
    wraptest::WrapRegistry list([](KrFsPrototypeMakers& makers) {
        fstest::MemConfig c;
        c.prefix = u"srv://";
        makers.make[int(KrFsKind::LocalNet)] = [c] { return new ServerListing(c); };
    });
    auto s = MemFileSys::Store(u"s");
    s->PutFolder(u"/pub");
    s->PutFile(u"/pub/f", "public");
    s->PutFile(u"/private", "private");
    MemFileSys::Store(u"other")->PutFile(u"/x", "other store");
    localtest::Tree local("kr-home-server");
    local.File("f", "local file");

    KrFileSysPtr fs(KrCreateFileSysForUrl(u"home://"));
    auto* home = static_cast<HomeFileSys*>(fs.Get());
    home->SetServerMode(true);
    for (const char16_t* offered : {u"file://", u"mem://s/pub", u"srv://"}) {
        NerFileInfo item;
        item.m_sName = offered;
        item.m_bFolder = true;
        home->TopList().AddTail(item);
    }
    Err e;
    ASSERT_TRUE(Ok(fs->Connect(KrConnectInfo(), nullptr, e.code, e.text), e));
    EXPECT_FALSE(fs->SetRootDir(u"/x", e.code, e.text));
    EXPECT_EQ(e.Text(), "SetRootDir: bad root for server mode ");

    CNerList<NerFileInfo> items;
    ASSERT_TRUE(Ok(fs->ListDir(u"", items, e.code, e.text), e));
    EXPECT_EQ(Names(items), (std::vector<std::string>{"file://", "mem://s/pub", "srv://"}));

    struct Case {
        std::string path;
        DWORD code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"/file://" + local.Path("f"), 0, nullptr},
        {"/mem://s/pub/f", 0, nullptr},
        {"/mem://s/private", 7, "HomeFileSys: not offered by this server: mem://s/private"},
        {"/mem://s/pubx", 7, "HomeFileSys: not offered by this server: mem://s/pubx"},
        {"/mem://other/x", 7, "HomeFileSys: not offered by this server: mem://other/x"},
        {"/mem://s/pub/../private", 7, "HomeFileSys: the path leaves its folder: mem://s/pub/../private"},
        {"mem://s/pub/f", 6, "HomeFileSys: URL does not start with slash: mem://s/pub/f"},
        {"/nothing://x", 6, "HomeFileSys: bad Target URL: Unknown FileSystem: nothing://x"},
        // A name at the top, as a client's state folder or upload would be.
        {"/_krdata_", 6,
         "HomeFileSys: bad Target URL: Unknown FileSystem: _krdata_: the server's top holds no files; name a "
         "folder "
         "of one of its file systems"},
    };
    for (const Case& c : cases) {
        NerFileInfo info;
        e = Err();
        const bool ok = fs->GetInfo(W(c.path), info, e.code, e.text);
        if (c.code == 0) {
            EXPECT_TRUE(Ok(ok, e)) << c.path;
            EXPECT_TRUE(info.m_bFile) << c.path;
        } else {
            EXPECT_FALSE(ok) << c.path;
            EXPECT_EQ(e.code, c.code) << c.path;
            EXPECT_EQ(e.Text(), c.text);
        }
    }
    // A bare scheme lists its servers, as computers, without being connected.
    items.RemoveAll();
    ASSERT_TRUE(Ok(fs->ListDir(u"/srv://", items, e.code, e.text), e));
    EXPECT_EQ(Names(items), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(items.GetHead().m_nVolFlags, 3u);
    EXPECT_EQ(S(items.GetHead().m_sDisplay), "Server one");
    EXPECT_FALSE(fs->GetTargetFileSys()->IsConnected());
}

// The owner's installed target serves what it was connected for, even when no item offers it.
TEST(HomeFsServerMode, TheInstalledTargetIsOffered) {
    wraptest::WrapRegistry list;
    MemFileSys::Store(u"other")->PutFile(u"/x", "other store");
    MemFileSys::Store(u"s")->PutFile(u"/y", "not offered");
    KrFileSysPtr target(KrCreateFileSysForUrl(u"mem://"));
    KrConnectInfo conn;
    conn.m_sUrl = u"mem://other";
    Err e;
    ASSERT_TRUE(Ok(target->Connect(conn, nullptr, e.code, e.text), e));
    KrFileSysPtr fs(KrCreateFileSysForUrl(u"home://"));
    auto* home = static_cast<HomeFileSys*>(fs.Get());
    home->SetServerMode(true);
    home->SetKeepTarget(true);
    home->InstallTarget(target.Get());
    ASSERT_TRUE(Ok(fs->Connect(KrConnectInfo(), nullptr, e.code, e.text), e));
    std::string body;
    ASSERT_TRUE(Ok(GetFile(fs.Get(), u"/mem://other/x", body, e), e));
    EXPECT_EQ(body, "other store");
    EXPECT_EQ(fs->GetTargetFileSys(), target.Get());
    e = Err();
    EXPECT_FALSE(GetFile(fs.Get(), u"/mem://s/y", body, e));
    EXPECT_EQ(e.code, 7u);
}
