// The overwrite box's contents (against the box built in the test) and its answers turned into
// the codes the copy acts on.
#include <gtest/gtest.h>

#include <string>

#include "krexplorer/explorer/overwrite-box.h"
#include "krfilesys-gui/browser/fs-op-progress.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "platform-gui/api/win-shell-files.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-time.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace {

using browsertest::S;

NerFileInfo File(const char16_t* name, LONGLONG size, DWORD mtime) {
    NerFileInfo fi;
    fi.m_sName = name;
    fi.m_bFile = true;
    fi.m_nSize = size;
    fi.m_nModTime = mtime;
    return fi;
}

// Counts overlapping matches too, since the search resumes one character after each hit: "aa"
// occurs twice in "aaa".
size_t Count(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
        ++n;
    return n;
}

// Building the box needs the GUI test backend, hence this fixture; the decision test further down
// calls a plain function and does without it.
class OverwriteBox : public NER::gui::test::GuiTest {};

// The box as its description has it, built here with the toolkit.
NER::CNerUIStatic* Line(const char16_t* text, int weight) {
    auto* s = new NER::CNerUIStatic(CStringW(text));
    s->SetProperty(NerUIProp::FontWeight, weight);
    return s;
}

// One clickable choice: a bold title, a normal line of text and a pane of file details. A null
// file means that the choice has no details to show.
NER::CNerUIElementBase* ChoicePanel(const char16_t* title, const char16_t* text, const NerFileInfo* file) {
    auto* details = new CNerUITablePane();
    details->SetPadding(5, 0, 5, 0);
    if (file != nullptr) {
        CStringW date;
        NerFormatDateTime(date, file->m_nModTime);
        CStringW size;
        size.Format(u"Size: %lld bytes", static_cast<long long>(file->m_nSize));
        details->GetTableBuilder()
            .AddRow(Line(size.GetString(), 400))
            .FillWidth()
            .AddRow(Line((u"Date modified: " + date).GetString(), 400))
            .FillWidth()
            .Done();
    } else {
        // The pane is hidden, not left out, so "Copy if newer" has the same three rows as the
        // other choices and the element trees can match.
        details->SetVisible(false);
    }
    auto* panel = new CNerUITablePane();
    NerUISetPadding4(panel, 2);
    panel->SetProperty(NerUIProp::RowGap, 2);
    panel->GetTableBuilder()
        .AddRow(Line(title, 700))
        .FillWidth()
        .AddRow(Line(text, 400))
        .FillWidth()
        .AddRow(details)
        .FillWidth()
        .Done();
    // The panel is handed this object's address and outlives the call, so the object is static; a
    // local one would be gone by the time of a click.
    static struct Clicks {
        bool Any() { return true; }
    } clicks;
    panel->OnClick(&clicks, &Clicks::Any);
    return panel;
}

// Builds the expected contents from top to bottom: a header with icon and name, the three choices,
// and a band with the check box and Cancel. The name and the icon come from the source only.
CNerUITablePane* FixtureBox(const NerFileInfo& source, const NerFileInfo& destination) {
    SHFILEINFOW info{};
    // SHGFI_USEFILEATTRIBUTES makes the shell choose the icon by name and attributes alone, so no
    // report.txt has to exist on disk.
    EXPECT_NE(0u, SHGetFileInfoW(source.m_sName.GetString(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                                 SHGFI_SYSICONINDEX | SHGFI_ICON | SHGFI_USEFILEATTRIBUTES));
    auto* icon = new NER::CNerUIPicture();
    NerUISetPadding4(icon, 5);
    icon->SetImage(new NER::CNerUIImage(info.hIcon, 60, 60, false));
    auto* lines = new CNerUITablePane();
    lines->GetTableBuilder()
        .AddRow(Line(source.m_sName.GetString(), 400))
        .FillWidth()
        .AddRow(Line(u"There is already a file with the same name is this location.", 700))
        .FillWidth()
        .Done();
    auto* header = new CNerUITablePane();
    header->SetPadding(10, 10, 10, 5);
    header->SetProperty(NerUIProp::ColumnGap, 5);
    header->SetProperty(NerUIProp::RowGap, 10);
    header->GetTableBuilder().Add(icon).NoFill().Add(lines).FillWidth().NoVerticalFill().Done();

    auto* choices = new CNerUITablePane();
    choices->SetPadding(10, 5, 10, 10);
    // Each of the first two choices shows the file that would remain: Overwrite gets the source's
    // size and date, Skip the destination's.
    choices->GetTableBuilder()
        .AddRow(ChoicePanel(u"Overwrite",
                            u"Replace the file in the destination folder with source file (may Resume):",
                            &source))
        .FillWidth()
        .AddRow(ChoicePanel(u"Skip", u"No Files will be changed. Keep the destination file:", &destination))
        .FillWidth()
        .AddRow(ChoicePanel(u"Copy if newer", u"Copy if source file is newer than the destination file.",
                            nullptr))
        .FillWidth()
        .Done();

    auto* cancel = new NER::CNerUIButton(CStringW(u"Cancel"));
    cancel->SetID(IDCANCEL);
    cancel->SetProperty(NerUIProp::EnlargeWidthBy, 6);
    cancel->SetProperty(NerUIProp::EnlargeHeightBy, 4);
    auto* band = new CNerUITablePane();
    band->SetPadding(10, 5, 10, 5);
    // The band's colours are read from the system when the test runs, so the expectation is not
    // tied to one colour scheme.
    band->SetProperty(NerUIProp::BackgroundGradient_Start,
                      static_cast<int>(GetSysColor(COLOR_INACTIVECAPTION)));
    band->SetProperty(NerUIProp::BackgroundGradient_End,
                      static_cast<int>(GetSysColor(COLOR_GRADIENTINACTIVECAPTION)));
    band->SetProperty(NerUIProp::ForegroundSysColor, COLOR_CAPTIONTEXT);
    band->GetTableBuilder()
        .Add(new NER::CNerUICheckBox(CStringW(u"Do the same for the other conflicts.")))
        .AddFiller()
        .Add(cancel)
        .Done();

    auto* content = new CNerUITablePane();
    content->GetTableBuilder()
        .AddRow(header)
        .FillWidth()
        .AddRow(choices)
        .FillWidth()
        .AddRow(band)
        .FillWidth()
        .Done();
    return content;
}

// Depth-first search that returns the first picture in child order, the element itself included,
// or null if there is none. An element without a container ends its branch.
NER::CNerUIPicture* FirstPicture(INerUIElement* element) {
    if (auto* p = dynamic_cast<NER::CNerUIPicture*>(static_cast<NER::CNerUIElementBase*>(element)))
        return p;
    if (INerUIContainer* c = element->GetContainer())
        for (int i = 0; i < c->GetCount(); ++i)
            if (NER::CNerUIPicture* p = FirstPicture(c->GetItem(i)))
                return p;
    return nullptr;
}

// Both trees must be laid out in the same rectangle before they are dumped, so that a difference
// in the dumps comes from the elements and not from the space they were given.
std::string LaidOutDump(INerUIElement* element) {
    auto* e = static_cast<NER::CNerUIElementBase*>(element);
    e->SetRect(CNerUIRect(0, 0, 500, 400), false);
    return S(e->DumpHtml());
}

TEST_F(OverwriteBox, ItsElementsDumpAsTheBoxBuiltHere) {
    const NerFileInfo source = File(u"report.txt", 5000000000LL, 1700000000);
    // The source has a real time and the destination has 0, so the comparison covers a filled date
    // as well as the one shown for no time.
    const NerFileInfo destination = File(u"report.txt", 12, 0);
    CNerRefPtr<COverwriteMsgBox> box(new COverwriteMsgBox(source, destination));
    INerUIContainer* pages = box->GetRootPane()->GetContainer();
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->GetCount(), 1);
    // The expected contents are placed in a dialog of their own before the dump, so they too hang
    // below a dialog's root pane, as the box's page does.
    CNerRefPtr<NER::CNerUIDialog> holder(new NER::CNerUIDialog(u"Korvelan"));
    CNerUITablePane* want = FixtureBox(source, destination);
    holder->GetRootPane()->AddPage(want);
    EXPECT_EQ(LaidOutDump(want), LaidOutDump(pages->GetItem(0)));
    // The file's picture is there, drawn at 60 pixels.
    NER::CNerUIPicture* picture = FirstPicture(pages->GetItem(0));
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(picture->GetImage(), nullptr);
    EXPECT_NE(picture->GetImage()->GetIcon(), nullptr);
    // The natural size is that of the image itself, not of the 500 by 400 layout.
    const SIZE size = picture->GetImage()->GetNaturalSize();
    EXPECT_EQ(size.cx, 60);
    EXPECT_EQ(size.cy, 60);
}

TEST_F(OverwriteBox, ItNamesTheFileAndShowsBothSizesAndTheDatesItKnows) {
    CNerRefPtr<COverwriteMsgBox> box(
        new COverwriteMsgBox(File(u"report.txt", 5000000000LL, 0), File(u"report.txt", 12, 0)));
    INerUIContainer* pages = box->GetRootPane()->GetContainer();
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->GetCount(), 1);
    auto* page = static_cast<NER::CNerUIElementBase*>(pages->GetItem(0));
    page->SetRect(CNerUIRect(0, 0, 500, 400), false);
    const std::string dump = S(page->DumpHtml());
    EXPECT_NE(dump.find("report.txt"), std::string::npos);
    EXPECT_NE(dump.find("There is already a file with the same name is this location."), std::string::npos);
    // This size does not fit in 32 bits: cut down to them, 5000000000 would show as 705032704.
    EXPECT_NE(dump.find("Size: 5000000000 bytes"), std::string::npos) << "all ten digits";
    EXPECT_NE(dump.find("Size: 12 bytes"), std::string::npos);
    // One label comes from the Overwrite choice and one from Skip; "Copy if newer" adds none.
    EXPECT_EQ(Count(dump, "Date modified: "), 2u) << "a time of 0 shows an empty date, on both files";
    EXPECT_NE(dump.find("Do the same for the other conflicts."), std::string::npos);
    // Both start with values other than the expected ones, so the checks pass only if GetResult
    // writes to both.
    int answer = -1;
    bool all = true;
    box->GetResult(answer, all);
    EXPECT_EQ(answer, COverwriteMsgBox::kNoChoice) << "nothing chosen before the run";
    EXPECT_FALSE(all);
}

// With "all" set, the three real choices give codes whose upper 16 bits are all ones, which are
// negative as an int: 0xFFFF0005 is -65531. No choice gives the abort code whether or not "all" is
// set, and an unknown answer such as 7 gives the plain skip code even with it.
TEST(OverwriteDecision, AnswersBecomeTheCopysCodes) {
    const struct {
        int answer;
        bool all;
        int code;
    } cases[] = {
        {COverwriteMsgBox::kOverwrite, false, kKrAnswerOverwrite},
        {COverwriteMsgBox::kOverwrite, true, static_cast<int>(0xFFFF0005u)},
        {COverwriteMsgBox::kSkip, false, kKrAnswerSkip},
        {COverwriteMsgBox::kSkip, true, static_cast<int>(0xFFFF0003u)},
        {COverwriteMsgBox::kCopyIfNewer, false, kKrAnswerIfNewer},
        {COverwriteMsgBox::kCopyIfNewer, true, static_cast<int>(0xFFFF0004u)},
        {COverwriteMsgBox::kNoChoice, false, kKrAnswerAbort},
        {COverwriteMsgBox::kNoChoice, true, kKrAnswerAbort},
        {7, true, kKrAnswerSkip},
    };
    for (const auto& c : cases) {
        // Gives each row its own number in a failure message: the answer doubled, plus one for
        // "all", so {7, true} reads 15.
        SCOPED_TRACE(c.answer * 2 + (c.all ? 1 : 0));
        EXPECT_EQ(KrOverwriteDecision(c.answer, c.all), c.code);
    }
}

} // namespace
