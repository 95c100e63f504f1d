// Sessions that act on a ticket of the mediator instead of the connection's own login: a direct
// request with "dele-auth: 1" and every relayed session. Both go through the same check:
//   - the mediator confirms the client's ticket for the client's user ("fr-user") with the
//     account's own credentials ("/server-check-auth"), and answers the folders it grants;
//   - a confirmed session is bound to its client: another client is refused even with a ticket
//     the mediator confirms, and a ticket counts only for the client it was confirmed for;
//   - the account's own user works with the account's own folders (its HomeFolder, else its
//     HomeMapping, else, for an administrator, any URL); anyone else gets a share session that
//     sees only the folders the ticket grants, those inside the account's own folders, their
//     read-only flag kept by the write guard.
//
// Threads: the caller owns the session (one request at a time); nothing here takes a lock.
#pragma once

#include <map>
#include <string>

#include "kr-server/core/session-fs.h"
#include "krfilesys/krtp/NerFileServerSettings.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

// The folders a share ticket grants (the mediator's records: name n, path p, read-only r) as
// the session's granted folders, name to "R" or "w" and the path. A folder counts only when its
// path is absolute, has no ".." step and lies inside one of the account's own roots (its
// HomeFolder, its HomeMapping's folders; an administrator without either: anywhere); others
// are dropped with a log line. A record that cannot be read fails the call.
bool KrGrantedFoldersOf(const CStringA& body, const NerFileServerAccount& account,
                        std::map<std::string, std::string>& granted, DWORD& eErr, CStringW& sErr);

// After the mediator confirmed a client's ticket: the session is bound to that client (another
// one is refused, kind 9); the account's own user works with the account's folders, anyone
// else only with the folders its ticket grants (a share session, KrGrantedFoldersOf).
bool KrApplyConfirmedTicket(const NerFileServerAccount& account, KrSessionFsState& state, CStringA& boundClient,
                            const CStringA& frUser, const CStringA& granted, DWORD& eErr, CStringW& sErr);

// "/server-check-auth" with the account's credentials: user, computer, fr-user and ticket.
bool KrServerCheckAuthWithMediator(const CStringW& accountUser, const CStringW& accountPassword,
                                   const CStringA& computer, const CStringA& frUser, const CStringA& ticket,
                                   CStringA& granted, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);

// The whole check of one ticket: confirmed by the mediator, then applied to the session
// (KrApplyConfirmedTicket). granted receives the mediator's answer.
bool KrConfirmDelegatedTicket(const NerFileServerAccount& account, const CStringA& computer, const CStringA& frUser,
                              const CStringA& ticket, KrSessionFsState& state, CStringA& boundClient,
                              CStringA& granted, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);

// The client and ticket a session's check confirmed last: a later request with both the same
// needs no new check. Only the last pair counts, so a session that goes back to an earlier
// ticket is checked again and its folders are always those of the ticket it presents.
struct KrConfirmedTicket {
    CStringA m_sFrUser, m_sTicket;
    bool Holds(const CStringA& frUser, const CStringA& ticket) const {
        return !m_sTicket.IsEmpty() && m_sTicket == ticket && m_sFrUser == frUser;
    }
    void Keep(const CStringA& frUser, const CStringA& ticket) {
        m_sFrUser = frUser;
        m_sTicket = ticket;
    }
};

} // namespace NER

using NER::KrApplyConfirmedTicket;
using NER::KrConfirmDelegatedTicket;
using NER::KrConfirmedTicket;
using NER::KrGrantedFoldersOf;
using NER::KrServerCheckAuthWithMediator;
