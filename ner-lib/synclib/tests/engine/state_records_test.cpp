// The small Tic records of the state file, to the byte.

#include <gtest/gtest.h>

#include "portable/formats/ner-stream.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/state-records.h"
#include "synclib/engine/sync-tree.h"

namespace {

// Runs one record writer on a string-backed stream and returns the text it produced. A false
// result is a non-fatal failure, so the caller still compares the bytes.
template <class F>
std::string Written(F&& write) {
    // Declared before the stream that is given its address, so it is destroyed after it.
    CStringA out;
    CNerStreamPtr s;
    NerOpenStringWriteStream(&out, s);
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(write(*s, e, t));
    return testutil::A(out);
}

TEST(StateRecords, SizeAndTime) {
    EXPECT_EQ(Written([](CNerStream& s, DWORD& e, CStringW& t) {
                  return KrWriteSizePair(s, 1, 1073741824u, e, t);
              }),
              "[h=1|l=1073741824|]");
    // Values with the top bit set come out signed: 0xFFFF as 16 bits is -1, and 0xFFFFFFFE as 32
    // bits is 4294967294 - 4294967296 = -2.
    EXPECT_EQ(Written([](CNerStream& s, DWORD& e, CStringW& t) {
                  return KrWriteSizePair(s, 0xFFFF, 0xFFFFFFFEu, e, t);
              }),
              "[h=-1|l=-2|]");
    EXPECT_EQ(
        Written([](CNerStream& s, DWORD& e, CStringW& t) { return KrWriteTimeRecord(s, 1706745599u, e, t); }),
        "[t=1706745599|]");
}

TEST(StateRecords, GenerationList) {
    KrTagList gens;
    EXPECT_EQ(
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return KrWriteGenerationList(s, gens, e, t); }),
        "[a{=0|}]");
    // The count leads the entries, and 4294967295 is written as -1.
    gens.Add(1000);
    gens.Add(4294967295u);
    EXPECT_EQ(
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return KrWriteGenerationList(s, gens, e, t); }),
        "[a{=2|[y=1000|]|[y=-1|]|}]");
    // The generic skipper reads the list as one value, as a reader that does not know it would.
    CStringA text("[a{=2|[y=1000|]|[y=-1|]|}]x");
    CNerStreamPtr in;
    NerOpenStringReadStream(&text, in);
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(in->SkipTicValue('g', e, t)) << testutil::A(NER::NerWideToUtf8(t));
    BYTE c = 0;
    // Getting 'x' next proves the skip ended exactly at the list's outer bracket, not at a nested
    // one.
    ASSERT_TRUE(in->GetChar(c, e, t));
    EXPECT_EQ(c, 'x');
}

TEST(StateRecords, Header) {
    // Only the job text is set here, so the 4 and 1 expected below don't come from the test; the 3
    // is the length of "job".
    KrStateHeader header;
    header.m_sJobText = "job";
    EXPECT_EQ(
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return KrWriteStateHeader(s, header, e, t); }),
        "[1=4|2=1|w:3:job|]");
}

} // namespace
