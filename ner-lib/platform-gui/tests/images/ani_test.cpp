// Animated cursor files: the steps a file's sequence and rates give, each showing its frame's
// picture for its time, loaded as one cursor; damaged files are refused with a reason.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/image_files.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui::test {
namespace {

// Builds animated cursor files in memory, writes them to temporary files and loads them through
// the public call. Good files are checked step by step against the expected colour and time.
// Damaged ones go first to ReadAniCursor, which names the reason, and then through
// LoadCursorFromFileW, which must fail with ERROR_INVALID_DATA. The small builders nest: words and
// frames become chunks, Join strings chunks together, and Riff wraps the result in a form whose
// size can be made to lie.
const uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

// One 32x32 picture in a single colour; the 2 is the file type that marks a cursor instead of an
// icon.
std::vector<uint8_t> Cur(uint32_t colour) {
    return IconFile({{32, 32, colour}}, 2);
}

TEST(GuiAniCursor, TheStepsShowTheirFramesForTheirTimes) {
    struct Case {
        const char* what;
        AniSpec spec;
        std::vector<uint32_t> colours; // each step's picture, 0xRRGGBB
        std::vector<uint32_t> ms;
    };
    // Each spec lists the frames, the sequence, the rates and the header's rate. Rates count
    // jiffies of 1/60 second, so 6 gives 100 ms and 30 gives 500. An empty sequence plays the
    // frames in order, and empty rates fall back on the header's. In the second case the sequence
    // 2, 0, 2, 1 makes four steps out of three frames: blue, red, blue, green.
    const Case cases[] = {
        {"each frame once at the header's rate",
         {{Cur(kRed), Cur(kGreen)}, {}, {}, 6},
         {kRed, kGreen},
         {100, 100}},
        {"a sequence with a rate a step",
         {{Cur(kRed), Cur(kGreen), Cur(kBlue)}, {2, 0, 2, 1}, {3, 6, 12, 0}, 6},
         {kBlue, kRed, kBlue, kGreen},
         // A step of no time shows for one jiffy.
         {50, 100, 200, 17}},
        {"icon files as frames",
         {{IconFile({{32, 32, kBlue}}), IconFile({{16, 32, kRed}})}, {}, {}, 30},
         {kBlue, kRed},
         {500, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteTemp("steps.ani", AniFile(c.spec));
        HCURSOR cursor = LoadCursorFromFileW(Wide(path).c_str());
        // Removed before the cursor is examined, so everything checked below has to come from what
        // was loaded, not from the file.
        std::remove(path.c_str());
        ASSERT_NE(nullptr, cursor);
        ICONINFO ii{};
        ASSERT_TRUE(GetIconInfo(cursor, &ii));
        EXPECT_FALSE(ii.fIcon);
        // GetIconInfo hands out new bitmaps that the caller must delete.
        DeleteObject(ii.hbmColor);
        DeleteObject(ii.hbmMask);
        NerCursorImage image;
        ASSERT_TRUE(NerGuiCursorImage(cursor, image));
        // Fatal on a mismatch, because the loop indexes the expected lists by the image's own step
        // count.
        ASSERT_EQ(c.colours.size(), image.steps.size());
        for (size_t i = 0; i < image.steps.size(); ++i) {
            const NerCursorImage& step = image.steps[i];
            EXPECT_EQ(c.ms[i], step.delayMs) << "step " << i;
            // Every frame at the cursor size, the 16-pixel one too.
            ASSERT_EQ(32, step.width) << "step " << i;
            ASSERT_EQ(32u * 32u, step.argb.size());
            // The pixel at row 16, column 16, well inside the picture, with full alpha added to
            // the 0xRRGGBB value.
            EXPECT_EQ(0xFF000000u | c.colours[i], step.argb[16 * 32 + 16]) << "step " << i;
        }
        // The picture a display that shows only one gets is the first step's.
        EXPECT_EQ(image.steps[0].argb, image.argb);
        EXPECT_TRUE(DestroyCursor(cursor));
    }
}

// A header, rate or sequence chunk body of the counts given.
std::vector<uint8_t> Header(uint32_t frames, uint32_t steps, uint32_t flags) {
    // Nine 32-bit words, 36 bytes, the first of which states that size. In the flags, 1 says the
    // frames are icon or cursor files and 2 that a sequence chunk is present, so 3 means both.
    std::vector<uint8_t> h;
    Put32(h, 36);
    Put32(h, frames);
    Put32(h, steps);
    for (int i = 0; i < 4; ++i)
        Put32(h, 0);
    Put32(h, 6);
    Put32(h, flags);
    return h;
}
// The form size counts the four bytes of ACON and the chunks, but not the eight bytes before them.
// A sizeDelta of 2 claims two bytes that the file does not have.
std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks, int sizeDelta = 0) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    Put32(b, static_cast<uint32_t>(static_cast<int>(chunks.size()) + 4 + sizeDelta));
    b.insert(b.end(), {'A', 'C', 'O', 'N'});
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}
// A LIST chunk of type fram with n identical red cursors; n can differ from the count in the
// header, which is how a frame list comes up short.
std::vector<uint8_t> Frames(int n) {
    std::vector<uint8_t> list = {'f', 'r', 'a', 'm'};
    for (int i = 0; i < n; ++i)
        PutChunk(list, "icon", Cur(kRed));
    std::vector<uint8_t> b;
    PutChunk(b, "LIST", list);
    return b;
}
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> b;
    for (const auto& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b;
    PutChunk(b, id, data);
    return b;
}
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b;
    for (uint32_t w : words)
        Put32(b, w);
    return b;
}

TEST(GuiAniCursor, DamagedFilesAreRefusedWithAReason) {
    std::vector<uint8_t> chunkPastEnd = Riff(Join({Chunk("anih", Header(1, 1, 1)), Frames(1)}));
    chunkPastEnd[16] = 0xF0; // the header chunk's size, far beyond the file
    // Chunks that hold together around a frame that is no cursor file.
    std::vector<uint8_t> junkList = {'f', 'r', 'a', 'm'};
    // Twelve bytes that start as a cursor directory with one entry, type 2 and count 1, but end
    // six bytes into that 16-byte entry.
    PutChunk(junkList, "icon", Words({0x00020000, 1, 0xFFFFFFFF}));
    std::vector<uint8_t> damagedFrame = Riff(Join({Chunk("anih", Header(1, 1, 1)), Chunk("LIST", junkList)}));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason; // empty: the reader passes and the frame itself is refused
    };
    // Apart from its one fault each file is kept well formed, so that the expected reason is the
    // one reported. For example, the sequence 0, 2 has the right length for two steps, but two
    // frames only allow indexes 0 and 1; three steps over two frames without a sequence leave the
    // third step no frame.
    const Case cases[] = {
        {"no header", Riff(Frames(1)), "no anih"},
        {"a short header", Riff(Join({Chunk("anih", Words({36, 1})), Frames(1)})), "too short"},
        {"two headers",
         Riff(Join({Chunk("anih", Header(1, 1, 1)), Chunk("anih", Header(1, 1, 1)), Frames(1)})),
         "second anih"},
        {"fewer frames than counted", Riff(Join({Chunk("anih", Header(2, 2, 1)), Frames(1)})), "frame list"},
        {"no frames at all", Riff(Chunk("anih", Header(1, 1, 1))), "frame list"},
        {"raw bitmap frames", Riff(Join({Chunk("anih", Header(1, 1, 0)), Frames(1)})), "raw bitmap"},
        {"a step past the frames",
         Riff(Join({Chunk("anih", Header(2, 2, 3)), Chunk("seq ", Words({0, 2})), Frames(2)})), "not there"},
        {"a sequence announced and missing", Riff(Join({Chunk("anih", Header(2, 2, 3)), Frames(2)})),
         "missing"},
        {"a rate shorter than the steps",
         Riff(Join({Chunk("anih", Header(2, 2, 1)), Chunk("rate", Words({6})), Frames(2)})), "shorter"},
        {"steps without a sequence", Riff(Join({Chunk("anih", Header(2, 3, 1)), Frames(2)})), "step count"},
        {"too many steps", Riff(Join({Chunk("anih", Header(1, kMaxAniSteps + 1, 3)), Frames(1)})),
         "out of range"},
        {"a chunk past the end", chunkPastEnd, "past the end"},
        {"the form past the file", Riff(Join({Chunk("anih", Header(1, 1, 1)), Frames(1)}), 2),
         "past the end"},
        {"a frame that is no cursor", damagedFrame, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AniCursor ani;
        std::string why;
        const bool read = ReadAniCursor(c.bytes.data(), c.bytes.size(), ani, why);
        // The reader checks the chunks and not the pictures inside the frames, so the damaged
        // frame passes here and is refused only by the load below.
        if (*c.reason != 0) {
            EXPECT_FALSE(read);
            EXPECT_NE(std::string::npos, why.find(c.reason)) << why;
        } else {
            EXPECT_TRUE(read) << why;
        }
        const std::string path = WriteTemp("damaged.ani", c.bytes);
        // Cleared so that the error left by the previous case cannot satisfy the check.
        NerSetLastError(0);
        EXPECT_EQ(nullptr, LoadCursorFromFileW(Wide(path).c_str()));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA), NerGetLastError());
        std::remove(path.c_str());
    }
}

} // namespace
} // namespace NER::gui::test
