#include "korvelan/main-window/new-job-wizard-dlg.h"

#include "korvelan/main-window/main-frame.h"
#include "krfilesys-gui/main-program/kr-about-dlg.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "synclib/startup/language.h"
#include "synclib/jobs/program-state.h"
#include "windows-gui/gui/NerResourceModule.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace NER {

namespace {

constexpr int kGap = 10;
constexpr int kMarginSide = 20;
constexpr int kMarginEnd = 10;
constexpr int kButtonMinWidth = 75;
constexpr int kHeaderIconSize = 48;
constexpr int kBoldWeight = 700;
constexpr int kHeaderPadding = 10;

CStringW Text(const char16_t* szKey) {
    return CLocalizedString::LookupPlain(KrFrameTextId(szKey));
}

CNerUIImage* LinkCursor() {
    static CNerUIImage* const s_pHand = new CNerUIImage(MAKEINTRESOURCEW(32649), true);
    return s_pHand;
}

void SetGaps(CNerUIElementBase* pElement) {
    pElement->SetProperty(NerUIProp::RowGap, kGap);
    pElement->SetProperty(NerUIProp::ColumnGap, kGap);
}

} // namespace

CNewJobWizDlg::CNewJobWizDlg(bool bFirstJobIn)
    : CNerUIDialog(u"", kKrNewJobWizStyle, 0), bFirstJob(bFirstJobIn),
      m_linkColors(kKrNewJobWizLinkColour, kNerUIColorNone) {
    KrRegisterBuiltInStrings();
    m_hIcon = static_cast<HICON>(::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(kKrNewJobWizIcon),
                                              IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    if (m_hIcon != nullptr)
        SetIcon(m_hIcon);
    SetTitle(Text(u"Title_JobName").GetString());
    SetMinSize(kKrNewJobWizWidth, 0);
    SetMaxSize(kKrNewJobWizWidth, kKrNewJobWizMaxHeight);
    BuildContent();
    WindowEvents().Add(CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, int>>(
        new CNer1ArgEventHandlerT<CNewJobWizDlg, int>(this, &CNewJobWizDlg::OnWindowEvent)));
}

CNerUIText* CNewJobWizDlg::MakeDescription(const char16_t* szKey) {
    auto* pText = new CNerUIText(Text(szKey));
    pText->SetMultiline();
    pText->SetWrapWords();
    m_descriptions.push_back(pText);
    return pText;
}

bool CNewJobWizDlg::OnWindowEvent(int nCode) {
    if (nCode != NerUIEvent::Created)
        return false;
    // The table sizes its rows by their texts' unwrapped extent: each description is given the
    // height of its lines at the dialog's width, so that all of them show.
    const NerDpiScaler scale(GetHostWindowHandle());
    const SIZE frame = GetFrameSize();
    const int nWidth = scale.X(kKrNewJobWizWidth) - frame.cx - 2 * scale.X(kMarginSide);
    for (CNerUIText* pText : m_descriptions) {
        CNerUISize fit(nWidth, scale.Y(kKrNewJobWizMaxHeight));
        if (nWidth > 0 && pText->GetCachedSize(fit))
            pText->SetProperty(NerUIProp::MinHeight, NerUIMulDiv(fit.cy, 96, scale.dpiY));
    }
    return false;
}

CNewJobWizDlg::~CNewJobWizDlg() {
    if (m_hIcon != nullptr)
        ::DestroyIcon(m_hIcon);
}

CNerUIRadioButton* CNewJobWizDlg::GetTypeButton(int32_t nType) const {
    switch (nType) {
    case KR_NEWJOB_SYNC:
        return m_pSync;
    case KR_NEWJOB_BACKUP:
        return m_pBackup;
    case KR_NEWJOB_TEMPLATE:
        return m_pFromTemplate;
    default:
        return nullptr;
    }
}

void CNewJobWizDlg::BuildContent() {
    const UINT codePage = static_cast<UINT>(CLocalizedString::GetCodePage());
    m_promptFont.InitDerived(codePage, 2, false);
    m_promptFont.SetWeight(kBoldWeight);
    m_linkFont.InitDerived(codePage, 2, false);
    m_linkFont.SetUnderline(true);
    m_dialogFont.InitDerived(codePage, 2, false);
    m_headerFont.InitDerived(codePage, 3, false);
    m_headerFont.SetWeight(kBoldWeight);

    // The dialog: the welcome band, the form and the bottom strip, each full width with the
    // outer margins as its own padding.
    auto* outer = new CNerUITablePane();
    m_dialogFont.ApplyTo(outer);
    CNerUITableBuilder& parts = outer->GetTableBuilder();

    // 1. The welcome band of the first job, on the watermark.
    if (bFirstJob) {
        auto* icon = new CNerUIPicture();
        icon->SetImage(new CNerUIImage(kKrNewJobWizIcon, kHeaderIconSize, kHeaderIconSize, false), true);
        m_pHeader = new CNerUIText(Text(u"Str_NewJob_Header"));
        m_headerFont.ApplyTo(m_pHeader);
        auto* descr = new CNerUIText(Text(u"Str_NewJob_Descr"));
        auto* texts = new CNerUITablePane();
        texts->SetProperty(NerUIProp::RowGap, kGap / 2);
        texts->GetTableBuilder().AddRow(m_pHeader).FillWidth().AddRow(descr).FillWidth().Done();
        auto* band = new CNerUITablePane();
        band->SetPadding(kMarginSide, kMarginEnd, kMarginSide, kMarginEnd);
        SetGaps(band);
        NerResMgr& resources = KrAboutResources();
        const CStringW sBackground =
            resources.GetResourcePath(kKrNewJobWizResourceGroup, kKrNewJobWizBackground);
        if (!sBackground.IsEmpty() &&
            resources.GetImage(kKrNewJobWizResourceGroup, kKrNewJobWizBackground) != nullptr) {
            band->SetProperty(NerUIProp::BackgroundImageFile, sBackground);
        } else {
            band->SetProperty(NerUIProp::ForegroundSysColor, COLOR_WINDOWTEXT);
            band->SetProperty(NerUIProp::BackgroundSysColor, COLOR_WINDOW);
        }
        band->GetTableBuilder()
            .Add(icon)
            .NoFill()
            .SetProperty(NerUIProp::CellVerticalAlign, 1)
            .Add(texts)
            .FillWidth()
            .SetProperty(NerUIProp::CellVerticalAlign, 1)
            .Done();
        parts.AddRow(band).FillWidth();
    }

    auto* form = new CNerUITablePane();
    form->SetPadding(kMarginSide, kMarginEnd, kMarginSide, kMarginEnd);
    SetGaps(form);
    CNerUITableBuilder& rows = form->GetTableBuilder();

    // 2. The name.
    auto* namePrompt = new CNerUIText(Text(u"Str_JobName"));
    m_promptFont.ApplyTo(namePrompt);
    m_pNameEdit = new CNerUIEdit();
    m_pNameEdit->SetProperty(NerUIProp::Border, true);
    m_pNameEdit->SetSel(0, -1, false);
    m_pNameEdit->SetProperty(NerUIProp::DefaultFocus, true);
    m_pNameEdit->AddEventHandler(
        NerUIEvent::Change, new CNerSimpleEventHandlerT<CNewJobWizDlg>(this, &CNewJobWizDlg::OnNameChanged));
    rows.AddRow(namePrompt).FillWidth().AddRow(m_pNameEdit).FillWidth();

    // 3. to 6. The types, Synchronize selected.
    auto* typePrompt = new CNerUIText(Text(u"Str_JobType"));
    m_promptFont.ApplyTo(typePrompt);
    rows.AddRow(typePrompt).FillWidth();

    m_pSync = new CNerUIRadioButton(Text(u"Str_JobType_Sync"));
    m_pSync->OnClick(this, &CNewJobWizDlg::OnTypePlain);
    m_pBackup = new CNerUIRadioButton(Text(u"Str_JobType_Backup"));
    m_pBackup->OnClick(this, &CNewJobWizDlg::OnTypePlain);
    m_typeGroup.Add(m_pSync);
    m_typeGroup.Add(m_pBackup);
    rows.AddRow(m_pSync).FillWidth().AddRow(MakeDescription(u"Str_JobDesc_Sync")).FillWidth();
    rows.AddRow(m_pBackup).FillWidth().AddRow(MakeDescription(u"Str_JobDesc_Backup")).FillWidth();

    // Without templates the choice is left out altogether: no hidden button for the arrow keys
    // to land on.
    if (KrFillTemplateCombo()) {
        m_pFromTemplate = new CNerUIRadioButton(Text(u"Str_JobType_Template"));
        m_pFromTemplate->OnClick(this, &CNewJobWizDlg::OnTypeTemplate);
        m_typeGroup.Add(m_pFromTemplate);
        auto* line = new CNerUITablePane();
        SetGaps(line);
        line->GetTableBuilder().Add(m_pFromTemplate).NoFill().Add(m_pTemplateCombo).FillWidth().Done();
        rows.AddRow(line).FillWidth().AddRow(MakeDescription(u"Str_JobDesc_Template")).FillWidth();
    }
    m_typeGroup.SetCurrent(m_pSync);
    rows.Done();
    parts.AddRow(form).FillWidth();

    // 7. The Tutorial link and the buttons, on the caption gradient.
    m_pTutorial = new CNerUIText(Text(u"Lnk_Tutorial"));
    m_linkFont.ApplyTo(m_pTutorial);
    m_pTutorial->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(m_linkColors.m_textColor));
    m_pTutorial->SetCursor(LinkCursor());
    m_pTutorial->OnClick(this, &CNewJobWizDlg::OnTutorial);

    m_pOk = new CNerUIButton(CLocalizedString::LookupPlain(Btn_Ok));
    m_pOk->SetID(kIdOk);
    m_pOk->SetProperty(NerUIProp::MinWidth, kButtonMinWidth);
    m_pOk->SetProperty(NerUIProp::Default, true);
    m_pOk->SetEnabled(false);
    m_pOk->OnClick(this, &CNewJobWizDlg::OnOk);
    auto* cancel = new CNerUIButton(CLocalizedString::LookupPlain(Btn_Cancel));
    cancel->SetID(kIdCancel);
    cancel->SetProperty(NerUIProp::MinWidth, kButtonMinWidth);

    auto* bottom = new CNerUITablePane();
    bottom->SetPadding(kMarginSide, kMarginEnd, kMarginSide, kMarginEnd);
    SetGaps(bottom);
    bottom->SetProperty(NerUIProp::BackgroundGradient_Start,
                        static_cast<int>(GetSysColor(COLOR_INACTIVECAPTION)));
    bottom->SetProperty(NerUIProp::BackgroundGradient_End,
                        static_cast<int>(GetSysColor(COLOR_GRADIENTINACTIVECAPTION)));
    bottom->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(GetSysColor(COLOR_CAPTIONTEXT)));
    bottom->GetTableBuilder()
        .Add(m_pTutorial)
        .NoFill()
        .SetProperty(NerUIProp::CellVerticalAlign, 1)
        .AddFiller()
        .Add(m_pOk)
        .Add(cancel)
        .Done();
    parts.AddRow(bottom).FillWidth();
    parts.Done();
    GetRootPane()->AddPage(outer);
}

bool CNewJobWizDlg::KrFillTemplateCombo() {
    m_pTemplateCombo = new CNerUIComboBox(false, CBS_DROPDOWNLIST);
    m_pTemplateCombo->SetEnabled(false);
    if (g_sProfileFolder.IsEmpty()) {
        NerAssertReport("NewJobWiz", __LINE__, 0, u"!g_sProfileFolder.IsEmpty()", 0);
        return false;
    }
    CNerList<CStringW> files;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerReadFolderEx(g_sProfileFolder + kKrTemplatesFolder, kKrTemplateMask, true, false, false, files,
                         eErr, sErr))
        return false;
    for (POSITION pos = files.GetHeadPosition(); pos != nullptr;) {
        CStringW sItem;
        NerRemoveExtension(sItem, files.GetNext(pos));
        m_pTemplateCombo->AddItem(sItem);
    }
    if (m_pTemplateCombo->GetItemCount() == 0)
        return false;
    m_pTemplateCombo->SetCurSel(0);
    return true;
}

int32_t CNewJobWizDlg::SelectedType() const {
    if (m_pSync != nullptr && m_pSync->IsChecked())
        return KR_NEWJOB_SYNC;
    if (m_pBackup != nullptr && m_pBackup->IsChecked())
        return KR_NEWJOB_BACKUP;
    return KR_NEWJOB_TEMPLATE;
}

bool CNewJobWizDlg::OnNameChanged() {
    sName = m_pNameEdit->GetEditText();
    m_pOk->SetEnabled(!sName.IsEmpty());
    return false;
}

bool CNewJobWizDlg::OnTypePlain() {
    m_pTemplateCombo->SetEnabled(false);
    return false;
}

bool CNewJobWizDlg::OnTypeTemplate() {
    m_pTemplateCombo->SetEnabled(true);
    return false;
}

bool CNewJobWizDlg::OnOk() {
    sName = m_pNameEdit->GetEditText();
    sName.Trim();
    nJobType = SelectedType();
    sTemplate.Empty();
    if (nJobType == KR_NEWJOB_TEMPLATE && m_pTemplateCombo->GetCurSel() >= 0)
        sTemplate = m_pTemplateCombo->GetItem(m_pTemplateCombo->GetCurSel());
    return false;
}

bool CNewJobWizDlg::OnTutorial() {
    CStringW sErr;
    if (!KrProgramStarter().Open(KrGetLocalizedWebPage(kKrTutorialPage), u"open", sErr))
        KrMsgBox(GetHostWindowHandle(), kKrCannotShowWebPage + sErr, MB_ICONERROR);
    return true;
}

} // namespace NER
