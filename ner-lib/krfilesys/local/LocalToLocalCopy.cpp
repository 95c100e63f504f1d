#include "krfilesys/local/LocalToLocalCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/core/KrCopyInternal.h"
#include "krfilesys/local/LocalCopy.h"
#include "krfilesys/local/LocalErrors.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/errors.h"

namespace NER {

namespace {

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
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// An unnamed file in the folder of the deferred copy's final target, made with mode, or -1: the
// copy then goes to its temporary name. A folder that cannot be opened leaves that to the named
// write, which reports it.
int OpenUnnamed(WinFileSys* pDst, mode_t mode) {
    if (pDst->m_sUnnamedTarget.IsEmpty() || pDst->m_bUnnamedRefused)
        return -1;
    CStringW local, s;
    DWORD e = 0;
    CKrLocalItem target;
    if (!pDst->ToLocalPath(pDst->m_sUnnamedTarget, true, true, local, e, s) ||
        !pDst->OpenItemOf(local, target, e, s))
        return -1;
    const int fd = KrOpenUnnamedBeside(target, mode);
    if (fd < 0 && KrUnnamedRefused(errno))
        pDst->m_bUnnamedRefused = true;
    return fd;
}

// One copy from the source (beneath its root, or the snapshot's own path) to a temporary name
// beside the destination, put in place when complete.
bool CopyOnce(WinFileSys* pSrc, const CStringW& sSrcLocal, bool bSnapshot, WinFileSys* pDst,
              const CStringW& sDstLocal, bool& bCancelled, bool& bOwnerSet, DWORD& eErr, CStringW& sErr) {
    bCancelled = false;
    bOwnerSet = false;
    pDst->m_nCopiedMode = -1;
    CKrLocalItem src, dst;
    if (bSnapshot) {
        // The snapshot's own path is no path of the source's tree.
        DWORD win32 = 0;
        int err = 0;
        CStringW why;
        if (!src.Open(nullptr, sSrcLocal, win32, err, why)) {
            sErr = why.IsEmpty() ? NerGetWin32ErrorText(win32) : why;
            eErr = KrLocalErrorCode(win32, pSrc->IsNetworkVolume());
            return false;
        }
    } else if (!pSrc->OpenItemOf(sSrcLocal, src, eErr, sErr)) {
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
    // A copy that goes unnamed into its target's folder has no use for its temporary name; made
    // with the source's mode, it mostly needs no change of mode afterwards.
    Fd unnamed(pDst->m_bDeferFlush ? OpenUnnamed(pDst, st.st_mode & 0777) : -1);
    if (unnamed.Get() < 0 && !pDst->OpenItemOf(sDstLocal, dst, eErr, sErr))
        return false;
    // Opened without blocking so a pipe planted under the name cannot hold the open. A regular
    // file on a local volume reads alike with and without the flag (the kernel's file systems
    // ignore it there), so only a network volume, whose client might honour it, has it cleared.
    if (pSrc->IsNetworkVolume())
        ::fcntl(in.Get(), F_SETFL, ::fcntl(in.Get(), F_GETFL) & ~O_NONBLOCK);
    // What the copy reads is the file as it was opened (the copy fails when it changes from here
    // on), so that is the size and time the copy records of its source.
    pSrc->m_TransferInfo.m_nSize = static_cast<LONGLONG>(st.st_size);
    pSrc->m_TransferInfo.m_nModTime = st.st_mtime > 0 ? static_cast<DWORD>(st.st_mtime) : 0;

    KrLocalCopyOptions options;
    options.m_onStep = [pSrc](LONGLONG nTotal, LONGLONG nDone, DWORD& e, CStringW& s) {
        return KrCopyProgressRoutine(pSrc, nTotal, nDone, e, s);
    };
    // The AbortPendingIo of either file system breaks a call of the copy that hangs.
    options.m_pPendingIo[0] = &pSrc->PendingIo();
    options.m_pPendingIo[1] = &pDst->PendingIo();
    options.m_bDeferFlush = pDst->m_bDeferFlush;
    options.m_bTryClone = !pDst->m_bCloneRefused;
    options.m_pCloneRefused = &pDst->m_bCloneRefused;
    if (pDst->NewFileOwner(options.m_ownerUid, options.m_ownerGid))
        options.m_pOwnerSet = &bOwnerSet;
    options.m_unnamedFd = unnamed.Get();
    mode_t given = 0;
    options.m_pModeGiven = &given;
    KrLocalCopyFailure failure;
    if (KrCopyOpenFileInto(in.Get(), st, dst, options, failure, eErr, sErr)) {
        pDst->m_nCopiedMode = static_cast<int>(given);
        pDst->m_nUnnamedFd = unnamed.Release();
        return true;
    }
    if (failure.m_bCancelled) {
        bCancelled = true;
        return false;
    }
    if (failure.m_bSourceChanged)
        return krcopy::Fail(kNerErrKindGeneral, kKrSourceChangedDuringCopy, eErr, sErr);
    // A failure of the content is the source's unless only the destination lies on the network; a
    // full disk is always the destination's, the only one written (its volume is the one to name).
    const bool full = failure.m_err == ENOSPC || failure.m_err == EDQUOT;
    WinFileSys* pContentMapper = full || (pDst->IsNetworkVolume() && !pSrc->IsNetworkVolume()) ? pDst : pSrc;
    return Mapped(failure.m_bContent ? pContentMapper : pDst, failure.m_err, CStringW(), eErr, sErr);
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
    // What the copy records of its source is read from the source it opened (CopyOnce), never
    // by a look up its path, which would follow whatever links the path holds.
    pSrc->RetryWait().Init(static_cast<int>(pSrc->m_Conn.m_RunOpts.m_nRetryTimeoutSec), pSrc->GetProgress());
    krcopy::CountBytesScope flag(pDst);
    krcopy::CountBytes(pDst, true);

    bool bOwnerSet = false;
    for (;;) {
        bool bCancelled = false;
        pSrc->m_nTransferSize = 0;
        const bool ok = CopyOnce(pSrc, srcLocal, false, pDst, dstLocal, bCancelled, bOwnerSet, eErr, sErr);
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
        const bool snapOk = CopyOnce(pSrc, snapshot, true, pDst, dstLocal, bCancelled, bOwnerSet, eErr, sErr);
        nBytes = static_cast<LONGLONG>(pSrc->m_nTransferSize);
        pSrc->m_nTransferSize = 0;
        if (!snapOk)
            return bCancelled ? false : krcopy::Prefix(u"Copying Snapshot of file: ", sErr);
        break;
    }
    if (bOwnerSet)
        return true;
    if (pDst->m_nUnnamedFd >= 0) {
        // The owner is set by name now, so the copy takes its temporary name after all.
        Fd unnamed(pDst->m_nUnnamedFd);
        pDst->m_nUnnamedFd = -1;
        // A file a killed run left under the temporary name is no one's.
        bool placed = pDst->PlaceUnnamed(unnamed.Get(), sDstPath, eErr, sErr);
        if (!placed && eErr == kNerErrKindExists && pDst->DeleteFile(sDstPath, eErr, sErr))
            placed = pDst->PlaceUnnamed(unnamed.Get(), sDstPath, eErr, sErr);
        if (!placed)
            return false;
    }
    // An owner changed by name may clear the set-id bits of the mode the copy gave.
    pDst->m_nCopiedMode = -1;
    return pDst->SetFileOwnerIfYouCan(sDstPath, eErr, sErr);
}

} // namespace NER
