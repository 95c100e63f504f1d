// S3FileSysNerSock: the file system of Amazon S3 and of S3-compatible stores ("s3://" plain,
// "s3s://" over TLS): host/bucket/folder-path. The top level is the account's buckets; below a
// bucket, folders are key prefixes ending in "/" and zero-byte marker objects of such keys.
//
// Every request goes through S3Request, which places the bucket in the path or the host name,
// signs (Version 4 inside the service's domain suffix, Version 2 elsewhere until the server
// refuses it, then Version 4), sends on the kept-open connection, retries what may pass and
// turns the service's XML error replies into the layer's kinds and texts. Uploads below the
// multipart size are one PUT (its body streamed where Version 2 signs, held in memory under
// Version 4), larger ones a multipart upload with each part's ETag checked; downloads are one
// GET, or ranged GETs held to the object's ETag.
//
// The secret access key is signing material only: it is given to no HTTP authentication, is
// in no header but the signature, and in no text.
//
// Threads: one caller at a time, as every file system; no locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrInetFileSys.h"
#include "krfilesys/s3/S3XmlReader.h"
#include "portable/collections/ner-list.h"
#include "portable/formats/ner-crypt.h"

namespace NER {

struct KrFsPrototypeMakers;
// The body of a Complete request: the parts numbered from 1 with their ETags as received.
CStringA S3CompleteBody(const CNerList<CStringA>& etags);
void KrAddS3FileSysMaker(KrFsPrototypeMakers& makers);

// Uploads of at least this size are multipart, downloads of at least this size ranged.
constexpr uint64_t kS3MultipartSize = 10485760;
constexpr uint32_t kS3PartSize = 5242880;
constexpr uint64_t kS3CopyPartSize = 104857600;
// Parts of one multipart upload in flight at once, each on a connection of its own.
constexpr size_t kS3PartsInFlight = 6;
// Attempts of one part (a lost connection, a 5xx, RequestTimeout or SlowDown are tried again).
constexpr int kS3PartAttempts = 5;

// One part of a multipart upload on its way: its copy of the bytes, the thread that sends it
// and the connection it is sent on; the outcome is read after the thread is joined.
struct S3PartJob {
    int number = 0;
    std::string data;
    std::unique_ptr<NerHttpConnection> pConn;
    bool fresh = false;       // the connection is new: the part's thread connects it
    NerHttpConnParams params; // a copy of the file system's, for that
    std::thread worker;
    std::atomic<bool> done{false};
    bool ok = false;
    CStringA etag;
    DWORD eErr = 0;
    CStringW sErr;
};

class S3FileSysNerSock : public KrInetFileSys {
public:
    S3FileSysNerSock();
    ~S3FileSysNerSock() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    void Disconnect() override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CheckNewPath(const CStringW& sPath, bool bFolder, CStringW& sErr) override;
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
    uint16_t GetDefaultPort() override;

    // The one request routine. sResource begins with "/"; bHasQuery: from its "?" on it is an
    // escaped query, else the whole resource is a key to escape. True on a 2xx reply.
    virtual bool S3Request(NerHttpTxn& txn, const CStringA& sMethod, const CStringW& sBucket,
                           const CStringW& sResource, bool bHasQuery, const CStringA& sExtraHeaders,
                           const CStringA& sContentType, DWORD& eErr, CStringW& sErr);
    // Also fails on a 2xx reply that carries an XML Error element.
    bool S3RequestCheckError(NerHttpTxn& txn, const CStringA& sMethod, const CStringW& sBucket,
                             const CStringW& sResource, bool bHasQuery, const CStringA& sExtraHeaders,
                             const CStringA& sContentType, DWORD& eErr, CStringW& sErr);
    // The backend path joined to the root and split into bucket and key path ("/..." or empty).
    bool SplitPath(const CStringW& sPath, CStringW& sBucket, CStringW& sKeyPath, CStringW& sErr,
                   bool bNoBucketAllowed);
    bool CopyObject(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    bool MoveObject(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    bool DeleteObject(bool bFile, const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    void AbortMultipartUpload(const CStringW& sEscapedKey, const CStringW& sBucket,
                              const CStringA& sUploadId);

    // The refusal of Version 2 by this connection's server, remembered for its account (the
    // endpoint and the access key) for the rest of the process.
    std::string RefusedVersion2Key() const;
    bool RefusedVersion2Before() const;
    void RememberVersion2Refused() const;

    // The state of the request layer, open to the tests.
    CStringW m_sRegionBucket;
    CStringA m_sHostA;
    CStringA m_sRegionA;
    bool m_bDetectRegion = false;
    bool m_bSignV4 = true;
    // The connection's host lies outside the service's domain: Version 2 until the server
    // refuses it (m_bV2Refused), then Version 4, and the host stays the URL's.
    bool m_bOutsideDomain = false;
    bool m_bV2Refused = false;
    bool m_bMultipartAllowed = true;
    bool m_bGovCloud = false;
    bool m_bHostBased = true;
    CStringA m_sKeyIdA;
    CStringA m_sSecretA;
    // The clock of the request dates (tests fix it); 0: the system's.
    time_t m_tFixedNow = 0;

private:
    bool PrepareAndSend(NerHttpTxn& txn, const CStringA& sMethod, const CStringW& sBucket,
                        const CStringW& sResource, bool bHasQuery, const CStringA& sExtraHeaders,
                        const CStringA& sContentType, DWORD& eErr, CStringW& sErr);
    bool ChooseHostAndRegion(const CStringA& sMethod, const CStringW& sBucket, const CStringW& sResource,
                             DWORD& eErr, CStringW& sErr);
    bool Sign(NerHttpTxn& txn, const CStringA& sMethod, const CStringW& sBucket, const CStringW& sResource,
              const CStringA& sEscaped, const CStringA& sExtraHeaders, const CStringA& sContentType,
              const CStringA& sDate, const CStringA& sHostHeader, time_t t, DWORD& eErr, CStringW& sErr);
    bool DetectRegion(const CStringW& sBucket, const CStringW& sResource, DWORD& eErr, CStringW& sErr);
    bool SignWithRegion(NerHttpTxn& txn, const CStringA& sMethod, const CStringW& sBucket,
                        const CStringA& sEscaped, const CStringA& sExtraHeaders, const CStringA& sContentType,
                        const CStringA& sDate, const CStringA& sHostHeader, time_t t, DWORD& eErr,
                        CStringW& sErr) const;
    bool LocationRequest(const CStringW& sBucket, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // Connect's first request outside the service's domain, which settles the signature.
    bool ProbeSignature(const CStringW& sBucket, DWORD& eErr, CStringW& sErr);
    CStringA StoreHeaders(bool bWithEncryption) const;
    // nLeftOut: listed names refused as no single item of the folder.
    bool ListInto(const CStringW& sPath, CNerList<NerFileInfo>& items, int& nLeftOut, DWORD& eErr,
                  CStringW& sErr);
    bool CheckPartETag(int nPart, const CStringA& sETag, const void* pData, DWORD nCount, DWORD& eErr,
                       CStringW& sErr) const;
    // The request's lines (target, Date, Content-Type, the caller's lines, Host) before its
    // signature; the escaped target, date and Host value go to the signature.
    bool BuildRequest(NerHttpTxn& txn, const CStringA& sMethod, const CStringW& sBucket,
                      const CStringW& sResource, bool bHasQuery, const CStringA& sExtraHeaders,
                      const CStringA& sContentType, CStringA& sEscaped, CStringA& sDate,
                      CStringA& sHostHeader, time_t& tNow, DWORD& eErr, CStringW& sErr) const;
    // Parts: queued on a thread of their own, the oldest waited for when kS3PartsInFlight are on
    // their way; a failed part's error comes back from the next call that collects it.
    bool QueuePart(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr);
    bool CollectParts(bool bAll, DWORD& eErr, CStringW& sErr);
    // On the part's thread: reads only what stays fixed while the upload is open.
    void SendPart(S3PartJob& job) const;
    bool CommitMultipart(DWORD& eErr, CStringW& sErr);
    // POST "?uploads" on the escaped key; the reply's UploadId.
    bool InitiateMultipart(const CStringW& sBucket, const CStringW& sEscapedKey, const CStringA& sHeaders,
                           const CStringA& sContentType, CStringA& sUploadId, DWORD& eErr, CStringW& sErr);
    bool SendSingleUpload(DWORD& eErr, CStringW& sErr);
    // The second connection, made on first use, for requests while a body streams on the first.
    bool SideConnection(NerHttpConnection*& pConn, DWORD& eErr, CStringW& sErr);

    CStringW m_sXferBucket;
    CStringW m_sXferKey;
    CStringW m_sXferKeyEscaped;
    CStringA m_sXferHeadersA;
    CStringA m_sXferContentTypeA;
    CNerList<CStringA> m_asPartETags;
    CStringA m_sUploadIdA;
    uint32_t m_nXferBufSize = kS3PartSize;
    // The transfer that is open: its ETag (ranged GETs are held to it), the single upload's
    // streaming state, the MD5 of a single GET's body as it arrives.
    CStringA m_sXferETagA;
    bool m_bStreamingUpload = false;
    CStringA m_sUploadBody;
    bool m_bCheckDownloadMd5 = false;
    CNerMd5Stream m_md5;
    bool m_bStreamingDownload = false;
    std::unique_ptr<NerHttpConnection> m_pSide;
    std::deque<std::unique_ptr<S3PartJob>> m_parts;
    std::vector<std::unique_ptr<NerHttpConnection>> m_idlePartConns;
    std::vector<CStringA> m_partETags; // by part number - 1
};

} // namespace NER

using NER::S3FileSysNerSock;
