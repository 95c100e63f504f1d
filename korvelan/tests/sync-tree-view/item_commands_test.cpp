// The change tree's item commands over a real analysed job of two local folders: the filter
// masks of item names with brackets, stars, question marks, backslashes and dots and what the
// re-applied filters then keep; the delete questions and the special operation's list of
// nodes; direction commands over rows in several folders; the clicks on the direction cells;
// the Properties text; the busy refusals; the opener and the explorer for Open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "korvelan/tests/support/assert_texts.h"
#include "korvelan/tests/support/sync_view_host.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys-gui/tests/support/recording_starter.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "synclib/engine/sync-tree.h"
#include "synclib/jobs/special-ops.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"

namespace korvelantest {
namespace {

using NER::KrSyncTreeNode;

// Every box a command opens: its text recorded, answered with g_nAnswer.
std::vector<std::string> g_boxes;
int g_nAnswer = IDYES;
LRESULT AnswerBoxes(int code, WPARAM wParam, LPARAM lParam) {
    NER::CNerMsgBoxDlg* shown = NER::KrGetShownMsgBox();
    if (code == MSGF_DIALOGBOX && shown != nullptr && ::IsWindow(shown->m_hWnd) &&
        (g_boxes.empty() ||
         g_boxes.back() != "@" + std::to_string(reinterpret_cast<uintptr_t>(shown->m_hWnd)))) {
        g_boxes.push_back(ViewUtf8(shown->GetMessageElement()->GetText()));
        g_boxes.push_back("@" + std::to_string(reinterpret_cast<uintptr_t>(shown->m_hWnd)));
        EndDialog(shown->m_hWnd, g_nAnswer);
    }
    if (code == MSGF_DIALOGBOX)
        PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::vector<std::string> Masks(const CFileMask& list) {
    std::vector<std::string> out;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
        out.push_back(ViewUtf8(list.GetNext(pos)));
    return out;
}

class ItemCommands : public SyncViewTest {
protected:
    void SetUp() override {
        SyncViewTest::SetUp();
        AssertTexts().clear();
        NER::NerSetAssertHook(&RecordAssert);
        g_boxes.clear();
        g_nAnswer = IDYES;
        m_hook = SetWindowsHookExW(WH_MSGFILTER, &AnswerBoxes, nullptr, ::NerPlatformThreadId());
        ASSERT_NE(nullptr, m_hook);
    }
    void TearDown() override {
        NER::KrSetCompanionFolderForTesting(CStringW());
        UnhookWindowsHookEx(m_hook);
        SyncViewTest::TearDown();
        NER::NerSetAssertHook(nullptr);
    }

    // The job analysed, its tree shown with every folder open, and the view's outside calls
    // recorded.
    CSyncJobFromList* Analysed(const std::string& name, const std::vector<SideFile>& left,
                               const std::vector<SideFile>& right) {
        CSyncJobFromList* pJob = MakeJob(name, left, right);
        ShowView(pJob);
        Reanalyse(pJob);
        m_view->m_fnStartSpecialOp = [this](CSyncJobFromList* job, int32_t code) {
            std::string line = std::to_string(code);
            for (const NER::KrChosenItem& item : job->m_chosenItems)
                line += " " + ViewUtf8(item.m_sPath);
            m_spops.push_back(line);
            return true;
        };
        m_view->m_fnShowProperties = [this](const CStringW& title, const CStringW& text) {
            m_props.push_back(ViewUtf8(title) + "|" + ViewUtf8(text));
        };
        return pJob;
    }
    void Reanalyse(CSyncJobFromList* pJob) {
        AnalyzeNow(pJob);
        pJob->m_run_state = NER::RUN_state_analyze_done;
        m_view->FillTree();
        Settle();
        int counter = 0;
        ExpandAllLimited(m_view->m_treeList, m_view->m_treeList.GetTreeCtrl().GetRootItem(), counter);
        Settle();
    }

    // The explorer's path in the installation's folder of the test's own.
    std::string Explorer() {
        const std::string folder = m_profile.Path("programs");
        std::filesystem::create_directories(folder);
        NER::KrSetCompanionFolderForTesting(jobstest::W(folder));
        return folder + "/krexplorer";
    }

    HTREEITEM Row(const std::string& path) { return RowOfPath(*m_view, path); }
    KrSyncTreeNode* Node(const std::string& path) {
        HTREEITEM h = Row(path);
        return h != nullptr ? m_view->NodeFromItem(h) : nullptr;
    }
    void Select(const std::vector<std::string>& paths) { ChooseRows(*m_view, paths); }
    void Command(int id, int code = 0) {
        ::SendMessageW(m_view->GetViewWindow(), WM_COMMAND, MAKEWPARAM(id, code), 0);
        Pump();
    }
    void Click(const std::string& path, int column) {
        HTREEITEM h = Row(path);
        ASSERT_NE(nullptr, h) << path;
        NMITEMACTIVATE nm{};
        nm.hdr.hwndFrom = m_view->m_hWndTreeList;
        nm.hdr.idFrom = NER::kSyncTreeCtlId;
        nm.hdr.code = static_cast<UINT>(NER::TLVN_ITEMCLICK);
        nm.iSubItem = column;
        nm.lParam = reinterpret_cast<LPARAM>(h);
        ::SendMessageW(m_view->GetViewWindow(), WM_NOTIFY, NER::kSyncTreeCtlId,
                       reinterpret_cast<LPARAM>(&nm));
        Pump();
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const auto& b : g_boxes)
            if (b.empty() || b[0] != '@')
                out.push_back(b);
        g_boxes.clear();
        return out;
    }
    std::string CellText(const std::string& path, int column) {
        HTREEITEM h = Row(path);
        return h != nullptr ? ViewUtf8(CStringW(m_view->m_treeList.GetItemText(h, column).c_str())) : "?";
    }

    HHOOK m_hook = nullptr;
    std::vector<std::string> m_spops;
    std::vector<std::string> m_props;
    krguitest::CRecordingStarter m_starter;
};

// ---- masks --------------------------------------------------------------------------------------

TEST_F(ItemCommands, MasksNameTheChosenItemOnlyAndTheFiltersKeepItsLookAlike) {
    struct Case {
        const char* name;  // the item the masks are made for, in the folder d
        const char* other; // a name an unescaped mask would also take
        const char* nameMask;
        const char* extMask; // "" when the name has no "."
        const char* pathMask;
        bool copied; // false: the engine keeps the item from the sync (an error item)
    } cases[] = {
        {"a[1].txt", "a1.txt", "name a\\[1\\].txt", "name *.txt", "path /d/a\\[1\\].txt", true},
        {"st*r.txt", "stuffr.txt", "name st\\*r.txt", "name *.txt", "path /d/st\\*r.txt", true},
        {"q?.txt", "qx.txt", "name q\\?.txt", "name *.txt", "path /d/q\\?.txt", true},
        {"back\\slash.txt", "backslash.txt", "name back\\\\slash.txt", "name *.txt",
         "path /d/back\\\\slash.txt", false},
        {"archive.tar.gz", "archive.tar.gzip", "name archive.tar.gz", "name *.gz", "path /d/archive.tar.gz",
         true},
        {".profile", "x.profile2", "name .profile", "name *.profile", "path /d/.profile", true},
        {"README", "README.md", "name README", "", "path /d/README", true},
        {"ext.[x]", "ext.x", "name ext.\\[x\\]", "name *.\\[x\\]", "path /d/ext.\\[x\\]", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string item = std::string("/d/") + c.name;
        const std::string other = std::string("/d/") + c.other;
        CSyncJobFromList* pJob =
            Analysed("masks" + std::to_string(n++), {{item.substr(1), "1"}, {other.substr(1), "2"}}, {});
        KrSyncTreeNode* node = Node(item);
        KrSyncTreeNode* look = Node(other);
        ASSERT_NE(nullptr, node);
        ASSERT_NE(nullptr, look);
        // A name with a backslash is never synchronised; its mask still names it alone.
        ASSERT_EQ(c.copied ? NER::COPY_FILE_LTOR : NER::ERROR, node->GetEffectiveAction());
        Select({item});

        // Twice: the mask is added once.
        Command(NER::kCmdItemExcludeName);
        Command(NER::kCmdItemExcludeName);
        EXPECT_EQ(std::vector<std::string>{c.nameMask}, Masks(pJob->m_options.Filters.Excluded));
        EXPECT_NE(0, node->m_data.m_marks & NER::KR_MARK_EXCLUDED) << "the item itself is excluded";
        if (c.copied)
            EXPECT_EQ(NER::NO_COPY, node->GetEffectiveAction());
        EXPECT_EQ(0, look->m_data.m_marks & NER::KR_MARK_EXCLUDED) << "its look-alike is not";
        EXPECT_EQ(NER::COPY_FILE_LTOR, look->GetEffectiveAction());
        EXPECT_TRUE(m_selector.Saw("filters")) << "the filters pane is reloaded";

        Command(NER::kCmdItemExcludePath);
        EXPECT_EQ(0, look->m_data.m_marks & NER::KR_MARK_EXCLUDED);
        Command(NER::kCmdItemExcludeExt);
        std::vector<std::string> excluded{c.nameMask, c.pathMask};
        if (*c.extMask != '\0')
            excluded.push_back(c.extMask);
        EXPECT_EQ(excluded, Masks(pJob->m_options.Filters.Excluded));

        // Including drops the analysis; the next one finds the rows again.
        Command(NER::kCmdItemIncludePath);
        EXPECT_EQ(std::vector<std::string>{c.pathMask}, Masks(pJob->m_options.Filters.Included));
        EXPECT_EQ(nullptr, Row(item)) << "the analysis is dropped";
        Reanalyse(pJob);
        Select({item});
        Command(NER::kCmdItemIncludeExt);
        std::vector<std::string> included{c.pathMask};
        if (*c.extMask != '\0')
            included.push_back(c.extMask);
        EXPECT_EQ(included, Masks(pJob->m_options.Filters.Included));
        CloseView();
    }
    EXPECT_TRUE(Boxes().empty()) << "every save succeeded";
}

TEST_F(ItemCommands, IncludeByPathOfAFolderTakesWhatIsInIt) {
    CSyncJobFromList* pJob = Analysed("incl", {{"docs/a.txt", "a"}}, {});
    Select({"/docs"});
    Command(NER::kCmdItemIncludePath);
    EXPECT_EQ(std::vector<std::string>{"path /docs/*"}, Masks(pJob->m_options.Filters.Included));
    Reanalyse(pJob);
    Select({"/docs/a.txt"});
    Command(NER::kCmdItemIncludePath);
    EXPECT_EQ((std::vector<std::string>{"path /docs/*", "path /docs/a.txt"}),
              Masks(pJob->m_options.Filters.Included));
}

TEST_F(ItemCommands, AFailedSaveShowsItsErrorAndTheNewMaskStillApplies) {
    CSyncJobFromList* pJob = Analysed("nosave", {{"a.txt", "a"}, {"b.txt", "b"}}, {});
    // A folder where the job list goes: the list cannot be written.
    std::filesystem::create_directories(m_profile.Path("profile/jobs-groups-options.tic/x"));
    Select({"/a.txt"});
    Command(NER::kCmdItemExcludeName);
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_FALSE(boxes[0].empty());
    EXPECT_EQ(std::vector<std::string>{"name a.txt"}, Masks(pJob->m_options.Filters.Excluded));
    EXPECT_EQ(NER::NO_COPY, Node("/a.txt")->GetEffectiveAction());
    EXPECT_EQ(NER::COPY_FILE_LTOR, Node("/b.txt")->GetEffectiveAction());
}

// ---- delete and compare -------------------------------------------------------------------------

TEST_F(ItemCommands, DeleteAsksAndHandsTheNodesToTheSpecialOperationLastRowFirst) {
    Analysed("delete", {{"docs/a.txt", "a"}, {"docs/b.txt", "b"}, {"e.txt", "e"}},
             {{"docs/a.txt", "a"}, {"docs/b.txt", "b"}, {"e.txt", "e"}});
    struct Case {
        std::vector<std::string> rows;
        int id;
        int answer;
        const char* question;
        const char* started; // "" when nothing starts
    } cases[] = {
        {{"/docs/a.txt"},
         NER::kCmdItemDeleteRight,
         IDYES,
         "Do you want to delete R file '/docs/a.txt'?",
         "8 /docs/a.txt"},
        {{"/docs"}, NER::kCmdItemDeleteLeft, IDNO, "Do you want to delete L folder '/docs'?", ""},
        {{"/docs"}, NER::kCmdItemDeleteLeft, IDYES, "Do you want to delete L folder '/docs'?", "7 /docs"},
        {{"/docs/b.txt", "/e.txt", "/docs/a.txt"},
         NER::kCmdItemDeleteBoth,
         IDYES,
         "Do you want to delete 3 selected items?",
         "9 /e.txt /docs/b.txt /docs/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        Select(c.rows);
        g_nAnswer = c.answer;
        Command(c.id);
        EXPECT_EQ(std::vector<std::string>{c.question}, Boxes());
        EXPECT_EQ(*c.started == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.started},
                  m_spops);
        m_spops.clear();
    }
    // Compare: the rows in their order, no question.
    NER::g_SyncLibOptions.m_sCompareProgram = u"/bin/true";
    Select({"/e.txt", "/docs/a.txt"});
    Command(NER::kCmdItemCompare);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(std::vector<std::string>{"10 /docs/a.txt /e.txt"}, m_spops);
}

TEST_F(ItemCommands, WhileTheJobIsBusyDeleteSaysSoAndDirectionsClicksAndPropertiesDoNothing) {
    CSyncJobFromList* pJob = Analysed("busy", {{"a.txt", "a"}}, {});
    KrSyncTreeNode* node = Node("/a.txt");
    ASSERT_NE(nullptr, node);
    Select({"/a.txt"});
    pJob->m_run_state = NER::RUN_state_analyze_running;
    Command(NER::kCmdItemDeleteLeft);
    EXPECT_EQ(std::vector<std::string>{"Job is busy"}, Boxes());
    Command(32003);
    Click("/a.txt", KR_STC_CENTER);
    Command(NER::kCmdItemDetails);
    EXPECT_EQ(NER::COPY_FILE_LTOR, node->GetEffectiveAction());
    EXPECT_TRUE(m_spops.empty());
    EXPECT_TRUE(m_props.empty());
    EXPECT_TRUE(Boxes().empty());
    pJob->m_run_state = NER::RUN_state_analyze_done;
}

// ---- directions ---------------------------------------------------------------------------------

TEST_F(ItemCommands, ADirectionOverRowsInThreeFoldersIsDecidedAgainFromTheirCommonAncestor) {
    CSyncJobFromList* pJob = Analysed(
        "dirs", {}, {{"f1/x.txt", "x"}, {"f2/y.txt", "y"}, {"f3/sub/z.txt", "z"}, {"f3/w.txt", "w"}});
    for (const char* p : {"/f1/x.txt", "/f2/y.txt", "/f3/sub/z.txt"})
        ASSERT_EQ(NER::COPY_FILE_RTOL, Node(p)->GetEffectiveAction()) << p;
    ASSERT_EQ("1", CellText("/f1", KR_STC_LDIR));
    ASSERT_EQ("1", CellText("/f2", KR_STC_LDIR));
    ASSERT_EQ("3", CellText("/f3", KR_STC_LDIR));
    Select({"/f1/x.txt", "/f2/y.txt", "/f3/sub/z.txt"});
    Command(32009); // Do Not Copy
    for (const char* p : {"/f1/x.txt", "/f2/y.txt", "/f3/sub/z.txt"})
        EXPECT_EQ(NER::NO_COPY, Node(p)->GetEffectiveAction()) << p;
    EXPECT_EQ(NER::COPY_FILE_RTOL, Node("/f3/w.txt")->GetEffectiveAction()) << "not selected";
    // Every folder between them counts again: only w.txt still goes to the left.
    EXPECT_EQ("", CellText("/f1", KR_STC_LDIR));
    EXPECT_EQ("", CellText("/f2", KR_STC_LDIR));
    EXPECT_EQ("2", CellText("/f3", KR_STC_LDIR)) << "w.txt and the folder sub still go";
    EXPECT_TRUE(m_frame.Saw("commands"));

    // As Recommended gives the engine's choice back; from an accelerator no row is taken.
    Command(32705, 1);
    EXPECT_EQ(NER::NO_COPY, Node("/f1/x.txt")->GetEffectiveAction());
    Command(32705);
    for (const char* p : {"/f1/x.txt", "/f2/y.txt", "/f3/sub/z.txt"})
        EXPECT_EQ(NER::COPY_FILE_RTOL, Node(p)->GetEffectiveAction()) << p;
    EXPECT_EQ("1", CellText("/f1", KR_STC_LDIR));

    // Copy State has no action yet: nothing changes.
    NER::KrResetNotInThisBuildForTesting();
    Command(32007);
    EXPECT_TRUE(NER::KrWasLoggedNotInThisBuild(u"Copy State R to \x4C"));
    EXPECT_EQ(NER::COPY_FILE_RTOL, Node("/f1/x.txt")->GetEffectiveAction());
    (void)pJob;
}

TEST_F(ItemCommands, ClicksOnDirectionCellsOfFilesAndFolders) {
    Analysed("clicks", {{"new.txt", "n"}, {"docs/a.txt", "a"}, {"docs/b.txt", "b"}}, {{"docs/", ""}});
    m_view->m_bFollowCurrent = true;
    struct Case {
        const char* path;
        int column;
        BYTE expected;
    } cases[] = {
        {"/new.txt", KR_STC_CENTER, NER::NO_COPY},           {"/new.txt", KR_STC_RDIR, NER::COPY_FILE_LTOR},
        {"/new.txt", KR_STC_LDIR, NER::COPY_FILE_RTOL},      // the right side's absence wins: a deletion
        {"/new.txt", KR_STC_ITEM, NER::COPY_FILE_RTOL},      // another column changes nothing
        {"/docs", KR_STC_CENTER, NER::UPD_STATE_MERGE_GENS}, // unchanged: the engine's no-copy holds
    };
    for (const Case& c : cases) {
        Click(c.path, c.column);
        EXPECT_EQ(+c.expected, +Node(c.path)->GetEffectiveAction()) << c.path << " column " << c.column;
    }
    EXPECT_FALSE(m_view->m_bFollowCurrent.load());
    // A folder's choice reaches the items below it that the view shows.
    EXPECT_EQ(NER::NO_COPY, Node("/docs/a.txt")->GetEffectiveAction());
    Click("/docs", KR_STC_RDIR);
    EXPECT_EQ(NER::COPY_FILE_LTOR, Node("/docs/a.txt")->GetEffectiveAction());
    EXPECT_EQ(NER::COPY_FILE_LTOR, Node("/docs/b.txt")->GetEffectiveAction());
}

// ---- properties and the message pane ------------------------------------------------------------

TEST_F(ItemCommands, PropertiesShowBothSidesAndTheGenerationsOfTheCaretNode) {
    const char* tz = std::getenv("TZ");
    const std::string oldTz = tz != nullptr ? tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    Analysed("props", {{"docs/a.txt", "left"}}, {{"docs/a.txt", "right!"}});
    KrSyncTreeNode* node = Node("/docs/a.txt");
    ASSERT_NE(nullptr, node);
    node->m_data.m_gens[0].Free();
    node->m_data.m_gens[0].Add(1700000000);
    node->m_data.m_gens[0].Add(1700003600);
    node->m_data.m_gens[1].Free();
    node->m_data.m_gens[1].Add(0);
    node->m_data.m_SideData[0].SetBit(NER::KrSideMarks::REQUEST_NEW_GEN, true);
    node->m_data.m_SideData[1].SetBit(NER::KrSideMarks::REQUEST_NEW_GEN, false);
    Select({"/docs/a.txt"});
    Command(NER::kCmdItemDetails);
    ASSERT_EQ(1u, m_props.size());
    std::istringstream lines(m_props[0]);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    ASSERT_EQ(7u, got.size()) << m_props[0];
    EXPECT_EQ("a.txt|Item Details: /docs/a.txt", got[0]);
    EXPECT_EQ(0u, got[1].rfind("Lnew: [file] size=4", 0)) << got[1];
    EXPECT_EQ(0u, got[2].rfind("Lold: [not-present]", 0)) << got[2];
    EXPECT_EQ(0u, got[3].rfind("Rnew: [file] size=6", 0)) << got[3];
    EXPECT_EQ(0u, got[4].rfind("Rold: [not-present]", 0)) << got[4];
    EXPECT_EQ("Lgen: c=2 @231114-221320 @231114-231320 NewGen ", got[5]);
    EXPECT_EQ("Rgen: c=1 @(not present) ", got[6]);

    // Without a caret node.
    m_view->m_treeList.GetTreeCtrl().SelectItem(nullptr);
    Command(NER::kCmdItemDetails);
    ASSERT_EQ(2u, m_props.size());
    EXPECT_EQ("|NULL NODE!!!\r\n", m_props[1]);
    if (tz != nullptr)
        ::setenv("TZ", oldTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(ItemCommands, PaneCloseClearsTheMessage) {
    Analysed("pane", {{"a.txt", "a"}}, {});
    m_view->ShowInfo(3, u"Something failed", false);
    m_selector.Take();
    Command(NER::kCmdCloseMessage);
    EXPECT_EQ(std::vector<std::string>{"tip |0|0|-1"}, m_selector.Take());
}

// ---- open ---------------------------------------------------------------------------------------

TEST_F(ItemCommands, OpenOnALocalSideUsesTheOpenerWithTheItemsPath) {
    const std::string record = m_profile.Path("opened");
    const std::string opener = m_profile.Path("opener");
    {
        std::ofstream f(opener);
        f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << ".tmp' && mv '" << record << ".tmp' '"
          << record << "'\n";
    }
    ::chmod(opener.c_str(), 0700);
    ::setenv("KR_SHELL_OPENER", opener.c_str(), 1);
    Analysed("open", {{"docs/a b.txt", "a"}}, {});
    // The explorer is present, and the local side does not need it.
    std::ofstream(Explorer()) << "#!/bin/sh\n";
    Select({"/docs/a b.txt"});
    Command(NER::kCmdItemOpenLeft);
    std::string got;
    for (int i = 0; i < 400 && got.empty(); ++i) {
        std::ifstream in(record);
        std::getline(in, got);
        if (got.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(m_profile.Path("sides/open-l") + "/docs/a b.txt", got);
    EXPECT_TRUE(m_starter.m_starts.empty());
    const std::vector<std::string> boxes = Boxes();
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0]);

    // Nothing to open it with: the error says there is no Open With dialog.
    ::setenv("KR_SHELL_OPENER", m_profile.Path("no-opener").c_str(), 1);
    Command(NER::kCmdItemOpenLeft);
    ::unsetenv("KR_SHELL_OPENER");
    const std::vector<std::string> errors = Boxes();
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("no Open With dialog")) << errors[0];
    EXPECT_NE(std::string::npos, errors[0].find("(error 50)")) << errors[0];
}

TEST_F(ItemCommands, OpenOnAnEncryptedSideStartsTheExplorerWithTheConnectionInItsEnvironment) {
    CSyncJobFromList* pJob = Analysed("enc", {{"docs/a.txt", "a"}, {"top.txt", "t"}}, {});
    pJob->m_options.Side1.m_Eff_Opts.bEncryptFiles = true;
    const std::string explorer = Explorer();
    std::ofstream(explorer) << "#!/bin/sh\n";
    const CStringW root = pJob->GetSideUrl(0);

    Select({"/docs", "/docs/a.txt", "/top.txt"});
    Command(NER::kCmdItemOpenLeft);
    ASSERT_EQ(2u, m_starter.m_starts.size()) << "the folder, then the root once for the files";
    const CStringW urls[] = {root + u"/docs", root};
    for (size_t i = 0; i < 2; ++i) {
        const auto& [argv, env] = m_starter.m_starts[i];
        EXPECT_EQ((std::vector<std::string>{explorer, "/conn="}), argv);
        ASSERT_EQ(1u, env.size());
        ASSERT_EQ(0u, env[0].rfind("KR_CONN=", 0));
        NER::KrConnOptsList conn;
        ASSERT_TRUE(NER::KrConnOptsListFromText(CStringA(env[0].substr(8).c_str()), conn));
        EXPECT_EQ(ViewUtf8(urls[i]), ViewUtf8(conn.m_Conn.m_sUrl));
        EXPECT_TRUE(conn.m_Opts.bEncryptFiles);
        EXPECT_TRUE(conn.m_lstItems.IsEmpty());
    }

    // Without the explorer: a report and nothing else.
    m_starter.m_starts.clear();
    NER::KrSetCompanionFolderForTesting(jobstest::W(m_profile.Path("no-programs")));
    Command(NER::kCmdItemOpenLeft);
    EXPECT_TRUE(m_starter.m_starts.empty());
    EXPECT_FALSE(AssertTexts().empty());
    EXPECT_TRUE(Boxes().empty());
}

} // namespace
} // namespace korvelantest
