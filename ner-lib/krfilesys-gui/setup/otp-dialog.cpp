#include "krfilesys-gui/setup/otp-dialog.h"

#include "krfilesys/krtp/KrOnlineAccount.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-selector.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

namespace {

// Popup, clip children, caption, system menu, sizing frame and modal frame.
constexpr DWORD kOtpStyle =
    WS_POPUP | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME;
static_assert(kOtpStyle == 0x82cc0080u);

constexpr int kButtonMinWidth = 75;
constexpr int kButtonEnlarge = 4;

} // namespace

CEnterOTPdlg::CEnterOTPdlg() : CNerUIDialog(u"", kOtpStyle, 0) {
    SetInitialSize(300, 70);
}

CEnterOTPdlg::~CEnterOTPdlg() = default;

void CEnterOTPdlg::BuildContent() {
    if (!m_sTitle.IsEmpty())
        SetTitle(m_sTitle.GetString());

    m_pEdit = new CNerUIEdit();
    m_pEdit->SetSel(0, -1, false);

    m_pOkButton = new CNerUIButton(CStringW(u"OK"));
    m_pOkButton->SetID(IDOK);
    m_pOkButton->SetProperty(NerUIProp::Default, true);
    m_pOkButton->OnClick(this, &CEnterOTPdlg::OnOk);
    m_pOkButton->SetProperty(NerUIProp::MinWidth, kButtonMinWidth);
    m_pOkButton->SetProperty(NerUIProp::EnlargeWidthBy, kButtonEnlarge);
    m_pOkButton->SetProperty(NerUIProp::EnlargeHeightBy, kButtonEnlarge);

    // ClosesWindow 0: a click ends the dialog with 0, a cancel.
    auto* cancel = new CNerUIButton(CStringW(u"Cancel"));
    cancel->SetProperty(NerUIProp::MinWidth, kButtonMinWidth);
    cancel->SetProperty(NerUIProp::EnlargeWidthBy, kButtonEnlarge);
    cancel->SetProperty(NerUIProp::EnlargeHeightBy, kButtonEnlarge);
    cancel->SetClosesWindow();

    auto* buttons = new CNerUITablePane();
    buttons->SetProperty(NerUIProp::ColumnGap, 10);
    buttons->GetTableBuilder().AddFiller().Add(m_pOkButton).Add(cancel).AddFiller().EndRow().Done();

    auto* prompt = new CNerUIText(m_sPrompt);
    prompt->SetProperty(NerUIProp::Multiline, false);
    prompt->SetProperty(NerUIProp::WordWrap, false);

    m_font.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);
    CNerUISelectorPane* root = GetRootPane();
    m_font.ApplyTo(root);
    auto* content = new CNerUITablePane();
    content->SetPadding(20, 20, 20, 20);
    content->SetProperty(NerUIProp::RowGap, 10);
    m_pEdit->SetBorder();
    m_pEdit->SetDefaultColours();
    content->GetTableBuilder()
        .AddRow(prompt)
        .FillWidth()
        .AddRow(m_pEdit)
        .FillWidth()
        .AddRow(buttons)
        .FillWidth()
        .Done();
    root->AddPage(content);
}

bool CEnterOTPdlg::OnOk() {
    if (m_pEdit != nullptr) {
        m_sOTP = m_pEdit->GetEditText();
        m_sOTP.Trim();
    }
    return false;
}

bool KrAskOneTimeCodeInWindow(const CStringA& sPromptA, CStringA& sCodeA) {
    CNerRefPtr<CEnterOTPdlg> dlg(new CEnterOTPdlg());
    dlg->m_sTitle = kKrOtpDialogTitle;
    dlg->m_sPrompt = NerUtf8ToWide(sPromptA);
    dlg->BuildContent();
    if (dlg->DoModal(::GetActiveWindow()) != 1)
        return false;
    sCodeA = NerWideToUtf8(dlg->m_sOTP);
    return true;
}

void KrInstallWindowOneTimeCodePrompt() {
    KrSetOneTimeCodePrompt(&KrAskOneTimeCodeInWindow);
}

} // namespace NER
