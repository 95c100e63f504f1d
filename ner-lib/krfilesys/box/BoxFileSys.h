// BoxFileSys: the file system of "box://<API host>[/root folder]", a Box account reached
// through the Box API 2.0 with the account's OAuth2 tokens.
//
// Requests: every call goes through BoxRequest, which sets the bearer token afresh on each
// attempt, refreshes a rejected token under the token cache's lock (two refreshes at most),
// waits and repeats after 429 and 5xx, and maps the JSON error objects onto the layer's kinds.
// The bearer token goes only to the configured API and upload hosts; a download's redirect
// target never sees it.
//
// Paths: Box addresses items by id. The account's tree of seen paths (lower-cased) with their
// ids lives in the object-ID cache "box-<account key>", shared by every instance of the account
// in the process and filled a folder at a time from its paged listings.
//
// Transfers: an upload is one multipart POST to the upload host, its body streamed; a download
// asks the API for the content's "location" and reads it from there on the transfer
// connection, hashing the bytes (on a thread of their own) and failing a SHA-1 other than the
// listed one with kind 4.
//
// Threads: one caller at a time, as every file system; the token cache and the item cache are
// the process's and take their own locks.
#pragma once

#include <cstdint>
#include <ctime>

#include <openssl/evp.h>

#include "krfilesys/box/BoxReplies.h"
#include "krfilesys/core/KrHashWorker.h"
#include "krfilesys/core/KrInetFileSys.h"
#include "krfilesys/core/KrTokenCache.h"

namespace NER {

struct KrFsPrototypeMakers;
void KrAddBoxFileSysMaker(KrFsPrototypeMakers& makers);

// The process's Box token cache (saved as kKrBoxTokenCacheFile).
KrTokenCache& BoxTokenCache();

// Request flags.
constexpr BYTE kBoxOnTransfer = 1; // on the transfer connection
constexpr BYTE kBoxNoBusyWait = 8; // 429 and 5xx fail at once (later listing pages)
constexpr BYTE kBoxNo5xxWait = 32; // 5xx fails at once (a listing's first page)

// The local port the maker's redirect page forwards the consent's answer to.
constexpr uint32_t kBoxCallbackPort = 12339;

// Uploads above this size are checked first with the preflight OPTIONS call.
constexpr int64_t kBoxPreflightSize = 0x6400000;

// A service address of the settings ("https://host[:port]") split up; false when unusable.
bool BoxParseServiceUrl(const CStringW& sUrl, bool& bHttps, CStringA& sHost, int32_t& nPort);

class BoxFileSys : public KrInetFileSys {
public:
    BoxFileSys();
    ~BoxFileSys() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    void Disconnect() override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    // The consent in the browser through the maker's redirect page to the callback port 12339;
    // fills the record's URL, user and refresh token and the token cache.
    bool GetCredentialsFromUser(KrConnectInfo& conn, HWND hParent, ICopyProgress* pProgress, DWORD& eErr,
                                CStringW& sErr) override;
    ICopyProgress* SetProgress(ICopyProgress* pProgress) override;
    void AbortPendingIo() override;
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    uint16_t GetDefaultPort() override;

    // The one request routine (flags above). The path begins with "/".
    bool BoxRequest(BYTE nFlags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // The account's access token from the cache, refreshed when it is empty.
    bool GetAccessToken(CStringA& sToken, DWORD& eErr, CStringW& sErr);
    // The transfer connection to the host of the URL, kept when it is the same host and was
    // used less than 40 s ago; the URL's path and query come back.
    bool ConnectTransfer(const CStringA& sUrl, CStringA& sPathAndQuery, DWORD& eErr, CStringW& sErr);
    // The cache path of a layer path: the root joined, lower-cased; "" for the account's root.
    CStringW GetCachePath(const CStringW& sPath);
    // The node of a cache path, listing folders from the service as needed.
    bool Lookup(const CStringW& sCachePath, CStringA& sId, bool& bFolder, NerFileInfo* pInfo, DWORD& eErr,
                CStringW& sErr);
    // The whole listing of a folder by id, page after page.
    bool ListItems(const CStringA& sFolderId, BoxItemList& out, DWORD& eErr, CStringW& sErr);

    CStringA m_sAccountKey;
    CStringA m_sCacheRoot;
    // The clock of the transfer connection's reuse rule (tests move it); 0: the system's.
    time_t m_tFixedNow = 0;
    int32_t m_nRefreshes = 0; // refreshes this instance made (tests)
    // The access token the service last refused here: a copy of it in the file is no news.
    CStringA m_sRejectedToken;
    // The access token the streamed request under way was sent with.
    CStringA m_sStreamToken;

private:
    bool SendRecvItem(BYTE nFlags, NerHttpTxn& txn, BoxItem& item, DWORD& eErr, CStringW& sErr);
    bool JsonCall(const char* verb, const CStringA& sPath, const CStringA& sBody, NerHttpTxn& txn, DWORD& eErr,
                  CStringW& sErr);
    bool CacheInsert(const CStringW& sParent, BoxItem& item);
    void CacheRemove(const CStringW& sPath, const CStringW& sParent);
    bool ParentOf(const CStringW& sCachePath, const CStringW& sLayerPath, CStringW& sParent, CStringA& sParentId,
                  CStringW& sName, DWORD& eErr, CStringW& sErr);
    bool MoveOrCopy(bool bCopy, bool bFolder, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                    CStringW& sErr);
    bool DeleteItem(bool bFolder, const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    time_t Now() const { return m_tFixedNow != 0 ? m_tFixedNow : std::time(nullptr); }
    bool IsAuthHost(const CStringA& sHost, int32_t nPort) const;

    NerHttpConnection m_transfer;
    NerHttpConnParams m_transferParams;
    CNerInternetHandle m_hTransfer;
    time_t m_tTransferUsed = 0;
    CStringA m_sApiHost, m_sUploadHost;
    int32_t m_nApiPort = 443, m_nUploadPort = 443;
    bool m_bApiHttps = true, m_bUploadHttps = true;
    // The upload under way.
    CStringW m_sUploadPath;
    CStringW m_sUploadParent;
    CStringA m_sBoundary;
    // The download under way: the listed SHA-1 and the digest of what arrived, worked out on
    // the hash worker's thread while the next piece is received.
    CStringA m_sDownloadSha1;
    EVP_MD_CTX* m_pSha1 = nullptr;
    KrHashWorker m_hashWorker{[this](const void* p, size_t n) { EVP_DigestUpdate(m_pSha1, p, n); }};
};

} // namespace NER

using NER::BoxFileSys;
using NER::BoxTokenCache;
