// The owners and ACLs of a share's files against a test smbd with its RPC services (the SID
// look-ups of the descriptors): what the share gives is the server's descriptor in SDDL, what it
// is given changes what the server enforces, and a text it cannot take changes nothing. And
// libsmbclient's own text of a descriptor, both ways, without a server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "krfilesys/smb/WinNetFileSys.h"
#include "krfilesys/tests/support/smb_peer.h"

using namespace NER;

namespace {

std::string Text(const CStringW& s) {
    return localtest::S(s);
}

class WinNetFileSysSecurity : public smbtest::PeerTest {
protected:
    smbtest::PeerOptions Options() override {
        smbtest::PeerOptions options;
        options.securityDescriptors = true;
        return options;
    }
    void SetUp() override {
        smbtest::PeerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_fs.Connect(m_peer.Conn(m_peer.Url()), nullptr, eErr, sErr)) << Text(sErr);
        testutil::WriteAll(m_peer.ShareFolder() + "/f", "body");
        ASSERT_EQ(::chmod((m_peer.ShareFolder() + "/f").c_str(), 0644), 0);
    }
    void TearDown() override { m_fs.Disconnect(); }
    mode_t ModeOnServer() const {
        struct stat st {};
        return ::stat((m_peer.ShareFolder() + "/f").c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }

    WinNetFileSys m_fs;
    DWORD eErr = 0;
    CStringW sErr;
};

TEST_F(WinNetFileSysSecurity, TheDescriptorGivenIsTheOneTheServerEnforces) {
    CStringW acl;
    ASSERT_TRUE(m_fs.GetFileACL(u"/f", acl, eErr, sErr)) << Text(sErr);
    // 0644: everyone may read.
    EXPECT_NE(Text(acl).find("(A;;FR;;;WD)"), std::string::npos) << Text(acl);
    std::string without = Text(acl);
    without.erase(without.find("(A;;FR;;;WD)"), 12);
    ASSERT_TRUE(m_fs.SetFileACL(u"/f", localtest::W(without), eErr, sErr)) << Text(sErr);
    EXPECT_EQ(ModeOnServer() & 0007, 0u) << "others may still read the file on the server";
    EXPECT_EQ(ModeOnServer() & 0600, 0600u) << "the owner lost rights it kept";
    CStringW after;
    ASSERT_TRUE(m_fs.GetFileACL(u"/f", after, eErr, sErr)) << Text(sErr);
    // (The server names the others' entry all the same, without rights.)
    EXPECT_EQ(Text(after).find("(A;;FR;;;WD)"), std::string::npos) << Text(after);
    EXPECT_EQ(Text(after).rfind("D:", 0), 0u) << Text(after);
}

TEST_F(WinNetFileSysSecurity, OwnersAreTheServersAccounts) {
    CStringW owner;
    ASSERT_TRUE(m_fs.GetFileOwner(u"/f", owner, eErr, sErr)) << Text(sErr);
    EXPECT_EQ(Text(owner), "KRTESTPEER\\root");
    ASSERT_TRUE(m_fs.SetFileOwner(u"/f", owner, eErr, sErr)) << Text(sErr);
    CStringW both;
    ASSERT_TRUE(m_fs.GetFileOwnerACL(u"/f", both, eErr, sErr)) << Text(sErr);
    EXPECT_EQ(Text(both).rfind("O:S-1-5-21-", 0), 0u) << Text(both);
    EXPECT_NE(Text(both).find("G:S-1-22-2-0D:"), std::string::npos) << Text(both);
    EXPECT_FALSE(m_fs.SetFileOwner(u"/f", u"", eErr, sErr));
    EXPECT_EQ(Text(sErr), "SetFileOwner: empty sOwner");
}

TEST_F(WinNetFileSysSecurity, ATextTheShareCannotTakeChangesNothing) {
    CStringW before;
    ASSERT_TRUE(m_fs.GetFileOwnerACL(u"/f", before, eErr, sErr)) << Text(sErr);
    const mode_t mode = ModeOnServer();
    for (const char16_t* bad : {u"D:(A;;FR;;;WD", u"O:nobody", u"D:(X;;FR;;;WD)", u"S:(AU;;FR;;;WD)"}) {
        EXPECT_FALSE(m_fs.SetFileOwnerACL(u"/f", bad, eErr, sErr)) << Text(bad);
        EXPECT_NE(Text(sErr).find("bad security descriptor text"), std::string::npos) << Text(sErr);
    }
    EXPECT_FALSE(m_fs.SetFileACL(u"/f", u"O:WDG:WD", eErr, sErr)) << "no DACL to set";
    CStringW after;
    ASSERT_TRUE(m_fs.GetFileOwnerACL(u"/f", after, eErr, sErr)) << Text(sErr);
    EXPECT_EQ(Text(after), Text(before));
    EXPECT_EQ(ModeOnServer(), mode);
}

TEST(WinNetFileSysSecurityText, LibsmbclientsTextBothWays) {
    NerSecurityDescriptor sd;
    CStringW why;
    ASSERT_TRUE(KrSmbParseSecurityText(
        "REVISION:1,OWNER:S-1-5-21-1-2-3-1000,GROUP:S-1-22-2-0,ACL:S-1-5-21-1-2-3-1000:0/0/0x001f01ff,"
        "ACL:S-1-22-2-0:1/3/0x00120089,ACL:S-1-1-0:0/16/1179785",
        sd, why))
        << Text(why);
    ASSERT_EQ(sd.dacl.size(), 3u);
    EXPECT_EQ(sd.dacl[1].type, 1);
    EXPECT_EQ(sd.dacl[1].flags, 3);
    EXPECT_EQ(sd.dacl[2].flags, 16);
    EXPECT_EQ(sd.dacl[2].mask, 0x00120089u) << "a decimal mask is read too";
    CStringA text;
    ASSERT_TRUE(KrSmbSecurityText(sd, text));
    // The masks go in decimal: libsmbclient reads no other form when it is given one.
    EXPECT_EQ(std::string(text.GetString()),
              "REVISION:1,OWNER:S-1-5-21-1-2-3-1000,GROUP:S-1-22-2-0,ACL:S-1-5-21-1-2-3-1000:0/0/2032127,"
              "ACL:S-1-22-2-0:1/3/1179785,ACL:S-1-1-0:0/16/1179785");

    // What no SDDL of this system carries is refused, not dropped.
    for (const char* bad : {"ACL:S-1-1-0:5/0/0x1", "ACL:S-1-1-0:0/64/0x1", "ACL:S-1-1-0:0/0", "OWNER:nobody",
                            "ACL:S-1-1-0:0/0/0x100000000", "SACL:S-1-1-0:0/0/1", "ACL:S-1-1-0:0/-1/1"}) {
        NerSecurityDescriptor none;
        EXPECT_FALSE(KrSmbParseSecurityText(bad, none, why)) << bad;
        EXPECT_FALSE(why.IsEmpty());
    }
}

} // namespace
