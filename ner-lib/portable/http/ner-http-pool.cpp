// The connection pool. Connections are closed and destroyed outside the lock, except the
// caller's previous one in Take, which is replaced while the lock is held.
#include "portable/http/ner-http-pool.h"

#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// The key of a connection as it stands: the target it was made for.
NerHttpConnParams ParamsOf(const NerHttpConnection& conn) {
    // Fills the six fields that MakeKey reads and leaves the rest at their defaults, so the result
    // serves to build a key but not to connect with.
    NerHttpConnParams params;
    params.m_sHostA = conn.m_sHostA;
    params.m_nPort = conn.m_nPort;
    params.m_bHttps = conn.m_bHttps;
    params.m_bIgnoreCertErrors = conn.m_bIgnoreCertErrors;
    params.m_sUserId = conn.m_sUserId;
    params.m_sPasswd = conn.m_sPasswd;
    return params;
}

// Compares the same six fields that ParamsOf copies and MakeKey writes. A field added to one
// belongs in all three, or Acquire would keep a connection that the key sets apart.
bool SameTarget(const NerHttpConnection& conn, const NerHttpConnParams& params) {
    return conn.m_sHostA == params.m_sHostA && conn.m_nPort == params.m_nPort &&
           conn.m_bHttps == params.m_bHttps && conn.m_bIgnoreCertErrors == params.m_bIgnoreCertErrors &&
           conn.m_sUserId == params.m_sUserId && conn.m_sPasswd == params.m_sPasswd;
}

void Destroy(NerHttpConnection*& pConn) {
    if (pConn == nullptr)
        return;
    pConn->Close(true);
    delete pConn;
    pConn = nullptr;
}

} // namespace

// Takes no lock, so no other thread may still be using the pool; connections held by callers are
// not touched.
NerHttpConnPool::~NerHttpConnPool() {
    for (auto& [key, entries] : m_pooled)
        for (Entry& entry : entries)
            Destroy(entry.pConn);
}

CStringA NerHttpConnPool::MakeKey(const NerHttpConnParams& params) {
    CStringA key;
    // With host "srv", port 8080 and user "bob", a plain connection gets "srv:8080:bob:<crc>:0:0"
    // and a TLS one "srv:8080:bob:<crc>:1:0", so the two never share a list.
    key.Format("%s:%d:%s:%u:%d:%d", params.m_sHostA, params.m_nPort, CStringA(params.m_sUserId.GetString()),
               NerCrc32(NerWideToUtf8(params.m_sPasswd)), params.m_bHttps ? 1 : 0,
               params.m_bIgnoreCertErrors ? 1 : 0);
    return key;
}

bool NerHttpConnPool::Take(const NerHttpConnParams& params, NerHttpConnection*& pConn) {
    const std::string key = MakeKey(params).GetString();
    CNerLockGuard guard(&m_lock);
    auto it = m_pooled.find(key);
    // A miss returns before pConn is touched; Acquire relies on this to go on with an unconnected
    // object the caller already holds.
    if (it == m_pooled.end() || it->second.empty())
        return false;
    --m_nPooled;
    Destroy(pConn);
    pConn = it->second.back().pConn;
    it->second.pop_back();
    // Dropping the emptied key keeps the map from growing with every target ever used.
    if (it->second.empty())
        m_pooled.erase(it);
    return true;
}

void NerHttpConnPool::Release(const NerHttpConnParams& params, NerHttpConnection*& pConn) {
    if (pConn == nullptr)
        return;
    if (!pConn->m_bConnected) {
        Destroy(pConn);
        return;
    }
    const std::string key = MakeKey(params).GetString();
    {
        CNerLockGuard guard(&m_lock);
        // The count runs over all keys: with the default limit of 10, an eleventh idle connection
        // is turned away even if its own key has none.
        if (m_nPooled < m_nMaxPooled) {
            ++m_nPooled;
            // An idle connection reports to nobody: its last caller's sink may be gone.
            pConn->m_pProgress = nullptr;
            pConn->m_sock.SetProgress(nullptr);
            m_pooled[key].push_back(Entry{pConn, std::time(nullptr)});
            // Ownership has passed to the pool, and another thread may take the connection as soon
            // as the lock is released, so the caller must not keep the pointer.
            pConn = nullptr;
            return;
        }
    }
    // Reached only when the pool is full, and after the guard's scope has ended, so a slow close
    // holds up no other thread.
    Destroy(pConn);
}

void NerHttpConnPool::Acquire(const NerHttpConnParams& params, NerHttpConnection*& pConn, bool& bReused) {
    bReused = false;
    if (pConn != nullptr && pConn->m_bConnected) {
        // bReused stays false here although the connection is already open: it reports a
        // connection from the pool, not one the caller kept.
        if (SameTarget(*pConn, params))
            return;
        Release(ParamsOf(*pConn), pConn);
    }
    if (Take(params, pConn)) {
        bReused = true;
        return;
    }
    if (pConn == nullptr)
        pConn = new NerHttpConnection();
}

int NerHttpConnPool::GetPooledCount() {
    CNerLockGuard guard(&m_lock);
    return m_nPooled;
}

void NerHttpConnPool::CloseAll() {
    std::map<std::string, std::vector<Entry>> idle;
    {
        CNerLockGuard guard(&m_lock);
        // Swapping the map out and zeroing the count under one lock keeps the two in step, while
        // the closing itself happens after the lock is released.
        idle.swap(m_pooled);
        m_nPooled = 0;
    }
    for (auto& [key, entries] : idle)
        for (Entry& entry : entries)
            Destroy(entry.pConn);
}

NerHttpConnPool& NerTheHttpConnPool() {
    static NerHttpConnPool pool;
    return pool;
}

bool NerHttpConnectPooled(NerHttpConnParams& params, NerHttpConnection*& pConn, NerHttpConnPool& pool,
                          bool& bReused, NerHttpTxn& txn, ICopyProgress* pProgress, DWORD& eErr,
                          CStringW& sErr) {
    CNerUrl url;
    if (!url.Parse(params.m_sUrl.GetString()))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot crack URL " + params.m_sUrl);
    txn.m_sUriA = url.GetPathAndExtra();
    if (txn.m_sUriA.IsEmpty())
        txn.m_sUriA = "/";
    params.m_sHostA = url.GetHostName();
    params.m_nPort = url.GetPort();
    params.m_bHttps = CStringW(url.GetSchemeName()).CompareNoCase(u"https") == 0;
    // Must follow the assignments above, because the key is built from the host, port and TLS flag
    // just taken from the URL.
    pool.Acquire(params, pConn, bReused);
    if (pConn->m_bConnected) {
        // Release cleared both progress pointers, so a connection from the pool needs them set
        // again for this caller.
        pConn->m_pProgress = pProgress;
        pConn->m_sock.SetProgress(pProgress);
        return true;
    }
    return pConn->Connect(params, pProgress, eErr, sErr);
}

} // namespace NER
