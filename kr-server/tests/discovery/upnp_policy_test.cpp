// The UPnP cache file (its exact text, a round trip, files it must refuse or tolerate) and the
// UPnP maintainer's passes against the stand-in gateway: the first mapping, the cache that
// spares the next search, the age rules, a mapping gone from the gateway, mappings of this
// server to delete or reuse and of others to leave alone, and what reaches the context.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "kr-server/core/context.h"
#include "kr-server/discovery/slow-maintenance.h"
#include "kr-server/discovery/upnp-cache.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

// Both overloads give a std::string, so comparisons go by content and a failed check prints
// readable text; wide text goes through UTF-8 on the way.
std::string S(const CStringW& text) {
    return NerWideToUtf8(text).GetString();
}
std::string S(const CStringA& text) {
    return text.GetString();
}
// The inverse for UTF-8 input such as folder paths. It goes through c_str(), so text after an
// embedded null character would be lost.
CStringW W(const std::string& text) {
    return NerUtf8ToWide(CStringA(text.c_str()));
}

// A service with every text field that the cache tests compare. The SOAP timeout of 12 differs
// from the -1 that a reloaded service shows, which is how the round trip can tell that this field
// is not kept in the file.
UpnpService Service(const char* name, const char* control) {
    UpnpService s;
    s.m_sDeviceNameA = name;
    s.m_sServiceTypeA = "urn:schemas-upnp-org:service:WANIPConnection:1";
    s.m_sServiceIdA = "urn:upnp-org:serviceId:WANIPConn1";
    s.m_sControlUrlA = control;
    s.m_sScpdUrlA = "/x.xml";
    s.m_sUrlBaseA = "http://10.0.0.1:5000/";
    s.m_nSoapTimeout = 12;
    return s;
}

TEST(UpnpCache, TheFileHasItsExactFormAndReadsBack) {
    UpnpCacheEntry entry;
    // Times are written in octal with a leading zero: 8 is 10 in base eight, so the expected text
    // below ends with time-created = 010.
    entry.m_nTimeCreated = 8;
    entry.m_portMapping.m_nExternalPort = 33023;
    entry.m_portMapping.m_nInternalPort = 33333;
    entry.m_portMapping.m_sProtocolA = "TCP";
    entry.m_portMapping.m_sInternalClientA = "192.168.1.23";
    entry.m_portMapping.m_sDescriptionA = "Korvelan 33023-192.168.1.23:33333";
    // The lease duration and the enabled flag are set here but do not appear in the expected text:
    // the file leaves them out, and the reloaded entry further down has neither.
    entry.m_portMapping.m_sLeaseDurationA = "0";
    entry.m_portMapping.m_bEnabled = true;
    CStringA text;
    // The stream gets the address of text, and text is compared without closing the stream first,
    // so the output must be complete as soon as PutTix returns.
    CNerStringStream out(&text);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(out.Open(false, eErr, sErr));
    ASSERT_TRUE(entry.PutTix(out, 0, eErr, sErr)) << S(sErr);
    // The comparison covers white space too: an empty list keeps two spaces between its brackets,
    // and port-mapping follows on the same line. A change in the writer that only moves a space
    // fails here.
    EXPECT_EQ(S(text), "<UpnpCacheEntry>\n"
                       "upnp-services = (  ) port-mapping = <UpnpPortMapping>\n"
                       "  ext-port = 33023\n"
                       "  int-port = 33333\n"
                       "  protocol = \"TCP\"\n"
                       "  dest-ip = \"192.168.1.23\"\n"
                       "  description = \"Korvelan 33023-192.168.1.23:33333\"\n"
                       "</UpnpPortMapping>\n"
                       "time-created = 010\n"
                       "</UpnpCacheEntry>\n");

    // Two services show the separator and the order of the list; the quotes inside the second name
    // must be escaped when written and restored when read.
    entry.m_services.AddTail(Service("First", "/one"));
    entry.m_services.AddTail(Service("Second \"quoted\"", "/two"));
    testutil::TempFolder folder;
    const CStringW profile = W(folder.Path());
    ASSERT_TRUE(KrSaveUpnpCache(entry, profile, eErr, sErr)) << S(sErr);
    const std::string written = testutil::ReadAll(folder.Path() + "/upnp_cache.tix");
    // A bar stands before each service in the list. The reader insists on it: the next test has a
    // list without the bar, which is refused.
    EXPECT_NE(written.find(" | <UpnpService>\nDeviceName = \"First\"\n"), std::string::npos) << written;
    struct stat st {};
    ASSERT_EQ(::stat((folder.Path() + "/upnp_cache.tix").c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Saving changes the entry it is given: the creation time of 8 set above is replaced by a
    // current one, and the file carries that new time.
    EXPECT_GT(entry.m_nTimeCreated, 8u);

    UpnpCacheEntry back;
    ASSERT_TRUE(KrLoadUpnpCache(back, profile, eErr, sErr)) << S(sErr);
    ASSERT_EQ(back.m_services.GetCount(), 2u);
    // GetNext returns the element at pos and then moves pos on, so these two calls read the
    // services in file order.
    POSITION pos = back.m_services.GetHeadPosition();
    const UpnpService first = back.m_services.GetNext(pos);
    const UpnpService second = back.m_services.GetNext(pos);
    EXPECT_EQ(S(first.m_sDeviceNameA), "First");
    EXPECT_EQ(S(first.m_sScpdUrlA), "/x.xml");
    EXPECT_EQ(S(first.m_sUrlBaseA), "http://10.0.0.1:5000/");
    // Not the 12 that was saved: the timeout is not part of the file, and a service read back has
    // -1.
    EXPECT_EQ(first.m_nSoapTimeout, -1);
    EXPECT_EQ(S(second.m_sDeviceNameA), "Second \"quoted\"");
    EXPECT_EQ(S(second.m_sControlUrlA), "/two");
    EXPECT_EQ(back.m_portMapping.m_nExternalPort, 33023);
    EXPECT_EQ(S(back.m_portMapping.m_sDescriptionA), "Korvelan 33023-192.168.1.23:33333");
    EXPECT_FALSE(back.m_portMapping.m_bEnabled);
    EXPECT_TRUE(back.m_portMapping.m_sLeaseDurationA.IsEmpty());
    EXPECT_EQ(back.m_nTimeCreated, entry.m_nTimeCreated);

    // The store is a different file from the cache. Resetting must empty the entry and delete
    // upnp_store.tix, but leave upnp_cache.tix where it is; access() returns -1 for the first and
    // 0 for the second.
    testutil::WriteAll(folder.Path() + "/upnp_store.tix", "x");
    back.ResetAndDeleteStore(profile, eErr, sErr);
    EXPECT_TRUE(back.m_services.IsEmpty());
    EXPECT_EQ(::access((folder.Path() + "/upnp_store.tix").c_str(), F_OK), -1);
    EXPECT_EQ(::access((folder.Path() + "/upnp_cache.tix").c_str(), F_OK), 0);
    back.ResetAndDeleteStore(profile, eErr, sErr); // no store file: the entry is still empty
    EXPECT_TRUE(back.m_services.IsEmpty());
}

TEST(UpnpCache, FilesThatAreToleratedOrRefused) {
    // For refused files, error is only the beginning of the message, while extPort and services
    // say what the entry holds afterwards, which is checked for failures as well. The first case
    // mixes unknown fields, an unknown object and a different field order, and must still load.
    struct Case {
        const char* text; // nullptr: no file
        bool ok;
        const char* error;
        int extPort;
        size_t services;
    } cases[] = {
        {"<UpnpCacheEntry>\nfuture = <Thing>\n  a = 1\n</Thing>\ntime-created = 010\n"
         "port-mapping = <UpnpPortMapping>\nmore = \"x\"\n dest-ip = \"10.0.0.2\" ext-port = 33002\n"
         "</UpnpPortMapping>\nupnp-services = ( | <UpnpService>\nUrlBase = \"http://10.0.0.1/\"\n"
         "ControlURL = \"/c\"\nunknown = 5\n</UpnpService>\n )\n</UpnpCacheEntry>\n",
         true, "", 33002, 1},
        {"<UpnpCacheEntry>\nupnp-services \"bad\"\n</UpnpCacheEntry>\n", false,
         "Cannot read UPnP cache: TIX_GET_OBJ_LIST expecting = getting bad", 0, 0},
        {"<UpnpCacheEntry>\nupnp-services = ( <UpnpService>\n", false,
         "Cannot read UPnP cache: TIX_GET_OBJ_LIST expecting | getting <UpnpService>", 0, 0},
        {"<UpnpCacheEntry>\ntime-created = 019\n</UpnpCacheEntry>\n", false,
         "Cannot read UPnP cache: bad Tix UInt32 octal number: 019", 0, 0},
        {"<UpnpCacheEntry>\nport-mapping = <UpnpPortMapping>\next-port = 33005\n", false,
         "Cannot read UPnP cache: ", 33005, 0},
        {"<Other>\n</Other>\n", false,
         "Cannot read UPnP cache: Bad object prefix '<Other>', '<UpnpCacheEntry>' expected", 0, 0},
        {nullptr, false, "Cannot open UPnP cache: ", 0, 0},
    };
    for (const Case& c : cases) {
        testutil::TempFolder folder;
        if (c.text != nullptr)
            testutil::WriteAll(folder.Path() + "/upnp_cache.tix", c.text);
        UpnpCacheEntry entry;
        // A leftover that each load has to drop, even when it fails or finds no file. Without that
        // the first case would count 2 services instead of 1, and the others 1 instead of 0.
        entry.m_services.AddTail(Service("stale", "/stale"));
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = KrLoadUpnpCache(entry, W(folder.Path()), eErr, sErr);
        EXPECT_EQ(ok, c.ok) << (c.text ? c.text : "no file") << S(sErr);
        if (!c.ok) {
            // rfind with position 0 can match only at the very start, so this is a test for a
            // prefix.
            EXPECT_EQ(S(sErr).rfind(c.error, 0), 0u) << S(sErr);
        }
        // A failed load may leave a partly filled entry: the file that breaks off after ext-port =
        // 33005 is refused, yet 33005 is already in the entry. Callers have to go by the return
        // value, not by the fields.
        EXPECT_EQ(entry.m_portMapping.m_nExternalPort, c.extPort) << S(sErr);
        EXPECT_EQ(entry.m_services.GetCount(), c.services) << S(sErr);
    }
}

// The table shows two rules. At 120 hours a cache is old at any time of day. Younger ones are old
// only in the early morning, before 5:00, and only with enough age: 30 hours is enough at 3:30 and
// 4:59 but not at 5:00, and 23 hours is not enough at 3:30.
TEST(UpnpPolicy, TheCacheAgeRules) {
    const char* savedTz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards
    // savedTz is only compared with null, which tells an unset variable from an empty one.
    const std::string saved = savedTz ? savedTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const time_t day = 1767052800; // 2025-12-30 00:00:00 UTC
    struct Case {
        int64_t ageSeconds;
        int hour, minute;
        bool old;
    } cases[] = {
        {30 * 3600, 3, 30, true},   {30 * 3600, 12, 0, false}, {6 * 24 * 3600, 12, 0, true},
        {23 * 3600, 3, 30, false},  {30 * 3600, 4, 59, true},  {30 * 3600, 5, 0, false},
        {119 * 3600, 2, 59, false}, {120 * 3600, 14, 0, true}, {0, 3, 0, false},
    };
    for (const Case& c : cases) {
        // The hours of the table are added to a UTC midnight, so they equal local hours only while
        // TZ is UTC. For 30 hours at 3:30, now is 1767052800 + 12600 = 1767065400 and the cache
        // was created 108000 seconds earlier, at 1766957400.
        const time_t now = day + c.hour * 3600 + c.minute * 60;
        EXPECT_EQ(KrUpnpCacheIsOld(static_cast<uint32_t>(now - c.ageSeconds), now), c.old)
            << c.ageSeconds / 3600 << "h at " << c.hour << ":" << c.minute;
    }
    // The time zone belongs to the whole process, so later tests would run in UTC if it were not
    // put back; tzset makes the C library take up the change.
    if (savedTz != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// --- passes against the stand-in gateway ---------------------------------------------------------

class UpnpPass : public testing::Test {
protected:
    // The log callback is in place before the server joins the root, so its messages land in m_log
    // as "level:text" lines. The file port 33333 is the internal port expected in the mappings
    // below.
    void SetUp() override {
        m_root.m_logCallback = [this](int level, const CStringA& text) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_log += std::to_string(level) + ":" + S(text) + "\n";
        };
        m_root.AddServer(&m_server);
        m_server.m_pContext = &m_context;
        m_server.m_sProfileFolder = W(m_folder.Path());
        m_server.m_nFilePort = 33333;
    }
    // Members are destroyed in reverse order, m_server before m_root, so the server has to leave
    // the tree while both still exist.
    void TearDown() override { m_root.RemoveServer(&m_server); }

    // Starts the gateway with the given options and points the maintainer at its loopback port,
    // which is known only after the start. A failed ASSERT here ends this helper, not the test
    // that called it.
    void Start(const std::vector<std::string>& args) {
        std::string error;
        ASSERT_TRUE(m_gateway.Start("upnp_gateway.py", args, &error)) << error;
        m_server.m_target.m_sAddressA = "127.0.0.1";
        m_server.m_target.m_nPort = static_cast<uint16_t>(m_gateway.Port());
        m_server.m_target.m_sAdaptersA = "127.0.0.1";
    }

    // Returns a copy made under the lock, so the caller can search it while the callback goes on
    // appending.
    std::string Log() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_log;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_log.clear();
    }

    // The gateway's mappings, one "<ext> <proto> <client> <int> <descr>" each.
    std::vector<std::string> Mappings() {
        // The output grows over the whole life of the gateway. Remembering its size before the
        // command keeps earlier listings out of this result.
        const size_t from = m_gateway.Output().size();
        m_gateway.Write("list\n");
        m_gateway.WaitForLine("DONE");
        std::vector<std::string> out;
        const std::string tail = m_gateway.Output().substr(from);
        size_t at = 0;
        while ((at = tail.find("MAPPING ", at)) != std::string::npos) {
            const size_t end = tail.find('\n', at);
            // "MAPPING " has 8 characters, so a line "MAPPING 33001 TCP ..." gives "33001 TCP
            // ...". The search then resumes at the line's end.
            out.push_back(tail.substr(at + 8, end - at - 8));
            at = end;
        }
        return out;
    }

    // Counts over everything the gateway wrote since its start; ClearLog does not reset it.
    // Expected numbers in a test therefore add up from pass to pass.
    size_t Count(const std::string& what) {
        Mappings(); // every line the gateway wrote so far is read
        size_t n = 0;
        for (size_t at = 0; (at = m_gateway.Output().find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    }

    // One pass of the maintainer: discover and map, then publish the port, or 0 after a failure,
    // to the context. The time is a parameter, so tests can age the cache without waiting. The
    // message stays in m_error for the caller's output.
    bool Pass(time_t now, int32_t& port) {
        port = 0;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = m_server.DiscoverAndMap(now, port, eErr, sErr);
        m_server.Publish(ok ? port : 0);
        m_error = S(sErr);
        return ok;
    }

    // m_context is built from a reference to m_model, so m_model has to be declared first. Each
    // test gets a new fixture and with it a new folder, hence no cache file at the start.
    NerFileServer m_model;
    KrServerContext m_context{m_model};
    NerServerTreeRoot m_root;
    KrSlowMaintenanceServer m_server;
    testutil::TempFolder m_folder;
    testpeer::TestPeer m_gateway;
    std::mutex m_lock;
    std::string m_log;
    std::string m_error;
};

TEST_F(UpnpPass, TheFilePortIsMappedOnceAndTheCacheSparesTheNextSearchUntilItIsOld) {
    Start({});
    int32_t port = 0;
    const time_t now = ::time(nullptr);
    ASSERT_TRUE(Pass(now, port)) << m_error << Log();
    EXPECT_EQ(port, 33001);
    EXPECT_EQ(Mappings(),
              std::vector<std::string>{"33001 TCP 127.0.0.1 33333 Korvelan 33001-127.0.0.1:33333"});
    {
        // The context's state is read under its own lock; the braces release it before the test
        // goes on to further passes.
        CNerLockGuard guard(&m_context.m_csState);
        EXPECT_EQ(m_context.m_nUpnpExtPort, 33001);
        EXPECT_EQ(S(m_context.m_sUpnpDevicesA), "Fake Gateway; ");
        EXPECT_EQ(S(m_context.m_sUpnpStatusA), "");
    }
    EXPECT_NE(
        Log().find("UPnP: mapped OK: 33001 -> 127.0.0.1:33333 (Korvelan 33001-127.0.0.1:33333) e=1 d=0"),
        std::string::npos)
        << Log();
    // One discovery shows up as two SEARCH lines, so 2 means a single search so far and 4, further
    // down, means two.
    EXPECT_EQ(Count("SEARCH "), 2u);

    // A restart an hour later: a new maintainer reads the cache and only asks for the mapping.
    ClearLog();
    // The first maintainer leaves the tree and the new one starts with an empty memory: only the
    // profile folder, and so the cache file, links the two. It has no context assigned here, so
    // its result is read from the object itself.
    m_root.RemoveServer(&m_server);
    KrSlowMaintenanceServer again;
    m_root.AddServer(&again);
    again.m_sProfileFolder = m_server.m_sProfileFolder;
    again.m_target = m_server.m_target;
    DWORD eErr = 0;
    CStringW sErr;
    port = 0;
    // An age of one hour is good even in the early morning, where 23 hours still passes, so the
    // outcome does not depend on when the test runs.
    ASSERT_TRUE(again.DiscoverAndMap(now + 3600, port, eErr, sErr)) << S(sErr) << Log();
    EXPECT_EQ(port, 33001);
    EXPECT_NE(Log().find("UPnP: Cache is good for mapping 33001 -> 127.0.0.1:33333"), std::string::npos)
        << Log();
    EXPECT_EQ(Count("SEARCH "), 2u);
    // Still the one call from the first pass: with a good cache the mapping is looked up, not
    // added again.
    EXPECT_EQ(Count("SOAP AddPortMapping"), 1u);
    EXPECT_EQ(S(again.m_sUpnpDevicesA), "Fake Gateway; ");

    // Six days later the search is made again and the mapping found on the gateway is kept.
    ClearLog();
    port = 0;
    // Six days are 144 hours, over the limit of 120, so the cache is old at any time of day.
    ASSERT_TRUE(again.DiscoverAndMap(now + 6 * 86400, port, eErr, sErr)) << S(sErr) << Log();
    EXPECT_EQ(port, 33001);
    EXPECT_NE(Log().find("The time has come to redo UPNP discovery"), std::string::npos) << Log();
    EXPECT_NE(
        Log().find("UPnP: reuse existing port mapping: 33001 -> 127.0.0.1:33333 on device 'Fake Gateway'"),
        std::string::npos)
        << Log();
    EXPECT_EQ(Count("SEARCH "), 4u);
    EXPECT_EQ(Count("SOAP AddPortMapping"), 1u);
    // again is local and must leave the tree before it is destroyed. m_server goes back in because
    // TearDown removes it.
    m_root.RemoveServer(&again);
    m_root.AddServer(&m_server);
}

TEST_F(UpnpPass, AMappingGoneFromTheGatewayIsFoundAgainByAFullSearch) {
    Start({});
    int32_t port = 0;
    const time_t now = ::time(nullptr);
    ASSERT_TRUE(Pass(now, port)) << m_error;
    // A service put together by hand deletes the mapping without the maintainer knowing. The base
    // URL comes from the maintainer's cache because the gateway's port differs from run to run;
    // the list has a head since the pass above succeeded.
    UpnpService direct;
    direct.m_sServiceTypeA = "urn:schemas-upnp-org:service:WANIPConnection:1";
    direct.m_sControlUrlA = "/ctl/IPConn";
    direct.m_sUrlBaseA =
        m_server.m_cache.m_services.GetAt(m_server.m_cache.m_services.GetHeadPosition()).m_sUrlBaseA;
    NerHttpConnection conn;
    CStringW sErr;
    ASSERT_TRUE(direct.DeletePortMapping(conn, 33001, "TCP", nullptr, sErr)) << S(sErr);
    ClearLog();
    // After one minute the cache is still young, so it is tried first. The gateway no longer knows
    // the mapping, the device counts as unavailable, and a full search in the same pass maps 33001
    // again.
    ASSERT_TRUE(Pass(now + 60, port)) << m_error;
    EXPECT_NE(Log().find("UPnP: device Fake Gateway is unavailable: "), std::string::npos) << Log();
    EXPECT_NE(Log().find("Redo UPnP discovery"), std::string::npos);
    EXPECT_EQ(port, 33001);
    EXPECT_EQ(Mappings().size(), 1u);
}

TEST_F(UpnpPass, OwnMappingsAreReplacedOthersLeftAndATakenPortIsAFailureOfThatGateway) {
    // The rows in turn: an own mapping on 33050, known by its description even in lower case,
    // gives way to 33001 while another program's mapping to the same address and port stays; 33001
    // held by another computer fails without trying a different port; a gateway that cannot list
    // its mappings still gets one, and a private external address only causes a log message; a
    // device without USN is not used.
    struct Case {
        std::vector<std::string> args;
        int32_t port;
        // Compared as an ordered list, so preloaded mappings come before the one the pass adds.
        std::vector<std::string> after;
        const char* status;
        const char* devices;
    } cases[] = {
        {{"--preload", "33050:TCP:127.0.0.1:33333:korvelan 33050-127.0.0.1:33333", "--preload",
          "34000:TCP:127.0.0.1:33333:other program"},
         33001,
         {"34000 TCP 127.0.0.1 33333 other program",
          "33001 TCP 127.0.0.1 33333 Korvelan 33001-127.0.0.1:33333"},
         "",
         "Fake Gateway; "},
        {{"--preload", "33001:TCP:127.0.0.9:80:someone else"},
         0,
         {"33001 TCP 127.0.0.9 80 someone else"},
         "UPnP mapping failed: port mapping add:",
         "-none-"},
        {{"--fault", "GetGenericPortMappingEntry:200:501:Action Failed", "--ext-ip", "192.168.7.1"},
         33001,
         {"33001 TCP 127.0.0.1 33333 Korvelan 33001-127.0.0.1:33333"},
         "",
         "Fake Gateway; "},
        {{"--usns", "-"},
         0,
         {},
         "UPNP: Cannot get WIC Services: No UPNP devices: Device without USN on iface; ",
         "-none-"},
    };
    for (const Case& c : cases) {
        // Each row needs a new gateway and no cache; a cache file left by the row before would
        // name a gateway that has stopped.
        m_gateway.Stop();
        ::unlink((m_folder.Path() + "/upnp_cache.tix").c_str());
        ClearLog();
        Start(c.args);
        int32_t port = -1;
        // The return value is not checked because two rows expect a failure; those show as port 0.
        Pass(::time(nullptr), port);
        EXPECT_EQ(port, c.port) << Log();
        EXPECT_EQ(Mappings(), c.after) << Log();
        // Taken after the pass and held to the end of the loop body, so it is free again when the
        // next row publishes.
        CNerLockGuard guard(&m_context.m_csState);
        EXPECT_EQ(S(m_context.m_sUpnpStatusA).rfind(c.status, 0), 0u) << S(m_context.m_sUpnpStatusA);
        EXPECT_EQ(S(m_context.m_sUpnpDevicesA), c.devices);
        EXPECT_EQ(m_context.m_nUpnpExtPort, c.port);
        // The size test guards the index. Only the third row has the external address as its
        // fourth argument; the first row also has four, but its last is a mapping.
        if (c.args.size() > 3 && c.args[3] == "192.168.7.1") {
            EXPECT_NE(
                Log().find("has external address 192.168.7.1 in private network range, double NAT suspected"),
                std::string::npos)
                << Log();
        }
    }
}

// The proof of a spoofer: an answer from another address whose description names another port
// of this computer (the server's own Manage port, say) for control. Neither the spoofed answer
// nor a cache that an older version filled from one ever sends a request to that port.
TEST_F(UpnpPass, ASpoofedAnswerOrAPoisonedCacheNeverReachesAnotherPort) {
    Start({"--decoy", "--spoof-from", "127.0.0.2"});
    const std::string& out = m_gateway.Output();
    // Both ports are read from the gateway's start lines by skipping the word and its space, 5
    // characters for "HTTP " and 6 for "DECOY "; atoi stops at the first character that is not a
    // digit.
    const int http = std::atoi(out.c_str() + out.find("HTTP ") + 5);
    const int decoy = std::atoi(out.c_str() + out.find("DECOY ") + 6);
    ASSERT_GT(decoy, 0) << out;
    int32_t port = 0;
    const time_t now = ::time(nullptr);
    ASSERT_TRUE(Pass(now, port)) << m_error << Log();
    EXPECT_EQ(port, 33001);
    EXPECT_EQ(Mappings(),
              std::vector<std::string>{"33001 TCP 127.0.0.1 33333 Korvelan 33001-127.0.0.1:33333"});
    EXPECT_NE(Log().find("Refused the SSDP answer of 127.0.0.2"), std::string::npos) << Log();
    // Count first makes the gateway answer a listing, so a hit reported before that is already in
    // the output.
    EXPECT_EQ(Count("DECOY-HIT"), 0u) << m_gateway.Output();

    // UrlBase names the real gateway, while ControlURL is absolute and names the decoy's port on
    // the same host. Only the port gives the entry away.
    const std::string base = "http://127.0.0.1:" + std::to_string(http) + "/";
    testutil::WriteAll(
        m_folder.Path() + "/upnp_cache.tix",
        "<UpnpCacheEntry>\nupnp-services = ( | <UpnpService>\nDeviceName = \"Fake Gateway\"\n"
        "ServiceType = \"urn:schemas-upnp-org:service:WANIPConnection:1\"\nControlURL = "
        "\"http://127.0.0.1:" +
            std::to_string(decoy) + "/ctl/IPConn\"\nUrlBase = \"" + base +
            "\"\n</UpnpService>\n ) port-mapping = <UpnpPortMapping>\n  ext-port = 33001\n  int-port = "
            "33333\n  protocol = \"TCP\"\n  dest-ip = \"127.0.0.1\"\n</UpnpPortMapping>\n"
            "time-created = 0" +
            [&] {
                // The file keeps times in octal, and the leading zero is already in the text
                // before. A 32-bit value has at most 11 octal digits, so 24 bytes are ample. Using
                // now keeps the cache young, so the next pass really reads the service instead of
                // dropping it for its age.
                char octal[24];
                std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(now));
                return std::string(octal);
            }() +
            "\n</UpnpCacheEntry>\n");
    ClearLog();
    // The bad control address costs only the cached entry: the pass goes on with a full search and
    // succeeds with the same port.
    ASSERT_TRUE(Pass(now + 60, port)) << m_error << Log();
    EXPECT_NE(Log().find("is not on its device's host and port"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Redo UPnP discovery"), std::string::npos) << Log();
    EXPECT_EQ(port, 33001);
    EXPECT_EQ(Count("DECOY-HIT"), 0u) << m_gateway.Output();
}

} // namespace
