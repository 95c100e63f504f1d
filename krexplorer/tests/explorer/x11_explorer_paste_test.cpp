// Two krexplorer windows on an X server (tools/with-xvfb starts one for the suite), as a user has
// them side by side: one over the built kr-server on 127.0.0.1 (krtp://, the connection handed in
// KR_CONN), one over a local folder. Ctrl+C in the first and Ctrl+V in the second copy a folder
// (diff -r); while the copy is on the clipboard another program sees its three targets, and its
// text/uri-list names copies fetched into a private temporary folder. A drag from the local
// window onto the other copies a file, and a drag from another program (the window layer's XDND
// test program) drops a file into the local window once the user said yes to its question.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "portable/formats/ner-secrets.h"
#include "krexplorer/tests/support/x11_explorer_program.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "platform-x11/tests/support/x11_test_util.h"
#include <X11/extensions/Xfixes.h>

namespace {

using NER::gui::test::CommandResult;
using NER::gui::test::RunCommand;

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Where the windows stand and where their rows are. Each view shows its folder as the first row
// in sight (a folder deep in the tree is scrolled up to it), its entries below in name order,
// 16 pixels apart; the server's window has one row more above its tree (user and password).
constexpr int kWidth = 620, kHeight = 560;
constexpr int kLeftX = 0, kRightX = 640;
struct Row {
    int x, y;
};
constexpr Row kRemoteTop{341, 186}, kRemoteSrc{355, 202};
constexpr Row kLocalTop{980, 143}, kLocalDragged{1015, 159};

class X11ExplorerPaste : public NER::explorer_x11::X11ExplorerFixture {
protected:
    X11ExplorerPaste() : X11ExplorerFixture("x11-explorer-paste", {"local", "outside"}) {}

    void SetUp() override {
        X11ExplorerFixture::SetUp();
        if (HasFatalFailure())
            return;
        m_registry = std::make_unique<browsertest::BrowserRegistry>();
        m_side = std::make_unique<browsertest::BackendSide>(browsertest::Backend::Krtp);
        std::string why;
        ASSERT_TRUE(m_side->Prepare(why)) << why;
        ASSERT_TRUE(
            m_side->Arrange({{"/src", browsertest::TreeItem::Folder},
                             {"/src/deep", browsertest::TreeItem::Folder},
                             {"/src/a.txt", browsertest::TreeItem::File, "alpha\n"},
                             {"/src/deep/b.bin", browsertest::TreeItem::File, std::string(90000, 'b')}},
                            why))
            << why;
        // The server's window shows its store inside the server's own folder.
        PadAfterFolders(std::filesystem::path(m_side->PlainFolder()).parent_path().string());
        std::ofstream(m_root + "/local/dragged.txt") << "dragged\n";
        std::ofstream(m_root + "/outside/from outside.txt") << "outside\n";
        // The window's connection carries the password sealed with this installation's key:
        // the program is given the same key in its profile.
        KrConnOptsList record;
        const NER::KrFolderCoords fc = m_side->Location();
        record.m_Conn = fc.m_Eff_Conn;
        record.m_Opts = fc.m_Eff_Opts;
        m_conn = KrConnOptsListToText(record).GetString();
        ASSERT_FALSE(m_conn.empty());
        const std::string key = CStringA(NER::NerGetSecretsKeyPath()).GetString();
        const std::string copy = m_root + "/profile/" + key.substr(key.rfind('/') + 1);
        std::filesystem::copy_file(key, copy);
        ::chmod(copy.c_str(), 0600);
        // The key file is sealed with the platform's protected-data key: that one goes too.
        const char* platform = std::getenv("KR_PLATFORM_ROOT");
        ASSERT_NE(platform, nullptr);
        const std::string protect = "/config/korvelan/protect.key";
        std::filesystem::create_directories(m_root + "/platform/config/korvelan");
        std::filesystem::copy_file(platform + protect, m_root + "/platform" + protect);
        ::chmod((m_root + "/platform" + protect).c_str(), 0600);
    }
    void TearDown() override {
        if (HasFailure()) {
            // The programs' logs say why a window did not do its part.
            CommandResult logs =
                RunCommand("cat '" + m_root + "'/profile/*.log | grep -v CListDirTask | tail -n 60");
            std::printf("%s\n", logs.out.c_str());
        }
        X11ExplorerFixture::TearDown();
        m_side.reset();
        m_registry.reset();
    }

    // The visible window whose title holds the text.
    // Waits until the path exists.
    static bool Arrives(const std::string& path) {
        return NER::gui::test::WaitUntil([&] { return std::filesystem::exists(path); }, StepDeadline());
    }
    // Waits until the file holds the bytes: a copy that has begun may not have ended.
    static bool Holds(const std::string& path, const std::string& bytes) {
        return NER::gui::test::WaitUntil([&] { return ReadFile(path) == bytes; }, StepDeadline());
    }
    // Waits until the two trees are the same.
    static bool SameTrees(const std::string& a, const std::string& b) {
        const std::string diff = "diff -r '" + a + "' '" + b + "' >/dev/null 2>&1";
        return NER::gui::test::WaitUntil([&] { return std::system(diff.c_str()) == 0; }, StepDeadline(),
                                         std::chrono::milliseconds(100));
    }
    void Shot(const std::string& name) {
        if (const char* shots = std::getenv("KR_X11_EXPLORER_PASTE_SHOT"))
            RunCommand("import -window root -crop 1280x600+0+0 " + std::string(shots) + "-" + name + ".png");
    }
    // Ctrl and the key, as a user presses them: the view acts on the key's release with Ctrl
    // still down. The keys and the clicks before them go through the server's input queue, so
    // they come in their order.
    static std::string Chord(const char* key) {
        return std::string("xdotool keydown ctrl key ") + key + " keyup ctrl";
    }
    // Without a window manager the keys go to the window given the focus.
    static std::string FocusCommand(const std::string& w) {
        return "xdotool windowactivate --sync " + w + " 2>/dev/null; xdotool windowfocus --sync " + w;
    }
    static std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
    // A click on a row of the window, done once the picture has settled after it; with bChanges
    // also once it has moved (the row was not the chosen one, or the window had not the focus).
    static bool ClickRow(const std::string& w, Row r, bool bChanges) {
        const std::string before = Picture(w);
        return RunCommand("xdotool mousemove " + At(r.x, r.y) + " click 1").status == 0 &&
               WaitUntilStill(w, bChanges ? before : std::string());
    }
    // A drag with the left button from a point onto a row of the target window, through a step
    // on the way. The first motion past the press starts the drag; the button goes up once the
    // target's log says the drag entered it at a row, and the target then answered a ping: it
    // answers the source as it takes the drag's first position, before it writes another line or
    // answers anything that came after, and a release before that answer came drops nothing.
    // While the entry is not logged the pointer moves by a pixel now and then: a drag's loop
    // that had not begun when the motions came waits for the next one. False, with what the
    // drag saw in the report, when the target took no drag within the step's deadline; the
    // button goes up all the same.
    bool Drag(Row from, Row to, const std::string& target, pid_t source, pid_t taker, std::string& report) {
        const std::string entered = "CFileTreeDropTarget: a drag enters at";
        const size_t before = LogCount(taker, entered);
        const std::vector<unsigned long> cursor = CursorPicture();
        if (RunCommand("xdotool mousemove " + At(from.x, from.y) + " mousedown 1 mousemove " +
                       At(from.x - 20, from.y + 5) + " mousemove " + At(to.x + 30, to.y) + " mousemove " +
                       At(to.x, to.y))
                .status != 0) {
            RunCommand("xdotool mouseup 1");
            report = "xdotool could not press and move";
            return false;
        }
        int look = 0;
        const bool took = NER::gui::test::WaitUntil(
            [&] {
                if (LogCount(taker, entered) > before)
                    return true;
                if (++look % 20 == 0)
                    RunCommand("xdotool mousemove " + At(to.x + (look / 20) % 2, to.y));
                return false;
            },
            StepDeadline(), std::chrono::milliseconds(100));
        const bool answered = took && Answers(target);
        if (!answered)
            report = DragSeen(to, target, cursor, source, taker);
        RunCommand("xdotool mouseup 1");
        return answered;
    }
    // The picture of the cursor shown now (empty when the server does not say).
    static std::vector<unsigned long> CursorPicture() {
        std::vector<unsigned long> pixels;
        if (XFixesCursorImage* image = XFixesGetCursorImage(KeptConnection())) {
            pixels.assign(image->pixels, image->pixels + static_cast<size_t>(image->width) * image->height);
            XFree(image);
        }
        return pixels;
    }
    // What a drag that was not taken saw: where the pointer is and whether it holds the button,
    // whether the cursor is the one before the press (the source's drag shows its own), the rows
    // the target shows in the marked look at the drop's column, and the ends of both logs.
    std::string DragSeen(Row to, const std::string& target, const std::vector<unsigned long>& cursor,
                         pid_t source, pid_t taker) {
        std::ostringstream seen;
        Display* d = KeptConnection();
        ::Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
        seen << "the pointer at " << x << "," << y << ((mask & Button1Mask) ? " holding" : " not holding")
             << " the left button; the cursor "
             << (CursorPicture() == cursor ? "as before the press" : "another than before the press")
             << "; the target's rows in the marked look at x " << to.x << ": " << MarkedRows(target, to.x)
             << "\nthe source's log ends:\n"
             << LogTail(source, 8) << "the target's log ends:\n"
             << LogTail(taker, 8);
        return seen.str();
    }
    // The screen rows (first-last) of the window's picture that the tree's marked look (the fill
    // of the classic look the layer draws) covers at the screen column x.
    static std::string MarkedRows(const std::string& w, int x) {
        Display* d = KeptConnection();
        const auto win = static_cast<::Window>(std::strtoul(w.c_str(), nullptr, 10));
        XWindowAttributes a{};
        int left = 0, top = 0;
        ::Window child = 0;
        if (!XGetWindowAttributes(d, win, &a) ||
            !XTranslateCoordinates(d, win, DefaultRootWindow(d), 0, 0, &left, &top, &child) || x < left ||
            x >= left + a.width)
            return "(the window is not there)";
        const std::string rgb = RunCommand("import -window " + w + " rgb:- 2>/dev/null").out;
        if (rgb.size() < static_cast<size_t>(a.width) * a.height * 3)
            return "(no picture)";
        std::string rows;
        int first = -1;
        for (int row = 0; row <= a.height; ++row) {
            const size_t at = (static_cast<size_t>(row) * a.width + (x - left)) * 3;
            const bool marked = row < a.height && static_cast<unsigned char>(rgb[at]) == 203 &&
                                static_cast<unsigned char>(rgb[at + 1]) == 232 &&
                                static_cast<unsigned char>(rgb[at + 2]) == 246;
            if (marked && first < 0)
                first = row;
            if (!marked && first >= 0) {
                rows += (rows.empty() ? "" : ", ") + std::to_string(top + first) + "-" +
                        std::to_string(top + row - 1);
                first = -1;
            }
        }
        return rows.empty() ? "none" : rows;
    }
    // The effects the test program's drag loop showed so far, one for each move it took, as its
    // output (the file) lists them.
    static std::vector<std::string> Feedbacks(const std::string& output) {
        std::vector<std::string> effects;
        std::istringstream lines(ReadFile(output));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("feedback ", 0) == 0)
                effects.push_back(line.substr(9));
        return effects;
    }
    // The test program's drag (its output going to the file) onto a row of the local window,
    // which marks no row while another program drags: each move once the program's drag loop
    // has taken the one before, and the release once the window's answer to the last one
    // accepted the drop there. That answer is waited for briefly by the loop; one that came too
    // late is asked again by a move of a pixel. False when no step was taken or the drop was
    // never accepted; the button goes up all the same.
    static bool PeerDrag(const std::string& output, Row from, Row to) {
        const auto deadline = StepDeadline();
        const auto taken = [&](size_t moves) {
            return NER::gui::test::WaitUntil([&] { return Feedbacks(output).size() >= moves; }, deadline);
        };
        bool ok =
            RunCommand("xdotool mousemove " + At(from.x, from.y) + " mousedown 1").status == 0 && taken(1);
        for (const Row& step : {Row{from.x - 20, from.y + 5}, Row{to.x + 30, to.y}}) {
            const size_t before = Feedbacks(output).size();
            ok = ok && RunCommand("xdotool mousemove " + At(step.x, step.y)).status == 0 && taken(before + 1);
        }
        for (int nudge = 0; ok; ++nudge) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ok = false;
                break;
            }
            const size_t before = Feedbacks(output).size();
            ok = RunCommand("xdotool mousemove " + At(to.x, to.y + nudge % 2)).status == 0 &&
                 taken(before + 1);
            if (ok && Feedbacks(output).back() == "1")
                break;
        }
        RunCommand("xdotool mouseup 1");
        return ok;
    }
    // The two windows, side by side: the server's on the left, the local one on the right, each
    // at its folder. A view lists every folder down to its own, the temporary folder among them
    // with whatever other programs left there, and chooses its folder again once the last listing
    // ended, which can come after the picture stood still a while: a click or a drag before then
    // is undone, a drop refused.
    void OpenBoth() {
        m_remotePid = Start({}, m_conn);
        m_remote = Window("Korvelan Explorer - krtp");
        ASSERT_FALSE(m_remote.empty());
        m_localPid = Start({"/conn=" + m_root + "/local"}, "");
        m_local = Window("Korvelan Explorer - file");
        ASSERT_FALSE(m_local.empty());
        ASSERT_TRUE(Logged(m_remotePid, "CFileViewBase: expanded to")) << StateOf(m_remotePid);
        ASSERT_TRUE(Logged(m_localPid, "CFileViewBase: expanded to")) << StateOf(m_localPid);
        for (const auto& [w, x] : {std::pair{m_remote, kLeftX}, std::pair{m_local, kRightX}})
            ASSERT_EQ(RunCommand("xdotool windowmove " + w + " " + std::to_string(x) + " 0 windowsize " + w +
                                 " " + std::to_string(kWidth) + " " + std::to_string(kHeight))
                          .status,
                      0);
        ASSERT_TRUE(WaitUntilStill(m_remote));
        ASSERT_TRUE(WaitUntilStill(m_local));
    }

    std::unique_ptr<browsertest::BrowserRegistry> m_registry;
    std::unique_ptr<browsertest::BackendSide> m_side;
    std::string m_conn;
    std::string m_remote, m_local;
    pid_t m_remotePid = 0, m_localPid = 0;
};

TEST_F(X11ExplorerPaste, CopyInTheServersWindowPasteInTheLocalOneAndTheTargetsOtherProgramsSee) {
    OpenBoth();
    Shot("opened");
    ASSERT_EQ(RunCommand(FocusCommand(m_remote)).status, 0);
    ASSERT_TRUE(ClickRow(m_remote, kRemoteSrc, true)) << "src is chosen";
    ASSERT_EQ(RunCommand(Chord("c")).status, 0);
    // The clipboard is the window's once another program sees its own target there.
    CommandResult targets;
    NER::gui::test::WaitUntil(
        [&] {
            targets = RunCommand("timeout 30 xclip -o -selection clipboard -t TARGETS");
            return targets.out.find("KorvelanExplorerPvt") != std::string::npos;
        },
        StepDeadline(), std::chrono::milliseconds(100));
    Shot("copied");
    ASSERT_EQ(targets.status, 0) << targets.out;
    for (const char* t : {"KorvelanExplorerPvt", "text/uri-list", "x-special/gnome-copied-files"})
        EXPECT_NE(targets.out.find(t), std::string::npos) << t << " in " << targets.out;
    CommandResult list = RunCommand("timeout 60 xclip -o -selection clipboard -t text/uri-list");
    ASSERT_EQ(list.status, 0);
    // One line, the fetched copy of src in a folder of the program's own.
    ASSERT_EQ(list.out.rfind("file://", 0), 0u) << list.out;
    std::string fetched = list.out.substr(7, list.out.find_first_of("\r\n") - 7);
    EXPECT_NE(fetched.find(".KRE/src"), std::string::npos) << fetched;
    const std::string stored = m_side->PlainFolder() + "/src";
    EXPECT_EQ(std::system(("diff -r '" + stored + "' '" + fetched + "'").c_str()), 0)
        << "the copy was fetched";

    ASSERT_EQ(RunCommand(FocusCommand(m_local)).status, 0);
    ASSERT_TRUE(ClickRow(m_local, kLocalTop, false)) << "the local folder is chosen";
    ASSERT_EQ(RunCommand(Chord("v")).status, 0);
    EXPECT_TRUE(SameTrees(stored, m_root + "/local/src")) << "the folder was pasted whole";
    // The paste emptied the desktop's clipboard, although the other window had put the copy there.
    CommandResult after = RunCommand("timeout 30 xclip -o -selection clipboard -t TARGETS");
    EXPECT_EQ(after.out.find("KorvelanExplorerPvt"), std::string::npos) << after.out;
    EXPECT_EQ(after.out.find("text/uri-list"), std::string::npos) << after.out;
    Shot("pasted");
}

TEST_F(X11ExplorerPaste, DragsBetweenTheWindowsAndFromAnotherProgramCopy) {
    OpenBoth();
    // The file is clicked first, so that it alone is chosen (the folder's row is at the start).
    ASSERT_EQ(RunCommand(FocusCommand(m_local)).status, 0);
    ASSERT_TRUE(ClickRow(m_local, kLocalDragged, true)) << "dragged.txt is chosen";
    std::string seen;
    ASSERT_TRUE(Drag(kLocalDragged, kRemoteTop, m_remote, m_localPid, m_remotePid, seen))
        << "the server's window takes the drag: " << seen;
    ASSERT_TRUE(Arrives(m_side->PlainFolder() + "/dragged.txt"));
    EXPECT_TRUE(Holds(m_side->PlainFolder() + "/dragged.txt", "dragged\n"));
    EXPECT_TRUE(std::filesystem::exists(m_root + "/local/dragged.txt")) << "a drag copies";
    Shot("dragged");

    // Another program's drag of a file onto the local window's top row.
    const std::string outside = m_root + "/outside/from outside.txt";
    const std::string peerOutput = m_root + "/drag-peer.out";
    auto peer = std::async(std::launch::async, [&] {
        return RunCommand(std::string(KR_X11_DRAG_PEER) + " source 700 700 '" + outside + "' >'" +
                          peerOutput + "'");
    });
    ASSERT_FALSE(Window("kr-drag-source").empty());
    ASSERT_TRUE(PeerDrag(peerOutput, Row{800, 800}, kLocalTop))
        << "the local window accepts the other program's drop: " << ReadFile(peerOutput);
    // The file lies outside the folder the window is at: the window asks first, and nothing
    // comes before the answer.
    const std::string asks = Window("^Korvelan$");
    ASSERT_FALSE(asks.empty()) << "the drop is asked about";
    ASSERT_TRUE(WaitUntilStill(asks));
    Shot("asks");
    EXPECT_FALSE(std::filesystem::exists(m_root + "/local/from outside.txt"));
    ASSERT_TRUE(Focus(asks));
    ASSERT_EQ(RunCommand("xdotool key Return").status, 0);
    EXPECT_EQ(peer.get().status, 0);
    EXPECT_NE(ReadFile(peerOutput).find("result drop effect 1"), std::string::npos) << ReadFile(peerOutput);
    ASSERT_TRUE(Arrives(m_root + "/local/from outside.txt"));
    EXPECT_TRUE(Holds(m_root + "/local/from outside.txt", "outside\n"));
    EXPECT_TRUE(std::filesystem::exists(outside)) << "another program's drag is copied";
    Shot("dropped");
}

// A drag that begins on a row not chosen before takes that row, and the window's location
// follows it as after a click: the title (and the address) name the dragged folder, where they
// stayed at the row chosen before while the tree showed the dragged one.
TEST_F(X11ExplorerPaste, ADragFromARowNotChosenTakesItAndTheLocationFollows) {
    OpenBoth();
    ASSERT_EQ(RunCommand("xdotool search --name 'Korvelan Explorer - krtp.*/src$'").out, "")
        << "the server's window starts at its store's folder";
    ASSERT_EQ(RunCommand(FocusCommand(m_remote)).status, 0);
    std::string seen;
    ASSERT_TRUE(Drag(kRemoteSrc, kLocalTop, m_local, m_remotePid, m_localPid, seen))
        << "the local window takes the drag: " << seen;
    ASSERT_TRUE(Arrives(m_root + "/local/src/a.txt")) << "the dragged folder is copied";
    EXPECT_TRUE(Holds(m_root + "/local/src/a.txt", "alpha\n"));
    EXPECT_EQ(Window("Korvelan Explorer - krtp.*/src$"), m_remote)
        << "the source's location is the dragged row";
    Shot("dragged-unchosen");
}

} // namespace
