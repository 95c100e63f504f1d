// korvelan on an X server (tools/with-xvfb starts one for the suite), its menus used as a person
// uses them: a job that krcli made and synced once, whose left side then changed a file and got a
// new one. F5 analyses it; a click selects the changed file's row and a right click opens the
// row's item menu, where "Copy Right to Left" is chosen; F7 synchronises. The file went right to
// left (both folders hold the right's version) while the new file went left to right as the
// analysis decided. The same start rendered headless in this process gives the places to click
// and the pictures the open item menu and the open Job menu must show on the screen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "korvelan/tests/sync-tree-view/krcli_twin.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform/pathcodec.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "korvelan/tests/main-program/x11_korvelan_program.h"
#include "korvelan/tests/main-program/x11_korvelan_popup.h"

#undef KeyPress

namespace NER {
namespace {

using korvelan_x11::ClientRect;
using korvelan_x11::KorvelanOnX;
using korvelan_x11::PopupCatcher;
using korvelan_x11::PopupShot;
using korvelan_x11::Quote;
using korvelantest::FolderItems;
using NER::gui::NerSurfaceId;
using NER::gui::test::CommandResult;
using NER::gui::test::RunCommand;

constexpr int64_t kBefore = 1700000000; // the first sync's files
constexpr int64_t kLeftEdit = 1700100000;
constexpr int kCopyRightToLeft = 32003;

// What the clicks need and what the screen must show, from the headless start.
struct MenuScene {
    ClientRect jobButton; // the menu bar's Job
    ClientRect row;       // the name part of the changed file's row
    PopupShot jobMenu, itemMenu;
};

class X11KorvelanMenu : public korvelan_x11::X11KorvelanFixture {
protected:
    X11KorvelanMenu() : X11KorvelanFixture("x11-korvelan-menu") {}

    // A profile with the job "Demo" over <name>/left and <name>/right, synced once by krcli,
    // then a file changed on the left and one new there. Returns the profile's folder.
    std::string MakeScene(const std::string& name) {
        const std::string profile = MakeDemoJob(
            name, {{0, "d-left-edit.txt", "first d\n", kBefore}, {0, "kept/same.txt", "kept\n", kBefore}});
        const std::string left = m_sides + "/" + name + "/left", right = m_sides + "/" + name + "/right";
        EXPECT_EQ(Krcli(profile, "sync Demo").status, 0);
        korvelantest::MakeTwinItems(left, right,
                                    {{0, "d-left-edit.txt", "left's d, longer\n", kLeftEdit},
                                     {0, "only-left.txt", "from the left\n", kLeftEdit}});
        return profile;
    }

    // The same start headless in this process: the Job menu opened from the menu bar, the job
    // analysed, the changed file's row clicked and its item menu opened by a right click. The
    // settings it saves are put back afterwards.
    MenuScene RenderHeadless(const std::string& profile) {
        MenuScene scene;
        RunHeadless(profile, [&](CMainFrameV10& frame, NER::gui::CNerHeadlessBackend& backend,
                                 const std::vector<NerSurfaceId>&, const Serve& serve) {
            RECT window{};
            ::GetWindowRect(frame.m_hWnd, &window);
            serve(1500, nullptr);

            RECT job{};
            HWND bar = frame.GetCommandBar().m_hWnd;
            ::SendMessageW(bar, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&job));
            ::MapWindowPoints(bar, nullptr, reinterpret_cast<POINT*>(&job), 2);
            scene.jobButton = {job.left - window.left, job.top - window.top, job.right - job.left,
                               job.bottom - job.top};
            {
                PopupCatcher catcher(backend, 0);
                backend.Click((job.left + job.right) / 2, (job.top + job.bottom) / 2);
                // The click is read from the queue: the menu opens, and ends, while serving.
                EXPECT_TRUE(serve(5000, [&catcher] { return catcher.Done(); }));
                scene.jobMenu = catcher.Shot();
            }
            serve(500, nullptr);

            CSyncJobFromList* pJob = KrSettings().GetCurrentJob();
            EXPECT_NE(pJob, nullptr);
            if (pJob == nullptr)
                return;
            ::SendMessageW(frame.m_hWnd, WM_COMMAND, MAKEWPARAM(kCmdAnalyze, 1), 0);
            EXPECT_TRUE(serve(60000, [pJob] {
                return pJob->GetRunState() == RUN_state_analyze_done && !pJob->IsWorkerRunning();
            }));
            serve(1500, nullptr);
            if (CSyncTreeDlgV10* view = frame.GetCurrentSyncTreeView()) {
                WTL::CTreeViewCtrl tree = view->m_treeList.GetTreeCtrl();
                for (HTREEITEM h = tree.GetRootItem(); h != nullptr; h = tree.GetNextVisibleItem(h)) {
                    char16_t text[260] = {};
                    tree.GetItemText(h, text, 260);
                    if (CStringW(text) != u"d-left-edit.txt")
                        continue;
                    RECT r{};
                    tree.GetItemRect(h, &r, FALSE);
                    ::MapWindowPoints(tree.m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
                    // The name's part of the row: its middle holds the direction cells.
                    scene.row = {r.left - window.left, r.top - window.top, 160, r.bottom - r.top};
                }
            }
            EXPECT_GT(scene.row.cx, 0) << "the changed file has a row";
            const int x = window.left + scene.row.CenterX(), y = window.top + scene.row.CenterY();
            backend.Click(x, y);
            serve(500, nullptr);
            {
                PopupCatcher catcher(backend, kCopyRightToLeft);
                backend.Click(x, y, NER::gui::NerMouseButton::Right);
                EXPECT_TRUE(serve(5000, [&catcher] { return catcher.Done(); }));
                scene.itemMenu = catcher.Shot();
            }
        });
        return scene;
    }

    // The open popup compared with the headless one (x11_korvelan_popup.h).
    std::string CompareOpenPopup(const PopupShot& headless, const std::string& name, ::Window& popup) {
        return korvelan_x11::CompareOpenPopup(m_peer, headless, name, "KR_X11_KORVELAN_MENU_SHOT", popup);
    }
    ::Window FindPopup() { return korvelan_x11::FindPopup(m_peer); }
};

TEST_F(X11KorvelanMenu, TheItemMenusCopyRightToLeftGoesRightToLeftAtTheSync) {
    const std::string profile = MakeScene("main");
    const MenuScene scene = RenderHeadless(profile);
    ASSERT_FALSE(scene.jobMenu.pixels.empty()) << "the headless Job menu opened";
    ASSERT_FALSE(scene.itemMenu.pixels.empty()) << "the headless item menu opened";
    ASSERT_GT(scene.itemMenu.item.right, scene.itemMenu.item.left)
        << "Copy Right to Left is in the item menu";
    {
        KorvelanOnX program(profile);
        ASSERT_FALSE(program.Window().empty()) << "the window showed";

        program.Click(scene.jobButton);
        ::Window popup = 0;
        EXPECT_EQ(CompareOpenPopup(scene.jobMenu, "job", popup), "") << "the open Job menu on the screen";
        RunCommand("xdotool key Escape");
        NER::gui::test::WaitUntil([&] { return FindPopup() == 0; }, NER::gui::test::TestDeadline());
        ASSERT_EQ(FindPopup(), 0u) << "the Job menu closed";

        program.Key("F5");
        ASSERT_TRUE(program.WaitLog("Analysis completed in")) << program.Log();
        // The tree's rows shown, then the row's selection, before the right click on it.
        ASSERT_TRUE(korvelan_x11::WaitSettled(program.Window())) << "the analysis' rows showed";
        const std::string unselected = korvelan_x11::PictureOf(program.Window());
        program.Click(scene.row);
        ASSERT_TRUE(korvelan_x11::WaitSettled(program.Window(), unselected)) << "the click selected the row";
        RunCommand("xdotool mousemove --window " + program.Window() + " " +
                   std::to_string(scene.row.CenterX()) + " " + std::to_string(scene.row.CenterY()) +
                   " click 3");
        EXPECT_EQ(CompareOpenPopup(scene.itemMenu, "item", popup), "") << "the open item menu on the screen";
        ASSERT_NE(popup, 0u) << "the item menu opened";
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(m_peer, popup, &a));
        const RECT& item = scene.itemMenu.item;
        RunCommand("xdotool mousemove " + std::to_string(a.x + (item.left + item.right) / 2) + " " +
                   std::to_string(a.y + (item.top + item.bottom) / 2) + " click 1");
        NER::gui::test::WaitUntil([&] { return FindPopup() == 0; }, NER::gui::test::TestDeadline());
        ASSERT_EQ(FindPopup(), 0u) << "the choice closed the menu";
        RunCommand("xdotool mousemove 1270 1015");
        // The row shows the action chosen before the sync runs.
        ASSERT_TRUE(korvelan_x11::WaitSettled(program.Window())) << "the row took the chosen action";

        program.Key("F7");
        ASSERT_TRUE(program.WaitLog(korvelan_x11::kSyncTakenLine)) << program.Log();
        EXPECT_EQ(program.Close(), 0);
    }
    for (const char* side : {"left", "right"}) {
        SCOPED_TRACE(side);
        const std::map<std::string, std::string> items = FolderItems(m_sides + "/main/" + side);
        ASSERT_EQ(items.count("d-left-edit.txt"), 1u);
        EXPECT_EQ(items.at("d-left-edit.txt"), "first d\n") << "the right's version on both sides";
        ASSERT_EQ(items.count("only-left.txt"), 1u);
        EXPECT_EQ(items.at("only-left.txt"), "from the left\n") << "the analysis's own direction kept";
    }
}

} // namespace
} // namespace NER
