// Google Drive over the Drive v3 REST interface.
//
// GoogleDriveCommonFileSys is the base of the Drive v3 backends: the account id (the id of the
// account's root folder) and the quota user value that tie an instance to one account, the one
// request routine GDriveRequest (quota user, bearer token, retries after lost connections, rate
// limits and server errors, one token refresh on "Invalid Credentials"), the JSON requests, the
// sign-in through the browser and the access tokens, and the operations the backends share
// (quick look-ups without the cache, deletion, the changes feed, the free space).
//
// GoogleDriveFileSys ("gdrive://<api host>/path") answers listings, look-ups and paths from the
// account's whole item cache (GoogleDriveCache.h), brought up to date from the changes feed
// before each operation and saved as <profile>/GoogleDriveCache/<root id>.gdcache with its
// ".backup" copy. Native documents are shown as their stubs and never overwritten.
//
// Access tokens are shared per account by every instance of the process under one lock, held for
// a whole refresh. Tokens, codes and secrets never reach a log line or an error text.
//
// Threads: one caller at a time per instance; the token table and the cache are process-wide
// under their locks.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrHashWorker.h"
#include "krfilesys/core/KrInetFileSys.h"
#include "krfilesys/gdrive/GoogleDriveCache.h"
#include "krfilesys/gdrive/GoogleDriveItem.h"
#include "portable/formats/ner-crypt.h"

namespace NER {

struct KrFsPrototypeMakers;
void KrAddGoogleDriveFileSysMaker(KrFsPrototypeMakers& makers);

// At this size and above an upload goes through a resumable session.
constexpr int64_t kGDriveResumableSize = 0xa00000;
constexpr uint16_t kGDriveCallbackPort = 12332;

// Flags of GDriveRequest.
constexpr BYTE kGDriveReqStreamed = 1;   // the caller sent the head and the body: finish and read the reply
constexpr BYTE kGDriveReqNo5xxRetry = 2; // a server error fails at once
constexpr BYTE kGDriveReqNoResend = 4;   // a lost connection fails at once (the caller resumes itself)

// The access tokens of the process by account id, and their lock.
CNerCriticalSection& GoogleDriveAccessTokensLock();
// Forgets every access token (tests start each case with none).
void GoogleDriveForgetAccessTokens();

class GoogleDriveCommonFileSys : public KrInetFileSys {
public:
    GoogleDriveCommonFileSys();
    ~GoogleDriveCommonFileSys() override;

    int GetFSpropInt(int id) override;
    void Disconnect() override;
    uint16_t GetDefaultPort() override { return 443; }
    bool GetCredentialsFromUser(KrConnectInfo& conn, HWND hParent, ICopyProgress* pProgress, DWORD& eErr,
                                CStringW& sErr) override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;

    bool GDriveRequest(BYTE flags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // GDriveRequest with the JSON headers, then the reader over the reply.
    template <typename Record>
    bool GDriveJsonRequest(BYTE flags, NerHttpTxn& txn, Record& record, DWORD& eErr, CStringW& sErr);
    bool GetAccessToken(bool bForce, CStringA& sToken, DWORD& eErr, CStringW& sErr);

    bool LookupPath(const CStringW& sPath, GoogleDriveItem& item, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    bool QuickListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr);
    bool DeleteItem(const CStringW& sPath, bool bFoldersAllowed, DWORD& eErr, CStringW& sErr);
    bool ListChanges(const CStringA& sCheckpoint, GoogleChangesList& changes, CStringA& sNewCheckpoint, DWORD& eErr,
                     CStringW& sErr);

    // The Drive API host of the connection ("host" or "host:port" off 443).
    CStringA ApiHost() const;

    CStringA m_sAccountIdA;
    CStringA m_sQuotaUserA;
    // The team drive the instance works in; empty for the account's own drive. The cache store
    // and file, the root item and the team drive parameters of every request follow from it.
    CStringA m_sTeamDriveIdA;
    CStringA StoreKey() const;
    CStringA RootId() const;
    // The parameters that confine a listing or the changes feed to the team drive ("" without).
    CStringA TeamListQuery() const;
    // Tests shorten the waits between passes of the changes feed and the cache build.
    DWORD m_nStartOverMs = 500;

protected:
    bool UnsubscribeItem(const GoogleDriveItem& item, DWORD& eErr, CStringW& sErr);
    // The delete of an item by id (or its unlinking from one parent), outside the cache lock.
    bool DeleteById(const GoogleDriveItem& item, const CStringA& sParentId, DWORD& eErr, CStringW& sErr);
    bool JsonHeadersAndSend(BYTE flags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
};

class GoogleDriveFileSys : public GoogleDriveCommonFileSys {
public:
    GoogleDriveFileSys();
    ~GoogleDriveFileSys() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    void Disconnect() override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    // Connect up to the access token: the URL of that scheme on the API host, the account id.
    bool ConnectAccount(const KrConnectInfo& conn, ICopyProgress* pProgress, const char* pszScheme, DWORD& eErr,
                        CStringW& sErr);
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr, CStringW& sErr) override;
    bool StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) override;
    bool StopMonitoring(DWORD& eErr, CStringW& sErr) override;

    CStringW GetCachePath() const;
    bool OpenCacheFile(bool bRefresh, DWORD& eErr, CStringW& sErr);
    bool InitCache(GoogleDriveCacheStore& store, DWORD& eErr, CStringW& sErr);
    bool ApplyChanges(GoogleDriveCacheStore& store, const GoogleChangesList& changes, DWORD& eErr, CStringW& sErr);

    // Without the cache: listings and look-ups ask the service (the record's quick mode).
    bool m_bQuickMode = false;

protected:
    // Looks up path, its parent and (when asked) whether the destination exists, under the lock.
    bool Lookup(const CStringW& sRelPath, GoogleDriveItem& item, DWORD& eErr, CStringW& sErr);
    bool RecordItem(const GoogleDriveItem& item, const char16_t* pszWhat, DWORD& eErr, CStringW& sErr);
    // Sets a file's modification time on the service; with bRefreshed (the store read the
    // changes feed in this operation) a file that has that time already is left alone.
    bool PatchModTime(const CStringW& sPath, DWORD nModTime, bool bRefreshed, DWORD& eErr, CStringW& sErr);
    bool CopyOrMove(bool bMove, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    bool QueryUploadState(int64_t& nHave, bool& bComplete, DWORD& eErr, CStringW& sErr);
    bool SendChunk(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr);

    CStringA m_sNativeDocBodyA;
    CStringA m_sBoundaryA;
    CStringA m_sSessionUrlA; // the session's path on the API host
    GoogleDriveItem m_UploadedItem;
    bool m_bResumable = false;
    bool m_bMediaUpload = false;
    int64_t m_nMonitorId = -1;
    // The open download: the item's MD5 and that of the body as it arrives.
    CStringA m_sDownloadMd5A;
    CStringA m_sDownloadIdA;
    KrPipedMd5 m_hasher;
};

} // namespace NER

using NER::GoogleDriveCommonFileSys;
using NER::GoogleDriveFileSys;
