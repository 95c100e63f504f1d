// QuotaHomeFileSys: the home-folder file system with disk-quota accounting through the server's
// quota service.
#include <new>

#include "krfilesys/wrap/HomeFileSys.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"

namespace NER {

namespace {

// The unit in which operations by path are charged: Blocks rounds file sizes up to it, and a
// folder costs exactly one.
constexpr LONGLONG kBlock = 4096;

bool Fail(DWORD code, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

} // namespace

QuotaHomeFileSys::QuotaHomeFileSys() : m_openFiles(17, 0.75f, 0.25f, 2.25f, 10) {}

QuotaHomeFileSys::~QuotaHomeFileSys() {
    // Called here while the members of this class still exist. The base destructor runs after they
    // are gone and could not reach this version of Disconnect.
    QuotaHomeFileSys::Disconnect();
}

// The new object shares the home table and the quota service but does not get m_sQuotaUser, which
// has to be set on it through SetOptionString. Returns null if there is no memory.
KrFileSys* QuotaHomeFileSys::NewInstance() {
    auto* fs = new (std::nothrow) QuotaHomeFileSys();
    if (fs) {
        CopyTableTo(*fs);
        fs->m_pQuota = m_pQuota;
    }
    return fs;
}

CStringW QuotaHomeFileSys::GetFsString(int id) {
    switch (id) {
    case kKrPropDisplayName:
        return m_pQuota ? u"Home Folders + Quota" : u"Home folders";
    case kKrPropUrlPrefix:
        return u"qhome://";
    default:
        return HomeFileSys::GetFsString(id);
    }
}

// The value is the user name that Usage and Report send to the quota service with every request.
void QuotaHomeFileSys::SetOptionString(int id, const CStringW& sValue) {
    if (id == kKrOptHomeString)
        m_sQuotaUser = sValue;
}

// The value itself is not looked at: setting kKrOptHomeBool either way drops the service, and from
// then on the methods here forward to HomeFileSys without accounting.
void QuotaHomeFileSys::SetOptionBool(int id, bool) {
    if (id == kKrOptHomeBool)
        m_pQuota = nullptr;
}

void QuotaHomeFileSys::Disconnect() {
    m_pQuota = nullptr;
    m_openFiles.RemoveAll();
    m_bUploading = false;
    HomeFileSys::Disconnect();
}

// Rounds a size up to whole blocks: 1 and 4096 give 4096, 4097 gives 8192. An empty file also
// costs one block, because (0 - 1) / 4096 is cut to 0 and the 1 is still added.
LONGLONG QuotaHomeFileSys::Blocks(LONGLONG nSize) {
    return ((nSize - 1) / kBlock + 1) * kBlock;
}

// --- the service ------------------------------------------------------------------------------------

bool QuotaHomeFileSys::Exists(const CStringW& sPath, bool& bExists, LONGLONG& nSize, DWORD& eErr,
                              CStringW& sErr) {
    NerFileInfo info;
    DWORD eInfo = 0;
    CStringW sInfo;
    // The error goes into local variables, since a missing file is a normal answer here and must
    // not leave an error in the caller's eErr and sErr.
    bExists = GetInfo(sPath, info, eInfo, sInfo);
    nSize = bExists ? info.m_nSize : 0;
    // Only a fatal error makes the lookup fail. Any other one counts as no such file, with size 0.
    if (!bExists && NerIsFatalCopyError(eInfo))
        return Fail(eInfo, sInfo, eErr, sErr);
    return true;
}

// Asks about the current home, so a path in the right home must have been mapped before. m_pQuota
// is not tested here or in Report; callers do that first.
bool QuotaHomeFileSys::Usage(LONGLONG& nUsed, LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    return m_pQuota->GetUsage(m_sQuotaUser, CurrentEntry().m_sTargetUrl, nUsed, nFree, eErr, sErr);
}

bool QuotaHomeFileSys::CheckNeed(LONGLONG nNeed, DWORD& eErr, CStringW& sErr) {
    LONGLONG used = 0, free = 0;
    if (!Usage(used, free, eErr, sErr))
        return false;
    // An exact fit is enough: with 4096 bytes free a new folder, which needs 4096, is still
    // allowed.
    if (free < nNeed)
        return Fail(kNerErrKindDiskFull, u"Not enough free disk space", eErr, sErr);
    return true;
}

// A positive number charges the user and a negative one gives space back; zero saves the request.
// It is called after the file operation has succeeded, so a false from here means that the
// accounting failed, not the operation.
bool QuotaHomeFileSys::Report(LONGLONG nBytes, DWORD& eErr, CStringW& sErr) {
    if (nBytes == 0)
        return true;
    return m_pQuota->AddUsage(m_sQuotaUser, CurrentEntry().m_sTargetUrl, nBytes, eErr, sErr);
}

QuotaHomeFileSys::Tracked& QuotaHomeFileSys::Track(DWORD64 h) {
    return m_openFiles[h];
}

// --- by path --------------------------------------------------------------------------------------

bool QuotaHomeFileSys::GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                        LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    if (!m_pQuota)
        return HomeFileSys::GetFreeDiskSpace(sPath, nFreeToCaller, nTotal, nFree, eErr, sErr);
    // The figures of the path's own home, not those of the home used before.
    CStringW mapped;
    if (!GetTargetPath(sPath, false, mapped, eErr, sErr))
        return false;
    // This path does not go through HomeFileSys::Map, so the top has to be refused here; it has no
    // home whose usage could be asked for.
    if (AtTop())
        return Fail(6, u"top of Home FS does not have GetFreeDiskSpace", eErr, sErr);
    LONGLONG used = 0, free = 0;
    if (!Usage(used, free, eErr, sErr))
        return false;
    nFreeToCaller = free;
    nFree = free;
    nTotal = free + used;
    return true;
}

bool QuotaHomeFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!m_pQuota)
        return HomeFileSys::MakeFolder(sPath, eErr, sErr);
    // The path's own home is the one charged; the top has none and refuses by itself.
    CStringW mapped;
    if (!GetTargetPath(sPath, false, mapped, eErr, sErr))
        return false;
    if (AtTop())
        return HomeFileSys::MakeFolder(sPath, eErr, sErr);
    if (!CheckNeed(kBlock, eErr, sErr) || !HomeFileSys::MakeFolder(sPath, eErr, sErr))
        return false;
    // A folder that was there already costs nothing new.
    return m_bCreatedAlready || Report(kBlock, eErr, sErr);
}

bool QuotaHomeFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!HomeFileSys::DeleteFolder(sPath, eErr, sErr))
        return false;
    // Gives back the one block that MakeFolder charged, and only once the folder is really
    // deleted.
    return !m_pQuota || Report(-kBlock, eErr, sErr);
}

bool QuotaHomeFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!m_pQuota)
        return HomeFileSys::DeleteFile(sPath, eErr, sErr);
    bool exists = false;
    LONGLONG size = 0;
    // The size has to be read before the delete, as it cannot be asked for afterwards. A file of
    // 5000 bytes then reports -8192.
    if (!Exists(sPath, exists, size, eErr, sErr) || !HomeFileSys::DeleteFile(sPath, eErr, sErr))
        return false;
    return Report(exists ? -Blocks(size) : 0, eErr, sErr);
}

bool QuotaHomeFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (!m_pQuota)
        return HomeFileSys::MoveFile(sFrom, sTo, eErr, sErr);
    bool exists = false;
    LONGLONG size = 0;
    if (!Exists(sTo, exists, size, eErr, sErr) || !HomeFileSys::MoveFile(sFrom, sTo, eErr, sErr))
        return false;
    // The moved file stays in the same home, so its own blocks are already charged. Only a file
    // that was replaced at the destination gives its blocks back.
    return Report(exists ? -Blocks(size) : 0, eErr, sErr);
}

bool QuotaHomeFileSys::MoveFileFromLocal(const CStringW& sLocalFrom, const CStringW& sTo, DWORD& eErr,
                                         CStringW& sErr) {
    if (!m_pQuota)
        return HomeFileSys::MoveFileFromLocal(sLocalFrom, sTo, eErr, sErr);
    ULONGLONG local = 0;
    // Read before the move, which may take the local file away.
    if (!NerGetFileSize(sLocalFrom, local, eErr, sErr))
        return false;
    bool exists = false;
    LONGLONG size = 0;
    if (!Exists(sTo, exists, size, eErr, sErr))
        return false;
    // The net change: a local file of 10000 bytes costs 12288, and replacing one of 5000 bytes
    // frees 8192, which leaves 4096. If the result is zero or less, no space is checked, but a
    // negative one is still reported.
    const LONGLONG need = Blocks(static_cast<LONGLONG>(local)) - (exists ? Blocks(size) : 0);
    if (need > 0 && !CheckNeed(need, eErr, sErr))
        return false;
    if (!HomeFileSys::MoveFileFromLocal(sLocalFrom, sTo, eErr, sErr))
        return false;
    return Report(need, eErr, sErr);
}

bool QuotaHomeFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (!m_pQuota)
        return HomeFileSys::CopyFileFs(sFrom, sTo, eErr, sErr);
    NerFileInfo source;
    // Unlike the destination, the source must exist: any error in reading its size ends the copy
    // here, before anything is charged or changed.
    if (!GetInfo(sFrom, source, eErr, sErr))
        return false;
    bool exists = false;
    LONGLONG size = 0;
    if (!Exists(sTo, exists, size, eErr, sErr))
        return false;
    const LONGLONG need = Blocks(source.m_nSize) - (exists ? Blocks(size) : 0);
    if (need > 0 && !CheckNeed(need, eErr, sErr))
        return false;
    if (!HomeFileSys::CopyFileFs(sFrom, sTo, eErr, sErr))
        return false;
    return Report(need, eErr, sErr);
}

// --- uploads: charged by what they write ------------------------------------------------------------

bool QuotaHomeFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    // Cleared before anything can fail, so that after a refused open the figures of an earlier
    // upload are not used for this one.
    m_bUploading = false;
    if (!m_pQuota)
        return HomeFileSys::OpenUpload(sPath, nLength, eErr, sErr);
    bool exists = false;
    LONGLONG size = 0;
    if (!Exists(sPath, exists, size, eErr, sErr))
        return false;
    const LONGLONG replaced = exists ? Blocks(size) : 0;
    LONGLONG used = 0, free = 0;
    if (!Usage(used, free, eErr, sErr))
        return false;
    // An announced size that cannot fit is refused at once (a size beyond any file is taken as
    // unknown); what is written is counted in any case.
    if (nLength < (1ull << 62) && Blocks(static_cast<LONGLONG>(nLength)) - replaced > free)
        return Fail(kNerErrKindDiskFull, u"Not enough free disk space", eErr, sErr);
    if (!HomeFileSys::OpenUpload(sPath, nLength, eErr, sErr))
        return false;
    // The figures are stored only after the upload is open. m_nUploadFree is the free space at
    // this moment; UploadBuf compares with it and so needs no request to the service for each
    // buffer.
    m_bUploading = true;
    m_nUploadReplaced = replaced;
    m_nUploadWritten = 0;
    m_nUploadFree = free;
    return true;
}

bool QuotaHomeFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (m_pQuota && m_bUploading) {
        // Tested before the data is sent. With 8192 free and 4096 replaced, a total of 12000 bytes
        // rounds to 12288 and just fits, while 13000 rounds to 16384 and is refused.
        if (Blocks(m_nUploadWritten + nCount) - m_nUploadReplaced > m_nUploadFree)
            return Fail(kNerErrKindDiskFull, u"Not enough free disk space", eErr, sErr);
    }
    if (!HomeFileSys::UploadBuf(pData, nCount, eErr, sErr))
        return false;
    m_nUploadWritten += nCount;
    return true;
}

bool QuotaHomeFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    const bool tracked = m_pQuota && m_bUploading;
    // Cleared before the close, whether it succeeds or not, so one upload cannot be charged twice.
    m_bUploading = false;
    if (!HomeFileSys::CloseUpload(bCommit, eErr, sErr))
        return false;
    if (!tracked || !bCommit)
        return true;
    // Charges what was really written, not the length announced at the open. A committed upload
    // without data still costs one block, less what it replaced.
    return Report(Blocks(m_nUploadWritten) - m_nUploadReplaced, eErr, sErr);
}

// --- by handle ------------------------------------------------------------------------------------

bool QuotaHomeFileSys::OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr,
                                CStringW& sErr) {
    if (!m_pQuota)
        return HomeFileSys::OpenFile(h, sPath, openMode, eErr, sErr);
    LONGLONG length = 0;
    switch (KrOpenModeCreation(openMode)) {
    case kKrOpenCreateNew:
    case kKrOpenTruncateExisting:
    case kKrOpenCreateAlways:
        break; // the file starts empty
    case kKrOpenAlways: {
        // An existing file keeps its length; a missing one starts empty.
        bool exists = false;
        if (!Exists(sPath, exists, length, eErr, sErr))
            return false;
        break;
    }
    default: {
        NerFileInfo info;
        // The other modes need an existing file, so a failed lookup ends the open with its error.
        if (!GetInfo(sPath, info, eErr, sErr))
            return false;
        length = info.m_nSize;
        break;
    }
    }
    Tracked& file = Track(h);
    // The entry is reset on each open, so a handle number used again does not inherit old figures.
    // SetFileLength and WriteBuf work out growth from this length.
    file.m_nLength = length > 0 ? length : 0;
    file.m_nPosn = 0;
    return HomeFileSys::OpenFile(h, sPath, openMode, eErr, sErr);
}

bool QuotaHomeFileSys::SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) {
    if (!m_pQuota)
        return HomeFileSys::SetFilePosn(h, nPosn, eErr, sErr);
    Tracked& file = Track(h);
    if (nPosn >= file.m_nLength) {
        const LONGLONG need = nPosn - file.m_nLength - 1;
        if (need > 0 && !CheckNeed(need, eErr, sErr))
            return false;
    }
    if (!HomeFileSys::SetFilePosn(h, nPosn, eErr, sErr))
        return false;
    // Stored only after the seek has succeeded, so a refused one leaves the position from which
    // WriteBuf works out growth.
    Track(h).m_nPosn = nPosn;
    return true;
}

bool QuotaHomeFileSys::SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    if (!m_pQuota)
        return HomeFileSys::SetFileLength(h, nLength, eErr, sErr);
    // Counted in bytes: from 100 to 5000 gives 4900, which is checked first and charged
    // afterwards. From 5000 to 100 gives -4900, which needs no check and is given back.
    const LONGLONG growth = nLength - Track(h).m_nLength;
    if (growth > 0 && !CheckNeed(growth, eErr, sErr))
        return false;
    if (!HomeFileSys::SetFileLength(h, nLength, eErr, sErr))
        return false;
    Track(h).m_nLength = nLength;
    return Report(growth, eErr, sErr);
}

bool QuotaHomeFileSys::WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (!m_pQuota)
        return HomeFileSys::WriteBuf(h, pData, nCount, eErr, sErr);
    const Tracked before = Track(h);
    // Only the part beyond the known end counts: with length 100 and position 80, writing 50 bytes
    // grows the file by 30. A write that ends inside the file gives zero or less, so it moves the
    // position but is neither checked nor charged.
    const LONGLONG growth = before.m_nPosn + nCount - before.m_nLength;
    if (growth > 0 && !CheckNeed(growth, eErr, sErr))
        return false;
    if (!HomeFileSys::WriteBuf(h, pData, nCount, eErr, sErr))
        return false;
    Tracked& file = Track(h);
    file.m_nPosn += nCount;
    if (growth <= 0)
        return true;
    file.m_nLength += growth;
    return Report(growth, eErr, sErr);
}

} // namespace NER
