// The search bar headless: its icon and buttons follow the text, only the release of Return is
// its key (Shift searching backwards), it is visible exactly while it has a target, the frame
// keeps it hidden, and each job keeps its own search text through the views' host; with a target
// the current view's selection moves to the matches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "korvelan/main-window/search-bar.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "synclib/startup/engine-steps.h"

namespace korvelantest {
namespace {

std::string S(const CStringW& s) {
    return jobstest::Utf8(s);
}

class CSearchHost : public NER::CNerUIWindowT<CSearchHost> {};

class SearchBar : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        m_bar = new NER::CSearchBarPane(m_outer, m_inner);
        m_host = new CSearchHost();
        m_host->AddRef();
        // In a table, as in the toolbar: a page of the root selector would be shown by it.
        auto* table = new CNerUITablePane();
        table->GetTableBuilder().Add(m_bar).Done();
        m_host->GetRootPane()->AddPage(table);
        RECT r{0, 0, 400, 60};
        ASSERT_NE(nullptr, m_host->Create(nullptr, &r, u"search", WS_POPUP | WS_VISIBLE));
        Settle();
    }
    void TearDown() override {
        ::DestroyWindow(m_host->m_hWnd);
        m_host->Release();
        FrameTest::TearDown();
    }

    // Text typed into the box: the edit's change event follows.
    void Type(const char16_t* text) {
        m_bar->GetEdit()->SetEditText(text);
        m_bar->GetEdit()->RaiseEvent(NerUIEvent::Change, false);
    }

    NER::KrColorPair m_outer, m_inner;
    NER::CSearchBarPane* m_bar = nullptr;
    CSearchHost* m_host = nullptr;
};

TEST_F(SearchBar, TheIconShowsWhileTheTextIsEmptyAndTheButtonsWhileItIsNot) {
    struct Case {
        const char16_t* text;
        bool empty;
    };
    for (const Case& c : {Case{u"", true}, Case{u"rep", false}, Case{u"", true}, Case{u" ", false}}) {
        Type(c.text);
        EXPECT_EQ(c.empty, m_bar->GetSearchIcon()->IsVisible()) << S(c.text);
        EXPECT_EQ(!c.empty, m_bar->GetClearButton()->IsVisible()) << S(c.text);
        EXPECT_EQ(!c.empty, m_bar->GetFindPreviousButton()->IsVisible()) << S(c.text);
        EXPECT_EQ(!c.empty, m_bar->GetFindNextButton()->IsVisible()) << S(c.text);
        EXPECT_EQ(c.empty, m_bar->WasEmpty());
    }
    // The clear button empties the text and shows the icon again.
    Type(u"report");
    m_bar->GetClearButton()->m_pClickable->RaiseEvent(NerUIEvent::Click, false);
    EXPECT_EQ("", S(m_bar->GetText()));
    EXPECT_TRUE(m_bar->GetSearchIcon()->IsVisible());
    EXPECT_FALSE(m_bar->GetFindNextButton()->IsVisible());
}

TEST_F(SearchBar, OnlyTheReleaseOfReturnIsTheBarsKey) {
    struct Case {
        const char* name;
        int32_t type;
        bool down;
        uint32_t key;
        bool handled;
    };
    Type(u"x");
    for (const Case& c : {Case{"ReturnUp", NerUIEvent::Key, false, 13, true},
                          Case{"ReturnDown", NerUIEvent::Key, true, 13, false},
                          Case{"OtherKeyUp", NerUIEvent::Key, false, 'A', false},
                          Case{"NotAKey", NerUIEvent::Change, false, 13, false}}) {
        CNerUIEvent ev(c.type, false);
        ev.m_bDown = c.down ? 1 : 0;
        ev.m_nVirtualKey = c.key;
        ev.m_nModifiers = NerUIEvent::ModShift;
        EXPECT_EQ(c.handled, m_bar->OnKey(ev)) << c.name;
        // A search clears the backwards flag it ran with.
        EXPECT_FALSE(m_bar->IsBackwards()) << c.name;
    }
}

TEST_F(SearchBar, ItIsVisibleExactlyWhileItHasATarget) {
    EXPECT_FALSE(m_bar->IsVisible());
    EXPECT_EQ(nullptr, m_bar->GetTarget());
    auto* selector = new NER::CSyncTreeDlgSelector();
    selector->AddRef();
    m_bar->SetTarget(selector);
    EXPECT_TRUE(m_bar->IsVisible());
    m_bar->SetTarget(nullptr);
    EXPECT_FALSE(m_bar->IsVisible());
    selector->Release();
}

TEST_F(SearchBar, TheFrameKeepsItHiddenAndEachJobItsOwnText) {
    AddJob("A");
    AddJob("B");
    Start();
    NER::CSearchBarPane* bar = m_frame->GetSearchBar();
    EXPECT_FALSE(bar->IsVisible());
    bar->SetText(u"alpha");
    m_settings.SetCurrentJobAndGroup(u"B", CStringW());
    EXPECT_EQ("", S(bar->GetText()));
    bar->SetText(u"beta");
    m_settings.SetCurrentJobAndGroup(u"A", CStringW());
    EXPECT_EQ("alpha", S(bar->GetText()));
    m_settings.SetCurrentJobAndGroup(u"B", CStringW());
    EXPECT_EQ("beta", S(bar->GetText()));
    EXPECT_FALSE(bar->IsVisible());
    EXPECT_EQ(nullptr, bar->GetTarget());
}

TEST_F(SearchBar, WithATargetTheCurrentViewSelectsTheMatchesForwardsAndBackwards) {
    NER::KrInstallEngineSteps();
    for (const char* name : {"alpha.txt", "beta.txt", "alphabet.txt"}) {
        std::filesystem::create_directories(m_profile.Path("sides/A-l"));
        std::ofstream(m_profile.Path("sides/A-l/") + name) << name;
    }
    std::filesystem::create_directories(m_profile.Path("sides/A-r"));
    CSyncJobFromList* job = AddJob("A");
    Start();
    CSyncTreeDlgV10* view = m_frame->GetSyncTreeView(job);
    ASSERT_NE(nullptr, view);
    job->m_bAnalyze = true;
    job->m_bSync = false;
    job->m_nJobRunMode = NER::KR_RUNMODE_REGULAR;
    job->m_sStartedBy = u"Test";
    // The console's run on this thread: the view's rows are made as its end of a run makes them.
    job->RunNoGui();
    Pump();
    job->m_run_state = NER::RUN_state_analyze_done;
    view->FillTree();
    Settle();

    NER::CSearchBarPane* bar = m_frame->GetSearchBar();
    bar->SetTarget(m_frame->GetSyncTreeSelector());
    EXPECT_TRUE(bar->IsVisible());
    auto caret = [&] {
        NER::KrSyncTreeNode* node = view->NodeFromItem(view->m_treeList.GetTreeCtrl().GetSelectedItem());
        return node != nullptr ? S(node->GetName()) : std::string("-");
    };
    auto typed = [&](const char16_t* text) {
        bar->GetEdit()->SetEditText(text);
        bar->GetEdit()->RaiseEvent(NerUIEvent::Change, false);
    };
    auto returnKey = [&](bool shift) {
        CNerUIEvent ev(NerUIEvent::Key, false);
        ev.m_nVirtualKey = 13;
        ev.m_nModifiers = shift ? static_cast<uint32_t>(NerUIEvent::ModShift) : 0u;
        return bar->OnKey(ev);
    };
    ASSERT_EQ(view, m_frame->GetCurrentSyncTreeView());
    ASSERT_EQ("-", caret());
    typed(u"alph");
    const std::string first = caret();
    EXPECT_EQ(0u, first.rfind("alpha", 0)) << first;
    EXPECT_TRUE(returnKey(false));
    const std::string second = caret();
    EXPECT_EQ(0u, second.rfind("alpha", 0)) << second;
    EXPECT_NE(first, second) << "Enter finds the next match";
    EXPECT_TRUE(returnKey(true));
    EXPECT_EQ(first, caret()) << "Shift+Enter the previous one";
    bar->GetFindNextButton()->m_pClickable->RaiseEvent(NerUIEvent::Click, false);
    EXPECT_EQ(second, caret());
    // Emptying the text ends the search where it stands.
    bar->GetClearButton()->m_pClickable->RaiseEvent(NerUIEvent::Click, false);
    EXPECT_EQ(second, caret());
    bar->SetTarget(nullptr);
}

} // namespace
} // namespace korvelantest
