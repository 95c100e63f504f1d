// The repeats of refused operations on the local server: first against a recording stand-in
// of the server's file system (this test program installs no connector of its own), then
// through the built kr-server over its local socket, the client a child with a test uid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <string>
#include <vector>

#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/support/server_process.h"
#include "krfilesys/tests/support/winfs_test_util.h"
#include "platform/runfolder.h"
#include "platform/tests/platform_test_util.h"

using namespace NER;
using localtest::AsNobody;
using localtest::S;
using localtest::Tree;
using localtest::W;
using winfstest::Err;
using winfstest::Ok;

namespace {

// The state is global because the connector is a plain function that makes a new recorder by
// itself, so a test has no object to ask. SetUp clears all three before each test.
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
        // The call is recorded even when refused, but the item is added only when the answer is
        // yes. Its name appears in no local folder.
        if (!Answer("ListDir " + S(sPath), eErr, sErr))
            return false;
        items.GetAt(items.AddTail()).m_sName = u"from-server";
        return true;
    }
    // The mode is recorded as a decimal number, which the tests compare as text.
    bool OpenFile(DWORD64 h, const CStringW& sPath, DWORD mode, DWORD& eErr, CStringW& sErr) override {
        return Answer("OpenFile " + std::to_string(h) + " " + S(sPath) + " " + std::to_string(mode), eErr,
                      sErr);
    }
    bool ReadBuf(DWORD64 h, void* p, DWORD n, DWORD& got, DWORD& eErr, CStringW& sErr) override {
        // Gives at most the two bytes "sv", so that a reader can tell the server's answer from the
        // local file's "content".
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
    // Records first and decides afterwards, so g_calls also holds the refused calls. On success
    // the code and text are left as the caller had them.
    static bool Answer(const std::string& call, DWORD& eErr, CStringW& sErr) {
        g_calls.push_back(call);
        if (!g_serverRefuses)
            return true;
        eErr = 6;
        sErr = u"server says no";
        return false;
    }
};

// Matches the signature of a connector. The code 4 set on refusal is a network failure, unlike the
// local refusal's 7, so a test can see which of the two survives.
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
    // These tests run as root, for whom KrCanUseElevatedServer says no even with a connector
    // installed. Without this override no refusal would be repeated.
    bool CanUseElevated() override { return true; }
};

// A read-only volume refuses every change with access denied, also to root.
class ReadOnlyTree {
public:
    // Root passes permission bits but not a read-only mount. The volume is therefore mounted
    // writable, filled, and only then remounted read-only; "rw" stays an ordinary folder for
    // comparison. If either mount fails, Mounted returns false.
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
    // The body of a destructor runs before the members go, so the volume is unmounted before
    // m_tree is destroyed. If nothing was mounted the call merely fails and the result is ignored.
    ~ReadOnlyTree() { ::umount(m_tree.Path("ro").c_str()); }
    bool Mounted() const { return m_mounted; }
    const Tree& T() const { return m_tree; }

private:
    Tree m_tree;
    bool m_mounted = false;
};

class ElevatedRepeat : public ::testing::Test {
protected:
    // The members are built before this runs, so m_ro has already tried its mounts when the skips
    // are decided. A skip returns from here and the test body does not run.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a read-only tmpfs to be refused on needs root to mount";
        if (!m_ro.Mounted())
            GTEST_SKIP() << "this system refuses to mount a tmpfs";
        g_calls.clear();
        g_serverRefuses = false;
        g_connectRefuses = false;
        // Installed before the connect, and the former connector is kept for TearDown so that no
        // other test sees the recorder.
        m_before = KrSetElevatedConnector(&ConnectToRecorder);
        KrConnectInfo conn;
        // The root is the whole tree, so "/ro/..." names the read-only volume and "/rw/..." the
        // ordinary folder.
        conn.m_sUrl = W("file://" + m_ro.T().Path());
        ASSERT_TRUE(Ok(m_fs.Connect(conn, &m_sink, m_e.code, m_e.text), m_e));
    }
    void TearDown() override { KrSetElevatedConnector(m_before); }

    ReadOnlyTree m_ro;
    ElevatingFs m_fs;
    fstest::RecordingSink m_sink;
    Err m_e;
    // TearDown runs after a skipped SetUp as well, and then passes on this null.
    KrElevatedConnectFn m_before = nullptr;
};

} // namespace

TEST(ElevatedServer, NoRepeatsInThisBuild) {
    EXPECT_FALSE(KrCanUseElevatedServer()) << "this test program installs no connector of its own";
    KrElevatedConnectFn before = KrSetElevatedConnector(&ConnectToRecorder);
    // Only root can take on another uid, so the full set of answers is checked as root. Any other
    // user can check just its own.
    if (::geteuid() == 0) {
        EXPECT_FALSE(KrCanUseElevatedServer()) << "root has nothing to gain from the server";
        EXPECT_EQ(AsNobody([] { return KrCanUseElevatedServer() ? 0 : 1; }), 0)
            << "an ordinary user with the client may repeat";
        // Set before AsNobody is called, so that the code run there sees it. The two lambdas
        // return opposite values because 0 stands for the expected answer in each.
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
    // The local deletion is refused by the read-only volume, the connector then supplies a
    // recorder, and the same operation goes there. The caller sees plain success, and "/ro/locked"
    // arrives as the full local path.
    ASSERT_TRUE(Ok(m_fs.DeleteFile(u"/ro/locked", m_e.code, m_e.text), m_e));
    EXPECT_EQ(g_calls, std::vector<std::string>{"DeleteFile " + local})
        << "the local path, for the computer root";
    EXPECT_TRUE(m_sink.HasMessage("2:Connecting to Elevated Local Korvelan Server to complete operation"));
}

TEST_F(ElevatedRepeat, TheServerRefusesToo) {
    g_serverRefuses = true;
    EXPECT_FALSE(m_fs.DeleteFile(u"/ro/locked", m_e.code, m_e.text));
    // Once the server has answered, its code replaces the local 7, while the text keeps both
    // refusals: the local one first, then the server's after "; Elevated DeleteFile: ".
    EXPECT_EQ(m_e.code, 6u) << "the server's code";
    EXPECT_EQ(m_e.Text().rfind("Cannot delete file: ", 0), 0u);
    EXPECT_NE(m_e.Text().find("; Elevated DeleteFile: server says no"), std::string::npos) << m_e.Text();
}

TEST_F(ElevatedRepeat, TheServerCannotBeReached) {
    g_connectRefuses = true;
    EXPECT_FALSE(m_fs.DeleteFile(u"/ro/locked", m_e.code, m_e.text));
    // Here no server answered, so the connector's code 4 is not taken over. The text says
    // "Elevating" instead of "Elevated", which tells a failed connection from a refusal by the
    // server.
    EXPECT_EQ(m_e.code, 7u) << "the local refusal stands";
    const std::string tail =
        "; Elevating DeleteFile: Cannot connect to local Korvelan server: no server listening";
    EXPECT_EQ(m_e.Text().substr(m_e.Text().size() - tail.size()), tail) << m_e.Text();
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ElevatedRepeat, OnlyAccessDeniedIsRepeated) {
    EXPECT_FALSE(m_fs.DeleteFile(u"/rw/missing", m_e.code, m_e.text));
    EXPECT_EQ(m_e.code, 17u);
    // "Elevat" is the common part of both wordings, so neither kind of repeat may show in the
    // text.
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
    // "sv" proves that the bytes came from the recorder, since the local file starts with "co".
    EXPECT_EQ(std::string(buf, got), "sv");
    ASSERT_TRUE(Ok(m_fs.WriteBuf(9, "abc", 3, m_e.code, m_e.text), m_e));
    // Both start with values other than the expected ones, so the call must really clear them.
    DWORD mode = 1;
    CStringW rel = u"x";
    ASSERT_TRUE(m_fs.GetFileModePath(9, mode, rel, m_e.code, m_e.text));
    EXPECT_EQ(mode, 0u);
    EXPECT_TRUE(rel.IsEmpty()) << "an elevated handle has no local path";
    ASSERT_TRUE(Ok(m_fs.CloseFile(9, m_e.code, m_e.text), m_e));
    const std::string local = m_ro.T().Path("ro/locked");
    // The caller's number 9 is also the number used on the server. GetFileModePath is missing from
    // the list because it was answered without asking the server.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"OpenFile 9 " + local + " 10", "ReadBuf 9", "WriteBuf 9 3",
                                                 "CloseFile 9"}));
    // After the close the number works locally again.
    g_calls.clear();
    // A read-only volume does not refuse an open for reading, so the same number is served locally
    // and "content" comes back.
    ASSERT_TRUE(Ok(m_fs.OpenFile(9, u"/ro/locked", kKrOpenRead, m_e.code, m_e.text), m_e));
    ASSERT_TRUE(Ok(m_fs.ReadBuf(9, buf, sizeof buf, got, m_e.code, m_e.text), m_e));
    EXPECT_EQ(std::string(buf, got), "content");
    ASSERT_TRUE(Ok(m_fs.CloseFile(9, m_e.code, m_e.text), m_e));
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ElevatedRepeat, AFailedElevatedCloseStillResetsTheHandle) {
    ASSERT_TRUE(Ok(m_fs.OpenFile(3, u"/ro/locked", kKrOpenWrite | kKrOpenExisting, m_e.code, m_e.text), m_e));
    // Refused only from here on: the open has to succeed on the server first, so that the close is
    // the one call that fails.
    g_serverRefuses = true;
    EXPECT_FALSE(m_fs.CloseFile(3, m_e.code, m_e.text));
    EXPECT_NE(m_e.Text().find("; Elevated CloseFile: server says no"), std::string::npos);
    g_serverRefuses = false;
    g_calls.clear();
    // A number that is not open closes without an error. If the failed close had kept the handle
    // tied to the server, this call would be recorded.
    ASSERT_TRUE(Ok(m_fs.CloseFile(3, m_e.code, m_e.text), m_e));
    EXPECT_TRUE(g_calls.empty()) << "the handle was reset";
}

// An upload has no handle number of its own: its bytes reach the server as WriteBuf on handle 0.
// The end is passed on with its commit flag, so an abandoned upload is abandoned there too and not
// just dropped on this side.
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
    // Ending an upload that is no longer open succeeds and asks nobody.
    ASSERT_TRUE(Ok(m_fs.CloseUpload(true, m_e.code, m_e.text), m_e));
    EXPECT_TRUE(g_calls.empty()) << "the handle was reset";
}

// --- through the real server ----------------------------------------------------------------

namespace {

// The ids need no account. The session names expected in the server's output contain 4712, so a
// change here has to be made there too.
constexpr uid_t kPeerUid = 4712;
constexpr gid_t kPeerGid = 4712;
// The group the server's setting elevates: one every Debian system has.
constexpr const char* kElevationGroup = "staff";

struct Outcome {
    // It stays -1 if the pipe could not be made and no child ran.
    int code = -1; // the child's: 0 done, 10 + the error kind when refused, 100 + n for a setup step
    std::string text;
};

// Runs body in a child that acts as kPeerUid with the primary and supplementary groups given and
// the server's platform root; what body puts into text comes back through a pipe.
Outcome AsLocalUser(const std::string& platformRoot, gid_t gid, const std::vector<gid_t>& groups,
                    const std::function<int(std::string&)>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    // The child inherits both ends of the pipe and closes the reading one. The body's text is
    // written once, after the body has returned.
    const pid_t pid = platformtest::StartChild([&] {
        ::close(fds[0]);
        // The order matters: after setuid the process is no longer root and may change neither its
        // groups nor its gid. The supplementary list is replaced as a whole, so an empty one
        // removes the groups inherited from root.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(kPeerUid) != 0)
            return 100;
        ::setenv("KR_PLATFORM_ROOT", platformRoot.c_str(), 1);
        std::string text;
        const int code = body(text);
        (void)!::write(fds[1], text.data(), text.size());
        return code;
    });
    ::close(fds[1]);
    // The parent's writing end is closed before the loop, because read returns 0 only when no
    // writer is left. Reading to the end before waiting also keeps a child with a long text from
    // blocking on a full pipe.
    Outcome out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    out.code = platformtest::WaitChild(pid);
    return out;
}

// What a program does with its local file system; what it saw goes into text.
using ProgramStep = std::function<bool(WinFileSys& fs, Err& e, std::string& text)>;

// A local file system of the child's as the program makes it, the real connector installed;
// the step's outcome as the child's code, and its error text when it fails.
int RunAsProgram(const std::string& root, const ProgramStep& step, std::string& text) {
    // Installed in the child, so the test process keeps the connector it had.
    KrSetElevatedConnector(&KrspFileSys::ConnectElevatedLocal);
    WinFileSys fs;
    KrConnectInfo conn;
    conn.m_sUrl = W("file://" + root);
    Err e;
    if (!fs.Connect(conn, nullptr, e.code, e.text)) {
        text = e.Text();
        return 101;
    }
    // On success text is what the step itself wrote; on failure the error text replaces it. The
    // code is 10 plus the error kind, so access denied, 7, is seen by the parent as 17.
    if (step(fs, e, text))
        return 0;
    text = e.Text();
    return 10 + static_cast<int>(e.code);
}

// The path is relative to root, and the deletion goes through WinFileSys: a local attempt first,
// then the repeat on the server.
int DeleteAsProgram(const std::string& root, const char16_t* path, std::string& text) {
    return RunAsProgram(
        root, [&](WinFileSys& fs, Err& e, std::string&) { return fs.DeleteFile(path, e.code, e.text); }, text);
}

// The server's session as a client that claims to be root: the socket is reached directly.
bool ConnectClaimingRoot(const std::string& platformRoot, KrspFileSys& fs, Err& e) {
    std::string folder;
    if (!NerRootRuntimeFolder(folder)) {
        e.text = u"no runtime folder";
        return false;
    }
    (void)platformRoot;
    // The socket is set before Connect, so the session goes over it although the URL names a
    // network address.
    fs.SetLocalSocket(CStringA((folder + "/" + kKrElevatedSocketName).c_str()));
    KrConnectInfo conn;
    conn.m_sUrl = u"krtp://127.0.0.1/file:///";
    // The name and the password are what a client could make up. The tests using this check that
    // the rights still follow the uid of the connecting process.
    conn.m_sUserID = u"root";
    conn.SetPasswordPlain(u"any password at all");
    return fs.Connect(conn, nullptr, e.code, e.text);
}

class ElevatedThroughTheServer : public ::testing::Test {
protected:
    void SetUp() override {
        LOCALTEST_REQUIRE_ROOT("the server runs as root; its clients take a test uid");
        const group* g = ::getgrnam(kElevationGroup);
        if (g == nullptr)
            GTEST_SKIP() << "this system has no group " << kElevationGroup;
        m_groupGid = g->gr_gid;
        // The peer passes through every folder above the trees.
        for (const std::string& f : {m_server.Folder(), m_server.PlatformRoot()})
            ASSERT_EQ(::chmod(f.c_str(), 0755), 0);
        // Has to be set before Start, as the server is given its settings when it starts.
        m_server.m_extraSettings = {std::string("LocalElevationGroup = \"") + kElevationGroup + "\""};
        ASSERT_TRUE(m_server.Start());
        m_socket = m_server.PlatformRoot() + "/run/korvelan-root/" + kKrElevatedSocketName;
        struct stat st {};
        // The socket may appear some time after Start returns, so it is looked for up to 200
        // times, 50 ms apart, about 10 seconds in all.
        for (int i = 0; i < 200 && ::lstat(m_socket.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // st begins as zeros, so if lstat never succeeded the mode is 0 and this fails with the
        // server's output shown.
        ASSERT_TRUE(S_ISSOCK(st.st_mode)) << "no local socket; output:\n" << m_server.Output();
        // Root's folder; the peer may delete in "open" and own "mine", never touch "locked".
        m_tree.Folder("locked");
        // Deleting a file takes write permission on its folder, not on the file, so 0777 is what
        // lets the peer delete what root puts here.
        m_tree.Folder("open", 0777);
        m_tree.Folder("mine");
        ASSERT_EQ(::chown(m_tree.Path("mine").c_str(), kPeerUid, kPeerGid), 0);
    }
    // Writes the file again for each run, since an earlier one may have deleted or changed it. The
    // mode is set explicitly because a later check expects 0644 to have survived a refusal.
    void Victim() {
        m_tree.File("locked/victim", "the only copy");
        ASSERT_EQ(::chmod(m_tree.Path("locked/victim").c_str(), 0644), 0);
    }

    krservertest::ServerProcess m_server;
    Tree m_tree;
    std::string m_socket;
    gid_t m_groupGid = 0;
};

} // namespace

TEST_F(ElevatedThroughTheServer, ARefusedDeletionIsRepeatedWithThePeersOwnRightsOrTheGroups) {
    // Being in the group must count equally as a supplementary and as the primary group. The first
    // case has neither, so the server acts with the peer's own rights and refuses as well.
    struct Case {
        const char* what;
        gid_t gid;
        std::vector<gid_t> groups;
        bool deleted;
    } cases[] = {
        {"outside the group", kPeerGid, {}, false},
        {"the group among the supplementary ones", kPeerGid, {m_groupGid}, true},
        {"the group as the primary one", m_groupGid, {}, true},
    };
    for (const Case& c : cases) {
        Victim();
        const Outcome out = AsLocalUser(m_server.PlatformRoot(), c.gid, c.groups, [&](std::string& text) {
            return DeleteAsProgram(m_tree.Path(), u"/locked/victim", text);
        });
        if (c.deleted) {
            EXPECT_EQ(out.code, 0) << c.what << ": " << out.text;
            EXPECT_FALSE(m_tree.Exists("locked/victim")) << c.what;
            continue;
        }
        EXPECT_EQ(out.code, 10 + 7) << c.what << ": the server's code, access denied; " << out.text;
        EXPECT_EQ(out.text.rfind("Cannot delete file: ", 0), 0u) << out.text;
        const size_t at = out.text.find("; Elevated DeleteFile: ");
        ASSERT_NE(at, std::string::npos) << out.text;
        // The text must go on after the marker, which shows that the server's reason was added and
        // not just the heading.
        EXPECT_GT(out.text.size(), at + std::strlen("; Elevated DeleteFile: ")) << "the server's own text";
        EXPECT_EQ(m_tree.Read("locked/victim"), "the only copy") << c.what << ": untouched";
    }
    // Sessions are the uid's, apart for the connections the group elevates.
    EXPECT_TRUE(m_server.WaitFor("New User: (local uid 4712)")) << m_server.Output();
    EXPECT_TRUE(m_server.WaitFor("New User: (local uid 4712 elevated)")) << m_server.Output();
}

TEST_F(ElevatedThroughTheServer, WithNoServerListeningTheLocalRefusalStandsWithTheConnectionsText) {
    Victim();
    // A runtime folder of root's where no server listens.
    testutil::TempFolder other("kr-no-server");
    ASSERT_EQ(::chmod(other.Path().c_str(), 0755), 0);
    std::string folder;
    // Makes the runtime folder that the client will look in, but no socket. The connection
    // therefore fails for want of a listener and not for want of a folder.
    ASSERT_TRUE(NerRootRuntimeFolder(other.Path().c_str(), nullptr, folder));
    // 0711 lets the peer pass through the folder without listing it.
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    // The peer is in the elevating group, so a missing membership cannot be what causes the
    // refusal.
    const Outcome out = AsLocalUser(other.Path(), kPeerGid, {m_groupGid}, [&](std::string& text) {
        return DeleteAsProgram(m_tree.Path(), u"/locked/victim", text);
    });
    EXPECT_EQ(out.code, 10 + 7) << out.text;
    const std::string tail = "; Elevating DeleteFile: Cannot connect to local Korvelan server: ";
    const size_t at = out.text.find(tail);
    ASSERT_NE(at, std::string::npos) << out.text;
    EXPECT_GT(out.text.size(), at + tail.size()) << "the connection's own text";
    EXPECT_EQ(m_tree.Read("locked/victim"), "the only copy");
}

TEST_F(ElevatedThroughTheServer, NoClientCanClaimAnotherUid) {
    Victim();
    m_tree.File("open/free", "x");
    const Outcome out = AsLocalUser(m_server.PlatformRoot(), kPeerGid, {}, [&](std::string& text) {
        // The session is used directly, without a local attempt before it, and takes absolute
        // paths because its URL is the computer root. The codes from 101 up tell the test which
        // step went wrong.
        KrspFileSys fs;
        Err e;
        if (!ConnectClaimingRoot(m_server.PlatformRoot(), fs, e)) {
            text = e.Text();
            return 101;
        }
        // Being allowed to delete this would mean that the claimed name had decided. Success is
        // therefore the failing outcome.
        if (fs.DeleteFile(W(m_tree.Path("locked/victim")), e.code, e.text)) {
            text = "deleted root's file";
            return 102;
        }
        text = e.Text();
        // What the uid may do it does, and what it makes is its own.
        if (!fs.DeleteFile(W(m_tree.Path("open/free")), e.code, e.text) ||
            !fs.MakeFolder(W(m_tree.Path("mine/made")), e.code, e.text)) {
            text += " / " + e.Text();
            return 103;
        }
        return 0;
    });
    ASSERT_EQ(out.code, 0) << out.text;
    EXPECT_EQ(m_tree.Read("locked/victim"), "the only copy");
    EXPECT_FALSE(m_tree.Exists("open/free"));
    struct stat st {};
    ASSERT_EQ(::stat(m_tree.Path("mine/made").c_str(), &st), 0);
    // The owner of the new folder shows whose identity the server acted with: the peer's, not
    // root's and not that of the name claimed.
    EXPECT_EQ(st.st_uid, kPeerUid);
    EXPECT_EQ(st.st_gid, kPeerGid);
}

TEST_F(ElevatedThroughTheServer, TheGroupsRightsStopAtTheSystemFolders) {
    // The name is formed once in the test process, so the child and the check afterwards use the
    // same one, and the process id keeps parallel runs apart.
    const std::string probe = "/usr/kr-elevated-probe-" + std::to_string(::getpid());
    const Outcome out = AsLocalUser(m_server.PlatformRoot(), kPeerGid, {m_groupGid}, [&](std::string& text) {
        KrspFileSys fs;
        Err e;
        if (!ConnectClaimingRoot(m_server.PlatformRoot(), fs, e)) {
            text = e.Text();
            return 101;
        }
        // The group acts with the server's rights: root's folder is no obstacle...
        m_tree.File("open/unused");
        // The peer could not write here by itself, so success proves that the elevated rights are
        // in force before the system folder is tried.
        if (!fs.MakeFolder(W(m_tree.Path("locked/by-group")), e.code, e.text)) {
            text = e.Text();
            return 102;
        }
        // ...but the computer's own folders are.
        const bool made = fs.MakeFolder(W(probe), e.code, e.text);
        text = e.Text();
        return made ? 103 : 10 + static_cast<int>(e.code);
    });
    struct stat st {};
    const bool probeMade = ::stat(probe.c_str(), &st) == 0;
    // Removed before the checks, so that a failing run leaves nothing behind in /usr.
    if (probeMade)
        ::rmdir(probe.c_str());
    EXPECT_EQ(out.code, 10 + 7) << out.text;
    EXPECT_NE(out.text.find("Skip operation that would damage system"), std::string::npos) << out.text;
    EXPECT_FALSE(probeMade);
    ASSERT_EQ(::stat(m_tree.Path("locked/by-group").c_str(), &st), 0);
    // Root owns this folder, whereas the session without the group makes folders that belong to
    // the peer.
    EXPECT_EQ(st.st_uid, 0u) << "made with the server's rights";
}

// Every kind of repeated operation, once through the server: listing, reading and writing
// through a handle (its length, information and time too), an upload, a rename, folders, the mode and the time. Outside the group the
// server acts with the uid's own rights and refuses as the computer did, leaving root's files as
// they were; inside it the operation is done.
TEST_F(ElevatedThroughTheServer, EachKindOfOperationIsRepeatedOnTheServer) {
    struct Case {
        const char* op; // the operation the refusal names
        ProgramStep step;
        std::function<void(bool done)> check; // what the trees show afterwards
    };
    // If stat fails the result is 07777, a mode that no case expects, so a vanished file cannot
    // pass for a correct one.
    auto mode = [&](const std::string& rel) {
        struct stat st {};
        return ::stat(m_tree.Path(rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777u;
    };
    auto mtime = [&](const std::string& rel) {
        struct stat st {};
        return ::stat(m_tree.Path(rel).c_str(), &st) == 0 ? st.st_mtime : 0;
    };
    const Case cases[] = {
        {"ListDir",
         [](WinFileSys& fs, Err& e, std::string& text) {
             // The vault has mode 0700, so even listing it is refused to the peer locally.
             CNerList<NerFileInfo> items;
             if (!fs.ListDir(u"/vault", items, e.code, e.text))
                 return false;
             // Each name ends with ";", which lets the check look for "inner;" as a whole name.
             for (POSITION p = items.GetHeadPosition(); p;)
                 text += S(items.GetNext(p).m_sName) + ";";
             return true;
         },
         nullptr},
        {"OpenFile",
         [](WinFileSys& fs, Err& e, std::string& text) {
             if (!fs.OpenFile(5, u"/locked/secret", kKrOpenRead, e.code, e.text))
                 return false;
             char buf[64];
             DWORD got = 0;
             const bool ok = fs.ReadBuf(5, buf, sizeof buf, got, e.code, e.text);
             text = std::string(buf, ok ? got : 0);
             // CloseFile stands first so that it runs even when the read failed; the other order
             // would leave the handle open.
             return fs.CloseFile(5, e.code, e.text) && ok;
         },
         nullptr},
        {"OpenFile",
         [](WinFileSys& fs, Err& e, std::string&) {
             if (!fs.OpenFile(6, u"/locked/victim", kKrOpenReadWrite | kKrOpenExisting, e.code, e.text))
                 return false;
             // Opening an existing file does not shorten it: three bytes are overwritten and "the
             // only copy" becomes "THE only copy".
             const bool ok = fs.WriteBuf(6, "THE", 3, e.code, e.text);
             return fs.CloseFile(6, e.code, e.text) && ok;
         },
         [&](bool done) { EXPECT_EQ(m_tree.Read("locked/victim"), done ? "THE only copy" : "the only copy"); }},
        // The handle the server opened also serves what is asked of it afterwards.
        {"OpenFile",
         [](WinFileSys& fs, Err& e, std::string&) {
             if (!fs.OpenFile(7, u"/locked/victim", kKrOpenWrite | kKrOpenExisting, e.code, e.text))
                 return false;
             NerFileInfo info;
             // The steps depend on each other: the length is cut to 3, the information must
             // already report 3, and the time is set last. The file then holds "the".
             const bool ok = fs.SetFileLength(7, 3, e.code, e.text) && fs.GetInfoByHandle(7, info, e.code, e.text) &&
                             info.m_nSize == 3 && fs.SetFileModTimeByHandle(7, 1400000000, 0, e.code, e.text);
             return fs.CloseFile(7, e.code, e.text) && ok;
         },
         [&](bool done) {
             EXPECT_EQ(m_tree.Read("locked/victim"), done ? "the" : "the only copy");
             if (done)
                 EXPECT_EQ(mtime("locked/victim"), 1400000000);
         }},
        {"OpenUpload",
         [](WinFileSys& fs, Err& e, std::string&) {
             // The size announced is the length of "new file", 8 bytes. The close with true gives
             // the upload its final name.
             return fs.OpenUpload(u"/locked/uploaded", 8, e.code, e.text) &&
                    fs.UploadBuf("new file", 8, e.code, e.text) && fs.CloseUpload(true, e.code, e.text);
         },
         [&](bool done) {
             EXPECT_EQ(m_tree.Exists("locked/uploaded"), done);
             if (done)
                 EXPECT_EQ(m_tree.Read("locked/uploaded"), "new file");
             // Checked for both outcomes, since a refused upload must not leave its temporary file
             // behind either.
             for (const auto& entry : std::filesystem::directory_iterator(m_tree.Path("locked")))
                 EXPECT_EQ(entry.path().filename().string().rfind(".krtmp-", 0), std::string::npos)
                     << "no temporary left: " << entry.path();
         }},
        {"MoveFile",
         [](WinFileSys& fs, Err& e, std::string&) {
             // A rename changes the folder and not the file, so it is the rights on "locked" that
             // refuse it.
             return fs.MoveFile(u"/locked/victim", u"/locked/moved", e.code, e.text);
         },
         [&](bool done) {
             EXPECT_EQ(m_tree.Exists("locked/victim"), !done);
             EXPECT_EQ(m_tree.Read(done ? "locked/moved" : "locked/victim"), "the only copy");
         }},
        {"MakeFolder",
         [](WinFileSys& fs, Err& e, std::string&) { return fs.MakeFolder(u"/locked/made", e.code, e.text); },
         [&](bool done) { EXPECT_EQ(m_tree.Exists("locked/made"), done); }},
        {"DeleteFolder",
         [](WinFileSys& fs, Err& e, std::string&) { return fs.DeleteFolder(u"/locked/empty", e.code, e.text); },
         [&](bool done) { EXPECT_EQ(m_tree.Exists("locked/empty"), !done); }},
        {"SetAttributes",
         [](WinFileSys& fs, Err& e, std::string&) {
             // The kNerAttrUnixMode flag goes with the Unix permission bits in the same value.
             // Changing a mode takes the owner or root, so 0644 must remain after a refusal.
             return fs.SetAttributes(u"/locked/victim", kNerAttrUnixMode | 0600, e.code, e.text);
         },
         [&](bool done) { EXPECT_EQ(mode("locked/victim"), done ? 0600u : 0644u); }},
        {"SetFileModTime",
         [](WinFileSys& fs, Err& e, std::string&) {
             // Setting a chosen time takes the owner or root, even where others may write the
             // file.
             return fs.SetFileModTime(u"/locked/victim", 1500000000, 0, e.code, e.text);
         },
         [&](bool done) {
             if (done)
                 EXPECT_EQ(mtime("locked/victim"), 1500000000);
             else
                 EXPECT_NE(mtime("locked/victim"), 1500000000);
         }},
    };
    const struct {
        const char* what;
        std::vector<gid_t> groups;
        bool done;
    } peers[] = {{"outside the group", {}, false}, {"inside the group", {m_groupGid}, true}};
    // Ten cases for each of two peers make twenty children, each with a fresh connection. The same
    // step serves both peers, so the group is the only difference between refused and done.
    for (const auto& peer : peers) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.op) + ", " + peer.what;
            // Root's own items, afresh for each case.
            std::filesystem::remove_all(m_tree.Path("locked"));
            std::filesystem::remove_all(m_tree.Path("vault"));
            // Made by the test process, so root owns them. Earlier cases rename, cut or delete
            // these items, and a leftover "made" or "moved" would falsify the next result.
            m_tree.Folder("locked");
            m_tree.Folder("vault", 0700);
            m_tree.Folder("locked/empty");
            m_tree.File("vault/inner", "x");
            m_tree.File("locked/secret", "root's secret");
            ASSERT_EQ(::chmod(m_tree.Path("locked/secret").c_str(), 0600), 0);
            Victim();
            const Outcome out = AsLocalUser(m_server.PlatformRoot(), kPeerGid, peer.groups,
                                            [&](std::string& text) { return RunAsProgram(m_tree.Path(), c.step, text); });
            if (peer.done) {
                EXPECT_EQ(out.code, 0) << what << ": " << out.text;
            } else {
                EXPECT_EQ(out.code, 10 + 7) << what << ": access denied; " << out.text;
                // The server answers an upload's open together with the bytes and the close:
                // its refusal of the open comes back at whichever of them takes the answers.
                const std::string refusal = std::string(c.op) == "OpenUpload"
                                                ? ": server: cannot open file"
                                                : std::string("; Elevated ") + c.op + ": ";
                // This marker is required for an upload too, besides the text of the refused open,
                // so the error always shows that the server was asked.
                EXPECT_NE(out.text.find("; Elevated "), std::string::npos) << what << ": " << out.text;
                EXPECT_NE(out.text.find(refusal), std::string::npos)
                    << what << ": the server's refusal follows the local one: " << out.text;
            }
            // The cases without a check function are judged by the text that came back: the
            // listing by the name it holds, the read by the exact content. For a refused peer that
            // text is the error, which matches neither.
            if (std::string(c.op) == "ListDir")
                EXPECT_EQ(out.text.find("inner;") != std::string::npos, peer.done) << what << ": " << out.text;
            else if (c.check)
                c.check(peer.done);
            else
                EXPECT_EQ(out.text == "root's secret", peer.done) << what << ": " << out.text;
            // No case changes this file, so it must be intact for both peers.
            EXPECT_EQ(m_tree.Read("locked/secret"), "root's secret") << what;
        }
    }
}
