// The WebDAV backend against the npm package webdav-server with the faults its script stages:
// replies of 429 now and then, a server that will not overwrite with a MOVE, and a listing that
// names "..". The server keeps its files in a folder of the test, which the test reads and
// writes directly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "krfilesys/dav/DavFileSys.h"
#include "krfilesys/tests/dav/dav_servers.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using fstest::FakeClock;
using fstest::RecordingSink;
using fstest::U8;

namespace {

struct PeerClient {
    testutil::TempFolder folder{"kr-dav-peer"};
    davtest::WebdavServerPeer peer;
    DavFileSysNerSock fs;
    RecordingSink sink;
    FakeClock clock;
    secretstest::TestInstallation install;
    DWORD eErr = 0;
    CStringW sErr;
    std::string why;

    bool Start(const std::vector<std::string>& faults) {
        if (!peer.Start(folder.Path() + "/peer", "carol", "Peer-Dav-31", faults, &why))
            return false;
        fs.m_retry.m_pClock = &clock;
        KrConnectInfo conn;
        conn.m_sUrl.Format(u"http://127.0.0.1:%d/dav", peer.Port());
        conn.m_sUserID = u"carol";
        conn.SetPasswordPlain(CStringW(u"Peer-Dav-31"));
        conn.m_RunOpts.m_nRetryTimeoutSec = 60;
        if (fs.Connect(conn, &sink, eErr, sErr))
            return true;
        why = Err();
        return false;
    }
    std::string Err() const { return std::to_string(eErr) + " " + U8(sErr); }
    void Put(const std::string& name, const std::string& body) {
        std::ofstream(peer.Root() + "/" + name, std::ios::binary) << body;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(peer.Root() + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return in ? s.str() : std::string("<missing>");
    }
    std::vector<std::string> Listing(const CStringW& path) {
        CNerList<NerFileInfo> items;
        std::vector<std::string> out;
        if (!fs.ListDir(path, items, eErr, sErr))
            return {"<failed: " + Err() + ">"};
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& i = items.GetNext(pos);
            out.push_back(U8(i.m_sName) + (i.m_bFolder ? "/" : " " + std::to_string(i.m_nSize)) +
                          (i.m_bValid ? "" : " invalid"));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

// Every third request is answered 429: each is waited out and sent again, and the work gets
// done as on a quiet server.
TEST(DavWebdavServer, BusyRepliesAreWaitedOutAndTheWorkGetsDone) {
    PeerClient c;
    ASSERT_TRUE(c.Start({"busy=3"})) << c.why;
    c.Put("a", "alpha");
    ASSERT_EQ(::mkdir((c.peer.Root() + "/sub").c_str(), 0755), 0);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(c.Listing(CStringW()), (std::vector<std::string>{"a 5", "sub/"})) << round;
        NerFileInfo info;
        info.Clear();
        ASSERT_TRUE(c.fs.GetInfo(u"/a", info, c.eErr, c.sErr)) << c.Err();
        EXPECT_EQ(info.m_nSize, 5);
    }
    ASSERT_TRUE(c.fs.MoveFile(u"/a", u"/sub/b", c.eErr, c.sErr)) << c.Err();
    EXPECT_EQ(c.Read("sub/b"), "alpha");
    ASSERT_TRUE(c.fs.MakeFolder(u"/made", c.eErr, c.sErr)) << c.Err();
    EXPECT_EQ(c.Listing(CStringW()), (std::vector<std::string>{"made/", "sub/"}));
    EXPECT_TRUE(c.peer.WaitForLine("429 ", nullptr, 2000)) << c.peer.Output();
}

// A server that answers 412 to every overwriting MOVE: the target is moved aside, the move goes
// again and the aside copy is deleted; no name of the aside copies is left.
TEST(DavWebdavServer, AServerThatWillNotOverwriteStillGetsTheMovedFile) {
    PeerClient c;
    ASSERT_TRUE(c.Start({"no-overwrite"})) << c.why;
    c.Put("new", "the new body");
    c.Put("old", "the old body");
    ASSERT_TRUE(c.fs.MoveFile(u"/new", u"/old", c.eErr, c.sErr)) << c.Err();
    EXPECT_EQ(c.Read("old"), "the new body");
    EXPECT_EQ(c.Listing(CStringW()), (std::vector<std::string>{"old 12"}));
    // A move of a missing file onto a file that stands fails as missing and keeps the file.
    EXPECT_FALSE(c.fs.MoveFile(u"/gone", u"/old", c.eErr, c.sErr));
    EXPECT_EQ(c.eErr, 17u) << c.Err();
    EXPECT_EQ(c.Read("old"), "the new body");
    EXPECT_EQ(c.Listing(CStringW()), (std::vector<std::string>{"old 12"}));
}

// A listing that names ".." beside the folder's children: the name never becomes a path, and
// the server's failed propstats (the length a folder lacks) leave folders and files as they are.
TEST(DavWebdavServer, AListedDotDotIsSkippedAndFailedPropstatsKeepTheItems) {
    PeerClient c;
    ASSERT_TRUE(c.Start({"hostile"})) << c.why;
    ASSERT_EQ(::mkdir((c.peer.Root() + "/hostile").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((c.peer.Root() + "/hostile/inner").c_str(), 0755), 0);
    c.Put("hostile/real", "1234");
    EXPECT_EQ(c.Listing(u"/hostile"), (std::vector<std::string>{"inner/", "real 4"}));
    EXPECT_TRUE(c.sink.HasMessage("2:WebDAV listing of /dav/hostile: ")) << c.Err();
}
