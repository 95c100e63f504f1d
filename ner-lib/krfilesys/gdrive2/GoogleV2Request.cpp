// The gdrive2:// class, its connection, the access tokens, the browser consent and the one
// request routine with its retries and the answer to a resumable-upload chunk.
#include <map>
#include <new>
#include <string>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/gdrive/GoogleAccess.h"
#include "krfilesys/gdrive2/GoogleFileSysNerSock.h"
#include "platform/osfacts.h"
#include "portable/base/ner-base.h"
#include "portable/http/ner-http-agent.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// The pass counter is raised before it is compared with `>=`, so pass 290 is refused and a request
// is sent at most 289 times.
constexpr int kMaxPasses = 290;

// The function-local static is built on first use and shared by all instances in the process. Hold
// it for each access to Tokens().
CNerCriticalSection& TokensLock() {
    static CNerCriticalSection lock;
    return lock;
}

// Keyed by GoogleTokenKey of the account root ID, so instances of one account share a token. An
// empty value means "no token known": a refused token is blanked, its entry stays.
std::map<std::string, std::string>& Tokens() {
    static std::map<std::string, std::string> tokens;
    return tokens;
}

// "application/json" is exactly 16 characters, so a reply of "application/json; charset=UTF-8"
// still matches; a reply without the header does not.
bool IsJsonReply(const NerHttpTxn& txn) {
    return txn.GetRespHeader("content-type").Left(16).CompareNoCase("application/json") == 0;
}

// "host" or "host:port" (the port only when it is not 443), lower case.
CStringA HostPort(const CStringA& sHost, int nPort) {
    // Gives one comparable spelling: "API.Example.com" with port 443 or 0 becomes
    // "api.example.com", with 8443 "api.example.com:8443". IsServiceHost compares these texts
    // exactly.
    CStringA out = sHost;
    out.MakeLower();
    if (nPort != 0 && nPort != 443)
        out.AppendFormat(":%d", nPort);
    return out;
}

// The error message of a JSON error body: error.message, or error itself when it is a text.
CStringW ErrorMessage(CNerJsonValue* pJson) {
    // A null document, or one with neither form, gives an empty text. {"error":{"message":"Not
    // found"}} gives "Not found", {"error":"invalid_grant"} gives "invalid_grant".
    CStringW text;
    if (pJson == nullptr)
        return text;
    if (pJson->GetStringByPath(u"error.message", text))
        return text;
    CNerJsonMember* member = pJson->FindMember(u"error");
    if (member != nullptr && member->GetValue() != nullptr && member->GetValue()->IsString())
        member->GetValue()->GetString(text);
    return text;
}

} // namespace

// The maker gives a null pointer, not an exception, when memory runs out.
void KrAddGoogleDriveV2FileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::GDrive2)] = []() -> KrFileSys* {
        return new (std::nothrow) GoogleFileSysNerSock();
    };
}

// Drops the tokens of all accounts. It waits for a refresh in progress, because GetAccessToken
// holds the same lock throughout; the next request of each account then refreshes.
void GoogleDrive2ForgetAccessTokens() {
    CNerLockGuard guard(&TokensLock());
    Tokens().clear();
}

// Disconnect doubles as the initializer of the upload, download and transfer state, so it has to
// work on an object that never connected. The qualified name makes plain that this class's version
// runs here, not a derived override.
GoogleFileSysNerSock::GoogleFileSysNerSock() {
    GoogleFileSysNerSock::Disconnect();
}

GoogleFileSysNerSock::~GoogleFileSysNerSock() {
    GoogleFileSysNerSock::Disconnect();
}

KrFileSys* GoogleFileSysNerSock::NewInstance() {
    return new (std::nothrow) GoogleFileSysNerSock();
}

bool GoogleFileSysNerSock::GetFSpropBool(int id) {
    switch (id) {
    case 28:
    case 30:
    case 31:
    case 35:
    case 49:
    case 50:
    case 51:
    case 100:
    case 104:
    case 105:
    case 110:
    case 118:
    case 123:
    case 132:
        return true;
    default:
        return false;
    }
}

CStringW GoogleFileSysNerSock::GetFsString(int id) {
    switch (id) {
    case 0:
        return u"Google Docs V2";
    case 1:
        return u"gdrive2://";
    case 129:
        return u"Google Account Email";
    case 130:
        return u"Password";
    case 135:
        return m_Conn.m_sUserID;
    default:
        return CStringW();
    }
}

int GoogleFileSysNerSock::GetFSpropInt(int id) {
    switch (id) {
    case kKrPropChecksumKind:
        return 1;
    case kKrPropTransferSize:
        // 5 MiB: 5 x 1,048,576 = 5,242,880 bytes.
        return 0x500000;
    case kKrPropMaxParallel:
        return 30;
    default:
        return 0;
    }
}

// Closes the transfer request handle before the connection it belongs to, blanks the
// per-connection state and leaves the rest to the base class. Connect also calls it first, so
// nothing of an earlier account survives. The shared access tokens stay cached.
void GoogleFileSysNerSock::Disconnect() {
    m_hTransfer.Close();
    m_TransferConn.Close(true);
    m_TransferConn.Reset();
    m_transferParams = NerHttpConnParams();
    m_tTransferConnUsed = 0;
    m_sAccountRootIdA.Empty();
    m_sCacheRootIdA.Empty();
    m_sUploadPath.Empty();
    m_sUploadParent.Empty();
    m_sBoundaryA.Empty();
    // Must be blank outside a resumable upload: a non-empty session URL is what makes
    // GoogleDriveRequest read status 308 as the answer to a chunk.
    m_sSessionUrlA.Empty();
    m_sUploadReplyA.Empty();
    m_sNativeLinkA.Empty();
    m_sDownloadMd5A.Empty();
    m_bMimeChangeRefused = false;
    m_bMediaUpload = false;
    m_nNativeDownloadState = 0;
    KrInetFileSys::Disconnect();
}

// The pointer is kept in the transfer connection, in its socket and in the base class; all three
// must change together, or one would go on using the previous object.
ICopyProgress* GoogleFileSysNerSock::SetProgress(ICopyProgress* pProgress) {
    m_TransferConn.m_pProgress = pProgress;
    m_TransferConn.m_sock.SetProgress(pProgress);
    return KrInetFileSys::SetProgress(pProgress);
}

// Only the sockets are closed, both of them because a request may be running on either connection.
// Handles and the other state are left to the code that is using them.
void GoogleFileSysNerSock::AbortPendingIo() {
    m_connection.CloseSocket();
    m_TransferConn.CloseSocket();
}

// Meaningful only after Connect has filled m_connParams.
CStringA GoogleFileSysNerSock::ApiHostPort() const {
    return HostPort(m_connParams.m_sHostA, m_connParams.m_nPort);
}

// Expects the form HostPort produces, since the comparison is exact and includes the port. An
// unset docs host is skipped; otherwise an empty argument would match it.
bool GoogleFileSysNerSock::IsServiceHost(const CStringA& sHostPort) const {
    CStringA docs = KrServiceDefaultA(kKrGDriveDocsHost);
    docs.MakeLower();
    return sHostPort == ApiHostPort() || (!docs.IsEmpty() && sHostPort == docs);
}

// Gives the cached token of the account, or refreshes it when there is none or bForce is set.
// m_sAccountRootIdA must be set before, as it selects the entry.
bool GoogleFileSysNerSock::GetAccessToken(bool bForce, CStringA& sToken, DWORD& eErr, CStringW& sErr) {
    // Held across the refresh: instances of one account never refresh twice at once.
    CNerLockGuard guard(&TokensLock());
    // Indexing creates an empty entry for a new account, which the next test treats as "no token".
    // The reference stays valid during the refresh: map entries do not move, and clearing needs
    // the lock held here.
    std::string& entry = Tokens()[GoogleTokenKey(m_sAccountRootIdA)];
    if (!bForce && !entry.empty()) {
        sToken = CStringA(entry.c_str());
        return true;
    }
    return GoogleRefreshAccessToken(m_Conn, m_pProgress, entry, sToken, eErr, sErr);
}

// True does not promise a document: a reply of another content type is accepted and leaves json
// untouched, so callers must test it for null. A parse failure leaves json untouched too, as
// parsing goes into a local value.
bool GoogleFileSysNerSock::DecodeJsonReply(const NerHttpTxn& txn, CNerAutoPtr<CNerJsonValue>& json,
                                           DWORD& eErr, CStringW& sErr) {
    if (!IsJsonReply(txn))
        return true;
    unsigned err = 0;
    CStringW text;
    CNerAutoPtr<CNerJsonValue> value;
    if (!NerJsonParseA(txn.m_sRespBodyA, value, err, text)) {
        // The parser may fail with code 0; a general error replaces it so that a failure never
        // carries the code for success.
        eErr = err == 0 ? kNerErrKindGeneral : err;
        sErr = u"JSON parse error: " + text;
        return false;
    }
    json = std::move(value);
    return true;
}

bool GoogleFileSysNerSock::SendOnce(NerHttpTxn& txn, bool bTransfer, bool bFinish, DWORD& eErr,
                                    CStringW& sErr) {
    // Handle and connection are chosen by the same flag because a handle belongs to the connection
    // that opened it.
    NerHttpConnection& conn = bTransfer ? m_TransferConn : m_connection;
    CNerInternetHandle& handle = bTransfer ? m_hTransfer : m_hRequest;
    if (bFinish)
        return conn.FinishTxn(handle, txn, eErr, sErr);
    return conn.SendRecv(handle, txn, eErr, sErr);
}

// Each pass fetches a token, sends, and sorts the outcome. A status below 300 succeeds, as does a
// 308 confirming the whole chunk. A 401 drops the token and goes round again; a lost connection or
// a 503, 403 or 429 waits first; most other statuses fail at once. On failure, eErr and sErr hold
// the reason.
bool GoogleFileSysNerSock::GoogleDriveRequest(NerHttpTxn& txn, bool bStdHeaders, bool bFinish,
                                              CNerAutoPtr<CNerJsonValue>* pJson, DWORD& eErr, CStringW& sErr,
                                              bool bTransfer) {
    // A reply body that is not collected in memory goes over the transfer connection even if the
    // caller did not ask for it, leaving the API connection free for JSON calls.
    const bool transfer = bTransfer || txn.m_nRespBodyMode != 0;
    // After a lost connection, a 401 or a throttling status, only such requests are sent again
    // here. For the others the call returns false and repeating is up to the caller.
    const bool retryable = txn.m_nBodyKind != 2 && txn.m_nRespBodyMode == 0 && !bFinish;
    // With redirects off, a 308 arrives below as a status instead of being followed, and the
    // bearer token is not carried to another address.
    txn.m_bFollowRedirects = false;
    // Repeats are left to the loop below, which counts, paces and can stop them.
    txn.m_bRetryOnConnLoss = false;
    if (retryable)
        BeginOperation();
    // Appended before the loop, because appending in each pass would repeat the headers on every
    // retry.
    if (bStdHeaders)
        txn.m_sReqHeadersA += GoogleStdRequestHeaders();
    for (int pass = 0;;) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        if (++pass >= kMaxPasses) {
            sErr += u"; GoogleDriveRequest: too many retries";
            Message(2, sErr);
            return false;
        }
        CStringA token;
        // Asked for in each pass: a 401 in the previous one emptied the cache, and another
        // instance may have refreshed the token meanwhile.
        if (!GetAccessToken(false, token, eErr, sErr))
            return false;
        // The transaction is reused between passes, so the header of the last pass must go or the
        // retry would carry two.
        txn.m_reqHeaders.RemoveKey("authorization");
        txn.m_reqHeaders.Add("Authorization", "Bearer " + token);
        // Clears what the previous pass reported, so that a later success does not return with an
        // old error.
        eErr = 0;
        sErr.Empty();
        bool ok = SendOnce(txn, transfer, bFinish, eErr, sErr);
        if (retryable)
            (transfer ? m_hTransfer : m_hRequest).Close();
        // A 308 is also marked as failed here; the chunk check further down turns it back into
        // success.
        if (ok && txn.m_nStatus >= 300) {
            ok = false;
            eErr = kNerErrKindBadData;
            sErr.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA.GetString(),
                        static_cast<int>(txn.m_nStatus));
        }
        if (ok) {
            m_bConnectionLost = false;
            m_retry.ReportRecovered();
            // A broken document after a good status is not retried: the service has already
            // carried out the request, and sending it again could repeat a change. Without a JSON
            // content type the call succeeds and *pJson stays as it was.
            if (pJson != nullptr && txn.m_nRespBodyMode == 0 && !DecodeJsonReply(txn, *pJson, eErr, sErr)) {
                sErr = u"Cannot Decode JSON: " + sErr;
                return false;
            }
            return true;
        }
        // Closing both connections keeps the unread rest of the body from being taken for the
        // start of the next reply.
        if (txn.m_n64RecvBodyLen > kNerHttpMaxMemoryBody) {
            m_connection.Close(true);
            m_TransferConn.Close(true);
            sErr.Format(u"reply body of %lld bytes is too large to be read",
                        static_cast<long long>(txn.m_n64RecvBodyLen));
            eErr = kNerErrKindBadData;
            return false;
        }
        // The stop check gets its own variables so that the error of the request itself is what
        // the caller sees. The listed error codes end the call without a retry.
        DWORD stopErr = 0;
        CStringW stopText;
        if ((m_pProgress != nullptr && m_pProgress->CheckStop(stopErr, stopText)) || eErr == 5 ||
            eErr == 10 || eErr == 11 || eErr == 13 || eErr == 14) {
            m_connection.Close(true);
            m_TransferConn.Close(true);
            return false;
        }
        bool wait = false;
        // Status 0 means that no answer arrived. Only the connection that failed is closed; the
        // other may still be good.
        if (txn.m_nStatus == 0 || eErr == kNerErrKindNetwork) {
            (transfer ? m_TransferConn : m_connection).Close(true);
            // Connect sets this flag once a token has been obtained, so earlier failures are
            // reported directly instead of being waited out.
            if (!m_bReconnect)
                return false;
            wait = true;
        } else {
            const int status = static_cast<int>(txn.m_nStatus);
            CNerAutoPtr<CNerJsonValue> errJson;
            DWORD jErr = 0;
            CStringW jText;
            // Best effort: the separate error variables keep an unreadable error body from hiding
            // the HTTP status.
            if (DecodeJsonReply(txn, errJson, jErr, jText) && errJson.Get() != nullptr)
                sErr += u", " + ErrorMessage(errJson.Get());
            // The caller receives the error document although the call may fail, and can look at
            // its details. The message was taken first, as the move empties errJson.
            if (pJson != nullptr && errJson.Get() != nullptr)
                *pJson = std::move(errJson);
            if (status == 401) {
                {
                    CNerLockGuard guard(&TokensLock());
                    // Emptying the entry is enough: GetAccessToken finds it blank in the next pass
                    // and refreshes.
                    Tokens()[GoogleTokenKey(m_sAccountRootIdA)].clear();
                }
                if (retryable)
                    continue;
                // The refused token is already out of the cache, so a caller that issues the
                // request anew gets a fresh one.
                eErr = 12;
                return false;
            }
            if (status == 308 && !m_sSessionUrlA.IsEmpty()) {
                const CStringA range = txn.GetRespHeader("range");
                // The header counts bytes from the start of the file. "bytes=0-" is 8 characters,
                // hence the Mid(8) below; a missing header fails this test as well.
                if (range.Left(8) != "bytes=0-")
                    return NerFail(eErr, sErr, kNerErrKindBadData,
                                   u"bad range syntax returned by 308: " + NerUtf8ToWide(range));
                int64_t last = 0;
                DWORD pErr = 0;
                CStringW pText;
                if (!KrParseInt64(range.Mid(8), "range", last, pErr, pText))
                    return NerFail(eErr, sErr, kNerErrKindGeneral,
                                   u"bad range returned by 308: " + NerUtf8ToWide(range));
                // Body kind 1 carries its length in a field of its own; otherwise the length of
                // the in-memory body counts.
                const int64_t length =
                    txn.m_nBodyKind == 1 ? txn.m_n64ReqBodyLen : txn.m_sReqBodyA.GetLength();
                // The range end is inclusive. For a chunk at offset 5242880 of 5242880 bytes,
                // "bytes=0-10485759" gives 10485760 on both sides, so the chunk is complete.
                // m_nStatus remains 308, which lets the caller tell this from a finished upload.
                if (last + 1 == m_nChunkOffset + length) {
                    eErr = 0;
                    sErr.Empty();
                    m_retry.ReportRecovered();
                    return true;
                }
                eErr = kNerErrKindBadData;
                sErr.Format(u"incomplete chunk upload: %lld vs %lld", static_cast<long long>(last),
                            static_cast<long long>(m_nChunkOffset + length - 1));
                Message(2, sErr);
                continue;
            }
            // Must come before the next test, which treats a 403 as throttling: waiting does not
            // grant a missing permission. The raw body is searched, so this works even if it was
            // not JSON.
            if (status == 403 && txn.m_sRespBodyA.Find("Insufficient permissions for this file") >= 0)
                return NerFail(eErr, sErr, kNerErrKindBadData, u"Insufficient permissions for this file");
            if (status == 503 || status == 403 || status == 429) {
                // The service's own wait, when it names one, is the least wait.
                int64_t seconds = 0;
                DWORD rErr = 0;
                CStringW rText;
                const CStringA after = txn.GetRespHeader("retry-after");
                // Only raises the wait, and only for 1 to 3599 seconds: "30" lifts a wait of 8 to
                // 30 but leaves one of 60 alone. A value that does not parse as a number is
                // ignored.
                if (!after.IsEmpty() && KrParseInt64(after, "Retry-After", seconds, rErr, rText) &&
                    seconds > 0 && seconds < 3600 && seconds > m_retry.m_nWaitSec)
                    m_retry.m_nWaitSec = static_cast<int32_t>(seconds);
                wait = true;
            }
        }
        // Reached for statuses such as 400, 404 or 500, where no pause is made and the error goes
        // straight to the caller.
        if (!wait)
            return false;
        // A copy, because sErr is also the output of the wait and may be overwritten by it.
        const CStringW last = sErr;
        if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr)) {
            // Stays set until a later request succeeds and clears it.
            m_bConnectionLost = true;
            return false;
        }
        // The wait comes before this return on purpose of pacing: a caller that repeats the
        // transfer itself starts after the pause. It gets the network error kind with the original
        // text.
        if (!retryable) {
            eErr = kNerErrKindNetwork;
            sErr = last;
            return false;
        }
    }
}

// As with DecodeJsonReply, json may still be null after true; test it before use.
bool GoogleFileSysNerSock::JsonCall(NerHttpTxn& txn, CNerAutoPtr<CNerJsonValue>& json, DWORD& eErr,
                                    CStringW& sErr) {
    return GoogleDriveRequest(txn, true, false, &json, eErr, sErr);
}

// Makes the transfer connection ready for an absolute https URL and returns the path to request on
// it. A recent connection to the same host and port is reused, anything else is replaced.
bool GoogleFileSysNerSock::OpenTransferConnection(const CStringA& sUrl, CStringA& sPathAndQuery, DWORD& eErr,
                                                  CStringW& sErr) {
    CNerUrl url;
    if (!url.Parse(NerUtf8ToWide(sUrl).GetString()) || url.GetHostNameLength() == 0 ||
        CStringW(url.GetSchemeName()).CompareNoCase(u"https") != 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"failed to parse URL");
    const CStringA host = NerWideToUtf8(CStringW(url.GetHostName()));
    const int port = url.GetPort() == 0 ? 443 : url.GetPort();
    // The bearer token goes with every request of this connection: only the service's hosts.
    if (!IsServiceHost(HostPort(host, port)))
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"transfer URL names a host other than the service's: " +
                           NerUtf8ToWide(HostPort(host, port)));
    sPathAndQuery = NerWideToUtf8(url.GetPathAndExtra());
    if (sPathAndQuery.IsEmpty())
        sPathAndQuery = "/";
    // Both the host and the age must fit. This method stamps the time only when it opens a
    // connection, so reuse here does not extend it.
    if (m_TransferConn.m_bConnected && m_transferParams.m_sHostA == host &&
        m_transferParams.m_nPort == port && Now() - m_tTransferConnUsed < kGDrive2TransferKeepSeconds) {
        m_TransferConn.m_pProgress = m_pProgress;
        return true;
    }
    m_hTransfer.Close();
    m_TransferConn.Close(true);
    m_TransferConn.Reset();
    m_transferParams = NerHttpConnParams();
    m_transferParams.m_sHostA = host;
    m_transferParams.m_nPort = port;
    m_transferParams.m_bHttps = true;
    // Proxy, certificate, trust file and timeout settings follow the API connection, so that
    // transfers work under the same conditions as JSON calls.
    m_transferParams.m_bUseProxy = m_Conn.m_bUseProxy;
    m_transferParams.m_bIgnoreCertErrors = m_connParams.m_bIgnoreCertErrors;
    m_transferParams.m_sTrustFile = m_connParams.m_sTrustFile;
    m_transferParams.m_nRecvTimeout = m_connParams.m_nRecvTimeout;
    m_TransferConn.m_pProgress = m_pProgress;
    m_TransferConn.m_sock.SetProgress(m_pProgress);
    m_tTransferConnUsed = Now();
    return m_TransferConn.Connect(m_transferParams, m_pProgress, eErr, sErr);
}

// Runs the browser consent, trades its code for tokens, then asks the service for the root ID and
// a display name. The user ID, its key and the URL are written to conn only after both look-ups
// succeed.
bool GoogleFileSysNerSock::GetCredentialsFromUser(KrConnectInfo& conn, HWND, ICopyProgress* pProgress,
                                                  DWORD& eErr, CStringW& sErr) {
    SetProgress(pProgress);
    GoogleSignInSettings settings;
    if (!GoogleReadSignInSettings(settings, eErr, sErr))
        return false;
    const CStringW& apiHost = settings.apiHost;
    // The record's URL may name the API host with a port (a private deployment, the tests).
    CStringA apiHostPort = NerWideToUtf8(apiHost);
    {
        CNerUrl url;
        // A URL naming another host is ignored, and the default API host is used.
        if (!conn.m_sUrl.IsEmpty() && url.Parse(conn.m_sUrl.GetString()) && url.GetHostNameLength() != 0 &&
            NerWideToUtf8(CStringW(url.GetHostName())).CompareNoCase(NerWideToUtf8(apiHost).GetString()) == 0)
            apiHostPort = HostPort(NerWideToUtf8(CStringW(url.GetHostName())), url.GetPort());
    }
    KrOAuth2Redirect redirect;
    if (!GoogleSignInConsent(settings, u"https://" + apiHost + u"/auth/drive", kGDrive2CallbackPort, redirect,
                             pProgress, eErr, sErr)) {
        NerMainLog().Write(u"=== GoogleFileSysNerSock::GetCredentialsFromUser: ret err=" + sErr + u"\n",
                           true);
        return false;
    }
    CStringA access;
    if (!GoogleTradeSignInCode(settings, redirect, conn, pProgress, access, eErr, sErr))
        return false;
    // Both look-ups go on a fresh connection that is closed afterwards, without retries.
    auto get = [&](const char* pathAndQuery, bool gzip, CNerAutoPtr<CNerJsonValue>& json) -> bool {
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        txn.m_sReqHeadersA =
            CStringA("Accept: application/json\r\n") + (gzip ? "Accept-Encoding: gzip\r\n" : "");
        // The new token is sent directly. GoogleDriveRequest cannot be used yet, as it needs the
        // account root ID, which these look-ups are there to find.
        txn.m_reqHeaders.Add("Authorization", "Bearer " + access);
        NerHttpConnParams apiParams;
        apiParams.m_sUrl = u"https://" + NerUtf8ToWide(apiHostPort) + NerUtf8ToWide(CStringA(pathAndQuery));
        apiParams.m_bUseProxy = conn.m_bUseProxy;
        if (!NerHttpDoTxnAndClose(txn, apiParams, pProgress, eErr, sErr))
            return false;
        return DecodeJsonReply(txn, json, eErr, sErr);
    };
    CNerAutoPtr<CNerJsonValue> rootJson;
    if (!get("/drive/v2/files/root?fields=id", false, rootJson)) {
        sErr = u"Decoding Root Id: " + sErr;
        return false;
    }
    CStringW rootId;
    // A reply that was not JSON passes `get` with a null document, so null is tested here, and
    // again for the permissions.
    if (rootJson.Get() == nullptr || !rootJson->GetStringByPath(u"id", rootId) || rootId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Account root ID is missing");
    CNerAutoPtr<CNerJsonValue> permJson;
    if (!get("/drive/v2/files/root/permissions?fields=items/name", true, permJson)) {
        sErr = u"Decoding User Name: " + sErr;
        return false;
    }
    CNerJsonValueList* list = nullptr;
    if (permJson.Get() == nullptr || !permJson->GetArrayList(u"items", list, false) || list == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"root permissions.get display name: failed to get item array");
    if (list->GetCount() == 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"root permissions.get display name: array empty");
    CStringW display;
    CNerJsonValue* first = list->GetHead();
    if (first == nullptr || !first->GetStringByPath(u"name", display))
        return NerFail(eErr, sErr, kNerErrKindBadData, u"root permissions.get: no name");
    CStringW valid;
    bool changed = false;
    // The name becomes part of an ID, so characters unfit for file names are replaced first and
    // blanks become underscores: "Test User" with root ID "0AB12" gives "Test_User-0AB12".
    NerMakeValidFileName(valid, display, true, false, changed);
    valid.ReplaceChar(u' ', u'_');
    // The bare root ID is stored separately so that Connect need not cut it out of the user ID.
    conn.m_sUserIdKeyA = NerWideToUtf8(rootId);
    conn.m_sUserID = valid + u"-" + rootId;
    conn.m_sUrl = u"gdrive2://" + NerUtf8ToWide(apiHostPort);
    conn.m_bBadCerts = false;
    NerMainLog().Write(
        u"=== GetCredentialsFromUser: Got sUserID=" + conn.m_sUserID + u" URL=" + conn.m_sUrl + u"\n", true);
    return true;
}

bool GoogleFileSysNerSock::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                                       ICopyProgress* pProgress, DWORD&, CStringW&) {
    m_Conn = conn;
    SetProgress(pProgress);
    servers.RemoveAll();
    KrConnectInfo entry = conn;
    // The API host, with the port the record's URL gives it (a private deployment, the tests).
    const CStringW apiHost = KrServiceDefault(kKrGDriveApiHost);
    CStringA hostPort = NerWideToUtf8(apiHost);
    CNerUrl url;
    if (!conn.m_sUrl.IsEmpty() && url.Parse(conn.m_sUrl.GetString()) &&
        CStringW(url.GetHostName()).CompareNoCase(apiHost.GetString()) == 0)
        hostPort = HostPort(NerWideToUtf8(CStringW(url.GetHostName())), url.GetPort());
    entry.m_sUrl = u"gdrive2://" + NerUtf8ToWide(hostPort);
    servers.AddTail(entry);
    return true;
}

// The order matters: parameters, API connection, account root ID, token, then the first Drive
// request. Each step relies on those before it.
bool GoogleFileSysNerSock::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                                   CStringW& sErr) {
    Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    CStringW root, initErr;
    if (!InitFromConnectInfo(m_Conn, "", 0, "gdrive2", 443, false, root, initErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, initErr);
    // The service is addressed with a bearer token in each request, so no user name or password
    // may remain in the connection parameters.
    m_connParams.m_sUserId.Empty();
    m_connParams.m_sPasswd.Empty();
    const CStringW apiHost = KrServiceDefault(kKrGDriveApiHost);
    // Only the host name is compared; a port given in the URL is kept.
    if (NerUtf8ToWide(m_connParams.m_sHostA).CompareNoCase(apiHost.GetString()) != 0) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"Google Drive hostname must be %s", apiHost.GetString());
        return false;
    }
    m_connParams.m_bHttps = true;
    m_connParams.m_bUseWinInet = false;
    m_connParams.m_sUrl.Empty();
    if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr))
        return false;
    m_sAccountRootIdA = m_Conn.m_sUserIdKeyA;
    // Records without the separate key fall back to the user ID: "Test_User-0AB12" gives "0AB12",
    // and a text without a dash is taken whole.
    if (m_sAccountRootIdA.IsEmpty()) {
        const int dash = m_Conn.m_sUserID.FindChar(u'-');
        m_sAccountRootIdA = NerWideToUtf8(dash < 0 ? m_Conn.m_sUserID : m_Conn.m_sUserID.Mid(dash + 1));
    }
    if (m_sAccountRootIdA.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Bad UserID: " + m_Conn.m_sUserID);
    CStringA token;
    // Fetched now so that a sign-in that no longer works shows up here, not in the first file
    // operation. It must follow the root ID, which is the cache key.
    if (!GetAccessToken(false, token, eErr, sErr)) {
        sErr = u"GetAccessToken: " + sErr;
        return false;
    }
    m_bConnected = true;
    // Set before the check below so that this first request already gets the wait and retry of
    // GoogleDriveRequest.
    m_bReconnect = true;
    if (!CheckLargestChangeId(eErr, sErr))
        return false;
    m_sRootDir = root;
    // Carries the port only when it is not 443, as ApiHostPort builds it.
    m_sRootUrlPrefix = u"gdrive2://" + NerUtf8ToWide(ApiHostPort());
    m_sRootText = m_sRootUrlPrefix;
    return true;
}

} // namespace NER
