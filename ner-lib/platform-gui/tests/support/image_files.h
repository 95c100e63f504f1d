// Image files made by the tests: icons with frames of chosen sizes, depths and colours (DIB or
// PNG frames), BMP files in either row order, animated cursors of such frames, JPEG pictures
// through libjpeg's coder, written to a test's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// After <cstdio>: the coder's header uses FILE and size_t without including them.
#include <jpeglib.h>

#include "platform-gui/api/win-ole.h"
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

// A RIFF chunk: id, size, data, padded to an even length.
inline void PutChunk(std::vector<uint8_t>& b, const char* id, const std::vector<uint8_t>& data) {
    b.insert(b.end(), id, id + 4);
    Put32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1)
        b.push_back(0);
}

// An animated cursor (RIFF "ACON") of whole cursor files as frames. The steps show the frames
// in the sequence given (none: each frame once, in order) for the rates given in jiffies (none:
// every step for the header's rate).
struct AniSpec {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> sequence;
    std::vector<uint32_t> rates;
    uint32_t rate = 6;
    uint32_t flags = 0x1; // frames are cursor files; 0x2 is added for a sequence
};
inline std::vector<uint8_t> AniFile(const AniSpec& a) {
    const uint32_t steps = static_cast<uint32_t>(a.sequence.empty() ? a.frames.size() : a.sequence.size());
    std::vector<uint8_t> body;
    body.insert(body.end(), {'A', 'C', 'O', 'N'});
    std::vector<uint8_t> header;
    Put32(header, 36);
    Put32(header, static_cast<uint32_t>(a.frames.size()));
    Put32(header, steps);
    for (int i = 0; i < 4; ++i)
        Put32(header, 0); // width, height, bits and planes: the frames' own
    Put32(header, a.rate);
    Put32(header, a.flags | (a.sequence.empty() ? 0 : 0x2));
    PutChunk(body, "anih", header);
    if (!a.rates.empty()) {
        std::vector<uint8_t> rates;
        for (uint32_t r : a.rates)
            Put32(rates, r);
        PutChunk(body, "rate", rates);
    }
    if (!a.sequence.empty()) {
        std::vector<uint8_t> seq;
        for (uint32_t f : a.sequence)
            Put32(seq, f);
        PutChunk(body, "seq ", seq);
    }
    std::vector<uint8_t> list = {'f', 'r', 'a', 'm'};
    for (const auto& f : a.frames)
        PutChunk(list, "icon", f);
    PutChunk(body, "LIST", list);
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    Put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A JPEG of w x h whose pixel (x, y) has colour(x, y) (0xRRGGBB): colour (YCbCr), grey (the
// colour's green), or CMYK stored inverted as Adobe's programs write it; baseline or progressive.
enum class JpegKind { Colour, Grey, AdobeCmyk };
template <class F>
std::vector<uint8_t> JpegFile(int w, int h, F colour, JpegKind kind = JpegKind::Colour,
                              bool progressive = false, int quality = 95) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = kind == JpegKind::Grey ? 1 : kind == JpegKind::AdobeCmyk ? 4 : 3;
    c.in_color_space = kind == JpegKind::Grey        ? JCS_GRAYSCALE
                       : kind == JpegKind::AdobeCmyk ? JCS_CMYK
                                                     : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * static_cast<size_t>(c.input_components));
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            const uint32_t px = colour(x, y);
            const uint8_t r = static_cast<uint8_t>(px >> 16), g = static_cast<uint8_t>(px >> 8),
                          bl = static_cast<uint8_t>(px);
            uint8_t* o = row.data() + static_cast<size_t>(x) * static_cast<size_t>(c.input_components);
            if (kind == JpegKind::Grey) {
                o[0] = g;
            } else if (kind == JpegKind::AdobeCmyk) {
                // No black ink: inverted C, M and Y are the colour itself, inverted K is white.
                o[0] = r;
                o[1] = g;
                o[2] = bl;
                o[3] = 255;
            } else {
                o[0] = r;
                o[1] = g;
                o[2] = bl;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// The OLE picture of the bytes, null with the failure in hr.
inline IPicture* LoadPictureBytes(const std::vector<uint8_t>& bytes, HRESULT& hr) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    void* p = GlobalLock(g);
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(p));
    GlobalUnlock(g);
    IStream* s = nullptr;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(g, TRUE, &s));
    IPicture* pic = nullptr;
    hr = OleLoadPicture(s, static_cast<LONG>(bytes.size()), TRUE, IID_IPicture,
                        reinterpret_cast<void**>(&pic));
    s->Release();
    return pic;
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
