// What the last full UPnP discovery found, kept across restarts in "upnp_cache.tix" of the
// server's profile folder: the gateway services and the port mapping made, with the time the
// cache was saved. A discovery takes tens of seconds; the cached services are tried first.
//
// The file is replaced whole through the atomic writer with mode 0600, so a crash leaves the
// old cache or the new one, and other local users cannot read which gateways and addresses the
// server uses. A file larger than 1 MiB is not read (it is no cache this server wrote).
//
// Threads: the server's slow-maintenance thread alone reads and writes the file and the entry.
#pragma once

#include <cstdint>

#include "kr-server/discovery/upnp-client.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "platform/types.h"

namespace NER {

class CNerStream;

bool UpnpServiceGetTix(UpnpService& service, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool UpnpServicePutTix(const UpnpService& service, CNerStream& s, int level, DWORD& eErr, CStringW& sErr);
bool UpnpPortMappingGetTix(UpnpPortMapping& mapping, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool UpnpPortMappingPutTix(const UpnpPortMapping& mapping, CNerStream& s, int level, DWORD& eErr,
                           CStringW& sErr);

struct UpnpCacheEntry {
    CNerList<UpnpService> m_services;
    UpnpPortMapping m_portMapping;
    uint32_t m_nTimeCreated = 0; // seconds since 1970 at the last save

    void Reset();
    // Reset, then removes "upnp_store.tix" of the folder (the cache file itself stays).
    bool ResetAndDeleteStore(const CStringW& profileFolder, DWORD& eErr, CStringW& sErr);
    bool GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr);
    bool PutTix(CNerStream& s, int level, DWORD& eErr, CStringW& sErr) const;
};

// "<folder>/upnp_cache.tix"
CStringW KrUpnpCachePath(const CStringW& profileFolder);
bool KrLoadUpnpCache(UpnpCacheEntry& entry, const CStringW& profileFolder, DWORD& eErr, CStringW& sErr);
// Stamps the entry with the current time and replaces the file.
bool KrSaveUpnpCache(UpnpCacheEntry& entry, const CStringW& profileFolder, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrLoadUpnpCache;
using NER::KrSaveUpnpCache;
using NER::KrUpnpCachePath;
using NER::UpnpCacheEntry;
