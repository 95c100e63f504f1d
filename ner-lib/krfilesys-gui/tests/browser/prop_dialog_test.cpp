// The item properties dialog, headless: the values lined up at a tab stop on the screen while
// Copy gives the text as it came, URL passwords masked in both; Close, Enter and Escape end it
// with 2 and Copy leaves it open; the first size within its bound; and its elements dump as the
// tree of the dialog's layout built here with the toolkit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-prop-dialog.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/leak_checks.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/ui/ner-ui-table-builder.h"

namespace {

using browsertest::ClipboardText;
using browsertest::EmptyTheClipboard;
using browsertest::S;
using NER::gui::test::RunModalSteps;

constexpr char16_t kReport[] = u"Path: sftp://bob:Pw-s3cret-Zq@files.example/home/bob/report.txt\n"
                               u"Type: File\n"
                               u"Size: 10\n"
                               u"Modified: 2024-05-01 10:20:30\n";
constexpr char kCopied[] = "Path: sftp://bob:***@files.example/home/bob/report.txt\n"
                           "Type: File\n"
                           "Size: 10\n"
                           "Modified: 2024-05-01 10:20:30\n";
constexpr char kShown[] = "Path:\tsftp://bob:***@files.example/home/bob/report.txt\r\n"
                          "Type:\tFile\r\n"
                          "Size:\t10\r\n"
                          "Modified:\t2024-05-01 10:20:30\r\n";

std::string TextOf(HWND h) {
    std::u16string buf(4096, u'\0');
    const int n = GetWindowTextW(h, buf.data(), static_cast<int>(buf.size()));
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return S(CStringW(buf.c_str()));
}

class PropDialog : public NER::gui::test::GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1000, 800});
        Pump();
        EmptyTheClipboard();
    }
    void TearDown() override {
        EmptyTheClipboard();
        GuiTest::TearDown();
    }
    void Key(UINT vk) { m_backend.KeyPress(vk); }

protected:
    HWND m_owner = nullptr;
};

TEST(PropDialogText, ValuesLineUpAtATabAndEveryLineEndsInCrLf) {
    struct Case {
        const char16_t* text;
        const char* shown;
    };
    const Case cases[] = {
        {u"Size: 10", "Size:\t10"},
        {u"a: 1\nb: 2\n", "a:\t1\r\nb:\t2\r\n"},
        {u"Time: 10: 20", "Time:\t10:\t20"},
        {u"already\r\nended", "already\r\nended"},
        {u"\n\nx", "\r\n\r\nx"},
        {u"no colon, a:b, a :b", "no colon, a:b, a :b"},
        {u"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(S(CGenericPropDialog::TabAlignedText(c.text)), c.shown);
    }
}

TEST_F(PropDialog, TheBoxShowsTheAlignedTextAndCopyGivesItAsItCame) {
    CNerRefPtr<CGenericPropDialog> dlg(new CGenericPropDialog(u"report.txt", kReport));
    std::string title, shown, copied, afterCopy;
    DWORD style = 0, exStyle = 0, start = 9, end = 9;
    bool stillOpen = false;
    const INT_PTR r = RunModalSteps(
        [&] { return dlg->DoModal(m_owner); },
        {[&](HWND d) {
             title = TextOf(d);
             HWND edit = dlg->GetTextBox()->GetOwnWindow();
             shown = TextOf(edit);
             style = static_cast<DWORD>(GetWindowLongW(edit, GWL_STYLE));
             exStyle = static_cast<DWORD>(GetWindowLongW(edit, GWL_EXSTYLE));
             SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
             SendMessageW(dlg->GetCopyButton()->GetOwnWindow(), BM_CLICK, 0, 0);
         },
         [&](HWND d) {
             stillOpen = IsWindowVisible(d) != FALSE;
             copied = ClipboardText();
             SendMessageW(GetDlgItem(d, CGenericPropDialog::kIdClose), BM_CLICK, 0, 0);
         }});
    EXPECT_EQ(r, 2);
    EXPECT_TRUE(stillOpen) << "Copy leaves the dialog open";
    EXPECT_EQ(title, "report.txt properties");
    EXPECT_EQ(shown, kShown);
    EXPECT_EQ(copied, kCopied) << "the blanks after the colons, the password masked";
    EXPECT_EQ(S(dlg->m_sText), kCopied);
    EXPECT_NE(style & ES_MULTILINE, 0u);
    EXPECT_NE(style & ES_READONLY, 0u);
    EXPECT_NE(exStyle & WS_EX_CLIENTEDGE, 0u) << "the border";
    EXPECT_EQ(style & ES_AUTOHSCROLL, 0u) << "the lines wrap";
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u) << "nothing selected";
    for (const std::string& s : {title, shown, copied})
        EXPECT_EQ(s.find("Pw-s3cret-Zq"), std::string::npos) << s;
}

TEST_F(PropDialog, CloseEnterAndEscapeEndItWithTwo) {
    struct Case {
        const char* name;
        std::function<void(PropDialog*, HWND, CGenericPropDialog*)> act;
    };
    const Case cases[] = {
        {"Close",
         [](PropDialog*, HWND d, CGenericPropDialog*) {
             SendMessageW(GetDlgItem(d, CGenericPropDialog::kIdClose), BM_CLICK, 0, 0);
         }},
        {"Enter in the text box",
         [](PropDialog* t, HWND, CGenericPropDialog* dlg) {
             SetFocus(dlg->GetTextBox()->GetOwnWindow());
             t->Key(VK_RETURN);
         }},
        {"Escape", [](PropDialog* t, HWND, CGenericPropDialog*) { t->Key(VK_ESCAPE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNerRefPtr<CGenericPropDialog> dlg(new CGenericPropDialog(u"x", u"Size: 10\n"));
        bool closeIsDefault = false;
        const INT_PTR r =
            RunModalSteps([&] { return dlg->DoModal(m_owner); }, {[&](HWND d) {
                              closeIsDefault =
                                  (GetWindowLongW(GetDlgItem(d, CGenericPropDialog::kIdClose), GWL_STYLE) &
                                   0xF) == BS_DEFPUSHBUTTON;
                              c.act(this, d, dlg);
                          }});
        EXPECT_EQ(r, 2);
        EXPECT_TRUE(closeIsDefault);
        Pump();
    }
}

TEST_F(PropDialog, ALongLineWrapsInTheBoxWithinTheFirstSizeBound) {
    std::u16string longLine = u"Comment: ";
    for (int i = 0; i < 30; ++i)
        longLine += u"a value long ";
    struct Case {
        const char* name;
        std::u16string text;
        bool wraps;
    };
    const Case cases[] = {{"one line wider than the bound", longLine, true},
                          {"one short line", u"Size: 10", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNerRefPtr<CGenericPropDialog> dlg(new CGenericPropDialog(u"x", c.text.c_str()));
        RECT window{}, edit{};
        LRESULT lines = 0;
        const INT_PTR r = RunModalSteps([&] { return dlg->DoModal(m_owner); }, {[&](HWND d) {
                                            GetWindowRect(d, &window);
                                            HWND box = dlg->GetTextBox()->GetOwnWindow();
                                            GetWindowRect(box, &edit);
                                            lines = SendMessageW(box, EM_GETLINECOUNT, 0, 0);
                                            PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
                                        }});
        EXPECT_EQ(r, 2);
        EXPECT_LE(window.right - window.left, CGenericPropDialog::kMaxFirstWidth);
        EXPECT_LE(window.bottom - window.top, CGenericPropDialog::kMaxFirstHeight);
        EXPECT_EQ(lines > 1, c.wraps) << lines << " lines";
        EXPECT_GT(edit.right - edit.left, 300) << "fifty characters at least";
        Pump();
    }
}

// The dialog's layout as its description gives it, element by element.
CNerUITablePane* FixtureContent(const CStringW& shown) {
    auto button = [](const char16_t* text) {
        auto* b = new CNerUIButton(CStringW(text));
        b->SetProperty(NerUIProp::EnlargeWidthBy, 4);
        b->SetProperty(NerUIProp::EnlargeHeightBy, 4);
        return b;
    };
    auto* close = button(u"Close");
    close->SetID(2);
    close->SetProperty(NerUIProp::Default, true);
    auto* copy = button(u"Copy");
    // The dump shows that Copy has a click handler, not what it does.
    static struct Handler {
        bool OnClick() { return true; }
    } handler;
    copy->OnClick(&handler, &Handler::OnClick);
    auto* text = new CNerUIEdit(shown);
    text->SetProperty(NerUIProp::Multiline, true);
    text->SetProperty(NerUIProp::ReadOnly, true);
    text->SetProperty(NerUIProp::Border, true);
    text->SetProperty(NerUIProp::WordWrap, true);
    text->SetProperty(NerUIProp::EndEllipsis, false);
    text->SetProperty(NerUIProp::PathEllipsis, false);
    text->SetProperty(NerUIProp::WordEllipsis, false);
    text->SetProperty(NerUIProp::TextSelectionStart, 0);
    text->SetProperty(NerUIProp::TextSelectionEnd, 0);
    text->SetProperty(NerUIProp::MinWidthChars, 50);
    text->SetProperty(NerUIProp::NoPreferredWidth, true);

    auto* row = new CNerUITablePane();
    for (int id :
         {NerUIProp::PaddingLeft, NerUIProp::PaddingTop, NerUIProp::PaddingRight, NerUIProp::PaddingBottom})
        row->SetProperty(id, 6);
    CNerUITableBuilder& b = row->GetTableBuilder();
    b.AddSpace()
        .SetProperty(NerUIProp::CellWidthLengthMode, 2)
        .SetProperty(NerUIProp::CellWidthLengthValue, 0)
        .FillHeight();
    for (CNerUIButton* e : {copy, close})
        b.Add(e).SetCellWidth(70).SetProperty(NerUIProp::CellPaddingLeft, 8);
    b.Done();

    auto* content = new CNerUITablePane();
    content->GetTableBuilder()
        .AddRow(text)
        .SetCellPadding(6, 6, 6, 6)
        .FillWidth()
        .FillHeight()
        .AddRow(row)
        .FillWidth()
        .Done();
    return content;
}

std::string LaidOutDump(INerUIElement* element) {
    auto* e = static_cast<CNerUIElementBase*>(element);
    e->SetRect(CNerUIRect(0, 0, 640, 240), false);
    return S(e->DumpHtml());
}

TEST_F(PropDialog, ItsElementsDumpAsTheLayoutBuiltHere) {
    CNerRefPtr<CGenericPropDialog> dlg(new CGenericPropDialog(u"report.txt", kReport));
    INerUIContainer* pages = dlg->GetRootPane()->GetContainer();
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->GetCount(), 1);
    // The fixture the page of a plain dialog of the toolkit, as the dialog's content is.
    CNerRefPtr<CNerUIDialog> holder(new CNerUIDialog());
    CNerUITablePane* want = FixtureContent(browsertest::W(kShown));
    holder->GetRootPane()->AddPage(want);
    const std::string got = LaidOutDump(pages->GetItem(0));
    EXPECT_EQ(got, LaidOutDump(want));
    EXPECT_NE(got.find("Text='Copy'"), std::string::npos) << "the dump shows the elements' texts:\n" << got;
    EXPECT_EQ(got.find("Pw-s3cret-Zq"), std::string::npos);
}

} // namespace
