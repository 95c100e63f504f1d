// What every Drive backend (v3 and the older v2) says alike on the wire: the standard request
// headers and the trade of a saved refresh token for an access token. Each backend keeps its
// own token map and lock; only the exchange itself is shared.
//
// Threads: any thread; the caller holds its token lock across GoogleRefreshAccessToken so that
// instances of one account never refresh twice at once.
#pragma once

#include <string>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrOAuth2.h"
#include "portable/base/ner-base.h"

namespace NER {

// The key of an account (or a token) in a backend's map.
std::string GoogleTokenKey(const CStringA& s);

// "Accept", "User-Agent" (with the program version and the operating system) and
// "Accept-Encoding" lines, each ending in CRLF.
CStringA GoogleStdRequestHeaders();

// Asks the OAuth host for a fresh access token with the refresh token of conn. entry (the
// account's slot in the caller's map) is cleared first and holds the new token on success; a
// refused refresh token fails with kind 2 and a message that asks for a new sign-in. A refresh
// token the host sends back in place of the old one is kept in conn.
bool GoogleRefreshAccessToken(KrConnectInfo& conn, ICopyProgress* pProgress, std::string& entry,
                              CStringA& sToken, DWORD& eErr, CStringW& sErr);

// The Drive settings an interactive sign-in needs.
struct GoogleSignInSettings {
    CStringA clientId;
    CStringA secret;
    CStringW oauthHost;
    CStringW apiHost;
};
// Reads them; fails naming the first one that is empty.
bool GoogleReadSignInSettings(GoogleSignInSettings& settings, DWORD& eErr, CStringW& sErr);
// Opens the consent page for the scope (offline access, PKCE) with the callback server on
// nCallbackPort; redirect receives the code.
bool GoogleSignInConsent(const GoogleSignInSettings& settings, const CStringW& sScope, uint32_t nCallbackPort,
                         KrOAuth2Redirect& redirect, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
// Trades the consent's code for conn's refresh token (emptied first) and an access token.
bool GoogleTradeSignInCode(const GoogleSignInSettings& settings, const KrOAuth2Redirect& redirect,
                           KrConnectInfo& conn, ICopyProgress* pProgress, CStringA& sAccess, DWORD& eErr,
                           CStringW& sErr);

} // namespace NER

using NER::GoogleReadSignInSettings;
using NER::GoogleRefreshAccessToken;
using NER::GoogleSignInConsent;
using NER::GoogleSignInSettings;
using NER::GoogleStdRequestHeaders;
using NER::GoogleTokenKey;
using NER::GoogleTradeSignInCode;
