// The encrypting file system around its formats: connection and its refusals, what each
// operation hands the target, listings read back, the root rule, the read-back check of
// CompareCheckSums, and a side connected by the layer's connect call over a local folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "krfilesys/tests/support/local_test_util.h"
#include "krfilesys/tests/support/wrap_test_util.h"
#include "krfilesys/wrap/EncrFileSys.h"
#include "portable/tests/support/secrets_test_util.h"

using namespace NER;
using fstest::MemFileSys;
using wraptest::Err;
using wraptest::GetFile;
using wraptest::Names;
using wraptest::Ok;
using wraptest::Pattern;
using wraptest::PutFile;
using wraptest::S;
using wraptest::W;

namespace {

// The stored path of one plain name under a password: "/" and the stored name.
std::string StoredName(const char* password, const char16_t* name) {
    CStringW stored;
    Err e;
    EXPECT_TRUE(Ok(KrEncrEncryptPath(CStringW(u"/") + name, password, stored, e.code, e.text), e));
    return S(stored);
}

class EncrFs : public ::testing::Test {
protected:
    void SetUp() override { Store()->PutFolder(u"/enc"); }

    static std::shared_ptr<fstest::MemStore> Store() { return MemFileSys::Store(u"s"); }

    static KrFileSysPtr Make(bool files, bool paths, const char* password) {
        KrFileSysPtr fs(KrCreateFileSysForUrl(u"encr://"));
        EXPECT_TRUE(fs);
        fs->SetOptionBool(kKrOptEncryptFiles, files);
        fs->SetOptionBool(kKrOptEncryptPaths, paths);
        fs->SetOptionStringA(kKrOptEncryptPassword, password);
        return fs;
    }
    static KrFileSysPtr Connected(bool files, bool paths, const char* password = "pw",
                                  const char16_t* url = u"mem://s/enc") {
        KrFileSysPtr fs = Make(files, paths, password);
        KrConnectInfo conn;
        conn.m_sUrl = url;
        Err e;
        EXPECT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e));
        return fs;
    }
    // The paths the store holds below the side's folder.
    static std::set<std::string> StoredPaths() {
        std::set<std::string> paths;
        for (const auto& [path, node] : Store()->nodes)
            if (path.rfind(u"/enc/", 0) == 0)
                paths.insert(S(testutil::W(path.substr(4))));
        return paths;
    }
    // What the store holds: every path with its bytes.
    static std::map<std::u16string, std::string> Bodies() {
        std::map<std::u16string, std::string> bodies;
        for (const auto& [path, node] : Store()->nodes)
            bodies[path] = node.data;
        return bodies;
    }
    wraptest::WrapRegistry m_list;
};

} // namespace

TEST_F(EncrFs, IdentityPropertiesAndOptions) {
    KrFileSysPtr fs = Make(true, true, "pw");
    EXPECT_EQ(S(fs->GetFsString(kKrPropDisplayName)), "Encrypted FS");
    EXPECT_EQ(S(fs->GetFsString(kKrPropUrlPrefix)), "encr://");
    EXPECT_EQ(S(fs->GetFsString(kKrPropTempSuffix)), "") << "no target to ask";
    EXPECT_EQ(fs->GetFSpropInt(kKrPropTransferSize), 32768);
    EXPECT_EQ(fs->GetFSpropInt(kKrPropMaxParallel), 20);
    EXPECT_EQ(fs->GetFSpropInt(kKrPropChecksumKind), 0);
    EXPECT_TRUE(fs->GetFSpropBool(kKrPropListsServers));
    EXPECT_TRUE(fs->GetFSpropBool(kKrPropHidden));
    EXPECT_FALSE(fs->GetFSpropBool(kKrPropLinks)) << "no target to ask";

    // The switches count as integers too: the layer's connect call once pushed them that way.
    KrFileSysPtr byInt(KrCreateFileSysForUrl(u"encr://"));
    byInt->SetOptionInt(kKrOptEncryptFiles, 1);
    byInt->SetOptionInt(kKrOptEncryptPaths, 2);
    auto* enc = static_cast<EncryptedFileSys*>(byInt.Get());
    EXPECT_TRUE(enc->EncryptsFiles());
    EXPECT_TRUE(enc->EncryptsPaths());

    MemFileSys::Store(u"s")->PutFolder(u"/enc");
    KrFileSysPtr connected = Connected(true, true);
    auto* target = static_cast<MemFileSys*>(connected->GetTargetFileSys());
    target->Config().boolProps[kKrPropLinks] = true;
    target->Config().boolProps[kKrPropLocalVolume] = true;
    target->Config().intProps[kKrPropTransferSize] = 65536;
    EXPECT_TRUE(connected->GetFSpropBool(kKrPropLinks)) << "asked of the target";
    EXPECT_FALSE(connected->GetFSpropBool(kKrPropLocalVolume)) << "answered by the wrapper";
    target->Config().boolProps[kKrPropMoveKeepsModTime] = true;
    EXPECT_FALSE(connected->GetFSpropBool(kKrPropMoveKeepsModTime)) << "a body is written anew";
    EXPECT_EQ(connected->GetFSpropInt(kKrPropTransferSize), 65536);
    EXPECT_EQ(S(connected->GetRootDir()), "/enc");
    EXPECT_EQ(S(connected->m_sRootText), "Encrypted: Memory store s");
    EXPECT_EQ(S(connected->MakeFullUrl(u"/x")), "mem://s/enc/x");
}

// The refusals of Connect: another wrapper as target, a password-less side that asks for
// encryption, and the target's own failure passed on.
TEST_F(EncrFs, ConnectRefusals) {
    struct Case {
        bool files, paths;
        const char* password;
        const char16_t* url;
        DWORD code;
        const char* text;
    };
    const Case cases[] = {
        {true, false, "pw", u"encr://mem://s/enc", 6,
         "Encrypted FS cannot wrap another encrypted file system: encr://mem://s/enc"},
        {false, false, "", u"ENCR://x", 6,
         "Encrypted FS cannot wrap another encrypted file system: ENCR://x"},
        {true, false, "", u"mem://s/enc", 6,
         "Encrypted FS needs a password to encrypt files or names at: mem://s/enc"},
        {false, true, "", u"mem://s/enc", 6,
         "Encrypted FS needs a password to encrypt files or names at: mem://s/enc"},
        {true, true, "pw", u"mem://s/missing", 17,
         "KrConnectAnyFS: Cannot Connect FS at: mem://s/missing: root folder not found: /missing"},
    };
    for (const Case& c : cases) {
        KrFileSysPtr fs = Make(c.files, c.paths, c.password);
        KrConnectInfo conn;
        conn.m_sUrl = c.url;
        Err e;
        EXPECT_FALSE(fs->Connect(conn, nullptr, e.code, e.text)) << S(c.url);
        EXPECT_EQ(e.code, c.code) << S(c.url);
        EXPECT_EQ(e.Text(), c.text);
        EXPECT_FALSE(fs->IsConnected());
    }
    // Without any switch the wrapper passes everything through and needs no password.
    KrFileSysPtr plain = Connected(false, false, "");
    Err e;
    ASSERT_TRUE(Ok(PutFile(plain.Get(), u"/f", "clear", e), e));
    EXPECT_EQ(Store()->nodes[u"/enc/f"].data, "clear");
}

// Names only: bodies stored as they are, sizes unchanged. Bodies only: names as they are. Both:
// a file b.txt in a folder a is stored under two encrypted components and lists as b.txt.
TEST_F(EncrFs, WhatEachSwitchEncrypts) {
    Err e;
    {
        KrFileSysPtr fs = Connected(false, true);
        ASSERT_TRUE(Ok(fs->MakeFolder(u"/a", e.code, e.text), e));
        ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/a/b.txt", "hello", e), e));
        const std::string a = StoredName("pw", u"a"), b = StoredName("pw", u"b.txt");
        EXPECT_EQ(StoredPaths(), (std::set<std::string>{a, a + b}));
        EXPECT_EQ(Store()->nodes[u"/enc" + testutil::U(W(a + b))].data, "hello");
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(Ok(fs->ListDir(u"/a", items, e.code, e.text), e));
        EXPECT_EQ(Names(items), std::vector<std::string>{"b.txt"});
        EXPECT_EQ(items.GetHead().m_nSize, 5);
    }
    Store()->nodes.clear();
    Store()->PutFolder(u"/enc");
    {
        KrFileSysPtr fs = Connected(true, false);
        ASSERT_TRUE(Ok(fs->MakeFolder(u"/a", e.code, e.text), e));
        ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/a/b.txt", Pattern(100), e), e));
        EXPECT_EQ(StoredPaths(), (std::set<std::string>{"/a", "/a/b.txt"}));
        EXPECT_EQ(Store()->nodes[u"/enc/a/b.txt"].data.size(), 132u);
        ASSERT_TRUE(Ok(fs->CreateLink(u"/a/l", u"/a/b.txt", e.code, e.text), e));
        Store()->nodes[u"/enc/a/l"].data = std::string(50, 'x'); // a link the store sizes at 50
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(Ok(fs->ListDir(u"/a", items, e.code, e.text), e));
        ASSERT_EQ(Names(items), (std::vector<std::string>{"b.txt", "l"}));
        EXPECT_EQ(items.GetHead().m_nSize, 100) << "the stored size less 32";
        EXPECT_EQ(items.GetTail().m_nSize, 50) << "a link is not adjusted";
    }
}

// Every path argument reaches the target encrypted; link targets stay in the clear.
TEST_F(EncrFs, OperationsHandTheTargetEncryptedPaths) {
    KrFileSysPtr fs = Connected(true, true);
    Err e;
    const std::string a = StoredName("pw", u"a"), f = StoredName("pw", u"f"), g = StoredName("pw", u"g"),
                      l = StoredName("pw", u"l");
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/a", e.code, e.text), e));
    ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/a/f", "body", e), e));
    ASSERT_TRUE(Ok(fs->SetFileModTime(u"/a/f", 1700000000, 0, e.code, e.text), e));
    DWORD mod = 0, cre = 0;
    ASSERT_TRUE(Ok(fs->GetFileModTime(u"/a/f", mod, cre, e.code, e.text), e));
    EXPECT_EQ(mod, 1700000000u);
    ASSERT_TRUE(Ok(fs->CopyFileFs(u"/a/f", u"/a/g", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->CreateLink(u"/a/l", u"/a/f", e.code, e.text), e));
    EXPECT_TRUE(Store()->nodes[u"/enc" + testutil::U(W(a + l))].target == u"/a/f")
        << "the link's target text is not encrypted";
    // The memory store has no DeleteLink of its own: its default's answer comes back unchanged.
    EXPECT_FALSE(fs->DeleteLink(u"/a/l", e.code, e.text));
    EXPECT_EQ(e.Text(), "DeleteLink not implemented");
    ASSERT_TRUE(Ok(fs->DeleteFile(u"/a/l", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->MoveFile(u"/a/g", u"/g", e.code, e.text), e));
    EXPECT_EQ(StoredPaths(), (std::set<std::string>{a, a + f, g}));
    ASSERT_TRUE(Ok(fs->DeleteFile(u"/g", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->MoveFolder(u"/a", u"/b", e.code, e.text), e));
    bool isFile = false;
    ASSERT_TRUE(Ok(fs->IsFile(u"/b/f", isFile, e.code, e.text), e));
    EXPECT_TRUE(isFile);
    std::string body;
    ASSERT_TRUE(Ok(GetFile(fs.Get(), u"/b/f", body, e), e));
    EXPECT_EQ(body, "body");
    // The checksum is that of the plain body, read through the wrapper.
    CStringA sum;
    ULONGLONG length = 4;
    ASSERT_TRUE(Ok(fs->GetFileCheckSum(u"/b/f", 0, sum, length, e.code, e.text), e));
    NerMd5Digest digest;
    CStringW why;
    ASSERT_TRUE(NerMd5("body", 4, digest, why));
    EXPECT_EQ(testutil::A(sum), testutil::A(KrDigestText(digest.bytes)));
    EXPECT_EQ(length, 4u);
    ASSERT_TRUE(Ok(fs->DeleteFile(u"/b/f", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->DeleteFolder(u"/b", e.code, e.text), e));
    EXPECT_TRUE(StoredPaths().empty());
    // The target's failure comes back as the target gave it.
    e = Err();
    EXPECT_FALSE(fs->DeleteFile(u"/nothing", e.code, e.text));
    EXPECT_EQ(e.code, 17u);
    EXPECT_EQ(e.Text(), "not found: " + StoredName("pw", u"nothing"));
}

// Listings read names back: ".DS_Store" as it is; up to three names that do not decrypt (or
// decrypt to a name no store may hand out) as "#cannot-decrypt-name-N#"; a fourth fails.
TEST_F(EncrFs, ListingsOfUndecryptableNames) {
    KrFileSysPtr fs = Connected(false, true);
    Err e;
    ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/good", "x", e), e));
    Store()->PutFile(u"/enc/.DS_Store", "finder");
    Store()->PutFile(u"/enc/not-base64-cipher", "x");
    // A stored name made with the right password whose plain text would climb out of the folder.
    Store()->PutFile(u"/enc" + testutil::U(W(StoredName("pw", u".."))), "x");
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(Ok(fs->ListDir(u"", items, e.code, e.text), e));
    std::vector<std::string> names = Names(items);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"#cannot-decrypt-name-1#", "#cannot-decrypt-name-2#",
                                               ".DS_Store", "good"}));

    Store()->PutFile(u"/enc/" + testutil::U(W(StoredName("other", u"x")).Mid(1)), "x");
    Store()->PutFile(u"/enc/zzzz", "x");
    items.RemoveAll();
    e = Err();
    EXPECT_FALSE(fs->ListDir(u"", items, e.code, e.text));
    EXPECT_EQ(e.code, 6u);
    EXPECT_EQ(e.Text().rfind("Cannot decrypt file names: ", 0), 0u) << e.Text();
    EXPECT_TRUE(items.IsEmpty()) << "nothing of a failed listing is handed out";
}

// The password check: a folder that holds nothing written encrypted passes and gets its check
// file, which from then on tells the password, never listed; a folder of another password, or
// never written encrypted, is refused with code 6 and a text that names what did not read back.
TEST_F(EncrFs, PasswordCheck) {
    const auto check = [](const KrFileSysPtr& fs, Err& e) {
        e = Err();
        return static_cast<EncryptedFileSys*>(fs.Get())->CheckPassword(e.code, e.text);
    };
    const auto refused = [&](const KrFileSysPtr& fs, const std::string& what) {
        Err e;
        EXPECT_FALSE(check(fs, e));
        EXPECT_EQ(e.code, 6u);
        EXPECT_EQ(
            e.Text().rfind(
                "Wrong encryption password, or a folder not written encrypted: cannot read back " + what, 0),
            0u)
            << e.Text();
    };
    const std::u16string checkFile = u"/enc/.korvelan-encryption-check";
    for (bool paths : {true, false}) {
        SCOPED_TRACE(paths ? "names and bodies" : "bodies only");
        Store()->nodes.clear();
        Store()->PutFolder(u"/enc");
        Store()->PutFile(u"/enc/.DS_Store", "finder");
        Store()->PutFile(u"/enc/.krtmp-0123456789abcdef", "a temporary of the target");
        Err e;
        EXPECT_TRUE(Ok(check(Connected(true, paths), e), e)) << "dot-names only";
        ASSERT_TRUE(Store()->Exists(checkFile)) << "no check file was written";
        ASSERT_TRUE(Ok(PutFile(Connected(true, paths).Get(), u"/mine", "x", e), e));
        EXPECT_TRUE(Ok(check(Connected(true, paths), e), e));
        refused(Connected(true, paths, "other"), "mem://s/enc/.korvelan-encryption-check: ");
        // The check file is none of the folder's items, in a listing or a change list.
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(Ok(Connected(true, paths)->ListDir(u"", items, e.code, e.text), e));
        const std::vector<std::string> names = Names(items);
        EXPECT_EQ(std::count(names.begin(), names.end(), ".korvelan-encryption-check"), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "mine"), 1);
        EXPECT_EQ(names.size(), 3u);
        // Another program's file in its place is no check file.
        Store()->PutFile(checkFile, std::string(64, 'z'));
        refused(Connected(true, paths), "mem://s/enc/.korvelan-encryption-check: ");
    }

    // Folders written before they had a check file are told by what they hold.
    Store()->nodes.clear();
    Store()->PutFolder(u"/enc");
    Store()->PutFile(u"/enc/written-by-another-program", "x");
    refused(Connected(false, true), "the names in mem://s/enc: ");
    refused(Connected(true, false), "mem://s/enc/written-by-another-program: ");
    EXPECT_FALSE(Store()->Exists(checkFile)) << "a refused folder got a check file";
    // Bodies only: the smallest bodies, in the folders too, until enough has been read back.
    Store()->nodes.clear();
    Store()->PutFolder(u"/enc");
    Store()->PutFolder(u"/enc/empty");
    Store()->PutFolder(u"/enc/sub");
    Err e;
    ASSERT_TRUE(Ok(PutFile(Connected(true, false).Get(), u"/sub/big", Pattern(5000), e), e));
    ASSERT_TRUE(Ok(PutFile(Connected(true, false).Get(), u"/sub/small", "small", e), e));
    Store()->nodes.erase(checkFile);
    refused(Connected(true, false, "other"), "mem://s/enc/sub/small: ");
    EXPECT_TRUE(Ok(check(Connected(true, false), e), e));
    EXPECT_TRUE(Store()->Exists(checkFile)) << "a folder told by its files got no check file";
}

// A wrong password passes the check by chance less than once in 2^64 tries, also for a folder
// written before it had a check file, where a body whose length leaves one byte of padding took a
// wrong password once in 256: such bodies are read back until eight bytes were checked, or the
// folder is refused as one that holds too little to tell. Each case tries many passwords, enough
// that a check of one byte would take one of them.
TEST_F(EncrFs, AWrongPasswordIsNeverTaken) {
    const std::u16string checkFile = u"/enc/.korvelan-encryption-check";
    struct Case {
        const char* what;
        bool paths;
        int bodies;     // of 31 bytes, one byte of padding each
        bool keepCheck; // the folder keeps its check file
        bool told;      // the right password passes
        int tries;      // of wrong passwords
    };
    // A check of one byte takes a wrong password once in 256: 1000 tries take one with a chance
    // of 98 in 100. A name alone is two bytes.
    const Case cases[] = {
        {"a folder with its check file", false, 1, true, true, 1000},
        {"eight bodies, no check file", false, 8, false, true, 1000},
        {"one body, no check file", false, 1, false, false, 1000},
        {"four names and bodies, no check file", true, 4, false, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store()->nodes.clear();
        Store()->PutFolder(u"/enc");
        Err e;
        // The first check of the empty folder gives it its check file.
        KrFileSysPtr first = Connected(true, c.paths, "first");
        ASSERT_TRUE(Ok(static_cast<EncryptedFileSys*>(first.Get())->CheckPassword(e.code, e.text), e));
        for (int i = 0; i < c.bodies; ++i)
            ASSERT_TRUE(Ok(PutFile(Connected(true, c.paths, "first").Get(), W("/f" + std::to_string(i)),
                                   "written with the first password", e),
                           e));
        if (!c.keepCheck)
            Store()->nodes.erase(checkFile);
        const std::map<std::u16string, std::string> before = Bodies();
        int taken = 0;
        for (int i = 0; i < c.tries; ++i) {
            KrFileSysPtr fs = Connected(true, c.paths, ("x" + std::to_string(i)).c_str());
            e = Err();
            if (static_cast<EncryptedFileSys*>(fs.Get())->CheckPassword(e.code, e.text))
                ++taken;
        }
        EXPECT_EQ(taken, 0) << "wrong passwords taken";
        EXPECT_TRUE(Bodies() == before) << "a refused check wrote into the folder";
        KrFileSysPtr fs = Connected(true, c.paths, "first");
        e = Err();
        EXPECT_EQ(static_cast<EncryptedFileSys*>(fs.Get())->CheckPassword(e.code, e.text), c.told)
            << e.Text();
        if (!c.told)
            EXPECT_EQ(
                e.Text().rfind("Cannot tell whether the encryption password is right: mem://s/enc holds "
                               "too little written encrypted to tell",
                               0),
                0u)
                << e.Text();
    }
}

// The root rule: the target's root is never encrypted in place; a root of one level or more is
// taken as it is and keeps its plain names on the target.
TEST_F(EncrFs, RootFolderRule) {
    Store()->PutFolder(u"/enc/plain");
    Store()->PutFolder(u"/enc/plain/deeper");
    KrFileSysPtr fs = Connected(true, true);
    Err e;
    for (const char16_t* root : {u"", u"/"}) {
        EXPECT_FALSE(fs->SetRootDir(root, e.code, e.text));
        EXPECT_EQ(e.code, 6u);
        EXPECT_EQ(e.Text(), "Cannot encrypt file system starting at the root folder, use lower level folder");
    }
    ASSERT_TRUE(Ok(fs->SetRootDir(u"/enc/plain/deeper", e.code, e.text), e));
    EXPECT_EQ(S(fs->GetRootDir()), "/enc/plain/deeper");
    ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/f", "x", e), e));
    EXPECT_TRUE(Store()->Exists(u"/enc/plain/deeper" + testutil::U(W(StoredName("pw", u"f")))));
    EXPECT_EQ(S(fs->MakeTargetPath(u"/f")), "mem://s/enc/plain/deeper/f") << "shown with the plain path";
}

// After Disconnect every operation fails with its own text, and nothing reaches a target.
TEST_F(EncrFs, DisconnectedOperations) {
    KrFileSysPtr fs = Connected(true, true);
    fs->Disconnect();
    EXPECT_FALSE(fs->IsConnected());
    Err e;
    CStringW text, owner;
    CNerList<NerFileInfo> items;
    NerFileInfo info;
    DWORD t1 = 0, t2 = 0;
    LONGLONG n1 = 0, n2 = 0, n3 = 0;
    bool drill = false;
    KrExtAttrMap attrs;
    BYTE buf[4];
    DWORD got = 0;
    using Op = std::function<bool()>;
    const std::vector<std::pair<const char*, Op>> ops = {
        {"ListDir", [&] { return fs->ListDir(u"/x", items, e.code, e.text); }},
        {"GetInfo", [&] { return fs->GetInfo(u"/x", info, e.code, e.text); }},
        {"GetFreeDiskSpace", [&] { return fs->GetFreeDiskSpace(u"/x", n1, n2, n3, e.code, e.text); }},
        {"MoveFile", [&] { return fs->MoveFile(u"/x", u"/y", e.code, e.text); }},
        {"MoveFolder", [&] { return fs->MoveFolder(u"/x", u"/y", e.code, e.text); }},
        {"CopyFileFs", [&] { return fs->CopyFileFs(u"/x", u"/y", e.code, e.text); }},
        {"DeleteFile", [&] { return fs->DeleteFile(u"/x", e.code, e.text); }},
        {"MakeFolder", [&] { return fs->MakeFolder(u"/x", e.code, e.text); }},
        {"DeleteFolder", [&] { return fs->DeleteFolder(u"/x", e.code, e.text); }},
        {"DeleteLink", [&] { return fs->DeleteLink(u"/x", e.code, e.text); }},
        {"GetLinkInfo", [&] { return fs->GetLinkInfo(u"/x", text, drill, e.code, e.text); }},
        {"GetLinkTargetInfo", [&] { return fs->GetLinkTargetInfo(u"/x", info, e.code, e.text); }},
        {"CreateLink", [&] { return fs->CreateLink(u"/x", u"/y", e.code, e.text); }},
        {"SetAttributes", [&] { return fs->SetAttributes(u"/x", 0, e.code, e.text); }},
        {"GetFileModTime", [&] { return fs->GetFileModTime(u"/x", t1, t2, e.code, e.text); }},
        {"SetFileModTime", [&] { return fs->SetFileModTime(u"/x", 1, 1, e.code, e.text); }},
        {"GetFolderModTime", [&] { return fs->GetFolderModTime(u"/x", t1, t2, e.code, e.text); }},
        {"SetFolderModTime", [&] { return fs->SetFolderModTime(u"/x", 1, 1, e.code, e.text); }},
        {"SetFileOwner", [&] { return fs->SetFileOwner(u"/x", u"root", e.code, e.text); }},
        {"GetFileACL", [&] { return fs->GetFileACL(u"/x", text, e.code, e.text); }},
        {"SetFileACL", [&] { return fs->SetFileACL(u"/x", u"", e.code, e.text); }},
        {"GetExtendedAttrs", [&] { return fs->GetExtendedAttrs(u"/x", attrs, e.code, e.text); }},
        {"SetExtendedAttrs", [&] { return fs->SetExtendedAttrs(u"/x", attrs, e.code, e.text); }},
        {"PostCopyFolderOperations",
         [&] { return fs->PostCopyFolderOperations(u"/x", text, e.code, e.text); }},
        {"PostCopyFileOperations", [&] { return fs->PostCopyFileOperations(u"/x", text, e.code, e.text); }},
        {"StartMonitoring", [&] { return fs->StartMonitoring(u"/x", e.code, e.text); }},
        {"StopMonitoring", [&] { return fs->StopMonitoring(e.code, e.text); }},
        {"OpenUpload", [&] { return fs->OpenUpload(u"/x", 1, e.code, e.text); }},
        {"UploadBuf", [&] { return fs->UploadBuf("x", 1, e.code, e.text); }},
        {"CloseUpload", [&] { return fs->CloseUpload(true, e.code, e.text); }},
        {"OpenDownload", [&] { return fs->OpenDownload(u"/x", 1, e.code, e.text); }},
        {"DownloadBuf", [&] { return fs->DownloadBuf(buf, 4, got, e.code, e.text); }},
        {"CloseDownload", [&] { return fs->CloseDownload(true, e.code, e.text); }},
        {"SetRootDir", [&] { return fs->SetRootDir(u"/x", e.code, e.text); }},
        {"CheckPassword",
         [&] { return static_cast<EncryptedFileSys*>(fs.Get())->CheckPassword(e.code, e.text); }},
    };
    for (const auto& [name, op] : ops) {
        e = Err();
        EXPECT_FALSE(op()) << name;
        EXPECT_EQ(e.code, 6u) << name;
        EXPECT_EQ(e.Text(), std::string(name) + ": disconnected Target FS");
    }
    EXPECT_EQ(S(fs->MakeTargetPath(u"/x")), "--file system not connected, report to support--");
    EXPECT_EQ(fs->GetTargetFileSys(), fs.Get());
    fs->BeginOperation(); // nothing to begin, and no failure
}

// A transfer still open when the wrapper disconnects is given up on its target.
TEST_F(EncrFs, DisconnectGivesUpAnOpenUpload) {
    KrFileSysPtr fs = Connected(true, false);
    Err e;
    ASSERT_TRUE(Ok(fs->OpenUpload(u"/f", 3, e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->UploadBuf("abc", 3, e.code, e.text), e));
    fs->Disconnect();
    EXPECT_FALSE(Store()->Exists(u"/enc/f"));
}

namespace {

// A store that damages each file it commits, as a faulty disk or a hostile server would.
class DamagingStore : public MemFileSys {
public:
    using MemFileSys::MemFileSys;
    KrFileSys* NewInstance() override { return new DamagingStore(Config()); }
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override {
        if (!MemFileSys::CloseUpload(bCommit, eErr, sErr))
            return false;
        if (bCommit && m_damage) {
            for (auto& [path, node] : ConnectedStore()->nodes)
                if (!node.folder && node.data.size() > 40)
                    node.data[40] ^= 0x01; // one bit of the second cipher block
        }
        return true;
    }
    static inline bool m_damage = true;
};

} // namespace

// With CompareCheckSums a committed upload is read back and compared: a store that changed a
// block (which CBC without a MAC turns into garbled plain text, not into an error) is caught.
TEST(EncrFsCheckSums, UploadsAreReadBackWhenTheSideComparesChecksums) {
    wraptest::WrapRegistry list([](KrFsPrototypeMakers& makers) {
        fstest::MemConfig c;
        c.prefix = u"bad://";
        makers.make[int(KrFsKind::LocalNet)] = [c] { return new DamagingStore(c); };
    });
    MemFileSys::Store(u"s")->PutFolder(u"/enc");
    for (bool compare : {false, true}) {
        KrFileSysPtr fs(KrCreateFileSysForUrl(u"encr://"));
        fs->SetOptionBool(kKrOptEncryptFiles, true);
        fs->SetOptionStringA(kKrOptEncryptPassword, "pw");
        KrConnectInfo conn;
        conn.m_sUrl = u"bad://s/enc";
        Err e;
        ASSERT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e));
        fs->m_Opts.bCompareCheckSums = compare;
        const bool ok = PutFile(fs.Get(), u"/f", Pattern(1000), e);
        EXPECT_EQ(ok, !compare) << e.Text();
        if (compare) {
            EXPECT_EQ(e.code, 6u);
            EXPECT_EQ(e.Text(),
                      "CloseUpload: the stored file does not read back as written (checksums differ)");
        } else {
            std::string back;
            ASSERT_TRUE(Ok(GetFile(fs.Get(), u"/f", back, e), e))
                << "the damage passes every check of the reader";
            EXPECT_NE(back, Pattern(1000));
        }
    }
    // A sound store passes the read-back.
    DamagingStore::m_damage = false;
    KrFileSysPtr fs(KrCreateFileSysForUrl(u"encr://"));
    fs->SetOptionBool(kKrOptEncryptFiles, true);
    fs->SetOptionStringA(kKrOptEncryptPassword, "pw");
    KrConnectInfo conn;
    conn.m_sUrl = u"bad://s/enc";
    Err e;
    ASSERT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e));
    fs->m_Opts.bCompareCheckSums = true;
    EXPECT_TRUE(Ok(PutFile(fs.Get(), u"/f", Pattern(1000), e), e));
    DamagingStore::m_damage = true;
}

// The layer's connect call makes the wrapper for a side whose folder options ask for it, with
// the password decrypted from its stored form; a second connection finds the same names.
TEST(EncrFsResolve, ASideWithEncryptionConnectsThroughTheWrapper) {
    secretstest::TestInstallation install;
    wraptest::WrapRegistry list;
    localtest::Tree tree("kr-encr-side");
    KrConnectInfo side;
    side.m_sUrl = localtest::W("file://" + tree.Path());
    KrFolderOptions opts;
    opts.bEncryptFiles = opts.bEncryptPaths = true;
    Err e;
    ASSERT_TRUE(Ok(opts.SetPassword("side password", e.code, e.text), e));
    KrFileSys* raw = nullptr;
    const bool ok = KrResolveConnectFS(raw, side, opts, nullptr, e.code, e.text);
    KrFileSysPtr fs(raw);
    ASSERT_TRUE(Ok(ok, e));
    ASSERT_NE(dynamic_cast<EncryptedFileSys*>(fs.Get()), nullptr);
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/Docs", e.code, e.text), e));
    ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/Docs/note.txt", "secret words", e), e));
    const std::string stored =
        StoredName("side password", u"Docs").substr(1) + StoredName("side password", u"note.txt");
    EXPECT_TRUE(tree.Exists(stored));
    EXPECT_EQ(tree.Read(stored).find("secret"), std::string::npos);
    EXPECT_EQ(tree.Read(stored).size(), 12u + 32u);

    KrFileSys* raw2 = nullptr;
    KrConnectInfo again;
    again.m_sUrl = side.m_sUrl;
    const bool ok2 = KrResolveConnectFS(raw2, again, opts, nullptr, e.code, e.text);
    KrFileSysPtr second(raw2);
    ASSERT_TRUE(Ok(ok2, e));
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(Ok(second->ListDir(u"/Docs", items, e.code, e.text), e));
    EXPECT_EQ(Names(items), std::vector<std::string>{"note.txt"});
    std::string body;
    ASSERT_TRUE(Ok(GetFile(second.Get(), u"/Docs/note.txt", body, e), e));
    EXPECT_EQ(body, "secret words");
}
