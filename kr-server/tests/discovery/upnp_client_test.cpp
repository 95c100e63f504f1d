// The UPnP control point: the description reader on a table of documents, the control URL and
// the answer reader, then the search, the description fetch and the SOAP actions against the
// stand-in gateway of tools/test-peers/upnp_gateway.py on loopback (and upnpc, an independent
// client, against the same stand-in), and a bounded run of mutated documents through both
// readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "kr-server/discovery/upnp-client.h"
#include "portable/http/ner-http-connection.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"

namespace {

// Both overloads bring text to std::string, which gtest can compare and print. Wide text goes
// through UTF-8 first, so expected values in the tables can be plain char literals.
std::string S(const CStringW& text) {
    return NerWideToUtf8(text).GetString();
}
std::string S(const CStringA& text) {
    return text.GetString();
}

// Collects what the code under test logs, one "level:text" line per message, so a test can search
// the whole log with find. The mutex covers writing, reading and clearing, so a message from
// another thread can't tear the text.
class LogSink : public ICopyProgress {
public:
    void Message(int level, const CStringW& sText) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines += std::to_string(level) + ":" + S(sText) + "\n";
    }
    // Returns a copy, which is made while the lock is still held. The caller can keep it and
    // search it while more messages arrive.
    std::string Lines() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }

private:
    std::mutex m_lock;
    std::string m_lines;
};

// Parses a description and returns its WANIPConnection services in the order found. The checks
// here are EXPECT, as the ASSERT macros need a function returning void. A document without a root
// device gives an empty vector and leaves both optional outputs untouched.
std::vector<UpnpService> ServicesOf(const char* doc, CStringA* urlBase = nullptr,
                                    std::string* friendly = nullptr) {
    UpnpDeviceDescParser parser;
    CStringW err;
    EXPECT_TRUE(parser.Parse(doc, err, true)) << S(err);
    std::vector<UpnpService> out;
    if (parser.m_pRootDevice == nullptr)
        return out;
    if (friendly != nullptr)
        *friendly = S(parser.m_pRootDevice->m_sFriendlyNameA);
    if (urlBase != nullptr)
        *urlBase = parser.m_sUrlBaseA;
    CNerList<UpnpService> found;
    bool any = false;
    // The flag and the list must agree: on a list that starts empty, the flag is true exactly when
    // something was appended. With a list already holding entries this would not follow, as the
    // duplicate test below shows.
    parser.m_pRootDevice->FindServices(":WANIPConnection:", found, any);
    EXPECT_EQ(any, !found.IsEmpty());
    for (POSITION pos = found.GetHeadPosition(); pos != nullptr;)
        out.push_back(found.GetNext(pos));
    return out;
}

// Each row gives a document with the control URL, base and device name expected from it. In the
// first row the PPP service comes first and must be passed over, and the service lies two devices
// deep. The third row's type has "WANIPConnectionX" without the closing colon, so the search text
// ":WANIPConnection:" must not match it.
TEST(UpnpDescription, ServicesAreFoundInNestedDevicesWhateverTheCaseAndNamespace) {
    struct Case {
        const char* why;
        const char* doc;
        const char* control; // "" when none is found
        const char* base;
        const char* device;
    } cases[] = {
        {"embedded devices, IP and PPP services",
         "<root xmlns='urn:schemas-upnp-org:device-1-0'><device><friendlyName>Box</friendlyName>"
         "<deviceList><device><friendlyName>WAN</friendlyName><deviceList><device><serviceList>"
         "<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>"
         "<controlURL>/ppp</controlURL></service>"
         "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
         "<controlURL>/ip</controlURL></service></serviceList></device></deviceList></device>"
         "</deviceList></device></root>",
         "/ip", "", "Box"},
        {"URLBase before the device, names in other cases, prefixed elements",
         "<d:root xmlns:d='urn:schemas-upnp-org:device-1-0'><d:URLBASE>http://10.1.1.1:5000/</d:URLBASE>"
         "<d:DEVICE><d:FRIENDLYNAME>Router</d:FRIENDLYNAME><d:servicelist><d:service>"
         "<d:servicetype>urn:schemas-upnp-org:service:WANIPConnection:1</d:servicetype>"
         "<d:CONTROLURL>/upnp/control</d:CONTROLURL></d:service></d:servicelist></d:DEVICE></d:root>",
         "/upnp/control", "http://10.1.1.1:5000/", "Router"},
        {"a type that only resembles the service",
         "<root><device><friendlyName>X</friendlyName><serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:WANIPConnectionX</serviceType>"
         "<controlURL>/no</controlURL></service></serviceList></device></root>",
         "", "", "X"},
        {"text is kept as sent, blanks included",
         "<root><device><friendlyName> Spaced </friendlyName><serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
         "<controlURL>/a&amp;b</controlURL></service></serviceList></device></root>",
         "/a&b", "", " Spaced "},
    };
    for (const Case& c : cases) {
        CStringA base;
        std::string friendly;
        const auto services = ServicesOf(c.doc, &base, &friendly);
        EXPECT_EQ(friendly, c.device) << c.why;
        EXPECT_EQ(S(base), c.base) << c.why;
        // An empty expected control URL stands for "no service at all". The continue is needed,
        // because the checks below read services[0].
        if (*c.control == 0) {
            EXPECT_TRUE(services.empty()) << c.why;
            continue;
        }
        ASSERT_EQ(services.size(), 1u) << c.why;
        EXPECT_EQ(S(services[0].m_sControlUrlA), c.control) << c.why;
        // The service carries the name of the root device, not of the device that directly holds
        // it. In the first row it sits below the device named WAN, yet "Box" is expected.
        EXPECT_EQ(S(services[0].m_sDeviceNameA), c.device) << c.why;
        EXPECT_EQ(S(services[0].m_sUrlBaseA), c.base) << c.why;
        // A description says nothing about a SOAP timeout, so the field must still hold -1 after
        // parsing.
        EXPECT_EQ(services[0].m_nSoapTimeout, -1) << c.why;
    }
}

TEST(UpnpDescription, ADuplicateControlUrlIsCollectedOnceAndDoesNotCountAsFound) {
    const char* doc = "<root><device><serviceList><service>"
                      "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
                      "<controlURL>/ip</controlURL></service></serviceList></device></root>";
    UpnpDeviceDescParser parser;
    CStringW err;
    ASSERT_TRUE(parser.Parse(doc, err, true));
    ASSERT_NE(parser.m_pRootDevice, nullptr);
    CNerList<UpnpService> services;
    bool found = false;
    parser.m_pRootDevice->FindServices(":WANIPConnection:", services, found);
    ASSERT_TRUE(found);
    // Cleared so that the second call has to speak for itself. A true left over from the first
    // call would hide that nothing new was added. The services list is kept on purpose, since its
    // entry is what makes the second find a duplicate.
    found = false;
    parser.m_pRootDevice->FindServices(":WANIPConnection:", services, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(services.GetCount(), 1u);
}

TEST(UpnpSoap, ControlUrlIsJoinedToTheBaseOrRepaired) {
    struct Case {
        const char* base;
        const char* control;
        const char* url;
    } cases[] = {
        {"http://10.0.0.1:5000/", "/ctl/IPConn", "http://10.0.0.1:5000/ctl/IPConn"},
        {"http://10.0.0.1:5000", "/ctl/IPConn", "http://10.0.0.1:5000/ctl/IPConn"},
        {"http://10.0.0.1:5000/", "HTTP://10.0.0.2:80//ctl", "HTTP://10.0.0.2:80/ctl"},
        {"http://10.0.0.1/", "http://10.0.0.2/ctl", "http://10.0.0.2/ctl"},
    };
    for (const Case& c : cases) {
        UpnpService service;
        service.m_sUrlBaseA = c.base;
        service.m_sControlUrlA = c.control;
        EXPECT_EQ(S(service.ControlTarget()), c.url) << c.base << " + " << c.control;
    }
}

TEST(UpnpSoap, AnswersFillAMappingAndOwnDescriptionsGiveTheClient) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> answers;
        int ext, internal;
        const char* client;
        bool enabled;
    } cases[] = {
        {{{"newexternalport", "70000"},
          {"newinternalport", "80"},
          {"newinternalclient", "10.0.0.3"},
          {"newenabled", "1"}},
         70000 & 0xFFFF,
         80,
         "10.0.0.3",
         true},
        {{{"newportmappingdescription", "KORVELAN 33023-192.168.1.23:33333"}, {"newenabled", "0"}},
         0,
         0,
         "192.168.1.23",
         false},
        {{{"newportmappingdescription", "other 33023-192.168.1.23:33333"}}, 0, 0, "", false},
        {{{"newportmappingdescription", "korvelan 33023"}}, 0, 0, "", false},
    };
    for (const Case& c : cases) {
        NER::CNerMap<CStringA, CStringA> answers(17);
        for (const auto& [k, v] : c.answers)
            answers.SetAt(k, v);
        UpnpPortMapping mapping;
        mapping.SetFromAnswers(answers);
        EXPECT_EQ(mapping.m_nExternalPort, c.ext);
        EXPECT_EQ(mapping.m_nInternalPort, c.internal);
        EXPECT_EQ(S(mapping.m_sInternalClientA), c.client);
        EXPECT_EQ(mapping.m_bEnabled, c.enabled);
    }
}

// Parse succeeds here because the XML is well formed; the failure shows only in the answers map.
// Keys are stored in lower case without their namespace prefix, so callers must look for "fault"
// and "errorcode" themselves before they trust the other answers.
TEST(UpnpSoap, FaultsInSuccessfulAnswersAreFailures) {
    UpnpSoapAnswerParser parser;
    CStringW err;
    ASSERT_TRUE(parser.Parse("<s:Envelope xmlns:s='x'><s:Body><s:Fault><detail><UPnPError xmlns='y'>"
                             "<errorCode>718</errorCode><errorDescription>Conflict</errorDescription>"
                             "</UPnPError></detail></s:Fault></s:Body></s:Envelope>",
                             err, true));
    CStringA value;
    EXPECT_TRUE(parser.m_answers.Lookup("fault", value));
    EXPECT_EQ(S(value), "1");
    EXPECT_TRUE(parser.m_answers.Lookup("errorcode", value));
    EXPECT_EQ(S(value), "718");
}

// --- against the stand-in gateway ------------------------------------------------------------

class UpnpGateway : public testing::Test {
protected:
    // Starts the gateway program with the given arguments, reads its ports from its output and
    // points the search target at loopback. Tests must call it before Service() or GatewayLines(),
    // as both depend on the values set here.
    void Start(const std::vector<std::string>& args) {
        std::string error;
        // The output may still hold text of an earlier start in the same test. Its size is noted
        // before the new start, so that the port lines and later queries are read from the new
        // part only.
        m_mark = m_gateway.Output().size();
        ASSERT_TRUE(m_gateway.Start("upnp_gateway.py", args, &error)) << error;
        // Output shorter than the mark means that the text was begun anew by the start, so reading
        // has to begin at 0. Without this the mark would point past the end and the "HTTP " line
        // would not be found.
        if (m_gateway.Output().size() < m_mark)
            m_mark = 0;
        const std::string& out = m_gateway.Output();
        const size_t at = out.find("HTTP ", m_mark);
        ASSERT_NE(at, std::string::npos) << out;
        // The offset 5 skips "HTTP " and the 6 below skips "DECOY ", and atoi stops at the first
        // character that is not a digit. The decoy line is optional: without it the port is 0,
        // which the tests that need a decoy check for.
        m_httpPort = std::atoi(out.c_str() + at + 5);
        const size_t decoy = out.find("DECOY ", m_mark);
        m_decoyPort = decoy == std::string::npos ? 0 : std::atoi(out.c_str() + decoy + 6);
        m_target.m_sAddressA = "127.0.0.1";
        // This is the port the search is sent to, separate from the HTTP port that serves the
        // description and the SOAP actions. Address and adapter are both loopback, so the search
        // stays on this machine.
        m_target.m_nPort = static_cast<uint16_t>(m_gateway.Port());
        m_target.m_sAdaptersA = "127.0.0.1";
        // The stand-in answers at once; a search whose answers were all refused need not wait
        // the ten seconds a gateway of a real network may take.
        m_target.m_nAnswerSeconds = 3;
    }

    // Builds the service by hand, so the SOAP tests don't depend on the search and the description
    // reader. The base URL uses the HTTP port of the latest Start, so a service kept from before a
    // restart may point at a port no longer in use.
    UpnpService Service() const {
        UpnpService service;
        service.m_sServiceTypeA = "urn:schemas-upnp-org:service:WANIPConnection:1";
        service.m_sControlUrlA = "/ctl/IPConn";
        service.m_sUrlBaseA.Format("http://127.0.0.1:%d/", m_httpPort);
        service.m_sDeviceNameA = "Fake Gateway";
        return service;
    }

    // The gateway's lines of this start that begin with the prefix; its mapping lines only as
    // its latest listing gives them.
    std::vector<std::string> GatewayLines(const std::string& prefix) {
        std::vector<std::string> lines;
        // The size must be taken before "list" is written, so that everything the command prints
        // lies after it. Waiting for DONE then makes sure that the listing has arrived in full
        // before it is read.
        const size_t listed = m_gateway.Output().size();
        m_gateway.Write("list\n");
        m_gateway.WaitForLine("DONE");
        // Each call prints the current mappings again, so reading "MAPPING " lines from the mark
        // would count a mapping once per call. The other lines are events logged as they happen,
        // and those are gathered from the whole of this start.
        size_t start = prefix == "MAPPING " ? listed : m_mark;
        const std::string& out = m_gateway.Output();
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            // A last line without a newline ends at the end of the text. The start then moves to
            // size + 1 and the loop stops.
            if (end == std::string::npos)
                end = out.size();
            const std::string line = out.substr(start, end - start);
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }

    testpeer::TestPeer m_gateway;
    int m_httpPort = 0;
    int m_decoyPort = 0;
    // Offset in the gateway's output where the latest start begins; Start sets it and GatewayLines
    // reads from it.
    size_t m_mark = 0;
    KrUpnpSearchTarget m_target;
    NerHttpConnection m_conn;
    LogSink m_sink;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// The repeated answer ends a search, but the answers already gathered stay valid. The first half
// checks that the whole search still succeeds with a single service, and the second half runs one
// SSDP search directly to see the error itself.
TEST_F(UpnpGateway, TheSearchFindsTheServiceOnceAndStopsAtTheRepeatedAnswer) {
    Start({});
    CNerList<UpnpService> services;
    ASSERT_TRUE(KrUpnpFindGateway(m_target, m_conn, services, &m_sink, m_eErr, m_sErr)) << S(m_sErr);
    ASSERT_EQ(services.GetCount(), 1u) << m_sink.Lines();
    const UpnpService& s = services.GetAt(services.GetHeadPosition());
    EXPECT_EQ(S(s.m_sDeviceNameA), "Fake Gateway");
    EXPECT_EQ(S(s.m_sControlUrlA), "/ctl/IPConn");
    EXPECT_EQ(S(s.m_sUrlBaseA), "http://127.0.0.1:" + std::to_string(m_httpPort) + "/");
    EXPECT_NE(m_sink.Lines().find("Got UPNP Internet device of type "
                                  "urn:schemas-upnp-org:device:InternetGatewayDevice:1"),
              std::string::npos)
        << m_sink.Lines();
    // Both device types were searched for, from the loopback address alone.
    const auto searches = GatewayLines("SEARCH ");
    // The standard device type is asked for first and the dslforum one second, and the order is
    // checked. The count also shows that neither search was sent twice.
    ASSERT_EQ(searches.size(), 2u) << m_gateway.Output();
    EXPECT_NE(searches[0].find("ST=urn:schemas-upnp-org:device:InternetGatewayDevice:1"), std::string::npos);
    EXPECT_NE(searches[1].find("ST=urn:dslforum-org:device:InternetGatewayDevice:1"), std::string::npos);
    for (const auto& line : searches)
        EXPECT_EQ(line.rfind("SEARCH 127.0.0.1:", 0), 0u) << line;

    // The shorter type "urn:schemas-upnp-org:device" is searched into a fresh list, so the repeat
    // must come from within this one search. The call returns false with the duplicate's USN in
    // the error, while the first answer remains in the list. A caller must therefore look at the
    // list as well as at the result.
    CNerList<UpnpSsdpAnswer> answers;
    EXPECT_FALSE(KrUpnpSsdpSearch(m_target, "urn:schemas-upnp-org:device", "127.0.0.1", answers, &m_sink,
                                  m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "Device uuid:4d696e69-1111-2222-3333-000000000001::urn:schemas-upnp-org:device:"
                         "InternetGatewayDevice:1 already on the list\n");
    EXPECT_EQ(answers.GetCount(), 1u);
}

// Only the first row succeeds: a gateway whose description lacks the service still gets a default
// one, with control path "/ipc" on port 1900. The size limit of 1048576 bytes is 1024 * 1024. In
// the other rows nothing usable remains and the search as a whole fails.
TEST_F(UpnpGateway, DescriptionsThatCannotBeUsed) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* logged;
    } cases[] = {
        {{"--desc", "no-wanip"},
         true,
         "Cannot find WANIPConnection service on Internet device, added default "
         "http://127.0.0.1:1900"},
        {{"--desc", "oversized"}, false, "over the limit of 1048576 bytes"},
        {{"--desc", "bad-xml"}, false, "Cannot parse UPNP XML: XML Parser error "},
        {{"--location", "http://192.0.2.1:80/rootDesc.xml"},
         false,
         "Refused the SSDP answer of 127.0.0.1: its LOCATION http://192.0.2.1:80/rootDesc.xml is not on that "
         "host"},
        {{"--usns", "-"}, false, "No UPNP devices: Device without USN on iface"},
    };
    for (const Case& c : cases) {
        // The arguments are given at launch, so each row needs a new gateway process. The log is
        // shared by the fixture and must be emptied too, or a text of an earlier row could satisfy
        // the check of this one.
        m_gateway.Stop();
        m_sink.Clear();
        Start(c.args);
        CNerList<UpnpService> services;
        CStringW err;
        const bool ok = KrUpnpFindGateway(m_target, m_conn, services, &m_sink, m_eErr, err);
        EXPECT_EQ(ok, c.ok) << c.args[1] << ": " << S(err);
        // Some reasons are logged and others are returned in the error, so the expected text is
        // searched for in both joined together.
        EXPECT_NE((m_sink.Lines() + S(err)).find(c.logged), std::string::npos)
            << c.args[1] << ": " << m_sink.Lines() << S(err);
        if (c.ok) {
            ASSERT_EQ(services.GetCount(), 1u);
            EXPECT_EQ(S(services.GetAt(services.GetHeadPosition()).m_sControlUrlA), "/ipc");
        }
    }
}

// A datagram's sender is not proven and a description is the sender's word: whatever host or
// port they name besides the device that answered is never contacted.
TEST_F(UpnpGateway, WhatASpooferOrAHostileDescriptionNamesIsNeverContacted) {
    // The marks <http> and <decoy> are filled in below, as the ports are known only after Start.
    // The {http} and {decoy} forms in the arguments are passed on to the gateway program
    // unchanged. In the first row the refused answer does not spoil the search: the real gateway's
    // answer still yields "/ctl/IPConn". In the next two a refused control URL is replaced by the
    // default "/ipc".
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* control; // the one service found
        const char* logged;  // with <http> and <decoy> for the two ports
    } cases[] = {
        {{"--spoof-from", "127.0.0.2"},
         true,
         "/ctl/IPConn",
         "Refused the SSDP answer of 127.0.0.2: its LOCATION http://127.0.0.1:<decoy>/rootDesc.xml is not on "
         "that host"},
        {{"--control-url", "http://127.0.0.1:{decoy}/ctl/IPConn"},
         true,
         "/ipc",
         "Refused the control URL http://127.0.0.1:<decoy>/ctl/IPConn of "
         "http://127.0.0.1:<http>/rootDesc.xml: "
         "it is not on the device's host and port"},
        {{"--urlbase", "http://127.0.0.2:{http}/"},
         true,
         "/ipc",
         "Refused the control URL http://127.0.0.2:<http>/ctl/IPConn of"},
        {{"--redirect", "http://127.0.0.1:{decoy}/rootDesc.xml"},
         false,
         "",
         "Cannot contact UPNP device at http://127.0.0.1:<http>/rootDesc.xml: status 302, a redirect is not "
         "followed"},
    };
    for (const Case& c : cases) {
        m_gateway.Stop();
        m_sink.Clear();
        std::vector<std::string> args = c.args;
        args.push_back("--decoy");
        Start(args);
        ASSERT_GT(m_decoyPort, 0) << m_gateway.Output();
        std::string logged = c.logged;
        for (const auto& [mark, port] :
             {std::pair<std::string, int>{"<http>", m_httpPort}, {"<decoy>", m_decoyPort}})
            for (size_t at; (at = logged.find(mark)) != std::string::npos;)
                logged.replace(at, mark.size(), std::to_string(port));
        CNerList<UpnpService> services;
        CStringW err;
        const bool ok = KrUpnpFindGateway(m_target, m_conn, services, &m_sink, m_eErr, err);
        EXPECT_EQ(ok, c.ok) << c.args[0] << ": " << S(err) << m_sink.Lines();
        EXPECT_NE((m_sink.Lines() + S(err)).find(logged), std::string::npos)
            << c.args[0] << ": " << m_sink.Lines() << S(err);
        if (c.ok) {
            ASSERT_EQ(services.GetCount(), 1u) << c.args[0] << ": " << m_sink.Lines();
            const UpnpService& s = services.GetAt(services.GetHeadPosition());
            EXPECT_EQ(S(s.m_sControlUrlA), c.control) << c.args[0];
            EXPECT_EQ(S(s.m_sUrlBaseA).rfind("http://127.0.0.1:", 0), 0u) << S(s.m_sUrlBaseA);
        }
        // The log message alone would not prove that no connection was made. The decoy listens on
        // a real port and its hits are printed as DECOY-HIT lines, so an empty result is evidence
        // from the other end.
        EXPECT_TRUE(GatewayLines("DECOY-HIT").empty()) << c.args[0] << ": " << m_gateway.Output();
    }

    // A SOAP answer that redirects is a failure, not a second request elsewhere.
    m_gateway.Stop();
    Start({"--decoy", "--soap-redirect", "http://127.0.0.1:{decoy}/ctl/IPConn"});
    CStringA ip;
    EXPECT_FALSE(Service().GetExternalIPAddress(m_conn, ip, &m_sink, m_sErr));
    EXPECT_NE(S(m_sErr).find("status 307, a redirect is not followed"), std::string::npos) << S(m_sErr);
    // Exactly one redirect was handed out, so the request did reach the gateway. Without this line
    // the missing decoy hit could also mean that nothing had been sent.
    EXPECT_EQ(GatewayLines("REDIRECTED ").size(), 1u) << m_gateway.Output();
    EXPECT_TRUE(GatewayLines("DECOY-HIT").empty()) << m_gateway.Output();
}

TEST_F(UpnpGateway, MappingsAreAddedReadAndDeletedWithEscapedArgumentsInTheirOrder) {
    Start({});
    const UpnpService service = Service();
    CStringA ip;
    ASSERT_TRUE(service.GetExternalIPAddress(m_conn, ip, &m_sink, m_sErr)) << S(m_sErr);
    EXPECT_EQ(S(ip), "198.51.100.7");

    UpnpPortMapping mapping;
    mapping.m_nExternalPort = 33001;
    mapping.m_nInternalPort = 33333;
    mapping.m_sInternalClientA = "127.0.0.1";
    mapping.m_sProtocolA = "TCP";
    mapping.m_sLeaseDurationA = "0";
    mapping.m_bEnabled = true;
    // Holds all five characters that XML reserves. They must be escaped in the request and
    // restored when read, so the same text is expected both in the gateway's listing and in the
    // entry read back.
    mapping.m_sDescriptionA = "Korvelan <a&b> \"x\" 'y'";
    ASSERT_TRUE(service.AddPortMapping(m_conn, mapping, &m_sink, m_sErr)) << S(m_sErr) << m_gateway.Output();
    const auto added = GatewayLines("MAPPING ");
    ASSERT_EQ(added.size(), 1u) << m_gateway.Output();
    EXPECT_EQ(added[0], "MAPPING 33001 TCP 127.0.0.1 33333 Korvelan <a&b> \"x\" 'y'");
    const auto bodies = GatewayLines("BODY AddPortMapping ");
    ASSERT_EQ(bodies.size(), 1u);
    const char* order[] = {
        "NewInternalPort", "NewPortMappingDescription", "NewLeaseDuration", "NewInternalClient", "NewEnabled",
        "NewRemoteHost",   "NewExternalPort",           "NewProtocol"};
    // Each search starts where the previous tag was found, so a tag that stands earlier than its
    // predecessor is not found and the test names it. The angle brackets keep closing tags and
    // longer names from matching.
    size_t at = 0;
    for (const char* name : order) {
        const size_t next = bodies[0].find(std::string("<") + name + ">", at);
        ASSERT_NE(next, std::string::npos) << name << " out of order in " << bodies[0];
        at = next;
    }

    UpnpPortMapping read;
    ASSERT_TRUE(service.GetSpecificPortMappingEntry(m_conn, "", 33001, "TCP", read, &m_sink, m_sErr))
        << S(m_sErr);
    EXPECT_EQ(read.m_nExternalPort, 33001); // the answer carries none: the asked port stays
    EXPECT_EQ(read.m_nInternalPort, 33333);
    EXPECT_EQ(S(read.m_sInternalClientA), "127.0.0.1");
    EXPECT_EQ(S(read.m_sDescriptionA), "Korvelan <a&b> \"x\" 'y'");

    // Another client asks for the same external port: the gateway's conflict under status 500.
    UpnpPortMapping other = mapping;
    // Only the client differs from the first mapping. External port and protocol stay the same,
    // and that pair is what the gateway finds already taken.
    other.m_sInternalClientA = "127.0.0.7";
    EXPECT_FALSE(service.AddPortMapping(m_conn, other, &m_sink, m_sErr));
    EXPECT_NE(S(m_sErr).find("500"), std::string::npos) << S(m_sErr);

    ASSERT_TRUE(service.DeletePortMapping(m_conn, 33001, "TCP", &m_sink, m_sErr)) << S(m_sErr);
    const auto left = GatewayLines("MAPPING ");
    // left[0] is evaluated only when the check fails, and the vector then has an element, so an
    // empty list is never indexed.
    EXPECT_TRUE(left.empty()) << left[0];
    EXPECT_FALSE(service.GetSpecificPortMappingEntry(m_conn, "", 33001, "TCP", read, &m_sink, m_sErr));
}

// The first two rows send the same fault under status 200 and 500: with 200 the error comes from
// the answer's body, with 500 the status is reported. For a listing, a failed request is the
// normal end: three mappings are read, the fourth request gets status 500, and the call still
// returns true with that status in the error. A gateway that keeps on answering is cut off at 1024
// entries.
TEST_F(UpnpGateway, FaultsNullAddressesAndTheListBound) {
    struct Case {
        std::vector<std::string> args;
        const char* action;
        bool ok;
        const char* error;
        size_t mappings;
    } cases[] = {
        {{"--fault", "GetExternalIPAddress:200:501:Action Failed"},
         "ip",
         false,
         "UPnP error: errorCode=501 errorDescription='Action Failed'",
         0},
        {{"--fault", "GetExternalIPAddress:500:501:Action Failed"}, "ip", false, "500", 0},
        {{"--ext-ip", "0.0.0.0"}, "ip", false, "Null IP addr", 0},
        {{"--mappings", "3"}, "list", true, "(status code 500)", 3},
        {{"--mappings", "1", "--max-index", "5000"}, "list", true, "more than 1024", 1024},
        {{}, "list", true, "", 0},
    };
    for (const Case& c : cases) {
        m_gateway.Stop();
        Start(c.args);
        const UpnpService service = Service();
        CStringW err;
        bool ok = false;
        CNerList<UpnpPortMapping> list;
        if (std::string(c.action) == "ip") {
            CStringA ip;
            ok = service.GetExternalIPAddress(m_conn, ip, &m_sink, err);
        } else {
            ok = service.GetAllPortMappings(m_conn, list, &m_sink, err);
        }
        EXPECT_EQ(ok, c.ok) << c.args.size();
        // An empty expected text is found in any string, so the last row leaves the error open and
        // checks only the result and the count.
        EXPECT_NE(S(err).find(c.error), std::string::npos) << S(err);
        EXPECT_EQ(list.GetCount(), c.mappings);
        if (c.mappings == 1024) {
            const auto asked = GatewayLines("ASKED ");
            ASSERT_FALSE(asked.empty());
            // Indexes start at 0, so 1024 entries end with index 1023. The last request having
            // that index shows that the bound stops the asking itself, not just the storing.
            EXPECT_EQ(asked.back(), "ASKED 1024 1023");
        }
    }
}

TEST_F(UpnpGateway, UpncListsWhatWeMapAndWeReadWhatItMaps) {
    Start({});
    const UpnpService service = Service();
    UpnpPortMapping mapping;
    mapping.m_nExternalPort = 33001;
    mapping.m_nInternalPort = 33333;
    mapping.m_sInternalClientA = "127.0.0.1";
    mapping.m_sProtocolA = "TCP";
    mapping.m_sLeaseDurationA = "0";
    mapping.m_bEnabled = true;
    mapping.m_sDescriptionA = "Korvelan 33001-127.0.0.1:33333";
    ASSERT_TRUE(service.AddPortMapping(m_conn, mapping, &m_sink, m_sErr)) << S(m_sErr);

    // With -u upnpc takes the description from this URL and skips its own discovery, so the
    // gateway's search port plays no part here.
    const std::string url = "http://127.0.0.1:" + std::to_string(m_httpPort) + "/rootDesc.xml";
    testpeer::TestProgram add;
    ASSERT_TRUE(add.Start({"upnpc", "-u", url, "-a", "127.0.0.1", "8080", "34000", "UDP"}));
    EXPECT_TRUE(add.WaitForLine("external 198.51.100.7:34000 UDP is redirected to internal 127.0.0.1:8080",
                                nullptr, 20000))
        << add.Output();
    EXPECT_EQ(add.Wait(20000), 0) << add.Output();
    testpeer::TestProgram list;
    ASSERT_TRUE(list.Start({"upnpc", "-u", url, "-l"}));
    // Error 713 is the gateway's answer to an index past the last mapping. upnpc prints it at the
    // end of its listing, so waiting for it means that the mappings have been printed.
    EXPECT_TRUE(list.WaitForLine("GetGenericPortMappingEntry() returned 713", nullptr, 20000))
        << list.Output();
    EXPECT_EQ(list.Wait(20000), 0) << list.Output();
    EXPECT_NE(list.Output().find("TCP 33001->127.0.0.1:33333 'Korvelan 33001-127.0.0.1:33333'"),
              std::string::npos)
        << list.Output();

    CNerList<UpnpPortMapping> all;
    ASSERT_TRUE(service.GetAllPortMappings(m_conn, all, &m_sink, m_sErr));
    ASSERT_EQ(all.GetCount(), 2u);
    POSITION pos = all.GetHeadPosition();
    // Skips our own mapping, which was added first; the one made by upnpc follows it. Its
    // arguments were internal port 8080, then external port 34000.
    all.GetNext(pos);
    const UpnpPortMapping& theirs = all.GetNext(pos);
    EXPECT_EQ(theirs.m_nExternalPort, 34000);
    EXPECT_EQ(theirs.m_nInternalPort, 8080);
    EXPECT_EQ(S(theirs.m_sProtocolA), "UDP");
    EXPECT_EQ(S(theirs.m_sInternalClientA), "127.0.0.1");
}

// --- mutated documents ---------------------------------------------------------------------------

TEST(UpnpReaders, MutatedDescriptionsAndAnswersAreReadOrRefusedWithoutHarm) {
    const std::string description =
        "<?xml version=\"1.0\"?><root "
        "xmlns=\"urn:schemas-upnp-org:device-1-0\"><URLBase>http://1.2.3.4/</URLBase>"
        "<device><friendlyName>Box</friendlyName><deviceList><device><serviceList><service>"
        "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><serviceId>x</serviceId>"
        "<controlURL>/ip</controlURL><SCPDURL>/s.xml</SCPDURL></service></serviceList></device></deviceList>"
        "</device></root>";
    const std::string answer =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:GetGenericPortMappingEntryResponse xmlns:u=\"urn:x\"><NewExternalPort>33001</NewExternalPort>"
        "<NewInternalClient>10.0.0.2</NewInternalClient><NewPortMappingDescription>korvelan 1-2:3"
        "</NewPortMappingDescription></u:GetGenericPortMappingEntryResponse></s:Body></s:Envelope>";
    const char* tokens[] = {"<",        ">",         "</",        "&",        "&amp;",
                            "<device>", "</device>", "<service>", "]]>",      "<!ENTITY a \"b\">",
                            "\xff",     "\x01",      "<!--",      "<![CDATA["};
    // A fixed seed, with plain remainders instead of the library's distributions, gives the same
    // documents in every run and on every platform, so a failing round can be repeated.
    std::mt19937 random(20261229u);
    int read = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string doc = (round % 2 == 0) ? description : answer;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, so text can also be inserted at the very end. erase
            // accepts that position too and shortens its count to what is left, but overwriting
            // needs an existing character, hence the check in the last branch.
            const size_t at = random() % (doc.size() + 1);
            switch (random() % 3) {
            case 0:
                doc.erase(at, random() % 8);
                break;
            case 1:
                doc.insert(at, tokens[random() % (sizeof(tokens) / sizeof(tokens[0]))]);
                break;
            default:
                if (at < doc.size())
                    doc[at] = static_cast<char>(random() % 256);
            }
        }
        CStringW err;
        // The length is passed explicitly because an overwritten byte can be 0, and a plain C
        // string would end there and hide the rest of the document from the parser.
        const CStringA text(doc.data(), static_cast<int>(doc.size()));
        bool ok;
        if (round % 2 == 0) {
            UpnpDeviceDescParser parser;
            ok = parser.Parse(text, err, true);
            // A document can be well formed and still have no root device, for instance when an
            // edit changed the name in the tags, so the pointer is checked apart from the result.
            if (ok && parser.m_pRootDevice != nullptr) {
                CNerList<UpnpService> services;
                bool found = false;
                parser.m_pRootDevice->FindServices(":WANIPConnection:", services, found);
                EXPECT_EQ(found, !services.IsEmpty());
            }
        } else {
            UpnpSoapAnswerParser parser;
            ok = parser.Parse(text, err, true);
            UpnpPortMapping mapping;
            // Runs after a failed Parse as well, so answers gathered before the error go through
            // the conversion too. The port must stay within 16 bits whatever digits the edits have
            // left.
            mapping.SetFromAnswers(parser.m_answers);
            EXPECT_GE(mapping.m_nExternalPort, 0);
            EXPECT_LE(mapping.m_nExternalPort, 65535);
        }
        if (ok) {
            ++read;
        } else {
            ++refused;
            EXPECT_EQ(S(err).rfind("XML Parser error ", 0), 0u) << S(err);
        }
    }
    // The mutations both keep documents readable and break them.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
