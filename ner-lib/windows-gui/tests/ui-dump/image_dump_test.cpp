// The picture value's dump text, whole: every kind and source with its sizes and handles, and the
// escape of a file name full of markup where the text enters an element's table.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/ui/ner-ui-element.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace NER::gui::test {
namespace {

// Picture values are filled in by hand and the exact string from DumpText is compared, with Text
// turning it into a standard string that the test macros can compare. Most cases store made-up
// numbers as handles, so they need no real icon or bitmap, while one test uses a live image list
// to tie the printed handle to a real one. The last test sends a value through a picture element
// instead, because it looks at the finished table row. Wherever a made-up handle or a local value
// is lent out, the test takes it back before the scope ends.
class UIImageDump : public GuiTest {};

template <class H>
H Handle(uintptr_t value) {
    // The number is only relabelled as a handle and names no object, so it may be printed but not
    // passed to a call that uses it. Zero gives a null handle.
    return reinterpret_cast<H>(value);
}

std::u16string Text(const CNerUIImage& v) {
    return std::u16string(v.DumpText().GetString());
}

// The formatter writes a pointer as 16 upper-case hexadecimal digits.
std::u16string PointerText(const void* p) {
    char buf[32];
    // The zero padding makes the length fixed, so 0xABC becomes 0000000000000ABC, and exactly 16
    // characters can be widened one by one.
    std::snprintf(buf, sizeof buf, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return std::u16string(buf, buf + 16);
}

TEST_F(UIImageDump, PictureSourcesWithSizesAndHandles) {
    struct Case {
        const char* what;
        int resId;
        const char16_t* file;
        uintptr_t imageList;
        int index;
        bool shared;
        bool frame;
        const char16_t* expected;
    };
    // Every row gets the same sizes, icon and bitmap, so the source alone decides what is printed.
    // A resource number wins over a file name, the extension is matched in either case, and a png
    // or a name without an extension gets the question marks and no handle. With no source the
    // sizes vanish too, which leaves an empty text or just the frame mark with its leading space.
    const Case cases[] = {
        {"shared resource", 101, nullptr, 0, 0, true, false,
         u"Res=101(Shared) 32x32(16x16) hIcon=0000000000000ABC"},
        {"own resource, framed", 101, nullptr, 0, 0, false, true,
         u"Res=101 32x32(16x16) hIcon=0000000000000ABC Frame"},
        {"resource before file", 7, u"/x/b.bmp", 0, 0, false, false,
         u"Res=7 32x32(16x16) hIcon=0000000000000ABC"},
        {"upper-case icon file", 0, u"/x/ICONS/A.ICO", 0, 0, false, false,
         u"File=/x/ICONS/A.ICO 32x32(16x16) hIcon=0000000000000ABC"},
        {"bitmap file", 0, u"/x/b.Bmp", 0, 0, false, false,
         u"File=/x/b.Bmp 32x32(16x16) hBmp=0000000000000DEF"},
        {"png file", 0, u"/x/c.png", 0, 0, false, false, u"??? File=/x/c.png 32x32(16x16)"},
        {"name shorter than an extension", 0, u"ico", 0, 0, false, false, u"??? File=ico 32x32(16x16)"},
        {"image-list entry", 0, nullptr, 0x1234, 5, false, false,
         u"Index=5 hImageList=0000000000001234 32x32(16x16)"},
        {"nothing", 0, nullptr, 0, 0, false, false, u""},
        {"nothing, framed", 0, nullptr, 0, 0, false, true, u" Frame"},
    };
    for (const Case& c : cases) {
        CNerUIImage v;
        v.m_nKind = enNerUIImageImage;
        v.m_nResId = c.resId;
        // A null file leaves the name as the constructor made it.
        if (c.file != nullptr)
            v.m_sFileName = c.file;
        v.m_hImageList = Handle<HIMAGELIST>(c.imageList);
        v.m_nImageIndex = c.index;
        v.m_bShared = c.shared;
        v.m_bHasFrame = c.frame;
        // The two size pairs differ so that a swap would show: the actual 32x32 comes first and
        // 16x16 follows in brackets.
        v.m_nWidth = v.m_nHeight = 16;
        v.m_nActualWidth = v.m_nActualHeight = 32;
        v.m_hIcon = Handle<HICON>(0xABC);
        v.m_hBitmap = Handle<HBITMAP>(0xDEF);
        EXPECT_EQ(c.expected, Text(v)) << c.what;
        // The record is only read: a second text is the same.
        EXPECT_EQ(c.expected, Text(v)) << c.what;
        // The handles are invented, so they are cleared before the value is destroyed and no
        // clean-up can act on them.
        v.m_hImageList = nullptr;
        v.m_hIcon = nullptr;
        v.m_hBitmap = nullptr;
    }
}

TEST_F(UIImageDump, GradientsThemesAndUnknownKinds) {
    CNerUIImage vertical(RGB(255, 255, 255), RGB(0, 0, 0), true);
    vertical.m_nWidth = 1;
    vertical.m_nHeight = 2;
    vertical.m_nActualWidth = 3;
    vertical.m_nActualHeight = 4;
    // Four different numbers pin each size to its place, giving 3x4(1x2).
    EXPECT_EQ(u"Gradient  V 00ffffff-00000000 3x4(1x2)", Text(vertical));
    CNerUIImage horizontal(RGB(0x12, 0x34, 0x56), RGB(0xAB, 0xCD, 0xEF), false);
    // RGB keeps red in the lowest byte, so 0x12, 0x34, 0x56 is printed in reverse as 00563412.
    EXPECT_EQ(u"Gradient  H 00563412-00efcdab 0x0(0x0)", Text(horizontal));
    CNerUIImage three(RGB(1, 1, 1), RGB(2, 2, 2), RGB(3, 3, 3), true);
    EXPECT_EQ(u"Unknown code 3 0x0(0x0)", Text(three));

    // Kinds 4 to 8 have theme names; the others fall through to the unknown text with their
    // number, sign included. The height is not set, so the brackets show -1x0.
    const std::pair<int, const char16_t*> kinds[] = {
        {4, u"Theme: Explorer Header 10x20(-1x0)"},
        {5, u"Theme: Explorer Normal Group Background 10x20(-1x0)"},
        {6, u"Theme: Explorer Normal Group Head 10x20(-1x0)"},
        {7, u"Theme: Explorer Special Group Background 10x20(-1x0)"},
        {8, u"Theme: Explorer Special Group Head 10x20(-1x0)"},
        {0, u"Unknown code 0 10x20(-1x0)"},
        {-2, u"Unknown code -2 10x20(-1x0)"},
        {9, u"Unknown code 9 10x20(-1x0)"},
    };
    for (const auto& [kind, expected] : kinds) {
        CNerUIImage v;
        v.m_nKind = kind;
        v.m_nWidth = -1;
        v.m_nActualWidth = 10;
        v.m_nActualHeight = 20;
        EXPECT_EQ(expected, Text(v)) << kind;
    }
}

TEST_F(UIImageDump, ImageListHandleIsTheLayers) {
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
    ASSERT_NE(nullptr, list);
    CNerUIImage v;
    v.SetImageList(list, 2);
    EXPECT_EQ(u"Index=2 hImageList=" + PointerText(list) + u" 0x0(0x0)", Text(v));
    // The value is cleared while the list still exists, and the test then destroys the list it
    // made.
    v.Clear();
    ImageList_Destroy(list);
}

TEST_F(UIImageDump, FileNameMarkupIsEscapedInTheElementTable) {
    CNerUIImage v(u"/x/<b onclick=\"go()\">&'.ico", 16, 16, false);
    CNerRefPtr<CNerUIPicture> picture(new CNerUIPicture);
    // The picture is given the address of a local value, which is why it is set back to null once
    // the dump is taken.
    picture->SetBackgroundImage(&v);
    const std::u16string html(picture->DumpHtml().GetString());
    picture->SetBackgroundImage(nullptr);
    // The row wraps the text in single quotes, so the apostrophe must be escaped as well as the
    // angle brackets, double quotes and ampersand. The icon handle is zero and the actual size
    // 0x0, although 16x16 was asked for.
    const std::u16string row =
        u"<tr><td>Non Style Background image='File=/x/&lt;b onclick=&quot;go()&quot;&gt;&amp;&#39;.ico "
        u"0x0(16x16) hIcon=0000000000000000'</td></tr>";
    EXPECT_NE(std::u16string::npos, html.find(row)) << std::string(html.begin(), html.end());
    EXPECT_EQ(std::u16string::npos, html.find(u"<b ")) << "no markup of the name survives";
}

} // namespace
} // namespace NER::gui::test
