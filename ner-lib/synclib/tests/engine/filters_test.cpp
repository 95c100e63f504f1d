// The filter rules, the path masks, one list's evaluation, the decision of a whole filter set with
// its reasons, the texts of a set, and the exclusion passes over a tree.

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "platform/clock.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/filter-passes.h"
#include "synclib/engine/filters.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/sync-job.h"
#include "synclib/tests/support/sink_test_util.h"

namespace {

using synctest::Utf8;

// Builds the record of a present file for one side. The size comes first and the time and
// attribute word default to zero, so a test that needs attributes must pass the time as well, as
// in File(1, 0, 0x20).
KrSyncSideItem File(uint64_t size, uint32_t t = 0, uint32_t attrs = 0) {
    KrSyncSideItem r;
    KrSideItemSetFile(r, t, size, attrs, 0, CStringA(), false);
    return r;
}

// The single parameter is the attribute word, not a size: Folder(0x04) sets attribute bits, while
// File(0x04) would set a size of 4.
KrSyncSideItem Folder(uint32_t attrs = 0) {
    KrSyncSideItem r;
    KrSideItemSetFolder(r, 0, attrs, false);
    return r;
}

// Recognised and the result, or "skip" when the rule does not apply.
std::string Eval(const char16_t* term, const char16_t* path, bool twoSided, const KrSyncSideItem& a,
                 const KrSyncSideItem& b, bool plain = false, bool anyComponent = false) {
    // The engine's return value says whether the rule could be decided, and r holds the result
    // only in that case. Keeping "skip" apart from "no" matters, because a list treats an
    // undecidable rule differently from one that does not match.
    bool r = false;
    if (!EvaluateFilterTerm(term, path, twoSided, plain, anyComponent, a, b, r))
        return "skip";
    return r ? "yes" : "no";
}

// A mask matches the path itself and what lies below it, without regard to letter case, and a
// plain mask ends at a whole name: /Photos covers /photos/2020/x.jpg but not /PhotosOld.
TEST(FilterMasks, PathMasks) {
    struct Case {
        const char16_t* path;
        const char16_t* mask;
        bool match;
    } cases[] = {
        {u"/Photos", u"/Photos", true},
        {u"/photos/2020/x.jpg", u"/Photos", true},
        {u"/PhotosOld", u"/Photos", false},
        {u"/Photos", u"/Photos/", true},
        {u"/a/b.txt", u"/a/*.txt", true},
        {u"/a/c/b.txt", u"/a/*.txt", true}, // the star crosses "/"
        {u"/a/b.txt/x", u"/a/*.txt", true}, // below a matching path
        {u"/a", u"/a/*", false},
        {u"/a/x", u"/a/*/", true},
        {u"/A/B.TXT", u"/a/*.txt", true},
        {u"/a/b", u"/a/[bc]", true},
        {u"/a/d", u"/a/[bc]", false},
        {u"/a*b", u"/a\\*b", true},
        {u"/axb", u"/a\\*b", false},
        // Escapes alone make a pattern: each escaped character stands for itself only.
        {u"/a\\b", u"/a\\\\b", true},
        {u"/a\\b/x.txt", u"/a\\\\b", true},
        {u"/ab", u"/a\\\\b", false},
        {u"/a?b", u"/a\\?b", true},
        {u"/axb", u"/a\\?b", false},
        {u"/d/a[1].txt", u"/d/a\\[1\\].txt", true},
        {u"/d/a1.txt", u"/d/a\\[1\\].txt", false},
        {u"/Ünïcode/x", u"/üNÏCODE", true}, // letter case folded beyond ASCII without patterns
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchPathMask(c.path, c.mask), c.match) << Utf8(c.path) << " ~ " << Utf8(c.mask);
}

TEST(FilterTerms, PathNameAndKeywordTerms) {
    // A default record stands for a side that has nothing to say; the rules treat it as neither a
    // file nor a folder.
    const KrSyncSideItem none;
    const KrSyncSideItem f = File(10);
    const KrSyncSideItem d = Folder();
    // The folders on the way to a plain include mask are included.
    EXPECT_EQ(Eval(u"/Docs/*.txt", u"/Docs", false, d, none, true), "yes");
    EXPECT_EQ(Eval(u"/Docs/*.txt", u"/Docs/a.txt", false, f, none, true), "yes");
    // The star crosses "/", so the mask would match /Docs/Sub/a.txt, yet the folder /Docs/Sub does
    // not count as being on the way to a match, while /Docs, which the mask spells out, does.
    EXPECT_EQ(Eval(u"/Docs/*.txt", u"/Docs/Sub", false, d, none, true), "no");
    EXPECT_EQ(Eval(u"/Docs/*.txt", u"/Other", false, d, none, true), "no");
    // The same call without the plain flag gives "no". Otherwise a mask meant for the text files
    // in /Docs would also take the folder itself.
    EXPECT_EQ(Eval(u"/Docs/*.txt", u"/Docs", false, d, none, false), "no");
    EXPECT_EQ(Eval(u"path /Docs", u"/docs/x", false, f, none), "yes");

    // The matching name, b.tmp, is a folder in the middle of the path. With the last flag set, any
    // name of the path may match; without it the rule looks at the final name, c, and fails.
    EXPECT_EQ(Eval(u"name *.tmp", u"/a/b.tmp/c", false, f, none, false, true), "yes");
    EXPECT_EQ(Eval(u"name *.tmp", u"/a/b.tmp/c", false, f, none, false, false), "no");
    EXPECT_EQ(Eval(u"name *.TMP", u"/a/x.tmp", false, f, none), "yes");

    EXPECT_EQ(Eval(u"isfolder", u"/x", false, d, none), "yes");
    EXPECT_EQ(Eval(u"<subfolder>", u"/x", false, f, none), "no");
    EXPECT_EQ(Eval(u"isfile", u"/x", false, f, none), "yes");
    EXPECT_EQ(Eval(u"isfile", u"/x", false, none, f), "no"); // one-sided: the first only
    EXPECT_EQ(Eval(u"isfile", u"/x", true, none, f), "yes"); // two-sided: either
    // Hidden, system and read-only are tested here through high bits of the attribute word,
    // whereas archive, compressed, offline and encrypted use the Windows attribute values 0x20,
    // 0x800, 0x1000 and 0x4000.
    EXPECT_EQ(Eval(u"ishidden", u"/x", false, File(1, 0, 0x40000000), none), "yes");
    EXPECT_EQ(Eval(u"issystem", u"/x", false, File(1, 0, 0x20000000), none), "yes");
    EXPECT_EQ(Eval(u"isarchive", u"/x", false, File(1, 0, 0x20), none), "yes");
    EXPECT_EQ(Eval(u"any iscompressed", u"/x", false, File(1, 0, 0x800), none), "yes");
    EXPECT_EQ(Eval(u"isoffline", u"/x", false, File(1, 0, 0x1000), none), "yes");
    EXPECT_EQ(Eval(u"isencrypted", u"/x", false, File(1, 0, 0x4000), none), "yes");
    EXPECT_EQ(Eval(u"isreadonly", u"/x", false, File(1, 0, 0x10000000), none), "yes");
    // A Unix-mode word (a local Linux side) has no Windows bits: mode 0640 is not "archive"
    // though 0x20 is one of its bits; without the owner's write bit it is read-only.
    EXPECT_EQ(Eval(u"isarchive", u"/x", false, File(1, 0, 0x80000000 | 0640), none), "no");
    // 0xC0000000 is 0x80000000 plus 0x40000000, the bit that meant hidden a few lines above. Once
    // 0x80000000 marks the word as a Unix mode, that bit must no longer be read as hidden.
    EXPECT_EQ(Eval(u"ishidden", u"/x", false, File(1, 0, 0xC0000000 | 0640), none), "no");
    // 0444 and 0644 differ in one bit, 0200, the owner's write permission, so these two checks pin
    // read-only to that bit.
    EXPECT_EQ(Eval(u"isreadonly", u"/x", false, File(1, 0, 0x80000000 | 0444), none), "yes");
    EXPECT_EQ(Eval(u"isreadonly", u"/x", false, File(1, 0, 0x80000000 | 0644), none), "no");

    // The existence rules need a pair in which one side is explicitly absent and the other holds a
    // file; from that pair existone and existany hold and existboth does not.
    KrSyncSideItem deleted;
    KrSideItemMarkAbsent(deleted, true);
    EXPECT_EQ(Eval(u"existone", u"/x", true, deleted, f), "yes");
    EXPECT_EQ(Eval(u"existboth", u"/x", true, deleted, f), "no");
    EXPECT_EQ(Eval(u"existany", u"/x", true, deleted, f), "yes");
    // With one side known, nothing can be said about how many sides hold the item, so the rule is
    // undecidable rather than false. The unknown keyword below is skipped in the same way, so a
    // mistyped rule decides nothing.
    EXPECT_EQ(Eval(u"existone", u"/x", false, deleted, f), "skip");
    EXPECT_EQ(Eval(u"isbig", u"/x", true, f, f), "skip");
}

// Without a prefix, or with "any", a comparison holds when either side satisfies it; "all"
// requires both. With 1048576 on the left and 10 on the right, size>=1M is true and all size>=1M
// is false.
TEST(FilterTerms, Comparisons) {
    // Exactly 1M, so the first row also shows that the unit is 1024 based and that >= includes its
    // bound; size<=1024k then hits the same value from the other side.
    const KrSyncSideItem big = File(1048576);
    const KrSyncSideItem small = File(10);
    const KrSyncSideItem none;
    struct Case {
        const char16_t* term;
        const KrSyncSideItem* a;
        const KrSyncSideItem* b;
        const char* result;
    } cases[] = {
        {u"size>=1M", &big, &small, "yes"},
        {u"all size>=1M", &big, &small, "no"},
        {u"any size<11", &big, &small, "yes"},
        {u"size=10", &small, &none, "yes"},
        {u"size!=10", &small, &small, "no"},
        {u"size<=1024k", &big, &big, "yes"},
        {u"size>10", &small, &small, "no"},
        {u"size=", &none, &none, "yes"}, // an empty operand is 0; an absent record counts as 0
        {u"size[10K,2M]", &big, &none, "yes"},
        {u"all size[10K,2M]", &big, &small, "no"},
        {u"size>=1G", &big, &big, "skip"}, // no G unit
        {u"size[10K]", &big, &big, "skip"},
        {u"size[10K,2M", &big, &big, "skip"},
        {u"size[1,2,3]", &big, &big, "skip"},
        {u"size~5", &big, &big, "skip"},
    };
    // Every row runs two-sided, since a one-sided size comparison is skipped whatever its operand
    // is.
    for (const auto& c : cases)
        EXPECT_EQ(Eval(c.term, u"/x", true, *c.a, *c.b), c.result) << Utf8(c.term);
    // Comparisons need both sides and no folder.
    EXPECT_EQ(Eval(u"size>=1M", u"/x", false, big, small), "skip");
    // Any size satisfies size>=0, so the skip can come only from the folder, and a folder on one
    // side is enough even though the other side is a file.
    EXPECT_EQ(Eval(u"size>=0", u"/x", true, Folder(), small), "skip");
}

TEST(FilterTerms, TimeComparisons) {
    int64_t midnight = 0;
    // The records below are offsets from this moment, so a failed conversion, reported as -1, must
    // stop the test instead of producing misleading results.
    ASSERT_NE(NerMakeTime(midnight, false, 2021, 3, 5, 0, 0, 0, -1), -1);
    const KrSyncSideItem start = File(1, static_cast<uint32_t>(midnight));
    // A date operand stands for a whole day. 86399 seconds after midnight is 23:59:59 of 5 March,
    // still equal to the date; one second later is 6 March and no longer equal.
    const KrSyncSideItem last = File(1, static_cast<uint32_t>(midnight + 86399));
    const KrSyncSideItem next = File(1, static_cast<uint32_t>(midnight + 86400));
    EXPECT_EQ(Eval(u"time=2021/3/5", u"/x", true, start, start), "yes");
    EXPECT_EQ(Eval(u"time=2021/3/5", u"/x", true, last, last), "yes");
    EXPECT_EQ(Eval(u"time=2021/3/5", u"/x", true, next, next), "no");
    // The bound of <= is the end of the day, midnight plus 86400, and that second itself counts,
    // although = already refuses it.
    EXPECT_EQ(Eval(u"time<=2021/3/5", u"/x", true, next, next), "yes");
    EXPECT_EQ(Eval(u"time<2021/3/5", u"/x", true, start, start), "no");
    // Both end days of a range belong to it in full: 23:59:59 on 5 March lies inside a range
    // ending on 3/5 and outside one ending on 3/4.
    EXPECT_EQ(Eval(u"time[2021/3/1,2021/3/5]", u"/x", true, last, last), "yes");
    EXPECT_EQ(Eval(u"time[2021/3/1,2021/3/4]", u"/x", true, last, last), "no");
    // Month 13 and the bare number 21 are not dates, so the rule is undecidable instead of being
    // compared with some default time.
    EXPECT_EQ(Eval(u"time=2021/13/5", u"/x", true, last, last), "skip");
    EXPECT_EQ(Eval(u"time=21", u"/x", true, last, last), "skip");

    // Relative operands count back from the current time. The ages chosen, one hour and eight
    // days, are far from the limits of seven days and two hours, so the moments that pass between
    // this reading and the evaluation cannot change a result.
    const uint32_t now = static_cast<uint32_t>(NerPlatformNow());
    const KrSyncSideItem fresh = File(1, now - 3600);
    const KrSyncSideItem old = File(1, now - 8 * 86400);
    EXPECT_EQ(Eval(u"time>-7d", u"/x", true, fresh, fresh), "yes");
    EXPECT_EQ(Eval(u"all time>-7d", u"/x", true, fresh, old), "no");
    EXPECT_EQ(Eval(u"time>-2h", u"/x", true, old, old), "no");
    EXPECT_EQ(Eval(u"time>-2x", u"/x", true, old, old), "skip");
}

// Keeps the entries in the order given. The tests rely on that order, because the reasons and
// descriptions join the entries as they stand in the list.
CFileMask Mask(std::initializer_list<const char16_t*> entries) {
    CFileMask m;
    for (const char16_t* e : entries)
        m.AddTail(e);
    return m;
}

// The return value says whether the list could be decided, and matched carries the decision. The
// two are checked separately because a list can be decidable without matching.
TEST(FilterLists, EntriesAndRules) {
    const KrSyncSideItem f = File(10);
    const KrSyncSideItem none;
    CStringW reason;
    // Starts as true so that the check after the empty path can tell "left alone" from "set to
    // false".
    bool matched = true;
    // An empty path gives true at once and leaves the match untouched.
    EXPECT_TRUE(KrFileMaskMatch(Mask({u"/x"}), u"", false, false, false, f, none, reason, matched));
    EXPECT_TRUE(matched);

    // Two rules: both must apply and match; the first failing rule ends the entry.
    EXPECT_TRUE(KrFileMaskMatch(Mask({u"name *.tmp ; isfile"}), u"/a.tmp", false, false, false, f, none,
                                reason, matched));
    // The semicolon joins rules with a logical and, and the reason repeats the entry as it was
    // written, blanks around the semicolon included.
    EXPECT_TRUE(matched);
    EXPECT_EQ(Utf8(reason), "name *.tmp ; isfile");
    // size>=1M cannot be decided in this one-sided call, but name *.doc fails first and ends the
    // entry, so the list is still decidable and simply does not match. With the rules in the other
    // order the undecidable one would be met first.
    EXPECT_TRUE(KrFileMaskMatch(Mask({u"name *.doc;size>=1M"}), u"/a.tmp", false, false, false, f, none,
                                reason, matched));
    EXPECT_FALSE(matched);

    // The first entry decidable and not matching, the second undecidable: the list says false.
    EXPECT_FALSE(
        KrFileMaskMatch(Mask({u"/other", u"size>1"}), u"/a", false, false, false, f, none, reason, matched));
    // matched is false here as well, so a caller that looked at it alone would take an undecided
    // list for a decided one.
    EXPECT_FALSE(matched);
    // An entry of blanks and separators says nothing.
    EXPECT_TRUE(
        KrFileMaskMatch(Mask({u"/other", u" ; \t"}), u"/a", false, false, false, f, none, reason, matched));
    EXPECT_FALSE(matched);
    // A rule keeps at most 510 characters.
    CStringW longRule = u"name ";
    // Five characters of "name " and 600 letters make 605, beyond the limit. An overlong rule must
    // still be evaluated normally and give a plain "no match" for /x.
    for (int i = 0; i < 600; ++i)
        longRule += u"a";
    EXPECT_TRUE(
        KrFileMaskMatch(Mask({longRule.GetString()}), u"/x", false, false, false, f, none, reason, matched));
    EXPECT_FALSE(matched);
}

// Which entries the grammar reads: a bare mask is no rule (it would never match), and the form
// it was meant in is offered.
TEST(FilterLists, EntriesTheGrammarDoesNotRead) {
    const struct {
        const char16_t* entry;
        const char* unread; // empty: every rule is read
        const char* suggestion;
    } cases[] = {
        {u"name *.tmp", "", ""},
        {u"/docs", "", ""},
        {u"path /a/*.bak", "", ""},
        {u"isfolder", "", ""},
        {u"any issymlink", "", ""},
        {u"existone", "", ""},
        {u"size>=1M", "", ""},
        {u"any time[2020/1/1,2020/12/31]", "", ""},
        {u" name a ; isfile ", "", ""},
        {u"", "", ""},
        {u"*.tmp", "*.tmp", "name *.tmp"},
        {u"Thumbs.db", "Thumbs.db", "name Thumbs.db"},
        {u"docs/*.bak", "docs/*.bak", "/docs/*.bak"},
        {u"name *.tmp; bogus ", "bogus", "name bogus"},
        {u"size>lots", "size>lots", "name size>lots"},
    };
    for (const auto& c : cases) {
        CStringW rule;
        // On failure, rule receives the first rule that cannot be read, without surrounding
        // blanks: "name *.tmp; bogus " yields "bogus", not the whole entry.
        const bool readable = KrFilterEntryIsReadable(c.entry, rule);
        EXPECT_EQ(readable, *c.unread == '\0') << Utf8(CStringW(c.entry));
        if (!readable) {
            EXPECT_EQ(Utf8(rule), c.unread);
            EXPECT_EQ(Utf8(KrFilterRuleSuggestion(rule)), c.suggestion);
        }
    }
}

TEST(FilterSets, Decisions) {
    const KrSyncSideItem none;
    CJobFilters filters;
    CStringW reason;
    EXPECT_FALSE(KrFiltersIsExcluded(filters, u"", false, false, File(1), none, reason));

    filters.ExcludeHidden = true;
    filters.ExcludeSystem = true;
    EXPECT_TRUE(KrFiltersIsExcluded(filters, u"/h", false, false, File(1, 0, 0x40000000), none, reason));
    // An exclusion by attribute gives no reason text, so an empty reason does not mean that the
    // item is kept; the return value must be used.
    EXPECT_TRUE(reason.IsEmpty());
    KrSyncSideItem deletedHidden;
    KrSideItemMarkAbsent(deletedHidden, true);
    // The record keeps a hidden bit although its item is gone. The attribute filters apply to
    // present items, so a deleted item is not dropped for attributes left over from before.
    deletedHidden.m_attrs = 0x40000000;
    EXPECT_FALSE(KrFiltersIsExcluded(filters, u"/h", false, false, deletedHidden, none, reason));
    // Dot-files of a local Linux side are ordinary items: nothing there is hidden or system.
    EXPECT_FALSE(
        KrFiltersIsExcluded(filters, u"/.bashrc", false, false, File(1, 0, 0x80000000 | 0644), none, reason));
    EXPECT_FALSE(
        KrFiltersIsExcluded(filters, u"/.git", false, false, Folder(0x80000000 | 0755), none, reason));

    CJobFilters inc;
    inc.Included = Mask({u"/Docs"});
    EXPECT_TRUE(KrFiltersIsExcluded(inc, u"/Other", false, false, File(1), none, reason));
    EXPECT_EQ(Utf8(reason), "not included: no match /Docs");
    EXPECT_FALSE(KrFiltersIsExcluded(inc, u"/docs/a", false, false, File(1), none, reason));

    // Not plain: skipped while scanning, skipped for folders and evaluated for other items in the
    // two-sided pass.
    CJobFilters notPlain;
    notPlain.Included = Mask({u"name *.txt"});
    // For the scan the include list counts as undecided and the item passes, since dropping it
    // here would hide it from the later two-sided pass, which does exclude the same a.doc below.
    EXPECT_FALSE(KrFiltersIsExcluded(notPlain, u"/a.doc", false, false, File(1), none, reason));
    EXPECT_FALSE(KrFiltersIsExcluded(notPlain, u"/dir", true, false, Folder(), none, reason));
    EXPECT_TRUE(KrFiltersIsExcluded(notPlain, u"/a.doc", true, false, File(1), File(1), reason));

    // Joined with "|", the two masks take 25 + 1 + 26 = 52 characters. The reason shows the first
    // 40, which end after "/second/folder", followed by three dots.
    CJobFilters longInc;
    longInc.Included = Mask({u"/first/folder/of/the/list", u"/second/folder/of/the/list"});
    EXPECT_TRUE(KrFiltersIsExcluded(longInc, u"/x", false, false, File(1), none, reason));
    EXPECT_EQ(Utf8(reason), "not included: no match /first/folder/of/the/list|/second/folder...");

    CJobFilters exc;
    exc.Excluded = Mask({u"/keep", u"name *.tmp"});
    EXPECT_TRUE(KrFiltersIsExcluded(exc, u"/a/b.tmp", false, false, File(1), none, reason));
    // An exclude reason names the one entry that matched, whereas a "not included" reason lists
    // the masks that failed to match.
    EXPECT_EQ(Utf8(reason), "excluded: match name *.tmp");
    EXPECT_FALSE(KrFiltersIsExcluded(exc, u"/a/b.txt", false, false, File(1), none, reason));
}

// The scan and the two-sided pass decide the items of a folder on their names, with the
// folder's part of each mask read once: every decision and reason is the one of the whole path's.
TEST(FilterSets, AFoldersItemsAreDecidedAsByTheirWholePaths) {
    // A filter set together with whether KrFolderFilters should be able to decide it from the
    // item's name once the folder is known.
    struct Set {
        CJobFilters filters;
        bool byName;
    };
    std::vector<Set> sets;
    auto add = [&](std::initializer_list<const char16_t*> excluded, bool byName, bool hidden = false) {
        Set s;
        s.filters.Excluded = Mask(excluded);
        s.filters.ExcludeHidden = hidden;
        s.filters.ExcludeSystem = hidden;
        s.byName = byName;
        sets.push_back(s);
    };
    // A new job's set, plain path masks at every depth and of either case, with and without the
    // closing slash, name masks that a folder's own names match, and sets the names alone do not
    // decide.
    add({u"name *._krtmp", u"/System Volume Information", u"name Thumbs.db", u"name .DS_Store"}, true, true);
    add({u"/a", u"path /A/B/", u"/a/bc/d", u"/"}, true);
    add({u"/a/b/", u"", u"name b*"}, true);
    add({u"path x", u"/A/", u"/a//", u"name B?"}, true);
    // These sets need more than a name: a pattern in a path mask, several rules in one entry, a
    // leading blank, keyword rules and, last, an include list. ByName() must say so, and the
    // decisions must still equal those of the whole path.
    add({u"/a/b*"}, false);
    add({u"/a; name b"}, false);
    add({u" name b"}, false);
    add({u"isfolder"}, false);
    add({u"existboth"}, false);
    Set inc;
    inc.filters.Included = Mask({u"/a"});
    inc.byName = false;
    sets.push_back(inc);

    const char16_t* folders[] = {
        u"", u"/a", u"/A", u"/ab", u"/a/b", u"/a/bc", u"/a/b/c", u"/bx/c", u"/System Volume Information"};
    // A name longer than the 510 characters a rule may hold, which name b* still matches. The
    // string must outlive the names array, which keeps a pointer into it.
    const std::u16string longName(600, u'b');
    const char16_t* names[] = {u"a",         u"A",
                               u"b",         u"B",
                               u"bc",        u"d",
                               u"x.tmp",     u"y._krtmp",
                               u"Thumbs.db", u"thumbs.DB",
                               u".DS_Store", u"System Volume Information",
                               u"c",         longName.c_str()};
    KrSyncSideItem absent;
    KrSideItemMarkAbsent(absent, true);
    const KrSyncSideItem records[] = {File(1), File(1, 0, 0x02), File(1, 0, 0x80000000 | 0644), Folder(0x04),
                                      absent};
    const size_t nRecords = sizeof records / sizeof records[0];
    int excluded = 0;
    for (const Set& set : sets) {
        for (bool twoSided : {false, true}) {
            for (bool any : {false, true}) {
                for (const char16_t* folder : folders) {
                    // Built once per folder and then asked about every name and record, so an
                    // answer that depended on an earlier question would show up as a difference.
                    const KrFolderFilters byFolder(set.filters, folder, twoSided, any);
                    EXPECT_EQ(byFolder.ByName(), set.byName) << Utf8(KrFiltersDescribe(set.filters));
                    for (const char16_t* name : names) {
                        for (size_t k = 0; k < nRecords; ++k) {
                            const KrSyncSideItem& first = records[k];
                            // In the two-sided runs each record is paired with the next one, the
                            // last with the first, which gives pairs such as file and folder or
                            // absent and file. The conditional yields a temporary, and binding it
                            // to a const reference keeps it alive for the whole loop body.
                            const KrSyncSideItem& second =
                                twoSided ? records[(k + 1) % nRecords] : KrSyncSideItem();
                            const CStringW path = CStringW(folder) + u"/" + name;
                            CStringW want, got;
                            // The decision on the whole path is the reference; the folder's
                            // shortcut is measured against it, not against a table of expected
                            // values.
                            const bool expected =
                                KrFiltersIsExcluded(set.filters, path, twoSided, any, first, second, want);
                            EXPECT_EQ(byFolder.IsExcluded(name, first, second, got), expected)
                                << Utf8(path).substr(0, 80) << " by " << Utf8(KrFiltersDescribe(set.filters))
                                << (twoSided ? " two-sided" : "") << (any ? " any" : "");
                            if (expected) {
                                EXPECT_EQ(Utf8(got), Utf8(want)) << Utf8(path).substr(0, 80);
                                ++excluded;
                            }
                        }
                    }
                }
            }
        }
    }
    // Two functions that never excluded anything would agree everywhere, so the count proves that
    // the comparison met real exclusions.
    EXPECT_GT(excluded, 100) << "the table excludes items";

    const KrSyncSideItem none;
    CStringW reason;
    // The indexes into sets follow the order of the add calls above: 0 is the new job's set and 3
    // the one with name B?. Inserting a set before them would change what these checks test.
    const KrFolderFilters root(sets[0].filters, u"", false, false);
    EXPECT_TRUE(root.IsExcluded(u"system volume information", File(1), none, reason));
    EXPECT_EQ(Utf8(reason), "excluded: match /System Volume Information");
    EXPECT_FALSE(root.IsExcluded(u"System Volume", File(1), none, reason));
    // Inside a folder that a path mask matches, any name is excluded. The mask is tied to the
    // job's root, so the folder of the same name under /a, checked next, is not affected.
    const KrFolderFilters inside(sets[0].filters, u"/System Volume Information", false, false);
    EXPECT_TRUE(inside.IsExcluded(u"any", File(1), none, reason));
    const KrFolderFilters below(sets[0].filters, u"/a/System Volume Information", false, false);
    EXPECT_FALSE(below.IsExcluded(u"any", File(1), none, reason));
    // A folder's own name matched by a name mask, where any name of the path may match.
    const KrFolderFilters underB(sets[3].filters, u"/bx/c", true, true);
    EXPECT_TRUE(underB.IsExcluded(u"z", File(1), File(1), reason));
    EXPECT_EQ(Utf8(reason), "excluded: match name B?");
}

TEST(FilterSets, Texts) {
    CJobFilters filters;
    EXPECT_TRUE(KrFiltersDescribe(filters).IsEmpty());
    filters.ExcludeHidden = filters.ExcludeSystem = filters.ExcludeEmptyFolders = true;
    filters.Included = Mask({u"/a", u"/b"});
    filters.Excluded = Mask({u"name *.tmp", u"/c"});
    // The flags are separated by commas, the include and exclude lists by a blank, and the text
    // ends with a blank after the last list. Code that compares or joins this text must allow for
    // that ending.
    EXPECT_EQ(Utf8(KrFiltersDescribe(filters)),
              "Exclude Hidden, Exclude System, Exclude Empty Folders, Include /a|/b Exclude name *.tmp|/c ");
    EXPECT_EQ(Utf8(KrFileMaskJoin(filters.Excluded)), "name *.tmp|/c");
}

// A small tree under the job's root: name, left and right records, parent index (-1 root).
class PassTree : public ::testing::Test {
protected:
    void SetUp() override { m_job.ResetSyncTree(); }

    // Links a new node behind the last child, so siblings keep the order in which a test adds
    // them, and returns it so that the test can set marks, actions or saved records before running
    // a pass.
    KrSyncTreeNode* Add(KrSyncTreeNode* parent, const char16_t* name, const KrSyncSideItem& left,
                        const KrSyncSideItem& right) {
        auto* n = new KrSyncTreeNode(KR_STATUS_NORMAL);
        n->SetName(name);
        n->m_data.m_cur[0] = left;
        n->m_data.m_cur[1] = right;
        // The parent link is the way from a node back to the root, which matters when a pass
        // starts in the middle of the tree.
        n->m_pParent = parent;
        if (parent->m_pFirstChild == nullptr) {
            parent->m_pFirstChild = n;
        } else {
            KrSyncTreeNode* last = parent->m_pFirstChild;
            while (last->m_pNext != nullptr)
                last = last->m_pNext;
            last->m_pNext = n;
        }
        return n;
    }
    static bool Excluded(const KrSyncTreeNode* n) { return (n->m_data.m_marks & KR_MARK_EXCLUDED) != 0; }

    CSyncJob m_job;
};

TEST_F(PassTree, TwoSidedFiltersExcludeAndCarryDown) {
    KrSyncTreeNode* root = m_job.GetTree();
    // 2M on the left and 10 bytes on the right: size>=1M has no "all", so the left side alone
    // excludes the item.
    KrSyncTreeNode* big = Add(root, u"big.bin", File(2 * 1048576), File(10));
    KrSyncTreeNode* dir = Add(root, u"dir", Folder(), Folder());
    KrSyncTreeNode* inDir = Add(dir, u"x.tmp", File(1), KrSyncSideItem());
    KrSyncTreeNode* kept = Add(root, u"kept.txt", File(1), File(1));
    kept->m_data.m_marks = KR_MARK_EXCLUDED; // excluded by the scan already
    CJobFilters filters;
    filters.Excluded = Mask({u"size>=1M", u"/dir"});
    int count = 0;
    ApplyTwoSidedFilters(root, m_job, filters, false, count);
    // big.bin, dir and dir/x.tmp. kept.txt is not counted, because the scan had excluded it
    // already; it gets the mark KR_MARK_EXCLUDED_BEFORE_2S instead, which keeps the two kinds of
    // exclusion apart.
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(Excluded(big));
    EXPECT_EQ(Utf8(big->GetReason()), "excluded: match size>=1M");
    EXPECT_TRUE(Excluded(dir));
    EXPECT_TRUE(Excluded(inDir));
    // The child lies below /dir and so matches the mask by its own path; its reason names the mask
    // and not the parent.
    EXPECT_EQ(Utf8(inDir->GetReason()), "excluded: match /dir");
    EXPECT_TRUE((kept->m_data.m_marks & KR_MARK_EXCLUDED_BEFORE_2S) != 0);
    EXPECT_TRUE((big->m_data.m_marks & KR_MARK_EXCLUDED_BEFORE_2S) == 0);
    EXPECT_FALSE(Excluded(root));

    // Below an item that a two-sided filter excluded, the items are excluded by the parent.
    KrSyncTreeNode* other = Add(root, u"other", Folder(), Folder());
    KrSyncTreeNode* child = Add(other, u"c.txt", File(1), File(1));
    CJobFilters byFolder;
    // c.txt is a file and cannot match this entry itself, so its exclusion can only come from its
    // parent, as the different reason text shows. The start node other is filtered too, which
    // makes the count 2.
    byFolder.Excluded = Mask({u"isfolder;existboth"});
    count = 0;
    ApplyTwoSidedFilters(other, m_job, byFolder, false, count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Utf8(child->GetReason()), "Excluded by Parent Two-Sided Filter");
}

// The rules see each item's whole path from the job's root, also when the pass starts below it,
// and a path beside a matched one stays.
TEST_F(PassTree, TwoSidedFiltersSeeTheWholePath) {
    KrSyncTreeNode* root = m_job.GetTree();
    KrSyncTreeNode* a = Add(root, u"a", Folder(), Folder());
    KrSyncTreeNode* b = Add(a, u"b", Folder(), Folder());
    KrSyncTreeNode* deep = Add(b, u"c.txt", File(1), File(1));
    KrSyncTreeNode* beside = Add(b, u"d.txt", File(1), File(1));
    KrSyncTreeNode* high = Add(a, u"c.txt", File(1), File(1));
    KrSyncTreeNode* after = Add(root, u"e", Folder(), Folder());
    KrSyncTreeNode* afterFile = Add(after, u"c.txt", File(1), File(1));
    CJobFilters filters;
    filters.Excluded = Mask({u"/a/b/c.txt", u"/e/c.txt"});
    for (KrSyncTreeNode* start : {root, b}) {
        // The marks of the previous round must go, or the pass from b would find c.txt excluded
        // beforehand and not count it.
        for (KrSyncTreeNode* n : {a, b, deep, beside, high, after, afterFile})
            n->m_data.m_marks = 0;
        int count = 0;
        ApplyTwoSidedFilters(start, m_job, filters, false, count);
        EXPECT_TRUE(Excluded(deep));
        EXPECT_FALSE(Excluded(beside));
        EXPECT_FALSE(Excluded(b));
        if (start == root) {
            EXPECT_EQ(count, 2);
            EXPECT_FALSE(Excluded(high));
            // The folder e is visited after the deeper branch a/b, so this match also shows that
            // the path is cut back correctly when the pass leaves a branch.
            EXPECT_TRUE(Excluded(afterFile));
        } else {
            // Starting at b, the path must still be /a/b/c.txt. Built from the start node it would
            // be shorter, match neither mask and leave the count at 0.
            EXPECT_EQ(count, 1);
        }
    }
}

// A folder cannot be removed while excluded items remain in it, so the items below a folder to be
// deleted lose their exclusion and take over its action.
TEST_F(PassTree, IncludeByDeleteAbove) {
    KrSyncTreeNode* root = m_job.GetTree();
    KrSyncTreeNode* folder = Add(root, u"gone", KrSyncSideItem(), Folder());
    folder->m_data.m_action = COPY_FILE_LTOR; // the folder is deleted on the right
    KrSyncTreeNode* file = Add(folder, u"a.tmp", KrSyncSideItem(), File(1));
    file->m_data.m_marks = KR_MARK_EXCLUDED;
    KrSyncTreeNode* sub = Add(folder, u"sub", KrSyncSideItem(), Folder());
    sub->m_data.m_marks = KR_MARK_EXCLUDED;
    KrSyncTreeNode* deep = Add(sub, u"b.tmp", KrSyncSideItem(), File(1));
    deep->m_data.m_marks = KR_MARK_EXCLUDED;
    // Excluded as well, but not below a deleted folder, so it shows that the pass leaves other
    // exclusions alone.
    KrSyncTreeNode* stays = Add(root, u"stays", File(1), File(1));
    stays->m_data.m_marks = KR_MARK_EXCLUDED;

    IncludeByDeleteAbove(root, true);
    // deep is two levels below the deleted folder: the deletion must carry on through sub, which
    // was excluded itself.
    for (KrSyncTreeNode* n : {file, sub, deep}) {
        EXPECT_FALSE(Excluded(n)) << Utf8(n->GetName());
        EXPECT_TRUE((n->m_data.m_marks & KR_MARK_INCLUDED_FOR_DELETE) != 0);
        EXPECT_EQ(n->m_data.m_action, COPY_FILE_LTOR);
        EXPECT_EQ(Utf8(n->GetReason()), "included by delete above: ");
    }
    EXPECT_TRUE(Excluded(stays));
}

TEST_F(PassTree, TrustedStateAndStateItemsBelowExcludedFolders) {
    KrSyncTreeNode* root = m_job.GetTree();
    // The items here have no current records, just a saved one for side 1, as the pass is meant to
    // work from the saved state.
    KrSyncTreeNode* tmp = Add(root, u"a.tmp", KrSyncSideItem(), KrSyncSideItem());
    tmp->m_data.m_saved[1] = File(3);
    KrSyncTreeNode* dir = Add(root, u"dir", KrSyncSideItem(), KrSyncSideItem());
    dir->m_data.m_saved[1] = Folder();
    dir->m_data.m_marks = KR_MARK_EXCLUDED;
    KrSyncTreeNode* below = Add(dir, u"b", KrSyncSideItem(), KrSyncSideItem());
    below->m_data.m_saved[1] = File(1);

    CJobFilters filters;
    filters.Excluded = Mask({u"name *.tmp"});
    FilterTrustedStateItems(root, m_job, filters, 1);
    // The pass takes the saved record over as the current one for the given side, as the size of 3
    // proves, and applies the filters to it.
    EXPECT_TRUE(tmp->m_data.m_cur[1].IsFile());
    EXPECT_EQ(tmp->m_data.m_cur[1].GetSize(), 3u);
    EXPECT_TRUE(Excluded(tmp));
    // b does not match *.tmp, and this first pass does not carry the exclusion of dir down to it.
    // That is the work of ExcludeUnderExcludedParents, which therefore has to run afterwards.
    EXPECT_FALSE(Excluded(below));
    ExcludeUnderExcludedParents(root, m_job, filters, 1, false);
    EXPECT_TRUE(Excluded(below));
    EXPECT_EQ(Utf8(below->GetReason()), "In-State item excluded by Parent");
}

} // namespace
