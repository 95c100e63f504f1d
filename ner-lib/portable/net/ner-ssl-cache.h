// The client TLS session cache: sessions of full handshakes kept per peer (the key the socket
// builds from host, address and port), so that a reconnect resumes instead of negotiating
// anew. One cache per TLS context, 256 sessions at most with the oldest evicted first; a
// sweep every 150 seconds drops the sessions created 300 seconds ago or earlier (the age
// counts from the full handshake: a resumed session is not stored again).
//
// Invariants: the map and the age queue (newest at the head) hold the same keys, each once;
// the cache holds one reference to every stored session, none of which is null. Keys compare
// exactly.
//
// Threads: one process-wide lock (NerSslSessionCacheLock) guards every cache and the registry
// of caches; callers hold it around every call. It is taken after the TLS initialisation lock
// when both are held.
#pragma once

#include <openssl/types.h>

// Declared by <openssl/ssl.h>; named here so that this header need not include it.
typedef struct ssl_session_st SSL_SESSION;

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"

namespace NER {

class NerSslSessionCache {
public:
    static constexpr uint64_t kCapacity = 256;
    static constexpr int64_t kSweepInterval = 150;
    static constexpr int64_t kMaxAge = 300;

    NerSslSessionCache() = default;
    ~NerSslSessionCache() { RemoveAll(); }
    NerSslSessionCache(const NerSslSessionCache&) = delete;
    NerSslSessionCache& operator=(const NerSslSessionCache&) = delete;

    // The age sweep, at most once per interval; the first call only schedules it.
    void Expire(int64_t now);
    // The stored session, without a new reference and without changing its age.
    SSL_SESSION* Lookup(const CStringA& key) const;
    // Takes over the caller's reference (from SSL_get1_session); a session stored under the key
    // before is freed, and the key becomes the newest.
    void Store(const CStringA& key, SSL_SESSION* pSession);
    void Remove(const CStringA& key);
    // Every entry, oldest first.
    void RemoveAll();

    uint64_t GetCount() const { return m_sessions.GetCount(); }
    int64_t GetNextCheck() const { return m_nNextCheck; }
    // The keys from the newest to the oldest.
    const CNerList<CStringA>& GetQueue() const { return m_queue; }

private:
    CNerMap<CStringA, SSL_SESSION*> m_sessions{17, 0.75f, 0.25f, 2.25f, 10};
    CNerList<CStringA> m_queue{10};
    int64_t m_nNextCheck = 0;
};

// The lock of every cache.
CNerCriticalSection& NerSslSessionCacheLock();
// The context's cache, made empty on its first lookup; the lock must be held.
NerSslSessionCache& NerSslGetSessionCache(SSL_CTX* pContext);

} // namespace NER

using NER::NerSslGetSessionCache;
using NER::NerSslSessionCache;
using NER::NerSslSessionCacheLock;
