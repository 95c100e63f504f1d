// NerHttpConnParams: where and how an HTTP connection is made: the URL or host and port, TLS and
// its flags, the server's credentials and a client certificate, the proxy, cookie and
// transport switches, and the time-outs. The caller fills one and hands it to
// NerHttpConnection::Connect; the file systems of the network keep one each.
//
// The password is held in the clear in memory only, for the time of the connection; nothing
// here writes it anywhere.
//
// Threads: a plain value; whoever shares one guards it.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/net/ner-socket.h"

namespace NER {

class NerHttpConnParams {
public:
    void Reset() { *this = NerHttpConnParams(); }

    CStringW m_sUrl; // the request's URL; for Connect the base URL (empty: made from host and port)
    CStringA m_sHostA;
    int32_t m_nPort = 0;
    bool m_bHttps = false;
    int32_t m_nTlsFlags = kNerTlsDefaultFlags;
    CStringW m_sUserId;
    CStringW m_sPasswd;
    CStringW m_sClientCert;           // PEM file with the certificate and its key; empty: none
    bool m_bIgnoreCertErrors = false; // accept any server certificate
    // The server's trust for this connection alone (NerSocket::SetPeerTrust): a PEM file of the
    // roots to trust in place of the shared ones, and the SHA-256 fingerprint of the one server
    // certificate to accept. Empty: the shared roots and the name check.
    CStringW m_sTrustFile;
    CStringA m_sCertPinA;
    bool m_bUseCookies = false;
    bool m_bSaveCookies = false;
    bool m_bAllowIPv6 = true;
    bool m_bUseWinInet = false;        // the second transport
    bool m_bUseProxy = true;           // the program's proxy may be used
    bool m_bProxyTunnelAlways = false; // plain HTTP through a proxy tunnels with CONNECT too
    int32_t m_nConnectAttempts = 1;
    int32_t m_nConnectTimeout = 0; // seconds for the first attempt, doubled for each next; 0: the socket's
    int32_t m_nSendTimeout = 90;
    int32_t m_nRecvTimeout = 90;
    int32_t m_nFirstDataRecvTimeout = 0; // receive time-out once data arrived; 0: no switch
    // A Unix-domain socket of a server on this computer, reached in place of host and port: no
    // proxy, no TLS. Empty: TCP.
    CStringA m_sLocalSocketA;
};

} // namespace NER

using NER::NerHttpConnParams;
