// The server's local socket: where it is, who may reach it, and who the server takes the peer
// to be. Clients are children that take a test uid and groups before they connect.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kr-server/core/local-socket.h"
#include "platform/runfolder.h"
#include "platform/tests/platform_test_util.h"
#include "portable/system/ner-textconv.h"

namespace {

constexpr uid_t kTestUid = 4711;
constexpr gid_t kTestGid = 4711;

std::string Text(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

std::string GroupName(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g ? g->gr_name : std::string();
}

// A client that becomes uid/gid/groups, connects to path, and sends a line claiming to be root.
int ConnectAs(const std::string& path, uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        return 100;
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 101;
    const char claim[] = "user: root\r\nuid: 0\r\n\r\n";
    // The server may already have looked and closed; what the claim meets does not matter.
    (void)::send(fd, claim, sizeof claim - 1, MSG_NOSIGNAL);
    char c;
    (void)::read(fd, &c, 1); // held open until the server has looked
    return 0;
}

class LocalSocket : public ::testing::Test {
protected:
    void SetUp() override {
        PLATFORMTEST_REQUIRE_ROOT("the server's socket lives in root's folder; clients take other uids");
        // The test's own root stands for "/": every user may pass it.
        ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
        ASSERT_TRUE(NerRootRuntimeFolder(m_root.Path().c_str(), nullptr, m_folder));
        m_path = m_folder + "/" + kKrLocalSocketName;
    }
    void TearDown() override {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void Listen() {
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(KrListenLocalSocket(m_folder, m_fd, e, t)) << Text(t);
    }
    // Accepts one client of the given identity and reads who the kernel says it is.
    KrLocalPeer PeerOf(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
        pid_t child = platformtest::StartChild([&] { return ConnectAs(m_path, uid, gid, groups); });
        KrLocalPeer peer;
        pollfd p {m_fd, POLLIN, 0};
        const bool came = ::poll(&p, 1, 10000) == 1;
        EXPECT_TRUE(came) << "no client came";
        int conn = came ? ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        EXPECT_GE(conn, 0);
        if (conn >= 0) {
            DWORD e = 0;
            CStringW t;
            EXPECT_TRUE(KrReadLocalPeer(conn, peer, e, t)) << Text(t);
            EXPECT_EQ(peer.m_pid, child);
            ::close(conn);
        }
        EXPECT_EQ(platformtest::WaitChild(child), 0);
        return peer;
    }

    platformtest::PlatformRoot m_root;
    std::string m_folder;
    std::string m_path;
    int m_fd = -1;
};

TEST_F(LocalSocket, EveryLocalUserMayConnectNobodyMayListOrWrite) {
    Listen();
    struct stat st {};
    ASSERT_EQ(::lstat(m_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    ASSERT_EQ(::stat(m_folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0077, 0011u) << "passable, not listable, not writable by others";
    // An ordinary user gets through to the socket...
    KrLocalPeer peer = PeerOf(kTestUid, kTestGid, {});
    EXPECT_EQ(peer.m_uid, kTestUid);
    // ...but cannot put anything beside it.
    EXPECT_EQ(platformtest::RunInChild([&] {
                  if (::setgroups(0, nullptr) != 0 || ::setgid(kTestGid) != 0 || ::setuid(kTestUid) != 0)
                      return 100;
                  int fd = ::open((m_folder + "/planted").c_str(), O_CREAT | O_WRONLY, 0600);
                  return fd < 0 && errno == EACCES ? 0 : 1;
              }),
              0);
    // Nothing of the bind is left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_folder)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(LocalSocket, WhateverHeldTheNameIsReplacedNeverFollowed) {
    const std::string sentinel = m_root.Path("sentinel");
    std::ofstream(sentinel) << "keep";
    ASSERT_EQ(::chmod(sentinel.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(sentinel.c_str(), m_path.c_str()), 0);
    Listen();
    struct stat st {};
    ASSERT_EQ(::lstat(m_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << "the link is gone, the socket in its place";
    ASSERT_EQ(::stat(sentinel.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the link's target kept its mode";
    std::ifstream in(sentinel);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep");

    // A second start replaces the first's socket; the new one answers.
    ::close(m_fd);
    m_fd = -1;
    Listen();
    EXPECT_EQ(PeerOf(kTestUid, kTestGid, {}).m_uid, kTestUid);
}

TEST_F(LocalSocket, AFolderOthersMayWriteOrALinkedFolderIsRefused) {
    const std::string linked = m_root.Path("linked");
    ASSERT_EQ(::symlink(m_folder.c_str(), linked.c_str()), 0);
    const std::string open = m_root.Path("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
    for (const std::string& folder : {linked, open}) {
        int fd = -1;
        DWORD e = 0;
        CStringW t;
        EXPECT_FALSE(KrListenLocalSocket(folder, fd, e, t)) << folder;
        EXPECT_EQ(e, 7u) << folder << ": " << Text(t);
        EXPECT_EQ(fd, -1);
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + kKrLocalSocketName)) << folder;
    }
}

TEST_F(LocalSocket, ThePeerIsWhoTheKernelSaysAndOnlyTheGroupElevates) {
    Listen();
    const std::string adm = GroupName(4);
    const std::string sys = GroupName(3);
    ASSERT_FALSE(adm.empty());
    ASSERT_FALSE(sys.empty());
    struct Case {
        const char* what;
        gid_t gid;
        std::vector<gid_t> groups;
        std::string setting;
        bool elevated;
    };
    const std::vector<Case> cases = {
        {"no group set: nobody", 4, {4}, "", false},
        {"a supplementary member", kTestGid, {4}, adm, true},
        {"the primary group", 4, {}, adm, true},
        {"a member of another group", kTestGid, {3}, adm, false},
        {"no groups at all", kTestGid, {}, sys, false},
        {"a group nobody has", kTestGid, {4}, "kr-no-such-group", false},
    };
    for (const Case& c : cases) {
        KrLocalPeer peer = PeerOf(kTestUid, c.gid, c.groups);
        EXPECT_EQ(peer.m_uid, kTestUid) << c.what << ": the claim in the data counts for nothing";
        EXPECT_EQ(peer.m_gid, c.gid) << c.what;
        EXPECT_EQ(peer.m_groups, c.groups) << c.what;
        EXPECT_EQ(KrLocalPeerInElevationGroup(peer, CStringA(c.setting.c_str())), c.elevated) << c.what;
    }
}

TEST_F(LocalSocket, ManyGroupsAreReadWhole) {
    Listen();
    std::vector<gid_t> groups;
    for (gid_t g = 5000; g < 5040; ++g)
        groups.push_back(g);
    KrLocalPeer peer = PeerOf(kTestUid, kTestGid, groups);
    EXPECT_EQ(peer.m_groups, groups) << "more groups than the first guess of room";
}

} // namespace
