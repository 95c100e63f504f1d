// The registration with the mediator stand-in (HTTPS with a certificate of the test CA): two
// accounts at their periods on the registration's own clock and, in the program, on a clock made
// fast by faketime; the headers the stub receives; the receiver hook and the program's receivers
// with the stub's ticket; the acceleration flag, set in the program by the web UI; the start-up
// retries; an account that asks for no registration; a mediator whose certificate does not
// verify; the listed computers tested and reported; and the offline report at the end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kr-server/core/context.h"
#include "kr-server/discovery/mediator-register.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using mediatortest::Request;

std::string S(const CStringA& text) {
    return text.GetString();
}

std::string Hash(const std::string& user, const std::string& password) {
    return testutil::A(NerMd5Hex(CStringA((user + ":Pelgrove Lanterns:" + password).c_str())));
}

// The program's one account: the administrator erin.
void WriteAdministrator(krservertest::ServerProcess& server) {
    testutil::WriteAll(
        server.Profile() + "/users.tix",
        "<AccountList>\nnAccounts = 1\n<Account> UserID = \"erin\" PasswordClear = \"Erin-Pw-4411\" "
        "IsAdmin = Yes </Account>\n</AccountList>\n");
    ::chmod((server.Profile() + "/users.tix").c_str(), 0600);
}

struct Started {
    std::string user, ticket, mediatorIp, computer;
    bool isNew;
};

class Registration : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        AddAccount(u"bob", u"bob-password-1", true);
        AddAccount(u"carol", u"carol-password-1", true);
        AddAccount(u"dave", u"dave-password-1", false);
        m_model.m_Settings.m_bKrtpMapExtPortViaUpnp = true;
        m_model.m_Settings.m_nKrtpFilePort = 33333;
        m_model.m_Settings.m_sComputerId = u"Test Box.1";
        m_root.m_logCallback = [this](int level, const CStringA& text) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_log += std::to_string(level) + ":" + S(text) + "\n";
        };
        m_root.AddServer(&m_server);
        m_server.m_pContext = &m_context;
        m_server.m_startReceiver = [this](const KrRegisteredUser& user, const CStringA& computer, bool bNew,
                                          CStringW&) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_started.push_back(
                {S(user.m_sUserIdA), S(user.m_sTicketA), S(user.m_sMediatorIpA), S(computer), bNew});
            return true;
        };
    }
    void TearDown() override { m_root.RemoveServer(&m_server); }

    void AddAccount(const char16_t* id, const char16_t* password, bool registers) {
        NerFileServerAccount account;
        account.m_sUserID = id;
        account.m_sPassword = password;
        account.m_bRegisterWithMediator = registers;
        m_model.m_Accounts.SetAt(CStringW(id), account);
    }

    bool StartMediator() {
        return m_mediator.Start(
            R"({"accounts": {"bob": {"hash": ")" + Hash("bob", "bob-password-1") +
            R"("}, "carol": {"hash": ")" + Hash("carol", "carol-password-1") + R"("}, "dave": {"hash": ")" +
            Hash("dave", "dave-password-1") +
            R"("}}, "registered": {"bob": {"ticket": "T-bob-1", "ipaddr_ext": "198.51.100.20",
                                "med_ip": "127.0.0.1"}}, "disco": {"bob": "[u3:bob]"}})");
    }

    std::vector<Request> Paths(const std::vector<Request>& all, const std::string& path) {
        std::vector<Request> out;
        for (const Request& r : all)
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    tlstest::TlsEnvironment m_tls;
    mediatortest::MediatorPeer m_mediator{m_tls};
    NerFileServer m_model;
    KrServerContext m_context{m_model};
    NerServerTreeRoot m_root;
    KrMediatorRegisterServer m_server;
    std::mutex m_lock;
    std::string m_log;
    std::vector<Started> m_started;
};

TEST_F(Registration, AccountsRegisterAtTheirPeriodsWithTheirHeadersAndStartTheirReceivers) {
    ASSERT_TRUE(StartMediator()) << m_mediator.Error();
    const time_t t0 = 1767000000;
    ASSERT_TRUE(m_server.Tick(t0));
    auto disco = Paths(m_mediator.Requests(), "/disco");
    ASSERT_EQ(disco.size(), 2u) << m_mediator.Output() << m_log;
    std::vector<std::string> users;
    for (const Request& r : disco) {
        users.push_back(r.user);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.Header("user"), r.user);
        EXPECT_EQ(r.Header("computer"), "test box-1");
        EXPECT_EQ(r.Header("port-int"), "33333");
        EXPECT_EQ(r.Header("ipaddr-int"), "127.0.0.1");
        EXPECT_EQ(r.Header("upnp-dev"), "-init-");
        EXPECT_EQ(r.Header("upnp-status"), "-init-");
        EXPECT_EQ(r.Header("port-ext"), "33333");
        EXPECT_EQ(r.Header("can-forward"), "0");
        EXPECT_EQ(r.Header("can-pipe"), "1");
        EXPECT_EQ(r.Header("no-talkback"), "1");
        EXPECT_EQ(r.Header("fr-device-id"), "S-PC1-210305_070809");
        EXPECT_TRUE(r.Has("ifaces") && r.Has("delay") && r.Has("using-proxy")) << r.path;
        EXPECT_FALSE(r.Has("ipaddr-ext-force"));
    }
    std::sort(users.begin(), users.end());
    EXPECT_EQ(users, (std::vector<std::string>{"bob", "carol"}));
    KrRegisteredUser bob, dave;
    ASSERT_TRUE(m_server.GetUser(u"bob", bob));
    EXPECT_EQ(S(bob.m_sTicketA), "T-bob-1");
    EXPECT_EQ(S(bob.m_sExternalAddressA), "198.51.100.20");
    EXPECT_EQ(S(bob.m_sDiscoAnswerA), "[u3:bob]");
    EXPECT_EQ(S(bob.m_sMediatorStatusA), "OK");
    EXPECT_FALSE(m_server.GetUser(u"dave", dave));
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ASSERT_EQ(m_started.size(), 2u);
        for (const Started& s : m_started) {
            EXPECT_TRUE(s.isNew);
            EXPECT_EQ(s.computer, "test box-1");
            if (s.user == "bob") {
                EXPECT_EQ(s.ticket, "T-bob-1");
                EXPECT_EQ(s.mediatorIp, "127.0.0.1");
            }
        }
    }

    // Registered: no retry in the start window, the next pass at 240 seconds with the UPnP outcome.
    EXPECT_FALSE(m_server.Tick(t0 + 5));
    EXPECT_FALSE(m_server.Tick(t0 + 239));
    {
        CNerLockGuard guard(&m_context.m_csState);
        m_context.m_nUpnpExtPort = 33001;
        m_context.m_sUpnpDevicesA = "Fake Gateway; ";
        m_context.m_sUpnpStatusA = "";
    }
    ASSERT_TRUE(m_server.Tick(t0 + 240));
    disco = Paths(m_mediator.Requests(), "/disco");
    ASSERT_EQ(disco.size(), 4u);
    EXPECT_EQ(disco[3].Header("port-ext"), "33001");
    EXPECT_EQ(disco[3].Header("upnp-dev"), "Fake Gateway;");
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ASSERT_EQ(m_started.size(), 4u);
        EXPECT_FALSE(m_started[3].isNew);
    }

    // Asked for at once: one registration, and the flag is taken back.
    EXPECT_FALSE(m_server.Tick(t0 + 241));
    m_context.m_bRequestAccelerateRegistration = true;
    ASSERT_TRUE(m_server.Tick(t0 + 242));
    EXPECT_FALSE(m_context.m_bRequestAccelerateRegistration.load());
    EXPECT_NE(m_log.find("=== Accelerate Registration"), std::string::npos);
    EXPECT_FALSE(m_server.Tick(t0 + 243));
    EXPECT_EQ(Paths(m_mediator.Requests(), "/disco").size(), 6u);

    m_server.ReportOffline();
    const auto down = Paths(m_mediator.Requests(), "/godown");
    ASSERT_EQ(down.size(), 2u) << m_log;
    for (const Request& r : down) {
        EXPECT_EQ(r.Header("user"), r.user);
        EXPECT_EQ(r.Header("computer"), "test box-1");
        EXPECT_EQ(r.Header("fr-computer"), "pc1");
    }
    EXPECT_NE(m_log.find("GoDown sent to mediation server for user bob"), std::string::npos) << m_log;
}

TEST_F(Registration, FailuresRetryInTheStartWindowAndAnUnverifiedMediatorGetsNoCredentials) {
    ASSERT_TRUE(StartMediator()) << m_mediator.Error();
    // Another CA: the stub's certificate does not verify, nothing reaches it.
    tlstest::TlsEnvironment other;
    ASSERT_TRUE(other.Ready());
    KrMediatorSettings settings;
    settings.m_sHostA = "127.0.0.1";
    settings.m_nPort = m_mediator.Port();
    settings.m_sCaFile = NerUtf8ToWide(CStringA(other.Ca().TrustFile().c_str()));
    ASSERT_TRUE(m_mediator.Configure(settings));
    const time_t t0 = 1767000000;
    ASSERT_TRUE(m_server.Tick(t0));
    EXPECT_TRUE(Paths(m_mediator.Requests(), "/disco").empty()) << m_mediator.Output();
    KrRegisteredUser bob;
    ASSERT_TRUE(m_server.GetUser(u"bob", bob));
    EXPECT_EQ(S(bob.m_sMediatorStatusA).rfind("Mediator: ", 0), 0u) << S(bob.m_sMediatorStatusA);
    EXPECT_NE(S(bob.m_sMediatorStatusA).find("ertificate"), std::string::npos) << S(bob.m_sMediatorStatusA);
    EXPECT_TRUE(bob.m_sTicketA.IsEmpty());
    {
        std::lock_guard<std::mutex> hold(m_lock);
        EXPECT_TRUE(m_started.empty());
    }
    // Nothing registered: again after 5 seconds while in the first two minutes, then only by period.
    EXPECT_FALSE(m_server.Tick(t0 + 4));
    ASSERT_TRUE(m_server.Tick(t0 + 5));
    ASSERT_TRUE(m_server.Tick(t0 + 110));
    EXPECT_FALSE(m_server.Tick(t0 + 121));
    EXPECT_FALSE(m_server.Tick(t0 + 349));
    ASSERT_TRUE(m_server.Tick(t0 + 350));
}

} // namespace

namespace {

// Without UPnP mapping: the configured external port (0 here) and "-fixed-", every 240 seconds
// whatever the outcome, and the acceleration flag is not looked at.
TEST_F(Registration, FixedPortModeSendsTheConfiguredPortAndIgnoresTheFlag) {
    ASSERT_TRUE(StartMediator()) << m_mediator.Error();
    m_model.m_Settings.m_bKrtpMapExtPortViaUpnp = false;
    m_model.m_Settings.m_nKrtpExtPort = 0;
    m_server.m_bUpnpMode = false;
    const time_t t0 = 1767000000;
    ASSERT_TRUE(m_server.Tick(t0));
    auto disco = Paths(m_mediator.Requests(), "/disco");
    ASSERT_EQ(disco.size(), 2u);
    EXPECT_EQ(disco[0].Header("port-ext"), "0");
    EXPECT_EQ(disco[0].Header("upnp-dev"), "-fixed-");
    EXPECT_EQ(disco[0].Header("upnp-status"), "-fixed-");
    m_context.m_bRequestAccelerateRegistration = true;
    EXPECT_FALSE(m_server.Tick(t0 + 5));
    EXPECT_FALSE(m_server.Tick(t0 + 239));
    ASSERT_TRUE(m_server.Tick(t0 + 240));
    EXPECT_EQ(Paths(m_mediator.Requests(), "/disco").size(), 4u);
    EXPECT_TRUE(m_context.m_bRequestAccelerateRegistration.load());
}

std::string Tic(char tag, const std::string& value) {
    return std::string(1, tag) + ":" + std::to_string(value.size()) + ":" + value + "|";
}

// The computers of the answer are tried with an upload to their file port: a second kr-server
// that answers, a port where nothing listens, and records to skip; each outcome is reported, and
// the next pass keeps each record's period.
TEST_F(Registration, ListedComputersAreTestedAtTheirPeriodsAndReported) {
    krservertest::ServerProcess peer;
    peer.m_extraSettings.push_back("ComputerId = \"peer-box\"");
    ASSERT_TRUE(peer.Start()) << peer.Output();
    const std::string reachable = "127.0.0.1:" + std::to_string(peer.FilePort());
    const std::string closed = "127.0.0.1:" + std::to_string(krservertest::FreeLoopbackPort());
    const std::string body =
        "[" + Tic('u', "bob") + Tic('c', "peer-box") + Tic('e', reachable) + Tic('i', reachable) + "]" + "[" +
        Tic('u', "bob") + Tic('c', "nowhere") + Tic('e', closed) + Tic('i', closed) + "]" + "[" +
        Tic('u', "bob") + Tic('c', "noport") + Tic('e', "127.0.0.1") + Tic('i', reachable) + "]" + "[" +
        Tic('u', "bob") + Tic('c', "peer-box") + Tic('e', reachable) + "o=1|" + Tic('x', "future") + "]";
    std::string json;
    for (char c : body)
        json += c == '"' ? std::string("\\\"") : std::string(1, c);
    ASSERT_TRUE(
        m_mediator.Start(R"({"accounts": {"bob": {"hash": ")" + Hash("bob", "bob-password-1") +
                         R"("}}, "registered": {"bob": {"ticket": "T", "ipaddr_ext": "198.51.100.20"}},
                                 "disco": {"bob": ")" +
                         json + R"("}})"))
        << m_mediator.Error();
    m_model.m_Accounts.RemoveKey(CStringW(u"carol"));
    const time_t t0 = 1767000000;
    ASSERT_TRUE(m_server.Tick(t0));
    auto reports = Paths(m_mediator.Requests(), "/report-conn");
    ASSERT_EQ(reports.size(), 3u) << m_log << m_mediator.Output();
    struct Expect {
        const char* computer;
        std::string target;
        const char* rc;
        const char* extInt;
    } expect[] = {
        {"peer-box", reachable, "1", "0"}, {"nowhere", closed, "0", "0"}, {"peer-box", reachable, "1", ""}};
    for (size_t n = 0; n < 3; ++n) {
        const Request& r = reports[n];
        EXPECT_EQ(r.Header("user"), "bob");
        EXPECT_EQ(r.Header("to-user"), "bob");
        EXPECT_EQ(r.Header("to-comp"), expect[n].computer);
        EXPECT_EQ(r.Header("to-ip-port"), expect[n].target);
        EXPECT_EQ(r.Header("rc-conn"), expect[n].rc) << r.Header("error");
        EXPECT_EQ(r.Header("to-ext-int"), expect[n].extInt);
        EXPECT_EQ(r.Header("fr-local-ip"), "127.0.0.1");
        if (*expect[n].rc == '1')
            EXPECT_EQ(r.Header("txn-size"), "32768");
        else
            EXPECT_FALSE(r.Header("error").empty());
    }
    EXPECT_NE(m_log.find("+++ Testing peer-box.bob.korvelan ipaddr-port=" + reachable + " ext-int=0"),
              std::string::npos)
        << m_log;

    // Four minutes later: the two records without "o" again, the one with it not before ten.
    ASSERT_TRUE(m_server.Tick(t0 + 240));
    reports = Paths(m_mediator.Requests(), "/report-conn");
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[3].Header("to-comp"), "peer-box");
    EXPECT_EQ(reports[4].Header("to-comp"), "nowhere");
    ASSERT_TRUE(m_server.Tick(t0 + 480));
    reports = Paths(m_mediator.Requests(), "/report-conn");
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_EQ(reports[6].Header("to-ext-int"), "0");
    ASSERT_TRUE(m_server.Tick(t0 + 720));
    reports = Paths(m_mediator.Requests(), "/report-conn");
    ASSERT_EQ(reports.size(), 10u);
    EXPECT_EQ(reports[9].Header("to-ext-int"), "");
    EXPECT_EQ(reports[9].Header("rc-conn"), "1");
}

} // namespace

namespace {

// kr-server itself with global discovery on, against the stand-in gateway and the mediator stub:
// it maps its file port, keeps the cache file, registers its account with the published port
// and reports it offline when it stops.
TEST(DiscoveryServer, AServerMapsItsPortRegistersAndGoesOfflineAtItsStop) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    mediatortest::MediatorPeer mediator(tls);
    ASSERT_TRUE(mediator.Start(R"({"accounts": {"erin": {"hash": ")" + Hash("erin", "Erin-Pw-4411") +
                               R"("}}, "registered": {"erin": {"ticket": "T-erin"}}})"))
        << mediator.Error();
    testpeer::TestPeer gateway;
    std::string error;
    ASSERT_TRUE(gateway.Start("upnp_gateway.py", {}, &error)) << error;
    krservertest::ServerProcess server;
    server.m_extraSettings = {"GlobalDiscovery = Yes", "KrtpMapExtPortViaUpnp = Yes",
                              "UpnpSearchAddress = \"127.0.0.1:" + std::to_string(gateway.Port()) + "\"",
                              "UpnpSearchAdapters = \"127.0.0.1\"", "LogLevel = 4"};
    WriteAdministrator(server);
    ASSERT_TRUE(server.Start({}, {"KR_PLATFORM_ROOT=" + tls.Folder().Path("root"), "KR_LOOPBACK_ONLY=1"}));
    const std::string mapped = "UPnP: mapped OK: 33001 -> 127.0.0.1:" + std::to_string(server.FilePort());
    EXPECT_TRUE(server.WaitFor(mapped, 30000)) << server.Output();
    EXPECT_TRUE(server.WaitFor("***Registered*** ", 30000)) << server.Output();
    struct stat st {};
    EXPECT_EQ(::stat((server.Profile() + "/upnp_cache.tix").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
    const auto requests = mediator.Requests();
    bool registered = false, down = false;
    for (const Request& r : requests) {
        registered = registered || (r.path == "/disco" && r.user == "erin");
        down = down || (r.path == "/godown" && r.user == "erin" && r.Header("user") == "erin");
    }
    EXPECT_TRUE(registered) << mediator.Output();
    EXPECT_TRUE(down) << mediator.Output() << server.Output();
    EXPECT_NE(server.Output().find("GoDown sent to mediation server for user erin"), std::string::npos)
        << server.Output();
}

} // namespace

namespace {

// A stop sent at a random moment of the start of a server that registers an account (whose
// registration starts a receiver of relayed sessions): before its handler is in place the
// signal ends the process, after it the stop reaches every server, those that start later
// too, and the process ends by itself within its stop's bounded wait.
TEST(DiscoveryServer, AStopAtAnyMomentOfTheStartEnds) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    mediatortest::MediatorPeer mediator(tls);
    ASSERT_TRUE(mediator.Start(R"({"accounts": {"erin": {"hash": ")" + Hash("erin", "Erin-Pw-4411") +
                               R"("}}, "registered": {"erin": {"ticket": "T-erin"}}})"))
        << mediator.Error();
    std::mt19937 random(73);
    for (int round = 0; round < 12; ++round) {
        const int delayMs = static_cast<int>(random() % 3000);
        SCOPED_TRACE("round " + std::to_string(round) + ", stop after " + std::to_string(delayMs) + " ms");
        krservertest::ServerProcess server;
        server.m_extraSettings = {"GlobalDiscovery = Yes", "LogLevel = 4"};
        WriteAdministrator(server);
        int code = -1;
        // The ports were free when probed; another program may take one before the server binds
        // it, and that start is made again on new ports.
        for (int attempt = 0; attempt < 5; ++attempt) {
            server.WriteSettings();
            ASSERT_TRUE(
                server.Launch({}, {"KR_PLATFORM_ROOT=" + tls.Folder().Path("root"), "KR_LOOPBACK_ONLY=1"}));
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            code = server.Stop(SIGTERM, 60000);
            if (code != 2 || server.Output().find("Cannot Bind Servers") == std::string::npos)
                break;
        }
        // 0: the server's own end; 128 + 15: the signal came before its handler.
        EXPECT_TRUE(code == 0 || code == 128 + SIGTERM) << code << "\n" << server.Output();
    }
}

} // namespace

namespace {

// The environment that runs the program on a clock `rate` times faster, from now on. The library
// of faketime is preloaded directly: its command forks, so a signal sent to the started process
// would never reach the program. The preload comes ahead of the sanitizer's run-time, which the
// sanitizer would otherwise refuse at start.
std::vector<std::string> FastClockEnvironment(int rate) {
    std::string library;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", ec)) {
        const std::filesystem::path candidate = entry.path() / "faketime" / "libfaketimeMT.so.1";
        if (std::filesystem::exists(candidate, ec))
            library = candidate.string();
    }
    const char* inherited = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + library, "FAKETIME=+0 x" + std::to_string(rate), "FAKETIME_DONT_FAKE_MONOTONIC=1",
            std::string("ASAN_OPTIONS=") +
                (inherited != nullptr && *inherited ? std::string(inherited) + ":" : "") +
                "verify_asan_link_order=0"};
}

std::vector<std::vector<std::string>> StubLines(mediatortest::MediatorPeer& mediator,
                                                const std::string& first) {
    std::vector<std::vector<std::string>> out;
    std::istringstream text(mediator.Output());
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;)
            fields.push_back(w);
        if (!fields.empty() && fields[0] == first)
            out.push_back(fields);
    }
    return out;
}

// The program's own clock runs forty times faster (faketime), so its 240-second period passes in
// six seconds: two accounts register at the start and then at each period, never at the start
// window's 5-second retries, with the headers the stub receives; an account that asks for no
// registration is never sent; each registered account's receiver pings the stub with the ticket
// the stub gave that account; both go offline when the program stops.
TEST(DiscoveryServer, TwoAccountsRegisterAtTheirPeriodsOnAFastClockAndTheirReceiversUseTheirTickets) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    mediatortest::MediatorPeer mediator(tls);
    ASSERT_TRUE(mediator.Start(
        R"({"accounts": {"erin": {"hash": ")" + Hash("erin", "Erin-Pw-4411") + R"("}, "finn": {"hash": ")" +
            Hash("finn", "Finn-Pw-5522") + R"("}, "gil": {"hash": ")" + Hash("gil", "Gil-Pw-6633") +
            R"("}}, "registered": {"erin": {"ticket": "T-erin-7", "ipaddr_ext": "198.51.100.7"},
                                   "finn": {"ticket": "T-finn-8"}, "gil": {"ticket": "T-gil-9"}}})",
        true, {"--udp"}))
        << mediator.Error();
    NER::KrMediatorSettings settings;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NER::KrGetMediatorSettings(settings, eErr, sErr));
    settings.m_nUdpPort = mediator.UdpPort();
    ASSERT_NE(settings.m_nUdpPort, 0);
    ASSERT_TRUE(mediator.Configure(settings)) << mediator.Error();

    krservertest::ServerProcess server;
    server.m_extraSettings = {"GlobalDiscovery = Yes", "KrtpMapExtPortViaUpnp = No", "KrtpExtPort = 40100",
                              "ComputerId = \"PC 9\"", "WebUiServer = No",           "LogLevel = 4"};
    testutil::WriteAll(
        server.Profile() + "/users.tix",
        "<AccountList>\nnAccounts = 3\n"
        "<Account> UserID = \"erin\" PasswordClear = \"Erin-Pw-4411\" IsAdmin = Yes </Account>\n"
        "<Account> UserID = \"finn\" PasswordClear = \"Finn-Pw-5522\" </Account>\n"
        "<Account> UserID = \"gil\" PasswordClear = \"Gil-Pw-6633\" RegisterWithMediator = No "
        "</Account>\n</AccountList>\n");
    ::chmod((server.Profile() + "/users.tix").c_str(), 0600);
    std::vector<std::string> environment = FastClockEnvironment(40);
    ASSERT_NE(environment[0], "LD_PRELOAD=") << "faketime's library is not installed";
    environment.push_back("KR_PLATFORM_ROOT=" + tls.Folder().Path("root"));
    environment.push_back("KR_LOOPBACK_ONLY=1");
    ASSERT_TRUE(server.Start({}, environment)) << server.Output();

    // When each registration reached the stub, on the test's own (real) clock.
    struct Seen {
        Request request;
        double at;
    };
    std::vector<Seen> seen;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto count = [&seen](const std::string& user) {
        return std::count_if(seen.begin(), seen.end(),
                             [&user](const Seen& s) { return s.request.user == user; });
    };
    while (elapsed() < 90 && (count("erin") < 3 || count("finn") < 3)) {
        std::vector<Request> disco;
        for (const Request& r : mediator.Requests())
            if (r.path == "/disco")
                disco.push_back(r);
        for (size_t n = seen.size(); n < disco.size(); ++n)
            seen.push_back({disco[n], elapsed()});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(count("erin"), 3) << mediator.Output() << server.Output();
    ASSERT_GE(count("finn"), 3) << mediator.Output() << server.Output();
    EXPECT_EQ(count("gil"), 0);
    for (const char* user : {"erin", "finn"}) {
        std::vector<double> times;
        for (const Seen& s : seen)
            if (s.request.user == user)
                times.push_back(s.at);
        // 240 s of the program's clock are 6 s here; a 5-second retry would be an eighth of one.
        for (size_t n = 1; n < times.size(); ++n) {
            EXPECT_GE(times[n] - times[n - 1], 3.0) << user << " registration " << n;
            EXPECT_LE(times[n] - times[n - 1], 20.0) << user << " registration " << n;
        }
    }
    for (const Seen& s : seen) {
        const Request& r = s.request;
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.Header("user"), r.user);
        EXPECT_EQ(r.Header("computer"), "pc 9");
        EXPECT_EQ(r.Header("port-int"), std::to_string(server.FilePort()));
        EXPECT_EQ(r.Header("port-ext"), "40100");
        EXPECT_EQ(r.Header("ipaddr-int"), "127.0.0.1");
        EXPECT_EQ(r.Header("upnp-dev"), "-fixed-");
        EXPECT_EQ(r.Header("upnp-status"), "-fixed-");
        EXPECT_EQ(r.Header("can-pipe"), "1");
        EXPECT_TRUE(r.Has("ifaces") && r.Has("delay") && r.Has("using-proxy"));
    }

    // Each receiver announces itself with its own account's ticket, and only registered accounts
    // have one.
    std::map<std::string, std::set<std::string>> tickets;
    for (int wait = 0; wait < 100 && (tickets["erin"].empty() || tickets["finn"].empty()); ++wait) {
        tickets.clear();
        for (const auto& fields : StubLines(mediator, "MEDPING"))
            if (fields.size() == 6)
                tickets[fields[1]].insert(fields[5]);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(tickets["erin"], (std::set<std::string>{"T-erin-7"})) << mediator.Output();
    EXPECT_EQ(tickets["finn"], (std::set<std::string>{"T-finn-8"})) << mediator.Output();
    EXPECT_TRUE(tickets["gil"].empty());
    EXPECT_TRUE(server.WaitFor("UDP Receiver finn thread-A started", 10000)) << server.Output();

    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
    std::set<std::string> down;
    for (const Request& r : mediator.Requests())
        if (r.path == "/godown") {
            EXPECT_EQ(r.Header("user"), r.user);
            EXPECT_EQ(r.Header("computer"), "pc 9");
            down.insert(r.user);
        }
    EXPECT_EQ(down, (std::set<std::string>{"erin", "finn"})) << mediator.Output() << server.Output();
}

// A sign-in with a one-time code on the program's web UI asks the registration to run at once:
// the next registration reaches the stub seconds later, not at the end of the 240-second period.
TEST(DiscoveryServer, ACodeEnteredOnTheWebUiRegistersAtOnce) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    mediatortest::MediatorPeer mediator(tls);
    ASSERT_TRUE(mediator.Start(R"({"accounts": {"erin": {"hash": ")" + Hash("erin", "Erin-Pw-4411") +
                               R"(", "otp": "735901"}}, "registered": {"erin": {"ticket": "T-erin"}}})"))
        << mediator.Error();
    testpeer::TestPeer gateway;
    std::string error;
    ASSERT_TRUE(gateway.Start("upnp_gateway.py", {}, &error)) << error;
    krservertest::ServerProcess server;
    server.m_extraSettings = {"GlobalDiscovery = Yes",
                              "KrtpMapExtPortViaUpnp = Yes",
                              "UpnpSearchAddress = \"127.0.0.1:" + std::to_string(gateway.Port()) + "\"",
                              "UpnpSearchAdapters = \"127.0.0.1\"",
                              "OfferBasicAuth = No",
                              "LogLevel = 4"};
    WriteAdministrator(server);
    ASSERT_TRUE(server.Start({}, {"KR_PLATFORM_ROOT=" + tls.Folder().Path("root"), "KR_LOOPBACK_ONLY=1"}));
    ASSERT_TRUE(server.WaitFor("***Registered*** ", 30000)) << server.Output();
    const auto registrations = [&mediator] {
        int n = 0;
        for (const Request& r : mediator.Requests())
            n += r.path == "/disco" && r.user == "erin";
        return n;
    };
    // Registered at the start: nothing more is due for four minutes.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(registrations(), 1) << mediator.Output();
    EXPECT_EQ(server.Output().find("=== Accelerate Registration"), std::string::npos);

    const std::string port = std::to_string(server.WebUiPort());
    const std::string head = server.Folder() + "/otp.head";
    const std::string status = krservertest::RunProgram(
        {"curl", "-s", "-S", "--max-time", "60", "-D", head, "-o", "/dev/null", "-w", "%{http_code}",
         "--digest", "-u", "erin:Erin-Pw-4411", "-H", "Origin: http://127.0.0.1:" + port, "--data-binary",
         "connect-userid=erin&otp=735901&restart-needed=", "http://127.0.0.1:" + port + "/do_otp"});
    ASSERT_EQ(status, "303\n") << krservertest::ReadFile(head) << server.Output();
    EXPECT_NE(krservertest::ReadFile(head).find("Location: /access"), std::string::npos)
        << krservertest::ReadFile(head);
    EXPECT_TRUE(server.WaitFor("=== Accelerate Registration", 20000)) << server.Output();
    int after = 0;
    for (int wait = 0; wait < 40 && (after = registrations()) < 2; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(after, 2) << mediator.Output();
    bool codeSent = false;
    for (const Request& r : mediator.Requests())
        codeSent = codeSent || (r.path == "/retrieve-acct" && r.Header("otp-value") == "735901");
    EXPECT_TRUE(codeSent) << mediator.Output();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
}

// The program tests the computers its registration answer lists: a second kr-server that takes the
// upload, and a port where nothing listens; each outcome reaches the stub as "/report-conn".
TEST(DiscoveryServer, TheProgramTestsTheListedComputersAndReportsThem) {
    krservertest::ServerProcess peer;
    peer.m_extraSettings = {"ComputerId = \"peer-box\"", "WebUiServer = No"};
    ASSERT_TRUE(peer.Start()) << peer.Output();
    const std::string reachable = "127.0.0.1:" + std::to_string(peer.FilePort());
    const std::string closed = "127.0.0.1:" + std::to_string(krservertest::FreeLoopbackPort());
    const std::string body = "[" + Tic('u', "erin") + Tic('c', "peer-box") + Tic('e', reachable) +
                             Tic('i', reachable) + "][" + Tic('u', "erin") + Tic('c', "nowhere") +
                             Tic('e', closed) + Tic('i', closed) + "]";
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    mediatortest::MediatorPeer mediator(tls);
    ASSERT_TRUE(mediator.Start(R"({"accounts": {"erin": {"hash": ")" + Hash("erin", "Erin-Pw-4411") +
                               R"("}}, "registered": {"erin": {"ticket": "T-erin"}}, "disco": {"erin": ")" +
                               body + R"("}})"))
        << mediator.Error();
    krservertest::ServerProcess server;
    server.m_extraSettings = {"GlobalDiscovery = Yes", "KrtpMapExtPortViaUpnp = No", "ComputerId = \"pc9\"",
                              "WebUiServer = No", "LogLevel = 4"};
    WriteAdministrator(server);
    ASSERT_TRUE(server.Start({}, {"KR_PLATFORM_ROOT=" + tls.Folder().Path("root"), "KR_LOOPBACK_ONLY=1"}));
    std::vector<Request> reports;
    for (int wait = 0; wait < 120 && reports.size() < 2; ++wait) {
        reports.clear();
        for (const Request& r : mediator.Requests())
            if (r.path == "/report-conn")
                reports.push_back(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(reports.size(), 2u) << mediator.Output() << server.Output();
    const struct {
        const char* computer;
        std::string target;
        const char* rc;
    } expect[] = {{"peer-box", reachable, "1"}, {"nowhere", closed, "0"}};
    for (size_t n = 0; n < 2; ++n) {
        const Request& r = reports[n];
        EXPECT_EQ(r.Header("user"), "erin");
        EXPECT_EQ(r.Header("to-user"), "erin");
        EXPECT_EQ(r.Header("to-comp"), expect[n].computer);
        EXPECT_EQ(r.Header("to-ip-port"), expect[n].target);
        EXPECT_EQ(r.Header("to-ext-int"), "0");
        EXPECT_EQ(r.Header("rc-conn"), expect[n].rc) << r.Header("error");
        if (*expect[n].rc == '1')
            EXPECT_EQ(r.Header("txn-size"), "32768");
        else
            EXPECT_FALSE(r.Header("error").empty());
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
}

} // namespace
