// The explorer's icons: the window's and every toolbar picture the frame names is a resource of
// the program's module at the sizes the frame loads.
#include <gtest/gtest.h>

#include <string>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace {

class ExplorerIcons : public NER::gui::test::GuiTest {};

TEST_F(ExplorerIcons, WindowAndToolbarPicturesLoadAtTheirSizes) {
    for (int id : {128, 203, 133, 235, 234, 238, 131, 130, 129, 132}) {
        for (int size : {16, 32}) {
            SCOPED_TRACE("icon " + std::to_string(id) + " at " + std::to_string(size));
            HICON icon = static_cast<HICON>(
                ::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
            EXPECT_NE(nullptr, icon);
            if (icon != nullptr)
                ::DestroyIcon(icon);
        }
    }
    EXPECT_EQ(nullptr, ::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(134), IMAGE_ICON, 16, 16, 0));
}

} // namespace
