// The decoder against files written by an independent encoder (a Python script using only zlib
// and struct), so that a shared misreading of the format in the decoder and in the tests' own
// encoder cannot hide.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "portable/system/ner-file.h"
#include "portable/formats/ner-png.h"
#include "portable/system/ner-utf8.h"
#include "portable/tests/support/test_util.h"

namespace {

// From the source folder the build names: __FILE__ is relative where the compiler ran through
// ccache with a base folder.
std::string ScriptPath() {
    return std::string(KR_SOURCE_ROOT) + "/ner-lib/portable/tests/formats/data/png_reference.py";
}

uint32_t s_now = 0;
uint32_t Clock() {
    return s_now;
}

class PngReference : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string command = "python3 '" + ScriptPath() + "' '" + m_tmp.Path() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    void Load(const char* name) {
        CNerBufferedFile f(4096);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(f.OpenRead(m_tmp.W(name), eErr, sErr));
        ASSERT_TRUE(m_png.ReadHeader(f, eErr, sErr)) << testutil::A(NerWideToUtf8(sErr));
        ASSERT_TRUE(m_png.ReadChunks(f, eErr, sErr)) << testutil::A(NerWideToUtf8(sErr));
    }
    // Pixels as 0xAARRGGBB from the decoder's blue, green, red, alpha bytes.
    std::vector<uint32_t> Frame(int32_t expectedDelay) {
        std::vector<BYTE> buf(size_t(m_png.GetWidth()) * m_png.GetHeight() * 4);
        int32_t delay = 12345;
        CStringW sErr;
        EXPECT_TRUE(m_png.GetFrame(buf.data(), buf.size(), delay, sErr)) << testutil::A(NerWideToUtf8(sErr));
        EXPECT_EQ(delay, expectedDelay) << "at " << s_now << " ms";
        std::vector<uint32_t> pixels;
        for (size_t i = 0; i + 3 < buf.size(); i += 4)
            pixels.push_back(uint32_t(buf[i]) | uint32_t(buf[i + 1]) << 8 | uint32_t(buf[i + 2]) << 16 |
                             uint32_t(buf[i + 3]) << 24);
        return pixels;
    }

    testutil::TempFolder m_tmp{"kr-pngref"};
    CNerPngDecoder m_png;
};

// Premultiplied as the decoder specifies it: colour * alpha >> 8 for 8-bit channels.
constexpr uint32_t Premultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return a << 24 | ((r * a) >> 8) << 16 | ((g * a) >> 8) << 8 | ((b * a) >> 8);
}

TEST_F(PngReference, RgbaStillGivesPremultipliedPixels) {
    Load("still.png");
    EXPECT_EQ(m_png.GetWidth(), 3u);
    EXPECT_EQ(m_png.GetHeight(), 2u);
    EXPECT_EQ(m_png.GetFrameCount(), 0u);
    const std::vector<uint32_t> expected = {
        Premultiplied(255, 0, 0, 255),    Premultiplied(0, 255, 0, 128),     Premultiplied(0, 0, 255, 0),
        Premultiplied(200, 100, 50, 128), Premultiplied(255, 255, 255, 255), Premultiplied(10, 20, 30, 40),
    };
    EXPECT_EQ(Frame(0), expected);
    EXPECT_EQ(expected[0], 0xFFFE0000u) << "opaque red loses one step to the >> 8";
}

TEST_F(PngReference, SixteenBitGreyUsesTheHighBytes) {
    Load("grey16.png");
    EXPECT_EQ(Frame(0), (std::vector<uint32_t>{0xFF121212u, 0xFFABABABu}));
}

TEST_F(PngReference, AnimationFramesAndTheirTiming) {
    Load("anim.png");
    m_png.SetClock(Clock);
    ASSERT_EQ(m_png.GetFrameCount(), 3u);
    EXPECT_EQ(m_png.GetPlayCount(), 0u);
    EXPECT_EQ(m_png.GetTotalDelay(), 100u + 250u + 333u);
    const uint32_t first[] = {0xFF0A141Eu, 0xFF28323Cu};
    const uint32_t blended[] = {0xFF0A141Eu, 0xFF5A5046u}; // frame 2 covers the right pixel only
    const uint32_t third[] = {0xFF010203u, 0xFF040506u};
    s_now = 5000;
    m_png.StartAnimation();
    EXPECT_EQ(Frame(100), (std::vector<uint32_t>(std::begin(first), std::end(first))));
    s_now = 5101;
    EXPECT_EQ(Frame(250), (std::vector<uint32_t>(std::begin(blended), std::end(blended))));
    s_now = 5351;
    EXPECT_EQ(Frame(333), (std::vector<uint32_t>(std::begin(third), std::end(third))));
    s_now = 5000 + 683 + 1; // plays 0: the animation loops
    EXPECT_EQ(Frame(100), (std::vector<uint32_t>(std::begin(first), std::end(first))));
}

} // namespace
