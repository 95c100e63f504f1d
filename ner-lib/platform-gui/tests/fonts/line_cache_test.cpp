// The cache of laid-out lines: a line shown before is handed out again, only for its face, text
// and underline, each once; a line whose text changes gives its old layout back; past the
// bound the least recently used goes.
#include <gtest/gtest.h>

#include "platform-gui/fonts/text-state.h"

namespace NER::gui::test {
namespace {

std::shared_ptr<const FontFace> Face(int height) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    std::u16string name = u"Arial";
    std::copy(name.begin(), name.end(), lf.lfFaceName);
    return FaceFor(lf);
}

TEST(GuiLineCache, ALineIsHandedOutAgainOnlyForItsFaceTextAndUnderline) {
    auto face = Face(-11), other = Face(-15);
    PangoLayout* kept = nullptr;
    {
        TextLine line(*face, u"Synced 42", 9);
        EXPECT_GT(line.Width(), 0);
    }
    std::lock_guard<std::mutex> g(TextLock());
    LineCache& cache = StateLocked().lines;
    EXPECT_EQ(cache.Take(*other, u"Synced 42", -1), nullptr);
    EXPECT_EQ(cache.Take(*face, u"Synced 42", 0), nullptr);
    EXPECT_EQ(cache.Take(*face, u"Synced 4", -1), nullptr);
    kept = cache.Take(*face, u"Synced 42", -1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(pango_layout_get_text(kept)), "Synced 42");
    // Taken: it is the taker's until it comes back.
    EXPECT_EQ(cache.Take(*face, u"Synced 42", -1), nullptr);
    cache.Put(*face, u"Synced 42", -1, kept);
    EXPECT_EQ(cache.Take(*face, u"Synced 42", -1), kept);
    cache.Put(*face, u"Synced 42", -1, kept);
}

TEST(GuiLineCache, ANewTextGivesTheOldLayoutBackAndTheOldestGoPastTheBound) {
    auto face = Face(-12);
    {
        TextLine line(*face, u"changed on both sides", 21);
        int whole = line.Width();
        line.SetText(u"changed on...", 13);
        EXPECT_LT(line.Width(), whole);
        line.SetText(u"changed on both sides", 21);
        EXPECT_EQ(line.Width(), whole);
    }
    {
        std::lock_guard<std::mutex> g(TextLock());
        LineCache& cache = StateLocked().lines;
        PangoLayout* ellipsis = cache.Take(*face, u"changed on...", -1);
        ASSERT_NE(ellipsis, nullptr);
        EXPECT_EQ(std::string(pango_layout_get_text(ellipsis)), "changed on...");
        cache.Put(*face, u"changed on...", -1, ellipsis);
    }
    // Enough other lines to push the first ones out.
    for (size_t i = 0; i < LineCache::kMaxLines; ++i) {
        std::u16string t = u"row " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                           std::u16string(i / 26 + 1, u'x');
        TextLine line(*face, t.data(), static_cast<int>(t.size()));
    }
    std::lock_guard<std::mutex> g(TextLock());
    LineCache& cache = StateLocked().lines;
    EXPECT_EQ(cache.Take(*face, u"changed on both sides", -1), nullptr);
    EXPECT_EQ(cache.Take(*face, u"changed on...", -1), nullptr);
    size_t i = LineCache::kMaxLines - 1;
    std::u16string newest =
        u"row " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + std::u16string(i / 26 + 1, u'x');
    PangoLayout* last = cache.Take(*face, newest, -1);
    ASSERT_NE(last, nullptr);
    cache.Put(*face, newest, -1, last);
}

} // namespace
} // namespace NER::gui::test
