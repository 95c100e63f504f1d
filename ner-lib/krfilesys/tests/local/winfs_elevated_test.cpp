// The repeats of refused operations on the local server: the call sites stay in this build,
// where no program has the server's client, and run here against a recording stand-in of the
// server's file system.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "krfilesys/tests/support/winfs_test_util.h"

using namespace NER;
using localtest::AsNobody;
using localtest::S;
using localtest::Tree;
using localtest::W;
using winfstest::Err;
using winfstest::Ok;

namespace {

std::vector<std::string> g_calls;
bool g_serverRefuses = false;
bool g_connectRefuses = false;

// What the server's file system is asked, answered from memory.
class RecordingServer : public WinFileSys {
public:
    KrFileSys* NewInstance() override { return new RecordingServer(); }
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override {
        return Answer("DeleteFile " + S(sPath), eErr, sErr);
    }
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override {
        if (!Answer("ListDir " + S(sPath), eErr, sErr))
            return false;
        items.GetAt(items.AddTail()).m_sName = u"from-server";
        return true;
    }
    bool OpenFile(DWORD64 h, const CStringW& sPath, DWORD mode, DWORD& eErr, CStringW& sErr) override {
        return Answer("OpenFile " + std::to_string(h) + " " + S(sPath) + " " + std::to_string(mode), eErr,
                      sErr);
    }
    bool ReadBuf(DWORD64 h, void* p, DWORD n, DWORD& got, DWORD& eErr, CStringW& sErr) override {
        got = n > 2 ? 2 : n;
        std::memcpy(p, "sv", got);
        return Answer("ReadBuf " + std::to_string(h), eErr, sErr);
    }
    bool WriteBuf(DWORD64 h, const void*, DWORD n, DWORD& eErr, CStringW& sErr) override {
        return Answer("WriteBuf " + std::to_string(h) + " " + std::to_string(n), eErr, sErr);
    }
    bool CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) override {
        return Answer("CloseFile " + std::to_string(h), eErr, sErr);
    }
    bool OpenUpload(const CStringW& sPath, ULONGLONG n, DWORD& eErr, CStringW& sErr) override {
        return Answer("OpenUpload " + S(sPath) + " " + std::to_string(n), eErr, sErr);
    }
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override {
        return Answer(std::string("CloseUpload ") + (bCommit ? "commit" : "abandon"), eErr, sErr);
    }

private:
    static bool Answer(const std::string& call, DWORD& eErr, CStringW& sErr) {
        g_calls.push_back(call);
        if (!g_serverRefuses)
            return true;
        eErr = 6;
        sErr = u"server says no";
        return false;
    }
};

bool ConnectToRecorder(KrFileSysPtr& fs, bool, ICopyProgress*, DWORD& eErr, CStringW& sErr) {
    if (g_connectRefuses) {
        eErr = 4;
        sErr = u"no server listening";
        return false;
    }
    fs = new RecordingServer();
    return true;
}

// A file system allowed to repeat refusals on the server, as a program of an ordinary user with
// the server's client will be.
class ElevatingFs : public WinFileSys {
protected:
    bool CanUseElevated() override { return true; }
};

// A read-only volume refuses every change with access denied, also to root.
class ReadOnlyTree {
public:
    ReadOnlyTree() {
        m_tree.Folder("ro");
        m_tree.Folder("rw");
        m_mounted = ::mount("kr-ro", m_tree.Path("ro").c_str(), "tmpfs", 0, "size=1m") == 0;
        if (m_mounted) {
            m_tree.File("ro/locked", "content");
            m_tree.File("rw/open", "free");
            m_mounted =
                ::mount(nullptr, m_tree.Path("ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        }
    }
    ~ReadOnlyTree() { ::umount(m_tree.Path("ro").c_str()); }
    bool Mounted() const { return m_mounted; }
    const Tree& T() const { return m_tree; }

private:
    Tree m_tree;
    bool m_mounted = false;
};

class ElevatedRepeat : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a read-only tmpfs to be refused on needs root to mount";
        if (!m_ro.Mounted())
            GTEST_SKIP() << "this system refuses to mount a tmpfs";
        g_calls.clear();
        g_serverRefuses = false;
        g_connectRefuses = false;
        m_before = KrSetElevatedConnector(&ConnectToRecorder);
        KrConnectInfo conn;
        conn.m_sUrl = W("file://" + m_ro.T().Path());
        ASSERT_TRUE(Ok(m_fs.Connect(conn, &m_sink, m_e.code, m_e.text), m_e));
    }
    void TearDown() override { KrSetElevatedConnector(m_before); }

    ReadOnlyTree m_ro;
    ElevatingFs m_fs;
    fstest::RecordingSink m_sink;
    Err m_e;
    KrElevatedConnectFn m_before = nullptr;
};

} // namespace

TEST(ElevatedServer, NoRepeatsInThisBuild) {
    EXPECT_FALSE(KrCanUseElevatedServer()) << "no program has the server's client yet";
    KrElevatedConnectFn before = KrSetElevatedConnector(&ConnectToRecorder);
    if (::geteuid() == 0) {
        EXPECT_FALSE(KrCanUseElevatedServer()) << "root has nothing to gain from the server";
        EXPECT_EQ(AsNobody([] { return KrCanUseElevatedServer() ? 0 : 1; }), 0)
            << "an ordinary user with the client may repeat";
        g_bInServer = true;
        EXPECT_EQ(AsNobody([] { return KrCanUseElevatedServer() ? 1 : 0; }), 0)
            << "the server never asks itself";
        g_bInServer = false;
    } else {
        EXPECT_TRUE(KrCanUseElevatedServer());
    }
    KrSetElevatedConnector(before);
}

TEST_F(ElevatedRepeat, ARefusedDeletionGoesToTheServer) {
    const std::string local = m_ro.T().Path("ro/locked");
    ASSERT_TRUE(Ok(m_fs.DeleteFile(u"/ro/locked", m_e.code, m_e.text), m_e));
    EXPECT_EQ(g_calls, std::vector<std::string>{"DeleteFile " + local})
        << "the local path, for the computer root";
    EXPECT_TRUE(m_sink.HasMessage("2:Connecting to Elevated Local Korvelan Server to complete operation"));
}

TEST_F(ElevatedRepeat, TheServerRefusesToo) {
    g_serverRefuses = true;
    EXPECT_FALSE(m_fs.DeleteFile(u"/ro/locked", m_e.code, m_e.text));
    EXPECT_EQ(m_e.code, 6u) << "the server's code";
    EXPECT_EQ(m_e.Text().rfind("Cannot delete file: ", 0), 0u);
    EXPECT_NE(m_e.Text().find("; Elevated DeleteFile: server says no"), std::string::npos) << m_e.Text();
}

TEST_F(ElevatedRepeat, TheServerCannotBeReached) {
    g_connectRefuses = true;
    EXPECT_FALSE(m_fs.DeleteFile(u"/ro/locked", m_e.code, m_e.text));
    EXPECT_EQ(m_e.code, 7u) << "the local refusal stands";
    const std::string tail =
        "; Elevating DeleteFile: Cannot connect to local Korvelan server: no server listening";
    EXPECT_EQ(m_e.Text().substr(m_e.Text().size() - tail.size()), tail) << m_e.Text();
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ElevatedRepeat, OnlyAccessDeniedIsRepeated) {
    EXPECT_FALSE(m_fs.DeleteFile(u"/rw/missing", m_e.code, m_e.text));
    EXPECT_EQ(m_e.code, 17u);
    EXPECT_EQ(m_e.Text().find("Elevat"), std::string::npos);
    EXPECT_TRUE(g_calls.empty()) << "a missing file is never sent to the server";
}

TEST_F(ElevatedRepeat, ListingAndHandlesFollowTheServer) {
    CNerList<NerFileInfo> list;
    // A read-only volume still lists: no repeat needed.
    ASSERT_TRUE(Ok(m_fs.ListDir(u"/ro", list, m_e.code, m_e.text), m_e));
    EXPECT_TRUE(g_calls.empty());
    // Writing into the read-only volume is refused and opened on the server instead; from then
    // on the handle lives there.
    ASSERT_TRUE(
        Ok(m_fs.OpenFile(9, u"/ro/locked", kKrOpenReadWrite | kKrOpenExisting, m_e.code, m_e.text), m_e));
    char buf[8];
    DWORD got = 0;
    ASSERT_TRUE(Ok(m_fs.ReadBuf(9, buf, sizeof buf, got, m_e.code, m_e.text), m_e));
    EXPECT_EQ(std::string(buf, got), "sv");
    ASSERT_TRUE(Ok(m_fs.WriteBuf(9, "abc", 3, m_e.code, m_e.text), m_e));
    DWORD mode = 1;
    CStringW rel = u"x";
    ASSERT_TRUE(m_fs.GetFileModePath(9, mode, rel, m_e.code, m_e.text));
    EXPECT_EQ(mode, 0u);
    EXPECT_TRUE(rel.IsEmpty()) << "an elevated handle has no local path";
    ASSERT_TRUE(Ok(m_fs.CloseFile(9, m_e.code, m_e.text), m_e));
    const std::string local = m_ro.T().Path("ro/locked");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"OpenFile 9 " + local + " 10", "ReadBuf 9", "WriteBuf 9 3",
                                                 "CloseFile 9"}));
    // After the close the number works locally again.
    g_calls.clear();
    ASSERT_TRUE(Ok(m_fs.OpenFile(9, u"/ro/locked", kKrOpenRead, m_e.code, m_e.text), m_e));
    ASSERT_TRUE(Ok(m_fs.ReadBuf(9, buf, sizeof buf, got, m_e.code, m_e.text), m_e));
    EXPECT_EQ(std::string(buf, got), "content");
    ASSERT_TRUE(Ok(m_fs.CloseFile(9, m_e.code, m_e.text), m_e));
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ElevatedRepeat, AFailedElevatedCloseStillResetsTheHandle) {
    ASSERT_TRUE(Ok(m_fs.OpenFile(3, u"/ro/locked", kKrOpenWrite | kKrOpenExisting, m_e.code, m_e.text), m_e));
    g_serverRefuses = true;
    EXPECT_FALSE(m_fs.CloseFile(3, m_e.code, m_e.text));
    EXPECT_NE(m_e.Text().find("; Elevated CloseFile: server says no"), std::string::npos);
    g_serverRefuses = false;
    g_calls.clear();
    ASSERT_TRUE(Ok(m_fs.CloseFile(3, m_e.code, m_e.text), m_e));
    EXPECT_TRUE(g_calls.empty()) << "the handle was reset";
}

TEST_F(ElevatedRepeat, ARefusedUploadIsWrittenOnTheServerAndEndedThere) {
    const std::string local = m_ro.T().Path("ro/new");
    for (bool commit : {true, false}) {
        g_calls.clear();
        ASSERT_TRUE(Ok(m_fs.OpenUpload(u"/ro/new", 3, m_e.code, m_e.text), m_e));
        ASSERT_TRUE(Ok(m_fs.UploadBuf("abc", 3, m_e.code, m_e.text), m_e));
        ASSERT_TRUE(Ok(m_fs.CloseUpload(commit, m_e.code, m_e.text), m_e));
        EXPECT_EQ(g_calls, (std::vector<std::string>{"OpenUpload " + local + " 3", "WriteBuf 0 3",
                                                     commit ? "CloseUpload commit" : "CloseUpload abandon"}))
            << "the server decides whether its upload takes the name";
    }
    g_calls.clear();
    ASSERT_TRUE(Ok(m_fs.CloseUpload(true, m_e.code, m_e.text), m_e));
    EXPECT_TRUE(g_calls.empty()) << "the handle was reset";
}
