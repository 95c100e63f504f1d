/*
 * Loads and saves the databases of kept files, one for _history_ and one for _saved_ on each side
 * of a job, through shared functions that a kind switches between maps, flags, texts and file
 * names. Loading fills the side's map from the local mirror folder or, for a side with its own
 * _krdata_, from a downloaded temporary copy; without such a remote file it walks the folder of
 * kept files instead. Changes raise a flag beside the map. Saving works only while that flag is
 * set and clears it once the file is written.
 */
#include "synclib/engine/kept-files-db.h"

#include <atomic>

#include "krfilesys/core/KrWholeFile.h"
#include "platform/clock.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/sync-job.h"

namespace NER {

namespace {

// The texts and log kinds of one database.
struct DbPlace {
    const char16_t* file;   // "/_history_db._kr"
    const char16_t* loaded; // "Loaded History DB: "
    int kindLoadedMirror;
    int kindLoadedSide;
    const char16_t* tracking; // "Initializing _history folder tracking in the state: "
    int kindTracking;
    const char16_t* trackFailed; // "Cannot init History DB: "
    int kindTrackFailed;
    const char16_t* saved; // "Saved History DB: "
    int kindSaved;
};

// The two tables are filled by position, so their entries must stay in the order of the DbPlace
// fields.
const DbPlace kHistoryPlace = {u"/_history_db._kr",
                               u"Loaded History DB: ",
                               14031,
                               14061,
                               u"Initializing _history folder tracking in the state: ",
                               14079,
                               u"Cannot init History DB: ",
                               14084,
                               u"Saved History DB: ",
                               14207};
const DbPlace kRecycledPlace = {u"/_recycled_db._kr",
                                u"Load Recycled DB: ",
                                13703,
                                13733,
                                u"Initialize _saved_ folder tracking in the state: ",
                                13751,
                                u"Cannot init Recycled DB: ",
                                13756,
                                u"Save Recycled DB: ",
                                13862};

const DbPlace& PlaceOf(KrKeptKind kind) {
    return kind == KrKeptKind::History ? kHistoryPlace : kRecycledPlace;
}

const KrFolderCoords& Coords(const CSyncJob& job, int side) {
    return side == 0 ? job.m_options.Side1 : job.m_options.Side2;
}

// A fresh private file in the user's temporary folder, made exclusively.
bool MakeLocalTemp(CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return NerCreateTempFile(u"krdb", sPath, eErr, sErr);
}

// Tracks one folder of kept files; bHistory takes the stamp out of the source names.
bool TrackFolder(const CStringW& sRoot, const CStringW& sSubPath, bool bHistory, KrFileSys* pFS,
                 uint32_t tStart, KrRecycledItemMap& map, bool& bChanged, DWORD& eErr, CStringW& sErr) {
    CNerList<NerFileInfo> items;
    // A folder that cannot be listed ends its own call at once; the caller's loop notes the
    // failure and goes on with the next item.
    if (!pFS->ListDir(sRoot + sSubPath, items, eErr, sErr))
        return false;
    bool ok = true;
    DWORD eSub = 0;
    CStringW sSub;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& info = items.GetNext(pos);
        const CStringW path = sSubPath + u"/" + info.m_sName;
        // A link to a folder is recorded as an item and not entered, which keeps the walk from
        // following links in a circle. Real folders get no record of their own.
        if (info.m_bFolder && !info.m_bLink) {
            if (!TrackFolder(sRoot, path, bHistory, pFS, tStart, map, bChanged, eSub, sSub))
                ok = false;
            continue;
        }
        // This creates the record or overwrites one already held for the path. Paths are relative
        // to the folder of kept files, so they start with a slash and leave sRoot out.
        KrRecycledItemInfo& rec = map[path];
        rec.m_sStoredPath = path;
        rec.m_sSourcePath = bHistory ? KrStripVersionStamp(info.m_sName) : path;
        rec.m_time = tStart;
        rec.m_bRemoved = false;
        bChanged = true;
    }
    // When several subfolders fail, the last one's code and text are reported; what the others
    // yielded stays in the map.
    if (!ok) {
        eErr = eSub;
        sErr = sSub;
    }
    return ok;
}

} // namespace

const char16_t* KrKeptFolderName(KrKeptKind kind) {
    return kind == KrKeptKind::History ? u"/_history_" : u"/_saved_";
}

KrRecycledItemMap& KrKeptMap(CSyncJob& job, int side, KrKeptKind kind) {
    return kind == KrKeptKind::History ? job.m_sides[side].m_history : job.m_sides[side].m_recycled;
}

bool& KrKeptChanged(CSyncJob& job, int side, KrKeptKind kind) {
    return kind == KrKeptKind::History ? job.m_sides[side].m_bHistoryChanged
                                       : job.m_sides[side].m_bRecycledChanged;
}

// Only picks the lock; the load and save functions below do not take it.
CNerCriticalSection& KrKeptLock(CSyncJob& job, int side, KrKeptKind kind) {
    return kind == KrKeptKind::History ? job.m_sides[side].m_csHistory : job.m_sides[side].m_csRecycled;
}

bool KrSideHasNoKrData(const CSyncJob& job, int side) {
    return Coords(job, side).m_Eff_Opts.bNoKrData;
}

// A folder already set on the side wins. Otherwise it is worked out anew, and the result is not
// stored on the side here.
bool KrSideMirrorFolder(const CSyncJob& job, int side, CStringW& sFolder, DWORD& eErr, CStringW& sErr) {
    if (!job.m_sides[side].m_sMirrorFolder.IsEmpty()) {
        sFolder = job.m_sides[side].m_sMirrorFolder;
        return true;
    }
    return KrGetMirrorFolder(&job, side, CStringW(), sFolder, eErr, sErr);
}

// These codes make loading give up when the folder of kept files cannot be checked; other codes
// there count as having no such folder.
bool KrIsUnreachableCode(DWORD eErr) {
    return eErr == 4 || eErr == 5 || eErr == 10 || eErr == 11 || eErr == 13 || eErr == 14;
}

namespace {
std::atomic<int64_t (*)()> g_pfnKeptNow{nullptr};
} // namespace

int64_t KrKeptFilesNow() {
    // The pointer is read once into a local, so a change by another thread cannot come between the
    // null test and the call.
    int64_t (*fn)() = g_pfnKeptNow.load();
    return fn != nullptr ? fn() : NerPlatformNow();
}

void KrSetKeptFilesClock(int64_t (*pfnNow)()) {
    g_pfnKeptNow.store(pfnNow);
}

uint32_t KrCutOffTime(int days) {
    const int64_t now = KrKeptFilesNow();
    // The day count is widened before multiplying, since 86400 times more than 24855 days
    // overflows 32 bits. 15 days give 1296000 seconds before now; zero or negative days give now
    // itself.
    return static_cast<uint32_t>(days > 0 ? now - static_cast<int64_t>(days) * 86400 : now);
}

// Removes a 17-character stamp placed just before the extension: notes_aaaa-bbbb-cccccc.txt has a
// base of 22 characters, so at is 5, the marks sit at 5, 10 and 15, and the result is notes.txt.
// Only those three marks are checked, not the characters between them. A name without a stamp
// gives an empty text, not the name unchanged.
CStringW KrStripVersionStamp(const CStringW& sName) {
    const int dot = sName.ReverseFind(u'.');
    const CStringW base = dot >= 0 ? sName.Left(dot) : sName;
    const CStringW ext = dot >= 0 ? sName.Mid(dot) : CStringW();
    const int n = base.GetLength();
    // A shorter base would make the stamp's position negative.
    if (n < 17)
        return CStringW();
    const int at = n - 17;
    if (base[at] != u'_' || base[at + 5] != u'-' || base[at + 10] != u'-')
        return CStringW();
    return base.Left(at) + ext;
}

bool KrTrackHistoryFolder(const CStringW& sSubPath, KrFileSys* pFS, uint32_t tStart, KrRecycledItemMap& map,
                          bool& bChanged, DWORD& eErr, CStringW& sErr) {
    return TrackFolder(u"/_krdata_/_history_", sSubPath, true, pFS, tStart, map, bChanged, eErr, sErr);
}

bool KrTrackSavedFolder(const CStringW& sSubPath, KrFileSys* pFS, uint32_t tStart, KrRecycledItemMap& map,
                        bool& bChanged, DWORD& eErr, CStringW& sErr) {
    return TrackFolder(u"/_krdata_/_saved_", sSubPath, false, pFS, tStart, map, bChanged, eErr, sErr);
}

bool KrLoadKeptDB(CSyncJob& job, int side, KrFileSys* pFS, KrKeptKind kind, DWORD& eErr, CStringW& sErr) {
    KrRecycledItemMap& map = KrKeptMap(job, side, kind);
    // A filled map counts as loaded and may hold changes not yet saved, which a reload could
    // overwrite. An empty one cannot be told from one never loaded and is looked up again.
    if (!map.IsEmpty())
        return true;
    const DbPlace& place = PlaceOf(kind);

    // This branch uses local files alone, so pFS may be null here.
    if (KrSideHasNoKrData(job, side)) {
        CStringW mirror;
        if (!KrSideMirrorFolder(job, side, mirror, eErr, sErr))
            return false;
        const CStringW path = mirror + place.file;
        NerFileInfo info;
        DWORD eInfo = 0;
        CStringW sInfo;
        if (!NerGetFileInfo(path, info, eInfo, sInfo)) {
            // Code 17 is taken as a database that does not exist yet: success with an empty map.
            // Unlike the remote case, no folder is walked to fill it.
            if (eInfo == 17)
                return true;
            eErr = eInfo;
            sErr = sInfo;
            return false;
        }
        if (!KrRecycledDB::Load(map, path, eErr, sErr)) {
            // A broken copy goes, so that the next run starts a fresh database.
            map.RemoveAll();
            NerDeleteFileQuiet(path);
            return false;
        }
        job.AddLogLine(3, place.kindLoadedMirror, place.loaded + path + u"\n");
        return true;
    }

    if (pFS == nullptr) {
        eErr = 6;
        sErr = u"not connected";
        return false;
    }
    const CStringW remote = CStringW(u"/_krdata_") + place.file;
    NerFileInfo info;
    DWORD eInfo = 0;
    CStringW sInfo;
    if (pFS->GetInfo(remote, info, eInfo, sInfo)) {
        CStringW local;
        if (!MakeLocalTemp(local, eErr, sErr))
            return false;
        bool ok = KrDownloadFileToFile(pFS, remote, local, info.m_nSize, eErr, sErr) &&
                  KrRecycledDB::Load(map, local, eErr, sErr);
        // The temporary copy goes before the result is tested, so it is removed on failure too.
        NerDeleteFileQuiet(local);
        if (!ok) {
            // Entries left from a failed load would make the next call take the map as loaded.
            map.RemoveAll();
            return false;
        }
        job.AddLogLine(3, place.kindLoadedSide, place.loaded + pFS->MakeTargetPath(remote) + u"\n");
        return true;
    }
    // Only code 17 leads on to building the map from the folder. Doing that after another failure
    // could put a rebuilt map in place of a database that still exists.
    if (eInfo != 17) {
        eErr = eInfo;
        sErr = sInfo;
        return false;
    }

    const CStringW folder = CStringW(u"/_krdata_") + KrKeptFolderName(kind);
    bool bFolder = false;
    DWORD eFolder = 0;
    CStringW sFolder;
    if (!pFS->IsFolder(folder, bFolder, eFolder, sFolder)) {
        if (KrIsUnreachableCode(eFolder)) {
            eErr = eFolder;
            sErr = sFolder;
            return false;
        }
        return true;
    }
    if (!bFolder)
        return true;

    const int days = kind == KrKeptKind::History ? job.m_options.SaveDaysPastVersions
                                                 : job.m_options.SaveDaysPreviousVersion;
    // Found items get half the keeping period as their age: 30 days give 30 / 2 = 15 days back.
    // Integer division turns 1 day into 0, which KrCutOffTime answers with the present time.
    const uint32_t tStart = KrCutOffTime(days / 2);
    CStringW when;
    NerFormatTime(tStart, when, u"%Y-%m-%d %H:%M:%S");
    job.AddLogLine(3, place.kindTracking,
                   place.tracking + pFS->MakeTargetPath(remote) + u", set to: " + when + u"\n");
    bool& changed = KrKeptChanged(job, side, kind);
    DWORD eTrack = 0;
    CStringW sTrack;
    const bool tracked = kind == KrKeptKind::History
                             ? KrTrackHistoryFolder(CStringW(), pFS, tStart, map, changed, eTrack, sTrack)
                             : KrTrackSavedFolder(CStringW(), pFS, tStart, map, changed, eTrack, sTrack);
    // Failed tracking is logged but does not fail the load. Entries found before the failure stay
    // in the map, and the changed flag they raised has them saved later.
    if (!tracked)
        job.AddLogLine(2, place.kindTrackFailed, place.trackFailed + sTrack + u"\n");
    return true;
}

bool KrLoadHistoryDB(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr) {
    return KrLoadKeptDB(job, side, pFS, KrKeptKind::History, eErr, sErr);
}

bool KrLoadRecycledDB(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr) {
    return KrLoadKeptDB(job, side, pFS, KrKeptKind::Recycled, eErr, sErr);
}

bool KrSaveKeptDB(CSyncJob& job, int side, KrFileSys* pFS, KrKeptKind kind, DWORD& eErr, CStringW& sErr) {
    bool& changed = KrKeptChanged(job, side, kind);
    // This comes before the connection test, so an unchanged database saves successfully even with
    // a null pFS.
    if (!changed)
        return true;
    const DbPlace& place = PlaceOf(kind);
    const KrRecycledItemMap& map = KrKeptMap(job, side, kind);
    CStringW shown;
    if (KrSideHasNoKrData(job, side)) {
        CStringW mirror;
        if (!KrSideMirrorFolder(job, side, mirror, eErr, sErr))
            return false;
        if (!NerCreateFolderPath(mirror, kNerAttrUnixMode | 0755, eErr, sErr))
            return false;
        shown = mirror + place.file;
        // A partly written file is deleted so that the next load does not meet it. The map and the
        // flag stay as they are, so a later save can try again.
        if (!KrRecycledDB::Save(map, shown, eErr, sErr)) {
            NerDeleteFileQuiet(shown);
            return false;
        }
    } else {
        if (pFS == nullptr) {
            eErr = 6;
            sErr = u"not connected";
            return false;
        }
        CStringW local;
        if (!MakeLocalTemp(local, eErr, sErr))
            return false;
        const CStringW remote = CStringW(u"/_krdata_") + place.file;
        // The upload starts only after the local file is written in full, so a failed local write
        // leaves the remote database as it was.
        const bool ok = KrRecycledDB::Save(map, local, eErr, sErr) &&
                        KrUploadFileFromFile(pFS, remote, local, eErr, sErr);
        NerDeleteFileQuiet(local);
        if (!ok)
            return false;
        shown = pFS->MakeTargetPath(remote);
    }
    job.AddLogLine(3, place.kindSaved, place.saved + shown + u"\n");
    // Reached only when the file is in place; each earlier failure returns with the flag still
    // set.
    changed = false;
    return true;
}

bool KrSaveHistoryDB(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr) {
    return KrSaveKeptDB(job, side, pFS, KrKeptKind::History, eErr, sErr);
}

bool KrSaveRecycledDB(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr) {
    return KrSaveKeptDB(job, side, pFS, KrKeptKind::Recycled, eErr, sErr);
}

} // namespace NER
