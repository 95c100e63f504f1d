// The server side of HTTP authentication: every front end that asks for a login runs each
// request through NerServerAuthenticate, which checks the Authorization header (Basic, Digest
// with and without qop "auth", and the system's nermd5) against the value a user-check callback
// gives, and NerAuth (nerauth.h) where a record offers it, and otherwise answers the request itself with a
// 401 challenge or, for malformed credentials, a 503 page.
//
// What keeps a password from being guessed or replayed:
//   - Basic and nermd5 carry the password (or a hash that is as good as one) in every request,
//     so they are offered and accepted only on a TLS connection or from a peer on this computer
//     (127.0.0.0/8, ::1); elsewhere only Digest is.
//   - A Digest nonce lives 20 minutes and may be answered from any connection, but each answer
//     must name the request's own target as "uri" and carry a nonce count above every count
//     accepted before for that nonce; an answer without qop has no count, so its nonce is good
//     for one request. The nonce table is bounded: expired entries go on every insert, and past
//     the cap the oldest go first, since every unauthenticated request adds one.
//   - Every refused credential adds to a count per connection (from the fourth on, the
//     connection is held count seconds after the answer), and to counts per user id and per peer
//     address, bounded tables that outlive connections: past three refusals a new request for
//     that user or from that address waits before its answer, up to the throttle's longest wait
//     (30 seconds unless the settings say otherwise).
//   - While a user id or an address has refusals on record, its logons take turns, whatever
//     connections they come on: one credential is checked at a time, and a refused one keeps
//     the turn through its wait, so parallel guesses are answered one after the other, never
//     side by side. A logon whose turn would come later than the longest wait is refused at
//     once, unchecked ("Too many failed logons ...").
//   - Others' guesses never lock the owner out: a connection that has logged in as a user is
//     never held or made to take turns for that user, and a logon from an address the user has
//     logged in from (in the last 30 days, a bounded table) takes neither the user's turns nor
//     its waits, only those of its address. An address is an IPv6 client's /64.
//
// No log line or error text carries a password, a hash, or an Authorization value.
//
// Threads: a record belongs to the one thread that serves its connection; the nonce and
// throttle tables are process-wide, each under its own lock, never held while calling back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kr-server/core/nerauth.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class NerServerTreeRoot;
class NerServerTxn;
class NerSocket;

constexpr int32_t kNerAuthHashPassword = 1;  // MD5 of the password
constexpr int32_t kNerAuthHashDigestHa1 = 2; // MD5 of "user:realm:password"
constexpr int32_t kNerAuthNerAuthData = 10;

// The expected value for the user and kind; the normalised id goes to userOut (which may be the
// same string as userIn).
using NerAuthUserCheck = bool (*)(const CStringW& userIn, CStringW& userOut, int32_t kind, CStringA& expected,
                                  void* pContext, DWORD& eErr, CStringW& sErr);

// The authentication record of one connection, kept from request to request.
struct NerServerAuth {
    CStringW m_sUserId;
    bool m_bOfferBasic = true;
    bool m_bOfferDigest = true;
    bool m_bOfferNerAuth = false;
    bool m_bSharedNerAuth = false;
    bool m_bAuthenticated = false;
    int32_t m_nUnauthCount = 0;
    CStringA m_sDigestNonce;
    CStringA m_sDigestOpaque;
    bool m_bStale = false;
    NerServerTreeRoot* m_pRoot = nullptr;
    // The user the latest request authenticated as (or tried to).
    CStringW m_sAuthUser;
    NerAuthServerState m_nerAuth;
    // During one check: the peer's address, the turns it holds (keys of the throttle tables),
    // and whether a turn was refused.
    CStringA m_sCheckPeer;
    std::vector<std::string> m_heldTurns;
    bool m_bTurnRefused = false;
    // The user this connection has logged in as (kept for the connection's life), and whether
    // the check under way is of that user, or from an address the user has logged in from.
    CStringW m_sLoggedInUser;
    bool m_bOwnConnection = false;
    bool m_bOwnAddress = false;
};

// Lifetime of a Digest nonce, and the most nonces kept at once.
constexpr int64_t kNerDigestNonceSeconds = 1200;
constexpr size_t kNerDigestNonceCap = 16384;
// The most user ids and peer addresses whose refusals are counted at once, and how long a count
// is kept after its last refusal.
constexpr size_t kNerAuthThrottleCap = 4096;
constexpr int64_t kNerAuthThrottleSeconds = 900;
constexpr int32_t kNerAuthThrottleMaxWait = 30;
// How long an address a user logged in from stays that user's own way in.
constexpr int64_t kNerAuthKnownAddressSeconds = 30 * 86400;
// The throttle's longest wait in seconds, from the settings (LogonThrottleMaxWait); 1 at least.
void NerAuthThrottleSetMaxWait(int32_t seconds);
int32_t NerAuthThrottleMaxWait();

// True with bAnswered clear: authenticated, the caller serves the request. True with bAnswered
// set: a 401 or 503 went out; the caller goes on with the next request. False: the answer could
// not be sent.
bool NerServerAuthenticate(NerServerAuth& auth, NerServerTxn& txn, const CStringA& realm,
                           NerAuthUserCheck check, void* pContext, bool& bAnswered, NerSocket& sock,
                           DWORD& eErr, CStringW& sErr);
// The header's verdict alone: true when it proves the user.
bool NerCheckAuthorizationHeader(NerServerAuth& auth, NerServerTxn& txn, const CStringA& header,
                                 const CStringA& realm, NerAuthUserCheck check, void* pContext, DWORD& eErr,
                                 CStringW& sErr);

// The connection may carry Basic and nermd5: TLS, or a peer address on this computer.
bool NerAuthChannelCarriesSecrets(const NerServerTxn& txn);
bool NerIsLoopbackPeer(const CStringA& address);

// The lower-case hexadecimal MD5 of the bytes, through a digest fetched once per process and a
// context kept per thread: the library's lookup of the digest by name on every call costs more
// than the hash itself, and takes a lock every connection thread shares.
CStringA NerAuthMd5Hex(const CStringA& bytes);

// The number of nonces held (for the benchmarks and tests), and the table emptied (tests).
size_t NerDigestNonceCount();
void NerDigestNonceTableClear();
// The throttle tables emptied (tests).
void NerAuthThrottleClear();
// The seconds a request for the user from the address waits before its answer.
int32_t NerAuthThrottleWait(const CStringW& user, const CStringA& address);

} // namespace NER

using NER::kNerAuthHashDigestHa1;
using NER::kNerAuthHashPassword;
using NER::kNerAuthNerAuthData;
using NER::kNerAuthThrottleCap;
using NER::kNerAuthKnownAddressSeconds;
using NER::kNerAuthThrottleMaxWait;
using NER::kNerAuthThrottleSeconds;
using NER::kNerDigestNonceCap;
using NER::kNerDigestNonceSeconds;
using NER::NerAuthChannelCarriesSecrets;
using NER::NerAuthMd5Hex;
using NER::NerAuthThrottleClear;
using NER::NerAuthThrottleMaxWait;
using NER::NerAuthThrottleSetMaxWait;
using NER::NerAuthThrottleWait;
using NER::NerAuthUserCheck;
using NER::NerCheckAuthorizationHeader;
using NER::NerDigestNonceCount;
using NER::NerDigestNonceTableClear;
using NER::NerIsLoopbackPeer;
using NER::NerServerAuth;
using NER::NerServerAuthenticate;
