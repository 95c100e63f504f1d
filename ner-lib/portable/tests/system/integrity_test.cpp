#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "portable/system/ner-integrity.h"
#include "portable/system/ner-sysver.h"
#include "platform/tests/platform_test_util.h"
#include "platform/users.h"
#include "portable/tests/support/acl_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

TEST(SystemVersion, LinuxCountsAsACurrentSystemWithoutEmulation) {
    EXPECT_TRUE(NerIsVistaOrLater());
    EXPECT_FALSE(NerIsWow64());
    EXPECT_FALSE(g_bWow64);
}

TEST(IntegrityLabel, HresultOfWin32Codes) {
    struct Case {
        int32_t code;
        HRESULT hr;
    } cases[] = {
        {0, 0},
        {-5, -5},
        {2, static_cast<HRESULT>(0x80070002u)},
        {5, static_cast<HRESULT>(0x80070005u)},
        {0x12345, static_cast<HRESULT>(0x80072345u)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NerHresultFromWin32(c.code), c.hr) << c.code;
}

TEST(IntegrityLabel, ObjectsThatExistSucceedAndMissingOnesFail) {
    testutil::TempFolder tmp;
    std::ofstream(tmp.Path("f.txt")) << "x";
    int dummy = 0;
    EXPECT_EQ(NerSetIntegrityLabel(SE_FILE_OBJECT, nullptr, tmp.W("f.txt").GetString(), &dummy, true), S_OK);
    EXPECT_EQ(NerSetLowIntegrityLabel(SE_FILE_OBJECT, nullptr, tmp.W().GetString()), S_OK);
    EXPECT_EQ(NerSetLowIntegrityLabel(SE_FILE_OBJECT, nullptr, tmp.W("missing").GetString()),
              static_cast<HRESULT>(0x80070002u));
    // A kernel object by name, or any object by a real handle, has nothing to check.
    EXPECT_EQ(NerSetLowIntegrityLabel(SE_KERNEL_OBJECT, nullptr, u"Global\\KrRunJobCount"), S_OK);
    EXPECT_EQ(NerSetIntegrityLabel(SE_KERNEL_OBJECT, reinterpret_cast<HANDLE>(8), nullptr, nullptr, false),
              S_OK);
    // Neither a name nor a usable handle.
    EXPECT_EQ(NerSetLowIntegrityLabel(SE_KERNEL_OBJECT, nullptr, nullptr), E_HANDLE);
    EXPECT_EQ(NerSetIntegrityLabel(SE_FILE_OBJECT, INVALID_HANDLE_VALUE, u"", nullptr, true), E_HANDLE);
}

// --- the grant of full control that comes with a file's label ---------------------------------

class IntegrityGrant : public ::testing::Test {
protected:
    // A file of the test's own user with the mode and, when given, the access ACL.
    std::string MakeFile(const std::string& name, mode_t mode, const char* acl = nullptr) {
        const std::string path = m_tmp.Path(name);
        std::ofstream(path) << "x";
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        if (acl != nullptr && !acltest::SetAcl(path, acl))
            m_noAcls = true;
        return path;
    }
    HRESULT Grant(const std::string& path, const NerSidBytes& sid) {
        return NerSetIntegrityLabel(SE_FILE_OBJECT, nullptr, NerPathFromNative(path.c_str()).GetString(),
                                    sid.data(), true);
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    testutil::TempFolder m_tmp{"kr-integrity"};
    bool m_noAcls = false;
};

// The account's entry gets rwx; every other entry keeps the access it had (a mask that would
// cap the new entry is raised, and what it capped is lowered to what it let through).
TEST_F(IntegrityGrant, TheAccountGetsFullControlAndNobodyElseChanges) {
    const uint32_t me = static_cast<uint32_t>(::geteuid());
    struct Case {
        const char* name;
        mode_t mode;
        const char* acl; // null: the mode alone
        uint32_t uid;    // the account granted
        std::string after;
    };
    const Case cases[] = {
        {"plain", 0640, nullptr, 2001, "user::rw-,user:2001:rwx,group::r--,mask::rwx,other::---"},
        {"capped by the mask", 0600, "u::rw-,u:2002:rw-,g::rwx,g:3001:r-x,m::r--,o::--x", 2001,
         "user::rw-,user:2001:rwx,user:2002:r--,group::r--,group:3001:r--,mask::rwx,other::--x"},
        {"raised", 0600, "u::rw-,u:2001:r--,g::---,m::r--,o::---", 2001,
         "user::rw-,user:2001:rwx,group::---,mask::rwx,other::---"},
        {"the owner", 0604, nullptr, me, "user::rwx,group::---,other::r--"},
    };
    for (const Case& c : cases) {
        const std::string path = MakeFile(c.name, c.mode, c.acl);
        if (m_noAcls)
            GTEST_SKIP() << "this file system holds no POSIX ACLs";
        EXPECT_EQ(Grant(path, NerSidOfUid(c.uid)), S_OK) << c.name;
        EXPECT_EQ(acltest::AclText(path), c.after) << c.name;
    }
    // A folder's access list takes the grant the same way.
    const std::string folder = m_tmp.Path("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
    EXPECT_EQ(Grant(folder, NerSidOfUid(2001)), S_OK);
    EXPECT_EQ(acltest::AclText(folder), "user::rwx,user:2001:rwx,group::r-x,mask::rwx,other::---");
}

TEST_F(IntegrityGrant, WhatCannotBeGrantedFailsAndChangesNothing) {
    const std::string file = MakeFile("file", 0640);
    const std::string target = MakeFile("target", 0600);
    ASSERT_EQ(::symlink(target.c_str(), m_tmp.Path("link").c_str()), 0);
    // A SID of no Linux account (the administrators group) has no entry to become.
    EXPECT_EQ(Grant(file, NerAdministratorsSid()), static_cast<HRESULT>(0x80070534u)); // 1332
    EXPECT_EQ(acltest::AclText(file), "user::rw-,group::r--,other::---");
    // A link in the file's place: what it points to is not handed out.
    EXPECT_EQ(Grant(m_tmp.Path("link"), NerSidOfUid(2001)), static_cast<HRESULT>(0x80070781u)); // 1921
    EXPECT_EQ(acltest::AclText(target), "user::rw-,group::---,other::---");
    EXPECT_EQ(ModeOf(target), 0600u);
    // A missing file is still an error; a kernel object with a SID gets the label only.
    EXPECT_EQ(Grant(m_tmp.Path("missing"), NerSidOfUid(2001)), static_cast<HRESULT>(0x80070002u));
    const NerSidBytes sid = NerSidOfUid(2001);
    EXPECT_EQ(NerSetIntegrityLabel(SE_KERNEL_OBJECT, nullptr, u"Global\\KrRunJobCount", sid.data(), true),
              S_OK);
}

// The point of the grant: another account may then use the file, as it could not before.
TEST_F(IntegrityGrant, AnotherAccountCanWriteTheFileAfterTheGrant) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the file belongs to root and the other account is uid 65534";
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chmod(m_tmp.Path().c_str(), 0711), 0);
    const std::string path = MakeFile("shared", 0600);
    auto canWrite = [&] {
        return platformtest::RunInChild([&] {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                return 3;
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0)
                return 1;
            const bool wrote = ::write(fd, "y", 1) == 1;
            ::close(fd);
            return wrote ? 0 : 2;
        });
    };
    ASSERT_EQ(canWrite(), 1) << "uid 65534 could write a root file of mode 0600";
    ASSERT_EQ(Grant(path, NerSidOfUid(kNobody)), S_OK);
    EXPECT_EQ(canWrite(), 0);
    EXPECT_EQ(testutil::ReadAll(path), "xy");
}

} // namespace
