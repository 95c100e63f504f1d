// WinNetFileSys: files opened under handle numbers on the share connection's session, the single
// transfers (handle 0), sleep and wake, unlocked reading, the length of a file by name, the copy
// on the server and the move of a local file onto the share.
//
// A handle's position is the file system's own: every read and write first puts the session's
// file at it, so a file reopened after sleep, or anew for every read in unlocked reading, goes on
// where it was.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "krfilesys/core/KrWholeFile.h"
#include "krfilesys/smb/WinNetFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-path.h"

namespace NER {

namespace {

constexpr DWORD kDownloadMode = 8; // read an existing file

// A temporary name beside an upload's target: short, so that a target of the longest name
// still has one; unguessable, so that nobody else's file is taken for it; and of the form every
// job's scan leaves out ("*._krtmp"), so that one an end without a commit could not remove is
// never taken for a file of the side.
CStringW TempName() {
    const CStringA raw = NerRandomBytes(8);
    static const char hex[] = "0123456789abcdef";
    CStringW name = u".";
    for (int i = 0; i < raw.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        name += static_cast<char16_t>(hex[c >> 4]);
        name += static_cast<char16_t>(hex[c & 15]);
    }
    return name + u"._krtmp";
}

CStringW LeafOfRel(const CStringW& sRel) {
    const int slash = sRel.ReverseFind(u'/');
    return slash < 0 ? sRel : CStringW(sRel).Mid(slash + 1);
}

} // namespace

// --- the records --------------------------------------------------------------------------------

bool WinNetFileSys::OpenNet(KrSmbOpenFile& rec, int flags, const CStringW& sPrefix, DWORD& eErr,
                            CStringW& sErr) {
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    int err = 0;
    void* file = nullptr;
    KrSmbStat st;
    bool folder = false;
    {
        CNerLockGuard guard(&entry->m_cs);
        file = entry->m_pSession->Open(UrlOf(rec.m_sNet), flags, 0644, err);
        // A share opens folders too: only a file may be read or written as one.
        if (file != nullptr && entry->m_pSession->FileStat(file, st, err) && st.m_bFolder) {
            folder = true;
            int ignored = 0;
            entry->m_pSession->Close(file, ignored);
            file = nullptr;
        }
    }
    if (folder) {
        eErr = kNerErrKindGeneral;
        sErr = sPrefix + u"not a regular file";
        return false;
    }
    if (file == nullptr)
        return Failed(err, sPrefix, eErr, sErr);
    rec.m_pFile = file;
    return true;
}

void WinNetFileSys::ResetHandle(KrSmbOpenFile& rec) {
    MappedDiskEntry* entry = m_pShare;
    if (entry != nullptr && entry->m_pSession != nullptr && (rec.m_pFile != nullptr || rec.IsUpload())) {
        CNerLockGuard guard(&entry->m_cs);
        int err = 0;
        if (rec.m_pFile != nullptr)
            entry->m_pSession->Close(rec.m_pFile, err);
        // An upload that did not reach its commit never takes the target's name.
        if (rec.IsUpload())
            entry->m_pSession->Unlink(UrlOf(rec.m_sNet), err);
    }
    rec = KrSmbOpenFile();
}

void WinNetFileSys::CloseAllHandles() {
    for (POSITION pos = m_handles.GetStartPosition(); pos;)
        ResetHandle(m_handles.GetNextValue(pos));
    m_handles.RemoveAll();
}

bool WinNetFileSys::OpenTempBeside(const CStringW& sNet, CStringW& sTemp, void*& pFile,
                                   const CStringW& sPrefix, DWORD& eErr, CStringW& sErr) {
    pFile = nullptr;
    const int slash = sNet.ReverseFind(u'/');
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    int err = 0;
    // Random names: a second try only when the first was taken.
    for (int attempt = 0; attempt < 2; ++attempt) {
        sTemp = sNet.Left(slash + 1) + TempName();
        {
            CNerLockGuard guard(&entry->m_cs);
            pFile = entry->m_pSession->Open(UrlOf(sTemp), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0644, err);
        }
        if (pFile != nullptr)
            return true;
        if (err != EEXIST)
            break;
    }
    return Failed(err, sPrefix, eErr, sErr);
}

bool WinNetFileSys::FinishUpload(KrSmbOpenFile& rec, bool bCommit, DWORD& eErr, CStringW& sErr) {
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr)) {
        rec = KrSmbOpenFile();
        return !bCommit;
    }
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->Close(rec.m_pFile, err);
        rec.m_pFile = nullptr;
        if (ok && bCommit)
            ok = entry->m_pSession->Rename(UrlOf(rec.m_sNet), UrlOf(rec.m_sUploadTarget), err);
        if (!ok || !bCommit) {
            int ignored = 0;
            entry->m_pSession->Unlink(UrlOf(rec.m_sNet), ignored);
        }
    }
    const CStringW target = rec.m_sUploadTarget;
    rec = KrSmbOpenFile();
    if (!ok && bCommit)
        return Failed(err, CStringW(u"CloseUpload ") + target + u": ", eErr, sErr);
    return true;
}

// --- handles --------------------------------------------------------------------------------------

bool WinNetFileSys::OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    KrSmbOpenFile& rec = Handle(h);
    ResetHandle(rec);
    const bool unlocked = m_bUnlockedRead && !KrOpenModeWrites(openMode);
    rec.m_sNet = net;
    if (!OpenNet(rec, KrOpenModeFlags(openMode, unlocked), CStringW(u"cannot open file '") + net + u"': ",
                 eErr, sErr)) {
        rec = KrSmbOpenFile();
        return false;
    }
    if (unlocked) {
        // Each read opens the file anew: no handle on it is held between reads.
        MappedDiskEntry* entry = m_pShare;
        CNerLockGuard guard(&entry->m_cs);
        int ignored = 0;
        entry->m_pSession->Close(rec.m_pFile, ignored);
        rec.m_pFile = nullptr;
    }
    rec.m_sRelPath = sPath;
    rec.m_nPosition = 0;
    rec.m_nMode = openMode;
    return true;
}

bool WinNetFileSys::CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) {
    KrSmbOpenFile& rec = Handle(h);
    if (rec.IsUpload())
        return FinishUpload(rec, true, eErr, sErr);
    bool ok = true;
    if (rec.m_pFile != nullptr) {
        MappedDiskEntry* entry = nullptr;
        if (Session(entry, eErr, sErr)) {
            int err = 0;
            {
                CNerLockGuard guard(&entry->m_cs);
                ok = entry->m_pSession->Close(rec.m_pFile, err);
            }
            if (!ok)
                Failed(err, u"Cannot close file: ", eErr, sErr);
        }
        rec.m_pFile = nullptr;
    }
    rec = KrSmbOpenFile();
    return ok;
}

bool WinNetFileSys::GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) {
    (void)eErr;
    (void)sErr;
    nPosn = static_cast<LONGLONG>(Handle(h).m_nPosition);
    return true;
}

bool WinNetFileSys::SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) {
    KrSmbOpenFile& rec = Handle(h);
    if (rec.m_pFile == nullptr && rec.m_sRelPath.IsEmpty())
        return Failed(EBADF, u"Cannot set file posn: ", eErr, sErr);
    if (nPosn < 0)
        return Failed(EINVAL, u"Cannot set file posn: ", eErr, sErr);
    rec.m_nPosition = static_cast<ULONGLONG>(nPosn);
    return true;
}

bool WinNetFileSys::ReadUnlocked(KrSmbOpenFile& rec, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr,
                                 CStringW& sErr) {
    if (!OpenNet(rec, O_RDONLY, CStringW(u"uber-unlocked cannot open file '") + rec.m_sNet + u"': ", eErr,
                 sErr))
        return false;
    MappedDiskEntry* entry = m_pShare;
    size_t got = 0;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->Seek(rec.m_pFile, rec.m_nPosition, err) &&
             entry->m_pSession->Read(rec.m_pFile, pBuffer, nCount, got, err);
        int ignored = 0;
        entry->m_pSession->Close(rec.m_pFile, ignored);
        rec.m_pFile = nullptr;
    }
    if (!ok)
        return Failed(err, CStringW(u"uber-unlocked cannot read file '") + rec.m_sNet + u"': ", eErr, sErr);
    nGot = static_cast<DWORD>(got);
    rec.m_nPosition += got;
    return true;
}

bool WinNetFileSys::ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr,
                            CStringW& sErr) {
    nGot = 0;
    KrSmbOpenFile& rec = Handle(h);
    if (rec.m_pFile == nullptr && !rec.m_sRelPath.IsEmpty() && !KrOpenModeWrites(rec.m_nMode) && !m_bSleeping)
        return ReadUnlocked(rec, pBuffer, nCount, nGot, eErr, sErr);
    MappedDiskEntry* entry = nullptr;
    if (rec.m_pFile == nullptr)
        return Failed(EBADF, u"Error reading file: ", eErr, sErr);
    if (!Session(entry, eErr, sErr))
        return false;
    int err = 0;
    bool ok = true;
    size_t done = 0;
    size_t want = nCount;
    if (rec.m_nReadEnd >= 0) {
        const ULONGLONG end = static_cast<ULONGLONG>(rec.m_nReadEnd);
        want = rec.m_nPosition >= end
                   ? 0
                   : static_cast<size_t>(std::min<ULONGLONG>(nCount, end - rec.m_nPosition));
        if (want == 0)
            return true;
    }
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->Seek(rec.m_pFile, rec.m_nPosition, err);
        // As a read of a local file: short only at the end of the file.
        while (ok && done < want) {
            size_t got = 0;
            ok = entry->m_pSession->Read(rec.m_pFile, static_cast<char*>(pBuffer) + done, want - done, got,
                                         err);
            if (!ok || got == 0)
                break;
            done += got;
        }
    }
    if (!ok)
        return Failed(err, CStringW(u"Error reading file '") + rec.m_sNet + u"': ", eErr, sErr);
    nGot = static_cast<DWORD>(done);
    rec.m_nPosition += done;
    return true;
}

bool WinNetFileSys::ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                               CStringW& sErr) {
    std::vector<char> buffer(nCount > 0 ? nCount : 1);
    if (!ReadBuf(h, buffer.data(), nCount, nGot, eErr, sErr))
        return false;
    sCrcA = NerMd5Hex(buffer.data(), static_cast<int>(nGot));
    return true;
}

bool WinNetFileSys::WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    KrSmbOpenFile& rec = Handle(h);
    if (rec.m_pFile == nullptr)
        return Failed(EBADF, u"Cannot write file: ", eErr, sErr);
    if (nCount == 0)
        return true;
    if (!OnSession(CStringW(u"Cannot write file '") + rec.m_sNet + u"': ", eErr, sErr,
                   [&](IKrSmbSession& session, int& err) {
                       return session.Seek(rec.m_pFile, rec.m_nPosition, err) &&
                              session.Write(rec.m_pFile, pData, nCount, err);
                   }))
        return false;
    rec.m_nPosition += nCount;
    return true;
}

bool WinNetFileSys::SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    KrSmbOpenFile& rec = Handle(h);
    if (nLength < 0)
        return Failed(EINVAL, u"Cannot set file posn: ", eErr, sErr);
    if (rec.m_pFile == nullptr)
        return Failed(EBADF, u"Cannot set file length: ", eErr, sErr);
    if (!OnSession(u"Cannot set file length: ", eErr, sErr, [&](IKrSmbSession& session, int& err) {
            return session.Truncate(rec.m_pFile, static_cast<uint64_t>(nLength), err);
        }))
        return false;
    rec.m_nPosition = static_cast<ULONGLONG>(nLength);
    return true;
}

bool WinNetFileSys::SetFileLengthByName(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD& eErr,
                                        CStringW& sErr) {
    // The server fills what a file grows by with zeros: the valid-data length (bit 0x01) asks
    // nothing more of it.
    (void)options;
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    if (nLength < 0)
        return Failed(EINVAL, u"Cannot set file posn: ", eErr, sErr);
    KrSmbOpenFile rec;
    rec.m_sNet = net;
    if (!OpenNet(rec, O_WRONLY | O_CREAT, CStringW(u"cannot open file '") + net + u"': ", eErr, sErr))
        return false;
    MappedDiskEntry* entry = m_pShare;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->Truncate(rec.m_pFile, static_cast<uint64_t>(nLength), err);
        int closeErr = 0;
        if (!entry->m_pSession->Close(rec.m_pFile, closeErr) && ok) {
            ok = false;
            err = closeErr;
        }
    }
    return ok || Failed(err, u"Cannot set file length: ", eErr, sErr);
}

bool WinNetFileSys::SetSleepMode(bool bSleep, DWORD& eErr, CStringW& sErr) {
    MappedDiskEntry* entry = m_pShare;
    for (POSITION pos = m_handles.GetStartPosition(); pos;) {
        KrSmbOpenFile& rec = m_handles.GetNextValue(pos);
        // An upload's temporary file has no name the caller knows; it stays open.
        if (rec.IsUpload() || entry == nullptr || entry->m_pSession == nullptr)
            continue;
        if (bSleep) {
            if (rec.m_pFile != nullptr) {
                CNerLockGuard guard(&entry->m_cs);
                int ignored = 0;
                entry->m_pSession->Close(rec.m_pFile, ignored);
                rec.m_pFile = nullptr; // the position, the path and the mode stay
            }
            continue;
        }
        if (rec.m_sRelPath.IsEmpty() || rec.m_pFile != nullptr)
            continue;
        if (m_bUnlockedRead && !KrOpenModeWrites(rec.m_nMode))
            continue; // each read opens it anew
        if (!OpenNet(rec, KrOpenModeFlags(rec.m_nMode, true),
                     CStringW(u"Cannot open file on wakeup ") + rec.m_sNet + u": ", eErr, sErr))
            return false;
    }
    m_bSleeping = bSleep;
    return true;
}

bool WinNetFileSys::GetFileModePath(DWORD64 h, DWORD& openMode, CStringW& sPath, DWORD& eErr,
                                    CStringW& sErr) {
    (void)eErr;
    (void)sErr;
    const KrSmbOpenFile& rec = Handle(h);
    openMode = rec.m_nMode;
    sPath = rec.m_sRelPath;
    return true;
}

bool WinNetFileSys::GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    KrSmbOpenFile& rec = Handle(h);
    if (rec.m_pFile == nullptr)
        return rec.m_sRelPath.IsEmpty() ? Failed(EBADF, u"GetInfoByHandle: ", eErr, sErr)
                                        : GetInfo(rec.m_sRelPath, info, eErr, sErr);
    KrSmbStat st;
    if (!OnSession(CStringW(u"GetInfoByHandle ") + rec.m_sNet + u": ", eErr, sErr,
                   [&](IKrSmbSession& session, int& err) { return session.FileStat(rec.m_pFile, st, err); }))
        return false;
    KrSmbFillInfo(LeafOfRel(rec.m_sRelPath), st, info);
    return true;
}

bool WinNetFileSys::SetFileModTimeByHandle(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                           CStringW& sErr) {
    (void)nCreTime; // the client cannot set a creation time
    KrSmbOpenFile& rec = Handle(h);
    if (rec.m_sNet.IsEmpty())
        return Failed(EBADF, u"Cannot set file time: ", eErr, sErr);
    if (nModTime == 0)
        return true;
    // The client has no call on an open file: the time goes to the name the file is open under.
    return OnSession(CStringW(u"Cannot set file time '") + rec.m_sNet + u"': ", eErr, sErr,
                     [&](IKrSmbSession& session, int& err) {
                         return session.SetModTime(UrlOf(rec.m_sNet), static_cast<int64_t>(nModTime), err);
                     });
}

// --- single transfers ----------------------------------------------------------------------------

bool WinNetFileSys::TransferGoesOn(DWORD& eErr, CStringW& sErr) {
    if (m_pProgress == nullptr)
        return true;
    return !m_pProgress->CheckSourceChanged(eErr, sErr) &&
           m_pProgress->OnProgress(m_nTransferDone, 0, eErr, sErr);
}

bool WinNetFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    KrSmbOpenFile& rec = Handle(0);
    ResetHandle(rec);
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    const int slash = net.ReverseFind(u'/');
    CStringW server, share, rest;
    KrSplitNetPath(net, server, share, rest);
    if (slash <= 2 || rest.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"OpenUpload: not a file name: ") + net;
        return false;
    }
    // The body goes to a temporary name beside the target and is renamed over it only when the
    // upload is committed: an unfinished upload never shows under the real name. A folder under
    // the name is never replaced: the rename over it fails (no folder is removed to make room).
    CStringW temp;
    void* file = nullptr;
    if (!OpenTempBeside(net, temp, file, CStringW(u"OpenUpload ") + net + u": ", eErr, sErr))
        return false;
    rec.m_pFile = file;
    rec.m_sNet = temp;
    rec.m_sUploadTarget = net;
    rec.m_sRelPath = sPath;
    rec.m_nPosition = 0;
    rec.m_nMode = kKrOpenWrite | kKrOpenCreateAlways;
    return true;
}

bool WinNetFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (!Handle(0).IsUpload()) {
        eErr = kNerErrKindGeneral;
        sErr = u"UploadBuf: no upload is open";
        return false;
    }
    if (!WriteBuf(0, pData, nCount, eErr, sErr))
        return false;
    m_nTransferDone += nCount;
    return TransferGoesOn(eErr, sErr);
}

bool WinNetFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    KrSmbOpenFile& rec = Handle(0);
    if (!rec.IsUpload()) {
        if (!bCommit)
            return true;
        eErr = kNerErrKindGeneral;
        sErr = u"CloseUpload: no upload is open";
        return false;
    }
    return FinishUpload(rec, bCommit, eErr, sErr);
}

bool WinNetFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    KrSmbOpenFile& rec = Handle(0);
    ResetHandle(rec);
    m_TransferInfo.Clear();
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    if (m_bReadSnapshot) {
        CStringW snapshot, sSnap;
        DWORD eSnap = eErr;
        GetShadowCopy(sPath, snapshot, eSnap, sSnap);
        sErr = CStringW(u"Snapping Locked File: ") + sSnap;
        m_Conn.m_RunOpts.m_bCopyLockedFiles = false;
        eErr = kNerErrKindInUse; // the file stays as locked as it was
        return false;
    }
    rec.m_sNet = net;
    const CStringW prefix = CStringW(u"Cannot open file '") + net + u"' for read: ";
    if (!OpenNet(rec, O_RDONLY, prefix, eErr, sErr)) {
        rec = KrSmbOpenFile();
        return false;
    }
    KrSmbStat st;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&m_pShare->m_cs);
        ok = m_pShare->m_pSession->FileStat(rec.m_pFile, st, err);
    }
    if (!ok) {
        ResetHandle(rec);
        return Failed(err, CStringW(u"Cannot get size of ") + net + u": ", eErr, sErr);
    }
    m_TransferInfo.m_nSize = static_cast<LONGLONG>(st.m_nSize);
    m_TransferInfo.m_nModTime = st.m_nModTime > 0 ? static_cast<DWORD>(st.m_nModTime) : 0;
    // A download reads the file as it was opened.
    rec.m_nReadEnd = static_cast<LONGLONG>(st.m_nSize);
    rec.m_sRelPath = sPath;
    rec.m_nPosition = 0;
    rec.m_nMode = kDownloadMode;
    return true;
}

bool WinNetFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    if (Handle(0).m_pFile == nullptr || Handle(0).IsUpload()) {
        eErr = kNerErrKindGeneral;
        sErr = u"DownloadBuf: no download is open";
        return false;
    }
    if (!ReadBuf(0, pBuffer, nSize, nGot, eErr, sErr))
        return false;
    m_nTransferDone += nGot;
    return TransferGoesOn(eErr, sErr);
}

bool WinNetFileSys::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    KrSmbOpenFile& rec = Handle(0);
    if (rec.IsUpload())
        return true; // not this transfer's to end
    DWORD e = 0;
    CStringW s;
    if (!CloseFile(0, e, s) && bCommit) {
        eErr = e;
        sErr = s;
        return false;
    }
    return true;
}

// --- copies and moves of whole files -----------------------------------------------------------------

bool WinNetFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    CStringW from, to;
    if (!NetPath(sFrom, from, eErr, sErr) || !NetPath(sTo, to, eErr, sErr))
        return false;
    KrSmbStat target;
    int err = 0;
    if (StatNet(to, target, err) && target.m_bFolder) {
        eErr = kNerErrKindExists;
        sErr = CStringW(u"CopyFileFs ") + to + u": a folder has this name";
        return false;
    }
    KrSmbOpenFile src;
    src.m_sNet = from;
    if (!OpenNet(src, O_RDONLY, CStringW(u"CopyFileFs ") + from + u": ", eErr, sErr))
        return false;
    MappedDiskEntry* entry = m_pShare;
    KrSmbStat st;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->FileStat(src.m_pFile, st, err);
    }
    CStringW temp;
    void* dst = nullptr;
    if (!ok) {
        Failed(err, CStringW(u"CopyFileFs ") + from + u": ", eErr, sErr);
    } else if (OpenTempBeside(to, temp, dst, CStringW(u"CopyFileFs ") + to + u": ", eErr, sErr)) {
        // The server copies the bytes itself; the copy takes the target's name only when whole,
        // with the source's time, as a copy on a local disk keeps it.
        uint64_t copied = 0;
        {
            CNerLockGuard guard(&entry->m_cs);
            ok = entry->m_pSession->CopyData(src.m_pFile, dst, st.m_nSize, copied, err);
            int closeErr = 0;
            if (!entry->m_pSession->Close(dst, closeErr) && ok) {
                ok = false;
                err = closeErr;
            }
            if (ok && copied != st.m_nSize) {
                ok = false;
                err = EIO;
            }
            if (ok && st.m_nModTime > 0)
                ok = entry->m_pSession->SetModTime(UrlOf(temp), st.m_nModTime, err);
            if (ok)
                ok = entry->m_pSession->Rename(UrlOf(temp), UrlOf(to), err);
            if (!ok) {
                int ignored = 0;
                entry->m_pSession->Unlink(UrlOf(temp), ignored);
            }
        }
        if (!ok)
            Failed(err, CStringW(u"CopyFileFs ") + from + u" to " + to + u": ", eErr, sErr);
    } else {
        ok = false;
    }
    {
        CNerLockGuard guard(&entry->m_cs);
        int ignored = 0;
        entry->m_pSession->Close(src.m_pFile, ignored);
    }
    return ok;
}

bool WinNetFileSys::MoveFileFromLocal(const CStringW& sLocalFrom, const CStringW& sTo, DWORD& eErr,
                                      CStringW& sErr) {
    // The file is this computer's (a temporary file of the engine): its content goes onto the
    // share in place of a rename, then the local file goes.
    DWORD modTime = 0;
    DWORD eTime = 0;
    CStringW sTime;
    const bool haveTime = NerGetFileModTime(sLocalFrom, modTime, eTime, sTime);
    if (!KrUploadFileFromFile(this, sTo, sLocalFrom, eErr, sErr))
        return false;
    // A move keeps the file's time.
    if (haveTime && modTime != 0 && !SetFileModTime(sTo, modTime, 0, eErr, sErr))
        return false;
    NerDeleteFileQuiet(sLocalFrom);
    return true;
}

} // namespace NER
