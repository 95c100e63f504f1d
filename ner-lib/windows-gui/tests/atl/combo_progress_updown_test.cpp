// CComboBox, CProgressBarCtrl and CUpDownCtrl: each member reaches its control as the message
// it stands for, and the answers come back as the members' results.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-combobox.h"
#include "windows-gui/atl/atl-edit.h"
#include "windows-gui/atl/atl-progress-updown.h"

namespace NER::gui::test {
namespace {

// Each test creates one control on the fixture's visible top-level window and walks through its
// members, mostly a set followed by the matching get. Many setters answer with the value they
// replace, so the first call of a kind also checks the control's default. State carries on from
// line to line within a test, so an inserted call can change later results.
class AtlControls : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_top = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
    }
    HWND m_top = nullptr;
};

TEST_F(AtlControls, ComboBoxMembers) {
    WTL::CComboBox combo;
    ASSERT_NE(nullptr, combo.Create(m_top, RECT{10, 10, 150, 200}, nullptr,
                                    WS_CHILD | WS_VISIBLE | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0, 7));
    char16_t cls[16]{};
    GetClassNameW(combo, cls, 16);
    EXPECT_EQ(std::u16string(u"ComboBox"), cls);
    EXPECT_EQ(0, combo.AddString(u"red"));
    EXPECT_EQ(1, combo.AddString(u"green"));
    // Without CBS_SORT strings stay where they are put, so inserting at 0 makes the order blue,
    // red, green. The indexes below count on it: 1 is red, 2 is green.
    EXPECT_EQ(0, combo.InsertString(0, u"blue"));
    EXPECT_EQ(3, combo.GetCount());
    EXPECT_EQ(u"red", combo.GetLBText(1));
    EXPECT_EQ(u"", combo.GetLBText(9));
    EXPECT_EQ(TRUE, combo.SetItemData(2, 77));
    EXPECT_EQ(77u, combo.GetItemData(2));
    // FindString matches a beginning, so "gr" finds green, while FindStringExact needs the whole
    // text and fails. A start of -1 searches from the top of the list.
    EXPECT_EQ(2, combo.FindString(-1, u"gr"));
    EXPECT_EQ(CB_ERR, combo.FindStringExact(-1, u"gr"));
    EXPECT_EQ(1, combo.SetCurSel(1));
    EXPECT_EQ(1, combo.GetCurSel());
    // Start is in the low word and end in the high one: choosing "red" selects all three
    // characters, 0 to 3.
    EXPECT_EQ(MAKELONG(0, 3), static_cast<LONG>(combo.GetEditSel())) << "the edit holds the item's text";
    EXPECT_TRUE(combo.SetEditSel(1, 2));
    EXPECT_EQ(MAKELONG(1, 2), static_cast<LONG>(combo.GetEditSel()));
    EXPECT_TRUE(combo.SetMinVisible(2));
    EXPECT_EQ(2, combo.GetMinVisible());
    EXPECT_EQ(250, combo.SetDroppedWidth(250));
    EXPECT_EQ(250, combo.GetDroppedWidth());
    combo.SetHorizontalExtent(400);
    EXPECT_EQ(400u, combo.GetHorizontalExtent());
    EXPECT_EQ(CB_OKAY, combo.SetItemHeight(0, 18));
    EXPECT_EQ(18, combo.GetItemHeight(0));
    EXPECT_EQ(CB_OKAY, combo.SetExtendedUI());
    EXPECT_TRUE(combo.GetExtendedUI());
    combo.ShowDropDown();
    EXPECT_TRUE(combo.GetDroppedState());
    RECT list{};
    combo.GetDroppedControlRect(&list);
    EXPECT_EQ(250, list.right - list.left);
    // Two visible rows of 18 plus 2 make 38, although the list holds three items; the row count
    // and height come from SetMinVisible and SetItemHeight above.
    EXPECT_EQ(2 * 18 + 2, list.bottom - list.top);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(combo.GetComboBoxInfo(&info));
    WTL::CEdit edit(info.hwndItem);
    // The selection is still 1 to 2 from SetEditSel, so the x replaces only the "e" of "red".
    edit.ReplaceSel(u"x");
    EXPECT_EQ(u"rxd", combo.GetWindowText());
    combo.ShowDropDown(FALSE);
    EXPECT_FALSE(combo.GetDroppedState());
    combo.ResetContent();
    EXPECT_EQ(0, combo.GetCount());
    EXPECT_EQ(CB_ERR, combo.GetCurSel());
}

TEST_F(AtlControls, ProgressBarMembers) {
    WTL::CProgressBarCtrl bar;
    ASSERT_NE(nullptr, bar.Create(m_top, RECT{10, 10, 210, 28}, nullptr, WS_CHILD | WS_VISIBLE, 0, 8));
    // The old range comes back packed, low limit in the low word: 0 to 100 is the default.
    EXPECT_EQ(static_cast<DWORD>(MAKELONG(0, 100)), bar.SetRange32(0, 50));
    int low = -1, high = -1;
    bar.GetRange(low, high);
    EXPECT_EQ(0, low);
    EXPECT_EQ(50, high);
    // FALSE asks for the upper limit, TRUE would ask for the lower.
    EXPECT_EQ(50, bar.GetRangeLimit(FALSE));
    EXPECT_EQ(0, bar.SetPos(20));
    // Moves by 5 but returns the position before the move, as StepIt does below: 20 becomes 25,
    // then a step of 5 makes it 30.
    EXPECT_EQ(20, bar.OffsetPos(5));
    EXPECT_EQ(25, bar.GetPos());
    EXPECT_EQ(10, bar.SetStep(5));
    EXPECT_EQ(5, bar.GetStep());
    EXPECT_EQ(25, bar.StepIt());
    EXPECT_EQ(30, bar.GetPos());
    EXPECT_EQ(CLR_DEFAULT, bar.SetBarColor(RGB(1, 2, 3)));
    EXPECT_EQ(RGB(1, 2, 3), bar.GetBarColor());
    EXPECT_EQ(CLR_DEFAULT, bar.SetBkColor(RGB(4, 5, 6)));
    EXPECT_EQ(RGB(4, 5, 6), bar.GetBkColor());
    EXPECT_EQ(PBST_NORMAL, bar.SetState(PBST_PAUSED));
    EXPECT_EQ(PBST_PAUSED, bar.GetState());
    EXPECT_FALSE(bar.SetMarquee(TRUE)) << "not without PBS_MARQUEE";
}

TEST_F(AtlControls, UpDownMembers) {
    WTL::CEdit buddy;
    buddy.Create(m_top, RECT{10, 10, 110, 32}, u"", WS_CHILD | WS_VISIBLE, 0, 9);
    WTL::CUpDownCtrl ud;
    // UDS_SETBUDDYINT makes the control write its position into the buddy's text and read it back
    // from there, which the checks on buddy rely on.
    ASSERT_NE(nullptr,
              ud.Create(m_top, RECT{0, 0, 16, 22}, nullptr, WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT, 0, 10));
    EXPECT_EQ(nullptr, ud.SetBuddy(buddy));
    EXPECT_EQ(static_cast<HWND>(buddy), ud.GetBuddy());
    ud.SetRange(-10, 10);
    int lower = 0, upper = 0;
    ud.GetRange(lower, upper);
    EXPECT_EQ(-10, lower);
    EXPECT_EQ(10, upper);
    EXPECT_EQ(0, ud.SetPos(-3));
    EXPECT_EQ(u"-3", buddy.GetWindowText());
    // Starts as TRUE so that the FALSE expected after GetPos proves the call cleared it.
    BOOL error = TRUE;
    EXPECT_EQ(-3, ud.GetPos(&error));
    EXPECT_FALSE(error);
    // Text that is not a number makes the read report an error and fall back on the last good
    // position, -3.
    buddy.SetWindowText(u"many");
    EXPECT_EQ(-3, ud.GetPos32(&error));
    EXPECT_TRUE(error);
    // 100000 does not fit the 16-bit limits of SetRange, hence the 32-bit members. The new lower
    // limit also shuts out the held -3, so the next SetPos32 returns 0 as the old position.
    ud.SetRange32(0, 100000);
    ud.GetRange32(lower, upper);
    EXPECT_EQ(100000, upper);
    EXPECT_EQ(0, ud.SetPos32(12345)) << "the unreadable text left the last position, clamped into the range";
    // Without UDS_NOTHOUSANDS the number is written with a thousands separator.
    EXPECT_EQ(u"12,345", buddy.GetWindowText());
    EXPECT_EQ(10, ud.SetBase(16));
    EXPECT_EQ(16u, ud.GetBase());
    // Each entry is seconds held, then increment: steps of 2 at first, of 50 after 3 seconds.
    UDACCEL accel[2] = {{0, 2}, {3, 50}};
    EXPECT_TRUE(ud.SetAccel(2, accel));
    UDACCEL back[2]{};
    EXPECT_EQ(2u, ud.GetAccel(2, back));
    EXPECT_EQ(50u, back[1].nInc);
}

} // namespace
} // namespace NER::gui::test
