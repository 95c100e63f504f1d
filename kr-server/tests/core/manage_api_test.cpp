// The Manage port of a running kr-server, driven by curl --digest and wget: every method, the
// refusals (a user who is no administrator, Basic, an unknown method), account changes that
// count at the next request and stay in users.tix, settings taken over with TLS still working,
// a restart with a new instance id, and the power-off that reaches only a recording stand-in.
// Then no log holds a password or an Authorization value. The runner refresh and the settings
// copy are checked in this process, against the fake service back end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kr-server/core/manage-api.h"
#include "krfilesys/tests/support/server_process.h"
#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/krtp/KrManageClient.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "krfilesys/krtp/NerFileServerSettings.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"
#include "portable/formats/ner-secrets.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "platform/service.h"
#include "platform/users.h"

namespace {

using krservertest::ReadFile;
using krservertest::ServerProcess;
using testutil::A;

std::string W8(const CStringW& s) {
    return A(NerWideToUtf8(s));
}

// The tests search logs and output for these exact strings, so each must be unusual enough not to
// turn up there by chance.
const char* const kAdminPassword = "Admin-Manage-Pw-71";
const char* const kUserPassword = "Plain-User-Pw-44";

std::string RunArgv(const std::vector<std::string>& argv) {
    return krservertest::RunProgram(argv);
}

// An account in the older clear form, which the server still reads.
std::string Account(const std::string& user, const std::string& password, bool admin) {
    // The values go in as they are, without escaping, so neither argument may contain a double
    // quote.
    return "<Account> UserID = \"" + user + "\" PasswordClear = \"" + password +
           "\" IsAdmin = " + (admin ? "Yes" : "No") + " </Account>\n";
}

// Call this before Start, so that the server finds one administrator and one plain user when it
// comes up. nAccounts gives the number of Account blocks, so adding an account here means raising
// it too.
void WriteUsers(const ServerProcess& server) {
    testutil::WriteAll(server.Profile() + "/users.tix",
                       "<AccountList>\nnAccounts = 2\n" + Account("admin-one", kAdminPassword, true) +
                           Account("plain-user", kUserPassword, false) + "</AccountList>\n");
    ::chmod((server.Profile() + "/users.tix").c_str(), 0600);
}

// What Manage gathers from one curl run. status stays 0 when curl prints no usable code, so a
// server that does not answer fails a status check instead of passing for a refusal.
struct Reply {
    int status = 0;
    std::string reason; // the "reason" header of the last response
    std::string serverId;
    std::string head; // the last response's head
    std::string body;
};

// Gives the value of a header, or an empty string when it is absent, so a missing header and an
// empty one look alike. The search runs on a lower-cased copy, so name must be given in lower
// case; the offsets still fit head because lower-casing keeps the length.
std::string HeaderValue(const std::string& head, const std::string& name) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The leading newline ties the match to the start of a line, so "reason" cannot match inside a
    // longer header name.
    const size_t at = lower.find("\n" + name + ": ");
    if (at == std::string::npos)
        return std::string();
    // The 3 skips the newline, the colon and the space: for "reason" the value begins 9 characters
    // after the newline.
    const size_t begin = at + name.size() + 3;
    return head.substr(begin, head.find_first_of("\r\n", begin) - begin);
}

// One Manage request through curl; extra carries the credentials and scheme.
Reply Manage(const ServerProcess& server, const std::string& method, const std::vector<std::string>& headers,
             const std::vector<std::string>& auth, const std::string& bodyFile = std::string()) {
    // Every request overwrites the same two files, so requests to one server must run one after
    // another. Both lie in the server's folder, which the search for secrets reads too.
    const std::string headFile = server.Folder() + "/curl.head";
    const std::string outFile = server.Folder() + "/curl.body";
    // The head and the body go to files, so standard output carries only the status code from -w.
    // The time limit turns a server that hangs into a failed check.
    std::vector<std::string> argv = {
        "curl",  "-s",     "-S",           "--max-time", "60",
        "-X",    "Manage", "-D",           headFile,     "-o",
        outFile, "-w",     "%{http_code}", "-H",         "manage-method: " + method};
    // curl has its own form for a header without a value: the text "read-only;" with a semicolon
    // sends read-only with nothing after it.
    for (const std::string& h : headers) {
        argv.push_back("-H");
        argv.push_back(h);
    }
    // --data-binary sends the file with its line breaks, which -d would strip. The -X above keeps
    // the method Manage although a body would otherwise make it a POST.
    if (!bodyFile.empty()) {
        argv.push_back("--data-binary");
        argv.push_back("@" + bodyFile);
    }
    argv.insert(argv.end(), auth.begin(), auth.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(server.ManagePort()) + "/");
    Reply reply;
    reply.status = std::atoi(RunArgv(argv).c_str());
    const std::string heads = ReadFile(headFile);
    // With Digest, curl first gets a 401 with the challenge and then repeats the request, so the
    // head file can hold two heads. Only the last one counts: after a 401 and a 200, reason and
    // server-id come from the 200, which is also the code that -w prints.
    const size_t last = heads.rfind("HTTP/1.1 ");
    reply.head = last == std::string::npos ? heads : heads.substr(last);
    reply.reason = HeaderValue(reply.head, "reason");
    reply.serverId = HeaderValue(reply.head, "server-id");
    reply.body = ReadFile(outFile);
    return reply;
}

std::vector<std::string> Digest(const std::string& user, const std::string& password) {
    return {"--digest", "-u", user + ":" + password};
}

// This uses the password from WriteUsers. Once a test has changed it, these credentials must fail,
// and the test has to call Digest with the new one.
std::vector<std::string> AsAdmin() {
    return Digest("admin-one", kAdminPassword);
}

// A stand-in for the system's shutdown: it writes its arguments, one a line, and ends with 0.
std::string MakeShutdownStandIn(const ServerProcess& server) {
    const std::string bin = server.Folder() + "/bin";
    std::filesystem::create_directories(bin);
    // The quoted "$@" keeps an argument with spaces whole, so the message takes up one line. Each
    // run truncates shutdown.args, so the file shows the latest call only.
    testutil::WriteAll(bin + "/shutdown", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                              server.Folder() + "/shutdown.args\n");
    ::chmod((bin + "/shutdown").c_str(), 0755);
    return "PATH=" + bin + ":" + std::getenv("PATH");
}

// The server's output and every file it wrote but users.tix must hold none of the secrets, nor
// a Digest answer or an Authorization header.
void ExpectNoSecretWritten(const ServerProcess& server, std::vector<std::string> secrets) {
    // The callers stop the server first, so that its output and logs are complete when they are
    // read.
    std::string written = server.Output();
    // users.tix is left out by file name because WriteUsers puts the passwords there in clear
    // form.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Folder()))
        if (entry.is_regular_file() && entry.path().filename() != "users.tix")
            written += ReadFile(entry.path().string());
    // Without this line an empty collection would pass every check below. The text proves that log
    // lines of the Digest exchange were really read.
    ASSERT_NE(written.find("Sent Auth request"), std::string::npos);
    // This is the field of a Digest header that carries the client's answer. The next entry leaves
    // out the first letter, so it matches the header name with a capital or a small "a".
    secrets.push_back("response=\"");
    secrets.push_back("uthorization: ");
    for (const std::string& secret : secrets)
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
}

TEST(KrManageApi, EveryMethodAnswersAnAdministrator) {
    ServerProcess server;
    WriteUsers(server);
    ASSERT_TRUE(server.Start({}, {MakeShutdownStandIn(server)}));

    // The method name in any case; the status lines from the settings (the web UI is on, WebDAV
    // off whatever its port).
    const Reply status = Manage(server, "getstatus", {}, AsAdmin());
    EXPECT_EQ(status.status, 200);
    // The four lines are compared as one run, so their order and their CRLF line ends are checked
    // along with the values.
    EXPECT_NE(status.body.find("FilePort: " + std::to_string(server.FilePort()) +
                               "\r\nFileLocalOnly: 1\r\n"
                               "WebUiPort: " +
                               std::to_string(server.WebUiPort()) + "\r\nDavPort: 0\r\n"),
              std::string::npos)
        << status.body;
    // rfind with position 0 can match only at index 0, which makes it a test for how the body
    // starts.
    EXPECT_EQ(status.body.rfind("ComputerId: ", 0), 0u) << status.body;
    EXPECT_FALSE(HeaderValue(status.head, "server").empty()) << status.head;

    // One call with the exact status and reason expected. The headers go in addition to
    // manage-method, which Manage adds itself.
    struct Case {
        const char* method;
        std::vector<std::string> headers;
        int status;
        std::string reason;
    };
    // The order matters, because all cases run against one server. The first valid AddUser for
    // carol-new creates the account, and the same call right after it must fail because the
    // account now exists. Input that is refused up front gives 400; an operation that was tried
    // and failed gives 500.
    const std::vector<Case> cases = {
        {"AddUser", {}, 400, "Cannot create user with Empty User Name"},
        {"AddUser",
         {"userid: Bobby", "password: x"},
         400,
         "Korvelan Connect UserId cannot contain character 'B', it can be only a-z 0-9 _ - and the space"},
        {"AddUser", {"userid: bob", "password: x"}, 400, "UserID/Email is too short"},
        {"AddUser", {"userid: carol-new"}, 400, "Cannot create user with Empty Password"},
        {"AddUser", {"userid: carol-new", "password: Carol-Pw-1", "read-only: yes"}, 200, "OK"},
        {"AddUser", {"userid: carol-new", "password: Carol-Pw-1"}, 500, "User carol-new already exists"},
        {"UpdateUser", {}, 400, "Cannot update user with Empty User Name"},
        {"UpdateUser", {"userid: nobody-here", "password: y"}, 500, "User nobody-here not found"},
        {"DeleteUser", {}, 400, "Cannot delete user with Empty User Name"},
        {"DeleteUser", {"userid: nobody-here"}, 500, "User 'nobody-here' not found"},
        {"AddUser",
         {"userid: homeless", "password: Home-Pw-3", "home-path: relative/home"},
         500,
         "Cannot create home folder relative/home: not an absolute path"},
        {"AddUser",
         {"userid: nina-home", "password: Nina-Pw-5", "sys-userid: nobody",
          "home-path: file://" + server.Folder() + "/homes/nina"},
         200,
         "OK"},
        {"UpdateSoftware", {}, 200, "OK"},
        {"ShutdownComputer", {}, 200, "OK"},
        {"Reboot", {}, 400, "Invalid Method Reboot"},
    };
    for (const Case& c : cases) {
        const Reply reply = Manage(server, c.method, c.headers, AsAdmin());
        EXPECT_EQ(reply.status, c.status) << c.method << " " << reply.head;
        EXPECT_EQ(reply.reason, c.reason) << c.method;
        // These refusals carry 6 whether the status is 400 or 500. A user who is no administrator
        // gets 2 instead, as the next test checks.
        if (c.status != 200)
            EXPECT_EQ(HeaderValue(reply.head, "x-ner-err"), "6") << c.method;
    }
    // A home that cannot be made leaves the account added and saved; one that can belongs to
    // the account's system user.
    EXPECT_NE(ReadFile(server.Profile() + "/users.tix").find("UserID = \"homeless\""), std::string::npos);
    struct stat home {};
    ASSERT_EQ(::stat((server.Folder() + "/homes/nina").c_str(), &home), 0);
    NerAccount nobody;
    // The uid is looked up by name because "nobody" has different numbers on different systems.
    ASSERT_TRUE(NerLookupUserByName("nobody", nobody));
    EXPECT_EQ(home.st_uid, nobody.uid);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions: full
    // access for the owner and none for others.
    EXPECT_EQ(home.st_mode & 0777, 0700u);
    // Only the last folder is handed to the account. The parent made on the way stays with root,
    // so this check needs a server that runs as root.
    ASSERT_EQ(::stat((server.Folder() + "/homes").c_str(), &home), 0);
    EXPECT_EQ(home.st_uid, 0u);
    // The power-off went to the stand-in with the fixed vector.
    EXPECT_EQ(ReadFile(server.Folder() + "/shutdown.args"), "-h\n+1\nKorvelan Job ordered Shutdown\n");

    // "yes" is not "1": the new account is writable, and it is in the file.
    const std::string users = ReadFile(server.Profile() + "/users.tix");
    // The search for ReadOnly starts at carol-new's own entry, so an account listed before it
    // cannot satisfy the check.
    const size_t carol = users.find("UserID = \"carol-new\"");
    ASSERT_NE(carol, std::string::npos) << users;
    EXPECT_NE(users.find("ReadOnly = No", carol), std::string::npos);
    EXPECT_EQ(users.find("Carol-Pw-1"), std::string::npos);

    // A changed password is saved and is the only one accepted at the next request; an empty
    // header keeps the old value.
    EXPECT_EQ(Manage(server, "UpdateUser",
                     {"userid: admin-one", "password: Admin-Changed-Pw-2", "read-only;"}, AsAdmin())
                  .status,
              200);
    const std::string changed = ReadFile(server.Profile() + "/users.tix");
    EXPECT_NE(changed, users);
    // plain-user also started in clear form and nobody changed that password, so this shows that
    // saving writes every account anew without clear passwords.
    EXPECT_EQ(changed.find("PasswordClear"), std::string::npos);
    EXPECT_EQ(Manage(server, "GetStatus", {}, AsAdmin()).status, 401);
    // GetStatus answers 400 to a user who is no administrator, so 200 also shows that the password
    // change left the account's rights alone.
    EXPECT_EQ(Manage(server, "GetStatus", {}, Digest("admin-one", "Admin-Changed-Pw-2")).status, 200);

    // wget as a second Digest client.
    const std::string wget = RunArgv(
        {"wget", "-q", "-O", "-", "--method=Manage", "--header=manage-method: GetStatus", "--user=admin-one",
         "--password=Admin-Changed-Pw-2", "http://127.0.0.1:" + std::to_string(server.ManagePort()) + "/"});
    // wget writes the body to standard output and prints none for a refused request, so finding a
    // status line here means that its Digest answer was accepted.
    EXPECT_NE(wget.find("FileLocalOnly: 1"), std::string::npos) << wget;
    EXPECT_EQ(
        Manage(server, "DeleteUser", {"userid: carol-new"}, Digest("admin-one", "Admin-Changed-Pw-2")).status,
        200);
    EXPECT_EQ(ReadFile(server.Profile() + "/users.tix").find("carol-new"), std::string::npos);
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
    ExpectNoSecretWritten(server, {kAdminPassword, "Admin-Changed-Pw-2", "Carol-Pw-1"});
}

// Someone who proves a valid account without administrator rights gets 400, while someone who
// proves nothing gets 401.
TEST(KrManageApi, RefusesWhoIsNoAdministratorBasicAndWrongPasswords) {
    ServerProcess server;
    WriteUsers(server);
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* what;
        std::vector<std::string> auth;
        int status;
        const char* reason;
    };
    // A null reason means that the reason header is not checked for that case.
    const Case cases[] = {
        {"no administrator", Digest("plain-user", kUserPassword), 400, "Only Admin user can use Manage API"},
        {"basic",
         {"--basic", "-u", std::string("admin-one:") + kAdminPassword},
         401,
         "Unauthorized: We do not offer Basic Auth"},
        {"wrong password", Digest("admin-one", "not-the-password"), 401, nullptr},
        {"no credentials", {}, 401, nullptr},
    };
    // The methods cover a read, a change and a restart. The userid header names an existing
    // account, so a DeleteUser that got through would show in users.tix afterwards.
    for (const Case& c : cases)
        for (const char* method : {"GetStatus", "DeleteUser", "Restart"}) {
            const Reply reply = Manage(server, method, {"userid: plain-user"}, c.auth);
            EXPECT_EQ(reply.status, c.status) << c.what << " " << method << " " << reply.head;
            if (c.reason != nullptr)
                EXPECT_EQ(reply.reason, c.reason) << c.what;
            if (c.status == 400)
                EXPECT_EQ(HeaderValue(reply.head, "x-ner-err"), "2") << c.what;
            // A 401 challenges with Digest alone.
            if (c.status == 401)
                EXPECT_EQ(reply.head.find("WWW-Authenticate: Basic"), std::string::npos) << c.what;
        }
    // Nothing the refused calls asked for happened.
    EXPECT_NE(ReadFile(server.Profile() + "/users.tix").find("plain-user"), std::string::npos);
    EXPECT_EQ(server.Output().find("asked server to restart"), std::string::npos);
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
    // The third entry is the Base64 form of user and password that the Basic header carried. The
    // server received it in a refused request and must not have logged it either.
    ExpectNoSecretWritten(
        server, {kAdminPassword, kUserPassword,
                 A(NerBase64Encode(CStringA((std::string("admin-one:") + kAdminPassword).c_str())))});
}

// The value of "Key = value" in a Tix text.
std::string TixValue(const std::string& text, const std::string& key) {
    // The leading newline keeps DavPort from matching inside a longer key, and it also means that
    // a key on the very first line is not found. The first match wins.
    const size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos)
        return std::string();
    // The 4 covers the newline and " = ": for DavPort the value begins 11 characters after the
    // newline. If no newline follows the value, it runs to the end of the text.
    const size_t begin = at + key.size() + 4;
    return text.substr(begin, text.find('\n', begin) - begin);
}

// Works on its own copy and gives it back unchanged when the key is absent. The old value's bounds
// are taken before the replacement, so the new value may have another length, as with "No" and
// "Yes".
std::string Replace(std::string text, const std::string& key, const std::string& value) {
    const size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos)
        return text + "";
    const size_t begin = at + key.size() + 4;
    return text.replace(begin, text.find('\n', begin) - begin, value);
}

// Reads on until the start line has come once more than it had.
bool StartedAgain(ServerProcess& server) {
    // Counts over the whole output each time, because the start line of the first start is still
    // in it.
    auto count = [&] {
        const std::string out = server.Output();
        int n = 0;
        for (size_t at = out.find("=== Server Has Started ==="); at != std::string::npos;
             at = out.find("=== Server Has Started ===", at + 1))
            ++n;
        return n;
    };
    // Whatever Output holds at this point counts as old, so call this right after the request that
    // causes the restart, before anything else reads the program's output.
    const int before = count();
    std::string line;
    // The text of the line is not used; reading is what brings new output in. The limit of 600
    // reads makes the test fail, not hang, when the server does not come back.
    for (int i = 0; i < 600 && count() == before; ++i)
        server.Program().ReadLine(line, 100);
    return count() > before;
}

TEST(KrManageApi, RestartAndNewSettingsRebindWithANewInstanceIdAndTls) {
    ServerProcess server;
    WriteUsers(server);
    ASSERT_TRUE(server.Start());
    const Reply before = Manage(server, "GetStatus", {}, AsAdmin());
    ASSERT_EQ(before.status, 200);
    ASSERT_FALSE(before.serverId.empty());

    EXPECT_EQ(Manage(server, "Restart", {}, AsAdmin()).status, 200);
    // The 200 above only says that the request was taken. The next request has to wait for the new
    // start line, or it could still reach the old instance.
    ASSERT_TRUE(StartedAgain(server)) << server.Output();
    const Reply after = Manage(server, "GetStatus", {}, AsAdmin());
    EXPECT_EQ(after.status, 200);
    // The id changes with a restart, so a client can tell that it is talking to a new instance.
    EXPECT_NE(after.serverId, before.serverId);

    // New settings from the body: only what settings.tix carries, saved, then a restart.
    const std::string settings = ReadFile(server.Profile() + "/settings.tix");
    // Checks the starting point: if WebDAV were already on, the change below would prove nothing.
    ASSERT_EQ(TixValue(settings, "DavServer"), "No") << settings;
    const std::string body = server.Folder() + "/settings.body";
    // The body is the server's own settings with two values changed. All others stay as they were,
    // among them the Manage port that the later requests use.
    testutil::WriteAll(body, Replace(Replace(settings, "DavServer", "Yes"), "DavPort", "24680"));
    const Reply change = Manage(server, "ChangeServerSettings", {"sys-user: nobody"}, AsAdmin(), body);
    EXPECT_EQ(change.status, 200) << change.head;
    // The new value is in the file as soon as the reply has arrived, before the restart is
    // awaited.
    EXPECT_EQ(TixValue(ReadFile(server.Profile() + "/settings.tix"), "DavPort"), "24680");
    ASSERT_TRUE(StartedAgain(server)) << server.Output();
    EXPECT_NE(server.Output().find("ChangeServerSettings asked server to restart"), std::string::npos);
    const Reply status = Manage(server, "GetStatus", {}, AsAdmin());
    // With WebDAV off, this line read "DavPort: 0" in the first test, so the port number shows
    // that the restarted server took over both changed keys.
    EXPECT_NE(status.body.find("DavPort: 24680\r\n"), std::string::npos) << status.body;
    // TLS still answers on the file port after the new settings.
    const std::string tls =
        RunArgv({"sh", "-c",
                 "openssl s_client -connect 127.0.0.1:" + std::to_string(server.FilePort()) +
                     " </dev/null 2>&1 | grep -c 'BEGIN CERTIFICATE'"});
    // grep -c prints the number of matching lines, so a handshake that gave no certificate would
    // yield "0". The empty input lets s_client end once the handshake is done.
    EXPECT_EQ(tls, "1\n");

    // A body that is no settings object.
    const std::string bad = server.Folder() + "/bad.body";
    testutil::WriteAll(bad, "<Nonsense>\n");
    const Reply refused = Manage(server, "ChangeServerSettings", {}, AsAdmin(), bad);
    EXPECT_EQ(refused.status, 400);
    // Only the beginning is compared, because the parser's own message follows it.
    EXPECT_EQ(refused.reason.rfind("Cannot Parse server settings: ", 0), 0u) << refused.reason;
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();

    // No log or output holds a password or an Authorization value.
    std::string written = server.Output();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Folder()))
        if (entry.is_regular_file() && entry.path().filename() != "users.tix")
            written += ReadFile(entry.path().string());
    ASSERT_NE(written.find("Got Manage Call"), std::string::npos);
    // The last entry is the MD5 of user, realm and password. Digest computes its answers from that
    // value instead of the password, so it has to stay out of the logs just as the password does.
    for (const std::string& secret :
         {std::string(kAdminPassword), std::string("response=\""), std::string("uthorization: "),
          A(NerMd5Hex(CStringA((std::string("admin-one:Korvelan Server:") + kAdminPassword).c_str())))})
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
}

TEST(KrManageApi, SettingsCopyKeepsWhatNoKeyCarries) {
    // The two objects get different values for the listener option and the spare text, so a copy
    // that overwrote them would be noticed. The port, the switch and the certificate path do have
    // keys and must arrive.
    NerFileServerSettings from, to;
    from.m_nDavPort = 4711;
    from.m_bDavServer = true;
    from.m_sSSLCertificatePath = u"/etc/kr/new.crt";
    from.m_nListenerOption = 9;
    from.m_sSpareA = "from";
    to.m_nListenerOption = 3;
    to.m_sSpareA = "kept";
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrCopySettingsKeys(from, to, eErr, sErr)) << W8(sErr) << eErr;
    EXPECT_EQ(to.m_nDavPort, 4711);
    EXPECT_TRUE(to.m_bDavServer);
    EXPECT_EQ(W8(to.m_sSSLCertificatePath), "/etc/kr/new.crt");
    EXPECT_EQ(to.m_nListenerOption, 3);
    EXPECT_EQ(A(to.m_sSpareA), "kept");
}

TEST(KrManageApi, PlainAccountNames) {
    // A name may start with a letter or an underscore, and a dollar sign is accepted at the end.
    for (const char* good : {"alice", "_svc", "bob-2", "a_b", "machine$"})
        EXPECT_TRUE(KrIsPlainAccountName(good)) << good;
    // Each name breaks the form in its own way. The last one has only permitted characters, but 26
    // letters and 7 digits make 33, so its length alone gets it refused.
    for (const char* bad : {"", "Alice", "-x", "1abc", "a/b", "a b", "../x", "a.service", "x;y", "$a",
                            "abcdefghijklmnopqrstuvwxyz0123456"})
        EXPECT_FALSE(KrIsPlainAccountName(bad)) << bad;
}

// The runner services of the accounts, in the fake manager: only existing services of accounts
// with a home folder, only the named one when a name is given, and a name that is no plain user
// name never reaches the manager.
TEST(KrManageApi, RunnerRefreshReachesOnlyTheFakeManager) {
    testutil::TempFolder folder("kr-runner");
    const std::string homeA = folder.Path("alice"), homeB = folder.Path("bert");
    std::filesystem::create_directories(homeA);
    std::filesystem::create_directories(homeB);
    const std::string passwd = folder.Path("passwd"), group = folder.Path("group");
    // Only alice meets every condition. bert has a home but gets no service, carl has a service
    // but his home folder does not exist, and Evil.x has a service and an existing home but no
    // plain name.
    testutil::WriteAll(passwd, "alice:x:2001:2001::" + homeA + ":/bin/sh\nbert:x:2002:2002::" + homeB +
                                   ":/bin/sh\ncarl:x:2003:2003::" + folder.Path("none") +
                                   ":/bin/sh\nEvil.x:x:2004:2004::" + homeA + ":/bin/sh\n");
    testutil::WriteAll(group, "alice:x:2001:\nbert:x:2002:\n");
    // This setting holds for the whole process, so the end of the test must take it back, or later
    // tests would look up these invented accounts.
    NerSetAccountFilesForTesting(passwd.c_str(), group.c_str());
    auto fake = std::make_shared<CNerFakeServiceBackend>();
    NerScError err;
    for (const char* name : {"korvelan-runner@alice", "korvelan-runner@carl", "korvelan-runner@Evil.x"}) {
        NerScServiceConfig config;
        config.name = name;
        config.commandLine = "/usr/local/bin/krcli";
        ASSERT_TRUE(fake->Create(config, err)) << name;
    }
    // Running beforehand, this service must be stopped and started again, and the checks below
    // look for both calls.
    fake->SetState("korvelan-runner@alice", SERVICE_RUNNING);
    NerSetServiceBackend(fake);

    DWORD eErr = 0;
    CStringW sErr;
    // An empty name asks for the services of all accounts.
    EXPECT_TRUE(KrRefreshRunnerServices(u"", eErr, sErr)) << W8(sErr);
    std::vector<std::string> touched;
    // A recorded call reads as a verb, a space and the service name, so the text after the first
    // space is the name. Only these three verbs are gathered.
    for (const std::string& call : fake->Calls())
        if (call.rfind("Stop ", 0) == 0 || call.rfind("Start ", 0) == 0 || call.rfind("WriteConfig ", 0) == 0)
            touched.push_back(call.substr(call.find(' ') + 1));
    for (const std::string& name : touched)
        EXPECT_EQ(name, "korvelan-runner@alice");
    // The loop above also passes on an empty list, so this line makes sure that there was
    // something to compare.
    EXPECT_FALSE(touched.empty());
    NerScStatus status;
    ASSERT_TRUE(fake->QueryStatus("korvelan-runner@alice", status, err));
    EXPECT_EQ(status.currentState, static_cast<DWORD>(SERVICE_RUNNING));
    const std::vector<std::string> calls = fake->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Stop korvelan-runner@alice"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Start korvelan-runner@alice"), calls.end());

    // Named: bert has no service, so nothing changes and that is no failure.
    const size_t before = fake->Calls().size();
    EXPECT_TRUE(KrRefreshRunnerServices(u"bert", eErr, sErr));
    for (size_t i = before; i < fake->Calls().size(); ++i)
        EXPECT_EQ(fake->Calls()[i].find("korvelan-runner@alice"), std::string::npos) << fake->Calls()[i];

    // A start that fails is the method's failure.
    fake->FailNext("Start", ERROR_SERVICE_SPECIFIC_ERROR);
    EXPECT_FALSE(KrRefreshRunnerServices(u"alice", eErr, sErr));
    EXPECT_EQ(W8(sErr).rfind("Cannot Start KrRunner service: ", 0), 0u) << W8(sErr);

    // The fake manager and the account files are both taken back, since later tests share this
    // process.
    NerSetServiceBackend(nullptr);
    NerSetAccountFilesForTesting(nullptr, nullptr);
}

TEST(KrManageApi, ShutdownRunsTheFixedVectorThroughPath) {
    testutil::TempFolder folder("kr-shutdown");
    const std::string bin = folder.Path("bin");
    std::filesystem::create_directories(bin);
    // The first element carries no slash, so the program is found through PATH, and the test below
    // relies on that.
    const std::vector<std::string> vector = KrShutdownArgv();
    EXPECT_EQ(vector, (std::vector<std::string>{"shutdown", "-h", "+1", "Korvelan Job ordered Shutdown"}));
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", bin.c_str(), 1);
    // PATH now holds just the test's folder, which is still empty, so the system's own shutdown
    // cannot be found. The scripts below work all the same: they name /bin/sh in full and use only
    // what the shell has built in.
    DWORD eErr = 0;
    CStringW sErr;
    // None found, then one that fails, then one that records.
    EXPECT_FALSE(KrShutdownComputer(eErr, sErr));
    // A command that was found and ran but failed must count as a failure too, with its exit code
    // in the message.
    testutil::WriteAll(bin + "/shutdown", "#!/bin/sh\nexit 3\n");
    ::chmod((bin + "/shutdown").c_str(), 0755);
    EXPECT_FALSE(KrShutdownComputer(eErr, sErr));
    EXPECT_NE(W8(sErr).find("ended with code 3"), std::string::npos) << W8(sErr);
    // The brackets show where each argument begins and ends, so a message split at its spaces
    // would be noticed.
    testutil::WriteAll(bin + "/shutdown", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " +
                                              folder.Path("args") + "\n");
    EXPECT_TRUE(KrShutdownComputer(eErr, sErr)) << W8(sErr);
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(ReadFile(folder.Path("args")), "[-h][+1][Korvelan Job ordered Shutdown]");
}

// The client of the local programs against the same server: each of its requests, a second
// Connect on an open client, the refusal of a user who is no administrator in the client's
// error, and the settings it sends as settings.tix holds them.
TEST(KrManageApi, TheClientReachesEveryMethodItHas) {
    ServerProcess server;
    WriteUsers(server);
    ASSERT_TRUE(server.Start({}, {MakeShutdownStandIn(server)}));
    {
        // Connect takes neither host nor port, so the client gets the port from this process's
        // settings. They must be set before the first Connect, and the lock is released again at
        // the end of the block.
        CNerLockGuard guard(&KrFileServer().GetLock());
        KrFileServer().m_Settings.m_nKrtpManagePort = server.ManagePort();
    }
    DWORD eErr = 0;
    CStringW sErr;
    KrManageClient client;
    ASSERT_TRUE(client.Connect(u"admin-one", NerUtf8ToWide(kAdminPassword), eErr, sErr)) << W8(sErr);
    EXPECT_TRUE(client.GetStatus(eErr, sErr)) << W8(sErr);
    ASSERT_TRUE(client.Connect(u"admin-one", NerUtf8ToWide(kAdminPassword), eErr, sErr)) << W8(sErr);
    EXPECT_TRUE(client.GetStatus(eErr, sErr)) << W8(sErr);
    EXPECT_TRUE(client.ShutdownComputer(eErr, sErr)) << W8(sErr);
    EXPECT_EQ(ReadFile(server.Folder() + "/shutdown.args"), "-h\n+1\nKorvelan Job ordered Shutdown\n");

    KrManageClient plain;
    // Connecting succeeds for this user, because the password is right; the refusal comes with the
    // first request.
    ASSERT_TRUE(plain.Connect(u"plain-user", NerUtf8ToWide(kUserPassword), eErr, sErr)) << W8(sErr);
    EXPECT_FALSE(plain.ShutdownComputer(eErr, sErr));
    EXPECT_EQ(W8(sErr), "server: Only Admin user can use Manage API");
    // The client hands on the number that the server sends in x-ner-err for this refusal.
    EXPECT_EQ(eErr, 2u);
    plain.Disconnect();

    NerFileServerSettings settings;
    DWORD e = 0;
    CStringW why;
    CStringA text(ReadFile(server.Profile() + "/settings.tix").c_str());
    CNerStreamPtr in;
    // The stream is opened on the address of text, so text must stay alive and unchanged while
    // settings are read from it.
    NerOpenStringReadStream(&text, in);
    ASSERT_TRUE(settings.GetTix(*in, e, why)) << W8(why);
    // The settings were read from the server's file first, so one value changes and the rest goes
    // back as it was. A newly made object would send its defaults for everything else.
    settings.m_nDavPort = 13579;
    EXPECT_TRUE(client.ChangeServerSettings(settings, u"", eErr, sErr)) << W8(sErr);
    EXPECT_EQ(TixValue(ReadFile(server.Profile() + "/settings.tix"), "DavPort"), "13579");
    ASSERT_TRUE(StartedAgain(server)) << server.Output();
    // The server has started anew since the last request, so the client connects again before it
    // asks for the status.
    ASSERT_TRUE(client.Connect(u"admin-one", NerUtf8ToWide(kAdminPassword), eErr, sErr)) << W8(sErr);
    EXPECT_TRUE(client.GetStatus(eErr, sErr)) << W8(sErr);
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
}

// A krcli job that asks for the power-off after its sync reaches the stand-in, with the local
// server account (saved here the way the set-up saves it, in krcli's profile) and the Manage port.
TEST(KrManageApi, AJobThatAsksForItEndsInThePowerOff) {
    ServerProcess server;
    WriteUsers(server);
    ASSERT_TRUE(server.Start({}, {MakeShutdownStandIn(server)}));
    const std::string profile = server.Folder() + "/krcli";
    std::filesystem::create_directories(profile);
    DWORD eErr = 0;
    CStringW sErr;
    {
        // The account is saved under the same platform root that krcli gets through its
        // environment below, so both work out the same common folder.
        envtest::ScopedEnv root("KR_PLATFORM_ROOT", server.PlatformRoot());
        const CStringW savedSecrets = NerGetSecretsFolder();
        // The secrets folder is a setting of the whole process. It points to krcli's profile only
        // while the account is saved, and the old value is put back afterwards.
        NerSetSecretsFolder(NerUtf8ToWide(CStringA(profile.c_str())));
        CStringW common;
        ASSERT_TRUE(KrGetCommonProfileFolder(common, sErr)) << W8(sErr);
        std::filesystem::create_directories(A(NerWideToUtf8(common)) + "/server/Bookmarks");
        KrConnectInfo account;
        account.m_sUserID = u"admin-one";
        account.SetPasswordPlain(NerUtf8ToWide(kAdminPassword));
        EXPECT_TRUE(
            KrSaveOnlineAccount(common + u"/server/Bookmarks/KrLocalAcct.krb", true, account, eErr, sErr))
            << W8(sErr);
        NerSetSecretsFolder(savedSecrets);
    }
    const std::string left = server.Folder() + "/left", right = server.Folder() + "/right";
    std::filesystem::create_directories(left);
    std::filesystem::create_directories(right);
    // right starts out empty, so finding a.txt there later proves that the sync itself ran.
    testutil::WriteAll(left + "/a.txt", "alpha");
    // "Off" is the job's name, which the log line checked below repeats. env sets the two
    // variables for krcli alone.
    const std::string output =
        RunArgv({"env", "KR_PLATFORM_ROOT=" + server.PlatformRoot(), "KR_SERVER_PROFILE=" + server.Profile(),
                 KR_KRCLI_PROGRAM, "/profile=" + profile, "job-tmp", "Off", "/f1=" + left, "/f2=" + right,
                 "/auto-shutdown=yes", "/sync"});
    EXPECT_EQ(ReadFile(right + "/a.txt"), "alpha") << output;
    EXPECT_EQ(ReadFile(server.Folder() + "/shutdown.args"), "-h\n+1\nKorvelan Job ordered Shutdown\n")
        << output;
    const std::string logs = krservertest::ReadTree(profile);
    EXPECT_NE(logs.find("Job 'Off': Shutdown Requested OK"), std::string::npos) << output;
    EXPECT_EQ(logs.find("Cannot Shutdown"), std::string::npos);
    EXPECT_EQ(logs.find(kAdminPassword), std::string::npos);
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
}

} // namespace
