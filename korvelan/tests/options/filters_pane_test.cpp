// The filters pane, headless: element dumps of the pane with and without its header and
// switches against trees the test builds with the toolkit's builder; Load's ordinal order;
// Save's trimming, empty-line and duplicate rules and the switches (a pane without switches
// leaves the record's as they are); the add, delete and close icons and the switches clicked
// as the user does, with the close and change events; EndEditing.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "korvelan/options/filters-pane.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-text-id.h"
#include "synclib/startup/language.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIAccessible.h"

namespace {

using NER::gui::test::PaintTest;

std::string S(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), a.GetLength());
}

std::vector<std::string> Lines(const NER::CFileMask& mask) {
    std::vector<std::string> out;
    for (POSITION pos = mask.GetHeadPosition(); pos != nullptr;)
        out.push_back(S(mask.GetNext(pos)));
    return out;
}

void SetLines(NER::CFileMask& mask, const std::vector<const char16_t*>& lines) {
    mask.RemoveAll();
    for (const char16_t* l : lines)
        mask.AddTail(CStringW(l));
}

std::vector<std::string> Rows(CKrFilterList* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->GetLineCount(); ++i)
        out.push_back(S(list->GetLine(i)));
    return out;
}

// Counts what a handler list is told.
struct Counter {
    int n = 0;
    bool On() {
        ++n;
        return false;
    }
    INerUISimpleHandler* Make() { return new NER::CNerSimpleEventHandlerT<Counter>(this, &Counter::On); }
    CNerRefPtr<INerUISimpleHandler> Handler() { return CNerRefPtr<INerUISimpleHandler>(Make()); }
};

// The language table's texts by id, as the main window gives them to the toolkit.
bool Translate(int id, CStringW& text) {
    if (g_mStrings.Lookup(id) == nullptr)
        return false;
    text = CLocalizedString::LookupPlain(id);
    return true;
}

class FiltersPane : public PaintTest {
protected:
    void SetUp() override {
        PaintTest::SetUp();
        NER::KrRegisterBuiltInStrings();
        SetTextIDTranslator(&Translate);
    }
    void TearDown() override {
        for (NER::gui::test::CTestWindow* w : m_windows) {
            if (IsWindow(w->m_hWnd))
                DestroyWindow(w->m_hWnd);
            w->Release();
        }
        m_windows.clear();
        SetTextIDTranslator(nullptr);
        PaintTest::TearDown();
    }
    // The tree in a popup host of its own that gives it the whole client area.
    NER::gui::test::CTestWindow* HostTree(INerUIElement* tree, int cx, int cy) {
        auto* window = new NER::gui::test::CTestWindow;
        window->AddRef();
        window->m_bTraceLayout = false;
        window->GetRootPane()->AddPage(tree);
        RECT r{0, 0, cx, cy};
        EXPECT_NE(nullptr, window->Create(nullptr, &r, u"filters", WS_POPUP | WS_VISIBLE));
        Pump();
        m_windows.push_back(window);
        return window;
    }
    void ClickAt(INerUIElement* e) {
        // A change before the click (a row added, an edit ended) lays the tree out again on the
        // host's short timer: the element is looked for where that layout puts it, as the user
        // sees it, not where it was before the change.
        m_backend.AdvanceClock(100);
        Pump();
        const RECT r = NER::NerUIElementScreenRect(e);
        m_backend.MouseMove(r.left - 1, r.top - 1);
        Pump();
        m_backend.MouseMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        m_backend.AdvanceClock(1200);
        Pump();
        m_backend.MouseButton(NER::gui::NerMouseButton::Left, true);
        Pump();
        m_backend.MouseButton(NER::gui::NerMouseButton::Left, false);
        Pump();
    }
    void Press(UINT vk) {
        m_backend.KeyPress(vk);
        Pump();
    }

    std::vector<NER::gui::test::CTestWindow*> m_windows;
};

// ---- the fixture trees, from the pane's description ----

struct FixtureHandlers {
    bool On() { return false; }
};

CKrMultiscaleIcon* FixtureIcon(int id, FixtureHandlers& h) {
    auto* icon = new CKrMultiscaleIcon(id, {16, 32}, 16);
    icon->SetProperty(NerUIProp::Focusable, false);
    icon->OnClick(&h, &FixtureHandlers::On);
    return icon;
}

// A titled list in its window-backed holder: the header bar (menu colour, the margin on the
// left, 7 above and below, 7 between the cells) over the lines' view.
CNerUITablePaneWnd* FixtureList(int title, int help, int margin, const std::vector<const char16_t*>& rows,
                                FixtureHandlers& h) {
    auto* text = new CNerUIText;
    text->SetText(CNerUITextID(title).GetText());
    auto* header = new CNerUITablePane;
    header->SetProperty(NerUIProp::BackgroundSysColor, COLOR_MENU);
    header->SetPadding(margin, 7, 0, 7);
    header->GetTableBuilder()
        .SetProperty(NerUIProp::ColumnGap, 7)
        .Add(text)
        .FillWidth()
        .Add(FixtureIcon(322, h))
        .SetCellSize(16, 16)
        .Add(FixtureIcon(323, h))
        .SetCellSize(16, 16)
        .Done();
    auto* view = new CNerUIStringListView;
    for (const char16_t* r : rows)
        view->AddItem(CStringW(r));
    auto* list = new CNerUITablePaneWnd;
    list->GetTableBuilder().AddRow(header).FillWidth().AddRow(view).FillBoth().Done();
    list->SetProperty(NerUIProp::BackgroundSysColor, COLOR_WINDOW);
    list->SetProperty(NerUIProp::MinHeight, 50);
    list->SetHelpText(CNerUITextID(help));
    auto* holder = new CNerUITablePaneWnd;
    holder->GetTableBuilder().AddRow(list).FillBoth().Done();
    return holder;
}

struct FixturePane {
    CNerRefPtr<CNerUITablePaneWnd> pane;
    FixtureHandlers handlers;
    CNerUIFontDesc bold;

    FixturePane(bool header, bool switches, const std::vector<const char16_t*>& included,
                const std::vector<const char16_t*>& excluded, const bool checks[3]) {
        const int margin = header ? 9 : 0;
        pane = new CNerUITablePaneWnd;
        CNerUITableBuilder& b = pane->GetTableBuilder();
        if (header) {
            bold.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);
            bold.SetWeight(700);
            auto* title = new CNerUIText;
            title->SetText(u"Filters");
            title->SetProperty(NerUIProp::Multiline, false);
            bold.ApplyTo(title);
            auto* row = new CNerUITablePane;
            row->SetPadding(9, 9, 0, 9);
            row->GetTableBuilder().Add(title).FillWidth().Add(FixtureIcon(180, handlers)).NoFill().Done();
            auto* line = new CNerUITablePane;
            line->SetProperty(NerUIProp::BackgroundColor, 0);
            b.AddRow(row).FillWidth().AddRow(line).FillWidth().SetCellHeight(1);
        }
        b.AddRow(FixtureList(463, 464, margin, included, handlers)).FillBoth();
        b.AddRow(FixtureList(460, 461, margin, excluded, handlers)).FillBoth();
        if (switches) {
            auto* box = new CNerUITablePane;
            box->SetPadding(margin, 7, margin, 7);
            CNerUITableBuilder& sb = box->GetTableBuilder();
            sb.SetProperty(NerUIProp::RowGap, 7);
            const char16_t* texts[] = {u"Exclude empty folders", u"Exclude Hidden files and folders",
                                       u"Exclude System files and folders"};
            const int helps[] = {471, 473, 475};
            for (int i = 0; i < 3; ++i) {
                auto* check = new CNerUICheckBox(texts[i]);
                check->SetHelpText(CNerUITextID(helps[i]));
                check->OnClick(&handlers, &FixtureHandlers::On);
                check->SetCheck(checks[i]);
                sb.AddRow(check);
            }
            sb.Done();
            b.AddRow(box).FillWidth();
        }
        b.Done();
    }
};

// Window handles differ between two trees; everything else must not.
std::string DumpOf(INerUIElement* e) {
    static const std::regex handle("HWND='[^']*'|hIcon=[0-9A-F]+");
    return std::regex_replace(S(e->DumpHtml()), handle, "handle");
}

TEST_F(FiltersPane, DumpEqualsTheTreeOfItsDescription) {
    struct Case {
        const char* what;
        bool header;
        bool switches;
    };
    const Case cases[] = {
        {"the selector's pane: header and switches", true, true},
        {"the dialogs' pane: switches, no header", false, true},
        {"neither header nor switches", false, false},
    };
    const bool checks[3] = {true, false, true};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNerRefPtr<CKrFiltersPane> pane(new CKrFiltersPane(c.header, c.switches));
        NER::CJobFilters filters;
        SetLines(filters.Included, {u"*.doc", u"/Docs/*"});
        SetLines(filters.Excluded, {u"~*", u"*.tmp", u"size>4m"});
        filters.ExcludeEmptyFolders = checks[0];
        filters.ExcludeHidden = checks[1];
        filters.ExcludeSystem = checks[2];
        pane->Load(filters);
        FixturePane fixture(c.header, c.switches, {u"*.doc", u"/Docs/*"}, {u"*.tmp", u"size>4m", u"~*"},
                            checks);
        HostTree(pane.p, 320, 480);
        HostTree(fixture.pane.p, 320, 480);
        const std::string dump = DumpOf(pane.p);
        EXPECT_EQ(DumpOf(fixture.pane.p), dump);
        // The texts the dump leaves out, and the lines in the order Load gave them.
        EXPECT_EQ("Include All of (no lines: include all)", S(pane->GetIncludeList()->GetTitle()->GetText()));
        EXPECT_EQ("Exclude All after Include (no lines: no exclude)",
                  S(pane->GetExcludeList()->GetTitle()->GetText()));
        EXPECT_EQ((std::vector<std::string>{"*.tmp", "size>4m", "~*"}), Rows(pane->GetExcludeList()));
        EXPECT_EQ((std::vector<std::string>{"*.doc", "/Docs/*"}), Rows(pane->GetIncludeList()));
        EXPECT_EQ(c.switches, dump.find("Text='Exclude Hidden files and folders'") != std::string::npos);
        EXPECT_EQ(c.header, pane->GetCloseIcon() != nullptr);
        EXPECT_EQ(c.switches, pane->GetSwitch(1) != nullptr);
    }
}

TEST_F(FiltersPane, LoadShowsTheLinesInOrdinalOrderAndTheSwitches) {
    CNerRefPtr<CKrFiltersPane> pane(new CKrFiltersPane(false, true));
    NER::CJobFilters filters;
    SetLines(filters.Excluded, {u"b", u"A", u"a"});
    SetLines(filters.Included, {u"z*", u"Z*", u"*"});
    filters.ExcludeHidden = true;
    pane->Load(filters);
    EXPECT_EQ((std::vector<std::string>{"A", "a", "b"}), Rows(pane->GetExcludeList()));
    EXPECT_EQ((std::vector<std::string>{"*", "Z*", "z*"}), Rows(pane->GetIncludeList()));
    EXPECT_FALSE(pane->GetSwitch(0)->IsChecked());
    EXPECT_TRUE(pane->GetSwitch(1)->IsChecked());
    EXPECT_FALSE(pane->GetSwitch(2)->IsChecked());
    EXPECT_EQ((std::vector<std::string>{"b", "A", "a"}), Lines(filters.Excluded))
        << "the record is not touched";

    // A second load replaces every line.
    SetLines(filters.Excluded, {u"q"});
    filters.Included.RemoveAll();
    pane->Load(filters);
    EXPECT_EQ(std::vector<std::string>{"q"}, Rows(pane->GetExcludeList()));
    EXPECT_TRUE(Rows(pane->GetIncludeList()).empty());
}

TEST_F(FiltersPane, SaveCutsTrailingSpaceAndDropsEmptyAndRepeatedLines) {
    struct Case {
        const char* what;
        std::vector<const char16_t*> rows;
        std::vector<std::string> saved;
    };
    const Case cases[] = {
        {"trailing space cut, leading kept, repeats and empty rows dropped",
         {u"x ", u" x", u"x", u""},
         {"x", " x"}},
        {"repeats are exact: another case is another line", {u"a", u"A", u"a\t"}, {"a", "A"}},
        {"rows of white space only are empty", {u" \t ", u"k"}, {"k"}},
        {"the rows' order is kept", {u"m", u"b", u"m "}, {"m", "b"}},
        {"no rows, no lines", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNerRefPtr<CKrFiltersPane> pane(new CKrFiltersPane(false, true));
        for (const char16_t* r : c.rows) {
            pane->GetExcludeList()->AddLine(CStringW(r));
            pane->GetIncludeList()->AddLine(CStringW(r));
        }
        NER::CJobFilters filters;
        SetLines(filters.Excluded, {u"old"});
        SetLines(filters.Included, {u"old"});
        pane->Save(filters);
        EXPECT_EQ(c.saved, Lines(filters.Excluded));
        EXPECT_EQ(c.saved, Lines(filters.Included));
    }
}

TEST_F(FiltersPane, SaveTakesTheSwitchesFromThePaneOrLeavesTheRecordsWithoutThem) {
    struct Case {
        const char* what;
        bool switches;
        bool checks[3];
        bool before;
        bool after[3];
    };
    const Case cases[] = {
        {"with switches, each from its check box", true, {true, false, true}, false, {true, false, true}},
        {"with switches, cleared boxes clear the record",
         true,
         {false, false, false},
         true,
         {false, false, false}},
        {"without switches the record's stay set", false, {}, true, {true, true, true}},
        {"without switches the record's stay clear", false, {}, false, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNerRefPtr<CKrFiltersPane> pane(new CKrFiltersPane(false, c.switches));
        for (int i = 0; c.switches && i < 3; ++i)
            pane->GetSwitch(i)->SetCheck(c.checks[i]);
        NER::CJobFilters filters;
        filters.ExcludeEmptyFolders = filters.ExcludeHidden = filters.ExcludeSystem = c.before;
        pane->Save(filters);
        EXPECT_EQ(c.after[0], filters.ExcludeEmptyFolders);
        EXPECT_EQ(c.after[1], filters.ExcludeHidden);
        EXPECT_EQ(c.after[2], filters.ExcludeSystem);
    }
}

TEST_F(FiltersPane, TheIconsAndSwitchesActWhenClickedAndRaiseTheirEvents) {
    CNerRefPtr<CKrFiltersPane> pane(new CKrFiltersPane(true, true));
    Counter changes, closes;
    pane->ChangeEvents().Add(changes.Handler());
    pane->CloseEvents().Add(closes.Handler());
    NER::CJobFilters filters;
    SetLines(filters.Excluded, {u"a", u"b", u"c"});
    pane->Load(filters);
    HostTree(pane.p, 320, 480);
    CNerUIStringListView* view = pane->GetExcludeList()->GetView();

    // Add, then Escape: an empty row stays, no change is told, and Save drops it.
    ClickAt(pane->GetExcludeList()->GetAddIcon());
    ASSERT_TRUE(view->IsEditing());
    EXPECT_EQ(view->GetRow(3), view->GetEditedRow()) << "the new row is edited";
    EXPECT_TRUE(view->GetEditElement()->HasFocus());
    Press(VK_ESCAPE);
    EXPECT_FALSE(view->IsEditing());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", ""}), Rows(pane->GetExcludeList()));
    EXPECT_EQ(0, changes.n);
    pane->Save(filters);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Lines(filters.Excluded));

    // Add, a text, Enter: the row is committed into its place; the first press on the icon right
    // after the edit ended is the one that adds.
    ClickAt(pane->GetExcludeList()->GetAddIcon());
    ASSERT_TRUE(view->IsEditing());
    view->GetEditElement()->SetEditText(CStringW(u"B"));
    Press(VK_RETURN);
    EXPECT_EQ((std::vector<std::string>{"", "B", "a", "b", "c"}), Rows(pane->GetExcludeList()));
    EXPECT_EQ(1, changes.n);

    // The delete icon removes the selected rows of its own list only.
    pane->GetIncludeList()->AddLine(CStringW(u"keep"));
    ClickAt(view->GetRow(2));
    ClickAt(pane->GetExcludeList()->GetDeleteIcon());
    EXPECT_EQ((std::vector<std::string>{"", "B", "b", "c"}), Rows(pane->GetExcludeList()));
    EXPECT_EQ(std::vector<std::string>{"keep"}, Rows(pane->GetIncludeList()));
    EXPECT_EQ(2, changes.n);

    // A switch tells a change and Save reads it.
    ClickAt(pane->GetSwitch(2));
    EXPECT_TRUE(pane->GetSwitch(2)->IsChecked());
    EXPECT_EQ(3, changes.n);
    pane->Save(filters);
    EXPECT_TRUE(filters.ExcludeSystem);

    // The close icon tells its own event only.
    EXPECT_EQ(0, closes.n);
    ClickAt(pane->GetCloseIcon());
    EXPECT_EQ(1, closes.n);
    EXPECT_EQ(3, changes.n);
}

TEST_F(FiltersPane, EndEditingCommitsTheEditOfEitherList) {
    CNerRefPtr<CKrFiltersPane> pane(new CKrFiltersPane(false, true));
    Counter changes;
    pane->ChangeEvents().Add(changes.Handler());
    NER::CJobFilters filters;
    SetLines(filters.Included, {u"*.doc"});
    pane->Load(filters);
    HostTree(pane.p, 320, 480);
    CNerUIStringListView* view = pane->GetIncludeList()->GetView();
    view->BeginEdit(view->GetRow(0));
    view->GetEditElement()->SetEditText(CStringW(u"*.odt  "));
    pane->Save(filters);
    EXPECT_EQ(std::vector<std::string>{"*.doc"}, Lines(filters.Included)) << "an edit not yet committed";
    pane->EndEditing();
    EXPECT_FALSE(view->IsEditing());
    EXPECT_EQ(1, changes.n);
    pane->Save(filters);
    EXPECT_EQ(std::vector<std::string>{"*.odt"}, Lines(filters.Included));
    pane->EndEditing();
    EXPECT_EQ(1, changes.n) << "nothing to commit, nothing told";
}

} // namespace
