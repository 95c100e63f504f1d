// WinNetFileSys: the file system of network shares, reached by "smb://" URLs, over the SMB
// client layer (SmbClient.h, libsmbclient).
//
// URLs: "smb://" is the whole network (only ListServers means anything there); "smb://server"
// a server, whose listing is its disk shares; "smb://server/share/dir" a folder of a share. A
// server may carry a port ("smb://127.0.0.1:4445/share"). The local paths of the design are the
// network paths "//server/share/dir"; they never reach the kernel: every operation goes to the
// share through the session of its connection.
//
// Connections. All file systems of the process share one table of share connections
// (g_mapMappedDisks), keyed by the share and the user, with use counts: a connection is made
// once, logged on with the side's user and password, and cancelled by its last user. A second
// connection of the same user to the same share with another password is refused, as the
// network would refuse it. Linux has no drive letters: the table holds share connections only.
//
// Names are bytes in UTF-8 on the wire; the characters a share cannot hold in a name (":", "*",
// "?", "\"", "<", ">", "|" and the control characters but NUL) travel as the private-use
// characters U+F000 + their code, as Windows clients write them, and come back as themselves.
// A name with "\" or NUL is refused on the way out (no listing could hand it back). On the way
// in, every name of a listing or a change record is decoded and then checked
// (KrCheckListedName): a name that would decode to "\", NUL, "", "." or ".." is listed as an
// error item under its name on the share (which names it safely), never as a file; a name that
// is unsafe as the share gives it is left out with a message to the sink.
//
// Files are opened under handle numbers on the share connection's session (OpenFile and the
// positioned reads and writes, the download as handle 0); the position is the file system's
// own, so a file closed for sleep goes on where it was. An upload goes to a temporary name
// beside its target (".<random>._krtmp") and is renamed over it only when it is complete, so an
// unfinished transfer never shows under the real name; CopyFileFs copies on the server into
// such a temporary name too.
//
// What the share keeps of an item's metadata: its DOS attributes (read-only, hidden, system,
// archive; a folder's only read-only, see SmbClient.h), the server's file id
// (GetFileIdentifier), and its owner and ACL as an SDDL text of owner, group and DACL (the
// DACL's protection and inheritance flags of the descriptor are not carried by libsmbclient).
// Links, Unix modes and extended attributes are not reached through libsmbclient: those
// operations fail with code 6 and say so.
//
// Change monitoring is the share's own change notification, read by a thread with a session of
// its own (WinNetFileSysMonitor.h). A share served by smbd on Linux reports what its clients
// change everywhere below the watched folder, and what the server's own programs change only
// in the watched folder itself (with "kernel change notify").
//
// Threads: one thread at a time per object, as every file system; the table and each
// connection's session are shared between objects under their own locks.
#pragma once

#include <atomic>

#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/smb/NetRoutines.h"
#include "krfilesys/smb/SmbClient.h"
#include "krfilesys/smb/WinNetFileSysMonitor.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"
#include "platform/secdesc.h"

namespace NER {

// One share connection of the process.
struct MappedDiskEntry {
    int m_nUses = 0;
    CStringW m_sRemote;         // "//server/share", "/" form
    CStringW m_sUserID;         // who it logged on as
    CStringA m_sPasswordDigest; // SHA-256 of the password it logged on with, to refuse another
    bool m_bConnectedHere = false;
    // Serialises the making and cancelling of the connection and every call on its session.
    CNerCriticalSection m_cs;
    IKrSmbSession* m_pSession = nullptr;
    // Set once the session is made: the list of servers reads it under the table's lock alone,
    // while the connection may still be in the making under the entry's.
    std::atomic<bool> m_bReady{false};
    DWORD m_nConnectErr = 0; // why the connection could not be made
    CStringW m_sConnectErr;
};

// One file opened under a handle number on the share.
struct KrSmbOpenFile {
    void* m_pFile = nullptr; // the session's file; null while asleep or between unlocked reads
    ULONGLONG m_nPosition = 0;
    CStringW m_sRelPath; // as the caller gave it
    CStringW m_sNet;     // the network path it is open under (an upload's temporary one)
    DWORD m_nMode = 0;
    CStringW m_sUploadTarget; // an upload: the network path it takes at its commit
    // A download's size when it was opened: its reads stop there without asking the server.
    LONGLONG m_nReadEnd = -1;
    bool IsUpload() const { return !m_sUploadTarget.IsEmpty(); }
};

// The record of a share's item: kind, size, modification time and its DOS attributes as the
// portable attribute word; no creation time (the client gives none).
void KrSmbFillInfo(const CStringW& sName, const KrSmbStat& st, NerFileInfo& info);

// libsmbclient's text of a security descriptor and the descriptor; an ACE that neither allows
// nor denies, or flags beyond the inheritance ones, are refused with why (no SDDL carries them).
bool KrSmbParseSecurityText(const CStringA& sText, NerSecurityDescriptor& sd, CStringW& sErr);
bool KrSmbSecurityText(const NerSecurityDescriptor& sd, CStringA& sText);

extern CNerCriticalSection g_csMappedDisks;
// The number of share connections in the table (for tests and diagnosis).
int KrMappedDiskCount();
// The uses of a key in the table, 0 when absent.
int KrMappedDiskUses(const CStringW& sKey);

class WinNetFileSys : public WinFileSys {
public:
    WinNetFileSys();
    ~WinNetFileSys() override;

    KrFileSys* NewInstance() override;

    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;

    void Disconnect() override;
    // The servers of the network: the share connections of this process, the servers of the
    // workgroups, and the computers of this computer's workgroup, each name once in name order.
    // The user and stored password of conn go only into the records of conn's own server; the
    // others get none and ask at connect.
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    bool SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) override;
    CStringW MakeFullUrl(const CStringW& sPath) override;
    CStringW MakeFullPath(const CStringW& sPath) override;
    CStringW MakeTargetPath(const CStringW& sPath) override;
    // The share part of the root folder: "/share".
    CStringW GetNativePath() override;
    // smb:// URL to network path; the two flags mean nothing here.
    bool ResolveLocalPath(const CStringW& sUrl, bool bResolveUser, bool bRegisterDrive, CStringW& sLocal,
                          DWORD& eErr, CStringW& sErr) override;

    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetInfoEx(const CStringW& sPath, NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    // The client's rename replaces what stands at the name, so the base's look, then move: not
    // atomic.
    bool MoveFileNoReplace(const CStringW& sFrom, const CStringW& sTo, bool& bAtomic, DWORD& eErr,
                           CStringW& sErr) override;
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                          CStringW& sErr) override;
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;

    bool GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetFileIdentifier(const CStringW& sPath, ULONGLONG& nId, DWORD& eErr, CStringW& sErr) override;
    bool MoveFileFromLocal(const CStringW& sLocalFrom, const CStringW& sTo, DWORD& eErr,
                           CStringW& sErr) override;
    // What a share cannot do through libsmbclient: refused with code 6, never done on a local
    // path.
    bool GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bUnreadable, DWORD& eErr,
                     CStringW& sErr) override;
    bool GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) override;
    bool DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetExtendedAttrs(const CStringW& sPath, KrExtAttrMap& attrs, DWORD& eErr, CStringW& sErr) override;
    bool SetExtendedAttrs(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD& eErr,
                          CStringW& sErr) override;
    // A copy on the server (into a temporary name beside the target, renamed over it when whole),
    // with the source's modification time.
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) override;
    bool SetSleepMode(bool bSleep, DWORD& eErr, CStringW& sErr) override;
    bool GetFileModePath(DWORD64 h, DWORD& openMode, CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) override;
    bool GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) override;
    bool SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) override;
    bool ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                    CStringW& sErr) override;
    bool WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool SetFileLengthByName(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD& eErr,
                             CStringW& sErr) override;
    bool SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) override;
    bool SetFileModTimeByHandle(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                CStringW& sErr) override;
    bool GetFileOwnerACL(const CStringW& sPath, CStringW& sOwnerAcl, DWORD& eErr, CStringW& sErr) override;
    bool SetFileOwnerACL(const CStringW& sPath, const CStringW& sOwnerAcl, DWORD& eErr,
                         CStringW& sErr) override;
    bool GetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD& eErr, CStringW& sErr) override;
    bool SetFileOwner(const CStringW& sPath, const CStringW& sOwner, DWORD& eErr, CStringW& sErr) override;
    // The system user id is an account of this computer, which means nothing to the server: the
    // share keeps the owners its server gives, and nothing fails.
    bool SetFileOwnerIfYouCan(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetFileACL(const CStringW& sPath, CStringW& sAcl, DWORD& eErr, CStringW& sErr) override;
    bool SetFileACL(const CStringW& sPath, const CStringW& sAcl, DWORD& eErr, CStringW& sErr) override;
    bool GetShadowCopy(const CStringW& sPath, CStringW& sSnapshotPath, DWORD& eErr, CStringW& sErr) override;
    bool GetVolumeSnapshot(const CStringW& sVolume, CStringW& sSnapshotPath, DWORD& eErr,
                           CStringW& sErr) override;
    bool StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) override;
    bool StopMonitoring(DWORD& eErr, CStringW& sErr) override;

    // Takes one use of the share connection of the network path ("//server/share"), making it
    // with the connection record's user and password when it is the first. With m_bLightConnect
    // nothing is taken.
    bool ConnectMappedDisk(const CStringW& sDrive, CStringW& sRemote, DWORD& eErr, CStringW& sErr);
    // Drops one use; the last one cancels the connection. Always true.
    bool ReleaseMappedDisk(const CStringW& sKey);

    // A path of the store as it travels on the wire; false for a name no listing could hand
    // back ("\\" or NUL in it).
    static bool ToWireName(const CStringW& sPath, CStringW& sWire, CStringW& sErr);
    // A name as the share gives it, decoded and checked: false with why when it decodes to a
    // name that no item may have.
    static bool FromWireName(const CStringW& sName, CStringW& sDecoded, CStringW& sErr);
    // A listed entry's record: its decoded name, or, for a name that decodes to an unsafe one,
    // an error item under the share's own spelling; false when even that is unsafe.
    bool ListedItem(const CStringA& sWireName, const KrSmbStat& st, NerFileInfo& info);

    // The credentials of the share connection, for the sessions of the change monitor.
    bool MonitorCredentials(KrSmbCredentials& creds, DWORD& eErr, CStringW& sErr);

protected:
    // A server's disk shares, or a folder of a share; ListDir and ListDirEx are the local file
    // system's on it.
    bool ListDirCore(const CStringW& sRel, size_t limit, CNerList<NerFileInfo>& items, DWORD& eErr,
                     CStringW& sErr) override;

private:
    // The network path of a relative path; false for a path that could leave the root or holds
    // a name a share cannot keep.
    bool NetPath(const CStringW& sRel, CStringW& sNet, DWORD& eErr, CStringW& sErr);
    // The session's URL of a network path (NetPath checked its names).
    CStringA UrlOf(const CStringW& sNet) const;
    // The share's session; false when there is no share connection.
    bool Session(MappedDiskEntry*& pEntry, DWORD& eErr, CStringW& sErr);
    // A call on the share connection's session under the connection's lock, call(session, err);
    // its failure is the errno's code and text after the prefix.
    template <class Call>
    bool OnSession(const CStringW& sPrefix, DWORD& eErr, CStringW& sErr, Call call) {
        MappedDiskEntry* entry = nullptr;
        if (!Session(entry, eErr, sErr))
            return false;
        int err = 0;
        bool ok;
        {
            CNerLockGuard guard(&entry->m_cs);
            ok = call(*entry->m_pSession, err);
        }
        return ok || Failed(err, sPrefix, eErr, sErr);
    }
    // The failure of a session call: the code of the errno and the text, after the prefix.
    bool Failed(int err, const CStringW& sPrefix, DWORD& eErr, CStringW& sErr);
    bool NotHere(const char16_t* op, DWORD& eErr, CStringW& sErr);
    bool StatNet(const CStringW& sNet, KrSmbStat& st, int& err);
    bool ListServerShares(const CStringW& sServer, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr);

    // --- handles (WinNetFileSysHandles.cpp) ---
    KrSmbOpenFile& Handle(DWORD64 h) { return m_handles[h]; }
    // Opens the network path with open(2) flags into the record's file.
    bool OpenNet(KrSmbOpenFile& rec, int flags, const CStringW& sPrefix, DWORD& eErr, CStringW& sErr);
    // Closes the record's file (an upload's temporary file is removed, never put in place) and
    // empties the record.
    void ResetHandle(KrSmbOpenFile& rec);
    void CloseAllHandles();
    // An upload's end: with bCommit renamed over its target, otherwise removed.
    bool FinishUpload(KrSmbOpenFile& rec, bool bCommit, DWORD& eErr, CStringW& sErr);
    // A read of an unlocked reading: the file opened, read at the position and closed.
    bool ReadUnlocked(KrSmbOpenFile& rec, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr,
                      CStringW& sErr);
    // After a piece of a single transfer: the sink's word on the source and the progress.
    bool TransferGoesOn(DWORD& eErr, CStringW& sErr);
    // Makes the file of a temporary name beside the network path, O_EXCL.
    bool OpenTempBeside(const CStringW& sNet, CStringW& sTemp, void*& pFile, const CStringW& sPrefix,
                        DWORD& eErr, CStringW& sErr);

    // --- metadata (WinNetFileSysMeta.cpp) ---
    bool ReadSecurity(const CStringW& sPath, CStringW& sNet, NerSecurityDescriptor& sd, DWORD& eErr,
                      CStringW& sErr);
    bool WriteSecurity(const CStringW& sPath, const CStringW& sSddl, DWORD parts, DWORD& eErr,
                       CStringW& sErr);
    // The parts asked for of the item's descriptor as SDDL (the item's network path in sNet).
    bool ReadSecurityText(const CStringW& sPath, DWORD parts, CStringW& sText, CStringW& sNet, DWORD& eErr,
                          CStringW& sErr);

    MappedDiskEntry* m_pShare = nullptr;
    CStringW m_sShareKey;
    CStringW m_sShare; // "/share" the connection was made to, or empty for a server or the network
    CNerMap<CStringW, CStringW> m_mapUsedDisks;
    CStringW m_sNetRoot; // "//server/share/dir" of the root, or "//server"
    CStringW m_sNativeUrlNet;
    CNerMap<DWORD64, KrSmbOpenFile> m_handles;
    CKrSmbMonitor m_monitor;
    DWORD m_dwSmbMonThreadId = 0;
};

// Gives the list of prototypes the network-shares file system.
void KrAddNetFileSysMaker(KrFsPrototypeMakers& makers);

} // namespace NER

using NER::KrAddNetFileSysMaker;
using NER::KrMappedDiskCount;
using NER::KrMappedDiskUses;
using NER::KrSmbFillInfo;
using NER::KrSmbOpenFile;
using NER::KrSmbParseSecurityText;
using NER::KrSmbSecurityText;
using NER::MappedDiskEntry;
using NER::WinNetFileSys;
