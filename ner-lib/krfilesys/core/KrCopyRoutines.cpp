/*
 * Copies, moves and renames files and folders inside one connected file system, choosing at each
 * step the shortest operation that the store's properties allow. Where the store has no suitable
 * move or copy of its own, a file makes a round trip: DownloadToLocal fills a private local file,
 * then UploadFromLocal sends it back under the new name. Folder moves build on the file moves,
 * which build on the generic copy. The two legs pass state through the file system's
 * m_TransferInfo and through the local file's position, which must be at the start when the upload
 * begins. A few text helpers for paths close the file.
 */
#include "krfilesys/core/KrCopyRoutines.h"

#include <algorithm>
#include <memory>
#include <new>

#include "krfilesys/core/KrCopyInternal.h"
#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/core/KrTransfer.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"

namespace NER {

using krcopy::CountBytes;
using krcopy::kMaxAttempts;
using krcopy::Prefix;
using krcopy::SkipClose;

namespace {

// The local copy of a file between download and upload: made in the private temporary folder
// (exclusively, never through a link) and removed on every way out.
class LocalTempFile {
public:
    // Closes before deleting, since some systems refuse to delete an open file. An empty path
    // means that no file was created, so there is nothing to remove.
    ~LocalTempFile() {
        m_file.CloseQuiet();
        if (!m_sPath.IsEmpty())
            NerDeleteFileQuiet(m_sPath);
    }
    bool Open(DWORD& eErr, CStringW& sErr) {
        if (!NerCreateTempFile(u"krt", m_sPath, eErr, sErr)) {
            NerAssertReport("KrCopyRoutines.cpp", __LINE__, 0, u"FALSE", 0);
            // Emptied so that the destructor does not delete a name this object never created. If
            // only the later open fails, the path stays set and the created file is still removed.
            m_sPath.Empty();
            return Prefix(u"Cannot open for read/write local file : ", sErr);
        }
        return m_file.OpenReadWrite(m_sPath, eErr, sErr);
    }
    CNerFile& File() { return m_file; }

private:
    CStringW m_sPath;
    CNerFile m_file;
};

// Compares paths by the store's own rule: "/Docs" and "/docs" are the same text unless the store
// is case sensitive.
bool SameText(KrFileSys* pFS, const CStringW& a, const CStringW& b) {
    return pFS->GetFSpropBool(kKrPropCaseSensitive) ? a == b : a.CompareNoCase(b.GetString()) == 0;
}

CStringW Parent(const CStringW& sPath) {
    CStringW parent;
    NerGetParentPath(parent, sPath);
    return parent;
}

CStringW UniqueId(const char* seed) {
    CStringA id;
    NerMakeSessionId(seed, id);
    return CStringW(id.GetString());
}

// The download leg into the local file. True with nLength the bytes downloaded and the local
// file rewound.
bool DownloadToLocal(KrFileSys* pFS, const CStringW& sFrom, LONGLONG& nLength, CNerFile& local, BYTE* buffer,
                     DWORD nBuf, DWORD& eErr, CStringW& sErr) {
    // Each pass is a complete download from byte 0. Only retry codes lead to another pass; after
    // 19 attempts the last error code stays and the note is appended to its text.
    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts) {
            sErr += u"; CopyMoveFileGeneric: too many retries";
            return false;
        }
        // Cleared before every open, so that the size looked at below comes from this open and not
        // from an earlier transfer.
        pFS->m_TransferInfo.Clear();
        KrDownloadHolder download;
        // The length parameter is unsigned: an unknown length of -1 would turn into
        // 18446744073709551615, so negative values go in as 0.
        if (!pFS->OpenDownloadEx(sFrom, static_cast<ULONGLONG>(std::max<LONGLONG>(nLength, 0)), download,
                                 eErr, sErr)) {
            if (KrIsRetryCode(eErr))
                continue;
            return false;
        }
        // A size reported by the open replaces the announced one, and a later attempt announces
        // the corrected value.
        if (pFS->m_TransferInfo.m_nSize >= 0 && pFS->m_TransferInfo.m_nSize != nLength)
            nLength = pFS->m_TransferInfo.m_nSize;
        CountBytes(pFS, false);
        LONGLONG nDone = 0;
        bool bRetry = false;
        for (;;) {
            DWORD got = 0;
            if (!pFS->DownloadBuf(buffer, nBuf, got, eErr, sErr)) {
                if (!KrIsRetryCode(eErr))
                    return false;
                if (!local.Rewind(eErr, sErr))
                    return Prefix(u"rewinding in download retry: ", sErr);
                // Rewinding alone is not enough. If the broken attempt wrote 700 bytes and the
                // next one delivers 500, the last 200 old bytes would remain at the end of the
                // file.
                if (!local.SetLength(0, eErr, sErr))
                    return Prefix(u"truncating in download retry: ", sErr);
                bRetry = true;
                break;
            }
            if (got == 0)
                break;
            if (!local.Write(buffer, got, eErr, sErr))
                return false;
            nDone += got;
        }
        if (bRetry)
            continue;
        if (SkipClose(pFS, eErr, sErr))
            return false;
        // The data is already in the local file, so a retry code here repeats just the close, at
        // most three times, and does not start the download again.
        bool closed = false;
        for (int tries = 0; tries < 3 && !closed; ++tries) {
            closed = pFS->CloseDownloadEx(download, true, eErr, sErr);
            if (!closed && !KrIsRetryCode(eErr))
                return false;
        }
        if (!closed) {
            sErr += u"; CopyMoveFileGeneric: too many CloseDownload() retries";
            return false;
        }
        // The count of bytes really written replaces the announced size, so the upload leg
        // announces what the local file holds.
        nLength = nDone;
        if (!local.Rewind(eErr, sErr))
            return Prefix(u"Copying file (rewinding local file): ", sErr);
        return true;
    }
}

// The upload leg from the local file to the target name.
bool UploadFromLocal(KrFileSys* pFS, const CStringW& sTarget, const NerFileInfo& srcInfo, LONGLONG nLength,
                     CNerFile& local, BYTE* buffer, DWORD nBuf, DWORD& eErr, CStringW& sErr) {
    // Expects the local file at its start. A failed open reads nothing from it, so that retry
    // needs no rewind; the retries after a failed write or close rewind first.
    pFS->BeginOperation();
    // Covers the early returns below, which leave while the counting flag is still set.
    krcopy::CountBytesScope flag(pFS);
    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts) {
            sErr += u"; CopyMoveFileGeneric: too many retries";
            return false;
        }
        // Set again for each attempt, because the upload takes the source's details from this
        // shared record and an earlier transfer may have changed it.
        pFS->m_TransferInfo = srcInfo;
        KrUploadHolder upload;
        if (!pFS->OpenUploadEx(sTarget, static_cast<ULONGLONG>(std::max<LONGLONG>(nLength, 0)), upload, eErr,
                               sErr)) {
            if (KrIsRetryCode(eErr))
                continue;
            return false;
        }
        // The upload leg is the one that shows progress.
        CountBytes(pFS, true);
        bool bRetry = false;
        for (;;) {
            DWORD got = 0;
            if (!local.Read(buffer, nBuf, got, eErr, sErr))
                return false;
            if (got == 0) {
                // Closing is what commits the upload, so the test stands between the last byte and
                // the close: a stop asked for during the transfer leaves the upload uncommitted.
                if (SkipClose(pFS, eErr, sErr))
                    return false;
                if (pFS->CloseUploadEx(upload, true, eErr, sErr)) {
                    CountBytes(pFS, false);
                    return true;
                }
                if (!KrIsRetryCode(eErr))
                    return false;
                // A failed commit means sending the whole file again, from a new open and from
                // byte 0.
                if (!local.Rewind(eErr, sErr))
                    return Prefix(u"rewinding local file on CloseUpload retry: ", sErr);
                bRetry = true;
                break;
            }
            if (!pFS->UploadBuf(buffer, got, eErr, sErr)) {
                if (!KrIsRetryCode(eErr))
                    return false;
                if (!local.Rewind(eErr, sErr))
                    return Prefix(u"rewinding local file on upload retry: ", sErr);
                bRetry = true;
                break;
            }
        }
        CountBytes(pFS, false);
        if (!bRetry)
            return false;
    }
}

} // namespace

bool KrCopyMoveFileGeneric(KrFileSys* pFS, const CStringW& sFrom, const CStringW& sTo, bool bMove,
                           DWORD& eErr, CStringW& sErr) {
    // The shortest roads the store offers.
    const bool bCopyInside = pFS->GetFSpropBool(kKrPropCopyInside);
    // With moves limited to one folder, "/a/x" to "/a/y" is still a plain move, while "/a/x" to
    // "/b/x" becomes a copy inside the store followed by a delete, or the round trip below if the
    // store cannot copy.
    if (bMove) {
        if (!pFS->GetFSpropBool(kKrPropMoveInFolderOnly) || SameText(pFS, Parent(sFrom), Parent(sTo)))
            return pFS->MoveFile(sFrom, sTo, eErr, sErr);
        if (bCopyInside)
            return pFS->CopyFileFs(sFrom, sTo, eErr, sErr) && pFS->DeleteFile(sFrom, eErr, sErr);
    } else if (bCopyInside) {
        return pFS->CopyFileFs(sFrom, sTo, eErr, sErr);
    }

    // Through a local temporary file.
    NerFileInfo srcInfo;
    if (!pFS->GetInfo(sFrom, srcInfo, eErr, sErr))
        return false;
    const DWORD nBuf = KrFsBufferSize(pFS);
    // Allocated without throwing, so that lack of memory comes back as code 11 like other
    // failures. Both legs use this one buffer, one after the other.
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[nBuf]);
    if (!buffer)
        return krcopy::Fail(11, u"CopyMoveFileGeneric: cannot allocate the transfer buffer", eErr, sErr);
    LONGLONG nLength = srcInfo.m_nSize;
    pFS->m_bReadSnapshot = false;
    pFS->BeginOperation();
    LocalTempFile local;
    if (!local.Open(eErr, sErr))
        return false;
    // The download is complete before the destination is touched, so a source that cannot be read
    // leaves the destination as it was.
    if (!DownloadToLocal(pFS, sFrom, nLength, local.File(), buffer.get(), nBuf, eErr, sErr))
        return false;

    // A store whose uploads may not go under the final name gets a temporary one beside it.
    const bool bViaTemp = !pFS->GetFSpropBool(kKrPropNoTempFile);
    const CStringW target = bViaTemp ? KrMakeStoreTempName(pFS, sTo) : sTo;
    // Armed only for a temporary name. Without one, the target is the final name, and deleting it
    // after a failed upload would remove the destination itself.
    krcopy::StoreTempGuard temp(pFS, target, bViaTemp);
    if (!UploadFromLocal(pFS, target, srcInfo, nLength, local.File(), buffer.get(), nBuf, eErr, sErr))
        return false;
    // The upload is complete, so the guard lets go before the rename; a failed rename does not
    // make this routine delete the uploaded data.
    temp.Disarm();
    if (bViaTemp && !KrMoveTempIntoPlace(pFS, target, sTo, eErr, sErr))
        return false;
    // The source goes last, once the copy has its final name. If this delete fails, the move
    // reports failure and both files exist.
    if (bMove && !pFS->DeleteFile(sFrom, eErr, sErr))
        return false;
    return true;
}

bool KrRenameViaTempName(KrFileSys* pFS, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                         CStringW& sErr) {
    // The intermediate name differs from both ends by more than case, so a store that takes "File"
    // and "file" for one name sees two real renames. It extends the source path and so stays in
    // the same folder.
    const CStringW temp = sFrom + UniqueId("") + u"._krtmp";
    return pFS->MoveFile(sFrom, temp, eErr, sErr) && pFS->MoveFile(temp, sTo, eErr, sErr);
}

bool KrMoveFileKeepModTime(KrFileSys* pFS, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                           CStringW& sErr) {
    // The times are carried over by hand only where a move loses them and the store can set them.
    // Where it can do neither, the move still succeeds with whatever time the store gives.
    const bool bSetTimes =
        !pFS->GetFSpropBool(kKrPropMoveKeepsModTime) && pFS->GetFSpropBool(kKrPropSetModTime);
    DWORD mod = 0, cre = 0;
    // Read before the move, because afterwards the source name no longer exists.
    if (bSetTimes && !pFS->GetFileModTime(sFrom, mod, cre, eErr, sErr))
        return false;
    if (!KrCopyMoveFileGeneric(pFS, sFrom, sTo, true, eErr, sErr))
        return false;
    return !bSetTimes || pFS->SetFileModTime(sTo, mod, cre, eErr, sErr);
}

bool KrMoveFolderViaTemp(KrFileSys* pFS, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                         CStringW& sErr) {
    // True when the store sees both paths as the same folder, as with "/a/Docs" and "/a/docs" on a
    // store that ignores case.
    const bool bCaseOnly =
        sFrom.CompareNoCase(sTo.GetString()) == 0 && !pFS->GetFSpropBool(kKrPropCaseSensitive);
    if (pFS->GetFSpropBool(kKrPropMoveFolder)) {
        if (pFS->MoveFolder(sFrom, sTo, eErr, sErr))
            return true;
        // Only a change of case gets a second try, by way of a unique name in the root; other
        // failures are returned as they are.
        if (!bCaseOnly)
            return false;
        const CStringW temp = CStringW(u"/") + UniqueId("kr-move-folder") + u"._krtmp";
        return pFS->MoveFolder(sFrom, temp, eErr, sErr) && pFS->MoveFolder(temp, sTo, eErr, sErr);
    }
    if (bCaseOnly) {
        CStringW parent = Parent(sFrom);
        NerRemoveTrailingSlash(parent);
        // Going item by item straight to "/a/docs" would create and finally delete the very folder
        // being moved. The unique name matches neither end, so both nested calls pass this branch
        // and do the item by item move.
        const CStringW temp = parent + u"/" + UniqueId("kr-move-folder") + u"._krtmp";
        if (!KrMoveFolderViaTemp(pFS, sFrom, temp, eErr, sErr))
            return Prefix(u"moving folder to temp: ", sErr);
        if (!KrMoveFolderViaTemp(pFS, temp, sTo, eErr, sErr))
            return Prefix(u"moving temp folder to dest: ", sErr);
        return true;
    }

    // Item by item.
    const bool bTell = pFS->GetProgress() != nullptr;
    CStringW note;
    if (!pFS->MakeFolder(sTo, eErr, sErr))
        return Prefix(u"MoveFolder creating folder: ", sErr);
    if (bTell) {
        note.Format(u"MoveFolder created folder %s", pFS->MakeFullPath(sTo));
        pFS->Message(2, note);
    }
    CNerList<NerFileInfo> items;
    if (!pFS->ListDir(sFrom, items, eErr, sErr))
        return false;
    // The first failure ends the move: items already moved stay in the destination, the rest stay
    // in the source, and the source folder is not deleted.
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        const CStringW from = sFrom + u"/" + item.m_sName;
        const CStringW to = sTo + u"/" + item.m_sName;
        // A link to a folder is moved as a single item; descending into it would move the contents
        // of the folder it points to.
        if (item.IsFolderNotLink()) {
            if (!KrMoveFolderViaTemp(pFS, from, to, eErr, sErr))
                return false;
            continue;
        }
        if (!KrMoveFileKeepModTime(pFS, from, to, eErr, sErr))
            return Prefix(item.m_bLink ? u"MoveFolder moving Link: " : u"MoveFolder moving File: ", sErr);
        if (bTell) {
            note.Format(item.m_bLink ? u"MoveFolder moved Link: %s -> %s"
                                     : u"MoveFolder moved File: %s -> %s",
                        pFS->MakeFullPath(from), pFS->MakeFullPath(to));
            pFS->Message(2, note);
        }
    }
    if (!pFS->DeleteFolder(sFrom, eErr, sErr))
        return Prefix(u"MoveFolder deleting folder: ", sErr);
    if (bTell) {
        note.Format(u"MoveFolder deleted folder %s", pFS->MakeFullPath(sFrom));
        pFS->Message(2, note);
    }
    return true;
}

bool KrResolveLinkKind(KrFileSys* pFS, const CStringW& sPath, NerFileInfo& info, DWORD& eErr,
                       CStringW& sErr) {
    // Asks the store only for a link whose kind is still unknown. If that fails, info is left
    // unchanged.
    if (!info.m_bLink || info.m_bFolder || info.m_bFile)
        return true;
    NerFileInfo target;
    if (!pFS->GetLinkTargetInfo(sPath, target, eErr, sErr))
        return false;
    info.m_bFolder = target.m_bFolder;
    info.m_bFile = target.m_bFile;
    return true;
}

// --- texts ------------------------------------------------------------------------------------------------

CStringW KrCommonPathPrefix(const CNerList<CStringW>& paths) {
    POSITION pos = paths.GetHeadPosition();
    if (pos == nullptr)
        return CStringW();
    CStringW common = paths.GetNext(pos);
    NerRemoveTrailingSlash(common);
    // A single path gives its parent, so that its own name remains after the prefix is stripped.
    if (pos == nullptr) {
        common = Parent(common);
    } else {
        while (pos != nullptr) {
            CStringW other = paths.GetNext(pos);
            NerRemoveTrailingSlash(other);
            other = Parent(other);
            int n = 0;
            // The common text can only shrink from path to path, and once nothing is left the
            // remaining paths need no look.
            const int limit = std::min(common.GetLength(), other.GetLength());
            while (n < limit && common[n] == other[n])
                ++n;
            if (n == 0)
                return CStringW();
            common = common.Left(n);
        }
    }
    // The root alone counts as no prefix; stripping it would turn "/x" into "x".
    return common == u"/" ? CStringW() : common;
}

bool KrStripPathPrefix(CNerList<CStringW>& paths, const CStringW& sPrefix) {
    if (sPrefix.IsEmpty())
        return true;
    for (POSITION pos = paths.GetHeadPosition(); pos != nullptr;) {
        CStringW& item = paths.GetNext(pos);
        // A path without the prefix is reported and kept whole, and the call still returns true.
        // Others are cut in place: with prefix "/a/b", "/a/b/c.txt" becomes "/c.txt".
        if (!item.StartsWith(sPrefix)) {
            NerAssertReport("KrCopyRoutines.cpp", __LINE__, 0,
                            u"0 == _tcsncmp( sItem, sPfx, sPfx.GetLength() )", 0);
            continue;
        }
        item = item.Mid(sPrefix.GetLength());
    }
    return true;
}

CStringW KrMaskForDump(const CStringW& sText) {
    // Shows only whether there was a text, giving away neither its content nor its length.
    return sText.IsEmpty() ? CStringW() : CStringW(u"...");
}

} // namespace NER
