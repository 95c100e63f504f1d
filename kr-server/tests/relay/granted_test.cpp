// Relayed sessions of other users: a share ticket's folders (only those inside the account's
// own folders), the session bound to its client, and a share session that sees nothing but its
// granted folders, their read-only flag kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "kr-server/relay/receiver.h"
#include "kr-server/tests/support/verb_session.h"
#include "portable/system/ner-textconv.h"

namespace {

// One record of the mediator's answer.
std::string Record(const std::string& name, const std::string& path, bool readOnly) {
    return "[U:3:ann|c:2:pc|p:" + std::to_string(path.size()) + ":" + path + "|n:" + std::to_string(name.size()) +
           ":" + name + "|r=" + (readOnly ? "1" : "0") + "|]";
}

class Granted : public verbtest::VerbSession {};

TEST_F(Granted, OnlyFoldersInsideTheAccountsOwnFoldersAreGranted) {
    const std::string home = Path("alice");
    NerFileServerAccount mapped;
    mapped.m_sUserID = u"carl";
    mapped.m_HomeMap.SetAt(u"m", NER::NerUtf8ToWide(CStringA(("w" + Path("mapped")).c_str())));
    NerFileServerAccount admin = m_admin;
    NerFileServerAccount bare;
    bare.m_sUserID = u"dora";
    struct Case {
        const char* what;
        const NerFileServerAccount* account;
        std::string body;
        std::map<std::string, std::string> granted;
    } const cases[] = {
        {"inside the home, both flags", &m_alice,
         Record("docs", home + "/docs", false) + Record("ro", home + "/ro", true),
         {{"docs", "w" + home + "/docs"}, {"ro", "R" + home + "/ro"}}},
        {"the home itself, a trailing slash", &m_alice, Record("all", home + "/", false), {{"all", "w" + home}}},
        {"the same name twice: the second holds", &m_alice,
         Record("d", home + "/a", false) + Record("d", home + "/b", true), {{"d", "R" + home + "/b"}}},
        {"outside the home", &m_alice, Record("etc", "/etc", false), {}},
        {"a neighbour sharing the prefix", &m_alice, Record("n", home + "x", false), {}},
        {"climbing out", &m_alice, Record("up", home + "/../", false), {}},
        {"relative", &m_alice, Record("rel", "alice/docs", false), {}},
        {"inside a mapped folder", &mapped, Record("m1", Path("mapped") + "/one", true),
         {{"m1", "R" + Path("mapped") + "/one"}}},
        {"outside the mapped folders", &mapped, Record("h", home, false), {}},
        {"an administrator without homes", &admin, Record("e", "/etc", true), {{"e", "R/etc"}}},
        {"an account without any folder", &bare, Record("h", home, false), {}},
        {"an empty answer", &m_alice, "", {}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> granted{{"stale", "w/"}};
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrGrantedFoldersOf(CStringA(c.body.c_str()), *c.account, granted, eErr, sErr))
            << c.what << ": " << testutil::A(NER::NerWideToUtf8(sErr));
        EXPECT_EQ(granted, c.granted) << c.what;
    }
    std::map<std::string, std::string> granted;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NER::KrGrantedFoldersOf("[p:5:/docs|n:4:", m_alice, granted, eErr, sErr)) << "a broken record";
}

TEST_F(Granted, AShareSessionSeesOnlyItsFoldersAndCannotWriteAReadOnlyOne) {
    std::filesystem::create_directories(Path("alice/docs"));
    std::filesystem::create_directories(Path("alice/ro"));
    CStringA bound;
    DWORD eErr = 0;
    CStringW sErr;
    m_account = m_alice;
    m_state.Reset();
    const std::string body = Record("docs", Path("alice/docs"), false) + Record("ro", Path("alice/ro"), true);
    ASSERT_TRUE(NER::KrApplyConfirmedTicket(m_alice, m_state, bound, "bob", CStringA(body.c_str()), eErr, sErr));
    EXPECT_EQ(testutil::A(bound), "bob");
    EXPECT_TRUE(m_state.m_bShareSession);

    // Not the account's computer root, not even for an administrator's account.
    NerFileServerAccount admin = m_admin;
    m_account = admin;
    Run("Connect", "file:///");
    EXPECT_NE(m_txn.m_nStatus, 200) << Answer();
    m_account = m_alice;
    Run("Connect", "qhome://S0");
    ASSERT_EQ(m_txn.m_nStatus, 200) << Answer();
    struct Step {
        const char* path;
        bool made;
    } const steps[] = {{"/docs/new", true}, {"/ro/new", false}, {"/sub", false}, {"/alice/sub/x", false}};
    for (const Step& s : steps) {
        Run("MakeFolder", s.path);
        EXPECT_EQ(m_txn.m_nStatus == 201, s.made) << s.path << ": " << Answer();
    }
    EXPECT_TRUE(std::filesystem::is_directory(Path("alice/docs/new")));
    EXPECT_FALSE(std::filesystem::exists(Path("alice/ro/new")));
    EXPECT_FALSE(std::filesystem::exists(Path("alice/sub/x")));
    EXPECT_FALSE(std::filesystem::exists(Path("alice/docs/sub")));

    // Another client cannot take over the session, even with a ticket the mediator confirmed.
    EXPECT_FALSE(NER::KrApplyConfirmedTicket(m_alice, m_state, bound, "eve", "", eErr, sErr));
    EXPECT_EQ(eErr, 9u);
    EXPECT_EQ(testutil::A(bound), "bob");
    EXPECT_EQ(m_state.m_grantedFolders.size(), 2u);
}

TEST_F(Granted, TheAccountsOwnUserWorksWithTheAccountsFolders) {
    CStringA bound;
    DWORD eErr = 0;
    CStringW sErr;
    m_account = m_alice;
    m_state.Reset();
    ASSERT_TRUE(NER::KrApplyConfirmedTicket(m_alice, m_state, bound, "Alice",
                                            CStringA(Record("x", Path("alice/sub"), true).c_str()), eErr, sErr));
    EXPECT_FALSE(m_state.m_bShareSession);
    EXPECT_TRUE(m_state.m_grantedFolders.empty());
    Run("Connect", "qhome://S0");
    ASSERT_EQ(m_txn.m_nStatus, 200) << Answer();
    Run("MakeFolder", "/alice/sub/mine");
    EXPECT_EQ(m_txn.m_nStatus, 201) << Answer();
    EXPECT_TRUE(std::filesystem::is_directory(Path("alice/sub/mine")));
}

// A new ticket of the same client with another grant: the session never goes on with the
// folders of the old one; once it connects again it sees the new grant, read-only flags included.
TEST_F(Granted, ATicketChangedMidSessionNeverKeepsTheOldFolders) {
    for (const char* folder : {"alice/docs", "alice/ro", "alice/new"})
        std::filesystem::create_directories(Path(folder));
    CStringA bound;
    DWORD eErr = 0;
    CStringW sErr;
    m_account = m_alice;
    m_state.Reset();
    const std::string first = Record("docs", Path("alice/docs"), false) + Record("ro", Path("alice/ro"), true);
    ASSERT_TRUE(NER::KrApplyConfirmedTicket(m_alice, m_state, bound, "bob", CStringA(first.c_str()), eErr, sErr));
    Run("Connect", "qhome://S0");
    ASSERT_EQ(m_txn.m_nStatus, 200) << Answer();
    Run("MakeFolder", "/docs/before");
    ASSERT_EQ(m_txn.m_nStatus, 201) << Answer();

    // The second ticket takes "docs" away, makes "ro" writable and adds "new".
    const std::string second = Record("ro", Path("alice/ro"), false) + Record("new", Path("alice/new"), false);
    ASSERT_TRUE(NER::KrApplyConfirmedTicket(m_alice, m_state, bound, "bob", CStringA(second.c_str()), eErr, sErr));
    struct Step {
        const char* verb;
        const char* path;
        int status; // 0: anything but success
    } const steps[] = {
        {"MakeFolder", "/docs/after", 0},   // the old file system is gone
        {"ListFolder", "/docs", 0},
        {"Connect", "qhome://S0", 200},
        {"MakeFolder", "/docs/again", 0},  // no longer granted
        {"MakeFolder", "/ro/now", 201},    // writable now
        {"MakeFolder", "/new/x", 201},     // granted now
    };
    for (const Step& st : steps) {
        Run(st.verb, st.path);
        if (st.status == 0)
            EXPECT_GE(m_txn.m_nStatus, 300) << st.verb << " " << st.path << ": " << Answer();
        else
            EXPECT_EQ(m_txn.m_nStatus, st.status) << st.verb << " " << st.path << ": " << Answer();
    }
    EXPECT_FALSE(std::filesystem::exists(Path("alice/docs/after")));
    EXPECT_FALSE(std::filesystem::exists(Path("alice/docs/again")));
    EXPECT_TRUE(std::filesystem::is_directory(Path("alice/ro/now")));
    EXPECT_TRUE(std::filesystem::is_directory(Path("alice/new/x")));
}

// When its worker ends the session's file system sleeps (and the next verb wakes it), unless the
// client disconnected: then it is closed.
TEST_F(Granted, AnEndedWorkerPutsTheFileSystemToSleepOrClosesItAfterADisconnect) {
    ConnectHome();
    ASSERT_TRUE(m_state.m_pFS);
    NER::KrEndRelayedSessionFs(m_state, false, "s1");
    ASSERT_TRUE(m_state.m_pFS);
    EXPECT_TRUE(m_state.m_pFS->m_bSleeping);
    Run("ListDir", "/alice");
    EXPECT_EQ(m_txn.m_nStatus, 200) << Answer();
    EXPECT_FALSE(m_state.m_pFS->m_bSleeping);

    NER::KrEndRelayedSessionFs(m_state, true, "s1");
    EXPECT_FALSE(m_state.m_pFS);
    Run("ListDir", "/alice");
    EXPECT_NE(m_txn.m_nStatus, 200) << Answer();
}

} // namespace
