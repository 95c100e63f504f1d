// The client side of SOCKS version 5 (RFC 1928) over a socket already connected to the proxy:
// the method negotiation and a CONNECT request for the real destination. Afterwards the socket
// carries the destination's byte stream, plain or under a TLS session started on it.
//
// Threads: free functions without state; the socket is the caller's, used by one thread.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "platform/types.h"

namespace NER {

class NerSocket;

constexpr uint8_t kNerSocksVersion = 5;
constexpr uint8_t kNerSocksCommandConnect = 1;
constexpr uint8_t kNerSocksAddressIPv4 = 1;
constexpr uint8_t kNerSocksAddressName = 3;

// The text of a CONNECT reply code ("unknown error %d" past the table).
CStringW NerSocks5ReplyText(int nCode);

// The request bytes: version, command, reserved, then the destination as an IPv4 address
// (strict dotted quad) or as a name of fewer than 256 bytes, sent exactly as given, then the
// port, high byte first. False (nothing built) for an empty or too long destination or for an
// IPv6 literal, which this client does not send.
bool NerSocks5BuildRequest(uint8_t nVersion, uint8_t nCommand, const CStringA& sDstAddr, uint16_t nPort,
                           CStringA& bytes);

// Offers the methods to the proxy the socket is connected to and reads its choice: methods 0 to
// 2 are handed back; 255 ("unsupported authentication method") and the others fail with kind 1.
bool NerSocks5Handshake(NerSocket& sock, const CNerArray<uint8_t>& methods, uint8_t& nChosen, DWORD& eErr,
                        CStringW& sErr);
// Asks the proxy to connect to the destination. A refusal closes and resets the socket and fails
// with the reply's text, kind 4; a malformed or cut reply fails with kind 4 (6 for an address
// type this client cannot read); an empty, too long or IPv6 destination, kind 6, before
// anything is sent.
bool NerSocks5Connect(NerSocket& sock, const CStringA& sDstAddr, uint16_t nDstPort, DWORD& eErr,
                      CStringW& sErr);

} // namespace NER

using NER::kNerSocksAddressIPv4;
using NER::kNerSocksAddressName;
using NER::kNerSocksCommandConnect;
using NER::kNerSocksVersion;
using NER::NerSocks5BuildRequest;
using NER::NerSocks5Connect;
using NER::NerSocks5Handshake;
using NER::NerSocks5ReplyText;
