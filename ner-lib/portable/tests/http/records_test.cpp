// The three records of the HTTP client: their first values, what a reset and a copy leave, and
// the connection's close and URL helpers.
#include <gtest/gtest.h>

#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/tests/support/http_test_util.h"

namespace {

using testutil::A;

TEST(HttpRecords, ParametersStartWithTheirDefaults) {
    NerHttpConnParams params;
    EXPECT_EQ(params.m_nTlsFlags, 816);
    EXPECT_EQ(params.m_nConnectAttempts, 1);
    EXPECT_EQ(params.m_nConnectTimeout, 0);
    EXPECT_EQ(params.m_nSendTimeout, 90);
    EXPECT_EQ(params.m_nRecvTimeout, 90);
    EXPECT_EQ(params.m_nFirstDataRecvTimeout, 0);
    EXPECT_TRUE(params.m_bAllowIPv6);
    EXPECT_TRUE(params.m_bUseProxy);
    // The flags are joined with ||, so a single one that starts as true fails the whole check.
    EXPECT_FALSE(params.m_bHttps || params.m_bIgnoreCertErrors || params.m_bUseCookies ||
                 params.m_bSaveCookies || params.m_bUseWinInet || params.m_bProxyTunnelAlways);
    EXPECT_TRUE(params.m_sUrl.IsEmpty() && params.m_sHostA.IsEmpty() && params.m_sUserId.IsEmpty() &&
                params.m_sPasswd.IsEmpty() && params.m_sClientCert.IsEmpty());
    EXPECT_EQ(params.m_nPort, 0);

    // Each value differs from its default (empty, 90, true), so a field that Reset skipped would
    // be noticed.
    params.m_sHostA = "h";
    params.m_nRecvTimeout = 5;
    params.m_bUseProxy = false;
    params.Reset();
    EXPECT_TRUE(params.m_sHostA.IsEmpty());
    EXPECT_EQ(params.m_nRecvTimeout, 90);
    EXPECT_TRUE(params.m_bUseProxy);
}

// The cookie map and the Set-Cookie lines sit in the same m_respCookies member, but Reset empties
// the first and keeps the second. Clearing that member as a whole would lose lines that are still
// needed.
TEST(HttpRecords, TransactionResetKeepsTheSetCookieLinesOnly) {
    NerHttpTxn txn;
    EXPECT_TRUE(txn.m_bStdHeaders && txn.m_bCheckStatus && txn.m_bFollowRedirects && txn.m_bRetryOnConnLoss &&
                txn.m_bReadToEnd);
    txn.m_sVerbA = "PUT";
    txn.m_sUriA = "/x";
    txn.m_reqHeaders.Add("X-One", "1");
    txn.m_respHeaders.Add("Content-Type", "text/plain");
    txn.m_respCookies.m_setCookieLines.AddTail("a=1");
    txn.m_respCookies.m_cookies["a"].m_sValueA = "1";
    txn.m_nStatus = 200;
    txn.m_nBodyKind = 1;
    // This flag starts as true, so it is turned off here to show that Reset restores the default
    // and does not merely zero the fields.
    txn.m_bCheckStatus = false;
    txn.m_n64ReqBodyLen = -2;
    txn.Reset();
    EXPECT_TRUE(txn.m_sVerbA.IsEmpty() && txn.m_sUriA.IsEmpty());
    EXPECT_EQ(txn.m_reqHeaders.GetCount(), 0u);
    EXPECT_EQ(txn.m_respHeaders.GetCount(), 0u);
    EXPECT_EQ(txn.m_respCookies.m_cookies.GetCount(), 0u);
    EXPECT_EQ(txn.m_respCookies.m_setCookieLines.GetCount(), 1u)
        << "the response phase decides about the lines";
    EXPECT_EQ(txn.m_nStatus, 0u);
    EXPECT_EQ(txn.m_nBodyKind, 0);
    EXPECT_TRUE(txn.m_bCheckStatus);
    EXPECT_EQ(txn.m_n64ReqBodyLen, 0);
}

// Names are stored in lower case, but the lookup does not convert its argument. A caller who
// passes "Content-Length" gets the same empty string as for a header that is absent, so the
// mistake gives no other sign.
TEST(HttpRecords, ResponseHeadersAreLookedUpInLowerCase) {
    NerHttpTxn txn;
    txn.m_respHeaders.Add("Content-Length", "12");
    EXPECT_EQ(A(txn.GetRespHeader("content-length")), "12");
    EXPECT_TRUE(txn.GetRespHeader("Content-Length").IsEmpty()) << "callers pass lower-case names";
    EXPECT_TRUE(txn.GetRespHeader("server").IsEmpty());
}

TEST(HttpRecords, ACopyIsWholeAndItsBodyPointsAtItsOwnText) {
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sReqBodyA = "body";
    // The body pointer refers to text owned by the same transaction. Copying the pointer as it
    // stands would tie the copy to the source's string, which may change or be destroyed first.
    txn.m_pReqBody = reinterpret_cast<const BYTE*>(txn.m_sReqBodyA.GetString());
    txn.m_reqHeaders.Add("X-A", "1");
    txn.m_respHeaders.Add("Server", "s");
    txn.m_respCookies.m_setCookieLines.AddTail("c=1");
    NerHttpTxn copy(txn);
    EXPECT_EQ(A(copy.m_sVerbA), "POST");
    EXPECT_EQ(A(copy.m_reqHeaders.Get("x-a")), "1");
    EXPECT_EQ(A(copy.GetRespHeader("server")), "s");
    EXPECT_EQ(copy.m_respCookies.m_setCookieLines.GetCount(), 1u);
    // Addresses are compared, not text: equal contents would not prove that the copy points into
    // its own string.
    EXPECT_EQ(copy.m_pReqBody, reinterpret_cast<const BYTE*>(copy.m_sReqBodyA.GetString()));
}

// Close succeeds on an unconnected object, even twice and with either argument, and leaves the
// host, login state and proxy alone. Reset is the call that clears them, so code that needs a
// blank connection cannot rely on Close.
TEST(HttpRecords, ClosingAConnectionNeverConnectedChangesNothingElse) {
    NerHttpConnection conn;
    conn.m_sHostA = "h";
    conn.m_sCurHostA = "h";
    conn.m_nAuthState = 1;
    conn.m_sProxyHostA = "p";
    EXPECT_TRUE(conn.Close(false));
    EXPECT_TRUE(conn.Close(true));
    EXPECT_FALSE(conn.m_bConnected);
    EXPECT_EQ(A(conn.m_sHostA), "h");
    EXPECT_EQ(A(conn.m_sCurHostA), "h");
    EXPECT_EQ(conn.m_nAuthState, 1);
    EXPECT_EQ(A(conn.m_sProxyHostA), "p");
    conn.Reset();
    EXPECT_TRUE(conn.m_sHostA.IsEmpty() && conn.m_sProxyHostA.IsEmpty());
    EXPECT_EQ(conn.m_nAuthState, 0);
    EXPECT_EQ(conn.m_nTlsFlags, 816);
    EXPECT_TRUE(conn.m_bUseProxy && conn.m_bProxyAbsoluteUri);
}

// The argument decides whether the port appears: with true 8443 is appended, with false it is left
// out although m_nCurPort still holds it. The scheme follows m_bCurHttps.
TEST(HttpRecords, CurrentBaseUrl) {
    NerHttpConnection conn;
    conn.m_sCurHostA = "example.test";
    conn.m_nCurPort = 8443;
    conn.m_bCurHttps = true;
    EXPECT_EQ(A(conn.GetCurrentBaseUrl(true)), "https://example.test:8443");
    conn.m_bCurHttps = false;
    EXPECT_EQ(A(conn.GetCurrentBaseUrl(false)), "http://example.test");
}

TEST(HttpRecords, AHandleHolderKeepsItsFirstHandle) {
    // Two local integers merely supply distinct addresses to serve as handles. They are declared
    // before the holder and so outlive it.
    int a = 0, b = 0;
    CNerInternetHandle holder;
    EXPECT_FALSE(holder.IsSet());
    holder.Attach(&a);
    EXPECT_TRUE(holder.IsSet());
    // The holder still has &a afterwards, so a second handle does not pass into its care.
    holder.Attach(&b); // reported, and refused
    EXPECT_EQ(holder.m_h, &a);
    holder.Close();
    EXPECT_FALSE(holder.IsSet());
}

// The 172 rows test both edges of the range: 16 and 31 are inside, 15 and 32 outside. An address
// needs all four numeric parts, so "172.1" and a number without dots do not count. Localhost
// matches in any case, and the IPv6 loopback matches with or without brackets.
TEST(HttpProxyRules, PrivateAddresses) {
    struct Case {
        const char* host;
        bool isPrivate;
    } const cases[] = {
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.15.0.1", false},
        {"172.32.0.1", false},
        {"LocalHost", true},
        {"10.1.2.3", true},
        {"100.1.2.3", false},
        {"10.example", false},
        {"127.0.0.1", true},
        {"192.168.7.7", true},
        {"192.169.0.1", false},
        {"172.", false},
        {"172.1", false},
        {"2130706433", false},
        {"example.test", false},
        // Names that begin like a private range are names, not private addresses.
        {"10.example.com", false},
        {"192.168.evil.net", false},
        {"127.0.0.1.evil.test", false},
        {"172.16.evil.test", false},
        {"::1", true},
        {"[::1]", true},
        {"::2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NerIsPrivateAddress(c.host), c.isPrivate) << c.host;
}

TEST(HttpProxyRules, ManualFormOfTheEffectiveProxy) {
    // The effective proxy is shared state that outlives this test, so it is saved here and put
    // back at the end. The checks between are EXPECT, which carry on after a failure; an ASSERT
    // would return early and skip the restore.
    const NerProxySettings saved = NerGetEffectiveProxy();
    NerProxySettings settings;
    settings.m_sHost = "proxy.test";
    settings.m_nPort = 3128;
    settings.m_sUserId = "u";
    NerSetEffectiveProxy(settings);
    NerProxySettings manual;
    NerGetManualProxySettings(manual);
    // A configured host is reported as a manual proxy, with the automatic flag off.
    EXPECT_FALSE(manual.m_bUseProxy_Auto);
    EXPECT_TRUE(manual.m_bUseProxy_Manual);
    EXPECT_EQ(A(manual.m_sHost), "proxy.test");
    EXPECT_EQ(manual.m_nPort, 3128);
    EXPECT_EQ(A(manual.m_sUserId), "u");
    NerSetEffectiveProxy(NerProxySettings());
    // The same object is filled again on purpose: without a proxy, the host and port of the first
    // call must be cleared and not left standing.
    NerGetManualProxySettings(manual);
    EXPECT_FALSE(manual.m_bUseProxy_Auto || manual.m_bUseProxy_Manual);
    EXPECT_TRUE(manual.m_sHost.IsEmpty());
    EXPECT_EQ(manual.m_nPort, 0);
    NerSetEffectiveProxy(saved);
}

} // namespace
