// One listed entry of the folder scan: what it becomes in the tree, whether it takes part, and
// what the side's options ask to be fetched for it.

#include <optional>

#include "krfilesys/core/KrTransfer.h"
#include "portable/base/ner-chartraits.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/compare.h"
#include "synclib/engine/filters.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/scan.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-job.h"

namespace NER {

namespace {

// Only the first kind has a written number and the others count up from it: kLogSkipLink is 7702,
// kLogChecksumFailed 7714. A new kind put in the middle would renumber all that follow.
enum ItemLogKind : int {
    kLogLinkInfo = 7701,
    kLogSkipLink,
    kLogJunction,
    kLogLinkTarget,
    kLogTimeRange,
    kLogNote,
    kLogStateName,
    kLogOwnerAcl,
    kLogOwner,
    kLogAcl,
    kLogExtAttrs,
    kLogSameChecksum,
    kLogNoChecksum,
    kLogChecksumFailed,
};

// Capabilities asked here.
constexpr int kPropChecksumsListed = 51;
// Decides whether KrScanFolderItem may take over the saved size when the checksum is unchanged.
constexpr int kPropSizesAdjust = 53;

// 1980-01-01 and 2038-01-01, UTC.
constexpr uint32_t kTimeLow = 315532800;
constexpr uint32_t kTimeHigh = 2145916800;

// Any side other than 0 gives the second side's options.
const KrFolderOptions& SideOpts(const CSyncJob& job, int side) {
    return (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts;
}

// Zero counts as no time and passes. The upper bound is exclusive: 315532799 is out of range,
// 315532800 is in, 2145916799 is in and 2145916800 is out. text is set only when the result is
// true.
bool TimeOutOfRange(uint32_t t, CStringW& text) {
    if (t == 0 || (t >= kTimeLow && t < kTimeHigh))
        return false;
    CStringW when;
    NerFormatTime(t, when, u"%Y-%m-%d %H:%M:%S");
    text = u"time is out of range [1980-2037]: " + when;
    return true;
}

void CheckTime(CSyncJob& job, const char16_t* what, const CStringW& display, uint32_t t) {
    CStringW text;
    if (g_SyncLibOptions.m_bWarn_TimeOutOfRange && TimeOutOfRange(t, text)) {
        CStringW line;
        line.Format(u"%s %s: %s\n", what, display, text);
        job.AddLogLine(2, kLogTimeRange, line);
    }
}

// Only the exclusion bit changes; the other marks in the byte are kept.
void SetExcluded(KrSyncTreeNode* item, const CStringW& reason) {
    item->m_data.m_marks = static_cast<BYTE>(item->m_data.m_marks | KR_MARK_EXCLUDED);
    item->AppendReason(reason);
}

// Reason texts already appended to the item stay.
void ClearExcluded(KrSyncTreeNode* item) {
    item->m_data.m_marks = static_cast<BYTE>(item->m_data.m_marks & ~KR_MARK_EXCLUDED);
}

// The mirror folders of the profile; a folder below it is never synchronised as data.
CStringW MirrorRoot() {
    return KrGetMirrorsRoot();
}

} // namespace

// Returns false only for a fatal error. After any other failure the checksum stays as it was, the
// log gets a line and the result is true, so one unreadable file does not end the scan.
bool KrVerifyCheckSums(CSyncJob& job, KrSyncSideItem& rec, KrFileSys* pFS, const CStringW& sPath, DWORD& eErr,
                       CStringW& sErr) {
    // Such a file system delivers checksums with the listing, so a missing one is logged and not
    // fetched.
    if (pFS->GetFSpropBool(kPropChecksumsListed)) {
        if (rec.Texts().m_checksum.IsEmpty())
            job.AddLogLine(1, kLogNoChecksum,
                           u"File System does not return CheckSum when promised: " +
                               pFS->MakeFullPath(sPath) + u"\n");
        return true;
    }
    CStringA checksum;
    // A local copy, so the size in the record stays as listed whatever the call does with it.
    ULONGLONG length = rec.GetSize();
    DWORD e = 0;
    CStringW t;
    if (pFS->GetFileCheckSum(sPath, 0, checksum, length, e, t)) {
        rec.m_checksumType = 1;
        rec.SetText(&KrSideTexts::m_checksum, checksum.GetString());
        return true;
    }
    if (NerIsFatalCopyError(e))
        return NerFail(eErr, sErr, e, t);
    job.AddLogLine(1, kLogChecksumFailed,
                   u"Cannot get CheckSum: " + pFS->MakeFullPath(sPath) + u": " + t + u"\n");
    return true;
}

// Works in three stages: it settles what the entry is (following or skipping links), enters it in
// the tree and decides on exclusion, then fetches owner, ACL, attributes and checksum for items
// that take part. False means that no file system was there, the item could not be entered or a
// fatal error came up. An entry that is merely bad becomes an item with an error status and gives
// true, so the folder's other entries still get their turn.
bool KrScanFolderItem(CSyncJob& job, KrScanState& state, int side, CNerArray<KrFileSysPtr>& fs,
                      KrSyncTreeNode* parent, const CStringW& sPath, const NerFileInfo& listed,
                      const CJobFilters& filters, int depth, bool bFull, bool bParentExcluded,
                      CNerList<KrSubfolder>* pSubfolders, KrSyncTreeNode*& pItem, DWORD& eErr,
                      CStringW& sErr) {
    KrStateScanAddTexts();
    pItem = nullptr;
    KrFileSys* pFS = fs.GetCount() > static_cast<size_t>(side) ? fs.GetAt(side).Get() : nullptr;
    if (pFS == nullptr)
        return NerFail(eErr, sErr, 6, u"no file system mounted");
    // A negative depth asks for it to be worked out from the path: "/a" has one slash and gives 0,
    // "/a/b" gives 1.
    if (depth < 0)
        depth = NerCountSlashes(sPath) - 1;
    // The entry as listed, or for a link followed down its target's description under the
    // link's name: the listed entry is read where it lies, not copied for every item.
    std::optional<NerFileInfo> followed;
    const NerFileInfo* pInfo = &listed;
    // The listed name is the path's last name in the scan: read in place, not cut from the path
    // again.
    CStringW cutName;
    const CStringW* pName = &listed.m_sName;
    const int nameLength = listed.m_sName.GetLength();
    // For "/a/b.txt" and "b.txt" the lengths are 8 and 5, the character at index 2 is a slash and
    // the tail matches, so the listed name is used. The search for a slash is needed because a
    // listed "a/b" in "/x/a/b" would pass the other tests without being the last name.
    if (!(nameLength > 0 && nameLength < sPath.GetLength() &&
          sPath[sPath.GetLength() - nameLength - 1] == u'/' &&
          ChTraitsSingle<char16_t>::StringCompare(sPath.GetString() + sPath.GetLength() - nameLength,
                                                  listed.m_sName.GetString()) == 0 &&
          listed.m_sName.FindChar(u'/') < 0)) {
        NerGetFileName(cutName, sPath);
        pName = &cutName;
    }
    const CStringW& name = *pName;
    // The printable path, made only where a text or the mirror test needs it.
    CStringW displayText;
    // An empty displayText means that the path has not been made yet. The reference returned stays
    // valid until the function ends.
    auto display = [&]() -> const CStringW& {
        if (displayText.IsEmpty())
            displayText = pFS->MakeTargetPath(sPath);
        return displayText;
    };
    const KrFolderOptions& opts = SideOpts(job, side);
    const bool dupCheck = bFull;
    KrSyncTreeNode* item = nullptr;
    bool filled = false;
    CStringW note;
    bool viaLink = false;

    // item is null until this has succeeded, so every branch must call it before touching item.
    auto enter = [&](const KrSyncSideItem& rec) {
        item = KrFindOrCreateItem(job, side, pFS, state.m_rules, parent, name, depth, false, dupCheck, rec,
                                  filled);
        return item != nullptr;
    };
    // Enters the entry as a file of size 0 without a checksum, so that the tree can show the
    // error. It returns true unless even that entry fails.
    auto errorItem = [&](const CStringW& reason) {
        KrSyncSideItem rec;
        KrSideItemSetFile(rec, pInfo->m_nModTime, 0, pInfo->m_nAttrs, 0, CStringA(), false);
        if (!enter(rec))
            return NerFail(eErr, sErr, 6, u"cannot enter " + sPath);
        item->m_data.m_status = KR_STATUS_ANALYSIS_ERROR;
        item->AppendReason(reason);
        pItem = item;
        return true;
    };

    // The folder's filters, read once for all its entries, where the scan has them for this
    // item's folder; the item's path is made only for another caller.
    auto filtersExclude = [&](CStringW& reason) {
        // Needs item to be entered already, since both ways below read the record just stored for
        // this side.
        if (!KrFiltersMayExclude(filters))
            return false;
        // The prepared filters may answer only if they were made for this very parent, from the
        // same filter set, one-sided, and with the same component mode that the general call below
        // gets as !bFull. If any of these differs, the answer could belong to another folder, so
        // the full path is built instead.
        const KrFolderFilters* folder = state.m_pFolderFilters;
        const char16_t* own = item->m_data.m_name.Get();
        if (folder != nullptr && state.m_pFilteredFolder == parent && item->m_pParent == parent &&
            &folder->Filters() == &filters && !folder->TwoSided() && folder->AnyComponent() == !bFull &&
            own != nullptr && *own != 0)
            return folder->IsExcluded(own, item->m_data.m_cur[side], KrSyncSideItem(), reason);
        return KrFiltersIsExcluded(filters, KrSyncNodePath(item), false, !bFull, item->m_data.m_cur[side],
                                   KrSyncSideItem(), reason);
    };

    // An entry that could not be read, or is neither folder, file nor link, is entered with the
    // listing's error. Left out, it would look like an item that is absent on this side.
    if (!pInfo->m_bValid || (!pInfo->m_bFolder && !pInfo->m_bFile && !pInfo->m_bLink))
        return errorItem(pInfo->m_sError);
    // No store may list such a name, so the item would be lost or renamed on its way; it stays
    // where it is, on both sides.
    if (name.FindChar(u'\\') >= 0)
        return errorItem(CLocalizedString::LookupString(Str_Msg_NameWithBackslash));

    // Folder and File still have to be entered in the tree. LinkAsFile is already entered as a
    // link and shares only the name test, the filters and the counting with files. Done skips all
    // of that.
    enum class Path { Folder, File, LinkAsFile, Done } path = Path::Done;
    bool takePart = true;
    if (pInfo->m_bLink) {
        CStringW target;
        bool noRealLink = false;
        DWORD e = 0;
        CStringW t;
        auto linkItem = [&]() {
            KrSyncSideItem rec;
            KrSideItemSetLink(rec, pInfo->m_nModTime, pInfo->m_nAttrs, false);
            return enter(rec);
        };
        // Without link information the entry stays in the tree as a link that takes part, with the
        // reason attached, and passes by the filters and counters.
        if (!pFS->GetLinkInfo(sPath, target, noRealLink, e, t)) {
            if (!linkItem())
                return NerFail(eErr, sErr, 6, u"cannot enter " + sPath);
            ClearExcluded(item);
            item->AppendReason(u"Cannot get Link info: " + t);
            job.AddLogLine(2, kLogLinkInfo, display() + u": " + item->GetReason() + u"\n");
            path = Path::Done;
        } else if (noRealLink || job.m_options.LinksOption == 2) {
            // Reached with LinksOption 2, and whatever the option when the file system reports
            // noRealLink.
            CStringW profiles = u"%SystemDrive%/Users/";
            NerExpandPathVariables(profiles);
            // Both tests must hold, so symbolic links in profiles and junctions elsewhere are
            // still followed. Windows profiles contain junctions that lead back to a folder above
            // them, such as "Application Data" in AppData/Local, and following those could go
            // round in circles.
            if (display().StartsWithNoCase(profiles) && target.StartsWithNoCase(u"junction:")) {
                const CStringW text =
                    u"Do not drill down Junctions in User Profiles to avoid cycling and duplication, "
                    u"drilling down Sym Links will still work: " +
                    display() + u" -> " + target;
                job.AddLogLine(2, kLogJunction, text + u"\n");
                if (!linkItem())
                    return NerFail(eErr, sErr, 6, u"cannot enter " + sPath);
                SetExcluded(item, text);
                takePart = false;
                path = Path::Done;
            } else {
                NerFileInfo targetInfo;
                // When the target cannot be described, the item stays a link with an error status.
                // It still goes through the filters as LinkAsFile, so it can end up excluded.
                if (!pFS->GetLinkTargetInfo(sPath, targetInfo, e, t)) {
                    if (!linkItem())
                        return NerFail(eErr, sErr, 6, u"cannot enter " + sPath);
                    ClearExcluded(item);
                    item->m_data.m_status = KR_STATUS_ANALYSIS_ERROR;
                    item->AppendReason(u"Cannot get Link Target info: " + t);
                    job.AddLogLine(2, kLogLinkTarget, display() + u": " + item->GetReason() + u"\n");
                    path = Path::LinkAsFile;
                } else {
                    // followed lives until the function returns, so pInfo may point into it. The
                    // name is set back to the link's, because the item belongs at the link's place
                    // in the tree and not under the target's name.
                    followed.emplace(targetInfo);
                    followed->m_sName = listed.m_sName;
                    followed->m_bLink = false;
                    pInfo = &*followed;
                    note =
                        (pInfo->m_bFolder ? u"Folder Link: Drilled Down: " : u"File Link: Drilled Down: ") +
                        display() + u" -> " + target;
                    viaLink = true;
                    path = pInfo->m_bFolder ? Path::Folder : Path::File;
                }
            }
        } else if (job.m_options.LinksOption == 1) {
            if (!linkItem())
                return NerFail(eErr, sErr, 6, u"cannot enter " + sPath);
            ClearExcluded(item);
            item->AppendReason(u"Link to: " + target);
            path = Path::LinkAsFile;
        } else {
            if (!linkItem())
                return NerFail(eErr, sErr, 6, u"cannot enter " + sPath);
            // The target's kind is not asked for here, so every skipped link counts with the
            // excluded folders, even one that leads to a file.
            ++state.m_nFoldersExcluded;
            const CStringW text =
                CLocalizedString::LookupFormat1(Str_Msg_SkipLink, display() + u" -> " + target);
            job.AddLogLine(3, kLogSkipLink, text + u"\n");
            SetExcluded(item, text);
            takePart = false;
            path = Path::Done;
        }
    } else {
        path = pInfo->m_bFolder ? Path::Folder : Path::File;
    }

    if (path == Path::Folder) {
        // CheckTime tests this flag too. Testing it here as well saves making the printable path,
        // which would be built as an argument for each item.
        if (g_SyncLibOptions.m_bWarn_TimeOutOfRange)
            CheckTime(job, u"Folder", display(), pInfo->m_nModTime);
        KrSyncSideItem rec;
        KrSideItemSetFolder(rec, pInfo->m_nModTime, pInfo->m_nAttrs, viaLink);
        if (!enter(rec))
            return NerFail(eErr, sErr, 6, u"cannot enter " + sPath);
        if (!note.IsEmpty()) {
            item->AppendReason(note);
            job.AddLogLine(3, kLogNote, note + u"\n");
        }
        // The folder is listed before its exclusion is decided, so excluded folders are in the
        // list too. The caller can tell them by the mark on m_pItem.
        if (pSubfolders != nullptr) {
            KrSubfolder sub;
            sub.m_sName = name;
            sub.m_pItem = item;
            pSubfolders->AddTail(sub);
        }
        // The lookup may have found an item already in the tree with an old mark, so the exclusion
        // is decided afresh.
        ClearExcluded(item);
        CStringW reason;
        // Starting with true lets each fixed rule below set only its reason; the last branch
        // replaces the value with the filters' answer. As the fixed rules come first, no filter
        // can bring a state or mirror folder into the sync.
        bool excluded = true;
        // May be empty. It is then not used as a prefix, since every path begins with an empty
        // one.
        const CStringW mirrors = MirrorRoot();
        if (name.CompareNoCase(u"_krdata_") == 0 || name.CompareNoCase(u"_DURIZUD") == 0)
            reason = CLocalizedString::LookupString(Str_ExclBy_SyncFolder);
        else if (name.CompareNoCase(u"_krdata_mirrors_") == 0 || name.CompareNoCase(u"_mirrors_") == 0)
            reason = u"Exclude _krdata_ mirrors in Korvelan profile";
        else if (!mirrors.IsEmpty() && display().StartsWith(mirrors))
            reason = u"Korvelan mirror folder";
        else if (bParentExcluded)
            reason = CLocalizedString::LookupString(Str_ExclBy_FolderAbove);
        else if (name.CompareNoCase(u"System Volume Information") == 0)
            reason = CLocalizedString::LookupString(Str_ExclBy_SystemFolder);
        else
            excluded = filtersExclude(reason);
        if (excluded) {
            SetExcluded(item, reason);
            ++state.m_nFoldersExcluded;
            takePart = false;
        } else {
            ++state.m_nFolders;
        }
    } else if (path == Path::File || path == Path::LinkAsFile) {
        if (path == Path::File) {
            if (g_SyncLibOptions.m_bWarn_TimeOutOfRange)
                CheckTime(job, u"File", display(), pInfo->m_nModTime);
            KrSyncSideItem rec;
            // A negative size is entered as 0; cast directly, -1 would become
            // 18446744073709551615.
            KrSideItemSetFile(rec, pInfo->m_nModTime,
                              pInfo->m_nSize < 0 ? 0 : static_cast<uint64_t>(pInfo->m_nSize), pInfo->m_nAttrs,
                              pInfo->m_nCkType, pInfo->m_sCkSumA, viaLink);
            rec.m_modNs = pInfo->m_nModTimeNs;
            if (!enter(rec))
                return NerFail(eErr, sErr, 6, u"cannot enter " + sPath);
            if (!note.IsEmpty())
                item->AppendReason(note);
            ClearExcluded(item);
        }
        // The item is entered before this test so that it can carry the error. It returns ahead of
        // the filters and counters. Links kept as links come through here too, while a folder of
        // this name is excluded in the branch above.
        if (name.CompareNoCase(u"_krdata_") == 0) {
            const CStringW text = u"Files cannot have name _krdata_ as it is used for Korvelan state folder";
            item->AppendReason(text);
            item->m_data.m_status = KR_STATUS_ANALYSIS_ERROR;
            job.AddLogLine(1, kLogStateName, text + u"\n");
            pItem = item;
            return true;
        }
        CStringW reason;
        bool excluded = true;
        if (bParentExcluded)
            reason = CLocalizedString::LookupString(Str_ExclBy_FolderAbove);
        else
            excluded = filtersExclude(reason);
        // Excluded files return here, so no owner, ACL or checksum is requested for them.
        if (excluded) {
            SetExcluded(item, reason);
            ++state.m_nFilesExcluded;
            pItem = item;
            return true;
        }
        ++state.m_nFiles;
    }
    // Set before the test, so the caller also gets folders and links that do not take part.
    pItem = item;
    if (item == nullptr || !takePart)
        return true;

    // Security information and checksums, for items that take part.
    KrSyncSideItem& rec = item->m_data.m_cur[side];
    if (!rec.IsPresentItem() || (item->m_data.m_marks & KR_MARK_EXCLUDED) != 0)
        return true;
    DWORD e = 0;
    CStringW t;
    // Judges the call made just before it through the shared e and t, so no other call may come
    // between the two. Only a fatal error gives false and fills eErr and sErr; otherwise a line is
    // logged and the item goes on.
    auto nonFatal = [&](int kind, const char16_t* what, bool ok) {
        if (ok)
            return true;
        if (NerIsFatalCopyError(e))
            return NerFail(eErr, sErr, e, t);
        CStringW line;
        line.Format(u"New-Old: Cannot get %s: %s: %s\n", what, display(), t);
        job.AddLogLine(1, kind, line);
        return true;
    };
    // One request brings both, and the joint text goes into the ACL field while the owner field is
    // left alone. Without this ability, or with only one of the options on, the two are fetched
    // separately.
    if (opts.bCompareOwner && opts.bCompareACL && pFS->GetFSpropBool(kKrPropOwnerAclTogether)) {
        CStringW text;
        const bool ok = pFS->GetFileOwnerACL(sPath, text, e, t);
        if (!nonFatal(kLogOwnerAcl, u"Owner-ACL", ok))
            return false;
        rec.SetText(&KrSideTexts::m_acl, text.GetString());
    } else {
        if (opts.bCompareOwner && pFS->GetFSpropBool(kKrPropOwners)) {
            CStringW text;
            const bool ok = pFS->GetFileOwner(sPath, text, e, t);
            if (!nonFatal(kLogOwner, u"Owner", ok))
                return false;
            rec.SetText(&KrSideTexts::m_owner, text.GetString());
        }
        if (opts.bCompareACL && pFS->GetFSpropBool(kKrPropAcls)) {
            CStringW text;
            const bool ok = pFS->GetFileACL(sPath, text, e, t);
            if (!nonFatal(kLogAcl, u"ACL", ok))
                return false;
            rec.SetText(&KrSideTexts::m_acl, text.GetString());
        }
    }
    if (opts.bCompareExtAttrs && pFS->GetFSpropBool(kKrPropExtAttrs)) {
        KrExtAttrMap attrs;
        const bool ok = pFS->GetExtendedAttrs(sPath, attrs, e, t);
        if (!nonFatal(kLogExtAttrs, u"Ext Attrs", ok))
            return false;
        // Only a digest is kept, so a later comparison can tell that the attributes differ but not
        // which one.
        rec.SetText(&KrSideTexts::m_xattrHash, KrExtAttrsDigest(attrs).GetString());
    }
    const KrSyncSideItem& saved = item->m_data.m_saved[side];
    if (rec.IsFile() && !rec.IsLink() && rec.Texts().m_checksum.IsEmpty()) {
        // True for a file system that lists checksums even though this record has none:
        // KrVerifyCheckSums then logs the gap without fetching.
        bool fetch = pFS->GetFSpropBool(kPropChecksumsListed) || job.m_options.CompareMD5crc ||
                     job.m_bCompareAllUsingCheckSumsCmd.load();
        // A different size already shows a change, so the checksum is worth its cost only when the
        // size is equal and the time is not. With a tolerance of 2 and a saved time of 1000, 1002
        // fetches nothing, while 1003 and 997 do.
        if (!fetch && opts.bCompareCheckSums && rec.GetSize() == saved.GetSize()) {
            // Both times are widened to signed values first, so that an earlier current time gives
            // a negative difference and does not wrap round.
            const int64_t diff = static_cast<int64_t>(rec.m_cmpTime) - static_cast<int64_t>(saved.m_cmpTime);
            const int64_t tolerance = KrTimeTolerance(job);
            fetch = diff > tolerance || diff < -tolerance;
        }
        if (fetch && !KrVerifyCheckSums(job, rec, pFS, sPath, eErr, sErr))
            return false;
    }
    // Comes after the fetch so that a checksum just obtained counts too. An empty one is ruled out
    // first, because two missing checksums would compare as equal.
    if (rec.IsFile() && rec.GetSize() != saved.GetSize() && pFS->GetFSpropBool(kPropSizesAdjust) &&
        !rec.Texts().m_checksum.IsEmpty() &&
        CStringA(rec.Texts().m_checksum.Get()) == saved.Texts().m_checksum.Get()) {
        // Size and time are taken over together, so that later comparisons see the file as
        // unchanged. With 100 bytes saved, 120 listed and equal checksums, the record says 100
        // again.
        rec.m_sizeHigh = saved.m_sizeHigh;
        rec.m_sizeLow = saved.m_sizeLow;
        rec.m_cmpTime = saved.m_cmpTime;
        job.AddLogLine(2, kLogSameChecksum,
                       u"File Size changed but CheckSum remains the same: " + sPath + u"\n");
    }
    return true;
}

} // namespace NER
