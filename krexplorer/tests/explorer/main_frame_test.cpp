// The explorer's main frame on the in-memory backend with a virtual clock: the enabled states
// of the file commands, the close guard, the shutdown poll, the status bar texts of the
// progress sink, New Window's hand-over, the masked title, the bookmark pane's toggle and the
// Connect set-up's start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "krexplorer/explorer/main-frame.h"
#include "krexplorer/explorer/progress.h"
#include "krexplorer/tests/support/main_frame_support.h"
#include "krfilesys-gui/main-program/kr-about-dlg.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "krfilesys-gui/tests/support/recording_starter.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-user.h"
#include "portable/tests/support/test_util.h"
#include "synclib/jobs/program-state.h"
#include "synclib/setup/elevated-setup.h"
#include "synclib/setup/runner-services.h"
#include "windows/system/NerSysInfo.h"

namespace {

using NER::explorer_test::CutButtons;
using NER::gui::test::GuiTest;

std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s != nullptr && *s != 0; ++s)
        out += *s < 0x80 ? static_cast<char>(*s) : '?';
    return out;
}

class MainFrameTest : public NER::explorer_test::StandInFrameTest<GuiTest> {
protected:
    KrMainFrameHooks Hooks() {
        KrMainFrameHooks hooks;
        hooks.showBox = [this](HWND, const CStringW& text, UINT) {
            m_boxes.push_back(Narrow(text.GetString()));
            return IDOK;
        };
        hooks.mustShutDown = [this] { return m_shutdown; };
        hooks.pendingTasks = [this] { return m_pending; };
        hooks.viewState = [this](bool& connected, bool& busy, bool& sel, DWORD& flags, bool& clip) {
            connected = m_connected;
            busy = m_busy;
            sel = m_selection;
            flags = m_flags;
            clip = m_clipFiles;
        };
        return hooks;
    }

    void Open(const char16_t* url = u"file:///srv/data") { OpenFrame(Hooks(), url); }

    bool ButtonEnabled(UINT id) {
        return ::SendMessageW(m_frame->m_hToolbar, TB_ISBUTTONENABLED, id, 0) != 0;
    }
    std::string StatusText(int pane) {
        char16_t buf[256]{};
        ::SendMessageW(m_frame->m_StatusBar.m_hWnd, SB_GETTEXTW, static_cast<WPARAM>(pane),
                       reinterpret_cast<LPARAM>(buf));
        return Narrow(buf);
    }

    std::vector<std::string> m_boxes;
    krguitest::CRecordingStarter m_starter;
    bool m_shutdown = false;
    int m_pending = 0;
    bool m_connected = true, m_busy = false, m_selection = true, m_clipFiles = true;
    DWORD m_flags = 0;
};

// A file system reports each capability through the selected item's flags.
struct CapabilityCase {
    const char* name;
    bool connected, busy, selection, clipFiles;
    DWORD flags;
    // save cut copy paste delete rename download upload newFolder refresh
    bool expected[10];
};

const CapabilityCase kCapabilities[] = {
    {"EverythingAllowed", true, false, true, true, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"ClipboardEmpty", true, false, true, false, 0, {1, 1, 1, 0, 1, 1, 1, 1, 1, 1}},
    {"NoNewItems", true, false, true, true, 0x8000, {1, 1, 1, 0, 1, 1, 1, 0, 1, 1}},
    {"NoRemoval", true, false, true, true, 0x40000, {1, 0, 1, 1, 0, 0, 1, 1, 1, 1}},
    {"NoFolders", true, false, true, true, 0x20000, {1, 1, 1, 1, 1, 1, 1, 1, 0, 1}},
    {"Placeholder", true, false, true, true, 0x1000, {1, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
    {"CommandItem", true, false, true, true, 0x200000, {1, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
    {"NoSelection", true, false, false, true, 0, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
    {"Busy", true, true, true, true, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"NotConnected", false, false, true, true, 0, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
};

class FrameCapabilityTable : public MainFrameTest, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(FrameCapabilityTable, CommandStatesFollowTheItemAndTheView) {
    const CapabilityCase& c = GetParam();
    const KrFrameCommandStates s =
        KrComputeCommandStates(c.connected, c.clipFiles, c.selection, c.flags, c.busy);
    const bool got[10] = {s.save,   s.cut,      s.copy,   s.paste,     s.del,
                          s.rename, s.download, s.upload, s.newFolder, s.refresh};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(got[i], c.expected[i]) << "command " << i;

    // The frame applies the same states to its toolbar on the next idle turn.
    m_connected = c.connected;
    m_busy = c.busy;
    m_selection = c.selection;
    m_clipFiles = c.clipFiles;
    m_flags = c.flags;
    Open();
    // The toolbar shows what the previous idle turn decided, as the message loop's turns do.
    m_frame->OnIdle();
    m_frame->OnIdle();
    const UINT ids[] = {NER::kKrFrmSave,   NER::kKrFrmCut,       NER::kKrFrmCopy,
                        NER::kKrFrmPaste,  NER::kKrFrmDelete,    NER::kKrFrmDownload,
                        NER::kKrFrmUpload, NER::kKrFrmNewFolder, NER::kKrFrmRefresh};
    const bool want[] = {c.expected[0], c.expected[1], c.expected[2], c.expected[3], c.expected[4],
                         c.expected[6], c.expected[7], c.expected[8], c.expected[9]};
    for (size_t i = 0; i < std::size(ids); ++i)
        EXPECT_EQ(ButtonEnabled(ids[i]), want[i]) << "button " << ids[i];
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameCapabilityTable, ::testing::ValuesIn(kCapabilities),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFrameTest, TheWindowOpensInProportionToTheDpiInsideTheWorkArea) {
    struct Row {
        RECT screen;
        UINT dpi;
        SIZE want;
    } rows[] = {
        // On a large screen three quarters of it, the design size scaled when that is larger.
        {{0, 0, 1280, 800}, 96, {960, 600}},     {{0, 0, 3840, 2160}, 96, {2880, 1620}},
        {{0, 0, 2560, 1600}, 192, {1920, 1200}}, {{0, 0, 2560, 1440}, 192, {1920, 1200}},
        {{0, 0, 1280, 800}, 192, {1280, 800}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.screen.right) + " at " + std::to_string(row.dpi));
        m_backend.SetMonitors(
            {NER::gui::NerMonitorDesc{row.screen, row.screen, row.dpi, true, u"\\\\.\\DISPLAY1"}});
        Pump();
        Open();
        RECT r{};
        ::GetWindowRect(m_frame->m_hWnd, &r);
        EXPECT_EQ(r.right - r.left, row.want.cx);
        EXPECT_EQ(r.bottom - r.top, row.want.cy);
        EXPECT_TRUE(r.left >= row.screen.left && r.top >= row.screen.top && r.right <= row.screen.right &&
                    r.bottom <= row.screen.bottom);
        m_frame->DestroyWindow();
        Pump();
        NER::KrSetExplorerMainFrame(nullptr);
        m_frame.reset();
    }
}

TEST_F(MainFrameTest, CloseIsRefusedWhileAnOperationIsPendingAndAllowedAfterItsEnd) {
    Open();
    m_pending = 1;
    ::SendMessageW(m_frame->m_hWnd, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_TRUE(::IsWindow(m_frame->m_hWnd));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], "There are active tasks. Wait for them to complete or cancel them before exiting");

    m_pending = 0; // the operation's end was handled
    HWND h = m_frame->m_hWnd;
    ::SendMessageW(h, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(::IsWindow(h));
    EXPECT_EQ(m_boxes.size(), 1u);
}

TEST_F(MainFrameTest, ShutdownSignalClosesTheFrameAtTheNextTick) {
    Open();
    HWND h = m_frame->m_hWnd;
    m_backend.AdvanceClock(NER::kKrFrmShutdownPeriodMs);
    Pump();
    ASSERT_TRUE(::IsWindow(h)); // no signal: the poll goes on
    m_shutdown = true;
    m_backend.AdvanceClock(NER::kKrFrmShutdownPeriodMs - 1);
    Pump();
    EXPECT_TRUE(::IsWindow(h));
    m_backend.AdvanceClock(1);
    Pump();
    EXPECT_FALSE(::IsWindow(h));
}

TEST_F(MainFrameTest, ShutdownWithPendingOperationsIsRefusedAtEveryTick) {
    Open();
    m_shutdown = true;
    m_pending = 2;
    m_backend.AdvanceClock(NER::kKrFrmShutdownPeriodMs);
    Pump();
    m_backend.AdvanceClock(NER::kKrFrmShutdownPeriodMs);
    Pump();
    EXPECT_TRUE(::IsWindow(m_frame->m_hWnd));
    EXPECT_EQ(m_boxes.size(), 2u);
}

struct LevelCase {
    int level;
    bool toStatusBar;
    bool toLog;
};

// The main log written into a folder of the test's, as the program's start-up points it at the
// profile; put back afterwards.
class ProgressLevelTable : public MainFrameTest, public ::testing::WithParamInterface<LevelCase> {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        std::string tmpl = ::testing::TempDir() + "kexp-log-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        m_logFolder = buf.data();
        NerMainLog().GetFilePath(m_oldLogPath);
        NerMainLog().SetFolder(CStringW(CStringA(m_logFolder.c_str())));
        NerMainLog().SetFileName(CStringW(u"explorer.log"));
    }
    void TearDown() override {
        NerMainLog().CloseFile(true);
        const int slash = m_oldLogPath.ReverseFind(u'/');
        NerMainLog().SetFolder(slash > 0 ? m_oldLogPath.Left(slash) : CStringW());
        NerMainLog().SetFileName(slash > 0 ? m_oldLogPath.Mid(slash + 1) : CStringW());
        std::error_code ec;
        std::filesystem::remove_all(m_logFolder, ec);
        MainFrameTest::TearDown();
    }
    std::string LogText() {
        NerMainLog().Flush();
        std::ifstream f(m_logFolder + "/explorer.log");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string m_logFolder;
    CStringW m_oldLogPath;
};

TEST_P(ProgressLevelTable, OnlyTheMostImportantLevelsReachTheStatusBar) {
    Open();
    KrExplorerProgressSink().Message(GetParam().level, CStringW(u"Listing sftp://bob:secret@host/x"));
    Pump();
    if (GetParam().toStatusBar) {
        EXPECT_EQ(StatusText(0), "Listing sftp://bob:***@host/x");
        EXPECT_EQ(StatusText(1), "Explorer");
    } else {
        EXPECT_EQ(StatusText(0), "");
        EXPECT_EQ(StatusText(1), "");
    }
    const std::string log = LogText();
    EXPECT_EQ(log.find("Listing sftp://bob:***@host/x") != std::string::npos, GetParam().toLog) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Levels, ProgressLevelTable,
                         ::testing::Values(LevelCase{0, true, true}, LevelCase{1, true, true},
                                           LevelCase{2, false, true}, LevelCase{3, false, true},
                                           LevelCase{4, false, false}),
                         [](const auto& info) { return "Level" + std::to_string(info.param.level); });

TEST_F(MainFrameTest, ProgressAfterTheFrameIsGonePostsNothing) {
    Open();
    NER::KrSetExplorerMainFrame(nullptr);
    KrExplorerProgressSink().Message(0, CStringW(u"late"));
    Pump();
    EXPECT_EQ(StatusText(0), "");
}

TEST_F(MainFrameTest, ProgressWhileTheStatusBarIsHiddenStillSetsItsTexts) {
    Open();
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, NER::kKrFrmViewStatusBar, 0);
    ASSERT_FALSE(::IsWindowVisible(m_frame->m_StatusBar.m_hWnd));
    KrExplorerProgressSink().Message(1, CStringW(u"Deleted 3 items"));
    Pump();
    EXPECT_EQ(StatusText(0), "Deleted 3 items");
}

TEST_F(MainFrameTest, MenuSelectionNeverChangesTheStatusBar) {
    Open();
    KrExplorerProgressSink().Message(0, CStringW(u"Ready to copy"));
    Pump();
    ::SendMessageW(m_frame->m_hWnd, WM_MENUSELECT, MAKEWPARAM(NER::kKrFrmExit, 0), 0);
    EXPECT_EQ(StatusText(0), "Ready to copy");
}

TEST_F(MainFrameTest, NewWindowHandsTheConnectionOverInTheEnvironmentOnly) {
    Open(u"sftp://bob:secret@host/data");
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, NER::kKrFrmNewWindow, 0);
    ASSERT_EQ(m_starter.m_starts.size(), 1u);
    const std::vector<std::string>& argv = m_starter.m_starts[0].argv;
    ASSERT_EQ(argv, (std::vector<std::string>{"/opt/korvelan/krexplorer"}));
    int found = 0;
    for (const std::string& e : m_starter.m_starts[0].env) {
        if (e.rfind("KR_CONN=", 0) != 0)
            continue;
        ++found;
        KrConnOptsList record;
        ASSERT_TRUE(KrConnOptsListFromText(CStringA(e.substr(8).c_str()), record));
        EXPECT_NE(Narrow(record.m_Conn.m_sUrl.GetString()).find("bob@host/data"), std::string::npos);
        EXPECT_TRUE(record.m_lstItems.IsEmpty());
    }
    EXPECT_EQ(found, 1);
    for (const std::string& a : argv)
        EXPECT_EQ(a.find("/conn="), std::string::npos) << a;
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(MainFrameTest, NewWindowThatCannotStartSaysSo) {
    Open();
    m_starter.m_sFailure = "No such file or directory";
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, NER::kKrFrmNewWindow, 0);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].rfind("Error launching another instance of '/opt/korvelan/krexplorer':\n", 0), 0u)
        << m_boxes[0];
    EXPECT_NE(m_boxes[0].find(m_starter.m_sFailure), std::string::npos) << m_boxes[0];
}

// Tools, Setup Korvelan Connect: not root, the elevated copy is started for the current user
// without waiting; a refused start is shown in an error box.
bool g_connectLaunchFails = false;
std::vector<std::string> g_connectLaunches;

bool RecordConnectLaunch(const CStringW& program, const std::vector<CStringW>& args, bool wait, DWORD&,
                         CStringW& sErr) {
    std::string line = Narrow(program.GetString());
    for (const CStringW& a : args)
        line += " [" + Narrow(a.GetString()) + "]";
    g_connectLaunches.push_back(line + (wait ? " wait" : " no wait"));
    sErr = u"pkexec is not installed";
    return !g_connectLaunchFails;
}

TEST_F(MainFrameTest, ConnectSetupStartsTheElevatedCopyOrShowsWhyNot) {
    testutil::TempFolder folder;
    testutil::WriteAll(folder.Path("korvelan"), "#!/bin/sh\n");
    const bool wasElevated = NER::g_bElevated;
    NER::g_bElevated = false;
    NER::KrSetSetupProgramFolderForTesting(folder.W());
    NER::KrSetElevatedLauncherForTesting(&RecordConnectLaunch);
    Open();
    for (const bool fails : {false, true}) {
        g_connectLaunchFails = fails;
        g_connectLaunches.clear();
        m_boxes.clear();
        ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, 33825, 0);
        ASSERT_EQ(g_connectLaunches.size(), 1u);
        EXPECT_EQ(g_connectLaunches[0],
                  folder.Path("korvelan") +
                      " [/server-config=" + Narrow(NER::NerGetDomainUserName().GetString()) +
                      "] [/elevated] [/profile=" + Narrow(NER::g_sProfileFolder.GetString()) + "] no wait");
        EXPECT_EQ(m_boxes,
                  fails ? std::vector<std::string>{"pkexec is not installed"} : std::vector<std::string>{});
    }
    NER::KrSetElevatedLauncherForTesting(nullptr);
    NER::KrSetSetupProgramFolderForTesting(CStringW());
    NER::g_bElevated = wasElevated;
}

TEST_F(MainFrameTest, TitleShowsTheLocationWithItsPasswordMasked) {
    Open(u"ftp://anna:hunter2@files.example/pub");
    char16_t title[256]{};
    ::GetWindowTextW(m_frame->m_hWnd, title, 256);
    const std::string text = Narrow(title);
    EXPECT_EQ(text.rfind("Korvelan Explorer", 0), 0u);
    EXPECT_NE(text.find("files.example/pub"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST_F(MainFrameTest, ConnectionsViewAndThePaneCloseButtonToggleTheBookmarkPane) {
    Open();
    EXPECT_EQ(m_frame->m_Splitter.GetSinglePaneMode(), WTL::SPLIT_PANE_NONE);
    EXPECT_EQ(m_frame->m_Splitter.GetSplitterPos(), 300);
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, NER::kKrFrmPaneClose, 0);
    EXPECT_EQ(m_frame->m_Splitter.GetSinglePaneMode(), WTL::SPLIT_PANE_RIGHT);
    EXPECT_FALSE(m_frame->UIGetState(NER::kKrFrmViewConnections) & WTL::UPDUI_CHECKED);
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, NER::kKrFrmViewConnections, 0);
    EXPECT_EQ(m_frame->m_Splitter.GetSinglePaneMode(), WTL::SPLIT_PANE_NONE);
    EXPECT_TRUE(m_frame->UIGetState(NER::kKrFrmViewConnections) & WTL::UPDUI_CHECKED);
    EXPECT_EQ(m_frame->m_Splitter.GetSplitterPos(), 300);
}

TEST_F(MainFrameTest, PaneCaptionTakesTheActiveColourWhileTheFocusIsInside) {
    Open();
    ::SetFocus(m_frame->m_hFileView);
    m_frame->OnIdle();
    EXPECT_FALSE(m_frame->m_BookmarkPane.m_bShownActive);
    ::SetFocus(m_frame->m_BookmarkList.m_hWnd);
    m_frame->OnIdle();
    EXPECT_TRUE(m_frame->m_BookmarkPane.m_bShownActive);
    EXPECT_EQ(NER::CKrPaneContainer::CaptionColorIndex(true), COLOR_ACTIVECAPTION);
}

TEST_F(MainFrameTest, EveryToolbarButtonCarriesItsPicture) {
    Open();
    const int count = static_cast<int>(::SendMessageW(m_frame->m_hToolbar, TB_BUTTONCOUNT, 0, 0));
    ASSERT_EQ(count, 11);
    int pictures = 0;
    for (int i = 0; i < count; ++i) {
        TBBUTTON b{};
        ASSERT_TRUE(::SendMessageW(m_frame->m_hToolbar, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b)));
        if (b.fsStyle & BTNS_SEP)
            continue;
        EXPECT_NE(b.iBitmap, I_IMAGENONE) << "button " << b.idCommand;
        ++pictures;
    }
    EXPECT_EQ(pictures, 9);
}

// The menu the command bar shows and the toolbar's buttons, one line per item: "menu|id|text",
// "menu|-" for a separator, "button|id|text", "button|-".
std::vector<std::string> MenuAndToolbarLines(HMENU menu, HWND toolbar) {
    std::vector<std::string> out;
    for (int top = 0; top < ::GetMenuItemCount(menu); ++top) {
        char16_t name[64]{};
        ::GetMenuStringW(menu, static_cast<UINT>(top), name, 64, MF_BYPOSITION);
        HMENU sub = ::GetSubMenu(menu, top);
        for (int i = 0; sub != nullptr && i < ::GetMenuItemCount(sub); ++i) {
            MENUITEMINFOW mii{};
            mii.cbSize = sizeof mii;
            mii.fMask = MIIM_FTYPE | MIIM_ID;
            ::GetMenuItemInfoW(sub, static_cast<UINT>(i), TRUE, &mii);
            if (mii.fType & MFT_SEPARATOR) {
                out.push_back(Narrow(name) + "|-");
                continue;
            }
            char16_t text[128]{};
            ::GetMenuStringW(sub, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
            out.push_back(Narrow(name) + "|" + std::to_string(mii.wID) + "|" + Narrow(text));
        }
    }
    const int count = static_cast<int>(::SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        TBBUTTON b{};
        ::SendMessageW(toolbar, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b));
        if (b.fsStyle & BTNS_SEP) {
            out.push_back("button|-");
            continue;
        }
        char16_t text[64]{};
        ::SendMessageW(toolbar, TB_GETBUTTONTEXTW, b.idCommand, reinterpret_cast<LPARAM>(text));
        out.push_back("button|" + std::to_string(b.idCommand) + "|" + Narrow(text));
    }
    return out;
}

TEST_F(MainFrameTest, MenuAndToolbarHoldTheDesignedItemsInOrder) {
    Open();
    ASSERT_NE(m_frame->m_CmdBar.m_hMenu, nullptr);
    EXPECT_EQ(::GetMenu(m_frame->m_hWnd), nullptr) << "the command bar shows the menu, the frame has none";
    struct Item {
        const char* menu;
        int id; // 0: a separator
        const char* text;
    };
    const Item items[] = {
        {"&File", 33812, "&Edit Connection..."},
        {"&File", 57603, "&Save\tCtrl+S"},
        {"&File", 57600, "&New Window\tCtrl+N"},
        {"&File", 0, nullptr},
        {"&File", 33802, "&Refresh\tF5"},
        {"&File", 33800, "New &Folder"},
        {"&File", 33803, "&Download..."},
        {"&File", 33804, "&Upload..."},
        {"&File", 0, nullptr},
        {"&File", 33825, "Korvelan Connect Setup..."},
        {"&File", 33832, "Server Advanced Options..."},
        {"&File", 33836, "Options..."},
        {"&File", 0, nullptr},
        {"&File", 57665, "E&xit"},
        {"&Edit", 57635, "Cu&t\tCtrl+X"},
        {"&Edit", 57634, "&Copy\tCtrl+C"},
        {"&Edit", 57637, "&Paste\tCtrl+V"},
        {"&Edit", 33781, "&Delete\tDel"},
        {"&View", 59392, "&Toolbar"},
        {"&View", 59393, "&Status Bar"},
        {"&View", 33796, "&Connections"},
        {"&Help", 57664, "&About Korvelan Explorer..."},
        {"button", 57603, "Save Bookmark"},
        {"button", 0, nullptr},
        {"button", 33800, "New Folder"},
        {"button", 33803, "Download"},
        {"button", 33804, "Upload"},
        {"button", 33802, "Refresh"},
        {"button", 0, nullptr},
        {"button", 57635, "Cut"},
        {"button", 57634, "Copy"},
        {"button", 57637, "Paste"},
        {"button", 33781, "Delete"},
    };
    std::vector<std::string> want;
    for (const Item& i : items)
        want.push_back(std::string(i.menu) + (i.id == 0 ? "|-" : "|" + std::to_string(i.id) + "|" + i.text));
    EXPECT_EQ(want, MenuAndToolbarLines(m_frame->m_CmdBar.m_hMenu, m_frame->m_hToolbar));
}

// One line per window: its class, control id and whether it is shown, children indented under
// their parent in the order the layer keeps them.
void DumpWindows(HWND h, int depth, std::string& out) {
    char16_t cls[64]{};
    ::GetClassNameW(h, cls, 64);
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + Narrow(cls) + " #" +
           std::to_string(::GetDlgCtrlID(h)) + (::IsWindowVisible(h) ? "" : " hidden") + "\n";
    for (HWND c = ::GetWindow(h, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT))
        DumpWindows(c, depth + 1, out);
}

TEST_F(MainFrameTest, WindowTreeIsTheDesignedOne) {
    Open();
    std::string dump;
    for (HWND c = ::GetWindow(m_frame->m_hWnd, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT))
        DumpWindows(c, 0, dump);
    // The layer lists siblings from the top of the z-order: the toolbar was made after the
    // command bar, the pane after the file view.
    const std::string expected = "ReBarWindow32 #59392\n"
                                 "  ToolbarWindow32 #402\n"
                                 "  WTL_CommandBar #59395\n"
                                 "WTL_MultiPaneStatusBar #59393\n"
                                 "KrSplitterWindow #33784\n"
                                 "  FileViewStandIn #0\n"
                                 "  KrPaneContainer #0\n"
                                 "    ToolbarWindow32 #59648\n"
                                 // The bookmark list with its hidden in-place name editor.
                                 "    KrListView #33785\n"
                                 "      KrEdit #0 hidden\n"
                                 "      SysHeader32 #0\n";
    EXPECT_EQ(dump, expected);
    // View, Connections hides the bookmark pane and leaves the rest as it was.
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, NER::kKrFrmViewConnections, 0);
    dump.clear();
    DumpWindows(m_frame->m_Splitter.m_hWnd, 0, dump);
    EXPECT_NE(dump.find("  KrPaneContainer #0 hidden\n"), std::string::npos) << dump;
}

// A frame narrowed (by a user, a window manager or a program) keeps every command of its menu
// bar and toolbar in reach: it stops at the width that shows them all, and is as narrow as it
// was asked to be while that shows them.
TEST_F(MainFrameTest, NarrowingTheFrameKeepsEveryMenuAndToolbarButtonWhole) {
    Open();
    const HWND bars[] = {m_frame->m_CmdBar.m_hWnd, m_frame->m_hToolbar};
    for (const int width : {1200, 900, 700, 560, 420, 300, 150, 1}) {
        SCOPED_TRACE("asked " + std::to_string(width) + " wide");
        ::SetWindowPos(m_frame->m_hWnd, nullptr, 0, 0, width, 500,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Pump();
        for (HWND bar : bars)
            EXPECT_EQ("", CutButtons(m_frame->m_hWnd, bar));
        RECT r{};
        ::GetWindowRect(m_frame->m_hWnd, &r);
        if (width >= 900)
            EXPECT_EQ(width, r.right - r.left) << "a width that shows every button is kept";
        EXPECT_EQ(500, r.bottom - r.top);
    }
    // Lowered, it keeps the bars whole and apart: the status bar below the toolbar's row.
    ::SetWindowPos(m_frame->m_hWnd, nullptr, 0, 0, 900, 1, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
    for (HWND bar : bars)
        EXPECT_EQ("", CutButtons(m_frame->m_hWnd, bar));
    RECT rebar{}, status{};
    ::GetWindowRect(m_frame->m_hWndToolBar, &rebar);
    ::GetWindowRect(m_frame->m_StatusBar.m_hWnd, &status);
    EXPECT_LE(rebar.bottom, status.top);
    // The least width follows the bars: without the toolbar's row the menu bar alone counts,
    // and the toolbar shown again in a window that narrow widens it.
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, NER::kKrFrmViewToolbar, 0);
    ::SetWindowPos(m_frame->m_hWnd, nullptr, 0, 0, 1, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
    EXPECT_EQ("", CutButtons(m_frame->m_hWnd, m_frame->m_CmdBar.m_hWnd));
    RECT withoutToolbar{};
    ::GetWindowRect(m_frame->m_hWnd, &withoutToolbar);
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, NER::kKrFrmViewToolbar, 0);
    Pump();
    RECT withToolbar{};
    ::GetWindowRect(m_frame->m_hWnd, &withToolbar);
    EXPECT_LT(withoutToolbar.right - withoutToolbar.left, withToolbar.right - withToolbar.left);
    EXPECT_EQ("", CutButtons(m_frame->m_hWnd, m_frame->m_hToolbar));
}

// A screen narrower than the bars at its DPI: the frame is not kept wider than its monitor's
// work area, so its own borders and buttons stay on the screen.
TEST_F(MainFrameTest, OnAScreenNarrowerThanTheBarsTheFrameStillFitsTheWorkArea) {
    const RECT screen{0, 0, 800, 600};
    const RECT work{0, 0, 800, 560};
    m_backend.SetMonitors({NER::gui::NerMonitorDesc{screen, work, 192, true, u"\\\\.\\DISPLAY1"}});
    Pump();
    Open();
    ::SetWindowPos(m_frame->m_hWnd, nullptr, 0, 0, 300, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
    RECT r{};
    ::GetWindowRect(m_frame->m_hWnd, &r);
    // At 192 DPI the bars need some 1,010 pixels: the frame stops at the work area's width.
    EXPECT_EQ(800, r.right - r.left);
    EXPECT_LE(r.bottom - r.top, 560);
}

// Help, About: the About box over the frame, named for the explorer.
std::vector<std::string> g_aboutTitles;
HWND g_aboutOwner = nullptr;

LRESULT CloseTheAboutBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_DIALOGBOX) {
        if (HWND box = ::GetActiveWindow(); box != nullptr && g_aboutTitles.empty()) {
            char16_t title[128] = {};
            ::GetWindowTextW(box, title, 128);
            g_aboutTitles.push_back(Narrow(title));
            g_aboutOwner = ::GetWindow(box, GW_OWNER);
            ::EndDialog(box, 0);
        }
        ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(MainFrameTest, AboutShowsTheExplorersBoxOverTheFrame) {
    NerResMgr resources(CStringW(KR_SOURCE_ROOT "/korvelan/resources"), CStringW());
    NER::KrSetAboutResourcesForTesting(&resources);
    Open();
    g_aboutTitles.clear();
    g_aboutOwner = nullptr;
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &CloseTheAboutBox, nullptr, ::NerPlatformThreadId());
    ASSERT_NE(nullptr, hook);
    PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(NER::kKrFrmAbout, 0), 0);
    UnhookWindowsHookEx(hook);
    NER::KrSetAboutResourcesForTesting(nullptr);
    ASSERT_FALSE(g_aboutTitles.empty()) << "a modal box ran";
    EXPECT_EQ("About Korvelan Explorer", g_aboutTitles.front());
    EXPECT_EQ(m_frame->m_hWnd, g_aboutOwner);
    EXPECT_TRUE(::IsWindowEnabled(m_frame->m_hWnd)) << "the frame is given back when the box ends";
}

TEST(SplitterGrip, ThreeDotsSevenPixelsApartAtTheBarsMiddle) {
    POINT dots[3];
    NER::CKrSplitterWindow::GripCentres(RECT{300, 0, 306, 401}, dots);
    for (const POINT& p : dots)
        EXPECT_EQ(p.x, 303);
    EXPECT_EQ(dots[0].y, 193);
    EXPECT_EQ(dots[1].y, 200);
    EXPECT_EQ(dots[2].y, 207);
}

} // namespace
