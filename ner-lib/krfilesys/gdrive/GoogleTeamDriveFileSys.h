// Google team drives ("gteamdrive://<api host>/<team drive>/path"): the team drives of one
// account are the folders at the root, the items of each below it.
//
// Every team drive has a whole item cache of its own, kept as the account's drive keeps its one
// (GoogleDriveFileSys): in the process-wide store table under "<team drive id>-<account id>" and
// in <profile>/GoogleTeamDriveCache/<team drive id>-<account id>.gdcache, brought up to date
// from that team drive's changes feed before each operation. An operation first splits its path
// into the team drive and the path inside it and then works as the drive backend does, with the
// team drive's store, root item and request parameters (m_sTeamDriveIdA).
//
// Threads: one caller at a time per instance; the stores are process-wide under their lock.
#pragma once

#include "krfilesys/gdrive/GoogleDriveFileSys.h"

namespace NER {

void KrAddGoogleTeamDriveFileSysMaker(KrFsPrototypeMakers& makers);

struct GoogleTeamDrive {
    CStringA id;
    CStringW name;
};

struct GoogleTeamDriveList {
    CStringA nextPageToken;
    CNerList<GoogleTeamDrive> teamDrives;
    void Clear() {
        nextPageToken.Empty();
        teamDrives.RemoveAll();
    }
};

// One page of the team drives reply; an element that cannot be read whole is dropped, an
// "incompleteSearch" of true fails the page.
bool GoogleTeamDriveListReader(GoogleTeamDriveList& list, CNerStream& in, DWORD& eErr, CStringW& sErr);

// A path relative to the root split into its team drive (the first whose name is the first
// component, case counting; empty when none is) and the path inside it ("" for its top folder).
struct GoogleTeamDrivePath {
    CStringA teamDriveId;
    CStringW path;
};
GoogleTeamDrivePath GoogleTeamDriveSplitPath(const CStringW& sRelPath, const CNerList<GoogleTeamDrive>& drives);

class GoogleTeamDriveFileSys : public GoogleDriveFileSys {
public:
    GoogleTeamDriveFileSys();
    ~GoogleTeamDriveFileSys() override;

    KrFileSys* NewInstance() override;
    CStringW GetFsString(int id) override;
    void Disconnect() override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    // The path inside the team drive that the last split chose.
    CStringW GetRelativePath(const CStringW& sPath) override;
    bool GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                          DWORD& eErr, CStringW& sErr) override;
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr, CStringW& sErr) override;
    bool StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) override;
    bool StopMonitoring(DWORD& eErr, CStringW& sErr) override;

    bool ListTeamDrives(CNerList<GoogleTeamDrive>& drives, DWORD& eErr, CStringW& sErr);

    CNerList<GoogleTeamDrive> m_TeamDrives;

private:
    // Splits the path and makes its team drive the current one (kind 17 when it names none).
    bool Enter(const CStringW& sPath, const char16_t* pszNone, DWORD& eErr, CStringW& sErr);

    CStringA m_sUploadTeamDriveId;
    CStringA m_sMonitorTeamDriveId;
};

} // namespace NER

using NER::GoogleTeamDrive;
using NER::GoogleTeamDriveFileSys;
using NER::GoogleTeamDrivePath;
