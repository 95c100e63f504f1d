// The Tix form of a job's options: the object "Job" with its nested "Filters" and "FileMask"
// (the schedule's objects are in schedule-forms.cpp, the sides' "SideOptions" are the
// file-system layer's).

#include "portable/formats/ner-stream.h"
#include "portable/system/ner-log.h"
#include "synclib/engine/job-options.h"
#include "synclib/engine/stored-forms.h"

namespace NER {

// ---- FileMask and Filters --------------------------------------------------------------------

bool CFileMask::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    // Another key than Matches is answered Unknown rather than Failed, so what becomes of it is
    // left to NerReadTixObject. Matches passes this object itself to the stream as the list to
    // fill.
    return NerReadTixObject(s, "FileMask", eErr, sErr, [&](const CStringA& key) {
        if (!(key == "Matches"))
            return NerTixKey::Unknown;
        return s.GetTixStringList(*this, eErr, sErr) ? NerTixKey::Done : NerTixKey::Failed;
    });
}

// The tags go out without indentation; level is handed on for the list alone. bWriteAll has no say
// here, so the tags are written even for an empty mask.
bool CFileMask::PutTix(CNerStream& s, bool /*bWriteAll*/, int level, DWORD& eErr, CStringW& sErr) const {
    return s.PutString("<FileMask>\n", eErr, sErr) &&
           s.PutTixStringList("Matches", level, *this, eErr, sErr) &&
           s.PutString("</FileMask>\n", eErr, sErr);
}

// Nothing is reset before reading: a flag the text does not name keeps its present value. A short
// form, which leaves out flags that are false, therefore gives back the same flags only in a
// record where they start as false.
bool CJobFilters::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTixObject(s, "Filters", eErr, sErr, [&](const CStringA& key) {
        bool ok;
        if (key == "ExcludeHidden")
            ok = s.GetTixBool("ExcludeHidden", ExcludeHidden, eErr, sErr);
        else if (key == "ExcludeSystem")
            ok = s.GetTixBool("ExcludeSystem", ExcludeSystem, eErr, sErr);
        else if (key == "ExcludeEmptyFolders")
            ok = s.GetTixBool("ExcludeEmptyFolders", ExcludeEmptyFolders, eErr, sErr);
        else if (key == "Included")
            ok = Included.GetTix(s, eErr, sErr);
        else if (key == "Excluded")
            ok = Excluded.GetTix(s, eErr, sErr);
        else
            return NerTixKey::Unknown;
        return ok ? NerTixKey::Done : NerTixKey::Failed;
    });
}

bool CJobFilters::PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const {
    // Each flag term means "not wanted, or written": a skipped flag makes the term true and the
    // chain goes on. With only ExcludeSystem set, the short form writes that one line and then
    // both masks. The first failed write ends the chain, with its own eErr and sErr.
    return s.PutString("<Filters>\n", eErr, sErr) &&
           (!(bWriteAll || ExcludeHidden) ||
            KrPutTixBoolLine(s, "ExcludeHidden", level, ExcludeHidden, eErr, sErr)) &&
           (!(bWriteAll || ExcludeSystem) ||
            KrPutTixBoolLine(s, "ExcludeSystem", level, ExcludeSystem, eErr, sErr)) &&
           (!(bWriteAll || ExcludeEmptyFolders) ||
            KrPutTixBoolLine(s, "ExcludeEmptyFolders", level, ExcludeEmptyFolders, eErr, sErr)) &&
           KrPutTixObjectKey(s, "Included", eErr, sErr) &&
           Included.PutTix(s, bWriteAll, level + 1, eErr, sErr) &&
           KrPutTixObjectKey(s, "Excluded", eErr, sErr) &&
           Excluded.PutTix(s, bWriteAll, level + 1, eErr, sErr) && s.PutString("</Filters>\n", eErr, sErr);
}

// ---- Job -------------------------------------------------------------------------------------

namespace {

// One key of the "Job" object, in the order written. Exactly one of the member pointers is set,
// or none for the nested records, which are written by name.
struct JobKey {
    const char* key;
    // A null member pointer marks an unused column. Reading and writing both find the value's type
    // by testing b, i and s in turn, and take an entry with three nulls as a nested record.
    bool CJobOptions::*b;
    int32_t CJobOptions::*i;
    CStringW CJobOptions::*s;
    // The value at which the short form leaves the key out (bools: 1 true, 0 false).
    int32_t omitted;
};

constexpr bool CJobOptions::*kNoBool = nullptr;
constexpr int32_t CJobOptions::*kNoInt = nullptr;
constexpr CStringW CJobOptions::*kNoText = nullptr;

// The key text and the member pointer come from the same token, so they cannot drift apart. It
// also means that renaming a member renames its key in stored jobs.
#define KR_BOOL(name, omit)                                                                                  \
    { #name, &CJobOptions::name, kNoInt, kNoText, omit }
#define KR_INT(name, omit)                                                                                   \
    { #name, kNoBool, &CJobOptions::name, kNoText, omit }
// The 0 is not looked at for a text, which the short form leaves out when it is empty.
#define KR_TEXT(name)                                                                                        \
    { #name, kNoBool, kNoInt, &CJobOptions::name, 0 }
// No pointer ties the name to a member, so PutTix and GetTix compare it as text. Both end in a
// branch for Schedule without testing its name: a new nested key needs its own branch in both, or
// it is handled as Schedule.
#define KR_OBJECT(name)                                                                                      \
    { #name, kNoBool, kNoInt, kNoText, 0 }

// The order matters for writing only; reading looks a key up by name. An omit value has to follow
// the member's default in the class, or the short form drops a value that a new record does not
// supply. After SetJobType(0), LimitChanges is true and left out, while LimitChangesPercent is 50,
// differs from 100 and is written.
const JobKey kJobKeys[] = {
    KR_TEXT(Name),
    KR_OBJECT(Side1),
    KR_OBJECT(Side2),
    KR_INT(Direction, -1),
    KR_BOOL(PropagateDeletions, 1),
    KR_INT(ShowBalloon, 1),
    KR_BOOL(SavePreviousVersion, 1),
    KR_BOOL(CleanupPreviousVersion, 1),
    KR_INT(SaveDaysPreviousVersion, 30),
    KR_BOOL(SavePastVersions, 0),
    KR_BOOL(CleanupPastVersions, 0),
    KR_INT(SaveDaysPastVersions, 30),
    KR_INT(ReconnectSeconds, 120),
    KR_BOOL(SyncParallelThreads, 0),
    KR_INT(WorkerThreads, 0),
    KR_INT(SpeedLimit, 0),
    KR_BOOL(CreateFolderIfNotFound, 0),
    KR_BOOL(DeleteSourceAfterCopy, 0),
    KR_BOOL(DeleteEmptyFoldersMove, 0),
    KR_OBJECT(Filters),
    KR_INT(OnFileChangeAction, 0),
    KR_INT(OnFileChangeDelay, 0),
    KR_INT(OnFolderConnectAction, 0),
    KR_INT(OnStartAction, 0),
    KR_INT(AutoStartDelay, 0),
    KR_INT(OnTimerAction, 0),
    KR_INT(TimerIntervalHours, 2),
    KR_INT(TimerIntervalMinutes, 0),
    KR_INT(OnLogoutAction, 0),
    KR_INT(OnScheduleAction, 0),
    KR_OBJECT(Schedule),
    KR_BOOL(LimitChanges, 1),
    KR_INT(LimitChangesPercent, 100),
    KR_BOOL(ShutdownAfterRun, 0),
    KR_BOOL(LimitRunTime, 0),
    KR_INT(MaxTimeToRun, 0),
    KR_BOOL(AutoUnattended, 0),
    KR_INT(AutoResolveConflicts, 0),
    KR_BOOL(RenameLosingFile, 0),
    KR_BOOL(WaitForLocks, 1),
    KR_INT(WaitForLocksMinutes, 0),
    KR_BOOL(AutoClearTree, 0),
    KR_TEXT(PreAnalyzeScriptOrEmail),
    KR_TEXT(PostAnalyzeScriptOrEmail),
    KR_TEXT(PostSyncScriptOrEmail),
    KR_BOOL(CopyCreateTime, 0),
    KR_BOOL(CopyAttrs, 1),
    KR_BOOL(CopyExtendedAttrs, 0),
    KR_BOOL(CopyOwner, 0),
    KR_BOOL(CopyACL, 0),
    KR_BOOL(CopyLockedFiles, 1),
    KR_BOOL(UberUnlockedUpload, 0),
    KR_BOOL(CompareMD5crc, 0),
    KR_BOOL(DetectMovesAndRenames, 1),
    KR_BOOL(EstimateRequiredSpace, 1),
    KR_INT(LinksOption, -1),
    KR_BOOL(ConflictOnDiffItemsNoCommonHistory, 0),
    KR_BOOL(FastStop, 0),
};

#undef KR_BOOL
#undef KR_INT
#undef KR_TEXT
#undef KR_OBJECT

// One slot for each final digit 0 to 9; GetTix indexes the array with that digit, so it must not
// be smaller.
constexpr int kGroupSlices = 10;

// Writes one plain value, or nothing when the short form leaves it out, which counts as success.
// The entry must have one of its three pointers set: the text case is reached by elimination and
// uses k.s without a test.
bool PutScalar(const CJobOptions& o, const JobKey& k, CNerStream& s, bool bWriteAll, int level, DWORD& eErr,
               CStringW& sErr) {
    if (k.b != nullptr) {
        const bool v = o.*k.b;
        if (!bWriteAll && static_cast<int32_t>(v) == k.omitted)
            return true;
        return KrPutTixBoolLine(s, k.key, level, v, eErr, sErr);
    }
    if (k.i != nullptr) {
        const int32_t v = o.*k.i;
        if (!bWriteAll && v == k.omitted)
            return true;
        return s.PutTixInt32(k.key, level, v, eErr, sErr);
    }
    const CStringW& v = o.*k.s;
    if (!bWriteAll && v.IsEmpty())
        return true;
    return s.PutTixStringW(k.key, level, v, eErr, sErr);
}

} // namespace

bool CJobOptions::PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const {
    if (!s.PutString("<Job>\n", eErr, sErr))
        return false;
    for (const JobKey& k : kJobKeys) {
        bool ok = true;
        if (k.b != nullptr || k.i != nullptr || k.s != nullptr) {
            ok = PutScalar(*this, k, s, bWriteAll, level, eErr, sErr);
        } else {
            // The copy into a CStringA makes the comparisons below go by content; two plain char
            // pointers would compare by address. With an empty Schedule no branch is taken, ok
            // stays true and the key is absent from the output.
            const CStringA key(k.key);
            if (key == "Side1")
                ok = KrPutTixObjectKey(s, k.key, eErr, sErr) &&
                     Side1.PutTix(s, bWriteAll, level + 1, eErr, sErr);
            else if (key == "Side2")
                ok = KrPutTixObjectKey(s, k.key, eErr, sErr) &&
                     Side2.PutTix(s, bWriteAll, level + 1, eErr, sErr);
            else if (key == "Filters")
                ok = KrPutTixObjectKey(s, k.key, eErr, sErr) &&
                     Filters.PutTix(s, bWriteAll, level + 1, eErr, sErr);
            else if (!Schedule.IsEmpty())
                ok = KrPutTixObjectKey(s, k.key, eErr, sErr) &&
                     Schedule.PutTix(s, bWriteAll, level + 1, eErr, sErr);
        }
        // A failure leaves the record cut off in the stream, without its closing tag.
        if (!ok)
            return false;
    }
    return s.PutString("</Job>\n", eErr, sErr);
}

// Fields are filled in place as their keys arrive, so after a failure the ones already read keep
// their new values. GroupInfo alone is untouched in that case.
bool CJobOptions::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    // The group-info slices are held back until the record is whole.
    bool bSliceCountRead = false;
    int32_t nSlices = 0;
    // The slot comes from the digit, not from the order in the text: GroupSlice7 fills slot 7.
    // GroupSlice12 has 12 characters instead of 11 and is answered Unknown.
    CStringA slices[kGroupSlices];
    const bool ok = NerReadTixObject(s, "Job", eErr, sErr, [&](const CStringA& key) {
        bool read = true;
        for (const JobKey& k : kJobKeys) {
            // A key of the table returns from inside this loop, so the comparisons after it see
            // only names the table lacks. The flat flags there write the same Filters members as
            // the nested object; if a text has both, the later one stands.
            if (!(key == k.key))
                continue;
            if (k.b != nullptr)
                read = s.GetTixBool(k.key, this->*k.b, eErr, sErr);
            else if (k.i != nullptr)
                read = s.GetTixInt32(this->*k.i, eErr, sErr);
            else if (k.s != nullptr)
                read = s.GetTixStringW(this->*k.s, eErr, sErr);
            else if (key == "Side1")
                read = Side1.GetTix(s, eErr, sErr);
            else if (key == "Side2")
                read = Side2.GetTix(s, eErr, sErr);
            else if (key == "Filters")
                read = Filters.GetTix(s, eErr, sErr);
            else
                read = Schedule.GetTix(s, eErr, sErr);
            return read ? NerTixKey::Done : NerTixKey::Failed;
        }
        // The older flat filter keys.
        if (key == "ExcludeHidden")
            read = s.GetTixBool("ExcludeHidden", Filters.ExcludeHidden, eErr, sErr);
        else if (key == "ExcludeSystem")
            read = s.GetTixBool("ExcludeSystem", Filters.ExcludeSystem, eErr, sErr);
        else if (key == "ExcludeEmptyFolders")
            read = s.GetTixBool("ExcludeEmptyFolders", Filters.ExcludeEmptyFolders, eErr, sErr);
        else if (key == "FiltersIncluded")
            read = Filters.Included.GetTix(s, eErr, sErr);
        else if (key == "FiltersExcluded")
            read = Filters.Excluded.GetTix(s, eErr, sErr);
        else if (key == "GroupSliceCount")
            read = bSliceCountRead = s.GetTixInt32(nSlices, eErr, sErr);
        else if (key.GetLength() == 11 && key.Left(10) == "GroupSlice" && key[10] >= '0' && key[10] <= '9')
            read = s.GetTixStringA(slices[key[10] - '0'], eErr, sErr);
        else
            return NerTixKey::Unknown;
        return read ? NerTixKey::Done : NerTixKey::Failed;
    });
    if (!ok)
        return false;
    // Slices without a count, or with a count of 0, are dropped and GroupInfo keeps its value.
    if (bSliceCountRead && nSlices > 0) {
        // A high count is only logged. The count does not limit the join either: all ten slots are
        // added in digit order, and those not read add nothing.
        if (nSlices > 9)
            NerMainLog().Printf(u"CJobOptions::GetTix: too many group slices %d\n", nSlices);
        // This has to be a plain CStringA. Assigning one KrUncopiedTextA to another empties the
        // target, while assigning a CStringA takes the text.
        CStringA joined;
        for (const CStringA& slice : slices)
            joined += slice;
        GroupInfo = joined;
    }
    return true;
}

} // namespace NER
