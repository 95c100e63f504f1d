// The uninstall dialog: each mode's element tree against a tree this test builds from the
// dialog's description, and the status lines with the bar's steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr-runner/runner/uninstall-dlg.h"
#include "portable/collections/ner-ref.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace {

// Turns the dialog's wide strings into UTF-8 std::string, so that gtest compares them by value and
// prints both sides readably when a check fails.
std::string S(const CStringW& s) {
    return std::string(NER::NerWideToUtf8(s).GetString());
}

// The dialog as described: a 68-pixel header on the caption gradient with the program's
// 48-pixel icon and the label, the body on the watermark picture (both from the picture group
// built beside the program) with the question, the check box, the 20-pixel bar of 8 steps and the status text, and a
// button row on the inactive caption colour, buttons 80 wide and 10 apart; margins of 10.
class FixtureDlg : public NER::CNerUIDialog {
public:
    // Builds the whole tree in one go for one mode. The mode changes only which body elements are
    // visible and whether the buttons are enabled; the elements, their order and their texts are
    // the same for both.
    explicit FixtureDlg(bool bConfirm) {
        m_font.SetFace(u"MS Shell Dlg");
        m_font.SetHeight(-16);
        // The program's icon from the picture group built beside the program.
        auto* icon = new NER::CNerUIPicture();
        NER::CNerUIImage* image = NER::NerResMgr::Instance().GetIconImage(u"korvelan", u"Korvelan.ico", 48);
        EXPECT_NE(image, nullptr) << "the program's picture group lies beside it";
        // EXPECT records a missing image but lets the constructor go on, and a constructor could
        // not use ASSERT, which returns. So the null has to be kept from SetImage here.
        if (image != nullptr)
            icon->SetImage(image, false);
        // Minimum and preferred size are both pinned to 48 in each direction, so the icon's cell
        // does not depend on the size of the image that was loaded.
        for (int id : {NerUIProp::MinWidth, NerUIProp::PreferredWidth, NerUIProp::MinHeight, NerUIProp::PreferredHeight})
            icon->SetProperty(id, 48);
        auto* label = new NER::CNerUIText(u"Uninstalling Korvelan");
        m_font.ApplyTo(label);
        auto* header = new NER::CNerUITablePane();
        NerUISetPadding4(header, 10);
        // 68 is the 48-pixel icon with the padding of 10 above and below it: 10 + 48 + 10.
        header->SetProperty(NerUIProp::MinHeight, 68);
        // The two gradient ends take colour values, hence GetSysColor; the properties named
        // SysColor take the index itself. Mixing the two up would still compile, as both are ints.
        header->SetProperty(NerUIProp::BackgroundGradient_Start, static_cast<int>(GetSysColor(COLOR_GRADIENTINACTIVECAPTION)));
        header->SetProperty(NerUIProp::BackgroundGradient_End, static_cast<int>(GetSysColor(COLOR_INACTIVECAPTION)));
        header->SetProperty(NerUIProp::ForegroundSysColor, COLOR_CAPTIONTEXT);
        header->GetTableBuilder().Add(icon).NoFill().SetCellPaddingRight(10).Add(label).FillWidth().Done();

        auto* question = new NER::CNerUIText(u"Do you want to uninstall Korvelan?");
        m_font.ApplyTo(question);
        auto* check = new NER::CNerUICheckBox(CStringW(u"Delete Private Data (Jobs, Credentials, Logs)"));
        m_font.ApplyTo(check);
        auto* bar = new NER::CNerUIProgressBar();
        bar->SetRange(8);
        bar->SetStep(1);
        bar->SetProperty(NerUIProp::MinHeight, 20);
        bar->SetProperty(NerUIProp::PreferredHeight, 20);
        auto* status = new NER::CNerUIText(CStringW());
        status->SetProperty(NerUIProp::Multiline, true);
        status->SetProperty(NerUIProp::WordWrap, true);
        // All four elements are in the table in either mode, and visibility picks the pair that
        // shows: question and check box to confirm, bar and status text for progress. Leaving the
        // hidden pair out would make a different tree.
        question->SetVisible(bConfirm);
        check->SetVisible(bConfirm);
        bar->SetVisible(!bConfirm);
        status->SetVisible(!bConfirm);
        auto* body = new NER::CNerUITablePane();
        NerUISetPadding4(body, 10);
        body->SetProperty(NerUIProp::RowGap, 10);
        const CStringW watermark = NER::NerResMgr::Instance().GetResourcePath(u"korvelan", u"kr_watermark_bg.bmp");
        EXPECT_FALSE(watermark.IsEmpty()) << "the watermark lies beside the program";
        body->SetProperty(NerUIProp::BackgroundImageFile, watermark);
        body->GetTableBuilder()
            .AddRow(question).FillWidth()
            .AddRow(check).FillWidth()
            .AddRow(bar).FillWidth()
            .AddRow(status).FillBoth()
            .Done();

        auto* uninstall = new NER::CNerUIButton(CStringW(u"Uninstall"));
        uninstall->SetID(1);
        uninstall->SetProperty(NerUIProp::ClosesWindow, false);
        auto* cancel = new NER::CNerUIButton(CStringW(u"Cancel"));
        cancel->SetID(2);
        cancel->SetProperty(NerUIProp::ClosesWindow, false);
        // In progress mode the buttons stay in the row but are disabled.
        uninstall->SetEnabled(bConfirm);
        cancel->SetEnabled(bConfirm);
        auto* buttons = new NER::CNerUITablePane();
        NerUISetPadding4(buttons, 10);
        buttons->SetProperty(NerUIProp::BackgroundSysColor, COLOR_INACTIVECAPTION);
        // The filler comes first and takes the spare width, which pushes the two 80-pixel cells to
        // the right edge. The gap of 10 belongs to the second button's cell.
        buttons->GetTableBuilder()
            .AddFiller()
            .Add(uninstall).SetCellWidth(80)
            .Add(cancel).SetCellWidth(80).SetCellPaddingLeft(10)
            .Done();

        auto* content = new NER::CNerUITablePane();
        content->SetProperty(NerUIProp::MinWidth, 480);
        content->SetProperty(NerUIProp::MinHeight, 360);
        content->GetTableBuilder()
            .AddRow(header).FillWidth().SetCellHeight(68)
            .AddRow(body).FillBoth()
            .AddRow(buttons).FillWidth()
            .Done();
        GetRootPane()->AddPage(content);
        m_pContent = content;
    }
    NER::CNerUIFontDesc m_font;
    // The table handed to the root pane as its page, kept so that the test can dump this subtree
    // without the dialog around it.
    NER::CNerUIElementBase* m_pContent = nullptr;
};

// Lays the tree out in a fixed rectangle before dumping it, so that both trees are compared at the
// same size. 480 by 360 is the content's own minimum size.
std::string LaidOutDump(NER::CNerUIElementBase* e) {
    e->SetRect(NER::CNerUIRect(0, 0, 480, 360), false);
    return S(e->DumpHtml());
}

TEST(UninstallDialog, EachModesTreeIsTheDescribedOne) {
    for (int mode : {CKrUninstallDlg::kConfirm, CKrUninstallDlg::kProgress}) {
        // Names the mode in the failure message, since both passes run the same checks.
        SCOPED_TRACE(mode);
        NER::CNerRefPtr<CKrUninstallDlg> dlg(new CKrUninstallDlg(mode));
        dlg->BuildContent(u"Korvelan");
        NER::CNerRefPtr<FixtureDlg> fixture(new FixtureDlg(mode == CKrUninstallDlg::kConfirm));
        const std::string got = LaidOutDump(dlg->m_pContent);
        // The fixture's dump is the expected side. Any change to the dialog's layout that the dump
        // shows has to be made in FixtureDlg as well.
        EXPECT_EQ(LaidOutDump(fixture->m_pContent), got);
        // The dump shows the texts, so a changed text cannot pass.
        EXPECT_NE(std::string::npos, got.find("Delete Private Data (Jobs, Credentials, Logs)"));
        EXPECT_EQ("Uninstall Korvelan", S(CStringW(dlg->GetTitle())));
        EXPECT_EQ(mode == CKrUninstallDlg::kConfirm, dlg->m_pUninstall->IsEnabled());
    }
}

TEST(UninstallDialog, StatusLinesStepTheBarAndAppendTheirText) {
    NER::CNerRefPtr<CKrUninstallDlg> dlg(new CKrUninstallDlg(CKrUninstallDlg::kProgress));
    dlg->BuildContent(u"Korvelan");
    EXPECT_EQ(8, dlg->m_pProgress->GetMaximum());
    // Three lines with a step of 1 put the bar at 3 of its 8 steps.
    for (const char16_t* line : {u"Stopping services...", u"Stopping programs...", u"Deleting Files..."})
        dlg->AddStatus(line);
    EXPECT_EQ(3, dlg->m_pProgress->GetPos());
    // The line feed goes before each text, the first one included, so the status text starts with
    // an empty line.
    EXPECT_EQ("\nStopping services...\nStopping programs...\nDeleting Files...", S(dlg->m_pStatus->GetText()));
    // The check box is hidden in progress mode, and the answer there has to be that private data
    // is kept.
    EXPECT_FALSE(dlg->IsDeletePrivateDataChecked());
}

} // namespace
