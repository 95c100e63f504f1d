// The picture value: loads from resources, files, handles and image lists; missing and empty
// files; where relative names are looked up; frame markers, the nine-cell split and its
// regions; the brightness test; scale changes; the background cache; the debugging texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/tests/support/image_files.h"
#include "windows-gui/gui/NerResourceModule.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUIImagePixels.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUIResourceCache.h"

namespace NER::gui::test {
namespace {

namespace fs = std::filesystem;

// A module with an icon group (100: frames 16 and 32), a bitmap (200, 6 x 4) and a PNG picture
// (RT_RCDATA 300, 4 x 4).
struct ImageArt {
    // Owns the bytes that the entries point to, so it has to live as long as the registered module
    // is in use.
    std::vector<std::vector<uint8_t>> blobs;
    std::vector<NerResourceEntry> entries;
    // The blobs are added in a fixed order: the two icon frames, the icon group, the bitmap and
    // the PNG. The entries refer to them by index, so a new blob in between shifts the indexes
    // below.
    ImageArt() {
        std::vector<FrameSpec> frames = {{16, 32, 0xFF0000}, {32, 32, 0x00FF00}};
        std::vector<uint8_t> group;
        // The group starts with three 16-bit words: reserved 0, type 1 for icons and the number of
        // frames, 2. That count has to agree with the frames list.
        Put16(group, 0);
        Put16(group, 1);
        Put16(group, 2);
        for (size_t i = 0; i < frames.size(); ++i) {
            blobs.push_back(DibFrame(frames[i]));
            group.push_back(static_cast<uint8_t>(frames[i].size));
            group.push_back(static_cast<uint8_t>(frames[i].size));
            // This word fills two single bytes of the entry, the colour count and a reserved one.
            // Planes, bits per pixel, byte size and resource id follow.
            Put16(group, 0);
            Put16(group, 1);
            Put16(group, 32);
            Put32(group, static_cast<uint32_t>(blobs.back().size()));
            // Frames get the ids 11 and 12, and the icon entries below must carry the same ids or
            // the group would point at nothing.
            Put16(group, static_cast<uint32_t>(11 + i));
        }
        blobs.push_back(group);
        std::vector<uint8_t> bmp = BmpFile(6, 4, false, [](int, int y) { return y == 0 ? 0u : 0x336699u; });
        blobs.push_back(std::vector<uint8_t>(bmp.begin() + 14, bmp.end())); // the DIB without the file header
        NerImage img;
        img.width = img.height = 4;
        // 4 x 4 = 16 pixels of opaque blue.
        img.argb.assign(16, 0xFF0000FFu);
        std::vector<uint8_t> png;
        WritePng(img, png);
        blobs.push_back(png);
        // The entries are filled last, when no blob will be added or changed any more, so the data
        // pointers stay valid. The second number is the resource type: 3 icon, 14 icon group, 2
        // bitmap, 10 raw data.
        entries = {{nullptr, 3, nullptr, 11, blobs[0].data(), blobs[0].size()},
                   {nullptr, 3, nullptr, 12, blobs[1].data(), blobs[1].size()},
                   {nullptr, 14, nullptr, 100, blobs[2].data(), blobs[2].size()},
                   {nullptr, 2, nullptr, 200, blobs[3].data(), blobs[3].size()},
                   {nullptr, 10, nullptr, 300, blobs[4].data(), blobs[4].size()}};
    }
};

// Creates the folders on the way, so tests can name files in subfolders that don't exist yet. The
// stream is a temporary and closes at the end of its statement, so the file is complete when the
// function returns.
void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

CStringW W(const fs::path& p) {
    return CStringW(Wide(p.string()).c_str());
}

class UIImage : public GuiTest {
protected:
    // Gives each test the registered art as resource module and an empty folder tree with three
    // search folders: the program's, its parent and the share folder, in the same order as the
    // default ones.
    void SetUp() override {
        GuiTest::SetUp();
        // Static, so the art is built and registered once per process and its bytes outlive each
        // single test.
        static ImageArt art;
        static bool done = NerRegisterResources(u"ui-image-art", art.entries.data(), art.entries.size());
        ASSERT_TRUE(done);
        NerSetResourceModule(GetModuleHandleW(u"ui-image-art"));
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        m_dir = fs::path(::testing::TempDir()) / ("ui-image-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "prog");
        CNerUIImage::SetSearchFolders({W(m_dir / "prog"), W(m_dir), W(m_dir / "share")});
    }
    // Search folders and resource module are shared by the whole process, so they are reset here
    // before the base class cleans up. Otherwise later tests would look in a deleted folder.
    void TearDown() override {
        CNerUIImage::SetSearchFolders({});
        NerSetResourceModule(nullptr);
        fs::remove_all(m_dir);
        GuiTest::TearDown();
    }
    fs::path m_dir;
};

// Pixels of w x h, 0xAARRGGBB, from a function.
template <class F>
HBITMAP MakeBitmap(int w, int h, F pixel) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y * w + x)] = pixel(x, y);
    return NerUICreateDib(w, h, px.data());
}

TEST_F(UIImage, LoadsFromTheProgramsResources) {
    struct Case {
        const char* what;
        int id;
        bool cursor;
        bool icon, bitmap, picture, cursorHandle;
        int w, h;
    };
    // The ids 32512 and 32649 are not in the registered art, so these two show the fallback to the
    // system's own icon and cursor. Their size of -1 means that it isn't checked.
    const Case cases[] = {
        {"icon resource at 16", 100, false, true, false, false, false, 16, 16},
        {"bitmap resource", 200, false, false, true, false, false, 6, 4},
        {"RT_RCDATA picture", 300, false, false, false, true, false, 4, 4},
        {"system application icon", 32512, false, true, false, false, false, -1, -1},
        {"system hand cursor", 32649, true, false, false, false, true, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the icon group holds several sizes and is asked for at 16. A size of 0 takes the
        // image as it is.
        CNerUIImage img(MAKEINTRESOURCEW(c.id), c.id == 100 ? 16 : 0, c.id == 100 ? 16 : 0, false);
        CNerUIImage cursor(MAKEINTRESOURCEW(c.id), true);
        // Both values are constructed from the same id, but only the one chosen here is loaded.
        CNerUIImage& v = c.cursor ? cursor : img;
        ASSERT_TRUE(v.Load());
        // Each source fills exactly one of the four handles, and the other three have to stay
        // null.
        EXPECT_EQ(c.icon, v.m_hIcon != nullptr);
        EXPECT_EQ(c.bitmap, v.m_hBitmap != nullptr);
        EXPECT_EQ(c.picture, v.m_pPicture != nullptr);
        EXPECT_EQ(c.cursorHandle, v.m_hCursor != nullptr);
        if (c.w >= 0) {
            EXPECT_EQ(c.w, v.GetSize().cx);
            EXPECT_EQ(c.h, v.GetSize().cy);
        }
    }
}

TEST_F(UIImage, TheShieldHasNoSystemFallbackAndAFailedLoadIsRetried) {
    // 32518 is the system's shield icon. Unlike the application icon in the test above, it isn't
    // taken from the system when the program has no such resource.
    CNerUIImage shield(32518, 16, 16, false);
    EXPECT_FALSE(shield.Load());
    // A failed load leaves the value unloaded, so the next Load tries again.
    EXPECT_FALSE(shield.m_bLoaded);
    CNerUIImage missing(4711, 16, 16, false);
    EXPECT_FALSE(missing.Load());
    // The second call has to fail like the first: a failure must not be remembered as a finished
    // load.
    EXPECT_FALSE(missing.Load());
}

TEST_F(UIImage, LoadsFromFiles) {
    WriteFile(m_dir / "prog" / "a.ico", IconFile({{16, 32, 0x00FF00}, {32, 32, 0x0000FF}}));
    WriteFile(m_dir / "prog" / "b.bmp",
              BmpFile(7, 5, false, [](int, int y) { return y == 0 ? 0u : 0x808080u; }));
    WriteFile(m_dir / "prog" / "c.PNG", PngFrame({9, 32, 0x123456}));
    // PNG bytes under a .jpeg name: the table expects this to fail, while the same bytes load as
    // c.PNG, where the capitals don't matter.
    WriteFile(m_dir / "prog" / "d.jpeg", PngFrame({9, 32, 0x123456}));
    // The 2 marks the file as a cursor; otherwise it has the layout of an icon file.
    WriteFile(m_dir / "prog" / "e.cur", IconFile({{32, 32, 0xFF00FF}}, 2));
    WriteFile(m_dir / "prog" / "f.jpg",
              JpegFile(24, 10, [](int x, int) { return x < 12 ? 0xFF0000u : 0xFFu; }));
    WriteFile(m_dir / "prog" / "g.ani",
              AniFile({{IconFile({{32, 32, 0xFF00FF}}, 2), IconFile({{32, 32, 0x00FF00}}, 2)}, {}, {}, 6}));
    // Only the beginning of a JPEG header, so there is no picture to decode.
    WriteFile(m_dir / "prog" / "junk.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0});
    // A file of zero bytes is not the same as junk: it loads, is marked as missing and has the
    // size 0 x 0.
    WriteFile(m_dir / "prog" / "empty.bmp", {});
    WriteFile(m_dir / "prog" / "junk.bmp", {'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p'});
    struct Case {
        const char* name;
        bool loads, missing;
        int w, h;
        const char* handle; // i icon, b bitmap, c cursor, p picture, - none
    };
    // A relative name that is found nowhere fails without being marked as missing, whereas the
    // empty file succeeds with the mark. Code that tests only the result of Load would take the
    // empty file for an image.
    const Case cases[] = {
        {"a.ico", true, false, 16, 16, "i"},        {"b.bmp", true, false, 7, 5, "b"},
        {"c.PNG", true, false, 9, 9, "b"},          {"d.jpeg", false, false, 0, 0, "-"},
        {"e.cur", true, false, 32, 32, "c"},        {"f.jpg", true, false, 24, 10, "p"},
        {"g.ani", true, false, 32, 32, "c"},        {"junk.jpg", false, false, 0, 0, "-"},
        {"empty.bmp", true, true, 0, 0, "-"},       {"junk.bmp", false, false, 0, 0, "-"},
        {"not-there.bmp", false, false, 0, 0, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStringW name(Wide(c.name).c_str());
        // Icons are asked for at 16; bitmaps at their own size.
        bool icon = std::string(c.name).find(".ico") != std::string::npos;
        // Asking for 16 picks the smaller of the two frames in a.ico.
        CNerUIImage v(name.GetString(), icon ? 16 : 0, icon ? 16 : 0, false);
        EXPECT_EQ(c.loads, v.Load());
        EXPECT_EQ(c.missing, v.m_bMissing != 0);
        if (c.loads) {
            EXPECT_EQ(c.w, v.GetSize().cx);
            EXPECT_EQ(c.h, v.GetSize().cy);
        }
        std::string handle = c.handle;
        // The letter names the one handle that must be set. With "-" all four comparisons expect
        // null.
        EXPECT_EQ(handle == "i", v.m_hIcon != nullptr);
        EXPECT_EQ(handle == "b", v.m_hBitmap != nullptr);
        EXPECT_EQ(handle == "c", v.m_hCursor != nullptr);
        EXPECT_EQ(handle == "p", v.m_pPicture != nullptr);
    }
}

TEST_F(UIImage, AJpegFileDrawsItsPictureStretchedToTheRectangle) {
    // Red on the left and blue on the right. Stretched from 32 to 64 pixels, the border between
    // them lies at column 32.
    WriteFile(m_dir / "prog" / "halves.jpg",
              JpegFile(32, 16, [](int x, int) { return x < 16 ? 0xFF0000u : 0x0000FFu; }));
    CNerUIImage v(u"halves.jpg", 0, 0, false);
    ASSERT_TRUE(v.Load());
    ASSERT_NE(nullptr, v.m_pPicture);
    EXPECT_FALSE(v.HasAlpha());
    CanvasDc canvas(64, 32, 0x00FF00);
    RECT r{0, 0, 64, 32};
    EXPECT_TRUE(v.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, true));
    // Both points are 22 or so columns away from the border, where JPEG compression mixes the
    // colours. The limits 240 and 16 leave room for its small errors in the flat parts.
    const COLORREF left = canvas.Color(10, 16), right = canvas.Color(54, 16);
    EXPECT_GT(GetRValue(left), 240) << std::hex << left;
    EXPECT_LT(GetBValue(left), 16) << std::hex << left;
    EXPECT_GT(GetBValue(right), 240) << std::hex << right;
    EXPECT_LT(GetRValue(right), 16) << std::hex << right;
    // None of the 64 x 32 = 2048 pixels may keep the green of the canvas.
    EXPECT_EQ(64 * 32, canvas.CountNot(0x00FF00, 0, 0, 64, 32)) << "the whole rectangle is covered";
}

TEST_F(UIImage, AMissingAbsoluteFileLoadsEmptyAndDrawsNothing) {
    // An absolute path is not searched for. When nothing is there, Load succeeds with an empty
    // value, while a missing relative name makes it fail.
    CStringW path = W(m_dir / "nowhere.bmp");
    CNerUIImage v(path.GetString(), 0, 0, false);
    ASSERT_TRUE(v.Load());
    EXPECT_TRUE(v.m_bMissing);
    // The empty value reports alpha although it has no pixels.
    EXPECT_TRUE(v.HasAlpha());
    CanvasDc canvas(10, 10, 0xFFFFFF);
    RECT r{0, 0, 10, 10};
    // Draw returns FALSE here even though Load returned TRUE, and the canvas must stay untouched.
    EXPECT_FALSE(v.Draw(canvas.Dc(), nullptr, nullptr, r, r, true, true));
    EXPECT_EQ(0, canvas.CountNot(0xFFFFFF, 0, 0, 10, 10));
}

// A relative name is looked up beside the program and in the share folder only: a file of
// that name in the current folder is never taken.
TEST_F(UIImage, RelativeNamesNeverMeetTheCurrentFolder) {
    // This folder lies below the test's folder but is not one of the three search folders.
    fs::path cwd = m_dir / "cwd";
    WriteFile(cwd / "only-here.bmp", BmpFile(3, 3, false, [](int, int) { return 0xFF0000u; }));
    WriteFile(cwd / "sub" / "only-here.bmp", BmpFile(3, 3, false, [](int, int) { return 0xFF0000u; }));
    WriteFile(m_dir / "share" / "sub" / "shared.bmp",
              BmpFile(4, 2, false, [](int, int) { return 0x00FF00u; }));
    // This file lies in the second search folder, the program's parent, and is therefore found.
    WriteFile(m_dir / "parent.bmp", BmpFile(5, 2, false, [](int, int) { return 0x0000FFu; }));
    // The current folder belongs to the whole process. It is saved here and put back after the
    // loop, before TearDown removes the folder it points to.
    fs::path old = fs::current_path();
    fs::current_path(cwd);
    struct Case {
        const char* name;
        bool loads;
        int w;
    };
    // The three names that fail all exist relative to the current folder, also with a subfolder or
    // "./" in front. The widths 4 and 5 tell which of the other files was loaded.
    const Case cases[] = {
        {"only-here.bmp", false, 0}, {"sub/only-here.bmp", false, 0}, {"./only-here.bmp", false, 0},
        {"sub/shared.bmp", true, 4}, {"parent.bmp", true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStringW name(Wide(c.name).c_str());
        CNerUIImage v(name.GetString(), 0, 0, false);
        // EXPECT, not ASSERT: leaving the test here would skip the line that restores the current
        // folder.
        EXPECT_EQ(c.loads, v.Load());
        if (c.loads)
            EXPECT_EQ(c.w, v.GetSize().cx);
    }
    fs::current_path(old);
    EXPECT_TRUE(NerUIResolveImageFile(u"only-here.bmp").IsEmpty());
}

TEST_F(UIImage, TheDefaultSearchFoldersAreTheProgramsItsParentAndTheShareFolder) {
    // Replaces the folders set by SetUp; TearDown clears them again.
    CNerUIImage::UseDefaultSearchFolders();
    // The link /proc/self/exe leads to the running test program, which gives the expected folder
    // without relying on the current one.
    fs::path program = fs::read_symlink("/proc/self/exe").parent_path();
    std::vector<std::u16string> folders;
    for (const CStringW& f : CNerUIImage::GetSearchFolders())
        folders.push_back(std::u16string(f.GetString()));
    // The size is asserted first because the lines below index all three folders.
    ASSERT_EQ(3u, folders.size());
    EXPECT_EQ(Wide(program.string()), folders[0]);
    EXPECT_EQ(Wide(program.parent_path().string()), folders[1]);
    EXPECT_EQ(std::u16string(NerUIInstallShareFolder().GetString()), folders[2]);
    // 15 is the length of "/share/korvelan", so this compares the end of the path and leaves the
    // part before it open.
    EXPECT_EQ(u"/share/korvelan", folders[2].substr(folders[2].size() - 15));
}

// A translator installed by the program turns a resource id into a file name.
bool TranslateId(int nResId, CStringW& sFileName) {
    // False leaves an id alone, and it is then loaded as an ordinary resource.
    if (nResId != 777)
        return false;
    // The name is relative and goes through the search folders, so the test puts the file into the
    // program's folder.
    sFileName = u"translated.bmp";
    return true;
}

TEST_F(UIImage, AnIdTranslatorTurnsAnIdIntoAFile) {
    WriteFile(m_dir / "prog" / "translated.bmp",
              BmpFile(3, 2, false, [](int, int y) { return y == 0 ? 0u : 0xFFu; }));
    // The translator is static, shared by all values. It is asked during Load, so it stays set for
    // both loads and is removed right after them.
    CNerUIImage::SetIdTranslator(&TranslateId);
    CNerUIImage translated(777, 0, 0, false);
    CNerUIImage untouched(200, 0, 0, false);
    // These are EXPECTs so that a failure still reaches the line that removes the translator.
    EXPECT_TRUE(translated.Load());
    EXPECT_TRUE(untouched.Load());
    CNerUIImage::SetIdTranslator(nullptr);
    EXPECT_EQ(3, translated.GetSize().cx);
    EXPECT_NE(nullptr, translated.m_hBitmap);
    // 6 is the width of bitmap resource 200: the id that the translator refused came from the
    // resources.
    EXPECT_EQ(6, untouched.GetSize().cx);
}

TEST_F(UIImage, HandlesGivenAtConstructionBelongToTheValueUnlessShared) {
    HBITMAP owned = MakeBitmap(4, 4, [](int, int) { return 0u; });
    HBITMAP shared = MakeBitmap(4, 4, [](int, int) { return 0u; });
    BITMAP bm{};
    {
        // The last argument says whether the handle is shared. With false the value takes it over
        // and deletes it in its destructor, with true the caller keeps it.
        CNerUIImage a(owned, false);
        CNerUIImage b(shared, true);
        ASSERT_TRUE(a.Load());
        ASSERT_TRUE(b.Load());
        EXPECT_TRUE(a.m_bOwnsHandles);
        EXPECT_FALSE(b.m_bOwnsHandles);
        EXPECT_EQ(4, a.GetSize().cx);
    }
    // Both values are gone here. GetObjectW returns 0 for a handle that no longer exists, so the
    // owned bitmap was deleted and the shared one was not.
    EXPECT_EQ(0, GetObjectW(reinterpret_cast<HGDIOBJ>(owned), sizeof bm, &bm));
    EXPECT_NE(0, GetObjectW(reinterpret_cast<HGDIOBJ>(shared), sizeof bm, &bm));
    DeleteObject(shared);
}

TEST_F(UIImage, AnImageListEntryTakesTheListsSizeAndAlpha) {
    HIMAGELIST list = ImageList_Create(24, 24, ILC_COLOR32 | ILC_MASK, 0, 4);
    CNerUIImage v;
    // The list is still empty, so there is no entry 3. Load succeeds all the same, because the
    // size comes from the list.
    v.SetImageList(list, 3);
    ASSERT_TRUE(v.Load());
    EXPECT_EQ(24, v.GetSize().cx);
    EXPECT_TRUE(v.HasAlpha());
    v.SetScale(512);
    EXPECT_FALSE(v.m_bLoaded);
    // 256 stands for 1:1, so at 512 the natural size is 24 x 256 / 512 = 12.
    EXPECT_EQ(12, v.GetNaturalSize().cx);
    ImageList_Destroy(list);
}

TEST_F(UIImage, AScaleChangeReloadsOnlyImagesWhoseSizeDependsOnIt) {
    // The value is asked for at 16, which makes its pixel size depend on the scale: 16 x 512 / 256
    // = 32. The scale change drops the loaded icon so that a fitting one can be taken.
    CNerUIImage sized(100, 16, 16, false);
    ASSERT_TRUE(sized.Load());
    sized.SetScale(512);
    EXPECT_FALSE(sized.m_bLoaded);
    EXPECT_EQ(32, sized.GetSize().cx);
    // Without a wanted size the bitmap keeps its own pixels at any scale, so there is nothing to
    // load again.
    CNerUIImage unsized(MAKEINTRESOURCEW(200), false);
    ASSERT_TRUE(unsized.Load());
    unsized.SetScale(512);
    EXPECT_TRUE(unsized.m_bLoaded);
}

TEST(UIImageMarkers, OneLineGivesARunTwoDotsOrNothing) {
    struct Case {
        const char* what;
        std::vector<int> marked;
        int width;
        bool found, run;
        int start, end;
    };
    // The band is half-open. Two dots enclose it, so 3 and 10 give 4 up to 10, without the dots. A
    // run is the band itself, so 1, 2, 3 give 1 up to 4. Dots on the first or last position don't
    // count, and neither does a pattern that is no unbroken run and has more than two dots.
    const Case cases[] = {
        {"two dots at 3 and 10", {3, 10}, 14, true, false, 4, 10},
        {"a dot on the first position", {1, 10}, 14, false, false, 0, 0},
        {"a dot on the last position", {3, 13}, 14, false, false, 0, 0},
        {"a run from 1", {1, 2, 3}, 14, true, true, 1, 4},
        {"a single pixel", {6}, 14, true, true, 6, 7},
        {"a mixture", {3, 4, 6, 8}, 14, false, false, 0, 0},
        {"nothing", {}, 14, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> line(static_cast<size_t>(c.width), 0);
        for (int i : c.marked)
            line[static_cast<size_t>(i)] = 0x00FFFFFF;
        NerUIMarkers m = NerUIFindMarkers(line.data(), 1, c.width, 1, 0x00FFFFFF);
        EXPECT_EQ(c.found, m.found);
        // Kind and limits are compared only when markers were found, as they describe no band
        // otherwise.
        if (c.found) {
            EXPECT_EQ(c.run, m.run);
            EXPECT_EQ(c.start, m.bandStart);
            EXPECT_EQ(c.end, m.bandEnd);
        }
    }
}

// A 13 x 13 framed image without alpha: row 0 and column 0 carry a run of markers at 5..7, the
// image proper is 12 x 12 and black is its transparent colour. Its top-left pixel (1, 1) is
// black.
HBITMAP FramedBitmap() {
    return MakeBitmap(13, 13, [](int x, int y) -> uint32_t {
        if (y == 0)
            return x >= 5 && x <= 7 ? 0x00FFFFFFu : 0;
        if (x == 0)
            return y >= 5 && y <= 7 ? 0x00FFFFFFu : 0;
        if (x == 1 && y == 1)
            return 0;
        return 0x00C08040u;
    });
}

TEST_F(UIImage, ARunOfMarkersMakesAFrameOneSmaller) {
    CNerUIImage v(FramedBitmap(), false);
    ASSERT_TRUE(v.Load());
    EXPECT_TRUE(v.m_bHasFrame);
    EXPECT_FALSE(v.HasAlpha());
    // 13 - 1 = 12 in both directions: the marker row and column are taken off the picture.
    EXPECT_EQ(12, v.GetSize().cx);
    EXPECT_EQ(12, v.GetSize().cy);
    EXPECT_NE(std::string::npos, std::u16string(v.Describe().GetString()).find(u" Frame"));
}

TEST_F(UIImage, ABitmapFivePixelsWideIsNeverTestedForMarkers) {
    // All pixels are white, the marker colour, so only the small width keeps the test for markers
    // away. The size stays 5, with nothing cut off.
    CNerUIImage v(MakeBitmap(5, 5, [](int, int) { return 0x00FFFFFFu; }), false);
    ASSERT_TRUE(v.Load());
    EXPECT_FALSE(v.m_bHasFrame);
    EXPECT_EQ(5, v.GetSize().cx);
}

TEST_F(UIImage, TheNineCellSplitAndItsRegions) {
    CNerUIImage v(FramedBitmap(), false);
    ASSERT_TRUE(v.Load());
    // The split needs the loaded bitmap and its markers, so it comes after Load.
    ASSERT_TRUE(v.SplitFrame());
    // The run at 5 to 7 is the band from 5 up to 8. Without the marker column it becomes 4 up to
    // 7, and 0 and 12 are the outer edges.
    EXPECT_EQ((std::array<int, 4>{0, 4, 7, 12}), v.m_anGridX);
    EXPECT_EQ((std::array<int, 4>{0, 4, 7, 12}), v.m_anGridY);
    // Cells are stored row by row, so the column widths 4, 3 and 5 (12 - 7) repeat three times.
    const int cellW[9] = {4, 3, 5, 4, 3, 5, 4, 3, 5};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(nullptr, v.m_apCells[static_cast<size_t>(i)]);
        EXPECT_EQ(cellW[i], v.m_apCells[static_cast<size_t>(i)]->GetSize().cx);
    }
    // Black is transparent: the top-left corner's first pixel is cut out of its region.
    EXPECT_FALSE(PtInRegion(v.m_ahCellRegions[0], 0, 0));
    EXPECT_TRUE(PtInRegion(v.m_ahCellRegions[0], 1, 0));

    struct Case {
        int w, h;
        POINT inside[3];
        POINT outside[2];
    };
    // At 40 x 30 the last pixel (39, 29) belongs to the region and x = 40 is already outside. 6 is
    // less than the fixed 4 + 5, yet the corner pixels (5, 5) and (0, 5) have to be covered. (0,
    // 0) stays cut out in both sizes.
    const Case cases[] = {
        // Corners keep their size and shape, edges and centre stretch.
        {40, 30, {{20, 15}, {39, 29}, {1, 0}}, {{0, 0}, {40, 15}}},
        // Smaller than the fixed borders: the four corners are still there.
        {6, 6, {{1, 0}, {5, 5}, {0, 5}}, {{0, 0}, {6, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        // BuildFrameRegion receives the address of an existing region handle. The test deletes the
        // handle that is there afterwards.
        HRGN rgn = CreateRectRgn(0, 0, 1, 1);
        ASSERT_TRUE(v.BuildFrameRegion(c.w, c.h, &rgn));
        for (POINT p : c.inside)
            EXPECT_TRUE(PtInRegion(rgn, p.x, p.y)) << p.x << "," << p.y;
        for (POINT p : c.outside)
            EXPECT_FALSE(PtInRegion(rgn, p.x, p.y)) << p.x << "," << p.y;
        DeleteObject(rgn);
    }
}

TEST_F(UIImage, TheSplitWithoutABitmapFails) {
    // A gradient has no bitmap, so there are no markers to split by, and the region that depends
    // on the split fails as well.
    CNerUIImage v(RGB(0, 0, 0), RGB(255, 255, 255), true);
    EXPECT_FALSE(v.SplitFrame());
    HRGN rgn = nullptr;
    EXPECT_FALSE(v.BuildFrameRegion(10, 10, &rgn));
}

TEST_F(UIImage, TheBrightnessTest) {
    struct Case {
        const char* what;
        uint32_t pixel; // 0 for a gradient case
        COLORREF from, to;
        bool valid, dark;
    };
    // Lightness runs from 0 to 240. Grey 0x64 is 100 x 240 / 255 = 94 and counts as dark; 0x6A is
    // 106 x 240 / 255, rounded to 100, and does not. For a gradient the lightness of both ends is
    // added.
    const Case cases[] = {
        {"black bitmap", 0xFF000000u, 0, 0, true, true},
        {"white bitmap", 0xFFFFFFFFu, 0, 0, true, false},
        {"mid grey 0x64 (lightness 94)", 0xFF646464u, 0, 0, true, true},
        {"grey 0x6A (lightness 100)", 0xFF6A6A6Au, 0, 0, true, false},
        // Lightness 0 + 240 is below 256; 240 + 56 is not.
        {"black to white gradient", 0, RGB(0, 0, 0), RGB(255, 255, 255), true, true},
        {"grey to white gradient", 0, RGB(60, 60, 60), RGB(255, 255, 255), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A pixel of 0 selects the gradient. The black bitmap is still told apart from it because
        // its alpha byte is 0xFF.
        CNerUIImage* v = c.pixel != 0
                             ? new CNerUIImage(MakeBitmap(8, 8, [&](int, int) { return c.pixel; }), false)
                             : new CNerUIImage(c.from, c.to, false);
        // Starts with the wrong answer, so a call that leaves the variable alone is noticed.
        bool dark = !c.dark;
        EXPECT_EQ(c.valid, v->IsDark(dark));
        EXPECT_EQ(c.dark, dark);
        delete v;
    }
    CNerUIImage three(RGB(0, 0, 0), RGB(0, 0, 0), RGB(0, 0, 0), false);
    bool dark = true;
    // A gradient of three colours has no answer: the result is FALSE, and the variable is set to
    // false even though all three colours are black.
    EXPECT_FALSE(three.IsDark(dark));
    EXPECT_FALSE(dark);
}

TEST_F(UIImage, APremultipliedCopyExistsOnlyForImagesWithAlpha) {
    CNerUIImage opaque(MakeBitmap(8, 8, [](int, int) { return 0x00808080u; }), false);
    // The alpha byte is 0 in every pixel, which means an image without alpha, not an invisible
    // one.
    ASSERT_TRUE(opaque.Load());
    EXPECT_EQ(nullptr, opaque.m_hPremultiplied);
    // Alpha seen only in the middle row still counts.
    CNerUIImage alpha(MakeBitmap(8, 8, [](int, int y) { return y == 4 ? 0x80FF8040u : 0x00000000u; }), false);
    ASSERT_TRUE(alpha.Load());
    ASSERT_NE(nullptr, alpha.m_hPremultiplied);
    std::vector<uint32_t> px;
    ASSERT_TRUE(NerUIReadPixels(alpha.m_hPremultiplied, 8, 8, px));
    // Each colour byte c becomes (c x 0x80) >> 8.
    EXPECT_EQ(0x807F4020u, px[4 * 8]);
}

TEST_F(UIImage, TheBackgroundCacheSharesOneValuePerDescription) {
    CNerUIResourceCache cache;
    CNerUIImageKey none;
    // A key that describes nothing gives no value and adds nothing to the cache, as the count at
    // the end shows.
    EXPECT_EQ(nullptr, cache.GetCachedImage(none));
    CNerUIImageKey grad;
    grad.m_crStart = RGB(1, 2, 3);
    grad.m_crEnd = RGB(4, 5, 6);
    CNerUIImage* a = cache.GetCachedImage(grad);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(enNerUIImageGradient2, a->m_nKind);
    // The same description returns the same pointer, so callers share one value and must not
    // change it for themselves.
    EXPECT_EQ(a, cache.GetCachedImage(grad));
    // Adding a middle colour to the same key object makes it a new description. The first value
    // stays in the cache beside the new one.
    grad.m_crMiddle = RGB(7, 8, 9);
    CNerUIImage* b = cache.GetCachedImage(grad);
    EXPECT_NE(a, b);
    EXPECT_EQ(enNerUIImageGradient3, b->m_nKind);
    // A missing file loads empty and stays so: it draws nothing and is not tried again.
    CNerUIImageKey file;
    file.m_sFileName = W(m_dir / "gone.png");
    CNerUIImage* c = cache.GetCachedImage(file);
    ASSERT_NE(nullptr, c);
    EXPECT_TRUE(c->m_bLoaded);
    EXPECT_TRUE(c->m_bMissing);
    // The file appears only after the failed lookup. The cache still returns the empty value, so
    // an image that is added later isn't picked up by this cache.
    WriteFile(m_dir / "gone.png", PngFrame({4, 32, 0xFF0000}));
    EXPECT_EQ(c, cache.GetCachedImage(file));
    EXPECT_EQ(nullptr, c->GetBitmap());
    // The gradient of two colours, the one of three and the missing file; the empty key is not
    // counted.
    EXPECT_EQ(3u, cache.ImageCount());
}

TEST_F(UIImage, AnElementsBackgroundIsTheCachedDescriptionElseItsOwnImage) {
    CNerUIResourceCache cache;
    CNerRefPtr<CNerUIPicture> plain(new CNerUIPicture);
    // With neither a description nor an image of its own, the element has no background.
    EXPECT_EQ(nullptr, GetBackgroundImage(plain, &cache));
    CNerUIImage own(RGB(9, 9, 9), RGB(8, 8, 8), false);
    plain->SetBackgroundImage(&own);
    EXPECT_EQ(&own, GetBackgroundImage(plain, &cache));
    CNerRefPtr<CNerUIPicture> styled(new CNerUIPicture);
    styled->SetBackgroundImage(&own);
    // A description in the properties takes precedence over the image set above, and its value
    // comes from the cache.
    styled->SetProperty(NerUIProp::BackgroundGradient_Start, CNerUIVariant(int(RGB(255, 0, 0))));
    styled->SetProperty(NerUIProp::BackgroundGradient_End, CNerUIVariant(int(RGB(0, 0, 255))));
    styled->SetProperty(NerUIProp::BackgroundGradient_Vertical, CNerUIVariant(true));
    CNerUIImage* cached = GetBackgroundImage(styled, &cache);
    ASSERT_NE(nullptr, cached);
    EXPECT_NE(&own, cached);
    // Colours are printed as COLORREF values with blue in the high byte, so red is 000000ff and
    // blue 00ff0000.
    EXPECT_EQ(u"Gradient  V 000000ff-00ff0000 0x0(0x0)", std::u16string(cached->Describe().GetString()));
    CNerRefPtr<CNerUIPicture> same(new CNerUIPicture);
    // A different element with equal properties has to reach the same cached value.
    same->SetProperty(NerUIProp::BackgroundGradient_Start, CNerUIVariant(int(RGB(255, 0, 0))));
    same->SetProperty(NerUIProp::BackgroundGradient_End, CNerUIVariant(int(RGB(0, 0, 255))));
    same->SetProperty(NerUIProp::BackgroundGradient_Vertical, CNerUIVariant(true));
    EXPECT_EQ(cached, GetBackgroundImage(same, &cache)) << "one value per description";
    EXPECT_EQ(&own, GetBackgroundImage(styled, nullptr)) << "without a cache, the element's own";
}

TEST_F(UIImage, DescribeTexts) {
    // Nothing is loaded in this test: Describe builds its text from the fields, so they can be set
    // by hand and the files needn't exist.
    auto text = [](const CNerUIImage& v) { return std::u16string(v.Describe().GetString()); };
    CNerUIImage res(MAKEINTRESOURCEW(101), false);
    // The text gives the actual size first and the wanted size in brackets: 32x32(16x16).
    res.m_nWidth = res.m_nHeight = 16;
    res.m_nActualWidth = res.m_nActualHeight = 32;
    // The first 35 characters end with "hIcon=". The handle's value follows them and is left out
    // of the comparison.
    EXPECT_EQ(u"Res=101(Shared) 32x32(16x16) hIcon=", text(res).substr(0, 35));

    CNerUIImage ico(u"/x/ICONS/A.ICO", 0, 0, false);
    EXPECT_EQ(0u, text(ico).find(u"File=/x/ICONS/A.ICO 0x0(0x0) hIcon="));
    CNerUIImage bmp(u"/x/b.bmp", 2, 3, false);
    EXPECT_EQ(0u, text(bmp).find(u"File=/x/b.bmp 0x0(2x3) hBmp="));
    CNerUIImage png(u"/x/c.png", 0, 0, false);
    EXPECT_EQ(u"??? File=/x/c.png 0x0(0x0)", text(png));
    CNerUIImage shortName(u"a.b", 0, 0, false);
    EXPECT_EQ(u"??? File=a.b 0x0(0x0)", text(shortName));

    CNerUIImage both(u"/x/b.bmp", 0, 0, false);
    // When both are set, the resource id goes before the file name.
    both.m_nResId = 7;
    EXPECT_EQ(0u, text(both).find(u"Res=7 0x0(0x0) hIcon="));

    CNerUIImage list;
    list.m_nKind = enNerUIImageImage;
    // An invented handle is enough here, since only its value is printed.
    list.m_hImageList = reinterpret_cast<HIMAGELIST>(static_cast<uintptr_t>(0x1234));
    list.m_nImageIndex = 5;
    EXPECT_EQ(0u, text(list).find(u"Index=5 hImageList="));
    EXPECT_NE(std::u16string::npos, text(list).find(u"1234 0x0(0x0)"));

    CNerUIImage nothing;
    nothing.m_nKind = enNerUIImageImage;
    EXPECT_EQ(u"", text(nothing));
    // " Frame" is added after the other parts, even when they are empty.
    nothing.m_bHasFrame = 1;
    EXPECT_EQ(u" Frame", text(nothing));

    CNerUIImage grad(RGB(255, 255, 255), RGB(0, 0, 0), true);
    EXPECT_EQ(u"Gradient  V 00ffffff-00000000 0x0(0x0)", text(grad));
    CNerUIImage gradH(RGB(1, 2, 3), RGB(4, 5, 6), false);
    // RGB(1, 2, 3) becomes 00030201, because red is the lowest byte.
    EXPECT_EQ(u"Gradient  H 00030201-00060504 0x0(0x0)", text(gradH));
    CNerUIImage three(RGB(0, 0, 0), RGB(0, 0, 0), RGB(0, 0, 0), false);
    // Describe has no text for the gradient of three colours and prints the number of its kind.
    EXPECT_EQ(u"Unknown code 3 0x0(0x0)", text(three));

    // The kinds 4 to 8 are the explorer bar parts. 9 lies past them and shows that an unknown kind
    // prints its number.
    const std::pair<int, const char16_t*> themes[] = {
        {4, u"Theme: Explorer Header 0x0(0x0)"},
        {5, u"Theme: Explorer Normal Group Background 0x0(0x0)"},
        {6, u"Theme: Explorer Normal Group Head 0x0(0x0)"},
        {7, u"Theme: Explorer Special Group Background 0x0(0x0)"},
        {8, u"Theme: Explorer Special Group Head 0x0(0x0)"},
        {9, u"Unknown code 9 0x0(0x0)"},
    };
    for (const auto& [kind, expected] : themes) {
        CNerUIImage v;
        v.m_nKind = kind;
        EXPECT_EQ(expected, text(v));
    }
}

} // namespace
} // namespace NER::gui::test
