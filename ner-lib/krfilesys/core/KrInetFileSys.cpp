#include "krfilesys/core/KrInetFileSys.h"

#include "krfilesys/core/KrWholeFile.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr int32_t kDisconnectedTimeoutSec = 90;

} // namespace

KrInetFileSys::KrInetFileSys() {
    DisconnectInet();
}

KrInetFileSys::~KrInetFileSys() {
    DisconnectInet();
}

void KrInetFileSys::DisconnectInet() {
    m_connection.Close(true);
    m_connParams = NerHttpConnParams();
    m_hRequest = nullptr;
    m_bReconnect = false;
    m_retry.m_nTimeoutSec = kDisconnectedTimeoutSec;
    m_bDownloadInRanges = false;
    m_bUploadInParts = false;
    m_nPartNumber = 0;
    m_sTransferPath.Empty();
}

void KrInetFileSys::Disconnect() {
    DisconnectInet();
    KrFileSys::Disconnect();
}

void KrInetFileSys::SetOptionInt(int id, int nValue) {
    if (id == kKrOptRetryConnection)
        m_bReconnect = nValue != 0;
}

void KrInetFileSys::SetOptionBool(int id, bool bValue) {
    if (id == kKrOptRetryConnection)
        m_bReconnect = bValue;
}

void KrInetFileSys::BeginOperation() {
    m_hRequest = nullptr;
    m_retry.Init(static_cast<int>(m_Conn.m_RunOpts.m_nRetryTimeoutSec), m_pProgress);
}

CStringW KrInetFileSys::GetServerUrl() {
    CStringW url = GetUrlPrefix();
    url += NerUtf8ToWide(m_connParams.m_sHostA);
    if (m_connParams.m_nPort != 0 && m_connParams.m_nPort != GetDefaultPort())
        url.AppendFormat(u":%d", m_connParams.m_nPort);
    return url;
}

void KrInetFileSys::VerifyCheckSum(NerFileInfo& info) {
    KrVerifyCheckSum(this, info);
}

bool KrInetFileSys::InitFromConnectInfo(KrConnectInfo& conn, const CStringA& sPlainScheme, int nPlainPort,
                                        const CStringA& sSecureScheme, int nSecurePort, bool bKeepSchemeSlash,
                                        CStringW& sRootPath, CStringW& sErr) {
    CNerUrl url;
    if (!url.Parse(conn.m_sUrl.GetString())) {
        sErr = CStringW(u"Cannot parse URL ") + conn.m_sUrl;
        return false;
    }
    CStringW pathAndQuery = url.GetUrlPath();
    pathAndQuery += url.GetExtraInfo();
    sRootPath = pathAndQuery;
    if (bKeepSchemeSlash)
        NerRemoveTrailingSlashUrl(sRootPath);
    else
        NerRemoveTrailingSlash(sRootPath);

    m_connParams.m_sUserId = url.GetUserNameLength() != 0 ? CStringW(url.GetUserName()) : conn.m_sUserID;
    url.SetUser(u"");
    if (url.GetPasswordLength() != 0) {
        m_connParams.m_sPasswd = url.GetPassword();
    } else {
        CStringW plain;
        if (!conn.DecryptPassword(plain, sErr))
            return false;
        m_connParams.m_sPasswd = plain;
    }
    url.SetPass(u"");

    if (GetFSpropBool(114)) {
        m_connParams.m_bIgnoreCertErrors = conn.m_bBadCerts;
    } else {
        // A store that does not honour the setting never accepts a bad certificate.
        m_connParams.m_bIgnoreCertErrors = false;
        conn.m_bBadCerts = false;
    }
    // The pinned certificate holds whatever the bad-certificates switch says: it is how a
    // server with a certificate of its own is trusted without trusting every other one.
    m_connParams.m_sCertPinA = conn.m_sCertPinA;
    m_connParams.m_bUseCookies = conn.m_RunOpts.m_bCookies;
    m_connParams.m_bUseWinInet = conn.m_bWinInet;
    m_connParams.m_bUseProxy = conn.m_bUseProxy;

    const CStringW scheme = url.GetSchemeName();
    int32_t port;
    if (!sPlainScheme.IsEmpty() && scheme.CompareNoCase(NerUtf8ToWide(sPlainScheme).GetString()) == 0) {
        m_connParams.m_bHttps = false;
        port = nPlainPort;
    } else if (!sSecureScheme.IsEmpty() &&
               scheme.CompareNoCase(NerUtf8ToWide(sSecureScheme).GetString()) == 0) {
        m_connParams.m_bHttps = true;
        port = nSecurePort;
    } else {
        sErr.Format(u"URL must have %S:// or %S:// prefix", sPlainScheme, sSecureScheme);
        return false;
    }
    conn.m_bSsl = m_connParams.m_bHttps;
    if (url.GetPort() != 0)
        port = url.GetPort();
    m_connParams.m_nPort = port;
    if (url.GetHostNameLength() == 0) {
        sErr = u"Host Name cannot be empty";
        return false;
    }
    m_connParams.m_sHostA = NerWideToUtf8(CStringW(url.GetHostName()));
    m_connParams.m_sUrl = GetServerUrl();
    if (!pathAndQuery.IsEmpty()) {
        NerRemoveTrailingSlash(m_connParams.m_sUrl);
        m_connParams.m_sUrl += pathAndQuery;
    }
    return true;
}

} // namespace NER
