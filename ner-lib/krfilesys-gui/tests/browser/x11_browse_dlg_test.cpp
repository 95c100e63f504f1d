// The folder browse dialog on an X server (tools/with-xvfb starts one for the suite): xdotool
// clicks the local kind in the kind list, types a path into the address, presses Enter, expands
// a folder, ticks "Select multiple Folders" and two folders and presses OK; the dialog gives
// back what the headless backend's run of the same input gave, and the kinds page and the
// folders page show on the screen as the headless backend renders them. Then a dialog with an
// account that holds a password: the password is in no window title, no log line and not on the
// clipboard.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys-gui/browser/fs-browse-conn-pane.h"
#include "krfilesys-gui/browser/fs-browse-dlg.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/leak_checks.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

using browsertest::BrowserRegistry;
using browsertest::S;
using browsertest::W;

// The tree in the suite's own folder beside the test program (the temporary folder changes while
// the suite runs; browsertest::X11SuiteTreeFolder says why its own), whose names sort after the
// build's own folders.
class LocalTree {
public:
    LocalTree() {
        m_top = browsertest::X11SuiteTreeFolder("browse-dlg") + "/zzzz-" + std::to_string(::getpid());
        for (const char* d :
             {"", "/tree", "/tree/alpha", "/tree/alpha/inner", "/tree/alpha/second", "/tree/beta"})
            ::mkdir((m_top + d).c_str(), 0700);
    }
    ~LocalTree() {
        std::error_code ec;
        std::filesystem::remove_all(m_top, ec);
    }
    std::string Path() const { return m_top + "/tree"; }

private:
    std::string m_top;
};

LocalTree& Tree() {
    static LocalTree tree;
    return tree;
}

// The dialog as the main window's browse command fills it for the left side, with an empty
// location: it opens on the kinds page.
class CX11BrowseDlg : public CBrowseFsDlg10 {
public:
    CX11BrowseDlg() {
        SetResourceManager(KrFsResMgr());
        m_nSide = 0;
        m_nWidth = 760;
        m_nHeight = 600;
        m_sTitle = u"Left Folder";
        m_bAllowMultiSel = true;
    }
    CBrowseConnPane* Pane() { return static_cast<CBrowseConnPane*>(m_pConnPane.p); }
    HTREEITEM Folder(const std::string& rel) {
        return m_tree.FindItemByPath(m_sRootUrl, W(Tree().Path() + rel));
    }
    bool ListedAt(const std::string& rel) {
        HTREEITEM ht = Folder(rel);
        return !IsBusy() && ht != nullptr && m_tree.IsListed(ht);
    }
    // What the caller reads back.
    std::string Outputs() {
        std::string included;
        for (POSITION pos = m_tree.m_lstIncludedPaths.GetHeadPosition(); pos != nullptr;)
            included += " " + S(m_tree.m_lstIncludedPaths.GetNext(pos));
        return "result=" + std::to_string(GetResultCode()) + " url=" + S(m_CurConn.m_Eff_Conn.m_sUrl) +
               " locality=" + std::to_string(m_nConnLocality) + " multi=" + std::to_string(m_bMultiSelect) +
               " included=[" + included + " ]";
    }
};

POINT CenterOf(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The screen point of the kind list's row for the kind of the URL prefix.
POINT KindRowPoint(CX11BrowseDlg* dlg, const CStringW& sPrefix) {
    const int nKind = KrFindFileSysIndexByUrl(sPrefix + u"x");
    for (POSITION pos = dlg->m_pKindList->m_mapRowKind.GetStartPosition(); pos != nullptr;) {
        auto* pair = dlg->m_pKindList->m_mapRowKind.GetNext(pos);
        if (pair->m_value != nKind)
            continue;
        const CNerUIRect r = dlg->m_pKindList->GetRowElement(pair->m_key, 0)->GetRect();
        POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ::ClientToScreen(dlg->m_pKindList->GetOwnWindow(), &pt);
        return pt;
    }
    ADD_FAILURE() << "no row for " << S(sPrefix);
    return POINT{-1, -1};
}

// The screen point of a part of a tree item (its expand button, its check box).

POINT ItemPartPoint(CX11BrowseDlg* dlg, HTREEITEM ht, UINT part) {
    HWND tv = dlg->m_tree.GetTreeCtrl();
    RECT r{};
    std::memcpy(&r, &ht, sizeof ht);
    SendMessageW(tv, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    for (int x = 0; x < 400; ++x) {
        TVHITTESTINFO hit{};
        hit.pt = POINT{x, (r.top + r.bottom) / 2};
        if (reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))) ==
                ht &&
            (hit.flags & part)) {
            POINT pt{x + 3, hit.pt.y};
            ::ClientToScreen(tv, &pt);
            return pt;
        }
    }
    ADD_FAILURE() << "no such part of the item";
    return POINT{-1, -1};
}

// The input of one run, given as clicks, keys and waits by whichever side runs it.
struct Driver {
    std::function<void(POINT)> click;
    std::function<void(const std::string&)> type; // ASCII
    std::function<void(UINT)> key;
    std::function<bool(const std::function<bool()>&)> waitFor;
    std::function<void()> settle;
    std::function<void(const char* page)> shoot;
};

// The user's way through the dialog: the local kind, the typed tree, Enter, a folder expanded,
// several folders ticked, OK.
void ChooseTwoFolders(CX11BrowseDlg* dlg, const Driver& d) {
    d.settle();
    d.shoot("kinds");
    d.click(KindRowPoint(dlg, u"file://"));
    ASSERT_TRUE(d.waitFor([&] { return !dlg->IsBusy() && dlg->GetShownPage() == kKrBrowsePageFolders; }));
    d.settle();
    HWND edit = dlg->Pane()->m_pAddressEdit->GetOwnWindow();
    d.click(CenterOf(edit));
    d.key(VK_END);
    for (int n = ::GetWindowTextLengthW(edit); n > 0; --n)
        d.key(VK_BACK);
    d.type(Tree().Path());
    d.key(VK_RETURN);
    ASSERT_TRUE(d.waitFor([&] { return dlg->ListedAt(""); })) << "the typed folder was listed";
    d.settle();
    d.click(ItemPartPoint(dlg, dlg->Folder("/alpha"), TVHT_ONITEMBUTTON));
    ASSERT_TRUE(d.waitFor([&] { return dlg->ListedAt("/alpha"); })) << "the folder was expanded";
    d.settle();
    d.click(CenterOf(dlg->m_pMultiSelectCheck->GetOwnWindow()));
    ASSERT_TRUE(d.waitFor([&] {
        return dlg->m_bMultiSelect && !dlg->IsBusy() && dlg->Folder("/alpha/inner") != nullptr &&
               dlg->Folder("/alpha/second") != nullptr;
    })) << "listed again with check boxes";
    d.settle();
    d.click(ItemPartPoint(dlg, dlg->Folder("/alpha/inner"), TVHT_ONITEMSTATEICON));
    d.settle();
    d.click(ItemPartPoint(dlg, dlg->Folder("/alpha/second"), TVHT_ONITEMSTATEICON));
    d.settle();
    d.shoot("folders");
    d.click(CenterOf(dlg->m_pOkButton->GetOwnWindow()));
    ASSERT_TRUE(d.waitFor([&] { return dlg->GetResultCode() == IDOK; })) << "OK ended the dialog";
}

// The virtual key of a character of the typed path.
UINT KeyOf(char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<UINT>(c - 'a' + 'A');
    if (c >= '0' && c <= '9')
        return static_cast<UINT>(c);
    if (c == '/')
        return 0xBF; // VK_OEM_2
    return 0xBD;     // VK_OEM_MINUS
}

const char* XKeyName(UINT vk) {
    switch (vk) {
    case VK_END:
        return "End";
    case VK_BACK:
        return "BackSpace";
    case VK_RETURN:
        return "Return";
    default:
        return "Escape";
    }
}

class X11BrowseDlg : public X11DialogTest {
protected:
    void SetUp() override {
        m_registry = std::make_unique<BrowserRegistry>();
        m_res = std::make_unique<NerResMgr>(W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"),
                                            CStringW());
        KrSetFsResMgr(m_res.get());
        X11DialogTest::SetUp();
    }
    void TearDown() override {
        X11DialogTest::TearDown();
        KrSetFsResMgr(nullptr);
        m_res.reset();
        m_registry.reset();
    }
    // Serves the layer until it has presented nothing new for five rounds.
    void Settle() {
        uint64_t presents = ~uint64_t{0};
        int quiet = 0;
        WaitFor([&] {
            m_backend->Sync();
            const uint64_t now = m_backend->GetPresentCount();
            quiet = now == presents ? quiet + 1 : 0;
            presents = now;
            return quiet >= 5;
        });
    }
    std::unique_ptr<BrowserRegistry> m_registry;
    std::unique_ptr<NerResMgr> m_res;
};

TEST_F(X11BrowseDlg, FoldersChosenOnTheScreenComeBackAsHeadlessAndEachPageShowsAsHeadless) {
    // The headless run: the same input through the headless backend.
    std::string headlessOutputs;
    std::map<std::string, std::string> headlessPages;
    int width = 0;
    const std::string last = HeadlessRendering<CX11BrowseDlg>(
        width, std::function<void(CNerHeadlessBackend&, CX11BrowseDlg*, NerSurfaceId)>(
                   [&](CNerHeadlessBackend& backend, CX11BrowseDlg* dlg, NerSurfaceId surface) {
                       Driver d;
                       d.click = [&](POINT pt) {
                           backend.AdvanceClock(1000);
                           backend.Click(pt.x, pt.y);
                           Pump();
                       };
                       d.type = [&](const std::string& text) {
                           for (char c : text) {
                               backend.Key(KeyOf(c), true, std::u16string(1, static_cast<char16_t>(c)));
                               backend.Key(KeyOf(c), false);
                           }
                       };
                       d.key = [&](UINT vk) {
                           backend.Key(vk, true, vk == VK_RETURN ? u"\r" : u"");
                           backend.Key(vk, false);
                           Pump();
                       };
                       d.waitFor = [](const std::function<bool()>& done) {
                           return browsertest::PumpUntil(done);
                       };
                       // Settled as the screen's run settles: the dialog's listing done and its
                       // picture standing still (a listing's last rows and the tree's scroll bar
                       // come from the task thread, later on a loaded machine).
                       d.settle = [&] {
                           backend.AdvanceClock(1000);
                           Pump();
                           browsertest::PumpUntil([&] { return !dlg->IsBusy(); });
                           int w = 0;
                           std::string shown = RgbOf(surface, w);
                           for (int round = 0, still = 0; round < 200 && still < 3; ++round) {
                               backend.AdvanceClock(100);
                               Pump();
                               std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               std::string now = RgbOf(surface, w);
                               still = now == shown ? still + 1 : 0;
                               shown.swap(now);
                           }
                       };
                       d.shoot = [&](const char* page) {
                           int w = 0;
                           headlessPages[page] = RgbOf(surface, w);
                       };
                       ChooseTwoFolders(dlg, d);
                       headlessOutputs = dlg->Outputs();
                   }));
    ASSERT_FALSE(last.empty()) << "the headless dialog showed";
    const std::string tree = "file://" + Tree().Path();
    EXPECT_EQ(headlessOutputs,
              "result=1 url=" + tree + "/alpha locality=4 multi=1 included=[ /inner /second ]");

    // The X server: xdotool clicks and types at the screen's own points.
    OpenLayer(true);
    HWND owner = nullptr;
    HWND h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* dlg = OpenOnScreen<CX11BrowseDlg>(owner, h, surface, window);
    ASSERT_NE(nullptr, dlg);
    ASSERT_TRUE(WaitFor([&] { return Viewable(window); }));
    Driver d;
    d.click = [&](POINT pt) { ASSERT_EQ(0, ClickAt(pt).status); };
    d.type = [&](const std::string& text) {
        ASSERT_EQ(0, RunServing("xdotool type --delay 20 " + text).status);
    };
    d.key = [&](UINT vk) { ASSERT_EQ(0, RunServing(std::string("xdotool key ") + XKeyName(vk)).status); };
    d.waitFor = [&](const std::function<bool()>& done) { return WaitFor(done, 30000); };
    d.settle = [this] { Settle(); };
    d.shoot = [&](const char* page) {
        Shoot(window, std::string("browse-dlg-") + page + ".png");
        SCOPED_TRACE(page);
        ExpectSettlesAsHeadless(surface, window, headlessPages[page], width, 30000, browsertest::TreeScrollBar(dlg->m_tree.GetTreeCtrl(), h));
    };
    ChooseTwoFolders(dlg, d);
    EXPECT_EQ(dlg->Outputs(), headlessOutputs) << "the screen's run gives what the headless run gave";
    CloseOnScreen(dlg, h, owner);
}

TEST_F(X11BrowseDlg, TheAccountsPageOfAKindWithAccountsShowsAsHeadless) {
    int width = 0;
    const std::string headless = HeadlessRendering<CX11BrowseDlg>(
        width, std::function<void(CNerHeadlessBackend&, CX11BrowseDlg*)>([&](CNerHeadlessBackend& backend,
                                                                             CX11BrowseDlg* dlg) {
            backend.AdvanceClock(1000);
            Pump();
            const POINT row = KindRowPoint(dlg, u"sftp://");
            backend.AdvanceClock(1000);
            backend.Click(row.x, row.y);
            ASSERT_TRUE(browsertest::PumpUntil([&] { return dlg->GetShownPage() == kKrBrowsePageAccounts; }));
            backend.AdvanceClock(1000);
            Pump();
        }));
    ASSERT_FALSE(headless.empty()) << "the headless dialog showed";

    OpenLayer(true);
    HWND owner = nullptr;
    HWND h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* dlg = OpenOnScreen<CX11BrowseDlg>(owner, h, surface, window);
    ASSERT_NE(nullptr, dlg);
    ASSERT_TRUE(WaitFor([&] { return Viewable(window); }));
    Settle();
    const POINT row = KindRowPoint(dlg, u"sftp://");
    ASSERT_EQ(0, ClickAt(row).status);
    ASSERT_TRUE(WaitFor([&] { return dlg->GetShownPage() == kKrBrowsePageAccounts; }, 30000));
    EXPECT_EQ(dlg->m_pConnPane->m_nMode, kKrBrowsePaneAccount);
    Settle();
    Shoot(window, "browse-dlg-accounts.png");
    ExpectSettlesAsHeadless(surface, window, headless, width);
    CloseOnScreen(dlg, h, owner);
}

TEST_F(X11BrowseDlg, EscapeOnTheScreenEndsTheDialogWithCancel) {
    HWND owner = nullptr;
    HWND h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* dlg = OpenOnScreen<CX11BrowseDlg>(owner, h, surface, window);
    ASSERT_NE(nullptr, dlg);
    ASSERT_TRUE(WaitFor([&] { return Viewable(window); }));
    Settle();
    // The key goes to what has the focus after a click in the kind list's free space.
    const POINT list = CenterOf(dlg->m_pKindList->GetOwnWindow());
    ASSERT_EQ(0, ClickAt(POINT{list.x, list.y + 150}).status);
    ASSERT_TRUE(InputTaken()) << "the click reached the dialog";
    ASSERT_EQ(0, RunServing("xdotool key Escape").status);
    EXPECT_TRUE(WaitFor([&] { return dlg->GetResultCode() == IDCANCEL; }, 30000))
        << "result " << dlg->GetResultCode();
    CloseOnScreen(dlg, h, owner);
}

TEST_F(X11BrowseDlg, APasswordReachesNoTitleNoLogAndNoClipboard) {
    const std::string password = "Pw-x11-screen-8";
    browsertest::LogFolder log;
    CloseLayer();
    OpenLayer(true);
    HWND owner = nullptr;
    HWND h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* dlg = OpenOnScreen<CX11BrowseDlg>(owner, h, surface, window);
    ASSERT_NE(nullptr, dlg);
    ASSERT_TRUE(WaitFor([&] { return Viewable(window); }));

    // An account of a kind with accounts, its name typed as a URL with the password, and its
    // password in the connection; a progress text with the password in a URL.
    dlg->m_CurConn.m_Eff_Conn.m_sUrl = u"sftp://";
    dlg->ShowAccountsPage();
    CAccountRecord record;
    record.m_conn.m_sUrl = u"sftp://ann@host.invalid/home";
    record.m_conn.m_sUserID = u"ann";
    record.m_conn.m_sAcctName = W("sftp://ann:" + password + "@host.invalid");
    record.m_conn.SetPasswordPlain(W(password));
    dlg->OnAccountChosen(record, false);
    dlg->Message(2, W("connecting sftp://ann:" + password + "@host.invalid/home"));
    Settle();

    // The title on the screen.
    const CommandResult title = RunServing("xprop -id " + Hex(window) + " WM_NAME _NET_WM_NAME");
    EXPECT_EQ(0, title.status);
    EXPECT_NE(title.out.find("Left Folder: "), std::string::npos) << title.out;
    EXPECT_EQ(title.out.find(password), std::string::npos) << title.out;

    // What the address and the password fields put on the clipboard.
    int copied = 0;
    for (HWND field :
         {dlg->Pane()->m_pAddressEdit->GetOwnWindow(),
          dlg->Pane()->m_pPasswordEdit != nullptr ? dlg->Pane()->m_pPasswordEdit->GetOwnWindow() : nullptr}) {
        if (field == nullptr || !::IsWindowVisible(field))
            continue;
        ++copied;
        const POINT pt = CenterOf(field);
        ASSERT_EQ(0, ClickAt(pt).status);
        ASSERT_TRUE(WaitFor([&] { return ::GetFocus() == field; })) << "the click gave the field the focus";
        ASSERT_EQ(0, RunServing("xdotool key ctrl+a key ctrl+c").status);
        // The copy, or its refusal, is done once the layer has taken the keys.
        ASSERT_TRUE(InputTaken());
        const CommandResult clip = RunServing("xclip -o -selection clipboard");
        EXPECT_EQ(clip.out.find(password), std::string::npos) << clip.out;
        if (copied == 1)
            EXPECT_NE(clip.out.find("host.invalid"), std::string::npos)
                << "the address is copied: " << clip.out;
    }
    EXPECT_EQ(copied, 2) << "the account entry shows both fields";
    CloseOnScreen(dlg, h, owner);
    EXPECT_EQ(log.Everything().find(password), std::string::npos);
}

} // namespace
} // namespace NER::gui::test
