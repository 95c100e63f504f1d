// Image files made by the tests: icons with frames of chosen sizes, depths and colours (DIB or
// PNG frames), BMP files in either row order, written to a test's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform-gui/images/image-codecs.h"

namespace NER::gui::test {

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

struct FrameSpec {
    int size;
    int bpp;        // 32 or 4 for DIB frames
    uint32_t color; // 0xRRGGBB
    bool png = false;
};

// A DIB icon frame: header, pixels of one colour (32 bits with alpha 255, or 4 bits through a
// palette whose entry 1 is the colour), and an all-clear AND mask.
inline std::vector<uint8_t> DibFrame(const FrameSpec& f) {
    std::vector<uint8_t> b;
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(f.size));
    Put32(b, static_cast<uint32_t>(f.size * 2));
    Put16(b, 1);
    Put16(b, static_cast<uint32_t>(f.bpp));
    for (int i = 0; i < 6; ++i)
        Put32(b, 0);
    if (f.bpp == 4) {
        for (int i = 0; i < 16; ++i) {
            uint32_t c = i == 1 ? f.color : 0;
            b.push_back(static_cast<uint8_t>(c));
            b.push_back(static_cast<uint8_t>(c >> 8));
            b.push_back(static_cast<uint8_t>(c >> 16));
            b.push_back(0);
        }
    }
    int stride = ((f.size * f.bpp + 31) / 32) * 4;
    for (int y = 0; y < f.size; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
        for (int x = 0; x < f.size; ++x) {
            if (f.bpp == 32) {
                row[x * 4] = static_cast<uint8_t>(f.color);
                row[x * 4 + 1] = static_cast<uint8_t>(f.color >> 8);
                row[x * 4 + 2] = static_cast<uint8_t>(f.color >> 16);
                row[x * 4 + 3] = 0xFF;
            } else {
                row[x / 2] = 0x11;
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    int maskStride = ((f.size + 31) / 32) * 4;
    b.insert(b.end(), static_cast<size_t>(maskStride * f.size), 0);
    return b;
}

inline std::vector<uint8_t> PngFrame(const FrameSpec& f) {
    NerImage img;
    img.width = img.height = f.size;
    img.argb.assign(static_cast<size_t>(f.size) * f.size, 0xFF000000u | f.color);
    std::vector<uint8_t> out;
    WritePng(img, out);
    return out;
}

// An ICO (type 1) or CUR (type 2) file of the frames.
inline std::vector<uint8_t> IconFile(const std::vector<FrameSpec>& frames, int type = 1) {
    std::vector<std::vector<uint8_t>> bodies;
    for (const FrameSpec& f : frames)
        bodies.push_back(f.png ? PngFrame(f) : DibFrame(f));
    std::vector<uint8_t> b;
    Put16(b, 0);
    Put16(b, static_cast<uint32_t>(type));
    Put16(b, static_cast<uint32_t>(frames.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        b.push_back(static_cast<uint8_t>(frames[i].size >= 256 ? 0 : frames[i].size));
        b.push_back(static_cast<uint8_t>(frames[i].size >= 256 ? 0 : frames[i].size));
        b.push_back(0);
        b.push_back(0);
        Put16(b, type == 2 ? 3 : 1); // planes, or the cursor's hot spot x
        Put16(b, type == 2 ? 4 : static_cast<uint32_t>(frames[i].bpp));
        Put32(b, static_cast<uint32_t>(bodies[i].size()));
        Put32(b, offset);
        offset += static_cast<uint32_t>(bodies[i].size());
    }
    for (auto& body : bodies)
        b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A 24-bit BMP of w x h whose pixel (x, y) has colour(x, y) (0xRRGGBB), in either row order.
template <class F>
std::vector<uint8_t> BmpFile(int w, int h, bool topDown, F colour) {
    int stride = ((w * 24 + 31) / 32) * 4;
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    Put32(b, static_cast<uint32_t>(54 + stride * h));
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(w));
    Put32(b, static_cast<uint32_t>(topDown ? -h : h));
    Put16(b, 1);
    Put16(b, 24);
    for (int i = 0; i < 6; ++i)
        Put32(b, 0);
    for (int r = 0; r < h; ++r) {
        int y = topDown ? r : h - 1 - r;
        std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
        for (int x = 0; x < w; ++x) {
            uint32_t c = colour(x, y);
            row[x * 3] = static_cast<uint8_t>(c);
            row[x * 3 + 1] = static_cast<uint8_t>(c >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(c >> 16);
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

inline std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = ::testing::TempDir() + "gdi76-" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

} // namespace NER::gui::test
