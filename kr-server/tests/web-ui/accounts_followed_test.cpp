// Accounts changed while kr-server runs: the account commands of another kr-server process add,
// delete and change accounts in users.tix, the running server counts each from the next login
// on, and a save from the web UI afterwards writes its own change onto what the file holds, so
// nothing the commands did comes undone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/tests/support/server_process.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

using krservertest::ServerProcess;

const char* const kAdminPassword = "Admin-Follow-Pw-1";

// What a program printed and its exit code.
struct Ran {
    int code = -1000;
    std::string output;
};

Ran RunProgram(const std::vector<std::string>& argv, const std::string& input = std::string()) {
    Ran run;
    testpeer::TestProgram program;
    if (!program.Start(argv))
        return run;
    program.Write(input);
    program.CloseInput();
    std::string line;
    while (program.ReadLine(line, 60000)) {
    }
    run.output = program.Output();
    run.code = program.Wait(30000);
    // curl's one line is its status.
    if (!run.output.empty() && run.output.back() == '\n')
        run.output.pop_back();
    return run;
}

class AccountsFollowed : public testing::Test {
protected:
    void SetUp() override {
        for (const char* user : {"alice", "bob", "carol"})
            std::filesystem::create_directories(Home(user));
        testutil::WriteAll(m_server.Profile() + "/users.tix",
                           "<AccountList>\nnAccounts = 3\n<Account> UserID = \"admin-one\" PasswordClear = \"" +
                               std::string(kAdminPassword) + "\" IsAdmin = Yes </Account>\n" +
                               User("alice-user", "Alice-Pw-1", "alice") + User("bob-user", "Bob-Pw-1", "bob") +
                               "</AccountList>\n");
        ::chmod((m_server.Profile() + "/users.tix").c_str(), 0600);
        m_server.m_extraSettings = {"OfferBasicAuth = No"};
        ASSERT_TRUE(m_server.Start()) << m_server.Output();
    }
    void TearDown() override { m_server.Stop(SIGTERM); }

    std::string Home(const std::string& user) const { return m_server.Folder() + "/homes/" + user; }
    std::string User(const std::string& id, const std::string& password, const std::string& home) const {
        return "<Account> UserID = \"" + id + "\" PasswordClear = \"" + password + "\" HomeFolder = \"" +
               Home(home) + "\" </Account>\n";
    }

    // An account command of kr-server on the running server's profile.
    Ran Command(const std::vector<std::string>& args, const std::string& input = std::string()) {
        std::vector<std::string> argv = {"env", "KR_SERVER_PROFILE=" + m_server.Profile(),
                                         "KR_PLATFORM_ROOT=" + m_server.PlatformRoot(), KR_SERVER_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, input);
    }

    // A file-port request with a Digest login: 401 for a refused one; one that holds gets 400, a
    // plain GET being no verb of the protocol.
    std::string Login(const std::string& user, const std::string& password) {
        return RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30", "--digest",
                           "-H", "x-ner-session: s-1", "-u", user + ":" + password,
                           "http://127.0.0.1:" + std::to_string(m_server.FilePort()) + "/x"})
            .output;
    }

    // A form posted to the web UI as the administrator; the status.
    std::string Post(const std::string& path, const std::string& form) {
        return RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60", "--digest",
                           "-u", std::string("admin-one:") + kAdminPassword, "--data-binary", form,
                           "http://127.0.0.1:" + std::to_string(m_server.WebUiPort()) + path})
            .output;
    }

    // Waits for the server's start line to come once more than it had, and for its file port.
    testing::AssertionResult WaitForRestart(size_t startsBefore) {
        for (int i = 0; i < 600; ++i) {
            if (Starts() > startsBefore)
                return testing::AssertionSuccess();
            std::string line;
            m_server.Program().ReadLine(line, 100);
        }
        return testing::AssertionFailure() << "no restart:\n" << m_server.Output();
    }
    size_t Starts() const {
        const std::string out = m_server.Output();
        size_t count = 0;
        for (size_t at = out.find("=== Server Has Started ==="); at != std::string::npos;
             at = out.find("=== Server Has Started ===", at + 1))
            ++count;
        return count;
    }

    ServerProcess m_server;
};

TEST_F(AccountsFollowed, CommandsCountAtOnceAndAWebUiSaveKeepsThem) {
    ASSERT_EQ(Login("alice-user", "Alice-Pw-1"), "400");
    ASSERT_EQ(Login("bob-user", "Bob-Pw-1"), "400");

    Ran run = Command({"/set-user=nomed:carol-user:", "/home=" + Home("carol")}, "Carol-Pw-1\n");
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(Login("carol-user", "Carol-Pw-1"), "400") << "a new account logs in without a restart";
    run = Command({"/del-user=bob-user"});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(Login("bob-user", "Bob-Pw-1"), "401") << "a deleted account no longer logs in";
    run = Command({"/set-user=nomed:alice-user:", "/home=" + Home("alice")}, "Alice-Pw-2\n");
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(Login("alice-user", "Alice-Pw-2"), "400") << "a changed password counts at once";
    EXPECT_EQ(Login("alice-user", "Alice-Pw-1"), "401");

    // The web UI adds an account of its own; its save and the restart after it keep every change
    // the commands made.
    const size_t starts = Starts();
    ASSERT_EQ(Post("/add_user", "user_add_mode=local_user&newuserid=dave-user&newpassword=Dave-Pw-1&"
                                "newpassword2=Dave-Pw-1&newuserhome=" +
                                    Home("dave") + "&save=Save"),
              "200");
    ASSERT_TRUE(WaitForRestart(starts));
    EXPECT_EQ(Login("dave-user", "Dave-Pw-1"), "400");
    EXPECT_EQ(Login("carol-user", "Carol-Pw-1"), "400");
    EXPECT_EQ(Login("bob-user", "Bob-Pw-1"), "401");
    EXPECT_EQ(Login("alice-user", "Alice-Pw-2"), "400");
    const std::string users = krservertest::ReadFile(m_server.Profile() + "/users.tix");
    EXPECT_EQ(users.find("bob-user"), std::string::npos) << users;
    EXPECT_NE(users.find("carol-user"), std::string::npos) << users;
}

} // namespace
