#include "platform/namedobj.h"

#include "platform/atomicfile.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/random.h>
#include <sys/shm.h>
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
#include <vector>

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

bool ScopeFolder(bool bGlobal, const char* platformRoot, const char* xdgRuntimeDir, const char* unitRuntimeDir,
                 const char* fallbackBase, bool bMake, std::string& folder);

// --- object files ---------------------------------------------------------------------------

std::atomic<NerNamedObjectTempNamer> g_tempNamer{nullptr};

// Tries at a random temporary name before giving up: each clash is a name someone else took.
constexpr int kTempNameTries = 16;

mode_t ModeOf(const NerNamedObjectRule* rule) {
    uint32_t mode = rule ? rule->nFileMode : kNerNamedObjectPrivateMode;
    // The creator keeps its own use whatever the rule says.
    return static_cast<mode_t>((mode & 0666) | 0600);
}

uid_t CurrentFsuid() {
    // An id the kernel refuses leaves the value as it is and returns it: the way to read it.
    return static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
}

// A file found under an object's name is used only as a plain file with that one name, owned by
// root or by the caller (its effective or, when impersonating, its file-system uid). Anything
// else was put there by someone else: a file another user made first to watch or hold the
// object, or a second name of a file that is not an object at all.
bool TrustedObjectFile(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0)
        return FailErrno(errno, NerErrnoObject::File);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        return Fail(ERROR_ACCESS_DENIED);
    if (st.st_uid != 0 && st.st_uid != ::geteuid() && st.st_uid != CurrentFsuid())
        return Fail(ERROR_ACCESS_DENIED);
    return true;
}

std::string RandomTempName() {
    unsigned char bytes[16];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes))
        return std::string();
    static const char hex[] = "0123456789abcdef";
    // '~' never appears in an escaped name, so a temporary file cannot take a real name.
    std::string name = "~";
    for (unsigned char c : bytes) {
        name += hex[c >> 4];
        name += hex[c & 15];
    }
    return name;
}

// A new file for an object, not yet under its name, so that nobody ever opens one half made.
// Unnamed (O_TMPFILE) where the file system has that; else under a random name nobody can
// guess, made exclusively, a name that exists already passed over for the next. tempName is
// the name, empty for an unnamed file.
int NewObjectFile(int dirfd, std::string& tempName) {
    tempName.clear();
    NerNamedObjectTempNamer namer = g_tempNamer.load();
    if (namer == nullptr) {
        int fd = ::openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        // Kernels and file systems without it say so in one of these ways.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            FailErrno(errno, NerErrnoObject::File);
            return -1;
        }
    }
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        tempName = namer ? namer() : RandomTempName();
        if (tempName.empty() || tempName.find('/') != std::string::npos) {
            Fail(ERROR_INTERNAL_ERROR);
            return -1;
        }
        int fd = ::openat(dirfd, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            FailErrno(errno, NerErrnoObject::File);
            return -1;
        }
    }
    tempName.clear();
    Fail(ERROR_FILE_EXISTS);
    return -1;
}

// Puts a finished new file under the object's name, never over an existing one: 0, or the
// errno (EEXIST when another process published the name first).
int PublishObjectFile(int dirfd, int fd, const std::string& tempName, const std::string& fileName) {
    if (!tempName.empty()) {
        int err = ::linkat(dirfd, tempName.c_str(), dirfd, fileName.c_str(), 0) == 0 ? 0 : errno;
        ::unlinkat(dirfd, tempName.c_str(), 0);
        return err;
    }
    return NerLinkUnnamedFile(fd, dirfd, fileName.c_str());
}

// Opens an object's file read-write, for an existing object or a new one; 'fill' prepares a
// new one before it gets its name. The real name is opened without O_CREAT, because the kernel
// refuses O_CREAT on another user's file in a sticky shared folder, and never through a link.
// st receives what fstat says of the file.
int OpenObjectFile(std::u16string_view name, char kind, bool bOpenOnly, mode_t mode, bool& bCreated,
                   struct stat& st, const std::function<bool(int fd)>& fill) {
    bool bGlobal = false;
    std::string fileName;
    if (!NerNamedObjectFileName(name, kind, bGlobal, fileName))
        return -1;
    std::string folder;
    if (!ScopeFolder(bGlobal, std::getenv("KR_PLATFORM_ROOT"), std::getenv("XDG_RUNTIME_DIR"),
                     std::getenv("RUNTIME_DIRECTORY"), "/tmp", !bOpenOnly, folder)) {
        // A scope never made holds no object.
        const DWORD err = NerGetLastError();
        if (bOpenOnly && (err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND))
            Fail(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) {
        FailErrno(errno, NerErrnoObject::Folder);
        return -1;
    }
    int result = -1;
    for (int attempt = 0; attempt < 16 && result < 0; ++attempt) {
        // O_NONBLOCK: a FIFO planted under the name must not hold the open.
        int fd = ::openat(dirfd, fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            if (!TrustedObjectFile(fd, st)) {
                ::close(fd);
                break;
            }
            bCreated = false;
            result = fd;
            break;
        }
        if (errno == ELOOP) {
            // A link under an object's name is someone else's doing; it is never followed.
            Fail(ERROR_ACCESS_DENIED);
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
        std::string temp;
        int tfd = NewObjectFile(dirfd, temp);
        if (tfd < 0)
            break;
        // The mode comes last: until then nobody but the creator may open a named temporary file.
        bool ok = fill(tfd);
        if (ok && ::fchmod(tfd, mode) != 0)
            ok = FailErrno(errno, NerErrnoObject::File);
        int err = ok ? PublishObjectFile(dirfd, tfd, temp, fileName) : 0;
        if (!ok && !temp.empty())
            ::unlinkat(dirfd, temp.c_str(), 0);
        if (ok && err == 0 && ::fstat(tfd, &st) == 0) {
            bCreated = true;
            result = tfd;
            break;
        }
        if (ok && err == 0)
            err = errno;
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
    DWORD owner = 0;        // the holding thread, 0 for none
    int depth = 0;          // its levels
    bool busy = false;      // a thread of the process holds the file lock or is taking it
    bool abandoned = false; // a mutex of this process alone whose holder thread ended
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

std::atomic<uint64_t> g_unnamedCount{0};

// The mutexes the calling thread holds, by their key in the table. A thread that ends holding
// a mutex abandons it, as a process that ends does: the next taker gets WAIT_ABANDONED.
struct HeldMutexes {
    std::vector<std::string> keys;
    ~HeldMutexes();
};
thread_local HeldMutexes t_held;

void Forget(std::vector<std::string>& keys, const std::string& key) {
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        if (*it == key) {
            keys.erase(it);
            return;
        }
    }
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

HeldMutexes::~HeldMutexes() {
    if (keys.empty())
        return;
    DWORD me = NerPlatformThreadId();
    // The table's lock keeps every entry found alive while it is given up here; a key whose
    // mutex was closed meanwhile finds nothing, or an entry that another thread owns.
    std::lock_guard<std::mutex> table(TableLock());
    for (const std::string& key : keys) {
        auto it = Table().find(key);
        if (it == Table().end())
            continue;
        MutexEntry* e = it->second;
        std::lock_guard<std::mutex> hold(e->lock);
        if (e->owner != me)
            continue;
        // The holder's mark stays in the file for the next taker to find.
        if (e->fd >= 0)
            Flock(e->fd, LOCK_UN);
        else
            e->abandoned = true;
        e->owner = 0;
        e->depth = 0;
        e->busy = false;
        e->freed.notify_one();
    }
}

// --- memory that processes share -----------------------------------------------------------

// Events and shared memory keep their state in a System V segment, not in the object's file:
// another user allowed to write that file could shorten it under a mapping, and each process
// that touched the lost pages would die of SIGBUS. A segment's size is fixed when it is made,
// its mode is the object's, and only its maker or root can change or remove it. The maker
// marks it for removal as soon as it has attached it, so the kernel frees it when the last
// process detaches, also after a crash; the object's file names it for the others.
constexpr uint32_t kSegmentMagic = 0x4B525347; // "KRSG"

// The whole content of an event's or a block's file.
struct SegmentRecord {
    uint32_t magic;
    uint32_t kind; // 'e' or 's'
    int32_t id;
    uint32_t reserved;
};

// One handle's attachment, which also keeps the segment alive while the handle lives.
struct Segment {
    int id = -1;
    void* view = nullptr;
    uint64_t size = 0; // as the kernel keeps it
};

void DropSegment(Segment& seg) {
    if (seg.view != nullptr)
        ::shmdt(seg.view);
    seg = Segment{};
}

bool MakeSegment(uint64_t size, mode_t mode, Segment& seg) {
    DropSegment(seg);
    int id = ::shmget(IPC_PRIVATE, static_cast<size_t>(size), IPC_CREAT | IPC_EXCL | (mode & 0666));
    if (id < 0)
        return FailErrno(errno == EINVAL ? ENOMEM : errno);
    void* view = ::shmat(id, nullptr, 0);
    int err = errno;
    ::shmctl(id, IPC_RMID, nullptr);
    if (view == reinterpret_cast<void*>(-1))
        return FailErrno(err);
    seg = {id, view, size};
    return true;
}

// Makes a segment for the object whose file is open and names it there; a new segment is zeros.
bool MakeObjectSegment(int fd, char kind, uint64_t size, mode_t mode, Segment& seg) {
    if (!MakeSegment(size, mode, seg))
        return false;
    const SegmentRecord record{kSegmentMagic, static_cast<uint32_t>(kind), seg.id, 0};
    if (::ftruncate(fd, sizeof record) != 0 ||
        ::pwrite(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) {
        int err = errno;
        DropSegment(seg);
        return FailErrno(err);
    }
    return true;
}

enum class Attach { Done, Gone, Refused };

// Attaches the segment that the object's file names, when it is one that someone allowed to
// write the file made for it: its mode is the file's, and unless others may write the file its
// maker is the file's owner or root. Gone: the segment no longer exists.
Attach AttachObjectSegment(int fd, const struct stat& st, char kind, Segment& seg) {
    SegmentRecord record{};
    if (::pread(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record) ||
        record.magic != kSegmentMagic || record.kind != static_cast<uint32_t>(kind) || record.id < 0) {
        Fail(ERROR_INVALID_HANDLE);
        return Attach::Refused;
    }
    void* view = ::shmat(record.id, nullptr, 0);
    if (view == reinterpret_cast<void*>(-1)) {
        if (errno == EINVAL || errno == EIDRM)
            return Attach::Gone;
        FailErrno(errno);
        return Attach::Refused;
    }
    struct shmid_ds ds {};
    const mode_t fileMode = st.st_mode & 0777;
    bool fits =
        ::shmctl(record.id, IPC_STAT, &ds) == 0 && (ds.shm_perm.mode & 0777) == fileMode &&
        ds.shm_segsz > 0 &&
        ((fileMode & (S_IWGRP | S_IWOTH)) != 0 || ds.shm_perm.cuid == st.st_uid || ds.shm_perm.cuid == 0);
    if (!fits) {
        ::shmdt(view);
        Fail(ERROR_INVALID_HANDLE);
        return Attach::Refused;
    }
    DropSegment(seg);
    seg = {record.id, view, static_cast<uint64_t>(ds.shm_segsz)};
    return Attach::Done;
}

// How long joining an object may wait for a file lock held by someone else: a user who may
// read the file can take its lock and keep it.
constexpr DWORD kJoinWaitMilliseconds = 2000;

// Joins the object whose file is open: ends holding the shared lock that marks this process as
// a user, attached to its segment. A file nobody holds is left over from users that are gone:
// with 'restart' the caller makes a new segment for it under the exclusive lock (bStale), else
// the object counts as missing. Every wait is bounded: ERROR_TIMEOUT when the file stays locked.
bool JoinObjectFile(int fd, const struct stat& st, char kind, Segment& seg, bool& bStale,
                    const std::function<bool(int fd, Segment& seg)>& restart) {
    auto start = Clock::now();
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (!restart) {
                ::flock(fd, LOCK_UN);
                return Fail(ERROR_FILE_NOT_FOUND);
            }
            if (!restart(fd, seg)) {
                ::flock(fd, LOCK_UN);
                return false;
            }
            // Whoever takes the lock between the two steps of the change restarts it again; the
            // next round attaches to that.
            if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
                bStale = true;
                return true;
            }
            DropSegment(seg);
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            return FailErrno(errno);
        } else if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            Attach attached = AttachObjectSegment(fd, st, kind, seg);
            if (attached == Attach::Done) {
                bStale = false;
                return true;
            }
            ::flock(fd, LOCK_UN);
            if (attached == Attach::Refused)
                return false;
            // Gone: its last user is leaving right now; the next round finds the file free.
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            return FailErrno(errno);
        }
        DWORD left = Remaining(kJoinWaitMilliseconds, start);
        if (left == 0)
            return Fail(ERROR_TIMEOUT);
        std::this_thread::sleep_for(
            std::min<std::chrono::microseconds>(pause, std::chrono::milliseconds(left)));
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

// --- events ---------------------------------------------------------------------------------

// The shared state of a named event, at the start of its segment.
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
    EventState* state = nullptr; // the named event's state, in seg
    Segment seg;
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
        // Not the private form: the word lives in memory other processes share.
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
    Segment seg;
};

MemoryHandle* AsMemory(HANDLE h) {
    auto* p = static_cast<MemoryHandle*>(h);
    if (p == nullptr || h == INVALID_HANDLE_VALUE || p->magic != kMemoryMagic) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return p;
}

} // namespace

// --- scopes and names -------------------------------------------------------------------------

namespace {

// The scope's folder, checked; with bMake the folders on its way are made where they are
// missing. A look for an object that exists needs none made: without its folder the object
// is not there either.
bool ScopeFolder(bool bGlobal, const char* platformRoot, const char* xdgRuntimeDir, const char* unitRuntimeDir,
                 const char* fallbackBase, bool bMake, std::string& folder) {
    auto make = [bMake](const std::string& path, mode_t mode) { return !bMake || MakeFolder(path, mode); };
    NerSetLastError(ERROR_SUCCESS);
    std::string uid = std::to_string(::geteuid());
    if (!Empty(platformRoot)) {
        std::string root = platformRoot;
        if (!make(root + "/run", 0755))
            return false;
        if (bGlobal) {
            folder = root + "/run/korvelan";
            return make(folder, 01777) && CheckScopeFolder(folder, true, true);
        }
        if (!make(root + "/run/user", 0755) || !make(root + "/run/user/" + uid, 0700))
            return false;
        folder = root + "/run/user/" + uid + "/korvelan";
        return make(folder, 0700) && CheckScopeFolder(folder, false, true);
    }
    if (bGlobal) {
        folder = "/run/korvelan";
        // Only root may make the system scope; for everyone else it is there or it is not.
        if (::geteuid() == 0 && !make(folder, 01777))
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
    return make(folder, 0700) && CheckScopeFolder(folder, false, true);
}

} // namespace

bool NerNamedObjectScope(bool bGlobal, const char* platformRoot, const char* xdgRuntimeDir,
                         const char* unitRuntimeDir, const char* fallbackBase, std::string& folder) {
    return ScopeFolder(bGlobal, platformRoot, xdgRuntimeDir, unitRuntimeDir, fallbackBase, true, folder);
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
        // In the table too, under a key no path has, so that a thread that ends holding it
        // abandons it.
        auto* entry = new MutexEntry;
        entry->key = "#" + std::to_string(g_unnamedCount.fetch_add(1));
        entry->refs = 1;
        std::lock_guard<std::mutex> hold(TableLock());
        Table()[entry->key] = entry;
        handle->entry = entry;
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
    struct stat st {};
    int fd = OpenObjectFile(name, 'm', false, ModeOf(rule), bCreated, st, [](int) { return true; });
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
    DWORD result = WAIT_OBJECT_0;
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
        if (e->abandoned) {
            e->abandoned = false;
            result = WAIT_ABANDONED;
        }
    }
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
        t_held.keys.push_back(e->key);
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
    Forget(t_held.keys, e->key);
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
    // A new state, for a new event or one that nobody held any more.
    auto make = [&fresh](int fd, mode_t mode, Segment& seg) {
        if (!MakeObjectSegment(fd, 'e', sizeof fresh, mode, seg))
            return false;
        std::memcpy(seg.view, &fresh, sizeof fresh);
        return true;
    };
    auto fill = [&](int fd) {
        return make(fd, ModeOf(rule), e->seg) && (::flock(fd, LOCK_SH | LOCK_NB) == 0 || FailErrno(errno));
    };
    bool bCreated = false;
    struct stat st {};
    int fd = OpenObjectFile(name, 'e', false, ModeOf(rule), bCreated, st, fill);
    if (fd < 0) {
        DropSegment(e->seg);
        delete e;
        return nullptr;
    }
    e->fd = fd;
    bool bStale = false;
    if (!bCreated) {
        // A segment this call made for a file that another process published first goes again.
        DropSegment(e->seg);
        auto restart = [&](int fd, Segment& seg) { return make(fd, st.st_mode & 0666, seg); };
        if (!JoinObjectFile(fd, st, 'e', e->seg, bStale, restart)) {
            NerCloseEventObject(e);
            return nullptr;
        }
    }
    auto* state = static_cast<EventState*>(e->seg.view);
    // Others allowed to use the event may have written anything into it.
    if (e->seg.size < sizeof(EventState) || __atomic_load_n(&state->magic, __ATOMIC_ACQUIRE) != kEventMagic) {
        NerCloseEventObject(e);
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    e->state = state;
    e->manual = __atomic_load_n(&state->manual, __ATOMIC_RELAXED) != 0;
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

int NerEventObjectPollFd(HANDLE hEvent) {
    EventHandle* e = AsEvent(hEvent);
    if (e == nullptr || e->state != nullptr)
        return -1;
    return e->fd;
}

bool NerCloseEventObject(HANDLE hEvent) {
    EventHandle* e = AsEvent(hEvent);
    if (e == nullptr)
        return false;
    // Detached before the file lock goes, so a joiner that finds the file free never attaches
    // to a segment on its way out.
    DropSegment(e->seg);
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
    auto* h = new MemoryHandle;
    auto fill = [&](int fd) {
        return MakeObjectSegment(fd, 's', nSize, ModeOf(rule), h->seg) &&
               (::flock(fd, LOCK_SH | LOCK_NB) == 0 || FailErrno(errno));
    };
    bool bCreated = false;
    struct stat st {};
    h->fd = OpenObjectFile(name, 's', false, ModeOf(rule), bCreated, st, fill);
    bool bStale = false;
    if (h->fd >= 0 && !bCreated) {
        DropSegment(h->seg);
        // Left over by users that are gone: a new block, from zeros.
        auto restart = [&](int fd, Segment& seg) {
            return MakeObjectSegment(fd, 's', nSize, st.st_mode & 0666, seg);
        };
        if (!JoinObjectFile(h->fd, st, 's', h->seg, bStale, restart)) {
            NerCloseSharedMemory(h);
            return nullptr;
        }
    }
    if (h->fd < 0) {
        DropSegment(h->seg);
        delete h;
        return nullptr;
    }
    if (pExisted)
        *pExisted = !bCreated && !bStale;
    return h;
}

HANDLE NerOpenSharedMemory(std::u16string_view name) {
    NerSetLastError(ERROR_SUCCESS);
    if (name.empty()) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* h = new MemoryHandle;
    bool bCreated = false;
    struct stat st {};
    h->fd = OpenObjectFile(name, 's', true, 0, bCreated, st, [](int) { return true; });
    // A block nobody holds no longer exists.
    bool bStale = false;
    if (h->fd < 0 || !JoinObjectFile(h->fd, st, 's', h->seg, bStale, nullptr)) {
        NerCloseSharedMemory(h);
        return nullptr;
    }
    return h;
}

void* NerMapSharedMemory(HANDLE hMemory, uint64_t* pRegionSize) {
    MemoryHandle* h = AsMemory(hMemory);
    if (h == nullptr)
        return nullptr;
    void* view = ::shmat(h->seg.id, nullptr, 0);
    if (view == reinterpret_cast<void*>(-1)) {
        NerSetLastErrno(errno);
        return nullptr;
    }
    uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    if (pRegionSize)
        *pRegionSize = (h->seg.size + page - 1) / page * page;
    return view;
}

bool NerUnmapSharedMemory(void* pView, uint64_t nRegionSize) {
    if (pView == nullptr || nRegionSize == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (::shmdt(pView) != 0)
        return FailErrno(errno);
    return true;
}

bool NerCloseSharedMemory(HANDLE hMemory) {
    MemoryHandle* h = AsMemory(hMemory);
    if (h == nullptr)
        return false;
    // Detached before the file lock goes, as with events.
    DropSegment(h->seg);
    if (h->fd >= 0)
        ::close(h->fd);
    h->magic = 0;
    delete h;
    return true;
}

void NerSetNamedObjectTempNamerForTests(NerNamedObjectTempNamer namer) {
    g_tempNamer.store(namer);
}
