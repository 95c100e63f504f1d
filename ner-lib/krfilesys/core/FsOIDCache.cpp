/*
 * Keeps, for each root id, a tree of paths with their ids, flags and metadata, plus a table of
 * named values. The operations get their cache from FsOIDCacheGetInstance, which returns with its
 * lock held in a holder; node pointers are good while that lock is kept. Longer work gives up the
 * lock and marks a node FSOID_BUSY instead. FsOIDCacheInsert has to make the root folder before
 * paths can be added below it. FsOIDCacheTransaction wraps a mark: Begin sets it, Commit clears
 * it, and the destructor cleans up after a transaction left open.
 */
#include "krfilesys/core/FsOIDCache.h"

#include <atomic>

#include "portable/collections/ner-array.h"
#include "portable/collections/ner-map.h"
#include "portable/collections/ner-tree.h"
#include "portable/system/ner-time.h"

namespace NER {

using CacheTree = CNerTree<CStringW, FsOIDCacheNode>;

// One cache: the tree whose top element carries nothing and whose one child with the empty name
// is the store's root folder, and the named values. Everything in it is guarded by m_cs.
class FsOIDCacheInstance {
public:
    CNerCriticalSection m_cs;
    CacheTree m_tree;
    CNerMap<CStringW, CStringA> m_values{17, 0.75f, 0.25f, 2.25f, 10};
};

namespace {

// The process's caches by root id. They live until the program ends; the destructor frees them
// at exit.
struct CacheRegistry {
    CNerCriticalSection m_cs;
    CNerMap<CStringA, FsOIDCacheInstance*> m_map{17, 0.75f, 0.25f, 2.25f, 10};

    // Runs at exit without taking the lock, so no thread may still be using a cache by then.
    ~CacheRegistry() {
        for (POSITION pos = m_map.GetStartPosition(); pos != nullptr;)
            delete m_map.GetNextValue(pos);
        m_map.RemoveAll();
    }
};

CacheRegistry& Registry() {
    static CacheRegistry registry;
    return registry;
}

std::atomic<FsOIDCacheSleeper> g_sleeper{nullptr};

void SleepOneSecond() {
    // Loaded once into a local, so the null test and the call see the same pointer even when
    // another thread swaps it in between.
    if (FsOIDCacheSleeper sleeper = g_sleeper.load())
        sleeper(1000);
    else
        NerSleepMs(1000);
}

bool Fail(DWORD code, const char16_t* text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

void Report(int line) {
    NerAssertReport("FsOIDCache.cpp", line, 0, u"false", 0);
}

// "/a/b" -> "", "a", "b"; "" -> ""; "/" -> "", "".
void SplitPath(const CStringW& sPath, CNerArray<CStringW>& keys) {
    keys.SetCount(0, -1);
    int start = 0;
    for (;;) {
        const int slash = sPath.FindChar(u'/', start);
        if (slash < 0) {
            keys.Add(sPath.Mid(start));
            return;
        }
        keys.Add(sPath.Mid(start, slash - start));
        start = slash + 1;
    }
}

// The element the whole path names, or null.
CacheTree* FindNode(FsOIDCacheInstance* pInst, const CStringW& sPath) {
    CNerArray<CStringW> keys;
    SplitPath(sPath, keys);
    int match = 0;
    CacheTree::CPair* pPair =
        pInst->m_tree.FindPath(keys, static_cast<int>(keys.GetCount()), 0, match, false);
    // FindPath can stop early and return the last element it reached; match tells how many keys it
    // used. "/a/b" has three keys, so a match of 2 means that "/a" is cached and "/a/b" is not.
    if (pPair == nullptr || match != static_cast<int>(keys.GetCount()))
        return nullptr;
    return &pPair->m_value;
}

// The deepest element along the path (null when not even the root folder is cached).
CacheTree* FindDeepest(FsOIDCacheInstance* pInst, const CStringW& sPath) {
    CNerArray<CStringW> keys;
    SplitPath(sPath, keys);
    int match = 0;
    CacheTree::CPair* pPair =
        pInst->m_tree.FindPath(keys, static_cast<int>(keys.GetCount()), 0, match, false);
    return pPair != nullptr ? &pPair->m_value : nullptr;
}

// The names below the top joined with "/", one "/" in front; the root folder's path is empty.
CStringW PathOf(const CacheTree* pNode) {
    CNerArray<CStringW> keys;
    pNode->GetKeyPath(keys);
    CStringW path;
    // Starts at 1 to skip the root folder's empty name: keys "", "a", "b" give "/a/b", and ""
    // alone gives an empty path.
    for (size_t i = 1; i < keys.GetCount(); ++i) {
        path += u"/";
        path += keys[i];
    }
    return path;
}

// A descendant (not the element itself) is busy.
bool SubtreeBusy(CacheTree* pNode) {
    // Goes through what is cached below pNode until it meets a mark. Used together with PathBusy
    // before a mark is set, it keeps "/a" and "/a/b" from being marked at once, while "/a" and
    // "/c" can be.
    for (POSITION pos = pNode->GetFirstChildPosition(); pos != nullptr;) {
        CacheTree::CPair* pChild = pNode->GetNextChild(pos);
        if ((pChild->m_value.m_value.m_nFlags & FSOID_BUSY) != 0 || SubtreeBusy(&pChild->m_value))
            return true;
    }
    return false;
}

// The element or one of its ancestors is busy.
bool PathBusy(const CacheTree* pNode) {
    for (const CacheTree* p = pNode; p != nullptr; p = p->GetParent())
        if ((p->m_value.m_nFlags & FSOID_BUSY) != 0)
            return true;
    return false;
}

void ForgetChildren(CacheTree* pNode) {
    if (pNode->HasChildren())
        pNode->GetChildMap()->RemoveAll();
    // The emptied folder no longer has its full listing. With FSOID_COMPLETE left on,
    // FsOIDCacheLockAncestor would not send its caller on to look for a missing child.
    pNode->m_value.m_nFlags &= static_cast<BYTE>(~FSOID_COMPLETE);
}

} // namespace

// --- nodes and holders ------------------------------------------------------------------------------------

void FsOIDCacheMetadata::FillInfo(NerFileInfo&) {}

// The metadata is not copied: a node deletes the object it holds, so two nodes with the same
// pointer would delete it twice. The target's own metadata is freed.
FsOIDCacheNode& FsOIDCacheNode::operator=(const FsOIDCacheNode& other) {
    if (&other != this) {
        m_sId = other.m_sId;
        m_nFlags = other.m_nFlags;
        SetMetadata(nullptr);
    }
    return *this;
}

// Takes ownership of pMetadata and deletes the object held before. Passing the pointer already
// held changes nothing; without that test the node would keep a deleted object.
void FsOIDCacheNode::SetMetadata(FsOIDCacheMetadata* pMetadata) {
    if (m_pMetadata != pMetadata)
        delete m_pMetadata;
    m_pMetadata = pMetadata;
}

void FsOIDCacheNode::GetInfo(NerFileInfo& info) const {
    if (m_nFlags & FSOID_FOLDER) {
        info.m_bFolder = true;
        info.m_bLink = false;
        info.m_bFile = false;
        info.m_nSize = 0;
    } else {
        info.m_bFolder = false;
        info.m_bLink = false;
        info.m_bFile = true;
    }
    // Metadata comes last, so it can override what the flags gave. A file's size is not set above
    // and stays as the caller had it unless FillInfo sets it.
    if (m_pMetadata)
        m_pMetadata->FillInfo(info);
}

// May be called again, since the lock pointer is cleared. The node pointer goes too, because
// another thread may remove the node once the lock is free.
void FsOIDCacheNodeRef::Release() {
    if (m_pLock)
        m_pLock->Unlock();
    m_pLock = nullptr;
    m_pNode = nullptr;
}

FsOIDCacheSleeper FsOIDCacheSetSleeperForTesting(FsOIDCacheSleeper sleeper) {
    return g_sleeper.exchange(sleeper);
}

// --- the operations ---------------------------------------------------------------------------------------

bool FsOIDCacheGetInstance(const CStringA& sRootId, FsOIDCacheInstance*& pInstance, FsOIDCacheNodeRef& holder,
                           DWORD& eErr, CStringW& sErr) {
    // A lock left in the holder from an earlier call is dropped first, so the thread does not wait
    // for one cache through this holder while it still locks another.
    holder.Release();
    eErr = 0;
    pInstance = nullptr;
    if (sRootId.IsEmpty()) {
        Report(__LINE__);
        return Fail(6, u"empty cache root ID (FS disconnected?)", eErr, sErr);
    }
    CacheRegistry& reg = Registry();
    reg.m_cs.Lock();
    FsOIDCacheInstance* pFound = nullptr;
    // Lookup and insertion share one hold of the registry lock, so two threads asking for a new id
    // get the same cache. If the map cannot take the entry, the new cache is freed and the caller
    // gets code 11.
    if (!reg.m_map.Lookup(sRootId, pFound)) {
        pFound = new (std::nothrow) FsOIDCacheInstance;
        if (pFound && reg.m_map.SetAt(sRootId, pFound) == nullptr) {
            delete pFound;
            pFound = nullptr;
        }
    }
    reg.m_cs.Unlock();
    if (pFound == nullptr)
        return Fail(11, u"failed to allocate cache instance", eErr, sErr);
    // Taken only after the registry's lock is given back: an instance lives until the program
    // ends, so the pointer stays good, and a thread that holds an instance's lock (a holder it
    // keeps) may call into the registry again without the two locks ever being taken in the
    // other order by another thread.
    pFound->m_cs.Lock();
    holder.m_pLock = &pFound->m_cs;
    pInstance = pFound;
    return true;
}

bool FsOIDCacheLookup(const CStringA& sRootId, const CStringW& sPath, FsOIDCacheNodeRef& holder, DWORD& eErr,
                      CStringW& sErr) {
    FsOIDCacheInstance* pInst = nullptr;
    if (!FsOIDCacheGetInstance(sRootId, pInst, holder, eErr, sErr))
        return false;
    CacheTree* pNode = FindNode(pInst, sPath);
    if (pNode == nullptr) {
        holder.Release();
        return Fail(17, u"Not found in cache", eErr, sErr);
    }
    holder.m_pNode = &pNode->m_value;
    return true;
}

bool FsOIDCacheLockAncestor(const CStringA& sRootId, const CStringW& sPath, CStringA& sAncestorId,
                            CStringW& sAncestorPath, DWORD& eErr, CStringW& sErr) {
    FsOIDCacheNodeRef holder;
    FsOIDCacheInstance* pInst = nullptr;
    if (!FsOIDCacheGetInstance(sRootId, pInst, holder, eErr, sErr))
        return false;
    // Marks the deepest cached element on the way to sPath and tells the caller where to go on.
    // With "/a" cached and "/a/b/c" wanted, it marks "/a" and returns its id and path.
    CacheTree* pNode = FindDeepest(pInst, sPath);
    if (pNode == nullptr) {
        Report(__LINE__);
        return Fail(6, u"not found in cache", eErr, sErr);
    }
    if (SubtreeBusy(pNode))
        return Fail(4, u"lock ancestor: subtree busy", eErr, sErr);
    if (PathBusy(pNode))
        return Fail(4, u"lock ancestor: path busy", eErr, sErr);
    pNode->m_value.m_nFlags |= FSOID_BUSY;
    sAncestorId = pNode->m_value.m_sId;
    sAncestorPath = PathOf(pNode);
    // True means that the steps below the ancestor are still to be looked up. False with eErr 0 is
    // not an error: either sPath itself is cached, or the ancestor is marked complete. The mark is
    // set in both cases and stays until a later call, such as FsOIDCacheLookupChild, clears it.
    if ((pNode->m_value.m_nFlags & FSOID_COMPLETE) == 0 && sAncestorPath != sPath)
        return true;
    eErr = 0;
    return false;
}

bool FsOIDCacheLookupChild(const CStringA& sRootId, const CStringW& sPath, const CStringW& sBusyPath,
                           FsOIDCacheNodeRef& holder, DWORD& eErr, CStringW& sErr) {
    FsOIDCacheInstance* pInst = nullptr;
    if (!FsOIDCacheGetInstance(sRootId, pInst, holder, eErr, sErr))
        return false;
    // sBusyPath is the ancestor path that FsOIDCacheLockAncestor returned. The mark is cleared and
    // sPath looked up under one hold of the lock, and the mark is gone even when sPath is not
    // found. If the marked node itself has vanished, the result is code 4 with an empty text.
    CacheTree* pBusy = FindNode(pInst, sBusyPath);
    if (pBusy == nullptr) {
        holder.Release();
        eErr = 4;
        sErr.Empty();
        return false;
    }
    pBusy->m_value.m_nFlags &= static_cast<BYTE>(~FSOID_BUSY);
    CacheTree* pNode = FindNode(pInst, sPath);
    if (pNode == nullptr) {
        holder.Release();
        return Fail(17, u"Not found in cache", eErr, sErr);
    }
    holder.m_pNode = &pNode->m_value;
    return true;
}

bool trysetbusy(const CStringA& sRootId, const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    FsOIDCacheNodeRef holder;
    FsOIDCacheInstance* pInst = nullptr;
    if (!FsOIDCacheGetInstance(sRootId, pInst, holder, eErr, sErr))
        return false;
    CacheTree* pNode = FindNode(pInst, sPath);
    if (pNode == nullptr)
        return Fail(17, u"trysetbusy: not found in cache", eErr, sErr);
    // The tests and the setting of the mark share one hold of the lock, so two threads cannot both
    // succeed. Begin retries on code 4 but gives up on 17.
    if (SubtreeBusy(pNode))
        return Fail(4, u"trysetbusy: subtree busy", eErr, sErr);
    if (PathBusy(pNode))
        return Fail(4, u"trysetbusy: parent busy", eErr, sErr);
    pNode->m_value.m_nFlags |= FSOID_BUSY;
    return true;
}

bool FsOIDCacheInsert(const CStringA& sRootId, const CStringA& sRootFolderId, FsOIDCacheMetadata* pMetadata,
                      bool& bCreated, DWORD& eErr, CStringW& sErr) {
    bCreated = false;
    FsOIDCacheNodeRef holder;
    FsOIDCacheInstance* pInst = nullptr;
    if (!FsOIDCacheGetInstance(sRootId, pInst, holder, eErr, sErr))
        return false;
    // An existing root folder is left alone and pMetadata is not taken over; the cache becomes its
    // owner only when bCreated comes back true.
    if (FindNode(pInst, CStringW()) != nullptr)
        return true;
    CacheTree* pRoot = pInst->m_tree.AddChild(CStringW());
    if (pRoot == nullptr)
        return Fail(11, u"failed to allocate cache node", eErr, sErr);
    pRoot->m_value.m_sId = sRootFolderId;
    pRoot->m_value.m_nFlags = FSOID_FOLDER;
    pRoot->m_value.SetMetadata(pMetadata);
    bCreated = true;
    return true;
}

bool FsOIDCacheInsertPath(const CStringA& sRootId, const CStringW& sPath, const CStringA& sId, BYTE nFlags,
                          FsOIDCacheMetadata* pMetadata, DWORD& eErr, CStringW& sErr) {
    FsOIDCacheNodeRef holder;
    FsOIDCacheInstance* pInst = nullptr;
    if (!FsOIDCacheGetInstance(sRootId, pInst, holder, eErr, sErr))
        return false;
    // A cached path is updated in place and its children stay. nFlags replaces the former flags
    // whole, so FSOID_COMPLETE has to be passed again to be kept.
    if (CacheTree* pNode = FindNode(pInst, sPath)) {
        pNode->m_value.m_sId = sId;
        pNode->m_value.m_nFlags = nFlags;
        pNode->m_value.SetMetadata(pMetadata);
        return true;
    }
    CacheTree* pParent = FindDeepest(pInst, sPath);
    if (pParent == nullptr) {
        Report(__LINE__);
        return Fail(6, u"root node missing from cache", eErr, sErr);
    }
    const CStringW parentPath = PathOf(pParent);
    if (!sPath.StartsWith(parentPath)) {
        Report(__LINE__);
        return Fail(6, u"internal cache error on node insert", eErr, sErr);
    }
    const CStringW rest = sPath.Mid(parentPath.GetLength());
    // One level can be added at a time. For "/a/b" below "/a" the rest is "/b" and the new name
    // "b". For "/a/b/c" the rest is "/b/c"; its second slash shows that "/a/b" is missing, and the
    // insert fails rather than make a folder without an id.
    if (rest.GetLength() < 1 || rest[0] != u'/' || rest.FindChar(u'/', 1) >= 0) {
        Report(__LINE__);
        return Fail(6, u"path incomplete on node insert", eErr, sErr);
    }
    CacheTree* pNew = pParent->AddChild(rest.Mid(1));
    if (pNew == nullptr)
        return Fail(11, u"failed to allocate cache node", eErr, sErr);
    pNew->m_value.m_sId = sId;
    pNew->m_value.m_nFlags = nFlags;
    pNew->m_value.SetMetadata(pMetadata);
    return true;
}

bool FsOIDCacheRemove(const CStringA& sRootId, const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (sPath.IsEmpty() || sPath == u"/") {
        Report(__LINE__);
        return Fail(6, u"the root folder of the cache cannot be removed", eErr, sErr);
    }
    FsOIDCacheNodeRef holder;
    FsOIDCacheInstance* pInst = nullptr;
    if (!FsOIDCacheGetInstance(sRootId, pInst, holder, eErr, sErr))
        return false;
    CacheTree* pNode = FindNode(pInst, sPath);
    if (pNode == nullptr || pNode->GetParent() == nullptr)
        return Fail(17, u"cache node to remove not found", eErr, sErr);
    // The name is copied because it lives in the pair that is about to be removed.
    const CStringW key = pNode->GetPair()->m_key;
    pNode->GetParent()->RemoveChild(key);
    return true;
}

bool FsOIDCacheInvalidate(const CStringA& sRootId, const CStringW& sPath, ICopyProgress* pProgress,
                          int nWaitLimitSec, DWORD& eErr, CStringW& sErr) {
    for (int tries = 0;;) {
        FsOIDCacheNodeRef holder;
        FsOIDCacheInstance* pInst = nullptr;
        if (!FsOIDCacheGetInstance(sRootId, pInst, holder, eErr, sErr))
            return false;
        CacheTree* pNode = FindNode(pInst, sPath);
        if (pNode == nullptr)
            return Fail(17, u"cache node to invalidate not found", eErr, sErr);
        // A mark above, on or below the element belongs to work in progress on these paths, so the
        // children are forgotten only when there is none. The element itself stays, with its id.
        if (!PathBusy(pNode) && !SubtreeBusy(pNode)) {
            ForgetChildren(pNode);
            return true;
        }
        // Never wait with the lock held: the mark's owner needs it to clear the mark.
        holder.Release();
        if (pProgress && !pProgress->OnProgress(-1, 0, eErr, sErr))
            return false;
        SleepOneSecond();
        // A limit of 3 gives up to three attempts with a sleep after each; a limit of 0 still
        // makes one attempt and sleeps once if it finds a mark.
        if (++tries >= nWaitLimitSec)
            return Fail(4, u"cache timeout", eErr, sErr);
    }
}

bool FsOIDCacheList(const CStringA& sRootId, const CStringW& sPath, FsOIDCacheChildMap& children,
                    FsOIDCacheNodeRef& holder, DWORD& eErr, CStringW& sErr) {
    FsOIDCacheInstance* pInst = nullptr;
    if (!FsOIDCacheGetInstance(sRootId, pInst, holder, eErr, sErr))
        return false;
    CacheTree* pNode = FindNode(pInst, sPath);
    if (pNode == nullptr)
        return Fail(17, u"cache node to list not found", eErr, sErr);
    if (pNode->m_value.m_nFlags & FSOID_BUSY)
        return Fail(4, u"list: directory node busy", eErr, sErr);
    children.RemoveAll();
    for (POSITION pos = pNode->GetFirstChildPosition(); pos != nullptr;) {
        CacheTree::CPair* pChild = pNode->GetNextChild(pos);
        if (pChild->m_value.m_value.m_nFlags & FSOID_BUSY) {
            children.RemoveAll();
            return Fail(4, u"list: child node busy", eErr, sErr);
        }
        // The map receives pointers into the tree, so the holder must be kept for as long as
        // children is used. It lists what is cached; whether that is the full folder is told by
        // FSOID_COMPLETE, which is not tested here.
        if (children.SetAt(pChild->m_key, &pChild->m_value.m_value) == nullptr) {
            children.RemoveAll();
            return Fail(11, u"failed to allocate cache node", eErr, sErr);
        }
    }
    return true;
}

bool FsOIDCacheGetValue(const CStringA& sRootId, const CStringW& sName, CStringA& sValue, DWORD& eErr,
                        CStringW& sErr) {
    FsOIDCacheNodeRef holder;
    FsOIDCacheInstance* pInst = nullptr;
    if (!FsOIDCacheGetInstance(sRootId, pInst, holder, eErr, sErr))
        return false;
    // The same operator adds a missing name with an empty value, so asking for a name that was not
    // set succeeds with an empty string.
    sValue = pInst->m_values[sName];
    return true;
}

bool FsOIDCacheSetValue(const CStringA& sRootId, const CStringW& sName, const CStringA& sValue, DWORD& eErr,
                        CStringW& sErr) {
    FsOIDCacheNodeRef holder;
    FsOIDCacheInstance* pInst = nullptr;
    if (!FsOIDCacheGetInstance(sRootId, pInst, holder, eErr, sErr))
        return false;
    pInst->m_values[sName] = sValue;
    return true;
}

// --- the transaction --------------------------------------------------------------------------------------

FsOIDCacheTransaction::FsOIDCacheTransaction(const CStringA& sRootId, const CStringW& sBusyPath,
                                             const CStringW& sInvalidatePath)
    : m_pRootId(&sRootId), m_sBusyPath(sBusyPath), m_sInvalidatePath(sInvalidatePath) {}

FsOIDCacheTransaction::~FsOIDCacheTransaction() {
    // State 1 means begun and not committed, the one case with something to undo. The root id is
    // reached through a pointer to the constructor's argument, so that string must outlive the
    // transaction.
    if (m_nState != 1)
        return;
    DWORD eErr = 0;
    CStringW sErr;
    {
        // The holder ends with this block, because FsOIDCacheInvalidate may sleep and must not do
        // so with the lock held.
        FsOIDCacheNodeRef holder;
        if (FsOIDCacheLookup(*m_pRootId, m_sBusyPath, holder, eErr, sErr))
            holder.m_pNode->m_nFlags &= static_cast<BYTE>(~FSOID_BUSY);
    }
    // The change may have happened half way: what the cache knows below the folder is forgotten.
    FsOIDCacheInvalidate(*m_pRootId, m_sInvalidatePath, nullptr, 0, eErr, sErr);
}

bool FsOIDCacheTransaction::Begin(int nTries, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    if (m_nState != 0)
        return Fail(6, u"cache transaction already started or complete", eErr, sErr);
    // Code 4, busy, is the one worth another try. With nTries at 3 there are three tries, each
    // followed by a one-second sleep, before the timeout is reported; 0 fails without trying.
    for (int i = 0; i < nTries; ++i) {
        if (trysetbusy(*m_pRootId, m_sBusyPath, eErr, sErr)) {
            m_nState = 1;
            return true;
        }
        if (eErr != 4)
            return false;
        if (pProgress && !pProgress->OnProgress(-1, 0, eErr, sErr))
            return false;
        SleepOneSecond();
    }
    return Fail(4, u"cache timeout", eErr, sErr);
}

bool FsOIDCacheTransaction::Commit(DWORD& eErr, CStringW& sErr) {
    if (m_nState == 0)
        return Fail(6, u"cache transaction not started", eErr, sErr);
    FsOIDCacheNodeRef holder;
    // If the marked node is not found, the state stays as it was; from state 1 the destructor then
    // still invalidates.
    if (!FsOIDCacheLookup(*m_pRootId, m_sBusyPath, holder, eErr, sErr))
        return false;
    holder.m_pNode->m_nFlags &= static_cast<BYTE>(~FSOID_BUSY);
    if (m_nState < 255)
        ++m_nState;
    return true;
}

} // namespace NER
