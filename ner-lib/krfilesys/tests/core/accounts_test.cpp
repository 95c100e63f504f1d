/*
 * Drives the account store of the process, reached through KrAccounts(), and the text file it is
 * saved to. Most tests build a KrFolderCoords or KrConnectInfo from a URL and a user, register it
 * with AddServerAccount or SaveAccount, and then check the maps in memory, the saved bytes or the
 * state after a reload. Accounts are found by a key derived from scheme, user and host, folders by
 * URL inside their account, bookmarks by name. Order matters: AddServerAccount fills in the
 * account URL and key that SetBookmark and the look-ups rely on. Failures are checked by return
 * value, and often by the text in sErr too.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/tests/support/accounts_test_util.h"
#include "platform/spawn.h"

using namespace NER;
using namespace recordstest;
using accountstest::AccountsTest;
using testutil::A;
using testutil::U;

namespace {

// Adds no members, so m_store and m_install come from AccountsTest; the class gives these tests a
// suite name of their own.
class AccountStoreTest : public AccountsTest {};

// Masks off the file type, so a regular file with st_mode 0100600 gives 0600. A failed stat gives
// 0xFFFF, which lies above the mask 07777 and so cannot equal a mode a test expects.
unsigned Mode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
}

// Tells existence, not readability: F_OK asks for no permission on the file itself.
bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Sets just the URL and the user id. A user or password written into the URL stays there as text,
// which the tests on such URLs need.
KrConnectInfo Conn(const char16_t* url, const char16_t* user) {
    KrConnectInfo c;
    c.m_sUrl = url;
    c.m_sUserID = user;
    return c;
}

// Fills the effective connection and leaves the account URL and key empty. AddServerAccount writes
// those into the object it is given, so the tests keep the result in a variable and go on using
// it.
KrFolderCoords Folder(const char16_t* url, const char16_t* user) {
    KrFolderCoords fc;
    fc.m_Eff_Conn = Conn(url, user);
    return fc;
}

// Returns the key by value and hands out the account's URL just when a pointer is given, since the
// derivation yields both at once.
CStringA KeyOf(const KrConnectInfo& c, CStringW* acctUrl = nullptr) {
    KrConnectInfo acct;
    CStringA key;
    KrAccountKeyFromConn(c, acct, key);
    if (acctUrl)
        *acctUrl = acct.m_sUrl;
    return key;
}

// Saves the shared store to the profile's store path. The error text is copied out on success as
// well, so a caller's string does not keep the message of an earlier call.
bool Save(bool stamped = false, std::string* error = nullptr) {
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = KrAccounts().Save(KrGetAccountsStorePath(), stamped, eErr, sErr);
    if (error)
        *error = T(sErr);
    return ok;
}

// Loads the same path Save writes. The flag tells whether loading dropped accounts or folders,
// which is a different matter from the return value: a load can succeed and still report a change.
bool Load(bool& changed, std::string* error = nullptr) {
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = KrAccounts().Load(KrGetAccountsStorePath(), changed, eErr, sErr);
    if (error)
        *error = T(sErr);
    return ok;
}

// A named bookmark of a folder, registered and stored.
KrFolderCoords Bookmark(const char16_t* name, const char16_t* url, const char16_t* user) {
    KrFolderCoords fc = Folder(url, user);
    // Has to come before SetBookmark: it puts the account URL into fc, and a bookmark without one
    // is not kept.
    KrAccounts().AddServerAccount(fc);
    fc.m_sBmkName = name;
    // Without this flag the bookmark would live in memory but be left out of the saved text.
    fc.m_bStored = true;
    KrAccounts().SetBookmark(fc);
    return fc;
}

} // namespace

// Pins how a connection becomes an account key, as saved stores are looked up by these exact
// strings. The path takes no part, and the account's URL is cut down in the same way.
TEST_F(AccountStoreTest, KeyScheme) {
    struct Case {
        const char16_t* url;
        const char16_t* user;
        const char* key;
        const char16_t* acctUrl;
    };
    for (const Case& c : std::vector<Case>{
             {u"krtp://pc1.Bob.KORVELAN/home", u"bob", "krtp://bob", u"krtp://bob.korvelan"},
             {u"krtp://server.example:33333/x", u"bob", "krtp://bob@server.example:33333",
              u"krtp://server.example:33333"},
             {u"krtps:///x", u"ann", "krtps://ann", u"krtps://ann.korvelan"},
             {u"smb://srv1/share/d", u"joe", "smb://joe", u"smb://"},
             {u"smb://srv2/other", u"joe", "smb://joe", u"smb://"},
             {u"msdrive://drive1/Docs", u" a.b@c.com ", "msdrive://a-b-c-com@drive1", u"msdrive://drive1"},
             {u"msdrive://", u"x", "msdrive://x", u"msdrive://"},
             {u"ftp://h/a/b", u"u", "ftp://u@h", u"ftp://h"},
             {u"sharepoint://sp.example:8443/sites/team/Docs", u"Ann (i:0#.f|membership|ann@example.test)",
              "sharepoint://Ann (i-0-.f-membership-ann-example.test)@sp.example:8443",
              u"sharepoint://sp.example:8443"},
             {u"file:///home/u/x", u"", "file://@", u"file://"},
         }) {
        SCOPED_TRACE(A(NerWideToUtf8(c.url)));
        CStringW acctUrl;
        // KeyOf has to run before acctUrl is read on the next line, since this call is what fills
        // it.
        EXPECT_EQ(A(KeyOf(Conn(c.url, c.user), &acctUrl)), c.key);
        EXPECT_EQ(U(acctUrl), std::u16string(c.acctUrl));
    }
}

// A user written into the URL is the account's user, whatever user id the record holds beside
// it, and no part of the server: the key names scheme, user, host and port. Older versions
// kept it in the key's host part; that older key is still told.
TEST_F(AccountStoreTest, AUrlsUserIsTheAccountsUser) {
    struct Case {
        const char16_t* url;
        const char16_t* user;
        const char* key;
        const char16_t* acctUrl;
        const char16_t* acctUser;
        // The key in the form that leaves the URL's user in the host part, behind the record's own
        // user id and an @.
        const char* olderKey;
    };
    for (const Case& c : std::vector<Case>{
             {u"sftp://bob@127.0.0.1:2222/x", u"", "sftp://bob@127.0.0.1:2222", u"sftp://127.0.0.1:2222",
              u"bob", "sftp://@bob@127.0.0.1:2222"},
             {u"sftp://bob@host/x", u"alice", "sftp://bob@host", u"sftp://host", u"bob",
              "sftp://alice@bob@host"},
             {u"smb://root@127.0.0.1:445/data", u"", "smb://root", u"smb://", u"root", "smb://"},
             {u"ftp://ann%40example.test@h:21/d", u"", "ftp://ann@example.test@h:21", u"ftp://h:21",
              u"ann@example.test", "ftp://@ann%40example.test@h:21"},
             {u"http://al%20ice@h:8080/dav", u"", "http://al ice@h:8080", u"http://h:8080", u"al ice",
              "http://@al%20ice@h:8080"},
             {u"krtp://alice@127.0.0.1:24000/qhome://S0/alice", u"", "krtp://alice@127.0.0.1:24000",
              u"krtp://127.0.0.1:24000", u"alice", "krtp://@alice@127.0.0.1:24000"},
             {u"krtp://alice@/x", u"", "krtp://alice", u"krtp://alice.korvelan", u"alice", "krtp://@alice@"},
             {u"s3://AKID@127.0.0.1:9000/bk/side", u"", "s3://AKID@127.0.0.1:9000", u"s3://127.0.0.1:9000",
              u"AKID", "s3://@AKID@127.0.0.1:9000"},
             // Without a user in the URL both forms are the same.
             {u"sftp://host:22/x", u"bob", "sftp://bob@host:22", u"sftp://host:22", u"bob",
              "sftp://bob@host:22"},
         }) {
        SCOPED_TRACE(A(NerWideToUtf8(c.url)));
        KrConnectInfo acct;
        CStringA key;
        // Fills acct and key together, so the key, the URL and the user checked below come from
        // one derivation.
        KrAccountKeyFromConn(Conn(c.url, c.user), acct, key);
        EXPECT_EQ(A(key), c.key);
        EXPECT_EQ(U(acct.m_sUrl), std::u16string(c.acctUrl));
        EXPECT_EQ(U(acct.m_sUserID), std::u16string(c.acctUser));
        EXPECT_EQ(A(KrAccountKeyOfOlderForm(Conn(c.url, c.user))), c.olderKey);
    }
}

TEST_F(AccountStoreTest, FoldersShareTheirServersAccount) {
    KrFolderCoords a = Folder(u"smb://srv1/share/d", u"joe");
    // Of the two options set here one has to survive registering and the other must not.
    a.m_Eff_Opts.bCompareAttrs = true;
    a.m_Eff_Opts.sPasswdEncrd = "unused"; // no encryption switch: dropped
    KrFolderCoords b = Folder(u"smb://srv2/other", u"joe");
    EXPECT_TRUE(KrAccounts().AddServerAccount(a));
    EXPECT_TRUE(KrAccounts().AddServerAccount(b));
    EXPECT_EQ(KrAccounts().GetAccountCount(), 1u);
    KrServerAccount account;
    ASSERT_TRUE(KrAccounts().GetAccount("smb://joe", account));
    EXPECT_EQ(account.m_mapFolders.GetCount(), 2u);
    const auto* folder = account.m_mapFolders.Lookup(u"smb://srv1/share/d");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->m_value.m_Opts.bCompareAttrs);
    EXPECT_TRUE(folder->m_value.m_Opts.sPasswdEncrd.IsEmpty());
    EXPECT_EQ(U(a.m_sAcctUrl), u"smb://srv1/share/d");

    // A changed connection replaces the account's; changed options update the folder record.
    KrFolderCoords again = Folder(u"smb://srv1/share/d", u"joe");
    again.m_Eff_Conn.SetPasswordPlain(u"new");
    KrAccounts().AddServerAccount(again);
    ASSERT_TRUE(KrAccounts().GetAccount("smb://joe", account));
    EXPECT_EQ(U(account.m_Conn.GetPasswordPlain()), u"new");
    // The second registration left bCompareAttrs unset, so finding it false shows that a folder's
    // options are replaced as a whole and not merged with the earlier ones.
    EXPECT_FALSE(account.m_mapFolders.Lookup(u"smb://srv1/share/d")->m_value.m_Opts.bCompareAttrs);
    EXPECT_FALSE(Exists(m_store)) << "registering saves nothing";
}

TEST_F(AccountStoreTest, StoreTicExactBytes) {
    KrFolderCoords fc = Bookmark(u"B1", u"ftp://h/d", u"u");
    KrFolderCoords memoryOnly = Folder(u"ftp://h/e", u"u");
    KrAccounts().AddServerAccount(memoryOnly);
    memoryOnly.m_sBmkName = u"JobSide";
    KrAccounts().SetBookmark(memoryOnly); // m_bStored 0: never written
    KrConnectInfo acctConn;
    CStringA key;
    KrAccountKeyFromConn(fc.m_Eff_Conn, acctConn, key);
    // The nested connection and options are produced by their own PutTic, so this test breaks on a
    // change of the store's framing and not on a new field in those records.
    const std::string conn =
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return acctConn.PutTic(s, e, t); });
    const std::string opts =
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return KrFolderOptions().PutTic(s, e, t); });
    const std::string store =
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return KrAccounts().PutTic(s, e, t); });
    const std::string account = "[k:9:ftp://u@h|n:0:|c" + conn + "b(";
    // Folder order is map order; both folders are in the account.
    const std::string d = "\n[u:9:ftp://h/d|o" + opts + "]";
    const std::string e = "\n[u:9:ftp://h/e|o" + opts + "]";
    const std::string tail = ")]";
    // Should one of the records be missing, find gives npos; an order is still picked and the
    // comparison below fails showing the whole text.
    const bool dFirst = store.find(d) < store.find(e);
    EXPECT_EQ(store, "[m(\n" + account + (dFirst ? d + e : e + d) + tail + ")b(\n" +
                         "[k:9:ftp://u@h|u:9:ftp://h/d|m:2:B1|])t=0|]");
}

// Follows one store through a first save, a second save that makes a backup, a reload, a third
// save and a time-stamped one. The texts first, second and third are kept because later steps
// compare files with them.
TEST_F(AccountStoreTest, SaveAndLoadThroughTmpAndBak) {
    Bookmark(u"B1", u"ftp://h/d", u"u");
    KrFolderCoords share = Folder(u"smb://srv/s", u"joe");
    share.m_Eff_Opts.bEncryptFiles = true;
    DWORD eErr = 0;
    CStringW sErr;
    // Encrypts the password into the options, which needs the test installation; the checks below
    // look for the plain text in the file and for the password after the reload.
    ASSERT_TRUE(share.m_Eff_Opts.SetPassword("secret folder", eErr, sErr));
    KrAccounts().AddServerAccount(share);

    std::string error;
    ASSERT_TRUE(Save(false, &error)) << error;
    const std::string first = testutil::ReadAll(m_store);
    EXPECT_EQ(Mode(m_store), 0600u);
    EXPECT_FALSE(Exists(Path("accounts-bookmarks.tmp"))) << "the .tmp file became the store";
    EXPECT_EQ(Mode(Path("accounts-bookmarks.tic.lock")), 0600u);
    // The folder password may be in the file in its encrypted form, but not as readable text.
    EXPECT_EQ(first.find("secret folder"), std::string::npos);
    EXPECT_NE(KrAccounts().GetSavedTime(), 0u);

    KrFolderCoords another = Folder(u"ftp://h2/x", u"v");
    KrAccounts().AddServerAccount(another);
    ASSERT_TRUE(Save());
    EXPECT_EQ(testutil::ReadAll(Path("accounts-bookmarks.bak")), first) << "the previous store is the backup";
    EXPECT_EQ(Mode(Path("accounts-bookmarks.bak")), 0600u);
    EXPECT_EQ(Mode(m_store), 0600u);
    const std::string second = testutil::ReadAll(m_store);

    // Emptied first, so that the accounts, the bookmark and the password found below can have come
    // only from the file.
    KrAccounts().Clear();
    bool changed = false;
    ASSERT_TRUE(Load(changed, &error)) << error;
    EXPECT_FALSE(changed);
    EXPECT_EQ(KrAccounts().GetAccountCount(), 3u);
    KrFolderCoords loaded;
    ASSERT_TRUE(KrAccounts().GetNamedBmk(u"B1", loaded));
    EXPECT_TRUE(loaded.m_bStored);
    EXPECT_EQ(U(loaded.m_Eff_Conn.m_sUrl), u"ftp://h/d");
    KrServerAccount account;
    ASSERT_TRUE(KrAccounts().GetAccount("smb://joe", account));
    CStringA plain;
    ASSERT_TRUE(account.m_mapFolders.Lookup(u"smb://srv/s")->m_value.m_Opts.GetPassword(plain, eErr, sErr));
    EXPECT_EQ(A(plain), "secret folder");
    // Saving what was loaded gives the same records (only the time stamp may move on).
    ASSERT_TRUE(Save());
    const std::string third = testutil::ReadAll(m_store);
    // Compares everything before the time stamp. The stamp is the last field, so rfind is needed:
    // a plain find could stop at a t= inside an earlier record.
    EXPECT_EQ(third.substr(0, third.rfind("t=")), second.substr(0, second.rfind("t=")));

    // A time-stamped save leaves the previous file beside the new one.
    ASSERT_TRUE(Save(true));
    int stamped = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_install.Profile().Path())) {
        const std::string name = entry.path().filename().string();
        // The name is the prefix of 19 characters, a stamp of 16 and .tic, 39 in all. The dash at
        // the end of the prefix keeps the store itself, its lock and its backup out of the count.
        if (name.rfind("accounts-bookmarks-", 0) == 0 &&
            name.size() == std::string("accounts-bookmarks-").size() + 16 + 4 &&
            name.substr(name.size() - 4) == ".tic") {
            ++stamped;
            // The stamped file holds the text from before the stamped save, hence third and not
            // the newly written store.
            EXPECT_EQ(testutil::ReadAll(entry.path().string()), third);
            EXPECT_EQ(Mode(entry.path().string()), 0600u);
        }
    }
    EXPECT_EQ(stamped, 1);
}

TEST_F(AccountStoreTest, AStoreWithAPasswordInAUrlIsReadWithoutIt) {
    // An older store (or one edited by hand): the account, its key, its folder and a bookmark made
    // from a URL that holds the password.
    KrFolderCoords side = Folder(u"ftp://bob:hunter2@h/dir", u"");
    // Registering keeps the folder's URL as given, password included, which is how the unwanted
    // text gets into the file for this test.
    KrAccounts().AddServerAccount(side);
    Bookmark(u"B1", u"ftp://bob:hunter2@h/other", u"");
    ASSERT_TRUE(Save());
    ASSERT_NE(testutil::ReadAll(m_store).find("hunter2"), std::string::npos)
        << "the store the test starts from";

    KrAccounts().Clear();
    bool changed = false;
    std::string error;
    ASSERT_TRUE(Load(changed, &error)) << error;
    KrServerAccount account;
    // The key was rebuilt on loading: user bob stays, the password is gone, and the folder and
    // bookmark below are found under URLs rewritten in the same way.
    ASSERT_TRUE(KrAccounts().GetAccount("ftp://bob@h", account));
    EXPECT_EQ(U(account.m_Conn.m_sUrl), u"ftp://h");
    EXPECT_EQ(U(account.m_Conn.m_sUserID), u"bob");
    EXPECT_EQ(U(account.m_Conn.GetPasswordPlain()), u"hunter2") << "the password went into the connection";
    ASSERT_NE(account.m_mapFolders.Lookup(u"ftp://bob@h/dir"), nullptr);
    KrFolderCoords bookmark;
    ASSERT_TRUE(KrAccounts().GetNamedBmk(u"B1", bookmark));
    EXPECT_EQ(U(bookmark.m_sAcctUrl), u"ftp://bob@h/other");
    EXPECT_EQ(A(bookmark.m_sAcctKeyA), "ftp://bob@h");
    EXPECT_EQ(U(bookmark.m_Eff_Conn.GetPasswordPlain()), u"hunter2");
    // Two saves are needed. The first moves the old text, still holding the password, into the
    // backup; the second replaces that backup with the rewritten store. After one save the loop
    // below would fail on the .bak file.
    ASSERT_TRUE(Save());
    ASSERT_TRUE(Save());
    for (const char* file : {"accounts-bookmarks.tic", "accounts-bookmarks.bak"})
        EXPECT_EQ(testutil::ReadAll(Path(file)).find("hunter2"), std::string::npos) << file;
}

TEST_F(AccountStoreTest, AnOlderStoreReadableByOthersIsTightened) {
    testutil::WriteAll(m_store, "[m()b()t=5|]");
    // The smallest store with a saved time; the 5 has to come back from GetSavedTime.
    ASSERT_EQ(::chmod(m_store.c_str(), 0644), 0);
    // Loading reads the file despite its wide mode; it is the following save that has to bring the
    // store down to 0600.
    bool changed = false;
    ASSERT_TRUE(Load(changed));
    EXPECT_EQ(KrAccounts().GetSavedTime(), 5u);
    ASSERT_TRUE(Save());
    EXPECT_EQ(Mode(m_store), 0600u);
    // The backup is made from the file that had mode 0644, so that mode must not be carried over
    // to it.
    EXPECT_EQ(Mode(Path("accounts-bookmarks.bak")), 0600u);
}

TEST_F(AccountStoreTest, AFailedTemporaryWriteLeavesTheStore) {
    Bookmark(u"B1", u"ftp://h/d", u"u");
    ASSERT_TRUE(Save());
    const std::string before = testutil::ReadAll(m_store);
    // A folder under the temporary file's name makes writing there fail even for root, which
    // taking away write permission would not do.
    ASSERT_EQ(::mkdir(Path("accounts-bookmarks.tmp").c_str(), 0700), 0);
    KrFolderCoords another = Folder(u"ftp://h2/x", u"v");
    KrAccounts().AddServerAccount(another);
    std::string error;
    EXPECT_FALSE(Save(false, &error));
    EXPECT_NE(error.find("accounts-bookmarks.tmp"), std::string::npos) << error;
    EXPECT_EQ(testutil::ReadAll(m_store), before);
    // Memory and file now differ: the second account exists only in memory, and a later successful
    // save would write it.
    EXPECT_EQ(KrAccounts().GetAccountCount(), 2u) << "the store stays changed in memory";
}

TEST_F(AccountStoreTest, LoadDropsWhatNoFileSystemServes) {
    // Accounts of a scheme no file system serves, a folder outside its account's scheme, a folder
    // nobody serves, and a bookmark nobody serves.
    const std::string opts =
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return KrFolderOptions().PutTic(s, e, t); });
    const std::string text =
        "[m(\n[k:9:zzz://u@h|c[R:9:zzz://h/x|]b()]"
        "\n[k:9:ftp://u@h|c[R:7:ftp://h|]b(\n[u:8:smb://x/|o" +
        opts + "]\n[u:9:ftp://h/d|o" + opts +
        "])]"
        "\n[k:0:|c[R:7:ftp://q|]b()]"
        ")b(\n[k:12:nothing://@x|u:12:nothing://x/|m:3:Odd|]\n[k:9:ftp://u@h|u:9:ftp://h/d|m:2:Ok|])t=7|]";
    testutil::WriteAll(m_store, text);
    bool changed = false;
    std::string error;
    ASSERT_TRUE(Load(changed, &error)) << error;
    // Set because accounts and a folder were dropped, so the caller can know that memory and file
    // differ.
    EXPECT_TRUE(changed);
    EXPECT_EQ(KrAccounts().GetAccountCount(), 1u);
    KrServerAccount account;
    ASSERT_TRUE(KrAccounts().GetAccount("ftp://u@h", account));
    EXPECT_EQ(account.m_mapFolders.GetCount(), 1u);
    EXPECT_NE(account.m_mapFolders.Lookup(u"ftp://h/d"), nullptr);
    KrFolderCoords fc;
    EXPECT_FALSE(KrAccounts().GetNamedBmk(u"Odd", fc));
    ASSERT_TRUE(KrAccounts().GetNamedBmk(u"Ok", fc));
    EXPECT_TRUE(fc.m_bStored);
    {
        const std::string trace = accountstest::TraceText();
        EXPECT_NE(
            trace.find("AccountManager:: Removed Account with improper key: key=zzz://u@h url=zzz://h/x"),
            std::string::npos);
        EXPECT_NE(
            trace.find("AccountManager:: Removed Folder Bmk with Url smb://x/ not in Acct Url: ftp://h"),
            std::string::npos);
        EXPECT_NE(trace.find("AccountManager:: Removed Bookmark with improper Url nothing://x/"),
                  std::string::npos);
    }

    // Dropping only a bookmark does not count as a change.
    testutil::WriteAll(m_store, "[m()b(\n[k:12:nothing://@x|u:12:nothing://x/|m:3:Odd|])]");
    // The first load left the flag true; it is put back so that the check below speaks for the
    // second load alone.
    changed = false;
    ASSERT_TRUE(Load(changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(KrAccounts().GetBookmarkCount(), 0u);
}

TEST_F(AccountStoreTest, LoadingDuplicatesAndFailures) {
    // Two accounts under one key are not an error, unlike the two bookmarks of one name further
    // down.
    testutil::WriteAll(m_store,
                       "[m(\n[k:9:ftp://u@h|n:1:A|c[R:7:ftp://h|]]\n[k:9:ftp://u@h|n:1:B|c[R:7:ftp://h|]])]");
    bool changed = false;
    ASSERT_TRUE(Load(changed));
    KrServerAccount account;
    ASSERT_TRUE(KrAccounts().GetAccount("ftp://u@h", account));
    EXPECT_EQ(U(account.m_sAcctName), u"B") << "the later account with the same key wins";

    testutil::WriteAll(m_store, "[m(\n[k:9:ftp://u@h|n:9:ftp://u@h|c[R:7:ftp://h|]])]");
    ASSERT_TRUE(Load(changed));
    ASSERT_TRUE(KrAccounts().GetAccount("ftp://u@h", account));
    EXPECT_TRUE(account.m_sAcctName.IsEmpty()) << "a name equal to the key is emptied";

    testutil::WriteAll(m_store,
                       "[m(\n[k:9:ftp://u@h|c[R:7:ftp://h|]b(\n[u:9:ftp://h/d|]\n[u:9:ftp://h/e|])])b(\n"
                       "[k:9:ftp://u@h|u:9:ftp://h/d|m:1:X|]\n[k:9:ftp://u@h|u:9:ftp://h/e|m:1:X|])]");
    std::string error;
    // Bookmarks are keyed by name alone, so X twice fails the whole load, even though the two
    // point to different folders.
    EXPECT_FALSE(Load(changed, &error));
    EXPECT_EQ(error, "key already in Key Map: KrFolderCoords: X");

    ::unlink(m_store.c_str());
    EXPECT_FALSE(Load(changed, &error));
    // The text ends right after abc, before the bar that closes the field and the brackets around
    // it, so the reader has to report a cut-off file.
    testutil::WriteAll(m_store, "[m(\n[k:3:abc");
    EXPECT_FALSE(Load(changed, &error));
}

// Another process holds the lock for 60 seconds while saves and a load are tried here; they have
// to give up with an error and leave the file alone.
TEST_F(AccountStoreTest, ASaveWaitsBoundedForAnotherProgramsLock) {
    Bookmark(u"B1", u"ftp://h/d", u"u");
    ASSERT_TRUE(Save());
    // The lock is a file beside the store, not the store itself, which a save replaces. The save
    // above has already made it, so the probe below can open it without O_CREAT.
    const std::string lockPath = m_store + ".lock";
    std::string flock;
    ASSERT_TRUE(NerFindProgram("flock", flock)) << "flock(1) of util-linux is needed";
    NerChildStdio stdio;
    stdio.nullStdin = true;
    pid_t pid = -1;
    // Without a fork, so the program that holds the lock is the one this test ends.
    ASSERT_EQ(NerSpawnProgram({flock, "--no-fork", lockPath, "sleep", "60"}, stdio, false, pid), 0);
    // Wait until the other program holds the lock.
    bool held = false;
    // Tries up to 500 times with 10 ms between, so about five seconds. The probe uses a descriptor
    // of its own: being refused the lock means that the other program has it. If the probe gets
    // the lock, closing the descriptor gives it back, so flock(1) can take it.
    for (int i = 0; i < 500 && !held; ++i) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
        held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            ::close(fd);
        if (!held)
            ::usleep(10000);
    }
    ASSERT_TRUE(held) << "flock(1) did not take the lock";
    const std::string before = testutil::ReadAll(m_store);

    std::string error;
    EXPECT_FALSE(Save(false, &error));
    EXPECT_EQ(error, "Accounts store is locked by another program");
    DWORD eErr = 0;
    CStringW sErr;
    CStringA key;
    KrConnectInfo changed = Conn(u"ftp://h/d", u"u");
    // The password has to differ from the stored account; an unchanged one would return true
    // without writing and never meet the lock.
    changed.SetPasswordPlain(u"changed");
    EXPECT_FALSE(KrAccounts().SaveAccount(changed, key, eErr, sErr));
    EXPECT_EQ(T(sErr), "Saving Accounts: Accounts store is locked by another program");
    EXPECT_EQ(eErr, 8u);
    bool loadChanged = false;
    // Loading takes part in the locking as well and fails while another program holds the lock.
    EXPECT_FALSE(KrAccounts().Load(KrGetAccountsStorePath(), loadChanged, eErr, sErr));
    EXPECT_EQ(testutil::ReadAll(m_store), before);

    ::kill(pid, SIGKILL);
    int status = 0;
    // Waiting until the child is gone makes sure that its descriptor, and with it the lock, is
    // released before the last save.
    NerWaitForChild(pid, status);
    EXPECT_TRUE(Save(false, &error)) << error;
}

// Whether a save happened is seen from the file: it is removed between the calls, and its return
// shows a write.
TEST_F(AccountStoreTest, SaveAccountSavesOnlyAChange) {
    DWORD eErr = 0;
    CStringW sErr;
    CStringA key;
    KrConnectInfo c = Conn(u"ftp://h/d", u"u");
    c.SetPasswordPlain(u"one");
    ASSERT_TRUE(KrAccounts().SaveAccount(c, key, eErr, sErr)) << T(sErr);
    EXPECT_EQ(A(key), "ftp://u@h");
    ASSERT_TRUE(Exists(m_store));
    ::unlink(m_store.c_str());
    ASSERT_TRUE(KrAccounts().SaveAccount(c, key, eErr, sErr));
    EXPECT_FALSE(Exists(m_store)) << "an unchanged account is not saved";
    c.SetPasswordPlain(u"two");
    ASSERT_TRUE(KrAccounts().SaveAccount(c, key, eErr, sErr));
    EXPECT_TRUE(Exists(m_store));
    // The trace names the field that changed but shows dots in place of both the old and the new
    // password.
    EXPECT_NE(accountstest::TraceText().find("AccountManager: Account Updated: sAcctKeyA=ftp://u@h "
                                             "changed=Password ... -> ...; "),
              std::string::npos);
    // No URL: nothing happens.
    ASSERT_TRUE(KrAccounts().SaveAccount(KrConnectInfo(), key, eErr, sErr));
    EXPECT_EQ(KrAccounts().GetAccountCount(), 1u);
}

TEST_F(AccountStoreTest, AccountLinks) {
    DWORD eErr = 0;
    CStringW sErr;
    CStringA key;
    KrConnectInfo c = Conn(u"ftp://h/d", u"old");
    ASSERT_TRUE(KrAccounts().SaveAccount(c, key, eErr, sErr));
    // Leaves a link from the old user's key to the new one and puts the new user into c as well.
    ASSERT_TRUE(KrAccounts().SetAccountLink(c, u"new", eErr, sErr)) << T(sErr);
    EXPECT_EQ(U(c.m_sUserID), u"new");
    KrConnectInfo found;
    CStringA finalKey;
    // Asked for the old key, the look-up gives both the connection and the key of the account at
    // the end of the link.
    ASSERT_TRUE(KrAccounts().LookupAccountByKey("ftp://old@h", finalKey, found));
    EXPECT_EQ(A(finalKey), "ftp://new@h");
    EXPECT_EQ(U(found.m_sUserID), u"new");
    EXPECT_EQ(A(found.m_sAcctKeyA), "ftp://new@h");

    // Links are not written: after a save and a reload the old account stands on its own.
    bool changed = false;
    ASSERT_TRUE(Load(changed));
    ASSERT_TRUE(KrAccounts().LookupAccountByKey("ftp://old@h", finalKey, found));
    EXPECT_EQ(A(finalKey), "ftp://old@h");
    EXPECT_EQ(U(found.m_sUserID), u"old");

    KrConnectInfo nobody = Conn(u"ftp://z/d", u"x");
    EXPECT_FALSE(KrAccounts().SetAccountLink(nobody, u"y", eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(T(sErr), "SetAccountLink cannot find Account ftp://x@z");
    // The user id is replaced even though the call failed, so after an error the connection passed
    // in is not what it was.
    EXPECT_EQ(U(nobody.m_sUserID), u"y");
}

TEST_F(AccountStoreTest, AChainOfFourLinksStopsAfterThreeHops) {
    DWORD eErr = 0;
    CStringW sErr;
    KrConnectInfo c = Conn(u"ftp://h/d", u"a");
    CStringA key;
    ASSERT_TRUE(KrAccounts().SaveAccount(c, key, eErr, sErr));
    // Builds a to b, b to c, c to d and d to e. SetAccountLink changes the user in step, which
    // becomes the starting point of the next round.
    for (const char16_t* next : {u"b", u"c", u"d", u"e"}) {
        KrConnectInfo step = c;
        ASSERT_TRUE(KrAccounts().SetAccountLink(step, next, eErr, sErr));
        c = step;
    }
    KrConnectInfo found;
    CStringA finalKey;
    ASSERT_TRUE(KrAccounts().LookupAccountByKey("ftp://a@h", finalKey, found));
    // Three hops from a are b, c and d; the fourth link, to e, is not followed, and the look-up
    // still succeeds with d.
    EXPECT_EQ(A(finalKey), "ftp://d@h");
    // Filling a connection is held to the same three hops as the look-up by key.
    KrConnectInfo filled = Conn(u"ftp://h/d", u"a");
    ASSERT_TRUE(KrAccounts().FillConnFromAccount(filled, eErr, sErr));
    EXPECT_EQ(A(filled.m_sAcctKeyA), "ftp://d@h");
}

TEST_F(AccountStoreTest, RenameDeleteAndFill) {
    DWORD eErr = 0;
    CStringW sErr;
    CStringA key;
    KrConnectInfo c = Conn(u"ftps://h/d", u"u");
    c.m_bUseMLSD = false;
    ASSERT_TRUE(KrAccounts().SaveAccount(c, key, eErr, sErr));
    ASSERT_TRUE(KrAccounts().RenameAccount(c, u"Work", eErr, sErr)) << T(sErr);
    // The name is refused even though the account that holds it is the very one being renamed.
    EXPECT_FALSE(KrAccounts().RenameAccount(c, u"Work", eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(T(sErr), "Cannot rename to existing account: Work");
    EXPECT_FALSE(KrAccounts().RenameAccount(Conn(u"ftp://none/x", u"n"), u"Y", eErr, sErr));
    EXPECT_EQ(T(sErr), "Cannot rename non-existent account ftp://n@none");

    // Filling merges two sources: the URL with its path and the retry timeout stay as the caller
    // set them, while the MLSD switch, the account name and the key come from the stored account.
    KrConnectInfo filled = Conn(u"ftps://h/other/folder", u"u");
    filled.m_RunOpts.m_nRetryTimeoutSec = 7;
    KrServerAccount account;
    ASSERT_TRUE(KrAccounts().FillConnFromAccount(filled, account, eErr, sErr));
    EXPECT_EQ(U(filled.m_sUrl), u"ftps://h/other/folder");
    EXPECT_EQ(filled.m_RunOpts.m_nRetryTimeoutSec, 7u);
    EXPECT_FALSE(filled.m_bUseMLSD);
    EXPECT_TRUE(filled.m_bSsl);
    EXPECT_EQ(U(filled.m_sAcctName), u"Work");
    EXPECT_EQ(A(filled.m_sAcctKeyA), "ftps://u@h");
    EXPECT_EQ(U(account.m_sAcctName), u"Work");
    KrConnectInfo unknown = Conn(u"ftp://q/x", u"z");
    EXPECT_FALSE(KrAccounts().FillConnFromAccount(unknown, eErr, sErr));
    EXPECT_EQ(T(sErr), "Account not found: ftp://z@q");

    KrConnectInfo byName;
    ASSERT_TRUE(KrAccounts().FindAccountByName(u"Work", byName));
    EXPECT_EQ(U(byName.m_sUrl), u"ftps://h");
    // Account names are matched with their case.
    EXPECT_FALSE(KrAccounts().FindAccountByName(u"work", byName));

    // Deleting an absent key still saves.
    ::unlink(m_store.c_str());
    KrConnectInfo absent;
    absent.m_sAcctKeyA = "ftp://nobody@x";
    EXPECT_TRUE(KrAccounts().DeleteAccount(absent, eErr, sErr));
    EXPECT_TRUE(Exists(m_store));
    KrConnectInfo present;
    present.m_sAcctKeyA = "ftps://u@h";
    EXPECT_TRUE(KrAccounts().DeleteAccount(present, eErr, sErr));
    EXPECT_EQ(KrAccounts().GetAccountCount(), 0u);
}

// A folder can be looked up by account name or by account key, each with the folder's URL; this
// goes through both, their errors, and a folder that names no account.
TEST_F(AccountStoreTest, LookupFolderByKeyAndByName) {
    KrFolderCoords fc = Folder(u"ftp://h/d", u"u");
    fc.m_Eff_Opts.bCompareOwner = true;
    KrAccounts().AddServerAccount(fc);
    DWORD eErr = 0;
    CStringW sErr;
    CStringA key;
    KrConnectInfo named = Conn(u"ftp://h/d", u"u");
    ASSERT_TRUE(KrAccounts().RenameAccount(named, u"Mine", eErr, sErr));

    KrFolderCoords byName;
    byName.m_sAcctName = u"Mine";
    byName.m_sAcctUrl = u"ftp://h/d";
    ASSERT_TRUE(KrAccounts().LookupFolder(byName, eErr, sErr)) << T(sErr);
    EXPECT_TRUE(byName.m_Eff_Opts.bCompareOwner);
    EXPECT_EQ(U(byName.m_Eff_Conn.m_sUrl), u"ftp://h/d");
    EXPECT_EQ(U(byName.m_Eff_Conn.m_sAcctName), u"Mine");

    // A name lookup follows no link.
    KrConnectInfo c = Conn(u"ftp://h/d", u"u");
    ASSERT_TRUE(KrAccounts().SetAccountLink(c, u"w", eErr, sErr));
    KrFolderCoords again;
    again.m_sAcctName = u"Mine";
    again.m_sAcctUrl = u"ftp://h/d";
    ASSERT_TRUE(KrAccounts().LookupFolder(again, eErr, sErr));
    EXPECT_EQ(U(again.m_Eff_Conn.m_sUserID), u"u");

    // The link from u to w is still in place, yet the key look-up here stays with u too, as the
    // user id and the error text show.
    KrFolderCoords noFolder;
    noFolder.m_sAcctKeyA = "ftp://u@h";
    noFolder.m_sAcctUrl = u"ftp://h/none";
    EXPECT_FALSE(KrAccounts().LookupFolder(noFolder, eErr, sErr));
    EXPECT_EQ(T(sErr), "No Folder ftp://h/none in Server Account ftp://u@h");
    EXPECT_EQ(U(noFolder.m_Eff_Conn.m_sUserID), u"u") << "the connection is updated all the same";
    KrFolderCoords noName;
    noName.m_sAcctName = u"Other";
    noName.m_sAcctUrl = u"ftp://h/d";
    EXPECT_FALSE(KrAccounts().LookupFolder(noName, eErr, sErr));
    EXPECT_EQ(T(sErr), "No Server Account at Name Other");
    // Has neither an account name nor a key, only its effective connection, so there is nothing to
    // look up and the call succeeds without a registered account.
    KrFolderCoords direct = Folder(u"ftp://direct/x", u"d");
    EXPECT_TRUE(KrAccounts().LookupFolder(direct, eErr, sErr));

    ASSERT_TRUE(KrAccounts().DeleteFolderBookmark(fc, eErr, sErr));
    // The first call removed the folder's record but left the account, so the error is about the
    // folder and still names the account.
    EXPECT_FALSE(KrAccounts().DeleteFolderBookmark(fc, eErr, sErr));
    EXPECT_EQ(T(sErr), "No Folder ftp://h/d in Server Account ftp://u@h");
}

TEST_F(AccountStoreTest, NamedBookmarks) {
    DWORD eErr = 0;
    CStringW sErr;
    KrFolderCoords fc = Bookmark(u"B1", u"ftp://h/d", u"u");
    KrFolderCoords unnamed = Folder(u"ftp://h/e", u"u");
    unnamed.m_sBmkName = u"NoAccountUrl";
    KrAccounts().SetBookmark(unnamed); // no account URL: not kept
    EXPECT_EQ(KrAccounts().GetBookmarkCount(), 1u);

    fc.m_Eff_Opts.bFatLike = true;
    // Takes the changed options into the bookmark of that name and writes the file; the name must
    // already exist in the store, as the Ghost case shows.
    ASSERT_TRUE(KrAccounts().SaveNamedBmk(fc, eErr, sErr));
    KrFolderCoords got;
    ASSERT_TRUE(KrAccounts().GetNamedBmk(u"B1", got));
    EXPECT_TRUE(got.m_Eff_Opts.bFatLike);
    EXPECT_TRUE(Exists(m_store));
    KrFolderCoords ghost = fc;
    ghost.m_sBmkName = u"Ghost";
    EXPECT_FALSE(KrAccounts().SaveNamedBmk(ghost, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(T(sErr), "Cannot Save non-existent Bookmark Ghost");
    EXPECT_FALSE(KrAccounts().DeleteBookmark(u"Ghost", eErr, sErr));
    EXPECT_EQ(T(sErr), "Cannot delete non-existent Bookmark Ghost");

    Bookmark(u"Share", u"smb://srv/s", u"joe");
    CNerList<KrFolderCoords> ftp, smb;
    const int ftpIndex = KrFindFileSysIndexByUrl(u"ftp://x");
    ASSERT_TRUE(KrAccounts().ListBookmarksForFileSys(ftpIndex, ftp));
    ASSERT_TRUE(KrAccounts().ListBookmarksForFileSys(KrFindFileSysIndexByUrl(u"smb://x"), smb));
    ASSERT_EQ(ftp.GetCount(), 1u);
    EXPECT_EQ(U(ftp.GetHead().m_sBmkName), u"B1");
    ASSERT_EQ(smb.GetCount(), 1u);
    EXPECT_EQ(U(smb.GetHead().m_Eff_Conn.m_sUserID), u"joe");
    // The count is one past the last valid index, so it has to be refused.
    EXPECT_FALSE(KrAccounts().ListBookmarksForFileSys(KrGetFileSysCount(), ftp));

    CNerList<const KrServerAccount*> accounts;
    KrFileSys* prototype = KrGetFileSysPrototype(static_cast<unsigned>(ftpIndex));
    ASSERT_TRUE(KrAccounts().ListAccountsForFileSys(prototype, accounts));
    ASSERT_EQ(accounts.GetCount(), 1u);
    EXPECT_EQ(A(accounts.GetHead()->m_sAcctKeyA), "ftp://u@h");

    ASSERT_TRUE(KrAccounts().DeleteBookmark(u"B1", eErr, sErr));
    EXPECT_FALSE(KrAccounts().GetNamedBmk(u"B1", got));
}

// Two programs of one profile, each with the store it read at its start: each bookmark write
// reads the file again under its lock, so what the other saved meanwhile stays (its new account
// and folder too), a bookmark the other removed is not written back, and what this program
// registered and never saved stays in its store.
TEST_F(AccountStoreTest, TwoStoresOfOneProfileKeepEachOthersBookmarks) {
    DWORD eErr = 0;
    CStringW sErr;
    Bookmark(u"Start", u"ftp://h/start", u"u");
    ASSERT_TRUE(Save());
    // Separate objects stand in for the two programs; the shared store of KrAccounts() served just
    // to write the starting file.
    AccountManager one, two;
    bool changed = false;
    ASSERT_TRUE(one.Load(KrGetAccountsStorePath(), changed, eErr, sErr)) << T(sErr);
    ASSERT_TRUE(two.Load(KrGetAccountsStorePath(), changed, eErr, sErr)) << T(sErr);
    // Takes the same steps as Bookmark on the store it is given, then writes the file. SetBookmark
    // cannot be left out, since SaveNamedBmk refuses a name the store does not hold.
    auto save = [&](AccountManager& store, const char16_t* name, const char16_t* url, const char16_t* user) {
        KrFolderCoords fc = Folder(url, user);
        store.AddServerAccount(fc);
        fc.m_sBmkName = name;
        fc.m_bStored = true;
        store.SetBookmark(fc);
        return store.SaveNamedBmk(fc, eErr, sErr);
    };
    // Reads the file into a fresh store, so the result shows what was written and not what one or
    // two have in memory. A bookmark whose folder record is missing is listed with the reason in
    // brackets.
    auto onDisk = [&] {
        AccountManager store;
        bool dropped = false;
        EXPECT_TRUE(store.Load(KrGetAccountsStorePath(), dropped, eErr, sErr)) << T(sErr);
        std::vector<std::string> names;
        store.ForEachBookmark([&](KrFolderCoords& fc) {
            // A copy, because LookupFolder writes into its argument and the loop hands out the
            // bookmark by reference.
            KrFolderCoords looked = fc;
            DWORD e = 0;
            CStringW why;
            names.push_back(T(fc.m_sBmkName) +
                            (store.LookupFolder(looked, e, why) ? "" : " (" + T(why) + ")"));
        });
        std::sort(names.begin(), names.end());
        return names;
    };

    ASSERT_TRUE(save(one, u"Photos", u"ftp://h/photos", u"u")) << T(sErr);
    // Two read the file before Photos was saved; writing its own memory as it stood would lose
    // that bookmark.
    ASSERT_TRUE(save(two, u"Music", u"smb://srv/music", u"joe")) << T(sErr);
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"Music", "Photos", "Start"}));

    // Registered in one and never saved: stays in one's store over its next write.
    KrFolderCoords pending = Folder(u"krtp://server.example:33333/inbox", u"bob");
    one.AddServerAccount(pending);
    ASSERT_TRUE(one.DeleteBookmark(u"Start", eErr, sErr)) << T(sErr);
    EXPECT_TRUE(one.HasAccount(pending.m_sAcctKeyA));
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"Music", "Photos"}));
    KrFolderCoords got;
    EXPECT_TRUE(one.GetNamedBmk(u"Music", got)) << "one took in two's bookmark";

    // Two still holds "Start" from its start; the file no longer has it, so it is not written back.
    KrFolderCoords photos;
    // Two knows Photos because saving Music made it read the file again.
    ASSERT_TRUE(two.GetNamedBmk(u"Photos", photos));
    ASSERT_TRUE(two.DeleteFolderBookmark(photos, eErr, sErr)) << T(sErr);
    EXPECT_FALSE(two.GetNamedBmk(u"Start", got));
    // Deleting the folder record leaves the bookmark that points to it, so Photos is still listed,
    // now with the look-up error. Start stays away although two had loaded it at the beginning.
    EXPECT_EQ(onDisk(), (std::vector<std::string>{
                            "Music", "Photos (No Folder ftp://h/photos in Server Account ftp://u@h)"}));
}
