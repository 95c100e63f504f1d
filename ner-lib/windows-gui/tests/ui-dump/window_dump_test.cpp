// The dump levels of window elements and panes: the chain of a push button's tables, the
// handle, dialog item and control identifier rows, the window styles in hexadecimal, the
// escaped window texts and cue banners, the Protected edit's hidden text, and the panes: a
// windowless pane around its layout's grid, and a window-backed pane around its window level
// and its content's whole dump.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-text-id.h"
#include "portable/ui/ner-ui-selector.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/tests/ui/controls_test_support.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIPaneWindow.h"
#include "windows-gui/ui/NerUIPanes.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER::gui::test {
namespace {

// Expected tables are put together from small string builders and compared with what controls and
// panes dump. A control's dump nests from the base level through the native, window and generic
// levels, and text controls add one more around these; the base level is read from the element
// itself through Base. Elements passed to Make get a real window, whose handle HandleText prints,
// while the others are dumped without one and show 0 or the handle they were given. The pane tests
// reuse the separate dumps of layout, content and child, so they check how the parts are joined.
// Two tests replace a process-wide hook and put it back before they compare.
std::u16string U(const CStringW& s) {
    return std::u16string(s.GetString());
}

// The colour is a parameter because the levels differ: light cyan for the native and window
// levels, dark cyan for the control levels and pale turquoise for panes.
std::u16string Start(const char16_t* bg) {
    return std::u16string(u"<table width=100% BGCOLOR='") + bg + u"' BORDER=0>";
}

// Nothing is escaped here, so a test must pass the value as the dump should show it, already
// escaped.
std::u16string Row(const std::u16string& label, const std::u16string& value) {
    return u"<tr><td>" + label + u"='" + value + u"'</td></tr>";
}

// An empty fragment still makes a row with an empty cell, which is what a pane without content is
// expected to write.
std::u16string Nested(const std::u16string& fragment) {
    return u"<tr><td>" + fragment + u"</td></tr>";
}

// A class level: its table, the class row, the nested base level, its rows.
std::u16string Level(const char16_t* bg, const char16_t* cls, const std::u16string& nested,
                     const std::u16string& rows) {
    return Start(bg) + Row(u"class", cls) + Nested(nested) + rows + u"</table>";
}

// The plain family's level at its defaults (the layer's transparency mode 1).
std::u16string NativeLevel(const std::u16string& base) {
    // This holds only while the element's drawing settings are untouched, since a changed one
    // would add or remove rows.
    return Level(u"LightCyan", u"CNerUIElementNativeBase", base, Row(u"TransparencyMode", u"1"));
}

// The layer's handles are small deterministic numbers; the dump shows their low 32 bits.
std::u16string HandleText(HWND h) {
    CStringW s;
    // The format gives lower-case digits without leading zeros, so a null handle becomes a single
    // 0.
    s.Format(u"%x", static_cast<unsigned>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h))));
    return U(s);
}

bool EndsWith(const std::u16string& s, const std::u16string& tail) {
    // The length is compared first, because the unsigned subtraction would wrap round if the tail
    // were longer than the text.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Element classes with their innermost level in reach.
template <class T>
class Exposed : public T {
public:
    using T::T;
    std::u16string Base() { return U(this->DumpHtmlBase()); }
};

class UIWindowDump : public ControlsTest {};

TEST_F(UIWindowDump, AGenericWindowShowsItsStylesInHexadecimalAndItsClass) {
    struct Case {
        DWORD style, exStyle;
        const char16_t* cls;
        std::u16string rows;
    };
    // WS_CHILD 40000000 and WS_VISIBLE 10000000 add up to 50000000. WS_POPUP sets the top bit and
    // is printed as a negative number, so the dump treats styles as signed. A control with a null
    // class name leaves out the class row.
    const Case cases[] = {
        {WS_CHILD | WS_VISIBLE, 0, u"Custom",
         Row(u"Style", u"50000000") + Row(u"ExStyle", u"0") + Row(u"WindowClass", u"Custom")},
        {WS_OVERLAPPEDWINDOW, WS_EX_CLIENTEDGE, u"Custom",
         Row(u"Style", u"cf0000") + Row(u"ExStyle", u"200") + Row(u"WindowClass", u"Custom")},
        {WS_POPUP, 0, u"Custom",
         Row(u"Style", u"-80000000") + Row(u"ExStyle", u"0") + Row(u"WindowClass", u"Custom")},
        {WS_CHILD, 0, nullptr, Row(u"Style", u"40000000") + Row(u"ExStyle", u"0")},
    };
    for (const Case& c : cases) {
        // The control is never put on a host, so its handle row is expected to be 0.
        CNerRefPtr<Exposed<CNerUIControl>> e(new Exposed<CNerUIControl>(c.cls, c.style, c.exStyle));
        const std::u16string window =
            Level(u"LightCyan", u"CNerUIWindowElementBase", NativeLevel(e->Base()), Row(u"HWND", u"0"));
        EXPECT_EQ(Level(u"DarkCyan", u"CNerUIGenericWindowElementBase", window, c.rows), U(e->DumpHtml()))
            << "case " << (&c - cases);
    }
}

TEST_F(UIWindowDump, APushButtonIsAChainOfFiveTablesFromTheTextLevelInward) {
    auto* button = new Exposed<CNerUIButton>(CNerUITextID(CStringW(u"O<K>")));
    // The real window has to exist before the expected text is built, because the handle goes into
    // it.
    Make({button});
    HWND hwnd = button->GetOwnWindow();
    ASSERT_NE(nullptr, hwnd);
    const std::u16string window = Level(u"LightCyan", u"CNerUIWindowElementBase", NativeLevel(button->Base()),
                                        Row(u"HWND", HandleText(hwnd)));
    // The styles are read back from the button instead of being written out, so the test does not
    // depend on which ones it adds. The unsigned format agrees with the dump's signed one as long
    // as the top bit is clear.
    CStringW style, exStyle;
    style.Format(u"%x", static_cast<unsigned>(button->GetWindowStyle()));
    exStyle.Format(u"%x", static_cast<unsigned>(button->GetWindowExStyle()));
    // The caption row belongs to the generic level; the text level around it adds no row here
    // because a button has no cue banner.
    const std::u16string generic = Level(u"DarkCyan", u"CNerUIGenericWindowElementBase", window,
                                         Row(u"Style", U(style)) + Row(u"ExStyle", U(exStyle)) +
                                             Row(u"WindowClass", u"Button") + Row(u"Text", u"O&lt;K&gt;"));
    EXPECT_EQ(Level(u"DarkCyan", u"CNerUIGenericTextWindowElementBase", generic, u""), U(button->DumpHtml()));
}

TEST_F(UIWindowDump, TheHandleRowNamesTheWindowToAttachFirstAndTheIdentifiersFollowWhenPositive) {
    HWND parent = MakeTop("parent");
    HWND child = MakeChild(parent, "child", 7, RECT{0, 0, 10, 10});
    ASSERT_NE(nullptr, child);

    // This control is built from an existing window handle and is not attached, yet its handle row
    // already names that window.
    CNerRefPtr<CNerUIControl> adopted(new CNerUIControl(child));
    adopted->SetControlId(1001);
    std::u16string html = U(adopted->DumpHtml());
    // Identifiers are printed in hexadecimal, so 1001 appears as 3e9. The closing table tag in the
    // search proves that no further row follows.
    EXPECT_NE(std::u16string::npos,
              html.find(Row(u"HWND", HandleText(child)) + Row(u"ControlID", u"3e9") + u"</table>"))
        << "the window to attach is shown before it is attached";

    // An integer selects the dialog item constructor: there is no window yet, so the handle is 0
    // and 0x12 appears as 12.
    CNerRefPtr<CNerUIControl> item(new CNerUIControl(0x12));
    html = U(item->DumpHtml());
    EXPECT_NE(std::u16string::npos, html.find(Row(u"HWND", u"0") + Row(u"DlgItemID", u"12") + u"</table>"));
    EXPECT_EQ(std::u16string::npos, html.find(u"ControlID")) << "control id 0 writes no row";

    CNerRefPtr<CNerUIControl> none(new CNerUIControl(u"Custom", WS_CHILD, 0));
    none->SetControlId(-5);
    html = U(none->DumpHtml());
    // Both row labels end in "ID", so this one search rules out the dialog item row and the
    // control row together.
    EXPECT_EQ(std::u16string::npos, html.find(u"ID='")) << "neither identifier is positive";
    // Destroying the parent also destroys its child window.
    DestroyWindow(parent);
}

TEST_F(UIWindowDump, WindowTextsAndCueBannersAreEscaped) {
    // The text holds all five characters that need escaping, the two kinds of quotes included.
    CNerRefPtr<CNerUIStatic> label(new CNerUIStatic(CNerUITextID(CStringW(u"<b onclick='x'>&\""))));
    const std::u16string html = U(label->DumpHtml());
    EXPECT_NE(std::u16string::npos, html.find(Row(u"Text", u"&lt;b onclick=&#39;x&#39;&gt;&amp;&quot;")));
    EXPECT_EQ(std::u16string::npos, html.find(u"<b ")) << "no markup of the text survives";

    CNerRefPtr<Exposed<CNerUIEdit>> edit(new Exposed<CNerUIEdit>(u"value"));
    edit->SetCueText(u"<name>");
    const std::u16string dump = U(edit->DumpHtml());
    // The generic level is produced by the edit itself around its base level, so the comparison
    // below fixes only the outer text level, where the cue banner has its row.
    const std::u16string generic = U(edit->DumpHtmlGeneric(CStringW(edit->Base().c_str())));
    EXPECT_EQ(Level(u"DarkCyan", u"CNerUIGenericTextWindowElementBase", generic,
                    Row(u"CurBanner", u"&lt;name&gt;")),
              dump);
    EXPECT_NE(std::u16string::npos, generic.find(Row(u"Text", u"value")));
}

bool TranslateNext(int id, CStringW& text) {
    // For other identifiers the text is left alone and false is returned.
    if (id != 8448)
        return false;
    text = u"Ne<xt";
    return true;
}

TEST_F(UIWindowDump, ATextGivenByIdShowsItsTranslation) {
    // The translator is shared by the whole process, so the old one is kept and put back.
    const NerUITextIDTranslator before = GetTextIDTranslator();
    SetTextIDTranslator(&TranslateNext);
    CNerRefPtr<CNerUIButton> button(new CNerUIButton(CNerUITextID(8448)));
    // The old translator is back before the dump is taken, so the row below shows a translation
    // that was fetched when the button was constructed.
    SetTextIDTranslator(before);
    EXPECT_NE(std::u16string::npos, U(button->DumpHtml()).find(Row(u"Text", u"Ne&lt;xt")));
}

TEST_F(UIWindowDump, AProtectedEditShowsNoTextButTheWordProtected) {
    auto* edit = new CNerUIEdit(u"s3cr<et");
    // The edit is marked before Make creates its window.
    edit->SetProtected();
    Make({edit});
    ASSERT_NE(nullptr, edit->GetOwnWindow());
    const std::u16string html = U(edit->DumpHtml());
    EXPECT_NE(std::u16string::npos, html.find(Row(u"Text", u"(protected)")))
        << std::string(html.begin(), html.end());
    // Only the part before the angle bracket is searched for, so the check would catch the
    // password whether or not it was escaped.
    EXPECT_EQ(std::u16string::npos, html.find(u"s3cr")) << "the password is nowhere in the dump";

    // The same text in an ordinary edit does appear, which shows that the search above is able to
    // find it.
    CNerRefPtr<CNerUIEdit> plain(new CNerUIEdit(u"s3cr"));
    EXPECT_NE(std::u16string::npos, U(plain->DumpHtml()).find(Row(u"Text", u"s3cr")))
        << "only Protected hides it";
}

// A windowless table pane with one text, on a host so that its layout has computed its grid.
class UIPaneDump : public ControlsTest {};

TEST_F(UIPaneDump, AWindowlessPaneNestsThePlainLevelAndItsLayoutsGrid) {
    auto* text = new CNerUIText(u"cell");
    Make({text});
    // The pane is the one Make placed around the text, so it is reached through the text's parent.
    auto* pane = dynamic_cast<CNerUITablePane*>(text->GetParentElement());
    ASSERT_NE(nullptr, pane);
    ASSERT_NE(nullptr, pane->GetNativeInterface()) << "the host gave the pane its window side";
    const std::u16string html = U(pane->DumpHtml());
    // The layout is asked for its grid separately, and the pane's dump must then contain the same
    // text unchanged.
    const std::u16string grid = U(pane->GetLayout()->DumpHtml(pane));
    ASSERT_EQ(0u, grid.find(u"<table width=100% BGCOLOR='DarkTurquoise' BORDER=1 BORDERCOLOR='Black'>"));
    EXPECT_NE(std::u16string::npos, grid.find(U(text->DumpHtml()))) << "the grid holds the child's dump";
    // Only the beginning and the end of the pane's dump are fixed, which leaves the base level in
    // between open.
    const std::u16string head = Start(u"PaleTurquoise") + Row(u"class", u"CNerUIPaneWindowlessBase") +
                                u"<tr><td>" + Start(u"LightCyan") + Row(u"class", u"CNerUIElementNativeBase");
    EXPECT_EQ(0u, html.find(head));
    EXPECT_TRUE(EndsWith(html, u"</table></td></tr><tr><td>" + grid + u"</td></tr></table>"))
        << "the grid is the pane's last row, after the plain level";
}

TEST_F(UIPaneDump, ASelectorPaneHasAnEmptyCellForItsLayout) {
    Make({new CNerUIText(u"x")});
    CNerUISelectorPane* root = m_window->GetRootPane();
    ASSERT_NE(nullptr, root->GetNativeInterface());
    const std::u16string html = U(root->DumpHtml());
    EXPECT_EQ(0u, html.find(Start(u"PaleTurquoise") + Row(u"class", u"CNerUIPaneWindowlessBase")));
    // The layout's row is still written, only with nothing in its cell.
    EXPECT_TRUE(EndsWith(html, u"</table></td></tr><tr><td></td></tr></table>"));
}

TEST_F(UIPaneDump, AWindowBackedPaneNestsItsWindowLevelAndItsContentsWholeDump) {
    auto* pane = new Exposed<CNerUITablePaneWnd>;
    auto* inner = new CNerUIStatic(CNerUITextID(CStringW(u"in <pane>")));
    // The row is added before Make, so the inner control already belongs to the pane when the
    // windows are created.
    pane->GetTableBuilder().AddRow(inner).Done();
    Make({pane});
    HWND hwnd = pane->GetOwnWindow();
    ASSERT_NE(nullptr, hwnd);
    const std::u16string content = U(pane->GetPane()->DumpHtml());
    EXPECT_EQ(0u, content.find(Start(u"PaleTurquoise") + Row(u"class", u"CNerUIPaneWindowlessBase")))
        << "the content is the windowless root pane";
    EXPECT_NE(std::u16string::npos, content.find(U(inner->DumpHtml()))) << "which holds the tree below it";
    EXPECT_NE(std::u16string::npos, content.find(u"in &lt;pane&gt;"));
    const std::u16string window = Level(u"LightCyan", u"CNerUIWindowElementBase", NativeLevel(pane->Base()),
                                        Row(u"HWND", HandleText(hwnd)));
    // Level would add a class row, so this table is put together by hand from two nested cells,
    // the window level first and the content second.
    EXPECT_EQ(Start(u"PaleTurquoise") + Nested(window) + Nested(content) + u"</table>", U(pane->DumpHtml()))
        << "no class row of its own";
}

// The hook is a plain function without state of its own, so it leaves its count and last report in
// these globals.
int g_nReports = 0;
std::string g_sReport;
int CountReport(const char* file, int line, int, const char16_t* expr, int) {
    ++g_nReports;
    // A null expression is recorded as empty text. The report is joined as expression, "@", source
    // name, ":" and number.
    g_sReport = std::string(NerWideToUtf8(CStringW(expr != nullptr ? expr : u"")).GetString()) + "@" + file +
                ":" + std::to_string(line);
    return 1;
}

TEST_F(UIPaneDump, AWindowBackedPaneWithoutContentReportsItAndStillDescribesItself) {
    CNerRefPtr<Exposed<CNerUIPaneWindow>> pane(new Exposed<CNerUIPaneWindow>);
    // The count is reset here because it is global, while the report text is simply overwritten by
    // the next report.
    g_nReports = 0;
    NerSetAssertHook(&CountReport);
    const std::u16string html = U(pane->DumpHtml());
    // The hook is removed straight after the dump, so that nothing done later in the test is
    // counted.
    NerSetAssertHook(nullptr);
    EXPECT_EQ(1, g_nReports);
    // The whole report is fixed, number included, so it changes whenever the reporting place
    // passes other values to the hook.
    EXPECT_EQ("p!=NULL@ner-base:1250", g_sReport);
    const std::u16string window =
        Level(u"LightCyan", u"CNerUIWindowElementBase", NativeLevel(pane->Base()), Row(u"HWND", u"0"));
    // The dump carries on after the report: the window level is complete, and the missing content
    // leaves an empty cell.
    EXPECT_EQ(Start(u"PaleTurquoise") + Nested(window) + Nested(u"") + u"</table>", html);
}

} // namespace
} // namespace NER::gui::test
