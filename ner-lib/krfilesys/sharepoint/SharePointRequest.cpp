// The SharePoint request routine and the accounts' tokens.
#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrReadRecords.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/sharepoint/SharePointFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// The counter is raised before it is compared, so 289 requests can go out; the 290th pass ends
// with the error text of the last one.
constexpr int kMaxAttempts = 290;
// A server that refuses every new token would otherwise be asked for one on each attempt.
constexpr int kMaxAuthRetries = 3;
constexpr const char16_t kRejected[] = u"Saved Tokens rejected, re-Browse with new OAuth: ";
constexpr const char kUserAgent[] = "User-Agent: ISV|NerinSystems|Korvelan/10.8.3.3\r\n";

// The service's own words from an OData error reply, for the end of an error text.
CStringW ServiceSays(const CStringA& sBody) {
    // A plain text search, not a parse: the body must hold "error" somewhere, and the first
    // "value" key counts. {"error":{"message":{"value":"Save Conflict"}}} gives Save Conflict, and
    // a body without either key gives an empty text.
    const int at = sBody.Find("\"value\"");
    if (at < 0 || sBody.Find("\"error\"") < 0)
        return CStringW();
    // The 7 skips the key with both its quotes, so the next quote found is the one that opens the
    // value.
    const int open = sBody.FindChar('"', at + 7);
    if (open < 0)
        return CStringW();
    CStringA text;
    // Ends at the first unescaped quote or at 300 bytes, so a long message cannot swell the error
    // text.
    for (int i = open + 1; i < sBody.GetLength() && sBody[i] != '"' && text.GetLength() < 300; ++i) {
        char c = sBody[i];
        if (c == '\\' && i + 1 < sBody.GetLength()) {
            // The backslash is dropped and the character after it is taken as it stands, which
            // keeps an escaped quote from ending the text.
            c = sBody[++i];
            // The line breaks of a message become one space of the one-line error text.
            if (c == 'n' || c == 'r' || c == 't') {
                // A "\r\n" pair leaves a single space this way, and a break at the very start
                // leaves none.
                if (!text.IsEmpty() && text[text.GetLength() - 1] != ' ')
                    text += ' ';
                continue;
            }
        }
        text += c;
    }
    return NerUtf8ToWide(text);
}

} // namespace

// One cache for the whole process, made at the first call. Its m_cs must be held while an entry is
// read or changed, since instances of the same account share the entry.
KrTokenCache& SharePointTokenCache() {
    static KrTokenCache cache;
    return cache;
}

// Gives the account's cached access token, or trades the refresh token for a new one and saves the
// cache. No expiry time is checked here: a token counts as good until SPRequest empties it after a
// 401, and the next call then refreshes.
bool SharePointFileSys::GetAccessToken(bool bForceRefresh, CStringA& sToken, DWORD& eErr, CStringW& sErr) {
    KrTokenCache& cache = SharePointTokenCache();
    // Held across the refresh and the save: another instance of the account waits and then finds
    // the new token, and the file is written from one consistent map.
    CNerLockGuard lock(&cache.m_cs);
    // An empty path is taken as a cache that has not been loaded yet. A failed load is just
    // logged, and the account goes on with the connection's own refresh token.
    if (cache.m_sPath.IsEmpty()) {
        DWORD lErr = 0;
        CStringW lText;
        if (!LoadTokenCache(cache, kKrSharePointTokenCacheFile, lErr, lText))
            Message(2, u"SharePointFileSys::GetAccessToken: Load err=" + lText);
    }
    KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, m_sAccountKey);
    entry.m_sKey = m_sAccountKey;
    if (!bForceRefresh && !entry.m_sAccessToken.IsEmpty()) {
        sToken = entry.m_sAccessToken;
        return true;
    }
    if (entry.m_sRefreshToken.IsEmpty())
        entry.m_sRefreshToken = m_Conn.m_sRefreshTokenA;
    if (entry.m_sRefreshToken.IsEmpty())
        return NerFail(eErr, sErr, 2, CStringW(kRejected) + u"No Refresh Token");
    m_retry.Reset();
    NerHttpConnParams params;
    params.m_sUrl = KrServiceDefault(kKrSharePointTokenUrl);
    params.m_sUserId = m_Conn.m_sUserID;
    params.m_bIgnoreCertErrors = m_Conn.m_bBadCerts;
    params.m_bUseProxy = m_Conn.m_bUseProxy;
    // The refresh token of the connection goes before the cached one, so newly entered credentials
    // win over what an earlier run saved.
    CStringA refresh = m_Conn.m_sRefreshTokenA.IsEmpty() ? entry.m_sRefreshToken : m_Conn.m_sRefreshTokenA;
    CStringA access, expires;
    BYTE invalid = 0;
    if (!KrOAuth2RequestToken(params, KrServiceDefaultA(kKrMsAadV1ClientId), KrServiceDefaultA(kKrMsAadV1ClientSecret),
                              KrServiceDefaultA(kKrMsRedirectPage), CStringA(), refresh, access, expires, invalid,
                              m_pProgress, eErr, sErr)) {
        // The service refused the credentials themselves, so the text asks for a new sign-in and
        // the kind becomes 2. Other failures keep the kind the token request gave them.
        if (invalid != 0) {
            sErr.Insert(0, kRejected);
            eErr = 2;
        }
        return false;
    }
    ++m_nRefreshes;
    m_Conn.m_sRefreshTokenA = refresh;
    entry.m_sAccessToken = access;
    KrTokenCacheChanged(cache, m_sAccountKey);
    DWORD sErrKind = 0;
    CStringW saveText;
    // A failed save does not fail the call: the token is already in the cache in memory and works
    // for this run.
    if (!SaveTokenCache(cache, kKrSharePointTokenCacheFile, sErrKind, saveText))
        Message(2, u"SharePointFileSys::GetAccessToken: Save err=" + saveText);
    Message(3, u"SharePointFileSys::GetAccessToken: the access token was refreshed");
    sToken = access;
    return true;
}

// Sends one request and repeats it after lost connections, refused tokens, save conflicts and
// throttling. A request with a streamed body or reply, or a finishing call, makes a single pass:
// its failure goes back to the caller, who alone can supply the stream again.
bool SharePointFileSys::SPRequest(int nFlags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    // A request that may change the server makes what its downloads told of it stale: before
    // and after, since a download that ends meanwhile may record the old state.
    struct Forget {
        // Null for GET and HEAD, which makes the destructor do nothing. For the other verbs the
        // destructor runs on each return path, failures included, because a failed request may
        // still have reached the server.
        SharePointFileSys* fs;
        ~Forget() {
            if (fs != nullptr)
                KrProcessReadRecords().ForgetServer(fs->RecordServer());
        }
    } forget{txn.m_sVerbA == "GET" || txn.m_sVerbA == "HEAD" ? nullptr : this};
    if (forget.fs != nullptr) {
        ForgetUploaded();
        KrProcessReadRecords().ForgetServer(RecordServer());
    }
    const bool finishing = nFlags == kSPFinishUpload;
    const bool canRepeat = txn.m_nBodyKind != 2 && txn.m_nRespBodyMode != 2 && !finishing;
    if (canRepeat)
        BeginOperation();
    if (txn.m_sReqHeadersA.Find("User-Agent") < 0)
        txn.m_sReqHeadersA += kUserAgent;
    // A 3xx answer therefore comes back as it is and fails the 200 to 299 test below.
    txn.m_bFollowRedirects = false;
    // A streamed body or reply cannot be sent again from here, not even by the client.
    if (!canRepeat)
        txn.m_bRetryOnConnLoss = false;
    // Kept without a token, so each attempt adds exactly one Authorization line and the caller
    // gets its headers back unchanged.
    const CStringA baseHeaders = txn.m_sReqHeadersA;
    // A request beside an open transfer takes the second connection, opened at its first use.
    const bool beside = m_bTransferOpen && &txn != &m_txn;
    NerHttpConnection& conn = beside ? m_side : m_connection;
    CNerInternetHandle& handle = beside ? m_hSide : m_hRequest;
    // An empty host marks the second connection as not opened yet.
    if (beside && m_side.m_sHostA.IsEmpty()) {
        NerHttpConnParams params = m_connParams;
        if (!m_side.Connect(params, m_pProgress, eErr, sErr))
            return false;
    }
    CStringA token;
    int authRetries = 0;
    for (int attempts = 0;;) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        bool ok = false;
        // The upload was started by an earlier call, so no token is added and no attempt is
        // counted here.
        if (finishing) {
            eErr = 0;
            ok = conn.FinishTxn(handle, txn, eErr, sErr);
        } else {
            // The last answer is the failure, with its own kind.
            if (++attempts >= kMaxAttempts) {
                sErr += u"; SPRequest: too many retries";
                if (m_pProgress != nullptr)
                    m_pProgress->Message(2, sErr);
                return false;
            }
            if (!GetAccessToken(false, token, eErr, sErr))
                return false;
            txn.m_sReqHeadersA = baseHeaders + "Authorization: Bearer " + token + "\r\n";
            eErr = 0;
            sErr.Empty();
            if (canRepeat)
                handle.Close();
            // With a streamed body just the request goes out now. The answer arrives at the
            // finishing call, which is why the status test below passes over this case.
            ok = txn.m_nBodyKind == 2 ? conn.SendRequest(handle, txn, eErr, sErr) : conn.SendRecv(handle, txn, eErr, sErr);
            txn.m_sReqHeadersA = baseHeaders;
        }
        const uint32_t status = txn.m_nStatus;
        if (ok && !(txn.m_nBodyKind == 2 && !finishing) && (status < 200 || status > 299)) {
            ok = false;
            eErr = kNerErrKindBadData;
            sErr.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA.GetString(), static_cast<int>(status));
        }
        if (ok) {
            m_retry.ReportRecovered();
            return true;
        }
        if (eErr == 0)
            eErr = kNerErrKindGeneral;
        const CStringW says = txn.m_nRespBodyMode == 2 ? CStringW() : ServiceSays(txn.m_sRespBodyA);
        if (!says.IsEmpty() && sErr.Find(says) < 0)
            sErr += u"; SharePoint says: " + says;
        if ((m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr)) || eErr == 5 || eErr == 10 || eErr == 11 ||
            eErr == 13 || eErr == 14) {
            conn.Close(true);
            return false;
        }
        if (eErr == kNerErrKindNetwork) {
            conn.Close(true);
            if (!m_bReconnect)
                return false;
            // A copy, because sErr is also handed to the wait as its output.
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr))
                return false;
            // The wait has already been served, so the caller can start its transfer anew at once;
            // the network kind tells it that the connection was the cause.
            if (!canRepeat) {
                eErr = kNerErrKindNetwork;
                return false;
            }
            continue;
        }
        if (status == 401) {
            {
                // The lock ends with this block, before the next pass takes it again in
                // GetAccessToken. Emptying the entry is what makes that call refresh.
                KrTokenCache& cache = SharePointTokenCache();
                CNerLockGuard lock(&cache.m_cs);
                KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, m_sAccountKey);
                if (entry.m_sAccessToken.IsEmpty())
                    return false;
                entry.m_sAccessToken.Empty();
                KrTokenCacheChanged(cache, m_sAccountKey);
                if (m_pProgress != nullptr)
                    m_pProgress->Message(3, u"Refresh AccessToken, after receving Error 401");
            }
            // Kind 12 tells the caller that the token was refused and has been dropped; a new
            // start fetches another.
            if (!canRepeat) {
                eErr = 12;
                return false;
            }
            // Three refused tokens are replaced; the fourth 401 ends the request.
            if (++authRetries > kMaxAuthRetries) {
                sErr += u"; SPRequest: too many auth retries";
                return false;
            }
            continue;
        }
        // Other 409 answers are final, since repeating them would meet the same state on the
        // server.
        const bool conflict = status == 409 && txn.m_sRespBodyA.Find("Save Conflict") >= 0;
        if (conflict || status == 429) {
            int32_t least = conflict ? 4 : 15;
            int64_t after = 0;
            DWORD hErr = 0;
            CStringW hText;
            // Retry-After counts from 16 to 300 seconds: 120 waits at least 120, while 10 or 600
            // leave the minimum at 15.
            if (status == 429 && txn.GetRespHeaderInt64("retry-after", after, hErr, hText) && after > least &&
                after <= 300)
                least = static_cast<int32_t>(after);
            // The wait is raised but not lowered, so a longer one reached by earlier failures
            // stays.
            if (m_retry.m_nWaitSec < least)
                m_retry.m_nWaitSec = least;
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr))
                return false;
            if (!canRepeat) {
                eErr = kNerErrKindNetwork;
                return false;
            }
            continue;
        }
        return false;
    }
}

} // namespace NER
