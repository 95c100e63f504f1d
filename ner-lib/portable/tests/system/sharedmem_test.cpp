#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "portable/system/ner-openattr.h"
#include "portable/system/ner-sharedmem.h"
#include "portable/tests/support/sync_test_util.h"
#include "portable/tests/support/test_util.h"

using testutil::U;

namespace {

const ULONGLONG kPage = static_cast<ULONGLONG>(::sysconf(_SC_PAGESIZE));

struct Connection {
    bool ok;
    DWORD eErr;
    std::u16string sErr;
};

Connection ConnectTo(CSharedMemory& m, const char16_t* name, DWORD size, bool openOnly) {
    DWORD eErr = 0;
    CStringW sErr;
    bool ok = m.Connect(name, size, openOnly, eErr, sErr);
    return {ok, eErr, U(sErr)};
}

} // namespace

TEST(SharedMemory, ANewBlockIsZerosOfTheRequestedSizeAndASecondConnectKeepsIt) {
    synctest::PlatformRoot root;
    CSharedMemory m;
    ASSERT_TRUE(ConnectTo(m, u"Global\\KrSharedJobRunState-1", 65282, false).ok);
    EXPECT_FALSE(m.Existed());
    EXPECT_EQ(m.GetSize(), 65282u);
    auto* p = static_cast<unsigned char*>(m.GetView());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[65281], 0);
    p[100] = 7;
    // Nothing is tested or mapped again, not even for another name or size.
    ASSERT_TRUE(ConnectTo(m, u"Other", 1, true).ok);
    EXPECT_EQ(m.GetView(), p);
    EXPECT_EQ(p[100], 7);
}

TEST(SharedMemory, OpenOnlyOnAMissingNameFailsAsNotFound) {
    synctest::PlatformRoot root;
    CSharedMemory m;
    Connection c = ConnectTo(m, u"Global\\KrNoSuchBlock", 4, true);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.eErr, 17u);
    EXPECT_NE(c.sErr.find(u"(error 2)"), std::u16string::npos);
    EXPECT_FALSE(m.IsConnected());
}

TEST(SharedMemory, ASecondConnectorFindsTheBlockWithoutZeroingIt) {
    synctest::PlatformRoot root;
    CSharedMemory first, second, opener;
    ASSERT_TRUE(ConnectTo(first, u"Global\\KrRunJobCount-T", 4, false).ok);
    *static_cast<LONG*>(first.GetView()) = 5;
    ASSERT_TRUE(ConnectTo(second, u"Global\\KrRunJobCount-T", 4, false).ok);
    EXPECT_TRUE(second.Existed());
    EXPECT_EQ(second.GetSize(), kPage) << "an existing block has the size of its whole pages";
    EXPECT_EQ(*static_cast<LONG*>(second.GetView()), 5);
    ASSERT_TRUE(ConnectTo(opener, u"Global\\KrRunJobCount-T", 4, true).ok);
    EXPECT_TRUE(opener.Existed());
    *static_cast<LONG*>(opener.GetView()) = 6;
    EXPECT_EQ(*static_cast<LONG*>(first.GetView()), 6);
}

TEST(SharedMemory, AttachingWithMoreThanTheBlockHoldsFails) {
    synctest::PlatformRoot root;
    CSharedMemory owner, late;
    ASSERT_TRUE(ConnectTo(owner, u"KrSmall", 100, false).ok);
    Connection c = ConnectTo(late, u"KrSmall", static_cast<DWORD>(2 * kPage), false);
    EXPECT_FALSE(c.ok);
    std::string expected =
        "CSharedMemory::Connect: existing shared memory too short: " + std::to_string(kPage) + " < " +
        std::to_string(2 * kPage);
    EXPECT_EQ(c.sErr, std::u16string(expected.begin(), expected.end()));
    EXPECT_EQ(late.GetSize(), kPage);
    EXPECT_NE(late.GetView(), nullptr) << "the view stays until the caller disconnects";
    late.Disconnect();
    EXPECT_FALSE(late.IsConnected());
    EXPECT_EQ(late.GetView(), nullptr);
    EXPECT_EQ(late.GetSize(), 0u);
    EXPECT_FALSE(late.Existed());
}

TEST(SharedMemory, ABlockNobodyHoldsAnyMoreStartsFromZeros) {
    synctest::PlatformRoot root;
    {
        CSharedMemory m;
        ASSERT_TRUE(ConnectTo(m, u"KrOnce", 16, false).ok);
        std::memcpy(m.GetView(), "left", 4);
    }
    CSharedMemory again;
    ASSERT_TRUE(ConnectTo(again, u"KrOnce", 16, false).ok);
    EXPECT_FALSE(again.Existed());
    EXPECT_EQ(static_cast<char*>(again.GetView())[0], 0);
}

TEST(OpenSecurityAttributes, TheRecordLetsEveryUserUseTheObject) {
    synctest::PlatformRoot root;
    CNerOpenSecurityAttributes attributes;
    SECURITY_ATTRIBUTES* sa = attributes.Get();
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(sa->nLength, 24u);
    EXPECT_EQ(sa->bInheritHandle, TRUE);
    ASSERT_NE(attributes.Rule(), nullptr);
    EXPECT_EQ(attributes.Rule()->nFileMode, 0666u);

    CSharedMemory m;
    ASSERT_TRUE(ConnectTo(m, u"Global\\KrOpenToAll", 8, false).ok);
    struct stat st {};
    ASSERT_EQ(::stat((root.Path() + "/run/korvelan/s-KrOpenToAll").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// A block made for its creator alone: its file is 0600 and another user can open neither the
// file nor the segment behind it.
TEST(SharedMemory, ACreatorOnlyBlockIsClosedToOtherUsers) {
    synctest::PlatformRoot root;
    CSharedMemory m;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(m.ConnectCreatorOnly(u"Global\\KrMine", 64, false, eErr, sErr)) << testutil::U(sErr).size();
    EXPECT_FALSE(m.Existed());
    static_cast<char*>(m.GetView())[0] = 'x';
    const std::string file = root.Path() + "/run/korvelan/s-KrMine";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    CSharedMemory again;
    ASSERT_TRUE(again.ConnectCreatorOnly(u"Global\\KrMine", 64, true, eErr, sErr));
    EXPECT_EQ(static_cast<char*>(again.GetView())[0], 'x');
    if (::geteuid() != 0)
        GTEST_SKIP() << "the other user's side needs root to become another user";
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(::open(file.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
