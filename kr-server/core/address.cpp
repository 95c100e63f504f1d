/*
 * Turns names into IPv4 addresses and reads the machine's interfaces through getifaddrs and the
 * routing table. Two helpers serve the rest: one compares addresses, the other writes them as
 * text. The route query chains three steps: a connected datagram socket yields the local address,
 * that address yields an interface name, and the name selects the addresses to list. Where the
 * loopback guard is on, it is asked before a result is handed out or a socket is opened.
 */
#include "kr-server/core/address.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "portable/net/ner-socket-util.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "platform/errors.h"

namespace NER {

namespace {

// Compares family and address bytes and leaves the port out: the local address from getsockname
// carries a port the system picked, while an interface's entry has none to match it. A null
// address equals nothing, so interface entries without one can be passed in as they are.
bool SameAddress(const sockaddr* a, const sockaddr* b) {
    if (a == nullptr || b == nullptr || a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    if (a->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    // Other families, such as the link-layer entries getifaddrs also returns, never match.
    return false;
}

// An interface's own address as plain text (no port, no brackets).
bool AddressText(const sockaddr* address, CStringA& text) {
    char buffer[256];
    // Whatever is not AF_INET is read as an IPv6 record, so callers must filter the family to
    // these two first.
    const void* bytes =
        address->sa_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    // On failure the text stays as it was and errno holds the reason, which the route query puts
    // into its message.
    if (::inet_ntop(address->sa_family, bytes, buffer, sizeof buffer) == nullptr)
        return false;
    text = buffer;
    return true;
}

// An address that ended in the poll's error set.

} // namespace

bool NerResolveAddress(const CStringA& name, unsigned port, sockaddr_in& address, CStringA& addressText,
                       DWORD& eErr, CStringW& sErr) {
    if (name.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty IP name");
    in_addr numeric{};
    if (::inet_pton(AF_INET, name.GetString(), &numeric) == 1) {
        // The guard wants a whole socket address; a separate record keeps the caller's untouched
        // when it refuses.
        sockaddr_in probe{};
        probe.sin_family = AF_INET;
        probe.sin_port = htons(static_cast<uint16_t>(port));
        probe.sin_addr = numeric;
        if (!NerLoopbackGuardAllows(reinterpret_cast<const sockaddr*>(&probe), sizeof probe, eErr, sErr))
            return false;
        address.sin_addr = numeric;
        addressText = name;
        return true;
    }
    char portText[16];
    std::snprintf(portText, sizeof portText, "%u", port);
    std::vector<NerResolvedAddress> answers;
    int err = 0;
    const int rc = NerResolveHost(name.GetString(), portText, AF_UNSPEC, answers, err);
    // A lookup that succeeds with no answers is reported as host not found, so front() below
    // always has an element.
    if (rc != 0 || answers.empty())
        return NerGetAddrInfoErrorText(rc != 0 ? NerGaiErrorToWin32(rc, err) : WSAHOST_NOT_FOUND, name,
                                       CStringA(portText), eErr, sErr);
    const NerSocketAddress& first = answers.front().m_address;
    if (first.GetFamily() == AF_INET6)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"IP v6 not supported here");
    if (first.GetFamily() != AF_INET) {
        sErr.Format(u"getaddrinfo does not handle family %d while resolving name %S", first.GetFamily(),
                    name);
        eErr = kNerErrKindGeneral;
        return false;
    }
    // Must stay ahead of the memcpy below, which copies m_nLength bytes into a record of
    // sizeof(sockaddr_in).
    if (first.m_nLength > static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sErr.Format(u"bad block len %d > %d while resolving name %S", static_cast<int>(first.m_nLength),
                    static_cast<int>(sizeof(sockaddr_in)), name);
        eErr = kNerErrKindGeneral;
        return false;
    }
    // Comes after the family tests, so a name whose first answer is ::1 is refused as IPv6 even
    // though the guard admits that address.
    if (!NerLoopbackGuardAllows(first.Get(), first.m_nLength, eErr, sErr))
        return false;
    // Unlike the dotted-text path, this replaces the caller's family and port too.
    std::memset(&address, 0, sizeof address);
    std::memcpy(&address, first.Get(), first.m_nLength);
    addressText = NerSocketAddressToText(first, false);
    return true;
}

bool NerIsSpecialPurposeIpv4(const CStringA& address) {
    BYTE b[4];
    DWORD eErr = 0;
    CStringW sErr;
    // Text that does not parse also gives false and its reason is dropped, so false does not prove
    // a valid address.
    if (!NerParseIPv4(address, b, eErr, sErr))
        return false;
    if (b[0] == 0 || (b[0] == 169 && b[1] == 254))
        return true;
    struct Net24 {
        BYTE a, b, c;
    };
    static const Net24 kNets[] = {{192, 0, 0},    {192, 0, 2},   {192, 88, 99},
                                  {198, 51, 100}, {203, 0, 113}, {233, 252, 0}};
    for (const Net24& net : kNets)
        if (b[0] == net.a && b[1] == net.b && b[2] == net.c)
            return true;
    return b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
}

bool NerGetAdapterAddresses(bool bSkipLoopback, CNerList<NerAdapterAddress>& list, DWORD& eErr,
                            CStringW& sErr) {
    list.RemoveAll();
    ifaddrs* pAll = nullptr;
    if (::getifaddrs(&pAll) != 0) {
        sErr = u"cannot get GetAdapterInfo: ";
        sErr += NerGetWin32ErrorText(NerErrnoToWin32(errno));
        eErr = kNerErrKindGeneral;
        return false;
    }
    const bool bGuard = NerLoopbackGuardOn();
    for (const ifaddrs* p = pAll; p != nullptr; p = p->ifa_next) {
        // getifaddrs gives one entry per address, so an interface with two IPv4 addresses is
        // listed twice under the same name.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET)
            continue;
        if (bGuard && !NerIsLoopbackAddress(p->ifa_addr, sizeof(sockaddr_in)))
            continue;
        NerAdapterAddress entry;
        AddressText(p->ifa_addr, entry.m_sAddressA);
        if (p->ifa_netmask != nullptr)
            AddressText(p->ifa_netmask, entry.m_sMaskA);
        entry.m_sDescriptionA = p->ifa_name;
        if (entry.m_sAddressA == "0.0.0.0" || (bSkipLoopback && entry.m_sAddressA == "127.0.0.1"))
            continue;
        list.AddTail(entry);
    }
    ::freeifaddrs(pAll);
    if (list.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"No network interfaces");
    return true;
}

bool NerGetBestInterfaceAddress(const NerSocketAddress& destination, bool bIpv4Only, CStringA& list,
                                DWORD& eErr, CStringW& sErr) {
    list.Empty();
    if (!NerLoopbackGuardAllows(destination.Get(), destination.m_nLength, eErr, sErr))
        return false;
    // Connecting a datagram socket only asks the routing table; nothing is sent.
    NerSocketAddress local;
    const int h = ::socket(destination.GetFamily(), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    // errno is saved at each failing step, since the close below could overwrite it.
    int err = h < 0 ? errno : 0;
    if (h >= 0) {
        if (::connect(h, destination.Get(), destination.m_nLength) != 0) {
            err = errno;
        } else {
            // Goes in as the room available and comes back as the length of the address written.
            socklen_t length = sizeof local.m_storage;
            if (::getsockname(h, local.Get(), &length) != 0)
                err = errno;
            local.m_nLength = length;
        }
        ::close(h);
    }
    if (err != 0) {
        sErr.Format(u"GetBestInterfaceEx() failed with error code %d",
                    static_cast<int>(NerErrnoToWin32(err, NerErrnoObject::Socket)));
        return false;
    }
    ifaddrs* pAll = nullptr;
    if (::getifaddrs(&pAll) != 0) {
        sErr = u"cannot get GetAdapterInfo: ";
        sErr += NerGetWin32ErrorText(NerErrnoToWin32(errno));
        return false;
    }
    // Points into the getifaddrs list, which therefore must not be freed until the second loop is
    // done.
    const char* pszInterface = nullptr;
    for (const ifaddrs* p = pAll; p != nullptr && pszInterface == nullptr; p = p->ifa_next)
        if (SameAddress(p->ifa_addr, local.Get()))
            pszInterface = p->ifa_name;
    // Failures from here on clear this flag instead of returning, so that the list is freed on
    // every path.
    bool ok = true;
    if (pszInterface == nullptr) {
        sErr.Format(u"GetBestInterface() returned invalid index %d", 0);
        ok = false;
    }
    for (const ifaddrs* p = pAll; ok && p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || std::strcmp(p->ifa_name, pszInterface) != 0)
            continue;
        const int family = p->ifa_addr->sa_family;
        // With bIpv4Only, an interface that has only IPv6 addresses yields an empty list and still
        // returns true.
        if (family != AF_INET && (family != AF_INET6 || bIpv4Only))
            continue;
        CStringA text;
        if (!AddressText(p->ifa_addr, text)) {
            sErr.Format(u"failed to convert adapter address: error %x", static_cast<unsigned>(errno));
            ok = false;
            break;
        }
        if (!list.IsEmpty())
            list += ", ";
        list += text;
    }
    ::freeifaddrs(pAll);
    // Drops addresses gathered before a failed conversion, so a caller never sees a partial list.
    if (!ok)
        list.Empty();
    return ok;
}

} // namespace NER
