// The Drive item cache store, its process-wide table and lock, and its cache file.
#include "krfilesys/gdrive/GoogleDriveCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string_view>

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/core/KrFileSys.h"
#include "platform/atomicfile.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

std::string Key(const CStringA& s) {
    // The length is passed along, so an ID with a zero byte inside keeps its whole text as key.
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// Never destroyed: at the exit of the process, freeing every item of a large account one by one
// would take longer than loading them did, and the memory goes back with the process anyway.
std::map<std::string, std::unique_ptr<GoogleDriveCacheStore>>& Stores() {
    static auto* stores = new std::map<std::string, std::unique_ptr<GoogleDriveCacheStore>>;
    return *stores;
}

} // namespace

// Guards the table of stores and what is in them. One thread may hold it more than once, and
// GoogleDriveStoreRefresh reads that depth to see whether letting go once would really free it.
CNerCriticalSection& GoogleDriveCacheStoresLock() {
    static CNerCriticalSection lock;
    return lock;
}

// Frees the stores themselves, so a pointer got from CreateCacheStore is dead afterwards. A waiter
// in GoogleDriveStoreRefresh reads its store without the lock, so this must not run while a
// refresh is out.
void GoogleDriveDropCacheStores() {
    CNerLockGuard guard(&GoogleDriveCacheStoresLock());
    Stores().clear();
}

// Gives back the one level this object took; a second call does nothing. If the same thread holds
// the lock further up its stack, the lock stays taken after this.
void GoogleDriveCacheLock::Release() {
    if (m_bHeld) {
        m_bHeld = false;
        GoogleDriveCacheStoresLock().Unlock();
    }
}

// Returns the account's store, made empty at the first call, with the lock held through the
// caller's lock object. An object that holds it already is not locked again, so repeated calls do
// not add depth. bFound becomes true for a store just made too: it tells success, not that items
// are cached. Without pProgress the wait has no end but the lock itself. The pointer may be used
// while the lock is held.
GoogleDriveCacheStore* CreateCacheStore(const CStringA& sAccountId, ICopyProgress* pProgress,
                                        GoogleDriveCacheLock& lock, bool& bFound, DWORD& eErr, CStringW& sErr) {
    bFound = false;
    if (sAccountId.IsEmpty()) {
        NerFail(eErr, sErr, kNerErrKindGeneral, u"empty account ID");
        return nullptr;
    }
    if (!lock.m_bHeld) {
        // A stop is looked for every 500 ms; within that step the lock is tried every 5 ms, so
        // a thread waiting for another's short hold goes on soon after it ends.
        for (bool held = false; !held;) {
            // Asked before the first try as well, so a job already stopped gets nullptr even when
            // the lock is free. m_bHeld is still false then, and a later Release does nothing.
            if (pProgress != nullptr && pProgress->CheckStop(eErr, sErr))
                return nullptr;
            for (int tries = 0; tries < 100 && !held; ++tries) {
                held = GoogleDriveCacheStoresLock().TryLock();
                if (!held)
                    NerSleepMs(5);
            }
        }
        lock.m_bHeld = true;
    }
    auto& stores = Stores();
    auto& slot = stores[Key(sAccountId)];
    if (!slot)
        slot = std::make_unique<GoogleDriveCacheStore>();
    bFound = true;
    return slot.get();
}

namespace {

// The end of a refresh is told here; waiters look at the store's m_nRefreshesEnded.
std::mutex& RefreshEndMutex() {
    // Left allocated for good, like the condition variable below, so a thread that still waits
    // while the process ends does not meet a destroyed mutex.
    static auto* m = new std::mutex;
    return *m;
}
std::condition_variable& RefreshEnd() {
    static auto* cv = new std::condition_variable;
    return *cv;
}

// One count for the refreshes of all accounts. The first number handed out is 1, which leaves 0 in
// m_nRefreshOut to mean that none is out.
std::atomic<uint64_t> g_nRefreshStarts{0};

} // namespace

// Taken by a caller at the moment it wants fresh data. Refreshes started later get a higher
// number. With the count at 7, refresh 7 may have asked the service before this caller came, so it
// does not serve it; refresh 8 does.
uint64_t GoogleDriveRefreshArrival() {
    return g_nRefreshStarts.load();
}

// Brings the store up to a refresh that began after nArrival, running one or sharing another
// thread's. Call it with the lock held and with store taken under sKey. The lock is let go during
// the fetch and the wait, so items and pointers read from the store before the call may be stale
// after it, and store itself may be replaced. On false, store may be null or the lock free: do not
// touch the store then without getting it again.
bool GoogleDriveStoreRefresh(const CStringA& sKey, uint64_t nArrival, GoogleDriveCacheStore*& store,
                             GoogleDriveCacheLock& lock, ICopyProgress* pProgress, GoogleDriveRefreshSteps& steps,
                             DWORD& eErr, CStringW& sErr) {
    const uint64_t arrived = nArrival;
    bool found = false;
    for (;;) {
        if (store->m_nLastRefreshApplied > arrived)
            return true;
        // A holder further up this thread's stack would keep the lock through a wait, and the
        // refresh that is out could never apply: such a caller refreshes in place, as before.
        const bool nested = GoogleDriveCacheStoresLock().GetLockDepth() > 1;
        if (store->m_nRefreshOut != 0 && !nested) {
            // Read while the lock is still held. If the refresh ends between the release and the
            // wait below, the count differs already and the loop does not wait for an end that has
            // passed.
            const uint64_t ended = store->m_nRefreshesEnded.load();
            GoogleDriveCacheStore* const waitingFor = store;
            lock.Release();
            {
                std::unique_lock<std::mutex> guard(RefreshEndMutex());
                while (waitingFor->m_nRefreshesEnded.load() == ended) {
                    RefreshEnd().wait_for(guard, std::chrono::milliseconds(500));
                    if (pProgress != nullptr && waitingFor->m_nRefreshesEnded.load() == ended) {
                        // The mutex is let go around CheckStop, so a slow stop check does not hold
                        // up the thread that wants to announce the end. The loop condition looks
                        // at the count again once it is retaken.
                        guard.unlock();
                        const bool stop = pProgress->CheckStop(eErr, sErr);
                        guard.lock();
                        if (stop)
                            return false;
                    }
                }
            }
            // Back to the top to judge anew, as the refresh waited for may have failed or begun
            // too early. Two threads arriving at 7 while refresh 7 is out both wait; 7 is not
            // above 7, so the first to get the lock starts 8. The second then waits for 8 and
            // returns true, since 8 is above 7.
            store = CreateCacheStore(sKey, pProgress, lock, found, eErr, sErr);
            if (store == nullptr)
                return false;
            continue;
        }
        // The numbers stay untouched here, so threads waiting for a refresh do not take this one
        // for theirs.
        if (nested) {
            // The lock stays held throughout, so nothing else changes the store meanwhile.
            return steps.Fetch(store->GetCheckpoint(), eErr, sErr) && steps.Apply(*store, eErr, sErr);
        }
        // Numbered before the service is asked: a caller that arrives during the fetch reads this
        // very number and will not be content with this refresh, whose answer may be older than
        // its wish.
        const uint64_t number = ++g_nRefreshStarts;
        // A copy, since the fetch runs without the lock and the store may change meanwhile.
        const CStringA checkpoint = store->GetCheckpoint();
        // Both marks are set before the lock goes. Later callers then wait instead of fetching
        // from the same checkpoint, and the Note calls of AddItem, UpdateItem and RemoveItem made
        // during the fetch fall within the noted span, which ends after Apply.
        store->m_nRefreshOut = number;
        store->NoteLocalChanges(true);
        lock.Release();
        bool ok = steps.Fetch(checkpoint, eErr, sErr);
        // Taken again whatever a stop says: the refresh out must be ended by its owner.
        store = CreateCacheStore(sKey, nullptr, lock, found, eErr, sErr);
        // A failed fetch skips Apply but not the lines below it. They must run in either case, or
        // m_nRefreshOut would stay set and later callers would wait without end.
        ok = ok && steps.Apply(*store, eErr, sErr);
        store->NoteLocalChanges(false);
        store->m_nRefreshOut = 0;
        if (ok)
            store->m_nLastRefreshApplied = number;
        {
            // The count is raised under the waiters' mutex. Without it, a waiter that has just
            // compared the counts but does not sleep yet would miss the notification and lose up
            // to 500 ms.
            std::lock_guard<std::mutex> guard(RefreshEndMutex());
            store->m_nRefreshesEnded.fetch_add(1);
        }
        RefreshEnd().notify_all();
        return ok;
    }
}

// The child lists hold bare pointers to objects m_items owns, so they go first. Checkpoint, quota
// user and monitors stay, and no change is recorded.
void GoogleDriveCacheStore::Clear() {
    m_children.clear();
    m_items.clear();
}

// Takes the item out of the child lists of the parents it names at this moment, so it must run
// before those parents are overwritten. The item stays in m_items, and a list that becomes empty
// stays in m_children.
void GoogleDriveCacheStore::Unlink(GoogleDriveItem* p) {
    for (const CStringA& parent : p->parents) {
        auto it = m_children.find(parent);
        if (it == m_children.end())
            continue;
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), p), list.end());
    }
}

// Files the item by ID and under each parent, replacing one of the same ID. Parents need not be
// cached yet, so a child may come before its folder. A replaced folder keeps its children, as
// their list hangs on its ID. The argument must not refer to the stored object: that one is freed
// before item.parents is read. Monitors are not told; AddItem does that.
bool GoogleDriveCacheStore::InsertItem(const GoogleDriveItem& item, DWORD& eErr, CStringW& sErr) {
    if (item.id.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty item ID on insert");
    auto& slot = m_items[item.id];
    if (slot)
        Unlink(slot.get());
    slot = std::make_unique<GoogleDriveItem>(item);
    for (const CStringA& parent : item.parents)
        m_children[parent].push_back(slot.get());
    return true;
}

// Appends one change to each monitor whose folder lies above the view. The view need not be the
// cached item, so callers can pass an item as it was before. With a monitor on "/Work", an item
// "a.txt" in "/Work/x" is recorded as "/x/a.txt".
void GoogleDriveCacheStore::Record(const CStringA& sRootId, const GoogleDriveItem& view, int kind) {
    for (POSITION pos = m_monitors.GetHeadPosition(); pos != nullptr;) {
        GoogleDriveMonitor& m = m_monitors.GetNext(pos);
        CStringW rel;
        if (!GetMonitorPath(sRootId, view, m, rel))
            continue;
        ChangedItem change;
        change.m_sPath = u"/" + rel;
        change.m_nKind = kind;
        change.m_nTime = static_cast<int64_t>(std::time(nullptr));
        m.changes.AddTail(change);
    }
}

// An ID that is cached already is replaced, and the change is still recorded as added. When the
// insert fails, nothing is noted or recorded.
bool GoogleDriveCacheStore::AddItem(const CStringA& sRootId, const GoogleDriveItem& item, DWORD& eErr,
                                    CStringW& sErr) {
    if (!InsertItem(item, eErr, sErr))
        return false;
    Note(item.id);
    Record(sRootId, item, kKrChangeAdded);
    return true;
}

// Overwrites the cached item in place and tells the monitors what changed. The ID must be cached;
// an unknown one is reported and fails before anything is touched. The object keeps its address,
// so the pointers in the child lists stay good.
bool GoogleDriveCacheStore::UpdateItem(const CStringA& sRootId, const GoogleDriveItem& item, DWORD& eErr,
                                       CStringW& sErr) {
    auto found = m_items.find(item.id);
    if (found == m_items.end() || !found->second) {
        NerAssertReport(__FILE__, __LINE__, 0, u"item to update found", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"item to update not found");
    }
    Note(item.id);
    GoogleDriveItem* s = found->second.get();
    // Unlink goes by the old parents, so it has to come before the assignment below; after it, the
    // item would stay listed in a folder it has left.
    Unlink(s);
    for (const CStringA& parent : item.parents)
        m_children[parent].push_back(s);
    const GoogleDriveItem old = *s;
    *s = item;
    // The cache is up to date at this point; what follows makes entries for the monitors and
    // nothing else.
    if (item.parents.empty() || m_monitors.GetCount() == 0)
        return true;
    bool hasOld = false, hasNew = false, hasMod = false;
    GoogleDriveItem oldView, newView;
    // A move becomes two views of the item, each with a single parent, because GetMonitorPath
    // climbs from the first parent alone. Parents {A} changing to {B} give the old name under A as
    // renamed-from and the new name under B as renamed-to. A monitor that covers one of the two
    // folders gets just its half.
    for (const CStringA& p : old.parents)
        if (!item.HasParent(p)) {
            oldView = old;
            oldView.parents = {p};
            hasOld = true;
        }
    for (const CStringA& p : item.parents)
        if (!old.HasParent(p)) {
            newView = item;
            newView.parents = {p};
            hasNew = true;
        }
    // A plain rename leaves the parents alike, so neither loop found anything, and the two names
    // make the pair. A move with a new name needs nothing here: its views carry both names
    // already.
    if (!hasOld && !hasNew && old.name != item.name) {
        oldView = old;
        newView = item;
        hasOld = hasNew = true;
    }
    // Judged apart from the name, so one update can give a rename and a modification.
    hasMod = old.modifiedTime != item.modifiedTime || old.md5Checksum != item.md5Checksum ||
             old.size != item.size || old.mimeType != item.mimeType;
    for (POSITION pos = m_monitors.GetHeadPosition(); pos != nullptr;) {
        GoogleDriveMonitor& m = m_monitors.GetNext(pos);
        // The order is that of the entries in a monitor's list: old path, new path, then the
        // modification, which is told under the new path and so must follow the rename.
        const std::pair<bool, const GoogleDriveItem*> views[3] = {{hasOld, &oldView}, {hasNew, &newView},
                                                                   {hasMod, &item}};
        const int kinds[3] = {kKrChangeRenamedFrom, kKrChangeRenamedTo, kKrChangeModified};
        for (int i = 0; i < 3; ++i) {
            CStringW rel;
            if (!views[i].first || !GetMonitorPath(sRootId, *views[i].second, m, rel))
                continue;
            ChangedItem change;
            change.m_sPath = u"/" + rel;
            change.m_nKind = kinds[i];
            change.m_nTime = static_cast<int64_t>(std::time(nullptr));
            m.changes.AddTail(change);
        }
    }
    return true;
}

// Drops the item and tells the monitors. An ID that is not cached is no error: it is noted, and
// nothing is recorded. The argument's ID is read after the erase, so it must not refer to the
// stored object.
void GoogleDriveCacheStore::RemoveItem(const CStringA& sRootId, const GoogleDriveItem& item) {
    Note(item.id);
    auto found = m_items.find(item.id);
    GoogleDriveItem old;
    const bool had = found != m_items.end() && found->second;
    if (had) {
        // The cached copy counts, not the argument, which need hold no more than the ID: its
        // parents and name give the lists to leave and the path to record. It is copied because
        // the erase frees it.
        old = *found->second;
        Unlink(found->second.get());
    }
    if (found != m_items.end())
        m_items.erase(found);
    // The list of the item's own children goes too, but the children stay in m_items until they
    // are removed themselves. Their climb in GetMonitorPath ends at the missing parent, so they
    // give no changes.
    m_children.erase(item.id);
    if (had)
        Record(sRootId, old, kKrChangeRemoved);
}

// Hands out a copy, which stays valid after the lock is released or the item is removed.
bool GoogleDriveCacheStore::GetItem(const CStringA& sId, GoogleDriveItem& out, DWORD& eErr, CStringW& sErr) const {
    auto found = m_items.find(sId);
    if (found == m_items.end())
        return NerFail(eErr, sErr, kNerErrKindNotFound, u"item not found (3)");
    if (!found->second)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"null item data");
    out = *found->second;
    return true;
}

// Walks the path from the root, one child list per component. The empty text before the first
// slash stands for the root: "" gives the root itself, and "/a/b" looks for "a" under the root,
// then "b" under "a". A second empty component, as in "/a//b" or "/a/", is refused.
bool GoogleDriveCacheStore::LookupPath(const CStringA& sRootId, const CStringW& sPath, GoogleDriveItem& out,
                                       DWORD& eErr, CStringW& sErr) const {
    if (sRootId.IsEmpty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!sRootId.IsEmpty()", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing root ID");
    }
    auto root = m_items.find(sRootId);
    if (root == m_items.end() || !root->second) {
        NerAssertReport(__FILE__, __LINE__, 0, u"root item cached", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing root item");
    }
    const GoogleDriveItem* cur = root->second.get();
    CStringA parentId;
    bool sawEmpty = false;
    int at = 0;
    for (;;) {
        int end = sPath.FindChar(u'/', at);
        if (end < 0)
            end = sPath.GetLength();
        const CStringW part = sPath.Mid(at, end - at);
        if (part.IsEmpty()) {
            if (sawEmpty) {
                sErr.Format(u"empty path component in path '%s'", sPath);
                eErr = kNerErrKindGeneral;
                return false;
            }
            sawEmpty = true;
            // The search starts here and nowhere else: until an empty component has been met,
            // parentId is empty and names no folder. Paths therefore need their leading slash.
            parentId = sRootId;
        } else {
            auto kids = m_children.find(parentId);
            if (kids == m_children.end())
                return NerFail(eErr, sErr, kNerErrKindNotFound, u"item not found (1)");
            const GoogleDriveItem* hit = nullptr;
            DWORD e2 = 0;
            CStringW s2;
            // A name ListChildren would leave out is not found here either, so what is not listed
            // cannot be reached by path. Drive allows several items of one name in a folder; the
            // one first in the child list is taken.
            if (KrCheckListedName(part, e2, s2))
                for (const GoogleDriveItem* c : kids->second)
                    if (c->name == part) {
                        hit = c;
                        break;
                    }
            if (hit == nullptr)
                return NerFail(eErr, sErr, kNerErrKindNotFound, u"item not found (2)");
            cur = hit;
            parentId = hit->id;
        }
        if (end >= sPath.GetLength())
            break;
        at = end + 1;
    }
    out = *cur;
    return true;
}

// A folder without a child list, an unknown one included, gives an empty list and true. One item
// that FillInfo cannot convert fails the whole listing, while one with an unfit name is left out.
bool GoogleDriveCacheStore::ListChildren(const GoogleDriveItem& folder, CNerList<NerFileInfo>& out, KrFileSys* pFs,
                                         DWORD& eErr, CStringW& sErr) const {
    out.RemoveAll();
    auto kids = m_children.find(folder.id);
    if (kids == m_children.end())
        return true;
    for (const GoogleDriveItem* c : kids->second) {
        if (c == nullptr) {
            NerAssertReport(__FILE__, __LINE__, 0, u"child not null", 0);
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"null item in children map");
        }
        DWORD e2 = 0;
        CStringW s2;
        if (!KrCheckListedName(c->name, e2, s2)) {
            // Without a file system to carry the message, the item is left out silently.
            if (pFs != nullptr)
                pFs->Message(2, u"Google Drive item left out: " + s2);
            continue;
        }
        NerFileInfo info;
        if (!c->FillInfo(info, eErr, sErr)) {
            NerAssertReport(__FILE__, __LINE__, 0, u"FillInfo", 0);
            sErr = u"converting items: " + sErr;
            return false;
        }
        info.m_sName = c->name;
        out.AddTail(info);
    }
    return true;
}

bool GoogleDriveCacheStore::HasChildren(const CStringA& sId) const {
    auto kids = m_children.find(sId);
    // Both tests are needed: Unlink leaves an empty list behind when the last child goes.
    return kids != m_children.end() && !kids->second.empty();
}

// Builds the path from the item upwards until the monitor's folder is met: "a.txt", then
// "x/a.txt". The item itself need not be cached, which RemoveItem relies on, but its ancestors
// must be. The climb starts at the parent, so the watched folder is not inside itself. On false,
// sRelative may hold part of a path and must not be used.
bool GoogleDriveCacheStore::GetMonitorPath(const CStringA& sRootId, const GoogleDriveItem& item,
                                           const GoogleDriveMonitor& monitor, CStringW& sRelative) const {
    if (item.id.IsEmpty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!item.id.IsEmpty()", 0);
        return false;
    }
    if (item.parents.empty())
        return false;
    GoogleDriveItem folder;
    DWORD e2 = 0;
    CStringW s2;
    // The folder is found anew by its path each time. While nothing is cached at that path, the
    // monitor gets no entries.
    if (!LookupPath(sRootId, monitor.folderPath, folder, e2, s2))
        return false;
    sRelative = item.name;
    CStringA cur = item.parents.front();
    // Every step climbs one folder: a loop in the parents (a broken store) ends at the count.
    for (size_t steps = 0; steps <= m_items.size(); ++steps) {
        auto found = m_items.find(cur);
        if (found == m_items.end() || !found->second)
            return false;
        const GoogleDriveItem& p = *found->second;
        if (p.id == folder.id)
            return true;
        sRelative = p.name + u"/" + sRelative;
        if (p.parents.empty())
            return false;
        cur = p.parents.front();
    }
    return false;
}

// Writes checkpoint, quota user and items in the layout that SaveToBytes builds in memory; a
// change to one must be made in the other. A failure midway leaves what was already put in the
// stream.
bool GoogleDriveCacheStore::SaveToStream(CNerStream& out, DWORD& eErr, CStringW& sErr) const {
    if (!out.PutChar('[', eErr, sErr) || !out.PutChar('k', eErr, sErr) ||
        !out.PutTicStringA(m_sCheckpoint, eErr, sErr) || !out.PutChar('q', eErr, sErr) ||
        !out.PutTicStringA(m_sQuotaUser, eErr, sErr) || !out.PutChar('z', eErr, sErr) || !out.PutChar('<', eErr, sErr))
        return false;
    for (const auto& [id, item] : m_items) {
        if (!item)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"NULL item in cache map");
        if (!item->PutTic(out, eErr, sErr))
            return false;
    }
    return out.PutChar('>', eErr, sErr) && out.PutChar(']', eErr, sErr);
}

size_t GoogleDriveCacheStore::IdHash::operator()(const CStringA& s) const noexcept {
    // Hashes the characters in place, with no copy of the ID made for a lookup.
    return std::hash<std::string_view>{}(std::string_view(s.GetString(), static_cast<size_t>(s.GetLength())));
}

// Takes over loaded items and empties the vector. Of two with the same ID the later wins; the
// earlier is unlinked before the assignment frees it, so no child list keeps a dead pointer.
// Nothing is noted or recorded, since loading is not a change. IDs must have been checked as
// non-empty.
void GoogleDriveCacheStore::Adopt(std::vector<std::unique_ptr<GoogleDriveItem>>& items) {
    m_items.reserve(m_items.size() + items.size());
    for (auto& owned : items) {
        // Fetched before the move below, after which the owner in the vector is null. The object
        // itself does not move, so this address is good for the child lists.
        GoogleDriveItem* p = owned.get();
        auto [slot, added] = m_items.try_emplace(p->id);
        if (!added)
            Unlink(slot->second.get());
        slot->second = std::move(owned);
        for (const CStringA& parent : p->parents)
            m_children[parent].push_back(p);
    }
    items.clear();
}

// The old content goes before reading starts, so a failed load leaves a store with no items and no
// checkpoint.
bool GoogleDriveCacheStore::LoadFromDisk(CNerStream& in, DWORD& eErr, CStringW& sErr) {
    Clear();
    m_sCheckpoint.Empty();
    return LoadFromStream(in, eErr, sErr);
}

// Reads everything into locals and changes the items and checkpoint once the whole text has proved
// good. It does not clear the store, so items present before stay unless the file has the same ID.
// A file without a quota user keeps the store's present one.
bool GoogleDriveCacheStore::LoadFromStream(CNerStream& in, DWORD& eErr, CStringW& sErr) {
    CStringA checkpoint, quotaUser = m_sQuotaUser;
    std::vector<std::unique_ptr<GoogleDriveItem>> items;
    if (!in.GetTicPrefix('[', eErr, sErr))
        return false;
    for (;;) {
        BYTE c = 0;
        if (!in.GetCharNoEof(c, eErr, sErr))
            return false;
        const char tag = static_cast<char>(c);
        if (tag == ']')
            break;
        bool ok = true;
        if (tag == 'k') {
            ok = in.GetTicStringA(tag, checkpoint, eErr, sErr);
        } else if (tag == 'q') {
            ok = in.GetTicStringA(tag, quotaUser, eErr, sErr);
        } else if (tag == 'z') {
            // A second item list in the same file replaces the first instead of adding to it.
            items.clear();
            ok = in.GetTicPrefix('<', eErr, sErr);
            while (ok) {
                BYTE next = 0;
                // Skips one newline before a record. For a newline followed by "[", the first peek
                // sees the newline, the read consumes it, and the last peek leaves "[" in next,
                // still unread for GetTic.
                if (!in.PeekChar(next, eErr, sErr) || (next == '\n' && !in.GetCharNoEof(next, eErr, sErr)) ||
                    (next == '\n' && !in.PeekChar(next, eErr, sErr))) {
                    ok = false;
                    break;
                }
                if (next == '>') {
                    in.GetCharNoEof(next, eErr, sErr);
                    break;
                }
                items.push_back(std::make_unique<GoogleDriveItem>());
                ok = items.back()->GetTic(in, eErr, sErr);
            }
        } else {
            // Unknown fields are stepped over here, whereas CacheBytesReader gives up on them;
            // this is why a file it refuses can still load.
            ok = in.SkipTicValue(tag, eErr, sErr);
        }
        if (!ok)
            return false;
    }
    // A refresh fetches from the checkpoint, so items without one could not be brought up to date.
    if (checkpoint.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty cache checkpoint ID");
    // Checked for the whole list before Adopt, so that a bad record does not leave the store half
    // filled.
    for (const auto& item : items)
        if (item->id.IsEmpty()) {
            NerAssertReport(__FILE__, __LINE__, 0, u"InsertItem", 0);
            m_sQuotaUser.Empty();
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"inserting item from disk: empty item ID on insert");
        }
    Adopt(items);
    m_sCheckpoint = checkpoint;
    m_sQuotaUser = quotaUser;
    return true;
}

namespace {

// The cache file's own records read in place: the form its writer puts (the fields of an item
// in any order, a newline before a record) and nothing else. Whatever else the bytes hold, an
// unknown field, a damaged count or a name that is not UTF-8, makes Parse give up, and the
// general Tic reader reads the file instead and reports what is wrong with it.
class CacheBytesReader {
public:
    CacheBytesReader(const char* p, size_t n) : m_p(p), m_end(p + n) {}

    // Fills its arguments as it reads, so after false they may hold part of the file and the
    // caller has to drop them. A second item list is refused, and reading ends at the closing
    // bracket.
    bool Parse(CStringA& checkpoint, CStringA& quotaUser, std::vector<std::unique_ptr<GoogleDriveItem>>& items) {
        if (!Take('['))
            return false;
        bool sawItems = false;
        for (;;) {
            if (m_p == m_end)
                return false;
            const char tag = *m_p++;
            std::string_view v;
            if (tag == ']')
                break;
            if (tag == 'k' || tag == 'q') {
                if (!String(v))
                    return false;
                (tag == 'k' ? checkpoint : quotaUser) = CStringA(v.data(), static_cast<int>(v.size()));
            } else if (tag == 'z' && !sawItems) {
                sawItems = true;
                if (!Take('<'))
                    return false;
                // Records take about 170 bytes each; reserving for that spares the regrowth.
                items.reserve(static_cast<size_t>(m_end - m_p) / 160 + 1);
                for (;;) {
                    if (m_p != m_end && *m_p == '\n')
                        ++m_p;
                    if (m_p == m_end)
                        return false;
                    if (*m_p == '>') {
                        ++m_p;
                        break;
                    }
                    items.push_back(std::make_unique<GoogleDriveItem>());
                    if (!Item(*items.back()))
                        return false;
                }
            } else {
                return false;
            }
        }
        return !checkpoint.IsEmpty();
    }

private:
    bool Take(char c) {
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    // ":<count>:<bytes>|"
    bool String(std::string_view& v) {
        // For ":4:Plan|" the count is 4, five more bytes must be there, and the fifth must be the
        // bar. The count decides the end, so a bar inside the text does no harm. Nine digits at
        // most keep n from overflowing; a tenth digit stands where the colon is expected and
        // fails. The size is compared before the byte at n is read.
        if (!Take(':'))
            return false;
        size_t n = 0;
        const char* digits = m_p;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9' && m_p - digits < 9)
            n = n * 10 + static_cast<size_t>(*m_p++ - '0');
        if (m_p == digits || !Take(':') || static_cast<size_t>(m_end - m_p) < n + 1 || m_p[n] != '|')
            return false;
        v = std::string_view(m_p, n);
        m_p += n + 1;
        return true;
    }

    // Parents and types repeat across the items: each distinct value is one shared string.
    bool Shared(CStringA& out) {
        std::string_view v;
        if (!String(v))
            return false;
        auto [it, added] = m_shared.try_emplace(v);
        if (added)
            it->second = CStringA(v.data(), static_cast<int>(v.size()));
        out = it->second;
        return true;
    }

    bool Plain(CStringA& out) {
        std::string_view v;
        if (!String(v))
            return false;
        out = CStringA(v.data(), static_cast<int>(v.size()));
        return true;
    }

    bool Name(CStringW& out) {
        std::string_view v;
        if (!String(v))
            return false;
        // In ASCII each byte is one UTF-16 unit, so widening byte by byte gives the same name
        // without a conversion. Other names go through the checked one, which fails on bad UTF-8;
        // its reason is dropped, as the general reader will give its own.
        bool ascii = true;
        for (char c : v)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (!ascii) {
            CStringW why;
            return NerUtf8ToWideChecked(v.data(), static_cast<int>(v.size()), out, why);
        }
        char16_t* w = out.GetBuffer(static_cast<int>(v.size()));
        if (w == nullptr)
            return false;
        for (size_t i = 0; i < v.size(); ++i)
            w[i] = static_cast<char16_t>(v[i]);
        out.ReleaseBuffer(static_cast<int>(v.size()));
        return true;
    }

    // "=<decimal>|", as the writer puts an int64 (a leading "-" allowed).
    bool Number(int64_t& out) {
        if (!Take('='))
            return false;
        // A number too large for int64 comes back as an error and makes the parse give up, not as
        // a cut value. For "=42|" the pointer ends at the bar, which Take then requires.
        const std::from_chars_result r = std::from_chars(m_p, m_end, out);
        if (r.ec != std::errc() || r.ptr == m_p)
            return false;
        m_p = r.ptr;
        return Take('|');
    }

    bool Item(GoogleDriveItem& item) {
        if (!Take('['))
            return false;
        for (;;) {
            if (m_p == m_end)
                return false;
            bool ok = false;
            switch (*m_p++) {
            case ']':
                // The single good way out. An ID is required here, so Adopt gets no empty key from
                // this reader; the other fields may be missing and keep their defaults.
                return !item.id.IsEmpty();
            case 'i':
                ok = Plain(item.id);
                break;
            case 'n':
                ok = Name(item.name);
                break;
            case 't':
                ok = Shared(item.mimeType);
                break;
            case 'c':
                ok = Plain(item.md5Checksum);
                break;
            case 'x':
                ok = Plain(item.createdTime);
                break;
            case 'y':
                ok = Plain(item.modifiedTime);
                break;
            case 's':
                ok = Number(item.size);
                break;
            case 'p':
                ok = Take('<');
                // A repeated parents field replaces the earlier one. If the bytes run out inside
                // the list, the loop ends and the Take after it fails.
                item.parents.clear();
                while (ok && m_p != m_end && *m_p != '>') {
                    item.parents.emplace_back();
                    ok = Shared(item.parents.back());
                }
                ok = ok && Take('>');
                break;
            default:
                return false;
            }
            if (!ok)
                return false;
        }
    }

    const char* m_p;
    const char* m_end;
    // The keys are views into the bytes being parsed, so those bytes must outlive the reader.
    std::unordered_map<std::string_view, CStringA> m_shared;
};

} // namespace

// Tries the in-place reader first and falls back to the stream reader for whatever it refuses, so
// errors come from the latter. The store is emptied up front: when both fail, it holds no items
// and no checkpoint.
bool GoogleDriveCacheStore::LoadFromBytes(const CStringA& sBytes, DWORD& eErr, CStringW& sErr) {
    Clear();
    m_sCheckpoint.Empty();
    CStringA checkpoint, quotaUser = m_sQuotaUser;
    std::vector<std::unique_ptr<GoogleDriveItem>> items;
    {
        CacheBytesReader reader(sBytes.GetString(), static_cast<size_t>(sBytes.GetLength()));
        if (!reader.Parse(checkpoint, quotaUser, items)) {
            items.clear();
            // The stream is opened on a modifiable string, while the argument is const; this copy
            // serves it and lives until the load is done.
            CStringA bytes = sBytes;
            CNerStreamPtr in;
            NerOpenStringReadStream(&bytes, in);
            return LoadFromStream(*in, eErr, sErr);
        }
    }
    Adopt(items);
    m_sCheckpoint = checkpoint;
    m_sQuotaUser = quotaUser;
    return true;
}

namespace {

// The Tic forms the store's file uses, appended to one buffer (the stream writer's output byte
// for byte, without a call per byte).
void AppendTicString(std::string& out, const char* p, size_t n) {
    // A 64-bit count has at most 20 digits, so the conversion always fits.
    char count[24];
    const std::to_chars_result r = std::to_chars(count, count + sizeof count, n);
    out += ':';
    out.append(count, r.ptr);
    out += ':';
    out.append(p, n);
    out += '|';
}

void AppendTicString(std::string& out, const CStringA& s) {
    AppendTicString(out, s.GetString(), static_cast<size_t>(s.GetLength()));
}

// The count in front is in bytes, not in UTF-16 units. For an ASCII name the two agree and no
// conversion is needed; "Maß" has 3 units but 4 bytes in UTF-8, so it is converted first and
// counted after.
void AppendTicName(std::string& out, const CStringW& s) {
    const char16_t* w = s.GetString();
    const int n = s.GetLength();
    bool ascii = true;
    for (int i = 0; i < n && ascii; ++i)
        ascii = w[i] < 0x80;
    if (!ascii) {
        AppendTicString(out, NerWideToUtf8(s));
        return;
    }
    char count[24];
    const std::to_chars_result r = std::to_chars(count, count + sizeof count, n);
    out += ':';
    out.append(count, r.ptr);
    out += ':';
    for (int i = 0; i < n; ++i)
        out += static_cast<char>(w[i]);
    out += '|';
}

// Gives a record such as "[i:2:f1|n:4:Plan|t:0:|p<:2:r1|>c:0:|x:0:|y:0:|s=42|]". Empty fields are
// written too, with the count 0. A new field needs its case in CacheBytesReader::Item as well, or
// every file would take the slower way.
void AppendTicItem(std::string& out, const GoogleDriveItem& item) {
    out += "[i";
    AppendTicString(out, item.id);
    out += 'n';
    AppendTicName(out, item.name);
    out += 't';
    AppendTicString(out, item.mimeType);
    out += "p<";
    for (const CStringA& p : item.parents)
        AppendTicString(out, p);
    out += ">c";
    AppendTicString(out, item.md5Checksum);
    out += 'x';
    AppendTicString(out, item.createdTime);
    out += 'y';
    AppendTicString(out, item.modifiedTime);
    // The longest int64, with its sign, takes 20 characters.
    char number[24];
    const std::to_chars_result r = std::to_chars(number, number + sizeof number, item.size);
    out += "s=";
    out.append(number, r.ptr);
    out += "|]";
}

} // namespace

// The two halves can also be called apart: building the bytes reads the store and needs the lock,
// while writing them does not touch the store.
bool GoogleDriveCacheStore::SaveToFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) const {
    std::string bytes;
    return SaveToBytes(bytes, eErr, sErr) && GoogleDriveWriteCacheBytes(sPath, bytes.data(), bytes.size(), eErr, sErr);
}

bool GoogleDriveCacheStore::SaveToBytes(std::string& bytes, DWORD& eErr, CStringW& sErr) const {
    bytes.clear();
    // An estimate that spares most regrowth; longer records just make the string grow.
    bytes.reserve(m_items.size() * 192 + 64);
    bytes += "[k";
    AppendTicString(bytes, m_sCheckpoint);
    bytes += 'q';
    AppendTicString(bytes, m_sQuotaUser);
    bytes += "z<";
    for (const auto& [id, item] : m_items) {
        if (!item)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"temp file write: NULL item in cache map");
        AppendTicItem(bytes, *item);
    }
    bytes += ">]";
    // The loader holds the file in a string whose length is an int, so a larger file could not be
    // read back. GoogleDriveReadCacheFile has the same limit. The check comes after the building,
    // so bytes is filled even on this failure.
    if (bytes.size() > 0x7FFFFFF0u)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"temp file write: the cache is too large for one file");
    return true;
}

bool GoogleDriveWriteCacheBytes(const CStringW& sPath, const CStringA& sBytes, DWORD& eErr, CStringW& sErr) {
    return GoogleDriveWriteCacheBytes(sPath, sBytes.GetString(), static_cast<size_t>(sBytes.GetLength()), eErr, sErr);
}

bool GoogleDriveWriteCacheBytes(const CStringW& sPath, const char* pBytes, size_t nBytes, DWORD& eErr,
                                CStringW& sErr) {
    NerAtomicWriteOptions options;
    // Readable and writable by the owner alone: the file lists the names in the account.
    options.mode = 0600;
    options.exactMode = true;
    NerAtomicStep step = NerAtomicStep::None;
    const int rc = NerWriteFileAtomic(NerWideToUtf8(sPath).GetString(), pBytes, nBytes, options, &step);
    if (rc == 0)
        return true;
    // The step reached tells which part failed; whatever is neither the creation nor the move is
    // reported as a write error. A full disk gets its own kind, so callers can tell it apart.
    CStringW what = step == NerAtomicStep::Create  ? u"temp file open: "
                    : step == NerAtomicStep::Put   ? u"moving to destination: "
                                                   : u"temp file write: ";
    return NerFail(eErr, sErr, rc == ENOSPC ? kNerErrKindDiskFull : kNerErrKindGeneral,
                   what + NerUtf8ToWide(CStringA(strerror(rc))) + u": " + sPath);
}

bool GoogleDriveReadCacheFile(const CStringW& sPath, CStringA& sBytes, DWORD& eErr, CStringW& sErr) {
    sBytes.Empty();
    const CStringA path = NerWideToUtf8(sPath);
    // A link as the last component is not followed and gives ELOOP, reported below as an access
    // error. O_NONBLOCK keeps the open from hanging on a named pipe without a writer; for a
    // regular file it changes nothing.
    const int fd = ::open(path.GetString(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Saved at once, as building the message may change errno. A missing file has its own
        // kind, so a caller can tell a first run from a real failure.
        const int e = errno;
        if (e == ENOENT)
            return NerFail(eErr, sErr, kNerErrKindNotFound, u"no cache file " + sPath);
        return NerFail(eErr, sErr, e == ELOOP ? kNerErrKindAccess : kNerErrKindGeneral,
                       u"cannot open the cache file " + sPath + u": " + NerUtf8ToWide(CStringA(strerror(e))));
    }
    struct stat st {};
    // Asked of the open descriptor, not the path, so the file checked is the very file that is
    // read, even if the name is given to another one meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return NerFail(eErr, sErr, kNerErrKindAccess,
                       u"the cache file is not a regular file of this user, not read: " + sPath);
    }
    if (st.st_size > 0x7FFFFFF0) {
        ::close(fd);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"the cache file is too large to load: " + sPath);
    }
    // Read straight into the string's own buffer: the file is read once and copied nowhere.
    const size_t size = static_cast<size_t>(st.st_size);
    char* data = sBytes.GetBuffer(static_cast<int>(size));
    if (data == nullptr) {
        ::close(fd);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no memory to load the cache file " + sPath);
    }
    size_t have = 0;
    // One read may bring less than asked, so it goes on until the size seen by fstat is reached;
    // bytes added to the file later are left out. If the file has shrunk, the loop ends early and
    // the string gets the shorter length. A text cut short lacks its closing bracket, and
    // LoadFromBytes refuses it.
    while (have < size) {
        const ssize_t n = ::read(fd, data + have, size - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    sBytes.ReleaseBuffer(static_cast<int>(have));
    return true;
}

} // namespace NER
