// The import's result table, headless: its elements dump as the tree built here with the toolkit
// (rows in the order of their titles, the status word and its colour by the result's first word,
// the whole text beside it), Enter ends it with 1, and a result of no known kind is reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvelan/main-program/import-result-dialog.h"
#include "korvelan/tests/support/assert_texts.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/images/image-codecs.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIPaneWindow.h"
#include "windows-gui/ui/NerUIText.h"

namespace {

using jobstest::Utf8;
using NER::gui::test::RunModalSteps;
using namespace NER::gui;

// The keys go in as Photos, Docs, then the group, which differs from the order of the titles. The
// rows are expected as "GROUP x:y", "JOB Docs", "JOB Photos", so a table that merely followed this
// order of insertion would not match.
void Fill(NER::KrImportResults& r) {
    r[CStringW(u"JOB Photos")] = u"SKIP: job with such name already exists";
    r[CStringW(u"JOB Docs")] = u"OK";
    r[CStringW(u"GROUP x:y")] = u"FAIL: Group name cannot contain the following symbols";
}

// The dialog's body as the table's description has it, one row after another.
CNerUITablePane* FixtureBody() {
    // The colours are COLORREF values, with blue in the high byte and red in the low one: 0x0000FF
    // is red, 0xFF0000 is blue, and 0x33B64E has red 4E, green B6 and blue 33.
    struct Row {
        const char16_t* status;
        COLORREF colour;
        const char16_t* name;
        const char16_t* text;
    };
    const Row rows[] = {
        {u"FAILED", 0x0000FF, u"GROUP x:y", u"FAIL: Group name cannot contain the following symbols"},
        {u"OK", 0x33B64E, u"JOB Docs", u"OK"},
        {u"SKIP", 0xFF0000, u"JOB Photos", u"SKIP: job with such name already exists"},
    };
    auto* table = new NER::CNerUITablePaneWnd();
    table->EnableScrolling();
    // The minimum and the preferred size are set to the same values, 400 by 200. The comparison of
    // dumps covers layout, so sizes, gaps and padding here have to agree with the dialog's, not
    // just the rows.
    table->SetProperty(NerUIProp::MinWidth, 400);
    table->SetProperty(NerUIProp::PreferredWidth, 400);
    table->SetProperty(NerUIProp::MinHeight, 200);
    table->SetProperty(NerUIProp::PreferredHeight, 200);
    table->GetPane()->SetProperty(NerUIProp::RowGap, 4);
    table->GetPane()->SetProperty(NerUIProp::ColumnGap, 4);
    // Each result becomes a table pane of its own with three cells, added as one row of the outer
    // table. The status cell alone gets a weight and a colour, which is why the other two show as
    // unset in the expected texts.
    for (const Row& r : rows) {
        auto* status = new NER::CNerUIText(r.status);
        status->SetProperty(NerUIProp::FontWeight, 700);
        status->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(r.colour));
        auto* row = new CNerUITablePane();
        row->SetProperty(NerUIProp::RowGap, 2);
        row->SetProperty(NerUIProp::ColumnGap, 2);
        row->GetTableBuilder()
            .Add(status)
            .Add(new NER::CNerUIText(r.name))
            .Add(new NER::CNerUIText(r.text))
            .Done();
        table->GetTableBuilder().AddRow(row).FillWidth();
    }
    table->GetTableBuilder().Done();
    auto* ok = new NER::CNerUIButton(CStringW(u"OK"));
    ok->SetID(1);
    ok->SetProperty(NerUIProp::MinWidth, 87);
    ok->SetProperty(NerUIProp::MinHeight, 25);
    ok->SetProperty(NerUIProp::Default, true);
    ok->SetProperty(NerUIProp::ClosesWindow, false);
    auto* body = new CNerUITablePane();
    body->SetProperty(NerUIProp::BackgroundColor, 0xFFFFFF);
    for (int id :
         {NerUIProp::PaddingLeft, NerUIProp::PaddingTop, NerUIProp::PaddingRight, NerUIProp::PaddingBottom})
        body->SetProperty(id, 10);
    body->SetProperty(NerUIProp::RowGap, 10);
    body->SetProperty(NerUIProp::ColumnGap, 10);
    // The table takes the height that is left over and the button keeps its own size. The body is
    // returned as a raw pointer; the test hands it to a dialog's root pane.
    body->GetTableBuilder().AddRow(table).FillHeight().AddRow(ok).NoFill().Done();
    return body;
}

// The texts of the tree in its order, each with its weight and colour ("-" for none): the dump
// shows the elements' kinds and places but not what a text says.
void CollectTexts(INerUIElement* element, std::vector<std::string>& out) {
    // Works for the dialog's tree and for the one built here alike: a text adds a line, then the
    // walk goes into a pane window's content and into the children of a container. The order of
    // visiting is the order of the expected lists.
    auto* e = static_cast<NER::CNerUIElementBase*>(element);
    if (auto* text = dynamic_cast<NER::CNerUIText*>(e)) {
        const CNerUIVariant weight = e->GetProperty(NerUIProp::FontWeight);
        const CNerUIVariant colour = e->GetProperty(NerUIProp::ForegroundColor);
        char line[64];
        // An unset weight prints as 0. An unset colour prints as FFFFFFFF, eight digits, so it
        // cannot be mistaken for a real 24-bit colour such as white, which gives FFFFFF.
        std::snprintf(line, sizeof line, "|%d|%06X", weight.IsUndefined() ? 0 : weight.GetInt(),
                      colour.IsUndefined() ? 0xFFFFFFFFu : static_cast<unsigned>(colour.GetInt()));
        out.push_back(Utf8(text->GetText()) + line);
    }
    // A pane window keeps its content behind GetContent, so the scrolling table's rows are reached
    // by this extra step.
    if (auto* pane = dynamic_cast<NER::CNerUIPaneWindow*>(e))
        CollectTexts(pane->GetContent(), out);
    if (INerUIContainer* c = element->GetContainer())
        for (int i = 0; i < c->GetCount(); ++i)
            CollectTexts(c->GetItem(i), out);
}
std::vector<std::string> Texts(INerUIElement* element) {
    std::vector<std::string> out;
    CollectTexts(element, out);
    return out;
}

// Both trees are laid out in the same 640 by 320 rectangle before they are dumped, so a difference
// between two dumps comes from the trees and not from the space they were given.
std::string LaidOutDump(INerUIElement* element) {
    auto* e = static_cast<NER::CNerUIElementBase*>(element);
    e->SetRect(CNerUIRect(0, 0, 640, 320), false);
    return Utf8(e->DumpHtml());
}

// Failed assertions of the program go to a shared list instead of their usual handling. The list
// is emptied first so that entries of an earlier test do not count, and the hook is taken out
// again in TearDown.
class ImportResultDialog : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        korvelantest::AssertTexts().clear();
        NER::NerSetAssertHook(&korvelantest::RecordAssert);
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1000, 800});
        Pump();
    }
    void TearDown() override {
        NER::NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }
    HWND m_owner = nullptr;
};

// The dialog is never shown: its constructor already builds the element tree, which is then
// compared with the fixture's in two ways, by layout dump and by texts.
TEST_F(ImportResultDialog, ItsElementsDumpAsTheTableBuiltHere) {
    NER::KrImportResults results;
    Fill(results);
    CNerRefPtr<CImportResultDlg> dlg(new CImportResultDlg(results));
    INerUIContainer* pages = dlg->GetRootPane()->GetContainer();
    ASSERT_NE(nullptr, pages);
    ASSERT_EQ(1, pages->GetCount());
    // Holds the fixture's body for the rest of the test, so that tree hangs in a dialog's page as
    // the real one does. It has to outlive the last use of want.
    CNerRefPtr<CNerUIDialog> holder(new CNerUIDialog(u"Jobs/groups imported"));
    CNerUITablePane* want = FixtureBody();
    holder->GetRootPane()->AddPage(want);
    const std::string got = LaidOutDump(pages->GetItem(0));
    EXPECT_EQ(LaidOutDump(want), got);
    // The rows in the order of their titles; "SKIP" alone first and its whole text last; "FAILED".
    const std::vector<std::string> expected = {
        "FAILED|700|0000FF",
        "GROUP x:y|0|FFFFFFFF",
        "FAIL: Group name cannot contain the following symbols|0|FFFFFFFF",
        "OK|700|33B64E",
        "JOB Docs|0|FFFFFFFF",
        "OK|0|FFFFFFFF",
        "SKIP|700|FF0000",
        "JOB Photos|0|FFFFFFFF",
        "SKIP: job with such name already exists|0|FFFFFFFF",
    };
    EXPECT_EQ(expected, Texts(pages->GetItem(0)));
    // The fixture is checked against the same list, since two trees with different texts could
    // still give equal dumps.
    EXPECT_EQ(expected, Texts(want));
    EXPECT_TRUE(korvelantest::AssertTexts().empty());
}

TEST_F(ImportResultDialog, EnterEndsItWithOneAndItShowsItsRows) {
    NER::KrImportResults results;
    Fill(results);
    CNerRefPtr<CImportResultDlg> dlg(new CImportResultDlg(results));
    std::string title;
    NerImage shot;
    // The first step reads the title and copies the picture, the second presses Enter. They are
    // separate steps so that the picture is taken while the dialog is still open.
    const INT_PTR result =
        RunModalSteps([&] { return dlg->DoModal(m_owner); },
                      {
                          [&](HWND d) {
                              char16_t buf[128] = {};
                              GetWindowTextW(d, buf, 128);
                              title = Utf8(CStringW(buf));
                              UpdateWindow(d);
                              for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
                                  CNerHeadlessBackend::Surface s;
                                  // The owner window has a surface as well, so the dialog's is
                                  // picked by its title.
                                  if (!m_backend.GetSurface(id, s) || s.title != buf)
                                      continue;
                                  NerSurfacePixels px;
                                  // A fatal check inside a lambda leaves that lambda and not the
                                  // test. The next step still presses Enter, so the modal loop
                                  // ends even then.
                                  ASSERT_TRUE(NerGuiGetSurfacePixels(id, px));
                                  // Held until the end of the block, which covers the copy of the
                                  // pixels below. A copy is needed because the picture is examined
                                  // after the dialog has closed.
                                  NerSurfacePixelsLock hold;
                                  shot.width = px.width;
                                  shot.height = px.height;
                                  const auto* p = reinterpret_cast<const uint32_t*>(px.data);
                                  shot.argb.assign(p, p + static_cast<size_t>(px.width) * px.height);
                              }
                          },
                          [&](HWND) { m_backend.KeyPress(VK_RETURN); },
                      });
    EXPECT_EQ(1, result);
    EXPECT_EQ("Jobs/groups imported", title);
    // Also catches the case where no surface had the dialog's title, as the picture then was never
    // filled.
    ASSERT_GT(shot.width, 0);
    // The status words in their colours: green, blue and red pixels are drawn.
    int green = 0, blue = 0, red = 0;
    for (uint32_t argb : shot.argb) {
        // Drops the alpha byte. The pixels are ARGB, with red in the high byte, so the status
        // colours appear with red and blue swapped: COLORREF 0x33B64E is 0x4EB633 here.
        const uint32_t rgb = argb & 0xFFFFFF;
        green += rgb == 0x4EB633;
        blue += rgb == 0x0000FF;
        red += rgb == 0xFF0000;
    }
    EXPECT_GT(green, 0);
    EXPECT_GT(blue, 0);
    EXPECT_GT(red, 0);
    // The picture is written to a file when this variable names one; otherwise the test leaves no
    // file behind.
    if (const char* keep = std::getenv("KR_IMPORT_RESULT_SHOT"))
        EXPECT_TRUE(WritePngFile(shot, keep));
}

// "MAYBE" is none of the words OK, SKIP and FAIL. The assertion is already recorded when the
// constructor returns, and the row is still built: the status cell shows the whole text in bold,
// with no colour set.
TEST_F(ImportResultDialog, AResultOfNoKnownKindIsReportedAndShownAsItStands) {
    NER::KrImportResults r;
    r[CStringW(u"JOB Odd")] = u"MAYBE later";
    CNerRefPtr<CImportResultDlg> dlg(new CImportResultDlg(r));
    EXPECT_EQ(std::vector<std::string>{"FALSE"}, korvelantest::AssertTexts());
    EXPECT_EQ((std::vector<std::string>{"MAYBE later|700|FFFFFFFF", "JOB Odd|0|FFFFFFFF",
                                        "MAYBE later|0|FFFFFFFF"}),
              Texts(dlg->GetRootPane()->GetContainer()->GetItem(0)));
}

} // namespace
