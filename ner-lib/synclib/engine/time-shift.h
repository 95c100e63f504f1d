// Time-shift detection: files whose size stayed while their modification time moved by a whole
// number of hours (a daylight-saving change on a volume that keeps local times, a server whose
// time zone changed) or whose time was cut to the minute or the day (listings that round) must
// not be taken for modified files.
//
// Once per side and analysis, every file and link present both now and in the saved state votes
// for each shift its two times could be explained by; the shifts that enough files share are
// accepted, and the side comparison then treats a file that carries an accepted shift as
// unchanged on that side, where the side's times may shift at all (MayShiftTimes).
//
// A candidate is a 16-bit key: the hours as a 14-bit two's complement number in bits 2 to 15 and
// the candidate type in bits 0 and 1. Type 0 "WholeHour" (new - saved), on sides that round
// times also 1 "OldMinRoundNewExact" (new rounded down to the minute - saved), 2
// "NewMinRoundOldExact" (saved rounded down to the minute - new) and 3 "NewDayRoundOldExact"
// (saved rounded down to the day - new). Each item keeps its key of each type in its phase area
// until the side comparison has read them.
//
// Threads: runs on the job's worker thread during the analysis; log lines take the job's
// progress lock.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFolderOptions.h"
#include "portable/base/ner-string.h"
#include "synclib/engine/compare.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

class CSyncJob;

// The side's times may be shifted or rounded by the store: it cannot set modification times
// (capability 35 not answered yes), it lists rounded times (38), it keeps FAT-style times (33),
// or the side's folder option FatLike says to treat it so. Null: false.
bool MayShiftTimes(KrFileSys* pFS, const KrFolderOptions* pOpts = nullptr);

// True, with the hours, when new - saved is a whole nonzero number of hours within 2 seconds.
bool IsWholeHourShift(uint32_t tNew, uint32_t tSaved, int& nHours);

// The key of a candidate, and its hours and type read back.
uint16_t KrTimeShiftKey(int nHours, int nType);
int KrTimeShiftKeyHours(uint16_t key);
int KrTimeShiftKeyType(uint16_t key);

// The detection for one side: the collection over the whole tree, the vote, then the side
// comparison with the vote's result (which alone raises nChanged, set to 0 first). A side
// without a file system gets none of these.
void DetectTimeShifts(KrSyncTreeNode* root, CSyncJob& job, int side, KrFileSys* pFS, int& nChanged);

// The parts of the detection, for the tests and for callers that vote themselves.
void CollectTimeShiftCandidates(KrSyncTreeNode* node, CSyncJob& job, int side, KrFileSys* pFS,
                                KrTimeShiftVotes& votes, int& nExamined);
void AddTimeShiftCandidates(KrSyncTreeNode* node, const CStringW& sPath, const char16_t* label, uint32_t tNew,
                            uint32_t tSaved, bool bRoundedTimes, CSyncJob& job, KrTimeShiftVotes& votes);
// Drops the shifts too few files share (their count becomes 0) and logs the accepted ones.
void VoteTimeShifts(CSyncJob& job, int side, KrFileSys* pFS, KrTimeShiftVotes& votes, int nExamined);

} // namespace NER

using NER::AddTimeShiftCandidates;
using NER::CollectTimeShiftCandidates;
using NER::DetectTimeShifts;
using NER::IsWholeHourShift;
using NER::KrTimeShiftKey;
using NER::KrTimeShiftKeyHours;
using NER::KrTimeShiftKeyType;
using NER::MayShiftTimes;
using NER::VoteTimeShifts;
