// The control elements' demo dialog on an X server (tools/with-xvfb starts one for the suite):
// xdotool's clicks, Space, typing, a combo choice, an up-down arrow, Tab through every element
// and the pointer over the custom button reach the elements' values, focus, hover and events,
// and after each step the screen shows the dialog as the headless backend renders it after the
// same input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUICustomButton.h"

namespace NER::gui::test {
namespace {

class CControlsDemoDialog : public CNerUIDialogT<CControlsDemoDialog> {
public:
    CControlsDemoDialog() : CNerUIDialogT<CControlsDemoDialog>(u"Controls demo", 0x82CC0080, 0) {
        SetResizable(false);
        SetDefaultLayoutFlags(255 | 0x100);
        m_pName = new CNerUIEdit(u"");
        m_pName->SetBorder();
        m_pName->SetMinWidthChars(12);
        m_pRemember = new CNerUICheckBox(u"Remember me");
        m_pSmall = new CNerUIRadioButton(u"Small");
        m_pLarge = new CNerUIRadioButton(u"Large");
        m_group.Add(m_pSmall);
        m_group.Add(m_pLarge);
        m_group.SetCurrent(m_pSmall);
        m_pKind = new CNerUIComboBox;
        for (const char16_t* s : {u"Folder", u"Archive", u"Mirror"})
            m_pKind->AddItem(s);
        m_pKind->SetCurSel(0);
        // The up-down control writes its position into its buddy when it gets it.
        m_pCount = new CNerUIEdit(u"0");
        m_pCount->SetBorder();
        m_pArrows = new CNerUIUpDown;
        m_pArrows->SetSize(17, 22);
        m_pArrows->SetBuddy(m_pCount);
        m_pProgress = new CNerUIProgressBar;
        m_pProgress->SetSize(200, 16);
        m_pProgress->SetPos(40);
        // Drawn by the toolkit, no window of its own; Space clicks it as it would a push button.
        m_pStart = new CNerUICustomButton(CNerUITextID(u"Start"));
        m_pOk = new CNerUIButton(u"OK");
        m_pOk->SetID(IDOK);
        m_pOk->SetProperty(NerUIProp::DefaultFocus, true);
        auto* pane = new CNerUITablePane;
        CNerUITableBuilder& b = pane->GetTableBuilder();
        b.SetCellPaddingAll(4);
        b.Add(new CNerUIStatic(u"Name:")).Add(m_pName).EndRow();
        b.AddRow(m_pRemember);
        b.Add(m_pSmall).Add(m_pLarge).EndRow();
        b.Add(new CNerUIStatic(u"Kind:")).Add(m_pKind).EndRow();
        b.Add(m_pCount).Add(m_pArrows).EndRow();
        b.Add(m_pProgress).EndRow();
        // Below the reach of the combo's open list: the X server sends the dialog the pointer
        // left over it when the list closes, and the button would turn hot there.
        b.Add(m_pStart).Add(m_pOk).EndRow();
        b.Done();
        GetRootPane()->AddPage(pane);
    }
    static HINSTANCE GetResourceInstance() { return ::GetModuleHandleW(nullptr); }

    CNerUIRadioGroup m_group;
    CNerUIEdit* m_pName;
    CNerUICheckBox* m_pRemember;
    CNerUIRadioButton* m_pSmall;
    CNerUIRadioButton* m_pLarge;
    CNerUIComboBox* m_pKind;
    CNerUIEdit* m_pCount;
    CNerUIUpDown* m_pArrows;
    CNerUIProgressBar* m_pProgress;
    CNerUICustomButton* m_pStart;
    CNerUIButton* m_pOk;
};

POINT Center(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// One step of the drive: an input, the state it must lead to, and whether the screen is compared
// there (not while an edit shows its blinking caret or the combo's list is open).
struct Step {
    enum EKind { enNone, enClick, enSpace, enTab, enType, enHover };
    const char* name;
    EKind kind;
    std::function<POINT(CControlsDemoDialog*)> where;
    std::function<bool(CControlsDemoDialog*)> reached;
    bool compare;
};

POINT ListItem(CControlsDemoDialog* d, int index) {
    HWND combo = d->m_pKind->GetOwnWindow();
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(combo, &info);
    RECT list;
    GetWindowRect(info.hwndList, &list);
    const int itemHeight = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
    return POINT{list.left + 10, list.top + index * itemHeight + itemHeight / 2 + 1};
}

bool ListShown(CControlsDemoDialog* d) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    return GetComboBoxInfo(d->m_pKind->GetOwnWindow(), &info) && IsWindowVisible(info.hwndList);
}

// The middle of a windowless element on the screen.
POINT CenterOf(CControlsDemoDialog* d, INerUIElement* e) {
    const CNerUIRect r = e->GetRect();
    POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(d->m_hWnd, &pt);
    return pt;
}

// The host's focus is on the element, and a window-backed element holds the window focus too.
bool Focused(CControlsDemoDialog* d, CNerUIElementBase* e) {
    if (d->GetFocusElement() != e || !e->HasFocus())
        return false;
    INerUINativeInterface* native = NerUINativeOf(e);
    HWND own = native != nullptr ? native->GetOwnWindow() : nullptr;
    return GetFocus() == (own != nullptr ? own : d->m_hWnd);
}

// The native push button wears the default frame.
bool ShowsDefault(CNerUIButton* b) {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(b->GetOwnWindow(), GWL_STYLE));
    return (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

const char kTyped[] = "hello";

std::vector<Step> DemoSteps() {
    using D = CControlsDemoDialog;
    return {
        {"start", Step::enNone, nullptr, [](D*) { return true; }, true},
        {"check box clicked", Step::enClick, [](D* d) { return Center(d->m_pRemember->GetOwnWindow()); },
         [](D* d) { return d->m_pRemember->IsChecked(); }, true},
        {"space on the check box", Step::enSpace, nullptr, [](D* d) { return !d->m_pRemember->IsChecked(); },
         true},
        {"tab into the radio group at its checked button", Step::enTab, nullptr,
         [](D* d) { return GetFocus() == d->m_pSmall->GetOwnWindow(); }, true},
        {"second radio button", Step::enClick, [](D* d) { return Center(d->m_pLarge->GetOwnWindow()); },
         [](D* d) { return d->m_group.GetCurrent() == d->m_pLarge && !d->m_pSmall->IsChecked(); }, true},
        {"name clicked", Step::enClick, [](D* d) { return Center(d->m_pName->GetOwnWindow()); },
         [](D* d) { return GetFocus() == d->m_pName->GetOwnWindow(); }, false},
        {"name typed", Step::enType, nullptr,
         [](D* d) { return d->m_pName->GetEditText() == CStringW(u"hello"); }, false},
        {"combo opened", Step::enClick, [](D* d) { return Center(d->m_pKind->GetOwnWindow()); }, &ListShown,
         false},
        {"combo choice", Step::enClick, [](D* d) { return ListItem(d, 2); },
         [](D* d) { return d->m_pKind->GetCurSel() == 2 && d->m_pKind->GetText() == CStringW(u"Mirror"); },
         true},
        {"up arrow", Step::enClick,
         [](D* d) {
             RECT r;
             GetWindowRect(d->m_pArrows->GetOwnWindow(), &r);
             return POINT{(r.left + r.right) / 2, r.top + 3};
         },
         [](D* d) { return d->m_pCount->GetEditText() == CStringW(u"1"); }, true},
        // Tab once round every element from the name; the radio group is entered at its
        // checked button, and a focused custom button takes the default frame from OK.
        {"name clicked again", Step::enClick, [](D* d) { return Center(d->m_pName->GetOwnWindow()); },
         [](D* d) { return Focused(d, d->m_pName); }, false},
        {"tab to the check box", Step::enTab, nullptr, [](D* d) { return Focused(d, d->m_pRemember); }, true},
        {"tab to the checked radio button", Step::enTab, nullptr,
         [](D* d) { return Focused(d, d->m_pLarge); }, true},
        {"tab to the combo", Step::enTab, nullptr, [](D* d) { return Focused(d, d->m_pKind); }, true},
        {"tab to the count", Step::enTab, nullptr, [](D* d) { return Focused(d, d->m_pCount); }, false},
        {"tab to the custom button", Step::enTab, nullptr,
         [](D* d) {
             return Focused(d, d->m_pStart) && d->m_pStart->GetDefaultLook() && !ShowsDefault(d->m_pOk);
         },
         true},
        {"space on the custom button", Step::enSpace, nullptr,
         [](D* d) { return Focused(d, d->m_pStart) && !d->m_pStart->IsPressed(); }, true},
        {"tab to OK", Step::enTab, nullptr,
         [](D* d) {
             return Focused(d, d->m_pOk) && ShowsDefault(d->m_pOk) && !d->m_pStart->GetDefaultLook();
         },
         true},
        {"custom button hovered", Step::enHover, [](D* d) { return CenterOf(d, d->m_pStart); },
         [](D* d) { return d->m_pStart->IsHot() && Focused(d, d->m_pOk); }, true},
        {"tab wraps to the name", Step::enTab, nullptr, [](D* d) { return Focused(d, d->m_pName); }, false},
    };
}

// Counts the events the drive must raise: two clicks of the check box, one change of the combo,
// one click of the custom button.
struct CEventCounts {
    bool Click() {
        ++m_nClicks;
        return true;
    }
    bool ButtonClick() {
        ++m_nButtonClicks;
        return true;
    }
    bool Change() {
        ++m_nChanges;
        return true;
    }
    void Watch(CControlsDemoDialog* d) {
        d->m_pRemember->AddEventHandler(
            NerUIEvent::Click, new CNerSimpleEventHandlerT<CEventCounts>(this, &CEventCounts::Click));
        d->m_pKind->AddEventHandler(NerUIEvent::Change,
                                    new CNerSimpleEventHandlerT<CEventCounts>(this, &CEventCounts::Change));
        d->m_pStart->AddEventHandler(
            NerUIEvent::Click, new CNerSimpleEventHandlerT<CEventCounts>(this, &CEventCounts::ButtonClick));
    }
    int m_nClicks = 0;
    int m_nButtonClicks = 0;
    int m_nChanges = 0;
};

class X11ControlsDemo : public X11Test {
protected:
    void Close(HWND h, HWND owner, CControlsDemoDialog* dlg) {
        DestroyWindow(h);
        DestroyWindow(owner);
        Pump();
        dlg->Release();
    }
    void Shot(::Window window, const std::string& name) {
        if (const char* shots = std::getenv("KR_TEST_SHOTS"))
            RunCommand("import -window " + Hex(window) + " " + std::string(shots) + "/" + name + ".png");
    }
    void RunX11Step(const Step& step, CControlsDemoDialog* d) {
        switch (step.kind) {
        case Step::enClick: {
            const POINT pt = step.where(d);
            EXPECT_EQ(0, RunServing("xdotool mousemove " + std::to_string(pt.x) + " " + std::to_string(pt.y) +
                                    " click 1")
                             .status);
            break;
        }
        case Step::enSpace:
            EXPECT_EQ(0, RunServing("xdotool key space").status);
            break;
        case Step::enTab:
            EXPECT_EQ(0, RunServing("xdotool key Tab").status);
            break;
        case Step::enType:
            EXPECT_EQ(0, RunServing(std::string("xdotool type --delay 30 ") + kTyped).status);
            break;
        case Step::enHover: {
            const POINT pt = step.where(d);
            EXPECT_EQ(
                0,
                RunServing("xdotool mousemove " + std::to_string(pt.x) + " " + std::to_string(pt.y)).status);
            break;
        }
        case Step::enNone:
            break;
        }
    }
};

void RunHeadlessStep(CNerHeadlessBackend& backend, const Step& step, CControlsDemoDialog* d) {
    // Apart enough that two clicks at one place are not a double click.
    backend.AdvanceClock(1000);
    switch (step.kind) {
    case Step::enClick: {
        const POINT pt = step.where(d);
        backend.Click(pt.x, pt.y);
        break;
    }
    case Step::enSpace:
        // A press and a release (the X headers take the name KeyPress).
        backend.Key(VK_SPACE, true, u" ");
        backend.Key(VK_SPACE, false);
        break;
    case Step::enTab:
        backend.Key(VK_TAB, true, u"\t");
        backend.Key(VK_TAB, false);
        break;
    case Step::enType:
        for (const char* c = kTyped; *c != 0; ++c) {
            const UINT vk = static_cast<UINT>(*c - 'a' + 'A');
            backend.Key(vk, true, std::u16string(1, static_cast<char16_t>(*c)));
            backend.Key(vk, false);
        }
        break;
    case Step::enHover: {
        const POINT pt = step.where(d);
        backend.MouseMove(pt.x, pt.y);
        break;
    }
    case Step::enNone:
        break;
    }
}

TEST_F(X11ControlsDemo, XdotoolsInputReachesTheElementsAndEachStateShowsAsHeadless) {
    const std::vector<Step> steps = DemoSteps();
    std::vector<std::string> headless(steps.size());
    int width = 0;
    CloseLayer();
    {
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        RegisterClass(u"KrX11Test", CS_DBLCLKS);
        HWND owner = CreateWindowExW(0, u"KrX11Test", u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 150, 120,
                                     700, 500, nullptr, nullptr, nullptr, nullptr);
        auto* dlg = new CControlsDemoDialog;
        dlg->AddRef();
        CEventCounts counts;
        counts.Watch(dlg);
        auto before = backend.GetSurfaceIds();
        HWND h = dlg->CreateModeless(owner);
        ASSERT_NE(nullptr, h);
        NerSurfaceId surface = NewSurface(before, backend.GetSurfaceIds());
        Pump();
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(std::string("headless: ") + steps[i].name);
            RunHeadlessStep(backend, steps[i], dlg);
            Pump();
            // A new state's insets lay the elements out again after the host's short delay,
            // which passes on its own on the X server before the screen settles.
            backend.AdvanceClock(100);
            Pump();
            EXPECT_TRUE(steps[i].reached(dlg));
            if (steps[i].compare)
                headless[i] = RgbOf(surface, width);
        }
        EXPECT_EQ(2, counts.m_nClicks);
        EXPECT_EQ(1, counts.m_nChanges);
        EXPECT_EQ(1, counts.m_nButtonClicks);
        Close(h, owner, dlg);
        NerGuiShutdown();
        UnregisterClassW(u"KrX11Test", nullptr);
        m_classes.clear();
    }
    ASSERT_FALSE(headless[0].empty()) << "the headless dialog showed";

    OpenLayer(true);
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{150, 120, 850, 620}, u"owner");
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(owner)); }));
    auto* dlg = new CControlsDemoDialog;
    dlg->AddRef();
    CEventCounts counts;
    counts.Watch(dlg);
    auto before = m_backend->GetSurfaceIds();
    HWND h = dlg->CreateModeless(owner);
    ASSERT_NE(nullptr, h);
    NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
    ::Window window = m_backend->GetSurfaceWindow(surface);
    ASSERT_TRUE(Settled(window));
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(std::string("X11: ") + steps[i].name);
        RunX11Step(steps[i], dlg);
        EXPECT_TRUE(WaitFor([&] { return steps[i].reached(dlg); }, 10000));
        if (!steps[i].compare)
            continue;
        EXPECT_TRUE(Settled(window));
        Shot(window, std::string("controls-demo-") + std::to_string(i));
        ExpectShowsAsHeadless(surface, window, headless[i], width);
    }
    EXPECT_EQ(2, counts.m_nClicks);
    EXPECT_EQ(1, counts.m_nChanges);
    EXPECT_EQ(1, counts.m_nButtonClicks);
    Close(h, owner, dlg);
}

} // namespace
} // namespace NER::gui::test
