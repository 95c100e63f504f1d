#include "platform/atomicfile.h"

#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <thread>

namespace {

struct HookSlot {
    NerAtomicFileHook hook;
    void* context;
};
std::atomic<HookSlot*> g_hook{nullptr};
HookSlot g_hookSlots[2];
std::atomic<int> g_hookSlotIndex{0};

// The errno the test hook asks the step to report, or 0 for the real step.
int Hooked(NerAtomicFileCall call, const std::string& path) {
    HookSlot* slot = g_hook.load(std::memory_order_acquire);
    if (!slot || !slot->hook)
        return 0;
    return slot->hook(call, path.c_str(), slot->context);
}

// A suffix no other writer guesses: random where the kernel gives it, else the process and a
// counter (O_EXCL still refuses a clash).
std::string UniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[8];
    char text[32];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bytes)) {
        static const char kHex[] = "0123456789abcdef";
        for (size_t i = 0; i < sizeof bytes; ++i) {
            text[2 * i] = kHex[bytes[i] >> 4];
            text[2 * i + 1] = kHex[bytes[i] & 0xF];
        }
        text[2 * sizeof bytes] = '\0';
    } else {
        std::snprintf(text, sizeof text, "%d-%u", static_cast<int>(::getpid()), counter.fetch_add(1));
    }
    return text;
}

int WriteAll(int fd, const char* p, size_t left, size_t& written) {
    written = 0;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        p += n;
        left -= static_cast<size_t>(n);
        written += static_cast<size_t>(n);
    }
    return 0;
}

int Finish(NerAtomicStep step, int err, NerAtomicStep* failedAt) {
    if (failedAt)
        *failedAt = err == 0 ? NerAtomicStep::None : step;
    return err;
}

// The replaced file's permission bits and, where this process may give a file away, its owner
// and group go to the new file. A file another account owns stays with this process's account
// when the kernel refuses the change: the content is written all the same.
int TakeOverReplaced(int fd, const struct stat& old) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && old.st_gid != ::getegid())
            (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    return ::fchmod(fd, old.st_mode & 0777) == 0 ? 0 : errno;
}

} // namespace

void NerSetAtomicFileHookForTests(NerAtomicFileHook hook, void* context) {
    if (!hook) {
        g_hook.store(nullptr, std::memory_order_release);
        return;
    }
    // Two slots let a new hook be filled in while a write on another thread may still read the
    // previous one.
    int index = g_hookSlotIndex.fetch_add(1, std::memory_order_relaxed) & 1;
    g_hookSlots[index] = HookSlot{hook, context};
    g_hook.store(&g_hookSlots[index], std::memory_order_release);
}

int CNerAtomicFile::Begin(const char* path, const NerAtomicWriteOptions& options) {
    Abandon();
    const std::string target = path ? path : "";
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty())
        return EINVAL;
    // The folder part keeps its slash, so "/x" stays in "/".
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    // An O_PATH handle needs no right to read the folder, only to pass through it, as creating a
    // name in it does.
    int folderFd = ::openat(options.dirFd, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return errno;
    const std::string prefix = options.tempPrefix ? options.tempPrefix : "." + name + ".tmp-";
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = prefix + UniqueSuffix();
        fd = ::openat(folderFd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      options.mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        int err = errno;
        ::close(folderFd);
        return err;
    }
    if (options.exactMode && ::fchmod(fd, options.mode) != 0) {
        int err = errno;
        ::close(fd);
        ::unlinkat(folderFd, temp.c_str(), 0);
        ::close(folderFd);
        return err;
    }
    m_folderFd = folderFd;
    m_fd = fd;
    m_path = target;
    m_name = name;
    m_temp = temp;
    m_noReplace = options.noReplace;
    m_likeReplaced = options.likeReplaced;
    return 0;
}

int CNerAtomicFile::Write(const void* data, size_t size, size_t* written) {
    size_t done = 0;
    int err = m_fd < 0 ? EBADF : Hooked(NerAtomicFileCall::Write, m_path);
    if (err == 0)
        err = WriteAll(m_fd, static_cast<const char*>(data), size, done);
    if (written)
        *written = done;
    return err;
}

int CNerAtomicFile::Commit(NerAtomicStep* failedAt) {
    if (m_fd < 0)
        return Finish(NerAtomicStep::Write, EBADF, failedAt);
    int err = 0;
    struct stat old {};
    if (m_likeReplaced && ::fstatat(m_folderFd, m_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode))
        err = TakeOverReplaced(m_fd, old);
    // The content must be on the disk before the name points at it, or a crash right after the
    // rename could leave the name with an empty or partial file.
    if (err == 0)
        err = Hooked(NerAtomicFileCall::Sync, m_path);
    if (err == 0 && ::fsync(m_fd) != 0)
        err = errno;
    if (::close(m_fd) != 0 && err == 0 && errno != EINTR)
        err = errno;
    m_fd = -1;
    if (err != 0) {
        Abandon();
        return Finish(NerAtomicStep::Write, err, failedAt);
    }

    err = Hooked(NerAtomicFileCall::Rename, m_path);
    bool tempLeft = true;
    if (err == 0 && m_noReplace) {
        // The kernel checks that the name is free in the same step that fills it, so a file
        // that appeared since the caller looked is never replaced.
        // A file system without that rename: a hard link fails on an existing name just the
        // same, and the temporary name then goes.
        if (::renameat2(m_folderFd, m_temp.c_str(), m_folderFd, m_name.c_str(), RENAME_NOREPLACE) == 0)
            tempLeft = false;
        else if (errno != EINVAL && errno != ENOSYS)
            err = errno;
        else if (::linkat(m_folderFd, m_temp.c_str(), m_folderFd, m_name.c_str(), 0) != 0)
            err = errno;
    } else if (err == 0) {
        if (::renameat(m_folderFd, m_temp.c_str(), m_folderFd, m_name.c_str()) == 0)
            tempLeft = false;
        else
            err = errno;
    }
    if (tempLeft)
        ::unlinkat(m_folderFd, m_temp.c_str(), 0);
    if (err != 0) {
        Clear();
        return Finish(NerAtomicStep::Put, err, failedAt);
    }

    // The new name is in place; a folder that cannot be synced leaves it there all the same,
    // so that is no failure of the write.
    if (Hooked(NerAtomicFileCall::SyncFolder, m_path) == 0) {
        int dir = ::openat(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    Clear();
    return Finish(NerAtomicStep::None, 0, failedAt);
}

void CNerAtomicFile::Abandon() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_folderFd >= 0 && !m_temp.empty())
        ::unlinkat(m_folderFd, m_temp.c_str(), 0);
    Clear();
}

void CNerAtomicFile::Clear() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_fd = -1;
    m_folderFd = -1;
    m_path.clear();
    m_name.clear();
    m_temp.clear();
    m_noReplace = false;
    m_likeReplaced = false;
}

int NerLockFileWithin(const char* path, int waitMs) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -errno;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return -err;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return fd;
}

int NerWriteFileAtomic(const char* path, const void* data, size_t size, const NerAtomicWriteOptions& options,
                       NerAtomicStep* failedAt) {
    CNerAtomicFile file;
    if (int err = file.Begin(path, options))
        return Finish(NerAtomicStep::Create, err, failedAt);
    if (int err = file.Write(data, size)) {
        file.Abandon();
        return Finish(NerAtomicStep::Write, err, failedAt);
    }
    return file.Commit(failedAt);
}

int NerLinkUnnamedFile(int fd, int dirFd, const char* name) {
    // Linking the descriptor itself spares the kernel a walk through /proc for every file, but
    // needs the right to open any file by its handle; a process without it gets ENOENT, and from
    // then on goes through /proc first.
    static std::atomic<bool> s_bByDescriptor{true};
    if (s_bByDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT)
            return errno;
    }
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, dirFd, name, AT_SYMLINK_FOLLOW) == 0) {
        s_bByDescriptor.store(false, std::memory_order_relaxed);
        return 0;
    }
    const int err = errno;
    if (err != ENOENT || s_bByDescriptor.load(std::memory_order_relaxed))
        return err;
    return ::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}
