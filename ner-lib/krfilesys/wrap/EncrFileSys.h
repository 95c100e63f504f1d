// EncryptedFileSys: the file system of the "encr://" prototype, which keeps nothing of its own.
// It wraps another file system, its target (any backend: a local folder, a store, a server),
// and stores everything there with the file bodies (option 137, EncryptFiles), the names
// (option 138, EncryptPaths) or both encrypted under the folder's password (option 139, the
// clear password as narrow text). The stored formats are EncrFileSysFormat.h's.
//
// It is made when a side's folder options ask for encryption (KrResolveConnectFS): the options
// are pushed in and Connect gets the side's own record, whose URL names the target, connected
// through KrConnectAnyFS. A record whose URL is itself "encr://..." is refused, never wrapped
// again; so is a side that asks for encryption with an empty password, which would be no better
// than a key built into the program.
//
// Paths: the folders named by the connection URL and by SetRootDir keep their plain names on
// the target; every path below the root is encrypted component by component before it is
// handed on, and names coming back from listings are decrypted and then pass KrCheckListedName
// (a name that does not decrypt or does not pass shows as "#cannot-decrypt-name-N#", three per
// listing; the fourth fails the listing). ".DS_Store" is listed as it is; the folder's check file
// of its password (CheckPassword) is never listed. Link targets are never
// encrypted. With bodies encrypted, files list 32 bytes smaller than stored and carry no
// checksum (the target's described the stored bytes); GetFileCheckSum reads the plain body.
//
// Operations without a target fail with code 6 and "<operation>: disconnected Target FS". The
// target's results, codes and texts pass through unchanged. Random-access file operations and
// the Ex listings are not offered (the base's "not implemented").
//
// With CompareCheckSums in the folder options and bodies encrypted, every upload that commits
// is read back through the body reader and its MD5 compared with that of the bytes written: the
// format has no MAC, so this is what shows a store that damaged or replaced a file.
//
// Threads: one thread at a time, as every file system; one cipher context and one body transfer
// (upload or download) at a time per instance. It owns its target and releases it at
// Disconnect.
#pragma once

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/wrap/EncrFileSysFormat.h"

namespace NER {

class EncryptedFileSys : public KrFileSys {
public:
    EncryptedFileSys();
    ~EncryptedFileSys() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    // 137 and 138 set the two switches (any nonzero value is on), as booleans or integers;
    // any other id is reported and ignored.
    void SetOptionBool(int id, bool bValue) override;
    void SetOptionInt(int id, int nValue) override;
    // 139: the clear password; any other id is reported and ignored.
    void SetOptionStringA(int id, const CStringA& sValue) override;

    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    void Disconnect() override;
    bool IsConnected() override;
    ICopyProgress* SetProgress(ICopyProgress* pProgress) override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    // An empty root is refused: the target's root folder is never encrypted in place.
    bool SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) override;
    CStringW MakeTargetPath(const CStringW& sPath) override;
    KrFileSys* GetTargetFileSys() override;

    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFileNoReplace(const CStringW& sFrom, const CStringW& sTo, bool& bAtomic, DWORD& eErr,
                           CStringW& sErr) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bMustDrillDown, DWORD& eErr,
                     CStringW& sErr) override;
    bool GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) override;
    bool SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) override;
    bool GetFileModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool GetFolderModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                          CStringW& sErr) override;
    bool SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                          CStringW& sErr) override;
    bool SetFileOwner(const CStringW& sPath, const CStringW& sOwner, DWORD& eErr, CStringW& sErr) override;
    bool GetFileACL(const CStringW& sPath, CStringW& sAcl, DWORD& eErr, CStringW& sErr) override;
    bool SetFileACL(const CStringW& sPath, const CStringW& sAcl, DWORD& eErr, CStringW& sErr) override;
    bool GetExtendedAttrs(const CStringW& sPath, KrExtAttrMap& attrs, DWORD& eErr, CStringW& sErr) override;
    bool SetExtendedAttrs(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD& eErr,
                          CStringW& sErr) override;
    bool PostCopyFolderOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                  CStringW& sErr) override;
    bool PostCopyFileOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                CStringW& sErr) override;
    bool StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool StopMonitoring(DWORD& eErr, CStringW& sErr) override;
    // The target's list, with names encrypted each record's path read back component by
    // component. A path with a ".DS_Store" component stays as the target gave it; one with a
    // component that does not read back fails the whole call (code 6, the decryption's text),
    // unless that component begins with a dot, which no stored name does: such a record is of
    // the target's own items (the temporary its upload writes beside a file) and is left out.
    bool GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) override;
    void BeginOperation() override;

    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;

    // The stored path of a plain relative path: the path itself while names are not encrypted.
    bool EncryptPath(const CStringW& sPath, CStringW& sStored, DWORD& eErr, CStringW& sErr);

    // Whether what the folder holds was written with this password; a wrong one may pass by
    // chance less than once in 2^64 tries. The folder's check file (".korvelan-encryption-check"
    // at its top, a body of a known text under its password, never listed) must read back as
    // that text. A folder without one (written before it had one, or nothing written yet) is told
    // by what it holds: names and the smallest bodies (up to 16 MiB each) read back until the
    // bytes a wrong key would have had to hit add up to eight (a body's last-block padding, 1 to
    // 16 bytes by its length; two for a name). Names that do not read back are another
    // program's, unless none does. Then the check file is written, and a folder that holds
    // nothing written encrypted passes and gets it too. A folder of another password, one never
    // written encrypted, and one that holds too little to tell fail with code 6 and a text that
    // names the folder or the file: a sync with another password would write a second tree beside
    // the first.
    bool CheckPassword(DWORD& eErr, CStringW& sErr);
    // The check file's name at the folder's top (sFolder the top, "" or "/").
    static bool IsCheckFileName(const CStringW& sFolder, const CStringW& sName);

    bool EncryptsFiles() const { return m_bEncryptFiles; }
    bool EncryptsPaths() const { return m_bEncryptPaths; }

private:
    // The target, or false with "<op>: disconnected Target FS" (code 6).
    bool NeedTarget(const char16_t* op, DWORD& eErr, CStringW& sErr);
    // A listed or described item as the caller sees it: size and checksum of a plain body.
    void AdjustBody(NerFileInfo& info) const;
    // The item name from a listing; false when it cannot be read back.
    bool ReadStoredName(const CStringW& sStored, CStringW& sName, CStringW& sErr) const;
    // A change record's stored path read back; bTargetsOwn when it names an item of the target's
    // own, which the record is then left out for.
    bool ReadStoredPath(const CStringW& sStored, CStringW& sPath, bool& bTargetsOwn, CStringW& sErr) const;
    // Reads the stored body whole through a reader of its own, its plain bytes into the digest.
    bool ReadBackBody(const CStringW& sStored, ULONGLONG nPlainLength, CNerMd5Stream& md5, DWORD& eErr,
                      CStringW& sErr);
    // Reads the committed body at the stored path back and compares its MD5 with the writer's.
    bool VerifyStoredBody(const CStringW& sStored, DWORD& eErr, CStringW& sErr);
    // The check file read back: bFound false when there is none.
    bool ReadCheckFile(bool& bFound, DWORD& eErr, CStringW& sErr);
    bool WriteCheckFile(DWORD& eErr, CStringW& sErr);
    // The check of a folder without a check file, by what it holds.
    bool CheckStoredItems(DWORD& eErr, CStringW& sErr);

    bool m_bEncryptFiles = false;
    bool m_bEncryptPaths = false;
    CStringA m_sPassword;
    KrFileSysPtr m_pTarget;
    CKrEncrCipher m_cipher;
    CKrEncrBodyWriter m_writer;
    CKrEncrBodyReader m_reader;
    CStringW m_sUploadStored; // the stored path of the upload in progress
};

} // namespace NER

using NER::EncryptedFileSys;
