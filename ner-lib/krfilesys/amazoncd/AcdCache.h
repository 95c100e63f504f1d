// Paths of Amazon Cloud Drive resolved to node ids through the object-ID cache.
//
// One cache per account in the process ("amazoncd-" + the root folder id), shared by every
// instance of that account, keyed by lower-cased paths ("" the root, "/a/b"); the metadata keeps
// each name as the service spells it. A lookup fills the folders on its way level by level: a
// folder's children are fetched (every page) while the folder is marked busy, and inserted in
// the next pass; a path below a listed folder that is not cached does not exist. The cache is
// dropped below the root when an instance connects more than 120 s after its last reset.
//
// Threads: any number of instances of one account on their own threads; the busy marks keep
// them apart, and every wait for a mark is bounded (about two minutes) and asks the sink.
#pragma once

#include "krfilesys/amazoncd/AcdRequest.h"
#include "krfilesys/core/FsOIDCache.h"

namespace NER {

constexpr int kAcdBusyWaits = 128;
constexpr int kAcdLookupPasses = 60;
constexpr int kAcdDeferredChecks = 120;
// A node this backend made that the service has not yet been seen to list.
constexpr BYTE kAcdDeferred = 8;

struct AcdCache {
    AcdClient& c;
    CStringA m_sKey; // the cache's root key

    explicit AcdCache(AcdClient& client) : c(client) {}

    // At connect: the root node, and the reset of a cache older than 120 s.
    bool Init(DWORD& eErr, CStringW& sErr);
    // Every page of a folder's children (parent id empty: "/nodes" itself); a 500 starts over.
    bool ListChildren(const CStringA& sParentId, const CStringA& sFilter, AmazonNodeList& list, DWORD& eErr,
                      CStringW& sErr);
    // The node of a cache path, the cache left locked in the holder; kind 17 when it does not exist.
    bool Lookup(const CStringW& sPath, FsOIDCacheNodeRef& holder, DWORD& eErr, CStringW& sErr);
    // The items of a folder with the service's names.
    bool ListFolder(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr);
    // Upkeep after a change at the service; nothing when the parent is not cached and listed.
    // Deferred: a new folder or upload, looked for by name at its next lookup or listing.
    bool Insert(bool bTransaction, bool bDeferred, const NerFileInfo& fi, const CStringW& sParent, DWORD& eErr, CStringW& sErr);
    // Up to 120 name-filtered listings 250 ms apart; kind 15 when the item never shows.
    bool CheckDeferredItem(const CStringA& sParentId, const CStringW& sName, NerFileInfo& fi, DWORD& eErr,
                           CStringW& sErr);
    bool Remove(const CStringW& sPath, const CStringW& sParent, DWORD& eErr, CStringW& sErr);

    // The clock of the 120 s rule (tests set it); null: the system's.
    int64_t (*m_pNow)() = nullptr;
};

// The cache path of a caller's path: lower-cased, without a trailing "/", "" for the root.
CStringW AcdCachePath(const CStringW& sPath);
// Test seam: the cache's sleeps go to this function (null: the real sleep).
void AcdSetSleeperForTesting(void (*sleeper)(DWORD));

} // namespace NER
