/*
 * Turns a fixed table of option definitions into rows bound to one connection record, builds the
 * elements for the rows a file system supports, and copies values between the two.
 * BuildAdvancedOptionList comes first and stores pointers into the record. AddAdvancedOptionRows
 * then filters those rows and lets BuildOptionRow store the new elements in them, and
 * ExchangeOptionRow relies on both sets of pointers. The record must therefore outlive the list,
 * and the list must not be refilled while elements bound to its rows are still in use.
 */
#include "krfilesys-gui/browser/fs-conn-pane.h"

#include "krfilesys-gui/browser/fs-pane-texts.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "windows-gui/gui/NerShellUtil.h"

namespace NER {

namespace {

constexpr const char* kSource = "ConnPane";

// One advanced option: its kind, the property that shows it, the record member it is bound to
// (a flag or a text) and its label's text id; the tooltip's id follows the label's.
struct AdvOptDef {
    int32_t nKind;
    int32_t nFsProp;
    // Each table entry sets one of the two member pointers and leaves the other null.
    // BuildAdvancedOptionList tests only pFlag, so a new entry with both null would be bound
    // through a null pText.
    bool KrConnectInfo::*pFlag;
    CStringW KrConnectInfo::*pText;
    int nLabelId;
};

using namespace KrPaneText;
constexpr int32_t kFlag = KrAdvOpt::KindFlag;
constexpr int32_t kText = KrAdvOpt::KindText;
constexpr int32_t kFile = KrAdvOpt::KindFile;

// The certificate and the private key rows share one member: a kind takes one or the other.
const AdvOptDef kAdvOptDefs[kKrAdvOptCount] = {
    {kFlag, 122, &KrConnectInfo::m_bUtf8, nullptr, Browse_Str_UTF8_encoding},
    {kFlag, 124, &KrConnectInfo::m_bWinInet, nullptr, Browse_Str_WinInet},
    {kFlag, 123, &KrConnectInfo::m_bUseProxy, nullptr, Browse_Str_Use_Proxy},
    {kFlag, 114, &KrConnectInfo::m_bBadCerts, nullptr, Browse_Str_IgnoreBadCerts},
    {kFile, 120, nullptr, &KrConnectInfo::m_sPvtKeyPath, Browse_Str_ClientCert},
    {kFile, 119, nullptr, &KrConnectInfo::m_sPvtKeyPath, Browse_Str_PrivKey},
    {kFlag, 126, &KrConnectInfo::m_bActiveMode, nullptr, Browse_Str_ActiveMode},
    {kFlag, 126, &KrConnectInfo::m_bUseMDTM, nullptr, Browse_Str_UseMDTM_FTP},
    {kFlag, 126, &KrConnectInfo::m_bUseMLSD, nullptr, Browse_Str_UseMLSD_FTP},
    {kFlag, 126, &KrConnectInfo::m_bImplicitMode, nullptr, Browse_Str_ImplicitMode},
    {kFlag, 126, &KrConnectInfo::m_bUseListLA, nullptr, Browse_Str_FtpListLa},
    {kFlag, 126, &KrConnectInfo::m_bMoveLevelOnly, nullptr, Browse_Str_MoveLevelOnly},
    {kFlag, 126, &KrConnectInfo::m_bDataConnSessionReuse, nullptr, Browse_Str_SessionReuse},
    {kFlag, 127, &KrConnectInfo::m_bHostBasedAddr, nullptr, Browse_Str_HostBasedAddr},
    {kFlag, 127, &KrConnectInfo::m_bReducedRedundancy, nullptr, Browse_Str_Redundancy},
    {kFlag, 127, &KrConnectInfo::m_bInfrequentAccess, nullptr, Browse_Str_InfrequentAccess},
    {kFlag, 127, &KrConnectInfo::m_bServerSideEncryption, nullptr, Browse_Str_ServerEncrypt},
    {kFlag, 127, &KrConnectInfo::m_bUsGovCloud, nullptr, Browse_Str_UsGovCloud},
    {kText, 131, nullptr, &KrConnectInfo::m_sAccessPolicy, Browse_Str_SpecifyACP},
    {kFlag, 132, &KrConnectInfo::m_bImportExportNativeFiles, nullptr, Browse_Str_NativeFiles},
};

// The label before a text or file row's edit.
CNerUIStatic* NewOptionLabel(const KrAdvOpt& row, int nMinWidth) {
    auto* label = new CNerUIStatic(row.m_sLabel);
    label->SetTooltip(row.m_sTip);
    label->SetProperty(NerUIProp::MinWidth, nMinWidth);
    label->SetMultiline();
    label->SetWrapWords();
    return label;
}

CNerUIEdit* NewOptionEdit(const KrAdvOpt& row) {
    auto* edit = new CNerUIEdit();
    edit->SetTooltip(row.m_sTip);
    edit->SetBorder();
    edit->SetProperty(NerUIProp::BackgroundColor, 0xFFFFFF);
    return edit;
}

} // namespace

// ---- KrAdvOpt ----

KrAdvOpt::KrAdvOpt(int32_t nKind, int32_t nFsProp, bool* pbValue, const CStringW& sLabel,
                   const CStringW& sTip)
    : m_nKind(nKind), m_nFsProp(nFsProp), m_pbValue(pbValue), m_sLabel(sLabel), m_sTip(sTip) {}

// The value pointer's type picks the constructor, so a row has either m_pbValue or m_psValue set
// and the other stays null. ExchangeOptionRow tests the one that fits the row's kind.
KrAdvOpt::KrAdvOpt(int32_t nKind, int32_t nFsProp, CStringW* psValue, const CStringW& sLabel,
                   const CStringW& sTip)
    : m_nKind(nKind), m_nFsProp(nFsProp), m_psValue(psValue), m_sLabel(sLabel), m_sTip(sTip) {}

bool KrAdvOpt::OnBrowseButton() {
    // The edit exists only after BuildOptionRow has run for this row; without it the click is
    // reported and still counts as handled.
    if (m_pEdit == nullptr) {
        NerAssertReport(kSource, __LINE__, 0, u"m_pEdit", 1);
        return true;
    }
    // The layer's dialog gives the chosen file as a "/" path already.
    CStringW sPath;
    // The edit is written only when the dialog returns true, so a cancelled choice keeps the text
    // already there.
    if (NerFileOpenDialog(true, CStringW(), CStringW(), 0, CStringW(), CStringW(), ::GetActiveWindow(),
                          sPath))
        m_pEdit->SetEditText(sPath);
    return true;
}

// ---- CBaseConnPane ----

CBaseConnPane::CBaseConnPane(HWND hOwnerWnd, KrConnectInfo* pConnInfo)
    : m_hOwnerWnd(hOwnerWnd), m_pConnInfo(pConnInfo) {
    // A base constructor runs before the derived one, so this call precedes the label lookups of
    // the first layout.
    KrBrowseAddPaneTexts();
}

CBaseConnPane::~CBaseConnPane() {
    // The rows' Browse handlers point into the option list: the elements go first.
    RemoveAll();
    m_arrAdvOpts.RemoveAll();
    // Drops the row's pointers to elements that RemoveAll has just taken away.
    m_OneFileOpt = KrAdvOpt();
}

void CBaseConnPane::SetMode(int32_t) {}

bool CBaseConnPane::ShowAdvancedOptions(bool bShow) {
    if (bShow == m_bShowAdvanced)
        return m_bShowAdvanced;
    // The state is stored even when no advanced pane exists yet; only the visible effect depends
    // on the pane.
    m_bShowAdvanced = bShow;
    if (m_pAdvancedPane != nullptr)
        m_pAdvancedPane->SetProperty(NerUIProp::Visible, bShow);
    // The early return has ruled out an equal state, so the opposite of bShow is the state before
    // the call: showing a hidden table returns false.
    return !bShow;
}

void CBaseConnPane::SetUserId(const CStringW& sUserId) {
    // Record and field are updated independently, so a pane without a user-id field still changes
    // the record.
    if (m_pConnInfo != nullptr)
        m_pConnInfo->m_sUserID = sUserId;
    if (m_pUserIdEdit != nullptr) {
        m_pUserIdEdit->SetEditText(sUserId);
        m_pUserIdEdit->SetSel(0, 0, false);
    }
}

void CBaseConnPane::ShowProgressText(const CStringW&) {}

void CBaseConnPane::BuildAdvancedOptionList(KrConnectInfo* pConnInfo) {
    // Cleared before the null check, so a null record leaves an empty list and no rows pointing
    // into an earlier record.
    m_arrAdvOpts.RemoveAll();
    if (pConnInfo == nullptr) {
        NerAssertReport(kSource, __LINE__, 0, u"pConnInfo", 1);
        return;
    }
    for (const AdvOptDef& def : kAdvOptDefs) {
        const CStringW sLabel = CLocalizedString::LookupPlain(def.nLabelId);
        const CStringW sTip = CLocalizedString::LookupPlain(def.nLabelId + 1);
        if (def.pFlag != nullptr)
            m_arrAdvOpts.Add(KrAdvOpt(def.nKind, def.nFsProp, &(pConnInfo->*def.pFlag), sLabel, sTip));
        else
            m_arrAdvOpts.Add(KrAdvOpt(def.nKind, def.nFsProp, &(pConnInfo->*def.pText), sLabel, sTip));
    }
}

int32_t CBaseConnPane::AddAdvancedOptionRows(KrFileSys* pFs, CNerUITableBuilder& builder) {
    int32_t nCount = 0;
    for (size_t i = 0; i < m_arrAdvOpts.GetCount(); ++i) {
        // A reference, not a copy: BuildOptionRow stores element pointers in the row and binds the
        // Browse click to its address, so both must refer to the list's own entry.
        KrAdvOpt& row = m_arrAdvOpts[i];
        // Without a file system only rows with property 0 pass. Every entry in the table has a
        // nonzero property, so a null pFs builds none of them.
        if (row.m_nFsProp != 0 && (pFs == nullptr || !pFs->GetFSpropBool(row.m_nFsProp)))
            continue;
        BuildOptionRow(builder, row);
        // nCount is still the number built before this row, so the table row ends after the
        // second, fourth and so on. With three rows built, EndRow runs once, after the second.
        if (nCount % 2 == 1)
            builder.EndRow();
        // Skipped rows are not counted, so the pairing follows the rows built and not their place
        // in the list.
        ++nCount;
    }
    return nCount;
}

void CBaseConnPane::BuildOptionRow(CNerUITableBuilder& builder, KrAdvOpt& row) {
    switch (row.m_nKind) {
    case KrAdvOpt::KindFlag: {
        auto* box = new CNerUICheckBox(row.m_sLabel);
        box->SetTooltip(row.m_sTip);
        box->SetMultiline();
        box->SetWrapWords();
        // Keeping the pointer is what lets ExchangeOptionRow reach the box; in a row that is never
        // built it stays null.
        row.m_pCheckBox = box;
        builder.Add(box).NoVerticalFill().FillWidth();
        return;
    }
    case KrAdvOpt::KindText: {
        row.m_pLabel = NewOptionLabel(row, 30);
        row.m_pEdit = NewOptionEdit(row);
        row.m_pEdit->SetProperty(NerUIProp::MinHeightChars, 1);
        auto* pane = new CNerUITablePane();
        pane->GetTableBuilder()
            .SetProperty(NerUIProp::ColumnGap, 5)
            .Add(row.m_pLabel)
            .NoVerticalFill()
            .Add(row.m_pEdit)
            .NoVerticalFill()
            .FillWidth()
            .Done();
        builder.Add(pane).NoVerticalFill().FillWidth().SpanToRowEnd();
        return;
    }
    case KrAdvOpt::KindFile: {
        row.m_pLabel = NewOptionLabel(row, 50);
        row.m_pEdit = NewOptionEdit(row);
        const CStringW sBrowse = CLocalizedString::LookupPlain(KrPaneText::Btn_Browse) + u"...";
        auto* button = new CNerUIButton(sBrowse);
        button->SetProperty(NerUIProp::MinWidthChars, sBrowse.GetLength());
        button->SetNoPreferredWidth();
        button->SetTooltip(row.m_sTip);
        // The handler keeps the row's address, so the row must not move or be destroyed while the
        // button can be clicked.
        button->OnClick(&row, &KrAdvOpt::OnBrowseButton);
        row.m_pButton = button;
        auto* pane = new CNerUITablePane();
        pane->GetTableBuilder()
            .SetProperty(NerUIProp::ColumnGap, 5)
            .Add(row.m_pLabel)
            .NoVerticalFill()
            .Add(row.m_pEdit)
            .NoVerticalFill()
            .FillWidth()
            .Add(button)
            .NoVerticalFill()
            .Done();
        builder.Add(pane).NoVerticalFill().FillWidth().SpanToRowEnd();
        return;
    }
    // An empty row (KindNone) ends here: it is reported and adds nothing to the builder.
    default:
        NerAssertReport(kSource, __LINE__, 0, u"false", 1);
        return;
    }
}

bool CBaseConnPane::ExchangeOptionRow(KrAdvOpt& row, bool bToRecord) {
    switch (row.m_nKind) {
    case KrAdvOpt::KindFlag:
        // A row the file system does not show has no element: nothing to copy.
        if (row.m_pCheckBox == nullptr || row.m_pbValue == nullptr)
            return false;
        if (bToRecord) {
            const bool bChecked = row.m_pCheckBox->IsChecked();
            // Compared before the record is overwritten. With false in the record and the box
            // checked, the first save returns true and a repeated save returns false.
            const bool bChanged = *row.m_pbValue != bChecked;
            *row.m_pbValue = bChecked;
            return bChanged;
        }
        row.m_pCheckBox->SetCheck(*row.m_pbValue);
        return false;
    case KrAdvOpt::KindText:
    case KrAdvOpt::KindFile:
        // This also protects the member shared by the certificate and private key rows: the one
        // not built has no edit, so it cannot overwrite the path saved from the other.
        if (row.m_pEdit == nullptr || row.m_psValue == nullptr)
            return false;
        if (bToRecord) {
            const CStringW sText = row.m_pEdit->GetEditText();
            // The result compares the text with the record, not with what was first shown, so text
            // edited and then restored counts as unchanged.
            const bool bChanged = row.m_psValue->Compare(sText.GetString()) != 0;
            *row.m_psValue = sText;
            return bChanged;
        }
        row.m_pEdit->SetEditText(*row.m_psValue);
        return false;
    default:
        NerAssertReport(kSource, __LINE__, 0, u"false", 1);
        return false;
    }
}

CStringW CBaseConnPane::GetTypedUrl() {
    if (m_pAddressEdit == nullptr)
        return CStringW();
    return KrPathToUrl(m_pAddressEdit->GetEditText());
}

void CBaseConnPane::SetTypedUrl(const CStringW& sUrl) {
    if (m_pAddressEdit == nullptr)
        return;
    // The field shows the local form and GetTypedUrl converts back with KrPathToUrl, so its raw
    // text should not be used as a URL.
    m_pAddressEdit->SetEditText(KrUrlToLocalPath(sUrl));
    m_pAddressEdit->SetSel(0, 0, false);
}

int32_t CBaseConnPane::GetFsKindIndex() const {
    if (m_pConnInfo == nullptr)
        return -1;
    // The kind is looked up anew from the record on each call, so an address typed but not yet
    // saved has no effect here.
    return KrFindFileSysIndexByUrl(m_pConnInfo->m_sUrl);
}

bool CBaseConnPane::ToggleAdvancedOptions() {
    // Goes through the virtual call, so a derived pane's override also sees the toggle.
    ShowAdvancedOptions(!m_bShowAdvanced);
    return true;
}

// The edit is only created and remembered here; the caller must add it to the layout. A second
// call redirects m_pPasswordEdit to the new edit.
CNerUIEdit* CBaseConnPane::CreatePasswordEdit() {
    auto* edit = new CNerUIEdit();
    edit->SetProtected();
    m_pPasswordEdit = edit;
    return edit;
}

} // namespace NER
