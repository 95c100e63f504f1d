// A bounded fuzz run of the image readers: valid ICO, BMP, PNG, JPEG and ANI bytes damaged in many
// deterministic ways (bytes changed, sizes and offsets set to extremes, the data cut short).
// Every reader must either read an image that fits its limits or refuse with a reason; under
// AddressSanitizer a read past the input fails the run.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/image_files.h"

namespace NER::gui::test {
namespace {

class Rng {
public:
    explicit Rng(uint64_t seed) : m_s(seed) {}
    uint32_t Next() {
        m_s ^= m_s << 13;
        m_s ^= m_s >> 7;
        m_s ^= m_s << 17;
        return static_cast<uint32_t>(m_s);
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }

private:
    uint64_t m_s;
};

std::vector<uint8_t> Mutate(const std::vector<uint8_t>& in, Rng& rng) {
    std::vector<uint8_t> b = in;
    static const uint32_t kExtremes[] = {0,      1,          0x7F,        0x80,       0xFF,
                                         0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    int edits = 1 + static_cast<int>(rng.Below(4));
    for (int e = 0; e < edits && !b.empty(); ++e) {
        switch (rng.Below(4)) {
        case 0: // one byte
            b[rng.Below(static_cast<uint32_t>(b.size()))] = static_cast<uint8_t>(rng.Next());
            break;
        case 1: { // a 32-bit field near the front, where the sizes and offsets are
            size_t at = rng.Below(static_cast<uint32_t>(std::min<size_t>(b.size(), 80)));
            uint32_t v = kExtremes[rng.Below(9)];
            for (int i = 0; i < 4 && at + i < b.size(); ++i)
                b[at + i] = static_cast<uint8_t>(v >> (8 * i));
            break;
        }
        case 2: // cut short
            b.resize(rng.Below(static_cast<uint32_t>(b.size())));
            break;
        default: // a 16-bit field set to an extreme
        {
            size_t at = rng.Below(static_cast<uint32_t>(std::min<size_t>(b.size(), 64)));
            uint32_t v = kExtremes[rng.Below(9)];
            for (int i = 0; i < 2 && at + i < b.size(); ++i)
                b[at + i] = static_cast<uint8_t>(v >> (8 * i));
            break;
        }
        }
    }
    return b;
}

// Reads the bytes every way the layer reads images; the counts of reads and refusals.
struct Outcome {
    int read = 0;
    int refused = 0;
};

void ReadAllWays(const std::vector<uint8_t>& bytes, Outcome& o) {
    // Each reader gets exactly the bytes: a copy of just that size, so an overread is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    const uint8_t* p = exact.get();
    std::string why;
    int type = 0;
    std::vector<IconFrame> frames;
    if (ReadIconDirectory(p, bytes.size(), false, type, frames, why)) {
        for (const IconFrame& f : frames) {
            ASSERT_LE(static_cast<uint64_t>(f.offset) + f.size, bytes.size());
            IconImage img;
            if (ReadIconImage(p + f.offset, f.size, img, why)) {
                ++o.read;
                ASSERT_LE(img.color.width, kMaxImageSide);
                ASSERT_EQ(static_cast<size_t>(img.color.width) * img.color.height, img.color.argb.size());
                ASSERT_EQ(img.color.argb.size(), img.mask.size());
            } else {
                ++o.refused;
                ASSERT_FALSE(why.empty());
            }
        }
    } else {
        ++o.refused;
        ASSERT_FALSE(why.empty());
    }
    DibImage dib;
    if (ReadBmpFile(p, bytes.size(), dib, why)) {
        ++o.read;
        ASSERT_EQ(static_cast<size_t>(dib.stride) * dib.height, dib.bits.size());
        NerImage img = DibToImage(dib);
        ASSERT_EQ(static_cast<size_t>(dib.width) * dib.height, img.argb.size());
    } else {
        ++o.refused;
    }
    NerImage png;
    if (ReadPng(p, bytes.size(), png, why)) {
        ++o.read;
        ASSERT_EQ(static_cast<size_t>(png.width) * png.height, png.argb.size());
    } else {
        ++o.refused;
        ASSERT_FALSE(why.empty());
    }
    NerImage jpeg;
    if (ReadJpeg(p, bytes.size(), jpeg, why)) {
        ++o.read;
        ASSERT_LE(jpeg.width, kMaxImageSide);
        ASSERT_EQ(static_cast<size_t>(jpeg.width) * jpeg.height, jpeg.argb.size());
    } else {
        ++o.refused;
        ASSERT_FALSE(why.empty());
    }
    AniCursor ani;
    if (ReadAniCursor(p, bytes.size(), ani, why)) {
        ++o.read;
        for (const AniCursor::Frame& f : ani.frames)
            ASSERT_LE(f.offset + f.size, bytes.size());
        for (const AniCursor::Step& s : ani.steps)
            ASSERT_LT(s.frame, ani.frames.size());
    } else {
        ++o.refused;
        ASSERT_FALSE(why.empty());
    }
    // Through the public calls too.
    if (HICON h = CreateIconFromResourceEx(p, static_cast<DWORD>(bytes.size()), TRUE, 0x00030000, 0, 0, 0))
        DestroyIcon(h);
}

TEST(GuiImageFuzz, DamagedImagesAreReadOrRefusedNeverOverread) {
    NerImage img;
    img.width = 12;
    img.height = 9;
    for (int i = 0; i < 12 * 9; ++i)
        img.argb.push_back(0xFF000000u | static_cast<uint32_t>(i * 0x010203));
    std::vector<uint8_t> png;
    ASSERT_TRUE(WritePng(img, png));
    const std::vector<std::vector<uint8_t>> seeds = {
        IconFile({{16, 32, 0x112233}, {32, 4, 0x445566}}),
        IconFile({{24, 32, 0x778899, true}}),
        IconFile({{16, 32, 0x010203}}, 2),
        BmpFile(7, 5, false, [](int x, int y) { return static_cast<uint32_t>(x * 30 + y); }),
        BmpFile(3, 4, true, [](int x, int) { return static_cast<uint32_t>(x) * 0x101010u; }),
        png,
        DibFrame({8, 4, 0xABCDEF}),
        JpegFile(16, 8, [](int x, int y) { return static_cast<uint32_t>(x * 0x100F00 + y * 0x0F); }),
        JpegFile(
            16, 8, [](int x, int) { return static_cast<uint32_t>(x) * 0x101010u; }, JpegKind::Grey, true),
        AniFile(
            {{IconFile({{16, 32, 0x010203}}, 2), IconFile({{16, 4, 0x040506}}, 2)}, {1, 0, 1}, {3, 4, 5}}),
    };
    Rng rng(0x6764693736ULL);
    Outcome o;
    const int kRounds = 600; // per seed: bounded, a few seconds under the sanitizers
    for (const auto& seed : seeds) {
        ReadAllWays(seed, o);
        for (int i = 0; i < kRounds; ++i) {
            ReadAllWays(Mutate(seed, rng), o);
            if (HasFatalFailure())
                return;
        }
    }
    // Both outcomes happen: the damage is real, and some of it is harmless.
    EXPECT_GT(o.read, 100);
    EXPECT_GT(o.refused, 1000);
}

} // namespace
} // namespace NER::gui::test
