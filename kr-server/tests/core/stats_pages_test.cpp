// The statistics pages built in-process from records of the test's own, which carry markup in
// every field a client controls: nothing of it may reach the page unescaped.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kr-server/core/context.h"
#include "kr-server/core/direct-session.h"
#include "kr-server/core/session.h"
#include "kr-server/core/stats-pages.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket-server.h"
#include "portable/tests/support/socket_test_util.h"

namespace {

using sockettest::S;

std::string Page(const char* rest, int64_t now = 1'800'000'000) {
    CStringA page;
    CStringW sErr;
    EXPECT_TRUE(KrBuildStatsPage(rest, now, page, sErr)) << S(sErr);
    return std::string(page.GetString());
}

const std::string kFrame = "<html><head><title>Korvelan Server Status</title><body><center></center></body></html>\n";

TEST(StatsPages, RunningTimeFields) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0d 0h 0m 0s"}, {59, "0d 0h 0m 59s"}, {90061, "1d 1h 1m 1s"}, {86399, "0d 23h 59m 59s"},
        {3 * 86400 + 7200, "3d 2h 0m 0s"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(std::string(KrStatsRunningTime(seconds).GetString()), text) << seconds;
}

TEST(StatsPages, TheSummaryAndAnUnknownRest) {
    KrServer().m_tStarted = 1'800'000'000 - 90061;
    const std::string summary = Page("");
    EXPECT_NE(summary.find("<tr><td>Server Running</td><td>1d 1h 1m 1s</td>"), std::string::npos) << summary;
    EXPECT_NE(summary.find("<a href='/krtp-stats/forwarder-sessions'>Forwarder Sessions</a>"), std::string::npos);
    // The rest is compared exactly.
    EXPECT_EQ(Page("/Threads-Live"), kFrame);
    EXPECT_EQ(Page("/nothing"), kFrame);
}

TEST(StatsPages, ThreadsPagesEscapeAndTheWorkingPageSkipsIdleThreads) {
    const DWORD busy = 0x7ffffff1, idle = 0x7ffffff2;
    {
        CNerLockGuard guard(&NerConnStateLock());
        NerConnState state;
        state.m_sState = "Processing";
        state.m_sPeer = "127.0.0.1";
        state.m_sText2 = "GET /<script>alert(1)</script>";
        state.m_sText5 = "1.2.3.4 <b>";
        state.m_tStart = 1'800'000'000 - 50;
        state.m_tLast = 1'800'000'000 - 5;
        NerConnStateTable()[busy] = state;
        state.m_sText2 = "- waiting";
        NerConnStateTable()[idle] = state;
    }
    const std::string live = Page("/threads-live");
    const std::string work = Page("/threads-work");
    {
        CNerLockGuard guard(&NerConnStateLock());
        NerConnStateTable().erase(busy);
        NerConnStateTable().erase(idle);
    }
    for (const std::string* page : {&live, &work}) {
        EXPECT_EQ(page->find("<script"), std::string::npos) << *page;
        EXPECT_EQ(page->find("<b>"), std::string::npos) << *page;
        EXPECT_NE(page->find("<td>GET /&lt;script&gt;alert(1)&lt;/script&gt;</td><td>5</td><td>50</td>"),
                  std::string::npos)
            << *page;
    }
    EXPECT_NE(live.find("- waiting"), std::string::npos);
    EXPECT_EQ(work.find("- waiting"), std::string::npos);
    EXPECT_NE(live.find("<h2>Live Threads: 2</h2>"), std::string::npos) << live;
    EXPECT_NE(work.find("<h2>Working Threads: 1</h2>"), std::string::npos) << work;
}

TEST(StatsPages, DirectSessionsShowTheLastRequestEscaped) {
    {
        KrServerUsers& users = KrDirectUsers();
        CNerLockGuard guard(&users.Lock());
        DirectOrReceiverUser& user = users.FindOrAdd(u"<script>u");
        CNerLockGuard userGuard(&user.m_cs);
        auto session = std::make_unique<KrServerSession>();
        session->m_sClientAddress = "127.0.0.1\"><img src=x>";
        session->m_nLastSeq = 3;
        auto txn = std::make_unique<KrDirectTransaction>();
        txn->m_txn.m_headers.Add("user", "<script>alert('u')</script>");
        txn->m_txn.m_headers.Add("computer", "<script>c&");
        txn->m_txn.m_sMethod = "Get<b>";
        txn->m_txn.m_sUri = "/docs/<script>x</script>";
        txn->m_txn.m_bTls = true;
        session->m_transactions[3] = std::move(txn);
        user.m_sessions["s1"] = std::move(session);
    }
    const std::string page = Page("/direct-sessions");
    KrDirectUsers().Clear();
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    EXPECT_EQ(page.find("<img"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    EXPECT_NE(page.find("<tr><td>127.0.0.1&quot;&gt;&lt;img src=x&gt;</td><td>1</td>"
                        "<td>&lt;script&gt;alert(&#39;u&#39;)&lt;/script&gt;</td><td>&lt;script&gt;c&amp;</td>"
                        "<td>Get&lt;b&gt;</td><td>/docs/&lt;script&gt;x&lt;/script&gt;</td>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<p>Main Sessions: 1"), std::string::npos);
}

bool FailingWriter(CStringA&, CStringW& sErr) {
    sErr = u"forwarder table unavailable";
    return false;
}
bool OneSessionWriter(CStringA& page, CStringW&) {
    page += "<h2>Forwarder Sessions</h2><p>Forwarder Sessions: 1";
    return true;
}

TEST(StatsPages, TheForwarderPageComesFromTheInstalledWriter) {
    EXPECT_NE(Page("/forwarder-sessions").find("Forwarder Sessions: 0"), std::string::npos);
    KrSetForwarderStatsWriter(&OneSessionWriter);
    EXPECT_NE(Page("/forwarder-sessions").find("Forwarder Sessions: 1"), std::string::npos);
    KrSetForwarderStatsWriter(&FailingWriter);
    CStringA page;
    CStringW sErr;
    EXPECT_FALSE(KrBuildStatsPage("/forwarder-sessions", 0, page, sErr));
    EXPECT_EQ(S(sErr), "forwarder table unavailable");
    KrSetForwarderStatsWriter(nullptr);
}

} // namespace
