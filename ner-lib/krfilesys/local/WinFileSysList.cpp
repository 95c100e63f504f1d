// WinFileSys: the listing core (the computer root and ordinary folders), the listings built on
// it and the descriptions of single items.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <typeinfo>
#include <utility>
#include <vector>

#include "krfilesys/local/LocalVolume.h"
#include "krfilesys/local/StatFanOut.h"
#include "krfilesys/local/WinFileSysInternal.h"
#include "windows/system/NerFile.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-time.h"
#include "portable/system/ner-user.h"
#include "platform/errors.h"
#include "platform/users.h"

namespace NER {

namespace winfs {
// State of a listing in parts, kept per thread. ListDirInParts sets it, ListFolder adds the owner
// ids its own stat calls read, and GetFolderOwners takes them from here when the part callback
// calls it. The match needs the callback to run on the listing thread; from another thread
// GetFolderOwners finds nothing here and reads the owners itself.
thread_local ListPartTarget t_listPart;
} // namespace winfs

using winfs::t_listPart;

namespace {

constexpr uint32_t kFirstPersonUid = 1000;

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// A link is described itself, not its target, and a stat mounts nothing. ListFolder, ProbeTimes
// and GetInfo use the same flags, so their answers for one item can be compared.
constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

int StatxAt(int dirFd, const char* name, struct statx& st) {
    return ::statx(dirFd, name, kStatxFlags, winfs::kStatxWanted, &st);
}

// Adds a slash only where sPath does not end in one: "/" and "a" give "/a", "/x" and "a" give
// "/x/a". An empty sPath, the computer root, gives "/a".
CStringW JoinName(const CStringW& sPath, const CStringW& sName) {
    CStringW full = sPath;
    // The empty test comes first, since the index of the last character would be -1 for an empty
    // path.
    if (full.IsEmpty() || full[full.GetLength() - 1] != u'/')
        full += u'/';
    full += sName;
    return full;
}

// A volume entry of the computer root, in the drive terms of the root listing.
void DescribeVolume(const KrLocalVolumeEntry& v, NerFileInfo& e) {
    e.SetIsFolder();
    e.m_nNodeKind = kNerNodeMountRoot;
    e.m_sName = v.m_sMountPoint;
    // Each drive type's comment and item flags in the root listing.
    struct DriveKind {
        UINT type;
        const char16_t* comment;
        DWORD flags;
    };
    // Every row keeps bit 4, the value GetInfo gives a mounted folder, and the known kinds add one
    // bit to it: 0x204 is 0x200 plus 4.
    static constexpr DriveKind kKinds[] = {
        {DRIVE_UNKNOWN, u"Unknown", 4},
        {DRIVE_NO_ROOT_DIR, u"NO_ROOT_DIR", 4},
        {DRIVE_REMOVABLE, u"Removable Disk", 0x204},
        {DRIVE_FIXED, u"Fixed Disk", 0x104},
        {DRIVE_REMOTE, u"Remote Disk", 0x404},
        {DRIVE_CDROM, u"DVD/CD", 0x804},
        {DRIVE_RAMDISK, u"RAM disk", 0x104},
    };
    const UINT type = NerGetDriveType(v.m_sMountPoint);
    // The fallback for a type without a row in the table; a matching row overwrites both the
    // comment and the flags.
    e.m_sComment.Format(u"Unknown %d", static_cast<int>(type));
    e.m_nVolFlags = 4;
    for (const DriveKind& kind : kKinds) {
        if (kind.type == type) {
            e.m_sComment = kind.comment;
            e.m_nVolFlags = kind.flags;
        }
    }
    // A remote volume ends here, so neither its label nor its free space is asked for. Its comment
    // names the source instead, as in "Remote Disk" followed by a space and the source.
    if (type == DRIVE_REMOTE) {
        e.m_sDisplay = v.m_sMountPoint;
        e.m_sComment += u" ";
        e.m_sComment += v.m_sSource;
        return;
    }
    CStringW label, sErr;
    // A label "Data" on /mnt/d is shown as "Data (/mnt/d)". A failed or empty label falls back to
    // the mount point alone, and the error text is dropped.
    if (NerGetVolumeLabel(v.m_sMountPoint, label, sErr) && !label.IsEmpty())
        e.m_sDisplay = label + u" (" + v.m_sMountPoint + u")";
    else
        e.m_sDisplay = v.m_sMountPoint;
    ULONGLONG available = 0, free = 0, total = 0;
    DWORD eErr = 0;
    // Shows the space available to the caller, not all free blocks. If the query fails the comment
    // simply stays without its "Free" part.
    if (NerGetDiskFreeSpace(v.m_sMountPoint, available, free, total, eErr, sErr))
        e.m_sComment += CStringW(u", Free ") + NerFormatByteSize(available);
}

} // namespace

// Listings, GetInfo, GetInfoByHandle and the probe all convert through here. A FAT correction is
// therefore the same on both sides of the comparison in ProbeTimes and does not show up as an
// offset.
void WinFileSys::FillFromStatx(const struct statx& st, bool targetIsFolder, NerFileInfo& info) const {
    NerFillFileInfoFromStatx(st, targetIsFolder, info);
    if (m_bFatVolume) {
        // FAT keeps two-second times: no finer part to compare.
        info.m_nModTimeNs = kNerNoSubsecond;
        // FAT keeps local times: the daylight-saving correction of such volumes.
        if (info.m_nModTime)
            info.m_nModTime = static_cast<DWORD>(NerDstFixFromFileTime(info.m_nModTime));
        // Zero means no time was delivered and must stay zero; correcting it would turn it into a
        // real date.
        if (info.m_nCreTime)
            info.m_nCreTime = static_cast<DWORD>(NerDstFixFromFileTime(info.m_nCreTime));
    }
}

// Brings times read item by item onto the scale of the listings, so it is called by GetInfo and
// GetInfoByHandle but not by ListFolder. If the listing said 1000 and the probe 4600, the offset
// is 3600 and a later 4600 becomes 1000 again. A negative offset works through unsigned
// wrap-around: with -3600, a time of 1000 becomes 4600.
void WinFileSys::ShiftTimes(NerFileInfo& info) const {
    // The offset the first listing found between the two ways of reading a file's times.
    if (info.m_nModTime)
        info.m_nModTime -= static_cast<DWORD>(m_nTimeOffsetSec);
    if (info.m_nCreTime)
        info.m_nCreTime -= static_cast<DWORD>(m_nTimeOffsetSec);
}

// --- the listing core ---------------------------------------------------------------------------

bool WinFileSys::ListDirCore(const CStringW& sRel, size_t limit, CNerList<NerFileInfo>& items, DWORD& eErr,
                             CStringW& sErr) {
    CStringW local;
    if (!ToLocalPath(sRel, true, true, local, eErr, sErr))
        return false;
    // An empty local path after a successful translation stands for the computer root. The limit
    // is not applied there.
    if (local.IsEmpty())
        return ListComputer(items);
    return ListFolder(local, limit, items, nullptr, eErr, sErr);
}

// Lists people first, then volumes, and returns true in any case: an account or mount list that
// cannot be read only leaves its entries out.
bool WinFileSys::ListComputer(CNerList<NerFileInfo>& items) {
    if (m_bOwnProfileOnly) {
        CStringW home, sErr;
        if (NerGetSpecialFolder(CSIDL_PROFILE, home, sErr)) {
            const CStringW user = NerGetUserName();
            // AddTail makes the record inside the list and the reference fills it in place, so no
            // finished record is copied. The same pattern is used for volumes and folder entries.
            NerFileInfo& e = items.GetAt(items.AddTail());
            e.SetIsFolder();
            e.m_sName = CStringW(u"~") + user;
            e.m_sDisplay = user;
            e.m_sComment = CStringW(u"User at ") + home;
        }
    } else {
        // The people of the computer: accounts from the first ordinary uid on with a home.
        CNerLockGuard guard(&g_csUserProfiles);
        std::vector<NerAccount> accounts;
        if (NerListAccounts(accounts)) {
            for (const NerAccount& a : accounts) {
                struct stat st;
                // The tests run from cheap to costly, and the empty test must precede the look at
                // the first character. An account whose home is relative, missing or not a
                // directory gets no entry.
                if (a.uid < kFirstPersonUid || a.home.empty() || a.home[0] != '/' ||
                    ::stat(a.home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    continue;
                const CStringW name = NerPathFromNative(a.name.data(), static_cast<int>(a.name.size()));
                NerFileInfo& e = items.GetAt(items.AddTail());
                e.SetIsFolder();
                e.m_sName = CStringW(u"~") + name;
                e.m_sDisplay = name;
                e.m_sComment = CStringW(u"User ") + name;
            }
        }
    }
    std::vector<KrLocalVolumeEntry> volumes;
    DWORD win32 = 0;
    if (KrListLocalVolumes(u"/proc/self/mountinfo", volumes, win32)) {
        for (const KrLocalVolumeEntry& v : volumes)
            DescribeVolume(v, items.GetAt(items.AddTail()));
    }
    return true;
}

// Reads a folder block by block into one of three outputs: the items list, the sink if one is
// given, or parts passed to the callback in t_listPart. Entries added before a failure stay in
// items, so a caller must not take a filled list for a complete one.
bool WinFileSys::ListFolder(const CStringW& sLocal, size_t limit, CNerList<NerFileInfo>& items, ListSink* sink,
                            DWORD& eErr, CStringW& sErr) {
    int dirFd = -1;
    bool listedByServer = false;
    // Declared outside the opening step because the loop below still needs it to resolve links
    // with ChildIsFolder.
    CKrLocalItem folder;
    if (!Retrying(
            "ListDir", "ListDir", eErr, sErr,
            [&] {
                if (!OpenLocal(sLocal, folder, u"", eErr, sErr))
                    return KrTry::Failed;
                {
                    CKrPendingIoScope pending(m_pendingIo);
                    dirFd = folder.OpenItem(O_RDONLY | O_DIRECTORY, 0);
                }
                if (dirFd >= 0)
                    return KrTry::Done;
                // A refusal by the item itself is not an errno failure. It carries its own text
                // and ends as Final, where the errno path below ends as Failed.
                if (!folder.Refusal().IsEmpty()) {
                    eErr = kNerErrKindAccess;
                    sErr = folder.Refusal();
                    return KrTry::Final;
                }
                Fail(errno, u"", eErr, sErr);
                return KrTry::Failed;
            },
            [&](KrFileSys* fs, DWORD& e, CStringW& s) {
                listedByServer = true;
                // The other file system fills the same sink or list, so nothing is converted
                // afterwards. The flag set above is the only sign that dirFd was not opened.
                return sink != nullptr ? fs->ListDirTo(sLocal, *sink, e, s) : fs->ListDir(sLocal, items, e, s);
            }))
        return false;
    // Must come before the closer is made: on this path there is no descriptor to read or close.
    if (listedByServer)
        return true;
    // The entries straight from the descriptor: a DIR stream would cost a stat and two fcntl
    // calls per folder, and a copy of every entry.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{dirFd};
    // The kernel writes dirent64 records straight into this buffer, so it needs their alignment.
    // One fill is also the unit of work: names are described, and parts handed over, per block of
    // at most 32768 bytes.
    alignas(struct dirent64) char buffer[32768];
    std::vector<const char*> names;
    std::vector<struct statx> stats;
    std::vector<int> errs;
    size_t appended = 0;
    LONGLONG counter = 1;
    // The sink's record: its name block is written over entry after entry.
    NerFileInfo reused;
    // Parts are made only for the file system that ListDirInParts registered on this thread. A
    // sink takes entries one at a time and never uses parts.
    const bool inParts = sink == nullptr && t_listPart.fs == this;
    for (;;) {
        long got;
        {
            CKrPendingIoScope pending(m_pendingIo);
            got = ::syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        }
        if (got == 0)
            break;
        if (got < 0) {
            const int err = errno;
            // An interrupted call is told apart from a plain EINTR by asking whether an abort was
            // requested. TakeAborted is asked only after EINTR, so other errors keep their own
            // message.
            if (err == EINTR && m_pendingIo.TakeAborted())
                return Fail(EINTR, u"ListDir interrupted by AbortPendingIo: ", eErr, sErr);
            return Fail(err, u"", eErr, sErr);
        }
        // Every name of the block is described first, by several threads for a large folder,
        // then the entries are taken in the order the folder gave them.
        names.clear();
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            // The pointers lead into buffer and hold only until the next getdents64 call
            // overwrites it. That is why names is cleared for every block.
            if (!IsDotOrDotDot(entry->d_name))
                names.push_back(entry->d_name);
        }
        stats.resize(names.size());
        errs.resize(names.size());
        // Fills stats and errs by index: entry i of both belongs to names[i]. The last argument is
        // true only for a listing without limit; a limited one may stop early and would have no
        // use for much of the block.
        KrStatxMany(dirFd, names.data(), names.size(), kStatxFlags, winfs::kStatxWanted, stats.data(),
                    errs.data(), limit == 0);
        // Index into stats and errs. This second walk must skip exactly the entries the first one
        // skipped, or every later name would get its neighbour's data. With ".", "a", "..", "b", k
        // is 0 for "a" and 1 for "b".
        size_t k = 0;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (!IsDotOrDotDot(name)) {
                const struct statx& st = stats[k];
                const int err = errs[k];
                ++k;
                if (err != 0) {
                    if (err != ENOENT) // gone since the folder was read: no item of it any more
                        return Fail(err, u"", eErr, sErr);
                } else {
                    // The link test comes first, so the target is looked up for links only and
                    // ordinary entries cost no further call.
                    const bool targetIsFolder = S_ISLNK(st.stx_mode) && folder.ChildIsFolder(dirFd, name);
                    // The record still holds the previous entry here, and its fields must not leak
                    // into the next one. A sink must take what it wants to keep before Add
                    // returns, as the same record is filled again.
                    if (sink != nullptr)
                        reused.ClearAllButName();
                    NerFileInfo& info = sink != nullptr ? reused : items.GetAt(items.AddTail());
                    NerPathFromNative(name, -1, info.m_sName);
                    FillFromStatx(st, targetIsFolder, info);
                    // Owners are noted only if the stat delivered both ids; otherwise
                    // GetFolderOwners finds no match and reads that item again. The stored pointer
                    // identifies the record in items and is good only while the record stays in
                    // the list.
                    if (inParts && (st.stx_mask & (STATX_UID | STATX_GID)) == (STATX_UID | STATX_GID))
                        t_listPart.owners.push_back({&info, st.stx_uid, st.stx_gid});
                    // The first plain file of a listing serves for the time probe. Folders and
                    // links are passed over.
                    if (!m_bTimeProbeDone && info.m_bFile && !info.m_bLink)
                        ProbeTimes(dirFd, sLocal, info);
                    if (sink != nullptr)
                        sink->Add(info);
                    ++appended;
                    // Counts only entries that were delivered: the dot entries and names that have
                    // vanished do not use up the limit.
                    if (limit != 0 && appended >= limit)
                        return true;
                }
            }
            // Runs for every raw entry, the dot entries included, so a long listing can be
            // cancelled between entries. The amount reported grows by 64 each time: 64, 128, 192.
            if (m_pProgress) {
                if (m_pProgress->CheckSourceChanged(eErr, sErr) ||
                    !m_pProgress->OnProgress(counter * 64, 0, eErr, sErr))
                    return false;
            }
            ++counter;
        }
        // A block that held only dot entries or vanished names gives no part, so the callback does
        // not see an empty list from here.
        if (inParts && t_listPart.onPart != nullptr && !items.IsEmpty()) {
            const bool bTaken = (*t_listPart.onPart)(items, eErr, sErr);
            // What the callee left of the part is not handed over again.
            items.RemoveAll();
            // These point at records just removed from items and must go with them.
            t_listPart.owners.clear();
            if (!bTaken)
                return false;
        }
    }
    return true;
}

// Stats one file a second time, by name, and compares the result with what the listing stored. The
// difference becomes the offset that ShiftTimes subtracts.
void WinFileSys::ProbeTimes(int dirFd, const CStringW& sFolder, const NerFileInfo& entry) {
    // Set before the stat, so that a file that fails here does not cause a new probe and a new
    // message for each following file.
    m_bTimeProbeDone = true;
    const CStringW path = JoinName(sFolder, entry.m_sName);
    struct statx st;
    if (StatxAt(dirFd, NerPathToNative(entry.m_sName).GetString(), st) != 0) {
        Message(2, CStringW(u"GetFileAttributesEx returns error where FindFirstFile worked on file ") + path);
        return;
    }
    NerFileInfo info;
    FillFromStatx(st, false, info);
    const LONGLONG dSize = info.m_nSize - entry.m_nSize;
    // Widened to 64 bits before subtracting, so that an earlier time gives a negative number: 1000
    // minus 4600 is -3600, not a huge unsigned value.
    const int dMod = static_cast<int>(static_cast<int64_t>(info.m_nModTime) - entry.m_nModTime);
    const int dCre = static_cast<int>(static_cast<int64_t>(info.m_nCreTime) - entry.m_nCreTime);
    m_bTimesAgree = dSize == 0 && dMod == 0 && dCre == 0;
    if (!m_bTimesAgree) {
        // The offset comes from the modification time and is later applied to both times. If only
        // the size differs, as with a file being written, the message appears but the offset is 0.
        m_nTimeOffsetSec = dMod;
        CStringW msg;
        msg.Format(
            u"GetFileAttributesEx returns time that differs from time returned by FindFirstFile by size=%lld "
            u"tmod=%d tcre=%d sec on file %s.\nThis is likely causes by DST transition. Reboot your computer "
            u"to fix it",
            dSize, dMod, dCre, path);
        Message(1, msg);
    }
}

// --- listings -------------------------------------------------------------------------------------

bool WinFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    return ListDirCore(sPath, 0, items, eErr, sErr);
}

bool WinFileSys::ListDirTo(const CStringW& sPath, ListSink& sink, DWORD& eErr, CStringW& sErr) {
    // A file system made on this one lists its own way (ListDirCore, ListDir): it gets the
    // base's hand-over of its ListDir.
    if (typeid(*this) != typeid(WinFileSys))
        return KrFileSys::ListDirTo(sPath, sink, eErr, sErr);
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    // The computer root is short, so it is collected as a list and passed on afterwards. A folder
    // goes to the sink entry by entry without a list.
    CNerList<NerFileInfo> items{10};
    if (local.IsEmpty()) {
        const bool listed = ListComputer(items);
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
            sink.Add(items.GetNext(pos));
        return listed;
    }
    return ListFolder(local, 0, items, &sink, eErr, sErr);
}

bool WinFileSys::ListDirInParts(const CStringW& sPath, const ListPartFn& onPart, DWORD& eErr, CStringW& sErr) {
    CNerList<NerFileInfo> items{10};
    KrOwnerTexts texts;
    // The previous state is put aside and restored below, so a callback may itself start another
    // listing in parts on this thread.
    winfs::ListPartTarget outer = std::move(t_listPart);
    t_listPart = winfs::ListPartTarget{this, &onPart, &sPath, {}, &texts};
    const bool ok = ListDirCore(sPath, 0, items, eErr, sErr);
    t_listPart = std::move(outer);
    // ListFolder empties items after each part, so something is left only when the entries came
    // another way: from the computer root or from the other file system. These go out as one last
    // part, with t_listPart already restored, so their owners are read afresh.
    return ok && (items.IsEmpty() || onPart(items, eErr, sErr));
}

// Builds the output in this order: "." and ".." on option 0x01, the listed entries, then the extra
// names. maxItems bounds only the listed entries, and zero or less means no bound. A detail that
// fails for one item is kept in that item or left empty and does not end the listing.
bool WinFileSys::ListDirEx(const CStringW& sPath, DWORD options, int maxItems,
                           const CNerList<CStringW>& names, CNerList<NerFileInfoEx>& items, DWORD& eErr,
                           CStringW& sErr) {
    CNerList<NerFileInfo> listed;
    if (!ListDirCore(sPath, maxItems > 0 ? static_cast<size_t>(maxItems) : 0, listed, eErr, sErr))
        return false;
    if (options & 0x01) {
        NerFileInfoEx self;
        if (!GetInfo(sPath, self, eErr, sErr))
            return false;
        self.m_sName = u".";
        items.AddTail(self);
        NerFileInfoEx parent;
        const int slash = sPath.ReverseFind(u'/');
        // "/a/b" has its last slash at 2 and gets "/a" as parent. "/a" has it at 0 and an empty
        // path has none; both use the folder itself as its own parent.
        if (slash <= 0) {
            parent = self;
        } else if (!GetInfo(sPath.Left(slash), parent, eErr, sErr)) {
            return false;
        }
        parent.m_sName = u"..";
        items.AddTail(parent);
    }
    for (POSITION pos = names.GetHeadPosition(); pos;) {
        const CStringW& name = names.GetNext(pos);
        NerFileInfo info;
        if (GetInfo(JoinName(sPath, name), info, eErr, sErr)) {
            info.m_sName = name;
            // Appended to the listed entries so that the loop below gives it the same details. A
            // name that does not exist is no error and is left out.
            listed.AddTail(info);
        } else if (eErr == kNerErrKindNotFound) {
            eErr = 0;
            sErr.Empty();
        } else {
            return false;
        }
    }
    for (POSITION pos = listed.GetHeadPosition(); pos;) {
        const NerFileInfo& base = listed.GetNext(pos);
        if (base.m_sName == u"." || base.m_sName == u"..")
            NerAssertReport("WinFileSysList.cpp", __LINE__, 0, u"false", 1);
        NerFileInfoEx& item = items.GetAt(items.AddTail());
        static_cast<NerFileInfo&>(item) = base;
        item.m_nErr = 0;
        item.m_sError.Empty();
        const CStringW full = JoinName(sPath, base.m_sName);
        if ((options & 0x02) && base.IsFolderNotLink()) {
            NerFileInfo contents;
            DWORD e = 0;
            CStringW s;
            // A folder counts as a bundle if it has a real subfolder "Contents". The lookup uses
            // its own error variables, as a missing "Contents" is the normal case.
            item.m_bBundle =
                GetInfo(JoinName(full, u"Contents"), contents, e, s) && contents.IsFolderNotLink() ? 1 : 0;
        }
        if (options & 0x04) {
            NerFileInfo again;
            // Leaves the error in the item and goes on to the next one, so owner, ACL and link
            // target are not tried for an item that cannot be read.
            if (!GetInfo(full, again, item.m_nErr, item.m_sError))
                continue;
        }
        bool ownerOk = true;
        if (options & 0x10) {
            DWORD e = 0;
            CStringW s;
            if (!GetFileOwner(full, item.m_sOwner, e, s)) {
                // Owner and ACL are given together or not at all: a missing owner also skips the
                // ACL step, and a failed ACL clears the owner already read.
                item.m_sOwner.Empty();
                item.m_sACL.Empty();
                ownerOk = false;
            }
        }
        if ((options & 0x20) && ownerOk) {
            DWORD e = 0;
            CStringW s;
            if (!GetFileACL(full, item.m_sACL, e, s)) {
                item.m_sOwner.Empty();
                item.m_sACL.Empty();
            }
        }
        if ((options & 0x08) && base.m_bLink) {
            bool unreadable = false;
            if (GetLinkInfo(full, item.m_sLinkTarget, unreadable, item.m_nErr, item.m_sError))
                item.m_nLinkKind = unreadable ? 1 : 0;
            else
                continue;
        }
        // Reached only by items without an error; the two places above that skip to the next item
        // do so to keep theirs.
        item.m_nErr = 0;
        item.m_sError.Empty();
    }
    return true;
}

// --- single items -----------------------------------------------------------------------------------

namespace {

struct HeldFile {
    const WinFileSys* fs = nullptr;
    CStringW path;
    int fd = -1;
};

// One open file per thread whose description GetInfo may take from the descriptor instead of the
// name.
thread_local HeldFile t_held;

} // namespace

// Takes effect only if nothing is held on this thread. A nested object does nothing and, with
// m_bHeld unset, does not end the outer one's hold. The descriptor is only borrowed: it is not
// closed here and must stay open as long as this object lives.
WinFileSys::CHeldFile::CHeldFile(WinFileSys* pFS, const CStringW& sPath, int fd) {
    if (pFS == nullptr || fd < 0 || t_held.fs != nullptr)
        return;
    t_held = HeldFile{pFS, sPath, fd};
    m_bHeld = true;
}

WinFileSys::CHeldFile::~CHeldFile() {
    if (m_bHeld)
        t_held = HeldFile();
}

bool WinFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    // Both the file system and the exact path text must match; another spelling of the same path
    // goes the ordinary way.
    if (t_held.fs == this && t_held.path == sPath) {
        struct statx st;
        int rc;
        {
            CKrPendingIoScope pending(m_pendingIo);
            rc = ::statx(t_held.fd, "", AT_EMPTY_PATH | kStatxFlags, winfs::kStatxWanted, &st);
        }
        if (rc == 0) {
            FillFromStatx(st, false, info);
            ShiftTimes(info);
            return true;
        }
        // A descriptor that cannot say leaves the answer to the name.
        info.Clear();
    }
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    if (local.IsEmpty()) {
        info.SetIsFolder();
        // The computer root has no item on disk to stat, so its description is fixed here.
        info.m_nVolFlags = 3;
        info.m_sDisplay = u"Computer";
        return true;
    }
    return Retrying(
        "GetInfo", "GetInfo", eErr, sErr,
        [&] {
            CKrLocalItem item;
            if (!OpenLocal(local, item, u"GetInfo: ", eErr, sErr))
                return KrTry::Failed;
            struct statx st;
            int rc;
            {
                CKrPendingIoScope pending(m_pendingIo);
                rc = StatxAt(item.ParentFd(), item.Leaf(), st);
            }
            if (rc != 0) {
                Fail(errno, u"GetInfo: ", eErr, sErr);
                return KrTry::Failed;
            }
            // Resolved only for links, while the item is still open beneath its parent.
            const bool targetIsFolder = S_ISLNK(st.stx_mode) && item.LinkTargetIsFolder();
            FillFromStatx(st, targetIsFolder, info);
            if (S_ISDIR(st.stx_mode) && winfs::IsMountRoot(st))
                info.m_nVolFlags = 4;
            ShiftTimes(info);
            return KrTry::Done;
        },
        [&](KrFileSys* fs, DWORD& e, CStringW& s) { return fs->GetInfo(local, info, e, s); });
}

bool WinFileSys::GetInfoEx(const CStringW& sPath, NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) {
    // GetInfo works on the plain NerFileInfo, so the fields only the extended record has are reset
    // here.
    info.m_bBundle = 0;
    info.m_ExtAttrs.RemoveAll();
    if (!GetInfo(sPath, info, eErr, sErr))
        return false;
    if (info.IsFolderNotLink()) {
        NerFileInfo contents;
        // "Contents" not being there means no bundle and is no failure; another error ends the
        // call.
        if (GetInfo(JoinName(sPath, u"Contents"), contents, eErr, sErr))
            info.m_bBundle = contents.IsFolderNotLink() ? 1 : 0;
        else if (eErr != kNerErrKindNotFound)
            return false;
    }
    return GetFileOwner(sPath, info.m_sOwner, eErr, sErr) && GetFileACL(sPath, info.m_sACL, eErr, sErr);
}

bool WinFileSys::GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                  LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    nFreeToCaller = nTotal = nFree = 0;
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    if (local.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"not found (empty path)";
        return false;
    }
    // The volume of the folder held beneath the root, not of whatever its path names by now.
    CKrLocalItem item;
    if (!OpenLocal(local, item, u"", eErr, sErr))
        return false;
    // O_PATH is enough to name the volume and needs no read permission on the item.
    const int fd = item.OpenItem(O_PATH, 0);
    if (fd < 0)
        return Fail(errno, u"", eErr, sErr);
    // The proc entry leads to the object already opened, so a rename in between cannot change the
    // answer. The descriptor has to stay open until the query is done.
    CStringA held;
    held.Format("/proc/self/fd/%d", fd);
    ULONGLONG available = 0, free = 0, total = 0;
    DWORD e = 0;
    const bool got =
        NerGetDiskFreeSpace(NerPathFromNative(held.GetString()), available, free, total, e, sErr);
    ::close(fd);
    if (!got) {
        // The code is set to the general kind, while the text from the query is kept.
        eErr = kNerErrKindGeneral;
        return false;
    }
    nFreeToCaller = static_cast<LONGLONG>(available);
    nFree = static_cast<LONGLONG>(free);
    nTotal = static_cast<LONGLONG>(total);
    return true;
}

// Repeats only after a network failure and only while the wait allows it; other errors return at
// once. The handle is passed on unchanged if the other file system opened it.
bool WinFileSys::GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    KrOpenFileRecord& entry = Entry(h);
    if (entry.m_bElevated)
        return Elevate("GetInfoByHandle", eErr, sErr, [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            return fs->GetInfoByHandle(h, info, e, s);
        });
    m_retry.Init(static_cast<int>(m_Conn.m_RunOpts.m_nRetryTimeoutSec), m_pProgress);
    for (;;) {
        struct statx st;
        int rc;
        CStringW path = entry.m_file.Path();
        if (entry.m_file.IsOpen()) {
            rc = ::statx(entry.m_file.Fd(), "", AT_EMPTY_PATH, winfs::kStatxWanted, &st);
        } else {
            // A handle read unlocked keeps no descriptor: its path tells the item.
            CKrLocalItem item;
            rc = -1;
            // Gives the report below a code when the record has no relative path and no stat is
            // made at all.
            errno = EBADF;
            if (!entry.m_sRelPath.IsEmpty() && ToLocalPath(entry.m_sRelPath, true, true, path, eErr, sErr) &&
                OpenLocal(path, item, u"", eErr, sErr))
                rc = StatxAt(item.ParentFd(), item.Leaf(), st);
        }
        if (rc == 0) {
            FillFromStatx(st, false, info);
            ShiftTimes(info);
            return true;
        }
        CStringW prefix = CStringW(u"Cannot get information by handle local file '") + path + u"': ";
        Fail(errno, prefix.GetString(), eErr, sErr);
        if (eErr != kNerErrKindNetwork || !WaitAfterNetworkFailure("GetInfoByHandle", eErr, sErr))
            return false;
    }
}

// The id is the inode number. Hard links to one file share it, and files on different volumes may
// have equal numbers, so it identifies an item only within its volume. On failure nId is 0.
bool WinFileSys::GetFileIdentifier(const CStringW& sPath, ULONGLONG& nId, DWORD& eErr, CStringW& sErr) {
    nId = 0;
    CKrLocalItem item;
    CStringW local;
    if (!OpenRel(sPath, item, local, u"", eErr, sErr))
        return false;
    struct statx st;
    if (StatxAt(item.ParentFd(), item.Leaf(), st) != 0)
        return Fail(errno, u"", eErr, sErr);
    nId = st.stx_ino;
    return true;
}

} // namespace NER
