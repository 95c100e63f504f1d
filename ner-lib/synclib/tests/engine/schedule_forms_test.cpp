// The stored forms of ranges, range lists and schedules: the Tix objects and the Tic records,
// written to the exact bytes and read back.

#include <gtest/gtest.h>

#include "portable/formats/ner-stream.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/time-schedule.h"

namespace {

using testutil::A;
using testutil::U;

template <class T>
std::string WriteTix(const T& record, bool all, int level) {
    CStringA out;
    CNerStreamPtr s;
    NerOpenStringWriteStream(&out, s);
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(record.PutTix(*s, all, level, e, t)) << A(NER::NerWideToUtf8(t));
    return A(out);
}

template <class T>
std::string WriteTic(const T& record) {
    CStringA out;
    CNerStreamPtr s;
    NerOpenStringWriteStream(&out, s);
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(record.PutTic(*s, e, t));
    return A(out);
}

template <class T>
bool ReadTix(T& record, const std::string& text, DWORD& e, CStringW& t) {
    CStringA in(text.c_str(), static_cast<int>(text.size()));
    CNerStreamPtr s;
    NerOpenStringReadStream(&in, s);
    return record.GetTix(*s, e, t);
}

template <class T>
bool ReadTic(T& record, const std::string& text, DWORD& e, CStringW& t) {
    CStringA in(text.c_str(), static_cast<int>(text.size()));
    CNerStreamPtr s;
    NerOpenStringReadStream(&in, s);
    return record.GetTic(*s, e, t);
}

TEST(ScheduleForms, IntRangeTix) {
    EXPECT_EQ(WriteTix(CIntRange(8, 17, 0), false, 2),
              "<IntRange>\n    from = 8\n    to = 17\n</IntRange>\n");
    EXPECT_EQ(WriteTix(CIntRange(), false, 0), "<IntRange>\n</IntRange>\n");
    EXPECT_EQ(WriteTix(CIntRange(), true, 1),
              "<IntRange>\n  from = -1\n  to = -1\n  step = 0\n</IntRange>\n");

    CIntRange r;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(ReadTix(r, "<IntRange>\nfrom = 5\n</IntRange>\n", e, t));
    EXPECT_EQ(r, CIntRange(5, -1, 0));
    // Keys in any order, an unknown key skipped with its nested object.
    r = CIntRange();
    ASSERT_TRUE(ReadTix(r, "= <IntRange> step = 2 odd = <X> a = 1 </X> to = 9 from = -3 </IntRange>", e, t));
    EXPECT_EQ(r, CIntRange(-3, 9, 2));
}

TEST(ScheduleForms, RangeListTix) {
    CIntRangeList empty;
    EXPECT_EQ(WriteTix(empty, false, 1), "<RangeList>\nObjList = (  ) </RangeList>\n");
    CIntRangeList two;
    two.AddTail(CIntRange(0, 0, 1));
    two.AddTail(CIntRange(30, 59, 0));
    const std::string text = WriteTix(two, false, 1);
    EXPECT_EQ(text, "<RangeList>\nObjList = (  | <IntRange>\n  from = 0\n  to = 0\n  step = 1\n</IntRange>\n"
                    " | <IntRange>\n  from = 30\n  to = 59\n</IntRange>\n ) </RangeList>\n");
    CIntRangeList back;
    back.AddTail(CIntRange(1, 1, 1));
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(ReadTix(back, text, e, t));
    EXPECT_TRUE(back == two);
}

TEST(ScheduleForms, RangeListTixErrors) {
    struct Case {
        const char* text;
        const char16_t* error;
    } cases[] = {
        {"<RangeList> ObjList ( ) </RangeList>", u"TIX_GET_OBJ_LIST expecting = getting ("},
        {"<RangeList> ObjList = [ ) </RangeList>", u"TIX_GET_OBJ_LIST expecting ( getting ["},
        {"<RangeList> ObjList = ( 5 ) </RangeList>", u"TIX_GET_OBJ_LIST expecting | getting 5"},
        {"<RangeList> \"ObjList\" = ( ) </RangeList>", u"string where token expected"},
        {"<Ranges> </Ranges>", u"Bad object prefix '<Ranges>', '<RangeList>' expected"},
    };
    for (const auto& c : cases) {
        CIntRangeList list;
        DWORD e = 0;
        CStringW t;
        EXPECT_FALSE(ReadTix(list, c.text, e, t)) << c.text;
        EXPECT_EQ(e, 6u) << c.text;
        EXPECT_EQ(U(t), c.error) << c.text;
    }
    // The end of the data before the closing tag fails.
    CIntRangeList list;
    DWORD e = 0;
    CStringW t;
    EXPECT_FALSE(ReadTix(list, "<RangeList> ObjList = ( ", e, t));
}

TEST(ScheduleForms, TimeScheduleTixReadsAndNormalises) {
    KrTimeSchedule s;
    DWORD e = 0;
    CStringW t;
    s.Hour.AddTail(CIntRange(9, 9, 1));
    const std::string text = WriteTix(s, false, 0);
    EXPECT_EQ(text,
              "<TimeSchedule>\n"
              "Minute = <RangeList>\nObjList = (  ) </RangeList>\n"
              "Hour = <RangeList>\nObjList = (  | <IntRange>\n  from = 9\n  to = 9\n  step = 1\n</IntRange>\n"
              " ) </RangeList>\n"
              "DayOfWeek = <RangeList>\nObjList = (  ) </RangeList>\n"
              "DayOfMonth = <RangeList>\nObjList = (  ) </RangeList>\n"
              "Month = <RangeList>\nObjList = (  ) </RangeList>\n"
              "</TimeSchedule>\n");
    KrTimeSchedule back;
    ASSERT_TRUE(ReadTix(back, text, e, t));
    // The reader normalises: daily at 9:00.
    EXPECT_EQ(U(back.ToText()), u"Min=0 Hour=9 ");
}

TEST(ScheduleForms, TicRecords) {
    EXPECT_EQ(WriteTic(CIntRange(8, 17, 1)), "[f=8|t=17|s=1|]");
    EXPECT_EQ(WriteTic(CIntRange()), "[f=-1|t=-1|s=0|]");
    CIntRangeList list;
    EXPECT_EQ(WriteTic(list), "[m<>]");
    list.AddTail(CIntRange(0, 59, 15));
    list.AddTail(CIntRange(5, 5, 1));
    EXPECT_EQ(WriteTic(list), "[m<[f=0|t=59|s=15|][f=5|t=5|s=1|]>]");
    KrTimeSchedule s;
    EXPECT_EQ(WriteTic(s), "[m[m<>]h[m<>]w[m<>]d[m<>]M[m<>]]");
    s.Month = list;
    EXPECT_EQ(WriteTic(s), "[m[m<>]h[m<>]w[m<>]d[m<>]M[m<[f=0|t=59|s=15|][f=5|t=5|s=1|]>]]");
}

TEST(ScheduleForms, TicReaders) {
    DWORD e = 0;
    CStringW t;
    // Older writers put a line end before each range; unknown keys are skipped at every level.
    CIntRangeList list;
    ASSERT_TRUE(ReadTic(list, "[x=7|m<\n[f=1|q:2:ab|t=3|s=1|]\n[f=9|t=9|s=1|]>z[]]", e, t));
    CIntRangeList expected;
    expected.AddTail(CIntRange(1, 3, 1));
    expected.AddTail(CIntRange(9, 9, 1));
    EXPECT_TRUE(list == expected);

    // An empty schedule stays empty; one with only a month is normalised.
    KrTimeSchedule s;
    ASSERT_TRUE(ReadTic(s, "[m[m<>]h[m<>]w[m<>]d[m<>]M[m<>]]", e, t));
    EXPECT_TRUE(s.IsEmpty());
    ASSERT_TRUE(ReadTic(s, "[M[m<[f=3|t=3|s=1|]>]]", e, t));
    EXPECT_EQ(U(s.ToText()), u"Min=0 Hour=0 DayMon=1 Month=3 ");

    CIntRange r;
    EXPECT_FALSE(ReadTic(r, "(f=1|]", e, t));
    EXPECT_EQ(e, 6u);
    EXPECT_FALSE(ReadTic(r, "[f=1", e, t));
}

} // namespace
