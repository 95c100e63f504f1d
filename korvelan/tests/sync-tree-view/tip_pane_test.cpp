// The tip pane, headless: its element dump with and without the choices and the check box
// against a tree the test builds with the toolkit; the background it paints for the system's
// info colour and for a given one; the check box's answer; and, in the real selector over an
// analysed job with a conflict, that each choice decides the conflict its way and the close
// glyph hides the tip.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "korvelan/sync-tree-view/tip-pane.h"
#include "korvelan/tests/sync-tree-view/selector_host.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gdi_test_util.h"
#include "portable/base/ner-localize.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/conflicts.h"
#include "synclib/engine/sync-tree.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUIClick.h"
#include "windows-gui/ui/NerUIThemeParts.h"

namespace korvelantest {
namespace {

using NER::KrSyncTreeNode;

// The click handler the fixture's clickable elements carry where the real ones have theirs.
struct NoClick {
    bool On() { return true; }
};

// The tip pane's tree, built from its layout with the toolkit's builder.
struct FixtureTip {
    CNerRefPtr<CNerUITablePane> root;
    CNerUITablePaneBase* choices[3] = {};
    CNerUIFontDesc linkFont;
    NoClick noClick;

    FixtureTip(const CStringW& message, bool showChoices, bool showCheck, const CStringW& checkText,
               bool checked) {
        linkFont.InitDerived(static_cast<UINT>(NER::CLocalizedString::GetCodePage()), 2, false);
        linkFont.SetUnderline(true);

        auto* text = new CNerUIText();
        text->SetProperty(NerUIProp::Multiline, true);
        text->SetProperty(NerUIProp::WordWrap, true);
        text->SetText(message);
        auto* close = new CNerUIPicture();
        close->SetPartKind(NerUIPartKind::SmallCloseButton);
        close->SetHotTracking(true);
        close->SetPressTracking(true);
        close->OnClick(&noClick, &NoClick::On);
        auto* top = new CNerUITablePane();
        top->GetTableBuilder()
            .SetProperty(NerUIProp::RowGap, 6)
            .SetProperty(NerUIProp::ColumnGap, 6)
            .Add(text)
            .FillWidth()
            .NoVerticalFill()
            .Add(close)
            .NoFill()
            .Done();

        const struct {
            const char16_t* label;
            int icon;
        } kChoices[] = {{u"Left Side Wins", 255}, {u"Right Side Wins", 202}, {u"Newer Files Win", 217}};
        auto* row = new CNerUITablePane();
        CNerUITableBuilder& rb = row->GetTableBuilder();
        rb.SetProperty(NerUIProp::RowGap, 6).SetProperty(NerUIProp::ColumnGap, 6);
        for (int i = 0; i < 3; ++i) {
            auto* label = new CNerUIText(kChoices[i].label);
            label->SetProperty(NerUIProp::Multiline, false);
            label->SetProperty(NerUIProp::WordWrap, false);
            linkFont.ApplyTo(label);
            auto* inner = new CNerUITablePane();
            inner->GetTableBuilder()
                .SetProperty(NerUIProp::ColumnGap, 2)
                .Add(new CKrMultiscaleIcon(kChoices[i].icon, std::vector<int>{16, 32}, 16))
                .NoFill()
                .Add(label)
                .NoVerticalFill()
                .Done();
            auto* button = new CNerUITablePaneBase(inner);
            button->SetPartKind(NerUIPartKind::ToolbarButton);
            button->SetHotTracking(true);
            button->SetPressTracking(true);
            button->SetProperty(NerUIProp::Focusable, false);
            button->SetProperty(NerUIProp::AccRole, static_cast<int32_t>(ROLE_SYSTEM_PUSHBUTTON));
            button->OnClick(&noClick, &NoClick::On);
            button->SetVisible(showChoices);
            choices[i] = button;
            rb.Add(button);
        }
        rb.Done();

        auto* check = new CNerUICheckBox();
        check->SetVisible(showCheck);
        if (showCheck) {
            check->SetText(checkText);
            check->SetCheck(checked);
        }

        auto* inner = new CNerUITablePane();
        inner->GetTableBuilder()
            .SetProperty(NerUIProp::RowGap, 6)
            .AddRow(top)
            .FillWidth()
            .AddRow(row)
            .FillWidth()
            .AddRow(check)
            .FillWidth()
            .Done();
        root = new CNerUITablePane();
        NerUISetPadding4(root, 6);
        root->GetTableBuilder().AddRow(inner).FillWidth().Done();
        root->SetProperty(NerUIProp::ForegroundColor, 0);
        root->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(::GetSysColor(COLOR_INFOBK)));
        root->SetVisible(true);
    }
};

// The pane's dump and the dumps of the tables its choice buttons wrap (a wrapper leaves its
// content out of its own dump), window handles left out: two trees never share them.
std::string DumpOf(INerUIElement* pane, CNerUITablePaneBase* const choices[3]) {
    std::string out = ViewUtf8(pane->DumpHtml());
    for (int i = 0; i < 3; ++i)
        out += "\n" + ViewUtf8(choices[i]->GetTablePane()->DumpHtml());
    static const std::regex handle("(HWND=|hIcon=)'?[0-9A-Fa-fx]*'?");
    return std::regex_replace(out, handle, "$1");
}

class TipPane : public SelectorHostTest {
protected:
    void TearDown() override {
        for (CSyncViewHostWindow* w : m_windows) {
            if (::IsWindow(w->m_hWnd))
                ::DestroyWindow(w->m_hWnd);
            w->Release();
        }
        m_windows.clear();
        Pump();
        SelectorHostTest::TearDown();
    }

    CSyncViewHostWindow* HostTree(INerUIElement* tree, int cx, int cy) {
        auto* window = new CSyncViewHostWindow;
        window->AddRef();
        window->GetRootPane()->AddPage(tree);
        RECT r{0, 0, cx, cy};
        EXPECT_NE(nullptr, window->Create(nullptr, &r, u"tip", WS_POPUP | WS_VISIBLE));
        Settle();
        m_windows.push_back(window);
        return window;
    }

    std::vector<CSyncViewHostWindow*> m_windows;
};

TEST_F(TipPane, DumpEqualsTheTreeOfItsLayoutWithAndWithoutChoicesAndCheckBox) {
    const CStringW message =
        u"Conflicts found: 2. Choose how to resolve them, or decide each item in the tree.";
    const CStringW lockText = NER::CLocalizedString::LookupString(523);
    struct Case {
        const char* what;
        bool choices;
        bool check;
        bool checked;
    };
    const Case cases[] = {
        {"message only", false, false, false},
        {"with the choices", true, false, false},
        {"with a ticked check box", false, true, true},
        {"with both", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNerRefPtr<KrTipPaneV10> tip(new KrTipPaneV10(m_selector));
        tip->SetMessage(message);
        tip->ShowChoices(c.choices);
        if (c.check)
            tip->ShowCheckBox(lockText, c.checked);
        else
            tip->HideCheckBox();
        tip->SetShown(true);
        FixtureTip fixture(message, c.choices, c.check, lockText, c.checked);
        HostTree(tip, 640, 140);
        HostTree(fixture.root, 640, 140);
        CNerUITablePaneBase* const real[3] = {tip->GetChoiceButton(0), tip->GetChoiceButton(1),
                                              tip->GetChoiceButton(2)};
        const std::string dump = DumpOf(tip, real);
        const std::string expected = DumpOf(fixture.root, fixture.choices);
        EXPECT_EQ(dump, expected);
        EXPECT_EQ(tip->GetChoiceButton(KR_TIP_LEFT_WINS)->IsVisible(), c.choices);
        EXPECT_EQ(tip->IsCheckBoxChecked(), c.check && c.checked);
    }
    EXPECT_EQ(ViewUtf8(lockText), "Override Locks when I click Analyze, as I am sure that the other jobs has "
                                  "abnormally terminated");
}

// The choices as a screen reader finds them: each one object among the bar's, a push button named
// by its text; the message beside them stays out of the objects.
TEST_F(TipPane, AReaderFindsEachChoiceAsAPushButtonNamedByItsText) {
    CNerRefPtr<KrTipPaneV10> tip(new KrTipPaneV10(m_selector));
    tip->SetMessage(u"Conflicts found: 1");
    tip->ShowChoices(true);
    tip->HideCheckBox();
    tip->SetShown(true);
    HostTree(tip, 640, 140);
    std::vector<INerUIElement*> children;
    NER::NerUICollectAccessibleChildren(tip, children, false);
    std::vector<std::string> buttons;
    for (INerUIElement* child : children)
        if (child->GetPropertyAs(NerUIProp::AccRole) == ROLE_SYSTEM_PUSHBUTTON)
            buttons.push_back(ViewUtf8(NER::NerUIGetAccessibleText(child)));
    EXPECT_EQ(buttons, (std::vector<std::string>{"Left Side Wins", "Right Side Wins", "Newer Files Win"}));
    for (int i = 0; i < KR_TIP_CHOICE_COUNT; ++i)
        EXPECT_NE(std::find(children.begin(), children.end(), tip->GetChoiceButton(i)), children.end()) << i;
}

TEST_F(TipPane, CheckBoxCountsOnlyWhileVisible) {
    CNerRefPtr<KrTipPaneV10> tip(new KrTipPaneV10(m_selector));
    EXPECT_FALSE(tip->IsShown()) << "the pane starts hidden";
    EXPECT_FALSE(tip->IsVisible());
    EXPECT_FALSE(tip->IsCheckBoxChecked());
    tip->ShowCheckBox(u"Override", true);
    EXPECT_TRUE(tip->IsCheckBoxChecked());
    EXPECT_EQ(ViewUtf8(tip->GetCheckBox()->GetText()), "Override");
    tip->HideCheckBox();
    EXPECT_FALSE(tip->IsCheckBoxChecked()) << "a hidden box is no confirmation";
    EXPECT_TRUE(tip->GetCheckBox()->IsChecked());
    tip->ShowCheckBox(u"Override", false);
    EXPECT_FALSE(tip->IsCheckBoxChecked());
}

TEST_F(TipPane, BackgroundIsTheInfoColourForZeroElseTheGivenOne) {
    struct Case {
        COLORREF given;
        COLORREF painted;
    };
    const Case cases[] = {
        {0, ::GetSysColor(COLOR_INFOBK)},
        {RGB(255, 255, 192), RGB(255, 255, 192)},
        {RGB(255, 222, 222), RGB(255, 222, 222)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        CNerRefPtr<KrTipPaneV10> tip(new KrTipPaneV10(m_selector));
        tip->SetMessage(u"Lock error");
        tip->ShowChoices(false);
        tip->SetBackgroundColor(c.given);
        tip->SetShown(true);
        EXPECT_EQ(tip->GetBackgroundColor(), c.painted);
        CSyncViewHostWindow* window = HostTree(tip, 300, 60);
        NER::gui::test::CanvasDc canvas(300, 60, 0x000000);
        NER::gui::CNerPaintRecorder rec;
        rec.Name(canvas.Dc(), "canvas");
        rec.Start();
        window->PaintTree(canvas.Dc());
        rec.Stop();
        const std::string list = rec.Text();
        // The first fill of the whole area is the pane's, in its colour (bk=#RRGGBB).
        char bk[16];
        std::snprintf(bk, sizeof bk, "bk=#%02X%02X%02X", GetRValue(c.painted), GetGValue(c.painted),
                      GetBValue(c.painted));
        const size_t fill = list.find("ExtTextOutW(canvas, 0, 0, 0x2, {0,0,300,60}");
        ASSERT_NE(std::string::npos, fill) << list;
        const std::string fillLine = list.substr(fill, list.find('\n', fill) - fill);
        EXPECT_NE(std::string::npos, fillLine.find(bk)) << fillLine;
        EXPECT_LT(fill, list.find("DrawTextW(canvas, \"Lock error\"")) << "the text over the fill";
        EXPECT_EQ(canvas.Color(2, 2), c.painted) << "inside the padding";
        EXPECT_EQ(canvas.Color(297, 57), c.painted);
    }
}

// ---- the clicks reach the selector ----

// A file changed on both sides since the last sync: the analysis leaves it a conflict, and the
// view puts the three choices on the tip. The right side's change is the newer.
class TipPaneInSelector : public TipPane {
protected:
    CSyncJobFromList* JobWithConflict(const std::string& name) {
        CSyncJobFromList* pJob =
            MakeJob(name, {{"c.txt", "base", 1600000000}}, {{"c.txt", "base", 1600000000}});
        CSyncTreeDlgV10* view = ShowSelector(pJob);
        // The first sync records the common state, as the console program runs it (the view's
        // question before the sync would wait for this very thread).
        pJob->SetProgress(nullptr);
        pJob->m_bAnalyze = true;
        pJob->m_bSync = true;
        pJob->m_nJobRunMode = NER::KR_RUNMODE_REGULAR;
        pJob->m_sStartedBy = u"Test";
        pJob->RunNoGui();
        pJob->SetProgress(view);
        Pump();
        MakeSide(name + "-l", {{"c.txt", "left side", 1700000000}});
        MakeSide(name + "-r", {{"c.txt", "right side!", 1700000100}});
        AnalyzeNow(pJob);
        // The rows, as the end of an analysis the view ran itself fills them.
        m_selView->FillTree();
        Settle();
        return pJob;
    }

    KrSyncTreeNode* ConflictAfterClick(const std::string& job, int choice) {
        CSyncJobFromList* pJob = JobWithConflict(job);
        KrSyncTreeNode* node = NER::KrSyncTreeFindChild(pJob->GetTree(), u"c.txt");
        EXPECT_NE(nullptr, node);
        if (node == nullptr)
            return nullptr;
        EXPECT_EQ(node->GetEffectiveAction(), NER::CONFLICT);
        // The view's advice with the choices, as the view gives it.
        m_selector->SetTip(m_selView, u"Conflicts found: 1", true, true, 0);
        KrTipPaneV10* tip = m_selector->GetTipPane();
        EXPECT_TRUE(tip->IsShown());
        EXPECT_TRUE(tip->GetChoiceButton(choice)->IsVisible()) << "with the choices";
        NER::NerUIRaiseClick(tip->GetChoiceButton(choice));
        Settle();
        return node;
    }
};

TEST_F(TipPaneInSelector, ChoicesDecideTheConflictTheirWay) {
    struct Case {
        const char* job;
        int choice;
        BYTE action;
    };
    const Case cases[] = {
        {"left-wins", KR_TIP_LEFT_WINS, NER::COPY_FILE_LTOR},
        {"right-wins", KR_TIP_RIGHT_WINS, NER::COPY_FILE_RTOL},
        {"newer-wins", KR_TIP_NEWER_WINS, NER::COPY_FILE_RTOL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        KrSyncTreeNode* node = ConflictAfterClick(c.job, c.choice);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(node->GetEffectiveAction(), c.action);
        // The next case shows a selector of its own.
        TearDownSelector();
    }
}

TEST_F(TipPaneInSelector, CloseGlyphHidesTheTipAndForgetsItForTheView) {
    CSyncJobFromList* pJob = JobWithConflict("close");
    CSyncTreeDlgV10* view = m_selView;
    m_selector->SetTip(view, u"Conflicts found: 1", true, true, 0);
    KrTipPaneV10* tip = m_selector->GetTipPane();
    ASSERT_TRUE(tip->IsShown());
    NER::NerUIRaiseClick(tip->GetCloseButton());
    EXPECT_FALSE(tip->IsShown());
    EXPECT_FALSE(tip->IsVisible());
    const NER::KrSyncTreeViewState* state = m_selector->FindViewState(view);
    ASSERT_NE(nullptr, state);
    EXPECT_FALSE(state->m_bTipShown);
    KrSyncTreeNode* node = NER::KrSyncTreeFindChild(pJob->GetTree(), u"c.txt");
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(node->GetEffectiveAction(), NER::CONFLICT) << "closing decides nothing";
}

// The analysis's bar asks for the conflicts' directions; once a choice leaves no conflict it has
// nothing to ask and goes, while a bar that asks nothing stays for the user to read.
TEST_F(TipPaneInSelector, TheConflictBarGoesOnceNoConflictIsLeft) {
    struct Case {
        const char* job;
        bool directions; // the bar asks for the conflicts' directions
        bool shownAfter;
    };
    const Case cases[] = {
        {"asks", true, false},
        {"tells", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        CSyncJobFromList* pJob = JobWithConflict(c.job);
        ASSERT_EQ(1u, pJob->m_views[2].load()) << "one conflict";
        m_selView->ShowInfo(2, u"Conflicts have been detected.", c.directions);
        KrTipPaneV10* tip = m_selector->GetTipPane();
        ASSERT_TRUE(tip->IsShown());
        m_selector->ResolveAllConflicts(NER::KR_RESOLVE_LEFT_WINS);
        Settle();
        EXPECT_EQ(0u, pJob->m_views[2].load()) << "Conflicts reads 0";
        EXPECT_EQ(tip->IsShown(), c.shownAfter);
        const NER::KrSyncTreeViewState* state = m_selector->FindViewState(m_selView);
        ASSERT_NE(nullptr, state);
        EXPECT_EQ(state->m_bTipShown, c.shownAfter) << "the view's bar, for when it is shown again";
        // Synced as decided, the job ends clean: the job list draws no warning for it.
        pJob->m_bAnalyze = false;
        pJob->m_bSync = true;
        pJob->RunNoGui();
        Settle();
        EXPECT_EQ(pJob->GetRunState(), NER::RUN_state_sync_done);
        EXPECT_EQ(pJob->GetRunResult(), NER::RUN_result_ok);
        EXPECT_EQ(testutil::ReadAll(m_profile.Path("sides/" + std::string(c.job) + "-r/c.txt")), "left side");
        TearDownSelector();
    }
}

} // namespace
} // namespace korvelantest
