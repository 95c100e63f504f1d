// The browse dialog's kind choice, Go/Enter/Escape/Stop, the two check boxes and New Folder on
// the headless backend over a local tree and the scripted stores: which page a kind leads to,
// the page buttons a choice clears, the typed address listed on Enter, Stop shown only while a
// task runs (and New Folder refused meanwhile), files and check boxes in the tree as the boxes
// say, and New Folder's refusals in their order, its prompt, the inserted or expanded folder,
// also on a folder reached through the computer's "/" volume, locally and on kr-server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browse_dlg_pages_support.h"
#include "krfilesys/core/KrUrl.h"

namespace browsertest {
namespace {

class BrowseDlgFlow : public BrowseDlgPages {
public:
    void SetUp() override {
        BrowseDlgPages::SetUp();
        std::filesystem::create_directories(m_tree.Path("a"));
        std::filesystem::create_directories(m_tree.Path("x:y"));
        testutil::WriteAll(m_tree.Path("f.txt"), "data");
    }
    CStringW TreeUrl() { return NER::KrPathToUrl(m_tree.W()); }
    HWND TreeWnd() { return m_dlg->m_tree.GetTreeCtrl(); }
    HTREEITEM Root() {
        return reinterpret_cast<HTREEITEM>(SendMessageW(TreeWnd(), TVM_GETNEXTITEM, TVGN_ROOT, 0));
    }
    HTREEITEM Child(HTREEITEM parent, const char16_t* name) {
        return m_dlg->m_tree.FindChildItem(parent, name, true);
    }
    std::string CaretName() {
        HTREEITEM ht = reinterpret_cast<HTREEITEM>(SendMessageW(TreeWnd(), TVM_GETNEXTITEM, TVGN_CARET, 0));
        CStringW name;
        if (ht == nullptr || !m_dlg->m_tree.GetItemName(ht, name))
            return "(none)";
        return S(name);
    }
    void Select(HTREEITEM ht) {
        ASSERT_NE(nullptr, ht);
        SendMessageW(TreeWnd(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(ht));
        Pump();
    }
    HTREEITEM Caret() {
        return reinterpret_cast<HTREEITEM>(SendMessageW(TreeWnd(), TVM_GETNEXTITEM, TVGN_CARET, 0));
    }
    // The location of the current folder (the caret's): a local folder by its path.
    std::string CaretUrl() {
        return Caret() != nullptr ? S(m_dlg->GetItemUrl(Caret())) : std::string("(none)");
    }
    // Any item of the tree with that name, at any depth.
    bool HasItem(const std::string& name) {
        for (const std::string& line : Tree())
            if (line.substr(line.find_first_not_of(' ')) == name)
                return true;
        return false;
    }
    // Opens the local tree and waits until its folder is listed and current.
    void OpenTree() {
        Open(TreeUrl());
        ASSERT_TRUE(WaitIdle());
        m_folder = Caret();
        ASSERT_NE(nullptr, m_folder);
        ASSERT_EQ(CaretUrl(), S(m_tree.W()));
    }
    HTREEITEM m_folder = nullptr;
    // New Folder with the name typed into the prompt and OK pressed (nullptr: Cancel).
    bool NewFolder(const char16_t* name, std::string* promptTitle = nullptr) {
        m_script.steps = {[this, name, promptTitle](HWND prompt) {
            if (promptTitle != nullptr) {
                char16_t buf[128] = {};
                GetWindowTextW(prompt, buf, 128);
                *promptTitle = S(CStringW(buf));
            }
            if (name == nullptr) {
                PostMessageW(prompt, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                return;
            }
            TypeInto(m_backend, prompt, name);
        }};
        if (name != nullptr)
            m_script.steps.push_back(
                [](HWND prompt) { PostMessageW(prompt, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); });
        m_script.next = 0;
        const bool r = m_dlg->OnNewFolderButton();
        Pump();
        EXPECT_EQ(m_script.next, m_script.steps.size()) << "the prompt was shown";
        return r;
    }
};

TEST_F(BrowseDlgFlow, TheKindDecidesWhetherTheAccountsOrTheFoldersComeNext) {
    struct Case {
        const char16_t* prefix;
        int page;
        const char* kindName;
    };
    const Case cases[] = {
        {u"file://", NER::kKrBrowsePageFolders, nullptr},
        {u"acct://", NER::kKrBrowsePageAccounts, "Account Store"},
        {u"dev://", NER::kKrBrowsePageFolders, "Test Device"},
        {u"sftp://", NER::kKrBrowsePageAccounts, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(S(CStringW(c.prefix)));
        // Opened on a folder: every page has been reached.
        Open(TreeUrl());
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(m_dlg->m_bFoldersReached);
        ChooseKind(c.prefix);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(m_dlg->GetShownPage(), c.page);
        if (c.page == NER::kKrBrowsePageAccounts) {
            // A choice clears what was reached: the folders only come back through the accounts.
            EXPECT_FALSE(m_dlg->m_bFoldersReached);
            EXPECT_FALSE(m_dlg->m_pFoldersButton->IsEnabled());
            EXPECT_TRUE(m_dlg->m_pAccountsButton->IsEnabled());
            EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl), S(CStringW(c.prefix)));
        } else {
            EXPECT_TRUE(m_dlg->m_bFoldersReached);
            EXPECT_NE(nullptr, Root()) << "the kind's folders are listed";
        }
        if (c.kindName != nullptr)
            EXPECT_EQ(S(m_dlg->m_pKindName->GetText()), c.kindName);
        Close();
    }
}

TEST_F(BrowseDlgFlow, TheLocalKindListsItsFoldersAtOnce) {
    Open();
    EXPECT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageKinds);
    ChooseKind(u"file://");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageFolders);
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl).rfind("file://", 0), 0u);
    EXPECT_FALSE(Tree().empty()) << "the computer's top is listed";
    EXPECT_FALSE(InfoShown()) << InfoText();
}

TEST_F(BrowseDlgFlow, EnterListsTheTypedAddressAndEscapeCancels) {
    OpenTree();
    TypeAddress(m_tree.W("a"));
    EXPECT_FALSE(Key(VK_RETURN, false)) << "a release is not handled";
    EXPECT_FALSE(Key('A')) << "nor another key";
    EXPECT_TRUE(Key(VK_RETURN));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageFolders);
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl), S(NER::KrPathToUrl(m_tree.W("a"))));
    EXPECT_EQ(CaretUrl(), m_tree.Path("a"));
    Close();

    // Escape ends the modal run as Cancel.
    m_dlg = new CBrowseFsDlg10();
    m_dlg->AddRef();
    m_dlg->SetResourceManager(m_res);
    m_dlg->m_nSide = 0;
    const INT_PTR r = NER::gui::test::RunModalSteps([this] { return m_dlg->DoModal(m_owner); },
                                                    {[this](HWND) { EXPECT_TRUE(Key(VK_ESCAPE)); }});
    EXPECT_EQ(r, IDCANCEL);
}

TEST_F(BrowseDlgFlow, GoListsTheTypedAddressOnlyWhileEnabled) {
    OpenTree();
    TypeAddress(m_tree.W("a"));
    m_dlg->m_pGoButton->SetEnabled(false);
    // The toolkit delivers no click to a disabled button; the handler guards itself as well.
    EXPECT_FALSE(m_dlg->m_pGoButton->RaiseEvent(NER::NerUIEvent::Click, false));
    EXPECT_TRUE(m_dlg->OnGoClicked());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(CaretUrl(), S(m_tree.W())) << "a disabled Go does nothing";
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl), S(TreeUrl()));
    m_dlg->m_pGoButton->SetEnabled(true);
    EXPECT_TRUE(m_dlg->m_pGoButton->RaiseEvent(NER::NerUIEvent::Click, false));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(CaretUrl(), m_tree.Path("a"));
}

TEST_F(BrowseDlgFlow, StopIsShownWhileAConnectRunsAndStopsItAndNewFolderWaits) {
    ScriptedStoreRef()->connectWaitsForStop = true;
    Open(u"acct://host/top");
    ASSERT_TRUE(PumpUntil([] { return ScriptedStoreRef()->connectWaiting.load(); }));
    EXPECT_TRUE(m_dlg->IsBusy());
    EXPECT_TRUE(m_dlg->m_pStopButton->IsVisible());
    EXPECT_FALSE(m_dlg->m_pGoButton->IsVisible());
    EXPECT_FALSE(m_dlg->m_pNewFolderButton->IsEnabled());
    // Forced through, New Folder still asks nothing and calls no file system while busy.
    m_dlg->m_pNewFolderButton->SetEnabled(true);
    m_script.steps.clear();
    EXPECT_FALSE(m_dlg->OnNewFolderButton());
    EXPECT_TRUE(m_dlg->m_pStopButton->RaiseEvent(NER::NerUIEvent::Click, false));
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(m_dlg->m_pStopButton->IsVisible());
    EXPECT_TRUE(m_dlg->m_pGoButton->IsVisible());
    for (const std::string& call : SlowWatchRef()->Calls())
        EXPECT_EQ(call.rfind("MakeFolder", 0), std::string::npos) << call;
}

TEST_F(BrowseDlgFlow, TheCheckBoxesListTheTreeAgainWithFilesAndCheckBoxes) {
    OpenTree();
    EXPECT_TRUE(HasItem("a"));
    EXPECT_FALSE(HasItem("f.txt"));

    m_dlg->m_pShowFilesCheck->SetCheck(true);
    EXPECT_TRUE(m_dlg->m_pShowFilesCheck->RaiseEvent(NER::NerUIEvent::Click, false));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(m_dlg->m_bShowFiles);
    EXPECT_TRUE(HasItem("f.txt")) << "files listed";

    m_dlg->m_pMultiSelectCheck->SetCheck(true);
    EXPECT_TRUE(m_dlg->m_pMultiSelectCheck->RaiseEvent(NER::NerUIEvent::Click, false));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(m_dlg->m_bMultiSelect);
    EXPECT_NE(GetWindowLongW(TreeWnd(), GWL_STYLE) & TVS_CHECKBOXES, 0);

    m_dlg->m_pMultiSelectCheck->SetCheck(false);
    m_dlg->m_pShowFilesCheck->SetCheck(false);
    EXPECT_TRUE(m_dlg->m_pMultiSelectCheck->RaiseEvent(NER::NerUIEvent::Click, false));
    EXPECT_TRUE(m_dlg->m_pShowFilesCheck->RaiseEvent(NER::NerUIEvent::Click, false));
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(m_dlg->m_bMultiSelect);
    EXPECT_FALSE(m_dlg->m_bShowFiles);
    EXPECT_EQ(GetWindowLongW(TreeWnd(), GWL_STYLE) & TVS_CHECKBOXES, 0);
    EXPECT_TRUE(HasItem("a"));
    EXPECT_FALSE(HasItem("f.txt")) << "files gone again";
}

TEST_F(BrowseDlgFlow, NewFolderRefusesInItsOrderAndMakesTheRest) {
    OpenTree();
    struct Case {
        const char16_t* name;
        bool result;
        std::string shown; // the info pane's text; empty: nothing shown
    };
    const Case cases[] = {
        {u"   ", false, ""},
        {u"a", false, "Folder already exists: " + m_tree.Path("a")},
        // The existence test comes before the name check.
        {u"x:y", false, "Folder already exists: " + m_tree.Path("x:y")},
        {u"a/b", false, "Bad folder name a/b"},
        {u"c:d", false, "Bad folder name c:d"},
        {nullptr, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? S(CStringW(c.name)) : std::string("cancel"));
        Select(m_folder);
        const std::vector<std::string> before = Tree();
        std::string title;
        EXPECT_EQ(NewFolder(c.name, &title), c.result);
        EXPECT_EQ(title, "New Folder");
        EXPECT_EQ(InfoShown(), !c.shown.empty());
        if (!c.shown.empty())
            EXPECT_EQ(InfoText(), c.shown);
        EXPECT_EQ(Tree(), before) << "the tree is unchanged";
    }
    EXPECT_FALSE(std::filesystem::exists(m_tree.Path("c:d")));

    Select(m_folder);
    EXPECT_TRUE(NewFolder(u"made"));
    EXPECT_TRUE(std::filesystem::is_directory(m_tree.Path("made")));
    EXPECT_FALSE(InfoShown()) << InfoText();
    EXPECT_NE(nullptr, Child(m_folder, u"made")) << "inserted under the listed folder";
    EXPECT_EQ(CaretName(), "made");
}

TEST_F(BrowseDlgFlow, NewFolderUnderAFolderNeverExpandedExpandsIt) {
    OpenTree();
    HTREEITEM a = Child(m_folder, u"a");
    ASSERT_NE(nullptr, a);
    ASSERT_FALSE(m_dlg->m_tree.IsExpandedOnce(a));
    Select(a);
    EXPECT_TRUE(NewFolder(u"inner"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(std::filesystem::is_directory(m_tree.Path("a/inner")));
    std::vector<std::string> below;
    DumpTreeItems(m_dlg->m_tree, a, 0, below);
    EXPECT_EQ(below, std::vector<std::string>{"inner"}) << "listed with the new folder, once";
}

TEST_F(BrowseDlgFlow, NewFolderOnAServerNotYetConnectedSaysSo) {
    Open(u"dev://");
    ASSERT_TRUE(WaitIdle());
    HTREEITEM phone = Root();
    ASSERT_NE(nullptr, phone);
    Select(phone);
    ASSERT_TRUE(m_dlg->m_pNewFolderButton->IsEnabled());
    m_script.steps.clear();
    EXPECT_FALSE(m_dlg->OnNewFolderButton());
    EXPECT_EQ(InfoText(), "Server is not yet connected.");
}

// New Folder on the connected folder reached through the computer's "/" volume, whose tree path
// is "///tmp/...": the refusal of a folder that is there names it as its file system does, and
// the new folder lands in the folder chosen and shows below its row. On kr-server the refusal
// named "krtp://.../file://///tmp/.../old", the tree's path inside the server's URL.
TEST_F(BrowseDlgFlow, NewFolderBelowTheRootVolumeWorksOnTheFoldersOwnPath) {
    for (Backend kind : {Backend::File, Backend::Krtp}) {
        SCOPED_TRACE(BackendName(kind));
        BackendSide side(kind);
        if (!side.SkipReason().empty()) {
            std::cout << "[  SKIPPED ] " << BackendName(kind) << ": " << side.SkipReason() << "\n";
            continue;
        }
        std::string why;
        ASSERT_TRUE(side.Prepare(why)) << why;
        ASSERT_TRUE(side.Arrange({{"/old", TreeItem::Folder}}, why)) << why;
        NER::KrFileSysPtr held;
        ASSERT_TRUE(side.Connect(held, why)) << why;
        const std::string oldShown = S(held->MakeTargetPath(u"/old"));
        held->Close();

        Open();
        m_dlg->m_CurConn = side.Location();
        m_dlg->GoToLocation();
        ASSERT_TRUE(WaitIdle());
        ASSERT_NE(nullptr, Caret());
        // The connected folder as the computer's top lists it ("/tmp/..."), then the same folder
        // down the "/" volume, a folder at a time.
        const CStringW base = m_dlg->m_tree.GetItemPath(Caret());
        ASSERT_TRUE(base.StartsWith(u"/") && !base.StartsWith(u"//")) << S(base);
        WTL::CTreeViewCtrl ctl = m_dlg->m_tree.GetTreeCtrl();
        HTREEITEM there = nullptr;
        for (HTREEITEM ht = ctl.GetChildItem(Root()); ht != nullptr; ht = ctl.GetNextSiblingItem(ht))
            if (m_dlg->m_tree.GetItemPath(ht) == u"//")
                there = ht;
        ASSERT_NE(nullptr, there) << "the \"/\" volume shows below the computer";
        CStringW path = u"//";
        for (int from = 1; from < base.GetLength();) {
            int to = base.FindChar(u'/', from);
            if (to < 0)
                to = base.GetLength();
            const CStringW name = base.Mid(from, to - from);
            path += u"/" + name;
            from = to + 1;
            ctl.Expand(there, TVE_EXPAND);
            ASSERT_TRUE(WaitIdle());
            there = m_dlg->m_tree.FindChildItem(there, name, true);
            ASSERT_NE(nullptr, there) << S(path);
            ASSERT_EQ(S(m_dlg->m_tree.GetItemPath(there)), S(path));
        }
        Select(there);
        ASSERT_TRUE(WaitIdle());

        EXPECT_FALSE(NewFolder(u"old"));
        EXPECT_EQ(InfoText(), "Folder already exists: " + oldShown);
        Select(there);
        EXPECT_TRUE(NewFolder(u"made"));
        ASSERT_TRUE(WaitIdle());
        EXPECT_FALSE(InfoShown()) << InfoText();
        EXPECT_TRUE(side.Exists("/made"));
        EXPECT_NE(nullptr, Child(there, u"made")) << "the new folder shows below " << S(path);
        Close();
    }
}

} // namespace
} // namespace browsertest
