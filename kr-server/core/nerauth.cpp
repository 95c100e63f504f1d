#include "kr-server/core/nerauth.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "portable/formats/ner-base64-checked.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-logescape.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr DWORD kRefused = 2;
constexpr DWORD kBadData = 6;
constexpr DWORD kMalformed = 9;

int64_t SystemClock() {
    return static_cast<int64_t>(::time(nullptr));
}

std::atomic<NerAuthClock> g_clock{&SystemClock};

int64_t Now() {
    return g_clock.load()();
}

// Exchanges that any connection may continue, least recently used first.
class SessionTable {
public:
    std::mutex& Lock() { return m_lock; }

    // The callers hold the lock.
    ScramServerState* Find(const std::string& id) {
        Expire();
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return nullptr;
        m_order.splice(m_order.end(), m_order, it->second.node);
        it->second.node->lastUse = Now();
        return &it->second.scram;
    }

    ScramServerState& Add(const std::string& id) {
        if (ScramServerState* pFound = Find(id))
            return *pFound;
        while (m_entries.size() >= kNerAuthSessionCap && !m_order.empty())
            RemoveNode(m_order.begin());
        auto node = m_order.insert(m_order.end(), Node{id, Now()});
        Entry& entry = m_entries[id];
        entry.node = node;
        return entry.scram;
    }

    bool Remove(const std::string& id) {
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return false;
        m_order.erase(it->second.node);
        m_entries.erase(it);
        return true;
    }

    void Expire() {
        const int64_t limit = Now() - kNerAuthSessionSeconds;
        while (!m_order.empty() && !(m_order.front().lastUse != 0 && m_order.front().lastUse > limit))
            RemoveNode(m_order.begin());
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
    struct Node {
        std::string id;
        int64_t lastUse = 0;
    };
    struct Entry {
        ScramServerState scram;
        std::list<Node>::iterator node;
    };

    void RemoveNode(std::list<Node>::iterator node) {
        m_entries.erase(node->id);
        m_order.erase(node);
    }

    std::mutex m_lock;
    std::unordered_map<std::string, Entry> m_entries;
    std::list<Node> m_order;
};

SessionTable& Sessions() {
    static SessionTable s_table;
    return s_table;
}

std::string Key(const CStringA& id) {
    return std::string(id.GetString(), static_cast<size_t>(id.GetLength()));
}

CStringA ParamOf(const CNerMap<CStringA, CStringA>& params, const char* name) {
    const auto* pPair = params.Lookup(CStringA(name));
    return pPair != nullptr ? pPair->m_value : CStringA();
}

bool MakeId(CStringA& id) {
    const CStringA bytes = NerRandomBytes(16);
    if (bytes.GetLength() != 16)
        return false;
    id = NerBase64Encode(bytes, true);
    return true;
}

int32_t ReadLikeStrtol(const CStringA& field) {
    errno = 0;
    const long value = std::strtol(field.GetString(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

} // namespace

int32_t NerAuthScramMethod(int32_t parsedMethod) {
    switch (parsedMethod) {
    case 1:
        return kScramSha256;
    case 2:
        return kScramSha256Pbkdf2Md5;
    case 3:
        return kScramSha256Pbkdf2Sha512;
    default:
        return 0;
    }
}

bool NerAuthParseData(const CStringA& text, NerAuthData& data, DWORD& eErr, CStringW& sErr) {
    CStringA fields[4];
    int pos = 0;
    for (int i = 0; i < 4; ++i) {
        const int colon = text.Find(":", pos);
        if (colon < 0) {
            if (i == 0)
                return NerFail(eErr, sErr, kBadData, u"Wrong data format");
            fields[i] = text.Mid(pos);
            break;
        }
        fields[i] = text.Mid(pos, colon - pos);
        pos = colon + 1;
    }
    if (fields[0] == "0")
        data.m_nMethod = 1;
    else if (fields[0] == "1")
        data.m_nMethod = 2;
    else if (fields[0] == "2")
        data.m_nMethod = 3;
    else
        return NerFail(eErr, sErr, kBadData, u"Wrong data format");
    data.m_nIterations = ReadLikeStrtol(fields[1]);
    if (!NerBase64DecodeChecked(fields[2], data.m_sSalt) || !NerBase64DecodeChecked(fields[3], data.m_sKeys))
        return NerFail(eErr, sErr, kBadData, u"Wrong data format");
    return true;
}

void NerAuthRestart(NerAuthServerState& state) {
    state.m_sSessionId.Empty();
}

void NerAuthAbandon(NerAuthServerState& state) {
    if (!state.m_bShared || state.m_sSessionId.IsEmpty())
        return;
    std::lock_guard<std::mutex> guard(Sessions().Lock());
    Sessions().Remove(Key(state.m_sSessionId));
}

bool NerAuthDecodeUser(NerAuthServerState& /*state*/, ScramServerState& scram, bool& needsUserData,
                       CStringW& userId, DWORD& eErr, CStringW& sErr) {
    switch (scram.m_nState) {
    case enClientFirstMessageReceived: {
        CStringW id, why;
        if (!NerUtf8ToWideChecked(scram.m_sUserName, id, why))
            return NerFail(eErr, sErr, kMalformed,
                           u"NerAuth: cannot decode UserID: " + NerEscapeForLogA(scram.m_sUserName));
        userId = id;
        needsUserData = true;
        return NerFail(eErr, sErr, kNerAuthNeedsUserData, u"[NerAuth: getting auth data from DB]");
    }
    case enClientFinalMessageReceived:
        userId = NerUtf8ToWide(scram.m_sUserName);
        return ScramServerVerifyProof(scram, eErr, sErr);
    default:
        return NerFail(eErr, sErr, kRefused, u"NerAuth: Bad request");
    }
}

bool NerAuthServerStep(NerAuthServerState& state, const CNerMap<CStringA, CStringA>& params, bool& needsUserData,
                       CStringW& userId, DWORD& eErr, CStringW& sErr) {
    needsUserData = false;
    userId.Empty();
    if (state.m_bShared)
        state.m_sSessionId.Empty();
    const CStringA realm = ParamOf(params, "realm");
    const CStringA sid = ParamOf(params, "sid");
    const CStringA data = ParamOf(params, "data");
    CStringA message;
    if (!data.IsEmpty() && !NerBase64DecodeChecked(data, message))
        return NerFail(eErr, sErr, kRefused, u"NerAuth: bad request - bad base64 encoding");
    if (!realm.IsEmpty()) {
        NerAuthRestart(state);
        if (!state.m_sRealm.IsEmpty() && !(state.m_sRealm == realm))
            return NerFail(eErr, sErr, kRefused, u"Wrong realm: " + NerEscapeForLogA(realm));
    }
    CStringA newId;
    if (sid.IsEmpty()) {
        if (!ScramServerStep(state.m_scram, message, eErr, sErr))
            return false;
        if (!MakeId(newId))
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"NerAuth: cannot make a session id");
    }
    if (state.m_bShared) {
        if (sid.IsEmpty()) {
            state.m_sSessionId = newId;
            const bool ok = NerAuthDecodeUser(state, state.m_scram, needsUserData, userId, eErr, sErr);
            if (!ok && eErr != kNerAuthNeedsUserData)
                return false;
            std::lock_guard<std::mutex> guard(Sessions().Lock());
            Sessions().Add(Key(newId)) = state.m_scram;
            return ok;
        }
        std::lock_guard<std::mutex> guard(Sessions().Lock());
        ScramServerState* pEntry = Sessions().Find(Key(sid));
        if (pEntry == nullptr)
            return NerFail(eErr, sErr, kRefused, u"Session expired");
        if (!ScramServerStep(*pEntry, message, eErr, sErr)) {
            Sessions().Remove(Key(sid));
            return false;
        }
        state.m_sSessionId = sid;
        const bool ok = NerAuthDecodeUser(state, *pEntry, needsUserData, userId, eErr, sErr);
        if (!ok && eErr != kNerAuthNeedsUserData)
            Sessions().Remove(Key(sid));
        return ok;
    }
    if (sid.IsEmpty()) {
        state.m_sSessionId = newId;
    } else {
        if (!(sid == state.m_sSessionId))
            return NerFail(eErr, sErr, kRefused, u"Session expired");
        if (!ScramServerStep(state.m_scram, message, eErr, sErr))
            return false;
    }
    return NerAuthDecodeUser(state, state.m_scram, needsUserData, userId, eErr, sErr);
}

void NerAuthSetUserInfo(NerAuthServerState& state, int32_t method, const CStringA& salt, int32_t iterations,
                        const CStringA& serverKey, const CStringA& storedKey) {
    if (!state.m_bShared) {
        ScramSetUserInfo(state.m_scram, method, salt, iterations, serverKey, storedKey);
        return;
    }
    std::lock_guard<std::mutex> guard(Sessions().Lock());
    if (ScramServerState* pEntry = Sessions().Find(Key(state.m_sSessionId)))
        ScramSetUserInfo(*pEntry, method, salt, iterations, serverKey, storedKey);
}

bool NerAuthHasPendingChallenge(NerAuthServerState& state) {
    if (state.m_sSessionId.IsEmpty())
        return false;
    if (!state.m_bShared)
        return state.m_scram.m_nState == enSetUserInfo;
    std::lock_guard<std::mutex> guard(Sessions().Lock());
    const ScramServerState* pEntry = Sessions().Find(Key(state.m_sSessionId));
    return pEntry != nullptr && pEntry->m_nState == enSetUserInfo;
}

CStringA NerAuthChallengeHeader(const NerAuthServerState& state, ScramServerState& scram) {
    if (scram.m_nState != enSetUserInfo)
        return CStringA();
    CStringA nonce;
    if (!MakeId(nonce))
        return CStringA();
    CStringA line("WWW-Authenticate: NerAuth ");
    if (!state.m_sSessionId.IsEmpty())
        line += "sid=\"" + state.m_sSessionId + "\",";
    line += "data=\"" + NerBase64Encode(ScramBuildServerFirst(scram, nonce)) + "\"\r\n";
    return line;
}

CStringA NerAuthGetChallenge(NerAuthServerState& state) {
    if (!state.m_bShared)
        return NerAuthChallengeHeader(state, state.m_scram);
    std::lock_guard<std::mutex> guard(Sessions().Lock());
    ScramServerState* pEntry = Sessions().Find(Key(state.m_sSessionId));
    return pEntry != nullptr ? NerAuthChallengeHeader(state, *pEntry) : CStringA();
}

size_t NerAuthSessionCount() {
    return Sessions().Count();
}

void NerAuthSessionTableClear() {
    Sessions().Clear();
}

void NerAuthSetClockForTest(NerAuthClock clock) {
    g_clock.store(clock != nullptr ? clock : &SystemClock);
}

bool NerAuthMakeData(int32_t parsedMethod, const CStringA& passwordUtf8, const CStringA& salt, int32_t iterations,
                     CStringA& text) {
    CStringA salted, clientKey, storedKey, serverKey;
    if (!ScramDeriveKeys(NerAuthScramMethod(parsedMethod), passwordUtf8, salt, iterations, salted, clientKey,
                         storedKey, serverKey))
        return false;
    text.Format("%d:%d:%s:%s", parsedMethod - 1, iterations, NerBase64Encode(salt).GetString(),
                NerBase64Encode(serverKey + storedKey).GetString());
    return true;
}

} // namespace NER
