// The change monitor of the network-shares file system against a test smbd of its own: what
// another client (smbclient) changes anywhere below the watched folder, and what the server's
// own programs change in the watched folder itself, reach GetChangedItems with paths relative
// to the root; a name planted there that decodes to no name makes the record "changes were
// lost"; a server that goes away fails the next GetChangedItems with a lost connection; and the
// file system's other work goes on while the monitor waits on the server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/smb/WinNetFileSys.h"
#include "krfilesys/tests/support/smb_peer.h"

using namespace NER;

namespace {

std::string Text(const CStringW& s) {
    return localtest::S(s);
}

std::string Dump(const std::vector<ChangedItem>& seen) {
    std::string out;
    for (const ChangedItem& c : seen)
        out += std::to_string(c.m_nKind) + ":" + Text(c.m_sPath) + " ";
    return out;
}

class WinNetFileSysMonitor : public smbtest::PeerTest {
protected:
    void SetUp() override {
        smbtest::PeerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ::mkdir((m_peer.ShareFolder() + "/watched").c_str(), 0755);
        ::mkdir((m_peer.ShareFolder() + "/watched/sub").c_str(), 0755);
        ASSERT_TRUE(m_fs.Connect(m_peer.Conn(m_peer.Url("/watched")), nullptr, eErr, sErr)) << Text(sErr);
        ASSERT_TRUE(m_fs.StartMonitoring(CStringW(), eErr, sErr)) << Text(sErr);
    }
    void TearDown() override {
        m_fs.StopMonitoring(eErr, sErr);
        m_fs.Disconnect();
    }
    // Takes records until one of that kind and path came, or a bounded wait ran out.
    bool WaitFor(int32_t kind, const std::string& path) {
        return WaitUntil([&](const ChangedItem& c) { return c.m_nKind == kind && Text(c.m_sPath) == path; });
    }
    template <class Pred>
    bool WaitUntil(Pred pred) {
        for (int i = 0; i < 200; ++i) {
            CNerList<ChangedItem> changes;
            if (!m_fs.GetChangedItems(changes, eErr, sErr))
                return false;
            bool found = false;
            for (POSITION pos = changes.GetHeadPosition(); pos;) {
                const ChangedItem& c = changes.GetNext(pos);
                m_seen.push_back(c);
                found = found || pred(c);
            }
            if (found)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    WinNetFileSys m_fs;
    std::vector<ChangedItem> m_seen;
    DWORD eErr = 0;
    CStringW sErr;
};

TEST_F(WinNetFileSysMonitor, WhatAnotherClientChangesReachesTheMonitor) {
    const std::string local = m_peer.TempPath("upload-me");
    testutil::WriteAll(local, "from smbclient");
    const localtest::ToolResult put = m_peer.Client("put " + local + " watched\\sub\\put.txt");
    ASSERT_EQ(put.exitCode, 0) << put.out;
    EXPECT_TRUE(WaitFor(kKrChangeAdded, "/sub/put.txt")) << Dump(m_seen) << Text(sErr);
    const localtest::ToolResult ren = m_peer.Client("rename watched\\sub\\put.txt watched\\sub\\renamed.txt");
    ASSERT_EQ(ren.exitCode, 0) << ren.out;
    EXPECT_TRUE(WaitFor(kKrChangeRenamedTo, "/sub/renamed.txt")) << Dump(m_seen);
    const localtest::ToolResult del = m_peer.Client("del watched\\sub\\renamed.txt");
    ASSERT_EQ(del.exitCode, 0) << del.out;
    EXPECT_TRUE(WaitFor(kKrChangeRemoved, "/sub/renamed.txt")) << Dump(m_seen);
}

TEST_F(WinNetFileSysMonitor, WhatTheServerChangesInTheWatchedFolderReachesTheMonitor) {
    testutil::WriteAll(m_peer.ShareFolder() + "/watched/made-there.txt", "by the server's own program");
    EXPECT_TRUE(WaitFor(kKrChangeAdded, "/made-there.txt")) << Dump(m_seen);
    // The private-use spelling of a character Windows names cannot hold is read back.
    testutil::WriteAll(m_peer.ShareFolder() + "/watched/a\xef\x80\xba"
                                              "b",
                       "colon");
    EXPECT_TRUE(WaitFor(kKrChangeAdded, "/a:b")) << Dump(m_seen);
    // A name that decodes to ".." is no item's: the record says only that changes were lost.
    testutil::WriteAll(m_peer.ShareFolder() + "/watched/.\xef\x80\xae", "hostile");
    EXPECT_TRUE(WaitFor(kKrChangeLost, "")) << Dump(m_seen);
    for (const ChangedItem& c : m_seen)
        EXPECT_NE(Text(c.m_sPath), "/..") << Dump(m_seen);
}

TEST_F(WinNetFileSysMonitor, AServerThatGoesAwayIsALostConnection) {
    m_peer.Stop();
    bool failed = false;
    for (int i = 0; i < 200 && !failed; ++i) {
        CNerList<ChangedItem> changes;
        failed = !m_fs.GetChangedItems(changes, eErr, sErr);
        if (!failed)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(failed) << "the watch did not notice its server went away";
    EXPECT_EQ(eErr, kNerErrKindNetwork) << Text(sErr);
    EXPECT_NE(Text(sErr).find("Cannot watch"), std::string::npos) << Text(sErr);
}

TEST_F(WinNetFileSysMonitor, TheShareIsUsedWhileTheMonitorWaits) {
    // Uploads and listings on the file system's own session, on another thread than the watch,
    // at the same time; each finishes as if nothing else ran.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            WinNetFileSys fs;
            DWORD e = 0;
            CStringW s;
            if (!fs.Connect(m_peer.Conn(m_peer.Url("/watched")), nullptr, e, s)) {
                ++failures;
                return;
            }
            for (int i = 0; i < 20; ++i) {
                const CStringW name = localtest::W("/sub/t" + std::to_string(t) + "-" + std::to_string(i));
                const std::string body(1000 + i, static_cast<char>('a' + t));
                CNerList<NerFileInfo> items;
                if (!fs.OpenUpload(name, body.size(), e, s) ||
                    !fs.UploadBuf(body.data(), static_cast<DWORD>(body.size()), e, s) ||
                    !fs.CloseUpload(true, e, s) || !fs.ListDir(u"/sub", items, e, s))
                    ++failures;
            }
            fs.Disconnect();
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(localtest::CountEntries(m_peer.ShareFolder() + "/watched/sub"), 60);
    // The last upload is reported, or (when the server held more changes than it keeps) the
    // record that changes were lost stands for it; the watch itself goes on.
    EXPECT_TRUE(WaitUntil([](const ChangedItem& c) {
        return (c.m_nKind == kKrChangeRenamedTo && Text(c.m_sPath) == "/sub/t2-19") ||
               c.m_nKind == kKrChangeLost;
    })) << Dump(m_seen)
        << Text(sErr);
    // Once the burst is over the watch reports each change again: a change is reported, or
    // covered by a record of lost changes that came after it, until one is reported.
    // (Through a client: smbd's kernel watch of the folder does not come back with a new watch.)
    bool reported = false;
    for (int round = 0; round < 5 && !reported; ++round) {
        const std::string name = "afterwards" + std::to_string(round);
        testutil::WriteAll(m_peer.TempPath(name), "x");
        ASSERT_EQ(m_peer.Client("put " + m_peer.TempPath(name) + " watched\\" + name).exitCode, 0);
        m_seen.clear();
        ASSERT_TRUE(WaitUntil([&](const ChangedItem& c) {
            return (c.m_nKind == kKrChangeAdded && Text(c.m_sPath) == "/" + name) ||
                   c.m_nKind == kKrChangeLost;
        })) << Dump(m_seen)
            << Text(sErr);
        reported = m_seen.back().m_nKind != kKrChangeLost;
    }
    EXPECT_TRUE(reported) << Dump(m_seen);
}

TEST_F(WinNetFileSysMonitor, AWatchIsMadeAgainAfterItsStop) {
    ASSERT_TRUE(m_fs.StopMonitoring(eErr, sErr));
    testutil::WriteAll(m_peer.ShareFolder() + "/watched/while-stopped", "unseen");
    ASSERT_TRUE(m_fs.StartMonitoring(CStringW(), eErr, sErr)) << Text(sErr);
    testutil::WriteAll(m_peer.ShareFolder() + "/watched/after", "seen");
    EXPECT_TRUE(WaitFor(kKrChangeAdded, "/after")) << Dump(m_seen);
    for (const ChangedItem& c : m_seen)
        EXPECT_NE(Text(c.m_sPath), "/while-stopped") << "a change before the start was queued";
}

} // namespace
