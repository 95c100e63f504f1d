// How strings receive text: constructors, assignment, appends, concatenation, conversion
// between the widths, character access and formatting.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "portable/tests/support/string_test_util.h"

using namespace kr_string_test;

namespace {

// Typed fixture that repeats each TYPED_TEST below for every class in StringTypes. T is the
// class's own character type and Y its YCHAR, which the converting assignments take as source, so
// a test body must not assume a width and has to build its literals through L.
template <class S>
class StringConstruct : public ::testing::Test {
public:
    using T = typename S::XCHAR;
    using Y = typename S::YCHAR;
    // Builds expected or source text in the tested width from a narrow literal. Pass n when the
    // text holds a zero, as L("xy\0z", 4) does. The result is a temporary that owns its
    // characters, so a c_str() taken from it directly is good only until the end of that full
    // expression.
    static std::basic_string<T> L(const char* s, size_t n = std::string::npos) { return Txt<T>(s, n); }
};
TYPED_TEST_SUITE(StringConstruct, StringTypes, StringTypeNames);

// ---- constructors --------------------------------------------------------------------------

TYPED_TEST(StringConstruct, CStringConstructorGivesTextOrTheSharedEmptyHeader) {
    using T = typename TestFixture::T;
    const T* none = nullptr;
    const auto empty = TestFixture::L("");
    // Null, empty and default construction must all end at the one shared header, so none of them
    // owns a block.
    TypeParam a(none), b(empty.c_str()), c;
    for (const TypeParam* s : {&a, &b, &c}) {
        EXPECT_EQ(s->GetHeader(), EmptyHeader());
        EXPECT_TRUE(s->IsEmpty());
        EXPECT_EQ(s->GetString()[0], 0);
    }
    const auto abc = TestFixture::L("abc");
    TypeParam d(abc.c_str());
    EXPECT_EQ(Text(d), abc);
    // Different pointers show that the text was copied, so the string does not depend on the
    // lifetime of abc.
    EXPECT_NE(d.GetString(), abc.c_str());
}

TYPED_TEST(StringConstruct, ExactCountConstructorCopiesUnterminatedRuns) {
    using T = typename TestFixture::T;
    // The zero in the middle shows that the count decides the length, not a scan for a terminator.
    const T run[] = {'x', 'y', 0, 'z'}; // not terminated behind z
    TypeParam s(run, 4);
    EXPECT_EQ(s.GetLength(), 4);
    EXPECT_EQ(Text(s), TestFixture::L("xy\0z", 4));
    EXPECT_EQ(s.GetString()[4], 0);

    TypeParam e(run, 0); // owns a block although it holds nothing
    EXPECT_NE(e.GetHeader(), EmptyHeader());
    // Capacity for zero characters still differs by width. With one more unit for the terminator
    // both come to four bytes: (1 + 1) * 2 for wide and (3 + 1) * 1 for narrow.
    EXPECT_EQ(e.GetAllocLength(), sizeof(T) == 2 ? 1 : 3);
    const T* none = nullptr;
    TypeParam n(none, 0);
    EXPECT_NE(n.GetHeader(), EmptyHeader());
    EXPECT_TRUE(n.IsEmpty());
}

TYPED_TEST(StringConstruct, ExactCountConstructorReportsNullSourcesAndExhaustion) {
    using T = typename TestFixture::T;
    const T* none = nullptr;
    {
        ReportRecorder rec;
        // Null is accepted with a count of 0 in the test above, but with a count of 3 it gives one
        // report and an empty string. The recorder has to exist before the string, because the
        // constructor itself does the reporting.
        TypeParam s(none, 3);
        EXPECT_TRUE(rec.Single(578, E_INVALIDARG, 0));
        EXPECT_EQ(s.GetHeader(), EmptyHeader());
    }
    {
        ReportRecorder rec;
        const auto one = TestFixture::L("a");
        TypeParam s(one.c_str(), INT_MAX); // fails before anything is read
        EXPECT_TRUE(rec.Single(582, E_OUTOFMEMORY, 0));
        EXPECT_EQ(s.GetHeader(), EmptyHeader());
    }
    {
        ReportRecorder rec;
        // Armed before the constructor runs, so that its allocation fails. The outcome is the same
        // report as for the oversized count above, and the string is still usable as an empty one.
        NER::NerStringFailAllocationsForTest(1);
        const auto abc = TestFixture::L("abc");
        TypeParam s(abc.c_str(), 3);
        EXPECT_TRUE(rec.Single(582, E_OUTOFMEMORY, 0));
        EXPECT_TRUE(s.IsEmpty());
    }
}

TYPED_TEST(StringConstruct, RepeatedCharacter) {
    using T = typename TestFixture::T;
    struct Case {
        int n;
        int length;
    };
    // The expected length is listed apart from n because a negative count behaves like zero, while
    // casting -3 to size_t would ask for a huge text.
    for (Case c : {Case{-3, 0}, Case{0, 0}, Case{1, 1}, Case{40, 40}}) {
        SCOPED_TRACE(c.n);
        TypeParam s(static_cast<T>('-'), c.n);
        EXPECT_EQ(Text(s), std::basic_string<T>(static_cast<size_t>(c.length), '-'));
        if (c.length == 0) {
            EXPECT_EQ(s.GetHeader(), EmptyHeader());
        }
    }
    // Zeros are counted like other characters, so the length is 3 although a scan for the
    // terminator would give 0.
    TypeParam zeros(static_cast<T>(0), 3);
    EXPECT_EQ(zeros.GetLength(), 3);
    EXPECT_EQ(Text(zeros), std::basic_string<T>(3, 0));
}

TEST(StringConvert, RepeatedCharacterOfTheOtherWidthIsConverted) {
    // The character is converted first and then repeated: U+20AC does not fit in a byte and
    // becomes "?", twice for a count of 2.
    EXPECT_EQ(Text(CStringA(u'\u20AC', 2)), "??");
    EXPECT_EQ(Text(CStringA(u'\u00E9', 1)), "\xE9");
    // Where char is signed, '\xE9' is negative. It has to widen through its unsigned value to
    // 0x00E9; sign extension would give 0xFFE9.
    EXPECT_EQ(Text(CStringW('\xE9', 2)), u"\u00E9\u00E9");
    EXPECT_EQ(Text(CStringW(u'\u20AC', 1)), u"\u20AC");
}

// ---- width conversion ----------------------------------------------------------------------

TEST(StringConvert, NarrowingMapsUnitsBelow256AndQuestionMarksTheRest) {
    struct Case {
        std::u16string wide;
        std::string narrow;
    };
    const Case cases[] = {
        {u"\u0041\u00E9\u20AC", "\x41\xE9\x3F"},
        {u"\U0001F600", "??"}, // a surrogate pair: two units, two marks
        {u"\u00FF\u0100", "\xFF?"},
        {u"plain", "plain"},
    };
    for (const auto& c : cases) {
        CStringA a(c.wide.c_str());
        EXPECT_EQ(Text(a), c.narrow);
        CStringA b;
        b = c.wide.c_str();
        EXPECT_EQ(Text(b), c.narrow);
        // Each 16-bit unit becomes exactly one byte, so the length never changes in narrowing; the
        // surrogate pair has length 2 on both sides.
        EXPECT_EQ(a.GetLength(), static_cast<int>(c.wide.size()));
    }
}

TEST(StringConvert, WideningMapsEveryByteToTheUnitOfTheSameValue) {
    std::string bytes;
    std::u16string wide;
    // Starts at 1 because a zero byte would end the C string. The range includes 0x80 to 0x9F,
    // where a code page such as Windows-1252 would give other units: there 0x80 is U+20AC, here it
    // must stay U+0080.
    for (int b = 1; b < 256; ++b) {
        bytes.push_back(static_cast<char>(b));
        wide.push_back(static_cast<char16_t>(b));
    }
    CStringW w(bytes.c_str());
    EXPECT_EQ(Text(w), wide);
    CStringW e(u"old");
    e = "\xE9";
    EXPECT_EQ(Text(e), u"\u00E9");
    CStringW plus(u"x");
    plus += "\xE9y";
    EXPECT_EQ(Text(plus), u"x\u00E9y");
    CStringA narrowPlus("x");
    narrowPlus += u"\u20ACy";
    EXPECT_EQ(Text(narrowPlus), "x?y");
}

TYPED_TEST(StringConstruct, ConvertingAssignmentOfNothingEmpties) {
    using Y = typename TestFixture::Y;
    TypeParam s = Str<TypeParam>("abc");
    const Y* none = nullptr;
    s = none;
    EXPECT_EQ(s.GetHeader(), EmptyHeader());
    // Filled again so that the empty source, like the null one before it, has a text to remove.
    s = Str<TypeParam>("abc");
    const Y empty[] = {0};
    s = empty;
    EXPECT_EQ(s.GetHeader(), EmptyHeader());
}

// ---- assignment ----------------------------------------------------------------------------

TYPED_TEST(StringConstruct, AssignmentShares) {
    TypeParam a = Str<TypeParam>("abc");
    TypeParam b = Str<TypeParam>("xyz");
    NER::CStringHeader* old = b.GetHeader();
    // A second reference to the old block of b. It keeps the block alive, so that comparing with
    // old stays meaningful, and its count falling from 2 to 1 shows that the assignment released
    // what b held.
    TypeParam keepOld = b;
    b = a;
    EXPECT_EQ(b.GetHeader(), a.GetHeader());
    EXPECT_EQ(RefsOf(a), 2);
    EXPECT_EQ(RefsOf(keepOld), 1);
    EXPECT_EQ(keepOld.GetHeader(), old);
    b = b; // the same text: nothing happens
    EXPECT_EQ(RefsOf(a), 2);
}

TYPED_TEST(StringConstruct, SetStringFromInsideItsOwnText) {
    using T = typename TestFixture::T;
    struct Case {
        int offset;
        int count;
        const char* result;
    };
    for (Case c : {Case{2, 3, "cde"}, Case{0, 6, "abcdef"}, Case{5, 1, "f"}, Case{1, 5, "bcdef"}}) {
        SCOPED_TRACE(c.offset);
        // As sole owner, s may rewrite the very buffer it reads from, so overlapping text must
        // survive the move. When shared, s has to leave the block without changing the text that
        // other still sees.
        for (bool shared : {false, true}) {
            TypeParam s = Str<TypeParam>("abcdef");
            TypeParam other;
            if (shared)
                other = s;
            EXPECT_TRUE(s.SetString(s.GetString() + c.offset, c.count));
            EXPECT_EQ(Text(s), TestFixture::L(c.result));
            if (shared) {
                EXPECT_EQ(Text(other), TestFixture::L("abcdef"));
            }
        }
    }
    // A source in the capacity behind the text is taken before the buffer can move.
    TypeParam s = Str<TypeParam>("ab");
    T* p = s.GetBuffer(40);
    for (int i = 0; i < 40; ++i)
        p[i] = static_cast<T>('a' + i % 26);
    // Cuts the length to 2 but leaves the characters further back in place. The next call reads
    // positions 10 to 39, the last one written, and position 10 holds 'a' + 10, which is 'k'.
    s.ReleaseBuffer(2);
    EXPECT_TRUE(s.SetString(s.GetString() + 10, 30));
    EXPECT_EQ(s.GetLength(), 30);
    EXPECT_EQ(s[0], static_cast<T>('k'));
}

TYPED_TEST(StringConstruct, SetStringReportsANullSourceWithACount) {
    using T = typename TestFixture::T;
    TypeParam s = Str<TypeParam>("keep");
    const T* none = nullptr;
    ReportRecorder rec;
    // A null source with a count is refused and leaves the old text alone, whereas null with a
    // count of 0 below is a valid way to empty the string and reports nothing.
    EXPECT_FALSE(s.SetString(none, 2));
    EXPECT_TRUE(rec.Single(934, E_INVALIDARG, 0));
    EXPECT_EQ(Text(s), TestFixture::L("keep"));
    rec.Clear();
    EXPECT_TRUE(s.SetString(none, 0));
    EXPECT_EQ(rec.Count(), 0u);
    EXPECT_TRUE(s.IsEmpty());
    s.AssignCString(nullptr);
    EXPECT_EQ(s.GetHeader(), EmptyHeader());
}

// ---- append and concatenation --------------------------------------------------------------

TYPED_TEST(StringConstruct, AppendingAStringToItselfDoublesIt) {
    for (bool shared : {false, true}) {
        TypeParam s = Str<TypeParam>("abc");
        TypeParam other = shared ? s : TypeParam();
        // Source and destination are the same object. The source length must be the one from
        // before the append, and the characters must stay readable if the buffer has to grow or be
        // unshared.
        s.AppendString(s);
        EXPECT_EQ(Text(s), TestFixture::L("abcabc"));
        s += s;
        EXPECT_EQ(Text(s), TestFixture::L("abcabcabcabc"));
        // The source is a raw pointer into the string's own text, here the "bc" at positions 1 and
        // 2, so it would dangle if the buffer moved before the copy.
        s.Append(s.GetString() + 1, 2);
        EXPECT_EQ(Text(s), TestFixture::L("abcabcabcabcbc"));
        if (shared) {
            EXPECT_EQ(Text(other), TestFixture::L("abc"));
        }
    }
}

TYPED_TEST(StringConstruct, AppendForms) {
    using T = typename TestFixture::T;
    TypeParam s;
    // Traced: "ab", nothing for null, "cd" as the first two of four characters, nothing for a
    // count of 0, then the three single characters. Null and zero counts are silent no-ops.
    s.AppendCString(TestFixture::L("ab").c_str());
    s.AppendCString(nullptr);
    s.Append(TestFixture::L("cdef").c_str(), 2);
    s.Append(TestFixture::L("zz").c_str(), 0);
    s.AppendChar('!');
    s += TestFixture::L("?").c_str();
    s += static_cast<T>('.');
    EXPECT_EQ(Text(s), TestFixture::L("abcd!?."));
}

TYPED_TEST(StringConstruct, ConcatenationBuildsAFreshString) {
    using T = typename TestFixture::T;
    TypeParam a = Str<TypeParam>("ab");
    TypeParam b = Str<TypeParam>("cd");
    TypeParam e;
    struct Case {
        TypeParam result;
        const char* text;
    };
    const Case cases[] = {
        {a + b, "abcd"},
        {a + TestFixture::L("xy").c_str(), "abxy"},
        {TestFixture::L("xy").c_str() + b, "xycd"},
        {a + static_cast<T>('/'), "ab/"},
        {static_cast<T>('/') + b, "/cd"},
        {e + b, "cd"},
        {a + e, "ab"},
        {e + e, ""},
        {a + static_cast<const T*>(nullptr), "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(c.result), TestFixture::L(c.text));
        // Even a + e and e + b, whose text equals one operand, must have a block of their own
        // instead of sharing that operand's.
        if (!c.result.IsEmpty()) {
            EXPECT_NE(c.result.GetHeader(), a.GetHeader());
            EXPECT_NE(c.result.GetHeader(), b.GetHeader());
        }
    }
    // Checked while all the results are still alive, so a count of 1 proves that none of them
    // holds a reference to an operand.
    EXPECT_EQ(RefsOf(a), 1);
    EXPECT_EQ(RefsOf(b), 1);
}

TYPED_TEST(StringConstruct, ConcatenateMayReadFromItsOwnText) {
    TypeParam s = Str<TypeParam>("abc");
    // The pieces are "bc" and "abc", in the reverse of their order in the buffer. Writing "bc"
    // over the start in place would turn the second source into "bcc" before it was read.
    s.Concatenate(s.GetString() + 1, 2, s.GetString(), 3);
    EXPECT_EQ(Text(s), TestFixture::L("bcabc"));
}

// ---- character access ----------------------------------------------------------------------

TYPED_TEST(StringConstruct, CharacterAccessAllowsTheTerminatorAndReportsBeyond) {
    TypeParam s = Str<TypeParam>("abc");
    struct Case {
        int index;
        bool reported;
    };
    // Index 3 equals the length and reads the terminator without a report. From 4 on, and below 0,
    // the access is reported and yields 0 instead of reading memory.
    for (Case c : {Case{0, false}, Case{2, false}, Case{3, false}, Case{4, true}, Case{-1, true},
                   Case{INT_MAX, true}}) {
        SCOPED_TRACE(c.index);
        ReportRecorder rec;
        auto v = s.GetAt(c.index);
        if (c.reported) {
            EXPECT_TRUE(rec.Single(664, E_INVALIDARG, 0));
            EXPECT_EQ(v, 0);
        } else {
            EXPECT_EQ(rec.Count(), 0u);
            EXPECT_EQ(v, c.index < 3 ? static_cast<typename TestFixture::T>('a' + c.index) : 0);
        }
        // GetAt and operator[] report under different numbers, so the first report is cleared to
        // let Single judge the second access alone.
        rec.Clear();
        EXPECT_EQ(s[c.index], v);
        if (c.reported) {
            EXPECT_TRUE(rec.Single(786, E_INVALIDARG, 0));
        } else {
            EXPECT_EQ(rec.Count(), 0u);
        }
    }
}

// ---- formatting ----------------------------------------------------------------------------

TYPED_TEST(StringConstruct, FormatReplacesAndAppendFormatAppends) {
    TypeParam s = Str<TypeParam>("old text");
    s.Format(TestFixture::L("%d-%s|%5s|%c").c_str(), 42, TestFixture::L("x").c_str(),
             TestFixture::L("ab").c_str(), static_cast<typename TestFixture::T>('z'));
    EXPECT_EQ(Text(s), TestFixture::L("42-x|   ab|z"));
    s.AppendFormat(TestFixture::L("+%u%%").c_str(), 7u);
    EXPECT_EQ(Text(s), TestFixture::L("42-x|   ab|z+7%"));
    // A second owner of the text, so the append that follows must detach s first and leave this
    // copy as it was.
    TypeParam shared = s;
    s.AppendFormat(TestFixture::L("!").c_str());
    EXPECT_EQ(Text(shared), TestFixture::L("42-x|   ab|z+7%"));
    EXPECT_EQ(Text(s), TestFixture::L("42-x|   ab|z+7%!"));
}

TEST(StringFormat, StringsOfBothWidthsArePassedDirectly) {
    CStringW w(u"wide");
    CStringA a("narrow");
    CStringW sw;
    // In these formats %s takes a string of the format's own width and %S one of the other width,
    // which is why the arguments swap places in the narrow call below.
    sw.Format(u"%s/%S", w, a);
    EXPECT_EQ(Text(sw), u"wide/narrow");
    CStringA sa;
    sa.Format("%s/%S", a, w);
    EXPECT_EQ(Text(sa), "narrow/wide");
    // 1LL << 40 is 1099511627776 and needs more than 32 bits, so a directive that read only an int
    // would print a wrong number and could misread the arguments after it.
    sa.AppendFormat("|%lld|%I64d|%ld", 1LL << 40, -5LL, 9);
    EXPECT_EQ(Text(sa), "narrow/wide|1099511627776|-5|9");
}

TYPED_TEST(StringConstruct, FormatThatYieldsNothingOrFailsKeepsTheText) {
    struct Case {
        const char* format;
        bool append;
    };
    // An empty result counts as nothing to do, so even Format keeps the old text instead of
    // emptying it. The %n cases pass the integer 1, which a formatter honouring %n would use as an
    // address to write to.
    for (Case c : {Case{"", false}, Case{"", true}, Case{"%n", false}, Case{"%n", true}, Case{"%Id", false},
                   Case{"abc%", true}, Case{"%-", false}}) {
        SCOPED_TRACE(c.format);
        TypeParam s = Str<TypeParam>("previous");
        NER::CStringHeader* h = s.GetHeader();
        if (c.append)
            s.AppendFormat(TestFixture::L(c.format).c_str(), 1);
        else
            s.Format(TestFixture::L(c.format).c_str(), 1);
        // Compared through std::string because == on two const char pointers would compare
        // addresses, not text.
        if (std::string(c.format) == "abc%") {
            EXPECT_EQ(Text(s), TestFixture::L("previousabc")); // a last lone "%" is dropped
            continue;
        }
        EXPECT_EQ(Text(s), TestFixture::L("previous"));
        // The same header shows that the string was not even moved to another block.
        EXPECT_EQ(s.GetHeader(), h);
    }
}

TYPED_TEST(StringConstruct, FormatThatFailsWhileWritingEmptiesButAppendFormatRestores) {
    // Measuring does not check the length of a numeric directive; writing refuses one longer
    // than 1,022 characters. So this format measures fine and then fails.
    std::string longDirective = "%" + std::string(1100, '0') + "5d";
    TypeParam s = Str<TypeParam>("previous");
    s.Format(TestFixture::L(longDirective.c_str()).c_str(), 1);
    // By the time writing fails the old text can no longer be relied on, so Format leaves an empty
    // string rather than a partial one.
    EXPECT_TRUE(s.IsEmpty());
    TypeParam t = Str<TypeParam>("previous");
    // The leading "x" is valid output ahead of the failing directive. Restoring therefore means
    // going back to the old length and putting the terminator there again, which the last check
    // looks at.
    t.AppendFormat(TestFixture::L(("x" + longDirective).c_str()).c_str(), 1);
    EXPECT_EQ(Text(t), TestFixture::L("previous"));
    EXPECT_EQ(t.GetString()[t.GetLength()], 0);
}

TYPED_TEST(StringConstruct, FormatReportsANullFormat) {
    TypeParam s = Str<TypeParam>("keep");
    ReportRecorder rec;
    s.Format(static_cast<const typename TestFixture::T*>(nullptr), 1);
    EXPECT_TRUE(rec.Single(3016, E_INVALIDARG, 0));
    EXPECT_EQ(Text(s), TestFixture::L("keep"));
}

TYPED_TEST(StringConstruct, FormatMayReadItsOwnText) {
    using T = typename TestFixture::T;
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked);
        TypeParam s = Str<TypeParam>("abc");
        if (locked)
            s.LockBuffer();
        // All three arguments point into the text being replaced, so it must stay intact until the
        // whole result has been written.
        s.Format(TestFixture::L("%s|%s|%s").c_str(), s, s.GetString(), s.GetString() + 1);
        EXPECT_EQ(Text(s), TestFixture::L("abc|abc|bc"));
        s.AppendFormat(TestFixture::L("<%s>").c_str(), s);
        EXPECT_EQ(Text(s), TestFixture::L("abc|abc|bc<abc|abc|bc>"));
        TypeParam f = Str<TypeParam>("n=%d");
        // Here the format itself lives in the destination, and the result grows from 4 to 10
        // characters, so the format must outlive the writing too.
        f.Format(f.GetString(), 12345678);
        EXPECT_EQ(Text(f), TestFixture::L("n=12345678"));
        if (locked) {
            // A count of -1 marks a locked buffer. The lock has to survive both formatting calls,
            // even if they replace the block.
            EXPECT_EQ(RefsOf(s), -1);
        }
    }
    // Long enough that the in-place buffer would have moved.
    std::basic_string<T> big(5000, 'q');
    TypeParam s(big.c_str());
    // Appending in place would overwrite the terminator that ends the %s argument while it is
    // still being read. The right result is exactly 10,000 characters.
    s.AppendFormat(TestFixture::L("%s").c_str(), s);
    EXPECT_EQ(Text(s), big + big);
}

TYPED_TEST(StringConstruct, FormatGrowsTheBufferOnce) {
    TypeParam s;
    // The result is 1,999 blanks and one digit, far beyond what the empty string holds, so the
    // buffer must be sized from the measured length.
    s.Format(TestFixture::L("%2000d").c_str(), 5);
    EXPECT_EQ(s.GetLength(), 2000);
    EXPECT_EQ(s[1999], static_cast<typename TestFixture::T>('5'));
    EXPECT_EQ(s[0], static_cast<typename TestFixture::T>(' '));
}

} // namespace
