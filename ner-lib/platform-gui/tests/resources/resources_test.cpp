// Resource tables: found by type and name under a module's handle, loaded, locked and sized,
// strings read from their blocks, icons and pictures loaded from them; missing names and types
// give their errors.
#include <gtest/gtest.h>

#include <cstring>

#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/image_files.h"

namespace NER::gui::test {
namespace {

// A module of the tests' own, made as the resource step makes one: the icon's group directory
// and one entry per frame, a string block, raw data.
struct TestModule {
    // Owns the bytes that the entries point at. The entries hold raw pointers, so a blob must not
    // change once they are filled, and a copy of the module would still point into the original's
    // blobs.
    std::vector<std::vector<uint8_t>> blobs;
    std::vector<NerResourceEntry> entries;

    // The order in which the blobs are pushed fixes their indices: 0 and 1 are the frames, 2 the
    // group directory, 3 the string block, 4 the icon file and 5 the bitmap. The entries are
    // filled last, by these indices.
    TestModule() {
        std::vector<FrameSpec> frames = {{16, 32, 0xFF0000}, {32, 32, 0x00FF00}};
        std::vector<uint8_t> group;
        // The directory's header is a reserved zero, type 1 for icons, and the number of frames,
        // which must agree with the list above.
        Put16(group, 0);
        Put16(group, 1);
        Put16(group, 2);
        for (size_t i = 0; i < frames.size(); ++i) {
            std::vector<uint8_t> frame = DibFrame(frames[i]);
            group.push_back(static_cast<uint8_t>(frames[i].size));
            group.push_back(static_cast<uint8_t>(frames[i].size));
            group.push_back(0);
            group.push_back(0);
            Put16(group, 1);
            Put16(group, 32);
            Put32(group, static_cast<uint32_t>(frame.size()));
            // A group in a module names a frame by its resource id, where an icon file would give
            // an offset. The ids 201 and 202 must match the two type 3 entries below.
            Put16(group, static_cast<uint32_t>(201 + i));
            blobs.push_back(frame);
        }
        blobs.push_back(group);
        // String block 63 holds ids 1008 to 1023; id 1009 is its second string.
        std::vector<uint8_t> strings;
        std::u16string s0 = u"", s1 = u"Korvelan";
        // Strings carry a length and no terminator, so an empty one is just a zero length.
        Put16(strings, 0);
        Put16(strings, static_cast<uint32_t>(s1.size()));
        for (char16_t c : s1)
            Put16(strings, c);
        // A block has sixteen slots; the fourteen unused ones still need their zero lengths.
        for (int i = 2; i < 16; ++i)
            Put16(strings, 0);
        blobs.push_back(strings);
        blobs.push_back(IconFile({{8, 32, 0x0000FF}}));
        // A bitmap resource is the BMP without its 14-byte file header.
        std::vector<uint8_t> bmp =
            BmpFile(3, 2, false, [](int x, int) { return x == 0 ? 0xFF0000u : 0x00FF00u; });
        blobs.push_back(std::vector<uint8_t>(bmp.begin() + 14, bmp.end()));
        // A resource named by text has number 0, the others a null text. Block 63 is entered as 64
        // because string blocks are numbered from one: 1009 / 16 = 63, plus 1.
        entries = {
            {nullptr, 3, nullptr, 201, blobs[0].data(), blobs[0].size()},
            {nullptr, 3, nullptr, 202, blobs[1].data(), blobs[1].size()},
            {nullptr, 14, nullptr, 100, blobs[2].data(), blobs[2].size()},
            {nullptr, 6, nullptr, 64, blobs[3].data(), blobs[3].size()},
            {nullptr, 10, u"LOGO", 0, blobs[4].data(), blobs[4].size()},
            {nullptr, 2, nullptr, 7, blobs[5].data(), blobs[5].size()},
        };
    }
};

HMODULE Module() {
    // Both statics are set once, by whichever test comes first, since a second registration under
    // this name is refused. The table must be declared before the flag that registers it.
    static TestModule m;
    static bool registered = NerRegisterResources(u"gdi76-tests", m.entries.data(), m.entries.size());
    EXPECT_TRUE(registered);
    return GetModuleHandleW(u"gdi76-tests");
}

TEST(GuiResources, FoundLoadedAndLockedByTypeAndName) {
    HMODULE m = Module();
    ASSERT_NE(nullptr, m);
    EXPECT_NE(GetModuleHandleW(nullptr), m) << "the program's module is another";
    HRSRC r = FindResourceW(m, u"logo", RT_RCDATA);
    ASSERT_NE(nullptr, r) << "text names compare without case";
    HGLOBAL g = LoadResource(m, r);
    const void* p = LockResource(g);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(IconFile({{8, 32, 0x0000FF}}).size(), SizeofResource(m, r));
    // An icon file begins with a reserved zero and type 1, both 16-bit little-endian. The zero
    // bytes rule out a string comparison.
    EXPECT_EQ(0, std::memcmp(p, "\0\0\1\0", 4));
    EXPECT_NE(nullptr, FindResourceW(m, u"#100", RT_GROUP_ICON)) << "a number as text";
    // Cleared first, so that the error checked next can only come from the failing lookup.
    NerSetLastError(0);
    EXPECT_EQ(nullptr, FindResourceW(m, MAKEINTRESOURCEW(999), RT_GROUP_ICON));
    EXPECT_EQ(ERROR_RESOURCE_NAME_NOT_FOUND, NerGetLastError());
    // Number 100 exists, but the module has no menu at all, so the type is reported missing; 999
    // above failed on the name within a type that is there.
    EXPECT_EQ(nullptr, FindResourceW(m, MAKEINTRESOURCEW(100), RT_MENU));
    EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND, NerGetLastError());
    EXPECT_EQ(nullptr, GetModuleHandleW(u"no-such-module"));
    EXPECT_FALSE(NerRegisterResources(u"gdi76-tests", nullptr, 0)) << "one table a module";
}

TEST(GuiResources, BitmapsLoadFromTheirDibs) {
    HBITMAP bm = LoadBitmapW(Module(), MAKEINTRESOURCEW(7));
    ASSERT_NE(nullptr, bm);
    BITMAP info{};
    GetObjectW(reinterpret_cast<HGDIOBJ>(bm), sizeof info, &info);
    EXPECT_EQ(3, info.bmWidth);
    EXPECT_EQ(2, info.bmHeight);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(bm));
    // The left column is red and the other two green in both rows, so these two points tell the
    // columns apart.
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 0, 1));
    EXPECT_EQ(RGB(0, 255, 0), GetPixel(dc, 2, 0));
    // GDI does not delete a bitmap that is selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
    EXPECT_EQ(nullptr, LoadBitmapW(Module(), MAKEINTRESOURCEW(8)));
}

TEST(GuiResources, StringsComeFromTheirBlocks) {
    HMODULE m = Module();
    char16_t buf[32] = {};
    EXPECT_EQ(8, LoadStringW(m, 1009, buf, 32));
    EXPECT_EQ(std::u16string(u"Korvelan"), buf);
    // Room for four characters holds three and the terminator.
    EXPECT_EQ(3, LoadStringW(m, 1009, buf, 4)) << "cut to the buffer";
    EXPECT_EQ(std::u16string(u"Kor"), buf);
    const char16_t* direct = nullptr;
    // With size 0 the buffer argument receives a pointer to the text inside the resource. That
    // text has no terminator, hence the comparison by length below.
    EXPECT_EQ(8, LoadStringW(m, 1009, reinterpret_cast<LPWSTR>(&direct), 0));
    EXPECT_EQ(0, std::char_traits<char16_t>::compare(direct, u"Korvelan", 8));
    EXPECT_EQ(0, LoadStringW(m, 1008, buf, 32)) << "an empty string";
    // 4000 / 16 + 1 asks for block 251, which has no entry; id 1008 above has a slot, with length
    // zero.
    EXPECT_EQ(0, LoadStringW(m, 4000, buf, 32)) << "no block";
}

TEST(GuiResources, IconsLoadFromTheGroupAtTheSizeAsked) {
    HMODULE m = Module();
    // Loaded without sharing, so the test owns this icon and destroys it at the end. The colours
    // tell the frames apart: red is the 16 pixel one, green the 32 pixel one.
    HICON small = static_cast<HICON>(LoadImageW(m, MAKEINTRESOURCEW(100), IMAGE_ICON, 16, 16, 0));
    HICON big = LoadIconW(m, MAKEINTRESOURCEW(100));
    ASSERT_NE(nullptr, small);
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(big, LoadIconW(m, MAKEINTRESOURCEW(100))) << "LoadIconW shares its icons";
    CanvasDc c(40, 40, 0);
    // Zero width and height without the default-size flag draw the icon at its own size, covering
    // 0 to 15. The big one is drawn over rows 20 to 35, so the points checked are near the two
    // centres.
    DrawIconEx(c.Dc(), 0, 0, small, 0, 0, 0, nullptr, DI_NORMAL);
    DrawIconEx(c.Dc(), 0, 20, big, 16, 16, 0, nullptr, DI_NORMAL);
    EXPECT_EQ(RGB(255, 0, 0), c.Color(8, 8));
    EXPECT_EQ(RGB(0, 255, 0), c.Color(8, 28)) << "the system size's frame, scaled";
    SIZE s{};
    NerGetIconSize(big, &s);
    EXPECT_EQ(32, s.cx);
    EXPECT_TRUE(DestroyIcon(big));
    SIZE still{};
    EXPECT_TRUE(NerGetIconSize(big, &still)) << "a shared icon outlives DestroyIcon";
    DestroyIcon(small);
}

} // namespace
} // namespace NER::gui::test
