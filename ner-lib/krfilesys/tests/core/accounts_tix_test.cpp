// The account store's Tix form (the "ServerAccounts" of readable job lists): the store, its
// accounts and their folders written to the exact bytes and read back, the key-map rules and
// their errors, and the walks and edits of the job list.

#include <gtest/gtest.h>

#include <string>

#include "krfilesys/tests/support/accounts_test_util.h"

using namespace NER;
using recordstest::ReadFrom;
using recordstest::Written;
using testutil::A;
using testutil::U;

namespace {

class AccountsTixTest : public accountstest::AccountsTest {};

KrServerAccount Account(const char* key, const char16_t* name, const char16_t* url, const char16_t* user) {
    KrServerAccount a;
    a.m_sAcctKeyA = key;
    a.m_sAcctName = name;
    a.m_Conn.m_sUrl = url;
    a.m_Conn.m_sUserID = user;
    return a;
}

void AddFolder(KrServerAccount& a, const char16_t* url) {
    KrConnAcctBookmark& f = a.m_mapFolders[CStringW(url)];
    f.m_sFolderUrl = url;
}

KrFolderCoords Bookmark(const char16_t* name, const char* key, const char16_t* url, bool stored) {
    KrFolderCoords b;
    b.m_sBmkName = name;
    b.m_sAcctKeyA = key;
    b.m_sAcctUrl = url;
    b.m_bStored = stored;
    return b;
}

std::string TixOf(AccountManager& m, bool all = false, int level = 1) {
    return Written([&](CNerStream& s, DWORD& e, CStringW& t) { return m.PutTix(s, all, level, e, t); });
}

recordstest::ReadResult FromTix(AccountManager& m, const std::string& text) {
    return ReadFrom(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return m.GetTix(s, e, t); });
}

std::string Keys(AccountManager& m) {
    std::string keys;
    CNerList<CStringA> list;
    m.ForEachAccount([&](KrServerAccount& a) { list.AddTail(a.m_sAcctKeyA); });
    for (POSITION p = list.GetHeadPosition(); p != nullptr;)
        keys += A(list.GetNext(p)) + ";";
    return keys;
}

} // namespace

TEST_F(AccountsTixTest, EmptyStore) {
    AccountManager m;
    EXPECT_EQ(TixOf(m), "<AccountManager>\nServers = { } Bookmarks = { } </AccountManager>\n");
    AccountManager back;
    back.PutAccount(Account("ftp://x@y", u"", u"ftp://y", u"x"));
    ASSERT_TRUE(FromTix(back, TixOf(m)).ok);
    EXPECT_EQ(back.GetAccountCount(), 0u) << "a map is emptied when its key comes";
    EXPECT_EQ(back.GetSavedTime(), 0u);
}

TEST_F(AccountsTixTest, ExactBytesAndRoundTrip) {
    AccountManager m;
    KrServerAccount a = Account("ftp://me@host", u"Work", u"ftp://host", u"me");
    AddFolder(a, u"ftp://host/dir");
    // The time stamp comes from the Tic form, as a saved store carries it.
    ASSERT_TRUE(
        ReadFrom("[m()b()t=8|]", [&](CNerStream& s, DWORD& e, CStringW& t) { return m.GetTic(s, e, t); }).ok);
    m.PutAccount(a);
    m.SetBookmark(Bookmark(u"b1", "ftp://me@host", u"ftp://host/dir", true));
    m.SetBookmark(Bookmark(u"generated", "ftp://me@host", u"ftp://host/dir", false));
    const std::string tix = TixOf(m);
    EXPECT_EQ(tix, "<AccountManager>\n"
                   "Servers = { | <ServerAcct>\n"
                   "  Key = \"ftp://me@host\"\n"
                   "  Name = \"Work\"\n"
                   "Conn = <Connect>\n"
                   "    Url = \"ftp://host\"\n"
                   "    UserID = \"me\"\n"
                   "</Connect>\n"
                   "ServerBmks = { | <AcctBmk>\n"
                   "  Url = \"ftp://host/dir\"\n"
                   "Opts = <FolderOptions>\n"
                   "</FolderOptions>\n"
                   "</AcctBmk>\n"
                   " } </ServerAcct>\n"
                   " } Bookmarks = { | <SideOptions>\n"
                   "Conn = <Connect>\n"
                   "</Connect>\n"
                   "  AcctKey = \"ftp://me@host\"\n"
                   "  AcctUrl = \"ftp://host/dir\"\n"
                   "  Name = \"b1\"\n"
                   "</SideOptions>\n"
                   " }   TimeStamp = 010\n"
                   "</AccountManager>\n")
        << "the unmarked bookmark is not written";

    AccountManager back;
    ASSERT_TRUE(FromTix(back, tix).ok) << FromTix(back, tix).text;
    EXPECT_EQ(back.GetSavedTime(), 8u);
    KrServerAccount got;
    ASSERT_TRUE(back.GetAccount("ftp://me@host", got));
    EXPECT_EQ(U(got.m_sAcctName), u"Work");
    EXPECT_EQ(U(got.m_Conn.m_sUserID), u"me");
    ASSERT_NE(got.m_mapFolders.Lookup(CStringW(u"ftp://host/dir")), nullptr);
    KrFolderCoords b;
    ASSERT_TRUE(back.GetNamedBmk(u"b1", b));
    EXPECT_TRUE(b.m_bStored) << "a bookmark read back is written again";
    EXPECT_FALSE(back.GetNamedBmk(u"generated", b));
    EXPECT_EQ(TixOf(back), tix);
}

TEST_F(AccountsTixTest, NamesKeysAndDuplicates) {
    // A name equal to the key reads back empty; an empty name is not written.
    AccountManager m;
    ASSERT_TRUE(
        FromTix(m, "<AccountManager> Servers = { | <ServerAcct> Key = \"k1\" Name = \"k1\" "
                   "Conn = <Connect> Url = \"ftp://a\" </Connect> ServerBmks = { } </ServerAcct> "
                   "| <ServerAcct> Key = \"k1\" Name = \"second\" ServerBmks = { } </ServerAcct> "
                   "| <ServerAcct> Key = \"k2\" Name = \"k2\" ServerBmks = { "
                   "| <AcctBmk> Url = \"ftp://b/2\" </AcctBmk> | <AcctBmk> Url = \"ftp://b/1\" </AcctBmk> "
                   "| <AcctBmk> Url = \"ftp://b/1\" Opts = <FolderOptions> CompareAttrs = Yes "
                   "</FolderOptions> </AcctBmk> } </ServerAcct> } </AccountManager>")
            .ok);
    KrServerAccount a;
    ASSERT_TRUE(m.GetAccount("k1", a));
    EXPECT_EQ(U(a.m_sAcctName), u"second") << "a second account of one key replaces the first";
    ASSERT_TRUE(m.GetAccount("k2", a));
    EXPECT_TRUE(a.m_sAcctName.IsEmpty());
    EXPECT_EQ(a.m_mapFolders.GetCount(), 2u);
    ASSERT_NE(a.m_mapFolders.Lookup(CStringW(u"ftp://b/1")), nullptr);
    EXPECT_TRUE(a.m_mapFolders.Lookup(CStringW(u"ftp://b/1"))->m_value.m_Opts.bCompareAttrs)
        << "a repeated URL replaces the earlier folder";
    const std::string tix = TixOf(m);
    EXPECT_EQ(tix.find("Name = \"k2\""), std::string::npos);

    // Two bookmarks of one name fail the read.
    AccountManager dup;
    const auto r =
        FromTix(dup, "<AccountManager> Bookmarks = { | <SideOptions> Name = \"x\" AcctUrl = \"ftp://a\" "
                     "</SideOptions> | <SideOptions> Name = \"x\" AcctUrl = \"ftp://a/b\" </SideOptions> } "
                     "</AccountManager>");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(r.text, "key already in Key Map KrFolderCoords: x");
    EXPECT_EQ(dup.GetBookmarkCount(), 1u) << "the bookmarks before the failure stay";
}

TEST_F(AccountsTixTest, TimeStampAndCollectionErrors) {
    AccountManager m;
    ASSERT_TRUE(FromTix(m, "<AccountManager> TimeStamp = 010 </AccountManager>").ok);
    EXPECT_EQ(m.GetSavedTime(), 8u);
    struct Bad {
        std::string text;
        std::string error;
    };
    const Bad cases[] = {
        {"<AccountManager> TimeStamp = 018 </AccountManager>", "bad Tix UInt32 octal number: 018"},
        {"<AccountManager> Servers { } </AccountManager>", "TIX_GET_OBJ_KEY_MAP expecting = getting {"},
        {"<AccountManager> Servers = ( ) </AccountManager>", "TIX_GET_OBJ_KEY_MAP expecting { getting ("},
        {"<AccountManager> Servers = \"{\" } </AccountManager>", "TIX_GET_OBJ_KEY_MAP expecting { getting {"},
        {"<AccountManager> Servers = { <ServerAcct> </ServerAcct> } </AccountManager>",
         "TIX_GET_OBJ_KEY_MAP expecting | getting <ServerAcct>"},
        {"<AccountManager> Bookmarks = { | <Side> } </AccountManager>",
         "Bad object prefix '<Side>', '<SideOptions>' expected"},
        {"<AccountManager> \"Servers\" = { } </AccountManager>", "string where token expected"},
    };
    for (const Bad& c : cases) {
        AccountManager x;
        const auto r = FromTix(x, c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.err, 6u) << c.text;
        EXPECT_EQ(r.text, c.error);
    }
    // The separators count by their letters also when quoted; unknown keys are skipped, also
    // with an object as their value.
    AccountManager q;
    ASSERT_TRUE(FromTix(q, "<AccountManager> Odd = <X> Y = 1 </X> Servers = { \"|\" <ServerAcct> Key = \"k\" "
                           "ServerBmks = { } </ServerAcct> \"}\" New = 5 </AccountManager>")
                    .ok);
    EXPECT_TRUE(q.HasAccount("k"));
    AccountManager end;
    EXPECT_EQ(FromTix(end, "<AccountManager> Servers = { ").err, 19u);
}

TEST_F(AccountsTixTest, WalksAndEdits) {
    AccountManager m;
    m.PutAccount(Account("a", u"", u"ftp://a", u"u"));
    m.PutAccount(Account("b", u"", u"ftp://b", u"u"));
    EXPECT_TRUE(m.HasAccount("a"));
    EXPECT_TRUE(m.RemoveServerAccount("a"));
    EXPECT_FALSE(m.RemoveServerAccount("a"));
    EXPECT_EQ(Keys(m), "b;");
    m.ForEachAccount([](KrServerAccount& a) { AddFolder(a, u"ftp://b/x"); });
    KrServerAccount got;
    ASSERT_TRUE(m.GetAccount("b", got));
    EXPECT_EQ(got.m_mapFolders.GetCount(), 1u) << "the walk changes the accounts in place";
    m.SetBookmark(Bookmark(u"n", "b", u"ftp://b/x", false));
    int seen = 0;
    m.ForEachBookmark([&](KrFolderCoords& b) {
        ++seen;
        b.m_bStored = true;
    });
    EXPECT_EQ(seen, 1);
    KrFolderCoords b;
    ASSERT_TRUE(m.GetNamedBmk(u"n", b));
    EXPECT_TRUE(b.m_bStored);
}
