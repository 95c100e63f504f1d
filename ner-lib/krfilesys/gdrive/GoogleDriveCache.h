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
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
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

    const CStringA& GetCheckpoint() const { return m_sCheckpoint; }
    void SetCheckpoint(const CStringA& s) { m_sCheckpoint = s; }
    const CStringA& GetQuotaUser() const { return m_sQuotaUser; }
    void SetQuotaUser(const CStringA& s) { m_sQuotaUser = s; }

    int64_t m_nModCount = 0;
    CNerList<GoogleDriveMonitor> m_monitors;
    int64_t m_nNextMonitorId = 0;

private:
    // Ids key the maps as the items' own strings: a key shares the item's buffer, so a look-up
    // or an insert copies no bytes.
    struct IdHash {
        size_t operator()(const CStringA& s) const noexcept;
    };
    void Unlink(GoogleDriveItem* p);
    void Record(const CStringA& sRootId, const GoogleDriveItem& view, int kind);
    // The items in file order put in and linked in one pass; a repeated id replaces the earlier.
    void Adopt(std::vector<std::unique_ptr<GoogleDriveItem>>& items);
    bool LoadFromStream(CNerStream& in, DWORD& eErr, CStringW& sErr);

    std::unordered_map<CStringA, std::unique_ptr<GoogleDriveItem>, IdHash> m_items;
    std::unordered_map<CStringA, std::vector<GoogleDriveItem*>, IdHash> m_children;
    CStringA m_sCheckpoint;
    CStringA m_sQuotaUser;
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
