#include "krfilesys/local/LocalItem.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "portable/system/ner-path.h"
#include "platform/errors.h"

namespace NER {

namespace {

int OpenBeneath(int anchorFd, const char* rest, int flags, unsigned mode) {
    struct open_how how {};
    how.flags = static_cast<__u64>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // The kernel answers EAGAIN when a rename or mount anywhere on the system races with the
    // resolution of "..": the look-up is then simply repeated. Bounded, since other users can
    // rename as often as they like.
    constexpr int kRaceRetries = 256;
    int fd;
    int races = 0;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, anchorFd, rest, &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++races < kRaceRetries)));
    return fd;
}

int OpenFolderPath(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Splits "a/b/c" into "a/b" and "c"; a text without "/" has an empty folder part.
void SplitLast(const CStringA& path, CStringA& folder, CStringA& leaf) {
    int slash = path.ReverseFind('/');
    if (slash < 0) {
        folder.Empty();
        leaf = path;
    } else {
        folder = path.Left(slash);
        leaf = path.Mid(slash + 1);
    }
}

bool HasZeroUnit(const CStringW& s) {
    for (int i = 0; i < s.GetLength(); ++i)
        if (s[i] == 0)
            return true;
    return false;
}

bool Fail(int e, const CStringW& path, DWORD& win32, int& err, CStringW& sErr) {
    err = e;
    if (e == EXDEV) {
        win32 = ERROR_ACCESS_DENIED;
        sErr = KrLeavesRootText(path);
        return false;
    }
    // A missing or non-folder step before the last name: the path does not exist.
    win32 = (e == ENOENT || e == ENOTDIR) ? ERROR_PATH_NOT_FOUND : NerErrnoToWin32(e, NerErrnoObject::Folder);
    NerSetLastErrno(e, NerErrnoObject::Folder);
    NerSetLastError(win32);
    sErr.Empty();
    return false;
}

} // namespace

CStringW KrLeavesRootText(const CStringW& path) {
    return CStringW(u"path leaves the root folder through a link or \"..\": ") + path;
}

void CKrLocalItem::Close() {
    if (m_parentFd >= 0)
        ::close(m_parentFd);
    if (m_anchorFd >= 0)
        ::close(m_anchorFd);
    m_parentFd = -1;
    m_anchorFd = -1;
    m_leaf.Empty();
    m_rest.Empty();
    m_native.Empty();
    m_sPath.Empty();
}

bool CKrLocalItem::Open(const CStringW& anchor, const CStringW& localPath, DWORD& win32, int& err,
                        CStringW& sErr) {
    Close();
    m_sPath = localPath;
    if (localPath.IsEmpty() || localPath[0] != u'/' || HasZeroUnit(localPath)) {
        err = 0;
        win32 = ERROR_INVALID_PARAMETER;
        sErr = CStringW(u"not absolute file path: ") + localPath;
        return false;
    }
    m_native = NerPathToNative(localPath);
    const int n = anchor.GetLength();
    const bool confined = n > 1 && localPath.StartsWith(anchor.GetString()) &&
                          (localPath.GetLength() == n || localPath[n] == u'/');
    if (!confined) {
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
        return true;
    }
    m_anchorFd = OpenFolderPath(NerPathToNative(anchor).GetString());
    if (m_anchorFd < 0)
        return Fail(errno, localPath, win32, err, sErr);
    m_rest = NerPathToNative(localPath.Mid(n + 1));
    if (m_rest.IsEmpty()) {
        // The anchor itself: named in its own parent, which the user's root path names too.
        CStringA folder;
        SplitLast(m_native, folder, m_leaf);
        m_parentFd = OpenFolderPath(folder.IsEmpty() ? "/" : folder.GetString());
    } else {
        CStringA folder;
        SplitLast(m_rest, folder, m_leaf);
        m_parentFd = folder.IsEmpty() ? ::fcntl(m_anchorFd, F_DUPFD_CLOEXEC, 0)
                                      : OpenBeneath(m_anchorFd, folder.GetString(), O_PATH | O_DIRECTORY, 0);
    }
    if (m_parentFd < 0)
        return Fail(errno, localPath, win32, err, sErr);
    return true;
}

int CKrLocalItem::OpenItem(int flags, unsigned mode) const {
    if (m_anchorFd >= 0)
        return OpenBeneath(m_anchorFd, m_rest.IsEmpty() ? "." : m_rest.GetString(), flags, mode);
    int fd;
    do {
        fd = ::openat(m_parentFd, m_leaf.GetString(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

CStringA CKrLocalItem::FdPath() const {
    CStringA path;
    path.Format("/proc/self/fd/%d/", m_parentFd);
    path += m_leaf;
    return path;
}

} // namespace NER
