// OneFile_FileSys: the file system of "onefile://" URLs, whose whole folder tree, every body
// included, lives in memory and is kept in one local file, the container (tree and format in
// OneFileFileSysTree.h). A small store: no file reaches 36 MiB (0x2400000 bytes).
//
// URLs. "onefile://" + the container's path with "|" for "/", optionally "/" and a folder inside
// the container: "onefile://|home|u|box.one/docs". The container's real path may also travel in
// the record's PrivateKey field, which then wins (ListServers names containers that way); a
// "file://" URL names the container by its local path. Connect loads the container (a missing
// one is an empty tree, made at the first save). Every save goes to the path it was loaded from.
//
// The container is gzip; with a password in the connection record, gzip over the encrypted
// stream format under the record's clear password (never the stored form, which is sealed with
// this installation's pass phrase: the container must open on any computer with its password).
// A save is a whole-file write (platform/atomicfile): a temporary file in the container's folder,
// synced, renamed over the container and the folder synced, so a crash or a kill leaves the old
// container or the new one in full. A failed save keeps the changed flag, so the next Flush tries
// again; at Disconnect it is logged and told to the progress sink.
//
// Changes reach the tree at once, but uploads are written into a side body that replaces the
// file's body only when the upload commits: an abandoned upload leaves the file as it was.
// Refused because the tree has no safe outcome for them (code 6): deleting the root, moving a
// folder into its own subtree, moving a folder onto an existing item or anything onto an
// existing folder, and opening a folder as a file.
//
// Threads: one thread at a time per instance; two instances on one container each keep their own
// tree and each save rewrites the whole container, so the last save wins.
#pragma once

#include <memory>
#include <string>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/wrap/OneFileFileSysTree.h"
#include "portable/collections/ner-map.h"

namespace NER {

// The largest body is one byte less.
constexpr LONGLONG kOneFileMaxBody = 0x2400000;

// A file opened by handle number; the upload and download operations use number 0.
struct OneFileOpenFile {
    OneFileNode* m_pNode = nullptr;
    LONGLONG m_nPosn = 0;
};

class OneFile_FileSys : public KrFileSys {
public:
    OneFile_FileSys();
    ~OneFile_FileSys() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    // No option is accepted: each call is reported and has no effect.
    void SetOptionBool(int id, bool bValue) override;
    void SetOptionString(int id, const CStringW& sValue) override;

    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    // Saves when something changed (a failure is logged and told to the sink), then drops the
    // tree.
    void Disconnect() override;
    // Saves when something changed; the save's result.
    bool Flush(DWORD& eErr, CStringW& sErr) override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    bool SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;

    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bMustDrillDown, DWORD& eErr,
                     CStringW& sErr) override;
    bool GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    // Nothing is stored: the container keeps no attributes.
    bool SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) override;
    bool GetFileModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override;
    bool GetFolderModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                          CStringW& sErr) override;
    bool SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                          CStringW& sErr) override;
    // MD5 only (kind 0), of plain files.
    bool GetFileCheckSum(const CStringW& sPath, int kind, CStringA& sCheckSumA, ULONGLONG& nLength,
                         DWORD& eErr, CStringW& sErr) override;

    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    // Only a commit puts the side body in place; without one the file stays as it was.
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;

    // The write modes (creation values 4, 16 and 64) make a missing file and empty an existing
    // one. A handle number that was never opened fails (code 6) except in CloseFile.
    bool OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) override;
    // Handle 0: the record as the open found it; any other open handle: its item's record now.
    bool GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) override;
    bool GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) override;
    bool SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) override;
    bool ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool ReadBufCrc(DWORD64 h, CStringA& sCrcA, DWORD nCount, DWORD& nGot, DWORD& eErr,
                    CStringW& sErr) override;
    bool WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool SetFileLengthByName(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD& eErr,
                             CStringW& sErr) override;
    bool ReadFileToStr(const CStringW& sPath, CStringA& sText, DWORD& eErr, CStringW& sErr) override;
    bool WriteFileFromStr(const CStringW& sPath, const CStringA& sText, DWORD& eErr, CStringW& sErr) override;

    // The container: the whole tree from and to a local file, and from and to a stream.
    virtual bool LoadContainer(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    virtual bool SaveContainer(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    virtual bool ReadTree(CNerStream& stream, DWORD& eErr, CStringW& sErr);
    virtual bool WriteTree(CNerStream& stream, DWORD& eErr, CStringW& sErr);

    const CStringW& ContainerPath() const { return m_sContainerPath; }
    bool IsChanged() const { return m_bChanged; }
    OneFileNode* Root() const { return m_pRoot.get(); }

private:
    // The root path joined with the relative path, after the connected check ("OneFile FS is
    // not connected", code 6, reported).
    bool Full(const CStringW& sPath, CStringW& sFull, DWORD& eErr, CStringW& sErr);
    bool Find(const CStringW& sPath, OneFileNode*& node, CStringW& sFull, DWORD& eErr, CStringW& sErr);
    bool MoveOrCopy(const CStringW& sFrom, const CStringW& sTo, bool bMove, bool bFile, DWORD& eErr,
                    CStringW& sErr);
    bool DeleteAny(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    // A node leaves the tree for good: the handles on it and below it are let go first.
    void Destroy(std::unique_ptr<OneFileNode> node);
    bool Handle(DWORD64 h, OneFileOpenFile*& file, DWORD& eErr, CStringW& sErr);
    bool SetLength(OneFileNode& node, LONGLONG nLength, DWORD& eErr, CStringW& sErr);
    // The password of the container's stream, from the record.
    bool StreamPassword(CStringA& sPassword, DWORD& eErr, CStringW& sErr) const;
    static NerFileInfo Listed(const OneFileNode& node);

    std::unique_ptr<OneFileNode> m_pRoot;
    CNerMap<DWORD64, OneFileOpenFile> m_openFiles;
    bool m_bChanged = false;
    CStringW m_sContainerPath;
    // The upload in progress: its path and side body.
    bool m_bUploading = false;
    CStringW m_sUploadPath;
    std::string m_upload;
    ULONGLONG m_nDeclaredSize = 0;
    ULONGLONG m_nCounter = 0;
};

} // namespace NER

using NER::kOneFileMaxBody;
using NER::OneFile_FileSys;
using NER::OneFileOpenFile;
