// MtpFileSys: the file system of "mtp://" sides, a phone or player attached by USB, reached
// only through the portable-devices layer (platform/wpd.h).
//
// URL: mtp://<device name>/<storage>/<folder>...; the device name is its friendly name with
// "\", "/" and blanks made "_". Every operation resolves its path afresh from the device object
// (no identifier is kept between operations): the device decides identifiers, and a rename
// may change them.
//
// What the device hands out is not trusted: names pass KrCheckListedName (a refused one is
// left out with a note and cannot be reached by path), property texts are bounded, a listing
// that never ends is cut off, and a download that delivers more than the object's size fails.
//
// Replacing a file never deletes it before its successor is complete: the new object is
// written under a temporary name in the same folder and takes the old one's name once
// committed; a rename onto an existing file puts that file aside first.
//
// Threads: one thread at a time, as every file system; AbortPendingIo does nothing (a stop
// takes effect at the next progress check between device calls).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "krfilesys/core/KrFileSys.h"
#include "platform/wpd.h"

namespace NER {

struct KrFsPrototypeMakers;
void KrAddMtpFileSysMaker(KrFsPrototypeMakers& makers);

// One attached device: its identifier (for opening it) and its name.
struct MtpDeviceEntry {
    std::u16string id;
    CStringW name;
};
bool MtpFindDevice(IWpdManager* pManager, CNerList<MtpDeviceEntry>& devices, DWORD& eErr, CStringW& sErr);
// A failed device result as a message (the busy and unplugged texts drop the prefix).
void MtpErrorText(const CStringW& sPrefix, HRESULT hr, CStringW& sErr);
// The block size of a transfer: the device's wish rounded down to a multiple of 32768, at least
// 32768.
uint32_t MtpRoundBlockSize(uint32_t nAsked);
// A variant date taken as local time, as seconds since 1970; 0 for none or before 1971.
DWORD MtpDateToTime(const std::optional<double>& date);
// WPD_OBJECT_NAME of a new file (ends at the first ".") and of a renamed one (at the last).
CStringW MtpNewFileObjectName(const CStringW& sFileName);
CStringW MtpRenamedObjectName(const CStringW& sFileName);

// One listed child: its identifier, its name (in info.m_sName) and its record.
struct MtpEntry {
    std::u16string id;
    NerFileInfo info;
};

class MtpFileSys : public KrFileSys {
public:
    MtpFileSys();
    ~MtpFileSys() override;
    MtpFileSys(const MtpFileSys&) = delete;
    MtpFileSys& operator=(const MtpFileSys&) = delete;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;

    void Disconnect() override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    bool SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) override;
    CStringW GetRelativePath(const CStringW& sPath) override;
    void AbortPendingIo() override {}

    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;

    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;

    // --- listing and resolution -----------------------------------------------------------------
    bool ListObjects(const std::u16string& parentId, CNerList<MtpEntry>& entries, DWORD& eErr,
                     CStringW& sErr);
    bool FindChild(const CStringW& sDevicePath, std::u16string& id, MtpEntry& entry, DWORD& eErr,
                   CStringW& sErr);
    bool FindStorage(std::u16string& storageId, DWORD& eErr, CStringW& sErr);

    static bool ParseUrl(const CStringW& sUrl, CStringW& sDevice, CStringW& sRoot, CStringW& sErr);

    // Children more than this in one folder end the listing as a failure (a device that keeps
    // answering full batches would never let it end); tests lower it.
    int m_nMaxListedObjects = 1 << 20;
    // The longest property text taken from a device, in UTF-16 code units.
    static constexpr int kMaxPropertyText = 4096;

    std::unique_ptr<IWpdDevice> m_pDevice;
    uint32_t m_nOptimalTransferSize = 32768;
    std::unique_ptr<IWpdDataStream> m_pTransferStream;
    std::u16string m_sStorageId;
    bool m_bReadOnly = false;
    // The device refused a rename: replacing uploads delete the old file first from then on.
    bool m_bRenameRefused = false;

private:
    bool OpenDevice(const CStringW& sName, DWORD& eErr, CStringW& sErr);
    bool ReadCapabilities(DWORD& eErr, CStringW& sErr);
    void CloseTransfer();
    bool Refuse(DWORD& eErr, CStringW& sErr);
    bool DeleteObject(const std::u16string& id, bool bFalseFails, const CStringW& sPrefix, DWORD& eErr,
                      CStringW& sErr);
    bool RenameObject(const std::u16string& id, const CStringW& sNewName, const CStringW& sPrefix,
                      DWORD& eErr, CStringW& sErr);
    bool CreateObject(const CStringW& sFileName, const std::u16string& parentId, ULONGLONG nSize, DWORD& eErr,
                      CStringW& sErr);
    bool FinishReplace(DWORD& eErr, CStringW& sErr);
    bool ProgressAfterBlock(DWORD& eErr, CStringW& sErr);

    // The upload under way that replaces a file: the parent's device path, the final name and
    // the temporary name the new object is written under.
    bool m_bUploadReplaces = false;
    CStringW m_sUploadParent;
    CStringW m_sUploadName;
    CStringW m_sUploadTemp;
    // The size of the object being downloaded.
    LONGLONG m_nDownloadSize = -1;
};

} // namespace NER
