// The account commands of kr-server's command line in a temporary profile: local accounts with
// "nomed:", passwords from standard input, deletion, the errors, users.tix read back and the
// server accepting what was set; the online form against the mediator stand-in, its one-time
// code included, with the network features it switches on; and neither ps nor any log showing
// a password.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "krfilesys/tests/support/server_process.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "portable/formats/ner-crypt.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using krservertest::ReadFile;
using krservertest::ServerProcess;
using testutil::A;

struct Outcome {
    int code = -1000;
    std::string output;
};

// One account command with the lines on its standard input (closed after them).
Outcome RunCommand(ServerProcess& server, const std::vector<std::string>& args,
                   const std::string& input = std::string(), const std::vector<std::string>& env = {}) {
    Outcome outcome;
    if (!server.Launch(args, env))
        return outcome;
    server.Program().Write(input);
    server.Program().CloseInput();
    std::string line;
    while (server.Program().ReadLine(line, 60000)) {
    }
    outcome.output = server.Output();
    outcome.code = server.Program().Wait(30000);
    return outcome;
}

// The account object of users.tix for the user, or empty.
std::string AccountOf(const ServerProcess& server, const std::string& user) {
    const std::string users = ReadFile(server.Profile() + "/users.tix");
    const size_t at = users.find("UserID = \"" + user + "\"");
    if (at == std::string::npos)
        return std::string();
    return users.substr(at, users.find("</Account>", at) - at);
}

// The status of a request in a file-port session: 401 for a refused login; a login that holds
// gets 400, since a plain GET is no verb of the protocol.
std::string Login(const ServerProcess& server, const std::string& user, const std::string& password) {
    testpeer::TestProgram curl;
    if (!curl.Start({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30", "--digest",
                     "-H", "x-ner-session: s-1", "-u", user + ":" + password,
                     "http://127.0.0.1:" + std::to_string(server.FilePort()) + "/x"}))
        return "cannot start curl";
    std::string line, out;
    while (curl.ReadLine(line, 60000))
        out += line;
    curl.Wait(30000);
    return out;
}

TEST(KrServerAccounts, LocalAccountsAreSetReadFromStandardInputAndDeleted) {
    ServerProcess server;
    server.WriteSettings();
    const std::string homes = server.Folder() + "/homes";
    for (const char* user : {"erin", "gus", "temp"})
        std::filesystem::create_directories(homes + "/" + user);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string printed;
    };
    const Case cases[] = {
        {{"/set-admin=nomed:boss-local:Boss-Inline-1"}, "", 0, "Updated Admin boss-local\n"},
        {{"/set-user=NOMED:erin-local::erin:", "/home=" + homes + "/erin"},
         "Erin-Stdin-2\nErin-Sys-3\n",
         0,
         "Updated User erin-local\n"},
        {{"/set-user=nomed:gus-local:", "/home=" + homes + "/gus"},
         "",
         1,
         "Cannot set user: no password on standard input for gus-local\n"},
        {{"/set-user=nomed:Bad-Id:pw", "/home=" + homes + "/gus"},
         "",
         1,
         "Cannot set user: Korvelan Connect UserId cannot contain character"},
        {{"/set-admin=boss-local"}, "", 1, "Cannot set admin: no userid in argument: boss-local\n"},
        {{"/home=" + homes + "/temp", "/set-user=nomed:temp-local:Temp-Pw-4"},
         "",
         0,
         "Updated User temp-local\n"},
        {{"/del-user=temp-local"}, "", 0, "Deleted User temp-local\n"},
        // A password from standard input is taken whole, its "/" and ":" included; on the command
        // line they are written escaped. A one-time code on the command line leaves the password
        // to standard input.
        {{"/set-user=nomed:lou-local:", "/home=" + homes + "/lou"}, "Lou/Stdin:5\n", 0, "Updated User lou-local\n"},
        {{"/set-admin=nomed:max-local:Max%2Fin%3aline%25pw%41"}, "", 0, "Updated Admin max-local\n"},
        {{"/set-user=nomed:nia-local:/123456:", "/home=" + homes + "/nia"},
         "Nia/Stdin\n",
         0,
         "Updated User nia-local\n"},
        {{"/del-user=nobody-here"}, "", 1, "Cannot Delete user: User 'nobody-here' not found\n"},
        // A user without a home could reach nothing: refused before a password is asked for.
        {{"/set-user=nomed:hana-local:Hana-Pw-6"},
         "",
         1,
         "Cannot set user: Empty Home Folder is not allowed for Non-Admin users. Give it with "
         "/home=<folder>.\n"},
        // A home that does not exist yet is made; one whose parent is missing is refused.
        {{"/set-user=nomed:ivy-local:Ivy-Pw-7", "/home=" + homes + "/ivy"},
         "",
         0,
         "Updated User ivy-local\n"},
        {{"/set-user=nomed:jan-local:Jan-Pw-8", "/home=" + homes + "/none/jan"},
         "",
         1,
         "Cannot set user: Cannot create home folder " + homes + "/none/jan"},
        // No mediator here: an online account cannot be checked, and the refusal says what can.
        {{"/set-admin=kim-online:Kim-Pw-9"},
         "",
         1,
         "Cannot set admin: The mediator is not configured: the installation sets no KrMediatorHost. An "
         "online "
         "account cannot be checked; for an account of this server only, put nomed: before the user id "
         "(/set-admin=nomed:kim-online:).\n"},
        // The hint names the command that was given.
        {{"/set-user=lee-online:Lee-Pw-10", "/home=" + homes + "/gus"},
         "",
         1,
         "put nomed: before the user id (/set-user=nomed:lee-online:).\n"},
    };
    for (const Case& c : cases) {
        const Outcome got = RunCommand(server, c.args, c.input);
        EXPECT_EQ(got.code, c.code) << c.args[0] << "\n" << got.output;
        EXPECT_NE(got.output.find(c.printed), std::string::npos) << c.args[0] << "\n" << got.output;
        EXPECT_EQ(got.output.find("Switched on"), std::string::npos) << c.args[0];
        EXPECT_EQ(got.output.find("=== Started"), std::string::npos) << c.args[0] << "\n" << got.output;
    }
    EXPECT_TRUE(AccountOf(server, "hana-local").empty());
    EXPECT_TRUE(AccountOf(server, "jan-local").empty());
    EXPECT_NE(AccountOf(server, "ivy-local").find("HomeFolder = \"file://" + homes + "/ivy\""),
              std::string::npos)
        << AccountOf(server, "ivy-local");
    struct stat made {};
    ASSERT_EQ(::stat((homes + "/ivy").c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    const std::string boss = AccountOf(server, "boss-local");
    EXPECT_NE(boss.find("IsAdmin = Yes"), std::string::npos) << boss;
    EXPECT_NE(boss.find("RegisterWithMediator = No"), std::string::npos) << boss;
    const std::string erin = AccountOf(server, "erin-local");
    EXPECT_NE(erin.find("IsAdmin = No"), std::string::npos) << erin;
    EXPECT_NE(erin.find("SysUserID = \"erin\""), std::string::npos) << erin;
    EXPECT_TRUE(AccountOf(server, "temp-local").empty());
    EXPECT_TRUE(AccountOf(server, "gus-local").empty());
    // A local account switches no network feature on.
    const std::string settings = ReadFile(server.Profile() + "/settings.tix");
    for (const char* off : {"KrtpFileLocalOnly = Yes", "KrtpMapExtPortViaUpnp = No", "GlobalDiscovery = No",
                            "Receiver = No", "ForwarderServer = No"})
        EXPECT_NE(settings.find(off), std::string::npos) << off << "\n" << settings;

    // The server takes the passwords as they were set, the one from standard input included.
    server.m_bKeepSettings = true;
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(Login(server, "erin-local", "Erin-Stdin-2"), "400");
    EXPECT_EQ(Login(server, "erin-local", "Erin-Sys-3"), "401");
    EXPECT_EQ(Login(server, "boss-local", "Boss-Inline-1"), "400");
    EXPECT_EQ(Login(server, "temp-local", "Temp-Pw-4"), "401");
    EXPECT_EQ(Login(server, "ivy-local", "Ivy-Pw-7"), "400");
    EXPECT_EQ(Login(server, "lou-local", "Lou/Stdin:5"), "400");
    EXPECT_EQ(Login(server, "lou-local", "Lou"), "401");
    EXPECT_EQ(Login(server, "max-local", "Max/in:line%pw%41"), "400");
    EXPECT_EQ(Login(server, "nia-local", "Nia/Stdin"), "400");
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();

    // Neither the output nor any file but users.tix holds a password.
    std::string written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Folder()))
        if (entry.is_regular_file() && entry.path().filename() != "users.tix")
            written += ReadFile(entry.path().string());
    ASSERT_NE(written.find("Command Line:"), std::string::npos);
    for (const char* secret :
         {"Boss-Inline-1", "Erin-Stdin-2", "Erin-Sys-3", "Temp-Pw-4", "Ivy-Pw-7", "Lou/Stdin:5", "Nia/Stdin"})
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
}

// While the command waits for the system password, its arguments no longer show the password.
TEST(KrServerAccounts, PsNeverShowsThePasswordOfTheCommand) {
    ServerProcess server;
    server.WriteSettings();
    std::filesystem::create_directories(server.Folder() + "/homes/ps");
    ASSERT_TRUE(server.Launch(
        {"/set-user=nomed:ps-local:Ps-Inline-Pw-5:root:", "/home=" + server.Folder() + "/homes/ps"}));
    std::string cmdline;
    for (int i = 0; i < 100; ++i) {
        // The command reads from standard input once it has started; the wrapper "env" is gone by then.
        cmdline = ReadFile("/proc/" + std::to_string(server.Pid()) + "/cmdline");
        if (cmdline.find("kr-server") != std::string::npos && cmdline.find("ps-local") != std::string::npos &&
            cmdline.find("Ps-Inline") == std::string::npos)
            break;
        ::usleep(50000);
    }
    EXPECT_NE(cmdline.find("/set-user=nomed:ps-local:"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("Ps-Inline-Pw-5"), std::string::npos) << cmdline;
    server.Program().Write("\n");
    server.Program().CloseInput();
    std::string line;
    while (server.Program().ReadLine(line, 60000)) {
    }
    EXPECT_EQ(server.Program().Wait(30000), 0) << server.Output();
    EXPECT_FALSE(AccountOf(server, "ps-local").empty());
}

// The online form: verified with the mediator stand-in (a one-time code after "/" on the command
// line, the password from standard input beside it), stored
// under the id the service gives, and what it switched on is printed and saved.
TEST(KrServerAccounts, OnlineAccountsAreVerifiedWithTheMediatorAndSwitchOnRemoteAccess) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    mediatortest::MediatorPeer mediator(tls);
    auto hash = [](const std::string& user, const std::string& password) {
        return A(NerMd5Hex(CStringA((user + ":Pelgrove Lanterns:" + password).c_str())));
    };
    ASSERT_TRUE(mediator.Start(
        R"({"accounts": {"olive": {"hash": ")" + hash("olive", "Olive-Online-6") +
        R"(", "email": "olive@example.org", "otp": "424242", "otp_prompt": "Code from your app"}}})"))
        << mediator.Error();
    ServerProcess server;
    server.WriteSettings();
    const std::vector<std::string> env = {"KR_PLATFORM_ROOT=" + tls.Folder().Path("root")};

    Outcome got = RunCommand(server, {"/set-admin=olive:Olive-Online-6"}, "", env);
    EXPECT_EQ(got.code, 1) << got.output;
    EXPECT_NE(got.output.find("Cannot set admin: Code from your app"), std::string::npos) << got.output;
    got = RunCommand(server, {"/set-admin=olive:Olive-Online-6/111111"}, "", env);
    EXPECT_EQ(got.code, 1) << got.output;
    EXPECT_TRUE(AccountOf(server, "olive").empty());

    // The password from standard input is taken whole; the code stays on the command line.
    got = RunCommand(server, {"/set-admin=olive:"}, "Olive-Online-6/424242\n", env);
    EXPECT_EQ(got.code, 1) << got.output;
    EXPECT_TRUE(AccountOf(server, "olive").empty());
    got = RunCommand(server, {"/set-admin=olive:/424242"}, "Olive-Online-6\n", env);
    EXPECT_EQ(got.code, 0) << got.output;
    EXPECT_NE(got.output.find("Updated Admin olive\n"), std::string::npos) << got.output;
    EXPECT_NE(got.output.find("Switched on: remote access"), std::string::npos) << got.output;
    const std::string olive = AccountOf(server, "olive");
    EXPECT_NE(olive.find("RegisterWithMediator = Yes"), std::string::npos) << olive;
    const std::string settings = ReadFile(server.Profile() + "/settings.tix");
    for (const char* on : {"KrtpFileLocalOnly = No", "KrtpMapExtPortViaUpnp = Yes", "GlobalDiscovery = Yes",
                           "Receiver = Yes", "ForwarderServer = Yes"})
        EXPECT_NE(settings.find(on), std::string::npos) << on << "\n" << settings;
    bool sawCode = false;
    for (const auto& request : mediator.Requests())
        sawCode = sawCode || request.Header("otp-value") == "424242";
    EXPECT_TRUE(sawCode);

    std::string written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Folder()))
        if (entry.is_regular_file() && entry.path().filename() != "users.tix")
            written += ReadFile(entry.path().string());
    for (const char* secret : {"Olive-Online-6", "424242", "111111"})
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
}

} // namespace
