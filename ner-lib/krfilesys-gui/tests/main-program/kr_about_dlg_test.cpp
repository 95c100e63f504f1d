// The About box, headless: four empty texts take their defaults and the box's elements dump as
// the layout built here from the box's tables; the info text's lines (with "Elevated process"
// third for a process running as root); Copy puts that exact text, CR LF and all, on the
// clipboard and the site link opens the address; Close ends the box with 0; a long info text
// scrolls in its box instead of growing the window; and without its background picture the
// box says so once and shows the window colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-about-dlg.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/leak_checks.h"
#include "krfilesys-gui/tests/support/recording_starter.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-path.h"
#include "portable/tests/support/test_util.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/gui/NerFontChoice.h"
#include "windows-gui/ui/NerUIClick.h"
#include "windows/system/NerSysInfo.h"

namespace {

using browsertest::ClipboardText;
using browsertest::EmptyTheClipboard;
using browsertest::S;
using browsertest::W;
using NER::gui::test::RunModalSteps;

std::vector<std::string>& Reports() {
    static std::vector<std::string> reports;
    return reports;
}
// Stores each report as "file:expression", with an empty part for a null pointer, so a test can
// compare one string such as "AboutDlg:pBgImg".
int Record(const char* file, int, int, const char16_t* expr, int) {
    Reports().push_back(std::string(file != nullptr ? file : "") + ":" + (expr != nullptr ? S(expr) : ""));
    return 1;
}

// Splits at each end mark and keeps what follows the last one, even if empty: "a\r\nb\r\n" gives
// "a", "b" and "". That is why the expected line tables close with an empty string. The mark must
// not be empty, or the search would find it at the same place forever.
std::vector<std::string> Lines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = text.find(end); at != std::string::npos; at = text.find(end, start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + end.size();
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Reads at most 4095 characters, since the buffer also holds the terminating null. A result of 0
// gives an empty string.
std::string TextOf(HWND h) {
    std::u16string buf(4096, u'\0');
    const int n = GetWindowTextW(h, buf.data(), static_cast<int>(buf.size()));
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return S(CStringW(buf.c_str()));
}

// Each test runs with fixed surroundings: a known system name, the program's own pictures, an
// empty clipboard and a hook that records reports. The elevation flag and the system name are
// globals of the process, so they are saved before a test changes them and put back afterwards.
class AboutDlg : public NER::gui::test::GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        Reports().clear();
        NER::NerSetAssertHook(&Record);
        m_wasElevated = NER::g_bElevated;
        m_osName = NER::g_sOsName;
        NER::g_sOsName = u"Debian GNU/Linux 12 (bookworm)";
        // The box code now holds a pointer to a member of this fixture, so TearDown must take it
        // back before the fixture is destroyed.
        KrSetAboutResourcesForTesting(&m_resources);
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1000, 800});
        Pump();
        EmptyTheClipboard();
    }
    void TearDown() override {
        EmptyTheClipboard();
        KrSetAboutResourcesForTesting(nullptr);
        NER::g_bElevated = m_wasElevated;
        NER::g_sOsName = m_osName;
        NER::NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }
    // Public because the key cases below call it through an AboutDlg pointer, and a test body,
    // being in a derived class, could not reach a protected member that way.
    void Key(UINT vk) { m_backend.KeyPress(vk); }

protected:
    // The program's own "korvelan" group, as the built program finds it.
    NerResMgr m_resources{W(std::string(KR_SOURCE_ROOT) + "/korvelan/resources"), CStringW()};
    // The window that the modal boxes are opened over, made anew for each test.
    HWND m_owner = nullptr;
    bool m_wasElevated = false;
    CStringW m_osName;
};

TEST_F(AboutDlg, TheInfoTextNamesTheProgramItsBuildAndTheSystemWithElevationThird) {
    CStringW program;
    NerGetModuleFilePath(program);
    struct Case {
        bool elevated;
        std::vector<std::string> lines; // the build line stands as the pattern it follows
    };
    // The day may be padded with a blank, so both " 7" and "17" match. The two blanks between year
    // and time are part of the pattern.
    const std::string build = "Ver\\. 10\\.8\\.3\\.3 x64, Built: [A-Z][a-z]{2} [ 123][0-9] [0-9]{4}  "
                              "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]";
    const Case cases[] = {
        {false, {S(program), build, S(NER::g_sOsName), ""}},
        {true, {S(program), build, "Elevated process", S(NER::g_sOsName), ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elevated ? "as root" : "as a user");
        // Set before the text is built, because the elevation line depends on it: with the flag
        // set, the system name moves from index 2 to index 3.
        NER::g_bElevated = c.elevated;
        const std::string text = S(KrAboutVersionText());
        const std::vector<std::string> lines = Lines(text, "\r\n");
        // The sizes must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(c.lines.size(), lines.size()) << text;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i == 1)
                EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.lines[i]))) << lines[i];
            else
                EXPECT_EQ(c.lines[i], lines[i]);
        }
        // Two checks together cover the line ends. The first LF must directly follow the first CR,
        // which also fails for a text without any line end; then, with the CR LF pairs removed, no
        // single CR or LF may be left.
        EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "every line ends in CR LF";
        EXPECT_EQ(std::string::npos, std::regex_replace(text, std::regex("\r\n"), "").find_first_of("\r\n"));
    }
}

// Needs no window, so it does without the fixture. Code page 874, Thai, stands among the rows to
// show that the exception covers only the four listed pages and not Asian code pages in general.
TEST(AboutDlgTitle, TheTitleIsHeavierExceptInTheFourEastAsianCodePages) {
    const struct {
        UINT codePage;
        int weight;
    } cases[] = {{1252, 600}, {65001, 600}, {1251, 600}, {874, 600}, {932, 0}, {936, 0}, {949, 0}, {950, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.weight, KrAboutTitleWeight(c.codePage)) << c.codePage;
}

TEST_F(AboutDlg, EmptyTextsTakeTheDefaultsAndGivenOnesStay) {
    // Must come before the table: its first row calls KrAboutVersionText() while it is being
    // built, and that text has to match the one each box makes later under the same flag.
    NER::g_bElevated = true;
    struct Case {
        const char16_t* name;
        const char16_t* icon;
        const char16_t* site;
        const char16_t* info;
        const char* title;
        const char* wantName;
        const char* wantIcon;
        std::string wantSite;
        std::string wantInfo;
    };
    const Case cases[] = {
        {u"", u"", u"", u"", "About Korvelan", "Korvelan", "Korvelan.ico", "https://www.korvelan.com/",
         S(KrAboutVersionText())},
        {u"Korvelan Explorer", u"KrExplorer.ico", u"https://example.test/x", u"one\ntwo",
         "About Korvelan Explorer", "Korvelan Explorer", "KrExplorer.ico", "https://example.test/x",
         "one\ntwo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The reference keeps the box object alive after DoModal returns, so its texts can still
        // be read for the comparison below.
        CNerRefPtr<CKrAboutDlg> dlg(new CKrAboutDlg(c.name, c.icon, c.site, c.info));
        EXPECT_EQ(c.wantName, S(dlg->m_sProductName));
        EXPECT_EQ(c.wantIcon, S(dlg->m_sIconName));
        EXPECT_EQ(c.wantSite, S(dlg->m_sSiteUrl));
        EXPECT_EQ(c.wantInfo, S(dlg->m_sInfoText));
        std::string title, info;
        LONG style = 0;
        // The step runs while the box is open, the time when its window, style and edit control
        // can be queried. The values are carried out in locals and checked after the modal loop
        // has ended.
        const INT_PTR r = RunModalSteps([&] { return dlg->DoModal(m_owner); }, {[&](HWND d) {
                                            title = TextOf(d);
                                            style = GetWindowLongW(d, GWL_STYLE);
                                            info = TextOf(dlg->m_pInfoBox->GetOwnWindow());
                                            // Posted, not sent, so the step finishes before the
                                            // cancel is handled. IDCANCEL is 2, which is the
                                            // result expected below.
                                            PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
                                        }});
        EXPECT_EQ(2, r);
        EXPECT_EQ(c.title, title);
        EXPECT_EQ(S(dlg->m_sInfoText), info) << "the box shows the info text";
        const LONG frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        // Masking with the wanted bits lets the box carry further styles, while a missing one of
        // these still fails.
        EXPECT_EQ(frame, style & frame);
        Pump();
    }
    CNerRefPtr<CKrAboutDlg> dlg(new CKrAboutDlg(u"", u"", u"", u""));
    const std::vector<std::string> lines = Lines(S(dlg->m_sInfoText), "\r\n");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("Elevated process", lines[2]);
    // The streamed part is evaluated only when the check fails, that is when there is a report, so
    // front() is not called on an empty list.
    EXPECT_TRUE(Reports().empty()) << Reports().front();
}

// The box's layout as its description gives it, element by element, over the given texts.
CNerUITablePane* FixtureContent(CKrAboutDlg* dlg, NerResMgr& resources, bool background) {
    CStringW face;
    // The size, weight and italics are only in and out values for the font lookup. The layout uses
    // the face alone, since each element below states its own height and weight.
    int base = 12;
    bool heavy = true, italics = true;
    NerGetFontForCodePage(static_cast<UINT>(CLocalizedString::GetCodePage()), face, &base, &heavy, &italics,
                          nullptr, false);
    // Heights in 96-DPI pixels, as the box's tables give them.
    auto font = [&](CNerUIElementBase* e, int height, int weight, bool underline) {
        e->SetProperty(NerUIProp::FontName, face);
        e->SetProperty(NerUIProp::FontSize, height);
        e->SetProperty(NerUIProp::FontWeight, weight);
        e->SetProperty(NerUIProp::FontStyle, underline ? 1 | 4 : 1);
    };
    // Static, because the links keep the handler's address after this function has returned.
    static struct Handler {
        bool OnClick() { return true; }
    } handler;
    auto link = [&](const CStringW& text) {
        auto* e = new CNerUIText(text);
        font(e, -12, 0, true);
        e->SetProperty(NerUIProp::ForegroundColor, 0xCC6600);
        // Made on the first call and then shared by both links and by later calls.
        static CNerUIImage* const s_pHand = new CNerUIImage(MAKEINTRESOURCEW(32649), true);
        e->SetCursor(s_pHand);
        // The dump shows that a link has a click handler, not what it does.
        e->OnClick(&handler, &Handler::OnClick);
        return e;
    };
    auto* name = new CNerUIText(u"Korvelan");
    // 600 is the weight KrAboutTitleWeight gives outside the four East Asian code pages, so this
    // layout describes the box under such a code page.
    font(name, -20, 600, false);
    auto* version = new CNerUIText(u"Version 10.8.3.3 (x64)");
    font(version, -16, 0, false);
    auto* site = link(u"https://www.korvelan.com/");
    auto* notice = new CNerUIText(CStringW(NER::kKrAboutNotice));
    font(notice, -12, 0, false);
    // Takes the text from the box under test, so the same layout serves the elevated case, the
    // plain one and a text given by the caller.
    auto* info = new CNerUIEdit(dlg->m_sInfoText);
    font(info, -12, 0, false);
    // The colours are asked for at run time, as the dump must agree under whatever system colours
    // are set.
    info->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(GetSysColor(COLOR_WINDOWTEXT)));
    info->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(GetSysColor(COLOR_WINDOW)));
    // Multi-line, word-wrapped without end ellipsis, read-only, a border, the scroll bar when
    // needed, no select-all on focus.
    info->SetProperty(NerUIProp::Multiline, true);
    info->SetProperty(NerUIProp::WordWrap, true);
    info->SetProperty(NerUIProp::EndEllipsis, false);
    info->SetProperty(NerUIProp::ReadOnly, true);
    info->SetProperty(NerUIProp::Border, true);
    info->SetProperty(NerUIProp::AutoVScrollBar, true);
    info->SetProperty(NerUIProp::SelectAllOnFocus, false);
    info->SetProperty(NerUIProp::TextSelectionStart, 0);
    info->SetProperty(NerUIProp::TextSelectionEnd, 0);
    auto* copy = link(u"Click to copy");

    auto* column = new CNerUITablePane();
    column->SetProperty(NerUIProp::RowGap, 8);
    // The calls after each AddRow shape the row just added, so their order matters: the height of
    // 80 belongs to the info box, and NoFill with the alignment to the copy link.
    column->GetTableBuilder()
        .AddRow(name)
        .FillWidth()
        .AddRow(version)
        .FillWidth()
        .AddRow(site)
        .FillWidth()
        .AddRow(notice)
        .FillWidth()
        .AddRow(info)
        .FillWidth()
        .SetCellHeight(80)
        .AddRow(copy)
        .FillWidth()
        .NoFill()
        .SetProperty(NerUIProp::CellHorizontalAlign, 1)
        .Done();

    auto* icon = new CNerUIPicture();
    icon->SetImage(resources.GetIconImage(u"korvelan", u"Korvelan.ico", 48), false);
    // Minimum and preferred size are both 48, the size asked of the icon image.
    for (int id :
         {NerUIProp::MinWidth, NerUIProp::PreferredWidth, NerUIProp::MinHeight, NerUIProp::PreferredHeight})
        icon->SetProperty(id, 48);
    auto* upper = new CNerUITablePane();
    for (int id :
         {NerUIProp::PaddingLeft, NerUIProp::PaddingTop, NerUIProp::PaddingRight, NerUIProp::PaddingBottom})
        upper->SetProperty(id, 8);
    // Either the picture or the pair of system colours is set, not both. The caller passes false
    // when its resource folder has no background picture.
    if (background) {
        upper->SetProperty(NerUIProp::BackgroundImageFile,
                           resources.GetResourcePath(u"korvelan", u"kr_dlg_bg_s.jpg"));
    } else {
        upper->SetProperty(NerUIProp::ForegroundSysColor, COLOR_WINDOWTEXT);
        upper->SetProperty(NerUIProp::BackgroundSysColor, COLOR_WINDOW);
    }
    upper->GetTableBuilder()
        .Add(icon)
        .NoFill()
        .SetProperty(NerUIProp::CellVerticalAlign, 1)
        .SetCellPaddingRight(10)
        .Add(column)
        .FillWidth()
        .Done();

    auto* close = new CNerUIButton(CStringW(u"Close"));
    close->SetProperty(NerUIProp::Default, true);
    close->SetProperty(NerUIProp::DefaultFocus, true);
    close->SetProperty(NerUIProp::MinWidth, 70);
    close->SetProperty(NerUIProp::EnlargeWidthBy, 10);
    close->SetProperty(NerUIProp::EnlargeHeightBy, 6);
    // Switched off here, though a click on the button does end the box with 0 in the test of the
    // three ways to close it.
    close->SetProperty(NerUIProp::ClosesWindow, false);

    auto* content = new CNerUITablePane();
    content->SetProperty(NerUIProp::BackgroundGradient_Start,
                         static_cast<int>(GetSysColor(COLOR_INACTIVECAPTION)));
    content->SetProperty(NerUIProp::BackgroundGradient_End,
                         static_cast<int>(GetSysColor(COLOR_GRADIENTINACTIVECAPTION)));
    content->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(GetSysColor(COLOR_CAPTIONTEXT)));
    content->GetTableBuilder()
        .AddRow(upper)
        .FillWidth()
        .AddRow(close)
        .FillWidth()
        .NoFill()
        .SetCellPadding(8, 8, 8, 8)
        .Done();
    // The pane comes back without a parent. Both callers add it as a page to a dialog of their own
    // before they dump it.
    return content;
}

// The texts of the text elements under the element, in the order of the tree.
std::vector<std::string> TextsOf(INerUIElement* element) {
    // Goes depth first, an element's own text before those of its children, so the list follows
    // the rows from top to bottom.
    std::vector<std::string> texts;
    if (auto* text = dynamic_cast<CNerUIText*>(element))
        texts.push_back(S(text->GetText()));
    // An element without children may have no container, hence the test before the loop.
    if (INerUIContainer* items = element->GetContainer())
        for (int i = 0; i < items->GetCount(); ++i)
            for (const std::string& t : TextsOf(items->GetItem(i)))
                texts.push_back(t);
    return texts;
}

std::string LaidOutDump(INerUIElement* element) {
    auto* e = static_cast<CNerUIElementBase*>(element);
    // The dump is compared as a string, so both trees must first be laid out in the same
    // rectangle; a different size would change positions without any difference in the layout
    // itself.
    e->SetRect(CNerUIRect(0, 0, 600, 320), false);
    return S(e->DumpHtml());
}

TEST_F(AboutDlg, FourEmptyTextsDumpAsTheLayoutBuiltHere) {
    struct Case {
        const char* name;
        bool elevated;
    };
    for (const Case& c : {Case{"as a user", false}, Case{"as root", true}}) {
        SCOPED_TRACE(c.name);
        NER::g_bElevated = c.elevated;
        CNerRefPtr<CKrAboutDlg> dlg(new CKrAboutDlg(u"", u"", u"", u""));
        INerUIContainer* pages = dlg->GetRootPane()->GetContainer();
        // ASSERT rather than EXPECT, since the next lines use the pointer and take page 0.
        ASSERT_NE(pages, nullptr);
        ASSERT_EQ(pages->GetCount(), 1);
        // Gives the expected tree a dialog to live in, like the real one, and is made anew for
        // each case.
        CNerRefPtr<CNerUIDialog> holder(new CNerUIDialog());
        CNerUITablePane* want = FixtureContent(dlg, m_resources, true);
        holder->GetRootPane()->AddPage(want);
        const std::string got = LaidOutDump(pages->GetItem(0));
        EXPECT_EQ(LaidOutDump(want), got);
        // The dump leaves the text elements' texts out: they are compared on their own.
        const std::vector<std::string> texts = {"Korvelan", "Version 10.8.3.3 (x64)",
                                                "https://www.korvelan.com/", S(NER::kKrAboutNotice),
                                                "Click to copy"};
        EXPECT_EQ(texts, TextsOf(pages->GetItem(0)));
        EXPECT_EQ(texts, TextsOf(want));
        // The edit control's text does appear in the dump, unlike that of the text elements, so
        // the elevation line can be looked for there. It must be absent for a normal user.
        EXPECT_EQ(c.elevated, got.find("Elevated process") != std::string::npos) << got;
    }
    EXPECT_TRUE(Reports().empty()) << Reports().front();
}

TEST_F(AboutDlg, TheLinksCopyTheInfoTextAndOpenTheSite) {
    // Records what the site link starts, and so has to be in place before the box runs.
    krguitest::CRecordingStarter starter;
    // A fixed text instead of the default, so the copy can be compared exactly whatever machine
    // the test runs on.
    const CStringW info = u"/opt/korvelan/korvelan\r\nVer. 10.8.3.3 x64\r\nElevated process\r\nDebian\r\n";
    CNerRefPtr<CKrAboutDlg> dlg(new CKrAboutDlg(u"", u"", u"", info));
    std::string copied, stillOpen;
    // Three steps in sequence: click the copy link, then read the clipboard and click the site
    // link, then cancel. The clipboard is read one step after the click, and SetUp emptied it, so
    // the text found there comes from this box.
    const INT_PTR r = RunModalSteps([&] { return dlg->DoModal(m_owner); },
                                    {[&](HWND) { NerUIRaiseClick(dlg->m_pCopyLink); },
                                     [&](HWND d) {
                                         copied = ClipboardText();
                                         stillOpen = IsWindowVisible(d) ? "open" : "closed";
                                         NerUIRaiseClick(dlg->m_pSiteLink);
                                     },
                                     [&](HWND d) { SendMessageW(d, WM_COMMAND, IDCANCEL, 0); }});
    EXPECT_EQ(2, r);
    EXPECT_EQ(S(info), copied) << "the exact text, CR LF line ends and all";
    EXPECT_EQ("open", stillOpen);
    EXPECT_EQ(std::vector<std::string>{"open https://www.korvelan.com/ open"}, starter.m_calls);
    EXPECT_TRUE(Reports().empty()) << Reports().front();
}

TEST_F(AboutDlg, CloseAndEnterEndTheBoxWithZeroAndEscapeWithTwo) {
    struct Case {
        const char* name;
        // Each action gets the fixture for key presses and the box for clicks; a row uses the one
        // it needs.
        std::function<void(AboutDlg*, HWND, CKrAboutDlg*)> act;
        INT_PTR result;
    };
    const Case cases[] = {
        {"Close", [](AboutDlg*, HWND, CKrAboutDlg* dlg) { NerUIRaiseClick(dlg->m_pClose); }, 0},
        {"Enter", [](AboutDlg* t, HWND, CKrAboutDlg*) { t->Key(VK_RETURN); }, 0},
        {"Escape", [](AboutDlg* t, HWND, CKrAboutDlg*) { t->Key(VK_ESCAPE); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNerRefPtr<CKrAboutDlg> dlg(new CKrAboutDlg(u"", u"", u"", u""));
        bool closeFocused = false;
        const INT_PTR r = RunModalSteps([&] { return dlg->DoModal(m_owner); }, {[&](HWND d) {
                                            // Read before the action, which may already end the
                                            // box and destroy its windows. Enter gives 0 like a
                                            // click on Close, while Escape gives 2, the value of
                                            // IDCANCEL.
                                            closeFocused = GetFocus() == dlg->m_pClose->GetOwnWindow();
                                            c.act(this, d, dlg);
                                        }});
        EXPECT_EQ(c.result, r);
        EXPECT_TRUE(closeFocused) << "Close has the focus from the start";
        Pump();
    }
}

TEST_F(AboutDlg, ALongInfoTextScrollsInItsBoxInsteadOfGrowingTheWindow) {
    std::u16string longText;
    // Each line ends in CR LF, so an edit control counts an empty one after the last. The check
    // below therefore asks for at least 40 lines, not exactly 40.
    for (int i = 0; i < 40; ++i)
        longText += u"line of the info text\r\n";
    struct Shown {
        RECT window{};
        RECT client{};
        RECT box{};
        LRESULT lines = 0;
        bool scrollBar = false;
    };
    // Opens a box with the given text, measures it while it is open and cancels it. The two calls
    // differ in the text alone, so a difference in the results comes from its length.
    auto show = [&](const CStringW& text) {
        Shown s;
        CNerRefPtr<CKrAboutDlg> dlg(new CKrAboutDlg(u"", u"", u"", text));
        RunModalSteps([&] { return dlg->DoModal(m_owner); }, {[&](HWND d) {
                          GetWindowRect(d, &s.window);
                          GetClientRect(d, &s.client);
                          HWND box = dlg->m_pInfoBox->GetOwnWindow();
                          GetWindowRect(box, &s.box);
                          s.lines = SendMessageW(box, EM_GETLINECOUNT, 0, 0);
                          // The style bit tells whether the control has a vertical scroll bar at
                          // this moment.
                          s.scrollBar = (GetWindowLongW(box, GWL_STYLE) & WS_VSCROLL) != 0;
                          PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
                      }});
        Pump();
        return s;
    };
    const Shown shortOne = show(u"one line");
    const Shown longOne = show(longText.c_str());
    // A client rectangle starts at 0, so its right edge is its width.
    EXPECT_EQ(600, shortOne.client.right) << "600 wide inside the frame";
    // Equal heights show that the 40 lines did not stretch the window, and the box keeps the 80
    // that its row is given in the layout.
    EXPECT_EQ(shortOne.window.bottom - shortOne.window.top, longOne.window.bottom - longOne.window.top);
    EXPECT_EQ(80, longOne.box.bottom - longOne.box.top);
    EXPECT_GE(longOne.lines, 40);
    EXPECT_TRUE(longOne.scrollBar) << "the long text needs the scroll bar";
    EXPECT_FALSE(shortOne.scrollBar) << "a short one does not";
}

TEST_F(AboutDlg, WithoutItsBackgroundTheBoxSaysSoAndShowsTheWindowColours) {
    testutil::TempFolder folder("kr-about-art");
    const std::filesystem::path group = std::filesystem::path(folder.Path()) / "nerres" / "korvelan";
    std::filesystem::create_directories(group);
    // The icon is copied so that the background is the one picture missing; otherwise a missing
    // icon could add a report or change the dump.
    std::filesystem::copy_file(std::filesystem::path(KR_SOURCE_ROOT) /
                                   "korvelan/resources/nerres/korvelan/Korvelan.ico",
                               group / "Korvelan.ico");
    NerResMgr bare(W(folder.Path()), CStringW());
    // Must come before the box is constructed: the report is checked right after that, without the
    // box ever being shown.
    KrSetAboutResourcesForTesting(&bare);
    CNerRefPtr<CKrAboutDlg> dlg(new CKrAboutDlg(u"", u"", u"", u"info"));
    // Comparing the whole list proves there was exactly one report, not merely that this one is
    // among them.
    EXPECT_EQ(std::vector<std::string>{"AboutDlg:pBgImg"}, Reports());
    INerUIContainer* pages = dlg->GetRootPane()->GetContainer();
    ASSERT_NE(pages, nullptr);
    CNerRefPtr<CNerUIDialog> holder(new CNerUIDialog());
    CNerUITablePane* want = FixtureContent(dlg, bare, false);
    holder->GetRootPane()->AddPage(want);
    EXPECT_EQ(LaidOutDump(want), LaidOutDump(pages->GetItem(0)));
    // Points the box code back to the fixture's resources, because the local ones are destroyed
    // when this test body ends, before TearDown runs.
    KrSetAboutResourcesForTesting(&m_resources);
}

} // namespace
