#include "synclib/engine/scan.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/filter-passes.h"
#include "synclib/engine/folder-lock.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/packed-listing.h"
#include "synclib/engine/scan-read-ahead.h"
#include "synclib/engine/side-device.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/sync-texts.h"
#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/core/KrWholeFile.h"

namespace NER {

namespace {

constexpr const char* kSource = "scan";

enum ScanLogKind : int {
    kLogTrusted = 7601,
    kLogNotScanned,
    kLogStateChanged,
    kLogStats,
    kLogEmptyName,
    kLogTempDeleted,
    kLogCannotRead,
};

// The temporary file a whole-file write makes beside its target before it renames it into
// place: ".<name>.tmp-" and 16 hexadecimal digits, or ".krtmp-" and 16 digits for the local file
// system's uploads and copies. One that a killed run left behind holds a partial copy: it is
// nobody's file to synchronise.
bool HasHexTail(const CStringW& name, int at) {
    for (int i = at; i < name.GetLength(); ++i) {
        const char16_t c = name[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

bool IsWriterTemporary(const CStringW& name) {
    constexpr int kDigits = 16;
    if (name.GetLength() == 7 + kDigits && name.Left(7) == u".krtmp-")
        return HasHexTail(name, 7);
    const int at = name.GetLength() - kDigits - 5;
    if (at < 2 || name[0] != u'.' || name.Mid(at, 5) != u".tmp-")
        return false;
    return HasHexTail(name, at + 5);
}

constexpr int kMaxScanDepth = 100;

bool IsStateFolderName(std::u16string_view name) {
    return name.size() == 8 && CStringW(name.data(), 8).CompareNoCase(u"_krdata_") == 0;
}

// The folder's path, "/" and the name, written into path: in the block path holds alone when it
// has the room, so that the scan of a folder makes one block for the paths of all its entries.
void JoinNameInto(const CStringW& sFolder, const CStringW& sName, CStringW& path) {
    const int a = sFolder.GetLength();
    const int b = sName.GetLength();
    char16_t* w = path.GetBuffer(a + 1 + b);
    if (w == nullptr) {
        path = sFolder + u"/" + sName;
        return;
    }
    std::copy_n(sFolder.GetString(), a, w);
    w[a] = u'/';
    std::copy_n(sName.GetString(), b, w + a + 1);
    path.ReleaseBuffer(a + 1 + b);
}

CStringW JoinName(const CStringW& sFolder, const CStringW& sName) {
    CStringW path;
    JoinNameInto(sFolder, sName, path);
    return path;
}

const KrFolderOptions& SideOpts(const CSyncJob& job, int side) {
    return (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts;
}

bool StopRequested(CSyncJob& job, DWORD& eErr, CStringW& sErr) {
    return job.GetProgress()->CheckStop(eErr, sErr);
}

bool EndsScan(CSyncJob& job, DWORD e) {
    if (e == 4 || NerIsFatalCopyError(e))
        return true;
    const KrJobGuards& guards = KrGuardsOf(job);
    return guards.m_bBlocked.load() || guards.m_bCorruptState.load();
}

void Report(CSyncJob& job, KrScanState& state, const CStringW& printable) {
    const uint32_t now = job.GetProgress()->GetTickMs();
    if (!state.m_bReported || now - state.m_nLastReportTick >= 1000) {
        const int percent =
            state.m_nFoldersExpected > 0
                ? static_cast<int>(std::min<uint64_t>(100, uint64_t(state.m_nFoldersScanned) * 100 /
                                                               state.m_nFoldersExpected))
                : static_cast<int>(state.m_nFoldersScanned % 100);
        job.SetProgressPercent(percent, CLocalizedString::LookupFormat1(Str_Status_Scanning, printable),
                               true);
        state.m_nLastReportTick = now;
        state.m_bReported = true;
    }
}

// Listings read ahead before this state root was locked are of no use once its state file was
// written since they began: another run may have changed the folders under them. The folders
// from here on are listed by the scan itself.
void DropStaleReadAhead(CSyncJob& job, int side, const CStringW& sFolder) {
    KrScanReadAhead* ahead = KrScanReadAheadOf(job, side);
    if (ahead == nullptr)
        return;
    const NerFileInfo status = KrRecordedStateStatus(job, side, sFolder);
    if (status.m_bFile && static_cast<int64_t>(status.m_nModTime) + 1 >= ahead->StartedAt())
        KrEndScanReadAhead(job, side);
}

bool NoTimeShifts(CSyncJob&, CSyncMainWorker&, KrSyncTreeNode*, int, DWORD&, CStringW&) {
    return true;
}

} // namespace

KrDetectTimeShiftsFn g_pfnKrDetectTimeShifts = NoTimeShifts;

CStringW KrEmptiedSideText(const CStringW& sRoot, uint32_t nItems, const CSyncJobSide& facts) {
    KrStateScanAddTexts();
    CStringW count;
    count.Format(u"%u", nItems);
    const char16_t* what = facts.m_bRootMissing ? u"it is missing"
                           : facts.m_bRootEmpty ? u"it holds nothing besides _krdata_"
                                                : u"it lost its _krdata_";
    return CLocalizedString::LookupFormat3(Str_Msg_SideLooksUnmounted, sRoot, count, CStringW(what));
}

bool KrCheckEmptiedSides(const CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr) {
    const KrSyncTreeNode* root = job.GetTree();
    if (root == nullptr)
        return true;
    for (int side = 0; side < 2; ++side) {
        const CSyncJobSide& facts = job.m_sides[side];
        KrFileSys* pFS = ctx.GetFS(side);
        if (!facts.m_bRootListed || pFS == nullptr)
            continue;
        // A side whose state folder went with its files: its own state says nothing any more,
        // while the other side's still lists what was synchronised with it. A side without a
        // state folder keeps its state in the profile, which its own test looks at. A side whose
        // state this job never saved (a first sync cut short before the side's turn) lost
        // nothing: it is synchronised as the first sync would have.
        const bool lost = !SideOpts(job, side).bNoKrData && facts.m_nRootState == KrRootState::NoFile &&
                          KrSideStateWasSaved(job, side);
        if (!facts.m_bRootEmpty && !lost)
            continue;
        // An empty side this job never synchronised (it has no state of its own, and the job
        // never saved one) is a new side, not an emptied one: what the other side's state lists
        // may have been synchronised there by another job that shares that folder.
        if (!lost && facts.m_nRootState != KrRootState::Read && !KrSideStateWasSaved(job, side))
            continue;
        const uint32_t synced = KrCountSavedPresent(root, 1 - side);
        if (synced > kKrEmptiedSideLimit)
            return NerFail(eErr, sErr, 6, KrEmptiedSideText(pFS->MakeTargetPath(CStringW()), synced, facts));
    }
    return true;
}

bool KrScanFolderBuildTree(CSyncJob& job, KrScanState& state, int side, CNerArray<KrFileSysPtr>& fs,
                           const CStringW& sFolder, KrSyncTreeNode* folderItem, const CJobFilters& filters,
                           bool bFull, bool bLock, bool bParentExcluded, int depth, bool bDescendIntoExcluded,
                           uint32_t& nStateFilesRead, bool& bStateRead, DWORD& eErr, CStringW& sErr) {
    KrStateScanAddTexts();
    KrFileSys* pFS = fs.GetCount() > static_cast<size_t>(side) ? fs.GetAt(side).Get() : nullptr;
    if (pFS == nullptr)
        return NerFail(eErr, sErr, 6, u"no file system mounted");
    const CStringW printable = pFS->MakeFullPath(sFolder);
    if (StopRequested(job, eErr, sErr))
        return false;
    Report(job, state, printable);
    ++state.m_nFoldersScanned;
    // The folder stays in the tree as an error item and the scan goes on with the rest, so the
    // text says what is left out rather than that the analysis stops.
    if (depth >= kMaxScanDepth)
        return NerFail(eErr, sErr, 6,
                       u"Folders go more than 100 levels deep, so your folder tree may have loops in it. "
                       u"This folder and the folders below it are not scanned.");
    const bool noKrData = SideOpts(job, side).bNoKrData;
    KrSyncTreeNode* root = job.GetTree();

    if (sFolder.IsEmpty() && bFull) {
        if (bLock && !KrCheckFolderLock(job, side, pFS, root, sFolder, eErr, sErr))
            return false;
        if (!KrReadStateFile(job, side, fs, sFolder, nStateFilesRead, eErr, sErr))
            return false;
        bStateRead = true;
        DropStaleReadAhead(job, side, sFolder);
        uint32_t expected = 0;
        KrCountSavedFolders(root, expected);
        state.m_nFoldersExpected = expected;
        CStringW text;
        text.Format(u"Expecting %d folders", static_cast<int>(expected));
        const int percent = expected > 0
                                ? static_cast<int>(uint64_t(state.m_nFoldersScanned) * 100 / expected)
                                : static_cast<int>(state.m_nFoldersScanned % 100);
        job.SetProgressPercent(std::min(percent, 100), text, true);
    } else if (!sFolder.IsEmpty() && noKrData) {
        const uint32_t before = nStateFilesRead;
        if (!KrReadStateFile(job, side, fs, sFolder, nStateFilesRead, eErr, sErr))
            return false;
        if (nStateFilesRead > before) {
            DropStaleReadAhead(job, side, sFolder);
            CStringW lookupErr;
            if (KrSyncTreeNode* node = KrLookupSidePath(root, sFolder, state.m_rules, lookupErr)) {
                node->m_data.m_SideData[side].SetWordBit(KrSideMarks::EMBEDDED_STATE, true);
                node->m_data.m_SideData[side].SetWordBit(KrSideMarks::STATE_ROOT, false);
            }
        }
    }

    if (folderItem == nullptr) {
        if (sFolder.IsEmpty()) {
            folderItem = root;
        } else {
            CStringW lookupErr;
            folderItem = KrLookupSidePath(root, sFolder, state.m_rules, lookupErr);
            if (folderItem == nullptr) {
                NerAssertReport(kSource, 201, 0, u"pFolderItem", 1);
                return NerFail(eErr, sErr, 6, u"KrScanFolderBuildTree cannot resolve parent " + sFolder);
            }
        }
    }
    folderItem->m_data.m_marks = static_cast<BYTE>(folderItem->m_data.m_marks | KR_MARK_LISTED);

    // A listing read ahead on the side's second connection stands for the scan's own.
    std::unique_ptr<KrPackedListing> owned;
    DWORD eList = 0;
    CStringW sList;
    int ahead = 0;
    if (KrScanReadAhead* pAhead = bFull ? KrScanReadAheadOf(job, side) : nullptr) {
        ahead = pAhead->Take(
            sFolder, owned, [&job](DWORD& e, CStringW& t) { return StopRequested(job, e, t); }, eList, sList);
        if (ahead < 0)
            return NerFail(eErr, sErr, eList, sList);
    }
    bool listed = ahead > 0;
    if (ahead == 0) {
        owned = std::make_unique<KrPackedListing>();
        listed = pFS->ListDirTo(sFolder, *owned, eList, sList);
        owned->Seal();
    }
    const KrPackedListing& listing = *owned;
    // A side that comes back empty while its saved state lists its files is taken for an
    // unmounted or wiped folder, never for a wish to delete everything on the other side. What
    // the root held is kept for the same test against the other side's saved state, once both
    // sides are in (KrCheckEmptiedSides).
    if (sFolder.IsEmpty() && bFull) {
        bool onlyState = listed;
        for (size_t i = 0; onlyState && i < listing.GetCount(); ++i) {
            const std::u16string_view name = listing.Name(i);
            onlyState = name.empty() || KrListedNameOrder(name, u".") == 0 ||
                        KrListedNameOrder(name, u"..") == 0 || IsStateFolderName(name);
        }
        const bool missing = !listed && eList == kNerErrKindNotFound;
        CSyncJobSide& facts = job.m_sides[side];
        facts.m_bRootListed = listed || missing;
        facts.m_bRootEmpty = onlyState || missing;
        facts.m_bRootMissing = missing;
        // The saved items are counted, a walk of the whole tree, only for a root found empty.
        if (facts.m_bRootEmpty) {
            const uint32_t saved = KrCountSavedPresent(root, side);
            if (saved > kKrEmptiedSideLimit)
                return NerFail(eErr, sErr, 6, KrEmptiedSideText(pFS->MakeTargetPath(sFolder), saved, facts));
        }
    }
    if (!listed)
        return NerFail(eErr, sErr, eList, sList);

    // Name order, code unit by code unit; of two entries with one name the later stays.
    const std::vector<uint32_t> entries = listing.NameOrderIndex();
    NerFileInfo entry;

    CNerList<KrSubfolder> subfolders;
    const uint32_t tooOld = static_cast<uint32_t>(NerPlatformNow() - 86400);
    // The filters are read for this folder once; its subfolders, scanned after its entries, read
    // their own.
    std::unique_ptr<KrFolderFilters> folderFilters;
    if (KrFiltersMayExclude(filters))
        folderFilters = std::make_unique<KrFolderFilters>(filters, KrSyncNodePath(folderItem), false, !bFull);
    struct FolderFiltersScope {
        KrScanState& m_state;
        FolderFiltersScope(KrScanState& state, const KrFolderFilters* pFilters, const KrSyncTreeNode* pFolder)
            : m_state(state) {
            state.m_pFolderFilters = pFilters;
            state.m_pFilteredFolder = pFilters != nullptr ? pFolder : nullptr;
        }
        ~FolderFiltersScope() { Clear(); }
        void Clear() {
            m_state.m_pFolderFilters = nullptr;
            m_state.m_pFilteredFolder = nullptr;
        }
    } filtersScope(state, folderFilters.get(), folderItem);
    CStringW path;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::u16string_view name = listing.Name(entries[i]);
        if (i + 1 < entries.size() && KrListedNameOrder(listing.Name(entries[i + 1]), name) == 0)
            continue;
        if (KrListedNameOrder(name, u".") == 0 || KrListedNameOrder(name, u"..") == 0)
            continue;
        if (name.empty()) {
            job.AddLogLine(1, kLogEmptyName, u"File with empty name\n");
            continue;
        }
        listing.Get(entries[i], entry);
        JoinNameInto(sFolder, entry.m_sName, path);
        if (StopRequested(job, eErr, sErr))
            return false;
        if (path.EndsWithNoCase(u"._krtmp")) {
            if (entry.m_nModTime < tooOld) {
                DWORD e = 0;
                CStringW t;
                if (pFS->DeleteFile(path, e, t))
                    job.AddLogLine(3, kLogTempDeleted,
                                   u"Delete temp file: " + pFS->MakeTargetPath(path) + u"\n");
                continue;
            }
        }
        if (!entry.m_bFolder && !entry.m_bLink && IsWriterTemporary(entry.m_sName)) {
            if (entry.m_nModTime < tooOld) {
                DWORD e = 0;
                CStringW t;
                if (pFS->DeleteFile(path, e, t))
                    job.AddLogLine(3, kLogTempDeleted,
                                   u"Delete temp file: " + pFS->MakeTargetPath(path) + u"\n");
            }
            continue;
        }
        KrSyncTreeNode* item = nullptr;
        if (!KrScanFolderItem(job, state, side, fs, folderItem, path, entry, filters, depth, bFull,
                              bParentExcluded, &subfolders, item, eErr, sErr))
            return false;
        if ((entry.m_bFolder || entry.m_bLink) && entry.m_sName.CompareNoCase(u"_krdata_") == 0 &&
            !noKrData && !sFolder.IsEmpty()) {
            folderItem->m_data.m_SideData[side].SetWordBit(KrSideMarks::EMBEDDED_STATE, true);
            folderItem->m_data.m_SideData[side].SetWordBit(KrSideMarks::STATE_ROOT, false);
            if (bLock && !KrCheckFolderLock(job, side, pFS, folderItem, sFolder, eErr, sErr))
                return false;
            if (!KrReadStateFile(job, side, fs, sFolder, nStateFilesRead, eErr, sErr))
                return false;
            DropStaleReadAhead(job, side, sFolder);
            // The reader marks the node it read into as a state root; this one stays an embedded
            // root, so that it is locked and written again only when work is done below it.
            folderItem->m_data.m_SideData[side].SetWordBit(KrSideMarks::EMBEDDED_STATE, true);
            folderItem->m_data.m_SideData[side].SetWordBit(KrSideMarks::STATE_ROOT, false);
        }
    }

    // Files of the saved state that the listing lacks: one that a cut copy left off its name is
    // put back and comes in as listed (cut-copies.h).
    if (bFull) {
        KrFolderListing putBack;
        KrPutBackCutCopies(job, side, pFS, state.m_cut, folderItem, sFolder, putBack);
        for (POSITION pos = putBack.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& entry = putBack.GetNext(pos);
            KrSyncTreeNode* item = nullptr;
            if (!KrScanFolderItem(job, state, side, fs, folderItem, JoinName(sFolder, entry.m_sName), entry,
                                  filters, depth, bFull, bParentExcluded, &subfolders, item, eErr, sErr))
                return false;
        }
    }

    filtersScope.Clear();
    for (POSITION pos = subfolders.GetHeadPosition(); pos != nullptr;) {
        const KrSubfolder& sub = subfolders.GetNext(pos);
        if (StopRequested(job, eErr, sErr))
            return false;
        const CStringW subPath = JoinName(sFolder, sub.m_sName);
        const bool excluded = (sub.m_pItem->m_data.m_marks & KR_MARK_EXCLUDED) != 0;
        if (excluded && !bDescendIntoExcluded) {
            sub.m_pItem->m_data.m_marks = static_cast<BYTE>(sub.m_pItem->m_data.m_marks & ~KR_MARK_LISTED);
            continue;
        }
        DWORD e = 0;
        CStringW t;
        if (KrScanFolderBuildTree(job, state, side, fs, subPath, sub.m_pItem, filters, bFull, bLock, excluded,
                                  depth + 1, bDescendIntoExcluded, nStateFilesRead, bStateRead, e, t))
            continue;
        if (EndsScan(job, e))
            return NerFail(eErr, sErr, e, t);
        CStringW line;
        line.Format(u"Cannot read folder %s: %s\n", pFS->MakeTargetPath(subPath), t);
        job.AddLogLine(1, kLogCannotRead, line);
        KrMarkSubtreeUnreadable(sub.m_pItem, side, t);
    }
    return true;
}

bool KrAnalyzeSide(CSyncJob& job, CSyncMainWorker& ctx, int side, const CJobFilters& filters, bool bFull,
                   bool bLock, uint32_t /*tScanStart*/, DWORD& eErr, CStringW& sErr) {
    KrStateScanAddTexts();
    KrSyncLibAddTexts();
    KrFileSys* pFS = ctx.GetFS(side);
    if (pFS == nullptr)
        return NerFail(eErr, sErr, 6, u"no file system mounted");
    const CStringW letter = CLocalizedString::LookupPlain(side == 0 ? Str_Left : Str_Right);
    KrResetInsertCursors(job);
    // Each side's listings are read ahead (scan-read-ahead.h): the first side's just ahead of its
    // scan, the second side's while the first side is scanned. A read-ahead ends with its side's
    // analysis, and the second side's with the first side's when that fails.
    struct AheadEnd {
        CSyncJob& m_job;
        int m_side;
        bool m_bKeepSecond = false;
        ~AheadEnd() {
            KrEndScanReadAhead(m_job, m_side);
            if (!m_bKeepSecond)
                KrEndScanReadAhead(m_job, 1);
        }
    } aheadEnd{job, side};
    // A side that trusts its state file is listed only when its stamp says it changed: it gets
    // no second connection.
    if (bFull && side == 0) {
        if (!SideOpts(job, 0).bTrustStateFile)
            KrStartScanReadAhead(job, 0, kMaxScanDepth);
        if (ctx.GetFS(1) != nullptr && !SideOpts(job, 1).bTrustStateFile)
            KrStartScanReadAhead(job, 1, kMaxScanDepth);
    }
    KrScanState state;
    state.m_rules = KrGetNameRules(job, ctx.m_fs);
    KrSyncTreeNode* root = job.GetTree();
    if (root == nullptr) {
        job.ResetSyncTree();
        root = job.GetTree();
    }
    uint32_t nRead = 0;
    bool stateRead = false;
    uint32_t scanMs = 0;
    // A folder synchronised on one device and found on another is no folder to synchronise.
    if (!KrCheckSideDevice(job, side, pFS, false, eErr, sErr))
        return false;
    // Only a full analysis of this run tells what the root holds.
    CSyncJobSide& facts = job.m_sides[side];
    facts.m_bRootListed = false;
    facts.m_bRootEmpty = false;
    facts.m_bRootMissing = false;
    facts.m_nRootState = KrRootState::NotRead;

    if (bFull) {
        if (!job.OnSideFullScan(side, eErr, sErr))
            return false;
        bool trusted = false;
        if (SideOpts(job, side).bTrustStateFile) {
            CStringA stamp;
            DWORD e = 0;
            CStringW t;
            if (KrDownloadFileToString(pFS, u"/_krdata_/_insync_v4.krl", stamp, -1, e, t) &&
                stamp.StartsWith("By: ")) {
                trusted = true;
                job.AddLogLine(0, kLogTrusted,
                               letter +
                                   u": NoListDir_TrustStateFile detected no changes on server, so skip Full "
                                   u"Analyze: " +
                                   NerUtf8ToWide(stamp) + u"\n");
            }
        }
        if (trusted) {
            job.AddLogLine(2, kLogNotScanned,
                           letter + u": Do not scan this side due to NoListDir_TrustStateFile\n");
            if (bLock && !KrCheckFolderLock(job, side, pFS, root, CStringW(), eErr, sErr))
                return false;
            if (!KrReadStateFile(job, side, ctx.m_fs, CStringW(), nRead, eErr, sErr))
                return false;
            stateRead = true;
        } else {
            const uint32_t start = job.GetProgress()->GetTickMs();
            if (!KrScanFolderBuildTree(job, state, side, ctx.m_fs, CStringW(), nullptr, filters, true, bLock,
                                       false, 0, false, nRead, stateRead, eErr, sErr))
                return false;
            scanMs = job.GetProgress()->GetTickMs() - start;
        }
        if (nRead > 0) {
            job.SetProgressPercent(99, u"Filtering", false);
            if (trusted)
                FilterTrustedStateItems(root, job, filters, side);
            else
                ExcludeUnderExcludedParents(root, job, filters, side, false);
            if (StopRequested(job, eErr, sErr))
                return false;
        }
        if (trusted) {
            job.SetProgressPercent(100, u" ", false);
            aheadEnd.m_bKeepSecond = true;
            return true;
        }
    } else {
        job.SetProgressPercent(2, u"Check Locks", false);
        if (bLock && !KrCheckFolderLock(job, side, pFS, root, CStringW(), eErr, sErr))
            return false;
        job.SetProgressPercent(4, u"Read State", false);
        NerFileInfo status;
        DWORD e = 0;
        CStringW t;
        const CStringW statePath = KrStateFilePath(CStringW());
        bool ok = false;
        if (SideOpts(job, side).bNoKrData) {
            CStringW local;
            if (!KrGetLocalStateCopy(job, side, CStringW(), local, eErr, sErr))
                return false;
            ok = NerGetFileInfo(local, status, e, t);
        } else {
            ok = pFS->GetInfo(statePath, status, e, t);
        }
        if (!ok) {
            if (e != kNerErrKindNotFound)
                return NerFail(eErr, sErr, e, t);
            status.Clear();
            status.m_bFile = false;
        }
        if (!KrStateStatusEqual(status, KrRecordedStateStatus(job, side, CStringW()))) {
            job.AddLogLine(2, kLogStateChanged,
                           letter + u": State File has changed, so re-read it: " +
                               pFS->MakeTargetPath(statePath) + u"\n");
            KrClearSideRecords(root, side, false);
            if (!KrReadStateFile(job, side, ctx.m_fs, CStringW(), nRead, eErr, sErr))
                return false;
        }
        job.SetProgressPercent(10, u"Applying Changes", false);
        if (!job.IncrementalAnalyzeItems(side, ctx, filters, pFS, root, eErr, sErr))
            return false;
    }

    job.SetProgressPercent(99, CLocalizedString::LookupFormat1(Str_Status_CompareOneSide, letter), false);
    const uint32_t compareStart = job.GetProgress()->GetTickMs();
    if (!g_pfnKrDetectTimeShifts(job, ctx, root, side, eErr, sErr))
        return false;
    const uint32_t compareMs = job.GetProgress()->GetTickMs() - compareStart;
    if (!job.CheckStopOrPause(eErr, sErr))
        return false;

    if (bFull) {
        CStringW line = CLocalizedString::LookupFormat5(
            Str_Status_OneSideStats, letter, NerFormatUInt32(state.m_nFiles),
            NerFormatUInt32(state.m_nFilesExcluded), NerFormatUInt32(state.m_nFolders),
            NerFormatUInt32(state.m_nFoldersExcluded));
        if (g_nLogLevel.load() > 2) {
            const uint64_t items = uint64_t(state.m_nFiles) + state.m_nFilesExcluded + state.m_nFolders +
                                   state.m_nFoldersExcluded;
            const int64_t perSecond = scanMs == 0 ? 100000 : static_cast<int64_t>(items * 1000 / scanMs);
            line.AppendFormat(u" Times (s): Folder Scan: %.3f (%d f/s), Compare: %.3f", scanMs / 1000.0,
                              static_cast<int>(perSecond), compareMs / 1000.0);
        }
        line += u" " + job.m_sides[side].m_sDescription + u" " + job.m_sides[side].m_sStatus;
        job.AddLogLine(3, kLogStats, line + u"\n");
    }
    job.SetProgressPercent(100, u" ", false);
    aheadEnd.m_bKeepSecond = true;
    return true;
}

} // namespace NER
