// OneDriveV2FileSys: the file system of msdrive:// ("OneDrive Office365"), one class for a
// personal OneDrive, OneDrive for Business and the document libraries of SharePoint team sites.
// The URL names the host, one of the API texts "/_api/v2.0/me", "/_api/v1.0/drive" and
// "/v1.0/drive", and the path inside the drive; the drive kind is learnt at connect from the
// drive's description. Team sites answer in the older item format (OneDriveItems.h).
//
// Every request goes through OneDriveRequest: bearer token from the process-wide token cache
// "/onedrive-fs-cache.tic" (refreshed at the token endpoint of the account's service, at most
// three times per call after a 401), waits on 429 (Retry-After), 503 and "EditConflict", 507 as
// a full drive (kind 10), lost connections retried within the connection's total time-out.
// Absolute URLs the service hands out (downloads, upload sessions, copy monitors) go over a
// second connection, always TLS, on the URL's port or 443; pre-authenticated URLs never carry
// the bearer token (flag 0x40).
//
// Tokens and client secrets are never written to a log: the traces name the account only.
//
// Threads: one caller at a time, as every file system; the token cache has its own lock, held
// through a whole refresh. AbortPendingIo may come from another thread and only closes sockets.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrInetFileSys.h"
#include "krfilesys/core/KrTokenCache.h"
#include "krfilesys/onedrive/OneDriveItems.h"
#include "portable/formats/ner-stream.h"

namespace NER {

struct KrFsPrototypeMakers;
void KrAddOneDriveFileSysMaker(KrFsPrototypeMakers& makers);

// Request flags of OneDriveRequest.
constexpr BYTE kOdSecondConn = 0x02; // the second connection
constexpr BYTE kOd500Final = 0x04;   // a 500 reply is not retried
constexpr BYTE kOd5xxFinal = 0x10;   // no reply from 500 to 599 is retried
constexpr BYTE kOdNoMetadata = 0x20; // JSON replies without OData metadata
constexpr BYTE kOdNoBearer = 0x40;   // the URL carries its own authorisation
// A lost connection is not answered by sending again: the caller asks the service how far the
// request got (a session fragment).
constexpr BYTE kOdNoResend = 0x80;

// Drive kinds.
constexpr int32_t kOdPersonal = 0;
constexpr int32_t kOdBusiness = 1;
constexpr int32_t kOdTeamSites = 2;
constexpr int32_t kOdUnknown = 3;

// The process-wide token cache of the backend and its sign-in.
KrTokenCache& OneDriveTokenCache();

// The token endpoint and client registration of the service a drive URL reaches: the
// Microsoft-account set for the personal API host, the Azure AD v1 set for any other.
void OneDriveEndpoints(const CStringW& sServiceUrl, CStringW& sAuthorizeUrl, CStringW& sTokenUrl,
                       CStringW& sClientId, CStringW& sClientSecret, CStringW& sScope);
// "https://" + a host setting ("host" or "host:port") + path.
CStringW OneDriveServiceUrl(const char16_t* pszHostSetting, const char16_t* pszPath);

// The text as a JSON string literal with its quotes, non-ASCII as UTF-8.
bool OneDriveJsonQuote(const CStringW& sText, CStringA& sOut, DWORD& eErr, CStringW& sErr);
// A name or path for the quoted getByPath form of team sites: "#" and "%" refused, URL-escaped,
// single quotes doubled.
bool OneDriveEscapePath(const CStringW& sText, CStringA& sOut, DWORD& eErr, CStringW& sErr);

class OneDriveV2FileSys : public KrInetFileSys {
public:
    OneDriveV2FileSys();
    ~OneDriveV2FileSys() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    void Disconnect() override;
    bool BreakURL(const CStringW& sUrl, CStringW& sServer, CStringW& sPath, CStringW& sErr) override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    // The browser sign-in: both consent rounds, the record's URL, user and refresh token.
    bool GetCredentialsFromUser(KrConnectInfo& conn, HWND hParent, ICopyProgress* pProgress, DWORD& eErr,
                                CStringW& sErr) override;
    ICopyProgress* SetProgress(ICopyProgress* pProgress) override;
    void AbortPendingIo() override;
    uint16_t GetDefaultPort() override { return 443; }

    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                          LONGLONG& nTotalFree, DWORD& eErr, CStringW& sErr) override;
    bool CheckNewPath(const CStringW& sPath, bool bFolder, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;

    // The item at a path relative to the connection's root; kind 17 when there is none.
    bool LookupItem(const CStringW& sRelPath, OneDriveItem& item, DWORD& eErr, CStringW& sErr);
    bool DeleteItemById(const CStringA& sId, DWORD& eErr, CStringW& sErr);

    // The one request routine (flags above). For the main connection the URL begins with the
    // API prefix; for the second one it is the path and query that ConnectToUrl gave.
    bool OneDriveRequest(BYTE flags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // A request whose JSON reply is read into the record.
    template <class Record, class Reader>
    bool OneDriveJsonRequest(BYTE flags, NerHttpTxn& txn, Record& record, Reader reader, DWORD& eErr,
                             CStringW& sErr) {
        txn.m_sReqHeadersA +=
            (flags & kOdNoMetadata) != 0
                ? "Accept: application/json; odata.metadata=none\r\nAccept-Encoding: gzip\r\n"
                : "Accept: application/json\r\nAccept-Encoding: gzip\r\n";
        if (!OneDriveRequest(flags, txn, eErr, sErr))
            return false;
        CStringA body = txn.m_sRespBodyA;
        CNerStreamPtr s;
        NerOpenStringReadStream(&body, s);
        return reader(record, *s, eErr, sErr);
    }
    // The cached access token, or a new one from the refresh token (forced: always new).
    bool GetAccessToken(bool bForce, CStringA& sToken, DWORD& eErr, CStringW& sErr);
    // Points the second connection at the URL's host; sPath gets the URL's path and query.
    bool ConnectToUrl(const CStringW& sUrl, CStringA& sPath, bool& bHasQuery, DWORD& eErr, CStringW& sErr);

    int32_t m_nDriveKind = kOdUnknown;
    CStringA m_sApiPrefix;
    CStringA m_sAccountKey;
    CStringW m_sDriveLabel;
    NerHttpConnection m_transferConn;
    CNerInternetHandle m_hTransfer;
    int64_t m_tTransferConnUsed = 0;
    NerHttpConnParams m_transferParams;
    uint32_t m_nLastStatus = 0; // of the last reply OneDriveRequest received; 0: none

    // Upload state: the single request's URL and body, or the session's URL and the bytes not
    // yet sent (every fragment but the last is a multiple of the session's unit).
    CStringA m_sUploadUrl;
    bool m_bSession = false;
    CStringA m_sPending;
    // A team-site upload goes in under a temporary name and takes its own at the close; the
    // file that had the name is renamed aside meanwhile.
    CStringW m_sTargetName;
    CStringA m_sTargetExistingId;
    int64_t m_nSessionSent = 0;
    // A large team-site file goes through the site's web API: staged in the library's root folder
    // (its server-relative path) under a temporary name, in blocks under one upload id, and moved
    // to its path at the close.
    bool m_bWebApi = false;
    CStringW m_sRootServerPath;
    CStringW m_sTempName;
    CStringW m_sTargetPath;
    CStringA m_sMimeType;
    // Download state: the URL on the second connection, its bearer rule, and the SHA-1 of what
    // arrived, compared with the item's at the end.
    CStringA m_sDownloadUrl;
    BYTE m_nDownloadFlags = 0;
    CStringA m_sExpectedSha1;
    void* m_pSha1 = nullptr; // EVP_MD_CTX
    int64_t m_nDownloadSize = 0;
    // The download's one request, whose body the caller's buffers take from the connection.
    NerHttpTxn m_downloadTxn;

private:
    bool FolderThereAlready(const CStringW& sRel, DWORD& eErr, CStringW& sErr);
    bool Move(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    bool RenameById(const CStringA& sId, const CStringW& sName, DWORD& eErr, CStringW& sErr);
    // An existing destination renamed aside before a move or copy onto it, and afterwards
    // deleted (bDone) or given its name back.
    bool MoveAside(const CStringA& sId, const CStringW& sName, CStringW& sAside, DWORD& eErr, CStringW& sErr);
    void EndAside(const CStringA& sId, const CStringW& sName, bool bDone);
    bool CopyRequest(const CStringW& sSrc, const CStringA& sSourceId, const CStringA& sParentId,
                     const CStringW& sSrcName, const CStringW& sDstName, DWORD& eErr, CStringW& sErr);
    bool CommitStaged(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    bool SendFragment(const char* pData, int nLen, bool bLast, DWORD& eErr, CStringW& sErr);
    bool OpenWebApiUpload(const CStringW& sRel, const CStringW& sName, DWORD& eErr, CStringW& sErr);
    // "StartUpload" for the first block, "ContinueUpload", "FinishUpload" or "CancelUpload".
    CStringA WebApiUrl(const char* pszCall) const;
    bool SendWebApiBlock(const char* pData, int nLen, DWORD& eErr, CStringW& sErr);
    bool CommitWebApi(DWORD& eErr, CStringW& sErr);
    void EndDownloadHash();
    // "/drive/root:" + escaped path (personal, business) or the getByPath form (team sites).
    bool ItemPathUrl(const CStringW& sRelPath, CStringA& sUrl, DWORD& eErr, CStringW& sErr);
    bool ListPage(const CStringA& sUrl, BYTE flags, CNerList<NerFileInfo>& items, CStringA& sNext,
                  DWORD& eErr, CStringW& sErr);
    CStringA MainOrigin() const;
    // The drive of the service a sign-in chose, read with the new access token.
    bool ReadSignedInDrive(const CStringW& sServiceUrl, const CStringA& sAccessToken, OneDriveDriveInfo& drive,
                           DWORD& eErr, CStringW& sErr);
};

} // namespace NER

using NER::OneDriveV2FileSys;
