// The file view's item commands on the headless backend, over a real local tree the tests make:
// New Folder's refusals in their order and where the new folder appears, Rename of files and
// folders with its refusals, Refresh of a file's folder, and the busy rule: while a task of the view is out
// neither rename nor new folder opens its prompt or touches the file system, which the queue thread may be
// inside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "krfilesys-gui/tests/browser/file_view_support.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/tests/support/test_util.h"

namespace browsertest {
namespace {

namespace fsys = std::filesystem;
using NER::gui::test::RunModalSteps;

// "scripted://" on a store that ignores the case of names: look-ups match in any case and each
// move is written down and carried out on the store.
class NoCaseFileSys : public ScriptedFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new NoCaseFileSys(); }
    bool GetFSpropBool(int id) override {
        return id != NER::kKrPropCaseSensitive && ScriptedFileSys::GetFSpropBool(id);
    }
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override {
        // The store's names are whole paths: the test's location is its root.
        for (const auto& entry : ScriptedStoreRef()->nodes) {
            const CStringW path(entry.first.c_str());
            if (path.CompareNoCase(sPath.GetString()) == 0)
                return ScriptedFileSys::GetInfo(path, info, eErr, sErr);
        }
        return ScriptedFileSys::GetInfo(sPath, info, eErr, sErr);
    }
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD&, CStringW&) override {
        std::lock_guard<std::mutex> g(s_lock);
        s_moves.push_back(S(sFrom) + " -> " + S(sTo));
        auto& nodes = ScriptedStoreRef()->nodes;
        auto it = nodes.find(std::u16string(sFrom.GetString()));
        if (it != nodes.end()) {
            ScriptedNode node = it->second;
            nodes.erase(it);
            nodes[std::u16string(sTo.GetString())] = node;
        }
        return true;
    }
    static inline std::mutex s_lock;
    static inline std::vector<std::string> s_moves;
};

// "scripted://" on a store that must check each new name before it makes a folder (property
// 117): names in capitals are refused with its own text; the folders it makes are written down.
class CheckingFileSys : public ScriptedFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new CheckingFileSys(); }
    bool GetFSpropBool(int id) override {
        return id == NER::kKrPropCheckNewPath || ScriptedFileSys::GetFSpropBool(id);
    }
    bool CheckNewPath(const CStringW& sPath, bool bFolder, CStringW& sErr) override {
        std::lock_guard<std::mutex> g(s_lock);
        s_checked.push_back(S(sPath) + (bFolder ? " folder" : " file"));
        CStringW lower = sPath;
        if (lower.MakeLower() == sPath)
            return true;
        sErr = u"checking: bucket names are lower case";
        return false;
    }
    bool MakeFolder(const CStringW& sPath, DWORD&, CStringW&) override {
        std::lock_guard<std::mutex> g(s_lock);
        s_made.push_back(S(sPath));
        return true;
    }
    static inline std::mutex s_lock;
    static inline std::vector<std::string> s_checked;
    static inline std::vector<std::string> s_made;
};

class FileViewCommands : public FileViewTest {
protected:
    void SetUp() override {
        FileViewTest::SetUp();
        UseScripted([] { return new SlowFileSys(); });
        m_store = m_tmp.Path("store");
        MakeTree();
        NoCaseFileSys::s_moves.clear();
    }

public:
    void MakeTree() {
        fsys::remove_all(m_store);
        for (const char* folder : {"docs", "docs/2026", "photos", "x:y"})
            fsys::create_directories(m_store + "/" + folder);
        for (const char* file : {"notes.txt", "NOTES.txt", "docs/plan.txt"})
            std::ofstream(m_store + "/" + file) << file;
    }
    // A fresh view in place of the one a row used.
    void NewView() {
        if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
            ::DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
        Pump();
        m_view->Release();
        m_view = new CTestFileView();
        m_view->AddRef();
        m_view->SetResourceManager(m_res);
    }
    // The scripted kind served by the given maker.
    void UseScripted(std::function<NER::KrFileSys*()> make) {
        m_registry.reset();
        m_registry = std::make_unique<BrowserRegistry>([make](NER::KrFsPrototypeMakers& makers) {
            makers.make[static_cast<int>(NER::KrFsKind::WinCe)] = make;
        });
    }
    // Opens the view on the location, connects it and waits for every result.
    void ConnectTo(const CStringW& url) {
        Open(url);
        PostCommand(NER::kKrCmdConnect);
        ASSERT_TRUE(WaitIdle());
    }
    // The local tree's folder, connected and listed (files too when asked).
    HTREEITEM ConnectStore(bool bShowFiles = false) {
        m_view->m_bShowFiles = bShowFiles;
        ConnectTo(W("file://" + m_store));
        EXPECT_FALSE(m_view->InfoShown()) << m_view->InfoText();
        HTREEITEM store = Item(m_view->m_tree.m_sCommonRoot);
        EXPECT_NE(nullptr, store);
        return store;
    }
    HTREEITEM Item(const CStringW& path) { return m_view->m_tree.FindItemByPath(m_view->m_sRootUrl, path); }
    HTREEITEM Child(HTREEITEM parent, const char* name) {
        return m_view->m_tree.FindChildItem(parent, W(name), true);
    }
    std::vector<std::string> Children(HTREEITEM ht) {
        std::vector<std::string> out;
        DumpTree(ht, 0, out);
        return out;
    }
    void Select(HTREEITEM ht) { m_view->m_tree.GetTreeCtrl().SelectItem(ht); }
    // The tree's click on the item as the tree-list control reports it.
    void ClickItem(HTREEITEM ht) {
        NMLISTVIEW nm{};
        nm.hdr.hwndFrom = m_view->m_tree.m_hWnd;
        nm.hdr.idFrom = NER::kFileTreeCtlId;
        nm.hdr.code = static_cast<UINT>(NER::kKrTreeItemClickCode);
        nm.lParam = reinterpret_cast<LPARAM>(ht);
        SendMessageW(m_hWnd, WM_NOTIFY, NER::kFileTreeCtlId, reinterpret_cast<LPARAM>(&nm));
    }
    NER::KrFileSysPtr FsOf(HTREEITEM ht) {
        auto* pair = m_view->m_ServerItems.Lookup(m_view->m_tree.GetRootOfItem(ht));
        return pair != nullptr ? pair->m_value.m_fs : NER::KrFileSysPtr();
    }
    // The names in a folder of the local tree, sorted.
    std::vector<std::string> OnDisk(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fsys::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Sends the command with the caret on the item; its prompt (if one opens) gets the text and
    // OK, or Cancel when the answer is null. Gives the titles of the prompts that opened.
    std::vector<std::string> Command(UINT id, HTREEITEM ht, const char16_t* answer) {
        Select(ht);
        Pump();
        std::vector<std::string> titles;
        std::vector<std::function<void(HWND)>> steps{[&](HWND dlg) {
            char16_t title[128] = {};
            GetWindowTextW(dlg, title, 128);
            titles.push_back(S(CStringW(title)));
            if (answer == nullptr) {
                SendMessageW(GetDlgItem(dlg, IDCANCEL), BM_CLICK, 0, 0);
                return;
            }
            // The prompt's edit box has the focus and its text selected whole.
            SetWindowTextW(GetFocus(), answer);
            SendMessageW(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
        }};
        RunModalSteps(
            [&] {
                SendMessageW(m_hWnd, WM_COMMAND, id, 0);
                return INT_PTR(0);
            },
            steps);
        Pump();
        return titles;
    }

    testutil::TempFolder m_tmp{"kr-cmds"};
    std::string m_store;
};

// --- new folder ------------------------------------------------------------------------------

// The refusals come in their order: an empty name does nothing, an existing item is refused
// before the name's characters are looked at, then a name a folder may not have. None of them
// changes the tree or the disk.
TEST_F(FileViewCommands, NewFolderRefusalsInTheirOrder) {
    HTREEITEM store = ConnectStore();
    ASSERT_NE(nullptr, store);
    const std::vector<std::string> tree = Children(store);
    const std::vector<std::string> disk = OnDisk(m_store);
    struct Case {
        const char16_t* typed; // null: Cancel
        const char* info;      // empty: the pane stays hidden
    };
    const Case cases[] = {
        {nullptr, ""},
        {u"   ", ""},
        {u"docs", "'docs' already exists"},
        {u"notes.txt", "'notes.txt' already exists"},
        {u"x:y", "'x:y' already exists"},
        {u"a/b", "Bad folder name a/b"},
        {u"a:b", "Bad folder name a:b"},
        {u"why?", "Bad folder name why?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed != nullptr ? S(CStringW(c.typed)) : std::string("(cancel)"));
        const auto titles = Command(NER::kKrCmdNewFolder, store, c.typed);
        EXPECT_EQ(std::vector<std::string>{"New Folder"}, titles);
        EXPECT_EQ(*c.info != 0, m_view->InfoShown());
        if (*c.info != 0)
            EXPECT_EQ(c.info, m_view->InfoText());
        EXPECT_EQ(tree, Children(store));
        EXPECT_EQ(disk, OnDisk(m_store));
        EXPECT_FALSE(m_view->IsBusy());
    }
    EXPECT_TRUE(FileViewReports().empty()) << testing::PrintToString(FileViewReports());
}

// A folder the tree has expanded gets the new folder as its first child at once; one never
// expanded is expanded instead, and its listing brings the new folder in its place.
TEST_F(FileViewCommands, NewFolderAppearsInTheTree) {
    HTREEITEM store = ConnectStore();
    ASSERT_NE(nullptr, store);
    ASSERT_TRUE(m_view->m_tree.IsExpandedOnce(store));
    testutil::MainLogFile log;

    Command(NER::kKrCmdNewFolder, store, u"  zeta  ");
    EXPECT_FALSE(m_view->InfoShown()) << m_view->InfoText();
    EXPECT_TRUE(fsys::is_directory(m_store + "/zeta"));
    EXPECT_FALSE(m_view->IsBusy()) << "no listing for a folder already shown";
    EXPECT_EQ((std::vector<std::string>{"zeta", "docs", "photos", "x:y"}), Children(store));
    EXPECT_NE(std::string::npos, log.Text().find("CFileViewBase: Make Folder: ")) << log.Text();

    HTREEITEM docs = Child(store, "docs");
    ASSERT_NE(nullptr, docs);
    ASSERT_FALSE(m_view->m_tree.IsExpandedOnce(docs));
    Command(NER::kKrCmdNewFolder, docs, u"archive");
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(m_view->InfoShown()) << m_view->InfoText();
    EXPECT_TRUE(fsys::is_directory(m_store + "/docs/archive"));
    EXPECT_TRUE(m_view->m_tree.IsListed(docs));
    EXPECT_EQ((std::vector<std::string>{"2026", "archive"}), Children(docs));
}

// A file system that cannot make the folder: its text after the shown path.
TEST_F(FileViewCommands, NewFolderFailureShowsTheFileSystemsText) {
    ScriptedStoreRef()->Folder(u"", {u"a"});
    ScriptedStoreRef()->Folder(u"/a", {});
    ConnectTo(u"scripted://h");
    HTREEITEM a = m_view->m_tree.FindItemByPath(m_view->m_sRootUrl, u"/a");
    ASSERT_NE(nullptr, a);
    const std::vector<std::string> before = Tree();
    Command(NER::kKrCmdNewFolder, a, u"new");
    EXPECT_EQ("Cannot create folder '" + S(FsOf(a)->MakeTargetPath(u"/a/new")) + "': slow: read-only",
              m_view->InfoText());
    EXPECT_EQ(before, Tree());
}

// A store that checks new names is asked after the name's own checks, and its refusal is shown
// in its words; a name it accepts is made.
TEST_F(FileViewCommands, NewFolderAsksAStoreThatChecksNames) {
    UseScripted([] { return new CheckingFileSys(); });
    CheckingFileSys::s_checked.clear();
    CheckingFileSys::s_made.clear();
    ScriptedStoreRef()->Folder(u"", {u"a"});
    ScriptedStoreRef()->Folder(u"/a", {});
    ConnectTo(u"scripted://h");
    HTREEITEM a = m_view->m_tree.FindItemByPath(m_view->m_sRootUrl, u"/a");
    ASSERT_NE(nullptr, a);

    Command(NER::kKrCmdNewFolder, a, u"a:b");
    EXPECT_EQ("Bad folder name a:b", m_view->InfoText());
    EXPECT_TRUE(CheckingFileSys::s_checked.empty()) << "the name's own check comes first";

    Command(NER::kKrCmdNewFolder, a, u"Logs");
    EXPECT_EQ("checking: bucket names are lower case", m_view->InfoText());
    EXPECT_TRUE(CheckingFileSys::s_made.empty());

    Command(NER::kKrCmdNewFolder, a, u"logs");
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(m_view->InfoShown()) << m_view->InfoText();
    EXPECT_EQ((std::vector<std::string>{"/a/Logs folder", "/a/logs folder"}), CheckingFileSys::s_checked);
    EXPECT_EQ(std::vector<std::string>{"/a/logs"}, CheckingFileSys::s_made);
}

// --- rename ----------------------------------------------------------------------------------

// Each row renames one item of a fresh local tree; a refusal or a failure leaves the tree
// item and the disk as they were.
TEST_F(FileViewCommands, RenameOnTheLocalTree) {
    struct Case {
        const char* name;
        const char* item; // below the store
        const char16_t* typed;
        std::vector<std::string> disk; // the store's top level after the command
        std::string info;              // "%T(path)" stands for the shown form of a path
    };
    const std::vector<std::string> all = {"NOTES.txt", "docs", "notes.txt", "photos", "x:y"};
    const std::u16string kLongName(300, u'x');
    const Case cases[] = {
        {"a file", "notes.txt", u"summary.txt", {"NOTES.txt", "docs", "photos", "summary.txt", "x:y"}, ""},
        {"a folder with its contents",
         "docs",
         u"papers",
         {"NOTES.txt", "notes.txt", "papers", "photos", "x:y"},
         ""},
        {"onto an existing folder", "photos", u"docs", all, "Destination already exists '%T(/docs)'"},
        // The store tells the cases apart: the other name is another file, which the move
        // would overwrite.
        {"case only onto another item", "notes.txt", u"NOTES.txt", all,
         "Destination already exists '%T(/NOTES.txt)'"},
        // The local store takes no name of 300 characters: the move itself fails.
        {"a name too long for the store", "photos", kLongName.c_str(), all,
         "Cannot rename '%T(/photos)' to '" + S(CStringW(kLongName.c_str())) + "':\n"},
        // A name with "/" would move the file into the folder.
        {"a name with a slash", "notes.txt", u"docs/notes.txt", all,
         "Cannot rename '%T(/notes.txt)' to 'docs/notes.txt':\nA name cannot hold \"/\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTree();
        HTREEITEM store = ConnectStore(true);
        ASSERT_NE(nullptr, store);
        HTREEITEM item = Child(store, c.item);
        ASSERT_NE(nullptr, item);
        const CStringW base = m_view->m_tree.GetItemPath(store);
        NER::KrFileSysPtr fs = FsOf(store);
        ASSERT_TRUE(fs);

        // The folder renamed is the current location, the file is not.
        const bool bFolder = std::string(c.item) == "docs";
        if (bFolder)
            ClickItem(item);
        const std::string current = S(m_view->m_CurConn.m_Eff_Conn.m_sUrl);
        const auto titles = Command(NER::kKrCmdRename, item, c.typed);
        EXPECT_EQ(std::vector<std::string>{"Rename"}, titles);
        EXPECT_EQ(c.disk, OnDisk(m_store));
        std::string info = c.info;
        for (size_t at; (at = info.find("%T(")) != std::string::npos;) {
            const size_t end = info.find(')', at);
            info.replace(at, end + 1 - at,
                         S(fs->MakeTargetPath(base + W(info.substr(at + 3, end - at - 3)))));
        }
        if (info.empty()) {
            EXPECT_FALSE(m_view->InfoShown()) << m_view->InfoText();
            CStringW name;
            m_view->m_tree.GetItemName(item, name);
            EXPECT_EQ(S(CStringW(c.typed)), S(name));
        } else {
            EXPECT_EQ(0u, m_view->InfoText().rfind(info, 0)) << m_view->InfoText();
            EXPECT_NE(nullptr, Child(store, c.item)) << "the tree item keeps its name";
        }
        if (bFolder && info.empty()) {
            EXPECT_TRUE(fsys::is_regular_file(m_store + "/papers/plan.txt"));
            EXPECT_EQ("file://" + m_store + "/papers", S(m_view->m_CurConn.m_Eff_Conn.m_sUrl))
                << "the location follows the renamed folder";
        } else {
            EXPECT_EQ(current, S(m_view->m_CurConn.m_Eff_Conn.m_sUrl));
        }
        NewView();
    }
}

// On a store that ignores case a change of letter case only is moved without asking whether
// the new name exists (it would find the item itself); any other name is looked up first.
TEST_F(FileViewCommands, RenameCaseOnlyOnAStoreThatIgnoresCase) {
    UseScripted([] { return new NoCaseFileSys(); });
    auto& store = *ScriptedStoreRef();
    store.Folder(u"", {u"a"});
    store.Folder(u"/a", {u"b", u"c", u"f.txt"});
    store.Folder(u"/a/b", {});
    store.Folder(u"/a/c", {});
    store.File(u"/a/f.txt", "text");
    m_view->m_bShowFiles = true;
    ConnectTo(u"scripted://h");
    HTREEITEM a = m_view->m_tree.FindItemByPath(m_view->m_sRootUrl, u"/a");
    ASSERT_NE(nullptr, a);
    m_view->m_tree.GetTreeCtrl().Expand(a, TVE_EXPAND);
    ASSERT_TRUE(WaitIdle());
    HTREEITEM file = m_view->m_tree.FindChildItem(a, u"f.txt", true);
    ASSERT_NE(nullptr, file);

    Command(NER::kKrCmdRename, file, u"F.TXT");
    EXPECT_FALSE(m_view->InfoShown()) << m_view->InfoText();
    EXPECT_EQ(std::vector<std::string>{"/a/f.txt -> /a/F.TXT"}, NoCaseFileSys::s_moves);
    CStringW name;
    m_view->m_tree.GetItemName(file, name);
    EXPECT_EQ("F.TXT", S(name));

    // "C" is the other folder "c" there: refused.
    Command(NER::kKrCmdRename, file, u"C");
    EXPECT_EQ("Destination already exists '" + S(FsOf(a)->MakeTargetPath(u"/a/C")) + "'", m_view->InfoText());
    EXPECT_EQ(1u, NoCaseFileSys::s_moves.size());

    // The location item is the store's root: no prompt, nothing moved.
    EXPECT_TRUE(Command(NER::kKrCmdRename, m_view->m_tree.GetRootOfItem(a), u"elsewhere").empty());
    EXPECT_EQ(1u, NoCaseFileSys::s_moves.size());
}

// An item whose source has gone is not moved.
TEST_F(FileViewCommands, RenameOfAVanishedItem) {
    HTREEITEM store = ConnectStore();
    ASSERT_NE(nullptr, store);
    HTREEITEM photos = Child(store, "photos");
    ASSERT_NE(nullptr, photos);
    fsys::remove_all(m_store + "/photos");
    Command(NER::kKrCmdRename, photos, u"pictures");
    const std::string target = S(FsOf(store)->MakeTargetPath(m_view->m_tree.GetItemPath(photos)));
    EXPECT_EQ(0u, m_view->InfoText().rfind("Cannot find source '" + target + "': ", 0)) << m_view->InfoText();
    EXPECT_FALSE(fsys::exists(m_store + "/pictures"));
    EXPECT_NE(nullptr, Child(store, "photos"));
}

// --- refresh ---------------------------------------------------------------------------------

// Refresh on a file lists its folder again (a file made since appears); without a caret item
// it says so.
TEST_F(FileViewCommands, RefreshOnAFileListsItsFolder) {
    HTREEITEM store = ConnectStore(true);
    ASSERT_NE(nullptr, store);
    HTREEITEM notes = Child(store, "notes.txt");
    ASSERT_NE(nullptr, notes);
    std::ofstream(m_store + "/later.txt") << "later";
    fsys::create_directories(m_store + "/docs/new");
    Command(NER::kKrCmdRefresh, notes, nullptr);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ((std::vector<std::string>{"docs", "photos", "x:y", "later.txt", "NOTES.txt", "notes.txt"}),
              Children(store))
        << "listed anew, the folders collapsed";
    EXPECT_FALSE(m_view->InfoShown()) << m_view->InfoText();

    m_view->m_tree.GetTreeCtrl().SelectItem(nullptr);
    PostCommand(NER::kKrCmdRefresh);
    Pump();
    EXPECT_TRUE(m_view->InfoShown());
    EXPECT_EQ("Nothing selected", m_view->InfoText());
}

// Refresh of a folder whose listing is still out: the folder ends with one copy of each child.
TEST_F(FileViewCommands, RefreshWhileTheFolderIsBeingListed) {
    ScriptedStoreRef()->Folder(u"", {u"a"});
    ScriptedStoreRef()->Folder(u"/a", {u"b", u"c"});
    ScriptedStoreRef()->Folder(u"/a/b", {});
    ScriptedStoreRef()->Folder(u"/a/c", {});
    ConnectTo(u"scripted://h");
    HTREEITEM a = m_view->m_tree.FindItemByPath(m_view->m_sRootUrl, u"/a");
    ASSERT_NE(nullptr, a);
    std::shared_ptr<Gate> gate = SlowWatchRef()->GateFor(u"/a");
    m_view->m_tree.GetTreeCtrl().Expand(a, TVE_EXPAND);
    ASSERT_TRUE(WaitUntil([] { return SlowWatchRef()->waiting == 1; }));
    Command(NER::kKrCmdRefresh, a, nullptr);
    gate->Open();
    ASSERT_TRUE(WaitIdle());
    Pump();
    EXPECT_EQ((std::vector<std::string>{"b", "c"}), Children(a));
}

// --- the busy rule -------------------------------------------------------------------------------

// While a listing of the slow store waits, rename and new folder open no prompt and call
// nothing; once the view is idle they run on the window thread without ever meeting the queue
// thread inside the store.
TEST_F(FileViewCommands, RenameAndNewFolderWaitForAnIdleView) {
    ScriptedStoreRef()->Folder(u"", {u"a", u"z"});
    ScriptedStoreRef()->Folder(u"/a", {u"b"});
    ScriptedStoreRef()->Folder(u"/a/b", {});
    ScriptedStoreRef()->Folder(u"/z", {});
    ConnectTo(u"scripted://h");
    HTREEITEM a = m_view->m_tree.FindItemByPath(m_view->m_sRootUrl, u"/a");
    HTREEITEM z = m_view->m_tree.FindItemByPath(m_view->m_sRootUrl, u"/z");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, z);
    std::shared_ptr<Gate> gate = SlowWatchRef()->GateFor(u"/a");
    testutil::MainLogFile log;
    m_view->m_tree.GetTreeCtrl().Expand(a, TVE_EXPAND);
    ASSERT_TRUE(WaitUntil([] { return SlowWatchRef()->waiting == 1; }));
    ASSERT_TRUE(m_view->IsBusy());
    const size_t callsBefore = SlowWatchRef()->Calls().size();

    for (UINT id : {NER::kKrCmdRename, NER::kKrCmdNewFolder}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(Command(id, z, u"new").empty()) << "no prompt while busy";
    }
    EXPECT_EQ(callsBefore, SlowWatchRef()->Calls().size());
    EXPECT_EQ(1u, testutil::CountOf(log.Text(), "CFileViewBase: Rename refused"));
    EXPECT_EQ(1u, testutil::CountOf(log.Text(), "CFileViewBase: New Folder refused"));

    gate->Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(std::vector<std::string>{"Rename"}, Command(NER::kKrCmdRename, z, u"y"));
    EXPECT_EQ(0u, m_view->InfoText().rfind(
                      "Cannot rename '" + S(FsOf(z)->MakeTargetPath(u"/z")) + "' to 'y':\n", 0))
        << m_view->InfoText();
    EXPECT_EQ(std::vector<std::string>{"New Folder"}, Command(NER::kKrCmdNewFolder, z, u"new"));
    EXPECT_NE(std::string::npos, m_view->InfoText().find("slow: read-only")) << m_view->InfoText();
    EXPECT_EQ(0, SlowWatchRef()->Overlaps());
}

} // namespace
} // namespace browsertest
