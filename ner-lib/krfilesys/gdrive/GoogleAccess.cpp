/*
 * Trades Google OAuth credentials for access tokens and builds the headers the requests share. A
 * sign-in runs in a fixed order: the settings are read and checked, the consent step leaves a code
 * and its PKCE verifier in the redirect object, and the trade turns both into tokens, storing the
 * refresh token in the connection info. From then on a refresh needs only that stored token and
 * reads host, client id and secret from the service defaults again. Apart from the system text,
 * which is worked out once, all state belongs to the caller.
 */
#include "krfilesys/gdrive/GoogleAccess.h"

#include "krfilesys/core/KrServiceDefaults.h"
#include "platform/osfacts.h"
#include "portable/http/ner-http-agent.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

#include <utility>

namespace NER {

namespace {

// Goes into both the consent URL and the code exchange, because OAuth refuses a code whose
// redirect URI differs between the two. Its path must also agree with the callback prefix set in
// GoogleSignInConsent.
constexpr const char* kRedirectUri = "http://localhost:12332/oauth2callback";

// The operating system as the User-Agent names it: the os-release name and the kernel release.
const CStringA& SystemText() {
    // Worked out on first use and kept for the life of the process; the language makes this
    // initialization safe across threads. If the release file cannot be read the name is plain
    // "Linux", and if the kernel cannot be read nothing is appended.
    static const CStringA text = [] {
        NerOsRelease rel;
        std::string name = NerReadOsRelease(rel) ? NerOsDisplayName(rel, "Linux") : std::string("Linux");
        NerKernelInfo kernel;
        int err = 0;
        if (NerReadKernelInfo(kernel, err))
            name += " " + kernel.sRelease;
        return CStringA(name.c_str());
    }();
    return text;
}

} // namespace

std::string GoogleTokenKey(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

CStringA GoogleStdRequestHeaders() {
    CStringA agent;
    // Google's APIs look for "gzip" in the User-Agent as well as in Accept-Encoding before they
    // compress a reply, so the word must stay in both.
    agent.Format("User-Agent: NerSocket/%d.%d.%d.%d (%s) gzip\r\n", kNerHttpProgramVersion[0],
                 kNerHttpProgramVersion[1], kNerHttpProgramVersion[2], kNerHttpProgramVersion[3],
                 SystemText().GetString());
    return "Accept: application/json\r\n" + agent + "Accept-Encoding: gzip\r\n";
}

bool GoogleRefreshAccessToken(KrConnectInfo& conn, ICopyProgress* pProgress, std::string& entry,
                              CStringA& sToken, DWORD& eErr, CStringW& sErr) {
    if (conn.m_sRefreshTokenA.IsEmpty())
        return NerFail(eErr, sErr, 2, u"Saved Tokens rejected, re-Browse with new OAuth: No Refresh Token");
    NerHttpConnParams params;
    params.m_sUrl = u"https://" + KrServiceDefault(kKrGDriveOAuthHost) + u"/o/oauth2/token";
    params.m_bUseProxy = conn.m_bUseProxy;
    CStringA access, expires;
    BYTE invalidGrant = 0;
    // Cleared before the request, so a failed refresh cannot leave the rejected token in the
    // caller's map.
    entry.clear();
    if (!KrOAuth2RequestToken(params, KrServiceDefaultA(kKrGDriveClientId),
                              KrServiceDefaultA(kKrGDriveClientSecret), CStringA(), CStringA(),
                              conn.m_sRefreshTokenA, access, expires, invalidGrant, pProgress, eErr, sErr)) {
        // Only a refused grant becomes kind 2 with the advice to sign in again; other failures,
        // such as a network error, keep their own kind and text.
        if (invalidGrant != 0) {
            sErr = u"Saved Tokens rejected, re-Browse with new OAuth: " + sErr;
            eErr = 2;
        }
        return false;
    }
    entry = GoogleTokenKey(access);
    sToken = access;
    return true;
}

bool GoogleReadSignInSettings(GoogleSignInSettings& settings, DWORD& eErr, CStringW& sErr) {
    settings.clientId = KrServiceDefaultA(kKrGDriveClientId);
    settings.secret = KrServiceDefaultA(kKrGDriveClientSecret);
    settings.oauthHost = KrServiceDefault(kKrGDriveOAuthHost);
    settings.apiHost = KrServiceDefault(kKrGDriveApiHost);
    // The two narrow values are widened so that all four fit one loop. The message carries the
    // setting's name and not its value, which keeps the secret out of error texts.
    for (const auto& [value, name] :
         {std::pair{NerUtf8ToWide(settings.clientId), kKrGDriveClientId},
          std::pair{NerUtf8ToWide(settings.secret), kKrGDriveClientSecret},
          std::pair{settings.oauthHost, kKrGDriveOAuthHost}, std::pair{settings.apiHost, kKrGDriveApiHost}})
        if (value.IsEmpty())
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           CStringW(u"Google Drive sign-in needs the setting ") + name + u", which is empty");
    return true;
}

bool GoogleSignInConsent(const GoogleSignInSettings& settings, const CStringW& sScope, uint32_t nCallbackPort,
                         KrOAuth2Redirect& redirect, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    // Offline access makes Google issue a refresh token, and the forced prompt makes it issue one
    // again for an account that has already consented.
    const CStringW consent = u"https://" + settings.oauthHost + u"/o/oauth2/auth?client_id=" +
                             NerUtf8ToWide(settings.clientId) + u"&scope=" + sScope + u"&redirect_uri=" +
                             NerUtf8ToWide(CStringA(kRedirectUri)) +
                             u"&response_type=code&access_type=offline&approval_prompt=force";
    redirect.m_sCallbackPrefix = "/oauth2callback?";
    redirect.m_bPkce = true;
    return KrOAuth2BrowserConsent(nCallbackPort, consent, redirect, pProgress, eErr, sErr);
}

bool GoogleTradeSignInCode(const GoogleSignInSettings& settings, const KrOAuth2Redirect& redirect,
                           KrConnectInfo& conn, ICopyProgress* pProgress, CStringA& sAccess, DWORD& eErr,
                           CStringW& sErr) {
    NerHttpConnParams params;
    params.m_sUrl = u"https://" + settings.oauthHost + u"/o/oauth2/token";
    params.m_bUseProxy = conn.m_bUseProxy;
    CStringA expires;
    BYTE invalidGrant = 0;
    // The same request function also serves refreshes, so an old refresh token must not go in
    // beside the code. After a failed trade conn therefore no longer has its former token.
    conn.m_sRefreshTokenA.Empty();
    if (!KrOAuth2RequestToken(params, settings.clientId, settings.secret, CStringA(kRedirectUri),
                              redirect.m_sCode, conn.m_sRefreshTokenA, sAccess, expires, invalidGrant,
                              pProgress, eErr, sErr, redirect.m_sCodeVerifier)) {
        sErr = u"exchanging code for tokens: " + sErr;
        return false;
    }
    return true;
}

} // namespace NER
