// The in-process clipboard: one opener at a time, blocks owned once set and freed when
// replaced or emptied (the sanitizer's leak check sees a block that is not).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform-gui/api/win32.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace {

// Makes a block of the text with its terminator, which Read relies on to find the end. The
// clipboard owns the block once SetClipboardData succeeds; until then it is the caller's to free.
HGLOBAL Block(const char16_t* s) {
    size_t n = std::char_traits<char16_t>::length(s) + 1;
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, n * sizeof(char16_t));
    std::memcpy(GlobalLock(g), s, n * sizeof(char16_t));
    GlobalUnlock(g);
    return g;
}

// The caller must have the clipboard open. The handle stays the clipboard's, so the text is copied
// out and the block is not freed; "(none)" stands for a null handle.
std::u16string Read(UINT format) {
    HANDLE h = GetClipboardData(format);
    if (h == nullptr)
        return u"(none)";
    std::u16string s = static_cast<const char16_t*>(GlobalLock(h));
    GlobalUnlock(h);
    return s;
}

TEST(GuiClipboard, OneOpenerAtATime) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(OpenClipboard(nullptr)) << "the opener may open again";
    BOOL other = TRUE;
    DWORD error = 0;
    // The clipboard is held by thread here, so a second thread plays the other opener. The error
    // is fetched inside it because Win32 keeps the last error per thread, and the join comes
    // before either result is read.
    std::thread([&] {
        other = OpenClipboard(nullptr);
        error = NerGetLastError();
    }).join();
    EXPECT_FALSE(other);
    EXPECT_EQ(ERROR_ACCESS_DENIED, error);
    EXPECT_TRUE(CloseClipboard());
    // Two opens were undone by one close: opening again is not counted.
    EXPECT_FALSE(CloseClipboard()) << "closed already";
    std::thread([&] {
        other = OpenClipboard(nullptr);
        // The thread that opened it must close it, or the clipboard would stay held for the tests
        // that follow.
        if (other)
            CloseClipboard();
    }).join();
    EXPECT_TRUE(other);
}

TEST(GuiClipboard, DataNeedsTheClipboardOpenAndIsReplacedAndEmptied) {
    HGLOBAL stray = Block(u"x");
    EXPECT_EQ(nullptr, SetClipboardData(CF_UNICODETEXT, stray)) << "not open";
    // A refused block still belongs to the caller.
    GlobalFree(stray);
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Also clears whatever an earlier test left, so the count below starts from zero.
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(0, CountClipboardFormats());
    HGLOBAL first = Block(u"first");
    EXPECT_EQ(first, SetClipboardData(CF_UNICODETEXT, first));
    SetClipboardData(CF_UNICODETEXT, Block(u"second")); // the first block goes
    SetClipboardData(CF_TEXT, Block(u"other format"));
    EXPECT_EQ(u"second", Read(CF_UNICODETEXT));
    // Three sets leave two formats, as the second wide text took the place of the first.
    EXPECT_EQ(2, CountClipboardFormats());
    ASSERT_TRUE(CloseClipboard());
    // Asking whether a format is there works with the clipboard closed; fetching its data does
    // not.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(nullptr, GetClipboardData(CF_UNICODETEXT)) << "reading needs it open";
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(u"second", Read(CF_UNICODETEXT));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(u"(none)", Read(CF_UNICODETEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    ASSERT_TRUE(CloseClipboard());
}

} // namespace

namespace {

using NER::gui::test::GuiTest;
using NER::gui::test::Handlers;

// Takes the whole block by its size, zeros included, so comparisons see the terminator too. They
// count on GlobalSize giving exactly the size that was asked for.
std::string Bytes(HANDLE h) {
    std::string s(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
    GlobalUnlock(h);
    return s;
}

// Copies just the bytes given; a caller that needs a terminator adds it to the string.
HGLOBAL RawBlock(const std::string& bytes) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
    GlobalUnlock(g);
    return g;
}

class ClipboardWindowTest : public GuiTest {
protected:
    void TearDown() override {
        // Each test leaves the clipboard empty for the next.
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
        GuiTest::TearDown();
    }
};

TEST_F(ClipboardWindowTest, ADelayedFormatIsMadeByItsOwnerOnceWhenFirstRead) {
    HWND owner = MakeTop("owner");
    int asked = 0;
    UINT askedFor = 0;
    Handlers()[WM_RENDERFORMAT] = [&](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
        ++asked;
        askedFor = static_cast<UINT>(wp);
        // Set while the reader has the clipboard open: the owner may, during the render.
        EXPECT_NE(nullptr, SetClipboardData(static_cast<UINT>(wp), Block(u"made late")));
        r = 0;
        return true;
    };
    // EmptyClipboard makes the window given here the owner, and the owner is the one asked to
    // render. Opening with null, or setting the promise before emptying, would leave nobody to
    // ask.
    ASSERT_TRUE(OpenClipboard(owner));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(nullptr, SetClipboardData(CF_UNICODETEXT, nullptr)) << "a delayed format answers null";
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(0, asked) << "nothing is made before somebody reads it";
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The first read sends the owner the request; the second finds the block made by it, so the
    // count stays at one.
    EXPECT_EQ(u"made late", Read(CF_UNICODETEXT));
    EXPECT_EQ(u"made late", Read(CF_UNICODETEXT));
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(1, asked);
    EXPECT_EQ(CF_UNICODETEXT, askedFor);
}

TEST_F(ClipboardWindowTest, TheOwnerHearsWhenItsDataGoes) {
    HWND owner = MakeTop("owner");
    int destroyed = 0;
    Handlers()[WM_DESTROYCLIPBOARD] = [&](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
        EXPECT_EQ(owner, h);
        ++destroyed;
        r = 0;
        return true;
    };
    ASSERT_TRUE(OpenClipboard(owner));
    ASSERT_TRUE(EmptyClipboard());
    SetClipboardData(CF_UNICODETEXT, Block(u"x"));
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(owner, GetClipboardOwner());
    // Emptying by another opener is what notifies the former owner. The first EmptyClipboard came
    // before the window owned anything, so one message is expected in total.
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(1, destroyed);
}

} // namespace

TEST(GuiClipboard, TextAndWideTextStandForEachOtherInUtf8) {
    EXPECT_EQ(CP_UTF8, GetACP());
    // Characters of one, two, three and four UTF-8 bytes; the last is a surrogate pair in the wide
    // text.
    const std::u16string wide = u"Gr\u00FC\u00DFe \u20AC \U0001F600";
    // The literal is split because the e would otherwise be read as another hex digit of \x9F.
    const std::string narrow = "Gr\xC3\xBC\xC3\x9F"
                               "e \xE2\x82\xAC \xF0\x9F\x98\x80";
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    SetClipboardData(CF_UNICODETEXT, Block(wide.c_str()));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    // The narrow text is made by the clipboard and stays its own, so it is not freed here.
    HANDLE t = GetClipboardData(CF_TEXT);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(narrow + '\0', Bytes(t));
    // The formats in the order they were set, the stand-in after them.
    EXPECT_EQ(CF_UNICODETEXT, EnumClipboardFormats(0));
    // Enumeration starts at 0, goes on from the format last returned, and ends with 0.
    EXPECT_EQ(CF_TEXT, EnumClipboardFormats(CF_UNICODETEXT));
    EXPECT_EQ(0u, EnumClipboardFormats(CF_TEXT));
    // A real CF_TEXT set later replaces the stand-in; the wide text is made from it now.
    ASSERT_TRUE(EmptyClipboard());
    SetClipboardData(CF_TEXT, RawBlock(narrow + '\0'));
    EXPECT_EQ(wide, Read(CF_UNICODETEXT));
    ASSERT_TRUE(CloseClipboard());
}

TEST(GuiClipboard, RegisteredNamesAndPriority) {
    UINT a = RegisterClipboardFormatW(u"Preferred DropEffect");
    // Registered formats have numbers from 0xC000 up, apart from the standard ones.
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(a, RegisterClipboardFormatW(u"preferred dropeffect")) << "names are compared without case";
    UINT b = RegisterClipboardFormatW(u"Paste Succeeded");
    EXPECT_NE(a, b);
    EXPECT_EQ(0u, RegisterClipboardFormatW(u""));
    char16_t name[8];
    // Eight places hold seven characters and the terminator.
    EXPECT_EQ(7, GetClipboardFormatNameW(b, name, 8)) << "cut to the buffer";
    EXPECT_EQ(std::u16string(u"Paste S"), std::u16string(name));
    EXPECT_EQ(0, GetClipboardFormatNameW(CF_TEXT, name, 8)) << "standard formats have no registered name";

    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    // The list is in order of preference. The registered format comes first but is never set, so
    // the answer falls to the second. Zero means an empty clipboard, -1 that it holds data but
    // none of the listed formats.
    UINT both[] = {a, CF_HDROP};
    EXPECT_EQ(0, GetPriorityClipboardFormat(both, 2)) << "an empty clipboard";
    SetClipboardData(CF_HDROP, RawBlock(std::string(22, '\0')));
    EXPECT_EQ(static_cast<int>(CF_HDROP), GetPriorityClipboardFormat(both, 2));
    UINT neither[] = {a};
    EXPECT_EQ(-1, GetPriorityClipboardFormat(neither, 1));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(CloseClipboard());
}
