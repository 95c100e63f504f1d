// Every script's letters in a list view row: Latin, accented, Greek, Cyrillic, Arabic, Hebrew,
// Japanese and an emoji, each drawn from a font that has it (the text stack falls back letter
// by letter from the face the list asked for), none as the box of a missing letter.
#include "platform-gui/tests/common-controls/common_controls_test_util.h"
#include "platform-gui/tests/support/golden.h"
#include "platform-gui/tests/support/script_letters.h"

namespace NER::gui::test {
namespace {

const char* const kData = "ner-lib/platform-gui/tests/common-controls/data";

class ListViewScripts : public CommonControlTest {};

TEST_F(ListViewScripts, ARowInEveryScriptShowsEachLetterFromAFontThatHasIt) {
    HWND list = MakeList(0, 1, 0, RECT{5, 5, 575, 55});
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, 560);
    std::u16string row = ScriptsRow();
    LVITEMW it{};
    it.mask = LVIF_TEXT;
    it.pszText = row.data();
    ASSERT_EQ(0, SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    auto* font = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
    if (font == nullptr)
        font = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    for (size_t i = 0; i < std::size(kScripts); ++i)
        EXPECT_EQ(0, MissingLetters(font, kScripts[i])) << "script " << i;
    RedrawWindow(m_parent, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();
    NerImage image = ShotOf(list);
    ExpectGoldenPng(kData, "listview-scripts.png", image);
}

} // namespace
} // namespace NER::gui::test
