// The item decision: the content test, the metadata test and the two action tables.

#include "synclib/engine/decide.h"

#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/core/KrTransfer.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "synclib/engine/compare.h"
#include "synclib/engine/decide-texts.h"
#include "synclib/engine/scan.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/time-shift.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

// The extern declaration in the header gives this constant external linkage; a const pointer at
// namespace scope would otherwise be visible in this file alone.
const char16_t* const kKrSupportAddress = u"support@korvelan.org";

namespace {

// The asserts in this file report this fixed path with fixed positions instead of __FILE__ and
// __LINE__, so their reports stay the same when lines move here.
constexpr const char* kSource = "ner-lib/synclib/syncjob";

// Property ids that are put to a file system. kPropChecksumType is read as a number, the others as
// yes or no.
constexpr int kPropCopiesMetadata = 20;
constexpr int kPropSetsModTime = 35;
constexpr int kPropAttrs = 40;
constexpr int kPropAcl = 42;
constexpr int kPropExtAttrs = 43;
constexpr int kPropMetadataKind = 44;
constexpr int kPropOwner = 46;
constexpr int kPropCheapChecksums = 51;
constexpr int kPropChecksumType = 52;
constexpr int kPropOwnerAcl = 54;

// The kinds count up from 10601 to 10610 for kLogRacyDiffers. A new kind belongs at the end, since
// one put in the middle renumbers those after it.
enum DecideLogKind : int {
    kLogBodiesFailed = 10601,
    kLogBodiesDiffer,
    kLogChecksumsDiffer,
    kLogBodiesEqual,
    kLogChecksumsEqual,
    kLogMetadataRead,
    kLogConflict,
    kLogTimeShift,
    kLogAttrResolved,
    kLogRacyDiffers,
};

// A side that is not connected answers no to every property, so callers can pass fs[side] without
// testing it for null.
bool Answers(KrFileSys* pFS, int id) {
    return pFS != nullptr && pFS->GetFSpropBool(id);
}

const KrFolderOptions& SideOptions(const CSyncJob& job, int side) {
    return (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts;
}

// The state of one item's decision.
struct Decision {
    // Lives for one item only. ContentTest and MetadataTest leave their findings in bSame and
    // bMetaDiffers, and the two action methods read them together with W and K. The action itself
    // is written straight into the node through d.
    KrSyncTreeNode* node;
    CSyncJob& job;
    KrFileSys* const* fs;
    KrSyncNodeData& d;
    CStringW pathText; // made when a text first needs it
    // Starts false and is set by ContentTest. MetadataTest can clear it again, which sends an item
    // with equal contents to ActionWhenDifferent.
    bool bSame = false;
    // Set only together with clearing bSame, so it means that the contents match and just
    // attributes, owner, ACL or extended attributes differ. ActionWhenDifferent then picks a copy
    // of times and attributes instead of a file copy.
    bool bMetaDiffers = false;
    // Filled by KrCompareGenerations in Run. ActionWhenDifferent takes 1 as left to right, -1 as
    // right to left and 2 as changes on both sides; other values count as equal generations.
    int W = 0;
    int K = 0;

    Decision(KrSyncTreeNode* n, CSyncJob& j, KrFileSys* const f[2]) : node(n), job(j), fs(f), d(n->m_data) {}

    const CStringW& Path() {
        if (pathText.IsEmpty())
            pathText = KrSyncNodePath(node);
        return pathText;
    }

    bool Requested(int side) const { return d.m_SideData[side].RequestsNewGen(); }
    bool Mark(int side, BYTE bit) const { return (d.m_SideData[side].m_bits & bit) != 0; }
    bool StateUpdate() const {
        return Mark(0, KrSideMarks::STATE_UPDATE) || Mark(1, KrSideMarks::STATE_UPDATE);
    }
    bool MetadataWinner() const {
        return Mark(0, KrSideMarks::METADATA_WINNER) || Mark(1, KrSideMarks::METADATA_WINNER);
    }
    bool BothListsFilled() const { return !d.m_gens[0].IsEmpty() && !d.m_gens[1].IsEmpty(); }
    // Only the losing side's request for a new generation is dropped; the winner's stays unless
    // the caller cleared it. The loser's winner mark is not cleared here, and ActionWhenSame
    // copies times only when exactly one side carries the mark.
    void SetWinner(int side) {
        d.m_SideData[side].SetBit(KrSideMarks::METADATA_WINNER, true);
        d.m_SideData[1 - side].SetBit(KrSideMarks::REQUEST_NEW_GEN, false);
    }
    // Sides with an empty list ask their first generation, so that the state update gives both
    // sides a history.
    void RequestForEmptyLists() {
        for (int side = 0; side < 2; ++side)
            if (d.m_gens[side].IsEmpty())
                d.m_SideData[side].SetBit(KrSideMarks::REQUEST_NEW_GEN, true);
    }
    void Log(int level, int kind, const CStringW& line) { job.AddLogLine(level, kind, line); }

    // Fetches a side's missing checksum; false when it cannot be had (the item stays undecided).
    bool FetchChecksum(int side) {
        KrSyncSideItem& r = d.m_cur[side];
        // True does not promise a checksum: with no file system the text can still be empty.
        // Callers therefore test both checksums for being empty before they compare them.
        if (!r.Texts().m_checksum.IsEmpty() || fs[side] == nullptr)
            return true;
        DWORD e = 0;
        CStringW t;
        return KrVerifyCheckSums(job, r, fs[side], KrItemSidePath(node, side), e, t);
    }
    // The return value tells whether a comparison took place, and bEqual counts only when it is
    // true. After a failure ContentTest keeps the verdict it had from size and time.
    bool CompareBodies(bool& bEqual, CStringW& sText) {
        DWORD e = 0;
        const KrSyncSideItem& l = d.m_cur[0];
        const KrSyncSideItem& r = d.m_cur[1];
        // A decision taken again from the window, between runs, has no side connected: the
        // bodies are then not compared, as when a read fails.
        if (fs[0] == nullptr || fs[1] == nullptr) {
            sText = u"a side is not connected";
            Log(1, kLogBodiesFailed, CStringW(u"Cannot compare File Bodies: ") + sText + u"\n");
            return false;
        }
        if (!KrCompareFileBodies(fs[0], fs[1], KrItemSidePath(node, 0), KrItemSidePath(node, 1), l.GetSize(),
                                 r.GetSize(), bEqual, job.GetProgress(), e, sText)) {
            Log(1, kLogBodiesFailed, CStringW(u"Cannot compare File Bodies: ") + sText + u"\n");
            return false;
        }
        return true;
    }
    // Checksums are compared only when both sides are connected and name the same type; two
    // missing sides do not count as the same type.
    bool SameChecksumType() const {
        return fs[0] != nullptr && fs[1] != nullptr &&
               fs[0]->GetFSpropInt(kPropChecksumType) == fs[1]->GetFSpropInt(kPropChecksumType);
    }

    // False when a checksum could not be fetched: the item stays as it was.
    bool ContentTest();
    bool RacyContentTest();
    void MetadataTest();
    void ActionWhenSame();
    void ActionWhenDifferent();
    void Run();
};

// Goes from cheap to costly: names, then the records, then the contents, and the last only for two
// files of equal size. The verdict is left in bSame. True means that the test ran to its end, not
// that the items are equal.
bool Decision::ContentTest() {
    const KrSyncSideItem& l = d.m_cur[0];
    const KrSyncSideItem& r = d.m_cur[1];
    // Names that do not compare as equal settle the matter at once, without a look at size, time
    // or contents.
    if (l.IsPresentItem() && r.IsPresentItem() &&
        !KrSideNamesComparableEqual(node, 0, false, 1, false, job.m_options.CopyOriginalFsNames)) {
        bSame = false;
        return true;
    }
    bSame =
        KrSideRecordsEqual(l, r, job.m_sides[0].m_bNoSize || job.m_sides[1].m_bNoSize, KrTimeTolerance(job));
    const bool bBothFiles = l.IsPresentItem() && r.IsPresentItem() && l.IsFile() && r.IsFile() &&
                            !l.IsFolder() && !r.IsFolder() && l.GetSize() == r.GetSize();
    // bBothFiles includes equal sizes, so a file of 10 bytes against one of 12 leaves here with
    // the verdict of the records, and neither is read. Folders and absent items leave here too.
    if (!bBothFiles)
        return true;
    // This runs before the ordinary content test because a difference found here is laid to a side
    // by its request for a new generation. Such an item must leave before the mismatch branches
    // below; one found equal goes on through them.
    if (bSame && bBothFiles && (Mark(0, KrSideMarks::RACY) || Mark(1, KrSideMarks::RACY))) {
        if (!RacyContentTest())
            return false;
        if (!bSame)
            return true;
    }
    const bool bAllByChecksum = job.m_bCompareAllUsingCheckSumsCmd.load() || job.m_options.CompareMD5crc;
    if (bSame) {
        // Equal by size and time: a mismatch of the contents is a conflict.
        if (job.m_bCompareBodies.load()) {
            bool bEqual = true;
            CStringW sText;
            if (CompareBodies(bEqual, sText) && !bEqual) {
                d.m_action = CONFLICT;
                node->AppendReason(u"Size== ModTime== Body<>");
                CStringW line;
                line.Format(u"%s: Files are the same per Mod Time but differ per Body: %s\n", Path(), sText);
                Log(2, kLogBodiesDiffer, line);
                bSame = false;
            }
        } else if (SameChecksumType()) {
            // Without the all-by-checksum setting nothing is fetched here, and only checksums
            // already in the records are compared. If either is missing, the match by size and
            // time stands.
            if (bAllByChecksum && (!FetchChecksum(0) || !FetchChecksum(1)))
                return false;
            if (!l.Texts().m_checksum.IsEmpty() && !r.Texts().m_checksum.IsEmpty() &&
                CStringA(l.Texts().m_checksum.Get()) != CStringA(r.Texts().m_checksum.Get())) {
                d.m_action = CONFLICT;
                node->AppendReason(u"Size== ModTime== CheckSum<>");
                CStringW line;
                line.Format(u"%s: Files are the same per Mod Time but differ per CheckSum\n", Path());
                Log(2, kLogChecksumsDiffer, line);
                bSame = false;
            }
        }
        return true;
    }
    // Equal sizes, different times: equal contents only need their times copied.
    if (job.m_bCompareBodies.load()) {
        bool bEqual = false;
        CStringW sText;
        if (CompareBodies(bEqual, sText) && bEqual) {
            bSame = true;
            // With equal contents neither side has anything new to pass on, so both requests go
            // and just the winner mark set below remains. ActionWhenSame turns that mark into a
            // copy of times.
            d.m_SideData[0].SetBit(KrSideMarks::REQUEST_NEW_GEN, false);
            d.m_SideData[1].SetBit(KrSideMarks::REQUEST_NEW_GEN, false);
            // The left side is asked first, then the right. If neither answers yes, the later time
            // wins and a tie goes to the left: with left 100 and right 200 the winner is side 1,
            // so the right side's time is the one to be copied to the left.
            int winner = 0;
            if (Answers(fs[0], kPropSetsModTime))
                winner = 0;
            else if (Answers(fs[1], kPropSetsModTime))
                winner = 1;
            else
                winner = l.m_cmpTime < r.m_cmpTime ? 1 : 0;
            SetWinner(winner);
            node->AppendReason(u"ModTime<> Body==");
            CStringW line;
            line.Format(u"%s: %s\n", Path(), node->GetReason());
            Log(2, kLogBodiesEqual, line);
        }
    } else if (SameChecksumType()) {
        // Each side is judged by itself: unless all files go by checksum, one is fetched only
        // where that side's file system answers that checksums are cheap. If one side ends up
        // without a checksum, the files count as different by time.
        for (int side = 0; side < 2; ++side)
            if ((bAllByChecksum || Answers(fs[side], kPropCheapChecksums)) && !FetchChecksum(side))
                return false;
        if (!l.Texts().m_checksum.IsEmpty() && !r.Texts().m_checksum.IsEmpty() &&
            CStringA(l.Texts().m_checksum.Get()) == CStringA(r.Texts().m_checksum.Get())) {
            bSame = true;
            // The side whose checksum still matches its own saved record kept its contents, and
            // the other side has come to match it. Say both are now A, the left was saved as B and
            // the right as A: the right wins and its time is used. A saved record without a
            // checksum counts as not kept. If both or neither were kept, the choice falls back to
            // the file systems and then to the later time.
            const bool bLeftKept =
                CStringA(l.Texts().m_checksum.Get()) == CStringA(d.m_saved[0].Texts().m_checksum.Get());
            const bool bRightKept =
                CStringA(r.Texts().m_checksum.Get()) == CStringA(d.m_saved[1].Texts().m_checksum.Get());
            int winner = 0;
            if (!bLeftKept && bRightKept)
                winner = 1;
            else if (bLeftKept && !bRightKept)
                winner = 0;
            else if (Answers(fs[0], kPropSetsModTime))
                winner = 0;
            else if (Answers(fs[1], kPropSetsModTime))
                winner = 1;
            else
                winner = l.m_cmpTime < r.m_cmpTime ? 1 : 0;
            SetWinner(winner);
            node->AppendReason(u"ModTime<> CheckSum==");
            CStringW line;
            line.Format(u"%s: Files differ per Mod Time but are the same per CheckSum\n", Path());
            Log(2, kLogChecksumsEqual, line);
        }
    }
    return true;
}

// Both files match each other and their saved records by size and time, but a side's time lies
// within the second its saved state was taken in: a rewrite since could not show. One content
// check (the checksums of both sides where they compute the same kind, else the bodies) tells;
// equal files stay as they are. Files that differ changed on the sides whose time moved within
// the second; where no side's did, on those that keep no finer times; else on those whose finer
// time lies after the moment of their state. Both sides alike is a conflict: nothing tells which.
bool Decision::RacyContentTest() {
    // Precondition: both items are present files that match by size and time, and at least one
    // side is marked RACY. False is returned only when a checksum could not be fetched.
    const KrSyncSideItem& l = d.m_cur[0];
    const KrSyncSideItem& r = d.m_cur[1];
    bool bEqual = true;
    bool bChecked = false;
    const char16_t* tag = u"Unsure, Body<>";
    if (SameChecksumType()) {
        if (!FetchChecksum(0) || !FetchChecksum(1))
            return false;
        // The records must name the same checksum type as well, not just the file systems. If they
        // do not, or a checksum is empty, the bodies are compared instead and the tag keeps its
        // body wording.
        if (!l.Texts().m_checksum.IsEmpty() && !r.Texts().m_checksum.IsEmpty() &&
            l.m_checksumType == r.m_checksumType) {
            bChecked = true;
            bEqual = CStringA(l.Texts().m_checksum.Get()) == CStringA(r.Texts().m_checksum.Get());
            tag = u"Unsure, CheckSum<>";
        }
    }
    if (!bChecked) {
        CStringW sText;
        bChecked = CompareBodies(bEqual, sText);
    }
    // Equal files whose finer time moved keep it in the state, or every run would look again.
    if (bChecked && bEqual)
        for (int side = 0; side < 2; ++side)
            if (Mark(side, KrSideMarks::RACY_TOUCHED))
                d.m_SideData[side].SetBit(KrSideMarks::STATE_UPDATE, true);
    // When no check was possible the files keep counting as equal, with no request and no state
    // update from here.
    if (!bChecked || bEqual)
        return true;
    bSame = false;
    // The first rank that either side carries decides, and only the sides with that rank ask for a
    // new generation. With the left marked RACY_TOUCHED and the right RACY_UNSURE, the left alone
    // is taken as changed. RACY_FINE_UNSURE is what remains when neither of the other two is
    // found.
    BYTE which = KrSideMarks::RACY_FINE_UNSURE;
    for (const BYTE rank : {KrSideMarks::RACY_TOUCHED, KrSideMarks::RACY_UNSURE}) {
        if (Mark(0, rank) || Mark(1, rank)) {
            which = rank;
            break;
        }
    }
    for (int side = 0; side < 2; ++side) {
        if (!Mark(side, which))
            continue;
        d.m_SideData[side].SetBit(KrSideMarks::REQUEST_NEW_GEN, true);
        KrAppendSideReason(node, side, tag);
    }
    CStringW line;
    line.Format(u"%s: Size and time match the saved state, which was taken within the same second, but the "
                u"contents differ: %s\n",
                Path(), node->GetReason());
    Log(2, kLogRacyDiffers, line);
    return true;
}

// Called only for items whose contents match. A property is compared when at least one side's
// options ask for it and both file systems support it. The side whose options left it out has it
// read here, so that two filled values are compared.
void Decision::MetadataTest() {
    const KrFolderOptions& oL = SideOptions(job, 0);
    const KrFolderOptions& oR = SideOptions(job, 1);
    KrSyncSideItem& l = d.m_cur[0];
    KrSyncSideItem& r = d.m_cur[1];
    // Attributes, owner and ACL are compared only between file systems that give the same answer
    // for their metadata kind; two answers of no match as well. Extended attributes do not need
    // this.
    const bool bSameKind = (fs[0] != nullptr && fs[1] != nullptr) &&
                           Answers(fs[0], kPropMetadataKind) == Answers(fs[1], kPropMetadataKind);
    // False when either file system is null, which is why the reads below can use fs[side] without
    // a test.
    auto both = [&](int id) { return Answers(fs[0], id) && Answers(fs[1], id); };
    // May run more than once for an item, and each difference adds its own tag to the reason.
    auto differs = [&](const char16_t* tag) {
        bSame = false;
        bMetaDiffers = true;
        node->AppendReason(tag);
    };
    // Reads a property the side's own options did not fetch during the scan.
    auto readFailed = [&](int side, const char16_t* what, const CStringW& sErr) {
        CStringW line;
        line.Format(u"LR: Cannot get %s: %s: %s\n", what,
                    fs[side]->MakeTargetPath(KrItemSidePath(node, side)), sErr);
        Log(1, kLogMetadataRead, line);
    };

    if ((oL.bCompareAttrs || oR.bCompareAttrs) && both(kPropAttrs) && bSameKind && l.m_attrs != r.m_attrs)
        differs(u"AttrGen");

    // One side must ask for both ACL and owner; one asking for the ACL and the other for the owner
    // is not enough. The combined text is kept in m_acl, and the separate ACL and owner tests
    // below are then not run.
    if (((oL.bCompareACL && oL.bCompareOwner) || (oR.bCompareACL && oR.bCompareOwner)) &&
        both(kPropOwnerAcl) && bSameKind) {
        for (int side = 0; side < 2; ++side) {
            const KrFolderOptions& o = SideOptions(job, side);
            if (o.bCompareACL && o.bCompareOwner)
                continue;
            CStringW text;
            DWORD e = 0;
            CStringW t;
            if (!fs[side]->GetFileOwnerACL(KrItemSidePath(node, side), text, e, t))
                readFailed(side, u"Owner+ACL", t);
            d.m_cur[side].SetText(&KrSideTexts::m_acl, text.GetString());
        }
        if (CStringW(l.Texts().m_acl.Get()) != CStringW(r.Texts().m_acl.Get()))
            differs(u"OwnerAclGen");
        return;
    }
    if ((oL.bCompareACL || oR.bCompareACL) && both(kPropAcl) && bSameKind) {
        for (int side = 0; side < 2; ++side) {
            if (SideOptions(job, side).bCompareACL)
                continue;
            CStringW text;
            DWORD e = 0;
            CStringW t;
            if (!fs[side]->GetFileACL(KrItemSidePath(node, side), text, e, t))
                readFailed(side, u"ACL", t);
            d.m_cur[side].SetText(&KrSideTexts::m_acl, text.GetString());
        }
        if (CStringW(l.Texts().m_acl.Get()) != CStringW(r.Texts().m_acl.Get()))
            differs(u"AclGen");
    }
    if ((oL.bCompareOwner || oR.bCompareOwner) && both(kPropOwner) && bSameKind) {
        for (int side = 0; side < 2; ++side) {
            if (SideOptions(job, side).bCompareOwner)
                continue;
            CStringW text;
            DWORD e = 0;
            CStringW t;
            if (!fs[side]->GetFileOwner(KrItemSidePath(node, side), text, e, t))
                readFailed(side, u"Owner", t);
            d.m_cur[side].SetText(&KrSideTexts::m_owner, text.GetString());
        }
        if (CStringW(l.Texts().m_owner.Get()) != CStringW(r.Texts().m_owner.Get()))
            differs(u"OwnerGen");
    }
    if ((oL.bCompareExtAttrs || oR.bCompareExtAttrs) && both(kPropExtAttrs)) {
        for (int side = 0; side < 2; ++side) {
            if (SideOptions(job, side).bCompareExtAttrs)
                continue;
            KrExtAttrMap attrs;
            DWORD e = 0;
            CStringW t;
            if (!fs[side]->GetExtendedAttrs(KrItemSidePath(node, side), attrs, e, t))
                readFailed(side, u"ExtAttr", t);
            // The attributes are reduced to a digest, and the digests are what is compared and
            // kept in the record, not the names and values.
            d.m_cur[side].SetText(&KrSideTexts::m_xattrHash, KrExtAttrsDigest(attrs).GetString());
        }
        if (CStringA(l.Texts().m_xattrHash.Get()) != CStringA(r.Texts().m_xattrHash.Get()))
            differs(u"ExtAttrGen");
    }
}

// Covers three pairs: two folders, two files and two absences. Each ends in NO_COPY only when W
// and K are 0 and no state update is marked; otherwise the saved state at least is brought up to
// date.
void Decision::ActionWhenSame() {
    const KrSyncSideItem& l = d.m_cur[0];
    const KrSyncSideItem& r = d.m_cur[1];
    const bool bClean = W == 0 && K == 0;
    if (l.IsPresentFolder() && r.IsPresentFolder()) {
        // Two equal folders are left alone only if both have a history. If just the left list is
        // empty, the left side asks for its first generation and the state is merged, even with W
        // and K at 0.
        if (bClean && !StateUpdate() && BothListsFilled()) {
            d.m_action = NO_COPY;
        } else {
            d.m_action = UPD_STATE_MERGE_GENS;
            RequestForEmptyLists();
            node->AppendReason(u"Same Folder, Diff Gens");
        }
        return;
    }
    // Unlike folders and absences, files do not need filled generation lists for NO_COPY. A single
    // winner mark gives a copy of times from that side, provided that the sizes match.
    if (l.IsPresentItem() && r.IsPresentItem() && !l.IsFolder() && !r.IsFolder()) {
        const bool wL = Mark(0, KrSideMarks::METADATA_WINNER);
        const bool wR = Mark(1, KrSideMarks::METADATA_WINNER);
        const bool bSizes = l.GetSize() == r.GetSize();
        if (bClean && !StateUpdate() && !MetadataWinner()) {
            d.m_action = NO_COPY;
        } else if (bSizes && wL && !wR) {
            d.m_action = COPY_TIME_ATTR_LTOR;
        } else if (bSizes && wR && !wL) {
            d.m_action = COPY_TIME_ATTR_RTOL;
        } else {
            d.m_action = UPD_STATE_MERGE_GENS;
            node->AppendReason(u"Same File, diff gens");
        }
        return;
    }
    if (!l.IsPresentItem() && !r.IsPresentItem()) {
        if (bClean && !StateUpdate() && BothListsFilled()) {
            d.m_action = NO_COPY;
        } else {
            d.m_action = UPD_STATE_MERGE_GENS;
            RequestForEmptyLists();
            node->AppendReason(u"Same Deleted, Diff Gens");
        }
        return;
    }
    // Reached when the sides count as equal although only one is present, or one is a folder and
    // the other a file. No action fits that, so the item becomes an error instead of being copied.
    NerAssertReport(kSource, 2640, 0, u"FALSE", 1);
    d.m_action = ERROR;
    d.m_status = KR_STATUS_ANALYSIS_ERROR;
    node->AppendReason(CStringW(u"Algorithm error, report to ") + kKrSupportAddress);
}

void Decision::ActionWhenDifferent() {
    const KrSyncSideItem& l = d.m_cur[0];
    const KrSyncSideItem& r = d.m_cur[1];
    const bool bEither = l.IsPresentItem() || r.IsPresentItem();
    const bool bOneWay = job.m_options.Direction == 1 || job.m_options.Direction == 2;
    // In a one-way job the item still becomes CONFLICT, but it gets no reason text and no log
    // line.
    auto conflict = [&](const CStringW& tag) {
        d.m_action = CONFLICT;
        if (bOneWay)
            return;
        node->AppendReason(tag);
        CStringW line;
        line.Format(u"%s: %s\n", Path(), node->GetReason());
        Log(2, kLogConflict, line);
    };
    switch (W) {
    case 1:
        if (bEither) {
            // One present side is enough. With W at 1, the left deleted and the right still there,
            // the result is COPY_FILE_LTOR, which carries the deletion to the right.
            d.m_action = bMetaDiffers ? COPY_TIME_ATTR_LTOR : COPY_FILE_LTOR;
        } else {
            d.m_action = UPD_STATE_MERGE_GENS;
            node->AppendReason(u"Same Del >, Diff Gens");
        }
        return;
    case -1:
        if (bEither) {
            d.m_action = bMetaDiffers ? COPY_TIME_ATTR_RTOL : COPY_FILE_RTOL;
        } else {
            d.m_action = UPD_STATE_MERGE_GENS;
            node->AppendReason(u"Same Del <, Diff Gens");
        }
        return;
    case 2:
        if (bEither) {
            // K only chooses the wording here: 1 speaks of new files that differ, any other value
            // of a change on both sides.
            conflict(CLocalizedString::LookupString(K == 1 ? Str_Msg_Conflict_NewFilesDiff
                                                           : Str_Msg_Conflict_BothChanged));
        } else {
            d.m_action = UPD_STATE_MERGE_GENS;
            node->AppendReason(u"Same Del Conflict, Diff Gens");
        }
        return;
    default:
        break;
    }
    // The same generations, yet the sides differ.
    if (!bEither) {
        d.m_action = UPD_STATE_MERGE_GENS;
        node->AppendReason(u"Same Del =, Diff Gens");
        return;
    }
    int hours = 0;
    // Files of equal size whose times lie whole hours apart get a copy of times, not a conflict.
    // If only one side may shift times, it receives the time of the other: a left side that shifts
    // gives COPY_TIME_ATTR_RTOL. If both or neither may, the later time is copied, and the left on
    // a tie. The log shows the hours in square brackets in the first case and in round ones in the
    // second.
    if (l.IsPresentItem() && r.IsPresentItem() && l.GetSize() == r.GetSize() &&
        IsWholeHourShift(l.m_cmpTime, r.m_cmpTime, hours)) {
        const bool bLeftShifts = MayShiftTimes(fs[0], &SideOptions(job, 0));
        const bool bRightShifts = MayShiftTimes(fs[1], &SideOptions(job, 1));
        CStringW line;
        if (bLeftShifts && !bRightShifts) {
            d.m_action = COPY_TIME_ATTR_RTOL;
            line.Format(u"Resolve mis-matched generations as time-shift[%d] EA_COPY_TIME_ATTR_RTOL: %s\n",
                        hours, Path());
        } else if (bRightShifts && !bLeftShifts) {
            d.m_action = COPY_TIME_ATTR_LTOR;
            line.Format(u"Resolve mis-matched generations as time-shift[%d] EA_COPY_TIME_ATTR_LTOR: %s\n",
                        hours, Path());
        } else if (l.m_cmpTime >= r.m_cmpTime) {
            d.m_action = COPY_TIME_ATTR_LTOR;
            line.Format(u"Resolve mis-matched generations as time-shift(%d) EA_COPY_TIME_ATTR_LTOR: %s\n",
                        hours, Path());
        } else {
            d.m_action = COPY_TIME_ATTR_RTOL;
            line.Format(u"Resolve mis-matched generations as time-shift(%d) EA_COPY_TIME_ATTR_RTOL: %s\n",
                        hours, Path());
        }
        Log(2, kLogTimeShift, line);
        return;
    }
    // The first side that answers kPropCopiesMetadata is the source, the left being asked first.
    // If neither does, the action stays what it was, and Run can still turn NO_COPY into a state
    // update.
    if (bMetaDiffers) {
        CStringW line;
        if (Answers(fs[0], kPropCopiesMetadata)) {
            d.m_action = COPY_TIME_ATTR_LTOR;
            node->AppendReason(u"Same Gens, Diff Attr, Resolved");
            line.Format(u"Resolve mis-matched ACL/Attr/ExtAttr to LTOR: %s\n", Path());
            Log(2, kLogAttrResolved, line);
        } else if (Answers(fs[1], kPropCopiesMetadata)) {
            d.m_action = COPY_TIME_ATTR_RTOL;
            node->AppendReason(u"Same Gens, Diff Attr, Resolved");
            line.Format(u"Resolve mis-matched ACL/Attr/ExtAttr to RTOL: %s\n", Path());
            Log(2, kLogAttrResolved, line);
        }
        return;
    }
    conflict(u"Conflict: File differs on L and R but generations are the same");
}

void Decision::Run() {
    // A side is known when it has a current or saved record and its item is either present or has
    // a generation history. A deleted item with an empty list is therefore unknown, as if that
    // side had never held it.
    auto known = [&](int side) {
        return (d.m_cur[side].IsFilled() || d.m_saved[side].IsFilled()) &&
               (d.m_cur[side].IsPresentItem() || !d.m_gens[side].IsEmpty());
    };
    // An analysis error comes before everything else, so such an item is never copied, whatever
    // its records say.
    if (d.m_status == KR_STATUS_ANALYSIS_ERROR) {
        d.m_action = ERROR;
    } else if (known(1) && !known(0)) {
        // With one side known there is nothing to compare: a present item is copied to the other
        // side, and a deletion only needs the state updated.
        if (d.m_cur[1].IsPresentItem()) {
            d.m_action = COPY_FILE_RTOL;
        } else {
            d.m_action = UPD_STATE_MERGE_GENS;
            node->AppendReason(u"L not seen, R deleted");
        }
    } else if (known(0) && !known(1)) {
        if (d.m_cur[0].IsPresentItem()) {
            d.m_action = COPY_FILE_LTOR;
        } else {
            d.m_action = UPD_STATE_MERGE_GENS;
            node->AppendReason(u"R not seen, L deleted");
        }
    } else if (!known(0) && !known(1)) {
        // Generations without any record are inconsistent. This is reported, but the item still
        // gets NO_COPY.
        if (!d.m_gens[0].IsEmpty() || !d.m_gens[1].IsEmpty())
            NerAssertReport(kSource, 2590, 0,
                            u"pair.m_generations[0].IsEmpty() && pair.m_generations[1].IsEmpty()", 1);
        d.m_action = NO_COPY;
    } else {
        // A checksum that could not be fetched ends the decision here. The action stays as it was,
        // and the change from NO_COPY to a state update below is skipped too.
        if (!ContentTest())
            return;
        // Comes after ContentTest because that test sets and clears the sides' requests for a new
        // generation.
        W = KrCompareGenerations(node, K);
        // Metadata may need reads from the file system, so it is tested only where something is
        // pending: generations that differ or a requested new one. An item that already has
        // another action, such as CONFLICT, is left out.
        if (bSame && KrBothSidesPresent(node) &&
            (d.m_action == NO_COPY || d.m_action == UPD_STATE_MERGE_GENS) &&
            (W != 0 || Requested(0) || Requested(1)))
            MetadataTest();
        if (bSame)
            ActionWhenSame();
        else
            ActionWhenDifferent();
    }
    // A requested generation is recorded only if the state is written, so NO_COPY may not stand
    // beside a request. When both sides ask, only the left tag is added.
    if (d.m_action == NO_COPY) {
        if (Requested(0)) {
            d.m_action = UPD_STATE_MERGE_GENS;
            node->AppendReason(u"NoCopy, L ReqGen");
        } else if (Requested(1)) {
            d.m_action = UPD_STATE_MERGE_GENS;
            node->AppendReason(u"NoCopy, R ReqGen");
        }
    }
}

} // namespace

void KrDecideItemAction(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2]) {
    KrDecideAddTexts();
    // Only a node without a parent is passed over as the root; a call that starts further down
    // decides its start node as well. An excluded item keeps the action it had.
    if (node->m_pParent != nullptr && (node->m_data.m_marks & KR_MARK_EXCLUDED) == 0) {
        Decision decision(node, job, fs);
        decision.Run();
    }
    // Each child gets a fresh Decision, so no verdict carries over from its folder. The recursion
    // goes as deep as the tree.
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        KrDecideItemAction(child, job, fs);
}

} // namespace NER
