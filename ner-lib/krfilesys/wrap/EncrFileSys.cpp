// EncryptedFileSys: options, connection, the forwarded operations with their paths encrypted,
// listings read back, and the body transfers.
#include "krfilesys/wrap/EncrFileSys.h"

#include <cstring>
#include <new>

#include "krfilesys/core/KrChangedItem.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr const char16_t* kNoTarget = u": disconnected Target FS";
constexpr const char16_t* kNotConnected = u"--file system not connected, report to support--";

bool Fail(DWORD code, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

} // namespace

EncryptedFileSys::EncryptedFileSys() {
    EncryptedFileSys::Disconnect();
}

EncryptedFileSys::~EncryptedFileSys() {
    EncryptedFileSys::Disconnect();
}

KrFileSys* EncryptedFileSys::NewInstance() {
    return new (std::nothrow) EncryptedFileSys();
}

// --- properties and options ---------------------------------------------------------------------

bool EncryptedFileSys::GetFSpropBool(int id) {
    switch (id) {
    case kKrPropWindowsSemantics:
    case kKrPropBlockOps:
    case kKrPropBlockCompare:
    case kKrPropListedChecksums:
    case kKrPropLocalVolume:
    // A body is written anew through the target, never copied by it: no copy keeps the source's
    // time, which the engine then sets itself.
    case kKrPropMoveKeepsModTime:
        return false;
    case kKrPropListsServers:
    case kKrPropHidden:
        return true;
    default:
        return m_pTarget ? m_pTarget->GetFSpropBool(id) : false;
    }
}

int EncryptedFileSys::GetFSpropInt(int id) {
    switch (id) {
    case kKrPropTransferSize:
        return m_pTarget ? m_pTarget->GetFSpropInt(id) : 32768;
    case kKrPropMaxParallel:
        return m_pTarget ? m_pTarget->GetFSpropInt(id) : 20;
    default:
        return 0;
    }
}

CStringW EncryptedFileSys::GetFsString(int id) {
    switch (id) {
    case kKrPropDisplayName:
        return u"Encrypted FS";
    case kKrPropUrlPrefix:
        return u"encr://";
    default:
        return m_pTarget ? m_pTarget->GetFsString(id) : CStringW();
    }
}

void EncryptedFileSys::SetOptionBool(int id, bool bValue) {
    if (id == kKrOptEncryptFiles)
        m_bEncryptFiles = bValue;
    else if (id == kKrOptEncryptPaths)
        m_bEncryptPaths = bValue;
    else
        NerAssertReport("EncrFileSys.cpp", __LINE__, 0, u"false", 0);
}

// The connect call of the layer pushes the switches as integers: a wrapper that ignored them
// would store everything in the clear.
void EncryptedFileSys::SetOptionInt(int id, int nValue) {
    if (id == kKrOptEncryptFiles || id == kKrOptEncryptPaths)
        SetOptionBool(id, nValue != 0);
    else
        KrFileSys::SetOptionInt(id, nValue);
}

void EncryptedFileSys::SetOptionStringA(int id, const CStringA& sValue) {
    if (id == kKrOptEncryptPassword)
        m_sPassword = sValue;
    else
        NerAssertReport("EncrFileSys.cpp", __LINE__, 0, u"false", 0);
}

// --- connection ---------------------------------------------------------------------------------

bool EncryptedFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                               CStringW& sErr) {
    EncryptedFileSys::Disconnect();
    m_Conn = conn;
    m_pProgress = pProgress;
    if (conn.m_sUrl.StartsWithNoCase(u"encr://"))
        return Fail(6, CStringW(u"Encrypted FS cannot wrap another encrypted file system: ") + conn.m_sUrl,
                    eErr, sErr);
    if ((m_bEncryptFiles || m_bEncryptPaths) && m_sPassword.IsEmpty())
        return Fail(6,
                    CStringW(u"Encrypted FS needs a password to encrypt files or names at: ") + conn.m_sUrl,
                    eErr, sErr);
    KrFileSys* raw = nullptr;
    const bool ok = KrConnectAnyFS(m_Conn, pProgress, raw, eErr, sErr);
    KrFileSysPtr target(raw);
    if (!ok)
        return false;
    m_pTarget = target;
    m_sRootUrlPrefix = target->m_sRootUrlPrefix;
    m_sRootDir = target->GetRootDir();
    m_sRootText = CStringW(u"Encrypted: ") + target->m_sRootText;
    m_bConnected = true;
    return true;
}

void EncryptedFileSys::Disconnect() {
    m_sUploadStored.Empty();
    // A transfer still open goes first: its target is about to go.
    m_writer.Abandon();
    m_reader.Abandon();
    if (m_pTarget) {
        m_pTarget->Close();
        m_pTarget = nullptr;
    }
    m_cipher.Reset();
    KrFileSys::Disconnect();
}

bool EncryptedFileSys::IsConnected() {
    return m_pTarget && m_pTarget->IsConnected();
}

ICopyProgress* EncryptedFileSys::SetProgress(ICopyProgress* pProgress) {
    if (m_pTarget)
        m_pTarget->SetProgress(pProgress);
    return KrFileSys::SetProgress(pProgress);
}

bool EncryptedFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                                   ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    if (!NeedTarget(u"ListServers", eErr, sErr))
        return false;
    return m_pTarget->ListServers(conn, servers, pProgress, eErr, sErr);
}

bool EncryptedFileSys::SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) {
    if (!NeedTarget(u"SetRootDir", eErr, sErr))
        return false;
    CStringW root = sRootDir;
    NerRemoveTrailingSlash(root);
    if (root.IsEmpty())
        return Fail(6, u"Cannot encrypt file system starting at the root folder, use lower level folder",
                    eErr, sErr);
    // The folders of the root keep their plain names: only what lies below it is encrypted.
    if (!m_pTarget->SetRootDir(root, eErr, sErr))
        return false;
    return KrFileSys::SetRootDir(root, eErr, sErr);
}

CStringW EncryptedFileSys::MakeTargetPath(const CStringW& sPath) {
    if (m_pTarget && m_pTarget->IsConnected())
        return m_pTarget->MakeTargetPath(sPath);
    NerAssertReport("EncrFileSys.cpp", __LINE__, 0, u"false", 0);
    return kNotConnected;
}

KrFileSys* EncryptedFileSys::GetTargetFileSys() {
    return m_pTarget ? m_pTarget.Get() : this;
}

bool EncryptedFileSys::NeedTarget(const char16_t* op, DWORD& eErr, CStringW& sErr) {
    if (m_pTarget)
        return true;
    return Fail(6, CStringW(op) + kNoTarget, eErr, sErr);
}

bool EncryptedFileSys::EncryptPath(const CStringW& sPath, CStringW& sStored, DWORD& eErr, CStringW& sErr) {
    if (!m_bEncryptPaths) {
        sStored = sPath;
        return true;
    }
    return KrEncrEncryptPath(sPath, m_sPassword, sStored, eErr, sErr);
}

// --- listings -----------------------------------------------------------------------------------

void EncryptedFileSys::AdjustBody(NerFileInfo& info) const {
    if (info.m_bFile && !info.m_bLink && info.m_nSize >= 0)
        info.m_nSize = info.m_nSize >= kKrEncrOverhead ? info.m_nSize - kKrEncrOverhead : 0;
    // The target's checksum described the stored bytes, not the plain ones.
    info.m_sCkSumA.Empty();
    info.m_nCkType = 0;
}

bool EncryptedFileSys::ReadStoredName(const CStringW& sStored, CStringW& sName, CStringW& sErr) const {
    CStringW name;
    if (!KrEncrDecryptName(sStored, m_sPassword, name, sErr))
        return false;
    // What decrypts is still only as good as the store that holds it.
    DWORD eCheck = 0;
    if (!KrCheckListedName(name, eCheck, sErr))
        return false;
    sName = name;
    return true;
}

bool EncryptedFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                               CStringW& sErr) {
    CStringW stored;
    if (!NeedTarget(u"ListDir", eErr, sErr) || !EncryptPath(sPath, stored, eErr, sErr))
        return false;
    CNerList<NerFileInfo> listed;
    if (!m_pTarget->ListDir(stored, listed, eErr, sErr))
        return false;
    int failures = 0;
    for (POSITION pos = listed.GetHeadPosition(); pos != nullptr;) {
        const POSITION at = pos;
        NerFileInfo& item = listed.GetNext(pos);
        if (IsCheckFileName(stored, item.m_sName)) {
            listed.RemoveAt(at);
            continue;
        }
        if (m_bEncryptPaths && NerWideToUtf8(item.m_sName) != ".DS_Store") {
            CStringW name, why;
            if (ReadStoredName(item.m_sName, name, why)) {
                item.m_sName = name;
            } else if (++failures > 3) {
                return Fail(6, CStringW(u"Cannot decrypt file names: ") + why, eErr, sErr);
            } else {
                item.m_sName.Format(u"#cannot-decrypt-name-%d#", failures);
            }
        }
        if (m_bEncryptFiles)
            AdjustBody(item);
    }
    for (POSITION pos = listed.GetHeadPosition(); pos != nullptr;)
        items.AddTail(listed.GetNext(pos));
    return true;
}

bool EncryptedFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    CStringW stored;
    if (!NeedTarget(u"GetInfo", eErr, sErr) || !EncryptPath(sPath, stored, eErr, sErr))
        return false;
    if (!m_pTarget->GetInfo(stored, info, eErr, sErr))
        return false;
    if (m_bEncryptFiles)
        AdjustBody(info);
    return true;
}

bool EncryptedFileSys::ReadStoredPath(const CStringW& sStored, CStringW& sPath, bool& bTargetsOwn,
                                      CStringW& sErr) const {
    bTargetsOwn = false;
    CNerList<CStringW> parts;
    for (int start = 0; start < sStored.GetLength();) {
        int end = sStored.FindChar(u'/', start);
        if (end < 0)
            end = sStored.GetLength();
        if (end > start)
            parts.AddTail(sStored.Mid(start, end - start));
        start = end + 1;
    }
    for (POSITION pos = parts.GetHeadPosition(); pos != nullptr;) {
        if (NerWideToUtf8(parts.GetNext(pos)) == ".DS_Store") {
            sPath = sStored;
            return true;
        }
    }
    CStringW plain;
    for (POSITION pos = parts.GetHeadPosition(); pos != nullptr;) {
        const CStringW& part = parts.GetNext(pos);
        CStringW name;
        if (!ReadStoredName(part, name, sErr)) {
            // No stored name begins with a dot: this is the target's own item (the temporary its
            // upload writes beside a file), which this tree has no name for.
            if (part[0] == u'.') {
                bTargetsOwn = true;
                return true;
            }
            return false;
        }
        plain += u"/";
        plain += name;
    }
    sPath = plain;
    return true;
}

bool EncryptedFileSys::GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) {
    if (!NeedTarget(u"GetChangedItems", eErr, sErr))
        return false;
    CNerList<ChangedItem> stored;
    if (!m_pTarget->GetChangedItems(stored, eErr, sErr))
        return false;
    CNerList<ChangedItem> plain;
    for (POSITION pos = stored.GetHeadPosition(); pos != nullptr;) {
        ChangedItem change = stored.GetNext(pos);
        // Lost changes and overflows carry no path, a network error its text.
        if (change.m_nKind == kKrChangeLost || change.m_nKind == kKrChangeQueueOverflow ||
            change.m_nKind == kKrChangeNetworkError) {
            plain.AddTail(change);
            continue;
        }
        // The folder's check file is no item of its tree.
        const int slash = change.m_sPath.ReverseFind(u'/');
        if (slash >= 0 && IsCheckFileName(change.m_sPath.Left(slash), change.m_sPath.Mid(slash + 1)))
            continue;
        if (!m_bEncryptPaths) {
            plain.AddTail(change);
            continue;
        }
        bool bTargetsOwn = false;
        CStringW path;
        if (!ReadStoredPath(change.m_sPath, path, bTargetsOwn, sErr)) {
            eErr = 6;
            return false;
        }
        if (bTargetsOwn)
            continue;
        change.m_sPath = path;
        plain.AddTail(change);
    }
    for (POSITION pos = plain.GetHeadPosition(); pos != nullptr;)
        changes.AddTail(plain.GetNext(pos));
    return true;
}

// --- forwarded operations -----------------------------------------------------------------------

// One path, encrypted, handed to the target's operation.
#define KR_ENCR_FORWARD(op, path, call)                                                                      \
    CStringW stored;                                                                                         \
    if (!NeedTarget(op, eErr, sErr) || !EncryptPath(path, stored, eErr, sErr))                               \
        return false;                                                                                        \
    return m_pTarget->call

// Two paths, both encrypted.
#define KR_ENCR_FORWARD2(op, from, to, call)                                                                 \
    CStringW storedFrom, storedTo;                                                                           \
    if (!NeedTarget(op, eErr, sErr) || !EncryptPath(from, storedFrom, eErr, sErr) ||                         \
        !EncryptPath(to, storedTo, eErr, sErr))                                                              \
        return false;                                                                                        \
    return m_pTarget->call

bool EncryptedFileSys::GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                        LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    KR_ENCR_FORWARD(u"GetFreeDiskSpace", sPath,
                    GetFreeDiskSpace(stored, nFreeToCaller, nTotal, nFree, eErr, sErr));
}

bool EncryptedFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    KR_ENCR_FORWARD2(u"MoveFile", sFrom, sTo, MoveFile(storedFrom, storedTo, eErr, sErr));
}

bool EncryptedFileSys::MoveFileNoReplace(const CStringW& sFrom, const CStringW& sTo, bool& bAtomic,
                                         DWORD& eErr, CStringW& sErr) {
    bAtomic = false;
    KR_ENCR_FORWARD2(u"MoveFileNoReplace", sFrom, sTo,
                     MoveFileNoReplace(storedFrom, storedTo, bAtomic, eErr, sErr));
}

bool EncryptedFileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    KR_ENCR_FORWARD2(u"MoveFolder", sFrom, sTo, MoveFolder(storedFrom, storedTo, eErr, sErr));
}

bool EncryptedFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    KR_ENCR_FORWARD2(u"CopyFileFs", sFrom, sTo, CopyFileFs(storedFrom, storedTo, eErr, sErr));
}

bool EncryptedFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    KR_ENCR_FORWARD(u"DeleteFile", sPath, DeleteFile(stored, eErr, sErr));
}

bool EncryptedFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW stored;
    if (!NeedTarget(u"MakeFolder", eErr, sErr) || !EncryptPath(sPath, stored, eErr, sErr))
        return false;
    const bool ok = m_pTarget->MakeFolder(stored, eErr, sErr);
    m_bCreatedAlready = m_pTarget->m_bCreatedAlready;
    return ok;
}

bool EncryptedFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    KR_ENCR_FORWARD(u"DeleteFolder", sPath, DeleteFolder(stored, eErr, sErr));
}

bool EncryptedFileSys::DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    KR_ENCR_FORWARD(u"DeleteLink", sPath, DeleteLink(stored, eErr, sErr));
}

bool EncryptedFileSys::GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bMustDrillDown,
                                   DWORD& eErr, CStringW& sErr) {
    KR_ENCR_FORWARD(u"GetLinkInfo", sPath, GetLinkInfo(stored, sTarget, bMustDrillDown, eErr, sErr));
}

bool EncryptedFileSys::GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr,
                                         CStringW& sErr) {
    KR_ENCR_FORWARD(u"GetLinkTargetInfo", sPath, GetLinkTargetInfo(stored, info, eErr, sErr));
}

// The link's target text is stored as it is given: it names a place, not an item of this tree.
bool EncryptedFileSys::CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr,
                                  CStringW& sErr) {
    KR_ENCR_FORWARD(u"CreateLink", sPath, CreateLink(stored, sTarget, eErr, sErr));
}

bool EncryptedFileSys::SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) {
    KR_ENCR_FORWARD(u"SetAttributes", sPath, SetAttributes(stored, nAttrs, eErr, sErr));
}

bool EncryptedFileSys::GetFileModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                                      CStringW& sErr) {
    KR_ENCR_FORWARD(u"GetFileModTime", sPath, GetFileModTime(stored, nModTime, nCreTime, eErr, sErr));
}

bool EncryptedFileSys::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                      CStringW& sErr) {
    KR_ENCR_FORWARD(u"SetFileModTime", sPath, SetFileModTime(stored, nModTime, nCreTime, eErr, sErr));
}

bool EncryptedFileSys::GetFolderModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                                        CStringW& sErr) {
    KR_ENCR_FORWARD(u"GetFolderModTime", sPath, GetFolderModTime(stored, nModTime, nCreTime, eErr, sErr));
}

bool EncryptedFileSys::SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                        CStringW& sErr) {
    KR_ENCR_FORWARD(u"SetFolderModTime", sPath, SetFolderModTime(stored, nModTime, nCreTime, eErr, sErr));
}

bool EncryptedFileSys::SetFileOwner(const CStringW& sPath, const CStringW& sOwner, DWORD& eErr,
                                    CStringW& sErr) {
    KR_ENCR_FORWARD(u"SetFileOwner", sPath, SetFileOwner(stored, sOwner, eErr, sErr));
}

bool EncryptedFileSys::GetFileACL(const CStringW& sPath, CStringW& sAcl, DWORD& eErr, CStringW& sErr) {
    KR_ENCR_FORWARD(u"GetFileACL", sPath, GetFileACL(stored, sAcl, eErr, sErr));
}

bool EncryptedFileSys::SetFileACL(const CStringW& sPath, const CStringW& sAcl, DWORD& eErr, CStringW& sErr) {
    KR_ENCR_FORWARD(u"SetFileACL", sPath, SetFileACL(stored, sAcl, eErr, sErr));
}

bool EncryptedFileSys::GetExtendedAttrs(const CStringW& sPath, KrExtAttrMap& attrs, DWORD& eErr,
                                        CStringW& sErr) {
    KR_ENCR_FORWARD(u"GetExtendedAttrs", sPath, GetExtendedAttrs(stored, attrs, eErr, sErr));
}

bool EncryptedFileSys::SetExtendedAttrs(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD& eErr,
                                        CStringW& sErr) {
    KR_ENCR_FORWARD(u"SetExtendedAttrs", sPath, SetExtendedAttrs(stored, attrs, eErr, sErr));
}

bool EncryptedFileSys::PostCopyFolderOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                                CStringW& sErr) {
    KR_ENCR_FORWARD(u"PostCopyFolderOperations", sPath,
                    PostCopyFolderOperations(stored, sAction, eErr, sErr));
}

bool EncryptedFileSys::PostCopyFileOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                              CStringW& sErr) {
    KR_ENCR_FORWARD(u"PostCopyFileOperations", sPath, PostCopyFileOperations(stored, sAction, eErr, sErr));
}

bool EncryptedFileSys::StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    KR_ENCR_FORWARD(u"StartMonitoring", sPath, StartMonitoring(stored, eErr, sErr));
}

#undef KR_ENCR_FORWARD
#undef KR_ENCR_FORWARD2

bool EncryptedFileSys::StopMonitoring(DWORD& eErr, CStringW& sErr) {
    if (!NeedTarget(u"StopMonitoring", eErr, sErr))
        return false;
    return m_pTarget->StopMonitoring(eErr, sErr);
}

void EncryptedFileSys::BeginOperation() {
    if (m_pTarget)
        m_pTarget->BeginOperation();
}

// --- body transfers -----------------------------------------------------------------------------

bool EncryptedFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    CStringW stored;
    if (!NeedTarget(u"OpenUpload", eErr, sErr) || !EncryptPath(sPath, stored, eErr, sErr))
        return false;
    if (!m_bEncryptFiles)
        return m_pTarget->OpenUpload(stored, nLength, eErr, sErr);
    if (m_writer.IsOpen() || m_reader.IsOpen())
        return Fail(6, u"OpenUpload: a transfer is open already", eErr, sErr);
    if (!m_writer.Open(m_pTarget.Get(), m_cipher, stored, nLength, m_sPassword, eErr, sErr))
        return false;
    m_sUploadStored = stored;
    return true;
}

bool EncryptedFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (!NeedTarget(u"UploadBuf", eErr, sErr))
        return false;
    if (!m_bEncryptFiles)
        return m_pTarget->UploadBuf(pData, nCount, eErr, sErr);
    return m_writer.Write(pData, nCount, eErr, sErr);
}

bool EncryptedFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    if (!NeedTarget(u"CloseUpload", eErr, sErr))
        return false;
    if (!m_bEncryptFiles)
        return m_pTarget->CloseUpload(bCommit, eErr, sErr);
    const CStringW stored = m_sUploadStored;
    m_sUploadStored.Empty();
    if (!m_writer.Close(bCommit, eErr, sErr))
        return false;
    if (bCommit && m_Opts.bCompareCheckSums)
        return VerifyStoredBody(stored, eErr, sErr);
    return true;
}

bool EncryptedFileSys::ReadBackBody(const CStringW& sStored, ULONGLONG nPlainLength, CNerMd5Stream& md5,
                                    DWORD& eErr, CStringW& sErr) {
    CKrEncrBodyReader reader;
    if (!reader.Open(m_pTarget.Get(), m_cipher, sStored, nPlainLength, m_sPassword, eErr, sErr))
        return false;
    BYTE buffer[32768];
    for (;;) {
        DWORD got = 0;
        if (!reader.Read(buffer, sizeof buffer, got, eErr, sErr)) {
            DWORD eIgnored = 0;
            CStringW sIgnored;
            reader.Close(false, eIgnored, sIgnored);
            return false;
        }
        if (got == 0)
            break;
        md5.Update(buffer, static_cast<int>(got));
    }
    return reader.Close(true, eErr, sErr);
}

bool EncryptedFileSys::VerifyStoredBody(const CStringW& sStored, DWORD& eErr, CStringW& sErr) {
    NerMd5Digest written;
    if (!m_writer.PlainDigest(written))
        return Fail(6, u"CloseUpload: cannot compute the checksum of the file written", eErr, sErr);
    CNerMd5Stream md5;
    if (!ReadBackBody(sStored, m_writer.PlainLength(), md5, eErr, sErr)) {
        sErr = CStringW(u"CloseUpload: cannot read the stored file back: ") + sErr;
        return false;
    }
    NerMd5Digest read;
    if (!md5.Final(read) || std::memcmp(read.bytes, written.bytes, sizeof read.bytes) != 0)
        return Fail(6, u"CloseUpload: the stored file does not read back as written (checksums differ)", eErr,
                    sErr);
    return true;
}

bool EncryptedFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    CStringW stored;
    if (!NeedTarget(u"OpenDownload", eErr, sErr) || !EncryptPath(sPath, stored, eErr, sErr))
        return false;
    if (!m_bEncryptFiles)
        return m_pTarget->OpenDownload(stored, nLength, eErr, sErr);
    if (m_writer.IsOpen() || m_reader.IsOpen())
        return Fail(6, u"OpenDownload: a transfer is open already", eErr, sErr);
    return m_reader.Open(m_pTarget.Get(), m_cipher, stored, nLength, m_sPassword, eErr, sErr);
}

bool EncryptedFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    if (!NeedTarget(u"DownloadBuf", eErr, sErr))
        return false;
    if (!m_bEncryptFiles)
        return m_pTarget->DownloadBuf(pBuffer, nSize, nGot, eErr, sErr);
    return m_reader.Read(pBuffer, nSize, nGot, eErr, sErr);
}

bool EncryptedFileSys::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    if (!NeedTarget(u"CloseDownload", eErr, sErr))
        return false;
    if (!m_bEncryptFiles)
        return m_pTarget->CloseDownload(bCommit, eErr, sErr);
    return m_reader.Close(bCommit, eErr, sErr);
}

} // namespace NER
