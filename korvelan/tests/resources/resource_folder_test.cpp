// The built program's "nerres" folder: the resource manager, looking where the program runs from,
// finds the three analyse animations as pictures it can play and the item kinds' icons, so a
// person who starts the korvelan of a build folder sees them.
#include <gtest/gtest.h>

#include <filesystem>

#include "krfilesys-gui/browser/fs-kinds.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-ref.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/ui/NerUIVideo.h"

namespace korvelantest {
namespace {

#ifdef KR_KORVELAN_PROGRAM

class KorvelanResourceFolder : public NER::gui::test::GuiTest {};

TEST_F(KorvelanResourceFolder, TheProgramsFolderHoldsTheAnimationsAndTheKindIcons) {
    const std::filesystem::path program(KR_KORVELAN_PROGRAM);
    // No share folder: what the program finds must lie beside it.
    NER::NerResMgr res(CStringW(program.parent_path().u16string().c_str()), CStringW());
    for (const char16_t* name : {u"connect_computer.png", u"scan_folder.png", u"merge_folder.png"}) {
        SCOPED_TRACE(std::filesystem::path(name).string());
        const CStringW path = res.GetResourcePath(u"korvelan", name);
        ASSERT_FALSE(path.IsEmpty()) << "a resource folder beside " << program;
        ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(path.GetString())));
        NER::CNerRefPtr<NER::CNerUIVideo> video(new NER::CNerUIVideo());
        EXPECT_NE(nullptr, video->SetFile(path)) << "a picture the element plays";
    }
    EXPECT_GE(res.GetIconIndex(NER::kKrFsIconFolder, u"error.ico", 16), 0) << "the change tree's kind icons";
}

// The About box's pictures, which the explorer and the runner look for in the same group: the
// three editions' icons at the box's 48 pixels and the background as a picture the loader
// reads, though its name says JPEG.
TEST_F(KorvelanResourceFolder, TheProgramsFolderHoldsTheAboutBoxPictures) {
    const std::filesystem::path program(KR_KORVELAN_PROGRAM);
    NER::NerResMgr res(CStringW(program.parent_path().u16string().c_str()), CStringW());
    for (const char16_t* name : {u"Korvelan.ico", u"KorvelanZov.ico", u"KrExplorer.ico"}) {
        SCOPED_TRACE(std::filesystem::path(name).string());
        EXPECT_GE(res.GetIconIndex(u"korvelan", name, 48), 0);
    }
    NER::CNerUIImage* background = res.GetImage(u"korvelan", u"kr_dlg_bg_s.jpg");
    ASSERT_NE(nullptr, background);
    EXPECT_GE(background->m_nActualWidth, 600) << "as wide as the box";
    EXPECT_GE(background->m_nActualHeight, 200);
}

#endif

} // namespace
} // namespace korvelantest
