// The explorer's operations over three kinds of store: a local folder, the share of a private
// smbd on 127.0.0.1 and the built kr-server over krtp:// on 127.0.0.1. Each run opens the
// explorer's file view on the location and, through its own commands and their prompts, makes
// and renames a folder and a file, uploads a local tree, downloads it back and deletes it: every
// copy equals its source (diff -r, modification times). A peer that cannot start here skips its
// run, saying why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "krexplorer/explorer/file-op-dlg.h"
#include "krexplorer/explorer/main-frame.h"
#include "krexplorer/tests/explorer/ops_test_util.h"
#include "krfilesys-gui/browser/fs-browse-tasks.h"
#include "krfilesys-gui/browser/fs-copy-move.h"
#include "krfilesys-gui/browser/fs-exec-task.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-secret-text.h"

namespace {

using browsertest::Backend;
using browsertest::S;
using explorertest::MTime;
using explorertest::WriteFile;
using NER::gui::test::RunModalSteps;

// The explorer's file view whose prompts idle into the test's steps, as over a window of the
// test's class; without steps a prompt is cancelled at once.
class CPromptedTreeView : public CFileTreeView {
public:
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (uMsg == WM_ENTERIDLE) {
            auto it = NER::gui::test::Handlers().find(WM_ENTERIDLE);
            if (it != NER::gui::test::Handlers().end())
                return it->second(hWnd, uMsg, wParam, lParam, lResult) ? TRUE : FALSE;
            ::EndDialog(reinterpret_cast<HWND>(lParam), IDCANCEL);
            lResult = 0;
            return TRUE;
        }
        return CFileTreeView::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }
};

class RemoteOps : public explorertest::TaskRunTest, public ::testing::WithParamInterface<Backend> {
public:
    void SetUp() override {
        TaskRunTest::SetUp();
        m_registry = std::make_unique<browsertest::BrowserRegistry>();
        m_side = std::make_unique<browsertest::BackendSide>(GetParam());
        const std::string skip = m_side->SkipReason();
        if (!skip.empty())
            GTEST_SKIP() << skip;
        std::string why;
        ASSERT_TRUE(m_side->Prepare(why)) << why;
        m_local = explorertest::MakeTempFolder("kr-explorer-remote");
        ASSERT_FALSE(m_local.empty());
    }
    void TearDown() override {
        if (m_view != nullptr) {
            if (m_hView != nullptr && ::IsWindow(m_hView))
                ::DestroyWindow(m_hView);
            Pump();
            m_view->Release();
            m_view = nullptr;
        }
        if (!m_local.empty())
            std::system(("rm -rf '" + m_local + "'").c_str());
        m_side.reset();
        m_registry.reset();
        TaskRunTest::TearDown();
    }

    // The names a listing of the folder shows, sorted.
    std::vector<std::string> Names(const NER::KrFileSysPtr& fs, const CStringW& path) {
        CListDirTask task(fs, path, 0, nullptr);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
        std::vector<std::string> names;
        for (POSITION pos = task.m_listing.GetHeadPosition(); pos != nullptr;)
            names.push_back(S(task.m_listing.GetNext(pos).m_sName));
        std::sort(names.begin(), names.end());
        return names;
    }

    // The explorer's file view over the side's base, connected and listed.
    bool OpenView() {
        m_view = new CPromptedTreeView();
        m_view->AddRef();
        m_view->m_CurConn = m_side->Location();
        m_view->SetInitialSize(640, 480);
        m_hView = m_view->CreateModeless(m_owner);
        if (m_hView == nullptr)
            return false;
        Pump();
        ::PostMessageW(m_hView, WM_COMMAND, NER::kKrCmdConnect, 0);
        return WaitIdle();
    }
    bool WaitIdle() {
        for (int i = 0; i < 6000; ++i) {
            Pump();
            if (!m_view->IsBusy())
                return true;
            usleep(5000);
        }
        return false;
    }
    HTREEITEM Item(const CStringW& path) { return m_view->m_tree.FindItemByPath(m_view->m_sRootUrl, path); }
    // The view's command with the caret on the item; the prompt it opens (if any) gets the step.
    // Gives the titles of the prompts that opened.
    std::vector<std::string> Command(UINT id, HTREEITEM ht, const std::function<void(HWND)>& answer = {}) {
        // As a click on its row: the caret there and it alone marked.
        m_view->m_tree.GetTreeCtrl().SelectItem(ht);
        m_view->m_tree.ClearMarks();
        m_view->m_tree.MarkItem(ht, true, false);
        Pump();
        std::vector<std::string> titles;
        std::vector<std::function<void(HWND)>> steps{[&](HWND dlg) {
            char16_t title[128] = {};
            GetWindowTextW(dlg, title, 128);
            titles.push_back(S(CStringW(title)));
            if (answer)
                answer(dlg);
            else
                EndDialog(dlg, IDCANCEL);
        }};
        RunModalSteps(
            [&] {
                SendMessageW(m_hView, WM_COMMAND, id, 0);
                return INT_PTR(0);
            },
            steps);
        // An operation that outlived the view's wait ends in the background.
        for (int i = 0; i < 6000 && (!m_view->PendingOps().IsEmpty() || NER::g_iPendingTasks != 0); ++i) {
            Pump();
            m_backend.AdvanceClock(250);
            usleep(5000);
        }
        EXPECT_TRUE(WaitIdle());
        EXPECT_EQ(NER::g_iPendingTasks, 0);
        return titles;
    }
    // A prompt's step: the text into its edit box (which has the focus), then OK.
    static std::function<void(HWND)> Type(const char16_t* text) {
        return [text](HWND dlg) {
            SetWindowTextW(GetFocus(), text);
            SendMessageW(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
        };
    }

    // The store with one folder, connected as the explorer connects; the folder the connection
    // stands at, which begins with "/", in base. Null after a failure.
    std::unique_ptr<CRootConnectTask> ConnectBelowAComputer(CStringW& base) {
        std::string why;
        EXPECT_TRUE(m_side->Arrange({{"/old", browsertest::TreeItem::Folder}}, why)) << why;
        auto connect = std::make_unique<CRootConnectTask>(m_side->Location(), nullptr);
        DWORD eErr = 0;
        CStringW sErr;
        if (!connect->ExecTask(eErr, sErr)) {
            ADD_FAILURE() << S(sErr);
            return nullptr;
        }
        base = connect->m_sRelPath;
        EXPECT_TRUE(base.StartsWith(u"/")) << S(base);
        return connect;
    }

    // The same, the connection closed again (after the step, given its file system) and the view
    // opened on the store: a fatal failure where one of them did not happen.
    void OpenViewBelowAComputer(CStringW& base,
                                const std::function<void(const NER::KrFileSysPtr&)>& whileConnected = {}) {
        const std::unique_ptr<CRootConnectTask> connect = ConnectBelowAComputer(base);
        ASSERT_TRUE(connect != nullptr && !HasFailure());
        if (whileConnected)
            whileConnected(connect->m_fs);
        connect->m_fs->Close();
        ASSERT_GT(base.FindChar(u'/', 1), 1) << S(base);
        ASSERT_TRUE(OpenView());
    }

    // The main log into a folder of the test's while it lives, put back after, whatever ends the
    // test.
    class MainLogHere {
    public:
        explicit MainLogHere(const std::string& folder) : m_folder(folder) {
            EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
            NerMainLog().GetFilePath(m_old);
            NerMainLog().SetFolder(browsertest::W(folder));
            NerMainLog().SetFileName(CStringW(u"explorer.log"));
        }
        ~MainLogHere() {
            NerMainLog().CloseFile(true);
            const int slash = m_old.ReverseFind(u'/');
            NerMainLog().SetFolder(slash > 0 ? m_old.Left(slash) : CStringW());
            NerMainLog().SetFileName(slash > 0 ? m_old.Mid(slash + 1) : CStringW());
        }
        std::string Text() const {
            NerMainLog().Flush();
            std::ifstream in(m_folder + "/explorer.log");
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }

    private:
        std::string m_folder;
        CStringW m_old;
    };

    std::unique_ptr<browsertest::BrowserRegistry> m_registry;
    std::unique_ptr<browsertest::BackendSide> m_side;
    CPromptedTreeView* m_view = nullptr;
    HWND m_hView = nullptr;
    std::string m_local;
};

TEST_P(RemoteOps, ConnectListMakeRenameUploadDownloadAndDelete) {
    std::string why;
    ASSERT_TRUE(m_side->Arrange({{"/old", browsertest::TreeItem::Folder}}, why)) << why;

    // The connect task the view runs: the location's folder lies at a relative path below the
    // root. Its file system reads back what the view's commands did.
    CRootConnectTask connect(m_side->Location(), nullptr);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(connect.ExecTask(eErr, sErr)) << S(sErr);
    ASSERT_TRUE(connect.m_fs);
    ASSERT_TRUE(connect.m_folderInfo.m_bFolder);
    const NER::KrFileSysPtr fs = connect.m_fs;
    const CStringW base = connect.m_sRelPath;
    EXPECT_EQ(Names(fs, base), std::vector<std::string>({"old"}));

    // New Folder, then Rename of a folder and of a file, through the view's own commands.
    ASSERT_TRUE(m_side->Arrange({{"/old/note.txt", browsertest::TreeItem::File, "n"}}, why)) << why;
    ASSERT_TRUE(OpenView());
    HTREEITEM top = Item(base);
    ASSERT_NE(top, nullptr) << S(base);
    EXPECT_EQ(Command(NER::kKrCmdItemNewFolder, top, Type(u"made")),
              std::vector<std::string>({"New Folder"}));
    HTREEITEM made = Item(base + u"/made");
    ASSERT_NE(made, nullptr) << "the new folder shows in the tree";
    EXPECT_EQ(Command(NER::kKrCmdItemRename, made, Type(u"up")), std::vector<std::string>({"Rename"}));
    m_view->m_tree.GetTreeCtrl().Expand(Item(base + u"/old"), TVE_EXPAND);
    ASSERT_TRUE(WaitIdle());
    HTREEITEM note = Item(base + u"/old/note.txt");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(Command(NER::kKrCmdItemRename, note, Type(u"renamed.txt")),
              std::vector<std::string>({"Rename"}));
    EXPECT_EQ(Names(fs, base), std::vector<std::string>({"old", "up"}));
    EXPECT_EQ(Names(fs, base + u"/old"), std::vector<std::string>({"renamed.txt"}));

    // Upload a local tree into the renamed folder: the chosen files are local paths.
    const std::string src = m_local + "/src", back = m_local + "/back";
    for (const std::string& d : {src, src + "/docs", src + "/docs/deep", src + "/empty", back})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big += static_cast<char>('a' + (i % 26 * 7919 + i / 26) % 26);
    WriteFile(src + "/docs/a.txt", "alpha\n", 1500000000);
    WriteFile(src + "/docs/deep/big.bin", big, 1500000100);
    WriteFile(src + "/top.txt", "", 1500000200);
    m_view->m_pfnChooseFiles = [&](HWND, const CStringW&, CNerList<CStringW>& files) {
        for (const char* item : {"/docs", "/empty", "/top.txt"})
            files.AddTail(browsertest::W(src + item));
        return true;
    };
    HTREEITEM up = Item(base + u"/up");
    ASSERT_NE(up, nullptr);
    Command(NER::kKrCmdItemUpload, up);
    const std::string stored = m_side->PlainFolder() + "/up";
    EXPECT_EQ(explorertest::DiffTrees(src, stored), 0);

    // Download the folder back into a local one.
    std::string chosenTitle;
    m_view->m_pfnChooseFolder = [&](HWND, const CStringW& title, const CStringW&, CStringW& folder) {
        chosenTitle = S(title);
        folder = browsertest::W(back);
        return true;
    };
    up = Item(base + u"/up");
    ASSERT_NE(up, nullptr);
    Command(NER::kKrCmdItemDownload, up);
    EXPECT_EQ(chosenTitle, "Select folder to download 1 items");
    EXPECT_EQ(explorertest::DiffTrees(src, back + "/up"), 0);
    for (const std::string f : {"/docs/a.txt", "/docs/deep/big.bin", "/top.txt"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(MTime(stored + f), MTime(src + f));
        EXPECT_EQ(MTime(back + "/up" + f), MTime(src + f));
    }

    // Delete the uploaded folder with everything in it, after its question's Yes.
    up = Item(base + u"/up");
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(Command(NER::kKrCmdItemDelete, up,
                      [](HWND box) { SendMessageW(GetDlgItem(box, IDYES), BM_CLICK, 0, 0); }),
              std::vector<std::string>({"Korvelan"}));
    EXPECT_FALSE(m_side->Exists("/up"));
    EXPECT_EQ(Names(fs, base), std::vector<std::string>({"old"}));
    EXPECT_EQ(Item(base + u"/up"), nullptr) << "the tree shows the folder gone";
    fs->Close();
}

// An upload into the view's own folder (its top row) from a folder beside it: every file lands in
// the view's folder, none is asked to overwrite itself, and the source stays as it was.
TEST_P(RemoteOps, AnUploadIntoTheViewsOwnFolderFromOneBesideItLandsThere) {
    std::string why;
    ASSERT_TRUE(m_side->Arrange({{"/old", browsertest::TreeItem::Folder}}, why)) << why;
    CRootConnectTask connect(m_side->Location(), nullptr);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(connect.ExecTask(eErr, sErr)) << S(sErr);
    const CStringW base = connect.m_sRelPath;
    std::string folder = m_side->PlainFolder();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string src = folder + "-beside";
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0) << src;
    ASSERT_EQ(mkdir((src + "/docs").c_str(), 0700), 0);
    WriteFile(src + "/docs/a.txt", "alpha\n", 1500000000);
    WriteFile(src + "/top.txt", "top\n", 1500000100);
    ASSERT_TRUE(OpenView());
    HTREEITEM top = Item(base);
    ASSERT_NE(top, nullptr) << S(base);
    int questions = 0;
    const auto saved = CFileOpDlg::OverwriteQuestion();
    CFileOpDlg::OverwriteQuestion() = [&](HWND, const NerFileInfo&, const NerFileInfo&, bool&) {
        ++questions;
        return NER::kKrAnswerSkip;
    };
    m_view->m_pfnChooseFiles = [&](HWND, const CStringW&, CNerList<CStringW>& files) {
        files.AddTail(browsertest::W(src));
        return true;
    };
    Command(NER::kKrCmdItemUpload, top);
    CFileOpDlg::OverwriteQuestion() = saved;
    EXPECT_EQ(questions, 0) << "nothing was there to overwrite";
    const std::string name = src.substr(src.rfind('/') + 1);
    EXPECT_EQ(explorertest::DiffTrees(src, folder + "/" + name), 0);
    std::system(("rm -rf '" + src + "'").c_str());
}

// The toolbar's Cut and Delete follow what the context menu of the selected row offers, on a
// folder and a file of each store, whichever row the view last listed or was clicked: the frame
// read the flags of that row, the server's own after a connection, so a server file chosen by the
// keyboard or a right click had Cut and Delete greyed that its menu offered.
TEST_P(RemoteOps, TheToolbarsCutAndDeleteFollowTheSelectedRowsContextMenu) {
    std::string why;
    ASSERT_TRUE(m_side->Arrange(
        {{"/dir", browsertest::TreeItem::Folder}, {"/file.txt", browsertest::TreeItem::File, "f"}}, why))
        << why;
    CRootConnectTask connect(m_side->Location(), nullptr);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(connect.ExecTask(eErr, sErr)) << S(sErr);
    const CStringW base = connect.m_sRelPath;
    connect.m_fs->Close();
    ASSERT_TRUE(OpenView());
    HTREEITEM root = m_view->m_tree.GetTreeCtrl().GetRootItem();
    ASSERT_NE(root, nullptr);
    for (const char16_t* name : {u"/dir", u"/file.txt"}) {
        SCOPED_TRACE(S(CStringW(name)));
        HTREEITEM ht = Item(base + name);
        ASSERT_NE(ht, nullptr);
        m_view->m_htCurrent = root; // the connection's own row, as the listing leaves it
        m_view->m_tree.GetTreeCtrl().SelectItem(ht);
        Pump();
        ASSERT_TRUE(WaitIdle());
        FT_ITEMFLAGS f{};
        ASSERT_TRUE(m_view->m_tree.GetItemFlags(ht, f));
        bool menu[10] = {};
        CFileTreeView::ContextMenuStates(static_cast<DWORD>(f.n), menu);
        ASSERT_TRUE(menu[6] && menu[1]) << "the menu offers Cut and Delete";
        DWORD flags = 0;
        ASSERT_TRUE(m_view->SelectedItemFlags(flags));
        const NER::KrFrameCommandStates bar =
            NER::KrComputeCommandStates(true, false, (flags & 0x4000u) == 0, flags, m_view->IsBusy());
        EXPECT_TRUE(bar.cut) << "Cut, flags " << std::hex << flags;
        EXPECT_TRUE(bar.del) << "Delete, flags " << std::hex << flags;
    }
}

// Above a folder on this computer or on a kr-server's, the computer lists its volumes by their
// mount points, and a volume opened from there (the tree's path of a child: the parent's, "/",
// the name) is its folder: "/" leads down to the connected folder, not back to the computer.
TEST_P(RemoteOps, TheComputerAboveTheFolderOpensItsVolumes) {
    if (GetParam() == Backend::Smb)
        GTEST_SKIP() << "a share has no computer above it";
    CStringW base;
    const std::unique_ptr<CRootConnectTask> connect = ConnectBelowAComputer(base);
    ASSERT_FALSE(HasFailure());
    const NER::KrFileSysPtr fs = connect->m_fs;
    const std::vector<std::string> computer = Names(fs, u"");
    ASSERT_NE(std::find(computer.begin(), computer.end(), "/"), computer.end())
        << testing::PrintToString(computer);
    const std::vector<std::string> rootVolume = Names(fs, u"//");
    EXPECT_NE(rootVolume, computer);
    const CStringW first =
        base.Mid(1, base.FindChar(u'/', 1) < 0 ? base.GetLength() : base.FindChar(u'/', 1) - 1);
    EXPECT_NE(std::find(rootVolume.begin(), rootVolume.end(), S(first)), rootVolume.end())
        << S(first) << " in " << testing::PrintToString(rootVolume);
    EXPECT_EQ(Names(fs, u"//" + base), std::vector<std::string>({"old"}));
    fs->Close();
}

// The same in the view: the computer's row shows the "/" volume, and expanding it shows the
// root folder's entries, the first folder of the connected one among them, not the volumes again.
// The listing of a folder below the volume, and the view's location once it is chosen, name the
// folder by its file system's own path ("/tmp"), not the tree's ("///tmp"), which made URLs such
// as "krtp://.../file://///tmp"; the volume's own row is "//" to the file system too, whose "/"
// is the computer.
TEST_P(RemoteOps, TheViewExpandsTheRootVolumeIntoTheRootFolder) {
    if (GetParam() == Backend::Smb)
        GTEST_SKIP() << "a share has no computer above it";
    CStringW base;
    // The URLs of the "/" volume and of the connected folder's first folder, as the store makes them.
    std::vector<std::string> urls;
    OpenViewBelowAComputer(base, [&](const NER::KrFileSysPtr& fs) {
        for (const CStringW& p : {CStringW(u"//"), base.Left(base.FindChar(u'/', 1))})
            urls.push_back(S(NerMaskUrlPasswords(fs->MakeFullUrl(p))));
    });
    ASSERT_FALSE(HasFatalFailure());
    const MainLogHere log(m_local + "/log");
    ASSERT_FALSE(HasFailure());
    const CStringW first = base.Left(base.FindChar(u'/', 1));
    auto tree = m_view->m_tree.GetTreeCtrl();
    HTREEITEM volume = nullptr;
    for (HTREEITEM ht = tree.GetChildItem(tree.GetRootItem()); ht != nullptr;
         ht = tree.GetNextSiblingItem(ht))
        if (m_view->m_tree.GetItemPath(ht) == u"//")
            volume = ht;
    ASSERT_NE(volume, nullptr) << "the \"/\" volume shows below the computer";
    EXPECT_EQ(S(m_view->m_tree.GetItemPath(volume)), "//");
    m_view->m_tree.GetTreeCtrl().Expand(volume, TVE_EXPAND);
    ASSERT_TRUE(WaitIdle());
    std::vector<std::string> below;
    for (HTREEITEM ht = tree.GetChildItem(volume); ht != nullptr; ht = tree.GetNextSiblingItem(ht))
        below.push_back(S(m_view->m_tree.GetItemPath(ht)));
    EXPECT_NE(std::find(below.begin(), below.end(), "//" + S(first)), below.end())
        << testing::PrintToString(below);
    EXPECT_EQ(std::find(below.begin(), below.end(), "///"), below.end()) << "the volumes again below \"/\"";

    HTREEITEM firstRow = Item(u"//" + first);
    ASSERT_NE(firstRow, nullptr) << S(first);
    m_view->m_tree.GetTreeCtrl().Expand(firstRow, TVE_EXPAND);
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(tree.GetChildItem(firstRow), nullptr) << S(first) << " is listed";
    std::vector<std::string> asked;
    const std::string text = log.Text();
    const std::string mark = "CListDirTask: List Folder: ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        asked.push_back(text.substr(at + mark.size(), text.find_first_of("\r\n", at) - at - mark.size()));
    EXPECT_EQ(asked, urls);
    // The row chosen, the view's location is that URL too.
    m_view->m_tree.GetTreeCtrl().SelectItem(firstRow);
    Pump();
    EXPECT_EQ(S(NerMaskUrlPasswords(m_view->m_CurConn.m_Eff_Conn.m_sUrl)), urls[1]);
}

// Every row below the computer is found by the path the tree gives it: the volumes, whose names
// are mount points ("/" has the path "//"), what the "/" volume holds and a folder below that;
// the look-up split the path at every slash and missed them, so a paste, a rename, the address
// bar or a refresh that finds its row by path lost a volume and everything on it.
TEST_P(RemoteOps, TheComputersVolumesAndTheirFoldersAreFoundByTheirPaths) {
    if (GetParam() == Backend::Smb)
        GTEST_SKIP() << "a share has no computer above it";
    CStringW base;
    OpenViewBelowAComputer(base);
    ASSERT_FALSE(HasFatalFailure());
    CFileTreeCtl& tree = m_view->m_tree;
    auto ctl = tree.GetTreeCtrl();
    HTREEITEM computer = ctl.GetRootItem();
    const auto children = [&](HTREEITEM parent) {
        std::vector<HTREEITEM> rows;
        for (HTREEITEM ht = ctl.GetChildItem(parent); ht != nullptr; ht = ctl.GetNextSiblingItem(ht))
            rows.push_back(ht);
        return rows;
    };
    HTREEITEM rootVolume = nullptr;
    for (HTREEITEM ht : children(computer)) {
        SCOPED_TRACE(S(tree.GetItemPath(ht)));
        EXPECT_EQ(Item(tree.GetItemPath(ht)), ht);
        if (tree.GetItemPath(ht) == u"//")
            rootVolume = ht;
    }
    ASSERT_NE(rootVolume, nullptr) << "the \"/\" volume shows below the computer";
    ctl.Expand(rootVolume, TVE_EXPAND);
    ASSERT_TRUE(WaitIdle());
    // The connected folder's first folder ("///tmp"), opened too.
    const CStringW first = u"//" + base.Left(base.FindChar(u'/', 1));
    HTREEITEM firstRow = nullptr;
    for (HTREEITEM ht : children(rootVolume))
        if (tree.GetItemPath(ht) == first)
            firstRow = ht;
    ASSERT_NE(firstRow, nullptr) << S(first);
    ctl.Expand(firstRow, TVE_EXPAND);
    ASSERT_TRUE(WaitIdle());
    std::vector<HTREEITEM> below = children(rootVolume);
    const std::vector<HTREEITEM> deeper = children(firstRow);
    ASSERT_FALSE(deeper.empty()) << S(first) << " lists the connected folder's parent";
    below.insert(below.end(), deeper.begin(), deeper.end());
    for (HTREEITEM ht : below) {
        SCOPED_TRACE(S(tree.GetItemPath(ht)));
        EXPECT_EQ(Item(tree.GetItemPath(ht)), ht);
    }
    // The connected folder's rows keep their plain paths.
    EXPECT_NE(Item(base + u"/old"), nullptr) << S(base + u"/old");
    EXPECT_EQ(Item(tree.GetItemPath(firstRow) + u"/"), firstRow) << "a path that ends in a slash";

    // Mount points of other machines: one below another, one a prefix of another's name, names
    // with a space and with characters a path look-up could take for a scheme or a query.
    const auto add = [&](HTREEITEM parent, const char16_t* name) {
        HTREEITEM ht = tree.InsertFolderItem(name, parent);
        EXPECT_NE(ht, nullptr) << S(CStringW(name));
        return ht;
    };
    HTREEITEM boot = add(computer, u"/boot");
    HTREEITEM grub = add(boot, u"grub");
    add(boot, u"efi");
    HTREEITEM efi = add(computer, u"/boot/efi");
    HTREEITEM efiInside = add(efi, u"EFI");
    HTREEITEM mnt = add(computer, u"/mnt");
    HTREEITEM spaced = add(mnt, u"a b");
    HTREEITEM onlyInMnt = add(spaced, u"z");
    HTREEITEM spacedVolume = add(computer, u"/mnt/a b");
    HTREEITEM x = add(spacedVolume, u"x");
    HTREEITEM odd = add(computer, u"/media/\u00fcsb:#%?");
    HTREEITEM colon = add(odd, u"c:");
    HTREEITEM colonChild = add(colon, u"d");
    struct Row {
        const char16_t* path;
        HTREEITEM found;
    };
    const Row rows[] = {
        {u"//", rootVolume},
        {u"//boot", boot},
        {u"//boot/", boot},
        {u"//boot/grub", grub},
        // The deeper mount point is the folder a program sees at that path.
        {u"//boot/efi", efi},
        {u"//boot/efi/EFI", efiInside},
        // What only the volume above holds is found there.
        {u"//mnt/a b/z", onlyInMnt},
        {u"//mnt/a b/x", x},
        {u"//mnt/a b", spacedVolume},
        {u"//media/\u00fcsb:#%?/c:/d", colonChild},
        {u"//media/\u00fcsb:#%?", odd},
        {u"//mnt/a", nullptr},
        {u"//mnt/a bc", nullptr},
        {u"//bo", nullptr},
        {u"//boot/grub/missing", nullptr},
        {u"/boot", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(S(CStringW(r.path)));
        EXPECT_EQ(Item(r.path), r.found);
        if (r.found != nullptr && CStringW(r.path) != u"//boot/")
            EXPECT_EQ(S(tree.GetItemPath(r.found)), S(CStringW(r.path)));
    }

    // What a command hands the file system for each row: the mount point and the names below it,
    // the folder's own absolute path. A volume whose name is no plain absolute path gives none,
    // so no name joined below it climbs out of it or falls onto the root.
    HTREEITEM up = add(computer, u"/..");
    HTREEITEM doubled = add(computer, u"/mnt//b");
    HTREEITEM trailing = add(computer, u"/mnt/c/");
    HTREEITEM slashes = add(computer, u"//");
    HTREEITEM dot = add(computer, u"/mnt/./d");
    struct FsRow {
        HTREEITEM ht;
        std::string fsPath; // "": none
    };
    const std::string none;
    const FsRow fsRows[] = {
        {rootVolume, "/"},
        {firstRow, S(first.Mid(2))},
        {boot, "/boot"},
        {grub, "/boot/grub"},
        {efi, "/boot/efi"},
        {efiInside, "/boot/efi/EFI"},
        {onlyInMnt, "/mnt/a b/z"},
        {x, "/mnt/a b/x"},
        {colonChild, S(CStringW(u"/media/\u00fcsb:#%?/c:/d"))},
        // The connected folder's rows keep their paths.
        {Item(base + u"/old"), S(base + u"/old")},
        {up, none},
        {add(up, u"etc"), none},
        {doubled, none},
        {add(doubled, u"e"), none},
        {trailing, none},
        {add(trailing, u"f"), none},
        {slashes, none},
        {add(slashes, u"g"), none},
        {dot, none},
        {add(boot, u".."), none},
    };
    for (const FsRow& r : fsRows) {
        SCOPED_TRACE(S(tree.GetItemPath(r.ht)));
        ASSERT_NE(r.ht, nullptr);
        CStringW fsPath;
        const bool has = tree.GetItemFsPath(r.ht, fsPath);
        EXPECT_EQ(has, !r.fsPath.empty()) << S(fsPath);
        if (has)
            EXPECT_EQ(S(fsPath), r.fsPath);
    }
}

// The view's commands on the connected folder reached through the "/" volume: a new folder made
// there shows below the row it was made in, a Delete of it asks first, where it refused a row it
// could not find again by its path, and every item command acts on that folder itself.
TEST_P(RemoteOps, TheCommandsFindTheirRowsBelowTheRootVolume) {
    if (GetParam() == Backend::Smb)
        GTEST_SKIP() << "a share has no computer above it";
    CStringW base;
    OpenViewBelowAComputer(base);
    ASSERT_FALSE(HasFatalFailure());
    CFileTreeCtl& tree = m_view->m_tree;
    auto ctl = tree.GetTreeCtrl();
    HTREEITEM there = nullptr;
    for (HTREEITEM ht = ctl.GetChildItem(ctl.GetRootItem()); ht != nullptr; ht = ctl.GetNextSiblingItem(ht))
        if (tree.GetItemPath(ht) == u"//")
            there = ht;
    ASSERT_NE(there, nullptr) << "the \"/\" volume shows below the computer";
    // Down the volume to the connected folder, a folder at a time.
    CStringW path = u"//";
    for (int from = 1; from < base.GetLength();) {
        int to = base.FindChar(u'/', from);
        if (to < 0)
            to = base.GetLength();
        path += u"/" + base.Mid(from, to - from);
        from = to + 1;
        ctl.Expand(there, TVE_EXPAND);
        ASSERT_TRUE(WaitIdle());
        HTREEITEM next = nullptr;
        for (HTREEITEM ht = ctl.GetChildItem(there); ht != nullptr; ht = ctl.GetNextSiblingItem(ht))
            if (tree.GetItemPath(ht) == path)
                next = ht;
        ASSERT_NE(next, nullptr) << S(path);
        there = next;
    }
    EXPECT_EQ(Command(NER::kKrCmdItemNewFolder, there, Type(u"made")),
              std::vector<std::string>({"New Folder"}));
    EXPECT_TRUE(m_side->Exists("/made"));
    HTREEITEM made = nullptr;
    for (HTREEITEM ht = ctl.GetChildItem(there); ht != nullptr; ht = ctl.GetNextSiblingItem(ht))
        if (tree.GetItemPath(ht) == path + u"/made")
            made = ht;
    ASSERT_NE(made, nullptr) << "the new folder shows in the tree at " << S(path + u"/made");
    EXPECT_EQ(Item(path + u"/made"), made);
    // The Delete finds the row again by its path and asks; it refused "Cannot delete" a row it
    // could not find. The answer No leaves the folder.
    bool asked = false;
    EXPECT_EQ(Command(NER::kKrCmdItemDelete, made,
                      [&](HWND box) {
                          HWND no = GetDlgItem(box, IDNO);
                          asked = no != nullptr;
                          if (no != nullptr)
                              SendMessageW(no, BM_CLICK, 0, 0);
                          else
                              EndDialog(box, IDCANCEL);
                      }),
              std::vector<std::string>({"Korvelan"}));
    EXPECT_TRUE(asked) << "the Delete asks, it does not refuse the row";
    EXPECT_TRUE(m_side->Exists("/made"));
    EXPECT_EQ(Item(path + u"/made"), made);

    // Each command on a row reached through the volume acts on that folder, and hands its file
    // system the folder's own absolute path (the connected folder's path, "/tmp/..."), never the
    // tree's "///tmp/...": the delete task refused that path's empty name and deleted nothing.
    const std::string own = S(base);
    const auto button = [](int id) {
        return std::function<void(HWND)>([id](HWND box) {
            if (HWND b = GetDlgItem(box, id))
                SendMessageW(b, BM_CLICK, 0, 0);
            else
                EndDialog(box, IDCANCEL);
        });
    };
    struct Case {
        const char* what;
        UINT id;
        const char16_t* row; // below the connected folder, as the tree names it
        std::function<void(HWND)> answer;
        std::vector<std::string> prompts;
        std::vector<const char*> there, gone; // in the store afterwards, and not
    };
    const Case cases[] = {
        {"rename", NER::kKrCmdItemRename, u"/made", Type(u"renamed"), {"Rename"}, {"/renamed"}, {"/made"}},
        {"new folder inside",
         NER::kKrCmdItemNewFolder,
         u"/renamed",
         Type(u"inner"),
         {"New Folder"},
         {"/renamed/inner"},
         {}},
        {"copy", NER::kKrCmdEditCopy, u"/old", {}, {}, {"/old"}, {}},
        {"paste into", NER::kKrCmdEditPaste, u"/renamed", {}, {}, {"/renamed/old", "/old"}, {}},
        {"properties",
         NER::kKrCmdItemProperties,
         u"/renamed",
         button(IDOK),
         {"renamed properties"},
         {"/renamed"},
         {}},
        {"delete", NER::kKrCmdItemDelete, u"/renamed", button(IDYES), {"Korvelan"}, {}, {"/renamed"}},
    };
    const MainLogHere log(m_local + "/log");
    ASSERT_FALSE(HasFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl.Expand(there, TVE_EXPAND);
        ASSERT_TRUE(WaitIdle());
        HTREEITEM row = Item(path + c.row);
        ASSERT_NE(row, nullptr) << S(path + c.row);
        EXPECT_EQ(Command(c.id, row, c.answer), c.prompts);
        EXPECT_EQ(S(m_view->m_pInfoText->GetText()), "") << "no error shown";
        for (const char* item : c.there)
            EXPECT_TRUE(m_side->Exists(item)) << item;
        for (const char* item : c.gone)
            EXPECT_FALSE(m_side->Exists(item)) << item;
    }
    // A volume's row stands for its mount point: a Rename of it does not even ask for the name
    // (the one tried here is on no computer).
    HTREEITEM volume = tree.InsertFolderItem(u"/kr-no-such-volume", ctl.GetRootItem());
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(Command(NER::kKrCmdItemRename, volume, Type(u"moved")), std::vector<std::string>());
    const std::string text = log.Text();
    EXPECT_NE(text.find("OnItemProperties: sPath=" + own + "/renamed Props="), std::string::npos) << text;
    EXPECT_EQ(Item(path + u"/renamed"), nullptr) << "the tree shows the folder gone";
}

INSTANTIATE_TEST_SUITE_P(Stores, RemoteOps, ::testing::Values(Backend::File, Backend::Smb, Backend::Krtp),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return std::string(browsertest::BackendName(info.param));
                         });

} // namespace
