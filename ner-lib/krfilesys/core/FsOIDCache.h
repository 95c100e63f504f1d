// FsOIDCache: the paths already resolved on a store that addresses its items by object id, with
// each item's id and the service's metadata, so that the backend's path operations usually
// need no request. One cache exists per root object id (the id of the store's root folder) for
// the whole process and is shared by every file system connected to that store; it lives until
// the program ends. Beside the tree a cache keeps named texts (a backend's change checkpoint).
//
// Paths are split at every "/": "/a/b" is the root folder (the empty name), then a, then b; the
// root folder's own path is the empty text. Names are compared exactly (code units, case
// counts) and children are kept in that order. A folder node marked FSOID_COMPLETE holds all
// its children. Work that fills or changes a part of the tree without holding the cache's lock
// (listing a folder at the service, a move under a transaction) marks that part FSOID_BUSY;
// other threads wait for the mark by polling, one second between tries and never with the lock
// held, asking their progress sink before each sleep.
//
// Every operation takes the root id first and ends with an error code and text; it returns
// true on success. Codes: 4 busy or waited too long, 6 caller error or inconsistent tree, 11 no
// memory, 17 not cached. The cache never talks to the service, and a failure leaves the tree as
// it was (except FsOIDCacheLockAncestor with code 0, which leaves its busy mark for the caller).
//
// Threads: every operation may run on any thread. The registry's lock is held only while an
// instance is found or made, and given back before the instance's lock is taken (instances are
// never removed); the instance's lock is re-entrant for its holder. A FsOIDCacheNodeRef that an
// operation hands back keeps the instance locked (its node pointers stay valid) until the
// holder is released or destroyed; the thread that keeps one may call further operations on the
// cache. Release it before any network request.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-rbtree.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/types.h"

namespace NER {

constexpr BYTE FSOID_COMPLETE = 1; // the children held are all the children of this folder
constexpr BYTE FSOID_FOLDER = 2;   // the item is a folder
constexpr BYTE FSOID_BUSY = 4;     // a thread is filling or changing this part of the tree

// The service's metadata of one item, a backend's own class. The kinds are the backend's.
class FsOIDCacheMetadata {
public:
    virtual CStringW GetTextW(int kind) = 0;
    virtual void SetTextW(int kind, const CStringW& sText) = 0;
    virtual CStringA GetTextA(int kind) = 0;
    virtual void SetTextA(int kind, const CStringA& sText) = 0;
    virtual LONGLONG GetInt64(int kind) = 0;
    // This object, or null for a kind the class does not have.
    virtual FsOIDCacheMetadata* SetInt64(int kind, LONGLONG nValue) = 0;
    virtual DWORD GetInt32(int kind) = 0;
    virtual FsOIDCacheMetadata* SetInt32(int kind, DWORD nValue) = 0;
    // Adds the item's size, times and other fields to the record; the base adds nothing.
    virtual void FillInfo(NerFileInfo& info);
    virtual ~FsOIDCacheMetadata() = default;
};

// The value of one element of the tree. It owns its metadata. A copy takes the id and the flags
// but no metadata (the tree copies only empty nodes while it makes room for a new element).
struct FsOIDCacheNode {
    CStringA m_sId;
    BYTE m_nFlags = 0;
    FsOIDCacheMetadata* m_pMetadata = nullptr;

    FsOIDCacheNode() = default;
    FsOIDCacheNode(const FsOIDCacheNode& other) : m_sId(other.m_sId), m_nFlags(other.m_nFlags) {}
    FsOIDCacheNode& operator=(const FsOIDCacheNode& other);
    ~FsOIDCacheNode() { SetMetadata(nullptr); }

    // Deletes the metadata held and takes the new one.
    void SetMetadata(FsOIDCacheMetadata* pMetadata);
    // A folder record when FSOID_FOLDER is set, else an existing file; then the metadata's fields.
    void GetInfo(NerFileInfo& info) const;
};

class FsOIDCacheInstance;

// The result of a look-up: while it holds the lock its node stays valid and no other thread can
// change the cache. Released by Release or the destructor.
class FsOIDCacheNodeRef {
public:
    FsOIDCacheNodeRef() = default;
    ~FsOIDCacheNodeRef() { Release(); }
    FsOIDCacheNodeRef(const FsOIDCacheNodeRef&) = delete;
    FsOIDCacheNodeRef& operator=(const FsOIDCacheNodeRef&) = delete;

    void Release();

    CNerCriticalSection* m_pLock = nullptr;
    FsOIDCacheNode* m_pNode = nullptr;
};

// The children of a folder by name, in name order.
using FsOIDCacheChildMap = CNerRBTree<CStringW, FsOIDCacheNode*>;

// The instance of the root id, made on first use and locked; the lock goes to the holder (which
// gives up what it held first), whose node is null.
bool FsOIDCacheGetInstance(const CStringA& sRootId, FsOIDCacheInstance*& pInstance, FsOIDCacheNodeRef& holder,
                           DWORD& eErr, CStringW& sErr);
// The node of the path in the holder, the cache left locked; code 17 "Not found in cache".
bool FsOIDCacheLookup(const CStringA& sRootId, const CStringW& sPath, FsOIDCacheNodeRef& holder, DWORD& eErr,
                      CStringW& sErr);
// The folder-fill step of path resolution. The deepest cached node along the path is marked
// busy and named in the outputs. True: that folder is not complete and is not the path itself;
// the caller lists it at the service, inserts the children, clears the mark (setting
// FSOID_COMPLETE when the listing succeeded) and starts again. False with code 0: the path is
// cached, or the deepest node is a complete folder; the node stays busy and the caller goes on
// with FsOIDCacheLookupChild. False with code 4: something in the way is busy; wait and retry.
bool FsOIDCacheLockAncestor(const CStringA& sRootId, const CStringW& sPath, CStringA& sAncestorId,
                            CStringW& sAncestorPath, DWORD& eErr, CStringW& sErr);
// Clears the busy mark of the busy path (code 4 without text when it is not cached), then as
// FsOIDCacheLookup of the path.
bool FsOIDCacheLookupChild(const CStringA& sRootId, const CStringW& sPath, const CStringW& sBusyPath,
                           FsOIDCacheNodeRef& holder, DWORD& eErr, CStringW& sErr);
// Marks the node of the path busy when neither it, an ancestor nor a descendant is.
bool trysetbusy(const CStringA& sRootId, const CStringW& sPath, DWORD& eErr, CStringW& sErr);
// Makes the root folder's node with the id, FSOID_FOLDER and the metadata (which the cache then
// owns) when it is missing; bCreated tells. An existing root folder is left as it is and the
// metadata stays the caller's.
bool FsOIDCacheInsert(const CStringA& sRootId, const CStringA& sRootFolderId, FsOIDCacheMetadata* pMetadata,
                      bool& bCreated, DWORD& eErr, CStringW& sErr);
// Replaces the id, flags and metadata of a cached path, or adds the path directly below a
// cached folder. On success the cache owns the metadata; on failure the caller keeps it.
bool FsOIDCacheInsertPath(const CStringA& sRootId, const CStringW& sPath, const CStringA& sId, BYTE nFlags,
                          FsOIDCacheMetadata* pMetadata, DWORD& eErr, CStringW& sErr);
// Removes the node of the path with its subtree. The root folder ("" or "/") is never removed:
// such a call is reported and fails with code 6.
bool FsOIDCacheRemove(const CStringA& sRootId, const CStringW& sPath, DWORD& eErr, CStringW& sErr);
// Forgets the children of the node of the path and clears its FSOID_COMPLETE, waiting while it,
// an ancestor or a descendant is busy: at least one try and at most nWaitLimitSec, then code 4
// "cache timeout". The sink (may be null) is asked before each sleep.
bool FsOIDCacheInvalidate(const CStringA& sRootId, const CStringW& sPath, ICopyProgress* pProgress,
                          int nWaitLimitSec, DWORD& eErr, CStringW& sErr);
// The children of the node of the path; the holder keeps the cache locked so the pointers stay
// valid. Code 4 when the folder or a child is busy (the map is then empty).
bool FsOIDCacheList(const CStringA& sRootId, const CStringW& sPath, FsOIDCacheChildMap& children,
                    FsOIDCacheNodeRef& holder, DWORD& eErr, CStringW& sErr);
// The named text (empty when never set).
bool FsOIDCacheGetValue(const CStringA& sRootId, const CStringW& sName, CStringA& sValue, DWORD& eErr,
                        CStringW& sErr);
bool FsOIDCacheSetValue(const CStringA& sRootId, const CStringW& sName, const CStringA& sValue, DWORD& eErr,
                        CStringW& sErr);

// A change of a folder at the service (a move, a delete): Begin marks the busy path busy,
// waiting for other marks; Commit clears it. A transaction that began and is destroyed without
// a commit clears the mark and forgets the children of the invalidate path, since the change
// may have happened half way. The root id text must outlive the transaction.
class FsOIDCacheTransaction {
public:
    FsOIDCacheTransaction(const CStringA& sRootId, const CStringW& sBusyPath,
                          const CStringW& sInvalidatePath);
    ~FsOIDCacheTransaction();
    FsOIDCacheTransaction(const FsOIDCacheTransaction&) = delete;
    FsOIDCacheTransaction& operator=(const FsOIDCacheTransaction&) = delete;

    // Up to nTries tries one second apart; code 4 "cache timeout" when they are used up.
    bool Begin(int nTries, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
    bool Commit(DWORD& eErr, CStringW& sErr);

private:
    const CStringA* m_pRootId;
    CStringW m_sBusyPath;
    CStringW m_sInvalidatePath;
    BYTE m_nState = 0; // 0 not begun, 1 begun, 2 or more committed
};

// Test seam: the one-second waits go to this function (null: the real sleep). Returns the
// previous one.
using FsOIDCacheSleeper = void (*)(DWORD ms);
FsOIDCacheSleeper FsOIDCacheSetSleeperForTesting(FsOIDCacheSleeper sleeper);

} // namespace NER

using NER::FSOID_BUSY;
using NER::FSOID_COMPLETE;
using NER::FSOID_FOLDER;
using NER::FsOIDCacheChildMap;
using NER::FsOIDCacheGetInstance;
using NER::FsOIDCacheGetValue;
using NER::FsOIDCacheInsert;
using NER::FsOIDCacheInsertPath;
using NER::FsOIDCacheInstance;
using NER::FsOIDCacheInvalidate;
using NER::FsOIDCacheList;
using NER::FsOIDCacheLockAncestor;
using NER::FsOIDCacheLookup;
using NER::FsOIDCacheLookupChild;
using NER::FsOIDCacheMetadata;
using NER::FsOIDCacheNode;
using NER::FsOIDCacheNodeRef;
using NER::FsOIDCacheRemove;
using NER::FsOIDCacheSetSleeperForTesting;
using NER::FsOIDCacheSetValue;
using NER::FsOIDCacheSleeper;
using NER::FsOIDCacheTransaction;
using NER::trysetbusy;
