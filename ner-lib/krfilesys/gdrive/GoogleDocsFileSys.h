// Google Docs ("gdocs3://<api host>/path"): the native documents of an account as office files.
//
// A document is shown as "<name>.docx", a spreadsheet ".xlsx", a presentation ".pptx", a
// drawing ".svg"; a download exports it into that format and an upload of an office file
// converts it into a native document (drawings are never imported). Folders and the sync
// engine's own files ("._kr", ".krl") are kept as they are; every other item of the account is
// hidden. The backend works on the account's item cache of the drive backend (one store and one
// file per account, shared with gdrive://), where a native document is kept under its stub
// name ("Plan.gdoc"): paths are mapped from the office name to the stub name on the way in and
// back on the way out, and the name sent to the service is the bare one ("Plan"). A folder keeps
// the name it is given: "Reports.docx" is made, listed and deleted as a folder of that name,
// unless a document already shows it.
//
// Threads: one caller at a time per instance; the store is process-wide under its lock.
#pragma once

#include "krfilesys/gdrive/GoogleDriveFileSys.h"

namespace NER {

void KrAddGoogleDocsFileSysMaker(KrFsPrototypeMakers& makers);

// The name in the cache of a name the job uses: an office extension (any case) becomes the stub
// extension of its kind ("Plan.DOCX" -> "Plan.gdoc"); other names stay.
CStringW GoogleDocsCacheName(const CStringW& sName);
// The name the job sees for a cached item, or false when the item is hidden. bUsable is false
// for native kinds that have no office form (forms, maps, sites: listed under the bare name).
bool GoogleDocsShownName(const GoogleDriveItem& item, CStringW& sName, bool& bUsable);
// The export request of an exportable native document; false for every other item.
bool GoogleDocsExportPath(const GoogleDriveItem& item, CStringA& sPath);

class GoogleDocsFileSys : public GoogleDriveFileSys {
public:
    GoogleDocsFileSys();
    ~GoogleDocsFileSys() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    // The path in the cache: the office extension of the last component mapped to the stub's.
    CStringW GetRelativePath(const CStringW& sPath) override;
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) override;
    bool StopMonitoring(DWORD& eErr, CStringW& sErr) override;

private:
    // The path ends like an office file's ("/Reports.docx"), no document shows that name, and a
    // folder of that very name is there (after a refresh of the cache).
    bool NamesFolderAsItIs(const CStringW& sPath);

    // While set, paths are looked up as they are: the call names a folder, whose name is its own
    // whatever its ending.
    bool m_bFolderAsItIs = false;
};

} // namespace NER

using NER::GoogleDocsFileSys;
