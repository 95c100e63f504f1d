/*
 * Connections take serials, requests take a session of a user record and borrow a system user's
 * identity, and a clean-up pass later sleeps or deletes what went idle. Three process-wide stores
 * carry the state, each behind a lock of its own: the live serials, the logon cache and the users
 * map. Impersonation goes from the account through the logon cache to a duplicate token, and from
 * that to a scope that changes the thread. Deleting a session or putting one to sleep takes the
 * same path, so the logon lock is entered while a user's lock is held. One replaceable clock
 * supplies the time for the idle checks.
 */
#include "kr-server/core/session.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

#include "kr-server/core/context.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

std::atomic<time_t (*)()> g_clock{nullptr};
// Negative asks the system, 0 forces "not root" and a positive number forces "root".
std::atomic<int> g_isRootForTesting{-1};

// The length is passed explicitly, so the key does not end at an embedded zero. Nothing is folded:
// names that differ in case are different keys.
std::u16string Key(const CStringW& s) {
    return std::u16string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

bool ServerIsRoot() {
    const int forced = g_isRootForTesting.load();
    return forced >= 0 ? forced != 0 : ::geteuid() == 0;
}

// The logon cache: system user name to its token and last use.
struct LogonEntry {
    // Null while no logon has succeeded for the name; such an entry is no cached logon.
    CNerTokenHolder token;
    // Stays 0 while the logon keeps failing, so by the system clock the next clean-up drops the
    // entry.
    time_t lastUse = 0;
};

struct LogonCache {
    CNerCriticalSection cs; // "LogonSessions"
    std::map<std::u16string, LogonEntry> entries;
};

// Built at first use, which C++ makes once even when several threads arrive together.
LogonCache& Logons() {
    static LogonCache cache;
    return cache;
}

// The system user this thread last said it impersonates, so that the line comes once for a run
// of requests of one account on a connection.
thread_local std::u16string t_lastImpersonated;

// The serials of the connections that live.
struct LiveConnections {
    std::mutex lock;
    std::unordered_set<uint64_t> serials;
    // Raised before it is handed out, so the first serial is 1 and 0 stays free to mean "no
    // connection".
    uint64_t next = 0;
};

LiveConnections& Live() {
    static LiveConnections live;
    return live;
}

} // namespace

KrLiveConnection::KrLiveConnection() {
    LiveConnections& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    // Numbering and inserting happen under one lock, so no two connections share a serial. An
    // ended connection's number is not given out again, so a session that remembers it cannot
    // mistake a newer connection for its own.
    m_nSerial = ++live.next;
    live.serials.insert(m_nSerial);
}

KrLiveConnection::~KrLiveConnection() {
    LiveConnections& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.serials.erase(m_nSerial);
}

bool KrLiveConnection::Lives(uint64_t serial) {
    LiveConnections& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    return serial != 0 && live.serials.count(serial) != 0;
}

time_t KrSessionNow() {
    // Loaded once into a local: the pointer that is tested is the one called, even if another
    // thread changes the clock in between.
    time_t (*clock)() = g_clock.load();
    return clock != nullptr ? clock() : ::time(nullptr);
}

void KrSetSessionClockForTesting(time_t (*clock)()) {
    g_clock.store(clock);
}

void KrSetServerIsRootForTesting(int isRoot) {
    g_isRootForTesting.store(isRoot);
}

// --- records ------------------------------------------------------------------------------------

void KrServerSession::Reset() {
    m_sId.Empty();
    m_sTicket.Empty();
    m_sTicketUser.Empty();
    m_sClientJob.Empty();
    m_sClientRun.Empty();
    m_nLastConnection = 0;
    m_transactions.clear();
    m_nLastSeq = 0;
    m_nOldestSeq = 1;
    // Closes the file system under whatever identity the thread has now, which is why DropSession
    // impersonates before it calls Reset.
    m_fs.Reset();
    m_tLastActivity = 0;
    m_tRequestStart = 0;
    m_pBusyWorker = nullptr;
    m_pReceiver = nullptr;
}

DirectOrReceiverUser& KrServerUsers::FindOrAdd(const CStringW& sKey) {
    // The caller already holds this same lock through Lock(), so the guard relies on the critical
    // section letting its owner enter again.
    CNerLockGuard guard(&m_cs);
    std::unique_ptr<DirectOrReceiverUser>& slot = m_users[Key(sKey)];
    if (!slot)
        slot = std::make_unique<DirectOrReceiverUser>();
    // The record is a heap object behind the map's pointer, so the reference stays good while
    // other keys are added.
    return *slot;
}

DirectOrReceiverUser* KrServerUsers::Find(const CStringW& sKey) {
    CNerLockGuard guard(&m_cs);
    auto it = m_users.find(Key(sKey));
    return it == m_users.end() ? nullptr : it->second.get();
}

void KrServerUsers::Clear() {
    CNerLockGuard guard(&m_cs);
    // Ends every reference FindOrAdd gave out and every pointer from Find.
    m_users.clear();
}

KrServerUsers& KrDirectUsers() {
    static KrServerUsers users;
    return users;
}

// --- logons -------------------------------------------------------------------------------------

bool KrLogonUser(const NerFileServerAccount& account, CNerTokenHolder& token, DWORD& eErr, CStringW& sErr) {
    // Emptied first, so that a failure leaves the caller without a token from an earlier call.
    token.Reset();
    LogonCache& cache = Logons();
    // Held through look-up and duplication: two requests for one new user do not both log on, and
    // the clean-up cannot close the cached token before it is copied.
    CNerLockGuard guard(&cache.cs);
    // Makes an empty entry for an unknown name, which stays in the map even if the logon below
    // fails.
    LogonEntry& entry = cache.entries[Key(account.m_sSysUserID)];
    // An entry whose logon failed is tried again: the look-up is cheap and the account may
    // exist by now.
    if (entry.token.Get() == nullptr) {
        // No password: the server is root and takes the account's identity by name, so the
        // stored system password is not needed on Linux, nor SysUserAuthID, the name a password
        // logon would give.
        const CStringA name = NerWideToUtf8(account.m_sSysUserID);
        HANDLE h = account.m_sSysUserID.IsEmpty() ? nullptr : NerLogonAccount(name.GetString());
        if (h == nullptr) {
            eErr = 2;
            sErr =
                CStringW(u"User Logon failed for ") + account.m_sSysUserID + u": " +
                (account.m_sSysUserID.IsEmpty() ? CStringW(u"no system user is set") : NerGetLastErrorText());
            return false;
        }
        entry.token.Reset(h);
    }
    entry.lastUse = KrSessionNow();
    HANDLE copy = NerDuplicateToken(entry.token.Get());
    if (copy == nullptr) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"User Logon failed for ") + account.m_sSysUserID + u": " + NerGetLastErrorText();
        return false;
    }
    token.Reset(copy);
    return true;
}

void KrCleanupInactiveLogons() {
    LogonCache& cache = Logons();
    CNerLockGuard guard(&cache.cs);
    const time_t now = KrSessionNow();
    for (auto it = cache.entries.begin(); it != cache.entries.end();) {
        // An entry idle for 179 seconds stays, one idle for 180 goes.
        if (now - it->second.lastUse >= kKrLogonIdleLimit) {
            KrServerTrace(2, CStringA("Delete Session: Inactive Logon for User ") +
                                 NerWideToUtf8ForLog(CStringW(it->first.c_str())));
            it = cache.entries.erase(it);
        } else {
            ++it;
        }
    }
}

void KrClearLogons() {
    LogonCache& cache = Logons();
    CNerLockGuard guard(&cache.cs);
    cache.entries.clear();
}

bool KrIsLogonCached(const CStringW& sSysUserId) {
    LogonCache& cache = Logons();
    CNerLockGuard guard(&cache.cs);
    auto it = cache.entries.find(Key(sSysUserId));
    // An entry alone is not enough, since a failed logon leaves one with a null token.
    return it != cache.entries.end() && it->second.token.Get() != nullptr;
}

bool KrImpersonateUser(const NerFileServerAccount& account, KrImpersonation& scope, DWORD& eErr,
                       CStringW& sErr) {
    // Success here leaves the scope untouched, so a true result does not mean that the identity
    // changed; IsActive tells that.
    if (!account.m_bImpersonate)
        return true;
    if (!ServerIsRoot()) {
        eErr = 2;
        sErr = CStringW(u"User ") + account.m_sUserID + u" is to act as system user " + account.m_sSysUserID +
               u", which only a server running as root can do";
        KrServerTrace(2, NerWideToUtf8ForLog(sErr));
        return false;
    }
    // An earlier identity is given back before KrLogonUser resets the token it was built on, so
    // the look-up does not run as the previous user.
    scope.m_scope.reset();
    if (!KrLogonUser(account, scope.m_token, eErr, sErr)) {
        KrServerTrace(2, NerWideToUtf8ForLog(sErr));
        return false;
    }
    scope.m_scope.emplace(scope.m_token.Get());
    if (!scope.m_scope->IsActive()) {
        eErr = kNerErrKindAccess;
        // The error text is read before the scope is reset, since ending the scope could replace
        // the last error.
        sErr = CStringW(u"User Impersonation failed: ") + NerGetLastErrorText();
        scope.m_scope.reset();
        KrServerTrace(2, NerWideToUtf8ForLog(sErr));
        return false;
    }
    const std::u16string name = Key(account.m_sSysUserID);
    // Requests for A, A, B, A on one thread trace three lines.
    if (t_lastImpersonated != name) {
        t_lastImpersonated = name;
        KrServerTrace(2, CStringA("Impersonated ") + NerWideToUtf8ForLog(account.m_sSysUserID));
    }
    return true;
}

bool KrImpersonateIds(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups, KrImpersonation& scope,
                      DWORD& eErr, CStringW& sErr) {
    scope.m_scope.reset();
    if (!ServerIsRoot()) {
        eErr = 2;
        sErr.Format(u"A local peer (uid %u) is served with its own ids, which only a server running as root can do",
                    static_cast<unsigned>(uid));
        return false;
    }
    scope.m_token.Reset(NerTokenOfIds(uid, gid, groups));
    // A null token leaves the scope empty, and the test below reports that like a switch that
    // failed.
    if (scope.m_token.Get() != nullptr)
        scope.m_scope.emplace(scope.m_token.Get());
    if (!scope.m_scope || !scope.m_scope->IsActive()) {
        eErr = kNerErrKindAccess;
        sErr = CStringW(u"User Impersonation failed: ") + NerGetLastErrorText();
        scope.m_scope.reset();
        KrServerTrace(2, NerWideToUtf8ForLog(sErr));
        return false;
    }
    return true;
}

void KrDropSessionRecords() {
    KrDirectUsers().Clear();
    KrClearLogons();
}

// --- clean-up -----------------------------------------------------------------------------------

namespace {

// Only an idle session may be slept or dropped; every clean-up path here asks this first.
bool Idle(const KrServerSession& session) {
    return session.m_pBusyWorker == nullptr && session.m_pReceiver == nullptr;
}

// Deletes the session (under the user's lock): its file system is closed as the account's system
// user, as its requests ran; the scope reverts before the next session.
void DropSession(DirectOrReceiverUser& user,
                 std::map<std::string, std::unique_ptr<KrServerSession>>::iterator it, const char* why) {
    KrImpersonation scope;
    DWORD eErr = 0;
    CStringW sErr;
    if (!KrImpersonateUser(user.m_account, scope, eErr, sErr))
        KrServerTrace(2, CStringA("User Impersonation on Disconnect failed: ") + NerWideToUtf8ForLog(sErr));
    // Traced before Reset, which empties the id.
    KrServerTrace(2, CStringA(why) + it->second->m_sId);
    it->second->Reset();
    // Ends the iterator and the session, so a caller that loops takes the next iterator
    // beforehand.
    user.m_sessions.erase(it);
}

} // namespace

void KrClientRunOf(const CStringA& deviceId, const CStringA& computer, const CStringA& job,
                   const CStringA& run, CStringA& clientJob, CStringA& clientRun) {
    clientJob.Empty();
    clientRun.Empty();
    constexpr int kMost = 256;
    // Device and computer may be empty, job and run may not. A length of 256 passes, 257 leaves
    // both results empty.
    if (job.IsEmpty() || run.IsEmpty() || job.GetLength() > kMost || run.GetLength() > kMost ||
        deviceId.GetLength() > kMost || computer.GetLength() > kMost)
        return;
    // The line breaks keep the parts apart: device "a" with computer "bc" gives another key than
    // "ab" with "c".
    clientJob = deviceId + "\n" + computer + "\n" + job;
    clientRun = run;
}

size_t KrGiveUpEarlierRuns(DirectOrReceiverUser& user, const CStringA& clientJob, const CStringA& clientRun) {
    if (clientJob.IsEmpty())
        return 0;
    CNerLockGuard guard(&user.m_cs);
    size_t given = 0;
    for (auto it = user.m_sessions.begin(); it != user.m_sessions.end();) {
        auto next = std::next(it);
        const KrServerSession& session = *it->second;
        // A session of the same run stays, whatever its connection. One that no connection has
        // served carries serial 0, which never counts as live.
        if (Idle(session) && session.m_sClientJob == clientJob && !(session.m_sClientRun == clientRun) &&
            !KrLiveConnection::Lives(session.m_nLastConnection)) {
            DropSession(user, it, "Delete Session: a new run of its client's job began: ");
            ++given;
        }
        it = next;
    }
    return given;
}

bool KrMakeRoomForSession(DirectOrReceiverUser& user, size_t nMost) {
    CNerLockGuard guard(&user.m_cs);
    if (user.m_sessions.size() < nMost)
        return true;
    const time_t now = KrSessionNow();
    auto oldest = user.m_sessions.end();
    // With sessions idle for 100, 200 and 500 seconds the last one yields; with 100 and 179 none
    // does. On equal times the first in id order is kept as the choice.
    for (auto it = user.m_sessions.begin(); it != user.m_sessions.end(); ++it)
        if (Idle(*it->second) && now - it->second->m_tLastActivity >= kKrSessionSleepAfter &&
            (oldest == user.m_sessions.end() ||
             it->second->m_tLastActivity < oldest->second->m_tLastActivity))
            oldest = it;
    if (oldest == user.m_sessions.end())
        return false;
    DropSession(user, oldest, "Delete Session: idle the longest, it makes room for a new one: ");
    return true;
}

bool KrCleanupReceiverSessions(DirectOrReceiverUser& user) {
    {
        CNerLockGuard guard(&user.m_cs);
        const time_t now = KrSessionNow();
        // Returning here skips the logon clean-up too. The stored time starts at 0, so by the
        // system clock a new record gets its first pass at once.
        if (now - user.m_tLastCleanup < kKrUserCleanupInterval)
            return true;
        user.m_tLastCleanup = now;
        for (auto it = user.m_sessions.begin(); it != user.m_sessions.end();) {
            auto next = std::next(it);
            KrServerSession& session = *it->second;
            if (!Idle(session)) {
                it = next;
                continue;
            }
            const time_t idle = now - session.m_tLastActivity;
            KrFileSys* fs = session.m_fs.m_pFS.Get();
            // Sleep needs a connected file system that is still awake, deletion only the idle
            // time. A session idle for 200 seconds is put to sleep, and one idle for 10800 is
            // deleted without being slept first, since deletion is handled before.
            const bool bSleep =
                idle >= kKrSessionSleepAfter && fs != nullptr && !fs->m_bSleeping && fs->IsConnected();
            const bool bDelete = idle >= kKrSessionDeleteAfter;
            if (!bSleep && !bDelete) {
                it = next;
                continue;
            }
            if (bDelete) {
                DropSession(user, it, "Deleting Session: Inactive (Receiver): Cleanup: ");
                it = next;
                continue;
            }
            // The file system is put to sleep as the account's system user, as its requests ran;
            // the scope reverts before the next session.
            KrImpersonation scope;
            DWORD eErr = 0;
            CStringW sErr;
            if (!KrImpersonateUser(user.m_account, scope, eErr, sErr))
                KrServerTrace(2, CStringA("User Impersonation on Disconnect failed: ") +
                                     NerWideToUtf8ForLog(sErr));
            KrServerTrace(2, CStringA("Sleeping Session: Inactive (Receiver): Cleanup: ") + session.m_sId);
            if (!fs->SetSleepMode(true, eErr, sErr))
                KrServerTrace(2, CStringA("Sleeping Session failed: ") + NerWideToUtf8ForLog(sErr));
            // Set whatever SetSleepMode returned; while it stays set, later passes do not choose
            // this file system for sleep again.
            fs->m_bSleeping = true;
            it = next;
        }
        if (!user.m_sessions.empty() && user.m_account.m_bImpersonate) {
            // Keeps the cached logon in use while the user has sessions.
            CNerTokenHolder token;
            DWORD eErr = 0;
            CStringW sErr;
            // Called for its renewal of the last use; the duplicate is released at the end of the
            // block. Without it the logon clean-up below could drop the token of a user whose
            // sessions have been quiet for 180 seconds.
            KrLogonUser(user.m_account, token, eErr, sErr);
        }
    }
    // Runs after the block has released the user's lock and covers the logons of all users, not
    // just this one's.
    KrCleanupInactiveLogons();
    return true;
}

} // namespace NER
