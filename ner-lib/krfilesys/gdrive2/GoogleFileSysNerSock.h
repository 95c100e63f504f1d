// Google Drive over the older Drive v2 REST interface ("gdrive2://<api host>/path", shown as
// "Google Docs V2").
//
// The interface names items by id and lets one folder hold several items of one title, so the
// paths of the account are mapped to ids through the process-wide object-ID cache of the account
// (FsOIDCache, keyed by the account's root folder id), filled one folder level at a time when a
// path below it is asked for. Of several items of one title the latest modified one is shown.
// The cache of an earlier connection is kept while the account's change counter stands still.
//
// Native Google documents have no bytes of their own: each is shown as an Internet shortcut
// ("<title>.URL", opening it in the browser) or, with the connection's ShowNativeFiles option,
// as its export twin ("<title>.docx", ".xlsx", ".pptx", ".svg"), whose body is the export from
// the Docs host. Uploads of office files convert into native documents with that option.
//
// Every call goes through GoogleDriveRequest: standard headers, the bearer token from the
// process-wide token table (one refresh at a time, a token kept until a 401 clears it), waits on
// lost connections, rate limits and 503, and the answer to a resumable-upload chunk. Downloads
// and exports run on a second connection, reused for the same host within 10 seconds; it is only
// ever opened to the Drive API host or the Docs host, and only those get the token.
//
// The hosts, the client id and the client secret are the settings the Drive v3 backend uses
// (KrServiceDefaults), plus the Docs host (GDriveDocsHost). Tokens, codes and secrets never reach
// a log line or an error text.
//
// Threads: one caller at a time per instance; AbortPendingIo may come from another thread. The
// token table and the object-ID caches are shared by the instances of the process under their
// locks.
#pragma once

#include <cstdint>
#include <ctime>

#include "krfilesys/core/FsOIDCache.h"
#include "krfilesys/core/KrInetFileSys.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-json.h"

namespace NER {

struct KrFsPrototypeMakers;
void KrAddGoogleDriveV2FileSysMaker(KrFsPrototypeMakers& makers);

constexpr uint16_t kGDrive2CallbackPort = 12332;
constexpr int64_t kGDrive2ResumableSize = 0xa00000;
constexpr int64_t kGDrive2ConvertLimit = 0x3200000;
constexpr int kGDrive2TransferKeepSeconds = 10;

// Node flags of the account's object-ID cache beside FSOID_COMPLETE (also: a file),
// FSOID_FOLDER and FSOID_BUSY.
constexpr BYTE kGDrive2File = 0x01;
constexpr BYTE kGDrive2Native = 0x08;
constexpr BYTE kGDrive2ExportTwin = 0x10;
constexpr BYTE kGDrive2KindMask = 0xe0;

// Attribute kinds of the node metadata.
constexpr int kGDrive2AttrLinkedName = 0;
constexpr int kGDrive2AttrChecksum = 2;
constexpr int kGDrive2AttrSize = 3;
constexpr int kGDrive2AttrCreated = 4;
constexpr int kGDrive2AttrModified = 5;

class GoogleDriveNodeMetadata : public FsOIDCacheMetadata {
public:
    CStringW GetTextW(int kind) override;
    void SetTextW(int kind, const CStringW& sText) override;
    CStringA GetTextA(int kind) override;
    void SetTextA(int kind, const CStringA& sText) override;
    LONGLONG GetInt64(int kind) override;
    FsOIDCacheMetadata* SetInt64(int kind, LONGLONG nValue) override;
    DWORD GetInt32(int kind) override;
    FsOIDCacheMetadata* SetInt32(int kind, DWORD nValue) override;
    void FillInfo(NerFileInfo& info) override;

    int64_t m_nSize = 0;
    DWORD m_nCreated = 0;
    DWORD m_nModified = 0;
    CStringW m_sLinkedName;
    CStringA m_sChecksum;
};

// The native kind of a mime type (0x20 document, 0x40 spreadsheet, 0x60 drawing, 0x80
// presentation, 0xa0 form), 0 for any other.
BYTE GoogleNativeMimeType(const CStringW& sMime);
// "docx", "xlsx", "svg", "pptx", else "unsupported", by the kind bits of the flags.
CStringW GoogleExportExtension(BYTE flags);
// The export URL on the Docs host ("https://<docs host>/...&exportFormat=<ext>"); empty for
// kinds without one.
CStringA GoogleExportUrl(const CStringA& sId, BYTE flags);
// "[InternetShortcut]\nURL=https://<docs host>/.../edit?usp=drivesdk"; empty for kinds without
// a shortcut URL.
CStringA GoogleShortcutText(const CStringA& sId, BYTE flags);

// The access tokens of the process by account root id.
void GoogleDrive2ForgetAccessTokens();

class GoogleFileSysNerSock : public KrInetFileSys {
public:
    GoogleFileSysNerSock();
    ~GoogleFileSysNerSock() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    void Disconnect() override;
    bool GetCredentialsFromUser(KrConnectInfo& conn, HWND hParent, ICopyProgress* pProgress, DWORD& eErr,
                                CStringW& sErr) override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    ICopyProgress* SetProgress(ICopyProgress* pProgress) override;
    void AbortPendingIo() override;
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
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
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    uint16_t GetDefaultPort() override { return 443; }

    // The one request routine. bFinish: the caller streamed the request's body, finish it and
    // read the reply. The reply's JSON (or the error's) goes to pJson when given. A reply whose
    // body the caller reads, and bTransfer, go on the transfer connection.
    bool GoogleDriveRequest(NerHttpTxn& txn, bool bStdHeaders, bool bFinish,
                            CNerAutoPtr<CNerJsonValue>* pJson, DWORD& eErr, CStringW& sErr,
                            bool bTransfer = false);
    bool GetAccessToken(bool bForce, CStringA& sToken, DWORD& eErr, CStringW& sErr);
    bool OpenTransferConnection(const CStringA& sUrl, CStringA& sPathAndQuery, DWORD& eErr, CStringW& sErr);
    static bool DecodeJsonReply(const NerHttpTxn& txn, CNerAutoPtr<CNerJsonValue>& json, DWORD& eErr,
                                CStringW& sErr);

    // Item cache and native documents.
    bool DecodeItem(CNerJsonValue* pItem, CStringA& sId, CStringW& sName, CStringW& sExportName, BYTE& flags,
                    GoogleDriveNodeMetadata& meta, DWORD& eErr, CStringW& sErr);
    // The item a change's reply names, decoded into a new cache entry under sParentPath; the
    // prefixes go before a failure's text (decoding, inserting).
    bool CacheReplyItem(CNerJsonValue* pItem, const CStringW& sParentPath, const CStringW& sDecodeWhat,
                        const CStringW& sInsertWhat, CStringA& sId, CStringW& sName, CStringW& sExportName,
                        DWORD& eErr, CStringW& sErr);
    // After a failed change in a folder its cached listing is no longer trusted; a failure to
    // forget it leaves the change's own error to be reported.
    void ForgetCachedFolder(const CStringW& sFolderPath);
    bool FillLevel(const CStringA& sFolderId, const CStringW& sFolderPath, DWORD& eErr, CStringW& sErr);
    bool LookupPath(const CStringW& sPath, FsOIDCacheNodeRef& ref, DWORD& eErr, CStringW& sErr);
    bool ResolvePath(const CStringW& sPath, CStringA& sId, BYTE& flags, DWORD& eErr, CStringW& sErr);
    bool CheckLargestChangeId(DWORD& eErr, CStringW& sErr);
    bool CacheAddItem(const CStringW& sName, const CStringW& sParentPath, const CStringA& sId,
                      const CStringW& sExportName, BYTE flags, GoogleDriveNodeMetadata* pMeta,
                      bool bTransaction, DWORD& eErr, CStringW& sErr);
    bool CacheRemoveItem(const CStringW& sItemPath, const CStringW& sParentPath, DWORD& eErr, CStringW& sErr);
    bool DeleteOrUnsubscribe(const CStringW& sPath, const CStringA& sId, const CStringW& sLinkedName,
                             DWORD& eErr, CStringW& sErr);
    bool GetMimeType(const CStringA& sId, CStringA& sMime, DWORD& eErr, CStringW& sErr);
    static bool BuildMetadataJson(const CStringA& sParentId, const CStringW& sName, const CStringA& sMime,
                                  CStringA& sJson, DWORD& eErr, CStringW& sErr);
    static bool NameToJson(const CStringW& sName, CStringA& sJson, DWORD& eErr, CStringW& sErr);
    bool GetExportSize(const CStringA& sUrl, int64_t& nSize, DWORD& eErr, CStringW& sErr);

    // Tests: the clock of the transfer connection's reuse (0: the system's), the sleep of the
    // cache waits and of the folder-delete waits.
    time_t m_tFixedNow = 0;
    DWORD m_nDeleteWaitMs = 2000;

    CStringA m_sAccountRootIdA;
    CStringA m_sCacheRootIdA;

private:
    bool SendOnce(NerHttpTxn& txn, bool bTransfer, bool bFinish, DWORD& eErr, CStringW& sErr);
    bool AddDecodedItem(const CStringW& sFolderPath, const CStringA& sId, const CStringW& sName,
                        const CStringW& sExportName, BYTE flags, GoogleDriveNodeMetadata* pMeta, DWORD& eErr,
                        CStringW& sErr);
    bool CopyFileInternal(const CStringW& sFrom, const CStringW& sTo, bool bMove, DWORD& eErr,
                          CStringW& sErr);
    bool JsonCall(NerHttpTxn& txn, CNerAutoPtr<CNerJsonValue>& json, DWORD& eErr, CStringW& sErr);
    bool IsServiceHost(const CStringA& sHostPort) const;
    time_t Now() const { return m_tFixedNow != 0 ? m_tFixedNow : std::time(nullptr); }
    CStringA ApiHostPort() const;

    NerHttpConnection m_TransferConn;
    NerHttpConnParams m_transferParams;
    CNerInternetHandle m_hTransfer;
    time_t m_tTransferConnUsed = 0;

    // The transfer under way.
    CStringW m_sUploadPath;
    CStringW m_sUploadParent;
    CStringA m_sBoundaryA;
    CStringA m_sSessionUrlA;
    CStringA m_sUploadReplyA;
    CStringA m_sNativeLinkA;
    bool m_bMimeChangeRefused = false;
    bool m_bMediaUpload = false;
    int m_nNativeDownloadState = 0;
    int64_t m_nChunkOffset = 0;
    // The open download: its listed MD5 (empty for exports) and that of the bytes read.
    CStringA m_sDownloadMd5A;
    CNerMd5Stream m_md5;
};

} // namespace NER

using NER::GoogleDriveNodeMetadata;
using NER::GoogleExportExtension;
using NER::GoogleExportUrl;
using NER::GoogleFileSysNerSock;
using NER::GoogleNativeMimeType;
using NER::GoogleShortcutText;
