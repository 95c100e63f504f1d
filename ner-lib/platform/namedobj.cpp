#include "platform/namedobj.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/pathcodec.h"
#include "platform/runfolder.h"
#include "platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longer escaped names are hashed: a file name has room for 255 bytes.
constexpr size_t kMaxEscapedName = 200;

// --- scopes -------------------------------------------------------------------------------

bool Fail(DWORD code) {
    NerSetLastError(code);
    return false;
}

bool FailErrno(int err, NerErrnoObject object = NerErrnoObject::Any) {
    NerSetLastErrno(err, object);
    return false;
}

// Makes one folder level with exactly this mode (the umask does not get a say), or accepts the
// one that is there; the caller checks what it accepted.
bool MakeFolder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) {
        if (::chmod(path.c_str(), mode) != 0)
            return FailErrno(errno, NerErrnoObject::Folder);
        return true;
    }
    if (errno == EEXIST)
        return true;
    return FailErrno(errno, NerErrnoObject::Folder);
}

// A scope folder is trusted only as a real folder of the right owner: a link or a folder of
// another user there would let that user see or replace the objects.
bool CheckScopeFolder(const std::string& path, bool bShared, bool bAllowOwnUser) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return FailErrno(errno, NerErrnoObject::Folder);
    if (!S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    uid_t me = ::geteuid();
    if (bShared) {
        if (st.st_uid != 0 && !(bAllowOwnUser && st.st_uid == me))
            return Fail(ERROR_ACCESS_DENIED);
        // Open to all for making objects, but an object's file may be removed only by its owner.
        if ((st.st_mode & S_ISVTX) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return Fail(ERROR_ACCESS_DENIED);
    } else {
        if (st.st_uid != me || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            return Fail(ERROR_ACCESS_DENIED);
    }
    return true;
}

// XDG_RUNTIME_DIR counts only when it is an absolute path to a folder of the user's own that
// nobody else can enter; otherwise the private fallback is used.
bool UsableRuntimeDir(const char* dir) {
    if (dir == nullptr || dir[0] != '/')
        return false;
    struct stat st {};
    if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool Empty(const char* s) {
    return s == nullptr || *s == '\0';
}

// --- object files ---------------------------------------------------------------------------

std::atomic<unsigned> g_tempCounter{0};

mode_t ModeOf(const NerNamedObjectRule* rule) {
    uint32_t mode = rule ? rule->nFileMode : kNerNamedObjectFileMode;
    return static_cast<mode_t>(mode & 0666);
}

// Opens an object's file read-write, for an existing object or a new one. A new file is filled
// under a temporary name and then linked to its real name, so that nobody ever opens a file
// that is half made; 'fill' prepares it. The file is opened without O_CREAT on the real name,
// because the kernel refuses O_CREAT on another user's file in a sticky shared folder.
int OpenObjectFile(std::u16string_view name, char kind, bool bOpenOnly, mode_t mode, bool& bCreated,
                   const std::function<bool(int fd)>& fill) {
    bool bGlobal = false;
    std::string fileName;
    if (!NerNamedObjectFileName(name, kind, bGlobal, fileName))
        return -1;
    std::string folder;
    if (!NerNamedObjectScope(bGlobal, folder))
        return -1;
    int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) {
        FailErrno(errno, NerErrnoObject::Folder);
        return -1;
    }
    int result = -1;
    for (int attempt = 0; attempt < 16 && result < 0; ++attempt) {
        int fd = ::openat(dirfd, fileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                Fail(ERROR_INVALID_HANDLE);
                break;
            }
            bCreated = false;
            result = fd;
            break;
        }
        if (errno != ENOENT) {
            FailErrno(errno, NerErrnoObject::File);
            break;
        }
        if (bOpenOnly) {
            Fail(ERROR_FILE_NOT_FOUND);
            break;
        }
        // '~' never appears in an escaped name, so a temporary file cannot take a real name.
        std::string temp = "~" + std::to_string(::getpid()) + "-" + std::to_string(NerPlatformThreadId()) +
                           "-" + std::to_string(g_tempCounter.fetch_add(1));
        int tfd = ::openat(dirfd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (tfd < 0) {
            FailErrno(errno, NerErrnoObject::File);
            break;
        }
        bool ok = ::fchmod(tfd, mode) == 0;
        if (!ok)
            NerSetLastErrno(errno, NerErrnoObject::File);
        ok = ok && fill(tfd);
        if (ok && ::linkat(dirfd, temp.c_str(), dirfd, fileName.c_str(), 0) == 0) {
            ::unlinkat(dirfd, temp.c_str(), 0);
            bCreated = true;
            result = tfd;
            break;
        }
        int err = errno;
        ::unlinkat(dirfd, temp.c_str(), 0);
        ::close(tfd);
        if (!ok)
            break;
        if (err != EEXIST) {
            FailErrno(err, NerErrnoObject::File);
            break;
        }
        // Another process published the name first: open its object.
    }
    if (result < 0 && NerGetLastError() == ERROR_SUCCESS)
        Fail(ERROR_SHARING_VIOLATION);
    ::close(dirfd);
    return result;
}

bool Flock(int fd, int op) {
    while (::flock(fd, op) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Milliseconds left until a deadline; INFINITE stays INFINITE.
DWORD Remaining(DWORD dwMilliseconds, Clock::time_point start) {
    if (dwMilliseconds == INFINITE)
        return INFINITE;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return spent >= dwMilliseconds ? 0 : static_cast<DWORD>(dwMilliseconds - spent);
}

// --- mutexes --------------------------------------------------------------------------------

constexpr uint32_t kMutexMagic = 0x4B524D58;  // "KRMX"
constexpr uint32_t kEventMagic = 0x4B524556;  // "KREV"
constexpr uint32_t kMemoryMagic = 0x4B52534D; // "KRSM"

// The process's side of one kernel mutex, shared by all handles of the process to it.
struct MutexEntry {
    std::string key;
    int fd = -1; // the object's file; -1 for a mutex of this process alone
    int refs = 0;
    std::mutex lock;
    std::condition_variable freed;
    DWORD owner = 0;   // the holding thread, 0 for none
    int depth = 0;     // its levels
    bool busy = false; // a thread of the process holds the file lock or is taking it
};

struct MutexHandle {
    uint32_t magic = kMutexMagic;
    MutexEntry* entry = nullptr;
};

// Kept for the process's life: handles may be closed from static destructors.
std::mutex& TableLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::string, MutexEntry*>& Table() {
    static auto* t = new std::map<std::string, MutexEntry*>;
    return *t;
}

MutexHandle* AsMutex(HANDLE h) {
    auto* p = static_cast<MutexHandle*>(h);
    if (p == nullptr || h == INVALID_HANDLE_VALUE || p->magic != kMutexMagic) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return p;
}

// The mark a holder leaves in the file: process and thread id. A taker that finds one knows
// that the last holder ended without giving the mutex back.
struct HolderMark {
    uint32_t pid;
    uint32_t tid;
};

// Takes the other processes' side of the mutex within the time. The file lock has no time-out
// of its own, so a limited wait tries it at growing intervals of at most 10 ms.
DWORD TakeFileLock(int fd, DWORD dwMilliseconds) {
    if (dwMilliseconds == INFINITE)
        return Flock(fd, LOCK_EX) ? WAIT_OBJECT_0 : WAIT_FAILED;
    auto start = Clock::now();
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return WAIT_OBJECT_0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return WAIT_FAILED;
        DWORD left = Remaining(dwMilliseconds, start);
        if (left == 0)
            return WAIT_TIMEOUT;
        auto wait = std::min<std::chrono::microseconds>(pause, std::chrono::milliseconds(left));
        std::this_thread::sleep_for(wait);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

// --- events ---------------------------------------------------------------------------------

// The shared state of a named event, the whole content of its file.
struct EventState {
    uint32_t magic;
    uint32_t manual;
    uint32_t signalled; // accessed atomically; the futex word
    uint32_t reserved;
};

struct EventHandle {
    uint32_t magic = kEventMagic;
    bool manual = false;
    int fd = -1;                 // eventfd, or the named event's file
    EventState* state = nullptr; // the mapped state of a named event
};

EventHandle* AsEvent(HANDLE h) {
    auto* p = static_cast<EventHandle*>(h);
    if (p == nullptr || h == INVALID_HANDLE_VALUE || p->magic != kEventMagic) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return p;
}

long Futex(uint32_t* word, int op, uint32_t value, const struct timespec* timeout) {
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// Takes the signal of an unnamed automatic event: the read empties the counter, and only one
// of several woken waiters gets a value.
bool ConsumeEventFd(int fd) {
    uint64_t value = 0;
    return ::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool TryNamedEvent(EventHandle* e) {
    if (e->manual)
        return __atomic_load_n(&e->state->signalled, __ATOMIC_ACQUIRE) != 0;
    uint32_t expected = 1;
    return __atomic_compare_exchange_n(&e->state->signalled, &expected, 0u, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

DWORD WaitNamedEvent(EventHandle* e, DWORD dwMilliseconds) {
    auto start = Clock::now();
    for (;;) {
        if (TryNamedEvent(e))
            return WAIT_OBJECT_0;
        DWORD left = Remaining(dwMilliseconds, start);
        if (left == 0)
            return WAIT_TIMEOUT;
        struct timespec ts {};
        ts.tv_sec = left / 1000;
        ts.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
        // Not the private form: the word lives in a mapping other processes share.
        if (Futex(&e->state->signalled, FUTEX_WAIT, 0, left == INFINITE ? nullptr : &ts) != 0 &&
            errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
            NerSetLastErrno(errno);
            return WAIT_FAILED;
        }
    }
}

// --- shared memory --------------------------------------------------------------------------

struct MemoryHandle {
    uint32_t magic = kMemoryMagic;
    int fd = -1;
};

MemoryHandle* AsMemory(HANDLE h) {
    auto* p = static_cast<MemoryHandle*>(h);
    if (p == nullptr || h == INVALID_HANDLE_VALUE || p->magic != kMemoryMagic) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return p;
}

// An object file that nobody holds open is left over from users that are gone: the caller
// that gets the exclusive lock on it may start it afresh (restart, run while the lock keeps
// others from joining half way; null: a left-over file counts as no object at all). Ends
// holding the shared lock that marks this process as a user. bStale tells whether the file was
// left over.
bool JoinObjectFile(int fd, bool& bStale, const std::function<bool(int fd)>& restart) {
    bStale = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!bStale && errno != EWOULDBLOCK)
        return FailErrno(errno);
    if (bStale && !restart) {
        ::flock(fd, LOCK_UN);
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    if (bStale && !restart(fd)) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    if (!Flock(fd, LOCK_SH))
        return FailErrno(errno);
    return true;
}

} // namespace

// --- scopes and names -------------------------------------------------------------------------

bool NerNamedObjectScope(bool bGlobal, const char* platformRoot, const char* xdgRuntimeDir,
                         const char* unitRuntimeDir, const char* fallbackBase, std::string& folder) {
    NerSetLastError(ERROR_SUCCESS);
    std::string uid = std::to_string(::geteuid());
    if (!Empty(platformRoot)) {
        std::string root = platformRoot;
        if (!MakeFolder(root + "/run", 0755))
            return false;
        if (bGlobal) {
            folder = root + "/run/korvelan";
            return MakeFolder(folder, 01777) && CheckScopeFolder(folder, true, true);
        }
        if (!MakeFolder(root + "/run/user", 0755) || !MakeFolder(root + "/run/user/" + uid, 0700))
            return false;
        folder = root + "/run/user/" + uid + "/korvelan";
        return MakeFolder(folder, 0700) && CheckScopeFolder(folder, false, true);
    }
    if (bGlobal) {
        folder = "/run/korvelan";
        // Only root may make the system scope; for everyone else it is there or it is not.
        if (::geteuid() == 0 && !MakeFolder(folder, 01777))
            return false;
        return CheckScopeFolder(folder, true, false);
    }
    if (UsableRuntimeDir(xdgRuntimeDir)) {
        folder = std::string(xdgRuntimeDir) + "/korvelan";
    } else if (::geteuid() == 0) {
        // Any user could make root's folder in /tmp first; root's own lives under /run.
        std::string base;
        if (!NerRootRuntimeFolder(nullptr, unitRuntimeDir, base))
            return false;
        folder = base + "/korvelan";
    } else {
        folder = std::string(Empty(fallbackBase) ? "/tmp" : fallbackBase) + "/korvelan-" + uid;
    }
    return MakeFolder(folder, 0700) && CheckScopeFolder(folder, false, true);
}

bool NerNamedObjectScope(bool bGlobal, std::string& folder) {
    return NerNamedObjectScope(bGlobal, std::getenv("KR_PLATFORM_ROOT"), std::getenv("XDG_RUNTIME_DIR"),
                               std::getenv("RUNTIME_DIRECTORY"), "/tmp", folder);
}

bool NerNamedObjectFileName(std::u16string_view name, char kind, bool& bGlobal, std::string& fileName) {
    auto hasPrefix = [&name](std::u16string_view prefix) {
        if (name.size() < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            char16_t c = name[i];
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    bGlobal = false;
    std::u16string_view rest = name;
    if (hasPrefix(u"global\\")) {
        bGlobal = true;
        rest = name.substr(7);
    } else if (hasPrefix(u"local\\")) {
        rest = name.substr(6);
    }
    if (rest.empty())
        return Fail(ERROR_INVALID_PARAMETER);
    // Only letters, digits and "._-" stand for themselves; every other byte, "/" and "%"
    // among them, becomes %XX, so the name is one plain file name inside the scope.
    std::string bytes = NerPathToBytes(rest);
    std::string escaped;
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '_' || c == '-') {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    if (escaped.size() <= kMaxEscapedName) {
        fileName = std::string(1, kind) + "-" + escaped;
        return true;
    }
    // "#" after the kind marks a hashed name; an escaped one always has "-" there.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    fileName = std::string(1, kind) + "#";
    for (unsigned char c : digest) {
        fileName += hex[c >> 4];
        fileName += hex[c & 15];
    }
    return true;
}

// --- mutexes ----------------------------------------------------------------------------------

HANDLE NerCreateNamedMutex(std::u16string_view name, const NerNamedObjectRule* rule, bool* pExisted) {
    NerSetLastError(ERROR_SUCCESS);
    if (pExisted)
        *pExisted = false;
    auto* handle = new MutexHandle;
    if (name.empty()) {
        handle->entry = new MutexEntry;
        handle->entry->refs = 1;
        return handle;
    }
    bool bGlobal = false;
    std::string fileName, folder;
    if (!NerNamedObjectFileName(name, 'm', bGlobal, fileName) || !NerNamedObjectScope(bGlobal, folder)) {
        delete handle;
        return nullptr;
    }
    std::string key = folder + "/" + fileName;
    std::lock_guard<std::mutex> hold(TableLock());
    auto it = Table().find(key);
    if (it != Table().end()) {
        ++it->second->refs;
        handle->entry = it->second;
        if (pExisted)
            *pExisted = true;
        return handle;
    }
    bool bCreated = false;
    int fd = OpenObjectFile(name, 'm', false, ModeOf(rule), bCreated, [](int) { return true; });
    if (fd < 0) {
        delete handle;
        return nullptr;
    }
    auto* entry = new MutexEntry;
    entry->key = key;
    entry->fd = fd;
    entry->refs = 1;
    Table()[key] = entry;
    handle->entry = entry;
    if (pExisted)
        *pExisted = !bCreated;
    return handle;
}

DWORD NerWaitForNamedMutex(HANDLE hMutex, DWORD dwMilliseconds) {
    MutexHandle* h = AsMutex(hMutex);
    if (h == nullptr)
        return WAIT_FAILED;
    MutexEntry* e = h->entry;
    DWORD me = NerPlatformThreadId();
    auto start = Clock::now();
    {
        std::unique_lock<std::mutex> hold(e->lock);
        if (e->owner == me) {
            ++e->depth;
            return WAIT_OBJECT_0;
        }
        auto isFree = [e] { return !e->busy; };
        if (dwMilliseconds == INFINITE)
            e->freed.wait(hold, isFree);
        else if (!e->freed.wait_until(hold, start + std::chrono::milliseconds(dwMilliseconds), isFree))
            return WAIT_TIMEOUT;
        e->busy = true;
    }
    DWORD result = WAIT_OBJECT_0;
    if (e->fd >= 0) {
        result = TakeFileLock(e->fd, Remaining(dwMilliseconds, start));
        if (result == WAIT_FAILED)
            NerSetLastErrno(errno);
        if (result == WAIT_OBJECT_0) {
            HolderMark mark{};
            if (::pread(e->fd, &mark, sizeof mark, 0) == static_cast<ssize_t>(sizeof mark) &&
                (mark.pid != 0 || mark.tid != 0))
                result = WAIT_ABANDONED;
            mark = {NerPlatformProcessId(), me};
            if (::pwrite(e->fd, &mark, sizeof mark, 0) != static_cast<ssize_t>(sizeof mark)) {
                NerSetLastErrno(errno);
                ::flock(e->fd, LOCK_UN);
                result = WAIT_FAILED;
            }
        }
    }
    std::lock_guard<std::mutex> hold(e->lock);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        e->owner = me;
        e->depth = 1;
    } else {
        e->busy = false;
        e->freed.notify_one();
    }
    return result;
}

bool NerReleaseNamedMutex(HANDLE hMutex) {
    MutexHandle* h = AsMutex(hMutex);
    if (h == nullptr)
        return false;
    MutexEntry* e = h->entry;
    std::lock_guard<std::mutex> hold(e->lock);
    if (e->owner != NerPlatformThreadId() || e->depth <= 0)
        return Fail(ERROR_NOT_OWNER);
    if (--e->depth > 0)
        return true;
    bool ok = true;
    if (e->fd >= 0) {
        // The mark goes before the lock, so a taker never finds the mark of a holder that gave
        // the mutex back.
        HolderMark none{};
        if (::pwrite(e->fd, &none, sizeof none, 0) != static_cast<ssize_t>(sizeof none))
            ok = FailErrno(errno);
        if (!Flock(e->fd, LOCK_UN))
            ok = FailErrno(errno);
    }
    e->owner = 0;
    e->busy = false;
    e->freed.notify_one();
    return ok;
}

bool NerCloseNamedMutex(HANDLE hMutex) {
    MutexHandle* h = AsMutex(hMutex);
    if (h == nullptr)
        return false;
    MutexEntry* e = h->entry;
    h->magic = 0;
    delete h;
    std::lock_guard<std::mutex> hold(TableLock());
    if (--e->refs > 0)
        return true;
    if (!e->key.empty())
        Table().erase(e->key);
    // A mark still in the file tells the next taker that this holder is gone.
    if (e->fd >= 0)
        ::close(e->fd);
    delete e;
    return true;
}

// --- events -------------------------------------------------------------------------------------

HANDLE NerCreateEventObject(std::u16string_view name, bool bManualReset, bool bInitialState,
                            const NerNamedObjectRule* rule, bool* pExisted) {
    NerSetLastError(ERROR_SUCCESS);
    if (pExisted)
        *pExisted = false;
    auto* e = new EventHandle;
    e->manual = bManualReset;
    if (name.empty()) {
        e->fd = ::eventfd(bInitialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (e->fd < 0) {
            NerSetLastErrno(errno);
            delete e;
            return nullptr;
        }
        return e;
    }
    const EventState fresh{kEventMagic, bManualReset ? 1u : 0u, bInitialState ? 1u : 0u, 0};
    auto write = [&fresh](int fd) {
        if (::ftruncate(fd, sizeof fresh) != 0 ||
            ::pwrite(fd, &fresh, sizeof fresh, 0) != static_cast<ssize_t>(sizeof fresh))
            return FailErrno(errno);
        return true;
    };
    auto fill = [&write](int fd) { return write(fd) && (Flock(fd, LOCK_SH) || FailErrno(errno)); };
    bool bCreated = false;
    int fd = OpenObjectFile(name, 'e', false, ModeOf(rule), bCreated, fill);
    if (fd < 0) {
        delete e;
        return nullptr;
    }
    e->fd = fd;
    bool bStale = false;
    if (!bCreated && !JoinObjectFile(fd, bStale, write)) {
        NerCloseEventObject(e);
        return nullptr;
    }
    struct stat st {};
    void* view = MAP_FAILED;
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(EventState)))
        NerSetLastError(ERROR_INVALID_HANDLE);
    else if ((view = ::mmap(nullptr, sizeof(EventState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) ==
             MAP_FAILED)
        NerSetLastErrno(errno);
    else
        e->state = static_cast<EventState*>(view);
    if (e->state == nullptr || e->state->magic != kEventMagic) {
        if (e->state != nullptr)
            NerSetLastError(ERROR_INVALID_HANDLE);
        NerCloseEventObject(e);
        return nullptr;
    }
    e->manual = e->state->manual != 0;
    if (pExisted)
        *pExisted = !bCreated && !bStale;
    return e;
}

bool NerSetEventObject(HANDLE hEvent) {
    EventHandle* e = AsEvent(hEvent);
    if (e == nullptr)
        return false;
    if (e->state == nullptr) {
        uint64_t one = 1;
        // A full counter is still signalled: nothing to add.
        if (::write(e->fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one) && errno != EAGAIN)
            return FailErrno(errno);
        return true;
    }
    __atomic_store_n(&e->state->signalled, 1u, __ATOMIC_RELEASE);
    if (Futex(&e->state->signalled, FUTEX_WAKE, e->manual ? INT_MAX : 1, nullptr) < 0)
        return FailErrno(errno);
    return true;
}

bool NerResetEventObject(HANDLE hEvent) {
    EventHandle* e = AsEvent(hEvent);
    if (e == nullptr)
        return false;
    if (e->state == nullptr) {
        uint64_t value = 0;
        if (::read(e->fd, &value, sizeof value) < 0 && errno != EAGAIN)
            return FailErrno(errno);
        return true;
    }
    __atomic_store_n(&e->state->signalled, 0u, __ATOMIC_RELEASE);
    return true;
}

DWORD NerWaitForEventObject(HANDLE hEvent, DWORD dwMilliseconds) {
    EventHandle* e = AsEvent(hEvent);
    if (e == nullptr)
        return WAIT_FAILED;
    if (e->state != nullptr)
        return WaitNamedEvent(e, dwMilliseconds);
    HANDLE one[1] = {hEvent};
    return NerWaitForAnyEventObject(one, 1, dwMilliseconds);
}

DWORD NerWaitForAnyEventObject(const HANDLE* phEvents, DWORD nCount, DWORD dwMilliseconds) {
    if (phEvents == nullptr || nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    EventHandle* events[MAXIMUM_WAIT_OBJECTS];
    struct pollfd fds[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) {
        events[i] = AsEvent(phEvents[i]);
        if (events[i] == nullptr)
            return WAIT_FAILED;
        if (events[i]->state != nullptr) {
            NerSetLastError(ERROR_NOT_SUPPORTED);
            return WAIT_FAILED;
        }
        fds[i] = {events[i]->fd, POLLIN, 0};
    }
    auto start = Clock::now();
    for (;;) {
        DWORD left = Remaining(dwMilliseconds, start);
        int timeout = left == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(left, INT_MAX));
        int n = ::poll(fds, nCount, timeout);
        if (n < 0 && errno != EINTR) {
            NerSetLastErrno(errno);
            return WAIT_FAILED;
        }
        for (DWORD i = 0; n > 0 && i < nCount; ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            // A manual event stays signalled; an automatic one belongs to the waiter whose
            // read empties it, and another waiter may have been first.
            if (events[i]->manual || ConsumeEventFd(events[i]->fd))
                return WAIT_OBJECT_0 + i;
        }
        if (n == 0 || Remaining(dwMilliseconds, start) == 0)
            return WAIT_TIMEOUT;
    }
}

bool NerCloseEventObject(HANDLE hEvent) {
    EventHandle* e = AsEvent(hEvent);
    if (e == nullptr)
        return false;
    if (e->state != nullptr)
        ::munmap(e->state, sizeof(EventState));
    if (e->fd >= 0)
        ::close(e->fd);
    e->magic = 0;
    delete e;
    return true;
}

// --- shared memory --------------------------------------------------------------------------------

HANDLE NerCreateSharedMemory(std::u16string_view name, uint64_t nSize, const NerNamedObjectRule* rule,
                             bool* pExisted) {
    NerSetLastError(ERROR_SUCCESS);
    if (pExisted)
        *pExisted = false;
    if (name.empty() || nSize == 0 || nSize > static_cast<uint64_t>(INT64_MAX)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto fill = [nSize](int fd) {
        if (::ftruncate(fd, static_cast<off_t>(nSize)) != 0 || !Flock(fd, LOCK_SH))
            return FailErrno(errno);
        return true;
    };
    bool bCreated = false;
    int fd = OpenObjectFile(name, 's', false, ModeOf(rule), bCreated, fill);
    if (fd < 0)
        return nullptr;
    // Left over by users that are gone: a new block, from zeros.
    auto restart = [nSize](int fd) {
        if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(nSize)) != 0)
            return FailErrno(errno);
        return true;
    };
    bool bStale = false;
    if (!bCreated && !JoinObjectFile(fd, bStale, restart)) {
        ::close(fd);
        return nullptr;
    }
    if (pExisted)
        *pExisted = !bCreated && !bStale;
    auto* h = new MemoryHandle;
    h->fd = fd;
    return h;
}

HANDLE NerOpenSharedMemory(std::u16string_view name) {
    NerSetLastError(ERROR_SUCCESS);
    if (name.empty()) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool bCreated = false;
    int fd = OpenObjectFile(name, 's', true, 0, bCreated, [](int) { return true; });
    if (fd < 0)
        return nullptr;
    // A block nobody holds no longer exists.
    bool bStale = false;
    if (!JoinObjectFile(fd, bStale, nullptr)) {
        ::close(fd);
        return nullptr;
    }
    auto* h = new MemoryHandle;
    h->fd = fd;
    return h;
}

void* NerMapSharedMemory(HANDLE hMemory, uint64_t* pRegionSize) {
    MemoryHandle* h = AsMemory(hMemory);
    if (h == nullptr)
        return nullptr;
    struct stat st {};
    if (::fstat(h->fd, &st) != 0) {
        NerSetLastErrno(errno);
        return nullptr;
    }
    if (st.st_size <= 0) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    uint64_t region = (static_cast<uint64_t>(st.st_size) + page - 1) / page * page;
    void* view = ::mmap(nullptr, region, PROT_READ | PROT_WRITE, MAP_SHARED, h->fd, 0);
    if (view == MAP_FAILED) {
        NerSetLastErrno(errno);
        return nullptr;
    }
    if (pRegionSize)
        *pRegionSize = region;
    return view;
}

bool NerUnmapSharedMemory(void* pView, uint64_t nRegionSize) {
    if (pView == nullptr || nRegionSize == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (::munmap(pView, nRegionSize) != 0)
        return FailErrno(errno);
    return true;
}

bool NerCloseSharedMemory(HANDLE hMemory) {
    MemoryHandle* h = AsMemory(hMemory);
    if (h == nullptr)
        return false;
    ::close(h->fd);
    h->magic = 0;
    delete h;
    return true;
}
