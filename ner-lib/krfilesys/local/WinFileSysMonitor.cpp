// The change monitor over inotify, and the three monitoring operations of WinFileSys.
#include "krfilesys/local/WinFileSysMonitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "krfilesys/local/LocalErrors.h"
#include "krfilesys/local/LocalItem.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-user.h"
#include "platform/errors.h"
#include "platform/users.h"

namespace NER {

namespace {

// The folders below the watched one that get watches; deeper ones are left unwatched, as the
// scans of the sync leave them.
constexpr int kMaxWatchDepth = 100;
// How long the first half of a rename waits for its partner once no other event is ready.
constexpr int kMovePartnerWaitMs = 50;
// The layer's code of an allocation that failed.
constexpr DWORD kOutOfMemoryCode = 11;

// The descriptor is taken by reference and left at -1, so a second call does nothing, and the
// "m_hDir >= 0" tests elsewhere can be trusted to mean an open instance.
void CloseQuietly(int& fd) {
    if (fd >= 0)
        ::close(fd); // a close error is of no use to anyone here
    fd = -1;
}

// The current limit of watches per user, for the text of a start that reached it.
long ReadWatchLimit() {
    // -1 stands for "not known": it stays when the proc file cannot be opened or does not hold a
    // number, and the error text then shows -1 as the limit.
    long value = -1;
    if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_user_watches", "r")) {
        if (std::fscanf(f, "%ld", &value) != 1)
            value = -1;
        std::fclose(f);
    }
    return value;
}

// The layer's code and the system's text of an errno.
CStringW ErrnoText(int err, DWORD& eErr, bool networkVolume) {
    // Two results come out of one errno: the layer's code goes to eErr, the readable text is
    // returned. Callers copy errno to a local first, because building strings may change it.
    const DWORD win32 = NerErrnoToWin32(err, NerErrnoObject::Folder);
    eErr = KrLocalErrorCode(win32, networkVolume);
    return NerGetWin32ErrorText(win32);
}

// The character after the folder's length must be a slash, or siblings with a common beginning
// would match. With folder "/a/b" (n = 4), "/a/b/c" has '/' at index 4 and is below; "/a/bc" has
// 'c' there and is not. The folder itself is not below itself, so ForgetFolder and RenameFolder
// test for equality separately.
bool IsBelow(const CStringW& path, const CStringW& folder) {
    const int n = folder.GetLength();
    return path.GetLength() > n && path[n] == u'/' && path.StartsWith(folder.GetString());
}

} // namespace

// --- the watch of one tree -----------------------------------------------------------------------

void CReadChangesRequest::Reset() {
    // Brings the request back to the state before any watch, releasing the inotify instance and
    // the read buffer it owns. It must not run while the monitor thread still reads from them.
    m_bAborted = false;
    m_pMonitor = nullptr;
    m_pFS = nullptr;
    m_sPath.Empty();
    m_anchor.Clear();
    CloseQuietly(m_hDir); // closing the instance ends all of its watches
    m_dwFilter = 0;
    m_bChildren = true;
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_dwBufferSize = kKrMonitorBufferSize;
    m_nRootWatch = -1;
    m_watches.RemoveAll();
    m_bMovePending = false;
    m_nMoveCookie = 0;
    m_bMoveIsDir = false;
    m_sMovePath.Empty();
}

// Makes the inotify instance, opens the root folder through the anchor and lets WatchTree put
// watches on the tree. An instance that is already open counts as success. Each failure leaves
// m_hDir at -1 and m_bAborted set, so a later call starts from nothing.
bool CReadChangesRequest::OpenDir(DWORD& eErr, CStringW& sErr) {
    if (m_hDir >= 0)
        return true;
    const bool network = m_pFS != nullptr && m_pFS->IsNetworkVolume();
    // Non-blocking, so that a read with nothing queued returns EAGAIN to OnReadComplete instead of
    // holding a thread that must also notice its stop event.
    m_hDir = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_hDir < 0) {
        const int err = errno;
        const CStringW text = ErrnoText(err, eErr, network);
        // ErrnoText has already filled eErr; here its code is replaced by the general kind, and
        // the text names the setting to raise.
        if (err == EMFILE) {
            eErr = kNerErrKindGeneral;
            sErr =
                CStringW(u"Cannot monitor ") + m_sPath +
                u": the limit of inotify instances per user is reached; raise fs.inotify.max_user_instances";
        } else {
            sErr = CStringW(u"Cannot monitor ") + m_sPath + u": " + text;
        }
        m_bAborted = true;
        return false;
    }
    CKrLocalItem item;
    DWORD win32 = 0;
    int err = 0;
    CStringW why;
    int fd = -1;
    // The two steps report failure differently: Open fills win32 and why, while OpenItem leaves
    // errno. Clearing why after the second makes the block below fall back to the system's text.
    // Either way fd stays negative.
    if (item.Open(&m_anchor, m_sPath, win32, err, why)) {
        fd = item.OpenItem(O_RDONLY | O_DIRECTORY, 0);
        if (fd < 0) {
            err = errno;
            win32 = NerErrnoToWin32(err, NerErrnoObject::Folder);
            why.Empty();
        }
    }
    if (fd < 0) {
        eErr = KrLocalErrorCode(win32, network);
        sErr = why.IsEmpty() ? NerGetWin32ErrorText(win32) : why;
        m_bAborted = true;
        CloseQuietly(m_hDir);
        return false;
    }
    // No scan list is passed, so entries that exist when monitoring starts are not reported as
    // changes.
    const bool ok = WatchTree(fd, m_sPath, nullptr, 0, eErr, sErr);
    ::close(fd);
    // Closing the instance ends the watches set before the failure. The map has to be emptied with
    // it, since its keys mean nothing to a later instance.
    if (!ok) {
        m_bAborted = true;
        CloseQuietly(m_hDir);
        m_watches.RemoveAll();
        m_nRootWatch = -1;
    }
    return ok;
}

// Puts a watch on the open folder, files its path under the watch descriptor, then lists the
// entries and recurses into subfolders. The watch is set before the listing on purpose: an entry
// made in between shows up in the listing, as an event, or both, but is not missed. With pScan
// given, each listed entry is also recorded as added. The result is false when a watch is refused,
// here or further down. dirFd stays the caller's to close.
bool CReadChangesRequest::WatchTree(int dirFd, const CStringW& sPath, CNerList<ChangedItem>* pScan, int depth,
                                    DWORD& eErr, CStringW& sErr) {
    // The watch goes on the folder that is open, whatever its path names by now.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", dirFd);
    const int wd = ::inotify_add_watch(m_hDir, self, m_dwFilter | IN_ONLYDIR);
    if (wd < 0) {
        const int err = errno;
        const CStringW text = ErrnoText(err, eErr, m_pFS != nullptr && m_pFS->IsNetworkVolume());
        // The same errno from a write would mean a full disk, so the usual text would mislead; the
        // message gives the limit in force instead.
        if (err == ENOSPC) {
            // ENOSPC here is the per-user watch limit, not a full disk.
            eErr = kNerErrKindGeneral;
            sErr.Format(u"Cannot watch folder %s: the limit of inotify watches is reached "
                        u"(fs.inotify.max_user_watches is %ld); raise fs.inotify.max_user_watches",
                        sPath, ReadWatchLimit());
        } else {
            sErr = CStringW(u"Cannot watch folder ") + sPath + u": " + text;
        }
        return false;
    }
    // OpenDir calls this for the root before anything else, so the first descriptor handed out is
    // the root's. FileMon compares against it to learn that the whole watch has ended.
    if (m_nRootWatch < 0)
        m_nRootWatch = wd;
    // inotify gives the same descriptor for a folder it already watches, so a folder reached
    // twice, by a scan and by its own create event, keeps one entry with the latest path.
    m_watches.SetAt(wd, sPath);
    if (!m_bChildren)
        return true;
    // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
    // dirFd usable for fstatat and openat during the loop and for the caller afterwards.
    const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0)
        return true;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return true;
    }
    bool ok = true;
    while (ok) {
        errno = 0;
        const struct dirent* ent = ::readdir(dir);
        if (ent == nullptr)
            break;
        const char* name = ent->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const CStringW child = sPath + u"/" + NerPathFromNative(name);
        // Recorded before the type is looked at, so files, links and folders too deep to be
        // watched are reported as well.
        if (pScan != nullptr) {
            ChangedItem& rec = pScan->GetAt(pScan->AddTail());
            rec.m_sPath = child;
            rec.m_nKind = kKrChangeAdded;
        }
        bool isDir = ent->d_type == DT_DIR;
        // Some file systems do not fill in d_type. The stat does not follow links, so a link to a
        // folder counts as a plain entry here too.
        if (ent->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDir = ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (!isDir)
            continue;
        // Depth counts from the folder where the walk began, which is 0. With the limit of 100, a
        // folder at depth 100 is still watched; a subfolder in it would be 101 and is skipped with
        // a message, while the walk goes on with its siblings.
        if (depth + 1 > kMaxWatchDepth) {
            if (m_pMonitor != nullptr)
                m_pMonitor->Message(2,
                                    CStringW(u"Folders below ") + child + u" are too deep to be monitored");
            continue;
        }
        // Never through a link: a folder of the tree is watched where it lies.
        int childFd;
        do {
            childFd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (childFd < 0 && errno == EINTR);
        if (childFd < 0)
            continue; // gone or a link meanwhile: its parent's events tell what happened
        // A refused watch ends the loop at each level on the way up, and eErr and sErr keep the
        // text of the folder where it happened.
        ok = WatchTree(childFd, child, pScan, depth + 1, eErr, sErr);
        ::close(childFd);
    }
    ::closedir(dir);
    return ok;
}

// Handles a folder that appears in the tree, whether created or moved in. Entries put into it
// before its watch existed produce no event, so WatchTree lists them into the batch as added. The
// folder's own record goes first, so a reader meets the parent before its contents. An entry may
// be reported twice, by the scan and by an event.
void CReadChangesRequest::WatchNewFolder(const CStringW& sPath, int32_t kind) {
    CNerList<ChangedItem> batch;
    ChangedItem& own = batch.GetAt(batch.AddTail());
    own.m_sPath = sPath;
    own.m_nKind = kind;
    CKrLocalItem item;
    DWORD win32 = 0;
    int err = 0;
    CStringW why;
    // If the folder is gone again or turns out to be a link, no watch is set and the batch holds
    // just its own record.
    if (item.Open(&m_anchor, sPath, win32, err, why)) {
        const int fd = item.OpenItem(O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
        if (fd >= 0) {
            DWORD eErr = 0;
            CStringW sErr;
            if (!WatchTree(fd, sPath, &batch, 0, eErr, sErr)) {
                // What happens below the folder from now on is not seen: only a full scan can
                // tell.
                if (m_pMonitor != nullptr)
                    m_pMonitor->Message(2, sErr);
                // The lost record carries no path. Watches already set in the subtree stay, and
                // the request keeps running for the rest of the tree.
                ChangedItem& lost = batch.GetAt(batch.AddTail());
                lost.m_nKind = kKrChangeLost;
            }
            ::close(fd);
        }
    }
    if (m_pMonitor != nullptr)
        m_pMonitor->AddChanges(batch);
}

void CReadChangesRequest::ForgetFolder(const CStringW& sPath) {
    // The descriptors are collected first, because removing keys from the map while GetNext walks
    // it would disturb the walk.
    CNerList<int> gone;
    for (POSITION pos = m_watches.GetStartPosition(); pos;) {
        auto* pair = m_watches.GetNext(pos);
        if (pair->m_value == sPath || IsBelow(pair->m_value, sPath))
            gone.AddTail(pair->m_key);
    }
    for (POSITION pos = gone.GetHeadPosition(); pos;) {
        // Removing a watch makes the kernel send IN_IGNORED for it later. By then the key is out
        // of the map, so FileMon finds no folder for the event and passes over it.
        const int wd = gone.GetNext(pos);
        ::inotify_rm_watch(m_hDir, wd);
        m_watches.RemoveKey(wd);
    }
}

void CReadChangesRequest::RenameFolder(const CStringW& sFrom, const CStringW& sTo) {
    // Watches follow the folder itself and not its name, so they stay valid after a rename and
    // just the stored paths change. Renaming "/r/a" to "/r/b" turns "/r/a/x" into "/r/b" + "/x",
    // as Mid(4) keeps the slash. Keys are untouched, so changing the values during the walk is
    // fine.
    for (POSITION pos = m_watches.GetStartPosition(); pos;) {
        auto* pair = m_watches.GetNext(pos);
        if (pair->m_value == sFrom)
            pair->m_value = sTo;
        else if (IsBelow(pair->m_value, sFrom))
            pair->m_value = sTo + pair->m_value.Mid(sFrom.GetLength());
    }
}

void CReadChangesRequest::Queue(int32_t kind, const CStringW& sPath) {
    if (m_pMonitor != nullptr)
        m_pMonitor->AddChange(kind, sPath);
}

void CReadChangesRequest::FlushPendingMove() {
    // A first half of a rename without a partner means the entry left the watched tree, which is
    // reported as a removal. For a folder the watches must go too, or events from its new place
    // outside would be reported under its old path.
    if (!m_bMovePending)
        return;
    m_bMovePending = false;
    Queue(kKrChangeRemoved, m_sMovePath);
    if (m_bMoveIsDir)
        ForgetFolder(m_sMovePath);
}

bool CReadChangesRequest::BeginRead(DWORD& eErr, CStringW& sErr) {
    // The buffer is allocated once and reused for each read until CancelRead or Reset frees it.
    // The non-throwing form of new turns a failure into the caller's error code.
    if (m_pBuffer != nullptr)
        return true;
    m_pBuffer = new (std::nothrow) char[m_dwBufferSize];
    if (m_pBuffer == nullptr) {
        eErr = kOutOfMemoryCode;
        sErr = u"Cannot allocate buffer";
        return false;
    }
    return true;
}

void CReadChangesRequest::FileMon(const char* pBuffer, size_t nBytes) {
    // Too short for even one event, so what happened is unknown, and the reader is told that
    // changes were lost.
    if (nBytes < sizeof(struct inotify_event)) {
        Queue(kKrChangeLost, CStringW());
        return;
    }
    size_t off = 0;
    // Once the root's watch has ended, m_bAborted stops the loop and the rest of the buffer is not
    // looked at.
    while (off < nBytes && !m_bAborted) {
        const size_t remain = nBytes - off;
        if (remain < sizeof(struct inotify_event)) {
            CStringW msg;
            msg.Format(u"FileMon: block size is too small: %ld", static_cast<long>(remain));
            if (m_pMonitor != nullptr)
                m_pMonitor->Message(2, msg);
            break;
        }
        struct inotify_event ev;
        std::memcpy(&ev, pBuffer + off, sizeof ev); // the buffer gives no alignment promise
        // Events vary in length: a 16-byte header, then len bytes of name padded with zeros. For
        // "a.txt" len is 16, so the block is 32 bytes and the next event starts there. An event
        // without a name has len 0 and takes 16.
        const size_t block = sizeof ev + ev.len;
        if (block > remain) {
            CStringW msg;
            msg.Format(u"FileMon: BAD file name length %d + %ld >= %ld", static_cast<int>(sizeof ev),
                       static_cast<long>(ev.len), static_cast<long>(remain));
            if (m_pMonitor != nullptr)
                m_pMonitor->Message(2, msg);
            break;
        }
        const char* name = pBuffer + off + sizeof ev;
        // len includes the zero padding, so the real length ends at the first zero: 5 of the 16
        // bytes for "a.txt".
        const size_t nameLen = ev.len == 0 ? 0 : ::strnlen(name, ev.len);
        // Moved on before the event is examined, so that each "continue" below still advances to
        // the next event.
        off += block;

        // Must be tested before the map lookup: an overflow event belongs to no watch (its wd is
        // -1) and would be dropped there. A partner still awaited may be among the lost events, so
        // the pending half is settled first.
        if (ev.mask & IN_Q_OVERFLOW) {
            FlushPendingMove();
            Queue(kKrChangeLost, CStringW());
            continue;
        }
        // Any other event than its partner shows that the first half of a rename has none: the
        // folder left the tree, and its watches go before this event is looked at.
        if (m_bMovePending && !((ev.mask & IN_MOVED_TO) && ev.cookie == m_nMoveCookie))
            FlushPendingMove();
        CStringW folder;
        if (!m_watches.Lookup(ev.wd, folder))
            continue; // a watch already given up
        // The kernel has dropped this watch, after a deletion, an unmount or inotify_rm_watch. The
        // descriptor is taken out of the map; if it was the root's, nothing is left to monitor.
        if (ev.mask & IN_IGNORED) {
            m_watches.RemoveKey(ev.wd);
            if (ev.wd == m_nRootWatch) {
                FlushPendingMove();
                m_bAborted = true;
            }
            continue;
        }
        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            // A folder's own end is told by its parent's events; the root's ends the watch.
            if (ev.wd == m_nRootWatch) {
                FlushPendingMove();
                m_bAborted = true;
            }
            continue;
        }
        if (nameLen == 0)
            continue; // a change of a watched folder itself: its parent's watch tells it
        const CStringW path = folder + u"/" + NerPathFromNative(name, static_cast<int>(nameLen));
        const bool isDir = (ev.mask & IN_ISDIR) != 0;
        // Held back instead of queued, since only the next event tells a rename within the tree
        // from a move out of it. An earlier pending half cannot be overwritten: the check above
        // has flushed it.
        if (ev.mask & IN_MOVED_FROM) {
            m_bMovePending = true;
            m_nMoveCookie = ev.cookie;
            m_bMoveIsDir = isDir;
            m_sMovePath = path;
        } else if (ev.mask & IN_MOVED_TO) {
            // A half still pending at this point has the same cookie, or it would have been
            // flushed above. The old name is queued directly before the new one, so a reader can
            // pair the two records.
            if (m_bMovePending) {
                m_bMovePending = false;
                Queue(kKrChangeRenamedFrom, m_sMovePath);
                Queue(kKrChangeRenamedTo, path);
                // The subtree keeps its watches, so it needs new paths but no scan.
                if (m_bMoveIsDir)
                    RenameFolder(m_sMovePath, path);
            } else if (isDir) {
                // It came from outside the tree, so nothing in it is watched yet and its contents
                // are new to the reader.
                WatchNewFolder(path, kKrChangeAdded);
            } else {
                Queue(kKrChangeAdded, path);
            }
        } else if (ev.mask & IN_CREATE) {
            if (isDir)
                WatchNewFolder(path, kKrChangeAdded);
            else
                Queue(kKrChangeAdded, path);
        } else if (ev.mask & IN_DELETE) {
            Queue(kKrChangeRemoved, path); // a deleted folder's own watch ends by IN_IGNORED
        } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
            // One save can send several of these events, and each becomes its own record; repeats
            // are not merged here.
            Queue(kKrChangeModified, path);
        } else if (ev.mask & IN_ATTRIB) {
            // Asked for only when attributes or security are watched.
            Queue(kKrChangeModified, path);
        } else {
            CStringW msg;
            msg.Format(u"FileMon: BAD change type %d", static_cast<int>(ev.mask));
            if (m_pMonitor != nullptr)
                m_pMonitor->Message(2, msg);
            Queue(kKrChangeLost, CStringW());
        }
    }
}

// Called when the instance is readable. One read is the normal case; the loop goes round again
// only after an interrupted read or while a rename waits for its second half. True means the watch
// goes on; false means it has ended, with the cause in sErr.
bool CReadChangesRequest::OnReadComplete(CStringW& sErr) {
    for (;;) {
        const ssize_t n = ::read(m_hDir, m_pBuffer, m_dwBufferSize);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err == EAGAIN)
                break;
            DWORD eErr = 0;
            sErr = ErrnoText(err, eErr, m_pFS != nullptr && m_pFS->IsNetworkVolume());
            // For a network error the queued record carries the error text in its path field.
            // Other read errors are not queued; they just end the watch.
            if (eErr == kNerErrKindNetwork)
                Queue(kKrChangeNetworkError, sErr);
            m_bAborted = true;
            return false;
        }
        FileMon(m_pBuffer, static_cast<size_t>(n));
        if (m_bAborted)
            break;
        if (!m_bMovePending)
            break;
        // The first half of a rename ended the buffer: its partner is queued by the same call
        // of the kernel, so a short wait finds it if it exists.
        struct pollfd pfd {
            m_hDir, POLLIN, 0
        };
        int ready;
        do {
            ready = ::poll(&pfd, 1, kMovePartnerWaitMs);
        } while (ready < 0 && errno == EINTR);
        // No partner within the wait of 50 ms, a failed poll, or a stop request: the half is
        // settled as a removal. If something did arrive, the next read passes it to FileMon, which
        // decides whether it is the partner.
        if (ready <= 0 || (m_pMonitor != nullptr && m_pMonitor->m_bStop.load())) {
            FlushPendingMove();
            break;
        }
    }
    if (m_bAborted) {
        sErr = CStringW(u"the watched folder went away: ") + m_sPath;
        return false;
    }
    return true;
}

bool CReadChangesRequest::CancelRead(CStringW& sErr) {
    (void)sErr;
    if (m_hDir < 0)
        return true;
    // Has to come before the instance and the map are given up, because settling a pending folder
    // removes its watches through both.
    FlushPendingMove();
    CloseQuietly(m_hDir);
    m_watches.RemoveAll();
    m_nRootWatch = -1;
    m_bAborted = true;
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    return true;
}

// --- the monitor thread -------------------------------------------------------------------------

CWinFileSysMonitor::~CWinFileSysMonitor() {
    // A thread its owner forgot to stop is stopped here, while the members its body uses still
    // exist; without a thread this returns at once.
    StopAndWait();
    ResetState();
}

// Returns the monitor to its unused state and gives up what it owns: the user token, the stop
// event, the request and the queued changes. The thread must have ended before, as its body uses
// all of these.
void CWinFileSysMonitor::ResetState() {
    CNerLockGuard guard(&m_csChanges);
    m_bRunning = false;
    m_bStop = false;
    m_bStarted = false;
    m_nError = 0;
    m_sError.Empty();
    m_sPath.Empty();
    m_anchor.Clear();
    if (m_hUserToken != nullptr)
        NerCloseToken(m_hUserToken);
    m_hUserToken = nullptr;
    m_pFS = nullptr;
    CloseQuietly(m_hStopEvent);
    m_Request.Reset();
    m_Changes.RemoveAll();
    std::lock_guard<std::mutex> lk(m_startMu);
    m_bEnded = false;
}

bool CWinFileSysMonitor::OpenStopEvent(DWORD& eErr, CStringW& sErr) {
    if (m_hStopEvent >= 0) {
        // Left from an earlier round: drained, so the new thread does not stop at once.
        uint64_t value = 0;
        // Reading an eventfd returns its count and sets it to zero, so the next read fails with
        // EAGAIN and the loop ends. This relies on EFD_NONBLOCK below.
        while (::read(m_hStopEvent, &value, sizeof value) > 0) {
        }
        return true;
    }
    m_hStopEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_hStopEvent < 0) {
        sErr = CStringW(u"Cannot make the monitor's stop event: ") + ErrnoText(errno, eErr, false);
        eErr = kNerErrKindGeneral;
        return false;
    }
    return true;
}

bool CWinFileSysMonitor::Start(DWORD& eErr, CStringW& sErr) {
    {
        // Cleared before the new thread exists. A true value left from an earlier round would let
        // WaitStarted return before this thread had reported anything.
        std::lock_guard<std::mutex> lk(m_startMu);
        m_bEnded = false;
    }
    return NerThreadImpl<CWinFileSysMonitor>::Start(eErr, sErr);
}

void CWinFileSysMonitor::StopAndWait() {
    // The flag is set before the event is written, so a thread woken by the event already sees it.
    // Without an event, the one-second poll timeouts in the thread's loops still bring it to the
    // flag.
    m_bStop = true;
    if (m_hStopEvent >= 0) {
        const uint64_t one = 1;
        // Only a full counter refuses, and then the thread wakes anyway.
        [[maybe_unused]] ssize_t ignored = ::write(m_hStopEvent, &one, sizeof one);
    }
    NerThreadImpl<CWinFileSysMonitor>::StopAndWait();
}

DWORD CWinFileSysMonitor::ThreadBody() {
    // m_bEnded is set after either path, which is what releases WaitStarted when the watch could
    // not be made.
    const DWORD result = m_pFS != nullptr ? Run() : 0;
    if (m_pFS == nullptr) {
        // Started without a watch to make: wait for the stop.
        while (!m_bStop.load()) {
            // Without a stop event the count of descriptors is 0, and poll becomes a plain sleep
            // of one second between looks at the flag.
            struct pollfd pfd {
                m_hStopEvent, POLLIN, 0
            };
            ::poll(&pfd, m_hStopEvent >= 0 ? 1 : 0, 1000);
        }
    }
    {
        std::lock_guard<std::mutex> lk(m_startMu);
        m_bEnded = true;
    }
    m_startCv.notify_all();
    return result;
}

DWORD CWinFileSysMonitor::Run() {
    // Impersonation applies to the calling thread, so it is done here on the monitor thread and
    // before StartWatch opens the tree. It is undone at the end of Run, whether or not the watch
    // started.
    bool impersonating = false;
    if (m_hUserToken != nullptr) {
        DWORD eImp = 0;
        CStringW sImp;
        if (NerImpersonateLoggedOnUser(m_hUserToken, eImp, sImp))
            impersonating = true;
        else
            Message(2, CStringW(u"Monitor User Impersonation failed: ") + sImp);
    }
    // Overflow, ignored and unmount events are missing here because the kernel sends them unasked.
    DWORD filter = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                   IN_DELETE_SELF | IN_MOVE_SELF;
    if (m_bWatchAttributes || m_bWatchSecurity)
        filter |= IN_ATTRIB;
    DWORD eErr = 0;
    CStringW sErr;
    const bool started = StartWatch(m_sPath, true, filter, kKrMonitorBufferSize, eErr, sErr);
    {
        // The outcome is stored before the waiting thread is notified, and m_bRunning is set last
        // and only on success. A failed start therefore shows itself to WaitStarted through
        // m_bEnded, once ThreadBody finishes.
        std::lock_guard<std::mutex> lk(m_startMu);
        m_bStarted = started;
        m_nError = eErr;
        m_sError = sErr;
        if (started)
            m_bRunning = true;
    }
    m_startCv.notify_all();
    if (started) {
        bool watching = true;
        while (!m_bStop.load()) {
            // poll skips an entry whose descriptor is -1. After the watch has ended, this keeps
            // the thread asleep instead of waking again and again for an instance it no longer
            // reads.
            struct pollfd fds[2] = {{watching ? m_Request.m_hDir : -1, POLLIN, 0}, {m_hStopEvent, POLLIN, 0}};
            const int ready = ::poll(fds, 2, 1000);
            if (ready <= 0 || m_bStop.load())
                continue;
            // Errors and hang-ups also lead to a read, so that the read itself reports what went
            // wrong.
            if (watching && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
                CStringW why;
                if (!m_Request.OnReadComplete(why)) {
                    // The watch ended: the thread only waits for its stop from now on.
                    watching = false;
                }
            }
        }
        // CancelRead can settle a pending rename and so reach AddChanges, which takes m_csChanges
        // again on this thread; the lock must allow that.
        CNerLockGuard guard(&m_csChanges);
        CStringW sCancel;
        m_Request.CancelRead(sCancel);
        if (!sCancel.IsEmpty())
            m_sError = sCancel;
    }
    if (impersonating)
        NerRevertToSelf();
    return started ? 0 : 1;
}

bool CWinFileSysMonitor::StartWatch(const CStringW& sPath, bool bChildren, DWORD dwFilter, DWORD nBufferSize,
                                    DWORD& eErr, CStringW& sErr) {
    if (m_Request.m_hDir >= 0)
        NerAssertReport("WinFileSysMonitor.cpp", __LINE__, 0, u"m_Request.m_hDir < 0", 1);
    // The fields are filled before OpenDir, because WatchTree reads the filter, the monitor and
    // the subfolder flag from them. The buffer comes first, so a failed allocation ends the start
    // before any watch is set.
    m_Request.m_bAborted = false;
    m_Request.m_pMonitor = this;
    m_Request.m_pFS = m_pFS;
    m_Request.m_sPath = sPath;
    m_Request.m_anchor.CopyFrom(m_anchor);
    m_Request.m_bChildren = bChildren;
    m_Request.m_dwFilter = dwFilter;
    m_Request.m_dwBufferSize = nBufferSize;
    return m_Request.BeginRead(eErr, sErr) && m_Request.OpenDir(eErr, sErr);
}

void CWinFileSysMonitor::WaitStarted() {
    std::unique_lock<std::mutex> lk(m_startMu);
    // Waits until the watch runs or the thread has ended. The flags are tested again after each
    // pause, so a missed notification costs one pause at most. The pauses grow from 100 ms to 200,
    // 400, 800 and 1600, and stay there.
    DWORD pause = 100;
    while (!m_bRunning.load() && !m_bEnded) {
        m_startCv.wait_for(lk, std::chrono::milliseconds(pause));
        if (pause < 1000)
            pause *= 2;
    }
}

void CWinFileSysMonitor::AddChange(int32_t kind, const CStringW& sPath) {
    CNerList<ChangedItem> one;
    ChangedItem& rec = one.GetAt(one.AddTail());
    rec.m_sPath = sPath;
    rec.m_nKind = kind;
    AddChanges(one);
}

void CWinFileSysMonitor::AddChanges(CNerList<ChangedItem>& changes) {
    // The whole batch gets one time stamp and goes in under one lock, so records of other calls
    // cannot come between its own.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    CNerLockGuard guard(&m_csChanges);
    for (POSITION pos = changes.GetHeadPosition(); pos;) {
        ChangedItem rec = changes.GetNext(pos);
        rec.m_nTime = now;
        // The test comes before the append, so the queue can hold one record more than the cap.
        // The next record then empties it and is itself turned into the overflow mark: its kind is
        // replaced, and the change it described is not reported separately.
        if (m_Changes.GetCount() > static_cast<size_t>(kKrMonitorQueueCap)) {
            // A tree that changes wholesale must not grow the queue without bound: one record
            // says that the earlier ones were dropped.
            m_Changes.RemoveAll();
            rec.m_nKind = kKrChangeQueueOverflow;
        }
        m_Changes.AddTail(rec);
    }
}

bool CWinFileSysMonitor::PopChange(ChangedItem& change) {
    CNerLockGuard guard(&m_csChanges);
    if (m_Changes.IsEmpty())
        return false;
    change = m_Changes.RemoveHead();
    return true;
}

void CWinFileSysMonitor::TakeChanges(CNerList<ChangedItem>& changes) {
    // The lock is taken for each record, not for the whole run, so the monitor thread can add more
    // meanwhile; those are taken too, until the queue is found empty.
    ChangedItem rec;
    while (PopChange(rec))
        changes.AddTail(rec);
}

void CWinFileSysMonitor::Message(int level, const CStringW& sText) {
    if (m_pFS != nullptr)
        m_pFS->Message(level, sText);
}

// --- the operations of the file system ------------------------------------------------------------

bool WinFileSys::StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    // Paths of entries are made as folder + "/" + name, so "/r/" would give "/r//a" and fail the
    // comparisons of stored paths. The "/" of the file system root itself is kept.
    if (local.GetLength() > 1 && local[local.GetLength() - 1] == u'/')
        local = local.Left(local.GetLength() - 1);
    if (local.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr =
            u"Cannot monitor root folder of disk, monitor an internal folder: the computer is not a folder";
        return false;
    }
    if (m_FileMonitor.IsRunning())
        NerAssertReport("WinFileSysMonitor.cpp", __LINE__, 0, u"!m_FileMonitor.IsRunning()", 1);
    {
        // All that the thread will read is set here, before Start creates it. The old token is
        // closed before its handle is overwritten.
        CNerLockGuard guard(&m_FileMonitor.m_csChanges);
        m_FileMonitor.m_Request.Reset();
        m_FileMonitor.m_bRunning = false;
        m_FileMonitor.m_bStarted = false;
        m_FileMonitor.m_nError = 0;
        m_FileMonitor.m_sError.Empty();
        if (m_FileMonitor.m_hUserToken != nullptr)
            NerCloseToken(m_FileMonitor.m_hUserToken);
        // The user the calling thread acts for (a server thread serving a user's connection).
        m_FileMonitor.m_hUserToken = NerOpenThreadToken();
        m_FileMonitor.m_pFS = this;
        m_FileMonitor.m_sPath = local;
        m_FileMonitor.m_anchor.CopyFrom(m_root);
        m_FileMonitor.m_bWatchAttributes = m_bMonitorAttrs;
        m_FileMonitor.m_bWatchSecurity = m_bMonitorSecurity;
    }
    // A non-zero id marks monitoring as on and names the thread expected to stop it; each failure
    // path below sets it back to 0.
    m_dwMonThreadId = NerGetCurrentThreadId();
    // The stop event must exist before the thread, which polls it from its first wait.
    if (!m_FileMonitor.OpenStopEvent(eErr, sErr) || !m_FileMonitor.Start(eErr, sErr)) {
        eErr = kNerErrKindGeneral;
        m_dwMonThreadId = 0;
        return false;
    }
    m_FileMonitor.WaitStarted();
    if (m_FileMonitor.m_bRunning.load()) {
        if (m_bNetworkVolume)
            Message(2, CStringW(u"Monitoring ") + local +
                           u" on a network volume: changes that other computers make there are not seen, "
                           u"only those of this computer");
        return true;
    }
    // The thread is joined before its error fields are read, and the object is then ready for
    // another start.
    m_FileMonitor.StopAndWait();
    m_dwMonThreadId = 0;
    if (m_FileMonitor.m_bStarted) {
        eErr = kNerErrKindGeneral;
        sErr = u"bad failure in WinFileSys::StartMonitoring";
    } else {
        eErr = m_FileMonitor.m_nError;
        sErr = m_FileMonitor.m_sError;
    }
    return false;
}

bool WinFileSys::GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) {
    // Records hold absolute local paths. The empty path gives the local form of this file system's
    // root, which KrChangesBelowRoot receives together with them.
    CNerList<ChangedItem> taken;
    m_FileMonitor.TakeChanges(taken);
    CStringW root;
    if (!ToLocalPath(CStringW(), true, true, root, eErr, sErr))
        return false;
    return KrChangesBelowRoot(taken, root, changes, eErr, sErr);
}

bool WinFileSys::StopMonitoring(DWORD& eErr, CStringW& sErr) {
    (void)eErr;
    (void)sErr;
    // Stopping what was not started, or stopping twice, is a success without effect.
    if (m_dwMonThreadId == 0)
        return true;
    if (NerGetCurrentThreadId() != m_dwMonThreadId)
        NerAssertReport("WinFileSysMonitor.cpp", __LINE__, 0, u"m_dwMonThreadId == dwThisThreadId", 1);
    // The thread may queue a last removal while it ends. The queue is not emptied here, so
    // GetChangedItems can still fetch what remains.
    m_FileMonitor.StopAndWait();
    m_dwMonThreadId = 0;
    return true;
}

} // namespace NER
