/*
 * Builds a complete text prompt in its constructor, from the single elements through the rows to
 * the root pane, so the dialog can be run as soon as it exists. No click handler is attached: the
 * ids given to the two buttons are what the caller gets back. The edit box is the one element kept
 * in a member, because GetText reads it afterwards.
 */
#include "krfilesys-gui/browser/fs-text-dlg.h"

#include "krfilesys-gui/browser/fs-location-lists.h"
#include "krfilesys-gui/browser/fs-pane-texts.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

namespace {

constexpr DWORD kTextDlgStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN | DS_MODALFRAME;

constexpr int kMinWidth = 300;
constexpr int kButtonEnlarge = 4;
constexpr int kButtonCellWidth = 70;
constexpr int kButtonGap = 8;
constexpr int kIconGap = 8;
constexpr int kEditGap = 6;
constexpr int kPadding = 4;

// ClosesWindow given as false: a click ends the dialog with the button's own id.
CNerUIButton* MakeButton(int nTextId, int nId) {
    auto* button = new CNerUIButton(CLocalizedString::LookupPlain(nTextId));
    button->SetID(nId);
    button->SetProperty(NerUIProp::EnlargeWidthBy, kButtonEnlarge);
    button->SetProperty(NerUIProp::EnlargeHeightBy, kButtonEnlarge);
    button->SetProperty(NerUIProp::ClosesWindow, false);
    return button;
}

} // namespace

CGetTextDlg::CGetTextDlg(const CStringW& sTitle, const CStringW& sPrompt)
    : CNerUIDialog(u"", kTextDlgStyle, 0), m_sPrompt(sPrompt), m_sIconName(kKrNewFolderIconFile) {
    SetTitle(sTitle.GetString());
    // Has to come before the MakeButton calls below, which look up the button labels at once.
    KrBrowseAddPaneTexts();

    auto* icon = new CKrFsIcon();
    // The icon name and the prompt are read while the constructor runs; the class has no code that
    // passes a later change of either member on to the elements.
    icon->SetIconFile(m_sIconName);
    auto* cancel = MakeButton(KrPaneText::Btn_Cancel, kIdCancel);
    auto* ok = MakeButton(KrPaneText::Btn_Ok, kIdOk);
    ok->SetProperty(NerUIProp::Default, true);
    m_pEdText = new CNerUIEdit();
    m_pEdText->SetProperty(NerUIProp::MinWidth, kMinWidth);
    m_pEdText->SetBorder();
    auto* prompt = new CNerUIText(m_sPrompt);
    prompt->SetProperty(NerUIProp::Multiline, true);
    prompt->SetProperty(NerUIProp::WordWrap, true);

    auto* root = GetRootPane();
    NerUISetPadding4(root, kPadding);
    root->SetProperty(NerUIProp::MinWidth, kMinWidth);

    auto* top = new CNerUITablePane();
    // The icon keeps its own size and the prompt takes the remaining width, in which it wraps.
    top->GetTableBuilder().Add(icon).NoFill().SetCellPaddingRight(kIconGap).Add(prompt).FillWidth().Done();
    auto* buttons = new CNerUITablePane();
    // The filler takes the spare width to the left, which keeps both buttons at the right edge
    // when the window is widened.
    buttons->GetTableBuilder()
        .AddFiller()
        .Add(ok)
        .SetCellWidth(kButtonCellWidth)
        .SetCellPaddingLeft(kButtonGap)
        .Add(cancel)
        .SetCellWidth(kButtonCellWidth)
        .SetCellPaddingLeft(kButtonGap)
        .Done();
    auto* content = new CNerUITablePane();
    content->GetTableBuilder()
        .AddRow(top)
        .FillWidth()
        .AddRow(m_pEdText)
        .FillWidth()
        .SetCellPaddingTop(kEditGap)
        .SetCellPaddingBottom(kEditGap)
        .AddRow(buttons)
        .FillWidth()
        .Done();
    root->AddPage(content);
}

CGetTextDlg::~CGetTextDlg() = default;

// The empty string returned without an edit box looks the same to the caller as a box left empty;
// only the report tells them apart.
CStringW CGetTextDlg::GetText() {
    if (m_pEdText == nullptr) {
        NerAssertReport("fs-text-dlg", __LINE__, 0, u"m_pEdText", 0);
        return CStringW();
    }
    return m_pEdText->GetEditText();
}

} // namespace NER
