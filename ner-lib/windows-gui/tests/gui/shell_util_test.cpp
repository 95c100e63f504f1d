// The shell, file and dialog helpers over Linux paths: the system image list and icon indexes,
// offline status, the default browser from a fake xdg-settings and desktop file, the
// executable of a command line with its case kept, compacted paths, the marker search in this
// program and in another program of the layer, and the file dialog with its log lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/shell/peer-windows.h"
#include "platform-gui/tests/shell/peer_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/thread.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_util.h"
#include "windows-gui/gui/NerShellUtil.h"

namespace NER::gui::test {
namespace {

// Converts to UTF-8 and builds the string from the stated length, so a zero character inside the
// text would be kept and show up in a comparison.
std::string A(const CStringW& s) {
    const CStringA a = NerWideToUtf8(s);
    return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
}

// The way back from UTF-8. It goes through c_str and so stops at the first zero character.
CStringW W(const std::string& s) {
    return NerUtf8ToWide(CStringA(s.c_str()));
}

const char16_t* kMarker = u"_Korvelan_Dialog_220373_";

class GuiShellUtil : public GuiTest {
protected:
    testutil::TempFolder m_folder{"kr-shellutil"};
};

TEST_F(GuiShellUtil, SystemImageListsAndIconIndexes) {
    HIMAGELIST small = NerGetSystemImageList(false);
    HIMAGELIST large = NerGetSystemImageList(true);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_NE(small, large);
    // Asking again gives the same handle, so the list is shared by the whole process and a caller
    // must not destroy it.
    EXPECT_EQ(small, NerGetSystemImageList(false)) << "the process's one list";
    int cx = 0, cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(small, &cx, &cy));
    EXPECT_EQ(16, cx);
    ASSERT_TRUE(ImageList_GetIconSize(large, &cx, &cy));
    EXPECT_EQ(32, cx);

    std::filesystem::create_directories(m_folder.Path("Sub"));
    testutil::WriteAll(m_folder.Path("notes.txt"), "x");
    // Without SHGFI_USEFILEATTRIBUTES the path itself is looked up, so a file that does not exist
    // gives -1 whatever its extension.
    const UINT flags = SHGFI_SYSICONINDEX | SHGFI_SMALLICON;
    EXPECT_EQ(NER_SHELLICON_FOLDER, NerGetFileIconIndex(m_folder.W("Sub"), 0, flags, false));
    EXPECT_EQ(NER_SHELLICON_TEXT, NerGetFileIconIndex(m_folder.W("notes.txt"), 0, flags, false));
    CStringW backslashed = m_folder.W("notes.txt");
    backslashed.Replace(u"/", u"\\");
    EXPECT_EQ(NER_SHELLICON_TEXT, NerGetFileIconIndex(backslashed, 0, flags, false)) << "a \\ is a separator";
    EXPECT_EQ(-1, NerGetFileIconIndex(m_folder.W("missing.txt"), 0, flags, false));
    EXPECT_EQ(-1, NerGetFileIconIndex(m_folder.W("missing.txt"), 0, flags, true))
        << "the fallback finds no file";
    EXPECT_EQ(NER_SHELLICON_FOLDER, NerGetFileIconIndex(m_folder.W("Sub"), 0, SHGFI_SYSICONINDEX, true));
    // This flag makes the name and the given attributes count instead: any.png is not on the disk
    // and still gets the image icon.
    EXPECT_EQ(NER_SHELLICON_IMAGE, NerGetFileIconIndex(CStringW(u"any.png"), FILE_ATTRIBUTE_NORMAL,
                                                       flags | SHGFI_USEFILEATTRIBUTES, false))
        << "by name and attributes alone";

    SHFILEINFOW info{};
    ASSERT_TRUE(NerGetShellFileInfo(CStringW(), 0, SHGFI_ATTRIBUTES, info))
        << "an empty path asks about the root";
    EXPECT_NE(0u, info.dwAttributes & SFGAO_FOLDER);
    EXPECT_FALSE(NerGetShellFileInfo(m_folder.W("missing.txt"), 0, SHGFI_DISPLAYNAME, info));
}

TEST_F(GuiShellUtil, NoFileIsAnOfflineFile) {
    testutil::WriteAll(m_folder.Path("a.txt"), "x");
    // Starts as true, so the false expected below must have been written by the call. It is set to
    // true again before the second call for the same reason.
    bool available = true;
    CStringW err;
    EXPECT_TRUE(NerIsFileAvailableOffline(m_folder.W("a.txt"), available, err));
    EXPECT_FALSE(available);
    EXPECT_TRUE(err.IsEmpty());
    available = true;
    EXPECT_FALSE(NerIsFileAvailableOffline(CStringW(), available, err))
        << "no path: the status cannot be read";
    EXPECT_FALSE(available);
    // A search back from position 0 can match only at the start, so this checks the beginning of
    // the message and leaves the reason after it open.
    EXPECT_EQ(0u, A(err).rfind("Cannot get offline status of file: ", 0)) << A(err);
}

TEST_F(GuiShellUtil, TheExecutableOfACommandLineKeepsItsCase) {
    const std::string dir = m_folder.Path("Program Files/Web Browser");
    std::filesystem::create_directories(dir);
    testutil::WriteAll(dir + "/Browser.exe", "");
    const std::string exe = dir + "/Browser.exe";
    // The same path with backslashes. The row that uses it cuts off the 11 characters of
    // "Browser.exe" and appends x\..\Browser.exe. No folder x exists, so the .. has to be resolved
    // in the text before the file is looked up.
    std::string back = exe;
    for (char& c : back)
        if (c == '/')
            c = '\\';
    // The second row has blanks inside an unquoted path, so the end of the program cannot be the
    // first blank; it is found by the .exe. A path that is well formed but names no file gives an
    // error text showing the path already cut and with slashes.
    struct Row {
        const char* what;
        std::string commandLine;
        bool ok;
        std::string result; // the path, or the error text
    } rows[] = {
        {"quoted, with arguments", "\"" + exe + "\" -nohome \"%1\"", true, exe},
        {"unquoted after white space", "   " + exe + " %1", true, exe},
        {"backslashes and .. segments", "\"" + back.substr(0, back.size() - 11) + "x\\..\\Browser.exe\"",
         true, exe},
        {"the wrong case names another file",
         "\"" + m_folder.Path("program files/web browser/browser.exe") + "\"", false,
         "executable " + m_folder.Path("program files/web browser/browser.exe") + " not found"},
        {"an upper-case .EXE is found, and missing", "\"" + dir + "/Other.EXE\" x", false,
         "executable " + dir + "/Other.EXE not found"},
        {"variables are not expanded", "\"%ProgramFiles%/Web Browser/Browser.exe\"", false,
         "executable %ProgramFiles%/Web Browser/Browser.exe not found"},
        {"no .exe", "/usr/bin/firefox %u", false, "no .exe in command line"},
        {"empty", "", false, "command line is empty"},
    };
    for (const auto& row : rows) {
        // The old value shows that a failed call empties the path and does not leave it as it was.
        CStringW path(u"old"), err;
        EXPECT_EQ(row.ok, NerGetExeFromCommandLine(W(row.commandLine), path, err)) << row.what;
        EXPECT_EQ(row.result, A(row.ok ? path : err)) << row.what;
        if (!row.ok)
            EXPECT_TRUE(path.IsEmpty()) << row.what;
    }
}

TEST_F(GuiShellUtil, CompactedPathsFitTheirLimit) {
    const CStringW longPath(u"/home/someone/Documents/projects/korvelan/report-final.txt");
    // The limit counts the ending zero, so a result has at most limit - 1 characters: "/tmp/a.txt"
    // has 10 and fits into 11, "/tmp/ab.txt" has 11 and does not. To 30, 9 characters of the
    // start, the dots and "/report-final.txt" with 17 make 29. To 20, the dots and that name would
    // make 20, one too many, so its slash goes as well.
    struct Row {
        const char* what;
        CStringW path;
        int limit;
        const char* result;
    } rows[] = {
        {"to 20: no room for the start", longPath, 20, "...report-final.txt"},
        {"to 30: the start, the ellipsis, the last name", longPath, 30, "/home/som.../report-final.txt"},
        {"a last name too long is cut", longPath, 12, "report-f..."},
        {"fits as it is", CStringW(u"/tmp/a.txt"), 11, "/tmp/a.txt"},
        {"one character over", CStringW(u"/tmp/ab.txt"), 11, ".../ab.txt"},
        {"a backslash separates too", CStringW(u"\\srv\\share\\folder\\file.txt"), 16, "\\sr...\\file.txt"},
        {"a limit too small", longPath, 4, "/home/someone/Documents/projects/korvelan/report-final.txt"},
        {"a negative limit", longPath, -1, "/home/someone/Documents/projects/korvelan/report-final.txt"},
        {"empty", CStringW(), 10, ""},
        {"no separator", CStringW(u"averyveryverylongname.txt"), 10, "averyv..."},
    };
    for (const auto& row : rows) {
        const CStringW out = NerCompactPath(row.path, row.limit);
        EXPECT_EQ(row.result, A(out)) << row.what;
        // Limits up to 4 leave no useful room beside the dots, and the path comes back whole.
        // Those rows are kept out of the length check.
        if (row.limit > 4 && row.path.GetLength() >= row.limit)
            EXPECT_LE(out.GetLength(), row.limit - 1) << row.what;
    }
    const CStringW twenty = NerCompactPath(longPath, 20);
    EXPECT_LE(twenty.GetLength(), 19);
    EXPECT_NE(std::string::npos, A(twenty).find("...")) << A(twenty);
}

// --- the default browser ----------------------------------------------------------------------

class GuiDefaultBrowser : public GuiShellUtil {
protected:
    // A fake xdg-settings first on PATH printing the answer, the desktop file, and a program.
    void Desktop(const std::string& answer, const std::string& exec, bool withProgram) {
        std::filesystem::create_directories(m_folder.Path("bin"));
        std::filesystem::create_directories(m_folder.Path("data/applications"));
        const std::string tool = m_folder.Path("bin/xdg-settings");
        // The script answers only the one question and prints nothing for other arguments. The
        // answer is put between single quotes, so it must not contain one itself.
        testutil::WriteAll(tool, "#!/bin/sh\n[ \"$1 $2\" = \"get default-web-browser\" ] && echo '" + answer +
                                     "'\n");
        ::chmod(tool.c_str(), 0755);
        // The second section has an Exec line of its own. Taking the last Exec in the file, not
        // the one of the main section, would give "other".
        testutil::WriteAll(m_folder.Path("data/applications/kr-test-browser.desktop"),
                           "[Desktop Entry]\nName=Test\nExec=" + exec +
                               "\n[Desktop Action new]\nExec=other %u\n");
        if (withProgram) {
            // The name has capitals, so a look-up that changed the case would not find the
            // program.
            const std::string program = m_folder.Path("bin/Kr-Test-Browser");
            testutil::WriteAll(program, "#!/bin/sh\n");
            ::chmod(program.c_str(), 0755);
        }
    }

    // The fake folder comes before the real PATH, which stays for the tools the shell needs. The
    // temporary folder is a member of the base class and so exists before these members are built.
    envtest::ScopedEnv m_path{"PATH", m_folder.Path("bin") + ":" + std::string(std::getenv("PATH"))};
    envtest::ScopedEnv m_data{"XDG_DATA_HOME", m_folder.Path("data")};
    // Points to a folder that is never made, so the desktop files of the machine running the test
    // cannot be found.
    envtest::ScopedEnv m_dirs{"XDG_DATA_DIRS", m_folder.Path("none")};
};

TEST_F(GuiDefaultBrowser, TheDesktopsBrowserIsItsExecLinesProgramOnPath) {
    Desktop("kr-test-browser.desktop", "Kr-Test-Browser --new-window %U %i", true);
    CStringW progId;
    ASSERT_TRUE(NerGetHtmlProgId(progId));
    EXPECT_EQ("kr-test-browser.desktop", A(progId));
    // Both outputs start with values that cannot be the answer: the call must replace the path and
    // set the verb to 0. The verb may also be null, as the last call shows.
    CStringW exe(u"old");
    int verb = 5;
    ASSERT_TRUE(NerGetDefaultBrowserExe(exe, &verb));
    EXPECT_EQ(m_folder.Path("bin/Kr-Test-Browser"), A(exe));
    EXPECT_EQ(0, verb);
    EXPECT_TRUE(NerGetDefaultBrowserExe(exe, nullptr));
}

TEST_F(GuiDefaultBrowser, NoBrowserWithoutItsProgramOrAnAnswer) {
    struct Row {
        const char* what;
        std::string answer;
        std::string exec;
        bool program;
    } rows[] = {
        {"the program is not on PATH", "kr-test-browser.desktop", "Kr-Test-Browser %u", false},
        {"no such desktop file", "nobody.desktop", "Kr-Test-Browser %u", true},
        {"a path instead of a name", m_folder.Path("data/applications/kr-test-browser.desktop"),
         "Kr-Test-Browser", true},
        {"an empty Exec line", "kr-test-browser.desktop", "", true},
    };
    for (const auto& row : rows) {
        // Clears the folder between rows. Otherwise the program made for one row would still be on
        // PATH in a later row that needs it absent.
        std::filesystem::remove_all(m_folder.Path("bin"));
        Desktop(row.answer, row.exec, row.program);
        CStringW exe(u"old");
        int verb = 5;
        // Each row breaks one link of the chain from the answer through the desktop file and its
        // Exec line to the program. A failure anywhere must empty the path and still set the verb.
        EXPECT_FALSE(NerGetDefaultBrowserExe(exe, &verb)) << row.what;
        EXPECT_TRUE(exe.IsEmpty()) << row.what;
        EXPECT_EQ(0, verb) << row.what;
    }
    CStringW progId;
    std::filesystem::remove_all(m_folder.Path("bin"));
    // With an empty answer the script prints just a line end, which must count as no browser.
    Desktop("", "x", false);
    EXPECT_FALSE(NerGetHtmlProgId(progId)) << "xdg-settings names none";
}

// --- the marker search ------------------------------------------------------------------------

HWND MakeBox(const char16_t* title, const char16_t* markerText, const char16_t* cls = u"#32770") {
    // The default class, #32770, is the system's class for dialogs, which the search requires. The
    // box is not made visible, so the search has to find hidden windows too.
    HWND box = CreateWindowExW(0, cls, title, WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr, nullptr,
                               nullptr, nullptr);
    // For a child window the menu parameter holds the control id, by which the marker is found.
    // The control has no size and is not visible; its text alone counts. A null text makes a box
    // without it.
    if (box != nullptr && markerText != nullptr)
        CreateWindowExW(0, u"Static", markerText, WS_CHILD, 0, 0, 0, 0, box,
                        reinterpret_cast<HMENU>(static_cast<intptr_t>(kNerDialogMarkerId)), nullptr, nullptr);
    return box;
}

TEST_F(GuiShellUtil, TheMarkerSearchFindsTheLastMarkedDialog) {
    EXPECT_EQ(nullptr, NerFindDialogByMarker(CStringW(kMarker))) << "none yet";
    RegisterClass(u"KrNotADialog");
    // Two boxes match, and each of the other three lacks one thing: the right marker text, the
    // dialog class, or the control.
    HWND first = MakeBox(u"first", kMarker);
    HWND other = MakeBox(u"other text", u"_Another_Marker_");
    HWND second = MakeBox(u"second", kMarker);
    HWND wrongClass = MakeBox(u"not a dialog", kMarker, u"KrNotADialog");
    HWND bare = MakeBox(u"no marker control", nullptr);
    ASSERT_TRUE(first && other && second && wrongClass && bare);
    EXPECT_TRUE(NerIsDialogWithMarker(first, CStringW(kMarker)));
    EXPECT_FALSE(NerIsDialogWithMarker(other, CStringW(kMarker)));
    EXPECT_FALSE(NerIsDialogWithMarker(wrongClass, CStringW(kMarker)));
    EXPECT_FALSE(NerIsDialogWithMarker(bare, CStringW(kMarker)));
    EXPECT_FALSE(NerIsDialogWithMarker(nullptr, CStringW(kMarker)));
    EXPECT_FALSE(NerIsDialogWithMarker(first, CStringW(u"_korvelan_dialog_220373_"))) << "exact case";
    // The last one the enumeration meets wins, whatever order the layer lists its windows in.
    std::vector<HWND> order;
    // The callback must be a plain function, so the lambda captures nothing and gets the list
    // through lParam. TRUE keeps the enumeration going to the last window.
    EnumWindows(
        [](HWND h, LPARAM lp) {
            reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&order));
    HWND lastMarked = nullptr;
    // Overwriting at each match leaves the last one, the same rule the search follows.
    for (HWND h : order)
        if (h == first || h == second)
            lastMarked = h;
    ASSERT_NE(nullptr, lastMarked);
    EXPECT_EQ(lastMarked, NerFindDialogByMarker(CStringW(kMarker)));
    EXPECT_EQ(other, NerFindDialogByMarker(CStringW(u"_Another_Marker_")));
    // Once the winner is destroyed the other marked box must be found, so the search looks afresh
    // and does not return a handle it kept.
    HWND remaining = lastMarked == first ? second : first;
    DestroyWindow(lastMarked);
    EXPECT_EQ(remaining, NerFindDialogByMarker(CStringW(kMarker)));
    DestroyWindow(remaining);
    for (HWND h : {other, wrongClass, bare})
        DestroyWindow(h);
    EXPECT_EQ(nullptr, NerFindDialogByMarker(CStringW(kMarker)));
}

// The variable holds the number of an open file descriptor. One byte on it tells the waiting test
// that this program is ready; without the variable nothing happens.
void SignalReady() {
    const char* fd = std::getenv(kPeerReadyVariable);
    if (fd != nullptr) {
        char c = 1;
        (void)!::write(std::atoi(fd), &c, 1);
        ::close(std::atoi(fd));
    }
}

// The other program: two marked boxes ("first", then "second"), a box with another marker and
// a marked window of another class, until it is ended.
TEST(PeerChild, DISABLED_Run) {
    ::alarm(30);
    // This runs in a process of its own without the fixture, so it sets up and shuts down the
    // layer itself. The alarm set above ends the process after 30 seconds if nobody else does.
    CNerHeadlessBackend backend;
    ASSERT_TRUE(NerGuiInitialize(&backend));
    NerGuiListenForPeers(true);
    WNDCLASSEXW wc{sizeof wc, 0,       &DefWindowProcW, 0,       0,           nullptr,
                   nullptr,   nullptr, nullptr,         nullptr, u"KrNotBox", nullptr};
    ASSERT_NE(RegisterClassExW(&wc), 0);
    ASSERT_NE(MakeBox(u"first", kMarker), nullptr);
    ASSERT_NE(MakeBox(u"other", u"_Another_Marker_"), nullptr);
    ASSERT_NE(MakeBox(u"second", kMarker), nullptr);
    ASSERT_NE(MakeBox(u"not a box", kMarker, u"KrNotBox"), nullptr);
    ASSERT_TRUE(NerGuiIsListeningForPeers());
    // Comes after all the windows exist and listening is confirmed. Signalled sooner, the other
    // program could list the windows while some are still to be made.
    SignalReady();
    MSG m;
    // GetMessageW gives 0 for a quit and -1 for an error; comparing with 0 ends the loop on both.
    while (GetMessageW(&m, nullptr, 0, 0) > 0)
        DispatchMessageW(&m);
    NerGuiShutdown();
}

class PeerMarkerSearch : public PeerTest {};

TEST_F(PeerMarkerSearch, TheLastOfTwoBoxesOfAnotherProgramIsFound) {
    PeerChild child("boxes");
    ASSERT_TRUE(child.WaitReady());
    // The other program's boxes in the order the layer lists them: the last marked one wins.
    std::vector<NerPeerWindowInfo> windows;
    // The expected title is worked out from the layer's own list and not written down, because the
    // order of the windows is not promised.
    ASSERT_TRUE(NerGuiEnumPeerWindows(kNerDialogMarkerId, windows));
    std::u16string lastTitle;
    int marked = 0;
    for (const auto& w : windows)
        if (w.className == u"#32770" && w.hasControl && w.controlText == kMarker) {
            lastTitle = w.title;
            ++marked;
        }
    ASSERT_EQ(2, marked) << "the box of another marker and the window of another class are not counted";
    HWND found = NerFindDialogByMarker(CStringW(kMarker));
    ASSERT_NE(nullptr, found);
    // The handle stands for a window of another process, yet it can be passed to GetWindowTextW
    // and the marker check like a local one.
    EXPECT_TRUE(NerGuiIsPeerWindow(found));
    char16_t title[32] = {};
    GetWindowTextW(found, title, 32);
    EXPECT_EQ(lastTitle, std::u16string(title));
    EXPECT_TRUE(NerIsDialogWithMarker(found, CStringW(kMarker)));
    EXPECT_FALSE(NerIsDialogWithMarker(found, CStringW(u"_Another_Marker_")));
    EXPECT_EQ(nullptr, NerFindDialogByMarker(CStringW(u"_Nobody_"))) << "a marker no window has";
}

// --- the file dialog --------------------------------------------------------------------------

std::u16string g_typedName;

// Answers a modal file or folder dialog from inside its loop. The dialog sends WM_ENTERIDLE to its
// owner, and this hook sees the message on its way. An empty g_typedName cancels; any other text
// is typed into the name field and confirmed with OK.
LRESULT ChooseOnIdle(int code, WPARAM wp, LPARAM lp) {
    auto* cwp = reinterpret_cast<CWPSTRUCT*>(lp);
    if (code == HC_ACTION && cwp->message == WM_ENTERIDLE) {
        // As the message goes to the owner, the dialog is found in lParam. The tests must
        // therefore give the dialog an owner.
        HWND dialog = reinterpret_cast<HWND>(cwp->lParam);
        if (g_typedName.empty()) {
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        } else {
            SetDlgItemTextW(dialog, NER_FILEDLG_NAME, g_typedName.c_str());
            // Posted, not sent, so the dialog ends from its own loop after this hook has returned.
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

TEST_F(GuiShellUtil, TheFileDialogGivesASlashPathAndLogsItsTwoLines) {
    testutil::WriteAll(m_folder.Path("jobs.krj"), "x");
    NerMainLog().SetFolder(m_folder.W());
    NerMainLog().SetFileName(u"dialog.log");
    HWND owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // Limited to this thread, where the dialog runs. The same function serves each dialog of the
    // test, and only the typed name changes between them.
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &ChooseOnIdle, nullptr, NerPlatformThreadId());
    // The start folder is given with backslashes, while the path and the log lines checked below
    // have slashes, so the conversion is tested as well.
    CStringW initial = m_folder.W();
    initial.Replace(u"/", u"\\");
    // The filter is pairs of texts divided by zeros, so its length must be given: 17 characters
    // and a zero, then 5 and a zero, make 24. Measured as an ordinary string it would end after
    // the first text.
    const CStringW filter(u"Job files (*.krj)\0*.krj\0", 24);
    CStringW path(u"unchanged");
    g_typedName = u"jobs.krj";
    ASSERT_TRUE(NerFileOpenDialog(true, CStringW(u"krj"), CStringW(), OFN_FILEMUSTEXIST, filter, initial,
                                  owner, path));
    EXPECT_EQ(m_folder.Path("jobs.krj"), A(path));
    g_typedName.clear();
    CStringW kept(u"unchanged");
    EXPECT_FALSE(
        NerFileOpenDialog(false, CStringW(u"krj"), CStringW(u"x.krj"), 0, filter, CStringW(), owner, kept));
    EXPECT_EQ("unchanged", A(kept)) << "a cancelled dialog leaves the path";
    UnhookWindowsHookEx(hook);
    CStringW logPath;
    // The path is asked for while the log is still set up, then the file is closed, and only then
    // is it read back.
    NerMainLog().GetFilePath(logPath);
    NerMainLog().CloseFile(true);
    std::string log;
    for (char c : testutil::ReadAll(A(logPath)))
        if (c != '\r')
            log += c; // the log ends its lines as the system's files do
    EXPECT_NE(std::string::npos,
              log.find("NerFileOpenDialog: DefExt=krj sInitialDir=" + m_folder.Path() + "\n"))
        << log;
    EXPECT_NE(std::string::npos, log.find("NerFileOpenDialog: sFilePath=" + m_folder.Path("jobs.krj") + "\n"))
        << log;
    // This line comes from the second call, which was cancelled: the start of a dialog is logged
    // whatever its outcome. The empty folder is the one passed in.
    EXPECT_NE(std::string::npos, log.find("NerFileOpenDialog: DefExt=krj sInitialDir=\n")) << log;
    // The main log is shared by the program, and its folder is removed with this fixture, so the
    // setting must not outlast the test.
    NerMainLog().SetFolder(CStringW());
}

// Upload's dialog: several files typed as the dialog shows them come back as full paths; the
// folder browser gives the folder it was opened at when its OK is pressed.
TEST_F(GuiShellUtil, TheMultiFileDialogAndTheFolderBrowserGiveSlashPaths) {
    testutil::WriteAll(m_folder.Path("a.txt"), "a");
    testutil::WriteAll(m_folder.Path("b.txt"), "b");
    HWND owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &ChooseOnIdle, nullptr, NerPlatformThreadId());
    std::vector<CStringW> paths;
    // Several names are typed each in quotes with a blank between them. The dialog gives names
    // relative to its folder, and the helper must join them into full paths.
    g_typedName = u"\"a.txt\" \"b.txt\"";
    ASSERT_TRUE(NerFileOpenDialogMulti(OFN_FILEMUSTEXIST, m_folder.W(), owner, paths));
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(A(paths[0]), m_folder.Path("a.txt"));
    EXPECT_EQ(A(paths[1]), m_folder.Path("b.txt"));
    g_typedName = u"a.txt";
    ASSERT_TRUE(NerFileOpenDialogMulti(OFN_FILEMUSTEXIST, m_folder.W(), owner, paths));
    // The list held two paths before this call, so a single entry shows that the helper replaces
    // the list and does not append to it.
    EXPECT_EQ(paths, std::vector<CStringW>{m_folder.W() + u"/a.txt"}) << "one file is its own full path";
    g_typedName.clear();
    EXPECT_FALSE(NerFileOpenDialogMulti(0, m_folder.W(), owner, paths));
    EXPECT_EQ(paths.size(), 1u) << "a cancelled dialog leaves the list";

    CStringW folder(u"unchanged");
    // Any text that is not empty makes the hook press OK. Here the text itself does not matter:
    // the result is the folder the browser was opened at.
    g_typedName = u"ok";
    ASSERT_TRUE(NerFolderOpenDialog(CStringW(u"Select folder to download 2 items"),
                                    BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, m_folder.W(), owner, folder));
    EXPECT_EQ(A(folder), m_folder.Path());
    g_typedName.clear();
    // As with the file dialogs, cancelling gives false and leaves the caller's value untouched.
    CStringW kept(u"unchanged");
    EXPECT_FALSE(NerFolderOpenDialog(CStringW(), BIF_RETURNONLYFSDIRS, m_folder.W(), owner, kept));
    EXPECT_EQ(A(kept), "unchanged");
    UnhookWindowsHookEx(hook);
}

} // namespace
} // namespace NER::gui::test
