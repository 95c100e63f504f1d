// Address functions of the server's relay, tunnel and discovery code: one IPv4 address for a
// name, the special-purpose IPv4 ranges, the IPv4 addresses of the computer's interfaces, the
// local addresses of the interface that reaches a destination (the wait on a tunnel's two
// sockets is the pump's, portable/net/ner-select2.h).
//
// The loopback guard (KR_LOOPBACK_ONLY=1, portable/net/ner-address.h): a resolved address and a
// destination outside 127.0.0.0/8 and ::1 are refused, and the interface list holds only
// loopback addresses, so that nothing a test runs learns or uses another address of the machine.
//
// Threads: no state of their own; any server thread.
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

} // namespace NER

using NER::NerAdapterAddress;
using NER::NerGetAdapterAddresses;
using NER::NerGetBestInterfaceAddress;
using NER::NerIsSpecialPurposeIpv4;
using NER::NerResolveAddress;
