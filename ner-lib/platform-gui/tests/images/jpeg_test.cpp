// JPEG pictures: colour, grey and Adobe CMYK files, baseline and progressive, read through the
// OLE picture call into the colours they were written with; a size past the layer's limit and
// a file of endless scans are refused, and damaged files never read past their bytes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/image_files.h"

namespace NER::gui::test {
namespace {

// Orange on the left half, blue on the right, each half 16 pixels wide so that even the
// coder's halved colour planes keep one colour a block.
uint32_t Halves(int x, int) {
    return x < 16 ? 0xFF8000u : 0x0040FFu;
}

bool Near(COLORREF got, COLORREF want, int tolerance) {
    for (int shift : {0, 8, 16}) {
        int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance)
            return false;
    }
    return true;
}

TEST(GuiJpeg, PicturesReadInTheColoursTheyWereWrittenWith) {
    struct Case {
        const char* what;
        JpegKind kind;
        bool progressive;
        COLORREF left, right; // what the halves come back as
    };
    const Case cases[] = {
        {"colour, baseline", JpegKind::Colour, false, RGB(255, 128, 0), RGB(0, 64, 255)},
        {"colour, progressive", JpegKind::Colour, true, RGB(255, 128, 0), RGB(0, 64, 255)},
        // Grey was written from the green channel.
        {"grey", JpegKind::Grey, false, RGB(128, 128, 128), RGB(64, 64, 64)},
        {"Adobe CMYK", JpegKind::AdobeCmyk, false, RGB(255, 128, 0), RGB(0, 64, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = JpegFile(32, 16, Halves, c.kind, c.progressive);
        NerImage img;
        std::string why;
        ASSERT_TRUE(ReadJpeg(bytes.data(), bytes.size(), img, why)) << why;
        EXPECT_EQ(32, img.width);
        EXPECT_EQ(16, img.height);
        EXPECT_FALSE(img.hasAlpha);
        HRESULT hr = E_FAIL;
        IPicture* pic = LoadPictureBytes(bytes, hr);
        ASSERT_NE(nullptr, pic) << std::hex << hr;
        SHORT type = 0;
        pic->get_Type(&type);
        EXPECT_EQ(PICTYPE_BITMAP, type);
        OLE_XSIZE_HIMETRIC w = 0;
        OLE_YSIZE_HIMETRIC h = 0;
        pic->get_Width(&w);
        pic->get_Height(&h);
        EXPECT_EQ((32 * 2540 + 48) / 96, w);
        DWORD attrs = 1;
        pic->get_Attributes(&attrs);
        EXPECT_EQ(0u, attrs) << "a JPEG is opaque";
        CanvasDc canvas(32, 16, RGB(0, 255, 0));
        ASSERT_EQ(S_OK, pic->Render(canvas.Dc(), 0, 0, 32, 16, 0, h, w, -h, nullptr));
        EXPECT_TRUE(Near(canvas.Color(5, 8), c.left, 8)) << std::hex << canvas.Color(5, 8);
        EXPECT_TRUE(Near(canvas.Color(26, 8), c.right, 8)) << std::hex << canvas.Color(26, 8);
        pic->Release();
    }
}

// The offset of the first start-of-frame marker's height field.
size_t FrameSizeAt(const std::vector<uint8_t>& b) {
    for (size_t i = 2; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2))
            return i + 5;
    }
    return 0;
}

TEST(GuiJpeg, OversizedPicturesAndEndlessScansAreRefused) {
    // The frame header says 5000 x 5000: refused before any pixel is made.
    std::vector<uint8_t> big = JpegFile(16, 8, Halves);
    size_t at = FrameSizeAt(big);
    ASSERT_NE(0u, at);
    for (size_t i : {at, at + 2}) {
        big[i] = 5000 >> 8;
        big[i + 1] = 5000 & 0xFF;
    }
    // A progressive file whose last scan is repeated: each repeat is a warning only, so
    // nothing but a bound on the scans ends the reading.
    std::vector<uint8_t> scans = JpegFile(16, 8, Halves, JpegKind::Colour, true);
    size_t lastScan = 0;
    for (size_t i = 0; i + 1 < scans.size(); ++i) {
        if (scans[i] == 0xFF && scans[i + 1] == 0xDA)
            lastScan = i;
    }
    ASSERT_NE(0u, lastScan);
    ASSERT_GE(scans.size(), lastScan + 2);
    const std::vector<uint8_t> scan(scans.begin() + static_cast<std::ptrdiff_t>(lastScan), scans.end() - 2);
    std::vector<uint8_t> endless(scans.begin(), scans.end() - 2);
    for (int i = 0; i < 600; ++i)
        endless.insert(endless.end(), scan.begin(), scan.end());
    endless.push_back(0xFF);
    endless.push_back(0xD9);
    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"5000 pixels a side", big, "size"},
        {"600 scans", endless, "scans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NerImage img;
        std::string why;
        EXPECT_FALSE(ReadJpeg(c.bytes.data(), c.bytes.size(), img, why));
        EXPECT_NE(std::string::npos, why.find(c.reason)) << why;
        EXPECT_TRUE(img.argb.empty());
        HRESULT hr = S_OK;
        EXPECT_EQ(nullptr, LoadPictureBytes(c.bytes, hr));
        EXPECT_EQ(CTL_E_INVALIDPICTURE, hr);
    }
}

} // namespace
} // namespace NER::gui::test
