// The connection report as the mediator stand-in receives it, and the server entries of the
// discovery reply with their one-line description.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "portable/formats/ner-stream.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/test_util.h"

using mediatortest::MediatorPeer;
using mediatortest::Request;
using testutil::A;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

std::string S(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

class ConnectionReport : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no mediator is started on an
    // environment that is not ready.
    void SetUp() override { ASSERT_TRUE(m_tls.Ready()) << m_tls.Error(); }

    tlstest::TlsEnvironment m_tls;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// Each row sends one report and compares the sink's line and the received headers. Rows differ
// only in outcome, external port and error text, which decide whether "to-ext-int", "txn-size" and
// "error" are sent.
TEST_F(ConnectionReport, TheHeadersOfEachOutcome) {
    MediatorPeer mediator(m_tls);
    ASSERT_TRUE(mediator.Start("{}")) << mediator.Error();
    struct Case {
        const char* what;
        KrConnectionReport report;
        Headers tail;     // the lines after "fr-device-descr"
        const char* told; // the sink's line
    };
    // Sets both transfer figures for failures too, so the rows can show that "txn-size" goes out
    // only with a success while "txn-msec" goes out either way.
    auto report = [](bool success, int ext, const char16_t* error) {
        KrConnectionReport r;
        r.m_sLocalAddrA = "192.168.1.5";
        r.m_sFromUserA = "bob";
        r.m_sToUserA = "ann";
        r.m_sToComputerA = "ann-pc";
        r.m_sToIpPortA = "10.0.0.7:33333";
        r.m_nExtPort = ext;
        r.m_bSuccess = success;
        r.m_sError = error;
        r.m_nTxnSize = 4096;
        r.m_nTxnMsec = 120;
        return r;
    };
    // Headers that come first and are alike in each row. The device id, computer and description
    // are not among the fields the lambda sets.
    const Headers head = {{"user", "bob"},
                          {"fr-device-id", "S-PC1-210305_070809"},
                          {"fr-computer", "pc1"},
                          {"fr-device-descr", "Korvelan on Linux on PC1"},
                          {"to-user", "ann"},
                          {"to-comp", "ann-pc"},
                          {"to-ip-port", "10.0.0.7:33333"}};
    // Port 0 is sent as a value and only -1 leaves "to-ext-int" out. A success drops its error
    // text from both the header and the sink's line, and a failure without a text sends no "error"
    // header at all.
    const Case cases[] = {
        {"reached, external port 0",
         report(true, 0, u"ignored"),
         {{"to-ext-int", "0"},
          {"fr-local-ip", "192.168.1.5"},
          {"txn-msec", "120"},
          {"rc-conn", "1"},
          {"txn-size", "4096"}},
         "0 +++ Reporting Test fr-user=bob to-user=ann to-comp=ann-pc to-ipaddr-port=10.0.0.7:33333 rc=1 "
         "err="},
        {"failed with a text, no external port",
         report(false, -1, u"connect refused \u00e9"),
         {{"fr-local-ip", "192.168.1.5"},
          {"txn-msec", "120"},
          {"rc-conn", "0"},
          {"error", "connect refused \xc3\xa9"}},
         "0 +++ Reporting Test fr-user=bob to-user=ann to-comp=ann-pc to-ipaddr-port=10.0.0.7:33333 rc=0 "
         "err=connect refused \xc3\xa9"},
        {"failed without a text",
         report(false, 33333, u""),
         {{"to-ext-int", "33333"}, {"fr-local-ip", "192.168.1.5"}, {"txn-msec", "120"}, {"rc-conn", "0"}},
         "0 +++ Reporting Test fr-user=bob to-user=ann to-comp=ann-pc to-ipaddr-port=10.0.0.7:33333 rc=0 "
         "err="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        httptest::RecordingSink sink;
        ASSERT_TRUE(KrReportConnectionToMediator(c.report, &sink, m_eErr, m_sErr)) << S(m_sErr);
        // The sink is new for each row, so exactly one line is expected per report.
        EXPECT_EQ(sink.LinesWith("+++ Reporting"), std::vector<std::string>{c.told});
        const std::vector<Request> got = mediator.Requests();
        ASSERT_FALSE(got.empty());
        // The mediator serves all rows and its requests are read as a list, so the newest one
        // belongs to this row.
        const Request& last = got.back();
        EXPECT_EQ(last.method, "POST");
        EXPECT_EQ(last.path, "/report-conn");
        Headers expected = head;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        // Comparing vectors of pairs fixes the order of the headers as well as their values, and a
        // repeated or extra header fails too.
        EXPECT_EQ(last.Own(), expected);
    }
}

TEST_F(ConnectionReport, AFailedReportCarriesTheHttpClientsFailure) {
    MediatorPeer mediator(m_tls);
    ASSERT_TRUE(mediator.Start(R"({"fail": {"/report-conn": [500, "Not now", "10"]}})")) << mediator.Error();
    KrConnectionReport r;
    r.m_sToIpPortA = "10.0.0.7:33333";
    // A null sink must be accepted: the report runs without anyone to tell.
    EXPECT_FALSE(KrReportConnectionToMediator(r, nullptr, m_eErr, m_sErr));
    // No server error is taken from the reply: the code is the HTTP client's, not "x-ner-err".
    EXPECT_NE(m_eErr, 10u);
    EXPECT_EQ(S(m_sErr).find("server: Not now"), std::string::npos) << S(m_sErr);
}

// The stream is opened on the address of the local string, so the string must live as long as the
// stream. Declared first, it is destroyed last.
bool ReadEntry(const std::string& tic, KrDiscoServerEntry& entry, DWORD& eErr, CStringW& sErr) {
    CStringA bytes = testutil::Bytes(tic);
    CNerStreamPtr stream;
    NerOpenStringReadStream(&bytes, stream);
    return entry.GetTic(*stream, eErr, sErr);
}

TEST(DiscoServerEntry, TicReadingAndDescription) {
    KrDiscoServerEntry fresh;
    EXPECT_EQ(fresh.m_nState, -3);
    EXPECT_TRUE(fresh.m_bActive);
    // The description reads address:port[inner address:inner port] udp port, with empty texts and
    // zeros left in place rather than dropped.
    EXPECT_EQ(A(NerWideToUtf8(fresh.Describe())), ":0[:0] udp 0");

    DWORD eErr = 0;
    CStringW sErr;
    KrDiscoServerEntry entry;
    // Text fields carry their length, as in u:3:bob, and numbers follow an equals sign, as in
    // q=33333. A bar ends each field and the bracket ends the record.
    ASSERT_TRUE(ReadEntry("[u:3:bob|n:6:bob-pc|e:8:10.0.0.7|q=33333|U=33335|R=1|s=2|i:9:127.0.0.1|P=4000|"
                          "m=1|x:5:other|y=7|a=1|]",
                          entry, eErr, sErr))
        << A(NerWideToUtf8(sErr));
    EXPECT_EQ(A(entry.m_sUserA), "bob");
    EXPECT_EQ(A(entry.m_sComputerNameA), "bob-pc");
    EXPECT_EQ(entry.m_nPort, 33333);
    EXPECT_EQ(entry.m_nUdpPort, 33335);
    EXPECT_TRUE(entry.m_bFlagR);
    EXPECT_EQ(entry.m_nState, 2);
    EXPECT_TRUE(entry.m_bFlagM);
    EXPECT_EQ(A(NerWideToUtf8(entry.Describe())), "10.0.0.7:33333[127.0.0.1:4000] udp 33335");
    // A copy must describe itself like its source, so copying may not lose any of the described
    // fields.
    KrDiscoServerEntry copy = entry;
    EXPECT_EQ(A(NerWideToUtf8(copy.Describe())), "10.0.0.7:33333[127.0.0.1:4000] udp 33335");

    KrDiscoServerEntry inactive;
    // Only a=0 brings the "[INACTIVE]" mark; the entry with a=1 above and the fresh one have none.
    ASSERT_TRUE(ReadEntry("[e:4:host|q=1|a=0|]", inactive, eErr, sErr));
    EXPECT_EQ(A(NerWideToUtf8(inactive.Describe())), "[INACTIVE] host:1[:0] udp 0");

    // A record cut short or not opened fails.
    for (const char* bad : {"[e:4:host|q=1|", "e:4:host|]", "[q=x|]"}) {
        SCOPED_TRACE(bad);
        KrDiscoServerEntry broken;
        EXPECT_FALSE(ReadEntry(bad, broken, eErr, sErr));
    }
}

} // namespace
