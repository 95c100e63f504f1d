// Direct sessions on a file port served in the test process, so that the test sees the records:
// nothing is kept for a request that has not logged in, and an account deleted from the
// server's table loses its sessions at its next request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/direct-session.h"
#include "kr-server/core/servers.h"
#include "kr-server/core/session.h"
#include "kr-server/core/user-check.h"
#include "kr-server/tests/support/file_systems.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/wrap/WrapFileSysMakers.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

class InProcessPort : public testing::Test {
protected:
    void SetUp() override {
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(krservertest::InstallSessionFileSystems(eErr, sErr));
        NerAuthThrottleClear();
        KrResetHtpassFolderCache();
        KrDropSessionRecords();
        std::filesystem::create_directories(m_tmp.Path("home"));
        {
            NerFileServer& model = KrServer().m_model;
            CNerLockGuard guard(&model.GetLock());
            model.m_Accounts.RemoveAll();
            model.m_Settings = NerFileServerSettings();
            NerFileServerAccount alice;
            alice.m_sUserID = u"alice";
            alice.m_sPassword = u"Pass-Word-51";
            alice.m_sHomeFolder = NerUtf8ToWide(CStringA(m_tmp.Path("home").c_str()));
            model.m_Accounts.SetAt(alice.m_sUserID, alice);
        }
        auto* pServer = new KrMainAcceptServer("FileServer");
        pServer->m_pServer = &KrServer();
        pServer->m_bDynamicPort = true;
        pServer->m_bLoopbackOnly = true;
        m_root.AddServer(pServer);
        ASSERT_TRUE(m_root.BindAll(false, eErr, sErr));
        ASSERT_TRUE(m_root.StartAll(eErr, sErr));
        m_port = static_cast<int>(pServer->m_nPort);
    }
    void TearDown() override {
        m_root.StopAll(u"the test");
        m_root.WaitAll();
        KrDropSessionRecords();
        NerFileServer& model = KrServer().m_model;
        CNerLockGuard guard(&model.GetLock());
        model.m_Accounts.RemoveAll();
        KrFileSysDone();
    }

    // One request of session s1 on a connection of its own; the status and reason line.
    std::string Send(const std::string& verb, const std::string& uri, int seq, bool login,
                     const std::string& password = "Pass-Word-51") {
        const std::string file = m_tmp.Path("case.json");
        testutil::WriteAll(file, "[{\"name\": \"r\", \"requests\": [{\"verb\": \"" + verb +
                                     "\", \"uri\": \"" + uri + "\", \"seq\": " + std::to_string(seq) +
                                     ", \"session\": \"s1\", \"auth\": \"" +
                                     (login ? "alice:" + password : "") +
                                     "\", \"headers\": {\"user\": \"alice\"}, \"show\": true}]}]");
        testpeer::TestProgram program;
        if (!program.Start({"python3",
                            std::string(KR_SOURCE_ROOT) + "/kr-server/tests/support/file_port_client.py",
                            std::to_string(m_port), file}))
            return "cannot start";
        std::string line, out;
        while (program.ReadLine(line, 60000))
            out += line;
        program.Wait(60000);
        return out.substr(0, out.find(" |"));
    }
    size_t Sessions() {
        CNerLockGuard guard(&KrDirectUsers().Lock());
        DirectOrReceiverUser* pUser = KrDirectUsers().Find(u"alice");
        if (pUser == nullptr)
            return 0;
        CNerLockGuard userGuard(&pUser->m_cs);
        return pUser->m_sessions.size();
    }
    bool HasRecord() {
        CNerLockGuard guard(&KrDirectUsers().Lock());
        return KrDirectUsers().Find(u"alice") != nullptr;
    }

    testutil::TempFolder m_tmp{"kr-direct"};
    KrServerTreeRoot m_root;
    int m_port = 0;
};

TEST_F(InProcessPort, RecordsComeAfterTheLoginAndGoWithTheAccount) {
    EXPECT_EQ(Send("Connect", "qhome://S0", 1, false), "r 401 Unauthorized");
    EXPECT_FALSE(HasRecord());
    EXPECT_EQ(Send("Connect", "qhome://S0", 1, true), "r 200 Connected");
    EXPECT_EQ(Sessions(), 1u);
    const std::string wrongPassword = Send("GetInfo", "/", 2, true, "Not-Her-Password");
    EXPECT_EQ(wrongPassword, "r 401 Unauthorized: Basic Auth for User alice: incorrect password");
    CStringW sErr;
    ASSERT_TRUE(KrServer().DeleteUser(u"alice", sErr));
    // A caller that has not logged in learns nothing of which ids exist: an id of no account is
    // refused as a wrong password is.
    EXPECT_EQ(Send("GetInfo", "/", 2, true), wrongPassword);
    EXPECT_EQ(Sessions(), 0u);
}

} // namespace

namespace {

// Stored answers keep within their budget by giving up the bodies of older positioned reads
// only: a listing, a read at the handle's own position and the newest answers stay whole.
TEST(StoredAnswers, OlderPositionedReadsGiveUpTheirBodies) {
    KrServerSession session;
    struct Stored {
        const char* verb;
        int kib;
        bool kept;
    } stored[] = {
        {"ListDir", 200, true},        {"ReadBufPosn", 64, false}, {"ReadBuf", 64, true},
        {"ReadBufCrcPosn", 64, false}, {"ReadBufPosn", 64, false}, {"ReadBufPosn", 1, false},
        {"ReadBufPosn", 64, false},    {"ReadBufPosn", 20, true},  {"ReadBufPosn", 40, true},
    };
    static_assert(kKrStoredAnswerBytes == 64 * 1024, "the table's sizes are the budget's");
    int seq = 0;
    for (const Stored& s : stored) {
        auto t = std::make_unique<KrDirectTransaction>();
        t->m_txn.m_sMethod = s.verb;
        t->m_txn.m_sRespBody = CStringA('b', s.kib * 1024);
        t->m_bResponseReady = true;
        session.m_transactions[++seq] = std::move(t);
        KrTrimStoredAnswers(session);
    }
    // Still being computed: never touched.
    auto running = std::make_unique<KrDirectTransaction>();
    running->m_txn.m_sMethod = "ReadBufPosn";
    session.m_transactions[++seq] = std::move(running);
    KrTrimStoredAnswers(session);

    size_t expected = 0;
    seq = 0;
    for (const Stored& s : stored) {
        const auto& t = static_cast<const KrDirectTransaction&>(*session.m_transactions[++seq]);
        EXPECT_EQ(t.m_bBodyDropped, !s.kept) << seq << " " << s.verb;
        EXPECT_EQ(t.m_txn.m_sRespBody.GetLength(), s.kept ? s.kib * 1024 : 0) << seq << " " << s.verb;
        if (s.kept)
            expected += static_cast<size_t>(s.kib) * 1024;
    }
    EXPECT_EQ(KrStoredAnswerBytes(session), expected);
}

} // namespace
