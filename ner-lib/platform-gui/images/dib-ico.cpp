// The BMP, DIB and ICO/CUR readers. Each size, count and offset is checked against the bytes
// given before it is used; arithmetic on them is done in 64 bits.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform-gui/images/image-codecs.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// Turns BMP files, bare DIBs and icon or cursor frames into premultiplied, top-down ARGB pictures,
// and picks the frame that suits a wanted size. ReadBmpFile strips the file header and passes the
// rest to ReadDib, which validates and copies the raw pixels for DibToImage to convert. For icons,
// ReadIconDirectory lists the frames, ChooseIconFrame selects one, and ReadIconImage decodes its
// bytes as a PNG or as a DIB with a mask behind it. The readers return false with a text in error,
// while ReadWholeFile gives a Win32 code. No state is kept between calls.
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Keeps the sign of a field: the bytes FE FF FF FF give -2, which ReadDib takes as a top-down
// bitmap two rows high.
int32_t S32(const uint8_t* p) {
    return static_cast<int32_t>(U32(p));
}

bool Fail(std::string& error, const char* why) {
    error = why;
    return false;
}

// Bytes in a row, rounded up to a multiple of four. Five pixels at 24 bits are 120 bits, (120 +
// 31) / 32 = 4 words, so 16 bytes; a 33-pixel mask row takes 8.
int Stride(int width, int bpp) {
    return static_cast<int>(((static_cast<int64_t>(width) * bpp + 31) / 32) * 4);
}

} // namespace

// The data begins at the DIB header and bitsOffset counts from there; 0 means the pixels follow
// the palette directly. Icon frames pass a heightDivisor of 2 because their header counts the
// colour rows and the mask rows together. On success out.end is the offset just past the pixels,
// where ReadIconImage looks for the mask. On failure out may be partly filled.
bool ReadDib(const uint8_t* data, size_t size, size_t bitsOffset, int heightDivisor, DibImage& out,
             std::string& error) {
    out = DibImage{};
    if (data == nullptr || size < 12)
        return Fail(error, "the bitmap header is cut short");
    uint32_t headerSize = U32(data);
    int64_t width = 0, height = 0;
    int bpp = 0, planes = 0;
    uint32_t compression = 0, colorsUsed = 0;
    size_t paletteEntry = 4;
    size_t headerEnd = headerSize;
    // The oldest header has 16-bit sides and three-byte palette entries. It has no compression or
    // colour count, so both stay 0: uncompressed, with a full palette.
    if (headerSize == 12) {
        width = U16(data + 4);
        height = static_cast<int16_t>(U16(data + 6));
        planes = U16(data + 8);
        bpp = U16(data + 10);
        paletteEntry = 3;
    } else if (headerSize >= 40 && headerSize <= 124) {
        if (size < headerSize)
            return Fail(error, "the bitmap header is cut short");
        width = S32(data + 4);
        height = S32(data + 8);
        planes = U16(data + 12);
        bpp = U16(data + 14);
        compression = U32(data + 16);
        colorsUsed = U32(data + 32);
        // The three masks lie at bytes 40 to 52 whatever the header's size: after a 40-byte
        // header, and partly after one that ends before them.
        if (compression == BI_BITFIELDS && headerSize < 52)
            headerEnd = 52;
    } else {
        return Fail(error, "unknown bitmap header");
    }
    if (planes != 1)
        return Fail(error, "a bitmap has one plane");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return Fail(error, "unsupported bits per pixel");
    if (compression != BI_RGB && !(compression == BI_BITFIELDS && bpp == 32))
        return Fail(error, "compressed bitmaps are not read");
    // The accepted masks describe the byte order blue, green, red that DibToImage reads from
    // uncompressed 32-bit pixels, so no separate conversion is needed.
    if (compression == BI_BITFIELDS) {
        if (size < headerEnd)
            return Fail(error, "the bitmap masks are cut short");
        const uint8_t* m = data + 40;
        if (U32(m) != 0x00FF0000u || U32(m + 4) != 0x0000FF00u || U32(m + 8) != 0x000000FFu)
            return Fail(error, "unsupported colour masks");
    }
    bool topDown = height < 0;
    // Negating in 64 bits keeps the lowest 32-bit height, -2147483648, from overflowing.
    if (topDown)
        height = -height;
    // A 32-pixel icon frame states a height of 64 and comes out as 32; an odd height cannot be
    // split into two halves and is refused.
    if (heightDivisor > 1) {
        if (height % heightDivisor != 0)
            return Fail(error, "the icon frame's height is not twice its size");
        height /= heightDivisor;
    }
    if (width <= 0 || height <= 0)
        return Fail(error, "the bitmap has no pixels");
    if (width > kMaxImageSide || height > kMaxImageSide)
        return Fail(error, "the bitmap is larger than the layer reads");
    int maxColors = bpp <= 8 ? (1 << bpp) : 0;
    if (bpp <= 8 && colorsUsed > static_cast<uint32_t>(maxColors))
        return Fail(error, "the palette is larger than the depth allows");
    if (bpp > 8 && colorsUsed > 256)
        return Fail(error, "the palette is too large");
    // A count of 0 means the full palette at 8 bits or fewer: at 4 bits that is 16 entries, so
    // after a 40-byte header the palette ends at 40 + 16 * 4 = 104. For deeper bitmaps the stated
    // entries are merely stepped over to reach the pixels.
    size_t colors = bpp <= 8 ? (colorsUsed != 0 ? colorsUsed : static_cast<uint32_t>(maxColors)) : colorsUsed;
    uint64_t paletteEnd = headerEnd + static_cast<uint64_t>(colors) * paletteEntry;
    if (paletteEnd > size)
        return Fail(error, "the palette is cut short");
    if (bpp <= 8) {
        // The palette gets its full length even when the file lists fewer colours; the rest stay
        // black. DibToImage indexes it with raw pixel values and does no check of its own.
        out.palette.resize(static_cast<size_t>(maxColors), RGBQUAD{0, 0, 0, 0});
        for (size_t i = 0; i < colors; ++i) {
            const uint8_t* e = data + headerEnd + i * paletteEntry;
            out.palette[i] = RGBQUAD{e[0], e[1], e[2], 0};
        }
    }
    // An explicit offset may leave a gap after the palette but may not point into it.
    uint64_t start = bitsOffset != 0 ? bitsOffset : paletteEnd;
    if (start < paletteEnd && bitsOffset != 0)
        return Fail(error, "the pixels overlap the header");
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.topDown = topDown;
    out.bpp = bpp;
    out.stride = Stride(out.width, bpp);
    uint64_t bytes = static_cast<uint64_t>(out.stride) * static_cast<uint64_t>(out.height);
    // The first test must come first: with start beyond size, the subtraction in the second would
    // wrap to a huge number and let the copy run out of bounds.
    if (start > size || bytes > size - start)
        return Fail(error, "the pixels are cut short");
    out.bits.assign(data + start, data + start + bytes);
    out.end = static_cast<size_t>(start + bytes);
    return true;
}

// The file's pixel offset counts from the file header and ReadDib's from the DIB header, hence the
// 14 taken off: 54 becomes 40. The lower bound of 26 leaves at least 12, so the value passed on is
// never the 0 that ReadDib reads as "right after the palette".
bool ReadBmpFile(const uint8_t* data, size_t size, DibImage& out, std::string& error) {
    if (data == nullptr || size < 14 + 12)
        return Fail(error, "the file is too short for a bitmap");
    if (data[0] != 'B' || data[1] != 'M')
        return Fail(error, "not a BMP file");
    uint32_t offBits = U32(data + 10);
    if (offBits < 14 + 12 || offBits > size)
        return Fail(error, "the pixel offset lies outside the file");
    return ReadDib(data + 14, size - 14, offBits - 14, 1, out, error);
}

// Expects an image ReadDib has accepted, as the row and palette accesses rely on its checks.
NerImage DibToImage(const DibImage& dib) {
    NerImage img;
    img.width = dib.width;
    img.height = dib.height;
    img.argb.resize(static_cast<size_t>(dib.width) * dib.height);
    // Many 32-bit bitmaps leave the fourth byte at 0. If it is 0 in the whole picture it is taken
    // as unused and the pixels stay opaque; otherwise the picture would vanish.
    bool anyAlpha = false;
    if (dib.bpp == 32)
        for (size_t i = 3; i < dib.bits.size(); i += 4)
            anyAlpha |= dib.bits[i] != 0;
    for (int y = 0; y < dib.height; ++y) {
        // Bottom-up bitmaps store the last row first: with a height of 3, output row 0 comes from
        // stored row 2.
        const uint8_t* row =
            dib.bits.data() + static_cast<size_t>(dib.topDown ? y : dib.height - 1 - y) * dib.stride;
        for (int x = 0; x < dib.width; ++x) {
            uint32_t r = 0, g = 0, b = 0, a = 255;
            switch (dib.bpp) {
            case 32:
                b = row[x * 4];
                g = row[x * 4 + 1];
                r = row[x * 4 + 2];
                if (anyAlpha)
                    a = row[x * 4 + 3];
                break;
            case 24:
                b = row[x * 3];
                g = row[x * 3 + 1];
                r = row[x * 3 + 2];
                break;
            default: {
                // The leftmost pixel sits in the highest bits: at 4 bits x = 0 is the upper half
                // of the byte, at 1 bit it is bit 7.
                int index = dib.bpp == 8   ? row[x]
                            : dib.bpp == 4 ? (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF
                                           : (row[x / 8] >> (7 - (x & 7))) & 1;
                const RGBQUAD& q = dib.palette[static_cast<size_t>(index)];
                r = q.rgbRed;
                g = q.rgbGreen;
                b = q.rgbBlue;
                break;
            }
            }
            // Set only by a pixel that is not fully opaque, so a 32-bit frame with alpha 255
            // throughout is still treated by ReadIconImage as one that needs its mask.
            if (a != 255)
                img.hasAlpha = true;
            // Premultiplies with rounding: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            img.argb[static_cast<size_t>(y) * dib.width + x] = (a << 24) | (((r * a + 127) / 255) << 16) |
                                                               (((g * a + 127) / 255) << 8) |
                                                               ((b * a + 127) / 255);
        }
    }
    return img;
}

// Reads both forms of the directory. Entries in a file take 16 bytes and end in the frame's
// offset; those in a resource group take 14 and end in a resource id. So f.offset is filled for
// files and f.id for groups.
bool ReadIconDirectory(const uint8_t* data, size_t size, bool resourceGroup, int& type,
                       std::vector<IconFrame>& out, std::string& error) {
    out.clear();
    if (data == nullptr || size < 6)
        return Fail(error, "the icon directory is cut short");
    if (U16(data) != 0)
        return Fail(error, "not an icon or cursor");
    type = U16(data + 2);
    if (type != 1 && type != 2)
        return Fail(error, "not an icon or cursor");
    int count = U16(data + 4);
    if (count == 0)
        return Fail(error, "the icon has no frames");
    size_t entry = resourceGroup ? 14 : 16;
    if (static_cast<uint64_t>(count) * entry > size - 6)
        return Fail(error, "the icon directory is cut short");
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = data + 6 + static_cast<size_t>(i) * entry;
        IconFrame f;
        if (resourceGroup && type == 2) {
            // Cursor groups: width and doubled height as words.
            f.width = U16(e);
            f.height = U16(e + 2) / 2;
            f.bpp = U16(e + 6);
            f.size = U32(e + 8);
            f.id = U16(e + 12);
        } else {
            // A side is one byte here, so 256 is written as 0.
            f.width = e[0] == 0 ? 256 : e[0];
            f.height = e[1] == 0 ? 256 : e[1];
            if (type == 2 && !resourceGroup) {
                // In a cursor file these two words are the hotspot, where an icon has its planes
                // and depth. With bpp 0 for each frame, ChooseIconFrame cannot rank by depth and
                // keeps the first of equal size.
                f.hotspot = POINT{U16(e + 4), U16(e + 6)};
                f.bpp = 0;
            } else {
                f.bpp = U16(e + 6);
            }
            f.size = U32(e + 8);
            if (resourceGroup) {
                f.id = U16(e + 12);
            } else {
                f.offset = U32(e + 12);
                // A frame must start after the directory and end within the file. The sum is made
                // in 64 bits: in 32, offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 and pass.
                if (f.size < 8 || f.offset < 6 + static_cast<uint64_t>(count) * entry ||
                    static_cast<uint64_t>(f.offset) + f.size > size)
                    return Fail(error, "an icon frame lies outside the file");
            }
        }
        if (f.width <= 0 || f.height <= 0 || f.width > kMaxImageSide || f.height > kMaxImageSide)
            return Fail(error, "an icon frame has an impossible size");
        out.push_back(f);
    }
    return true;
}

bool ReadIconImage(const uint8_t* data, size_t size, IconImage& out, std::string& error) {
    out = IconImage{};
    // A PNG frame has no AND mask, so one is derived from the fully transparent pixels. xorc stays
    // empty, and IconFromImage replaces it with zeros.
    if (IsPng(data, size)) {
        if (!ReadPng(data, size, out.color, error))
            return false;
        out.hasAlpha = true;
        out.mask.assign(out.color.argb.size(), 0);
        for (size_t i = 0; i < out.color.argb.size(); ++i)
            out.mask[i] = (out.color.argb[i] >> 24) == 0;
        return true;
    }
    DibImage dib;
    if (!ReadDib(data, size, 0, 2, dib, error))
        return false;
    // The AND mask follows the colour pixels, one bit a pixel.
    uint64_t colorEnd = dib.end;
    int maskStride = Stride(dib.width, 1);
    uint64_t maskBytes = static_cast<uint64_t>(maskStride) * dib.height;
    bool haveMask = colorEnd <= size && maskBytes <= size - colorEnd;
    out.color = DibToImage(dib);
    size_t n = out.color.argb.size();
    out.mask.assign(n, 0);
    out.xorc.assign(n, 0);
    // Alpha takes precedence over the mask. A frame without usable alpha cannot do without the
    // mask, while one with alpha is accepted even if the mask is cut short.
    bool alpha = dib.bpp == 32 && out.color.hasAlpha;
    if (!haveMask && !alpha)
        return Fail(error, "the icon frame's mask is cut short");
    out.hasAlpha = alpha;
    for (int y = 0; y < dib.height; ++y) {
        const uint8_t* row =
            haveMask
                ? data + colorEnd + static_cast<size_t>(dib.topDown ? y : dib.height - 1 - y) * maskStride
                : nullptr;
        for (int x = 0; x < dib.width; ++x) {
            size_t i = static_cast<size_t>(y) * dib.width + x;
            bool masked = row != nullptr && ((row[x / 8] >> (7 - (x & 7))) & 1);
            if (alpha) {
                out.mask[i] = (out.color.argb[i] >> 24) == 0;
                continue;
            }
            out.mask[i] = masked;
            if (masked) {
                // Set in the mask: the colour is XORed onto the screen (black leaves it alone).
                out.xorc[i] = out.color.argb[i] & 0xFFFFFFu;
                // The colour now lives in xorc, and a masked pixel keeps 0 here as IconData
                // requires. White under the mask gives 0xFFFFFF, which inverts the screen.
                out.color.argb[i] = 0;
            }
        }
    }
    // The picture itself now has see-through pixels and says so, while out.hasAlpha stays false to
    // keep drawing on the mask and XOR path.
    if (!alpha) {
        for (size_t i = 0; i < n; ++i)
            if (out.mask[i])
                out.color.hasAlpha = true;
    }
    return true;
}

// Tries an exact match, then the narrowest frame that covers both sides, then the widest there is.
// With frames of 16, 32 and 48, a request for 24 gets 32 and one for 64 gets 48. Equal widths go
// to the deeper colours, and a full tie to the earlier frame. Only an empty list gives -1.
int ChooseIconFrame(const std::vector<IconFrame>& frames, int cx, int cy) {
    int best = -1;
    auto better = [&](const IconFrame& a, const IconFrame& b) { return a.bpp > b.bpp; };
    // The exact size, deepest colours first.
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].width == cx && frames[i].height == cy &&
            (best < 0 || better(frames[i], frames[static_cast<size_t>(best)])))
            best = static_cast<int>(i);
    if (best >= 0)
        return best;
    // The smallest larger frame scales down best.
    for (size_t i = 0; i < frames.size(); ++i) {
        const IconFrame& f = frames[i];
        if (f.width < cx || f.height < cy)
            continue;
        if (best < 0)
            best = static_cast<int>(i);
        const IconFrame& b = frames[static_cast<size_t>(best)];
        if (f.width < b.width || (f.width == b.width && better(f, b)))
            best = static_cast<int>(i);
    }
    if (best >= 0)
        return best;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (best < 0)
            best = static_cast<int>(i);
        const IconFrame& b = frames[static_cast<size_t>(best)];
        if (frames[i].width > b.width || (frames[i].width == b.width && better(frames[i], b)))
            best = static_cast<int>(i);
    }
    return best;
}

bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out, DWORD& error) {
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Checked before the bytes are added, so out never grows beyond maxBytes; a file of
        // exactly that size is accepted.
        if (out.size() + n > maxBytes) {
            std::fclose(f);
            out.clear();
            error = ERROR_FILE_TOO_LARGE;
            return false;
        }
        out.insert(out.end(), buf, buf + n);
    }
    // fread returns 0 both at the end and on an error, so the stream's error flag tells them
    // apart, and it must be read before the stream is closed.
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    return true;
}

} // namespace NER::gui
