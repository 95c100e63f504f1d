// HomeFileSys: the file system of "home://" URLs, through which the server gives a user exactly
// the folders the user's account grants. Its first level is a table of named homes (KrHomeEntry),
// each living on some other file system, its target URL (a local folder, a share, any scheme of
// the registry); every path below a home is mapped onto that URL and handed to a target file
// system this object makes, connects and owns. One target at a time: a path in another home
// closes the target and connects that home's.
//
// Per-user mode: the top is "home://S0" (listed from the table, homes as volumes, read-only ones
// marked 0x800); "home://S0/<name>/rest" is the home of that name (compared without regard to
// case, the first match of the table order wins) with "rest" below its target URL. The rest must
// stay inside the home: components ".", "..", "\" and zero characters are refused, and the
// mapped URL must lie below the target's root on a component boundary (code 7). A home on this
// computer's disk is opened once and the connection's root is opened from it with no link
// followed at any component (kKrOptRootsBelowConnect): a link its user planted in the home,
// named in the URL's folder part, refuses the connection instead of becoming its root, and every
// later operation resolves beneath that root.
//
// Server mode (set by the owner before Connect): the top is the empty path, listed from the
// owner's top list; "/<full URL>" names that URL on its own file system. Only URLs that belong to
// an offered item or to the installed target are accepted (code 7): an item of the top list
// offers the URL or bare scheme that is its name ("file://", "smb://server/share"), a URL belongs
// to it when its server part is the item's server part, or begins with a bare scheme offered.
//
// What the account is shown is in its own terms: the link targets and item errors of ListDirEx and
// the targets of GetLinkInfo name a home's folder as "/<name>", never by the server's path
// (InHomeTerms; the file port's verbs give their error texts through it too).
//
// A read-only home refuses every operation that writes (code 7, "Read-only mode: write
// operations are not allowed") before the target sees it: the path operations of the table, a
// file opened with any write access or with a creation or truncation mode, and writes, lengths
// and times set through a handle. A move or copy between two homes (or, in server mode, two
// targets) is refused (code 7): it would run on one home's target with a path of the other.
//
// The accounts the homes come from are the server's business: the owner fills the table
// (SetHomes, or option 133 and Homes()), the server-mode flags, the top list and an installed
// target before Connect; NewInstance copies the table and nothing else.
//
// Threads: no locks. One object serves one connection from one thread at a time; its mapping
// state changes on every call, and handle operations must come to the object (and the target)
// that opened the handle.
#pragma once

#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/local/NerFileInfoEx.h"
#include "portable/collections/ner-map.h"

namespace NER {

// One home of the table.
struct KrHomeEntry {
    CStringW m_sName;      // the folder name it is shown under
    CStringW m_sLabel;     // the display text shown with the name
    CStringW m_sTargetUrl; // the home's folder on its file system ("file:///srv/homes/alice")
    bool m_bReadOnly = false;
};

class HomeFileSys : public KrFileSys {
public:
    HomeFileSys();
    ~HomeFileSys() override;

    // --- the owner's preparation -----------------------------------------------------------
    // The table, at most 65535 homes; a longer one is cut.
    void SetHomes(const std::vector<KrHomeEntry>& homes);
    std::vector<KrHomeEntry>& Homes() { return m_homes; }
    void SetServerMode(bool bOn) { m_bServerMode = bOn; }
    bool IsServerMode() const { return m_bServerMode; }
    void SetKeepTarget(bool bOn) { m_bKeepTarget = bOn; }
    CNerList<NerFileInfo>& TopList() { return m_topList; }
    // A target for server mode, used whatever URL it is asked for (the object takes a reference).
    void InstallTarget(KrFileSys* pTarget) {
        m_pTarget = pTarget;
        m_bInstalledTarget = pTarget != nullptr;
    }

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    // 133: the table becomes that many empty homes (an unsigned 16-bit count); any other id is
    // reported and ignored.
    void SetOptionInt(int id, int nValue) override;

    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    void Disconnect() override;
    bool IsConnected() override;
    ICopyProgress* SetProgress(ICopyProgress* pProgress) override;
    // The account the files should belong to: kept and handed to every target before it connects.
    void SetSystemUserId(const CStringW& sUserId) override;
    KrFileSys* GetTargetFileSys() override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    bool SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) override;
    CStringW MakeTargetPath(const CStringW& sPath) override;
    bool SetSleepMode(bool bSleep, DWORD& eErr, CStringW& sErr) override;

    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool ListDirEx(const CStringW& sPath, DWORD options, int maxItems, const CNerList<CStringW>& names,
                   CNerList<NerFileInfoEx>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetInfoEx(const CStringW& sPath, NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) override;

    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFileFromLocal(const CStringW& sLocalFrom, const CStringW& sTo, DWORD& eErr,
                           CStringW& sErr) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bMustDrillDown, DWORD& eErr,
                     CStringW& sErr) override;
    bool GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) override;
    bool DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetFileCheckSum(const CStringW& sPath, int kind, CStringA& sCheckSumA, ULONGLONG& nLength,
                         DWORD& eErr, CStringW& sErr) override;
    bool SetFileLengthByName(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD& eErr,
                             CStringW& sErr) override;
    bool SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) override;
    bool GetFileModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool GetFolderModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                          CStringW& sErr) override;
    bool SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                          CStringW& sErr) override;
    bool GetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD& eErr, CStringW& sErr) override;
    bool SetFileOwner(const CStringW& sPath, const CStringW& sOwner, DWORD& eErr, CStringW& sErr) override;
    bool GetFileACL(const CStringW& sPath, CStringW& sAcl, DWORD& eErr, CStringW& sErr) override;
    bool SetFileACL(const CStringW& sPath, const CStringW& sAcl, DWORD& eErr, CStringW& sErr) override;
    bool GetExtendedAttrs(const CStringW& sPath, KrExtAttrMap& attrs, DWORD& eErr, CStringW& sErr) override;
    bool SetExtendedAttrs(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD& eErr,
                          CStringW& sErr) override;
    bool PostCopyFolderOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                  CStringW& sErr) override;
    bool PostCopyFileOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                CStringW& sErr) override;
    bool StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool StopMonitoring(DWORD& eErr, CStringW& sErr) override;
    bool GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) override;

    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) override;
    bool GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetFileModePath(DWORD64 h, DWORD& openMode, CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) override;
    bool GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) override;
    bool SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) override;
    bool SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                    CStringW& sErr) override;
    bool WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool SetFileModTimeByHandle(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                CStringW& sErr) override;

    // The path on the target for a path of this file system (with bRooted, a root folder), the
    // target connected for it. See the header's comment for the refusals.
    bool GetTargetPath(const CStringW& sPath, bool bRooted, CStringW& sTargetPath, DWORD& eErr,
                       CStringW& sErr);
    // Code 7 "Read-only mode: write operations are not allowed" while the current home is
    // read-only.
    bool CheckReadOnly(DWORD& eErr, CStringW& sErr);

    // The last mapping named no item a target holds: the top, or in server mode a bare scheme
    // (which is listed, never connected).
    bool MappedNoItem();
    // In server mode, the last mapping named a bare scheme whose listing is its servers.
    bool MappedBareScheme();

    // The home the last mapping chose (all empty when none).
    const KrHomeEntry& CurrentEntry() const { return m_current; }

    // A text for the account, in its own terms (per-user mode): every home's folder the text
    // names ("/srv/homes/alice/out", its file:// URL) becomes the path the account sees
    // ("/alice/out"), so that no error or listing shows where the server keeps the homes.
    // Server mode, whose users see the server's own paths, keeps the text.
    CStringW InHomeTerms(const CStringW& sText) const;

protected:
    // The URL prefix of the class: "home://" or "qhome://".
    CStringW Prefix() { return GetFsString(kKrPropUrlPrefix); }
    // The table and nothing else copied into a new object of the class.
    void CopyTableTo(HomeFileSys& other) const { other.m_homes = m_homes; }
    // The last mapping named the top, which no home and no target serves.
    bool AtTop() const { return m_bMappedTop; }
    // What a path must look like to reach a home, with the homes' names, for a refusal's text.
    CStringW HomesHint();

private:
    // Maps one path of a forwarded operation: fails with the mapping's error, or with code 6 and
    // the table's text when the path is the top or there is no target; bReadOnly applies the
    // read-only check.
    bool Map(const CStringW& sPath, const char16_t* noTarget, bool bReadOnly, CStringW& sMapped, DWORD& eErr,
             CStringW& sErr);
    // Two paths in one home: both mapped, refused (code 7) when they lie in two homes.
    bool Map2(const CStringW& sFrom, const CStringW& sTo, const char16_t* noTarget, CStringW& sFromMapped,
              CStringW& sToMapped, DWORD& eErr, CStringW& sErr);
    // A handle operation's target, or code 6 and the table's text.
    bool NeedTarget(const char16_t* noTarget, DWORD& eErr, CStringW& sErr);
    bool MapServerMode(CStringW& sFull, DWORD& eErr, CStringW& sErr);
    bool MapPerUser(CStringW& sFull, DWORD& eErr, CStringW& sErr);
    bool ServerPartOffered(const CStringW& sUrl, const CStringW& sServer) const;
    void DropTarget();

    std::vector<KrHomeEntry> m_homes;
    KrFileSysPtr m_pTarget;
    // The target that watches a folder, and the home's path on this file system ("/<name>"):
    // the target names its changes from its own root, the home, and they go out under it.
    KrFileSysPtr m_pMonitorTarget;
    CStringW m_sMonitorPrefix;
    KrHomeEntry m_current;
    bool m_bServerMode = false;
    bool m_bKeepTarget = false;
    CNerList<NerFileInfo> m_topList{10};
    CStringW m_sLastMapped;
    bool m_bMappedTop = false;
    bool m_bInstalledTarget = false; // the target is the owner's, not one made for an earlier URL
};

// The server's disk-quota service, used through this interface (the server installs its
// manager on the qhome:// prototype at start). Usage is kept per user and home URL. Shared by
// every connection: an implementation serialises its own bookkeeping.
class KrServerQuota {
public:
    virtual ~KrServerQuota() = default;
    // Used bytes and free bytes (the quota less the used bytes, 0 once it is reached). Code 6
    // "Empty User ID" for an empty user, "Access to disk quota timed out", or the failure of
    // reading the quota or measuring the folder.
    virtual bool GetUsage(const CStringW& sUserId, const CStringW& sHomeUrl, LONGLONG& nUsed, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) = 0;
    // Adds the signed count to the usage (never below 0); the same failures.
    virtual bool AddUsage(const CStringW& sUserId, const CStringW& sHomeUrl, LONGLONG nBytes, DWORD& eErr,
                          CStringW& sErr) = 0;
};

// QuotaHomeFileSys: the home-folder file system of "qhome://", which compares every operation
// that makes a home's data grow with the connected user's free quota in that home and reports
// every change of the stored size to the quota service. Without a service it is HomeFileSys.
//
// A file counts as whole blocks of 4096 bytes, at least one; a folder as one block. Growth by
// handle (writes, lengths) and by upload is counted byte for byte as it happens: an upload is
// refused (code 10, "Not enough free disk space") as soon as what it wrote would pass the free
// quota, whatever size it announced, and is charged its real difference at its commit. A
// change is reported only after the operation succeeded, and a failed report fails it.
//
// Threads: as HomeFileSys; the service is shared and does its own locking.
class QuotaHomeFileSys : public HomeFileSys {
public:
    QuotaHomeFileSys();
    ~QuotaHomeFileSys() override;

    // Not owned; null turns accounting off. The server sets it on the prototype at start, and
    // NewInstance copies it.
    void SetQuotaService(KrServerQuota* pQuota) { m_pQuota = pQuota; }
    KrServerQuota* QuotaService() const { return m_pQuota; }
    const CStringW& QuotaUser() const { return m_sQuotaUser; }

    KrFileSys* NewInstance() override;
    CStringW GetFsString(int id) override;
    // 135: the quota user ID; other ids are ignored.
    void SetOptionString(int id, const CStringW& sValue) override;
    // 136: drops the quota service (administrators and accounts without a quota); other ids are
    // ignored.
    void SetOptionBool(int id, bool bValue) override;
    // Drops the quota service and the open-file table, then disconnects as HomeFileSys.
    void Disconnect() override;

    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFileFromLocal(const CStringW& sLocalFrom, const CStringW& sTo, DWORD& eErr,
                           CStringW& sErr) override;
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) override;
    bool SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) override;
    bool SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;

    // Whole 4096-byte blocks, at least one.
    static LONGLONG Blocks(LONGLONG nSize);

private:
    struct Tracked {
        LONGLONG m_nLength = 0;
        LONGLONG m_nPosn = 0;
    };

    // GetInfo of the path: whether it exists and its size; a connection-type failure (5, 10,
    // 11, 13, 14) fails, any other means "does not exist".
    bool Exists(const CStringW& sPath, bool& bExists, LONGLONG& nSize, DWORD& eErr, CStringW& sErr);
    bool Usage(LONGLONG& nUsed, LONGLONG& nFree, DWORD& eErr, CStringW& sErr);
    // Code 10 "Not enough free disk space" when the free quota is less than the need.
    bool CheckNeed(LONGLONG nNeed, DWORD& eErr, CStringW& sErr);
    bool Report(LONGLONG nBytes, DWORD& eErr, CStringW& sErr);
    Tracked& Track(DWORD64 h);

    KrServerQuota* m_pQuota = nullptr;
    CStringW m_sQuotaUser;
    CNerMap<DWORD64, Tracked> m_openFiles;
    // The upload in progress: the blocks of the file it replaces, what it wrote, and the free
    // quota when it began.
    bool m_bUploading = false;
    LONGLONG m_nUploadReplaced = 0;
    LONGLONG m_nUploadWritten = 0;
    LONGLONG m_nUploadFree = 0;
};

} // namespace NER

using NER::HomeFileSys;
using NER::KrHomeEntry;
using NER::KrServerQuota;
using NER::QuotaHomeFileSys;
