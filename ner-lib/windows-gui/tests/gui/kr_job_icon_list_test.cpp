// The shared job icon list: made on the first request, kept while a view uses it, its icons
// destroyed and the list freed by the last user, and a fresh list for the next view.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/KrJobIconList.h"

namespace NER::gui::test {
namespace {

class KrJobIconListTest : public GuiTest {
protected:
    HICON MakeIcon() {
        BYTE bits[32 * 4] = {};
        HBITMAP mask = CreateBitmap(16, 16, 1, 1, bits);
        HBITMAP color = CreateBitmap(16, 16, 1, 1, bits);
        ICONINFO info{};
        info.fIcon = TRUE;
        info.hbmMask = mask;
        info.hbmColor = color;
        HICON icon = CreateIconIndirect(&info);
        DeleteObject(mask);
        DeleteObject(color);
        return icon;
    }
};

TEST_F(KrJobIconListTest, FreedByItsLastUserAndMadeAnew) {
    ASSERT_EQ(nullptr, CJobIconList::Current());
    CJobIconList* list = CJobIconList::Get();
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(list, CJobIconList::Get()) << "one list for the program";
    EXPECT_EQ(-1, list->m_nIconSize);
    EXPECT_EQ(0, list->m_nRefs.load());

    // Two views take a use each.
    ++list->m_nRefs;
    ++list->m_nRefs;
    HICON first = MakeIcon();
    HICON second = MakeIcon();
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    list->SetAt(274, first);
    list->SetAt(276, second);
    list->SetAt(273, nullptr); // an icon that did not load

    EXPECT_EQ(1, list->Release());
    EXPECT_EQ(list, CJobIconList::Current());
    EXPECT_EQ(3u, list->GetCount());
    ICONINFO info{};
    EXPECT_TRUE(GetIconInfo(first, &info)) << "the first view's end leaves the icons";
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);

    EXPECT_EQ(0, list->Release());
    EXPECT_EQ(nullptr, CJobIconList::Current());
    EXPECT_FALSE(GetIconInfo(first, &info)) << "the last user destroys the icons";
    EXPECT_FALSE(GetIconInfo(second, &info));

    CJobIconList* fresh = CJobIconList::Get();
    ASSERT_NE(nullptr, fresh);
    EXPECT_TRUE(fresh->IsEmpty());
    EXPECT_EQ(-1, fresh->m_nIconSize);
    EXPECT_EQ(0, fresh->m_nRefs.load());
    ++fresh->m_nRefs;
    EXPECT_EQ(0, fresh->Release());
    EXPECT_EQ(nullptr, CJobIconList::Current());
}

} // namespace
} // namespace NER::gui::test
