// The collection of time-shift candidates, the vote over them, and the cure's precondition.

#include "synclib/engine/time-shift.h"

#include <algorithm>
#include <vector>

#include "portable/base/ner-localize.h"
#include "synclib/engine/decide-texts.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/sync-texts.h"

namespace NER {

namespace {

// Property numbers for GetFSpropBool. MayShiftTimes asks for all three; the rounded-times one also
// decides whether types 1 to 3 are collected and voted on.
constexpr int kPropFatTimes = 33;
constexpr int kPropSetsModTime = 35;
constexpr int kPropRoundedTimes = 38;

// The hours of a candidate must stay below this either way.
constexpr int kMaxShiftHours = 8000;

enum TimeShiftLogKind : int {
    kLogCandidate = 8451,
    kLogRoundingAccepted = 8146,
    kLogRoundingOtherAccepted = 8155,
    kLogWholeHourDropped = 8182,
    kLogWholeHourAccepted = 8175,
};

// Indexed by the shift type, which is also the node's key slot and the low two bits of the key, so
// the order must agree with the type numbers in AddTimeShiftCandidates.
const char16_t* const kTypeNames[4] = {u"WholeHour", u"OldMinRoundNewExact", u"NewMinRoundOldExact",
                                       u"NewDayRoundOldExact"};

// D lies within 2 seconds of 3600 h: true with h (which may be 0).
bool WholeHourMatch(int32_t d, int& nHours) {
    const int64_t dd = d >= 0 ? static_cast<int64_t>(d) + 2 : static_cast<int64_t>(d) - 2;
    const int64_t h = dd / 3600;
    const int64_t r = dd - 3600 * h;
    if (r < -4 || r > 4)
        return false;
    nHours = static_cast<int>(h);
    return true;
}

// The unsigned subtraction wraps and the cast restores the sign: 100 less 3700 gives -3600. This
// holds for times less than 2^31 seconds (about 68 years) apart.
int32_t SignedDiff(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b);
}

void AddTimeShiftCandidate(KrSyncTreeNode* node, const CStringW& sPath, const char16_t* label, int nType,
                           int nHours, CSyncJob& job, KrTimeShiftVotes& votes) {
    // Keeps the hours inside the 14 signed bits of the key (-8192 to 8191); a larger number would
    // wrap into another candidate's key.
    if (nHours >= kMaxShiftHours || nHours <= -kMaxShiftHours)
        return;
    const uint16_t key = KrTimeShiftKey(nHours, nType);
    // Key 0 is what an empty slot holds, and it would stand for type 0 with 0 hours.
    if (key == 0)
        return;
    node->SetShiftKey(nType, static_cast<int16_t>(key));
    votes[key] += 1;
    CStringW line;
    line.Format(u"Candidate %s %s TS of %d hr: %s\n", label, kTypeNames[nType], nHours, sPath);
    job.AddLogLine(3, kLogCandidate, line);
}

// A file against a link does not count as a pair, and neither does anything with a folder or a
// missing item.
bool BothFilesOrLinks(const KrSyncSideItem& a, const KrSyncSideItem& b) {
    if (!a.IsPresentItem() || !b.IsPresentItem() || a.IsFolder() || b.IsFolder())
        return false;
    return (a.IsFile() && b.IsFile()) || (a.IsLink() && b.IsLink());
}

} // namespace

// One sign of coarse or unsettable times is enough. Without a file system the answer is false,
// whatever the options say.
bool MayShiftTimes(KrFileSys* pFS, const KrFolderOptions* pOpts) {
    if (pFS == nullptr)
        return false;
    if (pOpts != nullptr && pOpts->bFatLike)
        return true;
    return !pFS->GetFSpropBool(kPropSetsModTime) || pFS->GetFSpropBool(kPropRoundedTimes) ||
           pFS->GetFSpropBool(kPropFatTimes);
}

bool IsWholeHourShift(uint32_t tNew, uint32_t tSaved, int& nHours) {
    const int32_t d = SignedDiff(tNew, tSaved);
    // Up to two seconds either way is no shift at all, though WholeHourMatch would accept it as 0
    // hours.
    if (d >= -2 && d <= 2)
        return false;
    int h = 0;
    if (!WholeHourMatch(d, h) || h == 0)
        return false;
    nHours = h;
    return true;
}

// Hours in the upper 14 bits as two's complement, type in the lower two: 1 hour of type 2 gives 6,
// -1 hour of type 0 gives 0xFFFC.
uint16_t KrTimeShiftKey(int nHours, int nType) {
    return static_cast<uint16_t>(((static_cast<unsigned>(nHours) & 0x3FFFu) << 2) |
                                 (static_cast<unsigned>(nType) & 3u));
}

int KrTimeShiftKeyHours(uint16_t key) {
    // The signed cast before the shift brings negative hours back: 0xFFFC is -4, and shifted by
    // two it is -1.
    return static_cast<int16_t>(key) >> 2;
}

int KrTimeShiftKeyType(uint16_t key) {
    return key & 3;
}

// The four tests are independent, so one file may vote for several keys, each in its own slot.
// Types 1 to 3 also accept 0 hours, which means a pure rounding difference.
void AddTimeShiftCandidates(KrSyncTreeNode* node, const CStringW& sPath, const char16_t* label, uint32_t tNew,
                            uint32_t tSaved, bool bRoundedTimes, CSyncJob& job, KrTimeShiftVotes& votes) {
    int h = 0;
    if (IsWholeHourShift(tNew, tSaved, h))
        AddTimeShiftCandidate(node, sPath, label, 0, h, job, votes);
    if (!bRoundedTimes)
        return;
    // The saved time is a whole minute and the new one is cut to its minute: saved 7200 and new
    // 10835 compare as 10800 - 7200, a shift of 1 hour.
    if (tSaved % 60 == 0 && WholeHourMatch(SignedDiff(tNew / 60 * 60, tSaved), h))
        AddTimeShiftCandidate(node, sPath, label, 1, h, job, votes);
    // Here and for type 3 the difference is saved less new, so positive hours mean that the saved
    // time is the later one.
    if (tNew % 60 == 0 && WholeHourMatch(SignedDiff(tSaved / 60 * 60, tNew), h))
        AddTimeShiftCandidate(node, sPath, label, 2, h, job, votes);
    // Both values are whole days, so the hours come out as multiples of 24. Such a new time is a
    // whole minute too and may have voted for type 2 above.
    if (tNew % 86400 == 0 && WholeHourMatch(SignedDiff(tSaved / 86400 * 86400, tNew), h))
        AddTimeShiftCandidate(node, sPath, label, 3, h, job, votes);
}

// Only adds to votes and nExamined, so the caller starts them empty and at 0. The root itself is
// not examined, and the children of an excluded node are still visited and judged by their own
// marks.
void CollectTimeShiftCandidates(KrSyncTreeNode* node, CSyncJob& job, int side, KrFileSys* pFS,
                                KrTimeShiftVotes& votes, int& nExamined) {
    if (node->m_pParent != nullptr) {
        // Clears keys left by an earlier collection, which would otherwise pass for candidates of
        // this one.
        for (int slot = 0; slot < 4; ++slot)
            node->SetShiftKey(slot, 0);
        KrSyncSideItem& now = node->m_data.m_cur[side];
        const KrSyncSideItem& saved = node->m_data.m_saved[side];
        if ((node->m_data.m_marks & KR_MARK_EXCLUDED) == 0 && BothFilesOrLinks(now, saved)) {
            // Counts unchanged pairs and pairs of different size too; this is the total that the
            // vote measures its shares against.
            ++nExamined;
            const int32_t d = SignedDiff(now.m_modTime, saved.m_modTime);
            const int32_t tolerance = static_cast<int32_t>(KrTimeTolerance(job));
            if (d >= -tolerance && d <= tolerance) {
                // A jitter within what a coarse side rounds is no change.
                now.m_cmpTime = saved.m_cmpTime;
            } else {
                now.m_cmpTime = now.m_modTime;
                // A different size means the content changed, so its new time says nothing about a
                // shift.
                if (now.GetSize() == saved.GetSize())
                    AddTimeShiftCandidates(
                        node, KrSyncNodePath(node), u"New-Old", now.m_modTime, saved.m_modTime,
                        pFS != nullptr && pFS->GetFSpropBool(kPropRoundedTimes), job, votes);
            }
        }
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        CollectTimeShiftCandidates(child, job, side, pFS, votes, nExamined);
}

// The verdict is left in votes itself: a rejected key has its count set to 0, an accepted one
// keeps it. The test for nExamined also keeps the percentage below from dividing by zero.
void VoteTimeShifts(CSyncJob& job, int side, KrFileSys* pFS, KrTimeShiftVotes& votes, int nExamined) {
    if (nExamined < 1)
        return;
    KrDecideAddTexts();
    KrSyncLibAddTexts();
    // Visited in key order, so that the log lines come in a stable order.
    std::vector<uint16_t> keys;
    for (POSITION pos = votes.GetStartPosition(); pos != nullptr;)
        keys.push_back(votes.GetNext(pos)->m_key);
    // Keys sort as unsigned numbers, so negative hours come after the positive ones.
    std::sort(keys.begin(), keys.end());
    const bool bRounded = pFS != nullptr && pFS->GetFSpropBool(kPropRoundedTimes);
    const CStringW sideLetter = CLocalizedString::LookupPlain(side == 0 ? Str_Left : Str_Right);
    const int n = nExamined;
    for (uint16_t key : keys) {
        int& count = votes[key];
        const int d = count;
        const int hours = KrTimeShiftKeyHours(key);
        const int type = KrTimeShiftKeyType(key);
        CStringW share;
        share.Format(u"%d%% (%d/%d)", static_cast<int>(static_cast<int64_t>(d) * 100 / n), d, n);
        CStringW sHours;
        sHours.Format(u"%d", hours);
        // Ten votes are always enough; fewer need at least three and a tenth of the examined
        // pairs. Thus 5 of 40 pass, 5 of 60 do not, and 10 of 1000 do.
        const bool bFew = (10 * static_cast<int64_t>(d) < n || d < 3) && d < 10;
        if (type != 0) {
            if (!bRounded) {
                count = 0;
                continue;
            }
            const bool bCommon = hours == -24 || hours == -1 || hours == 0 || hours == 1 || hours == 24;
            // The common shifts need three votes whatever their share, so 3 of 1000 pass for 1
            // hour but not for 2.
            if (bCommon ? d < 3 : bFew) {
                count = 0;
                continue;
            }
            CStringW sType;
            sType.Format(u"%d", type);
            job.AddLogLine(2, bCommon ? kLogRoundingAccepted : kLogRoundingOtherAccepted,
                           CLocalizedString::LookupFormat4(Str_Msg_OldNewRounding_TimeShift, sideLetter,
                                                           sHours, sType, share) +
                               u"\n");
            continue;
        }
        if (bFew) {
            CStringW line;
            line.Format(u"New-Old Time Shift of %d hours at %d files: drop because not enough files\n", hours,
                        d);
            job.AddLogLine(3, kLogWholeHourDropped, line);
            count = 0;
        } else if (hours >= 24 || hours <= -24) {
            count = 0;
        } else {
            job.AddLogLine(2, kLogWholeHourAccepted,
                           CLocalizedString::LookupFormat3(Str_Msg_OldNewWholeHour_TimeShift, sideLetter,
                                                           sHours, share) +
                               u"\n");
        }
    }
}

// The order is fixed: the comparison takes the counts as the vote left them. The nodes' key slots
// carry no side, so collecting for the other side overwrites them; finish one side before starting
// the next. The comparison runs even when no pair was examined.
void DetectTimeShifts(KrSyncTreeNode* root, CSyncJob& job, int side, KrFileSys* pFS, int& nChanged) {
    nChanged = 0;
    if (pFS == nullptr || root == nullptr)
        return;
    KrTimeShiftVotes votes(17);
    int nExamined = 0;
    CollectTimeShiftCandidates(root, job, side, pFS, votes, nExamined);
    VoteTimeShifts(job, side, pFS, votes, nExamined);
    KrCompareSideWithState(root, job, side, pFS, votes, nChanged);
}

} // namespace NER
