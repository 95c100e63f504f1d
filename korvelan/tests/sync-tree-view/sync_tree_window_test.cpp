// The sync tree view's window: construction as its job's sink and the hand-back at destruction,
// the change tree control with its columns, row height and image lists, the message map, side
// information, the log view, find, the direction keys and the stop at destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "korvelan/tests/support/assert_texts.h"
#include "korvelan/tests/support/sync_view_host.h"
#include "krfilesys-gui/browser/fs-file-tree.h"
#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "platform-gui/api/win-edit.h"
#include "windows-gui/tests/ui-dump/dump_golden_support.h"
#include "windows-gui/ui/NerUIRichEdit.h"
#include "windows/system/SafeRegKey.h"

namespace korvelantest {
namespace {

using NER::KrSyncTreeNode;

// The match is on the whole recorded text, so a caller passes the assert's expression exactly as
// recorded, such as "nSide >= 0". Part of it would not be found.
bool Asserted(const std::string& text) {
    return std::find(AssertTexts().begin(), AssertTexts().end(), text) != AssertTexts().end();
}

// Base fixture for the tests with a shown view. Between SetUp and TearDown, asserts raised by the
// program go to RecordAssert, and a test asks for them through Asserted.
class SyncTreeWindow : public SyncViewTest {
protected:
    void SetUp() override {
        SyncViewTest::SetUp();
        // The list outlives a single test, so it is emptied before the hook goes in. Without this,
        // an assert recorded by an earlier test would satisfy or spoil an Asserted check here.
        AssertTexts().clear();
        NER::NerSetAssertHook(&RecordAssert);
    }
    void TearDown() override {
        // The base teardown runs while the hook is still installed, so an assert raised while it
        // works is still recorded. Taking the hook out first would send such an assert to the
        // default handling.
        SyncViewTest::TearDown();
        NER::NerSetAssertHook(nullptr);
    }

    // Both window getters read through m_view, so they may be called only while a view is shown,
    // not after CloseView.
    HWND TreeWindow() { return m_view->m_treeList.m_ctrlTree.m_hWnd; }
    HWND HeaderWindow() { return m_view->m_treeList.m_ctrlHeader.m_hWnd; }

    static void WriteDensity(DWORD value) {
        CStringW sErr;
        // ASSERT_TRUE leaves only this function when the write fails. The calling test is marked
        // as failed but carries on with its next statement.
        ASSERT_TRUE(NER::NerRegWriteDwordEx(value, HKEY_CURRENT_USER, NER::kSyncTreeRegKey,
                                            NER::kSyncTreeDensityValue, 0, sErr));
    }

    // The view's row that shows a node of the given name, found by walking the tree's rows.
    HTREEITEM RowNamed(const std::string& name) {
        return RowWhere(*m_view,
                        [&](const KrSyncTreeNode& node) { return ViewUtf8(node.GetName()) == name; });
    }
    std::string SelectedName() {
        // With nothing selected, or a row without a node, the result is "-", which keeps a missing
        // selection apart from the file names the tests compare with.
        KrSyncTreeNode* node = m_view->NodeFromItem(m_view->m_treeList.GetTreeCtrl().GetSelectedItem());
        return node != nullptr ? ViewUtf8(node->GetName()) : std::string("-");
    }
    std::vector<UINT> Bells() { return m_backend.GetBells(); }
};

// ---- life ---------------------------------------------------------------------------------------

TEST_F(SyncTreeWindow, TheViewIsItsJobsSinkAndListenerUntilItsWindowIsDestroyed) {
    CSyncJobFromList* pJob = MakeJob("sink", {{"a.txt", "left"}}, {});
    ASSERT_NE(nullptr, pJob);
    CSyncTreeDlgV10* pView = ShowView(pJob);
    // The view has several base classes, and a pointer to one of them may differ in value from a
    // pointer to the view. The casts name the base that each job field holds, so like is compared
    // with like.
    EXPECT_EQ(static_cast<NER::CbJobProgress*>(pView), pJob->GetProgress());
    EXPECT_EQ(static_cast<NER::IJobStorageListener*>(pView), pJob->m_pViewToConnect);
    EXPECT_NE(nullptr, pView->m_hWndTreeList);
    EXPECT_EQ(1u, m_frame.m_views.size()) << "the main window's list of views holds it";

    // The checks after this use only the job and the frame, because pView must not be followed
    // once the view is closed. The job has to outlive its view, as its progress sink is put back
    // to the shared dummy.
    CloseView();
    EXPECT_EQ(static_cast<NER::CbJobProgress*>(&NER::KrDummyJobProgress()), pJob->GetProgress());
    EXPECT_EQ(nullptr, pJob->m_pViewToConnect);
    EXPECT_TRUE(m_frame.m_views.empty());
    EXPECT_TRUE(m_frame.Saw("view- 1"));
}

TEST_F(SyncTreeWindow, AViewWithoutAWindowStillHandsItsJobBack) {
    CSyncJobFromList* pJob = MakeJob("nowindow", {}, {});
    {
        // The reference lives only in this inner scope, so its closing brace drops it. The view is
        // never given a window, so the hand-back checked afterwards has to come from the
        // destruction of the object and not from a window message.
        CNerRefPtr<CSyncTreeDlgV10> view = new CSyncTreeDlgV10(pJob);
        EXPECT_EQ(static_cast<NER::CbJobProgress*>(view.p), pJob->GetProgress());
    }
    EXPECT_EQ(static_cast<NER::CbJobProgress*>(&NER::KrDummyJobProgress()), pJob->GetProgress());
    EXPECT_EQ(nullptr, pJob->m_pViewToConnect);
}

// ---- the change tree control ------------------------------------------------------------------------

TEST_F(SyncTreeWindow, TheHeaderHasTheNineColumnsWithTitlesWidthsAndAlignments) {
    ShowView(MakeJob("columns", {}, {}));
    struct Column {
        const char* title;
        int width;
        int format;
    };
    // The order of the rows is the order of the header's columns, and the loop compares them by
    // index. The fifth column has no title, so its expected text is the empty string.
    const Column expected[] = {
        {"Item", 300, HDF_LEFT},
        {"L Size", 80, HDF_RIGHT},
        {"L Date", 150, HDF_RIGHT},
        {"\x4C", 60, HDF_RIGHT | NER::TLV_HDF_TIPFROMPARENT},
        {"", 26, HDF_CENTER | NER::TLV_HDF_TIPFROMPARENT},
        {"R", 60, HDF_LEFT | NER::TLV_HDF_TIPFROMPARENT},
        {"R Size", 80, HDF_RIGHT},
        {"R Date", 150, HDF_RIGHT},
        {"Status", 100, HDF_LEFT},
    };
    // The count is asserted before the loop, since a header with fewer columns would make each
    // later read fail and hide the real cause.
    ASSERT_EQ(9, static_cast<int>(::SendMessageW(HeaderWindow(), HDM_GETITEMCOUNT, 0, 0)));
    for (int i = 0; i < 9; ++i) {
        char16_t text[64] = {};
        HDITEMW item{};
        item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
        item.pszText = text;
        item.cchTextMax = 64;
        ASSERT_TRUE(::SendMessageW(HeaderWindow(), HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&item)));
        EXPECT_EQ(expected[i].title, ViewUtf8(CStringW(text))) << i;
        EXPECT_EQ(expected[i].width, item.cxy) << i;
        // The mask keeps the two justification bits and the tip flag and drops the rest, such as
        // the bit saying that the item has a string. HDF_LEFT is 0, so a plain left column passes
        // only when the justification and tip bits are all clear.
        EXPECT_EQ(expected[i].format, item.fmt & (HDF_JUSTIFYMASK | NER::TLV_HDF_TIPFROMPARENT)) << i;
    }
}

TEST_F(SyncTreeWindow, TheRowHeightFollowsTheDisplayDensity) {
    struct Case {
        int value; // -1: no value
        int height;
    };
    // The case without a value has to come first: a written density stays in the registry for the
    // cases after it. 16 and 19 are used as they are, while 20, 0, 22 and a missing value all give
    // a height of 22.
    const Case cases[] = {{-1, 22}, {16, 16}, {19, 19}, {20, 22}, {0, 22}, {22, 22}};
    for (const Case& c : cases) {
        if (c.value >= 0)
            WriteDensity(static_cast<DWORD>(c.value));
        // The height is read from a view made after the write, so each case needs its own view and
        // job. Adding 1 gives the names density0, density17, density20, density21, density1 and
        // density23, which all differ.
        ShowView(MakeJob("density" + std::to_string(c.value + 1), {}, {}));
        EXPECT_EQ(c.height, static_cast<int>(::SendMessageW(TreeWindow(), TVM_GETITEMHEIGHT, 0, 0)))
            << c.value;
        CloseView();
    }
}

TEST_F(SyncTreeWindow, TheDirectionStripHasFortyImagesOfTheDisplaysSize) {
    ShowView(MakeJob("strip", {}, {}));
    HIMAGELIST strip = NER::KrSyncTreeDirectionImages();
    ASSERT_NE(nullptr, strip);
    // The view must hold the very handle that the function returns, not a copy with equal
    // pictures. The check with a second view further down relies on the same identity.
    EXPECT_EQ(strip, m_view->m_treeList.m_imlCells);
    EXPECT_EQ(40, ImageList_GetImageCount(strip));
    int cx = 0, cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(strip, &cx, &cy));
    EXPECT_EQ(16, cx);
    EXPECT_EQ(16, cy);
    EXPECT_FALSE(Asserted("!ico.IsNull()")) << "every icon of the strip is among the program's resources";
    // A second view shares the program's list.
    CNerRefPtr<CSyncTreeDlgV10> second = new CSyncTreeDlgV10(MakeJob("strip2", {}, {}));
    EXPECT_EQ(strip, NER::KrSyncTreeDirectionImages());
}

// A plain TEST without the fixture, as the size is worked out from the number alone and needs no
// view. 16 and 32 stay as they are, 17, 20 and 23 go up to 24, and 24 is already there.
TEST(SyncTreeImageSizes, TheStripTakes24PixelsBetween16And24) {
    const std::pair<int, int> cases[] = {{16, 16}, {17, 24}, {20, 24}, {23, 24}, {24, 24}, {32, 32}};
    for (const auto& [scaled, size] : cases)
        EXPECT_EQ(size, NER::KrSyncTreeDirectionIconSize(scaled)) << scaled;
}

TEST_F(SyncTreeWindow, TheTreeShowsTheFileTreesSmallIconsByKindAndExtension) {
    ShowView(MakeJob("icons", {}, {}));
    HIMAGELIST small = NER::KrSyncTreeSmallIcons();
    ASSERT_NE(nullptr, small);
    EXPECT_EQ(small,
              reinterpret_cast<HIMAGELIST>(::SendMessageW(TreeWindow(), TVM_GETIMAGELIST, TVSIL_NORMAL, 0)));
    struct Case {
        const char16_t* name;
        bool folder;
        const char16_t* file;
    };
    // The expected file comes from a different name of the same kind. "photo.JPG" has to match
    // "x.jpg", so neither the base name nor the case of the extension counts, and "noextension"
    // has to match any other name without a dot.
    const Case cases[] = {
        {u"notes.txt", false, NER::KrFileTreeIconFileOfName(u"notes.txt", false)},
        {u"photo.JPG", false, NER::KrFileTreeIconFileOfName(u"x.jpg", false)},
        {u"noextension", false, NER::KrFileTreeIconFileOfName(u"y", false)},
        {u"docs", true, NER::KrFileTreeIconFileOfName(u"z", true)},
    };
    for (const Case& c : cases) {
        const int index = NER::KrSyncTreeShellIconIndex(c.name, c.folder);
        EXPECT_GE(index, 0) << ViewUtf8(c.name);
        // The index is compared with the one the icon store gives for the same file at size 16. A
        // list that numbers its pictures in its own way would therefore fail, even with the right
        // pictures.
        EXPECT_EQ(m_icons->GetIconIndex(NER::kKrFsIconFolder, c.file, 16), index) << ViewUtf8(c.name);
    }
    // The name is the same in both calls and only the folder flag differs, so the flag alone has
    // to choose the picture.
    EXPECT_NE(NER::KrSyncTreeShellIconIndex(u"docs", true), NER::KrSyncTreeShellIconIndex(u"docs", false));
}

// The element dump of a view: its pane and the host of the tree-list window, handles numbered.
std::string Dump(INerUIElement* e) {
    // Window handles differ from run to run and between two windows. Replacing them with numbers
    // lets two trees of the same shape give equal text.
    return NER::gui::test::NumberDumpedWindowHandles(ViewUtf8(e->DumpHtml()));
}

TEST_F(SyncTreeWindow, TheViewsElementDumpEqualsTheFixtureTree) {
    CSyncJobFromList* pJob = MakeJob("dump", {{"a.txt", "1"}}, {});
    ShowView(pJob, 700, 300);

    // The fixture: a table pane window whose one cell hosts a tree-list window as the view's.
    // Like the view it hears its own element events and the tree's keys.
    struct CFixturePane : NER::CNerUITablePaneWnd {
        // The handler does nothing. It exists because a registered handler shows up in the dump,
        // so the fixture needs one at the same places as the view.
        bool Ignore(CNerUIEvent&) { return false; }
        NER::CTreeListViewCtrl m_tree;
        CNerRefPtr<NER::CNerUINativeHost> m_host;
    };
    CNerRefPtr<CFixturePane> pane = new CFixturePane;
    pane->OnEvent(new NER::CNer1ArgEventHandlerT<CFixturePane, CNerUIEvent&>(pane.p, &CFixturePane::Ignore));
    auto* host = new CSyncViewHostWindow;
    // This reference is taken by hand and given back by Release at the end of the test. It keeps
    // the host object alive past DestroyWindow and the pumping of the messages that follow it.
    host->AddRef();
    host->GetRootPane()->AddPage(pane.p);
    RECT r{0, 0, 700, 300};
    ASSERT_NE(nullptr, host->Create(nullptr, &r, u"fixture", WS_POPUP | WS_VISIBLE));
    // The tree starts with an empty rectangle. Its real size comes from the table row with
    // FillBoth once the layout has run.
    RECT none{0, 0, 0, 0};
    HWND hTree =
        pane->m_tree.Create(pane->m_hWnd, &none, u"SyncTree",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_FULLROWSELECT | TVS_SHOWSELALWAYS |
                                TVS_LINESATROOT | TVS_HASBUTTONS | TVS_NONEVENHEIGHT,
                            0, NER::kSyncTreeCtlId);
    ASSERT_NE(nullptr, hTree);
    pane->m_host = new NER::CNerUINativeHost(hTree);
    pane->m_host->AddEventHandler(NerUIEvent::Key, new NER::CNer1ArgEventHandlerT<CFixturePane, CNerUIEvent&>(
                                                       pane.p, &CFixturePane::Ignore));
    pane->GetTableBuilder().AddRow(pane->m_host.p).FillBoth().Done();
    // Layout has to finish before the dump is taken, or the fixture would be compared with sizes
    // that are not final yet.
    Settle();

    const std::string expected = Dump(pane.p);
    const std::string actual = Dump(m_view->GetViewElement());
    EXPECT_EQ(expected, actual);
    // The dump shows the hosted tree window and the key handler on its host.
    EXPECT_NE(std::string::npos, actual.find("CNerUIGenericWindowElementBase"));
    // Equal dumps alone would also pass if both trees lacked the handler or the hosted window.
    // These searches make sure that the compared text really contains them.
    EXPECT_NE(std::string::npos, actual.find("OnKeyboardEvent='1'"));

    ::DestroyWindow(host->m_hWnd);
    Pump();
    host->Release();
}

// ---- the message map ----------------------------------------------------------------------------------

// A view that records the pause command, which the map reaches through the virtual operation.
class CPauseRecordingView : public CSyncTreeDlgV10 {
public:
    using CSyncTreeDlgV10::CSyncTreeDlgV10;
    // The base operation is not called, so the command is only counted and no job is paused by the
    // test.
    LRESULT OnPauseCommand() override {
        ++m_nPauses;
        return 0;
    }
    int m_nPauses = 0;
};

TEST_F(SyncTreeWindow, CommandsFromMenusAndAcceleratorsReachTheirHandlers) {
    CSyncJobFromList* pJob = MakeJob("commands", {}, {});
    CNerRefPtr<CPauseRecordingView> view = new CPauseRecordingView(pJob);
    ShowOwnView(view.p, nullptr, 600, 300);
    ASSERT_NE(nullptr, m_host->m_hWnd);
    HWND h = view->GetViewWindow();
    ASSERT_NE(nullptr, h);
    // Calls recorded while the view was being shown are thrown away here, so the first case sees
    // only what its own command causes.
    m_selector.Take();

    struct Case {
        int id;
        int code;                 // 0 menu, 1 accelerator, 2 and more a control's notification
        const char* selector;     // the selector call expected, or null for none
        const char16_t* notBuilt; // the missing part logged, or null
        int pauses;
    };
    // The same id is sent with different codes to show that the code counts. 905 reaches the pause
    // as a menu (0) and as an accelerator (1), but not as a control's notification (5), and 1260
    // with code 2 makes no selector call.
    const Case cases[] = {
        {1252, 0, "mode 1252", nullptr, 0},
        {1279, 1, "mode 1279", nullptr, 0},
        {1260, 2, nullptr, nullptr, 0},
        {905, 0, nullptr, nullptr, 1},
        {905, 1, nullptr, nullptr, 1},
        {905, 5, nullptr, nullptr, 0},
        {32006, 0, nullptr, u"Copy State L to R", 0},
        {32705, 0, nullptr, nullptr, 0},
        {57682, 1, "tip |0|0|-1", nullptr, 0},
    };
    for (const Case& c : cases) {
        NER::KrResetNotInThisBuildForTesting();
        // The counter goes back to 0 before each command. Otherwise the second 905 case would read
        // 2 instead of 1.
        view->m_nPauses = 0;
        ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(c.id, c.code), 0);
        const std::vector<std::string> calls = m_selector.Take();
        if (c.selector != nullptr)
            EXPECT_EQ(std::vector<std::string>{c.selector}, calls) << c.id << "/" << c.code;
        else
            EXPECT_TRUE(calls.empty()) << c.id << "/" << c.code;
        if (c.notBuilt != nullptr)
            EXPECT_TRUE(NER::KrWasLoggedNotInThisBuild(c.notBuilt)) << c.id;
        EXPECT_EQ(c.pauses, view->m_nPauses) << c.id << "/" << c.code;
    }
}

TEST_F(SyncTreeWindow, TheEndOfAColumnDragSavesTheColumnWidths) {
    ShowView(MakeJob("widths", {}, {}));
    HDITEMW item{};
    item.mask = HDI_WIDTH;
    item.cxy = 123;
    // Only the header's item is changed here, which stands for the dragging itself. Saving is left
    // to the notification sent next.
    ASSERT_TRUE(::SendMessageW(HeaderWindow(), HDM_SETITEMW, 1, reinterpret_cast<LPARAM>(&item)));
    // The id in the structure is 0, so the window handle is what tells the view that the
    // notification comes from its header.
    NMHDR nm{HeaderWindow(), 0, static_cast<UINT>(NM_RELEASEDCAPTURE)};
    ::SendMessageW(m_view->GetViewWindow(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
    CStringW widths, sErr;
    ASSERT_TRUE(NER::NerRegReadStringEx(widths, HKEY_CURRENT_USER, NER::kSyncTreeRegKey,
                                        NER::kSyncTreeColumnWidthsValue, 0, sErr));
    // The widths are stored in column order, each followed by a comma. Column 0 keeps its 300 and
    // column 1 has the new 123, so the text has to begin with "300,123,". The other columns are
    // not checked here.
    EXPECT_EQ(0, ViewUtf8(widths).find("300,123,")) << ViewUtf8(widths);
}

TEST_F(SyncTreeWindow, TheWheelStopsFollowingTheCurrentItemAndUnchecksItsBox) {
    ShowView(MakeJob("wheel", {}, {}));
    HWND h = m_view->GetViewWindow();
    // The box is a child of the view's own window and carries the follow check id, so the view can
    // reach it by that id.
    HWND box = ::CreateWindowExW(
        0, u"Button", u"Scroll to Current", WS_CHILD | BS_AUTOCHECKBOX, 0, 0, 10, 10, h,
        reinterpret_cast<HMENU>(static_cast<intptr_t>(NER::kSyncTreeFollowCheckId)), nullptr, nullptr);
    ASSERT_NE(nullptr, box);
    for (WPARAM keys : {WPARAM(0), WPARAM(MK_CONTROL)}) {
        // The flag and the box are set again in each pass, so the pass with Ctrl held does not
        // inherit the result of the one without. The wheel delta of -120 is one notch; as a WORD
        // it is 65416 and keeps its sign when read back as a short.
        m_view->m_bFollowCurrent = true;
        ::SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
        ::SendMessageW(h, WM_MOUSEWHEEL, MAKEWPARAM(keys, static_cast<WORD>(-120)), 0);
        EXPECT_FALSE(m_view->m_bFollowCurrent.load()) << keys;
        EXPECT_EQ(BST_UNCHECKED, ::SendMessageW(box, BM_GETCHECK, 0, 0)) << keys;
    }
}

TEST_F(SyncTreeWindow, SideInformationReachesTheMainWindowAndIsKept) {
    CSyncJobFromList* pJob = MakeJob("sides", {}, {});
    // Only side 1 gets measured figures, and they are set before the view is shown. Side 0 is left
    // alone so that its total can be checked against kNotMeasured.
    pJob->m_sides[1].m_nDiskSize = 1000;
    pJob->m_sides[1].m_nDiskFree = 250;
    ShowView(pJob);
    HWND h = m_view->GetViewWindow();
    const UINT msg = NER::KrRegMsgs().m_uUpdateSideInfo;
    ASSERT_NE(0u, msg);
    m_frame.Take();
    ::SendMessageW(h, msg, 0, NER::KrTextCopyToLParam(u"Left disk"));
    ::SendMessageW(h, msg, 1, NER::KrTextCopyToLParam(u"Right disk"));
    EXPECT_EQ((std::vector<std::string>{"side 0 Left disk", "side 1 Right disk"}), m_frame.Take());
    EXPECT_EQ("Left disk", ViewUtf8(m_view->GetSideInfo(0).m_sDescription));
    EXPECT_EQ(NER::KrSideInfo::kNotMeasured, m_view->GetSideInfo(0).m_nTotal)
        << "the left side was not measured";
    EXPECT_EQ(1000, m_view->GetSideInfo(1).m_nTotal);
    EXPECT_EQ(250, m_view->GetSideInfo(1).m_nFree);

    // A negative side is reported; its copy is freed all the same (the leak checker sees it).
    ::SendMessageW(h, msg, static_cast<WPARAM>(-1), NER::KrTextCopyToLParam(u"nowhere"));
    // The side travels in an unsigned WPARAM, where -1 becomes the largest value. The assert text
    // shows that the view reads it as signed again. Nothing may reach the main window for it.
    EXPECT_TRUE(Asserted("nSide >= 0"));
    EXPECT_TRUE(m_frame.Take().empty());

    // Clearing tells the main window about both sides, each with an empty description after the
    // side number. It also drops the measured figures, so side 1 goes from 250 free back to
    // kNotMeasured.
    m_view->ClearSideInfo();
    EXPECT_EQ((std::vector<std::string>{"side 0 ", "side 1 "}), m_frame.Take());
    EXPECT_EQ(NER::KrSideInfo::kNotMeasured, m_view->GetSideInfo(1).m_nFree);
}

// ---- the log view ---------------------------------------------------------------------------------------

class SyncTreeLogView : public SyncTreeWindow {
protected:
    // The log is a child of the host's window, not of the view, which learns of it only through
    // SetLogView. The rich edit class has to be loaded before the window can be created. On
    // failure the result is null, so callers check it.
    HWND MakeLog() {
        const char16_t* cls = NER::CNerUIRichEdit::LoadRichEditClass();
        HWND log = ::CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | WS_VSCROLL, 0, 0,
                                     400, 120, m_host->m_hWnd, nullptr, nullptr, nullptr);
        m_view->SetLogView(log);
        return log;
    }
    static std::string Text(HWND log) {
        const int n = static_cast<int>(::SendMessageW(log, WM_GETTEXTLENGTH, 0, 0));
        // WM_GETTEXT counts the terminating null in the buffer size it is given, hence the extra
        // element. The resize afterwards takes it off again.
        std::u16string buffer(static_cast<size_t>(n) + 1, u'\0');
        ::SendMessageW(log, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
        buffer.resize(static_cast<size_t>(n));
        return ViewUtf8(CStringW(buffer.c_str()));
    }
    // The colour of the text at a character position.
    static COLORREF ColourAt(HWND log, int pos) {
        // The character format can only be asked for a selection, so this selects one character
        // and leaves it selected. The position is the control's own count, in which a line break
        // is one character.
        CHARRANGE sel{pos, pos + 1};
        ::SendMessageW(log, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&sel));
        CHARFORMAT2W cf{};
        cf.cbSize = sizeof cf;
        cf.dwMask = CFM_COLOR;
        ::SendMessageW(log, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
        return cf.crTextColor;
    }
};

TEST_F(SyncTreeLogView, ErrorLinesShowInTheErrorColourAndPlainLinesDoNot) {
    ShowView(MakeJob("log", {}, {}));
    HWND log = MakeLog();
    ASSERT_NE(nullptr, log);
    CStringW text = u"101010 plain one\n";
    // The character 2 at the start of a line marks it as an error line and is not shown. It is a
    // literal of its own because a hex escape takes in every hex digit after it: written together
    // with "101011", the digits would become part of the escape.
    text += CStringW(u"\x02") + u"101011 broken\n" + CStringW(u"\x02") + u"second part\n";
    text += u"\n";
    text += u"101012 plain two\n";
    m_view->AppendLogText(text);
    const std::string shown = Text(log);
    const std::string expected = "101010 plain one\n101011 broken\nsecond part\n\n101012 plain two\n";
    // The control may keep its line breaks as CR.
    EXPECT_EQ(expected, std::regex_replace(shown, std::regex("\r\n?"), "\n"));
    // Positions are looked up in the text with single-character line breaks, which is how ColourAt
    // counts. Here "broken" is at 24, "second" at 31 and "plain two" at 51. With two-character
    // breaks each later line would be off by one more.
    const int broken = static_cast<int>(std::regex_replace(shown, std::regex("\r\n?"), "\n").find("broken"));
    const int second = static_cast<int>(std::regex_replace(shown, std::regex("\r\n?"), "\n").find("second"));
    const int two = static_cast<int>(std::regex_replace(shown, std::regex("\r\n?"), "\n").find("plain two"));
    EXPECT_EQ(RGB(128, 0, 0), ColourAt(log, broken));
    EXPECT_EQ(RGB(128, 0, 0), ColourAt(log, second));
    EXPECT_NE(RGB(128, 0, 0), ColourAt(log, two));
    EXPECT_NE(RGB(128, 0, 0), ColourAt(log, 2)) << "plain one";
}

TEST_F(SyncTreeLogView, ALogBeyondTheLimitLosesItsOldestThirdForTheNotice) {
    ShowView(MakeJob("trim", {}, {}));
    HWND log = MakeLog();
    ASSERT_NE(nullptr, log);
    // 149 lines of 1000 characters and a line break: 149,149 characters with CR-LF, under the limit.
    CStringW line;
    for (int i = 0; i < 1000; ++i)
        line += static_cast<char16_t>(u'a' + i % 26);
    line += u"\n";
    for (int i = 0; i < 149; ++i)
        m_view->AppendLogLine(false, line);
    const int before = static_cast<int>(::SendMessageW(log, WM_GETTEXTLENGTH, 0, 0));
    // The control reports each line break as two characters, so a line counts 1002 and the total
    // is 149,298. This fixes the starting size on which the sums after the trim depend.
    EXPECT_EQ(149 * 1002, before);
    EXPECT_EQ(0u, Text(log).find("abc")) << "not over the limit yet";

    // One more line takes the log over the limit, and this single append both trims the old text
    // and adds the new line.
    m_view->AppendLogLine(false, line);
    const std::string text = Text(log);
    EXPECT_EQ(
        0u, text.find(
                "...(log is truncated, select Job -> Open Left/Right Log Files to see complete log)...\r\n"))
        << text.substr(0, 120);
    const int after = static_cast<int>(::SendMessageW(log, WM_GETTEXTLENGTH, 0, 0));
    // The oldest third of 150,150 characters went, the notice came.
    EXPECT_GT(after, 150 * 1002 * 2 / 3 - 200);
    EXPECT_LT(after, 150 * 1002 * 2 / 3 + 200);
    // The newest line has to stand whole at the very end: 1000 letters and the two characters of
    // its line break, hence 1002 back from the end.
    EXPECT_EQ(text.size() - 1002, text.rfind(ViewUtf8(line.Left(1000))));
}

TEST_F(SyncTreeLogView, ALogFileIsAppendedLineByLineAndAMissingOneFails) {
    ShowView(MakeJob("logfile", {}, {}));
    HWND log = MakeLog();
    const std::string path = m_profile.Path("run.log");
    // The stream is a temporary, so it is closed at the end of this statement and the file is
    // complete on disk before it is loaded. The bytes C3 A9 are an e with an acute accent in
    // UTF-8, which shows that the file is decoded as such.
    std::ofstream(path, std::ios::binary) << "first \xC3\xA9t\xC3\xA9\nsecond\n";
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(m_view->LoadLogFile(jobstest::W(path), eErr, sErr)) << ViewUtf8(sErr);
    EXPECT_EQ("first \xC3\xA9t\xC3\xA9\nsecond\n", std::regex_replace(Text(log), std::regex("\r\n?"), "\n"));
    EXPECT_FALSE(m_view->LoadLogFile(jobstest::W(m_profile.Path("missing.log")), eErr, sErr));
    EXPECT_FALSE(sErr.IsEmpty());
}

// ---- find and the direction keys (over an analysed job's change tree) -----------------------------------

class SyncTreeAnalysed : public SyncTreeLogView {
protected:
    // The view is shown before the analysis, so it is already the job's sink while that runs. The
    // files exist on the left side only. The run state is set by hand because a find does nothing
    // while the job is not done, and FillTree comes last since it needs the analysed result.
    CSyncJobFromList* AnalysedJob() {
        CSyncJobFromList* pJob = MakeJob(
            "find", {{"alpha.txt", "a"}, {"beta.txt", "b"}, {"sub/alpha2.txt", "c"}, {"sub/gamma.txt", "d"}},
            {});
        ShowView(pJob);
        AnalyzeNow(pJob);
        pJob->m_run_state = NER::RUN_state_analyze_done;
        m_view->FillTree();
        Settle();
        return pJob;
    }
    HWND m_log = nullptr;
};

TEST_F(SyncTreeAnalysed, RepeatedFindsWalkTheMatchesAndStartOverAfterTheLast) {
    AnalysedJob();
    ASSERT_NE(nullptr, RowNamed("alpha.txt")) << "the change tree is filled";
    // The third find meets no further match: the selection stays on alpha2.txt and no bell rings.
    // The fourh then starts over at alpha.txt.
    const char* expected[] = {"alpha.txt", "alpha2.txt", "alpha2.txt", "alpha.txt"};
    for (const char* name : expected) {
        m_view->FindInTree(u"ALPHA", false, true);
        EXPECT_EQ(name, SelectedName());
    }
    EXPECT_TRUE(Bells().empty());
    EXPECT_EQ(u"ALPHA", m_view->m_treeList.m_strHighlight);

    // Case counts with the match-case flag: a new text starts over and finds nothing.
    m_view->FindInTree(u"Alpha", true, true);
    EXPECT_EQ(std::vector<UINT>{MB_ICONERROR}, Bells());
    EXPECT_TRUE(m_view->m_treeList.m_strHighlight.empty());

    // Backward, a folder's last child is visited first.
    for (const char* name : {"alpha2.txt", "alpha.txt"}) {
        m_view->FindInTree(u"alpha", false, false);
        EXPECT_EQ(name, SelectedName());
    }
}

TEST_F(SyncTreeAnalysed, FindDoesNothingWhileTheJobIsNotDone) {
    CSyncJobFromList* pJob = AnalysedJob();
    const std::string before = SelectedName();
    // Only the run state changes, the filled tree stays. The find is therefore held back by the
    // state and not by a lack of matches, since gamma.txt is there.
    pJob->m_run_state = NER::RUN_state_analyze_running;
    m_view->FindInTree(u"gamma", false, true);
    EXPECT_EQ(before, SelectedName());
    EXPECT_TRUE(Bells().empty()) << "no search, no bell";
}

TEST_F(SyncTreeAnalysed, CtrlRightSetsTheCaretFileToCopyLeftToRightAndLogsDone) {
    CSyncJobFromList* pJob = AnalysedJob();
    HTREEITEM row = RowNamed("beta.txt");
    ASSERT_NE(nullptr, row);
    KrSyncTreeNode* node = m_view->NodeFromItem(row);
    ASSERT_NE(nullptr, node);
    m_view->m_treeList.GetTreeCtrl().SelectItem(row);
    // OnTreeKey is given no row and works on the caret, so the caret has to be on the checked node
    // before any key is sent.
    ASSERT_EQ(node, m_view->GetCaretNode());
    m_log = MakeLog();

    // Space: do not copy.
    CNerUIEvent space(NerUIEvent::Key, true);
    space.m_bDown = 1;
    space.m_nVirtualKey = VK_SPACE;
    EXPECT_TRUE(m_view->OnTreeKey(space));
    // Starting from NO_COPY makes the next check meaningful: COPY_FILE_LTOR can then only come
    // from Ctrl+Right and not from what the analysis chose for a file that is on the left alone.
    EXPECT_EQ(NER::NO_COPY, node->GetEffectiveAction());

    CNerUIEvent key(NerUIEvent::Key, true);
    key.m_bDown = 1;
    key.m_nVirtualKey = VK_RIGHT;
    key.m_nModifiers = NerUIEvent::ModCtrl;
    EXPECT_TRUE(m_view->OnTreeKey(key));
    EXPECT_EQ(NER::COPY_FILE_LTOR, node->GetEffectiveAction());

    EXPECT_NE(std::string::npos, Text(m_log).find("Done.")) << Text(m_log);

    // Shift with it, or a key up, is not the shortcut.
    key.m_nModifiers = NerUIEvent::ModCtrl | NerUIEvent::ModShift;
    // The modifiers have to be Ctrl exactly. False means that the key was not taken, so it stays
    // free for the tree's own handling.
    EXPECT_FALSE(m_view->OnTreeKey(key));
    key.m_nModifiers = NerUIEvent::ModCtrl;
    key.m_bDown = 0;
    EXPECT_FALSE(m_view->OnTreeKey(key));
    (void)pJob;
}

// The keys as a person presses them: to the tree control that has the focus after a click on a row,
// which is a window inside the tree list, through the program's message loop.
TEST_F(SyncTreeAnalysed, DirectionKeysPressedInTheFocusedTreeReachTheView) {
    AnalysedJob();
    HTREEITEM row = RowNamed("beta.txt");
    ASSERT_NE(nullptr, row);
    KrSyncTreeNode* node = m_view->NodeFromItem(row);
    ASSERT_NE(nullptr, node);
    WTL::CTreeViewCtrl tree = m_view->m_treeList.GetTreeCtrl();
    tree.SelectItem(row);
    ::SetFocus(tree.m_hWnd);
    PumpLoop();
    ASSERT_EQ(tree.m_hWnd, ::GetFocus());
    struct Case {
        UINT vk;
        bool ctrl;
        BYTE action;
    };
    // Each case asks for an action different from the one before it, NO_COPY, then left to right,
    // then right to left. A key that never arrived would leave the old action and fail.
    for (const Case& c : {Case{VK_SPACE, false, NER::NO_COPY}, Case{VK_RIGHT, true, NER::COPY_FILE_LTOR},
                          Case{VK_LEFT, true, NER::COPY_FILE_RTOL}}) {
        if (c.ctrl)
            m_backend.Key(VK_CONTROL, true);
        m_backend.KeyPress(c.vk);
        if (c.ctrl)
            m_backend.Key(VK_CONTROL, false);
        PumpLoop();
        EXPECT_EQ(c.action, node->GetEffectiveAction()) << c.vk;
    }
}

unsigned WaitForRelease(void* pArg) {
    // The flag belongs to the caller and is read until the thread ends, so it has to live at least
    // that long.
    auto* released = static_cast<std::atomic<bool>*>(pArg);
    while (!released->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

TEST_F(SyncTreeAnalysed, WhileTheJobRunsTheDirectionKeysChangeNothing) {
    CSyncJobFromList* pJob = AnalysedJob();
    HTREEITEM row = RowNamed("beta.txt");
    ASSERT_NE(nullptr, row);
    KrSyncTreeNode* node = m_view->NodeFromItem(row);
    m_view->m_treeList.GetTreeCtrl().SelectItem(row);
    const BYTE before = node->GetEffectiveAction();
    // A thread on the job's worker object: the job counts as running.
    std::atomic<bool> released{false};
    CStringW sErr;
    // From here until the thread has been waited for, the test uses only EXPECT checks. An ASSERT
    // would leave the function while the thread still reads the local flag.
    ASSERT_TRUE(pJob->m_workerThread.Start(&WaitForRelease, &released, 0, sErr)) << ViewUtf8(sErr);
    for (UINT vk : {UINT(VK_LEFT), UINT(VK_RIGHT)}) {
        CNerUIEvent key(NerUIEvent::Key, true);
        key.m_bDown = 1;
        key.m_nVirtualKey = vk;
        key.m_nModifiers = NerUIEvent::ModCtrl;
        // True with an unchanged action is the point: the view takes the key, so the tree does not
        // act on it either, but the running job's actions stay as they were.
        EXPECT_TRUE(m_view->OnTreeKey(key)) << "the key is taken";
        EXPECT_EQ(before, node->GetEffectiveAction()) << vk;
    }
    released = true;
    // The order matters: release the flag, wait for the thread, then close its handle. The wait
    // needs the open handle, and the flag on the stack may go only after the thread has ended.
    pJob->m_workerThread.Wait(INFINITE);
    pJob->m_workerThread.CloseThreadHandle();
}

// ---- closing while the worker runs --------------------------------------------------------------------

// A view whose worker, between Analyze and Sync, waits for the view's answer as the handshake does:
// until a stop is requested on the view (bounded, so a view that never asks cannot hang the test).
class CWaitingView : public CSyncTreeDlgV10 {
public:
    using CSyncTreeDlgV10::CSyncTreeDlgV10;
    bool cbSyncAfterAnalyze(bool, DWORD& eErr, CStringW& sErr) override {
        m_bWaiting = true;
        // 3000 rounds of 10 ms make at least 30 seconds. The test allows the close 25, so a wait
        // that runs out by itself cannot pass for one ended by a stop.
        for (int i = 0; i < 3000; ++i) {
            if (CheckStop(eErr, sErr)) {
                m_bStopSeen = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Both flags are written on the worker's thread and read by the test on its own, hence the
    // atomics. m_bStopSeen is set only when CheckStop reports a stop, so it stays false when the
    // wait runs out.
    std::atomic<bool> m_bWaiting{false};
    std::atomic<bool> m_bStopSeen{false};
};

TEST_F(SyncTreeWindow, ClosingTheViewDuringAHandshakeStopsTheWorkerAndWaitsForIt) {
    CSyncJobFromList* pJob = MakeJob("closing", {{"a.txt", "1"}, {"b.txt", "2"}}, {});
    CNerRefPtr<CWaitingView> view = new CWaitingView(pJob);
    ShowOwnView(view.p, nullptr, 600, 300);
    ASSERT_NE(nullptr, m_host->m_hWnd);

    pJob->m_bAnalyze = true;
    pJob->m_bSync = true;
    pJob->m_nJobRunMode = NER::KR_RUNMODE_REGULAR;
    pJob->m_sStartedBy = u"Test";
    CStringW sErr;
    ASSERT_TRUE(pJob->StartWorkerThread(sErr)) << ViewUtf8(sErr);
    // The wait also ends when the worker does, so a run that fails early is reported at once. The
    // assert after it then tells the two outcomes apart and prints the run's error.
    ASSERT_TRUE(jobstest::WaitFor([&] { return view->m_bWaiting.load() || !pJob->IsWorkerRunning(); }));
    ASSERT_TRUE(view->m_bWaiting.load())
        << "the run ended before the handshake: " << ViewUtf8(pJob->m_sRunError);

    const auto start = std::chrono::steady_clock::now();
    CloseView();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25))
        << "the stop ended the wait";
    // The test's own reference keeps the view object alive after its window is gone, so its flags
    // can still be read here.
    EXPECT_TRUE(view->m_bStopSeen.load()) << "the stop reached the worker's wait through the view";
    EXPECT_FALSE(pJob->IsWorkerRunning());
    EXPECT_EQ(nullptr, pJob->m_workerThread.GetHandle());
    EXPECT_EQ(static_cast<NER::CbJobProgress*>(&NER::KrDummyJobProgress()), pJob->GetProgress());
}

} // namespace
} // namespace korvelantest

namespace korvelantest {
namespace {

TEST_F(SyncTreeWindow, ClosingTheViewWhileItsWorkerWaitsForTheSyncAnswerEndsWithoutHanging) {
    CSyncJobFromList* pJob = MakeJob("answer", {{"a.txt", "1"}, {"sub/b.txt", "2"}}, {});
    ShowView(pJob);
    pJob->m_bAnalyze = true;
    pJob->m_bSync = true;
    pJob->m_nJobRunMode = NER::KR_RUNMODE_REGULAR;
    pJob->m_sStartedBy = u"Test";
    CStringW sErr;
    ASSERT_TRUE(pJob->StartWorkerThread(sErr)) << ViewUtf8(sErr);
    // The worker asks and waits: its question is in the queue, and nobody answers it.
    const UINT question = NER::KrRegMsgs().m_uSyncAfterAnalyze;
    // The question is only looked at: PM_NOREMOVE leaves it in the queue, and the filter with
    // equal bounds passes over other posted messages. The worker therefore still waits for its
    // answer when the view is closed.
    ASSERT_TRUE(jobstest::WaitFor([&] {
        MSG msg;
        return ::PeekMessageW(&msg, m_view->GetViewWindow(), question, question, PM_NOREMOVE) != FALSE ||
               !pJob->IsWorkerRunning();
    }));
    // A finished worker also ends the wait above, so this makes sure that it was the question that
    // ended it. Otherwise the test would close a view whose worker had nothing left to stop.
    ASSERT_TRUE(pJob->IsWorkerRunning()) << "the run ended before it asked: " << ViewUtf8(pJob->m_sRunError);

    CloseView();
    EXPECT_FALSE(pJob->IsWorkerRunning());
    EXPECT_EQ(nullptr, pJob->m_workerThread.GetHandle());
    EXPECT_EQ(static_cast<NER::CbJobProgress*>(&NER::KrDummyJobProgress()), pJob->GetProgress());
    // Whether the stop or the pumped answer reached the worker first, the stop came before any
    // copy could start.
    EXPECT_FALSE(std::filesystem::exists(m_profile.Path("sides/answer-r/a.txt")));
}

} // namespace
} // namespace korvelantest
