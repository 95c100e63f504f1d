// The native families' dump levels: the plain family's table at its defaults and with each
// drawing setting, the picture's table with its image and the "shared" mark, the escape of the
// image's file name, and the multi-size icon's redraw rows after its window side is made.
#include <gtest/gtest.h>

#include <string>

#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/ui/ner-ui-element.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace NER::gui::test {
namespace {

class UINativeDump : public GuiTest {};

// A plain native element, dumped by the family's level.
class CPlainNative : public CNerUIElementBase, public CNerUIElementNativeBase {
public:
    CPlainNative() : CNerUIElementNativeBase(this, nullptr) {}
    CStringW DumpHtml() override { return DumpHtmlNative(DumpHtmlBase()); }
    CStringW BaseLevel() { return DumpHtmlBase(); }
};

std::u16string U(const CStringW& s) {
    return std::u16string(s.GetString());
}

const std::u16string kStart = u"<table width=100% BGCOLOR='LightCyan' BORDER=0>";

std::u16string Level(const char16_t* cls, const std::u16string& nested, const std::u16string& rows) {
    return kStart + u"<tr><td>class='" + cls + u"'</td></tr><tr><td>" + nested + u"</td></tr>" + rows +
           u"</table>";
}

// The family's transparency mode starts at 1, which the dump shows as every mode but 0.
const std::u16string kDefaultRows = u"<tr><td>TransparencyMode='1'</td></tr>";

TEST_F(UINativeDump, PlainFamilyAtItsDefaultsHasTheClassTheBaseLevelAndItsTransparencyMode) {
    CNerRefPtr<CPlainNative> e(new CPlainNative);
    const std::u16string base = U(e->BaseLevel());
    ASSERT_EQ(0u, base.find(kStart + u"<tr><td>class='CNerUIElementBase'</td></tr>"));
    EXPECT_EQ(Level(u"CNerUIElementNativeBase", base, kDefaultRows), U(e->DumpHtml()));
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
        CNerRefPtr<CPlainNative> e(new CPlainNative);
        e->m_bTransparent = c.transparent;
        e->m_bDoubleBuffer = c.doubleBuffer;
        e->m_nTransparencyMode = c.mode;
        e->m_bVRedraw = c.v;
        e->m_bHRedraw = c.h;
        EXPECT_EQ(Level(u"CNerUIElementNativeBase", U(e->BaseLevel()), c.rows), U(e->DumpHtml()))
            << "case " << (&c - cases);
    }
}

// The picture's level around the native level around the base level.
std::u16string PictureDump(CNerUIPicture* p, const std::u16string& rows) {
    return Level(u"CNerUIPicture",
                 Level(u"CNerUIElementNativeBase", U(p->CNerUIElementBase::DumpHtml()), kDefaultRows), rows);
}

TEST_F(UINativeDump, APictureShowsItsImageAndMarksOneItDoesNotOwn) {
    CNerRefPtr<CNerUIPicture> picture(new CNerUIPicture);
    EXPECT_EQ(PictureDump(picture, u""), U(picture->DumpHtml())) << "no image, no rows";

    CNerUIImage shared(RGB(255, 255, 255), RGB(0, 0, 0), true);
    picture->SetImage(&shared, false);
    EXPECT_EQ(
        PictureDump(
            picture,
            u"<tr><td>Image='Gradient  V 00ffffff-00000000 0x0(0x0)'</td></tr><tr><td>shared</td></tr>"),
        U(picture->DumpHtml()));
    picture->SetImage(nullptr, false);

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
    EXPECT_EQ(std::u16string::npos, before.find(u"Redraw"));
    ASSERT_TRUE(icon->NativeCreate(host));
    const std::u16string html = U(icon->DumpHtml());
    EXPECT_EQ(0u, html.find(kStart + u"<tr><td>class='CNerUIPicture'</td></tr><tr><td>" + kStart +
                            u"<tr><td>class='CNerUIElementNativeBase'</td></tr>"))
        << "the icon uses the picture's level";
    const size_t nativeEnd = html.find(u"</table></td></tr><tr><td>Image=");
    ASSERT_NE(std::u16string::npos, nativeEnd);
    const std::u16string rows = u"<tr><td>VRedraw='true'</td></tr><tr><td>HRedraw='true'</td></tr>";
    ASSERT_GE(nativeEnd, rows.size());
    EXPECT_EQ(rows, html.substr(nativeEnd - rows.size(), rows.size()))
        << "the redraw rows close the native table";
    icon->Detach();
    DestroyWindow(host);
}

} // namespace
} // namespace NER::gui::test
