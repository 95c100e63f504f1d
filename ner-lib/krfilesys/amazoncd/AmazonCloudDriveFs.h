// AmazonCloudDriveWithApiFs: the file system "amazoncd://<api host>[:port]/<folder>" of an
// Amazon Cloud Drive account. The connection record carries the account's root folder id (the
// user key) and its refresh token; Connect refreshes an access token, asks for the account's
// two endpoints and opens the shared node cache. Transfers go through the content host; a copy
// at the service is not offered, so the layer copies through download and upload.
//
// Threads: one caller at a time, as every file system.
#pragma once

#include <memory>

#include "krfilesys/amazoncd/AcdOps.h"
#include "krfilesys/core/KrInetFileSys.h"

namespace NER {

struct KrFsPrototypeMakers;
void KrAddAmazonCloudDriveMaker(KrFsPrototypeMakers& makers);

class AmazonCloudDriveWithApiFs : public KrInetFileSys {
public:
    AmazonCloudDriveWithApiFs();
    ~AmazonCloudDriveWithApiFs() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    int GetFSpropInt(int id) override;
    CStringW GetFsString(int id) override;
    uint16_t GetDefaultPort() override { return 443; }
    // Login with Amazon in the browser: the maker's redirect page sends the browser on to the
    // local callback port; the record gets the root folder id, "ACD-" + that id as user id,
    // the API host as URL and the refresh token.
    bool GetCredentialsFromUser(KrConnectInfo& conn, HWND hParent, ICopyProgress* pProgress, DWORD& eErr,
                                CStringW& sErr) override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    // The cache's form of a caller's path: below the URL's folder, lower-cased, "" the root.
    CStringW GetRelativePath(const CStringW& sPath) override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    void Disconnect() override;
    ICopyProgress* SetProgress(ICopyProgress* pProgress) override;
    void AbortPendingIo() override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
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

    AcdClient m_client;
    AcdCache m_cache{m_client};
    AcdFs m_ops{m_client, m_cache};

    // The port the maker's redirect page sends the browser to.
    static constexpr uint32_t kCallbackPort = 12339;

private:
    // GetRelativePath with the caller's case kept, for the names an operation gives the service.
    CStringW Full(const CStringW& sPath, bool bLower = false) const;
};

} // namespace NER
