// Opening the transport of a connection: directly, through a SOCKS5 proxy, or through the
// program's HTTP proxy (absolute URIs for plain HTTP, a CONNECT tunnel for TLS and when the
// parameters ask for it), with TLS where the target asks for it; and the current target kept in step with the
// requested one.
#include "portable/http/ner-http-connection.h"

#include "portable/http/ner-http-curl.h"
#include "portable/http/ner-http-effective-proxy.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/net/ner-socks5.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-string-util.h"

namespace NER {

namespace {

// The way to a proxy: whatever the connection's own time-outs, a proxy that does not answer
// within this long is given up.
constexpr int kProxyTimeoutSec = 10;

void Say(ICopyProgress* pProgress, int level, const CStringW& text) {
    if (pProgress != nullptr)
        pProgress->Message(level, text);
}

} // namespace

bool NerHttpConnection::Connect(NerHttpConnParams& params, ICopyProgress* pProgress, DWORD& eErr,
                                CStringW& sErr) {
    Close(true);
    if (params.m_sUrl.IsEmpty())
        params.m_sUrl.Format(params.m_bHttps ? u"https://%S:%d" : u"http://%S:%d", params.m_sHostA,
                             params.m_nPort);
    m_sHostA = params.m_sHostA;
    m_sLocalSocketA = params.m_sLocalSocketA;
    m_nPort = params.m_nPort;
    m_bHttps = params.m_bHttps;
    m_nTlsFlags = params.m_nTlsFlags;
    m_sBaseUrlA = params.m_sUrl;
    m_sUserId = params.m_sUserId;
    m_sPasswd = params.m_sPasswd;
    m_sClientCert = params.m_sClientCert;
    m_bAllowIPv6 = params.m_bAllowIPv6;
    m_bUseProxy = params.m_bUseProxy;
    m_bProxyAbsoluteUri = !(params.m_bProxyTunnelAlways || params.m_bHttps);
    m_pProgress = pProgress;
    m_bUseWinInet = params.m_bUseWinInet;
    m_bIgnoreCertErrors = params.m_bIgnoreCertErrors;
    m_sTrustFile = params.m_sTrustFile;
    m_sCertPinA = params.m_sCertPinA;
    m_bUseCookies = params.m_bUseCookies;
    m_bSaveCookies = params.m_bSaveCookies;

    m_sCurBaseUrlA = m_sBaseUrlA;
    m_sCurHostA = m_sHostA;
    m_nCurPort = m_nPort;
    m_bCurHttps = m_bHttps;
    m_bCurProxyAbsoluteUri = m_bProxyAbsoluteUri;

    m_nConnectAttempts = params.m_nConnectAttempts;
    m_nConnectTimeout = params.m_nConnectTimeout;
    m_nSendTimeout = params.m_nSendTimeout;
    m_nRecvTimeout = params.m_nRecvTimeout;

    m_bConnected = false;
    m_sAuthUriA.Empty();
    m_nAuthState = 0;
    m_nProxyAuthState = 0;
    m_digest.Reset();
    m_ntlm.Reset();
    m_ntlmProxy.Reset();
    m_nStaleNonceCount = 0;
    m_sPassportAuthA.Empty();
    m_sProxyHostA.Empty();
    m_nProxyPort = 0;
    m_bInTunnelRequest = false;
    m_cookies.m_cookies.RemoveAll();
    // The jar is empty now: the next request loads its site's file again, even for the same host.
    m_sCookieHostA.Empty();
    m_bClientCertSupplied = false;
    m_bWinInetBodyWithRequest = false;
    m_bServerCredsSupplied = false;
    m_bProxyCredsSupplied = false;
    m_bHttpRc = 0;

    for (;;) {
        m_bCloseAfterResponse = false;
        m_nRedirectCount = 0;
        m_sock.SetFirstDataRecvTimeout(static_cast<uint32_t>(params.m_nFirstDataRecvTimeout));
        if (ConnectSocket(true, pProgress, eErr, sErr))
            return true;
        if (eErr != kNerErrKindRepeatExchange)
            return false;
    }
}

bool NerHttpConnection::ConnectSocket(bool bFirst, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    m_pProgress = pProgress;
    if (m_sHostA.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot connect to host with empty name");
    if (m_bUseProxy) {
        // Settings applied without a test are tested by the first connection that may use them;
        // a failed test only goes to the log, the connection goes on as the settings stand.
        DWORD eTest = 0;
        CStringW sTest;
        if (!NerTestEffectiveProxyOnce(pProgress, eTest, sTest))
            NerMainLog().Printf(u"NerHttpConnection::ConnectSocket: NerSetAndTestEffectiveProxy: err=%s\n",
                                sTest);
    }
    if (!m_sLocalSocketA.IsEmpty()) {
        // No proxy stands between two programs of this computer: requests name only the path.
        m_sProxyHostA.Empty();
        m_nProxyPort = 0;
        m_bUseProxy = false;
        if (!m_sock.ConnectLocal(m_sLocalSocketA, m_nConnectTimeout, m_nSendTimeout, m_nRecvTimeout, m_pProgress,
                                 eErr, sErr))
            return false;
        m_sPeerAddrA = m_sock.GetAddressTextA();
        m_bConnected = true;
        return true;
    }
    if (m_bUseWinInet)
        return !bFirst || NerCurlOpen(*this, eErr, sErr);
    if (NerIsPrivateAddress(m_sCurHostA)) {
        m_sProxyHostA.Empty();
        m_nProxyPort = 0;
        m_bUseProxy = false;
    }
    if (m_bUseProxy) {
        const NerProxySettings proxy = NerGetEffectiveProxy();
        if (!proxy.m_sHost.IsEmpty()) {
            m_sProxyHostA = proxy.m_sHost;
            m_nProxyPort = proxy.m_nPort;
            m_sProxyUserIdA = proxy.m_sUserId;
            m_sProxyPasswdA = proxy.m_sPasswd;
        }
    }
    if (m_bUseProxy && !m_sProxyHostA.IsEmpty())
        return ConnectViaProxy(bFirst, eErr, sErr);
    return ConnectDirect(eErr, sErr);
}

bool NerHttpConnection::ConnectDirect(DWORD& eErr, CStringW& sErr) {
    m_sProxyHostA.Empty();
    m_nProxyPort = 0;
    m_bUseProxy = false;
    m_sock.SetClientCertificateFile(m_sClientCert);
    m_sock.SetPeerTrust(m_sTrustFile, m_sCertPinA);
    m_sock.SetIPv6Allowed(m_bAllowIPv6);
    if (!m_sock.ConnectWithRetries(m_sCurHostA, m_nCurPort, m_bCurHttps, m_bIgnoreCertErrors, m_nTlsFlags,
                                   m_nConnectAttempts, m_nConnectTimeout, m_nSendTimeout, m_nRecvTimeout,
                                   m_pProgress, eErr, sErr))
        return false;
    m_sPeerAddrA = m_sock.GetAddressTextA();
    m_bConnected = true;
    return true;
}

bool NerHttpConnection::ConnectViaProxy(bool bFirst, DWORD& eErr, CStringW& sErr) {
    CStringA rest;
    if (NerStripPrefixNoCase(m_sProxyHostA, CStringA("socks5://"), rest))
        return ConnectViaSocks5(rest, eErr, sErr);
    m_sock.SetIPv6Allowed(m_bAllowIPv6);
    if (!m_sock.Connect(m_sProxyHostA, m_nProxyPort, false, false, kNerTlsDefaultFlags, kProxyTimeoutSec,
                        kProxyTimeoutSec, kProxyTimeoutSec, m_pProgress, eErr, sErr))
        return false;
    if (!m_bCurProxyAbsoluteUri)
        return OpenTunnel(bFirst, eErr, sErr);
    if (bFirst) {
        CStringW text;
        text.Format(u"Using HTTP proxy %S:%d to connect to host %S:%d", m_sProxyHostA, m_nProxyPort,
                    m_sCurHostA, m_nCurPort);
        Say(m_pProgress, 2, text);
    }
    m_sock.SetTimeouts(m_nSendTimeout, m_nSendTimeout);
    m_bConnected = true;
    return true;
}

bool NerHttpConnection::ConnectViaSocks5(const CStringA& sSocksHost, DWORD& eErr, CStringW& sErr) {
    m_sock.SetIPv6Allowed(m_bAllowIPv6);
    if (!m_sock.Connect(sSocksHost, m_nProxyPort, false, false, kNerTlsDefaultFlags, 0, m_nSendTimeout,
                        m_nRecvTimeout, m_pProgress, eErr, sErr)) {
        sErr.Insert(0, u"cannot connect to SOCKS5 proxy: ");
        return false;
    }
    CNerArray<uint8_t> methods;
    methods.Add(0);
    uint8_t chosen = 0;
    if (!NerSocks5Handshake(m_sock, methods, chosen, eErr, sErr)) {
        sErr.Insert(0, u"SOCKS5 proxy handshake: ");
        return false;
    }
    if (!NerSocks5Connect(m_sock, m_sHostA, static_cast<uint16_t>(m_nPort), eErr, sErr)) {
        sErr.Insert(0, u"SOCKS5 connect: ");
        return false;
    }
    m_sock.SetSkipPeerCheck(m_bIgnoreCertErrors);
    if (m_bCurHttps && !m_sock.StartClientTls(m_sCurHostA, m_sClientCert, m_nTlsFlags, eErr, sErr))
        return false;
    m_bProxyAbsoluteUri = false;
    m_bCurProxyAbsoluteUri = false;
    m_bConnected = true;
    return true;
}

bool NerHttpConnection::OpenTunnel(bool bFirst, DWORD& eErr, CStringW& sErr) {
    if (bFirst) {
        CStringW text;
        text.Format(u"Using CONNECT proxy %S:%d to connect to host %S:%d", m_sProxyHostA, m_nProxyPort,
                    m_sCurHostA, m_nCurPort);
        Say(m_pProgress, 2, text);
    }
    CStringA target;
    target.Format("%s:%d", m_sCurHostA, m_nCurPort);

    // While the CONNECT request goes out, the requested target is the proxy itself, so that the
    // request names the tunnel's end and nothing closes the socket in between.
    const CStringA host = m_sHostA, curHost = m_sCurHostA;
    const int32_t port = m_nPort, curPort = m_nCurPort, tlsFlags = m_nTlsFlags;
    const bool https = m_bHttps, curHttps = m_bCurHttps;
    const CStringA proxyHost = m_sProxyHostA;
    const int32_t proxyPort = m_nProxyPort;
    m_sHostA = proxyHost;
    m_nPort = proxyPort;
    m_bHttps = false;
    m_sProxyHostA.Empty();
    m_nProxyPort = 0;
    m_bUseProxy = false;
    m_bInTunnelRequest = true;

    NerHttpTxn txn;
    txn.m_sVerbA = "CONNECT";
    txn.m_sUriA = target;
    txn.m_sReqHeadersA = "Connection: Keep-Alive\r\nHost: " + target + "\r\n";
    txn.m_bStdHeaders = false;
    txn.m_bReadToEnd = false;
    txn.m_bRetryOnConnLoss = false;
    CNerInternetHandle hRequest;
    const bool ok = SendRecv(hRequest, txn, eErr, sErr);

    m_sHostA = host;
    m_sCurHostA = curHost;
    m_nPort = port;
    m_nCurPort = curPort;
    m_bHttps = https;
    m_bCurHttps = curHttps;
    m_nTlsFlags = tlsFlags;
    m_bInTunnelRequest = false;

    if (!ok) {
        if (txn.m_nStatus != 503 && txn.m_nStatus != 504)
            sErr.Insert(0, u"Connecting via Proxy: ");
        return false;
    }
    if (!m_sock.IsConnected()) {
        sErr.Format(u"Proxy %S:%d closed connection after CONNECT", proxyHost, proxyPort);
        // The exchange itself went well, so it left no kind: a closed tunnel is a network failure.
        if (eErr == 0)
            eErr = kNerErrKindNetwork;
        return false;
    }
    m_sProxyHostA = proxyHost;
    m_nProxyPort = proxyPort;
    m_bUseProxy = true;
    m_sock.SetTimeouts(m_nSendTimeout, m_nSendTimeout);
    m_sock.SetSkipPeerCheck(m_bIgnoreCertErrors);
    m_sock.SetPeerTrust(m_sTrustFile, m_sCertPinA);
    if (m_bCurHttps && !m_sock.StartClientTls(m_sCurHostA, m_sClientCert, m_nTlsFlags, eErr, sErr))
        return false;
    m_bConnected = true;
    return true;
}

void NerHttpConnection::SwitchTarget(CNerInternetHandle& hRequest) {
    hRequest.Close();
    if (!m_sCurHostA.IsEmpty() && !m_bInTunnelRequest &&
        (m_sCurHostA != m_sHostA || m_nCurPort != m_nPort || m_bCurHttps != m_bHttps)) {
        if (m_bUseWinInet) {
            m_hConnect.Close();
            m_hInternet.Close();
        } else {
            m_sock.Close(true);
            m_sock.Reset();
        }
    }
    m_sCurHostA = m_sHostA;
    m_nCurPort = m_nPort;
    m_bCurHttps = m_bHttps;
    m_bCurProxyAbsoluteUri = m_bProxyAbsoluteUri;
}

bool NerHttpConnectUrl(NerHttpConnParams& params, NerHttpConnection& conn, NerHttpTxn& txn,
                       ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    CNerUrl url;
    if (!url.Parse(params.m_sUrl.GetString()))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot crack URL " + params.m_sUrl);
    txn.m_sUriA = url.GetPathAndExtra();
    if (txn.m_sUriA.IsEmpty())
        txn.m_sUriA = "/";
    params.m_sHostA = url.GetHostName();
    params.m_nPort = url.GetPort();
    params.m_bHttps = CStringW(url.GetSchemeName()).CompareNoCase(u"https") == 0;
    return conn.Connect(params, pProgress, eErr, sErr);
}

} // namespace NER
