// The resource manager: finding the "nerres" folder, icons by group and name in the four
// shared lists, cached icon images and pictures, and nothing loaded while no folder is found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/tests/support/image_files.h"
#include "windows-gui/gui/NerResMgr.h"

namespace NER::gui::test {
namespace {

namespace fs = std::filesystem;

// Makes the group folders on the way, so a test names just the file. The stream is a temporary
// that closes at the end of its statement, so the bytes are in the file when this returns.
void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

CStringW W(const fs::path& p) {
    return CStringW(Wide(p.string()).c_str());
}

class ResMgr : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The process id keeps test programs running at the same time out of each other's folders.
        // What an earlier run with the same id left behind is removed first.
        m_dir = fs::path(::testing::TempDir()) / ("res-mgr-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        fs::remove_all(m_dir);
        GuiTest::TearDown();
    }
    // The colour of an icon's middle pixel drawn on white.
    static COLORREF IconColour(HICON icon) {
        // The canvas starts white, so an icon that draws nothing at its middle gives white and
        // cannot pass for red or green.
        CanvasDc canvas(16, 16, 0xFFFFFF);
        DrawIconEx(canvas.Dc(), 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
        return canvas.Color(8, 8);
    }
    fs::path m_dir;
};

// Folder a has the resources beside its two program sub-folders, b has its own inside, and c has
// none. The sub-folders x64 and X86 stay empty, so a hit for them can come only from their parent.
TEST_F(ResMgr, TheFolderIsBesideTheProgramOrInTheShareFolder) {
    fs::create_directories(m_dir / "a" / "nerres");
    fs::create_directories(m_dir / "a" / "x64");
    fs::create_directories(m_dir / "a" / "X86");
    fs::create_directories(m_dir / "b" / "nerres");
    fs::create_directories(m_dir / "c");
    fs::create_directories(m_dir / "share" / "nerres");
    struct Case {
        const char* what;
        fs::path program, share, expected;
    };
    const Case cases[] = {
        {"x64 sub-folder finds its parent's", m_dir / "a" / "x64", "", m_dir / "a" / "nerres"},
        {"X86 in capitals likewise", m_dir / "a" / "X86", "", m_dir / "a" / "nerres"},
        {"any other folder looks inside itself", m_dir / "b", m_dir / "share", m_dir / "b" / "nerres"},
        {"none beside the program: the share folder's", m_dir / "c", m_dir / "share",
         m_dir / "share" / "nerres"},
        {"none anywhere", m_dir / "c", m_dir / "nowhere", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CStringW found =
            NerResMgr::FindResourceFolder(W(c.program), c.share.empty() ? CStringW() : W(c.share));
        // No folder found is an empty string, which the empty path in the last row stands for.
        EXPECT_EQ(std::u16string(W(c.expected).GetString()), std::u16string(found.GetString()));
    }
}

TEST_F(ResMgr, WithoutAFolderNothingIsLoaded) {
    // A file where a root-based path would point must not be found either.
    NerResMgr mgr(W(m_dir / "c"), W(m_dir / "nowhere"));
    // With no folder the path is empty and each getter gives its own "none": -1 for an index, null
    // for an icon, an image or a picture.
    EXPECT_TRUE(mgr.GetResourcePath(u"krfilesys", u"a.ico").IsEmpty());
    EXPECT_EQ(-1, mgr.GetIconIndex(u"krfilesys", u"a.ico", 16));
    EXPECT_EQ(nullptr, mgr.GetIcon(u"krfilesys", u"a.ico", 16));
    EXPECT_EQ(nullptr, mgr.GetIconImage(u"krfilesys", u"a.ico", 16));
    EXPECT_EQ(nullptr, mgr.GetImage(u"krfilesys", u"a.png"));
    // Found later: the folder is looked for again while it is missing.
    WriteFile(m_dir / "c" / "nerres" / "krfilesys" / "a.ico", IconFile({{16, 32, 0xFF0000}}));
    // The same icon was asked for above and refused. It is found now and gets index 0, so the
    // failed attempts were neither remembered nor given a place in the list.
    EXPECT_EQ(0, mgr.GetIconIndex(u"krfilesys", u"a.ico", 16));
}

TEST_F(ResMgr, GroupsHoldingFilesOfOneNameKeepTheirOwnIcons) {
    // Both files have the same name and differ only in folder and colour. A cache keyed by the
    // name alone would return red for both.
    WriteFile(m_dir / "nerres" / "one" / "same.ico", IconFile({{16, 32, 0xFF0000}, {32, 32, 0xFF0000}}));
    WriteFile(m_dir / "nerres" / "two" / "same.ico", IconFile({{16, 32, 0x00FF00}, {32, 32, 0x00FF00}}));
    NerResMgr mgr(W(m_dir), CStringW());
    int a = mgr.GetIconIndex(u"one", u"same.ico", 16);
    int b = mgr.GetIconIndex(u"two", u"same.ico", 16);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    // Asking again gives the first index, and the count of 2 further down shows that no copy was
    // added.
    EXPECT_EQ(a, mgr.GetIconIndex(u"one", u"same.ico", 16));
    HICON ia = mgr.GetIcon(u"one", u"same.ico", 16);
    HICON ib = mgr.GetIcon(u"two", u"same.ico", 16);
    EXPECT_EQ(RGB(255, 0, 0), IconColour(ia));
    EXPECT_EQ(RGB(0, 255, 0), IconColour(ib));
    // An icon from GetIcon belongs to the caller, who destroys it; the lists keep their own
    // picture.
    DestroyIcon(ia);
    DestroyIcon(ib);
    // One list per size for all groups; 16 and 32 are two lists.
    EXPECT_EQ(mgr.GetImageList(u"one", 16), mgr.GetImageList(u"two", 16));
    EXPECT_NE(mgr.GetImageList(u"one", 16), mgr.GetImageList(u"one", 32));
    // Each list numbers its icons from 0, so an index means something only together with its size.
    EXPECT_EQ(0, mgr.GetIconIndex(u"one", u"same.ico", 32));
    EXPECT_EQ(2, ImageList_GetImageCount(mgr.GetImageList(u"one", 16)));
    // Icon images: two sizes, two objects; the same request, the same object.
    CNerUIImage* i16 = mgr.GetIconImage(u"one", u"same.ico", 16);
    CNerUIImage* i32 = mgr.GetIconImage(u"one", u"same.ico", 32);
    ASSERT_NE(nullptr, i16);
    ASSERT_NE(nullptr, i32);
    EXPECT_NE(i16, i32);
    EXPECT_EQ(i16, mgr.GetIconImage(u"one", u"same.ico", 16));
    EXPECT_NE(i16, mgr.GetIconImage(u"two", u"same.ico", 16));
    // The image object refers to the shared list by the same index GetIconIndex gave.
    EXPECT_EQ(a, i16->m_nImageIndex);
}

TEST_F(ResMgr, AddIconRefusesAKeyThatIsPresent) {
    WriteFile(m_dir / "nerres" / "g" / "x.ico", IconFile({{16, 32, 0x0000FF}}));
    NerResMgr mgr(W(m_dir), CStringW());
    ASSERT_EQ(0, mgr.GetIconIndex(u"g", u"x.ico", 16));
    HICON icon = mgr.GetIcon(u"g", u"x.ico", 16);
    // The refusal leaves the list as it was: the count on the next line is still 1.
    EXPECT_EQ(-1, mgr.AddIcon(u"g", u"x.ico", icon, 16));
    EXPECT_EQ(1, ImageList_GetImageCount(mgr.GetImageList(u"g", 16)));
    // The key is group and name together, so the same file name under another group is new and
    // takes the next index, 1.
    EXPECT_EQ(1, mgr.AddIcon(u"other", u"x.ico", icon, 16));
    DestroyIcon(icon);
    // Sizes other than the four are refused.
    EXPECT_EQ(-1, mgr.GetIconIndex(u"g", u"x.ico", 20));
    EXPECT_EQ(nullptr, mgr.GetImageList(u"g", 20));
}

TEST_F(ResMgr, PicturesAreCachedAndAMissingOneIsNotLookedForAgain) {
    WriteFile(m_dir / "nerres" / "g" / "p.png", PngFrame({6, 32, 0x102030}));
    NerResMgr mgr(W(m_dir), CStringW());
    CNerUIImage* p = mgr.GetImage(u"g", u"p.png");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(6, p->GetSize().cx);
    // The same pointer comes back each time. The manager keeps the picture, and a caller must not
    // delete it.
    EXPECT_EQ(p, mgr.GetImage(u"g", u"p.png"));
    EXPECT_EQ(nullptr, mgr.GetImage(u"g", u"late.png"));
    // The file is written only after the first failed request, and the second request still gives
    // null. A missing picture is remembered, unlike a missing resource folder, which is looked for
    // again.
    WriteFile(m_dir / "nerres" / "g" / "late.png", PngFrame({6, 32, 0x102030}));
    EXPECT_EQ(nullptr, mgr.GetImage(u"g", u"late.png"));
}

TEST(ResMgrText, StripSuffixIgnoresCase) {
    CStringW out;
    EXPECT_TRUE(NerStripSuffixNoCase(u"/opt/kr/X64", u"/x64", out));
    EXPECT_EQ(std::u16string(u"/opt/kr"), std::u16string(out.GetString()));
    // The suffix must end the text: "/x64" is in "/opt/kr/x640", but a 0 follows it. The next
    // text, "64", is shorter than the suffix and must be refused without reading before its start.
    EXPECT_FALSE(NerStripSuffixNoCase(u"/opt/kr/x640", u"/x64", out));
    EXPECT_FALSE(NerStripSuffixNoCase(u"64", u"/x64", out));
}

} // namespace
} // namespace NER::gui::test
