#include "krfilesys/local/LocalToLocalCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "krfilesys/core/KrCopyInternal.h"
#include "krfilesys/local/LocalErrors.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/atomicfile.h"
#include "platform/errors.h"

namespace NER {

namespace {

constexpr size_t kStep = 1 << 20; // progress is reported after every MiB

std::atomic<KrLocalCopySourceOpener> g_opener{nullptr};

int OpenSource(const CKrLocalItem& item) {
    if (KrLocalCopySourceOpener opener = g_opener.load())
        return opener(item);
    return item.OpenItem(O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
}

// A failed system call as the local file system reports it.
bool Mapped(WinFileSys* pFS, int err, const CStringW& sPrefix, DWORD& eErr, CStringW& sErr) {
    NerSetLastErrno(err, NerErrnoObject::File);
    sErr = sPrefix + pFS->MapWin32Error(NerGetLastError(), eErr);
    return false;
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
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

// The content of in into out: a clone of the extents where the volume shares them, else the
// kernel's copy in steps, else reads and writes. False with err (errno) or, on a cancel, with
// bCancelled and the sink's code and text.
bool CopyContent(WinFileSys* pSrc, int in, int out, LONGLONG nSize, int& err, bool& bCancelled, DWORD& eErr,
                 CStringW& sErr) {
    bCancelled = false;
    if (::ioctl(out, FICLONE, in) == 0) {
        if (nSize > 0 && !KrCopyProgressRoutine(pSrc, nSize, nSize, eErr, sErr)) {
            bCancelled = true;
            return false;
        }
        return true;
    }
    bool bRange = true;
    std::vector<char> buffer;
    for (LONGLONG done = 0;;) {
        ssize_t n = 0;
        if (bRange) {
            n = ::copy_file_range(in, nullptr, out, nullptr, kStep, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                // Volumes the kernel cannot copy between: read and write from where it stopped.
                bRange = false;
                continue;
            }
        } else {
            if (buffer.empty())
                buffer.resize(kStep);
            n = ::read(in, buffer.data(), buffer.size());
            for (ssize_t put = 0; n > 0 && put < n;) {
                const ssize_t w = ::write(out, buffer.data() + put, static_cast<size_t>(n - put));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    err = w < 0 ? errno : EIO;
                    return false;
                }
                put += w;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            return false;
        }
        if (n == 0)
            return true;
        // The copy is synced before it takes its name: starting the write-back of each step
        // now lets the disk work while the next steps are copied, so the final sync has little
        // left to wait for.
        ::sync_file_range(out, done, n, SYNC_FILE_RANGE_WRITE);
        done += n;
        if (!KrCopyProgressRoutine(pSrc, nSize, done, eErr, sErr)) {
            bCancelled = true;
            return false;
        }
    }
}

// The "user." extended attributes of in onto out; a volume that keeps none is no failure.
int CopyUserAttributes(int in, int out) {
    std::string names(4096, '\0');
    ssize_t n = ::flistxattr(in, names.data(), names.size());
    if (n < 0 && errno == ERANGE) {
        n = ::flistxattr(in, nullptr, 0);
        if (n > 0) {
            names.resize(static_cast<size_t>(n));
            n = ::flistxattr(in, names.data(), names.size());
        }
    }
    if (n < 0)
        return errno == ENOTSUP ? 0 : errno;
    names.resize(static_cast<size_t>(n));
    for (size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        if (std::strncmp(name, "user.", 5) != 0)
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

// One copy from the source (beneath its root, or the snapshot's own path) to a temporary name
// beside the destination, put in place when complete.
bool CopyOnce(WinFileSys* pSrc, const CStringW& sSrcLocal, bool bSnapshot, WinFileSys* pDst,
              const CStringW& sDstLocal, bool& bCancelled, DWORD& eErr, CStringW& sErr) {
    bCancelled = false;
    CKrLocalItem src, dst;
    DWORD win32 = 0;
    int err = 0;
    CStringW why;
    if (!src.Open(bSnapshot ? CStringW() : pSrc->GetLocalRoot(), sSrcLocal, win32, err, why) ||
        !dst.Open(pDst->GetLocalRoot(), sDstLocal, win32, err, why)) {
        sErr = why;
        eErr = KrLocalErrorCode(win32, pSrc->IsNetworkVolume() || pDst->IsNetworkVolume());
        return false;
    }
    Fd in(OpenSource(src));
    if (in.Get() < 0)
        return Mapped(pSrc, errno, CStringW(), eErr, sErr);
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0)
        return Mapped(pSrc, errno, CStringW(), eErr, sErr);
    if (!S_ISREG(st.st_mode))
        return krcopy::Fail(kNerErrKindAccess, (CStringW(u"not a regular file: ") + sSrcLocal).GetString(),
                            eErr, sErr);
    // Opened without blocking so a pipe planted under the name cannot hold the open; reads of
    // the file block as usual.
    ::fcntl(in.Get(), F_SETFL, ::fcntl(in.Get(), F_GETFL) & ~O_NONBLOCK);

    CNerAtomicFile writer;
    NerAtomicWriteOptions options;
    options.dirFd = dst.ParentFd();
    options.mode = 0600;
    if (int e = writer.Begin(dst.Leaf(), options))
        return Mapped(pDst, e, CStringW(), eErr, sErr);
    WinFileSys* pContentMapper = pDst->IsNetworkVolume() && !pSrc->IsNetworkVolume() ? pDst : pSrc;
    if (!CopyContent(pSrc, in.Get(), writer.Fd(), static_cast<LONGLONG>(st.st_size), err, bCancelled, eErr,
                     sErr))
        return bCancelled ? false : Mapped(pContentMapper, err, CStringW(), eErr, sErr);
    // What the copy keeps of the source: its user attributes, its permission bits (a copy never
    // becomes a set-user-ID or set-group-ID program) and its modification time.
    if (int e = CopyUserAttributes(in.Get(), writer.Fd()))
        return Mapped(pDst, e, CStringW(), eErr, sErr);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(writer.Fd(), st.st_mode & 0777) != 0 || ::futimens(writer.Fd(), times) != 0)
        return Mapped(pDst, errno, CStringW(), eErr, sErr);
    if (int e = writer.Commit())
        return Mapped(pDst, e, CStringW(), eErr, sErr);
    return true;
}

} // namespace

KrLocalCopySourceOpener KrSetLocalCopySourceOpenerForTesting(KrLocalCopySourceOpener opener) {
    return g_opener.exchange(opener);
}

bool KrCopyProgressRoutine(WinFileSys* pSrc, LONGLONG nTotalSize, LONGLONG nTransferred, DWORD& eErr,
                           CStringW& sErr) {
    if (pSrc->m_nTransferSize == 0 && nTotalSize != 0)
        pSrc->m_nTransferSize = static_cast<ULONGLONG>(nTotalSize);
    pSrc->m_nTransferDone = nTransferred;
    // A sign of progress: the retry wait's time-out counts from here.
    pSrc->RetryWait().Reset();
    ICopyProgress* pSink = pSrc->GetProgress();
    if (!pSink)
        return true;
    if (pSink->CheckSourceChanged(eErr, sErr))
        return false;
    if (!pSink->OnProgress(nTransferred, 1, eErr, sErr))
        return false;
    return !pSink->CheckStop(eErr, sErr);
}

bool KrCopyFileLocalToLocal(WinFileSys* pSrc, const CStringW& sSrcPath, WinFileSys* pDst,
                            const CStringW& sDstPath, LONGLONG& nBytes, DWORD& eErr, CStringW& sErr) {
    pSrc->m_TransferInfo.Clear();
    CStringW srcLocal, dstLocal;
    if (!pSrc->ToLocalPath(sSrcPath, true, true, srcLocal, eErr, sErr) ||
        !pDst->ToLocalPath(sDstPath, true, true, dstLocal, eErr, sErr))
        return false;
    {
        DWORD e = 0;
        CStringW s;
        if (!NerGetFileInfo(srcLocal, pSrc->m_TransferInfo, e, s)) {
            if (e != kNerErrKindAccess) {
                eErr = e;
                sErr = CStringW(u"getting file info before copy: ") + s;
                return false;
            }
            sErr = s; // the copy goes on; the text says what could not be read
        }
    }
    pSrc->RetryWait().Init(static_cast<int>(pSrc->m_Conn.m_RunOpts.m_nRetryTimeoutSec), pSrc->GetProgress());
    krcopy::CountBytesScope flag(pDst);
    krcopy::CountBytes(pDst, true);

    for (;;) {
        bool bCancelled = false;
        pSrc->m_nTransferSize = 0;
        const bool ok = CopyOnce(pSrc, srcLocal, false, pDst, dstLocal, bCancelled, eErr, sErr);
        nBytes = static_cast<LONGLONG>(pSrc->m_nTransferSize);
        pSrc->m_nTransferSize = 0;
        if (ok)
            break;
        if (bCancelled)
            return false;
        if (eErr == kNerErrKindNetwork) {
            const CStringW last = sErr;
            if (pSrc->RetryWait().WaitBeforeRetry("KrCopyFileLocalToLocal", last, eErr, sErr))
                continue;
            if (eErr != kNerErrKindStopped) {
                for (WinFileSys* p : {pSrc, pDst})
                    if (p->m_nCloseness <= 2)
                        p->m_bConnectionLost = true;
            }
            return false;
        }
        if (eErr != kNerErrKindInUse)
            return false;
        // Locked by another program: once more from a snapshot of the source's volume.
        CStringW snapshot, sSnap;
        DWORD eSnap = eErr;
        if (!pSrc->GetShadowCopy(srcLocal, snapshot, eSnap, sSnap)) {
            eErr = kNerErrKindInUse;
            sErr = CStringW(u"Getting snapshot of Locked file: ") + sSnap;
            return false;
        }
        pSrc->m_nTransferSize = 0;
        const bool snapOk = CopyOnce(pSrc, snapshot, true, pDst, dstLocal, bCancelled, eErr, sErr);
        nBytes = static_cast<LONGLONG>(pSrc->m_nTransferSize);
        pSrc->m_nTransferSize = 0;
        if (!snapOk)
            return bCancelled ? false : krcopy::Prefix(u"Copying Snapshot of file: ", sErr);
        break;
    }
    return pDst->SetFileOwnerIfYouCan(sDstPath, eErr, sErr);
}

} // namespace NER
