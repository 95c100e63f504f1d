// SIDs, the account database and its test files, tokens, capabilities and elevation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/errors.h"
#include "platform/procinfo.h"
#include "platform/users.h"
#include "platform/tests/pam_test_util.h"
#include "platform/tests/users_test_util.h"

using usertest::Hex;

namespace {

// One SID as text and as the hex of its bytes: revision, number of sub-authorities, a six-byte
// authority with the high byte first, then four bytes per sub-authority with the low byte first.
// For "S-1-22-2-65534" that is 01, 02, 000000000016 (22), 02000000 and feff0000 (65534 is 0xfffe).
struct SidCase {
    const char* text;
    const char* hex;
};

// The cases cover the edges of the format: no sub-authority at all (8 bytes), the largest 32-bit
// value, an authority too big for 32 bits, which is written in hex, and the maximum of 15
// sub-authorities.
TEST(Sid, TextAndBytesRoundTrip) {
    const SidCase cases[] = {
        {"S-1-22-1-0", "0102000000000016"
                       "01000000"
                       "00000000"},
        {"S-1-22-2-65534", "0102000000000016"
                           "02000000"
                           "feff0000"},
        {"S-1-22-1-4294967295", "0102000000000016"
                                "01000000"
                                "ffffffff"},
        {"S-1-5-32-544", "0102000000000005"
                         "20000000"
                         "20020000"},
        {"S-1-5", "0100000000000005"},
        {"S-1-0x123456789ABC-7", "0101123456789abc"
                                 "07000000"},
        {"S-1-1-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15",
         "010f000000000001"
         "01000000020000000300000004000000050000000600000007000000080000000900000"
         "00a0000000b0000000c0000000d0000000e0000000f000000"},
    };
    for (const SidCase& c : cases) {
        NerSidBytes sid;
        ASSERT_TRUE(NerSidFromText(c.text, sid)) << c.text;
        EXPECT_EQ(Hex(sid), c.hex) << c.text;
        // Each text is already in the form the printer produces, which is why it must come back
        // letter for letter. Spellings that are read but printed differently have a test of their
        // own.
        std::string back;
        ASSERT_TRUE(NerSidToText(sid.data(), sid.size(), back)) << c.text;
        EXPECT_EQ(back, c.text);
    }
}

TEST(Sid, LowerCaseLetterAndDecimalAuthorityAreRead) {
    NerSidBytes sid;
    ASSERT_TRUE(NerSidFromText("s-1-5-18", sid));
    std::string text;
    ASSERT_TRUE(NerSidToText(sid.data(), sid.size(), text));
    EXPECT_EQ(text, "S-1-5-18");
    // An authority given in hex below 2^32 prints in decimal, as Windows does.
    ASSERT_TRUE(NerSidFromText("S-1-0x5-32", sid));
    ASSERT_TRUE(NerSidToText(sid.data(), sid.size(), text));
    EXPECT_EQ(text, "S-1-5-32");
}

// Each text breaks one rule: a missing or empty part, a revision other than 1, a sign, a blank or
// letter, a number out of range, or too many parts. 4294967296 is 2^32, one more than a
// sub-authority holds; 281474976710656 and 0x1000000000000 are both 2^48, one more than six
// authority bytes hold. The last text has 16 sub-authorities.
TEST(Sid, MalformedTextsAreRefused) {
    const char* bad[] = {
        "",
        "S",
        "S-1",
        "S-1-",
        "S-2-5-32",
        "X-1-5",
        "S-1-5-",
        "S-1--5",
        "S-1-5--32",
        "S-1-5-x",
        "S-1-5-+32",
        " S-1-5-32",
        "S-1-5-32 ",
        "S-1-5-4294967296",
        "S-1-281474976710656",
        "S-1-0x1000000000000",
        "S-1-5-99999999999999999999999",
        "S-1-1-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
    };
    for (const char* text : bad) {
        NerSidBytes sid;
        // Cleared in each round, otherwise the ERROR_INVALID_SID of the previous text would
        // satisfy the check even if this call set no error.
        NerSetLastError(0);
        EXPECT_FALSE(NerSidFromText(text, sid)) << '"' << text << '"';
        EXPECT_EQ(NerGetLastError(), ERROR_INVALID_SID) << text;
    }
}

TEST(Sid, InvalidBytesAreRefused) {
    // S-1-22-1-5 takes 8 + 2 * 4 = 16 bytes. Each variant below changes one thing in it, so a
    // refusal can be put down to that change.
    NerSidBytes good = NerSidOfUid(5);
    struct Case {
        const char* what;
        NerSidBytes bytes;
    };
    NerSidBytes revision2 = good;
    // Byte 0 is the revision and byte 1, changed further down, is the sub-authority count, whose
    // limit is 15.
    revision2[0] = 2;
    NerSidBytes tooMany = good;
    tooMany[1] = 16;
    NerSidBytes shortOne(good.begin(), good.end() - 1);
    NerSidBytes longOne = good;
    longOne.push_back(0);
    const Case cases[] = {
        {"empty", {}},
        {"revision 2", revision2},
        {"16 sub-authorities", tooMany},
        {"one byte short", shortOne},
        {"one byte extra", longOne},
    };
    // The text and the Unix id conversions want the buffer to be exactly as long as its count
    // says: 15 or 17 bytes are refused where the count of 2 asks for 16. NerSidLength, checked
    // after the loop, accepts the 17 bytes and answers 16.
    for (const Case& c : cases) {
        std::string text;
        EXPECT_FALSE(NerSidToText(c.bytes.data(), c.bytes.size(), text)) << c.what;
        EXPECT_EQ(NerGetLastError(), ERROR_INVALID_SID) << c.what;
        uint32_t id = 0;
        EXPECT_EQ(NerSidToUnixId(c.bytes.data(), c.bytes.size(), id), NerSidAccountKind::None) << c.what;
    }
    // A longer buffer still holds a valid SID at its start.
    EXPECT_EQ(NerSidLength(longOne.data(), longOne.size()), good.size());
}

// An id is given back only for authority 22 with exactly two sub-authorities, the first being 1
// for a user or 2 for a group. "S-1-22-1" has too few, "S-1-22-1-5-6" too many, and 3 names
// neither kind.
TEST(Sid, UnixIdsAreReadBackOnlyFromTheirOwnSids) {
    struct Case {
        const char* text;
        NerSidAccountKind kind;
        uint32_t id;
    };
    const Case cases[] = {
        {"S-1-22-1-1000", NerSidAccountKind::User, 1000}, {"S-1-22-2-0", NerSidAccountKind::Group, 0},
        {"S-1-22-3-7", NerSidAccountKind::None, 0},       {"S-1-22-1", NerSidAccountKind::None, 0},
        {"S-1-22-1-5-6", NerSidAccountKind::None, 0},     {"S-1-5-21-1000", NerSidAccountKind::None, 0},
        {"S-1-5-32-544", NerSidAccountKind::None, 0},
    };
    for (const Case& c : cases) {
        NerSidBytes sid;
        ASSERT_TRUE(NerSidFromText(c.text, sid)) << c.text;
        uint32_t id = 0;
        EXPECT_EQ(NerSidToUnixId(sid.data(), sid.size(), id), c.kind) << c.text;
        // The id counts only when a kind was recognised; for None its content is left open.
        if (c.kind != NerSidAccountKind::None) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
    EXPECT_EQ(Hex(NerAdministratorsSid()), "0102000000000005"
                                           "20000000"
                                           "20020000");
}

// --- accounts ---------------------------------------------------------------------------

const char* kPasswd = "alice:x:2001:3001:Alice Liddell,Room 1,,:@/alice:/bin/sh\n"
                      "bob:x:2002:3002::@/missing:/bin/sh\n"
                      "carol:x:2003:3001:Carol:@/carol-file:/bin/sh\n"
                      "dave:x:2004:3002:Dave:relative/home:/bin/sh\n";
// Alice belongs to staff through the gid 3001 in her passwd line, so staff lists no members; devs
// and ops name her explicitly. Her groups therefore have to be put together from both files.
const char* kGroup = "staff:x:3001:\n"
                     "devs:x:3002:alice,carol\n"
                     "ops:x:3003:bob,alice\n";

TEST(Accounts, LookUpsReadTheTestFiles) {
    usertest::Folder folder;
    usertest::AccountFiles files(folder, kPasswd, kGroup);
    NerAccount a;
    ASSERT_TRUE(NerLookupUserByName("alice", a));
    EXPECT_EQ(a.uid, 2001u);
    EXPECT_EQ(a.gid, 3001u);
    // The full name is the part of the comment field before the first comma: "Alice Liddell,Room
    // 1,," gives "Alice Liddell".
    EXPECT_EQ(a.fullName, "Alice Liddell");
    // The passwd text says "@/alice"; the "@" is expected to come out as the test folder's path.
    EXPECT_EQ(a.home, folder.Path("alice"));
    // The same record is used again on purpose: Bob's empty full name shows that a lookup replaces
    // what Alice's left behind.
    ASSERT_TRUE(NerLookupUserByUid(2002, a));
    EXPECT_EQ(a.name, "bob");
    EXPECT_EQ(a.fullName, "");

    std::vector<uint32_t> groups;
    // The record still holds Bob, and the group lookup takes its account from it.
    ASSERT_TRUE(NerLookupUserByName("alice", a));
    ASSERT_TRUE(NerLookupUserGroups(a, groups));
    // The primary group comes first, then the groups that list her as a member.
    EXPECT_EQ(groups, (std::vector<uint32_t>{3001, 3002, 3003}));

    uint32_t gid = 0;
    ASSERT_TRUE(NerLookupGroupByName("ops", gid));
    EXPECT_EQ(gid, 3003u);
    std::string name;
    ASSERT_TRUE(NerLookupGroupByGid(3002, name));
    EXPECT_EQ(name, "devs");
}

TEST(Accounts, UnknownNamesAndIdsAreNotMapped) {
    usertest::Folder folder;
    usertest::AccountFiles files(folder, kPasswd, kGroup);
    NerAccount a;
    uint32_t gid = 0;
    std::string name;
    struct Case {
        const char* what;
        bool result;
    };
    // All the lookups run while this table is being built, before the loop looks at any result.
    // The name with a zero byte is 7 bytes long; treated as a C string it would end after "alice"
    // and wrongly match.
    const Case cases[] = {
        {"unknown user", NerLookupUserByName("mallory", a)},
        {"empty user", NerLookupUserByName("", a)},
        {"user with a zero", NerLookupUserByName(std::string_view("alice\0x", 7), a)},
        {"root is not in the test files", NerLookupUserByUid(0, a)},
        {"unknown group", NerLookupGroupByName("wheel", gid)},
        {"unknown gid", NerLookupGroupByGid(9999, name)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(c.result) << c.what;
    // Repeated because the last error now belongs to the final lookup of the table; this call ties
    // the error code to the unknown user.
    EXPECT_FALSE(NerLookupUserByName("mallory", a));
    EXPECT_EQ(NerGetLastError(), ERROR_NONE_MAPPED);
}

// No test files are set up here, so the lookups go to the machine's own accounts, of which only
// root is assumed to exist.
TEST(Accounts, SystemDatabaseKnowsRoot) {
    NerAccount a;
    ASSERT_TRUE(NerLookupUserByName("root", a));
    EXPECT_EQ(a.uid, 0u);
    ASSERT_TRUE(NerLookupUserByUid(0, a));
    EXPECT_EQ(a.name, "root");
    // Starts off zero, so that the check for 0 proves the lookup wrote it.
    uint32_t gid = 99;
    ASSERT_TRUE(NerLookupGroupByName("root", gid));
    EXPECT_EQ(gid, 0u);
    EXPECT_FALSE(NerLookupUserByName("kr-no-such-account-4711", a));
    EXPECT_EQ(NerGetLastError(), ERROR_NONE_MAPPED);
    std::vector<NerAccount> all;
    ASSERT_TRUE(NerListAccounts(all));
    bool root = false;
    for (const NerAccount& x : all)
        root = root || (x.name == "root" && x.uid == 0);
    EXPECT_TRUE(root);
}

TEST(Accounts, ProfilesAreTheAccountsWhoseHomeFolderExists) {
    usertest::Folder folder;
    // Only Alice's home is a folder. Bob's does not exist, Carol's is a plain file and Dave's is a
    // relative path, so a single profile is left of four accounts.
    ASSERT_EQ(::mkdir(folder.Path("alice").c_str(), 0755), 0);
    usertest::WriteFile(folder.Path("carol-file"), "not a folder");
    usertest::AccountFiles files(folder, kPasswd, kGroup);
    std::vector<NerProfileEntry> profiles;
    ASSERT_TRUE(NerListProfiles(profiles));
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].sidText, "S-1-22-1-2001");
    EXPECT_EQ(profiles[0].sid, NerSidOfUid(2001));
    EXPECT_EQ(profiles[0].home, folder.Path("alice"));
}

TEST(Accounts, ComputerNameHasNoDomain) {
    // The name depends on the machine, so only its form is checked: not empty and without a dot.
    std::string name;
    ASSERT_TRUE(NerGetComputerName(name));
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('.'), std::string::npos);
}

// --- tokens -----------------------------------------------------------------------------

TEST(Tokens, LogonLooksTheAccountUp) {
    usertest::Folder folder;
    usertest::AccountFiles files(folder, kPasswd, kGroup);
    HANDLE token = NerLogonAccount("alice");
    ASSERT_NE(token, nullptr);
    NerTokenInfo info;
    ASSERT_TRUE(NerGetTokenInfo(token, info));
    EXPECT_EQ(info.uid, 2001u);
    EXPECT_EQ(info.gid, 3001u);
    EXPECT_EQ(info.name, "alice");
    EXPECT_EQ(info.groups, (std::vector<uint32_t>{3001, 3002, 3003}));
    HANDLE copy = NerDuplicateToken(token);
    ASSERT_NE(copy, nullptr);
    // The original is closed before the copy is read, which shows that a duplicate has a life of
    // its own and needs its own close.
    EXPECT_TRUE(NerCloseToken(token));
    NerTokenInfo copied;
    ASSERT_TRUE(NerGetTokenInfo(copy, copied));
    EXPECT_EQ(copied.uid, 2001u);
    EXPECT_TRUE(NerCloseToken(copy));

    EXPECT_EQ(NerLogonAccount("mallory"), nullptr);
    // A logon reports ERROR_LOGON_FAILURE for an unknown name, where a plain lookup reports
    // ERROR_NONE_MAPPED.
    EXPECT_EQ(NerGetLastError(), ERROR_LOGON_FAILURE);
}

// A password is checked, through the system's PAM, for every account: a wrong one, an empty
// one, one for root or for an account PAM does not admit gets nothing.
TEST(Tokens, ALogonWithAPasswordIsCheckedByPam) {
    PAMTEST_REQUIRE_ROOT();
    platformtest::PlatformRoot root("kr-pam");
    usertest::Folder folder;
    usertest::AccountFiles files(folder,
                                 "alice:x:2001:3001:Alice:/nonexistent:/bin/sh\n"
                                 "root:x:0:0:root:/root:/bin/sh\n"
                                 "locked:x:2005:3001:Locked:/nonexistent:/bin/sh\n",
                                 "staff:x:3001:\n");
    // Root is in the account file but gets no password here, and "locked" is tried with its right
    // password, so its refusal comes from the account and not from the password. "mallory" is in
    // neither place.
    pamtest::PamConfig pam(root.Path(), {{"alice", "Correct horse 42!"}, {"locked", "pw-locked"}},
                           {"locked"});
    // One text serves for every refusal, so a caller cannot tell an unknown account from a wrong
    // password.
    const std::string refused = "The user name or password is incorrect. (error 1326)";
    struct Case {
        const char* user;
        const char* password;
        bool ok;
    } cases[] = {
        {"alice", "Correct horse 42!", true},    {"alice", "correct horse 42!", false}, {"alice", "", false},
        {"alice", "Correct horse 42", false},    {"root", "Correct horse 42!", false},  {"root", "", false},
        {"mallory", "Correct horse 42!", false}, {"locked", "pw-locked", false},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that a successful logon has to clear it; with an empty string the
        // check on success would prove nothing.
        std::string why = "untouched";
        CNerTokenHolder token(NerLogonAccountWithPassword(c.user, c.password, why));
        const std::string what = std::string(c.user) + " / " + c.password;
        if (c.ok) {
            ASSERT_NE(token.Get(), nullptr) << what << ": " << why;
            NerTokenInfo info;
            ASSERT_TRUE(NerGetTokenInfo(token.Get(), info));
            EXPECT_EQ(info.uid, 2001u);
            EXPECT_EQ(info.name, "alice");
            EXPECT_TRUE(why.empty()) << why;
        } else {
            EXPECT_EQ(token.Get(), nullptr) << what;
            EXPECT_EQ(NerGetLastError(), ERROR_LOGON_FAILURE) << what;
            EXPECT_EQ(why, refused) << what;
        }
    }
}

// The service file the installation puts in /etc/pam.d follows the system's own rules: with
// common-auth and common-account of the test's own it admits the right password and refuses a
// wrong one and a locked account, with the logon failure's text.
TEST(Tokens, TheInstalledServiceFileChecksThroughTheSystemsCommonRules) {
    PAMTEST_REQUIRE_ROOT();
    platformtest::PlatformRoot root("kr-pam-installed");
    usertest::Folder folder;
    usertest::AccountFiles files(folder,
                                 "alice:x:2001:3001:Alice:/nonexistent:/bin/sh\n"
                                 "locked:x:2005:3001:Locked:/nonexistent:/bin/sh\n",
                                 "staff:x:3001:\n");
    // The last argument names the service file in the source tree, so the rules under test are the
    // shipped ones.
    pamtest::PamConfig pam(root.Path(), {{"alice", "Right pw 7"}, {"locked", "pw-locked"}}, {"locked"},
                           KR_SOURCE_ROOT "/ner-lib/platform/pam.d/korvelan");
    struct Case {
        const char* user;
        const char* password;
        bool ok;
    } cases[] = {{"alice", "Right pw 7", true}, {"alice", "wrong pw", false}, {"locked", "pw-locked", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        std::string why = "untouched";
        CNerTokenHolder token(NerLogonAccountWithPassword(c.user, c.password, why));
        EXPECT_EQ(token.Get() != nullptr, c.ok) << why;
        if (!c.ok) {
            EXPECT_EQ(NerGetLastError(), ERROR_LOGON_FAILURE);
            EXPECT_EQ(why, "The user name or password is incorrect. (error 1326)");
        }
    }
}

TEST(Tokens, WherePamCannotBeAskedALogonWithAPasswordIsNotSupported) {
    platformtest::PlatformRoot root("kr-pam");
    usertest::Folder folder;
    usertest::AccountFiles files(folder, "alice:x:2001:3001:Alice:/nonexistent:/bin/sh\n", "staff:x:3001:\n");
    std::string why;
    // This part has to run before the PamConfig further down is built, since it depends on the
    // service having no file yet. The answer is ERROR_NOT_SUPPORTED, not a logon failure: the
    // password was not found wrong, it could not be checked.
    if (::geteuid() == 0) {
        // No file for the service: PAM would fall back to its "other" rules, which are not ours.
        EXPECT_EQ(NerLogonAccountWithPassword("alice", "pw", why), nullptr);
        EXPECT_EQ(NerGetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_NE(why.find("PAM has no configuration for the service \"korvelan\""), std::string::npos)
            << why;
        EXPECT_NE(why.find(root.Path() + "/etc/pam.d/korvelan is missing"), std::string::npos) << why;
        EXPECT_NE(why.find("(error 50)"), std::string::npos) << why;
    }
    // From here on the service is configured and the password is the right one, which leaves the
    // missing root rights as the reason for the refusal.
    pamtest::PamConfig pam(root.Path(), {{"alice", "pw"}});
    // A process that is not root cannot have another account's password checked.
    auto notRoot = [&] {
        // Each return code names the check that failed: 30 for a token that was given out, 31 for
        // another error code, 32 for another text.
        std::string text;
        HANDLE token = NerLogonAccountWithPassword("alice", "pw", text);
        if (token != nullptr)
            return 30;
        if (NerGetLastError() != ERROR_NOT_SUPPORTED)
            return 31;
        return text.find("only a program running as root can have PAM check it (error 50)") !=
                       std::string::npos
                   ? 0
                   : 32;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(notRoot(), 0);
        return;
    }
    ::chmod(root.Path().c_str(), 0755);
    ::chmod(folder.Path().c_str(), 0755);
    // Giving up root cannot be undone, so it happens in a child. The folders were opened to others
    // just before, because the child has to enter them as user 65534.
    EXPECT_EQ(platformtest::RunInChild([&] {
                  // The group goes first: once the user id is no longer 0, the process may not
                  // change its group any more.
                  if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                      return 20;
                  return notRoot();
              }),
              0);
}

// Whether a file whose name starts so (libpam.so ...) is mapped into this process.
std::string MappedState(const char* name) {
    std::vector<std::string> files;
    int err = 0;
    // A list that cannot be read gets an answer of its own, so it cannot pass for "none" in the
    // tests that expect the library to be absent.
    if (!NerListMappedFiles("/proc/self/maps", files, err))
        return "unknown(errno " + std::to_string(err) + ")";
    for (const std::string& file : files)
        if (file.substr(file.rfind('/') + 1).rfind(name, 0) == 0)
            return "mapped";
    return "none";
}

// What the children of the two tests below find, on their standard error.
void PasswordCheckChild() {
    // Must be taken before the logon, as that call is what may load the library.
    const std::string before = MappedState("libpam.so");
    std::string why;
    CNerTokenHolder token(NerLogonAccountWithPassword("alice", "Right pw 7", why));
    // The line goes to standard error because a death test matches its pattern against that
    // stream.
    std::fprintf(stderr, "before=%s token=%d after=%s error=%u: %s\n", before.c_str(),
                 token.Get() != nullptr ? 1 : 0, MappedState("libpam.so").c_str(),
                 static_cast<unsigned>(token.Get() ? 0 : NerGetLastError()), why.c_str());
    // Ends the child at once, without destructors or exit handlers. The line above is not lost,
    // because standard error is unbuffered.
    std::_Exit(0);
}

// libpam, libaudit and libcap-ng come with the first password check, not with the program's
// start. The death test's child runs this test alone, in a process of its own.
TEST(Tokens, LibpamIsOpenedByTheFirstPasswordCheckOnly) {
    PAMTEST_REQUIRE_ROOT();
    platformtest::PlatformRoot root("kr-pam-load");
    usertest::Folder folder;
    usertest::AccountFiles files(folder, "alice:x:2001:3001:Alice:/nonexistent:/bin/sh\n", "staff:x:3001:\n");
    pamtest::PamConfig pam(root.Path(), {{"alice", "Right pw 7"}});
    // In this style the test program is executed anew for the child, instead of being forked with
    // its memory. A libpam that an earlier test loaded into the parent is therefore not mapped in
    // the child, and "before=none" can hold.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(PasswordCheckChild(), testing::ExitedWithCode(0), "before=none token=1 after=mapped");
}

// A system without a usable libpam (here an empty file in its place) cannot have a password
// checked, and says why, as for a system without the service's PAM file.
TEST(Tokens, WithoutLibpamALogonWithAPasswordIsNotSupported) {
    PAMTEST_REQUIRE_ROOT();
    platformtest::PlatformRoot root("kr-pam-none");
    usertest::Folder folder;
    usertest::AccountFiles files(folder, "alice:x:2001:3001:Alice:/nonexistent:/bin/sh\n", "staff:x:3001:\n");
    pamtest::PamConfig pam(root.Path(), {{"alice", "Right pw 7"}});
    // The loader finds this file by its name but cannot use it: an empty file has no ELF header,
    // hence the "file too short" in the expected text.
    usertest::WriteFile(folder.Path("libpam.so.0"), "");
    const char* saved = std::getenv("LD_LIBRARY_PATH");
    // Kept as a string, since the setenv below may invalidate the pointer. The pointer itself is
    // later only compared with null, to tell an unset variable from an empty one.
    const std::string savedPath = saved != nullptr ? saved : "";
    ::setenv("LD_LIBRARY_PATH", folder.Path().c_str(), 1);
    // The new execution is essential here: the dynamic loader reads LD_LIBRARY_PATH when a program
    // starts, so the value set above takes effect in the child and not in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(PasswordCheckChild(), testing::ExitedWithCode(0),
                "before=none token=0 after=none error=50: Cannot check the password of the account 'alice': "
                "libpam.so.0 cannot be loaded: .*libpam.so.0: file too short \\(error 50\\)");
    if (saved != nullptr)
        ::setenv("LD_LIBRARY_PATH", savedPath.c_str(), 1);
    else
        ::unsetenv("LD_LIBRARY_PATH");
}

TEST(Tokens, StaleAndMadeUpHandlesAreRefused) {
    HANDLE token = NerOpenProcessToken();
    ASSERT_NE(token, nullptr);
    ASSERT_TRUE(NerCloseToken(token));
    int local = 0;
    // Four kinds of handle that name no token: null, the invalid value, a token already closed,
    // and the address of an ordinary variable. Every call has to recognise them as foreign, and
    // closing a token twice fails instead of succeeding quietly.
    HANDLE handles[] = {nullptr, INVALID_HANDLE_VALUE, token, &local};
    for (HANDLE h : handles) {
        NerTokenInfo info;
        EXPECT_FALSE(NerGetTokenInfo(h, info));
        EXPECT_EQ(NerGetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(NerIsTokenHandle(h));
        EXPECT_FALSE(NerCloseToken(h));
        EXPECT_FALSE(NerImpersonateToken(h));
        EXPECT_EQ(NerGetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(NerDuplicateToken(h), nullptr);
        EXPECT_FALSE(NerAdjustTokenPrivileges(h, nullptr, 0));
    }
    // None of the failed impersonations above may leave the thread with another identity.
    EXPECT_FALSE(NerIsThreadImpersonating());
}

TEST(Tokens, ProcessTokenIsTheEffectiveIdentity) {
    CNerTokenHolder token(NerOpenProcessToken());
    NerTokenInfo info;
    ASSERT_TRUE(NerGetTokenInfo(token.Get(), info));
    EXPECT_EQ(info.uid, geteuid());
    EXPECT_EQ(info.gid, getegid());
    // Asserted, not just expected, because the next line reads the first element. That element is
    // the effective group.
    ASSERT_FALSE(info.groups.empty());
    EXPECT_EQ(info.groups[0], getegid());
    // Without impersonation a thread has no token of its own, which is reported as ERROR_NO_TOKEN;
    // reverting in that state still succeeds.
    EXPECT_EQ(NerOpenThreadToken(), nullptr);
    EXPECT_EQ(NerGetLastError(), ERROR_NO_TOKEN);
    EXPECT_TRUE(NerRevertToSelf());
}

// --- privileges and capabilities --------------------------------------------------------

TEST(Privileges, KnownNamesHaveTheirIdentifiers) {
    struct Case {
        const char* name;
        bool known;
        uint64_t luid;
    };
    // Names are matched with their case: "SeBackupPrivilege" is known, "sebackupprivilege" is not.
    const Case cases[] = {
        {"SeTakeOwnershipPrivilege", true, 9},
        {"SeRestorePrivilege", true, 18},
        {"SeBackupPrivilege", true, 17},
        {"SeSecurityPrivilege", true, 8},
        {"SeImpersonatePrivilege", true, 29},
        {"SeShutdownPrivilege", true, 19},
        {"SeCreateSymbolicLinkPrivilege", true, 35},
        {"SeDebugPrivilege", true, 20},
        {"SeMakeMeRootPrivilege", false, 0},
        {"sebackupprivilege", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t luid = 0;
        EXPECT_EQ(NerLookupPrivilegeValue(c.name, luid), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(luid, c.luid) << c.name;
        } else {
            EXPECT_EQ(NerGetLastError(), ERROR_NO_SUCH_PRIVILEGE) << c.name;
        }
    }
    CNerTokenHolder token(NerOpenProcessToken());
    const uint64_t good[] = {9, 18, 17};
    EXPECT_TRUE(NerAdjustTokenPrivileges(token.Get(), good, 3));
    // One unknown identifier fails the whole call, even next to a known one such as 9.
    const uint64_t unknown[] = {9, 4711};
    EXPECT_FALSE(NerAdjustTokenPrivileges(token.Get(), unknown, 2));
    EXPECT_EQ(NerGetLastError(), ERROR_NO_SUCH_PRIVILEGE);
}

TEST(Capabilities, EffectiveSetIsParsedFromTheStatusText) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t caps;
    };
    // The value may follow a tab or a blank, have fewer than 16 digits, use capital letters and
    // end without a newline. It is refused when empty, when a character is not a hex digit, or
    // when it has 17 digits, even though leading zeros would keep that number small. A CapPrm line
    // does not stand in for CapEff.
    const Case cases[] = {
        {"Name:\tx\nCapInh:\t0000000000000000\nCapEff:\t000001fffeffffff\nCapBnd:\t1\n", true,
         0x000001fffeffffffull},
        {"CapEff:\t0000000000200002", true, 0x200002},
        {"CapEff: ABC\n", true, 0xabc},
        {"CapPrm:\t00000000000000ff\n", false, 0},
        {"CapEff:\t\n", false, 0},
        {"CapEff:\t00000000000000zz\n", false, 0},
        {"CapEff:\t00000000000000001\n", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t caps = 7;
        EXPECT_EQ(NerParseEffectiveCapabilities(c.text, caps), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(caps, c.caps) << c.text;
        }
    }
}

TEST(Capabilities, AdministratorIsRootOrHoldsAdminAndOverride) {
    // Bits 21 and 1 together make 0x200002. User 0 is an administrator with no capability at all,
    // while any other user needs both bits: one alone is not enough, and further bits do no harm.
    const uint64_t admin = uint64_t{1} << 21;
    const uint64_t dac = uint64_t{1} << 1;
    struct Case {
        uint32_t uid;
        uint64_t caps;
        bool expected;
    };
    const Case cases[] = {
        {0, 0, true},         {1000, 0, false},   {1000, admin | dac, true},
        {1000, admin, false}, {1000, dac, false}, {1000, ~uint64_t{0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NerIsAdministratorIdentity(c.uid, c.caps), c.expected) << c.uid << " " << c.caps;
    uint64_t caps = 0;
    ASSERT_TRUE(NerReadEffectiveCapabilities(caps));
    // Compares the answer for the running process with the rule applied to its own user id and
    // capabilities, so the check holds whether or not the tests run as root.
    EXPECT_EQ(NerIsCallerAdministrator(), NerIsAdministratorIdentity(geteuid(), caps));
}

// --- elevation --------------------------------------------------------------------------

class Elevation : public ::testing::Test {
protected:
    // The tool is set for the whole process, so it is reset after every test, also after one that
    // a failed ASSERT left early. Otherwise a later test would run a fake tool from a folder that
    // is gone.
    void TearDown() override { NerSetElevationToolForTesting(nullptr); }
    usertest::Folder m_folder;
};

TEST_F(Elevation, RunsThroughTheToolWithTheArgumentsAsGiven) {
    // The recording tool writes each argument on a line of its own and exits with 7.
    std::string log = m_folder.Path("args");
    std::string tool = m_folder.Path("fake-pkexec");
    usertest::WriteFile(tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log +
                                  "'\nexit 7\n");
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    NerSetElevationToolForTesting(tool.c_str());
    std::string err;
    int code = -1;
    // A blank, a command substitution with a semicolon, and quotes: each would be split, run or
    // stripped if the arguments passed through a shell on their way to the tool.
    const std::vector<std::string> args = {"/server-config=a b", "$(touch x); rm -rf /", "'quoted'"};
    ASSERT_TRUE(NerRunElevated("/opt/kr/Korvelan-v10", args, true, &code, err)) << err;
    EXPECT_EQ(code, 7);
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    // The program's path is the tool's first argument and the rest follow in order, one line for
    // each, so a split or joined argument would change the text.
    EXPECT_EQ(ss.str(), "/opt/kr/Korvelan-v10\n/server-config=a b\n$(touch x); rm -rf /\n'quoted'\n");
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path("x")));
}

// pkexec reads a first word that begins with "-" as its own option ("--user=root"), and a bare
// name would be found in a PATH that the caller does not control: only absolute paths run.
TEST_F(Elevation, AProgramThatIsNotAnAbsolutePathIsRefused) {
    // The fake tool creates this file when it runs. Its absence at the end shows that every
    // program was refused before the tool was started.
    std::string log = m_folder.Path("ran");
    std::string tool = m_folder.Path("fake-pkexec");
    usertest::WriteFile(tool, "#!/bin/sh\ntouch '" + log + "'\n");
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    NerSetElevationToolForTesting(tool.c_str());
    for (const char* program : {"kr-server", "./kr-server", "bin/kr-server", "--user=root", "-u", ""}) {
        std::string err;
        int code = -1;
        EXPECT_FALSE(NerRunElevated(program, {"/x"}, true, &code, err)) << program;
        EXPECT_EQ(NerGetLastError(), ERROR_INVALID_PARAMETER) << program;
        EXPECT_NE(err.find("must be given as an absolute path (error 87)"), std::string::npos) << err;
        // A refused start leaves the caller's exit code as it was, so -1 cannot be mistaken for a
        // result of the program.
        EXPECT_EQ(code, -1);
    }
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(Elevation, MissingToolIsNotSupported) {
    // An empty path plays a system without the tool, which gives ERROR_NOT_SUPPORTED. A path that
    // leads nowhere, as in the next test, is a failed start with ERROR_FILE_NOT_FOUND.
    NerSetElevationToolForTesting("");
    std::string err;
    int code = -1;
    EXPECT_FALSE(NerRunElevated("/bin/true", {}, true, &code, err));
    EXPECT_EQ(NerGetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_NE(err.find("pkexec is not installed"), std::string::npos) << err;
    EXPECT_EQ(code, -1);
}

TEST_F(Elevation, ToolThatCannotStartFails) {
    NerSetElevationToolForTesting(m_folder.Path("no-such-tool").c_str());
    std::string err;
    // The exit code is not asked for here: null is passed in its place, and the failure is still
    // reported through the error code and the text.
    EXPECT_FALSE(NerRunElevated("/bin/true", {}, true, nullptr, err));
    EXPECT_EQ(NerGetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(err.empty());
}

} // namespace
