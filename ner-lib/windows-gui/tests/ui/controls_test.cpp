// Control elements on a host window of the headless backend: the user's clicks, selections and
// arrows turned into element events, values set from code raising none, the values given at
// and after creation, control ids, adoption, and the character word-break procedure.
#include <gtest/gtest.h>

#include "platform-gui/backend/surface-pixels.h"
#include "portable/ui/ner-ui-undo.h"
#include "windows-gui/tests/ui/controls_test_support.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER::gui::test {
namespace {

using Controls = ControlsTest;

TEST_F(Controls, AUserClickTogglesACheckBoxAndRaisesOneClickAndCodeRaisesNone) {
    auto* box = new CNerUICheckBox(u"Remember");
    CTraceHandler h("click", true);
    box->AddEventHandler(NerUIEvent::Click, Simple(&h));
    Make({box});
    HWND own = box->GetOwnWindow();
    ASSERT_NE(nullptr, own);
    EXPECT_TRUE(IsWindowVisible(own));

    ClickAt(CenterOf(own));
    EXPECT_TRUE(box->IsChecked());
    // The element's state and the control's own are checked side by side, since a click could
    // change one and leave the other behind.
    EXPECT_EQ(BST_CHECKED, SendMessageW(own, BM_GETCHECK, 0, 0));
    EXPECT_EQ(1, CountTrace("click"));

    ClickAt(CenterOf(own));
    EXPECT_FALSE(box->IsChecked());
    // The trace has not been cleared since the first click, so the count is the total of both.
    EXPECT_EQ(2, CountTrace("click"));

    // From code: the control shows it, and what the control reports back is swallowed.
    HostTrace().clear();
    // Pump runs before the counting in both steps from code, so a report still waiting in the
    // queue would be delivered and counted too.
    box->SetCheck(true);
    Pump();
    EXPECT_EQ(BST_CHECKED, SendMessageW(own, BM_GETCHECK, 0, 0));
    EXPECT_TRUE(box->GetValue().GetBool());
    box->SetValue(CNerUIVariant(false));
    Pump();
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(own, BM_GETCHECK, 0, 0));
    EXPECT_EQ(0, CountTrace("click"));
    // The change count covers the whole test: neither the two clicks nor the two values set from
    // code raise it.
    EXPECT_EQ(0, box->GetChangeCount());
}

TEST_F(Controls, ACheckBoxOfItsOwnShowsTheStateTheElementTookOnAClick) {
    // With false the control gets BS_CHECKBOX, a style that does not toggle itself when clicked.
    // The element has to take the new state and then send it to the control, or the mark would
    // never appear.
    auto* box = new CNerUICheckBox(u"Manual", false);
    CTraceHandler h("click", true);
    box->AddEventHandler(NerUIEvent::Click, Simple(&h));
    Make({box});
    HWND own = box->GetOwnWindow();
    // The low four bits of a button's style hold its type, so the mask leaves out flags such as
    // WS_VISIBLE.
    EXPECT_EQ(static_cast<LONG>(BS_CHECKBOX), GetWindowLongW(own, GWL_STYLE) & 0xF);
    ClickAt(CenterOf(own));
    EXPECT_TRUE(box->IsChecked());
    EXPECT_EQ(BST_CHECKED, SendMessageW(own, BM_GETCHECK, 0, 0));
    ClickAt(CenterOf(own));
    EXPECT_FALSE(box->IsChecked());
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(own, BM_GETCHECK, 0, 0));
    EXPECT_EQ(2, CountTrace("click"));
}

TEST_F(Controls, ACheckBoxTellsItsGroupObjectTheOldAndNewState) {
    struct Group : INerUICheckGroup {
        void OnCheckChanged(INerUIElement*, bool bOld, bool bNew) override {
            Trace(std::string("group ") + (bOld ? "1" : "0") + (bNew ? "1" : "0"));
        }
    } group;
    // The group object writes old and new state as two digits, so "group 01" means from unchecked
    // to checked; swapped arguments would give "group 10".
    auto* box = new CNerUICheckBox(u"Box");
    box->SetGroupObject(&group);
    Make({box});
    ClickAt(CenterOf(box->GetOwnWindow()));
    EXPECT_EQ(1, CountTrace("group 01"));
}

TEST_F(Controls, ARadioButtonClickedMovesTheGroupAndTheOtherControlLosesItsMark) {
    auto* a = new CNerUIRadioButton(u"First");
    auto* b = new CNerUIRadioButton(u"Second");
    CNerUIRadioGroup group;
    group.Add(a);
    group.Add(b);
    // The current button is chosen before any window exists, so the mark has to be put on the
    // control when Make creates it. The first two checks after Make look at that.
    group.SetCurrent(a);
    CTraceHandler h("click b", true);
    b->AddEventHandler(NerUIEvent::Click, Simple(&h));
    Make({a, b});
    EXPECT_EQ(BST_CHECKED, SendMessageW(a->GetOwnWindow(), BM_GETCHECK, 0, 0));
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(b->GetOwnWindow(), BM_GETCHECK, 0, 0));

    ClickAt(CenterOf(b->GetOwnWindow()));
    // One click has to show in four places: the group's current button, the first element's state
    // and the marks of both controls. The click event itself is raised once, by the button that
    // was clicked.
    EXPECT_EQ(b, group.GetCurrent());
    EXPECT_FALSE(a->IsChecked());
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(a->GetOwnWindow(), BM_GETCHECK, 0, 0));
    EXPECT_EQ(BST_CHECKED, SendMessageW(b->GetOwnWindow(), BM_GETCHECK, 0, 0));
    EXPECT_EQ(1, CountTrace("click b"));

    // Moving the group from code reaches both controls and raises no click.
    HostTrace().clear();
    group.SetCurrent(a);
    Pump();
    EXPECT_EQ(BST_CHECKED, SendMessageW(a->GetOwnWindow(), BM_GETCHECK, 0, 0));
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(b->GetOwnWindow(), BM_GETCHECK, 0, 0));
    EXPECT_EQ(0, CountTrace("click b"));
}

TEST_F(Controls, PushButtonsAndStaticsRaiseAClickAndAPushButtonTakesTheDefaultLook) {
    auto* button = new CNerUIButton(u"Go");
    auto* label = new CNerUIStatic(u"A label");
    CTraceHandler hb("button", true);
    CTraceHandler hs("static", true);
    button->AddEventHandler(NerUIEvent::Click, Simple(&hb));
    label->AddEventHandler(NerUIEvent::Click, Simple(&hs));
    Make({button, label});
    // The static is clicked last, and the button still has the default look below, so clicking a
    // static does not take that look away.
    ClickAt(CenterOf(button->GetOwnWindow()));
    ClickAt(CenterOf(label->GetOwnWindow()));
    EXPECT_EQ(1, CountTrace("button"));
    EXPECT_EQ(1, CountTrace("static"));

    // The focused push button has the default look now; the look is the control's style.
    HWND own = button->GetOwnWindow();
    // The default look is a button type, not a separate flag, so the type bits are compared as a
    // whole. The calls below switch it off, on and off again to show that it follows both ways.
    EXPECT_EQ(static_cast<LONG>(BS_DEFPUSHBUTTON), GetWindowLongW(own, GWL_STYLE) & 0xF);
    button->SetDefaultLook(false);
    EXPECT_EQ(static_cast<LONG>(BS_PUSHBUTTON), GetWindowLongW(own, GWL_STYLE) & 0xF);
    button->SetDefaultLook(true);
    EXPECT_EQ(static_cast<LONG>(BS_DEFPUSHBUTTON), GetWindowLongW(own, GWL_STYLE) & 0xF);
    button->SetDefaultLook(false);
    EXPECT_EQ(static_cast<LONG>(BS_PUSHBUTTON), GetWindowLongW(own, GWL_STYLE) & 0xF);
    EXPECT_TRUE(button->IsPushButton());
    EXPECT_FALSE(label->IsPushButton());
}

TEST_F(Controls, AComboSelectionUpdatesIndexAndTextAndRaisesOneChange) {
    auto* combo = new CNerUIComboBox;
    combo->AddItem(u"one");
    combo->AddItem(u"two");
    CTraceHandler h("change", true);
    CTraceHandler opened("opened", true);
    combo->AddEventHandler(NerUIEvent::Change, Simple(&h));
    // OnCommand writes the handler's name followed by a number, so these entries read "opened 0",
    // while the plain change handler writes "change" alone.
    combo->DropDownOpenedEvents().Add(
        new CNer1ArgEventHandlerT<CTraceHandler, CNerUIEvent&>(&opened, &CTraceHandler::OnCommand));
    Make({combo});
    HWND own = combo->GetOwnWindow();
    ASSERT_NE(nullptr, own);
    // An item added to the live list does not widen the element: only the list gets wider.
    const CStringW longItem(u"a much longer third item than the combo box is wide");
    // The control already has its window, so the item has to reach the live list too: the count
    // goes from two to three.
    combo->AddItem(longItem);
    EXPECT_EQ(3, SendMessageW(own, CB_GETCOUNT, 0, 0));
    const int widest = CalcTextExtent(combo->GetFont(), longItem, false).cx;
    RECT r;
    GetWindowRect(own, &r);
    // A combo box does not report a drop-down width below its own width. Were it already as wide
    // as the expected value, the width checked after the click would prove nothing.
    ASSERT_LT(r.right - r.left, widest + 8);

    ClickAt(CenterOf(own));
    EXPECT_EQ(1, CountTrace("opened 0"));
    // The list is measured when it opens: the longest item's extent plus 8 pixels.
    EXPECT_EQ(widest + 8, SendMessageW(own, CB_GETDROPPEDWIDTH, 0, 0));

    COMBOBOXINFO info{};
    // GetComboBoxInfo requires the structure's size to be filled in before the call and fails
    // without it.
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(own, &info));
    RECT list;
    GetWindowRect(info.hwndList, &list);
    const int itemHeight = static_cast<int>(SendMessageW(own, CB_GETITEMHEIGHT, 0, 0));
    // The point lies one and a half rows and a pixel below the list's top: with rows 16 high that
    // is 16 + 8 + 1 = 25, inside the second row, which has index 1.
    ClickAt(POINT{list.left + 10, list.top + itemHeight + itemHeight / 2 + 1});
    EXPECT_EQ(1, combo->GetCurSel());
    EXPECT_EQ(CStringW(u"two"), combo->GetText());
    EXPECT_EQ(1, combo->GetValue().GetInt());
    EXPECT_EQ(1, CountTrace("change"));

    // Later drop-downs do not measure again.
    combo->AddItem(u"a fourth item that is the longest of them all by far, longer than any");
    ClickAt(CenterOf(own));
    // The list did open a second time, so the unchanged width below is not just the leftover of a
    // click that did nothing.
    EXPECT_EQ(2, CountTrace("opened 0"));
    EXPECT_EQ(widest + 8, SendMessageW(own, CB_GETDROPPEDWIDTH, 0, 0));
    // Escape closes the open list without picking an item, so the changes from code below start
    // with the list closed.
    m_backend.KeyPress(VK_ESCAPE);
    Pump();

    // From code: no change event.
    HostTrace().clear();
    // Both ways of setting the index from code run in a row. The last one wins: index 2 first,
    // then 0, so the control and the text end on the first item.
    combo->SetCurSel(2);
    combo->SetValue(CNerUIVariant(0));
    Pump();
    EXPECT_EQ(0, SendMessageW(own, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(CStringW(u"one"), combo->GetText());
    EXPECT_EQ(0, CountTrace("change"));
}

TEST_F(Controls, ADropDownListKeepsItsIndexAcrossRecreation) {
    auto* combo = new CNerUIComboBox;
    for (const char16_t* s : {u"a", u"b", u"c", u"d", u"e"})
        combo->AddItem(s);
    // The index is set while there is no window; the element stores it and gives it to the control
    // at creation.
    combo->SetCurSel(3);
    Make({combo});
    EXPECT_EQ(3, SendMessageW(combo->GetOwnWindow(), CB_GETCURSEL, 0, 0));
    HWND parent = m_window->m_hWnd;
    // The window goes and the element stays with its items and its index. The second window is
    // filled from the element alone, which is why all five items and index 3 must be there again.
    combo->DestroyNativeWindow(true);
    EXPECT_EQ(nullptr, combo->GetOwnWindow());
    ASSERT_TRUE(combo->CreateNativeWindow(parent));
    EXPECT_EQ(3, SendMessageW(combo->GetOwnWindow(), CB_GETCURSEL, 0, 0));
    EXPECT_EQ(5, SendMessageW(combo->GetOwnWindow(), CB_GETCOUNT, 0, 0));
}

TEST_F(Controls, SelectStringSearchesFromTheCurrentIndexIgnoringCase) {
    struct Case {
        const char* name;
        int current;
        const char16_t* search;
        int expected;
    };
    // The search starts at the current index itself and matches beginnings. From index 2, "ab"
    // finds "abd" at once; a search starting one further on and wrapping round would give 1. From
    // 0, "AB" passes "xyz" and finds "Abc". With no current item it starts at 0, and with no match
    // the index becomes -1.
    const Case cases[] = {
        {"from the third the third", 2, u"ab", 2},
        {"from the first the second", 0, u"AB", 1},
        {"without a current one from the start", -1, u"ab", 1},
        {"no item begins with it", 0, u"zz", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No window is created here, so searching and selecting work on the items the element
        // stores.
        CNerRefPtr<CNerUIComboBox> combo(new CNerUIComboBox);
        combo->AddItem(u"xyz");
        combo->AddItem(u"Abc");
        combo->AddItem(u"abd");
        combo->SetCurSel(c.current);
        combo->SelectString(c.search);
        EXPECT_EQ(c.expected, combo->GetCurSel());
        // The text becomes the string searched for, not the item found: "ab" and not "abd". It is
        // set even when nothing matches and the index is -1.
        EXPECT_EQ(CStringW(c.search), combo->GetText());
    }
}

TEST_F(Controls, AnUpDownArrowChangesItsBuddysNumberAndTheEditRaisesChange) {
    auto* edit = new CNerUIEdit(u"0");
    auto* updown = new CNerUIUpDown;
    updown->SetSize(20, 30);
    // The buddy is named as an element while neither window exists; the up-down must end up with
    // the edit's window handle once both are made.
    updown->SetBuddy(edit);
    CTraceHandler h("edit change", true);
    edit->AddEventHandler(NerUIEvent::Change, Simple(&h));
    Make({edit, updown});
    HWND own = updown->GetOwnWindow();
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(reinterpret_cast<LRESULT>(edit->GetOwnWindow()), SendMessageW(own, UDM_GETBUDDY, 0, 0));
    // UDM_GETRANGE returns the upper bound in the low word and the lower bound in the high word,
    // so this is a range from 0 to 100.
    EXPECT_EQ(MAKELONG(100, 0), SendMessageW(own, UDM_GETRANGE, 0, 0));
    RECT r;
    GetWindowRect(own, &r);
    // The upper arrow.
    ClickAt(POINT{(r.left + r.right) / 2, r.top + 2});
    // The edit began with "0", so one step up gives "1". The control's text and the element's
    // value are both checked, as the arrow writes into the control and the element has to follow.
    EXPECT_EQ(CStringW(u"1"), edit->GetEditText());
    EXPECT_EQ(CStringW(u"1"), edit->GetValue().ToString());
    // At least one change is asked for, not exactly one: how many reports one arrow click leads to
    // is left open.
    EXPECT_GE(CountTrace("edit change"), 1);

    // Typing in the edit is the user's change too; text set from code is not.
    HostTrace().clear();
    edit->SetEditText(u"42");
    Pump();
    EXPECT_EQ(0, CountTrace("edit change"));
    EXPECT_EQ(CStringW(u"42"), NerGetWindowText(edit->GetOwnWindow()));
}

TEST_F(Controls, UpDownBoundsAreHeldToShortValues) {
    auto* updown = new CNerUIUpDown;
    EXPECT_EQ(0, updown->GetLower());
    EXPECT_EQ(100, updown->GetUpper());
    Make({updown});
    // Both bounds lie outside a 16-bit value and are cut to the nearest one that fits: -40000 to
    // -32768 and 40000 to 32767. Merely dropping the upper bits would turn 40000 into -25536.
    updown->SetRange(-40000, 40000);
    EXPECT_EQ(-32768, updown->GetLower());
    EXPECT_EQ(32767, updown->GetUpper());
    const LRESULT range = SendMessageW(updown->GetOwnWindow(), UDM_GETRANGE, 0, 0);
    // The words come out unsigned, so without the cast to short the lower bound would read 32768
    // and not -32768.
    EXPECT_EQ(32767, static_cast<short>(LOWORD(range)));
    EXPECT_EQ(-32768, static_cast<short>(HIWORD(range)));
}

TEST_F(Controls, AProgressBarTakesRangePositionStepAndMarquee) {
    auto* bar = new CNerUIProgressBar;
    // Range and position are set before the window exists and have to be passed on when it is
    // created.
    bar->SetRange(200);
    bar->SetPos(50);
    Make({bar});
    HWND own = bar->GetOwnWindow();
    EXPECT_EQ(200, SendMessageW(own, PBM_GETRANGE, FALSE, 0));
    EXPECT_EQ(50, SendMessageW(own, PBM_GETPOS, 0, 0));
    bar->SetStep(30);
    // One step adds 30 to the position of 50. The element's number and the control's must agree on
    // 80, since either could be moved without the other.
    bar->StepIt();
    EXPECT_EQ(80, bar->GetPos());
    EXPECT_EQ(80, SendMessageW(own, PBM_GETPOS, 0, 0));
    EXPECT_EQ(0, GetWindowLongW(own, GWL_STYLE) & static_cast<LONG>(PBS_MARQUEE));
    bar->SetMarquee(true);
    // The marquee is switched on after creation, so the style bit has to be changed on the live
    // window.
    EXPECT_NE(0, GetWindowLongW(own, GWL_STYLE) & static_cast<LONG>(PBS_MARQUEE));
    // A progress bar keeps Windows' colours: it is not subclassed.
    EXPECT_TRUE(bar->KeepsDefaultColours());
    EXPECT_FALSE(bar->IsSubclassed());
}

TEST_F(Controls, AnEditGetsALongTextAfterCreationAndAShorterOneAtCreation) {
    struct Case {
        const char* name;
        int length;
        size_t setTexts;
    };
    // The last number is how many WM_SETTEXT messages creation sends. The shorter text travels
    // with the window's creation and needs none; the longer one is sent once afterwards. The
    // switch between the two lies somewhere from 60,000 to 70,000 characters.
    const Case cases[] = {
        {"70,000 characters after creation", 70000, 1},
        {"60,000 characters at creation", 60000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND parent = MakeTop("top");
        CStringW text;
        for (int i = 0; i < c.length; ++i)
            text += static_cast<char16_t>(u'a' + i % 26);
        CNerRefPtr<CNerUIEdit> edit(new CNerUIEdit(text));
        // Logging covers CreateNativeWindow alone, so the counted messages belong to the creation
        // and not to the setup around it.
        m_log.Clear();
        m_log.Start();
        ASSERT_TRUE(edit->CreateNativeWindow(parent));
        m_log.Stop();
        HWND own = edit->GetOwnWindow();
        EXPECT_EQ(c.setTexts, m_log.Count(own, WM_SETTEXT));
        EXPECT_EQ(c.length, GetWindowTextLengthW(own));
        // A text sent after creation makes the control report a change, and that must not count as
        // one by the user.
        EXPECT_EQ(0, edit->GetChangeCount());
        edit->DestroyNativeWindow(true);
        DestroyWindow(parent);
    }
}

TEST_F(Controls, AControlGetsItsElementsIdAndEnabledReachesIt) {
    auto* button = new CNerUIButton(u"Ok");
    button->SetID(1001);
    Make({button});
    HWND own = button->GetOwnWindow();
    // The id is given to the element before creation and must be the window's real id, as the
    // control's commands to its parent carry it.
    EXPECT_EQ(1001, GetWindowLongW(own, GWL_ID));
    EXPECT_EQ(1001, button->GetControlId());
    EXPECT_TRUE(IsWindowEnabled(own));
    button->SetEnabled(false);
    EXPECT_FALSE(IsWindowEnabled(own));
    button->SetEnabled(true);
    EXPECT_TRUE(IsWindowEnabled(own));
}

TEST_F(Controls, AControlDisabledBeforeItsWindowExistsGetsADisabledWindow) {
    // A wizard disables Back on its first page before the dialog's window is made.
    auto* button = new CNerUIButton(u"< Back");
    CTraceHandler h("click", true);
    button->AddEventHandler(NerUIEvent::Click, Simple(&h));
    button->SetEnabled(false);
    Make({button});
    HWND own = button->GetOwnWindow();
    ASSERT_NE(nullptr, own);
    EXPECT_FALSE(IsWindowEnabled(own));
    ClickAt(CenterOf(own));
    EXPECT_EQ(0, CountTrace("click")) << "a click on the disabled control reaches nothing";
    // The same window is now enabled and clicked again. The one click that arrives shows that the
    // handler was attached all along, so the zero above came from the disabled state.
    button->SetEnabled(true);
    EXPECT_TRUE(IsWindowEnabled(own));
    ClickAt(CenterOf(own));
    EXPECT_EQ(1, CountTrace("click"));
}

TEST_F(Controls, AnAdoptedDialogItemKeepsItsStylesAndItsId) {
    HWND parent = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    const DWORD style = WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | BS_MULTILINE;
    HWND item = CreateWindowExW(WS_EX_CLIENTEDGE, u"Button", u"adopted", style, 5, 5, 80, 20, parent,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(1001)), nullptr, nullptr);
    ASSERT_NE(nullptr, item);
    struct Case {
        const char* name;
        bool byHandle;
    };
    // The same item is adopted twice in a row. That works because giving it up with false, at the
    // end of each turn, leaves the window alive for the next.
    for (const Case& c : {Case{"by dialog item", false}, Case{"by handle", true}}) {
        SCOPED_TRACE(c.name);
        // A number is looked up among the parent's dialog items when the window is asked for; a
        // handle names the window directly. Both must end at the same item.
        CNerRefPtr<CNerUIControl> control(c.byHandle ? new CNerUIControl(item) : new CNerUIControl(1001));
        ASSERT_TRUE(control->CreateNativeWindow(parent));
        EXPECT_EQ(item, control->GetOwnWindow());
        // WS_CLIPSIBLINGS is masked out because the window may carry it though it was not asked
        // for. Everything else, such as BS_MULTILINE, must be as it was created.
        EXPECT_EQ(style, static_cast<DWORD>(GetWindowLongW(item, GWL_STYLE)) & ~WS_CLIPSIBLINGS);
        // The element reports the adopted item's style in place of one worked out from its own
        // properties.
        EXPECT_EQ(style, control->GetWindowStyle());
        EXPECT_NE(0u, control->GetWindowExStyle() & WS_EX_CLIENTEDGE);
        EXPECT_EQ(1001, GetWindowLongW(item, GWL_ID));
        EXPECT_TRUE(control->IsVisible());
        control->DestroyNativeWindow(false);
        EXPECT_TRUE(IsWindow(item));
    }
    // A hidden item makes the element hidden.
    ShowWindow(item, SW_HIDE);
    // The item is adopted anew after being hidden, since the element takes its visibility from the
    // item while attaching to it.
    CNerRefPtr<CNerUIControl> hidden(new CNerUIControl(1001));
    ASSERT_TRUE(hidden->CreateNativeWindow(parent));
    EXPECT_FALSE(hidden->IsVisible());
    hidden->DestroyNativeWindow(false);
    // An item of a parent not shown yet (a dialog at WM_INITDIALOG) is visible by its own style:
    // the element follows the item, not the parent it waits for.
    HWND unshown = MakeTop("unshown", WS_OVERLAPPEDWINDOW);
    HWND shownItem =
        CreateWindowExW(0, u"Button", u"in unshown", WS_CHILD | WS_VISIBLE, 5, 5, 80, 20, unshown,
                        reinterpret_cast<HMENU>(static_cast<intptr_t>(1003)), nullptr, nullptr);
    ASSERT_NE(nullptr, shownItem);
    // IsWindowVisible also looks at the ancestors, so it is false for an item whose own WS_VISIBLE
    // bit is set while its parent is hidden. An element that relied on that call would come out
    // hidden here.
    ASSERT_FALSE(IsWindowVisible(shownItem));
    CNerRefPtr<CNerUIControl> waiting(new CNerUIControl(1003));
    ASSERT_TRUE(waiting->CreateNativeWindow(unshown));
    EXPECT_TRUE(waiting->IsVisible());
    waiting->DestroyNativeWindow(false);
    DestroyWindow(unshown);
    // A dialog item the parent does not have leaves the element without a window.
    CNerRefPtr<CNerUIControl> missing(new CNerUIControl(2002));
    // The failure is reported by the return value, and the element stays without a window handle.
    EXPECT_FALSE(missing->CreateNativeWindow(parent));
    EXPECT_EQ(nullptr, missing->GetOwnWindow());
    DestroyWindow(parent);
}

// An edit whose window exists before it has its place (a dialog's fields filled at
// WM_INITDIALOG) shows the range chosen for it once it is placed; a new text alone is selected
// whole, as it is on a placed edit.
TEST_F(Controls, ASelectionChosenBeforeTheEditIsPlacedIsTheOneItShows) {
    HWND parent = MakeTop("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    struct Case {
        const char* what;
        bool setSel;
        int start, end;
        DWORD wantStart, wantEnd;
    };
    // An end of -1 stands for the end of the text, so 0 to -1 on the five letters "abcde" reads
    // back as 0 to 5. The last row makes no selection and still expects 0 to 5.
    const Case cases[] = {
        {"caret at the start", true, 0, 0, 0, 0},
        {"a range", true, 1, 3, 1, 3},
        {"the whole text", true, 0, -1, 0, 5},
        {"new text only", false, 0, 0, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNerRefPtr<CNerUIEdit> edit(new CNerUIEdit(u""));
        ASSERT_TRUE(edit->CreateNativeWindow(parent));
        // The window exists but has no rectangle yet, which is the state this test is about; a
        // placed edit would take another path.
        ASSERT_FALSE(edit->IsRectSet());
        edit->SetEditText(u"abcde");
        if (c.setSel)
            edit->SetSel(c.start, c.end, false);
        // Text first, selection second, place last: placing the edit must not replace a range
        // already chosen with a selection of the whole text.
        edit->SetRect(CNerUIRect(5, 5, 120, 25), true);
        // The starting value 99 lies beyond the five characters, so a message that filled in
        // nothing could not pass for a right answer.
        DWORD start = 99, end = 99;
        SendMessageW(edit->GetOwnWindow(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(c.wantStart, start);
        EXPECT_EQ(c.wantEnd, end);
        edit->DestroyNativeWindow(true);
    }
    DestroyWindow(parent);
}

TEST_F(Controls, DetachingGivesTheControlUpAndReattachingMakesItAgainWithTheValues) {
    auto* box = new CNerUICheckBox(u"Kept");
    box->SetCheck(true);
    Make({box});
    HWND first = box->GetOwnWindow();
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(box->IsSubclassed());
    // Detaching with true destroys the window and also ends the subclassing, so the element is
    // left with no tie to the old handle.
    box->DetachFromHost(true);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(nullptr, box->GetOwnWindow());
    EXPECT_FALSE(box->IsSubclassed());
    ASSERT_TRUE(box->Attach(m_window->m_hWnd, nullptr, nullptr, 0));
    ASSERT_NE(nullptr, box->GetOwnWindow());
    // The first window is gone, so the mark on the new one can come only from the state the
    // element kept.
    EXPECT_EQ(BST_CHECKED, SendMessageW(box->GetOwnWindow(), BM_GETCHECK, 0, 0));
}

TEST_F(Controls, TheStylesFollowTheProperties) {
    struct Case {
        const char* name;
        std::function<CNerUIControlNative*()> make;
        DWORD mask;
        DWORD expected;
    };
    // Every row builds its control through a function, so an element is made only when its turn
    // comes. The mask picks the style bits the row is about. The sort and has-strings flags given
    // to the drop-down list lie inside its mask but not in the expected value: they do not reach
    // the style.
    const Case cases[] = {
        {"a default push button",
         [] {
             auto* b = new CNerUIButton(u"b");
             b->SetProperty(NerUIProp::Default, true);
             return b;
         },
         0xF, BS_DEFPUSHBUTTON},
        {"an automatic check box", [] { return new CNerUICheckBox(u"c"); }, 0xF | BS_PUSHLIKE,
         BS_AUTOCHECKBOX},
        {"a check box of its own", [] { return new CNerUICheckBox(u"c", false); }, 0xF, BS_CHECKBOX},
        {"a push-like radio button",
         [] {
             auto* r = new CNerUIRadioButton(u"r");
             r->SetPushLike(true);
             return r;
         },
         0xF | BS_PUSHLIKE, BS_AUTORADIOBUTTON | BS_PUSHLIKE},
        {"a single-line static", [] { return new CNerUIStatic(u"s"); }, 0xC01F, SS_LEFTNOWORDWRAP},
        {"a wrapping static",
         [] {
             // Both settings are made here, multiline and word wrap; the plain single-line static
             // above has neither and gets the style without wrapping.
             auto* s = new CNerUIStatic(u"s");
             s->SetMultiline();
             s->SetWrapWords();
             return s;
         },
         0xC01F, SS_LEFT},
        {"a right-aligned static with an end ellipsis",
         [] {
             auto* s = new CNerUIStatic(u"s");
             s->SetProperty(NerUIProp::AlignRight, true);
             s->SetProperty(NerUIProp::EndEllipsis, true);
             return s;
         },
         0xC01F, SS_RIGHT | SS_ENDELLIPSIS},
        {"a static with a path ellipsis",
         [] {
             auto* s = new CNerUIStatic(u"s");
             s->SetProperty(NerUIProp::PathEllipsis, true);
             return s;
         },
         0xC01F, SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS},
        {"a drop-down list", [] { return new CNerUIComboBox(false, CBS_SORT | CBS_HASSTRINGS); },
         0x3FF | WS_VSCROLL | WS_HSCROLL, 0x300003},
        {"a combo box with an edit field", [] { return new CNerUIComboBox(true); },
         0x3FF | WS_VSCROLL | WS_HSCROLL, 0x300042},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNerUIControlNative* control = c.make();
        // The elements are not given to a host, so this reference releases the one just made at
        // the end of the turn.
        CNerRefPtr<INerUIElement> hold(control->GetNativeElement());
        // There is no window in this test: the style is worked out from the properties alone and
        // read back from the element.
        control->ApplyControlStyle();
        EXPECT_EQ(c.expected, control->GetWindowStyle() & c.mask);
        // These two bits are expected of every control in the table, whatever its family or
        // properties.
        EXPECT_NE(0u, control->GetWindowStyle() & WS_CLIPSIBLINGS);
        EXPECT_EQ(WS_EX_NOPARENTNOTIFY, control->GetWindowExStyle() & WS_EX_NOPARENTNOTIFY);
    }
}

TEST_F(Controls, BorderAndReadingDirectionGoToTheExtendedStyle) {
    struct Case {
        const char* name;
        bool border;
        int direction;
        DWORD expected;
    };
    // Direction 0 leaves all the direction bits clear, so the parent's layout is inherited.
    // Direction 1 must stop that inheritance even though it adds nothing else; without the bit, a
    // control under a right-to-left parent would be mirrored. The border bit is independent of the
    // direction.
    const Case cases[] = {
        {"plain, direction inherited", false, 0, 0},
        {"border", true, 0, WS_EX_CLIENTEDGE},
        {"left to right", false, 1, WS_EX_NOINHERITLAYOUT},
        {"right to left with a border", true, 2, WS_EX_CLIENTEDGE | 0x502000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNerRefPtr<CNerUIEdit> edit(new CNerUIEdit(u"x"));
        if (c.border)
            edit->SetBorder();
        edit->SetReadingOrder(c.direction);
        edit->ApplyControlStyle();
        EXPECT_EQ(c.expected, edit->GetWindowExStyle() & (WS_EX_CLIENTEDGE | 0x502000u));
    }
}

TEST_F(Controls, TheCharacterWordBreakProcedureMakesEveryCharacterAWord) {
    struct Case {
        int code;
        int expected;
    };
    // The calls ask about position 5 of a 14-character text. Moving left gives 4 and moving right
    // gives 6, one character each way and not the ends of the word "long". WB_ISDELIMITER answers
    // 0, so no character counts as a delimiter.
    const Case cases[] = {
        {WB_LEFT, 4}, {WB_RIGHT, 6}, {WB_ISDELIMITER, 0}, {3, 0x6F}, {4, 4}, {5, 6}, {6, 4}, {7, 6}, {8, 5},
    };
    char16_t text[] = u"C:\\a\\long\\path";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.expected, CALLBACK_NerUICharWordBreak(text, 5, 14, c.code));
    }
}

TEST_F(Controls, ACharWrapEditInstallsTheProcedure) {
    HWND parent = MakeTop("top");
    CNerRefPtr<CNerUIEdit> plain(new CNerUIEdit(u"x"));
    CNerRefPtr<CNerUIEdit> wrapping(new CNerUIEdit(u"x"));
    wrapping->SetProperty(NerUIProp::CharWrap, true);
    ASSERT_TRUE(plain->CreateNativeWindow(parent));
    ASSERT_TRUE(wrapping->CreateNativeWindow(parent));
    // Zero means that no procedure was installed and the edit uses its built-in word breaks, so
    // the plain edit shows that the property is what makes the difference.
    EXPECT_EQ(0, SendMessageW(plain->GetOwnWindow(), EM_GETWORDBREAKPROC, 0, 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(&CALLBACK_NerUICharWordBreak),
              SendMessageW(wrapping->GetOwnWindow(), EM_GETWORDBREAKPROC, 0, 0));
    // Edits are subclassed even when they keep Windows' colours.
    EXPECT_TRUE(wrapping->IsSubclassed());
    plain->DestroyNativeWindow(true);
    wrapping->DestroyNativeWindow(true);
    DestroyWindow(parent);
}

TEST_F(Controls, ACharWrapEditBreaksALongPathAtAnyCharacter) {
    const CStringW path(u"C:\\Users\\somebody\\a folder with spaces\\and\\a\\long\\name.txt");
    // The two edits differ only in the character wrap; text, width and height are the same, so
    // their line starts can be compared one by one.
    auto make = [&](bool charWrap) {
        auto* e = new CNerUIEdit(path);
        e->SetMultiline();
        e->SetWrapWords();
        if (charWrap)
            e->SetProperty(NerUIProp::CharWrap, true);
        e->SetSize(90, 120);
        return e;
    };
    CNerUIEdit* words = make(false);
    CNerUIEdit* chars = make(true);
    Make({words, chars});
    HWND w = words->GetOwnWindow();
    HWND c = chars->GetOwnWindow();
    // With a single line the loop below would not run at all, and the test would have nothing to
    // compare.
    ASSERT_GT(SendMessageW(c, EM_GETLINECOUNT, 0, 0), 1);
    // Each line of the wrapping by characters is filled up to the edge: every line but the
    // last starts where the previous one ran out of room, not at a word.
    const LRESULT lines = SendMessageW(c, EM_GETLINECOUNT, 0, 0);
    // Filled lines need no more room than lines broken at words. It also means that every line
    // number used in the loop exists in both edits.
    EXPECT_LE(lines, SendMessageW(w, EM_GETLINECOUNT, 0, 0));
    bool fartherSomewhere = false;
    for (LRESULT i = 1; i < lines; ++i) {
        const LRESULT byChars = SendMessageW(c, EM_LINEINDEX, static_cast<WPARAM>(i), 0);
        const LRESULT byWords = SendMessageW(w, EM_LINEINDEX, static_cast<WPARAM>(i), 0);
        if (byChars > byWords)
            fartherSomewhere = true;
    }
    // One line starting farther on is enough: where a word happens to end at the edge, both ways
    // of wrapping break at the same place.
    EXPECT_TRUE(fartherSomewhere);
    // An edit that scrolls sideways does not wrap, so this style bit must be absent.
    EXPECT_EQ(0u, chars->GetWindowStyle() & ES_AUTOHSCROLL);
}

TEST_F(Controls, AFocusReportOfTheControlsWindowFocusesTheElement) {
    auto* first = new CNerUIEdit(u"first");
    auto* second = new CNerUIEdit(u"second");
    Make({first, second});
    // The report is built by hand and given straight to the element, so the result depends on
    // ReflectMessage alone and not on a real move of the focus.
    MSG msg{second->GetOwnWindow(), WM_SETFOCUS, 0, 0, 0, {0, 0}};
    bool claimed = false, valid = false;
    LRESULT r = 1;
    EXPECT_TRUE(second->ReflectMessage(msg, claimed, valid, r));
    EXPECT_TRUE(claimed);
    EXPECT_TRUE(second->HasFocus());
    // Another control's report is not the element's.
    MSG other{first->GetOwnWindow(), WM_SETFOCUS, 0, 0, 0, {0, 0}};
    // The flag still holds true from the call before and has to be cleared, or the check after the
    // next call could not tell who set it.
    claimed = false;
    EXPECT_FALSE(second->ReflectMessage(other, claimed, valid, r));
    EXPECT_FALSE(claimed);
}

} // namespace
} // namespace NER::gui::test

namespace NER::gui::test {
namespace {

using ControlValues = ControlsTest;

TEST_F(ControlValues, TheSameTextTwiceReachesTheControlOnce) {
    auto* label = new CNerUIStatic(u"first");
    Make({label});
    HWND own = label->GetOwnWindow();
    // The log starts after Make, so the text given to the window at its creation is not counted.
    m_log.Clear();
    m_log.Start();
    label->SetText(u"second");
    label->SetText(u"second");
    // The third call brings the same text by way of the value. It must be recognised as unchanged
    // just like a repeated SetText, leaving one message for three calls.
    label->SetValue(CNerUIVariant(u"second"));
    m_log.Stop();
    EXPECT_EQ(1u, m_log.Count(own, WM_SETTEXT));
    EXPECT_EQ(CStringW(u"second"), NerGetWindowText(own));
    EXPECT_EQ(CStringW(u"second"), label->GetValue().ToString());
}

TEST_F(ControlValues, AValueSetBeforeTheControlExistsReachesItAtCreation) {
    auto* edit = new CNerUIEdit(u"");
    auto* editable = new CNerUIComboBox(true);
    edit->SetEditText(u"stored first");
    editable->SetEditFieldText(u"typed before");
    // The value can be read back while there is no window, so it comes from what the element
    // stored.
    EXPECT_EQ(CStringW(u"stored first"), edit->GetValue().ToString());
    Make({edit, editable});
    EXPECT_EQ(CStringW(u"stored first"), NerGetWindowText(edit->GetOwnWindow()));
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(editable->GetOwnWindow(), &info));
    // The editable combo box has an edit field with a window of its own. The text is read from
    // that window below, so the two handles must not be the same.
    ASSERT_NE(editable->GetOwnWindow(), info.hwndItem);
    EXPECT_EQ(CStringW(u"typed before"), NerGetWindowText(info.hwndItem));
    EXPECT_EQ(CStringW(u"typed before"), editable->GetValue().ToString());
    // What the user types into the edit field is the value and a change.
    CTraceHandler h("combo change", true);
    editable->AddEventHandler(NerUIEvent::Change, Simple(&h));
    SetFocus(info.hwndItem);
    // The key goes down with the character it types and comes up without one, so a single
    // character is typed and a single change is expected.
    m_backend.Key('X', true, u"x");
    m_backend.Key('X', false);
    Pump();
    EXPECT_EQ(1, CountTrace("combo change"));
    // The field may select its text when it gets the focus: the value is what it shows now.
    const CStringW shown = NerGetWindowText(info.hwndItem);
    EXPECT_TRUE(shown.EndsWith(u"x"));
    EXPECT_EQ(shown, editable->GetValue().ToString());
}

TEST_F(ControlValues, UndoRecordsReplayThroughTheSetters) {
    auto* box = new CNerUICheckBox(u"box");
    auto* list = new CNerUIComboBox;
    list->AddItem(u"a");
    list->AddItem(u"b");
    Make({box, list});
    // One record serves both elements, because the numbers mean what the element makes of them: 0
    // and 1 are unchecked and checked for the box and item indexes for the list.
    CNerUIUndoRecord record;
    record.m_enKind = CNerUIUndoRecord::enValue;
    record.m_nOldValue = 0;
    record.m_nNewValue = 1;
    // The second argument chooses the direction: false applies the new value, 1, and true goes
    // back to the old value, 0.
    EXPECT_TRUE(box->ApplyUndoRecord(record, false));
    EXPECT_TRUE(box->IsChecked());
    EXPECT_EQ(BST_CHECKED, SendMessageW(box->GetOwnWindow(), BM_GETCHECK, 0, 0));
    EXPECT_TRUE(box->ApplyUndoRecord(record, true));
    EXPECT_FALSE(box->IsChecked());
    EXPECT_TRUE(list->ApplyUndoRecord(record, false));
    EXPECT_EQ(1, list->GetCurSel());
    // Replaying goes the way of a normal selection, so the text follows the index, and so does the
    // live control checked next.
    EXPECT_EQ(CStringW(u"b"), list->GetText());
    EXPECT_EQ(1, SendMessageW(list->GetOwnWindow(), CB_GETCURSEL, 0, 0));
}

TEST_F(ControlValues, ColoursFromTheStyleMakeTheToolkitColourTheControl) {
    auto* box = new CNerUICheckBox(u"box");
    box->SetDefaultColours();
    Make({box});
    EXPECT_TRUE(box->KeepsDefaultColours());
    EXPECT_FALSE(box->IsSubclassed());
    // A colour set on the live control ends the use of the default colours and subclasses the
    // window at once; no new window is needed.
    box->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(RGB(200, 10, 10)));
    EXPECT_FALSE(box->KeepsDefaultColours());
    EXPECT_TRUE(box->IsSubclassed());
}

TEST_F(ControlValues, TheReadingOrderReachesTheLiveControl) {
    auto* edit = new CNerUIEdit(u"text");
    Make({edit});
    // The handle is taken once and used to the end, so the style bits have to change on this same
    // window and not on one made anew.
    HWND own = edit->GetOwnWindow();
    EXPECT_EQ(0, GetWindowLongW(own, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_LAYOUTRTL));
    edit->SetReadingOrder(2);
    EXPECT_NE(0, GetWindowLongW(own, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_LAYOUTRTL));
    EXPECT_NE(0, GetWindowLongW(own, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_RTLREADING));
    // Going back to left to right has to remove both bits set by the step before; the mask covers
    // the two together.
    edit->SetReadingOrder(1);
    EXPECT_EQ(0, GetWindowLongW(own, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_LAYOUTRTL | WS_EX_RTLREADING));
}

TEST_F(ControlValues, TheBaseHandsNotificationsAndCommandsToTheElementsHandlers) {
    auto* progress = new CNerUIProgressBar;
    Make({progress});
    HWND own = progress->GetOwnWindow();
    CTraceHandler notify("notify", true);
    CTraceHandler command("command", true);
    progress->NotifyHandlers().Add(
        new CNer1ArgEventHandlerT<CTraceHandler, CNerUIEvent&>(&notify, &CTraceHandler::OnCommand));
    // The messages below carry the id 77, so the element gets that id to be recognised as their
    // source.
    progress->SetControlId(77);
    bool claimed = false, valid = false;
    LRESULT r = 0;
    // The notification names the control by handle and id and carries the code -12. Stored
    // unsigned, that code reads 4294967284, which is why the expected trace entry is built from
    // the same cast.
    NMHDR hdr{own, 77, static_cast<UINT>(-12)};
    MSG n{m_window->m_hWnd, WM_NOTIFY, 77, reinterpret_cast<LPARAM>(&hdr), 0, {0, 0}};
    EXPECT_TRUE(progress->ReflectMessage(n, claimed, valid, r));
    EXPECT_TRUE(claimed);
    EXPECT_TRUE(valid);
    // The result began as 0, so the 1 here was written while the notification was handled.
    EXPECT_EQ(1, r);
    EXPECT_EQ(1, CountTrace("notify " + std::to_string(static_cast<UINT>(-12))));

    // A command without handlers is the control's but not answered; one from a menu with the
    // control's id reaches the handlers too.
    MSG c{m_window->m_hWnd, WM_COMMAND, MAKEWPARAM(77, 0), 0, 0, {0, 0}};
    // The flag is still true from the notification, so it is cleared to show that the command is
    // claimed anew. The return value tells something else: whether the message was answered.
    claimed = false;
    EXPECT_FALSE(progress->ReflectMessage(c, claimed, valid, r));
    EXPECT_TRUE(claimed);
    progress->Events().m_onCommand.Add(
        new CNer1ArgEventHandlerT<CTraceHandler, CNerUIEvent&>(&command, &CTraceHandler::OnCommand));
    // The very same message now finds a handler, and only that turns the answer into true.
    EXPECT_TRUE(progress->ReflectMessage(c, claimed, valid, r));
    EXPECT_EQ(1, CountTrace("command 77"));

    // While the element changes its own control, whatever the control reports is swallowed.
    CNerUIControlNative::CChangeScope change(progress);
    HostTrace().clear();
    claimed = valid = false;
    // Within the change scope the message counts as handled, with result 0, so it goes no further;
    // the handler added above is still there and must not run.
    EXPECT_TRUE(progress->ReflectMessage(c, claimed, valid, r));
    EXPECT_TRUE(valid);
    EXPECT_EQ(0, r);
    EXPECT_EQ(0, CountTrace("command 77"));
}

// Controls on a white page: the colour request of each goes to its parent, the host window.
class ControlColours : public ControlsTest {
protected:
    static constexpr COLORREF kWhite = RGB(255, 255, 255);
    static constexpr COLORREF kInk = RGB(10, 20, 200);

    // The brush the parent answers for the control, with the DC's text colour and mode after.
    struct Answer {
        HBRUSH brush = nullptr;
        COLORREF text = 0;
        int mode = 0;
    };
    // The request is sent to the parent by hand, the way a control sends it before it paints. The
    // text colour and background mode start at values unlike the expected ones, so what is read
    // afterwards shows what the parent set. Both are read before the DC is released.
    Answer Ask(CNerUIControlNative* control, UINT msg) {
        HWND own = control->GetOwnWindow();
        HDC dc = GetDC(own);
        SetTextColor(dc, RGB(1, 2, 3));
        SetBkMode(dc, OPAQUE);
        Answer a;
        a.brush = reinterpret_cast<HBRUSH>(
            SendMessageW(GetParent(own), msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(own)));
        a.text = GetTextColor(dc);
        a.mode = GetBkMode(dc);
        ReleaseDC(own, dc);
        return a;
    }
    void MakeOnWhite(const std::vector<INerUIElement*>& elements) {
        Make(elements);
        // The colour is set on the pane that holds the controls, not on the controls, so it
        // reaches them only through the page they sit on. The window is then invalidated as a
        // whole to be painted with it.
        m_window->GetRootPane()->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(kWhite));
        InvalidateRect(m_window->m_hWnd, nullptr, TRUE);
        Pump();
    }
    // The far right of each control, at its top and bottom edge, lies behind its text and box:
    // the colour there is what the control shows behind them.
    void ExpectBehindText(std::initializer_list<CNerUIControlNative*> controls, COLORREF colour) {
        for (CNerUIControlNative* c : controls) {
            RECT rc{};
            GetClientRect(c->GetOwnWindow(), &rc);
            // The points below need a control with some width and height. A failed ASSERT in this
            // helper ends the helper alone; the test that called it goes on.
            ASSERT_GT(rc.right, 4);
            ASSERT_GT(rc.bottom, 2);
            EXPECT_EQ(colour, PixelOf(c->GetOwnWindow(), rc.right - 1, 0));
            EXPECT_EQ(colour, PixelOf(c->GetOwnWindow(), rc.right - 1, rc.bottom - 1));
        }
    }
    // The top-level surface's pixel at a point of the control's client area.
    COLORREF PixelOf(HWND control, int x, int y) {
        NerSurfaceId surface = m_backend.GetSurfaceIds().front();
        POINT pt{x, y};
        // The point is given in the control's client area and is moved into the host window's
        // first; the step from there to the surface follows below.
        MapWindowPoints(control, m_window->m_hWnd, &pt, 1);
        NerSurfacePixels px;
        EXPECT_TRUE(NerGuiGetSurfacePixels(surface, px));
        NerSurfacePixelsLock hold;
        RECT client{};
        GetClientRect(m_window->m_hWnd, &client);
        POINT origin{0, 0};
        ClientToScreen(m_window->m_hWnd, &origin);
        RECT frame{};
        GetWindowRect(m_window->m_hWnd, &frame);
        // The surface begins at the corner of the window's frame and not at its client area. With
        // the client area at 108,131 and the frame at 100,100 on the screen, client point 5,5 is
        // surface point 13,36.
        const int sx = pt.x + origin.x - frame.left;
        const int sy = pt.y + origin.y - frame.top;
        // A point off the surface gives CLR_INVALID, which is no RGB colour, so the comparison
        // fails and no memory outside the pixels is read.
        if (sx < 0 || sy < 0 || sx >= px.width || sy >= px.height)
            return CLR_INVALID;
        // The stride counts bytes, so the row is found before the cast; after it, sx counts whole
        // pixels of four bytes.
        const uint32_t argb =
            reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(sy) * px.stride)[sx];
        // The surface keeps red above green above blue, while a COLORREF has red in its lowest
        // byte. The channels are therefore taken apart and put together again, and the alpha is
        // dropped.
        return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
    }
};

TEST_F(ControlColours, ControlsWithoutColoursOfTheirOwnTakeThePageTheySitOn) {
    auto* box = new CNerUICheckBox(u"box");
    auto* label = new CNerUIStatic(u"label");
    auto* edit = new CNerUIEdit(u"read only");
    // A read-only edit asks for its colours as a static does, so this element is tried with both
    // messages below.
    edit->SetProperty(NerUIProp::ReadOnly, true);
    MakeOnWhite({box, label, edit});
    // The answers are compared by brush handle. That works because the cache hands out the same
    // brush again for the same colour.
    const HBRUSH white = NerUIFontCache().GetSolidBrush(kWhite);
    struct Case {
        const char* name;
        CNerUIControlNative* control;
        UINT msg;
    } cases[] = {
        {"check box", box, WM_CTLCOLORSTATIC},       {"label", label, WM_CTLCOLORSTATIC},
        {"read-only edit", edit, WM_CTLCOLORSTATIC}, {"edit", edit, WM_CTLCOLOREDIT},
        {"button colours", box, WM_CTLCOLORBTN},
    };
    for (const Case& c : cases) {
        Answer a = Ask(c.control, c.msg);
        EXPECT_EQ(white, a.brush) << c.name;
        // The text colour chosen for a light background.
        EXPECT_EQ(RGB(0, 0, 0), a.text) << c.name;
    }
}

TEST_F(ControlColours, AnElementsOwnColoursComeBeforeThePagesAndDefaultColoursAreLeftAlone) {
    auto* box = new CNerUICheckBox(u"box");
    // The box differs from the page in both background and text colour, so neither answer can be
    // the page's by chance.
    box->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(RGB(200, 10, 10)));
    box->SetProperty(NerUIProp::ForegroundColor, static_cast<int32_t>(kInk));
    auto* kept = new CNerUIStatic(u"kept");
    kept->SetDefaultColours();
    auto* glass = new CNerUIStatic(u"glass");
    glass->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(kNerUIColorTransparent));
    MakeOnWhite({box, kept, glass});

    Answer own = Ask(box, WM_CTLCOLORSTATIC);
    EXPECT_EQ(NerUIFontCache().GetSolidBrush(RGB(200, 10, 10)), own.brush);
    EXPECT_EQ(kInk, own.text);

    // The parent declines, so the default procedure's button face comes back.
    Answer def = Ask(kept, WM_CTLCOLORSTATIC);
    // The brush is the system's for a button face, and the white page's brush is ruled out
    // separately, so the page's colour does not reach a control that keeps its defaults.
    EXPECT_EQ(GetSysColorBrush(COLOR_3DFACE), def.brush);
    EXPECT_NE(NerUIFontCache().GetSolidBrush(kWhite), def.brush);
    EXPECT_FALSE(kept->IsSubclassed());

    // A control paints its own ground, so a transparent colour of its own shows the page's.
    Answer clear = Ask(glass, WM_CTLCOLORSTATIC);
    EXPECT_EQ(NerUIFontCache().GetSolidBrush(kWhite), clear.brush);
}

TEST_F(ControlColours, ACheckBoxAndALabelOnAWhitePaneAreDrawnWhite) {
    auto* box = new CNerUICheckBox(u"Do not ask me again");
    auto* label = new CNerUIStatic(u"Closing in 5 s");
    MakeOnWhite({box, label});
    // The check here is on painted pixels and not on the brush answered, so the window has to be
    // painted before they are read.
    UpdateWindow(m_window->m_hWnd);
    Pump();
    ExpectBehindText({box, label}, kWhite);
}

TEST_F(ControlColours, ACheckBoxAndALabelOnAGradientBandShowTheBandBehindTheirText) {
    // A band painted as a caption is (a gradient, no colour of its own): the controls on it
    // have nothing to fill with and must show the band, not the pixels nobody painted (the
    // window clips its children, as a dialog does, so it paints nothing under them).
    auto* box = new CNerUICheckBox(u"Do the same for the other conflicts");
    auto* label = new CNerUIStatic(u"Closing in 5 s");
    auto* band = new CNerUITablePane;
    // Both ends of the gradient have the same colour, so the whole band is one colour and a single
    // value can be expected at every point of it.
    band->SetProperty(NerUIProp::BackgroundGradient_Start, static_cast<int>(RGB(0xBF, 0xCD, 0xDB)));
    band->SetProperty(NerUIProp::BackgroundGradient_End, static_cast<int>(RGB(0xBF, 0xCD, 0xDB)));
    band->GetTableBuilder().AddRow(box).AddRow(label).AddRow(new CNerUIStatic(u" ")).FillWidth().Done();
    // The band goes to the host as the only element and brings its controls with it.
    // WS_CLIPCHILDREN keeps the window from painting beneath them, so the band's colour there has
    // to come from the controls' own painting.
    Make({band}, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE);
    InvalidateRect(m_window->m_hWnd, nullptr, TRUE);
    UpdateWindow(m_window->m_hWnd);
    Pump();
    ExpectBehindText({box, label}, RGB(0xBF, 0xCD, 0xDB));
    // A change of the check repaints the control alone: still on the band.
    SendMessageW(box->GetOwnWindow(), BM_CLICK, 0, 0);
    Pump();
    RECT rc{};
    GetClientRect(box->GetOwnWindow(), &rc);
    // The click toggled the box and made it repaint without the window around it, so the pixel
    // shows what the control puts behind its text by itself.
    EXPECT_EQ(RGB(0xBF, 0xCD, 0xDB), PixelOf(box->GetOwnWindow(), rc.right - 1, 0));
    // A shorter text leaves none of the longer one behind it.
    RECT was{};
    // The old width is kept from before the change, because the longer text reached that far and
    // its remains would lie there.
    GetClientRect(label->GetOwnWindow(), &was);
    label->SetText(u"x");
    m_backend.AdvanceClock(100);
    Pump();
    UpdateWindow(m_window->m_hWnd);
    // The points run from the middle to the old right edge, every third column and every second
    // row, without the outermost rows. The single letter left does not reach that far, so any
    // other colour there is a remainder of the old text.
    for (int x = was.right / 2; x < was.right; x += 3)
        for (int y = 1; y < was.bottom - 1; y += 2)
            ASSERT_EQ(RGB(0xBF, 0xCD, 0xDB), PixelOf(label->GetOwnWindow(), x, y)) << x << "," << y;
}

} // namespace
} // namespace NER::gui::test
