// The sharepoint:// backend's transport against the SharePoint fake: which certificates it
// trusts before a token goes out, and how long a busy server is asked again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/tests/support/sp_fake.h"

namespace {

using sptest::Backend;
using sptest::Harness;
using sptest::U8;

int CountWith(const std::vector<std::string>& requests, const std::string& part) {
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
        return r.find(part) != std::string::npos;
    }));
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A fake whose certificate this installation cannot trust for 127.0.0.1 is refused while the
// connection is made, so neither the search nor a token reaches it. This store does not offer
// the record's "BadCerts" switch, so the switch set in a record changes nothing.
TEST(SharePointOverTls, AServerThatCannotBeTrustedIsRefusedBeforeAnyRequest) {
    struct Case {
        const char* what;
        testca::CertOptions cert;
        const char* says; // part of the refusal's text
    };
    const std::vector<Case> cases = {
        {"another CA's",
         {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .commonName = "", .issuer = "untrusted"},
         "does not verify (error 20): unable to get local issuer certificate"},
        {"self-signed",
         {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .commonName = "", .issuer = "self"},
         "does not verify (error 18): self-signed certificate"},
        {"expired",
         {.dns = {"localhost"},
          .ips = {"127.0.0.1"},
          .commonName = "",
          .notBeforeDays = -30,
          .notAfterDays = -1},
         "does not verify (error 10): certificate has expired"},
        {"not yet valid",
         {.dns = {"localhost"},
          .ips = {"127.0.0.1"},
          .commonName = "",
          .notBeforeDays = 2,
          .notAfterDays = 30},
         "does not verify (error 9): certificate is not yet valid"},
        {"for another host",
         {.dns = {"sharepoint.example.test"}, .ips = {"127.0.0.2"}, .commonName = ""},
         "didn't match server name '127.0.0.1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        ASSERT_TRUE(h.Start({"--site", "/sites/team=Team"}, &c.cert));
        KrConnectInfo conn = h.Record();
        h.Requests();
        for (const bool badCerts : {false, true}) {
            conn.m_bBadCerts = badCerts;
            Backend b;
            EXPECT_FALSE(b.Connect(conn)) << "BadCerts " << badCerts;
            EXPECT_EQ(b.eErr, 5u) << b.Error();
            EXPECT_NE(U8(b.sErr).find(c.says), std::string::npos) << b.Error();
            EXPECT_FALSE(b.fs.IsConnected());
            EXPECT_EQ(h.Requests(), std::vector<std::string>{})
                << "BadCerts " << badCerts << ": nothing reached it";
        }
    }
}

// The API host is the one trusted, the token endpoint is not: the refresh token, the
// account's lasting secret, never goes to it.
TEST(SharePointOverTls, ARefreshGoesToNoUntrustedTokenEndpoint) {
    Harness h;
    ASSERT_TRUE(h.Start({"--site", "/sites/team=Team"}));
    const KrConnectInfo conn = h.Record();
    testca::Issued foreign;
    std::string error;
    ASSERT_TRUE(h.Ca().Issue(
        "stranger", {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .commonName = "", .issuer = "untrusted"},
        foreign, &error))
        << error;
    testpeer::TestPeer stranger;
    ASSERT_TRUE(stranger.Start("spfake.py", {"--cert", foreign.chain, "--tls-key", foreign.key}, &error))
        << error;
    s3test::LoopbackDefaults::Set(
        NER::kKrSharePointTokenUrl,
        sptest::W("https://127.0.0.1:" + std::to_string(stranger.Port()) + "/common/oauth2/token"));
    Backend b;
    EXPECT_FALSE(b.Connect(conn));
    EXPECT_EQ(b.eErr, 5u) << b.Error();
    EXPECT_TRUE(StartsWith(U8(b.sErr), "query webs: ")) << b.Error();
    EXPECT_EQ(h.Requests(), std::vector<std::string>{}) << "no request without a token";
    ASSERT_TRUE(stranger.Write("STATS\n"));
    ASSERT_TRUE(stranger.WaitForLine("REFRESHES ")) << stranger.Output();
    EXPECT_EQ(stranger.Output().find("REQUEST "), std::string::npos) << stranger.Output();
    EXPECT_EQ(h.Refreshes(), 0);
}

class SharePointRetries : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_h.Start({"--site", "/sites/team=Team"})); }
    Harness m_h;
};

// A server that stays busy, or loses the connection each time, is asked at most 289 times; the
// last answer is the failure, its kind kept and the routine named. The retry period's time-out ends the waits
// sooner. A streamed transfer is sent once and left to the caller to start again. The waits pass on the fake
// clock, which also drains the fake's request log while the request runs.
TEST_F(SharePointRetries, ABusyServerIsAskedAtMostTheAttemptLimit) {
    const std::string folder = "/sites/team/Shared Documents";
    m_h.Put(folder + "/f.txt", "f");
    enum class Op { List, Upload, Download };
    struct Case {
        const char* what;
        const char* fault;
        Op op;
        uint32_t timeoutSec;
        const char* counted; // part of the requests that the fault answers
        int requests;
        DWORD kind;
        const char* begins;
        const char* has;
        std::vector<int> firstWaits;
        int waits;
    };
    const char* const busy = R"({"kind":"status","status":429,"path":"$expand","count":1000})";
    const char* const conflict = R"({"kind":"save_conflict","path":"$expand","count":1000})";
    const char* const tooMany = "; SPRequest: too many retries";
    const char* const saysConflict =
        "(status code 409); SharePoint says: Save Conflict. Your changes conflict";
    // clang-format off
    const std::vector<Case> cases = {
        {"429 every time", busy, Op::List, 100000, "$expand", 289, 9,
         "listing folder: Server says: Fault (status code 429)", tooMany, {15, 30, 30}, 289},
        {"Save Conflict every time", conflict, Op::List, 100000, "$expand", 289, 9,
         "listing folder: Server says: ", saysConflict, {8, 16, 30, 30}, 289},
        // A kept connection found closed is sent on once more at once by the client; each
        // attempt here is two requests.
        {"the connection lost every time", R"({"kind":"cut","path":"$expand","count":1000})", Op::List, 100000,
         "$expand", 2 * 289, 4, "listing folder: receiving HTTP header: ", "SSL socket closed unexpectedly",
         {8, 16, 30, 30}, 289},
        {"429 within the usual time-out", busy, Op::List, 120, "$expand", 6, 14,
         "listing folder: no reply after 136 seconds of attempts (the time limit is 120 seconds): Server says: Fault", "(status code 429)",
         {15, 30, 30, 30, 30}, 5},
        {"429 on a streamed upload", R"({"kind":"status","status":429,"path":"files/add","count":1000})",
         Op::Upload, 100000, "files/add", 1, 4, "Server says: Fault (status code 429)", "(status code 429)", {15}, 1},
        {"Save Conflict on a streamed upload", R"({"kind":"save_conflict","path":"files/add","count":1000})",
         Op::Upload, 100000, "files/add", 1, 4, "Server says: ", saysConflict, {8}, 1},
        {"429 on a streamed download", R"({"kind":"status","status":429,"path":"$value","count":1000})",
         Op::Download, 100000, "$value", 1, 4, "Server says: Fault (status code 429)", "(status code 429)", {15}, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KrConnectInfo conn = m_h.Record();
        conn.m_RunOpts.m_nRetryTimeoutSec = c.timeoutSec;
        Backend b;
        ASSERT_TRUE(b.Connect(conn)) << b.Error();
        b.clock.TakeWaits();
        m_h.Requests();
        std::vector<std::string> seen;
        // The fake writes a line for each request; read them while the request waits, so that
        // its output never fills.
        int sleeps = 0;
        b.clock.m_onSleep = [&] {
            if (++sleeps % 64 == 0) {
                const std::vector<std::string> got = m_h.Requests();
                seen.insert(seen.end(), got.begin(), got.end());
            }
        };
        m_h.Fault(c.fault);
        bool ok = false;
        std::string got;
        switch (c.op) {
        case Op::List: {
            const std::vector<std::string> items = b.List(folder);
            ok = items.empty() || !StartsWith(items.front(), "failed ");
            break;
        }
        case Op::Upload:
            ok = b.Upload(folder + "/u.txt", "abc");
            break;
        case Op::Download:
            ok = b.Download(folder + "/f.txt", got);
            break;
        }
        b.clock.m_onSleep = nullptr;
        const std::vector<std::string> rest = m_h.Requests();
        seen.insert(seen.end(), rest.begin(), rest.end());
        m_h.Command("CLEAR");
        EXPECT_FALSE(ok);
        EXPECT_EQ(CountWith(seen, c.counted), c.requests);
        EXPECT_EQ(b.eErr, c.kind) << b.Error();
        const std::string text = U8(b.sErr);
        EXPECT_TRUE(StartsWith(text, c.begins)) << text;
        EXPECT_NE(text.find(c.has), std::string::npos) << text;
        if (c.waits == 289) {
            EXPECT_TRUE(EndsWith(text, tooMany)) << text;
        }
        const std::vector<int> waits = b.clock.TakeWaits();
        EXPECT_EQ(static_cast<int>(waits.size()), c.waits);
        EXPECT_TRUE(waits.size() >= c.firstWaits.size() &&
                    std::equal(c.firstWaits.begin(), c.firstWaits.end(), waits.begin()))
            << testing::PrintToString(waits);
        if (c.waits == 289) {
            EXPECT_TRUE(std::all_of(waits.begin() + static_cast<long>(c.firstWaits.size()), waits.end(),
                                    [](int w) { return w == 30; }));
            // The sink hears the request's own text, before the caller puts its context in front.
            const std::string told = "2:" + text.substr(std::string("listing folder: ").size());
            EXPECT_TRUE(std::find(b.sink.m_messages.begin(), b.sink.m_messages.end(), told) !=
                        b.sink.m_messages.end())
                << "the sink is told the last failure";
        }
        // The server free again, the same instance goes on.
        ASSERT_TRUE(b.Upload(folder + "/after.txt", "after")) << b.Error();
        ASSERT_TRUE(b.Download(folder + "/after.txt", got)) << b.Error();
        EXPECT_EQ(got, "after");
    }
}

} // namespace
