#include "synclib/engine/cut-copies.h"

#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"
#include "synclib/engine/exec-nodes.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/state-cleanup.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

namespace {

enum CutCopyLogKind : int {
    kLogPutBack = 17301,
    kLogPutBackFailed,
};

constexpr int kPropTempBeside = 48;
constexpr const char16_t* kStateFolder = u"/_krdata_";
// "_" 4 digits "-" 4 digits "-" 6 digits: the stamp a version name carries (kept-files.h).
constexpr int kStampLength = 17;

// The kept file is the file the saved state recorded: a rename keeps its time and size.
bool IsTheSavedFile(const NerFileInfo& info, const KrSyncSideItem& saved) {
    if (!info.m_bFile || info.m_bLink || info.m_bFolder || info.m_nSize < 0)
        return false;
    if (static_cast<uint64_t>(info.m_nSize) != saved.GetSize() || info.m_nModTime != saved.m_modTime)
        return false;
    return saved.m_modNs == kNerNoSubsecond || info.m_nModTimeNs == kNerNoSubsecond ||
           info.m_nModTimeNs == saved.m_modNs;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Whether name is the file name sLeaf with a version stamp inserted before its extension.
bool IsVersionOf(const CStringW& name, const CStringW& sLeaf) {
    if (name.GetLength() != sLeaf.GetLength() + kStampLength)
        return false;
    const int dot = sLeaf.ReverseFind(u'.');
    const int at = dot >= 0 ? dot : sLeaf.GetLength();
    if (name.Left(at) != sLeaf.Left(at) || name.Mid(at + kStampLength) != sLeaf.Mid(at))
        return false;
    const CStringW stamp = name.Mid(at, kStampLength);
    for (int i = 0; i < kStampLength; ++i) {
        const bool sep = i == 0 || i == 5 || i == 10;
        if (sep ? stamp[i] != (i == 0 ? u'_' : u'-') : !IsDigit(stamp[i]))
            return false;
    }
    return true;
}

// Where the old file of the side's item at sPath waits, when it is the saved state's file and a
// copy to sPath (or to sTarget, the name the copy was giving it) was cut: aside under the copy's
// temporary name with ".old", in the recycled files, or the newest such version in the history.
bool FindKeptFile(CSyncJob& job, KrFileSys* pFS, int side, const KrCutCopies& cut, const CStringW& sPath,
                  const CStringW& sTarget, const KrSyncSideItem& saved, CStringW& sKept) {
    // The saved state's file waits at the place.
    auto keptAt = [&](const CStringW& place) {
        NerFileInfo info;
        DWORD e = 0;
        CStringW t;
        if (!pFS->GetInfo(place, info, e, t) || !IsTheSavedFile(info, saved))
            return false;
        sKept = place;
        return true;
    };
    bool cutHere = false;
    for (const CStringW& target : {sPath, sTarget}) {
        if (target.IsEmpty())
            continue;
        CStringW temp;
        NerGetFileName(temp, KrCopyTempPath(job, side, pFS, target));
        const CStringW aside = KrOldDestinationName(temp);
        if (cut.m_names.Lookup(aside) != nullptr && keptAt(CStringW(kStateFolder) + u"/" + aside))
            return true;
        cutHere = cutHere || cut.m_names.Lookup(temp) != nullptr;
    }
    if (!cutHere)
        return false;
    const CJobOptions& opts = job.m_options;
    if (opts.SavePreviousVersion && keptAt(CStringW(kStateFolder) + u"/_saved_" + sPath))
        return true;
    if (opts.SavePastVersions) {
        CStringW parent, leaf;
        NerGetParentPath(parent, sPath);
        NerGetFileName(leaf, sPath);
        const CStringW folder = CStringW(kStateFolder) + u"/_history_" + parent;
        CNerList<NerFileInfo> versions;
        DWORD e = 0;
        CStringW t;
        if (!pFS->ListDir(folder, versions, e, t))
            return false;
        CStringW newest;
        for (POSITION pos = versions.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& info = versions.GetNext(pos);
            // The stamps sort as their times do.
            if (IsVersionOf(info.m_sName, leaf) && IsTheSavedFile(info, saved) &&
                (newest.IsEmpty() || info.m_sName.Compare(newest) > 0))
                newest = info.m_sName;
        }
        if (!newest.IsEmpty()) {
            sKept = folder + u"/" + newest;
            return true;
        }
    }
    return false;
}

// Lists the side's "/_krdata_" for the names of copy temporaries and old destinations. A side
// whose store writes its temporaries beside their destinations has none there; a listing that
// fails leaves the set empty (the side is scanned as before).
void FindCutCopies(CSyncJob& job, int side, KrFileSys* pFS, KrCutCopies& cut) {
    cut.m_bLooked = true;
    if (KrSideHasNoKrData(job, side) || pFS->GetFSpropBool(kPropTempBeside))
        return;
    CNerList<NerFileInfo> items;
    DWORD e = 0;
    CStringW t;
    if (!pFS->ListDir(kStateFolder, items, e, t))
        return;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& info = items.GetNext(pos);
        // Not the whole-file writer's own temporary of one, which begins with a dot.
        if (info.m_bFile && !info.m_bFolder && !info.m_bLink && KrIsCopyTempName(info.m_sName) &&
            info.m_sName[0] != u'.')
            cut.m_names[info.m_sName] = true;
    }
}

} // namespace

void KrPutBackCutCopies(CSyncJob& job, int side, KrFileSys* pFS, KrCutCopies& cut, KrSyncTreeNode* folderItem,
                        const CStringW& sFolder, KrFolderListing& putBack) {
    if (folderItem == nullptr || pFS == nullptr || (cut.m_bLooked && cut.m_names.IsEmpty()))
        return;
    for (KrSyncTreeNode* child = folderItem->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        const KrSyncNodeData& d = child->m_data;
        const KrSyncSideItem& saved = d.m_saved[side];
        if (d.m_cur[side].IsFilled() || !saved.IsPresentItem() || !saved.IsFile() || saved.IsLink() ||
            saved.IsFolder())
            continue;
        if (!cut.m_bLooked)
            FindCutCopies(job, side, pFS, cut);
        if (cut.m_names.IsEmpty())
            return;
        const CStringW name = KrItemSideName(child, side, true);
        const CStringW path = sFolder + u"/" + name;
        // The name the cut copy was giving the file where the other side spells it otherwise.
        const KrSyncSideItem& other = d.m_cur[1 - side];
        const CStringW otherName =
            other.IsPresentItem() ? KrItemSideName(child, 1 - side, false) : CStringW();
        const CStringW target =
            otherName.IsEmpty() || otherName == name ? CStringW() : sFolder + u"/" + otherName;
        CStringW kept;
        if (!FindKeptFile(job, pFS, side, cut, path, target, saved, kept))
            continue;
        // The analysis found no other run's lock on the side: nothing else renames here now. A
        // name that has come to stand meanwhile is never replaced.
        bool atomic = false;
        DWORD e = 0;
        CStringW t;
        NerFileInfo info;
        if (!pFS->MoveFileNoReplace(kept, path, atomic, e, t) || !pFS->GetInfo(path, info, e, t)) {
            job.AddLogLine(1, kLogPutBackFailed,
                           u"Cannot put back " + pFS->MakeTargetPath(path) + u" from " +
                               pFS->MakeTargetPath(kept) +
                               u", where a run that was cut short had moved it to replace it: " + t + u"\n");
            continue;
        }
        info.m_sName = name;
        putBack.AddTail(info);
        job.AddLogLine(1, kLogPutBack,
                       u"Put back " + pFS->MakeTargetPath(path) + u" from " + pFS->MakeTargetPath(kept) +
                           u", where a run that was cut short had moved it to replace it\n");
    }
}

} // namespace NER
