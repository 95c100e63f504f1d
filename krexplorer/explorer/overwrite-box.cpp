#include "krexplorer/explorer/overwrite-box.h"

#include <iterator>
#include <mutex>

#include "krfilesys-gui/browser/fs-op-progress.h"
#include "krfilesys-gui/explorer/kr-explorer-texts.h"
#include "platform-gui/api/win-shell-files.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-time.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace NER {

namespace {

const char16_t* const kOverwriteTexts[] = {
    u"",
    u"8515",
    u"File_With_The_Same_Name_Exists",
    u"There is already a file with the same name is this location.",
    u"Skip_Copy",
    u"Skip",
    u"DoOverwrite",
    u"Overwrite",
    u"Replace_Src_By_Dst",
    u"Replace the file in the destination folder with source file (may Resume):",
    u"Keep_Dst_File",
    u"No Files will be changed. Keep the destination file:",
    u"Copy_If_Newer",
    u"Copy if newer",
    u"Copy_If_Src_Newer_Than_Dst",
    u"Copy if source file is newer than the destination file.",
    u"Do_Same_For_Other_Conflicts",
    u"Do the same for the other conflicts.",
    u"FileSize",
    u"Size: %1 bytes",
    u"DateModified",
    u"Date modified: %1",
};

constexpr DWORD kBoxStyle = WS_POPUP | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr int kHeaderWeight = 700;
constexpr int kNormalWeight = 400;

CNerUIStatic* Line(const CStringW& sText, int nWeight) {
    auto* s = new CNerUIStatic(sText);
    s->SetProperty(NerUIProp::FontWeight, nWeight);
    return s;
}

constexpr int kIconSize = 60;

} // namespace

CNerUIPicture* KrOverwriteFileIcon(const CStringW& sName) {
    // The kind of file by its name alone: the file need not exist where the box runs.
    SHFILEINFOW info{};
    auto* picture = new CNerUIPicture();
    NerUISetPadding4(picture, 5);
    if (SHGetFileInfoW(sName.GetString(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                       SHGFI_SYSICONINDEX | SHGFI_ICON | SHGFI_USEFILEATTRIBUTES) == 0 ||
        info.hIcon == nullptr) {
        NerAssertReport("overwrite-box", __LINE__, 0, u"hIcon", 1);
        return picture;
    }
    picture->SetImage(new CNerUIImage(info.hIcon, kIconSize, kIconSize, false));
    return picture;
}

void KrPaintAsCaptionBand(CNerUIElementBase* e) {
    e->SetProperty(NerUIProp::BackgroundGradient_Start, static_cast<int>(GetSysColor(COLOR_INACTIVECAPTION)));
    e->SetProperty(NerUIProp::BackgroundGradient_End,
                   static_cast<int>(GetSysColor(COLOR_GRADIENTINACTIVECAPTION)));
    e->SetProperty(NerUIProp::ForegroundSysColor, COLOR_CAPTIONTEXT);
}

void KrOverwriteAddTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        CLocalizedString::AddStrings(kOverwriteTexts, static_cast<int>(std::size(kOverwriteTexts)));
    });
    KrExplorerAddTexts();
}

int KrOverwriteDecision(int nAnswer, bool bSameForAll) {
    int code = kKrAnswerSkip;
    switch (nAnswer) {
    case COverwriteMsgBox::kOverwrite:
        code = kKrAnswerOverwrite;
        break;
    case COverwriteMsgBox::kSkip:
        code = kKrAnswerSkip;
        break;
    case COverwriteMsgBox::kCopyIfNewer:
        code = kKrAnswerIfNewer;
        break;
    case COverwriteMsgBox::kNoChoice:
        return kKrAnswerAbort;
    default:
        return kKrAnswerSkip;
    }
    return bSameForAll ? static_cast<int>(0xFFFF0000u | static_cast<unsigned>(code)) : code;
}

COverwriteMsgBox::COverwriteMsgBox(const NerFileInfo& source, const NerFileInfo& destination)
    : CNerUIDialog(u"Korvelan", kBoxStyle, 0) {
    KrOverwriteAddTexts();
    SetMaxSize(kMaxFirstWidth, 0);

    auto* lines = new CNerUITablePane();
    lines->GetTableBuilder()
        .AddRow(Line(source.m_sName, kNormalWeight))
        .FillWidth()
        .AddRow(Line(CLocalizedString::LookupString(kKrTextSameNameExists), kHeaderWeight))
        .FillWidth()
        .Done();
    auto* header = new CNerUITablePane();
    header->SetPadding(10, 10, 10, 5);
    header->GetTableBuilder()
        .SetProperty(NerUIProp::ColumnGap, 5)
        .SetProperty(NerUIProp::RowGap, 10)
        .Add(KrOverwriteFileIcon(source.m_sName))
        .NoFill()
        .Add(lines)
        .FillWidth()
        .NoVerticalFill()
        .Done();

    auto* choices = new CNerUITablePane();
    choices->SetPadding(10, 5, 10, 10);
    m_pChoices[kOverwrite] = AddChoice(choices, kKrTextDoOverwrite, kKrTextReplaceSrcByDst, &source,
                                       &COverwriteMsgBox::OnOverwriteClicked);
    m_pChoices[kSkip] = AddChoice(choices, kKrTextSkipCopy, kKrTextKeepDstFile, &destination,
                                  &COverwriteMsgBox::OnSkipClicked);
    m_pChoices[kCopyIfNewer] = AddChoice(choices, kKrTextCopyIfNewer, kKrTextCopyIfSrcNewer, nullptr,
                                         &COverwriteMsgBox::OnCopyIfNewerClicked);
    choices->GetTableBuilder().Done();

    m_pSameForAll = new CNerUICheckBox(CLocalizedString::LookupString(kKrTextSameForOthers));
    m_pCancel = new CNerUIButton(CLocalizedString::LookupString(kKrTextBtnCancel));
    m_pCancel->SetID(IDCANCEL);
    m_pCancel->SetProperty(NerUIProp::EnlargeWidthBy, 6);
    m_pCancel->SetProperty(NerUIProp::EnlargeHeightBy, 4);
    auto* band = new CNerUITablePane();
    band->SetPadding(10, 5, 10, 5);
    KrPaintAsCaptionBand(band);
    band->GetTableBuilder().Add(m_pSameForAll).AddFiller().Add(m_pCancel).Done();

    auto* content = new CNerUITablePane();
    content->GetTableBuilder()
        .AddRow(header)
        .FillWidth()
        .AddRow(choices)
        .FillWidth()
        .AddRow(band)
        .FillWidth()
        .Done();
    GetRootPane()->AddPage(content);
}

COverwriteMsgBox::~COverwriteMsgBox() = default;

CNerUITablePane* COverwriteMsgBox::AddChoice(CNerUITablePane* pParent, int nTitle, int nText,
                                             const NerFileInfo* pFile,
                                             bool (COverwriteMsgBox::*pfnHandler)()) {
    auto* details = new CNerUITablePane();
    details->SetPadding(5, 0, 5, 0);
    if (pFile != nullptr) {
        CStringW sDate;
        NerFormatDateTime(sDate, pFile->m_nModTime);
        CStringW sSize;
        sSize.Format(u"%lld", static_cast<long long>(pFile->m_nSize));
        details->GetTableBuilder()
            .AddRow(Line(CLocalizedString::LookupFormat1(kKrTextFileSize, sSize), kNormalWeight))
            .FillWidth()
            .AddRow(Line(CLocalizedString::LookupFormat1(kKrTextDateModified, sDate), kNormalWeight))
            .FillWidth()
            .Done();
    } else {
        details->SetVisible(false);
    }
    auto* panel = new CNerUITablePane();
    NerUISetPadding4(panel, 2);
    panel->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, 2)
        .AddRow(Line(CLocalizedString::LookupString(nTitle), kHeaderWeight))
        .FillWidth()
        .AddRow(Line(CLocalizedString::LookupString(nText), kNormalWeight))
        .FillWidth()
        .AddRow(details)
        .FillWidth()
        .Done();
    panel->OnClick(this, pfnHandler);
    pParent->GetTableBuilder().AddRow(panel).FillWidth();
    return panel;
}

bool COverwriteMsgBox::Choose(int nAnswer) {
    m_nAnswer = nAnswer;
    EndModal(IDOK);
    return true;
}

void COverwriteMsgBox::GetResult(int& nAnswer, bool& bSameForAll) const {
    nAnswer = m_nAnswer;
    bSameForAll = m_pSameForAll != nullptr && m_pSameForAll->IsChecked();
}

} // namespace NER
