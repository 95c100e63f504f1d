// The UPnP control point of kr-server (and of krfstool's test commands): the SSDP search for
// Internet gateway devices on each local IPv4 address, the reader of their device descriptions,
// the WANIPConnection services found in them, the local address a port mapping must point to,
// and the SOAP actions that read, add and delete the gateway's port mappings.
//
// Everything a gateway sends is outside input: a description or a SOAP answer larger than
// 1 MiB is refused (kind 9) before it is parsed, the XML reader refuses entity declarations,
// every argument value is XML-escaped before it is sent, and the listing of all mappings stops
// after 1024 entries, so a gateway that never says "no more" cannot hold the caller. Every
// URL a gateway announces is fetched through the HTTP client, so the loopback guard
// (KR_LOOPBACK_ONLY=1) applies to it. A datagram's sender is not proven, so what it names is
// held to it: an SSDP answer is taken only when its LOCATION's host is the datagram's source,
// the description is read without following a redirect, and a service is kept only when its URL
// base and control URL lie on the LOCATION's host and port (the default service, which the
// search makes itself, on the same host); a cached service whose control URL has left its base's
// host and port sends the pass to a full search.
//
// Where the search goes and from which addresses is a search target: by default the SSDP
// multicast group 239.255.255.250:1900 from every IPv4 address but 127.0.0.1; the settings
// "UpnpSearchAddress" and "UpnpSearchAdapters" replace either (the tests aim it at a loopback
// port from 127.0.0.1 alone, so no datagram leaves the machine).
//
// Threads: none inside; one caller's thread uses its records. The progress sink's stop check
// may be set from another thread and is only polled.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-map.h"
#include "portable/formats/ner-expat.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;
class NerHttpConnection;
class NerFileServerSettings;
struct NerAdapterAddress;

// The product name that begins the description of every port mapping kr-server makes.
constexpr const char* kKrProductName = "Korvelan";

// The largest device description or SOAP answer read.
constexpr int64_t kKrUpnpMaxXmlBytes = 1024 * 1024;
// The most port mappings GetAllPortMappings reads.
constexpr uint32_t kKrUpnpMaxMappings = 1024;

struct KrUpnpSearchTarget {
    CStringA m_sAddressA = "239.255.255.250";
    uint16_t m_nPort = 1900;
    // Local IPv4 addresses joined by ","; empty: every adapter but the loopback address.
    CStringA m_sAdaptersA;
    // How long a search waits for the next answer; the tests on loopback, where every answer
    // comes at once, take less.
    int32_t m_nAnswerSeconds = 10;
};

// The target the settings name. A search address that is not "address:port" with a port of
// 1 to 65535 fails with kind 6 and the text.
bool KrUpnpSearchTargetFromSettings(const NerFileServerSettings& settings, KrUpnpSearchTarget& target,
                                    DWORD& eErr, CStringW& sErr);
// The local addresses the target searches from and maps to, with mask and interface name.
// A configured address the computer has keeps its mask; one it lacks gets 255.255.255.255.
bool KrUpnpAdapters(const KrUpnpSearchTarget& target, CNerList<NerAdapterAddress>& list, DWORD& eErr,
                    CStringW& sErr);

struct UpnpSsdpAnswer {
    CStringA m_sUsnA;
    CStringA m_sLocationA;
    CStringA m_sServerA;
};

struct UpnpPortMapping {
    int32_t m_nExternalPort = 0;
    CStringA m_sInternalClientA;
    int32_t m_nInternalPort = 0;
    CStringA m_sDescriptionA;
    CStringA m_sProtocolA;
    CStringA m_sLeaseDurationA;
    bool m_bEnabled = false;

    void SetFromAnswers(const CNerMap<CStringA, CStringA>& answers);
    // "%d -> %s:%d (%s) e=%d d=%s"
    CStringA ToLogText() const;
};

// One WANIPConnection service of a gateway, and the control point that talks to it.
class UpnpService {
public:
    CStringA m_sDeviceNameA;
    CStringA m_sServiceTypeA;
    CStringA m_sServiceIdA;
    CStringA m_sControlUrlA;
    CStringA m_sEventSubUrlA;
    CStringA m_sScpdUrlA;
    CStringA m_sUrlBaseA;
    int32_t m_nSoapTimeout = -1; // seconds; -1 keeps the HTTP client's defaults

    // The local address from which this service's gateway is reached directly (same subnet).
    bool ChooseMappingAddress(const KrUpnpSearchTarget& target, CStringA& localIp, uint16_t& lastOctet,
                              DWORD& eErr, CStringW& sErr) const;

    // The URL an action is posted to.
    CStringA ControlTarget() const;
    // The request body of an action (arguments in the map's order, values escaped).
    CStringA SoapBody(const CStringA& action, const CNerMap<CStringA, CStringA>& args) const;

    bool SoapAction(NerHttpConnection& conn, const CStringA& action, const CNerMap<CStringA, CStringA>& args,
                    CNerMap<CStringA, CStringA>& answers, ICopyProgress* pProgress, CStringW& sErr) const;
    bool GetExternalIPAddress(NerHttpConnection& conn, CStringA& ip, ICopyProgress* pProgress,
                              CStringW& sErr) const;
    bool AddPortMapping(NerHttpConnection& conn, const UpnpPortMapping& mapping, ICopyProgress* pProgress,
                        CStringW& sErr) const;
    bool DeletePortMapping(NerHttpConnection& conn, uint16_t externalPort, const CStringA& protocol,
                           ICopyProgress* pProgress, CStringW& sErr) const;
    bool GetSpecificPortMappingEntry(NerHttpConnection& conn, const CStringA& remoteHost,
                                     uint16_t externalPort, const CStringA& protocol,
                                     UpnpPortMapping& mapping, ICopyProgress* pProgress,
                                     CStringW& sErr) const;
    bool GetGenericPortMappingEntry(NerHttpConnection& conn, uint32_t index, UpnpPortMapping& mapping,
                                    ICopyProgress* pProgress, CStringW& sErr) const;
    // Every mapping, at most kKrUpnpMaxMappings; the sink must be given.
    bool GetAllPortMappings(NerHttpConnection& conn, CNerList<UpnpPortMapping>& mappings,
                            ICopyProgress* pProgress, CStringW& sErr) const;
};

using KrUpnpClient = UpnpService;

class UpnpDevice {
public:
    UpnpDevice() = default;
    ~UpnpDevice();
    UpnpDevice(const UpnpDevice&) = delete;
    UpnpDevice& operator=(const UpnpDevice&) = delete;

    CStringA m_sDeviceTypeA, m_sPresentationUrlA, m_sFriendlyNameA, m_sManufacturerA, m_sModelDescriptionA,
        m_sModelNameA, m_sModelNumberA, m_sUdnA;
    CNerList<UpnpService> m_services;
    UpnpDevice* m_pParent = nullptr;
    CNerList<UpnpDevice*> m_embeddedDevices; // owned

    void SetUrlBase(const CStringA& urlBase);
    void FindServices(const CStringA& typePart, CNerList<UpnpService>& services, bool& bFound) const;
};

class UpnpDeviceDescParser : public CExpatParserT<UpnpDeviceDescParser> {
public:
    UpnpDeviceDescParser() { Create(1); }
    ~UpnpDeviceDescParser() { delete m_pRootDevice; }

    void OnStartElement(const char* name, const char** attributes);
    void OnEndElement(const char* name);
    void OnText(const CStringA& text);

    UpnpDevice* m_pRootDevice = nullptr; // owns the tree
    UpnpDevice* m_pCurrentDevice = nullptr;
    CStringA m_sUrlBaseA;
};

class UpnpSoapAnswerParser : public CExpatParserT<UpnpSoapAnswerParser> {
public:
    UpnpSoapAnswerParser() : m_answers(17) { Create(1); }

    void OnStartElement(const char* name, const char** attributes);
    void OnEndElement(const char*) {}
    void OnText(const CStringA& text);

    CNerMap<CStringA, CStringA> m_answers;
};

// Text with &, <, >, " and ' written as XML references.
CStringA KrXmlEscape(const CStringA& text);

// Whether two URLs name the same host (without regard to case) and port (their scheme's
// port where they name none).
bool KrUpnpSameHostAndPort(const CStringA& urlA, const CStringA& urlB);
// Whether an SSDP answer's LOCATION names the host the datagram came from (dotted text).
bool KrUpnpLocationFromSender(const CStringA& location, const CStringA& sender);

bool KrUpnpSsdpSearch(const KrUpnpSearchTarget& target, const CStringA& deviceTypePrefix,
                      const CStringA& localAddress, CNerList<UpnpSsdpAnswer>& answers,
                      ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
bool KrUpnpListDevices(const KrUpnpSearchTarget& target, CNerList<UpnpSsdpAnswer>& answers,
                       ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
bool KrUpnpFindGateway(const KrUpnpSearchTarget& target, NerHttpConnection& conn,
                       CNerList<UpnpService>& services, ICopyProgress* pProgress, DWORD& eErr,
                       CStringW& sErr);

} // namespace NER

using NER::kKrUpnpMaxMappings;
using NER::kKrUpnpMaxXmlBytes;
using NER::KrUpnpAdapters;
using NER::KrUpnpClient;
using NER::KrUpnpFindGateway;
using NER::KrUpnpListDevices;
using NER::KrUpnpLocationFromSender;
using NER::KrUpnpSameHostAndPort;
using NER::KrUpnpSearchTarget;
using NER::KrUpnpSearchTargetFromSettings;
using NER::KrUpnpSsdpSearch;
using NER::KrXmlEscape;
using NER::UpnpDevice;
using NER::UpnpDeviceDescParser;
using NER::UpnpPortMapping;
using NER::UpnpService;
using NER::UpnpSoapAnswerParser;
using NER::UpnpSsdpAnswer;
