#include "krfilesys/core/KrCopyBetweenFs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "krfilesys/core/KrBlockTransfer.h"
#include "krfilesys/core/KrCopyInternal.h"
#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/core/KrTransfer.h"
#include "krfilesys/core/KrWholeFile.h"
#include "krfilesys/local/LocalToLocalCopy.h"

namespace NER {

using krcopy::kMaxAttempts;
using krcopy::Prefix;
using krcopy::SkipClose;

namespace {

constexpr LONGLONG kLarge = kKrBlockSize; // a file below it is always copied plainly

bool BadPath(const CStringW& sPath) {
    return sPath.GetLength() < 2 || sPath[0] != u'/';
}

// The size of an older version at the destination: true with the size when it is there, false
// without a failure when it is not; a failure that ends a copy (5, 10, 11, 13, 14) is bFailed.
bool OlderVersion(KrFileSys* pDst, const CStringW& sPath, LONGLONG& nSize, bool& bFailed, DWORD& eErr,
                  CStringW& sErr) {
    bFailed = false;
    NerFileInfo info;
    DWORD e = 0;
    CStringW s;
    if (pDst->GetInfo(sPath, info, e, s))
        return (nSize = info.m_nSize) >= kLarge && !info.m_bFolder;
    if (NerIsFatalCopyError(e)) {
        eErr = e;
        sErr = s;
        bFailed = true;
    }
    return false;
}

// A block transfer writes a new file beside the destination, against the basis, and puts it in
// place only when it is complete: the basis is never written into.
template <class Transfer>
bool BlockViaTemp(KrFileSys* pDst, const CStringW& sDstPath, DWORD& eErr, CStringW& sErr, Transfer transfer) {
    // A run killed meanwhile leaves a name that no scan takes for a file to synchronise.
    const CStringW temp = krcopy::CopyTempName(pDst, sDstPath);
    krcopy::StoreTempGuard guard(pDst, temp, true);
    if (!transfer(temp))
        return false;
    guard.Disarm();
    return KrMoveTempIntoPlace(pDst, temp, sDstPath, eErr, sErr);
}

// The sync copies a file to a name of its own directly in the side's state folder, with the
// final name as the basis, and renames it into place itself once the copy succeeded: that name
// is a temporary already. Local destinations keep their own road, unless the caller flushes the
// copy with others before it takes a name that matters (WinFileSys::m_bDeferFlush): that copy is
// written straight into the caller's name as well.
bool IntoCallersTemp(KrFileSys* pDst, const CStringW& sDstPath, const CStringW& sBasisPath) {
    static const CStringW kStateFolder(u"/_krdata_/");
    if (sBasisPath.IsEmpty() || sBasisPath == sDstPath || !sDstPath.StartsWith(kStateFolder) ||
        sDstPath.GetLength() <= kStateFolder.GetLength() ||
        sDstPath.FindChar(u'/', kStateFolder.GetLength()) >= 0)
        return false;
    if (!pDst->GetFSpropBool(kKrPropWindowsSemantics))
        return true;
    const WinFileSys* local = dynamic_cast<const WinFileSys*>(pDst);
    return local != nullptr && local->m_bDeferFlush;
}

} // namespace

CStringW KrAppendTempName(const CStringW& sDstPath, DWORD nSourceModTime, LONGLONG nSourceSize) {
    CStringW name;
    name.Format(u"%s-%d-%lld.%s", sDstPath, static_cast<int>(nSourceModTime), nSourceSize, u"_krtmp");
    return name;
}

bool KrCopyFileBetweenFs(KrFileSys* pSrc, const CStringW& sSrcPath, KrFileSys* pDst, const CStringW& sDstPath,
                         const CStringW& sBasisPath, LONGLONG& nLength, DWORD& eErr, CStringW& sErr) {
    if (!pSrc || !pSrc->IsConnected()) {
        sErr = u"Source file system not ready.";
        return false;
    }
    if (!pDst || !pDst->IsConnected()) {
        sErr = u"Destination file system not ready.";
        return false;
    }
    if (BadPath(sSrcPath)) {
        sErr = CStringW(u"Invalid source path: ") + sSrcPath;
        return false;
    }
    if (BadPath(sDstPath)) {
        sErr = CStringW(u"Invalid destination path: ") + sDstPath;
        return false;
    }
    if (nLength < 0) {
        NerFileInfo info;
        if (!pSrc->GetInfo(sSrcPath, info, eErr, sErr))
            return false;
        nLength = info.m_nSize;
    }

    // Two local file systems: the kernel copies.
    if (pSrc->GetFSpropBool(kKrPropLocalVolume) && pDst->GetFSpropBool(kKrPropLocalVolume)) {
        WinFileSys* pLocalSrc = dynamic_cast<WinFileSys*>(pSrc);
        WinFileSys* pLocalDst = dynamic_cast<WinFileSys*>(pDst);
        if (pLocalSrc && pLocalDst) {
            if (KrCopyFileLocalToLocal(pLocalSrc, sSrcPath, pLocalDst, sDstPath, nLength, eErr, sErr))
                return true;
            if (eErr != kNerErrKindAccess)
                return false;
            if (!KrCopyFileSimple(pSrc, sSrcPath, pDst, sDstPath, nLength, eErr, sErr))
                return Prefix(u"BlockCopy after Access Denied: ", sErr);
            return true;
        }
    }

    const bool srcLocal = pSrc->GetFSpropBool(kKrPropWindowsSemantics);
    const bool dstLocal = pDst->GetFSpropBool(kKrPropWindowsSemantics);
    const bool bothBlockOps = pSrc->GetFSpropBool(kKrPropBlockOps) && pDst->GetFSpropBool(kKrPropBlockOps);
    const bool large = nLength >= kLarge;
    const bool bIntoTemp = IntoCallersTemp(pDst, sDstPath, sBasisPath);
    LONGLONG nBasisSize = 0;
    bool bFailed = false;

    // The source drives: the destination is remote, the source computes the checksums.
    if ((srcLocal && !dstLocal) || (bothBlockOps && pSrc->m_nCloseness >= pDst->m_nCloseness)) {
        if (bothBlockOps && pDst->GetFSpropBool(kKrPropBlockCompare) && large) {
            for (const CStringW& basis : {sDstPath, sBasisPath}) {
                if (OlderVersion(pDst, basis, nBasisSize, bFailed, eErr, sErr))
                    return BlockViaTemp(pDst, sDstPath, eErr, sErr, [&](const CStringW& temp) {
                        return KrUploadFileBlock(pSrc, sSrcPath, pDst, temp, basis, nLength, eErr, sErr);
                    });
                if (bFailed)
                    return false;
            }
        }
        if (bothBlockOps && large)
            return KrCopyFileAppend(pSrc, sSrcPath, pDst, sDstPath, nLength, eErr, sErr);
        return KrCopyFileSimple(pSrc, sSrcPath, pDst, sDstPath, nLength, eErr, sErr, bIntoTemp);
    }
    if (!(dstLocal && !srcLocal) && !bothBlockOps) {
        if (!KrCopyFileSimple(pSrc, sSrcPath, pDst, sDstPath, nLength, eErr, sErr, bIntoTemp))
            return Prefix(u"Cannot Copy file: ", sErr);
        return true;
    }

    // The destination drives: the source is remote.
    if (bothBlockOps && pSrc->GetFSpropBool(kKrPropBlockCompare) && large) {
        for (const CStringW& basis : {sDstPath, sBasisPath}) {
            if (OlderVersion(pDst, basis, nBasisSize, bFailed, eErr, sErr))
                return BlockViaTemp(pDst, sDstPath, eErr, sErr, [&](const CStringW& temp) {
                    return KrDownloadFileBlock(pSrc, sSrcPath, pDst, temp, basis, nBasisSize, nLength, eErr,
                                               sErr);
                });
            if (bFailed)
                return false;
        }
    }
    if (bothBlockOps && large)
        return KrCopyFileAppend(pSrc, sSrcPath, pDst, sDstPath, nLength, eErr, sErr);
    return KrCopyFileSimple(pSrc, sSrcPath, pDst, sDstPath, nLength, eErr, sErr, bIntoTemp);
}

bool KrCopyFileToFs(KrFileSys* pSrc, const CStringW& sSrcPath, KrFileSys* pDst, const CStringW& sDstPath,
                    LONGLONG& nLength, DWORD& eErr, CStringW& sErr) {
    if (!KrCopyFileBetweenFs(pSrc, sSrcPath, pDst, sDstPath, sDstPath, nLength, eErr, sErr))
        return false;
    const bool bothKeep =
        pSrc->GetFSpropBool(kKrPropMoveKeepsModTime) && pDst->GetFSpropBool(kKrPropMoveKeepsModTime);
    const bool bothSet = pSrc->GetFSpropBool(kKrPropSetModTime) && pDst->GetFSpropBool(kKrPropSetModTime);
    if (bothKeep || !bothSet)
        return true;
    DWORD mod = 0, cre = 0;
    return pSrc->GetFileModTime(sSrcPath, mod, cre, eErr, sErr) &&
           pDst->SetFileModTime(sDstPath, mod, cre, eErr, sErr);
}

// --- the resumable append copy ----------------------------------------------------------------------

namespace {

// The bytes of the temporary file before the resume position must be the source's: the last
// 262144 bytes already written are compared with the source's (a name alone could be another
// version's, or a file someone else put there).
bool TailAgrees(KrFileSys* pSrc, KrFileSys* pDst, LONGLONG nFrom, LONGLONG nLength, BYTE* a, BYTE* b) {
    DWORD e = 0;
    CStringW s;
    for (LONGLONG done = 0; done < nLength;) {
        const DWORD ask = static_cast<DWORD>(std::min<LONGLONG>(kKrBlockPieceSize, nLength - done));
        DWORD gotA = 0, gotB = 0;
        if (!pDst->ReadBufPosn(0, nFrom + done, a, ask, gotA, e, s) ||
            !pSrc->ReadBufPosn(0, nFrom + done, b, ask, gotB, e, s) || gotA != ask || gotB != ask ||
            std::memcmp(a, b, ask) != 0)
            return false;
        done += ask;
    }
    return true;
}

} // namespace

bool KrCopyFileAppend(KrFileSys* pSrc, const CStringW& sSrcPath, KrFileSys* pDst, const CStringW& sDstPath,
                      LONGLONG& nLength, DWORD& eErr, CStringW& sErr) {
    const LONGLONG nAnnounce = nLength;
    pSrc->m_bReadSnapshot = false;
    pSrc->BeginOperation();
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kKrBlockSize]);
    std::unique_ptr<BYTE[]> check(new (std::nothrow) BYTE[kKrBlockPieceSize]);
    if (!buffer || !check)
        return krcopy::Fail(11, u"KrCopyFileAppend: cannot allocate the buffer", eErr, sErr);

    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts) {
            sErr += u"; KrCopyFileAppend: too many retries";
            return false;
        }
        pSrc->m_TransferInfo.Clear();
        KrDownloadHolder download;
        if (!pSrc->OpenDownloadEx(sSrcPath, static_cast<ULONGLONG>(std::max<LONGLONG>(nAnnounce, 0)),
                                  download, eErr, sErr)) {
            if (KrIsRetryCode(eErr) || KrUseSnapshotForNextTry(pSrc, eErr))
                continue;
            return false;
        }
        LONGLONG nSrcLength = pSrc->m_TransferInfo.m_nSize;
        if (nSrcLength < 0)
            nSrcLength = nAnnounce;
        // The source as its open saw it: its times go to the copy before the copy takes its name.
        const NerFileInfo opened = pSrc->m_TransferInfo;
        const CStringW temp = KrAppendTempName(sDstPath, opened.m_nModTime, nSrcLength);

        LONGLONG nResume = 0;
        {
            NerFileInfo info;
            DWORD e = 0;
            CStringW s;
            if (pDst->GetInfo(temp, info, e, s)) {
                nResume = info.m_nSize >= kKrBlockSize ? info.m_nSize - kKrBlockSize : 0;
            } else if (NerIsFatalCopyError(e)) {
                eErr = e;
                sErr = s;
                return false;
            }
        }
        // Read and written: the bytes kept from an earlier run are checked before they are used.
        if (!pDst->OpenFile(0, temp, kKrOpenReadWrite | kKrOpenAlways, eErr, sErr))
            return false;
        KrOpenFileHolder out(pDst, 0);
        if (nResume > 0 && !TailAgrees(pSrc, pDst, nResume, kKrBlockSize, buffer.get(), check.get()))
            nResume = 0;
        if (!pSrc->SetFilePosn(0, nResume, eErr, sErr) || !pDst->SetFilePosn(0, nResume, eErr, sErr))
            return false;

        krcopy::CountBytesScope flag(pDst);
        krcopy::CountBytes(pDst, true);
        nLength = nResume;
        const int srcDepth = pSrc->GetFSpropInt(kKrPropBlockDepth);
        const int dstDepth = pDst->GetFSpropInt(kKrPropBlockDepth);
        const LONGLONG blocks =
            (std::max<LONGLONG>(nSrcLength - nResume, 0) + kKrBlockSize - 1) / kKrBlockSize;
        if ((srcDepth > 0 || dstDepth > 0) && nSrcLength >= kKrConveyorNoteSize && pSrc->GetProgress()) {
            CStringW note;
            note.Format(u"File Copy Source uses Conveyor at depth src=%d dst=%d", srcDepth, dstDepth);
            pSrc->GetProgress()->Message(3, note);
        }
        LONGLONG readsSent = 0, readsTaken = 0, writesSent = 0, writesTaken = 0;
        bool bSnapshotRetry = false;
        auto requestRead = [&]() {
            if (pSrc->ReadBufReq(0, kKrBlockSize, eErr, sErr)) {
                ++readsSent;
                return true;
            }
            bSnapshotRetry = KrUseSnapshotForNextTry(pSrc, eErr);
            return false;
        };
        // Replies still on the way are taken and dropped, so the connections stay in step.
        auto drain = [&]() {
            DWORD e = 0;
            CStringW s;
            DWORD got = 0;
            for (; readsTaken < readsSent; ++readsTaken)
                pSrc->ReadBufResp(buffer.get(), kKrBlockSize, got, e, s);
            for (; writesTaken < writesSent; ++writesTaken)
                pDst->WriteBufResp(e, s);
        };

        bool ok = true;
        if (srcDepth > 0)
            while (ok && readsSent < srcDepth && readsSent < blocks)
                ok = requestRead();
        bool bDone = false;
        while (ok && !bDone) {
            DWORD got = 0;
            if (srcDepth <= 0) {
                if (!pSrc->ReadBuf(0, buffer.get(), kKrBlockSize, got, eErr, sErr)) {
                    bSnapshotRetry = KrUseSnapshotForNextTry(pSrc, eErr);
                    ok = false;
                    break;
                }
            } else {
                if (readsTaken < readsSent) {
                    ok = pSrc->ReadBufResp(buffer.get(), kKrBlockSize, got, eErr, sErr);
                    ++readsTaken;
                }
                if (ok && readsSent >= srcDepth && readsSent < blocks)
                    ok = requestRead();
                if (!ok)
                    break;
            }
            if (got == 0) {
                bDone = true;
                break;
            }
            if (dstDepth <= 0) {
                ok = pDst->WriteBuf(0, buffer.get(), got, eErr, sErr);
            } else {
                ok = pDst->WriteBufReq(0, buffer.get(), got, eErr, sErr);
                if (ok) {
                    ++writesSent;
                    if (writesSent - writesTaken >= dstDepth) {
                        ok = pDst->WriteBufResp(eErr, sErr);
                        ++writesTaken;
                    }
                }
            }
            if (!ok)
                break;
            nLength += got;
            // The block just written counts, or the speed limit never weighs a file's last one.
            if (pDst->GetProgress()) {
                krcopy::CountBytes(pDst, true);
                ok = KrProgressContinue(pDst->GetProgress(), nLength, 1, eErr, sErr);
                krcopy::CountBytes(pDst, false);
            }
        }
        // A server restarted during the copy is connected again by its file system, which then
        // fails the write it lost with a retry code: the open file went with the old server, what
        // reached its disk stays in the temporary file, and the next attempt resumes it.
        if (!ok) {
            drain();
            if (bSnapshotRetry || KrIsRetryCode(eErr))
                continue;
            return false;
        }

        // The end of the source: every write answered, both sides closed, the file in place.
        bool answered = true;
        for (; answered && writesTaken < writesSent; ++writesTaken)
            answered = pDst->WriteBufResp(eErr, sErr);
        if (!answered) {
            drain();
            if (KrIsRetryCode(eErr))
                continue;
            return false;
        }
        drain();
        // A source written meanwhile keeps its temporary file (named after the version that was
        // opened) out of the destination's place.
        if (krcopy::SourceChangedDuringRead(pSrc, sSrcPath, nLength))
            return krcopy::Fail(kNerErrKindGeneral, kKrSourceChangedDuringCopy, eErr, sErr);
        if (SkipClose(pSrc, eErr, sErr) || !pSrc->CloseDownloadEx(download, true, eErr, sErr))
            return false;
        if (SkipClose(pDst, eErr, sErr, u"Skip Close on Disconnected/Closed file system"))
            return false;
        if (!pDst->SetFileLength(0, nLength, eErr, sErr))
            return false;
        krcopy::GiveSourceTimeByHandle(opened, pDst, 0);
        if (!out.CloseReport(eErr, sErr))
            return false;
        return KrMoveTempIntoPlace(pDst, temp, sDstPath, eErr, sErr, true);
    }
}

} // namespace NER
