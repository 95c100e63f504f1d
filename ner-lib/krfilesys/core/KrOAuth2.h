// OAuth2 for the cloud backends: the user's consent in a browser, and the token requests.
//
//   - KrOAuth2BrowserConsent opens the backend's consent page in the user's browser and waits
//     (five minutes at most) for the provider to redirect the browser to a small HTTP server of
//     ours on the backend's port on 127.0.0.1 and ::1 ("localhost" may be either). It adds a
//     random "state" of its own to the consent URL and takes only a callback that brings that
//     state back, so neither a web page nor another local process can slip its own code (and
//     with it its own account) into a backup. When the backend's provider supports PKCE, the
//     consent also adds an S256 challenge and hands the verifier back for the token request.
//   - KrOAuth2RequestToken trades a code, or a refresh token, for tokens with one form POST to
//     the provider's token endpoint (a setting of the backend: nothing here names a provider).
//   - KrOAuth2OpenBrowser starts the browser: $BROWSER, else the desktop's default browser (in a
//     private window where the browser is known), else the opener program; always with an
//     argument vector, never through a shell.
//
// Codes, tokens, secrets and verifiers are never written to a log line.
//
// Threads: the consent runs on the caller's thread, its callback server on threads of its own;
// at most one consent runs in the process at a time (g_nOAuth2Sessions). The token request and
// the browser launch run on the caller's thread and keep no state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "portable/base/ner-string.h"
#include "portable/http/ner-http-params.h"
#include "platform/types.h"

namespace NER {

class CNerStream;
class ICopyProgress;

// The caller's record of one consent, filled by the callback server.
struct KrOAuth2Redirect {
    // The beginning of the request target that the callback server accepts ("/oauth2callback?").
    CStringA m_sCallbackPrefix;
    // The authorization code received; cleared when the consent starts.
    CStringA m_sCode;
    // The text of the answer page (UTF-8): granted, or "Access denied: " and the reason.
    CStringA m_sMessage;
    // Set by the caller when its provider supports PKCE (S256).
    bool m_bPkce = false;
    // Made by the consent: the state it sent, and with PKCE the verifier that the token request
    // must send with the code.
    CStringA m_sState;
    CStringA m_sCodeVerifier;
};

// Consents in progress in the process (at most one) and "a callback has been answered".
extern std::atomic<int32_t> g_nOAuth2Sessions;
extern std::atomic<bool> g_bOAuth2Response;

// The message of the page that ends a consent the user granted.
constexpr const char* kKrOAuth2GrantedText = "Access granted. You can return to Korvelan now.";

// The HTML of the page that ends a consent: its title and the message, HTML-escaped, as the
// heading, so that no text a redirect brings (an error description) becomes markup.
CStringA KrOAuth2PageBody(const CStringA& sMessageUtf8);
// The current time as a page's "Date" header gives it.
CStringA KrOAuth2PageDate();

// How long the consent waits for the browser's redirect, in seconds.
constexpr int kKrOAuth2WaitSeconds = 300;

// True with m_sCode filled. A denied consent is false with "=== OAuth2: Got Error: " and the
// reason, and leaves the error code as it was. nWaitSeconds bounds the wait (tests shorten it).
bool KrOAuth2BrowserConsent(uint32_t nPort, const CStringW& sConsentUrl, KrOAuth2Redirect& redirect,
                            ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr,
                            int nWaitSeconds = kKrOAuth2WaitSeconds);

// Code mode when sAuthCode is not empty, else refresh mode with sRefreshToken (in and out). The
// redirect URI may be empty; sCodeVerifier is the consent's PKCE verifier, empty without PKCE.
// bInvalidGrant: the provider refused the code or refresh token ("invalid_grant"), as opposed to
// a failure of the network.
bool KrOAuth2RequestToken(NerHttpConnParams params, const CStringA& sClientId, const CStringA& sClientSecret,
                          const CStringA& sRedirectUri, const CStringA& sAuthCode, CStringA& sRefreshToken,
                          CStringA& sAccessToken, CStringA& sExpiresIn, BYTE& bInvalidGrant,
                          ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr,
                          const CStringA& sCodeVerifier = CStringA());

// The members of a token reply that the request reads; the others are skipped.
struct KrOAuth2TokenReply {
    CStringA m_sAccessToken;
    CStringA m_sRefreshToken;
    CStringA m_sExpiresIn;
    CStringA m_sUserId;
};

// Reads one JSON object; only string values of the four members are taken.
bool KrOAuth2ReadTokenReply(KrOAuth2TokenReply& reply, CNerStream& reader, DWORD& eErr, CStringW& sErr);

// Opens the URL in the user's browser; failures are logged, not returned.
void KrOAuth2OpenBrowser(const CStringW& sUrl);

// The private-window arguments of a browser by its program name, with a "<url>" placeholder:
// "--incognito <url>" for chromium and google-chrome, "-private-window <url>" for firefox;
// empty for any other.
CStringW KrOAuth2PrivateWindowArgs(const CStringW& sBrowserPath);

// The command that KrOAuth2OpenBrowser runs for the URL, as an argument vector; empty when the
// opener program is to open it. The environment and the desktop are read as they stand.
std::vector<std::string> KrOAuth2BrowserCommand(const CStringW& sUrl);

// Opens the URL with the opener program; the result is not looked at.
void KrShellOpenUrl(const CStringW& sUrl);

// Nobody is there to answer a browser: the unattended flag, or neither DISPLAY nor
// WAYLAND_DISPLAY set.
bool KrOAuth2IsUnattended();

} // namespace NER

using NER::g_bOAuth2Response;
using NER::g_nOAuth2Sessions;
using NER::kKrOAuth2GrantedText;
using NER::KrOAuth2PageBody;
using NER::KrOAuth2PageDate;
using NER::kKrOAuth2WaitSeconds;
using NER::KrOAuth2BrowserCommand;
using NER::KrOAuth2BrowserConsent;
using NER::KrOAuth2IsUnattended;
using NER::KrOAuth2OpenBrowser;
using NER::KrOAuth2PrivateWindowArgs;
using NER::KrOAuth2ReadTokenReply;
using NER::KrOAuth2Redirect;
using NER::KrOAuth2RequestToken;
using NER::KrOAuth2TokenReply;
using NER::KrShellOpenUrl;
