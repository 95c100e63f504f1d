// NerHttpConnPool: a small process-wide pool of open HTTP connections, so that a caller that
// sends many requests to one server reuses a kept-alive connection (and its TLS session)
// instead of connecting for each request. At most ten idle connections are held over all keys;
// a key's connections are reused last in, first out.
//
// A connection is pooled under its server and how it is reached: host, port, TLS or not, whether
// the server's certificate is checked, and the credentials (the password only as its CRC-32).
// TLS and the certificate check belong to the key because one port may serve plain and TLS
// connections alike (kr-server does): a plain connection handed to an HTTPS request would send
// its credentials in the clear, and one made without a certificate check must not serve a
// request that asks for it.
//
// Threads: Take and Release run under the pool's lock; a connection belongs either to the pool
// or to one caller, who uses it alone.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-params.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

class NerHttpConnPool {
public:
    NerHttpConnPool() = default;
    ~NerHttpConnPool();
    NerHttpConnPool(const NerHttpConnPool&) = delete;
    NerHttpConnPool& operator=(const NerHttpConnPool&) = delete;

    // "<host>:<port>:<user>:<crc32 of the UTF-8 password>:<https 0|1>:<ignore certificate 0|1>".
    static CStringA MakeKey(const NerHttpConnParams& params);

    // Takes the connection given back last under the parameters' key; a connection the caller
    // still held is destroyed first. False when the key has none.
    bool Take(const NerHttpConnParams& params, NerHttpConnection*& pConn);
    // Gives a connection back (the caller's pointer becomes null): a closed one, or one more than
    // the pool holds, is destroyed.
    void Release(const NerHttpConnParams& params, NerHttpConnection*& pConn);
    // Keeps the caller's connection when it is connected to the parameters' key; otherwise gives
    // it back under its own key and takes one for the parameters, or makes a new one (not
    // connected). bReused: the connection came from the pool.
    void Acquire(const NerHttpConnParams& params, NerHttpConnection*& pConn, bool& bReused);

    int GetPooledCount();
    // Closes and destroys every idle connection (those held by callers stay theirs).
    void CloseAll();

    int32_t m_nMaxPooled = 10;

private:
    struct Entry {
        NerHttpConnection* pConn = nullptr;
        time_t released = 0;
    };

    CNerCriticalSection m_lock;
    std::map<std::string, std::vector<Entry>> m_pooled;
    int32_t m_nPooled = 0;
};

// The one pool of the process.
NerHttpConnPool& NerTheHttpConnPool();

// The parameters' URL is parsed (host, port, TLS into the parameters; path and query into the
// transaction's target), a connection acquired from the pool, and connected unless it already
// is. "cannot crack URL <url>", kind 6, for a URL that does not parse.
bool NerHttpConnectPooled(NerHttpConnParams& params, NerHttpConnection*& pConn, NerHttpConnPool& pool,
                          bool& bReused, NerHttpTxn& txn, ICopyProgress* pProgress, DWORD& eErr,
                          CStringW& sErr);

} // namespace NER

using NER::NerHttpConnectPooled;
using NER::NerHttpConnPool;
using NER::NerTheHttpConnPool;
