#include "krfilesys-gui/browser/fs-rename-dlg.h"

#include "krfilesys-gui/browser/fs-pane-texts.h"
#include "portable/base/ner-localize.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

namespace {

// Popup, clip-children, caption, system menu, thick frame and modal frame.
constexpr DWORD kPromptStyle =
    WS_POPUP | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME;

// The widest a prompt asks to be before it breaks its lines.
constexpr int kPromptWidth = 560;

} // namespace

CItemRenameDlg::CItemRenameDlg(const CStringW& sText)
    : CNerUIDialog(u"", kPromptStyle, 0), m_sText(sText), m_sInitialText(sText) {
    SetInitialSize(300, 70);
    KrBrowseAddPaneTexts();
}

CItemRenameDlg::~CItemRenameDlg() = default;

void CItemRenameDlg::BuildLayout() {
    if (!m_sTitle.IsEmpty())
        SetTitle(m_sTitle.GetString());

    m_pEdit = new CNerUIEdit(m_sText);
    m_pEdit->SetSel(0, -1, false);

    m_pOkButton = new CNerUIButton(CLocalizedString::LookupPlain(KrPaneText::Btn_Ok));
    m_pOkButton->OnClick(this, &CItemRenameDlg::OnOkClicked);
    m_pOkButton->SetID(kIdOk);

    m_font.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);
    m_font.ApplyTo(GetRootPane());

    // Without an id of its own Cancel would close nothing: it takes the dialog's Cancel id.
    auto* cancel = new CNerUIButton(CLocalizedString::LookupPlain(KrPaneText::Btn_Cancel));
    cancel->SetID(kIdCancel);
    m_pOkButton->SetProperty(NerUIProp::MinWidth, 75);
    cancel->SetProperty(NerUIProp::MinWidth, 75);

    auto* buttons = new CNerUITablePane();
    buttons->SetProperty(NerUIProp::ColumnGap, 10);
    m_pEdit->AddEventHandler(NerUIEvent::Change, new CNerSimpleEventHandlerT<CItemRenameDlg>(
                                                     this, &CItemRenameDlg::OnTextChanged));
    auto* prompt = new CNerUIText(m_sPrompt);
    // A prompt names a folder's whole path, which can be wider than the screen and has no space
    // to break at: it breaks at any character in a dialog no wider than a short sentence needs,
    // where the dialog took the path's whole width and the screen cut it.
    prompt->SetProperty(NerUIProp::CharWrap, true);
    prompt->SetProperty(NerUIProp::PreferredWidth, kPromptWidth);

    buttons->GetTableBuilder().AddFiller().Add(m_pOkButton).Add(cancel).AddFiller().EndRow().Done();

    auto* content = new CNerUITablePane();
    NerUISetPadding4(content, 20);
    content->SetProperty(NerUIProp::RowGap, 10);
    content->GetTableBuilder()
        .AddRow(prompt)
        .FillWidth()
        .AddRow(m_pEdit)
        .FillWidth()
        .AddRow(buttons)
        .FillWidth()
        .Done();
    GetRootPane()->AddPage(content);
}

bool CItemRenameDlg::OnTextChanged() {
    if (m_pEdit == nullptr)
        return false;
    m_sText = m_pEdit->GetEditText();
    if (m_pOkButton != nullptr)
        m_pOkButton->SetEnabled(!m_sText.IsEmpty());
    return false;
}

bool CItemRenameDlg::OnOkClicked() {
    if (m_pEdit == nullptr)
        return false;
    m_sText = m_pEdit->GetEditText();
    m_sText.Trim();
    return false;
}

} // namespace NER
