// korvelan on an X server (tools/with-xvfb starts one for the suite), walked as a new user walks
// it: the first start on an empty profile shows the "New Korvelan Job" wizard, where the job's
// name is typed and Enter makes the two-way job; each side pane then opens the browse dialog,
// where the local kind is chosen, the folder typed into the address, Enter, OK; Analyze and Sync
// make the first sync. Both sides change; then Analyze; a right-click on a conflict's row and
// "Compare Files" from its menu; a right-click on another row and "Delete Right File", the
// question answered Yes; the conflicts resolved with "Left Side Wins"; Sync. The files on disk
// must then be what those steps asked for: the deleted file gone from the right side only until
// the sync carries the deletion over (as the tree then plans it), the compare program (a
// recording stand-in for runpad, found on PATH) handed the chosen pair, the conflicts settled the
// left's way, and the window's own texts (its log) must say what each step did, ending with what
// the sync did. A second walk syncs to a side on kr-server (started by the test on loopback
// ports) that is stopped after the analysis: the sync waits for it and ends once it is started
// again.
//
// The same steps rendered headless in this process, over a job krcli made with no folders and
// over folders of their own, give the places to click and the menu's entries; screenshots of
// each step go to KR_X11_KORVELAN_WALK_SHOTS when it names a folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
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
#include "korvelan/tests/support/menu_dump.h"
#include "korvelan/tests/sync-tree-view/krcli_twin.h"
#include "krfilesys/tests/support/server_process.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/shell/peer-internal.h"
#include "platform-gui/tests/support/atspi_bus.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/ui/NerUIAccessible.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "korvelan/tests/main-program/x11_browse_steps.h"

namespace NER {
namespace {

using korvelan_x11::ClientRect;
using korvelan_x11::KorvelanOnX;
using korvelan_x11::Quote;
using korvelan_x11::ReadAll;
using korvelan_x11::RectOfElement;
using korvelan_x11::VisibleWindows;
using korvelan_x11::WaitSettled;
using korvelan_x11::WaitWindow;
using NER::gui::test::RunCommand;

constexpr int64_t kBefore = 1700000000;
constexpr int64_t kLeftEdit = 1700100000;
constexpr int64_t kRightEdit = 1700200000;
constexpr char kWizardTitle[] = "New Korvelan Job";
constexpr const char* kServerAdmin = "walk-admin";
constexpr const char* kServerPassword = "Walk-Krtp-61";

// The places the walk clicks, and how many entries of a row's menu come before the two it uses.
struct Scene {
    ClientRect analyze, sync, leftWins;
    ClientRect sides[2];
    // The browse dialogs' places ("left-kind", "left-address", "left-ok", the right's alike) and
    // the addresses' lengths before the folder is typed.
    std::map<std::string, ClientRect> browse;
    int addressLength[2] = {-1, -1};
    std::map<std::string, ClientRect> rows;
    int deleteRightSteps = -1;
    int compareSteps = -1;
};

// The Down presses from a menu's opening to the entry of the text: one a selectable entry before it.
int StepsTo(const std::vector<std::string>& menu, const std::string& text) {
    int steps = 0;
    for (const std::string& line : menu) {
        if (line == "-" || line.find("|off") != std::string::npos || line.find(" off") != std::string::npos)
            continue;
        ++steps;
        const size_t bar = line.find('|');
        if (bar != std::string::npos && line.compare(bar + 1, text.size() + 1, text + "|") == 0)
            return steps;
    }
    return -1;
}

class X11KorvelanWalk : public korvelan_x11::X11KorvelanFixture {
protected:
    X11KorvelanWalk() : X11KorvelanFixture("x11-korvelan-walk") {}

    // The files of the walk's folders before the job is made: the left's, which the first sync
    // copies to the right.
    void MakeFirstFiles(const std::string& name) {
        korvelantest::MakeTwinItems(Side(name, 0), Side(name, 1),
                                    {{0, "a-conflict.txt", "first a\n", kBefore},
                                     {0, "c-right-edit.txt", "first c\n", kBefore},
                                     {0, "d-compare.txt", "first d\n", kBefore}});
    }
    // What changes on both sides after the first sync.
    void MakeChanges(const std::string& name) {
        korvelantest::MakeTwinItems(Side(name, 0), Side(name, 1),
                                    {{0, "a-conflict.txt", "left's a\n", kLeftEdit},
                                     {1, "a-conflict.txt", "right's a, longer\n", kRightEdit},
                                     {1, "c-right-edit.txt", "right's c\n", kRightEdit},
                                     {0, "d-compare.txt", "left's d\n", kLeftEdit},
                                     {1, "d-compare.txt", "right's d\n", kRightEdit},
                                     {0, "only-left.txt", "from the left\n", kLeftEdit}});
    }
    std::string Side(const std::string& name, int side) const {
        return m_sides + "/" + name + (side == 0 ? "/left" : "/right");
    }

    // The places to click, from the program started headless over the profile. With a scene's
    // name, the job has no folders yet: each side pane's browse dialog is driven to the scene's
    // folder, the job analysed and synced, and the changes made, as the walk does it.
    Scene RenderHeadless(const std::string& profile, const std::string& sceneName = std::string()) {
        Scene scene;
        const korvelan_x11::KeptBrowseDialog keptBrowse;
        RunHeadless(profile, [&](CMainFrameV10& frame, NER::gui::CNerHeadlessBackend& backend,
                                 const std::vector<NER::gui::NerSurfaceId>&, const Serve& serve) {
            serve(1500, nullptr);
            scene.analyze = RectOfElement(frame.GetBigButton(KR_BTN_ANALYZE).m_pPane, frame.m_hWnd);
            scene.sync = RectOfElement(frame.GetBigButton(KR_BTN_SYNC).m_pPane, frame.m_hWnd);
            CSyncJobFromList* job = KrSettings().GetCurrentJob();
            ASSERT_NE(job, nullptr);
            if (!sceneName.empty()) {
                korvelan_x11::HeadlessBrowseSteps browseSteps(backend, scene.browse);
                NER::gui::test::ModalIdleStep dialogs(
                    [&](HWND hDialog) {
                        backend.AdvanceClock(20);
                        CBrowseFsDlg10* pBrowse = korvelan_x11::KeptBrowseDialog::Shown();
                        if (pBrowse == nullptr) {
                            ADD_FAILURE() << "a dialog no step expects: " << korvelan_x11::TextOf(hDialog);
                            ::EndDialog(hDialog, IDCANCEL);
                            return false;
                        }
                        const int nSide = pBrowse->m_nSide == 1 ? 1 : 0;
                        browseSteps.Step(hDialog, *pBrowse, nSide == 0 ? "left" : "right",
                                         Side(sceneName, nSide), scene.addressLength[nSide]);
                        if (browseSteps.Stuck()) {
                            ADD_FAILURE() << "the browse dialog at its step " << browseSteps.Stage()
                                          << korvelan_x11::HeadlessBrowseSteps::Describe(*pBrowse);
                            ::EndDialog(hDialog, IDCANCEL);
                        }
                        return false;
                    },
                    IDCANCEL);
                for (int nSide = 0; nSide < 2; ++nSide) {
                    scene.sides[nSide] = korvelan_x11::ElementIn(frame.GetSide(nSide).m_pPane, frame.m_hWnd);
                    korvelan_x11::HeadlessClick(backend, frame.m_hWnd, scene.sides[nSide]);
                    EXPECT_TRUE(serve(120000, [&] { return !job->GetSideUrl(nSide).IsEmpty(); }))
                        << "the folder of the side " << nSide << " was chosen";
                    serve(1000, nullptr);
                }
                const auto run = [&](int nButton, int32_t state) {
                    frame.GetBigButton(nButton).m_pPane->RaiseEvent(NerUIEvent::Click, false);
                    EXPECT_TRUE(serve(60000, [job, state] {
                        return job->GetRunState() == state && !job->IsWorkerRunning();
                    })) << nButton;
                    serve(1500, nullptr);
                };
                run(KR_BTN_ANALYZE, RUN_state_analyze_done);
                run(KR_BTN_SYNC, RUN_state_sync_done);
                MakeChanges(sceneName);
            }
            frame.GetBigButton(KR_BTN_ANALYZE).m_pPane->RaiseEvent(NerUIEvent::Click, false);
            EXPECT_TRUE(serve(60000, [job] {
                return job->GetRunState() == RUN_state_analyze_done && !job->IsWorkerRunning();
            }));
            serve(1500, nullptr);
            scene.leftWins = RectOfElement(
                frame.GetSyncTreeSelector()->GetTipPane()->GetChoiceButton(KR_TIP_LEFT_WINS), frame.m_hWnd);
            CSyncTreeDlgV10* view = frame.GetCurrentSyncTreeView();
            ASSERT_NE(view, nullptr);
            WTL::CTreeViewCtrl tree = view->m_treeList.GetTreeCtrl();
            RECT window{};
            ::GetWindowRect(frame.m_hWnd, &window);
            for (HTREEITEM h = tree.GetRootItem(); h != nullptr; h = tree.GetNextVisibleItem(h)) {
                char16_t text[260] = {};
                tree.GetItemText(h, text, 260);
                RECT r{};
                tree.GetItemRect(h, &r, FALSE);
                ::MapWindowPoints(tree.m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
                const std::string name = jobstest::Utf8(CStringW(text));
                if (name == "c-right-edit.txt" || name == "d-compare.txt") {
                    // The row chosen as the walk's click chooses it, then the menu its right
                    // click opens, built for that row.
                    view->m_treeList.ClearMarks();
                    tree.SelectItem(h);
                    view->m_treeList.MarkItem(h, true, false);
                    serve(200, nullptr);
                    HMENU hMenu = ::CreatePopupMenu();
                    ASSERT_NE(hMenu, nullptr);
                    view->BuildItemMenu(hMenu);
                    const std::vector<std::string> menu = korvelantest::DumpMenu(hMenu);
                    ::DestroyMenu(hMenu);
                    if (name == "c-right-edit.txt")
                        scene.deleteRightSteps = StepsTo(menu, "Delete Right File");
                    else
                        scene.compareSteps = StepsTo(menu, "Compare Files");
                }
                ::OffsetRect(&r, -window.left, -window.top);
                scene.rows[name] = {r.left, r.top, 160, r.bottom - r.top};
            }
        });
        return scene;
    }

    // Waits (under the test's deadline) until the program's browse dialog has listed the folder
    // at the URL: its listing's line, and the end of a listing after it.
    static bool WaitListed(const KorvelanOnX& program, const std::string& url) {
        const std::string asked = "CListDirTask: List Folder: " + url;
        return NER::gui::test::WaitUntil(
            [&] {
                const std::string log = program.Log();
                for (size_t at = log.find(asked); at != std::string::npos; at = log.find(asked, at + 1)) {
                    const size_t end = at + asked.size();
                    if (end < log.size() && std::isspace(static_cast<unsigned char>(log[end])) &&
                        log.find("CListDirTask: ret OK", end) != std::string::npos)
                        return true;
                }
                return false;
            },
            NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
    }

    // The kr-server of the walk, with its admin account, listening on 127.0.0.1 only and
    // searching nothing beyond this computer, started; the folder its side is to sync to, ""
    // when the server did not start.
    static std::string StartServer(krservertest::ServerProcess& server) {
        const std::string store = server.Folder() + "/store";
        std::filesystem::create_directories(store);
        testutil::WriteAll(server.Profile() + "/users.tix",
                           std::string("<AccountList>\nnAccounts = 1\n<Account> UserID = \"") + kServerAdmin +
                               "\" PasswordClear = \"" + kServerPassword +
                               "\" IsAdmin = Yes </Account>\n</AccountList>\n");
        server.m_extraSettings = {"ListenOnlyIpAddr = \"127.0.0.1\"", "UpnpSearchAddress = \"127.0.0.1:9\""};
        return server.Start() ? store : std::string();
    }

    // Analyze, then Sync once the analysis ended, clicked as a person clicks them; the sync's
    // end is its log's line; the window, settled, is shot.
    void AnalyzeAndSync(KorvelanOnX& program, const Scene& scene, const std::string& syncedLine,
                        const std::string& shot) {
        ASSERT_TRUE(WaitSettled(program.Window()));
        const int analysed = Count(program.Log(), "Analysis completed in");
        program.Click(scene.analyze);
        ASSERT_TRUE(program.WaitLog("Analysis completed in", analysed + 1)) << program.Log();
        ASSERT_TRUE(WaitSettled(program.Window()));
        const int synced = Count(program.Log(), syncedLine);
        program.Click(scene.sync);
        ASSERT_TRUE(program.WaitLog(syncedLine, synced + 1)) << program.Log();
        ASSERT_TRUE(WaitSettled(program.Window()));
        Shot(program, shot);
    }
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    }

    void Shot(const KorvelanOnX& program, const std::string& step) {
        const char* folder = std::getenv("KR_X11_KORVELAN_WALK_SHOTS");
        if (folder == nullptr || *folder == '\0')
            return;
        std::filesystem::create_directories(folder);
        const NER::gui::test::CommandResult shot =
            RunCommand("import -window root " + Quote(std::string(folder) + "/" + step + ".png"));
        EXPECT_EQ(shot.status, 0) << "the screenshot " << step << ": " << shot.out;
        (void)program;
    }
};

TEST_F(X11KorvelanWalk, AConflictResolvedADeleteAndACompareOnRowsThenSync) {
    // runpad's compare found on PATH: a stand-in that records the words it is asked to run.
    const std::string bin = m_root + "/bin";
    std::filesystem::create_directories(bin);
    const std::string record = m_root + "/compared.txt";
    std::ofstream(bin + "/runpad") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << Quote(record + ".part")
                                   << " && mv " << Quote(record + ".part") << " " << Quote(record) << "\n";
    ::chmod((bin + "/runpad").c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    // The places from the program started headless over a job with no folders yet, which it
    // drives over folders of its own as the walk drives the program on the X server.
    const std::string sceneProfile = m_root + "/scene-profile";
    std::filesystem::create_directories(sceneProfile);
    ASSERT_EQ(Krcli(sceneProfile, "job-new Demo").status, 0);
    MakeFirstFiles("scene");
    const Scene scene = RenderHeadless(sceneProfile, "scene");
    ASSERT_GT(scene.analyze.cx, 0);
    ASSERT_EQ(scene.rows.count("c-right-edit.txt"), 1u);
    ASSERT_EQ(scene.rows.count("d-compare.txt"), 1u);
    ASSERT_GT(scene.deleteRightSteps, 0);
    ASSERT_GT(scene.compareSteps, 0);
    for (const char* side : {"left", "right"})
        for (const char* place : {"-kind", "-address", "-ok"})
            ASSERT_EQ(scene.browse.count(side + std::string(place)), 1u) << side << place;

    // A new user's first start: no job yet, so the wizard comes first. The name typed, Enter
    // (Synchronize is chosen and OK is the default button).
    const std::string profile = m_root + "/walk-profile";
    std::filesystem::create_directories(profile);
    MakeFirstFiles("walk");
    KorvelanOnX program(profile, std::string("^") + kWizardTitle + "$");
    const std::string wizard = program.Window();
    ASSERT_FALSE(wizard.empty()) << "the wizard showed";
    EXPECT_TRUE(VisibleWindows("^Korvelan").empty()) << "no main window before the job is made";
    ASSERT_TRUE(WaitSettled(wizard));
    Shot(program, "01-wizard");
    RunCommand("xdotool type --window " + wizard + " --delay 50 Demo");
    // Enter pressed in the wizard and held: the X server repeats it into the main window and the
    // first browse dialog, where no repeat may act. Let go once that dialog showed.
    RunCommand("xdotool keydown --window " + wizard + " Return");
    ASSERT_FALSE(program.Await("^Korvelan - Demo$").empty()) << "the main window showed the new job";
    ASSERT_TRUE(program.WaitLog("Created Job Demo")) << program.Log();
    ASSERT_TRUE(WaitSettled(program.Window()));
    Shot(program, "02-job-made");

    // Each side pane asks for its folder: the browse dialog, the local kind, the folder typed
    // into the address, Enter, OK.
    for (int nSide = 0; nSide < 2; ++nSide) {
        const std::string side = nSide == 0 ? "left" : "right";
        SCOPED_TRACE(side);
        program.Click(scene.sides[nSide]);
        const std::string dialog = WaitWindow(nSide == 0 ? "^Left Folder" : "^Right Folder");
        ASSERT_FALSE(dialog.empty()) << "the browse dialog showed";
        ASSERT_TRUE(WaitSettled(dialog));
        if (nSide == 0)
            RunCommand("xdotool keyup Return");
        Shot(program, "03-" + side + "-kinds");
        std::string before = korvelan_x11::PictureOf(dialog);
        korvelan_x11::ClickWindow(dialog, scene.browse.at(side + "-kind"));
        // The local file system's root is listed first: the address takes keys once it is.
        ASSERT_TRUE(WaitSettled(dialog, before)) << "the folders page showed";
        before = korvelan_x11::PictureOf(dialog);
        korvelan_x11::ClickWindow(dialog, scene.browse.at(side + "-address"));
        ASSERT_TRUE(korvelan_x11::WaitChanged(dialog, before)) << "the click took the focus to the address";
        korvelan_x11::TypeAddress(dialog, scene.addressLength[nSide], Side("walk", nSide));
        RunCommand("xdotool key --window " + dialog + " Return");
        ASSERT_TRUE(WaitListed(program, "file://" + Side("walk", nSide))) << program.Log();
        Shot(program, "04-" + side + "-folder");
        const std::string closed = "=== Browse Dlg Closed: job=Demo side=" + std::to_string(nSide);
        ASSERT_TRUE(korvelan_x11::ClickOkUntil(dialog, scene.browse.at(side + "-ok"),
                                               [&] { return program.Log().find(closed) != std::string::npos; }))
            << program.Log();
    }
    {
        CKorvelanSettings saved;
        EXPECT_EQ(korvelan_x11::ReadProfileSettings(profile, saved), "");
        CSyncJobFromList* job = saved.FindJobByName(u"Demo");
        ASSERT_NE(job, nullptr) << "the job list file holds the wizard's job";
        for (int nSide = 0; nSide < 2; ++nSide)
            EXPECT_EQ(jobstest::Utf8(job->GetSideUrl(nSide)), "file://" + Side("walk", nSide))
                << "the typed folder became the side's";
    }

    // The first sync copies the left's files right; then both sides change.
    ASSERT_NO_FATAL_FAILURE(AnalyzeAndSync(program, scene, "ShowInfo: Synced OK: ", "05-first-sync"));
    EXPECT_EQ(ReadAll(Side("walk", 1) + "/c-right-edit.txt"), "first c\n")
        << "the first sync copied it right";
    MakeChanges("walk");

    program.Click(scene.analyze);
    ASSERT_TRUE(program.WaitLog("Analysis completed in", 2)) << program.Log();
    ASSERT_TRUE(program.WaitLog("ShowInfo: Conflicts have been detected")) << program.Log();
    ASSERT_TRUE(WaitSettled(program.Window()));
    Shot(program, "06-analysed");

    // Compare Files on a row of a conflict, from the row's menu: the compare program gets the
    // two files of that row.
    program.Click(scene.rows.at("d-compare.txt"));
    std::set<std::string> before = VisibleWindows();
    program.Click(scene.rows.at("d-compare.txt"), 3);
    ASSERT_FALSE(WaitWindow(".*", before).empty()) << "the row's menu opened";
    Shot(program, "07-row-menu");
    for (int i = 0; i < scene.compareSteps; ++i)
        RunCommand("xdotool key Down");
    RunCommand("xdotool key Return");
    ASSERT_TRUE(program.WaitLog("Job 'Demo': Item Compare")) << program.Log();
    ASSERT_TRUE(program.WaitLog("Special Op done")) << program.Log();
    NER::gui::test::WaitUntil([&] { return std::filesystem::exists(record); },
                              NER::gui::test::TestDeadline());
    EXPECT_EQ(ReadAll(record),
              "diff '" + Side("walk", 0) + "/d-compare.txt' '" + Side("walk", 1) + "/d-compare.txt'\n");
    ASSERT_TRUE(WaitSettled(program.Window()));
    Shot(program, "08-compared");

    // Delete Right File on the row of the file changed on the right, from the row's menu.
    program.Click(scene.rows.at("c-right-edit.txt"));
    before = VisibleWindows();
    program.Click(scene.rows.at("c-right-edit.txt"), 3);
    ASSERT_FALSE(WaitWindow(".*", before).empty()) << "the row's menu opened";
    Shot(program, "09-row-menu");
    for (int i = 0; i < scene.deleteRightSteps; ++i)
        RunCommand("xdotool key Down");
    before = VisibleWindows();
    RunCommand("xdotool key Return");
    ASSERT_TRUE(program.WaitLog("Job 'Demo': Item Delete id=32411")) << program.Log();
    ASSERT_FALSE(WaitWindow(".*", before).empty()) << "the question showed";
    Shot(program, "10-delete-question");
    // The question's Yes, by its key.
    RunCommand("xdotool key y");
    ASSERT_TRUE(program.WaitLog("Special Op done", 2)) << program.Log();
    EXPECT_FALSE(std::filesystem::exists(Side("walk", 1) + "/c-right-edit.txt")) << "deleted on the right";
    EXPECT_EQ(ReadAll(Side("walk", 0) + "/c-right-edit.txt"), "first c\n") << "the left's copy stays";
    ASSERT_TRUE(WaitSettled(program.Window()));
    Shot(program, "11-deleted");

    // The conflicts: the left side wins. The window takes the clicks in order, so the next
    // step's click comes after it.
    program.Click(scene.leftWins);
    ASSERT_TRUE(WaitSettled(program.Window()));
    Shot(program, "12-left-wins");

    program.Click(scene.sync);
    ASSERT_TRUE(program.WaitLog("ShowInfo: Synced OK: ", 2)) << program.Log();
    ASSERT_TRUE(WaitSettled(program.Window()));
    Shot(program, "13-synced");
    EXPECT_EQ(program.Close(), 0);
    ::setenv("PATH", oldPath.c_str(), 1);

    // The conflicts went the left's way and the new file reached the right; the file deleted
    // on the right no longer copies its version left: the sync carries the deletion over, as
    // the tree showed it ("Delete on Left (1)") before Sync.
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        EXPECT_EQ(ReadAll(Side("walk", side) + "/a-conflict.txt"), "left's a\n");
        EXPECT_EQ(ReadAll(Side("walk", side) + "/d-compare.txt"), "left's d\n");
        EXPECT_EQ(ReadAll(Side("walk", side) + "/only-left.txt"), "from the left\n");
        EXPECT_FALSE(std::filesystem::exists(Side("walk", side) + "/c-right-edit.txt"));
    }
    EXPECT_NE(program.Log().find("Job 'Demo': Item Delete id=32411"), std::string::npos) << program.Log();
}

// A side on kr-server that goes away while the job syncs: the server is stopped after the
// analysis, so the sync meets it gone; the sync waits for it (its log says so, the status pane
// shows the wait) instead of failing, and when the server is started again on its port the sync
// goes on and ends with the file on the server's side.
// A suite of its own: each suite's process starts the program headless once.
class X11KorvelanServerAway : public X11KorvelanWalk {};

TEST_F(X11KorvelanServerAway, AKrServerStoppedForASyncIsWaitedForAndTheSyncEndsOnceItIsBack) {
    krservertest::ServerProcess server;
    const std::string store = StartServer(server);
    ASSERT_FALSE(store.empty()) << server.Output();

    const std::string profile = m_root + "/away-profile";
    const std::string left = m_sides + "/away/left";
    std::filesystem::create_directories(profile);
    korvelantest::MakeTwinItems(left, m_sides + "/away/unused",
                                {{0, "to-server.txt", "for the server\n", kLeftEdit}});
    const std::string right = "krtp://127.0.0.1:" + std::to_string(server.FilePort()) + "/file://" + store;
    const NER::gui::test::CommandResult made =
        Krcli(profile, "job-new Demo " + Quote("/f1=" + left) + " " + Quote("/f2=" + right) + " " +
                           Quote(std::string("/userid2=") + kServerAdmin) + " " +
                           Quote(std::string("/password2=") + kServerPassword) + " /reconnect-secs=300");
    ASSERT_NE(made.out.find("Demo"), std::string::npos) << made.out;
    const Scene scene = RenderHeadless(profile);
    ASSERT_GT(scene.analyze.cx, 0);
    ASSERT_GT(scene.sync.cx, 0);
    ASSERT_FALSE(std::filesystem::exists(store + "/to-server.txt")) << "the headless analysis copies nothing";

    KorvelanOnX program(profile);
    ASSERT_FALSE(program.Window().empty()) << "the window showed";
    program.Click(scene.analyze);
    ASSERT_TRUE(program.WaitLog("Analysis completed in")) << program.Log();
    ASSERT_TRUE(WaitSettled(program.Window()));
    Shot(program, "20-analysed-on-server");

    // The server goes; Sync finds it gone and waits for it.
    EXPECT_EQ(server.StopKeepingPorts(SIGKILL), 128 + SIGKILL);
    const std::string analysed = korvelan_x11::PictureOf(program.Window());
    program.Click(scene.sync);
    ASSERT_TRUE(program.WaitLog("Waiting for ")) << program.Log();
    // The wait's seconds count on the window, which then never stands still for long on a loaded
    // machine: that it shows the wait at all is what is waited for.
    ASSERT_TRUE(korvelan_x11::WaitChanged(program.Window(), analysed));
    Shot(program, "21-server-away");
    EXPECT_FALSE(std::filesystem::exists(store + "/to-server.txt"));
    EXPECT_EQ(program.Log().find("ShowInfo: Synced OK: "), std::string::npos) << "the sync waits, not ends";

    // Back on the same ports: the sync goes on and ends.
    server.m_bKeepSettings = true;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(program.WaitLog("ShowInfo: Synced OK: 1")) << program.Log();
    ASSERT_TRUE(WaitSettled(program.Window()));
    Shot(program, "22-synced-after-the-wait");
    EXPECT_EQ(program.Close(), 0);
    EXPECT_EQ(ReadAll(store + "/to-server.txt"), "for the server\n");
    EXPECT_EQ(ReadAll(left + "/to-server.txt"), "for the server\n");
}

// The case of the first sync to a side on kr-server: the server goes away while a file is on its
// way. The job moves the file at a speed limit of its own, so that the transfer is seen running:
// the status pane, as a screen reader reads it off the program's windows (an accessibility bus of
// the test's own), says how far the sync is, the time left and the speed. The server is killed
// then; the pane says that the side cannot be reached and when it is tried again, and no longer
// the transfer's time and speed. Started again on its port, the server gets the file whole: the
// sync ends with the server's copy byte for byte the left's, nothing temporary beside it, and
// neither a conflict nor an error told.
class X11KorvelanServerGone : public X11KorvelanWalk {
protected:
    // The program's objects as the reader reads them, one line each ("depth role|name|...").
    std::string ReaderTree() const {
        return RunCommand("AT_SPI_BUS_ADDRESS=" + Quote(m_bus.Address()) +
                          " DBUS_SESSION_BUS_ADDRESS=" + Quote(m_bus.Address()) + " /usr/bin/python3 " +
                          Quote(KR_SOURCE_ROOT "/ner-lib/platform-gui/tests/atspi/atspi-client.py") +
                          " tree korvelan")
            .out;
    }
    // Waits (under the test's deadline) until an object's line the reader reads satisfies the
    // condition; that line, "" when none came (the last tree read goes to last).
    std::string WaitRead(const std::function<bool(const std::string&)>& want, std::string& last) const {
        std::string found;
        NER::gui::test::WaitUntil(
            [&] {
                last = ReaderTree();
                std::istringstream lines(last);
                for (std::string line; std::getline(lines, line);)
                    if (want(line)) {
                        found = line;
                        return true;
                    }
                return false;
            },
            NER::gui::test::TestDeadline(), std::chrono::milliseconds(200));
        return found;
    }

    // The walk; the screenshots' names begin with the prefix.
    void Walk(const std::string& shots);

    NER::gui::test::CPrivateA11yBus m_bus;
};

void X11KorvelanServerGone::Walk(const std::string& shots) {
    krservertest::ServerProcess server;
    const std::string store = StartServer(server);
    ASSERT_FALSE(store.empty()) << server.Output();

    const std::string profile = m_root + "/gone-profile";
    const std::string left = m_sides + "/gone/left";
    std::filesystem::create_directories(profile);
    // Bytes that do not repeat, so that no part of the file stands for another.
    std::string big(6 << 20, '\0');
    uint32_t x = 2463534242u;
    for (char& c : big) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    std::filesystem::create_directories(left);
    testutil::WriteAll(left + "/big.bin", big);
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.FilePort());
    const std::string right = "krtp://" + hostPort + "/file://" + store;
    // 256 KB/s: the file takes some 24 seconds.
    const NER::gui::test::CommandResult made =
        Krcli(profile, "job-new Demo " + Quote("/f1=" + left) + " " + Quote("/f2=" + right) + " " +
                           Quote(std::string("/userid2=") + kServerAdmin) + " " +
                           Quote(std::string("/password2=") + kServerPassword) +
                           " /reconnect-secs=300 /speed-limit=256");
    ASSERT_NE(made.out.find("Demo"), std::string::npos) << made.out;
    const Scene scene = RenderHeadless(profile);
    ASSERT_GT(scene.analyze.cx, 0);
    ASSERT_GT(scene.sync.cx, 0);
    ASSERT_FALSE(std::filesystem::exists(store + "/big.bin")) << "the headless analysis copies nothing";

    ASSERT_TRUE(m_bus.Start());
    ::setenv("AT_SPI_BUS_ADDRESS", m_bus.Address().c_str(), 1);
    KorvelanOnX program(profile);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ASSERT_FALSE(program.Window().empty()) << "the window showed";
    program.Click(scene.analyze);
    ASSERT_TRUE(program.WaitLog("Analysis completed in")) << program.Log();
    ASSERT_TRUE(WaitSettled(program.Window()));

    // The transfer runs: the status says how far, the time left and the speed.
    program.Click(scene.sync);
    std::string tree;
    const std::string running = WaitRead(
        [](const std::string& line) {
            const size_t at = line.find("|Synchronizing ");
            return at != std::string::npos && std::atoi(line.c_str() + at + 15) > 0 &&
                   line.find("Remaining ", at) != std::string::npos &&
                   line.find(", Speed ", at) != std::string::npos;
        },
        tree);
    ASSERT_FALSE(running.empty()) << "the transfer was seen running\n" << tree << program.Log();
    EXPECT_EQ(running.find("(0 bytes/s)"), std::string::npos) << "no current speed measured: " << running;
    Shot(program, shots + "40-transfer-running");

    // The server goes in the middle of it.
    EXPECT_EQ(server.StopKeepingPorts(SIGKILL), 128 + SIGKILL);
    EXPECT_EQ(program.Log().find("ShowInfo: Synced OK: "), std::string::npos) << "the transfer was cut";
    const std::string waiting = WaitRead(
        [&](const std::string& line) {
            // The words first, where a long address would cut them off the half line.
            return line.find("|Cannot reach krtp://" + hostPort + "/") != std::string::npos &&
                   line.find("Retrying in ") != std::string::npos &&
                   line.find(",showing,") != std::string::npos;
        },
        tree);
    ASSERT_FALSE(waiting.empty()) << "the status says the side cannot be reached\n" << tree << program.Log();
    EXPECT_EQ(waiting.find("Remaining "), std::string::npos) << waiting;
    EXPECT_EQ(waiting.find("Speed "), std::string::npos) << waiting;
    EXPECT_EQ(waiting.find("Synchronizing"), std::string::npos) << waiting;
    Shot(program, shots + "41-server-gone");
    EXPECT_EQ(program.Log().find("ShowInfo: Synced OK: "), std::string::npos) << "the sync waits, not ends";

    // Back on the same port: the sync goes on and ends.
    server.m_bKeepSettings = true;
    ASSERT_TRUE(server.Start()) << server.Output();
    ASSERT_TRUE(program.WaitLog("ShowInfo: Synced OK: 1")) << program.Log();
    ASSERT_TRUE(WaitSettled(program.Window()));
    Shot(program, shots + "42-synced-after-the-server-came-back");
    // The tree toolbar's counts after the run reach the reader as the buttons they are.
    for (const std::string name : {"Errors (0)", "Conflicts (0)"}) {
        const std::string button = WaitRead(
            [&](const std::string& line) {
                return line.find(" push button|" + name + "|") != std::string::npos;
            },
            tree);
        EXPECT_FALSE(button.empty()) << name << " is read as a push button\n" << tree;
    }
    const std::string log = program.Log();
    EXPECT_EQ(program.Close(), 0);

    EXPECT_TRUE(ReadAll(store + "/big.bin") == big) << "the server's copy is the left's, byte for byte";
    std::set<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(store))
        beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"_krdata_", "big.bin"}))
        << "the file and the side's state folder";
    for (const auto& e : std::filesystem::recursive_directory_iterator(store))
        EXPECT_EQ(e.path().filename().string().find("_krtmp"), std::string::npos) << e.path() << " is left";
    // What the window told at the end: the files synced, no conflict and no error.
    const auto lastLineWith = [&](const std::string& part) {
        const size_t at = log.rfind(part);
        return at == std::string::npos
                   ? std::string()
                   : log.substr(at + part.size(), log.find_first_of("\r\n", at) - at - part.size());
    };
    EXPECT_EQ(lastLineWith("Job 'Demo': ShowInfo: "), "Synced OK: 1, Errors: 0") << log;
    const std::string summary = lastLineWith("Synchronization completed in ");
    EXPECT_NE(summary.find("Synced OK: 1, Errors: 0"), std::string::npos) << log;
    EXPECT_EQ(summary.find("Conflicts"), std::string::npos) << summary;
}

TEST_F(X11KorvelanServerGone, AServerKilledDuringATransferIsWaitedForAndGetsTheFileWhole) {
    Walk("");
}

// The same under a window manager, which frames the window and takes the focus its own way. A
// suite of its own, for its own headless start.
class X11KorvelanServerGoneOpenbox : public X11KorvelanServerGone {};

TEST_F(X11KorvelanServerGoneOpenbox, AServerKilledDuringATransferUnderOpenbox) {
    NER::gui::test::Openbox openbox;
    ASSERT_TRUE(openbox.Start(m_peer, NER::gui::test::TestDeadline())) << "openbox manages the screen";
    Walk("openbox-");
}

// A secret handed to the running program by a second start: the job's stored password for its
// side on kr-server is wrong, and a second start of the program gives the right one with its
// command ("job-update Demo /password2=... /sync"), which the running window carries out; the
// sync ends with the file on the server, so the password arrived. On its way it stays out of
// every other user's reach (the second start talks to the running one through a socket only
// this user may open, in a folder only this user may enter), and neither program's log nor any
// file of the profile holds it in the clear.
class X11KorvelanHandOff : public X11KorvelanWalk {};

TEST_F(X11KorvelanHandOff, ASecretGivenToASecondStartArrivesAndIsInNoLogOrFileInTheClear) {
    krservertest::ServerProcess server;
    const std::string store = StartServer(server);
    ASSERT_FALSE(store.empty()) << server.Output();
    const std::string profile = m_root + "/handoff-profile";
    const std::string left = m_sides + "/handoff/left";
    std::filesystem::create_directories(profile);
    korvelantest::MakeTwinItems(left, m_sides + "/handoff/unused",
                                {{0, "to-server.txt", "for the server\n", kLeftEdit}});
    const std::string right = "krtp://127.0.0.1:" + std::to_string(server.FilePort()) + "/file://" + store;
    const NER::gui::test::CommandResult made =
        Krcli(profile, "job-new Demo " + Quote("/f1=" + left) + " " + Quote("/f2=" + right) + " " +
                           Quote(std::string("/userid2=") + kServerAdmin) + " /password2=Not-The-Password-5");
    ASSERT_NE(made.out.find("Demo"), std::string::npos) << made.out;

    KorvelanOnX program(profile);
    ASSERT_FALSE(program.Window().empty()) << "the window showed";
    // The way the hand-off takes: the running program's socket, this user's alone.
    std::string folder;
    ASSERT_TRUE(NER::gui::peer::SocketFolder(folder)) << "the sockets' folder is this user's, closed to others";
    struct stat st {};
    ASSERT_EQ(::stat(NER::gui::peer::SocketPathOf(folder, static_cast<uint32_t>(program.Pid())).c_str(), &st), 0)
        << folder;
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;

    const NER::gui::test::CommandResult second = NER::gui::test::RunCommand(
        std::string("'") + KR_KORVELAN_PROGRAM + "' " + Quote("/profile=" + profile) + " job-update Demo " +
        Quote(std::string("/password2=") + kServerPassword) + " /sync");
    EXPECT_EQ(second.status, 0) << second.out;
    ASSERT_TRUE(program.WaitLog("ShowInfo: Synced OK: 1")) << program.Log();
    EXPECT_EQ(ReadAll(store + "/to-server.txt"), "for the server\n") << "synced with the password handed over";
    EXPECT_NE(program.Log().find("===== Command Line Received: "), std::string::npos) << program.Log();
    ASSERT_TRUE(WaitSettled(program.Window()));
    Shot(program, "30-synced-with-the-handed-password");
    EXPECT_EQ(program.Close(), 0);

    EXPECT_EQ(second.out.find(kServerPassword), std::string::npos) << second.out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(profile)) {
        if (!e.is_regular_file())
            continue;
        const std::string text = ReadAll(e.path());
        EXPECT_EQ(text.find(kServerPassword), std::string::npos) << e.path() << " holds the password:\n" << text;
    }
}

// A side on kr-server over krtps, whose certificate (the server's own, made at its start) this
// computer does not trust: the job's right side, on the server over plain krtp with its account,
// is typed anew in the browse dialog as krtps; the connect offers to trust the refused
// certificate by its fingerprint, the one the server printed; Yes, the folder lists, OK; Sync
// ends "Synced OK" with the file on the server. A second start connects without asking again:
// the job kept the pin.
class X11KorvelanPinned : public X11KorvelanWalk {};

TEST_F(X11KorvelanPinned, ARefusedCertificateIsPinnedInTheBrowseDialogAndASecondStartConnectsWithoutAsking) {
    krservertest::ServerProcess server;
    const std::string store = StartServer(server);
    ASSERT_FALSE(store.empty()) << server.Output();
    const std::string mark = "SHA-256 fingerprint ";
    const std::string output = server.Output();
    const size_t at = output.find(mark);
    ASSERT_NE(at, std::string::npos) << "the server printed its certificate's fingerprint: " << output;
    const std::string print =
        output.substr(at + mark.size(), output.find_first_of(" \n", at + mark.size()) - at - mark.size());

    const std::string profile = m_root + "/pinned-profile";
    const std::string left = m_sides + "/pinned/left";
    std::filesystem::create_directories(profile);
    korvelantest::MakeTwinItems(left, m_sides + "/pinned/unused",
                                {{0, "to-server.txt", "for the server\n", kLeftEdit}});
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.FilePort());
    const std::string plain = "krtp://" + hostPort + "/file://" + store;
    const std::string secure = "krtps://" + hostPort + "/file://" + store;
    const NER::gui::test::CommandResult made =
        Krcli(profile, "job-new Demo " + Quote("/f1=" + left) + " " + Quote("/f2=" + plain) + " " +
                           Quote(std::string("/userid2=") + kServerAdmin) + " " +
                           Quote(std::string("/password2=") + kServerPassword));
    ASSERT_NE(made.out.find("Demo"), std::string::npos) << made.out;

    // The places: the main window's, and the right side's browse dialog's address and OK once it
    // listed the side; the headless dialog is then cancelled.
    Scene scene = RenderHeadless(profile);
    ASSERT_GT(scene.sync.cx, 0);
    {
        const korvelan_x11::KeptBrowseDialog keptBrowse;
        RunHeadless(profile, [&](CMainFrameV10& frame, NER::gui::CNerHeadlessBackend& backend,
                                 const std::vector<NER::gui::NerSurfaceId>&, const Serve& serve) {
            serve(1500, nullptr);
            CSyncJobFromList* job = KrSettings().GetCurrentJob();
            ASSERT_NE(job, nullptr);
            int nIdle = 0;
            const auto start = std::chrono::steady_clock::now();
            NER::gui::test::ModalIdleStep dialogs(
                [&](HWND hDialog) {
                    backend.AdvanceClock(20);
                    ::usleep(1000);
                    CBrowseFsDlg10* pBrowse = korvelan_x11::KeptBrowseDialog::Shown();
                    if (pBrowse == nullptr ||
                        std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
                        ADD_FAILURE()
                            << "the dialog " << korvelan_x11::TextOf(hDialog)
                            << (pBrowse != nullptr ? korvelan_x11::HeadlessBrowseSteps::Describe(*pBrowse)
                                                   : std::string());
                        ::EndDialog(hDialog, IDCANCEL);
                        return false;
                    }
                    if (++nIdle < 40 || pBrowse->IsBusy() ||
                        pBrowse->GetShownPage() != kKrBrowsePageFolders || pBrowse->m_pConnPane == nullptr ||
                        pBrowse->m_pConnPane->m_pAddressEdit == nullptr ||
                        pBrowse->m_tree.GetTreeCtrl().GetRootItem() == nullptr)
                        return false;
                    HWND edit = pBrowse->m_pConnPane->m_pAddressEdit->GetOwnWindow();
                    scene.browse["right-address"] = korvelan_x11::RectIn(edit, hDialog);
                    scene.addressLength[1] = ::GetWindowTextLengthW(edit);
                    scene.browse["right-ok"] =
                        korvelan_x11::RectIn(pBrowse->m_pOkButton->GetOwnWindow(), hDialog);
                    ::EndDialog(hDialog, IDCANCEL);
                    return false;
                },
                IDCANCEL);
            scene.sides[1] = korvelan_x11::ElementIn(frame.GetSide(1).m_pPane, frame.m_hWnd);
            korvelan_x11::HeadlessClick(backend, frame.m_hWnd, scene.sides[1]);
            EXPECT_TRUE(serve(90000, [&] { return scene.browse.count("right-ok") != 0; }));
            serve(1000, nullptr);
        });
    }
    ASSERT_EQ(scene.browse.count("right-address"), 1u);
    ASSERT_GT(scene.addressLength[1], 0);
    ASSERT_FALSE(std::filesystem::exists(store + "/to-server.txt")) << "the headless start copies nothing";

    {
        KorvelanOnX program(profile);
        ASSERT_FALSE(program.Window().empty()) << "the window showed";
        ASSERT_TRUE(WaitSettled(program.Window()));
        program.Click(scene.sides[1]);
        const std::string dialog = WaitWindow("^Right Folder");
        ASSERT_FALSE(dialog.empty()) << "the browse dialog showed";
        ASSERT_TRUE(WaitListed(program, plain)) << program.Log();
        ASSERT_TRUE(WaitSettled(dialog));
        Shot(program, "30-plain-side");
        const std::string before = korvelan_x11::PictureOf(dialog);
        korvelan_x11::ClickWindow(dialog, scene.browse.at("right-address"));
        ASSERT_TRUE(korvelan_x11::WaitChanged(dialog, before)) << "the click took the focus to the address";
        korvelan_x11::TypeAddress(dialog, scene.addressLength[1], secure);
        std::set<std::string> shown = VisibleWindows();
        RunCommand("xdotool key --window " + dialog + " Return");
        // The question names the fingerprint the server printed.
        ASSERT_TRUE(program.WaitLog("CFileViewBase: offer to trust " + print)) << program.Log();
        ASSERT_FALSE(WaitWindow(".*", shown).empty()) << "the question showed";
        Shot(program, "31-trust-question");
        RunCommand("xdotool key y");
        ASSERT_TRUE(WaitListed(program, secure)) << program.Log();
        Shot(program, "32-pinned-side");
        shown = VisibleWindows();
        // A folder other than the one before: the question whether to change it, Yes. OK takes
        // no click until the dialog's thread has taken the listing's end, which the log shows
        // first.
        ASSERT_TRUE(korvelan_x11::ClickOkUntil(dialog, scene.browse.at("right-ok"), [&] {
            const std::set<std::string> now = VisibleWindows();
            return std::any_of(now.begin(), now.end(),
                               [&](const std::string& id) { return shown.count(id) == 0; });
        })) << "the change question showed";
        Shot(program, "33-change-question");
        RunCommand("xdotool key y");
        ASSERT_TRUE(program.WaitLog("=== Browse Dlg Closed: job=Demo side=1")) << program.Log();
        // The side is kept as an account of the profile's: the job list and the accounts files
        // together hold the typed address and the pin.
        std::string kept;
        for (const auto& e : std::filesystem::directory_iterator(profile))
            if (e.path().extension() == ".tic")
                kept += ReadAll(e.path());
        EXPECT_NE(kept.find(secure), std::string::npos) << "the profile keeps the typed address";
        EXPECT_NE(kept.find(print), std::string::npos) << "the profile keeps the pin";
        ASSERT_NO_FATAL_FAILURE(
            AnalyzeAndSync(program, scene, "ShowInfo: Synced OK: 1", "34-synced-to-the-pinned-side"));
        EXPECT_EQ(program.Close(), 0);
    }
    EXPECT_EQ(ReadAll(store + "/to-server.txt"), "for the server\n");

    // The second start: the side connects with the kept pin, nothing is asked.
    korvelantest::MakeTwinItems(left, m_sides + "/pinned/unused",
                                {{0, "second.txt", "after the restart\n", kLeftEdit}});
    KorvelanOnX again(profile);
    ASSERT_FALSE(again.Window().empty()) << "the window showed again";
    ASSERT_TRUE(WaitSettled(again.Window()));
    const std::set<std::string> shown = VisibleWindows();
    ASSERT_NO_FATAL_FAILURE(AnalyzeAndSync(again, scene, "ShowInfo: Synced OK: 1", "35-second-start-synced"));
    EXPECT_EQ(VisibleWindows(), shown) << "no question over the window";
    EXPECT_EQ(again.Log().find("offer to trust"), std::string::npos) << again.Log();
    EXPECT_NE(again.Log().find(secure), std::string::npos) << "the sync went over krtps\n" << again.Log();
    EXPECT_EQ(again.Close(), 0);
    EXPECT_EQ(ReadAll(store + "/second.txt"), "after the restart\n");
}

} // namespace
} // namespace NER
