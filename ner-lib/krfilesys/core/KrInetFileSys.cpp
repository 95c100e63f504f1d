/*
 * Turns a connection record into HTTP parameters and moves request and response bodies in pieces
 * over one shared connection. InitFromConnectInfo fills m_connParams; then each operation starts
 * with BeginOperation and passes its pieces through UploadBuf or DownloadBuf until the matching
 * close call. The connection, request handle, transaction and retry wait are shared by all these
 * steps, so one transfer must be closed before the next begins. A body left half sent or half read
 * costs the connection, because the next request could not be told apart from the remainder.
 */
#include "krfilesys/core/KrInetFileSys.h"

#include "krfilesys/core/KrWholeFile.h"
#include "portable/http/ner-http-body.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"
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

// Not virtual, so the constructor and destructor can call it as well as Disconnect. It wipes host
// and credentials with the rest of m_connParams, so InitFromConnectInfo has to run again before
// the parameters are usable.
void KrInetFileSys::DisconnectInet() {
    m_connection.Close(true);
    m_connParams = NerHttpConnParams();
    m_hRequest.Close();
    m_txn.Reset();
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
    m_hRequest.Close();
    m_retry.Init(static_cast<int>(m_Conn.m_RunOpts.m_nRetryTimeoutSec), m_pProgress);
    // The retry wait gets the URL with its passwords masked, so the target text it holds does not
    // carry them.
    m_retry.m_sTarget = NerMaskUrlPasswords(m_Conn.m_sUrl);
}

ICopyProgress* KrInetFileSys::SetProgress(ICopyProgress* pProgress) {
    // The connection, its socket and the base each hold the sink pointer. All three must change
    // together, or one would go on using a sink the caller may already have destroyed.
    m_connection.m_pProgress = pProgress;
    m_connection.m_sock.SetProgress(pProgress);
    return KrFileSys::SetProgress(pProgress);
}

void KrInetFileSys::AbortPendingIo() {
    // Touches only the socket: the handle and the transaction belong to the thread that is blocked
    // in the request.
    m_connection.CloseSocket();
}

bool KrInetFileSys::DetachSocketTo(NerSocket& target, DWORD&, CStringW&) {
    m_connection.m_sock.MoveTo(target);
    // The flag must follow the socket, otherwise the connection would still count as connected
    // after giving it away.
    m_connection.m_bConnected = false;
    return true;
}

void KrInetFileSys::SetTransferReporting(bool bOn) {
    if (m_pProgress != nullptr) {
        m_pProgress->m_bReportSocketBytes = bOn;
        m_pProgress->m_nSocketBytes = 0;
    }
}

// Switching reporting on when it is already on still zeroes the sink's count, so the next request
// counts from 0.
void KrInetFileSys::MarkRequestBoundary() {
    SetTransferReporting(true);
}

bool KrInetFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (!m_connection.SendBodyBuf(m_hRequest, m_txn, pData, nCount, eErr, sErr))
        return false;
    // Reached only for a piece that was sent; a failed one changes neither the total nor the retry
    // clock.
    m_nTransferDone += nCount;
    m_retry.Reset();
    return true;
}

bool KrInetFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    if (bCommit) {
        if (!m_connection.FinishTxn(m_hRequest, m_txn, eErr, sErr))
            return false;
    } else {
        // The server still expects the rest of the abandoned body and would take the next
        // request's bytes for it.
        m_connection.Close(true);
    }
    MarkRequestBoundary();
    m_txn.Reset();
    m_hRequest.Close();
    return true;
}

bool KrInetFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    // nGot is written only on success; after a failure the caller's variable keeps its old value.
    uint32_t got = 0;
    if (!NerHttpRecvBodyBuf(m_connection, &m_hRequest, m_txn, pBuffer, nSize, got, eErr, sErr))
        return false;
    nGot = got;
    m_nTransferDone += got;
    m_retry.Reset();
    return true;
}

bool KrInetFileSys::CloseDownload(bool bCommit, DWORD&, CStringW&) {
    MarkRequestBoundary();
    // The result is taken before the connection may be closed below, and it is what the caller
    // gets in either case.
    const bool ended = m_connection.EndBodyRecv(&m_hRequest);
    m_hRequest.Close();
    // What is left of a body nobody read would be taken for the next reply on this connection.
    if (!bCommit || !m_txn.m_bRespBodyDone)
        m_connection.Close(true);
    return ended;
}

// Reads m_connParams, so host and port must be stored first. With a default port of 443, port 8443
// appends ":8443", while 443 and 0 append nothing.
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
    // A Base64 key holds "/": written raw in the URL it would end the host part, and the URL
    // would be read as another one, its tail shown in the clear.
    if (NerUrlPasswordHoldsSlash(conn.m_sUrl)) {
        sErr = CStringW(u"The password in the URL holds \"/\", which ends the URL's host part: write it as "
                        u"%2F. The URL: ") +
               NerMaskUrlPasswords(conn.m_sUrl);
        return false;
    }
    CNerUrl url;
    if (!url.Parse(conn.m_sUrl.GetString())) {
        sErr = CStringW(u"Cannot parse URL ") + NerMaskUrlPasswords(conn.m_sUrl);
        return false;
    }
    // Two copies are needed: sRootPath loses its trailing slash, while pathAndQuery goes into the
    // server URL unchanged. A path of "/backup/" gives the root "/backup" and a server URL ending
    // in "/backup/".
    CStringW pathAndQuery = url.GetUrlPath();
    pathAndQuery += url.GetExtraInfo();
    sRootPath = pathAndQuery;
    if (bKeepSchemeSlash)
        NerRemoveTrailingSlashUrl(sRootPath);
    else
        NerRemoveTrailingSlash(sRootPath);

    // A user name or password in the URL wins over the record's. Both are read out before the URL
    // object's own are blanked, and the record's password is decrypted only when the URL has none.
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
        // Written back so that the caller's record shows the setting in force, as m_bSsl does
        // below.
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
    // An empty accepted scheme is skipped, so a URL without a scheme cannot match it. The
    // comparison ignores case: "HTTPS" matches "https".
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
    // A port in the URL overrides the scheme's default: with a secure default of 443, a URL naming
    // 8443 ends with 8443, and one naming no port (0) keeps 443.
    if (url.GetPort() != 0)
        port = url.GetPort();
    m_connParams.m_nPort = port;
    if (url.GetHostNameLength() == 0) {
        sErr = u"Host Name cannot be empty";
        return false;
    }
    m_connParams.m_sHostA = NerWideToUtf8(CStringW(url.GetHostName()));
    // Must follow the host and port assignments, which GetServerUrl reads. The slash is trimmed
    // before the path is appended, so that a path beginning with "/" does not make a double one.
    m_connParams.m_sUrl = GetServerUrl();
    if (!pathAndQuery.IsEmpty()) {
        NerRemoveTrailingSlash(m_connParams.m_sUrl);
        m_connParams.m_sUrl += pathAndQuery;
    }
    return true;
}

} // namespace NER
