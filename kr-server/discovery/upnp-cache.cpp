#include "kr-server/discovery/upnp-cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/atomicfile.h"
#include "portable/formats/ner-stream.h"
#include "portable/formats/ner-tix-object.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

bool PutText(CNerStream& s, const char* text, DWORD& eErr, CStringW& sErr) {
    return s.PutStringA(CStringA(text), eErr, sErr);
}

// The tag lines of one object, each ended by a line feed.
bool PutTag(CNerStream& s, const char* name, bool closing, DWORD& eErr, CStringW& sErr) {
    CStringA tag;
    tag.Format(closing ? "</%s>\n" : "<%s>\n", name);
    return s.PutStringA(tag, eErr, sErr);
}

CStringW ErrnoText(int error) {
    return NerUtf8ToWide(CStringA(std::strerror(error)));
}

} // namespace

bool UpnpServiceGetTix(UpnpService& service, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    struct Field {
        const char* key;
        CStringA UpnpService::*member;
    };
    static const Field kFields[] = {
        {"DeviceName", &UpnpService::m_sDeviceNameA},   {"ServiceType", &UpnpService::m_sServiceTypeA},
        {"ServiceID", &UpnpService::m_sServiceIdA},     {"ControlURL", &UpnpService::m_sControlUrlA},
        {"EventSubURL", &UpnpService::m_sEventSubUrlA}, {"SCDPURL", &UpnpService::m_sScpdUrlA},
        {"UrlBase", &UpnpService::m_sUrlBaseA},
    };
    return NerReadTixObject(s, "UpnpService", eErr, sErr, [&](const CStringA& key) {
        for (const Field& f : kFields)
            if (key == f.key)
                return NerTixRead(s.GetTixStringA(service.*(f.member), eErr, sErr));
        return NerTixKey::Unknown;
    });
}

bool UpnpServicePutTix(const UpnpService& service, CNerStream& s, int level, DWORD& eErr, CStringW& sErr) {
    return PutTag(s, "UpnpService", false, eErr, sErr) &&
           s.PutTixStringA("DeviceName", level, service.m_sDeviceNameA, eErr, sErr) &&
           s.PutTixStringA("ServiceType", level, service.m_sServiceTypeA, eErr, sErr) &&
           s.PutTixStringA("ServiceID", level, service.m_sServiceIdA, eErr, sErr) &&
           s.PutTixStringA("ControlURL", level, service.m_sControlUrlA, eErr, sErr) &&
           s.PutTixStringA("EventSubURL", level, service.m_sEventSubUrlA, eErr, sErr) &&
           s.PutTixStringA("SCDPURL", level, service.m_sScpdUrlA, eErr, sErr) &&
           s.PutTixStringA("UrlBase", level, service.m_sUrlBaseA, eErr, sErr) &&
           PutTag(s, "UpnpService", true, eErr, sErr);
}

bool UpnpPortMappingGetTix(UpnpPortMapping& mapping, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTixObject(s, "UpnpPortMapping", eErr, sErr, [&](const CStringA& key) {
        if (key == "ext-port")
            return NerTixRead(s.GetTixInt32(mapping.m_nExternalPort, eErr, sErr));
        if (key == "int-port")
            return NerTixRead(s.GetTixInt32(mapping.m_nInternalPort, eErr, sErr));
        if (key == "protocol")
            return NerTixRead(s.GetTixStringA(mapping.m_sProtocolA, eErr, sErr));
        if (key == "dest-ip")
            return NerTixRead(s.GetTixStringA(mapping.m_sInternalClientA, eErr, sErr));
        if (key == "description")
            return NerTixRead(s.GetTixStringA(mapping.m_sDescriptionA, eErr, sErr));
        return NerTixKey::Unknown;
    });
}

bool UpnpPortMappingPutTix(const UpnpPortMapping& mapping, CNerStream& s, int level, DWORD& eErr,
                           CStringW& sErr) {
    return PutTag(s, "UpnpPortMapping", false, eErr, sErr) &&
           s.PutTixInt32("ext-port", level, mapping.m_nExternalPort, eErr, sErr) &&
           s.PutTixInt32("int-port", level, mapping.m_nInternalPort, eErr, sErr) &&
           s.PutTixStringA("protocol", level, mapping.m_sProtocolA, eErr, sErr) &&
           s.PutTixStringA("dest-ip", level, mapping.m_sInternalClientA, eErr, sErr) &&
           s.PutTixStringA("description", level, mapping.m_sDescriptionA, eErr, sErr) &&
           PutTag(s, "UpnpPortMapping", true, eErr, sErr);
}

void UpnpCacheEntry::Reset() {
    m_services.RemoveAll();
    m_portMapping = UpnpPortMapping();
    m_nTimeCreated = 0;
}

bool UpnpCacheEntry::ResetAndDeleteStore(const CStringW& profileFolder, DWORD& eErr, CStringW& sErr) {
    Reset();
    return NerDeleteFile(profileFolder + u"/upnp_store.tix", eErr, sErr);
}

bool UpnpCacheEntry::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTixObject(s, "UpnpCacheEntry", eErr, sErr, [&](const CStringA& key) {
        if (key == "upnp-services") {
            m_services.RemoveAll();
            CStringA token;
            bool quoted = false;
            if (!s.GetTixToken(token, quoted, eErr, sErr))
                return NerTixKey::Failed;
            if (quoted || !(token == "=")) {
                eErr = kNerStreamErr;
                sErr = NerUtf8ToWide("TIX_GET_OBJ_LIST expecting = getting " + token);
                return NerTixKey::Failed;
            }
            if (!s.GetTixToken(token, quoted, eErr, sErr))
                return NerTixKey::Failed;
            if (quoted || !(token == "(")) {
                eErr = kNerStreamErr;
                sErr = NerUtf8ToWide("TIX_GET_OBJ_LIST expecting ( getting " + token);
                return NerTixKey::Failed;
            }
            for (;;) {
                if (!s.GetTixToken(token, quoted, eErr, sErr))
                    return NerTixKey::Failed;
                if (!quoted && token == ")")
                    return NerTixKey::Done;
                if (quoted || !(token == "|")) {
                    eErr = kNerStreamErr;
                    sErr = NerUtf8ToWide("TIX_GET_OBJ_LIST expecting | getting " + token);
                    return NerTixKey::Failed;
                }
                UpnpService service;
                if (!UpnpServiceGetTix(service, s, eErr, sErr))
                    return NerTixKey::Failed;
                m_services.AddTail(service);
            }
        }
        if (key == "port-mapping")
            return NerTixRead(UpnpPortMappingGetTix(m_portMapping, s, eErr, sErr));
        if (key == "time-created")
            return NerTixRead(s.GetTixUInt32Octal(m_nTimeCreated, eErr, sErr));
        return NerTixKey::Unknown;
    });
}

bool UpnpCacheEntry::PutTix(CNerStream& s, int level, DWORD& eErr, CStringW& sErr) const {
    if (!PutTag(s, "UpnpCacheEntry", false, eErr, sErr) || !PutText(s, "upnp-services = ( ", eErr, sErr))
        return false;
    for (POSITION pos = m_services.GetHeadPosition(); pos != nullptr;) {
        if (!PutText(s, " | ", eErr, sErr) ||
            !UpnpServicePutTix(m_services.GetNext(pos), s, level, eErr, sErr))
            return false;
    }
    return PutText(s, " ) port-mapping = ", eErr, sErr) &&
           UpnpPortMappingPutTix(m_portMapping, s, level + 1, eErr, sErr) &&
           s.PutTixUInt32Octal("time-created", level, m_nTimeCreated, eErr, sErr) &&
           PutTag(s, "UpnpCacheEntry", true, eErr, sErr);
}

CStringW KrUpnpCachePath(const CStringW& profileFolder) {
    return profileFolder + u"/upnp_cache.tix";
}

bool KrLoadUpnpCache(UpnpCacheEntry& entry, const CStringW& profileFolder, DWORD& eErr, CStringW& sErr) {
    entry.Reset();
    const CStringA path = NerWideToUtf8(KrUpnpCachePath(profileFolder));
    const int fd = ::open(path.GetString(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        eErr = 6;
        sErr = u"Cannot open UPnP cache: " + ErrnoText(errno);
        return false;
    }
    CStringA content;
    char buffer[8192];
    bool tooLarge = false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            eErr = 6;
            sErr = u"Cannot open UPnP cache: " + ErrnoText(error);
            return false;
        }
        if (got == 0)
            break;
        content.Append(buffer, static_cast<int>(got));
        if (content.GetLength() > kKrUpnpMaxXmlBytes) {
            tooLarge = true;
            break;
        }
    }
    ::close(fd);
    if (tooLarge) {
        eErr = 6;
        sErr = u"Cannot read UPnP cache: the file is larger than 1 MiB";
        return false;
    }
    CNerStringStream stream(&content);
    if (!stream.Open(true, eErr, sErr) || !entry.GetTix(stream, eErr, sErr)) {
        sErr = u"Cannot read UPnP cache: " + sErr;
        return false;
    }
    return true;
}

bool KrSaveUpnpCache(UpnpCacheEntry& entry, const CStringW& profileFolder, DWORD& eErr, CStringW& sErr) {
    entry.m_nTimeCreated = static_cast<uint32_t>(::time(nullptr));
    CStringA content;
    CNerStringStream stream(&content);
    if (!stream.Open(false, eErr, sErr) || !entry.PutTix(stream, 0, eErr, sErr)) {
        sErr = u"Cannot write UPnP cache: " + sErr;
        return false;
    }
    NerAtomicWriteOptions options;
    options.mode = 0600;
    options.exactMode = true;
    NerAtomicStep step = NerAtomicStep::None;
    const CStringA path = NerWideToUtf8(KrUpnpCachePath(profileFolder));
    const int error = NerWriteFileAtomic(path.GetString(), content.GetString(),
                                         static_cast<size_t>(content.GetLength()), options, &step);
    if (error != 0) {
        eErr = 6;
        sErr = (step == NerAtomicStep::Create ? u"Cannot open UPnP cache for writing: "
                                              : u"Cannot write UPnP cache: ") +
               ErrnoText(error);
        return false;
    }
    return true;
}

} // namespace NER
