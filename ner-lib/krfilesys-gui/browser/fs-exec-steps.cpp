/*
 * Provides the steps that file-operation tasks build on: progress labels and weights, checks of
 * item paths, comparison of encryption settings, connecting, and the expansion of a selection. A
 * selection starts as plain paths, which KrSelectionFromPaths checks and turns into items holding
 * just a name. KrMoveCommonFolderToUrl can then shift their shared folder into the URL before
 * ConnectLocation opens it. ExpandFileList finally looks the items up and, with ListFolderTree,
 * produces a flat list in which a folder stands ahead of what was found below it. Bad entries go
 * to the error list, while an abort ends the step.
 */
#include "krfilesys-gui/browser/fs-exec-steps.h"

#include "krfilesys/core/KrCopyRoutines.h"
#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"

namespace NER {

namespace {

constexpr const char* kSource = "fs-exec-task";

// The parent folder of an item path ("" for an item at the top).
CStringW ParentOf(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash <= 0 ? CStringW() : sPath.Left(slash);
}

// The longest leading run of whole components that both folder paths ("" or "/a/b") share.
CStringW SharedFolder(const CStringW& a, const CStringW& b) {
    int at = 0;
    int shared = 0;
    while (at < a.GetLength() && at < b.GetLength()) {
        int endA = a.FindChar(u'/', at + 1);
        int endB = b.FindChar(u'/', at + 1);
        if (endA < 0)
            endA = a.GetLength();
        if (endB < 0)
            endB = b.GetLength();
        // The ends are compared first: components that start at the same place and end at
        // different ones cannot be equal.
        if (endA != endB || a.Mid(at, endA - at) != b.Mid(at, endB - at))
            break;
        shared = endA;
        at = endA;
    }
    return a.Left(shared);
}

} // namespace

// --- kinds and progress counts ------------------------------------------------------------------

CStringW KrFsOpName(int kind) {
    switch (kind) {
    case kKrFsOpCalledFromFs:
        return u"Called from FS";
    case kKrFsOpConnecting:
        return u"Connecting";
    case kKrFsOpCreating:
        return u"Creating";
    case kKrFsOpCopying:
        return u"Copying";
    case kKrFsOpMoving:
        return u"Moving";
    case kKrFsOpDeleting:
        return u"Deleting";
    case kKrFsOpListing:
        return u"Listing";
    case kKrFsOpGettingInfo:
        return u"Getting Info";
    default:
        NerAssertReport(kSource, 40, 0, u"false", 1);
        return u"Doing";
    }
}

// Small files cost time beyond their bytes, so sizes from 0 to 8191 all count as 8192, and 10000
// counts as 10000. A negative size adds nothing.
ULONGLONG KrProgressBytesOfSize(LONGLONG nSize) {
    if (nSize < 0)
        return 0;
    return nSize < 8192 ? 8192 : static_cast<ULONGLONG>(nSize);
}

void KrSetProgressBytes(NerFileInfo& info) {
    info.m_nValue2 = KrProgressBytesOfSize(info.m_nSize);
}

// --- item paths ------------------------------------------------------------------------------------

bool KrCheckItemPath(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW path = sPath;
    // A single "/" keeps its slash, so it passes the test for the leading slash and goes through
    // the loop as one empty name.
    if (path.GetLength() > 1)
        NerRemoveTrailingSlash(path);
    if (path.IsEmpty() || path[0] != u'/') {
        eErr = kNerErrKindBadData;
        sErr =
            u"Refused item path \"" + NerMaskUrlPasswords(sPath) + u"\": an item path must begin with \"/\"";
        return false;
    }
    int start = 1;
    for (;;) {
        const int slash = path.FindChar(u'/', start);
        const CStringW name = slash < 0 ? path.Mid(start) : path.Mid(start, slash - start);
        if (!KrCheckListedName(name, eErr, sErr))
            return false;
        if (slash < 0)
            return true;
        start = slash + 1;
    }
}

// Has no result of its own: a refused path is appended to errors and the rest still reach items,
// in their given order. The new items hold nothing but m_sName, so kind, size and times have to be
// looked up later, as ExpandFileList does.
void KrSelectionFromPaths(const CNerList<CStringW>& paths, CNerList<NerFileInfo>& items,
                          CNerList<CTaskItemError>& errors) {
    for (POSITION pos = paths.GetHeadPosition(); pos != nullptr;) {
        const CStringW& path = paths.GetNext(pos);
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrCheckItemPath(path, eErr, sErr)) {
            errors.AddTail(CTaskItemError(path, u"bad name: " + sErr, 2));
            continue;
        }
        NerFileInfo item;
        item.m_sName = path;
        items.AddTail(item);
    }
}

// Changes the URL and the item names together, so that they still name the same places. With
// "/a/b/x" and "/a/c" the parents are "/a/b" and "/a", the URL gains "/a" and the names become
// "/b/x" and "/c". When nothing is shared or the list is empty, both stay unchanged and sCommon is
// empty, which is how a caller can tell. It returns true in all cases.
bool KrMoveCommonFolderToUrl(KrFolderCoords& location, CNerList<NerFileInfo>& items, CStringW& sCommon,
                             DWORD&, CStringW&) {
    sCommon.Empty();
    POSITION pos = items.GetHeadPosition();
    if (pos == nullptr)
        return true;
    CStringW first = items.GetNext(pos).m_sName;
    NerRemoveTrailingSlash(first);
    // Starting from the parent and not from the item keeps at least the last component in the
    // name. A single selected "/a/x" gives the folder "/a" and the name "/x", not an empty name.
    CStringW common = ParentOf(first);
    while (pos != nullptr && !common.IsEmpty()) {
        CStringW other = items.GetNext(pos).m_sName;
        NerRemoveTrailingSlash(other);
        common = SharedFolder(common, ParentOf(other));
    }
    if (common.IsEmpty())
        return true;
    CStringW& url = location.m_Eff_Conn.m_sUrl;
    NerRemoveTrailingSlashUrl(url);
    url += common;
    for (pos = items.GetHeadPosition(); pos != nullptr;) {
        NerFileInfo& item = items.GetNext(pos);
        item.m_sName = item.m_sName.Mid(common.GetLength());
    }
    sCommon = common;
    return true;
}

bool KrSameFolderPassword(const KrFolderOptions& a, const KrFolderOptions& b) {
    CStringA pa = a.sPasswdPlain;
    CStringA pb = b.sPasswdPlain;
    DWORD eErr = 0;
    CStringW sErr;
    // A password that cannot be obtained counts as different, so the two sides are not treated as
    // encrypting alike.
    if (!a.GetPassword(pa, eErr, sErr) || !b.GetPassword(pb, eErr, sErr))
        return false;
    return pa == pb;
}

bool KrSameEncryption(const KrFolderOptions& a, const KrFolderOptions& b) {
    if (a.bEncryptFiles != b.bEncryptFiles || a.bEncryptPaths != b.bEncryptPaths)
        return false;
    // Without encryption on either side the passwords have no effect and are not fetched, so a
    // leftover difference in them does not matter.
    if (!a.bEncryptFiles && !a.bEncryptPaths)
        return true;
    return KrSameFolderPassword(a, b);
}

// --- the shared steps ----------------------------------------------------------------------------------

bool CAsyncTask::ConnectLocation(KrFileSysPtr& fs, KrFolderCoords& location, IFileOpProgress* pProgress,
                                 DWORD& eErr, CStringW& sErr) {
    pProgress->BeginItem(kKrFsOpConnecting, NerFileInfo(), NerMaskUrlPasswords(location.m_Eff_Conn.m_sUrl),
                         CStringW());
    KrFileSys* pMade = nullptr;
    const bool connected = KrResolveConnectFS(pMade, location, pProgress, eErr, sErr);
    // The raw pointer goes into its holder before the result is tested, so the early returns below
    // need no cleanup of their own.
    KrFileSysPtr made(pMade);
    if (!connected) {
        pProgress->EndItem(kKrFsOpConnecting, false, sErr);
        return false;
    }
    if (pProgress->CheckAbort(eErr, sErr)) {
        pProgress->EndItem(kKrFsOpConnecting, false, sErr);
        return false;
    }
    fs = made;
    pProgress->EndItem(kKrFsOpConnecting, true, sErr);
    return true;
}

// A path that is bad or cannot be looked up is passed over and the others go on. False comes from
// a missing file system or from an abort, and after an abort the list is empty, so that no caller
// works on half a selection.
bool CAsyncTask::ExpandFileList(KrFileSys* pFS, IFileOpProgress* pProgress,
                                const CNerList<NerFileInfo>& items, CNerList<NerFileInfo>& expanded,
                                DWORD& eErr, CStringW& sErr) {
    if (pFS == nullptr) {
        sErr = u"No File System";
        eErr = kNerErrKindGeneral;
        return false;
    }
    // Paths already in the list, shared with the recursion below. Selecting "/a" and then "/a/b"
    // lists "/a/b" while walking "/a", and the second selected path is found here and passed over.
    CNerMap<CStringW, int> seen;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& selected = items.GetNext(pos);
        if (pProgress->CheckAbort(eErr, sErr)) {
            expanded.RemoveAll();
            return false;
        }
        CStringW path = selected.m_sName;
        NerRemoveTrailingSlash(path);
        DWORD eName = 0;
        CStringW sName;
        if (!KrCheckItemPath(path, eName, sName)) {
            m_ItemErrors.AddTail(CTaskItemError(path, u"bad name: " + sName, 2));
            continue;
        }
        NerFileInfo record;
        DWORD eInfo = 0;
        CStringW sInfo;
        pProgress->BeginItem(kKrFsOpGettingInfo, record, path, CStringW());
        const bool ok = pFS->GetInfo(path, record, eInfo, sInfo);
        pProgress->EndItem(kKrFsOpGettingInfo, ok, sInfo);
        if (!ok) {
            NerMainLog().Printf(u"CRootConnectTask: ExpandFileList: path=%s err=%s\n", path, sInfo);
            continue;
        }
        KrResolveLinkKind(pFS, path, record, eInfo, sInfo);
        if (seen.Lookup(path) != nullptr)
            continue; // listed once, with everything below it
        record.m_sName = path;
        // The display name starts at the selected item, not at the root: "/a/b" gets "b", and a
        // file "c.txt" in it gets "b/c.txt". The copy task builds its destination paths from this.
        NerGetFileName(record.m_sDisplay, path);
        KrSetProgressBytes(record);
        expanded.AddTail(record);
        seen.SetAt(path, 1);
        if (record.IsFolderNotLink() &&
            !ListFolderTree(pFS, pProgress, path, record.m_sDisplay, expanded, seen, eErr, sErr))
            return false;
    }
    return true;
}

// Appends the content of one folder depth first and calls itself for subfolders. The folder itself
// has been added by the caller. False is returned for an abort alone; a folder that cannot be
// listed becomes an item error, stays in the list and lets the walk go on.
bool CAsyncTask::ListFolderTree(KrFileSys* pFS, IFileOpProgress* pProgress, const CStringW& sFolder,
                                const CStringW& sRelFolder, CNerList<NerFileInfo>& expanded,
                                CNerMap<CStringW, int>& seen, DWORD& eErr, CStringW& sErr) {
    CNerList<NerFileInfo> children;
    DWORD eList = 0;
    CStringW sList;
    pProgress->BeginItem(kKrFsOpListing, NerFileInfo(), sFolder, CStringW());
    const bool listed = pFS->ListDir(sFolder, children, eList, sList);
    pProgress->EndItem(kKrFsOpListing, listed, sList);
    if (!listed) {
        m_ItemErrors.AddTail(CTaskItemError(pFS->MakeFullUrl(sFolder), sList, 2));
        return true;
    }
    pProgress->BeginOperation(kKrFsOpListing, pFS, expanded, nullptr, CStringW());
    CStringW folder = sFolder;
    NerAddTrailingSlash(folder);
    CStringW relFolder = sRelFolder;
    NerAddTrailingSlash(relFolder);
    for (POSITION pos = children.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& child = children.GetNext(pos);
        if (pProgress->CheckAbort(eErr, sErr)) {
            expanded.RemoveAll();
            return false;
        }
        // A name must stay one component of this folder before it becomes a path here or at the
        // destination: a store (or a program that handed the items over) may list anything.
        DWORD eName = 0;
        CStringW sName;
        if (!KrCheckListedName(child.m_sName, eName, sName)) {
            m_ItemErrors.AddTail(CTaskItemError(pFS->MakeFullUrl(sFolder), u"bad name: " + sName, 2));
            continue;
        }
        const CStringW childPath = folder + child.m_sName;
        if (seen.Lookup(childPath) != nullptr)
            continue;
        // The listing gives a bare name. The record needs the path inside the connection for later
        // calls and the path relative to the selection for the destination, so both are built from
        // the parent's.
        NerFileInfo record = child;
        record.m_sName = childPath;
        record.m_sDisplay = relFolder + child.m_sName;
        KrSetProgressBytes(record);
        expanded.AddTail(record);
        seen.SetAt(childPath, 1);
        // Links to folders are listed but not entered, so a link that points back up the tree
        // cannot make the walk run in circles.
        if (record.IsFolderNotLink() &&
            !ListFolderTree(pFS, pProgress, childPath, record.m_sDisplay, expanded, seen, eErr, sErr))
            return false;
    }
    pProgress->EndOperation();
    return true;
}

} // namespace NER
