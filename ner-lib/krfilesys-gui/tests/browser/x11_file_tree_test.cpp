// The file tree on an X server (tools/with-xvfb starts one for the suite): a local folder listed
// with check boxes; xdotool clicks a folder's check box, expands the folder and scrolls the
// columns right, and the window on the screen shows what the headless backend renders after
// the same three clicks at the same points.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-file-tree.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/scripted_fs.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "platform-gui/headless/headless-backend.h"
#include "portable/tests/support/test_util.h"
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

using browsertest::ScriptedFileSys;
using browsertest::W;

class LocalKind : public ScriptedFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new LocalKind; }
    CStringW GetFsString(int id) override {
        if (id == NER::kKrPropUrlPrefix)
            return u"file://";
        return id == NER::kKrPropDisplayName ? CStringW(u"My Computer") : CStringW();
    }
};

// The folder the tree lists: two folders (one with children) and two files, fixed times.
class ListedFolder {
public:
    // Parents come before children, as mkdir makes one level at a time. The times are set last,
    // because making an entry changes its folder's modification time.
    ListedFolder() {
        const std::string base = m_dir.Path();
        for (const char* d : {"/alpha", "/alpha/deep", "/beta"})
            ::mkdir((base + d).c_str(), 0700);
        for (const char* f : {"/alpha/inner.txt", "/notes.txt", "/zeta.log"})
            std::ofstream(base + f) << "some text";
        struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
        for (const char* p :
             {"/alpha", "/alpha/deep", "/beta", "/alpha/inner.txt", "/notes.txt", "/zeta.log"})
            ::utimes((base + p).c_str(), times);
    }
    const std::string& Path() const { return m_dir.Path(); }

private:
    testutil::TempFolder m_dir;
};

// The scene: a top window holding the tree, filled from the folder as a view fills it.
struct Scene {
    HWND top = nullptr;
    CFileTreeCtl* tree = nullptr;
    NerResMgr* res = nullptr;
    HTREEITEM alpha = nullptr;

    // Both runs use the same position and size, so screen points found in the headless run hold on
    // the X server as well. The window class has to be registered beforehand, and the struct has
    // no destructor: Destroy does the clean-up.
    void Build(const std::string& folder) {
        res = new NerResMgr(W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"), CStringW());
        top = CreateWindowExW(0, u"KrX11Test", u"file tree", WS_POPUP | WS_VISIBLE, 120, 100, 420, 260,
                              nullptr, nullptr, nullptr, nullptr);
        tree = new CFileTreeCtl;
        tree->SetResourceManager(res);
        for (int c : {FT_COL_SIZE, FT_COL_MTIME, FT_COL_STATUS})
            tree->AddColumn(c);
        RECT r{0, 0, 420, 260};
        tree->Create(top, &r, u"FileTree", WS_CHILD | WS_VISIBLE, 0, NER::kFileTreeCtlId);
        tree->InsertColumns();
        tree->SetSystemImageList();
        HWND tv = tree->GetTreeCtrl();
        // The check box style goes on after the tree control exists and before the first item, so
        // that the items are inserted into a control that already has check boxes.
        SetWindowLongW(tv, GWL_STYLE, GetWindowLongW(tv, GWL_STYLE) | TVS_CHECKBOXES);
        tree->EnableCheckBoxes(true);
        NerFileInfo location;
        location.m_sName = W("file://" + folder);
        location.m_sDisplay = u"Test folder";
        location.SetIsFolder();
        HTREEITEM root = tree->InsertServerItem(location, W(folder), 2, false, false);
        Fill(root, folder);
        // Only the root is opened here. The children of alpha are already inserted but folded
        // away, so the later click on its button has something to show without a new listing.
        tree->GetTreeCtrl().Expand(root, TVE_EXPAND);
        alpha = tree->FindChildItem(root, u"alpha", true);
    }
    // The folder's entries, folders first, each part in name order, as the view lists them.
    void Fill(HTREEITEM parent, const std::string& path) {
        // The flag is true for what is not a folder, and false sorts before true: the test folder
        // gives alpha, beta, notes.txt, zeta.log. readdir promises no order, so without the sort
        // the two runs could differ.
        std::vector<std::pair<bool, std::string>> entries;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == "..")
                    continue;
                // lstat does not follow links, so a link to a folder counts as a file and the
                // recursion below cannot run in a circle.
                struct stat st {};
                ::lstat((path + "/" + name).c_str(), &st);
                entries.emplace_back(!S_ISDIR(st.st_mode), name);
            }
            ::closedir(d);
        }
        std::sort(entries.begin(), entries.end());
        for (const auto& [file, name] : entries) {
            const std::string full = path + "/" + name;
            struct stat st {};
            ::lstat(full.c_str(), &st);
            NerFileInfo info;
            info.m_sName = W(name);
            if (file) {
                info.SetIsFile();
                info.m_nSize = st.st_size;
            } else {
                info.SetIsFolder();
            }
            info.m_nModTime = static_cast<DWORD>(st.st_mtime);
            FT_ITEMFLAGS none{};
            HTREEITEM ht = tree->InsertFileItem(info, CStringW(), W(full), none, parent, !file, false);
            if (!file)
                Fill(ht, full);
        }
    }
    // The window goes first, while its tree object still exists, then the tree, then the resource
    // manager the tree was given. The pointers are cleared, so a second call does nothing.
    void Destroy() {
        if (top != nullptr)
            DestroyWindow(top);
        delete tree;
        delete res;
        top = nullptr;
        tree = nullptr;
        res = nullptr;
    }

    // The screen points of the three clicks: the folder's check box, its expand button, the
    // right arrow of the columns' scroll bar.
    POINT ItemPoint(HTREEITEM ht, UINT want) {
        HWND tv = tree->GetTreeCtrl();
        RECT r{};
        // TVM_GETITEMRECT expects the item's handle in the first bytes of the RECT that it then
        // fills; FALSE asks for the whole row.
        std::memcpy(&r, &ht, sizeof ht);
        SendMessageW(tv, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r));
        // Walks along the middle of the row until the hit test names both the item and the wanted
        // part, then goes three pixels further in. A row from 18 to 36 is tried at y = 27, and a
        // first hit at x = 40 gives 43. With no hit in 200 pixels the result is (-1, -1).
        for (int x = 0; x < 200; ++x) {
            TVHITTESTINFO hit{};
            hit.pt = POINT{x, (r.top + r.bottom) / 2};
            if (reinterpret_cast<HTREEITEM>(
                    SendMessageW(tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))) == ht &&
                (hit.flags & want)) {
                POINT pt{x + 3, hit.pt.y};
                ClientToScreen(tv, &pt);
                return pt;
            }
        }
        return POINT{-1, -1};
    }
    POINT ScrollArrowPoint() {
        // Half an arrow in from the lower right corner: the tree is made 420 by 260 in a window at
        // (120, 100), so with 16-pixel metrics this is (540 - 8, 360 - 8) = (532, 352).
        RECT w{};
        GetWindowRect(tree->m_hWnd, &w);
        return POINT{w.right - GetSystemMetrics(SM_CXHSCROLL) / 2,
                     w.bottom - GetSystemMetrics(SM_CYHSCROLL) / 2};
    }
    bool Checked() { return tree->GetCheckState(alpha) == FTS_SELECTED; }
    bool Expanded() { return (tree->GetTreeCtrl().GetItemState(alpha, TVIS_EXPANDED) & TVIS_EXPANDED) != 0; }
    int ScrollPos() { return GetScrollPos(tree->m_hWnd, SB_HORZ); }
};

void FillRegistry() {
    NER::KrFsPrototypeMakers makers;
    makers.make[static_cast<int>(NER::KrFsKind::Local)] = [] { return new LocalKind; };
    makers.make[static_cast<int>(NER::KrFsKind::Krtp)] = [] { return new LocalKind; };
    makers.make[static_cast<int>(NER::KrFsKind::LocalNet)] = [] { return new LocalKind; };
    DWORD eErr = 0;
    CStringW sErr;
    NER::KrFillFileSysList(
        makers, [](const CStringW&) { return false; }, eErr, sErr);
}

class X11FileTree : public X11AsHeadlessTest {
protected:
    void SetUp() override {
        FillRegistry();
        X11AsHeadlessTest::SetUp();
    }
    void TearDown() override {
        X11AsHeadlessTest::TearDown();
        NER::KrFileSysDone();
    }
};

TEST_F(X11FileTree, ACheckedExpandedAndScrolledTreeShowsAsHeadless) {
    ListedFolder folder;
    // Parks the pointer away from the window, which covers 120 to 540 by 100 to 360, so that no
    // row lies under it before the first click.
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);

    // The headless run: the same clicks through the headless backend.
    CloseLayer();
    std::string headless;
    int width = 0;
    POINT check{}, expand{}, arrow{};
    {
        // This backend lives in its own block: NerGuiShutdown runs before it goes out of scope,
        // and only then is the X layer opened.
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        RegisterClass(u"KrX11Test", CS_DBLCLKS);
        auto before = backend.GetSurfaceIds();
        Scene scene;
        scene.Build(folder.Path());
        NerSurfaceId surface = NewSurface(before, backend.GetSurfaceIds());
        Pump();
        check = scene.ItemPoint(scene.alpha, TVHT_ONITEMSTATEICON);
        // A second passes on the backend's clock before each click, so that two of them are not
        // taken for a double click.
        backend.AdvanceClock(1000);
        backend.Click(check.x, check.y);
        Pump();
        EXPECT_TRUE(scene.Checked());
        expand = scene.ItemPoint(scene.alpha, TVHT_ONITEMBUTTON);
        backend.AdvanceClock(1000);
        backend.Click(expand.x, expand.y);
        Pump();
        EXPECT_TRUE(scene.Expanded());
        arrow = scene.ScrollArrowPoint();
        backend.AdvanceClock(1000);
        backend.Click(arrow.x, arrow.y);
        Pump();
        // One click on the arrow moves the columns by 6, and the X run waits for the same
        // position.
        EXPECT_EQ(scene.ScrollPos(), 6);
        backend.AdvanceClock(1000);
        Pump();
        headless = RgbOf(surface, width);
        scene.Destroy();
        Pump();
        NerGuiShutdown();
        UnregisterClassW(u"KrX11Test", nullptr);
        m_classes.clear();
    }
    // Checked only after the block, since a failed ASSERT returns at once and would skip the
    // clean-up in it.
    ASSERT_FALSE(headless.empty());
    ASSERT_GE(check.x, 0);
    ASSERT_GE(expand.x, 0);

    // The X server: xdotool clicks at the same screen points.
    OpenLayer(true);
    auto before = m_backend->GetSurfaceIds();
    Scene scene;
    scene.Build(folder.Path());
    NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
    ::Window window = m_backend->GetSurfaceWindow(surface);
    ASSERT_TRUE(WaitFor([&] { return Viewable(window); }));
    // A click arrives through the X server, not by a direct call, so each effect is waited for
    // before the next click is sent.
    ASSERT_EQ(0, ClickAt(check).status);
    EXPECT_TRUE(WaitFor([&] { return scene.Checked(); }));
    ASSERT_EQ(0, ClickAt(expand).status);
    EXPECT_TRUE(WaitFor([&] { return scene.Expanded(); }));
    ASSERT_EQ(0, ClickAt(arrow).status);
    EXPECT_TRUE(WaitFor([&] { return scene.ScrollPos() == 6; }));
    // The scroll position can be right before the repaint has reached the screen, so the picture
    // is compared only once the window is quiet.
    WaitQuiet(window);
    Shoot(window, "file-tree.png");
    ExpectShowsAsHeadless(surface, window, headless, width);
    scene.Destroy();
    Pump();
}

} // namespace
} // namespace NER::gui::test
