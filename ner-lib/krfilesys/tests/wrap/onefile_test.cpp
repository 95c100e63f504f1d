// The one-file container file system: connection and URLs, each operation, the refusals the tree
// needs, uploads that only a commit puts in place, and the container on disk: read back with
// zcat, encrypted with a password, saved to where it was loaded from, kept whole by a save that
// fails or is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "krfilesys/tests/support/wrap_test_util.h"
#include "krfilesys/wrap/OneFileFileSys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/tests/support/secrets_test_util.h"
#include "platform/atomicfile.h"

using namespace NER;
using wraptest::Err;
using wraptest::GetFile;
using wraptest::Names;
using wraptest::Ok;
using wraptest::Pattern;
using wraptest::PutFile;
using wraptest::S;
using wraptest::W;

namespace {

// Runs the container file system as a client would: a test connects to a box.one that does not
// exist yet, changes the tree through the file system calls, and checks returned codes and texts.
// Changes live in memory until Flush or Disconnect saves them, so tests about the disk save first
// and then look again through a second connection, zcat or the raw bytes. GoogleTest builds the
// fixture anew for each test, so no tree carries over. Refusals are mostly run from tables of
// cases that share one tree, which the refused calls must leave as it was.
class OneFile : public ::testing::Test {
protected:
    std::string Container() const { return m_dir.Path("box.one"); }
    CStringW Url(const std::string& inside = "") const {
        std::string named = Container();
        for (char& c : named)
            c = c == '/' ? '|' : c;
        return W("onefile://" + named + inside);
    }
    // Hands back the file system even when the connect fails, since a GoogleTest ASSERT cannot be
    // used in a function that returns a value. The failure is recorded all the same, and a caller
    // that would go on to use a dead connection checks IsConnected() itself. Tests that expect a
    // refusal call Connect on their own object instead.
    KrFileSysPtr Connect(const CStringW& url, Err& e, const char16_t* password = nullptr) {
        KrFileSysPtr fs(KrCreateFileSysForUrl(u"onefile://"));
        KrConnectInfo conn;
        conn.m_sUrl = url;
        // A null password leaves the record without one, which is how the plain, zcat-readable
        // containers are made.
        if (password) {
            EXPECT_TRUE(conn.SetPasswordPlain(password));
        }
        EXPECT_TRUE(fs->Connect(conn, &m_sink, e.code, e.text));
        return fs;
    }
    // The usual way in: no password, root of the container. It keeps its own Err, so the caller's
    // code and text stay untouched.
    KrFileSysPtr Connect() {
        Err e;
        KrFileSysPtr fs = Connect(Url(), e);
        EXPECT_TRUE(fs->IsConnected()) << e.Text();
        return fs;
    }
    static bool Flush(const KrFileSysPtr& fs, Err& e) { return fs->Flush(e.code, e.text); }
    // Reads the container with an outside tool, so that the format is checked without the code
    // that wrote it. It suits only a container saved without a password.
    std::string Zcat() const { return localtest::ToolOut({"zcat", Container()}); }

    wraptest::WrapRegistry m_list;
    localtest::Tree m_dir{"kr-onefile"};
    // Connections keep reporting here up to their Disconnect. The file systems are locals of the
    // test bodies and are gone before the fixture and this sink are destroyed.
    fstest::RecordingSink m_sink;
};

} // namespace

// Checks what can be asked before any connection, then how URLs are refused, built and taken
// apart. No container is written here.
TEST_F(OneFile, IdentityAndUrls) {
    KrFileSysPtr fs(KrCreateFileSysForUrl(u"onefile://"));
    ASSERT_TRUE(fs);
    EXPECT_EQ(S(fs->GetFsString(kKrPropDisplayName)), "One File");
    EXPECT_EQ(S(fs->GetFsString(kKrPropUrlPrefix)), "onefile://");
    EXPECT_EQ(fs->GetFSpropInt(kKrPropTransferSize), 32768);
    EXPECT_EQ(fs->GetFSpropInt(kKrPropMaxParallel), 0);
    // The ids are plain property numbers; printing the id tells which one of the loop failed.
    for (int id : {26, 29, 31, 32, 35, 36, 37, 100, 110, 118, 121})
        EXPECT_TRUE(fs->GetFSpropBool(id)) << id;
    for (int id : {20, 49, 116})
        EXPECT_FALSE(fs->GetFSpropBool(id)) << id;

    Err e;
    KrConnectInfo conn;
    conn.m_sUrl = u"ftp://host/box.one";
    EXPECT_FALSE(fs->Connect(conn, nullptr, e.code, e.text));
    EXPECT_EQ(e.code, 9u);
    EXPECT_EQ(e.Text(), "Wrong OneFile URL: ftp://host/box.one");
    conn.m_sUrl = u"onefile://";
    EXPECT_FALSE(fs->Connect(conn, nullptr, e.code, e.text));
    EXPECT_EQ(e.Text(), "Wrong OneFile URL: onefile://");

    CNerList<KrConnectInfo> servers;
    // For ListServers the key-file field carries the path of the container. The one server that
    // comes back has the path in URL form, C:/data/box.one turned into C:|data|box.one, while its
    // comment shows the path as it was typed.
    conn.m_sPvtKeyPath = u"C:/data/box.one";
    ASSERT_TRUE(Ok(fs->ListServers(conn, servers, nullptr, e.code, e.text), e));
    ASSERT_EQ(servers.GetCount(), 1u);
    EXPECT_EQ(S(servers.GetHead().m_sUrl), "onefile://C:|data|box.one");
    EXPECT_EQ(S(servers.GetHead().m_sDisplayName), "One File");
    EXPECT_EQ(S(servers.GetHead().m_sComment), "From C:/data/box.one");

    // The root URL and the folder inside the container.
    KrFileSysPtr inside = Connect(Url("/docs/sub/"), e);
    // Neither the container nor /docs/sub exists, and the connection still succeeds. The trailing
    // slash of the URL is dropped from the root folder, and MakeFullUrl puts that folder in front
    // of the path it is given: "/x" becomes /docs/sub/x.
    ASSERT_TRUE(inside->IsConnected()) << e.Text();
    EXPECT_EQ(S(inside->GetRootDir()), "/docs/sub");
    EXPECT_EQ(S(inside->m_sRootText), "One File from: " + Container());
    EXPECT_EQ(S(inside->MakeFullUrl(u"/x")), S(Url("/docs/sub/x")));
}

// A container that does not exist is an empty tree, written at the first flush after a change;
// zcat shows the tree, bodies and all.
TEST_F(OneFile, ANewContainerIsWrittenAtTheFirstChange) {
    KrFileSysPtr fs = Connect();
    Err e;
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(Ok(fs->ListDir(u"", items, e.code, e.text), e));
    EXPECT_TRUE(items.IsEmpty());
    // A flush with nothing to save is a success, not an error, and must not leave an empty
    // container behind.
    ASSERT_TRUE(Ok(Flush(fs, e), e));
    EXPECT_FALSE(m_dir.Exists("box.one")) << "nothing changed, nothing written";
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/Docs", e.code, e.text), e));
    ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/Docs/Grüße.txt", "hello container", e), e));
    ASSERT_TRUE(Ok(Flush(fs, e), e));
    const std::string content = Zcat();
    // Texts are stored as a tag, a length and the bytes, closed by '|'. The root comes first and
    // has an empty name, hence n:0:|.
    EXPECT_EQ(content.rfind("=[i[n:0:|", 0), 0u) << content;
    EXPECT_NE(content.find("[i[n:4:Docs|"), std::string::npos);
    // The length counts UTF-8 bytes, not characters: Grüße.txt has 9 characters, but ü and ß take
    // two bytes each, which makes 11.
    EXPECT_NE(content.find("[i[n:11:Grüße.txt|"), std::string::npos);
    EXPECT_NE(content.find("b:15:hello container|"), std::string::npos);
    fs->Disconnect();

    // A second object has nothing in memory, so what it reads must have come from the disk.
    KrFileSysPtr again = Connect();
    std::string body;
    ASSERT_TRUE(Ok(GetFile(again.Get(), u"/Docs/Grüße.txt", body, e), e));
    EXPECT_EQ(body, "hello container");
}

// Goes through folders, files, links, times and attributes on one small tree: folder /a with file
// /a/f. The refusals run in the middle, and the reads after them show that /a/f still holds its
// text.
TEST_F(OneFile, FilesFoldersAndTheirTexts) {
    KrFileSysPtr fs = Connect();
    Err e;
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/a", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/a", e.code, e.text), e)) << "an existing folder is no failure";
    // Success alone does not tell a new folder from one that was there; this flag does.
    EXPECT_TRUE(fs->m_bCreatedAlready);
    ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/a/f", "text", e.code, e.text), e));
    // A call with its expected failure. The call takes code and text as parameters, so that the
    // loop can hand each case a fresh Err.
    struct Case {
        std::function<bool(DWORD&, CStringW&)> op;
        DWORD code;
        const char* text;
    };
    // In these cases code 17 goes with a path that is not found and code 6 with the other
    // refusals. Names match without regard to case, so /a/F meets the file /a/f, yet the message
    // repeats the caller's spelling. A folder asked for a checksum is reported as a file not
    // found.
    const std::vector<Case> cases = {
        {[&](DWORD& c, CStringW& t) { return fs->MakeFolder(u"/a/f", c, t); }, 6,
         "Cannot create folder, because a file took its name already: /a/f"},
        {[&](DWORD& c, CStringW& t) { return fs->MakeFolder(u"/x/y", c, t); }, 17,
         "Cannot create folder '/x/y': path not found: /x"},
        {[&](DWORD& c, CStringW& t) { return fs->MakeFolder(u"/a/F", c, t); }, 6,
         "Cannot create folder, because a file took its name already: /a/F"},
        {[&](DWORD& c, CStringW& t) { return fs->CreateLink(u"/a/f", u"/x", c, t); }, 6,
         "Cannot create link, because a file took its name already: /a/f"},
        {[&](DWORD& c, CStringW& t) { return fs->CreateLink(u"/a", u"/x", c, t); }, 6,
         "Cannot create link, because a folder took its name already: /a"},
        {[&](DWORD& c, CStringW& t) { return fs->WriteFileFromStr(u"/a", "x", c, t); }, 6,
         "Cannot create file '/a': folder with the same name already exists"},
        {[&](DWORD& c, CStringW& t) {
             CStringA sum;
             ULONGLONG n = 0;
             return fs->GetFileCheckSum(u"/a", 0, sum, n, c, t);
         },
         17, "file not found: /a"},
        {[&](DWORD& c, CStringW& t) {
             CStringA sum;
             ULONGLONG n = 0;
             return fs->GetFileCheckSum(u"/a/f", 1, sum, n, c, t);
         },
         6, "OneFile_FileSys::GetFileCheckSum: non-MD5 checksum not implemented"},
        {[&](DWORD& c, CStringW& t) {
             CStringW target;
             bool drill = true;
             return fs->GetLinkInfo(u"/a/f", target, drill, c, t);
         },
         6, "Not a link: /a/f"},
        {[&](DWORD& c, CStringW& t) { return fs->MakeFolder(u"/a/..", c, t); }, 6,
         "Cannot create folder '/a/..': Refused item name \"..\" from the file system: a name must not be "
         "empty, \".\" or \"..\", nor hold \"/\", \"\\\" or a zero character"},
    };
    for (const Case& c : cases) {
        // Starts each case clean; otherwise the code and text of the case before could pass for
        // those of a call that set none.
        e = Err();
        EXPECT_FALSE(c.op(e.code, e.text)) << c.text;
        EXPECT_EQ(e.code, c.code) << c.text;
        EXPECT_EQ(e.Text(), c.text);
    }
    CStringA text;
    ASSERT_TRUE(Ok(fs->ReadFileToStr(u"/A/F", text, e.code, e.text), e)) << "names compare without case";
    EXPECT_EQ(testutil::A(text), "text");
    CStringA sum;
    ULONGLONG length = 0;
    ASSERT_TRUE(Ok(fs->GetFileCheckSum(u"/a/f", 0, sum, length, e.code, e.text), e));
    // This is the MD5 of the four bytes "text", in upper-case hex.
    EXPECT_EQ(testutil::A(sum), "1CB251EC0D568DE6A929B520C4AED8D1");
    EXPECT_EQ(length, 4u);

    // Links: the target text as given, "dirlink:" making a folder link; WriteFileFromStr over a
    // link makes it a file.
    ASSERT_TRUE(Ok(fs->CreateLink(u"/l", u"dirlink:/a", e.code, e.text), e));
    // Another prefix for comparison: the result is a link as well, but not a folder link, as the
    // checks below show.
    ASSERT_TRUE(Ok(fs->CreateLink(u"/j", u"JUNCTION:/a", e.code, e.text), e));
    NerFileInfo info;
    ASSERT_TRUE(Ok(fs->GetInfo(u"/l", info, e.code, e.text), e));
    EXPECT_TRUE(info.m_bLink && info.m_bFolder && !info.m_bFile);
    ASSERT_TRUE(Ok(fs->GetInfo(u"/j", info, e.code, e.text), e));
    EXPECT_TRUE(info.m_bLink && !info.m_bFolder);
    CStringW target;
    // Starts as true so that the false expected below can only come from the call. The target
    // comes back as /a, without the "dirlink:" that was given.
    bool drill = true;
    ASSERT_TRUE(Ok(fs->GetLinkInfo(u"/l", target, drill, e.code, e.text), e));
    EXPECT_EQ(S(target), "/a");
    EXPECT_FALSE(drill);
    // GetInfo describes the link itself, while this call follows it: the same path /l now answers
    // as a real folder.
    ASSERT_TRUE(Ok(fs->GetLinkTargetInfo(u"/l", info, e.code, e.text), e));
    EXPECT_TRUE(info.IsFolderNotLink());
    ASSERT_TRUE(Ok(fs->CreateLink(u"/l", u"/a/f", e.code, e.text), e)) << "a link is updated in place";
    // Creating the link again without the prefix changed both target and kind, so following it now
    // reaches the file /a/f.
    ASSERT_TRUE(Ok(fs->GetLinkTargetInfo(u"/l", info, e.code, e.text), e));
    EXPECT_TRUE(info.m_bFile);
    ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/j", "now a file", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->GetInfo(u"/j", info, e.code, e.text), e));
    EXPECT_TRUE(info.m_bFile && !info.m_bLink);
    EXPECT_EQ(info.m_nSize, 10);

    // Times and attributes: a change of either time is stored and saved; attributes are not kept
    // but still count as a change.
    ASSERT_TRUE(Ok(Flush(fs, e), e));
    // The modification time is passed first, then the creation time. The two values differ so that
    // a swap would be noticed.
    ASSERT_TRUE(Ok(fs->SetFileModTime(u"/a/f", 1600000000, 1500000000, e.code, e.text), e));
    DWORD mod = 0, cre = 0;
    ASSERT_TRUE(Ok(fs->GetFileModTime(u"/a/f", mod, cre, e.code, e.text), e));
    EXPECT_EQ(mod, 1600000000u);
    EXPECT_EQ(cre, 1500000000u);
    // The flush clears the changed flag. Without it, the IsChanged() check below would pass
    // because of the new times and prove nothing about SetAttributes.
    ASSERT_TRUE(Ok(Flush(fs, e), e));
    auto* one = static_cast<OneFile_FileSys*>(fs.Get());
    ASSERT_TRUE(Ok(fs->SetAttributes(u"/a/f", 1, e.code, e.text), e));
    EXPECT_TRUE(one->IsChanged());
    LONGLONG free1 = 0, total = 0, free2 = 0;
    ASSERT_TRUE(Ok(fs->GetFreeDiskSpace(u"", free1, total, free2, e.code, e.text), e));
    // The file system answers with fixed round figures; they do not depend on the disk that holds
    // the container.
    EXPECT_EQ(free1, 1000000);
    EXPECT_EQ(total, 10000000);
}

// Moves and copies: onto an existing file the record and body are replaced; a copy leaves the si
// text behind; a change of case only is a rename.
TEST_F(OneFile, MovesAndCopies) {
    KrFileSysPtr fs = Connect();
    auto* one = static_cast<OneFile_FileSys*>(fs.Get());
    Err e;
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/d", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/d/src", "source body", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/d/dst", "old", e.code, e.text), e));
    // Sets the si text directly on the record in the tree, to be seen afterwards through GetInfo
    // as the comment "[si:sticky]".
    one->Root()->FindChild(u"d")->FindChild(u"src")->m_sSi = "sticky";

    ASSERT_TRUE(Ok(fs->CopyFileFs(u"/d/src", u"/d/copy", e.code, e.text), e));
    NerFileInfo info;
    ASSERT_TRUE(Ok(fs->GetInfo(u"/d/copy", info, e.code, e.text), e));
    EXPECT_EQ(S(info.m_sComment), "") << "a copy has no si text";
    ASSERT_TRUE(Ok(fs->GetInfo(u"/d/src", info, e.code, e.text), e));
    EXPECT_EQ(S(info.m_sComment), "[si:sticky]");

    // "DST" meets the existing "dst", because names compare without case. The listing then has to
    // show two items and not three, with the new spelling and the moved body.
    ASSERT_TRUE(Ok(fs->MoveFile(u"/d/src", u"/d/DST", e.code, e.text), e));
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(Ok(fs->ListDir(u"/d", items, e.code, e.text), e));
    EXPECT_EQ(Names(items), (std::vector<std::string>{"copy", "DST"}));
    CStringA body;
    ASSERT_TRUE(Ok(fs->ReadFileToStr(u"/d/dst", body, e.code, e.text), e));
    EXPECT_EQ(testutil::A(body), "source body");
    // Relies on the order just checked: DST is the last item of the listing.
    EXPECT_EQ(S(items.GetTail().m_sComment), "[si:sticky]") << "a move keeps the si text";

    // Here the destination resolves to the very folder being moved. It has to count as a rename,
    // not as a move onto an existing item or into its own subtree, both of which are refused
    // below.
    ASSERT_TRUE(Ok(fs->MoveFolder(u"/d", u"/D", e.code, e.text), e));
    items.RemoveAll();
    ASSERT_TRUE(Ok(fs->ListDir(u"", items, e.code, e.text), e));
    EXPECT_EQ(Names(items), std::vector<std::string>{"D"});
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/e", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->MoveFolder(u"/D", u"/e/D2", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->ReadFileToStr(u"/e/D2/copy", body, e.code, e.text), e));
    EXPECT_EQ(testutil::A(body), "source body");

    // A refused move or copy. `op` selects the call: "folder" is MoveFolder, "file" is MoveFile,
    // and any other word is CopyFileFs.
    struct Case {
        const char16_t* op;
        const char16_t* from;
        const char16_t* to;
        DWORD code;
        const char* text;
    };
    // Gives the cases their targets: a folder two levels below /e to move /e into, and a file to
    // collide with.
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/e/D2/inner", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/e/file", "f", e.code, e.text), e));
    // Moving /e to a place beneath itself would cut the subtree off from the root, so it is
    // refused at any depth, be it /e/e or /e/D2/inner/e. The kind must fit the call too: MoveFile
    // does not find a folder, nor MoveFolder a file. The empty path stands for the root.
    for (const Case& c : {
             Case{u"folder", u"/e", u"/e/D2/inner/e", 6,
                  "Cannot move a folder into its own subtree: /e/D2/inner/e"},
             Case{u"folder", u"/e", u"/e/e", 6, "Cannot move a folder into its own subtree: /e/e"},
             Case{u"folder", u"/e/D2", u"/e/file", 6, "Cannot move a folder onto an existing item: /e/file"},
             Case{u"folder", u"/e/D2/inner", u"/e", 6, "Cannot move a folder onto an existing item: /e"},
             Case{u"file", u"/e/file", u"/e/D2", 6, "Cannot replace a folder with a file: /e/D2"},
             Case{u"copy", u"/e/file", u"/e/D2", 6, "Cannot replace a folder with a file: /e/D2"},
             Case{u"folder", u"", u"/x", 6, "Cannot move or copy the root folder of One File FS"},
             Case{u"file", u"/e/D2", u"/x", 17, "file not found: /e/D2"},
             Case{u"folder", u"/e/file", u"/x", 17, "folder not found: /e/file"},
             Case{u"file", u"/e/file", u"/nowhere/x", 17, "Destination folder not found: /nowhere"},
         }) {
        e = Err();
        const std::u16string op = c.op;
        const bool ok = op == u"folder" ? fs->MoveFolder(c.from, c.to, e.code, e.text)
                        : op == u"file" ? fs->MoveFile(c.from, c.to, e.code, e.text)
                                        : fs->CopyFileFs(c.from, c.to, e.code, e.text);
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(e.code, c.code) << c.text;
        EXPECT_EQ(e.Text(), c.text);
    }
    // A file deep in the moved folder is still reachable, so the refused calls neither detached
    // nor emptied anything on the way to it.
    ASSERT_TRUE(Ok(fs->ReadFileToStr(u"/e/D2/copy", body, e.code, e.text), e)) << "the tree is whole";
}

// Deleting: DeleteFile any kind with its whole subtree, DeleteFolder an empty folder or a file;
// never the root.
TEST_F(OneFile, Deleting) {
    KrFileSysPtr fs = Connect();
    Err e;
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/a", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->MakeFolder(u"/a/b", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/a/b/f", "x", e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/g", "x", e.code, e.text), e));
    // A folder delete takes only an empty folder, so that nothing that arrived since goes with it.
    EXPECT_FALSE(fs->DeleteFolder(u"/a", e.code, e.text));
    // A folder that is not empty has a code of its own, unlike the 6 for the root and the 17 for a
    // missing path.
    EXPECT_EQ(e.code, 21u);
    CStringA left;
    ASSERT_TRUE(Ok(fs->ReadFileToStr(u"/a/b/f", left, e.code, e.text), e))
        << "the refused delete took nothing";
    e = Err();
    ASSERT_TRUE(Ok(fs->DeleteFile(u"/a", e.code, e.text), e)) << "a folder goes with DeleteFile as well";
    ASSERT_TRUE(Ok(fs->DeleteFolder(u"/g", e.code, e.text), e));
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(Ok(fs->ListDir(u"", items, e.code, e.text), e));
    EXPECT_TRUE(items.IsEmpty());
    e = Err();
    // The empty path is the root. By now the tree is empty, so the refusal cannot come from the
    // rule about folders with content.
    EXPECT_FALSE(fs->DeleteFolder(u"", e.code, e.text));
    EXPECT_EQ(e.code, 6u);
    EXPECT_EQ(e.Text(), "Cannot delete the root folder of One File FS");
    e = Err();
    EXPECT_FALSE(fs->DeleteLink(u"/none", e.code, e.text));
    EXPECT_EQ(e.code, 17u);
    EXPECT_EQ(e.Text(), "path not found: /none");
}

// Handles: write modes create and empty, reading past the end gives nothing, positions move,
// the length can be set, a handle on a deleted item fails instead of reaching freed memory,
// and a folder is never opened as a file.
TEST_F(OneFile, FilesByHandle) {
    KrFileSysPtr fs = Connect();
    Err e;
    ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/f", "0123456789", e.code, e.text), e));
    // The caller picks the handle number, and later calls name the open file by it.
    ASSERT_TRUE(Ok(fs->OpenFile(7, u"/f", kKrOpenRead | kKrOpenExisting, e.code, e.text), e));
    char buf[16];
    DWORD got = 0;
    // Position 8 of a 10-byte file leaves two bytes, so a read of 16 gives "89" and still
    // succeeds. The next read starts at the end and reports success with zero bytes, which is how
    // a reader learns that the file is finished.
    ASSERT_TRUE(Ok(fs->SetFilePosn(7, 8, e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->ReadBuf(7, buf, 16, got, e.code, e.text), e));
    EXPECT_EQ(std::string(buf, got), "89");
    ASSERT_TRUE(Ok(fs->ReadBuf(7, buf, 16, got, e.code, e.text), e));
    EXPECT_EQ(got, 0u);
    // A position far past the end is allowed; a read from there gives nothing, and is not an
    // error.
    ASSERT_TRUE(Ok(fs->SetFilePosn(7, 100, e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->ReadBuf(7, buf, 16, got, e.code, e.text), e));
    EXPECT_EQ(got, 0u);
    CStringA crc;
    ASSERT_TRUE(Ok(fs->SetFilePosn(7, 0, e.code, e.text), e));
    // Reads three bytes from the current position and returns the MD5 of them instead of the
    // bytes. Hence the return to position 0 just before.
    ASSERT_TRUE(Ok(fs->ReadBufCrc(7, crc, 3, got, e.code, e.text), e));
    EXPECT_EQ(testutil::A(crc), testutil::A(NerMd5Hex(CStringA("012"))));
    ASSERT_TRUE(Ok(fs->CloseFile(7, e.code, e.text), e));

    ASSERT_TRUE(Ok(fs->OpenFile(8, u"/f", kKrOpenWrite | kKrOpenAlways, e.code, e.text), e));
    NerFileInfo info;
    ASSERT_TRUE(Ok(fs->GetInfo(u"/f", info, e.code, e.text), e));
    EXPECT_EQ(info.m_nSize, 0) << "opening for writing empties the file";
    // The file is empty at this point, so writing two bytes at position 4 has to fill the gap with
    // zeros. The body becomes 4 + 2 = 6 bytes, and the position moves on to 6.
    ASSERT_TRUE(Ok(fs->SetFilePosn(8, 4, e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->WriteBuf(8, "ab", 2, e.code, e.text), e));
    LONGLONG pos = 0;
    ASSERT_TRUE(Ok(fs->GetFilePosn(8, pos, e.code, e.text), e));
    EXPECT_EQ(pos, 6);
    CStringA body;
    ASSERT_TRUE(Ok(fs->ReadFileToStr(u"/f", body, e.code, e.text), e));
    // The explicit length is needed: built from the literal alone, the string would end at its
    // first zero byte.
    EXPECT_EQ(testutil::A(body), std::string("\0\0\0\0ab", 6));
    ASSERT_TRUE(Ok(fs->SetFileLength(8, 3, e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->GetInfo(u"/f", info, e.code, e.text), e));
    EXPECT_EQ(info.m_nSize, 3) << "the record follows the body";
    // Setting the length by path works while handle 8 is still open on the same file, and a length
    // above the current one extends it, here from 3 to 5.
    ASSERT_TRUE(Ok(fs->SetFileLengthByName(u"/f", 5, 0, e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->ReadFileToStr(u"/f", body, e.code, e.text), e));
    EXPECT_EQ(body.GetLength(), 5);

    ASSERT_TRUE(Ok(fs->OpenFile(9, u"/new", kKrOpenWrite | kKrOpenCreateAlways, e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->GetInfo(u"/new", info, e.code, e.text), e));
    EXPECT_TRUE(info.m_bFile);
    EXPECT_NE(info.m_nCreTime, 0u);
    // Deletes the file while handle 9 is open on it. From here on handle 9 has to behave like a
    // number that was never opened, as the first cases below expect.
    ASSERT_TRUE(Ok(fs->DeleteFile(u"/new", e.code, e.text), e));
    struct Case {
        std::function<bool(DWORD&, CStringW&)> op;
        const char* text;
    };
    LONGLONG p = 0;
    // Handle 8 is still open, so its cases fail for the bad number alone. A negative position or
    // length is refused, and kOneFileMaxBody itself is already too long. The last case opens the
    // root, whose empty path leaves nothing after the colon in the message.
    const std::vector<Case> cases = {
        {[&](DWORD& c, CStringW& t) { return fs->WriteBuf(9, "x", 1, c, t); },
         "OneFile FS: no file is open under handle 9"},
        {[&](DWORD& c, CStringW& t) { return fs->ReadBuf(9, buf, 1, got, c, t); },
         "OneFile FS: no file is open under handle 9"},
        {[&](DWORD& c, CStringW& t) { return fs->GetFilePosn(12345, p, c, t); },
         "OneFile FS: no file is open under handle 12345"},
        {[&](DWORD& c, CStringW& t) { return fs->SetFilePosn(8, -1, c, t); },
         "OneFile FS: negative file position"},
        {[&](DWORD& c, CStringW& t) { return fs->SetFileLength(8, -1, c, t); },
         "OneFile FS: negative file length"},
        {[&](DWORD& c, CStringW& t) { return fs->SetFileLength(8, kOneFileMaxBody, c, t); },
         "File too long for One File FS"},
        {[&](DWORD& c, CStringW& t) { return fs->OpenFile(10, u"", kKrOpenRead, c, t); },
         "Cannot open a folder as a file: "},
    };
    for (const Case& c : cases) {
        e = Err();
        EXPECT_FALSE(c.op(e.code, e.text)) << c.text;
        EXPECT_EQ(e.code, 6u) << c.text;
        EXPECT_EQ(e.Text(), c.text);
    }
    // Handle 9 lost its file above, yet closing it is a success, so a caller can clean up without
    // knowing what became of the item.
    EXPECT_TRUE(Ok(fs->CloseFile(9, e.code, e.text), e)) << "closing always succeeds";
    e = Err();
    EXPECT_FALSE(fs->OpenFile(11, u"/missing", kKrOpenRead | kKrOpenExisting, e.code, e.text));
    EXPECT_EQ(e.code, 17u);
}

// The largest body is one byte under 36 MiB, by handle, by upload and by text.
TEST_F(OneFile, BodiesStayUnder36MiB) {
    KrFileSysPtr fs = Connect();
    Err e;
    // The limit is exclusive: 36 * 1024 * 1024 is 37748736, and the longest body has 37748735
    // bytes.
    const std::string most(static_cast<size_t>(kOneFileMaxBody - 1), 'm');
    ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/big", most, {1 << 20}, e), e));
    NerFileInfo info;
    ASSERT_TRUE(Ok(fs->GetInfo(u"/big", info, e.code, e.text), e));
    EXPECT_EQ(info.m_nSize, 37748735);
    ASSERT_TRUE(Ok(fs->OpenFile(3, u"/big", kKrOpenWrite | kKrOpenExisting, e.code, e.text), e));
    // The write checks where it would end, not how much it writes: one byte at position 37748735
    // would make the body 37748736 long, which is the limit itself.
    ASSERT_TRUE(Ok(fs->SetFilePosn(3, kOneFileMaxBody - 1, e.code, e.text), e));
    EXPECT_FALSE(fs->WriteBuf(3, "x", 1, e.code, e.text));
    EXPECT_EQ(e.Text(), "File too long for One File FS");
    e = Err();
    EXPECT_FALSE(PutFile(fs.Get(), u"/bigger", most + "x", {1 << 20}, e));
    EXPECT_EQ(e.Text(), "File too long for One File FS");
    EXPECT_FALSE(fs->GetInfo(u"/bigger", info, e.code, e.text)) << "the refused upload left nothing";
    e = Err();
    EXPECT_FALSE(fs->WriteFileFromStr(
        u"/text", CStringA((most + "x").c_str(), static_cast<int>(most.size() + 1)), e.code, e.text));
    EXPECT_EQ(e.Text(), "File too long for One File FS");
}

// Only a commit puts an upload's body in place: an upload given up, or refused, leaves the file
// as it was, and a download reads what was committed.
TEST_F(OneFile, UploadsReplaceTheBodyOnlyAtTheirCommit) {
    KrFileSysPtr fs = Connect();
    auto* one = static_cast<OneFile_FileSys*>(fs.Get());
    Err e;
    ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/f", "first version", e), e));
    // Saves now to clear the changed flag, so that the check after the abandoned upload sees only
    // what that upload did.
    ASSERT_TRUE(Ok(Flush(fs, e), e));
    ASSERT_TRUE(Ok(fs->OpenUpload(u"/f", 100, e.code, e.text), e));
    // Only 17 of the announced 100 bytes arrive. They stay apart from the file, so the download
    // that runs while the upload is open still gets the first version.
    ASSERT_TRUE(Ok(fs->UploadBuf("half of a new ver", 17, e.code, e.text), e));
    std::string body;
    ASSERT_TRUE(Ok(GetFile(fs.Get(), u"/f", body, e), e));
    EXPECT_EQ(body, "first version") << "an upload in progress is not the file yet";
    // False gives the upload up. The call itself succeeds, since giving up is a normal end and not
    // a failure.
    ASSERT_TRUE(Ok(fs->CloseUpload(false, e.code, e.text), e));
    ASSERT_TRUE(Ok(GetFile(fs.Get(), u"/f", body, e), e));
    EXPECT_EQ(body, "first version");
    EXPECT_FALSE(one->IsChanged()) << "an abandoned upload changes nothing";
    ASSERT_TRUE(Ok(fs->OpenUpload(u"/new", 3, e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->CloseUpload(false, e.code, e.text), e));
    NerFileInfo info;
    EXPECT_FALSE(fs->GetInfo(u"/new", info, e.code, e.text)) << "nor makes a file";

    // One path has no parent folder and the other is the root; both must be refused at the open,
    // before any data is sent.
    for (const char16_t* path : {u"/missing/f", u""}) {
        e = Err();
        EXPECT_FALSE(fs->OpenUpload(path, 1, e.code, e.text)) << S(path);
    }
    ASSERT_TRUE(Ok(PutFile(fs.Get(), u"/f", "second", e), e));
    ASSERT_TRUE(Ok(fs->OpenDownload(u"/f", 6, e.code, e.text), e));
    // With a download open, handle 0 answers for the file being downloaded: "second" has 6 bytes.
    ASSERT_TRUE(Ok(fs->GetInfoByHandle(0, info, e.code, e.text), e));
    EXPECT_EQ(info.m_nSize, 6);
    ASSERT_TRUE(Ok(fs->CloseDownload(true, e.code, e.text), e));
}

// Names and bodies of any bytes survive a save and a load; so do times and si texts.
TEST_F(OneFile, SaveAndLoadKeepEverything) {
    Err e;
    // 0xDC81 is half of a surrogate pair standing alone, which strict UTF-8 cannot express. The
    // name has to come back exactly, or the reads below would not find the file.
    const CStringW odd = CStringW(u"/odd-") + char16_t(0xDC81) + u"-Ünï ☃";
    // The body opens with a zero byte, hence the explicit length 3. A save that treated bodies as
    // C strings or as text would damage it.
    const std::string binary = std::string("\0\x01\xFF", 3) + Pattern(100000);
    {
        KrFileSysPtr fs = Connect();
        ASSERT_TRUE(Ok(fs->MakeFolder(u"/Folder", e.code, e.text), e));
        ASSERT_TRUE(Ok(PutFile(fs.Get(), odd, binary, {7777}, e), e));
        ASSERT_TRUE(Ok(fs->SetFileModTime(odd, 1234567890, 1111111111, e.code, e.text), e));
        // The si text is written straight into the record. The calls above have already changed
        // the tree, so the save at Disconnect takes it along.
        static_cast<OneFile_FileSys*>(fs.Get())->Root()->FindChild(u"Folder")->m_sSi = "kept";
        fs->Disconnect(); // saves
    }
    KrFileSysPtr fs = Connect();
    std::string body;
    ASSERT_TRUE(Ok(GetFile(fs.Get(), odd, body, 4096, e), e));
    // Compared as a bool so that a failure does not print the whole binary body.
    EXPECT_TRUE(body == binary);
    DWORD mod = 0, cre = 0;
    ASSERT_TRUE(Ok(fs->GetFileModTime(odd, mod, cre, e.code, e.text), e));
    EXPECT_EQ(mod, 1234567890u);
    EXPECT_EQ(cre, 1111111111u);
    NerFileInfo info;
    ASSERT_TRUE(Ok(fs->GetInfo(u"/Folder", info, e.code, e.text), e));
    EXPECT_EQ(S(info.m_sComment), "[si:kept]");
}

// With a password the container is gzip over the encrypted stream, under the clear password:
// another password fails at the open, no password sees no gzip at all.
TEST_F(OneFile, APasswordEncryptsTheContainer) {
    // Declared first, so it is destroyed after the connections made in this test.
    secretstest::TestInstallation install;
    Err e;
    {
        KrFileSysPtr fs = Connect(Url(), e, u"box secret");
        ASSERT_TRUE(fs->IsConnected()) << e.Text();
        ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/visible?", "plain words inside", e.code, e.text), e));
        ASSERT_TRUE(Ok(Flush(fs, e), e));
    }
    const std::string raw = m_dir.Read("box.one");
    EXPECT_EQ(raw.find("plain words"), std::string::npos);
    // 1F 8B are the two bytes a gzip file begins with. They must not show, because the encryption
    // lies outside the compression.
    EXPECT_FALSE(raw.size() > 2 && raw[0] == '\x1f' && raw[1] == '\x8b') << "not readable as gzip";
    // The key is the password itself: a stream opened with it reads the content.
    CNerStreamPtr stream;
    ASSERT_TRUE(Ok(NerOpenReadStream(W(Container()), true, "box secret", stream, e.code, e.text), e));
    BYTE first = 0;
    ASSERT_TRUE(stream->GetChar(first, e.code, e.text));
    // '=' is the first character of the saved tree, as in "=[i[n:0:|", so the stream was both
    // decrypted and unpacked.
    EXPECT_EQ(first, '=');
    stream.Reset();

    // Built by hand because the fixture's Connect expects success.
    KrFileSysPtr wrong(KrCreateFileSysForUrl(u"onefile://"));
    KrConnectInfo conn;
    conn.m_sUrl = Url();
    ASSERT_TRUE(conn.SetPasswordPlain(u"other"));
    e = Err();
    EXPECT_FALSE(wrong->Connect(conn, nullptr, e.code, e.text));
    // rfind with position 0 only tests how the text begins; the reason that follows the prefix is
    // left open.
    EXPECT_EQ(
        e.Text().rfind("Cannot open one file: " + Container() + ": Likely a wrong decryption password: ", 0),
        0u)
        << e.Text();
    EXPECT_FALSE(wrong->IsConnected());
    CNerList<NerFileInfo> items;
    e = Err();
    // After the failed connect the calls say that there is no connection. An empty listing would
    // look like an empty container, and a later save could then replace the real one.
    EXPECT_FALSE(wrong->ListDir(u"", items, e.code, e.text));
    EXPECT_EQ(e.Text(), "OneFile FS is not connected");

    // The attempt with the other password left the container as it was: the right one still reads
    // it.
    KrFileSysPtr right = Connect(Url(), e, u"box secret");
    CStringA text;
    ASSERT_TRUE(Ok(right->ReadFileToStr(u"/visible?", text, e.code, e.text), e));
    EXPECT_EQ(testutil::A(text), "plain words inside");
}

// A container named by a file:// URL is saved where it was loaded from, whatever the record's
// key-file field says.
TEST_F(OneFile, SavesGoWhereTheContainerWasLoadedFrom) {
    Err e;
    KrFileSysPtr fs(KrCreateFileSysForUrl(u"onefile://"));
    KrConnectInfo conn;
    conn.m_sUrl = W("file://" + Container());
    // The field that names the container for ListServers points elsewhere here. It must decide
    // neither where the tree is loaded from nor where it is saved to.
    conn.m_sPvtKeyPath = W(m_dir.Path("elsewhere.one"));
    ASSERT_TRUE(Ok(fs->Connect(conn, nullptr, e.code, e.text), e));
    ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/f", "x", e.code, e.text), e));
    ASSERT_TRUE(Ok(Flush(fs, e), e));
    EXPECT_TRUE(m_dir.Exists("box.one"));
    EXPECT_FALSE(m_dir.Exists("elsewhere.one"));
    EXPECT_EQ(S(static_cast<OneFile_FileSys*>(fs.Get())->ContainerPath()), Container());
}

// A save that fails keeps the changed flag (the next flush saves) and the old container; at
// Disconnect the failure is told to the sink.
TEST_F(OneFile, AFailedSaveIsReportedAndKeepsTheChanges) {
    Err e;
    KrFileSysPtr fs = Connect();
    ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/f", "first", e.code, e.text), e));
    ASSERT_TRUE(Ok(Flush(fs, e), e));
    const std::string saved = m_dir.Read("box.one");
    ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/f", "second", e.code, e.text), e));
    // Makes the rename fail with EIO and lets the other steps through with 0. The new content is
    // thus written in full, and only the step that would put it in place is refused.
    struct Failing {
        static int Hook(NerAtomicFileCall call, const char*, void*) {
            return call == NerAtomicFileCall::Rename ? EIO : 0;
        }
    };
    // The hook stays set until it is cleared, and would make later saves fail as well. Between
    // here and its removal there are only EXPECT checks, which do not leave the test early.
    NerSetAtomicFileHookForTests(&Failing::Hook, nullptr);
    e = Err();
    EXPECT_FALSE(Flush(fs, e));
    EXPECT_EQ(e.Text().rfind("closing one file: ", 0), 0u) << e.Text();
    EXPECT_TRUE(static_cast<OneFile_FileSys*>(fs.Get())->IsChanged());
    EXPECT_TRUE(m_dir.Read("box.one") == saved) << "the old container stays whole";
    // The tree is still changed, so Disconnect tries to save again and meets the same hook. This
    // is why the hook is taken off only afterwards.
    fs->Disconnect();
    NerSetAtomicFileHookForTests(nullptr, nullptr);
    EXPECT_TRUE(m_sink.HasMessage("1:OneFile FS: cannot save " + Container() +
                                  "; the changes of this connection are lost: closing one file: "))
        << (m_sink.m_messages.empty() ? "" : m_sink.m_messages.back());
    EXPECT_TRUE(m_dir.Read("box.one") == saved);
    // The one entry is box.one itself, even after two failed saves.
    EXPECT_EQ(localtest::CountEntries(m_dir.Path()), 1) << "no temporary file is left";

    // The first connection has lost its changes, so a new one loads the old container and shows
    // that it can still be saved to.
    KrFileSysPtr again = Connect();
    ASSERT_TRUE(Ok(again->WriteFileFromStr(u"/f", "third", e.code, e.text), e));
    ASSERT_TRUE(Ok(Flush(again, e), e));
    CStringA text;
    KrFileSysPtr reread = Connect();
    ASSERT_TRUE(Ok(reread->ReadFileToStr(u"/f", text, e.code, e.text), e));
    EXPECT_EQ(testutil::A(text), "third");
}

// A save killed with SIGKILL at any step, before its rename, leaves the old container as it was.
TEST_F(OneFile, ASaveKilledMidwayLeavesTheOldContainer) {
    Err e;
    {
        KrFileSysPtr fs = Connect();
        ASSERT_TRUE(Ok(fs->WriteFileFromStr(u"/old", "the old tree", e.code, e.text), e));
        ASSERT_TRUE(Ok(Flush(fs, e), e));
    }
    const std::string saved = m_dir.Read("box.one");
    for (NerAtomicFileCall step :
         {NerAtomicFileCall::Write, NerAtomicFileCall::Sync, NerAtomicFileCall::Rename}) {
        // The save runs in a child process, so that the kill takes the child and the test lives on
        // to look at the disk. The hook is set in the child's own memory and does not touch the
        // parent.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The hook is a plain function pointer, so its lambda cannot capture. A static
            // variable can be used without a capture and carries the step into it.
            static NerAtomicFileCall s_step;
            s_step = step;
            NerSetAtomicFileHookForTests(
                [](NerAtomicFileCall call, const char*, void*) {
                    // SIGKILL cannot be caught, so no destructor or clean-up code runs, much as if
                    // the process had been killed from outside in the middle of the save.
                    if (call == s_step)
                        ::kill(::getpid(), SIGKILL);
                    return 0;
                },
                nullptr);
            KrFileSysPtr fs = Connect();
            DWORD code = 0;
            CStringW text;
            // The results of this write and of the flush are not looked at: the child is expected
            // to die inside the flush, and the parent judges by how it ended.
            fs->WriteFileFromStr(u"/new", CStringA(Pattern(3000000).c_str(), 3000000), code, text);
            fs->Flush(code, text);
            ::_exit(3); // never reached: the hook kills the save
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Proves that the save got as far as this step. Had the hook not met it, the child would
        // have ended with exit code 3 and not by a signal.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << int(step);
        EXPECT_TRUE(m_dir.Read("box.one") == saved) << "step " << int(step);
        // Loads the container as a user would after the crash. The tree holds "old" and no trace
        // of "new", whichever step the save was cut off at.
        KrFileSysPtr fs = Connect();
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(Ok(fs->ListDir(u"", items, e.code, e.text), e));
        EXPECT_EQ(Names(items), std::vector<std::string>{"old"});
    }
}
