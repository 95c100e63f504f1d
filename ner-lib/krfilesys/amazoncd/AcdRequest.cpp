// Tokens, endpoints and the request routine of Amazon Cloud Drive.
#include "krfilesys/amazoncd/AcdRequest.h"

#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/formats/ner-json2.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Access tokens by root folder id; entries are never removed, an empty one is refreshed.
std::mutex g_tokenLock;

// Makes an empty entry when the id is new, so a lookup doesn't fail and "no token yet" reads the
// same as "token dropped". The caller must hold g_tokenLock. The returned reference outlives later
// insertions, because a std::map does not move its entries.
CStringA& TokenOf(const CStringA& sRootId) {
    static std::map<std::string, CStringA> entries;
    return entries[std::string(sRootId.GetString())];
}

// Empties the entry instead of erasing it, so the next GetAccessToken(false) for this id finds it
// empty and asks for a new token.
void DropToken(const CStringA& sRootId) {
    std::lock_guard<std::mutex> lock(g_tokenLock);
    TokenOf(sRootId).Empty();
}

// The string members of one object into the fields the picker names; others skipped.
template <class Pick>
bool ReadStrings(CNerStream& s, Pick pick, DWORD& eErr, CStringW& sErr) {
    // ch carries the next significant character from one reader call to the next: after the colon
    // it is the first character of the value, after a value it is the comma or the closing brace.
    // Each step below relies on the one before having left it so.
    BYTE ch = 0;
    if (!s.JsonExpectChar('{', ch, eErr, sErr))
        return false;
    // An empty object has no name to read, so it is done before the loop, which expects one at
    // once.
    if (ch == '}')
        return s.JsonSkipWhitespace(ch, false, eErr, sErr);
    for (;;) {
        CStringA name;
        if (!s.JsonReadName(false, name, eErr, sErr) || !s.JsonExpectChar(':', ch, eErr, sErr))
            return false;
        // Only a quoted value goes into a field. With "message": null or "message": 5 the pointer
        // is null, the value is skipped like that of an unknown name, and the field keeps what it
        // had.
        CStringA* field = (ch == '"' || ch == '\'') ? pick(name) : nullptr;
        const bool ok = field != nullptr ? s.JsonReadStringA(false, *field, eErr, sErr) : s.JsonSkipValue(0, eErr, sErr);
        if (!ok || !s.JsonSkipWhitespace(ch, false, eErr, sErr))
            return false;
        if (ch == '}')
            return true;
        if (ch != ',')
            return s.JsonUnexpectedChar(static_cast<char>(ch), eErr, sErr);
        // Steps over the comma and on to the next name; without it the name reader would start at
        // the comma.
        if (!s.JsonSkipWhitespace(ch, true, eErr, sErr))
            return false;
    }
}

// Reads from a copy, as the stream is opened on a string it can write to. Errors go into locals
// and are dropped, so a body that is no JSON object, such as an HTML page, gives plain false and
// leaves the caller's error untouched. Fields filled before a failure stay filled, so the result
// is to be tested before they are used.
template <class Pick>
bool ReadStringsOf(const CStringA& body, Pick pick) {
    CStringA text = body;
    CNerStreamPtr s;
    NerOpenStringReadStream(&text, s);
    DWORD e = 0;
    CStringW m;
    return ReadStrings(*s, pick, e, m);
}

// The old header goes first because one transaction passes here again on each retry; adding alone
// would send two Authorization headers, the stale token among them.
void SetBearer(NerHttpTxn& txn, const CStringA& sToken) {
    txn.m_reqHeaders.RemoveKey("authorization");
    txn.m_reqHeaders.Add("Authorization", "Bearer " + sToken);
}

// A text may parse and still name no host, and nothing can be connected to then, so both are asked
// for.
bool ParseUrl(const CStringA& sUrl, CNerUrl& url) {
    return url.Parse(NerUtf8ToWide(sUrl).GetString()) && url.GetHostNameLength() > 0;
}

} // namespace

AcdSettings AcdSettings::Load() {
    AcdSettings s;
    s.m_sApiUrl = KrServiceDefaultA(kKrAcdApiUrl);
    s.m_sAuthPage = KrServiceDefaultA(kKrAcdAuthPage);
    s.m_sTokenUrl = KrServiceDefaultA(kKrAcdTokenUrl);
    s.m_sClientId = KrServiceDefaultA(kKrAcdClientId);
    s.m_sClientSecret = KrServiceDefaultA(kKrAcdClientSecret);
    s.m_sRedirectUri = KrServiceDefaultA(kKrAcdRedirectUri);
    return s;
}

// The order of the rows decides which setting is named when several are empty: with the client id
// and the token URL both missing, the message names the client id. The rows hold references to the
// members, so they see the current values without copying the secret.
bool AcdSettings::CheckRegistration(DWORD& eErr, CStringW& sErr) const {
    const struct {
        const CStringA& value;
        const char16_t* name;
    } rows[] = {{m_sClientId, kKrAcdClientId},     {m_sClientSecret, kKrAcdClientSecret},
                {m_sRedirectUri, kKrAcdRedirectUri}, {m_sAuthPage, kKrAcdAuthPage},
                {m_sTokenUrl, kKrAcdTokenUrl},       {m_sApiUrl, kKrAcdApiUrl}};
    for (const auto& row : rows)
        if (row.value.IsEmpty())
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           CStringW(u"Amazon Cloud Drive is not set up: the setting ") + row.name + u" is empty");
    return true;
}

AcdClient::AcdClient() = default;

AcdClient::~AcdClient() { CloseAll(true); }

int64_t AcdClient::Now() const { return m_pNow != nullptr ? m_pNow() : static_cast<int64_t>(std::time(nullptr)); }

// The one place where the parameters of the API, content and storage connections are made, so TLS
// and the extra trust file apply to the three alike. The port comes from the caller, who has
// already replaced 0 by 443.
NerHttpConnParams AcdClient::Params(const CStringA& sHost, uint16_t nPort) const {
    NerHttpConnParams p;
    p.m_sHostA = sHost;
    p.m_nPort = nPort;
    p.m_bHttps = true;
    p.m_bUseWinInet = false;
    p.m_bUseProxy = m_bUseProxy;
    p.m_nConnectAttempts = 5;
    p.m_sTrustFile = m_sTrustFile;
    return p;
}

// The open request belongs to one of the connections, so it is closed before them. The bound names
// are emptied too, which makes the next Bind connect again even within the 10 s.
void AcdClient::CloseAll(bool bDrop) {
    m_hRequest.Close();
    m_api.Close(bDrop);
    m_content.Close(bDrop);
    m_sContentBound.Empty();
    m_storage.Close(bDrop);
    m_sStorageBound.Empty();
}

// Runs on another thread while a request may be in progress, so it only closes the sockets, which
// makes a blocked call fail. The request handle and the bound names are left to the thread that
// uses the client.
void AcdClient::AbortPendingIo() {
    m_api.CloseSocket();
    m_content.CloseSocket();
    m_storage.CloseSocket();
}

CStringA AcdAuthority(const CStringA& sUrl, CStringA* pPath) {
    CNerUrl url;
    if (!ParseUrl(sUrl, url))
        return CStringA();
    if (pPath != nullptr)
        *pPath = NerWideToUtf8(url.GetPathAndExtra());
    CStringA out = NerWideToUtf8(CStringW(url.GetHostName()));
    out.MakeLower();
    out.AppendFormat(":%u", url.GetPort() != 0 ? url.GetPort() : 443u);
    return out;
}

// The lock is held across the refresh request. A second thread wanting a token waits for it and
// then finds the new token in the table, but threads of other accounts wait as well. A failure is
// reported as kind 2, which tells the caller that signing in again is needed.
bool AcdClient::GetAccessToken(bool bForce, CStringA& sToken, DWORD& eErr, CStringW& sErr) {
    std::lock_guard<std::mutex> lock(g_tokenLock);
    CStringA& entry = TokenOf(m_sRootId);
    if (!bForce && !entry.IsEmpty()) {
        sToken = entry;
        return true;
    }
    // Emptied before the refresh is tried, so that a forced refresh that fails does not leave the
    // old token for others to take.
    entry.Empty();
    if (m_sRefreshToken.IsEmpty())
        return NerFail(eErr, sErr, 2, u"Saved Tokens rejected, re-Browse with new OAuth: No Refresh Token");
    NerHttpConnParams params;
    params.m_sUrl = NerUtf8ToWide(m_settings.m_sTokenUrl);
    params.m_bUseProxy = m_bUseProxy;
    params.m_sTrustFile = m_sTrustFile;
    CStringA expires;
    BYTE invalid = 0;
    // The empty argument is the authorization code: without one the refresh token is what is
    // traded. The new access token is written straight into the table entry, hence the emptying on
    // failure, which removes whatever a failed exchange may have put there.
    if (!KrOAuth2RequestToken(params, m_settings.m_sClientId, m_settings.m_sClientSecret, m_settings.m_sRedirectUri,
                              CStringA(), m_sRefreshToken, entry, expires, invalid, m_pProgress, eErr, sErr)) {
        entry.Empty();
        eErr = 2;
        sErr = u"Saved Tokens rejected, re-Browse with new OAuth: " + sErr;
        return false;
    }
    sToken = entry;
    return true;
}

// Needs a token from the caller and does not refresh it: a 401 comes back as kind 2, and Connect
// decides on a second try. It runs before m_bConnected is set and uses a connection of its own,
// since the metadata host is only known from its reply.
bool AcdClient::GetMetadataEndPoint(const CStringA& sToken, DWORD& eErr, CStringW& sErr) {
    NerHttpConnParams params;
    params.m_sUrl = NerUtf8ToWide(m_settings.m_sApiUrl + "/drive/v1/account/endpoint");
    params.m_bUseProxy = m_bUseProxy;
    params.m_nConnectAttempts = 5;
    params.m_sTrustFile = m_sTrustFile;
    NerHttpTxn txn;
    for (;;) {
        // A repeated pass must not see the status, headers or body of the last one, so the
        // transaction is built anew each time.
        txn.Reset();
        txn.m_sVerbA = "GET";
        txn.m_sReqHeadersA = "Accept: application/json\r\n";
        SetBearer(txn, sToken);
        if (NerHttpDoTxnAndClose(txn, params, m_pProgress, eErr, sErr))
            break;
        if (txn.m_nStatus == 401) {
            eErr = 2;
            sErr = u"Getting Endpoint Auth: " + sErr;
            return false;
        }
        // Only throttling (429) and a service that is briefly unavailable (503) are waited out.
        // Another failure, a broken connection included, goes to the caller at once.
        if (txn.m_nStatus == 429 || txn.m_nStatus == 503) {
            if (!m_retry.WaitBeforeRetry("GET", sErr, eErr, sErr)) {
                m_bGaveUp = true;
                return false;
            }
            continue;
        }
        sErr = u"Getting Endpoint: " + sErr;
        return false;
    }
    CStringA meta, content;
    CStringA body = txn.m_sRespBodyA;
    CNerStreamPtr s;
    NerOpenStringReadStream(&body, s);
    if (!AmazonEndpointReader(meta, content, *s, eErr, sErr)) {
        sErr = u"Parsing Root Folder: " + sErr;
        return false;
    }
    CNerUrl url;
    if (!ParseUrl(meta, url))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"failed to parse metadataUrl");
    CStringA path = NerWideToUtf8(url.GetPathAndExtra());
    // Request URIs are made by appending "/nodes/..." to this path, so "/drive/v1/" is kept as
    // "/drive/v1"; otherwise they would hold a double slash.
    if (path.GetLength() > 0 && path[path.GetLength() - 1] == '/')
        path = path.Left(path.GetLength() - 1);
    // Both URLs are checked before any member is set, so a bad reply leaves the earlier endpoints
    // as they were.
    if (AcdAuthority(content).IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"failed to parse contentUrl");
    m_sMetadataPath = path;
    m_sContentUrl = content;
    // AcdSendRecv compares redirect targets with this value to decide whether the token may go
    // along, so it has to come from the same reply as the content URL.
    m_sContentAuthority = AcdAuthority(content);
    // The service's own port, TLS always: a URL that names plain HTTP does not lower it.
    m_apiParams = Params(NerWideToUtf8(CStringW(url.GetHostName())), url.GetPort() != 0 ? url.GetPort() : 443);
    m_api.Close(false);
    return m_api.Connect(m_apiParams, m_pProgress, eErr, sErr);
}

namespace {

// Opens or reuses a transfer connection to the URL's host: reused for the same host:port while
// it was used less than 10 s ago.
bool Bind(AcdClient& c, NerHttpConnection& conn, NerHttpConnParams& params, CStringA& sBound, int64_t& tUsed,
          const CStringA& sUrl, CStringA& sPath, DWORD& eErr, CStringW& sErr) {
    // The path is emptied first, so a failure leaves no path of an earlier URL with the caller.
    sPath.Empty();
    CNerUrl url;
    if (!ParseUrl(sUrl, url))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"failed to parse URL");
    sPath = NerWideToUtf8(url.GetPathAndExtra());
    const CStringA host = NerWideToUtf8(CStringW(url.GetHostName()));
    const uint16_t port = url.GetPort() != 0 ? url.GetPort() : 443;
    CStringA bound = host;
    bound.AppendFormat(":%u", port);
    // With a last use at second 100, a call at 109 reuses the connection and one at 110 makes a
    // new one. AcdSendRecv also moves the time forward after each good reply, so a long transfer
    // counts from its end.
    if (conn.m_bConnected && bound == sBound && c.Now() - tUsed < 10) {
        tUsed = c.Now();
        return true;
    }
    conn.Close(false);
    // Cleared before the attempt and set after it, so a failed connect leaves no name that a later
    // call could match.
    sBound.Empty();
    params = c.Params(host, port);
    if (!conn.Connect(params, c.m_pProgress, eErr, sErr))
        return false;
    sBound = bound;
    tUsed = c.Now();
    return true;
}

} // namespace

bool AcdClient::ConnectContent(const CStringA& sUrl, CStringA& sPath, DWORD& eErr, CStringW& sErr) {
    return Bind(*this, m_content, m_contentParams, m_sContentBound, m_tContentUsed, sUrl, sPath, eErr, sErr);
}

bool AcdClient::ConnectStorage(const CStringA& sUrl, CStringA& sPath, DWORD& eErr, CStringW& sErr) {
    return Bind(*this, m_storage, m_storageParams, m_sStorageBound, m_tStorageUsed, sUrl, sPath, eErr, sErr);
}

// Members in any order and unknown ones are accepted, but both URLs must be there and not empty. A
// stream that ends early is turned into bad data, so the caller sees a truncated reply and not a
// mere end of stream.
bool AmazonEndpointReader(CStringA& sMetadataUrl, CStringA& sContentUrl, CNerStream& s, DWORD& eErr,
                          CStringW& sErr) {
    auto pick = [&](const CStringA& name) -> CStringA* {
        return name == "contentUrl" ? &sContentUrl : name == "metadataUrl" ? &sMetadataUrl : nullptr;
    };
    if (!ReadStrings(s, pick, eErr, sErr)) {
        if (eErr == kNerStreamEnd)
            return NerFail(eErr, sErr, kNerErrKindBadData, u"truncated reply");
        return false;
    }
    if (sContentUrl.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing contentUrl");
    if (sMetadataUrl.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing metadataUrl");
    return true;
}

// Tries three forms in turn and stops at the first that gives text.
// {"error":"denied","error_description":"too old"} gives ": (denied) , too old". The text starts
// with its own punctuation because AcdSendRecv appends it to the error it already has.
bool AcdGetErrorText(const NerHttpTxn& txn, CStringW& sText) {
    sText.Empty();
    CStringA message;
    if (ReadStringsOf(txn.m_sRespBodyA, [&](const CStringA& n) { return n == "message" ? &message : nullptr; }) &&
        !message.IsEmpty())
        sText = u": " + NerUtf8ToWide(message);
    if (sText.IsEmpty()) {
        CStringA error, description;
        if (ReadStringsOf(txn.m_sRespBodyA, [&](const CStringA& n) {
                return n == "error" ? &error : n == "error_description" ? &description : nullptr;
            })) {
            if (!error.IsEmpty())
                sText = u": (" + NerUtf8ToWide(error) + u") ";
            if (!description.IsEmpty())
                sText += u", " + NerUtf8ToWide(description);
        }
    }
    // The length is tested before the first character is read, as the body may be empty. A longer
    // page is left out of the message.
    if (sText.IsEmpty() && txn.m_sRespBodyA.GetLength() < 40 && txn.m_sRespBodyA.GetLength() > 0 &&
        txn.m_sRespBodyA[0] == '<')
        sText = u", " + NerUtf8ToWide(txn.m_sRespBodyA);
    return !sText.IsEmpty();
}

// Each pass takes the current token, sends, and then either returns or changes one thing
// (connection, token or time waited) and goes round again. Redirects, refreshed tokens and waits
// share the one count of passes. On failure eErr and sErr hold the last error, with the service's
// own text added when it gave any.
bool AcdSendRecv(AcdClient& c, int flags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    const bool content = (flags & kAcdContent) != 0;
    NerHttpConnection* conn = content ? &c.m_content : &c.m_api;
    if (!content && !c.m_bConnected && !c.m_api.m_bConnected) {
        DWORD e = 0;
        CStringW m;
        // The outcome is dropped on purpose: the send below goes over the same connection, and its
        // result is the one the caller gets.
        c.m_api.Connect(c.m_apiParams, c.m_pProgress, e, m);
    }
    // Plain means that the whole request and reply lie in the transaction, so it can be sent again
    // from here. A streamed body has partly left the caller's hands and cannot be replayed, so
    // such a request waits or drops the token as needed and then returns an error for the caller
    // to start over.
    const bool plain = txn.m_nBodyKind == 0 && txn.m_nRespBodyMode == 0;
    // Turned off so that the 302 arrives here. Followed inside the transport, the request could
    // take the bearer header to the storage host.
    if (content && txn.m_sVerbA.CompareNoCase("GET") == 0)
        txn.m_bFollowRedirects = false;
    // A handle left from an earlier request must not be mixed up with this one. For a streamed
    // transfer it stays, since with kAcdFinish it is the very request whose reply is awaited.
    if (plain)
        c.m_hRequest.Close();
    bool redirected = false;
    for (int pass = 0;;) {
        if (c.m_pProgress != nullptr && c.m_pProgress->CheckStop(eErr, sErr))
            return false;
        CStringA token;
        if (!redirected && !c.GetAccessToken(false, token, eErr, sErr))
            return false;
        // The pass count is raised before sending, so 289 sends are allowed and the 290th pass
        // ends here. sErr still holds the error of the last send, and the note is added to it.
        if (++pass > kAcdAttempts) {
            sErr += u"; AcdSendRecv: too many retries";
            if (c.m_pProgress != nullptr)
                c.m_pProgress->Message(2, sErr);
            return false;
        }
        // After a redirect the headers were settled by the redirect branch. Setting the bearer
        // here again would give the token to a storage host.
        if (!redirected) {
            if (c.m_sUserId.IsEmpty())
                c.m_sRefreshToken.Empty();
            SetBearer(txn, token);
        }
        eErr = 0;
        sErr.Empty();
        const bool ok = (flags & kAcdFinish) != 0 ? conn->FinishTxn(c.m_hRequest, txn, eErr, sErr)
                                                  : conn->SendRecv(c.m_hRequest, txn, eErr, sErr);
        if (plain)
            c.m_hRequest.Close();
        // A 302 counts whether or not the transport called the transaction good; other 3xx codes
        // count only when it did.
        if (txn.m_nStatus == 302 || (ok && txn.m_nStatus / 100 == 3)) {
            const CStringA location = txn.GetRespHeader("location");
            if (location.IsEmpty()) {
                CStringW m;
                m.Format(u"empty location on download redirect: %S %S", txn.m_sVerbA.GetString(),
                         txn.m_sUriA.GetString());
                return NerFail(eErr, sErr, kNerErrKindGeneral, m);
            }
            // The bearer token is the account's: it goes to no host but the account's content
            // host, whatever the redirect names.
            const bool own = AcdAuthority(location) == c.m_sContentAuthority;
            if (!own)
                txn.m_reqHeaders.RemoveAll();
            CStringA path;
            if (!(own ? c.ConnectContent(location, path, eErr, sErr) : c.ConnectStorage(location, path, eErr, sErr)))
                return false;
            conn = own ? &c.m_content : &c.m_storage;
            txn.m_sUriA = path;
            // The transaction is used again for the new location, so the status, headers and body
            // of the redirect are cleared; a network failure on the next send is recognised by a
            // status of 0.
            txn.m_nStatus = 0;
            txn.m_respHeaders.RemoveAll();
            txn.m_sRespBodyA.Empty();
            redirected = true;
            continue;
        }
        if (ok) {
            c.m_bGaveUp = false;
            c.m_retry.ReportRecovered();
            if (conn == &c.m_content)
                c.m_tContentUsed = c.Now();
            if (conn == &c.m_storage)
                c.m_tStorageUsed = c.Now();
            // A download may have moved to the storage connection, so the caller has to read the
            // body from here and not assume the content connection.
            c.m_pReplied = conn;
            return true;
        }
        // The stop check writes into its own variables, so when the user stops, or the error is a
        // fatal one, the caller still gets the error of the request.
        DWORD stopErr = 0;
        CStringW stopText;
        if ((c.m_pProgress != nullptr && c.m_pProgress->CheckStop(stopErr, stopText)) ||
            NerIsFatalCopyError(eErr)) {
            c.CloseAll(true);
            return false;
        }
        // Status 0 means that no reply came. Until m_bRetryAllowed is set in Connect, such a
        // failure returns at once instead of waiting. The connections are dropped before the wait,
        // as their state is unknown.
        if (eErr == kNerErrKindNetwork && txn.m_nStatus == 0) {
            if (!c.m_bRetryAllowed)
                return false;
            c.CloseAll(true);
            if (!c.m_retry.WaitBeforeRetry(txn.m_sVerbA, sErr, eErr, sErr)) {
                c.m_bGaveUp = true;
                return false;
            }
            if (!plain)
                return NerFail(eErr, sErr, kNerErrKindNetwork, sErr);
            continue;
        }
        CStringW service;
        if (AcdGetErrorText(txn, service))
            sErr += service;
        const uint32_t status = txn.m_nStatus;
        // The token is emptied in the table and the loop goes round, where GetAccessToken finds
        // nothing and refreshes. A streamed request cannot go round, so it returns kind 12, and
        // the token is refreshed when the caller starts again.
        if (status == 401) {
            DropToken(c.m_sRootId);
            if (!plain)
                return NerFail(eErr, sErr, 12, sErr);
            continue;
        }
        // With kAcdNoRetry500 a 500 falls through to the plain return below, with the service's
        // text already in sErr, for the caller to interpret.
        if (status == 429 || status == 503 || (status == 500 && (flags & kAcdNoRetry500) == 0)) {
            if (!c.m_retry.WaitBeforeRetry(txn.m_sVerbA, sErr, eErr, sErr)) {
                c.m_bGaveUp = true;
                return false;
            }
            if (!plain)
                return NerFail(eErr, sErr, kNerErrKindNetwork, sErr);
            continue;
        }
        return false;
    }
}

namespace {

// The header lines are appended to those the caller has set, so the caller's must end in a line
// break, and a transaction sent through here twice would carry them twice. The body is parsed only
// after a good reply; a parse failure is reported in the same eErr and sErr.
template <class Read>
bool SendAndRead(AcdClient& c, int flags, NerHttpTxn& txn, Read read, DWORD& eErr, CStringW& sErr) {
    txn.m_sReqHeadersA += "Accept: application/json\r\nAccept-Encoding: gzip\r\n";
    if (!AcdSendRecv(c, flags, txn, eErr, sErr))
        return false;
    return read(txn.m_sRespBodyA);
}

} // namespace

bool AcdSendRecvNode(AcdClient& c, int flags, NerHttpTxn& txn, NerFileInfo& fi, DWORD& eErr, CStringW& sErr) {
    return SendAndRead(
        c, flags, txn, [&](const CStringA& b) { return AmazonReadNodeBody(b, fi, eErr, sErr); }, eErr, sErr);
}

bool AcdSendRecvNodeList(AcdClient& c, int flags, NerHttpTxn& txn, AmazonNodeList& list, DWORD& eErr,
                         CStringW& sErr) {
    return SendAndRead(
        c, flags, txn, [&](const CStringA& b) { return AmazonReadNodeListBody(b, list, eErr, sErr); }, eErr, sErr);
}

bool AcdSendRecvQuota(AcdClient& c, int flags, NerHttpTxn& txn, AmazonQuota& quota, DWORD& eErr, CStringW& sErr) {
    return SendAndRead(
        c, flags, txn, [&](const CStringA& b) { return AmazonReadQuotaBody(b, quota, eErr, sErr); }, eErr, sErr);
}

// The result includes its quotes, so it goes into a JSON text as it is: the name a"b becomes
// "a\"b".
bool AmazonNameToJson(const CStringW& sName, CStringA& sJson, DWORD& eErr, CStringW& sErr) {
    sJson.Empty();
    CNerStreamPtr s;
    NerOpenStringWriteStream(&sJson, s);
    return s->JsonWriteStringW(sName.GetString(), sName.GetLength(), '"', JsonFlagUtf8, eErr, sErr);
}

bool AcdClient::Rename(const CStringA& sNodeId, const CStringW& sName, NerFileInfo& fi, DWORD& eErr,
                       CStringW& sErr) {
    CStringA json;
    if (!AmazonNameToJson(sName, json, eErr, sErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"converting new name to json string: " + sErr);
    NerHttpTxn txn;
    txn.m_sVerbA = "PATCH";
    txn.m_sUriA = m_sMetadataPath + "/nodes/" + sNodeId;
    txn.m_sReqBodyA = "{ \"name\":" + json + " }";
    txn.m_sReqHeadersA = "Content-Type: application/json\r\n";
    return AcdSendRecvNode(*this, 0, txn, fi, eErr, sErr);
}

// A good HTTP status is not enough: the node in the reply must itself say TRASH, which the node
// reader leaves in m_sComment, or the move counts as failed.
bool AcdClient::Trash(const CStringA& sNodeId, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "PUT";
    txn.m_sUriA = m_sMetadataPath + "/trash/" + sNodeId;
    NerFileInfo fi;
    if (!AcdSendRecvNode(*this, 0, txn, fi, eErr, sErr))
        return false;
    if (fi.m_sComment != u"TRASH")
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"failed to move file to trash: node status intact");
    return true;
}

// The new parent is added before the old one is dropped, so the node has a parent at every moment.
// If the second request fails, it is left under both folders. Stopping is held off around the pair
// so that a user's stop does not fall between them, and EndNoStop is reached on failure too.
bool AcdClient::MoveNode(const CStringA& sNodeId, const CStringA& sOldParent, const CStringA& sNewParent,
                         NerFileInfo& fi, DWORD& eErr, CStringW& sErr) {
    if (m_pProgress != nullptr)
        m_pProgress->BeginNoStop();
    NerHttpTxn add;
    add.m_sVerbA = "PUT";
    add.m_sUriA = m_sMetadataPath + "/nodes/" + sNewParent + "/children/" + sNodeId;
    bool ok = AcdSendRecvNode(*this, 0, add, fi, eErr, sErr);
    if (ok) {
        NerHttpTxn drop;
        drop.m_sVerbA = "DELETE";
        drop.m_sUriA = m_sMetadataPath + "/nodes/" + sOldParent + "/children/" + sNodeId;
        ok = AcdSendRecvNode(*this, 0, drop, fi, eErr, sErr);
    }
    if (m_pProgress != nullptr)
        m_pProgress->EndNoStop();
    return ok;
}

// Storing an empty token has the effect of DropToken: the next request refreshes. Connect uses it
// in that way after a rejected token.
void AcdSetAccessTokenForTesting(const CStringA& sRootId, const CStringA& sToken) {
    std::lock_guard<std::mutex> lock(g_tokenLock);
    TokenOf(sRootId) = sToken;
}

// Returns a copy made while the lock is still held, so the caller keeps no reference into the
// table.
CStringA AcdAccessTokenForTesting(const CStringA& sRootId) {
    std::lock_guard<std::mutex> lock(g_tokenLock);
    return TokenOf(sRootId);
}

} // namespace NER
