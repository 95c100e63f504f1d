// HomeFileSys: the operations forwarded to the target with their paths mapped, the read-only
// refusals, and the operations on handles.
#include "krfilesys/wrap/HomeFileSys.h"

#include "krfilesys/core/KrChangedItem.h"

namespace NER {

namespace {

// The constant false result lets a caller set the code and text and leave in one statement, as in
// return Fail(...), so a refusal cannot forget to fill eErr and sErr.
bool Fail(DWORD code, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

// An open that may write, make or empty the file: any write access, or a creation value that
// creates or truncates.
bool OpenMayWrite(DWORD openMode) {
    // The creation value comes first because it can change the disk even when the access bits ask
    // for reading only: kKrOpenCreateAlways with read access still empties the file. Only for the
    // remaining values do the access bits decide. OpenFile uses the answer to choose whether a
    // read-only home refuses the open.
    switch (KrOpenModeCreation(openMode)) {
    case kKrOpenCreateNew:
    case kKrOpenAlways:
    case kKrOpenTruncateExisting:
    case kKrOpenCreateAlways:
        return true;
    default:
        return KrOpenModeWrites(openMode);
    }
}

} // namespace

// Common gate of the operations by path: translates sPath to the target's own path, then makes
// sure there is a target to call. bReadOnly does not say that the home is read-only; it says that
// the operation changes something and must be refused if the home is. On false, eErr and sErr hold
// the reason and m_pTarget must not be called for this path.
bool HomeFileSys::Map(const CStringW& sPath, const char16_t* noTarget, bool bReadOnly, CStringW& sMapped,
                      DWORD& eErr, CStringW& sErr) {
    // This has to run first: it also makes the path's home the current one, and the top, target
    // and read-only tests below are all about the current home.
    if (!GetTargetPath(sPath, false, sMapped, eErr, sErr))
        return false;
    // Nothing is ever done to a home's folder through the top, whatever target is still there.
    if (AtTop() || !m_pTarget)
        return Fail(6, noTarget, eErr, sErr);
    // Reading operations pass false and skip the check, so they still work on a read-only home.
    return !bReadOnly || CheckReadOnly(eErr, sErr);
}

// Maps both ends of a move or copy and lets the call through only if they lie in the same home.
// For /home1/a to /home1/b both paths go to one target; /home1/a to /home2/b is refused with code
// 7. Read-only is left out of both Map calls and checked once at the end.
bool HomeFileSys::Map2(const CStringW& sFrom, const CStringW& sTo, const char16_t* noTarget,
                       CStringW& sFromMapped, CStringW& sToMapped, DWORD& eErr, CStringW& sErr) {
    if (!Map(sFrom, noTarget, false, sFromMapped, eErr, sErr))
        return false;
    // Taken as a copy before the second Map, which may switch m_current to the destination's home.
    // In server mode homes are compared by target URL, so two names with the same URL count as one
    // home; otherwise the names are compared.
    const CStringW home = m_bServerMode ? m_current.m_sTargetUrl : m_current.m_sName;
    if (!Map(sTo, noTarget, false, sToMapped, eErr, sErr))
        return false;
    const CStringW other = m_bServerMode ? m_current.m_sTargetUrl : m_current.m_sName;
    // One target serves one home: the source's path means nothing on the other home's target.
    if (home != other)
        return Fail(
            7, CStringW(u"HomeFileSys: cannot move or copy between two homes: ") + sFrom + u" and " + sTo,
            eErr, sErr);
    // The current home is now the destination's, and the comparison above has shown that the
    // source's is the same, so one check covers both ends. It comes last, so a move between two
    // homes gets that error even if the destination is read-only.
    return CheckReadOnly(eErr, sErr);
}

// Gate for calls that carry no path. Nothing is mapped and no home is chosen: such a call goes to
// the target that is there at that moment, and fails with code 6 if there is none.
bool HomeFileSys::NeedTarget(const char16_t* noTarget, DWORD& eErr, CStringW& sErr) {
    return m_pTarget ? true : Fail(6, noTarget, eErr, sErr);
}

// --- by path ------------------------------------------------------------------------------------

#define KR_HOME_FORWARD(path, text, readOnly, call)                                                          \
    CStringW mapped;                                                                                         \
    if (!Map(path, text, readOnly, mapped, eErr, sErr))                                                      \
        return false;                                                                                        \
    return m_pTarget->call

bool HomeFileSys::GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                   LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    // The macro declares mapped, returns early if Map refuses and ends in a return statement, so
    // it has to be the last thing in a method. The forwarded call is written with the names
    // mapped, eErr and sErr, which must match the macro's local and the method's parameters.
    // Anything to be done after the target's answer needs the steps written out, as in MakeFolder.
    KR_HOME_FORWARD(sPath, u"top of Home FS does not have GetFreeDiskSpace", false,
                    GetFreeDiskSpace(mapped, nFreeToCaller, nTotal, nFree, eErr, sErr));
}

bool HomeFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    CStringW from, to;
    // Both paths go through Map2 rather than the macro, since the macro maps a single path and
    // would not notice that the other end belongs to a different home.
    if (!Map2(sFrom, sTo, u"MoveFile: Home FS is not connected", from, to, eErr, sErr))
        return false;
    return m_pTarget->MoveFile(from, to, eErr, sErr);
}

bool HomeFileSys::MoveFileFromLocal(const CStringW& sLocalFrom, const CStringW& sTo, DWORD& eErr,
                                    CStringW& sErr) {
    // Only the destination is mapped. The source is a path on the local machine and is passed on
    // as it stands; the read-only check concerns the home that receives the file.
    KR_HOME_FORWARD(sTo, u"MoveFileFromLocal: Home FS is not connected", true,
                    MoveFileFromLocal(sLocalFrom, mapped, eErr, sErr));
}

bool HomeFileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    CStringW from, to;
    // A folder follows the same rule as a file: the move stays inside one home, and a read-only
    // home refuses it before the target is called.
    if (!Map2(sFrom, sTo, u"MoveFolder: Home FS is not connected", from, to, eErr, sErr))
        return false;
    return m_pTarget->MoveFolder(from, to, eErr, sErr);
}

bool HomeFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    CStringW from, to;
    // A copy only reads its source, but source and destination share one home here, so the single
    // read-only check in Map2 is enough.
    if (!Map2(sFrom, sTo, u"CopyFileFs: Home FS is not connected", from, to, eErr, sErr))
        return false;
    return m_pTarget->CopyFileFs(from, to, eErr, sErr);
}

bool HomeFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    // The true argument marks this as a change, so a read-only home refuses it in Map and the
    // target never gets the call.
    KR_HOME_FORWARD(sPath, u"DeleteFile: Home FS is not connected", true, DeleteFile(mapped, eErr, sErr));
}

bool HomeFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW mapped;
    if (!Map(sPath, u"MakeFolder: Home FS is not connected", true, mapped, eErr, sErr))
        return false;
    const bool ok = m_pTarget->MakeFolder(mapped, eErr, sErr);
    // Callers read this flag from the wrapper, not from the target, so it is copied over, after a
    // failed call too. QuotaHomeFileSys::MakeFolder needs it to charge new folders only. If Map
    // refuses, the method has already returned and the flag keeps its older value, so read it only
    // after success.
    m_bCreatedAlready = m_pTarget->m_bCreatedAlready;
    return ok;
}

bool HomeFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"DeleteFolder: Home FS is not connected", true, DeleteFolder(mapped, eErr, sErr));
}

bool HomeFileSys::GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bMustDrillDown, DWORD& eErr,
                              CStringW& sErr) {
    CStringW mapped;
    if (!Map(sPath, u"GetLinkInfo: Home FS is not connected", false, mapped, eErr, sErr) ||
        !m_pTarget->GetLinkInfo(mapped, sTarget, bMustDrillDown, eErr, sErr))
        return false;
    // The target answers with a path in its own terms, which a caller of the home file system
    // could not use, so it is translated back. This happens only after success; on failure sTarget
    // is left as the target's call left it.
    sTarget = InHomeTerms(sTarget);
    return true;
}

bool HomeFileSys::GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"GetLinkTargetInfo: Home FS is not connected", false,
                    GetLinkTargetInfo(mapped, info, eErr, sErr));
}

bool HomeFileSys::CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"CreateLink: Home FS is not connected", true,
                    CreateLink(mapped, sTarget, eErr, sErr));
}

bool HomeFileSys::DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"DeleteLink: Home FS is not connected", true, DeleteLink(mapped, eErr, sErr));
}

bool HomeFileSys::GetFileCheckSum(const CStringW& sPath, int kind, CStringA& sCheckSumA, ULONGLONG& nLength,
                                  DWORD& eErr, CStringW& sErr) {
    // Computing a checksum changes nothing, hence false: it is available on a read-only home. The
    // getters for times, owner, ACL and extended attributes below do the same, while their setters
    // pass true.
    KR_HOME_FORWARD(sPath, u"GetFileCheckSum: Home FS is not connected", false,
                    GetFileCheckSum(mapped, kind, sCheckSumA, nLength, eErr, sErr));
}

bool HomeFileSys::SetFileLengthByName(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD& eErr,
                                      CStringW& sErr) {
    // Setting a length by name needs no open handle, so the check made when a file is opened would
    // not cover it; the true here does.
    KR_HOME_FORWARD(sPath, u"SetFileLengthByName: Home FS is not connected", true,
                    SetFileLengthByName(mapped, nLength, options, eErr, sErr));
}

bool HomeFileSys::SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"SetAttributes: Home FS is not connected", true,
                    SetAttributes(mapped, nAttrs, eErr, sErr));
}

bool HomeFileSys::GetFileModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                                 CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"GetFileModTime: Home FS is not connected", false,
                    GetFileModTime(mapped, nModTime, nCreTime, eErr, sErr));
}

bool HomeFileSys::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                 CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"SetFileModTime: Home FS is not connected", true,
                    SetFileModTime(mapped, nModTime, nCreTime, eErr, sErr));
}

bool HomeFileSys::GetFolderModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                                   CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"GetFolderModTime: Home FS is not connected", false,
                    GetFolderModTime(mapped, nModTime, nCreTime, eErr, sErr));
}

bool HomeFileSys::SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                   CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"SetFolderModTime: Home FS is not connected", true,
                    SetFolderModTime(mapped, nModTime, nCreTime, eErr, sErr));
}

bool HomeFileSys::GetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD& eErr, CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"GetFileOwner: Home FS is not connected", false,
                    GetFileOwner(mapped, sOwner, eErr, sErr));
}

bool HomeFileSys::SetFileOwner(const CStringW& sPath, const CStringW& sOwner, DWORD& eErr, CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"SetFileOwner: Home FS is not connected", true,
                    SetFileOwner(mapped, sOwner, eErr, sErr));
}

bool HomeFileSys::GetFileACL(const CStringW& sPath, CStringW& sAcl, DWORD& eErr, CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"GetFileACL: Home FS is not connected", false,
                    GetFileACL(mapped, sAcl, eErr, sErr));
}

bool HomeFileSys::SetFileACL(const CStringW& sPath, const CStringW& sAcl, DWORD& eErr, CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"SetFileACL: Home FS is not connected", true,
                    SetFileACL(mapped, sAcl, eErr, sErr));
}

bool HomeFileSys::GetExtendedAttrs(const CStringW& sPath, KrExtAttrMap& attrs, DWORD& eErr, CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"GetExtendedAttrs: Home FS is not connected", false,
                    GetExtendedAttrs(mapped, attrs, eErr, sErr));
}

bool HomeFileSys::SetExtendedAttrs(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD& eErr,
                                   CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"SetExtendedAttrs: Home FS is not connected", true,
                    SetExtendedAttrs(mapped, attrs, eErr, sErr));
}

bool HomeFileSys::PostCopyFolderOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                           CStringW& sErr) {
    // The steps after a copy count as changes, for folders here and for files below, so a
    // read-only home refuses them.
    KR_HOME_FORWARD(sPath, u"PostCopyFolderOperations: Home FS is not connected", true,
                    PostCopyFolderOperations(mapped, sAction, eErr, sErr));
}

bool HomeFileSys::PostCopyFileOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                         CStringW& sErr) {
    KR_HOME_FORWARD(sPath, u"PostCopyFileOperations: Home FS is not connected", true,
                    PostCopyFileOperations(mapped, sAction, eErr, sErr));
}

bool HomeFileSys::StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW mapped;
    // Map must succeed before the target is asked, which the order of the two tests guarantees. If
    // either fails, the monitor state of an earlier start stays as it was.
    if (!Map(sPath, u"StartMonitoring: Home FS is not connected", false, mapped, eErr, sErr) ||
        !m_pTarget->StartMonitoring(mapped, eErr, sErr))
        return false;
    // The target is remembered separately because a later call with a path in another home can
    // change m_pTarget. StopMonitoring and GetChangedItems have to reach the target on which
    // monitoring was started.
    m_pMonitorTarget = m_pTarget;
    // Below a root inside a home the target's root is that root already: its paths are ours.
    m_sMonitorPrefix.Empty();
    // With no root set, paths given to this object begin with the home's name, while the target's
    // changes lack it. The name is kept as a prefix: /home1/docs/sub gives /home1, and so does
    // plain /home1, where no further slash is found.
    if (m_sRootDir.IsEmpty()) {
        CStringW rest = sPath;
        // All leading slashes go, so //home1/docs still yields home1. With one left over, the
        // search below would find it at position 0 and the prefix would be a bare slash.
        while (rest.StartsWith(u"/"))
            rest = rest.Mid(1);
        const int slash = rest.FindChar(u'/');
        m_sMonitorPrefix = u"/" + (slash < 0 ? rest : rest.Left(slash));
    }
    return true;
}

bool HomeFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    // A read-only home refuses here, before any data is sent. UploadBuf and CloseUpload check
    // again, because they carry no path and the current home may have changed in between.
    KR_HOME_FORWARD(sPath, u"OpenUpload: Home FS is not connected", true,
                    OpenUpload(mapped, nLength, eErr, sErr));
}

bool HomeFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    // A download only reads, so it is allowed on a read-only home.
    KR_HOME_FORWARD(sPath, u"OpenDownload: disconnected Home FS", false,
                    OpenDownload(mapped, nLength, eErr, sErr));
}

bool HomeFileSys::OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) {
    // Whether this counts as a change depends on the mode: opening an existing file for reading
    // passes on a read-only home, while an open that could create, empty or write is refused
    // before the target sees the handle.
    KR_HOME_FORWARD(sPath, u"OpenFile: disconnected Home FS", OpenMayWrite(openMode),
                    OpenFile(h, mapped, openMode, eErr, sErr));
}

#undef KR_HOME_FORWARD

// --- without a path -----------------------------------------------------------------------------

bool HomeFileSys::StopMonitoring(DWORD& eErr, CStringW& sErr) {
    if (m_pMonitorTarget) {
        // The remembered target and prefix are cleared only after the target has really stopped.
        // If it fails, both stay, so the call can be repeated against the same target.
        if (!m_pMonitorTarget->StopMonitoring(eErr, sErr))
            return false;
        m_pMonitorTarget = nullptr;
        m_sMonitorPrefix.Empty();
        return true;
    }
    // No monitoring was started through this object, so the current target is left to answer for
    // itself.
    return NeedTarget(u"StopMonitoring: Home FS is not connected", eErr, sErr) &&
           m_pTarget->StopMonitoring(eErr, sErr);
}

bool HomeFileSys::GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) {
    // Without a remembered target there is no prefix either: the current target's items are
    // returned as they come.
    if (!m_pMonitorTarget)
        return NeedTarget(u"GetChangedItems: Home FS is not connected", eErr, sErr) &&
               m_pTarget->GetChangedItems(changes, eErr, sErr);
    if (!m_pMonitorTarget->GetChangedItems(changes, eErr, sErr))
        return false;
    for (POSITION pos = changes.GetHeadPosition(); pos != nullptr;) {
        ChangedItem& item = changes.GetNext(pos);
        // A target path docs/a.txt or /docs/a.txt becomes /home1/docs/a.txt; a slash is added only
        // where the item has none. Items without a path and network errors are left alone, and an
        // empty prefix means the target's paths already fit.
        if (!m_sMonitorPrefix.IsEmpty() && !item.m_sPath.IsEmpty() && item.m_nKind != kKrChangeNetworkError)
            item.m_sPath = m_sMonitorPrefix + (item.m_sPath.StartsWith(u"/") ? u"" : u"/") + item.m_sPath;
    }
    return true;
}

// A write through an open transfer or handle is refused on a read-only home before the target
// sees it; the opens refuse too, so this guards a home that became the current one since.
bool HomeFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    return NeedTarget(u"UploadBuf: disconnected Home FS", eErr, sErr) && CheckReadOnly(eErr, sErr) &&
           m_pTarget->UploadBuf(pData, nCount, eErr, sErr);
}

bool HomeFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    if (!NeedTarget(u"CloseUpload: disconnected Home FS", eErr, sErr))
        return false;
    // Only a commit is refused on a read-only home; closing without commit writes nothing and goes
    // straight through.
    if (bCommit && !CheckReadOnly(eErr, sErr)) {
        DWORD eIgnored = 0;
        CStringW sIgnored;
        // The refused upload is still closed, without commit, so that the target does not keep it
        // open. Its result goes into throwaway variables, because the caller has to see the
        // read-only error that CheckReadOnly has just set.
        m_pTarget->CloseUpload(false, eIgnored, sIgnored);
        return false;
    }
    return m_pTarget->CloseUpload(bCommit, eErr, sErr);
}

bool HomeFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    // Set before the target test, so a caller that looks at the count after a refusal finds 0 and
    // not an old value. ReadBuf and ReadBufCrc do the same.
    nGot = 0;
    return NeedTarget(u"DownloadBuf: disconnected Home FS", eErr, sErr) &&
           m_pTarget->DownloadBuf(pBuffer, nSize, nGot, eErr, sErr);
}

bool HomeFileSys::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    // No read-only check: ending a download changes nothing in the home.
    return NeedTarget(u"CloseDownload: disconnected Home FS", eErr, sErr) &&
           m_pTarget->CloseDownload(bCommit, eErr, sErr);
}

bool HomeFileSys::GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    return NeedTarget(u"GetInfoByHandle: disconnected Home FS", eErr, sErr) &&
           m_pTarget->GetInfoByHandle(h, info, eErr, sErr);
}

bool HomeFileSys::GetFileModePath(DWORD64 h, DWORD& openMode, CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return NeedTarget(u"GetFileModePath: disconnected Home FS", eErr, sErr) &&
           m_pTarget->GetFileModePath(h, openMode, sPath, eErr, sErr);
}

bool HomeFileSys::CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) {
    // Closing is allowed on a read-only home as well, otherwise a handle opened for reading could
    // not be released.
    return NeedTarget(u"CloseFile: disconnected Home FS", eErr, sErr) && m_pTarget->CloseFile(h, eErr, sErr);
}

bool HomeFileSys::GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) {
    return NeedTarget(u"GetFilePosn: disconnected Home FS", eErr, sErr) &&
           m_pTarget->GetFilePosn(h, nPosn, eErr, sErr);
}

bool HomeFileSys::SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) {
    return NeedTarget(u"SetFilePosn: disconnected Home FS", eErr, sErr) &&
           m_pTarget->SetFilePosn(h, nPosn, eErr, sErr);
}

bool HomeFileSys::SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    // The tests run from left to right: first a target, then the read-only check, then the call.
    // The first one that fails has set eErr and sErr, and the target is not reached.
    return NeedTarget(u"SetFileLength: disconnected Home FS", eErr, sErr) && CheckReadOnly(eErr, sErr) &&
           m_pTarget->SetFileLength(h, nLength, eErr, sErr);
}

bool HomeFileSys::ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    return NeedTarget(u"ReadBuf: disconnected Home FS", eErr, sErr) &&
           m_pTarget->ReadBuf(h, pBuffer, nCount, nGot, eErr, sErr);
}

bool HomeFileSys::ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                             CStringW& sErr) {
    nGot = 0;
    return NeedTarget(u"ReadBufCrc: disconnected Home FS", eErr, sErr) &&
           m_pTarget->ReadBufCrc(h, sCrcA, nCount, nGot, eErr, sErr);
}

bool HomeFileSys::WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    return NeedTarget(u"WriteBuf: disconnected Home FS", eErr, sErr) && CheckReadOnly(eErr, sErr) &&
           m_pTarget->WriteBuf(h, pData, nCount, eErr, sErr);
}

bool HomeFileSys::SetFileModTimeByHandle(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                         CStringW& sErr) {
    // Times set through a handle count as a change, just as in SetFileModTime, which does the same
    // by path.
    return NeedTarget(u"SetFileModTimeByHandle: disconnected Home FS", eErr, sErr) &&
           CheckReadOnly(eErr, sErr) && m_pTarget->SetFileModTimeByHandle(h, nModTime, nCreTime, eErr, sErr);
}

} // namespace NER
