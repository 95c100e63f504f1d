// The network-shares file system against a test smbd of its own (smb_peer.h), and its network
// routines against a fake of the client layer where a network would be needed (the workgroups
// and the computers nearby are never enumerated on a real network).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/smb/SmbClient.h"
#include "krfilesys/smb/WinNetFileSys.h"
#include "krfilesys/tests/support/smb_peer.h"
#include "portable/tests/support/secrets_test_util.h"

using namespace NER;

namespace {

// Turns the file system's UTF-16 strings into bytes that compare with the UTF-8 literals below and
// that gtest can print.
std::string Text(const CStringW& s) {
    return localtest::S(s);
}

// Writes a whole file in one go: the size is declared first, all the bytes go in a single
// UploadBuf, and CloseUpload(true) finishes it. The && chain stops at the first step that fails,
// so eErr and sErr keep that step's reason; a test that expects a refusal does not learn which
// step refused.
bool Upload(KrFileSys& fs, const CStringW& path, const std::string& bytes, DWORD& eErr, CStringW& sErr) {
    return fs.OpenUpload(path, bytes.size(), eErr, sErr) &&
           fs.UploadBuf(bytes.data(), static_cast<DWORD>(bytes.size()), eErr, sErr) &&
           fs.CloseUpload(true, eErr, sErr);
}

// The counterpart of Upload: replaces what bytes held with the file's content. On a failure midway
// it returns false and bytes keeps what was read until then, so callers check the result before
// they look at the content.
bool Download(KrFileSys& fs, const CStringW& path, std::string& bytes, DWORD& eErr, CStringW& sErr) {
    bytes.clear();
    if (!fs.OpenDownload(path, static_cast<ULONGLONG>(-1), eErr, sErr))
        return false;
    char buf[4096];
    for (;;) {
        DWORD got = 0;
        // The end of the file is not an error: DownloadBuf returns true with got at 0, and that is
        // the one way out of the loop that leads to CloseDownload.
        if (!fs.DownloadBuf(buf, sizeof buf, got, eErr, sErr))
            return false;
        if (got == 0)
            break;
        // Appends by count, not as a C string: a block can be shorter than the buffer and can
        // contain zero bytes.
        bytes.append(buf, got);
    }
    return fs.CloseDownload(true, eErr, sErr);
}

// --- against the test server ------------------------------------------------------------------------

class WinNetFileSysPeer : public smbtest::PeerTest {
protected:
    KrConnectInfo Conn(const CStringW& url, const char* password = nullptr) const {
        return m_peer.Conn(url, password);
    }
    // The key of the share connection in the process's table.
    CStringW Key() const {
        CStringW key =
            localtest::W("//127.0.0.1:" + std::to_string(m_peer.Port()) + "/data|" + m_peer.User());
        key.MakeUpper();
        return key;
    }
};

// Checks both directions with a second client in between, so that an error made the same way in
// writing and in reading back cannot hide.
TEST_F(WinNetFileSysPeer, WhatIsWrittenIsWhatSmbclientReadsAndBack) {
    KrFileSysPtr fs = new WinNetFileSys();
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs->Connect(Conn(m_peer.Url()), nullptr, eErr, sErr)) << eErr << " " << Text(sErr);
    ASSERT_TRUE(fs->MakeFolder(u"/docs", eErr, sErr)) << Text(sErr);
    std::string body(200000, '\0');
    // Gives 3, 10, 17 and so on. As 7 is odd, the low byte runs through all 256 values before it
    // repeats, zero included, so text handling or a block shifted by less than 256 bytes shows up
    // in the comparison.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + 3);
    ASSERT_TRUE(Upload(*fs.Get(), u"/docs/report.bin", body, eErr, sErr)) << Text(sErr);
    // Two reserved characters in one name: the colon (0x3A) is stored as U+F03A and the question
    // mark (0x3F) as U+F03F, which are the UTF-8 bytes looked for on the server's disk below.
    ASSERT_TRUE(Upload(*fs.Get(), u"/docs/a:b?c", "reserved", eErr, sErr)) << Text(sErr);

    // smbclient, another client, reads the same bytes under the same name.
    const std::string fetched = m_peer.TempPath("fetched");
    const localtest::ToolResult get = m_peer.Client("get docs\\report.bin " + fetched);
    ASSERT_EQ(get.exitCode, 0) << get.out;
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two bodies of
    // 200000 bytes.
    EXPECT_TRUE(testutil::ReadAll(fetched) == body) << "smbclient read other bytes";
    // On the server a reserved character is the private-use one a Windows client writes.
    EXPECT_EQ(testutil::ReadAll(m_peer.ShareFolder() + "/docs/a\xef\x80\xba"
                                                       "b\xef\x80\xbf"
                                                       "c"),
              "reserved");

    // What smbclient puts there is read back and listed.
    const std::string local = m_peer.TempPath("put-me");
    testutil::WriteAll(local, "from smbclient");
    const localtest::ToolResult put = m_peer.Client("put " + local + " docs\\put.txt");
    ASSERT_EQ(put.exitCode, 0) << put.out;
    std::string back;
    ASSERT_TRUE(Download(*fs.Get(), u"/docs/put.txt", back, eErr, sErr)) << Text(sErr);
    EXPECT_EQ(back, "from smbclient");
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(fs->ListDir(u"/docs", items, eErr, sErr)) << Text(sErr);
    std::vector<std::string> names;
    for (POSITION pos = items.GetHeadPosition(); pos;)
        names.push_back(Text(items.GetNext(pos).m_sName));
    // Sorted first, because the test relies on no order of the listing. The expected names also
    // show that the stored private-use characters come back as the colon and the question mark.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a:b?c", "put.txt", "report.bin"}));
    fs->Disconnect();
}

// Follows the use count of one table entry through two file systems: 2 after both connect, 1 after
// the first leaves, 0 and no entry after the second. The two have different root folders, which
// must not split the connection.
TEST_F(WinNetFileSysPeer, ConnectionsAreSharedAndCancelledByTheLastUser) {
    KrFileSysPtr one = new WinNetFileSys();
    KrFileSysPtr two = new WinNetFileSys();
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(one->Connect(Conn(m_peer.Url()), nullptr, eErr, sErr)) << Text(sErr);
    ASSERT_TRUE(one->MakeFolder(u"/sub", eErr, sErr)) << Text(sErr);
    ASSERT_TRUE(two->Connect(Conn(m_peer.Url("/sub/")), nullptr, eErr, sErr)) << Text(sErr);
    EXPECT_EQ(KrMappedDiskUses(Key()), 2);
    EXPECT_EQ(KrMappedDiskCount(), 1) << "one connection for one share and user";

    one->Disconnect();
    EXPECT_EQ(KrMappedDiskUses(Key()), 1);
    // The second user's connection is still there and works.
    NerFileInfo info;
    // The empty path is the file system's own root, here /sub. This call needs the share
    // connection after its first user has gone, so it fails if the first Disconnect cancelled it.
    ASSERT_TRUE(two->GetInfo(CStringW(), info, eErr, sErr)) << Text(sErr);
    EXPECT_TRUE(info.m_bFolder);
    // The root moves inside its share, never to another share of the server.
    ASSERT_TRUE(two->SetRootDir(u"/data", eErr, sErr)) << Text(sErr);
    // With the root at /sub this path would have meant /sub/sub; that it is found now shows that
    // the root really moved up to the share.
    ASSERT_TRUE(two->GetInfo(u"/sub", info, eErr, sErr)) << Text(sErr);
    EXPECT_FALSE(two->SetRootDir(u"/hidden$", eErr, sErr));
    two->Disconnect();
    EXPECT_EQ(KrMappedDiskUses(Key()), 0);
    EXPECT_EQ(KrMappedDiskCount(), 0) << "the last user cancels the connection";
}

// Two kinds of refusal: the server rejects the password, or this process already holds the share
// for the same user with another one. Both give the access error, and neither may change the use
// counts.
TEST_F(WinNetFileSysPeer, TheWrongPasswordIsRefusedAndLeavesNothingBehind) {
    KrFileSysPtr fs = new WinNetFileSys();
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(fs->Connect(Conn(m_peer.Url(), "not-the-password"), nullptr, eErr, sErr));
    EXPECT_EQ(eErr, kNerErrKindAccess) << Text(sErr);
    // A Connect that fails must take its entry back out of the table, or the next attempt would
    // find a connection that was never made.
    EXPECT_EQ(KrMappedDiskCount(), 0);

    // Connected once, a second connection of the same user with another password is refused,
    // and does not take the first one's use.
    ASSERT_TRUE(fs->Connect(Conn(m_peer.Url()), nullptr, eErr, sErr)) << Text(sErr);
    KrFileSysPtr other = new WinNetFileSys();
    EXPECT_FALSE(other->Connect(Conn(m_peer.Url(), "not-the-password"), nullptr, eErr, sErr));
    EXPECT_EQ(eErr, kNerErrKindAccess);
    // The text tells this refusal from the server's own, as the error code is the same for both.
    EXPECT_NE(Text(sErr).find("more than one user name"), std::string::npos) << Text(sErr);
    // Still 1: the refused Connect neither added a use nor gave back one that belongs to fs. If it
    // did the latter, fs would lose its connection while using it.
    EXPECT_EQ(KrMappedDiskUses(Key()), 1);
    fs->Disconnect();
    EXPECT_EQ(KrMappedDiskCount(), 0);
}

// A job whose folder is a share's subfolder that is missing makes it from the server's top, then
// sets the root to it; on a server reached through its own port too. The top is no way to another
// share: the root still cannot move there.
TEST_F(WinNetFileSysPeer, AMissingFolderOfTheShareIsMadeFromTheServersTop) {
    KrFileSysPtr fs = new WinNetFileSys();
    DWORD eErr = 0;
    CStringW sErr;
    // Connecting succeeds although the folder is missing, and so does setting the root to it:
    // neither reports the folder. The first look at the root, by GetInfo below, does.
    ASSERT_TRUE(fs->Connect(Conn(m_peer.Url("/missing/deeper")), nullptr, eErr, sErr)) << Text(sErr);
    ASSERT_TRUE(fs->SetRootDir(u"/data/missing/deeper", eErr, sErr)) << Text(sErr);
    NerFileInfo info;
    EXPECT_FALSE(fs->GetInfo(CStringW(), info, eErr, sErr));
    EXPECT_EQ(eErr, 17u) << Text(sErr);

    // The empty root is the server's top. From here on a path begins with the share's name, so the
    // share is /data and the folder is /data/missing/deeper.
    ASSERT_TRUE(fs->SetRootDir(CStringW(), eErr, sErr)) << Text(sErr);
    // The share itself is the first folder of the path, and is there.
    ASSERT_TRUE(fs->GetInfo(u"/data", info, eErr, sErr)) << Text(sErr);
    EXPECT_TRUE(info.m_bFolder);
    // Works from the top because /data answers as an existing folder; only the two levels below it
    // have to be made.
    ASSERT_TRUE(KrMakeFolderPath(fs.Get(), u"/data/missing/deeper", false, eErr, sErr)) << Text(sErr);
    ASSERT_TRUE(fs->SetRootDir(u"/data/missing/deeper", eErr, sErr)) << Text(sErr);
    ASSERT_TRUE(fs->GetInfo(CStringW(), info, eErr, sErr)) << Text(sErr);
    EXPECT_TRUE(info.m_bFolder);
    struct stat st {};
    // Looks at the server's disk directly, so that the result does not rest on the file system's
    // own answer.
    ASSERT_EQ(::stat((m_peer.ShareFolder() + "/missing/deeper").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // Tries the move from the server's top and from the share's root, since the top could seem to
    // allow any share. The message names /data both times: the share of the connection is the
    // limit, whatever the root is at that moment.
    for (const CStringW& root : {CStringW(), CStringW(u"/data")}) {
        ASSERT_TRUE(fs->SetRootDir(root, eErr, sErr)) << Text(sErr);
        EXPECT_FALSE(fs->SetRootDir(u"/other", eErr, sErr));
        EXPECT_EQ(Text(sErr), "Wrong path in SetRootDir: /other is not on /data");
    }
}

// A light connect succeeds without an entry in the table. Its Disconnect therefore has no use to
// give back, and the count must stay at 0 after it as well.
TEST_F(WinNetFileSysPeer, ALightConnectTakesNoConnection) {
    KrFileSysPtr fs = new WinNetFileSys();
    KrConnectInfo conn = Conn(m_peer.Url());
    conn.m_RunOpts.m_bLightConnect = true;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs->Connect(conn, nullptr, eErr, sErr)) << Text(sErr);
    EXPECT_EQ(KrMappedDiskCount(), 0);
    fs->Disconnect();
    EXPECT_EQ(KrMappedDiskCount(), 0);
}

// Every way the client library says that the server went away is a lost connection, which the
// engine waits out and retries, never a failure of the item.
TEST(SmbErrors, AServerThatWentAwayIsALostConnection) {
    // A code missing from the mapping would turn an outage into a failed item. EIO belongs here
    // too, although by its name it could be taken for a fault of one file.
    for (int err : {ECONNREFUSED, ECONNRESET, ECONNABORTED, ENETRESET, EHOSTUNREACH, ENETUNREACH, ETIMEDOUT,
                    EPIPE, ENOTCONN, EIO})
        EXPECT_EQ(KrSmbErrorCode(err), kNerErrKindNetwork) << err;
    // The other side of the rule: a missing file, a denied one and an existing one are answers of
    // a server that is there, so they must not be mapped to the network kind, which would be
    // retried.
    for (int err : {ENOENT, EACCES, EEXIST})
        EXPECT_NE(KrSmbErrorCode(err), kNerErrKindNetwork) << err;
}

// The client library is loaded at the first session: where it cannot be, the session fails with
// a text that says so (in a child process, whose first session this is).
TEST(SmbLibrary, AClientLibraryThatCannotBeLoadedFailsTheSessionWithItsReason) {
    // The child reports through its exit code alone, since a gtest failure recorded in its copy of
    // the process would not reach the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Must come before the child's first session, because the library is loaded then and a
        // name set later would have no effect on it.
        KrSetSmbLibraryNameForTesting("libkr-no-such-smbclient.so.0");
        KrSmbCredentials creds;
        creds.m_sUser = "user";
        int err = 0;
        CStringW why;
        IKrSmbSession* session = KrSmbClient().NewSession(creds, err, why);
        const std::string text = Text(why);
        // All four parts must hold: no session, a nonzero error, the reason at the very start of
        // the text, and the library's name in it.
        const bool ok = session == nullptr && err != 0 &&
                        text.find("Cannot load the SMB client library: ") == 0 &&
                        text.find("libkr-no-such-smbclient.so.0") != std::string::npos;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED is asked first: a child killed by a signal has no meaningful exit status, and a
    // crash must count as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Covers both moments at which an outage can be met: in the middle of a working connection and at
// a new Connect.
TEST_F(WinNetFileSysPeer, AStoppedServerIsALostConnection) {
    KrFileSysPtr fs = new WinNetFileSys();
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs->Connect(Conn(m_peer.Url()), nullptr, eErr, sErr)) << Text(sErr);
    // Proves that the connection works and that /f exists, so the failure after Stop can only come
    // from the server being gone and not from a missing file.
    ASSERT_TRUE(Upload(*fs.Get(), u"/f", "x", eErr, sErr)) << Text(sErr);
    m_peer.Stop();
    NerFileInfo info;
    EXPECT_FALSE(fs->GetInfo(u"/f", info, eErr, sErr));
    EXPECT_EQ(eErr, kNerErrKindNetwork) << Text(sErr);
    fs->Disconnect();

    // A new object has to log on afresh. The error must be the network kind again, and after this
    // failed attempt and the Disconnect above the table must be empty.
    KrFileSysPtr again = new WinNetFileSys();
    EXPECT_FALSE(again->Connect(Conn(m_peer.Url()), nullptr, eErr, sErr));
    EXPECT_EQ(eErr, kNerErrKindNetwork) << Text(sErr);
    EXPECT_EQ(KrMappedDiskCount(), 0);
}

// Each refused operation is followed by a look at the server's disk: an error code alone would not
// show that the old content survived.
TEST_F(WinNetFileSysPeer, NothingIsReplacedByAFolderOrAnUpload) {
    KrFileSysPtr fs = new WinNetFileSys();
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs->Connect(Conn(m_peer.Url()), nullptr, eErr, sErr)) << Text(sErr);
    ASSERT_TRUE(fs->MakeFolder(u"/kept", eErr, sErr)) << Text(sErr);
    ASSERT_TRUE(Upload(*fs.Get(), u"/kept/inner", "inner", eErr, sErr)) << Text(sErr);
    // The target name belongs to a folder that is not empty. Upload returns false whichever of its
    // steps notices; the checks below are on what is left afterwards.
    EXPECT_FALSE(Upload(*fs.Get(), u"/kept", "file body", eErr, sErr));
    EXPECT_NE(eErr, 0u);
    struct stat st {};
    ASSERT_EQ(::stat((m_peer.ShareFolder() + "/kept/inner").c_str(), &st), 0)
        << "the folder's content is gone";
    // Nothing but the folder is left in the share: no temporary file of the refused upload.
    EXPECT_EQ(localtest::CountEntries(m_peer.ShareFolder()), 1);

    // A folder moved onto a file's name is refused, and the file keeps its content.
    ASSERT_TRUE(Upload(*fs.Get(), u"/only-copy", "the only copy", eErr, sErr)) << Text(sErr);
    // The file is written through the same connection first, so the refusal is about the name
    // being taken, which the exists error says.
    EXPECT_FALSE(fs->MoveFolder(u"/kept", u"/only-copy", eErr, sErr));
    EXPECT_EQ(eErr, kNerErrKindExists) << Text(sErr);
    EXPECT_EQ(testutil::ReadAll(m_peer.ShareFolder() + "/only-copy"), "the only copy");
    // The source of the refused move must still be where it was, with its content; checking the
    // target alone would miss a folder lost on the way.
    ASSERT_EQ(::stat((m_peer.ShareFolder() + "/kept/inner").c_str(), &st), 0);
}

class WinNetFileSysShares : public WinNetFileSysPeer {
protected:
    // Turns on the peer's share listing, which the other tests of this file leave at its default;
    // only this fixture asks a server for its shares.
    smbtest::PeerOptions Options() override {
        smbtest::PeerOptions options;
        options.shareListing = true;
        return options;
    }
};

// Uses a URL that ends at the server, with no share in it. The root's items are then the shares,
// each shown as a folder with the share's comment.
TEST_F(WinNetFileSysShares, AServerListsItsDiskSharesOnly) {
    KrFileSysPtr fs = new WinNetFileSys();
    DWORD eErr = 0;
    CStringW sErr;
    const CStringW server = localtest::W("smb://127.0.0.1:" + std::to_string(m_peer.Port()));
    ASSERT_TRUE(fs->Connect(Conn(server), nullptr, eErr, sErr)) << Text(sErr);
    EXPECT_EQ(KrMappedDiskCount(), 0) << "a server's root holds no share connection";
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(fs->ListDir(CStringW(), items, eErr, sErr)) << eErr << " " << Text(sErr);
    std::map<std::string, std::string> shares;
    for (POSITION pos = items.GetHeadPosition(); pos;) {
        const NerFileInfo& info = items.GetNext(pos);
        EXPECT_TRUE(info.m_bFolder);
        shares[Text(info.m_sName)] = Text(info.m_sComment);
    }
    // Compares the whole map, so a share too many fails the test just as a missing one does, and
    // the comment is checked along with the name.
    EXPECT_EQ(shares, (std::map<std::string, std::string>{{"data", "the test share"}}))
        << "IPC$ and the hidden share are left out";
}

// --- without a network -------------------------------------------------------------------------------

TEST(WinNetFileSysForms, UrlsAndPathsOfTheNetworkAServerAndAShare) {
    KrConnectInfo conn;
    conn.m_RunOpts.m_bLightConnect = true; // no connection is made: only the forms are looked at
    DWORD eErr = 0;
    CStringW sErr;

    // The URL without a host stands for the whole network, which has no native path: the empty
    // string is the right answer and not a failure.
    WinNetFileSys net;
    conn.m_sUrl = u"smb://";
    ASSERT_TRUE(net.Connect(conn, nullptr, eErr, sErr)) << Text(sErr);
    EXPECT_EQ(Text(net.GetNativePath()), "");

    WinNetFileSys server;
    conn.m_sUrl = u"smb://host:4445";
    ASSERT_TRUE(server.Connect(conn, nullptr, eErr, sErr)) << Text(sErr);
    CStringW local;
    // The port stays in the resolved path. Without it host:4445 and host would be the same server
    // to whoever uses the path.
    ASSERT_TRUE(server.ResolveLocalPath(u"smb://host:4445/share/a", false, false, local, eErr, sErr));
    EXPECT_EQ(Text(local), "//host:4445/share/a");
    // A URL on another host is refused, not resolved relative to this server, and the text quotes
    // the URL as it was given.
    EXPECT_FALSE(server.ResolveLocalPath(u"smb://other/x", false, false, local, eErr, sErr));
    EXPECT_EQ(eErr, kNerErrKindGeneral);
    EXPECT_EQ(Text(sErr), "Wrong WinNetFS path(3): smb://other/x");

    // With and without the slash at the end the results must be the same. MakeFullPath and
    // MakeFullUrl include the folder dir, while GetNativePath stops at the share. The full URL
    // keeps the blank as it is; escaping belongs to KrSmbUrl, checked further down.
    for (const char16_t* url : {u"smb://host/share/dir", u"smb://host/share/dir/"}) {
        WinNetFileSys share;
        conn.m_sUrl = url;
        ASSERT_TRUE(share.Connect(conn, nullptr, eErr, sErr)) << Text(sErr);
        EXPECT_EQ(Text(share.GetNativePath()), "/share");
        EXPECT_EQ(Text(share.MakeFullUrl(u"/a b")), "smb://host/share/dir/a b");
        EXPECT_EQ(Text(share.MakeFullPath(u"/a")), "//host/share/dir/a");
        EXPECT_EQ(Text(share.GetFsString(kKrPropCanonicalRootUrl)), "smb://host/share/dir");
    }

    WinNetFileSys wrong;
    conn.m_sUrl = u"file:///tmp";
    // Another scheme is refused even on a light connect, so the form of the URL is checked before
    // the question of a connection arises.
    EXPECT_FALSE(wrong.Connect(conn, nullptr, eErr, sErr));
    EXPECT_EQ(Text(sErr), "Not Windows File System URL: file:///tmp");
    EXPECT_EQ(KrMappedDiskCount(), 0);
}

// The volume behind a share may keep two-second times: the engine's comparison must allow for
// them, as it does for a FAT volume.
TEST(WinNetFileSysForms, ASharesTimesCountAsCoarse) {
    WinNetFileSys share;
    // Asked of an object that was never connected: the answer does not depend on a server or a
    // volume.
    EXPECT_TRUE(share.GetFSpropBool(kKrPropFatTimes));
}

// Checks the encoding in both directions. A reserved character becomes U+F000 plus its code, so
// the asterisk (0x2A) becomes U+F02A, and decoding the last component must give the plain name
// back.
TEST(WinNetFileSysForms, WireNamesComeBackAsThemselves) {
    struct Case {
        const char16_t* name;
        const char16_t* wire;
    };
    // A blank or a dot is encoded only at the end of a component: both dots of dir./f. change, the
    // dot inside the sixth name does not. U+F041 would be the letter A, which needs no encoding,
    // so it is kept as it is in both directions.
    const Case cases[] = {
        {u"plain", u"plain"},
        {u"a:b", u"a\uF03Ab"},
        {u"q?*\"<>|", u"q\uF03F\uF02A\uF022\uF03C\uF03E\uF07C"},
        {u"ctl\x01\x1f", u"ctl\uF001\uF01F"},
        {u"blank ", u"blank\uF020"},
        {u"dir./f.", u"dir\uF02E/f\uF02E"},
        {u"in the middle. ok", u"in the middle. ok"},
        {u"\u00e9t\u00e9", u"\u00e9t\u00e9"},
        // A private-use character that stands for nothing stays itself.
        {u"pua\uF041\uF0A0", u"pua\uF041\uF0A0"},
    };
    for (const Case& c : cases) {
        CStringW wire, back, why;
        ASSERT_TRUE(WinNetFileSys::ToWireName(c.name, wire, why)) << Text(c.name) << ": " << Text(why);
        // Compares by length and not up to the first zero, so characters after an unexpected zero
        // would be noticed.
        EXPECT_EQ(std::u16string(wire.GetString(), wire.GetLength()), std::u16string(c.wire)) << Text(c.name);
        // ToWireName takes a path with separators, FromWireName a single name as a listing gives
        // it. So only the part after the last slash is decoded: for the path dir./f. that is the
        // encoded f., compared with the same part of the plain name.
        const CStringW leaf = wire.ReverseFind(u'/') < 0 ? wire : wire.Mid(wire.ReverseFind(u'/') + 1);
        const CStringW plain = CStringW(c.name).ReverseFind(u'/') < 0
                                   ? CStringW(c.name)
                                   : CStringW(c.name).Mid(CStringW(c.name).ReverseFind(u'/') + 1);
        ASSERT_TRUE(WinNetFileSys::FromWireName(leaf, back, why)) << Text(c.name) << ": " << Text(why);
        EXPECT_EQ(std::u16string(back.GetString(), back.GetLength()),
                  std::u16string(plain.GetString(), plain.GetLength()))
            << Text(c.name);
    }
    // A URL carries every byte of a name that libsmbclient would read otherwise escaped.
    EXPECT_EQ(std::string(KrSmbUrl(u"127.0.0.1:4445", u"/data/a b%?#").GetString()),
              "smb://127.0.0.1:4445/data/a%20b%25%3F%23");
}

TEST(WinNetFileSysForms, NamesNoListingCouldHandBackAreRefused) {
    // On the way out: what would come back as another name, or as none.
    const std::u16string outgoing[] = {u"back\\slash", std::u16string(u"nul\0x", 5), u"a\uF03Ab",
                                       u"dot\uF02E", u"blank\uF020/f"};
    // A backslash would be taken for a separator. A name that already holds U+F03A would come back
    // with a colon, and one that ends in U+F02E with a plain dot. The last name shows that every
    // component is checked and not just the last.
    for (const std::u16string& name : outgoing) {
        CStringW wire, why;
        // Passes the length explicitly: one of the names has a zero in the middle and would
        // otherwise be cut to its first three characters, which are a good name.
        EXPECT_FALSE(
            WinNetFileSys::ToWireName(CStringW(name.data(), static_cast<int>(name.size())), wire, why))
            << Text(CStringW(name.data(), static_cast<int>(name.size())));
        EXPECT_FALSE(why.IsEmpty());
    }
    // On the way in: names of a share that would decode to "\\", NUL, "", "." or "..", or hold
    // a separator.
    const std::u16string incoming[] = {u"a\uF05Cb", u"\uF000", u"x\uF000", u".\uF02E", u"\uF02E",
                                       u"",         u"a/b",    u"..",      u".",       u"a\\b"};
    // The encoded forms must be judged after decoding: a dot followed by U+F02E looks harmless
    // until it becomes two dots. The plain forms are refused as well, so a share cannot reach the
    // same names without any encoding.
    for (const std::u16string& name : incoming) {
        CStringW decoded, why;
        EXPECT_FALSE(
            WinNetFileSys::FromWireName(CStringW(name.data(), static_cast<int>(name.size())), decoded, why))
            << Text(CStringW(name.data(), static_cast<int>(name.size()))) << " decoded to " << Text(decoded);
        EXPECT_FALSE(why.IsEmpty());
    }
}

// A fake of the client layer: listings by URL, every session's credentials kept.
class FakeSession : public IKrSmbSession {
public:
    // Naming the type as class FakeClient here also declares it, which lets the session refer to
    // its client before that class is defined. The bodies that use the client's members therefore
    // stand after FakeClient.
    explicit FakeSession(class FakeClient& client);
    ~FakeSession() override;
    bool ListDir(const CStringA& url, CNerList<KrSmbEntry>& entries, int& err) override;
    // Counts and fails just as ListDir does, so a test need not know which of the two calls the
    // code under test makes.
    bool ListFolder(const CStringA& url, CNerList<KrSmbEntry>& entries, int& err) override {
        return ListDir(url, entries, err);
    }
    // Every URL is an existing folder, with or without a listing; this is what lets GetInfo on the
    // root succeed in the thread test.
    bool Stat(const CStringA&, KrSmbStat& st, int&) override {
        st.m_bFolder = true;
        return true;
    }
    // From here on, whatever would change a share or touch a file's content fails with EROFS, so a
    // test on the fake that writes by mistake is noticed.
    bool MakeDir(const CStringA&, int& err) override { return Refuse(err); }
    bool RemoveDir(const CStringA&, int& err) override { return Refuse(err); }
    bool Unlink(const CStringA&, int& err) override { return Refuse(err); }
    bool Rename(const CStringA&, const CStringA&, int& err) override { return Refuse(err); }
    bool SetModTime(const CStringA&, int64_t, int& err) override { return Refuse(err); }
    bool FreeSpace(const CStringA&, uint64_t&, uint64_t&, int& err) override { return Refuse(err); }
    void* Open(const CStringA&, int, unsigned, int& err) override {
        Refuse(err);
        return nullptr;
    }
    bool Read(void*, void*, size_t, size_t&, int& err) override { return Refuse(err); }
    bool Write(void*, const void*, size_t, int& err) override { return Refuse(err); }
    bool Close(void*, int& err) override { return Refuse(err); }
    CStringA Workgroup() override;

private:
    // Sets the error and returns false in one expression. Open cannot return that false, so it
    // calls this for the error and returns null itself.
    static bool Refuse(int& err) {
        err = EROFS;
        return false;
    }
    // A reference, not ownership: the client must outlive its sessions, as even their destructor
    // uses it.
    FakeClient& m_client;
};

// Puts itself in place as the process's client layer while it exists and takes itself out at the
// end. Only one should exist at a time, since the destructor resets the layer to none and not to
// the one before.
class FakeClient : public IKrSmbClient {
public:
    FakeClient() { KrSetSmbClient(this); }
    ~FakeClient() override { KrSetSmbClient(nullptr); }

    // The credentials are kept as user/password, so a session without either is logged as a single
    // slash. The lock is needed because the thread test makes sessions from several threads. The
    // new session belongs to the caller, who deletes it.
    IKrSmbSession* NewSession(const KrSmbCredentials& creds, int&, CStringW&) override {
        std::lock_guard<std::mutex> lk(m_mu);
        m_logons.push_back(std::string(creds.m_sUser.GetString()) + "/" + creds.m_sPassword.GetString());
        return new FakeSession(*this);
    }

    void Add(const std::string& url, const std::string& name, unsigned type,
             const std::string& comment = "") {
        KrSmbEntry e;
        e.m_sName = name.c_str();
        e.m_nType = type;
        e.m_sComment = comment.c_str();
        m_listings[url].push_back(e);
    }

    std::map<std::string, std::vector<KrSmbEntry>> m_listings;
    // Looked at before the listings: a URL found here fails even if it also has entries.
    std::map<std::string, int> m_failures; // URL to errno
    std::string m_workgroup = "KRHOME";
    std::vector<std::string> m_logons;
    // Counts every call of ListDir, failed ones included, which is how the depth test measures the
    // walk.
    int m_lists = 0;
    std::mutex m_mu;
    std::atomic<int> m_live{0}; // sessions made and not yet ended
};

FakeSession::FakeSession(FakeClient& client) : m_client(client) {
    ++m_client.m_live;
}

FakeSession::~FakeSession() {
    --m_client.m_live;
}

// The order of the look-ups decides the answer: a planned failure first, then the listing, and
// ENOENT for a URL nobody added. Entries are appended to what the caller's list already holds.
bool FakeSession::ListDir(const CStringA& url, CNerList<KrSmbEntry>& entries, int& err) {
    ++m_client.m_lists;
    const std::string key(url.GetString());
    auto failed = m_client.m_failures.find(key);
    if (failed != m_client.m_failures.end()) {
        err = failed->second;
        return false;
    }
    auto it = m_client.m_listings.find(key);
    if (it == m_client.m_listings.end()) {
        err = ENOENT;
        return false;
    }
    for (const KrSmbEntry& e : it->second)
        entries.AddTail(e);
    return true;
}

CStringA FakeSession::Workgroup() {
    return CStringA(m_client.m_workgroup.c_str());
}

// Joins the URLs in list order, each with a semicolon after it, so one comparison checks content,
// order and duplicates together.
std::string Names(const CNerList<KrConnectInfo>& list) {
    std::string out;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        out += Text(list.GetNext(pos).m_sUrl);
        out += ";";
    }
    return out;
}

// Each test gets a new fixture, so listings, logons and counters start empty. Members are
// destroyed in reverse order: the fake is taken out of the process before the test installation
// goes.
class WinNetFileSysFake : public ::testing::Test {
protected:
    secretstest::TestInstallation m_install;
    FakeClient m_client;
};

// The list is merged from the share connections of this process, the browse list and the nearby
// workgroup. Only the record that comes from a connection may carry its user and password; a
// server's record with them would offer the password to a machine it was not meant for.
TEST_F(WinNetFileSysFake, ListServersGivesTheCredentialsOnlyToTheirOwnShareConnection) {
    // The network: two workgroups with their servers; this computer's workgroup nearby.
    m_client.Add("smb://", "KRHOME", kKrSmbWorkgroup);
    m_client.Add("smb://", "OFFICE", kKrSmbWorkgroup);
    m_client.Add("smb://KRHOME", "nas", kKrSmbServer, "the nas");
    m_client.Add("smb://KRHOME", "laptop", kKrSmbServer);
    m_client.Add("smb://OFFICE", "files", kKrSmbServer, "office files");
    m_client.Add("smb://OFFICE", "nas", kKrSmbServer, "a second nas of the same name");

    // A share connection of this process, made with alice's password.
    KrConnectInfo conn;
    conn.m_sUrl = u"smb://nas/photos/2026";
    conn.m_sUserID = u"alice";
    conn.SetPasswordPlain(u"alice's secret");
    WinNetFileSys share;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(share.Connect(conn, nullptr, eErr, sErr)) << Text(sErr);
    ASSERT_EQ(m_client.m_logons, std::vector<std::string>{"alice/alice's secret"});

    WinNetFileSys network;
    CNerList<KrConnectInfo> servers;
    // The caller's conn still holds alice's name and password here. They must not be used for
    // browsing, which the logon check at the end confirms.
    ASSERT_TRUE(network.ListServers(conn, servers, nullptr, eErr, sErr)) << Text(sErr);
    EXPECT_EQ(Names(servers), "smb://files;smb://laptop;smb://nas;smb://nas/photos;")
        << "each name once, in name order";
    for (POSITION pos = servers.GetHeadPosition(); pos;) {
        const KrConnectInfo& rec = servers.GetNext(pos);
        if (rec.m_sUrl == u"smb://nas/photos") {
            EXPECT_EQ(Text(rec.m_sUserID), "alice");
            EXPECT_EQ(Text(rec.GetPasswordPlain()), "alice's secret");
            EXPECT_EQ(Text(rec.m_sComment), "connected as alice");
        } else {
            EXPECT_TRUE(rec.m_sUserID.IsEmpty()) << Text(rec.m_sUrl) << " was given the user";
            EXPECT_TRUE(rec.m_sPasswordEncryptedA.IsEmpty()) << Text(rec.m_sUrl) << " was given the password";
        }
        if (rec.m_sUrl == u"smb://nas") {
            EXPECT_EQ(Text(rec.m_sComment), "the nas") << "the first record of a name stays";
        }
    }
    // The browse list was read without any user or password.
    ASSERT_EQ(m_client.m_logons.size(), 2u);
    // The single slash is an empty user and an empty password with the fake's separator between
    // them. Together with the size of 2 it shows that one anonymous session served the whole
    // listing.
    EXPECT_EQ(m_client.m_logons[1], "/");
    share.Disconnect();
    EXPECT_EQ(KrMappedDiskCount(), 0);
}

// All three sources are made to fail: no share is connected, the network's listing is refused and
// the workgroup's name is empty.
TEST_F(WinNetFileSysFake, ListServersFailsOnlyWhenEverySourceFails) {
    m_client.m_failures["smb://"] = ECONNREFUSED;
    m_client.m_workgroup.clear();
    WinNetFileSys network;
    KrConnectInfo conn;
    conn.m_sUrl = u"smb://";
    CNerList<KrConnectInfo> servers;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(network.ListServers(conn, servers, nullptr, eErr, sErr));
    // The general error, although one of the causes was a refused connection: the result speaks
    // for three sources and not for that one.
    EXPECT_EQ(eErr, kNerErrKindGeneral);
    // The three reasons appear in the order in which the sources are asked, joined by semicolons,
    // so that none of them is lost.
    EXPECT_EQ(Text(sErr), "this program holds no share connections; Cannot list the network: " +
                              Text(KrSmbErrorText(ECONNREFUSED)) +
                              "; No Location: this computer's workgroup is not known");
    EXPECT_TRUE(servers.IsEmpty());

    // One source is enough.
    m_client.m_workgroup = "KRHOME";
    // The network's listing still fails at this point; the nearby workgroup alone has to turn the
    // result into a success.
    m_client.Add("smb://KRHOME", "nearby", kKrSmbServer);
    ASSERT_TRUE(network.ListServers(conn, servers, nullptr, eErr, sErr)) << Text(sErr);
    EXPECT_EQ(Names(servers), "smb://nearby;");
}

// Two treatments meet here: names that are bad as they arrive vanish from the listing, while one
// that turns bad only by decoding stays visible as an error item.
TEST_F(WinNetFileSysFake, NamesAServerGivesThatNoItemMayHaveAreLeftOut) {
    // What no real share holds, a server may still send: names that are unsafe as they come.
    for (const char* name : {"", "..", ".", "a/b", "c\\d", "kept",
                             "x\xef\x81\x9c"
                             "y"})
        m_client.Add("smb://srv/share", name, kKrSmbFile);
    KrConnectInfo conn;
    conn.m_sUrl = u"smb://srv/share";
    conn.m_sUserID = u"bob";
    WinNetFileSys fs;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.Connect(conn, nullptr, eErr, sErr)) << Text(sErr);
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(fs.ListDir(CStringW(), items, eErr, sErr)) << Text(sErr);
    std::map<std::string, bool> listed; // name to readable
    for (POSITION pos = items.GetHeadPosition(); pos;) {
        const NerFileInfo& info = items.GetNext(pos);
        listed[Text(info.m_sName)] = info.m_bValid;
    }
    // The encoded backslash is named by the share's spelling, as an item that cannot be read;
    // the names that are unsafe as they come are not listed at all.
    EXPECT_EQ(listed, (std::map<std::string, bool>{{"kept", true},
                                                   {"x\xef\x81\x9c"
                                                    "y",
                                                    false}}));
    fs.Disconnect();
}

// The process's table of share connections, taken and given back by many threads at once.
class MappedDiskTable : public WinNetFileSysFake {};

// Six threads make 25 rounds each, 150 connects and disconnects in all, so the entries of both
// shares are taken and dropped while other threads use them.
TEST_F(MappedDiskTable, ThreadsShareOneConnectionAndTheLastCancelsIt) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread's number is captured by value: the loop goes on changing t while the threads
        // run. The rest is captured by reference and stays alive until the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                KrConnectInfo conn;
                // Two shares, so that one share's connection is made while the other's is used.
                conn.m_sUrl = (t + i) % 2 == 0 ? u"smb://srv/one/dir" : u"smb://srv/two";
                conn.m_sUserID = u"bob";
                WinNetFileSys fs;
                DWORD eErr = 0;
                CStringW sErr;
                NerFileInfo info;
                // Failures are counted and judged after the joins. GetInfo runs only after a
                // successful Connect and shows that the shared session works in this thread, not
                // just that the count went up.
                if (!fs.Connect(conn, nullptr, eErr, sErr) || !fs.GetInfo(CStringW(), info, eErr, sErr))
                    ++failures;
                // Called on both outcomes, so a failed Connect must leave an object that can still
                // be disconnected without taking another thread's use.
                fs.Disconnect();
            }
        });
    }
    // The counters are read only after every thread has ended; before that a connection could
    // rightly still be in use.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(KrMappedDiskCount(), 0) << "every connection was given back";
    EXPECT_EQ(m_client.m_live.load(), 0) << "every session made was ended";
    // Only a lower bound: each of the two shares needs at least one logon, and a share whose last
    // user has left is logged on again by the next, so the exact number depends on how the threads
    // run.
    EXPECT_GE(m_client.m_logons.size(), 2u);
}

TEST_F(WinNetFileSysFake, TheEnumerationsStopAtTenLevelsAndWhenAskedTo) {
    // A workgroup that holds itself: without the depth limit the walk would never end.
    m_client.Add("smb://", "LOOP", kKrSmbWorkgroup);
    m_client.Add("smb://LOOP", "LOOP", kKrSmbWorkgroup);
    m_client.Add("smb://LOOP", "inside", kKrSmbServer);
    int err = 0;
    CStringW why;
    IKrSmbSession* session = m_client.NewSession(KrSmbCredentials(), err, why);
    NetServerMap map;
    DWORD eErr = 0;
    CStringW sErr;
    // Reaching the depth limit ends the walk without an error, and what was found up to there is
    // kept.
    EXPECT_TRUE(WinNetEnumAllServers(*session, map, nullptr, eErr, sErr)) << Text(sErr);
    // The server is met again at each level below the top, but the map holds its name once.
    EXPECT_EQ(map.GetCount(), 1u);
    EXPECT_EQ(m_client.m_lists, 10) << "the network and nine levels below it";

    ICopyProgress stop;
    // Requested before the walk starts, so it has to be noticed without waiting for a listing to
    // run to its end. The result is the stopped kind, which differs from both a success and a
    // failure of the network.
    stop.RequestStop(false, "test");
    NetServerMap none;
    EXPECT_FALSE(WinNetEnumAllServers(*session, none, &stop, eErr, sErr));
    EXPECT_EQ(eErr, kNerErrKindStopped);
    // The session was made directly from the fake, so the test owns it and has to delete it while
    // m_client still exists.
    delete session;
}

// Of five shares one is left. IPC$ and the printer can be told by their type, but C$ and ADMIN$
// are given the type of a disk share, so the type alone is not enough to leave them out.
TEST_F(WinNetFileSysFake, TheSharesOfAServerAreItsDiskSharesAndNotTooMany) {
    m_client.Add("smb://srv", "docs", kKrSmbFileShare, "documents");
    m_client.Add("smb://srv", "C$", kKrSmbFileShare, "default share");
    m_client.Add("smb://srv", "ADMIN$", kKrSmbFileShare);
    m_client.Add("smb://srv", "IPC$", kKrSmbIpcShare);
    m_client.Add("smb://srv", "laser", kKrSmbPrinterShare);
    int err = 0;
    CStringW why;
    IKrSmbSession* session = m_client.NewSession(KrSmbCredentials(), err, why);
    CNerList<KrConnectInfo> shares;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(WinNetEnumShares(*session, u"srv", shares, nullptr, eErr, sErr)) << Text(sErr);
    ASSERT_EQ(shares.GetCount(), 1u);
    // The record holds the bare name of the share in its URL field, not a full URL; the caller has
    // to put the server in front.
    EXPECT_EQ(Text(shares.GetHead().m_sUrl), "docs");
    EXPECT_EQ(Text(shares.GetHead().m_sComment), "documents");

    // The names s0 to s9999 are all different and of the right type, so the number of shares is
    // the one reason to refuse them.
    for (int i = 0; i < 10000; ++i)
        m_client.Add("smb://many", "s" + std::to_string(i), kKrSmbFileShare);
    CNerList<KrConnectInfo> many;
    EXPECT_FALSE(WinNetEnumShares(*session, u"many", many, nullptr, eErr, sErr));
    EXPECT_EQ(eErr, kNerErrKindGeneral);
    EXPECT_EQ(Text(sErr), "NetShareEnum returned 10000 shares (bogus)");
    // A refused listing hands out nothing, not even a part, so a caller cannot mistake the first
    // shares for the whole.
    EXPECT_TRUE(many.IsEmpty());
    delete session;
}

} // namespace
