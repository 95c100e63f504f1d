// The browse dialog's accounts page on the headless backend over a test account store and jobs
// of the process's list: the accounts of the chosen kind by name, one per name, a nameless one
// under its key, bookmarks folded under their account; a pick fills the connection and a double
// click connects; New empties the connection and disables Folders; Delete refused while jobs use
// the account or bookmark (six names, then "...(etc)..."), asked and done otherwise; Rename
// refused for bookmarks, for a bare scheme and for the name of another account of the kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "krfilesys-gui/tests/browser/browse_dlg_pages_support.h"
#include "krfilesys/core/KrUrl.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/ui/NerUIText.h"

namespace browsertest {
namespace {

std::string Texts(INerUIElement* element) {
    std::string out;
    if (auto* text = dynamic_cast<CNerUIText*>(element))
        out += S(text->GetText());
    if (INerUIContainer* c = element->GetContainer())
        for (int i = 0; i < c->GetCount(); ++i)
            out += Texts(c->GetItem(i));
    return out;
}

class BrowseDlgAccounts : public BrowseDlgPages {
public:
    // The rows of the account list in order: "text" for an account, "  text" for a bookmark,
    // with "(hidden)" after a row that is not visible.
    std::vector<std::string> Rows() {
        std::vector<std::string> out;
        INerUIContainer* pane = m_dlg->m_pAccountList->GetPane();
        for (int i = 0; i < pane->GetCount(); ++i) {
            auto* row = dynamic_cast<CAccountItemPane*>(pane->GetItem(i));
            if (row == nullptr)
                continue;
            CAccountRecord record;
            if (!m_dlg->m_pAccountList->m_mapItems.Lookup(row, record))
                continue;
            out.push_back(std::string(record.m_bBookmark ? "  " : "") + Texts(row) +
                          (row->IsVisible() ? "" : " (hidden)"));
        }
        return out;
    }
    CAccountItemPane* RowOf(const std::string& text) {
        INerUIContainer* pane = m_dlg->m_pAccountList->GetPane();
        for (int i = 0; i < pane->GetCount(); ++i) {
            auto* row = dynamic_cast<CAccountItemPane*>(pane->GetItem(i));
            if (row != nullptr && Texts(row) == text)
                return row;
        }
        ADD_FAILURE() << "no row " << text;
        return nullptr;
    }
    // Opens on the kinds page and chooses the account kind.
    void OpenAccounts() {
        Open();
        ChooseKind(u"acct://");
        ASSERT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageAccounts);
    }
    void Pick(const std::string& text, bool bDouble = false) {
        CAccountItemPane* row = RowOf(text);
        ASSERT_NE(nullptr, row);
        m_dlg->m_pAccountList->ActivateItem(row, bDouble);
        Pump();
    }
    std::string NameInStore(const CStringA& key) {
        NER::KrServerAccount account;
        if (!NER::KrAccounts().GetAccount(key, account))
            return "(gone)";
        return S(account.m_sAcctName);
    }
};

TEST_F(BrowseDlgAccounts, TheKindsAccountsAreListedOncePerNameWithTheirBookmarksFolded) {
    AddAccount(u"acct://h1/", u"ann", u"Work", {u"acct://h1/docs", u"acct://h1/"});
    AddAccount(u"acct://h2/", u"bob", u"Work");
    AddAccount(u"acct://h3/", u"cy", u"Alpha");
    const CStringA nameless = AddAccount(u"acct://h4/", u"dee", CStringW());
    AddAccount(u"sftp://other/", u"eve", u"Elsewhere");
    OpenAccounts();
    // The accounts in code-unit order of their names (a key in lower case comes last); the
    // second "Work" replaced the first.
    std::vector<std::string> accounts;
    for (const std::string& row : Rows())
        if (row.rfind("  ", 0) != 0)
            accounts.push_back(row);
    EXPECT_EQ(accounts, (std::vector<std::string>{"Alpha", "Work", S(NER::NerUtf8ToWide(nameless))}));
    EXPECT_TRUE(m_dlg->m_pDeleteButton->IsEnabled());
    EXPECT_TRUE(m_dlg->m_pRenameButton->IsEnabled());
    EXPECT_TRUE(m_dlg->m_pNewAccountButton->IsEnabled());
}

TEST_F(BrowseDlgAccounts, BookmarksUnfoldUnderTheirAccountWithTheirPaths) {
    AddAccount(u"acct://h1/", u"ann", u"Work", {u"acct://h1/docs", u"acct://h1/"});
    OpenAccounts();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Work", "  / (hidden)", "  /docs (hidden)"}));
    Pick("Work");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Work", "  /", "  /docs"}));
    EXPECT_EQ(Title(), "Left Folder: Work");
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUserID), "ann");
    EXPECT_TRUE(m_dlg->m_pGoButton->IsVisible());
    EXPECT_TRUE(m_dlg->m_pGoButton->IsEnabled());
    EXPECT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageAccounts);
}

TEST_F(BrowseDlgAccounts, NewEmptiesTheConnectionAndDisablesFolders) {
    AddAccount(u"acct://h1/", u"ann", u"Work");
    OpenAccounts();
    Pick("Work", true);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(m_dlg->m_bFoldersReached);
    m_dlg->OnAccountsButton();
    EXPECT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageAccounts);
    EXPECT_TRUE(m_dlg->OnNewAccountButton());
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl), "acct://");
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUserID), "");
    EXPECT_FALSE(m_dlg->m_bFoldersReached);
    m_dlg->ResetToolRow();
    EXPECT_FALSE(m_dlg->m_pFoldersButton->IsEnabled());
    EXPECT_EQ(Title(), "Left Folder: New Account");
}

TEST_F(BrowseDlgAccounts, ADoubleClickOnAnAccountConnectsIt) {
    ScriptedStoreRef()->nodes[u"/top"].folder = true;
    AddAccount(u"acct://h1/top", u"ann", u"Work");
    OpenAccounts();
    Pick("Work", true);
    EXPECT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageFolders);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl), "acct://h1/top");
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUserID), "ann");
    EXPECT_FALSE(Tree().empty());
    EXPECT_EQ(Title(), "Left Folder: Work");
}

TEST_F(BrowseDlgAccounts, DeleteIsRefusedWhileJobsUseTheAccountOrTheBookmark) {
    const CStringA key = AddAccount(u"acct://h1/", u"ann", u"Work", {u"acct://h1/docs"});
    for (int i = 1; i <= 7; ++i)
        AddJobUsing(W("Job " + std::to_string(i)), key, u"acct://h1/docs");
    const std::string names = "\n'Job 1'\n'Job 2'\n'Job 3'\n'Job 4'\n'Job 5'\n'Job 6'\n...(etc)...";
    struct Case {
        const char* row;
        std::string text;
    };
    const Case cases[] = {
        {"Work", "This Account is used by Jobs: " + names +
                     "\nDelete these Jobs or make them use another Account before deleting this Account."},
        {"/docs", "This Folder Bookmark is used by Jobs: " + names +
                      "\nDelete these Jobs or change URLs that they refer to."},
    };
    OpenAccounts();
    Pick("Work");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Pick(c.row);
        m_script.steps = {AnswerBox(IDOK)};
        m_script.next = 0;
        m_script.boxes.clear();
        EXPECT_FALSE(m_dlg->OnDeleteButton());
        EXPECT_EQ(m_script.boxes, std::vector<std::string>{c.text});
        EXPECT_EQ(NameInStore(key), "Work");
        NER::KrServerAccount account;
        ASSERT_TRUE(NER::KrAccounts().GetAccount(key, account));
        EXPECT_NE(nullptr, account.m_mapFolders.Lookup(u"acct://h1/docs")) << "the bookmark stays";
    }
}

TEST_F(BrowseDlgAccounts, DeleteAsksAndDeletesOnlyOnOk) {
    struct Case {
        const char* row;
        int answer;
        std::string asked;
        bool accountStays;
        bool bookmarkStays;
    };
    const Case cases[] = {
        {"Work", IDCANCEL, "Do you really want to delete Account\nWork?", true, true},
        {"/docs", IDCANCEL, "Do you really want to delete Folder Bookmark\nacct://h1/docs?", true, true},
        {"/docs", IDOK, "Do you really want to delete Folder Bookmark\nacct://h1/docs?", true, false},
        {"Work", IDOK, "Do you really want to delete Account\nWork?", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + std::to_string(c.answer));
        NER::KrAccounts().Clear();
        const CStringA key = AddAccount(u"acct://h1/", u"ann", u"Work", {u"acct://h1/docs"});
        OpenAccounts();
        Pick("Work");
        Pick(c.row);
        m_script.steps = {AnswerBox(c.answer)};
        m_script.next = 0;
        m_script.boxes.clear();
        EXPECT_EQ(m_dlg->OnDeleteButton(), c.answer == IDOK);
        EXPECT_EQ(m_script.boxes, std::vector<std::string>{c.asked});
        NER::KrServerAccount account;
        EXPECT_EQ(NER::KrAccounts().GetAccount(key, account), c.accountStays);
        EXPECT_EQ(account.m_mapFolders.Lookup(u"acct://h1/docs") != nullptr, c.bookmarkStays);
        EXPECT_FALSE(InfoShown()) << InfoText();
        const std::vector<std::string> rows = Rows();
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "Work"), c.accountStays ? 1 : 0);
        Close();
    }
}

TEST_F(BrowseDlgAccounts, RenameIsRefusedForABookmarkABareSchemeAndANameTaken) {
    const CStringA work = AddAccount(u"acct://h1/", u"ann", u"Work", {u"acct://h1/docs"});
    const CStringA home = AddAccount(u"acct://h2/", u"ann", u"Home");
    AddAccount(u"sftp://h3/", u"ann", u"Elsewhere");
    OpenAccounts();

    // A bookmark: no prompt.
    Pick("Work");
    Pick("/docs");
    EXPECT_FALSE(m_dlg->m_pRenameButton->IsEnabled());
    m_dlg->m_pRenameButton->SetEnabled(true);
    m_script.steps.clear();
    EXPECT_FALSE(m_dlg->OnRenameButton());

    // A connection of nothing but its scheme: no prompt either.
    m_dlg->m_CurConn.m_Eff_Conn = NER::KrConnectInfo();
    m_dlg->m_CurConn.m_Eff_Conn.m_sUrl = u"smb://";
    m_dlg->m_bPrevConnFlag = false;
    EXPECT_FALSE(m_dlg->OnRenameButton());

    auto rename = [this](const char* row, const char16_t* newName) {
        Pick(row);
        m_script.steps = {
            [this, newName](HWND prompt) { TypeInto(m_backend, prompt, newName); },
            [](HWND prompt) { PostMessageW(prompt, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }};
        m_script.next = 0;
        const bool r = m_dlg->OnRenameButton();
        EXPECT_EQ(m_script.next, 2u) << "the prompt was shown";
        return r;
    };
    // The name of another account of the kind: refused before the store changes.
    EXPECT_FALSE(rename("Home", u"Work"));
    EXPECT_EQ(InfoText(), "'Work' already exists");
    EXPECT_EQ(NameInStore(home), "Home");
    EXPECT_EQ(NameInStore(work), "Work");

    EXPECT_TRUE(rename("Home", u"House"));
    EXPECT_EQ(NameInStore(home), "House");
    const std::vector<std::string> rows = Rows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "House"), 1);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Home"), 0);
}

// The element dump of a row: its elements, properties and measured sizes, without where the
// last layout put them (a hidden page is not laid out) or the icon handles of this run.
std::string PageDump(INerUIElement* page) {
    auto* element = dynamic_cast<CNerUIElementBase*>(page);
    if (element == nullptr)
        return "(no page)";
    const std::string dump =
        std::regex_replace(S(element->DumpHtml()), std::regex("hIcon=[0-9A-Fa-fx]+"), "hIcon");
    return std::regex_replace(dump, std::regex("<tr><td>(X|Y|Width|Height)='-?[0-9]+'</td></tr>"), "");
}

// Row by row, the dumps of a page's list equal those of the fixture's.
void ExpectSameRows(INerUIContainer* got, INerUIContainer* want) {
    ASSERT_EQ(got->GetCount(), want->GetCount());
    for (int i = 0; i < got->GetCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PageDump(got->GetItem(i)), PageDump(want->GetItem(i)));
        EXPECT_EQ(got->GetItem(i)->IsVisible(), want->GetItem(i)->IsVisible());
    }
}

// A window of its own around a fixture page, so that its elements are hosted as the dialog's.
class FixtureHost {
public:
    explicit FixtureHost(INerUIElement* page) {
        m_window = new NER::gui::test::CTestWindow;
        m_window->AddRef();
        m_window->m_bTraceLayout = false;
        m_window->GetRootPane()->AddPage(page);
        RECT r{0, 0, 600, 300};
        EXPECT_NE(nullptr, m_window->Create(nullptr, &r, u"fixture", WS_POPUP | WS_VISIBLE));
        PumpUntil([] { return true; });
    }
    ~FixtureHost() {
        if (IsWindow(m_window->m_hWnd))
            DestroyWindow(m_window->m_hWnd);
        m_window->Release();
    }
    FixtureHost(const FixtureHost&) = delete;
    FixtureHost& operator=(const FixtureHost&) = delete;

private:
    NER::gui::test::CTestWindow* m_window;
};

TEST_F(BrowseDlgAccounts, TheKindAndAccountPagesDumpAsTheFixturesBuildThem) {
    AddAccount(u"acct://h1/", u"ann", u"Work", {u"acct://h1/docs"});
    AddAccount(u"acct://h2/", u"bob", u"Alpha");
    Open();
    ASSERT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageKinds);

    // The kinds page: one row per kind, as the kind list makes them.
    {
        CNerRefPtr<CFsList10> want(new CFsList10(0, 0));
        FixtureHost host(want.p);
        ExpectSameRows(m_dlg->m_pKindList->GetPane(), want->GetPane());
    }

    // The accounts page: the accounts by name, each bookmark indented and folded below its
    // account, the list scrolling with a minimum height.
    ChooseKind(u"acct://");
    ASSERT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageAccounts);
    const int kind = NER::KrFindFileSysIndexByUrl(u"acct://x");
    struct Owner {
        void OnAccount(const CAccountRecord&, bool) {}
    } owner;
    CNerRefPtr<CAccountList> list(new CAccountList(&owner, &Owner::OnAccount, 0));
    NER::KrConnectInfo conn;
    CAccountItemPane* alpha = list->AddItem(conn, kind, false, u"Alpha");
    CAccountItemPane* work = list->AddItem(conn, kind, false, u"Work");
    CAccountItemPane* docs = list->AddItem(conn, kind, true, u"/docs");
    list->GetTableBuilder()
        .AddRow(alpha)
        .FillWidth()
        .EndRow()
        .AddRow(work)
        .FillWidth()
        .EndRow()
        .AddRow(docs)
        .FillWidth()
        .SetCellPaddingLeft(10)
        .EndRow()
        .Done();
    docs->SetProperty(NerUIProp::Visible, false);
    FixtureHost host(list.p);
    ExpectSameRows(m_dlg->m_pAccountList->GetPane(), list->GetPane());
    EXPECT_TRUE(m_dlg->m_pAccountList->GetBoolProperty(NerUIProp::VScroll));
    EXPECT_EQ(m_dlg->m_pAccountList->GetProperty(NerUIProp::MinHeight).GetInt(), 100);
}

TEST_F(BrowseDlgAccounts, TheOwnServerKindWithoutAnOnlineAccountShowsTheEntryUnderTheSecurePrefix) {
    // No "Bookmarks/KrOnlineAcct.krb" in the profile: nothing to connect with at once.
    Open();
    ChooseKind(u"krtp://");
    EXPECT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageAccounts);
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl).rfind("krtps://", 0), 0u)
        << S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl);
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUserID), "");
    EXPECT_FALSE(m_dlg->IsBusy()) << "nothing connects";
}

// The shares kind against a private smbd: choosing it lists at once the servers the share
// backend finds (the process holds a connection to the test server's share), the share is
// picked, and a folder made in it reaches the server's folder.
TEST_F(BrowseDlgAccounts, TheSharesKindListsTheTestServerAndAFolderIsMadeInItsShare) {
    BackendSide side(Backend::Smb);
    if (!side.SkipReason().empty())
        GTEST_SKIP() << side.SkipReason();
    std::string why;
    ASSERT_TRUE(side.Prepare(why)) << why;
    NER::KrFileSysPtr held;
    ASSERT_TRUE(side.Connect(held, why)) << why;
    const NER::KrFolderCoords share = side.Location();
    const CStringW sServer = NER::KrUrlGetHost(share.m_Eff_Conn.m_sUrl);
    ASSERT_FALSE(sServer.IsEmpty()) << S(share.m_Eff_Conn.m_sUrl);

    Open();
    ChooseKind(u"smb://");
    EXPECT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageFolders) << "listed at once";
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl), "smb://");
    bool listed = false;
    for (const std::string& line : Tree())
        listed = listed || line.find(S(sServer)) != std::string::npos;
    EXPECT_TRUE(listed) << "the test server " << S(sServer) << " among the servers";

    // The share picked (its location with the account), then a folder made in it.
    m_dlg->m_CurConn = share;
    m_dlg->GoToLocation();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(InfoShown()) << InfoText();
    HWND tree = m_dlg->m_tree.GetTreeCtrl();
    HTREEITEM caret = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    ASSERT_NE(nullptr, caret);
    ASSERT_TRUE(m_dlg->m_pNewFolderButton->IsEnabled());
    m_script.steps = {[this](HWND prompt) { TypeInto(m_backend, prompt, u"made"); },
                      [](HWND prompt) { PostMessageW(prompt, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }};
    m_script.next = 0;
    EXPECT_TRUE(m_dlg->OnNewFolderButton());
    EXPECT_FALSE(InfoShown()) << InfoText();
    EXPECT_TRUE(side.Exists("/made")) << "made on the server";
    EXPECT_NE(nullptr, m_dlg->m_tree.FindChildItem(caret, u"made", true));
}

} // namespace
} // namespace browsertest
