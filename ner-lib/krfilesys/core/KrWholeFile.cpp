#include "krfilesys/core/KrWholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/core/KrCopyInternal.h"
#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/core/KrTransfer.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "platform/atomicfile.h"
#include "platform/errors.h"

namespace NER {

using krcopy::CountBytes;
using krcopy::CountBytesScope;
using krcopy::kMaxAttempts;
using krcopy::SkipClose;

namespace {

bool TooManyRetries(const char16_t* text, CStringW& sErr) {
    sErr += text;
    return false;
}

// The progress check of a file system's sink.
bool ProgressOk(KrFileSys* pFS, LONGLONG nDone, DWORD& eErr, CStringW& sErr) {
    return KrProgressContinue(pFS->GetProgress(), nDone, 1, eErr, sErr);
}

// A failed system call on a local file: the platform's number and text after the context.
bool LocalFail(int err, const CStringW& sContext, DWORD& eErr, CStringW& sErr) {
    NerSetLastErrno(err, NerErrnoObject::File);
    const DWORD win32 = NerGetLastError();
    sErr = sContext + NerGetLastErrorText();
    eErr = NerWin32ErrorKind(win32);
    return false;
}

constexpr LONGLONG kWriteBackStep = 1 << 20;

bool WriteAllLocal(int fd, const BYTE* p, DWORD n, int& err) {
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            err = put < 0 ? errno : EIO;
            return false;
        }
        p += put;
        n -= static_cast<DWORD>(put);
    }
    return true;
}

// The record that OpenDownload filled tells the real size: the expected length follows it.
void TakeListedSize(KrFileSys* pFS, LONGLONG& nExpected) {
    if (pFS->m_TransferInfo.m_nSize >= 0 && pFS->m_TransferInfo.m_nSize != nExpected)
        nExpected = pFS->m_TransferInfo.m_nSize;
}

// A download from a store whose listings give the exact size (m_bListedSizeExact) that ended
// at another size, or ran past it, is no copy of the file: "received N of M bytes". bEnded: the
// source said it has no more.
bool WrongLength(KrFileSys* pFS, const CStringW& sPath, LONGLONG nGot, LONGLONG nListed, bool bEnded,
                 DWORD& eErr, CStringW& sErr) {
    if (!pFS->m_bListedSizeExact || nListed < 0 || nGot == nListed || (!bEnded && nGot < nListed))
        return false;
    CStringW text;
    if (nGot > nListed)
        text.Format(u"%s: received more than the %lld bytes the listing gave", pFS->MakeFullPath(sPath),
                    nListed);
    else
        text.Format(u"%s: received %lld of %lld bytes", pFS->MakeFullPath(sPath), nGot, nListed);
    krcopy::Fail(kNerErrKindBadData, text.GetString(), eErr, sErr);
    return true;
}

// A local destination takes the source's modification time while the copy still lies under a
// temporary name: the rename keeps it. The caller sets the time again once the copy has its
// final name, but a run killed in between would otherwise leave a whole copy stamped with the
// moment of the copy, which the next run takes for a change made on that side.
void GiveSourceTime(KrFileSys* pSrc, KrFileSys* pDst, const CStringW& sTemp) {
    const DWORD mod = pSrc->m_TransferInfo.m_nModTime;
    if (mod == 0 || !pDst->GetFSpropBool(kKrPropWindowsSemantics) ||
        !pDst->GetFSpropBool(kKrPropMoveKeepsModTime) || !pDst->GetFSpropBool(kKrPropSetModTime))
        return;
    DWORD e = 0;
    CStringW s;
    (void)pDst->SetFileModTime(sTemp, mod, 0, e, s);
}

} // namespace

// The copy's temporary name beside its destination. On a local file system, or a kr-server's, it
// takes the local writers' form (".krtmp-" and 16 hexadecimal digits), which every scan passes
// over and clears away: a run killed during the copy leaves nothing that a later run would take
// for a user's file and synchronise.
CStringW krcopy::CopyTempName(KrFileSys* pDst, const CStringW& sDstPath) {
    const CStringW store = KrMakeStoreTempName(pDst, sDstPath);
    // A kr-server's folder is a local one on its computer: its names take the same form.
    if (!pDst->GetFSpropBool(kKrPropWindowsSemantics) && !pDst->GetFSpropBool(kKrPropBlockCompare))
        return store;
    CStringW parent, name;
    NerGetParentPath(parent, sDstPath);
    NerGetFileName(name, store);
    if (name.GetLength() < 16)
        return store;
    for (int i = 0; i < 16; ++i) {
        const char16_t c = name[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return store;
    }
    return parent + u"/.krtmp-" + name.Left(16);
}

void krcopy::GiveSourceTimeByHandle(const NerFileInfo& opened, KrFileSys* pDst, DWORD64 h) {
    if (opened.m_nModTime == 0 || !pDst->GetFSpropBool(kKrPropSetModTime))
        return;
    const bool localKeeps =
        pDst->GetFSpropBool(kKrPropWindowsSemantics) && pDst->GetFSpropBool(kKrPropMoveKeepsModTime);
    if (!localKeeps && !pDst->GetFSpropBool(kKrPropBlockCompare))
        return;
    DWORD e = 0;
    CStringW s;
    (void)pDst->SetFileModTimeByHandle(h, opened.m_nModTime, opened.m_nCreTime, e, s);
}

bool krcopy::SourceChangedDuringRead(KrFileSys* pSrc, const CStringW& sSrcPath, LONGLONG nRead) {
    const NerFileInfo& opened = pSrc->m_TransferInfo;
    // A read from a volume's snapshot is of a file that stays as it was, whatever the live one
    // does meanwhile.
    if (!pSrc->GetFSpropBool(kKrPropWindowsSemantics) || opened.m_nSize < 0 || pSrc->m_bReadSnapshot)
        return false;
    if (nRead != opened.m_nSize)
        return true;
    NerFileInfo now;
    DWORD e = 0;
    CStringW s;
    // A source gone or renamed meanwhile was read whole as it was opened.
    if (!pSrc->GetInfo(sSrcPath, now, e, s))
        return false;
    return now.m_nSize != opened.m_nSize || now.m_nModTime != opened.m_nModTime;
}

// --- the straight copy ------------------------------------------------------------------------------------

bool KrCopyFileSimple(KrFileSys* pSrc, const CStringW& sSrcPath, KrFileSys* pDst, const CStringW& sDstPath,
                      LONGLONG nExpected, DWORD& eErr, CStringW& sErr, bool bIntoCallersTemp) {
    pSrc->m_bReadSnapshot = false;
    pSrc->BeginOperation();
    pDst->BeginOperation();
    const DWORD nSrcBuf = KrFsBufferSize(pSrc), nDstBuf = KrFsBufferSize(pDst);
    const DWORD nBuf = std::max(nSrcBuf, nDstBuf);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[nBuf + 16]);
    if (!buffer)
        return krcopy::Fail(11, u"KrCopyFileSimple: cannot allocate the copy buffer", eErr, sErr);
    // The leg that counts toward the progress: the download when the source is the farther side.
    const bool bCountDownload = pSrc->m_nCloseness < pDst->m_nCloseness;
    CountBytesScope srcFlag(pSrc), dstFlag(pDst);
    // A store whose uploads may not go under the final name gets the file under a temporary one
    // first: the old file keeps its content until the new one is complete. A caller's own
    // temporary name holds no old content: a second one would only cost the store a rename.
    const bool bViaTemp = !bIntoCallersTemp && !pDst->GetFSpropBool(kKrPropNoTempFile);
    const CStringW target = bViaTemp ? krcopy::CopyTempName(pDst, sDstPath) : sDstPath;
    krcopy::StoreTempGuard temp(pDst, target, bViaTemp || bIntoCallersTemp);

    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts)
            return TooManyRetries(u"; KrCopyFileSimple: too many retries", sErr);
        LONGLONG nDown = 0, nUp = 0;
        pSrc->m_TransferInfo.Clear();
        KrDownloadHolder download;
        if (!pSrc->OpenDownloadEx(sSrcPath, static_cast<ULONGLONG>(std::max<LONGLONG>(nExpected, 0)),
                                  download, eErr, sErr)) {
            if (KrIsRetryCode(eErr) || KrUseSnapshotForNextTry(pSrc, eErr))
                continue;
            return false;
        }
        TakeListedSize(pSrc, nExpected);
        pDst->m_TransferInfo = pSrc->m_TransferInfo;
        KrUploadHolder upload;
        if (!pDst->OpenUploadEx(target, static_cast<ULONGLONG>(std::max<LONGLONG>(nExpected, 0)), upload,
                                eErr, sErr)) {
            if (KrIsRetryCode(eErr))
                continue;
            return false;
        }

        bool bRetry = false;
        bool bEnd = false;
        while (!bEnd && !bRetry) {
            // Fill the buffer from the source.
            DWORD nFill = 0;
            while (nFill < nBuf) {
                CountBytes(pSrc, bCountDownload);
                DWORD got = 0;
                const bool ok =
                    pSrc->DownloadBuf(buffer.get() + nFill, std::min(nBuf - nFill, nSrcBuf), got, eErr, sErr);
                CountBytes(pSrc, false);
                if (!ok) {
                    if (KrIsRetryCode(eErr) || KrUseSnapshotForNextTry(pSrc, eErr)) {
                        bRetry = true;
                        break;
                    }
                    return false;
                }
                if (ICopyProgress* p = pSrc->GetProgress(); p && p->CheckSourceChanged(eErr, sErr))
                    return false;
                nDown += got;
                if (WrongLength(pSrc, sSrcPath, nDown, nExpected, got == 0, eErr, sErr))
                    return false;
                if (got == 0) {
                    if (nDown != nExpected) {
                        CStringW note;
                        note.Format(nDown < nExpected
                                        ? u"%s: Downloaded %lld bytes, LESS than expected %lld bytes"
                                        : u"%s: Downloaded %lld bytes, MORE than expected %lld bytes",
                                    pSrc->MakeFullPath(sSrcPath), nDown, nExpected);
                        pSrc->Message(2, note);
                        nExpected = nDown;
                    }
                    bEnd = true;
                    break;
                }
                nFill += got;
            }
            if (bRetry)
                break;
            // Drain it to the destination.
            if (nDown > nExpected)
                nExpected = nDown;
            for (DWORD off = 0; off < nFill;) {
                const DWORD piece = static_cast<DWORD>(std::min<LONGLONG>(
                    std::min<DWORD>(nFill - off, nDstBuf), std::max<LONGLONG>(nExpected - nUp, 0)));
                if (piece == 0)
                    break;
                CountBytes(pDst, !bCountDownload);
                const bool ok = pDst->UploadBuf(buffer.get() + off, piece, eErr, sErr);
                if (!ok) {
                    CountBytes(pDst, false);
                    if (KrIsRetryCode(eErr)) {
                        bRetry = true;
                        break;
                    }
                    return false;
                }
                off += piece;
                nUp += piece;
                // The bytes through count also where the download is the leg shown: a source
                // that reports none of its own reads would leave the copy free of the speed limit.
                CountBytes(pDst, true);
                if (pDst->GetProgress() && !pDst->GetFSpropBool(kKrPropOwnUploadProgress) &&
                    !ProgressOk(pDst, nUp, eErr, sErr)) {
                    CountBytes(pDst, false);
                    return false;
                }
                CountBytes(pDst, false);
            }
        }
        if (bRetry)
            continue;

        if (krcopy::SourceChangedDuringRead(pSrc, sSrcPath, nDown))
            return krcopy::Fail(kNerErrKindGeneral, kKrSourceChangedDuringCopy, eErr, sErr);
        if (SkipClose(pDst, eErr, sErr))
            return false;
        CountBytes(pDst, !bCountDownload);
        const bool closed = pDst->CloseUploadEx(upload, true, eErr, sErr);
        CountBytes(pDst, false);
        if (!closed) {
            if (KrIsRetryCode(eErr))
                continue;
            return false;
        }
        if (SkipClose(pSrc, eErr, sErr) || !pSrc->CloseDownloadEx(download, true, eErr, sErr))
            return false;
        if (bViaTemp || bIntoCallersTemp)
            GiveSourceTime(pSrc, pDst, target);
        temp.Disarm();
        return !bViaTemp || KrMoveTempIntoPlace(pDst, target, sDstPath, eErr, sErr);
    }
}

// --- downloads
// ----------------------------------------------------------------------------------------------

bool KrDownloadFileToString(KrFileSys* pFS, const CStringW& sPath, CStringA& sResult, LONGLONG nExpected,
                            DWORD& eErr, CStringW& sErr) {
    constexpr DWORD kPiece = 32768;
    sResult.Empty();
    pFS->m_bReadSnapshot = false;
    pFS->BeginOperation();
    // What the caller knows of the size; the announced length of an unknown one is a guess.
    const LONGLONG nKnown = nExpected;
    if (nExpected < 0)
        nExpected = kPiece;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kPiece]);
    if (!buffer)
        return krcopy::Fail(11, u"KrDownloadFileToString: cannot allocate the buffer", eErr, sErr);
    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts)
            return TooManyRetries(u"; KrDownloadFileToString: too many retries", sErr);
        sResult.Empty();
        pFS->m_TransferInfo.Clear();
        KrDownloadHolder download;
        if (!pFS->OpenDownloadEx(sPath, static_cast<ULONGLONG>(nExpected), download, eErr, sErr)) {
            if (KrIsRetryCode(eErr))
                continue;
            return false;
        }
        TakeListedSize(pFS, nExpected);
        bool bRetry = false;
        for (;;) {
            if (!ProgressOk(pFS, sResult.GetLength(), eErr, sErr))
                return false;
            DWORD got = 0;
            if (!pFS->DownloadBuf(buffer.get(), kPiece, got, eErr, sErr)) {
                if (KrIsRetryCode(eErr)) {
                    bRetry = true;
                    break;
                }
                return false;
            }
            if (WrongLength(pFS, sPath, sResult.GetLength() + static_cast<LONGLONG>(got), nKnown, got == 0,
                            eErr, sErr))
                return false;
            if (got == 0)
                break;
            sResult.Append(reinterpret_cast<const char*>(buffer.get()), static_cast<int>(got));
        }
        if (bRetry)
            continue;
        if (SkipClose(pFS, eErr, sErr))
            return false;
        if (pFS->CloseDownloadEx(download, true, eErr, sErr))
            return true;
        if (!KrIsRetryCode(eErr))
            return false;
    }
}

bool KrDownloadFileToFile(KrFileSys* pFS, const CStringW& sPath, const CStringW& sLocalPath,
                          LONGLONG nExpected, DWORD& eErr, CStringW& sErr) {
    if (nExpected < 0) {
        NerFileInfo info;
        if (!pFS->GetInfo(sPath, info, eErr, sErr))
            return false;
        nExpected = info.m_nSize;
    }
    pFS->m_bReadSnapshot = false;
    pFS->BeginOperation();
    const DWORD nBuf = KrFsBufferSize(pFS);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[nBuf]);
    if (!buffer)
        return krcopy::Fail(11, u"KrDownloadFileToFile: cannot allocate the buffer", eErr, sErr);
    const CStringA native = NerPathToNative(sLocalPath);
    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts)
            return TooManyRetries(u"; KrDownloadFileToFile: too many retries", sErr);
        // A new file beside the local path; the old content stays under the name until the
        // download is complete.
        CNerAtomicFile local;
        NerAtomicWriteOptions options;
        options.mode = 0644;
        options.likeReplaced = true; // a file that is replaced keeps its permission bits
        if (int err = local.Begin(native.GetString(), options))
            return LocalFail(err, CStringW(u"Cannot open for write local file ") + sLocalPath + u": ", eErr,
                             sErr);
        pFS->m_TransferInfo.Clear();
        KrDownloadHolder download;
        if (!pFS->OpenDownloadEx(sPath, static_cast<ULONGLONG>(std::max<LONGLONG>(nExpected, 0)), download,
                                 eErr, sErr)) {
            if (KrIsRetryCode(eErr) || KrUseSnapshotForNextTry(pFS, eErr))
                continue;
            return false;
        }
        TakeListedSize(pFS, nExpected);
        bool bRetry = false;
        LONGLONG nFlushed = 0; // the write-back of the bytes before this has been started
        for (LONGLONG nDone = 0;;) {
            if (!ProgressOk(pFS, nDone, eErr, sErr))
                return false;
            DWORD got = 0;
            if (!pFS->DownloadBuf(buffer.get(), nBuf, got, eErr, sErr)) {
                if (KrIsRetryCode(eErr) || KrUseSnapshotForNextTry(pFS, eErr)) {
                    bRetry = true;
                    break;
                }
                return false;
            }
            if (WrongLength(pFS, sPath, nDone + static_cast<LONGLONG>(got), nExpected, got == 0, eErr, sErr))
                return false;
            if (got == 0)
                break;
            int err = 0;
            if (!WriteAllLocal(local.Fd(), buffer.get(), got, err))
                return LocalFail(err, CStringW(u"Cannot write local file ") + sLocalPath + u": ", eErr, sErr);
            nDone += got;
            // The file is synced before it takes its name: starting the write-back of what has
            // arrived lets the disk work while the rest comes, so the final sync has little left.
            if (nDone - nFlushed >= kWriteBackStep) {
                ::sync_file_range(local.Fd(), nFlushed, nDone - nFlushed, SYNC_FILE_RANGE_WRITE);
                nFlushed = nDone;
            }
        }
        if (bRetry)
            continue;
        if (SkipClose(pFS, eErr, sErr))
            return false;
        if (!pFS->CloseDownloadEx(download, true, eErr, sErr)) {
            if (KrIsRetryCode(eErr))
                continue;
            return false;
        }
        if (int err = local.Commit())
            return LocalFail(err, CStringW(u"Cannot write local file ") + sLocalPath + u": ", eErr, sErr);
        return true;
    }
}

// --- uploads
// ------------------------------------------------------------------------------------------------

bool KrUploadFileFromString(KrFileSys* pFS, const CStringW& sPath, const CStringA& sData, DWORD& eErr,
                            CStringW& sErr) {
    pFS->BeginOperation();
    const bool bViaTemp = !pFS->GetFSpropBool(kKrPropNoTempFile);
    const CStringW target = bViaTemp ? KrMakeStoreTempName(pFS, sPath) : sPath;
    krcopy::StoreTempGuard temp(pFS, target, bViaTemp);
    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts)
            return TooManyRetries(u"; KrUploadFileFromString: too many retries", sErr);
        KrUploadHolder upload;
        if (!pFS->OpenUploadEx(target, static_cast<ULONGLONG>(sData.GetLength()), upload, eErr, sErr)) {
            if (KrIsRetryCode(eErr))
                continue;
            return false;
        }
        if (!ProgressOk(pFS, 0, eErr, sErr))
            return false;
        if (!sData.IsEmpty() &&
            !pFS->UploadBuf(sData.GetString(), static_cast<DWORD>(sData.GetLength()), eErr, sErr)) {
            if (KrIsRetryCode(eErr))
                continue;
            return false;
        }
        if (SkipClose(pFS, eErr, sErr))
            return false;
        if (pFS->CloseUploadEx(upload, true, eErr, sErr)) {
            temp.Disarm();
            return !bViaTemp || KrMoveTempIntoPlace(pFS, target, sPath, eErr, sErr);
        }
        if (!KrIsRetryCode(eErr))
            return false;
    }
}

bool KrUploadFileFromFile(KrFileSys* pFS, const CStringW& sPath, const CStringW& sLocalPath, DWORD& eErr,
                          CStringW& sErr) {
    pFS->m_bReadSnapshot = false;
    pFS->BeginOperation();
    const DWORD nBuf = KrFsBufferSize(pFS);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[nBuf]);
    if (!buffer)
        return krcopy::Fail(11, u"KrUploadFileFromFile: cannot allocate the buffer", eErr, sErr);
    const bool bViaTemp = !pFS->GetFSpropBool(kKrPropNoTempFile);
    const CStringW target = bViaTemp ? KrMakeStoreTempName(pFS, sPath) : sPath;
    krcopy::StoreTempGuard temp(pFS, target, bViaTemp);
    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts)
            return TooManyRetries(u"; KrUploadFileFromFile: too many retries", sErr);
        CNerFile local;
        ULONGLONG nLength = 0;
        if (!local.OpenRead(sLocalPath, eErr, sErr) || !local.GetSize(nLength, eErr, sErr))
            return false;
        KrUploadHolder upload;
        if (!pFS->OpenUploadEx(target, nLength, upload, eErr, sErr)) {
            if (KrIsRetryCode(eErr))
                continue;
            return false;
        }
        bool bRetry = false;
        for (LONGLONG nDone = 0;;) {
            if (!ProgressOk(pFS, nDone, eErr, sErr))
                return false;
            DWORD got = 0;
            if (!local.Read(buffer.get(), nBuf, got, eErr, sErr))
                return false;
            if (got == 0)
                break;
            if (!pFS->UploadBuf(buffer.get(), got, eErr, sErr)) {
                if (KrIsRetryCode(eErr)) {
                    bRetry = true;
                    break;
                }
                return false;
            }
            nDone += got;
        }
        if (bRetry)
            continue;
        if (SkipClose(pFS, eErr, sErr))
            return false;
        if (pFS->CloseUploadEx(upload, true, eErr, sErr)) {
            temp.Disarm();
            return !bViaTemp || KrMoveTempIntoPlace(pFS, target, sPath, eErr, sErr);
        }
        if (!KrIsRetryCode(eErr))
            return false;
    }
}

// --- listed checksums -------------------------------------------------------------------------------------

void KrVerifyCheckSum(KrFileSys* pFS, NerFileInfo& info) {
    if (!info.m_bFile || info.m_bLink)
        return;
    const int kind = pFS->GetFSpropInt(kKrPropChecksumKind);
    int expected = 0;
    switch (kind) {
    case 1:
        expected = 32;
        break;
    case 2:
        expected = 40;
        break;
    case 3:
        expected = 64;
        break;
    case 4:
        expected = 28;
        break;
    case 5:
        expected = 42;
        break;
    default:
        break;
    }
    const int actual = info.m_sCkSumA.GetLength();
    const bool bAllHave = pFS->GetFSpropBool(kKrPropListedChecksums);
    if (kind == 5) {
        // A GUID form: 42 to 46 characters after the braces and dashes the store writes.
        if (!info.m_sCkSumA.IsEmpty() && (actual < 42 || actual > 46) && bAllHave) {
            NerAssertReport("KrWholeFile.cpp", __LINE__, 0, u"false", 0);
            NerMainLog().Printf(u"VerifyCheckSum: bad GUID CheckSum size: actual=%d expected=%d cksum=%S\n",
                                actual, 42, info.m_sCkSumA);
        }
    } else if (expected != 0 && actual != expected && (!info.m_sCkSumA.IsEmpty() || bAllHave)) {
        NerAssertReport("KrWholeFile.cpp", __LINE__, 0, u"false", 0);
        NerMainLog().Printf(u"VerifyCheckSum: bad CheckSum size: actual=%d expected=%d cksum=%S\n", actual,
                            expected, info.m_sCkSumA);
    }
    if (expected != 0)
        info.m_nCkType = static_cast<BYTE>(kind);
}

} // namespace NER
