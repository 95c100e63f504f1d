#include "krfilesys/local/LocalCopy.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "portable/system/ner-error.h"
#include "platform/errors.h"

namespace NER {

namespace {

constexpr size_t kCopyBlock = 1 << 20;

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
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// A name nobody can guess, so that another user of the folder cannot take it first.
CStringA NewTempName() {
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's randomness the name is still unique to this process; O_EXCL
        // keeps anybody else's file from being used.
        static unsigned counter = 0;
        std::memcpy(bytes, &counter, sizeof counter);
        ++counter;
        pid_t pid = ::getpid();
        std::memcpy(bytes + 4, &pid, sizeof pid < 4 ? sizeof pid : 4);
    }
    CStringA name = ".krtmp-";
    for (unsigned char b : bytes)
        name.AppendFormat("%02x", static_cast<unsigned>(b));
    return name;
}

int CreateTempBeside(int parentFd, CStringA& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = NewTempName();
        int fd =
            ::openat(parentFd, name.GetString(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool CopyBody(int in, int out, ICopyProgress* pProgress, DWORD& win32, CStringW& sErr) {
    std::vector<char> buffer(kCopyBlock);
    for (;;) {
        if (pProgress) {
            DWORD eStop = 0;
            CStringW sStop;
            if (pProgress->CheckStop(eStop, sStop)) {
                win32 = ERROR_CANCELLED;
                sErr = sStop;
                return false;
            }
        }
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Failure(errno, win32, sErr);
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return Failure(errno, win32, sErr);
            done += put;
        }
    }
}

// The ACL (as its attribute) and the user attributes of one descriptor onto another; a volume
// that keeps neither is no failure.
void CopyMetadata(int in, int out) {
    std::string names(4096, '\0');
    ssize_t n = ::flistxattr(in, names.data(), names.size());
    if (n < 0 && errno == ERANGE) {
        n = ::flistxattr(in, nullptr, 0);
        if (n > 0) {
            names.resize(static_cast<size_t>(n));
            n = ::flistxattr(in, names.data(), names.size());
        }
    }
    if (n <= 0)
        return;
    names.resize(static_cast<size_t>(n));
    for (size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        if (std::strncmp(name, "user.", 5) != 0 && std::strcmp(name, "system.posix_acl_access") != 0)
            continue;
        ssize_t size = ::fgetxattr(in, name, nullptr, 0);
        if (size < 0)
            continue;
        std::string value(static_cast<size_t>(size), '\0');
        size = ::fgetxattr(in, name, value.data(), value.size());
        if (size >= 0)
            ::fsetxattr(out, name, value.data(), static_cast<size_t>(size), 0);
    }
}

void SyncFolder(int parentFd) {
    int fd = ::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes the content of in (a regular file described by st) to a temporary name beside the
// target and renames it into place.
bool CopyInto(int in, const struct stat& st, const CKrLocalItem& target, const KrLocalCopyOptions& options,
              DWORD& win32, CStringW& sErr) {
    CStringA temp;
    Fd out(CreateTempBeside(target.ParentFd(), temp));
    if (out.Get() < 0)
        return Failure(errno, win32, sErr);
    bool ok = CopyBody(in, out.Get(), options.m_pProgress, win32, sErr);
    if (ok) {
        if (options.m_bKeepMetadata)
            CopyMetadata(in, out.Get());
        const bool ownerKept =
            options.m_bKeepOwner && ::geteuid() == 0 && ::fchown(out.Get(), st.st_uid, st.st_gid) == 0;
        mode_t mode = st.st_mode & 07777;
        if (!ownerKept)
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(out.Get(), mode) != 0 || ::futimens(out.Get(), times) != 0 || ::fsync(out.Get()) != 0)
            ok = Failure(errno, win32, sErr);
    }
    if (ok && ::close(out.Release()) != 0)
        ok = Failure(errno, win32, sErr);
    if (ok && ::renameat(target.ParentFd(), temp.GetString(), target.ParentFd(), target.Leaf()) != 0)
        ok = Failure(errno, win32, sErr);
    if (!ok) {
        ::unlinkat(target.ParentFd(), temp.GetString(), 0);
        return false;
    }
    SyncFolder(target.ParentFd());
    return true;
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

bool KrCopyLocalFile(const CKrLocalItem& source, const CKrLocalItem& target,
                     const KrLocalCopyOptions& options, DWORD& win32, CStringW& sErr) {
    Fd in(source.OpenItem(O_RDONLY | O_NONBLOCK | O_NOCTTY, 0));
    struct stat st {};
    if (!OpenRegularSource(in.Get(), st, win32, sErr))
        return false;
    return CopyInto(in.Get(), st, target, options, win32, sErr);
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
        options.m_bKeepMetadata = true;
        if (!CopyInto(in.Get(), st, target, options, win32, sErr))
            return false;
    } else {
        // Folders and special files do not move between file systems.
        return Failure(EXDEV, win32, sErr);
    }
    if (::unlinkat(source.ParentFd(), source.Leaf(), 0) != 0)
        return Failure(errno, win32, sErr, u"moved by copy, but cannot remove the source: ");
    return true;
}

int KrCreateLocalTempBeside(int parentFd, CStringA& sName) {
    return CreateTempBeside(parentFd, sName);
}

void KrSyncLocalFolder(int parentFd) {
    SyncFolder(parentFd);
}

} // namespace NER
