// WinNetFileSys: the operations on the files and folders of a share, each a call on the session
// of the share connection (held under the connection's lock), and the refusals of what a share
// does not have.
#include <fcntl.h>

#include <cerrno>

#include "krfilesys/local/WinFileSysInternal.h"
#include "krfilesys/smb/WinNetFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-path.h"

namespace NER {

namespace {

// The characters a share cannot hold in a name, beside the control characters.
bool IsWireReserved(char16_t c) {
    return c < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
           c == u'|' || c == u'\\';
}

constexpr char16_t kWireBase = 0xF000;

// The last component of a network path, as the store names it.
CStringW LeafOf(const CStringW& sNet) {
    const int slash = sNet.ReverseFind(u'/');
    return slash < 0 ? sNet : CStringW(sNet).Mid(slash + 1);
}

void FillInfo(const CStringW& sName, const KrSmbStat& st, NerFileInfo& info) {
    info.Clear();
    info.m_sName = sName;
    info.m_bFolder = st.m_bFolder;
    info.m_bFile = !st.m_bFolder;
    info.m_bLink = false;
    info.m_bValid = true;
    info.m_nSize = st.m_bFolder ? 0 : static_cast<LONGLONG>(st.m_nSize);
    info.m_nModTime = st.m_nModTime > 0 ? static_cast<DWORD>(st.m_nModTime) : 0;
    // The client gives the change time, not the creation time: none is better than a wrong one.
    info.m_nCreTime = 0;
}

// A temporary name beside an upload's target: short, so that a target of the longest name
// still has one, and unguessable, so that nobody else's file is taken for it.
CStringW TempName() {
    const CStringA raw = NerRandomBytes(8);
    static const char hex[] = "0123456789abcdef";
    CStringW name = u"._krtmp-";
    for (int i = 0; i < raw.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        name += static_cast<char16_t>(hex[c >> 4]);
        name += static_cast<char16_t>(hex[c & 15]);
    }
    return name;
}

} // namespace

// --- names and paths -----------------------------------------------------------------------------

CStringW WinNetFileSys::ToWireName(const CStringW& sPath) {
    CStringW out;
    for (int i = 0; i < sPath.GetLength(); ++i) {
        const char16_t c = sPath[i];
        // A share drops or mangles a blank or a dot at the end of a name, as Windows does.
        const bool last = i + 1 == sPath.GetLength() || sPath[i + 1] == u'/';
        // ("." and ".." never come here: the paths are checked first.)
        const bool trailing = last && (c == u' ' || c == u'.');
        out += IsWireReserved(c) || trailing ? static_cast<char16_t>(kWireBase + c) : c;
    }
    return out;
}

CStringW WinNetFileSys::FromWireName(const CStringW& sName) {
    CStringW out;
    for (int i = 0; i < sName.GetLength(); ++i) {
        const char16_t c = sName[i];
        const bool last = i + 1 == sName.GetLength() || sName[i + 1] == u'/';
        if (c >= kWireBase && c < kWireBase + 0x80 &&
            (IsWireReserved(static_cast<char16_t>(c - kWireBase)) ||
             (last && (c == kWireBase + u' ' || c == kWireBase + u'.'))))
            out += static_cast<char16_t>(c - kWireBase);
        else
            out += c;
    }
    return out;
}

bool WinNetFileSys::NetPath(const CStringW& sRel, CStringW& sNet, DWORD& eErr, CStringW& sErr) {
    if (!m_bConnected) {
        eErr = kNerErrKindGeneral;
        sErr = u"the network file system is not connected";
        return false;
    }
    return ToLocalPath(sRel, false, false, sNet, eErr, sErr);
}

CStringA WinNetFileSys::UrlOf(const CStringW& sNet) const {
    CStringW server, share, rest;
    KrSplitNetPath(sNet, server, share, rest);
    if (share.IsEmpty())
        return KrSmbUrl(server, CStringW());
    return KrSmbUrl(server, CStringW(u"/") + share + ToWireName(rest));
}

bool WinNetFileSys::Session(MappedDiskEntry*& pEntry, DWORD& eErr, CStringW& sErr) {
    pEntry = m_pShare;
    if (pEntry == nullptr || pEntry->m_pSession == nullptr) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"not connected to a share: ") + m_sNetRoot;
        return false;
    }
    return true;
}

bool WinNetFileSys::Failed(int err, const CStringW& sPrefix, DWORD& eErr, CStringW& sErr) {
    eErr = KrSmbErrorCode(err);
    sErr = sPrefix + KrSmbErrorText(err);
    if (eErr == kNerErrKindNetwork)
        m_bConnectionLost = true;
    return false;
}

bool WinNetFileSys::NotHere(const char16_t* op, DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindGeneral;
    sErr = CStringW(op) + u": not available on a network share";
    return false;
}

bool WinNetFileSys::StatNet(const CStringW& sNet, KrSmbStat& st, int& err) {
    MappedDiskEntry* entry = nullptr;
    DWORD e = 0;
    CStringW s;
    if (!Session(entry, e, s)) {
        // No share: a failure of the request, not a lost connection to retry.
        err = EINVAL;
        return false;
    }
    CNerLockGuard guard(&entry->m_cs);
    return entry->m_pSession->Stat(UrlOf(sNet), st, err);
}

// --- listings and information --------------------------------------------------------------------

bool WinNetFileSys::ListServerShares(const CStringW& sServer, CNerList<NerFileInfo>& items, DWORD& eErr,
                                     CStringW& sErr) {
    CStringW password;
    CStringW sDecrypt;
    if (!m_Conn.DecryptPassword(password, sDecrypt)) {
        eErr = kNerErrKindGeneral;
        sErr = sDecrypt;
        return false;
    }
    // A listing of its own, logged on as this side's user: no share connection is held for a
    // server's root.
    KrSmbCredentials creds;
    CStringW user = m_Conn.m_sUserID;
    int sep = user.FindChar(u'\\');
    if (sep < 0)
        sep = user.FindChar(u'/');
    if (sep > 0) {
        creds.m_sWorkgroup = NerPathToNative(user.Left(sep));
        user = user.Mid(sep + 1);
    }
    creds.m_sUser = NerPathToNative(user);
    creds.m_sPassword = NerPathToNative(password);
    creds.m_nPort = KrNetServerPort(sServer);
    int err = 0;
    CStringW why;
    IKrSmbSession* session = KrSmbClient().NewSession(creds, err, why);
    if (session == nullptr) {
        eErr = KrSmbErrorCode(err);
        sErr = why;
        return false;
    }
    CNerList<KrConnectInfo> shares;
    const bool ok = WinNetEnumShares(*session, sServer, shares, m_pProgress, eErr, sErr);
    delete session;
    if (!ok)
        return false;
    for (POSITION pos = shares.GetHeadPosition(); pos;) {
        const KrConnectInfo& share = shares.GetNext(pos);
        NerFileInfo& info = items.GetAt(items.AddTail());
        info.Clear();
        info.m_sName = share.m_sUrl;
        info.m_bFolder = true;
        info.m_bFile = false;
        info.m_bLink = false;
        info.m_bValid = true;
        info.m_nSize = 0;
        info.m_nVolFlags = 1028;
        info.m_sComment = share.m_sComment;
    }
    return true;
}

bool WinNetFileSys::ListDirCore(const CStringW& sRel, size_t limit, CNerList<NerFileInfo>& items, DWORD& eErr,
                                CStringW& sErr) {
    CStringW net;
    if (!NetPath(sRel, net, eErr, sErr))
        return false;
    if (net == u"//" || net.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"cannot list SMB servers using ListDir";
        return false;
    }
    CStringW server, share, rest;
    KrSplitNetPath(net, server, share, rest);
    if (share.IsEmpty())
        return ListServerShares(server, items, eErr, sErr);
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    CNerList<KrSmbEntry> entries;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->ListFolder(UrlOf(net), entries, err);
    }
    if (!ok)
        return Failed(err, CStringW(u"ListDir ") + net + u": ", eErr, sErr);
    size_t added = 0;
    LONGLONG counter = 1;
    for (POSITION pos = entries.GetHeadPosition(); pos;) {
        const KrSmbEntry& e = entries.GetNext(pos);
        if (e.m_nType != kKrSmbDir && e.m_nType != kKrSmbFile)
            continue;
        const CStringW name = FromWireName(NerPathFromNative(e.m_sName.GetString(), e.m_sName.GetLength()));
        FillInfo(name, e.m_st, items.GetAt(items.AddTail()));
        if (m_pProgress != nullptr && (m_pProgress->CheckSourceChanged(eErr, sErr) ||
                                       !m_pProgress->OnProgress(counter * 64, 0, eErr, sErr)))
            return false;
        ++counter;
        if (limit > 0 && ++added >= limit)
            break;
    }
    return true;
}

bool WinNetFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    KrSmbStat st;
    int err = 0;
    if (!StatNet(net, st, err))
        return Failed(err, CStringW(u"GetInfo ") + net + u": ", eErr, sErr);
    FillInfo(sPath.IsEmpty() ? CStringW() : LeafOf(sPath), st, info);
    return true;
}

bool WinNetFileSys::GetInfoEx(const CStringW& sPath, NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) {
    info.m_bBundle = 0;
    info.m_ExtAttrs.RemoveAll();
    info.m_sOwner.Empty();
    info.m_sACL.Empty();
    if (!GetInfo(sPath, info, eErr, sErr))
        return false;
    if (info.IsFolderNotLink()) {
        NerFileInfo contents;
        if (GetInfo(sPath + u"/Contents", contents, eErr, sErr))
            info.m_bBundle = contents.IsFolderNotLink() ? 1 : 0;
        else if (eErr != kNerErrKindNotFound)
            return false;
        eErr = 0;
        sErr.Empty();
    }
    return true;
}

bool WinNetFileSys::GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                     LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    nFreeToCaller = nTotal = nFree = 0;
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    uint64_t total = 0, free = 0;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->FreeSpace(UrlOf(net), total, free, err);
    }
    if (!ok)
        return Failed(err, CStringW(u"GetFreeDiskSpace ") + net + u": ", eErr, sErr);
    nTotal = static_cast<LONGLONG>(total);
    nFree = nFreeToCaller = static_cast<LONGLONG>(free);
    return true;
}

// --- folders and names ---------------------------------------------------------------------------

bool WinNetFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->MakeDir(UrlOf(net), err);
    }
    if (ok)
        return true;
    if (err == EEXIST) {
        // A folder that is there is what was asked for; anything else under the name is not.
        KrSmbStat st;
        int e2 = 0;
        if (StatNet(net, st, e2) && st.m_bFolder)
            return true;
    }
    return Failed(err, CStringW(u"MakeFolder ") + net + u": ", eErr, sErr);
}

bool WinNetFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->RemoveDir(UrlOf(net), err);
    }
    return ok || Failed(err, CStringW(u"DeleteFolder ") + net + u": ", eErr, sErr);
}

bool WinNetFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->Unlink(UrlOf(net), err);
    }
    return ok || Failed(err, CStringW(u"DeleteFile ") + net + u": ", eErr, sErr);
}

bool WinNetFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    CStringW from, to;
    if (!NetPath(sFrom, from, eErr, sErr) || !NetPath(sTo, to, eErr, sErr))
        return false;
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->Rename(UrlOf(from), UrlOf(to), err);
    }
    return ok || Failed(err, CStringW(u"Move ") + from + u" to " + to + u": ", eErr, sErr);
}

bool WinNetFileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    // Never over an existing name: libsmbclient's rename deletes a file that holds the new name
    // and tries again, and a folder moved there would take that file with it.
    CStringW to;
    if (!NetPath(sTo, to, eErr, sErr))
        return false;
    KrSmbStat st;
    int err = 0;
    if (StatNet(to, st, err)) {
        eErr = kNerErrKindExists;
        sErr = CStringW(u"MoveFolder: ") + to + u" exists";
        return false;
    }
    if (err != ENOENT)
        return Failed(err, CStringW(u"MoveFolder ") + to + u": ", eErr, sErr);
    return MoveFile(sFrom, sTo, eErr, sErr);
}

bool WinNetFileSys::MoveFileNoReplace(const CStringW& sFrom, const CStringW& sTo, bool& bAtomic, DWORD& eErr,
                                      CStringW& sErr) {
    return KrFileSys::MoveFileNoReplace(sFrom, sTo, bAtomic, eErr, sErr);
}

bool WinNetFileSys::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                   CStringW& sErr) {
    (void)nCreTime; // the client cannot set a creation time
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->SetModTime(UrlOf(net), static_cast<int64_t>(nModTime), err);
    }
    return ok || Failed(err, CStringW(u"SetFileModTime ") + net + u": ", eErr, sErr);
}

bool WinNetFileSys::SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                     CStringW& sErr) {
    return SetFileModTime(sPath, nModTime, nCreTime, eErr, sErr);
}

// --- single transfers ----------------------------------------------------------------------------

void WinNetFileSys::DropUpload() {
    if (m_pUpload == nullptr)
        return;
    MappedDiskEntry* entry = m_pShare;
    if (entry != nullptr && entry->m_pSession != nullptr) {
        CNerLockGuard guard(&entry->m_cs);
        int err = 0;
        entry->m_pSession->Close(m_pUpload, err);
        entry->m_pSession->Unlink(UrlOf(m_sNetUploadTemp), err);
    }
    m_pUpload = nullptr;
    m_sNetUploadTemp.Empty();
    m_sUploadTarget.Empty();
}

bool WinNetFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    DropUpload();
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    const int slash = net.ReverseFind(u'/');
    if (slash <= 2 || LeafOf(net).IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"OpenUpload: not a file name: ") + net;
        return false;
    }
    // A folder under the name is never replaced by a file.
    KrSmbStat st;
    int err = 0;
    if (StatNet(net, st, err) && st.m_bFolder) {
        eErr = kNerErrKindExists;
        sErr = CStringW(u"OpenUpload ") + net + u": a folder has this name";
        return false;
    }
    // The body goes to a temporary name beside the target and is renamed over it only when the
    // upload is committed: an unfinished upload never shows under the real name.
    const CStringW temp = net.Left(slash + 1) + TempName();
    void* file = nullptr;
    {
        CNerLockGuard guard(&entry->m_cs);
        file = entry->m_pSession->Open(UrlOf(temp), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0644, err);
    }
    if (file == nullptr)
        return Failed(err, CStringW(u"OpenUpload ") + net + u": ", eErr, sErr);
    m_pUpload = file;
    m_sNetUploadTemp = temp;
    m_sUploadTarget = net;
    return true;
}

bool WinNetFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    MappedDiskEntry* entry = nullptr;
    if (m_pUpload == nullptr || !Session(entry, eErr, sErr)) {
        eErr = kNerErrKindGeneral;
        sErr = u"UploadBuf: no upload is open";
        return false;
    }
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->Write(m_pUpload, pData, nCount, err);
    }
    if (!ok)
        return Failed(err, CStringW(u"UploadBuf ") + m_sUploadTarget + u": ", eErr, sErr);
    m_nTransferDone += nCount;
    return true;
}

bool WinNetFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    MappedDiskEntry* entry = nullptr;
    if (m_pUpload == nullptr || !Session(entry, eErr, sErr)) {
        if (!bCommit)
            return true;
        eErr = kNerErrKindGeneral;
        sErr = u"CloseUpload: no upload is open";
        return false;
    }
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->Close(m_pUpload, err);
        m_pUpload = nullptr;
        if (ok && bCommit)
            ok = entry->m_pSession->Rename(UrlOf(m_sNetUploadTemp), UrlOf(m_sUploadTarget), err);
        if (!ok || !bCommit) {
            int ignored = 0;
            entry->m_pSession->Unlink(UrlOf(m_sNetUploadTemp), ignored);
        }
    }
    const CStringW target = m_sUploadTarget;
    m_sNetUploadTemp.Empty();
    m_sUploadTarget.Empty();
    if (!ok && bCommit)
        return Failed(err, CStringW(u"CloseUpload ") + target + u": ", eErr, sErr);
    return true;
}

bool WinNetFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    if (m_pDownload != nullptr) {
        DWORD e = 0;
        CStringW s;
        CloseDownload(false, e, s);
    }
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    KrSmbStat st;
    int err = 0;
    if (!StatNet(net, st, err))
        return Failed(err, CStringW(u"OpenDownload ") + net + u": ", eErr, sErr);
    if (st.m_bFolder) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"OpenDownload ") + net + u": a folder has this name";
        return false;
    }
    void* file = nullptr;
    {
        CNerLockGuard guard(&entry->m_cs);
        file = entry->m_pSession->Open(UrlOf(net), O_RDONLY, 0, err);
    }
    if (file == nullptr)
        return Failed(err, CStringW(u"OpenDownload ") + net + u": ", eErr, sErr);
    m_pDownload = file;
    return true;
}

bool WinNetFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    MappedDiskEntry* entry = nullptr;
    if (m_pDownload == nullptr || !Session(entry, eErr, sErr)) {
        eErr = kNerErrKindGeneral;
        sErr = u"DownloadBuf: no download is open";
        return false;
    }
    size_t got = 0;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->Read(m_pDownload, pBuffer, nSize, got, err);
    }
    if (!ok)
        return Failed(err, u"DownloadBuf: ", eErr, sErr);
    nGot = static_cast<DWORD>(got);
    m_nTransferDone += static_cast<LONGLONG>(got);
    return true;
}

bool WinNetFileSys::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    if (m_pDownload == nullptr)
        return true;
    MappedDiskEntry* entry = m_pShare;
    void* file = m_pDownload;
    m_pDownload = nullptr;
    if (entry == nullptr || entry->m_pSession == nullptr)
        return true;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->Close(file, err);
    }
    if (!ok && bCommit)
        return Failed(err, u"CloseDownload: ", eErr, sErr);
    return true;
}

// --- what a share does not have -------------------------------------------------------------------

bool WinNetFileSys::GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    (void)h;
    (void)info;
    return NotHere(u"GetInfoByHandle", eErr, sErr);
}
bool WinNetFileSys::GetFileIdentifier(const CStringW& sPath, ULONGLONG& nId, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    nId = 0;
    return NotHere(u"GetFileIdentifier", eErr, sErr);
}
bool WinNetFileSys::MoveFileFromLocal(const CStringW& sLocalFrom, const CStringW& sTo, DWORD& eErr,
                                      CStringW& sErr) {
    (void)sLocalFrom;
    (void)sTo;
    return NotHere(u"MoveFileFromLocal", eErr, sErr);
}
bool WinNetFileSys::GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bUnreadable, DWORD& eErr,
                                CStringW& sErr) {
    (void)sPath;
    sTarget.Empty();
    bUnreadable = false;
    return NotHere(u"GetLinkInfo", eErr, sErr);
}
bool WinNetFileSys::GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    (void)info;
    return NotHere(u"GetLinkTargetInfo", eErr, sErr);
}
bool WinNetFileSys::CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    (void)sTarget;
    return NotHere(u"CreateLink", eErr, sErr);
}
bool WinNetFileSys::DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    return NotHere(u"DeleteLink", eErr, sErr);
}
bool WinNetFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    (void)sFrom;
    (void)sTo;
    return NotHere(u"CopyFileFs", eErr, sErr);
}
bool WinNetFileSys::OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) {
    (void)h;
    (void)sPath;
    (void)openMode;
    return NotHere(u"OpenFile", eErr, sErr);
}
bool WinNetFileSys::SetSleepMode(bool bSleep, DWORD& eErr, CStringW& sErr) {
    // No handle of this file system stays open across a sleep: there is nothing to do.
    (void)bSleep;
    (void)eErr;
    (void)sErr;
    return true;
}
bool WinNetFileSys::GetFileModePath(DWORD64 h, DWORD& openMode, CStringW& sPath, DWORD& eErr,
                                    CStringW& sErr) {
    (void)h;
    openMode = 0;
    sPath.Empty();
    return NotHere(u"GetFileModePath", eErr, sErr);
}
bool WinNetFileSys::CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) {
    (void)h;
    return NotHere(u"CloseFile", eErr, sErr);
}
bool WinNetFileSys::GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) {
    (void)h;
    nPosn = 0;
    return NotHere(u"GetFilePosn", eErr, sErr);
}
bool WinNetFileSys::SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) {
    (void)h;
    (void)nPosn;
    return NotHere(u"SetFilePosn", eErr, sErr);
}
bool WinNetFileSys::ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr,
                            CStringW& sErr) {
    (void)h;
    (void)pBuffer;
    (void)nCount;
    nGot = 0;
    return NotHere(u"ReadBuf", eErr, sErr);
}
bool WinNetFileSys::ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                               CStringW& sErr) {
    (void)h;
    (void)nCount;
    sCrcA.Empty();
    nGot = 0;
    return NotHere(u"ReadBufCrc", eErr, sErr);
}
bool WinNetFileSys::WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    (void)h;
    (void)pData;
    (void)nCount;
    return NotHere(u"WriteBuf", eErr, sErr);
}
bool WinNetFileSys::SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    (void)h;
    (void)nLength;
    return NotHere(u"SetFileLength", eErr, sErr);
}
bool WinNetFileSys::SetFileLengthByName(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD& eErr,
                                        CStringW& sErr) {
    (void)sPath;
    (void)nLength;
    (void)options;
    return NotHere(u"SetFileLengthByName", eErr, sErr);
}
bool WinNetFileSys::SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    (void)nAttrs;
    return NotHere(u"SetAttributes", eErr, sErr);
}
bool WinNetFileSys::SetFileModTimeByHandle(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                           CStringW& sErr) {
    (void)h;
    (void)nModTime;
    (void)nCreTime;
    return NotHere(u"SetFileModTimeByHandle", eErr, sErr);
}
bool WinNetFileSys::GetFileOwnerACL(const CStringW& sPath, CStringW& sOwnerAcl, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    sOwnerAcl.Empty();
    return NotHere(u"GetFileOwnerACL", eErr, sErr);
}
bool WinNetFileSys::SetFileOwnerACL(const CStringW& sPath, const CStringW& sOwnerAcl, DWORD& eErr,
                                    CStringW& sErr) {
    (void)sPath;
    (void)sOwnerAcl;
    return NotHere(u"SetFileOwnerACL", eErr, sErr);
}
bool WinNetFileSys::GetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    sOwner.Empty();
    return NotHere(u"GetFileOwner", eErr, sErr);
}
bool WinNetFileSys::SetFileOwner(const CStringW& sPath, const CStringW& sOwner, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    (void)sOwner;
    return NotHere(u"SetFileOwner", eErr, sErr);
}
bool WinNetFileSys::SetFileOwnerIfYouCan(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    // "If you can": a share keeps its own owners, so there is nothing to do and nothing failed.
    (void)sPath;
    (void)eErr;
    (void)sErr;
    return true;
}
bool WinNetFileSys::GetFileACL(const CStringW& sPath, CStringW& sAcl, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    sAcl.Empty();
    return NotHere(u"GetFileACL", eErr, sErr);
}
bool WinNetFileSys::SetFileACL(const CStringW& sPath, const CStringW& sAcl, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    (void)sAcl;
    return NotHere(u"SetFileACL", eErr, sErr);
}
bool WinNetFileSys::GetExtendedAttrs(const CStringW& sPath, KrExtAttrMap& attrs, DWORD& eErr,
                                     CStringW& sErr) {
    (void)sPath;
    attrs.RemoveAll();
    return NotHere(u"GetExtendedAttrs", eErr, sErr);
}
bool WinNetFileSys::SetExtendedAttrs(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD& eErr,
                                     CStringW& sErr) {
    (void)sPath;
    (void)attrs;
    return NotHere(u"SetExtendedAttrs", eErr, sErr);
}
bool WinNetFileSys::GetShadowCopy(const CStringW& sPath, CStringW& sSnapshotPath, DWORD& eErr,
                                  CStringW& sErr) {
    (void)sPath;
    sSnapshotPath.Empty();
    eErr = kNerErrKindGeneral;
    sErr = u"Volume snapshots are not available for network volumes";
    return false;
}
bool WinNetFileSys::GetVolumeSnapshot(const CStringW& sVolume, CStringW& sSnapshotPath, DWORD& eErr,
                                      CStringW& sErr) {
    return GetShadowCopy(sVolume, sSnapshotPath, eErr, sErr);
}
bool WinNetFileSys::StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    eErr = kNerErrKindGeneral;
    sErr = u"change monitoring is not available on network shares: changes that other computers make to a "
           u"share are not seen here";
    return false;
}
bool WinNetFileSys::GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) {
    (void)changes;
    return NotHere(u"GetChangedItems", eErr, sErr);
}
bool WinNetFileSys::StopMonitoring(DWORD& eErr, CStringW& sErr) {
    (void)eErr;
    (void)sErr;
    return true;
}

} // namespace NER
