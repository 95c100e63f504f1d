// The WebDAV lock table: the locks of every user, each on one resource, kept until they are
// released or run out, bounded per user and in all.
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "kr-server/dav/dav-engine.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Wall-clock seconds. Expiry times are compared with this value, so setting the system clock
// forward ends locks early and setting it back prolongs them.
int64_t Now() {
    return static_cast<int64_t>(::time(nullptr));
}

// The "If" header names the token as a whole (its end is ">" or the text's end).
bool NamesToken(const std::string& ifHeader, const std::string& token) {
    size_t at = 0;
    while ((at = ifHeader.find(token, at)) != std::string::npos) {
        const size_t end = at + token.size();
        // A match that runs on into other characters is only the front of a longer token, so the
        // search goes on behind it.
        if (end == ifHeader.size() || ifHeader[end] == '>' || ifHeader[end] == ' ' || ifHeader[end] == ')')
            return true;
        at = end;
    }
    return false;
}

bool KeyAtOrBelow(const std::string& key, const std::string& root) {
    if (key == root)
        return true;
    // The slash keeps siblings apart: for root "s|/a" the prefix is "s|/a/", which "s|/a/b" has
    // and "s|/ab" lacks. A root already ending in a slash, such as "s|/", is used as it is, since
    // "s|//" would match none of its children.
    const std::string prefix = root.size() > 0 && root.back() == '/' ? root : root + "/";
    return key.compare(0, prefix.size(), prefix) == 0;
}

std::string Utf8(const CStringW& text) {
    const CStringA bytes = NerWideToUtf8(text);
    return std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
}

} // namespace

// Trailing slashes are dropped so that a folder has one key however it is written: in scope "s",
// "/a/b/" and "/a/b" both give "s|/a/b". The path "/" keeps its slash.
std::string NerDavLockKey(const NerDavContext& ctx, const CStringW& path) {
    std::string p = Utf8(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return Utf8(ctx.m_sLockScope) + "|" + p;
}

NerDavLockTable& NerDavLocks() {
    static NerDavLockTable table;
    return table;
}

namespace {

std::mutex& LimitsLock() {
    static std::mutex lock;
    return lock;
}

// Hands out a bare reference, so callers hold LimitsLock() while they use it.
NerDavLockLimits& Limits() {
    static NerDavLockLimits limits;
    return limits;
}

} // namespace

void NerDavSetLockLimits(const NerDavLockLimits& limits) {
    std::lock_guard<std::mutex> guard(LimitsLock());
    Limits() = limits;
}

NerDavLockLimits NerDavGetLockLimits() {
    std::lock_guard<std::mutex> guard(LimitsLock());
    return Limits();
}

// Every single removal goes through here so that m_perUser matches m_locks. A user's entry goes
// with his last lock, which keeps the map from growing with past users. The caller holds m_lock.
NerDavLockTable::Locks::iterator NerDavLockTable::Erase(Locks::iterator it) {
    auto user = m_perUser.find(it->second.m_sUser);
    if (user != m_perUser.end() && --user->second == 0)
        m_perUser.erase(user);
    return m_locks.erase(it);
}

// The caller holds m_lock, which is not recursive. A lock taken at 1000 with a timeout of 60 is
// gone once now reaches 1060, not one second later.
void NerDavLockTable::PurgeExpired(int64_t now) {
    for (auto it = m_locks.begin(); it != m_locks.end();)
        it = it->second.m_tExpires <= now ? Erase(it) : std::next(it);
}

// Conflict is tested before the bounds, so a user at his limit still learns that the resource is
// taken. Of the limits only perUser and total are applied here; owner and timeout are stored as
// passed. The made lock is filled in only on Outcome::Made.
NerDavLockTable::Outcome NerDavLockTable::Acquire(const std::string& key, bool bExclusive,
                                                  const std::string& owner, const std::string& user,
                                                  int32_t timeout, NerDavLock& made) {
    // Copied before m_lock is taken, so the two mutexes are never held together here.
    const NerDavLockLimits limits = NerDavGetLockLimits();
    std::lock_guard<std::mutex> guard(m_lock);
    const int64_t now = Now();
    PurgeExpired(now);
    auto range = m_locks.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (bExclusive || it->second.m_bExclusive)
            return Outcome::Conflict;
    // Full is full: a lock that someone holds is never pushed out for another.
    auto held = m_perUser.find(user);
    // With a limit of 1000, a user holding 999 gets one more and a user holding 1000 gets none.
    // The comparison also holds when the limit was lowered beneath what he already has.
    if (held != m_perUser.end() && held->second >= limits.perUser)
        return Outcome::UserFull;
    if (m_locks.size() >= limits.total)
        return Outcome::TableFull;
    made.m_sToken = NerDavNewLockToken();
    made.m_sOwner = owner;
    made.m_sUser = user;
    made.m_bExclusive = bExclusive;
    made.m_nTimeout = timeout;
    made.m_tExpires = now + timeout;
    // A multimap puts equal keys in insertion order, which is what lets On() list shared locks in
    // the order they were taken.
    m_locks.emplace(key, made);
    ++m_perUser[user];
    return Outcome::Made;
}

bool NerDavLockTable::Refresh(const std::string& key, const std::string& ifHeader, int32_t timeout,
                              NerDavLock& lock) {
    std::lock_guard<std::mutex> guard(m_lock);
    const int64_t now = Now();
    PurgeExpired(now);
    auto range = m_locks.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (NamesToken(ifHeader, it->second.m_sToken)) {
            it->second.m_nTimeout = timeout;
            it->second.m_tExpires = now + timeout;
            // Copied after the change, so the caller sees the new timeout and expiry.
            lock = it->second;
            return true;
        }
    }
    return false;
}

bool NerDavLockTable::Release(const std::string& key, const std::string& token) {
    std::lock_guard<std::mutex> guard(m_lock);
    PurgeExpired(Now());
    auto range = m_locks.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.m_sToken == token) {
            Erase(it);
            return true;
        }
    }
    return false;
}

// The lock's user is not compared: the holder too is blocked unless his header names the token.
bool NerDavLockTable::Blocks(const std::string& key, const std::string& ifHeader, bool bBelow) {
    std::lock_guard<std::mutex> guard(m_lock);
    PurgeExpired(Now());
    for (auto it = m_locks.lower_bound(key); it != m_locks.end(); ++it) {
        const bool mine = it->first == key;
        if (!mine && !(bBelow && KeyAtOrBelow(it->first, key)))
            break;
        if (!NamesToken(ifHeader, it->second.m_sToken))
            return true;
    }
    return false;
}

std::vector<NerDavLock> NerDavLockTable::On(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_lock);
    PurgeExpired(Now());
    std::vector<NerDavLock> held;
    auto range = m_locks.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        held.push_back(it->second);
    return held;
}

void NerDavLockTable::DropTree(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_locks.lower_bound(key); it != m_locks.end();) {
        if (!KeyAtOrBelow(it->first, key))
            break;
        // Erase() returns the next iterator, as the removed one is no longer valid, and lowers the
        // owner's count.
        it = Erase(it);
    }
}

size_t NerDavLockTable::Count() {
    std::lock_guard<std::mutex> guard(m_lock);
    PurgeExpired(Now());
    return m_locks.size();
}

size_t NerDavLockTable::CountOf(const std::string& user) {
    std::lock_guard<std::mutex> guard(m_lock);
    PurgeExpired(Now());
    // A lookup with find() adds no zero entry for a user without locks.
    auto it = m_perUser.find(user);
    return it == m_perUser.end() ? 0 : it->second;
}

void NerDavLockTable::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_locks.clear();
    // Cleared together with the locks, or users would stay charged for locks that are gone.
    m_perUser.clear();
}

} // namespace NER
