// Images from files: the icon frame a request gets, BMP row orders, empty, missing and damaged
// files refused, icons taken apart and drawn, the system icons and cursors, image lists and
// OLE pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/image_files.h"

namespace NER::gui::test {
namespace {

// The colour at the middle of an icon, and its size.
struct IconFacts {
    // Stays 0 when the icon can't be read, so a failed load shows up as a size mismatch in the
    // tests that check the size.
    int width = 0;
    int height = 0;
    // A COLORREF as GetPixel returns it, with red in the low byte, so it compares with RGB() and
    // not with a 0xRRGGBB literal.
    uint32_t middle = 0;
};

// Reads the icon's colour bitmap through a memory DC. A negative sx or sy picks the centre on that
// axis, so a 32-pixel icon is sampled at (16, 16); a caller passes a point when the centre would
// say too little. The icon stays the caller's to destroy.
IconFacts FactsOf(HICON icon, int sx = -1, int sy = -1) {
    IconFacts f;
    ICONINFO ii{};
    if (!GetIconInfo(icon, &ii))
        return f;
    BITMAP bm{};
    GetObjectW(reinterpret_cast<HGDIOBJ>(ii.hbmColor), sizeof bm, &bm);
    f.width = bm.bmWidth;
    f.height = bm.bmHeight;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(ii.hbmColor));
    f.middle = GetPixel(dc, sx >= 0 ? sx : bm.bmWidth / 2, sy >= 0 ? sy : bm.bmHeight / 2);
    // The bitmap has to leave the DC before it is deleted, since GDI does not delete a bitmap that
    // is still selected.
    SelectObject(dc, old);
    DeleteDC(dc);
    // GetIconInfo hands out fresh copies of both bitmaps, and the caller owns them. Without these
    // two deletes each call would leak a pair.
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    return f;
}

// Each frame has a colour of its own, so the middle pixel tells which frame was used while the
// width and height tell whether it was scaled. Asking for 20 must give a 20-pixel icon in the
// green of the 24-pixel frame.
TEST(GuiImages, AnIconFileGivesTheFrameNearestTheSizeAsked) {
    std::vector<FrameSpec> frames = {
        {16, 32, 0xFF0000}, {24, 32, 0x00FF00}, {32, 32, 0x0000FF}, {48, 32, 0xFFFF00}};
    std::string path = WriteTemp("sizes.ico", IconFile(frames));
    struct Case {
        int ask;
        UINT flags;
        int size;
        uint32_t color; // 0xRRGGBB of the frame used
    };
    const Case cases[] = {
        {16, 0, 16, 0xFF0000},
        {24, 0, 24, 0x00FF00},
        {32, 0, 32, 0x0000FF},
        {48, 0, 48, 0xFFFF00},
        {20, 0, 20, 0x00FF00}, // the smallest larger frame, scaled down
        {40, 0, 40, 0xFFFF00},
        {64, 0, 64, 0xFFFF00}, // none larger: the largest, scaled up
        {0, 0, 32, 0x0000FF},  // no size: the frame of the system size, as it is
        {0, LR_DEFAULTSIZE, 32, 0x0000FF},
    };
    for (const Case& k : cases) {
        // The same number is asked for both sides. With 0 and no LR_DEFAULTSIZE the frame keeps
        // its own size; with the flag the system size is used. Both rows end at 32 here.
        HICON icon = static_cast<HICON>(
            LoadImageW(nullptr, Wide(path).c_str(), IMAGE_ICON, k.ask, k.ask, LR_LOADFROMFILE | k.flags));
        ASSERT_NE(nullptr, icon) << k.ask;
        IconFacts f = FactsOf(icon);
        EXPECT_EQ(k.size, f.width) << k.ask;
        EXPECT_EQ(k.size, f.height) << k.ask;
        // The table holds 0xRRGGBB but a COLORREF is 0xBBGGRR, so the channels are taken apart and
        // put together again: 0xFF0000 becomes 0x0000FF.
        COLORREF want = RGB((k.color >> 16) & 0xFF, (k.color >> 8) & 0xFF, k.color & 0xFF);
        EXPECT_EQ(want, f.middle) << k.ask;
        EXPECT_TRUE(DestroyIcon(icon));
    }
    std::remove(path.c_str());
}

// The shallow 32-pixel frame stands first in the file, so a reader that took the first frame of
// the right size would give grey 0x808080 instead of 0x123456. The 16-pixel frame is the one
// stored as PNG, reached by asking for its size.
TEST(GuiImages, AmongFramesOfOneSizeTheDeepestWinsAndPngFramesRead) {
    std::vector<FrameSpec> frames = {{32, 4, 0x808080}, {32, 32, 0x123456}, {16, 32, 0xABCDEF, true}};
    std::string path = WriteTemp("depths.ico", IconFile(frames));
    HICON big =
        static_cast<HICON>(LoadImageW(nullptr, Wide(path).c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
    EXPECT_EQ(RGB(0x12, 0x34, 0x56), FactsOf(big).middle);
    HICON small =
        static_cast<HICON>(LoadImageW(nullptr, Wide(path).c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
    EXPECT_EQ(RGB(0xAB, 0xCD, 0xEF), FactsOf(small).middle) << "the PNG frame";
    // A 4-bit frame alone is read through its palette.
    std::string four = WriteTemp("four.ico", IconFile({{32, 4, 0x336699}}));
    // With a single frame in the file there is no deeper one to fall back on, so the colour can
    // come from nowhere but the 4-bit data.
    HICON f =
        static_cast<HICON>(LoadImageW(nullptr, Wide(four).c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
    EXPECT_EQ(RGB(0x33, 0x66, 0x99), FactsOf(f).middle);
    DestroyIcon(big);
    DestroyIcon(small);
    DestroyIcon(f);
    std::remove(path.c_str());
    std::remove(four.c_str());
}

// Writes the same picture bottom-up and top-down and loads each as a plain bitmap and as a DIB
// section. All four must give equal pixels at equal coordinates.
TEST(GuiImages, BmpFilesReadTheSameInBothRowOrders) {
    // Red grows with x and green with y, so no two pixels match and a flipped or shifted row is
    // caught. The far corner (4, 2) is 0xA05080; 4 * 40 = 160 still fits its byte. At 24 bits,
    // five pixels take 15 bytes, so the odd width also brings in the padding of rows to four
    // bytes.
    auto colour = [](int x, int y) { return static_cast<uint32_t>((x * 40) << 16 | (y * 40) << 8 | 0x80); };
    for (bool topDown : {false, true}) {
        std::string path = WriteTemp(topDown ? "top.bmp" : "bottom.bmp", BmpFile(5, 3, topDown, colour));
        for (UINT dib : {0u, LR_CREATEDIBSECTION}) {
            HBITMAP bm = static_cast<HBITMAP>(
                LoadImageW(nullptr, Wide(path).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | dib));
            ASSERT_NE(nullptr, bm) << topDown;
            HDC dc = CreateCompatibleDC(nullptr);
            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(bm));
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) {
                    uint32_t c = colour(x, y);
                    EXPECT_EQ(RGB(c >> 16, (c >> 8) & 0xFF, c & 0xFF), GetPixel(dc, x, y))
                        << topDown << " " << x << "," << y;
                }
            if (dib) {
                DIBSECTION ds{};
                // GetObjectW fills a whole DIBSECTION for a section bitmap alone; for a plain one
                // it returns the smaller BITMAP size. The returned size therefore proves which
                // kind was made.
                ASSERT_EQ(static_cast<int>(sizeof ds),
                          GetObjectW(reinterpret_cast<HGDIOBJ>(bm), sizeof ds, &ds));
                EXPECT_EQ(24, ds.dsBmih.biBitCount);
                // A negative height is how a DIB header marks rows stored top-down.
                EXPECT_EQ(topDown ? -3 : 3, ds.dsBmih.biHeight) << "the file's row order is kept";
            }
            SelectObject(dc, old);
            DeleteDC(dc);
            DeleteObject(bm);
        }
        std::remove(path.c_str());
    }
}

// Starts from one good icon and one good bitmap and spoils a single thing at a time, so a refusal
// can be put down to that field.
TEST(GuiImages, EmptyMissingAndDamagedFilesAreRefused) {
    std::vector<uint8_t> ico = IconFile({{32, 32, 0x102030}});
    std::vector<uint8_t> bmp = BmpFile(4, 4, false, [](int, int) { return 0u; });
    // Takes the bytes by value, so the good file is left whole for the next case. n is meant to be
    // smaller than the size; a larger one would pad with zeros.
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        b.resize(n);
        return b;
    };
    // Overwrites four bytes in little-endian order, as these formats store them: 100000 is
    // 0x000186A0 and goes in as A0 86 01 00. There is no bounds check, so at + 4 must lie within
    // the file.
    auto patch32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        UINT type;
        DWORD error;
    };
    // The offsets follow from the formats. An ICO has a 6-byte header and 16-byte entries, so with
    // one entry the image offset is at 18 and the image at 22, where its header begins with its
    // size and then its width at 26. A BMP has the pixel offset at 10 and the width at 18; its
    // headers end at 54, so a cut at 60 leaves 6 bytes of pixels.
    std::vector<Case> cases = {
        {"empty.ico", {}, IMAGE_ICON, ERROR_INVALID_DATA},
        {"empty.bmp", {}, IMAGE_BITMAP, ERROR_INVALID_DATA},
        {"cut.ico", cut(ico, ico.size() - 100), IMAGE_ICON, ERROR_INVALID_DATA},
        {"offset.ico", patch32(ico, 18, 0x7FFFFFF0u), IMAGE_ICON, ERROR_INVALID_DATA},
        {"count.ico",
         [&] {
             // Bytes 4 and 5 hold the number of frames. 0xFFFF claims 65535 directory entries in a
             // file that has one, so the directory would run far past the end.
             auto b = ico;
             b[4] = 0xFF;
             b[5] = 0xFF;
             return b;
         }(),
         IMAGE_ICON, ERROR_INVALID_DATA},
        {"header.ico", patch32(ico, 22, 0xFFFFFFFFu), IMAGE_ICON, ERROR_INVALID_DATA},
        {"huge.ico", patch32(ico, 22 + 4, 100000), IMAGE_ICON, ERROR_INVALID_DATA},
        {"cut.bmp", cut(bmp, 60), IMAGE_BITMAP, ERROR_INVALID_DATA},
        {"offset.bmp", patch32(bmp, 10, 0xFFFFFF00u), IMAGE_BITMAP, ERROR_INVALID_DATA},
        {"width.bmp", patch32(bmp, 18, 0x00FFFFFFu), IMAGE_BITMAP, ERROR_INVALID_DATA},
        {"text.ico", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, IMAGE_ICON, ERROR_INVALID_DATA},
    };
    for (const Case& k : cases) {
        std::string path = WriteTemp(k.name, k.bytes);
        // Cleared first so that a code left by an earlier case can't pass for this one.
        NerSetLastError(0);
        HANDLE h = LoadImageW(nullptr, Wide(path).c_str(), k.type, 0, 0, LR_LOADFROMFILE);
        EXPECT_EQ(nullptr, h) << k.name;
        EXPECT_EQ(k.error, NerGetLastError()) << k.name;
        std::remove(path.c_str());
    }
    NerSetLastError(0);
    EXPECT_EQ(nullptr,
              LoadImageW(nullptr, u"/nonexistent/gdi76/none.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    // A missing file keeps its own error, so a caller can tell it from a file that is there but
    // can't be read.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, NerGetLastError());
}

// A 32-bit BI_BITFIELDS DIB of one pixel whose header is headerSize bytes: the masks at bytes
// 40 to 52, the pixel after the header and the masks.
std::vector<uint8_t> BitfieldsDib(uint32_t headerSize) {
    // The masks end at byte 52 even when the header is shorter, so the pixel starts at 52 or at
    // the header's end, whichever is later. A 40-byte header gives 56 bytes in all and a 56-byte
    // header gives 60.
    std::vector<uint8_t> b(std::max<uint32_t>(headerSize, 52) + 4, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, headerSize);
    put32(4, 1);
    put32(8, 1);
    b[12] = 1;  // planes
    b[14] = 32; // bits per pixel
    put32(16, BI_BITFIELDS);
    // Red, green and blue masks in that order. For a 40-byte header they follow it; from 52 bytes
    // on they are part of it; for the sizes between, the header ends somewhere inside them.
    put32(40, 0x00FF0000u);
    put32(44, 0x0000FF00u);
    put32(48, 0x000000FFu);
    // Written relative to the end, so it is right for either layout.
    put32(b.size() - 4, 0xFF123456u);
    return b;
}

TEST(GuiImages, BitfieldsMasksAreReadWithinTheInputWhateverTheHeaderSize) {
    // The sizes sit on and around the mask boundaries: 40 has no mask inside the header, 44 has
    // one, 48 has two, 51 lacks the last byte of the third and 52 has all three.
    for (uint32_t headerSize : {40u, 41u, 44u, 48u, 51u, 52u, 56u}) {
        SCOPED_TRACE(headerSize);
        std::vector<uint8_t> whole = BitfieldsDib(headerSize);
        DibImage dib;
        std::string why;
        ASSERT_TRUE(ReadDib(whole.data(), whole.size(), 0, 1, dib, why)) << why;
        EXPECT_EQ(1, dib.width);
        // The end the reader reports must include the pixel. Masks counted twice for a 52-byte
        // header, or left out for a 40-byte one, would move it.
        EXPECT_EQ(whole.size(), dib.end);
        // Only the header: the masks that lie past it are missing, and nothing past the
        // input is read (an exact heap copy, so the sanitizer sees an over-read).
        std::unique_ptr<uint8_t[]> exact(new uint8_t[headerSize]);
        std::copy(whole.begin(), whole.begin() + headerSize, exact.get());
        EXPECT_FALSE(ReadDib(exact.get(), headerSize, 0, 1, dib, why));
        // With 51 bytes the third mask is one byte short, so the masks are blamed. With 52 or 56
        // the masks are complete and the pixel is the first thing missing.
        EXPECT_EQ(headerSize < 52 ? "the bitmap masks are cut short" : "the pixels are cut short", why);
    }
}

// Follows one icon through making, drawing, reading back, copying and destroying, with the mask
// deciding what shows at each stage.
TEST(GuiImages, IconsAreMadeFromBitmapsAndTakenApartAgain) {
    // A masked icon: the left half opaque red, the right half transparent.
    HBITMAP color = CreateBitmap(8, 8, 1, 32, nullptr);
    HBITMAP mask = CreateBitmap(8, 8, 1, 1, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(color));
    RECT left{0, 0, 4, 8};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &left, red);
    SelectObject(dc, reinterpret_cast<HGDIOBJ>(mask));
    RECT right{4, 0, 8, 8};
    // White in a monochrome mask is a 1 bit, which means transparent.
    FillRect(dc, &right, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // Both bitmaps must be out of the DC before the icon is made from them, as a bitmap can be
    // selected into one DC at a time.
    SelectObject(dc, old);
    ICONINFO ii{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    ASSERT_NE(nullptr, icon);
    CanvasDc c(8, 8, RGB(0, 0, 255));
    // A width and height of 0 without DI_DEFAULTSIZE mean the icon's own 8 x 8, not the system
    // size.
    ASSERT_TRUE(DrawIconEx(c.Dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(RGB(255, 0, 0), c.Color(1, 1));
    EXPECT_EQ(RGB(0, 0, 255), c.Color(6, 1)) << "the masked half shows what was there";
    ICONINFO back{};
    ASSERT_TRUE(GetIconInfo(icon, &back));
    EXPECT_TRUE(back.fIcon);
    // The ICONINFO asked for a hot spot of 0, but an icon's hot spot is its centre whatever was
    // given: 8 / 2 = 4.
    EXPECT_EQ(4u, back.xHotspot);
    SelectObject(dc, reinterpret_cast<HGDIOBJ>(back.hbmMask));
    EXPECT_EQ(0xFFFFFFu, GetPixel(dc, 6, 1));
    EXPECT_EQ(0u, GetPixel(dc, 1, 1));
    SelectObject(dc, old);
    // The copy is an icon in its own right with its own lifetime, so destroying it leaves the
    // first one to be destroyed separately.
    HICON copy = CopyIcon(icon);
    EXPECT_NE(icon, copy);
    SIZE s{};
    EXPECT_TRUE(NerGetIconSize(copy, &s));
    EXPECT_EQ(8, s.cx);
    EXPECT_TRUE(DestroyIcon(copy));
    EXPECT_FALSE(DestroyIcon(copy)) << "once";
    DestroyIcon(icon);
    // These are the copies from GetIconInfo. The colour and mask bitmaps below are the ones the
    // icon was made from, which CreateIconIndirect copied and left to the caller.
    DeleteObject(back.hbmColor);
    DeleteObject(back.hbmMask);
    DeleteObject(red);
    DeleteObject(color);
    DeleteObject(mask);
    DeleteDC(dc);
}

TEST(GuiImages, CursorFilesKeepTheirHotSpot) {
    // The directory's planes and bits fields of a CUR file are the hot spot (3, 4 here).
    std::string path = WriteTemp("hot.cur", IconFile({{32, 32, 0x000000}}, 2));
    HCURSOR c =
        static_cast<HCURSOR>(LoadImageW(nullptr, Wide(path).c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(nullptr, c);
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(c, &ii));
    // The loaded handle must say it is a cursor; for an icon the hot spot would be the centre, 16
    // and 16, rather than what the file says.
    EXPECT_FALSE(ii.fIcon);
    EXPECT_EQ(3u, ii.xHotspot);
    EXPECT_EQ(4u, ii.yHotspot);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    EXPECT_TRUE(DestroyCursor(c));
    std::remove(path.c_str());
}

// Stock icons and cursors are looked up by number with a null module. The same number gives the
// same handle again, even after DestroyIcon, and an unknown number gives null.
TEST(GuiImages, TheSystemIconsAndCursorsAreTheLayersOwn) {
    LPCWSTR icons[] = {IDI_APPLICATION, IDI_HAND,    IDI_QUESTION, IDI_EXCLAMATION,
                       IDI_ASTERISK,    IDI_WINLOGO, IDI_SHIELD};
    std::vector<uint32_t> middles;
    for (LPCWSTR id : icons) {
        HICON h = LoadIconW(nullptr, id);
        ASSERT_NE(nullptr, h);
        IconFacts f = FactsOf(h, 6, 16); // inside the shape, beside its sign
        EXPECT_EQ(32, f.width);
        middles.push_back(f.middle);
        EXPECT_TRUE(DestroyIcon(h)) << "system icons are shared and stay";
        EXPECT_EQ(h, LoadIconW(nullptr, id));
    }
    // Indexes follow the order of the icons array: 1 is IDI_HAND and 2 is IDI_QUESTION.
    EXPECT_NE(middles[1], middles[2]) << "the error and question icons differ";
    HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    ASSERT_NE(nullptr, hand);
    // 32649 is the number behind IDC_HAND, so both spellings must reach one shared handle.
    EXPECT_EQ(hand, LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(hand, &ii));
    EXPECT_FALSE(ii.fIcon);
    EXPECT_GT(ii.xHotspot, 0u) << "the finger's tip";
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    EXPECT_EQ(nullptr, LoadCursorW(nullptr, MAKEINTRESOURCEW(32600)));
    EXPECT_EQ(nullptr, LoadIconW(nullptr, MAKEINTRESOURCEW(100)));
}

TEST(GuiImages, ImageListsAddReplaceAndDrawTheirImages) {
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
    ASSERT_NE(nullptr, list);
    // One file serves both icons: asking for 16 gives the green frame and asking for 32 the red
    // one, so the second has to be shrunk on its way into the list.
    std::string path = WriteTemp("list.ico", IconFile({{16, 32, 0x00FF00}, {32, 32, 0xFF0000}}));
    HICON green =
        static_cast<HICON>(LoadImageW(nullptr, Wide(path).c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
    HICON red =
        static_cast<HICON>(LoadImageW(nullptr, Wide(path).c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
    // Index -1 appends, and the result is the new image's index. The null icon further down gives
    // -1 and must leave the count at 2.
    EXPECT_EQ(0, ImageList_ReplaceIcon(list, -1, green));
    EXPECT_EQ(1, ImageList_ReplaceIcon(list, -1, red)) << "scaled to the list's size";
    EXPECT_EQ(-1, ImageList_ReplaceIcon(list, -1, nullptr));
    EXPECT_EQ(2, ImageList_GetImageCount(list));
    CanvasDc c(40, 16, RGB(0, 0, 0));
    ASSERT_TRUE(ImageList_Draw(list, 1, c.Dc(), 0, 0, ILD_NORMAL));
    EXPECT_EQ(RGB(255, 0, 0), c.Color(8, 8));
    // Blended with the highlight colour, half and half.
    ASSERT_TRUE(ImageList_Draw(list, 0, c.Dc(), 20, 0, ILD_BLEND50));
    COLORREF hi = GetSysColor(COLOR_HIGHLIGHT);
    // Image 0 is pure green, so each channel is the mean of (0, 255, 0) and the highlight. A
    // highlight of RGB(0, 120, 215) would give RGB(0, 187, 107). The image starts at x = 20, so
    // its centre is at 28.
    EXPECT_EQ(RGB(GetRValue(hi) / 2, (255 + GetGValue(hi)) / 2, GetBValue(hi) / 2), c.Color(28, 8));
    // Scaled into a smaller rectangle.
    CanvasDc s(16, 16, RGB(0, 0, 0));
    IMAGELISTDRAWPARAMS p{};
    p.cbSize = sizeof p;
    p.himl = list;
    p.i = 1;
    p.hdcDst = s.Dc();
    p.cx = 8;
    p.cy = 8;
    // No background is painted, so pixels the image does not cover keep the canvas's black.
    p.rgbBk = CLR_NONE;
    p.fStyle = ILD_SCALE | ILD_TRANSPARENT;
    ASSERT_TRUE(ImageList_DrawIndirect(&p));
    // The 16 x 16 image fills 0 to 7 on each axis once scaled, so (4, 4) is inside it and (12, 12)
    // is outside. Unscaled, the second point would be red too.
    EXPECT_EQ(RGB(255, 0, 0), s.Color(4, 4));
    EXPECT_EQ(RGB(0, 0, 0), s.Color(12, 12)) << "beyond the scaled image";
    HICON back = ImageList_GetIcon(list, 1, ILD_NORMAL);
    SIZE sz{};
    NerGetIconSize(back, &sz);
    EXPECT_EQ(16, sz.cx);
    // Removing image 0 closes the gap, so the count drops to 1. Index 5 is out of range and is
    // refused.
    EXPECT_TRUE(ImageList_Remove(list, 0));
    EXPECT_EQ(1, ImageList_GetImageCount(list));
    EXPECT_FALSE(ImageList_Remove(list, 5));
    // ImageList_GetIcon made a new icon and ImageList_ReplaceIcon copied the ones it was given, so
    // all three are still the test's to destroy.
    DestroyIcon(back);
    DestroyIcon(green);
    DestroyIcon(red);
    EXPECT_TRUE(ImageList_Destroy(list));
    std::remove(path.c_str());
}

TEST(GuiImages, MaskedImageListsFillOrKeepTheBackground) {
    HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 1, 1);
    HBITMAP bm = CreateBitmap(4, 4, 1, 32, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(bm));
    RECT all{0, 0, 4, 4}, half{0, 0, 2, 4};
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255)), blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &all, magenta);
    // Painted over the magenta, blue covers columns 0 and 1. Columns 2 and 3 keep the colour that
    // AddMasked turns into the mask.
    FillRect(dc, &half, blue);
    SelectObject(dc, old);
    ASSERT_EQ(0, ImageList_AddMasked(list, bm, RGB(255, 0, 255)));
    ImageList_SetBkColor(list, RGB(0, 255, 0));
    // RGB(9, 9, 9) is none of the colours in play, so finding it afterwards proves the pixel was
    // left alone.
    CanvasDc normal(4, 4, RGB(9, 9, 9)), transparent(4, 4, RGB(9, 9, 9));
    ImageList_Draw(list, 0, normal.Dc(), 0, 0, ILD_NORMAL);
    // ILD_TRANSPARENT ignores the list's background colour, while ILD_NORMAL fills the masked part
    // with it.
    ImageList_Draw(list, 0, transparent.Dc(), 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(RGB(0, 0, 255), normal.Color(0, 0));
    EXPECT_EQ(RGB(0, 255, 0), normal.Color(3, 0)) << "the masked part in the list's background";
    EXPECT_EQ(RGB(9, 9, 9), transparent.Color(3, 0));
    DeleteObject(magenta);
    DeleteObject(blue);
    DeleteObject(bm);
    DeleteDC(dc);
    ImageList_Destroy(list);
}

TEST(GuiImages, PicturesOverPngBmpAndIco) {
    NerImage img;
    img.width = 48;
    img.height = 24;
    // Premultiplied means the red is already scaled by alpha: full red at alpha 0x80 is stored as
    // 0x80.
    img.argb.assign(48 * 24, 0x80800000u); // half-transparent red, premultiplied
    std::vector<uint8_t> png;
    ASSERT_TRUE(WritePng(img, png));
    struct Case {
        std::vector<uint8_t> bytes;
        SHORT type;
        LONG width;
    };
    const Case cases[] = {
        {png, PICTYPE_BITMAP, 48},
        {BmpFile(10, 5, false, [](int, int) { return 0x00FF00u; }), PICTYPE_BITMAP, 10},
        {IconFile({{32, 32, 0x0000FF}}), PICTYPE_ICON, 32},
    };
    for (const Case& k : cases) {
        // Starts as a failure, so S_OK has to come from the call itself.
        HRESULT hr = E_FAIL;
        IPicture* pic = LoadPictureBytes(k.bytes, hr);
        ASSERT_EQ(S_OK, hr);
        ASSERT_NE(nullptr, pic);
        SHORT type = 0;
        pic->get_Type(&type);
        EXPECT_EQ(k.type, type);
        OLE_XSIZE_HIMETRIC w = 0;
        OLE_YSIZE_HIMETRIC h = 0;
        pic->get_Width(&w);
        pic->get_Height(&h);
        // 2540 units to the inch at 96 pixels to the inch, with 48 added to round to nearest. For
        // 10 pixels that is (25400 + 48) / 96 = 265, where plain division would give 264.
        EXPECT_EQ((k.width * 2540 + 48) / 96, w) << "HIMETRIC, 0.01 mm, rounded";
        CanvasDc c(64, 64, RGB(0, 0, 0));
        // HIMETRIC coordinates run upwards, so the source starts at h and has height -h; that
        // makes the picture come out upright.
        EXPECT_EQ(S_OK, pic->Render(c.Dc(), 0, 0, k.width, k.width / 2, 0, h, w, -h, nullptr));
        EXPECT_NE(RGB(0, 0, 0), c.Color(2, 2));
        pic->Release();
    }
    // The PNG's alpha is kept: half-transparent red over black.
    HRESULT hr;
    IPicture* pic = LoadPictureBytes(png, hr);
    DWORD attrs = 0;
    pic->get_Attributes(&attrs);
    EXPECT_EQ(PICTURE_TRANSPARENT, attrs);
    CanvasDc c(48, 24, RGB(0, 0, 0));
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    pic->get_Width(&w);
    pic->get_Height(&h);
    pic->Render(c.Dc(), 0, 0, 48, 24, 0, h, w, -h, nullptr);
    // Over black the background adds nothing, so the premultiplied 0x80 shows as 128. Multiplying
    // by alpha a second time would give about 64.
    EXPECT_EQ(RGB(128, 0, 0), c.Color(10, 10));
    pic->Release();
}

TEST(GuiImages, GifIsRefusedClearly) {
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    const std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8};
    // A JPEG's signature without a picture behind it is damaged, not of an unknown kind.
    const std::vector<uint8_t> jpegStart = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
    // Starts as success, so the error must be set by the refusal.
    HRESULT hr = S_OK;
    EXPECT_EQ(nullptr, LoadPictureBytes(gif, hr));
    // A GIF is recognised by its signature and gets a code of its own, while bytes that are no
    // picture or a broken one share CTL_E_INVALIDPICTURE.
    EXPECT_EQ(CTL_E_INVALIDFILEFORMAT, hr);
    for (const auto& bytes : {junk, jpegStart}) {
        EXPECT_EQ(nullptr, LoadPictureBytes(bytes, hr));
        EXPECT_EQ(CTL_E_INVALIDPICTURE, hr);
    }
    std::string text;
    ASSERT_TRUE(NerSystemErrorMessage(static_cast<DWORD>(CTL_E_INVALIDFILEFORMAT), 0, text));
    // The code must also lead to a text that tells the user why the picture was refused.
    EXPECT_NE(std::string::npos, text.find("GIF pictures are not supported"));
}

} // namespace
} // namespace NER::gui::test
