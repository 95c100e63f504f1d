// Job options: every default, the defaults of each job type, copying, and the Tix and Tic forms
// written to the exact bytes and read back.

#include <gtest/gtest.h>

#include <string>

#include "portable/formats/ner-stream.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/job-options.h"

namespace {

using testutil::A;
using testutil::U;

// Holds the job options record to fixed expectations: first its values in memory, then its two
// serialized forms, Tix and Tic. Tix and Tic write a record into a string and expect the write to
// succeed, while ReadTix and ReadTic hand back the reader's result with its error code and text,
// so that tests can also expect a failure. Round trips write a record, read it into a newly built
// one and pass both to ExpectSameOptions, which writes them again and compares the text. Those
// comparisons therefore rest on the tests that pin the writers' exact bytes. Readers fill the
// record they are given without resetting it first.
std::string Tix(const CJobOptions& o, bool all) {
    CStringA out;
    CNerStreamPtr s;
    NerOpenStringWriteStream(&out, s);
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(o.PutTix(*s, all, 0, e, t)) << A(NER::NerWideToUtf8(t));
    return A(out);
}

// Works as Tix does, but the Tic writer has no switch between a short and a full form. The string
// is declared before the stream that points at it, so it is destroyed after it.
std::string Tic(const CJobOptions& o) {
    CStringA out;
    CNerStreamPtr s;
    NerOpenStringWriteStream(&out, s);
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(o.PutTic(*s, e, t)) << A(NER::NerWideToUtf8(t));
    return A(out);
}

// Passes the length explicitly, so the text is taken as bytes and not cut at a zero byte. The
// stream points at the local string, so the read has to finish before this function returns.
// Neither the record nor the error values are cleared here: keys missing from the text leave the
// record's values as they were, which several tests depend on.
bool ReadTix(CJobOptions& o, const std::string& text, DWORD& e, CStringW& t) {
    CStringA in(text.c_str(), static_cast<int>(text.size()));
    CNerStreamPtr s;
    NerOpenStringReadStream(&in, s);
    return o.GetTix(*s, e, t);
}

// The Tic text contains key bytes above 0x7F and is not valid UTF-8 as a whole, so it travels as
// plain bytes in both directions.
bool ReadTic(CJobOptions& o, const std::string& text, DWORD& e, CStringW& t) {
    CStringA in(text.c_str(), static_cast<int>(text.size()));
    CNerStreamPtr s;
    NerOpenStringReadStream(&in, s);
    return o.GetTic(*s, e, t);
}

// Two records hold the same options when their full forms are equal. Reading a side's record
// registers its folder with the account store, which fills the side's account reference; the
// sides are compared by their connection's URL.
void ExpectSameOptions(const CJobOptions& a, const CJobOptions& b) {
    EXPECT_EQ(U(a.Side1.m_Eff_Conn.m_sUrl), U(b.Side1.m_Eff_Conn.m_sUrl));
    EXPECT_EQ(U(a.Side2.m_Eff_Conn.m_sUrl), U(b.Side2.m_Eff_Conn.m_sUrl));
    // Works on copies because the account fields are blanked below and the caller's records must
    // stay intact. Copying also drops GroupInfo, so a difference in GroupInfo is not noticed here;
    // the tests that care about it check it directly.
    CJobOptions ca(a), cb(b);
    for (CJobOptions* o : {&ca, &cb}) {
        for (KrFolderCoords* side : {&o->Side1, &o->Side2}) {
            side->m_sAcctKeyA.Empty();
            side->m_sAcctUrl.Empty();
        }
    }
    // The full form is used so that values equal to their defaults are compared too. The Tic
    // comparison adds to it: CopyOriginalFsNames, for one, has a Tic key but no line in the full
    // Tix form.
    EXPECT_EQ(Tix(ca, true), Tix(cb, true));
    EXPECT_EQ(Tic(ca), Tic(cb));
}

// These values are also part of the file format. The short Tix form leaves out most values that
// equal their default, and the reader leaves absent keys alone, so a changed default changes what
// an already written short record means.
TEST(JobOptions, Defaults) {
    const CJobOptions o;
    EXPECT_TRUE(o.Name.IsEmpty());
    // A new record has direction 0 but is not what SetJobType(0) produces: that call also lowers
    // the change limit from 100 to 50 percent and excludes hidden and system files.
    EXPECT_EQ(o.Direction, 0);
    EXPECT_TRUE(o.PropagateDeletions);
    EXPECT_FALSE(o.CreateFolderIfNotFound);
    EXPECT_FALSE(o.ConflictOnDiffItemsNoCommonHistory);
    EXPECT_TRUE(o.SavePreviousVersion);
    EXPECT_TRUE(o.CleanupPreviousVersion);
    EXPECT_EQ(o.SaveDaysPreviousVersion, 30);
    EXPECT_FALSE(o.SavePastVersions);
    EXPECT_FALSE(o.CleanupPastVersions);
    EXPECT_EQ(o.SaveDaysPastVersions, 30);
    EXPECT_EQ(o.ReconnectSeconds, 120);
    EXPECT_FALSE(o.SyncParallelThreads);
    EXPECT_EQ(o.WorkerThreads, 0);
    EXPECT_EQ(o.SpeedLimit, 0);
    EXPECT_EQ(o.MaxTimeToRun, 0);
    EXPECT_FALSE(o.ShutdownAfterRun);
    EXPECT_EQ(o.ShowBalloon, 1);
    EXPECT_FALSE(o.CopyCreateTime);
    EXPECT_TRUE(o.CopyAttrs);
    EXPECT_FALSE(o.CopyOwner);
    EXPECT_FALSE(o.CopyACL);
    EXPECT_FALSE(o.CopyExtendedAttrs);
    EXPECT_FALSE(o.CompareMD5crc);
    EXPECT_FALSE(o.DeleteSourceAfterCopy);
    EXPECT_FALSE(o.DeleteEmptyFoldersMove);
    EXPECT_TRUE(o.CopyLockedFiles);
    EXPECT_FALSE(o.UberUnlockedUpload);
    EXPECT_FALSE(o.FastStop);
    EXPECT_TRUE(o.DetectMovesAndRenames);
    EXPECT_TRUE(o.EstimateRequiredSpace);
    EXPECT_FALSE(o.CopyOriginalFsNames);
    EXPECT_EQ(o.LinksOption, 1);
    EXPECT_EQ(o.OnFileChangeAction, 0);
    EXPECT_EQ(o.OnFileChangeDelay, 0);
    EXPECT_EQ(o.OnStartAction, 0);
    EXPECT_EQ(o.AutoStartDelay, 0);
    EXPECT_EQ(o.OnTimerAction, 0);
    EXPECT_EQ(o.TimerIntervalHours, 2);
    EXPECT_EQ(o.TimerIntervalMinutes, 0);
    EXPECT_EQ(o.OnFolderConnectAction, 0);
    EXPECT_EQ(o.OnLogoutAction, 0);
    EXPECT_EQ(o.OnScheduleAction, 0);
    EXPECT_TRUE(o.Schedule.IsEmpty());
    EXPECT_FALSE(o.LimitRunTime);
    EXPECT_FALSE(o.AutoUnattended);
    EXPECT_EQ(o.AutoResolveConflicts, 0);
    EXPECT_FALSE(o.RenameLosingFile);
    // The tag is stored with its %...% variables unexpanded; the computer name and date are filled
    // in only when a name is made from it. The leading space separates it from the file name it is
    // added to.
    EXPECT_EQ(U(o.m_sLoserTag), u" (Conflicted copy from %COMPUTERNAME% on %YYYY%-%MM%-%DD%)");
    EXPECT_TRUE(o.LimitChanges);
    EXPECT_EQ(o.LimitChangesPercent, 100);
    EXPECT_TRUE(o.WaitForLocks);
    EXPECT_EQ(o.WaitForLocksMinutes, 0);
    EXPECT_FALSE(o.AutoClearTree);
    EXPECT_TRUE(o.PreAnalyzeScriptOrEmail.IsEmpty());
    EXPECT_TRUE(o.PostAnalyzeScriptOrEmail.IsEmpty());
    EXPECT_TRUE(o.PostSyncScriptOrEmail.IsEmpty());
    EXPECT_FALSE(o.Filters.ExcludeHidden);
    EXPECT_FALSE(o.Filters.ExcludeSystem);
    EXPECT_FALSE(o.Filters.ExcludeEmptyFolders);
    EXPECT_TRUE(o.Filters.Included.IsEmpty());
    EXPECT_TRUE(o.Filters.Excluded.IsEmpty());
    EXPECT_TRUE(o.GroupInfo.IsEmpty());
}

// Type 0 is the two-way job and gets a change limit of 50 percent, hidden and system files
// excluded, and no creation times. Types 1 and 2 are expected to differ from each other only in
// Direction.
TEST(JobOptions, JobTypes) {
    struct Case {
        int32_t type;
        bool limitChanges;
        int32_t limitPercent;
        bool excludeHiddenSystem;
        bool copyCreateTime;
    } cases[] = {
        {0, true, 50, true, false},
        {1, false, 100, false, true},
        {2, false, 100, false, true},
    };
    for (const auto& c : cases) {
        CJobOptions o;
        // Start from the opposite of every value the type sets.
        o.PropagateDeletions = o.SavePreviousVersion = o.CopyLockedFiles = o.EstimateRequiredSpace = false;
        o.LimitChanges = !c.limitChanges;
        // 7 is neither 50 nor 100, so the check below passes only if SetJobType wrote the
        // percentage itself.
        o.LimitChangesPercent = 7;
        o.Filters.ExcludeHidden = o.Filters.ExcludeSystem = !c.excludeHiddenSystem;
        o.CopyCreateTime = !c.copyCreateTime;
        o.SetJobType(c.type);
        EXPECT_EQ(o.Direction, c.type);
        EXPECT_TRUE(o.PropagateDeletions);
        EXPECT_TRUE(o.SavePreviousVersion);
        EXPECT_TRUE(o.CopyLockedFiles);
        EXPECT_TRUE(o.EstimateRequiredSpace);
        EXPECT_EQ(o.LimitChanges, c.limitChanges) << c.type;
        EXPECT_EQ(o.LimitChangesPercent, c.limitPercent) << c.type;
        EXPECT_EQ(o.Filters.ExcludeHidden, c.excludeHiddenSystem) << c.type;
        EXPECT_EQ(o.Filters.ExcludeSystem, c.excludeHiddenSystem) << c.type;
        EXPECT_EQ(o.CopyCreateTime, c.copyCreateTime) << c.type;
    }
}

// GroupInfo is the one field here that copying must not carry over. The name and the filter list
// are checked alongside it to show that the rest of the record does come across.
TEST(JobOptions, CopyLeavesGroupInfoBehind) {
    CJobOptions o;
    o.Name = u"job";
    o.GroupInfo = CStringA("groups");
    o.Filters.Excluded.AddTail(u"*.tmp");
    CJobOptions copy(o);
    EXPECT_EQ(U(copy.Name), u"job");
    EXPECT_TRUE(copy.GroupInfo.IsEmpty());
    EXPECT_EQ(copy.Filters.Excluded.GetCount(), 1u);
    CJobOptions assigned;
    // The target starts with a value of its own, so an assignment that merely skipped the field
    // would leave "old" behind and fail. Assignment has to clear it, and the source must keep its
    // value.
    assigned.GroupInfo = CStringA("old");
    assigned = o;
    EXPECT_TRUE(assigned.GroupInfo.IsEmpty());
    EXPECT_EQ(A(o.GroupInfo), "groups");
}

// Even in the short form a side with nothing set is written with its nested connection record, so
// the tags remain although no value lies between them.
const char kEmptySide[] = "<SideOptions>\nConn = <Connect>\n</Connect>\n</SideOptions>\n";
// Both masks are written even when they hold no pattern. The spaces and line ends are part of the
// expected bytes, including the single space between the closing parenthesis and the tag.
const char kEmptyFilters[] = "Filters = <Filters>\n"
                             "Included = <FileMask>\nMatches = (\n) </FileMask>\n"
                             "Excluded = <FileMask>\nMatches = (\n) </FileMask>\n"
                             "</Filters>\n";

TEST(JobOptionsTix, ShortFormOfANewJob) {
    // Direction and LinksOption appear although both equal their defaults: the short form writes
    // these two regardless. Name, the other options and the empty schedule are left out.
    const std::string expected = std::string("<Job>\n") + "Side1 = " + kEmptySide + "Side2 = " + kEmptySide +
                                 "Direction = 0\n" + kEmptyFilters + "LinksOption = 1\n</Job>\n";
    EXPECT_EQ(Tix(CJobOptions(), false), expected);
    CJobOptions back;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(ReadTix(back, expected, e, t)) << A(NER::NerWideToUtf8(t));
    ExpectSameOptions(back, CJobOptions());
}

// The expected text follows the writer's fixed key order, not the order of the assignments:
// DeleteEmptyFoldersMove, for example, comes before Filters, and CopyExtendedAttrs comes near the
// end. The check is on exact bytes, so a reordered key fails here even though the reader would
// accept it.
TEST(JobOptionsTix, ShortFormKeepsEveryChangedValue) {
    CJobOptions o;
    // Quotes inside a value are escaped with a backslash in the file, so the name is written as
    // "Photos \"2024\"" and must come back without the backslashes.
    o.Name = u"Photos \"2024\"";
    o.Direction = 1;
    o.LimitChangesPercent = 50;
    o.DetectMovesAndRenames = false;
    o.CopyExtendedAttrs = true;
    o.DeleteEmptyFoldersMove = true;
    o.LinksOption = 2;
    o.PostSyncScriptOrEmail = u"nowait: /usr/bin/true";
    o.Filters.ExcludeHidden = true;
    o.Filters.Excluded.AddTail(u"*.tmp");
    // A range is given as from, to and step, so (9, 9, 1) is the single hour 9; with minute 0 this
    // schedule means 9:00. Once a schedule has any range, all five of its lists are written, the
    // empty ones too.
    o.Schedule.Hour.AddTail(CIntRange(9, 9, 1));
    o.Schedule.Minute.AddTail(CIntRange(0, 0, 1));
    o.Side1.m_Eff_Conn.m_sUrl = u"file:///data/left";
    const std::string text = Tix(o, false);
    const std::string expected = "<Job>\n"
                                 "Name = \"Photos \\\"2024\\\"\"\n"
                                 "Side1 = <SideOptions>\nConn = <Connect>\n    Url = "
                                 "\"file:///data/left\"\n</Connect>\n</SideOptions>\n"
                                 "Side2 = " +
                                 std::string(kEmptySide) +
                                 "Direction = 1\n"
                                 "DeleteEmptyFoldersMove = Yes\n"
                                 "Filters = <Filters>\n"
                                 "  ExcludeHidden = Yes\n"
                                 "Included = <FileMask>\nMatches = (\n) </FileMask>\n"
                                 "Excluded = <FileMask>\nMatches = (\n    \"*.tmp\"\n) </FileMask>\n"
                                 "</Filters>\n"
                                 "Schedule = <TimeSchedule>\n"
                                 "Minute = <RangeList>\nObjList = (  | <IntRange>\n    from = 0\n    to = "
                                 "0\n    step = 1\n</IntRange>\n ) "
                                 "</RangeList>\n"
                                 "Hour = <RangeList>\nObjList = (  | <IntRange>\n    from = 9\n    to = 9\n  "
                                 "  step = 1\n</IntRange>\n ) "
                                 "</RangeList>\n"
                                 "DayOfWeek = <RangeList>\nObjList = (  ) </RangeList>\n"
                                 "DayOfMonth = <RangeList>\nObjList = (  ) </RangeList>\n"
                                 "Month = <RangeList>\nObjList = (  ) </RangeList>\n"
                                 "</TimeSchedule>\n"
                                 "LimitChangesPercent = 50\n"
                                 "PostSyncScriptOrEmail = \"nowait: /usr/bin/true\"\n"
                                 "CopyExtendedAttrs = Yes\n"
                                 "DetectMovesAndRenames = No\n"
                                 "LinksOption = 2\n"
                                 "</Job>\n";
    EXPECT_EQ(text, expected);
    CJobOptions back;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(ReadTix(back, text, e, t)) << A(NER::NerWideToUtf8(t));
    ExpectSameOptions(back, o);
}

// Each text is read into a new record that already holds the defaults. A changed value that the
// short form wrongly left out would therefore come back as its default and show up as a
// difference.
TEST(JobOptionsTix, ShortFormRoundTripsEachValueBothWays) {
    // Each bool away from its default and back, and the numbers that the short form compares.
    for (int flip = 0; flip < 2; ++flip) {
        CJobOptions o;
        if (flip == 1) {
            // The bools that default to true are turned off first; those that default to false are
            // turned on after them. CopyOriginalFsNames is not among them because the Tix form has
            // no key for it and it would be lost.
            o.PropagateDeletions = o.SavePreviousVersion = o.CleanupPreviousVersion = o.CopyAttrs = false;
            o.CopyLockedFiles = o.DetectMovesAndRenames = o.EstimateRequiredSpace = o.LimitChanges = false;
            o.WaitForLocks = false;
            o.SavePastVersions = o.CleanupPastVersions = o.SyncParallelThreads = o.CreateFolderIfNotFound =
                true;
            o.DeleteSourceAfterCopy = o.DeleteEmptyFoldersMove = o.ShutdownAfterRun = o.LimitRunTime = true;
            o.AutoUnattended = o.RenameLosingFile = o.AutoClearTree = o.CopyCreateTime = true;
            o.CopyExtendedAttrs = o.CopyOwner = o.CopyACL = o.UberUnlockedUpload = o.CompareMD5crc = true;
            o.ConflictOnDiffItemsNoCommonHistory = o.FastStop = true;
            o.Direction = 2;
            // Zero is a real value here, not a sign for "unset". LinksOption and ShowBalloon
            // default to 1, TimerIntervalHours to 2 and LimitChangesPercent to 100, so their zeros
            // have to be written or the reader would restore the defaults.
            o.LinksOption = 0;
            o.ShowBalloon = 0;
            o.SaveDaysPreviousVersion = 7;
            // A negative number checks that the sign survives writing and reading.
            o.SaveDaysPastVersions = -3;
            o.ReconnectSeconds = 10;
            o.WorkerThreads = 4;
            o.SpeedLimit = 100;
            o.OnFileChangeAction = 1;
            o.OnFileChangeDelay = 5;
            o.OnFolderConnectAction = 2;
            o.OnStartAction = 1;
            o.AutoStartDelay = 9;
            o.OnTimerAction = 2;
            o.TimerIntervalHours = 0;
            o.TimerIntervalMinutes = 30;
            o.OnLogoutAction = 1;
            o.OnScheduleAction = 2;
            o.LimitChangesPercent = 0;
            o.MaxTimeToRun = 60;
            o.AutoResolveConflicts = 3;
            o.WaitForLocksMinutes = 20;
            o.PreAnalyzeScriptOrEmail = u"a";
            o.PostAnalyzeScriptOrEmail = u"b";
            o.Filters.ExcludeSystem = o.Filters.ExcludeEmptyFolders = true;
            o.Filters.Included.AddTail(u"docs/*");
        }
        CJobOptions back;
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(ReadTix(back, Tix(o, false), e, t)) << A(NER::NerWideToUtf8(t));
        ExpectSameOptions(back, o);
        // The full form gets its own new record, so nothing left from the short read can hide a
        // key that it fails to write.
        CJobOptions backAll;
        ASSERT_TRUE(ReadTix(backAll, Tix(o, true), e, t)) << A(NER::NerWideToUtf8(t));
        ExpectSameOptions(backAll, o);
    }
}

// Pins the complete key list and its order. A new option with a Tix key has to be added here at
// the place where the writer puts it.
TEST(JobOptionsTix, FullFormWritesEveryKeyInOrder) {
    CJobOptions o;
    const std::string text = Tix(o, true);
    // The sides' records are the file-system layer's; the job's own lines are these.
    CStringA sideAll;
    {
        CNerStreamPtr s;
        NerOpenStringWriteStream(&sideAll, s);
        DWORD e = 0;
        CStringW t;
        // The side is written with 1 as the third argument, where the job itself is written with
        // 0, to match how it appears inside the job. Both sides are in their default state, so one
        // text serves for both.
        ASSERT_TRUE(o.Side1.PutTix(*s, true, 1, e, t));
    }
    // The full form still has no Schedule block, because an empty schedule is left out even when
    // everything else is written.
    const std::string expected =
        "<Job>\nName = \"\"\nSide1 = " + A(sideAll) + "Side2 = " + A(sideAll) +
        "Direction = 0\nPropagateDeletions = Yes\nShowBalloon = 1\nSavePreviousVersion = Yes\n"
        "CleanupPreviousVersion = Yes\nSaveDaysPreviousVersion = 30\nSavePastVersions = No\n"
        "CleanupPastVersions = No\nSaveDaysPastVersions = 30\nReconnectSeconds = 120\n"
        "SyncParallelThreads = No\nWorkerThreads = 0\nSpeedLimit = 0\nCreateFolderIfNotFound = No\n"
        "DeleteSourceAfterCopy = No\nDeleteEmptyFoldersMove = No\n"
        "Filters = <Filters>\n  ExcludeHidden = No\n  ExcludeSystem = No\n  ExcludeEmptyFolders = No\n"
        "Included = <FileMask>\nMatches = (\n) </FileMask>\nExcluded = <FileMask>\nMatches = (\n) "
        "</FileMask>\n"
        "</Filters>\n"
        "OnFileChangeAction = 0\nOnFileChangeDelay = 0\nOnFolderConnectAction = 0\nOnStartAction = 0\n"
        "AutoStartDelay = 0\nOnTimerAction = 0\nTimerIntervalHours = 2\nTimerIntervalMinutes = 0\n"
        "OnLogoutAction = 0\nOnScheduleAction = 0\n"
        "LimitChanges = Yes\nLimitChangesPercent = 100\nShutdownAfterRun = No\nLimitRunTime = No\n"
        "MaxTimeToRun = 0\nAutoUnattended = No\nAutoResolveConflicts = 0\nRenameLosingFile = No\n"
        "WaitForLocks = Yes\nWaitForLocksMinutes = 0\nAutoClearTree = No\n"
        "PreAnalyzeScriptOrEmail = \"\"\nPostAnalyzeScriptOrEmail = \"\"\nPostSyncScriptOrEmail = \"\"\n"
        "CopyCreateTime = No\nCopyAttrs = Yes\nCopyExtendedAttrs = No\nCopyOwner = No\nCopyACL = No\n"
        "CopyLockedFiles = Yes\nUberUnlockedUpload = No\nCompareMD5crc = No\nDetectMovesAndRenames = Yes\n"
        "EstimateRequiredSpace = Yes\nLinksOption = 1\nConflictOnDiffItemsNoCommonHistory = No\n"
        "FastStop = No\n</Job>\n";
    EXPECT_EQ(text, expected);
}

TEST(JobOptionsTix, ReaderRules) {
    DWORD e = 0;
    CStringW t;
    // An empty record keeps the defaults, also of the sides and filters.
    CJobOptions empty;
    ASSERT_TRUE(ReadTix(empty, "<Job>\n</Job>\n", e, t));
    ExpectSameOptions(empty, CJobOptions());

    // Any key order; a repeated key keeps the later value; an unknown key with a nested object is
    // skipped; the older flat filter keys fill the filters.
    CJobOptions o;
    // The text starts with "= " before the tag, as a record does when it is the value of a key;
    // the read above shows that the bare tag works too. Skipping Future has to match nested tags:
    // stopping at </Deeper> instead of </Thing> would break the keys that follow.
    ASSERT_TRUE(
        ReadTix(o,
                "= <Job> FastStop = Yes WorkerThreads = 3 Future = <Thing> A = 1 <Deeper> </Deeper> </Thing> "
                "WorkerThreads = 4 ExcludeHidden = Yes FiltersExcluded = <FileMask> Matches = ( \"*.bak\" ) "
                "</FileMask> Name = \"j\" </Job>",
                e, t))
        << A(NER::NerWideToUtf8(t));
    EXPECT_TRUE(o.FastStop);
    EXPECT_EQ(o.WorkerThreads, 4);
    EXPECT_TRUE(o.Filters.ExcludeHidden);
    ASSERT_EQ(o.Filters.Excluded.GetCount(), 1u);
    EXPECT_EQ(U(o.Filters.Excluded.GetHead()), u"*.bak");
    EXPECT_EQ(U(o.Name), u"j");

    // Each row pairs a malformed record with the exact message it must give: a quoted key, a wrong
    // tag, a bad bool and a bad number. All of them share error code 6.
    struct Bad {
        const char* text;
        const char16_t* error;
    } bad[] = {
        {"<Job> \"Name\" = \"x\" </Job>", u"string where token expected"},
        {"<Jobs> </Jobs>", u"Bad object prefix '<Jobs>', '<Job>' expected"},
        {"<Job> FastStop = Maybe </Job>", u"Name FastStop = Bool: bad value Maybe"},
        {"<Job> WorkerThreads = x </Job>", u"bad Tix Int32 number: x"},
    };
    for (const auto& b : bad) {
        CJobOptions r;
        EXPECT_FALSE(ReadTix(r, b.text, e, t)) << b.text;
        EXPECT_EQ(e, 6u);
        EXPECT_EQ(U(t), b.error) << b.text;
    }
    // A failing value keeps what was read before it.
    CJobOptions partial;
    // Reading is not all or nothing: SpeedLimit is stored before WorkerThreads fails. A caller
    // that must not end up with a half-read record has to read into a fresh one and use it only on
    // success.
    EXPECT_FALSE(ReadTix(partial, "<Job> SpeedLimit = 5 WorkerThreads = x </Job>", e, t));
    EXPECT_EQ(partial.SpeedLimit, 5);
    // The end of the data before the closing tag fails.
    EXPECT_FALSE(ReadTix(partial, "<Job> SpeedLimit = 5 ", e, t));
}

// Slices are joined by their index, not by their order in the text: slice 1 comes first here and
// the result is still "abcdef". They can be joined only after the whole record is read, since the
// count may also come after a slice.
TEST(JobOptionsTix, GroupSlices) {
    DWORD e = 0;
    CStringW t;
    CJobOptions two;
    ASSERT_TRUE(
        ReadTix(two, "<Job> GroupSlice1 = \"def\" GroupSliceCount = 2 GroupSlice0 = \"abc\" </Job>", e, t));
    EXPECT_EQ(A(two.GroupInfo), "abcdef");
    CJobOptions none;
    none.GroupInfo = CStringA("kept");
    // With a count of zero, or with no count as in the next read, the slices are ignored and the
    // record keeps the GroupInfo it had.
    ASSERT_TRUE(ReadTix(none, "<Job> GroupSliceCount = 0 GroupSlice0 = \"abc\" </Job>", e, t));
    EXPECT_EQ(A(none.GroupInfo), "kept");
    ASSERT_TRUE(ReadTix(none, "<Job> GroupSlice0 = \"abc\" </Job>", e, t));
    EXPECT_EQ(A(none.GroupInfo), "kept");
    CJobOptions many;
    // Of the 12 announced slices only 0 and 9 are present; the missing ones add nothing and are
    // not an error, so the result is "az".
    ASSERT_TRUE(
        ReadTix(many, "<Job> GroupSliceCount = 12 GroupSlice9 = \"z\" GroupSlice0 = \"a\" </Job>", e, t));
    EXPECT_EQ(A(many.GroupInfo), "az");
    // The slices are never written.
    EXPECT_EQ(Tix(many, true).find("GroupSlice"), std::string::npos);
}

std::string TicOfDefaults() {
    // Each key is a single byte. Numbers follow as "=value|", strings as ":length:text|", and
    // nested records stand in brackets with no bar after them. In "==100|" the first "=" is the
    // key itself. Keys above 0x7F are written as hex escapes.
    return std::string(
               "[n:0:|2=0|3=0|4=0|8[k:0:|u:0:|m:0:|]9[k:0:|u:0:|m:0:|]F[H=0|S=0|m=0|i[L<>]x[L<>]]d=2|e=0|"
               "f=1|u=1|v=0|j=1|==100|q=0|w=0|z=0|y=0|o=0|p=1|L=1|M:0:|U=0|B:0:|J:0:|i=0|^=0|!=0|D=0|c=30|"
               "X=30|b=1|Y=0|/=0|#=1|.=0|") +
           "\xC2=0|\xC4=0|\xC5=0|\xC7=1|\xCB=0|\xCD=0|\xCE=0|\xD0=0|\xD1=0|\xD2=0|\xD3=0|\xD4=1|\xD5=0|\xD6="
           "0|"
           "$=0|\xD7=1|\xD9=120|\xDA=0|\xFA=0|\xF8[m[m<>]h[m<>]w[m<>]d[m<>]M[m<>]]\xA5=1|\xE1=0|\xF7=0|]";
}

TEST(JobOptionsTic, DefaultsWriteEveryKey) {
    EXPECT_EQ(Tic(CJobOptions()), TicOfDefaults());
}

TEST(JobOptionsTic, WrittenAndReadBack) {
    CJobOptions o;
    // The length prefix counts UTF-8 bytes, not characters: the seven letters take nine bytes
    // because two of them need two each, hence "n:9:" below.
    o.Name = u"Ünïcode";
    o.Direction = 2;
    o.CopyOriginalFsNames = true;
    o.LimitChangesPercent = 30;
    o.Filters.Included.AddTail(u"a*");
    // The pattern contains the format's own separator. It survives because the reader goes by the
    // length, ":3:b|c|", and does not search for the next bar.
    o.Filters.Included.AddTail(u"b|c");
    o.Schedule.Month.AddTail(CIntRange(3, 3, 1));
    o.Schedule.Normalize();
    o.Side2.m_sAcctUrl = u"sftp://host/x";
    o.PreAnalyzeScriptOrEmail = u"me@example.org";
    const std::string text = Tic(o);
    // The literal is split before "code" because a hex escape takes every hex digit that follows,
    // and "c" would be read as part of \xAF.
    EXPECT_NE(text.find("n:9:\xC3\x9Cn\xC3\xAF"
                        "code|"),
              std::string::npos);
    EXPECT_NE(text.find("i[L<:2:a*|:3:b|c|>]"), std::string::npos);
    EXPECT_NE(text.find("\xE1=1|"), std::string::npos);
    CJobOptions back;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(ReadTic(back, text, e, t)) << A(NER::NerWideToUtf8(t));
    // Comparing the raw text is stricter than ExpectSameOptions, which blanks the account fields
    // before it compares.
    EXPECT_EQ(Tic(back), text);
    ExpectSameOptions(back, o);
    // An empty schedule stays empty through the Tic form, which always carries it.
    CJobOptions plain;
    ASSERT_TRUE(ReadTic(plain, TicOfDefaults(), e, t));
    EXPECT_TRUE(plain.Schedule.IsEmpty());
    EXPECT_EQ(Tic(plain), TicOfDefaults());
}

TEST(JobOptionsTic, LegacyFields) {
    DWORD e = 0;
    CStringW t;
    // An old change limit: a one-way job switches the limit off, a two-way job takes the value.
    CJobOptions oneWay;
    // The direction comes before the limit here and after it in the two-way case, so the old limit
    // has to be applied independently of key order. For the one-way job the 30 is dropped and the
    // percentage stays at its default of 100.
    ASSERT_TRUE(ReadTic(oneWay, "[o=1|%=30|]", e, t));
    EXPECT_EQ(oneWay.LimitChangesPercent, 100);
    EXPECT_FALSE(oneWay.LimitChanges);
    CJobOptions twoWay;
    ASSERT_TRUE(ReadTic(twoWay, "[%=30|o=0|]", e, t));
    EXPECT_EQ(twoWay.LimitChangesPercent, 30);
    EXPECT_TRUE(twoWay.LimitChanges);
    // The old flat filter flags; a "2" reads as false; unknown keys are skipped.
    CJobOptions flags;
    // The unknown keys cover both a nested record and a string with a length, since each has to be
    // skipped in its own way.
    ASSERT_TRUE(ReadTic(flags, "[H=1|S=2|m=1|~[z=1|]x:3:abc|]", e, t)) << A(NER::NerWideToUtf8(t));
    EXPECT_TRUE(flags.Filters.ExcludeHidden);
    EXPECT_FALSE(flags.Filters.ExcludeSystem);
    EXPECT_TRUE(flags.Filters.ExcludeEmptyFolders);
    // Old inline connections fill a side that has no URL, and only such a side.
    CStringA conn;
    {
        KrConnectInfo c;
        c.m_sUrl = u"file:///old/left";
        CNerStreamPtr s;
        NerOpenStringWriteStream(&conn, s);
        ASSERT_TRUE(c.PutTic(*s, e, t));
    }
    CJobOptions old;
    ASSERT_TRUE(ReadTic(old, "[0" + A(conn) + "1" + A(conn) + "]", e, t)) << A(NER::NerWideToUtf8(t));
    EXPECT_EQ(U(old.Side1.m_Eff_Conn.m_sUrl), u"file:///old/left");
    EXPECT_EQ(U(old.Side2.m_Eff_Conn.m_sUrl), u"file:///old/left");
    CJobOptions kept;
    // The URL is set before the read, and the reader does not reset the record, so the old
    // connection finds the side already filled and must leave it alone.
    kept.Side1.m_Eff_Conn.m_sUrl = u"file:///new";
    ASSERT_TRUE(ReadTic(kept, "[0" + A(conn) + "]", e, t));
    EXPECT_EQ(U(kept.Side1.m_Eff_Conn.m_sUrl), u"file:///new");

    CJobOptions bad;
    // A bool accepts only some digits: the 2 above reads as false, but 5 fails with the same code
    // 6 as a malformed Tix record. The last case fails because a record has to open with a square
    // bracket.
    EXPECT_FALSE(ReadTic(bad, "[p=5|]", e, t));
    EXPECT_EQ(e, 6u);
    EXPECT_FALSE(ReadTic(bad, "(p=1|]", e, t));
}

TEST(JobOptionsTic, FileMaskReaderSkipsOtherKeys) {
    CFileMask mask;
    // The unknown key q follows the list and has to be skipped by its length for the closing
    // bracket to be found. The list keeps its order, so "b" ends up last.
    CStringA text("[L<:1:a|:1:b|>q:2:xy|]");
    CNerStreamPtr s;
    NerOpenStringReadStream(&text, s);
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(mask.GetTic(*s, e, t)) << A(NER::NerWideToUtf8(t));
    ASSERT_EQ(mask.GetCount(), 2u);
    EXPECT_EQ(U(mask.GetTail()), u"b");
}

} // namespace
