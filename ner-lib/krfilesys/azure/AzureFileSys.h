// AzureFileSysNerSock: the file system of Azure blob storage ("azure://" plain, "azures://" over
// TLS): <account>.<blob suffix>/container/folder-path. The top level is the account's
// containers; below a container, folders are zero-length marker blobs whose names end in "/",
// or are implied by deeper blob names.
//
// Every request goes through AzureRequest, which escapes the path, adds the version and date,
// signs with SharedKeyLite, sends on the kept-open connection, retries conflicts, the service's
// time-outs and lost connections, and turns the XML error replies into the layer's kinds and
// texts. Uploads below 8 MiB are one PUT held in memory, larger ones Put Block per buffer and a
// Put Block List; downloads below 8 MiB are one GET checked against the blob's Content-MD5,
// larger ones ranged GETs held to the blob's ETag.
//
// The account key is signing material only: it is given to no HTTP authentication, is in no
// header but the signature, and in no text.
//
// Threads: one caller at a time, as every file system; no locks.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "krfilesys/azure/AzureListReader.h"
#include "krfilesys/core/KrInetFileSys.h"
#include "portable/collections/ner-list.h"
#include "portable/formats/ner-crypt.h"

namespace NER {

struct KrFsPrototypeMakers;
void KrAddAzureFileSysMaker(KrFsPrototypeMakers& makers);

// Uploads of at least this size go as blocks, downloads of at least this size in ranges.
constexpr uint64_t kAzureBlockUploadSize = 0x800000;
constexpr uint32_t kAzureBufferSize = 0x500000;

// "%a, %d %b %Y %X GMT" of the time in UTC, English names whatever the locale.
CStringA AzureFormatDate(time_t t);
// The path escaped up to its first "?", the query copied as it stands; "/" for an empty path.
CStringA AzureEscapePath(const CStringW& sPath);
// The string SharedKeyLite signs: verb, empty Content-MD5, content type, date, the x-ms- lines
// of the header text sorted by name, and the canonical resource of the account.
CStringA AzureStringToSign(const CStringA& sVerb, const CStringA& sEscapedPath, const CStringA& sContentType,
                           const CStringA& sDate, const CStringA& sHeaders, const CStringA& sAccount);
// "Authorization: SharedKeyLite <account>:<Base64 of HMAC-SHA256>" (no CR LF); a key that is
// no Base64 signs with an empty key.
CStringA AzureSignSharedKeyLite(const CStringA& sVerb, const CStringA& sEscapedPath,
                                const CStringA& sContentType, const CStringA& sDate, const CStringA& sHeaders,
                                const CStringA& sAccount, const CStringA& sKeyBase64);
// The id of block n: the Base64 text of its four bytes in little-endian order.
CStringA AzureBlockId(uint32_t n);
// The Put Block List body naming the ids in order.
CStringA AzureBlockListBody(const CNerList<CStringA>& ids);

// The Shared Key signature in full: the standard headers by their positions, the x-ms- headers
// with their blanks folded, the resource with every query parameter (names lower-cased,
// values decoded). sContentLength is empty for a request without a body.
CStringA AzureStringToSignSharedKey(const CStringA& sVerb, const CStringA& sEscapedPath,
                                    const CStringA& sContentType, const CStringA& sContentLength,
                                    const CStringA& sDate, const CStringA& sHeaders,
                                    const CStringA& sAccount);
CStringA AzureSignSharedKey(const CStringA& sVerb, const CStringA& sEscapedPath, const CStringA& sContentType,
                            const CStringA& sContentLength, const CStringA& sDate, const CStringA& sHeaders,
                            const CStringA& sAccount, const CStringA& sKeyBase64);
// The endpoints and accounts whose server refused a Shared Key Lite signature, for the process.
bool KrAzureRefusedSharedKeyLite(const std::string& sKey);
void KrAzureRememberSharedKeyLiteRefused(const std::string& sKey);

class AzureFileSysNerSock : public KrInetFileSys {
public:
    AzureFileSysNerSock();
    ~AzureFileSysNerSock() override;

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

    // The one request routine. sPath begins with "/"; from its "?" on it is an escaped query.
    bool AzureRequest(NerHttpTxn& txn, const CStringA& sVerb, const CStringW& sPath,
                      const CStringA& sContentType, DWORD& eErr, CStringW& sErr);
    // Also fails on a successful reply that carries an XML Error element.
    bool RequestAndCheckBody(NerHttpTxn& txn, const CStringA& sVerb, const CStringW& sPath, DWORD& eErr,
                             CStringW& sErr);
    // The backend path joined to the root and split into container and blob path ("/..." or
    // empty).
    bool SplitPath(const CStringW& sPath, bool bRootAllowed, CStringW& sContainer, CStringW& sBlobPath,
                   DWORD& eErr, CStringW& sErr);

    CStringA m_sAccountA;
    // An endpoint that serves the account in the path of its requests ("/<account>/<container>/..."):
    // the account; empty for the service's own hosts, which name it in the host.
    CStringA m_sPathAccountA;
    // The URL named that account as the first folder of its path: a path that begins with it is
    // taken as below it.
    bool m_bAccountInPath = false;
    // Requests are signed with Shared Key, which such an endpoint may ask for where it refuses
    // Shared Key Lite; the refusal is remembered for the endpoint and account for the process.
    bool m_bSharedKey = false;
    // The clock of the request dates (tests fix it); 0: the system's.
    time_t m_tFixedNow = 0;
    bool m_bGaveUp = false;

private:
    bool ListInto(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr);
    // The account of an endpoint of the path style: the root's first folder when it is the user
    // (or no user is given), else the user; the root then begins with the container.
    bool PathStyleAccount(const CStringW& sUserId, CStringW& sAccount, DWORD& eErr, CStringW& sErr);
    // What the signature memory knows the endpoint and account by.
    std::string SignatureMemoryKey() const;

    CStringW m_sUrlContainer;
    CStringW m_sUploadPath;
    bool m_bBlockUpload = false;
    CNerList<CStringA> m_blockIds;
    uint32_t m_nNextBlock = 0;
    CStringA m_sContentType;
    CStringA m_sKeyA;
    CStringA m_sHostA;
    // The open download: its path and ETag (ranged GETs are held to it), the MD5 the blob
    // declares and that of the body as it arrives.
    CStringW m_sDownloadPath;
    CStringA m_sDownloadETagA;
    CStringA m_sDownloadMd5A;
    CNerMd5Stream m_md5;
};

} // namespace NER

using NER::AzureFileSysNerSock;
