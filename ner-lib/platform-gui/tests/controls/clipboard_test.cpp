// The in-process clipboard: one opener at a time, blocks owned once set and freed when
// replaced or emptied (the sanitizer's leak check sees a block that is not).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform-gui/api/win32.h"

namespace {

// Exercises the clipboard through the Win32 calls: which thread may hold it open, and what becomes
// of the blocks handed to it. Block builds a movable, NUL-terminated UTF-16 block that its caller
// owns until SetClipboardData takes it; Read copies the text back and needs the clipboard open.
// Both tests work on the one clipboard of the process, so each leaves it closed.
HGLOBAL Block(const char16_t* s) {
    size_t n = std::char_traits<char16_t>::length(s) + 1;
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, n * sizeof(char16_t));
    std::memcpy(GlobalLock(g), s, n * sizeof(char16_t));
    GlobalUnlock(g);
    return g;
}

std::u16string Read(UINT format) {
    HANDLE h = GetClipboardData(format);
    if (h == nullptr)
        return u"(none)";
    // The text is copied while the block is locked; the block stays the clipboard's and is not
    // freed here.
    std::u16string s = static_cast<const char16_t*>(GlobalLock(h));
    GlobalUnlock(h);
    return s;
}

TEST(GuiClipboard, OneOpenerAtATime) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(OpenClipboard(nullptr)) << "the opener may open again";
    BOOL other = TRUE;
    DWORD error = 0;
    std::thread([&] {
        other = OpenClipboard(nullptr);
        error = NerGetLastError();
    }).join();
    EXPECT_FALSE(other);
    EXPECT_EQ(ERROR_ACCESS_DENIED, error);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard()) << "closed already";
    // One close was enough after two opens, as opens by the same opener do not nest, so another
    // thread now gets in.
    std::thread([&] {
        other = OpenClipboard(nullptr);
        if (other)
            CloseClipboard();
    }).join();
    EXPECT_TRUE(other);
}

TEST(GuiClipboard, DataNeedsTheClipboardOpenAndIsReplacedAndEmptied) {
    HGLOBAL stray = Block(u"x");
    EXPECT_EQ(nullptr, SetClipboardData(CF_UNICODETEXT, stray)) << "not open";
    // A refused block still belongs to the test, so it is freed here.
    GlobalFree(stray);
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(0, CountClipboardFormats());
    HGLOBAL first = Block(u"first");
    EXPECT_EQ(first, SetClipboardData(CF_UNICODETEXT, first));
    SetClipboardData(CF_UNICODETEXT, Block(u"second")); // the first block goes
    SetClipboardData(CF_TEXT, Block(u"other format"));
    EXPECT_EQ(u"second", Read(CF_UNICODETEXT));
    EXPECT_EQ(2, CountClipboardFormats());
    ASSERT_TRUE(CloseClipboard());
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
