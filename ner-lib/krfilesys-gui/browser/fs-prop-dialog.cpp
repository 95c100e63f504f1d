#include "krfilesys-gui/browser/fs-prop-dialog.h"

#include "portable/system/ner-secret-text.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/gui/NerClipboard.h"

namespace NER {

namespace {

// Popup, clip-children, caption, system menu, thick frame and modal frame.
constexpr DWORD kPropStyle =
    WS_POPUP | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME;

constexpr int kButtonCellWidth = 70;
constexpr int kButtonGap = 8;
constexpr int kButtonEnlarge = 4;
constexpr int kPadding = 6;
constexpr int kMinTextChars = 50;

CNerUIButton* MakeButton(const char16_t* szText) {
    auto* button = new CNerUIButton(CStringW(szText));
    button->SetProperty(NerUIProp::EnlargeWidthBy, kButtonEnlarge);
    button->SetProperty(NerUIProp::EnlargeHeightBy, kButtonEnlarge);
    return button;
}

} // namespace

CStringW CGenericPropDialog::TabAlignedText(const CStringW& sText) {
    // Only a lone "\n" gets its "\r": the edit control ends a line at a lone "\r" as well, so a
    // "\r\n" made "\r\r\n" would show an empty line.
    CStringW shown;
    for (int i = 0; i < sText.GetLength(); ++i) {
        if (sText[i] == u'\n' && (i == 0 || sText[i - 1] != u'\r'))
            shown += u'\r';
        shown += sText[i];
    }
    shown.Replace(u": ", u":\t");
    return shown;
}

CGenericPropDialog::CGenericPropDialog(const CStringW& sTitle, const CStringW& sText)
    : CNerUIDialog(u"", kPropStyle, 0), m_sText(NerMaskUrlPasswords(sText)) {
    SetTitle((NerMaskUrlPasswords(sTitle) + u" properties").GetString());
    SetMaxSize(kMaxFirstWidth, kMaxFirstHeight);

    m_pCloseButton = MakeButton(u"Close");
    m_pCloseButton->SetID(kIdClose);
    m_pCloseButton->SetProperty(NerUIProp::Default, true);

    m_pCopyButton = MakeButton(u"Copy");
    m_pCopyButton->OnClick(this, &CGenericPropDialog::OnCopyClicked);

    m_pTextBox = new CNerUIEdit(TabAlignedText(m_sText));
    m_pTextBox->SetMultiline();
    m_pTextBox->SetProperty(NerUIProp::ReadOnly, true);
    m_pTextBox->SetBorder();
    m_pTextBox->SetWrapWords();
    // The properties, not SetSel: a selection set before the window is placed would be given to
    // the control as all of the text.
    m_pTextBox->SetProperty(NerUIProp::TextSelectionStart, 0);
    m_pTextBox->SetProperty(NerUIProp::TextSelectionEnd, 0);
    m_pTextBox->SetMinWidthChars(kMinTextChars);

    auto* buttonRow = new CNerUITablePane();
    NerUISetPadding4(buttonRow, kPadding);
    buttonRow->GetTableBuilder()
        .AddFiller()
        .Add(m_pCopyButton)
        .SetCellWidth(kButtonCellWidth)
        .SetCellPaddingLeft(kButtonGap)
        .Add(m_pCloseButton)
        .SetCellWidth(kButtonCellWidth)
        .SetCellPaddingLeft(kButtonGap)
        .Done();

    auto* content = new CNerUITablePane();
    content->GetTableBuilder()
        .AddRow(m_pTextBox)
        .SetCellPaddingAll(kPadding)
        .FillBoth()
        .AddRow(buttonRow)
        .FillWidth()
        .Done();
    GetRootPane()->AddPage(content);
}

CGenericPropDialog::~CGenericPropDialog() = default;

bool CGenericPropDialog::OnCopyClicked() {
    PlCopyTextToClipboard(GetHostWindowHandle(), m_sText, true, CP_ACP);
    return true;
}

} // namespace NER
