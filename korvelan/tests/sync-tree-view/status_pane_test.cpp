// The status pane, headless: the progress line's paint lists (the odd-width split, the ellipsis
// and no-prefix formats, an ampersand drawn as it is, nothing at width 0), its sizes and
// accessibility text, and the pane's line, bar and visibility for each run state.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "korvelan/sync-tree-view/status-pane.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/progress.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/jobs-texts.h"
#include "synclib/startup/language.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIAccessible.h"

namespace {

using NER::gui::test::CFixedPane;
using NER::gui::test::PaintTest;

// The length goes along with the pointer, so a null character inside a text would stay in the
// string and show up in a comparison instead of cutting it short.
std::string S(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), a.GetLength());
}

// Works with one host window at a time, kept in m_window. PaintAlone replaces it on each call, so
// a test can paint many rectangles in a loop.
class StatusPane : public PaintTest {
protected:
    void SetUp() override {
        PaintTest::SetUp();
        // The tests compare localized words such as "Analyzing", so the built-in strings have to
        // be registered before a test body looks them up.
        NER::KrRegisterBuiltInStrings();
    }

    // The line alone at a rectangle of a host: the paint list.
    std::string PaintAlone(INerUIElement* element, const CNerUIRect& rect, int cx, int cy) {
        // One host at a time: the one before goes first.
        if (m_window != nullptr) {
            ::DestroyWindow(m_window->m_hWnd);
            // The window is destroyed first and the fixture's reference is dropped after it. The
            // pointer is cleared so that nothing here uses the old host once Host has been asked
            // for the next one.
            m_window->Release();
            m_window = nullptr;
        }
        // The pane holds the element at the given rectangle, so a line can be painted away from
        // the host's origin. The coordinates in the paint list are then the host's, as in
        // {10,2,61,22}.
        auto* pane = new CFixedPane;
        pane->Put(element, rect);
        Host(pane, cx, cy);
        NER::gui::test::CanvasDc canvas(cx, cy);
        return PaintInto(canvas);
    }
};

// The texts the line drew: each as "text {rect} format".
std::vector<std::string> DrawnTexts(const std::string& list) {
    std::vector<std::string> out;
    // The three groups are the text without its quotes, the rectangle with its braces and the
    // format in hex. A drawn text that itself contains a double quote would not match. The pattern
    // is static because compiling a regex for each call is slow.
    static const std::regex drawn("DrawTextW\\(canvas, \"([^\"]*)\", (\\{[^}]*\\}), (0x[0-9a-f]+)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), drawn); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
    return out;
}

// Written in lower-case hex like the paint list, so the two can be compared as strings:
// DT_END_ELLIPSIS | DT_NOPREFIX gives "0x8800", and DT_RIGHT added gives "0x8802". The longest
// result, "0xffffffff", fits the buffer with its terminator.
std::string Format(UINT f) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%x", f);
    return buf;
}

TEST_F(StatusPane, PaintListsOfTheLineSplitTheWidthWithTheOddPixelOnTheLeft) {
    const std::string left = Format(DT_END_ELLIPSIS | DT_NOPREFIX);
    const std::string right = Format(DT_END_ELLIPSIS | DT_NOPREFIX | DT_RIGHT);
    struct Case {
        const char* what;
        CNerUIRect rect;
        std::vector<std::string> drawn;
    };
    // The odd case is 101 wide, from 10 to 111: the left half takes 51 and ends at 61, the right
    // half keeps 50. At one pixel the left half takes it, and the right text is still drawn, into
    // an empty rectangle. At no width neither text is drawn.
    const Case cases[] = {
        {"even width",
         CNerUIRect(0, 0, 100, 20),
         {"Analyzing 42% {0,0,50,20} " + left, "R&D/plan.txt {50,0,100,20} " + right}},
        {"odd width",
         CNerUIRect(10, 2, 111, 22),
         {"Analyzing 42% {10,2,61,22} " + left, "R&D/plan.txt {61,2,111,22} " + right}},
        {"one pixel",
         CNerUIRect(0, 0, 1, 20),
         {"Analyzing 42% {0,0,1,20} " + left, "R&D/plan.txt {1,0,1,20} " + right}},
        {"no width", CNerUIRect(5, 0, 5, 20), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* line = new CKrProgressMessage;
        line->SetTexts(u"Analyzing 42%", u"R&D/plan.txt");
        const std::string list = PaintAlone(line, c.rect, 130, 30);
        // The order counts too: the left text comes before the right one. Other calls in the paint
        // list are left out of the comparison, and the whole list is printed when it fails.
        EXPECT_EQ(DrawnTexts(list), c.drawn) << list;
    }
}

TEST_F(StatusPane, LineSplitsAnyRectangleAsItIsDrawn) {
    struct Case {
        RECT rc, left, right;
    };
    // The left half is half the width rounded up, counted from the left edge, so negative
    // coordinates round the same way: -5 to 4 is 9 wide, the left half takes 5 and ends at 0. An
    // empty rectangle gives two empty halves.
    const Case cases[] = {
        {{0, 0, 7, 3}, {0, 0, 4, 3}, {4, 0, 7, 3}},
        {{-5, 1, 4, 2}, {-5, 1, 0, 2}, {0, 1, 4, 2}},
        {{3, 0, 3, 9}, {3, 0, 3, 9}, {3, 0, 3, 9}},
    };
    for (const Case& c : cases) {
        RECT l{};
        RECT r{};
        CKrProgressMessage::SplitRect(c.rc, l, r);
        EXPECT_TRUE(EqualRect(&l, &c.left)) << c.rc.left << "," << c.rc.right;
        EXPECT_TRUE(EqualRect(&r, &c.right)) << c.rc.left << "," << c.rc.right;
        // The halves share one edge, so no column is left out or drawn twice.
        EXPECT_EQ(l.right, r.left);
    }
}

TEST_F(StatusPane, LineMeasuresTheJoinedTextAndReadsItToAccessibility) {
    CNerRefPtr<CKrProgressMessage> line(new CKrProgressMessage);
    Host(line.p, 300, 40);
    line->SetTexts(u"Synchronizing 7%", u"docs/a&b.txt");
    EXPECT_EQ(S(line->GetCombinedText()), "Synchronizing 7%docs/a&b.txt");
    EXPECT_EQ(S(NER::NerUIGetAccessibleText(line.p)), "Synchronizing 7%docs/a&b.txt");
    // The test sets neither flag itself. The split depends on the width, so a resized line has to
    // be drawn again as a whole, not just in its new strip.
    EXPECT_TRUE(line->m_bHRedraw);
    EXPECT_TRUE(line->m_bVRedraw);

    // The two texts are measured as one string without a separator, in the line's own font.
    // Measuring them one by one and adding the widths could give another result.
    const SIZE joined = NER::CalcTextExtent(line->GetFont(), u"Synchronizing 7%docs/a&b.txt", false);
    CNerUISize preferred;
    ASSERT_TRUE(line->CalcPreferredSize(preferred));
    EXPECT_EQ(preferred.cx, joined.cx);
    EXPECT_EQ(preferred.cy, joined.cy);
    // The width may shrink to nothing, since the texts end in an ellipsis, but the height of one
    // line is kept.
    EXPECT_EQ(line->CalcMinSize().cx, 0);
    EXPECT_EQ(line->CalcMinSize().cy, joined.cy);
    // A longer text asks for more room.
    line->SetTexts(u"Synchronizing 7%", u"docs/a much longer name than before.txt");
    CNerUISize longer;
    ASSERT_TRUE(line->CalcPreferredSize(longer));
    EXPECT_GT(longer.cx, preferred.cx);
}

TEST_F(StatusPane, UpdateShowsTheLineAndTheBarOfEachRunState) {
    const std::string analyzing = S(CLocalizedString::LookupString(NER::Str_Status_Analyzing));
    const std::string syncing = S(CLocalizedString::LookupString(NER::Str_Status_Syncing));
    // The table below spells the words in English. With other strings loaded the test ends here
    // with a clear reason instead of failing in each case.
    ASSERT_EQ(analyzing, "Analyzing");
    ASSERT_EQ(syncing, "Synchronizing");
    struct Case {
        int32_t state;
        int percent;
        bool visible;
        std::string left, right;
        int pos;
    };
    // A paused state shows the same line as its running one. Special operations show no text and
    // hold the bar at 50 whatever the percent is. A percent of -1 hides the pane even while
    // running, and a hidden pane has empty texts and the bar at 0.
    const Case cases[] = {
        {RUN_state_analyze_running, 42, true, "Analyzing 42%", "Scanning a/b", 42},
        {RUN_state_analyze_paused, 42, true, "Analyzing 42%", "Scanning a/b", 42},
        {RUN_state_sync_running, 7, true, "Synchronizing 7%", "Copying x&y", 7},
        {RUN_state_sync_paused, 100, true, "Synchronizing 100%", "Copying x&y", 100},
        {RUN_state_spop_running, 30, true, "", "", 50},
        {RUN_state_spop_paused, 0, true, "", "", 50},
        {RUN_state_analyze_running, -1, false, "", "", 0},
        {RUN_state_sync_running, -1, false, "", "", 0},
        {RUN_state_not_analyzed, 10, false, "", "", 0},
        {RUN_state_analyze_done, 100, false, "", "", 0},
        {RUN_state_sync_done, 100, false, "", "", 0},
        {RUN_state_spop_done, 100, false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " at " + std::to_string(c.percent));
        CNerRefPtr<CStatusPane> pane(new CStatusPane);
        // The pane starts with the opposite visibility, so Update has to change it in each case
        // and a call that did nothing would fail.
        pane->SetVisible(!c.visible);
        std::atomic<int32_t> state{c.state};
        // The right text depends on the run: an Analyze takes the third argument, a Sync the
        // fourth.
        pane->Update(&state, c.percent, u"Scanning a/b", u"Copying x&y");
        EXPECT_EQ(pane->IsVisible(), c.visible);
        EXPECT_EQ(S(pane->GetMessage()->GetLeftText()), c.left);
        EXPECT_EQ(S(pane->GetMessage()->GetRightText()), c.right);
        EXPECT_EQ(pane->GetProgressBar()->GetPos(), c.pos);
        EXPECT_EQ(pane->GetProgressBar()->GetMaximum(), 100);
    }
}

// A run that waits for a server says what cannot be reached and when it is tried again,
// analysing or syncing, with the bar where the run was; paused, the run's own line comes back.
TEST_F(StatusPane, AWaitForAServerSaysWhatCannotBeReachedAndWhenItIsTriedAgain) {
    // Both lines come in one string with the character 1 between them. Left and Mid below cut it
    // there and leave the separator out.
    const CStringW wait = NER::KrRetryWaitText(u"127.0.0.1:9", u"Connection refused", 8, 292);
    const int split = wait.Find(u"\x01");
    // This rules out a missing separator, where Find gives -1, as well as an empty first line.
    ASSERT_GT(split, 0);
    struct Case {
        int32_t state;
        std::string left, right;
    };
    const Case cases[] = {
        {RUN_state_analyze_running, "Cannot reach 127.0.0.1:9: Connection refused",
         "Retrying in 8 sec, gives up in 292 sec"},
        {RUN_state_sync_running, "Cannot reach 127.0.0.1:9: Connection refused",
         "Retrying in 8 sec, gives up in 292 sec"},
        {RUN_state_sync_paused, "Synchronizing 13%", "Retrying in 8 sec, gives up in 292 sec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        CNerRefPtr<CStatusPane> pane(new CStatusPane);
        std::atomic<int32_t> state{c.state};
        // While running, the first part of the wait text replaces the left line, where the percent
        // normally stands, and the second part goes to the right, for an Analyze too. Paused, the
        // left line is the run's own again.
        pane->Update(&state, 13, wait.Left(split), wait.Mid(split + 1));
        EXPECT_TRUE(pane->IsVisible());
        EXPECT_EQ(S(pane->GetMessage()->GetLeftText()), c.left);
        EXPECT_EQ(S(pane->GetMessage()->GetRightText()), c.right);
        EXPECT_EQ(pane->GetProgressBar()->GetPos(), 13);
    }
}

TEST_F(StatusPane, TheBarsControlFollowsTheUpdates) {
    CNerRefPtr<CStatusPane> pane(new CStatusPane);
    // The bar's own window is asked for below, so the pane needs a host first.
    Host(pane.p, 400, 60);
    std::atomic<int32_t> state{RUN_state_sync_running};
    pane->Update(&state, 64, u"", u"file");
    HWND bar = pane->GetProgressBar()->GetOwnWindow();
    ASSERT_NE(nullptr, bar);
    // The control itself is asked, not the pane's stored value, so this fails if an update stays
    // in the element. PBM_GETRANGE with FALSE returns the upper limit.
    EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 64);
    EXPECT_EQ(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);
    state = RUN_state_spop_running;
    // The percent of 3 is passed but the control goes to 50, as special operations have no percent
    // of their own on the bar.
    pane->Update(&state, 3, u"", u"");
    EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 50);
}

} // namespace
