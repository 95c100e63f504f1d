// Session file systems over real folders: which file system each account gets, a home confined
// to its folder (links that leave it refused, links inside followed), the home file system's
// path refusals seen through a session, the guards on the quota file and the server's own
// files, the system-folder guard of an administrator's computer-root session, and new homes
// owned by their system user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kr-server/core/context.h"
#include "kr-server/core/session-fs.h"
#include "kr-server/core/verbs-frame.h"
#include "kr-server/tests/support/file_systems.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/wrap/HomeFileSys.h"
#include "krfilesys/wrap/WrapFileSysMakers.h"
#include "platform/users.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using sockettest::S;
using testutil::W;

// Takes UTF-8. Together with W it turns the std::string paths of the tests into the CStringW that
// the session functions expect.
std::u16string U(const std::string& s) {
    return testutil::U(NerUtf8ToWide(CStringA(s.c_str())));
}

// The error pair of one call or session. Declared anew for each row, so a code from an earlier
// refusal cannot pass for the present one.
struct Err {
    DWORD code = 0;
    CStringW text;
};

class SessionFs : public ::testing::Test {
protected:
    // Builds the folders alice, bob, srv and tls under one temporary folder and makes srv the
    // server's own folder, so that homes, server files and private key can all be reached from one
    // wide home.
    void SetUp() override {
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(krservertest::InstallSessionFileSystems(eErr, sErr)) << S(sErr);

        namespace fs = std::filesystem;
        const std::string t = m_tmp.Path();
        for (const char* dir : {"homes/alice/sub", "homes/bob", "srv/htpass", "tls"})
            fs::create_directories(t + "/" + dir);
        testutil::WriteAll(t + "/homes/alice/doc.txt", "alice's");
        // The quota file of alice's home, which the guards keep from being changed through a
        // session.
        testutil::WriteAll(t + "/homes/alice/.htaccess", "quota 1000000\n");
        testutil::WriteAll(t + "/homes/alice/sub/inner.txt", "inner");
        testutil::WriteAll(t + "/homes/bob/secret.txt", "bob's");
        testutil::WriteAll(t + "/srv/users.tix", "accounts");
        testutil::WriteAll(t + "/srv/settings.tix", "settings");
        testutil::WriteAll(t + "/srv/htpass/alice", "alice:0123");
        testutil::WriteAll(t + "/tls/server.key", "key");
        // Each link name tells where it goes. The links are made with absolute and relative
        // targets, as both can leave a home. "deep-up" starts inside: from homes/alice,
        // "sub/../../bob" goes into sub, back to alice, up to homes and ends in bob. "q" stays
        // inside but gives the quota file a second name, and "key-link" does the same for the
        // private key.
        struct Link {
            const char* name;
            std::string target;
        } links[] = {
            {"homes/alice/to-root", "/"},
            {"homes/alice/to-etc", "/etc"},
            {"homes/alice/to-bob", t + "/homes/bob"},
            {"homes/alice/up-bob", "../bob"},
            {"homes/alice/up-up", "../../srv"},
            {"homes/alice/deep-up", "sub/../../bob"},
            {"homes/alice/in-sub", "sub"},
            {"homes/alice/in-file", "sub/inner.txt"},
            {"homes/alice/q", ".htaccess"},
            {"key-link", "tls/server.key"},
        };
        for (const Link& link : links)
            ASSERT_EQ(::symlink(link.target.c_str(), (t + "/" + link.name).c_str()), 0) << link.name;

        NerFileServer& model = KrServer().m_model;
        ASSERT_TRUE(model.ComputeServerFolders(W(U(t + "/srv")), eErr, sErr)) << S(sErr);
        // The settings belong to the process-wide server model, so they are replaced as a whole
        // and under its lock.
        CNerLockGuard guard(&model.GetLock());
        model.m_Settings = NerFileServerSettings();
        model.m_Settings.m_sHtpassAuthFolderPath = W(U(t + "/srv/htpass"));
        // The key lies outside srv, so the guard on the server's folder does not cover it; this
        // setting is what makes it one of the server's files.
        model.m_Settings.m_sSSLPrivateKeyPath = W(U(t + "/tls/server.key"));
    }
    void TearDown() override {
        NerFileServer& model = KrServer().m_model;
        {
            // The inner block lets the lock go before KrFileSysDone runs.
            CNerLockGuard guard(&model.GetLock());
            // Later tests in the process would otherwise still see paths into this test's
            // temporary folder.
            model.m_Settings = NerFileServerSettings();
        }
        KrFileSysDone();
    }

    std::string Tmp(const std::string& rest = "") const { return m_tmp.Path() + rest; }
    // The name the whole temporary folder has as a home.
    std::string TmpName() const { return std::filesystem::path(m_tmp.Path()).filename().string(); }

    // The user is "alice" whatever the folder, while the home's name comes from the last part of
    // the folder: Home("/etc") is seen as "/etc" in a session, not as "/alice".
    NerFileServerAccount Home(const std::string& folder, bool admin = false) const {
        NerFileServerAccount a;
        a.m_sUserID = u"alice";
        a.m_sHomeFolder = W(U(folder));
        a.m_bIsAdmin = admin;
        return a;
    }
    NerFileServerAccount Alice() const { return Home(Tmp("/homes/alice")); }

    // A session of the account connected to the URL.
    bool Connect(const NerFileServerAccount& account, const CStringW& url, KrSessionFsState& state, Err& e) {
        // Two steps that can each fail: the account's rules choose and make the file system, then
        // that one is connected. The state receives it only after both, so a refused connection
        // leaves m_pFS as it was.
        KrFileSysPtr made;
        if (!KrConnectSessionFileSys(made, url, account, state, e.code, e.text))
            return false;
        KrConnectInfo conn;
        conn.m_sUrl = url;
        if (!made->Connect(conn, nullptr, e.code, e.text))
            return false;
        state.m_pFS = made;
        return true;
    }

    // A session of the account on the server's top, made by the dispatcher's Connect with an
    // empty path: its homes lie below "/qhome://S0".
    bool ConnectTop(const NerFileServerAccount& account, KrSessionFsState& state, Err& e) {
        NerServerTxn txn;
        txn.m_sMethod = "Connect";
        txn.m_sPeerAddress = "127.0.0.1";
        if (!KrtpExecuteVerb(txn, account, state, KrServer(), nullptr, e.code, e.text))
            return false;
        // The verb can be carried out and still answer with a refusal, so the status decides and
        // its text is handed on for the failure message.
        e.text = NerUtf8ToWide(txn.m_sStatusText);
        return txn.m_nStatus == 200;
    }

    testutil::TempFolder m_tmp{"kr-sfs"};
};

// The same guards whether the session connected its homes or the server's top, where each path
// passes the top, the homes' file system and the home's target before it reaches a file.
class SessionFsFromEither : public SessionFs, public testing::WithParamInterface<bool> {
protected:
    bool ConnectEither(const NerFileServerAccount& account, KrSessionFsState& state, Err& e) {
        return GetParam() ? ConnectTop(account, state, e) : Connect(account, u"qhome://S0", state, e);
    }
    std::string Above() const { return GetParam() ? "/qhome://S0" : ""; }
};

CStringW P(const std::string& path) {
    return W(U(path));
}

} // namespace

TEST_F(SessionFs, EachAccountGetsItsKindOfFileSystem) {
    // Has both a home folder and a mapped folder. The expected roots list only "alice", so the
    // home folder wins and the map is not used.
    NerFileServerAccount folder = Alice();
    folder.m_HomeMap.SetAt(u"other", u"W/srv/x");
    // With a slash at the end the last part of the path is empty, and so is the home's name: the
    // expected root begins with a space.
    const NerFileServerAccount slashed = Home(Tmp("/homes/alice/"));
    NerFileServerAccount mapped;
    mapped.m_sUserID = u"mapper";
    // The first letter of a mapped value is the access and the rest is the folder. "R" makes the
    // entry read-only and the small "r" makes it writable, so "ro" is listed with R and "rw" with
    // W.
    mapped.m_HomeMap.SetAt(u"ro", P("R" + Tmp("/homes/bob")));
    mapped.m_HomeMap.SetAt(u"rw", P("r" + Tmp("/homes/alice")));
    // Has no folders of its own. What it may reach comes from the session state, where the loop
    // below enters "shared" for rows with grant set.
    NerFileServerAccount granted;
    granted.m_sUserID = u"guest";
    NerFileServerAccount admin;
    admin.m_sUserID = u"boss";
    admin.m_bIsAdmin = true;
    NerFileServerAccount limited;
    limited.m_sUserID = u"nobody-at-all";
    struct Row {
        const NerFileServerAccount* account;
        bool grant;
        const char16_t* url;
        const char* refusal;            // empty: made
        std::vector<std::string> roots; // name, R/W and target for a home
    } rows[] = {
        {&folder, false, u"qhome://S0", "", {"alice W file://" + Tmp("/homes/alice")}},
        {&slashed, false, u"qhome://S0", "", {" W file://" + Tmp("/homes/alice/")}},
        // The refusal names the form of the home's folders, with the home's name in it.
        {&folder,
         false,
         u"file:///",
         "Only Home File System can connect to Home Folder, not file:///: name a folder of the home as "
         "qhome://S0/alice/<folder>",
         {}},
        {&folder,
         false,
         u"QHOME://S0",
         "Only Home File System can connect to Home Folder, not QHOME://S0: name a folder of the home as "
         "qhome://S0/alice/<folder>",
         {}},
        {&mapped,
         false,
         u"qhome://S0",
         "",
         {"ro R file://" + Tmp("/homes/bob"), "rw W file://" + Tmp("/homes/alice")}},
        {&mapped,
         false,
         u"file:///",
         "Only Home File System can connect to Mapped Folders, not file:///",
         {}},
        {&granted, true, u"qhome://S0", "", {"shared R file://" + Tmp("/homes/bob")}},
        {&granted,
         true,
         u"file:///",
         "Only Home File System can connect to Granted Folders, not file:///",
         {}},
        {&admin, false, u"file:///", "", {}},
        {&admin, false, u"nosuch://x", "No Local FS for nosuch://x", {}},
        {&limited,
         false,
         u"qhome://S0",
         "Limited (Home) user can connect only to Home File System: nobody-at-all",
         {}},
    };
    for (const Row& row : rows) {
        KrSessionFsState state;
        if (row.grant)
            state.m_grantedFolders["shared"] = "R" + Tmp("/homes/bob");
        KrFileSysPtr made;
        Err e;
        const bool ok = KrConnectSessionFileSys(made, row.url, *row.account, state, e.code, e.text);
        const std::string what = S(row.account->m_sUserID) + " " + S(row.url);
        if (*row.refusal != 0) {
            EXPECT_FALSE(ok) << what;
            EXPECT_EQ(e.code, 6u) << what;
            EXPECT_EQ(S(e.text), row.refusal) << what;
            // A refusal must also leave the pointer empty, not just return false.
            EXPECT_FALSE(made) << what;
            continue;
        }
        ASSERT_TRUE(ok) << what << ": " << S(e.text);
        auto* home = dynamic_cast<HomeFileSys*>(made.Get());
        // The session's home mode has to agree with the class that was really made, as the rows
        // expect a home file system exactly where they list roots.
        EXPECT_EQ(state.m_bHomeMode, home != nullptr) << what;
        EXPECT_EQ(home != nullptr, !row.roots.empty()) << what;
        if (home == nullptr)
            continue;
        std::vector<std::string> roots;
        for (const KrHomeEntry& entry : home->Homes())
            roots.push_back(S(entry.m_sName) + (entry.m_bReadOnly ? " R " : " W ") + S(entry.m_sTargetUrl));
        // Sorted so that the comparison does not hang on the order in which the homes are listed.
        std::sort(roots.begin(), roots.end());
        EXPECT_EQ(roots, row.roots) << what;
    }
}

TEST_F(SessionFs, QuotaAppliesToOrdinaryAccountsOnly) {
    // For an ordinary account the user is set with 0, 5000 and -1 alike, so the quota's value does
    // not decide it. For an administrator it stays empty even with a quota of 5000.
    struct Row {
        bool admin;
        int64_t quota;
        const char* quotaUser;
    } rows[] = {
        {false, 0, "alice"}, {false, 5000, "alice"}, {false, -1, "alice"}, {true, 5000, ""}, {true, -1, ""}};
    for (const Row& row : rows) {
        NerFileServerAccount account = Home(Tmp("/homes/alice"), row.admin);
        account.m_nDiskQuota = row.quota;
        KrSessionFsState state;
        KrFileSysPtr made;
        Err e;
        ASSERT_TRUE(KrConnectSessionFileSys(made, u"qhome://S0", account, state, e.code, e.text))
            << S(e.text);
        // The class is the same for administrators; only the empty quota user sets them apart.
        auto* home = dynamic_cast<QuotaHomeFileSys*>(made.Get());
        ASSERT_NE(home, nullptr);
        EXPECT_EQ(S(home->QuotaUser()), row.quotaUser) << row.admin << " " << row.quota;
    }
}

TEST_F(SessionFs, AHomeIsConnectedWithItsFolderAsTheRootAndLinksStayInside) {
    KrSessionFsState state;
    Err e;
    ASSERT_TRUE(Connect(Alice(), u"qhome://S0", state, e)) << S(e.text);
    enum Op { List, Info, MakeDir };
    // Code 7 is for paths that leave the home or are written in a refused form: "/alice/./doc.txt"
    // is refused although it would end inside. Code 6 is for a first part that names no home of
    // this session, so "/bob/secret.txt" fails without reaching bob's folder. Links to places
    // inside work for listing, reading and making folders.
    struct Row {
        const char* path;
        Op op;
        DWORD code; // 0: works
    } rows[] = {
        {"/alice/to-root", List, 7},
        {"/alice/to-etc", List, 7},
        {"/alice/to-etc/passwd", Info, 7},
        {"/alice/to-bob", List, 7},
        {"/alice/to-bob/planted", MakeDir, 7},
        {"/alice/up-bob", List, 7},
        {"/alice/up-bob/secret.txt", Info, 7},
        {"/alice/up-up", List, 7},
        {"/alice/deep-up/planted", MakeDir, 7},
        {"/alice/in-sub", List, 0},
        {"/alice/in-sub/inner.txt", Info, 0},
        {"/alice/in-sub/made", MakeDir, 0},
        {"/alice/sub", List, 0},
        // The home file system's own refusals, seen through the session.
        {"/alice/../bob/secret.txt", Info, 7},
        {"/alice/./doc.txt", Info, 7},
        {"/alice/sub\\..\\..\\bob", List, 7},
        {"/file:///etc", List, 6},
        {"/bob/secret.txt", Info, 6},
    };
    for (const Row& row : rows) {
        const CStringW path = P(row.path);
        bool ok = false;
        Err r;
        if (row.op == List) {
            CNerList<NerFileInfo> items;
            ok = state.m_pFS->ListDir(path, items, r.code, r.text);
        } else if (row.op == Info) {
            NerFileInfo info;
            ok = state.m_pFS->GetInfo(path, info, r.code, r.text);
        } else {
            // Really makes the folder when it is allowed. All rows share one session and one tree,
            // and the disk is looked at after the loop.
            ok = state.m_pFS->MakeFolder(path, r.code, r.text);
        }
        EXPECT_EQ(ok, row.code == 0) << row.path << ": " << S(r.text);
        if (row.code != 0)
            EXPECT_EQ(r.code, row.code) << row.path << ": " << S(r.text);
    }
    // A zero character inside a name.
    NerFileInfo info;
    Err r;
    // "/alice/doc.txt" has 14 characters; with the zero and the "x" there are 16. The length must
    // be given, or the string would end at the zero and name a file that exists.
    EXPECT_FALSE(state.m_pFS->GetInfo(CStringW(u"/alice/doc.txt\0x", 16), info, r.code, r.text));
    EXPECT_EQ(r.code, 7u) << S(r.text);
    // A refusal alone would not show that nothing was made, so bob's folder is checked on the
    // disk. The folder made through "in-sub" must in turn lie in sub.
    EXPECT_FALSE(std::filesystem::exists(Tmp("/homes/bob/planted")));
    EXPECT_TRUE(std::filesystem::is_directory(Tmp("/homes/alice/sub/made")));

    // The target's root is the home folder itself, not the computer's root with a prefix.
    KrFileSys* target = state.m_pFS->GetTargetFileSys();
    // A different object shows that there is a file system below the home's; its root is what the
    // next line looks at.
    ASSERT_NE(target, state.m_pFS.Get());
    EXPECT_EQ(S(target->GetRootDir()), Tmp("/homes/alice"));
}

TEST_P(SessionFsFromEither, GuardsKeepTheQuotaFileAndTheServersFilesAway) {
    // The wide home covers the whole temporary folder and is named after it, so srv, tls and both
    // homes are ordinary paths inside it.
    const std::string whole = "/" + TmpName();
    NerFileServerAccount wide = Home(Tmp());
    wide.m_bProtectSystem = false; // the server's files are refused whatever this says
    // The same home for an administrator, who may read and write the server's files that the
    // ordinary account is refused.
    const NerFileServerAccount wideAdmin = Home(Tmp(), true);
    NerFileServerAccount readOnly = Alice();
    readOnly.m_bReadOnly = true;
    const NerFileServerAccount alice = Alice();
    // The quota file is matched through a double slash, in capitals and through the link "q", but
    // only at the top of the home: "/alice/sub/.htaccess" may be written, and reading the real one
    // is allowed. Folders above a server file are refused for writing only, so "/tls" can be read
    // but the key in it cannot, while "/srv" is closed to both. Code 9 is a read-only account, 7 a
    // guard.
    struct Row {
        const NerFileServerAccount* account;
        std::string path;
        bool write;
        DWORD code; // 0: allowed
    } rows[] = {
        {&alice, "/alice/.htaccess", true, 7},
        {&alice, "/alice//.htaccess", true, 7},
        {&alice, "/alice/.HTACCESS", true, 7},
        {&alice, "/alice/q", true, 7},
        {&alice, "/alice", true, 0},
        {&alice, "/alice/.htaccess", false, 0},
        {&alice, "/alice/sub/.htaccess", true, 0},
        {&alice, "/alice/doc.txt", true, 0},
        {&alice, "/alice/new.txt", true, 0},
        {&readOnly, "/alice/doc.txt", true, 9},
        {&readOnly, "/alice/doc.txt", false, 0},
        {&wide, whole + "/srv/users.tix", false, 7},
        {&wide, whole + "/srv/settings.tix", true, 7},
        {&wide, whole + "/srv", false, 7},
        {&wide, whole + "/srv/htpass/alice", false, 7},
        {&wide, whole + "/srv/new-file", true, 7},
        {&wide, whole + "/tls/server.key", false, 7},
        {&wide, whole + "/key-link", false, 7},
        {&wide, whole + "/tls", true, 7},
        {&wide, whole, true, 7},
        {&wide, whole + "/tls", false, 0},
        {&wide, whole + "/homes/alice/doc.txt", true, 0},
        {&wide, whole + "/homes/bob/secret.txt", false, 0},
        {&wideAdmin, whole + "/srv/users.tix", false, 0},
        {&wideAdmin, whole + "/srv/users.tix", true, 0},
        {&wideAdmin, whole + "/tls/server.key", false, 0},
    };
    for (const Row& row : rows) {
        // A fresh session for each row, since the accounts differ.
        KrSessionFsState state;
        Err e;
        ASSERT_TRUE(ConnectEither(*row.account, state, e)) << S(e.text);
        const CStringW path = P(Above() + row.path);
        // These calls only judge the path; no file is opened, so rows that allow a write change
        // nothing on the disk.
        const bool ok = row.write ? KrCheckSessionWriteAllowed(*row.account, state, path, e.code, e.text)
                                  : KrCheckSessionReadAllowed(*row.account, state, path, e.code, e.text);
        const std::string what = S(row.account->m_sHomeFolder) +
                                 (row.account->m_bIsAdmin ? " (admin) " : " ") +
                                 (row.write ? "write " : "read ") + row.path;
        EXPECT_EQ(ok, row.code == 0) << what << ": " << S(e.text);
        if (row.code != 0)
            EXPECT_EQ(e.code, row.code) << what << ": " << S(e.text);
    }
}

// testing::Bool() runs each guard test twice; the lambda ends the test's name with "homes" or
// "top" in place of an index.
INSTANTIATE_TEST_SUITE_P(HomesAndTop, SessionFsFromEither, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "top" : "homes"; });

TEST_F(SessionFs, TheHomesRootCannotBeRemovedWithItsQuotaFile) {
    KrSessionFsState state;
    Err e;
    ASSERT_TRUE(Connect(Alice(), u"qhome://S0", state, e)) << S(e.text);
    Err r;
    // Removing or moving the home as a whole would take the quota file along without ever naming
    // it, so the home's root is refused. The slash at the end of "/alice/" must not get round
    // this.
    EXPECT_FALSE(state.m_pFS->DeleteFolder(u"/alice", r.code, r.text));
    EXPECT_FALSE(state.m_pFS->MoveFolder(u"/alice", u"/alice/moved", r.code, r.text));
    EXPECT_FALSE(state.m_pFS->MoveFolder(u"/alice/", u"/alice/sub/moved", r.code, r.text));
    EXPECT_EQ(testutil::ReadAll(Tmp("/homes/alice/.htaccess")), "quota 1000000\n");
}

TEST_F(SessionFs, WithoutAFileSystemNothingGoes) {
    KrSessionFsState state;
    const NerFileServerAccount alice = Alice();
    Err e;
    // The state is new and holds no file system. The path would be allowed for alice in a
    // connected session, so the 14 comes from the missing connection and not from a guard.
    EXPECT_FALSE(KrCheckSessionFsConnected(state, e.code, e.text));
    EXPECT_EQ(e.code, 14u);
    EXPECT_EQ(S(e.text), "File System is Not connected");
    for (bool write : {false, true}) {
        Err r;
        EXPECT_FALSE(write ? KrCheckSessionWriteAllowed(alice, state, u"/alice/doc.txt", r.code, r.text)
                           : KrCheckSessionReadAllowed(alice, state, u"/alice/doc.txt", r.code, r.text));
        EXPECT_EQ(r.code, 14u);
    }
}

TEST_F(SessionFs, AnAdministratorsComputerRootIsUnderProtectSystem) {
    NerFileServerAccount admin;
    admin.m_sUserID = u"boss";
    admin.m_bIsAdmin = true;
    // A copy that differs from admin only in the flag, so a different answer for the same path can
    // only come from m_bProtectSystem.
    NerFileServerAccount careless = admin;
    careless.m_bProtectSystem = false;
    // Writes to system paths and to "/" itself are refused while reads pass. The temporary folder
    // is no system folder, so writing there is allowed. The "/etc/passwd" row marked as allowed is
    // judged only; the test never writes to it.
    struct Row {
        const NerFileServerAccount* account;
        std::string path;
        bool write;
        bool allowed;
    } rows[] = {
        {&admin, "/etc/passwd", true, false},
        {&admin, "/usr/bin/new", true, false},
        {&admin, "/", true, false},
        {&admin, "/etc/passwd", false, true},
        {&admin, Tmp("/new.txt"), true, true},
        {&admin, Tmp("/srv/users.tix"), false, true},
        {&careless, "/etc/passwd", true, true},
    };
    for (const Row& row : rows) {
        KrSessionFsState state;
        Err e;
        ASSERT_TRUE(Connect(*row.account, u"file:///", state, e)) << S(e.text);
        // An administrator without a home folder works on the computer's root, so paths in this
        // session are the computer's own.
        EXPECT_FALSE(state.m_bHomeMode);
        const CStringW path = P(row.path);
        const bool ok = row.write ? KrCheckSessionWriteAllowed(*row.account, state, path, e.code, e.text)
                                  : KrCheckSessionReadAllowed(*row.account, state, path, e.code, e.text);
        EXPECT_EQ(ok, row.allowed) << row.path << ": " << S(e.text);
        if (!row.allowed) {
            EXPECT_EQ(e.code, 7u);
            EXPECT_EQ(S(e.text).rfind("Skip operation that would damage system: ", 0), 0u) << S(e.text);
        }
    }
}

TEST_F(SessionFs, AHomeOnASystemFolderIsJudgedWhereItsPathsLand) {
    // The home is named "etc" after its folder, so "/etc/kr-new-file" means that home and a file
    // in it. It only looks like the computer's path; the check has to follow it to the home's
    // target.
    NerFileServerAccount guarded = Home("/etc");
    NerFileServerAccount careless = guarded;
    careless.m_bProtectSystem = false;
    struct Row {
        const NerFileServerAccount* account;
        const char16_t* path;
        bool write;
        bool allowed;
    } rows[] = {
        {&guarded, u"/etc/kr-new-file", true, false},
        {&guarded, u"/etc/hostname", false, true},
        {&careless, u"/etc/kr-new-file", true, true},
    };
    for (const Row& row : rows) {
        KrSessionFsState state;
        Err e;
        ASSERT_TRUE(Connect(*row.account, u"qhome://S0", state, e)) << S(e.text);
        const bool ok = row.write ? KrCheckSessionWriteAllowed(*row.account, state, row.path, e.code, e.text)
                                  : KrCheckSessionReadAllowed(*row.account, state, row.path, e.code, e.text);
        EXPECT_EQ(ok, row.allowed) << S(row.path) << ": " << S(e.text);
        if (!row.allowed)
            EXPECT_EQ(S(e.text), "Skip operation that would damage system: file:///etc/kr-new-file");
    }
}

TEST_F(SessionFs, ANewHomeBelongsToTheAccountsSystemUser) {
    // Only root may give a folder to another user, so without root the test stops here with a
    // failure and is not skipped.
    ASSERT_EQ(::geteuid(), 0u) << "giving a folder away needs a root test run";
    NerAccount nobody;
    ASSERT_TRUE(NerLookupUserByName("nobody", nobody));
    struct stat st;
    Err e;
    ASSERT_TRUE(KrCreateUserHomeFolder(P(Tmp("/homes/carol")), u"nobody", e.code, e.text)) << S(e.text);
    ASSERT_EQ(::stat(Tmp("/homes/carol").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The folder is made by root, so this owner can only come from the change to the named user.
    EXPECT_EQ(st.st_uid, nobody.uid);
    // A folder that exists is left as it is.
    ASSERT_TRUE(KrCreateUserHomeFolder(P("file://" + Tmp("/homes/bob")), u"nobody", e.code, e.text))
        << S(e.text);
    ASSERT_EQ(::stat(Tmp("/homes/bob").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // Without an owner the server keeps it.
    ASSERT_TRUE(KrCreateUserHomeFolder(P(Tmp("/homes/dave")), u"", e.code, e.text)) << S(e.text);
    ASSERT_EQ(::stat(Tmp("/homes/dave").c_str(), &st), 0);
    // An empty owner name is no error: the folder is made and stays with the user the process runs
    // as, here uid 0.
    EXPECT_EQ(st.st_uid, 0u);
    Err r;
    // No file system is registered for this scheme, so the call fails before any folder or owner
    // comes into play.
    EXPECT_FALSE(KrCreateUserHomeFolder(u"nosuch://x/y", u"nobody", r.code, r.text));
    EXPECT_EQ(r.code, 14u);
    EXPECT_EQ(S(r.text), "No file system for home path");
    EXPECT_FALSE(KrCreateUserHomeFolder(P(Tmp("/homes/eve")), u"no-such-user-kr39", r.code, r.text));
    // Only the beginning is fixed; the reason after it is left open. An owner that cannot be found
    // makes the whole call fail, unlike the empty name above.
    EXPECT_EQ(S(r.text).rfind("Cannot set home folder owner: ", 0), 0u) << S(r.text);
}
