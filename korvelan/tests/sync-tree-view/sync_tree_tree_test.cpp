// The change tree of a job's view, headless: the rows an analysis of two real folders gives, the
// cells of every kind of row (sizes, times, direction images and counts, status, colours, fonts,
// progress) after a fill, a direction change, a re-decision and a sync's item changes; a big
// folder paged in steps of 5000 behind its placeholder; the stored column widths; the
// remembered selection; the root status and the direction columns' tips.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "korvelan/sync-tree-view/sync-tree-rows.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/registry.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/conflicts.h"
#include "synclib/engine/filters.h"
#include "synclib/engine/views.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/engine-steps.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace NER::gui::test {
namespace {

using jobstest::Utf8;
using jobstest::W;

// A function-local static is built on first use, so the plain function used as the assert hook can
// reach it without a context pointer. It outlives a single test, which is why SetUp empties it.
std::vector<std::string>& Asserts() {
    static std::vector<std::string> v;
    return v;
}
// Keeps the text of the failed expression. A null expression still adds an empty entry, so the
// tests' check for an empty list notices that assert too.
int RecordAssert(const char*, int, int, const char16_t* expr, int) {
    Asserts().push_back(expr != nullptr ? Utf8(CStringW(expr)) : "");
    return 1;
}

// The parent of the change tree: routes the tree-list's notifications as the view's window does.
class CTreeParent : public CWindowImpl<CTreeParent, CWindow, CFrameWinTraits> {
public:
    // Borrowed, not owned. OnNotify uses it without a null check, so it has to be set before the
    // tree-list that sends the notifications exists, and the window has to go before the view
    // does.
    CSyncTreeDlgCommon* m_pView = nullptr;
    BEGIN_MSG_MAP(CTreeParent)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    END_MSG_MAP()
    LRESULT OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        // Each WM_NOTIFY structure begins with an NMHDR, so the code can be read first and the
        // pointer then cast to the larger structure that belongs to that code.
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        // The handled cases return straight from the switch with this TRUE. The paths that break
        // out reach the FALSE at the end, which lets the message go on to the default processing.
        bHandled = TRUE;
        switch (hdr->code) {
        case TVN_ITEMEXPANDINGW:
            return m_pView->OnTreeItemExpanding(reinterpret_cast<NMTREEVIEWW*>(hdr));
        case TVN_SELCHANGEDW:
            // The inner tree's own notification; the control adds one of its marks.
            if (hdr->hwndFrom != m_pView->m_treeList.m_ctrlTree.m_hWnd)
                break;
            return m_pView->OnTreeSelChanged(reinterpret_cast<NMTREEVIEWW*>(hdr));
        case NM_DBLCLK:
            return m_pView->OnTreeDblClick(hdr);
        case TTN_GETDISPINFOW:
            return m_pView->OnGetColumnTip(hdr);
        default:
            break;
        }
        bHandled = FALSE;
        return 0;
    }
};

// The view with the lines its log view is given, as one text.
class CLoggingView : public CSyncTreeDlgV10 {
public:
    using CSyncTreeDlgV10::CSyncTreeDlgV10;
    // Keeps a copy and still passes the text on, so the base view behaves as it does without the
    // test. Lines that have not been delivered yet are not here but in m_sPendingLog, so a test
    // that looks for a log line reads both.
    void AppendLogText(const CStringW& sText) override {
        m_log += Utf8(sText);
        CSyncTreeDlgV10::AppendLogText(sText);
    }
    std::string m_log;
};

// In column order: item, left size, left time, left direction, centre, right direction, right
// size, right time, status. They add up to 1006 pixels, so in the 1200 pixel window all nine
// columns are on screen when the paint test records a row.
constexpr int kDefaultWidths[KR_STC_COUNT] = {300, 80, 150, 60, 26, 60, 80, 150, 100};

// Sets up a job, a view and a tree-list under a parent window. A test then either hangs nodes
// under the job's tree by hand or analyses two real folders, calls FillTree, and compares the
// cells as short texts. The view has its tree-list created for it here, so its handle, columns and
// images are supplied by SetUp.
class SyncTree : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Emptied before the hook goes in, so what a test finds in the list was raised after this
        // point and not by the test before it.
        Asserts().clear();
        NerSetAssertHook(&RecordAssert);
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs. That is why
        // TearDown checks the view, the window and the image list before it uses them.
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        KrRegisterBuiltInStrings();
        KrInstallEngineSteps();
        CStringW sErr;
        ASSERT_TRUE(
            m_settings.CreateJob(u"Tree Job", 0, u"", m_profile.Url("left"), m_profile.Url("right"), sErr))
            << Utf8(sErr);
        m_pJob = m_settings.GetCurrentJob();
        ASSERT_NE(nullptr, m_pJob);
        // The nodes a test adds hang under the tree that this call leaves in the job; Add uses
        // Root() without a null check.
        m_pJob->ResetSyncTree();
        auto view = std::make_unique<CLoggingView>(m_pJob);
        // Taken before the move, because m_view has the base type and gives no access to m_log.
        // The pointer is good for as long as m_view holds the object.
        m_pLogged = view.get();
        m_view = std::move(view);
        RECT r{0, 0, 1200, 600};
        ASSERT_NE(nullptr, m_parent.Create(nullptr, &r, u"parent", WS_POPUP | WS_VISIBLE));
        // Must come before the tree-list is created below: from then on a notification may arrive,
        // and OnNotify goes straight through this pointer.
        m_parent.m_pView = m_view.get();
        RECT rc{0, 0, 1200, 600};
        ASSERT_NE(nullptr,
                  m_view->m_treeList.Create(m_parent, &rc, nullptr,
                                            WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_SHOWSELALWAYS, 0,
                                            kSyncTreeCtlId));
        // The view recognises its own control by this handle: the tip test sends the same request
        // from another window and expects no text. The simulated double-click names it as the
        // sender as well.
        m_view->m_hWndTreeList = m_view->m_treeList.m_hWnd;
        // The header needs its columns before a fill writes cells or a test restores widths. The
        // header text does not matter, since the tests address columns by index and width.
        for (int i = 0; i < KR_STC_COUNT; ++i)
            m_view->m_treeList.GetHeaderCtrl().AddItem(u"c", kDefaultWidths[i]);
        m_strip = ImageList_Create(16, 16, ILC_COLOR32, kSyncTreeDirectionIconCount, 1);
        // One bitmap as wide as all the icons together: ImageList_Add cuts it into 16 pixel
        // images, so each direction index is valid. The pixels are not looked at, only the
        // indexes. The list keeps its own copy, so the bitmap can be deleted at once.
        HBITMAP bmp = CreateBitmap(16 * kSyncTreeDirectionIconCount, 16, 1, 32, nullptr);
        ImageList_Add(m_strip, bmp, nullptr);
        DeleteObject(NerGdiObj(bmp));
        m_view->m_treeList.m_imlCells = m_strip;
        Pump();
    }
    void TearDown() override {
        // Undoes SetUp in an order that matters: the rows are cleared while both the control and
        // the job's nodes exist, the window goes before the view it points to, the image list goes
        // after the window that draws with it, and the jobs with their trees go last.
        if (m_view != nullptr)
            m_view->ClearTree();
        if (m_parent.m_hWnd != nullptr)
            m_parent.DestroyWindow();
        Pump();
        m_view.reset();
        if (m_strip != nullptr)
            ImageList_Destroy(m_strip);
        m_settings.DeleteAllJobs();
        KrFileSysDone();
        NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }

    // ---- a tree built by hand -------------------------------------------------------------------
    KrSyncTreeNode* Root() { return m_pJob->GetTree(); }
    // Appends a node as the last child, so the children stand in the order in which the test adds
    // them. A null parent means the root. The new node belongs to the tree from here on; the
    // returned pointer is good until the tree is reset or the job is deleted.
    KrSyncTreeNode* Add(const char16_t* name, KrSyncTreeNode* parent = nullptr) {
        if (parent == nullptr)
            parent = Root();
        auto* n = new KrSyncTreeNode();
        n->SetName(name);
        n->m_pParent = parent;
        // The nodes are packed: their links are set whole, never through a reference.
        KrSyncTreeNode* last = parent->m_pFirstChild;
        // Walks the whole sibling list on each call. For the folder of 12,000 files that comes to
        // about 72 million steps, which is worth knowing before a test is made larger.
        while (last != nullptr && last->m_pNext != nullptr)
            last = last->m_pNext;
        if (last == nullptr)
            parent->m_pFirstChild = n;
        else
            last->m_pNext = n;
        return n;
    }
    // Sets both kind bits. A record with KR_SIDE_PRESENT alone is something else: the row test
    // uses it for a file deleted since the last sync.
    static void File(KrSyncSideItem& rec, uint32_t t, uint64_t size) {
        rec.m_kind = KR_SIDE_PRESENT | KR_SIDE_FILE;
        rec.m_modTime = t;
        rec.SetSize(size);
    }
    static void Folder(KrSyncSideItem& rec, uint32_t t) { rec.MakePresentFolder(t, 0, false); }
    KrSyncTreeNode* Folder(const char16_t* name, KrSyncTreeNode* parent = nullptr) {
        // Both sides get the folder with the same time and no action is set, so the counts and
        // sums in its row come from its children.
        KrSyncTreeNode* n = Add(name, parent);
        Folder(n->m_data.m_cur[0], kT1);
        Folder(n->m_data.m_cur[1], kT1);
        return n;
    }
    KrSyncTreeNode* LeftFile(const char16_t* name, uint64_t size, KrSyncTreeNode* parent = nullptr) {
        // The right record stays as the new node has it, which the rows show as "(not present)".
        // The action is set by hand because no decision is run on these trees.
        KrSyncTreeNode* n = Add(name, parent);
        File(n->m_data.m_cur[0], kT1, size);
        n->m_data.m_action = COPY_FILE_LTOR;
        return n;
    }
    // Only sets the state; no analysis runs. The root's status text depends on it, and a selection
    // is remembered again once the job no longer counts as running.
    void Analyzed() { m_pJob->m_run_state = RUN_state_analyze_done; }

    // ---- a tree analysed from two real folders -----------------------------------------------------
    // A file of the folders, written with the time kT1.
    static void WriteAtT1(const std::string& path, const std::string& data) {
        testutil::WriteAll(path, data);
        // Has to follow the write, since writing sets the file's time to now. Access and
        // modification time both become kT1, so files on the two sides agree to the second.
        struct timeval tv[2] = {{kT1, 0}, {kT1, 0}};
        ::utimes(path.c_str(), tv);
    }
    // The job's analysis of its two folders, as the Analyze command starts it.
    void AnalyzeFolders() {
        // Analysis without sync, so the folders are read but nothing is copied. The result is
        // checked as soon as RunNoGui returns. A failed ASSERT here leaves only this helper, so
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test too.
        m_pJob->m_bAnalyze = true;
        m_pJob->m_bSync = false;
        m_pJob->m_nJobRunMode = KR_RUNMODE_REGULAR;
        m_pJob->RunNoGui();
        ASSERT_TRUE(m_pJob->m_bRunSucceeded.load()) << Utf8(m_pJob->m_sRunError);
        ASSERT_EQ(m_pJob->GetRunState(), RUN_state_analyze_done);
    }

    // ---- what a row shows ----------------------------------------------------------------------
    std::string Colour(COLORREF c) const {
        // CLR_INVALID stands for a cell without a colour of its own and is written "-". A colour
        // that is not in the table becomes "?", so an unexpected one shows up as a mismatch in the
        // compared text.
        if (c == CLR_INVALID)
            return "-";
        // Built on each call from the view's and the system's current colours, so the expected
        // texts do not depend on the theme. A map holds one name for a value: should two of these
        // colours be equal, a cell is reported under just one of the names.
        const std::map<COLORREF, std::string> names = {{m_view->m_clrWindowText, "text"},
                                                       {GetSysColor(COLOR_GRAYTEXT), "grey"},
                                                       {m_view->m_clrLeftTint, "ltint"},
                                                       {m_view->m_clrRightTint, "rtint"},
                                                       {GetSysColor(COLOR_BTNFACE), "face"},
                                                       {RGB(150, 0, 0), "darkred"},
                                                       {RGB(255, 0, 0), "red"},
                                                       {KrAlternateRowColour(), "stripe"},
                                                       {GetSysColor(COLOR_CAPTIONTEXT), "capt"},
                                                       {m_view->m_clrWindow, "window"},
                                                       {GetSysColor(COLOR_ACTIVECAPTION), "acapt"}};
        auto it = names.find(c);
        return it != names.end() ? it->second : "?";
    }
    // One cell: "text|align|style|fg|bg" with image "#n" and progress "%n" when set.
    std::string Cell(HTREEITEM h, int col) {
        // A missing record becomes a text instead of a null access, so a failed comparison prints
        // the whole row. An ordinary cell reads for example "gone.bin|L||text|stripe": text,
        // alignment, no font style, text colour, background.
        CTreeListCell* c = m_view->m_treeList.GetCellRecord(h, col);
        if (c == nullptr)
            return "<none>";
        // A progress cell is reported in a shorter form, without alignment and text colour. Only
        // the low byte of the progress counts: 40 gives "%40", and -1 gives "%255" because -1 &
        // 0xFF is 255.
        if (c->mask & TLVIF_PROGRESS)
            return "%" + std::to_string(c->progress & 0xFF) + "|" + Utf8(CStringW(c->text.c_str())) + "|" +
                   Colour(c->clrBk);
        // DT_LEFT is zero and cannot be tested as a bit, so a cell with neither of these two flags
        // is reported as 'L'.
        const UINT align = c->format & (DT_CENTER | DT_RIGHT);
        std::string s = Utf8(CStringW(c->text.c_str())) + "|" +
                        std::string(1, align == DT_RIGHT    ? 'R'
                                       : align == DT_CENTER ? 'C'
                                                            : 'L');
        // The font style flags sit in the top eight bits of the format, above the DT_ alignment
        // flags, so one field carries both.
        const UINT style = c->format >> 24;
        s += std::string("|") + ((style & TLVFS_BOLD) ? "b" : "") + ((style & TLVFS_ITALIC) ? "i" : "");
        s += "|" + Colour(c->clrText) + "|" + Colour(c->clrBk);
        // The image number is added only when the cell has one, so a cell without an image ends at
        // its background colour. The stripe check in the paging test relies on that.
        if (c->mask & TLVIF_IMAGE)
            s += "|#" + std::to_string(c->iImage);
        return s;
    }
    std::vector<std::string> Row(HTREEITEM h) {
        std::vector<std::string> out;
        for (int col = 0; col < KR_STC_COUNT; ++col)
            out.push_back(Cell(h, col));
        return out;
    }
    // Null means that the node has no row at present: it lies behind a placeholder, in a folder
    // not yet opened, outside the current view, or the tree has been cleared.
    static HTREEITEM RowOf(const KrSyncTreeNode* n) { return CSyncTreeDlgCommon::ItemOfNode(n); }
    WTL::CTreeViewCtrl Tree() { return m_view->m_treeList.GetTreeCtrl(); }
    std::vector<HTREEITEM> Children(HTREEITEM h) {
        std::vector<HTREEITEM> out;
        // Direct children only, in display order. The placeholder of a partly filled folder is
        // included, so counts are one higher while it is there.
        for (HTREEITEM c = Tree().GetChildItem(h); c != nullptr; c = Tree().GetNextSiblingItem(c))
            out.push_back(c);
        return out;
    }
    // Takes the expected image from ItemImages, with 0 for the left column, 1 for the centre and 2
    // for the right. A comparison against it shows that the cell carries the node's current
    // images, not which picture they are.
    std::string Dir(const KrSyncTreeNode* n, int which) {
        int img[3];
        ItemImages(n, img[0], img[1], img[2]);
        return "#" + std::to_string(img[which]);
    }
    void DoubleClickPlaceholder(HTREEITEM h) {
        // Calls the view's handler directly with the row's handle in lParam, so no mouse position
        // or scrolling is involved. The folder's rows change during the call, so callers read
        // Children again instead of using their old list.
        NMITEMACTIVATE nm{};
        nm.hdr.hwndFrom = m_view->m_hWndTreeList;
        nm.hdr.code = NM_DBLCLK;
        nm.lParam = reinterpret_cast<LPARAM>(h);
        m_view->OnTreeDblClick(&nm.hdr);
    }
    // Grouped digits as the user's locale writes them.
    static std::string G(int64_t n) { return Utf8(NerFormatInt64(n)); }
    // Uses the same formatter as the locale and time zone of the machine demand, so the expected
    // times are not written as fixed texts.
    static std::string Time(uint32_t t) {
        CStringW s;
        NerFormatDateTime(s, t);
        return Utf8(s);
    }
    // Returns a marker text when the key or the value is absent, so a failed comparison tells
    // "never written" from "written differently".
    CStringW StoredWidths() {
        HKEY h = nullptr;
        CStringW out;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kSyncTreeRegKey, 0, KEY_READ, &h) != ERROR_SUCCESS)
            return u"<no key>";
        // Zeroed because a registry string may be stored without its terminator; a shorter text
        // then still ends properly.
        char16_t buf[256] = {};
        DWORD cb = sizeof buf, type = 0;
        if (RegQueryValueExW(h, kSyncTreeColumnWidthsValue, nullptr, &type, reinterpret_cast<BYTE*>(buf),
                             &cb) == ERROR_SUCCESS)
            out = buf;
        else
            out = u"<no value>";
        RegCloseKey(h);
        return out;
    }
    static void WriteString(const CStringW& sKey, const char16_t* szValue, const CStringW& sText) {
        HKEY h = nullptr;
        // ASSERT_EQ returns from the function without a value, which is why this helper is void.
        // RegCreateKeyExW also makes the missing parent keys, as the older per-job path needs.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, sKey.GetString(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &h, nullptr));
        // The size is in bytes and includes the terminator: "222,33" has 6 characters, so (6 + 1)
        // * 2 = 14 bytes are written.
        RegSetValueExW(h, szValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(sText.GetString()),
                       static_cast<DWORD>((sText.GetLength() + 1) * 2));
        RegCloseKey(h);
    }
    // Measured from the header itself, so it shows what was really applied and not what the view
    // read or stored.
    std::vector<int> Widths() {
        std::vector<int> out;
        for (int i = 0; i < KR_STC_COUNT; ++i) {
            RECT r{};
            m_view->m_treeList.GetHeaderCtrl().GetItemRect(i, &r);
            out.push_back(r.right - r.left);
        }
        return out;
    }

    // Seconds since the epoch, the unit that utimes takes. One fixed value on both sides makes
    // equal times certain and keeps the expected texts stable between runs.
    static constexpr uint32_t kT1 = 1700000000;
    // Declared ahead of the settings, so it is destroyed after them.
    jobstest::Profile m_profile{"kr-ttree"};
    CKorvelanSettings m_settings;
    // Borrowed from m_settings; no longer valid once TearDown has called DeleteAllJobs.
    CSyncJobFromList* m_pJob = nullptr;
    CTreeParent m_parent;
    std::unique_ptr<CSyncTreeDlgV10> m_view;
    // The same object as m_view, seen as its real type. It must not be used after m_view is reset.
    CLoggingView* m_pLogged = nullptr;
    HIMAGELIST m_strip = nullptr;
};

// Every kind of row after the fill, then the same rows after the user's direction and the
// re-decision, and during the sync that copies them.
TEST_F(SyncTree, RowCellsFollowTheNodeThroughFillDirectionRedecisionAndSync) {
    KrSyncTreeNode* docs = Folder(u"docs");
    KrSyncTreeNode* onlyLeft = LeftFile(u"only-left.txt", 1234, docs);
    KrSyncTreeNode* gone = Add(u"gone.bin", docs);
    File(gone->m_data.m_cur[0], kT1, 7);
    // The file bit is missing on purpose: the size cell then says "(deleted)" while the time cell
    // says "(not present)". The action runs right to left, so this deletion counts as an item
    // going to the left.
    gone->m_data.m_cur[1].m_kind = KR_SIDE_PRESENT; // deleted on the right since the last sync
    gone->m_data.m_action = COPY_FILE_RTOL;
    KrSyncTreeNode* cased = Add(u"README.txt", docs);
    File(cased->m_data.m_cur[0], kT1, 10);
    File(cased->m_data.m_cur[1], kT1, 10);
    // The node's name is the left spelling and this is the right side's own. The item cell shows
    // both, and the status names the change from one to the other with the reason appended after
    // it.
    cased->m_data.m_cur[1].SetText(&KrSideTexts::m_fsName, u"readme.TXT");
    cased->m_data.m_saved[1].SetText(&KrSideTexts::m_fsName, u"readme.TXT");
    cased->m_data.m_action = COPY_NAME_CASE_LTOR;
    cased->AppendReason(u"case differs");
    KrSyncTreeNode* broken = LeftFile(u"broken.dat", 3, docs);
    // The error changes the status and not the action, so the file still counts among the items
    // that go to the right.
    broken->m_data.m_status = KR_STATUS_ANALYSIS_ERROR;
    KrSyncTreeNode* both = Add(u"both.doc", docs);
    File(both->m_data.m_cur[0], kT1, 5);
    File(both->m_data.m_cur[1], kT1 + 60, 6);
    both->m_data.m_action = CONFLICT;
    Analyzed();
    m_view->FillTree();

    const std::string t1 = Time(kT1);
    // Left sum: 1234 + 7 + 10 + 3 + 5 = 1259. Right sum: 10 + 6 = 16, with nothing from the
    // deleted gone.bin. To the right go only-left.txt, README.txt and broken.dat; the conflict
    // both.doc counts in neither direction.
    EXPECT_EQ(Row(RowOf(docs)),
              (std::vector<std::string>{"docs|L|b|text|window", G(1259) + "|R|b|text|ltint",
                                        "(folder)|R|b|text|ltint", "1|R||-|-|" + Dir(docs, 0),
                                        "|C||-|-|" + Dir(docs, 1), "3|L||-|-|" + Dir(docs, 2),
                                        "16|R|b|text|rtint", "(folder)|R|b|text|rtint", "  |L||text|window"}))
        << "sizes are the shown totals below; 1 item goes left (gone.bin), 3 go right";
    EXPECT_EQ(Row(RowOf(onlyLeft)),
              (std::vector<std::string>{
                  "only-left.txt|L||text|window", G(1234) + "|R||text|ltint", t1 + "|R||text|ltint",
                  "|R||-|-|" + Dir(onlyLeft, 0), "|C||-|-|" + Dir(onlyLeft, 1), "|L||-|-|" + Dir(onlyLeft, 2),
                  "(not present)|R||grey|rtint", "(not present)|R||grey|rtint", "  |L||text|window"}));
    EXPECT_EQ(Cell(RowOf(gone), KR_STC_RSIZE), "(deleted)|R||grey|rtint");
    EXPECT_EQ(Cell(RowOf(gone), KR_STC_RDATE), "(not present)|R||grey|rtint");
    EXPECT_EQ(Cell(RowOf(gone), KR_STC_ITEM), "gone.bin|L||text|stripe") << "every other file row is striped";
    EXPECT_EQ(Cell(RowOf(cased), KR_STC_ITEM), "README.txt (R: readme.TXT)|L||text|window");
    EXPECT_EQ(Cell(RowOf(cased), KR_STC_STATUS),
              "  * Change Name Case readme.TXT -> README.txt case differs|L||text|window");
    EXPECT_EQ(Cell(RowOf(broken), KR_STC_ITEM), "broken.dat|L||darkred|window");
    EXPECT_EQ(Cell(RowOf(both), KR_STC_ITEM), "both.doc|L||red|window");
    EXPECT_EQ(Cell(RowOf(both), KR_STC_RSIZE), "6|R||text|rtint");
    EXPECT_EQ(Cell(RowOf(both), KR_STC_RDATE), Time(kT1 + 60) + "|R||text|rtint");

    // The user's direction for the conflict, then the re-decision: the folder now counts it
    // toward the left, and the file's images are the new direction's.
    ASSERT_TRUE(ChangeAction(both, *m_pJob, KR_REQUEST_RIGHT_WINS));
    CJobFilters filters;
    RedecideAndRefresh(both, *m_pJob, filters, *m_view);
    EXPECT_EQ(KrChosenAction(both), COPY_FILE_RTOL);
    EXPECT_EQ(Cell(RowOf(docs), KR_STC_LDIR), "2|R||-|-|" + Dir(docs, 0));
    EXPECT_EQ(Cell(RowOf(both), KR_STC_LDIR), "|R||-|-|" + Dir(both, 0));
    // The expectation above takes both sides from ItemImages and would hold for -1 as well, so
    // this one rules out that the new direction has no image.
    EXPECT_NE(Dir(both, 0), "#-1");

    // The sync copies only-left.txt: its destination size shows the copy's progress; a percent
    // out of range shows the striped bar; the source side keeps its text.
    m_pJob->m_run_state = RUN_state_sync_running;
    onlyLeft->m_data.m_status = KR_STATUS_RUNNING;
    onlyLeft->SetPercent(40);
    m_view->UpdateItemCells(RowOf(onlyLeft), onlyLeft);
    EXPECT_EQ(Cell(RowOf(onlyLeft), KR_STC_RSIZE), "%40||rtint");
    EXPECT_EQ(Cell(RowOf(onlyLeft), KR_STC_LSIZE), G(1234) + "|R||text|ltint");
    onlyLeft->SetPercent(-1);
    m_view->UpdateItemCells(RowOf(onlyLeft), onlyLeft);
    EXPECT_EQ(Cell(RowOf(onlyLeft), KR_STC_RSIZE), "%255||rtint");
    // Done: the plain size again.
    onlyLeft->m_data.m_status = KR_STATUS_DONE;
    m_view->UpdateItemCells(RowOf(onlyLeft), onlyLeft);
    // Nothing was really copied, so the right record is still absent and the cell falls back to
    // "(not present)". The point is that the bar is gone once the status is no longer running.
    EXPECT_EQ(Cell(RowOf(onlyLeft), KR_STC_RSIZE), "(not present)|R||grey|rtint");
    // The streamed text is evaluated only when the expectation fails, and then the list has at
    // least one entry, so front() is valid.
    EXPECT_TRUE(Asserts().empty()) << Asserts().front();
}

// The painted row of a file being copied: the tree-list draws its cells in column order with
// their own fonts and colours, and the destination's size cell as a progress bar with no text.
TEST_F(SyncTree, APaintedRowDrawsItsCellsAndTheCopysProgress) {
    KrSyncTreeNode* file = LeftFile(u"copying.bin", 4096);
    Analyzed();
    m_view->FillTree();
    m_pJob->m_run_state = RUN_state_sync_running;
    file->m_data.m_status = KR_STATUS_RUNNING;
    file->SetPercent(60);
    m_view->UpdateItemCells(RowOf(file), file);
    CNerPaintRecorder rec;
    // Started after the fill and the cell update, so the recording holds just the paint forced
    // below. Invalidate with UpdateWindow paints at once, before Stop, instead of waiting for the
    // message loop.
    rec.Start();
    Tree().Invalidate();
    Tree().UpdateWindow();
    rec.Stop();
    // The texts drawn on the file's row, in order, and whether a progress fill was drawn there.
    RECT row{};
    // FALSE asks for the rectangle of the whole line and not just of the label. The texts begin
    // one pixel below its top, so with a row top of 20 the lines to look for contain ",21,".
    Tree().GetItemRect(RowOf(file), &row, FALSE);
    const std::string rowTop = "," + std::to_string(row.top + 1) + ",";
    std::vector<std::string> texts;
    for (const std::string& line : rec.Lines()) {
        // rfind with position 0 can match only at the start, so this keeps the lines that begin
        // with the call's name. Other drawing calls and other rows are passed over.
        if (line.rfind("DrawTextW(", 0) != 0 || line.find(rowTop) == std::string::npos)
            continue;
        // The drawn text stands between the first two quotation marks of the line. A text that
        // itself contains one would be cut short; the texts of this row have none.
        const size_t a = line.find('"'), b = line.find('"', a + 1);
        texts.push_back(line.substr(a + 1, b - a - 1));
    }
    // Name, left size and time, the three direction cells (no counts on a file), the right time
    // and the status: the right size is the bar alone.
    const std::vector<std::string> expected = {"copying.bin",   G(4096), Time(kT1), "", "", "",
                                               "(not present)", "  "};
    EXPECT_EQ(texts, expected) << rec.Text();
    EXPECT_NE(rec.Text().find("#4FB633"), std::string::npos) << "the progress bar's green is painted";
}

TEST_F(SyncTree, TheRootRowAndItsStatusByRunStateAndViewMode) {
    // One plain copy, neither a conflict nor an error. While the job is unanalysed, running or
    // paused, the status names that state and the view mode has no say; once a run is done it
    // names the view mode. Mode 5 has no name, which leaves just the two leading spaces.
    LeftFile(u"a.txt", 1);
    struct Case {
        int32_t state;
        int mode;
        const char* status;
    } cases[] = {
        {RUN_state_not_analyzed, 0, "  Not Analyzed Yet"},
        {RUN_state_analyze_running, 0, "  Analyzing"},
        {RUN_state_analyze_paused, 0, "  Paused"},
        {RUN_state_sync_running, 0, "  Synchronizing"},
        {RUN_state_spop_paused, 0, "  Paused"},
        {RUN_state_analyze_done, 0, "  All Files"},
        {RUN_state_sync_done, 1, "  Changes"},
        {RUN_state_analyze_done, 2, "  No Conflicts"},
        {RUN_state_spop_done, 3, "  No Errors"},
        {RUN_state_analyze_done, 5, "  "},
    };
    for (const Case& c : cases) {
        m_pJob->m_run_state = c.state;
        m_pJob->nViewMode = c.mode;
        m_view->FillTree();
        HTREEITEM root = Tree().GetRootItem();
        ASSERT_NE(nullptr, root);
        EXPECT_EQ(Cell(root, KR_STC_STATUS), std::string(c.status) + "|L|b|text|face")
            << "state " << c.state << " mode " << c.mode;
    }
    // An empty view: the root row alone, without an expand button.
    m_pJob->m_run_state = RUN_state_analyze_done;
    // View 2 shows conflicts only, and the single file is a copy, so the root has no rows under
    // it. Its name is then italic as well as bold.
    m_pJob->nViewMode = 2;
    m_view->FillTree();
    HTREEITEM root = Tree().GetRootItem();
    EXPECT_FALSE(Tree().ItemHasChildren(root));
    EXPECT_TRUE(Children(root).empty());
    EXPECT_EQ(Cell(root, KR_STC_ITEM), "Tree Job|L|bi|text|face");
    EXPECT_EQ(Cell(root, KR_STC_CENTER), "|C||text|face|#19");
    EXPECT_EQ(Cell(root, KR_STC_LDIR), "|R||text|face|#8");
}

// A folder of 12,000 shown files: 5000 rows and the placeholder, then 10,000, then all of them;
// the stripes follow each file's place among the shown children.
TEST_F(SyncTree, ABigFolderFillsInPagesBehindThePlaceholder) {
    KrSyncTreeNode* big = Folder(u"big");
    std::vector<KrSyncTreeNode*> files;
    // Numbers starting at 100000 all have six digits, so the order by name and the order of adding
    // are the same and files[i] can be compared with row i.
    for (int i = 0; i < 12000; ++i)
        files.push_back(LeftFile(W("f" + std::to_string(100000 + i)).GetString(), 1, big));
    Analyzed();
    m_view->FillTree();
    HTREEITEM hBig = RowOf(big);
    ASSERT_NE(nullptr, hBig);
    // The fill has already opened this folder, so its first page is there without an expand.
    std::vector<HTREEITEM> rows = Children(hBig);
    ASSERT_EQ(rows.size(), 5001u);
    EXPECT_EQ(Utf8(CStringW(Tree().GetItemText(rows.back()).c_str())), "Double-click to see next 5000 items");
    // Item data of 0 marks the placeholder; an ordinary row carries the pointer to its node there.
    // Code that reads a row's node has to allow for that zero.
    EXPECT_EQ(Tree().GetItemData(rows.back()), 0u);
    CTreeListCell* more = m_view->m_treeList.GetCellRecord(rows.back(), KR_STC_ITEM);
    ASSERT_NE(nullptr, more);
    EXPECT_EQ(more->clrText, GetSysColor(COLOR_CAPTIONTEXT));
    EXPECT_EQ(more->clrBk, GetSysColor(COLOR_ACTIVECAPTION));
    // Indexes 0 to 4999 fill the first page, so 5000 is the first node left out.
    EXPECT_EQ(RowOf(files[5000]), nullptr) << "nodes behind the placeholder have no row";

    DoubleClickPlaceholder(rows.back());
    rows = Children(hBig);
    ASSERT_EQ(rows.size(), 10001u);
    EXPECT_EQ(Tree().GetItemData(rows.back()), 0u);
    // The first row of the second page takes the place where the placeholder stood, so no file is
    // skipped or repeated at the border.
    EXPECT_EQ(Tree().GetItemData(rows[5000]), reinterpret_cast<DWORD_PTR>(files[5000]));
    DoubleClickPlaceholder(rows.back());
    rows = Children(hBig);
    ASSERT_EQ(rows.size(), 12000u) << "no placeholder once every child has its row";
    EXPECT_EQ(Tree().GetItemData(rows.back()), reinterpret_cast<DWORD_PTR>(files.back()));
    // The first two rows, the last one and those around the page border. Odd places are striped:
    // 4999 and 5001 are, 5000 is not. If the old placeholder still counted as a row, the pattern
    // would shift by one after 4999.
    for (size_t i : {size_t(0), size_t(1), size_t(4999), size_t(5000), size_t(5001), size_t(11999)})
        EXPECT_EQ(Cell(rows[i], KR_STC_ITEM).substr(Cell(rows[i], KR_STC_ITEM).rfind('|') + 1),
                  i % 2 == 1 ? "stripe" : "window")
            << "row " << i;
    EXPECT_TRUE(Asserts().empty());
}

TEST_F(SyncTree, AFullPageShowsThePlaceholderWhoseDoubleClickAddsNothing) {
    KrSyncTreeNode* big = Folder(u"page");
    // Exactly one page. The placeholder appears because the page is full, whether or not more
    // children follow. The double-click then finds nothing to add and just removes it: 5001 rows
    // become 5000.
    for (int i = 0; i < 5000; ++i)
        LeftFile(W("g" + std::to_string(10000 + i)).GetString(), 1, big);
    Analyzed();
    m_view->FillTree();
    std::vector<HTREEITEM> rows = Children(RowOf(big));
    ASSERT_EQ(rows.size(), 5001u);
    DoubleClickPlaceholder(rows.back());
    EXPECT_EQ(Children(RowOf(big)).size(), 5000u);
    EXPECT_TRUE(Asserts().empty());
}

// The first fill opens folders depth first until about 1000 rows were counted.
TEST_F(SyncTree, TheFirstFillExpandsAboutAThousandRows) {
    std::vector<KrSyncTreeNode*> folders;
    // The first folder and its 600 files make 601 rows, still below 1000, so the second is opened
    // too. Its files take the count past 1000, and the third and fourth stay closed.
    for (int f = 0; f < 4; ++f) {
        KrSyncTreeNode* folder = Folder(W("d" + std::to_string(f)).GetString());
        folders.push_back(folder);
        for (int i = 0; i < 600; ++i)
            LeftFile(W("x" + std::to_string(i)).GetString(), 1, folder);
    }
    Analyzed();
    m_view->FillTree();
    auto expanded = [&](KrSyncTreeNode* n) {
        // Masked once more because the returned state may carry other bits than the one asked for.
        return (Tree().GetItemState(RowOf(n), TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
    };
    EXPECT_TRUE(expanded(folders[0]));
    EXPECT_TRUE(expanded(folders[1])) << "600 + 1 rows counted before the second folder";
    EXPECT_FALSE(expanded(folders[2])) << "the counter reached 1000 inside the second folder";
    EXPECT_FALSE(expanded(folders[3]));
    EXPECT_TRUE(Children(RowOf(folders[2])).empty()) << "an unopened folder has no rows yet";
}

// A change of view shows the rows the new view holds, with that view's folder sums, and a clear
// forgets the row of every node that had one; the rows of a tree that was replaced since name
// freed nodes and are only deleted (the address sanitizer sees any touch of them).
TEST_F(SyncTree, AChangeOfViewShowsItsRowsAndAClearForgetsEveryRow) {
    // Folder d holds 7 + 40 = 47 bytes on the left. In view 2 only the conflict is left, so d
    // shows 40 and e disappears because none of its children is shown. View 9 leaves the conflict
    // out and shows 7.
    KrSyncTreeNode* d = Folder(u"d");
    KrSyncTreeNode* copy = LeftFile(u"copy", 7, d);
    KrSyncTreeNode* conflict = LeftFile(u"conflict", 40, d);
    conflict->m_data.m_action = CONFLICT;
    KrSyncTreeNode* e = Folder(u"e");
    LeftFile(u"other", 5, e);
    Analyzed();
    auto names = [&](HTREEITEM h) {
        std::string s;
        for (HTREEITEM c : Children(h))
            s += Utf8(CStringW(Tree().GetItemText(c).c_str())) + ",";
        return s;
    };
    auto everyRowForgotten = [&]() {
        // Asks the nodes, not the control: a handle left in a node would point to a deleted row at
        // the next update. It follows the node pointers, so it can be used only while this tree
        // exists.
        for (KrSyncTreeNode* n : {Root(), d, copy, conflict, e, e->m_pFirstChild})
            if (RowOf(n) != nullptr)
                return false;
        return true;
    };
    const struct {
        int mode;
        const char* top;
        const char* inD;
        const char* dLeftSize;
    } cases[] = {
        {0, "d,e,", "copy,conflict,", "47"}, {2, "d,", "conflict,", "40"},
        {1, "d,e,", "copy,conflict,", "47"}, {2, "d,", "conflict,", "40"},
        {9, "d,e,", "copy,", "7"},
    };
    // The modes go from wide to narrow and back, so a sum or a row kept from the previous view
    // would show up in the next case.
    for (const auto& c : cases) {
        m_pJob->nViewMode = c.mode;
        m_view->FillTree();
        HTREEITEM hRoot = RowOf(Root());
        ASSERT_NE(nullptr, hRoot) << "mode " << c.mode;
        EXPECT_EQ(names(hRoot), c.top) << "mode " << c.mode;
        ASSERT_NE(nullptr, RowOf(d)) << "mode " << c.mode;
        EXPECT_EQ(names(RowOf(d)), c.inD) << "mode " << c.mode;
        const std::string size = Cell(RowOf(d), KR_STC_LSIZE);
        EXPECT_EQ(size.substr(0, size.find('|')), G(std::stoll(c.dLeftSize))) << "mode " << c.mode;
    }
    m_view->ClearTree();
    EXPECT_TRUE(everyRowForgotten());
    EXPECT_EQ(Tree().GetRootItem(), nullptr);

    m_pJob->nViewMode = 0;
    m_view->FillTree();
    // Frees the nodes while their rows are still in the control. ClearTree has to remove those
    // rows without following their item data. From here on d, copy, conflict and e dangle, and
    // Root() is the new tree's root.
    m_pJob->ResetSyncTree();
    m_view->ClearTree();
    EXPECT_EQ(Tree().GetRootItem(), nullptr);
    EXPECT_EQ(RowOf(Root()), nullptr);
    EXPECT_TRUE(Asserts().empty());
}

TEST_F(SyncTree, StoredColumnWidthTexts) {
    struct Case {
        const char16_t* stored;
        std::vector<int> widths;
        const char16_t* after;
    } cases[] = {
        {u"50,abc,,3000,9", {50, 80, 150, 60, 9, 60, 80, 150, 100}, u"50,abc,,3000,9"},
        {u"8,2048,7,2049", {8, 2048, 150, 60, 26, 60, 80, 150, 100}, u"8,2048,7,2049"},
        {u"", {300, 80, 150, 60, 26, 60, 80, 150, 100}, u"300,80,150,60,26,60,80,150,100"},
        {u"310,90,160,70,30,70,90,160,110,55",
         {310, 90, 160, 70, 30, 70, 90, 160, 110},
         u"310,90,160,70,30,70,90,160,110,55"},
    };
    for (const Case& c : cases) {
        // Back to the defaults before each case, because a skipped entry keeps the column's
        // present width and would otherwise show that of the case before.
        for (int i = 0; i < KR_STC_COUNT; ++i) {
            HDITEMW hdi{};
            hdi.mask = HDI_WIDTH;
            hdi.cxy = kDefaultWidths[i];
            m_view->m_treeList.GetHeaderCtrl().SetItem(i, &hdi);
        }
        WriteString(kSyncTreeRegKey, kSyncTreeColumnWidthsValue, c.stored);
        m_view->RestoreColumnWidths();
        EXPECT_EQ(Widths(), c.widths) << Utf8(CStringW(c.stored));
        EXPECT_EQ(Utf8(StoredWidths()), Utf8(CStringW(c.after))) << "an empty text is written anew";
    }
    // A width above 2048 is written as 100.
    HDITEMW hdi{};
    hdi.mask = HDI_WIDTH;
    hdi.cxy = 3000;
    m_view->m_treeList.GetHeaderCtrl().SetItem(2, &hdi);
    // The other eight columns still have the widths of the last case above, so just the third
    // number differs from that text.
    m_view->SaveColumnWidths();
    EXPECT_EQ(Utf8(StoredWidths()), "310,90,100,70,30,70,90,160,110");
}

TEST_F(SyncTree, WithoutTheSharedValueTheCurrentJobsOlderWidthsAreAppliedAndSaved) {
    // The older place is a key per job name, so the last part has to match the job that SetUp
    // creates. The two numbers set the first two columns, the other seven keep their defaults, and
    // all nine are then saved under the shared value.
    WriteString(CStringW(kSyncTreeRegKey) + u"\\Jobs\\Tree Job", u"columns", u"222,33");
    m_view->RestoreColumnWidths();
    EXPECT_EQ(Widths(), (std::vector<int>{222, 33, 150, 60, 26, 60, 80, 150, 100}));
    EXPECT_EQ(Utf8(StoredWidths()), "222,33,150,60,26,60,80,150,100");
}

TEST_F(SyncTree, TheSelectedPathIsRememberedAndSelectedAgain) {
    KrSyncTreeNode* a = Folder(u"Alpha");
    KrSyncTreeNode* b = Folder(u"beta", a);
    KrSyncTreeNode* file = LeftFile(u"Note.txt", 4, b);
    KrSyncTreeNode* other = LeftFile(u"other.txt", 4, a);
    Analyzed();
    m_view->FillTree();
    // SelectItem makes the control send its change notification through the parent window to the
    // view, which is the way a user's click takes. A file's path ends in its name, a folder's in a
    // slash, and the root's name is not part of it.
    Tree().SelectItem(RowOf(file));
    EXPECT_EQ(Utf8(m_view->m_sSelectedPath), "Alpha/beta/Note.txt");
    Tree().SelectItem(RowOf(b));
    EXPECT_EQ(Utf8(m_view->m_sSelectedPath), "Alpha/beta/");

    // While the job runs a selection is not remembered.
    m_pJob->m_run_state = RUN_state_analyze_running;
    Tree().SelectItem(RowOf(other));
    EXPECT_EQ(Utf8(m_view->m_sSelectedPath), "Alpha/beta/");
    Analyzed();

    // After a refill the path is found again, letter case aside, and selecting it by the view does
    // not change the remembered path.
    m_view->FillTree();
    // Closed so that SelectPath has to reach a file inside a collapsed folder.
    Tree().Expand(RowOf(a), TVE_COLLAPSE);
    m_view->m_sSelectedPath = u"alpha/BETA/note.txt";
    EXPECT_TRUE(m_view->SelectPath(m_view->m_sSelectedPath));
    EXPECT_EQ(Tree().GetSelectedItem(), RowOf(file));
    // The mixed-case text is still there, so the notification sent during the selection did not
    // overwrite it; the nodes' own spelling would have given "Alpha/beta/Note.txt".
    EXPECT_EQ(Utf8(m_view->m_sSelectedPath), "alpha/BETA/note.txt");
    EXPECT_FALSE(m_view->m_bSuppressSelChange);
}

TEST_F(SyncTree, TheDirectionColumnsAnswerTheirTipsOnly) {
    struct Case {
        int column;
        bool fromTree;
        const char* tip;
    } cases[] = {{KR_STC_LDIR, true, "Right to Left"},
                 {KR_STC_CENTER, true, "Do Not Copy"},
                 {KR_STC_RDIR, true, "Left to Right"},
                 {KR_STC_ITEM, true, ""},
                 {KR_STC_STATUS, true, ""},
                 {KR_STC_LDIR, false, ""}};
    for (const Case& c : cases) {
        // A fresh zeroed structure for each case, so an empty text means that the view gave no tip
        // and not that an earlier one was left over. The column travels in idFrom.
        NMTTDISPINFOW di{};
        di.hdr.hwndFrom = c.fromTree ? m_view->m_hWndTreeList : m_parent.m_hWnd;
        di.hdr.idFrom = static_cast<UINT_PTR>(c.column);
        di.hdr.code = TTN_GETDISPINFOW;
        m_view->OnGetColumnTip(&di.hdr);
        EXPECT_EQ(Utf8(CStringW(di.szText)), c.tip) << c.column << " " << c.fromTree;
    }
}

// The analysis of two real folders: the rows are the items the engine found, with their sizes,
// times and directions.
TEST_F(SyncTree, AnAnalysisOfTwoFoldersFillsTheirItems) {
    const std::string left = m_profile.Path("left"), right = m_profile.Path("right");
    std::filesystem::create_directories(left + "/sub");
    std::filesystem::create_directories(right + "/sub");
    // Same content and same time on both sides, so this file adds nothing to either direction and
    // each of the root's counts stays at 1.
    WriteAtT1(left + "/sub/same.txt", "same");
    WriteAtT1(right + "/sub/same.txt", "same");
    WriteAtT1(left + "/new-left.txt", "12345");
    WriteAtT1(right + "/new-right.bin", "1234567");
    ASSERT_NO_FATAL_FAILURE(AnalyzeFolders());
    m_view->FillTree();
    // Looked up by name, so the test does not depend on the order of the rows.
    std::map<std::string, HTREEITEM> byName;
    for (HTREEITEM h : Children(Tree().GetRootItem()))
        byName[Utf8(CStringW(Tree().GetItemText(h).c_str()))] = h;
    std::string names;
    for (const auto& [name, h] : byName)
        names += name + " ";
    // Must be fatal and come before the lookups below: operator[] on a missing name would insert a
    // null handle and the cells would be read from that.
    ASSERT_TRUE(byName.count("sub") && byName.count("new-left.txt") && byName.count("new-right.bin"))
        << names;
    const std::string t1 = Time(kT1);
    EXPECT_EQ(Cell(byName["new-left.txt"], KR_STC_LSIZE), "5|R||text|ltint");
    EXPECT_EQ(Cell(byName["new-left.txt"], KR_STC_LDATE), t1 + "|R||text|ltint");
    EXPECT_EQ(Cell(byName["new-left.txt"], KR_STC_RSIZE), "(not present)|R||grey|rtint");
    EXPECT_EQ(Cell(byName["new-right.bin"], KR_STC_RSIZE), "7|R||text|rtint");
    EXPECT_EQ(Cell(byName["new-right.bin"], KR_STC_LDATE), "(not present)|R||grey|ltint");
    EXPECT_EQ(Cell(byName["sub"], KR_STC_LDATE), "(folder)|R|b|text|ltint");
    HTREEITEM root = Tree().GetRootItem();
    // The first two characters are the whole count and its separator, so 10 would not pass as 1,
    // and the image number is left out of the comparison.
    EXPECT_EQ(Cell(root, KR_STC_LDIR).substr(0, 2), "1|") << "one item goes to the left";
    EXPECT_EQ(Cell(root, KR_STC_RDIR).substr(0, 2), "1|") << "one item goes to the right";
    EXPECT_EQ(Cell(root, KR_STC_STATUS), "  All Files|L|b|text|face");
    for (const auto& [name, h] : byName) {
        // Checks the link both ways: the row's item data gives the node, and the node gives back
        // the same row.
        auto* node = reinterpret_cast<KrSyncTreeNode*>(Tree().GetItemData(h));
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(RowOf(node), h) << name;
    }
}

// A decision taken again that compares file bodies connects the job's two folders for it, as a
// run does; when a folder cannot be connected the log says why, and the decision is taken without
// the bodies.
TEST_F(SyncTree, ARedecisionThatComparesBodiesConnectsTheFolders) {
    const std::string left = m_profile.Path("left"), right = m_profile.Path("right");
    std::filesystem::create_directories(left);
    std::filesystem::create_directories(right);
    // Same length and same time but different bytes: only a comparison of the bodies can tell the
    // two files apart.
    WriteAtT1(left + "/twin.txt", "aaaa");
    WriteAtT1(right + "/twin.txt", "bbbb");
    ASSERT_NO_FATAL_FAILURE(AnalyzeFolders());
    KrSyncTreeNode* twin = KrSyncTreeFindChild(Root(), u"twin.txt");
    ASSERT_NE(nullptr, twin);
    // Equal sizes and times look alike: nothing to copy, only the state to record.
    const BYTE looked = KrChosenAction(twin);
    ASSERT_TRUE(looked == NO_COPY || looked == UPD_STATE_MERGE_GENS) << int(looked);
    m_view->FillTree();
    auto pendingLog = [&]() {
        // Log text may have been handed to the view already or may still be waiting in
        // m_sPendingLog, so both are joined. The pending part is guarded by this lock, which is
        // held until the result has been built.
        CNerLockGuard hold(&m_view->m_csLog);
        return m_pLogged->m_log + Utf8(m_view->m_sPendingLog);
    };
    m_pLogged->m_log.clear();

    // Switched on after the analysis, which has therefore judged by size and time alone. The
    // re-decision is the first step that needs the file bodies, and so the folders connected.
    m_pJob->m_bCompareBodies = true;
    CJobFilters filters;
    RedecideAndRefresh(twin, *m_pJob, filters, *m_view);
    EXPECT_EQ(KrChosenAction(twin), CONFLICT) << "the bodies differ, and no state says which changed";
    EXPECT_EQ(pendingLog().find("not connected"), std::string::npos) << pendingLog();
    EXPECT_EQ(pendingLog().find("Cannot connect the folders"), std::string::npos) << pendingLog();

    // The right folder is gone: the decision stays without the bodies, and the log says so.
    std::filesystem::rename(right, right + "-gone");
    // The first re-decision left a conflict in the node. Putting the analysis's action back lets
    // the second one start from the same point, now with one folder out of reach.
    twin->m_data.m_action = looked;
    RedecideAndRefresh(twin, *m_pJob, filters, *m_view);
    // Put back before the checks, so the folders are in place again however those turn out.
    std::filesystem::rename(right + "-gone", right);
    EXPECT_NE(pendingLog().find("Cannot connect the folders to decide again, so file bodies and checksums "
                                "were not compared: "),
              std::string::npos)
        << pendingLog();
    EXPECT_NE(pendingLog().find("Cannot compare File Bodies: a side is not connected"), std::string::npos)
        << pendingLog();
    EXPECT_EQ(KrChosenAction(twin), looked);
    m_pJob->m_bCompareBodies = false;
}

} // namespace
} // namespace NER::gui::test
