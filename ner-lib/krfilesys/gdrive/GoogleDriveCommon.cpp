// The Drive v3 common base: requests and their retries, access tokens, sign-in, and the
// operations the backends share.
#include <map>
#include <string>

#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/gdrive/GoogleAccess.h"
#include "krfilesys/gdrive/GoogleDriveFileSys.h"
#include "platform/osfacts.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-agent.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// The count is raised before the test, so one call sends its request at most 289 times; the 290th
// pass gives up with "too many retries".
constexpr int kMaxAttempts = 290;
// Bounds the start-overs in ListChanges: the 1200th server failure within one call ends it,
// however many pages were read in between.
constexpr int kMaxStartOvers = 1200;

// Access tokens by GoogleTokenKey, shared by all connections of the process. The function takes no
// lock itself: callers hold GoogleDriveAccessTokensLock for as long as they use the map or a
// reference to one of its entries, because a clear would leave that reference dangling.
std::map<std::string, std::string>& Tokens() {
    static std::map<std::string, std::string> tokens;
    return tokens;
}

// For a value placed after "=" in a request URI. Pass the plain text of the whole clause, since
// quotes, spaces and "=" inside it are encoded here; text that is already encoded would be encoded
// twice.
CStringA EscapeQuery(const CStringA& s) {
    return NerFormEncode(s);
}

// The parent clause of a search: "<id>" in parents.
CStringA ParentClause(const CStringA& sId) {
    return "\"" + sId + "\" in parents";
}

// Makes a search literal of a name by putting a backslash before each backslash and double quote:
// a"b becomes "a\"b". Working byte by byte is correct in UTF-8, where the bytes of a multi-byte
// character are all above 0x7F and so cannot equal either sign. The result still has to go through
// EscapeQuery.
CStringA QuotedName(const CStringW& sName) {
    CStringA utf8 = NerWideToUtf8(sName), out = "\"";
    for (int i = 0; i < utf8.GetLength(); ++i) {
        if (utf8[i] == '\\' || utf8[i] == '"')
            out += '\\';
        out += utf8[i];
    }
    return out + "\"";
}

} // namespace

CNerCriticalSection& GoogleDriveAccessTokensLock() {
    static CNerCriticalSection lock;
    return lock;
}

// Empties the table for all accounts; the next GetAccessToken of each finds no token and asks for
// a new one.
void GoogleDriveForgetAccessTokens() {
    CNerLockGuard guard(&GoogleDriveAccessTokensLock());
    Tokens().clear();
}

// The class name is spelled out because a virtual call made in a constructor or destructor does
// not reach a derived class's override; a derived class with more to release must do so in its own
// destructor.
GoogleDriveCommonFileSys::GoogleDriveCommonFileSys() {
    GoogleDriveCommonFileSys::Disconnect();
}

GoogleDriveCommonFileSys::~GoogleDriveCommonFileSys() {
    GoogleDriveCommonFileSys::Disconnect();
}

// The transfer size is 0x500000 = 5,242,880 bytes (5 MiB). An id without a case gives 0, so a
// caller cannot tell "not known here" from a real 0.
int GoogleDriveCommonFileSys::GetFSpropInt(int id) {
    switch (id) {
    case kKrPropChecksumKind:
        return 1;
    case kKrPropTransferSize:
        return 0x500000;
    case kKrPropMaxParallel:
        return 20;
    default:
        return 0;
    }
}

// Once the account id is empty, LookupPath refuses with "empty root ID" until a new connection
// sets it. The team drive id is left as it is.
void GoogleDriveCommonFileSys::Disconnect() {
    m_sAccountIdA.Empty();
    m_sQuotaUserA.Empty();
    KrInetFileSys::Disconnect();
}

// The key of this connection's cache store. Team drive T seen by account A gives "T-A", so two
// accounts on one team drive, or one account's own drive and its team drives, do not share a
// store.
CStringA GoogleDriveCommonFileSys::StoreKey() const {
    return m_sTeamDriveIdA.IsEmpty() ? m_sAccountIdA : m_sTeamDriveIdA + "-" + m_sAccountIdA;
}

// The id at which paths begin in the cache store. Without a team drive the account id serves,
// because sign-in takes the id of the drive's root folder as the account's key.
CStringA GoogleDriveCommonFileSys::RootId() const {
    return m_sTeamDriveIdA.IsEmpty() ? m_sAccountIdA : m_sTeamDriveIdA;
}

// Begins with "&", so it can be appended only to a URI that already has a query parameter.
CStringA GoogleDriveCommonFileSys::TeamListQuery() const {
    if (m_sTeamDriveIdA.IsEmpty())
        return CStringA();
    return "&corpora=teamDrive&includeTeamDriveItems=true&teamDriveId=" + m_sTeamDriveIdA;
}

// A port is appended only if it is set and is not the https default: 0 and 443 leave the host
// bare, 8443 gives "host:8443".
CStringA GoogleDriveCommonFileSys::ApiHost() const {
    CStringA host = m_connParams.m_sHostA;
    if (host.IsEmpty())
        host = KrServiceDefaultA(kKrGDriveApiHost);
    if (m_connParams.m_nPort != 0 && m_connParams.m_nPort != 443)
        host.AppendFormat(":%d", static_cast<int>(m_connParams.m_nPort));
    return host;
}

// The lock stays held during the refresh request, so threads that need a token meanwhile wait and
// then find the new one instead of each asking for their own. The price is that a slow refresh
// also holds up other accounts. GoogleRefreshAccessToken gets the table entry itself, and that is
// how the entry is filled; bForce passes over a cached token.
bool GoogleDriveCommonFileSys::GetAccessToken(bool bForce, CStringA& sToken, DWORD& eErr, CStringW& sErr) {
    CNerLockGuard guard(&GoogleDriveAccessTokensLock());
    std::string& entry = Tokens()[GoogleTokenKey(m_sAccountIdA)];
    if (!bForce && !entry.empty()) {
        sToken = CStringA(entry.c_str());
        return true;
    }
    return GoogleRefreshAccessToken(m_Conn, m_pProgress, entry, sToken, eErr, sErr);
}

// Sends one request and decides what its failure means: done, hopeless, or worth another pass
// after a wait. Each pass checks for a stop, takes a token, sends, and then sorts the result by
// error kind, HTTP status and the service's error text. After a failure the status and reply body
// remain in txn, and callers such as DeleteById read them there.
bool GoogleDriveCommonFileSys::GDriveRequest(BYTE flags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    // A request that is not repeatable is sent once per call. Where a repeatable one would go
    // round again, this one returns an error and leaves it to the caller to begin anew.
    const bool repeatable = txn.m_nBodyKind != 2 && txn.m_nRespBodyMode != 2 && (flags & kGDriveReqStreamed) == 0;
    // "/drive/v3/files/X" gets "?quotaUser=..", a URI with a query gets "&quotaUser=..". This
    // stands before the loop so that retries do not add it again. The caller's txn is changed, so
    // build a fresh one for each call, as the callers here do.
    txn.m_sUriA += txn.m_sUriA.FindChar('?') < 0 ? "?" : "&";
    txn.m_sUriA += "quotaUser=" + m_sQuotaUserA;
    if (!m_sTeamDriveIdA.IsEmpty() && txn.m_sUriA.Find("supportsTeamDrives=") < 0)
        txn.m_sUriA += "&supportsTeamDrives=true";
    // Redirects and resends after a lost connection are turned off in the transport so that the
    // loop below alone decides on them; a 3xx reply then arrives here as a status.
    txn.m_bFollowRedirects = false;
    txn.m_bRetryOnConnLoss = false;
    if (repeatable)
        BeginOperation();
    for (int attempt = 0;;) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        if (++attempt >= kMaxAttempts) {
            sErr += u"; GDriveRequest: too many retries";
            Message(2, sErr);
            return false;
        }
        CStringA token;
        if (!GetAccessToken(false, token, eErr, sErr))
            return false;
        // Without the removal a second pass would carry two Authorization headers, one with the
        // token that was just refused.
        txn.m_reqHeaders.RemoveKey("authorization");
        txn.m_reqHeaders.Add("Authorization", "Bearer " + token);
        // Drops the previous pass's error, which would otherwise be taken for this one's when eErr
        // is examined below.
        eErr = 0;
        sErr.Empty();
        bool ok;
        // A streamed request is already under way on m_hRequest, so it is completed on that handle
        // and the handle is not closed first.
        if ((flags & kGDriveReqStreamed) != 0) {
            ok = m_connection.FinishTxn(m_hRequest, txn, eErr, sErr);
        } else {
            // A repeatable request leaves no open handle behind, whether it succeeded or not. For
            // the others the handle stays open, so the caller can go on using it.
            if (repeatable)
                m_hRequest.Close();
            ok = m_connection.SendRecv(m_hRequest, txn, eErr, sErr);
            if (repeatable)
                m_hRequest.Close();
        }
        // Turns an HTTP error into a failure, for example "Server says: Not Found (status code
        // 404)". 308 passes because Drive answers an unfinished resumable upload with it. With
        // body kind 2 no status is judged here, so such a caller must look at m_nStatus itself.
        if (ok && txn.m_nBodyKind != 2 && txn.m_nStatus >= 300 && txn.m_nStatus != 308) {
            ok = false;
            eErr = kNerErrKindBadData;
            sErr.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA, static_cast<int>(txn.m_nStatus));
        }
        if (ok) {
            m_bConnectionLost = false;
            m_retry.ReportRecovered();
            return true;
        }
        // Not retried, since the same request would bring the same oversized reply. The connection
        // is closed rather than reused with that reply pending.
        if (txn.m_n64RecvBodyLen > kNerHttpMaxMemoryBody) {
            m_connection.Close(true);
            sErr.Format(u"reply body of %lld bytes is too large to be read",
                        static_cast<long long>(txn.m_n64RecvBodyLen));
            eErr = kNerErrKindBadData;
            return false;
        }
        // The stop check writes to variables of its own, so a stop noticed here ends the call but
        // the caller still gets the error of the request.
        DWORD stopErr = 0;
        CStringW stopText;
        if ((m_pProgress != nullptr && m_pProgress->CheckStop(stopErr, stopText)) || eErr == 5 || eErr == 10 ||
            eErr == 11 || eErr == kNerErrKindStopped || eErr == kNerErrKindNoReply) {
            m_connection.Close(true);
            return false;
        }
        if (eErr == kNerErrKindNetwork) {
            m_connection.Close(true);
            // A caller sets kGDriveReqNoResend when the request must not go out twice: after a
            // lost connection nobody knows whether the service has already carried it out.
            if (!m_bReconnect || (flags & kGDriveReqNoResend) != 0)
                return false;
            // Copied because WaitBeforeRetry takes the text as input and also writes to sErr.
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr)) {
                m_bConnectionLost = true;
                return false;
            }
            if (repeatable)
                continue;
            // The wait has been served, but the request cannot be replayed from here, so the
            // caller gets the original network error.
            return NerFail(eErr, sErr, kNerErrKindNetwork, last);
        }
        // Adds the service's own message to the status text, as in "Server says: Forbidden (status
        // code 403): Rate Limit Exceeded". The reader reports into e2 and s2, so a body that is
        // not an error record leaves the first error intact. The tests below depend on this
        // message as well as on the status.
        GoogleErrorReply reply;
        if (!txn.m_sRespBodyA.IsEmpty()) {
            CStringA body = txn.m_sRespBodyA;
            CNerStreamPtr in;
            NerOpenStringReadStream(&body, in);
            DWORD e2 = 0;
            CStringW s2;
            if (GoogleErrorReader(reply, *in, e2, s2) && !reply.message.IsEmpty())
                sErr += u": " + reply.message;
        }
        const uint32_t status = txn.m_nStatus;
        bool wait = false;
        // An expired or revoked token: its entry is emptied, and GetAccessToken in the next pass
        // fetches a new one without any wait. The inner block releases the token lock before that.
        // A request that cannot be repeated returns error 12, and the caller's next request gets
        // the new token.
        if (status == 401 && GoogleTextContainsNoCase(reply.message, u"Invalid Credentials")) {
            {
                CNerLockGuard guard(&GoogleDriveAccessTokensLock());
                Tokens()[GoogleTokenKey(m_sAccountIdA)].clear();
            }
            if (repeatable)
                continue;
            eErr = 12;
            return false;
        }
        // Final, unlike the rate limit below: a used-up daily quota does not come back within the
        // waits of this loop.
        if (status == 403 && GoogleTextContainsNoCase(reply.message, u"Daily Limit Exceeded")) {
            eErr = kNerErrKindGeneral;
            return false;
        }
        if ((status == 403 && GoogleTextContainsNoCase(reply.message, u"Rate Limit Exceeded")) || status == 429) {
            wait = true;
            // Retry-After can lengthen the coming wait but not shorten it. With a wait of 5 s, a
            // header of 30 makes it 30, while 2 leaves it at 5. Values above 3600 are ignored, and
            // so is the date form of the header, for which atoi gives 0.
            const CStringA after = txn.GetRespHeader("retry-after");
            const int seconds = after.IsEmpty() ? 0 : atoi(after.GetString());
            if (seconds > 0 && seconds <= 3600 && m_retry.m_nWaitSec < seconds)
                m_retry.m_nWaitSec = seconds;
        } else if (status >= 500 && status <= 599) {
            // Lets a caller with its own recovery take over at the first server error; ListChanges
            // does so to begin again from its checkpoint.
            if ((flags & kGDriveReqNo5xxRetry) != 0)
                return false;
            wait = true;
        }
        // Any other status, such as 404, would be the same on a second try, so it is returned at
        // once.
        if (!wait)
            return false;
        const CStringW last = sErr;
        const DWORD lastErr = eErr;
        if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr)) {
            m_bConnectionLost = true;
            return false;
        }
        // As after a network failure, the wait is over but the resend is up to the caller; the
        // error kind is set to network so that it is treated as a broken transfer and not as a
        // refusal.
        if (!repeatable) {
            eErr = kNerErrKindNetwork;
            sErr = last;
            return false;
        }
        (void)lastErr;
    }
}

bool GoogleDriveCommonFileSys::JsonHeadersAndSend(BYTE flags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    txn.m_sReqHeadersA += GoogleStdRequestHeaders();
    return GDriveRequest(flags, txn, eErr, sErr);
}

namespace {

// These overloads let GDriveJsonRequest choose the parser by the type of its record; a plain
// CStringA stands for the start page token. A new reply type needs an overload here and an
// instantiation below.
bool ReadRecord(GoogleDriveItem& r, CNerStream& in, DWORD& e, CStringW& s) {
    return r.ReadJson(in, e, s);
}
bool ReadRecord(GoogleFilesList& r, CNerStream& in, DWORD& e, CStringW& s) {
    return GoogleFilesListReader(r, in, e, s);
}
bool ReadRecord(GoogleChangesList& r, CNerStream& in, DWORD& e, CStringW& s) {
    return GoogleChangesListReader(r, in, e, s);
}
bool ReadRecord(CStringA& r, CNerStream& in, DWORD& e, CStringW& s) {
    return GoogleStartPageTokenReader(r, in, e, s);
}
bool ReadRecord(GoogleStorageQuota& r, CNerStream& in, DWORD& e, CStringW& s) {
    return GoogleStorageQuotaReader(r, in, e, s);
}

} // namespace

// The record is handed to the reader as it stands, without being cleared first. ListChanges relies
// on this to gather several pages in one record.
template <typename Record>
bool GoogleDriveCommonFileSys::GDriveJsonRequest(BYTE flags, NerHttpTxn& txn, Record& record, DWORD& eErr,
                                                 CStringW& sErr) {
    if (!JsonHeadersAndSend(flags, txn, eErr, sErr))
        return false;
    CNerStreamPtr in;
    NerOpenStringReadStream(&txn.m_sRespBodyA, in);
    return ReadRecord(record, *in, eErr, sErr);
}

// The template's body is in this .cpp, so other sources can link only against the record types
// instantiated here.
template bool GoogleDriveCommonFileSys::GDriveJsonRequest(BYTE, NerHttpTxn&, GoogleDriveItem&, DWORD&, CStringW&);
template bool GoogleDriveCommonFileSys::GDriveJsonRequest(BYTE, NerHttpTxn&, GoogleFilesList&, DWORD&, CStringW&);
template bool GoogleDriveCommonFileSys::GDriveJsonRequest(BYTE, NerHttpTxn&, GoogleChangesList&, DWORD&, CStringW&);
template bool GoogleDriveCommonFileSys::GDriveJsonRequest(BYTE, NerHttpTxn&, CStringA&, DWORD&, CStringW&);
template bool GoogleDriveCommonFileSys::GDriveJsonRequest(BYTE, NerHttpTxn&, GoogleStorageQuota&, DWORD&, CStringW&);

// Signs a user in and fills conn: consent yields a code, the code is traded for tokens, and the
// new access token is used once to read the root folder's id and a display name, from which the
// account's id is made. That last request goes out directly and not through GDriveRequest, which
// would take its token from the table by an account id not known yet.
bool GoogleDriveCommonFileSys::GetCredentialsFromUser(KrConnectInfo& conn, HWND, ICopyProgress* pProgress,
                                                      DWORD& eErr, CStringW& sErr) {
    SetProgress(pProgress);
    GoogleSignInSettings settings;
    if (!GoogleReadSignInSettings(settings, eErr, sErr))
        return false;
    const CStringW& apiHost = settings.apiHost;
    // The record's URL may name the API host with a port of its own (a private deployment).
    CStringA apiHostPort = NerWideToUtf8(apiHost);
    {
        CNerUrl url;
        // An empty or unreadable URL leaves the host from the settings in place.
        if (!conn.m_sUrl.IsEmpty() && url.Parse(conn.m_sUrl.GetString()) && url.GetHostNameLength() != 0) {
            apiHostPort = NerWideToUtf8(CStringW(url.GetHostName()));
            if (url.GetPort() != 0 && url.GetPort() != 443)
                apiHostPort.AppendFormat(":%d", static_cast<int>(url.GetPort()));
        }
    }
    KrOAuth2Redirect redirect;
    if (!GoogleSignInConsent(settings, u"https://www.googleapis.com/auth/drive", kGDriveCallbackPort,
                             redirect, pProgress, eErr, sErr)) {
        NerMainLog().Write(u"=== GoogleDriveCommonFileSys::GetCredentialsFromUser: ret err=" + sErr + u"\n", true);
        return false;
    }
    NerMainLog().Write(u"=== GoogleDriveCommonFileSys::GetCredentialsFromUser: received an authorization code\n", true);
    CStringA access;
    if (!GoogleTradeSignInCode(settings, redirect, conn, pProgress, access, eErr, sErr))
        return false;
    NerMainLog().Write(u"=== GoogleDriveCommonFileSys::GetCredentialsFromUser: received a refresh token\n", true);
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sReqHeadersA = "Authorization: Bearer " + access + "\r\n";
    NerHttpConnParams apiParams;
    apiParams.m_sUrl = u"https://" + NerUtf8ToWide(apiHostPort) + u"/drive/v3/files/root?fields=id,permissions(displayName)";
    apiParams.m_bUseProxy = conn.m_bUseProxy;
    if (!NerHttpDoTxnAndClose(txn, apiParams, pProgress, eErr, sErr))
        return false;
    CStringA rootId;
    CStringW display;
    {
        CNerStreamPtr in;
        NerOpenStringReadStream(&txn.m_sRespBodyA, in);
        // The callback gets a member's name and the first character of its value. It returns 1
        // when it has read the value, 0 when it leaves it to the reader, and -1 on failure.
        // Testing the first character keeps a value of an unexpected type, such as null, from
        // being read as a string.
        const bool read = GoogleReadJsonObject(
            *in,
            [&](const CStringA& name, char c) -> int {
                if (name == "id" && (c == '"' || c == '\''))
                    return in->JsonReadStringA(false, rootId, eErr, sErr) ? 1 : -1;
                if (name != "permissions" || c != '[')
                    return 0;
                return GoogleReadJsonArray(
                           *in,
                           [&](const CStringA&, char e) -> int {
                               if (e != '{')
                                   return 0;
                               return GoogleReadJsonObject(
                                          *in,
                                          [&](const CStringA& n, char f) -> int {
                                              if (n == "displayName" && (f == '"' || f == '\''))
                                                  return in->JsonReadStringW(false, display, eErr, sErr) ? 1 : -1;
                                              return 0;
                                          },
                                          eErr, sErr)
                                          ? 1
                                          : -1;
                           },
                           eErr, sErr)
                           ? 1
                           : -1;
            },
            eErr, sErr);
        // Makes sure a failure carries an error code, since callers may look at eErr as well as at
        // the result.
        if (!read) {
            if (eErr == 0)
                eErr = kNerErrKindGeneral;
            return false;
        }
        eErr = 0;
    }
    // The display name is made fit for a file name and its spaces become underscores: "Team Files"
    // with root id 0AB gives the user id "Team_Files-0AB". The root id keeps two accounts with
    // equal display names apart.
    CStringW valid;
    bool changed = false;
    NerMakeValidFileName(valid, display, true, false, changed);
    valid.ReplaceChar(u' ', u'_');
    conn.m_sUserIdKeyA = rootId;
    conn.m_sUserID = valid + u"-" + NerUtf8ToWide(rootId);
    // The host is stored with its port, so a later sign-in with this record reads the same host
    // back from the URL.
    conn.m_sUrl = GetFsString(kKrPropUrlPrefix) + NerUtf8ToWide(apiHostPort);
    conn.m_bBadCerts = false;
    NerMainLog().Write(u"=== GoogleDriveCommonFileSys::GetCredentialsFromUser: Got sUserID=" + conn.m_sUserID + u"\n", true);
    return true;
}

// A record stands for exactly one server, itself, so no request is made and the call cannot fail.
bool GoogleDriveCommonFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                                           ICopyProgress* pProgress, DWORD&, CStringW&) {
    m_Conn = conn;
    SetProgress(pProgress);
    servers.RemoveAll();
    servers.AddTail(conn);
    return true;
}

bool GoogleDriveCommonFileSys::GetFreeDiskSpace(const CStringW&, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                                LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = "/drive/v3/about?fields=storageQuota";
    GoogleStorageQuota quota;
    if (!GDriveJsonRequest(0, txn, quota, eErr, sErr))
        return false;
    // A negative limit stands for an account without one and is reported as the largest 64-bit
    // number. Usage may exceed the limit: limit 100 and usage 120 give -20, which is reported as 0
    // free.
    nTotal = quota.limit < 0 ? INT64_MAX : quota.limit;
    const int64_t free = nTotal - quota.usage;
    nFree = nFreeToCaller = free > 0 ? free : 0;
    return true;
}

// Resolves a path by asking the service, with one search per component and without the cache
// store. "/a/b" splits into "", "a" and "b" and costs two requests, each searching below the item
// found before it.
bool GoogleDriveCommonFileSys::LookupPath(const CStringW& sPath, GoogleDriveItem& item, NerFileInfo& info,
                                          DWORD& eErr, CStringW& sErr) {
    info.Clear();
    item.Clear();
    if (m_sAccountIdA.IsEmpty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!m_sAccountIdA.IsEmpty()", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty root ID");
    }
    // The root is made up here without a request; for an empty path this item and the folder mark
    // are the whole answer.
    item.id = m_sAccountIdA;
    item.mimeType = kGDriveFolderMime;
    info.SetIsFolder();
    bool sawEmpty = false;
    int at = 0;
    for (;;) {
        int end = sPath.FindChar(u'/', at);
        const bool last = end < 0;
        if (last)
            end = sPath.GetLength();
        const CStringW part = sPath.Mid(at, end - at);
        // One empty component is accepted, the one before a leading slash. "" names the root,
        // while "/" and "/a//b" contain a second empty component and fail.
        if (part.IsEmpty()) {
            if (sawEmpty) {
                sErr.Format(u"empty path component in path '%s'", sPath);
                eErr = kNerErrKindGeneral;
                return false;
            }
            sawEmpty = true;
            if (last)
                return true;
        } else {
            DWORD e2 = 0;
            CStringW s2;
            // A name that listings leave out is reported as not found without a request, so a path
            // cannot reach an item that no listing shows.
            if (!KrCheckListedName(part, e2, s2)) {
                item.Clear();
                info.Clear();
                sErr.Format(u"item '%s' not found", part);
                eErr = kNerErrKindNotFound;
                return false;
            }
            NerHttpTxn txn;
            txn.m_sVerbA = "GET";
            // A Drive folder may hold several items of the same name. The order puts the most
            // recently modified first, and the head of the list is the one taken.
            txn.m_sUriA = CStringA("/drive/v3/files?fields=files(") + kGDriveItemFields + ")&q=" +
                          EscapeQuery(ParentClause(item.id) + " AND name = " + QuotedName(part) + " AND trashed=false") +
                          "&orderBy=" + EscapeQuery("modifiedTime desc, modifiedByMeTime desc");
            GoogleFilesList list;
            if (!GDriveJsonRequest(0, txn, list, eErr, sErr)) {
                info.Clear();
                return false;
            }
            if (list.items.GetCount() == 0) {
                item.Clear();
                info.Clear();
                sErr.Format(u"item '%s' not found", part);
                eErr = kNerErrKindNotFound;
                return false;
            }
            item = list.items.GetHead();
        }
        if (last)
            break;
        at = end + 1;
    }
    // Google's own document types may come without a size. The stub has to be applied before
    // FillInfo, which builds the file record from the item.
    if (!item.IsFolder() && item.size < 0)
        GoogleApplyStub(item);
    if (!item.FillInfo(info, eErr, sErr)) {
        sErr = u"quick: " + sErr;
        return false;
    }
    info.m_sName = item.name;
    return true;
}

// Lists a folder straight from the service, page by page. If a later page fails, the entries of
// earlier pages are still in items, so callers must go by the result.
bool GoogleDriveCommonFileSys::QuickListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                                            CStringW& sErr) {
    items.RemoveAll();
    GoogleDriveItem folder;
    NerFileInfo info;
    if (!LookupPath(sPath, folder, info, eErr, sErr)) {
        sErr = u"quick, lookup parent: " + sErr;
        return false;
    }
    const CStringA base = CStringA("/drive/v3/files?fields=nextPageToken,files(") + kGDriveItemFields + ")&q=" +
                          EscapeQuery(ParentClause(folder.id) + " AND trashed=false") + "&prettyPrint=false";
    CStringA token;
    // The end is told by a missing nextPageToken and not by an empty page, since a page without
    // items may still be followed by others.
    do {
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        txn.m_sUriA = base;
        if (!token.IsEmpty())
            txn.m_sUriA += "&pageToken=" + EscapeQuery(token);
        GoogleFilesList list;
        if (!GDriveJsonRequest(0, txn, list, eErr, sErr)) {
            sErr = u"quick listing items: " + sErr;
            return false;
        }
        for (POSITION pos = list.items.GetHeadPosition(); pos != nullptr;) {
            GoogleDriveItem& it = list.items.GetNext(pos);
            if (!it.IsFolder() && it.size < 0)
                GoogleApplyStub(it);
            DWORD e2 = 0;
            CStringW s2;
            // A refused name costs just that entry and a message; a failure to convert an item, in
            // contrast, fails the whole listing.
            if (!KrCheckListedName(it.name, e2, s2)) {
                Message(2, u"Google Drive item left out: " + s2);
                continue;
            }
            NerFileInfo fi;
            if (!it.FillInfo(fi, eErr, sErr)) {
                sErr = u"quick, converting item: " + sErr;
                return false;
            }
            fi.m_sName = it.name;
            items.AddTail(fi);
        }
        token = list.nextPageToken;
    } while (!token.IsEmpty());
    return true;
}

// Removes the account's own permission on an item, so that a shared item it may not delete
// disappears from its view while others keep it. Two requests are needed because the permission is
// addressed by the user's permissionId, which is asked for first.
bool GoogleDriveCommonFileSys::UnsubscribeItem(const GoogleDriveItem& item, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = "/drive/v3/about?fields=user";
    if (!GDriveRequest(0, txn, eErr, sErr)) {
        sErr = u"query user.permissionId: " + sErr;
        return false;
    }
    CStringA permission;
    CNerStreamPtr in;
    NerOpenStringReadStream(&txn.m_sRespBodyA, in);
    if (!GoogleReadJsonObject(
            *in,
            [&](const CStringA& name, char c) -> int {
                if (name != "user" || c != '{')
                    return 0;
                return GoogleReadJsonObject(
                           *in,
                           [&](const CStringA& n, char d) -> int {
                               if (n == "permissionId" && (d == '"' || d == '\''))
                                   return in->JsonReadStringA(false, permission, eErr, sErr) ? 1 : -1;
                               return 0;
                           },
                           eErr, sErr)
                           ? 1
                           : -1;
            },
            eErr, sErr))
        return false;
    // With an empty id the DELETE below would address the item's permission collection instead of
    // one permission.
    if (permission.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty user.permissionId");
    NerHttpTxn del;
    del.m_sVerbA = "DELETE";
    del.m_sUriA = "/drive/v3/files/" + item.id + "/permissions/" + permission;
    if (!GDriveRequest(0, del, eErr, sErr)) {
        sErr = u"delete permission: " + sErr;
        return false;
    }
    return true;
}

// Deletes the item itself if it has at most one parent or the parent is not known; otherwise it
// only takes the item out of that one folder. An item in folders A and B that is deleted in A gets
// removeParents=A and stays in B.
bool GoogleDriveCommonFileSys::DeleteById(const GoogleDriveItem& item, const CStringA& sParentId, DWORD& eErr,
                                          CStringW& sErr) {
    NerHttpTxn txn;
    if (item.parents.size() < 2 || sParentId.IsEmpty()) {
        txn.m_sVerbA = "DELETE";
        txn.m_sUriA = "/drive/v3/files/" + item.id;
        if (GDriveRequest(0, txn, eErr, sErr))
            return true;
        // Gone already (another client, or a cache behind the service): that is what was asked.
        // Every other failure is the call's, and the item stays.
        if (txn.m_nStatus == 404 && txn.m_sRespBodyA.Find("notFound") >= 0) {
            eErr = 0;
            sErr.Empty();
            return true;
        }
        // The account may see the item but not delete it, so giving up its own access counts as
        // the deletion. If that fails too, the caller gets the error of the second attempt.
        if (txn.m_nStatus == 403 && txn.m_sRespBodyA.Find("insufficientFilePermissions") >= 0) {
            if (UnsubscribeItem(item, eErr, sErr))
                return true;
            sErr = u"failed to unsubscribe from item: " + sErr;
        }
        return false;
    }
    txn.m_sVerbA = "PATCH";
    txn.m_sUriA = "/drive/v3/files/" + item.id + "?removeParents=" + sParentId;
    return GDriveRequest(0, txn, eErr, sErr);
}

// Finds the item in the cache store, deletes it at the service, then updates the store. The block
// ends before the request so that the process-wide cache lock is not held during network traffic;
// item and parent are copies and outlive it. The store pointer is not kept, but fetched again
// under the new lock.
bool GoogleDriveCommonFileSys::DeleteItem(const CStringW& sPath, bool bFoldersAllowed, DWORD& eErr, CStringW& sErr) {
    const CStringW rel = GetRelativePath(sPath);
    GoogleDriveItem item, parent;
    {
        GoogleDriveCacheLock lock;
        bool found = false;
        GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr);
        if (store == nullptr || !store->LookupPath(RootId(), rel, item, eErr, sErr))
            return false;
        if (!bFoldersAllowed && item.IsFolder())
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"refusing to delete folder as file");
        // The parent matters only for an item with several. Otherwise parent.id stays empty, and
        // DeleteById then deletes the item itself.
        if (item.parents.size() >= 2) {
            CStringW parentPath;
            NerGetParentPath(parentPath, rel);
            // The store knows the root as ""; "/" would be split into empty components, which name
            // nothing.
            if (parentPath == u"/")
                parentPath.Empty();
            if (!store->LookupPath(RootId(), parentPath, parent, eErr, sErr))
                return false;
        }
    }
    if (!DeleteById(item, parent.id, eErr, sErr))
        return false;
    // The store learns it now; a link removed from one parent comes back with its next change.
    GoogleDriveCacheLock lock;
    // The service has already deleted the item, so a stop while waiting for the lock does not make
    // the call fail; the store then learns of the deletion from the changes feed.
    bool found = false;
    if (GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr))
        store->RemoveItem(RootId(), item);
    return true;
}

// Gathers all changes since the checkpoint into one list. sNewCheckpoint is written only after the
// last page, so a failed call leaves the caller's value as it was and the same changes can be
// asked for again.
bool GoogleDriveCommonFileSys::ListChanges(const CStringA& sCheckpoint, GoogleChangesList& changes,
                                           CStringA& sNewCheckpoint, DWORD& eErr, CStringW& sErr) {
    if (sCheckpoint.IsEmpty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!sCheckpoint.IsEmpty()", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty cache checkpoint ID");
    }
    // Each round of this loop reads the feed from sCheckpoint again. The failure count spans the
    // whole call and is not reset by pages that succeed.
    for (int failures = 0;;) {
        changes = GoogleChangesList();
        bool failed = false;
        for (;;) {
            NerHttpTxn txn;
            txn.m_sVerbA = "GET";
            // The first page is asked for with the checkpoint, later ones with the nextPageToken
            // of the page before. The same record is passed for each page, so the loop relies on
            // the reader to add to the changes and to renew that token; it ends when the token is
            // empty.
            txn.m_sUriA = "/drive/v3/changes?pageToken=" +
                          EscapeQuery(changes.nextPageToken.IsEmpty() ? sCheckpoint : changes.nextPageToken) +
                          TeamListQuery() + "&restrictToMyDrive=true&prettyPrint=false&includeRemoved=true"
                          "&fields=nextPageToken,newStartPageToken,changes(fileId,type,removed,file(" +
                          kGDriveItemFields + "))";
            if (!GDriveJsonRequest(kGDriveReqNo5xxRetry, txn, changes, eErr, sErr)) {
                // Drops the pages read so far; since the next round starts at the checkpoint,
                // keeping them would list their changes twice.
                changes = GoogleChangesList();
                sErr = u"changes.list: " + sErr;
                // Only server errors lead to a new start. Other failures have been through
                // GDriveRequest's own retries where those apply, and are final.
                if (txn.m_nStatus < 500 || txn.m_nStatus > 599)
                    return false;
                if (++failures >= kMaxStartOvers) {
                    sErr = u"Get changes: too many backend errors, stop after: " + sErr;
                    return false;
                }
                // The sleep itself does not look for a stop; the next GDriveRequest does so before
                // it sends.
                NerSleepMs(m_nStartOverMs);
                Message(2, u"Get changes: start over after backend error: " + sErr);
                failed = true;
                break;
            }
            if (changes.nextPageToken.IsEmpty())
                break;
        }
        if (failed)
            continue;
        // Without this token the next refresh would have no point to continue from, so a feed that
        // ends without it counts as failed.
        if (changes.newStartPageToken.IsEmpty())
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing newStartPageToken at the end of changes");
        sNewCheckpoint = changes.newStartPageToken;
        return true;
    }
}

} // namespace NER
