// The main window's element tree headless: its dump equals, byte for byte, the dump of a tree
// this test builds on its own, element by element, with the toolkit's builder (and the side panes'
// own classes); the log toggle keeps the log's height; the job view toggle keeps a width of its
// own for each view through the splitter; the buttons act only while enabled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelan/main-window/search-bar.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "portable/base/ner-localize.h"
#include "windows-gui/tests/ui-dump/dump_golden_support.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIRichEdit.h"

namespace korvelantest {
namespace {

using NER::CMainFrameV10;

// The tree build and the key check both resolve their texts through this helper, so a key that is
// missing from the table comes out as 0 in the test of the built-in tables further down, where the
// plain dump comparison would only show differing texts.
int Id(const char16_t* key) {
    return NER::KrFrameTextId(key);
}

// Handlers of the fixture: the dump counts handlers, it never calls them.
class CNoHandler {
public:
    // Two signatures are needed because OnClick binds a method without arguments, while the
    // splitter subscription in Build goes through a one-argument handler that takes the event.
    bool Simple() { return false; }
    bool WithEvent(CNerUIEvent&) { return false; }
};

// The fixture: the main window's tree as its layout is meant to be, built without the frame.
class CFixtureTree {
public:
    // Fonts and colour pairs are filled in before Build runs, because Build applies the fonts to
    // elements as it creates them and hands both colour pairs to the search bar. A font
    // initialised after Build would not be in place when ApplyTo is called.
    explicit CFixtureTree(bool bShowLog) {
        const UINT cp = static_cast<UINT>(CLocalizedString::GetCodePage());
        m_main.InitDerived(cp, 2, false);
        m_update.InitDerived(cp, 2, false);
        m_link.InitDerived(cp, 2, false);
        m_link.SetUnderline(true);
        m_large.InitDerived(cp, 3, false);
        // This pair holds a plain RGB value: 220 in each channel gives 0xDCDCDC, or 14474460,
        // which fits a signed 32-bit field. The pair below holds a system colour index instead,
        // and m_bBackSys is what tells the two readings apart.
        m_lightLine.m_nBack = static_cast<int32_t>(RGB(220, 220, 220));
        m_window.m_nBack = COLOR_WINDOW;
        m_window.m_bBackSys = true;
        m_root = new CNerUITablePane();
        // The fixture keeps a reference of its own on the root, so the tree outlives the host
        // window it is paged into. The test releases the host first and the fixture goes at the
        // end of the scope.
        m_root->AddRef();
        Build(bShowLog);
    }
    // The release runs in the destructor's body, before any member is destroyed. The click and
    // splitter handlers in the tree point at m_none, so that object still exists while the tree is
    // let go.
    ~CFixtureTree() { m_root->Release(); }
    CNerUITablePane* Root() { return m_root; }

    // What start-up's placement and the shown job view change: the toggle's text and icon for
    // the job tree, the selectors' limits, the left column's width and the log's height.
    void PlacedAsStarted(int columnWidth, int logHeight) {
        // The toggle names the view a click leads to, not the one on show: with the job tree
        // visible it reads the list view's text and carries icon 191. Build leaves the text empty
        // and the icon at 192, so both have to be set here.
        m_toggleText->SetText(CLocalizedString::LookupPlain(Id(u"Str_ListView")));
        m_toggleIcon->SetIconId(191);
        m_syncTrees->SetProperty(NerUIProp::MinHeight, 350);
        m_jobViews->SetProperty(NerUIProp::MinWidth, 150);
        // Column 0 is the left column; 1 is the splitter and 2 the right column, in the order
        // Build adds them.
        m_columns->SetColumnSize(0, columnWidth);
        // Row 3 is the log. Build adds the sync-tree selector as row 0, the group list as 1, the
        // splitter as 2, the log as 3 and the open-log button as 4; hidden rows still count, so a
        // row added above the log shifts this index.
        m_jobArea->SetRowSize(3, logHeight);
        m_newGroup->SetEnabled(true);
    }
    // The menu bar shows once its window is adopted.
    void MenuBarShown() { m_menuHolder->SetVisible(true); }
    // What the current job, idle, makes of the toolbar: its sides (the view's empty reports,
    // then the folders), Analyze, Options and Auto enabled, Stop and Pause hidden, the AutoRun
    // button as automatic runs are not suspended.
    void JobShown(CSyncJobFromList* job) {
        // Build gave both sides an empty URL only. The empty status and disk space come first here
        // and the job's real URLs replace the empty ones at the end of this method.
        for (int side = 0; side < 2; ++side) {
            m_sides[side].SetStatusText(CStringW());
            m_sides[side].SetDiskSpace(NER::KrSideDiskSpace());
        }
        // Build disabled these three with the other job buttons. Sync is left out on purpose of
        // the comparison: it has no member pointer and stays disabled, just as the frame keeps it
        // for an idle job.
        for (CNerUITablePaneBase* pane : {m_analyze, m_options, m_auto})
            pane->SetEnabled(true);
        for (CNerUITablePaneBase* pane : {m_stop, m_pause})
            pane->SetVisible(false);
        // m_autoRunText is the text element inside the AutoRun button, caught by Build. Only its
        // text changes; the button's tooltip stays the one Build gave it.
        m_autoRunText->SetText(CLocalizedString::LookupPlain(Id(u"Cmd_EnableAuto")));
        m_autoRun->SetVisible(true);
        // These five panes match two of the frame's element groups, the three of the sides and the
        // two of the job options, which the frame switches together. Each gets both calls, even
        // where the value is already set.
        for (CNerUITablePaneBase* pane :
             {m_sides[0].m_pPane.p, m_direction.m_pClickable.p, m_sides[1].m_pPane.p, m_options, m_auto}) {
            pane->SetVisible(true);
            pane->SetEnabled(true);
        }
        // The job's log view: read-only, scrolled both ways, 200 x 200 by preference.
        auto* log = new NER::CNerUIRichEdit();
        for (int id : {NerUIProp::Multiline, NerUIProp::VScroll, NerUIProp::HScroll, NerUIProp::ReadOnly})
            log->SetProperty(id, true);
        log->SetProperty(NerUIProp::PreferredWidth, 200);
        log->SetProperty(NerUIProp::PreferredHeight, 200);
        // The page goes into the selector that DumpWithoutViews swaps for a marker, so its own
        // properties are not compared. It can still make a difference through the layout of the
        // elements around it.
        m_logs->AddPage(log, u"A");
        m_direction.ShowJob(job);
        for (int side = 0; side < 2; ++side)
            m_sides[side].SetUrl(job->GetSideUrl(side));
    }
    CSyncTreeDlgSelector* SyncTrees() { return m_syncTrees; }
    CNerUISelectorPane* Logs() { return m_logs; }

private:
    // Colour pairs (text, background; -1 not set), system colours by index.
    static void LightLine(CNerUIElementBase* e) {
        // LightLine, Window, Menu and Info share one signature so that Line can take any of them
        // as a function pointer. This one writes an RGB value to BackgroundColor; the others write
        // a system colour index to a different property, and the two must not be mixed.
        e->SetProperty(NerUIProp::BackgroundColor, int(RGB(220, 220, 220)));
    }
    static void Window(CNerUIElementBase* e) { e->SetProperty(NerUIProp::BackgroundSysColor, COLOR_WINDOW); }
    static void Menu(CNerUIElementBase* e) { e->SetProperty(NerUIProp::BackgroundSysColor, COLOR_MENU); }
    static void Info(CNerUIElementBase* e) { e->SetProperty(NerUIProp::BackgroundSysColor, COLOR_INFOBK); }
    static void Link(CNerUIElementBase* e) {
        e->SetProperty(NerUIProp::ForegroundSysColor, COLOR_HOTLIGHT);
        e->SetProperty(NerUIProp::BackgroundSysColor, COLOR_INFOBK);
    }

    // Three 2-pixel cells: side, line, side.
    CNerUITablePane* Line(bool vertical, void (*line)(CNerUIElementBase*), void (*side)(CNerUIElementBase*)) {
        // The three cells of 2 pixels add up to 6, the size both callers give the splitter's cell
        // with SetCellWidth(6) or SetCellHeight(6). A change to one needs the other. A vertical
        // line puts its cells side by side and fills the height; a horizontal one stacks them as
        // rows and fills the width.
        auto* pane = new CNerUITablePane();
        // The side colour comes first and last: Line(true, &LightLine, &Menu) gives a
        // menu-coloured cell, a light one, and a menu-coloured one again.
        for (auto colour : {side, line, side}) {
            auto* cell = new CNerUITablePane();
            colour(cell);
            if (vertical) {
                cell->SetProperty(NerUIProp::MinWidth, 2);
                cell->SetProperty(NerUIProp::PreferredWidth, 2);
                pane->GetTableBuilder().Add(cell).FillHeight();
            } else {
                cell->SetProperty(NerUIProp::MinHeight, 2);
                cell->SetProperty(NerUIProp::PreferredHeight, 2);
                pane->GetTableBuilder().AddRow(cell).FillWidth();
            }
        }
        pane->GetTableBuilder().Done();
        return pane;
    }

    // Returns a new element on each call, as it is placed twice: under the left column's buttons
    // and under the toolbar.
    CNerUITablePane* OnePixelLine() {
        auto* line = new CNerUITablePane();
        LightLine(line);
        line->SetProperty(NerUIProp::MinHeight, 1);
        line->SetProperty(NerUIProp::PreferredHeight, 1);
        return line;
    }

    // Builds a toolbar button as an inner table with the icon in one row and the text in the next,
    // wrapped in a clickable pane that carries the tooltip and the handler. As a side effect it
    // leaves the text element in m_lastText, where the next call overwrites it, so a caller that
    // wants it must take it at once.
    CNerUITablePaneBase* Big(int icon, const char16_t* text, const char16_t* tip, bool enabled = true) {
        auto* inner = new CNerUITablePane();
        m_lastText = new CNerUIText(CLocalizedString::LookupPlain(Id(text)));
        NerUISetPadding4(inner, 2);
        inner->SetProperty(NerUIProp::RowGap, 1);
        inner->SetProperty(NerUIProp::ColumnGap, 1);
        inner->GetTableBuilder()
            .AddRow(new CKrMultiscaleIcon(icon, {48, 32, 16}, 32))
            .SetCellPadding(8, 0, 8, 0)
            .SetProperty(NerUIProp::CellHorizontalFill, false)
            .AddRow(m_lastText)
            .SetProperty(NerUIProp::CellHorizontalFill, false)
            .Done();
        auto* pane = new CNerUITablePaneBase(inner);
        pane->SetTooltipText(CNerUITextID(Id(tip)));
        pane->OnClick(&m_none, &CNoHandler::Simple);
        // The button is only noted here, not disabled. Build goes through the list at its end,
        // when the whole tree stands.
        if (!enabled)
            m_disabled.push_back(pane);
        return pane;
    }

    // Tooltip and handler go on the inner clickable, not on the button object, which is the
    // element the caller places in its table. The tests click the frame's small buttons through
    // that same member.
    CSmallBtn* Small(int icon, const char16_t* tip) {
        auto* button = new CSmallBtn(icon);
        button->m_pClickable->SetTooltipText(CNerUITextID(Id(tip)));
        button->m_pClickable->OnClick(&m_none, &CNoHandler::Simple);
        return button;
    }

    // Builds from the inside out: each block fills a table, and a later block places it in its
    // parent. On the way it stores the elements that PlacedAsStarted, MenuBarShown and JobShown
    // change afterwards. Order, nesting and properties are all part of the compared dump, so a
    // change in the frame's layout needs the same change at the same place here.
    void Build(bool bShowLog) {
        // Update bar.
        auto* update = new CNerUITablePane();
        Info(update);
        NerUISetPadding4(update, 8);
        m_main.ApplyTo(update);
        auto* text = new CNerUIStatic(CNerUITextID(Id(u"Info_Update_Available")));
        text->SetProperty(NerUIProp::Multiline, false);
        text->SetProperty(NerUIProp::WordWrap, false);
        m_update.ApplyTo(text);
        auto* link = new CNerUIStatic(CNerUITextID(Id(u"Info_Update_Click_To_Download")));
        link->SetProperty(NerUIProp::Multiline, false);
        m_link.ApplyTo(link);
        Link(link);
        link->OnClick(&m_none, &CNoHandler::Simple);
        auto* closePicture = new CNerUIPicture();
        closePicture->OnClick(&m_none, &CNoHandler::Simple);
        auto* closeBox = new CNerUITablePane();
        // The picture's row takes no extra height and the space below it fills the rest, which
        // keeps the picture at the top of a taller bar.
        closeBox->GetTableBuilder()
            .AddRow(closePicture)
            .NoVerticalFill()
            .AddRow(new CNerUISpace())
            .FillBoth()
            .Done();
        // The space that fills the width sits between the link and the close box, so it pushes the
        // box to the right end of the bar.
        update->GetTableBuilder()
            .Add(text)
            .Add(link)
            .SetCellPaddingLeft(10)
            .AddSpace()
            .FillWidth()
            .Add(closeBox)
            .Done();

        // Menu bar.
        auto* menu = new CNerUITablePane();
        menu->SetPadding(2, 0, 2, 0);
        m_main.ApplyTo(menu);
        auto* holder = new CNerUIControl(0x2DEBC47);
        holder->SetProperty(NerUIProp::MinHeight, 25);
        holder->SetProperty(NerUIProp::Focusable, false);
        menu->GetTableBuilder().AddRow(holder).FillWidth().Done();

        // Left column.
        auto* jobButtons = new CNerUITablePane();
        Menu(jobButtons);
        NerUISetPadding4(jobButtons, 2);
        // The filler separates the two create buttons on the left from the AutoRun button on the
        // right. Assignments inside the chain keep a pointer to a button while it is being placed.
        jobButtons->GetTableBuilder()
            .Add(Big(188, u"Btn_CreateNew", u"Btn_CreateNew"))
            .Add(m_newGroup = Big(187, u"Btn_CreateNewGroup", u"Btn_CreateNewGroup"))
            .AddFiller()
            .Add(m_autoRun = Big(286, u"Cmd_SuspendAuto", u"Cmd_SuspendAuto"))
            .Done();
        // This relies on AutoRun being the last Big call so far. In C++17 each link of a call
        // chain is evaluated before the arguments of the next, so the buttons are made in the
        // written order and m_lastText now holds AutoRun's text. Another Big added after it in the
        // chain would be picked up instead.
        m_autoRunText = m_lastText;
        auto* toggleTable = new CNerUITablePane();
        toggleTable->SetProperty(NerUIProp::ColumnGap, 5);
        // The text starts empty and the icon as 192, which is the icon the frame shows with the
        // job list. PlacedAsStarted then turns both to the tree's state, so this is not yet what
        // the comparison sees.
        auto* toggleText = new CNerUIText();
        m_toggleText = toggleText;
        m_large.ApplyTo(toggleText);
        toggleTable->GetTableBuilder()
            .Add(toggleText)
            .NoFill()
            .SetProperty(NerUIProp::CellHorizontalAlign, 2)
            .Add(m_toggleIcon = new CKrMultiscaleIcon(192, {16, 32}, 16))
            .NoVerticalFill()
            .Done();
        // The text and icon sit in a clickable pane, so a click on either reaches the same
        // handler. The pane takes no focus.
        auto* toggle = new CNerUITablePaneBase(toggleTable);
        toggle->SetProperty(NerUIProp::Focusable, false);
        toggle->OnClick(&m_none, &CNoHandler::Simple);
        auto* left = new CNerUITablePane();
        left->GetTableBuilder()
            .AddRow(jobButtons)
            .FillWidth()
            .AddRow(OnePixelLine())
            .FillWidth()
            .AddRow(toggle)
            .FillWidth()
            .SetProperty(NerUIProp::CellHorizontalFill, false)
            .SetProperty(NerUIProp::CellHorizontalAlign, 2)
            .AddRow(m_jobViews = new CNerUISelectorPane())
            .FillBoth()
            .Done();

        // Toolbar.
        for (int side = 0; side < 2; ++side) {
            // Create has to come first, since m_pPane is used right after it to attach the click
            // handler. The same order holds for the direction control below.
            m_sides[side].Create(side);
            m_sides[side].SetUrl(CStringW());
            m_sides[side].m_pPane->OnClick(&m_none, &CNoHandler::Simple);
        }
        m_direction.Create();
        m_direction.m_pClickable->OnClick(&m_none, &CNoHandler::Simple);
        auto* search = new NER::CSearchBarPane(m_lightLine, m_window);
        auto* toolbar = new CNerUITablePane();
        NerUISetPadding4(toolbar, 2);
        // The buttons passed with false end up in m_disabled. Stop and Pause, the two that
        // JobShown hides, have HoldPlace set on their cells; since a builder property applies to
        // the cell added just before it, each such line must stay directly behind its button.
        toolbar->GetTableBuilder()
            .Add(m_analyze = Big(157, u"Btn_Analyze", u"Tip_Analyze", false))
            .Add(Big(170, u"Btn_SyncRun", u"Tip_Sync", false))
            .Add(m_stop = Big(168, u"Btn_Stop", u"Tip_Stop", false))
            .SetProperty(NerUIProp::HoldPlace, true)
            .AddSpace()
            .SetCellWidth(10)
            .Add(m_sides[0].m_pPane)
            .FillWidth()
            .Add(m_direction.m_pClickable)
            .Add(m_sides[1].m_pPane)
            .FillWidth()
            .AddSpace()
            .SetCellWidth(10)
            .Add(m_pause = Big(165, u"Btn_Pause", u"Tip_Pause", false))
            .SetProperty(NerUIProp::HoldPlace, true)
            .Add(m_options = Big(281, u"Btn_ShowJobOptions", u"Btn_ShowJobOptions", false))
            .Add(m_auto = Big(160, u"Btn_Auto", u"Tip_Auto", false))
            .Add(search)
            .SpanToRowEnd()
            .NoVerticalFill()
            .SetProperty(NerUIProp::CellVerticalAlign, 1)
            .Done();
        auto* toolbarArea = new CNerUITablePane();
        Menu(toolbarArea);
        toolbarArea->GetTableBuilder().AddRow(toolbar).FillWidth().AddRow(OnePixelLine()).FillWidth().Done();

        // Job area.
        auto* groupList = new CNerUISelectorPane();
        CNerUITablePane* rowSplitter = Line(false, &LightLine, &Window);
        auto* logButtons = new CNerUITablePane();
        logButtons->GetTableBuilder()
            .AddFiller()
            .Add(Small(181, u"TT_ClearLogs"))
            .Add(Small(180, u"TT_CloseLogs"))
            .SetCellPaddingRight(1)
            .Done();
        auto* logSelector = m_logs = new CNerUISelectorPane();
        // The selector states a minimum height of 0 and no preferred height, so the log's height
        // is left to the row size that PlacedAsStarted sets.
        logSelector->SetProperty(NerUIProp::MinHeight, 0);
        logSelector->SetProperty(NerUIProp::NoPreferredHeight, true);
        auto* log = new CNerUITablePane();
        Window(log);
        log->GetTableBuilder()
            .AddRow(logButtons)
            .FillWidth()
            .AddRow(logSelector)
            .FillBoth()
            .SetCellPadding(2, 0, 2, 2)
            .Done();
        // This button sits outside the log area, in a row of its own, because it has to be visible
        // exactly when the log area is hidden.
        CSmallBtn* openLog = Small(229, u"TT_OpenLogs");
        auto* jobArea = new CNerUITablePane();
        m_jobArea = jobArea;
        // The splitter is set to control the row after it, so a drag resizes the log and not the
        // job view above. The column splitter further down is the other way round and controls the
        // left column before it.
        jobArea->GetTableBuilder()
            .AddRow(m_syncTrees = new CSyncTreeDlgSelector())
            .FillBoth()
            .AddRow(groupList)
            .FillBoth()
            .AddRow(rowSplitter)
            .SetCellHeight(6)
            .FillWidth()
            .SetProperty(NerUIProp::IsRowSplitter, true)
            .SetProperty(NerUIProp::SplitterControlsPrevColRow, false)
            .SetProperty(NerUIProp::SplitterControlsNextColRow, true)
            .SetProperty(NerUIProp::LimitSplitterByMinSizeOfNextColRow, true)
            .AddRow(log)
            .FillBoth()
            .AddRow(openLog)
            .FillWidth()
            .Done();
        auto* right = new CNerUITablePane();
        right->GetTableBuilder().AddRow(toolbarArea).FillWidth().AddRow(jobArea).FillBoth().Done();

        // Columns.
        auto* columns = new CNerUITablePane();
        m_columns = columns;
        // With the previous column controlled and the next one not, a drag to the right widens the
        // left column. That is what the column width test counts on: 220 dragged by 30 becomes
        // 250.
        columns->GetTableBuilder()
            .Add(left)
            .FillBoth()
            .Add(Line(true, &LightLine, &Menu))
            .SetCellWidth(6)
            .FillHeight()
            .SetRowSpan(0)
            .SetProperty(NerUIProp::IsColumnSplitter, true)
            .SetProperty(NerUIProp::SplitterControlsPrevColRow, true)
            .SetProperty(NerUIProp::SplitterControlsNextColRow, false)
            .SetProperty(NerUIProp::LimitSplitterByMinSizeOfNextColRow, true)
            .SetProperty(NerUIProp::LimitSplitterByParentSize, false)
            .Add(right)
            .FillBoth()
            .Done();
        // The column splitter's event is subscribed on the table that holds the splitter. Since
        // handlers are counted in the dump, this subscription has to be present although nothing
        // ever arrives at it; the row splitter's table has none.
        columns->AddEventHandler(NerUIEvent::Splitter, new CNer1ArgEventHandlerT<CNoHandler, CNerUIEvent&>(
                                                           &m_none, &CNoHandler::WithEvent));
        // A table with a single row looks redundant, but this level carries the window colour and
        // the next one the main font. Folding them together would change the nesting, and with it
        // the dump.
        auto* windowPane = new CNerUITablePane();
        Window(windowPane);
        windowPane->GetTableBuilder().AddRow(columns).FillBoth().Done();
        auto* mainArea = new CNerUITablePane();
        m_main.ApplyTo(mainArea);
        mainArea->GetTableBuilder().AddRow(windowPane).FillBoth().Done();

        // Only the main area fills both ways; the update bar and the menu bar fill the width and
        // keep their own height, so all remaining height goes to the columns.
        m_root->GetTableBuilder()
            .AddRow(update)
            .FillWidth()
            .AddRow(menu)
            .FillWidth()
            .AddRow(mainArea)
            .FillBoth()
            .Done();

        // What shows at start, set once the tree stands.
        groupList->SetVisible(false);
        update->SetVisible(false);
        search->SetVisible(false);
        for (CNerUITablePaneBase* pane : m_disabled)
            pane->SetEnabled(false);
        // The log and its splitter go together and the open-log button is their opposite, so one
        // of the two states is always on show.
        rowSplitter->SetVisible(bShowLog);
        log->SetVisible(bShowLog);
        openLog->SetVisible(!bShowLog);
        m_menuHolder = holder;
    }

    // Target of every handler in the fixture's tree.
    CNoHandler m_none;
    CNerUIFontDesc m_main, m_update, m_link, m_large;
    CJobSideToolbarButton m_sides[2];
    CJobDirectionControl m_direction;
    CNerUITablePane* m_root = nullptr;
    // This and the other raw element pointers below are borrowed from the tree and stay valid
    // while m_root is held. They are null until Build has placed the element they name.
    CNerUIText* m_toggleText = nullptr;
    CKrMultiscaleIcon* m_toggleIcon = nullptr;
    CNerUITablePaneBase* m_newGroup = nullptr;
    CNerUIControl* m_menuHolder = nullptr;
    std::vector<CNerUITablePaneBase*> m_disabled;
    CNerUISelectorPane* m_jobViews = nullptr;
    CSyncTreeDlgSelector* m_syncTrees = nullptr;
    CNerUISelectorPane* m_logs = nullptr;
    NER::KrColorPair m_lightLine, m_window;
    CNerUIText* m_lastText = nullptr;
    CNerUIText* m_autoRunText = nullptr;
    CNerUITablePaneBase* m_autoRun = nullptr;
    CNerUITablePaneBase *m_analyze = nullptr, *m_stop = nullptr, *m_pause = nullptr, *m_options = nullptr,
                        *m_auto = nullptr;
    CNerUITablePane* m_columns = nullptr;
    CNerUITablePane* m_jobArea = nullptr;
};

// A window like the frame's for the fixture: same style, and a menu bar child of the frame's
// control id made before the tree is attached, so its host element adopts it the same way.
class CFixtureHost : public CNerUIWindowT<CFixtureHost> {
public:
    // The constructor takes a reference for the creator, which the test gives back with Release.
    // The handler is added here because it has to be in place before Create attaches the tree.
    CFixtureHost() {
        AddRef();
        SetStyle(NER::kKrMainFrameStyle);
        Events(NerUIHostEvent::BeforeAttach)
            .Add(CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>(
                new CNerSimpleEventHandlerT<CFixtureHost>(this, &CFixtureHost::MakeMenuBar)));
    }
    // Makes the bar as a child of the host, fills a menu with the frame's own menu code and
    // attaches it. The handle is kept in m_menu because an attached menu is not destroyed by the
    // WTL command bar; the destructor does that, and skips it if this method never ran.
    bool MakeMenuBar() {
        RECT rc{0, 0, 0, 0};
        m_bar.Create(GetHostWindowHandle(), rc, nullptr, 0x5600194C, 0, NER::kKrMenuBarControlId);
        HMENU menu = nullptr;
        NER::KrMainFrmCommon::CreateMenuBar(menu);
        m_bar.AttachMenu(menu);
        m_menu = menu;
        return false;
    }
    ~CFixtureHost() override {
        if (m_menu != nullptr)
            DestroyMenu(m_menu);
    }
    WTL::CCommandBarCtrl m_bar;
    HMENU m_menu = nullptr;
};

// The dump with the parts left out that the job's own views fill (the sync-tree selector, whose
// tree its own tests hold, and the log selector's pages), each in place of its whole dump.
std::string DumpWithoutViews(INerUIElement* e, INerUIElement* syncTrees, INerUIElement* logs) {
    // Each view's own dump is searched for as a piece of the whole and replaced. This works only
    // if it appears there character for character, so both must be taken from the same state of
    // the tree, with no layout or message handling in between.
    CStringW dump = e->DumpHtml();
    dump.Replace(syncTrees->DumpHtml().GetString(), u"<sync tree selector/>");
    dump.Replace(logs->DumpHtml().GetString(), u"<log selector/>");
    // The two trees live in different windows with different handles, so the handles are numbered
    // before the strings are compared.
    return NER::gui::test::NumberDumpedWindowHandles(jobstest::Utf8(dump));
}

// The parameter tells whether the log is shown at start.
class LayoutTest : public FrameTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LayoutTest, TheShownWindowsTreeEqualsTheFixtureBuiltElementByElement) {
    AddJob("A");
    // The fixture's selector shows a job like A, so that both selectors ask for the same room.
    CSyncJobFromList* twin = AddJob("B");
    // Set before Start, so that the frame comes up in this state and is not toggled into it.
    m_settings.m_ViewSwitches.ShowLog = GetParam();
    Start();
    int column = 0, log = 0;
    ASSERT_TRUE(m_frame->GetPaneSize(NER::KR_PANE_LEFT_COLUMN, column));
    ASSERT_TRUE(m_frame->GetPaneSize(NER::KR_PANE_LOG_AREA, log));

    // The steps keep an order: sizes before the host window exists, the menu bar after Create,
    // because the bar is made while the tree is being attached, and then the job and its view.
    CFixtureTree fixture(GetParam());
    fixture.PlacedAsStarted(m_frame->GetJobTreeWidth(), log);
    auto* host = new CFixtureHost();
    host->GetRootPane()->AddPage(fixture.Root());
    RECT r{};
    ::GetWindowRect(m_frame->m_hWnd, &r);
    // The fixture's window takes the frame's outer rectangle. The dump describes a laid-out tree,
    // so a window of another size would make the two differ although their elements are the same.
    ASSERT_NE(nullptr, host->Create(nullptr, &r, u"fixture", NER::kKrMainFrameStyle));
    fixture.MenuBarShown();
    // The toolbar is filled from A itself, because its URLs are compared. The twin only supplies
    // the view in the selector, whose content is cut out of both dumps.
    fixture.JobShown(m_settings.FindJobByName(u"A"));
    ASSERT_TRUE(fixture.SyncTrees()->AddView(twin, new CSyncTreeDlgV10(twin)));
    ASSERT_TRUE(fixture.SyncTrees()->SetCurrentJob(twin));
    ::ShowWindow(host->m_hWnd, SW_SHOWNORMAL);
    Settle();

    const std::string expected = DumpWithoutViews(fixture.Root(), fixture.SyncTrees(), fixture.Logs());
    const std::string actual =
        DumpWithoutViews(m_frame->GetRootTable(), m_frame->GetSyncTreeSelector(), m_frame->GetLogSelector());
    EXPECT_EQ(expected, actual);
    // Replace leaves the text as it is when it finds nothing, so the markers are checked for: they
    // show that both views really were cut out.
    EXPECT_NE(std::string::npos, actual.find("<sync tree selector/>"));
    EXPECT_NE(std::string::npos, actual.find("<log selector/>"));
    // The dump describes the laid-out tree: texts, properties and the grid are in it.
    for (const char* part :
         {"New Job", "Close log window", "Open log window", "IsColumnSplitter", "HoldPlace"})
        EXPECT_NE(std::string::npos, actual.find(part)) << part;
    // The fixture's column 0 was given GetJobTreeWidth. This ties that value to the pane size read
    // from the frame right after the start.
    EXPECT_EQ(column, m_frame->GetJobTreeWidth());

    ::DestroyWindow(host->m_hWnd);
    // Gives back the reference taken in the host's constructor. The fixture still holds its root
    // until the end of the test.
    host->Release();
}

INSTANTIATE_TEST_SUITE_P(ShowLog, LayoutTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Becomes the last part of the test's name; GoogleTest wants such
                             // names unique and made of letters, digits and underscores.
                             return info.param ? "Shown" : "Hidden";
                         });

TEST_F(FrameTest, EveryTextOfTheTreeHasItsKeyInTheBuiltInTables) {
    for (const char16_t* key : {u"Btn_CreateNew",
                                u"Btn_CreateNewGroup",
                                u"Btn_Analyze",
                                u"Tip_Analyze",
                                u"Btn_SyncRun",
                                u"Tip_Sync",
                                u"Btn_ShowJobOptions",
                                u"Btn_Auto",
                                u"Tip_Auto",
                                u"Btn_Stop",
                                u"Tip_Stop",
                                u"Btn_Pause",
                                u"Tip_Pause",
                                u"Cmd_SuspendAuto",
                                u"TT_CloseLogs",
                                u"TT_ClearLogs",
                                u"TT_OpenLogs",
                                u"Info_Update_Available",
                                u"Info_Update_Click_To_Download",
                                u"Str_TreeView",
                                u"Str_ListView"})
        EXPECT_NE(0, Id(key)) << jobstest::Utf8(CStringW(key));
    // A key with an id could still carry the wrong text, so a few texts are checked as well.
    // "Less" and "More" are the toggle's two texts that the column width test expects.
    EXPECT_EQ("New Job", jobstest::Utf8(CLocalizedString::LookupPlain(Id(u"Btn_CreateNew"))));
    EXPECT_EQ("AutoRun OFF", jobstest::Utf8(CLocalizedString::LookupPlain(Id(u"Cmd_SuspendAuto"))));
    EXPECT_EQ("Less", jobstest::Utf8(CLocalizedString::LookupPlain(Id(u"Str_TreeView"))));
    EXPECT_EQ("More", jobstest::Utf8(CLocalizedString::LookupPlain(Id(u"Str_ListView"))));
}

TEST_F(FrameTest, TheColumnsFillTheMainAreaDownToTheWindowsFoot) {
    AddJob("A");
    m_settings.m_ViewSwitches.ShowLog = true;
    // High enough for the job view's 350 pixels and the log's 200 under the toolbar.
    CNerWindowPlacement wp;
    // Saved under the main frame's registry key before Start, so that the frame opens with this
    // rectangle. The sum that has to fit is 350 + 200 = 550 pixels plus the toolbar and bars,
    // within a height of 900.
    wp.rcNormalPosition = RECT{0, 0, 1100, 900};
    ASSERT_TRUE(wp.Save(NER::kKrMainFrameKey, NER::kKrWinPosPrefix, HKEY_CURRENT_USER));
    Start();
    RECT client{};
    ::GetClientRect(m_frame->m_hWnd, &client);
    const CNerUIRect columns = m_frame->GetColumnPane()->GetRect();
    EXPECT_EQ(client.bottom, columns.bottom);
    EXPECT_GT(columns.Height(), 350);
    INerUIContainer* panes = m_frame->GetColumnPane()->GetContainer();
    // Left column, splitter and right column. The splitter counts as a column, so it must reach
    // the foot of the window as well.
    ASSERT_EQ(3, panes->GetCount());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(columns.Height(), panes->GetItem(i)->GetRect().Height()) << "column " << i;
    // The log area sits in the right column's lower part, at its saved height.
    int log = 0;
    ASSERT_TRUE(m_frame->GetPaneSize(NER::KR_PANE_LOG_AREA, log));
    EXPECT_EQ(log, m_frame->GetLogArea()->GetRect().Height());
    EXPECT_LE(m_frame->GetLogArea()->GetRect().bottom, columns.bottom);
}

TEST_F(FrameTest, TheLogToggleHidesTheLogAndKeepsItsHeight) {
    AddJob("A");
    m_settings.m_ViewSwitches.ShowLog = true;
    Start();
    // Gives the log a height of the test's own, so that finding 250 after hiding and showing again
    // cannot come from a default.
    m_frame->SetPaneSize(NER::KR_PANE_LOG_AREA, 250);
    Settle();
    // The close button of the log area.
    NerUIElementBaseOf(m_frame->GetCloseLogButton()->m_pClickable)->RaiseEvent(NerUIEvent::Click, false);
    Settle();
    EXPECT_FALSE(m_frame->GetLogArea()->IsVisible());
    EXPECT_FALSE(m_frame->GetRowSplitter()->IsVisible());
    EXPECT_TRUE(m_frame->GetOpenLogButton()->IsVisible());
    // Starts at 7, a value the switch never takes, so a read that left the variable alone would
    // not pass for a stored 0.
    DWORD shown = 7;
    EXPECT_TRUE(ReadDword(u"ShowLog", shown));
    EXPECT_EQ(0u, shown);
    int height = 0;
    // The height is asked for while the log is hidden; the frame has to answer with the kept size,
    // not with that of an area that is not on show.
    ASSERT_TRUE(m_frame->GetPaneSize(NER::KR_PANE_LOG_AREA, height));
    EXPECT_EQ(250, height);

    NerUIElementBaseOf(m_frame->GetOpenLogButton()->m_pClickable)->RaiseEvent(NerUIEvent::Click, false);
    Settle();
    EXPECT_TRUE(m_frame->GetLogArea()->IsVisible());
    EXPECT_TRUE(m_frame->GetRowSplitter()->IsVisible());
    EXPECT_FALSE(m_frame->GetOpenLogButton()->IsVisible());
    EXPECT_TRUE(ReadDword(u"ShowLog", shown));
    EXPECT_EQ(1u, shown);
    ASSERT_TRUE(m_frame->GetPaneSize(NER::KR_PANE_LOG_AREA, height));
    EXPECT_EQ(250, height);
}

// A drag of the column splitter by dx pixels that ends there.
void DragColumnSplitter(CMainFrameV10* frame, int dx) {
    // The first call moves the splitter with the drag still going on, the second adds 0 pixels and
    // ends it. The total stays dx, and the tests read the saved width after the end.
    frame->GetColumnPane()->DragSplitter(frame->GetColumnSplitter(), dx, false);
    frame->GetColumnPane()->DragSplitter(frame->GetColumnSplitter(), 0, true);
}

TEST_F(FrameTest, EachJobViewKeepsItsOwnColumnWidth) {
    AddJob("A");
    // Wide enough that the right column leaves the left one room to grow.
    CNerWindowPlacement wp;
    wp.rcNormalPosition = RECT{0, 0, 1260, 960};
    ASSERT_TRUE(wp.Save(NER::kKrMainFrameKey, NER::kKrWinPosPrefix, HKEY_CURRENT_USER));
    // Two different widths, written before the start, make it visible which of the two the frame
    // uses: 220 belongs to the tree, 330 to the list.
    WriteDword(u"JobTreeWidth", 220);
    WriteDword(u"JobListWidth", 330);
    Start();
    int width = 0;
    ASSERT_TRUE(m_frame->GetPaneSize(NER::KR_PANE_LEFT_COLUMN, width));
    EXPECT_EQ(220, width);
    EXPECT_EQ(191, m_frame->GetJobViewToggleIcon()->GetIconId());
    EXPECT_EQ("More", jobstest::Utf8(m_frame->GetJobViewToggleText()->GetText()));

    DragColumnSplitter(m_frame.get(), 30);
    Settle();
    DWORD saved = 0;
    EXPECT_TRUE(ReadDword(u"JobTreeWidth", saved));
    EXPECT_EQ(250u, saved);

    // Laid out at once: no clock has to run for the toggle's width and text to show.
    m_frame->OnToggleJobView();
    // There is no Settle between the toggle and these checks; one added here would hide a layout
    // that comes late.
    EXPECT_EQ(NER::KR_JOBVIEW_LIST, m_frame->GetShownJobView());
    EXPECT_EQ(192, m_frame->GetJobViewToggleIcon()->GetIconId());
    EXPECT_EQ("Less", jobstest::Utf8(m_frame->GetJobViewToggleText()->GetText()));
    EXPECT_GT(m_frame->GetJobViewToggleText()->GetRect().Width(), 0);
    ASSERT_TRUE(m_frame->GetPaneSize(NER::KR_PANE_LEFT_COLUMN, width));
    // The list comes up with its own 330, not with the 250 the tree was just dragged to.
    EXPECT_EQ(330, width);
    DWORD tree = 9;
    EXPECT_TRUE(ReadDword(u"TreeViewSelected", tree));
    EXPECT_EQ(0u, tree);

    // The list's width goes from 330 to 280, while the tree's saved 250 has to stay. Toggling back
    // below must then bring 250 again.
    DragColumnSplitter(m_frame.get(), -50);
    Settle();
    EXPECT_TRUE(ReadDword(u"JobListWidth", saved));
    EXPECT_EQ(280u, saved);
    EXPECT_TRUE(ReadDword(u"JobTreeWidth", saved));
    EXPECT_EQ(250u, saved) << "the tree's width is not touched by the list's drag";

    m_frame->OnToggleJobView();
    Settle();
    ASSERT_TRUE(m_frame->GetPaneSize(NER::KR_PANE_LEFT_COLUMN, width));
    EXPECT_EQ(250, width);
    EXPECT_TRUE(ReadDword(u"TreeViewSelected", tree));
    EXPECT_EQ(1u, tree);
}

TEST_F(FrameTest, TheListViewShowsTheCurrentJobAmongAllJobs) {
    AddJob("A");
    AddJob("B");
    NER::CJobGroup* mine = m_settings.InsertGroup(u"Mine");
    m_settings.AddJobToGroup(mine, m_settings.FindJobByName(u"B"));
    m_settings.SetStoredCurrentNames(u"B", u"Mine");
    Start();
    ASSERT_EQ("Mine", jobstest::Utf8(m_settings.GetCurrentGroup()->Name));
    // The list view works on the "All Jobs" group: switching to it keeps B as the current job but
    // changes the current group from "Mine".
    m_frame->ShowJobView(NER::KR_JOBVIEW_LIST);
    EXPECT_EQ("B", jobstest::Utf8(m_settings.GetCurrentJobName()));
    EXPECT_EQ("All Jobs", jobstest::Utf8(m_settings.GetCurrentGroup()->Name));

    // Without a current job the first of "All Jobs" becomes current there.
    m_settings.SetCurrentJobAndGroup(CStringW(), u"Mine");
    m_frame->ShowJobView(NER::KR_JOBVIEW_LIST);
    const NER::CJobGroup* all = m_settings.FindGroup(u"All Jobs");
    // Compared with the group's first job as the program works it out, so the test does not depend
    // on how A and B are ordered. The check below rules out that both names are merely empty.
    EXPECT_EQ(jobstest::Utf8(NER::KrGroupFirstJobName(*all)), jobstest::Utf8(m_settings.GetCurrentJobName()));
    EXPECT_FALSE(m_settings.GetCurrentJobName().IsEmpty());
}

// The run buttons (Analyze, Sync, Stop, Pause) send the frame nothing: they reach the current
// job's view through the run commands, which their own tests follow there.
struct ButtonCase {
    // Also the test's name in the instantiation below, so it must be unique among the cases.
    const char* name;
    int button;
    UINT command;         // the command the frame hears, 0 none
    const char16_t* note; // the part of the program the click reaches, null none
};

class FrameButtons : public FrameTest, public ::testing::WithParamInterface<ButtonCase> {
public:
    // The hook is static and would stay in force for later tests, so it is taken out before the
    // base class tears down the rest.
    void TearDown() override {
        CMainFrameV10::SetMessageMapHookForTesting(nullptr);
        FrameTest::TearDown();
    }
    // The commands the frame's message map was about to hand to their handlers, which do not
    // run (New Group would ask for a name).
    static bool RecordCommand(const char16_t*, UINT uMsg, WPARAM wParam, LPARAM) {
        // False lets the message go on to its normal handling; true counts it as handled, which
        // keeps the command's handler from running.
        if (uMsg != WM_COMMAND)
            return false;
        s_commands.push_back(LOWORD(wParam));
        return true;
    }

protected:
    // Static because the hook is a plain function without an object to store into. It outlives a
    // single test, so each pass clears it before clicking.
    static inline std::vector<uint32_t> s_commands;
};

TEST_P(FrameButtons, AButtonActsOnlyWhileEnabled) {
    const ButtonCase& c = GetParam();
    AddJob("A");
    Start();
    // Set after Start, so commands sent while the frame comes up are neither recorded nor
    // swallowed.
    CMainFrameV10::SetMessageMapHookForTesting(&FrameButtons::RecordCommand);
    CNerUITablePaneBase* pane = m_frame->GetBigButton(c.button).m_pPane;
    for (bool enabled : {false, true}) {
        pane->SetEnabled(enabled);
        s_commands.clear();
        NER::KrResetNotInThisBuildForTesting();
        // The click is raised on the pane itself, without a mouse, so the enabled state has to be
        // respected in the pane's own event handling. Pump then lets waiting messages reach the
        // hook before the list is compared.
        pane->RaiseEvent(NerUIEvent::Click, false);
        Pump();
        // For New Job this gives an empty list while disabled and {32514} while enabled. Analyze
        // has command 0 and expects an empty list both times.
        const std::vector<uint32_t> expected =
            enabled && c.command != 0 ? std::vector<uint32_t>{c.command} : std::vector<uint32_t>{};
        EXPECT_EQ(expected, s_commands) << (enabled ? "enabled" : "disabled");
        if (c.note != nullptr)
            EXPECT_EQ(enabled, NER::KrWasLoggedNotInThisBuild(c.note)) << (enabled ? "enabled" : "disabled");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameButtons,
                         ::testing::Values(ButtonCase{"NewJob", NER::KR_BTN_NEW_JOB, 32514, nullptr},
                                           ButtonCase{"NewGroup", NER::KR_BTN_NEW_GROUP, 32008, nullptr},
                                           ButtonCase{"Analyze", NER::KR_BTN_ANALYZE, 0, nullptr},
                                           ButtonCase{"Sync", NER::KR_BTN_SYNC, 0, nullptr},
                                           ButtonCase{"Options", NER::KR_BTN_OPTIONS, 32517, nullptr},
                                           ButtonCase{"Auto", NER::KR_BTN_AUTO, 1009, nullptr},
                                           ButtonCase{"Stop", NER::KR_BTN_STOP, 0, nullptr},
                                           ButtonCase{"Pause", NER::KR_BTN_PAUSE, 0, nullptr},
                                           ButtonCase{"AutoRun", NER::KR_BTN_AUTORUN, 913, nullptr}),
                         [](const ::testing::TestParamInfo<ButtonCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(FrameTest, WithoutACurrentJobTheToolbarWaitsDisabled) {
    Start();
    ASSERT_EQ(nullptr, m_settings.GetCurrentJob());
    for (int b : {NER::KR_BTN_ANALYZE, NER::KR_BTN_SYNC, NER::KR_BTN_OPTIONS, NER::KR_BTN_AUTO,
                  NER::KR_BTN_STOP, NER::KR_BTN_PAUSE})
        EXPECT_FALSE(m_frame->GetBigButton(b).m_pPane->IsEnabled()) << b;
    // These three do not depend on a job and stay usable with an empty job list.
    for (int b : {NER::KR_BTN_NEW_JOB, NER::KR_BTN_NEW_GROUP, NER::KR_BTN_AUTORUN})
        EXPECT_TRUE(m_frame->GetBigButton(b).m_pPane->IsEnabled()) << b;
    // Once a job is current, its states decide.
    AddJob("A");
    m_settings.SetCurrentJobAndGroup(u"A", CStringW());
    // Checked without a Settle: the change of the current job has to reach the buttons directly.
    // Sync stays disabled, so a current job alone does not enable it.
    EXPECT_TRUE(m_frame->GetBigButton(NER::KR_BTN_ANALYZE).m_pPane->IsEnabled());
    EXPECT_FALSE(m_frame->GetBigButton(NER::KR_BTN_SYNC).m_pPane->IsEnabled());
}

TEST_F(FrameTest, TheElementGroupsShowAndEnableTogether) {
    // The frame is only constructed here, no window is made, so the groups must already be filled
    // by the constructor.
    CMainFrameV10 frame(m_settings);
    NER::CNerUIElementGroups& groups = frame.GetElementGroups();
    EXPECT_EQ(2, groups.GetCount(NER::KR_GROUP_LOG));
    // Three are the two sides and the direction control; the two of the job options are Options
    // and Auto. The checks below go through exactly these members.
    EXPECT_EQ(3, groups.GetCount(NER::KR_GROUP_SIDES));
    EXPECT_EQ(2, groups.GetCount(NER::KR_GROUP_JOB_OPTS));
    groups.SetVisible(NER::KR_GROUP_SIDES, false);
    EXPECT_FALSE(frame.GetSide(0).m_pPane->IsVisible());
    EXPECT_FALSE(frame.GetSide(1).m_pPane->IsVisible());
    EXPECT_FALSE(frame.GetDirectionControl().m_pClickable->IsVisible());
    groups.SetEnabled(NER::KR_GROUP_JOB_OPTS, true);
    EXPECT_TRUE(frame.GetBigButton(NER::KR_BTN_OPTIONS).m_pPane->IsEnabled());
    EXPECT_TRUE(frame.GetBigButton(NER::KR_BTN_AUTO).m_pPane->IsEnabled());
    // Pause is not a member of the job options group, so enabling the group must leave it
    // disabled.
    EXPECT_FALSE(frame.GetBigButton(NER::KR_BTN_PAUSE).m_pPane->IsEnabled());
}

TEST_F(FrameTest, PaneSizesOfAnUnknownKindAreRefused) {
    CMainFrameV10 frame(m_settings);
    int size = 123;
    // The refused read must return false and leave the caller's 123 as it was.
    EXPECT_FALSE(frame.GetPaneSize(2, size));
    EXPECT_EQ(123, size);
    frame.SetPaneSize(-1, 50);
    // One assertion for the read and one for the write: both refusals are reported, not passed
    // over silently.
    EXPECT_EQ((std::vector<std::string>{"FALSE", "FALSE"}), AssertTexts());
}

} // namespace
} // namespace korvelantest
