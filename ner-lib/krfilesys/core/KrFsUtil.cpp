#include "krfilesys/core/KrFsUtil.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "krfilesys/core/KrCopyInternal.h"
#include "krfilesys/core/KrTransfer.h"
#include "portable/collections/ner-array.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-thread.h"

namespace NER {

using krcopy::Prefix;

namespace {

constexpr DWORD kMinBuffer = 32768;

void Tell(ICopyProgress* pSink, const CStringW& sText) {
    if (pSink)
        pSink->Message(2, sText);
}

// The items of a folder split by kind: links and files are deleted at once (with a message
// each), folders that are not links come back for the caller to walk.
void DeleteLinksAndFiles(KrFileSys* pFS, const CStringW& sPath, const CNerList<NerFileInfo>& items,
                         ICopyProgress* pSink, bool bMessages, CNerList<CStringW>& folders) {
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        const CStringW itemPath = sPath + u"/" + item.m_sName;
        DWORD e = 0;
        CStringW s;
        if (item.m_bLink) {
            const bool ok = pFS->DeleteLink(itemPath, e, s);
            if (bMessages && pSink)
                Tell(pSink, ok ? CStringW(u"Deleted Link: ") + pFS->MakeFullUrl(itemPath)
                               : CStringW(u"Cannot delete Link: ") + pFS->MakeFullUrl(itemPath) + u": " + s);
        } else if (item.m_bFolder) {
            folders.AddTail(itemPath);
        } else {
            const bool ok = pFS->DeleteFile(itemPath, e, s);
            if (bMessages && pSink)
                Tell(pSink, ok ? CStringW(u"Deleted File: ") + pFS->MakeFullUrl(itemPath)
                               : CStringW(u"Cannot delete File: ") + pFS->MakeFullUrl(itemPath) + u": " + s);
        }
    }
}

} // namespace

bool KrBufferedStream::Resize(DWORD nCapacity) {
    if (m_pBuffer && m_nCapacity == nCapacity)
        return true;
    m_pBuffer.reset(new (std::nothrow) BYTE[nCapacity ? nCapacity : 1]);
    m_nCapacity = m_pBuffer ? nCapacity : 0;
    return m_pBuffer != nullptr;
}

// --- folders ------------------------------------------------------------------------------------------

bool KrMakeFolderPath(KrFileSys* pFS, const CStringW& sPath, bool bRemoveFile, DWORD& eErr, CStringW& sErr) {
    if (sPath.GetLength() < 2 || sPath[0] != u'/') {
        sErr = u"not absolute path specified";
        return false;
    }
    // Up to the deepest folder that exists, remembering the names below it.
    CNerArray<CStringW> missing;
    CStringW cur = sPath;
    for (;;) {
        bool bFolder = false;
        if (!pFS->IsFolder(cur, bFolder, eErr, sErr))
            return Prefix(u"Creating folder: ", sErr);
        if (bFolder || cur.IsEmpty())
            break;
        const int slash = cur.ReverseFind(u'/');
        missing.Add(cur.Mid(slash + 1));
        cur = slash > 0 ? cur.Left(slash) : CStringW();
    }
    // Down again, making each missing folder.
    for (size_t i = missing.GetCount(); i-- > 0;) {
        cur += u"/";
        cur += missing[i];
        bool bDeleteTried = false;
        while (!pFS->MakeFolder(cur, eErr, sErr)) {
            NerFileInfo info;
            DWORD eInfo = 0;
            CStringW sInfo;
            if (!pFS->GetInfo(cur, info, eInfo, sInfo))
                return false;
            if (bRemoveFile && !bDeleteTried) {
                bDeleteTried = true;
                DWORD eDel = 0;
                CStringW sDel;
                pFS->DeleteFile(cur, eDel, sDel);
                continue;
            }
            sErr =
                CStringW(u"Cannot create folder because its place is taken by a file with the same name: ") +
                pFS->MakeTargetPath(cur) + u": " + sErr;
            return false;
        }
    }
    return true;
}

bool KrDeleteFolderTree(KrFileSys* pFS, const CStringW& sPath, ICopyProgress* pSink, DWORD& eErr,
                        CStringW& sErr) {
    if (!pFS) {
        sErr = u"no file system";
        NerAssertReport("KrFsUtil.cpp", __LINE__, 0, u"false", 0);
        return false;
    }
    // The item itself, not what a link in its place points to: a link is removed, never entered,
    // so a link to a folder outside the tree leaves that folder whole.
    NerFileInfo top;
    if (!pFS->GetInfo(sPath, top, eErr, sErr)) {
        if (eErr == kNerErrKindNotFound)
            return true; // nothing there to delete
        return Prefix(u"cannot tell if it's folder: ", sErr);
    }
    DWORD e = 0;
    CStringW s;
    if (top.m_bLink) {
        pFS->DeleteLink(sPath, e, s);
        return true;
    }
    if (!top.m_bFolder) {
        pFS->DeleteFile(sPath, e, s);
        return true;
    }
    CNerList<NerFileInfo> items;
    if (!pFS->ListDir(sPath, items, eErr, sErr))
        return Prefix(u"cannot list folder: ", sErr);
    CNerList<CStringW> folders;
    DeleteLinksAndFiles(pFS, sPath, items, pSink, true, folders);
    for (POSITION pos = folders.GetHeadPosition(); pos != nullptr;)
        if (!KrDeleteFolderTree(pFS, folders.GetNext(pos), pSink, eErr, sErr))
            return false;
    const bool ok = pFS->DeleteFolder(sPath, e, s);
    if (pSink)
        Tell(pSink, ok ? CStringW(u"Deleted Folder: ") + pFS->MakeFullUrl(sPath)
                       : CStringW(u"Cannot delete Folder: ") + pFS->MakeFullUrl(sPath) + u": " + s);
    return true;
}

bool KrEmptyFolder(KrFileSys* pFS, const CStringW& sPath, ICopyProgress* pSink, DWORD& eErr, CStringW& sErr) {
    CNerList<NerFileInfo> items;
    if (!pFS->ListDir(sPath, items, eErr, sErr))
        return Prefix(u"cannot list folder: ", sErr);
    CNerList<CStringW> folders;
    DeleteLinksAndFiles(pFS, sPath, items, pSink, false, folders);
    for (POSITION pos = folders.GetHeadPosition(); pos != nullptr;)
        if (!KrDeleteFolderTree(pFS, folders.GetNext(pos), pSink, eErr, sErr))
            return false;
    return true;
}

bool KrGetOldestModTime(const CStringW& sPath, KrFileSys* pFS, DWORD& nOldest, CStringW& sErr) {
    CNerList<NerFileInfo> items;
    DWORD eErr = 0;
    if (!pFS->ListDir(sPath, items, eErr, sErr))
        return false;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        if (item.m_nModTime != 0 && item.m_nModTime < nOldest)
            nOldest = item.m_nModTime;
        if (item.IsFolderNotLink() && !KrGetOldestModTime(sPath + u"/" + item.m_sName, pFS, nOldest, sErr))
            return false;
    }
    return true;
}

// --- buffered transfers -------------------------------------------------------------------------------

namespace {

bool PrepareStream(KrFileSys* pFS, KrBufferedStream& stream, bool bReading, DWORD& eErr, CStringW& sErr) {
    if (!stream.Resize(std::max<DWORD>(kMinBuffer, KrFsBufferSize(pFS))))
        return krcopy::Fail(11, u"cannot allocate the transfer buffer", eErr, sErr);
    stream.m_nTotal = 0;
    stream.m_nCount = 0;
    stream.m_nPosition = 0;
    stream.m_bEnd = false;
    stream.m_nMarker = 0xFFFFFFFF;
    stream.m_bReading = bReading;
    return true;
}

// Refills an exhausted buffer; false on a failed read. At the end bEnd is set.
bool Refill(KrFileSys* pFS, KrBufferedStream& stream, DWORD& eErr, CStringW& sErr) {
    if (stream.m_nCapacity == 0)
        return krcopy::Fail(6, u"bad zero buffer size", eErr, sErr);
    if (stream.m_nPosition < stream.m_nCount)
        return true;
    DWORD got = 0;
    if (!pFS->DownloadBuf(stream.m_pBuffer.get(), stream.m_nCapacity, got, eErr, sErr))
        return false;
    stream.m_nCount = got;
    stream.m_nPosition = 0;
    stream.m_nTotal += got;
    if (got == 0)
        stream.m_bEnd = true;
    return true;
}

} // namespace

bool KrOpenBufferedDownload(KrFileSys* pFS, const CStringW& sPath, ULONGLONG nLength,
                            KrBufferedStream& stream, DWORD& eErr, CStringW& sErr) {
    if (!pFS->OpenDownload(sPath, nLength, eErr, sErr))
        return false;
    return PrepareStream(pFS, stream, true, eErr, sErr);
}

bool KrReadBuffered(KrFileSys* pFS, KrBufferedStream& stream, void* pDest, DWORD nCount, DWORD& nRead,
                    DWORD& eErr, CStringW& sErr) {
    nRead = 0;
    if (stream.m_bEnd)
        return true;
    if (!Refill(pFS, stream, eErr, sErr))
        return false;
    if (stream.m_bEnd)
        return true;
    nRead = std::min(nCount, stream.m_nCount - stream.m_nPosition);
    std::memcpy(pDest, stream.m_pBuffer.get() + stream.m_nPosition, nRead);
    stream.m_nPosition += nRead;
    return true;
}

bool KrReadBufferedChar(KrFileSys* pFS, KrBufferedStream& stream, BYTE& byte, bool& bEnd, DWORD& eErr,
                        CStringW& sErr) {
    bEnd = false;
    if (!stream.m_bEnd && stream.m_nPosition < stream.m_nCount) {
        byte = stream.m_pBuffer[stream.m_nPosition++];
        return true;
    }
    if (!stream.m_bEnd && !Refill(pFS, stream, eErr, sErr))
        return false;
    if (stream.m_bEnd) {
        bEnd = true;
        return true;
    }
    byte = stream.m_pBuffer[stream.m_nPosition++];
    return true;
}

bool KrOpenBufferedUpload(KrFileSys* pFS, const CStringW& sPath, ULONGLONG nLength, KrBufferedStream& stream,
                          DWORD& eErr, CStringW& sErr) {
    if (!pFS->OpenUpload(sPath, nLength, eErr, sErr))
        return false;
    return PrepareStream(pFS, stream, false, eErr, sErr);
}

bool KrWriteBuffered(KrFileSys* pFS, KrBufferedStream& stream, const void* pSource, DWORD nCount, DWORD& eErr,
                     CStringW& sErr) {
    if (stream.m_nCapacity == 0)
        return krcopy::Fail(6, u"bad zero buffer size", eErr, sErr);
    const bool bFlush = nCount == 0;
    const BYTE* src = static_cast<const BYTE*>(pSource);
    do {
        if (nCount != 0) {
            const DWORD n = std::min(nCount, stream.m_nCapacity - stream.m_nPosition);
            std::memcpy(stream.m_pBuffer.get() + stream.m_nPosition, src, n);
            stream.m_nPosition += n;
            src += n;
            nCount -= n;
        }
        if (stream.m_nPosition == stream.m_nCapacity || bFlush) {
            if (!pFS->UploadBuf(stream.m_pBuffer.get(), stream.m_nPosition, eErr, sErr))
                return false;
            stream.m_nTotal += stream.m_nPosition;
            stream.m_nPosition = 0;
        }
    } while (nCount != 0);
    return true;
}

// --- comparison and self-test -------------------------------------------------------------------------

bool KrCompareFileBodies(KrFileSys* pFS1, KrFileSys* pFS2, const CStringW& sPath1, const CStringW& sPath2,
                         ULONGLONG nLength1, ULONGLONG nLength2, bool& bSame, ICopyProgress* pSink,
                         DWORD& eErr, CStringW& sErr) {
    bSame = false;
    pFS1->m_bReadSnapshot = false;
    pFS1->BeginOperation();
    pFS2->m_bReadSnapshot = false;
    pFS2->BeginOperation();

    KrBufferedStream s1, s2;
    KrDownloadHolder d1, d2;
    for (int attempt = 1;; ++attempt) {
        if (attempt > krcopy::kMaxAttempts) {
            sErr += u"; KrCompareFileBodies: too many retries";
            return false;
        }
        d1.Close();
        d2.Close();
        KrFileSys* pFailed = pFS1;
        if (KrOpenBufferedDownload(pFS1, sPath1, nLength1, s1, eErr, sErr)) {
            d1.m_pFS = pFS1;
            pFailed = pFS2;
            if (KrOpenBufferedDownload(pFS2, sPath2, nLength2, s2, eErr, sErr)) {
                d2.m_pFS = pFS2;
                break;
            }
        }
        if (KrIsRetryCode(eErr) || KrUseSnapshotForNextTry(pFailed, eErr))
            continue;
        return false;
    }

    for (ULONGLONG pos = 0;; ++pos) {
        if (pSink && pos % 32768 == 0 &&
            !KrProgressContinue(pSink, static_cast<LONGLONG>(pos), 1, eErr, sErr))
            return false;
        BYTE b1 = 0, b2 = 0;
        bool end1 = false, end2 = false;
        if (!KrReadBufferedChar(pFS1, s1, b1, end1, eErr, sErr) ||
            !KrReadBufferedChar(pFS2, s2, b2, end2, eErr, sErr))
            return false;
        if (end1 && end2) {
            for (KrDownloadHolder* d : {&d1, &d2}) {
                if (krcopy::SkipClose(d->m_pFS, eErr, sErr))
                    return false;
                if (!d->m_pFS->CloseDownloadEx(*d, true, eErr, sErr))
                    return false;
            }
            bSame = true;
            return true;
        }
        if (end1 || end2)
            return true;
        if (b1 != b2) {
            sErr.Format(u"differ at pos %lld", static_cast<LONGLONG>(pos));
            return true;
        }
    }
}

bool KrTestFileSys(KrFileSys* pFS, DWORD& eErr, CStringW& sErr) {
    const CStringA content = CStringA("Testing ") + CStringA(pFS->MakeTargetPath(CStringW()).GetString());
    CStringW name;
    NerMakeTempFileName(CStringW(), u"_kr_test", name);

    pFS->BeginOperation();
    {
        KrUploadHolder upload;
        if (!pFS->OpenUploadEx(name, 0, upload, eErr, sErr) ||
            !pFS->UploadBuf(content.GetString(), static_cast<DWORD>(content.GetLength()), eErr, sErr) ||
            !pFS->CloseUploadEx(upload, true, eErr, sErr))
            return false;
    }
    auto cleanUp = [&] {
        DWORD e = 0;
        CStringW s;
        pFS->DeleteFile(name, e, s);
    };
    const DWORD t = static_cast<DWORD>(std::time(nullptr) - 259200);
    if (!pFS->SetFileModTime(name, t, t, eErr, sErr)) {
        cleanUp();
        return Prefix(u"setting mod time: ", sErr);
    }
    DWORD mod = 0, cre = 0;
    if (!pFS->GetFileModTime(name, mod, cre, eErr, sErr)) {
        cleanUp();
        return Prefix(u"getting mod time: ", sErr);
    }
    cleanUp();
    if (mod != t)
        return krcopy::Fail(6, u"mod time differs", eErr, sErr);
    return true;
}

// --- suffixes ---------------------------------------------------------------------------------------------

CStringW KrGetTempSuffix(const CStringW& sPath, KrFileSys* pFS) {
    CStringW suffix = pFS->GetFsString(kKrPropTempSuffix);
    if (!suffix.IsEmpty())
        return suffix;
    NerGetExtension(suffix, sPath);
    return suffix.IsEmpty() ? CStringW(u".tmp") : suffix;
}

CStringW KrGetLockFileSuffix(KrFileSys* pFS) {
    return KrGetTempSuffixOr(pFS, u".krl");
}

CStringW KrGetTempSuffixOr(KrFileSys* pFS, const CStringW& sDefault) {
    const CStringW suffix = pFS->GetFsString(kKrPropTempSuffix);
    return suffix.IsEmpty() ? sDefault : suffix;
}

// --- temporary names in a store ---------------------------------------------------------------------

CStringW KrMakeStoreTempName(KrFileSys* pFS, const CStringW& sDst) {
    // A name, not a secret: 32 digits from the kernel's generator, without starting OpenSSL's
    // in a run that needs no secret (the lock of every sync is written through here).
    const CStringA id = NerUniqueNameHex(16);
    CStringW parent;
    NerGetParentPath(parent, sDst);
    return parent + u"/" + CStringW(id.GetString()) + KrGetTempSuffix(sDst, pFS);
}

bool KrMoveTempIntoPlace(KrFileSys* pFS, const CStringW& sTemp, const CStringW& sDst, DWORD& eErr,
                         CStringW& sErr, bool bKeepTemp) {
    if (pFS->MoveFile(sTemp, sDst, eErr, sErr))
        return true;
    bool bOldGone = false;
    if (eErr == kNerErrKindExists) {
        DWORD e = 0;
        CStringW s;
        bOldGone = pFS->DeleteFile(sDst, e, s);
        if (bOldGone && pFS->MoveFile(sTemp, sDst, eErr, sErr))
            return true;
    }
    if (!bOldGone && !bKeepTemp) {
        DWORD e = 0;
        CStringW s;
        pFS->DeleteFile(sTemp, e, s);
    }
    return false;
}

} // namespace NER
