// The client TLS session cache and the registry of caches.
#include "portable/net/ner-ssl-cache.h"

#include <openssl/ssl.h>

#include "portable/base/ner-base.h"
#include "portable/net/ner-ssl-internal.h"

namespace NER {

// Zero in m_nNextCheck means that no sweep is scheduled yet. With a first call at 1000 the next
// check is 1150: a call at 1100 returns at once, and one at 1150 drops sessions created at 850 or
// before and schedules 1300.
void NerSslSessionCache::Expire(int64_t now) {
    if (m_nNextCheck == 0) {
        m_nNextCheck = now + kSweepInterval;
        return;
    }
    if (now < m_nNextCheck)
        return;
    while (!m_queue.IsEmpty()) {
        // A copy, because Remove takes the element out of the queue and still needs the key
        // afterwards to clear the map.
        const CStringA oldest = m_queue.GetTail();
        SSL_SESSION* pSession = Lookup(oldest);
        if (pSession == nullptr) {
            NerAssertReport(__FILE__, __LINE__, 0, u"pSession", 1);
            // The key is dropped from the queue even though the map does not know it; otherwise
            // the loop would meet the same tail for ever.
            m_queue.RemoveTailNoReturn();
            continue;
        }
        // The queue is ordered by time of storing, so the first session from the tail that is
        // young enough ends the sweep without a look at the rest.
        if (now - static_cast<int64_t>(SSL_SESSION_get_time(pSession)) < kMaxAge)
            break;
        Remove(oldest);
    }
    m_nNextCheck = now + kSweepInterval;
}

SSL_SESSION* NerSslSessionCache::Lookup(const CStringA& key) const {
    SSL_SESSION* pSession = nullptr;
    return m_sessions.Lookup(key, pSession) ? pSession : nullptr;
}

void NerSslSessionCache::Store(const CStringA& key, SSL_SESSION* pSession) {
    if (pSession == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"pSession", 1);
        return;
    }
    // A known key replaces its session in place. The count does not grow, so this path returns
    // before the capacity test and evicts nothing.
    if (auto* pPair = m_sessions.Lookup(key)) {
        SSL_SESSION_free(pPair->m_value);
        pPair->m_value = pSession;
        POSITION pos = m_queue.Find(key);
        if (pos != nullptr)
            m_queue.MoveToHead(pos);
        else {
            NerAssertReport(__FILE__, __LINE__, 0, u"key in queue", 1);
            m_queue.AddHead(key);
        }
        return;
    }
    // Room is made before the insertion, so the map does not pass kCapacity: storing a 257th key
    // first removes the one at the tail.
    if (m_sessions.GetCount() >= kCapacity) {
        if (m_queue.IsEmpty())
            NerAssertReport(__FILE__, __LINE__, 0, u"!m_queue.IsEmpty()", 1);
        else
            Remove(CStringA(m_queue.GetTail()));
    }
    m_sessions.SetAt(key, pSession);
    m_queue.AddHead(key);
}

// Takes the key out of both the map and the queue and drops the cache's reference. An unknown key
// is ignored.
void NerSslSessionCache::Remove(const CStringA& key) {
    auto* pPair = m_sessions.Lookup(key);
    if (pPair == nullptr)
        return;
    SSL_SESSION_free(pPair->m_value);
    POSITION pos = m_queue.Find(key);
    if (pos != nullptr)
        m_queue.RemoveAt(pos);
    else
        NerAssertReport(__FILE__, __LINE__, 0, u"key in queue", 1);
    m_sessions.RemoveKey(key);
}

void NerSslSessionCache::RemoveAll() {
    while (!m_queue.IsEmpty())
        Remove(CStringA(m_queue.GetTail()));
    // Keys that only the map still held (a broken invariant) go too.
    for (POSITION pos = m_sessions.GetStartPosition(); pos != nullptr;)
        SSL_SESSION_free(m_sessions.GetNextValue(pos));
    m_sessions.RemoveAll();
}

CNerCriticalSection& NerSslSessionCacheLock() {
    static CNerCriticalSection lock;
    return lock;
}

NerSslSessionCache& NerSslGetSessionCache(SSL_CTX* pContext) {
    // Caches live as long as the process; a context freed and made again at the same address
    // finds its old cache emptied by the clean-up.
    struct Registry {
        CNerMap<SSL_CTX*, NerSslSessionCache*> caches{17, 0.75f, 0.25f, 2.25f, 10};
        ~Registry() {
            for (POSITION pos = caches.GetStartPosition(); pos != nullptr;)
                delete caches.GetNextValue(pos);
        }
    };
    static Registry registry;
    // A reference to the map's own slot, which is null for a context seen for the first time, so
    // the assignment below also registers the new cache.
    NerSslSessionCache*& pCache = registry.caches[pContext];
    if (pCache == nullptr)
        pCache = new NerSslSessionCache();
    return *pCache;
}

} // namespace NER

// --- the sessions OpenSSL hands over ----------------------------------------------------------------

namespace NER {

namespace {

struct SessionKeyData {
    CStringA key;
};

// OpenSSL calls this when the connection object is freed, which ties the key's lifetime to the
// SSL. The pointer is null for a connection that never had a key set, and delete accepts that.
void FreeSessionKeyData(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<SessionKeyData*>(ptr);
}

// The index is requested once per process and shared by all connections; a new one on each call
// would not find the data stored under the earlier one.
int SessionKeyIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &FreeSessionKeyData);
    return index;
}

int OnNewSession(SSL* pSsl, SSL_SESSION* pSession) {
    auto* data = static_cast<SessionKeyData*>(SSL_get_ex_data(pSsl, SessionKeyIndex()));
    // Returning 0 leaves the reference with OpenSSL, which frees it. That covers connections
    // without a key and resumed ones, whose new tickets would otherwise restart the age of a
    // session.
    if (data == nullptr || data->key.IsEmpty() || SSL_session_reused(pSsl))
        return 0;
    CNerLockGuard guard(&NerSslSessionCacheLock());
    NerSslGetSessionCache(SSL_get_SSL_CTX(pSsl)).Store(data->key, pSession);
    // The cache keeps the reference OpenSSL handed over.
    return 1;
}

} // namespace

void NerSslInstallSessionCallbacks(SSL_CTX* pContext) {
    // OpenSSL's own cache keeps nothing; the client sessions go to the cache above, and a server
    // session of this context resumes from its tickets.
    SSL_CTX_set_session_cache_mode(pContext, SSL_SESS_CACHE_BOTH | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    // The callback is called for client sessions only because the mode set above includes the
    // client side.
    SSL_CTX_sess_set_new_cb(pContext, &OnNewSession);
}

// Sets or replaces the key under which later sessions of this connection are stored. An empty key
// turns storing off, since OnNewSession skips it.
void NerSslSetSessionCacheKey(SSL* pSsl, const CStringA& key) {
    auto* data = static_cast<SessionKeyData*>(SSL_get_ex_data(pSsl, SessionKeyIndex()));
    if (data == nullptr) {
        data = new SessionKeyData();
        // OpenSSL owns the object only once this succeeds. On failure it is deleted here and the
        // connection goes on without a key, so its sessions are not cached.
        if (SSL_set_ex_data(pSsl, SessionKeyIndex(), data) != 1) {
            delete data;
            return;
        }
    }
    data->key = key;
}

} // namespace NER
