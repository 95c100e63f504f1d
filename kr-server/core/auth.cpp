#include "kr-server/core/auth.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_map>

#include <openssl/evp.h>

#include "kr-server/core/server-pieces.h"
#include "kr-server/core/server-response.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-auth.h"
#include "portable/net/ner-address.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket-server.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-logescape.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

constexpr DWORD kRefused = 2;
constexpr DWORD kMalformed = 9;

int64_t Now() {
    return static_cast<int64_t>(::time(nullptr));
}

// ---- the nonce table ------------------------------------------------------------------------

// Shards of the nonce table, each with its own lock and its share of the cap.
constexpr size_t kNonceShards = 16;

struct NonceEntry {
    CStringA opaque;
    int64_t expiry = 0;
    uint64_t highestCount = 0; // 0: no answer accepted yet
    bool used = false;         // an answer without a count took it
};

class NonceTable {
public:
    void Add(const CStringA& nonce, const CStringA& opaque) {
        std::lock_guard<std::mutex> guard(m_lock);
        const int64_t now = Now();
        // Entries live equally long, so the order of insertion is the order of expiry.
        while (!m_order.empty()) {
            auto it = m_entries.find(m_order.front());
            const bool gone = it == m_entries.end();
            if (!gone && it->second.expiry > now && m_entries.size() < kNerDigestNonceCap / kNonceShards)
                break;
            if (!gone)
                m_entries.erase(it);
            m_order.pop_front();
        }
        NonceEntry& entry = m_entries[std::string(nonce.GetString())];
        entry.opaque = opaque;
        entry.expiry = now + kNerDigestNonceSeconds;
        m_order.emplace_back(nonce.GetString());
    }
    // Known and not expired.
    bool Known(const CStringA& nonce) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_entries.find(std::string(nonce.GetString()));
        if (it == m_entries.end())
            return false;
        if (it->second.expiry <= Now()) {
            m_entries.erase(it);
            return false;
        }
        return true;
    }
    // Takes the count of a verified answer: above every count taken before (0 for an answer
    // without qop, which takes the nonce whole).
    bool TakeCount(const CStringA& nonce, uint64_t count) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_entries.find(std::string(nonce.GetString()));
        if (it == m_entries.end() || it->second.expiry <= Now() || it->second.used)
            return false;
        if (count == 0) {
            if (it->second.highestCount != 0)
                return false;
            it->second.used = true;
            return true;
        }
        if (count <= it->second.highestCount)
            return false;
        it->second.highestCount = count;
        return true;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_entries.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.clear();
        m_order.clear();
    }

private:
    std::mutex m_lock;
    std::unordered_map<std::string, NonceEntry> m_entries;
    std::deque<std::string> m_order;
};

// The shards spread the connection threads over locks, so they seldom meet.
class ShardedNonces {
public:
    NonceTable& Of(const CStringA& nonce) {
        size_t h = 0;
        for (int i = 0; i < nonce.GetLength() && i < 8; ++i)
            h = h * 31 + static_cast<unsigned char>(nonce[i]);
        return m_shards[h % kNonceShards];
    }
    void Add(const CStringA& nonce, const CStringA& opaque) { Of(nonce).Add(nonce, opaque); }
    bool Known(const CStringA& nonce) { return Of(nonce).Known(nonce); }
    bool TakeCount(const CStringA& nonce, uint64_t count) { return Of(nonce).TakeCount(nonce, count); }
    size_t Count() {
        size_t n = 0;
        for (NonceTable& shard : m_shards)
            n += shard.Count();
        return n;
    }
    void Clear() {
        for (NonceTable& shard : m_shards)
            shard.Clear();
    }

private:
    NonceTable m_shards[kNonceShards];
};

ShardedNonces& Nonces() {
    static ShardedNonces table;
    return table;
}

// ---- the throttle tables --------------------------------------------------------------------

class RefusalCounts {
public:
    void Add(const std::string& key) {
        std::lock_guard<std::mutex> guard(m_lock);
        const int64_t now = Now();
        auto it = m_counts.find(key);
        if (it == m_counts.end()) {
            if (m_counts.size() >= kNerAuthThrottleCap)
                Prune(now);
            it = m_counts.emplace(key, Count{}).first;
        } else if (it->second.last + kNerAuthThrottleSeconds <= now) {
            it->second.count = 0;
        }
        ++it->second.count;
        it->second.last = now;
        m_nEntries.store(m_counts.size(), std::memory_order_release);
    }
    bool Any() const { return m_nEntries.load(std::memory_order_acquire) != 0; }
    int32_t Get(const std::string& key) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_counts.find(key);
        if (it == m_counts.end() || it->second.last + kNerAuthThrottleSeconds <= Now())
            return 0;
        return it->second.count;
    }
    void Reset(const std::string& key) {
        // Every success asks; while nobody was refused that costs no shared lock.
        if (m_nEntries.load(std::memory_order_acquire) == 0)
            return;
        std::lock_guard<std::mutex> guard(m_lock);
        m_counts.erase(key);
        m_nEntries.store(m_counts.size(), std::memory_order_release);
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_counts.clear();
        m_nEntries.store(0, std::memory_order_release);
    }

private:
    struct Count {
        int32_t count = 0;
        int64_t last = 0;
    };
    // Forgets the expired counts, and while the table is still full the oldest one.
    void Prune(int64_t now) {
        for (auto it = m_counts.begin(); it != m_counts.end();)
            it = it->second.last + kNerAuthThrottleSeconds <= now ? m_counts.erase(it) : std::next(it);
        while (m_counts.size() >= kNerAuthThrottleCap) {
            auto oldest = m_counts.begin();
            for (auto it = m_counts.begin(); it != m_counts.end(); ++it)
                if (it->second.last < oldest->second.last)
                    oldest = it;
            m_counts.erase(oldest);
        }
    }
    std::mutex m_lock;
    std::unordered_map<std::string, Count> m_counts;
    std::atomic<size_t> m_nEntries{0};
};

RefusalCounts& UserRefusals() {
    static RefusalCounts table;
    return table;
}

RefusalCounts& AddressRefusals() {
    static RefusalCounts table;
    return table;
}

// The addresses each user has logged in from, with the time of the last success there: a logon
// from one of them is the owner's way in, which others' refusals for that user do not slow.
class KnownAddresses {
public:
    void Add(const std::string& key) {
        std::lock_guard<std::mutex> guard(m_lock);
        const int64_t now = Now();
        if (m_last.find(key) == m_last.end() && m_last.size() >= kNerAuthThrottleCap) {
            for (auto it = m_last.begin(); it != m_last.end();)
                it = it->second + kNerAuthKnownAddressSeconds <= now ? m_last.erase(it) : std::next(it);
            while (m_last.size() >= kNerAuthThrottleCap) {
                auto oldest = m_last.begin();
                for (auto it = m_last.begin(); it != m_last.end(); ++it)
                    if (it->second < oldest->second)
                        oldest = it;
                m_last.erase(oldest);
            }
        }
        m_last[key] = now;
    }
    bool Has(const std::string& key) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_last.find(key);
        return it != m_last.end() && it->second + kNerAuthKnownAddressSeconds > Now();
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_last.clear();
    }

private:
    std::mutex m_lock;
    std::unordered_map<std::string, int64_t> m_last;
};

KnownAddresses& UserAddresses() {
    static KnownAddresses table;
    return table;
}

std::string UserKey(const CStringW& user) {
    CStringW folded = user;
    folded.Trim();
    folded.MakeLower();
    return std::string(NerWideToUtf8(folded).GetString());
}

std::atomic<int32_t> g_nMaxWait{kNerAuthThrottleMaxWait};

int32_t WaitOf(int32_t count) {
    if (count <= 3)
        return 0;
    const int32_t most = g_nMaxWait.load();
    return count < most ? count : most;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The turns of the throttled keys ("u:" and a folded user id, "a:" and an address): one logon
// of a key is checked at a time. A key's record goes once nobody holds or waits for it.
class LogonTurns {
public:
    enum class Outcome { Go, Refused, Stopped };

    // spacing: the seconds each logon ahead holds the turn after a refusal (0 below four
    // refusals, when a turn lasts only as long as its check).
    Outcome Take(const std::vector<std::string>& keys, int32_t spacing, ICopyProgress* pStop, DWORD& eErr,
                 CStringW& sErr) {
        const int64_t most = g_nMaxWait.load();
        std::unique_lock<std::mutex> hold(m_lock);
        // A logon whose turn would come later than the longest wait is refused at once.
        for (const std::string& key : keys) {
            auto it = m_turns.find(key);
            const int64_t ahead = it == m_turns.end() ? 0 : it->second.waiting + (it->second.busy ? 1 : 0);
            if (ahead * spacing > most)
                return Outcome::Refused;
        }
        // However the turns go, a wait ends: past it the logon is refused.
        const int64_t until = NowMs() + (2 * most + spacing) * 1000;
        for (const std::string& key : keys)
            ++m_turns[key].waiting;
        for (;;) {
            bool free = true;
            for (const std::string& key : keys)
                free = free && !m_turns[key].busy;
            if (free) {
                for (const std::string& key : keys)
                    m_turns[key].busy = true;
                return Done(keys, Outcome::Go);
            }
            if (pStop != nullptr && pStop->CheckStop(eErr, sErr))
                return Done(keys, Outcome::Stopped);
            const int64_t left = until - NowMs();
            if (left <= 0)
                return Done(keys, Outcome::Refused);
            m_changed.wait_for(hold, std::chrono::milliseconds(left < 250 ? left : 250));
        }
    }

    void Give(const std::vector<std::string>& keys) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            for (const std::string& key : keys) {
                auto it = m_turns.find(key);
                if (it == m_turns.end())
                    continue;
                it->second.busy = false;
                if (it->second.waiting == 0)
                    m_turns.erase(it);
            }
        }
        m_changed.notify_all();
    }

private:
    struct Turn {
        bool busy = false;
        int32_t waiting = 0;
    };
    // The end of a wait: the logon no longer waits on its keys; an idle key's record goes.
    Outcome Done(const std::vector<std::string>& keys, Outcome outcome) {
        for (const std::string& key : keys) {
            auto it = m_turns.find(key);
            if (it == m_turns.end())
                continue;
            --it->second.waiting;
            if (!it->second.busy && it->second.waiting == 0)
                m_turns.erase(it);
        }
        return outcome;
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::unordered_map<std::string, Turn> m_turns;
};

LogonTurns& Turns() {
    static LogonTurns turns;
    return turns;
}

// Before a credential of the record's user is checked: the turn of each of its keys that has
// refusals on record. False with a refusal (kind 2) when the turn would come too late, or with
// the stop.
// Whether the logon is its owner's: a connection that has logged in as this user before, or an
// address the user has logged in from. Others' refusals for the user must not lock it out.
void SeeOwner(NerServerAuth& auth) {
    const std::string user = UserKey(auth.m_sUserId);
    auth.m_bOwnConnection =
        !user.empty() && !auth.m_sLoggedInUser.IsEmpty() && UserKey(auth.m_sLoggedInUser) == user;
    auth.m_bOwnAddress = auth.m_bOwnConnection ||
                         (!user.empty() && UserAddresses().Has(user + "\n" + auth.m_sCheckPeer.GetString()));
}

bool TakeTurns(NerServerAuth& auth, DWORD& eErr, CStringW& sErr) {
    std::vector<std::string> keys;
    int32_t spacing = 0;
    const std::string user = UserKey(auth.m_sUserId);
    // The owner's connection takes no turn at all, the owner's address none of the user's.
    SeeOwner(auth);
    if (auth.m_bOwnConnection)
        return true;
    const int32_t byUser = user.empty() || auth.m_bOwnAddress ? 0 : UserRefusals().Get(user);
    if (byUser > 0) {
        keys.push_back("u:" + user);
        spacing = WaitOf(byUser);
    }
    const std::string address(auth.m_sCheckPeer.GetString());
    const int32_t byAddress = AddressRefusals().Get(address);
    if (byAddress > 0) {
        keys.push_back("a:" + address);
        spacing = WaitOf(byAddress) > spacing ? WaitOf(byAddress) : spacing;
    }
    if (keys.empty())
        return true;
    DWORD eStop = 0;
    CStringW sStop;
    switch (Turns().Take(keys, spacing, auth.m_pRoot, eStop, sStop)) {
    case LogonTurns::Outcome::Go:
        auth.m_heldTurns.insert(auth.m_heldTurns.end(), keys.begin(), keys.end());
        return true;
    case LogonTurns::Outcome::Stopped:
        return NerFail(eErr, sErr, eStop, sStop);
    case LogonTurns::Outcome::Refused:
        break;
    }
    auth.m_bTurnRefused = true;
    return NerFail(eErr, sErr, kRefused,
                   u"Too many failed logons for this user or from this address, try again later");
}

void GiveTurns(NerServerAuth& auth) {
    if (auth.m_heldTurns.empty())
        return;
    Turns().Give(auth.m_heldTurns);
    auth.m_heldTurns.clear();
}

// ---- the schemes ----------------------------------------------------------------------------

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

CStringA Param(const NerHttpAuthScheme& scheme, const CStringA& name) {
    CStringA value;
    scheme.m_params.Lookup(name, value);
    return value;
}

// The parameter names of a Digest answer, made once: every request looks up eight.
struct DigestNames {
    const CStringA username{"username"}, realm{"realm"}, qop{"qop"}, nonce{"nonce"}, response{"response"},
        uri{"uri"}, algorithm{"algorithm"}, nc{"nc"}, cnonce{"cnonce"};
};
const DigestNames& Names() {
    static const DigestNames names;
    return names;
}

// The parts joined with ":" in one allocation, for the MD5 inputs of every answer.
CStringA JoinedWithColons(std::initializer_list<const CStringA*> parts) {
    int length = static_cast<int>(parts.size()) - 1;
    for (const CStringA* p : parts)
        length += p->GetLength();
    CStringA joined;
    char* out = joined.GetBuffer(length);
    if (out == nullptr)
        return joined;
    bool first = true;
    for (const CStringA* p : parts) {
        if (!first)
            *out++ = ':';
        first = false;
        std::memcpy(out, p->GetString(), static_cast<size_t>(p->GetLength()));
        out += p->GetLength();
    }
    joined.ReleaseBuffer(length);
    return joined;
}

// The user id before the first ':' of the credentials, decoded and tested.
bool TakeUserId(NerServerAuth& auth, const CStringA& idBytes, const char16_t* decodeText,
                const char16_t* badIdText, DWORD& eErr, CStringW& sErr) {
    CStringW id, why;
    if (!NerUtf8ToWideChecked(idBytes, id, why))
        return NerFail(eErr, sErr, kMalformed, CStringW(decodeText) + NerEscapeForLogA(idBytes));
    auth.m_sUserId = id;
    if (!NerHasNoControlChars(id))
        return NerFail(eErr, sErr, kMalformed, CStringW(badIdText) + NerEscapeForLogA(idBytes));
    auth.m_sAuthUser = id;
    return true;
}

bool AskHash(NerServerAuth& auth, NerAuthUserCheck check, void* pContext, int32_t kind, CStringA& expected,
             DWORD& eErr, CStringW& sErr) {
    if (check == nullptr)
        return NerFail(eErr, sErr, kRefused, u"no user check");
    if (auth.m_heldTurns.empty() && !TakeTurns(auth, eErr, sErr))
        return false;
    CStringW normalised;
    if (!check(auth.m_sUserId, normalised, kind, expected, pContext, eErr, sErr))
        return false;
    if (!normalised.IsEmpty())
        auth.m_sAuthUser = normalised;
    return true;
}

bool CheckNerMd5(NerServerAuth& auth, NerServerTxn& txn, const CStringA& token, NerAuthUserCheck check,
                 void* pContext, DWORD& eErr, CStringW& sErr) {
    if (!NerAuthChannelCarriesSecrets(txn))
        return NerFail(eErr, sErr, kRefused, u"NerMD5 auth is accepted only over TLS or from this computer");
    const int colon = token.Find(":");
    if (colon < 0)
        return NerFail(eErr, sErr, kMalformed, u"Bad NerMD5 Auth format: no ':' in the credentials");
    if (!TakeUserId(auth, token.Left(colon), u"MD5 auth: cannot decode UserID: ",
                    u"NerMD5 auth: Bad UserId: ", eErr, sErr))
        return false;
    CStringA expected;
    if (!AskHash(auth, check, pContext, kNerAuthHashPassword, expected, eErr, sErr)) {
        eErr = kRefused;
        return false;
    }
    if (expected.CompareNoCase(token.Mid(colon + 1).GetString()) == 0)
        return true;
    return NerFail(eErr, sErr, kRefused, u"NerMD5 Auth: incorrect Password");
}

bool CheckBasic(NerServerAuth& auth, NerServerTxn& txn, const CStringA& token, NerAuthUserCheck check,
                void* pContext, DWORD& eErr, CStringW& sErr) {
    if (!auth.m_bOfferBasic || !NerAuthChannelCarriesSecrets(txn))
        return NerFail(eErr, sErr, kRefused, u"We do not offer Basic Auth");
    CStringA decoded;
    NerBase64Decode(token, decoded);
    const int colon = decoded.Find(":");
    if (colon < 0)
        return NerFail(eErr, sErr, kMalformed, u"Bad Basic Auth format: no ':' in the credentials");
    if (!TakeUserId(auth, decoded.Left(colon), u"Basic Auth: cannot decode UserID: ",
                    u"Basic Auth: Bad UserId: ", eErr, sErr))
        return false;
    CStringA expected;
    if (!AskHash(auth, check, pContext, kNerAuthHashPassword, expected, eErr, sErr))
        return false;
    if (NerAuthMd5Hex(decoded.Mid(colon + 1)).CompareNoCase(expected.GetString()) == 0)
        return true;
    return NerFail(eErr, sErr, kRefused, u"Basic Auth for User " + auth.m_sUserId + u": incorrect password");
}

bool CheckDigest(NerServerAuth& auth, NerServerTxn& txn, const NerHttpAuthScheme& scheme,
                 const CStringA& realm, NerAuthUserCheck check, void* pContext, DWORD& eErr, CStringW& sErr) {
    if (!auth.m_bOfferDigest)
        return NerFail(eErr, sErr, kRefused, u"We do not offer Digest Auth");
    const CStringA username = Param(scheme, Names().username);
    auth.m_sUserId = NerUtf8ToWide(username);
    if (!NerHasNoControlChars(auth.m_sUserId))
        return NerFail(eErr, sErr, kMalformed, u"Digest Auth: Bad UserId: " + NerEscapeForLogA(username));
    auth.m_sAuthUser = auth.m_sUserId;
    const CStringA answerRealm = Param(scheme, Names().realm);
    if (!(answerRealm == realm))
        return NerFail(eErr, sErr, kRefused,
                       u"Digest Auth: incorrect Realm: " + NerEscapeForLogA(answerRealm));
    const CStringA qop = Param(scheme, Names().qop);
    const CStringA nonce = Param(scheme, Names().nonce);
    const CStringA response = Param(scheme, Names().response);
    const CStringA uri = Param(scheme, Names().uri);
    CStringA algorithm = Param(scheme, Names().algorithm);
    if (algorithm.IsEmpty())
        algorithm = "MD5";
    if (algorithm.CompareNoCase("MD5") != 0)
        return NerFail(eErr, sErr, kRefused,
                       u"Digest Auth: unknown algorithm: " + NerEscapeForLogA(algorithm));
    if (!Nonces().Known(nonce)) {
        auth.m_bStale = true;
        return NerFail(eErr, sErr, kRefused, u"Digest Auth: Stale Nonce");
    }
    // The answer is good for the request it was made for only: a captured header cannot be sent
    // again with another target.
    if (!(uri == txn.m_sUri))
        return NerFail(eErr, sErr, kRefused, u"Digest Auth: uri does not name the request's target");
    auth.m_sDigestNonce = nonce;
    uint64_t count = 0;
    CStringA nc;
    if (!qop.IsEmpty()) {
        if (qop.CompareNoCase("auth") != 0)
            return NerFail(eErr, sErr, kRefused, u"Digest Auth: unsupported qop: " + NerEscapeForLogA(qop));
        nc = Param(scheme, Names().nc);
        if (nc.IsEmpty())
            return NerFail(eErr, sErr, kRefused, u"Digest Auth: qop=auth, but no nonce-count ");
        int digits = 0;
        while (digits < nc.GetLength() && IsHex(nc[digits]) && digits < 16)
            ++digits;
        if (digits == 0)
            return NerFail(eErr, sErr, kRefused, u"Digest Auth: bad nonce-count (nc) value");
        count = std::stoull(std::string(nc.GetString(), static_cast<size_t>(digits)), nullptr, 16);
        if (count == 0)
            return NerFail(eErr, sErr, kRefused, u"Digest Auth: bad nonce-count (nc) value");
    }
    CStringA ha1;
    if (!AskHash(auth, check, pContext, kNerAuthHashDigestHa1, ha1, eErr, sErr))
        return false;
    const CStringA ha2 = NerAuthMd5Hex(JoinedWithColons({&txn.m_sMethod, &uri}));
    static const CStringA kAuth("auth");
    const CStringA cnonce = qop.IsEmpty() ? CStringA() : Param(scheme, Names().cnonce);
    const CStringA expected =
        qop.IsEmpty() ? NerAuthMd5Hex(JoinedWithColons({&ha1, &nonce, &ha2}))
                      : NerAuthMd5Hex(JoinedWithColons({&ha1, &nonce, &nc, &cnonce, &kAuth, &ha2}));
    if (!(response == expected))
        return NerFail(eErr, sErr, kRefused, u"Digest Auth: response mismatch (bad password)");
    // Only a proven answer moves the count, so a stranger cannot use up a client's counts.
    if (!Nonces().TakeCount(nonce, count))
        return NerFail(eErr, sErr, kRefused, u"Digest Auth: nonce count already used (replayed request)");
    return true;
}

// A NerAuth step: the first request of an exchange fetches the user's auth data and ends in a
// challenge (code 2, so that the answer is a 401 that carries it); the second proves the user.
bool CheckNerAuth(NerServerAuth& auth, const NerHttpAuthScheme& scheme, const CStringA& realm,
                  NerAuthUserCheck check, void* pContext, DWORD& eErr, CStringW& sErr) {
    NerAuthServerState& state = auth.m_nerAuth;
    state.m_sRealm = realm;
    state.m_bShared = auth.m_bSharedNerAuth;
    bool needsUserData = false;
    CStringW user;
    const bool proved = NerAuthServerStep(state, scheme.m_params, needsUserData, user, eErr, sErr);
    auth.m_sUserId = user;
    if (proved) {
        auth.m_sAuthUser = user;
        return true;
    }
    if (eErr != kNerAuthNeedsUserData || !needsUserData)
        return false;
    if (!NerHasNoControlChars(user)) {
        NerAuthAbandon(state);
        return NerFail(eErr, sErr, kMalformed,
                       u"SCRAM Auth: Bad UserId: " + NerEscapeForLogA(NerWideToUtf8(user)));
    }
    auth.m_sAuthUser = user;
    CStringA text;
    NerAuthData data;
    if (!AskHash(auth, check, pContext, kNerAuthNerAuthData, text, eErr, sErr) ||
        !NerAuthParseData(text, data, eErr, sErr)) {
        NerAuthAbandon(state);
        return false;
    }
    const int half = data.m_sKeys.GetLength() / 2;
    if (data.m_sKeys.GetLength() < 64) {
        NerAuthAbandon(state);
        return NerFail(eErr, sErr, kMalformed, u"NerAuth: bad auth data in DB");
    }
    NerAuthSetUserInfo(state, NerAuthScramMethod(data.m_nMethod), data.m_sSalt, data.m_nIterations,
                       data.m_sKeys.Left(half), data.m_sKeys.Mid(half, half));
    return NerFail(eErr, sErr, kRefused, u"[NerAuth: sending challenge]");
}

} // namespace

CStringA NerAuthMd5Hex(const CStringA& bytes) {
    static EVP_MD* const s_pMd5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    struct Context {
        EVP_MD_CTX* p = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(p); }
    };
    thread_local Context t_context;
    EVP_MD_CTX* const t_pContext = t_context.p;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (s_pMd5 == nullptr || t_pContext == nullptr || EVP_DigestInit_ex(t_pContext, s_pMd5, nullptr) != 1 ||
        EVP_DigestUpdate(t_pContext, bytes.GetString(), static_cast<size_t>(bytes.GetLength())) != 1 ||
        EVP_DigestFinal_ex(t_pContext, digest, &length) != 1)
        return NerMd5Hex(bytes);
    static const char kHex[] = "0123456789abcdef";
    char text[2 * EVP_MAX_MD_SIZE];
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    return CStringA(text, static_cast<int>(2 * length));
}

bool NerIsLoopbackPeer(const CStringA& address) {
    // The peer text of an IPv6 connection keeps its brackets ("[::1]"); a listener bound to an
    // IPv6 address sees this computer's programs so.
    CStringA bare = address;
    if (bare.GetLength() >= 2 && bare[0] == '[' && bare[bare.GetLength() - 1] == ']')
        bare = bare.Mid(1, bare.GetLength() - 2);
    return bare.StartsWith("127.") || bare == "::1" || bare.StartsWith("::ffff:127.");
}

bool NerAuthChannelCarriesSecrets(const NerServerTxn& txn) {
    return txn.m_bTls || NerIsLoopbackPeer(txn.m_sPeerAddress);
}

size_t NerDigestNonceCount() {
    return Nonces().Count();
}

void NerDigestNonceTableClear() {
    Nonces().Clear();
}

void NerAuthThrottleClear() {
    UserRefusals().Clear();
    AddressRefusals().Clear();
    UserAddresses().Clear();
}

void NerAuthThrottleSetMaxWait(int32_t seconds) {
    g_nMaxWait.store(seconds < 1 ? 1 : seconds);
}

int32_t NerAuthThrottleMaxWait() {
    return g_nMaxWait.load();
}

int32_t NerAuthThrottleWait(const CStringW& user, const CStringA& address) {
    const int32_t byUser = user.IsEmpty() ? 0 : WaitOf(UserRefusals().Get(UserKey(user)));
    const int32_t byAddress = WaitOf(AddressRefusals().Get(std::string(NerPeerGroupKey(address).GetString())));
    return byUser > byAddress ? byUser : byAddress;
}

bool NerCheckAuthorizationHeader(NerServerAuth& auth, NerServerTxn& txn, const CStringA& header,
                                 const CStringA& realm, NerAuthUserCheck check, void* pContext, DWORD& eErr,
                                 CStringW& sErr) {
    NerHttpAuthSchemes schemes;
    int32_t kind = kNerHttpAuthNone;
    CStringW why;
    if (!NerHttpParseAuthHeader(header, schemes, kind, true, eErr, why)) {
        sErr = u"parsing header: " + why;
        return false;
    }
    static const NerHttpAuthScheme s_none;
    auto schemeOf = [&](const char* name) -> const NerHttpAuthScheme& {
        const auto* pPair = schemes.Lookup(CStringA(name));
        return pPair != nullptr ? pPair->m_value : s_none;
    };
    switch (kind) {
    case kNerHttpAuthNerMd5:
        return CheckNerMd5(auth, txn, schemeOf("nermd5").m_sDataA, check, pContext, eErr, sErr);
    case kNerHttpAuthBasic:
        return CheckBasic(auth, txn, schemeOf("basic").m_sDataA, check, pContext, eErr, sErr);
    case kNerHttpAuthDigest:
        return CheckDigest(auth, txn, schemeOf("digest"), realm, check, pContext, eErr, sErr);
    case kNerHttpAuthNerAuth:
        return CheckNerAuth(auth, schemeOf("nerauth"), realm, check, pContext, eErr, sErr);
    default: {
        // Only the scheme's name: the rest of the value may be a credential.
        const int blank = header.Find(" ");
        return NerFail(eErr, sErr, kRefused,
                       u"Auth method not acceptable: " +
                           NerEscapeForLogA(blank < 0 ? header : header.Left(blank)));
    }
    }
}

bool NerServerAuthenticate(NerServerAuth& auth, NerServerTxn& txn, const CStringA& realm,
                           NerAuthUserCheck check, void* pContext, bool& bAnswered, NerSocket& sock,
                           DWORD& eErr, CStringW& sErr) {
    auth.m_bAuthenticated = false;
    auth.m_bStale = false;
    auth.m_sAuthUser.Empty();
    bAnswered = false;
    const CStringA header = txn.GetHeader("authorization");
    bool failed = false;
    bool challenge = false;
    DWORD eCheck = 0;
    CStringW sCheck;
    // The per-address bounds count an IPv6 client by its /64.
    auth.m_sCheckPeer = NerPeerGroupKey(txn.m_sPeerAddress);
    auth.m_bTurnRefused = false;
    auth.m_bOwnConnection = false;
    auth.m_bOwnAddress = false;
    // Whatever way the check ends, the turns it took are given back.
    struct TurnsBack {
        NerServerAuth& auth;
        ~TurnsBack() { GiveTurns(auth); }
    } turnsBack{auth};
    if (!header.IsEmpty()) {
        auth.m_sUserId.Empty();
        if (NerCheckAuthorizationHeader(auth, txn, header, realm, check, pContext, eCheck, sCheck)) {
            auth.m_bAuthenticated = true;
            auth.m_nUnauthCount = 0;
            if (!auth.m_sUserId.IsEmpty()) {
                // Only a logon that took the user's turns ends its count: the owner's own ways in
                // pass beside them, and must not clear the way for the guesses they passed.
                if (UserRefusals().Any() && !auth.m_bOwnAddress)
                    UserRefusals().Reset(UserKey(auth.m_sUserId));
                auth.m_sLoggedInUser = auth.m_sUserId;
                UserAddresses().Add(UserKey(auth.m_sUserId) + "\n" + auth.m_sCheckPeer.GetString());
            }
            sock.MarkLoggedIn();
            return true;
        }
        failed = true;
        challenge = NerAuthHasPendingChallenge(auth.m_nerAuth);
        if (auth.m_pRoot != nullptr)
            auth.m_pRoot->Message(eCheck == 2 || eCheck == 17 ? 2 : 1, u"Auth Error: " + sCheck);
        // A stale nonce is the ordinary end of a nonce's life, and a NerAuth challenge the middle
        // of an exchange: neither is a guess. A logon refused its turn was not checked at all.
        if (!auth.m_bStale && !challenge && !auth.m_bTurnRefused) {
            if (!auth.m_sUserId.IsEmpty())
                UserRefusals().Add(UserKey(auth.m_sUserId));
            AddressRefusals().Add(std::string(auth.m_sCheckPeer.GetString()));
        }
    }
    if (!challenge)
        ++auth.m_nUnauthCount;

    // Refusals of this user or from this address elsewhere hold the answer back, so that a new
    // connection does not start the guessing afresh; the turn is held meanwhile, so the next
    // guess waits for this one's answer.
    if (failed)
        SeeOwner(auth);
    if (failed && !auth.m_bTurnRefused && !auth.m_bOwnConnection) {
        const int32_t wait =
            NerAuthThrottleWait(auth.m_bOwnAddress ? CStringW() : auth.m_sUserId, txn.m_sPeerAddress);
        DWORD eStop = 0;
        CStringW sStop;
        if (!NerSleepSecondsUnlessStopped(auth.m_pRoot, wait, eStop, sStop))
            return NerFail(eErr, sErr, eStop, sStop);
    }
    GiveTurns(auth);

    CStringA lines;
    if (auth.m_bOfferDigest) {
        CStringA nonce, opaque;
        if (!NerMakeSessionId(CStringA(), nonce) || !NerMakeSessionId("::" + realm, opaque))
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot make a Digest nonce");
        auth.m_sDigestNonce = nonce;
        auth.m_sDigestOpaque = opaque;
        Nonces().Add(nonce, opaque);
        lines.AppendFormat("WWW-Authenticate: Digest realm=\"%s\",qop=\"auth\",nonce=\"%s\",%sopaque=\"%s\","
                           "algorithm=MD5\r\n",
                           realm, nonce, auth.m_bStale ? "stale=true," : "", opaque);
    }
    if (auth.m_bOfferBasic && NerAuthChannelCarriesSecrets(txn))
        lines.AppendFormat("WWW-Authenticate: Basic realm=\"%s\"\r\n", realm);
    if (challenge)
        lines += NerAuthGetChallenge(auth.m_nerAuth);
    else if (auth.m_bOfferNerAuth)
        lines.AppendFormat("WWW-Authenticate: NerAuth realm=\"%s\"\r\n", realm);
    if (failed)
        lines.AppendFormat("reason: Unauthorized: %s\r\n", NerWideToUtf8(sCheck));

    bool sent;
    if (failed && eCheck != 2 && eCheck != 17) {
        sent = NerSendServerSaysPage(txn, 503, sCheck, sock, eErr, sErr);
    } else {
        CStringA body;
        body.Format("<html><h2>Please Enter Correct UserID and Password for Realm %s</h2></html>", realm);
        sent = NerServerSendResponseWithBody(txn, 401, "Unauthorized", lines, body, sock, eErr, sErr);
    }
    if (!sent)
        return false;
    if (auth.m_pRoot != nullptr)
        auth.m_pRoot->Message(2, u"Sent Auth request");
    bAnswered = true;

    if (auth.m_nUnauthCount > 3 && !auth.m_bOwnConnection) {
        DWORD eStop = 0;
        CStringW sStop;
        NerSleepSecondsUnlessStopped(auth.m_pRoot, auth.m_nUnauthCount, eStop, sStop);
    }
    return true;
}

} // namespace NER
