// File owners and security descriptors through the system library's calls.
#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "portable/system/ner-account.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-security.h"
#include "platform/errors.h"
#include "platform/secdesc.h"
#include "platform/users.h"
#include "portable/tests/support/acl_test_util.h"
#include "portable/tests/support/users_test_util.h"

using acltest::AclText;
using NER::kNerErrKindGeneral;
using NER::kNerErrKindNotFound;
using userstest::S;

namespace {

class FileSecurity : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(m_folder.Path().c_str(), 0755);
        // The test's own uid is "me"; 4242 has no account, as after the account was deleted.
        std::string passwd = "me:x:" + std::to_string(::geteuid()) + ":" + std::to_string(::getegid()) +
                             "::@:/bin/sh\nalice:x:2001:3001::@:/bin/sh\n";
        m_files = std::make_unique<usertest::AccountFiles>(m_folder, passwd, "staff:x:3001:\n");
    }

    std::string MakeFile(const std::string& name, mode_t mode) {
        std::string path = m_folder.Path(name);
        usertest::WriteFile(path, "data");
        ::chmod(path.c_str(), mode);
        return path;
    }
    static CStringW W(const std::string& path) { return NerPathFromNative(path.c_str()); }
    static std::string Computer() {
        std::string name;
        EXPECT_TRUE(NerGetComputerName(name));
        return name;
    }

    usertest::Folder m_folder{"kr-security"};
    std::unique_ptr<usertest::AccountFiles> m_files;
};

struct Facts {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::string acl;
    bool operator==(const Facts&) const = default;
};
Facts FactsOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777, AclText(path)};
}

CNerBlob FromText(const char16_t* text) {
    CNerBlob sd;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NerStringToSecurityDescriptor(text, sd, eErr, sErr)) << S(sErr);
    return sd;
}

std::string ToText(const CNerBlob& sd, bool ownerGroup = true, bool dacl = true) {
    CStringW text, sErr;
    DWORD eErr = 0;
    EXPECT_TRUE(NerSecurityDescriptorToString(sd, ownerGroup, dacl, text, eErr, sErr)) << S(sErr);
    return S(text);
}

} // namespace

TEST(SecurityDescriptorText, AutoInheritedMarkIsTakenOutOfTheDaclFlags) {
    struct Case {
        const char16_t* in;
        const char* out;
    };
    const Case cases[] = {
        {u"D:AI(A;;FA;;;WD)(A;;FR;;;S-1-22-1-5)", "D:(A;;FA;;;WD)(A;;FR;;;S-1-22-1-5)"},
        {u"D:PAI(A;;FA;;;WD)", "D:P(A;;FA;;;WD)"},
        {u"D:P(A;;FA;;;WD)", "D:P(A;;FA;;;WD)"},
        {u"D:(A;;FA;;;WD)", "D:(A;;FA;;;WD)"},
        {u"D:ARAI(A;;FA;;;WD)", "D:ARAI(A;;FA;;;WD)"}, // no other flag is touched
        {u"O:S-1-22-1-5D:AI(A;;FX;;;WD)", "O:S-1-22-1-5D:(A;;FX;;;WD)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToText(FromText(c.in)), c.out) << S(c.in);
    EXPECT_EQ(ToText(FromText(u"O:S-1-22-1-5G:S-1-22-2-6D:(A;;FX;;;WD)"), true, false),
              "O:S-1-22-1-5G:S-1-22-2-6");
    EXPECT_EQ(ToText(FromText(u"O:S-1-22-1-5G:S-1-22-2-6D:(A;;FX;;;WD)"), false, true), "D:(A;;FX;;;WD)");
}

TEST(SecurityDescriptorText, TextThatDoesNotParseFailsWithThePrefixAndTheSystemText) {
    CNerBlob sd = FromText(u"D:(A;;FA;;;WD)");
    const CNerBlob before = sd;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerStringToSecurityDescriptor(u"D:(A;;FA;;;WD", sd, eErr, sErr));
    EXPECT_EQ(eErr, kNerErrKindGeneral);
    EXPECT_EQ(S(sErr), "NerStringToSecurityDescriptor: an ACE lacks its \")\" at character 3: " +
                           S(NerGetWin32ErrorText(ERROR_INVALID_PARAMETER)));
    EXPECT_TRUE(sd == before);

    CNerBlob garbage("\x01\x00", 2);
    CStringW text;
    EXPECT_FALSE(NerSecurityDescriptorToString(garbage, true, true, text, eErr, sErr));
    EXPECT_EQ(S(sErr).rfind("NerSecurityDescriptorToString: ", 0), 0u) << S(sErr);
}

TEST_F(FileSecurity, OwnerIsNamedByAccountOrElseBySid) {
    std::string path = MakeFile("f", 0644);
    CStringW owner, sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(NerGetFileOwner(W(path), owner, eErr, sErr)) << S(sErr);
    EXPECT_EQ(S(owner), Computer() + "\\me");

    // Without an account for the owner the SID stands in, and the text says why.
    m_files.reset();
    m_files = std::make_unique<usertest::AccountFiles>(m_folder, "alice:x:2001:3001::@:/bin/sh\n", "");
    sErr = CStringW();
    ASSERT_TRUE(NerGetFileOwner(W(path), owner, eErr, sErr)) << S(sErr);
    EXPECT_EQ(S(owner), "O:S-1-22-1-" + std::to_string(::geteuid()));
    EXPECT_EQ(S(sErr).rfind("NerGetFileOwner: cannot LookupAccountSid: ", 0), 0u) << S(sErr);

    EXPECT_FALSE(NerGetFileOwner(W(m_folder.Path("missing")), owner, eErr, sErr));
    EXPECT_EQ(S(sErr).rfind("NerGetFileOwner: cannot GetNamedSecurityInfo: ", 0), 0u) << S(sErr);
    EXPECT_EQ(eErr, kNerErrKindNotFound);
}

TEST_F(FileSecurity, MissingOrRelativePathsFail) {
    CNerBlob sd;
    CStringW sErr;
    DWORD eErr = 0;
    EXPECT_FALSE(NerGetFileSecurity(W(m_folder.Path("missing")), sd, eErr, sErr));
    EXPECT_EQ(eErr, kNerErrKindNotFound);
    EXPECT_EQ(S(sErr), S(NerGetWin32ErrorText(ERROR_FILE_NOT_FOUND)));
    EXPECT_FALSE(NerGetFileSecurity(u"relative/file", sd, eErr, sErr));
    EXPECT_EQ(S(sErr).rfind("not absolute file path: ", 0), 0u) << S(sErr);
    EXPECT_EQ(sd.GetCount(), 0u);
}

TEST_F(FileSecurity, DescriptorTravelsThroughItsTextToAnotherFile) {
    std::string from = MakeFile("from", 0640);
    std::string to = MakeFile("to", 0604);
    acl_t acl = acl_from_text("u::rw-,u:2001:r-x,g::r--,g:3001:rw-,m::rwx,o::--x");
    ASSERT_NE(acl, nullptr);
    bool hasAcl = acl_set_file(from.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    if (!hasAcl)
        GTEST_SKIP() << "this file system holds no POSIX ACLs";

    CNerBlob sd;
    CStringW sErr, text;
    DWORD eErr = 0;
    ASSERT_TRUE(NerGetFileSecurity(W(from), sd, eErr, sErr)) << S(sErr);
    ASSERT_TRUE(NerSecurityDescriptorToString(sd, true, true, text, eErr, sErr)) << S(sErr);
    CNerBlob parsed;
    ASSERT_TRUE(NerStringToSecurityDescriptor(text, parsed, eErr, sErr)) << S(sErr);
    EXPECT_TRUE(parsed == sd);
    ASSERT_TRUE(NerSetFileSecurity(W(to), parsed, true, true, eErr, sErr)) << S(sErr);
    EXPECT_EQ(FactsOf(to), FactsOf(from));
}

TEST_F(FileSecurity, DescriptorLinuxCannotHoldLeavesTheFileAsItWas) {
    std::string path = MakeFile("f", 0640);
    const Facts before = FactsOf(path);
    CNerBlob sd = FromText(u"D:(A;;FA;;;WD)(A;;FA;;;SY)");
    CStringW sErr;
    DWORD eErr = 0;
    EXPECT_FALSE(NerSetFileSecurity(W(path), sd, true, true, eErr, sErr));
    EXPECT_EQ(S(sErr), "the ACE for S-1-5-18 names no Linux user or group: " +
                           S(NerGetWin32ErrorText(ERROR_NONE_MAPPED)));
    EXPECT_EQ(FactsOf(path), before);

    CNerBlob broken("\x07", 1);
    EXPECT_FALSE(NerSetFileSecurity(W(path), broken, true, true, eErr, sErr));
    EXPECT_EQ(S(sErr).rfind("NerSetFileSecurity: the security descriptor is not valid: ", 0), 0u) << S(sErr);
    EXPECT_EQ(FactsOf(path), before);
}

TEST_F(FileSecurity, RootChangesTheOwnerBySddlAndByAccount) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another uid needs root";
    std::string path = MakeFile("f", 0640);
    CStringW sErr, owner;
    DWORD eErr = 0;
    ASSERT_TRUE(
        NerSetFileSecurity(W(path), FromText(u"O:S-1-22-1-4242G:S-1-22-2-3001"), true, false, eErr, sErr))
        << S(sErr);
    EXPECT_EQ(FactsOf(path).uid, 4242u);
    EXPECT_EQ(FactsOf(path).gid, 3001u);
    EXPECT_EQ(FactsOf(path).mode, 0640u);

    // By account: the account's SID, as the owner part of a descriptor.
    CNerBlob sid;
    ASSERT_TRUE(NerGetAccountSid(u"alice", sid, eErr, sErr)) << S(sErr);
    CStringW sidText;
    ASSERT_TRUE(NerSidToString(sid, sidText, eErr, sErr)) << S(sErr);
    ASSERT_TRUE(NerSetFileSecurity(W(path), FromText((CStringW(u"O:") + sidText).GetString()), true, false,
                                   eErr, sErr))
        << S(sErr);
    ASSERT_TRUE(NerGetFileOwner(W(path), owner, eErr, sErr)) << S(sErr);
    EXPECT_EQ(S(owner), Computer() + "\\alice");
    EXPECT_EQ(FactsOf(path).uid, 2001u);
}

TEST_F(FileSecurity, DefaultedOwnerIsLeftAloneWhenOnlyOwnerAndGroupAreApplied) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another uid needs root";
    std::string path = MakeFile("f", 0640);
    const Facts before = FactsOf(path);
    NerSecurityDescriptor raw;
    raw.control |= SE_OWNER_DEFAULTED;
    raw.owner = NerSidOfUid(4242);
    raw.group = NerSidOfGid(3001);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(NerEncodeSecurityDescriptor(raw, bytes));
    CNerBlob sd(bytes.data(), static_cast<uint32_t>(bytes.size()));
    CStringW sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(NerSetFileSecurity(W(path), sd, true, false, eErr, sErr)) << S(sErr);
    EXPECT_EQ(FactsOf(path).uid, before.uid);
    EXPECT_EQ(FactsOf(path).gid, 3001u);
    // With both halves asked for the whole descriptor applies, defaulted or not.
    ASSERT_TRUE(NerSetFileSecurity(W(path), sd, true, true, eErr, sErr)) << S(sErr);
    EXPECT_EQ(FactsOf(path).uid, 4242u);
}
