// A file system in memory for the tests of the file-system layer: the defaults of the base, the
// registry and connect calls, the holders, and the generic routines that work between any two
// file systems. It overrides what a small backend needs (listing, information, files, folders,
// moves, links, transfers, handle operations, times) and leaves every other operation to the
// base, so the base's defaults and composed operations run against it.
//
// URLs are "<prefix><store>/<path>"; every instance connected to the same store name sees the
// same items. A successful Connect notes "memory store <name>" in the record's m_sComment, as a
// backend records what it learned while connecting. A test may make any operation fail next (FailNext), count
// the calls an operation got (Calls), answer properties, and put items with any name straight into a store.
// Names that leave the store pass KrCheckListedName, as every backend's do except the local file system's.
//
// Threads: the tests use an instance from one thread; the table of stores has its own lock.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "krfilesys/core/KrFileSys.h"

namespace fstest {

struct MemNode {
    bool folder = false;
    bool link = false;
    std::string data;      // file content
    std::u16string target; // link target (a path in the same store)
    DWORD modTime = 0;
    DWORD creTime = 0;
    DWORD attrs = 0;
};

// The items of one store by their path from the store's top ("/a/b"); the top itself is always
// a folder and has no entry.
struct MemStore {
    std::map<std::u16string, MemNode> nodes;

    void PutFile(const std::u16string& path, const std::string& data, DWORD modTime = 0);
    void PutFolder(const std::u16string& path);
    void PutLink(const std::u16string& path, const std::u16string& target);
    bool Exists(const std::u16string& path) const;
};

// The class's URL prefixes and display name, and how it answers its properties.
struct MemConfig {
    CStringW prefix = u"mem://";
    CStringW securePrefix;
    CStringW displayName = u"Memory";
    std::map<int, bool> boolProps;
    std::map<int, int> intProps; // ids without an answer go to the base
    // When set, every URL of the class names this store and its whole path is the path
    // ("file:///home/u" is the folder /home/u of the store), as a local file system has one.
    std::u16string fixedStore;
};

class MemFileSys : public NER::KrFileSys {
public:
    explicit MemFileSys(MemConfig config = MemConfig());
    ~MemFileSys() override;

    // The store of a name, made empty on first use; ResetStores forgets them all.
    static std::shared_ptr<MemStore> Store(const std::u16string& name);
    static void ResetStores();
    // How many instances exist now and were ever destroyed, to see the holders' releases.
    static int LiveCount();
    static int DestroyedCount();

    // The next call of the operation fails with this code and text (calls queue up).
    void FailNext(const std::string& op, DWORD code, const char16_t* text, int times = 1);
    // Calls of an operation so far.
    int Calls(const std::string& op) const;
    MemConfig& Config() { return m_config; }
    std::shared_ptr<MemStore> ConnectedStore() const { return m_store; }

    NER::KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    bool Connect(const NER::KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                 CStringW& sErr) override;
    void Disconnect() override;

    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                        CStringW& sErr) override;

    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;

    bool OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) override;
    bool GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) override;
    bool GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) override;
    bool SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) override;
    bool SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) override;
    bool WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;

    void SetOptionBool(int id, bool bValue) override { m_boolOptions[id] = bValue; }
    void SetOptionInt(int id, int nValue) override { m_intOptions[id] = nValue; }
    void SetOptionStringA(int id, const CStringA& sValue) override {
        m_textOptions[id] = std::string(sValue.GetString(), sValue.GetLength());
    }

    // The connect record as the last Connect got it, and the options pushed in.
    NER::KrConnectInfo m_lastConnect;
    std::map<int, bool> m_boolOptions;
    std::map<int, int> m_intOptions;
    std::map<int, std::string> m_textOptions;

private:
    struct OpenEntry {
        std::u16string path;
        DWORD mode = 0;
        LONGLONG posn = 0;
    };

    bool Enter(const char* op, DWORD& eErr, CStringW& sErr);
    bool NeedConnected(DWORD& eErr, CStringW& sErr);
    std::u16string StorePath(const CStringW& sPath) const;
    MemNode* Find(const std::u16string& path);
    bool ParentIsFolder(const std::u16string& path);
    bool FillInfo(const std::u16string& path, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
    bool FindOpen(DWORD64 h, OpenEntry*& entry, DWORD& eErr, CStringW& sErr);

    MemConfig m_config;
    std::shared_ptr<MemStore> m_store;
    std::map<std::string, std::deque<std::pair<DWORD, std::u16string>>> m_failures;
    std::map<std::string, int> m_calls;
    std::map<DWORD64, OpenEntry> m_open;
    bool m_bUploading = false;
    std::u16string m_uploadPath;
    std::string m_uploadData;
    bool m_bDownloading = false;
    std::string m_downloadData;
    size_t m_downloadPosn = 0;
};

// A file system that supplies only what a backend must and keeps every default of the base.
class BareFileSys : public NER::KrFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new BareFileSys; }
    bool GetFSpropBool(int) override { return false; }
    CStringW GetFsString(int id) override;
    bool Connect(const NER::KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                 CStringW& sErr) override;
    bool ListDir(const CStringW&, CNerList<NerFileInfo>&, DWORD&, CStringW&) override { return true; }
    bool GetInfo(const CStringW&, NerFileInfo&, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW&, DWORD&, CStringW&) override { return true; }
    bool OpenUpload(const CStringW&, ULONGLONG, DWORD&, CStringW&) override { return true; }
    bool UploadBuf(const void*, DWORD, DWORD&, CStringW&) override { return true; }
    bool CloseUpload(bool, DWORD&, CStringW&) override { return true; }
    bool OpenDownload(const CStringW&, ULONGLONG, DWORD&, CStringW&) override { return true; }
    bool DownloadBuf(void*, DWORD, DWORD& nGot, DWORD&, CStringW&) override {
        nGot = 0;
        return true;
    }
    bool CloseDownload(bool, DWORD&, CStringW&) override { return true; }
};

} // namespace fstest
