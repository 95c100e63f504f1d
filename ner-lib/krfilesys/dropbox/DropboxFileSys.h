// DropboxFileSys: the file system of "dropbox://<api host>/folder": a Dropbox account reached
// through the Dropbox API v2 over HTTPS with a bearer token.
//
// The account is authorised once in the browser (GetCredentialsFromUser: the consent through
// KrOAuth2BrowserConsent on the fixed callback port, the code traded for a token); the token is
// kept in the record's RefreshToken, which the record seals at rest, and sent with every call.
// It never expires and is never refreshed: a rejected token is kind 2, asking for a new consent.
//
// Every call goes through DropboxV2Request: the arguments as a JSON body (RPC calls on the API
// connection) or in the "Dropbox-API-Arg" header (uploads and downloads on the content
// connection, kept while it is used at least every 10 s); lost connections and busy answers
// wait and repeat, the service's errors become the layer's kinds. Replies are read by the small
// one-pass readers below (no JSON tree); a reply cut short fails, it is never taken as whole.
//
// Uploads below 20 MiB are one streamed "/upload", larger ones an upload session. Downloads are
// ranged requests, each checked against its Content-Range, and hashed against the content hash
// the service names; the hash runs on a thread of its own (KrHashWorker) while the next
// range is received, and the last piece is handed out only once the whole content matched.
//
// The host names, the app key and the app secret are settings (KrServiceDefaults.h); the key
// and secret have no built-in value, and without them no consent starts. Tokens, codes and the
// secret are in no log line and no error text.
//
// Threads: one caller at a time, as every file system; AbortPendingIo from another thread
// closes the sockets of both connections. The hash worker touches nothing but its pieces.
#pragma once

#include <cstdint>
#include <ctime>

#include "krfilesys/core/KrHashWorker.h"
#include "krfilesys/core/KrInetFileSys.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-map.h"

namespace NER {

class CNerStream;
struct KrFsPrototypeMakers;
void KrAddDropboxFileSysMaker(KrFsPrototypeMakers& makers);

// Sizes at or above this go up in an upload session.
constexpr int64_t kDropboxSessionThreshold = 0x1400000;
// The block size of the generic copy, and so of the pieces of a transfer.
constexpr int kDropboxBlockSize = 0x500000;
// The redirect the app registration names; its port is fixed with it.
constexpr uint32_t kDropboxCallbackPort = 12334;
// Seconds after its last use that the content connection is still reused.
constexpr time_t kDropboxContentKeepSec = 10;

// Request flags of DropboxV2Request.
constexpr uint32_t kDropboxOnContent = 1; // the content connection instead of the API one
constexpr uint32_t kDropboxArgHeader = 2; // the arguments in "Dropbox-API-Arg", not the body
constexpr uint32_t kDropboxReplyOnly = 4; // receive the reply of the streamed request already sent

// Argument name -> value. Values of "mode", "path", "from_path", "to_path" and "session_id" are
// texts written as JSON strings; every other value is JSON text already.
using DropboxParams = CNerMap<CStringA, CStringW>;

struct DropboxListFolderResult {
    CNerList<NerFileInfo> entries{10};
    CStringA cursor;
    bool has_more = false;
};

struct DropboxMetadataResult {
    CStringA defaultTag; // stands in for a missing ".tag"
    NerFileInfo item;
};

struct DropboxSpaceUsage {
    int64_t used = -1;
    int64_t allocated = -1;
};

// What an error reply says: its summary, and the offset a session really has when an append
// was refused with "incorrect_offset" (-1 otherwise).
struct DropboxErrorInfo {
    CStringW summary;
    int64_t correctOffset = -1;
};

// The JSON argument object of the map.
bool DropboxMakeParams(const DropboxParams& params, CStringA& sOut, DWORD& eErr, CStringW& sErr);

// The readers: one object each from the stream's position. A reply that ends inside the object
// fails (kind 9 "truncated reply" when it ends right after a comma).
bool DropboxListFolderReader(DropboxListFolderResult& result, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool DropboxMetadataReader(DropboxMetadataResult& result, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool DropboxErrorReader(DropboxErrorInfo& info, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool DropboxSpaceUsageReader(DropboxSpaceUsage& usage, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool DropboxUploadSessionReader(CStringA& sSessionId, CNerStream& s, DWORD& eErr, CStringW& sErr);
// The account reply: "account_id" and "name"."display_name".
bool DropboxAccountReader(CStringA& sAccountId, CStringW& sDisplayName, CNerStream& s, DWORD& eErr,
                          CStringW& sErr);
// One record of the service's fields; size -1 means absent.
bool DropboxFillFileInfo(const CStringA& sTag, const CStringW& sName, const CStringA& sServerModified,
                         int64_t nSize, const CStringA& sContentHash, NerFileInfo& info, DWORD& eErr,
                         CStringW& sErr);

// The service's content hash of bytes that arrive in order: SHA-256 over the SHA-256 of each
// 4 MiB block. The cipher library is first asked by the first Update or FinalHex: the backend's
// prototype holds a hasher, and a run that never reaches the service would otherwise start the
// library only to build it.
class DropboxContentHasher {
public:
    DropboxContentHasher() = default;
    ~DropboxContentHasher();
    DropboxContentHasher(const DropboxContentHasher&) = delete;
    DropboxContentHasher& operator=(const DropboxContentHasher&) = delete;

    void Reset();
    void Update(const void* pData, size_t nCount);
    // 64 lower-case hexadecimal digits; the hasher must be Reset before it is used again.
    CStringA FinalHex();

private:
    // Starts the digests a Reset (or the construction) asked for.
    void Begin();

    void* m_block = nullptr; // the digest contexts of the cipher library
    void* m_outer = nullptr;
    size_t m_nInBlock = 0;
    bool m_bPending = true;
};

class DropboxFileSys : public KrInetFileSys {
public:
    DropboxFileSys();
    ~DropboxFileSys() override;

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

    // The one request routine: method, arguments, bearer token, retries, error mapping. The
    // caller has set the URL path and any header lines (and the body of an upload piece).
    bool DropboxV2Request(NerHttpTxn& txn, const DropboxParams& params, uint32_t flags, DWORD& eErr,
                          CStringW& sErr);
    // The request, then the reply body read by the result's reader.
    bool DropboxV2RequestJson(NerHttpTxn& txn, const DropboxParams& params, uint32_t flags,
                              DropboxListFolderResult& result, DWORD& eErr, CStringW& sErr);
    bool DropboxV2RequestJson(NerHttpTxn& txn, const DropboxParams& params, uint32_t flags,
                              DropboxMetadataResult& result, DWORD& eErr, CStringW& sErr);
    bool DropboxV2RequestJson(NerHttpTxn& txn, const DropboxParams& params, uint32_t flags,
                              DropboxSpaceUsage& result, DWORD& eErr, CStringW& sErr);
    bool DropboxV2RequestJson(NerHttpTxn& txn, const DropboxParams& params, uint32_t flags,
                              CStringA& sSessionId, DWORD& eErr, CStringW& sErr);
    // The content connection ready for the URL (reused within 10 s of its last use on the same
    // host); sPath is the URL's path and query.
    bool OpenContentConnection(const CStringW& sUrl, CStringA& sPath, DWORD& eErr, CStringW& sErr);

    // The callback port of the consent (tests move it off the fixed one).
    uint32_t m_nCallbackPort = kDropboxCallbackPort;
    // The error the last failed request read from the service.
    DropboxErrorInfo m_lastError;
    bool m_bGaveUp = false;
    NerHttpConnection m_content;
    time_t m_tContentUsed = 0;
    // Trust for the connections this class makes itself (tests name their CA's file).
    CStringW m_sTrustFile;

private:
    bool MoveItem(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr);
    bool MoveOrCopy(const char* pszEndpoint, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                    CStringW& sErr);
    bool DeleteItem(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    bool CallMetadata(const char* pszEndpoint, const DropboxParams& params, const char* pszDefaultTag,
                      DWORD& eErr, CStringW& sErr);
    CStringW ContentUrl(const char* pszPath) const;
    // The account path of a path below the root; a path with an empty, "." or ".." component
    // is refused, so nothing is reached outside the root.
    bool FullPath(const CStringW& sPath, CStringW& sFull, DWORD& eErr, CStringW& sErr);
    void FillSessionCursor(DropboxParams& cursor) const;

    CStringA m_sSessionIdA;
    bool m_bSession = false;
    CStringW m_sDownloadHash; // wide for the message; the hash the service names
    DropboxContentHasher m_hasher;
    KrHashWorker m_hashWorker{[this](const void* p, size_t n) { m_hasher.Update(p, n); }};
};

} // namespace NER

using NER::DropboxFileSys;
