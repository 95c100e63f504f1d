// Bitmaps and DIB sections: making them, and moving their bits in and out in DIB formats
// (1, 4, 8, 24 and 32 bits, bottom-up or top-down).
#include <algorithm>
#include <cstring>

#include "platform-gui/gdi/bitmaps.h"
#include "platform-gui/gdi/draw-scope.h"
#include "platform-gui/gdi/recorder.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// Takes over the data and returns its new handle. Null data becomes ERROR_INVALID_PARAMETER here,
// so a caller can pass on the result of a failed MakeBitmapData without a check of its own.
HBITMAP AddBitmap(std::shared_ptr<BitmapData> data) {
    if (data == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    UserLock lock;
    auto* b = new BitmapRec;
    b->data = std::move(data);
    return reinterpret_cast<HBITMAP>(GdiLocked().bitmaps.Add(b));
}

// The 16 colours of a default 4-bit palette.
const RGBQUAD kVga[16] = {
    {0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0},
};

// Black and white for 1 bit, kVga for 4 bits, a grey ramp for 8 bits, where index 100 is the grey
// 100, 100, 100. Other depths get an empty palette.
std::vector<RGBQUAD> DefaultPalette(int bpp) {
    std::vector<RGBQUAD> p;
    if (bpp == 1) {
        p = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    } else if (bpp == 4) {
        p.assign(kVga, kVga + 16);
    } else if (bpp == 8) {
        for (int i = 0; i < 256; ++i)
            p.push_back(RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0});
    }
    return p;
}

} // namespace

// Turns the header into a DibFormat with a positive height and a separate row order: biHeight -5
// gives height 5 and topDown true. f may be partly filled when the result is false, so it is to be
// used only after true.
bool CheckDibHeader(const BITMAPINFO* info, DibFormat& f) {
    if (info == nullptr)
        return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // INT32_MIN is refused because its negation, needed below for the height, does not fit in 32
    // bits.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 1024 || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == INT32_MIN || h.biPlanes != 1)
        return false;
    int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return false;
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && bpp == 32))
        return false;
    f.width = h.biWidth;
    f.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (f.width > kMaxBitmapSide || f.height > kMaxBitmapSide)
        return false;
    f.bpp = bpp;
    f.topDown = h.biHeight < 0;
    f.stride = StrideFor(f.width, bpp);
    f.colors = 0;
    // A biClrUsed of 0 stands for the full table, 16 entries at 4 bits. Above 8 bits colors stays
    // 0, which makes DibPalette return an empty palette.
    if (bpp <= 8) {
        f.colors = h.biClrUsed != 0 ? static_cast<int>(h.biClrUsed) : (1 << bpp);
        if (f.colors > (1 << bpp))
            return false;
    }
    if (h.biCompression == BI_BITFIELDS) {
        // Only the standard order of 32-bit masks (red, green, blue in their bytes).
        const auto* masks = reinterpret_cast<const DWORD*>(reinterpret_cast<const uint8_t*>(info) + h.biSize);
        if (masks[0] != 0x00FF0000u || masks[1] != 0x0000FF00u || masks[2] != 0x000000FFu)
            return false;
    }
    return true;
}

// The table is looked for biSize bytes into info, not at a fixed offset, so headers longer than
// BITMAPINFOHEADER work too. Call it only with an f that CheckDibHeader filled from the same info.
std::vector<RGBQUAD> DibPalette(const BITMAPINFO* info, const DibFormat& f) {
    std::vector<RGBQUAD> p(static_cast<size_t>(f.colors));
    if (f.colors > 0)
        std::memcpy(p.data(), reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize,
                    static_cast<size_t>(f.colors) * sizeof(RGBQUAD));
    return p;
}

// The bitmap gets the DIB's own depth and row order, so the rows are copied as one block without
// conversion. The caller's buffer must therefore hold the complete image.
std::shared_ptr<BitmapData> DibToBitmapData(const BITMAPINFO* info, const void* bits) {
    DibFormat f;
    if (!CheckDibHeader(info, f) || bits == nullptr)
        return nullptr;
    auto b = MakeBitmapData(f.width, f.height, f.bpp, f.topDown);
    if (b == nullptr)
        return nullptr;
    std::memcpy(b->bits.data(), bits, b->bits.size());
    if (f.bpp <= 8) {
        b->palette = DibPalette(info, f);
        if (b->palette.empty())
            b->palette = DefaultPalette(f.bpp);
    }
    b->dib = true;
    return b;
}

// Opens the file-local AddBitmap to the rest of the layer, with the same handling of null.
HBITMAP AddBitmapData(std::shared_ptr<BitmapData> data) {
    return AddBitmap(std::move(data));
}

// The shared pointer is copied under the lock, so the pixels outlive the lock and even the handle
// if it is deleted meanwhile. Reading or changing them is guarded separately by PixelLock.
std::shared_ptr<BitmapData> BitmapDataOf(HBITMAP bitmap) {
    UserLock lock;
    BitmapRec* b = BitmapOf(bitmap);
    return b != nullptr ? b->data : nullptr;
}

} // namespace NER::gui

using namespace NER::gui;

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    if (planes != 1 || width <= 0 || height <= 0) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = MakeBitmapData(width, height, static_cast<int>(bitsPerPixel), true);
    if (b == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (b->bpp <= 8)
        b->palette = DefaultPalette(b->bpp);
    // Without bits the bitmap keeps the contents MakeBitmapData gave it.
    if (bits != nullptr) {
        // Device-dependent rows are word-aligned.
        int rowBytes = ((width * b->bpp + 15) / 16) * 2;
        const auto* src = static_cast<const uint8_t*>(bits);
        // Source rows follow each other at rowBytes, while the bitmap's rows lie stride apart, so
        // they are copied one by one. Width 3 at 24 bits is 72 bits, so a source row takes (72 +
        // 15) / 16 * 2 = 10 bytes. The smaller of the two sizes keeps the copy inside the row.
        for (int y = 0; y < height; ++y)
            std::memcpy(b->Row(y), src + static_cast<size_t>(y) * rowBytes,
                        static_cast<size_t>(std::min(rowBytes, b->stride)));
    }
    return AddBitmap(std::move(b));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    int bpp = 32;
    {
        // The lock is held only to look up the DC and its bitmap. The depth is copied out, so the
        // pixels are made after it is released.
        UserLock lock;
        DcRec* dc = DcOfLocked(hdc);
        if (dc == nullptr) {
            NerSetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // Compatible with a memory DC means the format of its bitmap: monochrome for a new one.
        if (dc->memory)
            if (BitmapRec* b = BitmapOf(dc->attrs.bitmap))
                bpp = b->data->bpp;
    }
    // A width or height of zero or less becomes 1, so a request for 0 by 0 gives a bitmap of one
    // pixel. If making it fails, the null goes through to AddBitmap, which sets the error.
    auto b = MakeBitmapData(std::max(width, 1), std::max(height, 1), bpp, true);
    if (b != nullptr && bpp <= 8)
        b->palette = DefaultPalette(bpp);
    // The fourth byte of a 32-bit pixel is its alpha. Setting it to 0xFF makes the new bitmap
    // start opaque.
    if (b != nullptr && bpp == 32) {
        for (size_t i = 0; i < b->bits.size(); i += 4)
            b->bits[i + 3] = 0xFF;
    }
    return AddBitmap(std::move(b));
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
    // Cleared before the first check, so each failure below leaves the caller with a null pointer.
    if (bits != nullptr)
        *bits = nullptr;
    DibFormat f;
    // Only memory of the layer's own is offered: a section handle is refused.
    if (!CheckDibHeader(info, f) || section != nullptr ||
        (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = MakeBitmapData(f.width, f.height, f.bpp, f.topDown);
    if (b == nullptr) {
        NerSetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    b->dib = true;
    if (f.bpp <= 8) {
        // With DIB_PAL_COLORS the table after the header holds 16-bit palette indexes, not RGBQUAD
        // colours, so it is not read and the default palette is used.
        b->palette = usage == DIB_RGB_COLORS ? DibPalette(info, f) : DefaultPalette(f.bpp);
        if (b->palette.empty())
            b->palette = DefaultPalette(f.bpp);
    }
    // The address is taken before b is moved away. Moving the shared pointer leaves the pixel
    // buffer where it is, so p still points into the bitmap afterwards. The program draws through
    // this pointer, so bits must not be resized while the bitmap exists.
    void* p = b->bits.data();
    HBITMAP h = AddBitmap(std::move(b));
    if (h != nullptr && bits != nullptr)
        *bits = p;
    return h;
}

// The result has 32 bits whatever the header's depth. The header gives the size, while info
// describes the initial bits, which SetDIBits converts when CBM_INIT is set.
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage) {
    if (header == nullptr)
        return nullptr;
    int width = header->biWidth;
    int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    HBITMAP bm = nullptr;
    {
        auto b = MakeBitmapData(width, height, 32, true);
        if (b == nullptr) {
            NerSetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        bm = AddBitmap(std::move(b));
    }
    // When no line could be set, the new bitmap is deleted again, so the caller gets either a
    // filled bitmap or null.
    if (bm != nullptr && (init & CBM_INIT) && bits != nullptr &&
        SetDIBits(hdc, bm, 0, static_cast<UINT>(height), bits, info, usage) == 0) {
        DeleteObject(bm);
        return nullptr;
    }
    return bm;
}

// A null bits makes this a query. With biBitCount 0 the header receives the bitmap's own format;
// with a depth given, only the colour table and biSizeImage are filled in. Otherwise each line is
// read as ARGB and converted to the requested format.
int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    std::shared_ptr<BitmapData> b = BitmapDataOf(bitmap);
    if (b == nullptr || info == nullptr || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (bits == nullptr && h.biBitCount == 0) {
        // Only the format is asked for.
        h.biWidth = b->width;
        h.biHeight = b->height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(b->bpp);
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(StrideFor(b->width, b->bpp) * b->height);
        h.biClrUsed = 0;
        return b->height;
    }
    DibFormat f;
    if (!CheckDibHeader(info, f)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> g(PixelLock());
    std::vector<RGBQUAD> palette;
    if (f.bpp <= 8) {
        // The bitmap's own palette fits only when both depths are equal. Otherwise the pixels are
        // expressed in the default palette of the requested depth.
        palette = f.bpp == b->bpp && !b->palette.empty() ? b->palette : DefaultPalette(f.bpp);
        // The table is written at its full size, so info needs room for it after the header: 256
        // entries of 4 bytes, or 1024 bytes, at 8 bits. biClrUsed is set to 0 to announce a full
        // table.
        palette.resize(static_cast<size_t>(1) << f.bpp);
        std::memcpy(reinterpret_cast<uint8_t*>(info) + h.biSize, palette.data(),
                    palette.size() * sizeof(RGBQUAD));
        h.biClrUsed = 0;
    }
    if (bits == nullptr) {
        h.biSizeImage = static_cast<DWORD>(f.stride * f.height);
        return b->height;
    }
    if (start >= static_cast<UINT>(f.height))
        return 0;
    UINT n = std::min<UINT>(lines, static_cast<UINT>(f.height) - start);
    // A scratch bitmap of one row in the target's depth, stride and palette. Each scan line is
    // converted in it and then copied to the caller's buffer.
    BitmapData out;
    out.width = f.width;
    out.height = f.height;
    out.bpp = f.bpp;
    out.topDown = true;
    out.stride = f.stride;
    out.palette = palette;
    out.bits.assign(static_cast<size_t>(f.stride), 0);
    auto* dst = static_cast<uint8_t*>(bits);
    std::vector<uint32_t> row(static_cast<size_t>(f.width));
    for (UINT i = 0; i < n; ++i) {
        // Scan line start + i of the DIB, in its own order.
        int y = f.topDown ? static_cast<int>(start + i) : f.height - 1 - static_cast<int>(start + i);
        // Where the DIB is larger than the bitmap, the pixels without a source come out opaque
        // black.
        std::fill(row.begin(), row.end(), 0xFF000000u);
        if (y < b->height)
            for (int x = 0; x < f.width && x < b->width; ++x)
                row[static_cast<size_t>(x)] = ReadBitmapPixel(*b, x, y);
        out.height = 1;
        // Cleared for each line, so nothing of the line before remains in the row's bytes.
        std::fill(out.bits.begin(), out.bits.end(), 0);
        ArgbToBitmap(row, out);
        std::memcpy(dst + static_cast<size_t>(i) * f.stride, out.bits.data(), static_cast<size_t>(f.stride));
    }
    return static_cast<int>(n);
}

// The whole bitmap is expanded to ARGB, the given lines are replaced in that copy, and the copy is
// converted back into the bitmap's own format. The pixel lock is held throughout, so no other
// holder changes the pixels between reading and writing back.
int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage) {
    std::shared_ptr<BitmapData> b = BitmapDataOf(bitmap);
    DibFormat f;
    if (b == nullptr || bits == nullptr || !CheckDibHeader(info, f)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (start >= static_cast<UINT>(f.height))
        return 0;
    std::lock_guard<std::recursive_mutex> g(PixelLock());
    BitmapData src;
    src.width = f.width;
    src.height = 1;
    src.bpp = f.bpp;
    src.topDown = true;
    src.stride = f.stride;
    src.palette = f.bpp <= 8 ? DibPalette(info, f) : std::vector<RGBQUAD>();
    if (f.bpp <= 8 && (usage == DIB_PAL_COLORS || src.palette.empty()))
        src.palette = DefaultPalette(f.bpp);
    // Padded to the full size, so each index a pixel can hold has an entry. A 4-bit DIB with 3
    // colours gets 13 more, all black.
    src.palette.resize(f.bpp <= 8 ? (size_t{1} << f.bpp) : 0);
    std::vector<uint32_t> all;
    BitmapToArgb(*b, all);
    UINT n = std::min<UINT>(lines, static_cast<UINT>(f.height) - start);
    const auto* in = static_cast<const uint8_t*>(bits);
    for (UINT i = 0; i < n; ++i) {
        int y = f.topDown ? static_cast<int>(start + i) : f.height - 1 - static_cast<int>(start + i);
        if (y >= b->height)
            continue;
        src.bits.assign(in + static_cast<size_t>(i) * f.stride, in + static_cast<size_t>(i + 1) * f.stride);
        for (int x = 0; x < f.width && x < b->width; ++x)
            all[static_cast<size_t>(y) * b->width + x] = ReadBitmapPixel(src, x, 0);
    }
    ArgbToBitmap(all, *b);
    return static_cast<int>(n);
}

// The DIB becomes a temporary bitmap selected into a memory DC, and StretchBlt does the scaling
// and the raster operation from there.
int StretchDIBits(HDC hdc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    GdiRecordCall rec("StretchDIBits", hdc, [&](CNerGdiArgs& a) {
        a.Int(x).Int(y).Int(width).Int(height).Int(srcX).Int(srcY).Int(srcWidth).Int(srcHeight).Rop(rop);
    });
    DibFormat f;
    if (!CheckDibHeader(info, f) || bits == nullptr)
        return 0;
    HBITMAP bm = AddBitmap(DibToBitmapData(info, bits));
    if (bm == nullptr)
        return 0;
    HDC mem = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(bm));
    // DIB source rows count from the bottom for a bottom-up DIB.
    int sy = f.topDown ? srcY : f.height - srcY - srcHeight;
    // sy is counted from the top, as StretchBlt needs it. For a bottom-up DIB of height 10, srcY 2
    // and srcHeight 3 give 10 - 2 - 3 = 5.
    BOOL ok = StretchBlt(hdc, x, y, width, height, mem, srcX, sy, srcWidth, srcHeight, rop);
    // The old object goes back first, so bm is no longer selected when the DC and then the bitmap
    // are deleted.
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bm);
    return ok ? height : 0;
}

// Accepts only a complete image in one call: a start other than 0, or fewer lines than the height,
// returns 0. Source and target sizes are the same, so StretchDIBits copies without scaling.
int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD width, DWORD height, int srcX, int srcY, UINT start,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    DibFormat f;
    if (!CheckDibHeader(info, f) || bits == nullptr || start != 0 || lines < static_cast<UINT>(f.height))
        return 0;
    return StretchDIBits(hdc, x, y, static_cast<int>(width), static_cast<int>(height), srcX, srcY,
                         static_cast<int>(width), static_cast<int>(height), bits, info, usage, SRCCOPY) != 0
               ? static_cast<int>(lines)
               : 0;
}

// Writes rows in the word-aligned layout that CreateBitmap reads, and only whole ones. Width 10 at
// 1 bit takes 2 bytes a row, so a size of 5 receives two rows and the result is 4.
LONG GetBitmapBits(HBITMAP bitmap, LONG size, void* bits) {
    std::shared_ptr<BitmapData> b = BitmapDataOf(bitmap);
    if (b == nullptr || bits == nullptr || size <= 0)
        return 0;
    std::lock_guard<std::recursive_mutex> g(PixelLock());
    int rowBytes = ((b->width * b->bpp + 15) / 16) * 2;
    LONG copied = 0;
    auto* out = static_cast<uint8_t*>(bits);
    for (int y = 0; y < b->height && copied + rowBytes <= size; ++y) {
        std::memcpy(out + copied, b->Row(y), static_cast<size_t>(rowBytes));
        copied += rowBytes;
    }
    return copied;
}

// Returns the dimension kept in the bitmap's record, which is separate from the pixel width and
// height in its data.
BOOL GetBitmapDimensionEx(HBITMAP bitmap, SIZE* size) {
    UserLock lock;
    BitmapRec* b = BitmapOf(bitmap);
    if (b == nullptr || size == nullptr)
        return FALSE;
    *size = b->dimension;
    return TRUE;
}
