// Socket addresses, their texts, the resolver and the loopback guard.
#include "portable/net/ner-address.h"

#include <strings.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Null selects SystemResolver.
std::atomic<NerResolverFunction> g_pfnResolver{nullptr};

int SystemResolver(const char* pszHost, const char* pszPort, int nFamily,
                   std::vector<NerResolvedAddress>& addresses, int& err) {
    addrinfo hints{};
    hints.ai_family = nFamily;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    // getaddrinfo gives errno a meaning just for EAI_SYSTEM, so it is zeroed first to keep an
    // older error from being reported. It is copied right after the call, before anything else can
    // change it.
    errno = 0;
    const int rc = ::getaddrinfo(pszHost, pszPort, &hints, &list);
    err = errno;
    // A failed call hands back no list, so there is nothing to free on this path.
    if (rc != 0)
        return rc;
    for (const addrinfo* p = list; p != nullptr; p = p->ai_next) {
        NerResolvedAddress one;
        one.m_address.Set(p->ai_addr, p->ai_addrlen);
        one.m_nSocketType = p->ai_socktype;
        one.m_nProtocol = p->ai_protocol;
        if (!one.m_address.IsEmpty())
            addresses.push_back(one);
    }
    ::freeaddrinfo(list);
    return 0;
}

// Names under "localhost" are the loopback host's own (RFC 6761): they never go to a resolver
// or the hosts file, so host-style names such as "bucket.s3.localhost" reach the local peers.
bool IsUnderLocalhost(const char* pszHost) {
    // For "a.localhost." n is 12, end drops to 11 and the 10 characters of the suffix are compared
    // from index 1. Plain "localhost" is shorter than the suffix, so it does not match and takes
    // the normal resolver path.
    static const char kSuffix[] = ".localhost";
    const size_t n = pszHost == nullptr ? 0 : std::strlen(pszHost);
    const size_t k = sizeof kSuffix - 1;
    size_t end = n;
    if (end > 0 && pszHost[end - 1] == '.')
        --end; // the absolute form "a.localhost."
    return end > k && ::strncasecmp(pszHost + end - k, kSuffix, k) == 0;
}

// Builds the answer without any lookup. AF_UNSPEC gives the IPv4 address first and then the IPv6
// one; a family that is neither of these gives EAI_FAMILY. The final emptiness test relies on
// NerResolveHost having cleared the vector.
int LoopbackAddresses(const char* pszPort, int nFamily, std::vector<NerResolvedAddress>& addresses) {
    const long port = pszPort != nullptr ? std::strtol(pszPort, nullptr, 10) : 0;
    if (port < 0 || port > 65535)
        return EAI_SERVICE;
    if (nFamily == AF_UNSPEC || nFamily == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        NerResolvedAddress one;
        one.m_address.Set(reinterpret_cast<const sockaddr*>(&a), sizeof a);
        addresses.push_back(one);
    }
    if (nFamily == AF_UNSPEC || nFamily == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        NerResolvedAddress one;
        one.m_address.Set(reinterpret_cast<const sockaddr*>(&a), sizeof a);
        addresses.push_back(one);
    }
    return addresses.empty() ? EAI_FAMILY : 0;
}

} // namespace

// The length is tested along with the family, so a truncated address yields 0 instead of a port
// read from bytes that were not supplied.
uint16_t NerSocketAddress::GetPort() const {
    if (m_nLength >= sizeof(sockaddr_in) && m_storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&m_storage)->sin_port);
    if (m_nLength >= sizeof(sockaddr_in6) && m_storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&m_storage)->sin6_port);
    return 0;
}

// Clearing first leaves the bytes behind a short address zero and makes the early return mean
// "empty". For the same reason pAddr must not point into this object's own storage.
void NerSocketAddress::Set(const sockaddr* pAddr, socklen_t nLength) {
    Clear();
    if (pAddr == nullptr || nLength == 0)
        return;
    m_nLength = nLength < sizeof m_storage ? nLength : static_cast<socklen_t>(sizeof m_storage);
    std::memcpy(&m_storage, pAddr, m_nLength);
}

CStringA NerSocketAddressToText(const sockaddr* pAddr, socklen_t nLength, bool bWithPort) {
    // Large enough for the longest result: 45 characters of address, 2 brackets, 11 for a scope
    // such as "%4294967295", 6 for ":65535" and the terminator.
    char text[INET6_ADDRSTRLEN + 40] = {};
    char number[INET6_ADDRSTRLEN] = {};
    if (pAddr != nullptr && pAddr->sa_family == AF_INET && nLength >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(pAddr);
        if (::inet_ntop(AF_INET, &in->sin_addr, number, sizeof number) == nullptr)
            return CStringA("Bad IP addr-port");
        if (bWithPort)
            std::snprintf(text, sizeof text, "%s:%u", number, static_cast<unsigned>(ntohs(in->sin_port)));
        else
            std::snprintf(text, sizeof text, "%s", number);
        return CStringA(text);
    }
    if (pAddr != nullptr && pAddr->sa_family == AF_INET6 && nLength >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(pAddr);
        if (::inet_ntop(AF_INET6, &in6->sin6_addr, number, sizeof number) == nullptr)
            return CStringA("Bad IP addr-port");
        char scope[16] = {};
        // The scope is written as the interface index, not its name: fe80::1 with scope 3 and port
        // 443 gives "[fe80::1%3]:443". Scope 0 means none and adds nothing.
        if (in6->sin6_scope_id != 0)
            std::snprintf(scope, sizeof scope, "%%%u", static_cast<unsigned>(in6->sin6_scope_id));
        if (bWithPort)
            std::snprintf(text, sizeof text, "[%s%s]:%u", number, scope,
                          static_cast<unsigned>(ntohs(in6->sin6_port)));
        else
            std::snprintf(text, sizeof text, "[%s%s]", number, scope);
        return CStringA(text);
    }
    return CStringA("Bad IP addr-port");
}

CStringA NerSocketAddressToText(const NerSocketAddress& address, bool bWithPort) {
    return NerSocketAddressToText(address.Get(), address.m_nLength, bWithPort);
}

// Takes the bare forms alone: inet_pton refuses brackets, so "[::1]" is not numeric here although
// "::1" is. The parsed bytes are discarded.
bool NerIsNumericHost(const char* pszHost) {
    if (pszHost == nullptr || *pszHost == '\0')
        return false;
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, pszHost, buffer) == 1 || ::inet_pton(AF_INET6, pszHost, buffer) == 1;
}

namespace {

// The text inside the brackets of an IPv6 address, or the text itself.
CStringA WithoutBrackets(const CStringA& text) {
    // Both brackets must be present; "[::1" comes back unchanged and "[]" becomes empty.
    if (text.GetLength() >= 2 && text[0] == '[' && text[text.GetLength() - 1] == ']')
        return text.Mid(1, text.GetLength() - 2);
    return text;
}

} // namespace

CStringA NerPeerGroupKey(const CStringA& sPeer) {
    CStringA bare = WithoutBrackets(sPeer);
    // The scope is cut because inet_pton would not take it, so the same address seen through two
    // interfaces gives one key.
    if (bare.Find("%") >= 0)
        bare = bare.Left(bare.Find("%"));
    in6_addr a{};
    if (bare.Find(":") < 0 || ::inet_pton(AF_INET6, bare.GetString(), &a) != 1)
        return sPeer;
    char text[INET6_ADDRSTRLEN] = {};
    // Must come before the lower half is zeroed: a mapped address keeps its IPv4 part in bytes 12
    // to 15 and has zeros in its first 64 bits, so all mapped peers would otherwise fall into the
    // one group "::/64".
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        in_addr v4{};
        std::memcpy(&v4, a.s6_addr + 12, sizeof v4);
        return ::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr ? CStringA(text) : sPeer;
    }
    std::memset(a.s6_addr + 8, 0, 8);
    if (::inet_ntop(AF_INET6, &a, text, sizeof text) == nullptr)
        return sPeer;
    return CStringA(text) + "/64";
}

bool NerParseListenAddress(const CStringA& sText, uint16_t nPort, NerSocketAddress& address, DWORD& eErr,
                           CStringW& sErr) {
    // Leaves the address empty on failure, whatever it held before.
    address.Clear();
    sockaddr_in v4{};
    // IPv4 is tried on the text as given, so a bracketed IPv4 address is refused: without its
    // brackets it has no colon for the IPv6 branch.
    if (::inet_pton(AF_INET, sText.GetString(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(nPort);
        address.Set(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
        return true;
    }
    CStringA bare = WithoutBrackets(sText);
    sockaddr_in6 v6{};
    const int percent = bare.Find("%");
    if (percent >= 0) {
        // The scope is looked up as an interface name first and then read as a decimal index, so
        // both "fe80::1%eth0" and "fe80::1%2" can work. If neither gives a nonzero value, the
        // condition below refuses the text rather than dropping the scope.
        v6.sin6_scope_id = ::if_nametoindex(bare.Mid(percent + 1).GetString());
        if (v6.sin6_scope_id == 0)
            v6.sin6_scope_id =
                static_cast<uint32_t>(std::strtoul(bare.Mid(percent + 1).GetString(), nullptr, 10));
        bare = bare.Left(percent);
    }
    if (bare.Find(":") >= 0 && ::inet_pton(AF_INET6, bare.GetString(), &v6.sin6_addr) == 1 &&
        (percent < 0 || v6.sin6_scope_id != 0)) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(nPort);
        address.Set(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
        return true;
    }
    return NerFail(eErr, sErr, kNerErrKindGeneral,
                   u"the listening address '" + NerUtf8ToWide(sText) + u"' is no IPv4 or IPv6 address");
}

// The environment is read on each call, so a change counts from the next check on. Just the exact
// text "1" turns the guard on; "true" or "01" leaves it off.
bool NerLoopbackGuardOn() {
    const char* value = std::getenv("KR_LOOPBACK_ONLY");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool NerIsLoopbackAddress(const sockaddr* pAddr, socklen_t nLength) {
    if (pAddr == nullptr)
        return false;
    if (pAddr->sa_family == AF_INET && nLength >= sizeof(sockaddr_in)) {
        const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(pAddr)->sin_addr.s_addr);
        return (a >> 24) == 127;
    }
    if (pAddr->sa_family == AF_INET6 && nLength >= sizeof(sockaddr_in6)) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(pAddr)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a))
            return true;
        // Byte 12 is the first octet of the embedded IPv4 address.
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

bool NerLoopbackGuardAllows(const sockaddr* pAddr, socklen_t nLength, DWORD& eErr, CStringW& sErr) {
    // With the guard off even a null address passes; with it on, a null, truncated or
    // unknown-family address is refused. eErr and sErr are not touched on success.
    if (!NerLoopbackGuardOn() || NerIsLoopbackAddress(pAddr, nLength))
        return true;
    CStringW text;
    text.Format(u"Loopback guard (KR_LOOPBACK_ONLY=1): refusing the address %S",
                NerSocketAddressToText(pAddr, nLength, true));
    return NerFail(eErr, sErr, kNerErrKindGeneral, text);
}

int NerResolveHost(const char* pszHost, const char* pszPort, int nFamily,
                   std::vector<NerResolvedAddress>& addresses, int& err) {
    addresses.clear();
    err = 0;
    // Tested before the installed resolver is loaded, so a test's resolver is not asked about
    // these names. The guard is not applied to the results here; the caller checks each address
    // before using it.
    if (IsUnderLocalhost(pszHost))
        return LoopbackAddresses(pszPort, nFamily, addresses);
    NerResolverFunction pfn = g_pfnResolver.load();
    return (pfn != nullptr ? pfn : &SystemResolver)(pszHost, pszPort, nFamily, addresses, err);
}

void NerSetResolverForTests(NerResolverFunction pfn) {
    g_pfnResolver.store(pfn);
}

} // namespace NER
