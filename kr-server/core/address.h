// Address functions of the server's relay, tunnel and discovery code: one IPv4 address for a
// name, the special-purpose IPv4 ranges, the IPv4 addresses of the computer's interfaces, the
// local addresses of the interface that reaches a destination, and the wait on the two
// connected sockets of a tunnel.
//
// The loopback guard (KR_LOOPBACK_ONLY=1, portable/net/ner-address.h): a resolved address and a
// destination outside 127.0.0.0/8 and ::1 are refused, and the interface list holds only
// loopback addresses, so that nothing a test runs learns or uses another address of the machine.
//
// Threads: no state of their own; any server thread. NerSelectTwoSockets must be the only
// waiter on its two sockets.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/net/ner-address.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;
class NerSocket;

// One IPv4 address of an interface.
struct NerAdapterAddress {
    CStringA m_sAddressA;     // dotted decimal
    CStringA m_sMaskA;        // its subnet mask, dotted decimal
    CStringA m_sDescriptionA; // the interface's name
};

// One IPv4 address for a host name or dotted-decimal text. Dotted text sets only the address
// of the record (the caller has set family and port) and is its own text. A name is asked of
// the resolver (stream sockets over TCP, the port as service), and only its first answer
// counts: IPv4 fills the record (family, port, address) and the text; IPv6 is "IP v6 not
// supported here" even when IPv4 answers follow. A resolver failure is kind 4 with the
// resolver's text, "; name=" and "; port=".
bool NerResolveAddress(const CStringA& name, unsigned port, sockaddr_in& address, CStringA& addressText,
                       DWORD& eErr, CStringW& sErr);

// Valid dotted-decimal text in 0.0.0.0/8, 169.254.0.0/16, 192.0.0.0/24, 192.0.2.0/24,
// 192.88.99.0/24, 198.51.100.0/24, 203.0.113.0/24, 233.252.0.0/24, or 255.255.255.255.
bool NerIsSpecialPurposeIpv4(const CStringA& address);

// The IPv4 addresses of every interface, in the system's order, without 0.0.0.0 and, with
// bSkipLoopback, without 127.0.0.1. None left: kind 6 "No network interfaces".
bool NerGetAdapterAddresses(bool bSkipLoopback, CNerList<NerAdapterAddress>& list, DWORD& eErr,
                            CStringW& sErr);

// The addresses of the interface over which the destination is reached (IPv4, and IPv6 unless
// bIpv4Only), joined by ", ". The route is asked of the system by a connected datagram socket;
// nothing is sent. Sets no error kind (the guard's refusal aside).
bool NerGetBestInterfaceAddress(const NerSocketAddress& destination, bool bIpv4Only, CStringA& list,
                                DWORD& eErr, CStringW& sErr);

// What to wait for and what was found: first readable, first writable, second readable,
// second writable.
struct NerSocketPairReadiness {
    bool m_bFirstRead = false;
    bool m_bFirstWrite = false;
    bool m_bSecondRead = false;
    bool m_bSecondWrite = false;
};

// Waits at most timeoutSeconds until one of the asked conditions holds. Bytes that a socket
// already holds (its receive buffer, its TLS session's decrypted data) count as readable at
// once, since the system's wait cannot see them. The sink's stop control is asked once a
// second (kind 13). A time-out is true with nothing found; a socket in error is false with its
// pending error.
bool NerSelectTwoSockets(NerSocket& first, NerSocket& second, const NerSocketPairReadiness& wanted,
                         int32_t timeoutSeconds, NerSocketPairReadiness& found, ICopyProgress* pProgress,
                         DWORD& eErr, CStringW& sErr);

// The socket's pending error (SO_ERROR) as "[<op> <detail>]: <text>"; none pending is kind 6
// "Unknown socket error".
bool NerSocketReportPendingError(const NerSocket& socket, const char* op, const CStringW& detail, DWORD& eErr,
                                 CStringW& sErr);

} // namespace NER

using NER::NerAdapterAddress;
using NER::NerGetAdapterAddresses;
using NER::NerGetBestInterfaceAddress;
using NER::NerIsSpecialPurposeIpv4;
using NER::NerResolveAddress;
using NER::NerSelectTwoSockets;
using NER::NerSocketPairReadiness;
using NER::NerSocketReportPendingError;
