// The native families' dump levels: the plain family's table at its defaults and with each
// drawing setting, the themed family's part names, the frame that leaves its content out, the
// picture's table with its image and the "shared" mark, the escape of the image's file name,
// the multi-size icon's redraw rows after its window side is made, and the animated image's
// one line with its escaped file name and error text.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/tests/support/png_test_util.h"
#include "portable/tests/support/test_util.h"
#include "portable/ui/ner-ui-element.h"
#include "portable/ui-dump/ner-ui-dump.h"
#include "windows-gui/ui/NerUIContentWrapper.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUIText.h"
#include "windows-gui/ui/NerUIVideo.h"

namespace NER::gui::test {
namespace {

using namespace kr_png_test;
using testutil::TempFolder;

// Elements are set up, dumped and compared with strings nested in the same way: Level wraps one
// table around an inner one, ThemedLevel does so twice, and PictureDump adds the picture's table
// on top. The innermost table is not spelled out but read from the element under test through
// BaseLevel, so these tests fix the outer levels and leave the base level's own rows open. The
// icon test checks only the start and the end of the native table, and the animated image has no
// tables, so its line is compared as plain text. Elements given a host window are detached before
// that window is destroyed.
class UINativeDump : public GuiTest {};

// A plain native element, dumped by the family's level.
class CPlainNative : public CNerUIElementBase, public CNerUIElementNativeBase {
public:
    // The object is both the element and its own native side, so it registers itself.
    CPlainNative() : CNerUIElementNativeBase(this, nullptr) { SetNativeInterface(this); }
    // The native base is destroyed before the element base, so the registration is undone here,
    // while both parts are still whole.
    ~CPlainNative() override { SetNativeInterface(nullptr); }
    CStringW BaseLevel() { return DumpHtmlBase(); }
};

// Element classes with their innermost level in reach.
template <class T>
class Exposed : public T {
public:
    using T::T;
    // The base class depends on T, so the call needs "this" for the name to be looked up there.
    CStringW BaseLevel() { return this->DumpHtmlBase(); }
};

std::u16string U(const CStringW& s) {
    return std::u16string(s.GetString());
}

const std::u16string kStart = u"<table width=100% BGCOLOR='LightCyan' BORDER=0>";

// The nested text and the rows go in as they are, so callers pass finished, escaped markup with
// the rows in the order the dump writes them. With empty rows the table ends right after the
// nested cell.
std::u16string Level(const char16_t* cls, const std::u16string& nested, const std::u16string& rows) {
    return kStart + u"<tr><td>class='" + cls + u"'</td></tr><tr><td>" + nested + u"</td></tr>" + rows +
           u"</table>";
}

// The family's transparency mode starts at 1, which the dump shows as every mode but 0.
const std::u16string kDefaultRows = u"<tr><td>TransparencyMode='1'</td></tr>";

TEST_F(UINativeDump, PlainFamilyAtItsDefaultsHasTheClassTheBaseLevelAndItsTransparencyMode) {
    CNerRefPtr<CPlainNative> e(new CPlainNative);
    const std::u16string base = U(e->BaseLevel());
    // Checking the start of the base level first keeps the comparison below from passing on an
    // empty or unrelated inner text.
    ASSERT_EQ(0u, base.find(kStart + u"<tr><td>class='CNerUIElementBase'</td></tr>"));
    EXPECT_EQ(Level(u"CNerUIElementNativeBase", base, kDefaultRows), U(e->DumpHtml()));
    // The base text read earlier is used again, so this also shows that the mode does not reach
    // the base level.
    e->m_nTransparencyMode = 0;
    EXPECT_EQ(Level(u"CNerUIElementNativeBase", base, u""), U(e->DumpHtml())) << "mode 0 writes no row";
}

TEST_F(UINativeDump, EachDrawingSettingWritesItsRowInOrder) {
    struct Case {
        bool transparent, doubleBuffer;
        int mode;
        bool v, h;
        const char16_t* rows;
    };
    // The first five cases change one setting each and the last turns all of them on to fix the
    // order of the rows. Mode -1 gets a row as well, so the condition is "not zero" and not
    // "positive".
    const Case cases[] = {
        {true, false, 0, false, false, u"<tr><td>Transparent='true'</td></tr>"},
        {false, true, 0, false, false, u"<tr><td>DoubleBiffer='true'</td></tr>"},
        {false, false, -1, false, false, u"<tr><td>TransparencyMode='-1'</td></tr>"},
        {false, false, 0, true, false, u"<tr><td>VRedraw='true'</td></tr>"},
        {false, false, 0, false, true, u"<tr><td>HRedraw='true'</td></tr>"},
        {true, true, 2, true, true,
         u"<tr><td>Transparent='true'</td></tr><tr><td>DoubleBiffer='true'</td></tr>"
         u"<tr><td>TransparencyMode='2'</td></tr><tr><td>VRedraw='true'</td></tr><tr><td>HRedraw='true'</"
         u"td></tr>"},
    };
    for (const Case& c : cases) {
        // A new element for each case keeps settings from carrying over to the next.
        CNerRefPtr<CPlainNative> e(new CPlainNative);
        e->m_bTransparent = c.transparent;
        e->m_bDoubleBuffer = c.doubleBuffer;
        e->m_nTransparencyMode = c.mode;
        e->m_bVRedraw = c.v;
        e->m_bHRedraw = c.h;
        // The loop variable refers into the array, so its address minus the array's start is the
        // index of the case.
        EXPECT_EQ(Level(u"CNerUIElementNativeBase", U(e->BaseLevel()), c.rows), U(e->DumpHtml()))
            << "case " << (&c - cases);
    }
}

// The themed level around the native level around the base level.
std::u16string ThemedLevel(const std::u16string& base, const std::u16string& rows) {
    // The native rows are fixed at their defaults here, so this fits only elements whose native
    // drawing settings are untouched.
    return Level(u"CNerUIElementNativeThemedBase", Level(u"CNerUIElementNativeBase", base, kDefaultRows),
                 rows);
}

TEST_F(UINativeDump, AThemedElementNamesItsPartKindAndShowsItsTransparentFlagAgain) {
    struct Case {
        int32_t kind;
        bool transparent;
        std::u16string rows;
    };
    // Kinds 1, 5, 9 and 13 are named, while 0 and the values just outside the range, 14 and -1,
    // write no style row.
    const Case cases[] = {
        {0, false, u""},
        {1, false, u"<tr><td>style='PushButton'</td></tr>"},
        {5, false, u"<tr><td>style='ToolbarSplitButtonDropdown'</td></tr>"},
        {9, false, u"<tr><td>style='ExplorerNormalGroup'</td></tr>"},
        {13, false, u"<tr><td>style='ExplorerHeaderPin'</td></tr>"},
        {14, false, u""},
        {-1, false, u""},
        {0, true, u"<tr><td>Transparent='true'</td></tr>"},
    };
    for (const Case& c : cases) {
        CNerRefPtr<Exposed<CNerUIText>> e(new Exposed<CNerUIText>(u"t"));
        e->SetPartKind(c.kind);
        e->m_bTransparent = c.transparent;
        const std::u16string base = U(e->BaseLevel());
        std::u16string expected = ThemedLevel(base, c.rows);
        // The flag shows up twice: in the native table, ahead of the transparency mode, and again
        // as the themed table's own row. ThemedLevel cannot express the first, so the nesting is
        // built by hand.
        if (c.transparent)
            expected = Level(u"CNerUIElementNativeThemedBase",
                             Level(u"CNerUIElementNativeBase", base,
                                   u"<tr><td>Transparent='true'</td></tr>" + kDefaultRows),
                             c.rows);
        EXPECT_EQ(expected, U(e->DumpHtml())) << "case " << (&c - cases);
    }
}

TEST_F(UINativeDump, AFrameNestsTheThemedLevelAndLeavesItsContentOut) {
    auto* content = new CNerUIText(u"inside");
    CNerRefPtr<Exposed<CNerUIContentWrapperBase>> frame(new Exposed<CNerUIContentWrapperBase>);
    frame->SetContent(content);
    // The frame's table has another colour than the one built into Level, so its opening is
    // written out here.
    const std::u16string frameStart = u"<table width=100% BGCOLOR='PaleTurquoise' BORDER=0>";
    const std::u16string themed = ThemedLevel(U(frame->BaseLevel()), u"");
    // The whole dump is compared, so a trace of the content's text "inside" would make this fail.
    EXPECT_EQ(frameStart + u"<tr><td>class='CNerUIFrameElementBase'</td></tr><tr><td>" + themed +
                  u"</td></tr></table>",
              U(frame->DumpHtml()));
    frame->SetContent(nullptr);
}

// The picture's level around the themed level.
std::u16string PictureDump(Exposed<CNerUIPicture>* p, const std::u16string& rows) {
    // The base level is read at the time of the call, so the expected text belongs to the
    // picture's present state.
    return Level(u"CNerUIPicture", ThemedLevel(U(p->BaseLevel()), u""), rows);
}

TEST_F(UINativeDump, APictureShowsItsImageAndMarksOneItDoesNotOwn) {
    CNerRefPtr<Exposed<CNerUIPicture>> picture(new Exposed<CNerUIPicture>);
    EXPECT_EQ(PictureDump(picture, u""), U(picture->DumpHtml())) << "no image, no rows";

    CNerUIImage shared(RGB(255, 255, 255), RGB(0, 0, 0), true);
    // False means the picture does not own the image, and that is what brings out the extra
    // "shared" row.
    picture->SetImage(&shared, false);
    EXPECT_EQ(
        PictureDump(
            picture,
            u"<tr><td>Image='Gradient  V 00ffffff-00000000 0x0(0x0)'</td></tr><tr><td>shared</td></tr>"),
        U(picture->DumpHtml()));
    // The picture is declared before the image and so outlives it; the pointer is dropped here so
    // that it cannot dangle.
    picture->SetImage(nullptr, false);

    // True hands the new image over to the picture, so the test does not delete it.
    picture->SetImage(new CNerUIImage(u"/tmp/<a href='x'>&.png", 0, 0, false), true);
    EXPECT_EQ(
        PictureDump(picture,
                    u"<tr><td>Image='??? File=/tmp/&lt;a href=&#39;x&#39;&gt;&amp;.png 0x0(0x0)'</td></tr>"),
        U(picture->DumpHtml()))
        << "an owned image is not marked, and its file name is escaped";
}

TEST_F(UINativeDump, TheMultiSizeIconRedrawsOnBothAxesOnceItsWindowSideIsMade) {
    HWND host = MakeTop("host");
    CNerRefPtr<CKrMultiscaleIcon> icon(new CKrMultiscaleIcon(100, {16, 32}, 32));
    const std::u16string before = U(icon->DumpHtml());
    // The same element is dumped before and after its window side is made, which ties the redraw
    // rows to that step.
    EXPECT_EQ(std::u16string::npos, before.find(u"Redraw"));
    ASSERT_TRUE(icon->NativeCreate(host));
    const std::u16string html = U(icon->DumpHtml());
    // Only the opening of the three nested tables is compared, because the base level's text
    // follows directly after it.
    EXPECT_EQ(0u, html.find(kStart + u"<tr><td>class='CNerUIPicture'</td></tr><tr><td>" + kStart +
                            u"<tr><td>class='CNerUIElementNativeThemedBase'</td></tr><tr><td>" + kStart +
                            u"<tr><td>class='CNerUIElementNativeBase'</td></tr>"))
        << "the icon uses the picture's level";
    // This run of closing tags first occurs where the native table ends and the themed table,
    // having no rows, closes straight after it. The base table's end does not match, since native
    // rows follow it.
    const size_t nativeEnd = html.find(u"</table></td></tr></table></td></tr>");
    ASSERT_NE(std::u16string::npos, nativeEnd);
    const std::u16string rows = u"<tr><td>VRedraw='true'</td></tr><tr><td>HRedraw='true'</td></tr>";
    // The sizes are unsigned, so without this check the subtraction below could wrap round to a
    // huge position.
    ASSERT_GE(nativeEnd, rows.size());
    EXPECT_EQ(rows, html.substr(nativeEnd - rows.size(), rows.size()))
        << "the redraw rows close the native table";
    icon->Detach();
    DestroyWindow(host);
}

TEST_F(UINativeDump, AnAnimatedImageIsOneLineWithItsFileItsErrorAndItsFrameSize) {
    CNerRefPtr<CNerUIVideo> fresh(new CNerUIVideo);
    // An element that was never given a file prints empty texts and zeros, not a shortened line.
    EXPECT_EQ(u"CNerUIVideo: m_sFilePath=, m_bError=0, m_sErr=, width=0, height=0", U(fresh->DumpHtml()));

    TempFolder tmp("kr-video-dump");
    HWND host = MakeTop("host");
    // A still picture of 3 by 2 pixels.
    const std::vector<Bytes> rows(2, Rgba(1, 2, 3, 255) + Rgba(1, 2, 3, 255) + Rgba(1, 2, 3, 255));
    // The header says 3 by 2 pixels, 8 bits a channel, colour type 6, which is red, green, blue
    // and alpha, matching the four-byte pixels above.
    const Bytes still = kSig + Ihdr(3, 2, 8, 6) + Chunk("IDAT", Zlib(Unfiltered(rows))) + kIend;
    // The stream is a temporary, so it is closed at the end of this statement and the file is
    // complete before the element opens it.
    std::ofstream(tmp.Path("still.png"), std::ios::binary) << still;
    CNerRefPtr<CNerUIVideo> video(new CNerUIVideo);
    ASSERT_NE(nullptr, video->SetFile(tmp.W("still.png")));
    ASSERT_TRUE(video->Attach(host, nullptr, nullptr, 0));
    ASSERT_FALSE(video->HasError());
    EXPECT_EQ(u"CNerUIVideo: m_sFilePath=" + U(tmp.W("still.png")) +
                  u", m_bError=0, m_sErr=, width=3, height=2",
              U(video->DumpHtml()));
    video->Detach();

    // A file that is no picture, with markup in its name.
    std::ofstream(tmp.Path("<i>&'.png"), std::ios::binary) << "not a picture";
    CNerRefPtr<CNerUIVideo> broken(new CNerUIVideo);
    ASSERT_NE(nullptr, broken->SetFile(tmp.W("<i>&'.png")));
    // Attach succeeds even for a file that cannot be read as a picture; the failure shows only in
    // HasError and the error text.
    ASSERT_TRUE(broken->Attach(host, nullptr, nullptr, 0));
    ASSERT_TRUE(broken->HasError());
    const std::u16string line = U(broken->DumpHtml());
    // The folder part is expected unchanged and only the file name escaped, so the temporary
    // folder's path must itself hold no markup characters. The error text is taken from the
    // element and escaped here, which leaves its wording open.
    EXPECT_EQ(u"CNerUIVideo: m_sFilePath=" + U(tmp.W("")) + u"&lt;i&gt;&amp;&#39;.png, m_bError=1, m_sErr=" +
                  U(NerUIHtmlEscape(broken->GetErrorText())) + u", width=0, height=0",
              line);
    EXPECT_EQ(std::u16string::npos, line.find(u"<")) << "no table and no markup";
    broken->Detach();
    DestroyWindow(host);
}

} // namespace
} // namespace NER::gui::test
