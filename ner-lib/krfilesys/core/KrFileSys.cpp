// The state, URL arithmetic and composed operations of the file-system base, its reference
// holder and the small helpers of the layer. The plain "not implemented" defaults are in
// KrFileSysDefaults.cpp.
#include "krfilesys/core/KrFileSys.h"

#include <fcntl.h>
#include <algorithm>

#include "krfilesys/core/KrTransfer.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr const char16_t* kNotConnectedUrl = u"--file system not connected, report to support--";

CStringW ParentOf(const CStringW& sPath) {
    CStringW parent;
    NerGetParentPath(parent, sPath);
    return parent;
}

} // namespace

// --- construction and connection state ---------------------------------------------------------

KrFileSys::KrFileSys() {
    DisconnectBase();
}

KrFileSys::~KrFileSys() {
    DisconnectBase();
}

void KrFileSys::DisconnectBase() {
    m_Conn = KrConnectInfo();
    m_sRootUrlPrefix.Empty();
    m_sRootDir.Empty();
    m_sConnectRoot.Empty();
    m_sRootText.Empty();
    m_sConnDetails.Empty();
    m_bConnected = false;
    m_bSleeping = false;
    m_bMonitorAttrs = false;
    m_bMonitorSecurity = false;
    m_pProgress = nullptr;
    m_nCloseness = 0;
    m_bOwnProfileOnly = true;
    m_bUnlockedRead = false;
    m_bCreatedAlready = false;
    m_bReadSnapshot = false;
    m_TransferInfo.Clear();
    m_nTransferSize = 0;
    m_nTransferDone = 0;
    m_bConnectionLost.store(false);
}

void KrFileSys::Disconnect() {
    DisconnectBase();
}

void KrFileSys::Close() {
    Disconnect();
}

bool KrFileSys::IsConnected() {
    return m_bConnected;
}

ICopyProgress* KrFileSys::SetProgress(ICopyProgress* pProgress) {
    ICopyProgress* old = m_pProgress;
    m_pProgress = pProgress;
    return old;
}

void KrFileSys::Message(int level, const CStringW& sText) {
    if (m_pProgress)
        m_pProgress->Message(level, sText);
}

void KrFileSys::SetSystemUserId(const CStringW& sUserId) {
    m_sSystemUserId = sUserId;
}

bool KrFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                            ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    m_Conn = conn;
    m_pProgress = pProgress;
    servers.RemoveAll();
    eErr = kNerErrKindGeneral;
    sErr = u"ListServers not implemented";
    return false;
}

// --- URLs -------------------------------------------------------------------------------------

bool KrFileSys::MatchesUrl(const CStringW& sUrl) {
    const CStringW prefix = GetFsString(kKrPropUrlPrefix);
    const CStringW secure = GetFsString(kKrPropSecureUrlPrefix);
    if (!secure.IsEmpty() && secure != prefix)
        return sUrl.StartsWith(prefix) || sUrl.StartsWith(secure);
    return sUrl.StartsWith(prefix);
}

bool KrFileSys::BreakURL(const CStringW& sUrl, CStringW& sServer, CStringW& sPath, CStringW& sErr) {
    const CStringW prefix = GetFsString(kKrPropUrlPrefix);
    const CStringW secure = GetFsString(kKrPropSecureUrlPrefix);
    int split;
    if (sUrl.StartsWithNoCase(prefix)) {
        split = sUrl.FindChar(u'/', prefix.GetLength());
    } else if (secure.IsEmpty() || !sUrl.StartsWithNoCase(secure)) {
        sErr = CStringW(u"not ") + GetFsString(kKrPropDisplayName) + u" URL";
        return false;
    } else {
        split = sUrl.FindChar(u'/', secure.GetLength());
    }
    if (split < 0) {
        sServer = sUrl;
        sPath.Empty();
    } else {
        sServer = sUrl.Left(split);
        sPath = sUrl.Mid(split);
    }
    return true;
}

bool KrFileSys::SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) {
    CStringW root = sRootDir;
    NerRemoveTrailingSlash(root);
    if (!root.IsEmpty() && root[0] != u'/') {
        sErr = CStringW(u"Wrong path in SetRootDir: ") + root;
        eErr = kNerErrKindGeneral;
        return false;
    }
    CStringW& url = m_Conn.m_sUrl;
    if (url.EndsWith(m_sRootDir))
        url = url.Left(url.GetLength() - m_sRootDir.GetLength()) + root;
    m_sRootDir = root;
    return true;
}

CStringW KrFileSys::MakeFullUrl(const CStringW& sPath) {
    if (!m_bConnected)
        return CStringW(kNotConnectedUrl);
    CStringW url = GetRootUrlPrefix() + m_sRootDir + sPath;
    NerRemoveTrailingSlashUrl(url);
    return url;
}

CStringW KrFileSys::MakeFullPath(const CStringW& sPath) {
    return MakeFullUrl(sPath);
}

CStringW KrFileSys::MakeTargetPath(const CStringW& sPath) {
    return MakeFullUrl(sPath);
}

CStringW KrFileSys::GetRootUrlPrefix() {
    return m_sRootUrlPrefix;
}

CStringW KrFileSys::GetUrlPrefix() {
    const CStringW secure = GetFsString(kKrPropSecureUrlPrefix);
    if (m_Conn.m_bSsl && !secure.IsEmpty())
        return secure;
    return GetFsString(kKrPropUrlPrefix);
}

CStringW KrFileSys::GetRelativePath(const CStringW& sPath) {
    CStringW full;
    if (sPath.IsEmpty()) {
        full = m_sRootDir;
    } else if (sPath[0] == u'/') {
        full = m_sRootDir;
        NerRemoveTrailingSlash(full);
        full += sPath;
    } else {
        NerAssertReport("KrFileSys.cpp", __LINE__, 0, u"FALSE", 0);
        return CStringW(u"---relative-path-deprecated--");
    }
    NerRemoveTrailingSlash(full);
    if (full.FindChar(u'\\') >= 0)
        NerAssertReport("KrFileSys.cpp", __LINE__, 0, u"sFullPath.Find('\\\\')<0", 0);
    if (!full.IsEmpty() && full[0] != u'/')
        NerAssertReport("KrFileSys.cpp", __LINE__, 0, u"sFullPath.IsEmpty() || sFullPath[0]=='/'", 0);
    return full;
}

// --- item kind and times ------------------------------------------------------------------------

bool KrFileSys::ItemKind(const CStringW& sPath, bool bFolder, bool& bResult, DWORD& eErr, CStringW& sErr) {
    bResult = false;
    NerFileInfo info;
    if (bFolder)
        info.SetIsFolder();
    DWORD e = 0;
    CStringW s;
    if (!GetInfo(sPath, info, e, s)) {
        if (e == kNerErrKindNotFound)
            return true;
        eErr = e;
        sErr = s;
        return false;
    }
    if (info.m_bLink && !info.m_bFolder && !info.m_bFile) {
        if (!GetLinkTargetInfo(sPath, info, e, s)) {
            eErr = e;
            sErr = CStringW(u"cannot drill: ") + s;
            return false;
        }
    }
    bResult = bFolder ? info.m_bFolder : info.m_bFile;
    return true;
}

bool KrFileSys::MoveFileNoReplace(const CStringW& sFrom, const CStringW& sTo, bool& bAtomic, DWORD& eErr,
                                  CStringW& sErr) {
    bAtomic = false;
    NerFileInfo info;
    DWORD e = 0;
    CStringW s;
    if (GetInfo(sTo, info, e, s)) {
        eErr = kNerErrKindExists;
        sErr = CStringW(u"Cannot move onto an existing item: ") + sTo;
        return false;
    }
    if (e != kNerErrKindNotFound) {
        eErr = e;
        sErr = s;
        return false;
    }
    return MoveFile(sFrom, sTo, eErr, sErr);
}

bool KrFileSys::IsFile(const CStringW& sPath, bool& bIsFile, DWORD& eErr, CStringW& sErr) {
    return ItemKind(sPath, false, bIsFile, eErr, sErr);
}

bool KrFileSys::IsFolder(const CStringW& sPath, bool& bIsFolder, DWORD& eErr, CStringW& sErr) {
    return ItemKind(sPath, true, bIsFolder, eErr, sErr);
}

bool KrFileSys::GetFileModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                               CStringW& sErr) {
    NerFileInfo info;
    if (!GetInfo(sPath, info, eErr, sErr))
        return false;
    nModTime = info.m_nModTime;
    nCreTime = info.m_nCreTime;
    return true;
}

bool KrFileSys::GetFolderModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                                 CStringW& sErr) {
    return GetFileModTime(sPath, nModTime, nCreTime, eErr, sErr);
}

// --- the operations ending in Ex -------------------------------------------------------------------

bool KrFileSys::InfoAfter(DWORD infoMode, const CStringW& sPath, NerFileInfo& info, DWORD& eErr,
                          CStringW& sErr) {
    return !(infoMode & kKrInfoItem) || GetInfo(sPath, info, eErr, sErr);
}

bool KrFileSys::ParentInfoAfter(DWORD infoMode, const CStringW& sPath, NerFileInfo& info, DWORD& eErr,
                                CStringW& sErr) {
    return !(infoMode & kKrInfoParent) || GetInfo(ParentOf(sPath), info, eErr, sErr);
}

bool KrFileSys::HandleInfoAfter(DWORD infoMode, DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    return !(infoMode & kKrInfoItem) || GetInfoByHandle(h, info, eErr, sErr);
}

bool KrFileSys::MoveFileEx(const CStringW& sFrom, const CStringW& sTo, DWORD infoMode, NerFileInfo& toInfo,
                           NerFileInfo& fromParentInfo, NerFileInfo& toParentInfo, DWORD& eErr,
                           CStringW& sErr) {
    return MoveFile(sFrom, sTo, eErr, sErr) && InfoAfter(infoMode, sTo, toInfo, eErr, sErr) &&
           ParentInfoAfter(infoMode, sFrom, fromParentInfo, eErr, sErr) &&
           ParentInfoAfter(infoMode, sTo, toParentInfo, eErr, sErr);
}

bool KrFileSys::MoveFolderEx(const CStringW& sFrom, const CStringW& sTo, DWORD infoMode, NerFileInfo& toInfo,
                             NerFileInfo& fromParentInfo, NerFileInfo& toParentInfo, DWORD& eErr,
                             CStringW& sErr) {
    return KrFileSys::MoveFileEx(sFrom, sTo, infoMode, toInfo, fromParentInfo, toParentInfo, eErr, sErr);
}

bool KrFileSys::DeleteFileEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo, DWORD& eErr,
                             CStringW& sErr) {
    return DeleteFile(sPath, eErr, sErr) && ParentInfoAfter(infoMode, sPath, parentInfo, eErr, sErr);
}

bool KrFileSys::MakeFolderEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& info,
                             NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr) {
    return MakeFolder(sPath, eErr, sErr) && InfoAfter(infoMode, sPath, info, eErr, sErr) &&
           ParentInfoAfter(infoMode, sPath, parentInfo, eErr, sErr);
}

bool KrFileSys::DeleteFolderEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo, DWORD& eErr,
                               CStringW& sErr) {
    return DeleteFolder(sPath, eErr, sErr) && ParentInfoAfter(infoMode, sPath, parentInfo, eErr, sErr);
}

bool KrFileSys::CreateLinkEx(const CStringW& sPath, const CStringW& sTarget, DWORD infoMode,
                             NerFileInfo& info, NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr) {
    return CreateLink(sPath, sTarget, eErr, sErr) && InfoAfter(infoMode, sPath, info, eErr, sErr) &&
           ParentInfoAfter(infoMode, sPath, parentInfo, eErr, sErr);
}

bool KrFileSys::DeleteLinkEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo, DWORD& eErr,
                             CStringW& sErr) {
    return DeleteLink(sPath, eErr, sErr) && ParentInfoAfter(infoMode, sPath, parentInfo, eErr, sErr);
}

bool KrFileSys::OpenFileEx(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD infoMode,
                           NerFileInfo& info, NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr) {
    return OpenFile(h, sPath, openMode, eErr, sErr) && HandleInfoAfter(infoMode, h, info, eErr, sErr) &&
           ParentInfoAfter(infoMode, sPath, parentInfo, eErr, sErr);
}

bool KrFileSys::CloseFileEx(DWORD64 h, const CStringW& sPath, DWORD infoMode, NerFileInfo& info, DWORD& eErr,
                            CStringW& sErr) {
    return CloseFile(h, eErr, sErr) && InfoAfter(infoMode, sPath, info, eErr, sErr);
}

bool KrFileSys::SetFileLengthEx(DWORD64 h, LONGLONG nLength, DWORD infoMode, NerFileInfo& info, DWORD& eErr,
                                CStringW& sErr) {
    return SetFileLength(h, nLength, eErr, sErr) && HandleInfoAfter(infoMode, h, info, eErr, sErr);
}

bool KrFileSys::WriteBufPosnEx(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD infoMode,
                               NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    return WriteBufPosn(h, nPosn, pData, nCount, eErr, sErr) &&
           HandleInfoAfter(infoMode, h, info, eErr, sErr);
}

bool KrFileSys::SetFileModTimeEx(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD infoMode,
                                 NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    return SetFileModTime(sPath, nModTime, nCreTime, eErr, sErr) &&
           InfoAfter(infoMode, sPath, info, eErr, sErr);
}

bool KrFileSys::SetFileModTimeByHandleEx(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD infoMode,
                                         NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    return SetFileModTimeByHandle(h, nModTime, nCreTime, eErr, sErr) &&
           HandleInfoAfter(infoMode, h, info, eErr, sErr);
}

bool KrFileSys::SetExtendedAttrsEx(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD infoMode,
                                   NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    return SetExtendedAttrs(sPath, attrs, eErr, sErr) && InfoAfter(infoMode, sPath, info, eErr, sErr);
}

bool KrFileSys::SetFileLengthByNameEx(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD infoMode,
                                      NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    return SetFileLengthByName(sPath, nLength, options, eErr, sErr) &&
           InfoAfter(infoMode, sPath, info, eErr, sErr);
}

// --- positioned reads and writes --------------------------------------------------------------------

bool KrFileSys::ReadBufPosn(DWORD64 h, LONGLONG nPosn, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr,
                            CStringW& sErr) {
    return SetFilePosn(h, nPosn, eErr, sErr) && ReadBuf(h, pBuffer, nCount, nGot, eErr, sErr);
}

bool KrFileSys::ReadBufCrcPosn(DWORD64 h, LONGLONG nPosn, CStringA& sCrcA, DWORD nCount, DWORD& nGot,
                               DWORD& eErr, CStringW& sErr) {
    return SetFilePosn(h, nPosn, eErr, sErr) && ReadBufCrc(h, sCrcA, nCount, nGot, eErr, sErr);
}

bool KrFileSys::WriteBufPosn(DWORD64 h, LONGLONG nPosn, const void* pData, DWORD nCount, DWORD& eErr,
                             CStringW& sErr) {
    return SetFilePosn(h, nPosn, eErr, sErr) && WriteBuf(h, pData, nCount, eErr, sErr);
}

// --- transfers ----------------------------------------------------------------------------------------

bool KrFileSys::OpenUploadEx(const CStringW& sPath, ULONGLONG nLength, KrUploadHolder& upload, DWORD& eErr,
                             CStringW& sErr) {
    if (!OpenUpload(sPath, nLength, eErr, sErr))
        return false;
    if (upload.m_pFS)
        NerAssertReport("KrFileSys.cpp", __LINE__, 0, u"!m_pFS", 0);
    upload.m_pFS = this;
    return true;
}

bool KrFileSys::CloseUploadEx(KrUploadHolder& upload, bool bCommit, DWORD& eErr, CStringW& sErr) {
    const bool ok = CloseUpload(bCommit, eErr, sErr);
    upload.m_pFS = nullptr;
    return ok;
}

bool KrFileSys::OpenDownloadEx(const CStringW& sPath, ULONGLONG nLength, KrDownloadHolder& download,
                               DWORD& eErr, CStringW& sErr) {
    if (!OpenDownload(sPath, nLength, eErr, sErr))
        return false;
    if (download.m_pFS)
        NerAssertReport("KrFileSys.cpp", __LINE__, 0, u"!m_pFS", 0);
    download.m_pFS = this;
    return true;
}

bool KrFileSys::CloseDownloadEx(KrDownloadHolder& download, bool bCommit, DWORD& eErr, CStringW& sErr) {
    const bool ok = CloseDownload(bCommit, eErr, sErr);
    download.m_pFS = nullptr;
    return ok;
}

// Reads the file through the download operations, with the attempts and the snapshot try of the
// layer's whole-file routines.
bool KrFileSys::GetFileCheckSum(const CStringW& sPath, int kind, CStringA& sCheckSumA, ULONGLONG& nLength,
                                DWORD& eErr, CStringW& sErr) {
    constexpr int kMaxAttempts = 19;
    if (kind != 0) {
        eErr = kNerErrKindGeneral;
        sErr = u"KrFileSys::GetFileCheckSum: non-MD5 checksum not implemented";
        return false;
    }
    BeginOperation();
    m_bReadSnapshot = false;
    const DWORD nBuffer = KrFsBufferSize(this);
    CNerArray<BYTE> buffer;
    if (!buffer.SetCount(nBuffer)) {
        eErr = 11;
        sErr = u"GetFileCheckSum: cannot allocate the read buffer";
        return false;
    }
    CNerMd5Stream md5;
    for (int attempt = 1;; ++attempt) {
        if (attempt > kMaxAttempts) {
            sErr += u"; GetFileCheckSum: too many retries";
            return false;
        }
        md5.Reset();
        ULONGLONG nRead = 0;
        KrDownloadHolder download;
        if (!OpenDownloadEx(sPath, nLength, download, eErr, sErr)) {
            if (KrIsRetryCode(eErr) || KrUseSnapshotForNextTry(this, eErr))
                continue;
            return false;
        }
        for (;;) {
            DWORD nGot = 0;
            if (!DownloadBuf(buffer.GetData(), nBuffer, nGot, eErr, sErr)) {
                if ((m_pProgress && m_pProgress->CheckStop(eErr, sErr)) || NerIsFatalCopyError(eErr))
                    return false;
                if (KrIsRetryCode(eErr) || KrUseSnapshotForNextTry(this, eErr))
                    break;
                return false;
            }
            if (nGot == 0) {
                if (IsDisconnectedOrStopped()) {
                    eErr = m_bConnectionLost.load() ? kNerErrKindNetwork : kNerErrKindStopped;
                    sErr = u"Skip Close on Disconnected/Stopped file system";
                    return false;
                }
                if (!CloseDownloadEx(download, true, eErr, sErr)) {
                    if (KrIsRetryCode(eErr))
                        break;
                    return false;
                }
                NerMd5Digest digest;
                if (!md5.Final(digest)) {
                    eErr = kNerErrKindGeneral;
                    sErr = u"cannot compute hash";
                    return false;
                }
                sCheckSumA = KrDigestText(digest.bytes);
                nLength = nRead;
                return true;
            }
            md5.Update(buffer.GetData(), static_cast<int>(nGot));
            nRead += nGot;
        }
    }
}

// --- non-virtual ----------------------------------------------------------------------------------

bool KrFileSys::IsDisconnectedOrStopped() {
    if (m_bConnectionLost.load())
        return true;
    if (!m_pProgress)
        return false;
    DWORD eErr = 0;
    CStringW sErr;
    return m_pProgress->CheckHardStop(eErr, sErr);
}

bool KrFileSys::MoveByCopy(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (!CopyFileFs(sFrom, sTo, eErr, sErr))
        return false;
    return DeleteFile(sFrom, eErr, sErr);
}

// --- the reference holder ---------------------------------------------------------------------------

KrFileSys* KrFileSysPtr::operator->() const {
    if (!m_pT || m_pT->m_nRef.load() <= 0)
        NerAssertReport("KrFileSys.cpp", __LINE__, 0, u"m_pT && m_pT->m_nRef>0", 0);
    return m_pT;
}

void KrFileSysPtr::Assign(KrFileSys* p) {
    if (p)
        p->m_nRef.fetch_add(1);
    Release();
    m_pT = p;
}

LONG KrFileSysPtr::Release() {
    KrFileSys* p = m_pT;
    if (!p)
        return 0;
    m_pT = nullptr;
    LONG count = p->m_nRef.load();
    do {
        if (count <= 0) {
            NerAssertReport("KrFileSys.cpp", __LINE__, 0, u"false", 0);
            return 0;
        }
    } while (!p->m_nRef.compare_exchange_weak(count, count - 1));
    if (count - 1 == 0)
        delete p;
    return count - 1;
}

// --- helpers ------------------------------------------------------------------------------------------

DWORD KrOpenModeCreation(DWORD mode) {
    const DWORD creation = mode & 0xFC;
    switch (creation) {
    case kKrOpenCreateNew:
    case kKrOpenExisting:
    case kKrOpenAlways:
    case kKrOpenTruncateExisting:
    case kKrOpenCreateAlways:
        return creation;
    default:
        return kKrOpenExisting;
    }
}

int KrOpenModeFlags(DWORD mode, bool bExisting) {
    int flags;
    switch (mode & 3) {
    case 0:
        flags = O_RDONLY;
        break;
    case 1:
        flags = O_WRONLY;
        break;
    default:
        flags = O_RDWR;
        break;
    }
    if (bExisting)
        return flags;
    switch (KrOpenModeCreation(mode)) {
    case kKrOpenCreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    case kKrOpenAlways:
        flags |= O_CREAT;
        break;
    case kKrOpenTruncateExisting:
        flags |= O_TRUNC;
        break;
    case kKrOpenCreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
    default:
        break;
    }
    return flags;
}

bool KrIsLink(KrFileSys* pFS, const CStringW& sPath, bool& bIsLink, DWORD& eErr, CStringW& sErr) {
    NerFileInfo info;
    DWORD e = 0;
    CStringW s;
    if (pFS->GetInfo(sPath, info, e, s)) {
        bIsLink = info.m_bLink;
        return true;
    }
    if (e == kNerErrKindNotFound) {
        bIsLink = false;
        return true;
    }
    eErr = e;
    sErr = s;
    return false;
}

bool KrProgressContinue(ICopyProgress* pProgress, LONGLONG nBytesDone, int flags, DWORD& eErr,
                        CStringW& sErr) {
    if (!pProgress)
        return true;
    if (pProgress->CheckSourceChanged(eErr, sErr))
        return false;
    return pProgress->OnProgress(nBytesDone, flags, eErr, sErr);
}

bool KrIsRetryCode(DWORD eErr) {
    return NerIsRetryCopyError(eErr);
}

DWORD KrFsBufferSize(KrFileSys* pFS) {
    return static_cast<DWORD>(std::max(32768, pFS->GetFSpropInt(kKrPropTransferSize)));
}

bool KrUseSnapshotForNextTry(KrFileSys* pFS, DWORD eErr) {
    if (eErr != kNerErrKindInUse || !pFS->m_Conn.m_RunOpts.m_bCopyLockedFiles || pFS->m_bReadSnapshot)
        return false;
    pFS->m_bReadSnapshot = true;
    return true;
}

CStringA KrDigestText(const BYTE digest[16]) {
    if (std::all_of(digest, digest + 16, [](BYTE b) { return b == 0; }))
        return CStringA("()");
    CStringA text;
    for (int i = 0; i < 16; ++i)
        text.AppendFormat("%02X", digest[i]);
    return text;
}

bool KrCheckListedName(const CStringW& sName, DWORD& eErr, CStringW& sErr) {
    bool bad = sName.IsEmpty() || sName == u"." || sName == u"..";
    for (int i = 0; !bad && i < sName.GetLength(); ++i)
        bad = sName[i] == u'/' || sName[i] == u'\\' || sName[i] == 0;
    if (!bad)
        return true;
    CStringW shown;
    for (int i = 0; i < sName.GetLength(); ++i) {
        if (sName[i] == 0)
            shown += u"\\0";
        else
            shown += sName[i];
    }
    eErr = kNerErrKindBadData;
    sErr = CStringW(u"Refused item name \"") + shown +
           u"\" from the file system: a name must not be empty, \".\" or \"..\", nor hold \"/\", \"\\\" or a "
           u"zero character";
    return false;
}

bool KrCheckListedNameBytes(const CStringA& sBytes, DWORD& eErr, CStringW& sErr) {
    const int length = sBytes.GetLength();
    bool zero = false;
    for (int i = 0; i < length && !zero; ++i)
        zero = sBytes[i] == 0;
    if (!zero)
        return true;
    // The text decoders end at a zero byte: the name is shown in its pieces, the zeros kept.
    CStringW shown;
    for (int start = 0, i = 0; i <= length; ++i) {
        if (i < length && sBytes[i] != 0)
            continue;
        shown += NerUtf8OrLatin1ToWide(sBytes.Mid(start, i - start));
        if (i < length)
            shown += u'\0';
        start = i + 1;
    }
    return KrCheckListedName(shown, eErr, sErr);
}

bool KrCheckListedSize(const NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    // -1 is the record's "no size" (a server that cannot tell writes it); below that is no size
    // at all, a peer's number past what a file can hold.
    if (info.m_bFolder || info.m_nSize >= -1)
        return true;
    eErr = kNerErrKindBadData;
    sErr.Format(u"Refused item \"%s\" from the file system: its size %lld is negative",
                info.m_sName.GetString(), static_cast<long long>(info.m_nSize));
    return false;
}

} // namespace NER
