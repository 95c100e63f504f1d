/*
 * Builds PNG and APNG files byte by byte and checks what the decoder makes of them: pixels, delays
 * and the texts of its refusals. Load writes the bytes to a temporary file and runs ReadHeader,
 * then ReadChunks; Still, At and FrameError then draw through Frame. One decoder serves a whole
 * test, so a later load also depends on the decoder letting go of the file before. Animations run
 * on a clock set by hand, in the order SetClock, Load, StartAnimation, At. Broken structure or
 * compression is refused during Load, while a bad filter type or palette index is refused only
 * when a frame is drawn.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-file.h"
#include "portable/formats/ner-png.h"
#include "portable/tests/support/png_test_util.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

using namespace kr_png_test;

// --- decoding ------------------------------------------------------------------------------------

struct Decoded {
    // True with chunks false means that the header was accepted and a later chunk refused;
    // HeaderFailures and ChunkFailures tell the two stages apart by this.
    bool header = false;
    bool chunks = false;
    // Stays empty after a full success; otherwise holds the text of the step that failed.
    std::string error;
};

std::string Text(const CStringW& s) {
    return testutil::A(NerWideToUtf8(s));
}

class Png : public ::testing::Test {
protected:
    // The file object ends with this call, so every later GetFrame has to work from what the
    // decoder took in during ReadHeader and ReadChunks.
    Decoded Load(const Bytes& file) {
        Decoded d;
        // The counter gives each load its own file name, so a test can load many files without
        // writing over an earlier one.
        const std::string path = m_tmp.Path("p" + std::to_string(m_count++) + ".png");
        testutil::WriteAll(path, file);
        CNerBufferedFile f(4096);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(f.OpenRead(NerPathFromNative(path.c_str()), eErr, sErr)) << Text(sErr);
        d.header = m_png.ReadHeader(f, eErr, sErr);
        if (d.header)
            d.chunks = m_png.ReadChunks(f, eErr, sErr);
        // One check serves both steps: after a failed header, chunks is still false and sErr holds
        // the header's text.
        if (!d.chunks)
            d.error = Text(sErr);
        return d;
    }
    // The picture of the moment as 0xAARRGGBB values.
    bool Frame(std::vector<uint32_t>& pixels, int32_t& delay, std::string& error) {
        // Filled with 0xAB rather than zero, so a pixel the decoder leaves unwritten comes out as
        // 0xABABABAB and cannot pass for transparent black.
        std::vector<BYTE> buf(size_t(m_png.GetWidth()) * m_png.GetHeight() * 4, 0xAB);
        CStringW sErr;
        const bool ok = m_png.GetFrame(buf.data(), buf.size(), delay, sErr);
        error = Text(sErr);
        pixels.clear();
        // The bytes come as blue, green, red, alpha: 19 32 64 80 becomes 0x80643219. Writing the
        // bound as i + 3 < size also keeps an empty buffer from entering the loop, where size - 3
        // would wrap.
        for (size_t i = 0; i + 3 < buf.size(); i += 4)
            pixels.push_back(uint32_t(buf[i]) | uint32_t(buf[i + 1]) << 8 | uint32_t(buf[i + 2]) << 16 |
                             uint32_t(buf[i + 3]) << 24);
        // The pixels are filled in after a failure too, so only this result tells whether they
        // mean anything.
        return ok;
    }
    // For a picture with no animation running, which must report a delay of 0. Starting from 99
    // catches a decoder that leaves the delay untouched.
    std::vector<uint32_t> Still() {
        std::vector<uint32_t> pixels;
        int32_t delay = 99;
        std::string error;
        EXPECT_TRUE(Frame(pixels, delay, error)) << error;
        EXPECT_EQ(delay, 0);
        return pixels;
    }
    // Moves the clock before drawing, since the decoder picks the frame by the time. The expected
    // delay is that of the frame shown, or -1 once the plays are over.
    std::vector<uint32_t> At(uint32_t ms, int32_t expectedDelay) {
        s_now = ms;
        std::vector<uint32_t> pixels;
        int32_t delay = 99;
        std::string error;
        EXPECT_TRUE(Frame(pixels, delay, error)) << error;
        EXPECT_EQ(delay, expectedDelay) << "at " << ms << " ms";
        return pixels;
    }
    // Expects the drawing to fail and gives back its text; for files that load but cannot be
    // drawn.
    std::string FrameError() {
        std::vector<uint32_t> pixels;
        int32_t delay = 0;
        std::string error;
        EXPECT_FALSE(Frame(pixels, delay, error));
        return error;
    }
    // Static because SetClock is given a plain function with no object behind it, which is why the
    // time it returns is static as well.
    static uint32_t Clock() { return s_now; }

    testutil::TempFolder m_tmp{"kr-png"};
    int m_count = 0;
    CNerPngDecoder m_png;
    // Shared by all the tests of this fixture and not reset between them, so a test sets it before
    // StartAnimation.
    static uint32_t s_now;
};
uint32_t Png::s_now = 0;

using Pixels = std::vector<uint32_t>;

// With alpha, each colour is colour x alpha >> 8: 200, 100, 50 at alpha 128 give 100, 50, 25,
// which is 0x80643219. Samples of 16 bits count by their high byte alone, so c801 6402 3203 8004
// ends in the same pixel. Types without alpha keep their colours unscaled, so rgb 8 comes out
// exact.
TEST_F(Png, ColourTypesGivePremultipliedPixels) {
    struct Case {
        const char* name;
        int colour, depth;
        Bytes sample;
        uint32_t pixel;
    };
    const Case cases[] = {
        {"grey 8", 0, 8, Bytes("\x80", 1), 0xFF808080},
        {"grey 16", 0, 16, Bytes("\x12\x34", 2), 0xFF121212},
        {"rgb 8", 2, 8, Bytes("\x0a\x14\x1e", 3), 0xFF0A141E},
        {"rgb 16", 2, 16, Bytes("\x10\xff\x20\xff\x30\xff", 6), 0xFF102030},
        {"rgba 8", 6, 8, Rgba(200, 100, 50, 128), 0x80643219},
        {"rgba 8 opaque", 6, 8, Rgba(255, 255, 255, 255), 0xFFFEFEFE}, // colour x alpha >> 8
        {"rgba 8 clear", 6, 8, Rgba(255, 255, 255, 0), 0x00000000},
        {"rgba 16", 6, 16, Bytes("\xc8\x01\x64\x02\x32\x03\x80\x04", 8), 0x80643219},
    };
    for (const Case& c : cases) {
        // The sample stands twice in the row, so a wrong step from one pixel to the next spoils
        // the second pixel even where the first is right.
        const Decoded d = Load(kSig + Ihdr(2, 1, c.depth, c.colour) +
                               Chunk("IDAT", Zlib(Unfiltered({c.sample + c.sample}))) + kIend);
        ASSERT_TRUE(d.chunks) << c.name << ": " << d.error;
        EXPECT_EQ(Still(), (Pixels{c.pixel, c.pixel})) << c.name;
    }
}

TEST_F(Png, IndexedColoursTakeAlphaFromTheTransparencyBytes) {
    const Bytes palette("\xff\x00\x00\x00\xff\x00\x00\x00\xff", 9);
    // tRNS covers only the first entry: the others stay opaque.
    ASSERT_TRUE(Load(kSig + Ihdr(3, 1, 8, 3) + Chunk("PLTE", palette) + Chunk("tRNS", Bytes("\x80", 1)) +
                     Chunk("IDAT", Zlib(Unfiltered({Bytes("\x00\x01\x02", 3)}))) + kIend)
                    .chunks);
    // Palette colours are scaled differently from RGBA pixels: red 255 at alpha 128 gives 0x80
    // here, where colour x alpha >> 8 would give 0x7F, and opaque entries keep 0xFF instead of
    // dropping to 0xFE.
    EXPECT_EQ(Still(), (Pixels{0x80800000, 0xFF00FF00, 0xFF0000FF}));

    // Nine palette bytes make entries 0 to 2, so index 3 is the first one outside. The load still
    // succeeds because the indexes are looked at only when drawing.
    ASSERT_TRUE(Load(kSig + Ihdr(1, 1, 8, 3) + Chunk("PLTE", palette) +
                     Chunk("IDAT", Zlib(Unfiltered({Bytes("\x03", 1)}))) + kIend)
                    .chunks);
    EXPECT_EQ(FrameError(), "pixel value outside of palette range");

    // A palette that is missing altogether is already refused by ReadChunks, unlike the bad index
    // above.
    EXPECT_EQ(
        Load(kSig + Ihdr(1, 1, 8, 3) + Chunk("IDAT", Zlib(Unfiltered({Bytes("\x00", 1)}))) + kIend).error,
        "missing PLTE palette data for indexed colour");
    // Indexed pixels below 8 bits pass the header but are not drawn.
    ASSERT_TRUE(Load(kSig + Ihdr(8, 1, 1, 3) + Chunk("PLTE", palette) +
                     Chunk("IDAT", Zlib(Unfiltered({Bytes("\x00", 1)}))) + kIend)
                    .chunks);
    // Eight pixels of one bit fill exactly the one data byte given, so the row's length is right
    // and only the depth can be refused.
    EXPECT_EQ(FrameError(), "unsupported bit depth 1 in colour type 3");
}

// The encoder's side of the row filters, to check that the decoder undoes each of them.
Bytes Filtered(const std::vector<Bytes>& rows, const std::vector<int>& types, size_t bpp) {
    // Needs at least one row, and a filter type for each row. The predictions use the plain bytes,
    // as the decoder will have them again once it has undone the filter for the bytes before.
    Bytes out;
    Bytes prev(rows[0].size(), '\0');
    for (size_t y = 0; y < rows.size(); ++y) {
        const Bytes& r = rows[y];
        out.push_back(static_cast<char>(types[y]));
        for (size_t i = 0; i < r.size(); ++i) {
            // The neighbours are a to the left, b above and c above left, bpp bytes apart so that
            // red is compared with red. Left of the row's start they count as 0. The BYTE casts
            // keep values from 0x80 up from turning negative where char is signed.
            const int x = BYTE(r[i]), a = i >= bpp ? BYTE(r[i - bpp]) : 0, b = BYTE(prev[i]),
                      c = i >= bpp ? BYTE(prev[i - bpp]) : 0;
            int pred = 0;
            if (types[y] == 1)
                pred = a;
            else if (types[y] == 2)
                pred = b;
            else if (types[y] == 3)
                pred = (a + b) / 2;
            else if (types[y] == 4) {
                // Paeth takes the neighbour nearest to a + b - c, and ties go to a, then b, then
                // c. With a = 30, b = 15, c = 20 the estimate is 25 and the distances are 5, 10
                // and 5, so a wins over c. Another order for ties would no longer match the
                // decoder.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
            }
            // The difference wraps modulo 256: 5 predicted as 10 is stored as 251, and 251 + 10
            // wraps back to 5.
            out.push_back(static_cast<char>((x - pred) & 0xff));
        }
        // The plain row is kept, not the filtered one, for the next row's b and c.
        prev = r;
    }
    return out;
}

TEST_F(Png, RowFiltersAreUndone) {
    std::vector<Bytes> rows;
    Pixels expected;
    for (int y = 0; y < 5; ++y) {
        Bytes row;
        for (int x = 0; x < 3; ++x) {
            // The values change along both x and y and wrap past 255, so a neighbour taken from
            // the wrong place, or a sum not cut to a byte, changes the picture.
            const int r = (y * 71 + x * 13 + 200) & 0xff, g = (y * 29 + x * 97) & 0xff,
                      b = (x * y * 53 + 7) & 0xff;
            row += Bytes{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
            expected.push_back(0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
        }
        rows.push_back(row);
    }
    ASSERT_TRUE(
        Load(kSig + Ihdr(3, 5, 8, 2) + Chunk("IDAT", Zlib(Filtered(rows, {1, 2, 3, 4, 4}, 3))) + kIend)
            .chunks);
    EXPECT_EQ(Still(), expected);
    // Paeth and Average on the first row see a row of zeros above.
    ASSERT_TRUE(
        Load(kSig + Ihdr(3, 2, 8, 2) + Chunk("IDAT", Zlib(Filtered({rows[1], rows[2]}, {4, 3}, 3))) + kIend)
            .chunks);
    // Three pixels to a row, so rows 1 and 2 are the expected pixels 3 to 8.
    EXPECT_EQ(Still(), Pixels(expected.begin() + 3, expected.begin() + 9));

    Bytes bad = Unfiltered({rows[0]});
    // Byte 0 is the filter type of the first row, and 5 is the first value past the known types 0
    // to 4.
    bad[0] = 5;
    ASSERT_TRUE(Load(kSig + Ihdr(3, 1, 8, 2) + Chunk("IDAT", Zlib(bad)) + kIend).chunks);
    EXPECT_EQ(FrameError(), "unsupported filter type 5");
}

TEST_F(Png, HeaderFailures) {
    struct Case {
        Bytes file;
        const char* error;
    };
    // The length is one more than the allowed 2^31 - 1. No data follows, because the length has to
    // be refused before any is read.
    Bytes longIhdr;
    Put32(longIhdr, 0x80000000u);
    longIhdr += "IHDR";
    // Literals with zero bytes carry their size, as they would otherwise end at the first zero.
    // The cuts of Ihdr count from its length field: 12 bytes are length, type and 4 of the 13 data
    // bytes, and 23 are all 21 bytes up to the CRC and half of the CRC.
    const Case cases[] = {
        {Bytes("\x89PNG\r\n\x1a", 7), "unexpected eof in signature"},
        {Bytes(), "unexpected eof in signature"},
        {Bytes("\x89PNG\r\n\x1a\x0b", 8) + Ihdr(1, 1, 8, 0), "not a PNG"},
        {Bytes("GIF89a\0\0", 8), "not a PNG"},
        {kSig + longIhdr, "header chunk length exceeds 2^31 - 1"},
        {kSig + Chunk("IHDX", Bytes(13, '\1')), "bad header chunk type"},
        {kSig + Chunk("IHDR", Bytes(12, '\1')), "header too small"},
        {kSig + Ihdr(0, 1, 8, 0), "zero image width"},
        {kSig + Ihdr(1, 0, 8, 0), "zero image height"},
        {kSig + Ihdr(1, 1, 0, 0), "zero bit depth"},
        {kSig + Ihdr(1, 1, 4, 2), "bad bit depth 4 for colour type 2"},
        {kSig + Ihdr(1, 1, 16, 3), "bad bit depth 16 for colour type 3"},
        {kSig + Ihdr(1, 1, 3, 0), "bad bit depth 3 for colour type 0"},
        {kSig + Ihdr(1, 1, 8, 5), "bad colour type 5"},
        {kSig + Ihdr(1, 1, 8, 0, 0, 1), "unknown compression method 1"},
        {kSig + Ihdr(1, 1, 8, 0, 0, 0, 2), "unknown filter method 2"},
        {kSig + Bytes("\0\0\0\x0dIH", 6), "in header chunk type: unexpected eof reading chunk type"},
        {kSig + Bytes("\0\0", 2), "in header chunk length: unexpected eof"},
        {kSig + Ihdr(1, 1, 8, 0).substr(0, 12), "in header data: unexpected eof in chunk data"},
        {kSig + Ihdr(1, 1, 8, 0).substr(0, 23), "reading chunk CRC field: unexpected eof"},
    };
    for (const Case& c : cases) {
        const Decoded d = Load(c.file);
        EXPECT_FALSE(d.header) << c.error;
        EXPECT_EQ(d.error, c.error);
    }
}

TEST_F(Png, ChunkFailures) {
    const Bytes grey = Chunk("IDAT", Zlib(Unfiltered({Bytes(2, '\x40')})));
    // A valid grey header of 2 x 1, so that the fault of a case built on it lies in the chunks
    // after it.
    const Bytes head = kSig + Ihdr(2, 1, 8, 0);
    const Bytes frame = Zlib(Unfiltered({Bytes(2, '\x40')}));
    Bytes hugeLength;
    Put32(hugeLength, 0x80000000u);
    hugeLength += "tEXt";
    Bytes shortFcTL("\0\0\0\0", 4);
    struct Case {
        const char* name;
        Bytes file;
        const char* error;
    };
    // Fctl takes sequence number, width, height, x and y offset, delay numerator and denominator,
    // dispose and blend. fcTL and fdAT share one count, so after fcTL 0 the next of either must be
    // 1. In "fcTL wraps" the offset 0xffffffff plus width 2 is 1 in 32 bits, which would seem to
    // fit the width of 2; it prints as -1 because the texts show signed numbers. zlib's -3 is a
    // data error, and -5 means that the input ran out.
    const Case cases[] = {
        {"grey with alpha", kSig + Ihdr(1, 1, 8, 4) + grey + kIend, "unsupported colour type 4"},
        {"interlaced", kSig + Ihdr(1, 1, 8, 0, 1) + grey + kIend, "interlaced images not supported"},
        {"too large", kSig + Ihdr(65536, 32768, 8, 0) + kIend, "image too large (65536 x 32768 pixels)"},
        {"rows too large", kSig + Ihdr(30000, 30000, 16, 6) + kIend,
         "image too large (30000 x 30000 pixels)"},
        {"chunk length", head + hugeLength, "chunk length exceeds 2^31 - 1"},
        {"PLTE size", kSig + Ihdr(1, 1, 8, 3) + Chunk("PLTE", Bytes(4, '\0')) + kIend,
         "bad PLTE size (not divisible by 3) 4"},
        {"acTL after IDAT", head + grey + Actl(1, 0) + kIend, "bad APNG data: acTL chunk after IDAT?"},
        {"second acTL", head + Actl(1, 0) + Actl(1, 0) + kIend, "bad APNG data: acTL chunk after IDAT?"},
        {"acTL size", head + Chunk("acTL", Bytes(7, '\0')) + kIend, "invalid acTL chunk size 7 (expected 8)"},
        {"acTL no frames", head + Actl(0, 0) + kIend, "bad acTL num_frames 0"},
        {"acTL too many frames", head + Actl(0x80000000u, 0) + kIend, "bad acTL num_frames -2147483648"},
        {"fcTL without acTL", head + Fctl(0, 2, 1, 0, 0, 1, 10, 0, 0) + kIend,
         "missing acTL chunk, but have fcTL"},
        {"fcTL size", head + Actl(1, 0) + Chunk("fcTL", Bytes(25, '\0')) + kIend, "bad fcTL chunk size 25"},
        {"fcTL wide", head + Actl(1, 0) + Fctl(0, 2, 1, 1, 0, 1, 10, 0, 0) + kIend,
         "bad fcTL: outside of header image width (xoffset=1,width=2)"},
        {"fcTL wraps", head + Actl(1, 0) + Fctl(0, 2, 1, 0xffffffffu, 0, 1, 10, 0, 0) + kIend,
         "bad fcTL: outside of header image width (xoffset=-1,width=2)"},
        {"fcTL tall", head + Actl(1, 0) + Fctl(0, 2, 1, 0, 1, 1, 10, 0, 0) + kIend,
         "bad fcTL: outside of header image width (yoffset=1,height=1)"},
        // Each with the data such a frame would have (a filter byte per row, or no row), so
        // only the empty rectangle can refuse it.
        {"fcTL zero width",
         head + Actl(2, 0) + Fctl(0, 2, 1, 0, 0, 1, 10, 0, 0) + grey + Fctl(1, 0, 1, 0, 0, 1, 10, 0, 0) +
             Fdat(2, Zlib(Unfiltered({Bytes()}))) + kIend,
         "bad fcTL: zero frame width"},
        {"fcTL zero height",
         head + Actl(2, 0) + Fctl(0, 2, 1, 0, 0, 1, 10, 0, 0) + grey + Fctl(1, 2, 0, 0, 0, 1, 10, 0, 0) +
             Fdat(2, Zlib("")) + kIend,
         "bad fcTL: zero frame height"},
        {"dispose", head + Actl(1, 0) + Fctl(0, 2, 1, 0, 0, 1, 10, 3, 0) + kIend,
         "unrecognized dispose_op value 3 in fcTL"},
        {"blend", head + Actl(1, 0) + Fctl(0, 2, 1, 0, 0, 1, 10, 0, 7) + kIend,
         "unrecognized blend_op value 7 in fcTL"},
        {"first fcTL", head + Actl(1, 0) + Fctl(1, 2, 1, 0, 0, 1, 10, 0, 0) + kIend,
         "first fcTL out of sequence: 1"},
        {"later fcTL",
         head + Actl(2, 0) + Fctl(0, 2, 1, 0, 0, 1, 10, 0, 0) + grey + Fctl(2, 2, 1, 0, 0, 1, 10, 0, 0) +
             kIend,
         "fcTL out of sequence: expected 1, got 2"},
        {"more frames than announced",
         head + Actl(1, 0) + Fctl(0, 2, 1, 0, 0, 1, 10, 0, 0) + grey + Fctl(1, 2, 1, 0, 0, 1, 10, 0, 0) +
             kIend,
         "bad APNG data: more fcTL chunks than acTL num_frames 1"},
        {"fdAT short", head + Actl(1, 0) + Chunk("fdAT", Bytes(3, '\0')) + kIend,
         "invalid fdAT chunk, less than 4 bytes"},
        {"fdAT first", head + Actl(1, 0) + Fdat(0, frame) + kIend, "missing fcTL before fdAT"},
        {"fdAT sequence", head + Actl(1, 0) + Fctl(0, 2, 1, 0, 0, 1, 10, 0, 0) + Fdat(3, frame) + kIend,
         "fdAT out of sequence: expected 1, got 3"},
        {"bad zlib", head + Chunk("IDAT", "not zlib data") + kIend, "zlib error -3"},
        {"truncated zlib", head + Chunk("IDAT", frame.substr(0, 3)) + kIend, "zlib error -5"},
        {"frame without data", head + Actl(2, 0) + Fctl(0, 2, 1, 0, 0, 1, 10, 0, 0) + grey + kIend,
         "zlib error -5"},
        {"cut in unknown chunk", head + Chunk("tEXt", "comment").substr(0, 10),
         "skipping type tEXt chunk: unexpected eof in chunk data"},
        {"cut in IDAT", head + grey.substr(0, 10), "reading IDAT chunk: unexpected eof in chunk data"},
        {"cut in type", head + grey.substr(0, 6), "reading chunk type: unexpected eof reading chunk type"},
        {"no IEND", head + grey, "reading chunk length: unexpected eof"},
    };
    for (const Case& c : cases) {
        const Decoded d = Load(c.file);
        // The header has to pass even for colour type 4, interlacing and the huge sizes: those are
        // well formed, and it is ReadChunks that refuses them.
        EXPECT_TRUE(d.header) << c.name;
        EXPECT_FALSE(d.chunks) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
    }
}

TEST_F(Png, WrongCrcsAndUnknownChunksAreAccepted) {
    // The IDAT gets the same false as the skipped tEXt, so the pixels themselves also come from a
    // chunk with a wrong CRC.
    const Bytes file = kSig + Ihdr(1, 1, 8, 0) + Chunk("tEXt", "Title\0x", false) +
                       Chunk("IDAT", Zlib(Unfiltered({Bytes("\x33", 1)})), false) + kIend;
    const Decoded d = Load(file);
    ASSERT_TRUE(d.chunks) << d.error;
    EXPECT_EQ(Still(), (Pixels{0xFF333333}));
}

TEST_F(Png, AnIncompleteFrameIsRefused) {
    // The hook is set for the whole program, not for one decoder, so it is taken off again at the
    // end of the test.
    NerSetAssertHook([](const char*, int, int, const char16_t*, int) { return 1; });
    ASSERT_TRUE(
        Load(kSig + Ihdr(2, 2, 8, 2) + Chunk("IDAT", Zlib(Unfiltered({Bytes(6, '\1')}))) + kIend).chunks);
    // A row takes a filter byte and 2 x 3 colour bytes, 7 in all, so two rows need 14 and the
    // single row given has 7.
    EXPECT_EQ(FrameError(), "incomplete frame, expected 14 got 7");
    NerSetAssertHook(nullptr);
}

TEST_F(Png, ANewFileResetsTheDecoder) {
    EXPECT_FALSE(Load(Bytes("junkjunk", 8)).header);
    EXPECT_EQ(FrameError(), "have nothing to display");
    ASSERT_TRUE(
        Load(kSig + Ihdr(1, 1, 8, 0) + Chunk("IDAT", Zlib(Unfiltered({Bytes("\x10", 1)}))) + kIend).chunks);
    EXPECT_EQ(Still(), (Pixels{0xFF101010}));
    // A file without any IDAT loads, yet there is nothing to draw; the grey pixel of the load
    // before must not show through.
    ASSERT_TRUE(Load(kSig + Ihdr(1, 1, 8, 0) + kIend).chunks);
    EXPECT_EQ(FrameError(), "have nothing to display");
    // Too small a buffer is refused, not overrun.
    ASSERT_TRUE(Load(kSig + Ihdr(2, 2, 8, 0) +
                     Chunk("IDAT", Zlib(Unfiltered({Bytes(2, '\0'), Bytes(2, '\0')}))) + kIend)
                    .chunks);
    // The 2 x 2 picture needs 16 bytes at four per pixel, so this is one byte short.
    std::vector<BYTE> small(15);
    int32_t delay = 0;
    CStringW sErr;
    EXPECT_FALSE(m_png.GetFrame(small.data(), small.size(), delay, sErr));
}

// Three frames of one pixel each in 1x1 grey: 0x10, 0x20, 0x30.
Bytes GreyFrame(int v) {
    // One row of one byte: a filter byte and the grey value, compressed.
    return Zlib(Unfiltered({Bytes(1, static_cast<char>(v))}));
}

TEST_F(Png, FrameTimingFollowsTheDelays) {
    // The clock is set before the load, so the reset for a new file must leave it in place.
    m_png.SetClock(Clock);
    // The fcTL before IDAT makes the IDAT image frame 1.
    const Bytes file = kSig + Ihdr(1, 1, 8, 0) + Actl(3, 0) + Fctl(0, 1, 1, 0, 0, 0, 100, 0, 0) +
                       Chunk("IDAT", GreyFrame(0x10)) + Fctl(1, 1, 1, 0, 0, 3, 0, 0, 0) +
                       Fdat(2, GreyFrame(0x20)) + Fctl(3, 1, 1, 0, 0, 1, 3, 0, 0) + Fdat(4, GreyFrame(0x30)) +
                       kIend;
    // The Load in the message runs only if the assertion fails, to fetch the error text.
    ASSERT_TRUE(Load(file).chunks) << Load(file).error;
    EXPECT_EQ(m_png.GetFrameCount(), 3u);
    EXPECT_EQ(m_png.GetTotalDelay(), 50u + 30u + 333u) << "numerator 0: 50 ms; 3/0: 30 ms; 1/3: 333 ms";
    // Without animation the still picture is frame 1.
    EXPECT_EQ(Still(), (Pixels{0xFF101010}));

    // Starting at 1000 rather than 0 shows that frames are timed from StartAnimation, not from the
    // clock's zero.
    s_now = 1000;
    m_png.StartAnimation();
    EXPECT_EQ(At(1000, 50), (Pixels{0xFF101010}));
    EXPECT_EQ(At(1050, 50), (Pixels{0xFF101010})) << "frame 1 covers its whole delay";
    EXPECT_EQ(At(1051, 30), (Pixels{0xFF202020}));
    // 100 ms after the start is past frames 1 and 2, which end at 50 + 30 = 80, so frame 3 is
    // shown.
    EXPECT_EQ(At(1100, 333), (Pixels{0xFF303030}));
    EXPECT_EQ(At(1000 + 413 + 60, 30), (Pixels{0xFF202020})) << "the second loop";
    // The clock goes back by 50 ms here, from 60 to 10 ms into the second loop, and the decoder
    // has to return to frame 1 instead of only moving forward.
    EXPECT_EQ(At(1000 + 413 + 10, 50), (Pixels{0xFF101010})) << "and back";
    m_png.StopAnimation();
    EXPECT_EQ(Still(), (Pixels{0xFF101010}));
}

TEST_F(Png, TheLastFrameStaysAfterThePlays) {
    m_png.SetClock(Clock);
    // Two plays of two frames, each 1/2 s long, end 2000 ms after the start.
    const Bytes file = kSig + Ihdr(1, 1, 8, 0) + Actl(2, 2) + Fctl(0, 1, 1, 0, 0, 1, 2, 0, 0) +
                       Chunk("IDAT", GreyFrame(0x10)) + Fctl(1, 1, 1, 0, 0, 1, 2, 0, 0) +
                       Fdat(2, GreyFrame(0x20)) + kIend;
    ASSERT_TRUE(Load(file).chunks);
    EXPECT_EQ(m_png.GetTotalDelay(), 1000u);
    s_now = 0;
    m_png.StartAnimation();
    // 1700 is 700 ms into the second play, past frame 1's 500. At 2500 both plays are over: the
    // last frame stays, and the delay of -1 says that no other follows.
    EXPECT_EQ(At(1700, 500), (Pixels{0xFF202020}));
    EXPECT_EQ(At(2500, -1), (Pixels{0xFF202020}));
}

TEST_F(Png, ADefaultImageBeforeTheFirstFcTLStaysOutOfTheAnimation) {
    m_png.SetClock(Clock);
    // The IDAT comes before any fcTL, so it is not one of the two frames acTL announces, and the
    // sequence count starts only at the fcTL after it. It is shown just while no animation runs.
    const Bytes file = kSig + Ihdr(1, 1, 8, 0) + Actl(2, 0) + Chunk("IDAT", GreyFrame(0x77)) +
                       Fctl(0, 1, 1, 0, 0, 1, 10, 0, 0) + Fdat(1, GreyFrame(0x10)) +
                       Fctl(2, 1, 1, 0, 0, 1, 10, 0, 0) + Fdat(3, GreyFrame(0x20)) + kIend;
    ASSERT_TRUE(Load(file).chunks) << Load(file).error;
    EXPECT_EQ(Still(), (Pixels{0xFF777777}));
    s_now = 0;
    m_png.StartAnimation();
    EXPECT_EQ(At(0, 100), (Pixels{0xFF101010}));
    EXPECT_EQ(At(150, 100), (Pixels{0xFF202020}));
    // The loop lasts 200 ms without the default image, so 250 is 50 ms into the second loop and
    // shows frame 1, not 0x77.
    EXPECT_EQ(At(250, 100), (Pixels{0xFF101010}));
}

TEST_F(Png, DisposeAndBlendCompose) {
    m_png.SetClock(Clock);
    // 2x1 canvas. Frame 1: opaque red everywhere. Frame 2: half-transparent blue over the right
    // pixel, restored afterwards. Frame 3: opaque green on the left pixel, cleared afterwards.
    // Frame 4: opaque green on the right pixel.
    const Bytes file = kSig + Ihdr(2, 1, 8, 6) + Actl(4, 0) + Fctl(0, 2, 1, 0, 0, 1, 10, 0, 0) +
                       Chunk("IDAT", Zlib(Unfiltered({Rgba(255, 0, 0, 255) + Rgba(255, 0, 0, 255)}))) +
                       Fctl(1, 1, 1, 1, 0, 1, 10, 2, 1) + Fdat(2, Zlib(Unfiltered({Rgba(0, 0, 255, 128)}))) +
                       Fctl(3, 1, 1, 0, 0, 1, 10, 1, 0) + Fdat(4, Zlib(Unfiltered({Rgba(0, 255, 0, 255)}))) +
                       Fctl(5, 1, 1, 1, 0, 1, 10, 0, 0) + Fdat(6, Zlib(Unfiltered({Rgba(0, 255, 0, 255)}))) +
                       kIend;
    ASSERT_TRUE(Load(file).chunks) << Load(file).error;
    // Four frames of 100 ms make a loop of 400, so 450 is 50 ms into the second loop and 650 is
    // 250 ms into it, in frame 3.
    s_now = 0;
    m_png.StartAnimation();
    const uint32_t red = 0xFFFE0000, green = 0xFF00FE00; // blend op 0: colour x alpha >> 8
    EXPECT_EQ(At(0, 100), (Pixels{red, red}));
    // Over: ((255 - 128) x 254 + 128 x 0) / 255 = 126 red, 128 x 255 / 255 = 128 blue, alpha 255.
    EXPECT_EQ(At(150, 100), (Pixels{red, 0xFF7E0080}));
    // Frame 2's region is restored before frame 3 draws the left pixel.
    EXPECT_EQ(At(250, 100), (Pixels{green, red}));
    // Frame 3's region is cleared to transparent black before frame 4.
    EXPECT_EQ(At(350, 100), (Pixels{0x00000000, green}));
    // A new loop draws frame 1 over the canvas as it stands.
    EXPECT_EQ(At(450, 100), (Pixels{red, red}));
    // Skipping ahead composes the frames in between: frame 2 over red, restored, then frame 3.
    EXPECT_EQ(At(650, 100), (Pixels{green, red}));
}

TEST_F(Png, EveryCutOrFlippedByteFailsCleanly) {
    m_png.SetClock(Clock);
    // A small file that still uses palette, transparency, animation control, a second frame at an
    // offset, restore and blending, so the damage below reaches each of these paths.
    const Bytes file = kSig + Ihdr(2, 2, 8, 3) + Chunk("PLTE", Bytes("\x10\x20\x30\x40\x50\x60", 6)) +
                       Chunk("tRNS", Bytes("\x80", 1)) + Actl(2, 0) + Fctl(0, 2, 2, 0, 0, 1, 10, 0, 0) +
                       Chunk("IDAT", Zlib(Unfiltered({Bytes("\0\1", 2), Bytes("\1\0", 2)}))) +
                       Fctl(1, 1, 1, 1, 1, 1, 10, 2, 1) + Fdat(2, Zlib(Unfiltered({Bytes("\1", 1)}))) + kIend;
    // The undamaged file has to load first, or the failures below would prove nothing.
    ASSERT_TRUE(Load(file).chunks);
    // IEND is the last thing read: cuts inside its CRC still decode.
    for (size_t cut = 0; cut < file.size() - 4; ++cut) {
        const Decoded d = Load(file.substr(0, cut));
        EXPECT_FALSE(d.chunks) << "cut at " << cut;
        EXPECT_FALSE(d.error.empty()) << "cut at " << cut;
    }
    // A flipped byte either fails with a text or decodes to something drawable; the sanitizers
    // watch every access.
    NerSetAssertHook([](const char*, int, int, const char16_t*, int) { return 1; });
    // Starts after the 8 signature bytes. The masks flip the lowest bit, the highest bit and all
    // bits; the highest bit in the first byte of a chunk length, for one, takes it past 2^31 - 1.
    for (size_t i = 8; i < file.size(); ++i) {
        for (int mask : {0x01, 0x80, 0xff}) {
            Bytes bad = file;
            bad[i] = static_cast<char>(bad[i] ^ mask);
            const Decoded d = Load(bad);
            if (!d.chunks) {
                EXPECT_FALSE(d.error.empty()) << "byte " << i;
                continue;
            }
            // A flip in the header can make a canvas of many megabytes: decoding it proved the
            // point, drawing it would only load the shared machine.
            if (uint64_t(m_png.GetWidth()) * m_png.GetHeight() > 4096)
                continue;
            std::vector<uint32_t> pixels;
            int32_t delay = 0;
            std::string error;
            // The result is not checked, since a damaged file may be drawn or refused. Still and
            // At would not do here, as they expect success.
            Frame(pixels, delay, error);
            s_now = 0;
            m_png.StartAnimation();
            for (uint32_t ms : {0u, 15u, 30u})
                s_now = ms, Frame(pixels, delay, error);
        }
    }
    NerSetAssertHook(nullptr);
}

} // namespace
