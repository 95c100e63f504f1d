// The gteamdrive:// backend: the team drive list at the root and each team drive's operations
// through the drive backend's, on the team drive's own cache.
#include "krfilesys/gdrive/GoogleTeamDriveFileSys.h"

#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrFileSysSession.h"
#include "portable/formats/ner-stream.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// A team drive id names the cache file: only the characters the service uses in ids pass.
bool IsSafeTeamDriveId(const CStringA& s) {
    // An empty id or one of more than 200 characters is refused as well. Dots, slashes and spaces
    // fail the test below, so an id cannot change the folder of the file named after it.
    if (s.IsEmpty() || s.GetLength() > 200)
        return false;
    for (int i = 0; i < s.GetLength(); ++i) {
        const char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// The callback returns 1 for a value it has read, 0 for one it leaves to the caller and -1 for an
// error. An id or name that is not a string therefore stays empty, and ListTeamDrives later leaves
// out a drive without an id.
bool ReadTeamDrive(GoogleTeamDrive& drive, CNerStream& in, DWORD& eErr, CStringW& sErr) {
    return GoogleReadJsonObject(
        in,
        [&](const CStringA& name, char c) -> int {
            const bool text = c == '"' || c == '\'';
            if (name == "id" && text)
                return in.JsonReadStringA(false, drive.id, eErr, sErr) ? 1 : -1;
            if (name == "name" && text)
                return in.JsonReadStringW(false, drive.name, eErr, sErr) ? 1 : -1;
            return 0;
        },
        eErr, sErr);
}

} // namespace

// Reads one page of the list: its drives, the token of the next page and the incomplete flag. The
// flag is judged after the whole object has been read, because JSON members may come in any order.
bool GoogleTeamDriveListReader(GoogleTeamDriveList& list, CNerStream& in, DWORD& eErr, CStringW& sErr) {
    list.Clear();
    bool incomplete = false;
    const bool ok = GoogleReadJsonObject(
        in,
        [&](const CStringA& name, char c) -> int {
            if (name == "nextPageToken" && (c == '"' || c == '\''))
                return in.JsonReadStringA(false, list.nextPageToken, eErr, sErr) ? 1 : -1;
            if (name == "incompleteSearch" && (c == 't' || c == 'f'))
                return in.JsonReadBool(false, incomplete, eErr, sErr) ? 1 : -1;
            if (name != "teamDrives")
                return 0;
            if (c != '[') {
                NerAssertReport(__FILE__, __LINE__, 0, u"c=='['", 0);
                return 0;
            }
            return GoogleReadJsonArray(
                       in,
                       [&](const CStringA&, char e) -> int {
                           if (e != '{')
                               return 0;
                           // The entry is added first and filled in place, so one that cannot be
                           // read has to be taken off the tail again.
                           list.teamDrives.AddTail(GoogleTeamDrive());
                           // Errors are held apart at first, since an entry may be dropped without
                           // failing the page. The not-ready kind drops that entry and reading
                           // goes on; another kind is handed to the caller and ends it.
                           DWORD e2 = 0;
                           CStringW s2;
                           if (ReadTeamDrive(list.teamDrives.GetTail(), in, e2, s2))
                               return 1;
                           list.teamDrives.RemoveTail();
                           if (e2 == kNerErrKindNotReady)
                               return 1;
                           eErr = e2;
                           sErr = s2;
                           return -1;
                       },
                       eErr, sErr)
                       ? 1
                       : -1;
        },
        eErr, sErr);
    if (!ok)
        return false;
    // A partial list would make existing team drives look as if they were gone, so the page fails
    // as a whole.
    if (incomplete) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!incompleteSearch", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"incomplete search flag set");
    }
    return true;
}

// Splits "/Sales/a/b.txt" into the id of the drive named Sales and the path "/a/b.txt"; "/Sales"
// gives the id with an empty path. An unknown name leaves the id empty, and a path without a slash
// leaves both empty. Callers must test the id before using the result.
GoogleTeamDrivePath GoogleTeamDriveSplitPath(const CStringW& sRelPath, const CNerList<GoogleTeamDrive>& drives) {
    GoogleTeamDrivePath out;
    const int first = sRelPath.FindChar(u'/');
    if (first < 0)
        return out;
    const CStringW rest = sRelPath.Mid(first + 1);
    const int next = rest.FindChar(u'/');
    const CStringW name = next < 0 ? rest : rest.Left(next);
    const CStringW inner = next < 0 ? CStringW() : rest.Mid(next + 1);
    if (name.IsEmpty())
        return out;
    for (POSITION pos = drives.GetHeadPosition(); pos != nullptr;) {
        const GoogleTeamDrive& d = drives.GetNext(pos);
        // The name must match exactly, case included. If two team drives share a name, the first
        // in the list is taken.
        if (d.name == name) {
            out.teamDriveId = d.id;
            break;
        }
    }
    if (!inner.IsEmpty())
        out.path = u"/" + inner;
    return out;
}

void KrAddGoogleTeamDriveFileSysMaker(KrFsPrototypeMakers& makers) {
    // Without memory the maker returns null instead of throwing, and so does NewInstance.
    makers.make[static_cast<int>(KrFsKind::GTeamDrive)] = []() -> KrFileSys* {
        return new (std::nothrow) GoogleTeamDriveFileSys();
    };
}

GoogleTeamDriveFileSys::GoogleTeamDriveFileSys() {
    GoogleTeamDriveFileSys::Disconnect();
}

// Monitoring that is still on is stopped here. In a destructor the call would reach this class's
// version even without the qualifier.
GoogleTeamDriveFileSys::~GoogleTeamDriveFileSys() {
    GoogleTeamDriveFileSys::Disconnect();
}

KrFileSys* GoogleTeamDriveFileSys::NewInstance() {
    return new (std::nothrow) GoogleTeamDriveFileSys();
}

CStringW GoogleTeamDriveFileSys::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"Google Team Drive");
    case 1:
        return CStringW(u"gteamdrive://");
    default:
        return GoogleDriveFileSys::GetFsString(id);
    }
}

void GoogleTeamDriveFileSys::Disconnect() {
    // Stopping comes before the ids are cleared and the base disconnects, because StopMonitoring
    // uses the monitored id to select the team drive. Its error is dropped, as the disconnect goes
    // on regardless.
    if (!m_sMonitorTeamDriveId.IsEmpty()) {
        DWORD e = 0;
        CStringW s;
        StopMonitoring(e, s);
    }
    m_sUploadTeamDriveId.Empty();
    m_sMonitorTeamDriveId.Empty();
    m_TeamDrives.RemoveAll();
    m_sTeamDriveIdA.Empty();
    GoogleDriveFileSys::Disconnect();
}

// The list is loaded as part of connecting because paths are resolved against m_TeamDrives. If it
// cannot be loaded, the connected flag is taken back and the connect fails.
bool GoogleTeamDriveFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                                     CStringW& sErr) {
    if (!ConnectAccount(conn, pProgress, "gteamdrive", eErr, sErr))
        return false;
    if (!ListTeamDrives(m_TeamDrives, eErr, sErr)) {
        m_bConnected = false;
        return false;
    }
    return true;
}

// Follows the page tokens until one comes back empty and gathers the drives whose name and id are
// usable. The result is the full list or, after an error, an empty one. Both callers pass
// m_TeamDrives, so after a failed refresh no path resolves until a later listing succeeds.
bool GoogleTeamDriveFileSys::ListTeamDrives(CNerList<GoogleTeamDrive>& drives, DWORD& eErr, CStringW& sErr) {
    drives.RemoveAll();
    // The list is the account's, not a team drive's: no team drive parameters.
    const CStringA current = m_sTeamDriveIdA;
    m_sTeamDriveIdA.Empty();
    CStringA token;
    bool ok = true;
    do {
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        txn.m_sUriA = "/drive/v3/teamdrives?fields=nextPageToken,teamDrives(id,name)";
        if (!token.IsEmpty())
            txn.m_sUriA += "&pageToken=" + NerFormEncode(token);
        GoogleTeamDriveList page;
        CNerStreamPtr in;
        // Errors leave the loop by break, not by return, so that the selected team drive is put
        // back below in that case too.
        if (!JsonHeadersAndSend(0, txn, eErr, sErr)) {
            ok = false;
            break;
        }
        NerOpenStringReadStream(&txn.m_sRespBodyA, in);
        if (!GoogleTeamDriveListReader(page, *in, eErr, sErr)) {
            ok = false;
            break;
        }
        for (POSITION pos = page.teamDrives.GetHeadPosition(); pos != nullptr;) {
            const GoogleTeamDrive& d = page.teamDrives.GetNext(pos);
            DWORD e2 = 0;
            CStringW s2;
            // One unusable entry is reported and skipped, and the others stay available. The name
            // is checked first: if s2 is empty at the message, it was the id that failed.
            if (!KrCheckListedName(d.name, e2, s2) || !IsSafeTeamDriveId(d.id)) {
                Message(2, u"Google team drive left out: \"" + d.name + u"\" (" + NerUtf8ToWide(d.id) + u"): " +
                               (s2.IsEmpty() ? CStringW(u"the id is not one the service gives") : s2));
                continue;
            }
            drives.AddTail(d);
        }
        token = page.nextPageToken;
    } while (!token.IsEmpty());
    m_sTeamDriveIdA = current;
    if (!ok)
        drives.RemoveAll();
    return ok;
}

// Strips the team drive's name, so that the inherited operations see a path inside the drive. Code
// that needs the name calls the base version, as Enter does.
CStringW GoogleTeamDriveFileSys::GetRelativePath(const CStringW& sPath) {
    return GoogleTeamDriveSplitPath(GoogleDriveFileSys::GetRelativePath(sPath), m_TeamDrives).path;
}

// Selects the team drive for the operation that follows, and so has to run before the inherited
// call. The root and unknown names fail with the caller's text, and the drive selected before then
// stays selected.
bool GoogleTeamDriveFileSys::Enter(const CStringW& sPath, const char16_t* pszNone, DWORD& eErr, CStringW& sErr) {
    const GoogleTeamDrivePath split = GoogleTeamDriveSplitPath(GoogleDriveFileSys::GetRelativePath(sPath), m_TeamDrives);
    if (split.teamDriveId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindNotFound, CStringW(pszNone));
    m_sTeamDriveIdA = split.teamDriveId;
    return true;
}

bool GoogleTeamDriveFileSys::GetFreeDiskSpace(const CStringW&, LONGLONG&, LONGLONG&, LONGLONG&, DWORD& eErr,
                                              CStringW& sErr) {
    return NerFail(eErr, sErr, kNerErrKindGeneral, u"Not implemented");
}

// Below the root this is the inherited listing on the selected drive. At the root the list is
// fetched again, so team drives added or renamed since the connect show up and can be entered.
bool GoogleTeamDriveFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                                     CStringW& sErr) {
    items.RemoveAll();
    if (!GoogleDriveFileSys::GetRelativePath(sPath).IsEmpty())
        return Enter(sPath, u"Wrong or empty team drive", eErr, sErr) &&
               GoogleDriveFileSys::ListDir(sPath, items, eErr, sErr);
    if (!ListTeamDrives(m_TeamDrives, eErr, sErr))
        return false;
    for (POSITION pos = m_TeamDrives.GetHeadPosition(); pos != nullptr;) {
        NerFileInfo fi;
        fi.Clear();
        fi.m_sName = m_TeamDrives.GetNext(pos).name;
        fi.m_bFolder = true;
        fi.m_bFile = false;
        fi.m_bLink = false;
        fi.m_nSize = 0;
        items.AddTail(fi);
    }
    return true;
}

bool GoogleTeamDriveFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    if (!GoogleDriveFileSys::GetRelativePath(sPath).IsEmpty())
        return Enter(sPath, u"Wrong or empty team drive", eErr, sErr) &&
               GoogleDriveFileSys::GetInfo(sPath, info, eErr, sErr);
    // The root is no item of the service, so its information is made up here without a request.
    info.Clear();
    info.m_sName = u"Root";
    info.m_bFolder = true;
    info.m_bFile = false;
    info.m_nSize = 0;
    // No folder can be made at the root: team drives are made by their owners, not here.
    info.m_nVolFlags |= 2;
    return true;
}

bool GoogleTeamDriveFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (!Enter(sFrom, u"Wrong or empty team drive of source path", eErr, sErr))
        return false;
    // The second Enter overwrites the selected id, so the source's is copied first. When both
    // agree, that drive is selected for the inherited move.
    const CStringA source = m_sTeamDriveIdA;
    if (!Enter(sTo, u"Wrong or empty team drive of destination path", eErr, sErr))
        return false;
    if (m_sTeamDriveIdA != source)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot copy file on different team drive");
    return GoogleDriveFileSys::MoveFile(sFrom, sTo, eErr, sErr);
}

// Checks both ends as MoveFile does: the two paths must lie in one team drive, since the inherited
// copy works on a single selected drive.
bool GoogleTeamDriveFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (!Enter(sFrom, u"Wrong or empty team drive of source path", eErr, sErr))
        return false;
    const CStringA source = m_sTeamDriveIdA;
    if (!Enter(sTo, u"Wrong or empty team drive of destination path", eErr, sErr))
        return false;
    if (m_sTeamDriveIdA != source)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot copy file on different team drive");
    return GoogleDriveFileSys::CopyFileFs(sFrom, sTo, eErr, sErr);
}

// The deletion is reached only after Enter has succeeded, so a wrong name cannot act on the drive
// selected by an earlier call.
bool GoogleTeamDriveFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return Enter(sPath, u"Wrong or empty team drive", eErr, sErr) &&
           GoogleDriveFileSys::DeleteFile(sPath, eErr, sErr);
}

bool GoogleTeamDriveFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return Enter(sPath, u"Wrong or empty team drive", eErr, sErr) &&
           GoogleDriveFileSys::DeleteFolder(sPath, eErr, sErr);
}

bool GoogleTeamDriveFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return Enter(sPath, u"Wrong or empty team drive", eErr, sErr) &&
           GoogleDriveFileSys::MakeFolder(sPath, eErr, sErr);
}

bool GoogleTeamDriveFileSys::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD, DWORD& eErr,
                                            CStringW& sErr) {
    // The order matters: the cache file belongs to the selected team drive, so the drive is chosen
    // before it is opened, and the time is patched last.
    return Enter(sPath, u"Wrong or empty team drive", eErr, sErr) && OpenCacheFile(true, eErr, sErr) &&
           PatchModTime(sPath, nModTime, true, eErr, sErr);
}

bool GoogleTeamDriveFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    // Cleared first, so that a failed open does not leave the drive of an earlier upload for
    // CloseUpload to switch to.
    m_sUploadTeamDriveId.Empty();
    if (!Enter(sPath, u"Wrong or empty team drive", eErr, sErr))
        return false;
    // Listing another team drive while the upload runs changes m_sTeamDriveIdA. This copy lets
    // CloseUpload return to the drive where the upload began.
    m_sUploadTeamDriveId = m_sTeamDriveIdA;
    return GoogleDriveFileSys::OpenUpload(sPath, nLength, eErr, sErr);
}

bool GoogleTeamDriveFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    // The item goes into the store of the team drive the upload went to, whatever came between.
    if (!m_sUploadTeamDriveId.IsEmpty())
        m_sTeamDriveIdA = m_sUploadTeamDriveId;
    return GoogleDriveFileSys::CloseUpload(bCommit, eErr, sErr);
}

// No id is kept here as it is for uploads, because closing a download does not record an item.
bool GoogleTeamDriveFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    return Enter(sPath, u"Wrong or empty team drive", eErr, sErr) &&
           GoogleDriveFileSys::OpenDownload(sPath, nLength, eErr, sErr);
}

bool GoogleTeamDriveFileSys::StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!Enter(sPath, u"Wrong or empty team drive", eErr, sErr) ||
        !GoogleDriveFileSys::StartMonitoring(sPath, eErr, sErr))
        return false;
    // Set after the base has started, so a non-empty id means that monitoring is on.
    m_sMonitorTeamDriveId = m_sTeamDriveIdA;
    return true;
}

bool GoogleTeamDriveFileSys::GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) {
    if (m_sMonitorTeamDriveId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"not monitoring");
    // Other calls may have selected another team drive since the last poll; the changes must be
    // asked for on the monitored one.
    m_sTeamDriveIdA = m_sMonitorTeamDriveId;
    return GoogleDriveFileSys::GetChangedItems(changes, eErr, sErr);
}

bool GoogleTeamDriveFileSys::StopMonitoring(DWORD& eErr, CStringW& sErr) {
    if (m_sMonitorTeamDriveId.IsEmpty())
        return GoogleDriveFileSys::StopMonitoring(eErr, sErr);
    // The id is moved over before it is cleared, so the base stops on the right drive. It is gone
    // even if that stop fails, and GetChangedItems then answers that nothing is monitored.
    m_sTeamDriveIdA = m_sMonitorTeamDriveId;
    m_sMonitorTeamDriveId.Empty();
    return GoogleDriveFileSys::StopMonitoring(eErr, sErr);
}

} // namespace NER
