// The records kr-server keeps for the accounts that reach it over the file protocol: one user
// record per user key (DirectOrReceiverUser) in the process-wide users map, and under it one
// session record per client session (KrServerSession), whether the session comes straight to
// the server or through the relay receiver. Also the logon cache of system users, the
// impersonation of a request, and the clean-up that puts idle sessions to sleep, deletes
// long-idle ones and drops logons nobody used for a while.
//
// Impersonation: an account with Impersonate set acts as its system user (SysUserID). Only a
// server that runs as root can change a thread's file identity; on any other server such an
// account is refused with a text that says so. Every request runs inside one
// KrImpersonation object, which reverts the thread to the server's own identity when it ends,
// on every exit path (an error return, an exception), so no later request or other account on
// the connection's thread inherits the identity.
//
// Logons: a system user is looked up by name once (NerLogonAccount) and its token kept in the
// cache while it is used at least every 180 seconds; the account's system password is not
// needed for that on Linux, since root may take any user's file identity (SysUserPwd stays in
// the accounts file for the stored format). A request gets a duplicate of the cached token of
// its own, so the clean-up may close the cached one while the request still runs.
//
// Lock order: the users lock, then one user's lock, then the logon lock. The clean-up is called
// with the users lock held and takes each user's lock in turn; the logon functions take only
// the logon lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kr-server/core/session-fs.h"
#include "krfilesys/krtp/NerFileServerSettings.h"
#include "platform/users.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "platform/types.h"

namespace NER {

// Seconds without activity after which a session's connected file system is put to sleep, a
// session is deleted, and a cached logon is dropped; the least time between two clean-up passes
// over one user.
constexpr time_t kKrSessionSleepAfter = 180;
constexpr time_t kKrSessionDeleteAfter = 10800;
constexpr time_t kKrLogonIdleLimit = 180;
constexpr time_t kKrUserCleanupInterval = 60;

// One answered request kept for a repeated request of its sequence number; the direct-session
// code stores its own kind.
class KrStoredTransaction {
public:
    virtual ~KrStoredTransaction() = default;
};

class KrServerSession {
public:
    KrServerSession() { Reset(); }
    KrServerSession(const KrServerSession&) = delete;
    KrServerSession& operator=(const KrServerSession&) = delete;

    // Id, ticket and stored transactions dropped, the sequence numbers back to 0 and 1, the file
    // system closed and released, activity, request start, busy worker and receiver cleared. The
    // client address stays.
    void Reset();

    CStringA m_sId;     // chosen by the client
    CStringA m_sTicket; // the last mediator ticket accepted for the session
    // The client ("fr-user") the session is bound to: the one its first accepted ticket was for,
    // and the only one m_sTicket counts for.
    CStringA m_sTicketUser;
    CStringA m_sClientAddress; // the address the session was made from
    // The client run the session serves (KrClientRunOf): which job of which installation, user
    // and profile, and which run of it; both empty for a client that names none.
    CStringA m_sClientJob;
    CStringA m_sClientRun;
    // The connection (KrLiveConnection's serial) that last served the session; 0 for none.
    uint64_t m_nLastConnection = 0;
    std::map<int32_t, std::unique_ptr<KrStoredTransaction>> m_transactions;
    int32_t m_nLastSeq = 0;
    int32_t m_nOldestSeq = 1;
    KrSessionFsState m_fs;
    time_t m_tLastActivity = 0;
    time_t m_tRequestStart = 0;
    // The connection worker inside a request of the session, and the relay receiver serving it:
    // a session with either is never slept or deleted by the clean-up.
    const void* m_pBusyWorker = nullptr;
    const void* m_pReceiver = nullptr;
};

// One connection of the file port while it lives: a serial of its own, counted live from its
// start to its end. A session whose last connection has ended is held by no client now.
class KrLiveConnection {
public:
    KrLiveConnection();
    ~KrLiveConnection();
    KrLiveConnection(const KrLiveConnection&) = delete;
    KrLiveConnection& operator=(const KrLiveConnection&) = delete;
    uint64_t Serial() const { return m_nSerial; }
    // The connection of the serial has not ended.
    static bool Lives(uint64_t serial);

private:
    uint64_t m_nSerial;
};

class DirectOrReceiverUser {
public:
    DirectOrReceiverUser() = default;
    DirectOrReceiverUser(const DirectOrReceiverUser&) = delete;
    DirectOrReceiverUser& operator=(const DirectOrReceiverUser&) = delete;

    CStringA m_sName; // the user id in UTF-8, set when the relay receiver adds the user
    // Guards the account copy, the sessions map and the sessions in it.
    CNerCriticalSection m_cs;
    // Kept by the discovery registration and the relay receiver.
    CStringA m_sExternalAddress;
    uint32_t m_nExternalPort = 0;
    CStringA m_sRelayText;
    uint32_t m_nRelayNumber = 0;
    std::map<std::string, std::string> m_relayValues;
    CStringA m_sRelayText2;
    CStringA m_sDiscoveryTicket;
    // The account the key resolves to; empty until a request fills it.
    NerFileServerAccount m_account;
    std::map<std::string, std::unique_ptr<KrServerSession>> m_sessions;
    time_t m_tLastCleanup = 0;
};

// The process-wide users map.
class KrServerUsers {
public:
    CNerCriticalSection& Lock() { return m_cs; }
    // Under the lock: the record of the key, made when missing. It lives until Clear.
    DirectOrReceiverUser& FindOrAdd(const CStringW& sKey);
    // Under the lock: null when the key has no record.
    DirectOrReceiverUser* Find(const CStringW& sKey);
    // Every record dropped, once every server has ended.
    void Clear();
    // Under the lock: the records in key order.
    std::map<std::u16string, std::unique_ptr<DirectOrReceiverUser>>& Records() { return m_users; }

private:
    CNerCriticalSection m_cs;
    std::map<std::u16string, std::unique_ptr<DirectOrReceiverUser>> m_users;
};

KrServerUsers& KrDirectUsers();

// The impersonation of one request: acts as the account's system user from Begin until the
// object ends.
class KrImpersonation {
public:
    KrImpersonation() = default;
    KrImpersonation(const KrImpersonation&) = delete;
    KrImpersonation& operator=(const KrImpersonation&) = delete;
    bool IsActive() const { return m_scope.has_value() && m_scope->IsActive(); }

private:
    friend bool KrImpersonateUser(const NerFileServerAccount&, KrImpersonation&, DWORD&, CStringW&);
    friend bool KrImpersonateIds(uint32_t, uint32_t, const std::vector<uint32_t>&, KrImpersonation&, DWORD&,
                                 CStringW&);
    CNerTokenHolder m_token; // outlives the scope, which reverts first
    std::optional<CNerImpersonationScope> m_scope;
};

// Nothing for an account without Impersonate. Else logs the system user on (cached) and
// impersonates it into scope: code 2 "User ... is to act as system user ..., which only a server
// running as root can do" on a server that does not run as root, "User Logon failed for ..."
// and "User Impersonation failed: ..." for the failures.
bool KrImpersonateUser(const NerFileServerAccount& account, KrImpersonation& scope, DWORD& eErr,
                       CStringW& sErr);

// Acts with exactly these file-system ids (a local peer's, as the kernel reported them) into
// scope: code 2 on a server that does not run as root, kind 7 "User Impersonation failed: ..."
// when the switch fails.
bool KrImpersonateIds(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups, KrImpersonation& scope,
                      DWORD& eErr, CStringW& sErr);

// The cached token of the account's system user (logged on when missing or when its earlier
// logon failed), last use now; token gets a duplicate the caller owns.
bool KrLogonUser(const NerFileServerAccount& account, CNerTokenHolder& token, DWORD& eErr, CStringW& sErr);
// Drops the cached logons not used for 180 seconds or more.
void KrCleanupInactiveLogons();
// Drops every cached logon (the server's stop).
void KrClearLogons();
// Whether the cache holds a token for the system user.
bool KrIsLogonCached(const CStringW& sSysUserId);

// Every user record and cached logon dropped, once every server has ended: a start reads the
// accounts afresh.
void KrDropSessionRecords();

// The clean-up pass over one user record (called with the users lock held): at most once every
// 60 seconds, sessions idle 180 seconds with a connected file system are put to sleep, sessions
// idle 3 hours deleted; sessions with a busy worker or a receiver stay. Always true.
bool KrCleanupReceiverSessions(DirectOrReceiverUser& user);

// The job and the run a request's client names ("fr-device-id", "fr-computer" and "fr-job"; and
// "fr-run"): empty, both, when it names none or names them past 256 bytes each.
void KrClientRunOf(const CStringA& deviceId, const CStringA& computer, const CStringA& job,
                   const CStringA& run, CStringA& clientJob, CStringA& clientRun);

// A new session of a client job's run (under the user's lock): the sessions of the job's earlier
// runs that no client holds now are given up, since a client that starts a run again was stopped
// or killed before it said "Disconnect". A session stays while the connection that last served
// it lives (an earlier run that still works, another program's run of the job), while it is
// inside a request, or while a receiver serves it. Nothing for a client that names no job. The
// count given up.
size_t KrGiveUpEarlierRuns(DirectOrReceiverUser& user, const CStringA& clientJob, const CStringA& clientRun);

// Room for one more session under the limit (under the user's lock): a session only counts
// while it is used, so at the limit the session idle longest yields once it has been idle
// kKrSessionSleepAfter seconds or more (one inside a request or served by a receiver never
// does). False when the user is at the limit and none may yield.
bool KrMakeRoomForSession(DirectOrReceiverUser& user, size_t nMost);

// For tests: the clock of the records (null: the system's), and whether the server counts as
// running as root (-1: ask the system).
void KrSetSessionClockForTesting(time_t (*clock)());
void KrSetServerIsRootForTesting(int isRoot);
time_t KrSessionNow();

} // namespace NER

using NER::DirectOrReceiverUser;
using NER::kKrLogonIdleLimit;
using NER::kKrSessionDeleteAfter;
using NER::kKrSessionSleepAfter;
using NER::kKrUserCleanupInterval;
using NER::KrCleanupInactiveLogons;
using NER::KrCleanupReceiverSessions;
using NER::KrClearLogons;
using NER::KrClientRunOf;
using NER::KrDirectUsers;
using NER::KrDropSessionRecords;
using NER::KrGiveUpEarlierRuns;
using NER::KrImpersonateIds;
using NER::KrImpersonateUser;
using NER::KrImpersonation;
using NER::KrIsLogonCached;
using NER::KrLiveConnection;
using NER::KrLogonUser;
using NER::KrMakeRoomForSession;
using NER::KrServerSession;
using NER::KrServerUsers;
using NER::KrSessionNow;
using NER::KrSetServerIsRootForTesting;
using NER::KrSetSessionClockForTesting;
using NER::KrStoredTransaction;
