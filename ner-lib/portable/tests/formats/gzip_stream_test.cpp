/*
 * Exercises the gzip layer as a stream over another stream, and the lower GzOpen, GzRead, GzWrite
 * and GzClose calls that work on an explicit state. Containers are mostly built in memory by
 * Compress and then cut, altered or joined to reach one particular check, while the gzip tool
 * confirms that the format agrees with the outside world. Reading ends in one of two ways that the
 * tests keep apart: kNerStreamEnd after a complete member, and kNerStreamErr for damage or a
 * passed limit. Drain and the read loops therefore run until a call fails, and the error code left
 * behind decides which it was.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "portable/tests/support/layers_test_util.h"

using layertest::Drain;
using layertest::Quote;
using layertest::RunTool;
using layertest::SampleText;
using stream_test::T;
using testutil::ReadAll;
using testutil::TempFolder;
using testutil::WriteAll;

namespace {

// A gzip layer over a string stream holding (or receiving) the container.
struct GzOver {
    // The inner stream is opened first because opening the gzip layer already passes bytes: it
    // reads the header, or writes it. The outcome goes into opened instead of being asserted,
    // since some tests expect the opening to fail.
    explicit GzOver(const std::string& container, bool read = true) : data(testutil::Bytes(container)) {
        auto* inner = new CNerStringStream(&data);
        inner->Open(read, err, errText);
        auto* gz = new CNerGzipStream();
        gz->SetInner(inner);
        stream.Reset(gz);
        opened = gz->Open(read, err, errText);
    }
    // Declared before stream, and so destroyed after it: the inner stream keeps a pointer to this
    // string.
    CStringA data;
    CNerStreamPtr stream;
    DWORD err = 0;
    CStringW errText;
    bool opened = false;
};

// The result is taken only after Close, which completes the deflate data and the trailer. The
// checks are EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a
// value.
std::string Compress(const std::string& plain) {
    GzOver w("", false);
    EXPECT_TRUE(w.opened) << T(w.errText);
    EXPECT_TRUE(w.stream->PutStringA(testutil::Bytes(plain), w.err, w.errText));
    EXPECT_TRUE(w.stream->Close(w.err, w.errText)) << T(w.errText);
    return testutil::A(w.data);
}

// Overwrites four existing bytes, lowest first, as the gzip trailer stores its numbers. For
// example 100001, which is 0x000186A1, becomes A1 86 01 00. The caller must make sure that at + 4
// does not pass the end of the string.
void PutLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

} // namespace

TEST(GzipStream, WrittenFileIsReadByGzipAndTheOtherWayRound) {
    TempFolder dir("kr-gzip");
    const std::string plain = SampleText(200000); // several of the layer's buffers
    {
        // The block ends the stream's life before the file is read back and handed to the gzip
        // tool.
        CNerStreamPtr s;
        DWORD err = 0;
        CStringW text;
        ASSERT_TRUE(NerOpenWriteStream(dir.W("ours.gz"), true, CStringA(), s, err, text)) << T(text);
        ASSERT_TRUE(s->PutStringA(testutil::Bytes(plain), err, text));
        ASSERT_TRUE(s->Close(err, text)) << T(text);
    }
    const std::string ours = ReadAll(dir.Path("ours.gz"));
    // No container can be shorter: 10 bytes of header, at least 2 of deflate data and 8 of
    // trailer. It also guards the substr below.
    ASSERT_GE(ours.size(), 20u);
    // The whole header is compared, its zero time field included, so equal input gives an equal
    // header whatever the clock says.
    EXPECT_EQ(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x0b", 10), ours.substr(0, 10));
    {
        auto r = RunTool("gzip -t " + Quote(dir.Path("ours.gz")));
        EXPECT_EQ(0, r.status) << r.out;
        r = RunTool("gzip -dc " + Quote(dir.Path("ours.gz")) + " > " + Quote(dir.Path("ours.txt")));
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_TRUE(ReadAll(dir.Path("ours.txt")) == plain);
    }

    // gzip stores the file name (flag bit 3) when it compresses a named file.
    WriteAll(dir.Path("theirs"), plain);
    // The tool replaces the file by theirs.gz. The check below makes sure that a stored name is
    // really there, or the reading that follows would not cover skipping it.
    auto r = RunTool("gzip -9 " + Quote(dir.Path("theirs")));
    ASSERT_EQ(0, r.status) << r.out;
    ASSERT_EQ(0x08, ReadAll(dir.Path("theirs.gz"))[3] & 0x08);
    CNerStreamPtr s;
    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(NerOpenReadStream(dir.W("theirs.gz"), true, CStringA(), s, err, text)) << T(text);
    EXPECT_TRUE(Drain(*s, err, text) == plain);
    EXPECT_EQ(NER::kNerStreamEnd, err) << T(text);
    // The position counts decoded bytes, not bytes of the container.
    EXPECT_EQ("End of file at pos " + std::to_string(plain.size()), T(text));
    EXPECT_TRUE(s->IsEof());
    BYTE ch;
    // Asking for a byte past the end is worded differently from reaching the end, so a caller can
    // tell a finished read from one that needed more.
    EXPECT_FALSE(s->GetChar(ch, err, text));
    EXPECT_EQ("Unexpected EOF in GetChar", T(text));
}

TEST(GzipStream, EmptyContainerIsTwentyBytesAndReadsAsEndAtZero) {
    const std::string empty = Compress("");
    ASSERT_EQ(20u, empty.size());
    EXPECT_EQ(std::string("\x03\x00", 2), empty.substr(10, 2)); // empty final block
    // CRC and length of no data are both zero, which makes up the 8 trailer bytes after 10 of
    // header and 2 of deflate data.
    EXPECT_EQ(std::string(8, '\0'), empty.substr(12));
    GzOver r(empty);
    ASSERT_TRUE(r.opened) << T(r.errText);
    EXPECT_EQ("", Drain(*r.stream, r.err, r.errText));
    EXPECT_EQ(NER::kNerStreamEnd, r.err);
    EXPECT_EQ("End of file at pos 0", T(r.errText));
}

TEST(GzipStream, OptionalHeaderFieldsAreSkippedAndOnlyTheFirstMemberIsRead) {
    const std::string plain = "first member";
    const std::string c = Compress(plain);
    // Flags: header check, extra field, file name, comment.
    std::string h = c.substr(0, 10);
    // Sets all four flags, 0x1E together. The fields must then follow in the order the format lays
    // down, which is not the order of the bits: extra field, name, comment, header check.
    h[3] = 0x02 | 0x04 | 0x08 | 0x10;
    // The explicit lengths keep the zero bytes, which a plain literal would lose. Here 03 00 is
    // the length of xyz, and the 9 and 10 below include the terminators that end the name and the
    // comment.
    h += std::string("\x03\x00xyz", 5);
    h += std::string("name.txt\0", 9);
    h += std::string("a comment\0", 10);
    h += "\x12\x34";
    // The original 10 header bytes are dropped in favour of the longer header. The second member
    // follows at once, so a reader that ran on would return both texts.
    const std::string container = h + c.substr(10) + Compress("second member");
    GzOver r(container);
    ASSERT_TRUE(r.opened) << T(r.errText);
    EXPECT_EQ(plain, Drain(*r.stream, r.err, r.errText));
    EXPECT_EQ(NER::kNerStreamEnd, r.err) << T(r.errText);
}

// The two texts mark how far the check got: wrong leading bytes mean that the data is not gzip,
// while right ones with an unknown method or a reserved flag mean a gzip file that cannot be read.
TEST(GzipStream, HeadersThatAreNotGzipFailToOpen) {
    const std::string good = Compress("x");
    std::string method = good;
    method[2] = 7;
    std::string reserved = good;
    reserved[3] = 0x20;
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"plain text, not compressed", "Cannot open ZIP file: not ZIP file"},
        {method, "Cannot open ZIP file: bad ZIP file"},
        {reserved, "Cannot open ZIP file: bad ZIP file"},
    };
    for (const auto& c : cases) {
        GzOver r(c.bytes);
        EXPECT_FALSE(r.opened) << c.text;
        EXPECT_EQ(NER::kNerStreamErr, r.err);
        EXPECT_EQ(c.text, T(r.errText));
    }
}

// A cut or damaged container must never read as a shorter, complete one: whatever decodes is
// delivered, and then the read fails as damaged data.
TEST(GzipStream, CutOrDamagedDataDeliversWhatDecodedThenFails) {
    const std::string plain = SampleText(100000);
    const std::string good = Compress(plain);
    // The cuts below count back from the end. The last 8 bytes are the trailer, with the CRC at n
    // - 8 and the length at n - 4, so cutting at n - 6 leaves half the CRC and cutting at n - 1
    // leaves three bytes of the length.
    const size_t n = good.size();
    std::string badCrc = good;
    badCrc[n - 8] ^= 0x01;
    std::string badLength = good;
    PutLe32(badLength, n - 4, static_cast<uint32_t>(plain.size() + 1));
    std::string badData = good;
    badData[n / 2] ^= 0x55;
    // What must have come out before the failure: the whole text, a strictly shorter beginning of
    // it, or nothing that can be foretold.
    enum Delivered { kWhole, kPrefix, kAny };
    const struct {
        const char* what;
        std::string bytes;
        Delivered delivered;
    } cases[] = {
        {"cut in the deflate data", good.substr(0, n / 2), kPrefix},
        {"cut right after the deflate data", good.substr(0, n - 8), kWhole},
        {"cut inside the CRC", good.substr(0, n - 6), kWhole},
        {"cut inside the length", good.substr(0, n - 1), kWhole},
        {"header only", good.substr(0, 10), kPrefix},
        {"CRC differs", badCrc, kWhole},
        {"length differs", badLength, kWhole},
        // Damage may decode to wrong bytes before it is noticed; the CRC catches those.
        {"damaged deflate data", badData, kAny},
    };
    for (const auto& c : cases) {
        GzOver r(c.bytes);
        ASSERT_TRUE(r.opened) << c.what << ": " << T(r.errText);
        // Drain's result is kept although the read fails, because the bytes decoded before the
        // damage are part of what is checked.
        const std::string got = Drain(*r.stream, r.err, r.errText);
        EXPECT_EQ(NER::kNerStreamErr, r.err) << c.what << ": " << T(r.errText);
        EXPECT_EQ("Cannot get from ZIP file: bad ZIP file", T(r.errText)) << c.what;
        // A failed read must not look like an end, or a caller that tests only IsEof would take a
        // cut file for a complete one.
        EXPECT_FALSE(r.stream->IsEof()) << c.what;
        if (c.delivered == kWhole) {
            EXPECT_TRUE(got == plain) << c.what << ": " << got.size();
        } else if (c.delivered == kPrefix) {
            // An empty result passes too, which is what the container with only a header gives.
            EXPECT_TRUE(got.size() < plain.size() && plain.compare(0, got.size(), got) == 0) << c.what;
        }
        // The failure stays: a second read does not turn it into an ordinary end.
        BYTE ch;
        EXPECT_FALSE(r.stream->GetChar(ch, r.err, r.errText));
        EXPECT_EQ(NER::kNerStreamErr, r.err) << c.what;
    }
}

// A stream below that hands up whole blocks lets the layer inflate them at once; what the
// readers see must be what byte-by-byte input gives: the same bytes, positions, failures and
// texts, and the bytes after the member's trailer left unread below. The reads mix every way
// of taking bytes (single, peeked, pushed back, counted) across the 32 KB decoded blocks.
// Writes in pieces of every size, single bytes among them, that end just before, on and just
// after the layer's 32 KiB buffer: each byte counted once and the whole text read back.
TEST(GzipStream, PiecesAcrossTheWriteBufferReadBackWhole) {
    const std::string plain = SampleText(140000);
    // The first three pieces bring the total to 32767, 32768 and 32769: one below the buffer size,
    // on it and one above. After the empty piece, 32768 more gives 65537, and the next two end at
    // 98305, again one past a multiple.
    const int pieces[] = {1, 32766, 1, 1, 0, 32768, 5, 32763, 40000, 1, 2};
    GzOver w("", false);
    ASSERT_TRUE(w.opened) << T(w.errText);
    size_t at = 0;
    // The list is gone through again and again until the text is used up. The zero entry makes no
    // progress by itself, but the index still moves on, so the loop ends.
    for (size_t i = 0; at < plain.size(); i = (i + 1) % (sizeof pieces / sizeof pieces[0])) {
        // Cuts the last piece to what is left. After one round the total is 138308, so the second
        // 32766 becomes 1691.
        const size_t n = std::min(static_cast<size_t>(pieces[i]), plain.size() - at);
        if (n == 1)
            ASSERT_TRUE(w.stream->PutChar(static_cast<BYTE>(plain[at]), w.err, w.errText)) << T(w.errText);
        else
            ASSERT_TRUE(w.stream->PutBytes(plain.data() + at, static_cast<int>(n), w.err, w.errText))
                << T(w.errText);
        at += n;
        // Checked after each piece, the empty one included, so a byte counted twice or missed at
        // the buffer's edge shows up where it happens.
        ASSERT_EQ(at, w.stream->GetPosition());
    }
    ASSERT_TRUE(w.stream->Close(w.err, w.errText)) << T(w.errText);
    GzOver r(testutil::A(w.data));
    ASSERT_TRUE(r.opened) << T(r.errText);
    EXPECT_TRUE(Drain(*r.stream, r.err, r.errText) == plain);
    EXPECT_EQ(NER::kNerStreamEnd, r.err) << T(r.errText);
}

TEST(GzipStream, BlockInputReadsExactlyAsByteInput) {
    const std::string plain = SampleText(100000);
    const std::string good = Compress(plain);
    const size_t n = good.size();
    std::string badCrc = good;
    badCrc[n - 8] ^= 0x01;
    std::string badData = good;
    badData[n / 2] ^= 0x55;
    // The second entry is used again by its index at the end of the test, so keep it in place when
    // adding others.
    const std::string containers[] = {
        good,
        good + Compress("second member"),
        good.substr(0, n / 2),
        good.substr(0, n - 6),
        badCrc,
        badData,
        Compress(""),
    };
    // All that a caller can observe of one read. Two runs count as equal only if each field
    // agrees.
    struct Seen {
        std::string bytes;
        std::vector<uint32_t> positions;
        DWORD err = 0;
        std::string text;
        std::string below; // what the stream below still delivers after the layer
    };
    // Takes over the new stream: it goes into the gzip layer, which the local pointer holds, so
    // callers pass a fresh one and do not keep it.
    auto readAll = [](CNerStream* inner) {
        Seen seen;
        DWORD err = 0;
        CStringW text;
        EXPECT_TRUE(inner->Open(true, err, text));
        auto* gz = new CNerGzipStream();
        gz->SetInner(inner);
        CNerStreamPtr s(gz);
        if (!gz->Open(true, err, text)) {
            seen.err = err;
            seen.text = T(text);
            return seen;
        }
        // Five rounds take 781 bytes: four single ones, each by another way, and a block of 777. A
        // text of 100000 bytes thus mixes all the ways many times, across several decoded blocks.
        for (unsigned round = 0;; ++round) {
            BYTE c = 0;
            bool ok = true;
            switch (round % 5) {
            case 0:
                ok = s->GetChar(c, err, text);
                break;
            case 1:
                ok = s->NextChar(c, err, text);
                break;
            case 2:
                // A peek must not move the position, so this round adds one byte and not two.
                ok = s->PeekChar(c, err, text) && s->NextChar(c, err, text);
                break;
            case 3:
                // The byte is taken, pushed back and taken again, so the position recorded
                // afterwards must have gone up by one only.
                ok = s->NextChar(c, err, text) && s->UngetChar(c, err, text) && s->GetCharNoEof(c, err, text);
                break;
            default: {
                CStringA block;
                ok = s->GetBytes(block, 777, err, text);
                // Added before the result is looked at, because a counted read that fails may
                // still have handed over the bytes before the end or the damage.
                seen.bytes += testutil::A(block);
                seen.positions.push_back(s->GetPosition());
                // Leaves only the switch; the test of ok after it ends the loop. The continue
                // below skips the lines that would add the single byte c, which this round does
                // not use.
                if (!ok)
                    break;
                continue;
            }
            }
            if (!ok)
                break;
            seen.bytes += static_cast<char>(c);
            seen.positions.push_back(s->GetPosition());
        }
        seen.err = err;
        seen.text = T(text);
        DWORD e = 0;
        CStringW t;
        // Read through the layer's own inner stream while the layer still exists. If the layer had
        // taken in more than its member and kept it, those bytes would be missing here.
        seen.below = Drain(*s->GetInner(), e, t);
        return seen;
    };
    for (size_t c = 0; c < std::size(containers); ++c) {
        CStringA data = testutil::Bytes(containers[c]);
        // This run is the reference for all block sizes of the container.
        const Seen bytewise = readAll(new CNerStringStream(&data));
        // One byte at a time, an odd small size, a middling one, and the whole container in a
        // single block, where the trailer and what follows arrive together with the data.
        for (size_t block : {size_t{1}, size_t{7}, size_t{4096}, containers[c].size()}) {
            SCOPED_TRACE("container " + std::to_string(c) + ", blocks of " + std::to_string(block));
            const Seen blockwise = readAll(new layertest::BlockStream(containers[c], block));
            EXPECT_TRUE(blockwise.bytes == bytewise.bytes) << blockwise.bytes.size() << " bytes";
            EXPECT_TRUE(blockwise.positions == bytewise.positions);
            EXPECT_EQ(blockwise.err, bytewise.err);
            EXPECT_EQ(blockwise.text, bytewise.text);
            EXPECT_TRUE(blockwise.below == bytewise.below) << blockwise.below.size() << " bytes below";
        }
    }
    // The sound containers were read whole, and the second member stayed below.
    const Seen two = readAll(new layertest::BlockStream(containers[1], 4096));
    EXPECT_TRUE(two.bytes == plain);
    EXPECT_EQ(NER::kNerStreamEnd, two.err);
    EXPECT_TRUE(two.below == Compress("second member"));
}

TEST(GzipStream, AdapterRefusesBadModesAndWrongDirections) {
    CStringA data;
    CNerStreamPtr s;
    NerOpenStringWriteStream(&data, s);
    DWORD err = 0;
    CStringW text;
    // The mode names a level but neither r nor w, so there is no direction to open.
    EXPECT_EQ(nullptr, s->GzOpen("b9", err, text));
    EXPECT_EQ("Bad GZIP mode", T(text));
    BYTE buf[4];
    // With no state, the read gives -2, set apart from 0, which stands for the end of the data.
    EXPECT_EQ(-2, s->GzRead(nullptr, buf, 4, err, text));
    EXPECT_EQ("Stream error", T(text));
    EXPECT_FALSE(s->GzWrite(nullptr, buf, 4, err, text));
    EXPECT_EQ("GZIP stream error", T(text));
    EXPECT_FALSE(s->GzClose(nullptr, err, text));
    EXPECT_EQ("GZIP stream error", T(text));

    // Level and strategy letters reach the compressor: Huffman-only output is larger.
    auto sizeWith = [&](const char* mode) {
        // Declared before the stream that writes into it, so it is still there when the stream
        // goes.
        CStringA out;
        CNerStreamPtr w;
        NerOpenStringWriteStream(&out, w);
        NER::NerGzState* st = w->GzOpen(mode, err, text);
        EXPECT_NE(nullptr, st) << mode;
        const std::string plain = SampleText(50000);
        EXPECT_TRUE(w->GzWrite(st, reinterpret_cast<const BYTE*>(plain.data()), plain.size(), err, text));
        EXPECT_TRUE(w->GzClose(st, err, text));
        return out.GetLength();
    };
    // Both sizes come from the same text at the same level, so only the strategy letter can make
    // the difference.
    EXPECT_GT(sizeWith("wb9h"), sizeWith("wb9"));
}

// A full disk below the gzip layer: the failure comes back as the stream below gave it, from
// whichever call first passes compressed bytes down, and a gzip layer cannot be opened twice.
TEST(GzipStream, FailuresOfTheStreamBelowAreReturnedUnchanged) {
    const std::string plain = SampleText(200000);
    for (size_t room : {size_t{5}, size_t{100}, size_t{20000}}) {
        SCOPED_TRACE(room);
        std::string bytes;
        auto* sink = new layertest::SinkStream(room, &bytes);
        auto* gz = new CNerGzipStream();
        gz->SetInner(sink);
        CNerStreamPtr s(gz);
        DWORD err = 0;
        CStringW text;
        ASSERT_TRUE(sink->Open(false, err, text));
        // The header takes 10 bytes. With room for 5, opening must already fail, and the text gets
        // a prefix there that later failures do not have.
        if (room < 10) {
            // The header itself does not fit.
            EXPECT_FALSE(gz->Open(false, err, text));
            EXPECT_EQ(112u, err);
            EXPECT_EQ("Cannot open ZIP file: disk full", T(text));
            continue;
        }
        ASSERT_TRUE(gz->Open(false, err, text)) << T(text);
        EXPECT_FALSE(gz->Open(false, err, text));
        EXPECT_EQ("Stream already open", T(text));
        // Clears what the refused second Open left behind, so the 112 below must come from
        // writing.
        err = 0;
        // Which call fails depends on how much the layer holds back before it passes bytes down.
        // Close is skipped once the write has failed, so err and text still describe the first
        // failure.
        const bool ok = gz->PutStringA(testutil::Bytes(plain), err, text) && gz->Close(err, text);
        EXPECT_FALSE(ok);
        EXPECT_EQ(112u, err);
        EXPECT_EQ("disk full", T(text));
        // The sink was filled to its last byte: the part that still fitted was passed on and
        // nothing beyond it was counted.
        EXPECT_EQ(room, bytes.size());
    }
}

TEST(GzipStream, AdapterReportsTheEndOnceTheMemberEnded) {
    const std::string plain = SampleText(3000);
    CStringA data = testutil::Bytes(Compress(plain));
    CNerStreamPtr s;
    NerOpenStringReadStream(&data, s);
    DWORD err = 0;
    CStringW text;
    NER::NerGzState* st = s->GzOpen("rb", err, text);
    ASSERT_NE(nullptr, st) << T(text);
    // A state that has only been opened is not at its end, although its header has been read.
    EXPECT_FALSE(CNerStream::GzAtEnd(st));
    std::string got;
    BYTE buf[1000];
    int n;
    // A read may return less than the buffer holds, so only a result of 0 or below ends the loop;
    // the line after it makes sure that it was the end and not an error.
    while ((n = s->GzRead(st, buf, sizeof buf, err, text)) > 0)
        got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    EXPECT_EQ(0, n);
    EXPECT_TRUE(got == plain);
    EXPECT_TRUE(CNerStream::GzAtEnd(st));
    // Reading on after the end is allowed and keeps giving 0, with the end code and its text set.
    EXPECT_EQ(0, s->GzRead(st, buf, sizeof buf, err, text));
    EXPECT_EQ(NER::kNerStreamEnd, err);
    EXPECT_EQ("End of ZIP file", T(text));
    EXPECT_TRUE(s->GzClose(st, err, text)); // a reading state is only freed

    CStringA out;
    CNerStreamPtr w;
    NerOpenStringWriteStream(&out, w);
    NER::NerGzState* ws = w->GzOpen("wb5", err, text);
    ASSERT_NE(nullptr, ws);
    EXPECT_FALSE(CNerStream::GzAtEnd(ws)) << "a writing state is never at its end";
    // The state fixes the direction: one made for writing gives the same -2 as no state at all.
    EXPECT_EQ(-2, w->GzRead(ws, buf, sizeof buf, err, text));
    EXPECT_TRUE(w->GzClose(ws, err, text));
    // The size of an empty container, so the refused read neither wrote anything nor spoiled the
    // state for closing.
    EXPECT_EQ(20, out.GetLength());
}

// A read limit bounds what a small container may decode to: the bytes up to the limit come
// through, the rest fails before it is handed out, and the Tic readers refuse a count beyond
// what is left before they allocate for it.
TEST(GzipStream, AReadLimitBoundsTheDecodedBytes) {
    const std::string plain(300000, 'z');
    const std::string container = Compress(plain);
    ASSERT_LT(container.size(), 1000u) << "a container a small fraction of its data";
    // The first limit equals the size of the data and must not get in the way; one byte less must
    // already fail. The smallest lies far inside the first decoded block.
    for (uint64_t limit : {uint64_t(300000), uint64_t(299999), uint64_t(1000)}) {
        GzOver r(container);
        ASSERT_TRUE(r.opened) << T(r.errText);
        // The cast holds because GzOver puts no other kind of stream there.
        auto* gz = static_cast<CNerGzipStream*>(r.stream.Get());
        // Set after opening, which has read only the header, and before the first decoded byte is
        // asked for.
        gz->SetReadLimit(limit);
        EXPECT_EQ(gz->GetReadLimit(), limit);
        size_t got = 0;
        BYTE c = 0;
        while (gz->GetChar(c, r.err, r.errText))
            ++got;
        if (limit >= plain.size()) {
            EXPECT_EQ(got, plain.size());
            EXPECT_EQ(r.err, NER::kNerStreamEnd) << T(r.errText);
        } else {
            // An upper bound and not an exact count: the read may stop before the limit, but no
            // byte beyond it may come out.
            EXPECT_LE(got, limit);
            EXPECT_EQ(r.err, NER::kNerStreamErr);
            EXPECT_NE(T(r.errText).find("grows beyond"), std::string::npos) << T(r.errText);
        }
    }

    // The prefix announces 200000000 characters where 1000 follow.
    const std::string tic = Compress(":200000000:" + std::string(1000, 'a'));
    GzOver r(tic);
    ASSERT_TRUE(r.opened);
    // The limit is 64 times the container's size, which leaves it far below the announced count.
    // The refusal can therefore come from the count alone, before the characters are read.
    static_cast<CNerGzipStream*>(r.stream.Get())->SetReadLimit(64 * tic.size());
    CStringA value;
    EXPECT_FALSE(r.stream->GetTicStringA('N', value, r.err, r.errText));
    EXPECT_EQ(r.err, NER::kNerStreamErr);
    // Nothing of the string is handed out, not even the 1000 characters that are there.
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_NE(T(r.errText).find("bad string length 200000000"), std::string::npos) << T(r.errText);
}
