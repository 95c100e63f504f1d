// korvelan on an X server (tools/with-xvfb starts one for the suite), a job analysed and
// synchronised as a person does it: a private profile holds a job that krcli made and synced
// once, over two folders that since then got a file only on the left, one only on the right, two
// files changed on both sides and one changed on the right. The same start rendered headless in
// this process gives the rectangles to click (from the element dump) and the pixels the screen
// must show after the analysis; the program itself is started, Analyze clicked, the analysis's end awaited in
// its log, Sync clicked, and the two folders and both sides' state (listed by krfstool) must agree item for
// item with what `krcli sync` made of a twin copy. A second run on another copy lets the left side win the
// conflicts before Sync: those items end as chosen, the rest as before; the same with Ctrl+Right first on the
// row of the file changed on the right is kept disabled (see there).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "korvelan/sync-tree-view/tip-pane.h"
#include "korvelan/tests/main-program/x11_korvelan_support.h"
#include "korvelan/tests/sync-tree-view/krcli_twin.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform/pathcodec.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "windows-gui/ui/NerUIAccessible.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "korvelan/tests/main-program/x11_korvelan_program.h"

#undef KeyPress

namespace NER {
namespace {

using korvelantest::FolderItems;
using korvelantest::TwinItem;
using NER::gui::NerSurfaceId;
using NER::gui::test::CommandResult;
using NER::gui::test::RunCommand;

constexpr int64_t kBefore = 1700000000; // the first sync's files
constexpr int64_t kLeftEdit = 1700100000;
constexpr int64_t kRightEdit = 1700200000;

using korvelan_x11::ClientRect;
using korvelan_x11::FrameSurface;
using korvelan_x11::KorvelanOnX;
using korvelan_x11::Quote;
using korvelan_x11::ReadAll;
using korvelan_x11::RectOfElement;

// What the clicks need and what the screen must show, from the headless start.
struct HeadlessScene {
    ClientRect analyze, sync, leftWins;
    std::map<std::string, ClientRect> rows; // the change tree's rows by item name
    std::string pixels;                     // the frame after the analysis
    int width = 0;
};

class X11KorvelanRun : public korvelan_x11::X11KorvelanFixture {
protected:
    X11KorvelanRun() : X11KorvelanFixture("x11-korvelan-run") {}

    // A profile with the job "Demo" over <name>/left and <name>/right, synced once by krcli,
    // then changed on both sides. Returns the profile's folder.
    std::string MakeScene(const std::string& name) {
        const std::string profile = MakeDemoJob(name, {{0, "a-changed.txt", "first a\n", kBefore},
                                                       {0, "b-changed.txt", "first b\n", kBefore},
                                                       {0, "c-right-edit.txt", "first c\n", kBefore},
                                                       {0, "kept/same.txt", "kept\n", kBefore}});
        const std::string left = m_sides + "/" + name + "/left", right = m_sides + "/" + name + "/right";
        CommandResult first = Krcli(profile, "sync Demo");
        EXPECT_EQ(first.status, 0) << first.out;
        korvelantest::MakeTwinItems(left, right,
                                    {{0, "a-changed.txt", "left's a\n", kLeftEdit},
                                     {1, "a-changed.txt", "right's a, longer\n", kRightEdit},
                                     {0, "b-changed.txt", "left's b\n", kLeftEdit},
                                     {1, "b-changed.txt", "right's b, longer\n", kRightEdit},
                                     {0, "only-left.txt", "from the left\n", kLeftEdit},
                                     {1, "c-right-edit.txt", "right's c\n", kRightEdit},
                                     {1, "only-right.txt", "from the right\n", kRightEdit}});
        return profile;
    }

    // Both sides' items and state files: "<side>/<path>" to the contents, each side's state files
    // as krfstool lists them (the logs left out: their names hold the time of the run) and the
    // names of the items the state file records.
    std::map<std::string, std::string> Outcome(const std::string& name) {
        std::map<std::string, std::string> out;
        for (const char* side : {"left", "right"}) {
            const std::string folder = m_sides + "/" + name + "/" + side;
            for (const auto& [path, contents] : FolderItems(folder))
                out[std::string(side) + "/" + path] = contents;
            CommandResult listed = RunCommand("printf 'ls\\nquit\\n' | " + std::string(KR_KRFSTOOL_PROGRAM) +
                                              " " + Quote("file://" + folder + "/_krdata_"));
            EXPECT_EQ(listed.status, 0) << listed.out;
            std::istringstream lines(listed.out);
            std::string line;
            while (std::getline(lines, line)) {
                std::istringstream words(line);
                std::string flags, d1, t1, d2, t2, size, file;
                if (!(words >> flags >> d1 >> t1 >> d2 >> t2 >> size >> file) || flags != ".....")
                    continue;
                if (file.size() > 4 && file.compare(file.size() - 4, 4, ".log") == 0)
                    continue;
                out[std::string(side) + "/_krdata_/" + file] = "(state)";
            }
            // The items the state file records, by name; what it holds of each (times of the
            // runs, generations) belongs to the run that wrote it.
            CommandResult items = RunCommand("zcat " + Quote(folder + "/_krdata_/_file_state_v4._kr") +
                                             " | grep -o 'N:[0-9]*:[^|]*' | sort");
            out[std::string(side) + "/_krdata_/_file_state_v4._kr items"] = items.out;
        }
        return out;
    }

    // The same start headless in this process, analysed by a click on Analyze: the rectangles
    // and the pixels. The settings it saves are put back afterwards.
    HeadlessScene RenderHeadless(const std::string& profile) {
        HeadlessScene scene;
        RunHeadless(profile, [&](CMainFrameV10& frame, NER::gui::CNerHeadlessBackend& backend,
                                 const std::vector<NerSurfaceId>& before, const Serve& serve) {
            serve(1500, nullptr);
            scene.analyze = RectOfElement(frame.GetBigButton(KR_BTN_ANALYZE).m_pPane, frame.m_hWnd);
            scene.sync = RectOfElement(frame.GetBigButton(KR_BTN_SYNC).m_pPane, frame.m_hWnd);
            CSyncJobFromList* job = KrSettings().GetCurrentJob();
            EXPECT_NE(job, nullptr);
            if (job == nullptr)
                return;
            frame.GetBigButton(KR_BTN_ANALYZE).m_pPane->RaiseEvent(NerUIEvent::Click, false);
            EXPECT_TRUE(serve(60000, [job] {
                return job->GetRunState() == RUN_state_analyze_done && !job->IsWorkerRunning();
            }));
            serve(1500, nullptr);
            scene.leftWins = RectOfElement(
                frame.GetSyncTreeSelector()->GetTipPane()->GetChoiceButton(KR_TIP_LEFT_WINS), frame.m_hWnd);
            if (CSyncTreeDlgV10* view = frame.GetCurrentSyncTreeView()) {
                WTL::CTreeViewCtrl tree = view->m_treeList.GetTreeCtrl();
                for (HTREEITEM h = tree.GetRootItem(); h != nullptr; h = tree.GetNextVisibleItem(h)) {
                    char16_t text[260] = {};
                    tree.GetItemText(h, text, 260);
                    RECT r{};
                    tree.GetItemRect(h, &r, FALSE);
                    ::MapWindowPoints(tree.m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
                    RECT window{};
                    ::GetWindowRect(frame.m_hWnd, &window);
                    ::OffsetRect(&r, -window.left, -window.top);
                    // The name's part of the row: its middle holds the direction cells, whose
                    // click is another command.
                    scene.rows[jobstest::Utf8(CStringW(text))] = {r.left, r.top, 160, r.bottom - r.top};
                }
            }
            // All of it painted afresh, as the screen shows a window it exposed.
            ::RedrawWindow(frame.m_hWnd, nullptr, nullptr,
                           RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            serve(500, nullptr);
            const NerSurfaceId surface = FrameSurface(backend, before, frame.m_hWnd);
            if (surface != 0)
                scene.pixels = NER::gui::test::RgbOf(surface, scene.width);
        });
        return scene;
    }

    // A fresh copy run in the program: Analyze, with bCtrlRight Ctrl+Right on the row of the
    // file changed on the right, "Left Side Wins", Sync; the copy's outcome.
    std::map<std::string, std::string> RunChosen(const HeadlessScene& scene, bool bCtrlRight);
};

namespace {

// The pixels of a rectangle of an RGB image of that width; empty when the image is smaller.
std::string RegionOf(const std::string& rgb, int width, const ClientRect& r) {
    std::string out;
    for (int y = r.y; y < r.y + r.cy; ++y) {
        const size_t start = (static_cast<size_t>(y) * width + r.x) * 3;
        if (start + static_cast<size_t>(r.cx) * 3 > rgb.size())
            return std::string();
        out.append(rgb, start, static_cast<size_t>(r.cx) * 3);
    }
    return out;
}

} // namespace

std::map<std::string, std::string> X11KorvelanRun::RunChosen(const HeadlessScene& scene, bool bCtrlRight) {
    KorvelanOnX program(MakeScene("chosen"));
    EXPECT_FALSE(program.Window().empty()) << "the window showed";
    program.Click(scene.analyze);
    EXPECT_TRUE(program.WaitLog("Analysis completed in")) << program.Log();
    // The log line comes before the window shows the analysis: a click on the tip's choice
    // before its button is drawn would land on nothing, so wait until the button shows as the
    // headless run drew it (the rest of the window names other folders and differs).
    const std::string choice = RegionOf(scene.pixels, scene.width, scene.leftWins);
    const bool bShown = NER::gui::test::WaitUntil(
        [&] {
            return RegionOf(NER::gui::test::ScreenRgbOf(program.Id()), scene.width, scene.leftWins) == choice;
        },
        NER::gui::test::TestDeadline(), std::chrono::milliseconds(200));
    EXPECT_TRUE(bShown) << "the tip's \"Left Side Wins\" showed";
    if (bCtrlRight && scene.rows.count("c-right-edit.txt") == 1) {
        std::string before = korvelan_x11::PictureOf(program.Window());
        program.Click(scene.rows.at("c-right-edit.txt"));
        EXPECT_TRUE(korvelan_x11::WaitSettled(program.Window(), before)) << "the click chose the row";
        before = korvelan_x11::PictureOf(program.Window());
        program.Key("ctrl+Right");
        EXPECT_TRUE(korvelan_x11::WaitSettled(program.Window(), before)) << "the row took the key's action";
    }
    // The choice shown on the rows before Sync is pressed.
    const std::string unchosen = korvelan_x11::PictureOf(program.Window());
    program.Click(scene.leftWins);
    EXPECT_TRUE(korvelan_x11::WaitSettled(program.Window(), unchosen)) << "the rows took the choice";
    program.Click(scene.sync);
    EXPECT_TRUE(program.WaitLog(korvelan_x11::kSyncTakenLine)) << program.Log();
    EXPECT_EQ(program.Close(), 0);
    return Outcome("chosen");
}

TEST_F(X11KorvelanRun, AnalyzeAndSyncAgreeWithKrcliAndTheLeftSideWinsTheConflicts) {
    // krcli's sync of a twin: the outcome every item of the first run must have.
    const std::string twin = MakeScene("twin");
    CommandResult synced = Krcli(twin, "sync Demo");
    EXPECT_EQ(synced.status, 14) << "a sync that leaves the two conflicts: " << synced.out;
    const std::map<std::string, std::string> expected = Outcome("twin");
    ASSERT_EQ(expected.at("left/only-right.txt"), "from the right\n");
    ASSERT_EQ(expected.at("left/a-changed.txt"), "left's a\n") << "a conflict stays as it is";
    ASSERT_EQ(expected.at("left/c-right-edit.txt"), "right's c\n");

    const std::string profile = MakeScene("main");
    const HeadlessScene scene = RenderHeadless(profile);
    ASSERT_GT(scene.analyze.cx, 0);
    SCOPED_TRACE("Analyze at " + std::to_string(scene.analyze.x) + "," + std::to_string(scene.analyze.y) +
                 " " + std::to_string(scene.analyze.cx) + "x" + std::to_string(scene.analyze.cy));
    ASSERT_FALSE(scene.pixels.empty());
    {
        KorvelanOnX program(profile);
        ASSERT_FALSE(program.Window().empty()) << "the window showed";
        program.Click(scene.analyze);
        ASSERT_TRUE(program.WaitLog("Analysis completed in")) << program.Log();
        std::string difference = "not compared";
        NER::gui::test::WaitUntil(
            [&] {
                difference = NER::gui::test::Difference(
                    scene.pixels, NER::gui::test::ScreenRgbOf(program.Id()), scene.width);
                return difference.empty();
            },
            NER::gui::test::TestDeadlineOr(std::chrono::seconds(20)), std::chrono::milliseconds(200));
        if (const char* keep = std::getenv("KR_X11_KORVELAN_SHOT")) {
            RunCommand("import -window " + program.Window() + " " + keep);
            const std::string raw = std::string(keep) + ".rgb";
            std::ofstream(raw, std::ios::binary) << scene.pixels;
            RunCommand("convert -size " + std::to_string(scene.width) + "x" +
                       std::to_string(scene.pixels.size() / 3 / scene.width) + " -depth 8 rgb:" + raw + " " +
                       keep + ".headless.png");
            std::remove(raw.c_str());
        }
        EXPECT_EQ(difference, "") << "the analysed job on the screen";
        program.Click(scene.sync);
        ASSERT_TRUE(program.WaitLog(korvelan_x11::kSyncTakenLine)) << program.Log();
        EXPECT_EQ(program.Close(), 0);
    }
    EXPECT_EQ(Outcome("main"), expected);

    // Another copy where the left side wins both conflicts before Sync: those end as the left
    // had them, every other item as in the first run.
    const std::map<std::string, std::string> got = RunChosen(scene, false);
    std::map<std::string, std::string> want = expected;
    for (const char* side : {"left/", "right/"}) {
        want[std::string(side) + "a-changed.txt"] = "left's a\n";
        want[std::string(side) + "b-changed.txt"] = "left's b\n";
    }
    // The right side's versions that the left's replaced are kept as recycled.
    want["right/_krdata_/_recycled_db._kr"] = "(state)";
    // With no conflict left the run is clean, and both sides get the stamp of a clean run.
    want["left/_krdata_/_insync_v4.krl"] = "(state)";
    want["right/_krdata_/_insync_v4.krl"] = "(state)";
    EXPECT_EQ(got, want);
}

// As the second run above, with Ctrl+Right first on the row of the file changed on the right:
// the left's old version goes to the right instead. A suite of its own, so that it runs in a
// process of its own, as the program does: the start-up keeps process-wide state that a second
// start in one process does not expect.
class X11KorvelanKeys : public X11KorvelanRun {};

TEST_F(X11KorvelanKeys, CtrlRightOnARowSendsTheLeftsVersionRight) {
    const std::string twin = MakeScene("twin");
    ASSERT_EQ(Krcli(twin, "sync Demo").status, 14);
    std::map<std::string, std::string> want = Outcome("twin");
    const HeadlessScene scene = RenderHeadless(MakeScene("main"));
    ASSERT_EQ(scene.rows.count("c-right-edit.txt"), 1u);
    const std::map<std::string, std::string> got = RunChosen(scene, true);
    for (const char* side : {"left/", "right/"}) {
        want[std::string(side) + "a-changed.txt"] = "left's a\n";
        want[std::string(side) + "b-changed.txt"] = "left's b\n";
        want[std::string(side) + "c-right-edit.txt"] = "first c\n";
    }
    want["right/_krdata_/_recycled_db._kr"] = "(state)";
    // The left's version of that file is no longer replaced, so the left recycles nothing.
    want.erase("left/_krdata_/_recycled_db._kr");
    // With no conflict left the run is clean, and both sides get the stamp of a clean run.
    want["left/_krdata_/_insync_v4.krl"] = "(state)";
    want["right/_krdata_/_insync_v4.krl"] = "(state)";
    EXPECT_EQ(got, want);
}

// The main window closed at a size the user gave it comes back at that size and place at the
// next start, inside the work area, also where its one job row asks for far less.
TEST_F(X11KorvelanRun, TheWindowComesBackAtTheSizeItWasClosedAt) {
    const std::string profile = MakeDemoJob("placement", {{0, "one.txt", "one\n", kBefore}});
    Screen* screen = DefaultScreenOfDisplay(m_peer);
    const RECT work{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    const RECT wanted{60, 40, 60 + 1000, 40 + 700};
    ASSERT_LE(wanted.right, work.right);
    ASSERT_LE(wanted.bottom, work.bottom);
    auto waitGeometry = [&](::Window w, const RECT& want) {
        RECT got{};
        NER::gui::test::WaitUntil(
            [&] {
                got = Geometry(w);
                return EqualRect(&got, &want) != FALSE;
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(10));
        return got;
    };
    auto text = [](const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
               "x" + std::to_string(r.bottom - r.top);
    };
    RECT opened{};
    {
        KorvelanOnX first(profile);
        ASSERT_FALSE(first.Window().empty()) << "the window showed";
        opened = Geometry(first.Id());
        EXPECT_EQ(first.Close(), 0) << first.Log();
    }
    {
        KorvelanOnX program(profile);
        ASSERT_FALSE(program.Window().empty()) << "the window showed";
        const RECT second = waitGeometry(program.Id(), opened);
        EXPECT_EQ(text(opened), text(second)) << "the size it first opened at";
        RunCommand("xdotool windowmove " + program.Window() + " 60 40 windowsize " + program.Window() +
                   " 1000 700");
        const RECT got = waitGeometry(program.Id(), wanted);
        ASSERT_TRUE(EqualRect(&got, &wanted)) << "the window took the size: " << text(got);
        ASSERT_TRUE(korvelan_x11::WaitSettled(program.Window())) << "laid out at the size";
        EXPECT_EQ(program.Close(), 0) << program.Log();
    }
    KorvelanOnX again(profile);
    ASSERT_FALSE(again.Window().empty()) << "the window showed again";
    const RECT back = waitGeometry(again.Id(), wanted);
    EXPECT_EQ(text(wanted), text(back)) << again.Log();
    EXPECT_EQ(again.Close(), 0);
}

} // namespace
} // namespace NER
