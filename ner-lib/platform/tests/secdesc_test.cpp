#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/secdesc.h"
#include "platform/tests/users_test_util.h"

namespace {

constexpr DWORD kAllParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

std::string MakeFile(const usertest::Folder& folder, const std::string& name, mode_t mode) {
    std::string path = folder.Path(name);
    usertest::WriteFile(path, "data");
    ::chmod(path.c_str(), mode);
    return path;
}

// The access ACL in its long text form, or "" when the file system has none for the file.
std::string AclText(const std::string& path) {
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr)
        return "";
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    std::string out = text ? text : "";
    acl_free(text);
    acl_free(acl);
    return out;
}

bool SetAcl(const std::string& path, const char* text) {
    acl_t acl = acl_from_text(text);
    if (acl == nullptr)
        return false;
    bool ok = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    return ok;
}

// Owner, group, mode and ACL of a file, for before/after comparisons.
struct FileFacts {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string acl;
    bool operator==(const FileFacts&) const = default;
};
FileFacts Facts(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777, AclText(path)};
}

std::string ToSddl(const NerSecurityDescriptor& sd, DWORD parts = kAllParts) {
    std::string text;
    EXPECT_TRUE(NerSecurityDescriptorToSddl(sd, parts, text));
    return text;
}

std::string Uid(uid_t uid) {
    return "S-1-22-1-" + std::to_string(uid);
}
std::string Gid(gid_t gid) {
    return "S-1-22-2-" + std::to_string(gid);
}

} // namespace

TEST(SecurityDescriptorSddl, TextsComeBackAsTheyWent) {
    const char* const texts[] = {
        "O:S-1-22-1-1000G:S-1-22-2-1000D:(A;;FA;;;S-1-22-1-1000)(A;;FR;;;S-1-22-2-1000)(A;;FR;;;WD)",
        "O:S-1-22-1-0",
        "G:S-1-22-2-5",
        "D:",
        "D:P(A;;FRFX;;;S-1-22-1-7)",
        "D:PAI(A;OICIID;0x1f0000;;;BA)(D;;FW;;;WD)",
        "D:AR(A;IO;FRFWFX;;;S-1-22-3-0)(A;;0x0;;;WD)",
        "O:SYG:BUD:(A;;GAGR;;;AU)",
    };
    for (const char* text : texts) {
        NerSecurityDescriptor sd;
        std::string err;
        ASSERT_TRUE(NerSecurityDescriptorFromSddl(text, sd, err)) << text << ": " << err;
        EXPECT_EQ(ToSddl(sd), text);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(NerEncodeSecurityDescriptor(sd, bytes));
        EXPECT_EQ(bytes[0], kNerSecurityDescriptorVersion);
        NerSecurityDescriptor back;
        ASSERT_TRUE(NerDecodeSecurityDescriptor(bytes.data(), bytes.size(), back)) << text;
        EXPECT_EQ(ToSddl(back), text);
    }
}

TEST(SecurityDescriptorSddl, PartsAreWrittenOnlyWhenAskedFor) {
    NerSecurityDescriptor sd;
    std::string err;
    ASSERT_TRUE(NerSecurityDescriptorFromSddl("D:(A;;FR;;;WD)G:S-1-22-2-3O:S-1-22-1-2", sd, err)) << err;
    EXPECT_EQ(ToSddl(sd), "O:S-1-22-1-2G:S-1-22-2-3D:(A;;FR;;;WD)");
    EXPECT_EQ(ToSddl(sd, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION),
              "O:S-1-22-1-2G:S-1-22-2-3");
    EXPECT_EQ(ToSddl(sd, DACL_SECURITY_INFORMATION), "D:(A;;FR;;;WD)");
}

TEST(SecurityDescriptorSddl, MalformedTextsFailWithWhatAndWhere) {
    struct Case {
        const char* text;
        DWORD code;
        const char* says;
    };
    const Case cases[] = {
        {"X:S-1-22-1-1", ERROR_INVALID_PARAMETER, "expected O:, G: or D: at character 1"},
        {"O:S-1-22-1-1O:S-1-22-1-2", ERROR_INVALID_PARAMETER, "the part O: appears twice at character 13"},
        {"O:", ERROR_INVALID_SID, "bad SID \"\""},
        {"O:S-1-22-1-x", ERROR_INVALID_SID, "bad SID \"S-1-22-1-x\""},
        {"O:ZZ", ERROR_INVALID_SID, "bad SID \"ZZ\""},
        {"O::", ERROR_INVALID_SID, "bad SID \"\" at character 3"},
        {"S:(AU;SA;FA;;;WD)", ERROR_INVALID_PARAMETER, "system audit lists (S:) are not supported"},
        {"D:NO_ACCESS_CONTROL", ERROR_INVALID_PARAMETER, "null DACL"},
        {"D:Q(A;;FA;;;WD)", ERROR_INVALID_PARAMETER, "unknown DACL flag at character 3"},
        {"D:(A;;FA;;;WD", ERROR_INVALID_PARAMETER, "lacks its \")\""},
        {"D:(A;;FA;;WD)", ERROR_INVALID_PARAMETER, "six fields"},
        {"D:(A;;FA;;;WD;(x))", ERROR_INVALID_PARAMETER, "more than six fields"},
        {"D:(OA;;FA;;;WD)", ERROR_INVALID_PARAMETER, "ACE type \"OA\" is not supported at character 4"},
        {"D:(A;XX;FA;;;WD)", ERROR_INVALID_PARAMETER, "bad ACE flags \"XX\""},
        {"D:(A;;FZ;;;WD)", ERROR_INVALID_PARAMETER, "bad access rights \"FZ\" at character 7"},
        {"D:(A;;0x123456789;;;WD)", ERROR_INVALID_PARAMETER, "bad access rights"},
        {"D:(A;;0xg;;;WD)", ERROR_INVALID_PARAMETER, "bad access rights"},
        {"D:(A;;FA;0;;WD)", ERROR_INVALID_PARAMETER, "object ACEs are not supported"},
        {"D:(A;;FA;;;S-1)", ERROR_INVALID_SID, "bad SID \"S-1\""},
        {"D:(A;;FA;;;WD) ", ERROR_INVALID_PARAMETER, "expected \"(\" or the next part at character 15"},
        {" O:S-1-22-1-1", ERROR_INVALID_PARAMETER, "expected O:, G: or D:"},
    };
    for (const Case& c : cases) {
        NerSecurityDescriptor sd;
        sd.owner = NerSidOfUid(77); // untouched by a failure
        std::string err;
        NerSetLastError(0);
        EXPECT_FALSE(NerSecurityDescriptorFromSddl(c.text, sd, err)) << c.text;
        EXPECT_EQ(NerGetLastError(), c.code) << c.text;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.text << " -> " << err;
        EXPECT_EQ(sd.owner, NerSidOfUid(77)) << c.text;
        EXPECT_TRUE(sd.dacl.empty()) << c.text;
    }
}

TEST(SecurityDescriptorBytes, AnythingButOneWholeDescriptorIsRefused) {
    NerSecurityDescriptor sd;
    std::string err;
    ASSERT_TRUE(NerSecurityDescriptorFromSddl("O:S-1-22-1-1G:S-1-22-2-1D:(A;;FA;;;WD)", sd, err));
    std::vector<uint8_t> good;
    ASSERT_TRUE(NerEncodeSecurityDescriptor(sd, good));
    for (size_t cut = 0; cut < good.size(); ++cut) {
        NerSecurityDescriptor out;
        EXPECT_FALSE(NerDecodeSecurityDescriptor(good.data(), cut, out)) << "cut at " << cut;
    }
    struct Damage {
        const char* what;
        size_t at;
        uint8_t value;
    };
    const Damage damages[] = {
        {"version", 0, 2},
        {"reserved byte", 1, 1},
        {"unknown control bit", 2, 0x24},
        {"self-relative bit missing", 3, 0x00},
        {"owner length", 4, 11},
        {"SID revision", 6, 2},
        {"ACE type", 6 + 16 + 16 + 2, 5},
        {"ACE flags", 6 + 16 + 16 + 3, 0x80},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bytes = good;
        ASSERT_LT(d.at, bytes.size());
        bytes[d.at] = d.value;
        NerSecurityDescriptor out;
        EXPECT_FALSE(NerDecodeSecurityDescriptor(bytes.data(), bytes.size(), out)) << d.what;
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    NerSecurityDescriptor out;
    EXPECT_FALSE(NerDecodeSecurityDescriptor(longer.data(), longer.size(), out));
    EXPECT_TRUE(NerDecodeSecurityDescriptor(good.data(), good.size(), out));
}

TEST(SecurityDescriptorRights, RwxAndMasksMapBothWays) {
    struct Case {
        unsigned rwx;
        bool owner;
        const char* sddl;
    };
    const Case cases[] = {
        {0, false, "0x0"},  {4, false, "FR"},  {2, false, "FW"},     {1, false, "FX"},
        {6, false, "FRFW"}, {5, true, "FRFX"}, {7, false, "FRFWFX"}, {7, true, "FA"},
    };
    for (const Case& c : cases) {
        NerSecurityDescriptor sd;
        sd.control |= SE_DACL_PRESENT;
        sd.dacl.push_back({ACCESS_ALLOWED_ACE_TYPE, 0, NerRwxToMask(c.rwx, c.owner), NerEveryoneSid()});
        EXPECT_EQ(ToSddl(sd), std::string("D:(A;;") + c.sddl + ";;;WD)") << c.rwx;
        EXPECT_EQ(NerMaskToRwx(NerRwxToMask(c.rwx, c.owner)), c.rwx);
    }
    struct MaskCase {
        uint32_t mask;
        unsigned rwx;
    };
    const MaskCase masks[] = {{GENERIC_ALL, 7},     {GENERIC_READ, 4},   {GENERIC_WRITE, 2},
                              {GENERIC_EXECUTE, 1}, {FILE_READ_DATA, 4}, {0x00020000, 0},
                              {FILE_ALL_ACCESS, 7}};
    for (const MaskCase& m : masks)
        EXPECT_EQ(NerMaskToRwx(m.mask), m.rwx) << std::hex << m.mask;
}

TEST(SecurityDescriptorFile, ModeBitsReadAsOwnerGroupAndEveryone) {
    usertest::Folder folder("kr-secdesc");
    std::string path = MakeFile(folder, "f", 0754);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    NerSecurityDescriptor sd;
    ASSERT_TRUE(NerReadFileSecurity(path.c_str(), kAllParts, sd));
    std::string u = Uid(st.st_uid), g = Gid(st.st_gid);
    EXPECT_EQ(ToSddl(sd), "O:" + u + "G:" + g + "D:(A;;FA;;;" + u + ")(A;;FRFX;;;" + g + ")(A;;FR;;;WD)");

    NerSecurityDescriptor ownerOnly;
    ASSERT_TRUE(NerReadFileSecurity(path.c_str(), OWNER_SECURITY_INFORMATION, ownerOnly));
    EXPECT_EQ(ToSddl(ownerOnly), "O:" + u);

    NerSetLastError(0);
    EXPECT_FALSE(NerReadFileSecurity(folder.Path("missing").c_str(), kAllParts, sd));
    EXPECT_EQ(NerGetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SecurityDescriptorFile, ExtendedAclTravelsToAnotherFileUnchanged) {
    usertest::Folder folder("kr-secdesc");
    std::string from = MakeFile(folder, "from", 0600);
    std::string to = MakeFile(folder, "to", 0777);
    // The named user's stored rights exceed the mask: both must arrive as they are.
    if (!SetAcl(from, "u::rw-,u:4242:rwx,g::r--,g:4343:-w-,m::r-x,o::---"))
        GTEST_SKIP() << "this file system holds no POSIX ACLs";
    NerSecurityDescriptor sd;
    ASSERT_TRUE(NerReadFileSecurity(from.c_str(), kAllParts, sd));
    std::string text = ToSddl(sd);
    EXPECT_NE(text.find("(A;;FRFWFX;;;S-1-22-1-4242)"), std::string::npos) << text;
    EXPECT_NE(text.find("(A;;FW;;;S-1-22-2-4343)(A;;FRFX;;;S-1-22-3-0)(A;;0x0;;;WD)"), std::string::npos)
        << text;

    NerSecurityDescriptor parsed;
    std::string err;
    ASSERT_TRUE(NerSecurityDescriptorFromSddl(text, parsed, err)) << err;
    ASSERT_TRUE(NerWriteFileSecurity(to.c_str(), parsed, kAllParts, err)) << err;
    EXPECT_EQ(Facts(to), Facts(from));

    // And back to a plain mode: the named entries go away.
    ASSERT_TRUE(
        NerSecurityDescriptorFromSddl("D:(A;;FA;;;" + Uid(Facts(to).uid) + ")(A;;FR;;;WD)", parsed, err));
    ASSERT_TRUE(NerWriteFileSecurity(to.c_str(), parsed, DACL_SECURITY_INFORMATION, err)) << err;
    EXPECT_EQ(Facts(to).mode, 0704u);
    EXPECT_EQ(Facts(to).acl, "user::rwx,group::---,other::r--");
}

TEST(SecurityDescriptorFile, AcesAddUpAndInheritOnlyOnesAreSkipped) {
    usertest::Folder folder("kr-secdesc");
    std::string path = MakeFile(folder, "f", 0000);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::string text = "D:(A;;FR;;;WD)(A;ID;FX;;;WD)(A;IO;FW;;;WD)(A;OICI;FW;;;" + Uid(st.st_uid) + ")";
    NerSecurityDescriptor sd;
    std::string err;
    ASSERT_TRUE(NerSecurityDescriptorFromSddl(text, sd, err)) << err;
    ASSERT_TRUE(NerWriteFileSecurity(path.c_str(), sd, kAllParts, err)) << err;
    EXPECT_EQ(Facts(path).mode, 0205u);
}

TEST(SecurityDescriptorFile, WhatLinuxCannotHoldIsRefusedBeforeAnythingChanges) {
    usertest::Folder folder("kr-secdesc");
    std::string path = MakeFile(folder, "f", 0640);
    const FileFacts before = Facts(path);
    struct Case {
        std::string text;
        DWORD code;
        const char* says;
    };
    // Each text would also change the mode or the owner if it were applied in part.
    const Case cases[] = {
        {"O:S-1-22-1-4242D:(A;;FA;;;WD)(D;;FW;;;S-1-22-1-5)", ERROR_NOT_SUPPORTED, "deny ACE for S-1-22-1-5"},
        {"O:S-1-22-1-4242D:(A;;FA;;;BA)", ERROR_NONE_MAPPED, "S-1-5-32-544 names no Linux user or group"},
        {"O:S-1-22-2-4242D:(A;;FA;;;WD)", ERROR_INVALID_OWNER, "the owner S-1-22-2-4242 is not a Linux user"},
        {"G:S-1-22-1-4242D:(A;;FA;;;WD)", ERROR_INVALID_PARAMETER, "is not a Linux group"},
    };
    for (const Case& c : cases) {
        NerSecurityDescriptor sd;
        std::string err;
        ASSERT_TRUE(NerSecurityDescriptorFromSddl(c.text, sd, err)) << c.text << ": " << err;
        EXPECT_FALSE(NerWriteFileSecurity(path.c_str(), sd, kAllParts, err)) << c.text;
        EXPECT_EQ(NerGetLastError(), c.code) << c.text;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(Facts(path), before) << c.text;
    }
}

TEST(SecurityDescriptorFile, PartsNotAskedForOrAbsentStayAsTheyAre) {
    usertest::Folder folder("kr-secdesc");
    std::string path = MakeFile(folder, "f", 0640);
    const FileFacts before = Facts(path);
    NerSecurityDescriptor sd;
    std::string err;
    ASSERT_TRUE(NerSecurityDescriptorFromSddl("O:S-1-22-1-4242G:S-1-22-2-4343D:(A;;FA;;;WD)", sd, err));
    ASSERT_TRUE(NerWriteFileSecurity(path.c_str(), sd, 0, err)) << err;
    EXPECT_EQ(Facts(path), before);
    NerSecurityDescriptor noParts; // no owner, no group, no DACL: nothing to apply
    ASSERT_TRUE(NerWriteFileSecurity(path.c_str(), noParts, kAllParts, err)) << err;
    EXPECT_EQ(Facts(path), before);
}

TEST(SecurityDescriptorFile, RootGivesTheFileToAnotherUserAndGroup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner to another uid needs root";
    usertest::Folder folder("kr-secdesc");
    std::string path = MakeFile(folder, "f", 0600);
    NerSecurityDescriptor sd;
    std::string err;
    // The owner's ACE is the owner entry of the new owner, not a named entry.
    ASSERT_TRUE(NerSecurityDescriptorFromSddl(
        "O:S-1-22-1-4242G:S-1-22-2-4343D:(A;;FA;;;S-1-22-1-4242)(A;;FR;;;S-1-22-2-4343)", sd, err));
    ASSERT_TRUE(NerWriteFileSecurity(path.c_str(), sd, kAllParts, err)) << err;
    FileFacts after = Facts(path);
    EXPECT_EQ(after.uid, 4242u);
    EXPECT_EQ(after.gid, 4343u);
    EXPECT_EQ(after.mode, 0740u);
    EXPECT_EQ(after.acl, "user::rwx,group::r--,other::---");
}

TEST(SecurityDescriptorFile, NonRootCannotGiveAFileAwayAndNothingChanges) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the test drops from root to another uid in a child";
    usertest::Folder folder("kr-secdesc");
    ::chmod(folder.Path().c_str(), 0777);
    std::string path = MakeFile(folder, "f", 0644);
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    const FileFacts before = Facts(path);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(4242) != 0 || ::setuid(4242) != 0)
            ::_exit(10);
        NerSecurityDescriptor sd;
        std::string err;
        if (!NerSecurityDescriptorFromSddl("O:S-1-22-1-4243D:(A;;FA;;;S-1-22-1-4243)", sd, err))
            ::_exit(11);
        if (NerWriteFileSecurity(path.c_str(), sd, kAllParts, err))
            ::_exit(12);
        ::_exit(NerGetLastError() == ERROR_ACCESS_DENIED ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Facts(path), before);
}

TEST(SecurityDescriptorFile, NamedEntryForTheOwnerItselfIsNotWrittenOut) {
    usertest::Folder folder("kr-secdesc");
    std::string path = MakeFile(folder, "f", 0600);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The named entry never decides the owner's access; adding it to the owner entry would
    // give the owner rights it does not have.
    std::string text = "u::r--,u:" + std::to_string(st.st_uid) + ":rwx,g::---,m::rwx,o::---";
    if (!SetAcl(path, text.c_str()))
        GTEST_SKIP() << "this file system holds no POSIX ACLs";
    NerSecurityDescriptor sd;
    ASSERT_TRUE(NerReadFileSecurity(path.c_str(), DACL_SECURITY_INFORMATION, sd));
    std::string u = Uid(st.st_uid), g = Gid(st.st_gid);
    EXPECT_EQ(ToSddl(sd), "D:(A;;FR;;;" + u + ")(A;;0x0;;;" + g + ")(A;;FRFWFX;;;S-1-22-3-0)(A;;0x0;;;WD)");
}

namespace {

// Root applying a descriptor at a name that another user controls: a link that user puts there
// is handled as a link, never followed, so the file it names keeps its owner, mode and list.
TEST(SecurityDescriptorFile, ALinkAtTheNameIsNeverFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the test plays the other user in a child that drops from root to uid 65534";
    usertest::Folder folder("kr-secdesc");
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const std::string victim = MakeFile(folder, "victim", 0600);
    const FileFacts before = Facts(victim);
    const std::string drop = folder.Path("drop");
    ASSERT_EQ(::mkdir(drop.c_str(), 0755), 0);
    ASSERT_EQ(::chown(drop.c_str(), 65534, 65534), 0);
    const std::string name = drop + "/f";
    const int planted = platformtest::RunInChild([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 10;
        return ::symlink(victim.c_str(), name.c_str()) == 0 ? 0 : 11;
    });
    ASSERT_EQ(planted, 0);

    // With a DACL the whole change is refused before anything changes: a link has no list.
    NerSecurityDescriptor sd;
    std::string err;
    ASSERT_TRUE(NerSecurityDescriptorFromSddl(
        "O:S-1-22-1-65534G:S-1-22-2-65534D:(A;;FA;;;S-1-22-1-65534)(A;;FA;;;WD)", sd, err));
    NerSetLastError(0);
    EXPECT_FALSE(NerWriteFileSecurity(name.c_str(), sd, kAllParts, err));
    EXPECT_EQ(NerGetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
    EXPECT_EQ(Facts(victim), before);

    // Owner and group alone change on the link itself.
    ASSERT_TRUE(NerSecurityDescriptorFromSddl("O:S-1-22-1-4242G:S-1-22-2-4343", sd, err));
    ASSERT_TRUE(NerWriteFileSecurity(name.c_str(), sd, kAllParts, err)) << err;
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(Facts(victim), before);
}

} // namespace
