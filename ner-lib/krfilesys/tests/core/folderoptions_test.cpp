#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/core/KrFolderOptions.h"
#include "krfilesys/tests/support/records_test_util.h"
#include "portable/formats/ner-crypt.h"
#include "platform/tests/platform_test_util.h"

using namespace NER;
using namespace recordstest;
using testutil::A;

namespace {

class FolderOptionsTest : public ::testing::Test {
protected:
    secretstest::TestInstallation m_install;
};

std::string TicOf(const KrFolderOptions& o) {
    return Written([&](CNerStream& s, DWORD& e, CStringW& t) { return o.PutTic(s, e, t); });
}

std::string TixOf(const KrFolderOptions& o, bool bAll, int nIndent) {
    return Written([&](CNerStream& s, DWORD& e, CStringW& t) { return o.PutTix(s, bAll, nIndent, e, t); });
}

ReadResult FromTic(const std::string& text, KrFolderOptions& o) {
    return ReadFrom(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return o.GetTic(s, e, t); });
}

ReadResult FromTix(const std::string& text, KrFolderOptions& o) {
    return ReadFrom(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return o.GetTix(s, e, t); });
}

// Every field away from its default; the stored password a fixed text.
KrFolderOptions Changed() {
    KrFolderOptions o;
    o.bCompareCheckSums = o.bCompareAttrs = o.bCompareOwner = o.bCompareACL = o.bCompareExtAttrs = true;
    o.bNoKrData = o.bTrustStateFile = true;
    o.bUseTmpDestFile = false;
    o.bEncryptFiles = o.bEncryptPaths = true;
    o.sPasswdEncrd = "STORED-form";
    o.bPreferCompressed = o.bPreferUncompressed = o.bFatLike = o.bUnMountOnDisconnect = true;
    o.nFilePerms = 0x80000180u;   // 0600
    o.nFolderPerms = 0x800001C0u; // 0700
    return o;
}

std::string Plain(const KrFolderOptions& o, bool* ok = nullptr, std::string* error = nullptr) {
    CStringA plain("(untouched)");
    DWORD eErr = 0;
    CStringW sErr;
    const bool got = o.GetPassword(plain, eErr, sErr);
    if (ok)
        *ok = got;
    if (error)
        *error = T(sErr) + " kind " + std::to_string(eErr);
    return A(plain);
}

void Set(KrFolderOptions& o, const char* plain) {
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(o.SetPassword(plain, eErr, sErr)) << T(sErr);
}

std::string TicValue(const std::string& tic, char tag) {
    const size_t at = tic.find(std::string(1, tag) + ":");
    if (at == std::string::npos)
        return "<none>";
    const size_t colon = tic.find(':', at + 2);
    return tic.substr(colon + 1, std::stoul(tic.substr(at + 2, colon - at - 2)));
}

} // namespace

TEST_F(FolderOptionsTest, DefaultSet) {
    const KrFolderOptions o;
    EXPECT_TRUE(o.bUseTmpDestFile);
    EXPECT_EQ(o.nFilePerms, 2147484068u);
    EXPECT_EQ(o.nFolderPerms, 2147484141u);
    EXPECT_EQ(A(o.Describe()), "");
    EXPECT_EQ(TixOf(o, false, 1), "<FolderOptions>\n</FolderOptions>\n");
    EXPECT_EQ(TicOf(o),
              "[t=1|f=0|n=0|e=0|p=0|w:0:|W:0:|1=0|2=0|3=0|4=0|5=2147484068|6=2147484141|A=0|B=0|C=0|D=0|"
              "E=0|]");
}

TEST_F(FolderOptionsTest, TicExactBytesAndRoundTrip) {
    const KrFolderOptions o = Changed();
    const std::string tic = TicOf(o);
    EXPECT_EQ(
        tic,
        "[t=0|f=1|n=1|e=1|p=1|w:11:STORED-form|W:0:|1=1|2=1|3=1|4=1|5=2147484032|6=2147484096|A=1|B=1|C=1|"
        "D=1|E=1|]");
    KrFolderOptions back;
    ASSERT_TRUE(FromTic(tic, back).ok);
    EXPECT_TRUE(back.Equals(o));
    EXPECT_EQ(A(back.Differences(o)), "");

    // Absent tags keep what the set had; unknown tags are skipped with their values.
    KrFolderOptions partial = o;
    ASSERT_TRUE(FromTic("[t=1|Z:3:abc|9[x=1|]5=-1|]", partial).ok);
    EXPECT_TRUE(partial.bUseTmpDestFile);
    EXPECT_TRUE(partial.bCompareACL);
    EXPECT_EQ(partial.nFilePerms, 0xFFFFFFFFu);
    EXPECT_EQ(A(partial.sPasswdEncrd), "STORED-form");

    const ReadResult bad = FromTic("(t=1|]", partial);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.err, 6u);
    EXPECT_FALSE(FromTic("[t=1|e=", partial).ok);
}

TEST_F(FolderOptionsTest, TixExactTextAndRoundTrip) {
    const KrFolderOptions o = Changed();
    const std::string all = TixOf(o, true, 1);
    EXPECT_EQ(all, "<FolderOptions>\n"
                   "  CompareCheckSums = Yes\n"
                   "  CompareAttrs = Yes\n"
                   "  CompareOwner = Yes\n"
                   "  CompareACL = Yes\n"
                   "  CompareExtAttrs = Yes\n"
                   "  UseTmpDestFile = No\n"
                   "  NoKrData = Yes\n"
                   "  NoListDirTrustStateFile = Yes\n"
                   "  EncryptFiles = Yes\n"
                   "  EncryptPaths = Yes\n"
                   "  EncryptionPassword = \"STORED-form\"\n"
                   "  Compress = Yes\n"
                   "  Uncompress = Yes\n"
                   "  FatLike = Yes\n"
                   "  UnmountOnDisconnect = Yes\n"
                   "  NewFilePerms = 020000000600\n"
                   "  NewFolderPerms = 020000000700\n"
                   "</FolderOptions>\n");
    // Only the changed lines without bAll; the default set written with bAll reads back equal.
    EXPECT_EQ(all, TixOf(o, false, 1));
    KrFolderOptions one;
    one.bFatLike = true;
    EXPECT_EQ(TixOf(one, false, 0), "<FolderOptions>\nFatLike = Yes\n</FolderOptions>\n");
    KrFolderOptions back;
    ASSERT_TRUE(FromTix(all, back).ok);
    EXPECT_TRUE(back.Equals(o));
    KrFolderOptions fromDefault;
    fromDefault.bCompareOwner = true;
    ASSERT_TRUE(FromTix(TixOf(KrFolderOptions(), true, 2), fromDefault).ok);
    EXPECT_TRUE(fromDefault.Equals(KrFolderOptions()));
}

TEST_F(FolderOptionsTest, TixPermissionsAndErrors) {
    struct Case {
        const char* text;
        uint32_t files;
        uint32_t folders;
    };
    for (const Case& c : std::vector<Case>{{"0644", 0x800001A4u, kKrDefaultFolderPerms},
                                           {"0", 0u, kKrDefaultFolderPerms},
                                           {"020000000644", 0x800001A4u, kKrDefaultFolderPerms}}) {
        KrFolderOptions o;
        const ReadResult r = FromTix(std::string("= <FolderOptions>\n NewFilePerms = ") + c.text +
                                         "\n Later = <Sub>\n x = 1\n</Sub>\n</FolderOptions>\n",
                                     o);
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(o.nFilePerms, c.files) << c.text;
        EXPECT_EQ(o.nFolderPerms, c.folders);
    }
    KrFolderOptions o;
    ReadResult r = FromTix("<FolderOptions>\n \"FatLike\" = Yes\n</FolderOptions>\n", o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(r.text, "string where token expected");
    r = FromTix("<SideOptions>\n</SideOptions>\n", o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("Bad object prefix"), std::string::npos);
    r = FromTix("<FolderOptions>\n FatLike = Yes\n", o);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(o.bFatLike) << "fields read before the failure keep their values";
}

TEST_F(FolderOptionsTest, FolderPassword) {
    KrFolderOptions o;
    EXPECT_EQ(Plain(o), "(untouched)") << "no stored password: success, nothing changed";
    Set(o, "folder pw");
    EXPECT_FALSE(o.sPasswdEncrd.IsEmpty());
    EXPECT_EQ(A(o.sPasswdEncrd).find("folder"), std::string::npos);
    EXPECT_EQ(A(o.sPasswdEncrd).find_first_of("+/="), std::string::npos) << "file-name-safe Base64";
    const CStringA first = o.sPasswdEncrd;
    Set(o, "folder pw");
    EXPECT_EQ(A(o.sPasswdEncrd), A(first)) << "the same password gives the same stored form";
    EXPECT_EQ(Plain(o), "folder pw");
    const std::string tix = TixOf(o, false, 0);
    EXPECT_EQ(tix.find("folder pw"), std::string::npos);
    EXPECT_EQ(TicOf(o).find("folder pw"), std::string::npos);
    Set(o, "");
    EXPECT_TRUE(o.sPasswdEncrd.IsEmpty());

    KrFolderOptions damaged;
    damaged.sPasswdEncrd = "not-a-stored-form";
    bool ok = true;
    std::string error;
    EXPECT_EQ(Plain(damaged, &ok, &error), "(untouched)");
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("kind 6"), std::string::npos) << error;
}

TEST(FolderOptionsInstallations, AnotherInstallationCannotReadTheStoredForm) {
    KrFolderOptions o;
    {
        secretstest::TestInstallation first;
        Set(o, "pw");
    }
    secretstest::TestInstallation second;
    bool ok = true;
    std::string error;
    EXPECT_EQ(Plain(o, &ok, &error), "(untouched)");
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("wrong decryption password"), std::string::npos) << error;
}

TEST_F(FolderOptionsTest, LocallySavedPassword) {
    KrFolderOptions o;
    o.bEncryptFiles = true;
    Set(o, "pw");
    std::string tic;
    {
        LocalSaving on(true);
        tic = TicOf(o);
    }
    EXPECT_EQ(TicValue(tic, 'w'), "");
    EXPECT_FALSE(TicValue(tic, 'W').empty());
    KrFolderOptions back;
    ASSERT_TRUE(FromTic(tic, back).ok);
    EXPECT_EQ(Plain(back), "pw");
    EXPECT_TRUE(back.Equals(o));

    // Switch off: "w" carries the stored form.
    EXPECT_EQ(TicValue(TicOf(o), 'w'), A(o.sPasswdEncrd));
    EXPECT_EQ(TicValue(TicOf(o), 'W'), "");

    // A record with both keeps "w".
    KrFolderOptions other;
    Set(other, "other");
    KrFolderOptions both;
    ASSERT_TRUE(
        FromTic("[w" + TicString(A(other.sPasswdEncrd)) + "W" + TicString(TicValue(tic, 'W')) + "]", both)
            .ok);
    EXPECT_EQ(Plain(both), "other");

    // On another computer the sealed form does not open: the password is empty.
    platformtest::PlatformRoot elsewhere("kr-other-computer");
    KrFolderOptions away;
    ASSERT_TRUE(FromTic(tic, away).ok);
    EXPECT_TRUE(away.sPasswdEncrd.IsEmpty());
    EXPECT_TRUE(away.bEncryptFiles);
}

TEST_F(FolderOptionsTest, APasswordThatCannotBeSealedKeepsItsStoredForm) {
    KrFolderOptions o;
    o.bEncryptPaths = true;
    o.sPasswdEncrd = "undecryptable";
    LocalSaving on(true);
    const std::string tic = TicOf(o);
    EXPECT_EQ(TicValue(tic, 'w'), "undecryptable");
    EXPECT_EQ(TicValue(tic, 'W'), "");
    KrFolderOptions back;
    ASSERT_TRUE(FromTic(tic, back).ok);
    EXPECT_EQ(A(back.sPasswdEncrd), "undecryptable");
}

TEST_F(FolderOptionsTest, EqualsDifferencesDescribeDrop) {
    const KrFolderOptions d;
    KrFolderOptions plainOnly;
    plainOnly.sPasswdPlain = "typed";
    EXPECT_TRUE(plainOnly.Equals(d));
    EXPECT_EQ(A(plainOnly.Differences(d)), "");

    KrFolderOptions unmount;
    unmount.bUnMountOnDisconnect = true;
    EXPECT_FALSE(unmount.Equals(d));
    EXPECT_EQ(A(unmount.Differences(d)), "bUnMountOnDisconnect; ");
    EXPECT_EQ(A(unmount.Describe()), "");

    const KrFolderOptions c = Changed();
    EXPECT_EQ(
        A(c.Describe()),
        "compare-checksum; compare-attrs; compare-owner; compare-acl; compare-exy-attr; no-temp-dest-file; "
        "no-scan-trust-state-file; no-kr-data; encrypt-files; encrypt-paths; fat-like; prefer-compressed; "
        "prefer-uncompressed; file-perms; folder-perms; ");
    EXPECT_EQ(
        A(c.Differences(d)),
        "bCompareCheckSums; bCompareAttrs; bCompareOwner; bCompareACL; bCompareExtAttrs; bNoKrData; "
        "bTrustStateFile; bUseTmpDestFile; bEncryptFiles; bEncryptPaths; sPasswdEncrd; bPreferCompressed; "
        "bPreferUncompressed; bFatLike; bUnMountOnDisconnect; nFilePerms; nFolderPerms; ");
    KrFolderOptions noTemp;
    noTemp.bUseTmpDestFile = false;
    EXPECT_EQ(A(noTemp.Describe()), "no-temp-dest-file; ");

    struct Case {
        bool files, paths, kept;
    };
    for (const Case& k : std::vector<Case>{{false, false, false}, {true, false, true}, {false, true, true}}) {
        KrFolderOptions o;
        o.bEncryptFiles = k.files;
        o.bEncryptPaths = k.paths;
        o.sPasswdEncrd = "stored";
        o.sPasswdPlain = "plain";
        o.DropUnusedPassword();
        EXPECT_EQ(!o.sPasswdEncrd.IsEmpty(), k.kept);
        EXPECT_EQ(!o.sPasswdPlain.IsEmpty(), k.kept);
    }
}
