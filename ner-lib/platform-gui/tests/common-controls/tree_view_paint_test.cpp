// The tree view's painting: the custom-draw stages in order for each answer, what the answers
// do to the recorded paint lists, the NMTVCUSTOMDRAW contents, and the drawn lines, buttons,
// selection and the focus rectangle the keyboard cues allow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/common-controls/tree_view_fixture.h"
#include "platform-gui/tests/support/gdi_test_util.h"

namespace NER::gui::test {
namespace {

// Paints a small tree view into an off-screen canvas and checks the result in three ways: the
// custom-draw stages the parent was sent, the drawing calls a recorder took down, and the colours
// of single pixels. A test builds the tree, sets the two answers the parent gives (one for the
// whole control, one per item), then calls PaintStages, which installs the notification handler
// and asks the tree to paint. The handler logs the stages and keeps a copy of the last record for
// an item, so the answers have to be set before the paint. Focus, selection and expansion also
// have to be in place by then, since the paint shows the state of that moment.
constexpr DWORD kPlain = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT;

// Holds the answers and the results as members because the handler outlives the call that installs
// it: it captures this and reads them at the time of a paint.
class TreePaintTest : public TreeViewTest {
protected:
    // Alpha, Beta and Gamma are root items and Beta1 is a child of Beta, so Beta is the one item
    // that can have a button. Beta1 is not painted until a test expands Beta: the default stage
    // lists hold three items, not four. The window is 200 by 80, the size of the canvases the
    // tests paint into.
    void Build(DWORD style = kPlain) {
        MakeTree(style, RECT{10, 10, 210, 90});
        Add("Alpha");
        Add("Beta");
        Add("Gamma");
        Add("Beta1", I("Beta"));
        Pump();
        Notes();
    }
    // Paints the tree into a canvas; the custom-draw stages go to m_stages.
    std::vector<std::string> PaintStages(CanvasDc& canvas, CNerPaintRecorder* rec = nullptr) {
        // Stages are dropped for each paint, but m_seen is not: an item's record from an earlier
        // paint stays until that item is painted again.
        m_stages.clear();
        // Replaces the handler of an earlier call. The record is reached through the NMHDR at its
        // start, so writes through cd go to the control's own structure.
        m_answers[NM_CUSTOMDRAW] = [this](NMHDR* hdr) -> LRESULT {
            auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(hdr);
            std::string stage;
            switch (cd->nmcd.dwDrawStage) {
            case CDDS_PREPAINT:
                stage = "PREPAINT";
                break;
            case CDDS_POSTPAINT:
                stage = "POSTPAINT";
                break;
            case CDDS_POSTERASE:
                stage = "POSTERASE";
                break;
            case CDDS_ITEMPREPAINT:
                stage = "ITEMPREPAINT " + NameOf(reinterpret_cast<HTREEITEM>(cd->nmcd.dwItemSpec));
                break;
            case CDDS_ITEMPOSTPAINT:
                stage = "ITEMPOSTPAINT " + NameOf(reinterpret_cast<HTREEITEM>(cd->nmcd.dwItemSpec));
                break;
            default:
                stage = "stage " + std::to_string(cd->nmcd.dwDrawStage);
                break;
            }
            m_stages.push_back(stage);
            // The item stages carry the CDDS_ITEM bit on top of the plain stage value, so this one
            // test catches both ITEMPREPAINT and ITEMPOSTPAINT.
            if (cd->nmcd.dwDrawStage & CDDS_ITEM) {
                // Copied before the item answer runs, so m_seen shows what the control filled in
                // and not what the callback changed. With a post-paint stage the later record
                // replaces the earlier one.
                m_seen[NameOf(reinterpret_cast<HTREEITEM>(cd->nmcd.dwItemSpec))] = *cd;
                // The callback is asked at the post-paint stage too, so one that acts on an item
                // may run twice in a paint. An empty function means the default answer.
                return m_itemAnswer ? m_itemAnswer(cd) : CDRF_DODEFAULT;
            }
            // The first answer counts at PREPAINT alone; POSTERASE and POSTPAINT get the default.
            return cd->nmcd.dwDrawStage == CDDS_PREPAINT ? m_firstAnswer : CDRF_DODEFAULT;
        };
        // The device context is named before recording starts, so that recorded lines read
        // "DrawTextW(dc, ..." and can be searched for by fixed text.
        if (rec != nullptr) {
            rec->Name(canvas.Dc(), "dc");
            rec->Start();
        }
        // SendMessageW returns after the tree has painted, so the stages and the recording are
        // complete on the next line.
        SendMessageW(m_tree, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT);
        if (rec != nullptr)
            rec->Stop();
        return m_stages;
    }
    // Counts lines, not occurrences: a line that holds the text twice adds one.
    static int CountWith(const std::vector<std::string>& lines, const std::string& part) {
        int n = 0;
        for (auto& l : lines)
            n += l.find(part) != std::string::npos;
        return n;
    }

    std::vector<std::string> m_stages;
    LRESULT m_firstAnswer = CDRF_DODEFAULT;
    // Called with the live record; it may change colours, state or the font in it before it
    // returns its CDRF_ answer.
    std::function<LRESULT(NMTVCUSTOMDRAW*)> m_itemAnswer;
    // Keyed by item name; an item that got no item stage has no entry.
    std::map<std::string, NMTVCUSTOMDRAW> m_seen;
};

// A stage is sent when an earlier answer asked for it, and PREPAINT comes regardless.
TEST_F(TreePaintTest, CustomDrawStagesFollowTheAnswers) {
    struct Row {
        const char* name;
        LRESULT first;
        LRESULT beta; // the answer for Beta's item stage
        std::vector<std::string> stages;
    };
    // CDRF_SKIPDEFAULT works differently at the two levels. For Beta in "all" it is joined with
    // CDRF_NOTIFYPOSTPAINT, and the item post-paint stage still comes. At PREPAINT in the last row
    // it wins over CDRF_NOTIFYITEMDRAW, and no item stage follows.
    const Row rows[] = {
        {"default", CDRF_DODEFAULT, CDRF_DODEFAULT, {"PREPAINT"}},
        {"item draw",
         CDRF_NOTIFYITEMDRAW,
         CDRF_DODEFAULT,
         {"PREPAINT", "ITEMPREPAINT Alpha", "ITEMPREPAINT Beta", "ITEMPREPAINT Gamma"}},
        {"item post paint for one item",
         CDRF_NOTIFYITEMDRAW,
         CDRF_NOTIFYPOSTPAINT,
         {"PREPAINT", "ITEMPREPAINT Alpha", "ITEMPREPAINT Beta", "ITEMPOSTPAINT Beta", "ITEMPREPAINT Gamma"}},
        {"post paint", CDRF_NOTIFYPOSTPAINT, CDRF_DODEFAULT, {"PREPAINT", "POSTPAINT"}},
        {"post erase", CDRF_NOTIFYPOSTERASE, CDRF_DODEFAULT, {"PREPAINT", "POSTERASE"}},
        {"all",
         CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT | CDRF_NOTIFYPOSTERASE,
         CDRF_SKIPDEFAULT | CDRF_NOTIFYPOSTPAINT,
         {"PREPAINT", "POSTERASE", "ITEMPREPAINT Alpha", "ITEMPREPAINT Beta", "ITEMPOSTPAINT Beta",
          "ITEMPREPAINT Gamma", "POSTPAINT"}},
        {"skip everything", CDRF_SKIPDEFAULT | CDRF_NOTIFYITEMDRAW, CDRF_DODEFAULT, {"PREPAINT"}},
    };
    Build();
    for (const Row& row : rows) {
        CanvasDc canvas(200, 80);
        m_firstAnswer = row.first;
        LRESULT beta = row.beta;
        m_itemAnswer = [this, beta](NMTVCUSTOMDRAW* cd) {
            return NameOf(reinterpret_cast<HTREEITEM>(cd->nmcd.dwItemSpec)) == "Beta" ? beta : CDRF_DODEFAULT;
        };
        EXPECT_EQ(row.stages, PaintStages(canvas)) << row.name;
    }
}

// The same tree is painted twice, first with default answers, so that what is absent from the
// second paint is known to be drawn normally.
TEST_F(TreePaintTest, SkipDefaultDrawsNothingOfTheItem) {
    Build();
    CanvasDc plain(200, 80), skipped(200, 80);
    CNerPaintRecorder recPlain, recSkipped;
    m_firstAnswer = CDRF_NOTIFYITEMDRAW;
    PaintStages(plain, &recPlain);
    m_itemAnswer = [this](NMTVCUSTOMDRAW* cd) {
        return NameOf(reinterpret_cast<HTREEITEM>(cd->nmcd.dwItemSpec)) == "Beta" ? CDRF_SKIPDEFAULT
                                                                                  : CDRF_DODEFAULT;
    };
    PaintStages(skipped, &recSkipped);
    // The closing quote is part of the search, so a label such as "Beta1" would not count as
    // "Beta".
    EXPECT_EQ(1, CountWith(recPlain.Lines(), "DrawTextW(dc, \"Beta\"")) << recPlain.Text();
    EXPECT_EQ(0, CountWith(recSkipped.Lines(), "DrawTextW(dc, \"Beta\"")) << recSkipped.Text();
    EXPECT_EQ(1, CountWith(recSkipped.Lines(), "DrawTextW(dc, \"Alpha\"")) << recSkipped.Text();
    EXPECT_EQ(1, CountWith(recSkipped.Lines(), "DrawTextW(dc, \"Gamma\"")) << recSkipped.Text();
    // Beta's row keeps only the ground: no button, no lines, no text.
    RECT beta = ItemRect(I("Beta"), false);
    EXPECT_EQ(0, skipped.CountNot(GetSysColor(COLOR_WINDOW), 0, beta.top, 200, beta.bottom));
    // Shows that the row does hold other pixels when it is drawn, without which the zero above
    // would prove little.
    EXPECT_LT(0, plain.CountNot(GetSysColor(COLOR_WINDOW), 0, beta.top, 200, beta.bottom));
}

TEST_F(TreePaintTest, NewFontDrawsTheItemWithTheParentsFont) {
    Build();
    LOGFONTW lf{};
    lf.lfHeight = -20;
    lf.lfWeight = FW_BOLD;
    std::u16string face = u"Liberation Mono";
    // Copies no terminating null; the name ends properly because lf was zeroed and its 15
    // characters leave room in the 32 of lfFaceName.
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    HFONT big = CreateFontIndirectW(&lf);
    m_firstAnswer = CDRF_NOTIFYITEMDRAW;
    m_itemAnswer = [this, big](NMTVCUSTOMDRAW* cd) -> LRESULT {
        if (NameOf(reinterpret_cast<HTREEITEM>(cd->nmcd.dwItemSpec)) != "Beta")
            return CDRF_DODEFAULT;
        SelectObject(cd->nmcd.hdc, reinterpret_cast<HGDIOBJ>(big));
        return CDRF_NEWFONT;
    };
    CanvasDc canvas(200, 80);
    CNerPaintRecorder rec;
    PaintStages(canvas, &rec);
    std::string betaLine, alphaLine;
    for (auto& l : rec.Lines()) {
        if (l.find("DrawTextW") != std::string::npos && l.find("\"Beta\"") != std::string::npos)
            betaLine = l;
        if (l.find("DrawTextW") != std::string::npos && l.find("\"Alpha\"") != std::string::npos)
            alphaLine = l;
    }
    EXPECT_NE(std::string::npos, betaLine.find("Liberation Mono")) << rec.Text();
    EXPECT_EQ(std::string::npos, alphaLine.find("Liberation Mono")) << rec.Text();
    // Without CDRF_NEWFONT the font the parent selects is not used.
    m_itemAnswer = [this, big](NMTVCUSTOMDRAW* cd) -> LRESULT {
        // Done for each item this time, so no recorded text line may name the font.
        SelectObject(cd->nmcd.hdc, reinterpret_cast<HGDIOBJ>(big));
        return CDRF_DODEFAULT;
    };
    CNerPaintRecorder rec2;
    CanvasDc canvas2(200, 80);
    PaintStages(canvas2, &rec2);
    for (auto& l : rec2.Lines())
        if (l.find("DrawTextW") != std::string::npos)
            EXPECT_EQ(std::string::npos, l.find("Liberation Mono")) << l;
    // Both paints select this font through their callbacks, so it is deleted after the second.
    DeleteObject(reinterpret_cast<HGDIOBJ>(big));
}

TEST_F(TreePaintTest, CustomDrawRecordIsFilled) {
    Build();
    SetFocus(m_tree);
    // Beta1 has to be visible, or the paint sends no item stage for it and m_seen gets no entry.
    Expand(I("Beta"));
    Select(I("Beta1"));
    m_firstAnswer = CDRF_NOTIFYITEMDRAW;
    m_itemAnswer = nullptr;
    CanvasDc canvas(200, 80);
    PaintStages(canvas);
    // Stops the test here if the entry is missing, since the lookup below would otherwise insert a
    // zeroed record and compare against that.
    ASSERT_EQ(1u, m_seen.count("Beta1"));
    const NMTVCUSTOMDRAW& cd = m_seen["Beta1"];
    RECT row = ItemRect(I("Beta1"), false);
    EXPECT_EQ(row.top, cd.nmcd.rc.top);
    EXPECT_EQ(row.bottom, cd.nmcd.rc.bottom);
    EXPECT_EQ(row.right, cd.nmcd.rc.right);
    EXPECT_EQ(reinterpret_cast<DWORD_PTR>(I("Beta1")), cd.nmcd.dwItemSpec);
    // Beta1 is the fourth item Build adds, and the expected values run from 0.
    EXPECT_EQ(3, cd.nmcd.lItemlParam);
    EXPECT_EQ(1, cd.iLevel);
    EXPECT_EQ(CDIS_SELECTED | CDIS_FOCUS, cd.nmcd.uItemState);
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHTTEXT), cd.clrText);
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), cd.clrTextBk);
    EXPECT_EQ(canvas.Dc(), cd.nmcd.hdc);
    // A second lookup in the map leaves the reference to Beta1's record valid. Alpha is the
    // contrast: neither selected nor focused, at level 0, in the plain text colour.
    const NMTVCUSTOMDRAW& alpha = m_seen["Alpha"];
    EXPECT_EQ(0u, alpha.nmcd.uItemState);
    EXPECT_EQ(0, alpha.iLevel);
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), alpha.clrText);
    EXPECT_EQ(7u, alpha.nmcd.hdr.idFrom);
    EXPECT_EQ(m_tree, alpha.nmcd.hdr.hwndFrom);
}

TEST_F(TreePaintTest, ColoursTheParentSetsAreUsed) {
    Build();
    m_firstAnswer = CDRF_NOTIFYITEMDRAW;
    // The control reads the colour back from the record after the callback returns.
    m_itemAnswer = [](NMTVCUSTOMDRAW* cd) -> LRESULT {
        cd->clrTextBk = RGB(0, 200, 0);
        return CDRF_NEWFONT;
    };
    CanvasDc canvas(200, 80);
    PaintStages(canvas);
    RECT label = ItemRect(I("Alpha"), true);
    // One pixel in from the label's corner, where the ground shows and not a letter.
    EXPECT_EQ(RGB(0, 200, 0), canvas.Color(label.left + 1, label.top + 1));
}

TEST_F(TreePaintTest, ParentTakingTheSelectionOffDrawsTheItemPlain) {
    Build();
    SetFocus(m_tree);
    // The keyboard was used: the focus rectangle is one of the things drawn.
    SendMessageW(m_tree, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    Select(I("Gamma"));
    m_firstAnswer = CDRF_NOTIFYITEMDRAW;
    CanvasDc drawn(200, 80), cleared(200, 80);
    CNerPaintRecorder recDrawn, recCleared;
    m_itemAnswer = nullptr;
    PaintStages(drawn, &recDrawn);
    m_itemAnswer = [](NMTVCUSTOMDRAW* cd) -> LRESULT {
        // Both bits go: the first accounts for the highlight ground, the second for the focus
        // rectangle, and each is checked below.
        cd->nmcd.uItemState &= ~(CDIS_SELECTED | CDIS_FOCUS);
        return CDRF_DODEFAULT;
    };
    PaintStages(cleared, &recCleared);
    RECT label = ItemRect(I("Gamma"), true);
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), drawn.Color(label.left + 1, label.top + 1));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), cleared.Color(label.left + 1, label.top + 1));
    EXPECT_EQ(1, CountWith(recDrawn.Lines(), "DrawFocusRect")) << recDrawn.Text();
    EXPECT_EQ(0, CountWith(recCleared.Lines(), "DrawFocusRect")) << recCleared.Text();
}

// The caret's focus rectangle follows the keyboard cues, as the list view's and the buttons' do:
// hidden while only the mouse was used, drawn once the keys cleared the flag.
TEST_F(TreePaintTest, FocusRectangleShowsOnlyWithoutTheHiddenFocusCue) {
    Build();
    SetFocus(m_tree);
    Select(I("Gamma"));
    HWND top = GetAncestor(m_tree, GA_ROOT);
    const struct {
        const char* name;
        WORD action;
        int rectangles;
    } cases[] = {
        {"hidden by the mouse", UIS_SET, 0},
        {"shown once the keys were used", UIS_CLEAR, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent to the root window, which passes the new cue state down to its children, the tree
        // among them.
        SendMessageW(top, WM_CHANGEUISTATE, MAKEWPARAM(c.action, UISF_HIDEFOCUS), 0);
        CanvasDc canvas(200, 80);
        CNerPaintRecorder rec;
        PaintStages(canvas, &rec);
        EXPECT_EQ(c.rectangles, CountWith(rec.Lines(), "DrawFocusRect")) << rec.Text();
    }
}

// A tree in a window the mouse opened shows no focus rectangle; the first arrow key the tree
// takes shows it, in the tree and in the rest of its window, and from then on.
TEST_F(TreePaintTest, TheFirstArrowKeyShowsTheFocusRectangleOfAWindowTheMouseOpened) {
    Build();
    SetFocus(m_tree);
    // Starts on the first item so that the down key has somewhere to go.
    Select(I("Alpha"));
    HWND top = GetAncestor(m_tree, GA_ROOT);
    // Paints afresh with a new canvas and recorder at each call, so the counts do not add up.
    auto rectangles = [&] {
        CanvasDc canvas(200, 80);
        CNerPaintRecorder rec;
        PaintStages(canvas, &rec);
        return CountWith(rec.Lines(), "DrawFocusRect");
    };
    EXPECT_EQ(0, rectangles()) << "the window was opened by the mouse";
    m_backend.KeyPress(VK_DOWN);
    Pump();
    EXPECT_EQ(1, rectangles()) << "an arrow key was used";
    // WM_QUERYUISTATE returns the cues that are hidden, so a clear bit means the focus rectangle
    // is shown.
    EXPECT_EQ(0, SendMessageW(top, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) << "the whole window shows it";
    m_backend.Click(150, 150);
    Pump();
    // Focus is put back after the click, so that the count depends on the cue state and not on
    // where the focus went.
    SetFocus(m_tree);
    EXPECT_EQ(1, rectangles()) << "a later click hides nothing";
}

TEST_F(TreePaintTest, SelectionShowsOnlyWithFocusOrShowSelAlways) {
    struct Row {
        DWORD style;
        bool focus;
        COLORREF ground;
    };
    // The three grounds tell the cases apart: highlight with focus, plain window without it, and
    // button face when the style keeps an unfocused selection visible.
    const Row rows[] = {
        {kPlain, true, GetSysColor(COLOR_HIGHLIGHT)},
        {kPlain, false, GetSysColor(COLOR_WINDOW)},
        {kPlain | TVS_SHOWSELALWAYS, false, GetSysColor(COLOR_BTNFACE)},
    };
    for (const Row& row : rows) {
        if (m_tree != nullptr)
            DestroyWindow(m_tree);
        // The handles and names belong to the tree just destroyed; they are emptied before Build
        // fills them again, so that I() finds items of the new tree.
        m_items.clear();
        m_names.clear();
        Build(row.style);
        Select(I("Gamma"));
        if (row.focus)
            SetFocus(m_tree);
        else
            SetFocus(m_parent);
        CanvasDc canvas(200, 80);
        m_firstAnswer = CDRF_DODEFAULT;
        PaintStages(canvas);
        RECT label = ItemRect(I("Gamma"), true);
        EXPECT_EQ(row.ground, canvas.Color(label.left + 1, label.top + 1)) << row.style << " " << row.focus;
    }
}

TEST_F(TreePaintTest, DrawsLinesAndButtons) {
    struct Row {
        DWORD style;
        bool lines, button;
    };
    const Row rows[] = {
        {kPlain, true, true},
        {TVS_HASLINES | TVS_LINESATROOT, true, false},
        {TVS_HASBUTTONS | TVS_LINESATROOT, false, true},
        {TVS_HASBUTTONS | TVS_HASLINES, true, false}, // no column for root items
        {kPlain | TVS_FULLROWSELECT, false, true},
    };
    for (const Row& row : rows) {
        if (m_tree != nullptr)
            DestroyWindow(m_tree);
        m_items.clear();
        m_names.clear();
        Build(row.style);
        // Gives the tree a child row. That is why the style without TVS_LINESATROOT still expects
        // lines: the root items have no column, but Beta1 does.
        Expand(I("Beta"));
        CanvasDc canvas(200, 80);
        CNerPaintRecorder rec;
        m_firstAnswer = CDRF_DODEFAULT;
        PaintStages(canvas, &rec);
        RECT beta = ItemRect(I("Beta"), false);
        int cy = (beta.top + beta.bottom) / 2;
        // The button's frame at Beta's column; the line between Alpha and Gamma passes at x 9.
        bool framed = canvas.Color(9 - 4, cy) != GetSysColor(COLOR_WINDOW);
        // The pixel is at x 5, on the left edge of the button's frame and clear of the line at x
        // 9. So the second row, with lines but no button, finds plain ground there.
        EXPECT_EQ(row.button, framed) << row.style;
        // Checks whether lines were drawn, not how many. TVS_FULLROWSELECT turns them off even
        // though kPlain asks for them.
        EXPECT_EQ(row.lines, CountWith(rec.Lines(), "LineTo") > 0) << row.style << "\n" << rec.Text();
    }
}

} // namespace
} // namespace NER::gui::test
