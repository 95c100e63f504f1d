// The msdrive:// sign-in: two consent rounds through the maker's redirect page to the local
// callback server on 127.0.0.1:12339, the service-choice page between them, and the record and
// token cache filled from the chosen service.
//
// Both rounds carry a random state of their own (as every consent of the program does); a
// callback without the state of its round, or a choice that was not offered, is answered as an
// unknown address and changes nothing.
#include <algorithm>
#include <mutex>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrOAuth2MsDrive.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/core/KrUrl.h"
#include "krfilesys/onedrive/OneDriveDiscovery.h"
#include "krfilesys/onedrive/OneDriveV2FileSys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-html.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/net/ner-server-txn.h"
#include "portable/http/ner-http-query.h"
#include "portable/net/ner-socket-server.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// Signs a user in through the browser and leaves the account's name, service URL and tokens in the
// connection record and the token cache. GetCredentialsFromUser resets the shared state, starts
// the callback server, opens the first consent and polls for an answer. On the server's threads,
// RedirectServer swaps the first code for a token, lists the services it can reach and, after the
// user's choice, opens a second consent for that service. The second code is left in the shared
// state. The waiting thread takes it once the server has stopped, trades it for tokens and reads
// the drive to name the account.
constexpr int kCallbackPort = 12339;
constexpr int kWaitSeconds = 300;

// What the waiting sign-in shares with the callback connections.
struct MsDriveSignInState {
    // Guards the fields below. It is released around network requests and the browser start, so
    // that other callbacks and the waiting thread are not held up.
    std::mutex lock;
    // Copied from the connection record, so callbacks need not touch the record on the waiting
    // thread.
    bool bUseProxy = false;
    CStringW sServiceUrl;
    CStringA sCode;
    // Selects which of the two states a redirect must match, and tells the waiting thread that
    // sCode may be used.
    bool bSecondRound = false;
    // The URLs shown on the choice page, and the only ones Choice accepts.
    CNerList<CStringW> offered;
    // Emptied once the first round's redirect is taken, so the same redirect cannot be used twice.
    CStringA sFirstState;
    CStringA sSecondState;
};

MsDriveSignInState& SignInState() {
    static MsDriveSignInState state;
    return state;
}

CStringA RandomState() {
    const CStringA bytes = NerRandomBytes(16);
    // A short read of random bytes gives an empty string, which both callers treat as a failure. A
    // state is therefore made from 16 full bytes or not at all.
    return bytes.GetLength() == 16 ? NerBase64Encode(bytes, true) : CStringA();
}

CStringA QueryValue(const NerQueryMap& map, const char* name) {
    CStringW value;
    // A missing parameter and an empty one both come back as an empty string, so callers need a
    // single test.
    return map.Lookup(CStringA(name), value) ? NerWideToUtf8(value) : CStringA();
}

void NotFound(NerServerTxn& txn, bool& bWritten) {
    txn.m_nStatus = 404;
    txn.m_sStatusText = "Not Found";
    txn.m_sExtraHeaders = "Connection: close\r\n";
    // Tells the caller of ProcessRedirect that the reply is already filled in.
    bWritten = true;
}

CStringW V2Url(const char16_t* path) {
    return OneDriveServiceUrl(kKrMsIdentityHost, path);
}

// The reply of a page the sign-in writes itself.
void Page(NerServerTxn& txn, const CStringA& sBody, bool& bWritten) {
    txn.m_nStatus = 200;
    txn.m_sStatusText = "OK";
    txn.m_eErrKind = 0;
    txn.m_sExtraHeaders = "Content-Type: text/html\r\nConnection: close\r\n";
    txn.m_sRespBody = sBody;
    bWritten = true;
}

class RedirectServer : public KrOAuth2MsDriveServer {
public:
    using KrOAuth2MsDriveServer::KrOAuth2MsDriveServer;

    // The result has three forms: false with sErr for an error, true with bWritten for a reply
    // made here, and true without bWritten only when the second round's code has arrived. The
    // prefixes are 2 and 16 characters long, the question mark included, so Mid hands on the bare
    // query.
    bool ProcessRedirect(NerServerTxn& txn, bool& bWritten, CStringW& sErr) override {
        bWritten = false;
        const CStringA uri = txn.m_sUri;
        if (uri.Left(2).CompareNoCase("/?") == 0)
            return Redirect(txn, uri.Mid(2), bWritten, sErr);
        if (uri.Left(16).CompareNoCase("/choose_service?") == 0)
            return Choice(txn, uri.Mid(16), bWritten, sErr);
        if (uri.IsEmpty() || uri == "/") {
            sErr = u"OAuth2 parameteres not received.";
            return false;
        }
        NotFound(txn, bWritten);
        return true;
    }

private:
    // The provider's answer to either round, through the maker's redirect page.
    bool Redirect(NerServerTxn& txn, const CStringA& query, bool& bWritten, CStringW& sErr) {
        MsDriveSignInState& st = SignInState();
        NerQueryMap map;
        if (!NerParseQueryString(query, map)) {
            sErr = u"OAuth2: Cannot parse request: " + NerUtf8ToWide(query);
            return false;
        }
        std::unique_lock<std::mutex> guard(st.lock);
        // Only the state of the round in progress shows that the provider sent the browser: any
        // other page may be one a stranger made the browser open, and it may neither end the
        // sign-in with an error nor slip in a code.
        const CStringA& expected = st.bSecondRound ? st.sSecondState : st.sFirstState;
        // The emptiness test matters once a state is used up: without it a callback with no state
        // at all would equal the emptied field and pass.
        if (expected.IsEmpty() || QueryValue(map, "state") != expected) {
            NotFound(txn, bWritten);
            return true;
        }
        // Read only after the state has matched, and the provider's description is preferred to
        // its short error code.
        const CStringA error = QueryValue(map, "error");
        if (!error.IsEmpty()) {
            const CStringA description = QueryValue(map, "error_description");
            sErr = description.IsEmpty() ? u"OAuth2: error reported: " + NerUtf8ToWide(error)
                                         : NerUtf8ToWide(description);
            return false;
        }
        st.sCode = QueryValue(map, "code");
        if (st.bSecondRound) {
            if (st.sCode.IsEmpty()) {
                sErr = u"No auth code in response: " + NerUtf8ToWide(query);
                return false;
            }
            // The waiting sign-in takes the code once the final page is out.
            return true;
        }
        // The first round's code is moved out of the shared field, which is then free for the
        // second round's code.
        const CStringA code = st.sCode;
        st.sCode.Empty();
        // A second redirect of the first round (a reload) finds no state to match.
        st.sFirstState.Empty();
        const bool useProxy = st.bUseProxy;
        // The token swap and the discovery can take long, so both run on local copies without the
        // lock.
        guard.unlock();
        NerHttpConnParams params;
        params.m_sUrl = V2Url(u"/common/oauth2/v2.0/token");
        params.m_bUseProxy = useProxy;
        CStringA refresh, access, expires;
        BYTE invalidGrant = 0;
        DWORD eErr = 0;
        if (!KrOAuth2RequestToken(params, KrServiceDefaultA(kKrMsIdentityClientId),
                                  KrServiceDefaultA(kKrMsIdentityClientSecret), KrServiceDefaultA(kKrMsRedirectPage),
                                  code, refresh, access, expires, invalidGrant, GetServerTreeRoot(), eErr, sErr)) {
            sErr = u"Swapping Token: " + sErr;
            return false;
        }
        CNerList<OneDriveServiceInfo> services;
        // Only the access token of the first round is used, and only for this discovery. The
        // tokens that are kept come from the second round.
        if (!OneDriveDiscoverDrives(access, useProxy, services, nullptr, eErr, sErr))
            return false;
        guard.lock();
        // Replaces the old list and fills it from the same services the page is built from, before
        // the page goes out. A click that arrives at once therefore finds its URL in the list.
        st.offered.RemoveAll();
        for (POSITION p = services.GetHeadPosition(); p != nullptr;)
            st.offered.AddTail(NerUtf8ToWide(services.GetNext(p).endpointUri));
        guard.unlock();
        Page(txn, OneDriveServicePage(services), bWritten);
        return true;
    }

    // The user's click on a service of the choice page: the second consent, for that service.
    bool Choice(NerServerTxn& txn, const CStringA& query, bool& bWritten, CStringW& sErr) {
        MsDriveSignInState& st = SignInState();
        NerQueryMap map;
        if (!NerParseQueryString(query, map)) {
            sErr = u"OAuth2: Cannot parse request: " + NerUtf8ToWide(query);
            return false;
        }
        const CStringW url = NerUtf8ToWide(QueryValue(map, "krurl"));
        if (url.IsEmpty() || QueryValue(map, "endpoint").IsEmpty()) {
            sErr.Format(u"No EndPointUrl, got '%s'", NerUtf8ToWide(query).GetString());
            return false;
        }
        std::unique_lock<std::mutex> guard(st.lock);
        bool offered = false;
        // Compares whole strings, so a URL that differs by as little as a trailing slash is
        // refused. This keeps the second consent to services the discovery returned.
        for (POSITION p = st.offered.GetHeadPosition(); p != nullptr && !offered;)
            offered = st.offered.GetNext(p) == url;
        if (!offered) {
            NotFound(txn, bWritten);
            return true;
        }
        const CStringA state = RandomState();
        if (state.IsEmpty()) {
            sErr = u"OAuth2: cannot make random state";
            return false;
        }
        CStringW authorize, token, clientId, secret, scope;
        OneDriveEndpoints(url, authorize, token, clientId, secret, scope);
        // These settings depend on the chosen service, so they are checked here and not before the
        // sign-in starts. This return and the one above leave the shared state as it was.
        if (clientId.IsEmpty() || secret.IsEmpty()) {
            sErr = u"the sign-in settings of the client registration for " + url + u" are empty";
            return false;
        }
        CStringA consent = NerWideToUtf8(authorize) + "?response_type=code&client_id=" +
                           NerFormEncode(NerWideToUtf8(clientId)) + "&redirect_uri=" +
                           NerFormEncode(KrServiceDefaultA(kKrMsRedirectPage)) + "&resource=" +
                           NerFormEncode("https://" + NerWideToUtf8(KrUrlGetHost(url)));
        if (!scope.IsEmpty())
            consent += "&scope=" + NerWideToUtf8(scope);
        consent += "&state=" + NerFormEncode(state);
        // A click on another service replaces the consent in progress: the state of the last
        // one opened is the only one taken.
        st.sSecondState = state;
        st.sServiceUrl = url;
        st.bSecondRound = true;
        // That consent's callback needs the lock: it is not held while the browser starts.
        guard.unlock();
        KrOAuth2OpenBrowser(NerUtf8ToWide(consent));
        Page(txn,
             "<b>Next Browser Window Will Perform Authentication for Service " + NerHtmlEscapeA(NerWideToUtf8(url)) +
                 "</b>",
             bWritten);
        return true;
    }
};

class AcceptServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override {
        // The connection is deleted here only when it did not start; after a successful Start it
        // is no longer this function's to free.
        auto* connection = new RedirectServer("OAuth2", this);
        if (connection->Start(pSocket, eErr, sErr))
            return true;
        delete connection;
        return false;
    }
};

} // namespace

bool OneDriveV2FileSys::ReadSignedInDrive(const CStringW& sServiceUrl, const CStringA& sAccessToken,
                                          OneDriveDriveInfo& drive, DWORD& eErr, CStringW& sErr) {
    CStringW driveUrl = u"https://" + sServiceUrl.Mid(10);
    if (!driveUrl.EndsWith(u"/drive"))
        driveUrl += u"/drive";
    CStringA body;
    for (;;) {
        // A new transaction for each try, so nothing of a failed reply carries over. The token is
        // passed in by the caller, as the cache has no entry for this account yet.
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        txn.m_sReqHeadersA = "Accept: application/json\r\nAuthorization: Bearer " + sAccessToken + "\r\n";
        NerHttpConnParams params;
        params.m_sUrl = driveUrl;
        params.m_bUseProxy = m_Conn.m_bUseProxy;
        if (NerHttpDoTxnAndClose(txn, params, m_pProgress, eErr, sErr)) {
            body = txn.m_sRespBodyA;
            break;
        }
        // Only 429 and 503 are waited out. The loop has no count of its own: it ends with a reply,
        // another status, or WaitBeforeRetry giving up.
        if (txn.m_nStatus != 429 && txn.m_nStatus != 503) {
            sErr = u"Getting Drive Info: " + sErr;
            return false;
        }
        if (txn.m_nStatus == 429) {
            // Raised, not set, so a longer wait already in force stays.
            m_retry.m_nWaitSec = std::max(m_retry.m_nWaitSec, 15);
            m_retry.m_nMaxWaitSec = std::max(m_retry.m_nMaxWaitSec, 120);
        }
        const CStringW last = sErr;
        if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr)) {
            m_bConnectionLost = true;
            return false;
        }
    }
    CNerStreamPtr s;
    NerOpenStringReadStream(&body, s);
    if (!OneDriveDriveReader(drive, *s, eErr, sErr)) {
        sErr = u"Parsing Drive Info: " + sErr;
        return false;
    }
    return true;
}

bool OneDriveV2FileSys::GetCredentialsFromUser(KrConnectInfo& conn, HWND, ICopyProgress* pProgress, DWORD& eErr,
                                               CStringW& sErr) {
    SetProgress(pProgress);
    // A sign-in that cannot finish is not started: the settings it needs name themselves.
    for (const char16_t* row : {kKrMsIdentityHost, kKrMsIdentityClientId, kKrMsIdentityClientSecret, kKrMsRedirectPage}) {
        if (KrServiceDefault(row).IsEmpty()) {
            eErr = kNerErrKindGeneral;
            sErr.Format(u"the sign-in setting %s is empty", row);
            return false;
        }
    }
    if (KrOAuth2IsUnattended())
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"OAuth2 cannot be done in unattended mode, please do it in regular GUI mode");
    // Only the caller that raises the count from 0 goes on; another takes its own step back and is
    // refused. The callback port is fixed and the shared state exists once, so two sign-ins would
    // mix up their answers.
    if (g_nOAuth2Sessions.fetch_add(1) != 0) {
        g_nOAuth2Sessions.fetch_sub(1);
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Another job is performing OAuth2 browser authentication, complete it first");
    }
    // Gives the count back on every return below. The refused caller above has already undone its
    // own step and does not get here.
    struct Count {
        ~Count() { g_nOAuth2Sessions.fetch_sub(1); }
    } count;
    MsDriveSignInState& st = SignInState();
    const CStringA firstState = RandomState();
    if (firstState.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"OAuth2: cannot make random state");
    {
        // Clears what an earlier sign-in left before the server starts, so an old service list or
        // second state cannot match in this one.
        std::lock_guard<std::mutex> guard(st.lock);
        st.bUseProxy = conn.m_bUseProxy;
        st.sServiceUrl.Empty();
        st.sCode.Empty();
        st.bSecondRound = false;
        st.offered.RemoveAll();
        st.sSecondState.Empty();
        st.sFirstState = firstState;
    }
    const CStringA consent = NerWideToUtf8(V2Url(u"/common/oauth2/v2.0/authorize")) + "?client_id=" +
                             NerFormEncode(KrServiceDefaultA(kKrMsIdentityClientId)) +
                             "&response_type=code&redirect_uri=" + NerFormEncode(KrServiceDefaultA(kKrMsRedirectPage)) +
                             "&response_mode=query&scope=User.Read&state=" + NerFormEncode(firstState);
    if (pProgress != nullptr)
        Message(3, u"=== OAuth2: Asking for user consent at " + NerUtf8ToWide(consent));
    // Comes before the server starts, so that an earlier sign-in's outcome is not taken for this
    // one's answer.
    KrOAuth2ClearOutcome();
    NerServerTreeRoot root;
    root.m_logCallback = [](int, const CStringA& sText) { NerMainLog().WriteUtf8(sText + "\n"); };
    auto* listener = new AcceptServer("OAuth2_MsServer");
    listener->m_nPort = kCallbackPort;
    listener->m_bLoopbackOnly = true;
    root.AddServer(listener);
    // Binding and starting come before the browser is opened, since the redirect page sends the
    // browser back to this port.
    if (!root.BindAll(false, eErr, sErr)) {
        sErr = u"Cannot Bind Callback Server: " + sErr;
        root.DropUnstarted();
        return false;
    }
    if (!root.StartAll(eErr, sErr)) {
        sErr = u"Cannot Start Callback Server: " + sErr;
        root.StopAll(u"not started");
        root.DropUnstarted();
        root.WaitAll();
        return false;
    }
    KrOAuth2OpenBrowser(NerUtf8ToWide(consent));
    bool answered = false;
    // Looks about once a second. The answer is tested before the stop and the timeout, so one that
    // came in during the last sleep still counts; the timeout is reached after 300 sleeps, which
    // is five minutes.
    for (int step = 0;; ++step) {
        if (KrOAuth2Answered()) {
            answered = true;
            break;
        }
        if (pProgress != nullptr && pProgress->CheckStop(eErr, sErr))
            break;
        if (step == kWaitSeconds) {
            NerFail(eErr, sErr, kNerErrKindGeneral, u"5-min timeout");
            break;
        }
        NerSleepMs(1000);
    }
    root.StopAll(u"Received Response");
    // Waits for the callback threads before the shared state is read, so none of them can still be
    // changing it.
    root.WaitAll();
    CStringA code;
    CStringW serviceUrl;
    {
        std::lock_guard<std::mutex> guard(st.lock);
        // A code counts only in the second round, as one from the first belongs to a different
        // client registration. Both states are emptied with it, so later callbacks match nothing.
        code = st.bSecondRound ? st.sCode : CStringA();
        serviceUrl = st.sServiceUrl;
        st.sCode.Empty();
        st.bSecondRound = false;
        st.sFirstState.Empty();
        st.sSecondState.Empty();
    }
    const CStringA outcome = KrOAuth2OutcomeText();
    KrOAuth2ClearOutcome();
    // The stop check or the timeout has already set the error, so it is returned unchanged.
    if (!answered)
        return false;
    if (code.IsEmpty() || serviceUrl.IsEmpty()) {
        // Answered, but without a usable code or service: the text recorded by the callback side
        // is the error the user sees.
        sErr = NerUtf8ToWide(outcome);
        if (pProgress != nullptr)
            Message(1, sErr);
        return false;
    }
    CStringW authorize, token, clientId, secret, scope;
    // The code has to be redeemed with the client and token address that its consent was opened
    // with, so the endpoints are worked out again from the same service URL.
    OneDriveEndpoints(serviceUrl, authorize, token, clientId, secret, scope);
    NerHttpConnParams params;
    params.m_sUrl = token;
    params.m_bUseProxy = conn.m_bUseProxy;
    CStringA access, expires;
    BYTE invalidGrant = 0;
    if (!KrOAuth2RequestToken(params, NerWideToUtf8(clientId), NerWideToUtf8(secret),
                              KrServiceDefaultA(kKrMsRedirectPage), code, conn.m_sRefreshTokenA, access, expires,
                              invalidGrant, pProgress, eErr, sErr))
        return false;
    // Must precede ReadSignedInDrive, which takes the proxy choice from m_Conn and not from conn.
    m_Conn.m_bUseProxy = conn.m_bUseProxy;
    OneDriveDriveInfo drive;
    if (!ReadSignedInDrive(serviceUrl, access, drive, eErr, sErr))
        return false;
    // The chosen service's drive names the account: its owner, or the drive itself when the
    // service names no owner (a team site's library).
    if (drive.ownerUserId.IsEmpty()) {
        // A drive b1 with the display name Docs gives Docs-Owner-of-b1, and without a name
        // Owner-of-b1. With an owner, Ann and 42 give Ann-42, and the key is 42.
        conn.m_sUserID = drive.ownerUserDisplayName + (drive.ownerUserDisplayName.IsEmpty() ? u"" : u"-") +
                         u"Owner-of-" + drive.id;
        conn.m_sUserIdKeyA = NerWideToUtf8(drive.id);
    } else {
        conn.m_sUserID = drive.ownerUserDisplayName + u"-" + drive.ownerUserId;
        conn.m_sUserIdKeyA = NerWideToUtf8(drive.ownerUserId);
    }
    conn.m_sUserEmail.Empty();
    conn.m_sUrl = serviceUrl;
    NerMainLog().Printf(u"=== GetCredentialsFromUser: Got m_sUserID=%s, m_sUserEmail=%s, URL=%s\n",
                        conn.m_sUserID, conn.m_sUserEmail, conn.m_sUrl);
    // GetAccessToken looks up its entry by this key, so the form of m_sUserID built above decides
    // whether stored tokens are found again.
    m_sAccountKey = NerWideToUtf8(conn.m_sUserID);
    KrTokenCache& cache = OneDriveTokenCache();
    // Locked by hand up to the Unlock at the end. There is no return in between, and one added
    // there would leave the cache locked for every other user of it.
    cache.m_cs.Lock();
    DWORD eCache = 0;
    CStringW sCache;
    // Loaded before the entry is made, so the new tokens join the stored accounts. A failed load
    // is logged and the sign-in goes on.
    if (cache.m_sPath.IsEmpty() && !LoadTokenCache(cache, kKrOneDriveTokenCacheFile, eCache, sCache))
        NerMainLog().Printf(u"OneDriveV2FileSys::GetCredentialsFromUser: Load err=%s\n", sCache);
    KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, m_sAccountKey);
    entry.m_sKey = m_sAccountKey;
    // Both tokens are overwritten, unlike in GetAccessToken, which takes the record's refresh
    // token only when the entry has none. A new sign-in has to replace tokens the service may have
    // rejected.
    entry.m_sRefreshToken = conn.m_sRefreshTokenA;
    entry.m_sAccessToken = access;
    KrTokenCacheChanged(cache, m_sAccountKey);
    NerMainLog().Printf(u"OneDriveV2FileSys::GetCredentialsFromUser: tokens stored for %S\n", m_sAccountKey);
    // A failed save is only logged: the tokens stay in the cache in memory and the refresh token
    // is in conn as well, so the sign-in still succeeds.
    if (!SaveTokenCache(cache, kKrOneDriveTokenCacheFile, eCache, sCache))
        NerMainLog().Printf(u"OneDriveV2FileSys::GetCredentialsFromUser: Save err=%s\n", sCache);
    cache.m_cs.Unlock();
    return true;
}

} // namespace NER
