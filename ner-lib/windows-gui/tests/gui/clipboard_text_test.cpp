// Text copy and paste over the clipboard: the wide and narrow forms, a code page that lacks a
// character, a clipboard that holds only files, and the refusal of null bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform-gui/shell/mime-convert.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerClipboard.h"

namespace NER::gui::test {
namespace {

// Counts the asserts raised while CountAssert is installed as the hook, so a refusal can be
// checked without a real assert. Only the null-bytes test uses it; the others put text or files on
// the clipboard and read it back, either as raw bytes or through NerGetClipboardText.
int g_asserts = 0;
int CountAssert(const char*, int, int, const char16_t*, int) {
    ++g_asserts;
    return 0;
}

class ClipboardText : public GuiTest {
protected:
    // The clipboard outlasts a single test, so it is emptied here, before the base fixture goes
    // down, and the next test starts with nothing on it.
    void TearDown() override {
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
        GuiTest::TearDown();
    }
    // Returns the whole block, closing zero included, so tests can check the exact size. "(none)"
    // marks a format that is absent or a clipboard that would not open, which an empty string
    // could not tell from an empty block. The handle stays the clipboard's and is only unlocked.
    std::string Bytes(UINT format) {
        std::string out = "(none)";
        if (!OpenClipboard(nullptr))
            return out;
        if (HANDLE h = GetClipboardData(format)) {
            out.assign(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
            GlobalUnlock(h);
        }
        CloseClipboard();
        return out;
    }
};

TEST_F(ClipboardText, TheWideAndNarrowFormsAndTheirZeros) {
    PlCopyTextToClipboard(nullptr, CStringW(u""), true, CP_ACP);
    EXPECT_EQ(std::string(2, '\0'), Bytes(CF_UNICODETEXT)) << "an empty text is its zero";
    PlCopyTextToClipboard(nullptr, CStringW(u"caf\u00E9 \u20AC"), false, 1252);
    EXPECT_EQ(std::string("caf\xE9 \x80") + '\0', Bytes(CF_TEXT));
    PlCopyTextToClipboard(nullptr, CStringW(u"\u0416 x"), false, 1252);
    EXPECT_EQ(std::string("? x") + '\0', Bytes(CF_TEXT)) << "a character 1252 lacks";
    // U+0416 takes two bytes in UTF-8, D0 96, so with the zero the block is three bytes long.
    PlCopyTextToClipboard(nullptr, CStringW(u"\u0416"), false, CP_ACP);
    EXPECT_EQ(std::string("\xD0\x96") + '\0', Bytes(CF_TEXT)) << "the ANSI code page is UTF-8";
    PlCopyTextToClipboard(nullptr, CStringW(u"wide \u0416"), true, CP_ACP);
    EXPECT_EQ(CStringW(u"wide \u0416"), NerGetClipboardText(nullptr));
}

TEST_F(ClipboardText, PastingNarrowTextWidensEachByte) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const char latin[] = "A\xE9";
    // The size 3 counts A, E9 and the closing zero. E9 opens a three-byte sequence in UTF-8, and
    // the zero after it breaks that sequence.
    ASSERT_TRUE(NerPutClipboardData(CF_TEXT, latin, 3));
    CloseClipboard();
    // Bytes that are no UTF-8 give no wide stand-in; the narrow text is then widened byte by byte.
    EXPECT_EQ(CStringW(u"A\u00E9"), NerGetClipboardText(nullptr));
}

TEST_F(ClipboardText, AClipboardOfFilesGivesNoText) {
    std::string files = NerDropFilesBlock({u"/tmp/x"});
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    ASSERT_TRUE(NerPutClipboardData(CF_HDROP, files.data(), files.size()));
    CloseClipboard();
    EXPECT_TRUE(NerGetClipboardText(nullptr).IsEmpty());
}

TEST_F(ClipboardText, NullBytesWithASizeAreRefused) {
    g_asserts = 0;
    NerSetAssertHook(&CountAssert);
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Only this call may raise the assert: four bytes are claimed with no source. The next call
    // claims none and passes, so the count ends at 1.
    EXPECT_FALSE(NerPutClipboardData(CF_TEXT, nullptr, 4));
    EXPECT_TRUE(NerPutClipboardData(CF_TEXT, nullptr, 0)) << "an empty block is a block";
    CloseClipboard();
    // The hook is taken out before the check, so later tests don't run with this counter
    // installed.
    NerSetAssertHook(nullptr);
    EXPECT_EQ(1, g_asserts);
}

} // namespace
} // namespace NER::gui::test
