#include "krfilesys/local/LocalCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "krfilesys/core/KrCopyBetweenFs.h"
#include "portable/system/ner-error.h"
#include "platform/errors.h"
#include "platform/faultpoint.h"

namespace NER {

namespace {

constexpr size_t kStep = 1 << 20; // the content is copied, and reported, one MiB at a time
constexpr const char* kTempPrefix = ".krtmp-";

bool Failure(int err, DWORD& win32, CStringW& sErr, const char16_t* prefix = u"") {
    NerSetLastErrno(err, NerErrnoObject::File);
    win32 = NerGetLastError();
    sErr = prefix;
    sErr += NerGetLastErrorText();
    return false;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// A name nobody can guess, for the link a move puts in place (the atomic writer names the
// temporary files of contents the same way).
CStringA NewTempName() {
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's randomness the name is still unique to this process; the link is
        // made with symlinkat, which never takes an existing name.
        static unsigned counter = 0;
        std::memcpy(bytes, &counter, sizeof counter);
        ++counter;
        pid_t pid = ::getpid();
        std::memcpy(bytes + 4, &pid, sizeof pid < 4 ? sizeof pid : 4);
    }
    CStringA name = kTempPrefix;
    for (unsigned char b : bytes)
        name.AppendFormat("%02x", static_cast<unsigned>(b));
    return name;
}

void SyncFolder(int parentFd) {
    int fd = ::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool Step(const KrLocalCopyOptions& options, LONGLONG nTotal, LONGLONG nDone, KrLocalCopyFailure& failure,
          DWORD& eErr, CStringW& sErr) {
    if (!options.m_onStep || options.m_onStep(nTotal, nDone, eErr, sErr))
        return true;
    failure.m_bCancelled = true;
    return false;
}

bool ContentFailure(int err, KrLocalCopyFailure& failure) {
    failure.m_err = err;
    failure.m_bContent = true;
    return false;
}

// One blocking call of the content inside the brackets of the options' pending-call objects;
// errno is the call's own afterwards.
template <class Call>
ssize_t ContentCall(const KrLocalCopyOptions& options, Call call) {
    CKrPendingIo* const first = options.m_pPendingIo[0];
    CKrPendingIo* const second = options.m_pPendingIo[1] != first ? options.m_pPendingIo[1] : nullptr;
    if (first != nullptr)
        first->Begin();
    if (second != nullptr)
        second->Begin();
    NerFaultPoint(kKrLocalCopyContentPoint);
    const ssize_t n = call();
    const int err = errno;
    if (second != nullptr)
        second->End();
    if (first != nullptr)
        first->End();
    errno = err;
    return n;
}

// Whether an AbortPendingIo came during the last content call (it is taken, so it counts once).
bool TakeAborted(const KrLocalCopyOptions& options) {
    bool aborted = false;
    for (CKrPendingIo* io : options.m_pPendingIo) {
        if (io != nullptr && io->TakeAborted())
            aborted = true;
    }
    return aborted;
}

// The content of in into out: a clone of the extents where the volume shares them, else the
// kernel's copy in steps, else reads and writes. The copy reads no further than the size the
// source had when it was opened (a file that grows meanwhile is caught by the check after the
// copy, not copied without end), and leaves the holes of a sparse source as holes: only the
// ranges SEEK_DATA and SEEK_HOLE find are copied, and the size is set at the end. A call that an
// abort broke, or that an abort met on its way, asks the step report whether to go on.
bool CopyContent(int in, int out, const struct stat& st, const KrLocalCopyOptions& options,
                 KrLocalCopyFailure& failure, DWORD& eErr, CStringW& sErr) {
    const LONGLONG nSize = static_cast<LONGLONG>(st.st_size);
    off_t pos = 0;
    auto abortedGoOn = [&] {
        return !TakeAborted(options) || Step(options, nSize, pos, failure, eErr, sErr);
    };
    bool cloned = false;
    if (options.m_bTryClone) {
        cloned = ContentCall(options, [&] { return static_cast<ssize_t>(::ioctl(out, FICLONE, in)); }) == 0;
        // A volume that cannot share extents says so for every file alike; one across volumes
        // (EXDEV) or a source it cannot clone from says nothing about the next copy.
        if (!cloned && options.m_pCloneRefused != nullptr &&
            (errno == EOPNOTSUPP || errno == ENOTTY || errno == ENOSYS))
            *options.m_pCloneRefused = true;
    }
    if (!abortedGoOn())
        return false;
    if (cloned)
        return nSize <= 0 || Step(options, nSize, nSize, failure, eErr, sErr);
    // Fewer blocks than the size needs: the file has holes worth looking for.
    bool sparse = static_cast<LONGLONG>(st.st_blocks) * 512 < nSize;
    bool bRange = true;
    std::vector<char> buffer;
    while (pos < nSize) {
        off_t end = nSize;
        if (sparse) {
            const off_t data = ::lseek(in, pos, SEEK_DATA);
            if (data < 0 && errno == ENXIO)
                break; // nothing but a hole up to the end
            if (data < 0) {
                sparse = false; // a volume that cannot tell: copied dense from here
            } else {
                const off_t hole = ::lseek(in, data, SEEK_HOLE);
                pos = std::min<off_t>(data, nSize);
                end = hole < 0 ? nSize : std::min<off_t>(hole, nSize);
                if (pos >= end)
                    break;
            }
        }
        const size_t want = static_cast<size_t>(std::min<off_t>(end - pos, static_cast<off_t>(kStep)));
        ssize_t n = 0;
        if (bRange) {
            off_t inPos = pos, outPos = pos;
            n = ContentCall(options, [&] { return ::copy_file_range(in, &inPos, out, &outPos, want, 0); });
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                // Volumes the kernel cannot copy between: read and write from where it stopped.
                bRange = false;
                continue;
            }
        } else {
            if (buffer.empty())
                buffer.resize(kStep);
            n = ContentCall(options, [&] { return ::pread(in, buffer.data(), want, pos); });
            for (ssize_t put = 0; n > 0 && put < n;) {
                const ssize_t w = ContentCall(options, [&] {
                    return ::pwrite(out, buffer.data() + put, static_cast<size_t>(n - put), pos + put);
                });
                const int werr = errno;
                if (!abortedGoOn())
                    return false;
                if (w < 0 && werr == EINTR)
                    continue;
                if (w <= 0)
                    return ContentFailure(w < 0 ? werr : EIO, failure);
                put += w;
            }
        }
        const int err = errno;
        if (!abortedGoOn())
            return false;
        if (n < 0 && err == EINTR)
            continue;
        if (n < 0)
            return ContentFailure(err, failure);
        if (n == 0)
            return true; // the source ended early; the check after the copy tells why
        // The copy is synced before it takes its name: starting the write-back of each step now
        // lets the disk work while the next steps are copied, so the final sync has little left.
        // A small file's only step is left to the flush of its batch.
        if (n == static_cast<ssize_t>(kStep))
            ::sync_file_range(out, pos, n, SYNC_FILE_RANGE_WRITE);
        pos += n;
        if (!Step(options, nSize, pos, failure, eErr, sErr))
            return false;
    }
    // A hole at the end has no block to give the copy its size; a copy written up to the end
    // has it already.
    if (pos < nSize && ::ftruncate(out, nSize) != 0)
        return ContentFailure(errno, failure);
    return true;
}

// Whether the source is another file than the one opened: its size, its modification time or
// its change time (which a write of the same size within the same second still moves) differ
// from what the open saw.
// A source that cannot be looked at fails the copy as a failure of its content.
bool SourceChanged(int in, const struct stat& st, KrLocalCopyFailure& failure) {
    struct stat now {};
    if (::fstat(in, &now) != 0) {
        ContentFailure(errno, failure);
        return true;
    }
    const bool changed = now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
                         now.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
                         now.st_ctim.tv_sec != st.st_ctim.tv_sec || now.st_ctim.tv_nsec != st.st_ctim.tv_nsec;
    failure.m_bSourceChanged = changed;
    return changed;
}

// The "user." extended attributes of in onto out, and with bAcl the access ACL; 0 or the errno.
// A volume that keeps none is no failure.
int CopyAttributes(int in, int out, bool bAcl) {
    // Most files have no attributes at all: the list is read into the stack, and only a longer
    // one into memory of its size (a buffer made and cleared for each file cost more than the
    // call).
    char small[1024];
    std::string large;
    char* list = small;
    ssize_t n = ::flistxattr(in, small, sizeof small);
    if (n < 0 && errno == ERANGE) {
        n = ::flistxattr(in, nullptr, 0);
        if (n > 0) {
            large.resize(static_cast<size_t>(n));
            list = large.data();
            n = ::flistxattr(in, list, large.size());
        }
    }
    if (n < 0)
        return errno == ENOTSUP ? 0 : errno;
    const size_t listed = static_cast<size_t>(n);
    for (size_t at = 0; at < listed;) {
        const char* name = list + at;
        // The kernel ends every name with a zero: a name without one is read no further.
        const size_t length = ::strnlen(name, listed - at);
        if (length == listed - at)
            break;
        at += length + 1;
        if (std::strncmp(name, "user.", 5) != 0 &&
            !(bAcl && std::strcmp(name, "system.posix_acl_access") == 0))
            continue;
        ssize_t size = ::fgetxattr(in, name, nullptr, 0);
        if (size < 0)
            continue; // removed meanwhile
        std::string value(static_cast<size_t>(size), '\0');
        size = ::fgetxattr(in, name, value.data(), value.size());
        if (size < 0)
            continue;
        if (::fsetxattr(out, name, value.data(), static_cast<size_t>(size), 0) != 0)
            return errno == ENOTSUP ? 0 : errno;
    }
    return 0;
}

bool OpenRegularSource(int fd, struct stat& st, DWORD& win32, CStringW& sErr) {
    if (fd < 0)
        return Failure(errno, win32, sErr);
    if (::fstat(fd, &st) != 0)
        return Failure(errno, win32, sErr);
    if (!S_ISREG(st.st_mode)) {
        win32 = ERROR_ACCESS_DENIED;
        sErr = u"not a regular file";
        return false;
    }
    // Opened without blocking, so a pipe planted under the name could not hold the open; reads
    // of a regular file block as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return true;
}

} // namespace

NerAtomicWriteOptions KrTempBesideOptions(const CKrLocalItem& target) {
    NerAtomicWriteOptions options;
    options.dirFd = target.ParentFd();
    options.mode = 0600;
    options.exactMode = true;
    options.tempPrefix = kTempPrefix;
    return options;
}

namespace {
std::atomic<bool> g_refuseUnnamed{false};
} // namespace

void KrRefuseUnnamedFilesForTesting(bool bRefuse) {
    g_refuseUnnamed = bRefuse;
}

bool KrUnnamedRefused(int err) {
    // Kernels and file systems without unnamed files say so in one of these ways.
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

int KrOpenUnnamedBeside(const CKrLocalItem& target, mode_t mode) {
    if (g_refuseUnnamed.load()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(target.ParentFd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777);
}

int KrCopyAccessAcl(const CKrLocalItem& from, int toFd) {
    static const char kAcl[] = "system.posix_acl_access";
    const CStringA path = from.FdPath();
    ssize_t size = ::lgetxattr(path.GetString(), kAcl, nullptr, 0);
    if (size < 0)
        return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
    std::string value(static_cast<size_t>(size), '\0');
    size = ::lgetxattr(path.GetString(), kAcl, value.data(), value.size());
    if (size < 0)
        return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
    if (::fsetxattr(toFd, kAcl, value.data(), static_cast<size_t>(size), 0) != 0)
        return errno == ENOTSUP ? 0 : errno;
    return 0;
}

CKrTempNameWriter::~CKrTempNameWriter() {
    Abandon();
}

int CKrTempNameWriter::Begin(const CKrLocalItem& target, mode_t mode) {
    Abandon();
    // The folder is held for the writer's whole life: the item may close its own first.
    m_parentFd = ::fcntl(target.ParentFd(), F_DUPFD_CLOEXEC, 0);
    if (m_parentFd < 0)
        return errno;
    m_name = target.Leaf();
    for (int attempt = 0;; ++attempt) {
        m_fd = ::openat(m_parentFd, m_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_bMade = true;
            return 0;
        }
        const bool stale = errno == EEXIST && attempt == 0;
        if (!stale || (::unlinkat(m_parentFd, m_name.c_str(), 0) != 0 && errno != ENOENT)) {
            const int err = errno;
            Abandon();
            return err;
        }
    }
}

int CKrTempNameWriter::Commit() {
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        const int err = errno;
        Abandon();
        return err;
    }
    m_bMade = false;
    Abandon();
    return 0;
}

void CKrTempNameWriter::Abandon() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_bMade)
        ::unlinkat(m_parentFd, m_name.c_str(), 0);
    m_bMade = false;
    if (m_parentFd >= 0)
        ::close(m_parentFd);
    m_parentFd = -1;
}

namespace {

// Either writer of a copy: the atomic one beside the target, the one into the target's own
// temporary name, or the caller's unnamed file, which has nothing to commit.
class CCopyWriter {
public:
    int Begin(const CKrLocalItem& target, const KrLocalCopyOptions& options) {
        m_unnamedFd = options.m_unnamedFd;
        if (m_unnamedFd >= 0)
            return 0;
        m_bTempName = options.m_bDeferFlush;
        return m_bTempName ? m_temp.Begin(target) : m_atomic.Begin(target.Leaf(), KrTempBesideOptions(target));
    }
    int Fd() const { return m_unnamedFd >= 0 ? m_unnamedFd : m_bTempName ? m_temp.Fd() : m_atomic.Fd(); }
    int Commit() { return m_unnamedFd >= 0 ? 0 : m_bTempName ? m_temp.Commit() : m_atomic.Commit(); }

private:
    int m_unnamedFd = -1;
    bool m_bTempName = false;
    CNerAtomicFile m_atomic;
    CKrTempNameWriter m_temp;
};

} // namespace

bool KrCopyOpenFileInto(int in, const struct stat& st, const CKrLocalItem& target,
                        const KrLocalCopyOptions& options, KrLocalCopyFailure& failure, DWORD& eErr,
                        CStringW& sErr) {
    failure = KrLocalCopyFailure();
    CCopyWriter writer;
    if (int err = writer.Begin(target, options)) {
        failure.m_err = err;
        return false;
    }
    if (!CopyContent(in, writer.Fd(), st, options, failure, eErr, sErr))
        return false;
    if (int err = CopyAttributes(in, writer.Fd(), options.m_bKeepAcl)) {
        failure.m_err = err;
        return false;
    }
    // Set-id bits only travel with the owner: changing the owner clears them, so the mode comes
    // after it.
    const bool ownerKept =
        options.m_bKeepOwner && ::geteuid() == 0 && ::fchown(writer.Fd(), st.st_uid, st.st_gid) == 0;
    if (!options.m_bKeepOwner && options.m_ownerUid != static_cast<uid_t>(-1)) {
        // The owner the connection gives its files, set on the file written rather than by name
        // afterwards. The file is new, made by this thread's file-system user: when that is the
        // owner asked for, and no group is, a chown would change nothing but still dirty the
        // inode in the journal, once a file.
        const bool made = options.m_ownerGid == static_cast<gid_t>(-1) &&
                          static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == options.m_ownerUid;
        const bool set = made || ::fchown(writer.Fd(), options.m_ownerUid, options.m_ownerGid) == 0;
        if (options.m_pOwnerSet != nullptr)
            *options.m_pOwnerSet = set;
    }
    const mode_t mode = st.st_mode & (ownerKept ? 07777 : 0777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // An unnamed file was made with the mode asked: the umask, a default ACL of its folder or
    // an ACL copied may have narrowed it, and set-id bits were not asked, so only the mode it
    // has tells whether the change would be none (a chmod to the mode a file has changes
    // neither its bits nor its ACL's entries).
    struct stat made {};
    const bool modeAsAsked = options.m_unnamedFd >= 0 && (mode & 07000) == 0 &&
                             ::fstat(writer.Fd(), &made) == 0 && (made.st_mode & 07777) == mode;
    if ((!modeAsAsked && ::fchmod(writer.Fd(), mode) != 0) || ::futimens(writer.Fd(), times) != 0) {
        failure.m_err = errno;
        return false;
    }
    // The last look at the source before the copy takes its name: a source written meanwhile
    // would leave a torn copy, or one of another version than the size and time recorded for it.
    if (SourceChanged(in, st, failure))
        return false;
    if (int err = writer.Commit()) {
        failure.m_err = err;
        return false;
    }
    if (options.m_pModeGiven != nullptr)
        *options.m_pModeGiven = mode;
    return true;
}

bool KrMoveLocalFileAcross(const CKrLocalItem& source, const CKrLocalItem& target, DWORD& win32,
                           CStringW& sErr) {
    struct stat lst {};
    if (::fstatat(source.ParentFd(), source.Leaf(), &lst, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure(errno, win32, sErr);
    if (S_ISLNK(lst.st_mode)) {
        // A link moves as a link: the same target text under the new name.
        std::vector<char> text(static_cast<size_t>(lst.st_size > 0 ? lst.st_size : 4095) + 1);
        ssize_t n = ::readlinkat(source.ParentFd(), source.Leaf(), text.data(), text.size() - 1);
        if (n < 0)
            return Failure(errno, win32, sErr);
        text[static_cast<size_t>(n)] = 0;
        CStringA temp = NewTempName();
        if (::symlinkat(text.data(), target.ParentFd(), temp.GetString()) != 0)
            return Failure(errno, win32, sErr);
        if (::renameat(target.ParentFd(), temp.GetString(), target.ParentFd(), target.Leaf()) != 0) {
            int err = errno;
            ::unlinkat(target.ParentFd(), temp.GetString(), 0);
            return Failure(err, win32, sErr);
        }
        SyncFolder(target.ParentFd());
    } else if (S_ISREG(lst.st_mode)) {
        Fd in(::openat(source.ParentFd(), source.Leaf(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (!OpenRegularSource(in.Get(), st, win32, sErr))
            return false;
        KrLocalCopyOptions options;
        options.m_bKeepOwner = true;
        options.m_bKeepAcl = true;
        KrLocalCopyFailure failure;
        DWORD eUnused = 0;
        if (!KrCopyOpenFileInto(in.Get(), st, target, options, failure, eUnused, sErr)) {
            if (!failure.m_bSourceChanged)
                return Failure(failure.m_err, win32, sErr);
            win32 = ERROR_CANCELLED;
            sErr = kKrSourceChangedDuringCopy;
            return false;
        }
    } else {
        // Folders and special files do not move between file systems.
        return Failure(EXDEV, win32, sErr);
    }
    if (::unlinkat(source.ParentFd(), source.Leaf(), 0) != 0)
        return Failure(errno, win32, sErr, u"moved by copy, but cannot remove the source: ");
    return true;
}

} // namespace NER
