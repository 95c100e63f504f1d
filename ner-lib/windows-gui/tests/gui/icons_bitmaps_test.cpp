// Resource icons, window icons and icon image lists; opaque bitmaps, the constant-opacity blend
// and pictures from resources and memory.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/tests/support/image_files.h"
#include "windows-gui/gui/NerBitmaps.h"
#include "windows-gui/gui/NerIcons.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace NER::gui::test {
namespace {

// A module with one icon group (id 100, frames 16 and 32) and a PNG picture (RT_RCDATA 300).
struct Art {
    // Owns the bytes that entries points into, so the two must live and die together.
    std::vector<std::vector<uint8_t>> blobs;
    std::vector<NerResourceEntry> entries;
    // Builds the blobs in a fixed order that entries relies on by index: 0 and 1 are the icon
    // frames, 2 the group directory, 3 the PNG, 4 the bytes that are no picture.
    Art() {
        std::vector<FrameSpec> frames = {{16, 32, 0xFF0000}, {32, 32, 0x00FF00}};
        std::vector<uint8_t> group;
        // The group directory's header: reserved 0, type 1 for icons, then the count, which must
        // match the number of frames added below.
        Put16(group, 0);
        Put16(group, 1);
        Put16(group, 2);
        for (size_t i = 0; i < frames.size(); ++i) {
            blobs.push_back(DibFrame(frames[i]));
            group.push_back(static_cast<uint8_t>(frames[i].size));
            group.push_back(static_cast<uint8_t>(frames[i].size));
            // One 16-bit zero covers two byte fields, the colour count and the reserved byte;
            // planes, bits per pixel, byte size and frame id follow.
            Put16(group, 0);
            Put16(group, 1);
            Put16(group, 32);
            Put32(group, static_cast<uint32_t>(blobs.back().size()));
            // The frame ids come out as 11 and 12 and must equal the ids of the RT_ICON entries,
            // since the group finds its frames by them.
            Put16(group, static_cast<uint32_t>(11 + i));
        }
        blobs.push_back(group);
        NerImage img;
        img.width = img.height = 4;
        // 16 pixels for the 4 x 4 picture, opaque blue.
        img.argb.assign(16, 0xFF0000FFu);
        std::vector<uint8_t> png;
        WritePng(img, png);
        blobs.push_back(png);
        blobs.push_back({'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
        // Filled last, when blobs no longer grows, because the entries hold raw pointers into it.
        // The types are 3 for an icon frame, 14 for an icon group and 10 for RT_RCDATA.
        entries = {{nullptr, 3, nullptr, 11, blobs[0].data(), blobs[0].size()},
                   {nullptr, 3, nullptr, 12, blobs[1].data(), blobs[1].size()},
                   {nullptr, 14, nullptr, 100, blobs[2].data(), blobs[2].size()},
                   {nullptr, 10, nullptr, 300, blobs[3].data(), blobs[3].size()},
                   {nullptr, 10, nullptr, 301, blobs[4].data(), blobs[4].size()}};
    }
};

// Narrows a message for the failure output; a character outside ASCII becomes '?'.
std::string U8(const CStringW& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i)
        out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

// Puts the art module in place for each test and takes it away afterwards. The registration itself
// happens once for the program, the choice of module once per test.
class GuiWindowServices : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Static, so the bytes and entries outlive the test that registers them and serve the
        // later ones too.
        static Art art;
        static bool done = NerRegisterResources(u"gui-services-art", art.entries.data(), art.entries.size());
        ASSERT_TRUE(done);
        NerSetResourceModule(GetModuleHandleW(u"gui-services-art"));
    }
    void TearDown() override {
        // Reset before the base class tears down, so the next fixture does not look its resources
        // up in this module.
        NerSetResourceModule(nullptr);
        GuiTest::TearDown();
    }
};

TEST_F(GuiWindowServices, SystemIconSizesAreTheAllowedOnes) {
    EXPECT_EQ(32, NerGetSystemIconSize(true));
    EXPECT_EQ(16, NerGetSystemIconSize(false));
}

TEST_F(GuiWindowServices, WindowIconsLoadOnceAndAreSetOnTheWindow) {
    HWND w = MakeTop("w", WS_OVERLAPPEDWINDOW);
    std::vector<WPARAM> which;
    // Records the wParam of each WM_SETICON: 1 is ICON_BIG and 0 is ICON_SMALL.
    Handlers()[WM_SETICON] = [&](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT&) {
        which.push_back(wp);
        EXPECT_NE(0, lp);
        return true;
    };
    {
        NerWindowIcons icons;
        icons.Apply(w, 100);
        EXPECT_EQ((std::vector<WPARAM>{1, 0}), which) << "big, then small";
        SIZE big{}, small{};
        NerGetIconSize(icons.big.icon, &big);
        NerGetIconSize(icons.small.icon, &small);
        EXPECT_EQ(32, big.cx);
        EXPECT_EQ(16, small.cx);
        HICON kept = icons.big.icon;
        // The module has no icon 999, so an attempt to load again could not give back the handle
        // kept from id 100.
        icons.Apply(w, 999);
        EXPECT_EQ(kept, icons.big.icon) << "loaded icons are kept, even for another id";
        // On a destroyed window the icons load and nothing is sent.
        NerWindowIcons other;
        DestroyWindow(w);
        // Cleared after the window is gone, so whatever is recorded from here on could come only
        // from the Apply below.
        which.clear();
        other.Apply(w, 100);
        EXPECT_TRUE(other.big.IsLoaded());
        EXPECT_TRUE(which.empty());
    }
    NerIconHandle none;
    EXPECT_FALSE(none.Load(4242, 16));
}

TEST_F(GuiWindowServices, TheIconImageListAddsEachIconOnce) {
    CNerIconImageList list;
    // The test makes the image list itself and destroys it at the end.
    list.m_hImageList = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
    int a = list.AddResourceIcon(100, 5);
    int b = list.AddResourceIcon(100, 6);
    EXPECT_EQ(0, a);
    EXPECT_EQ(a, b) << "one load for two keys";
    EXPECT_EQ(1, ImageList_GetImageCount(list.m_hImageList));
    EXPECT_EQ(a, list.GetIndexForKey(5));
    EXPECT_EQ(a, list.GetIndexForKey(6));
    EXPECT_EQ(-1, list.GetIndexForKey(7));
    HICON icon = LoadIconW(nullptr, IDI_INFORMATION);
    // The key -1 still adds the icon; the second call with key 8 must find the same handle and
    // answer the same index.
    int c = list.AddIcon(icon, -1);
    EXPECT_EQ(c, list.AddIcon(icon, 8));
    EXPECT_EQ(2, ImageList_GetImageCount(list.m_hImageList)) << "an icon already there is not added again";
    EXPECT_EQ(-1, list.AddResourceIcon(4242, 9)) << "a missing resource stores -1";
    // A failed load and a key that was not stored both read as -1.
    EXPECT_EQ(-1, list.GetIndexForKey(9));
    ImageList_Destroy(list.m_hImageList);
}

TEST_F(GuiWindowServices, OpaqueBitmapsUseTheHeapOnlyAbove65536Pixels) {
    // 256 x 256 is exactly 65536 pixels and stays off the heap; 300 x 300 is 90000 and needs one
    // buffer.
    for (int side : {256, 300}) {
        // A 32-bit uncompressed bitmap has no colour table, so the header alone is enough.
        struct {
            BITMAPINFOHEADER h;
        } bi{};
        bi.h.biSize = 40;
        bi.h.biWidth = side;
        // A negative height makes the rows run top-down, so px[0] is the top left pixel.
        bi.h.biHeight = -side;
        bi.h.biPlanes = 1;
        bi.h.biBitCount = 32;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bm =
            CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
        auto* px = static_cast<uint32_t*>(bits);
        px[0] = 0x00123456u; // alpha 0
        // The counter runs on across calls, so the test compares it with its value just before.
        int before = NerGetOpaqueHeapBuffers();
        NerMakeBitmapOpaque(dc, bm);
        EXPECT_EQ(side > 256 ? before + 1 : before, NerGetOpaqueHeapBuffers()) << side;
        EXPECT_EQ(0xFF123456u, px[0]);
        DeleteObject(bm);
        DeleteDC(dc);
    }
    CanvasDc c(8, 8);
    c.Set(2, 2, 0x00FF0000u);
    NerMakeRectOpaque(c.Dc(), RECT{0, 0, 4, 4});
    EXPECT_EQ(0xFFFF0000u, c.At(2, 2));
}

TEST_F(GuiWindowServices, BlendWithAlphaFollowsItsOwnArithmetic) {
    struct Case {
        uint32_t src, dst;
        BYTE opacity;
        uint32_t expected;
    };
    // In the last case g is (128 * 128) >> 8 = 64, which leaves 191 for the destination; 24448 +
    // 8192 = 32640, and 32640 >> 8 is 127, or 0x7F.
    const Case cases[] = {
        // An opaque source at 255: (d + 255 s) >> 8, so white over black is 254.
        {0xFFFFFFFFu, 0xFF000000u, 255, 0xFFFEFEFEu},
        // Opacity 0: (d * 255) >> 8, so a destination of 255 becomes 254; the alpha is the source's.
        {0xFF000000u, 0xFFFFFFFFu, 0, 0xFFFEFEFEu},
        // Half opacity of a half-transparent source: g = 64, each colour (128 * 191 + 128 * 64) >> 8.
        {0x80404040u, 0xFF808080u, 128, 0x807F7F7Fu},
    };
    for (const Case& k : cases) {
        CanvasDc src(3, 3), dst(3, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                src.Set(x, y, k.src);
                dst.Set(x, y, k.dst);
            }
        ASSERT_TRUE(NerBlendWithAlpha(dst.Dc(), 0, 0, 3, 3, src.Dc(), 0, 0, 3, 3, k.opacity));
        EXPECT_EQ(k.expected, dst.At(1, 1)) << std::hex << k.src << " over " << k.dst;
    }
}

TEST_F(GuiWindowServices, PicturesFromResourcesAndTheirErrors) {
    IPicture* pic = nullptr;
    CStringW error;
    ASSERT_TRUE(NerLoadResourcePicture(RT_RCDATA, MAKEINTRESOURCEW(300), &pic, error)) << U8(error);
    SHORT type = 0;
    pic->get_Type(&type);
    EXPECT_EQ(PICTYPE_BITMAP, type);
    pic->Release();
    EXPECT_FALSE(NerLoadResourcePicture(RT_RCDATA, MAKEINTRESOURCEW(999), &pic, error));
    // Compares the beginning alone, so the message may go on after this text.
    EXPECT_EQ(0, error.Find(u"Can not load picture, error: The specified resource name cannot be found"))
        << U8(error);
    // The module holds no RT_BITMAP entry at all, so the error names the type although the id 300
    // exists under another type.
    EXPECT_FALSE(NerLoadResourcePicture(RT_BITMAP, MAKEINTRESOURCEW(300), &pic, error));
    EXPECT_EQ(0, error.Find(u"Can not load picture, error: The specified resource type cannot be found"))
        << U8(error);
    EXPECT_FALSE(NerLoadResourcePicture(RT_RCDATA, MAKEINTRESOURCEW(301), &pic, error));
    EXPECT_EQ(0, error.Find(u"Can not load picture, error: The bytes are not a picture")) << U8(error);
    // The pointer still held the released picture after the successful load, so null here shows
    // that a failed load clears it.
    EXPECT_EQ(nullptr, pic);
}

TEST_F(GuiWindowServices, APictureIsNeverReadPastTheBlockItComesIn) {
    // A block of 10 bytes said to hold 1000: refused before anything reads it.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 10);
    IPicture* pic = nullptr;
    CStringW error;
    EXPECT_FALSE(NerLoadPicture(nullptr, block, 1000, &pic, error));
    EXPECT_EQ(0, error.Find(u"Can not load picture, error: The data is invalid")) << U8(error);
    EXPECT_EQ(nullptr, pic);
}

} // namespace
} // namespace NER::gui::test
