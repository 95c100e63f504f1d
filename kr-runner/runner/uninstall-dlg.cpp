// The uninstall dialog: its element tree and its status message.
#include "kr-runner/runner/uninstall-dlg.h"

#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace NER {

namespace {

constexpr DWORD kUninstallDlgStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN | DS_MODALFRAME;
// The icon with the pane's padding above and below it: 48 + 2 * 10 = 68. A change to kIconSize or
// kMargin has to be carried over here by hand.
constexpr int kHeaderHeight = 68;
constexpr int kMargin = 10;
constexpr int kIconSize = 48;
constexpr int kBigFontHeight = -16;
constexpr int kProgressHeight = 20;
constexpr int kButtonWidth = 80;
constexpr int kMinWidth = 480;
constexpr int kMinHeight = 360;

CNerUIButton* MakeButton(const char16_t* text, int id) {
    auto* button = new CNerUIButton(CStringW(text));
    button->SetID(id);
    // A click ends the dialog with the button's id.
    button->SetProperty(NerUIProp::ClosesWindow, false);
    return button;
}

} // namespace

// Only stores the mode. The title stays empty and no element exists until BuildContent runs, which
// reads the mode once, so changing m_nMode afterwards alters nothing on screen.
CKrUninstallDlg::CKrUninstallDlg(int nMode) : CNerUIDialog(u"", kUninstallDlgStyle, 0), m_nMode(nMode) {}

// Deletes none of the elements: the m_p pointers only refer to elements that BuildContent handed
// to the tree under the root pane, or are null when it never ran.
CKrUninstallDlg::~CKrUninstallDlg() = default;

// Builds the elements of both modes and then hides those the mode does not use, so after this call
// every element pointer is set whichever mode was chosen. Call it once, before the dialog is
// shown: a second call would add another page and point the members at the new elements.
void CKrUninstallDlg::BuildContent(const CStringW& sProduct) {
    SetTitle((u"Uninstall " + sProduct).GetString());
    m_bigFont.SetFace(u"MS Shell Dlg");
    m_bigFont.SetHeight(kBigFontHeight);
    NerResMgr& resources = NerResMgr::Instance();

    // The header: the icon (an empty space of its size when it is missing) and the label.
    auto* icon = new CNerUIPicture();
    if (CNerUIImage* image = resources.GetIconImage(kKrUninstallResourceGroup, kKrUninstallIconFile, kIconSize))
        icon->SetImage(image, false);
    // Set whether or not an image was found, so the label starts at the same place in both cases.
    for (int id : {NerUIProp::MinWidth, NerUIProp::PreferredWidth, NerUIProp::MinHeight, NerUIProp::PreferredHeight})
        icon->SetProperty(id, kIconSize);
    m_pHeader = new CNerUIText(u"Uninstalling " + sProduct);
    m_bigFont.ApplyTo(m_pHeader);
    auto* header = new CNerUITablePane();
    NerUISetPadding4(header, kMargin);
    header->SetProperty(NerUIProp::MinHeight, kHeaderHeight);
    header->SetProperty(NerUIProp::BackgroundGradient_Start, static_cast<int>(GetSysColor(COLOR_GRADIENTINACTIVECAPTION)));
    header->SetProperty(NerUIProp::BackgroundGradient_End, static_cast<int>(GetSysColor(COLOR_INACTIVECAPTION)));
    header->SetProperty(NerUIProp::ForegroundSysColor, COLOR_CAPTIONTEXT);
    header->GetTableBuilder()
        .Add(icon)
        .NoFill()
        .SetCellPaddingRight(kMargin)
        .Add(m_pHeader)
        .FillWidth()
        .Done();

    // The body on the watermark.
    m_pQuestion = new CNerUIText(u"Do you want to uninstall " + sProduct + u"?");
    m_bigFont.ApplyTo(m_pQuestion);
    m_pDeletePrivate = new CNerUICheckBox(CStringW(kKrDeletePrivateDataText));
    m_bigFont.ApplyTo(m_pDeletePrivate);
    m_pProgress = new CNerUIProgressBar();
    // With a range of 8 and a step of 1, each status text moves the bar by an eighth. A sequence
    // that reports more or fewer than eight texts does not match the bar, so kProgressSteps has to
    // follow the number of reports.
    m_pProgress->SetRange(kProgressSteps);
    m_pProgress->SetStep(1);
    m_pProgress->SetProperty(NerUIProp::MinHeight, kProgressHeight);
    m_pProgress->SetProperty(NerUIProp::PreferredHeight, kProgressHeight);
    m_pStatus = new CNerUIText(CStringW());
    m_pStatus->SetProperty(NerUIProp::Multiline, true);
    m_pStatus->SetProperty(NerUIProp::WordWrap, true);
    // Any mode other than kConfirm counts as progress, both for visibility here and for the
    // buttons below.
    const bool bConfirm = m_nMode == kConfirm;
    m_pQuestion->SetVisible(bConfirm);
    m_pDeletePrivate->SetVisible(bConfirm);
    m_pProgress->SetVisible(!bConfirm);
    m_pStatus->SetVisible(!bConfirm);
    auto* body = new CNerUITablePane();
    NerUISetPadding4(body, kMargin);
    body->SetProperty(NerUIProp::RowGap, kMargin);
    // Both a path and a picture that loads are required. A path alone is not enough: a file that
    // cannot be loaded falls back to the plain window colour.
    const CStringW watermark = resources.GetResourcePath(kKrUninstallResourceGroup, kKrUninstallWatermarkFile);
    if (!watermark.IsEmpty() && resources.GetImage(kKrUninstallResourceGroup, kKrUninstallWatermarkFile) != nullptr)
        body->SetProperty(NerUIProp::BackgroundImageFile, watermark);
    else
        body->SetProperty(NerUIProp::BackgroundSysColor, COLOR_WINDOW);
    body->GetTableBuilder()
        .AddRow(m_pQuestion)
        .FillWidth()
        .AddRow(m_pDeletePrivate)
        .FillWidth()
        .AddRow(m_pProgress)
        .FillWidth()
        .AddRow(m_pStatus)
        .FillBoth()
        .Done();

    // The buttons.
    m_pUninstall = MakeButton(u"Uninstall", kIdUninstall);
    m_pCancel = MakeButton(u"Cancel", kIdCancel);
    // While the sequence runs there is nothing to confirm, so neither button can be clicked in
    // progress mode.
    m_pUninstall->SetEnabled(bConfirm);
    m_pCancel->SetEnabled(bConfirm);
    auto* buttons = new CNerUITablePane();
    NerUISetPadding4(buttons, kMargin);
    buttons->SetProperty(NerUIProp::BackgroundSysColor, COLOR_INACTIVECAPTION);
    // The filler takes the spare width on the left and so pushes both buttons to the right edge.
    buttons->GetTableBuilder()
        .AddFiller()
        .Add(m_pUninstall)
        .SetCellWidth(kButtonWidth)
        .Add(m_pCancel)
        .SetCellWidth(kButtonWidth)
        .SetCellPaddingLeft(kMargin)
        .Done();

    auto* content = new CNerUITablePane();
    content->SetProperty(NerUIProp::MinWidth, kMinWidth);
    content->SetProperty(NerUIProp::MinHeight, kMinHeight);
    content->GetTableBuilder()
        .AddRow(header)
        .FillWidth()
        .SetCellHeight(kHeaderHeight)
        .AddRow(body)
        .FillBoth()
        .AddRow(buttons)
        .FillWidth()
        .Done();
    GetRootPane()->AddPage(content);
    m_pContent = content;
}

// False before BuildContent, so the answer without a check box is to keep the private data.
bool CKrUninstallDlg::IsDeletePrivateDataChecked() const {
    return m_pDeletePrivate != nullptr && m_pDeletePrivate->IsChecked();
}

// The whole text is kept in m_sStatus and set anew each time. Every entry brings its own leading
// newline, so "a" and then "b" show as "\na\nb", with an empty first line.
void CKrUninstallDlg::AddStatus(const CStringW& sText) {
    if (m_pProgress != nullptr)
        m_pProgress->StepIt();
    m_sStatus += u"\n" + sText;
    if (m_pStatus != nullptr)
        m_pStatus->SetText(m_sStatus);
}

BOOL CKrUninstallDlg::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                           DWORD dwMsgMapID) {
    // Only message map 0 handles the status; the same message under another map id goes to the
    // base class.
    if (uMsg == WM_KR_UNINSTALL_STATUS && dwMsgMapID == 0) {
        // The sender's text is ours to free.
        auto* text = reinterpret_cast<CStringW*>(lParam);
        if (text != nullptr) {
            // AddStatus appends the characters to m_sStatus, so the text can be freed right after
            // it. The sender must not use the pointer again, nor send the same one twice. A null
            // text is accepted and moves nothing.
            AddStatus(*text);
            delete text;
        }
        lResult = 0;
        return TRUE;
    }
    return CNerUIDialog::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

} // namespace NER
