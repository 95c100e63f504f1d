// BackblazeFileSys: the file system of Backblaze B2 ("backblaze://<api host>/bucket/folder")
// over the service's native API, version 1. The top level is the account's buckets; below a
// bucket, folders are name prefixes separated by "/", and an empty folder is a zero-length
// marker ".bzEmpty" inside it. Deleting a file hides it; the service keeps its versions.
//
// The account is authorised once per process: the token, the API URL and the download URL live
// in the process-wide B2 token cache, saved sealed in the profile as "/b2-fs-cache.tic", so a
// later run goes on with the saved token and authorises only when the service answers 401.
// Every call goes through B2Request, which adds the token, decodes B2's error objects,
// re-authorises once after a 401 and waits out 429, 408 and 5xx answers. Requests go to the
// port of the URL the service named (443 when it names none), always over TLS.
//
// Files up to 40 MiB go up in one request, held in memory for their SHA-1; larger ones become
// a large file whose parts (the size fixed at open) are sent by up to 12 part threads at once,
// retried at close, and finished with their SHA-1 list, or cancelled when the upload is given
// up or a part fails for good. Downloads stream from the download host and are checked against
// the SHA-1 the service sends.
//
// The application key and every token are secrets: they are in no log line and no error text.
//
// Threads: one caller thread drives an instance; the part threads work on their own part
// objects and reach the job's sink only through the instance's progress lock. AbortPendingIo
// may come from another thread. The token cache is shared by all instances under its lock.
#pragma once

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "krfilesys/core/KrInetFileSys.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-thread.h"

namespace NER {

class CNerStream;
struct KrFsPrototypeMakers;
struct KrTokenCache;
void KrAddBackblazeFileSysMaker(KrFsPrototypeMakers& makers);

// The largest file sent in one request, and the part size of larger ones.
constexpr int64_t kB2SmallUploadMax = 0x2800000;
constexpr int kB2PartsInFlight = 12;

// The process-wide token cache of B2 (tests look into it and empty it).
KrTokenCache& B2TokenCache();

// ---- the records of the replies --------------------------------------------------------------

struct B2AuthorizeRecord {
    CStringA m_sAccountId;
    CStringA m_sToken;
    CStringA m_sApiUrl;
    CStringA m_sDownloadUrl;
    int64_t m_nMinimumPartSize = -1;
    void Clear() { *this = B2AuthorizeRecord(); }
};

struct B2BucketRecord {
    CStringA m_sAccountId;
    CStringA m_sBucketId;
    CStringW m_sBucketName;
    CStringA m_sBucketType;
    void Clear() { *this = B2BucketRecord(); }
};

struct B2UploadUrl {
    CStringA m_sId; // the bucket id or the large file's id the URL belongs to
    CStringW m_sUploadUrl;
    CStringA m_sToken;
    void Clear() { *this = B2UploadUrl(); }
};

struct B2FileNamesPage {
    CNerList<NerFileInfo> m_items;
    CStringW m_sNextFileName;
};

struct B2ErrorRecord {
    CStringA m_sCode;
    CStringW m_sMessage;
};

struct B2LargeFile {
    CStringA m_sBucketId;
    CStringA m_sFileId;
    void Clear() { *this = B2LargeFile(); }
};

using B2BucketTable = CNerMap<CStringW, B2BucketRecord>;

// The readers of the replies. Each reads one JSON object from the stream without building a
// tree; members it does not know, and known ones of another kind, are skipped. A reply that
// ends inside the object (right after a comma included) fails with code 9 "truncated reply".
bool B2AuthorizeReader(B2AuthorizeRecord& rec, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool B2BucketListReader(B2BucketTable& table, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool B2BucketRecordReader(B2BucketRecord& rec, CNerStream& s, DWORD& eErr, CStringW& sErr);
// bPart: the form of b2_get_upload_part_url (fileId) rather than b2_get_upload_url (bucketId).
bool B2UploadUrlReader(B2UploadUrl& rec, bool bPart, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool B2FileListReader(B2FileNamesPage& page, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool B2FileInfoReader(NerFileInfo& info, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool B2ErrorReader(B2ErrorRecord& rec, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool B2LargeFileReader(B2LargeFile& rec, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool B2FillFileInfo(const CStringA& sAction, const CStringA& sFileId, const CStringW& sFileName,
                    int64_t nContentLength, const CStringA& sSha1, int64_t nUploadTime, NerFileInfo& info,
                    DWORD& eErr, CStringW& sErr);

// ---- names and texts -------------------------------------------------------------------------

// The text as one JSON string literal in UTF-8, quotes included.
bool B2QuoteJsonString(const CStringW& sText, CStringA& sOut, DWORD& eErr, CStringW& sErr);
bool BackblazeCheckBucketName(const CStringW& sName, DWORD& eErr, CStringW& sErr);
// Splits "/bucket/rest" (rest without a trailing "/"); bFile requires a non-empty rest.
bool BackblazeCheckBucketPath(const CStringW& sPath, bool bFile, CStringW& sBucket, CStringW& sRest,
                              DWORD& eErr, CStringW& sErr);
// Host and port of an https URL the service returned; 443 when it names none. False for a URL
// that does not parse or names no host.
bool B2HostAndPort(const CStringW& sUrl, CStringA& sHost, int& nPort, CStringW& sPathAndQuery);
// The SHA-1 of the bytes as 40 lower-case hexadecimal digits.
CStringA B2Sha1Hex(const void* pData, size_t nCount);

class BackblazeFileSys;

// The sink's count of the HTTP layer's bytes switched on or off, from 0 either way.
inline void B2CountTransfer(ICopyProgress* pProgress, bool bOn) {
    if (pProgress != nullptr) {
        pProgress->m_bReportSocketBytes = bOn;
        pProgress->m_nSocketBytes = 0;
    }
}

// The sink of a part's transfers: it forwards to the job's sink under the file system's
// progress lock, and reports the sum of all parts' byte counts. The socket's own count belongs
// to the part's thread; the other parts' threads read the copy it reports.
class KrChunkProgress : public ICopyProgress {
public:
    bool OnProgress(LONGLONG nBytes, int flags, DWORD& eErr, CStringW& sErr) override;
    bool CheckStop(DWORD& eErr, CStringW& sErr) override;
    void Message(int nLevel, const CStringW& sText) override;
    BackblazeFileSys* m_pOwner = nullptr;
    std::atomic<LONGLONG> m_nReported{0};
};

// One part of a large upload with its own thread, connection and retry state.
class KrPartUploader : public NerThreadImpl<KrPartUploader> {
public:
    ~KrPartUploader() override { StopAndWait(); }
    DWORD ThreadBody();
    // Sends the part until it passes or a failure ends it.
    bool UploadPart();
    // The part's header block from its number, SHA-1 and upload token.
    void BuildHeaders();

    NerHttpConnParams m_params;
    NerHttpConnection m_connection;
    NerHttpTxn m_txn;
    CStringW m_sFileName;
    int m_nIndex = -1;
    std::vector<char> m_body; // the part's bytes, sent from here
    CStringA m_sSha1;         // empty until the part's thread has hashed the bytes
    CStringA m_sToken;
    bool m_bSuccess = false;
    DWORD m_eErr = 0;
    CStringW m_sErr;
    CInetRetryWait m_retry;
    KrChunkProgress m_progress;
};

class BackblazeFileSys : public KrInetFileSys {
public:
    BackblazeFileSys();
    ~BackblazeFileSys() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    void Disconnect() override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    ICopyProgress* SetProgress(ICopyProgress* pProgress) override;
    void AbortPendingIo() override;
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CheckNewPath(const CStringW& sPath, bool bFolder, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    uint16_t GetDefaultPort() override { return 443; }

    // ---- the request layer ---------------------------------------------------------------------
    // The account's token; fills the API and download URLs and (re)connects the API connection.
    bool GetAccessToken(bool bForce, CStringA& sToken, DWORD& eErr, CStringW& sErr);
    // The one way a call is sent: bit 0 of nFlags sends it on the transfer connection.
    bool B2Request(int nFlags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // B2Request with "Accept: application/json", then the reader over the reply.
    template <class Reader>
    bool RequestJson(int nFlags, NerHttpTxn& txn, Reader reader, DWORD& eErr, CStringW& sErr);
    bool FindBucket(const CStringW& sBucket, CStringA& sBucketId, DWORD& eErr, CStringW& sErr);
    bool ReadBucketList(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // Every name below the prefix (sPath + "/" unless bExact), page after page, full names.
    bool ListItems(const CStringW& sBucket, const CStringW& sPath, bool bExact, CNerList<NerFileInfo>& items,
                   CStringW& sPrefix, DWORD& eErr, CStringW& sErr);
    bool ConnectTransferHost(const CStringW& sUrl, CStringA& sPath, DWORD& eErr, CStringW& sErr);
    void ResetUploadState();
    // A JSON call on the API connection: method, "/b2api/v1/..." path (with query), body.
    static void PrepareCall(NerHttpTxn& txn, const char* pszVerb, const CStringA& sPath, const CStringA& sBody);

    // For the part threads.
    void ForwardMessage(int nLevel, const CStringW& sText);
    bool ForwardCheckStop(DWORD& eErr, CStringW& sErr);
    bool ForwardProgress(int flags, DWORD& eErr, CStringW& sErr);

    CStringA m_sAccountKey;
    CStringW m_sApiUrl;
    CStringW m_sDownloadUrl;
    B2BucketTable m_buckets{17, 0.75f, 0.25f, 2.25f, 10};
    NerHttpConnection m_transfer;
    int64_t m_tTransferActivity = 0;
    CStringA m_sApiHostA;
    int m_nApiPort = 443;
    bool m_bGaveUp = false;
    // Where the parts' connections are sent (tests point it at the tests' CA); copied from the
    // API connection's parameters.
    NerHttpConnParams m_partParams;

    // Upload state.
    CStringW m_sUploadBucket;
    CStringW m_sUploadName;
    CStringA m_sUploadBucketId;
    CStringW m_sUploadRelPath;
    B2UploadUrl m_uploadUrl;
    NerFileInfo m_keptInfo;
    CStringW m_sKeptName;
    bool m_bLarge = false;
    B2LargeFile m_largeFile;
    int m_nPartsStarted = 0;
    int m_nPartsCollected = 0;
    int m_nPartCount = 0;
    std::vector<std::unique_ptr<KrPartUploader>> m_parts;
    // Bytes of the caller's buffers not yet a whole part.
    CStringA m_sPending;
    // The buffers of parts sent, for the next parts: memory the system has already given is
    // filled again instead of a new part's worth being faulted in.
    std::vector<std::vector<char>> m_spareBodies;
    CNerCriticalSection m_progressLock;

    // Download state: the SHA-1 the service declared (empty: not checked) and the running one.
    CStringA m_sDownloadSha1;
    EVP_MD_CTX* m_pSha1 = nullptr;
    int64_t m_nDownloadGot = 0;

private:
    bool CollectPart(int n);
    bool StartPart(const char* pData, DWORD nCount, DWORD& eErr, CStringW& sErr);
    bool SmallUpload(DWORD& eErr, CStringW& sErr);
    bool FinishLarge(DWORD& eErr, CStringW& sErr);
    bool CancelLarge(DWORD& eErr, CStringW& sErr);
    bool NewPartUrl(B2UploadUrl& url, DWORD& eErr, CStringW& sErr);
    void PreparePart(KrPartUploader& part, const B2UploadUrl& url);
    bool SplitFull(const CStringW& sPath, bool bFile, CStringW& sBucket, CStringW& sRest, DWORD& eErr,
                   CStringW& sErr);
    CStringW HintLine() const;
    int64_t SourceMillis() const;
};

template <class Reader>
bool BackblazeFileSys::RequestJson(int nFlags, NerHttpTxn& txn, Reader reader, DWORD& eErr, CStringW& sErr) {
    txn.m_sReqHeadersA += "Accept: application/json\r\n";
    if (!B2Request(nFlags, txn, eErr, sErr))
        return false;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&txn.m_sRespBodyA, stream);
    return reader(*stream, eErr, sErr);
}

} // namespace NER

using NER::BackblazeFileSys;
