// The job list's Status records and its rows as painted headless: the record of every run state
// and result, the Status cell's bar and text colours as a run goes, the bold current row, the
// selection box with and without the focus, the shortened paths and the direction icons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "korvelan/main-window/job-list-view.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "portable/base/ner-localize.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "synclib/jobs/korvelan-settings.h"
#include "windows-gui/gui/KrJobIconList.h"

namespace korvelantest {
namespace {

using NER::KrJobListViewCommon;
using NER::KrJobStatusInput;
using NER::KrJobStatusRecord;

std::string S(const CStringW& s) {
    return jobstest::Utf8(s);
}

// A COLORREF keeps red in its low byte, so the channels are taken out one by one and written red
// first, as the recorder's lines have them: RGB(132, 194, 255) gives "#84C2FF".
std::string Hex(COLORREF c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

// The form a rectangle has in the recorder's lines, with no spaces after the commas. The tests
// search for it as a substring, so a change of spacing here would make the lookups miss.
std::string Rect(int l, int t, int r, int b) {
    return "{" + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
           std::to_string(b) + "}";
}

TEST(JobListStatus, TheRecordOfEveryRunStateAndResult) {
    // A plain TEST has no FrameTest::SetUp to register the texts, so it is done here before a
    // record is computed.
    NER::KrRegisterBuiltInStrings();
    const COLORREF white = RGB(255, 255, 255), grey = RGB(102, 102, 102), light = RGB(235, 235, 235),
                   blue = RGB(132, 194, 255), amber = RGB(230, 200, 0), black = RGB(0, 0, 0);
    // State and result choose the text and colours; attention splits result 1 and conflicts split
    // result 2. The last column is the percent the bar shows: -1 for the idle job, 100 for a full
    // bar, 0 for the rest colour alone. A paused job takes the previous percent and not the
    // current one: state 6 with 90 and 12 shows 12. State 8 fills its bar by the percent but
    // leaves the number out of its text.
    const struct {
        int32_t state, result;
        bool attention, conflicts;
        int32_t percent, previous;
        const char* text;
        COLORREF done, rest, textColour;
        int32_t shown;
    } cases[] = {
        {0, 0, false, false, 55, 40, "idle", white, white, grey, -1},
        {1, 0, false, false, -1, -1, "Waiting", RGB(255, 255, 200), light, grey, 100},
        {2, 0, false, false, 37, -1, "Analyzing 37%", blue, light, grey, 37},
        {3, 0, false, false, -1, 42, "Paused", blue, light, grey, 42},
        {6, 0, false, false, 90, 12, "Paused", blue, light, grey, 12},
        {9, 0, false, false, -1, 7, "Paused", blue, light, grey, 7},
        {5, 0, false, false, 64, -1, "Syncing 64%", blue, light, grey, 64},
        {8, 0, false, false, 3, -1, "SpecOp Running", blue, light, grey, 3},
        {10, 0, false, false, -1, -1, "SpecOp Done", RGB(0, 250, 0), light, grey, 100},
        {4, 1, true, false, -1, -1, "Attention", amber, light, grey, 100},
        {4, 1, false, false, -1, -1, "Analyzed", RGB(171, 214, 121), light, grey, 100},
        {4, 2, false, true, -1, -1, "Conflicts", amber, light, grey, 100},
        {4, 2, false, false, -1, -1, "Errors", amber, light, grey, 100},
        {4, 3, false, false, -1, -1, "Error", white, RGB(255, 200, 200), grey, 0},
        {4, 4, false, false, -1, -1, "Stopped", white, amber, grey, 0},
        {4, 0, false, false, -1, -1, "Unknown Analyze", white, RGB(230, 0, 0), grey, 0},
        {7, 1, true, false, -1, -1, "Attention", amber, light, black, 100},
        {7, 1, false, false, -1, -1, "Synced", RGB(0, 250, 0), light, grey, 100},
        {7, 2, false, true, -1, -1, "Conflicts", amber, light, white, 100},
        {7, 2, false, false, -1, -1, "Errors", amber, light, white, 100},
        {7, 3, false, false, -1, -1, "Error", RGB(230, 70, 70), light, white, 100},
        {7, 4, false, false, -1, -1, "Stopped", white, RGB(157, 91, 196), grey, 0},
        {7, 9, false, false, -1, -1, "Unknown Sync", white, RGB(230, 0, 0), black, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.result) + " " + c.text);
        KrJobStatusInput in;
        in.m_nState = c.state;
        in.m_nResult = c.result;
        in.m_bAttention = c.attention;
        in.m_bConflicts = c.conflicts;
        in.m_nPercent = c.percent;
        in.m_nPrevious = c.previous;
        KrJobStatusRecord rec;
        ASSERT_TRUE(NER::KrComputeJobStatus(in, rec));
        EXPECT_EQ(c.text, S(rec.m_sText));
        EXPECT_EQ(Hex(c.done), Hex(rec.m_clrDone));
        EXPECT_EQ(Hex(c.rest), Hex(rec.m_clrRest));
        EXPECT_EQ(Hex(c.textColour), Hex(rec.m_clrText));
        EXPECT_EQ(c.shown, rec.m_nPercent);
    }
    // A state the table does not know leaves the record as it was.
    KrJobStatusRecord kept;
    kept.m_sText = u"before";
    kept.m_nPercent = 33;
    KrJobStatusInput unknown;
    // One above the highest state in the table above, which is 10.
    unknown.m_nState = 11;
    // The false return tells the caller that nothing was computed; text and percent set beforehand
    // must both survive the call.
    EXPECT_FALSE(NER::KrComputeJobStatus(unknown, kept));
    EXPECT_EQ("before", S(kept.m_sText));
    EXPECT_EQ(33, kept.m_nPercent);
}

// The limit counts characters. The URL here has 23, so 23 shows it whole. At 15, "..." and
// "/photos" take 10 and leave 5 for the head, "file:". At 6 no head fits, and the result is still
// 10 characters long, since the last component is never cut. A URL ending in a slash has just that
// slash as its last component, and a text without a slash is kept whole after the dots.
TEST(JobListStatus, APathTooLongKeepsItsLastComponentAfterTheHeadThatStillFits) {
    const struct {
        const char16_t* text;
        int fitting;
        const char* shown;
    } cases[] = {
        {u"file:///home/ann/photos", 23, "file:///home/ann/photos"},
        {u"file:///home/ann/photos", 40, "file:///home/ann/photos"},
        {u"file:///home/ann/photos", 15, "file:.../photos"},
        {u"file:///home/ann/photos", 6, ".../photos"},
        {u"file:///home/ann/", 10, "file:/.../"},
        {u"nopathatall", 5, "...nopathatall"},
        {u"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, S(NER::KrShortenPathText(CStringW(c.text), c.fitting)))
            << S(CStringW(c.text)) << " " << c.fitting;
}

// Paints a real list view through the recorder and checks the recorded GDI calls as text. Expected
// rectangles are computed from the view's own cell rectangles, so the tests do not depend on
// column widths or row heights.
class JobListPaint : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // Rows then stand in the job list's own order, so row 0 is the first job added and a moved
        // job changes its row. Set before the frame starts, so the view is filled that way from
        // the beginning.
        m_settings.m_ProgOptions.m_bSortJobNamesByAlpha = false;
    }
    // Start has already settled the first layout; switching to the list view calls for another
    // round before cell rectangles can be relied on.
    void StartWithList() {
        Start();
        m_frame->ShowJobView(NER::KR_JOBVIEW_LIST);
        Settle();
    }
    // The reference belongs to the frame's pane and must not be used after Stop has deleted the
    // frame.
    KrJobListViewCommon& All() { return m_frame->GetAllJobsPane()->GetView(); }

    // The view painted whole, its GDI calls as lines.
    std::vector<std::string> Paint(KrJobListViewCommon& view) {
        NER::gui::CNerPaintRecorder rec;
        rec.Start();
        // UpdateWindow paints at once, but just what is marked invalid. Without Invalidate an
        // unchanged view would record nothing, and with a posted paint the calls would come after
        // Stop.
        view.Invalidate();
        view.UpdateWindow();
        rec.Stop();
        return rec.Lines();
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& part) {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Both parts must be on the same line: the call's name at its very start, the other part
    // anywhere after. This keeps a rectangle drawn by some other call from counting as a match.
    static bool HasCall(const std::vector<std::string>& lines, const std::string& call,
                        const std::string& part) {
        for (const std::string& line : lines)
            if (line.rfind(call, 0) == 0 && line.find(part) != std::string::npos)
                return true;
        return false;
    }
    // The painted text of the call that draws the text in the rectangle, with its font and
    // colour: "<text>|<weight>|<colour>"; empty when nothing draws there.
    static std::string TextIn(const std::vector<std::string>& lines, const RECT& r) {
        const std::string where = Rect(r.left, r.top, r.right, r.bottom);
        // The first DrawTextW line with exactly this rectangle decides; later ones are not looked
        // at.
        for (const std::string& line : lines) {
            if (line.rfind("DrawTextW(", 0) != 0 || line.find(where) == std::string::npos)
                continue;
            // The text runs from the first quote to the next one, so job names in these tests must
            // not contain a quote.
            const size_t a = line.find('"'), b = line.find('"', a + 1);
            // The weight is what follows the last comma inside "font(...)".
            const size_t f = line.find("font("), fe = line.find(')', f);
            const std::string font = line.substr(f, fe - f);
            // The offset of 5 skips "text=" and lands on the '#'; seven characters from there are
            // the whole colour. An idle cell so becomes "idle|700|#6D6D6D".
            const size_t t = line.find("text=#");
            return line.substr(a + 1, b - a - 1) + "|" + font.substr(font.rfind(',') + 1) + "|" +
                   line.substr(t + 5, 7);
        }
        return std::string();
    }
    // The Status cell's band of the row, where its bar is drawn.
    RECT Band(KrJobListViewCommon& view, int row) {
        RECT r = view.GetCellRect(row, NER::KR_JLC_STATUS);
        // The bar leaves five pixels of the cell free above and below and takes its full width.
        r.top += 5;
        r.bottom -= 5;
        return r;
    }
};

TEST_F(JobListPaint, TheStatusCellAsARunGoes) {
    CSyncJobFromList* job = AddJob("a");
    StartWithList();
    KrJobListViewCommon& v = All();
    const RECT band = Band(v, 0);
    RECT textRect = band;
    // Text starts three pixels inside its cell; the other tests move their cell rectangles by the
    // same amount.
    textRect.left += 3;
    const int width = band.right - band.left;
    // The job is the current one: its row is bold.
    const std::string idleText = "idle|700|" + Hex(RGB(109, 109, 109));
    // With no bar the text is drawn in the whole height of the cell and not in the band, so this
    // rectangle also tells the two ways of drawing apart.
    RECT cell = v.GetCellRect(0, NER::KR_JLC_STATUS);
    cell.left += 3;
    // The rows run in order on one and the same job, so each starts from what the one before it
    // left. The filled width is cut down to whole pixels: a band 101 wide at 40% fills 40, not
    // 40.4. A progress of 150 stops the bar at the band's width while the text still says 150%.
    const struct {
        const char* what;
        int32_t state, result;
        int32_t progress; // -1: none reported
        int done;         // the filled width, -1 for no bar
        COLORREF doneColour, restColour;
        std::string text; // in the band, or the idle text in the whole cell when there is no bar
    } cases[] = {
        {"analysing, no progress yet", 2, 0, -1, -1, 0, 0, idleText},
        {"analysing at 40%", 2, 0, 40, static_cast<int>(width / 100.0 * 40), RGB(132, 194, 255),
         RGB(235, 235, 235), "Analyzing 40%|700|" + Hex(RGB(102, 102, 102))},
        {"a progress of 150 fills the bar", 5, 0, 150, width, RGB(132, 194, 255), RGB(235, 235, 235),
         "Syncing 150%|700|" + Hex(RGB(102, 102, 102))},
        {"a progress of 0 shows the rest alone", 5, 0, 0, 0, RGB(132, 194, 255), RGB(235, 235, 235),
         "Syncing 0%|700|" + Hex(RGB(102, 102, 102))},
        {"a sync that failed: white on red", 7, 3, -1, width, RGB(230, 70, 70), RGB(235, 235, 235),
         "Error|700|#FFFFFF"},
        {"an analysis that failed: grey on light red", 4, 3, -1, 0, RGB(255, 255, 255), RGB(255, 200, 200),
         "Error|700|" + Hex(RGB(102, 102, 102))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The run state alone does not start a bar for a running job: the first row sets
        // "analysing", reports no progress and must still find the idle text.
        m_settings.SetJobRunState(job, c.state, c.result);
        if (c.progress >= 0)
            m_settings.GetSignal().Notify(&NER::IJobStorageListener::OnJobProgressChanged, job, c.progress,
                                          CStringW(u"ignored"));
        const std::vector<std::string> lines = Paint(v);
        // The band is split at the filled width: the done part to the left, the rest to the right,
        // sharing one edge.
        const std::string left = Rect(band.left, band.top, band.left + c.done, band.bottom);
        const std::string right = Rect(band.left + c.done, band.top, band.right, band.bottom);
        if (c.done < 0) {
            // No bar is proved twice: the text stands in the whole cell's rectangle, and no
            // recorded call has the band's rectangle.
            EXPECT_EQ(c.text, TextIn(lines, cell));
            EXPECT_FALSE(Has(lines, Rect(band.left, band.top, band.right, band.bottom))) << "no bar";
            continue;
        }
        EXPECT_EQ(c.text, TextIn(lines, textRect));
        // Each part must be drawn exactly when it has a width. At 0 the done part has to be
        // missing, at the full width the rest has to be, so an empty rectangle painted by mistake
        // fails too.
        EXPECT_EQ(c.done > 0, Has(lines, left + ", brush(solid," + Hex(c.doneColour) + "))"))
            << "the done part";
        EXPECT_EQ(c.done < width, Has(lines, right + ", brush(solid," + Hex(c.restColour) + "))"))
            << "the rest";
    }
    EXPECT_TRUE(v.IsPainted());
}

// Both jobs are in the group too, so both views show the same two rows and the same current job,
// "b". The one difference expected is its weight, 700 against 400.
TEST_F(JobListPaint, TheCurrentRowIsBoldInTheAllJobsViewOnly) {
    AddJob("a");
    AddJob("b");
    NER::CJobGroup* group = m_settings.InsertGroup(u"G");
    m_settings.AddJobToGroup(group, m_settings.FindJobByName(u"a"));
    m_settings.AddJobToGroup(group, m_settings.FindJobByName(u"b"));
    StartWithList();
    // The group is made current without a job first, so that naming "b" afterwards is a change of
    // the current job within the same group.
    m_settings.SetCurrentJobAndGroup(CStringW(), u"G");
    Settle();
    m_frame->m_bSuppressNextSelection = true;
    m_settings.SetCurrentJobAndGroup(u"b", u"G");
    Settle();
    KrJobListViewCommon& v = All();
    KrJobListViewCommon& g = m_frame->GetGroupListPane(group)->GetView();
    const std::string black = Hex(GetSysColor(COLOR_BTNTEXT));
    for (KrJobListViewCommon* view : {&v, &g}) {
        SCOPED_TRACE(view == &v ? "all jobs" : "group");
        const std::vector<std::string> lines = Paint(*view);
        RECT a = view->GetCellRect(0, NER::KR_JLC_NAME), b = view->GetCellRect(1, NER::KR_JLC_NAME);
        a.left += 3;
        b.left += 3;
        EXPECT_EQ("a|400|" + black, TextIn(lines, a));
        EXPECT_EQ(std::string("b|") + (view == &v ? "700" : "400") + "|" + black, TextIn(lines, b));
    }
    // A language of code page 932 shows the current job in the highlight colour instead.
    const int codePage = NER::g_nLocalizedCodePage;
    // The code page is a global of the whole process. It is put back right after the painting and
    // before any check, so a failing check cannot leave it changed for later tests.
    NER::g_nLocalizedCodePage = 932;
    const std::vector<std::string> lines = Paint(v);
    NER::g_nLocalizedCodePage = codePage;
    RECT b = v.GetCellRect(1, NER::KR_JLC_NAME);
    b.left += 3;
    // The weight stays 400 here: the colour takes the place of the bold face and is not added to
    // it.
    EXPECT_EQ("b|400|" + Hex(GetSysColor(COLOR_HIGHLIGHT)), TextIn(lines, b));
}

// The bold face goes with the current job while its row moves: the rows reordered, a row above
// it removed, no job current, another job current.
TEST_F(JobListPaint, TheBoldRowFollowsTheCurrentJobAsTheRowsChange) {
    for (const char* name : {"a", "b", "c", "d"})
        AddJob(name);
    StartWithList();
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"c", CStringW()));
    Settle();
    KrJobListViewCommon& v = All();
    // Looked up by name when a step runs, not when the table is built, so no step holds a pointer
    // to a job that an earlier step removed.
    const auto job = [&](const char16_t* name) { return m_settings.FindJobByName(name); };
    // The steps build on each other, and the rows are those after all changes so far. MoveJob puts
    // a job in front of its second argument, or at the end for null: from "c d a", moving "d" to
    // "c" gives "d c a".
    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> rows; // "*" marks the bold one
    } steps[] = {
        {"at the start", [] {}, {"a", "b", "*c", "d"}},
        {"the first job moved to the end", [&] { m_settings.MoveJob(job(u"a"), nullptr); },
         {"b", "*c", "d", "a"}},
        {"the row above removed", [&] { m_settings.RemoveJob(job(u"b")); }, {"*c", "d", "a"}},
        {"a job moved above it", [&] { m_settings.MoveJob(job(u"d"), job(u"c")); }, {"d", "*c", "a"}},
        {"no job current", [&] { m_settings.SetCurrentJobAndGroup(CStringW(), CStringW()); }, {"d", "c", "a"}},
        {"the last job current", [&] { m_settings.SetCurrentJobAndGroup(u"a", CStringW()); },
         {"d", "c", "*a"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        Settle();
        const std::vector<std::string> lines = Paint(v);
        std::vector<std::string> rows;
        // All rows of the view are gathered, so a row too many, a missing one or a second bold one
        // fails the comparison as well as a wrong order.
        for (int row = 0; row < v.GetItemCount(); ++row) {
            RECT name = v.GetCellRect(row, NER::KR_JLC_NAME);
            name.left += 3;
            const std::string text = TextIn(lines, name);
            const std::string shown = text.substr(0, text.find('|'));
            // The painted text reads like "c|700|#...": the part before the first bar is the name,
            // and the weight between bars marks the row with "*".
            rows.push_back(text.find("|700|") != std::string::npos ? "*" + shown : shown);
        }
        EXPECT_EQ(step.rows, rows);
    }
}

TEST_F(JobListPaint, TheSelectionBoxWithAndWithoutTheFocus) {
    AddJob("a");
    StartWithList();
    KrJobListViewCommon& v = All();
    // The box is expected around row 0, so that row has to be the current one before anything is
    // painted.
    ASSERT_EQ(0, v.GetCurrentRow());
    RECT row{};
    v.GetItemRect(0, &row, LVIR_BOUNDS);
    // The calls without their DC, whose name follows the DCs made before.
    const std::string box = ", " + std::to_string(row.left) + ", " + std::to_string(row.top) + ", " +
                            std::to_string(row.right) + ", " + std::to_string(row.bottom) +
                            ", 5, 5) pen(solid,1,";
    ::SetFocus(m_frame->m_hWnd);
    // The focus change is handled before the painting, so that the view draws itself for the new
    // focus.
    Pump();
    std::vector<std::string> lines = Paint(v);
    EXPECT_TRUE(HasCall(lines, "RoundRect(", box + "#DCDCDC)")) << "grey without the focus";
    // Gradient colours are recorded with the alpha byte in front, unlike the "#RRGGBB" of pens and
    // text, so they are searched for in that form.
    EXPECT_TRUE(Has(lines, "0xFFFAFAFA")) << "the grey gradient";
    EXPECT_FALSE(Has(lines, "DrawFocusRect(")) << "no focus rectangle without the focus";

    ::SetFocus(v.m_hWnd);
    Pump();
    lines = Paint(v);
    EXPECT_TRUE(HasCall(lines, "RoundRect(", box + "#AAC8F5)")) << "blue with the focus";
    EXPECT_TRUE(Has(lines, "0xFFD2F0FA")) << "the blue gradient";
    EXPECT_TRUE(
        HasCall(lines, "DrawFocusRect(", Rect(row.left + 1, row.top + 1, row.right - 1, row.bottom - 1)))
        << "the focus rectangle one pixel in";
}

TEST_F(JobListPaint, APathCellTooNarrowShowsItsLastComponent) {
    CSyncJobFromList* job = AddJob("a");
    StartWithList();
    KrJobListViewCommon& v = All();
    // One narrow and one wide column in the same painting: the left path must be shortened, the
    // right one must fit whole.
    v.SetColumnWidth(NER::KR_JLC_LPATH, 130);
    v.SetColumnWidth(NER::KR_JLC_RPATH, 1500);
    std::vector<std::string> lines = Paint(v);
    RECT left = v.GetCellRect(0, NER::KR_JLC_LPATH), right = v.GetCellRect(0, NER::KR_JLC_RPATH);
    left.left += 3;
    right.left += 3;
    const std::string shown = TextIn(lines, left);
    const std::string url = S(job->GetSideUrl(0));
    // The slash belongs to the tail: the left URL ends in "/a-l", so the cell's text must end in
    // ".../a-l".
    const std::string tail = url.substr(url.rfind('/'));
    ASSERT_GT(shown.size(), tail.size() + 3) << shown;
    const std::string text = shown.substr(0, shown.find('|'));
    EXPECT_EQ("..." + tail, text.substr(text.size() - tail.size() - 3)) << text;
    // Whatever stands before the dots must be the same number of characters from the URL's start.
    // The length itself is left open, as it depends on the font's widths.
    EXPECT_EQ(url.substr(0, text.size() - tail.size() - 3), text.substr(0, text.size() - tail.size() - 3))
        << "the head is the URL's beginning";
    // TextIn adds weight and colour after the text, so only as many characters as the URL has are
    // compared.
    EXPECT_EQ(S(job->GetSideUrl(1)), TextIn(lines, right).substr(0, S(job->GetSideUrl(1)).size()))
        << "a wide cell shows the whole URL";
}

TEST_F(JobListPaint, TheStateIconFollowsItsColumnToTheRightWhenTheOrderIsReversed) {
    AddJob("a");
    CStringW sErr;
    // Written before the frame starts, so the list comes up with this order. Column 0, the state
    // icon's, is named last and so stands at the far right.
    ASSERT_TRUE(NER::NerRegWriteStringEx(CStringW(u"7, 6, 5, 4, 3, 2, 1, 0"), HKEY_CURRENT_USER,
                                         NER::kKrMainFrameKey, NER::kKrJobListColumnOrderValue, 0, sErr));
    StartWithList();
    KrJobListViewCommon& v = All();
    RECT row{};
    v.GetItemRect(0, &row, LVIR_BOUNDS);
    const std::vector<std::string> lines = Paint(v);
    // Centred in the last cell at the size the first drawing chose.
    const NER::CJobIconList* icons = NER::CJobIconList::Current();
    ASSERT_NE(nullptr, icons);
    ASSERT_EQ(16, icons->m_nIconSize);
    // Half of what the column has over the icon's 16 pixels lies to its left: a column 24 wide
    // puts the icon 4 pixels in.
    const int iconLeft =
        row.right - v.GetColumnWidth(NER::KR_JLC_ICON) + (v.GetColumnWidth(NER::KR_JLC_ICON) - 16) / 2;
    // Two icons in the row: the direction's (column 5, second from the left) and the state's,
    // in the last column.
    std::vector<int> xs;
    // The first argument is the DC, so the x coordinate begins after the first ", ", and the
    // number ends at the next comma.
    for (const std::string& line : lines)
        if (line.rfind("DrawIconEx(", 0) == 0)
            xs.push_back(std::stoi(line.substr(line.find(", ") + 2)));
    ASSERT_EQ(2u, xs.size());
    // The larger x is the state icon's whichever of the two was drawn first, so the test does not
    // depend on the order of drawing within the row.
    EXPECT_EQ(iconLeft, std::max(xs[0], xs[1]));
}

TEST_F(JobListPaint, EachDirectionDrawsItsIcon) {
    AddJob("a", 1);
    AddJob("b", 1);
    StartWithList();
    // Painted for its effect alone: drawing the rows is what puts their icons into the list, and
    // the recorded lines are not needed.
    Paint(All());
    NER::CJobIconList* icons = NER::CJobIconList::Current();
    ASSERT_NE(nullptr, icons);
    HICON icon = nullptr;
    EXPECT_TRUE(icons->Lookup(NER::KR_ICON_DIR_LEFT_TO_RIGHT, icon));
    // No job has this direction yet, so a miss shows that icons are added when a row needs them
    // and not all at the start.
    EXPECT_FALSE(icons->Lookup(NER::KR_ICON_DIR_RIGHT_TO_LEFT, icon));
    EXPECT_FALSE(icons->Lookup(NER::KR_ICON_DIR_TWO_WAY, icon));
    EXPECT_TRUE(icons->Lookup(NER::KR_ICON_IDLE_ONE_WAY, icon)) << "the state icon of column 0";
    // Direction 2 is right to left and 0 two-way, as 1 was left to right. The lookups after the
    // next painting use the same icon list, which now has to hold the icons missing before.
    AddJob("c", 2);
    AddJob("d", 0);
    Paint(All());
    EXPECT_TRUE(icons->Lookup(NER::KR_ICON_DIR_RIGHT_TO_LEFT, icon));
    EXPECT_TRUE(icons->Lookup(NER::KR_ICON_DIR_TWO_WAY, icon));
    EXPECT_TRUE(icons->Lookup(NER::KR_ICON_IDLE_TWO_WAY, icon));
}

} // namespace
} // namespace korvelantest
