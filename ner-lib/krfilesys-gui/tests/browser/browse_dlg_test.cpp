// The browse dialog's core on the headless backend over a local tree, a private profile and a
// test account store: the page and button states as a table, the caller's contract of the modal
// run (Cancel and Escape, OK with the location, the selection and the locality, the size read
// back in 96-DPI units whatever the result), the progress sink with its levels and the text
// that a failed post would leave behind, the marker, the icons and the title without a
// password.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys-gui/browser/fs-browse-conn-pane.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browse_dlg_pages_support.h"
#include "krfilesys-gui/tests/browser/leak_checks.h"
#include "krfilesys/core/KrUrl.h"
#include "windows-gui/tests/ui-dump/dump_golden_support.h"

namespace browsertest {
namespace {

class BrowseDlg : public BrowseDlgPages {
public:
    void SetUp() override {
        BrowseDlgPages::SetUp();
        for (const char* folder : {"a", "a/inner", "b", "c"})
            std::filesystem::create_directories(m_tree.Path(folder));
        testutil::WriteAll(m_tree.Path("f.txt"), "data");
    }
    CStringW TreeUrl() { return NER::KrPathToUrl(m_tree.W()); }
    HWND TreeWnd() { return m_dlg->m_tree.GetTreeCtrl(); }
    // The item of the local tree: the view lists the computer and expands down to it.
    HTREEITEM Root() { return m_dlg->FindTreeItemByUrl(TreeUrl()); }
    // The tree's folders are listed.
    bool Listed() { return Idle() && Root() != nullptr && Child(Root(), u"a") != nullptr; }
    HTREEITEM Child(HTREEITEM parent, const char16_t* name) {
        return m_dlg->m_tree.FindChildItem(parent, name, true);
    }
    void Select(HTREEITEM ht) {
        ASSERT_NE(nullptr, ht) << testing::PrintToString(Tree());
        SendMessageW(TreeWnd(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(ht));
        Pump();
    }

    // The shown tool-row buttons and OK, and those of them that can be clicked, by name.
    std::string States() {
        struct Named {
            const char* name;
            CNerUIElementBase* element;
        };
        const Named all[] = {
            {"Kind", m_dlg->m_pKindButton},       {"Accounts", m_dlg->m_pAccountsButton},
            {"Folders", m_dlg->m_pFoldersButton}, {"Checks", m_dlg->m_pCheckColumn},
            {"New", m_dlg->m_pNewAccountButton},  {"Delete", m_dlg->m_pDeleteButton},
            {"Rename", m_dlg->m_pRenameButton},   {"NewFolder", m_dlg->m_pNewFolderButton},
            {"Go", m_dlg->m_pGoButton},           {"Stop", m_dlg->m_pStopButton},
            {"More", m_dlg->m_pMoreButton},       {"OK", m_dlg->m_pOkButton},
        };
        std::string shown, enabled;
        for (const Named& n : all) {
            if (!n.element->IsVisible())
                continue;
            shown += std::string(shown.empty() ? "" : " ") + n.name;
            if (n.element->IsEnabled())
                enabled += std::string(enabled.empty() ? "" : " ") + n.name;
        }
        return std::string("top=") + (m_dlg->m_pTopArea->IsVisible() ? "shown" : "hidden") +
               " page=" + std::to_string(m_dlg->GetShownPage()) +
               " mode=" + std::to_string(m_dlg->m_pConnPane->m_nMode) + " shown=[" + shown + "] enabled=[" +
               enabled + "]";
    }

    // A modal run over the owner whose steps (run at the run's idles until each says it is
    // done, under one deadline) drive the dialog; the run's end code.
    INT_PTR RunModal(std::vector<std::function<bool(HWND)>> steps) {
        size_t next = 0;
        m_script.steps.clear();
        m_script.next = 0;
        m_script.ignore = nullptr;
        // The script's one entry runs at every idle until the deadline: a step that is not done
        // yet (a listing on a loaded machine) runs again at the next, after letting the dialog's
        // task thread have the processor. A count of idles ran out before a slow listing ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        m_script.steps.push_back([this, &steps, &next, deadline](HWND modal) {
            if (next < steps.size() && steps[next](modal))
                ++next;
            else if (next < steps.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (std::chrono::steady_clock::now() < deadline)
                --m_script.next;
        });
        const INT_PTR r = m_dlg->DoModal(m_owner);
        m_script.ignore = m_owner;
        EXPECT_EQ(next, steps.size()) << "every step ran";
        return r;
    }
    // Makes the dialog for the left side at the location without opening it.
    void Make(const CStringW& sUrl, int nWidth = 640, int nHeight = 480) {
        m_dlg = new CBrowseFsDlg10();
        m_dlg->AddRef();
        m_dlg->SetResourceManager(m_res);
        m_dlg->m_nSide = 0;
        m_dlg->m_nPosX = m_dlg->m_nPosY = -1;
        m_dlg->m_nWidth = nWidth;
        m_dlg->m_nHeight = nHeight;
        m_dlg->m_sTitle = u"Left Folder";
        m_dlg->m_sProfileFolder = m_profile.W();
        m_dlg->m_CurConn.m_Eff_Conn.m_sUrl = sUrl;
    }
    bool Idle() { return !m_dlg->IsBusy(); }

    // The caret's item as the window shows it.
    struct CaretSeen {
        std::string name = "(none)";
        bool folder = false;
        bool red = false; // with the note of an error (a missing item)
    };
    // Runs the dialog until an item of the name is listed, takes the caret's item, and ends the
    // dialog with OK (its items go with its window).
    CaretSeen OkOnceShown(const char* shown) {
        auto listed = [this, shown] {
            for (const std::string& line : Tree())
                if (line.find_first_not_of(' ') != std::string::npos &&
                    line.substr(line.find_first_not_of(' ')) == shown)
                    return true;
            return false;
        };
        CaretSeen seen;
        const INT_PTR r = RunModal({[this, &listed](HWND) { return Idle() && listed(); },
                                    [this, &seen](HWND) {
                                        const auto ht = reinterpret_cast<HTREEITEM>(
                                            SendMessageW(TreeWnd(), TVM_GETNEXTITEM, TVGN_CARET, 0));
                                        CStringW name;
                                        if (ht != nullptr && m_dlg->m_tree.GetItemName(ht, name))
                                            seen.name = S(name);
                                        seen.folder = ht != nullptr && m_dlg->m_tree.IsFolderItem(ht);
                                        seen.red = ht != nullptr && m_dlg->m_tree.HasErrorNote(ht);
                                        return true;
                                    },
                                    [](HWND dlg) {
                                        SendMessageW(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
                                        return true;
                                    }});
        EXPECT_EQ(r, IDOK);
        return seen;
    }
};

// --- the page and button states ----------------------------------------------------------------

TEST_F(BrowseDlg, ThePagesAndTheBusyStateDecideTheButtonsAndThePane) {
    struct Case {
        const char* name;
        std::function<void(BrowseDlg&)> arrange;
        const char* want;
    };
    const Case cases[] = {
        {"opened on no location: the kinds and OK/Cancel only", [](BrowseDlg& t) { t.Open(); },
         "top=hidden page=0 mode=0 shown=[Kind Accounts Folders OK] enabled=[Kind]"},
        {"the kinds page after the folders: the reached Folders, OK for the location",
         [](BrowseDlg& t) {
             t.Open(t.TreeUrl());
             ASSERT_TRUE(t.WaitIdle());
             t.m_dlg->OnKindButton();
         },
         "top=shown page=0 mode=0 shown=[Kind Folders OK] enabled=[Kind Folders OK]"},
        {"a kind with accounts, none kept: no location yet",
         [](BrowseDlg& t) {
             t.Open();
             t.ChooseKind(u"acct://");
         },
         "top=shown page=1 mode=1 shown=[Kind Accounts Folders New Delete Rename Go OK] "
         "enabled=[Kind Accounts New Go]"},
        {"an account picked: its commands and OK",
         [](BrowseDlg& t) {
             t.AddAccount(u"acct://host", u"ann", u"Ann");
             t.Open();
             t.ChooseKind(u"acct://");
             CAccountRecord record;
             record.m_conn.m_sUrl = u"acct://host";
             record.m_conn.m_sUserID = u"ann";
             record.m_conn.m_sAcctName = u"Ann";
             t.m_dlg->OnAccountChosen(record, false);
         },
         "top=shown page=1 mode=1 shown=[Kind Accounts Folders New Delete Rename Go OK] "
         "enabled=[Kind Accounts New Delete Rename Go OK]"},
        {"the local folders, a folder chosen",
         [](BrowseDlg& t) {
             t.Open(t.TreeUrl());
             ASSERT_TRUE(PumpUntil([&t] { return t.Listed(); }));
             t.Select(t.Child(t.Root(), u"a"));
         },
         "top=shown page=2 mode=2 shown=[Kind Folders NewFolder Go OK] enabled=[Kind Folders NewFolder Go "
         "OK]"},
        {"the local folders with several folders allowed: the check boxes",
         [](BrowseDlg& t) {
             t.Make(t.TreeUrl());
             t.m_dlg->m_bAllowMultiSel = true;
             t.m_hWnd = t.m_dlg->CreateModeless(t.m_owner);
             ASSERT_TRUE(PumpUntil([&t] { return t.Listed(); }));
             t.Select(t.Child(t.Root(), u"b"));
         },
         "top=shown page=2 mode=2 shown=[Kind Folders Checks NewFolder Go OK] "
         "enabled=[Kind Folders Checks NewFolder Go OK]"},
        {"the folders while a connect runs: only Stop",
         [](BrowseDlg& t) {
             ScriptedStoreRef()->connectWaitsForStop = true;
             t.Open(u"acct://host/top");
             ASSERT_TRUE(PumpUntil([] { return ScriptedStoreRef()->connectWaiting.load(); }));
         },
         "top=shown page=2 mode=2 shown=[Kind Accounts Folders NewFolder Stop OK] enabled=[Stop]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        ASSERT_NE(nullptr, m_dlg);
        EXPECT_EQ(States(), c.want);
        if (m_dlg->IsBusy()) {
            m_dlg->OnStopButton();
            ASSERT_TRUE(WaitIdle());
            EXPECT_TRUE(m_dlg->m_pGoButton->IsVisible()) << "Go is back once the task ended";
            EXPECT_FALSE(m_dlg->m_pStopButton->IsVisible());
        }
        ScriptedStoreRef()->connectWaitsForStop = false;
        Close();
        NER::KrAccounts().Clear();
    }
}

TEST_F(BrowseDlg, ThePageButtonsAndMoreSwitchOnlyWhatTheyMay) {
    Open(TreeUrl());
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageFolders);
    // Folders pressed: a second click changes nothing; the kinds page keeps the reached pages.
    EXPECT_TRUE(m_dlg->OnFoldersButton());
    EXPECT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageFolders);
    EXPECT_TRUE(m_dlg->OnKindButton());
    EXPECT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageKinds);
    EXPECT_TRUE(m_dlg->m_pKindButton->IsPressed());
    EXPECT_FALSE(m_dlg->m_pFoldersButton->IsPressed());
    EXPECT_TRUE(m_dlg->OnFoldersButton());
    EXPECT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageFolders);
    ASSERT_TRUE(WaitIdle());

    // A disabled page button does nothing.
    m_dlg->m_pKindButton->SetEnabled(false);
    EXPECT_TRUE(m_dlg->OnKindButton());
    EXPECT_EQ(m_dlg->GetShownPage(), NER::kKrBrowsePageFolders);

    // More flips its pressed look and its label, and the pane's options with it.
    const bool before = m_dlg->m_pConnPane->m_bShowAdvanced;
    EXPECT_TRUE(m_dlg->OnMoreButton());
    EXPECT_TRUE(m_dlg->m_pMoreButton->IsPressed());
    EXPECT_EQ(S(m_dlg->m_pMoreText->GetText()), "Less");
    EXPECT_NE(m_dlg->m_pConnPane->m_bShowAdvanced, before);
    EXPECT_TRUE(m_dlg->OnMoreButton());
    EXPECT_FALSE(m_dlg->m_pMoreButton->IsPressed());
    EXPECT_EQ(S(m_dlg->m_pMoreText->GetText()), "More");
    EXPECT_EQ(m_dlg->m_pConnPane->m_bShowAdvanced, before);
}

TEST_F(BrowseDlg, TheFoldersPageOfTheFixtureTreeDumpsAsItsGoldenFile) {
    Open(TreeUrl());
    ASSERT_TRUE(PumpUntil([this] { return Listed(); }));
    HTREEITEM a = Child(Root(), u"a");
    Select(a);
    SendMessageW(TreeWnd(), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
    ASSERT_TRUE(PumpUntil([&] { return Idle() && Child(a, u"inner") != nullptr; }));
    m_backend.AdvanceClock(1000);
    Pump();
    // The fixture's folders below its root, files left out as the page asks.
    std::vector<std::string> below;
    for (HTREEITEM ht = m_dlg->m_tree.GetTreeCtrl().GetChildItem(Root()); ht != nullptr;
         ht = m_dlg->m_tree.GetTreeCtrl().GetNextSiblingItem(ht)) {
        CStringW name;
        m_dlg->m_tree.GetItemName(ht, name);
        below.push_back(S(name));
    }
    EXPECT_EQ(below, (std::vector<std::string>{"a", "b", "c"}));
    // The page's elements: the tool row, the connection row with its marker, the tree, OK and
    // Cancel; the fixture's folder stands as <tree>, each picture's handle as "hIcon=".
    std::string dump = S(m_dlg->m_pRootPane->DumpHtml());
    static const std::regex icon("hIcon=[0-9A-Fa-f]+");
    dump = std::regex_replace(dump, icon, "hIcon=");
    // The measures and the face follow the fonts and languages the process met before; the
    // screenshots hold them.
    static const std::regex measure(
        "<tr><td>(X|Y|Width|Height|MIN Width|MIN Height|PREF Width|PREF Height)='-?[0-9]+'</td></tr>");
    dump = std::regex_replace(dump, measure, "");
    static const std::regex fontName("FontName\\(23\\)=string:[^;']*");
    dump = std::regex_replace(dump, fontName, "FontName(23)=string:*");
    static const std::regex sized("((Min|Preferred)(Width|Height)\\([0-9]+\\))=int:-?[0-9]+");
    dump = std::regex_replace(dump, sized, "$1=int:*");
    for (size_t at = dump.find(m_tree.Path()); at != std::string::npos; at = dump.find(m_tree.Path()))
        dump.replace(at, m_tree.Path().size(), "<tree>");
    // The pictures are read from the checkout, wherever it was cloned.
    const std::string source = KR_SOURCE_ROOT;
    for (size_t at = dump.find(source); at != std::string::npos; at = dump.find(source))
        dump.replace(at, source.size(), "<source>");
    NER::gui::test::ExpectGoldenWindowDump("ner-lib/krfilesys-gui/tests/browser/data",
                                           "browse-dlg-folders-page.html", dump);
}

// --- the caller's contract ----------------------------------------------------------------------

TEST_F(BrowseDlg, CancelAndTheCloseBoxEndTheRunWithCancelAndGiveNothingBack) {
    struct Case {
        const char* name;
        std::function<void(HWND)> end;
    };
    const Case cases[] = {
        {"the Cancel button", [](HWND dlg) { SendMessageW(GetDlgItem(dlg, IDCANCEL), BM_CLICK, 0, 0); }},
        {"the window's close box", [](HWND dlg) { PostMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(TreeUrl());
        const INT_PTR r = RunModal({[this](HWND) { return Listed(); },
                                    [this](HWND) {
                                        Select(Child(Root(), u"a"));
                                        return true;
                                    },
                                    [&c](HWND dlg) {
                                        c.end(dlg);
                                        return true;
                                    }});
        EXPECT_EQ(r, IDCANCEL);
        EXPECT_EQ(m_dlg->m_nConnLocality, 0) << "nothing read back";
        EXPECT_FALSE(m_dlg->m_bClosing);
        Close();
    }
}

TEST_F(BrowseDlg, OkGivesTheLocationTheChosenFoldersAndTheLocality) {
    struct Case {
        const char* name;
        bool multi;
        const char16_t* wantUrlTail; // after the tree's URL
        std::vector<std::string> wantIncluded;
    };
    const Case cases[] = {
        {"one folder: its location", false, u"/a", {}},
        // Several folders: the location is their common parent, the folders below it.
        {"several folders: their parent and the folders", true, u"", {"/a", "/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(TreeUrl());
        m_dlg->m_bAllowMultiSel = c.multi;
        m_dlg->m_bMultiSelect = c.multi;
        const INT_PTR r = RunModal({[this](HWND) { return Listed(); },
                                    [this, &c](HWND) {
                                        HTREEITEM a = Child(Root(), u"a");
                                        if (c.multi) {
                                            EXPECT_TRUE(m_dlg->m_tree.ToggleCheck(a));
                                            EXPECT_TRUE(m_dlg->m_tree.ToggleCheck(Child(Root(), u"b")));
                                        }
                                        Select(a);
                                        return true;
                                    },
                                    [](HWND dlg) {
                                        SendMessageW(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
                                        return true;
                                    }});
        ASSERT_EQ(r, IDOK);
        EXPECT_TRUE(m_dlg->m_bClosing);
        EXPECT_EQ(m_dlg->m_nConnLocality, 4) << "a folder of this computer";
        EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl), S(TreeUrl() + c.wantUrlTail));
        std::vector<std::string> included;
        for (POSITION pos = m_dlg->m_tree.m_lstIncludedPaths.GetHeadPosition(); pos != nullptr;)
            included.push_back(S(m_dlg->m_tree.m_lstIncludedPaths.GetNext(pos)));
        EXPECT_EQ(included, c.wantIncluded);
        EXPECT_TRUE(m_dlg->m_tree.m_lstExcludedPaths.IsEmpty());
        EXPECT_EQ(S(m_dlg->m_OrigConn.m_sUrl), "") << "the side's connection is the caller's";
        Close();
    }
}

TEST_F(BrowseDlg, OkOnAFolderNotYetThereGivesThatFolderNotItsNearestAncestor) {
    // A side's folder that the first run makes: what OK gives is the folder typed, which the
    // tree shows as a folder (not a file) and has chosen, one red item for the missing part.
    struct Case {
        const char* tail;  // below the tree
        const char* shown; // the red item's name under the nearest folder there
    };
    const Case cases[] = {{"/a/docs", "docs"}, {"/a/inner/new/deeper", "new/deeper"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        const CStringW wanted = NER::KrPathToUrl(m_tree.W(c.tail + 1));
        Make(wanted);
        const CaretSeen caret = OkOnceShown(c.shown);
        EXPECT_EQ(caret.name, c.shown) << "the caret is the missing part";
        EXPECT_TRUE(caret.folder) << "a folder to be made";
        EXPECT_TRUE(caret.red);
        EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl), S(wanted));
        EXPECT_FALSE(std::filesystem::exists(m_tree.Path(c.tail + 1))) << "browsing makes nothing";
        Close();
    }
}

// The same on kr-server, whose folders are named by a URL inside its own ("krtp://host/file://
// /srv/store/docs"): the side is the folder typed, not the server's folder above it.
TEST_F(BrowseDlg, OkOnAFolderNotYetThereOnKrServerGivesThatFolder) {
    BackendSide side(Backend::Krtp);
    const std::string skip = side.SkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    std::string why;
    ASSERT_TRUE(side.Prepare(why)) << why;
    const NER::KrFolderCoords wanted = side.Location("/docs");
    Make(wanted.m_Eff_Conn.m_sUrl);
    m_dlg->m_CurConn = wanted;
    const CaretSeen caret = OkOnceShown("docs");
    EXPECT_EQ(caret.name, "docs");
    EXPECT_TRUE(caret.folder) << "a folder to be made";
    EXPECT_TRUE(caret.red);
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl), S(wanted.m_Eff_Conn.m_sUrl));
    EXPECT_FALSE(std::filesystem::exists(side.PlainFolder() + "/docs")) << "browsing makes nothing";
    Close();
}

// The same in a home user's home on kr-server, named as the user names it ("krtp://host/qhome://
// S0/alice/docs"), the folder not there yet: the side is that folder, shown as a folder to be
// made, not the home above it with the missing folder shown as a file.
TEST_F(BrowseDlg, OkOnAFolderNotYetThereInAHomeOnKrServerGivesThatFolder) {
    BackendSide side(Backend::Krtp);
    const std::string skip = side.SkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    std::string why;
    ASSERT_TRUE(side.Prepare(why)) << why;
    ASSERT_TRUE(side.AddHomeUser("alice", why)) << why;
    const NER::KrFolderCoords wanted = side.HomeLocation("alice", "/docs");
    Make(wanted.m_Eff_Conn.m_sUrl);
    m_dlg->m_CurConn = wanted;
    const CaretSeen caret = OkOnceShown("docs");
    EXPECT_EQ(caret.name, "docs");
    EXPECT_TRUE(caret.folder) << "a folder to be made";
    EXPECT_TRUE(caret.red);
    EXPECT_EQ(S(m_dlg->m_CurConn.m_Eff_Conn.m_sUrl), S(wanted.m_Eff_Conn.m_sUrl));
    EXPECT_FALSE(std::filesystem::exists(side.HomeFolder("alice") + "/docs")) << "browsing makes nothing";
    Close();
}

TEST_F(BrowseDlg, TheSizeComesBackInDpiUnitsWhateverTheResult) {
    struct Case {
        const char* name;
        UINT dpi;
        int resizeTo; // window width in 96-DPI units the user drags to, 0 for none
        int end;
        int wantWidth;
        int wantHeight;
    };
    // Sizes that fit the screen at both resolutions (a larger one is cut to the work area).
    const Case cases[] = {
        {"cancelled at 96 DPI: the size it opened at", 96, 0, IDCANCEL, 800, 600},
        {"cancelled at 144 DPI: still in 96-DPI units", 144, 0, IDCANCEL, 800, 600},
        {"resized and OK", 96, 1120, IDOK, 1120, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_backend.SetMonitorDpi(0, c.dpi);
        Make(TreeUrl(), 800, 600);
        const INT_PTR r = RunModal({[this](HWND) { return Listed(); },
                                    [&c](HWND dlg) {
                                        if (c.resizeTo > 0) {
                                            RECT rc{};
                                            GetWindowRect(dlg, &rc);
                                            const int w = c.resizeTo * static_cast<int>(c.dpi) / 96;
                                            SetWindowPos(dlg, nullptr, 0, 0, w, rc.bottom - rc.top,
                                                         SWP_NOMOVE | SWP_NOZORDER);
                                        }
                                        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(c.end, BN_CLICKED), 0);
                                        return true;
                                    }});
        EXPECT_EQ(r, c.end);
        EXPECT_EQ(m_dlg->m_nWidth, c.wantWidth);
        EXPECT_EQ(m_dlg->m_nHeight, c.wantHeight);
        EXPECT_TRUE(m_dlg->m_bSizeSaved);
        // A second closing notice records nothing.
        m_dlg->m_nWidth = 1;
        m_dlg->OnWindowEvent(NER::NerUIEvent::Closing);
        EXPECT_EQ(m_dlg->m_nWidth, 1);
        Close();
    }
    m_backend.SetMonitorDpi(0, 96);
}

TEST_F(BrowseDlg, AKeptSizeCountsOnlyWithBothHalvesInItsBounds) {
    struct Case {
        int width;
        int height;
        bool valid;
    };
    const Case cases[] = {{640, 480, true},   {100, 8192, true}, {99, 500, false},
                          {8193, 500, false}, {500, 0, false},   {-640, 480, false}};
    for (const Case& c : cases)
        EXPECT_EQ(NER::KrBrowseKeptSizeValid(c.width, c.height), c.valid) << c.width << "x" << c.height;
}

// A kept size larger than the screen it opens on (and a corner off its edge) would put the
// buttons at the foot off the screen: the window keeps inside the work area.
TEST_F(BrowseDlg, AKeptSizeLargerThanTheScreenIsCutToItsWorkArea) {
    std::vector<NER::gui::NerMonitorDesc> monitors(1);
    monitors[0].rect = RECT{0, 0, 1024, 800};
    monitors[0].work = RECT{0, 0, 1024, 760};
    monitors[0].primary = true;
    monitors[0].device = u"\\\\.\\DISPLAY1";
    m_backend.SetMonitors(monitors);
    struct Case {
        const char* name;
        int width, height, x, y;
    };
    const Case cases[] = {{"taller than the screen", 828, 832, -1, -1},
                          {"wider and taller", 1400, 1000, -1, -1},
                          {"a corner past the edge", 700, 500, 600, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(u"", c.width, c.height);
        m_dlg->m_nPosX = c.x;
        m_dlg->m_nPosY = c.y;
        m_hWnd = m_dlg->CreateModeless(m_owner);
        ASSERT_NE(nullptr, m_hWnd);
        Pump();
        RECT rc{};
        GetWindowRect(m_hWnd, &rc);
        EXPECT_GE(rc.left, 0);
        EXPECT_GE(rc.top, 0);
        EXPECT_LE(rc.right, 1024);
        EXPECT_LE(rc.bottom, 760) << "the foot shows above the task bar";
        Close();
    }
    // The backend's own monitor again: 1280 x 1024 with a 40-pixel task bar.
    monitors[0].rect = RECT{0, 0, 1280, 1024};
    monitors[0].work = RECT{0, 0, 1280, 984};
    m_backend.SetMonitors(monitors);
}

TEST_F(BrowseDlg, ThePositionCentresOnTheOwnerOrTakesTheCornerGiven) {
    struct Case {
        const char* name;
        int x;
        int y;
        bool ownerShown;
    };
    const Case cases[] = {
        {"-1/-1 over the owner", -1, -1, true},
        {"-1/-1 over a hidden owner: the monitor's work area", -1, -1, false},
        {"a corner given", 30, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetWindowPos(m_owner, nullptr, 100, 80, 900, 700,
                     SWP_NOZORDER | (c.ownerShown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
        Make(u"", 820, 600);
        m_dlg->m_nPosX = c.x;
        m_dlg->m_nPosY = c.y;
        m_hWnd = m_dlg->CreateModeless(m_owner);
        ASSERT_NE(nullptr, m_hWnd);
        Pump();
        RECT rc{};
        GetWindowRect(m_hWnd, &rc);
        RECT around{100, 80, 1000, 780};
        if (!c.ownerShown) {
            MONITORINFO mi{};
            mi.cbSize = sizeof(mi);
            GetMonitorInfoW(MonitorFromWindow(m_owner, MONITOR_DEFAULTTOPRIMARY), &mi);
            around = mi.rcWork;
        }
        if (c.x == -1) {
            EXPECT_NEAR((rc.left + rc.right) / 2, (around.left + around.right) / 2, 1);
            EXPECT_NEAR((rc.top + rc.bottom) / 2, (around.top + around.bottom) / 2, 1);
        } else {
            EXPECT_EQ(rc.left, c.x);
            EXPECT_EQ(rc.top, c.y);
        }
        EXPECT_EQ(rc.right - rc.left, 820) << "the size given";
        Close();
    }
    SetWindowPos(m_owner, nullptr, 0, 0, 200, 100, SWP_NOZORDER | SWP_SHOWWINDOW);
}

TEST_F(BrowseDlg, ALocationOfNoKnownKindIsReportedAndTheExchangeStillSucceeds) {
    Open(TreeUrl());
    ASSERT_TRUE(WaitIdle());
    m_dlg->m_CurConn.m_Eff_Conn.m_sUrl = u"nokind://ann:Pw-kind-4@host/x";
    EXPECT_TRUE(m_dlg->ExchangeConnectionData(false));
    EXPECT_TRUE(InfoShown());
    EXPECT_EQ(InfoText().rfind("Unknown Filesystem for 'nokind://", 0), 0u) << InfoText();
    EXPECT_EQ(InfoText().find("Pw-kind-4"), std::string::npos) << InfoText();
    m_dlg->HideInfo();
    m_dlg->m_CurConn.m_Eff_Conn.m_sUrl = TreeUrl();
    EXPECT_TRUE(m_dlg->ExchangeConnectionData(false));
    EXPECT_FALSE(InfoShown()) << InfoText();
}

// An error after a connect names the whole address and the system's reason, often longer than
// the dialog is wide: it wraps in the dialog's width, which stays, and OK and Cancel stay inside
// the window, where the dialog widened with the text until its buttons were past the screen.
TEST_F(BrowseDlg, ALongErrorWrapsInTheDialogWhoseButtonsStayInView) {
    Open(TreeUrl());
    ASSERT_TRUE(WaitIdle());
    RECT before{};
    GetWindowRect(m_hWnd, &before);
    CStringW url = u"nokind://host/";
    for (int i = 0; i < 30; ++i)
        url += u"a-folder-with-a-long-name/";
    m_dlg->m_CurConn.m_Eff_Conn.m_sUrl = url;
    EXPECT_TRUE(m_dlg->ExchangeConnectionData(false));
    ASSERT_TRUE(InfoShown());
    ASSERT_GT(InfoText().size(), 600u);
    Pump();
    RECT after{};
    GetWindowRect(m_hWnd, &after);
    EXPECT_EQ(after.right - after.left, before.right - before.left) << "the width stays";
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_LE(after.right, work.right);
    EXPECT_LE(after.bottom, work.bottom);
    for (CNerUIButton* button : {static_cast<CNerUIButton*>(m_dlg->m_pOkButton),
                                 static_cast<CNerUIButton*>(m_dlg->m_pCancelButton)}) {
        ASSERT_NE(button, nullptr);
        HWND h = button->GetOwnWindow();
        ASSERT_NE(h, nullptr);
        RECT r{};
        GetWindowRect(h, &r);
        EXPECT_TRUE(IsWindowVisible(h));
        EXPECT_GT(r.right, r.left);
        EXPECT_GE(r.left, after.left);
        EXPECT_LE(r.right, after.right) << "a button inside the window";
        EXPECT_LE(r.bottom, after.bottom);
    }
}

// OK and Cancel hold their texts at every DPI: their cells' width is given for 96 DPI, and the
// buttons kept 79 and 85 pixels at 192 DPI, where the font doubled and "Cancel" reached the
// button's edge. Each button is as wide as its text in its own font plus a margin on each side
// and in proportion to its width at 96 DPI.
TEST_F(BrowseDlg, OkAndCancelHoldTheirTextsAtEveryDpi) {
    std::vector<int> at96;
    for (const int dpi : {96, 144, 192}) {
        SCOPED_TRACE(dpi);
        m_backend.SetMonitorDpi(0, static_cast<UINT>(dpi));
        Open(TreeUrl());
        ASSERT_TRUE(WaitIdle());
        size_t k = 0;
        for (CNerUIButton* button : {static_cast<CNerUIButton*>(m_dlg->m_pOkButton),
                                     static_cast<CNerUIButton*>(m_dlg->m_pCancelButton)}) {
            HWND h = button->GetOwnWindow();
            ASSERT_NE(h, nullptr);
            RECT r{};
            GetWindowRect(h, &r);
            const int width = r.right - r.left;
            char16_t text[64] = {};
            const int n = GetWindowTextW(h, text, 64);
            ASSERT_GT(n, 0);
            HDC dc = GetDC(h);
            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(h, WM_GETFONT, 0, 0)));
            SIZE extent{};
            GetTextExtentPoint32W(dc, text, n, &extent);
            SelectObject(dc, old);
            ReleaseDC(h, dc);
            SCOPED_TRACE(S(CStringW(text)));
            EXPECT_GT(extent.cx, 0);
            EXPECT_GE(width, extent.cx + 2 * 4 * dpi / 96) << "the text and a margin on each side";
            EXPECT_GE(width, button->CalcMinSize().cx) << "no narrower than the button asks";
            if (dpi == 96)
                at96.push_back(width);
            else if (k < at96.size())
                EXPECT_GE(width, at96[k] * dpi / 96 - 2) << "in proportion to its width at 96 DPI";
            ++k;
        }
        Close();
    }
    m_backend.SetMonitorDpi(0, 96);
}

// --- the progress sink -----------------------------------------------------------------------------

TEST_F(BrowseDlg, ProgressLevelsAreLoggedShownOrDroppedAndNeverShowAPassword) {
    LogFolder log;
    Open(TreeUrl());
    ASSERT_TRUE(WaitIdle());
    auto* pane = static_cast<CBrowseConnPane*>(m_dlg->m_pConnPane.p);
    struct Case {
        int level;
        bool logged;
        bool shown;
    };
    const Case cases[] = {
        {0, true, false}, {1, true, false}, {2, true, true}, {3, false, false}, {4, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const std::string mark = "step-" + std::to_string(c.level);
        m_dlg->Message(c.level, W(mark + " ftp://ann:Pw-prog-7@host/x"));
        Pump();
        const std::string all = log.Everything();
        EXPECT_EQ(all.find("Browse Progress: " + mark) != std::string::npos, c.logged) << all;
        const std::string shownText = pane->m_pInfoText != nullptr ? S(pane->m_pInfoText->GetText()) : "";
        EXPECT_EQ(shownText.find(mark) != std::string::npos, c.shown) << shownText;
        EXPECT_EQ(all.find("Pw-prog-7"), std::string::npos);
        EXPECT_EQ(shownText.find("Pw-prog-7"), std::string::npos);
    }
    // The sink never stops a task.
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(m_dlg->OnProgress(10, 0, eErr, sErr));
}

TEST_F(BrowseDlg, AProgressTextThatNoWindowServesIsFreed) {
    // The queue thread read the handle just before the window went: the post fails; or the post
    // got in and the window went before serving it. Under the leak checker a copy that nobody
    // frees fails the program.
    Open(TreeUrl());
    ASSERT_TRUE(WaitIdle());
    HWND gone = MakeTop("gone", WS_POPUP, RECT{0, 0, 10, 10});
    DestroyWindow(gone);
    Pump();
    HWND real = m_dlg->m_hProgressWnd.load();
    m_dlg->m_hProgressWnd.store(gone);
    m_dlg->Message(2, u"to a window that is gone");
    m_dlg->m_hProgressWnd.store(real);
    // Posted, and the window goes before the post is served.
    m_dlg->Message(2, u"posted as the window goes");
    // And once the dialog is closed the sink has no window at all.
    Close();
    CNerRefPtr<CBrowseFsDlg10> closed(new CBrowseFsDlg10());
    closed->Message(2, u"after the close");
    EXPECT_EQ(nullptr, closed->m_hProgressWnd.load());
}

// --- marker, icons, title ------------------------------------------------------------------------

TEST_F(BrowseDlg, TheDialogCarriesTheZeroSizeMarkerAndTheRemoteIcons) {
    Open();
    HWND marker = GetDlgItem(m_hWnd, NER::kKrDialogMarkerId);
    ASSERT_NE(nullptr, marker);
    char16_t text[64] = {};
    GetWindowTextW(marker, text, 64);
    EXPECT_EQ(S(CStringW(text)), "_Korvelan_Dialog_220373_");
    RECT rc{};
    GetWindowRect(marker, &rc);
    EXPECT_EQ(rc.right - rc.left, 0);
    EXPECT_EQ(rc.bottom - rc.top, 0);
    EXPECT_NE(nullptr, m_dlg->m_hIconSmall);
    EXPECT_NE(nullptr, m_dlg->m_hIconBig);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(m_hWnd, WM_GETICON, ICON_SMALL, 0)), m_dlg->m_hIconSmall);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(m_hWnd, WM_GETICON, ICON_BIG, 0)), m_dlg->m_hIconBig);
    // Every tool-row picture is one of the project's drawings.
    for (const char16_t* file : NER::kKrBrowseToolIcons)
        EXPECT_FALSE(m_res->GetResourcePath(NER::kKrFsIconFolder, file).IsEmpty()) << S(CStringW(file));
}

TEST_F(BrowseDlg, TheTitleShowsTheSideAndTheAccountNeverAPassword) {
    LogFolder log;
    Open();
    EXPECT_EQ(Title(), "Left Folder");
    ChooseKind(u"acct://");
    CAccountRecord record;
    record.m_conn.m_sUrl = u"acct://host";
    record.m_conn.m_sAcctName = u"acct://ann:Pw-title-3@host";
    m_dlg->OnAccountChosen(record, false);
    EXPECT_EQ(Title().rfind("Left Folder: ", 0), 0u) << Title();
    EXPECT_EQ(Title().find("Pw-title-3"), std::string::npos) << Title();
    m_dlg->SetSideTitle(u"ftp://bob:Pw-title-3@h/");
    EXPECT_EQ(Title().find("Pw-title-3"), std::string::npos) << Title();
    EXPECT_EQ(log.Everything().find("Pw-title-3"), std::string::npos);
}

} // namespace
} // namespace browsertest
