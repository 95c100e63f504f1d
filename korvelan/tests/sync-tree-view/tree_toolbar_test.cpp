// The tree toolbar, headless: what its buttons show (visible, enabled, label) for a job's view
// counts; which button a view mode selects; how a running sync's item changes lower the counts;
// that a view button sends its command to the main window only while enabled; the Filters and
// Directions buttons without and with a selected tree item; the "Other" menu's items; and the
// element dump of the whole toolbar against a tree the test builds with the toolkit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "korvelan/sync-tree-view/tip-pane.h"
#include "korvelan/sync-tree-view/tree-toolbar.h"
#include "korvelan/tests/sync-tree-view/selector_host.h"
#include "korvelan/tests/support/sync_view_host.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gdi_test_util.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-number.h"
#include "synclib/engine/sync-tree.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/gui/NerResourceModule.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUIClick.h"
#include "windows-gui/ui/NerUIThemeParts.h"

namespace korvelantest {
namespace {

using NER::KrSyncTreeNode;

// English digit grouping for the test, the program-wide number state put back afterwards.
class EnglishNumbers {
public:
    // The initializer list reads g_nDecimalDigits before the body touches any number state, so
    // m_saved holds the value from before this object. NerSetNumberLocale is handed the address of
    // m_locale, which is why the locale is a member and not a local of the constructor.
    EnglishNumbers() : m_saved(NER::g_nDecimalDigits) {
        m_locale.m_sThousandsSep = u",";
        // One character of value 3, so digits are grouped in threes and 9999 reads "9,999".
        m_locale.m_grouping = "\3";
        m_locale.m_sDecimalSep = u".";
        m_locale.m_nFractionDigits = 2;
        NER::NerSetNumberLocale(&m_locale);
        NER::KrGetDecimalDigitsLen();
    }
    // Null goes in first, so the number code is no longer pointed at m_locale when the member
    // dies, and then the saved digit count is put back.
    ~EnglishNumbers() {
        NER::NerSetNumberLocale(nullptr);
        NER::g_nDecimalDigits = m_saved;
    }
    // A copy would restore the global state a second time, at the end of its own life, so copying
    // is ruled out.
    EnglishNumbers(const EnglishNumbers&) = delete;
    EnglishNumbers& operator=(const EnglishNumbers&) = delete;

private:
    NER::NerNumberLocale m_locale;
    int32_t m_saved;
};

// The commands a main window received.
std::vector<std::pair<WPARAM, LPARAM>>& Commands() {
    // A window procedure gets no pointer to the fixture, so the list is a static shared by all
    // tests in the process. SetUp empties it, or commands of an earlier test would show up in a
    // later one.
    static std::vector<std::pair<WPARAM, LPARAM>> seen;
    return seen;
}

// Notes each WM_COMMAND and still lets the default procedure handle it like any other message.
LRESULT MainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COMMAND)
        Commands().push_back({w, l});
    return DefWindowProcW(h, m, w, l);
}

// Each test gets a toolbar of its own on the base fixture's selector and a job whose two sides are
// empty, so the view counts are whatever SetCounts writes. No window exists until HostInMainWindow
// is called; m_host and m_main stay null in the tests that only look at element state.
class TreeToolbar : public SelectorHostTest {
protected:
    // The base runs first because the toolbar is built on m_selector and the job comes from
    // MakeJob. A failed assertion here makes gtest skip the test body but still run TearDown,
    // which therefore copes with a null host and main window.
    void SetUp() override {
        SelectorHostTest::SetUp();
        Commands().clear();
        m_toolbar = new CTreeToolbarPane(m_selector);
        m_job = MakeJob("counts", {}, {});
        ASSERT_NE(nullptr, m_job);
    }
    // Taken down from the inside out: the child window, the messages still queued for it, the
    // reference taken by AddRef, then the main window. The toolbar reference is dropped before the
    // base fixture tears down, since the toolbar was built on that fixture's selector.
    void TearDown() override {
        if (m_host != nullptr) {
            // The window may already be gone; then there is only the reference to give back.
            if (::IsWindow(m_host->m_hWnd))
                ::DestroyWindow(m_host->m_hWnd);
            Pump();
            m_host->Release();
            m_host = nullptr;
        }
        // Destroying a parent destroys its children too, so the host is dealt with before this.
        if (m_main != nullptr)
            ::DestroyWindow(m_main);
        m_toolbar = nullptr;
        SelectorHostTest::TearDown();
    }

    // Writes all 25 counts by view mode. A shorter braced list leaves the remaining elements zero,
    // so SetCounts({7}) means seven items in All and none elsewhere. Only the job changes; the
    // toolbar shows the numbers after an UpdateCounts that takes them over.
    void SetCounts(const std::array<uint32_t, 25>& counts) {
        for (int i = 0; i < 25; ++i)
            m_job->m_views[i] = counts[i];
    }

    // The index is a KR_TTB_ position on the toolbar, not a view mode: mode 9 is the button at
    // KR_TTB_RIGHT.
    CTreeToolbarViewRadioBtn* Button(int index) { return m_toolbar->GetViewButton(index); }

    // The toolbar in a child window of a top-level main window, so its buttons find that.
    void HostInMainWindow() {
        // The class stays registered when a test ends. For a later test in the same process the
        // registration fails because the name exists, and CreateWindowExW works with the class
        // already there; the result of RegisterClassW is therefore not checked.
        WNDCLASSW wc{};
        wc.lpfnWndProc = &MainProc;
        wc.lpszClassName = u"TreeToolbarMain";
        ::RegisterClassW(&wc);
        m_main = ::CreateWindowExW(0, u"TreeToolbarMain", u"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                   900, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, m_main);
        // The AddRef that follows is the fixture's own hold on the host, and TearDown releases it.
        m_host = new CSyncViewHostWindow;
        m_host->AddRef();
        m_host->GetRootPane()->AddPage(m_toolbar);
        // The painting test uses a canvas of the same 880 by 150, so a change of size has to be
        // made in both places.
        RECT r{0, 0, 880, 150};
        ASSERT_NE(nullptr, m_host->Create(m_main, &r, u"toolbar", WS_CHILD | WS_VISIBLE));
        Settle();
    }

    // Holds the toolbar across hosting and unhosting; TearDown clears it explicitly because a
    // member would otherwise live on past the base's TearDown.
    CNerRefPtr<CTreeToolbarPane> m_toolbar;
    CSyncJobFromList* m_job = nullptr;
    HWND m_main = nullptr;
    CSyncViewHostWindow* m_host = nullptr;
    // Filled by the dump test alone, which destroys and releases these windows itself before its
    // local fixture tree goes.
    std::vector<CSyncViewHostWindow*> m_dumpHosts;
};

// ---- counts against what the buttons show ----

struct ButtonLook {
    bool visible;
    bool enabled;
    const char* label;
};

// Pins how counts turn into looks. In these cases Errors and Conflicts stay visible but go
// disabled at 0, while Changes, All and File To Sync stay enabled even at 0. The four direction
// buttons appear together: hidden when all four counts are 0, otherwise all shown, with those at 0
// disabled.
TEST_F(TreeToolbar, JobCountsDecideWhatEachButtonShows) {
    // Has to be a named local that lives to the end of the test, because labels such as "9,999"
    // and "1,234" depend on the grouping it sets.
    EnglishNumbers english;
    // Counts by view mode: 0 All, 1 Changes, 2 Conflicts, 3 Errors, 9 L to R, 10 R to L, 11 delete
    // on right, 12 delete on left, 22 File To Sync, the rest shown under "Other".
    struct Case {
        const char* what;
        // Indexed by view mode, while looks is indexed by button position, so the two lists don't
        // line up. In the second case counts[9] is 12345 and appears at looks[3] as "Right (12K)",
        // and counts[3] is 1 and appears at looks[0] as "Errors (1)".
        std::array<uint32_t, 25> counts;
        // Errors, Conflicts, Left, Right, Changes, Other, Delete on Left, Delete on Right, All,
        // File To Sync.
        std::array<ButtonLook, 10> looks;
    };
    // The second case straddles the change to the short form: 9999 is still written out as
    // "9,999", while 10000 becomes "10K", 12345 "12K" and 10000000 "10M".
    const Case cases[] = {
        {"only All",
         {7},
         {{{true, false, "Errors (0)"},
           {true, false, "Conflicts (0)"},
           {false, false, "Left (0)"},
           {false, false, "Right (0)"},
           {true, true, "Changes (0)"},
           {false, true, "Other"},
           {false, false, "Delete on Left (0)"},
           {false, false, "Delete on Right (0)"},
           {true, true, "All (7)"},
           {true, true, "File To Sync (0)"}}}},
        {"a sync's worth, big numbers in the short form",
         {10000000, 9999, 10000, 1, 0, 0, 0, 0, 0, 12345, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1234},
         {{{true, true, "Errors (1)"},
           {true, true, "Conflicts (10K)"},
           {true, false, "Left (0)"},
           {true, true, "Right (12K)"},
           {true, true, "Changes (9,999)"},
           {true, true, "Other"},
           {true, true, "Delete on Left (3)"},
           {true, false, "Delete on Right (0)"},
           {true, true, "All (10M)"},
           {true, true, "File To Sync (1,234)"}}}},
        {"only File To Sync among the other modes still shows Other",
         {5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5},
         {{{true, false, "Errors (0)"},
           {true, false, "Conflicts (0)"},
           {true, true, "Left (5)"},
           {true, false, "Right (0)"},
           {true, true, "Changes (5)"},
           {true, true, "Other"},
           {true, false, "Delete on Left (0)"},
           {true, false, "Delete on Right (0)"},
           {true, true, "All (5)"},
           {true, true, "File To Sync (5)"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetCounts(c.counts);
        // Forced, because the toolbar keeps a record for the job after the first case and an
        // unforced call would go on showing those numbers.
        m_toolbar->UpdateCounts(m_job, true);
        // Ten, not KR_TTB_COUNT: Clear Tree comes after these and has no count, so it has no entry
        // in looks.
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Button(i)->IsVisible(), c.looks[i].visible);
            EXPECT_EQ(Button(i)->IsEnabled(), c.looks[i].enabled);
            EXPECT_EQ(ViewUtf8(Button(i)->GetText()), c.looks[i].label);
        }
        // These three carry no count and have to be visible whatever the numbers are.
        EXPECT_TRUE(m_toolbar->GetClearTreeButton()->IsVisible());
        EXPECT_TRUE(m_toolbar->GetDirectionsButton()->IsVisible());
        EXPECT_TRUE(m_toolbar->GetFiltersButton()->IsVisible());
    }
}

// The toolbar labels its buttons from a record per job, not from the job directly. This is what
// lets a running sync lower the numbers in the record without the job's own counts overwriting
// them at each refresh.
TEST_F(TreeToolbar, CountsAreKeptUntilARecountIsForced) {
    SetCounts({4, 2, 0, 0, 0, 0, 0, 0, 0, 2});
    // There is no record for this job yet, so even the unforced call takes the job's numbers, here
    // 2 in mode 9.
    m_toolbar->UpdateCounts(m_job, false);
    EXPECT_EQ(ViewUtf8(Button(KR_TTB_RIGHT)->GetText()), "Right (2)");
    SetCounts({4, 1, 0, 0, 0, 0, 0, 0, 0, 1});
    m_toolbar->UpdateCounts(m_job, false);
    EXPECT_EQ(ViewUtf8(Button(KR_TTB_RIGHT)->GetText()), "Right (2)") << "the record, not the job";
    m_toolbar->UpdateCounts(m_job, true);
    EXPECT_EQ(ViewUtf8(Button(KR_TTB_RIGHT)->GetText()), "Right (1)");
}

// The "Other" button can carry the name of the mode last picked from its menu. An update keeps
// that name and exchanges the number in parentheses for the remembered mode's count: "Excluded
// (3)" with 4 items in mode 5 becomes "Excluded (4)".
TEST_F(TreeToolbar, OtherKeepsTheRememberedModesNameWithItsCurrentCount) {
    SetCounts({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    m_job->m_views[5] = 4; // Excluded
    m_toolbar->SetOtherLabel(u"Excluded (3)");
    m_toolbar->SetRememberedOtherMode(5);
    m_toolbar->UpdateCounts(m_job, true);
    EXPECT_TRUE(Button(KR_TTB_OTHER)->IsVisible());
    EXPECT_EQ(ViewUtf8(Button(KR_TTB_OTHER)->GetText()), "Excluded (4)");
    // The plain label stays plain.
    m_toolbar->SetOtherLabel(NER::CLocalizedString::LookupString(Button(KR_TTB_OTHER)->GetTextId()));
    // Mode 5 is still remembered with its 4 items, so it is the plain label alone that keeps a
    // number from being added.
    m_toolbar->UpdateCounts(m_job, true);
    EXPECT_EQ(ViewUtf8(Button(KR_TTB_OTHER)->GetText()), "Other");
}

// ---- the selected button ----

TEST_F(TreeToolbar, ViewModeSelectsItsButtonAndOtherTakesTheModesWithoutOne) {
    struct Case {
        int mode;
        int selected; // the one button selected
    };
    // The direction buttons are named for the side that is written to: mode 9, left to right,
    // selects Right, and mode 10 selects Left. Modes 4, 13 and 24 have no button of their own and
    // fall to Other.
    const Case cases[] = {
        {0, KR_TTB_ALL},
        {1, KR_TTB_CHANGES},
        {2, KR_TTB_CONFLICTS},
        {3, KR_TTB_ERRORS},
        {9, KR_TTB_RIGHT},
        {10, KR_TTB_LEFT},
        {11, KR_TTB_DELETE_ON_RIGHT},
        {12, KR_TTB_DELETE_ON_LEFT},
        {22, KR_TTB_FILES_TO_SYNC},
        {4, KR_TTB_OTHER},
        {13, KR_TTB_OTHER},
        {24, KR_TTB_OTHER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        m_toolbar->SelectViewMode(c.mode);
        // Runs over every button, Clear Tree included. The toolbar isn't reset between cases, so a
        // button left selected by the previous mode is caught here.
        for (int i = 0; i < KR_TTB_COUNT; ++i) {
            EXPECT_EQ(Button(i)->IsSelected(), i == c.selected) << i;
            // The selection is kept in two places, on the button and as the toggle state of its
            // inner pane, and both have to agree.
            EXPECT_EQ(NerUIThemedOf(Button(i)->GetInner())->IsToggled(), i == c.selected) << i;
        }
    }
}

// Checks the painted result and not just the flags. The selection goes from Changes to All between
// the two passes, so the second pass also proves that Changes loses its fill and edge again.
TEST_F(TreeToolbar, TheCheckedViewButtonIsSunkenOnAFillAndTheOthersStayFlat) {
    HostInMainWindow();
    // Seven items in All and no errors, so the Errors button is a disabled one that has to stay
    // flat in both passes.
    SetCounts({7});
    m_toolbar->UpdateCounts(m_job, true);
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        m_toolbar->SelectViewMode(mode);
        Settle();
        NER::gui::test::CanvasDc canvas(880, 150, 0x000000);
        NER::gui::CNerPaintRecorder rec;
        // Gives the device context a fixed name in the recorded list, so the calls can be searched
        // for as text.
        rec.Name(canvas.Dc(), "canvas");
        rec.Start();
        m_host->PaintTree(canvas.Dc());
        rec.Stop();
        const std::string list = rec.Text();
        for (int i : {KR_TTB_CHANGES, KR_TTB_ALL, KR_TTB_ERRORS}) {
            SCOPED_TRACE(i);
            // Mode 1 belongs to Changes and mode 0 to All; Errors is never the checked one here.
            const bool checked = i == (mode == 1 ? KR_TTB_CHANGES : KR_TTB_ALL);
            const CNerUIRect r = Button(i)->GetInner()->GetRect();
            // An empty rectangle would yield no filled pixels and let the flat check pass without
            // having looked at anything.
            ASSERT_GT(r.Width(), 4);
            // Counts the pixels of exactly the fill colour inside the button's rectangle; the
            // icon, the text and the edge lie over part of the fill.
            int filled = 0;
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x)
                    filled += canvas.Color(x, y) == NER::kKrCheckedViewFill;
            const char* sunken = "0x2, 0xB)";
            char edge[96];
            // Builds the beginning of the recorded DrawEdge call with this button's rectangle in
            // it, so an edge drawn around another button doesn't match.
            std::snprintf(edge, sizeof edge, "DrawEdge(canvas, {%d,%d,%d,%d}, %s", r.left, r.top, r.right,
                          r.bottom, sunken);
            if (checked) {
                // A third of the area is the lower bound, since the label and icon cover the rest
                // to a degree that depends on the font.
                EXPECT_GT(filled, r.Width() * r.Height() / 3) << "the fill shows around the label";
                EXPECT_NE(std::string::npos, list.find(edge)) << list;
            } else {
                EXPECT_EQ(filled, 0);
                EXPECT_EQ(std::string::npos, list.find(edge)) << list;
            }
        }
    }
}

// ---- a running sync's item changes ----

// A node of a sync's tree as the executor leaves it.
struct NodeSpec {
    BYTE status;
    BYTE marks;
    BYTE action;
    // USESYSTEM leaves the engine's action in force; another value overrides it.
    BYTE userAction;
    // Whether a copy is really a delete follows from these two: a left-to-right action with
    // nothing on the left deletes the item on the right.
    bool leftHas;
    bool rightHas;
    const char16_t* movePath;
};

// Builds a loose node, in no tree, with index 0 of m_cur for the left side and 1 for the right.
// The caller owns it and frees it with KrSyncTreeFreeNode.
KrSyncTreeNode* MakeNode(const NodeSpec& s) {
    auto* node = new KrSyncTreeNode(s.status);
    node->m_data.m_marks = s.marks;
    node->m_data.m_action = s.action;
    node->m_data.m_userAction = s.userAction;
    if (s.leftHas)
        node->m_data.m_cur[0].m_kind = NER::KR_SIDE_PRESENT | NER::KR_SIDE_FILE;
    if (s.rightHas)
        node->m_data.m_cur[1].m_kind = NER::KR_SIDE_PRESENT | NER::KR_SIDE_FILE;
    node->m_data.m_movePath.Set(s.movePath);
    return node;
}

// Hands finished nodes to the toolbar as a running sync's view would and reads the record
// afterwards. A failed node raises the errors; a node that is done and marked as changed lowers
// the files to sync and the counter of its action; others change nothing.
TEST_F(TreeToolbar, ItemsASyncReportsLowerTheirCountersOnce) {
    // Starting counts: changes 20, files to sync 20, errors 1, conflicts 5, L to R 6, R to L 6,
    // delete on right 4, delete on left 4.
    const std::array<uint32_t, 25> start = {30, 20, 5, 1, 0, 0, 0, 0, 0, 6, 6, 4,
                                            4,  0,  0, 0, 0, 0, 0, 0, 0, 0, 20};
    struct Case {
        const char* what;
        NodeSpec node;
        // Two reports of one node must have the effect of one, as a view may hand over the same
        // node repeatedly.
        int reports; // how often the view hands it over
        // errors, conflicts, L to R, R to L, delete on right, delete on left, files to sync
        std::array<int64_t, 7> after;
    };
    // The user's choice case shows why both actions are set. By the engine's left-to-right with an
    // empty left side it would be a delete on the right, taking that counter from 4 to 3. The user
    // chose right to left, so R to L goes from 6 to 5 instead. The decided conflict lowers two
    // counters, conflicts from 5 to 4 and R to L from 6 to 5, and the rename end lowers files to
    // sync from 20 to 18.
    const Case cases[] = {
        {"a failed copy adds one error and nothing else",
         {NER::KR_STATUS_FAILED, 0, NER::COPY_FILE_LTOR, NER::USESYSTEM, true, false, u""},
         1,
         {2, 5, 6, 6, 4, 4, 20}},
        {"the same failure reported twice counts once",
         {NER::KR_STATUS_FAILED, 0, NER::COPY_FILE_LTOR, NER::USESYSTEM, true, false, u""},
         2,
         {2, 5, 6, 6, 4, 4, 20}},
        {"a copy to the right done",
         {NER::KR_STATUS_DONE, NER::KR_MARK_CHANGED, NER::COPY_FILE_LTOR, NER::USESYSTEM, true, true, u""},
         2,
         {1, 5, 5, 6, 4, 4, 19}},
        {"a delete on the right done (no item on the left)",
         {NER::KR_STATUS_DONE, NER::KR_MARK_CHANGED, NER::COPY_FILE_LTOR, NER::USESYSTEM, false, true, u""},
         1,
         {1, 5, 6, 6, 3, 4, 19}},
        {"the user's choice counts, not the engine's",
         {NER::KR_STATUS_DONE, NER::KR_MARK_CHANGED, NER::COPY_FILE_LTOR, NER::COPY_FILE_RTOL, false, true,
          u""},
         1,
         {1, 5, 6, 5, 4, 4, 19}},
        {"one end of a rename takes two files to sync and no copy",
         {NER::KR_STATUS_DONE, NER::KR_MARK_CHANGED, NER::COPY_FILE_RTOL, NER::USESYSTEM, false, true,
          u"<old/name.txt"},
         1,
         {1, 5, 6, 6, 4, 4, 18}},
        {"a name case done",
         {NER::KR_STATUS_DONE, NER::KR_MARK_CHANGED, NER::COPY_NAME_CASE_RTOL, NER::USESYSTEM, true, true,
          u""},
         1,
         {1, 5, 6, 6, 4, 4, 19}},
        {"a decided conflict done lowers the conflicts too",
         {NER::KR_STATUS_DONE, NER::KR_MARK_CHANGED | NER::KR_MARK_SIDE_WINS, NER::CONFLICT,
          NER::COPY_FILE_RTOL, true, true, u""},
         1,
         {1, 4, 6, 5, 4, 4, 19}},
        {"done without the changed mark is left alone",
         {NER::KR_STATUS_DONE, 0, NER::COPY_FILE_LTOR, NER::USESYSTEM, true, true, u""},
         1,
         {1, 5, 6, 6, 4, 4, 20}},
        {"a node still running is left alone",
         {NER::KR_STATUS_RUNNING, NER::KR_MARK_CHANGED, NER::COPY_FILE_LTOR, NER::USESYSTEM, true, true, u""},
         1,
         {1, 5, 6, 6, 4, 4, 20}},
    };
    // Reports count only while the job is in this state; after a finished analysis, for one, they
    // are ignored.
    m_job->m_run_state = NER::RUN_state_sync_running;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetCounts(start);
        // The forced recount brings the record back to the starting numbers, so each case is
        // measured from the same point and not from what the one before left.
        m_toolbar->UpdateCounts(m_job, true);
        KrSyncTreeNode* node = MakeNode(c.node);
        for (int i = 0; i < c.reports; ++i)
            m_toolbar->OnItemProcessed(m_job, node);
        // The record is read directly because OnItemProcessed doesn't touch the button labels.
        const NER::KrJobCounters* rec = m_toolbar->FindCounters(m_job);
        ASSERT_NE(nullptr, rec);
        // Signed 64-bit values in the same order as Case::after; a changed order in one list needs
        // the same change in the other.
        const std::array<int64_t, 7> got = {rec->m_nErrors,     rec->m_nConflicts, rec->m_nLtoR,
                                            rec->m_nRtoL,       rec->m_nDelRight,  rec->m_nDelLeft,
                                            rec->m_nFilesToSync};
        EXPECT_EQ(got, c.after);
        EXPECT_EQ(rec->m_nChanges, 20) << "changes are not lowered";
        // The node belongs to no tree, so the test frees it, after the last report that uses it.
        NER::KrSyncTreeFreeNode(node);
    }
}

// Follows one node through the states. The record starts at 5 for left to right, stays at 5
// outside a sync, drops to 4 during one, and the label reads "Right (5)" until an update writes
// the 4.
TEST_F(TreeToolbar, ItemChangesOutsideASyncAndTheLabelsWaitForTheNextUpdate) {
    SetCounts({10, 5, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
    m_toolbar->UpdateCounts(m_job, true);
    KrSyncTreeNode* node = MakeNode(
        {NER::KR_STATUS_DONE, NER::KR_MARK_CHANGED, NER::COPY_FILE_LTOR, NER::USESYSTEM, true, false, u""});
    m_job->m_run_state = NER::RUN_state_analyze_done;
    // A report ignored for the job's state must not mark the node as counted, or the same node
    // would have no effect in the sync below.
    m_toolbar->OnItemProcessed(m_job, node);
    EXPECT_EQ(m_toolbar->FindCounters(m_job)->m_nLtoR, 5) << "only a running sync counts";

    m_job->m_run_state = NER::RUN_state_sync_running;
    m_toolbar->OnItemProcessed(m_job, node);
    EXPECT_EQ(m_toolbar->FindCounters(m_job)->m_nLtoR, 4);
    EXPECT_EQ(ViewUtf8(Button(KR_TTB_RIGHT)->GetText()), "Right (5)") << "no refresh of its own";
    // Unforced on purpose: the job itself still says 5, and a forced call would bring that back in
    // place of the record's 4.
    m_toolbar->UpdateCounts(m_job, false);
    EXPECT_EQ(ViewUtf8(Button(KR_TTB_RIGHT)->GetText()), "Right (4)");
    EXPECT_EQ(ViewUtf8(Button(KR_TTB_FILES_TO_SYNC)->GetText()), "File To Sync (4)");
    // A forced recount forgets the node: the job's own numbers again, and the node counts anew.
    m_toolbar->UpdateCounts(m_job, true);
    // The record is at 5 again after the recount, so a result of 4 shows that the node was counted
    // a second time.
    m_toolbar->OnItemProcessed(m_job, node);
    EXPECT_EQ(m_toolbar->FindCounters(m_job)->m_nLtoR, 4);
    NER::KrSyncTreeFreeNode(node);
}

// ---- clicks ----

TEST_F(TreeToolbar, ViewButtonSendsItsCommandToTheMainWindowOnlyWhileEnabled) {
    HostInMainWindow();
    // Three items in Changes and in mode 9, none in mode 10, which makes Right enabled and Left
    // disabled.
    SetCounts({3, 3, 0, 0, 0, 0, 0, 0, 0, 3});
    m_toolbar->UpdateCounts(m_job, true);
    // Both states are made sure of first, so that a missing command for Left can only be put down
    // to its being disabled.
    ASSERT_TRUE(Button(KR_TTB_RIGHT)->IsEnabled());
    ASSERT_FALSE(Button(KR_TTB_LEFT)->IsEnabled());
    // The click is raised on the inner pane, the one that takes clicks, and not on the button
    // around it. Left is clicked between two enabled buttons, so a command from it would show up
    // in the middle of the list.
    NER::NerUIRaiseClick(Button(KR_TTB_RIGHT)->GetInner());
    NER::NerUIRaiseClick(Button(KR_TTB_LEFT)->GetInner());
    NER::NerUIRaiseClick(Button(KR_TTB_CHANGES)->GetInner());
    NER::NerUIRaiseClick(m_toolbar->GetClearTreeButton()->GetInner());
    // In click order Right, Changes and Clear Tree, with nothing for Left. The test runs no
    // messages between the clicks and this check, so the commands have to reach the window during
    // the click itself.
    const std::vector<std::pair<WPARAM, LPARAM>> expected = {{1256, 0}, {1254, 0}, {906, 0}};
    EXPECT_EQ(Commands(), expected);
}

// The buttons as a screen reader finds them through the host window's object: each one object,
// a push button named by the text it shows, and its action clicks it.
TEST_F(TreeToolbar, AReaderFindsEveryButtonAsAPushButtonNamedByItsTextAndPressesIt) {
    EnglishNumbers english;
    HostInMainWindow();
    SetCounts({3, 3, 2, 1, 0, 0, 0, 0, 0, 3});
    m_toolbar->UpdateCounts(m_job, true);
    Settle();
    // A positive result is a token for the object, not a pointer. ObjectFromLresult turns it into
    // an interface and needs the same wParam, 0, that was sent here.
    LRESULT token = ::SendMessageW(m_host->m_hWnd, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT));
    ASSERT_GT(token, 0);
    IAccessible* root = nullptr;
    ASSERT_EQ(S_OK, ObjectFromLresult(token, IID_IAccessible, 0, reinterpret_cast<void**>(&root)));
    LONG count = 0;
    ASSERT_EQ(S_OK, root->get_accChildCount(&count));
    std::vector<std::string> buttons;
    IAccessible* right = nullptr;
    // Child ids start at 1, because 0 is CHILDID_SELF, so the loop includes count.
    for (LONG i = 1; i <= count; ++i) {
        VARIANT id;
        id.vt = VT_I4;
        id.lVal = i;
        IDispatch* d = nullptr;
        // S_OK is demanded since a child that is no object of its own is answered with S_FALSE and
        // a null pointer.
        ASSERT_EQ(S_OK, root->get_accChild(id, &d));
        IAccessible* c = nullptr;
        d->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&c));
        // QueryInterface gave c a reference of its own, so the IDispatch one can go at once.
        d->Release();
        ASSERT_NE(nullptr, c);
        VARIANT self;
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        VARIANT role;
        ASSERT_EQ(S_OK, c->get_accRole(self, &role));
        BSTR name = nullptr;
        std::string text;
        if (c->get_accName(self, &name) == S_OK)
            text = ViewUtf8(CStringW(name));
        // SysFreeString accepts null, so an element without a name needs no branch; its text just
        // stays empty.
        SysFreeString(name);
        // Objects with another role, such as the check box, are passed over.
        if (role.vt == VT_I4 && role.lVal == ROLE_SYSTEM_PUSHBUTTON)
            buttons.push_back(text);
        // This one reference is kept for the press at the end and released there; the others are
        // given back in each round.
        if (text == "Right (3)")
            right = c;
        else
            c->Release();
    }
    root->Release();
    const std::vector<std::string> expected = {
        "Errors (1)",         "Conflicts (2)",       "Left (0)", "Right (3)",        "Changes (3)", "Other",
        "Delete on Left (0)", "Delete on Right (0)", "All (3)",  "File To Sync (0)", "Directions",  "Filters",
        "Clear Tree"};
    // The reading order isn't part of the check. Both lists are sorted because set_difference
    // requires it, and just the names that are missing fail the test; further push buttons are
    // allowed.
    std::vector<std::string> shown = buttons;
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> want = expected;
    std::sort(want.begin(), want.end());
    std::vector<std::string> missing;
    std::set_difference(want.begin(), want.end(), shown.begin(), shown.end(), std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << "not read: " << ::testing::PrintToString(missing)
                                 << "; read: " << ::testing::PrintToString(buttons);
    ASSERT_NE(nullptr, right);
    VARIANT self;
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    EXPECT_EQ(S_OK, right->accDoDefaultAction(self));
    right->Release();
    // Lets queued messages run before the commands are read, in case the action doesn't click
    // within the call.
    Settle();
    const std::vector<std::pair<WPARAM, LPARAM>> pressed = {{1256, 0}};
    EXPECT_EQ(Commands(), pressed);
}

// The box a click opened: its text, then closed; or the menu it opened, ended.
std::string g_boxText;
// The hook procedure has no parameter for a context, so it reports through globals, which
// ClickAndTakeBox resets before each click.
bool g_boxSeen = false;
bool g_menuSeen = false;
// Called by the message loops of dialogs and menus while the click that opened them hasn't
// returned yet. It is the one place where the test can act during that time, so it reads the box
// and closes whatever is open; otherwise the click would never come back.
LRESULT AnswerBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_MENU) {
        // Noted before the menu is ended, since the menu's end is what lets the click return to
        // the caller.
        g_menuSeen = true;
        EndMenu();
    }
    // Null while no message box is recorded as shown; the branch below then waits for a later
    // message.
    NER::CNerMsgBoxDlg* shown = NER::KrGetShownMsgBox();
    // Messages can still arrive after EndDialog, and the flag keeps the box from being read and
    // ended a second time.
    if (code == MSGF_DIALOGBOX && shown != nullptr && !g_boxSeen) {
        g_boxSeen = true;
        // The text is copied out while the box still exists; it is gone once the click returns.
        g_boxText = ViewUtf8(shown->GetMessageElement()->GetText());
        EndDialog(shown->m_hWnd, IDOK);
    }
    // Keeps the dialog's loop supplied with messages, so this procedure is called again if the box
    // wasn't ready this time. WM_NULL has no effect of its own.
    if (code == MSGF_DIALOGBOX)
        PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// What a click on a toolbar button opened: the box's text ("" when none showed).
std::string ClickAndTakeBox(CNerUIElementBase* button) {
    // The results of the previous click are wiped, or an old box text could pass for the answer to
    // this one.
    g_boxText.clear();
    g_boxSeen = false;
    g_menuSeen = false;
    // Installed for this thread alone, which is why no module handle is needed.
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &AnswerBox, nullptr, ::NerPlatformThreadId());
    EXPECT_NE(nullptr, hook);
    // Queued ahead of the click so that the loop of the box or menu finds a message at once and
    // calls the hook. With an empty queue it could wait without end.
    PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    // Returns after the hook has closed the box or the menu, if one opened.
    NER::NerUIRaiseClick(button);
    UnhookWindowsHookEx(hook);
    // Whether a menu opened is left in g_menuSeen for the caller, and stays valid until the next
    // call.
    return g_boxSeen ? g_boxText : std::string();
}

// The test's own toolbar has no view with a selected item behind it, so each menu button answers
// with a text that explains its use.
TEST_F(TreeToolbar, MenuButtonsWithoutASelectedItemExplainThemselvesAndShowNoMenu) {
    struct Case {
        const char* what;
        CNerUIElementBase* button;
        const char* explanation;
    };
    const Case cases[] = {
        {"Filters", m_toolbar->GetFiltersButton(),
         "After you select any Folder or File in Sync Tree by clicking it, you will be able to change "
         "Filters "
         "for this Folder or File by selecting filtering action from this menu"},
        {"Directions", m_toolbar->GetDirectionsButton(),
         "After you select any Folder or File in Sync Tree by clicking it, you will be able to change "
         "Direction "
         "of sync for this Folder or File by selecting it from this menu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClickAndTakeBox(c.button), c.explanation);
        // Looked at after the click, as ClickAndTakeBox clears the flag at its start.
        EXPECT_FALSE(g_menuSeen);
    }
}

// ---- the selector's own toolbar, over a view of the job ----

class TreeToolbarInSelector : public TreeToolbar {
protected:
    // ShowSelector gives the selector a toolbar and a view of the job. The tests below use that
    // toolbar through m_selector->GetToolbar(), not the base class's m_toolbar, which isn't
    // connected to this view.
    void SetUp() override {
        TreeToolbar::SetUp();
        ShowSelector(m_job);
        ASSERT_NE(nullptr, m_selector->GetToolbar());
    }
};

// The counterpart of the test without a selection: the flag in the current view decides between
// menu and explanation, and it is asked at each click, so clearing it brings the box back.
TEST_F(TreeToolbarInSelector, MenuButtonsWithASelectedItemShowAMenuAndNoBox) {
    CTreeToolbarPane* toolbar = m_selector->GetToolbar();
    // What the tree's selection change leaves in the view.
    m_selView->m_bHasSelection = true;
    for (CNerUIElementBase* button : {static_cast<CNerUIElementBase*>(toolbar->GetFiltersButton()),
                                      static_cast<CNerUIElementBase*>(toolbar->GetDirectionsButton())}) {
        // An empty text means that no box was seen; the menu that opened instead was ended by the
        // hook.
        EXPECT_EQ(ClickAndTakeBox(button), "");
        EXPECT_TRUE(g_menuSeen);
    }
    // And without the selection the explanation is back.
    m_selView->m_bHasSelection = false;
    EXPECT_NE(ClickAndTakeBox(toolbar->GetFiltersButton()), "");
    EXPECT_FALSE(g_menuSeen);
}

// The check box has to act on the view that is current in the selector, so the test reads the
// view's flag and not the box.
TEST_F(TreeToolbarInSelector, ScrollToCurrentWritesTheCurrentViewsFollowFlag) {
    CTreeToolbarPane* toolbar = m_selector->GetToolbar();
    toolbar->ShowScrollToCurrent(true, false);
    CNerUICheckBox* box = toolbar->GetScrollCheckBox();
    ASSERT_TRUE(box->IsVisible());
    // Set to on, off and on again, so no starting value of the flag can make all three rounds
    // pass.
    for (bool on : {true, false, true}) {
        // The tick is set before the raised click, whose handler carries the box's state over to
        // the view.
        box->SetCheck(on);
        NER::NerUIRaiseClick(box);
        EXPECT_EQ(m_selView->m_bFollowCurrent.load(), on);
    }
    // The first argument is the visibility and the second the tick, and they are independent: a
    // hidden box still takes its tick.
    toolbar->ShowScrollToCurrent(false, true);
    EXPECT_FALSE(box->IsVisible());
    EXPECT_TRUE(box->IsChecked());
}

// ---- the "Other" menu ----

struct MenuItem {
    UINT id;
    std::string text;
    bool disabled;
    // Lets EXPECT_EQ compare whole vectors of items, in order.
    bool operator==(const MenuItem&) const = default;
    // gtest finds this by argument lookup and prints failed items in readable form instead of as
    // raw bytes.
    friend void PrintTo(const MenuItem& m, std::ostream* os) {
        *os << "{" << m.id << ", \"" << m.text << "\", " << (m.disabled ? "disabled" : "enabled") << "}";
    }
};

// Goes by position and not by id, so the order of the menu is part of what is compared.
std::vector<MenuItem> ItemsOf(HMENU menu) {
    std::vector<MenuItem> items;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        // Zeroed, so an item without text reads as an empty string; a text of 200 characters or
        // more would be cut.
        char16_t buf[200] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), buf, 200, MF_BYPOSITION);
        const UINT state = ::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        // Either flag counts as disabled, since a menu item can carry one without the other.
        items.push_back(
            {::GetMenuItemID(menu, i), ViewUtf8(CStringW(buf)), (state & (MF_GRAYED | MF_DISABLED)) != 0});
    }
    return items;
}

// Reads the menu back after KrAppendViewModeItems has filled it. Modes with a count of 0 get no
// line: in the second case Conflicts, mode 2, is missing between Changes and Errors.
TEST_F(TreeToolbar, OtherMenuListsTheModesWithItemsAndTheirCounts) {
    EnglishNumbers english;
    struct Case {
        const char* what;
        std::array<uint32_t, 25> counts;
        std::vector<MenuItem> items;
    };
    // The command ids don't follow the mode by a fixed offset: mode 0 has 1252, mode 1 has 1254
    // and mode 3 has 1266. With no counts at all, the menu gets a single disabled line with id 0.
    // In a text, the part after the tab is the accelerator column.
    const Case cases[] = {
        {"no results", {}, {{0, "(Tree Views appear here after Analyze)", true}}},
        {"modes in their order, with accelerators and short counts",
         {12345, 3, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10000000},
         {{1252, "All (12K)", false},
          {1254, "Changes (3)\tAlt+G", false},
          {1266, "Errors (1)\tAlt+E", false},
          {1267, "Excluded (2)", false},
          {1279, "File To Sync (10M)", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HMENU menu = ::CreatePopupMenu();
        // Expected to be true in the empty case as well, where the explaining line is what was
        // appended.
        ASSERT_TRUE(NER::KrAppendViewModeItems(menu, c.counts.data()));
        EXPECT_EQ(ItemsOf(menu), c.items);
        ::DestroyMenu(menu);
    }
}

// ---- the element dump ----

struct NoClick {
    // Does nothing; it is there so that the clickable elements of the fixture have a handler as
    // the toolbar's do.
    bool On() { return true; }
};

// The toolbar's tree, built from its layout with the toolkit's builder, in the looks given.
struct FixtureToolbar {
    // Holds the whole tree. The plain pointers below point into it and are good only as long as it
    // is.
    CNerRefPtr<CNerUITablePane> root;
    std::vector<CNerUITablePane*> buttons; // the flow's ten, then Clear Tree
    // wrappers[i] is the clickable pane inside buttons[i], so both lists must grow in step; DumpOf
    // walks them with one index.
    std::vector<CNerUITablePaneBase*> wrappers;
    std::vector<CNerUITablePaneBase*> menuButtons;
    CNerUIFlowPane* flow = nullptr;
    // Its address is given to the click handlers, so the fixture must not be moved or copied while
    // the tree is in use.
    NoClick noClick;

    static CNerUIPicture* Arrow() {
        auto* arrow = new CNerUIPicture();
        arrow->SetPartKind(NerUIPartKind::SplitButtonDropDown);
        return arrow;
    }
    // Gives a content table the look and behaviour of a toolbar button. Each property set here
    // takes part in the dump comparison, so a change to the toolbar's buttons has to be repeated
    // here.
    CNerUITablePaneBase* Wrap(CNerUITablePane* inner) {
        auto* w = new CNerUITablePaneBase(inner);
        w->SetPartKind(NerUIPartKind::ToolbarButton);
        w->SetHotTracking(true);
        w->SetPressTracking(true);
        w->SetProperty(NerUIProp::Focusable, false);
        w->SetProperty(NerUIProp::AccRole, static_cast<int32_t>(ROLE_SYSTEM_PUSHBUTTON));
        w->OnClick(&noClick, &NoClick::On);
        return w;
    }
    static CNerUIText* Label(const char16_t* text) {
        auto* t = new CNerUIText(text);
        t->SetProperty(NerUIProp::Multiline, false);
        t->SetProperty(NerUIProp::WordWrap, false);
        return t;
    }

    // The parameter is a KR_TTB_ index, the button to be drawn as checked.
    explicit FixtureToolbar(int selected) {
        // In the order of the KR_TTB_ constants, since the code below addresses buttons by them.
        // Icon 0 means no picture, as on Other, which has the drop-down arrow instead.
        const struct {
            int icon;
            const char16_t* label;
            bool arrow;
        } kButtons[] = {{163, u"Errors (0)", false},
                        {223, u"Conflicts (0)", false},
                        {202, u"Left (0)", false},
                        {255, u"Right (0)", false},
                        {130, u"Changes (0)", false},
                        {0, u"Other", true},
                        {206, u"Delete on Left (0)", false},
                        {259, u"Delete on Right (0)", false},
                        {272, u"All (7)", false},
                        {130, u"File To Sync (0)", false},
                        {181, u"Clear Tree", false}};
        for (int i = 0; i < 11; ++i) {
            auto* inner = new CNerUITablePane();
            CNerUITableBuilder& b = inner->GetTableBuilder();
            if (kButtons[i].icon != 0)
                b.Add(new CKrMultiscaleIcon(kButtons[i].icon, std::vector<int>{16, 32}, 16))
                    .NoVerticalFill()
                    .SetCellPaddingAll(1);
            b.Add(Label(kButtons[i].label)).NoVerticalFill().SetCellPaddingLeft(3).SetCellPaddingRight(0);
            if (kButtons[i].arrow)
                b.Add(Arrow());
            b.Done();
            CNerUITablePaneBase* w = Wrap(inner);
            w->SetToggle(i == selected);
            // The checked one sunken on its fill, the others flat without one.
            w->SetPressedLook(i == selected);
            w->SetProperty(NerUIProp::BackgroundColor,
                           static_cast<int32_t>(i == selected ? RGB(0xCC, 0xE4, 0xF7) : kNerUIColorNone));
            // Two levels: visibility and enabling are set on this outer pane, while the click, the
            // toggle state and the fill are on the wrapper inside.
            auto* button = new CNerUITablePane();
            button->GetTableBuilder().Add(w).FillBoth().Done();
            buttons.push_back(button);
            wrappers.push_back(w);
        }
        // The looks of a job with only items in All: nothing to count on the direction buttons,
        // no other mode, no errors or conflicts.
        buttons[KR_TTB_ERRORS]->SetEnabled(false);
        // Disabled but left visible, as a count of 0 shows on Errors and Conflicts.
        buttons[KR_TTB_CONFLICTS]->SetEnabled(false);
        for (int i : {KR_TTB_RIGHT, KR_TTB_LEFT, KR_TTB_DELETE_ON_RIGHT, KR_TTB_DELETE_ON_LEFT})
            buttons[i]->SetVisible(false);
        // Hidden but still enabled, unlike the direction buttons, which are hidden and disabled.
        // This matches the "only All" case of the counts test.
        buttons[KR_TTB_OTHER]->SetVisible(false);
        for (int i : {KR_TTB_RIGHT, KR_TTB_LEFT, KR_TTB_DELETE_ON_RIGHT, KR_TTB_DELETE_ON_LEFT})
            buttons[i]->SetEnabled(false);

        flow = new CNerUIFlowPane(true);
        flow->SetProperty(NerUIProp::RowGap, 6);
        flow->SetProperty(NerUIProp::ColumnGap, 6);
        flow->SetProperty(NerUIProp::NoPreferredWidth, true);
        // The first ten go into the flow; Clear Tree, the eleventh, is placed in the menu row
        // below.
        for (int i = 0; i < 10; ++i)
            flow->Add(buttons[i]);

        const struct {
            int icon;
            const char16_t* label;
        } kMenus[] = {{133, u"Directions"}, {239, u"Filters"}};
        // Directions comes first, so menuButtons[0] is Directions and menuButtons[1] is Filters;
        // the dump test passes the toolbar's two buttons in that order.
        for (const auto& m : kMenus) {
            auto* inner = new CNerUITablePane();
            inner->GetTableBuilder()
                .Add(new CKrMultiscaleIcon(m.icon, std::vector<int>{16, 32}, 16))
                .NoFill()
                .Add(Label(m.label))
                .NoVerticalFill()
                .SetCellPaddingLeft(2)
                .Add(Arrow())
                .Done();
            menuButtons.push_back(Wrap(inner));
        }
        auto* check = new CNerUICheckBox(u"Auto Scroll");
        check->OnClick(&noClick, &NoClick::On);
        // The first row holds Directions, Filters and Clear Tree, and the check box under them
        // spans those three columns.
        auto* menuRow = new CNerUITablePane();
        menuRow->GetTableBuilder()
            .SetProperty(NerUIProp::RowGap, 6)
            .SetProperty(NerUIProp::ColumnGap, 10)
            .Add(menuButtons[0])
            .Add(menuButtons[1])
            .Add(buttons[KR_TTB_CLEAR_TREE])
            .EndRow()
            .Add(check)
            .SetColSpan(3)
            .EndRow()
            .SetCellPaddingLeft(4)
            .FillBoth()
            .Done();

        root = new CNerUITablePane();
        root->SetProperty(NerUIProp::BackgroundSysColor, COLOR_MENU);
        // With 2 on the left and 0 on the right, a window 700 wide leaves 698 for the flow, the
        // number the dump test uses.
        root->SetPadding(2, 6, 0, 5);
        root->GetTableBuilder()
            .AddRow(flow)
            .FillWidth()
            .AddRow(menuRow)
            .FillWidth()
            .SetProperty(NerUIProp::CellHorizontalFill, false)
            .Done();
    }

    // The flow as high as its buttons wrap at the width.
    void FitFlowTo(int nWidth) {
        // The height of 1000 is just ample room. GetCachedSize changes the size to what the
        // buttons need when wrapped at this width, and that height becomes the flow's minimum. It
        // has to be done before the layout runs.
        CNerUISize size(nWidth, 1000);
        flow->GetCachedSize(size);
        flow->SetProperty(NerUIProp::MinHeight, size.cy);
    }
};

// The toolbar's dump, then each button's and each wrapped table's (the flow and the wrappers
// leave their children out of their own dumps); window and icon handles left out.
std::string DumpOf(INerUIElement* root, const std::vector<CNerUITablePane*>& buttons,
                   const std::vector<CNerUITablePaneBase*>& wrappers,
                   const std::vector<CNerUITablePaneBase*>& menuButtons) {
    // The order of the parts is fixed, so the first difference between two dumps leads to the
    // element. The buttons and wrappers must be of equal length, as one index serves both.
    std::string out = ViewUtf8(root->DumpHtml());
    for (size_t i = 0; i < buttons.size(); ++i)
        out += "\n" + ViewUtf8(buttons[i]->DumpHtml()) + "\n" +
               ViewUtf8(wrappers[i]->GetTablePane()->DumpHtml());
    for (CNerUITablePaneBase* m : menuButtons)
        out += "\n" + ViewUtf8(m->GetTablePane()->DumpHtml());
    // Keeps the name and drops the value, so HWND='0x1A2B' turns into HWND= in both dumps.
    static const std::regex handle("(HWND=|hIcon=)'?[0-9A-Fa-fx]*'?");
    return std::regex_replace(out, handle, "$1");
}

// Hosts the toolbar and the fixture in windows of equal size and compares their dumps as text. The
// counts and the mode chosen here, 7 in All and mode 1, are the state the fixture is written for;
// another state needs other looks there.
TEST_F(TreeToolbar, DumpEqualsTheTreeOfItsLayout) {
    SetCounts({7});
    m_toolbar->UpdateCounts(m_job, true);
    m_toolbar->SelectViewMode(1);
    FixtureToolbar fixture(KR_TTB_CHANGES);
    for (INerUIElement* tree :
         {static_cast<INerUIElement*>(m_toolbar.p), static_cast<INerUIElement*>(fixture.root.p)}) {
        // Each tree gets a window of its own with a reference held by the test, given back at the
        // end.
        auto* window = new CSyncViewHostWindow;
        window->AddRef();
        window->GetRootPane()->AddPage(tree);
        RECT r{0, 0, 700, 120};
        ASSERT_NE(nullptr, window->Create(nullptr, &r, u"toolbar", WS_POPUP | WS_VISIBLE));
        m_dumpHosts.push_back(window);
    }
    // The toolbar's width less its padding of 2 on the left.
    fixture.FitFlowTo(698);
    Settle();
    std::vector<CNerUITablePane*> buttons;
    std::vector<CNerUITablePaneBase*> wrappers;
    // Includes Clear Tree, to match the eleven entries the fixture has collected.
    for (int i = 0; i < KR_TTB_COUNT; ++i) {
        buttons.push_back(Button(i));
        wrappers.push_back(Button(i)->GetInner());
    }
    const std::string dump = DumpOf(m_toolbar, buttons, wrappers,
                                    {m_toolbar->GetDirectionsButton(), m_toolbar->GetFiltersButton()});
    EXPECT_EQ(dump, DumpOf(fixture.root, fixture.buttons, fixture.wrappers, fixture.menuButtons));
    // The buttons wrap into rows of aligned columns across the width, above the menu row.
    const CNerUIRect flow = m_toolbar->GetFlowPane()->GetRect();
    const CNerUIRect menu = m_toolbar->GetMenuRow()->GetRect();
    EXPECT_EQ(flow.Width(), 698);
    EXPECT_LE(flow.bottom, menu.top);
    // Stops before Clear Tree, which lies in the menu row and so below the flow.
    for (int i = 0; i < KR_TTB_CLEAR_TREE; ++i) {
        if (Button(i)->IsVisible())
            EXPECT_LE(Button(i)->GetRect().bottom, flow.bottom) << i << ": inside the flow's rows";
    }
    // Done here and not in TearDown, because the fixture's tree refers to a local object that is
    // gone once the test body ends.
    for (CSyncViewHostWindow* w : m_dumpHosts) {
        ::DestroyWindow(w->m_hWnd);
        w->Release();
    }
    m_dumpHosts.clear();
    Pump();
}

// ---- icons ----

TEST_F(TreeToolbar, EveryIconTheToolbarAndTheTipAskForIsAResourceAtBothSizes) {
    // Collects the ids from the tables the toolbar and the tip are built from, so an icon added
    // there is checked without a change here. Entries with icon 0 are skipped, as they show none.
    std::vector<int> ids;
    for (const NER::KrTreeToolbarButtonDef& def : NER::g_aKrTreeToolbarButtons)
        if (def.m_nIconId != 0)
            ids.push_back(def.m_nIconId);
    for (const NER::KrTipChoiceDef& def : NER::g_aKrTipChoices)
        ids.push_back(def.m_nIconId);
    // The menu buttons' icons aren't taken from either table, so they are named by hand and have
    // to follow a change in the toolbar.
    ids.push_back(133); // Directions
    ids.push_back(239); // Filters
    for (int id : ids) {
        for (int size : {16, 32}) {
            HICON icon = static_cast<HICON>(
                ::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
            // Not an assertion that stops, so one run names each icon and size that is missing.
            EXPECT_NE(nullptr, icon) << id << " at " << size;
            if (icon != nullptr)
                ::DestroyIcon(icon);
        }
    }
}

} // namespace
} // namespace korvelantest
