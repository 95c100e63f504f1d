// The forwarder: relays krtp sessions between clients and servers that cannot reach each other.
// A client posts its requests ("SendReq"); the target server's receiver picks them up
// ("PickupRequest") and deposits the answers ("DepositResponse"); "PickupSessions" tells the
// receiver which sessions clients opened for its computer; "PipeClientStart" and
// "PipeServerStart" hand one connection from each side over, and the two are joined into a raw
// tunnel. The forwarder never runs a file verb itself.
//
// Who may call what. Every call carries a ticket. A client's verbs are admitted once the
// mediator accepted the ticket for the caller's own user ("fr-user"). The receiver's verbs
// hand out other clients' requests and tickets, so a client's admission never covers them: they
// are admitted once the mediator accepted the ticket for the target user itself, or, for one
// session, when the ticket is that session's own (the receiver presents the client's ticket of
// the session it serves). Admissions are remembered per (side, user, ticket); a refused ticket
// is never remembered, and a user whose check failed is asked about again only after 20 s.
//
// Records: users, their computers, their sessions, each under its own lock, taken in that order
// and never two of one kind; the lock of a session is never held across network input, output
// or a wait; a thread that holds a session without its lock keeps its waiter count raised, and
// the clean-up deletes only sessions that nothing holds.
//
// Threads: any file-port connection thread; the clean-up on the main maintainer thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;
class NerServerTxn;
class NerSocket;

// Whether the verb (the request URI less its "/") belongs to the forwarder.
bool KrIsForwarderVerb(const CStringA& verb);

// One relay request, already read into the record; bEnd is set when this connection serves no
// further request. False: the connection is dropped (the text says why).
bool KrServeForwarder(NerServerTxn& txn, NerSocket& sock, bool& bEnd, ICopyProgress* pStop,
                      const std::atomic<bool>* pWorkerStop, DWORD& eErr, CStringW& sErr);

// Marks sessions idle for 180 s and deletes marked sessions that nothing holds; logs the STATS
// line and returns it.
CStringA KrCleanupForwarderSessions();

// Appends the forwarder's part of the statistics page.
bool KrForwarderStatsPage(CStringA& page, DWORD& eErr, CStringW& sErr);

// Lower case; every character other than a-z, 0-9, space, "-" and "_" becomes "-"; trimmed.
CStringA KrNormalizeConnectId(const CStringA& id);

// The mediator's ticket check (POST "/check-ticket" with "user" and "ticket"); replaceable so
// that a test can count the calls. True when the mediator accepted the ticket for the user.
using KrTicketCheck = std::function<bool(const CStringA& user, const CStringA& ticket, ICopyProgress* pStop,
                                         DWORD& eErr, CStringW& sErr)>;
void KrSetForwarderTicketCheck(KrTicketCheck check);

// The clock of the forwarder's records (seconds); replaceable for the clean-up's tests.
using KrForwarderClock = std::function<int64_t()>;
void KrSetForwarderClock(KrForwarderClock clock);

// Drops every record (tests).
void KrResetForwarder();

} // namespace NER

using NER::KrCleanupForwarderSessions;
using NER::KrForwarderStatsPage;
using NER::KrIsForwarderVerb;
using NER::KrNormalizeConnectId;
using NER::KrResetForwarder;
using NER::KrServeForwarder;
using NER::KrSetForwarderClock;
using NER::KrSetForwarderTicketCheck;
