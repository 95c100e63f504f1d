// NerAuth, the system's own HTTP authentication scheme: a SCRAM exchange (scram.h) carried in
// Authorization and WWW-Authenticate headers, so that the server proves a user's password
// without receiving it or holding it.
//
//   client:  Authorization: NerAuth realm="<realm>", data="<Base64 of client-first>"
//   server:  401 with WWW-Authenticate: NerAuth sid="<session id>",data="<Base64 of server-first>"
//   client:  Authorization: NerAuth sid="<session id>", data="<Base64 of client-final>"
//
// On the first request the server asks its user check for the user's auth data (kind 10):
// "<method>:<iterations>:<Base64 salt>:<Base64 server key followed by stored key>", method "0",
// "1" or "2" for the SCRAM methods 3, 4 and 5. An exchange lives either in the connection's
// record or, when the record shares its sessions, in a process-wide table where it may be
// continued from any connection; a shared entry goes 60 seconds after its last use, and the
// table holds at most kNerAuthSessionCap entries (the least recently used go first), since every
// first request for a known user adds one.
//
// The file server offers the scheme nowhere and its user check answers no kind-10 request, so
// there an exchange ends at its first request.
//
// Threads: a record's state belongs to its connection's thread; every use of the table happens
// under its lock, never held while the user check runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kr-server/core/scram.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"
#include "platform/types.h"

namespace NER {

struct NerAuthServerState {
    CStringA m_sRealm;
    CStringA m_sSessionId;
    bool m_bShared = false;
    ScramServerState m_scram;
};

struct NerAuthData {
    int32_t m_nMethod = 0; // 1, 2, 3 for "0", "1", "2"
    int32_t m_nIterations = 0;
    CStringA m_sSalt;
    CStringA m_sKeys;
};

constexpr int64_t kNerAuthSessionSeconds = 60;
constexpr size_t kNerAuthSessionCap = 16384;
// The error code of a first request that needs the user's auth data; it never leaves the check.
constexpr DWORD kNerAuthNeedsUserData = 12;

bool NerAuthParseData(const CStringA& text, NerAuthData& data, DWORD& eErr, CStringW& sErr);
// The SCRAM method of a parsed method number (1 to 3), 0 for another.
int32_t NerAuthScramMethod(int32_t parsedMethod);

bool NerAuthServerStep(NerAuthServerState& state, const CNerMap<CStringA, CStringA>& params, bool& needsUserData,
                       CStringW& userId, DWORD& eErr, CStringW& sErr);
bool NerAuthDecodeUser(NerAuthServerState& state, ScramServerState& scram, bool& needsUserData, CStringW& userId,
                       DWORD& eErr, CStringW& sErr);
void NerAuthSetUserInfo(NerAuthServerState& state, int32_t method, const CStringA& salt, int32_t iterations,
                        const CStringA& serverKey, const CStringA& storedKey);
bool NerAuthHasPendingChallenge(NerAuthServerState& state);
CStringA NerAuthGetChallenge(NerAuthServerState& state);
CStringA NerAuthChallengeHeader(const NerAuthServerState& state, ScramServerState& scram);
void NerAuthRestart(NerAuthServerState& state);
// Drops the shared entry of an exchange that cannot go on (its user is unknown or has no usable
// auth data), so that refused first requests do not fill the table.
void NerAuthAbandon(NerAuthServerState& state);

// The shared table (tests and benchmarks): its size, emptied, and the clock it reads (seconds
// since 1970; null restores the system clock).
size_t NerAuthSessionCount();
void NerAuthSessionTableClear();
using NerAuthClock = int64_t (*)();
void NerAuthSetClockForTest(NerAuthClock clock);

// Kind-10 auth data for a password (a user store's side, and the tests').
bool NerAuthMakeData(int32_t parsedMethod, const CStringA& passwordUtf8, const CStringA& salt, int32_t iterations,
                     CStringA& text);

} // namespace NER

using NER::kNerAuthNeedsUserData;
using NER::kNerAuthSessionCap;
using NER::kNerAuthSessionSeconds;
using NER::NerAuthAbandon;
using NER::NerAuthChallengeHeader;
using NER::NerAuthClock;
using NER::NerAuthData;
using NER::NerAuthDecodeUser;
using NER::NerAuthGetChallenge;
using NER::NerAuthHasPendingChallenge;
using NER::NerAuthMakeData;
using NER::NerAuthParseData;
using NER::NerAuthRestart;
using NER::NerAuthScramMethod;
using NER::NerAuthServerState;
using NER::NerAuthServerStep;
using NER::NerAuthSessionCount;
using NER::NerAuthSessionTableClear;
using NER::NerAuthSetClockForTest;
using NER::NerAuthSetUserInfo;
