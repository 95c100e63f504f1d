// Direct sessions on a ticket of the mediator, against a running kr-server and the mediator
// stand-in: another user's share ticket works only in the folders it grants (inside the
// account's own, read-only ones kept read-only), the session stays bound to its client, every
// refused ticket runs nothing, and the account's own ticket gets the account's own folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kr-server/tests/support/relay_peer.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/formats/ner-crypt.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using relaytest::Conn;
using relaytest::Reply;

std::string Hash(const std::string& user, const std::string& password) {
    return NER::NerMd5Hex(CStringA((user + ":Pelgrove Lanterns:" + password).c_str())).GetString();
}

// One record of the mediator's answer, as JSON text inside the stub's state.
std::string Grant(const std::string& name, const std::string& path, bool readOnly) {
    return "[p:" + std::to_string(path.size()) + ":" + path + "|n:" + std::to_string(name.size()) + ":" + name +
           "|r=" + (readOnly ? "1" : "0") + "|]";
}

// Every entry under the folder with its contents: what a refused request must leave alone.
std::string Snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        entries[it->path().string()] = it->is_regular_file() ? krservertest::ReadFile(it->path().string()) : "/";
    std::string all;
    for (const auto& [path, what] : entries)
        all += path + "=" + what + "\n";
    return all;
}

class DelegatedSession : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        const std::string t = m_server.Folder();
        m_home = t + "/homes/erin";
        for (const char* dir : {"homes/erin/docs", "homes/erin/ro", "homes/erin/private", "sentinel"})
            std::filesystem::create_directories(t + "/" + dir);
        testutil::WriteAll(m_home + "/docs/a.txt", "shared text");
        testutil::WriteAll(m_home + "/ro/b.txt", "read-only text");
        testutil::WriteAll(m_home + "/private/c.txt", "erin's own");
        testutil::WriteAll(t + "/sentinel/keep.txt", "not erin's");
        // bob's ticket grants two of erin's folders and one that is not hers; carl's one folder.
        const std::string bobs = Grant("docs", m_home + "/docs", false) + Grant("ro", m_home + "/ro", true) +
                                 Grant("elsewhere", t + "/sentinel", false);
        const std::string state =
            R"({"accounts": {"erin": {"hash": ")" + Hash("erin", "Erin-Pw-4411") + R"("}, "boss": {"hash": ")" +
            Hash("boss", "Boss-Pw-5522") +
            R"("}}, "tickets": {"bob": ["T-bob"], "carl": ["T-carl"], "erin": ["T-erin"], "boss": ["T-boss"]},)"
            R"( "granted": {"T-bob": ")" + bobs + R"(", "T-carl": ")" + Grant("docs", m_home + "/docs", false) +
            R"(", "T-erin": ")" + Grant("private", m_home + "/private", true) + R"("}})";
        ASSERT_TRUE(m_mediator.Start(state)) << m_mediator.Error();
        m_server.m_extraSettings = {"ComputerId = \"pc9\"", "WebUiServer = No", "LogLevel = 4"};
        testutil::WriteAll(m_server.Profile() + "/users.tix",
                           "<AccountList>\nnAccounts = 2\n<Account> UserID = \"erin\" PasswordClear = "
                           "\"Erin-Pw-4411\" HomeFolder = \"" +
                               m_home +
                               "\" </Account>\n<Account> UserID = \"boss\" PasswordClear = \"Boss-Pw-5522\" "
                               "IsAdmin = Yes </Account>\n</AccountList>\n");
        ::chmod((m_server.Profile() + "/users.tix").c_str(), 0600);
        ASSERT_TRUE(m_server.Start({}, {"KR_PLATFORM_ROOT=" + m_tls.Folder().Path("root"), "KR_LOOPBACK_ONLY=1"}))
            << m_server.Output();
    }
    void TearDown() override { EXPECT_EQ(m_server.Stop(SIGTERM), 0) << m_server.Output(); }

    // One request of the session on a ticket; an empty fr-user or ticket is left out. Asked again
    // while the server answers 518 (the session's last request still finishing), as clients do: on
    // a loaded machine the reply can come before the worker lets the session go.
    Reply Ask(const std::string& session, int seq, const std::string& verb, const std::string& uri,
              const std::string& frUser, const std::string& ticket, const std::string& user = "erin") {
        relaytest::Lines lines = {{"user", user},          {"computer", "pc9"}, {"x-ner-session", session},
                                  {"x-ner-seqno", std::to_string(seq)}, {"dele-auth", "1"}, {"uri", uri}};
        if (!frUser.empty())
            lines.push_back({"fr-user", frUser});
        if (!ticket.empty())
            lines.push_back({"ticket", ticket});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            Conn c(m_server.FilePort());
            Reply r = c.Post(verb, lines);
            if (r.status != 518 || std::chrono::steady_clock::now() > until)
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // How often the mediator was asked to confirm this client's ticket.
    int Checks(const std::string& frUser, const std::string& ticket) {
        int n = 0;
        for (const auto& r : m_mediator.Requests())
            n += r.path == "/server-check-auth" && r.Header("fr-user") == frUser && r.Header("ticket") == ticket;
        return n;
    }

    tlstest::TlsEnvironment m_tls;
    mediatortest::MediatorPeer m_mediator{m_tls};
    krservertest::ServerProcess m_server;
    std::string m_home;
};

TEST_F(DelegatedSession, AShareTicketWorksOnlyInItsGrantedFoldersAndRefusalsRunNothing) {
    const std::string t = m_server.Folder();
    int seq = 1;
    Reply r = Ask("d1", seq++, "Connect", "qhome://S0", "bob", "T-bob");
    ASSERT_EQ(r.status, 200) << r.head << m_server.Output();
    r = Ask("d1", seq++, "ListDir", "/docs", "bob", "T-bob");
    ASSERT_EQ(r.status, 200) << r.head;
    EXPECT_NE(r.body.find("a.txt"), std::string::npos) << r.body;
    r = Ask("d1", seq++, "ListDir", "/ro", "bob", "T-bob");
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_NE(r.body.find("b.txt"), std::string::npos) << r.body;
    // Neither a granted folder outside erin's home nor her folders that are not granted.
    for (const char* hidden : {"/elsewhere", "/private", "/erin"}) {
        r = Ask("d1", seq++, "ListDir", hidden, "bob", "T-bob");
        EXPECT_GE(r.status, 400) << hidden << ": " << r.head;
        EXPECT_EQ(r.body.find(".txt"), std::string::npos) << hidden << ": " << r.body;
    }
    r = Ask("d1", seq++, "DownloadFile", "/docs/a.txt", "bob", "T-bob");
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_NE(r.body.find("shared text"), std::string::npos) << r.body;
    r = Ask("d1", seq++, "MakeFolder", "/docs/from-bob", "bob", "T-bob");
    EXPECT_EQ(r.status, 201) << r.head;
    EXPECT_TRUE(std::filesystem::is_directory(m_home + "/docs/from-bob"));

    const std::string before = Snapshot(t + "/homes") + Snapshot(t + "/sentinel");
    struct Case {
        const char* what;
        std::string path, frUser, ticket;
        std::string reason; // the start of the refusal's reason; empty: any failure of the verb
    } const cases[] = {
        {"no ticket", "/docs/r1", "bob", "", "No Auth Ticket"},
        {"a wrong ticket", "/docs/r2", "bob", "T-wrong", "Direct KrGetServerSharedFolder: "},
        {"bob's ticket from another client", "/docs/r3", "carl", "T-bob", "Direct KrGetServerSharedFolder: "},
        {"another client's own valid ticket", "/docs/r4", "carl", "T-carl", "Direct KrGetServerSharedFolder: "},
        {"a read-only granted folder", "/ro/r5", "bob", "T-bob", ""},
        {"a granted folder outside the account's", "/elsewhere/r6", "bob", "T-bob", ""},
        {"the account's folders beyond the grant", "/private/r7", "bob", "T-bob", ""},
    };
    for (const Case& c : cases) {
        r = Ask("d1", seq++, "MakeFolder", c.path, c.frUser, c.ticket);
        EXPECT_GE(r.status, 400) << c.what << ": " << r.head;
        if (!c.reason.empty()) {
            EXPECT_EQ(r.status, 403) << c.what << ": " << r.head;
            EXPECT_EQ(r.Header("reason").rfind(c.reason, 0), 0u) << c.what << ": " << r.head;
        }
    }
    EXPECT_EQ(Snapshot(t + "/homes") + Snapshot(t + "/sentinel"), before) << "a refused request changed the folders";
    // A shared folder is all the ticket gives: not even the tunnel erin herself may open.
    r = Ask("d1", seq++, "BuildTcpTunnel", "127.0.0.1:3389", "bob", "T-bob");
    EXPECT_EQ(r.status, 403) << r.head;
    EXPECT_EQ(r.Header("reason"), "No tunnels for a shared-folder session") << r.head;
    // The session is kept, still bob's, still with his folders.
    r = Ask("d1", seq++, "MakeFolder", "/docs/after", "bob", "T-bob");
    EXPECT_EQ(r.status, 201) << r.head;
    // bob's ticket was confirmed once for the whole session.
    EXPECT_EQ(Checks("bob", "T-bob"), 1) << m_mediator.Output();
    EXPECT_EQ(Checks("bob", ""), 0) << "a request without a ticket reached the mediator";
    // The check names the account, this computer and the asking server.
    for (const auto& req : m_mediator.Requests())
        if (req.path == "/server-check-auth") {
            EXPECT_EQ(req.user, "erin");
            EXPECT_EQ(req.Header("to-user-key"), "erin");
            EXPECT_EQ(req.Header("to-comp"), "pc9");
            EXPECT_EQ(req.Header("fr-computer"), "pc9");
            EXPECT_FALSE(req.Header("fr-device-id").empty());
        }
}

// The account's own user on its own ticket: the account's home, whatever the ticket grants; an
// administrator without a home any URL; a ticket session of a home user only the home.
TEST_F(DelegatedSession, TheAccountsOwnTicketGetsTheAccountsOwnFolders) {
    const std::string t = m_server.Folder();
    struct Case {
        const char* what;
        std::string user, frUser, ticket, url, made;
        int connected; // the Connect's status
    } const cases[] = {
        {"erin in her home", "erin", "erin", "T-erin", "qhome://S0", "/erin/private/own", 200},
        {"erin, no fr-user: her own", "erin", "", "T-erin", "qhome://S0", "/erin/docs/own2", 200},
        {"erin outside her home", "erin", "erin", "T-erin", "file:///", "", 400},
        {"the administrator anywhere", "boss", "boss", "T-boss", "file:///", t + "/sentinel/by-boss", 200},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string session = "own-" + std::to_string(n++);
        Reply r = Ask(session, 1, "Connect", c.url, c.frUser, c.ticket, c.user);
        EXPECT_EQ(r.status, c.connected) << c.what << ": " << r.head << m_server.Output();
        if (c.made.empty())
            continue;
        r = Ask(session, 2, "MakeFolder", c.made, c.frUser, c.ticket, c.user);
        EXPECT_EQ(r.status, 201) << c.what << ": " << r.head;
    }
    // A read-only grant on erin's own ticket does not make her own folder read-only.
    EXPECT_TRUE(std::filesystem::is_directory(m_home + "/private/own"));
    EXPECT_TRUE(std::filesystem::is_directory(m_home + "/docs/own2"));
    EXPECT_TRUE(std::filesystem::is_directory(t + "/sentinel/by-boss"));
}

// Refused tickets leave no sessions behind: a stranger cannot use up the account's sessions.
TEST_F(DelegatedSession, RefusedTicketsLeaveNoSessionBehind) {
    for (int i = 0; i < 70; ++i) {
        const Reply r = Ask("stray-" + std::to_string(i), 1, "Connect", "qhome://S0", "bob", "");
        ASSERT_EQ(r.status, 403) << i << ": " << r.head;
    }
    const Reply r = Ask("after-strays", 1, "Connect", "qhome://S0", "bob", "T-bob");
    EXPECT_EQ(r.status, 200) << r.head;
}

} // namespace
