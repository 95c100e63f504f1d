// kr-server as a child in a temporary profile: its command line and exit codes, what the first
// start makes, where it listens, its TLS, its stop by signal, the one instance per installation,
// the policies it reads before the file-system layer starts, the user it drops to, nonce expiry
// under a fake clock, the clean-up of old temporary files, the proxy it applies, its access log,
// and that no log it wrote holds a password or a credential.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kr-server/core/start.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/system/ner-path.h"
#include "portable/formats/ner-crypt.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace {

using krservertest::ReadFile;
using krservertest::ReadTree;
using krservertest::ServerProcess;
using testutil::A;

std::string RunProgram(const std::vector<std::string>& argv, int* code = nullptr) {
    testpeer::TestProgram program;
    std::string error;
    if (!program.Start(argv, &error))
        return "cannot start: " + error;
    std::string line, out;
    while (program.ReadLine(line, 60000))
        out += line + "\n";
    const int rc = program.Wait(60000);
    if (code != nullptr)
        *code = rc;
    return out;
}

std::string Shell(const std::string& command, int* code = nullptr) {
    return RunProgram({"sh", "-c", command}, code);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The listening address of the port in "ss -ltn", or empty.
std::string ListeningAddress(int port) {
    const std::string out = RunProgram({"ss", "-ltnH"});
    const std::string suffix = ":" + std::to_string(port);
    size_t at = 0;
    while ((at = out.find(suffix, at)) != std::string::npos) {
        const size_t end = at + suffix.size();
        if (end < out.size() && out[end] == ' ') {
            const size_t begin = out.rfind(' ', at);
            return out.substr(begin + 1, at - begin - 1);
        }
        at = end;
    }
    return std::string();
}

// What the Manage port answers a request without credentials: the Digest challenge.
const char* const kManageChallenge =
    "<html><h2>Please Enter Correct UserID and Password for Realm Korvelan Server</h2></html> 401";

std::string Curl(int port, const std::vector<std::string>& extra = {}, const std::string& path = "/x") {
    std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time",   "30",
                                     "-o",   "-",  "-w", " %{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    std::string out = RunProgram(argv);
    out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
    return out;
}

TEST(KrServerProgram, OptionsUsageVersionAndExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* shows;
        bool writes; // the profile holds files afterwards
    };
    const std::vector<Case> cases = {
        {{"/help"}, 0, "kr-server commands and options: \n  -help show help", false},
        {{"--help"}, 0, "  /service[=userid:groupid]         Run as a service: in the foreground", false},
        {{"--help"}, 0, "nomed:<user_id> is an account of this server only", false},
        {{"--help"}, 0, "An empty <password> (\"nomed:alice:\") is read from standard input", false},
        {{"--help"}, 0, "5 characters or more of a-z 0-9 _ -", false},
        {{"--help"}, 0, "  /home=<folder>", false},
        // Every optional part of the account value opens and closes its bracket.
        {{"--help"},
         0,
         "  /set-admin=[nomed:]<user_id>:<password>[/<otp-value>][:<system_user_id>[:<system_password>]]  ",
         false},
        {{"--help"},
         0,
         "  /set-user=[nomed:]<user_id>:<password>[/<otp-value>][:<system_user_id>[:<system_password>]]   ",
         false},
        {{"/?"}, 0, "  All other options are in profile/settings.tix file", false},
        {{"/trace", "-help"}, 0, "  /del-user=<user_id>\t Delete Admin/NonAdmin user and exit", false},
        {{"/v"}, 0, "Korvelan Server ver 10.8.3.3\n", false},
        {{"-ver"}, 0, "Korvelan Server ver 10.8.3.3\n", false},
        {{"/bogus"}, 1, "Bad command line option: /bogus\n", false},
        {{"/Console"}, 1, "Bad command line option: /Console\n", false},
        {{"/bogus", "/help"}, 1, "Bad command line option: /bogus\n", false},
        {{"/service=abc"}, 6, "kr-server: No Uid:Gid in /service=: abc\n", false},
        // The usage needs no profile; a run does.
        {{"/profile=/dev/null/x", "/help"}, 0, "kr-server commands and options: ", false},
        {{"/profile=/dev/null/x"}, -4, "kr-server: cannot create server folder", false},
        {{"/del-user=nobody"}, 1, "Cannot Delete user: ", true},
    };
    for (const Case& c : cases) {
        ServerProcess server;
        std::string output;
        const int code = krservertest::RunOnce(server, c.args, output);
        // The exit status keeps the code's low eight bits.
        EXPECT_EQ(code, c.code & 0xff) << c.args[0] << "\n" << output;
        EXPECT_NE(output.find(c.shows), std::string::npos) << c.args[0] << "\n" << output;
        // No option but a start writes the settings.
        EXPECT_FALSE(std::filesystem::exists(server.Profile() + "/users.tix")) << c.args[0];
        // The usage, the version and a refused command line write nothing at all: no log, no
        // settings with a device id; and only a run of the servers says it started.
        EXPECT_EQ(!std::filesystem::is_empty(server.Profile()), c.writes) << c.args[0];
        EXPECT_EQ(output.find("=== Started"), std::string::npos) << c.args[0] << "\n" << output;
    }
}

TEST(KrServerProgram, FirstStartMakesItsFilesAndListensOnLoopback) {
    ServerProcess server;
    ASSERT_TRUE(server.Start());
    const std::string profile = server.Profile();
    EXPECT_EQ(ModeOf(profile + "/settings.tix"), 0644u);
    EXPECT_EQ(ModeOf(profile + "/users.tix"), 0600u);
    EXPECT_EQ(ModeOf(profile + "/kr-server.key"), 0600u);
    EXPECT_EQ(ModeOf(profile + "/kr-server.crt"), 0644u);
    // The settings were completed with every key and the generated device id.
    const std::string settings = ReadFile(profile + "/settings.tix");
    EXPECT_NE(settings.find("DeviceId = \""), std::string::npos) << settings;
    EXPECT_NE(settings.find("KrtpManagePort = " + std::to_string(server.ManagePort())), std::string::npos);
    EXPECT_NE(ReadFile(profile + "/users.tix").find("nAccounts = 0"), std::string::npos);

    EXPECT_EQ(ListeningAddress(server.ManagePort()), "127.0.0.1");
    EXPECT_EQ(ListeningAddress(server.FilePort()), "127.0.0.1");
    EXPECT_EQ(Curl(server.ManagePort()), kManageChallenge);
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
}

TEST(KrServerProgram, TheFilePortOpensToEveryAddressOnlyWhenAskedTheManagePortNever) {
    ServerProcess server;
    server.m_extraSettings = {"KrtpFileLocalOnly = No"};
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(ListeningAddress(server.ManagePort()), "127.0.0.1");
    EXPECT_EQ(ListeningAddress(server.FilePort()), "0.0.0.0");
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
}

// ListenOnlyIpAddr names where the file port listens: an IPv6 address is bound as such, and a
// text that is no address stops the start with its reason instead of binding a guess.
TEST(KrServerProgram, TheFilePortListensOnAnIPv6AddressAndRefusesToStartOnAnUnreadableOne) {
    ServerProcess server;
    server.m_extraSettings = {"KrtpFileLocalOnly = No", "ListenOnlyIpAddr = \"::1\""};
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(ListeningAddress(server.FilePort()), "[::1]");
    EXPECT_NE(
        server.Output().find("listening to port " + std::to_string(server.FilePort()) + " on IP addr ::1"),
        std::string::npos)
        << server.Output();
    std::string out =
        RunProgram({"curl", "-s", "-g", "--max-time", "30", "-o", "/dev/null", "-w", "%{http_code}",
                    "http://[::1]:" + std::to_string(server.FilePort()) + "/x"});
    EXPECT_NE(out, "000") << "answered over IPv6";
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();

    ServerProcess refused;
    refused.m_extraSettings = {"KrtpFileLocalOnly = No", "ListenOnlyIpAddr = \"the-server\""};
    refused.WriteSettings();
    const int code = krservertest::RunOnce(refused, {"/console"}, out);
    EXPECT_EQ(code, 2) << out;
    EXPECT_NE(
        out.find("Cannot Bind Servers: Cannot bind socket to port: the listening address 'the-server' is no "
                 "IPv4 or IPv6 address"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("=== Server Has Started ==="), std::string::npos) << out;
}

// The fingerprint the start line of the certificate names.
std::string LoggedFingerprint(const std::string& output) {
    const std::string marker = "SHA-256 fingerprint ";
    const size_t at = output.find(marker);
    return at == std::string::npos ? std::string() : output.substr(at + marker.size(), 95);
}

TEST(KrServerProgram, TlsHandshakeShowsTheLoggedFingerprintAndNothingBelowTls12) {
    ServerProcess server;
    // A key pair lying in the resources folder is never taken: the installation makes its own.
    const std::string resources = server.Folder() + "/resources";
    std::filesystem::create_directories(resources);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrMakeSelfSignedCertificate(NerPathFromNative((resources + "/kr-server.crt").c_str()),
                                            NerPathFromNative((resources + "/kr-server.key").c_str()), eErr,
                                            sErr));
    const std::string planted =
        Shell("openssl x509 -noout -fingerprint -sha256 -in " + resources + "/kr-server.crt");
    ASSERT_TRUE(server.Start({"/resources=" + resources}));
    const std::string output = server.Output();
    const std::string logged = LoggedFingerprint(output);
    ASSERT_EQ(logged.size(), 95u) << output;
    EXPECT_EQ(planted.find(logged), std::string::npos);
    EXPECT_NE(output.find("certificate " + server.Profile() + "/kr-server.crt"), std::string::npos) << output;
    const std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(server.FilePort());
    const std::string seen =
        Shell(connect + " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256");
    EXPECT_NE(seen.find("Fingerprint=" + logged), std::string::npos) << seen << " vs " << logged;
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
}

TEST(KrServerProgram, CipherSettingOrTheLibrarysSecureChoiceAboveTls11) {
    struct Handshake {
        const char* options;
        bool accepted;
    };
    struct Case {
        std::vector<std::string> settings;
        std::vector<Handshake> handshakes;
    };
    const std::vector<Case> cases = {
        {{},
         {{"-tls1_3", true},
          {"-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384", true},
          {"-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", true},
          {"-tls1_1", false},
          {"-tls1", false}}},
        {{"SSL-AllowedCiphers = \"ECDHE-ECDSA-AES128-GCM-SHA256\""},
         {{"-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", true},
          {"-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384", false},
          {"-tls1_1", false}}},
    };
    for (const Case& c : cases) {
        ServerProcess server;
        server.m_extraSettings = c.settings;
        ASSERT_TRUE(server.Start());
        const std::string connect =
            "openssl s_client -connect 127.0.0.1:" + std::to_string(server.FilePort()) + " ";
        for (const Handshake& h : c.handshakes) {
            int code = 0;
            Shell(connect + h.options + " </dev/null >/dev/null 2>&1", &code);
            EXPECT_EQ(code == 0, h.accepted)
                << h.options << (c.settings.empty() ? "" : " with " + c.settings[0]);
        }
        EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
    }
}

TEST(KrServerProgram, SignalsEndItWithEveryThreadStopped) {
    for (int signal : {SIGINT, SIGTERM}) {
        ServerProcess server;
        ASSERT_TRUE(server.Start());
        // A connection that waits for its next request, and one in the middle of its head; each
        // has had one answer, so its worker is known to be serving it.
        NerSocket idle, partial;
        ASSERT_TRUE(sockettest::ConnectPlain(idle, server.FilePort()));
        ASSERT_TRUE(sockettest::ConnectPlain(partial, server.ManagePort()));
        for (NerSocket* pSocket : {&idle, &partial}) {
            const std::string request = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
            ASSERT_EQ(::send(pSocket->GetHandle(), request.data(), request.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(request.size()));
            std::string answer;
            char buffer[4096];
            // The Manage port's page, or the file port's bodiless refusal of a request without a
            // session.
            while (answer.find("</html>") == std::string::npos &&
                   answer.find("Content-Length: 0\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(pSocket->GetHandle(), buffer, sizeof buffer, 0);
                ASSERT_GT(n, 0) << answer;
                answer.append(buffer, static_cast<size_t>(n));
            }
        }
        ASSERT_EQ(::send(partial.GetHandle(), "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL), 16);
        EXPECT_EQ(server.Stop(signal), 0) << server.Output();
        const std::string output = server.Output();
        EXPECT_NE(output.find("=== Caught signal " + std::to_string(signal) + ", stopping ==="),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("=== Connection threads left: 0, servers left: 0 ==="), std::string::npos)
            << output;
        EXPECT_NE(output.find("=== Console Mode EXIT ==="), std::string::npos) << output;
    }
}

TEST(KrServerProgram, ASecondInstanceIsReportedAndTheFirstKeepsRunning) {
    ServerProcess first;
    ASSERT_TRUE(first.Start());
    // The second shares the installation (platform root) and the profile.
    int code = 0;
    const std::string output = RunProgram({"env", "KR_SERVER_PROFILE=" + first.Profile(),
                                           "KR_PLATFORM_ROOT=" + first.PlatformRoot(), KR_SERVER_PROGRAM},
                                          &code);
    EXPECT_EQ(code, 2) << output;
    EXPECT_NE(output.find("another kr-server is running (pid " + std::to_string(first.Pid()) + ","),
              std::string::npos)
        << output;
    EXPECT_EQ(Curl(first.ManagePort()), kManageChallenge);
    EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Output();
}

// The server's newest log file.
std::string ServerLog(const ServerProcess& server) {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(server.Profile()))
        if (entry.path().filename().string().rfind("kserver", 0) == 0)
            all += ReadFile(entry.path().string());
    return all;
}

void SetPolicy(const ServerProcess& server, const char16_t* name, uint32_t value) {
    // The registry of the child's installation, written by this process as its administrator.
    ::setenv("KR_PLATFORM_ROOT", server.PlatformRoot().c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Policies\\Nerin Systems\\Korvelan", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ::unsetenv("KR_PLATFORM_ROOT");
}

TEST(KrServerProgram, PoliciesApplyToTheFileSystemsOfTheFirstStart) {
    struct Case {
        bool disable;
        bool sftpListed;
    };
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        ServerProcess server;
        if (c.disable)
            SetPolicy(server, u"DisableSFTP", 1);
        ASSERT_TRUE(server.Start());
        EXPECT_EQ(server.Stop(SIGTERM), 0);
        const std::string log = ServerLog(server);
        const size_t at = log.find("=== KrInitServer: file systems: ");
        ASSERT_NE(at, std::string::npos) << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_EQ(line.find("sftp://") != std::string::npos, c.sftpListed) << line;
        EXPECT_NE(line.find("file://"), std::string::npos) << line;
    }
}

TEST(KrServerProgram, ServiceUserAndGroupAreTakenOnceThePortsAreBound) {
    ASSERT_EQ(::geteuid(), 0u);
    ServerProcess server;
    ASSERT_TRUE(server.Start({"/service=65534:65534"}));
    const std::string status = ReadFile("/proc/" + std::to_string(server.Pid()) + "/status");
    EXPECT_NE(status.find("Uid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
    EXPECT_NE(status.find("Gid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
    EXPECT_NE(status.find("Groups:\t65534 \n"), std::string::npos) << status;
    // Still serving, as the other user.
    EXPECT_EQ(Curl(server.ManagePort()), kManageChallenge);
    // Its logs lie in a folder of that user's below the profile, which stays root's: every file
    // it makes later (a new day's, a restart's) it can make there, and the one it began as root
    // is its own too.
    const std::string logs = server.Profile() + "/log";
    struct stat folder {
    }, profile{};
    ASSERT_EQ(::stat(logs.c_str(), &folder), 0) << server.Output();
    EXPECT_EQ(folder.st_uid, 65534u);
    EXPECT_EQ(folder.st_gid, 65534u);
    ASSERT_EQ(::stat(server.Profile().c_str(), &profile), 0);
    EXPECT_EQ(profile.st_uid, 0u);
    EXPECT_NE(server.Output().find("General Logs at " + logs + " with prefix"), std::string::npos)
        << server.Output();
    bool owned = false;
    std::string written;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        struct stat file {};
        ::stat(entry.path().c_str(), &file);
        owned = owned || (entry.path().filename().string().rfind("kserver", 0) == 0 && file.st_uid == 65534u);
        written += ReadFile(entry.path().string());
    }
    EXPECT_TRUE(owned) << "the program log belongs to the service's user";
    EXPECT_NE(written.find("=== running as uid 65534 gid 65534 ==="), std::string::npos) << written;
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
}

// The log folder of the settings: one that is missing is made, one that cannot be made or that
// the service's user cannot write stops the start with its reason; never a run without a log.
TEST(KrServerProgram, AMissingLogFolderIsMadeOrTheStartIsRefusedWithItsReason) {
    ASSERT_EQ(::geteuid(), 0u);
    {
        ServerProcess server;
        const std::string logs = server.Folder() + "/var/log/korvelan";
        server.m_extraSettings = {"LogFolder = \"" + logs + "\""};
        ASSERT_TRUE(server.Start()) << server.Output();
        EXPECT_TRUE(std::filesystem::is_directory(logs));
        bool logged = false;
        for (const auto& entry : std::filesystem::directory_iterator(logs))
            logged = logged || entry.path().filename().string().rfind("kserver", 0) == 0;
        EXPECT_TRUE(logged) << server.Output();
        EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
    }
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code; // the console's failed start, the service's
        const char* shows;
    } const cases[] = {
        {"a file where the folder would be", {}, 2, "Cannot make the log folder "},
        {"a folder root keeps", {"/service=65534:65534"}, 12, "cannot be written by uid 65534 gid 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess server;
        const std::string blocked = server.Folder() + "/blocked";
        std::string logs = blocked + "/logs";
        if (c.args.empty()) {
            testutil::WriteAll(blocked, "a file");
        } else {
            std::filesystem::create_directories(blocked);
            ::chmod(blocked.c_str(), 0755);
            logs = blocked;
        }
        server.m_extraSettings = {"LogFolder = \"" + logs + "\""};
        server.WriteSettings();
        std::string output;
        EXPECT_EQ(krservertest::RunOnce(server, c.args, output), c.code) << output;
        EXPECT_NE(output.find(c.shows), std::string::npos) << output;
        EXPECT_EQ(output.find("=== Server Has Started ==="), std::string::npos) << output;
    }
}

// The temporary folder of a server running as root, under the test's platform root.
std::string RootTempFolder(const ServerProcess& server) {
    const std::string folder = server.PlatformRoot() + "/run/korvelan-root/tmp";
    std::filesystem::create_directories(folder);
    for (std::string at = folder; at != server.PlatformRoot() + "/run"; at = at.substr(0, at.rfind('/')))
        ::chmod(at.c_str(), 0700);
    return folder;
}

void WriteAged(const std::string& path, int ageSeconds) {
    testutil::WriteAll(path, "left over\n");
    const time_t then = ::time(nullptr) - ageSeconds;
    const struct timeval times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

TEST(KrServerProgram, TheStartDeletesOnlyOldLeftoversOfTheProduct) {
    struct Case {
        const char* name; // in the temporary folder, or in the server folder after "profile/"
        int ageSeconds;
        bool kept;
    };
    constexpr int kDay = 86400;
    const std::vector<Case> cases = {
        {"kserver_trace.log", kDay + 600, false},
        {"kr17.tmp", 3 * kDay, false},
        {"krtm_upload", 3 * kDay, false},
        {"Korvelan-report.zip", 3 * kDay, false},
        {"profile/half._krtmp", 3 * kDay, false},
        {"kr18.tmp", kDay, true},
        {"other.tmp", 3 * kDay, true},
        {"profile/notes.txt", 3 * kDay, true},
    };
    ServerProcess server;
    const std::string temp = RootTempFolder(server);
    auto pathOf = [&](const std::string& name) {
        return name.rfind("profile/", 0) == 0 ? server.Profile() + name.substr(7) : temp + "/" + name;
    };
    for (const Case& c : cases)
        WriteAged(pathOf(c.name), c.ageSeconds);
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
    const std::string log = ServerLog(server);
    for (const Case& c : cases) {
        EXPECT_EQ(std::filesystem::exists(pathOf(c.name)), c.kept) << c.name;
        // The trace file goes before the log knows where to write; the others are each logged.
        if (!c.kept && std::string(c.name) != "kserver_trace.log") {
            EXPECT_NE(log.find("Delete temp file " + pathOf(c.name)), std::string::npos) << c.name;
        }
    }
    // A fresh trace file stays.
    WriteAged(temp + "/kserver_trace.log", kDay - 600);
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
    EXPECT_TRUE(std::filesystem::exists(temp + "/kserver_trace.log"));
}

TEST(KrServerProgram, TheProxySettingsAreAppliedAndTestedAtEveryStart) {
    struct Case {
        const char* proxy; // the ProxyServer object, or none for the defaults
        const char* logged;
    };
    const std::vector<Case> cases = {
        {nullptr, "Proxy test: no test host is set, so no test request is made"},
        {"UseWinInetProxy = No", "Use No Proxy"},
        {"UseWinInetProxy = No\nUseProxyBelow = Yes\nHost = \"127.0.0.1\"\nPort = 3128\nUserID = \"pat\"",
         "Use Manual Proxy m_bUseProxy_Auto=0 m_bUseProxy_Manual=1 m_sHost=127.0.0.1 m_nPort=3128 "
         "m_sUserId=pat m_sPasswd=..."},
    };
    for (const Case& c : cases) {
        ServerProcess server;
        if (c.proxy != nullptr)
            server.m_extraSettings = {std::string("ProxyServer = <ProxyServer>\n") + c.proxy +
                                      "\n</ProxyServer>"};
        ASSERT_TRUE(server.Start());
        EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
        const std::string all = ServerLog(server) + server.Output();
        EXPECT_NE(all.find(c.logged), std::string::npos) << c.logged << "\n" << all;
    }
}

// The access log's files in the folder: their names and their text.
std::string AccessLogText(const std::string& folder, const std::string& prefix,
                          std::vector<std::string>& names) {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            names.push_back(entry.path().filename().string());
            all += ReadFile(entry.path().string());
        }
    return all;
}

// An account in the older clear form, which the server still reads.
void WriteUsers(const ServerProcess& server, const std::string& user, const std::string& password) {
    testutil::WriteAll(server.Profile() + "/users.tix",
                       "<AccountList>\nnAccounts = 1\n<Account> UserID = \"" + user +
                           "\" PasswordClear = \"" + password + "\" </Account>\n</AccountList>\n");
    ::chmod((server.Profile() + "/users.tix").c_str(), 0600);
}

std::string AuthClient(int port, const std::string& password, const std::string& step) {
    return RunProgram({"python3", std::string(KR_SOURCE_ROOT) + "/kr-server/tests/support/auth_client.py",
                       std::to_string(port), "erin", password, step});
}

TEST(KrServerProgram, ADigestNonceExpiresAfterTwentyMinutes) {
    ServerProcess server;
    WriteUsers(server, "erin", "Tick-Tock-99");
    const std::string clock = server.Folder() + "/clock";
    testutil::WriteAll(clock, "+0s\n");
    ASSERT_TRUE(server.Start({}, {"FAKETIME_TIMESTAMP_FILE=" + clock, "FAKETIME_NO_CACHE=1",
                                  "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                  "LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"}));
    // Proven (the file port then finds no transaction 0 in the new session), then answered after
    // the nonce's life.
    EXPECT_EQ(AuthClient(server.FilePort(), "Tick-Tock-99", "no-qop"), "no-qop 400\n");
    EXPECT_EQ(AuthClient(server.FilePort(), "Tick-Tock-99", "expire:" + clock), "expire 401 stale\n");
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
}

TEST(KrServerProgram, RefusedRequestsLeaveOneAccessLogLineEachWithoutTheirQuery) {
    struct Case {
        std::vector<std::string> settings;
        std::string folder; // below the test's folder; empty: the server folder
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {{}, "", "kaccess"},
        {{"AccessLogFolder = \"%FOLDER%/access\"", "AccessLogPrefix = \"reqs\""}, "access", "reqs"},
    };
    for (const Case& c : cases) {
        ServerProcess server;
        WriteUsers(server, "erin", "Lock-And-Key-77");
        const std::string folder = c.folder.empty() ? server.Profile() : server.Folder() + "/" + c.folder;
        std::filesystem::create_directories(folder);
        for (std::string line : c.settings) {
            const size_t at = line.find("%FOLDER%");
            if (at != std::string::npos)
                line.replace(at, 8, server.Folder());
            server.m_extraSettings.push_back(line);
        }
        ASSERT_TRUE(server.Start());
        const int port = server.FilePort();
        // Within a session: no credentials, a Digest challenge, a wrong Basic password with a query.
        const std::string session = "x-ner-session: s-1";
        for (const auto& [args, target] : std::vector<std::pair<std::vector<std::string>, std::string>>{
                 {{"-H", session}, "/x"},
                 {{"--digest", "-u", "erin:Not-The-Key", "-H", session}, "/d"},
                 {{"--basic", "-u", "erin:Not-The-Key", "-H", session}, "/q?token=T0k3n&x=1"}}) {
            const std::string answer = Curl(port, args, target);
            EXPECT_EQ(answer.substr(answer.size() - 4), " 401") << target << ": " << answer;
        }
        EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();

        std::vector<std::string> names;
        const std::string text = AccessLogText(folder, c.prefix, names);
        ASSERT_EQ(names.size(), 1u) << c.prefix;
        // Named by the date alone.
        EXPECT_EQ(names[0].size(), c.prefix.size() + std::string("-YYMMDD.log").size()) << names[0];
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        // The Digest challenge and its wrong answer are two refusals.
        const std::vector<std::string> expected = {
            "File 127.0.0.1 u=- /x 401",
            "File 127.0.0.1 u=- /d 401",
            "File 127.0.0.1 u=- /d 401",
            "File 127.0.0.1 u=- /q?... 401",
        };
        ASSERT_EQ(lines.size(), expected.size()) << text;
        for (size_t i = 0; i < lines.size(); ++i) {
            // After the time stamp and the thread id.
            const size_t at = lines[i].find(" File ") + 1;
            ASSERT_NE(at, 0u) << lines[i];
            EXPECT_EQ(lines[i].substr(at, lines[i].find_last_not_of("\r") + 1 - at), expected[i]);
        }
        EXPECT_EQ(text.find("T0k3n"), std::string::npos);
        // The program log holds none of these lines.
        EXPECT_EQ(ServerLog(server).find("u=- /x 401"), std::string::npos);
    }
}

TEST(KrServerProgram, NoLogHoldsAPasswordOrACredential) {
    ServerProcess server;
    const std::string password = "Very-Secret-Pw-31";
    // An account command logs its command line before it is refused.
    std::string output;
    EXPECT_EQ(krservertest::RunOnce(server, {"/set-user=erin:" + password + ":erin:" + password}, output), 1);
    WriteUsers(server, "erin", password);
    ASSERT_TRUE(server.Start());
    const int port = server.FilePort();
    const std::string session = "x-ner-session: s-1";
    EXPECT_EQ(Curl(port, {"--digest", "-u", "erin:" + password, "-H", session}), " 400");
    EXPECT_EQ(Curl(port, {"--basic", "-u", "erin:" + password, "-H", session}), " 400");
    const std::string refused = Curl(port, {"--basic", "-u", "erin:" + password + "x", "-H", session});
    EXPECT_EQ(refused.substr(refused.size() - 4), " 401") << refused;
    EXPECT_EQ(AuthClient(port, password, "nermd5"), "nermd5 400\n");
    EXPECT_EQ(AuthClient(port, password, "basic-no-colon"), "basic-no-colon 503\n");
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();

    std::string written = server.Output();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Folder()))
        if (entry.is_regular_file() && entry.path().filename() != "users.tix")
            written += ReadFile(entry.path().string());
    ASSERT_NE(written.find("Command Line:"), std::string::npos);
    // The access log is among the files read.
    std::vector<std::string> names;
    ASSERT_NE(AccessLogText(server.Profile(), "kaccess", names).find("u=- /x 401"), std::string::npos);
    ASSERT_NE(written.find("Auth Error: "), std::string::npos);
    for (const std::string& secret : {password, A(NerMd5Hex(CStringA(password.c_str()))),
                                      A(NerBase64Encode(CStringA(("erin:" + password).c_str()))),
                                      A(NerBase64Encode(CStringA(("erin" + password).c_str()))),
                                      std::string("response=\""), std::string("uthorization: ")})
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
}

} // namespace
