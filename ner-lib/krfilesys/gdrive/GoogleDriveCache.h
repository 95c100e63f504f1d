// The whole-account item cache of the Drive backends: every item of an account by id, the
// children of every folder in the order they were linked, the changes-feed checkpoint, the
// quota user value, the count of changes not yet saved, and the change monitors with their
// queues. Paths, listings and lookups are answered from it without asking the service.
//
// The cache file is the store in the Tic form "[k<checkpoint>q<quota user>z<items>]", written
// whole to a temporary file beside it, synced and renamed, private to its owner (0600). A file
// that is a link, not a regular file or of another owner is never read: the store is then built
// again from the service.
//
// Threads: one process-wide lock guards the table of stores and every store; CreateCacheStore
// takes it by polling a try-lock every 500 ms between stop checks, and the holder's
// GoogleDriveCacheLock keeps it until released (its holder may take it again meanwhile).
// A refresh from the changes feed sends its request without that lock and applies the reply
// under it; refreshes of one store run one at a time (see GoogleDriveStoreRefresh).
#pragma once

#include <cstdint>
#include <memory>
#include <atomic>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "krfilesys/gdrive/GoogleDriveItem.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-lock.h"
#include "portable/system/ner-fileinfo.h"

namespace NER {

class ICopyProgress;
class KrFileSys;
struct ChangedItem;

struct GoogleDriveMonitor {
    int64_t id = -1;
    CStringW folderPath; // relative to the account's root
    CNerList<ChangedItem> changes;
};

class GoogleDriveCacheStore {
public:
    GoogleDriveCacheStore() = default;
    GoogleDriveCacheStore(const GoogleDriveCacheStore&) = delete;
    GoogleDriveCacheStore& operator=(const GoogleDriveCacheStore&) = delete;

    bool IsEmpty() const { return m_items.empty(); }
    size_t ItemCount() const { return m_items.size(); }
    void Clear();
    // Stores a copy under its id and links it under its parents; an earlier copy of that id is
    // unlinked first, so that no listing shows an item twice.
    bool InsertItem(const GoogleDriveItem& item, DWORD& eErr, CStringW& sErr);
    // The insert, then the item queued to the monitors whose folder holds it (kind 0).
    bool AddItem(const CStringA& sRootId, const GoogleDriveItem& item, DWORD& eErr, CStringW& sErr);
    bool UpdateItem(const CStringA& sRootId, const GoogleDriveItem& item, DWORD& eErr, CStringW& sErr);
    void RemoveItem(const CStringA& sRootId, const GoogleDriveItem& item);
    bool GetItem(const CStringA& sId, GoogleDriveItem& out, DWORD& eErr, CStringW& sErr) const;
    // "" is the root; "/a/b" is b in a in the root. A component that no listing may hand out
    // ("", ".", "..") names nothing.
    bool LookupPath(const CStringA& sRootId, const CStringW& sPath, GoogleDriveItem& out, DWORD& eErr,
                    CStringW& sErr) const;
    // One record per child; children whose names are refused (KrCheckListedName) are left out,
    // each with a level-2 message to pFs when given.
    bool ListChildren(const GoogleDriveItem& folder, CNerList<NerFileInfo>& out, KrFileSys* pFs, DWORD& eErr,
                      CStringW& sErr) const;
    // Whether any item is linked below the folder of that id.
    bool HasChildren(const CStringA& sId) const;
    bool GetMonitorPath(const CStringA& sRootId, const GoogleDriveItem& item, const GoogleDriveMonitor& monitor,
                        CStringW& sRelative) const;

    bool SaveToStream(CNerStream& out, DWORD& eErr, CStringW& sErr) const;
    bool LoadFromDisk(CNerStream& in, DWORD& eErr, CStringW& sErr);
    // The whole file's bytes loaded as LoadFromDisk loads them, with the same results and errors;
    // the records are parsed in place, so a large account loads in one pass over the bytes.
    bool LoadFromBytes(const CStringA& sBytes, DWORD& eErr, CStringW& sErr);
    // The store written to the file through a temporary beside it, private to the owner.
    bool SaveToFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) const;
    // The bytes SaveToFile writes.
    bool SaveToBytes(std::string& bytes, DWORD& eErr, CStringW& sErr) const;

    const CStringA& GetCheckpoint() const { return m_sCheckpoint; }
    void SetCheckpoint(const CStringA& s) { m_sCheckpoint = s; }
    const CStringA& GetQuotaUser() const { return m_sQuotaUser; }
    void SetQuotaUser(const CStringA& s) { m_sQuotaUser = s; }

    int64_t m_nModCount = 0;
    CNerList<GoogleDriveMonitor> m_monitors;
    int64_t m_nNextMonitorId = 0;

    // The refreshes of this store, under the cache lock, by their numbers in the process's
    // order of starts (GoogleDriveRefreshArrival): the one out (0 for none) and the last that
    // was applied whole. m_nRefreshesEnded is also read outside the lock, by the waits.
    uint64_t m_nRefreshOut = 0;
    uint64_t m_nLastRefreshApplied = 0;
    std::atomic<uint64_t> m_nRefreshesEnded{0};
    // While a refresh's request is out, the ids that this process changed meanwhile: the reply
    // may predate those changes, so it leaves these items as they are (as if those changes had
    // come after it).
    void NoteLocalChanges(bool bOn) {
        m_bNoting = bOn;
        if (!bOn)
            m_touched.clear();
    }
    bool ChangedDuringRefresh(const CStringA& sId) const {
        return m_touched.count(std::string(sId.GetString(), static_cast<size_t>(sId.GetLength()))) != 0;
    }

private:
    // Ids key the maps as the items' own strings: a key shares the item's buffer, so a look-up
    // or an insert copies no bytes.
    struct IdHash {
        size_t operator()(const CStringA& s) const noexcept;
    };
    void Unlink(GoogleDriveItem* p);
    void Note(const CStringA& sId) {
        if (m_bNoting)
            m_touched.emplace(sId.GetString(), static_cast<size_t>(sId.GetLength()));
    }
    void Record(const CStringA& sRootId, const GoogleDriveItem& view, int kind);
    // The items in file order put in and linked in one pass; a repeated id replaces the earlier.
    void Adopt(std::vector<std::unique_ptr<GoogleDriveItem>>& items);
    bool LoadFromStream(CNerStream& in, DWORD& eErr, CStringW& sErr);

    std::unordered_map<CStringA, std::unique_ptr<GoogleDriveItem>, IdHash> m_items;
    std::unordered_map<CStringA, std::vector<GoogleDriveItem*>, IdHash> m_children;
    CStringA m_sCheckpoint;
    CStringA m_sQuotaUser;
    bool m_bNoting = false;
    std::unordered_set<std::string> m_touched;
};

// The process-wide cache lock, held from CreateCacheStore until Release or the destructor.
class GoogleDriveCacheLock {
public:
    GoogleDriveCacheLock() = default;
    ~GoogleDriveCacheLock() { Release(); }
    GoogleDriveCacheLock(const GoogleDriveCacheLock&) = delete;
    GoogleDriveCacheLock& operator=(const GoogleDriveCacheLock&) = delete;
    void Release();
    bool IsHeld() const { return m_bHeld; }

private:
    friend GoogleDriveCacheStore* CreateCacheStore(const CStringA&, ICopyProgress*, GoogleDriveCacheLock&, bool&,
                                                   DWORD&, CStringW&);
    bool m_bHeld = false;
};

// The store of the account, made empty at its first use in the process; null with the error
// (a stop asked for while waiting for the lock, an empty key).
GoogleDriveCacheStore* CreateCacheStore(const CStringA& sAccountId, ICopyProgress* pProgress,
                                        GoogleDriveCacheLock& lock, bool& bFound, DWORD& eErr, CStringW& sErr);
CNerCriticalSection& GoogleDriveCacheStoresLock();

// One refresh of a store from its changes feed at a time, shared by the callers that asked for
// it while it was not yet sent. Run is called with the cache lock held and the store's
// checkpoint; GoogleDriveStoreRefresh releases the lock for Fetch (the request) and takes it
// again, without a stop check, for Apply. A caller is answered by a refresh that started after
// it arrived: its own, or one another thread started meanwhile and applied whole; a refresh
// already out when it arrived may predate what it must see, so it waits for that one to end
// and then looks again. A failed refresh answers only the caller that ran it.
struct GoogleDriveRefreshSteps {
    virtual ~GoogleDriveRefreshSteps() = default;
    virtual bool Fetch(const CStringA& sCheckpoint, DWORD& eErr, CStringW& sErr) = 0;
    virtual bool Apply(GoogleDriveCacheStore& store, DWORD& eErr, CStringW& sErr) = 0;
};
// Taken when a call that needs a refresh begins, before it waits for the lock: the refreshes
// numbered above it started after that.
uint64_t GoogleDriveRefreshArrival();
// On entry the lock holds the store of sKey; on success it holds it again (store updated to
// the same store). A stop while waiting fails with the lock released.
bool GoogleDriveStoreRefresh(const CStringA& sKey, uint64_t nArrival, GoogleDriveCacheStore*& store,
                             GoogleDriveCacheLock& lock, ICopyProgress* pProgress, GoogleDriveRefreshSteps& steps, DWORD& eErr,
                             CStringW& sErr);
// Drops every store of the process (tests start each case with none).
void GoogleDriveDropCacheStores();

// Reads the whole cache file, refusing a link, a file that is not regular or one of another
// owner (kind 7); a missing file is kind 17.
bool GoogleDriveReadCacheFile(const CStringW& sPath, CStringA& sBytes, DWORD& eErr, CStringW& sErr);
bool GoogleDriveWriteCacheBytes(const CStringW& sPath, const CStringA& sBytes, DWORD& eErr, CStringW& sErr);
bool GoogleDriveWriteCacheBytes(const CStringW& sPath, const char* pBytes, size_t nBytes, DWORD& eErr,
                                CStringW& sErr);

} // namespace NER

using NER::CreateCacheStore;
using NER::GoogleDriveCacheLock;
using NER::GoogleDriveCacheStore;
using NER::GoogleDriveMonitor;
