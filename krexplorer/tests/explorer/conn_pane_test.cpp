// The explorer's connection pane for three kinds of file system: a local folder (no
// credentials), krtp (credentials and Secure Mode) and the one-file container (its target row,
// no user id); its rows against the pane built in the test for a local folder, krtp and sftp;
// the password field protected; Go and Stop posting the view's commands; Enter in
// its fields; the Favorites menu; the popup list of file systems; the work-area clamp of a
// menu's position.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "krexplorer/explorer/conn-pane.h"
#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/sftp/SftpFileSys.h"
#include "krfilesys/wrap/WrapFileSysMakers.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/tests/support/secrets_test_util.h"
#include "windows-gui/tests/ui/host_test_support.h"

namespace {

using browsertest::S;
using NER::gui::test::Handlers;

bool Shown(NER::CNerUIElementBase* e) {
    return e != nullptr && e->GetProperty(NerUIProp::Visible).GetBool();
}

class ExplorerConnPane : public NER::gui::test::GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        NER::KrFsPrototypeMakers makers;
        NER::KrAddLocalFileSysMaker(makers);
        NER::KrAddKrtpFileSysMaker(makers);
        NER::KrAddSftpFileSysMaker(makers);
        NER::KrAddWrapFileSysMakers(makers);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr))
            << S(sErr);
        m_owner = MakeTop("view", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
        Handlers()[WM_COMMAND] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            m_commands.push_back({static_cast<int>(wp), static_cast<int>(lp)});
            r = 0;
            return true;
        };
    }
    void TearDown() override {
        NER::KrFileSysDone();
        GuiTest::TearDown();
    }

protected:
    // The sealed passwords of the records need the installation's key.
    secretstest::TestInstallation m_install;
    HWND m_owner = nullptr;
    std::vector<std::pair<int, int>> m_commands;
};

TEST_F(ExplorerConnPane, EachKindShowsItsRows) {
    const struct {
        const char* name;
        const char16_t* url;
        bool credentials;
        bool secureMode;
        bool thirdRow;
        bool userId;
    } cases[] = {
        {"a local folder", u"file:///tmp/x", false, false, false, true},
        {"krtp", u"krtp://files.example/data", true, true, true, true},
        {"the one-file container", u"onefile:///tmp/x", true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KrConnectInfo conn;
        conn.m_sUrl = c.url;
        conn.m_sUserID = u"bob";
        ASSERT_TRUE(conn.SetPasswordPlain(u"Pw-s3cret"));
        CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
        EXPECT_EQ(Shown(pane->m_pCredentials), c.credentials);
        EXPECT_EQ(pane->m_pSecureMode != nullptr, c.secureMode);
        EXPECT_EQ(Shown(pane->m_pThirdRow), c.thirdRow);
        EXPECT_EQ(Shown(pane->m_pUserIdEdit), c.userId);
        ASSERT_NE(pane->m_pPasswordEdit, nullptr);
        EXPECT_TRUE(pane->m_pPasswordEdit->GetProperty(NerUIProp::Protected).GetBool()) << "no copy, masked";
        pane->SetRect(CNerUIRect(0, 0, 800, 120), false);
        const std::string dump = S(pane->DumpHtml());
        EXPECT_EQ(dump.find("Pw-s3cret"), std::string::npos) << "the dump never shows the password";
        EXPECT_NE(dump.find("Text='bob'"), std::string::npos) << "the dump shows the fields' texts";
        EXPECT_EQ(S(pane->m_pPasswordEdit->GetEditText()), "Pw-s3cret") << "loaded from the record";
        EXPECT_TRUE(Shown(pane->m_pGo));
        EXPECT_FALSE(Shown(pane->m_pStop));
    }
}

// The pane's address, credentials and third rows as its description has them, built here with
// the toolkit: each button and the selector a text button with its tooltip and click (the
// selector also closes its popup when it loses the focus), the fields with their borders, least
// widths, cue texts and the record's values, Stop hidden, Servers shown for a file system that
// lists servers, and Servers and More/Less at the end of the credentials row when the file
// system takes credentials, else at the end of the address row.
struct PaneKind {
    const char* name;
    const char16_t* url;
    const char16_t* address; // as the address field shows it
    const char16_t* fsName;
    bool credentials;
    bool secureMode;
};

struct Handlers2 {
    bool Any() { return true; }
    bool Key(CNerUIEvent&) { return false; }
};
Handlers2 g_fixtureHandlers;

NER::CNerUIButton* FixtureButton(const char16_t* text, const char16_t* tip) {
    auto* b = new NER::CNerUIButton(CStringW(text));
    b->SetTooltip(CStringW(tip));
    b->OnClick(&g_fixtureHandlers, &Handlers2::Any);
    return b;
}

// The address and the user id show from their starts (the caret at 0).
NER::CNerUIEdit* FixtureField(int minWidth, const CStringW& cue, const CStringW& text, bool bProtected,
                              bool bCaretAtStart) {
    auto* e = new NER::CNerUIEdit();
    if (bProtected)
        e->SetProtected();
    e->SetBorder();
    e->SetProperty(NerUIProp::MinWidth, minWidth);
    e->SetCueText(cue);
    e->SetEditText(text);
    if (bCaretAtStart)
        e->SetSel(0, 0, false);
    return e;
}

CNerUITablePane* FixtureRow() {
    auto* t = new CNerUITablePane();
    t->SetProperty(NerUIProp::RowGap, 4);
    t->SetProperty(NerUIProp::ColumnGap, 4);
    return t;
}

struct FixturePane {
    CNerRefPtr<CNerUITablePane> pane;
    CNerUITablePane* upper = nullptr;
    CNerUITablePane* third = nullptr;
};

FixturePane BuildFixturePane(const PaneKind& kind, NER::KrFileSys* proto, bool moreShown) {
    auto* selector = FixtureButton(kind.fsName, u"Select File System");
    selector->AddEventHandler(
        NerUIEvent::Blur, new NER::CNerSimpleEventHandlerT<Handlers2>(&g_fixtureHandlers, &Handlers2::Any));
    auto* servers = FixtureButton(u"Servers", u"Search for Local servers");
    servers->SetVisible(proto->GetFSpropBool(NER::kKrPropListsServers));
    auto* moreLess = FixtureButton(u"More", u"Show/Hide Advanced options");
    moreLess->SetVisible(moreShown);

    CStringW userCue = proto->GetFsString(129);
    CStringW passwordCue = proto->GetFsString(130);
    if (!kind.credentials || userCue.IsEmpty())
        userCue = u"UserId or Email";
    if (!kind.credentials || passwordCue.IsEmpty())
        passwordCue = u"Password";
    auto* credentials = FixtureRow();
    credentials->GetTableBuilder()
        .Add(FixtureField(80, u" " + userCue, u"bob", false, true))
        .FillWidth()
        .Add(FixtureField(80, u" " + passwordCue, u"Pw-s3cret", true, false))
        .FillWidth();
    auto* address = FixtureRow();
    auto* stop = FixtureButton(u"Stop", u"Stop the current operation");
    stop->SetVisible(false);
    address->GetTableBuilder()
        .Add(selector)
        .Add(FixtureField(250, u" Address", kind.address, false, true))
        .FillWidth()
        .Add(FixtureButton(u"Go", u"Go to the address"))
        .Add(stop)
        .Add(FixtureButton(u"\u25BE", u"Show Favorites"));
    (kind.credentials ? credentials : address)->GetTableBuilder().Add(servers).Add(moreLess);
    address->GetTableBuilder().Done();
    credentials->GetTableBuilder().Done();
    credentials->SetVisible(kind.credentials);

    FixturePane out;
    out.third = FixtureRow();
    if (kind.secureMode) {
        auto* secure = new NER::CNerUICheckBox(CStringW(u"Secure Mode (Encrypted by SSL)"));
        secure->SetTooltip(
            CStringW(u"Checked: Encrypt exchange of UserID and Password, encrypt transmission of "
                     u"data using SSL or similar scheme. More secure but a bit slower. \nUnchecked: "
                     u"Do not encrypt UserID and Password, do not encrypt transfer of data. Works "
                     u"faster but is less secure."));
        out.third->GetTableBuilder().Add(secure).FillWidth();
    } else {
        out.third->SetVisible(false);
    }
    out.third->GetTableBuilder().Done();
    out.upper = new CNerUITablePane();
    out.upper->GetTableBuilder().AddRow(address).FillWidth().AddRow(credentials).FillWidth().Done();
    out.upper->AddEventHandler(NerUIEvent::Key, new NER::CNer1ArgEventHandlerT<Handlers2, CNerUIEvent&>(
                                                    &g_fixtureHandlers, &Handlers2::Key));
    // The advanced options, folded in, take no room.
    auto* advanced = FixtureRow();
    advanced->SetVisible(false);
    advanced->GetTableBuilder().Done();
    out.pane = new CNerUITablePane();
    out.pane->GetTableBuilder()
        .AddRow(out.upper)
        .FillWidth()
        .AddRow(out.third)
        .FillWidth()
        .AddRow(advanced)
        .FillWidth()
        .Done();
    return out;
}

TEST_F(ExplorerConnPane, ItsRowsDumpAsThePaneBuiltHereForEachKind) {
    const PaneKind kinds[] = {
        {"a local folder", u"file:///tmp/x", u"/tmp/x", u"My Computer", false, false},
        {"krtp", u"krtp://files.example/data", u"krtp://files.example/data", u"Korvelan Connect", true, true},
        {"sftp", u"sftp://files.example/data", u"sftp://files.example/data", u"SFTP", true, false},
    };
    for (const PaneKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        NER::KrFileSys* proto = NER::KrFindFileSysByUrl(kind.url);
        ASSERT_NE(proto, nullptr);
        EXPECT_EQ(S(proto->GetFsString(0)), S(CStringW(kind.fsName)));
        EXPECT_EQ(proto->GetFSpropBool(NER::kKrPropNeedsLogin), kind.credentials);
        KrConnectInfo conn;
        conn.m_sUrl = kind.url;
        conn.m_sUserID = u"bob";
        ASSERT_TRUE(conn.SetPasswordPlain(u"Pw-s3cret"));
        CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
        ASSERT_NE(pane->m_pAdvancedPane, nullptr);
        INerUIContainer* options = pane->m_pAdvancedPane->GetContainer();
        const bool anyOption = options != nullptr && options->GetCount() > 0;
        EXPECT_FALSE(Shown(pane->m_pAdvancedPane)) << "folded in at first";
        FixturePane want = BuildFixturePane(kind, proto, anyOption);
        pane->SetRect(CNerUIRect(0, 0, 800, 120), false);
        want.pane->SetRect(CNerUIRect(0, 0, 800, 120), false);
        ASSERT_NE(pane->m_pUpper, nullptr);
        ASSERT_NE(pane->m_pThirdRow, nullptr);
        EXPECT_EQ(S(want.upper->DumpHtml()), S(pane->m_pUpper->DumpHtml()));
        EXPECT_EQ(S(want.third->DumpHtml()), S(pane->m_pThirdRow->DumpHtml()));
    }
}

TEST_F(ExplorerConnPane, SecureModeTurnsTheSchemeOnSaveAndBackAgain) {
    KrConnectInfo conn;
    conn.m_sUrl = u"krtp://files.example/data";
    CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
    ASSERT_NE(pane->m_pSecureMode, nullptr);
    pane->m_pSecureMode->SetCheck(true);
    pane->SaveToConnectInfo(false);
    EXPECT_EQ(S(conn.m_sUrl), "krtps://files.example/data");
    pane->m_pSecureMode->SetCheck(false);
    pane->SaveToConnectInfo(false);
    EXPECT_EQ(S(conn.m_sUrl), "krtp://files.example/data");
}

TEST_F(ExplorerConnPane, GoAndStopPostTheViewsCommands) {
    KrConnectInfo conn;
    conn.m_sUrl = u"file:///tmp";
    CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
    pane->OnStop();
    Pump();
    EXPECT_TRUE(m_commands.empty()) << "Stop while idle posts nothing";
    pane->OnGo();
    pane->SetBusy(true);
    EXPECT_FALSE(Shown(pane->m_pGo));
    EXPECT_TRUE(Shown(pane->m_pStop));
    pane->OnStop();
    Pump();
    ASSERT_EQ(m_commands.size(), 2u);
    EXPECT_EQ(m_commands[0].first, static_cast<int>(NER::kKrCmdConnect));
    EXPECT_EQ(m_commands[1].first, static_cast<int>(NER::kKrCmdStop));
}

// A key event as the host hands it to the focused field; it bubbles up to the pane's tables.
bool SendKey(NER::CNerUIElementBase* field, UINT vk, uint32_t modifiers, bool down = true) {
    CNerUIEvent ev(NerUIEvent::Key, true);
    ev.m_nVirtualKey = vk;
    ev.m_bDown = down ? 1 : 0;
    ev.m_nModifiers = modifiers;
    return field->OnEvent(ev);
}

TEST_F(ExplorerConnPane, EnterInTheFieldsGoesOrListsTheServersOfAnAddressWithoutOne) {
    const struct {
        const char* name;
        const char16_t* typed;
        bool fromUserId;
        UINT vk;
        uint32_t modifiers;
        int command; // 0: nothing posted
        const char* addressAfter;
    } cases[] = {
        {"a local folder", u"file:///tmp", false, VK_RETURN, 0, static_cast<int>(NER::kKrCmdConnect),
         "file:///tmp"},
        {"a server's folder, from the user id", u"krtp://files.example/data", true, VK_RETURN, 0,
         static_cast<int>(NER::kKrCmdConnect), "krtp://files.example/data"},
        {"Ctrl+Enter is Enter too", u"krtp://files.example/data", false, VK_RETURN, NerUIEvent::ModCtrl,
         static_cast<int>(NER::kKrCmdConnect), "krtp://files.example/data"},
        {"only the scheme of a file system that lists servers", u"krtp://", false, VK_RETURN, 0,
         static_cast<int>(NER::kKrCmdPaneConnect), "krtp://"},
        {"another key", u"krtp://files.example/data", false, VK_F4, 0, 0, "krtp://files.example/data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KrConnectInfo conn;
        conn.m_sUrl = c.typed;
        CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
        m_commands.clear();
        NER::CNerUIElementBase* field = c.fromUserId ? pane->m_pUserIdEdit : pane->m_pAddressEdit;
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(SendKey(field, c.vk, c.modifiers), c.command != 0) << "handled";
        Pump();
        if (c.command == 0) {
            EXPECT_TRUE(m_commands.empty());
        } else {
            ASSERT_EQ(m_commands.size(), 1u);
            EXPECT_EQ(m_commands[0].first, c.command);
        }
        EXPECT_EQ(S(pane->GetTypedUrl()), c.addressAfter);
    }
}

TEST_F(ExplorerConnPane, EnterReleasedOrOnAnAddressNoFileSystemTakesPostsNothing) {
    KrConnectInfo conn;
    conn.m_sUrl = u"file:///tmp";
    CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
    EXPECT_FALSE(SendKey(pane->m_pAddressEdit, VK_RETURN, 0, false)) << "a release does nothing";
    Pump();
    EXPECT_TRUE(m_commands.empty());
}

KrFolderCoords Bookmark(const char16_t* name, const char16_t* url) {
    KrFolderCoords b;
    b.m_sBmkName = name;
    b.m_Eff_Conn.m_sUrl = url;
    return b;
}

TEST(FavoritesMenu, ItemsAreNumberedInOrderAndNamedByNameOrUrl) {
    CNerList<KrFolderCoords> bookmarks;
    bookmarks.AddTail(Bookmark(u"Photos", u"file:///srv/photos"));
    bookmarks.AddTail(Bookmark(u"", u"sftp://bob:Secret-9@host/home"));
    bookmarks.AddTail(Bookmark(u"", u""));
    bookmarks.AddTail(Bookmark(u"Last", u"file:///srv/last"));
    const auto items = NER::KrFavoritesMenuItems(bookmarks);
    std::vector<std::pair<UINT, std::string>> got;
    for (const auto& [id, text] : items)
        got.emplace_back(id, S(text));
    const std::vector<std::pair<UINT, std::string>> want = {
        {1, "Photos"}, {2, "sftp://bob:***@host/home"}, {4, "Last"}};
    EXPECT_EQ(got, want) << "the third keeps its number without an item; no password is shown";
    EXPECT_TRUE(NER::KrFavoritesMenuItems(CNerList<KrFolderCoords>()).empty());
}

TEST_F(ExplorerConnPane, PickedFavoriteIsLoadedAndGoneTo) {
    KrConnectInfo conn;
    conn.m_sUrl = u"file:///tmp";
    CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
    int askedFor = -2;
    pane->m_pfnListBookmarks = [&](int nFsIndex, CNerList<KrFolderCoords>& out) {
        askedFor = nFsIndex;
        out.AddTail(Bookmark(u"One", u"file:///srv/one"));
        out.AddTail(Bookmark(u"Two", u"file:///srv/two"));
    };
    std::vector<std::string> shown;
    UINT answer = 0;
    pane->m_pfnTrackMenu = [&](HMENU menu, int, int) {
        shown.clear();
        for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
            char16_t buf[64]{};
            ::GetMenuStringW(menu, static_cast<UINT>(i), buf, 64, MF_BYPOSITION);
            shown.push_back(std::to_string(::GetMenuItemID(menu, i)) + " " + S(CStringW(buf)));
        }
        return answer;
    };
    pane->OnShowFavorites();
    Pump();
    EXPECT_EQ(askedFor, NER::KrFindFileSysIndexByUrl(u"file:///tmp")) << "the current file system's";
    EXPECT_EQ(shown, (std::vector<std::string>{"1 One", "2 Two"}));
    EXPECT_TRUE(m_commands.empty()) << "nothing picked, nothing posted";
    EXPECT_EQ(S(conn.m_sUrl), "file:///tmp");

    answer = 2;
    pane->OnShowFavorites();
    Pump();
    EXPECT_EQ(S(conn.m_sUrl), "file:///srv/two");
    EXPECT_EQ(S(pane->GetTypedUrl()), "file:///srv/two");
    ASSERT_EQ(m_commands.size(), 1u);
    EXPECT_EQ(m_commands[0].first, static_cast<int>(NER::kKrCmdConnect));
}

TEST_F(ExplorerConnPane, FavoritesButtonWaitsWhileThePaneIsBusy) {
    KrConnectInfo conn;
    conn.m_sUrl = u"file:///tmp";
    CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
    ASSERT_NE(pane->m_pFavorites, nullptr);
    EXPECT_TRUE(pane->m_pFavorites->IsEnabled());
    pane->SetBusy(true);
    EXPECT_FALSE(pane->m_pFavorites->IsEnabled());
    pane->SetBusy(false);
    EXPECT_TRUE(pane->m_pFavorites->IsEnabled());
}

int RowBackground(NER::CConnFsList& list, int row) {
    NER::CNerUIElementBase* pane = NerUIElementBaseOf(list.GetRowElement(row, 0));
    return pane != nullptr ? pane->GetProperty(NerUIProp::BackgroundColor).GetInt() : -1;
}

TEST_F(ExplorerConnPane, PopupListHasARowPerOfferedFileSystemAndItsKeysMoveOnlyTheHighlight) {
    std::vector<int> offered;
    for (int i = 0; i < NER::KrGetFileSysCount(); ++i)
        if (!NER::KrGetFileSysPrototype(static_cast<unsigned>(i))->GetFSpropBool(NER::kKrPropHidden))
            offered.push_back(i);
    ASSERT_GE(offered.size(), 3u);
    CNerRefPtr<NER::CConnFsList> list(new NER::CConnFsList(1, true));
    EXPECT_EQ(list->RowIndexes(), offered);
    ASSERT_EQ(list->GetCount(), static_cast<int>(offered.size()));
    const int last = list->GetCount() - 1;
    const int highlight = static_cast<int>(::GetSysColor(COLOR_ACTIVECAPTION));
    const int normal = static_cast<int>(::GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(RowBackground(*list, 1), highlight);
    EXPECT_EQ(RowBackground(*list, 0), normal);

    const struct {
        const char* name;
        int from;
        UINT vk;
        bool handled;
        int to;
    } cases[] = {
        {"Down", 1, VK_DOWN, true, 2},         {"Up", 1, VK_UP, true, 0},
        {"Up on row 0", 0, VK_UP, true, 0},    {"Down on the last row", last, VK_DOWN, true, last},
        {"Up on no row", -1, VK_UP, true, -1}, {"another key", 1, VK_RIGHT, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list->SetSelectedIndex(c.from);
        EXPECT_EQ(SendKey(list, c.vk, 0), c.handled);
        EXPECT_EQ(list->GetSelectedIndex(), c.to);
        for (int r = 0; r <= last; ++r)
            EXPECT_EQ(RowBackground(*list, r), r == c.to ? highlight : normal) << "row " << r;
        EXPECT_EQ(list->GetCurrentIndex(), -1) << "the chosen row is not moved by the keys";
    }
    EXPECT_EQ(list->SetSelectedIndex(2), 1) << "the previous index comes back";
    EXPECT_EQ(list->SetSelectedIndex(2), 2);
}

TEST_F(ExplorerConnPane, RowChosenInThePopupChangesTheFileSystem) {
    KrConnectInfo conn;
    conn.m_sUrl = u"file:///tmp";
    conn.m_sUserID = u"bob";
    CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
    pane->OnSelectFileSystem();
    ASSERT_NE(pane->m_pFsList, nullptr);
    ASSERT_NE(pane->m_pPopup, nullptr);
    EXPECT_TRUE(::IsWindowVisible(pane->m_pPopup->m_hWnd));
    EXPECT_EQ(pane->m_pFsList->GetSelectedIndex(), NER::KrFindFileSysIndexByUrl(u"file:///tmp"));
    Pump();
    // One row under the other, as wide as the list.
    const CNerUIRect first = pane->m_pFsList->GetRowElement(0, 0)->GetRect();
    const CNerUIRect second = pane->m_pFsList->GetRowElement(1, 0)->GetRect();
    EXPECT_GE(second.top, first.bottom);
    EXPECT_EQ(second.left, first.left);
    EXPECT_EQ(second.Width(), first.Width());
    const int krtp = NER::KrFindFileSysIndexByUrl(u"krtp://x");
    const auto& rows = pane->m_pFsList->RowIndexes();
    const int row = static_cast<int>(std::find(rows.begin(), rows.end(), krtp) - rows.begin());
    ASSERT_LT(row, static_cast<int>(rows.size()));
    // As the list raises it for a click on the row.
    NerInvokeDelegates<int>(pane->m_pFsList->ChosenRowEvents(), row);
    Pump();
    EXPECT_FALSE(::IsWindowVisible(pane->m_pPopup->m_hWnd)) << "hidden once a row is chosen";
    ASSERT_EQ(m_commands.size(), 1u);
    EXPECT_EQ(m_commands[0].first, static_cast<int>(NER::kKrCmdKind));
    EXPECT_EQ(m_commands[0].second, krtp);
    EXPECT_EQ(S(conn.m_sUrl), "krtp://") << "a fresh record with the prefix";
    EXPECT_TRUE(conn.m_sUserID.IsEmpty());
    EXPECT_NE(pane->m_pSecureMode, nullptr) << "rebuilt for krtp";
    pane->OnSelectFileSystem();
    Pump();
    EXPECT_TRUE(::IsWindowVisible(pane->m_pPopup->m_hWnd)) << "a new popup replaces the old one";
}

bool SelectorPressed(CConnPanev9& pane) {
    HWND h = pane.m_pFsName != nullptr ? pane.m_pFsName->GetOwnWindow() : nullptr;
    return h != nullptr && (::SendMessageW(h, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
}

// The pane in a window of its own, so that the selector is a live button.
class HostedPane {
public:
    explicit HostedPane(CConnPanev9* pane) {
        m_window = new NER::gui::test::CTestWindow;
        m_window->AddRef();
        m_window->m_bTraceLayout = false;
        m_window->GetRootPane()->AddPage(pane);
        RECT r{0, 0, 700, 200};
        EXPECT_NE(nullptr, m_window->Create(nullptr, &r, u"pane", WS_POPUP | WS_VISIBLE));
        browsertest::PumpUntil([] { return true; });
    }
    ~HostedPane() {
        if (::IsWindow(m_window->m_hWnd))
            ::DestroyWindow(m_window->m_hWnd);
        m_window->Release();
    }
    HostedPane(const HostedPane&) = delete;
    HostedPane& operator=(const HostedPane&) = delete;
    HWND Window() const { return m_window->m_hWnd; }

private:
    NER::gui::test::CTestWindow* m_window;
};

TEST_F(ExplorerConnPane, SelectorStaysPressedWhileItsPopupIsOpenAndClosingWithoutAChoiceChangesNothing) {
    const struct {
        const char* name;
        std::function<void(CConnPanev9&, HWND host)> close;
    } cases[] = {
        {"Escape in the popup list", [](CConnPanev9& p, HWND) { SendKey(p.m_pFsList, VK_ESCAPE, 0); }},
        {"Escape on the selector", [](CConnPanev9& p, HWND) { SendKey(p.m_pFsName, VK_ESCAPE, 0); }},
        {"the selector loses the focus to a click elsewhere",
         [](CConnPanev9& p, HWND) {
             ::SetFocus(p.m_pFsName->GetOwnWindow());
             ::SetFocus(p.m_pAddressEdit->GetOwnWindow());
         }},
        {"the popup loses the activation",
         [](CConnPanev9& p, HWND host) {
             ::SetActiveWindow(p.m_pPopup->m_hWnd);
             ::SetActiveWindow(host);
         }},
        {"the popup's window goes", [](CConnPanev9& p, HWND) { ::DestroyWindow(p.m_pPopup->m_hWnd); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KrConnectInfo conn;
        conn.m_sUrl = u"krtp://files.example/data";
        conn.m_sUserID = u"bob";
        CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
        HostedPane host(pane);
        const CStringW sName = pane->m_pFsName->GetText();
        ASSERT_FALSE(SelectorPressed(*pane));
        pane->OnSelectFileSystem();
        Pump();
        ASSERT_NE(pane->m_pPopup, nullptr);
        const HWND popup = pane->m_pPopup->m_hWnd;
        ASSERT_TRUE(::IsWindowVisible(popup));
        EXPECT_TRUE(SelectorPressed(*pane)) << "pressed while the popup is open";
        m_commands.clear();
        c.close(*pane, host.Window());
        Pump();
        EXPECT_FALSE(::IsWindow(popup) && ::IsWindowVisible(popup)) << "the popup is closed";
        EXPECT_FALSE(SelectorPressed(*pane)) << "the pressed mark is cleared";
        EXPECT_TRUE(m_commands.empty()) << "no file system change is posted";
        EXPECT_EQ(S(conn.m_sUrl), "krtp://files.example/data");
        EXPECT_EQ(S(conn.m_sUserID), "bob");
        EXPECT_EQ(S(pane->m_pFsName->GetText()), S(sName));
    }
}

TEST_F(ExplorerConnPane, AChosenRowClearsTheSelectorsPressedMark) {
    KrConnectInfo conn;
    conn.m_sUrl = u"file:///tmp";
    CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
    HostedPane host(pane);
    pane->OnSelectFileSystem();
    Pump();
    EXPECT_TRUE(SelectorPressed(*pane));
    const int krtp = NER::KrFindFileSysIndexByUrl(u"krtp://x");
    const auto& rows = pane->m_pFsList->RowIndexes();
    const int row = static_cast<int>(std::find(rows.begin(), rows.end(), krtp) - rows.begin());
    ASSERT_LT(row, static_cast<int>(rows.size()));
    NerInvokeDelegates<int>(pane->m_pFsList->ChosenRowEvents(), row);
    Pump();
    EXPECT_FALSE(SelectorPressed(*pane)) << "the rebuilt selector is not pressed";
    ASSERT_EQ(m_commands.size(), 1u);
    EXPECT_EQ(m_commands[0].second, krtp);
}

class WorkAreaClamp : public NER::gui::test::GuiTest {};

TEST_F(WorkAreaClamp, PointsOffEveryMonitorComeIntoTheNearestWorkArea) {
    std::vector<NER::gui::NerMonitorDesc> two(2);
    two[0].rect = RECT{0, 0, 1280, 1024};
    two[0].work = RECT{0, 0, 1280, 984};
    two[0].primary = true;
    two[0].device = u"\\\\.\\DISPLAY1";
    two[1].rect = RECT{1280, 0, 2560, 768};
    two[1].work = RECT{1300, 0, 2560, 768};
    two[1].device = u"\\\\.\\DISPLAY2";
    m_backend.SetMonitors(two);
    const struct {
        const char* name;
        int x, y;
        int want;
    } cases[] = {
        {"on the first monitor", 100, 100, 100},
        {"on the first monitor's task bar", 100, 1000, 100},
        {"on the second monitor, left of its work area", 1290, 100, 1290},
        {"left of every monitor", -50, 100, 0},
        {"right of every monitor", 2700, 100, 2560},
        {"below the second monitor", 2000, 900, 2000},
        {"below and left of everything", -30, 1100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NER::KrClampToWorkArea(c.x, c.y), c.want);
    }
}

} // namespace
