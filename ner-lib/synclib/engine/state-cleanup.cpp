/*
 * Clears away what syncs leave on one side: expired kept files with their database records and
 * emptied folders, old logs, and temporaries of copies. KrCleanupAfterSync runs the parts in turn;
 * both kinds of kept files go through KrCleanupKept, which walks the database's map, marks records
 * as removed, deletes their files and then saves the map. KrSideHasNoKrData decides where kept
 * files and databases lie: in the local mirror folder, reached by local file calls, or in
 * /_krdata_ on the side, reached through KrFileSys. The name tests part a copy's temporary, which
 * may go, from an old destination, which has to stay.
 */
#include "synclib/engine/state-cleanup.h"

#include <sys/stat.h>

#include <cerrno>

#include "portable/collections/ner-list.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-logclean.h"
#include "portable/system/ner-path.h"
#include "platform/errors.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/sync-texts.h"

namespace NER {

namespace {

// The texts and log numbers in which the two kinds of kept files differ, so that KrCleanupKept can
// be one pass for both. Only the opening line has separate numbers for a side kept in the mirror
// folder and one kept on the side itself. The pointers refer to string literals, so nothing here
// is owned or freed.
struct CleanPlace {
    const char16_t* first;
    int kindFirstMirror;
    int kindFirstSide;
    const char16_t* loadFailed;
    int kindLoadFailed;
    const char16_t* deleted;
    int kindDeleted;
    const char16_t* notDeleted;
    int kindNotDeleted;
};

// The values follow the field order of CleanPlace without naming the fields: two neighbouring
// numbers swapped here would still compile and would log under the wrong kind.
const CleanPlace kHistoryClean = {u"Cleaning up History files in ",
                                  14276,
                                  14279,
                                  u"Cannot Load History DB: ",
                                  14290,
                                  u"Deleted History: ",
                                  14317,
                                  u"Deleting History: ",
                                  14315};
const CleanPlace kRecycledClean = {u"Cleanup recycled files in ",
                                   13930,
                                   13933,
                                   u"Cannot Load Recycle DB: ",
                                   13944,
                                   u"Deleted Recycled: ",
                                   13971,
                                   u"Deleting Recycled: ",
                                   13969};

// Each number is written out instead of counted up from the one before, so a new entry does not
// shift the others.
enum CleanupLogKind : int {
    kLogCannotRecycleSaved = 12053,
    kLogCannotRecycleHistory = 12064,
    kLogMirrorLogDeleted = 12083,
    kLogStateLogsStart = 12493,
    kLogStateLogDeleted = 12525,
    kLogStateTempDeleted = 12541,
    kLogEmptiedFolderMirror = 14366,
    kLogEmptiedFolderSide = 14376,
};

// One ASCII letter folded to lower case; other code units stay.
char16_t AsciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Used to ask whether a record lies below a folder. As case is ignored, a record "/Docs/a.txt"
// counts as below "/docs/", and in such a doubtful case the folder is kept. The length test keeps
// the loop's index inside both strings.
bool StartsWithAsciiNoCase(const CStringW& text, const CStringW& prefix) {
    if (text.GetLength() < prefix.GetLength())
        return false;
    for (int i = 0; i < prefix.GetLength(); ++i) {
        if (AsciiLower(text[i]) != AsciiLower(prefix[i]))
            return false;
    }
    return true;
}

// "/" followed by names that are neither empty nor "." nor "..".
bool IsPlainRelativePath(const CStringW& path) {
    // The shortest path that passes is one name of one character, such as "/a"; "/" alone and a
    // path without its leading slash end here.
    if (path.GetLength() < 2 || path[0] != u'/')
        return false;
    int start = 1;
    for (;;) {
        int end = path.FindChar(u'/', start);
        if (end < 0)
            end = path.GetLength();
        // Each name between two slashes is cut out and judged. "/a/b.txt" gives "a" and "b.txt"
        // and passes; "/a//b" holds an empty name, "/a/" ends in one, and "/a/../b" holds "..", so
        // these three fail. A name with a null character fails too, because a native call would
        // read the path only up to it.
        const CStringW name = path.Mid(start, end - start);
        if (name.IsEmpty() || name == u"." || name == u".." || name.FindChar(u'\0') >= 0)
            return false;
        if (end == path.GetLength())
            return true;
        start = end + 1;
    }
}

// Whether the local path below the folder names a regular file reached without a link: every
// folder on the way and the file itself are looked at without following one.
bool IsPlainLocalFile(const CStringW& folder, const CStringW& stored, CStringW& why) {
    CStringW path = folder;
    // The walk starts at 1 because the stored path begins with a slash; the caller has put it
    // through IsPlainRelativePath before, and the cutting here counts on that. For "/a/b.txt" the
    // item "a" is looked at first and "a/b.txt" second. The first item that is missing, a link or
    // of the wrong type ends the walk with the reason in why.
    int start = 1;
    for (;;) {
        int end = stored.FindChar(u'/', start);
        const bool last = end < 0;
        if (last)
            end = stored.GetLength();
        path += u"/" + stored.Mid(start, end - start);
        struct stat st {};
        // lstat describes the link itself where stat would describe its target; with stat the link
        // test below could not see one.
        if (::lstat(NerPathToNative(path).GetString(), &st) != 0) {
            why = NerGetWin32ErrorText(NerErrnoToWin32(errno, NerErrnoObject::File));
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            why = u"a link, which is never followed: " + path;
            return false;
        }
        // Only the last name may be a file, and it has to be a regular one, so a folder, socket or
        // device standing under a record's name is left alone. Each name before it has to be a
        // folder.
        if (last) {
            if (!S_ISREG(st.st_mode)) {
                why = u"not a regular file";
                return false;
            }
            return true;
        }
        if (!S_ISDIR(st.st_mode)) {
            why = u"not a folder: " + path;
            return false;
        }
        start = end + 1;
    }
}

// Whether the record names a file of the side's kept files that may be deleted: a regular file,
// reached without a link (which the local file system refuses to follow there anyway).
bool IsPlainSideFile(KrFileSys* pFS, const CStringW& path, CStringW& why) {
    NerFileInfo info;
    DWORD e = 0;
    if (!pFS->GetInfo(path, info, e, why))
        return false;
    // The link flag is asked first, so that a link which also carries m_bFile does not pass as a
    // file.
    if (info.m_bLink) {
        why = u"a link, which is never followed";
        return false;
    }
    if (!info.m_bFile || info.m_bFolder) {
        why = u"not a regular file";
        return false;
    }
    return true;
}

// "/a/b/c.txt" gives "/a/b", and "/a" gives the empty string, because a slash at index 0 has
// nothing before it. The empty result ends the climb in KrRemoveEmptiedFolders, so the kind's own
// folder is not offered for removal.
CStringW ParentOf(const CStringW& path) {
    const int slash = path.ReverseFind(u'/');
    return slash > 0 ? path.Left(slash) : CStringW();
}

bool EndsWithExact(const CStringW& name, const char16_t* suffix) {
    return name.EndsWith(suffix);
}

} // namespace

// Thirty-two digits followed by ".txt" pass, as do the digits alone and either form after one dot.
// An upper-case digit, a 33rd digit or a suffix without its dot makes it an ordinary name. The
// length test comes before the loop so that no index runs past the name.
bool KrIsCopyTempName(const CStringW& sName) {
    // The atomic writer's own temporary of a copy temporary begins with a dot.
    const int at = !sName.IsEmpty() && sName[0] == u'.' ? 1 : 0;
    if (sName.GetLength() < at + 32)
        return false;
    for (int i = at; i < at + 32; ++i) {
        const char16_t c = sName[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return sName.GetLength() == at + 32 || sName[at + 32] == u'.';
}

CStringW KrOldDestinationName(const CStringW& sCopyTempName) {
    return sCopyTempName + u".old";
}

// Works back from what KrOldDestinationName makes: 32 digits, ".txt" and ".old" are 40 characters,
// and without the last 4 the rest is a name that KrIsCopyTempName accepts. The whole name passes
// KrIsCopyTempName as well, since its digits are followed by a dot, so code that deletes copy
// temporaries has to ask both functions.
bool KrIsOldDestinationName(const CStringW& sName) {
    // A copy's temporary name always carries a suffix after its digits, so the ".old" of a file's
    // own extension never makes a copy temporary look like an old destination.
    const int len = sName.GetLength();
    if (len <= 32 + 4 || sName[32] != u'.' || !sName.EndsWith(u".old"))
        return false;
    return KrIsCopyTempName(sName.Left(len - 4));
}

// Climbs from the folder towards the top, scanning the whole map in each round for a live record
// below it. After "/a/b/c.txt" has gone, "/a/b" is tried and then "/a", unless a record such as
// "/a/d.txt" still lies there. The record of the deleted file has to be marked m_bRemoved before
// the call, otherwise it would hold its own folder.
bool KrRemoveEmptiedFolders(const CStringW& sFolder, const KrRecycledItemMap& map, KrKeptKind kind,
                            KrFileSys* pFS, CSyncJob& job, int side, DWORD& eErr, CStringW& sErr) {
    const bool mirrorSide = KrSideHasNoKrData(job, side);
    CStringW mirror;
    if (mirrorSide && !KrSideMirrorFolder(job, side, mirror, eErr, sErr))
        return false;
    CStringW folder = sFolder;
    while (!folder.IsEmpty()) {
        // The added slash keeps neighbours apart: without it "/ab/x" would count as lying below
        // "/a".
        const CStringW below = folder + u"/";
        for (POSITION pos = map.GetStartPosition(); pos != nullptr;) {
            const KrRecycledItemInfo& rec = map.GetNextValue(pos);
            if (!rec.m_bRemoved && StartsWithAsciiNoCase(rec.m_sStoredPath, below))
                return true;
        }
        DWORD eDel = 0;
        CStringW sDel;
        bool removed;
        CStringW shown;
        if (mirrorSide) {
            shown = mirror + KrKeptFolderName(kind) + folder;
            removed = NerRemoveFolder(shown, eDel, sDel);
        } else {
            shown = folder;
            removed = pFS->DeleteFolder(CStringW(u"/_krdata_") + KrKeptFolderName(kind) + folder, eDel, sDel);
        }
        // A folder that cannot be removed ends the climb, since its parents still hold it. That is
        // logged and counts as success; only a code that KrIsUnreachableCode knows is handed up,
        // so that the caller stops working on a side it cannot reach.
        if (!removed) {
            job.AddLogLine(2, mirrorSide ? kLogEmptiedFolderMirror : kLogEmptiedFolderSide,
                           u"Deleting Recycled Folder: " + shown + u": " + sDel + u"\n");
            if (KrIsUnreachableCode(eDel)) {
                eErr = eDel;
                sErr = sDel;
                return false;
            }
            return true;
        }
        folder = ParentOf(folder);
    }
    return true;
}

bool KrCleanupKept(CSyncJob& job, int side, KrFileSys* pFS, KrKeptKind kind, DWORD& eErr, CStringW& sErr) {
    const CleanPlace& place = kind == KrKeptKind::History ? kHistoryClean : kRecycledClean;
    const uint32_t cutOff = KrCutOffTime(kind == KrKeptKind::History ? job.m_options.SaveDaysPastVersions
                                                                     : job.m_options.SaveDaysPreviousVersion);
    const bool mirrorSide = KrSideHasNoKrData(job, side);
    CStringW mirror;
    if (mirrorSide && !KrSideMirrorFolder(job, side, mirror, eErr, sErr))
        return false;
    const CStringW sideFolder = CStringW(u"/_krdata_") + KrKeptFolderName(kind);
    if (mirrorSide)
        job.AddLogLine(3, place.kindFirstMirror, place.first + mirror + KrKeptFolderName(kind) + u"\n");
    else
        job.AddLogLine(3, place.kindFirstSide, place.first + pFS->MakeTargetPath(sideFolder) + u"\n");

    // The map and the changed flag taken below are references to state that others reach as well,
    // and rec refers into the map, so none of them may be used once this lock is released.
    CNerLockGuard hold(&KrKeptLock(job, side, kind));
    DWORD eLoad = 0;
    CStringW sLoad;
    if (!KrLoadKeptDB(job, side, pFS, kind, eLoad, sLoad))
        job.AddLogLine(1, place.kindLoadFailed, place.loadFailed + sLoad + u"\n");
    KrRecycledItemMap& map = KrKeptMap(job, side, kind);
    bool& changed = KrKeptChanged(job, side, kind);
    for (POSITION pos = map.GetStartPosition(); pos != nullptr;) {
        KrRecycledItemInfo& rec = map.GetNextValue(pos);
        // With a cut-off of 1000, a record of time 1000 is expired and one of 1001 stays. Records
        // already marked are passed over, so their files are not tried twice.
        if (rec.m_bRemoved || rec.m_time > cutOff)
            continue;
        // The mark comes before the checks, so a record with a refused path is dropped too instead
        // of being met again at each clean-up. KrRemoveEmptiedFolders also needs the mark set when
        // it scans the map.
        changed = true;
        rec.m_bRemoved = true;
        const CStringW shown = mirrorSide ? mirror + KrKeptFolderName(kind) + rec.m_sStoredPath
                                          : pFS->MakeTargetPath(sideFolder + rec.m_sStoredPath);
        // The text of the path is judged before any file call is made with it, because it is
        // joined to the folder's path as it stands: "/../x" would name a place outside the kept
        // files.
        if (!IsPlainRelativePath(rec.m_sStoredPath)) {
            job.AddLogLine(2, place.kindNotDeleted,
                           place.notDeleted + shown + u": not a path below the folder of kept files\n");
            continue;
        }
        // A record deletes only a kept file itself: nothing that a record names through a link, and
        // no folder, link or other item that stands under its name (the record is dropped).
        CStringW why;
        if (mirrorSide ? !IsPlainLocalFile(mirror + KrKeptFolderName(kind), rec.m_sStoredPath, why)
                       : !IsPlainSideFile(pFS, sideFolder + rec.m_sStoredPath, why)) {
            job.AddLogLine(2, place.kindNotDeleted, place.notDeleted + shown + u": " + why + u"\n");
            continue;
        }
        DWORD eDel = 0;
        CStringW sDel;
        const bool deleted = mirrorSide ? NerDeleteFile(shown, eDel, sDel)
                                        : pFS->DeleteFile(sideFolder + rec.m_sStoredPath, eDel, sDel);
        if (!deleted) {
            job.AddLogLine(2, place.kindNotDeleted, place.notDeleted + shown + u": " + sDel + u"\n");
            continue;
        }
        job.AddLogLine(2, place.kindDeleted, place.deleted + shown + u"\n");
        if (!KrRemoveEmptiedFolders(ParentOf(rec.m_sStoredPath), map, kind, pFS, job, side, eErr, sErr))
            return false;
    }
    return KrSaveKeptDB(job, side, pFS, kind, eErr, sErr);
}

bool KrCleanupHistory(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr) {
    return KrCleanupKept(job, side, pFS, KrKeptKind::History, eErr, sErr);
}

bool KrCleanupRecycled(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr) {
    return KrCleanupKept(job, side, pFS, KrKeptKind::Recycled, eErr, sErr);
}

bool KrCleanupStateFolderLogs(CSyncJob& job, int side, KrFileSys* pFS, int days, DWORD& eErr,
                              CStringW& sErr) {
    const uint32_t logCut = KrCutOffTime(days);
    const uint32_t tempCut = KrCutOffTime(2);
    job.AddLogLine(3, kLogStateLogsStart,
                   u"Cleanup old logs in " + pFS->MakeTargetPath(u"/_krdata_") + u"\n");
    CNerList<NerFileInfo> items;
    CStringW sList;
    if (!pFS->ListDir(u"/_krdata_", items, eErr, sList)) {
        sErr = u"cleaning up logs: " + sList;
        return false;
    }
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& info = items.GetNext(pos);
        if (info.m_bFolder || info.m_bLink || !info.m_bFile)
            continue;
        int kind;
        uint32_t cut;
        bool whatAge = false;
        // The order of these tests decides. A copy temporary whose suffix is ".log" is met by the
        // first one and keeps to the age of logs. An old destination ends in ".old", so no branch
        // takes it and it stays, like every other name that is not listed.
        if (EndsWithExact(info.m_sName, u".log")) {
            kind = kLogStateLogDeleted;
            cut = logCut;
        } else if (KrIsCopyTempName(info.m_sName) && !KrIsOldDestinationName(info.m_sName)) {
            // A copy's temporary that outlived the sync is a cut run's (or this run's failed
            // copy's): the sync's own are placed by now, and its lock kept every other run's
            // copies out. Whatever its time (a copy to a server gets its source's time before
            // its rename), it goes now, not a day later.
            kind = kLogStateTempDeleted;
            // This only gives the variable a value; whatAge skips the comparison of times.
            cut = 0;
            whatAge = true;
        } else if (EndsWithExact(info.m_sName, u".tmp") || EndsWithExact(info.m_sName, u"._krtmp")) {
            kind = kLogStateTempDeleted;
            cut = tempCut;
        } else {
            continue;
        }
        if (!whatAge && info.m_nModTime >= cut)
            continue;
        const CStringW path = u"/_krdata_/" + info.m_sName;
        DWORD eDel = 0;
        CStringW sDel;
        if (pFS->DeleteFile(path, eDel, sDel))
            job.AddLogLine(3, kind, u"Delete log file " + pFS->MakeTargetPath(path) + u"\n");
    }
    (void)side;
    return true;
}

void KrRemoveDeadRunTemporaries(CSyncJob& job, int side, KrFileSys* pFS) {
    CNerList<NerFileInfo> items;
    DWORD e = 0;
    CStringW t;
    // A missing file system or a folder that cannot be listed is no error here: nothing is removed
    // and the caller is not told.
    if (pFS == nullptr || !pFS->ListDir(u"/_krdata_", items, e, t))
        return;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& info = items.GetNext(pos);
        if (info.m_bFolder || info.m_bLink || !info.m_bFile || !KrIsCopyTempName(info.m_sName) ||
            KrIsOldDestinationName(info.m_sName))
            continue;
        const CStringW path = u"/_krdata_/" + info.m_sName;
        if (pFS->DeleteFile(path, e, t))
            job.AddLogLine(3, kLogStateTempDeleted,
                           KrSideLetter(side) + u": Delete temp file of a run that was cut short " +
                               pFS->MakeTargetPath(path) + u"\n");
    }
}

// The parts do not depend on one another: when the clean-up of one kind of kept files fails, it is
// logged and the rest still runs. Each kind is cleaned only when its own option is set, while the
// logs are looked at whatever those options say.
void KrCleanupAfterSync(CSyncJob& job, int side, KrFileSys* pFS) {
    job.ReportProgress(95, u"Cleanup after Sync");
    DWORD eErr = 0;
    CStringW sErr;
    if (job.m_options.CleanupPreviousVersion && !KrCleanupRecycled(job, side, pFS, eErr, sErr))
        job.AddLogLine(1, kLogCannotRecycleSaved, u"Cannot Recycle: " + sErr + u"\n");
    if (job.m_options.CleanupPastVersions && !KrCleanupHistory(job, side, pFS, eErr, sErr))
        job.AddLogLine(1, kLogCannotRecycleHistory, u"Cannot Recycle: " + sErr + u"\n");
    CStringW mirror;
    // A mirror folder that does not exist is passed over without a message, as it can hold no
    // logs.
    if (KrSideMirrorFolder(job, side, mirror, eErr, sErr) && NerPathExists(mirror)) {
        NerFileInfo info;
        CNerList<CStringW> deleted;
        KrCleanUpLogs(mirror, g_SyncLibOptions.m_nRetainLogsDays, 0, kNerCleanUpMaxDepth, info, deleted);
        for (POSITION pos = deleted.GetHeadPosition(); pos != nullptr;)
            job.AddLogLine(3, kLogMirrorLogDeleted, u"Deleted old log file " + deleted.GetNext(pos) + u"\n");
    }
    if (!KrSideHasNoKrData(job, side))
        KrCleanupStateFolderLogs(job, side, pFS, g_SyncLibOptions.m_nRetainLogsDays, eErr, sErr);
}

namespace {

// Deletes one database file and leaves the kept files it lists where they are. A side kept in the
// mirror folder needs no file system for this, so pFS may be null there; for the other kind a null
// pFS ends the call with nothing done and nothing logged.
void DeleteDatabaseFile(CSyncJob& job, int side, KrFileSys* pFS, KrKeptKind kind) {
    const bool history = kind == KrKeptKind::History;
    const char16_t* file = history ? u"/_history_db._kr" : u"/_recycled_db._kr";
    DWORD eErr = 0;
    CStringW sErr;
    CStringW shown;
    bool ok;
    const bool mirrorSide = KrSideHasNoKrData(job, side);
    if (mirrorSide) {
        CStringW mirror;
        ok = KrSideMirrorFolder(job, side, mirror, eErr, sErr);
        // The path is put together even when the mirror folder could not be told, because the
        // failure line below prints it; ok then keeps the deletion from running.
        shown = mirror + file;
        ok = ok && NerDeleteFile(shown, eErr, sErr);
    } else {
        if (pFS == nullptr)
            return;
        const CStringW path = CStringW(u"/_krdata_") + file;
        shown = pFS->MakeTargetPath(path);
        ok = pFS->DeleteFile(path, eErr, sErr);
    }
    if (!ok) {
        const int logKind = history ? (mirrorSide ? 14238 : 14249) : (mirrorSide ? 13892 : 13903);
        job.AddLogLine(0, logKind,
                       CStringW(history ? u"Cannot Delete History DB: " : u"Cannot Delete Recycled DB: ") +
                           shown + u": " + sErr + u"\n");
        return;
    }
    job.AddLogLine(3, history ? 14254 : 13908,
                   CStringW(history ? u"Deleted History DB at " : u"Deleted Recycled DB at ") + shown +
                       u"\n");
}

} // namespace

void KrDeleteHistoryDB(CSyncJob& job, int side, KrFileSys* pFS) {
    DeleteDatabaseFile(job, side, pFS, KrKeptKind::History);
}

void KrDeleteRecycledDB(CSyncJob& job, int side, KrFileSys* pFS) {
    DeleteDatabaseFile(job, side, pFS, KrKeptKind::Recycled);
}

} // namespace NER
