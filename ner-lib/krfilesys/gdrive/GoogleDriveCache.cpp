// The Drive item cache store, its process-wide table and lock, and its cache file.
#include "krfilesys/gdrive/GoogleDriveCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>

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
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

std::map<std::string, std::unique_ptr<GoogleDriveCacheStore>>& Stores() {
    static std::map<std::string, std::unique_ptr<GoogleDriveCacheStore>> stores;
    return stores;
}

} // namespace

CNerCriticalSection& GoogleDriveCacheStoresLock() {
    static CNerCriticalSection lock;
    return lock;
}

void GoogleDriveDropCacheStores() {
    CNerLockGuard guard(&GoogleDriveCacheStoresLock());
    Stores().clear();
}

void GoogleDriveCacheLock::Release() {
    if (m_bHeld) {
        m_bHeld = false;
        GoogleDriveCacheStoresLock().Unlock();
    }
}

GoogleDriveCacheStore* CreateCacheStore(const CStringA& sAccountId, ICopyProgress* pProgress,
                                        GoogleDriveCacheLock& lock, bool& bFound, DWORD& eErr, CStringW& sErr) {
    bFound = false;
    if (sAccountId.IsEmpty()) {
        NerFail(eErr, sErr, kNerErrKindGeneral, u"empty account ID");
        return nullptr;
    }
    if (!lock.m_bHeld) {
        for (;;) {
            if (pProgress != nullptr && pProgress->CheckStop(eErr, sErr))
                return nullptr;
            if (GoogleDriveCacheStoresLock().TryLock())
                break;
            NerSleepMs(500);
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

void GoogleDriveCacheStore::Clear() {
    m_children.clear();
    m_items.clear();
}

void GoogleDriveCacheStore::Unlink(GoogleDriveItem* p) {
    for (const CStringA& parent : p->parents) {
        auto it = m_children.find(Key(parent));
        if (it == m_children.end())
            continue;
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), p), list.end());
    }
}

bool GoogleDriveCacheStore::InsertItem(const GoogleDriveItem& item, DWORD& eErr, CStringW& sErr) {
    if (item.id.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty item ID on insert");
    auto& slot = m_items[Key(item.id)];
    if (slot)
        Unlink(slot.get());
    slot = std::make_unique<GoogleDriveItem>(item);
    for (const CStringA& parent : item.parents)
        m_children[Key(parent)].push_back(slot.get());
    return true;
}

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

bool GoogleDriveCacheStore::AddItem(const CStringA& sRootId, const GoogleDriveItem& item, DWORD& eErr,
                                    CStringW& sErr) {
    if (!InsertItem(item, eErr, sErr))
        return false;
    Record(sRootId, item, kKrChangeAdded);
    return true;
}

bool GoogleDriveCacheStore::UpdateItem(const CStringA& sRootId, const GoogleDriveItem& item, DWORD& eErr,
                                       CStringW& sErr) {
    auto found = m_items.find(Key(item.id));
    if (found == m_items.end() || !found->second) {
        NerAssertReport(__FILE__, __LINE__, 0, u"item to update found", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"item to update not found");
    }
    GoogleDriveItem* s = found->second.get();
    Unlink(s);
    for (const CStringA& parent : item.parents)
        m_children[Key(parent)].push_back(s);
    const GoogleDriveItem old = *s;
    *s = item;
    if (item.parents.empty() || m_monitors.GetCount() == 0)
        return true;
    bool hasOld = false, hasNew = false, hasMod = false;
    GoogleDriveItem oldView, newView;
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
    if (!hasOld && !hasNew && old.name != item.name) {
        oldView = old;
        newView = item;
        hasOld = hasNew = true;
    }
    hasMod = old.modifiedTime != item.modifiedTime || old.md5Checksum != item.md5Checksum ||
             old.size != item.size || old.mimeType != item.mimeType;
    for (POSITION pos = m_monitors.GetHeadPosition(); pos != nullptr;) {
        GoogleDriveMonitor& m = m_monitors.GetNext(pos);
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

void GoogleDriveCacheStore::RemoveItem(const CStringA& sRootId, const GoogleDriveItem& item) {
    auto found = m_items.find(Key(item.id));
    GoogleDriveItem old;
    const bool had = found != m_items.end() && found->second;
    if (had) {
        old = *found->second;
        Unlink(found->second.get());
    }
    if (found != m_items.end())
        m_items.erase(found);
    m_children.erase(Key(item.id));
    if (had)
        Record(sRootId, old, kKrChangeRemoved);
}

bool GoogleDriveCacheStore::GetItem(const CStringA& sId, GoogleDriveItem& out, DWORD& eErr, CStringW& sErr) const {
    auto found = m_items.find(Key(sId));
    if (found == m_items.end())
        return NerFail(eErr, sErr, kNerErrKindNotFound, u"item not found (3)");
    if (!found->second)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"null item data");
    out = *found->second;
    return true;
}

bool GoogleDriveCacheStore::LookupPath(const CStringA& sRootId, const CStringW& sPath, GoogleDriveItem& out,
                                       DWORD& eErr, CStringW& sErr) const {
    if (sRootId.IsEmpty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!sRootId.IsEmpty()", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing root ID");
    }
    auto root = m_items.find(Key(sRootId));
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
            parentId = sRootId;
        } else {
            auto kids = m_children.find(Key(parentId));
            if (kids == m_children.end())
                return NerFail(eErr, sErr, kNerErrKindNotFound, u"item not found (1)");
            const GoogleDriveItem* hit = nullptr;
            DWORD e2 = 0;
            CStringW s2;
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

bool GoogleDriveCacheStore::ListChildren(const GoogleDriveItem& folder, CNerList<NerFileInfo>& out, KrFileSys* pFs,
                                         DWORD& eErr, CStringW& sErr) const {
    out.RemoveAll();
    auto kids = m_children.find(Key(folder.id));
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
    auto kids = m_children.find(Key(sId));
    return kids != m_children.end() && !kids->second.empty();
}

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
    if (!LookupPath(sRootId, monitor.folderPath, folder, e2, s2))
        return false;
    sRelative = item.name;
    CStringA cur = item.parents.front();
    // Every step climbs one folder: a loop in the parents (a broken store) ends at the count.
    for (size_t steps = 0; steps <= m_items.size(); ++steps) {
        auto found = m_items.find(Key(cur));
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

bool GoogleDriveCacheStore::LoadFromDisk(CNerStream& in, DWORD& eErr, CStringW& sErr) {
    Clear();
    m_sCheckpoint.Empty();
    CStringA checkpoint, quotaUser = m_sQuotaUser;
    CNerList<GoogleDriveItem> items;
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
            items.RemoveAll();
            ok = in.GetTicPrefix('<', eErr, sErr);
            while (ok) {
                BYTE next = 0;
                if (!in.PeekChar(next, eErr, sErr) || (next == '\n' && !in.GetCharNoEof(next, eErr, sErr)) ||
                    (next == '\n' && !in.PeekChar(next, eErr, sErr))) {
                    ok = false;
                    break;
                }
                if (next == '>') {
                    in.GetCharNoEof(next, eErr, sErr);
                    break;
                }
                items.AddTail(GoogleDriveItem());
                ok = items.GetTail().GetTic(in, eErr, sErr);
            }
        } else {
            ok = in.SkipTicValue(tag, eErr, sErr);
        }
        if (!ok)
            return false;
    }
    if (checkpoint.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty cache checkpoint ID");
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        if (!InsertItem(items.GetNext(pos), eErr, sErr)) {
            NerAssertReport(__FILE__, __LINE__, 0, u"InsertItem", 0);
            Clear();
            m_sCheckpoint.Empty();
            m_sQuotaUser.Empty();
            sErr = u"inserting item from disk: " + sErr;
            return false;
        }
    }
    m_sCheckpoint = checkpoint;
    m_sQuotaUser = quotaUser;
    return true;
}

bool GoogleDriveCacheStore::SaveToFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) const {
    CStringA bytes;
    {
        CNerStreamPtr out;
        NerOpenStringWriteStream(&bytes, out);
        if (!SaveToStream(*out, eErr, sErr)) {
            sErr = u"temp file write: " + sErr;
            return false;
        }
        if (!out->Close(eErr, sErr)) {
            sErr = u"temp file close: " + sErr;
            return false;
        }
    }
    return GoogleDriveWriteCacheBytes(sPath, bytes, eErr, sErr);
}

bool GoogleDriveWriteCacheBytes(const CStringW& sPath, const CStringA& sBytes, DWORD& eErr, CStringW& sErr) {
    NerAtomicWriteOptions options;
    options.mode = 0600;
    options.exactMode = true;
    NerAtomicStep step = NerAtomicStep::None;
    const int rc = NerWriteFileAtomic(NerWideToUtf8(sPath).GetString(), sBytes.GetString(),
                                      static_cast<size_t>(sBytes.GetLength()), options, &step);
    if (rc == 0)
        return true;
    CStringW what = step == NerAtomicStep::Create  ? u"temp file open: "
                    : step == NerAtomicStep::Put   ? u"moving to destination: "
                                                   : u"temp file write: ";
    return NerFail(eErr, sErr, rc == ENOSPC ? kNerErrKindDiskFull : kNerErrKindGeneral,
                   what + NerUtf8ToWide(CStringA(strerror(rc))) + u": " + sPath);
}

bool GoogleDriveReadCacheFile(const CStringW& sPath, CStringA& sBytes, DWORD& eErr, CStringW& sErr) {
    sBytes.Empty();
    const CStringA path = NerWideToUtf8(sPath);
    const int fd = ::open(path.GetString(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT)
            return NerFail(eErr, sErr, kNerErrKindNotFound, u"no cache file " + sPath);
        return NerFail(eErr, sErr, e == ELOOP ? kNerErrKindAccess : kNerErrKindGeneral,
                       u"cannot open the cache file " + sPath + u": " + NerUtf8ToWide(CStringA(strerror(e))));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return NerFail(eErr, sErr, kNerErrKindAccess,
                       u"the cache file is not a regular file of this user, not read: " + sPath);
    }
    std::string data;
    data.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    while (have < data.size()) {
        const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    sBytes = CStringA(data.data(), static_cast<int>(have));
    return true;
}

} // namespace NER
