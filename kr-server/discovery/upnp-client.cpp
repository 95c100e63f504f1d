/*
 * Finds Internet gateways by SSDP, reads their XML descriptions and collects the WANIPConnection
 * services that port mappings are made through. KrUpnpFindGateway drives the work:
 * KrUpnpListDevices runs two KrUpnpSsdpSearch calls per local address into one shared answer list,
 * then each answer's LOCATION is fetched and parsed into a device tree, which FindServices walks.
 * KrUpnpAdapters supplies the local addresses both for the search and, later, for
 * ChooseMappingAddress. Failures come back as false with a kind in eErr and a text in sErr;
 * ignored failures and progress lines write there too, so only the return value tells success.
 */
#include "kr-server/discovery/upnp-client.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>

#include "kr-server/core/address.h"
#include "kr-server/core/udp-socket.h"
#include "krfilesys/krtp/NerFileServerSettings.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-head.h"
#include "portable/http/ner-http-params.h"
#include "portable/http/ner-httptxn.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

CStringW W(const CStringA& text) {
    return NerUtf8ToWide(text);
}

// The text becomes the caller's error text and a level-0 line of the sink.
void Report(ICopyProgress* pProgress, const CStringA& text, CStringW& sErr) {
    // The text is stored even when there is no sink, so a caller of this helper ends up with a
    // non-empty sErr on paths that go on to succeed.
    sErr = W(text);
    if (pProgress != nullptr)
        pProgress->Message(0, sErr);
}

bool IsMulticast(const CStringA& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.GetString(), &parsed) != 1)
        return false;
    const uint32_t host = ntohl(parsed.s_addr);
    return (host >> 28) == 0xE;
}

// Dotted text as a number in network order; anything else (a host name) is all ones, which
// matches no subnet.
uint32_t DottedToNumber(const CStringA& text) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.GetString(), &parsed) != 1)
        return 0xFFFFFFFFu;
    return parsed.s_addr;
}

// A URL without a scheme is taken as http. One with a scheme the parser does not know keeps it,
// because its name length is not zero.
bool ParseUrl(const CStringA& url, CNerUrl& parsed) {
    if (!parsed.Parse(W(url).GetString()))
        return false;
    if (parsed.GetScheme() == CNerUrl::kSchemeUnknown && parsed.GetSchemeNameLength() == 0)
        parsed.SetScheme(CNerUrl::kSchemeHttp);
    return true;
}

CStringA HostOf(const CNerUrl& url) {
    return NerWideToUtf8(CStringW(url.GetHostName()));
}

// The host, in lower case, and the port of a URL (its scheme's port where it names none).
bool HostAndPort(const CStringA& url, CStringA& host, unsigned& port) {
    CNerUrl parsed;
    if (!ParseUrl(url, parsed))
        return false;
    host = HostOf(parsed);
    host.MakeLower();
    port = parsed.GetPort();
    if (port == 0)
        port = parsed.GetScheme() == CNerUrl::kSchemeHttps ? 443u : 80u;
    return !host.IsEmpty();
}

} // namespace

bool KrUpnpSameHostAndPort(const CStringA& urlA, const CStringA& urlB) {
    CStringA hostA, hostB;
    unsigned portA = 0, portB = 0;
    // A URL that does not parse or has no host makes the answer false, so two equally broken URLs
    // never count as the same place. Hosts are compared as text, with no name lookup.
    return HostAndPort(urlA, hostA, portA) && HostAndPort(urlB, hostB, portB) && hostA == hostB &&
           portA == portB;
}

bool KrUpnpLocationFromSender(const CStringA& location, const CStringA& sender) {
    CNerUrl parsed;
    // The comparison is of exact text and the sender is a dotted address, so a LOCATION that gives
    // a host name is turned down even if the name would resolve to the sender.
    return !sender.IsEmpty() && ParseUrl(location, parsed) && HostOf(parsed) == sender;
}

bool KrUpnpSearchTargetFromSettings(const NerFileServerSettings& settings, KrUpnpSearchTarget& target,
                                    DWORD& eErr, CStringW& sErr) {
    // Every field goes back to its default first, the answer time-out included, so a caller that
    // wants another m_nAnswerSeconds must set it after this call. On failure the target is left at
    // the defaults.
    target = KrUpnpSearchTarget();
    const CStringA& text = settings.m_sUpnpSearchAddressA;
    const int colon = text.ReverseFind(':');
    const long port = colon > 0 ? std::strtol(text.GetString() + colon + 1, nullptr, 10) : 0;
    in_addr parsed{};
    if (colon <= 0 || port < 1 || port > 65535 ||
        inet_pton(AF_INET, text.Left(colon).GetString(), &parsed) != 1) {
        eErr = 6;
        sErr = W("Bad UpnpSearchAddress '" + text + "': address:port expected");
        return false;
    }
    target.m_sAddressA = text.Left(colon);
    // The cast cannot cut anything off, since the range check above has limited the port to 65535.
    target.m_nPort = static_cast<uint16_t>(port);
    target.m_sAdaptersA = settings.m_sUpnpSearchAdaptersA;
    return true;
}

bool KrUpnpAdapters(const KrUpnpSearchTarget& target, CNerList<NerAdapterAddress>& list, DWORD& eErr,
                    CStringW& sErr) {
    list.RemoveAll();
    if (target.m_sAdaptersA.IsEmpty())
        return NerGetAdapterAddresses(true, list, eErr, sErr);
    CNerList<NerAdapterAddress> all;
    DWORD eIgnored = 0;
    CStringW sIgnored;
    // A failure here is ignored on purpose of the fallback below: a configured address that is not
    // found among the known adapters is still used, with a mask that covers itself alone.
    NerGetAdapterAddresses(false, all, eIgnored, sIgnored);
    int start = 0;
    while (start <= target.m_sAdaptersA.GetLength()) {
        int end = target.m_sAdaptersA.Find(",", start);
        if (end < 0)
            end = target.m_sAdaptersA.GetLength();
        CStringA address = target.m_sAdaptersA.Mid(start, end - start);
        address.Trim();
        start = end + 1;
        if (address.IsEmpty())
            continue;
        NerAdapterAddress record;
        record.m_sAddressA = address;
        // With this mask ChooseMappingAddress accepts the address only for a gateway at that very
        // address.
        record.m_sMaskA = "255.255.255.255";
        record.m_sDescriptionA = "configured";
        for (POSITION pos = all.GetHeadPosition(); pos != nullptr;) {
            const NerAdapterAddress& known = all.GetNext(pos);
            if (known.m_sAddressA == address) {
                record = known;
                break;
            }
        }
        list.AddTail(record);
    }
    // Reached when the setting holds nothing but commas and blanks. Callers may therefore count on
    // at least one entry after a configured list succeeds.
    if (list.IsEmpty()) {
        eErr = 6;
        sErr = u"No network interfaces";
        return false;
    }
    return true;
}

// --- SSDP search ---------------------------------------------------------------------------------

bool KrUpnpSsdpSearch(const KrUpnpSearchTarget& target, const CStringA& deviceTypePrefix,
                      const CStringA& localAddress, CNerList<UpnpSsdpAnswer>& answers,
                      ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    NerUdpSocket sock;
    if (!sock.Create(pProgress, eErr, sErr))
        return false;
    // Port 0 lets the system pick a free port. Binding to the local address makes it the source of
    // the request, so the unicast answers come back to this socket.
    if (!sock.Bind(localAddress, 0, eErr, sErr)) {
        sErr = u"cannot bind: " + sErr;
        return false;
    }
    // Binding sets the source address but does not choose the interface a multicast datagram
    // leaves by. Without this option the system's default route would decide, and searches from
    // different adapters could all go out on the same one.
    if (IsMulticast(target.m_sAddressA)) {
        in_addr local{};
        inet_pton(AF_INET, localAddress.GetString(), &local);
        if (setsockopt(sock.GetHandle(), IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local)) != 0) {
            eErr = 4;
            sErr = W("cannot bind: multicast interface " + localAddress);
            return false;
        }
    }
    CStringA request;
    // The prefix is completed to a full search target, for example
    // "urn:schemas-upnp-org:device:InternetGatewayDevice:1". MX allows a device to delay its
    // answer by up to 4 seconds, so an answer time-out shorter than that can miss devices on a
    // real network. The empty line at the end closes the header block.
    request.Format("M-SEARCH * HTTP/1.1\r\nHOST: %s:%u\r\nST:%s:InternetGatewayDevice:1\r\n"
                   "MAN: \"ssdp:discover\"\r\nMX: 4\r\n\r\n",
                   target.m_sAddressA.GetString(), static_cast<unsigned>(target.m_nPort),
                   deviceTypePrefix.GetString());
    if (!sock.Send(target.m_sAddressA, target.m_nPort, request, eErr, sErr)) {
        sErr = u"cannot send m-search: " + sErr;
        return false;
    }
    // At most five datagrams are read, refused ones included. With fewer answers the search ends
    // in a receive failure, so false is a common outcome even when devices were found: whatever
    // was added to answers before stays there, and the caller has to look at the list.
    for (int n = 0; n < 5; ++n) {
        CStringA datagram, sender;
        uint32_t senderPort = 0;
        const bool received =
            sock.Receive(target.m_nAnswerSeconds, 32770, datagram, sender, senderPort, eErr, sErr);
        // The stop is checked before the receive result, so a stop requested during the wait is
        // reported as such and not as a failed receive.
        DWORD eStop = 0;
        CStringW sStop;
        if (pProgress != nullptr && pProgress->CheckStop(eStop, sStop)) {
            eErr = eStop;
            sErr = sStop;
            return false;
        }
        if (!received) {
            sErr = u"cannot receive: " + sErr;
            return false;
        }
        CStringW statusLine;
        NerHttpHeaderMap headers;
        int64_t length = 0;
        CStringW parseErr;
        if (!vHttpParseStringHeaders(datagram, statusLine, headers, length, parseErr)) {
            eErr = 9;
            sErr = u"cannot parse: " + parseErr;
            return false;
        }
        UpnpSsdpAnswer answer;
        answer.m_sUsnA = headers.Get("usn");
        if (answer.m_sUsnA.IsEmpty()) {
            eErr = 9;
            sErr = u"Device without USN on iface";
            return false;
        }
        // The list is shared by all searches of a pass, so a USN already heard on another adapter
        // or for the other device type also ends this search with kind 9.
        for (POSITION pos = answers.GetHeadPosition(); pos != nullptr;) {
            if (answers.GetNext(pos).m_sUsnA == answer.m_sUsnA) {
                eErr = 9;
                sErr = W("Device " + answer.m_sUsnA + " already on the list\n");
                return false;
            }
        }
        answer.m_sLocationA = headers.Get("location");
        answer.m_sServerA = headers.Get("server");
        // Anyone can send a datagram: its description is fetched only from the host that sent
        // it, never from a host the datagram names.
        if (!KrUpnpLocationFromSender(answer.m_sLocationA, sender)) {
            if (pProgress != nullptr)
                pProgress->Message(0,
                                   W("Refused the SSDP answer of " + sender + ": its LOCATION " +
                                     NerEscapeNonPrintableA(answer.m_sLocationA) + " is not on that host"));
            // A refused answer does not enter the list, so its USN stays free and the real device
            // can still answer under it in a later turn.
            continue;
        }
        answers.AddTail(answer);
    }
    return true;
}

bool KrUpnpListDevices(const KrUpnpSearchTarget& target, CNerList<UpnpSsdpAnswer>& answers,
                       ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    // Each address is searched twice, for the standard and for the DSL Forum device type, and each
    // search waits up to m_nAnswerSeconds for its next answer. With the default 10 seconds, two
    // adapters and no device at all, this takes about 40 seconds.
    CNerList<NerAdapterAddress> adapters;
    if (!KrUpnpAdapters(target, adapters, eErr, sErr)) {
        sErr = u"cannot get network interface list: " + sErr;
        return false;
    }
    for (POSITION pos = adapters.GetHeadPosition(); pos != nullptr;) {
        const NerAdapterAddress& adapter = adapters.GetNext(pos);
        // Only kind 13 ends the whole pass. Any other failure, a time-out among them, ends just
        // this one search, and its eErr and sErr are left behind even if the function later
        // returns true.
        if (!KrUpnpSsdpSearch(target, "urn:schemas-upnp-org:device", adapter.m_sAddressA, answers, pProgress,
                              eErr, sErr) &&
            eErr == 13)
            return false;
        const bool second = KrUpnpSsdpSearch(target, "urn:dslforum-org:device", adapter.m_sAddressA, answers,
                                             pProgress, eErr, sErr);
        if (!second && eErr == 13)
            return false;
        // pos is null only while the last adapter is handled, so an empty list is judged after all
        // of them had their turn. If the last search returns true with every answer refused, the
        // result is true with an empty list, which is why KrUpnpFindGateway checks for that
        // itself.
        if (!second && pos == nullptr && answers.IsEmpty()) {
            sErr = u"No UPNP devices: " + sErr;
            return false;
        }
    }
    return true;
}

// --- device descriptions -------------------------------------------------------------------------

UpnpDevice::~UpnpDevice() {
    // Deleting a child runs this destructor for its own children, so deleting the root frees the
    // whole tree. m_pParent only points back and is not freed.
    for (POSITION pos = m_embeddedDevices.GetHeadPosition(); pos != nullptr;)
        delete m_embeddedDevices.GetNext(pos);
}

// Overwrites the base of every service in this device and below it, so it suits only a description
// that gave no URLBase of its own.
void UpnpDevice::SetUrlBase(const CStringA& urlBase) {
    for (POSITION pos = m_services.GetHeadPosition(); pos != nullptr;)
        m_services.GetNext(pos).m_sUrlBaseA = urlBase;
    for (POSITION pos = m_embeddedDevices.GetHeadPosition(); pos != nullptr;)
        m_embeddedDevices.GetNext(pos)->SetUrlBase(urlBase);
}

void UpnpDevice::FindServices(const CStringA& typePart, CNerList<UpnpService>& services, bool& bFound) const {
    for (POSITION pos = m_services.GetHeadPosition(); pos != nullptr;) {
        const UpnpService& service = m_services.GetNext(pos);
        // The part is looked for anywhere in the type, so ":WANIPConnection:" matches each version
        // of the service, such as "urn:schemas-upnp-org:service:WANIPConnection:1".
        if (service.m_sServiceTypeA.Find(typePart.GetString()) < 0)
            continue;
        bool known = false;
        for (POSITION have = services.GetHeadPosition(); have != nullptr && !known;)
            known = services.GetNext(have).m_sControlUrlA == service.m_sControlUrlA;
        if (known)
            continue;
        services.AddTail(service);
        // The flag is only ever set, never cleared, which lets the recursion share it; the caller
        // has to start it at false.
        bFound = true;
    }
    for (POSITION pos = m_embeddedDevices.GetHeadPosition(); pos != nullptr;)
        m_embeddedDevices.GetNext(pos)->FindServices(typePart, services, bFound);
}

void UpnpDeviceDescParser::OnStartElement(const char* name, const char**) {
    // Builds the tree as elements open. m_pCurrentDevice is the innermost open device, and new
    // devices and services are attached to it; OnEndElement steps back to its parent. Nodes are
    // linked into the tree as soon as they are made, so a parse that fails halfway still leaves
    // all of them to the parser's destructor.
    const CStringA element(name);
    if (element.CompareNoCase("root") == 0) {
        // A second root element cannot reach here (XML has one), so nothing is dropped.
        m_pCurrentDevice = nullptr;
    } else if (element.CompareNoCase("device") == 0) {
        auto* device = new UpnpDevice;
        if (m_pCurrentDevice != nullptr) {
            device->m_pParent = m_pCurrentDevice;
            m_pCurrentDevice->m_embeddedDevices.AddTail(device);
        } else if (m_pRootDevice == nullptr) {
            m_pRootDevice = device;
        } else {
            // A second top-level device joins the first root's tree, so that the parser still
            // owns everything it made.
            device->m_pParent = m_pRootDevice;
            m_pRootDevice->m_embeddedDevices.AddTail(device);
        }
        m_pCurrentDevice = device;
    } else if (element.CompareNoCase("service") == 0 && m_pCurrentDevice != nullptr) {
        UpnpService service;
        // The name is that of the root device, not of the embedded one that holds the service, and
        // it is what has been read by now. The same goes for the base: a URLBase counts only for
        // services that start after it.
        service.m_sDeviceNameA = m_pRootDevice != nullptr ? m_pRootDevice->m_sFriendlyNameA : CStringA();
        service.m_sUrlBaseA = m_sUrlBaseA;
        m_pCurrentDevice->m_services.AddTail(service);
    }
}

void UpnpDeviceDescParser::OnEndElement(const char* name) {
    const CStringA element(name);
    if (element.CompareNoCase("root") == 0)
        m_pCurrentDevice = nullptr;
    else if (element.CompareNoCase("device") == 0 && m_pCurrentDevice != nullptr)
        m_pCurrentDevice = m_pCurrentDevice->m_pParent;
}

void UpnpDeviceDescParser::OnText(const CStringA& text) {
    // The last entry of the path is the innermost open element, the one this text belongs to.
    if (m_lstPath.IsEmpty())
        return;
    const CStringA& element = m_lstPath.GetAt(m_lstPath.GetTailPosition());
    // Handled before the device check, because URLBase stands outside any device, where
    // m_pCurrentDevice is still null.
    if (element.CompareNoCase("URLBase") == 0) {
        m_sUrlBaseA = text;
        return;
    }
    if (m_pCurrentDevice == nullptr)
        return;
    UpnpDevice& d = *m_pCurrentDevice;
    struct DeviceField {
        const char* name;
        CStringA UpnpDevice::*field;
    };
    static const DeviceField kDeviceFields[] = {
        {"deviceType", &UpnpDevice::m_sDeviceTypeA},
        {"presentationURL", &UpnpDevice::m_sPresentationUrlA},
        {"friendlyName", &UpnpDevice::m_sFriendlyNameA},
        {"manufacturer", &UpnpDevice::m_sManufacturerA},
        {"modelDescription", &UpnpDevice::m_sModelDescriptionA},
        {"modelName", &UpnpDevice::m_sModelNameA},
        {"modelNumber", &UpnpDevice::m_sModelNumberA},
        {"UDN", &UpnpDevice::m_sUdnA},
    };
    for (const DeviceField& f : kDeviceFields) {
        if (element.CompareNoCase(f.name) == 0) {
            d.*(f.field) = text;
            return;
        }
    }
    struct ServiceField {
        const char* name;
        CStringA UpnpService::*field;
    };
    static const ServiceField kServiceFields[] = {
        {"serviceType", &UpnpService::m_sServiceTypeA}, {"serviceId", &UpnpService::m_sServiceIdA},
        {"controlURL", &UpnpService::m_sControlUrlA},   {"eventSubURL", &UpnpService::m_sEventSubUrlA},
        {"SCPDURL", &UpnpService::m_sScpdUrlA},
    };
    if (d.m_services.IsEmpty())
        return;
    // OnStartElement has already appended an empty record for the open service, so the newest one
    // of the current device is the one to fill.
    UpnpService& last = d.m_services.GetAt(d.m_services.GetTailPosition());
    for (const ServiceField& f : kServiceFields) {
        if (element.CompareNoCase(f.name) == 0) {
            last.*(f.field) = text;
            return;
        }
    }
}

bool KrUpnpFindGateway(const KrUpnpSearchTarget& target, NerHttpConnection& conn,
                       CNerList<UpnpService>& services, ICopyProgress* pProgress, DWORD& eErr,
                       CStringW& sErr) {
    CNerList<UpnpSsdpAnswer> answers;
    if (!KrUpnpListDevices(target, answers, pProgress, eErr, sErr))
        return false;
    // Also catches the case where the listing succeeded but every answer was refused for its
    // LOCATION.
    if (answers.IsEmpty()) {
        eErr = 6;
        sErr = u"Cannot find any device that responds to M-SEARCH";
        return false;
    }
    // Counts descriptions that parsed and held a device. Each of them leaves at least one new
    // entry in services, a found one or the default, so a true result guarantees that something
    // was appended.
    int readable = 0;
    for (POSITION pos = answers.GetHeadPosition(); pos != nullptr;) {
        const UpnpSsdpAnswer& answer = answers.GetNext(pos);
        // Each device is tried on its own: a failed fetch or parse is reported and the loop goes
        // on to the next answer. These reports reuse sErr, so it holds the latest progress line
        // even when the function returns true.
        Report(pProgress, "Consider UPNP device at " + answer.m_sLocationA, sErr);
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        // A redirect could send the request to any host: the description is the device's own.
        txn.m_bFollowRedirects = false;
        NerHttpConnParams params;
        params.m_sUrl = W(answer.m_sLocationA);
        params.m_bUseProxy = false;
        DWORD eTxn = 0;
        CStringW sTxn;
        bool fetched = NerHttpDoTxn(txn, params, conn, pProgress, eTxn, sTxn);
        // A completed transaction may still carry an error page or a redirect. Neither is a
        // description, so anything outside 200 to 299 is turned into a failed fetch before the
        // body is looked at.
        if (fetched && (txn.m_nStatus < 200 || txn.m_nStatus > 299)) {
            sTxn.Format(u"status %u, a redirect is not followed", static_cast<unsigned>(txn.m_nStatus));
            fetched = false;
        }
        if (!fetched) {
            Report(pProgress,
                   "Cannot contact UPNP device at " + answer.m_sLocationA + ": " + NerWideToUtf8(sTxn), sErr);
            continue;
        }
        DWORD eStop = 0;
        CStringW sStop;
        if (pProgress != nullptr && pProgress->CheckStop(eStop, sStop)) {
            eErr = eStop;
            sErr = sStop;
            return false;
        }
        // The limit is inclusive: a body of exactly 1048576 bytes is still parsed.
        if (txn.m_sRespBodyA.GetLength() > kKrUpnpMaxXmlBytes) {
            CStringA text;
            text.Format("Cannot parse UPNP XML: description of %d bytes is over the limit of %d bytes",
                        static_cast<int>(txn.m_sRespBodyA.GetLength()), static_cast<int>(kKrUpnpMaxXmlBytes));
            eErr = 9;
            Report(pProgress, text, sErr);
            continue;
        }
        UpnpDeviceDescParser parser;
        CStringW parseErr;
        if (!parser.Parse(txn.m_sRespBodyA, parseErr, true)) {
            Report(pProgress,
                   "Cannot parse UPNP XML: " + NerWideToUtf8(parseErr) + ": " + txn.m_sRespBodyA.Left(512),
                   sErr);
            continue;
        }
        // Well-formed XML without any device element parses without error but leaves no root, and
        // the code below dereferences it.
        if (parser.m_pRootDevice == nullptr) {
            Report(pProgress, "NULL device description from " + answer.m_sLocationA, sErr);
            continue;
        }
        CNerUrl location;
        const bool parsed = ParseUrl(answer.m_sLocationA, location);
        if (parser.m_sUrlBaseA.IsEmpty()) {
            CStringA base;
            base.Format("http://%s:%u/", parsed ? HostOf(location).GetString() : "",
                        parsed && location.GetPort() != 0 ? static_cast<unsigned>(location.GetPort()) : 80u);
            parser.m_pRootDevice->SetUrlBase(base);
        }
        ++readable;
        Report(pProgress, "Got UPNP Internet device of type " + parser.m_pRootDevice->m_sDeviceTypeA, sErr);
        bool found = false;
        // The list may already hold services from the caller or from earlier answers. The count
        // marks where this device's additions begin, so that only those are checked against this
        // LOCATION.
        const size_t before = services.GetCount();
        parser.m_pRootDevice->FindServices(":WANIPConnection:", services, found);
        // The actions go to the device that answered and nowhere else: a description that
        // names another host or port for its control is refused.
        POSITION pos2 = services.GetHeadPosition();
        for (size_t i = 0; i < before && pos2 != nullptr; ++i)
            services.GetNext(pos2);
        while (pos2 != nullptr) {
            // The position is kept before GetNext moves on, so removing the entry does not disturb
            // the walk. The report has to come before RemoveAt, because added refers into the
            // list.
            const POSITION at = pos2;
            const UpnpService& added = services.GetNext(pos2);
            if (KrUpnpSameHostAndPort(added.m_sUrlBaseA, answer.m_sLocationA) &&
                KrUpnpSameHostAndPort(added.ControlTarget(), answer.m_sLocationA))
                continue;
            Report(pProgress,
                   "Refused the control URL " + NerEscapeNonPrintableA(added.ControlTarget()) + " of " +
                       answer.m_sLocationA + ": it is not on the device's host and port",
                   sErr);
            services.RemoveAt(at);
        }
        // FindServices may have set found for entries that were refused since, so it is worked out
        // again. With 2 services before, one added and refused, the count is back at 2, found is
        // false and the default is added as the third.
        found = services.GetCount() > before;
        if (!found) {
            UpnpService fallback;
            fallback.m_sDeviceNameA = answer.m_sServerA;
            fallback.m_sServiceTypeA = "urn:schemas-upnp-org:service:WANIPConnection:1";
            fallback.m_sServiceIdA = "urn:upnp-org:serviceId:WANIPConnection";
            fallback.m_sControlUrlA = "/ipc";
            // The host is taken from LOCATION, which was already matched to the datagram's sender,
            // so the guessed service stays on the device that answered.
            fallback.m_sUrlBaseA = "http://" + (parsed ? HostOf(location) : CStringA()) + ":1900";
            services.AddTail(fallback);
            Report(pProgress,
                   "Cannot find WANIPConnection service on Internet device, added default " +
                       fallback.m_sUrlBaseA,
                   sErr);
        }
    }
    if (readable > 0)
        return true;
    // Replaces the text of the last single failure with a summary; the single texts have gone to
    // the sink, if there is one.
    eErr = 6;
    sErr = u"Cannot find any UPNP Internet devices";
    return false;
}

bool UpnpService::ChooseMappingAddress(const KrUpnpSearchTarget& target, CStringA& localIp,
                                       uint16_t& lastOctet, DWORD& eErr, CStringW& sErr) const {
    // Cleared first so that a failure leaves 0, while localIp keeps what the caller had in it.
    lastOctet = 0;
    CNerList<NerAdapterAddress> adapters;
    if (!KrUpnpAdapters(target, adapters, eErr, sErr))
        return false;
    CNerUrl base;
    // A base that does not parse is treated like a host name: both become all ones and end in the
    // failure at the bottom.
    const uint32_t gateway = ParseUrl(m_sUrlBaseA, base) ? DottedToNumber(HostOf(base)) : 0xFFFFFFFFu;
    for (POSITION pos = adapters.GetHeadPosition(); pos != nullptr;) {
        const NerAdapterAddress& adapter = adapters.GetNext(pos);
        const uint32_t address = DottedToNumber(adapter.m_sAddressA);
        const uint32_t mask = DottedToNumber(adapter.m_sMaskA);
        if (mask == 0 || (address & mask) != (gateway & mask))
            continue;
        localIp = adapter.m_sAddressA;
        lastOctet = static_cast<uint16_t>(ntohl(address) & 0xFF);
        return true;
    }
    eErr = 6;
    sErr = u"failed to find suitable IP address for mapping destination";
    return false;
}

} // namespace NER
