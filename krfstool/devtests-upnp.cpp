// krfstool's network developer commands of the discovery: the gateway search of kr-server, then
// the SSDP announcements of gateways for 40 seconds, and the LAN server list.
//
// The search goes where the installation's settings send kr-server's own search; the tests name
// another address and adapter set with KR_TEST_UPNP_SEARCH_ADDRESS ("address:port") and
// KR_TEST_UPNP_SEARCH_ADAPTERS, so that no datagram leaves the machine, and may listen for
// fewer seconds with KR_TEST_UPNP_NOTIFY_SEC (1 to 40, anything else is ignored).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>

#include "kr-server/core/address.h"
#include "kr-server/core/udp-socket.h"
#include "kr-server/discovery/upnp-client.h"
#include "krfilesys/krtp/NerFileServerSettings.h"
#include "krfstool/krfstool.h"
#include "portable/http/ner-http-head.h"
#include "portable/http/ner-http-headers.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Looks for internet gateways in two ways and prints both results: an active SSDP search, then
// passive listening for announcements. Both use one search target, built from the settings with
// the environment's values laid over them. Answers and announcements are kept in separate lists of
// the same type, so one print routine serves both. A failed search does not prevent the listening,
// and the exit code depends on the listening alone. The LAN server command is independent of this
// and prints a fixed, empty list.
constexpr int kNotifySeconds = 40;

int NotifySeconds() {
    if (const char* text = std::getenv("KR_TEST_UPNP_NOTIFY_SEC"); text != nullptr && *text != 0) {
        char* end = nullptr;
        const long sec = std::strtol(text, &end, 10);
        // The end check demands that the whole text is a number: "5" gives 5, while "5s", "0" and
        // "41" fall back to 40.
        if (*end == 0 && sec >= 1 && sec <= kNotifySeconds)
            return static_cast<int>(sec);
    }
    return kNotifySeconds;
}

// Only as many characters as the prefix has are compared, so a service type passes whatever
// version follows it, for example ":1" or ":2".
bool BeginsNoCase(const CStringA& text, const char* prefix) {
    const CStringA p(prefix);
    return text.GetLength() >= p.GetLength() && text.Left(p.GetLength()).CompareNoCase(p.GetString()) == 0;
}

void PrintFound(const CNerList<UpnpSsdpAnswer>& list) {
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        const UpnpSsdpAnswer& a = list.GetNext(pos);
        NerConsolePrintf(u"Found: '%s'; %s; %s\n", NerUtf8ToWide(a.m_sServerA), NerUtf8ToWide(a.m_sLocationA),
                         NerUtf8ToWide(a.m_sUsnA));
    }
}

} // namespace

// Returns true when the listening time has run out, even if nothing was heard; an empty list is no
// error. On false the list may already hold gateways heard before the failure.
bool KrSsdpListenNotify(const KrUpnpSearchTarget& target, CNerList<UpnpSsdpAnswer>& list,
                        ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    list.RemoveAll();
    CNerList<NerAdapterAddress> adapters;
    if (!KrUpnpAdapters(target, adapters, eErr, sErr)) {
        sErr = u"failed to list interfaces: " + sErr;
        return false;
    }
    NerUdpSocket sock;
    // SSDP announcements are multicast to port 1900. The wildcard address matters, because a
    // socket bound to one adapter's address would not get datagrams sent to the group address on
    // Linux.
    if (!sock.Create(pProgress, eErr, sErr) || !sock.Bind("0.0.0.0", 1900, eErr, sErr))
        return false;
    int joined = 0;
    for (POSITION pos = adapters.GetHeadPosition(); pos != nullptr;) {
        ip_mreq request{};
        inet_pton(AF_INET, "239.255.255.250", &request.imr_multiaddr);
        inet_pton(AF_INET, adapters.GetNext(pos).m_sAddressA.GetString(), &request.imr_interface);
        // Membership is per interface, hence one call for each adapter. A refused join is just not
        // counted, and a single success is enough to go on.
        if (setsockopt(sock.GetHandle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0)
            ++joined;
    }
    if (joined == 0) {
        eErr = 6;
        sErr = u"failed to join multicast group on every interface";
        return false;
    }
    // The steady clock keeps the duration right if the system time is changed. The deadline is
    // tested between receives, so a wait already begun can run past it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(NotifySeconds());
    while (std::chrono::steady_clock::now() < end) {
        CStringA datagram, sender;
        uint32_t senderPort = 0;
        if (!sock.Receive(2, 16384, datagram, sender, senderPort, eErr, sErr)) {
            // Code 12 does not end the listening: the loop looks for a stop request and returns to
            // the deadline test. Other codes are failures. Since eErr can still hold 12 when the
            // function returns true, callers must go by the result.
            if (eErr != 12) {
                sErr = u"receive error: " + sErr;
                return false;
            }
            // Separate variables keep eErr and sErr untouched unless a stop was really requested.
            DWORD eStop = 0;
            CStringW sStop;
            if (pProgress != nullptr && pProgress->CheckStop(eStop, sStop)) {
                eErr = eStop;
                sErr = sStop;
                return false;
            }
            continue;
        }
        CStringW firstLine;
        NerHttpHeaderMap headers;
        int64_t length = 0;
        CStringW parseErr;
        if (!vHttpParseStringHeaders(datagram, firstLine, headers, length, parseErr)) {
            eErr = 9;
            sErr = u"cannot parse: " + parseErr;
            return false;
        }
        const CStringA first = NerWideToUtf8(firstLine);
        const CStringA nt = headers.Get("nt");
        const CStringA usn = headers.Get("usn");
        // The group also carries search requests and other devices' messages, so only NOTIFY with
        // a WAN connection type is kept. Requiring "ssdp:alive" drops devices that sign off, and
        // an empty usn is dropped because usn is the key below.
        if (!BeginsNoCase(first, "NOTIFY ") ||
            !(BeginsNoCase(nt, "urn:schemas-upnp-org:service:WANIPConnection") ||
              BeginsNoCase(nt, "urn:dslforum-org:service:WANIPConnection")) ||
            !BeginsNoCase(headers.Get("nts"), "ssdp:alive") || usn.IsEmpty())
            continue;
        // Gateways repeat their announcements, so a usn already listed is skipped; the location
        // and server of its first announcement stay.
        bool known = false;
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr && !known;)
            known = list.GetNext(pos).m_sUsnA == usn;
        if (!known)
            list.AddTail(UpnpSsdpAnswer{usn, headers.Get("location"), headers.Get("server")});
    }
    return true;
}

int KrfstoolTestUpnpDiscovery() {
    NerFileServerSettings settings;
    // A variable that is set but empty still replaces the setting here; only an unset one leaves
    // it alone.
    if (const char* address = std::getenv("KR_TEST_UPNP_SEARCH_ADDRESS"))
        settings.m_sUpnpSearchAddressA = address;
    if (const char* adapters = std::getenv("KR_TEST_UPNP_SEARCH_ADAPTERS"))
        settings.m_sUpnpSearchAdaptersA = adapters;
    KrUpnpSearchTarget target;
    DWORD eErr = 0;
    CStringW sErr;
    NerConsolePrintf(u"SSDP search...");
    CNerList<UpnpSsdpAnswer> answers;
    // The search runs only if the target could be built; either failure is reported by the same
    // message.
    if (KrUpnpSearchTargetFromSettings(settings, target, eErr, sErr) &&
        KrUpnpListDevices(target, answers, nullptr, eErr, sErr))
        NerConsolePrintf(u"DONE\n");
    else
        NerConsolePrintf(u"FAILED: err=%s\n", sErr);
    PrintFound(answers);
    NerConsolePrintf(u"\nSSDP NOTIFY listening...");
    CNerList<UpnpSsdpAnswer> announced;
    if (!KrSsdpListenNotify(target, announced, nullptr, eErr, sErr)) {
        NerConsolePrintf(u"FAILED: err=%s\n", sErr);
        return 1;
    }
    NerConsolePrintf(u"DONE\n");
    PrintFound(announced);
    return 0;
}

// The user ID appears only in the heading and selects nothing.
int KrfstoolTestListServersLan(const CStringW& userId) {
    NerConsolePrintf(u"Looking for LAN servers (User ID='%s')...", userId);
    // No LAN lister in this program: the list stays empty.
    NerConsolePrintf(u"\n\nServer List");
    NerConsolePrintf(u"\n-------------------------------------\n");
    NerConsolePrintf(u"-------------------------------------\n");
    NerConsolePrintf(u"\n%d server(s) found\n", 0);
    return 0;
}

} // namespace NER
