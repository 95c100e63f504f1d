/*
 * Checks the character tables, the text functions for both character widths, and the conversions
 * between numbers and text. The tables are compared over all 65,536 code units with expectations
 * built in a different way: a linear scan for the classes and a list of arithmetic groups for the
 * case mappings. The text functions run from row tables whose narrow literals are widened for each
 * character type. The number tests fix value, errno and end position of the parsers, the limits of
 * the writer, and finally that the parser reads back what the writer produced.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "portable/base/ner-chartraits.h"

using namespace NER;

namespace {

// An int, like the loop counters that run up to it: a char16_t counter would wrap from 0xFFFF to 0
// and never reach the end.
constexpr int kUnits = 0x10000;

// Both ends of a range belong to it, hence the + 1: 0x0009 to 0x000D counts 5 units.
template <class Rows>
size_t UnitsIn(const Rows& rows) {
    size_t n = 0;
    for (const auto& r : rows)
        n += static_cast<size_t>(r.last - r.first + 1);
    return n;
}

// Checks the order that a binary search relies on. Ranges ending at 0x39 and starting at 0x3A pass
// when touching is allowed, but with mustNotTouch 0x39 + 1 >= 0x3A rejects them.
template <class Rows>
bool SortedDisjoint(const Rows& rows, bool mustNotTouch) {
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].first > rows[i].last)
            return false;
        if (i + 1 < rows.size()) {
            int gap = mustNotTouch ? 1 : 0;
            if (rows[i].last + gap >= rows[i + 1].first)
                return false;
        }
    }
    return true;
}

// The slow reference for the classifiers: it needs no order in the table, so it cannot share a
// mistake with a binary search.
bool LinearMember(std::span<const NerCharRange> rows, int c) {
    for (const auto& r : rows) {
        if (c >= r.first && c <= r.last)
            return true;
    }
    return false;
}

// The lower-case mapping as the library defines it, group by group, in a form unlike the
// sorted table: (delta, first, last, step).
struct CaseGroup {
    // Each step-th unit from first to last, both included, has its small letter at its own value
    // plus delta. Step 2 serves alphabets where capitals and small letters alternate.
    int delta, first, last, step;
};

const std::vector<CaseGroup>& LowerGroups() {
    // For example {1, 0x0100, 0x012E, 2} maps 0x0100 to 0x0101 and 0x0102 to 0x0103, while {-121,
    // 0x0178, 0x0178, 1} maps 0x0178 down to 0x00FF.
    static const std::vector<CaseGroup> groups = {
        {32, 0x0041, 0x005A, 1},   {32, 0x00C0, 0x00D6, 1},   {32, 0x00D8, 0x00DE, 1},
        {32, 0x0391, 0x03A1, 1},   {32, 0x03A3, 0x03AB, 1},   {32, 0x0410, 0x042F, 1},
        {32, 0xFF21, 0xFF3A, 1},   {1, 0x0100, 0x012E, 2},    {1, 0x0132, 0x0136, 2},
        {1, 0x0139, 0x0147, 2},    {1, 0x014A, 0x0176, 2},    {1, 0x0179, 0x017D, 2},
        {1, 0x0182, 0x0184, 2},    {1, 0x0187, 0x0187, 1},    {1, 0x018B, 0x018B, 1},
        {1, 0x0191, 0x0191, 1},    {1, 0x0198, 0x0198, 1},    {1, 0x01A0, 0x01A4, 2},
        {1, 0x01A7, 0x01A7, 1},    {1, 0x01AC, 0x01AC, 1},    {1, 0x01AF, 0x01AF, 1},
        {1, 0x01B3, 0x01B5, 2},    {1, 0x01B8, 0x01B8, 1},    {1, 0x01BC, 0x01BC, 1},
        {1, 0x01CD, 0x01DB, 2},    {1, 0x01DE, 0x01EE, 2},    {1, 0x01F4, 0x01F4, 1},
        {1, 0x01FA, 0x0216, 2},    {1, 0x03E2, 0x03EE, 2},    {1, 0x0460, 0x0480, 2},
        {1, 0x0490, 0x04BE, 2},    {1, 0x04C1, 0x04C3, 2},    {1, 0x04C7, 0x04C7, 1},
        {1, 0x04CB, 0x04CB, 1},    {1, 0x04D0, 0x04EA, 2},    {1, 0x04EE, 0x04F4, 2},
        {1, 0x04F8, 0x04F8, 1},    {1, 0x1E00, 0x1E94, 2},    {1, 0x1EA0, 0x1EF8, 2},
        {2, 0x01C4, 0x01C4, 1},    {2, 0x01C7, 0x01C7, 1},    {2, 0x01CA, 0x01CA, 1},
        {2, 0x01F1, 0x01F1, 1},    {16, 0x2160, 0x216F, 1},   {26, 0x24B6, 0x24CF, 1},
        {37, 0x0388, 0x038A, 1},   {38, 0x0386, 0x0386, 1},   {48, 0x0531, 0x0556, 1},
        {48, 0x10A0, 0x10C5, 1},   {63, 0x038E, 0x038F, 1},   {64, 0x038C, 0x038C, 1},
        {79, 0x018E, 0x018E, 1},   {80, 0x0401, 0x040C, 1},   {80, 0x040E, 0x040F, 1},
        {202, 0x018F, 0x018F, 1},  {203, 0x0190, 0x0190, 1},  {205, 0x0189, 0x018A, 1},
        {205, 0x0193, 0x0193, 1},  {206, 0x0186, 0x0186, 1},  {207, 0x0194, 0x0194, 1},
        {209, 0x0197, 0x0197, 1},  {210, 0x0181, 0x0181, 1},  {211, 0x0196, 0x0196, 1},
        {211, 0x019C, 0x019C, 1},  {213, 0x019D, 0x019D, 1},  {214, 0x019F, 0x019F, 1},
        {217, 0x01B1, 0x01B2, 1},  {218, 0x01A9, 0x01A9, 1},  {218, 0x01AE, 0x01AE, 1},
        {219, 0x01B7, 0x01B7, 1},  {-7, 0x1FEC, 0x1FEC, 1},   {-8, 0x1F08, 0x1F0F, 1},
        {-8, 0x1F18, 0x1F1D, 1},   {-8, 0x1F28, 0x1F2F, 1},   {-8, 0x1F38, 0x1F3F, 1},
        {-8, 0x1F48, 0x1F4D, 1},   {-8, 0x1F59, 0x1F5F, 2},   {-8, 0x1F68, 0x1F6F, 1},
        {-8, 0x1FB8, 0x1FB9, 1},   {-8, 0x1FD8, 0x1FD9, 1},   {-8, 0x1FE8, 0x1FE9, 1},
        {-74, 0x1FBA, 0x1FBB, 1},  {-86, 0x1FC8, 0x1FCB, 1},  {-100, 0x1FDA, 0x1FDB, 1},
        {-112, 0x1FEA, 0x1FEB, 1}, {-121, 0x0178, 0x0178, 1}, {-126, 0x1FFA, 0x1FFB, 1},
        {-128, 0x1FF8, 0x1FF9, 1},
    };
    return groups;
}

// Expected lower and upper maps for every code unit, built from the groups.
struct CaseMaps {
    std::vector<char16_t> lower, upper;
    // Starts with each unit mapping to itself, so units in no group are expected to stay
    // unchanged. The groups then fill both directions at once, which works because no two capitals
    // may share a small letter; a shared one would keep the later capital only.
    CaseMaps() : lower(kUnits), upper(kUnits) {
        for (int c = 0; c < kUnits; ++c)
            lower[c] = upper[c] = static_cast<char16_t>(c);
        for (const CaseGroup& g : LowerGroups()) {
            for (int c = g.first; c <= g.last; c += g.step) {
                lower[c] = static_cast<char16_t>(c + g.delta);
                upper[c + g.delta] = static_cast<char16_t>(c);
            }
        }
    }
};

// Built at the first call and then shared, as it fills two maps of 65,536 entries.
const CaseMaps& ExpectedCase() {
    static const CaseMaps maps;
    return maps;
}

std::string Hex(int c) {
    char buf[16];
    snprintf(buf, sizeof buf, "U+%04X", c);
    return buf;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The tables

TEST(CharTables, ShapeAndCounts) {
    struct Row {
        const char* name;
        std::span<const NerCharRange> table;
        size_t ranges;
        size_t units;
    };
    // The numbers support each other: 36,132 alpha units and 480 digit units make 36,612, which is
    // 260 more than the 36,352 of alnum, so 260 units belong to both classes. The space count is 5
    // + 1 + 1 + 12 + 1 + 1 = 21.
    const Row rows[] = {
        {"space", NerSpaceRanges(), 6, 21},
        {"digit", NerDigitRanges(), 28, 480},
        {"alpha", NerAlphaRanges(), 185, 36132},
        {"alnum", NerAlnumRanges(), 206, 36352},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.table.size(), r.ranges);
        EXPECT_EQ(UnitsIn(r.table), r.units);
        EXPECT_TRUE(SortedDisjoint(r.table, false));
    }
    // The merged table joins ranges that touch, so no two of its ranges are adjacent.
    EXPECT_TRUE(SortedDisjoint(NerAlnumRanges(), true));

    // Upper and lower cover the same number of units because the mapping is one to one. The many
    // rows come from alternating alphabets: a row covers neighbouring units that all change, so
    // every second unit needs a row of its own.
    for (auto table : {NerLowerCaseRows(), NerUpperCaseRows()}) {
        EXPECT_EQ(table.size(), 360u);
        EXPECT_EQ(UnitsIn(table), 673u);
        EXPECT_TRUE(SortedDisjoint(table, false));
    }
}

TEST(CharTables, SpaceAndDigitContents) {
    const std::vector<std::pair<int, int>> space = {{0x0009, 0x000D}, {0x0020, 0x0020}, {0x00A0, 0x00A0},
                                                    {0x2000, 0x200B}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
    const std::vector<std::pair<int, int>> digit = {
        {0x0030, 0x0039}, {0x00B0, 0x00B0}, {0x00B2, 0x00B3}, {0x00B9, 0x00BA}, {0x0660, 0x0669},
        {0x06F0, 0x06F9}, {0x0966, 0x096F}, {0x09E6, 0x09F1}, {0x0A66, 0x0A6F}, {0x0AE6, 0x0AEF},
        {0x0B66, 0x0B6F}, {0x0BE7, 0x0BF2}, {0x0C66, 0x0C6F}, {0x0CE6, 0x0CEF}, {0x0D66, 0x0D6F},
        {0x0E01, 0x0E4E}, {0x0E50, 0x0E59}, {0x0ED0, 0x0ED9}, {0x0F20, 0x0F33}, {0x2070, 0x2070},
        {0x2074, 0x2079}, {0x2080, 0x2089}, {0x249C, 0x24E9}, {0x2564, 0x2564}, {0x3012, 0x3012},
        {0xFE6B, 0xFE6B}, {0xFE80, 0xFEFC}, {0xFF10, 0xFF19}};
    // Pairs of int can be compared and printed by the test library as whole lists.
    auto asPairs = [](std::span<const NerCharRange> t) {
        std::vector<std::pair<int, int>> v;
        for (const auto& r : t)
            v.emplace_back(r.first, r.last);
        return v;
    };
    EXPECT_EQ(asPairs(NerSpaceRanges()), space);
    EXPECT_EQ(asPairs(NerDigitRanges()), digit);
}

// Every code unit: the binary search and the Latin-1 shortcut agree with a plain scan of the
// table, and alnum is exactly alpha or digit.
TEST(CharTables, ClassifiersMatchTheirTablesEverywhere) {
    // Stops after 10 failures, so a broken table does not flood the output with thousands of
    // lines.
    int mismatches = 0;
    for (int c = 0; c < kUnits && mismatches < 10; ++c) {
        char16_t u = static_cast<char16_t>(c);
        bool space = LinearMember(NerSpaceRanges(), c), digit = LinearMember(NerDigitRanges(), c);
        bool alpha = LinearMember(NerAlphaRanges(), c), alnum = LinearMember(NerAlnumRanges(), c);
        bool ok = NerIsSpace(u) == space && NerIsDigit(u) == digit && NerIsAlpha(u) == alpha &&
                  NerIsAlnum(u) == alnum && alnum == (alpha || digit);
        if (!ok) {
            ++mismatches;
            ADD_FAILURE() << Hex(c);
        }
    }
}

TEST(CharTables, CaseMapsMatchTheGroupsEverywhere) {
    // Units outside the groups are checked as well, so an extra row in the library's tables fails
    // here just as a missing one does.
    const CaseMaps& want = ExpectedCase();
    int mismatches = 0;
    for (int c = 0; c < kUnits && mismatches < 10; ++c) {
        char16_t u = static_cast<char16_t>(c);
        if (NerCharLower(u) != want.lower[c] || NerCharUpper(u) != want.upper[c]) {
            ++mismatches;
            ADD_FAILURE() << Hex(c) << " lower " << Hex(NerCharLower(u)) << " want " << Hex(want.lower[c])
                          << ", upper " << Hex(NerCharUpper(u)) << " want " << Hex(want.upper[c]);
        }
    }
}

TEST(CharTables, UpperAndLowerAreInverse) {
    for (const NerCaseRow& r : NerLowerCaseRows()) {
        for (int c = r.first; c <= r.last; ++c) {
            char16_t u = static_cast<char16_t>(c);
            // A row whose units map to themselves would be useless and would spoil the unit
            // counts, so each listed unit has to change.
            ASSERT_NE(NerCharLower(u), u) << Hex(c);
            ASSERT_EQ(NerCharUpper(NerCharLower(u)), u) << Hex(c);
        }
    }
    for (const NerCaseRow& r : NerUpperCaseRows()) {
        for (int c = r.first; c <= r.last; ++c) {
            char16_t u = static_cast<char16_t>(c);
            ASSERT_NE(NerCharUpper(u), u) << Hex(c);
            ASSERT_EQ(NerCharLower(NerCharUpper(u)), u) << Hex(c);
        }
    }
    // Case-insensitive hashing folds with upper and comparing with lower: units that one
    // folds together the other must fold together too.
    for (int c = 0; c < kUnits; ++c) {
        // This loop also takes in the units without a row. If the two foldings disagreed, two
        // texts could compare equal and still have different hashes, and a lookup would miss an
        // existing key.
        char16_t u = static_cast<char16_t>(c);
        ASSERT_EQ(NerCharUpper(NerCharLower(u)), NerCharUpper(u)) << Hex(c);
        ASSERT_EQ(NerCharLower(NerCharUpper(u)), NerCharLower(u)) << Hex(c);
    }
}

TEST(CharTables, CaseEdgeCases) {
    struct Row {
        char16_t in, lower, upper;
    };
    // The rows sit on the borders of the groups and on letters that Unicode folds but this library
    // does not. 0x00FF shows that the upper case of a Latin-1 unit can lie outside Latin-1, so a
    // shortcut for small values has to allow for it.
    const Row rows[] = {
        {u'A', u'a', u'A'},       {u'z', u'z', u'Z'},
        {u'@', u'@', u'@'},       {u'[', u'[', u'['},
        {0x0130, 0x0130, 0x0130}, // dotted capital I: no row
        {0x0131, 0x0131, 0x0131}, // dotless small i: no row
        {0x1E9E, 0x1E9E, 0x1E9E}, // capital sharp s
        {0x2126, 0x2126, 0x2126}, // Ohm sign
        {0x212A, 0x212A, 0x212A}, // Kelvin sign
        {0x212B, 0x212B, 0x212B}, // Angstrom sign
        {0x10A0, 0x10D0, 0x10A0}, {0x10D0, 0x10D0, 0x10A0},
        {0x00D7, 0x00D7, 0x00D7}, // multiplication sign sits inside the Latin-1 capitals
        {0x00F7, 0x00F7, 0x00F7}, // and division inside the small letters
        {0x00DF, 0x00DF, 0x00DF}, {0x00FF, 0x00FF, 0x0178},
        {0x0178, 0x00FF, 0x0178}, {0x00B5, 0x00B5, 0x00B5},
        {0x00C9, 0x00E9, 0x00C9}, {0x00E9, 0x00E9, 0x00C9},
        {0x01C4, 0x01C6, 0x01C4}, {0x01C5, 0x01C5, 0x01C5}, // title case: in no row
        {0x0186, 0x0254, 0x0186}, {0x1FFA, 0x1F7C, 0x1FFA},
        {0xFF21, 0xFF41, 0xFF21}, {0xFF41, 0xFF41, 0xFF21},
        {0xD800, 0xD800, 0xD800}, {0xFFFF, 0xFFFF, 0xFFFF},
        {0x0000, 0x0000, 0x0000},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(NerCharLower(r.in), r.lower) << Hex(r.in);
        EXPECT_EQ(NerCharUpper(r.in), r.upper) << Hex(r.in);
    }
}

TEST(CharTables, ClassEdgeCases) {
    struct Row {
        char16_t c;
        bool space, digit, alpha, alnum;
    };
    // Pairs of neighbours mark the edges of ranges: 0x000D is a space and 0x000E is not, 0x9FA5 is
    // a letter and 0x9FA6 is not. Other rows fix answers that differ from common expectation, so
    // code that needs decimal digits must not rely on NerIsDigit alone.
    const Row rows[] = {
        {u'0', false, true, false, true},
        {u'9', false, true, false, true},
        {u'a', false, false, true, true},
        {u'Z', false, false, true, true},
        {u'_', false, false, false, false},
        {u'/', false, false, false, false},
        {0x0E01, false, true, true, true},  // Thai letter: digit and alpha
        {0x00B0, false, true, false, true}, // degree sign
        {0x00BA, false, true, false, true}, // masculine ordinal
        {0x00B1, false, false, false, false},
        {0x00AA, false, false, false, false}, // feminine ordinal: neither
        {0x00D7, false, false, false, false},
        {0x00FF, false, false, true, true},
        {0x0085, false, false, false, false},
        {0x2028, false, false, false, false},
        {0xFEFF, true, false, false, false},
        {0x200B, true, false, false, false},
        {0x00A0, true, false, false, false},
        {0x3000, true, false, false, false},
        {0x000D, true, false, false, false},
        {0x000E, false, false, false, false},
        {0x249C, false, true, true, true},
        {0xFE80, false, true, true, true},
        {0xFFFD, false, false, true, true},
        {0x4E00, false, false, true, true},
        {0x9FA5, false, false, true, true},
        {0x9FA6, false, false, false, false},
        {0xD800, false, false, false, false},
        {0xDFFF, false, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Hex(r.c));
        EXPECT_EQ(NerIsSpace(r.c), r.space);
        EXPECT_EQ(NerIsDigit(r.c), r.digit);
        EXPECT_EQ(NerIsAlpha(r.c), r.alpha);
        EXPECT_EQ(NerIsAlnum(r.c), r.alnum);
    }
}

// ---------------------------------------------------------------------------------------------
// Traits, typed over both widths

namespace {

// Goes through unsigned char so that the byte 0xC9 becomes the unit 0x00C9; where char is signed,
// a direct cast to char16_t would give 0xFFC9.
template <class T>
std::basic_string<T> Txt(const char* s) {
    std::basic_string<T> out;
    for (; *s; ++s)
        out += static_cast<T>(static_cast<unsigned char>(*s));
    return out;
}

// For comparisons where the sign is the promise and the size of the difference does not matter.
int Sign(int v) {
    return (v > 0) - (v < 0);
}

} // namespace

template <class T>
class ChTraitsTest : public ::testing::Test {};
using Widths = ::testing::Types<char16_t, char>;
// Runs every TYPED_TEST below once for char16_t and once for char, with TypeParam as the character
// type.
TYPED_TEST_SUITE(ChTraitsTest, Widths);

TYPED_TEST(ChTraitsTest, Compare) {
    using T = TypeParam;
    using Tr = ChTraitsSingle<T>;
    struct Row {
        const char *a, *b;
        int ordinal, folded;
    };
    // The result is the difference of the first two units that differ, not just a sign. "a"
    // against "B" gives 97 - 66 = 31 by value but 97 - 98 = -1 when folded to lower case, so the
    // two orders can disagree. When one text ends first its terminator takes part: "ab" against
    // "abc" gives 0 - 'c'.
    const Row rows[] = {
        {"", "", 0, 0},
        {"abc", "abc", 0, 0},
        {"ABC", "abc", 'A' - 'a', 0},
        {"a", "B", 'a' - 'B', 'a' - 'b'},
        {"ab", "abc", -'c', -'c'},
        {"abc", "ab", 'c', 'c'},
        {"b", "a", 1, 1},
        {"\xC9", "\xE9", 0xC9 - 0xE9, 0}, // Latin-1 folds in both widths
    };
    for (const Row& r : rows) {
        auto a = Txt<T>(r.a), b = Txt<T>(r.b);
        SCOPED_TRACE(std::string(r.a) + " | " + r.b);
        EXPECT_EQ(Tr::StringCompare(a.c_str(), b.c_str()), r.ordinal);
        EXPECT_EQ(Tr::StringCompareIgnore(a.c_str(), b.c_str()), r.folded);
        // The bound of 100 is longer than any row, so the bounded form has to agree with the
        // unbounded one.
        EXPECT_EQ(Tr::StringCompareIgnoreN(a.c_str(), b.c_str(), 100), r.folded);
    }
}

TYPED_TEST(ChTraitsTest, CompareBounded) {
    using T = TypeParam;
    using Tr = ChTraitsSingle<T>;
    struct Row {
        const char *a, *b;
        size_t n;
        int ordinal, folded;
    };
    // With a bound of 3 the difference in the fourth unit stays unseen, with 4 it decides. A bound
    // of 0 compares nothing, so any two texts are equal.
    const Row rows[] = {
        {"abcx", "abcy", 3, 0, 0},
        {"abcx", "abcy", 4, 'x' - 'y', 'x' - 'y'},
        {"ABCx", "abcy", 3, 'A' - 'a', 0},
        {"abc", "abd", 0, 0, 0},
        {"ab", "ab", 10, 0, 0}, // stops at the terminator, never reads past it
        {"ab", "abc", 10, -'c', -'c'},
        {"abc", "ab", 10, 'c', 'c'},
    };
    for (const Row& r : rows) {
        auto a = Txt<T>(r.a), b = Txt<T>(r.b);
        SCOPED_TRACE(std::string(r.a) + " | " + r.b + " n=" + std::to_string(r.n));
        EXPECT_EQ(Tr::StringCompareN(a.c_str(), b.c_str(), r.n), r.ordinal);
        EXPECT_EQ(Tr::StringCompareIgnoreN(a.c_str(), b.c_str(), r.n), r.folded);
    }
}

TYPED_TEST(ChTraitsTest, Find) {
    using T = TypeParam;
    using Tr = ChTraitsSingle<T>;
    struct Row {
        const char* text;
        char c;
        int first, last; // offsets, -1 for null
    };
    // The two directions treat a zero character differently: the forward search finds the
    // terminator, at offset 3 in "abc", while the reverse search returns null.
    const Row rows[] = {
        {"abcabc", 'b', 1, 4}, {"abc", 'x', -1, -1}, {"abc", '\0', 3, -1}, // zero: terminator / never
        {"", 'a', -1, -1},     {"", '\0', 0, -1},    {"a", 'a', 0, 0},
    };
    for (const Row& r : rows) {
        auto s = Txt<T>(r.text);
        const T* p = s.c_str();
        SCOPED_TRACE(std::string(r.text) + " / " + r.c);
        const T* f = Tr::FindChar(p, static_cast<T>(r.c));
        const T* l = Tr::FindCharReverse(p, static_cast<T>(r.c));
        // A null result becomes -1 before it is compared, since subtracting the start from a null
        // pointer would have no meaning.
        EXPECT_EQ(f ? f - p : -1, r.first);
        EXPECT_EQ(l ? l - p : -1, r.last);
    }
}

TYPED_TEST(ChTraitsTest, SetsAndSpans) {
    using T = TypeParam;
    using Tr = ChTraitsSingle<T>;
    struct Row {
        const char *text, *set;
        int oneOf, excluding, including;
    };
    // The position in the text decides, not the order of the set: for " o" in "hello world" the
    // "o" at 4 comes before the blank at 5. Without a hit FindOneOf returns null while
    // SpanExcluding returns the whole length. "hello" with "leh" has a leading span of 4, which
    // the "o" ends.
    const Row rows[] = {
        {"hello world", " o", 4, 4, 0}, {"hello", "leh", 0, 0, 4}, {"hello", "xyz", -1, 5, 0},
        {"", "abc", -1, 0, 0},          {"abc", "", -1, 3, 0},     {"  x", " ", 0, 0, 2},
    };
    for (const Row& r : rows) {
        auto s = Txt<T>(r.text), set = Txt<T>(r.set);
        SCOPED_TRACE(std::string(r.text) + " / " + r.set);
        const T* p = Tr::FindOneOf(s.c_str(), set.c_str());
        EXPECT_EQ(p ? p - s.c_str() : -1, r.oneOf);
        EXPECT_EQ(Tr::SpanExcluding(s.c_str(), set.c_str()), r.excluding);
        EXPECT_EQ(Tr::SpanIncluding(s.c_str(), set.c_str()), r.including);
    }
}

TYPED_TEST(ChTraitsTest, FindString) {
    using T = TypeParam;
    using Tr = ChTraitsSingle<T>;
    struct Row {
        const char *text, *pattern;
        int at;
    };
    // In "aaab" the pattern "aab" fails on its third unit at offset 0 and fits at offset 1, so
    // after a partial match the search may move on by one unit only. An empty pattern is found at
    // 0, even in an empty text.
    const Row rows[] = {
        {"abcabd", "abd", 3}, {"abcabd", "", 0}, {"", "", 0},     {"", "a", -1},
        {"aaab", "aab", 1},   {"ab", "abc", -1}, {"abc", "c", 2}, {"abc", "ABC", -1},
    };
    for (const Row& r : rows) {
        auto s = Txt<T>(r.text), pat = Txt<T>(r.pattern);
        SCOPED_TRACE(std::string(r.text) + " / " + r.pattern);
        const T* p = Tr::FindString(s.c_str(), pat.c_str());
        EXPECT_EQ(p ? p - s.c_str() : -1, r.at);
    }
}

TYPED_TEST(ChTraitsTest, CopyBounded) {
    using T = TypeParam;
    using Tr = ChTraitsSingle<T>;
    struct Row {
        const char* src;
        size_t capacity, count;
        const char* want;
        size_t written; // units written, terminator included
    };
    // The capacity includes the terminator and the count does not: capacity 4 yields 3 units and a
    // zero, count 2 yields 2 units and a zero.
    const Row rows[] = {
        {"abcdef", 4, 10, "abc", 4}, // capacity bounds
        {"abcdef", 10, 2, "ab", 3},  // count bounds
        {"ab", 10, 10, "ab", 3},     // stops after the terminator
        {"abc", 1, 10, "", 1},       // room for the terminator only
        {"abc", 0, 10, nullptr, 0},  // nothing written
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.src) + " cap=" + std::to_string(r.capacity));
        auto src = Txt<T>(r.src);
        // The marks show how far the function wrote; the loop below requires everything behind the
        // terminator to be untouched, so the rest of the buffer must not be padded.
        std::vector<T> dst(12, static_cast<T>('#'));
        EXPECT_EQ(Tr::CopyBounded(dst.data(), r.capacity, src.c_str(), r.count), dst.data());
        // With a capacity of 0 the buffer holds marks and no terminator, and building a string
        // from it would read past its end.
        if (r.want) {
            EXPECT_EQ(std::basic_string<T>(dst.data()), Txt<T>(r.want));
        }
        for (size_t i = r.written; i < dst.size(); ++i)
            EXPECT_EQ(dst[i], static_cast<T>('#')) << "unit " << i << " overwritten";
    }
}

TYPED_TEST(ChTraitsTest, NullTextsAreEmpty) {
    using T = TypeParam;
    using Tr = ChTraitsSingle<T>;
    auto abc = Txt<T>("abc");
    EXPECT_EQ(Tr::GetLength(nullptr), 0);
    EXPECT_EQ(Tr::GetLength(abc.c_str()), 3);
    // Two null texts are equal and a null text sorts before "abc", as an empty one would. Searches
    // answer null, and a null set stops nothing, so SpanExcluding runs over all 3 units.
    EXPECT_EQ(Tr::StringCompare(nullptr, nullptr), 0);
    EXPECT_LT(Tr::StringCompare(nullptr, abc.c_str()), 0);
    EXPECT_EQ(Tr::FindChar(nullptr, static_cast<T>('a')), nullptr);
    EXPECT_EQ(Tr::FindString(nullptr, abc.c_str()), nullptr);
    EXPECT_EQ(Tr::FindOneOf(abc.c_str(), nullptr), nullptr);
    EXPECT_EQ(Tr::SpanExcluding(abc.c_str(), nullptr), 3);
    EXPECT_EQ(Tr::SpanIncluding(nullptr, abc.c_str()), 0);
}

// The two widths differ in how bytes above 0x7F order.
TEST(ChTraitsNarrow, ByteOrder) {
    using Tr = ChTraitsSingle<char>;
    // As a signed byte 0xE9 is -23 and sorts before 97, as an unsigned one it is 233 and sorts
    // after it. Bounded and unbounded narrow comparison therefore disagree above 0x7F, and one
    // sorted list must not mix them.
    EXPECT_LT(Tr::StringCompareN("\xE9", "a", 1), 0); // signed bytes: 0xE9 is negative
    EXPECT_LT(Tr::StringCompareN("\x80", "\x7F", 1), 0);
    EXPECT_GT(Tr::StringCompare("\xE9", "a"), 0); // unsigned
    EXPECT_GT(ChTraitsSingle<char16_t>::StringCompareN(u"\u00E9", u"a", 1), 0);
    EXPECT_GT(ChTraitsSingle<char16_t>::StringCompare(u"\uFFFF", u"a"), 0); // unsigned 16-bit
    // Folding uses the library's table, not the C locale: Latin-1 letters fold, 0xD7 does not.
    EXPECT_EQ(Tr::StringCompareIgnore("CAF\xC9", "caf\xE9"), 0);
    EXPECT_NE(Tr::StringCompareIgnore("\xD7", "\xF7"), 0);
    // The bound of 2 covers the folded pairs 0xC0/0xE0 and x/X; the differing units behind them
    // must not be looked at.
    EXPECT_EQ(Tr::StringCompareIgnoreN("\xC0xyz", "\xE0XQQ", 2), 0);
}

TEST(ChTraitsWide, FoldsBeyondLatin1) {
    using Tr = ChTraitsSingle<char16_t>;
    // One Greek, one Cyrillic and one full-width letter, each 32 below its small form.
    EXPECT_EQ(Tr::StringCompareIgnore(u"\u0391\u0410\uFF21", u"\u03B1\u0430\uFF41"), 0);
    EXPECT_EQ(Sign(Tr::StringCompareIgnore(u"\u0130", u"i")), 1); // no row for dotted capital I
    EXPECT_EQ(Tr::StringCompareIgnoreN(u"\u1E00zz", u"\u1E01ZY", 2), 0);
    // The third units fold to "z" and "y", so the same texts that are equal within 2 units differ
    // within 3.
    EXPECT_NE(Tr::StringCompareIgnoreN(u"\u1E00zz", u"\u1E01ZY", 3), 0);
}

// ---------------------------------------------------------------------------------------------
// Number functions

namespace {

// Shared by the 32-bit and the 64-bit parser, hence the wide value. An end of -1 means that the
// call must not set the end pointer.
struct ParseRow {
    const char16_t* text;
    int radix;
    int64_t value;
    int err;       // errno after the call (0: untouched)
    ptrdiff_t end; // offset of the end pointer
};

} // namespace

TEST(NerWcsToLong, StrtolContract) {
    // The negative limit reaches one further than the positive one: "-80000000" in radix 16 is
    // exactly INT32_MIN, while "80000000" overflows and is held at INT32_MAX. Parsing stops at the
    // first character that is no digit of the radix, so "1012" in radix 2 reads 101 = 5 and ends
    // at 3. When no digit is found the end is the start of the text, not the place behind blanks
    // and sign.
    const ParseRow rows[] = {
        {u"  -2147483648", 10, INT32_MIN, 0, 13},
        {u"2147483647", 10, INT32_MAX, 0, 10},
        {u"2147483648", 10, INT32_MAX, ERANGE, 10},
        {u"-2147483649", 10, INT32_MIN, ERANGE, 11},
        {u"99999999999999x", 10, INT32_MAX, ERANGE, 14}, // digits after the overflow are consumed
        {u"-80000000", 16, INT32_MIN, 0, 9},
        {u"80000000", 16, INT32_MAX, ERANGE, 8},
        {u"0x1F", 0, 31, 0, 4},
        {u"0X1f", 16, 31, 0, 4},
        {u"-0x1F", 0, -31, 0, 5},
        {u"0x1F", 10, 0, 0, 1}, // no prefix outside radix 0 and 16
        {u"019", 0, 1, 0, 2},   // octal, stops at 9
        {u"0", 0, 0, 0, 1},
        {u"z", 36, 35, 0, 1},
        {u"Zz", 36, 35 * 36 + 35, 0, 2},
        {u"1012", 2, 5, 0, 3},
        {u"+42abc", 10, 42, 0, 3},
        {u" +", 10, 0, 0, 0}, // no digit: end at the start of the text
        {u"   ", 10, 0, 0, 0},
        {u"", 10, 0, 0, 0},
        {u"-x", 10, 0, 0, 0},
        {u"0x", 0, 0, 0, 0}, // the prefix alone is no number
        {u"0xg", 16, 0, 0, 0},
        {u"\u3000\uFEFF\u00A07", 10, 7, 0, 4}, // the library's own white space
        {u"\u00857", 10, 0, 0, 0},             // U+0085 is not white space
        {u"\uFF11", 10, 0, 0, 0},              // a full-width digit is no digit here
        {u"7", 1, 0, EINVAL, -1},              // -1: end pointer untouched
        {u"7", 37, 0, EINVAL, -1},
        {u"7", -1, 0, EINVAL, -1},
    };
    for (const ParseRow& r : rows) {
        SCOPED_TRACE(testing::Message() << "row " << (&r - rows) << " radix " << r.radix);
        // The end pointer starts at a text of its own, so an untouched pointer can be told from
        // one set to the input.
        const char16_t* sentinel = u"sentinel";
        const char16_t* end = sentinel;
        // A successful call leaves errno alone, so a value from an earlier row would otherwise be
        // taken for this row's result.
        errno = 0;
        int32_t v = NerWcsToLong(r.text, &end, r.radix);
        EXPECT_EQ(v, r.value);
        EXPECT_EQ(errno, r.err);
        if (r.end < 0) {
            EXPECT_EQ(end, sentinel);
        } else {
            EXPECT_EQ(end - r.text, r.end);
        }
        errno = 0;
        EXPECT_EQ(NerWcsToLong(r.text, nullptr, r.radix), r.value); // end pointer may be null
    }
}

TEST(NerWcsToInt64, StrtolContract) {
    // 2147483648, out of range for the 32-bit parser, is an ordinary value here. In radix 2 the
    // negative row has 64 digits behind its sign and is exactly -2^63; the positive row has 65
    // digits, stands for 2^64 and overflows, yet the end lies behind its last digit.
    const ParseRow rows[] = {
        {u"-9223372036854775808", 10, INT64_MIN, 0, 20},
        {u"9223372036854775807", 10, INT64_MAX, 0, 19},
        {u"9223372036854775808", 10, INT64_MAX, ERANGE, 19},
        {u"-9223372036854775809", 10, INT64_MIN, ERANGE, 20},
        {u"2147483648", 10, 2147483648LL, 0, 10},
        {u"0x7fffffffffffffff", 0, INT64_MAX, 0, 18},
        {u"-1000000000000000000000000000000000000000000000000000000000000000", 2, INT64_MIN, 0, 65},
        {u"10000000000000000000000000000000000000000000000000000000000000000", 2, INT64_MAX, ERANGE, 65},
        {u"  12 ", 10, 12, 0, 4},
        {u"7", 40, 0, EINVAL, -1},
    };
    for (const ParseRow& r : rows) {
        SCOPED_TRACE(testing::Message() << "row " << (&r - rows));
        const char16_t* sentinel = u"sentinel";
        const char16_t* end = sentinel;
        errno = 0;
        EXPECT_EQ(NerWcsToInt64(r.text, &end, r.radix), r.value);
        EXPECT_EQ(errno, r.err);
        if (r.end < 0) {
            EXPECT_EQ(end, sentinel);
        } else {
            EXPECT_EQ(end - r.text, r.end);
        }
    }
}

TEST(NerIntToStr, BothWidths) {
    struct Row {
        int32_t value;
        int radix, capacity;
        const char* want;
    };
    // Negative numbers are written as a sign and a magnitude in every radix, so -255 in radix 16
    // is "-ff" and no two's complement pattern. The longest result is INT32_MIN in radix 2: sign,
    // 32 digits and terminator fill the capacity of 34 exactly. A result that does not fit gives
    // an empty text: -5 needs 3 units and gets 2.
    const Row rows[] = {
        {-7, 10, 31, "-7"},
        {0, 10, 31, "0"},
        {0, 0, 31, "0"}, // radix 0 means 10
        {123456, 0, 31, "123456"},
        {INT32_MIN, 10, 31, "-2147483648"},
        {INT32_MAX, 10, 31, "2147483647"},
        {INT32_MIN, 2, 34, "-10000000000000000000000000000000"},
        {-1, 2, 34, "-1"},
        {INT32_MAX, 16, 31, "7fffffff"},
        {-255, 16, 31, "-ff"},
        {35, 36, 31, "z"},
        {INT32_MIN, 36, 31, "-zik0zk"},
        {12345, 10, 6, "12345"}, // exactly fits with its terminator
        {12345, 10, 5, ""},      // does not fit: empty, not the low digits
        {-5, 10, 2, ""},
        {5, 10, 1, ""},
        {5, 1, 31, ""}, // bad radix
        {5, 37, 31, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " radix " << r.radix << " cap " << r.capacity);
        char a[40];
        char16_t w[40];
        std::memset(a, '#', sizeof a);
        std::fill(std::begin(w), std::end(w), u'#');
        EXPECT_EQ(NerIntToStrA(r.value, a, r.capacity, r.radix), a);
        EXPECT_EQ(NerIntToStrW(r.value, w, r.capacity, r.radix), w);
        EXPECT_STREQ(a, r.want);
        EXPECT_EQ(std::u16string(w), Txt<char16_t>(r.want));
        // Units from the capacity on have to keep their mark; what lies between the terminator and
        // the capacity is left open.
        for (int i = r.capacity; i < 40; ++i) {
            EXPECT_EQ(a[i], '#') << "byte " << i << " overwritten";
            EXPECT_EQ(w[i], u'#') << "unit " << i << " overwritten";
        }
    }
    char none = '#';
    // With no room at all not even a terminator is written, but the buffer pointer still comes
    // back.
    EXPECT_EQ(NerIntToStrA(5, &none, 0, 10), &none);
    EXPECT_EQ(none, '#');
}

// Every value written in every radix reads back to itself.
TEST(NerIntToStr, RoundTripsThroughTheParser) {
    // The values 9, 10, 35 and 36 lie where digits turn into letters or a second place begins.
    // INT32_MIN is there because its magnitude does not fit into an int32_t, so writer and parser
    // both have to treat it with care.
    const int32_t values[] = {0, 1, -1, 9, 10, 35, 36, -36, 1000000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    for (int radix = 2; radix <= 36; ++radix) {
        for (int32_t v : values) {
            // Enough for the longest case, radix 2 with sign and terminator.
            char16_t buf[34];
            NerIntToStrW(v, buf, 34, radix);
            errno = 0;
            const char16_t* end = nullptr;
            EXPECT_EQ(NerWcsToLong(buf, &end, radix), v) << "radix " << radix;
            // The end pointer has to stand on the terminator; otherwise the parser could have
            // stopped early at a digit it did not accept.
            EXPECT_EQ(*end, 0);
            EXPECT_EQ(errno, 0);
        }
    }
}
