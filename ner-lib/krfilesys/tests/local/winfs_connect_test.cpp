#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/local/WinFileSysInternal.h"
#include "krfilesys/tests/support/winfs_test_util.h"
#include "portable/system/ner-pathvars.h"
#include "platform/errors.h"
#include "platform/tests/users_test_util.h"

using namespace NER;
using localtest::S;
using localtest::ToolOut;
using localtest::Tree;
using localtest::W;
using NER::WinFileSysTestAccess;
using winfstest::Connected;
using winfstest::Err;
using winfstest::Ok;

namespace {

// Connects with nothing but the URL filled in, and returns the result of Connect itself, so that
// refusals can be tested as well; code and text land in e.
bool ConnectUrl(WinFileSys& fs, const CStringW& url, Err& e, ICopyProgress* sink = nullptr) {
    KrConnectInfo conn;
    conn.m_sUrl = url;
    return fs.Connect(conn, sink, e.code, e.text);
}

std::string Host() {
    return S(NerGetComputerName());
}

} // namespace

TEST(WinFileSysConnect, TheComputerRoot) {
    // Two and three slashes both mean the computer root, and MakeFullUrl writes it back with two.
    for (const char16_t* url : {u"file://", u"file:///"}) {
        WinFileSys fs;
        Err e;
        ASSERT_TRUE(Ok(ConnectUrl(fs, url, e), e)) << S(url);
        EXPECT_TRUE(fs.IsConnected());
        EXPECT_EQ(S(fs.m_sRootText), "Computer");
        // The computer root has no folder of its own, so there is neither a native path nor a
        // string 23 to give.
        EXPECT_TRUE(fs.GetNativePath().IsEmpty());
        EXPECT_TRUE(fs.GetFsString(23).IsEmpty());
        EXPECT_EQ(S(fs.MakeFullUrl(u"")), "file://");
        EXPECT_EQ(S(fs.MakeFullUrl(u"/home")), "file:///home");
        EXPECT_EQ(fs.m_nCloseness, 4);
    }
}

TEST(WinFileSysConnect, AFolderAndItsPathForms) {
    Tree t;
    t.Folder("sub");
    WinFileSys fs;
    Err e;
    // The URL ends in "/" on purpose: the root is expected without it, so that joining "/a/b"
    // gives a single slash.
    ASSERT_TRUE(Ok(ConnectUrl(fs, CStringW(u"file://") + W(t.Path()) + u"/", e), e));
    EXPECT_EQ(S(fs.m_sRootUrlPrefix), "file://");
    EXPECT_EQ(S(fs.GetRootDir()), t.Path());
    EXPECT_EQ(S(fs.GetFsString(23)), "file://" + t.Path());
    EXPECT_EQ(S(fs.MakeFullUrl(u"/a/b")), "file://" + t.Path("a/b"));
    EXPECT_EQ(S(fs.MakeFullPath(u"/a/b")), t.Path("a/b"));
    EXPECT_EQ(S(fs.MakeTargetPath(u"/a\\b")), t.Path("a\\b")) << "a backslash is part of a name";
    // With -T findmnt looks up the mount that holds the path, so the native path is the mount
    // point and not the connected folder.
    EXPECT_EQ(S(fs.GetNativePath()), ToolOut({"findmnt", "-n", "-o", "TARGET", "-T", t.Path()}));
    const std::string type = ToolOut({"findmnt", "-n", "-o", "FSTYPE", "-T", t.Path()});
    const std::string source = ToolOut({"findmnt", "-n", "-o", "SOURCE", "-T", t.Path()});
    EXPECT_EQ(S(fs.m_sRootText), t.Path() + " " + type);
    // rfind with position 0 compares the start only. What follows "flags=" depends on how the
    // volume is mounted and is left unchecked.
    EXPECT_EQ(S(fs.m_sConnDetails).rfind("type=" + type + " vol=" + source + " flags=", 0), 0u)
        << S(fs.m_sConnDetails);
    EXPECT_EQ(fs.m_nCloseness, 4);

    fs.Disconnect();
    EXPECT_FALSE(fs.IsConnected());
    EXPECT_TRUE(fs.GetFsString(23).IsEmpty());
    // Without a connection the method has no error to return, so the message itself comes back
    // where a URL would be.
    EXPECT_EQ(S(fs.MakeFullUrl(u"/a")), "--Windows file system not connected, report to support--");
}

TEST(WinFileSysConnect, ThisComputerByNameAndNoOther) {
    Tree t;
    std::string host = Host();
    std::string upper = host;
    // toupper is undefined for a negative char, hence the cast to unsigned char first.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    WinFileSys fs;
    Err e;
    ASSERT_TRUE(Ok(ConnectUrl(fs, W("file://=" + upper + t.Path()), e), e));
    EXPECT_EQ(S(fs.m_sRootUrlPrefix), "file://=" + upper) << "the name as written";
    EXPECT_EQ(S(fs.MakeFullPath(u"/x")), t.Path("x"));

    WinFileSys other;
    EXPECT_FALSE(ConnectUrl(other, W("file://=KR-OTHER-PC" + t.Path()), e));
    EXPECT_EQ(e.code, 6u);
    EXPECT_EQ(e.Text(), "Wrong computer: expected 'KR-OTHER-PC', got '" + host + "'");
    // A path naming another computer never resolves to this one's folder either.
    CStringW local;
    // This takes a whole URL and checks the computer in it again, although fs itself is connected
    // to the right one.
    EXPECT_FALSE(fs.ResolveLocalPath(W("file://=KR-OTHER-PC/etc"), true, true, local, e.code, e.text));
    EXPECT_EQ(e.Text(), "Wrong computer: expected 'KR-OTHER-PC', got '" + host + "'");
}

TEST(WinFileSysConnect, RefusedUrls) {
    struct Case {
        const char16_t* url;
        const char* text;
    } cases[] = {
        {u"smb://srv/share", "Not Windows File System URL: smb://srv/share"},
        {u"file://C:/data", "Bad WinFS path: C:/data"},
        {u"file:///C:/data", "wrong disk designation: C:/data"},
        {u"file:///d:", "wrong disk designation: d:"},
        {u"file:///=KrNoSuchLabel42:/x", "portable volume not found: =KrNoSuchLabel42:/x"},
    };
    for (const Case& c : cases) {
        WinFileSys fs;
        Err e;
        EXPECT_FALSE(ConnectUrl(fs, c.url, e)) << S(c.url);
        EXPECT_EQ(e.code, 6u) << S(c.url);
        EXPECT_EQ(e.Text(), c.text);
        EXPECT_FALSE(fs.IsConnected());
    }
}

TEST(WinFileSysConnect, UsersHomeFolders) {
    usertest::Folder folder;
    ::mkdir(folder.Path("home").c_str(), 0755);
    ::mkdir(folder.Path("home/docs").c_str(), 0755);
    // The "@" in the account line stands for the temporary folder, so the home of kruser is its
    // "home" subfolder.
    usertest::AccountFiles accounts(folder, "kruser:x:4321:4321:Kr User:@/home:/bin/sh\n",
                                    "kruser:x:4321:\n");
    WinFileSys fs;
    Err e;
    ASSERT_TRUE(Ok(ConnectUrl(fs, u"file:///~kruser/docs", e), e));
    // The root keeps the "~kruser" form it was given. The home folder is put in only where a
    // usable path is needed, as in string 23 and MakeTargetPath.
    EXPECT_EQ(S(fs.GetRootDir()), "/~kruser/docs");
    EXPECT_EQ(S(fs.GetFsString(23)), "file://" + folder.Path("home/docs"));
    EXPECT_EQ(S(fs.MakeTargetPath(u"/f")), folder.Path("home/docs/f"));
    EXPECT_EQ(S(fs.MakeFullPath(u"/f")), "~kruser/docs/f") << "unresolved";

    WinFileSys none;
    EXPECT_FALSE(ConnectUrl(none, u"file:///~krnosuchuser/docs", e));
    EXPECT_EQ(e.Text().rfind("bad ~user path: file:///~krnosuchuser/docs: ", 0), 0u) << e.Text();
}

TEST(WinFileSysConnect, PathsBelowTheComputerRoot) {
    usertest::Folder folder;
    ::mkdir(folder.Path("h").c_str(), 0755);
    usertest::AccountFiles accounts(folder, "kruser:x:4321:4321::@/h:/bin/sh\n", "kruser:x:4321:\n");
    WinFileSys fs;
    Err e;
    ASSERT_TRUE(Ok(ConnectUrl(fs, u"file://", e), e));
    // The member local has two uses: the expected path when ok is true, the expected error text
    // when it is false.
    struct Case {
        const char16_t* rel;
        bool resolveUser;
        bool ok;
        std::string local;
        DWORD code;
    } cases[] = {
        {u"", true, true, "", 0},
        {u"/", true, true, "", 0},
        {u"/home/x", true, true, "/home/x", 0},
        {u"//home/x", true, true, "/home/x", 0},
        {u"/odd\\name", true, true, "/odd\\name", 0},
        {u"/~kruser/a", true, true, folder.Path("h/a"), 0},
        {u"/~kruser/a", false, true, "~kruser/a", 0},
        {u"/C:/x", true, false, "wrong disk designation: C:/x", 6},
        {u"/a/../etc", true, false, "path holds a \".\" or \"..\" component or a zero character: /a/../etc",
         6},
        {u"/a/./b", true, false, "path holds a \".\" or \"..\" component or a zero character: /a/./b", 6},
    };
    // The rows show the rules: "//home/x" loses its extra slash, a backslash stays as part of the
    // name, and "/~kruser/a" becomes the "h/a" folder when resolveUser is set but "~kruser/a" when
    // it is not. A "." or ".." component is refused, not folded away.
    for (const Case& c : cases) {
        CStringW local;
        Err r;
        const bool ok = fs.ToLocalPath(c.rel, c.resolveUser, true, local, r.code, r.text);
        EXPECT_EQ(ok, c.ok) << S(c.rel) << ": " << r.Text();
        EXPECT_EQ(ok ? S(local) : r.Text(), c.local) << S(c.rel);
        if (!ok)
            EXPECT_EQ(r.code, c.code) << S(c.rel);
    }
    CStringW local;
    // A path without a leading slash gives code 17, whereas a URL of another scheme gives code 6.
    EXPECT_FALSE(fs.ResolveLocalPath(u"file://relative", true, true, local, e.code, e.text));
    EXPECT_EQ(e.code, 17u);
    EXPECT_EQ(e.Text(), "Wrong WinFS path(1): relative");
    EXPECT_FALSE(fs.ResolveLocalPath(u"http://x/y", true, true, local, e.code, e.text));
    EXPECT_EQ(e.code, 6u);
    EXPECT_EQ(e.Text(), "Wrong WinFS path(3): http://x/y");
}

// The path of an item below a root folder is the one the whole URL resolves to, whatever the
// root (the volume's own root, a folder, one named with a trailing "/") and the item's path.
TEST(WinFileSysConnect, ItemPathsAreWhatTheirWholeUrlResolvesTo) {
    Tree t;
    t.Folder("a");
    t.Folder("a/d");
    const std::string roots[] = {"/", t.Path("a"), t.Path("a") + "/", t.Path("a/d")};
    // "/~kruser/a" and "/C:/x" have a special meaning directly below the computer root, so the
    // same item can be resolved or refused there and be an ordinary name below a folder. "/%41 b"
    // would show a percent sequence decoded on one way only.
    const char16_t* rels[] = {u"/f", u"/d/e/", u"/", u"//x", u"/~kruser/a", u"/C:/x", u"/a:b", u"/%41 b"};
    for (const std::string& root : roots) {
        WinFileSys fs;
        Err e;
        ASSERT_TRUE(Ok(ConnectUrl(fs, W("file://" + root), e), e)) << root;
        for (const char16_t* rel : rels) {
            SCOPED_TRACE(root + " " + S(rel));
            CStringW joined, whole;
            Err a, b;
            // The two ways are joining the item to the connected root and resolving root plus item
            // as one URL. They must agree on success, on the path, and on the error text when both
            // refuse.
            const bool ok = fs.ToLocalPath(rel, true, true, joined, a.code, a.text);
            const bool wholeOk = fs.ResolveLocalPath(CStringW(u"file://") + fs.GetRootDir() + rel, true, true,
                                                     whole, b.code, b.text);
            EXPECT_EQ(ok, wholeOk);
            EXPECT_EQ(ok ? S(joined) : a.Text(), wholeOk ? S(whole) : b.Text());
        }
        CStringW local;
        ASSERT_TRUE(Ok(fs.ToLocalPath(u"/f", true, true, local, e.code, e.text), e));
        // Agreement alone would not notice both ways being wrong alike, so one path is compared
        // with a fixed answer. The root "a/" must give "a/f" just as "a" does.
        EXPECT_EQ(S(local), root == "/" ? "/f" : t.Path(root == t.Path("a/d") ? "a/d/f" : "a/f"));
    }
}

TEST(WinFileSysConnect, SetRootDir) {
    Tree t;
    t.Folder("a");
    t.Folder("b");
    WinFileSys fs;
    Err e;
    ASSERT_TRUE(Ok(ConnectUrl(fs, W("file://" + t.Path("a")), e), e));
    // The trailing slash is dropped here as in Connect, and the stored URL is rewritten with the
    // new root.
    ASSERT_TRUE(Ok(fs.SetRootDir(W(t.Path("b") + "/"), e.code, e.text), e));
    EXPECT_EQ(S(fs.GetRootDir()), t.Path("b"));
    EXPECT_EQ(S(fs.m_Conn.m_sUrl), "file://" + t.Path("b")) << "the URL follows the root";
    EXPECT_EQ(S(fs.MakeTargetPath(u"/x")), t.Path("b/x"));
    EXPECT_FALSE(fs.SetRootDir(u"relative", e.code, e.text));
    EXPECT_EQ(e.code, 6u);
    EXPECT_EQ(e.Text(), "Wrong path in SetRootDir: relative");
    // Refused although "b/../a" leads to an existing folder: a root may not hold a ".." component.
    EXPECT_FALSE(fs.SetRootDir(W(t.Path("b") + "/../a"), e.code, e.text));
    // An empty path is valid and moves the root back to the computer root.
    ASSERT_TRUE(Ok(fs.SetRootDir(u"", e.code, e.text), e));
    EXPECT_TRUE(fs.GetRootDir().IsEmpty());
    EXPECT_EQ(S(fs.m_Conn.m_sUrl), "file://");
}

// The volume of the root is found once and asked for per item; it must follow the root when
// the root moves to another volume, by SetRootDir or by a new connect.
TEST(WinFileSysConnect, TheVolumeFollowsTheRoot) {
    Tree t;
    const std::string home = ToolOut({"findmnt", "-n", "-o", "TARGET", "-T", t.Path()});
    // /proc is a mount of its own, which gives a second volume without mounting anything. The
    // check after this makes sure that the tree does not lie on it.
    const std::string other = "/proc";
    ASSERT_NE(home, other);
    WinFileSys fs;
    Err e;
    ASSERT_TRUE(Ok(ConnectUrl(fs, W("file://" + t.Path()), e), e));
    EXPECT_EQ(S(fs.GetNativePath()), home);
    EXPECT_EQ(S(fs.GetNativePath()), home) << "asked again";
    ASSERT_TRUE(Ok(fs.SetRootDir(W(other), e.code, e.text), e));
    EXPECT_EQ(S(fs.GetNativePath()), other);
    ASSERT_TRUE(Ok(fs.SetRootDir(W(t.Path()), e.code, e.text), e));
    // Going back must find the first volume again; a volume kept from the former root would still
    // say "/proc".
    EXPECT_EQ(S(fs.GetNativePath()), home);
    fs.Disconnect();
    EXPECT_TRUE(fs.GetNativePath().IsEmpty());
    ASSERT_TRUE(Ok(ConnectUrl(fs, W("file://" + other), e), e));
    EXPECT_EQ(S(fs.GetNativePath()), other);
}

TEST(WinFileSysConnect, PropertiesAsATable) {
    Tree t;
    Connected c(t);
    // These ids answer the same for the tree's volume whatever it is. The ids that depend on the
    // volume are in the table further down.
    const int alwaysTrue[] = {20, 22, 26, 29, 30, 31, 32, 39, 40, 43, 44, 46, 49, 50, 54, 100, 102, 116, 125};
    for (int id : alwaysTrue)
        EXPECT_TRUE(c.fs.GetFSpropBool(id)) << id;
    const int alwaysFalse[] = {25,  27,  38,  47,  48,  51,  53,  55,  103, 104,
                               105, 109, 110, 111, 115, 117, 118, 124, 127};
    for (int id : alwaysFalse)
        EXPECT_FALSE(c.fs.GetFSpropBool(id)) << id;
    struct Volume {
        const char* kind;
        bool fat, webdav, network;
        // 21, 28, 33, 34, 35, 37
        bool answers[6];
    } volumes[] = {
        {"ext4", false, false, false, {false, true, false, true, true, true}},
        {"fat", true, false, false, {false, false, true, false, true, true}},
        {"webdav", false, true, true, {true, true, false, false, false, false}},
        {"nfs", false, false, true, {true, true, false, true, true, true}},
    };
    const int ids[6] = {21, 28, 33, 34, 35, 37};
    for (const Volume& v : volumes) {
        // All three flags are set for each row, so nothing carries over from the row before. In
        // the table 21 follows network, 33 follows fat and 28 is its opposite, 35 and 37 are false
        // for WebDAV, and 34 is true only when the volume is neither FAT nor WebDAV.
        WinFileSysTestAccess::SetFat(c.fs, v.fat);
        WinFileSysTestAccess::SetWebDav(c.fs, v.webdav);
        WinFileSysTestAccess::SetNetwork(c.fs, v.network);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(c.fs.GetFSpropBool(ids[i]), v.answers[i]) << v.kind << " id " << ids[i];
    }
    EXPECT_EQ(c.fs.GetFSpropInt(106), 262144);
    EXPECT_EQ(c.fs.GetFSpropInt(108), 64);
    EXPECT_EQ(c.fs.GetFSpropInt(107), 0);
    EXPECT_EQ(S(c.fs.GetFsString(0)), "My Computer");
    EXPECT_EQ(S(c.fs.GetFsString(1)), "file://");
    EXPECT_TRUE(c.fs.GetFsString(2).IsEmpty());
    EXPECT_TRUE(c.fs.GetFsString(3).IsEmpty());
}

TEST(WinFileSysConnect, TreatAsFatByOption) {
    Tree t;
    t.Folder("x");
    WinFileSys fs;
    // Set before Connect, because the volume's FAT answer is settled there. The three properties
    // checked then match the "fat" row of the property table on any real volume.
    fs.m_Opts.bFatLike = true;
    fstest::RecordingSink sink;
    Err e;
    KrConnectInfo conn;
    conn.m_sUrl = W("file://" + t.Path());
    // The folder options are the side's; they stay through the connect.
    ASSERT_TRUE(Ok(fs.Connect(conn, &sink, e.code, e.text), e));
    EXPECT_TRUE(fs.GetFSpropBool(33));
    EXPECT_FALSE(fs.GetFSpropBool(34));
    EXPECT_FALSE(fs.GetFSpropBool(28));
    EXPECT_TRUE(sink.HasMessage("2:Treat as FAT file system, per user option."));
    ASSERT_TRUE(Ok(fs.SetRootDir(W(t.Path("x")), e.code, e.text), e));
    EXPECT_TRUE(fs.GetFSpropBool(33));
}

TEST(WinFileSysConnect, ListServers) {
    WinFileSys fs;
    CNerList<KrConnectInfo> servers;
    KrConnectInfo conn;
    conn.m_sUserID = u"someone";
    Err e;
    // Works without a connection. The one entry takes its user from the given info, while the URL,
    // display name and comment are filled in by the method.
    ASSERT_TRUE(fs.ListServers(conn, servers, nullptr, e.code, e.text));
    ASSERT_EQ(servers.GetCount(), 1u);
    const KrConnectInfo& s = servers.GetHead();
    EXPECT_EQ(S(s.m_sUrl), "file://");
    EXPECT_EQ(S(s.m_sUserID), "someone");
    EXPECT_EQ(S(s.m_sDisplayName), "Users & Disks");
    EXPECT_EQ(S(s.m_sComment), Host());
}

TEST(WinFileSysConnect, DiskFullTellsWhenMostOfTheDiskIsFree) {
    Tree t;
    Connected c(t);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(t.Path().c_str(), &vfs), 0);
    // statvfs counts blocks in units of f_frsize, so both products are bytes.
    const unsigned long long total = vfs.f_blocks * vfs.f_frsize, free = vfs.f_bfree * vfs.f_frsize;
    DWORD code = 0;
    // MapWin32Error returns the text and writes the mapped code through its second argument:
    // Windows error 112, disk full, becomes 10.
    CStringW text = c.fs.MapWin32Error(112, code);
    EXPECT_EQ(code, 10u);
    EXPECT_NE(S(text).find("(error 112)"), std::string::npos);
    // The text names the volume (its mount point), so that with two sides the reader sees which.
    const std::string volume = ToolOut({"findmnt", "-n", "-o", "TARGET", "-T", t.Path()});
    // The hint is expected only with at least 5 percent and 5,000,000 bytes free. With 4 GB free
    // of 100 GB the division gives 4, and nothing is claimed about the message.
    if (free * 100 / total >= 5 && free >= 5000000)
        EXPECT_TRUE(c.sink.HasMessage("2:DISK FULL error reported on " + volume + " but "))
            << "free: " << free << ", volume " << volume;
    c.sink.m_messages.clear();
    c.fs.MapWin32Error(NerErrnoToWin32(EDQUOT), code);
    EXPECT_EQ(code, 10u) << "a quota is a full disk too";
}

TEST(WinFileSysConnect, AFullDiskSaysNothingMore) {
    LOCALTEST_REQUIRE_ROOT("mounting a small tmpfs needs root");
    Tree t;
    t.Folder("ram");
    // A container may refuse mounts even to root, so a failure here skips the test.
    if (::mount("kr-full", t.Path("ram").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "this system refuses to mount a tmpfs";
    t.File("ram/fill", std::string(1024 * 1024, 'x')); // fills what it can
    {
        // The inner scope ends the connection before the unmount, which is refused while something
        // on the volume is held open.
        Connected c(t, "ram");
        DWORD code = 0;
        c.fs.MapWin32Error(112, code);
        EXPECT_EQ(code, 10u);
        EXPECT_FALSE(c.sink.HasMessage("DISK FULL")) << "the disk is full indeed";
        // A tmpfs is in memory but counts as local: the closeness is that of a disk folder, and
        // property 21, true for network volumes, is false.
        EXPECT_EQ(c.fs.m_nCloseness, 4);
        EXPECT_FALSE(c.fs.GetFSpropBool(21));
        EXPECT_EQ(S(c.fs.m_sConnDetails).rfind("type=tmpfs vol=kr-full flags=", 0), 0u)
            << S(c.fs.m_sConnDetails);
    }
    ::umount(t.Path("ram").c_str());
}

TEST(WinFileSysConnect, AWaitThatGivesUpMarksTheConnectionLost) {
    Tree t;
    Connected c(t);
    fstest::FakeClock clock;
    c.fs.RetryWait().m_pClock = &clock;
    // Allows 20 seconds of waiting. The first failure falls at time 0 and may be retried; after 30
    // seconds on the fake clock the allowance is used up.
    c.fs.RetryWait().Init(20, &c.sink);
    Err e;
    e.code = 4;
    e.text = u"Stale file handle";
    ASSERT_TRUE(WinFileSysTestAccess::WaitAfterNetworkFailure(c.fs, e.code, e.text));
    EXPECT_FALSE(c.fs.m_bConnectionLost.load());
    clock.Advance(30);
    // Giving up replaces the network code 4 with 14 and sets the mark that the connection is lost.
    // Only Disconnect clears that mark here.
    EXPECT_FALSE(WinFileSysTestAccess::WaitAfterNetworkFailure(c.fs, e.code, e.text));
    EXPECT_EQ(e.code, 14u);
    EXPECT_EQ(e.Text().rfind("no reply after ", 0), 0u) << e.Text();
    EXPECT_TRUE(c.fs.m_bConnectionLost.load()) << "the callers give up on the connection";
    c.fs.Disconnect();
    EXPECT_FALSE(c.fs.m_bConnectionLost.load());
}

TEST(WinFileSysConnect, TheRetryLoopWaitsOutOnlyNetworkFailures) {
    using Try = WinFileSysTestAccess::Try;
    // One answer of an attempt: Done ends the loop with success, Final ends it at once, and Failed
    // is retried only if the code is a network failure, here 4.
    struct Step {
        Try result;
        DWORD code;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps; // the attempts' answers, the last repeated
        bool ok;
        size_t attempts;
        size_t waits;
        DWORD code;
    };
    const Case cases[] = {
        {"a network failure is waited out", {{Try::Failed, 4}, {Try::Done, 0}}, true, 2, 1, 0},
        {"two are waited out", {{Try::Failed, 4}, {Try::Failed, 4}, {Try::Done, 0}}, true, 3, 2, 0},
        {"a final failure is not repeated, network or not", {{Try::Final, 4}}, false, 1, 0, 4},
        {"any other failure ends the loop", {{Try::Failed, 17}}, false, 1, 0, 17},
        {"a refusal is not repeated without the server's call", {{Try::Failed, 7}}, false, 1, 0, 7},
        {"another failure after a wait ends it", {{Try::Failed, 4}, {Try::Failed, 17}}, false, 2, 1, 17},
    };
    for (const Case& c : cases) {
        Tree t;
        Connected conn(t);
        fstest::FakeClock clock;
        conn.fs.RetryWait().m_pClock = &clock;
        // Long enough that no case reaches the time-out, so the loop ends by the attempts' answers
        // alone.
        conn.fs.m_Conn.m_RunOpts.m_nRetryTimeoutSec = 600;
        size_t attempts = 0;
        Err e;
        const bool ok = WinFileSysTestAccess::Retrying(conn.fs, e.code, e.text, [&] {
            // Attempts beyond the list repeat its last step. In the second case the answers are 4,
            // 4 and Done, which makes three attempts with two waits between them.
            const Step& step = c.steps[std::min(attempts, c.steps.size() - 1)];
            ++attempts;
            e.code = step.code;
            e.text = u"attempt";
            return step.result;
        });
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(attempts, c.attempts) << c.what;
        EXPECT_EQ(clock.TakeWaits().size(), c.waits) << c.what;
        // After a success the code of an earlier failed attempt may remain, so it is compared only
        // on failure.
        if (!c.ok)
            EXPECT_EQ(e.code, c.code) << c.what;
        EXPECT_FALSE(conn.fs.m_bConnectionLost.load()) << c.what;
    }
}

TEST(WinFileSysConnect, TheRetryLoopGivesUpAfterTheTimeOut) {
    Tree t;
    Connected c(t);
    fstest::FakeClock clock;
    c.fs.RetryWait().m_pClock = &clock;
    // The attempts below never succeed, so only this time-out can end the loop.
    c.fs.m_Conn.m_RunOpts.m_nRetryTimeoutSec = 60;
    size_t attempts = 0;
    Err e;
    EXPECT_FALSE(WinFileSysTestAccess::Retrying(c.fs, e.code, e.text, [&] {
        ++attempts;
        e.code = 4;
        e.text = u"Stale file handle";
        return WinFileSysTestAccess::Try::Failed;
    }));
    EXPECT_EQ(e.code, 14u);
    EXPECT_EQ(e.Text().rfind("no reply after ", 0), 0u) << e.Text();
    EXPECT_GT(attempts, 2u) << "waited out, then tried again, until the time-out";
    EXPECT_TRUE(c.fs.m_bConnectionLost.load());
}
