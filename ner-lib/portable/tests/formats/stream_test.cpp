/*
 * Exercises the byte streams behind the formats code, first over a string in memory, then over
 * files. Calls return a bool and report failure through an error code and a text, where 19 stands
 * for the end of the data and 6 for misuse or cut-off data. The string tests mostly go through a
 * Reader, which gives access to the stream and keeps the error pair beside it; the file tests
 * build a CNerFileStream on a temporary folder and must open it before use. The two kinds differ
 * in when the end shows, whether writing moves the position and whether a reading stream accepts
 * writes, and the tests pin those differences down.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/stream_test_util.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using namespace stream_test;

namespace {

using testutil::ReadAll;
using testutil::WriteAll;

class TempFolder : public testutil::TempFolder {
public:
    TempFolder() : testutil::TempFolder("kr-stream") {}
};

} // namespace

// ---- string streams ------------------------------------------------------------------------

TEST(StringStream, EndOfStringIsReportedEveryTimeAndIsEofFollowsThePosition) {
    // The end shows as soon as the position reaches the length: after 'y' is read IsEof is already
    // true, with no failed read needed. A file stream behaves differently, see
    // CountsPositionAndLines.
    Reader r("xy");
    BYTE ch = 0;
    EXPECT_FALSE(r->IsEof());
    ASSERT_TRUE(r->GetChar(ch, r.err, r.errText));
    EXPECT_EQ(ch, 'x');
    EXPECT_FALSE(r->IsEof());
    ASSERT_TRUE(r->GetChar(ch, r.err, r.errText));
    EXPECT_EQ(ch, 'y');
    EXPECT_TRUE(r->IsEof());
    // Two rounds show that a failed read changes nothing: code, text and position stay the same. A
    // file stream changes its text on the second try.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(r->GetChar(ch, r.err, r.errText));
        EXPECT_EQ(r.err, 19u);
        EXPECT_EQ(T(r.errText), "end of string");
        EXPECT_TRUE(r->IsEof());
    }
    EXPECT_EQ(r->GetPosition(), 2u);
}

TEST(StringStream, PushBackIsOneSlotAndKeepsThePosition) {
    Reader r("ab");
    BYTE ch = 0;
    ASSERT_TRUE(r->GetChar(ch, r.err, r.errText));
    EXPECT_EQ(r->GetPosition(), 1u);
    // Pushing back undoes the step of the read, so the position goes from 1 to 0 and 'a' is
    // pending.
    ASSERT_TRUE(r->UngetChar(ch, r.err, r.errText));
    EXPECT_EQ(r->GetPosition(), 0u);
    EXPECT_FALSE(r->IsEof());
    // The slot still holds 'a', so 'z' is refused. The refusal must not overwrite the slot, which
    // is why the next read gives 'a'.
    EXPECT_FALSE(r->UngetChar('z', r.err, r.errText));
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(T(r.errText), "cannot unget char");
    ASSERT_TRUE(r->GetChar(ch, r.err, r.errText));
    EXPECT_EQ(ch, 'a');
    EXPECT_EQ(r->GetPosition(), 1u);
    // Peeking shows 'b' but leaves the position at 1, and the following GetChar delivers the same
    // byte.
    ASSERT_TRUE(r->PeekChar(ch, r.err, r.errText));
    EXPECT_EQ(ch, 'b');
    EXPECT_EQ(r->GetPosition(), 1u);
    ASSERT_TRUE(r->GetChar(ch, r.err, r.errText));
    EXPECT_EQ(ch, 'b');
    EXPECT_TRUE(r->IsEof());
    // A push-back at the end is delivered again, and the stream is not at its end meanwhile.
    ASSERT_TRUE(r->UngetChar(ch, r.err, r.errText));
    EXPECT_FALSE(r->IsEof());
    ASSERT_TRUE(r->GetChar(ch, r.err, r.errText));
    EXPECT_EQ(ch, 'b');
}

// A push-back before anything was read must not move later reads outside the string.
TEST(StringStream, PushBackBeforeTheFirstReadStaysInsideTheString) {
    Reader r("xy");
    ASSERT_TRUE(r->UngetChar('q', r.err, r.errText));
    CStringA out;
    // The request for 3 bytes is met by the slot plus the two bytes of the string, so a
    // pushed-back byte counts toward what is available.
    ASSERT_TRUE(r->GetBytes(out, 3, r.err, r.errText));
    EXPECT_EQ(A(out), "qxy");
    BYTE ch;
    EXPECT_FALSE(r->GetChar(ch, r.err, r.errText));
    EXPECT_EQ(r.err, 19u);
}

TEST(StringStream, GetBytesIsAllOrNothing) {
    Reader r("abcdef");
    CStringA out;
    BYTE ch;
    // Three reads leave the position at 3 and 'c' in ch, which is pushed back further down.
    ASSERT_TRUE(r->GetChar(ch, r.err, r.errText));
    ASSERT_TRUE(r->GetChar(ch, r.err, r.errText));
    ASSERT_TRUE(r->GetChar(ch, r.err, r.errText));
    // Three bytes are left and 5 are wanted. The call fails without consuming those three, so the
    // position is still 3.
    EXPECT_FALSE(r->GetBytes(out, 5, r.err, r.errText));
    EXPECT_EQ(r.err, 19u);
    EXPECT_EQ(T(r.errText), "end of string");
    EXPECT_EQ(r->GetPosition(), 3u);
    // The pushed-back character is the first of the bytes.
    ASSERT_TRUE(r->UngetChar(ch, r.err, r.errText));
    // With 'c' back in the slot the position is 2, and 'c' plus "def" make exactly the 4 bytes
    // wanted, ending at 6.
    ASSERT_TRUE(r->GetBytes(out, 4, r.err, r.errText));
    EXPECT_EQ(A(out), "cdef");
    EXPECT_EQ(r->GetPosition(), 6u);
    // Asking for nothing succeeds even at the end of the string, and it empties the target.
    ASSERT_TRUE(r->GetBytes(out, 0, r.err, r.errText));
    EXPECT_EQ(out.GetLength(), 0);
}

TEST(StringStream, WritingAppendsInEitherModeAndCountsNoPosition) {
    // The target starts with text in it, to show that opening for writing keeps what is there.
    CStringA text("head:");
    CNerStreamPtr s;
    NerOpenStringWriteStream(&text, s);
    DWORD err = 0;
    CStringW errText;
    EXPECT_TRUE(s->PutChar('a', err, errText));
    // The explicit length carries the zero byte through; the total of 14 is 5 for "head:" plus 1,
    // 3, 2, 0 and 3.
    EXPECT_TRUE(s->PutStringA(CStringA("b\0c", 3), err, errText));
    EXPECT_TRUE(s->PutString("de", err, errText));
    EXPECT_TRUE(s->PutString("", err, errText));
    EXPECT_TRUE(s->PutCharRepeated('-', 3, err, errText));
    EXPECT_EQ(A(text), std::string("head:ab\0cde---", 14));
    // Writing leaves the position at 0 here, whereas a file stream counts the bytes it writes.
    EXPECT_EQ(s->GetPosition(), 0u);
    EXPECT_FALSE(s->IsEof());

    // A string stream opened for reading still accepts a write and appends it to its string. A
    // file stream refuses that with "not in write mode".
    Reader r("");
    EXPECT_TRUE(r->PutChar('z', r.err, r.errText));
    EXPECT_EQ(A(r.data), "z");
}

TEST(StringStream, OpenTwiceFailsAndCloseResets) {
    Reader r("abc");
    BYTE ch;
    ASSERT_TRUE(r->GetChar(ch, r.err, r.errText));
    // The refused second Open must not rewind the stream: the position stays at 1.
    EXPECT_FALSE(r->Open(true, r.err, r.errText));
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(T(r.errText), "Stream already open");
    EXPECT_EQ(r->GetPosition(), 1u);
    EXPECT_TRUE(r->Close(r.err, r.errText));
    EXPECT_FALSE(r->IsOpen());
    // Closing a closed stream succeeds, so callers may close without asking first.
    EXPECT_TRUE(r->Close(r.err, r.errText));
    // Reopening starts over, so 'a' comes again although it was read before the Close.
    ASSERT_TRUE(r->Open(true, r.err, r.errText));
    ASSERT_TRUE(r->GetChar(ch, r.err, r.errText));
    EXPECT_EQ(ch, 'a');
}

TEST(Stream, SkippingUntilAndNoEofHelpers) {
    Reader r("  \t;x;y,z");
    BYTE ch;
    // The first byte outside the set is consumed as well: three blanks and ';' bring the position
    // to 4. GetCharUntil then takes "x;y,", including the comma, which gives 8 and leaves just
    // 'z'.
    ASSERT_TRUE(r->GetCharSkipping(" \t", ch, r.err, r.errText));
    EXPECT_EQ(ch, ';');
    ASSERT_TRUE(r->GetCharUntil(",", ch, r.err, r.errText));
    EXPECT_EQ(ch, ',');
    EXPECT_EQ(r->GetPosition(), 8u);
    BYTE two[2] = {0, 0};
    // ReadBytes is not all or nothing as GetBytes is: 'z' arrives in the buffer before the
    // failure. It also turns the end of the data into code 6, because the caller expected more.
    EXPECT_FALSE(r->ReadBytes(two, 2, r.err, r.errText));
    EXPECT_EQ(two[0], 'z');
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(T(r.errText), "Truncated data");
    EXPECT_FALSE(r->GetCharNoEof(ch, r.err, r.errText));
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(T(r.errText), "Truncated data");
    // Skipping to the end passes the end of the data through.
    Reader s("   ");
    EXPECT_FALSE(s->GetCharSkipping(" ", ch, s.err, s.errText));
    EXPECT_EQ(s.err, 19u);
    // A zero byte is never part of a set.
    Reader z(std::string("\0a", 2));
    // A lookup with strchr would find the set's own terminator for a zero byte and skip it, so
    // zero needs its own treatment.
    ASSERT_TRUE(z->GetCharSkipping("a", ch, z.err, z.errText));
    EXPECT_EQ(ch, 0);
}

namespace {

// A stream that counts its destructions, to show that the owner of the outermost stream owns
// the whole stack.
class CountingStream : public CNerStream {
public:
    // The inner stream is handed to the base class's owning pointer; null marks the innermost
    // stream.
    CountingStream(int* deleted, CNerStream* inner) : m_deleted(deleted) { m_pInner.Reset(inner); }
    // Runs before the base class releases m_pInner, so an outer stream is counted ahead of its
    // inner one.
    ~CountingStream() override { ++*m_deleted; }
    // No test reads or writes through this class, so the overrides just return fixed results.
    bool GetChar(BYTE&, DWORD&, CStringW&) override { return false; }
    bool PutChar(BYTE, DWORD&, CStringW&) override { return false; }
    bool Close(DWORD&, CStringW&) override { return true; }

private:
    // Borrowed: the counter must outlive the stream, so the test declares it first.
    int* m_deleted;
};

} // namespace

TEST(Stream, OutermostPointerOwnsTheStack) {
    int deleted = 0;
    {
        CNerStreamPtr outer(new CountingStream(&deleted, new CountingStream(&deleted, nullptr)));
        EXPECT_NE(outer->GetInner(), nullptr);
        // The move passes the whole stack on and leaves outer null. Nothing is destroyed until
        // moved goes out of scope, which then counts both streams.
        CNerStreamPtr moved(std::move(outer));
        EXPECT_FALSE(outer);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 2);
    CNerStreamPtr p(new CountingStream(&deleted, nullptr));
    p.Reset(p.Get()); // resetting to itself keeps the stream
    EXPECT_EQ(deleted, 2);
    p.Reset();
    EXPECT_EQ(deleted, 3);
}

// ---- file streams --------------------------------------------------------------------------

TEST(FileStream, EmptyFileGivesTheEndOnceThenUnexpectedEof) {
    TempFolder tmp;
    WriteAll(tmp.Path("empty"), "");
    CNerFileStream s(tmp.W("empty"));
    DWORD err = 0;
    CStringW errText;
    ASSERT_TRUE(s.Open(true, err, errText)) << T(errText);
    BYTE ch = 0;
    EXPECT_FALSE(s.GetChar(ch, err, errText));
    EXPECT_EQ(err, 19u);
    EXPECT_EQ(T(errText), "End of file at pos 0");
    // A failed read still writes to ch: 255 is what EOF, -1, becomes in a BYTE. Callers must go by
    // the return value, since 255 is also a valid data byte.
    EXPECT_EQ(ch, 255);
    EXPECT_TRUE(s.IsEof());
    // Reading on after the end keeps code 19, but the text now differs from the first report.
    EXPECT_FALSE(s.GetChar(ch, err, errText));
    EXPECT_EQ(err, 19u);
    EXPECT_EQ(T(errText), "Unexpected EOF in GetChar");
    EXPECT_TRUE(s.Close(err, errText));
}

TEST(FileStream, CountsPositionAndLines) {
    TempFolder tmp;
    WriteAll(tmp.Path("three"), "a\nb");
    CNerFileStream s(tmp.W("three"));
    DWORD err = 0;
    CStringW errText;
    ASSERT_TRUE(s.Open(true, err, errText));
    BYTE ch;
    for (char expected : std::string("a\nb")) {
        ASSERT_TRUE(s.GetChar(ch, err, errText));
        EXPECT_EQ(ch, static_cast<BYTE>(expected));
    }
    EXPECT_EQ(s.GetPosition(), 3u);
    EXPECT_EQ(s.GetLine(), 1u);
    // All bytes are read, yet the end is not known until a read fails. The check must therefore
    // stand before the next GetChar.
    EXPECT_FALSE(s.IsEof());
    EXPECT_FALSE(s.GetChar(ch, err, errText));
    EXPECT_EQ(T(errText), "End of file at pos 3");
    EXPECT_EQ(err, 19u);
    EXPECT_TRUE(s.IsEof());
}

TEST(FileStream, PushedBackLineFeedCountsOnce) {
    TempFolder tmp;
    WriteAll(tmp.Path("lf"), "\nx");
    CNerFileStream s(tmp.W("lf"));
    DWORD err = 0;
    CStringW errText;
    ASSERT_TRUE(s.Open(true, err, errText));
    BYTE ch;
    ASSERT_TRUE(s.GetChar(ch, err, errText));
    ASSERT_TRUE(s.UngetChar(ch, err, errText));
    ASSERT_TRUE(s.GetChar(ch, err, errText));
    // The line feed was read twice, so the push-back has to take back both the line and the
    // position; otherwise each would be 2.
    EXPECT_EQ(s.GetLine(), 1u);
    EXPECT_EQ(s.GetPosition(), 1u);
}

TEST(FileStream, WritesAcrossTheBufferAndReadsBack) {
    TempFolder tmp;
    std::string data;
    // Since 7 and 256 share no factor, the pattern runs through all 256 byte values, zeros and
    // line feeds included, before it repeats.
    for (int i = 0; i < 70000; ++i)
        data += static_cast<char>(i * 7 % 256);
    DWORD err = 0;
    CStringW errText;
    {
        CNerFileStream s(tmp.W("big"));
        ASSERT_TRUE(s.Open(false, err, errText)) << T(errText);
        ASSERT_TRUE(s.PutStringA(Bytes(data), err, errText));
        EXPECT_EQ(s.GetPosition(), 70000u);
        // The refused Open must leave the pending output alone: the Close that follows still
        // delivers all 70000 bytes.
        EXPECT_FALSE(s.Open(false, err, errText));
        EXPECT_EQ(T(errText), "Stream already open");
        ASSERT_TRUE(s.Close(err, errText)) << T(errText);
        EXPECT_FALSE(s.IsOpen());
        EXPECT_EQ(s.GetPosition(), 0u);
    }
    EXPECT_EQ(ReadAll(tmp.Path("big")), data);
    CNerFileStream r(tmp.W("big"));
    ASSERT_TRUE(r.Open(true, err, errText));
    CStringA back;
    ASSERT_TRUE(r.GetBytes(back, 70000, err, errText));
    EXPECT_EQ(A(back), data);
    EXPECT_FALSE(r.PutChar('x', err, errText));
    EXPECT_EQ(err, 6u);
    EXPECT_EQ(T(errText), "not in write mode");
}

// A stream let go without Close was never finished: what it wrote does not replace the file.
TEST(FileStream, DestructorWithoutCloseKeepsTheOldContent) {
    TempFolder tmp;
    DWORD err = 0;
    CStringW errText;
    WriteAll(tmp.Path("late"), "old");
    {
        CNerFileStream s(tmp.W("late"));
        ASSERT_TRUE(s.Open(false, err, errText));
        ASSERT_TRUE(s.PutString("never closed", err, errText));
    }
    // Neither Open nor PutString has touched the file under its own name; the new content takes
    // its place at Close.
    EXPECT_EQ(ReadAll(tmp.Path("late")), "old");
    {
        CNerFileStream s(tmp.W("new"));
        ASSERT_TRUE(s.Open(false, err, errText));
        ASSERT_TRUE(s.PutString("never closed", err, errText));
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.Path("new")));
    // The one entry left is "late", so the destructor has also removed what the unfinished writes
    // had put into the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 1) << "no temporary file";
}

TEST(FileStream, WritingClearsReadOnlyAndTruncates) {
    TempFolder tmp;
    const std::string path = tmp.Path("ro");
    WriteAll(path, "old content that is longer");
    // With mode 0444 a plain open for writing would be refused, except to root.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    DWORD err = 0;
    CStringW errText;
    CNerFileStream s(tmp.W("ro"));
    ASSERT_TRUE(s.Open(false, err, errText)) << T(errText);
    ASSERT_TRUE(s.PutString("new", err, errText));
    ASSERT_TRUE(s.Close(err, errText));
    // Nothing of the longer old text may remain behind "new".
    EXPECT_EQ(ReadAll(path), "new");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The owner's write bit is set afterwards, so the old mode is not carried over to the finished
    // file.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST(FileStream, OpenFailureAndCloseWhenNotOpen) {
    TempFolder tmp;
    DWORD err = 0;
    CStringW errText;
    CNerFileStream s(tmp.W("missing"));
    EXPECT_TRUE(s.Close(err, errText));
    EXPECT_FALSE(s.Open(true, err, errText));
    EXPECT_NE(err, 0u);
    EXPECT_FALSE(errText.IsEmpty());
    EXPECT_FALSE(s.IsOpen());
}

// A flush that fails at Close leaves the stream closed with the failure; the destructor then
// releases the file.
TEST(FileStream, FailingFlushAtCloseResetsTheStream) {
    // On Linux this device can be opened for writing but fails writes for lack of space. Where it
    // is absent the test is skipped.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    DWORD err = 0;
    CStringW errText;
    CNerFileStream s(u"/dev/full");
    ASSERT_TRUE(s.Open(false, err, errText)) << T(errText);
    // This succeeds because the bytes are still buffered; the device refuses them when Close
    // flushes.
    ASSERT_TRUE(s.PutString("lost", err, errText));
    // Emptied so that the text found after Close must come from Close itself.
    errText.Empty();
    EXPECT_FALSE(s.Close(err, errText));
    EXPECT_FALSE(errText.IsEmpty());
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.GetPosition(), 0u);
    // The failure is reported once. The stream already counts as closed, so closing again
    // succeeds.
    EXPECT_TRUE(s.Close(err, errText));
}
