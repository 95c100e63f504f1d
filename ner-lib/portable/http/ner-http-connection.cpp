#include "portable/http/ner-http-connection.h"

#include "portable/base/ner-base.h"

namespace NER {

void CNerInternetHandle::Attach(void* h, CloseFunction pfnClose) {
    if (m_h != nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"m_h == NULL", 1);
        if (pfnClose != nullptr && h != nullptr)
            pfnClose(h);
        return;
    }
    m_h = h;
    m_pfnClose = pfnClose;
}

void CNerInternetHandle::Close() {
    void* const h = m_h;
    const CloseFunction pfnClose = m_pfnClose;
    m_h = nullptr;
    m_pfnClose = nullptr;
    if (h != nullptr && h != reinterpret_cast<void*>(~uintptr_t(0)) && pfnClose != nullptr)
        pfnClose(h);
}

void NerHttpConnection::Reset() {
    Close(true);
    m_sHostA.Empty();
    m_sLocalSocketA.Empty();
    m_nPort = 0;
    m_bHttps = false;
    m_bAllowIPv6 = true;
    m_nTlsFlags = kNerTlsDefaultFlags;
    m_sBaseUrlA.Empty();
    m_sUserId.Empty();
    m_sPasswd.Empty();
    m_sClientCert.Empty();
    m_bUseProxy = true;
    m_bProxyAbsoluteUri = true;
    m_sProxyUserIdA.Empty();
    m_sProxyPasswdA.Empty();
    m_pProgress = nullptr;
    m_bUseWinInet = false;
    m_bIgnoreCertErrors = false;
    m_sTrustFile.Empty();
    m_sCertPinA.Empty();
    m_bUseCookies = false;
    m_bSaveCookies = false;
    m_sCurBaseUrlA.Empty();
    m_sCurHostA.Empty();
    m_sPeerAddrA.Empty();
    m_nCurPort = 0;
    m_bCurHttps = false;
    m_bCurProxyAbsoluteUri = false;
    m_nConnectAttempts = 1;
    m_nConnectTimeout = 0;
    m_nSendTimeout = 90;
    m_nRecvTimeout = 90;
    m_sock.Reset();
    m_bConnected = false;
    m_sAuthUriA.Empty();
    m_nAuthState = 0;
    m_digest.Reset();
    m_nStaleNonceCount = 0;
    m_ntlm.Reset();
    m_ntlmProxy.Reset();
    m_sPassportAuthA.Empty();
    m_sProxyHostA.Empty();
    m_nProxyPort = 0;
    m_bInTunnelRequest = false;
    m_nProxyAuthState = 0;
    m_bCloseAfterResponse = false;
    m_nRedirectCount = 0;
    m_cookies.m_cookies.RemoveAll();
    m_hInternet.Close();
    m_hConnect.Close();
    m_bClientCertSupplied = false;
    m_bWinInetBodyWithRequest = false;
    m_bHttpRc = 0;
    m_bServerCredsSupplied = false;
    m_bProxyCredsSupplied = false;
    m_n64ChunkLeft = 0;
    m_sCookieHostA.Empty();
}

bool NerHttpConnection::Close(bool bHard) {
    m_sock.Close(bHard);
    m_sock.Reset();
    m_hConnect.Close();
    m_hInternet.Close();
    m_bConnected = false;
    return true;
}

CStringA NerHttpConnection::GetCurrentBaseUrl(bool bWithPort) const {
    CStringA url = m_bCurHttps ? "https://" : "http://";
    url += m_sCurHostA;
    if (bWithPort)
        url.AppendFormat(":%d", m_nCurPort);
    return url;
}

} // namespace NER
