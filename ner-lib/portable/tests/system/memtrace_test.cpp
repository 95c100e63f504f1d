#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/system/ner-memtrace.h"
#include "portable/system/ner-textconv.h"

namespace {

// The ring's units from position `from` (counted as written, across a wrap) up to the
// current position, descrambled.
std::u16string RecordedSince(size_t fromTotal, size_t nowTotal) {
    NerMemTraceState st = NerMemTraceSnapshot();
    std::u16string out;
    for (size_t t = fromTotal; t < nowTotal; ++t)
        out.push_back(st.ring[t % kNerMemTraceChars]);
    NerScrambleBytes(out.data(), static_cast<int>(out.size() * 2));
    return out;
}

// Units written so far, as long as the test below does not wrap more than once in between.
size_t TotalWritten(size_t previousTotal) {
    NerMemTraceState st = NerMemTraceSnapshot();
    size_t base = previousTotal - previousTotal % kNerMemTraceChars;
    size_t total = base + st.position;
    if (total < previousTotal)
        total += kNerMemTraceChars;
    return total;
}

TEST(MemTrace, RecordsScrambledLinesThatDescrambleToTheText) {
    NerMemTrace(u"warm up\n");
    size_t before = TotalWritten(NerMemTraceSnapshot().position);
    NerMemTrace(u"!EX %s %d\n", u"GPML", 42);
    size_t after = TotalWritten(before);
    std::u16string line = RecordedSince(before, after);
    ASSERT_GE(line.size(), 12u);
    EXPECT_EQ(line.substr(line.size() - 12), u"!EX GPML 42\n");
    // The stored form is not the plain text.
    NerMemTraceState st = NerMemTraceSnapshot();
    std::u16string raw;
    for (size_t t = after - 12; t < after; ++t)
        raw.push_back(st.ring[t % kNerMemTraceChars]);
    EXPECT_NE(raw, u"!EX GPML 42\n");
}

TEST(MemTrace, ALongMessageIsCutWithTheMarkAndTheRingWraps) {
    NerMemTrace(u"x\n");
    size_t before = TotalWritten(NerMemTraceSnapshot().position);
    std::u16string longText(kNerMemTraceChars + 100, u'a');
    NerMemTrace(u"%s", longText.c_str());
    size_t after = before + kNerMemTraceChars;
    NerMemTraceState st = NerMemTraceSnapshot();
    // A cut line is exactly the ring's size, so the position comes back where it was and the
    // ring has gone round at least once.
    EXPECT_EQ(st.position % kNerMemTraceChars, before % kNerMemTraceChars);
    EXPECT_TRUE(st.wrapped);
    std::u16string line = RecordedSince(before, after);
    ASSERT_EQ(line.size(), static_cast<size_t>(kNerMemTraceChars));
    EXPECT_EQ(line.substr(line.size() - 2), u"\n|");
    EXPECT_EQ(line[line.size() - 3], u'a');
}

TEST(MemTrace, ABadFormatRecordsTheMarkInstead) {
    NerMemTrace(u"y\n");
    size_t before = TotalWritten(NerMemTraceSnapshot().position);
    NerMemTrace(u"%d\n"); // a directive without its argument
    size_t after = TotalWritten(before);
    std::u16string line = RecordedSince(before, after);
    ASSERT_GE(line.size(), 11u);
    EXPECT_EQ(line.substr(line.size() - 11), u"!!!badfmt2\n");
}

} // namespace
