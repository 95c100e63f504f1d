// Where the network library's addresses come from and where they may go: the socket address of
// either family held whole, its text ("192.0.2.7:443", "[2001:db8::1]:443"), the name resolver
// every connection asks (with a seam through which tests answer for it), and the loopback guard.
//
// The loopback guard: with KR_LOOPBACK_ONLY=1 in the environment, every address outside
// 127.0.0.0/8 and ::1 (an IPv4-mapped IPv6 address counts as its IPv4 address) is refused
// before a packet leaves: connects, datagrams and the results of name resolution are checked
// against it by whoever is about to use them. The tests run with it set, so no test, and no
// address that a test's peer announces (a redirect, a passive-mode reply, a gateway's URL),
// ever reaches another machine.
//
// Threads: everything here may be called from any thread. The resolver seam is set by a test
// before its connections start and put back after they end.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// One socket address, IPv4 or IPv6, never cut.
struct NerSocketAddress {
    sockaddr_storage m_storage{};
    socklen_t m_nLength = 0;

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_storage); }
    sockaddr* Get() { return reinterpret_cast<sockaddr*>(&m_storage); }
    int GetFamily() const { return m_nLength > 0 ? m_storage.ss_family : AF_UNSPEC; }
    // The port in host order; 0 for an empty address or another family.
    uint16_t GetPort() const;
    bool IsEmpty() const { return m_nLength == 0; }
    // Copies at most the size of the storage; an empty or null address clears.
    void Set(const sockaddr* pAddr, socklen_t nLength);
    void Clear() { *this = NerSocketAddress(); }
};

// The numeric text of an address: with the port "192.0.2.7:443" and "[2001:db8::1]:443",
// without it "192.0.2.7" and "[2001:db8::1]" (an IPv6 address keeps its brackets; a scope id
// follows the address after "%"). Anything else reads "Bad IP addr-port".
CStringA NerSocketAddressToText(const sockaddr* pAddr, socklen_t nLength, bool bWithPort);
CStringA NerSocketAddressToText(const NerSocketAddress& address, bool bWithPort);

// The host is an IPv4 or IPv6 address written as numbers (no name to resolve).
bool NerIsNumericHost(const char* pszHost);

// The clients a per-address bound counts as one, from a peer's numeric text (with or without the
// brackets of an IPv6 address): an IPv4 address is its own group; an IPv6 address is grouped by
// its first 64 bits ("2001:db8:1:2::/64"), since one subscriber holds a whole /64 and may use any
// address in it; an IPv4-mapped address counts as its IPv4 address. Any other text is its own
// group, as it stands.
CStringA NerPeerGroupKey(const CStringA& sPeer);

// The listening address of a server from its text: an IPv4 address, or an IPv6 address with or
// without brackets (a scope after "%" is taken), with the port. False with kind 6 and a text
// that quotes it when the text is no such address: a server never binds to what it guessed.
bool NerParseListenAddress(const CStringA& sText, uint16_t nPort, NerSocketAddress& address, DWORD& eErr,
                           CStringW& sErr);

// --- the loopback guard ------------------------------------------------------------------------

// KR_LOOPBACK_ONLY is "1" now.
bool NerLoopbackGuardOn();
// 127.0.0.0/8, ::1, or an IPv4-mapped IPv6 address in 127.0.0.0/8.
bool NerIsLoopbackAddress(const sockaddr* pAddr, socklen_t nLength);
// True when the address may be used now: the guard is off, or the address is a loopback one.
// False with kind 6 and "Loopback guard (KR_LOOPBACK_ONLY=1): refusing the address <text>".
bool NerLoopbackGuardAllows(const sockaddr* pAddr, socklen_t nLength, DWORD& eErr, CStringW& sErr);

// --- name resolution ---------------------------------------------------------------------------

struct NerResolvedAddress {
    NerSocketAddress m_address;
    int m_nSocketType = SOCK_STREAM;
    int m_nProtocol = IPPROTO_TCP;
};

// Fills the addresses of a host and a decimal port for stream sockets over TCP, in the order
// the resolver gives them; family AF_UNSPEC or AF_INET. Returns 0 or getaddrinfo's EAI_*
// result, with errno kept in err for EAI_SYSTEM.
using NerResolverFunction = int (*)(const char* pszHost, const char* pszPort, int nFamily,
                                    std::vector<NerResolvedAddress>& addresses, int& err);

int NerResolveHost(const char* pszHost, const char* pszPort, int nFamily,
                   std::vector<NerResolvedAddress>& addresses, int& err);

// Puts a resolver of a test's own in the place of the system's (null: the system's again).
void NerSetResolverForTests(NerResolverFunction pfn);

} // namespace NER

using NER::NerIsLoopbackAddress;
using NER::NerIsNumericHost;
using NER::NerLoopbackGuardAllows;
using NER::NerLoopbackGuardOn;
using NER::NerParseListenAddress;
using NER::NerPeerGroupKey;
using NER::NerResolvedAddress;
using NER::NerResolveHost;
using NER::NerResolverFunction;
using NER::NerSetResolverForTests;
using NER::NerSocketAddress;
using NER::NerSocketAddressToText;
