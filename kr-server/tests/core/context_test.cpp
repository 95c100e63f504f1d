// The server context's account operations with their refusals, the administrators' list, and
// the masked settings dump.
#include <gtest/gtest.h>

#include <string>

#include "kr-server/core/context.h"
#include "kr-server/core/start.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using sockettest::S;
using testutil::A;

NerFileServerAccount Account(const char16_t* id, bool admin) {
    NerFileServerAccount account;
    account.m_sUserID = id;
    account.m_bIsAdmin = admin;
    return account;
}

// KrServer() gives the same server object to every test, so accounts added by one test would still
// be there in the next. Each test starts from an empty table.
class Context : public ::testing::Test {
protected:
    void SetUp() override {
        // The guard holds the model's lock while the table is emptied and lets go when SetUp
        // returns, before the test makes its own calls.
        CNerLockGuard guard(&KrServer().m_model.GetLock());
        KrServer().m_model.m_Accounts.RemoveAll();
    }
};

TEST_F(Context, AccountOperationsRefuseWhatTheTableDoesNotHold) {
    KrServerContext& server = KrServer();
    CStringW sErr;
    EXPECT_FALSE(server.SetUser(u"ghost", Account(u"ghost", false), sErr));
    EXPECT_EQ(S(sErr), "Cannot set User ghost that is not found");
    EXPECT_FALSE(server.DeleteUser(u"ghost", sErr));
    EXPECT_EQ(S(sErr), "User 'ghost' not found");
    NerFileServerAccount out;
    EXPECT_FALSE(server.GetUser(u"ghost", out, sErr));
    EXPECT_EQ(S(sErr), "User ghost not found");

    ASSERT_TRUE(server.AddUser(Account(u"a", false), sErr));
    // A second add of the same id is refused even though the admin flag differs; changing an
    // existing account goes through SetUser.
    EXPECT_FALSE(server.AddUser(Account(u"a", true), sErr));
    ASSERT_TRUE(server.SetUser(u"a", Account(u"a", true), sErr));
    ASSERT_TRUE(server.GetUser(u"a", out, sErr));
    EXPECT_TRUE(out.m_bIsAdmin);
    // Ids are exact: another case is another user.
    EXPECT_FALSE(server.GetUser(u"A", out, sErr));
}

TEST_F(Context, TheAdministratorsListLeavesTheLocalSetUpAccountOut) {
    KrServerContext& server = KrServer();
    CStringW sErr;
    EXPECT_EQ(S(server.ListUserIds()), "");
    ASSERT_TRUE(server.AddUser(Account(u"user", false), sErr));
    // This account has the admin flag just like "a" and "b" below, so the list has to leave it out
    // by its id. "user" is missing for the other reason, the flag.
    ASSERT_TRUE(server.AddUser(Account(u"MJYV_yanjq_oh_gj", true), sErr));
    EXPECT_EQ(S(server.ListUserIds()), "");
    ASSERT_TRUE(server.AddUser(Account(u"a", true), sErr));
    ASSERT_TRUE(server.AddUser(Account(u"b", true), sErr));
    const std::string ids = S(server.ListUserIds());
    // The order of the ids is not promised, so both are accepted.
    EXPECT_TRUE(ids == "a,b" || ids == "b,a") << ids;
}

TEST(SettingsDump, SecretValuesAreMaskedPathsAndTheRestStay) {
    // The setting's name decides, also inside the nested block. SSLPrivateKeyPath and
    // LimitedAccountPasswordFile contain words that suggest a secret, but their values are paths
    // and must stay readable.
    const CStringA text = "<ServerSettings>\n"
                          "LogLevel = 4\n"
                          "SSLPrivateKeyPath = \"/etc/kr/key.pem\"\n"
                          "LimitedAccountPasswordFile = \"/etc/kr/limited\"\n"
                          "ProxyServer = <ProxyServer>\n"
                          "  UserID = \"proxy-user\"\n"
                          "  Password = \"proxy-secret\"\n"
                          "  ApiToken = \"tok-123\"\n"
                          "  SharedKey = \"k-456\"\n"
                          "  EmptyPassword = \"\"\n"
                          "</ProxyServer>\n"
                          "</ServerSettings>\n";
    const std::string masked = A(KrMaskSecretsInTix(text));
    for (const char* secret : {"proxy-secret", "tok-123", "k-456"})
        EXPECT_EQ(masked.find(secret), std::string::npos) << secret << " in\n" << masked;
    // A secret that is set becomes "...", while an empty one stays "", so the dump still shows
    // whether a value was given. The strings include indentation and line end, which proves the
    // layout is kept too.
    for (const char* kept :
         {"LogLevel = 4\n", "SSLPrivateKeyPath = \"/etc/kr/key.pem\"\n",
          "LimitedAccountPasswordFile = \"/etc/kr/limited\"\n", "  UserID = \"proxy-user\"\n",
          "  Password = \"...\"\n", "  EmptyPassword = \"\"\n", "</ServerSettings>\n"})
        EXPECT_NE(masked.find(kept), std::string::npos) << kept << " not in\n" << masked;
}

} // namespace

// A restart asked of a server that runs or sleeps is taken; one asked after a stop (a signal that
// came while a settings change was answered) leaves the stop, or the server started again and the
// stop was lost until the service manager killed it.
TEST(ServerRunState, ARestartIsTakenWhileTheServerRunsAndNeverOverAStop) {
    struct Case {
        uint32_t before;
        bool taken;
        uint32_t after;
    };
    // Asking again while a restart is pending is taken and changes nothing; only the stopped state
    // turns the request down.
    const Case cases[] = {
        {NER::kKrRunRunning, true, NER::kKrRunRestart},
        {NER::kKrRunSleeping, true, NER::kKrRunRestart},
        {NER::kKrRunRestart, true, NER::kKrRunRestart},
        {NER::kKrRunStopped, false, NER::kKrRunStopped},
    };
    for (const Case& c : cases) {
        // A model and context of its own for each case keep these run states away from the shared
        // KrServer().
        NER::NerFileServer model;
        NER::KrServerContext server(model);
        server.SetRunState(c.before);
        // The answer and the state are checked separately, since a refusal that still changed the
        // state would lose the stop.
        EXPECT_EQ(server.AskRestart(), c.taken) << c.before;
        EXPECT_EQ(server.GetRunState(), c.after) << c.before;
    }
}
