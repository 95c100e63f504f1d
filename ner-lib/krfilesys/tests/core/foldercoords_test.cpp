#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "krfilesys/tests/support/accounts_test_util.h"
#include "portable/formats/ner-crypt.h"

using namespace NER;
using namespace recordstest;
using accountstest::AccountsTest;
using testutil::A;
using testutil::U;

namespace {

class FolderCoordsTest : public AccountsTest {};

std::string TicOf(const KrFolderCoords& fc) {
    return Written([&](CNerStream& s, DWORD& e, CStringW& t) { return fc.PutTic(s, e, t); });
}

std::string TixOf(const KrFolderCoords& fc, bool bAll, int nIndent) {
    return Written([&](CNerStream& s, DWORD& e, CStringW& t) { return fc.PutTix(s, bAll, nIndent, e, t); });
}

ReadResult FromTic(const std::string& text, KrFolderCoords& fc) {
    return ReadFrom(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return fc.GetTic(s, e, t); });
}

ReadResult FromTix(const std::string& text, KrFolderCoords& fc) {
    return ReadFrom(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return fc.GetTix(s, e, t); });
}

std::string ConnTic(const KrConnectInfo& c) {
    return Written([&](CNerStream& s, DWORD& e, CStringW& t) { return c.PutTic(s, e, t); });
}

// A direct record of an FTP folder with its password and options.
KrFolderCoords FtpFolder(const char16_t* url = u"ftp://h/data") {
    KrFolderCoords fc;
    fc.m_Eff_Conn.m_sUrl = url;
    fc.m_Eff_Conn.m_sUserID = u"u";
    fc.m_Eff_Conn.SetPasswordPlain(u"pw");
    fc.m_Eff_Opts.bCompareAttrs = true;
    fc.m_Eff_Opts.bFatLike = true;
    return fc;
}

} // namespace

TEST_F(FolderCoordsTest, TicHoldsOnlyTheReferenceAndReadsBackThroughTheStore) {
    KrFolderCoords fc = FtpFolder();
    KrAccounts().AddServerAccount(fc);
    fc.m_sBmkName = u"Mine";
    EXPECT_EQ(A(fc.m_sAcctKeyA), "ftp://u@h");
    EXPECT_EQ(U(fc.m_sAcctUrl), u"ftp://h/data");
    const std::string tic = TicOf(fc);
    EXPECT_EQ(tic, "[k:9:ftp://u@h|u:12:ftp://h/data|m:4:Mine|]");

    KrFolderCoords back;
    back.m_Eff_Conn.m_RunOpts.m_bCopyLockedFiles = true;
    const ReadResult r = FromTic(tic, back);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(U(back.m_Eff_Conn.m_sUrl), u"ftp://h/data");
    EXPECT_EQ(U(back.m_Eff_Conn.GetPasswordPlain()), u"pw");
    EXPECT_EQ(A(back.m_Eff_Conn.m_sAcctKeyA), "ftp://u@h");
    EXPECT_TRUE(back.m_Eff_Conn.m_RunOpts.m_bCopyLockedFiles) << "the record's own run-time options stay";
    EXPECT_TRUE(back.m_Eff_Opts.Equals(fc.m_Eff_Opts));
    EXPECT_EQ(U(back.m_sBmkName), u"Mine");
}

TEST_F(FolderCoordsTest, AMissingAccountLeavesTheRecordAndTraces) {
    KrFolderCoords fc;
    const ReadResult r = FromTic("[k:9:ftp://x@y|u:9:ftp://y/d|m:1:B|]", fc);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "No Server Account at Key ftp://x@y");
    EXPECT_TRUE(fc.m_Eff_Conn.IsSameAs(KrConnectInfo()));
    EXPECT_TRUE(fc.m_Eff_Opts.Equals(KrFolderOptions()));
    const std::string trace = accountstest::TraceText();
    {
        EXPECT_NE(trace.find("KrFolderCoords::GetTic: cannot insert conn=BmkName=B m_sAcctKeyA=ftp://x@y"),
                  std::string::npos);
        EXPECT_NE(trace.find("err=No Server Account at Key ftp://x@y"), std::string::npos);
    }
}

TEST_F(FolderCoordsTest, OlderInlineRecordsAreRegistered) {
    KrConnectInfo conn;
    conn.m_sUrl = u"smb://srv/share/d";
    conn.m_sUserID = u"joe";
    KrFolderOptions encrypted;
    encrypted.bEncryptFiles = true;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(encrypted.SetPassword("folder pw", eErr, sErr));
    KrFolderCoords fc;
    const std::string older =
        "[d" + ConnTic(conn) + "t=0|e=1|w" + TicString(A(encrypted.sPasswdEncrd)) + "x:2:zz|m:3:Old|]";
    ASSERT_TRUE(FromTic(older, fc).ok);
    EXPECT_EQ(A(fc.m_sAcctKeyA), "smb://joe");
    EXPECT_EQ(U(fc.m_sAcctUrl), u"smb://srv/share/d");
    EXPECT_FALSE(fc.m_Eff_Opts.bUseTmpDestFile);
    EXPECT_TRUE(fc.m_Eff_Opts.bEncryptFiles);
    KrServerAccount account;
    ASSERT_TRUE(KrAccounts().GetAccount("smb://joe", account));
    EXPECT_EQ(U(account.m_Conn.m_sUrl), u"smb://");
    const auto* folder = account.m_mapFolders.Lookup(u"smb://srv/share/d");
    ASSERT_NE(folder, nullptr);
    CStringA plain;
    ASSERT_TRUE(folder->m_value.m_Opts.GetPassword(plain, eErr, sErr));
    EXPECT_EQ(A(plain), "folder pw");

    // A direct record without a URL stays unregistered and empty.
    KrFolderCoords empty;
    ASSERT_TRUE(FromTic("[k:0:|u:0:|m:0:|]", empty).ok);
    EXPECT_TRUE(empty.m_sAcctKeyA.IsEmpty());
    EXPECT_TRUE(empty.m_sAcctUrl.IsEmpty());
    EXPECT_EQ(KrAccounts().GetAccountCount(), 1u);
}

TEST_F(FolderCoordsTest, SideOptionsTix) {
    KrFolderCoords direct;
    direct.m_Eff_Conn.m_sUrl = u"file:///home/bob/Data";
    EXPECT_EQ(TixOf(direct, false, 1), "<SideOptions>\n"
                                       "Conn = <Connect>\n"
                                       "    Url = \"file:///home/bob/Data\"\n"
                                       "</Connect>\n"
                                       "</SideOptions>\n");
    KrFolderCoords fc = FtpFolder();
    KrAccounts().AddServerAccount(fc);
    fc.m_sBmkName = u"B";
    const std::string tix = TixOf(fc, false, 0);
    EXPECT_NE(
        tix.find("\nAcctKey = \"ftp://u@h\"\nAcctUrl = \"ftp://h/data\"\nName = \"B\"\n</SideOptions>\n"),
        std::string::npos)
        << tix;
    const std::string all = TixOf(direct, true, 0);
    EXPECT_NE(all.find("\nAcctKey = \"\"\nAcctUrl = \"\"\nName = \"\"\n</SideOptions>\n"), std::string::npos)
        << all;

    KrFolderCoords back;
    ASSERT_TRUE(FromTix(tix, back).ok);
    EXPECT_EQ(A(back.m_sAcctKeyA), "ftp://u@h");
    EXPECT_EQ(U(back.m_sAcctUrl), u"ftp://h/data");
    EXPECT_EQ(U(back.m_sBmkName), u"B");
    EXPECT_TRUE(back.m_Eff_Conn.IsSameAs(fc.m_Eff_Conn));
    EXPECT_TRUE(back.m_Eff_Opts.Equals(KrFolderOptions())) << "the Tix reader does not look the folder up";

    // The older name "Dir" and the older option keys; a direct record is registered.
    KrFolderCoords older;
    const ReadResult r =
        FromTix("= <SideOptions>\nDir = <Connect>\n Url = \"ftp://h2/x\"\n UserID = \"v\"\n</Connect>\n"
                "UseTmpDestFile = No\nNoListDirTrustStateFile = Yes\nNoKrData = Yes\n"
                "EncryptFiles = Yes\nEncryptPaths = Yes\nEncryptionPassword = \"ENC\"\n"
                "Future = <X>\n y = 1\n</X>\n</SideOptions>\n",
                older);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(U(older.m_Eff_Conn.m_sUrl), u"ftp://h2/x");
    EXPECT_FALSE(older.m_Eff_Opts.bUseTmpDestFile);
    EXPECT_TRUE(older.m_Eff_Opts.bTrustStateFile && older.m_Eff_Opts.bNoKrData &&
                older.m_Eff_Opts.bEncryptFiles && older.m_Eff_Opts.bEncryptPaths);
    EXPECT_EQ(A(older.m_Eff_Opts.sPasswdEncrd), "ENC");
    EXPECT_EQ(A(older.m_sAcctKeyA), "ftp://v@h2");
    EXPECT_EQ(U(older.m_sAcctUrl), u"ftp://h2/x");

    KrFolderCoords bad;
    const ReadResult q = FromTix("<SideOptions>\n\"Conn\" = x\n</SideOptions>\n", bad);
    EXPECT_FALSE(q.ok);
    EXPECT_EQ(q.err, 6u);
    EXPECT_EQ(q.text, "string where token expected");
}

TEST_F(FolderCoordsTest, ResolveAccountAndTheEffectiveUrl) {
    KrFolderCoords untouched;
    untouched.m_Eff_Conn.m_sUrl = u"ftp://keep";
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(untouched.ResolveAccount(eErr, sErr));
    EXPECT_EQ(U(untouched.m_Eff_Conn.m_sUrl), u"ftp://keep");

    KrFolderCoords fc = FtpFolder();
    KrAccounts().AddServerAccount(fc);
    KrFolderCoords byKey;
    byKey.m_sAcctKeyA = fc.m_sAcctKeyA;
    byKey.m_sAcctUrl = u"ftp://h/other";
    EXPECT_EQ(U(byKey.GetEffectiveUrl()), u"ftp://h/other");
    EXPECT_EQ(U(byKey.m_Eff_Conn.m_sUserID), u"u");

    KrFolderCoords missing;
    missing.m_sAcctKeyA = "ftp://no@one";
    missing.m_sAcctUrl = u"ftp://one/x";
    EXPECT_FALSE(missing.ResolveAccount(eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(T(sErr), "Account not found by Key: ftp://no@one");
    missing.m_sAcctName = u"Nobody";
    EXPECT_FALSE(missing.ResolveAccount(eErr, sErr));
    EXPECT_EQ(T(sErr), "Account not found by Name: Nobody");
    EXPECT_EQ(U(missing.GetEffectiveUrl()), u"");
}

TEST_F(FolderCoordsTest, DumpHidesThePassword) {
    KrFolderCoords fc = FtpFolder();
    fc.m_sBmkName = u"B";
    const std::string dump = A(NerWideToUtf8(fc.Dump()));
    EXPECT_EQ(
        dump.rfind("BmkName=B m_sAcctKeyA= m_sAcctName= m_sAcctUrl= m_Eff_Conn=url=ftp://h/data userid=u "
                   "userkey= pass=... ",
                   0),
        0u)
        << dump;
    EXPECT_NE(dump.find(" m_Eff_Opts=compare-attrs; fat-like; "), std::string::npos) << dump;
}

TEST_F(FolderCoordsTest, TextFormsBetweenPrograms) {
    KrConnectInfo conn;
    conn.m_sUrl = u"ftps://h/x";
    conn.m_sUserID = u"u";
    conn.SetPasswordPlain(u"pw");
    const CStringA text = KrConnectInfoToText(conn);
    CStringA bytes;
    ASSERT_TRUE(NerBase64Decode(text, bytes));
    EXPECT_EQ(A(bytes), ConnTic(conn));
    KrConnectInfo back;
    ASSERT_TRUE(KrConnectInfoFromText(text, back));
    EXPECT_TRUE(back.IsSameAs(conn));
    EXPECT_FALSE(KrConnectInfoFromText("", back));
    EXPECT_FALSE(KrConnectInfoFromText("!!!!", back));

    KrConnOptsList list;
    list.m_Conn = conn;
    list.m_Opts.bCompareOwner = true;
    list.m_lstItems.AddTail(CStringW(u"/b/second"));
    list.m_lstItems.AddTail(CStringW(u"/a/fir\u00dft"));
    const CStringA listText = KrConnOptsListToText(list);
    ASSERT_TRUE(NerBase64Decode(listText, bytes));
    const std::string optsTic =
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return list.m_Opts.PutTic(s, e, t); });
    EXPECT_EQ(A(bytes), "[c" + ConnTic(conn) + "o" + optsTic + "l<:9:/b/second|:9:/a/fir\xc3\x9ft|>]");
    KrConnOptsList listBack;
    listBack.m_lstItems.AddTail(CStringW(u"stale"));
    ASSERT_TRUE(KrConnOptsListFromText(listText, listBack));
    EXPECT_TRUE(listBack.m_Conn.IsSameAs(conn));
    EXPECT_TRUE(listBack.m_Opts.Equals(list.m_Opts));
    std::vector<std::u16string> items;
    for (POSITION pos = listBack.m_lstItems.GetHeadPosition(); pos != nullptr;)
        items.push_back(U(listBack.m_lstItems.GetNext(pos)));
    EXPECT_EQ(items, (std::vector<std::u16string>{u"/b/second", u"/a/fir\u00dft"}));

    KrConnOptsList none;
    ASSERT_TRUE(NerBase64Decode(KrConnOptsListToText(none), bytes));
    EXPECT_NE(A(bytes).find("l<>]"), std::string::npos);

    const CStringW argument = KrConnOptsListToArgument(list);
    EXPECT_EQ(U(argument).rfind(u"/conn=", 0), 0u);
    EXPECT_EQ(A(NerWideToUtf8(argument)).substr(6), A(listText));
    KrConnOptsList fromArg;
    ASSERT_TRUE(KrConnOptsListFromArgument(argument, fromArg));
    EXPECT_EQ(fromArg.m_lstItems.GetCount(), 2u);
    EXPECT_FALSE(KrConnOptsListFromArgument(u"/other=x", fromArg));
}
