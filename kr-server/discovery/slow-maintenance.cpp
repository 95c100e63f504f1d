#include "kr-server/discovery/slow-maintenance.h"

#include "kr-server/core/context.h"
#include "kr-server/core/server-pieces.h"
#include "portable/base/ner-base.h"
#include "portable/collections/ner-lock.h"
#include "portable/net/ner-address.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

bool IsPrivateAddress(const CStringA& address) {
    if (address.StartsWith("192.168.") || address.StartsWith("127.") || address.StartsWith("10.") ||
        address.CompareNoCase("localhost") == 0)
        return true;
    if (!address.StartsWith("172."))
        return false;
    const int dot = address.Find(".", 4);
    if (dot < 0)
        return false;
    const int second = atoi(address.Mid(4, dot - 4).GetString());
    return second >= 16 && second <= 31;
}

CStringA A(const CStringW& text) {
    return NerWideToUtf8(text);
}

} // namespace

bool KrUpnpCacheIsOld(uint32_t timeCreated, time_t now) {
    const int64_t age = static_cast<int64_t>(now) - static_cast<int64_t>(timeCreated);
    const int64_t hours = age / 3600;
    tm local{};
    localtime_r(&now, &local);
    if (hours >= 24 && local.tm_hour >= 3 && local.tm_hour <= 4)
        return true;
    return hours >= 120;
}

bool KrSlowMaintenanceServer::Stopped(DWORD& eErr, CStringW& sErr) {
    NerServerTreeRoot* root = GetServerTreeRoot();
    return root != nullptr && root->CheckStop(eErr, sErr);
}

void KrSlowMaintenanceServer::Status(const CStringA& text) {
    Log(0, "=== " + m_sName + ": u= i= s=   " + text);
}

void KrSlowMaintenanceServer::Publish(int32_t externalPort) {
    if (m_pContext == nullptr)
        return;
    CNerLockGuard guard(&m_pContext->m_csState);
    m_pContext->m_nUpnpExtPort = externalPort;
    m_pContext->m_sUpnpDevicesA = m_sUpnpDevicesA.IsEmpty() ? CStringA("-none-") : m_sUpnpDevicesA;
    m_pContext->m_sUpnpStatusA = m_sUpnpStatusA;
}

bool KrSlowMaintenanceServer::ThreadFunc(DWORD& eErr, CStringW& sErr) {
    if (m_pContext != nullptr) {
        NerFileServerSettings st;
        {
            CNerLockGuard guard(&m_pContext->m_model.GetLock());
            st = m_pContext->m_model.m_Settings;
        }
        if (!st.m_bKrtpMapExtPortViaUpnp)
            return true;
        m_sProfileFolder = m_pContext->m_model.GetServerFolder();
        m_nFilePort = st.m_nKrtpFilePort;
        if (!KrUpnpSearchTargetFromSettings(st, m_target, eErr, sErr)) {
            Log(1, "UPnP: " + A(sErr));
            return false;
        }
    }
    while (!Stopped(eErr, sErr)) {
        Status("UPNP Discovery...");
        int32_t port = 0;
        DWORD ePass = 0;
        CStringW sPass;
        if (DiscoverAndMap(::time(nullptr), port, ePass, sPass)) {
            Status("UPNP Discovery Done");
        } else {
            port = 0;
            Status("UPNP Discovery err: " + A(sPass));
            Log(2, "UPnP: discovery failed: " + A(sPass));
        }
        Publish(port);
        for (int second = 0; second < kKrUpnpPassSeconds; ++second) {
            if (Stopped(eErr, sErr))
                return false;
            DWORD eSleep = 0;
            CStringW sSleep;
            NerSleepSecondsUnlessStopped(GetServerTreeRoot(), 1, eSleep, sSleep);
        }
    }
    return false;
}

bool KrSlowMaintenanceServer::DiscoverAndMap(time_t now, int32_t& externalPort, DWORD& eErr, CStringW& sErr) {
    ICopyProgress* progress = GetServerTreeRoot();
    m_sUpnpDevicesA.Empty();
    m_sUpnpStatusA.Empty();
    bool full = !KrLoadUpnpCache(m_cache, m_sProfileFolder, eErr, sErr);
    if (!full) {
        Log(0, "UPNP Cache loaded from " + A(m_sProfileFolder));
        if (KrUpnpCacheIsOld(m_cache.m_nTimeCreated, now)) {
            Log(0, "The time has come to redo UPNP discovery");
            full = true;
        }
    }
    if (!full) {
        for (POSITION pos = m_cache.m_services.GetHeadPosition(); pos != nullptr && !full;) {
            if (Stopped(eErr, sErr))
                return false;
            UpnpService& service = m_cache.m_services.GetNext(pos);
            if (!KrUpnpSameHostAndPort(service.ControlTarget(), service.m_sUrlBaseA)) {
                Log(0, "UPnP: the cached control URL " + service.ControlTarget() +
                           " is not on its device's host and port");
                full = true;
                break;
            }
            service.m_nSoapTimeout = 12;
            CStringA localIp;
            uint16_t lastOctet = 0;
            if (!service.ChooseMappingAddress(m_target, localIp, lastOctet, eErr, sErr)) {
                Log(0, "UPnP: cannot get Local IP addr: " + A(sErr));
                full = true;
                break;
            }
            Log(2, "UPnP: Consider Device " + service.m_sDeviceNameA + " on Local IP addr " + localIp);
            const UpnpPortMapping& cached = m_cache.m_portMapping;
            UpnpPortMapping answer;
            if (!service.GetSpecificPortMappingEntry(m_soapConnection, "",
                                                     static_cast<uint16_t>(cached.m_nExternalPort),
                                                     cached.m_sProtocolA, answer, progress, sErr)) {
                Log(0, "UPnP: device " + service.m_sDeviceNameA + " is unavailable: " + A(sErr));
                full = true;
                break;
            }
            if (answer.m_sInternalClientA == localIp &&
                answer.m_sInternalClientA == cached.m_sInternalClientA &&
                answer.m_nInternalPort == cached.m_nInternalPort &&
                answer.m_nExternalPort == cached.m_nExternalPort) {
                m_sUpnpDevicesA += service.m_sDeviceNameA + "; ";
                continue;
            }
            Log(0, "UPnP: mapping does not verify on device " + service.m_sDeviceNameA + ": [" +
                       answer.ToLogText() + "] != [" + cached.ToLogText() + "]");
            full = true;
        }
        if (!full) {
            Log(0, "UPnP: Cache is good for mapping " + m_cache.m_portMapping.ToLogText());
            externalPort = m_cache.m_portMapping.m_nExternalPort;
            return true;
        }
    }

    Log(0, "Redo UPnP discovery");
    Status("UPNP: Performing Full Discovery...");
    DWORD eIgnored = 0;
    CStringW sIgnored;
    m_cache.ResetAndDeleteStore(m_sProfileFolder, eIgnored, sIgnored);
    CNerList<UpnpService> services;
    if (!KrUpnpFindGateway(m_target, m_soapConnection, services, progress, eErr, sErr)) {
        const CStringA message = "UPNP: Cannot get WIC Services: " + A(sErr);
        Log(0, message);
        m_sUpnpStatusA += message + "; ";
        sErr = NerUtf8ToWide(message);
        return false;
    }
    for (POSITION pos = services.GetHeadPosition(); pos != nullptr;) {
        if (Stopped(eErr, sErr))
            return false;
        const KrUpnpClient& client = services.GetNext(pos);
        CStringA externalIp;
        CStringW sIp;
        if (client.GetExternalIPAddress(m_soapConnection, externalIp, progress, sIp)) {
            Log(0, "UPnP: got ext IP addr " + externalIp + " from device '" + client.m_sDeviceNameA +
                       "' at " + client.m_sUrlBaseA);
            if (IsPrivateAddress(externalIp)) {
                sErr = NerUtf8ToWide("UPnP: device" + client.m_sDeviceNameA + " has external address " +
                                     externalIp + " in private network range, double NAT suspected");
                Log(0, A(sErr));
            }
        } else {
            sErr = NerUtf8ToWide("UPnP: device " + client.m_sDeviceNameA +
                                 " did not report its External IP addr: " + A(sIp));
            Log(0, A(sErr));
        }
        CStringA localIp;
        uint16_t lastOctet = 0;
        if (!client.ChooseMappingAddress(m_target, localIp, lastOctet, eErr, sErr)) {
            m_sUpnpStatusA += "UPnP: cannot get Local IP addr: " + A(sErr) + "; ";
            Log(0, A(sErr));
            continue;
        }
        Log(2, "UPnP: got local IP addr " + localIp);
        UpnpPortMapping mapping;
        if (!EnsurePortMapping(client, localIp, lastOctet, mapping, eErr, sErr)) {
            const CStringA message = "UPnP mapping failed: " + A(sErr);
            m_sUpnpStatusA += message + "; ";
            Log(0, message);
            continue;
        }
        if (Stopped(eErr, sErr))
            return false;
        if (externalPort != 0 && externalPort != mapping.m_nExternalPort) {
            CStringA message;
            message.Format("UPnP: Ext Port differs: %d != %d", externalPort, mapping.m_nExternalPort);
            NerAssertReport(__FILE__, __LINE__, 0, NerUtf8ToWide(message).GetString(), 1);
            m_sUpnpStatusA += message + "; ";
            Log(0, message);
        }
        externalPort = mapping.m_nExternalPort;
        m_cache.m_services.AddTail(client);
        m_cache.m_portMapping = mapping;
        m_sUpnpDevicesA += client.m_sDeviceNameA + "; ";
        Log(0, "UPnP: mapped OK: " + mapping.ToLogText());
    }
    KrSaveUpnpCache(m_cache, m_sProfileFolder, eIgnored, sIgnored);
    return true;
}

bool KrSlowMaintenanceServer::EnsurePortMapping(const KrUpnpClient& client, const CStringA& localIp,
                                                uint16_t lastOctet, UpnpPortMapping& mapping, DWORD& eErr,
                                                CStringW& sErr) {
    ICopyProgress* progress = GetServerTreeRoot();
    CNerList<UpnpPortMapping> existing;
    if (!client.GetAllPortMappings(m_soapConnection, existing, progress, sErr)) {
        sErr = u"port mappings list:" + sErr;
        return false;
    }
    const int32_t wanted = kKrUpnpBaseExtPort + lastOctet;
    CStringA line;
    line.Format("UPnP: coming after ext port %d", wanted);
    Log(2, line);
    const CStringA product(kKrProductName);
    bool kept = false;
    for (POSITION pos = existing.GetHeadPosition(); pos != nullptr && !kept;) {
        const UpnpPortMapping& m = existing.GetNext(pos);
        const bool ours =
            m.m_sDescriptionA.GetLength() >= product.GetLength() &&
            m.m_sDescriptionA.Left(product.GetLength()).CompareNoCase(product.GetString()) == 0 &&
            m.m_sInternalClientA == localIp && m.m_nInternalPort == m_nFilePort;
        if (!ours)
            continue;
        if (m.m_nExternalPort == wanted) {
            mapping = m;
            line.Format("UPnP: reuse existing port mapping: %d -> %s:%d on device '%s'", m.m_nExternalPort,
                        m.m_sInternalClientA.GetString(), m.m_nInternalPort,
                        client.m_sDeviceNameA.GetString());
            Log(2, line);
            kept = true;
            break;
        }
        line.Format("UPnP: delete incorrect port mapping: %d -> %s:%d on device '%s'", m.m_nExternalPort,
                    m.m_sInternalClientA.GetString(), m.m_nInternalPort, client.m_sDeviceNameA.GetString());
        Log(2, line);
        CStringW sIgnored;
        client.DeletePortMapping(m_soapConnection, static_cast<uint16_t>(m.m_nExternalPort), "TCP", progress,
                                 sIgnored);
    }
    if (!kept) {
        Log(2, "UPnP: adding port mapping to device '" + client.m_sDeviceNameA + "'");
        UpnpPortMapping added;
        added.m_nExternalPort = wanted;
        added.m_nInternalPort = m_nFilePort;
        added.m_sInternalClientA = localIp;
        added.m_sProtocolA = "TCP";
        added.m_sLeaseDurationA = "0";
        added.m_bEnabled = true;
        added.m_sDescriptionA.Format("%s %d-%s:%d", kKrProductName, wanted, localIp.GetString(), m_nFilePort);
        if (!client.AddPortMapping(m_soapConnection, added, progress, sErr)) {
            sErr = u"port mapping add:" + sErr;
            return false;
        }
        mapping = added;
        line.Format("UPnP: new-mapped external port %d -> %s:%d on device '%s'", added.m_nExternalPort,
                    added.m_sInternalClientA.GetString(), added.m_nInternalPort,
                    client.m_sDeviceNameA.GetString());
        Log(2, line);
    }
    m_soapConnection.Close(false);
    return true;
}

} // namespace NER
