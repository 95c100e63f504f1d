// Dumps of a set of trees against their golden files, byte for byte. The golden files are
// written anew by tools/refresh-ui-dump-goldens (this test run with KR_UPDATE_UI_GOLDENS=1);
// tools/check-ui-dump-html has tidy check them inside a minimal document.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "portable/tests/ui/ui_test_util.h"
#include "portable/ui/ner-ui-flow-layout.h"
#include "portable/ui/ner-ui-selector.h"
#include "portable/ui/ner-ui-table-builder.h"

namespace {

using NER::CNerUIRect;
using uitest::TestLeaf;

class TestImage : public NER::INerUIImageDesc {
public:
    // The text holds angle brackets, an ampersand and apostrophes, which would change the markup
    // of the dump if they were written raw.
    CStringW DumpText() const override { return u"gradient <top> & 'bottom'"; }
};

// The name is also the stem of the golden file. The function is stored, not run, so a tree is
// built only inside the test's loop, after the translator has been installed.
struct Golden {
    const char* name;
    std::function<CStringW()> dump;
};

// Gives a predictable text for whatever id it gets, 42 becoming "localised text 42", so the golden
// file does not depend on real string tables.
bool Translate(int id, CStringW& text) {
    text.Format(u"localised text %d", id);
    return true;
}

CStringW Texts() {
    CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
    pane->SetTagText(u"settings");
    // Stored as an id, so its text has to come from the installed translator, unlike the literal
    // tooltip below.
    pane->SetHelpText(NER::CNerUITextID(42));
    auto* name = new TestLeaf(80, 14);
    name->SetTagText(u"name");
    name->AddClass("NERFORM_FIELD_CAPTION");
    name->SetTooltipText(u"The job's name");
    auto* value = new TestLeaf(120, 18);
    value->SetTagText(u"value");
    // The base dump test expects no ID row for an id of -3 or a command id of 0, so both numbers
    // are positive here.
    value->SetID(1001);
    value->SetCommandID(7);
    pane->GetTableBuilder().Add(name).Add(value).FillWidth().Done();
    pane->OnCreated();
    name->MarkCreated();
    value->MarkCreated();
    // The layout runs after texts, classes and ids are set. The dump also shows positions and
    // sizes, so a change of this rectangle changes the golden file.
    pane->SetRect(CNerUIRect(0, 0, 300, 40), true);
    return pane->DumpHtml();
}

CStringW TableSpans() {
    CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
    pane->SetProperty(NerUIProp::ColumnGap, 4);
    // The builder belongs to the pane. Setters chained after an Add apply to the cell just added.
    auto& b = pane->GetTableBuilder();
    // A cell of two columns by two rows, so the cells added after it have to be placed around it.
    b.Add(new TestLeaf(50, 30)).SetColSpan(2).SetRowSpan(2).SetProperty(NerUIProp::HoldPlace, true);
    b.Add(new TestLeaf(20, 10)).EndRow();
    // With next-in-row off the cell starts a new row, and a column of -1 counts from the right
    // side of the grid.
    b.Add(new TestLeaf(20, 10))
        .SetProperty(NerUIProp::CellNextInRow, false)
        .SetProperty(NerUIProp::CellColumn, -1);
    b.AddRow(new TestLeaf(90, 12));
    b.Add(new TestLeaf(10, 10)).SetCellWidth(120).SetProperty(NerUIProp::CellNextInColumn, true);
    b.Done();
    pane->SetRect(CNerUIRect(0, 0, 200, 100), true);
    return pane->DumpHtml();
}

CStringW DynamicStyle() {
    // Declared before the pane and therefore destroyed after it. The pane is handed only the
    // sheet's address.
    NER::CNerUIStyleSheet sheet;
    sheet.Rule("__TOP__").Set(NerUIProp::FontSize, 5003);
    sheet.Rule("button").Set(NerUIProp::PaddingLeft, 4).Set(NerUIProp::BackgroundColor, 0xADADAD);
    // A second rule for the same selector, limited to a pseudo-class. PaddingLeft is 4 in the
    // plain rule and 6 here, which lets the dump show a dynamic value beside its static one.
    sheet.Rule("button")
        .PseudoClass('h')
        .Set(NerUIProp::PaddingLeft, 6)
        .Set(NerUIProp::ForegroundColor, 0xD77800);
    CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
    auto* button = new TestLeaf(40, 20);
    button->AddClass("button");
    pane->Add(button);
    pane->SetStyleSheet(&sheet);
    // The mouse-enter event goes straight to the button before the dump, so that the rule for 'h'
    // can take part.
    NER::CNerUIEvent enter(NerUIEvent::Mouse, false);
    enter.m_nMouseKind = NerUIEvent::MouseEnter;
    button->OnEvent(enter);
    pane->SetRect(CNerUIRect(0, 0, 100, 30), true);
    return pane->DumpHtml();
}

CStringW Handlers() {
    // Static, so the counter is still there whenever a handler made from it is released.
    static uitest::Counter counter;
    // This leaf gets neither a parent nor a rectangle, so its dump has no position or size rows.
    CNerRefPtr<TestLeaf> leaf(new TestLeaf(10, 10));
    // Two handlers for one event: the dump prints a count per event, not just that a handler
    // exists.
    leaf->AddEventHandler(NerUIEvent::Click, counter.Simple());
    leaf->AddEventHandler(NerUIEvent::Click, counter.Simple());
    leaf->AddEventHandler(NerUIEvent::Blur, counter.Simple());
    leaf->AddEventHandler(NerUIEvent::Mouse, counter.WithEvent());
    leaf->AddEventHandler(NerUIEvent::Command, counter.WithEvent());
    leaf->OnEvent(counter.WithEvent());
    leaf->SetDelayInit(true);
    return leaf->DumpHtml();
}

// Tag, class, property, tooltip and image text each hold characters with a meaning in HTML, so one
// golden file shows the escaping on all of these paths.
CStringW Escaped() {
    static TestImage image;
    CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane());
    auto* leaf = new TestLeaf(10, 10);
    leaf->SetTagText(u"<img src=x onerror='alert(1)'>");
    leaf->AddClass("R&D \"lab\"");
    leaf->SetProperty(NerUIProp::AccName, u"C:\\Users\\o'neil\\<docs>");
    leaf->SetTooltipText(u"server \"files&co\"");
    leaf->SetBackgroundImage(&image);
    pane->Add(leaf);
    pane->SetRect(CNerUIRect(0, 0, 20, 20), true);
    // The dump is taken while the image is still set. Clearing the image first would leave its
    // text out of the result.
    CStringW s = pane->DumpHtml();
    leaf->SetBackgroundImage(nullptr);
    return s;
}

CStringW SelectorAndFlow() {
    CNerRefPtr<NER::CNerUISelectorPane> selector(new NER::CNerUISelectorPane());
    auto* flow = new NER::CNerUIFlowPane(false, true);
    flow->Add(new TestLeaf(30, 10));
    flow->Add(new TestLeaf(30, 10));
    auto* table = new CNerUITablePane();
    table->Add(new TestLeaf(5, 5));
    // Both titles are literal texts, so these pages do not need the translator.
    selector->AddPage(flow, u"flow", NER::CNerUITextID(u"Flow"));
    selector->AddPage(table, u"table", NER::CNerUITextID(u"Table"));
    selector->SetRect(CNerUIRect(0, 0, 100, 50), true);
    return selector->DumpHtml();
}

// Narrows one UTF-16 unit to one byte, which is correct UTF-8 only below 128. A higher unit fails
// the running test through EXPECT_LT, but the loop goes on and still appends the cut-down byte.
std::string Utf8(const CStringW& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) {
        EXPECT_LT(s[i], 128) << "the trees hold ASCII texts only";
        out += static_cast<char>(s[i]);
    }
    return out;
}

TEST(UIDumpGolden, TreesEqualTheirGoldenFiles) {
    // The translator is global state. It must be in place before the first dump function runs,
    // because Texts stores its help text as an id.
    const auto saved = GetTextIDTranslator();
    SetTextIDTranslator(&Translate);
    const Golden goldens[] = {
        {"texts", Texts},       {"table-spans", TableSpans}, {"dynamic-style", DynamicStyle},
        {"handlers", Handlers}, {"escaped", Escaped},        {"selector-flow", SelectorAndFlow},
    };
    // Only the presence of the variable counts, not its value: setting it to 0 also rewrites the
    // files.
    const bool bUpdate = std::getenv("KR_UPDATE_UI_GOLDENS") != nullptr;
    for (const Golden& g : goldens) {
        const std::string dump = Utf8(g.dump());
        const std::string path =
            std::string(KR_SOURCE_ROOT) + "/ner-lib/portable/tests/ui-dump/golden/" + g.name + ".html";
        if (bUpdate) {
            // Binary mode here and in the read below keeps line ends untouched, which a
            // byte-for-byte comparison needs. The temporary stream is flushed and closed at the
            // end of this statement.
            std::ofstream(path, std::ios::binary) << dump;
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        // A missing file ends the test at once, whereas a differing dump is only recorded and the
        // next tree is still compared.
        ASSERT_TRUE(in.good()) << path << " is missing: run tools/refresh-ui-dump-goldens";
        std::stringstream golden;
        golden << in.rdbuf();
        EXPECT_EQ(dump, golden.str()) << g.name;
    }
    SetTextIDTranslator(saved);
}

} // namespace
