// SOCKS5 method negotiation and CONNECT. Every end of stream in a reply is a network failure
// (kind 4) that names where the reply ended and closes the socket, as does a reply code other
// than 0: the proxy ends the connection after it anyway.
#include "portable/net/ner-socks5.h"

#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"

namespace NER {

namespace {

// Reads one byte; an end of stream fails with the text, kind 4.
bool ReadReplyByte(NerSocket& sock, uint8_t& byte, const char16_t* pszAtEnd, DWORD& eErr, CStringW& sErr) {
    // Returns false both when the receive fails, with the error RecvByte set, and at end of
    // stream, with the text given here. Replies are read a byte at a time through this function,
    // so nothing past the reply is asked for and the tunnel's first bytes stay in the stream for
    // the caller.
    bool bClosed = false;
    if (!sock.RecvByte(byte, bClosed, eErr, sErr))
        return false;
    if (bClosed) {
        // What is left of the stream is no tunnel.
        sock.Close(true);
        sock.Reset();
        return NerFail(eErr, sErr, kNerErrKindNetwork, pszAtEnd);
    }
    return true;
}

// Both replies, the method choice and the CONNECT answer, start with this byte, so it is checked
// before anything else in them is interpreted.
bool ReadVersion(NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    uint8_t version = 0;
    if (!ReadReplyByte(sock, version, u"unexpected EOF after version number", eErr, sErr))
        return false;
    if (version != kNerSocksVersion) {
        sErr.Format(u"bad SOCKS version number %d (not a SOCKS5 proxy?)", static_cast<int>(version));
        eErr = kNerErrKindNetwork;
        return false;
    }
    return true;
}

} // namespace

// The table is indexed by the reply code itself, so the order of the texts is part of the
// protocol: 5 gives "connection refused", and 9, the first code past the nine entries, gives
// "unknown error 9".
CStringW NerSocks5ReplyText(int nCode) {
    static const char16_t* const kTexts[] = {u"no error",
                                             u"general SOCKS server failure",
                                             u"connection not allowed by ruleset",
                                             u"network unreachable",
                                             u"host unreachable",
                                             u"connection refused",
                                             u"TTL expired",
                                             u"command not supported",
                                             u"address type not supported"};
    // The size is cast to int so that the comparison is signed; a negative code fails the first
    // test and takes the formatted text.
    if (nCode >= 0 && nCode < static_cast<int>(sizeof kTexts / sizeof kTexts[0]))
        return kTexts[nCode];
    CStringW text;
    text.Format(u"unknown error %d", nCode);
    return text;
}

bool NerSocks5BuildRequest(uint8_t nVersion, uint8_t nCommand, const CStringA& sDstAddr, uint16_t nPort,
                           CStringA& bytes) {
    // Emptied first, so that a refused destination leaves no bytes of an earlier request behind.
    bytes.Empty();
    const int length = sDstAddr.GetLength();
    // A name is preceded by its length in a single byte, so 255 is the longest that can be
    // expressed, and zero would name nothing.
    if (length == 0 || length >= 256)
        return false;
    bytes.AppendChar(static_cast<char>(nVersion));
    bytes.AppendChar(static_cast<char>(nCommand));
    bytes.AppendChar('\0');
    BYTE octets[4];
    DWORD eParse = 0;
    CStringW sParse;
    // A failed parse is no error here, it only selects the name form; that is why its code and
    // text go to locals that are dropped.
    if (NerParseIPv4(sDstAddr, octets, eParse, sParse)) {
        bytes.AppendChar(static_cast<char>(kNerSocksAddressIPv4));
        for (BYTE b : octets)
            bytes.AppendChar(static_cast<char>(b));
    } else {
        const int colon = sDstAddr.FindChar(':');
        if (colon > 0) {
            bytes.Empty();
            return false;
        }
        bytes.AppendChar(static_cast<char>(kNerSocksAddressName));
        // For version 5, command 1, the name "host" and port 1080 (0x0438) the request is 05 01 00
        // 03 04, the four letters, then 04 38.
        bytes.AppendChar(static_cast<char>(length));
        bytes += sDstAddr;
    }
    // The port is split by shifting, so the high byte goes first whatever the byte order of the
    // machine.
    bytes.AppendChar(static_cast<char>(nPort >> 8));
    bytes.AppendChar(static_cast<char>(nPort & 0xFF));
    return true;
}

bool NerSocks5Handshake(NerSocket& sock, const CNerArray<uint8_t>& methods, uint8_t& nChosen, DWORD& eErr,
                        CStringW& sErr) {
    // The greeting is the version, the number of methods and then one byte for each method, in the
    // caller's order.
    CStringA request;
    request.AppendChar(static_cast<char>(kNerSocksVersion));
    request.AppendChar(static_cast<char>(methods.GetCount() & 0xFF));
    for (size_t i = 0; i < methods.GetCount(); ++i)
        request.AppendChar(static_cast<char>(methods[i]));
    // The flush has to come before the read: the proxy answers only after it has the whole
    // greeting, so bytes still held back here would leave both ends waiting.
    if (!sock.SendData(request.GetString(), static_cast<uint32_t>(request.GetLength()), eErr, sErr) ||
        !sock.Flush(eErr, sErr))
        return false;
    if (!ReadVersion(sock, eErr, sErr))
        return false;
    uint8_t method = 0;
    if (!ReadReplyByte(sock, method, u"unexpected EOF in method reply", eErr, sErr))
        return false;
    if (method <= 2) {
        // The choice is written only on success; on each failing path the caller's variable keeps
        // its old value.
        nChosen = method;
        return true;
    }
    if (method == 255)
        return NerFail(eErr, sErr, kNerErrKindProxyAuth, u"unsupported authentication method");
    sErr.Format(u"proxy server returns bad authentication method %d", static_cast<int>(method));
    eErr = kNerErrKindProxyAuth;
    return false;
}

bool NerSocks5Connect(NerSocket& sock, const CStringA& sDstAddr, uint16_t nDstPort, DWORD& eErr,
                      CStringW& sErr) {
    // Length and emptiness are tested here although the builder tests them too, because the
    // builder returns a bare false. With both ruled out, its one remaining refusal is a
    // destination with a colon, which is what the IPv6 text below relies on.
    if (sDstAddr.GetLength() >= 256)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"destination address too long");
    if (sDstAddr.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty destination address");
    CStringA request;
    if (!NerSocks5BuildRequest(kNerSocksVersion, kNerSocksCommandConnect, sDstAddr, nDstPort, request))
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"IPv6 destination addresses are not supported by the SOCKS5 client");
    if (!sock.SendData(request.GetString(), static_cast<uint32_t>(request.GetLength()), eErr, sErr) ||
        !sock.Flush(eErr, sErr))
        return false;
    if (!ReadVersion(sock, eErr, sErr))
        return false;
    // The reply runs version, code, reserved byte, address type, address, port. The code is judged
    // as soon as it arrives, so a refusal is reported by its own text even if the proxy sends
    // nothing after it.
    uint8_t code = 0, reserved = 0, type = 0;
    if (!ReadReplyByte(sock, code, u"unexpected EOF in reply code", eErr, sErr))
        return false;
    if (code != 0) {
        // The proxy refused the destination: a network failure as a refused connection is.
        sock.Close(true);
        sock.Reset();
        return NerFail(eErr, sErr, kNerErrKindNetwork, NerSocks5ReplyText(code));
    }
    if (!ReadReplyByte(sock, reserved, u"unexpected EOF after RSV", eErr, sErr) ||
        !ReadReplyByte(sock, type, u"unexpected EOF in address type", eErr, sErr))
        return false;
    // The bound address and port are of no use to the caller but must still be read to the last
    // byte; anything left would show up as the first data of the tunnel.
    uint8_t byte = 0;
    if (type == kNerSocksAddressIPv4) {
        // The text depends on how much of the address had arrived: losing one of the first three
        // octets ends the reply in the address, while losing the fourth is reported as after it.
        for (int i = 0; i < 4; ++i)
            if (!ReadReplyByte(sock, byte,
                               i < 3 ? u"unexpected EOF in BND.ADDR" : u"unexpected EOF after BND.ADDR", eErr,
                               sErr))
                return false;
    } else if (type == kNerSocksAddressName) {
        uint8_t length = 0;
        if (!ReadReplyByte(sock, length, u"unexpected EOF after BND.ADDR length", eErr, sErr))
            return false;
        // With a length of 3, bytes 0 and 1 fail with the first text and byte 2 with the second. A
        // length of 0 skips the loop and goes straight on to the port.
        for (int i = 0; i < length; ++i)
            if (!ReadReplyByte(sock, byte,
                               i + 1 < length ? u"unexpected EOF after BND.ADDR length"
                                              : u"unexpected EOF after BND.ADDR",
                               eErr, sErr))
                return false;
    } else {
        // The type decides how long the address is, so after an unknown one the end of the reply
        // cannot be found and the stream cannot be used as a tunnel.
        sErr.Format(u"unrecognized address type %d", static_cast<int>(type));
        eErr = kNerErrKindGeneral;
        return false;
    }
    // Two port bytes end the reply. The && stops at the first failure, so its error is not
    // overwritten by a second read.
    return ReadReplyByte(sock, byte, u"unexpected EOF in BND.PORT", eErr, sErr) &&
           ReadReplyByte(sock, byte, u"unexpected EOF in BND.PORT", eErr, sErr);
}

} // namespace NER
