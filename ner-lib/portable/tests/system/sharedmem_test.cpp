#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
