// korvelan on an X server (tools/with-xvfb starts one for the suite), its job views used as a
// person uses them: three jobs that krcli made; the left column switched to the job list; a click
// on the middle job and Analyze, so that one status differs; the Status header clicked three
// times (rising, falling, the job list's own order again); a row dragged to the top, which saves
// the new order; a double click on a row, which shows that job in the right column; the column
// switched back to the tree; New Group with a typed name; a job dragged onto the new group's
// node, which makes it a member. The profile keeps the jobs in the user's own
// order (SortJobNamesByAlpha off, as the user sets it), else the list would sort the dragged row
// back by its name. The same start rendered headless in this process, on a copy of the profile,
// gives the places to click, the rows' order at each point and the pictures the screen must
// show there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/job-list-view.h"
#include "korvelan/main-window/job-tree-view.h"
#include "korvelan/main-window/main-frame.h"
#include "platform-gui/headless/headless-backend.h"
#include "portable/formats/ner-stream-layers.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/settings-forms.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/ui/NerUIAccessible.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "korvelan/tests/main-program/x11_korvelan_program.h"

#undef KeyPress

namespace NER {
namespace {

using korvelan_x11::ClientRect;
using korvelan_x11::FrameSurface;
using korvelan_x11::KorvelanOnX;
using korvelan_x11::Quote;
using NER::gui::NerSurfaceId;
using NER::gui::test::CommandResult;
using NER::gui::test::RunCommand;

const char* const kJobs[] = {"Alpha", "Bravo", "Charlie"};
constexpr char16_t kGroup[] = u"Team";

// The points the screen is compared at, in the order the run reaches them.
const char* const kPoints[] = {"list",    "analysed", "sort-up", "sort-down", "sort-none",
                               "dragged", "double",   "tree",    "grouped"};

// What the run needs from the headless start: the places to click (from the frame's top left
// corner), the rows' order at each point and the frame's pixels there.
struct JobsScene {
    ClientRect toggle, toggleBack, analyze, newGroup, statusHeader;
    std::map<std::string, ClientRect> listRows;  // the Name cells, in the job list's own order
    std::map<std::string, ClientRect> treeNodes; // after the group is made
    std::map<std::string, std::vector<std::string>> orders;
    std::map<std::string, std::string> pixels;
    int width = 0;
    bool bGroupEmpty = false;            // the new group exists without members
    std::vector<std::string> savedOrder; // the job list's order after the drag
    bool bMember = false;                // the dragged job is in the group
    std::string shownJob;                // the current job after the double click
};

ClientRect FromScreen(const RECT& r, const RECT& window) {
    return {r.left - window.left, r.top - window.top, r.right - r.left, r.bottom - r.top};
}

ClientRect RectOf(INerUIElement* e, const RECT& window) {
    return e == nullptr ? ClientRect{} : FromScreen(NerUIElementScreenRect(e), window);
}

std::vector<std::string> RowOrder(KrJobListViewCommon& view) {
    std::vector<std::string> names;
    for (int i = 0; i < view.GetItemCount(); ++i)
        if (CSyncJobFromList* job = view.JobFromRow(i))
            names.push_back(jobstest::Utf8(job->m_options.Name));
    return names;
}

// The rows of an RGB image of that width from y down. The frame is compared from the job views'
// top: above them the side panes show the sides' free space, which other programs change.
std::string RowsFrom(const std::string& rgb, int width, int y) {
    const size_t start = static_cast<size_t>(width) * 3 * static_cast<size_t>(y > 0 ? y : 0);
    return start < rgb.size() ? rgb.substr(start) : std::string();
}

std::vector<std::string> ListOrder(CKorvelanSettings& settings) {
    std::vector<std::string> names;
    for (int i = 0; i < settings.GetJobCount(); ++i)
        if (CSyncJobFromList* job = settings.GetJobAt(i))
            names.push_back(jobstest::Utf8(job->m_options.Name));
    return names;
}

// What the profile's job list file holds, read back as a program reads it: the jobs' order and
// whether the list sorts them by name, and whether Alpha is in the group the run makes.
struct SavedList {
    std::vector<std::string> order;
    bool bAlpha = true; // SortJobNamesByAlpha
    bool bMember = false;
    std::string error;
};

SavedList ReadSavedList(const std::string& profile) {
    SavedList saved;
    CNerStreamPtr stream;
    DWORD eErr = 0;
    CStringW sErr;
    const CStringW path(::NerPathFromBytes(profile + "/jobs-groups-options.tic").c_str());
    if (!NerOpenReadStream(path, false, CStringA(), stream, eErr, sErr)) {
        saved.error = jobstest::Utf8(sErr);
        return saved;
    }
    CKorvelanSettings settings;
    if (!KrSettingsGetTic(settings, *stream, eErr, sErr))
        saved.error = jobstest::Utf8(sErr);
    stream->Close(eErr, sErr);
    saved.bAlpha = settings.m_ProgOptions.m_bSortJobNamesByAlpha;
    saved.order = ListOrder(settings);
    const CJobGroup* group = settings.FindGroup(kGroup);
    saved.bMember = group != nullptr && group->JobsInGroup.Contains(u"Alpha");
    return saved;
}

// Answers the next modal dialog the frame owns: when its loop first waits for input (the owner
// hears WM_ENTERIDLE), the keys a person types go to the backend's queue: Ctrl+A, the name,
// Enter. A dialog still open long after is cancelled, so that a lost key fails the test rather
// than hanging it.
class NameTyper {
public:
    NameTyper(NER::gui::CNerHeadlessBackend& backend, const std::u16string& sName)
        : m_backend(backend), m_sName(sName) {
        s_pThis = this;
        m_hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &Hook, nullptr, ::NerPlatformThreadId());
    }
    ~NameTyper() {
        ::UnhookWindowsHookEx(m_hook);
        s_pThis = nullptr;
    }
    NameTyper(const NameTyper&) = delete;
    NameTyper& operator=(const NameTyper&) = delete;
    bool Typed() const { return m_bTyped; }
    bool Cancelled() const { return m_bCancelled; }

private:
    static LRESULT Hook(int code, WPARAM wParam, LPARAM lParam) {
        const auto* cwp = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code >= 0 && cwp != nullptr && s_pThis != nullptr && cwp->message == WM_ENTERIDLE &&
            cwp->wParam == MSGF_DIALOGBOX)
            s_pThis->Idle(reinterpret_cast<HWND>(cwp->lParam));
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    void Idle(HWND hDialog) {
        if (!m_bTyped) {
            m_bTyped = true;
            m_backend.Key(VK_CONTROL, true);
            m_backend.KeyPress('A', u"\x01");
            m_backend.Key(VK_CONTROL, false);
            for (char16_t c : m_sName)
                m_backend.KeyPress(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c, std::u16string(1, c));
            m_backend.KeyPress(VK_RETURN, u"\r");
            return;
        }
        if (++m_nIdles == 2000 && !m_bCancelled) {
            m_bCancelled = true;
            ::EndDialog(hDialog, IDCANCEL);
        }
    }

    static inline NameTyper* s_pThis = nullptr;
    NER::gui::CNerHeadlessBackend& m_backend;
    std::u16string m_sName;
    HHOOK m_hook = nullptr;
    bool m_bTyped = false;
    bool m_bCancelled = false;
    int m_nIdles = 0;
};

class X11KorvelanJobs : public korvelan_x11::X11KorvelanFixture {
protected:
    X11KorvelanJobs() : X11KorvelanFixture("x11-korvelan-jobs") {}

    // A profile with the three jobs, each over folders of its own, kept in the order they were
    // made. Returns the profile's folder.
    std::string MakeScene(const std::string& name) {
        const std::string profile = m_root + "/" + name + "-profile";
        std::filesystem::create_directories(profile);
        for (const char* job : kJobs) {
            const std::string left = m_sides + "/" + job + "/left", right = m_sides + "/" + job + "/right";
            std::filesystem::create_directories(left);
            std::filesystem::create_directories(right);
            std::ofstream(left + "/note.txt") << job << "\n";
            CommandResult made = Krcli(profile, std::string("/sort-jobs-alpha=no job-new ") + job + " " +
                                                    Quote("/f1=" + left) + " " + Quote("/f2=" + right));
            EXPECT_NE(made.out.find(job), std::string::npos) << made.out;
        }
        return profile;
    }

    JobsScene RenderHeadless(const std::string& profile);
    // The run's drag on the backend: the same steps as Drag's.
    static void HeadlessDrag(NER::gui::CNerHeadlessBackend& backend, const Serve& serve, const RECT& window,
                             const ClientRect& from, const ClientRect& to);
    // Compares the frame on the screen with the headless picture of the point until they agree
    // (a paint may still be on its way); the difference left, "" when none.
    std::string CompareScreen(KorvelanOnX& program, const JobsScene& scene, const std::string& point) {
        const auto it = scene.pixels.find(point);
        if (it == scene.pixels.end() || it->second.empty())
            return "no headless picture of " + point;
        std::string difference = "not compared";
        NER::gui::test::WaitUntil(
            [&] {
                difference = NER::gui::test::Difference(
                    RowsFrom(it->second, scene.width, scene.toggle.y),
                    RowsFrom(NER::gui::test::ScreenRgbOf(program.Id()), scene.width, scene.toggle.y),
                    scene.width);
                return difference.empty();
            },
            NER::gui::test::TestDeadlineOr(std::chrono::seconds(20)), std::chrono::milliseconds(200));
        if (const char* keep = std::getenv("KR_X11_KORVELAN_JOBS_SHOT")) {
            const std::string base = std::string(keep) + "-" + point;
            RunCommand("import -window " + program.Window() + " " + base + ".png");
            const std::string raw = base + ".rgb";
            std::ofstream(raw, std::ios::binary) << it->second;
            RunCommand("convert -size " + std::to_string(scene.width) + "x" +
                       std::to_string(it->second.size() / 3 / scene.width) + " -depth 8 rgb:" + raw + " " +
                       base + ".headless.png");
            std::remove(raw.c_str());
        }
        return difference;
    }

    // A drag with the left button as a person makes it: pressed, moved in steps, let go once the
    // view shows its drag at the target: the list's insert mark on the row's top edge, the tree's
    // drag image a row below the pointer. The press's own answer (the row it chose) is painted
    // first, so that only the drag changes that place. False when the drag never showed; the
    // button goes up all the same.
    bool Drag(KorvelanOnX& program, const ClientRect& from, const ClientRect& to) {
        const std::string w = program.Window();
        XWindowAttributes a{};
        XGetWindowAttributes(m_peer, program.Id(), &a);
        RunCommand("xdotool mousemove --window " + w + " " + std::to_string(from.CenterX()) + " " +
                   std::to_string(from.CenterY()) + " mousedown 1");
        const bool pressed = korvelan_x11::WaitSettled(w);
        const std::string before = korvelan_x11::PictureOf(w);
        for (int step = 1; step <= 6; ++step) {
            const int x = from.CenterX() + (to.CenterX() - from.CenterX()) * step / 6;
            const int y = from.CenterY() + (to.CenterY() - from.CenterY()) * step / 6;
            RunCommand("xdotool mousemove --window " + w + " " + std::to_string(x) + " " + std::to_string(y));
        }
        const ClientRect around{to.x, to.y - 4, to.cx, to.cy * 3 + 4};
        const bool marked =
            pressed && !before.empty() && korvelan_x11::WaitChanged(w, before, around, a.width);
        RunCommand("xdotool mouseup 1");
        RunCommand("xdotool mousemove 1270 1015");
        return marked;
    }

    std::string WindowName(const std::string& window) {
        CommandResult r = RunCommand("xdotool getwindowname " + window);
        return r.out.substr(0, r.out.find('\n'));
    }

    bool WaitWindowName(const std::string& window, const std::string& name) {
        return NER::gui::test::WaitUntil([&] { return WindowName(window) == name; },
                                         NER::gui::test::TestDeadline());
    }
};

void X11KorvelanJobs::HeadlessDrag(NER::gui::CNerHeadlessBackend& backend, const Serve& serve,
                                   const RECT& window, const ClientRect& from, const ClientRect& to) {
    const int x0 = window.left + from.CenterX(), y0 = window.top + from.CenterY();
    const int x1 = window.left + to.CenterX(), y1 = window.top + to.CenterY();
    backend.MouseMove(x0, y0);
    serve(100, nullptr);
    backend.MouseButton(NER::gui::NerMouseButton::Left, true);
    for (int step = 1; step <= 6; ++step) {
        serve(100, nullptr);
        backend.MouseMove(x0 + (x1 - x0) * step / 6, y0 + (y1 - y0) * step / 6);
    }
    serve(200, nullptr);
    backend.MouseButton(NER::gui::NerMouseButton::Left, false);
    serve(300, nullptr);
}

JobsScene X11KorvelanJobs::RenderHeadless(const std::string& profile) {
    JobsScene scene;
    RunHeadless(profile, [&](CMainFrameV10& frame, NER::gui::CNerHeadlessBackend& backend,
                             const std::vector<NerSurfaceId>& before, const Serve& serve) {
        RECT window{};
        ::GetWindowRect(frame.m_hWnd, &window);
        // The pointer where the run leaves it between its steps: off every control.
        const auto away = [&] { backend.MouseMove(1270, 1015); };
        const auto click = [&](const ClientRect& r) {
            backend.Click(window.left + r.CenterX(), window.top + r.CenterY());
            away();
        };
        const auto shoot = [&](const std::string& point) {
            serve(500, nullptr);
            ::RedrawWindow(frame.m_hWnd, nullptr, nullptr,
                           RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            serve(500, nullptr);
            const NerSurfaceId surface = FrameSurface(backend, before, frame.m_hWnd);
            if (surface != 0)
                scene.pixels[point] = NER::gui::test::RgbOf(surface, scene.width);
        };
        serve(1500, nullptr);
        scene.toggle = RectOf(frame.GetJobViewToggleText(), window);

        click(scene.toggle);
        EXPECT_TRUE(serve(3000, [&] { return frame.GetShownJobView() == KR_JOBVIEW_LIST; }));
        serve(500, nullptr);
        // The list has a column width of its own: the right column's buttons moved.
        scene.analyze = RectOf(frame.GetBigButton(KR_BTN_ANALYZE).m_pPane, window);
        scene.toggleBack = RectOf(frame.GetJobViewToggleText(), window);
        CJobListPane* pane = frame.GetAllJobsPane();
        ASSERT_NE(pane, nullptr);
        KrJobListViewCommon& view = pane->GetView();
        EXPECT_TRUE(serve(3000, [&] { return view.IsPainted(); }));
        for (int row = 0; row < view.GetItemCount(); ++row) {
            RECT r{};
            view.GetSubItemRect(row, KR_JLC_NAME, LVIR_BOUNDS, &r);
            ::MapWindowPoints(view.m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
            scene.listRows[jobstest::Utf8(CStringW(view.CellText(row, KR_JLC_NAME).c_str()))] =
                FromScreen(r, window);
        }
        RECT header{};
        WTL::CHeaderCtrl hdr = view.GetHeader();
        ::SendMessageW(hdr.m_hWnd, HDM_GETITEMRECT, KR_JLC_STATUS, reinterpret_cast<LPARAM>(&header));
        ::MapWindowPoints(hdr.m_hWnd, nullptr, reinterpret_cast<POINT*>(&header), 2);
        scene.statusHeader = FromScreen(header, window);
        scene.orders["list"] = RowOrder(view);
        shoot("list");
        if (scene.listRows.size() != 3)
            return;

        // The middle job current and analysed: its status record is the only one with a bar.
        click(scene.listRows.at("Bravo"));
        serve(500, nullptr);
        CSyncJobFromList* bravo = KrSettings().FindJobByName(u"Bravo");
        ASSERT_NE(bravo, nullptr);
        EXPECT_EQ(KrSettings().GetCurrentJob(), bravo);
        click(scene.analyze);
        EXPECT_TRUE(serve(60000, [bravo] {
            return bravo->GetRunState() == RUN_state_analyze_done && !bravo->IsWorkerRunning();
        }));
        serve(1000, nullptr);
        scene.orders["analysed"] = RowOrder(view);
        shoot("analysed");

        for (const char* point : {"sort-up", "sort-down", "sort-none"}) {
            click(scene.statusHeader);
            // Clicks far enough apart not to make a double click.
            serve(1200, nullptr);
            scene.orders[point] = RowOrder(view);
            shoot(point);
        }

        // The last row dragged onto the first: the job list's order changes and is saved.
        HeadlessDrag(backend, serve, window, scene.listRows.at("Charlie"), scene.listRows.at("Alpha"));
        away();
        serve(1000, nullptr);
        scene.savedOrder = ListOrder(KrSettings());
        scene.orders["dragged"] = RowOrder(view);
        shoot("dragged");

        // The job now on the second row (the rows kept their places; the names moved), not the
        // current one.
        const ClientRect second = scene.listRows.at("Bravo");
        backend.Click(window.left + second.CenterX(), window.top + second.CenterY());
        backend.Click(window.left + second.CenterX(), window.top + second.CenterY());
        away();
        serve(1500, nullptr);
        scene.shownJob = jobstest::Utf8(KrSettings().GetCurrentJobName());
        shoot("double");

        click(scene.toggleBack);
        EXPECT_TRUE(serve(3000, [&] { return frame.GetShownJobView() == KR_JOBVIEW_TREE; }));
        serve(500, nullptr);
        scene.newGroup = RectOf(frame.GetBigButton(KR_BTN_NEW_GROUP).m_pPane, window);
        shoot("tree");

        {
            NameTyper typer(backend, kGroup);
            click(scene.newGroup);
            EXPECT_TRUE(serve(10000, [&] { return KrSettings().FindGroup(kGroup) != nullptr; }));
            EXPECT_TRUE(typer.Typed()) << "the name dialog showed";
            EXPECT_FALSE(typer.Cancelled()) << "the name dialog took the typed name";
        }
        serve(1000, nullptr);
        const CJobGroup* group = KrSettings().FindGroup(kGroup);
        scene.bGroupEmpty = group != nullptr && group->JobsInGroup.IsEmpty();
        auto* tree = dynamic_cast<CJobTreeView*>(frame.GetJobTreeElement());
        ASSERT_NE(tree, nullptr);
        WTL::CTreeViewCtrl ctrl = tree->GetTree().GetTreeCtrl();
        for (const std::u16string& name : {std::u16string(kGroup), std::u16string(u"Alpha")}) {
            HTREEITEM node = tree->GetFirstNode(CStringW(name.c_str()));
            if (node == nullptr)
                continue;
            RECT r{};
            ctrl.GetItemRect(node, &r, TRUE);
            ::MapWindowPoints(ctrl.m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
            scene.treeNodes[jobstest::Utf8(CStringW(name.c_str()))] = FromScreen(r, window);
        }
        shoot("grouped");
        if (scene.treeNodes.size() != 2)
            return;

        HeadlessDrag(backend, serve, window, scene.treeNodes.at("Alpha"),
                     scene.treeNodes.at(jobstest::Utf8(CStringW(kGroup))));
        away();
        EXPECT_TRUE(serve(3000, [] {
            const CJobGroup* team = KrSettings().FindGroup(kGroup);
            return team != nullptr && team->JobsInGroup.Contains(u"Alpha");
        }));
        const CJobGroup* team = KrSettings().FindGroup(kGroup);
        scene.bMember = team != nullptr && team->JobsInGroup.Contains(u"Alpha");
    });
    return scene;
}

TEST_F(X11KorvelanJobs, SortDragDoubleClickToggleAndGroupDropAsTheHeadlessRunShowsThem) {
    const std::string profile = MakeScene("main");
    {
        const SavedList made = ReadSavedList(profile);
        ASSERT_EQ(made.error, "");
        ASSERT_FALSE(made.bAlpha) << "the profile keeps the user's order";
        ASSERT_EQ(made.order, (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
    }
    // The headless run saves what it changes: it works on a copy, so that the program on the X
    // server starts from the list krcli made.
    const std::string copy = m_root + "/headless-profile";
    std::filesystem::copy(profile, copy, std::filesystem::copy_options::recursive);
    const JobsScene scene = RenderHeadless(copy);

    using Order = std::vector<std::string>;
    ASSERT_EQ(scene.listRows.size(), 3u) << "the job list showed the three jobs";
    EXPECT_EQ(scene.orders.at("list"), (Order{"Alpha", "Bravo", "Charlie"}));
    ASSERT_EQ(scene.orders.count("sort-none"), 1u);
    // Rising: the analysed job's bar (100) after the idle ones (none); falling: first.
    EXPECT_EQ(scene.orders.at("sort-up").back(), "Bravo");
    EXPECT_EQ(scene.orders.at("sort-down").front(), "Bravo");
    EXPECT_EQ(scene.orders.at("sort-none"), (Order{"Alpha", "Bravo", "Charlie"}));
    EXPECT_EQ(scene.savedOrder, (Order{"Charlie", "Alpha", "Bravo"}));
    EXPECT_EQ(scene.orders.at("dragged"), (Order{"Charlie", "Alpha", "Bravo"}));
    EXPECT_EQ(scene.shownJob, "Alpha");
    EXPECT_TRUE(scene.bGroupEmpty) << "the typed name made an empty group";
    EXPECT_EQ(scene.treeNodes.size(), 2u) << "the new group's node and the job's";
    EXPECT_TRUE(scene.bMember) << "the headless drop made Alpha a member";
    for (const char* point : kPoints)
        EXPECT_EQ(scene.pixels.count(point), 1u) << point;

    {
        KorvelanOnX program(profile);
        ASSERT_FALSE(program.Window().empty()) << "the window showed";
        program.Click(scene.toggle);
        EXPECT_EQ(CompareScreen(program, scene, "list"), "") << "the job list on the screen";

        program.Click(scene.listRows.at("Bravo"));
        ASSERT_TRUE(WaitWindowName(program.Window(), "Korvelan - Bravo")) << WindowName(program.Window());
        program.Click(scene.analyze);
        ASSERT_TRUE(program.WaitLog("Analysis completed in")) << program.Log();
        EXPECT_EQ(CompareScreen(program, scene, "analysed"), "") << "the analysed job's status";

        for (const char* point : {"sort-up", "sort-down", "sort-none"}) {
            program.Click(scene.statusHeader);
            // The next click once the two can no longer be one double click (the layer's
            // double-click time, the same in the program).
            const auto apart =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(::GetDoubleClickTime() + 100);
            EXPECT_EQ(CompareScreen(program, scene, point), "")
                << "the rows after a click on Status: " << point;
            while (std::chrono::steady_clock::now() < apart)
                ::usleep(50000);
        }

        EXPECT_TRUE(Drag(program, scene.listRows.at("Charlie"), scene.listRows.at("Alpha")))
            << "the list showed the drag at the first row";
        SavedList saved;
        NER::gui::test::WaitUntil(
            [&] {
                saved = ReadSavedList(profile);
                return saved.order == Order{"Charlie", "Alpha", "Bravo"};
            },
            NER::gui::test::TestDeadline(), std::chrono::milliseconds(200));
        EXPECT_EQ(saved.order, (Order{"Charlie", "Alpha", "Bravo"})) << "the saved job order after the drag";
        EXPECT_EQ(CompareScreen(program, scene, "dragged"), "") << "the rows after the drag";

        const ClientRect second = scene.listRows.at("Bravo");
        RunCommand("xdotool mousemove --window " + program.Window() + " " + std::to_string(second.CenterX()) +
                   " " + std::to_string(second.CenterY()) + " click --repeat 2 --delay 80 1");
        RunCommand("xdotool mousemove 1270 1015");
        EXPECT_TRUE(WaitWindowName(program.Window(), "Korvelan - Alpha")) << WindowName(program.Window());
        EXPECT_EQ(CompareScreen(program, scene, "double"), "") << "Alpha's view in the right column";

        program.Click(scene.toggleBack);
        EXPECT_EQ(CompareScreen(program, scene, "tree"), "") << "the job tree again";

        program.Click(scene.newGroup);
        std::string dialog;
        NER::gui::test::WaitUntil(
            [&] {
                CommandResult focus = RunCommand("xdotool getwindowfocus");
                const std::string id = focus.out.substr(0, focus.out.find('\n'));
                if (focus.status == 0 && !id.empty() && id != program.Window() && WindowName(id) != "")
                    dialog = id;
                return !dialog.empty();
            },
            NER::gui::test::TestDeadline());
        ASSERT_FALSE(dialog.empty()) << "the name dialog showed";
        RunCommand("xdotool key --window " + dialog + " ctrl+a");
        RunCommand("xdotool type --window " + dialog + " --delay 50 Team");
        RunCommand("xdotool key --window " + dialog + " Return");
        EXPECT_TRUE(program.WaitLog("Created Job Group Team")) << program.Log();
        EXPECT_EQ(CompareScreen(program, scene, "grouped"), "") << "the new group's node";
        ASSERT_EQ(scene.treeNodes.size(), 2u);
        EXPECT_TRUE(
            Drag(program, scene.treeNodes.at("Alpha"), scene.treeNodes.at(jobstest::Utf8(CStringW(kGroup)))))
            << "the tree showed the drag at the group's node";
        SavedList dropped;
        NER::gui::test::WaitUntil(
            [&] {
                dropped = ReadSavedList(profile);
                return dropped.bMember;
            },
            NER::gui::test::TestDeadline(), std::chrono::milliseconds(200));
        EXPECT_TRUE(dropped.bMember) << "the saved group after the drop";
        EXPECT_EQ(program.Close(), 0) << "the program was still running and ended on its close";
    }
    const SavedList closed = ReadSavedList(profile);
    EXPECT_EQ(closed.order, (std::vector<std::string>{"Charlie", "Alpha", "Bravo"}));
    EXPECT_TRUE(closed.bMember) << "the drop on the group's node made Alpha a member";
}

} // namespace
} // namespace NER
