/*
 * Turns local paths into descriptors and opens items through them, so that a path below a root is
 * resolved by openat2 from a held folder and not by its text. CKrLocalRoot holds the root's
 * descriptor; CKrLocalItem::Open cuts the path at the root and gets the parent folder from
 * CKrHeldFolders or KrOpenBeneath; OpenItem then opens the last name from that parent or once more
 * from the root. The root's serial ties held folders to the folder that was open when they were
 * kept. Failures travel in errno, which therefore has to be saved across clean-up calls.
 */
#include "krfilesys/local/LocalItem.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "portable/system/ner-path.h"
#include "platform/errors.h"
#include "platform/users.h"

namespace NER {

const char* const kKrStateFolderName = "_krdata_";

namespace {

// Ordinary links stay allowed under this rule as long as they end inside; magic links such as
// those in /proc, which jump to an object without walking a path, do not.
constexpr __u64 kBeneath = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
// RESOLVE_NO_SYMLINKS rules out magic links as well, so the flag for those is not needed here.
constexpr __u64 kNoLinks = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;

int Openat2(int dirFd, const char* path, int flags, unsigned mode, __u64 resolve) {
    struct open_how how {};
    how.flags = static_cast<__u64>(flags | O_CLOEXEC);
    // Unlike openat, openat2 answers EINVAL when a mode comes with a plain open such as O_RDONLY,
    // so it must be zero there.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = resolve;
    // The kernel answers EAGAIN when a rename or mount anywhere on the system races with the
    // resolution of "..": the look-up is then simply repeated. Bounded, since other users can
    // rename as often as they like.
    constexpr int kRaceRetries = 256;
    int fd;
    // Counts EAGAIN only: an EINTR is repeated without limit, while the 256th EAGAIN ends the loop
    // and reaches the caller in errno.
    int races = 0;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++races < kRaceRetries)));
    return fd;
}

// Follows links and is bound to no folder, so it serves only for a root's own path and for items
// looked up as written. O_PATH needs no read permission on the folder, and the descriptor still
// works as the start of the *at calls.
int OpenFolderPath(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The copy has a lifetime of its own. A plain dup would drop the close-on-exec flag and leak the
// descriptor into programs the process starts.
int Dup(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Splits "a/b/c" into "a/b" and "c"; a text without "/" has an empty folder part.
void SplitLast(const CStringA& path, CStringA& folder, CStringA& leaf) {
    int slash = path.ReverseFind('/');
    if (slash < 0) {
        folder.Empty();
        leaf = path;
    } else {
        // "/x" has its slash at 0 and so gives an empty folder part too; CKrLocalItem::Open turns
        // that back into "/" for a native path.
        folder = path.Left(slash);
        leaf = path.Mid(slash + 1);
    }
}

// The names of a relative path, empty ones left out.
std::vector<CStringA> Names(const CStringA& rel) {
    std::vector<CStringA> names;
    int start = 0;
    const int n = rel.GetLength();
    // Runs one step past the last character so that the final name is closed as well; i == n is
    // tested first, so rel[n] is not read. "a//b/" gives "a" and "b".
    for (int i = 0; i <= n; ++i) {
        if (i == n || rel[i] == '/') {
            if (i > start)
                names.push_back(rel.Mid(start, i - start));
            start = i + 1;
        }
    }
    return names;
}

bool NamesStateFolder(const CStringA& rel) {
    for (const CStringA& name : Names(rel))
        if (name == kKrStateFolderName)
            return true;
    return false;
}

CStringA Join(const std::vector<CStringA>& names, size_t count) {
    CStringA joined;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            joined += '/';
        joined += names[i];
    }
    return joined;
}

// The kernel calls take zero-terminated text: a path with a zero inside would be cut there, and
// another path would be looked up than the one compared with the root.
bool HasZeroUnit(const CStringW& s) {
    for (int i = 0; i < s.GetLength(); ++i)
        if (s[i] == 0)
            return true;
    return false;
}

// local below base on a component boundary; rest is what follows without its "/".
bool Below(const CStringW& base, const CStringW& local, CStringW& rest) {
    // An empty base contains nothing. With base "/srv/a", "/srv/a/b" gives rest "b", but "/srv/ab"
    // is refused because the unit after the prefix is "b" and not "/". Base "/" already ends in
    // its slash and is handled apart.
    const int n = base.GetLength();
    if (n == 0 || !local.StartsWith(base.GetString()))
        return false;
    if (local.GetLength() == n) {
        rest.Empty();
        return true;
    }
    if (n == 1 && base[0] == u'/') {
        rest = local.Mid(1);
        return true;
    }
    if (local[n] != u'/')
        return false;
    rest = local.Mid(n + 1);
    return true;
}

void SetWin32(int e, DWORD& win32, int& err) {
    err = e;
    // A missing or non-folder step before the last name: the path does not exist.
    win32 = (e == ENOENT || e == ENOTDIR) ? ERROR_PATH_NOT_FOUND : NerErrnoToWin32(e, NerErrnoObject::Folder);
    NerSetLastErrno(e, NerErrnoObject::Folder);
    // Set after the errno, so that the path-not-found choice made above is the last number
    // recorded.
    NerSetLastError(win32);
}

// Returns false in both branches, so that callers can end with "return Fail(...)". EXDEV is how
// openat2 reports a path that leaves its start; it becomes access denied with a sentence, while
// other errors leave sErr empty.
bool Fail(int e, const CStringW& path, DWORD& win32, int& err, CStringW& sErr) {
    if (e == EXDEV) {
        err = e;
        win32 = ERROR_ACCESS_DENIED;
        sErr = KrLeavesRootText(path);
        return false;
    }
    SetWin32(e, win32, err);
    sErr.Empty();
    return false;
}

bool Refuse(const KrBeneathFault& fault, const CStringW& base, DWORD& win32, int& err, CStringW& sErr) {
    err = fault.m_err;
    win32 = ERROR_ACCESS_DENIED;
    sErr = fault.Text(base);
    return false;
}

// The fallback text keeps the sentence whole when a folder's owner has no account any more.
CStringW UserName(uid_t uid) {
    NerAccount account;
    if (NerLookupUserByUid(uid, account) && !account.name.empty())
        return NerPathFromNative(account.name.data(), static_cast<int>(account.name.size()));
    return CStringW(u"no account");
}

} // namespace

CStringW KrLeavesRootText(const CStringW& path) {
    return CStringW(u"path leaves the root folder through a link or \"..\": ") + path;
}

CStringW KrBeneathFault::Text(const CStringW& base) const {
    CStringW place = base;
    if (!m_sPlace.IsEmpty()) {
        // Avoids a doubled slash: base "/" and place "_krdata_" give "/_krdata_".
        if (place.IsEmpty() || place[place.GetLength() - 1] != u'/')
            place += u'/';
        place += NerPathFromNative(m_sPlace.GetString(), m_sPlace.GetLength());
    }
    CStringW text;
    if (m_err == ELOOP) {
        text =
            u"a link stands where the state folder's own folder or file is expected, and is not followed: " +
            place;
    } else {
        // The mask takes the file-type bits off: a folder with st_mode 040775 is shown as 0775.
        text.Format(
            u"not the job's own state folder: %s belongs to uid %u (%s) and has mode %04o; a state folder "
            u"and the folders in it must belong to the job's user or root and be writable by no one else",
            place, static_cast<unsigned>(m_owner), UserName(m_owner), static_cast<unsigned>(m_mode & 07777));
    }
    return text;
}

// --- the root ------------------------------------------------------------------------------------

bool CKrLocalRoot::Adopt(int fd, DWORD& win32, int& err, CStringW& sErr) {
    // Takes over fd, and closes it when fstat fails. A negative fd is reported through errno, so
    // nothing may run between the failed open and this call. The root must be closed already,
    // since m_fd is overwritten.
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int e = errno;
        if (fd >= 0)
            ::close(fd);
        SetWin32(e, win32, err);
        sErr.Empty();
        return false;
    }
    m_fd = fd;
    ++m_serial;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    return true;
}

bool CKrLocalRoot::Open(const CStringW& sLocalPath, DWORD& win32, int& err, CStringW& sErr) {
    const CStringW localPath = sLocalPath; // may be this root's own path
    Clear();
    if (localPath.IsEmpty() || localPath[0] != u'/' || HasZeroUnit(localPath)) {
        err = 0;
        win32 = ERROR_INVALID_PARAMETER;
        sErr = CStringW(u"not absolute file path: ") + localPath;
        return false;
    }
    // Kept before the open is tried, so that a folder that does not exist yet leaves a named root
    // for Reopen; a malformed path was turned away above and leaves the root unnamed.
    m_sPath = localPath;
    return Reopen(win32, err, sErr);
}

bool CKrLocalRoot::Reopen(DWORD& win32, int& err, CStringW& sErr) {
    Close();
    if (m_bBelow) {
        // Its path is no way to it: OpenBelow again.
        SetWin32(ENOENT, win32, err);
        sErr.Empty();
        return false;
    }
    return Adopt(OpenFolderPath(NerPathToNative(m_sPath).GetString()), win32, err, sErr);
}

bool CKrLocalRoot::OpenBelow(const CKrLocalRoot& outer, const CStringW& sLocalPath, DWORD& win32, int& err,
                             CStringW& sErr) {
    const CStringW localPath = sLocalPath; // may be this root's own path
    // Closes this root before outer is used, so outer must be another object.
    Clear();
    // Kept even when refused: such a root is never looked up through its path instead.
    m_sPath = localPath;
    m_bBelow = true;
    // The inner root judges state folders by the same additional owner as the outer one.
    m_stateOwner = outer.m_stateOwner;
    CStringW rest;
    if (!outer.IsOpen() || HasZeroUnit(localPath) || !Below(outer.Path(), localPath, rest)) {
        err = 0;
        win32 = ERROR_ACCESS_DENIED;
        sErr = CStringW(u"not a folder below ") + outer.Path() + u": " + localPath;
        return false;
    }
    // The path is the outer folder itself; a duplicate lets either root be closed without the
    // other losing its folder.
    if (rest.IsEmpty())
        return Adopt(Dup(outer.Fd()), win32, err, sErr);
    const int fd = Openat2(outer.Fd(), NerPathToNative(rest).GetString(), O_PATH | O_DIRECTORY, 0, kNoLinks);
    if (fd < 0) {
        // Saved first, because building the sentences below may change errno.
        const int e = errno;
        if (e == ELOOP) {
            err = e;
            win32 = ERROR_ACCESS_DENIED;
            sErr = u"the folder is reached through a link, which is not followed here: " + localPath;
            return false;
        }
        // Even with links ruled out, a ".." that climbs above outer still gives EXDEV.
        if (e == EXDEV)
            return Fail(e, localPath, win32, err, sErr);
        SetWin32(e, win32, err);
        sErr.Empty();
        return false;
    }
    return Adopt(fd, win32, err, sErr);
}

// other must not be this object, as Clear comes first. Device and inode are copied without a new
// look, since the duplicate refers to the same folder. A closed other counts as success and passes
// on its path only; false means that the duplicate could not be made.
bool CKrLocalRoot::CopyFrom(const CKrLocalRoot& other) {
    Clear();
    m_sPath = other.m_sPath;
    m_bBelow = other.m_bBelow;
    m_stateOwner = other.m_stateOwner;
    m_dev = other.m_dev;
    m_ino = other.m_ino;
    if (!other.IsOpen())
        return true;
    m_fd = Dup(other.m_fd);
    ++m_serial;
    return m_fd >= 0;
}

// The serial rises only when a folder was really held, so closing twice changes nothing more.
void CKrLocalRoot::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        ++m_serial;
    }
    m_fd = -1;
    m_dev = 0;
    m_ino = 0;
}

// m_stateOwner is left as it is: it is set apart from the path and holds for the next folder
// opened.
void CKrLocalRoot::Clear() {
    Close();
    m_sPath.Empty();
    m_bBelow = false;
}

// "self" is whichever process looks the path up, so the text is of use only in this process and
// while the root is open.
CStringA CKrLocalRoot::FdPath() const {
    CStringA path;
    path.Format("/proc/self/fd/%d", m_fd);
    return path;
}

CStringW CKrLocalRoot::KernelPath() const {
    if (!IsOpen())
        return CStringW();
    char buf[4096];
    const ssize_t n = ::readlink(FdPath().GetString(), buf, sizeof buf);
    // readlink cuts a long path without saying so; a full buffer may therefore be half a path, and
    // the path kept is returned instead.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf))
        return m_sPath;
    return NerPathFromNative(buf, static_cast<int>(n));
}

CStringW CKrLocalRoot::Identity() const {
    CStringW id;
    if (IsOpen())
        id.Format(u"%llu:%llu", static_cast<unsigned long long>(m_dev),
                  static_cast<unsigned long long>(m_ino));
    return id;
}

bool CKrLocalRoot::StillNamed(CStringW& sErr) const {
    if (!IsOpen())
        return true;
    struct stat st {};
    // Follows links just as Open did, so a root path that is itself a link still matches while it
    // leads to the same folder.
    if (::stat(NerPathToNative(m_sPath).GetString(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return true;
        sErr =
            u"the root folder " + m_sPath + u" was replaced after it was opened: the path names nothing now";
        return false;
    }
    // Both numbers are needed: an inode number is unique only within its device.
    if (st.st_dev == m_dev && st.st_ino == m_ino)
        return true;
    sErr.Format(
        u"the root folder %s was replaced after it was opened: it named device %llu inode %llu, and now "
        u"names device %llu inode %llu",
        m_sPath, static_cast<unsigned long long>(m_dev), static_cast<unsigned long long>(m_ino),
        static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    return false;
}

// Write permission for group or others decides first: mode 0775 is refused even when root owns the
// folder, while 0755 goes on to the owner test.
bool CKrLocalRoot::IsOwnStateFolder(uid_t owner, mode_t mode) const {
    if ((mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    // The user a thread of a server acts for is its file-system user.
    const uid_t fsuid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    // setfsuid with -1 changes nothing and only returns the current file-system user. Linux keeps
    // that per thread, so the answer can depend on the calling thread. An unset m_stateOwner is
    // tested for, so that it matches no owner.
    return owner == 0 || owner == ::geteuid() || owner == fsuid ||
           (m_stateOwner != static_cast<uid_t>(-1) && owner == m_stateOwner);
}

// --- the resolution beneath a folder -------------------------------------------------------------

int KrOpenBeneath(const CKrLocalRoot& root, int startFd, const CStringA& rel, bool bInStateFolder, int flags,
                  unsigned mode, KrBeneathFault& fault) {
    fault = KrBeneathFault();
    const std::vector<CStringA> names = Names(rel);
    // Index of the first name under the strict rule; the loop ends at the first match because it
    // lowers its own limit. For "a/_krdata_/b" it is 1: "a" is resolved with links allowed, then
    // "_krdata_" and "b" one by one without.
    size_t first = bInStateFolder ? 0 : names.size();
    for (size_t i = 0; i < first; ++i) {
        if (names[i] == kKrStateFolderName)
            first = i;
    }
    // No state folder is named, so one call resolves the whole path. An empty path would fail with
    // ENOENT; "." opens the start folder itself.
    if (first == names.size() && !bInStateFolder)
        return Openat2(startFd, rel.IsEmpty() ? "." : rel.GetString(), flags, mode, kBeneath);

    // The part before the state folder as any path of the tree, then name by name.
    int fd = first == 0 ? Dup(startFd)
                        : Openat2(startFd, Join(names, first).GetString(), O_PATH | O_DIRECTORY, 0, kBeneath);
    // fd now belongs to this function, even where it is only a duplicate of startFd, so the walk
    // may close it at each step without touching the caller's descriptor.
    if (fd < 0)
        return -1;
    if (names.empty()) {
        // Opened anew instead of returning the duplicate, which would carry the flags startFd was
        // opened with and not those asked for.
        const int self = Openat2(fd, ".", flags, mode, kNoLinks);
        const int e = errno;
        ::close(fd);
        errno = e;
        return self;
    }
    for (size_t i = first; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        const int next =
            Openat2(fd, names[i].GetString(), last ? flags : O_PATH | O_DIRECTORY, last ? mode : 0, kNoLinks);
        // close may overwrite errno, so the reason of a failed step is taken before it.
        const int e = errno;
        ::close(fd);
        if (next < 0) {
            if (e == ELOOP) {
                fault.m_err = ELOOP;
                fault.m_sPlace = Join(names, i + 1);
            }
            errno = e;
            return -1;
        }
        struct stat st {};
        // Looks at the opened descriptor and not at the name, so the folder judged is the one the
        // next step starts from, even if the name is swapped meanwhile. Files pass without an
        // owner check.
        if (::fstat(next, &st) == 0 && S_ISDIR(st.st_mode) && !root.IsOwnStateFolder(st.st_uid, st.st_mode)) {
            ::close(next);
            fault.m_err = EPERM;
            fault.m_sPlace = Join(names, i + 1);
            fault.m_owner = st.st_uid;
            fault.m_mode = st.st_mode;
            errno = EPERM;
            return -1;
        }
        fd = next;
    }
    return fd;
}

// --- the folders held ----------------------------------------------------------------------------

namespace {

// One clock for all CKrHeldFolders of the process.
std::atomic<int64_t (*)()> g_heldClock{nullptr};

int64_t HeldNowMs() {
    if (int64_t(*clock)() = g_heldClock.load())
        return clock();
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    // Whole milliseconds: 12 s and 345678901 ns give 12345. The monotonic clock does not jump when
    // the system time is set.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// folder is base or lies below it.
bool AtOrBelow(const CStringA& folder, const CStringA& base) {
    // An empty base is the root, which contains everything. With base "a/b", "a/b" and "a/b/c"
    // match, but "a/bc" does not.
    const int n = base.GetLength();
    if (base.IsEmpty())
        return true;
    if (folder.GetLength() < n ||
        std::memcmp(folder.GetString(), base.GetString(), static_cast<size_t>(n)) != 0)
        return false;
    return folder.GetLength() == n || folder[n] == '/';
}

} // namespace

KrHeldFd::~KrHeldFd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void CKrHeldFolders::SetClockForTesting(int64_t (*pfnNowMillis)()) {
    g_heldClock = pfnNowMillis;
}

std::shared_ptr<KrHeldFd> CKrHeldFolders::Find(const CKrLocalRoot& root, const CStringA& folder) {
    // The address alone is not enough: the same root object may hold another folder after a new
    // Open, and the serial tells the two apart.
    if (m_pRoot != &root || m_serial != root.Serial()) {
        Clear();
        return nullptr;
    }
    const int64_t now = HeldNowMs();
    for (Slot& slot : m_slots) {
        if (!slot.m_fd || !(slot.m_folder == folder))
            continue;
        // Age counts from Keep, so steady use does not prolong it. With a limit of 1000 ms, a
        // folder kept at 5000 is still given out at 5999 and dropped at 6000; a clock that went
        // back drops it too.
        if (now - slot.m_since >= kMaxAgeMs || now < slot.m_since) {
            // Held long enough: the path is resolved again, whatever it names by now.
            slot = Slot();
            return nullptr;
        }
        slot.m_used = ++m_uses;
        return slot.m_fd;
    }
    return nullptr;
}

void CKrHeldFolders::Keep(const CKrLocalRoot& root, const CStringA& folder, std::shared_ptr<KrHeldFd> fd) {
    if (m_pRoot != &root || m_serial != root.Serial()) {
        Clear();
        m_pRoot = &root;
        m_serial = root.Serial();
    }
    // Takes the first slot that is empty or already has this folder; when there is none, the one
    // with the smallest m_used, which is the least recently used.
    Slot* pick = &m_slots[0];
    for (Slot& slot : m_slots) {
        if (!slot.m_fd || slot.m_folder == folder) {
            pick = &slot;
            break;
        }
        if (slot.m_used < pick->m_used)
            pick = &slot;
    }
    pick->m_folder = folder;
    pick->m_fd = std::move(fd);
    pick->m_since = HeldNowMs();
    pick->m_used = ++m_uses;
}

// Expects the same form Keep got, a native path below the root without a leading "/"; an empty one
// drops all slots. An item still using a dropped folder keeps the descriptor open through its
// shared pointer.
void CKrHeldFolders::Forget(const CStringA& folder) {
    for (Slot& slot : m_slots) {
        if (slot.m_fd && AtOrBelow(slot.m_folder, folder))
            slot = Slot();
    }
}

void CKrHeldFolders::Clear() {
    for (Slot& slot : m_slots)
        slot = Slot();
    m_pRoot = nullptr;
    m_serial = 0;
}

// --- one item ----------------------------------------------------------------------------------

void CKrLocalItem::ReleaseParent() {
    // A borrowed descriptor belongs to the root or to a KrHeldFd; closing it here would pull it
    // from under other items.
    if (m_parentFd >= 0 && !m_bBorrowedParent)
        ::close(m_parentFd);
    m_parentFd = -1;
    m_heldParent.reset();
    m_bBorrowedParent = false;
}

void CKrLocalItem::Close() {
    ReleaseParent();
    m_pRoot = nullptr;
    m_leaf.Empty();
    m_rest.Empty();
    m_native.Empty();
    m_sPath.Empty();
    m_bRoot = false;
    m_bInState = false;
    m_sRefusal.Empty();
}

bool CKrLocalItem::Open(const CKrLocalRoot* root, const CStringW& localPath, DWORD& win32, int& err,
                        CStringW& sErr, CKrHeldFolders* held, bool bOpenedNext) {
    // localPath must not refer to this item's own Path(), which is emptied here before it is
    // copied.
    Close();
    m_sPath = localPath;
    if (localPath.IsEmpty() || localPath[0] != u'/' || HasZeroUnit(localPath)) {
        err = 0;
        win32 = ERROR_INVALID_PARAMETER;
        sErr = CStringW(u"not absolute file path: ") + localPath;
        return false;
    }
    m_native = NerPathToNative(localPath);
    CStringW rest;
    const bool inside = root != nullptr && root->IsNamed() && Below(root->Path(), localPath, rest);
    // With a root "/srv/data" that is not open yet, "/srv/data" itself is looked up as "data" in
    // "/srv" so that it can be made, while "/srv/data/x" goes on to the path-not-found answer
    // below. A root made by OpenBelow gets that answer even for itself.
    if (!inside || (!root->IsOpen() && rest.IsEmpty() && !root->IsBelow())) {
        // Looked up as written: no root, a path outside it, or the root itself while it is still
        // to be made, named in its parent.
        if (m_native == "/") {
            m_parentFd = OpenFolderPath("/");
            m_leaf = ".";
        } else {
            CStringA folder;
            SplitLast(m_native, folder, m_leaf);
            m_parentFd = OpenFolderPath(folder.IsEmpty() ? "/" : folder.GetString());
        }
        if (m_parentFd < 0)
            return Fail(errno, localPath, win32, err, sErr);
        struct stat st {};
        // Flag 0 follows a link, so a link to a folder passes; a name that does not exist passes
        // too, since it may be about to be made.
        if (inside && ::fstatat(m_parentFd, m_leaf.GetString(), &st, 0) == 0 && !S_ISDIR(st.st_mode)) {
            // Something else under the root's name is no root folder at all.
            ::close(m_parentFd);
            m_parentFd = -1;
            return Fail(ENOTDIR, localPath, win32, err, sErr);
        }
        return true;
    }
    if (!root->IsOpen()) {
        // Nothing lies below a root that does not exist yet.
        SetWin32(ENOENT, win32, err);
        sErr.Empty();
        return false;
    }
    m_pRoot = root;
    m_rest = NerPathToNative(rest);
    if (m_rest.IsEmpty()) {
        m_bRoot = true;
        m_leaf = ".";
        m_parentFd = Dup(root->Fd());
        if (m_parentFd < 0)
            return Fail(errno, localPath, win32, err, sErr);
        return true;
    }
    CStringA folder;
    SplitLast(m_rest, folder, m_leaf);
    m_bInState = NamesStateFolder(m_rest);
    KrBeneathFault fault;
    // With held, the parent is borrowed: from the root for a direct child, else from a held
    // folder, which is opened first if need be. Without held, the item gets a descriptor of its
    // own.
    if (held != nullptr && folder.IsEmpty()) {
        // The root outlives its items.
        m_parentFd = root->Fd();
        m_bBorrowedParent = true;
    } else if (held != nullptr && (m_heldParent = held->Find(*root, folder)) != nullptr) {
        m_parentFd = m_heldParent->m_fd;
        m_bBorrowedParent = true;
    } else {
        m_parentFd = folder.IsEmpty()
                         ? Dup(root->Fd())
                         : KrOpenBeneath(*root, root->Fd(), folder, false, O_PATH | O_DIRECTORY, 0, fault);
        // KrHeldFd takes over the new descriptor, so the item turns from owner to borrower;
        // otherwise both would close it.
        if (m_parentFd >= 0 && held != nullptr) {
            m_heldParent = std::make_shared<KrHeldFd>(m_parentFd);
            m_bBorrowedParent = true;
            held->Keep(*root, folder, m_heldParent);
        }
    }
    if (m_parentFd < 0) {
        const int e = errno;
        // A filled fault tells a refusal at a state folder from an ordinary error with the same
        // errno, such as an EPERM from the kernel.
        if (fault.m_err != 0) {
            m_sRefusal = fault.Text(root->Path());
            return Refuse(fault, root->Path(), win32, err, sErr);
        }
        if (e == EXDEV)
            m_sRefusal = KrLeavesRootText(localPath);
        return Fail(e, localPath, win32, err, sErr);
    }
    // From a borrowed parent OpenItem opens the name without links and looks at a folder it
    // opened; a new name (a temporary file about to be made) then costs no failed look-up.
    if (m_bInState && !(bOpenedNext && m_bBorrowedParent && !m_bRoot)) {
        // A folder at the last name is used only when it is the job's own; a link there is no
        // folder and no file, and is never followed.
        struct stat st {};
        if (::fstatat(m_parentFd, m_leaf.GetString(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            !root->IsOwnStateFolder(st.st_uid, st.st_mode)) {
            fault.m_err = EPERM;
            fault.m_sPlace = m_rest;
            fault.m_owner = st.st_uid;
            fault.m_mode = st.st_mode;
            m_sRefusal = fault.Text(root->Path());
            // A refused item keeps no parent descriptor through which the name could still be
            // used.
            ReleaseParent();
            return Refuse(fault, root->Path(), win32, err, sErr);
        }
    }
    return true;
}

int CKrLocalItem::OpenItem(int flags, unsigned mode, struct statx* pSeen, bool* pbSeen,
                           unsigned seenMask) const {
    m_sRefusal.Empty();
    if (pbSeen != nullptr)
        *pbSeen = false;
    // An unconfined item is opened as written, links included.
    if (m_pRoot == nullptr) {
        int fd;
        do {
            fd = ::openat(m_parentFd, m_leaf.GetString(), flags | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }
    if (m_bBorrowedParent && !m_bRoot) {
        // The parent was resolved beneath the root (and checked, in a state folder) when it was
        // opened: the last name is opened from it, never through a link. A link there is
        // followed only the long way, from the root, which keeps it inside.
        const int fd = Openat2(m_parentFd, m_leaf.GetString(), flags, mode, kNoLinks);
        if (fd >= 0) {
            // A file this very call created exclusively cannot be someone else's folder, so the
            // look is saved; pbSeen then stays false and the caller has to ask for the status
            // itself.
            if (m_bInState && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) {
                struct statx st {};
                const bool seen =
                    ::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_UID | seenMask, &st) == 0;
                if (seen && pSeen != nullptr && pbSeen != nullptr) {
                    *pSeen = st;
                    *pbSeen = true;
                }
                if (seen && S_ISDIR(st.stx_mode) && !m_pRoot->IsOwnStateFolder(st.stx_uid, st.stx_mode)) {
                    ::close(fd);
                    KrBeneathFault fault;
                    fault.m_err = EPERM;
                    fault.m_sPlace = m_rest;
                    fault.m_owner = st.stx_uid;
                    fault.m_mode = st.stx_mode;
                    m_sRefusal = fault.Text(m_pRoot->Path());
                    errno = EPERM;
                    return -1;
                }
            }
            return fd;
        }
        // Only a link outside a state folder goes on to the look-up from the root. In a state
        // folder ELOOP is final and gets its sentence; other errors would not change by the longer
        // way.
        if (errno != ELOOP || m_bInState) {
            const int e = errno;
            if (e == ELOOP) {
                KrBeneathFault fault;
                fault.m_err = ELOOP;
                fault.m_sPlace = m_rest;
                m_sRefusal = fault.Text(m_pRoot->Path());
            }
            errno = e;
            return -1;
        }
    }
    KrBeneathFault fault;
    // Resolves the whole path from the root again, not from m_parentFd, so the beneath rule covers
    // each component, including where a link in the last name leads.
    const int fd = KrOpenBeneath(*m_pRoot, m_pRoot->Fd(), m_rest, false, flags, mode, fault);
    if (fd < 0) {
        const int e = errno;
        if (fault.m_err != 0)
            m_sRefusal = fault.Text(m_pRoot->Path());
        else if (e == EXDEV)
            m_sRefusal = KrLeavesRootText(m_sPath);
        errno = e;
    }
    return fd;
}

bool CKrLocalItem::LinkTargetIsFolder() const {
    if (m_bInState)
        return false;
    struct stat st {};
    // Flag 0 follows the link without the root's limits, but only a yes or no comes out and
    // nothing is opened. A dangling link or a failed look counts as no folder.
    return ::fstatat(m_parentFd, m_leaf.GetString(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool CKrLocalItem::ChildIsFolder(int dirFd, const char* name) const {
    // The name test is needed besides m_bInState: when the root is listed, the item itself is
    // outside any state folder, but its child "_krdata_" is one.
    if (m_bInState || std::strcmp(name, kKrStateFolderName) == 0)
        return false;
    struct stat st {};
    return ::fstatat(dirFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Parent descriptor 7 and last name "a.txt" give "/proc/self/fd/7/a.txt". The text holds only
// until the item is closed, after which the number may stand for another file.
CStringA CKrLocalItem::FdPath() const {
    CStringA path;
    path.Format("/proc/self/fd/%d/", m_parentFd);
    path += m_leaf;
    return path;
}

} // namespace NER
