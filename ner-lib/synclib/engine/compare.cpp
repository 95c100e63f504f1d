// The side comparison, the order, commit and merge of generations, and record equality.

#include "synclib/engine/compare.h"

#include "portable/base/ner-base.h"
#include "portable/system/ner-path.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/time-shift.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

namespace {

constexpr const char* kSource = "ner-lib/synclib/syncjob";

// Capabilities asked here.
constexpr int kPropAttrs = 40;
constexpr int kPropAcl = 42;
constexpr int kPropExtAttrs = 43;
constexpr int kPropOwner = 46;
constexpr int kPropOwnerAcl = 54;
constexpr int kPropChecksumType = 52;

enum CompareLogKind : int {
    kLogChecksumSame = 10401,
    kLogChecksumChanged,
    kLogChecksumDropped,
};

bool Answers(KrFileSys* pFS, int id) {
    return pFS != nullptr && pFS->GetFSpropBool(id);
}

int64_t TimeDiff(uint32_t a, uint32_t b) {
    return static_cast<int64_t>(a) - static_cast<int64_t>(b);
}

bool WithinTwoSeconds(uint32_t a, uint32_t b) {
    const int64_t d = TimeDiff(a, b);
    return d >= -2 && d <= 2;
}

bool WithinTolerance(uint32_t a, uint32_t b, uint32_t nTolerance) {
    const int64_t d = TimeDiff(a, b);
    return d >= -static_cast<int64_t>(nTolerance) && d <= static_cast<int64_t>(nTolerance);
}

void Request(KrSyncTreeNode* node, int side) {
    node->m_data.m_SideData[side].SetBit(KrSideMarks::REQUEST_NEW_GEN, true);
}

bool Requested(const KrSyncTreeNode* node, int side) {
    return node->m_data.m_SideData[side].RequestsNewGen();
}

bool NameChanged(const KrSyncTreeNode* node, int side, const CSyncJob& job) {
    return !KrSideNamesComparableEqual(node, side, false, side, true, job.m_options.CopyOriginalFsNames);
}

// The attribute, owner, ACL and extended-attribute tests shared by folders and files; each
// difference asks a new generation with its tag (tags of files end in "<>").
void CompareProperties(KrSyncTreeNode* node, int side, KrFileSys* pFS, const KrFolderOptions& opts,
                       bool bFileTags) {
    const KrSyncSideItem& now = node->m_data.m_cur[side];
    const KrSyncSideItem& saved = node->m_data.m_saved[side];
    auto differs = [&](const char16_t* tag, const char16_t* fileTag) {
        Request(node, side);
        KrAppendSideReason(node, side, bFileTags ? fileTag : tag);
    };
    if (opts.bCompareAttrs && Answers(pFS, kPropAttrs) && now.m_attrs != saved.m_attrs)
        differs(u"Attrs", u"Attrs<>");
    if (opts.bCompareOwner && opts.bCompareACL && Answers(pFS, kPropOwnerAcl)) {
        if (CStringW(now.Texts().m_acl.Get()) != CStringW(saved.Texts().m_acl.Get()))
            differs(u"OwnerACL", u"OwnerACL<>");
    } else {
        if (opts.bCompareOwner && Answers(pFS, kPropOwner) &&
            CStringW(now.Texts().m_owner.Get()) != CStringW(saved.Texts().m_owner.Get()))
            differs(u"Owner", u"Owner<>");
        if (opts.bCompareACL && Answers(pFS, kPropAcl) &&
            CStringW(now.Texts().m_acl.Get()) != CStringW(saved.Texts().m_acl.Get()))
            differs(u"ACL", u"ACL<>");
    }
    if (opts.bCompareExtAttrs && Answers(pFS, kPropExtAttrs) &&
        CStringA(now.Texts().m_xattrHash.Get()) != CStringA(saved.Texts().m_xattrHash.Get()))
        differs(u"ExtAttr", u"ExtAttr<>");
}

// A file that matches its saved record by size and second, where that cannot tell a same-size
// rewrite since. Where the side keeps finer times and the saved record has them too (an older
// state file kept none), a part of the second that moved marks it touched, in whatever second:
// programs that keep times on copy or unpack give a rewrite a time within the recorded second.
// Otherwise only where the saved state was taken within the second of that time (less the
// tolerance): sure when the time lies before the moment the state was taken (the file was
// written before the analysis that recorded it began) and the saved record has that same part or
// none. A time still ahead of this run is no rewrite's: one would have stamped the file with the
// time of its writing.
void MarkRacy(KrSyncTreeNode* node, const CSyncJob& job, int side) {
    KrSyncNodeData& d = node->m_data;
    const KrSyncSideItem& now = d.m_cur[side];
    const KrSyncSideItem& saved = d.m_saved[side];
    const CSyncJobSide& facts = job.m_sides[side];
    const uint32_t tolerance = KrTimeTolerance(job);
    KrSideMarks& marks = d.m_SideData[side];
    const bool fine = now.m_modNs != kNerNoSubsecond && now.m_modTime == saved.m_modTime;
    const bool savedFine = saved.m_modNs != kNerNoSubsecond;
    if (tolerance == 0 && fine && savedFine && now.m_modNs != saved.m_modNs) {
        marks.SetBit(KrSideMarks::RACY_TOUCHED, true);
        return;
    }
    if (!KrRecordTimeIsRacy(saved.m_modTime, facts.m_savedTaken, tolerance))
        return;
    if (facts.m_stateTaken.IsKnown() && static_cast<uint64_t>(now.m_modTime) >
                                            static_cast<uint64_t>(facts.m_stateTaken.m_nSeconds) + tolerance)
        return;
    if (fine && savedFine && now.m_modNs != saved.m_modNs)
        marks.SetBit(KrSideMarks::RACY_TOUCHED, true);
    else if (fine && facts.m_savedTaken.IsLaterThan(now.m_modTime, now.m_modNs))
        return;
    else if (fine && savedFine)
        marks.SetBit(KrSideMarks::RACY_FINE_UNSURE, true);
    else
        marks.SetBit(KrSideMarks::RACY_UNSURE, true);
}

// Files and links present now and in the saved state. True when the item counts as changed on
// this side (a request, a state-update or a metadata-winner mark).
bool CompareFileWithState(KrSyncTreeNode* node, CSyncJob& job, int side, KrFileSys* pFS,
                          const KrFolderOptions& opts, const KrTimeShiftVotes& votes) {
    KrSyncNodeData& d = node->m_data;
    KrSyncSideItem& now = d.m_cur[side];
    KrSyncSideItem& saved = d.m_saved[side];
    KrSideMarks& marks = d.m_SideData[side];

    if (MayShiftTimes(pFS, &opts)) {
        for (int slot = 0; slot < 4; ++slot) {
            const int16_t key = node->GetShiftKey(slot);
            int count = 0;
            if (key != 0 && votes.Lookup(static_cast<uint16_t>(key), count) && count > 0) {
                now.m_cmpTime = saved.m_cmpTime;
                marks.SetBit(KrSideMarks::STATE_UPDATE, true);
                KrAppendSideReason(node, side, u"TS-cured");
                return true;
            }
        }
    }
    node->SetShiftKey(0, 0);
    // Checksums of the scan, compared with the saved one below, tell whether the contents moved.
    const bool checksummed = !now.Texts().m_checksum.IsEmpty() && !saved.Texts().m_checksum.IsEmpty() &&
                             now.m_checksumType == saved.m_checksumType;

    const bool bNoSize = job.m_sides[side].m_bNoSize;
    const uint32_t tolerance = KrTimeTolerance(job);
    if (!KrSideRecordsEqual(now, saved, bNoSize, tolerance) && now.GetSize() == saved.GetSize() &&
        !now.Texts().m_checksum.IsEmpty() &&
        CStringA(now.Texts().m_checksum.Get()) == CStringA(saved.Texts().m_checksum.Get())) {
        now.m_cmpTime = saved.m_cmpTime;
        marks.SetBit(KrSideMarks::STATE_UPDATE, true);
        KrAppendSideReason(node, side, u"ModTime<>, CheckSum==");
        CStringW line;
        line.Format(u"File ModTime changed but CheckSum remains the same, request CopyState: %s\n",
                    KrSyncNodePath(node));
        job.AddLogLine(2, kLogChecksumSame, line);
    }
    if (!KrSideRecordsEqual(now, saved, bNoSize, tolerance)) {
        Request(node, side);
        KrAppendSideReason(node, side, u"TimeSize<>");
    }
    if (!Requested(node, side) && !now.Texts().m_checksum.IsEmpty() && !saved.Texts().m_checksum.IsEmpty() &&
        CStringA(now.Texts().m_checksum.Get()) != CStringA(saved.Texts().m_checksum.Get())) {
        Request(node, side);
        KrAppendSideReason(node, side, u"CheckSum<>");
        CStringW line;
        line.Format(u"File Size and ModTime did not change but CheckSum has changed: %s\n",
                    KrSyncNodePath(node));
        job.AddLogLine(2, kLogChecksumChanged, line);
    }
    if (!Requested(node, side) && !now.Texts().m_checksum.IsEmpty() && saved.Texts().m_checksum.IsEmpty()) {
        marks.SetBit(KrSideMarks::STATE_UPDATE, true);
        KrAppendSideReason(node, side, u"CheckSum New");
    }
    if (!Requested(node, side) && now.Texts().m_checksum.IsEmpty() && !saved.Texts().m_checksum.IsEmpty()) {
        const int expected = pFS != nullptr ? pFS->GetFSpropInt(kPropChecksumType) : 0;
        if (expected == 0 || expected == saved.m_checksumType) {
            now.m_checksumType = saved.m_checksumType;
            now.SetText(&KrSideTexts::m_checksum, saved.Texts().m_checksum.Get());
        } else {
            CStringW line;
            line.Format(
                u"CheckSum from State dropped as wrong type: state_type=%d exp_type=%d side=%d path=%s\n",
                static_cast<int>(saved.m_checksumType), expected, side, KrSyncNodePath(node));
            job.AddLogLine(2, kLogChecksumDropped, line);
        }
    }
    if (!Requested(node, side) && now.IsFile() && !now.IsLink() && !checksummed)
        MarkRacy(node, job, side);
    // A record of an older state file, of whole seconds, that the file still matches takes the
    // side's part of the second, which the state keeps from its next writing on.
    if (!Requested(node, side) && (marks.m_bits & KrSideMarks::RACY) == 0 &&
        saved.m_modNs == kNerNoSubsecond && now.m_modNs != kNerNoSubsecond &&
        now.m_modTime == saved.m_modTime && tolerance == 0)
        saved.m_modNs = now.m_modNs;
    if (!Requested(node, side) && NameChanged(node, side, job)) {
        Request(node, side);
        KrAppendSideReason(node, side, u"NameCase<>");
    }
    CompareProperties(node, side, pFS, opts, true);
    return Requested(node, side) ||
           (marks.m_bits & (KrSideMarks::STATE_UPDATE | KrSideMarks::METADATA_WINNER)) != 0;
}

void CompareOne(KrSyncTreeNode* node, CSyncJob& job, int side, KrFileSys* pFS, const KrTimeShiftVotes& votes,
                int& nChanged) {
    KrSyncNodeData& d = node->m_data;
    KrSyncSideItem& now = d.m_cur[side];
    KrSyncSideItem& saved = d.m_saved[side];
    const KrFolderOptions& opts = (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts;
    const bool bNow = now.IsPresentItem();
    const bool bSaved = saved.IsPresentItem();
    // This analysis's findings on the side start afresh (a kept tree holds the last ones).
    d.m_SideData[side].SetBit(static_cast<BYTE>(KrSideMarks::RACY | KrSideMarks::GEN_COMMITTED), false);

    if (!bNow && !bSaved) {
        // Known absent stays deleted; never seen stays not present.
        const bool bWasFilled = saved.IsFilled();
        now = saved;
        now.Reset(bWasFilled);
    } else if (bNow && !bSaved) {
        Request(node, side);
        ++nChanged;
    } else if (!bNow && bSaved) {
        now = saved;
        now.Reset(true);
        if (Requested(node, side))
            NerAssertReport(kSource, 2160, 0, u"!pair.m_SideData[nSide].m_bRequestNewGen", 1);
        Request(node, side);
        ++nChanged;
    } else if (now.IsFolder() != saved.IsFolder()) {
        Request(node, side);
        ++nChanged;
    } else if (now.IsFolder()) {
        // A folder whose modification time alone changed is no change.
        const uint32_t tolerance = KrTimeTolerance(job);
        if (WithinTolerance(now.m_modTime, saved.m_modTime, tolerance) &&
            !WithinTolerance(now.m_cmpTime, saved.m_cmpTime, tolerance))
            now.m_cmpTime = saved.m_cmpTime;
        if (NameChanged(node, side, job)) {
            Request(node, side);
            KrAppendSideReason(node, side, u"Case");
        }
        CompareProperties(node, side, pFS, opts, false);
    } else if (CompareFileWithState(node, job, side, pFS, opts, votes)) {
        ++nChanged;
    }

    // An item that exists always gets a first generation.
    if (now.IsPresentItem() && d.m_gens[side].IsEmpty())
        Request(node, side);
}

} // namespace

int64_t KrGenerationWindow() {
    return static_cast<int64_t>(g_SyncLibOptions.m_nSaveMonths_OldGens) * 1296000;
}

CStringW KrComparableName(const CStringW& sName, bool bCopyOriginalFsNames) {
    CStringW out;
    bool bChanged = false;
    NerMakeValidFileName(out, sName, true, bCopyOriginalFsNames, bChanged);
    return out;
}

bool KrComparableNamesEqual(const char16_t* a, const char16_t* b, bool bCopyOriginalFsNames) {
    return NerValidFileNamesEqual(a, b, true, bCopyOriginalFsNames);
}

bool KrSideNamesComparableEqual(const KrSyncTreeNode* node, int sideA, bool bSavedA, int sideB, bool bSavedB,
                                bool bCopyOriginalFsNames) {
    return KrComparableNamesEqual(KrItemSideNameText(node, sideA, bSavedA),
                                  KrItemSideNameText(node, sideB, bSavedB), bCopyOriginalFsNames);
}

void KrAppendSideReason(KrSyncTreeNode* node, int side, const char16_t* tag) {
    CStringW text(side == 0 ? u"L:" : u"R:");
    text += tag;
    node->AppendReason(text);
}

void KrCompareSideWithState(KrSyncTreeNode* node, CSyncJob& job, int side, KrFileSys* pFS,
                            const KrTimeShiftVotes& votes, int& nChanged) {
    DWORD eErr = 0;
    CStringW sErr;
    ICopyProgress* sink = job.GetProgress();
    if (sink->CheckStop(eErr, sErr))
        return;
    if (node->m_pParent != nullptr && (node->m_data.m_marks & KR_MARK_EXCLUDED) == 0) {
        if (sink->CheckStop(eErr, sErr))
            return;
        CompareOne(node, job, side, pFS, votes, nChanged);
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        KrCompareSideWithState(child, job, side, pFS, votes, nChanged);
}

int KrCompareGenerations(const KrSyncTreeNode* node, int& nKind) {
    const KrTagList& L = node->m_data.m_gens[0];
    const KrTagList& R = node->m_data.m_gens[1];
    const int nL = L.GetCount();
    const int nR = R.GetCount();
    int i = 0, j = 0;
    int lastI = -1, lastJ = -1;
    bool bNear = false, bDiverged = false;
    while (i < nL && j < nR) {
        const uint32_t a = L.GetAt(i);
        const uint32_t b = R.GetAt(j);
        if (a == b || WithinTwoSeconds(a, b)) {
            if (a != b)
                bNear = true;
            lastI = i++;
            lastJ = j++;
        } else {
            bDiverged = true;
            if (a >= b)
                ++j;
            else
                ++i;
        }
    }
    // A pending request counts as one more generation after the list.
    const int eL = nL + (node->m_data.m_SideData[0].RequestsNewGen() ? 1 : 0);
    const int eR = nR + (node->m_data.m_SideData[1].RequestsNewGen() ? 1 : 0);
    // One side goes on after the walk: it is newer, unless the other side also changed after the
    // last shared generation, or the two histories share nothing and overlap in time.
    auto goesOn = [&](const KrTagList& mine, const KrTagList& other, int lastOther, int eOther, int newer) {
        if (lastOther < 0) {
            const int64_t first = mine.IsEmpty() ? 0 : mine.GetAt(0);
            const int64_t last = other.IsEmpty() ? 0 : other.GetAt(other.GetCount() - 1);
            if (first <= last || first - last < KrGenerationWindow()) {
                nKind = 1;
                return 2;
            }
            nKind = 0;
            return newer;
        }
        if (lastOther < eOther - 1) {
            nKind = 2;
            return 2;
        }
        nKind = 0;
        return newer;
    };
    if (i < eL)
        return goesOn(L, R, lastJ, eR, 1);
    if (j < eR)
        return goesOn(R, L, lastI, eL, -1);
    nKind = bNear || bDiverged ? 1 : 0;
    return 0;
}

void KrCommitRequestedGeneration(KrSyncTreeNode* node, const CSyncJob& job, int side) {
    KrSideMarks& marks = node->m_data.m_SideData[side];
    if (!marks.RequestsNewGen())
        return;
    marks.SetBit(KrSideMarks::REQUEST_NEW_GEN, false);
    KrTagList& gens = node->m_data.m_gens[side];
    uint32_t stamp = job.m_sides[side].m_tScanStart;
    if (!gens.IsEmpty()) {
        const uint32_t last = gens.GetAt(gens.GetCount() - 1);
        if (last >= stamp && (marks.m_bits & KrSideMarks::GEN_COMMITTED) != 0)
            return;
        // A change comes after every one the item's history holds, and more than 2 seconds
        // after the last: the reader folds stamps 2 seconds apart into one. Another job that
        // shares this folder may have run a moment ago, and the far side of a run is stamped
        // 3 seconds ahead of the near one, so the history can hold this run's stamp or a later
        // one; taken as it is, the change would vanish into that stamp.
        if (static_cast<uint64_t>(last) + 2 >= stamp && last < UINT32_MAX - 3)
            stamp = last + 3;
    }
    gens.Add(stamp);
    marks.SetBit(KrSideMarks::GEN_COMMITTED, true);
}

bool KrMergeLRgenerations(KrSyncTreeNode* node, int nDirection, int nReceiving, const CSyncJob& job,
                          DWORD& eErr, CStringW& sErr) {
    KrSyncNodeData& d = node->m_data;
    KrTagList& L = d.m_gens[0];
    KrTagList& R = d.m_gens[1];
    // A side that never had a history takes the other's whole list.
    if (!L.IsEmpty() && R.IsEmpty() && d.m_SideData[1].RequestsNewGen() && nDirection <= 0) {
        if (nReceiving == 1) {
            R = L;
            d.m_SideData[1].SetBit(KrSideMarks::REQUEST_NEW_GEN, false);
        }
        return true;
    }
    if (!R.IsEmpty() && L.IsEmpty() && d.m_SideData[0].RequestsNewGen() &&
        (nDirection == -1 || nDirection == 1)) {
        if (nReceiving == 0) {
            L = R;
            d.m_SideData[0].SetBit(KrSideMarks::REQUEST_NEW_GEN, false);
        }
        return true;
    }
    const BYTE chosen = d.m_userAction != USESYSTEM ? d.m_userAction : d.m_action;
    if (chosen != UPD_STATE_MERGE_GENS && d.m_SideData[0].RequestsNewGen() &&
        d.m_SideData[1].RequestsNewGen()) {
        NerAssertReport(kSource, 2380, 0, u"!(bothRequests)", 1);
        eErr = 6;
        sErr = u"KrMergeLRgenerations: both sides still have new gens";
        return false;
    }
    KrCommitRequestedGeneration(node, job, 0);
    KrCommitRequestedGeneration(node, job, 1);
    if (nReceiving != 0 && nReceiving != 1) {
        NerAssertReport(kSource, 2392, 0, u"FALSE", 1);
        return true;
    }
    KrTagList other = nReceiving == 0 ? R : L;
    d.m_gens[nReceiving].Merge(other);
    return true;
}

bool KrRecordTimeIsRacy(uint32_t t, const KrStateMoment& taken, uint32_t nTolerance) {
    return taken.IsKnown() && static_cast<uint64_t>(t) + nTolerance >= taken.m_nSeconds;
}

uint32_t KrTimeTolerance(const CSyncJob& job) {
    const bool coarse = job.m_sides[0].m_bCoarseTimes || job.m_sides[1].m_bCoarseTimes ||
                        job.m_options.Side1.m_Eff_Opts.bFatLike || job.m_options.Side2.m_Eff_Opts.bFatLike;
    return coarse ? 2 : 0;
}

bool KrSideRecordsEqual(const KrSyncSideItem& a, const KrSyncSideItem& b, bool bIgnoreSize,
                        uint32_t nTolerance) {
    auto kind = [](const KrSyncSideItem& r) {
        return (r.IsFolder() ? 4 : 0) + (r.IsLink() ? 2 : 0) + (r.IsFile() ? 1 : 0);
    };
    if (kind(a) != kind(b) || a.IsFilled() != b.IsFilled())
        return false;
    if (!a.IsPresentItem() || a.IsFolder())
        return true;
    if (!bIgnoreSize && a.GetSize() != b.GetSize())
        return false;
    return WithinTolerance(a.m_cmpTime, b.m_cmpTime, nTolerance);
}

bool KrBothSidesPresent(const KrSyncTreeNode* node) {
    return node->m_data.m_cur[0].IsPresentItem() && node->m_data.m_cur[1].IsPresentItem();
}

bool KrEitherSidePresent(const KrSyncTreeNode* node) {
    return node->m_data.m_cur[0].IsPresentItem() || node->m_data.m_cur[1].IsPresentItem();
}

bool KrFolderCoordsEquals(const KrFolderCoords& a, const KrFolderCoords& b) {
    if (a.m_sAcctUrl.IsEmpty() && b.m_sAcctUrl.IsEmpty())
        return a.m_Eff_Conn.IsSameAs(b.m_Eff_Conn) && a.m_Eff_Opts.Equals(b.m_Eff_Opts);
    return a.m_sAcctKeyA == b.m_sAcctKeyA && a.m_sAcctUrl == b.m_sAcctUrl && a.m_sAcctName == b.m_sAcctName &&
           a.m_sBmkName == b.m_sBmkName && a.m_bStored == b.m_bStored;
}

} // namespace NER
