// The toolbar's side panes, headless: the element dump of a pane for an empty, a local and a
// remote side against a tree the test builds from the pane's table with the toolkit's builder;
// the URL text's segments and the paint lists of its elision; the disk bar's paint lists
// (overflow, exact fit, a one-pixel used part, unknown figures); the password of a side's URL
// masked in every text the pane shows; the small buttons and the direction control.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "korvelan/main-window/side-panes.h"
#include "krfilesys-gui/browser/fs-location-lists.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/sftp/SftpFileSys.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIAccessible.h"

namespace {

using NER::gui::test::CFixedPane;
using NER::gui::test::PaintTest;

std::string S(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), a.GetLength());
}

CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(CStringA(s.c_str(), static_cast<int>(s.size())));
}

const char16_t kHint[] = u"Please click here to select folder";

// The program's file-system list with its local and SFTP kinds, the browser's icons from the
// source folder.
class SidePanes : public PaintTest {
protected:
    void SetUp() override {
        PaintTest::SetUp();
        NER::KrFsPrototypeMakers makers;
        NER::KrAddLocalFileSysMaker(makers);
        NER::KrAddSftpFileSysMaker(makers);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr))
            << S(sErr);
        m_res = new NerResMgr(W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"), CStringW());
        NER::KrSetFsResMgr(m_res);
    }
    void TearDown() override {
        for (CTestWindowPtr w : m_windows) {
            if (IsWindow(w->m_hWnd))
                DestroyWindow(w->m_hWnd);
            w->Release();
        }
        m_windows.clear();
        PaintTest::TearDown();
        NER::KrSetFsResMgr(nullptr);
        delete m_res;
        NER::KrFileSysDone();
    }

    using CTestWindowPtr = NER::gui::test::CTestWindow*;

    // A tree in a host window of its own.
    CTestWindowPtr HostTree(INerUIElement* tree, int cx, int cy) {
        auto* window = new NER::gui::test::CTestWindow;
        window->AddRef();
        window->m_bTraceLayout = false;
        window->GetRootPane()->AddPage(tree);
        RECT r{0, 0, cx, cy};
        EXPECT_NE(nullptr, window->Create(nullptr, &r, u"side", WS_POPUP | WS_VISIBLE));
        Pump();
        m_windows.push_back(window);
        return window;
    }

    // One element at a fixed rectangle of a host, painted into a canvas: the paint list.
    std::string PaintAlone(INerUIElement* element, const CNerUIRect& rect, int cx, int cy) {
        auto* pane = new CFixedPane;
        pane->Put(element, rect);
        m_window = HostTree(pane, cx, cy);
        NER::gui::test::CanvasDc canvas(cx, cy);
        const std::string list = PaintInto(canvas);
        m_window = nullptr; // the test's own list of windows lets it go
        return list;
    }

    static int IndexOf(const char16_t* url) { return NER::KrFindFileSysIndexByUrl(url); }

    NerResMgr* m_res = nullptr;
    std::vector<CTestWindowPtr> m_windows;
};

// ---- the fixture tree of a side pane, from the pane's table ----

struct SideState {
    int side;
    int iconIndex;    // the file system's registry index, -1 for none
    CStringW name;    // the name line
    CStringW url;     // the URL line's text, empty while it is hidden
    CStringW tooltip; // the pane's tooltip
    CStringW accName; // the pane's accessible name
};

// A handler the fixture's pane carries where the real one has the side menu.
struct NoMenu {
    bool On(CNerUIEvent&) { return true; }
};

struct FixtureSide {
    CNerRefPtr<CNerUITablePaneBase> pane;
    CNerUITablePane* table = nullptr;
    CNerUIFontDesc fontName, fontUrl, fontStatus;
    NoMenu noMenu;

    explicit FixtureSide(const SideState& st) {
        const UINT cp = static_cast<UINT>(CLocalizedString::GetCodePage());
        fontName.InitDerived(cp, 3, false);
        fontUrl.InitDerived(cp, 3, false);
        fontStatus.InitDerived(cp, 1, false);

        auto* selector = new CNerUISelectorPane;

        auto* name = new CNerUIStatic;
        name->SetProperty(NerUIProp::Multiline, false);
        name->SetProperty(NerUIProp::WordWrap, false);
        name->SetProperty(NerUIProp::EndEllipsis, true);
        name->SetProperty(NerUIProp::PathEllipsis, false);
        name->SetProperty(NerUIProp::WordEllipsis, false);
        fontName.ApplyTo(name);
        auto* url = new CKr10UrlText;
        url->SetHideScheme(true);
        fontUrl.ApplyTo(url);
        auto* disk = new CDiskSpaceBar;
        auto* status = new CNerUIStatic;
        status->SetProperty(NerUIProp::Multiline, false);
        status->SetProperty(NerUIProp::WordWrap, false);
        status->SetProperty(NerUIProp::EndEllipsis, true);
        fontStatus.ApplyTo(status);
        if (st.side == 0) {
            for (CNerUIElementBase* e :
                 {static_cast<CNerUIElementBase*>(name), static_cast<CNerUIElementBase*>(url),
                  static_cast<CNerUIElementBase*>(status)})
                e->SetProperty(NerUIProp::AlignRight, true);
        }

        auto* column = new CNerUITablePane;
        column->GetTableBuilder()
            .AddRow(name)
            .FillWidth()
            .AddRow(url)
            .FillWidth()
            .AddRow(disk)
            .FillWidth()
            .SetCellHeight(7)
            .SetCellPaddingTop(2)
            .AddRow(status)
            .FillWidth()
            .SetCellPaddingTop(2)
            .Done();
        table = new CNerUITablePane;
        table->SetProperty(NerUIProp::MinWidth, 80);
        CNerUITableBuilder& b = table->GetTableBuilder();
        b.SetProperty(NerUIProp::RowGap, 1);
        if (st.side == 0)
            b.Add(column).FillWidth().NoVerticalFill().SetCellPaddingRight(10).Add(selector).NoVerticalFill();
        else
            b.Add(selector).NoVerticalFill().Add(column).FillWidth().NoVerticalFill().SetCellPaddingLeft(10);
        b.Done();
        // A page raises the selector's change event, which an element that no tree holds yet
        // must not: the page goes in once the table holds the selector.
        CStringW key;
        key.Format(u"%d", st.iconIndex);
        selector->AddPage(NER::KrMakeFsKindIcon(st.iconIndex, false, false), key);
        selector->SelectKey(key);
        // Then the side's state, over the tree as the table built it.
        name->SetText(st.name);
        url->SetVisible(!st.url.IsEmpty());
        disk->SetVisible(!st.url.IsEmpty());
        if (!st.url.IsEmpty())
            url->SetUrl(st.url);
        pane = new CNerUITablePaneBase(table);
        pane->SetID(st.side);
        pane->SetTooltipText(CNerUITextID(st.tooltip));
        pane->SetProperty(NerUIProp::AccName, st.accName);
        pane->AddEventHandler(NerUIEvent::ContextMenu,
                              new NER::CNer1ArgEventHandlerT<NoMenu, CNerUIEvent&>(&noMenu, &NoMenu::On));
    }
};

// A side pane's dump: the clickable pane, then the table it wraps (the wrapper leaves its
// content out of its own dump), window handles left out: two trees never share them.
std::string DumpOf(CNerUITablePaneBase* pane) {
    static const std::regex handle("HWND='[^']*'");
    return std::regex_replace(S(pane->DumpHtml()) + "\n" + S(pane->GetTablePane()->DumpHtml()), handle,
                              "HWND=''");
}

TEST_F(SidePanes, DumpOfEachSideEqualsTheTreeOfItsTable) {
    const int local = IndexOf(u"file:///srv/data");
    const int sftp = IndexOf(u"sftp://host/x");
    ASSERT_GE(local, 0);
    ASSERT_GE(sftp, 0);
    struct Case {
        const char* what;
        int side;
        const char16_t* folder;
        SideState expected;
    };
    const Case cases[] = {
        {"empty left", 0, u"", {0, -1, kHint, u"", kHint, CStringW(u"Left Side\n") + kHint}},
        {"empty right", 1, u"", {1, -1, kHint, u"", kHint, CStringW(u"Right Side\n") + kHint}},
        {"local left",
         0,
         u"file:///srv/data/photos",
         {0, local, u"My Computer", u"/srv/data/photos", u"/srv/data/photos",
          u"Left Side\nMy Computer\n/srv/data/photos"}},
        {"local path right",
         1,
         u"/srv/data/photos",
         {1, local, u"My Computer", u"/srv/data/photos", u"/srv/data/photos",
          u"Right Side\nMy Computer\n/srv/data/photos"}},
        {"remote right",
         1,
         u"sftp://bob@files.example.org:2222/home/bob/docs",
         {1, sftp, u"SFTP", u"sftp://bob@files.example.org:2222/home/bob/docs",
          u"sftp://bob@files.example.org:2222/home/bob/docs",
          u"Right Side\nSFTP\nsftp://bob@files.example.org:2222/home/bob/docs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CJobSideToolbarButton side;
        side.Create(c.side);
        side.SetUrl(c.folder);
        FixtureSide fixture(c.expected);
        // Both laid out in hosts of one size, so the dumps hold every element of the tables
        // with its place.
        HostTree(side.m_pPane, 360, 70);
        HostTree(fixture.pane, 360, 70);
        const std::string dump = DumpOf(side.m_pPane);
        EXPECT_EQ(dump, DumpOf(fixture.pane));
        for (const std::string& shown : {S(c.expected.name), S(c.expected.url), S(c.expected.tooltip)})
            EXPECT_NE(std::string::npos, dump.find(shown)) << shown;
        EXPECT_NE(std::string::npos, dump.find("CDiskSpaceBar"));
        EXPECT_NE(std::string::npos, dump.find("CKr10UrlText"));
    }
}

TEST_F(SidePanes, IconSelectorGainsOnePagePerFileSystemAndKeepsIt) {
    CJobSideToolbarButton side;
    side.Create(1);
    const char16_t* folders[] = {u"", u"/srv/a", u"sftp://h/x", u"/srv/b", u"", u"sftp://other/y"};
    for (const char16_t* f : folders)
        side.SetUrl(f);
    EXPECT_EQ(side.m_pIconSelector->GetCount(), 3);
    EXPECT_EQ(S(side.m_pIconSelector->GetCurrentKey()), std::to_string(IndexOf(u"sftp://h/x")));
    side.SetUrl(u"/srv/c");
    EXPECT_EQ(side.m_pIconSelector->GetCount(), 3);
    EXPECT_EQ(S(side.m_pIconSelector->GetCurrentKey()), std::to_string(IndexOf(u"file:///srv/c")));
}

TEST_F(SidePanes, NoFileSystemForTheFolderShowsTheNoKindIconAndNoName) {
    CJobSideToolbarButton side;
    side.Create(0);
    side.SetUrl(u"weird://host/x");
    EXPECT_EQ(S(side.m_pIconSelector->GetCurrentKey()), "-1");
    EXPECT_EQ(S(side.m_pNameText->GetText()), "");
    EXPECT_TRUE(side.m_pUrlText->IsVisible());
    EXPECT_EQ(S(side.m_pPane->GetProperty(NerUIProp::AccName).ToString()), "Left Side\n\nweird://host/x");
}

// ---- the password of a side's URL ----

TEST_F(SidePanes, PasswordOfTheFolderIsMaskedInTextTooltipAndAccessibleName) {
    const char16_t* folder = u"sftp://bob:s3cr3t@files.example.org/home/bob";
    CJobSideToolbarButton side;
    side.Create(1);
    side.SetUrl(folder);
    side.SetStatusText(u"Could not reach sftp://bob:s3cr3t@files.example.org/");
    HostTree(side.m_pPane, 400, 60);

    const std::string masked = "sftp://bob:***@files.example.org/home/bob";
    const std::string tooltip = S(side.m_pPane->GetTooltipText().GetText());
    const std::string accName = S(side.m_pPane->GetProperty(NerUIProp::AccName).ToString());
    const std::string urlAcc = S(NER::NerUIGetAccessibleText(side.m_pUrlText));
    const std::string status = S(side.m_pStatusText->GetText());
    const std::string dump = DumpOf(side.m_pPane);
    for (const std::string* text : {&tooltip, &accName, &urlAcc, &status, &dump})
        EXPECT_EQ(std::string::npos, text->find("s3cr3t")) << *text;
    EXPECT_EQ(tooltip, masked + "\nCould not reach sftp://bob:***@files.example.org/");
    EXPECT_EQ(accName, "Right Side\nSFTP\n" + masked);
    EXPECT_EQ(urlAcc, masked);

    NER::gui::test::CanvasDc canvas(400, 60);
    m_window = m_windows.back();
    const std::string list = PaintInto(canvas);
    m_window = nullptr;
    EXPECT_EQ(std::string::npos, list.find("s3cr3t")) << list;
    EXPECT_NE(std::string::npos, list.find("DrawTextW(canvas, \"files.example.org/home/bob\"")) << list;
}

TEST_F(SidePanes, StatusLineAndTooltipFollowTheView) {
    CJobSideToolbarButton side;
    side.Create(0);
    side.SetUrl(u"/srv/data");
    side.SetStatusText(u"12 files to copy");
    EXPECT_TRUE(side.m_pStatusText->IsVisible());
    EXPECT_EQ(S(side.m_pStatusText->GetText()), "12 files to copy");
    EXPECT_EQ(S(side.m_pPane->GetTooltipText().GetText()), "/srv/data\n12 files to copy");
    side.SetStatusText(u"");
    EXPECT_FALSE(side.m_pStatusText->IsVisible());
    EXPECT_EQ(S(side.m_pPane->GetTooltipText().GetText()), "/srv/data");
}

// A pane without its main window has no menu to show: the right-click is taken, nothing opens,
// and the tooltip stays.
TEST_F(SidePanes, ContextMenuWithoutAMainWindowShowsNothingAndKeepsTheTooltip) {
    CJobSideToolbarButton side;
    side.Create(1);
    side.SetUrl(u"/srv/data");
    CNerUIEvent ev(NerUIEvent::ContextMenu, true);
    ev.m_ptX = 10;
    ev.m_ptY = 10;
    EXPECT_TRUE(side.m_pPane->OnEvent(ev)) << "the pane's handler takes the right-click";
    EXPECT_EQ(S(side.m_pPane->GetTooltipText().GetText()), "/srv/data");
}

TEST_F(SidePanes, UnknownDiskFiguresDrawNothing) {
    CJobSideToolbarButton side;
    side.Create(1);
    struct Case {
        KrSideDiskSpace disk;
        const char* acc;
    };
    const Case cases[] = {
        {{100, NER::kKrDiskUnknown, 50}, "Total: -1, Used: 0, Required: -1"},
        {{100, 1000, NER::kKrDiskUnknown}, "Total: -1, Used: 0, Required: -1"},
        {{100, 1000, 400}, "Total: 1000, Used: 600, Required: 100"},
        {{0, 1000, 1000}, "Total: 1000, Used: 0, Required: 0"},
        {{7, 1000, 2000}, "Total: 1000, Used: 0, Required: 7"},
    };
    for (const Case& c : cases) {
        side.SetDiskSpace(c.disk);
        EXPECT_EQ(S(side.m_pDiskBar->GetAccessibleText()), c.acc);
    }
}

// ---- the URL text ----

std::string Joined(const CKr10UrlText& t) {
    std::string s = S(t.GetPrefix()) + "|";
    for (const CStringW& seg : t.GetSegments())
        s += S(seg) + "|";
    return s + S(t.GetElisionMarker());
}

TEST_F(SidePanes, UrlTextCutsIntoSegments) {
    struct Case {
        const char16_t* text;
        bool hideScheme;
        const char* joined;
    };
    const Case cases[] = {
        {u"ftp://h:21/x", true, "|h|/x|/\u2026"},
        {u"ftp://h:2121/x", true, "|h:2121|/x|/\u2026"},
        {u"http://h:80/", true, "|h|/|/\u2026"},
        {u"https://h:443/p/q", true, "|h|/p|/q|/\u2026"},
        {u"https://h:8443/p", true, "|h:8443|/p|/\u2026"},
        {u"https://h/p?q=1", true, "|h|/p?q=1|/\u2026"},
        {u"ftp://h:2121/x", false, "ftp|/h:2121|/x|/\u2026"},
        {u"/srv/data/a", true, "|/srv|/data|/a|/\u2026"},
        {u"C:\\Users\\bob\\x", true, "|C:|\\Users|\\bob|\\x|\\\u2026"},
        {u"onefile:/a/b", true, "|onefile:|/a|/b|\\\u2026"},
        {u"ONEFILE:/a", true, "|ONEFILE:|/a|\\\u2026"},
        {u"plain", true, "|plain|\\\u2026"},
        {u"/a//b", true, "|/a|/|/b|/\u2026"},
        {u"", true, "|\\\u2026"},
    };
    for (const Case& c : cases) {
        CKr10UrlText t;
        t.SetHideScheme(c.hideScheme);
        t.SetUrl(c.text);
        EXPECT_EQ(Joined(t), c.joined) << S(c.text);
        EXPECT_EQ(S(t.GetUrl()), S(c.text));
        EXPECT_EQ(S(t.GetValue().ToString()), S(c.text));
    }
}

TEST_F(SidePanes, UrlTextValueAndRole) {
    CKr10UrlText t;
    t.SetValue(CNerUIVariant(u"/srv/x"));
    EXPECT_EQ(S(t.GetUrl()), "/srv/x");
    EXPECT_EQ(t.GetPropertyAs(NerUIProp::AccRole), 42);
    EXPECT_TRUE(t.HasClass("__TEXT__"));
}

// The text the URL text drew, from the paint list.
std::string DrawnText(const std::string& list) {
    std::smatch m;
    static const std::regex drawn("DrawTextW\\(canvas, \"([^\"]*)\"");
    return std::regex_search(list, m, drawn) ? m[1].str() : std::string("<none>");
}

int Width(const CStringW& text, HFONT font) {
    return NER::CalcTextExtent(font, text, false).cx;
}

TEST_F(SidePanes, PaintListsOfTheUrlTextsElision) {
    // The width each case gets is measured in the element's own font, so the cases hold with
    // whatever face the machine has: "just wide enough for" a form, and a little narrower.
    CNerUIFontDesc font;
    font.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 3, false);
    const HFONT hFont = font.GetHandle();
    const CStringW ell(u"\u2026");
    struct Case {
        const char16_t* url;
        bool hideScheme;
        CStringW widthOf; // the form that must just fit; empty: very wide
        int less;         // pixels taken from that width
        const char* drawn;
    };
    const Case cases[] = {
        {u"sftp://host/a/bb/ccc/dddd/last", true, CStringW(), 0, "host/a/bb/ccc/dddd/last"},
        {u"sftp://host/a/bb/ccc/dddd/last", true, u"host/" + ell + u"/ccc/dddd/last", -2,
         "host/\u2026/ccc/dddd/last"},
        {u"sftp://host/a/bb/ccc/dddd/last", true, u"host/" + ell + u"/ccc/dddd/last", 2,
         "host/\u2026/dddd/last"},
        {u"sftp://host/a/bb/ccc/dddd/last", true, u"x", 0, "host/\u2026/last"},
        {u"ftp://host:2121/a/b/c", false, u"x", 0, "ftp://host:2121/\u2026/c"},
        {u"C:\\Users\\bob\\Documents\\x", true, u"x", 0, "C:\\\\\u2026\\\\x"},
        {u"onefile:/a/b/c", true, u"x", 0, "onefile:\\\\\u2026/c"},
        {u"/srv/R&D/x", true, CStringW(), 0, "/srv/R&D/x"},
    };
    for (const Case& c : cases) {
        auto* t = new CKr10UrlText;
        t->SetHideScheme(c.hideScheme);
        font.ApplyTo(t);
        t->SetUrl(c.url);
        const int width = c.widthOf.IsEmpty() ? 600 : Width(c.widthOf, hFont) - c.less;
        const std::string list = PaintAlone(t, CNerUIRect(0, 0, width, 20), 640, 24);
        EXPECT_EQ(DrawnText(list), c.drawn) << S(c.url) << " in " << width << "\n" << list;
    }
}

TEST_F(SidePanes, UrlTextAlignsRightInTheLeftPane) {
    auto* t = new CKr10UrlText;
    t->SetProperty(NerUIProp::AlignRight, true);
    t->SetUrl(u"/srv/x");
    const std::string right = PaintAlone(t, CNerUIRect(0, 0, 300, 20), 320, 24);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(right, m, std::regex("DrawTextW\\(canvas, \"/srv/x\", \\{[^}]*\\}, (0x[0-9a-f]+)")))
        << right;
    const unsigned format = std::stoul(m[1].str(), nullptr, 16);
    EXPECT_EQ(format & DT_RIGHT, static_cast<unsigned>(DT_RIGHT));
    EXPECT_EQ(format & DT_NOPREFIX, static_cast<unsigned>(DT_NOPREFIX));
    EXPECT_EQ(format & DT_CENTER, 0u);
}

// ---- the disk bar ----

// The colours of the bar's fills, in order, with their rectangles.
std::vector<std::string> Fills(const std::string& list) {
    std::vector<std::string> out;
    static const std::regex fill("FillRect\\(canvas, (\\{[^}]*\\}), (brush\\([^)]*\\))\\)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), fill); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str() + " " + (*it)[2].str());
    return out;
}

TEST_F(SidePanes, PaintListsOfTheDiskBar) {
    struct Case {
        const char* what;
        int64_t total, free, required;
        std::vector<std::string> fills;
    };
    // The bar at {10,5,112,12}: inside {11,6,111,11}, 100 pixels wide.
    const Case cases[] = {
        {"required fits",
         1000,
         400,
         100,
         {"{10,5,112,12} brush(solid,#E4E4E4)", "{11,6,111,11} brush(solid,#FFFFFF)",
          "{11,6,71,11} brush(solid,#689DDE)", "{71,6,81,11} brush(solid,#ACC7E7)"}},
        {"required exactly the free space",
         1000,
         100,
         100,
         {"{10,5,112,12} brush(solid,#E4E4E4)", "{11,6,111,11} brush(solid,#FFFFFF)",
          "{11,6,101,11} brush(solid,#689DDE)", "{101,6,111,11} brush(solid,#ACC7E7)"}},
        {"required above the free space, cut at the edge",
         1000,
         50,
         100,
         {"{10,5,112,12} brush(solid,#E4E4E4)", "{11,6,111,11} brush(solid,#FFFFFF)",
          "{11,6,106,11} brush(solid,#689DDE)", "{106,6,111,11} brush(solid,#E65930)"}},
        {"used part under one pixel",
         1000000000000LL,
         1000000000000LL - 1000,
         0,
         {"{10,5,112,12} brush(solid,#E4E4E4)", "{11,6,111,11} brush(solid,#FFFFFF)",
          "{11,6,12,11} brush(solid,#689DDE)"}},
        {"required far beyond the total",
         10,
         10,
         INT64_MAX / 2,
         {"{10,5,112,12} brush(solid,#E4E4E4)", "{11,6,111,11} brush(solid,#FFFFFF)",
          "{11,6,111,11} brush(solid,#E65930)"}},
        {"unknown figures", -1, -1, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* bar = new CDiskSpaceBar;
        bar->SetValues(c.total, c.free, c.required);
        const std::string list = PaintAlone(bar, CNerUIRect(10, 5, 112, 12), 130, 20);
        EXPECT_EQ(Fills(list), c.fills) << list;
    }
}

TEST_F(SidePanes, DiskBarRepaintsWholeOnResizeAndHasItsMinimum) {
    auto* bar = new CDiskSpaceBar;
    bar->AddRef();
    HostTree(bar, 50, 10);
    EXPECT_TRUE(bar->m_bHRedraw);
    EXPECT_TRUE(bar->m_bVRedraw);
    EXPECT_EQ(bar->CalcMinSize().cx, 5);
    EXPECT_EQ(bar->CalcMinSize().cy, 3);
    bar->Release();
}

TEST_F(SidePanes, DrawnTextsAreAccessibleChildrenWithTheirOwnText) {
    CNerRefPtr<CNerUITablePane> pane(new CNerUITablePane);
    pane->SetProperty(NerUIProp::Focusable, false);
    auto* bar = new CDiskSpaceBar;
    auto* url = new CKr10UrlText;
    auto* space = new CNerUISpace;
    pane->GetTableBuilder().Add(bar).Add(url).Add(space).Done();
    bar->SetValues(2000, 500, 10);
    url->SetUrl(u"ftp://ann:pw@h/x");
    std::vector<INerUIElement*> children;
    NER::NerUICollectAccessibleChildren(pane, children, false);
    EXPECT_EQ(children, (std::vector<INerUIElement*>{bar, url})) << "a plain space is no stop";
    EXPECT_EQ(S(NER::NerUIGetAccessibleText(bar)), "Total: 2000, Used: 1500, Required: 10");
    EXPECT_EQ(S(NER::NerUIGetAccessibleText(url)), "ftp://ann:***@h/x");
}

// ---- small buttons and the direction control ----

TEST_F(SidePanes, SmallButtonWithCommandSendsItToTheMainWindow) {
    struct Seen {
        std::vector<std::pair<WPARAM, LPARAM>> commands;
    };
    static Seen seen;
    seen.commands.clear();
    auto proc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_COMMAND)
            seen.commands.push_back({w, l});
        return DefWindowProcW(h, m, w, l);
    };
    RegisterClass(u"SideMainCmd", 0, proc);
    HWND main = CreateWindowExW(0, u"SideMainCmd", u"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    auto* with = new CSmallBtnWithCmd(1234, 270);
    auto* without = new CSmallBtnWithCmd(0, 270);
    auto* host = new NER::gui::test::CTestWindow;
    host->AddRef();
    auto* pane = new CFixedPane;
    pane->Put(with, CNerUIRect(0, 0, 20, 20));
    pane->Put(without, CNerUIRect(30, 0, 50, 20));
    host->GetRootPane()->AddPage(pane);
    RECT r{0, 0, 100, 30};
    ASSERT_NE(nullptr, host->Create(main, &r, u"child", WS_CHILD | WS_VISIBLE));
    Pump();
    NER::NerUIRaiseClick(with->m_pClickable);
    NER::NerUIRaiseClick(without->m_pClickable);
    ASSERT_EQ(seen.commands.size(), 1u);
    EXPECT_EQ(seen.commands[0].first, static_cast<WPARAM>(1234));
    EXPECT_EQ(seen.commands[0].second, 0);
    EXPECT_EQ(with->m_pClickable->Events().m_onClick.GetCount(), 1u);
    EXPECT_EQ(without->m_pClickable->Events().m_onClick.GetCount(), 0u);
    DestroyWindow(main);
    host->Release();
}

TEST_F(SidePanes, SmallButtonIsTwentyPixelsSquareAroundASixteenPixelIcon) {
    CNerRefPtr<CSmallBtn> btn(new CSmallBtn(181));
    for (int id :
         {NerUIProp::MinWidth, NerUIProp::PreferredWidth, NerUIProp::MinHeight, NerUIProp::PreferredHeight})
        EXPECT_EQ(btn->GetPropertyAs(id), 20) << id;
    EXPECT_FALSE(btn->m_pClickable->GetProperty(NerUIProp::Focusable).GetBool());
    EXPECT_EQ(btn->m_pIcon->GetDisplaySize(), 16);
    EXPECT_EQ(btn->m_pIcon->GetSizes(), (std::vector<int>{16, 32}));
}

TEST_F(SidePanes, DirectionControlShowsTheJobsDirection) {
    CJobDirectionControl dir;
    dir.Create();
    EXPECT_EQ(dir.m_nIconId, 273);
    EXPECT_EQ(dir.m_pIcon->GetDisplaySize(), 24);
    EXPECT_EQ(dir.m_pIcon->GetSizes(), (std::vector<int>{16, 24, 32}));
    EXPECT_FALSE(dir.m_pClickable->GetProperty(NerUIProp::Focusable).GetBool());
    EXPECT_EQ(dir.m_pClickable->GetPropertyAs(NerUIProp::MinWidth), 50);
    EXPECT_EQ(S(dir.m_pClickable->GetTooltipText().GetText()), "Change job direction and other settings");
    dir.ShowJob(nullptr);
    EXPECT_EQ(dir.m_nIconId, 0);
    EXPECT_EQ(dir.m_pClickable->GetTablePane()->GetCount(), 1) << "the old icon left its cell";
}

} // namespace
