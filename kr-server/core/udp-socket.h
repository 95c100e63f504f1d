// NerUdpSocket: the server's IPv4 datagram socket. It binds a local address, sends one datagram
// to an address and port given as dotted-decimal text (names are resolved first by the caller,
// kr-server/core/address.h), and waits for one datagram while it asks the server's stop control
// once a second, so that a stopping server ends a wait within about a second. Every datagram
// sent or received is traced at level 4 to the tree root (any ICopyProgress: its Message and its
// CheckStop), its CR LF pairs shown as "|".
//
// With the loopback guard on (KR_LOOPBACK_ONLY=1) a datagram to an address outside
// 127.0.0.0/8 is refused before it is sent.
//
// Threads: a socket belongs to the one thread of the server that owns it. The tree root's stop
// check and message operation may be called from any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

// Sets a socket-level option to an integer; "[setting option ]: ..." on failure.
bool NerSocketSetOption(int hSocket, int option, int32_t value, DWORD& eErr, CStringW& sErr);
// Dotted-decimal text into an address in network order. Text that is not an address, and the
// broadcast address 255.255.255.255, fail with kind 6 and "Wrong IP addr: " and the text.
bool NerParseIpv4Address(const CStringA& text, in_addr_t& address, DWORD& eErr, CStringW& sErr);

class NerUdpSocket {
public:
    NerUdpSocket() = default;
    ~NerUdpSocket() { Close(); }
    NerUdpSocket(const NerUdpSocket&) = delete;
    NerUdpSocket& operator=(const NerUdpSocket&) = delete;

    // The IPv4 datagram socket; the tree root (or none) is kept for traces and stop checks.
    bool Create(ICopyProgress* pServerTreeRoot, DWORD& eErr, CStringW& sErr);
    // A port other than 0 is bound with SO_REUSEADDR (its failure is not fatal); port 0 lets
    // the system choose.
    bool Bind(const CStringA& address, uint16_t port, DWORD& eErr, CStringW& sErr);
    // The whole data as one datagram; a short send is "Incomplete message sent to UDP socket:
    // <sent> != <length>".
    bool Send(const CStringA& address, uint16_t port, const CStringA& data, DWORD& eErr, CStringW& sErr);
    // Waits at most timeoutSeconds for one datagram, of which at most maxSize bytes are taken.
    // Nothing in time: kind 12 "nothing received, timeout"; a stop of the tree root: the stop
    // check's kind and text.
    bool Receive(int32_t timeoutSeconds, int32_t maxSize, CStringA& data, CStringA& senderAddress,
                 uint32_t& senderPort, DWORD& eErr, CStringW& sErr);
    // Closes when open; closing a closed socket does nothing. Always true.
    bool Close();
    // SO_RCVTIMEO or SO_SNDTIMEO to the seconds; "[setting timeout ]: ..." on failure.
    bool SetTimeout(int option, int32_t seconds, DWORD& eErr, CStringW& sErr);

    int GetHandle() const { return m_hSocket; }
    // The port the socket is bound to; 0 when it is not bound.
    uint16_t GetLocalPort() const;

private:
    void Trace(const CStringW& text);

    int m_hSocket = -1;
    ICopyProgress* m_pServerTreeRoot = nullptr;
};

} // namespace NER

using NER::NerParseIpv4Address;
using NER::NerSocketSetOption;
using NER::NerUdpSocket;
