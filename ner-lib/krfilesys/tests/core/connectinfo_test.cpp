#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/tests/support/records_test_util.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/string_test_util.h"
#include "platform/tests/platform_test_util.h"

using namespace NER;
using namespace recordstest;
using testutil::A;
using testutil::U;

namespace {

class ConnectInfoTest : public ::testing::Test {
protected:
    secretstest::TestInstallation m_install;
};

std::string TicOf(const KrConnectInfo& c) {
    return Written([&](CNerStream& s, DWORD& e, CStringW& t) { return c.PutTic(s, e, t); });
}

std::string TixOf(const KrConnectInfo& c, bool bAll, int nIndent) {
    return Written([&](CNerStream& s, DWORD& e, CStringW& t) { return c.PutTix(s, bAll, nIndent, e, t); });
}

ReadResult FromTic(const std::string& text, KrConnectInfo& c) {
    return ReadFrom(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return c.GetTic(s, e, t); });
}

ReadResult FromTix(const std::string& text, KrConnectInfo& c) {
    return ReadFrom(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return c.GetTix(s, e, t); });
}

// Every stored member away from its default.
KrConnectInfo FtpRecord() {
    KrConnectInfo c;
    c.m_sUrl = u"ftp://h/x";
    c.m_sUserID = u"bob";
    c.m_sPasswordEncryptedA = "ENC=";
    c.m_sPvtKeyPath = u"/k/id";
    c.m_sAccessPolicy = u"private";
    c.m_sUserEmail = u"b@x.org";
    c.m_sUserIdKeyA = "K1";
    for (bool KrConnectInfo::*flag :
         {&KrConnectInfo::m_bBadCerts, &KrConnectInfo::m_bUseProxy, &KrConnectInfo::m_bWinInet,
          &KrConnectInfo::m_bUtf8, &KrConnectInfo::m_bHostBasedAddr, &KrConnectInfo::m_bReducedRedundancy,
          &KrConnectInfo::m_bInfrequentAccess, &KrConnectInfo::m_bServerSideEncryption,
          &KrConnectInfo::m_bUsGovCloud, &KrConnectInfo::m_bImportExportNativeFiles,
          &KrConnectInfo::m_bImplicitMode, &KrConnectInfo::m_bActiveMode, &KrConnectInfo::m_bUseMDTM,
          &KrConnectInfo::m_bUseMLSD, &KrConnectInfo::m_bUseListLA, &KrConnectInfo::m_bMoveLevelOnly,
          &KrConnectInfo::m_bDataConnSessionReuse})
        c.*flag = !(c.*flag);
    return c;
}

std::string DecryptedWithMaster(const std::string& stored) {
    CStringA plain;
    CStringW sErr;
    EXPECT_TRUE(KrDecryptString(testutil::Bytes(stored), MasterKey(), plain, sErr)) << T(sErr);
    return A(plain);
}

// The value of one Tic string tag in a written record.
std::string TicValue(const std::string& tic, char tag) {
    const std::string marker = std::string(1, tag) + ":";
    for (size_t at = tic.find(marker); at != std::string::npos; at = tic.find(marker, at + 1)) {
        const size_t colon = tic.find(':', at + 2);
        if (colon == std::string::npos)
            break;
        const std::string digits = tic.substr(at + 2, colon - at - 2);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        return tic.substr(colon + 1, std::stoul(digits));
    }
    return "<none>";
}

} // namespace

TEST_F(ConnectInfoTest, DefaultsAndTheDefaultTicRecord) {
    KrConnectInfo c;
    EXPECT_FALSE(c.m_bBadCerts) << "new records verify server certificates";
    EXPECT_TRUE(c.m_bUseProxy);
    EXPECT_TRUE(c.m_bUtf8);
    EXPECT_TRUE(c.m_bHostBasedAddr);
    EXPECT_TRUE(c.m_bUseMLSD);
    EXPECT_TRUE(c.m_bDataConnSessionReuse);
    EXPECT_TRUE(c.m_RunOpts.m_bCookies);
    EXPECT_EQ(c.m_RunOpts.m_nRetryTimeoutSec, 120u);
    EXPECT_EQ(c.m_RunOpts.m_nCarriedSeconds, 90u);
    EXPECT_EQ(TicOf(c),
              "[r:0:|R:0:|u:0:|j:0:|J:0:|k:0:|a=0|m=0|M=1|c=1|3:0:|b=0|t=0|w=1|z=1|l=0|n=0|N=0|o=0|q=0|"
              "L=0|8=0|9=0|H:0:|K:0:|E:0:|W:0:|X=1|]");
}

TEST_F(ConnectInfoTest, TicRecordExactBytesAndRoundTrip) {
    const KrConnectInfo c = FtpRecord();
    const std::string tic = TicOf(c);
    EXPECT_EQ(tic, "[r" + TicString("ftp://h/x") + "R" + TicString("ftp://h/x") + "u" + TicString("bob") +
                       "j" + TicString("ENC=") + "J:0:|k" + TicString("/k/id") + "a=1|m=1|M=0|c=0|3" +
                       TicString("private") + "b=1|t=1|w=0|z=0|l=1|n=1|N=1|o=1|q=1|L=1|8=1|9=1|H:0:|K:0:|E" +
                       TicString("b@x.org") + "W" + TicString("K1") + "X=0|]");
    KrConnectInfo back;
    const ReadResult r = FromTic(tic, back);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(back.IsSameAs(c));
    EXPECT_EQ(U(back.m_sUserEmail), u"b@x.org");
    EXPECT_EQ(TicOf(back), tic);

    // The "r" value is the local path of a local URL; the reader passes it over.
    KrConnectInfo local;
    local.m_sUrl = u"file:///home/bob/Data";
    EXPECT_EQ(TicValue(TicOf(local), 'r'), "/home/bob/Data");
}

TEST_F(ConnectInfoTest, PasswordsAndTokensAreNeverStoredInTheClear) {
    KrConnectInfo c;
    c.m_sUrl = u"gdrive://x";
    EXPECT_TRUE(c.SetPasswordPlain(u"s3cret p\u00e4ss"));
    EXPECT_FALSE(c.SetPasswordPlain(u"s3cret p\u00e4ss")) << "the same password gives the same stored text";
    EXPECT_EQ(A(c.m_sPasswordEncryptedA).find("s3cret"), std::string::npos);
    EXPECT_EQ(U(c.GetPasswordPlain()), u"s3cret p\u00e4ss");
    c.m_sRefreshTokenA = "1//refresh-token";
    const std::string tic = TicOf(c);
    EXPECT_EQ(tic.find("s3cret"), std::string::npos);
    EXPECT_EQ(tic.find("refresh-token"), std::string::npos);
    EXPECT_EQ(DecryptedWithMaster(TicValue(tic, 'H')), "1//refresh-token");
    const std::string tix = TixOf(c, false, 1);
    EXPECT_EQ(tix.find("refresh-token"), std::string::npos);

    KrConnectInfo back;
    ASSERT_TRUE(FromTic(tic, back).ok);
    EXPECT_EQ(A(back.m_sRefreshTokenA), "1//refresh-token");
    EXPECT_EQ(U(back.GetPasswordPlain()), u"s3cret p\u00e4ss");
    KrConnectInfo backTix;
    ASSERT_TRUE(FromTix(tix, backTix).ok);
    EXPECT_TRUE(backTix.IsSameAs(c));

    EXPECT_TRUE(c.SetPasswordPlain(u""));
    EXPECT_TRUE(c.m_sPasswordEncryptedA.IsEmpty());
    EXPECT_EQ(U(c.GetPasswordPlain()), u"");
}

TEST_F(ConnectInfoTest, AnUndecryptablePassword) {
    KrConnectInfo c;
    c.m_sPasswordEncryptedA = "bm90IGVuY3J5cHRlZA==";
    CStringW plain(u"untouched?");
    CStringW sErr;
    auto reported = [](const kr_string_test::ReportRecorder& r, const char16_t* expr) {
        int n = 0;
        for (const kr_string_test::Report& one : r.Get())
            n += one.expr == expr ? 1 : 0;
        return n;
    };
    {
        kr_string_test::ReportRecorder reports;
        EXPECT_FALSE(c.DecryptPassword(plain, sErr));
        EXPECT_EQ(reported(reports, u"bDec"), 0);
        EXPECT_FALSE(sErr.IsEmpty());
        EXPECT_EQ(U(c.GetPasswordPlain()), u"");
        EXPECT_EQ(reported(reports, u"bDec"), 1);
    }
    // Without the installation's key file nothing can be encrypted: the stored text stays.
    NerSetSecretsFolder(CStringW());
    c.m_sPasswordEncryptedA = "keep";
    kr_string_test::ReportRecorder reports;
    EXPECT_FALSE(c.SetPasswordPlain(u"new"));
    EXPECT_EQ(A(c.m_sPasswordEncryptedA), "keep");
    EXPECT_EQ(reported(reports, u"rc"), 1);
}

TEST_F(ConnectInfoTest, OlderTicRecordsStillRead) {
    KrConnectInfo c;
    // A URL of the older Google documents scheme, a token in the clear, an ignored "4" flag, the
    // written-only "r" and an unknown letter with a nested record.
    const ReadResult older = FromTic("[r:3:x:y|R:10:GDOCS://ab|H:5:plain|4=1|Z[a=1|s:2:hi|]u:1:u|]", c);
    ASSERT_TRUE(older.ok) << older.text;
    EXPECT_EQ(U(c.m_sUrl), u"gdrive://ab");
    EXPECT_EQ(A(c.m_sRefreshTokenA), "plain");
    EXPECT_EQ(U(c.m_sUserID), u"u");

    // The old Dropbox token "G" when no other token is given.
    KrConnectInfo d;
    ASSERT_TRUE(FromTic("[R:12:dropbox://me|G:3:tok|]", d).ok);
    EXPECT_EQ(A(d.m_sRefreshTokenA), "tok");
    KrConnectInfo e;
    ASSERT_TRUE(FromTic("[R:9:ftp://h/x|G:3:tok|]", e).ok);
    EXPECT_EQ(A(e.m_sRefreshTokenA), "");

    // An empty record leaves a new record as it was; a record keeps the URL it has.
    KrConnectInfo f;
    ASSERT_TRUE(FromTic("[]", f).ok);
    EXPECT_EQ(TicOf(f), TicOf(KrConnectInfo()));
    KrConnectInfo g;
    g.m_sUrl = u"ftp://mine";
    ASSERT_TRUE(FromTic("[R:12:ftp://theirs|]", g).ok);
    EXPECT_EQ(U(g.m_sUrl), u"ftp://mine");
}

TEST_F(ConnectInfoTest, MalformedTic) {
    KrConnectInfo c;
    ReadResult r = FromTic("{R:1:x|]", c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, 6u);
    EXPECT_NE(r.text.find("GetTicPrefix"), std::string::npos) << r.text;
    r = FromTic("[R:9:ftp://h", c);
    EXPECT_FALSE(r.ok);
    r = FromTic("[u:1:x|b=7|]", c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(U(c.m_sUserID), u"x") << "members read before the failure stay set";
}

TEST_F(ConnectInfoTest, LocallySavedSecrets) {
    KrConnectInfo c;
    c.m_sUrl = u"ftps://h";
    c.SetPasswordPlain(u"pw1");
    c.m_sRefreshTokenA = "tok1";
    std::string tic;
    {
        LocalSaving on(true);
        tic = TicOf(c);
    }
    EXPECT_EQ(TicValue(tic, 'j'), "");
    EXPECT_EQ(TicValue(tic, 'H'), "");
    const std::string sealedPassword = TicValue(tic, 'J');
    const std::string sealedToken = TicValue(tic, 'K');
    EXPECT_FALSE(sealedPassword.empty());
    EXPECT_FALSE(sealedToken.empty());
    CStringW plain;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerUnprotectData(testutil::Bytes(sealedPassword), plain, eErr, sErr)) << T(sErr);
    EXPECT_EQ(U(plain), u"pw1");

    KrConnectInfo back;
    ASSERT_TRUE(FromTic(tic, back).ok);
    EXPECT_EQ(U(back.GetPasswordPlain()), u"pw1");
    EXPECT_EQ(A(back.m_sRefreshTokenA), "tok1");

    // A stored password ("j") wins over a locally saved one.
    KrConnectInfo both;
    const std::string mixed =
        "[R:8:ftps://h|j" + TicString(A(c.m_sPasswordEncryptedA)) + "J" + TicString(sealedPassword) + "]";
    c.SetPasswordPlain(u"other");
    ASSERT_TRUE(FromTic(mixed, both).ok);
    EXPECT_EQ(U(both.GetPasswordPlain()), u"pw1");

    // Read where the sealing key is another: the record is read, the secrets are empty.
    platformtest::PlatformRoot elsewhere("kr-other-computer");
    KrConnectInfo away;
    ASSERT_TRUE(FromTic(tic, away).ok);
    EXPECT_EQ(U(away.GetPasswordPlain()), u"");
    EXPECT_EQ(A(away.m_sRefreshTokenA), "");
    EXPECT_EQ(U(away.m_sUrl), u"ftps://h");
}

TEST_F(ConnectInfoTest, LocalSavingUsesTheUserKeyNeverTheMachineKey) {
    KrConnectInfo c;
    c.m_sUrl = u"ftp://h";
    c.SetPasswordPlain(u"pw");
    LocalSaving on(true);
    const std::string tic = TicOf(c);
    CStringA blob;
    ASSERT_TRUE(NerBase64Decode(testutil::Bytes(TicValue(tic, 'J')), blob));
    ASSERT_GT(blob.GetLength(), 2);
    EXPECT_EQ(static_cast<unsigned char>(blob[1]), 1u) << "scope byte: the current user";
}

TEST_F(ConnectInfoTest, TixForms) {
    KrConnectInfo d;
    EXPECT_EQ(TixOf(d, false, 1), "<Connect>\n</Connect>\n");
    EXPECT_EQ(TixOf(d, true, 1), "<Connect>\n"
                                 "  Url = \"\"\n"
                                 "  UserID = \"\"\n"
                                 "  PasswordEncrypted = \"\"\n"
                                 "  PrivateKey = \"\"\n"
                                 "  ActiveMode = No\n"
                                 "  UseMDTM = No\n"
                                 "  UseMLSD = Yes\n"
                                 "  Utf8 = Yes\n"
                                 "  AccessPolicy = \"\"\n"
                                 "  BadCerts = No\n"
                                 "  ImplicitMode = No\n"
                                 "  HostBasedAddr = Yes\n"
                                 "  UseLISTla = No\n"
                                 "  UseProxy = Yes\n"
                                 "  MoveLevelOnly = No\n"
                                 "  WinInet = No\n"
                                 "  ReducedRedundancy = No\n"
                                 "  InfrequentAccess = No\n"
                                 "  ServerSideEncryption = No\n"
                                 "  ShowNativeFiles = No\n"
                                 "  AwsUsGovCloud = No\n"
                                 "  RefreshToken = \"\"\n"
                                 "  UserEmail = \"\"\n"
                                 "  UserIdKey = \"\"\n"
                                 "  DataConnSessionReuse = Yes\n"
                                 "</Connect>\n");
    KrConnectInfo c;
    c.m_sUrl = u"s3s://s3.amazonaws.com/b\"q";
    c.m_bBadCerts = true;
    c.m_bUseMLSD = false;
    c.m_sUserIdKeyA = "k\n1";
    const std::string tix = TixOf(c, false, 2);
    EXPECT_EQ(tix, "<Connect>\n"
                   "    Url = \"s3s://s3.amazonaws.com/b\\\"q\"\n"
                   "    UseMLSD = No\n"
                   "    BadCerts = Yes\n"
                   "    UserIdKey = \"k\\n1\"\n"
                   "</Connect>\n");
    KrConnectInfo back;
    ASSERT_TRUE(FromTix(tix, back).ok);
    EXPECT_TRUE(back.IsSameAs(c));
    const KrConnectInfo full = FtpRecord();
    KrConnectInfo fullBack;
    ASSERT_TRUE(FromTix(TixOf(full, true, 0), fullBack).ok);
    EXPECT_TRUE(fullBack.IsSameAs(full));
    EXPECT_EQ(TixOf(fullBack, true, 0), TixOf(full, true, 0));
}

// The pinned host key is written only when set, behind every other value, so that records
// without it keep the stored form they had; with it both forms carry it back.
TEST_F(ConnectInfoTest, TheHostKeyPin) {
    KrConnectInfo plain = FtpRecord();
    const std::string ticBefore = TicOf(plain), tixBefore = TixOf(plain, true, 1);
    EXPECT_EQ(ticBefore.find("|h:"), std::string::npos);
    EXPECT_EQ(tixBefore.find("HostKeyPin"), std::string::npos);

    KrConnectInfo pinned = plain;
    pinned.m_sHostKeyPinA = "SHA256:Y7ssdquwU5Y3m7nJVi/+GQKVUG0qRu/Tz/SJs9A6eIg";
    const std::string tic = TicOf(pinned);
    EXPECT_EQ(tic, ticBefore.substr(0, ticBefore.size() - 1) + "h" +
                       TicString("SHA256:Y7ssdquwU5Y3m7nJVi/+GQKVUG0qRu/Tz/SJs9A6eIg") + "]");
    EXPECT_FALSE(pinned.IsSameAs(plain));
    EXPECT_EQ(A(KrConnectInfoDiff(plain, pinned)),
              "HostKeyPin  -> SHA256:Y7ssdquwU5Y3m7nJVi/+GQKVUG0qRu/Tz/SJs9A6eIg; ");
    for (bool all : {false, true}) {
        const std::string tix = TixOf(pinned, all, 1);
        EXPECT_NE(
            tix.find("  HostKeyPin = \"SHA256:Y7ssdquwU5Y3m7nJVi/+GQKVUG0qRu/Tz/SJs9A6eIg\"\n</Connect>"),
            std::string::npos)
            << tix;
        KrConnectInfo back;
        ASSERT_TRUE(FromTix(tix, back).ok);
        EXPECT_TRUE(back.IsSameAs(pinned));
    }
    KrConnectInfo back;
    ASSERT_TRUE(FromTic(tic, back).ok);
    EXPECT_EQ(A(back.m_sHostKeyPinA), A(pinned.m_sHostKeyPinA));
    EXPECT_EQ(TicOf(back), tic);
    // A record written before the pin existed reads with none.
    KrConnectInfo old;
    ASSERT_TRUE(FromTic(ticBefore, old).ok);
    EXPECT_TRUE(old.m_sHostKeyPinA.IsEmpty());
    EXPECT_EQ(TicOf(old), ticBefore);
}

// The clear-data permission of an ftps:// side is written only when given, and read back.
TEST_F(ConnectInfoTest, TheClearDataPermission) {
    KrConnectInfo plain = FtpRecord();
    EXPECT_EQ(TixOf(plain, true, 1).find("AllowClearData"), std::string::npos);
    KrConnectInfo allowed = plain;
    allowed.m_bAllowClearData = true;
    EXPECT_FALSE(allowed.IsSameAs(plain));
    for (bool all : {false, true}) {
        const std::string tix = TixOf(allowed, all, 1);
        EXPECT_NE(tix.find("AllowClearData"), std::string::npos) << tix;
        KrConnectInfo back;
        ASSERT_TRUE(FromTix(tix, back).ok);
        EXPECT_TRUE(back.m_bAllowClearData);
        EXPECT_TRUE(back.IsSameAs(allowed));
    }
    // The compact form too (the account store and the job list keep that one), behind every
    // other value; a record without it keeps the form it had.
    const std::string ticBefore = TicOf(plain), tic = TicOf(allowed);
    EXPECT_EQ(tic, ticBefore.substr(0, ticBefore.size() - 1) + "C=1|]");
    KrConnectInfo back;
    ASSERT_TRUE(FromTic(tic, back).ok);
    EXPECT_TRUE(back.m_bAllowClearData);
    EXPECT_EQ(TicOf(back), tic);
    KrConnectInfo old;
    ASSERT_TRUE(FromTic(ticBefore, old).ok);
    EXPECT_FALSE(old.m_bAllowClearData);
}

TEST_F(ConnectInfoTest, TixOlderKeysAndErrors) {
    KrConnectInfo c;
    ReadResult r =
        FromTix("= <Connect>\n Url = \"dropbox://me\"\n PasswordPlain = \"pw\"\n AccessToken = \"at\"\n"
                " Future = <Thing>\n A = 1\n</Thing>\n</Connect>\n",
                c);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(U(c.GetPasswordPlain()), u"pw");
    EXPECT_EQ(A(c.m_sRefreshTokenA), "at");

    // "PasswordPlain" counts only without a stored password.
    KrConnectInfo stored;
    stored.SetPasswordPlain(u"first");
    const std::string enc = A(stored.m_sPasswordEncryptedA);
    KrConnectInfo d;
    ASSERT_TRUE(
        FromTix("<Connect>\n PasswordEncrypted = \"" + enc + "\"\n PasswordPlain = \"second\"\n</Connect>\n",
                d)
            .ok);
    EXPECT_EQ(U(d.GetPasswordPlain()), u"first");

    KrConnectInfo e;
    r = FromTix("<Connect>\n \"Url\" = \"x\"\n</Connect>\n", e);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(r.text, "string where token expected");
    r = FromTix("<Conn>\n</Conn>\n", e);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("Bad object prefix"), std::string::npos);
    r = FromTix("<Connect>\n Url = \"x\"\n", e);
    EXPECT_FALSE(r.ok);
}

TEST_F(ConnectInfoTest, DumpShowsNoSecret) {
    KrConnectInfo c;
    c.m_sUrl = u"ftp://h";
    c.m_sUserID = u"u";
    c.SetPasswordPlain(u"pw");
    c.m_sRefreshTokenA = "tok";
    const std::string dump = A(NerWideToUtf8(c.Dump(false)));
    EXPECT_EQ(dump,
              "url=ftp://h userid=u userkey= pass=... RefreshToken=... ssl=0 utf8=1 bc=0 proxy=1 wi=0 cook=1"
              " Implicit=0 Active=0 MDTM=0 MLSD=1 ListLA=0 MoveLevelOnly=0 DataConnSessionReuse=1");
    EXPECT_NE(A(NerWideToUtf8(c.Dump(true))).find("pass=" + A(c.m_sPasswordEncryptedA)), std::string::npos);
    EXPECT_EQ(A(NerWideToUtf8(c.Dump(true))).find("tok"), std::string::npos);
    struct Case {
        const char16_t* url;
        const char* tail;
    };
    for (const Case& k : std::vector<Case>{
             {u"file:///x", " cook=1 LockedFiles=0"},
             {u"s3://h", " cook=1 HostBased=1 AccessPolicy= ReducedRedundancy=0 m_bInfrequentAccess=0 "
                         "ServerSideEncryption=0 m_bUsGovCloud=0"},
             {u"gdocs://d", " cook=1 m_bImportExportNativeFiles=0"},
             {u"FILE:///x", " cook=1"},
         }) {
        KrConnectInfo k2;
        k2.m_sUrl = k.url;
        const std::string d = A(NerWideToUtf8(k2.Dump(false)));
        EXPECT_EQ(d.substr(d.size() - std::string(k.tail).size()), k.tail) << d;
    }
}

TEST_F(ConnectInfoTest, APasswordInTheUrlIsMovedIntoTheSealedPassword) {
    struct Case {
        const char16_t* url;
        const char16_t* kept;     // the URL the record keeps
        const char16_t* password; // the password it holds afterwards
    } cases[] = {
        {u"smb://bob:hunter2@srv/share/x", u"smb://bob@srv/share/x", u"hunter2"},
        {u"sftp://u:p@ss:w@host:22/dir", u"sftp://u@host:22/dir", u"p@ss:w"},
        {u"ftp://bob@host/dir", u"ftp://bob@host/dir", u"earlier"}, // none: the record's own stays
        {u"file:///tmp/a:b@c", u"file:///tmp/a:b@c", u"earlier"},   // a path is no user part
        // Percent-escapes are what they stand for; the user keeps its spelling in the URL.
        {u"s3://AK%40ID:K1%2FSZ%2B%3D@h/bk", u"s3://AK%40ID@h/bk", u"K1/SZ+="},
        {u"ftp://bob:%E2%82%AC%25x@h/d", u"ftp://bob@h/d", u"\u20ac%x"},
        {u"ftp://bob:100%@h/d", u"ftp://bob@h/d", u"100%"}, // a "%" without digits stays
    };
    for (const Case& c : cases) {
        KrConnectInfo direct;
        direct.m_sUrl = c.url;
        direct.SetPasswordPlain(u"earlier");
        const uint64_t before = KrUrlPasswordsTaken();
        EXPECT_EQ(direct.TakePasswordFromUrl(), !(CStringW(c.url) == c.kept)) << T(c.url);
        EXPECT_EQ(KrUrlPasswordsTaken() - before, CStringW(c.url) == c.kept ? 0u : 1u) << T(c.url);
        EXPECT_EQ(U(direct.m_sUrl), c.kept);
        EXPECT_EQ(U(direct.GetPasswordPlain()), c.password) << T(c.url);

        // A stored record that still holds one in the clear (an older file, a list edited by
        // hand) is read without it, in both forms, and written without it again.
        KrConnectInfo old;
        old.m_sUrl = c.url;
        old.SetPasswordPlain(u"earlier");
        for (bool tix : {false, true}) {
            const std::string stored = tix ? TixOf(old, false, 1) : TicOf(old);
            KrConnectInfo back;
            ASSERT_TRUE((tix ? FromTix(stored, back) : FromTic(stored, back)).ok) << stored;
            EXPECT_EQ(U(back.m_sUrl), c.kept) << stored;
            EXPECT_EQ(U(back.GetPasswordPlain()), c.password) << stored;
            const std::string again = tix ? TixOf(back, false, 1) : TicOf(back);
            EXPECT_EQ(again.find("hunter2"), std::string::npos) << again;
            EXPECT_EQ(again.find("p@ss:w"), std::string::npos) << again;
        }
    }
    // A record shown in a log never shows a password left in its URL.
    KrConnectInfo shown;
    shown.m_sUrl = u"ftp://bob:hunter2@h/x";
    EXPECT_EQ(A(NerWideToUtf8(shown.Dump(false))).find("hunter2"), std::string::npos);
}

TEST_F(ConnectInfoTest, SecureScheme) {
    struct Case {
        const char16_t* url;
        bool secure;
        const char16_t* on;
        const char16_t* off;
    };
    for (const Case& k : std::vector<Case>{
             {u"ftp://h", false, u"ftps://h", u"ftp://h"},
             {u"ftps://h", true, u"ftps://h", u"ftp://h"},
             {u"krtps://a/b", true, u"krtps://a/b", u"krtp://a/b"},
             {u"gdocs://x", true, u"gdocs://x", u"gdoc://x"},
             {u"", false, u"", u""},
         }) {
        KrConnectInfo c;
        c.m_sUrl = k.url;
        EXPECT_EQ(c.IsSecure(), k.secure);
        c.SetSecure(true);
        EXPECT_EQ(U(c.m_sUrl), std::u16string(k.on));
        EXPECT_TRUE(c.m_bSsl);
        c.m_sUrl = k.url;
        c.SetSecure(false);
        EXPECT_EQ(U(c.m_sUrl), std::u16string(k.off));
        EXPECT_FALSE(c.m_bSsl);
    }
}

TEST_F(ConnectInfoTest, SamenessAndDifferences) {
    const KrConnectInfo a = FtpRecord();
    KrConnectInfo b = a;
    b.m_sUserEmail = u"other@x";
    b.m_sAcctName = u"name";
    b.m_sAcctKeyA = "key";
    b.m_sDisplayName = u"shown";
    b.m_sComment = u"mapped to X:";
    b.m_bSsl = !a.m_bSsl;
    b.m_RunOpts.m_bCopyLockedFiles = true;
    b.m_RunOpts.m_nRetryTimeoutSec = 5;
    EXPECT_TRUE(a.IsSameAs(b));
    EXPECT_EQ(A(KrConnectInfoDiff(a, b)), "");

    KrConnectInfo c = a;
    c.m_sUrl = u"ftp://h2/x";
    c.m_sPasswordEncryptedA.Empty();
    c.m_sRefreshTokenA = "t";
    c.m_bWinInet = !a.m_bWinInet;
    c.m_bUseMLSD = !a.m_bUseMLSD;
    c.m_sPvtKeyPath = u"";
    EXPECT_FALSE(a.IsSameAs(c));
    EXPECT_EQ(A(KrConnectInfoDiff(a, c)), "Url ftp://h/x -> ftp://h2/x; Password ... -> ; RefreshToken  -> "
                                          "...; WinInet; UseMLSD; PvtKeyPath; ");
    for (bool KrConnectInfo::*flag :
         {&KrConnectInfo::m_bBadCerts, &KrConnectInfo::m_bDataConnSessionReuse,
          &KrConnectInfo::m_bImportExportNativeFiles, &KrConnectInfo::m_bUsGovCloud}) {
        KrConnectInfo e = a;
        e.*flag = !(e.*flag);
        EXPECT_FALSE(a.IsSameAs(e));
    }
}
