// The server configuration model on disk: folders and modes, the first start, resets with the
// unusable file kept aside, repairs, the device-id and computer-id rules, accounts with their
// quotas, and the whole-file writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "portable/system/ner-pathvars.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/secrets_test_util.h"

using testutil::A;
using testutil::U;

namespace {

// Returns the permission bits with setuid, setgid and sticky, and does not follow a symbolic link.
// A failed lstat gives 07777, a mode that no test here expects, so a missing file fails the
// comparison instead of passing it.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// The error_code overload makes a folder that cannot be opened come back as an empty list rather
// than an exception. The order of the names is whatever the file system gives, so callers compare
// a single name or search by prefix.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        out.push_back(e.path().filename().string());
    return out;
}

// A quota manager that records what it is told.
class QuotaDouble : public IKrDiskQuota {
public:
    bool GetQuota(const CStringW&, const CStringW&, int64_t& nUsed, int64_t& nFree, DWORD&,
                  CStringW&) override {
        nUsed = nFree = 0;
        return true;
    }
    bool AddUsage(const CStringW&, const CStringW&, int64_t, DWORD&, CStringW&) override { return true; }
    // Keeps one "user|home|quota" string per call, such as "user|/srv/u|1000", so a test can
    // compare user, home folder and amount in one go.
    void SetAccountQuota(const CStringW& sUserID, const CStringW& sHomeUrl, int64_t nQuota) override {
        calls.push_back(A(NerWideToUtf8(sUserID)) + "|" + A(NerWideToUtf8(sHomeUrl)) + "|" +
                        std::to_string(nQuota));
    }
    std::vector<std::string> calls;
};

// Gives each test its own server folder and empty process ids. The device id and computer id are
// globals that outlive a NerFileServer, and a load takes over a device id that is already set, so
// a value left by one test would change what the next one finds in its settings.
class FileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_sDeviceIdA.Empty();
        g_sComputerIdA.Empty();
    }
    void TearDown() override {
        g_sDeviceIdA.Empty();
        g_sComputerIdA.Empty();
    }

    std::string Settings() const { return m_server.Path("settings.tix"); }
    std::string Users() const { return m_server.Path("users.tix"); }

    // Loads a fresh model from the test's server folder.
    bool Load(NerFileServer& fs, CStringW* pErr = nullptr) {
        // The name given here, "krtest", is what a first start writes as LogPrefix. The error text
        // is handed out on success as well as on failure; the error code is dropped, as the tests
        // judge by the result and the text.
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = fs.LoadSettingsAndUsers(CStringW(u"krtest"), eErr, sErr);
        if (pErr)
            *pErr = sErr;
        return ok;
    }

    secretstest::TestInstallation m_install;
    testutil::TempFolder m_server{"kr-server"};
    // Built from m_server.Path(), so it has to stay declared after m_server; members are
    // initialised in the order of declaration. Being last, it is also destroyed before the folder
    // it names.
    envtest::ScopedEnv m_env{"KR_SERVER_PROFILE", m_server.Path()};
};

TEST_F(FileServerTest, FirstStartWritesDefaultsWithANewDeviceId) {
    NerFileServer fs;
    ASSERT_TRUE(Load(fs));
    EXPECT_EQ(A(NerWideToUtf8(fs.GetServerFolder())), m_server.Path());
    const std::string text = testutil::ReadAll(Settings());
    EXPECT_NE(text.find("Version = 1\n"), std::string::npos);
    EXPECT_NE(text.find("DeviceId = \"S-"), std::string::npos) << text;
    EXPECT_TRUE(g_sDeviceIdA.StartsWith("S-"));
    // The id in the file must be the very one the process now uses. If the two differed, the next
    // start would read another id from the file and the device would change its identity.
    EXPECT_NE(text.find("DeviceId = \"" + A(g_sDeviceIdA) + "\""), std::string::npos);
    EXPECT_NE(text.find("LogPrefix = \"krtest\""), std::string::npos);
    EXPECT_NE(text.find("MaxConnections = 512"), std::string::npos);
    // The settings may be read by everyone, unlike the users file, which is expected at 0600.
    EXPECT_EQ(ModeOf(Settings()), 0644u);
    EXPECT_TRUE(fs.m_Accounts.IsEmpty());
    // Only the file itself: no temporary name left behind, no users file made.
    EXPECT_EQ(Names(m_server.Path()), std::vector<std::string>{"settings.tix"});
    // The computer id is the sanitised computer name while the settings name none.
    CStringW computer = NerGetComputerName();
    // Sanitising changes the string in place, so the expected value goes through the same function
    // as the one under test and the check holds on a machine with any name.
    KrSanitizeConnectId(computer);
    EXPECT_EQ(A(g_sComputerIdA), A(NerWideToUtf8(computer)));
}

TEST_F(FileServerTest, DefaultFolderUnderTheCommonProfileIsTheServersAlone) {
    // Takes away the variable the fixture has set; with it in place the folder would be the
    // fixture's and the default path would not be reached.
    envtest::ScopedEnv noProfile("KR_SERVER_PROFILE", nullptr);
    platformtest::PlatformRoot root("kr-common");
    NerFileServer fs;
    DWORD eErr = 0;
    CStringW sErr;
    // The empty first argument names no folder, which leaves the choice to the environment and
    // then to the default. SaveRecomputesTheFolder passes a real folder in the same place.
    ASSERT_TRUE(fs.ComputeServerFolders(CStringW(), eErr, sErr)) << testutil::A(NerWideToUtf8(sErr));
    const std::string folder = root.Path() + "/var/lib/korvelan/server";
    EXPECT_EQ(A(NerWideToUtf8(fs.GetServerFolder())), folder);
    // The two levels differ on purpose: the parent at 0750 lets its group in, while the server
    // folder at 0700 shuts out everyone but its owner.
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(root.Path() + "/var/lib/korvelan"), 0750u);
    EXPECT_EQ(A(NerWideToUtf8(fs.GetSettingsPath())), folder + "/settings.tix");
    ASSERT_TRUE(KrCreateServerBookmarksFolder(eErr, sErr));
    EXPECT_EQ(A(NerWideToUtf8(g_sBookmarksFolder_Machine)), folder + "/Bookmarks");
    EXPECT_EQ(ModeOf(folder + "/Bookmarks"), 0700u);
}

// KR_SERVER_PROFILE is still set by the fixture here, yet the bookmarks land under the common
// profile. The bookmarks folder is therefore worked out apart from the folder that holds the
// settings.
TEST_F(FileServerTest, BookmarksFolderIgnoresTheServerProfile) {
    platformtest::PlatformRoot root("kr-common");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrCreateServerBookmarksFolder(eErr, sErr));
    EXPECT_EQ(A(NerWideToUtf8(g_sBookmarksFolder_Machine)),
              root.Path() + "/var/lib/korvelan/server/Bookmarks");
}

TEST_F(FileServerTest, UnusableSettingsAreKeptAsideBeforeTheDefaultsReplaceThem) {
    struct Case {
        const char* name;
        std::string content;
        const char* reason;
    };
    // Two ways to be unusable: the first text breaks off without a value or a closing tag, the
    // second is well formed but has no Version line.
    const Case cases[] = {
        {"damaged", "<ServerSettings>\nLogLevel = \n", "Cannot Read Settings File: RESET TO DEFAULT; "},
        {"old", "<ServerSettings>\nWebUiPort = 1234\n</ServerSettings>\n", "Old Version: RESET TO DEFAULT; "},
    };
    for (const Case& c : cases) {
        // The folder is made anew for each case, or the file kept aside in the first round could
        // be taken for the one of the second.
        std::filesystem::remove_all(m_server.Path());
        std::filesystem::create_directory(m_server.Path());
        testutil::WriteAll(Settings(), c.content);
        NerFileServer fs;
        ASSERT_TRUE(Load(fs)) << c.name;
        std::string aside;
        // The kept file has a further part after "bad-", so it is looked for by its prefix and not
        // by a full name.
        for (const std::string& n : Names(m_server.Path()))
            if (n.rfind("settings.tix.bad-", 0) == 0)
                aside = n;
        ASSERT_FALSE(aside.empty()) << c.name << ": the unusable file must be kept";
        EXPECT_EQ(testutil::ReadAll(m_server.Path(aside)), c.content) << c.name;
        const std::string now = testutil::ReadAll(Settings());
        EXPECT_NE(now.find("Version = 1"), std::string::npos) << c.name;
        // 11000 is the default port. In the "old" case it also shows that the 1234 of the refused
        // file is not carried over, although that line could be read.
        EXPECT_NE(now.find("WebUiPort = 11000"), std::string::npos) << c.name;
        // Lets the next round begin as a first load, without the id this round has left in the
        // process.
        g_sDeviceIdA.Empty();
    }
}

TEST_F(FileServerTest, SettingsAreReplacedWholeNeverWrittenInPlace) {
    NerFileServer fs;
    ASSERT_TRUE(Load(fs));
    // A second name of the file shows an in-place write: it would see the new content too.
    const std::string link = m_server.Path("second-name");
    ASSERT_EQ(::link(Settings().c_str(), link.c_str()), 0);
    const std::string before = testutil::ReadAll(link);
    fs.m_Settings.m_nWebUiPort = 4242;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.SaveSettings(eErr, sErr));
    EXPECT_NE(testutil::ReadAll(Settings()).find("WebUiPort = 4242"), std::string::npos);
    // The link still leads to the old file, so the save must have put a new file under the
    // settings name. A reader that has the old one open keeps a complete text.
    EXPECT_EQ(testutil::ReadAll(link), before);
}

TEST_F(FileServerTest, RepairsOfLoadedValues) {
    // The DeviceId line matters here: without an id in the file or the process, the load would
    // generate one and save, and the check for an unchanged file below would fail.
    testutil::WriteAll(Settings(), "<ServerSettings>\nVersion = 1\nDeviceId = \"S-X-1\"\nMaxConnections = 0\n"
                                   "LogLevel = 6\nConsoleLevel = -1\nLogFolder = \"\"\nLogPrefix = \"mine\"\n"
                                   "</ServerSettings>\n");
    NerFileServer fs;
    ASSERT_TRUE(Load(fs));
    EXPECT_EQ(fs.m_Settings.m_nMaxConnections, 512);
    // A level out of range goes back to 4 and is not cut to the nearest limit: 6 becomes 4,
    // although 5 is accepted further down.
    EXPECT_EQ(fs.m_Settings.m_nLogLevel, 4);
    EXPECT_EQ(fs.m_Settings.m_nConsoleLevel, 0);
    // An empty log folder stands for the server folder, while the prefix "mine" is a usable value
    // and wins over the "krtest" given to the load.
    EXPECT_EQ(U(fs.m_Settings.m_sLogFolder), U(fs.GetServerFolder()));
    EXPECT_EQ(U(fs.m_Settings.m_sLogPrefix), u"mine");
    // Nothing called for a save: the file is as it was.
    EXPECT_NE(testutil::ReadAll(Settings()).find("MaxConnections = 0"), std::string::npos);
    // The level of the requests' own lines is the top one kept; below 0 is repaired too.
    for (const auto& [given, kept] : {std::pair{5, 5}, std::pair{-1, 4}}) {
        testutil::WriteAll(Settings(), "<ServerSettings>\nVersion = 1\nLogLevel = " + std::to_string(given) +
                                           "\n</ServerSettings>\n");
        NerFileServer again;
        ASSERT_TRUE(Load(again));
        EXPECT_EQ(again.m_Settings.m_nLogLevel, kept) << given;
    }
}

// The order of precedence is the file's id, then the one the process already has, then a new one.
// The blocks share the settings file and the globals, so each sets both before it loads.
TEST_F(FileServerTest, DeviceIdRules) {
    const std::string withId = "<ServerSettings>\nVersion = 1\nDeviceId = \"S-FILE-1\"\n</ServerSettings>\n";
    const std::string withoutId =
        "<ServerSettings>\nVersion = 1\nComputerId = \"Lab Box\"\n</ServerSettings>\n";
    {
        // The file's id wins over the one the process had, and nothing is saved for it.
        testutil::WriteAll(Settings(), withId);
        g_sDeviceIdA = "S-PROCESS-1";
        NerFileServer fs;
        ASSERT_TRUE(Load(fs));
        EXPECT_EQ(A(g_sDeviceIdA), "S-FILE-1");
        // Comparing the whole text shows that no save took place, since a save would have written
        // the other settings too.
        EXPECT_EQ(testutil::ReadAll(Settings()), withId);
    }
    {
        // A file without an id takes the process's; the process keeps it.
        testutil::WriteAll(Settings(), withoutId);
        g_sDeviceIdA = "S-PROCESS-2";
        NerFileServer fs;
        ASSERT_TRUE(Load(fs));
        EXPECT_EQ(A(g_sDeviceIdA), "S-PROCESS-2");
        EXPECT_EQ(A(fs.m_Settings.m_sDeviceIdA), "S-PROCESS-2");
        // The process works with the sanitised form at once, while the model keeps the spelling of
        // the file. After the save below the file holds "lab box" as well.
        EXPECT_EQ(A(g_sComputerIdA), "lab box");
        EXPECT_EQ(U(fs.m_Settings.m_sComputerId), u"Lab Box") << "the setting itself is kept until a save";
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(fs.SaveSettings(eErr, sErr));
        const std::string saved = testutil::ReadAll(Settings());
        EXPECT_NE(saved.find("DeviceId = \"S-PROCESS-2\""), std::string::npos);
        EXPECT_NE(saved.find("ComputerId = \"lab box\""), std::string::npos);
    }
    {
        // A first load from a file without an id generates one and saves it.
        g_sDeviceIdA.Empty();
        testutil::WriteAll(Settings(), withoutId);
        NerFileServer fs;
        ASSERT_TRUE(Load(fs));
        EXPECT_TRUE(g_sDeviceIdA.StartsWith("S-"));
        EXPECT_NE(testutil::ReadAll(Settings()).find("DeviceId = \"" + A(g_sDeviceIdA) + "\""),
                  std::string::npos);
    }
}

TEST_F(FileServerTest, AccountsAndTheirQuotas) {
    // Four accounts but two reports to the manager: the administrator's quota of 1000 is not
    // passed on, and "none" has no DiskQuota to pass. "zero" is reported with 0, so a quota of 0
    // is not the same as having none.
    testutil::WriteAll(Users(),
                       "<AccountList>\nnAccounts = 4\n"
                       "<Account> UserID = \"admin\" IsAdmin = Yes HomeFolder = \"/srv/a\" DiskQuota = 1000 "
                       "</Account>\n"
                       "<Account> UserID = \"user\" HomeFolder = \"/srv/u\" DiskQuota = 1000 </Account>\n"
                       "<Account> UserID = \"none\" HomeFolder = \"/srv/n\" </Account>\n"
                       "<Account> UserID = \"zero\" HomeFolder = \"/srv/z\" DiskQuota = 0 </Account>\n"
                       "</AccountList>\n");
    QuotaDouble quota;
    NerFileServer fs;
    // Must come before the load, because it is the load that reports the quotas. The double is
    // declared ahead of the server and so outlives the pointer held here.
    fs.SetQuotaManager(&quota);
    ASSERT_TRUE(Load(fs));
    EXPECT_EQ(fs.m_Accounts.GetCount(), 4u);
    // The accounts come out of a map, so the order of the calls is not part of what is tested.
    std::sort(quota.calls.begin(), quota.calls.end());
    EXPECT_EQ(quota.calls, (std::vector<std::string>{"user|/srv/u|1000", "zero|/srv/z|0"}));
}

TEST_F(FileServerTest, UsersFileIsPrivateAndWrittenWhole) {
    NerFileServer fs;
    ASSERT_TRUE(Load(fs));
    // Indexing with an unknown key adds an empty account and returns a reference to it, which the
    // next lines fill in. The id is the key and also a field, and both have to be set.
    NerFileServerAccount& acct = fs.m_Accounts[CStringW(u"carol")];
    acct.m_sUserID = u"carol";
    acct.m_sPassword = u"carols-secret";
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.SaveSettingsAndUsers(eErr, sErr)) << A(NerWideToUtf8(sErr));
    EXPECT_EQ(ModeOf(Users()), 0600u);
    // The clear password must not appear in the file, yet the second model below gets it back, so
    // it is stored in a form that can be reversed and not as a hash.
    EXPECT_EQ(testutil::ReadAll(Users()).find("carols-secret"), std::string::npos);
    NerFileServer again;
    ASSERT_TRUE(Load(again));
    // Count first: the indexing in the next check would itself add a missing account.
    ASSERT_EQ(again.m_Accounts.GetCount(), 1u);
    EXPECT_EQ(U(again.m_Accounts[CStringW(u"carol")].m_sPassword), u"carols-secret");
}

TEST_F(FileServerTest, UsersWithAnUnreadablePasswordAreNeverWrittenBack) {
    const std::string content = "<AccountList>\nnAccounts = 2\n"
                                "<Account> UserID = \"keep\" PasswordClear = \"fine\" </Account>\n"
                                "<Account> UserID = \"lost\" PasswordEncr = \"00112233\" </Account>\n"
                                "</AccountList>\n";
    testutil::WriteAll(Users(), content);
    NerFileServer fs;
    ASSERT_TRUE(Load(fs));
    ASSERT_EQ(fs.m_Accounts.GetCount(), 2u) << "one unreadable password must not cost every account";
    EXPECT_EQ(U(fs.m_Accounts[CStringW(u"keep")].m_sPassword), u"fine");
    // The account is loaded without its password and the model remembers the loss. Saving from
    // this state would replace the stored password with nothing, so the save below is refused and
    // the file stays byte for byte the same, including the account that was read well.
    EXPECT_TRUE(fs.UsersHaveLostSecrets());
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(fs.SaveUserAccounts(eErr, sErr));
    EXPECT_EQ(testutil::ReadAll(Users()), content);
}

// Two programs on one server folder, as a running server and its account commands: each sees
// what the other saved at its next look-up, and a save writes its own changes onto what the file
// holds, never back what it read before.
TEST_F(FileServerTest, TheAccountsFollowTheFileAndASaveKeepsWhatOthersChanged) {
    testutil::WriteAll(Users(), "<AccountList>\nnAccounts = 3\n"
                                "<Account> UserID = \"alice\" PasswordClear = \"alice-1\" </Account>\n"
                                "<Account> UserID = \"bob\" PasswordClear = \"bob-1\" </Account>\n"
                                "<Account> UserID = \"zed\" PasswordClear = \"zed-1\" </Account>\n"
                                "</AccountList>\n");
    // Both models start from the same three accounts. Neither is loaded again later, so what they
    // learn of each other comes through GetUser and the saves.
    NerFileServer running, command;
    ASSERT_TRUE(Load(running));
    ASSERT_TRUE(Load(command));
    auto account = [](const char16_t* id, const char16_t* password) {
        NerFileServerAccount a;
        a.m_sUserID = id;
        a.m_sPassword = password;
        return a;
    };
    DWORD eErr = 0;
    CStringW sErr;
    // The command deletes bob, adds carol and gives alice another password.
    command.m_Accounts.RemoveKey(CStringW(u"bob"));
    command.m_Accounts.SetAt(CStringW(u"carol"), account(u"carol", u"carol-1"));
    command.m_Accounts.SetAt(CStringW(u"alice"), account(u"alice", u"alice-2"));
    ASSERT_TRUE(command.SaveUserAccounts(eErr, sErr)) << A(NerWideToUtf8(sErr));
    NerFileServerAccount got;
    // GetUser brings the table up to the file before it looks, which is why carol is found without
    // another Load.
    ASSERT_TRUE(running.GetUser(u"carol", got, sErr)) << "a new account counts at once";
    EXPECT_FALSE(running.GetUser(u"bob", got, sErr)) << "a deleted one no more";
    ASSERT_TRUE(running.GetUser(u"alice", got, sErr));
    EXPECT_EQ(U(got.m_sPassword), u"alice-2");

    // The command deletes zed while the running program adds dave to a table it has not brought
    // up to the file since: its save adds dave and brings nothing back.
    command.m_Accounts.RemoveKey(CStringW(u"zed"));
    ASSERT_TRUE(command.SaveUserAccounts(eErr, sErr)) << A(NerWideToUtf8(sErr));
    // The table of the running program still holds alice, carol and zed, and now dave, while the
    // file holds alice and carol. Against its last reading only dave is new, so the save yields
    // alice, carol and dave; writing the whole table would bring zed back.
    running.m_Accounts.SetAt(CStringW(u"dave"), account(u"dave", u"dave-1"));
    ASSERT_TRUE(running.SaveUserAccounts(eErr, sErr)) << A(NerWideToUtf8(sErr));
    // A third model reads the result, so the checks are about the file and not about what either
    // program holds in memory.
    NerFileServer fresh;
    ASSERT_TRUE(Load(fresh));
    std::vector<std::string> ids;
    for (POSITION pos = fresh.m_Accounts.GetStartPosition(); pos != nullptr;)
        ids.push_back(A(NerWideToUtf8(fresh.m_Accounts.GetNextValue(pos).m_sUserID)));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"alice", "carol", "dave"}));
    EXPECT_EQ(U(fresh.m_Accounts[CStringW(u"alice")].m_sPassword), u"alice-2");
    // And the command, at its next look-up, sees dave.
    EXPECT_TRUE(command.GetUser(u"dave", got, sErr));
}

// A users file that cannot be read is never written over: the save is refused until the file is
// readable again.
TEST_F(FileServerTest, AnUnreadableUsersFileIsNeverSavedOver) {
    const std::string broken = "<AccountList>\nnAccounts = 2\n<Account> UserID = \"a\" </Account>\n";
    testutil::WriteAll(Users(), broken);
    NerFileServer fs;
    // The load succeeds in spite of the broken users file; the refusal comes when the accounts are
    // to be saved.
    ASSERT_TRUE(Load(fs));
    // Gives the save a change to write. Written out, the table would hold this one account and
    // wipe out those in the broken file.
    NerFileServerAccount& added = fs.m_Accounts[CStringW(u"new")];
    added.m_sUserID = u"new";
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(fs.SaveUserAccounts(eErr, sErr));
    EXPECT_NE(A(NerWideToUtf8(sErr)).find("the users file cannot be read"), std::string::npos) << A(NerWideToUtf8(sErr));
    EXPECT_EQ(testutil::ReadAll(Users()), broken);
}

TEST_F(FileServerTest, BrokenUsersFileLeavesNoAccountsAndTheLoadGoesOn) {
    testutil::WriteAll(Users(), "<AccountList>\nnAccounts = 2\n<Account> UserID = \"a\" </Account>\n");
    NerFileServer fs;
    ASSERT_TRUE(Load(fs));
    // Account "a" is complete in the text but is not kept either: a file that breaks off gives no
    // accounts at all, not the part before the break.
    EXPECT_TRUE(fs.m_Accounts.IsEmpty());
}

TEST_F(FileServerTest, SaveRecomputesTheFolder) {
    NerFileServer fs;
    ASSERT_TRUE(Load(fs));
    testutil::TempFolder other("kr-other");
    DWORD eErr = 0;
    CStringW sErr;
    // Points the model at another folder. The save works out the folder again from the
    // environment, so both files go to the fixture's folder and the other one gets no settings.
    ASSERT_TRUE(fs.ComputeServerFolders(other.W(), eErr, sErr));
    ASSERT_TRUE(fs.SaveSettingsAndUsers(eErr, sErr));
    EXPECT_EQ(A(NerWideToUtf8(fs.GetServerFolder())), m_server.Path());
    EXPECT_TRUE(std::filesystem::exists(Users()));
    EXPECT_FALSE(std::filesystem::exists(other.Path("settings.tix")));
}

TEST_F(FileServerTest, AnOrdinaryUserThatMayNotReadTheSettingsFailsAndLeavesThemAlone) {
    // Root is needed to run part of the test as another user, and root itself would read the file
    // whatever its mode. The folder is opened to 0755 below so that the 0600 of the file is the
    // one thing in the way.
    LOCALTEST_REQUIRE_ROOT("a settings file that an ordinary user may not read needs root to make");
    NerFileServer fs;
    ASSERT_TRUE(Load(fs));
    ::chmod(m_server.Path().c_str(), 0755);
    ::chmod(Settings().c_str(), 0600);
    const std::string before = testutil::ReadAll(Settings());
    // The result tells the failures apart: 1 means the load succeeded, 2 that it failed with
    // another message, 0 that it failed as expected.
    const int rc = localtest::AsNobody([&] {
        g_sDeviceIdA.Empty();
        NerFileServer other;
        CStringW sErr;
        if (Load(other, &sErr))
            return 1;
        return sErr.StartsWith(u"Cannot load Server Settings: Cannot read server settings: ") ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
    // A file that may not be read is not treated like a damaged one: no defaults replace it, and
    // the load reports the error instead.
    EXPECT_EQ(testutil::ReadAll(Settings()), before);
}

} // namespace
