// The image readers and the PNG writer of the layer. Every reader takes bytes as they come from
// a file or a resource and checks each size, count and offset against what it was given: a
// damaged, truncated or oversized image is refused with a reason, and no reader reads past its
// input. Images are at most kMaxImageSide pixels on a side. Internal to platform-gui (the tests
// and the snapshot tools use the writer).
//
// Threads: any thread; the functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform-gui/api/win-gdi-draw.h"

namespace NER::gui {

constexpr int kMaxImageSide = 4096;

// 32-bit premultiplied ARGB, rows top-down.
struct NerImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
    bool hasAlpha = false; // some pixel is not opaque
};

bool ReadPng(const uint8_t* data, size_t size, NerImage& out, std::string& error);
bool IsPng(const uint8_t* data, size_t size);
// PNG of the image (straight alpha, 8 bits a channel).
bool WritePng(const NerImage& image, std::vector<uint8_t>& out);
bool WritePngFile(const NerImage& image, const std::string& path);

// A JPEG picture (baseline or progressive; grey, colour or CMYK), opaque.
bool IsJpeg(const uint8_t* data, size_t size);
bool ReadJpeg(const uint8_t* data, size_t size, NerImage& out, std::string& error);

// A device-independent bitmap: the header (BITMAPINFOHEADER or a larger one, or the 12-byte
// core header), its palette and its bits, all inside [data, data + size). bitsOffset is where
// the pixels begin, counted from data (0: right after the palette).
struct DibImage {
    int width = 0;
    int height = 0; // rows; always positive
    bool topDown = false;
    int bpp = 0;
    std::vector<RGBQUAD> palette;
    std::vector<uint8_t> bits; // stride-aligned rows in the DIB's order
    int stride = 0;
    size_t end = 0; // where the pixels end, counted from the header
};
bool ReadDib(const uint8_t* data, size_t size, size_t bitsOffset, int heightDivisor, DibImage& out,
             std::string& error);
// A BMP file: the file header, then a DIB.
bool ReadBmpFile(const uint8_t* data, size_t size, DibImage& out, std::string& error);
// A DIB's pixels as ARGB; alpha from 32-bit pixels when any is non-zero, else opaque.
NerImage DibToImage(const DibImage& dib);

// An icon or cursor file's (or resource group's) frames.
struct IconFrame {
    int width = 0;
    int height = 0;
    int bpp = 0;
    uint32_t offset = 0; // into the file; for a resource group the resource id in id
    uint32_t size = 0;
    uint16_t id = 0;
    POINT hotspot{0, 0}; // cursors
};
// icon: type 1 (ICO) or 2 (CUR). resourceGroup: the group form of resources (entries of 14
// bytes with an id instead of an offset).
bool ReadIconDirectory(const uint8_t* data, size_t size, bool resourceGroup, int& type,
                       std::vector<IconFrame>& out, std::string& error);
// One frame's bytes (PNG, or a DIB with its AND mask) as colour and mask.
struct IconImage {
    NerImage color;             // premultiplied; for frames without alpha the mask gives it
    std::vector<uint8_t> mask;  // 1 where the AND mask is set (transparent or inverted), per pixel
    std::vector<uint32_t> xorc; // the XOR colour where the mask is set, for inverting pixels
    bool hasAlpha = false;
};
bool ReadIconImage(const uint8_t* data, size_t size, IconImage& out, std::string& error);
// The frame nearest the size: the exact size (deepest colour first), else the smallest larger
// one, else the largest. -1 for none.
int ChooseIconFrame(const std::vector<IconFrame>& frames, int cx, int cy);

// An animated cursor file (RIFF "ACON"): where each frame's icon or cursor file lies, counted
// from data, and the steps that show them, each a frame index and its time in jiffies (1/60 s,
// at least 1). At most kMaxAniFrames frames and kMaxAniSteps steps.
constexpr uint32_t kMaxAniFrames = 256;
constexpr uint32_t kMaxAniSteps = 1024;
struct AniCursor {
    struct Frame {
        size_t offset = 0;
        size_t size = 0;
    };
    struct Step {
        uint32_t frame = 0;
        uint32_t jiffies = 0;
    };
    std::vector<Frame> frames;
    std::vector<Step> steps;
};
bool IsAniCursor(const uint8_t* data, size_t size);
bool ReadAniCursor(const uint8_t* data, size_t size, AniCursor& out, std::string& error);

// Reads a whole file, at most maxBytes; false when missing, unreadable or larger.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out, DWORD& error);

} // namespace NER::gui
