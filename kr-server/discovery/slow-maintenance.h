// The UPnP maintainer ("UPNP discovery"): a member of the server tree without a port whose
// thread, every 10 minutes until the tree stops, makes sure the file port is mapped on the
// gateways of the local networks. A pass first confirms the mapping kept in upnp_cache.tix; a
// cache that is missing, does not verify, is at least a day old at 03:00-04:59 local time, or
// is at least five days old leads to a full discovery, which reuses, replaces or adds the
// mapping of this server on every gateway found and saves the cache again.
//
// The pass's outcome (the external port, the devices holding the mapping, the failures) is
// published to the server context under its state lock, from where the registration with the
// mediator reads it.
//
// Threads: its own. Stop, from the thread that stops the tree, only breaks the SOAP exchange in
// progress.
#pragma once

#include <cstdint>
#include <ctime>

#include "kr-server/discovery/upnp-cache.h"
#include "kr-server/discovery/upnp-client.h"
#include "portable/http/ner-http-connection.h"
#include "portable/net/ner-socket-server.h"

namespace NER {

class KrServerContext;

// The first external port tried: this plus the last byte of the local address.
constexpr int32_t kKrUpnpBaseExtPort = 33000;
constexpr int kKrUpnpPassSeconds = 600;

// True when a cache saved at timeCreated is too old at now (the local time of now decides the
// nightly window).
bool KrUpnpCacheIsOld(uint32_t timeCreated, time_t now);

class KrSlowMaintenanceServer : public NerAcceptServer {
public:
    KrSlowMaintenanceServer() : NerAcceptServer("UPNP discovery") {}

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override;
    void Stop() override { m_soapConnection.CloseSocket(); }

    // One pass at the time given; externalPort receives the mapped port.
    bool DiscoverAndMap(time_t now, int32_t& externalPort, DWORD& eErr, CStringW& sErr);
    bool EnsurePortMapping(const KrUpnpClient& client, const CStringA& localIp, uint16_t lastOctet,
                           UpnpPortMapping& mapping, DWORD& eErr, CStringW& sErr);
    // Copies the pass's outcome to the context under its state lock.
    void Publish(int32_t externalPort);

    KrServerContext* m_pContext = nullptr;
    // Taken from the settings when the thread starts; the tests set them directly.
    CStringW m_sProfileFolder;
    int32_t m_nFilePort = 33333;
    KrUpnpSearchTarget m_target;

    CStringA m_sUpnpDevicesA;
    CStringA m_sUpnpStatusA;
    UpnpCacheEntry m_cache;
    NerHttpConnection m_soapConnection;

private:
    bool Stopped(DWORD& eErr, CStringW& sErr);
    void Status(const CStringA& text);
};

} // namespace NER

using NER::kKrUpnpBaseExtPort;
using NER::KrSlowMaintenanceServer;
using NER::KrUpnpCacheIsOld;
