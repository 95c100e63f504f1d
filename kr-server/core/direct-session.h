// Direct sessions: the file-protocol requests a client sends straight to this server. Each
// request is authenticated before anything is kept for it; only then are the user record and
// the session record found or made, the session claimed (one request at a time: a second
// connection gets 518), the account's system user impersonated for this request alone, and the
// request either answered again from the session's stored answers (a resend) or stored as a new
// transaction and carried out by the verb dispatcher.
//
// Rules that keep one account inside its own rights:
//   - every request authenticates; the setting RequestAuthentication = No is honoured only for
//     a peer on this computer and never for an administrator;
//   - the "user" header must name the account that logged in (both normalised);
//   - the account is read afresh at every request, so a deleted account, a changed password or
//     a revoked right counts from the next request on; a deleted account's sessions end;
//   - an account may hold at most KrDirectSessionLimits().m_nMaxSessionsPerUser sessions: at
//     the limit the session idle longest yields once it has been idle as long as the clean-up
//     puts a session to sleep, and when none may, a request for one more is answered 503; a
//     client that names its job and run ("fr-job", "fr-run") gives up, with its first request of
//     a new run, the sessions its earlier runs of that job left and no live connection
//     holds (session.h);
//   - a request on a ticket of the mediator ("dele-auth: 1") names a server account and stands
//     for its login only once the mediator confirmed the ticket for the client's "fr-user"
//     (delegated.h: checked once per session, client and ticket; the session bound to its
//     client; another user's ticket sees only the folders it grants); a missing or refused
//     ticket is answered 403 and nothing runs; such a share session opens no tunnel;
//   - "BuildTcpTunnel" opens a tunnel only as tunnel.h allows.
//
// Threads: any connection thread. Lock order: the users lock, then one user's lock; the users
// lock is never taken while a user's lock is held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "krfilesys/krtp/NerFileServerSettings.h"
#include "kr-server/core/session.h"
#include "portable/net/ner-server-txn.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class KrMainWorkerServer;
class NerSocket;
struct NerServerAuth;

// The most answers a session keeps for resends.
constexpr size_t kKrStoredTransactionsKept = 21;

struct KrDirectSessionSettings {
    // Sessions one account may hold at once.
    int32_t m_nMaxSessionsPerUser = 64;
    // The end points ("host:port") any account may open a tunnel to; administrators may open one
    // to any end point but the server's own ports. The default is this computer's remote
    // desktop port.
    std::vector<std::string> m_tunnelAllowList = {"127.0.0.1:3389"};
};
// Process-wide; the start and the tests set it.
KrDirectSessionSettings& KrDirectSessionLimits();

// The answer bodies a session keeps whole for resends, the newest answer's always.
constexpr size_t kKrStoredAnswerBytes = 64 * 1024;

// One stored request and, once its verb ran, its answer.
class KrDirectTransaction : public KrStoredTransaction {
public:
    NerServerTxn m_txn;
    bool m_bResponseReady = false;
    // The answer went and only the request stays: a resend runs it again.
    bool m_bBodyDropped = false;
};

// Keeps the session's stored answers within kKrStoredAnswerBytes: from the newest back, the
// answers of positioned reads past the budget give up their bodies. Such a read returns the
// same bytes when run again, and it is what makes answers large; every other answer stays
// whole, as does the newest, which is what a client resends after a lost connection.
void KrTrimStoredAnswers(KrServerSession& session);
// The bytes of the answer bodies the session keeps.
size_t KrStoredAnswerBytes(const KrServerSession& session);

// Whether this request must authenticate: always, unless the setting is off, the peer is on this
// computer and the account named is no administrator (an unknown account authenticates).
bool KrDirectNeedsAuthentication(bool bSettingRequestsAuth, const CStringA& peerAddress, bool bAccountKnown,
                                 bool bAccountIsAdmin);

// The "user" header as a user key: normalised, "-(undefined)-" when that is empty.
CStringW KrDirectUserKey(const CStringA& userHeader);

// Carries out one request of the file port that the router did not answer itself. A session
// it claimed is released (its busy marker cleared under the user's lock) before it returns, on
// every path. sMethod and sTarget: the request's method and
// target as received, which a Digest answer names.
bool KrServeDirectSession(KrMainWorkerServer& worker, NerServerTxn& txn, const CStringA& sMethod,
                          const CStringA& sTarget, NerServerAuth& auth, NerSocket& sock, DWORD& eErr,
                          CStringW& sErr);

} // namespace NER

using NER::kKrStoredAnswerBytes;
using NER::kKrStoredTransactionsKept;
using NER::KrDirectNeedsAuthentication;
using NER::KrDirectSessionLimits;
using NER::KrDirectSessionSettings;
using NER::KrDirectTransaction;
using NER::KrDirectUserKey;
using NER::KrServeDirectSession;
using NER::KrStoredAnswerBytes;
using NER::KrTrimStoredAnswers;
