// Account names and SIDs, account details, the profile list and account rights.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "portable/system/ner-account.h"
#include "portable/system/ner-error.h"
#include "platform/errors.h"
#include "platform/users.h"
#include "portable/tests/support/users_test_util.h"

using userstest::S;

namespace {

// "@" is the test's folder (see usertest::AccountFiles).
const char* kPasswd = "alice:x:2001:3001:Alice Liddell,Room 7:@/home/alice:/bin/sh\n"
                      "bob:x:2002:3001::@/home/bob:/bin/sh\n"
                      "sysacct:x:42:42:System:@/var/sys:/usr/sbin/nologin\n"
                      "upd:x:2005:3001::@/home/UPDATUSUSER:/bin/sh\n"
                      "slash:x:2006:3001::/:/bin/sh\n"
                      "hundred:x:100:3001::@/home/hundred:/bin/sh\n"
                      "zed:x:2007:3001::@/home/zed:/bin/sh\n";
// Apart from sysacct, the accounts above have 3001 (staff) as their primary group, while backupers
// lists alice by name. User numbers and group numbers do not overlap, so a lookup that took one
// for the other would give a visibly different SID.
const char* kGroup = "staff:x:3001:\nbackupers:x:3002:alice\n";

// Gives each test its own folder tree and its own passwd and group files, so the expected numbers
// and paths don't depend on the accounts of the machine.
class Accounts : public ::testing::Test {
protected:
    // mkdir makes one level at a time, so a parent must stand before its children in the list. The
    // profile tests need home/bob to stay absent; adding it here would give bob a profile.
    void SetUp() override {
        for (const char* sub :
             {"home", "home/alice", "var", "var/sys", "home/UPDATUSUSER", "home/hundred", "home/zed"})
            ASSERT_EQ(::mkdir(m_folder.Path(sub).c_str(), 0755), 0) << sub;
        m_files = std::make_unique<usertest::AccountFiles>(m_folder, kPasswd, kGroup);
    }
    // The name is the expected domain part of an account. The check is an EXPECT because a gtest
    // ASSERT can't be used in a function that returns a value.
    std::string Computer() {
        std::string name;
        EXPECT_TRUE(NerGetComputerName(name));
        return name;
    }
    usertest::Folder m_folder;
    // Declared after m_folder, so it is destroyed first, while the folder it was built on still
    // exists.
    std::unique_ptr<usertest::AccountFiles> m_files;
};

// Turns SID text into the binary form the lookups take. Bad text is recorded as a failure of the
// calling test, which still goes on with whatever bytes were filled in.
CNerBlob Blob(const char* text) {
    NerSidBytes sid;
    EXPECT_TRUE(NerSidFromText(text, sid)) << text;
    return CNerBlob(sid.data(), static_cast<uint32_t>(sid.size()));
}

std::string Text(const CNerBlob& sid) {
    CStringW text, err;
    DWORD eErr = 0;
    EXPECT_TRUE(NerSidToString(sid, text, eErr, err)) << S(err);
    return S(text);
}

// A bare name, a ".\" prefix and the computer's own name as domain must all lead to the same
// account.
TEST_F(Accounts, NamesGiveTheirSids) {
    const std::u16string host(NerUtf8ToWide(Computer().c_str()).GetString());
    struct Case {
        std::u16string name;
        const char* sid;
    };
    // Users give S-1-22-1 followed by the uid and groups S-1-22-2 followed by the gid: alice has
    // uid 2001, hence S-1-22-1-2001, and backupers has gid 3002, hence S-1-22-2-3002.
    const Case cases[] = {
        {u"alice", "S-1-22-1-2001"},     {u".\\alice", "S-1-22-1-2001"}, {host + u"\\alice", "S-1-22-1-2001"},
        {u"backupers", "S-1-22-2-3002"}, {u"sysacct", "S-1-22-1-42"},
    };
    for (const Case& c : cases) {
        CNerBlob sid;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerGetAccountSid(CStringW(c.name.c_str()), sid, eErr, sErr)) << S(sErr);
        EXPECT_EQ(Text(sid), c.sid);
    }
}

TEST_F(Accounts, UnknownNamesAreNotFound) {
    // alice exists, but a foreign domain in front must not be dropped to find her. The empty name
    // fails like any unknown one, and its message simply ends after the colon and space.
    for (const char16_t* name : {u"mallory", u"OTHERDOMAIN\\alice", u""}) {
        CNerBlob sid;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(NerGetAccountSid(name, sid, eErr, sErr)) << S(name);
        EXPECT_EQ(S(sErr), "Windows User not found: " + S(name));
        EXPECT_EQ(eErr, 6u);
    }
}

TEST_F(Accounts, SidsGiveTheirNames) {
    struct Case {
        const char* sid;
        const char* account; // null: not mapped
    };
    // Both numbers 9999 have the right form but no entry in the test's files. S-1-5-32-544 is a
    // valid SID outside the two S-1-22 ranges and must be reported as unmapped, not as invalid.
    const Case cases[] = {
        {"S-1-22-1-2001", "alice"}, {"S-1-22-2-3001", "staff"}, {"S-1-22-1-9999", nullptr},
        {"S-1-22-2-9999", nullptr}, {"S-1-5-32-544", nullptr},
    };
    for (const Case& c : cases) {
        // The preset text shows that a failed lookup leaves the caller's account name as it was.
        CStringW account = u"kept", domain = u"kept", sErr;
        DWORD eErr = 0;
        bool ok = NerGetAccountNameBySid(Blob(c.sid), account, domain, eErr, sErr);
        if (c.account != nullptr) {
            ASSERT_TRUE(ok) << c.sid << ": " << S(sErr);
            EXPECT_EQ(S(account), c.account);
            EXPECT_EQ(S(domain), Computer());
        } else {
            EXPECT_FALSE(ok) << c.sid;
            EXPECT_EQ(S(sErr), "NerGetAccountNameBySid: No mapping between account names and security IDs "
                               "was done. (error 1332)");
            EXPECT_EQ(S(account), "kept");
        }
    }
    CStringW account, domain, sErr;
    DWORD eErr = 0;
    // The header announces five sub-authorities under authority 22, which would take 8 + 5 * 4 =
    // 28 bytes, but only the 8 header bytes are there. That has to give error 1337, not the 1332
    // of an unmapped SID.
    const BYTE broken[] = {1, 5, 0, 0, 0, 0, 0, 22};
    EXPECT_FALSE(NerGetAccountNameBySid(CNerBlob(broken, sizeof broken), account, domain, eErr, sErr));
    EXPECT_EQ(S(sErr), "NerGetAccountNameBySid: The security ID structure is invalid. (error 1337)");
}

// Unlike NerGetAccountNameBySid, this conversion puts no function name before the sentence. An
// empty blob counts as an invalid SID, while a well-formed one converts even when no account
// belongs to it.
TEST(SidToString, InvalidBlobGivesTheErrorTextAlone) {
    CStringW text, sErr;
    DWORD eErr = 0;
    EXPECT_FALSE(NerSidToString(CNerBlob(), text, eErr, sErr));
    EXPECT_EQ(S(sErr), "The security ID structure is invalid. (error 1337)");
    EXPECT_EQ(eErr, NerWin32ErrorKind(ERROR_INVALID_SID));
    EXPECT_TRUE(NerSidToString(Blob("S-1-5-32-544"), text, eErr, sErr));
    EXPECT_EQ(S(text), "S-1-5-32-544");
}

// Runs without the fixture, so the lookups see the machine's own accounts. It counts on uid 0
// being called root and on the odd name at the end not existing.
TEST(SystemAccounts, RootRoundTrips) {
    CNerBlob sid;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerGetAccountSid(u"root", sid, eErr, sErr)) << S(sErr);
    EXPECT_EQ(Text(sid), "S-1-22-1-0");
    CStringW account, domain;
    ASSERT_TRUE(NerGetAccountNameBySid(sid, account, domain, eErr, sErr)) << S(sErr);
    EXPECT_EQ(S(account), "root");
    EXPECT_FALSE(NerGetAccountSid(u"kr-no-such-account-4711", sid, eErr, sErr));
    EXPECT_EQ(S(sErr), "Windows User not found: kr-no-such-account-4711");
}

// The full name is the part of the passwd comment field before the first comma: "Alice
// Liddell,Room 7" gives "Alice Liddell". The flag starts true and the principal filled, so the
// test fails if the call leaves either untouched.
TEST_F(Accounts, UserInfoHasTheFullNameAndNoOnlineIdentity) {
    CStringW full, principal = u"left over", sErr;
    bool online = true;
    DWORD eErr = 0;
    ASSERT_TRUE(NerGetUserInfo(u"alice", full, online, principal, eErr, sErr)) << S(sErr);
    EXPECT_EQ(S(full), "Alice Liddell");
    EXPECT_FALSE(online);
    EXPECT_TRUE(principal.IsEmpty());
    EXPECT_FALSE(NerGetUserInfo(u"mallory", full, online, principal, eErr, sErr));
    // An unknown user is worded differently here than in the SID lookup, which says "Windows User
    // not found", though both report kind 6.
    EXPECT_EQ(S(sErr), "NetUserGetInfo error 2221");
    EXPECT_EQ(eErr, 6u);
}

// Two failures are told apart: an unknown name fails in the account lookup, while a known account
// without a profile gets "user profile not found".
TEST_F(Accounts, ProfileFolderOfAnAccount) {
    CStringW folder, sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(NerGetProfileListPath(u"alice", folder, eErr, sErr)) << S(sErr);
    EXPECT_EQ(S(folder), m_folder.Path("home/alice"));
    // bob's home does not exist: no profile.
    EXPECT_FALSE(NerGetProfileListPath(u"bob", folder, eErr, sErr));
    EXPECT_EQ(S(sErr), "user profile not found: bob");
    EXPECT_EQ(eErr, 6u);
    EXPECT_FALSE(NerGetProfileListPath(u"mallory", folder, eErr, sErr));
    EXPECT_EQ(S(sErr), "Windows User not found: mallory");
    // A group has a SID but never a profile.
    EXPECT_FALSE(NerGetProfileListPath(u"staff", folder, eErr, sErr));
    EXPECT_EQ(S(sErr), "user profile not found: staff");
}

// The call appends to the list it is given, so the earlier entry must survive in front. The limit
// on SID text lies between sysacct, whose S-1-22-1-42 has 11 characters, and hundred, whose
// S-1-22-1-100 has 12. The folder of upd is created in SetUp, so only its name can keep it out.
TEST_F(Accounts, ProfileUsersLeaveOutSystemAndUpdaterAccounts) {
    CNerList<CStringW> users;
    users.AddTail(CStringW(u"already there"));
    CStringW sErr;
    ASSERT_TRUE(NerListProfileUsers(users, sErr)) << S(sErr);
    std::vector<std::string> names;
    for (POSITION pos = users.GetHeadPosition(); pos != nullptr;)
        names.push_back(S(users.GetNext(pos)));
    // Left out: bob (no home), sysacct (short SID text), upd (UpdatusUser folder), slash (no
    // folder name). hundred's SID text has exactly 12 characters and stays.
    EXPECT_EQ(names, (std::vector<std::string>{"already there", "alice", "hundred", "zed"}));
}

TEST_F(Accounts, RightsNeedAKnownAccountAndAKnownRight) {
    struct Case {
        const char16_t* account;
        const char16_t* right;
        bool add;
        const char* error; // null: success
    };
    // The second row takes away the right the first one granted, so their order matters. The last
    // two rows each break one condition only, which shows which message belongs to which.
    const Case cases[] = {
        {u"alice", u"SeServiceLogonRight", true, nullptr},
        {u"alice", u"SeServiceLogonRight", false, nullptr},
        {u"alice", u"SeBackupPrivilege", true, nullptr},
        {u"mallory", u"SeServiceLogonRight", true, "Windows User not found: mallory"},
        {u"alice", u"SeMakeMeRootRight", true, "A specified privilege does not exist. (error 1313)"},
    };
    for (const Case& c : cases) {
        DWORD eErr = 0;
        CStringW sErr;
        bool ok = NerSetAccountRight(c.account, c.right, c.add, eErr, sErr);
        EXPECT_EQ(ok, c.error == nullptr) << S(c.account) << " " << S(c.right);
        if (c.error != nullptr) {
            EXPECT_EQ(S(sErr), c.error);
        }
    }
}

TEST(LsaString, LengthsAreInBytes) {
    // The nonzero start values make sure that the null case and the empty case really write the
    // lengths.
    LSA_UNICODE_STRING s{1, 1, nullptr};
    const char16_t* right = u"SeServiceLogonRight";
    NerInitLsaString(&s, right);
    // The name has 19 UTF-16 units, so 19 * 2 = 38 bytes, and the terminator brings the maximum to
    // 40.
    EXPECT_EQ(s.Length, 38);
    EXPECT_EQ(s.MaximumLength, 40);
    // This compares pointers: the structure refers to the caller's text without copying it, so the
    // text must outlive the structure.
    EXPECT_EQ(s.Buffer, right);
    NerInitLsaString(&s, nullptr);
    EXPECT_EQ(s.Length, 0);
    EXPECT_EQ(s.MaximumLength, 0);
    EXPECT_EQ(s.Buffer, nullptr);
    // An empty string still has a terminator, hence a maximum of 2, whereas null gives 0 for both
    // lengths.
    NerInitLsaString(&s, u"");
    EXPECT_EQ(s.Length, 0);
    EXPECT_EQ(s.MaximumLength, 2);
}

} // namespace
