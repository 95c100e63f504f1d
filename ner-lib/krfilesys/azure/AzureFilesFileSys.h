// AzureFileApiFileSys: the file system of an Azure Files storage account ("azurefile://" plain,
// "azurefiles://" over TLS): <account>.<Files host suffix>/share/directory-path. The account's
// root lists its shares (read once per connection and kept), below a share lie directories and
// files. Every request goes through AzureFileApiSendRequest: the x-ms- lines sorted with the
// version among them, the date, the SharedKeyLite signature of the blob backend, then the
// waits and retries of AzureFileApiRequest and the error reply decoded into the text.
//
// The service keeps no times of ours: a listing costs a HEAD per item for its Last-Modified.
//
// Whole files only: an upload goes to a temporary file beside its target (the target's name, a
// unique id, "._krtmp") made at its final length and written in ranges; the commit copies it
// over the target on the server and deletes it, an abort deletes it, so the old file stays
// until the new one is whole. A server copy is done only when the service reports "success";
// a move deletes its source only then.
//
// The account key is signing material only: it is in no header but the signature, in no log
// line and in no error text.
//
// Threads: one caller at a time, as every file system; no locks.
#pragma once

#include <cstdint>
#include <ctime>

#include "krfilesys/azure/AzureFilesMarkup.h"
#include "krfilesys/core/KrInetFileSys.h"
#include "portable/collections/ner-array.h"
#include "portable/collections/ner-list.h"

namespace NER {

struct KrFsPrototypeMakers;
void KrAddAzureFilesFileSysMaker(KrFsPrototypeMakers& makers);

constexpr uint32_t kAzureFilesBufferSize = 0x80000;
constexpr const char* kAzureFilesVersionLine = "x-ms-version: 2017-04-17\r\n";

// The request head of the extra lines: the x-ms- lines in byte order with the version line at
// its sorted place (sXmsText, what the signature covers), then the other lines in byte order.
void AzureFilesOrderHeaders(const CNerArray<CStringA>& lines, CStringA& sXmsText, CStringA& sOtherText);
// Characters the service refuses in a name: / * < > ? : | and the double quote.
bool AzureFileApiCheckName(const CStringW& sName, DWORD& eErr, CStringW& sErr);

class AzureFileApiFileSys : public KrInetFileSys {
public:
    AzureFileApiFileSys();
    ~AzureFileApiFileSys() override;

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

    // sFullPath: the item's path on the account ("/" alone for the account); sQuery empty or an
    // escaped query beginning with "?".
    bool AzureFileApiSendRequest(const CStringW& sFullPath, const CStringW& sQuery, const CStringA& sMethod,
                                 const CNerArray<CStringA>& extra, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    bool AzureFileApiSendRequest(const CStringW& sFullPath, const CStringW& sQuery, const CStringA& sMethod,
                                 NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    bool AzureFileApiRequest(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);

    // The clock of the request dates (tests fix it); 0: the system's.
    time_t m_tFixedNow = 0;
    bool m_bGaveUp = false;
    // The first wait of a server copy's polls, doubled up to the longest.
    DWORD m_nCopyPollFirstMs = 50;
    DWORD m_nCopyPollMaxMs = 1280;

private:
    // The root folder and the path joined, without a trailing "/": empty for the account. A
    // path with an empty, "." or ".." component is refused.
    bool FullPath(const CStringW& sPath, CStringW& sFull, DWORD& eErr, CStringW& sErr);
    // FullPath of an item to be made, with its name, which AzureFileApiCheckName passed.
    bool NewItemPath(const CStringW& sPath, CStringW& sFull, CStringW& sName, DWORD& eErr, CStringW& sErr);
    static bool IsSharePath(const CStringW& sFull);
    bool ListShares(AzureFileListPage& page, DWORD& eErr, CStringW& sErr);
    bool ListDirectory(const CStringW& sFull, CNerList<NerFileInfo>& work, DWORD& eErr, CStringW& sErr);
    bool GetFolderInfo(const CStringW& sFull, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    bool GetFileInfo(const CStringW& sFull, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    // The copy of one full path over another, waited for until the service reports success.
    bool ServerCopy(const CStringW& sFromFull, const CStringW& sToFull, DWORD& eErr, CStringW& sErr);
    bool WaitForCopy(const CStringW& sToFull, DWORD& eErr, CStringW& sErr);
    bool DeleteFull(const CStringW& sFull, DWORD& eErr, CStringW& sErr);
    void EndTransfer();

    CNerList<NerFileInfo> m_shares{10};
    CStringA m_sAccountA;
    CStringA m_sKeyA;
    CStringA m_sHostA;
    CStringW m_sUploadTarget; // the full path an open upload replaces when committed
};

} // namespace NER

using NER::AzureFileApiFileSys;
