// The frame's bookmark commands with the explorer's own file view over local folders: a row of
// the bookmark list connects the view there (and the title follows), and Save Bookmark stores the
// location the view shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "krexplorer/explorer/conn-pane.h"
#include "krexplorer/explorer/file-tree-view.h"
#include "krexplorer/explorer/main-frame.h"
#include "krfilesys-gui/explorer/kr-name-dialog.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys/core/AccountManager.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "synclib/startup/filesys-init.h"

namespace {

using browsertest::S;

CStringW W(const std::string& s) {
    return CStringW(CStringA(s.c_str()));
}

// Fixture for the frame tests: it makes a private folder tree with a profile, stores one bookmark
// named "Two", and gives the frame a message loop that the tests pump by hand. SetUp creates no
// frame; each test calls Open() for that.
class FrameViewLists : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        std::string tmpl = ::testing::TempDir() + "kr-frame-lists-XXXXXX";
        // mkdtemp writes the generated name over the X's, so it needs a writable, null-terminated
        // copy of the template.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        m_root = buf.data();
        // create_directories also makes missing parents, so "two/inner" yields "two" as well. The
        // inner folder is the child that the first test looks for in the tree.
        for (const char* d : {"profile", "one", "two/inner"})
            std::filesystem::create_directories(m_root + "/" + d);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFileSysInit(W(m_root + "/profile"), false, true, eErr, sErr)) << S(sErr);
        // The store is emptied first, so the rows that the tests look up come from what they add
        // themselves.
        NER::KrAccounts().Clear();
        KrFolderCoords two;
        two.m_Eff_Conn.m_sUrl = W("file://" + m_root + "/two");
        // The location goes in as a server account before it has a name or the stored flag; the
        // same coordinates with both set then become the bookmark.
        NER::KrAccounts().AddServerAccount(two);
        two.m_sBmkName = u"Two";
        two.m_bStored = true;
        NER::KrAccounts().SetBookmark(two);
        KrGuiAppModule().AddMessageLoop(&m_loop);
    }
    // The order matters: the window is destroyed first, messages still queued are pumped while the
    // frame object exists, and only then is the object freed and the loop removed. m_frame is null
    // if Open() never ran.
    void TearDown() override {
        if (m_frame && ::IsWindow(m_frame->m_hWnd))
            m_frame->DestroyWindow();
        PumpLoop();
        m_frame.reset();
        KrGuiAppModule().RemoveMessageLoop();
        GuiTest::TearDown();
        NER::KrAccounts().Clear();
        NER::KrFileSysTerm();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    void Open() {
        KrMainFrameHooks hooks = KrDefaultMainFrameHooks();
        hooks.mustShutDown = [] { return false; };
        // Stands in for the user: the dialog is not run, its name becomes "Mine" and the answer is
        // OK.
        hooks.runNameDialog = [](CEnterNameDlg& dlg) {
            dlg.m_sName = u"Mine";
            return static_cast<INT_PTR>(IDOK);
        };
        // Records the reason instead of writing anything, so a test can tell whether a command
        // asked for a save.
        hooks.saveSettings = [this](const CStringW& reason, DWORD&, CStringW&) {
            m_saves.push_back(S(reason));
            return true;
        };
        m_frame = std::make_unique<CMainFrame>(hooks);
        // Set before the window is created, so the first listing is of "one", the location that
        // the save test expects to find stored.
        m_frame->m_StartConn.m_Eff_Conn.m_sUrl = W("file://" + m_root + "/one");
        ASSERT_NE(m_frame->CreateMainWindow(), nullptr);
        ::ShowWindow(m_frame->m_hWnd, SW_SHOWNORMAL);
        ASSERT_TRUE(WaitFor([this] { return Idle(); })) << "the first listing ended";
    }
    void PumpLoop() {
        MSG msg;
        // The cap of 10000 messages keeps a window that goes on posting to itself from hanging the
        // test.
        for (int n = 0; n < 10000 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
            if (!m_loop.PreTranslateMessage(&msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        m_loop.OnIdle(0);
    }
    bool WaitFor(const std::function<bool()>& done) {
        // At most 3000 rounds with a 10 ms sleep each, so failure takes 30 seconds or more. The
        // sleep gives worker threads time to run, and the backend's clock moves only through the
        // explicit advance.
        for (int i = 0; i < 3000; ++i) {
            m_backend.AdvanceClock(20);
            PumpLoop();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Polled from the moment the window exists, so a view or pane that is not there yet counts as
    // not idle instead of being dereferenced.
    bool Idle() {
        auto* pane = m_frame->m_pFileView != nullptr
                         ? static_cast<CConnPanev9*>(m_frame->m_pFileView->m_pConnPane.p)
                         : nullptr;
        return pane != nullptr && !m_frame->m_pFileView->m_bBusy && pane->m_pGo != nullptr &&
               pane->m_pGo->IsVisible();
    }
    std::string Title() {
        char16_t buf[512] = {};
        ::GetWindowTextW(m_frame->m_hWnd, buf, 512);
        return S(CStringW(buf));
    }
    // Index of the first row whose first column equals the text exactly, or -1 if there is none.
    int Row(const char16_t* text) {
        CConnListCtrl& list = m_frame->m_BookmarkList;
        for (int i = 0; i < list.GetItemCount(); ++i) {
            char16_t buf[256] = {};
            list.GetItemText(i, 0, buf, 256);
            if (std::u16string_view(buf) == text)
                return i;
        }
        return -1;
    }

    WTL::CMessageLoop m_loop;
    std::string m_root;
    std::unique_ptr<CMainFrame> m_frame;
    std::vector<std::string> m_saves;
};

TEST_F(FrameViewLists, ARowOfTheListConnectsTheViewThere) {
    Open();
    const int row = Row(u"Two");
    ASSERT_GE(row, 0);
    ::PostMessageW(m_frame->m_hWnd, NER::kKrMsgOpenBookmark, static_cast<WPARAM>(row), 0);
    // Idle() alone could still be true for the finished listing of "one", so the wait also asks
    // for the new URL.
    ASSERT_TRUE(WaitFor([this] {
        return Idle() && S(m_frame->m_pFileView->m_CurConn.m_Eff_Conn.m_sUrl) == "file://" + m_root + "/two";
    })) << S(m_frame->m_pFileView->m_CurConn.m_Eff_Conn.m_sUrl);
    EXPECT_EQ("Two", S(m_frame->m_pFileView->m_CurConn.m_sBmkName));
    // Connected and listed: the tree holds the bookmark's folder with what it contains.
    EXPECT_TRUE(WaitFor([this] {
        auto& tree = m_frame->m_pFileView->m_tree;
        HTREEITEM at = tree.GetTreeCtrl().GetSelectedItem();
        return at != nullptr && S(tree.GetItemPath(at)) == m_root + "/two" &&
               tree.FindItemByPath(tree.GetServerName(tree.GetRootOfItem(at)), W(m_root + "/two/inner")) !=
                   nullptr;
    })) << "the view lists the bookmark's folder";
    EXPECT_NE(Title().find(m_root + "/two"), std::string::npos) << Title();
}

TEST_F(FrameViewLists, SaveBookmarkStoresTheLocationTheViewShows) {
    Open();
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, NER::kKrFrmSave, 0);
    // SendMessage has already run the command; this delivers whatever it posted before the results
    // are read.
    PumpLoop();
    EXPECT_EQ(std::vector<std::string>(), m_saves) << "a bookmark writes nothing of the job list";
    KrFolderCoords mine;
    ASSERT_TRUE(NER::KrAccounts().GetNamedBmk(u"Mine", mine));
    EXPECT_EQ("file://" + m_root + "/one", S(mine.m_Eff_Conn.m_sUrl));
    EXPECT_GE(Row(u"Mine"), 0) << "the list shows the new bookmark";
}

} // namespace
