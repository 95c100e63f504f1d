/*
 * Checks the tic text format, in which values are written as short delimited text and parsed back
 * by the stream's Tic methods. Numbers look like =7|, strings like :3:abc| and blobs like !1<A>;
 * records use [ ], counted arrays { } and lists < >. In records a one-byte tag precedes the value:
 * number writers put it out themselves, while for strings, blobs and containers the caller writes
 * it. On reading, the caller always consumes the tag first and passes it on mainly for error
 * texts. Tables pair inputs with exact bytes or messages, then the skipper is tested, and at the
 * end a whole record is written, read, skipped and written again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/stream_test_util.h"

using namespace NER;
using namespace stream_test;

namespace {

using WriteFn = std::function<bool(CNerStream&, DWORD&, CStringW&)>;

// Runs one writer on a fresh stream and returns the bytes it produced. A failing writer is
// recorded with its error text, but the bytes so far are still returned for comparison.
std::string Written(const WriteFn& write) {
    Writer w;
    EXPECT_TRUE(write(*w.stream, w.err, w.errText)) << T(w.errText);
    return w.Text();
}

} // namespace

TEST(Tic, WritersProduceTheExactBytes) {
    // One character but two bytes in UTF-8, so the length written is 2: string lengths count
    // encoded bytes, not characters.
    const CStringW eAcute(u"\u00E9");
    // Covers both ways a blob byte is written: 65 stands as 'A', while 0, the backslash 92 and 200
    // become a backslash and two upper-case hex digits. The leading 4 counts the bytes of the
    // blob, not the characters of the escaped text.
    const BYTE blobBytes[] = {0, 65, 92, 200};
    const CNerBlob blob(blobBytes, 4);
    // The rows fix the short forms for large unsigned numbers. For 16 bits just the maximum
    // becomes -1, and 65534 is written out; for 32 bits the two highest values become -1 and -2,
    // and 4294967293 is written out; 64 bits have no short form. A string may contain '|' or a
    // zero byte, because its length says where it ends.
    struct Case {
        WriteFn write;
        std::string bytes;
    } cases[] = {
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicBool('b', true, e, t); }, "b=1|"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicBool('b', false, e, t); }, "b=0|"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicInt32('i', -12, e, t); }, "i=-12|"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicInt32Value(7, e, t); }, "=7|"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicInt64('l', INT64_MIN, e, t); },
         "l=-9223372036854775808|"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicUInt16('u', 65535, e, t); }, "u=-1|"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicUInt16('u', 65534, e, t); }, "u=65534|"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicUInt32('w', 4294967295u, e, t); },
         "w=-1|"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicUInt32('w', 4294967294u, e, t); },
         "w=-2|"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicUInt32('w', 4294967293u, e, t); },
         "w=4294967293|"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicUInt64('q', UINT64_MAX, e, t); },
         "q=18446744073709551615|"},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicStringA(CStringA("a|\0", 3), e, t); },
         std::string(":3:a|\0|", 7)},
        {[](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicStringA(CStringA(), e, t); }, ":0:|"},
        {[&](CNerStream& s, DWORD& e, CStringW& t) { return s.PutTicStringW(eAcute, e, t); }, ":2:\xC3\xA9|"},
        {[&](CNerStream& s, DWORD& e, CStringW& t) { return blob.PutTic(s, e, t); }, "!4<\\00A\\5C\\C8>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written(c.write), c.bytes);
}

// Each number reader over one input: the value in decimal, or "ERR " and the error text.
TEST(Tic, NumberReadersValuesAndErrors) {
    enum Kind { Int32, Int64, UInt16, UInt32, UInt64 };
    // An input begins after the tag, where a reader is called. No digits at all read as 0; a lone
    // minus does so for Int32 but is refused for UInt32. Digits are taken while the value still
    // fits: in "=4294967296|" the last 6 would overflow 32 bits, so it is reported as a bad
    // character at position 11, one prefix plus ten digits. UInt32 accepts -1 to -3 as wrapped
    // values, although the writer uses just -1 and -2, and UInt64 stops at the minus sign itself.
    struct Case {
        Kind kind;
        std::string input;
        std::string expected;
    } cases[] = {
        {UInt32, "=-1|", "4294967295"},
        {UInt32, "=-2|", "4294967294"},
        {UInt32, "=-3|", "4294967293"},
        {UInt32, "=4294967295|", "4294967295"},
        {UInt32, "=-4|", "ERR Posn 4: @w: negative number -4 where unsigned expected"},
        {UInt32, "=-|", "ERR Posn 3: @w: negative number 0 where unsigned expected"},
        {UInt32, "=|", "0"},
        {UInt32, "=4294967296|", "ERR Posn 11: @w: bad char 6 after Int number. '|' expected."},
        {UInt32, "=12x", "ERR Posn 4: @w: bad char x after Int number. '|' expected."},
        {UInt32, ":1|", "ERR Posn 1: @w: UInt prefix wrong: :"},
        {UInt16, "=-1|", "65535"},
        {UInt16, "=65535|", "65535"},
        {UInt16, "=|", "0"},
        {UInt16, "=-2|", "ERR Posn 4: @u: negative number -2 where unsigned expected."},
        {UInt16, "=65536|", "ERR Posn 6: @u: bad char 6 after Int number. '|' expected."},
        {Int32, "=-12|", "-12"},
        {Int32, "=|", "0"},
        {Int32, "=-|", "0"},
        {Int32, "=2147483647|", "2147483647"},
        {Int32, "=-2147483648|", "-2147483648"},
        {Int32, "=2147483648|", "ERR GetTicInt32No: posn 11: bad char 38 after Int number, '|' expected"},
        {Int32, "=4294967296|", "ERR GetTicInt32No: posn 11: bad char 36 after Int number, '|' expected"},
        {Int32, "=5;", "ERR GetTicInt32No: posn 3: bad char 3B after Int number, '|' expected"},
        {Int32, "x5|", "ERR Posn 1: @i: Int prefix wrong 'x', expected '='"},
        {Int64, "=-9223372036854775808|", "-9223372036854775808"},
        {Int64, "=9223372036854775807|", "9223372036854775807"},
        {Int64, "=|", "0"},
        {Int64, "=9223372036854775808|", "ERR Posn 20: @l: bad char 38 after UInt64 number. '|' expected"},
        {Int64, ":1|", "ERR Posn 1: @l: UInt prefix wrong: :"},
        {UInt64, "=18446744073709551615|", "18446744073709551615"},
        {UInt64, "=|", "0"},
        {UInt64, "=18446744073709551616|", "ERR Posn 21: @q: bad char 36 after UInt64 number. '|' expected"},
        {UInt64, "=-1|", "ERR Posn 2: @q: bad char 2D after UInt64 number. '|' expected"},
    };
    for (const Case& c : cases) {
        Reader r(c.input);
        bool ok = false;
        std::string value;
        switch (c.kind) {
        case Int32: {
            // Starting from 1 rather than 0 makes the "=|" rows meaningful: a result of 0 must
            // have been stored by the reader. The other kinds do the same.
            int32_t v = 1;
            ok = r->GetTicInt32('i', v, r.err, r.errText);
            value = std::to_string(v);
            break;
        }
        case Int64: {
            int64_t v = 1;
            ok = r->GetTicInt64('l', v, r.err, r.errText);
            value = std::to_string(v);
            break;
        }
        case UInt16: {
            uint16_t v = 1;
            ok = r->GetTicUInt16('u', v, r.err, r.errText);
            value = std::to_string(v);
            break;
        }
        case UInt32: {
            uint32_t v = 1;
            ok = r->GetTicUInt32('w', v, r.err, r.errText);
            value = std::to_string(v);
            break;
        }
        case UInt64: {
            uint64_t v = 1;
            ok = r->GetTicUInt64('q', v, r.err, r.errText);
            value = std::to_string(v);
            break;
        }
        }
        // A reader that succeeds where an error is expected fails here too, since its number
        // cannot equal a text that begins with "ERR".
        if (ok) {
            EXPECT_EQ(value, c.expected) << c.input;
        } else {
            EXPECT_EQ("ERR " + T(r.errText), c.expected) << c.input;
            EXPECT_EQ(r.err, 6u) << c.input;
        }
    }
}

TEST(Tic, NumberCutByTheEndPassesTheStreamFailure) {
    // The digits are fine but the closing '|' never comes. The stream's own code 19 is passed on
    // instead of a format error 6, so a caller can tell input that was cut short from input that
    // is malformed.
    Reader r("=12");
    int32_t v;
    EXPECT_FALSE(r->GetTicInt32('i', v, r.err, r.errText));
    EXPECT_EQ(r.err, 19u);
    EXPECT_EQ(T(r.errText), "end of string");
}

TEST(Tic, BoolAndPrefixReaders) {
    // Besides 0 and 1 the reader accepts 2 and gives false for it; 3 is the first digit refused.
    // In the last row the digit is good and the byte after it is not, so the error comes one
    // position later.
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"=1|", "true"},
        {"=0|", "false"},
        {"=2|", "false"},
        {"=3|", "ERR Posn 2: @b: bad char 3, '0/1' expected"},
        {":1|", "ERR Posn 1: @b: Bool prefix wrong: :"},
        {"=1;", "ERR Posn 3: @b: bad char ; after Int number, '|' expected"},
    };
    for (const Case& c : cases) {
        Reader r(c.input);
        bool v = false;
        if (r->GetTicBool('b', v, r.err, r.errText)) {
            EXPECT_EQ(v ? "true" : "false", c.expected) << c.input;
        } else {
            EXPECT_EQ("ERR " + T(r.errText), c.expected) << c.input;
            EXPECT_EQ(r.err, 6u);
        }
    }
    Reader r("x");
    EXPECT_FALSE(r->GetTicPrefix('[', r.err, r.errText));
    // The message gives the byte found both as a character and in hex, 'x' being 78, next to the
    // one expected.
    EXPECT_EQ(T(r.errText), "GetTicPrefix: Posn 1: bad type 'x' (78), '[' expected");
    EXPECT_EQ(r.err, 6u);
}

TEST(Tic, StringsReadBackAnyBytes) {
    // The length 17 is 7 + 4 + 6 for the three strings. It has to be given because the first one
    // contains a zero byte, at which a plain literal would end.
    Reader r(std::string(":3:a|\0|:0:|:2:\xC3\xA9|", 17));
    CStringA a;
    ASSERT_TRUE(r->GetTicStringA('s', a, r.err, r.errText)) << T(r.errText);
    EXPECT_EQ(A(a), std::string("a|\0", 3));
    // Read into the same variable as before, so an empty string must clear what the last call
    // left.
    ASSERT_TRUE(r->GetTicStringA('s', a, r.err, r.errText));
    EXPECT_TRUE(a.IsEmpty());
    CStringW w;
    ASSERT_TRUE(r->GetTicStringW('t', w, r.err, r.errText));
    EXPECT_EQ(w, CStringW(u"\u00E9"));
    EXPECT_TRUE(r->IsEof());

    // The same bytes into one buffer kept for all of them.
    Reader b(std::string(":3:a|\0|:0:|:2:\xC3\xA9|", 17));
    // Starts longer than any of the results, so a reader that overwrote the buffer without
    // shrinking it would leave a tail behind.
    std::string bytes = "longer than any of them";
    ASSERT_TRUE(b->GetTicBytes('s', bytes, b.err, b.errText)) << T(b.errText);
    EXPECT_EQ(bytes, std::string("a|\0", 3));
    ASSERT_TRUE(b->GetTicBytes('s', bytes, b.err, b.errText));
    EXPECT_TRUE(bytes.empty());
    ASSERT_TRUE(b->GetTicBytes('s', bytes, b.err, b.errText));
    // GetTicBytes hands out the raw UTF-8 bytes, where GetTicStringW above decodes them into one
    // character.
    EXPECT_EQ(bytes, "\xC3\xA9");
    EXPECT_TRUE(b->IsEof());
}

TEST(Tic, StringFormatErrors) {
    // A count is checked against what is left: ":100:abc|" fails at position 5, right after the
    // second colon, with four bytes remaining. In ":2:ab" the count fits, so the failure comes
    // later, when the closing '|' is missing, and is the end of the string with code 19. The count
    // 2147483648 does not get that far, as the number reader already rejects its last digit.
    struct Case {
        std::string input;
        DWORD err;
        std::string text; // empty: only the prefix below is checked
        std::string prefix;
    } cases[] = {
        {":1:ab", 6, "Posn 5: @s: string delimiter wrong: b", ""},
        {":-1:|", 6, "Posn 4: @s: bad string length -1", ""},
        // A count beyond what the string holds is refused before anything is allocated.
        {":100:abc|", 6, "Posn 5: @s: bad string length 100", ""},
        {":2147483647:abc|", 6, "Posn 12: @s: bad string length 2147483647", ""},
        {":2147483648:", 6, "GetTicInt32No: posn 11: bad char 38 after Int number, '|' expected", ""},
        {"=1:ab|", 6, "Posn 1: @s: Int prefix wrong '=', expected ':'", ""},
        {":2:ab", 19, "end of string", ""},
    };
    for (const Case& c : cases) {
        Reader r(c.input);
        // Gives the target a value beforehand to show that a failed read leaves it alone.
        CStringA v("kept");
        EXPECT_FALSE(r->GetTicStringA('s', v, r.err, r.errText)) << c.input;
        EXPECT_EQ(r.err, c.err) << c.input;
        EXPECT_EQ(T(r.errText), c.text) << c.input;
        EXPECT_EQ(A(v), "kept");
        // The first reader is partway through the input, so the second method needs a fresh one.
        // Both methods must report the same code and text.
        Reader b(c.input);
        std::string bytes;
        EXPECT_FALSE(b->GetTicBytes('s', bytes, b.err, b.errText)) << c.input;
        EXPECT_EQ(b.err, c.err) << c.input;
        EXPECT_EQ(T(b.errText), c.text) << c.input;
    }
    // Count and delimiter are right here, but FF cannot occur in UTF-8, so the failure comes from
    // the decoding.
    Reader bad(":1:\xFF|");
    CStringW w;
    EXPECT_FALSE(bad->GetTicStringW('t', w, bad.err, bad.errText));
    EXPECT_EQ(bad.err, 6u);
    // Searching backwards from index 0 can match just at the start, so this tests the beginning of
    // the text and leaves the rest open.
    EXPECT_EQ(T(bad.errText).rfind("bad UTF-8 sequence", 0), 0u) << T(bad.errText);
}

TEST(Tic, FileStreamRefusesCountsBeyond256MiB) {
    const char* base = std::getenv("TMPDIR");
    // The process id in the name keeps test processes running at the same time from sharing the
    // file.
    const std::string path =
        std::string(base && *base ? base : "/tmp") + "/kr-tic-count-" + std::to_string(::getpid());
    {
        std::ofstream out(path, std::ios::binary);
        // 268435457 is 256 * 1024 * 1024 + 1, the first count over the limit. The string and the
        // blob follow each other in one file and are read by the same stream.
        out << ":268435457:abc|!268435457<>";
    }
    CNerFileStream s(NerUtf8ToWide(path.c_str()));
    DWORD err = 0;
    CStringW errText;
    ASSERT_TRUE(s.Open(true, err, errText));
    CStringA v;
    EXPECT_FALSE(s.GetTicStringA('s', v, err, errText));
    EXPECT_EQ(err, 6u);
    EXPECT_EQ(T(errText), "Posn 11: @s: bad string length 268435457");
    // The refused string leaves the stream at 11, behind its second colon, so "abc|" has to be
    // read away to reach the blob. That gives 15, and the 11 characters of "!268435457<" make the
    // 26 in the blob's message.
    for (int i = 0; i < 4; ++i) { // the rest of the string's bytes
        BYTE ch;
        ASSERT_TRUE(s.GetChar(ch, err, errText));
    }
    CNerBlob blob;
    EXPECT_FALSE(blob.GetTic(s, err, errText));
    EXPECT_EQ(err, 6u);
    EXPECT_EQ(T(errText), "Posn 26: @z: bad blob length 268435457");
    s.Close(err, errText);
    std::filesystem::remove(path);
}

TEST(Tic, BlobRoundTripsEveryByteValue) {
    std::vector<BYTE> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<BYTE>(i));
    CNerBlob blob(all.data(), 256);
    Writer w;
    ASSERT_TRUE(blob.PutTic(*w.stream, w.err, w.errText));
    const std::string text = w.Text();
    // A byte above 127 would fail this test whether char is signed or not, being either negative
    // or greater than 126. So the blob text must be printable ASCII throughout.
    for (char c : text.substr(5, text.size() - 6)) // between "!256<" and ">"
        EXPECT_TRUE(c >= 32 && c <= 126);
    Reader r(text);
    CNerBlob back;
    ASSERT_TRUE(back.GetTic(*r, r.err, r.errText)) << T(r.errText);
    EXPECT_TRUE(back == blob);
    // The closing '>' must have been consumed too, or the next field of a record would start in
    // the wrong place.
    EXPECT_TRUE(r->IsEof());
}

TEST(Tic, BlobFormatErrors) {
    // Hex digits must be upper case, and c1 or c2 in the text names the first or second digit. A
    // blob byte takes at least one character, so a count above the characters left is refused at
    // once: "!2<a" has one left for two bytes. "!2<\\41" has three left and passes that check, but
    // they make up a single byte, so the read runs into the end.
    struct Case {
        std::string input;
        DWORD err;
        std::string text;
    } cases[] = {
        {"!1<\\5c>", 6, "bad hex char c2"},
        {"!1<\\a0>", 6, "bad hex char c1"},
        {"!1<\\G0>", 6, "bad hex char c1"},
        {"!1<ab", 6, "Posn 5: blob delimiter wrong: b"},
        {"!-1<>", 6, "Posn 4: @z: bad blob length -1"},
        {"!1000<>", 6, "Posn 6: @z: bad blob length 1000"},
        {"=1<a>", 6, "Posn 1: @z: Int prefix wrong '=', expected '!'"},
        {"!2<a", 6, "Posn 3: @z: bad blob length 2"},
        {"!2<\\41", 19, "end of string"},
    };
    for (const Case& c : cases) {
        Reader r(c.input);
        const BYTE old[] = {1, 2};
        // Starts with two bytes, which a failed read must clear. This differs from GetTicStringA,
        // which keeps the old value of its target.
        CNerBlob blob(old, 2);
        EXPECT_FALSE(blob.GetTic(*r, r.err, r.errText)) << c.input;
        EXPECT_EQ(r.err, c.err) << c.input;
        EXPECT_EQ(T(r.errText), c.text) << c.input;
        EXPECT_EQ(blob.GetCount(), 0u);
    }
}

// An owner's record reader: known tags are read, unknown ones skipped.
TEST(Tic, SkipperPassesUnknownFieldsWhole) {
    // The values cover the containers and the scalar forms. In arrays a '|' follows each element,
    // so a number element ends in "||", its own delimiter and the array's. The string of five ']'
    // shows that the skipper has to go by the length and cannot search for a closing bracket.
    struct Case {
        std::string unknownValue;
    } cases[] = {
        {"{=2|[b=1|]|[c:1:z|d<=1|\n=2|>]|}"}, // an array of records
        {"{=2|=1||=2||}"},                    // an array of numbers
        {"<=1|\n:3:a]b|\n[]\n{=0|}>"},        // a list with line feeds before elements
        {"[x!2<\\00\\FF>y[]]"},               // a record holding a blob and an empty record
        {":5:]]]]]|"},
        {"=-7|"},
        {"=18446744073709551615|"},
        {"=-9223372036854775808|"},
        {"!3<a\\5Cb>"},
    };
    for (const Case& c : cases) {
        // The unknown value sits between two known fields. If the skipper took a byte too few or
        // too many, the next tag read would not be 'y'.
        Reader r("[a=1|x" + c.unknownValue + "y=5|]");
        ASSERT_TRUE(r->GetTicPrefix('[', r.err, r.errText));
        BYTE tag;
        int32_t a = 0, y = 0;
        ASSERT_TRUE(r->GetChar(tag, r.err, r.errText));
        ASSERT_EQ(tag, 'a');
        ASSERT_TRUE(r->GetTicInt32('a', a, r.err, r.errText));
        ASSERT_TRUE(r->GetChar(tag, r.err, r.errText));
        ASSERT_EQ(tag, 'x');
        // The tag 'x' is already consumed; the skipper finds the kind of value from the first byte
        // after it.
        ASSERT_TRUE(r->SkipTicValue('x', r.err, r.errText)) << c.unknownValue << ": " << T(r.errText);
        ASSERT_TRUE(r->GetChar(tag, r.err, r.errText));
        ASSERT_EQ(tag, 'y') << c.unknownValue;
        ASSERT_TRUE(r->GetTicInt32('y', y, r.err, r.errText));
        ASSERT_TRUE(r->GetChar(tag, r.err, r.errText));
        EXPECT_EQ(tag, ']');
        EXPECT_EQ(a, 1);
        EXPECT_EQ(y, 5);
        EXPECT_TRUE(r->IsEof());
    }
}

TEST(Tic, SkipperErrors) {
    // The texts quote type and name as hex codes: 28 is '(' and 61 is the 'a' passed in below. In
    // "<=1|\n>" the line feed announces another element, so the '>' after it is taken for an
    // unknown type. "{=1|=5|;}" lacks the '|' after its element, and "{=1|=5||x" has the one
    // element it promised but no '}'. The last row is one above the largest 64-bit number, which
    // the skipper rejects as well.
    struct Case {
        std::string input;
        DWORD err;
        std::string text;
    } cases[] = {
        {"<=1|\n>", 6, "Cannot skip: Posn 5: type='3E' name='3E'"},
        {"(=1|)", 6, "Cannot skip: Posn 0: type='28' name='61'"},
        {"[b(]", 6, "Cannot skip: Posn 2: type='28' name='62'"},
        {"{=1|=5|;}", 6, "bad char after array element: ;"},
        {"{=1|=5||x", 6, "bad char after array: x"},
        {"{:1|=5||}", 6, "Posn 2: @{: UInt prefix wrong: :"},
        {"[a=1|", 19, "end of string"},
        {"=18446744073709551616|", 6, "GetTicInt32No: posn 21: bad char 36 after Int number, '|' expected"},
    };
    for (const Case& c : cases) {
        Reader r(c.input);
        EXPECT_FALSE(r->SkipTicValue('a', r.err, r.errText)) << c.input;
        EXPECT_EQ(r.err, c.err) << c.input;
        EXPECT_EQ(T(r.errText), c.text) << c.input;
    }
}

TEST(Tic, SkipperStopsAt256Levels) {
    // Depth 3 gives "[a[a[]]]": each inner record is the value of a field 'a' in the one around
    // it.
    auto records = [](int depth) {
        std::string s = "[";
        for (int i = 1; i < depth; ++i)
            s += "a[";
        return s + std::string(static_cast<size_t>(depth), ']');
    };
    // Depth 3 gives "<<<>>>", lists directly inside lists, which need no tags.
    auto lists = [](int depth) {
        return std::string(static_cast<size_t>(depth), '<') + std::string(static_cast<size_t>(depth), '>');
    };
    // Depth 3 gives "{=1|{=1|{=1|=0||}|}|}". The innermost array holds the number 0, and the ones
    // around it hold one array each, followed by the element's '|'.
    auto arrays = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "{=1|";
        for (int i = 0; i < depth; ++i)
            s += i == 0 ? "=0||}" : "|}";
        return s;
    };
    // Tests both sides of the limit for each kind of container: 256 levels are skipped to the end
    // of the input and 257 are refused. The messages print the depth 3 form, which shows the
    // pattern without hundreds of brackets.
    for (const auto& make : {std::function<std::string(int)>(records), std::function<std::string(int)>(lists),
                             std::function<std::string(int)>(arrays)}) {
        Reader ok(make(256));
        EXPECT_TRUE(ok->SkipTicValue('t', ok.err, ok.errText)) << make(3) << ": " << T(ok.errText);
        EXPECT_TRUE(ok->IsEof()) << make(3);
        Reader deep(make(257));
        EXPECT_FALSE(deep->SkipTicValue('t', deep.err, deep.errText)) << make(3);
        EXPECT_EQ(deep.err, 6u);
        EXPECT_NE(T(deep.errText).find("nested deeper than 256 levels"), std::string::npos)
            << T(deep.errText);
    }
    Reader hostile(std::string(100000, '['));
    EXPECT_FALSE(hostile->SkipTicValue('t', hostile.err, hostile.errText));
    // Nothing is ever closed here, so running to the end would give code 19. Code 6 shows that the
    // depth limit stopped the skipper first, before it went down 100000 levels.
    EXPECT_EQ(hostile.err, 6u);
}

namespace {

// A record of every value kind, written and read as an owner would.
struct EveryKind {
    bool flag = false;
    int32_t i32 = 0;
    int64_t i64 = 0;
    uint16_t u16 = 0;
    // The test sets this to 4294967294 and u32Max to 4294967295, so that both short forms, -2 and
    // -1, pass through a record.
    uint32_t u32 = 0;
    uint32_t u32Max = 0;
    uint64_t u64 = 0;
    CStringA narrow;
    CStringW wide;
    CNerBlob blob;
    int32_t nested = 0;
    std::vector<int32_t> array;
    std::vector<CStringA> list;

    bool Put(CNerStream& s, DWORD& e, CStringW& t) const {
        // The chain stops at the first failing call, so e and t still describe that failure.
        // Strings, the blob and the inner record need a PutChar for their tag, which the number
        // writers take as an argument.
        return s.PutChar('[', e, t) && s.PutTicBool('b', flag, e, t) && s.PutTicInt32('i', i32, e, t) &&
               s.PutTicInt64('l', i64, e, t) && s.PutTicUInt16('h', u16, e, t) &&
               s.PutTicUInt32('w', u32, e, t) && s.PutTicUInt32('m', u32Max, e, t) &&
               s.PutTicUInt64('q', u64, e, t) && s.PutChar('s', e, t) && s.PutTicStringA(narrow, e, t) &&
               s.PutChar('t', e, t) && s.PutTicStringW(wide, e, t) && s.PutChar('z', e, t) &&
               blob.PutTic(s, e, t) && s.PutChar('r', e, t) && s.PutChar('[', e, t) &&
               s.PutTicInt32('n', nested, e, t) && s.PutChar(']', e, t) && PutArray(s, e, t) &&
               PutList(s, e, t) && s.PutChar(']', e, t);
    }

    // An array of numbers and a list of strings, each element after a line feed.
    bool PutArray(CNerStream& s, DWORD& e, CStringW& t) const {
        // An array starts with its count, and a '|' follows each element. For {7, -1} this writes
        // a{=2|=7||=-1||}.
        bool ok = s.PutString("a{", e, t) && s.PutTicInt32Value(static_cast<int32_t>(array.size()), e, t);
        // The loop runs on after a failure, but ok keeps it from writing anything more.
        for (int32_t v : array)
            ok = ok && s.PutTicInt32Value(v, e, t) && s.PutChar('|', e, t);
        return ok && s.PutChar('}', e, t);
    }
    bool PutList(CNerStream& s, DWORD& e, CStringW& t) const {
        // A list has no count. The line feed before an element and the closing '>' are what a
        // reader has to go by.
        bool ok = s.PutString("o<", e, t);
        for (const CStringA& v : list)
            ok = ok && s.PutChar('\n', e, t) && s.PutTicStringA(v, e, t);
        return ok && s.PutChar('>', e, t);
    }

    // Reads fields in whatever order they come until ']' ends the record. A field that is absent
    // keeps the value the object had before, and a tag that appears twice leaves the later value.
    bool Get(CNerStream& s, DWORD& e, CStringW& t) {
        if (!s.GetTicPrefix('[', e, t))
            return false;
        for (;;) {
            BYTE tag;
            if (!s.GetChar(tag, e, t))
                return false;
            bool ok;
            switch (tag) {
            case ']':
                // The sole successful way out. The bracket has been consumed, so the stream stands
                // right after the record.
                return true;
            case 'b':
                ok = s.GetTicBool('b', flag, e, t);
                break;
            case 'i':
                ok = s.GetTicInt32('i', i32, e, t);
                break;
            case 'l':
                ok = s.GetTicInt64('l', i64, e, t);
                break;
            case 'h':
                ok = s.GetTicUInt16('h', u16, e, t);
                break;
            case 'w':
                ok = s.GetTicUInt32('w', u32, e, t);
                break;
            case 'm':
                ok = s.GetTicUInt32('m', u32Max, e, t);
                break;
            case 'q':
                ok = s.GetTicUInt64('q', u64, e, t);
                break;
            case 's':
                ok = s.GetTicStringA('s', narrow, e, t);
                break;
            case 't':
                ok = s.GetTicStringW('t', wide, e, t);
                break;
            case 'z':
                ok = blob.GetTic(s, e, t);
                break;
            case 'a': {
                uint32_t n = 0;
                // The count is an ordinary number value behind the '{', read here without a tag of
                // its own; '{' is passed as its name for error texts.
                ok = s.GetTicPrefix('{', e, t) && s.GetTicUInt32('{', n, e, t);
                // Cleared so that reading into a used object replaces the old elements instead of
                // adding to them.
                array.clear();
                // The count just bounds the loop and reserves no memory, so a large count with
                // little data behind it ends at the first element that cannot be read.
                for (uint32_t i = 0; ok && i < n; ++i) {
                    int32_t v = 0;
                    ok = s.GetTicInt32('a', v, e, t) && s.GetTicPrefix('|', e, t);
                    array.push_back(v);
                }
                ok = ok && s.GetTicPrefix('}', e, t);
                break;
            }
            case 'o': {
                ok = s.GetTicPrefix('<', e, t);
                list.clear();
                for (;;) {
                    BYTE c = 0;
                    // With no count to go by, the next byte decides: '>' ends the list, and
                    // peeking leaves it there for the GetTicPrefix after the loop.
                    ok = ok && s.PeekChar(c, e, t);
                    if (!ok || c == '>')
                        break;
                    // A line feed before an element is consumed if present but not required, so
                    // lists written without them are read as well.
                    if (c == '\n')
                        s.GetChar(c, e, t);
                    CStringA v;
                    ok = s.GetTicStringA('o', v, e, t);
                    list.push_back(v);
                }
                ok = ok && s.GetTicPrefix('>', e, t);
                break;
            }
            case 'r': {
                ok = s.GetTicPrefix('[', e, t);
                BYTE inner;
                // The inner record is read in a fixed form, 'n' and then ']', unlike the free
                // order of the outer loop.
                ok = ok && s.GetChar(inner, e, t) && inner == 'n' && s.GetTicInt32('n', nested, e, t) &&
                     s.GetTicPrefix(']', e, t);
                break;
            }
            default:
                // Tags not known here are passed over whole, so a record with additional fields
                // can still be read.
                ok = s.SkipTicValue(static_cast<char>(tag), e, t);
                break;
            }
            if (!ok)
                return false;
        }
    }
};

} // namespace

TEST(Tic, RecordOfEveryKindRoundTrips) {
    // The values sit at the edges of the format: the lowest Int32, the unsigned numbers with short
    // forms, and strings and bytes containing the format's own delimiters.
    EveryKind in;
    in.flag = true;
    in.i32 = INT32_MIN;
    in.i64 = -1234567890123ll;
    in.u16 = 65535;
    in.u32 = 4294967294u;
    in.u32Max = 4294967295u;
    in.u64 = UINT64_MAX;
    in.narrow = CStringA("x|y\0z:", 6);
    // Encoded as 12 bytes: G, r, e and the space take one each, the two German letters two each
    // and the emoji four. That is the length expected after the tag 't'.
    in.wide = CStringW(u"Gr\u00FC\u00DFe \U0001F600");
    // The '>' is written as it is, not escaped, because the count of 5 and not the bracket tells
    // the reader where the blob ends.
    const BYTE bytes[] = {0, '\\', '>', 200, 'k'};
    in.blob.SetData(bytes, 5);
    in.nested = 42;
    in.array = {7, -1};
    // The second string is the list's own closing bracket. It must be read as text, since it
    // stands behind a length.
    in.list = {CStringA("one"), CStringA(">")};

    Writer w;
    ASSERT_TRUE(in.Put(*w.stream, w.err, w.errText));
    std::string expected =
        "[b=1|i=-2147483648|l=-1234567890123|h=-1|w=-2|m=-1|q=18446744073709551615|s:6:x|y";
    // Added separately because a literal assigned to a std::string ends at its first zero byte.
    expected += '\0';
    // The literal is split before the 'e' because a hex escape takes in as many hex digits as
    // follow, and \x9F would swallow it.
    expected += "z:|t:12:Gr\xC3\xBC\xC3\x9F"
                "e \xF0\x9F\x98\x80|z!5<\\00\\5C>\\C8k>r[n=42|]a{=2|=7||=-1||}o<\n:3:one|\n:1:>|>]";
    EXPECT_EQ(w.Text(), expected);

    // A second record follows the first. If Get read past the first closing bracket, flag would
    // turn to false and the comparison below would fail.
    Reader r(w.Text() + "[b=0|]");
    EveryKind out;
    ASSERT_TRUE(out.Get(*r, r.err, r.errText)) << T(r.errText);
    EXPECT_EQ(out.flag, in.flag);
    EXPECT_EQ(out.i32, in.i32);
    EXPECT_EQ(out.i64, in.i64);
    EXPECT_EQ(out.u16, in.u16);
    EXPECT_EQ(out.u32, in.u32);
    EXPECT_EQ(out.u32Max, in.u32Max);
    EXPECT_EQ(out.u64, in.u64);
    EXPECT_EQ(A(out.narrow), A(in.narrow));
    EXPECT_EQ(out.wide, in.wide);
    EXPECT_TRUE(out.blob == in.blob);
    EXPECT_EQ(out.nested, in.nested);
    EXPECT_EQ(out.array, in.array);
    ASSERT_EQ(out.list.size(), 2u);
    EXPECT_EQ(A(out.list[1]), ">");

    // A reader that knows none of it passes over the whole record.
    Reader skip(w.Text());
    EXPECT_TRUE(skip->SkipTicValue('R', skip.err, skip.errText)) << T(skip.errText);
    EXPECT_TRUE(skip->IsEof());

    // Writing what was read gives the same bytes.
    Writer again;
    ASSERT_TRUE(out.Put(*again.stream, again.err, again.errText));
    EXPECT_EQ(again.Text(), w.Text());
}
